// The page, count and row-lookup statements of the SQL dialects (MongoDB's come from
// TableQueryMongo.cpp, Redis's from TableQueryRedis.cpp), and a bound statement
// shown with its values written in.

#include "VeltoCore/tablequery/TableQuery.h"

#include "ClientCore/TextTrimming.h"
#include "RedisClient/RedisBrowse.h"
#include "sql/SQLQuote.h"

namespace velto {

namespace {

// Exclusion rather than a list: a dialect that is neither of these two takes the SQL path, so a
// new non-SQL dialect has to be named here as well as branched on in each statement method.
bool isSQL(SQLDialect dialect) {
    return dialect != SQLDialect::mongodb && dialect != SQLDialect::redis;
}

QString relationText(const TableQuery& q) {
    return SQLQuote::qualifiedName(q.schema, q.table, q.dialect);
}

// The user's sort keys come first, then the default order as a tie-breaker, without the columns
// the user already sorts by. Sorting by b descending with a default order of a, b gives "b DESC,
// a". The result is empty when both lists are empty, and callers test for that before writing
// ORDER BY.
QStringList orderItems(const TableQuery& q) {
    QStringList items;
    QSet<QString> sorted;
    for (const SortKey& key : q.sort) {
        items.append(SQLQuote::identifier(key.column, q.dialect) +
                     (key.ascending ? QString() : QStringLiteral(" DESC")));
        // The set holds the bare name, not the quoted item with its DESC, because it is compared
        // with the bare names in the default order.
        sorted.insert(key.column);
    }
    for (const QString& column : q.defaultOrder) {
        if (!sorted.contains(column)) {
            items.append(SQLQuote::identifier(column, q.dialect));
        }
    }
    return items;
}

} // namespace

// Column names are quoted here, but the extra items are appended exactly as given, so they must
// already be finished SQL expressions. They follow the columns, which leaves the columns'
// positions in the result unchanged.
QString TableQuery::selectList(const QStringList& extraSelect) const {
    QString list;
    if (columns.isEmpty()) {
        list = QStringLiteral("*");
    } else {
        QStringList quoted;
        for (const QString& column : columns) {
            quoted.append(SQLQuote::identifier(column, dialect));
        }
        list = quoted.join(QStringLiteral(", "));
    }
    for (const QString& extra : extraSelect) {
        list += QStringLiteral(", ") + extra;
    }
    return list;
}

// A raw condition that is not blank replaces the filters completely and binds no values. A blank
// one falls through to the filters. The returned text starts with a space, or is empty when
// nothing restricts the rows, so callers append it straight after the table name.
std::pair<QString, QList<std::optional<QString>>> TableQuery::whereClause() const {
    if (rawWhere) {
        const QString trimmed = trimmingWhitespace(*rawWhere);
        if (!trimmed.isEmpty()) {
            // The line breaks keep a trailing line comment from swallowing the parenthesis.
            return {QStringLiteral(" WHERE (\n") + trimmed + QStringLiteral("\n)"), {}};
        }
    }
    // One list serves all filters, so placeholder numbers run on from one condition to the next
    // and match the order of the values returned.
    StatementParameterList params;
    QStringList conditions;
    for (const ColumnFilter& filter : activeFilters()) {
        if (filter.isAnyColumn()) {
            conditions.append(anyColumnCondition(filter, params));
            continue;
        }
        const QString plain = SQLQuote::identifier(filter.column, dialect);
        const QString comparison =
            textCompareColumns.contains(filter.column) ? textExpression(plain) : plain;
        // Both forms of the column are handed over because the operators differ in which they
        // need: a NULL test uses the bare column, while an equality on a text-compare column uses
        // its text form.
        conditions.append(
            columnCondition(filter.op, filter.value, plain, comparison, false, nullptr, params));
    }
    if (conditions.isEmpty()) {
        return {QString(), {}};
    }
    if (conditions.size() == 1) {
        return {QStringLiteral(" WHERE ") + conditions.front(), params.values};
    }
    // A single condition can itself be a chain of ORs, as an any-column search is. Without the
    // parentheses, AND would bind tighter than that OR and change which rows match.
    QStringList wrapped;
    for (const QString& condition : conditions) {
        wrapped.append(QLatin1Char('(') + condition + QLatin1Char(')'));
    }
    return {QStringLiteral(" WHERE ") +
                wrapped.join(matchAll ? QStringLiteral(" AND ") : QStringLiteral(" OR ")),
            params.values};
}

BoundStatement TableQuery::pageStatement(const QStringList& extraSelect) const {
    if (dialect == SQLDialect::mongodb) {
        return {mongoPageText(extraSelect), {}};
    }
    if (dialect == SQLDialect::redis) {
        return {redisBrowse().commandText(), {}};
    }
    if (!isSQL(dialect)) {
        return {};
    }
    auto [where, parameters] = whereClause();
    const QStringList items = orderItems(*this);
    const QString select = selectList(extraSelect);
    const QString from = QStringLiteral(" FROM ") + relationText(*this);
    QString sql;
    if (dialect == SQLDialect::mssql) {
        // SQL Server accepts TOP without an ORDER BY, but OFFSET needs one. The first page can
        // therefore go unsorted, while later pages cannot.
        if (offset == 0) {
            sql = QStringLiteral("SELECT TOP (") + QString::number(limit) + QStringLiteral(") ") +
                  select + from + where;
            if (!items.isEmpty()) {
                sql += QStringLiteral(" ORDER BY ") + items.join(QStringLiteral(", "));
            }
        } else {
            // With nothing to sort by, (SELECT NULL) satisfies the grammar without naming a
            // column, so the row order stays up to the server. An offset of 200 and a limit of 100
            // end in "OFFSET 200 ROWS FETCH NEXT 100 ROWS ONLY".
            sql = QStringLiteral("SELECT ") + select + from + where + QStringLiteral(" ORDER BY ") +
                  (items.isEmpty() ? QStringLiteral("(SELECT NULL)")
                                   : items.join(QStringLiteral(", "))) +
                  QStringLiteral(" OFFSET ") + QString::number(offset) +
                  QStringLiteral(" ROWS FETCH NEXT ") + QString::number(limit) +
                  QStringLiteral(" ROWS ONLY");
        }
        return {sql, parameters};
    }
    sql = QStringLiteral("SELECT ") + select + from + where;
    if (!items.isEmpty()) {
        sql += QStringLiteral(" ORDER BY ") + items.join(QStringLiteral(", "));
    }
    sql += QStringLiteral(" LIMIT ") + QString::number(limit);
    if (offset > 0) {
        sql += QStringLiteral(" OFFSET ") + QString::number(offset);
    }
    return {sql, parameters};
}

// Uses the same conditions as the page, so the total matches what paging can reach. Sort, offset
// and limit are left out of the SQL text.
BoundStatement TableQuery::countStatement() const {
    if (dialect == SQLDialect::mongodb) {
        return {mongoCountText(), {}};
    }
    if (dialect == SQLDialect::redis) {
        RedisBrowse request = redisBrowse();
        request.countOnly = true;
        return {request.commandText(), {}};
    }
    if (!isSQL(dialect)) {
        return {};
    }
    auto [where, parameters] = whereClause();
    // COUNT on SQL Server returns a 32-bit int and fails beyond 2147483647 rows; COUNT_BIG returns
    // a bigint.
    const QString count =
        dialect == SQLDialect::mssql ? QStringLiteral("COUNT_BIG(*)") : QStringLiteral("count(*)");
    return {QStringLiteral("SELECT ") + count + QStringLiteral(" FROM ") + relationText(*this) +
                where,
            parameters};
}

// Finds rows by key alone: filters, the raw condition, sort and limit play no part in the SQL, so
// a row is found even if it no longer matches the filters. The SQL dialects need at least one key,
// because WHERE is written unconditionally.
BoundStatement TableQuery::rowLookupStatement(const QList<RowKeyValue>& keys,
                                              const QStringList& extraSelect) const {
    if (dialect == SQLDialect::mongodb) {
        return {mongoRowLookupText(keys, extraSelect), {}};
    }
    if (dialect == SQLDialect::redis) {
        return {redisBrowse(keys).commandText(), {}};
    }
    if (!isSQL(dialect)) {
        return {};
    }
    StatementParameterList params;
    QStringList conditions;
    for (const RowKeyValue& key : keys) {
        conditions.append(SQLQuote::identifier(key.column, dialect) + QStringLiteral(" = ") +
                          params.bind(key.value));
    }
    return {QStringLiteral("SELECT ") + selectList(extraSelect) + QStringLiteral(" FROM ") +
                relationText(*this) + QStringLiteral(" WHERE ") +
                conditions.join(QStringLiteral(" AND ")),
            params.values};
}

} // namespace velto
