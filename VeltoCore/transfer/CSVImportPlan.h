#pragma once

// How one CSV file goes into one table: per file column its target table column (or
// none), the delimiter and whether the first line is a header. Consumers line fields up
// by the kept positions: the n-th field that reaches the server belongs to the n-th kept
// position's target.

#include "VeltoCore/catalog/CatalogColumn.h"

#include <QChar>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

struct CSVImportPlan {
    QList<std::optional<QString>> targets;
    QChar delimiter = u',';
    bool hasHeader = true;

    /// Header names matched to table columns by the same text, then lower case, then the
    /// match key (letters and digits only); a taken column is never taken twice. Without
    /// a header, by position.
    static QList<std::optional<QString>> suggestedTargets(const std::optional<QStringList>& header,
                                                          int columnCount,
                                                          const QStringList& columns);
    /// Positions with a target, ascending.
    QList<int> importedColumnIndices() const;
    /// Table columns more than one file column goes into, each once, in order of repeat.
    QStringList duplicateTargets() const;
    /// NOT NULL columns without default, identity or generation that nothing goes into.
    QStringList missingRequiredColumns(const QList<CatalogColumn>& columns) const;
    /// COPY table (columns) FROM STDIN WITH (FORMAT csv[, HEADER], DELIMITER …).
    QString copyStatement(const QString& quotedTable) const;

    bool operator==(const CSVImportPlan&) const = default;
};

inline size_t qHash(const CSVImportPlan& p, size_t seed = 0) noexcept {
    QStringList flat;
    for (const auto& t : p.targets) {
        flat << (t ? u'+' + *t : QStringLiteral("-"));
    }
    return qHashMulti(seed, flat, p.delimiter, p.hasHeader);
}

} // namespace velto
