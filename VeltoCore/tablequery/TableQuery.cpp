/*
 * Decides which filter of a table query is in force, numbers the values bound into a statement and
 * hashes the query. A raw text with more than whitespace takes precedence over the conditions, and
 * isFiltered and filterPreset must keep to that same rule. Both fall back on activeFilters, which
 * leaves the stored list untouched.
 */
#include "VeltoCore/tablequery/TableQuery.h"

#include "ClientCore/TextTrimming.h"

namespace velto {

QString StatementParameterList::bind(std::optional<QString> value) {
    values.append(std::move(value));
    // Read after the append, so the first value gets $1 and the third $3.
    return QLatin1Char('$') + QString::number(values.size());
}

TableQuery::TableQuery(QString schema, QString table, QStringList columns,
                       QSet<QString> textCompareColumns, QStringList defaultOrder, qint64 limit)
    : schema(std::move(schema)), table(std::move(table)), columns(std::move(columns)),
      textCompareColumns(std::move(textCompareColumns)), defaultOrder(std::move(defaultOrder)),
      limit(limit) {}

QList<ColumnFilter> TableQuery::activeFilters() const {
    QList<ColumnFilter> active;
    for (const ColumnFilter& filter : filters) {
        if (filter.isEnabled && !filter.column.isEmpty() &&
            (!FilterOperators::takesValue(filter.op) || !filter.value.isEmpty())) {
            active.append(filter);
        }
    }
    return active;
}

bool TableQuery::isFiltered() const {
    if (rawWhere && !trimmingWhitespace(*rawWhere).isEmpty()) {
        return true;
    }
    return !activeFilters().isEmpty();
}

std::optional<FilterPreset> TableQuery::filterPreset() const {
    if (rawWhere) {
        const QString trimmed = trimmingWhitespace(*rawWhere);
        if (!trimmed.isEmpty()) {
            // The match mode is fixed here, so presets made from the same trimmed text don't
            // differ by the query's own mode.
            return FilterPreset{{}, true, trimmed};
        }
    }
    const QList<ColumnFilter> active = activeFilters();
    if (active.isEmpty()) {
        return std::nullopt;
    }
    return FilterPreset{active, matchAll, std::nullopt};
}

size_t qHash(const TableQuery& q, size_t seed) {
    // Sets and maps hash in no particular order: combine their members commutatively.
    size_t textCompare = 0;
    for (const QString& name : q.textCompareColumns) {
        textCompare += qHash(name);
    }
    size_t unsearchable = 0;
    for (const QString& name : q.unsearchableColumns) {
        unsearchable += qHash(name);
    }
    size_t types = 0;
    for (auto it = q.fieldTypes.cbegin(); it != q.fieldTypes.cend(); ++it) {
        types += qHashMulti(0, it.key(), it.value());
    }
    // Filters and sort keys are lists whose order counts for equality, so they are chained instead
    // of summed.
    size_t filters = 0;
    for (const ColumnFilter& f : q.filters) {
        filters = qHashMulti(filters, f);
    }
    size_t sort = 0;
    for (const SortKey& k : q.sort) {
        sort = qHashMulti(sort, k);
    }
    // An absent raw text and an empty one both hash as an empty string; the has_value flag tells
    // them apart, as equality does.
    return qHashMulti(seed, q.schema, q.table, q.columns, textCompare, filters, q.matchAll,
                      q.rawWhere.has_value(), q.rawWhere.value_or(QString()), sort, q.defaultOrder,
                      q.limit, q.offset, static_cast<int>(q.dialect), types, unsearchable);
}

} // namespace velto
