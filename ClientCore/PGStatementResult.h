#pragma once

#include "ClientCore/PGColumn.h"
#include "ClientCore/PGCommandResult.h"
#include "ClientCore/PGResult.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace velto {

/// One statement's result: its columns and its rows, kept in the chunks they arrived
/// in (no cell is copied). A value with a single owner, changed only through
/// appendChunk and replaceRow.
struct PGStatementResult {
    QList<PGColumn> columns;
    QList<PGResultRef> chunks;               ///< In arrival order; each holds at least one row.
    std::optional<PGCommandResult> command;  ///< Absent until the statement completed.
    int64_t rowCount = 0;                    ///< Rows over all chunks.
    QList<int64_t> chunkStarts;              ///< Absolute index of each chunk's first row.
    QMap<int64_t, PGResultRef> replacements; ///< One-row stand-ins by absolute row index.

    PGStatementResult() = default;
    /// Takes the columns and command; chunks without rows are dropped.
    PGStatementResult(QList<PGColumn> columns, const QList<PGResultRef>& chunks,
                      std::optional<PGCommandResult> command);

    /// Adds a chunk at the end; a chunk without rows changes nothing.
    void appendChunk(const PGResultRef& chunk);
    /// The chunk holding absolute row `index` (in [0, rowCount)) and the row within it.
    std::pair<PGResultRef, int64_t> row(int64_t index) const;
    /// Stands a one-row result in for row `index`; a later replacement wins.
    void replaceRow(int64_t index, const PGResultRef& replacement);
    /// The first column named exactly `name`.
    std::optional<qsizetype> columnIndex(const QString& name) const;
};

} // namespace velto
