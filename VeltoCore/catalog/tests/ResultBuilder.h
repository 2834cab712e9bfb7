#pragma once

// Statement results made by hand, as another engine would make them.

#include "ClientCore/PGResult.h"
#include "ClientCore/PGStatementResult.h"

#include <QList>
#include <QString>

#include <initializer_list>
#include <optional>

namespace velto::test {

using Cell = std::optional<QString>;
inline const Cell null = std::nullopt;

inline PGStatementResult result(int columnCount, const QList<QList<Cell>>& rows) {
    QList<PGColumn> columns;
    for (int i = 0; i < columnCount; ++i) {
        columns.append(PGColumn{QStringLiteral("c%1").arg(i), 25, -1, 0, std::nullopt});
    }
    QList<PGResultRef> chunks;
    if (!rows.isEmpty()) {
        chunks.append(PGResult::fromRows(columns, rows));
    }
    return PGStatementResult(columns, chunks, std::nullopt);
}

/// One cell in a one-row, one-column result.
inline PGStatementResult cell(const Cell& text) {
    return result(1, {{text}});
}

} // namespace velto::test
