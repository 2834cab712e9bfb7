// The SQL of one filter condition, for PostgreSQL, MySQL/MariaDB, SQLite and SQL Server.
// Values never enter the text: every one is bound, and the text holds its placeholder.

#include "VeltoCore/tablequery/TableQuery.h"

#include "sql/SQLQuote.h"

namespace velto {

namespace {

// Plain LIKE is case-sensitive in PostgreSQL, hence ILIKE for the contains, starts-with and
// ends-with searches.
QString likeWord(SQLDialect dialect) {
    return dialect == SQLDialect::postgres ? QStringLiteral("ILIKE") : QStringLiteral("LIKE");
}

// PostgreSQL and MySQL take a backslash as LIKE's escape character by default; SQLite and SQL
// Server have none until this clause names one. Without it the backslashes from escapeLike would
// be matched literally there.
QString escapeClause(SQLDialect dialect) {
    return dialect == SQLDialect::sqlite || dialect == SQLDialect::mssql
               ? QStringLiteral(" ESCAPE '\\'")
               : QString();
}

// SQL Server refuses a bare constant as a condition.
QString matchesNoRow(SQLDialect dialect) {
    return dialect == SQLDialect::mssql ? QStringLiteral("1 = 0") : QStringLiteral("0");
}

// With a slot, the first call binds the value and later calls return the same placeholder, so one
// search over many columns adds one parameter. A slot must therefore serve a single value: a
// different one passed later is ignored.
QString bindThrough(std::optional<QString>* slot, StatementParameterList& params,
                    const QString& value) {
    if (!slot) {
        return params.bind(value);
    }
    if (!*slot) {
        *slot = params.bind(value);
    }
    return **slot;
}

} // namespace

QString TableQuery::textExpression(const QString& x) const {
    switch (dialect) {
    case SQLDialect::postgres:
        return x + QStringLiteral("::text");
    case SQLDialect::sqlite:
        return QStringLiteral("CAST(") + x + QStringLiteral(" AS TEXT)");
    case SQLDialect::mysql:
        return QStringLiteral("CAST(") + x + QStringLiteral(" AS CHAR)");
    case SQLDialect::mssql:
        return QStringLiteral("CAST(") + x + QStringLiteral(" AS nvarchar(max))");
    case SQLDialect::mongodb:
    case SQLDialect::redis:
        break;
    }
    return x;
}

// Makes typed text match itself inside a LIKE pattern: 50%_a becomes 50\%\_a. The backslash is
// escaped as well, or a typed one would act on the character after it. An opening bracket starts a
// character set in SQL Server, so columnCondition sets the flag for that dialect.
QString TableQuery::escapeLike(const QString& text, bool escapeBrackets) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'\\' || c == u'%' || c == u'_' || (escapeBrackets && c == u'[')) {
            out.append(u'\\');
        }
        out.append(c);
    }
    return out;
}

// Three forms of the column are in play: plain for the NULL tests, comparison for =, < and IN, and
// a text form for LIKE, cast here unless the caller has already done so. A null slot binds a fresh
// parameter on each call.
QString TableQuery::columnCondition(FilterOperator op, const QString& value, const QString& plain,
                                    const QString& comparison, bool alreadyText,
                                    std::optional<QString>* slot,
                                    StatementParameterList& params) const {
    const QString& x = plain;
    const QString& c = comparison;
    const QString l = alreadyText ? plain : textExpression(plain);
    const QString w = likeWord(dialect);
    const QString e = escapeClause(dialect);
    const bool brackets = dialect == SQLDialect::mssql;
    const auto bind = [&](const QString& v) { return bindThrough(slot, params, v); };
    const auto inForm = [&]() -> QString {
        const QStringList items = ColumnFilter::listItems(value);
        if (dialect == SQLDialect::postgres) {
            // The whole list is one array-literal parameter. An empty array equals nothing, so
            // PostgreSQL needs no special case for an empty list.
            std::vector<std::optional<QString>> elements(items.begin(), items.end());
            return c + QStringLiteral(" = ANY(") + bind(SQLQuote::literalList(elements)) +
                   QLatin1Char(')');
        }
        // IN () is a syntax error in MySQL and SQL Server, so an empty list becomes a false
        // constant; notInList then wraps it as NOT (0) or NOT (1 = 0), which keeps every row.
        if (items.isEmpty()) {
            return matchesNoRow(dialect);
        }
        // Each item is its own parameter, for every searched column: no slot.
        QStringList placeholders;
        for (const QString& item : items) {
            placeholders.append(params.bind(item));
        }
        return c + QStringLiteral(" IN (") + placeholders.join(QStringLiteral(", ")) +
               QLatin1Char(')');
    };
    const QString pct = QStringLiteral("%");
    switch (op) {
    case FilterOperator::equals:
        return c + QStringLiteral(" = ") + bind(value);
    case FilterOperator::notEquals:
        return c + QStringLiteral(" <> ") + bind(value);
    case FilterOperator::less:
        return c + QStringLiteral(" < ") + bind(value);
    case FilterOperator::lessOrEqual:
        return c + QStringLiteral(" <= ") + bind(value);
    case FilterOperator::greater:
        return c + QStringLiteral(" > ") + bind(value);
    case FilterOperator::greaterOrEqual:
        return c + QStringLiteral(" >= ") + bind(value);
    case FilterOperator::contains:
        return l + QLatin1Char(' ') + w + QLatin1Char(' ') +
               bind(pct + escapeLike(value, brackets) + pct) + e;
    case FilterOperator::notContains:
        return l + QStringLiteral(" NOT ") + w + QLatin1Char(' ') +
               bind(pct + escapeLike(value, brackets) + pct) + e;
    case FilterOperator::startsWith:
        return l + QLatin1Char(' ') + w + QLatin1Char(' ') +
               bind(escapeLike(value, brackets) + pct) + e;
    case FilterOperator::endsWith:
        return l + QLatin1Char(' ') + w + QLatin1Char(' ') +
               bind(pct + escapeLike(value, brackets)) + e;
    case FilterOperator::like:
        // The value is the user's own pattern: % and _ stay wildcards, and plain LIKE is used even
        // on PostgreSQL, so case counts there.
        return l + QStringLiteral(" LIKE ") + bind(value) + e;
    case FilterOperator::notLike:
        return l + QStringLiteral(" NOT LIKE ") + bind(value) + e;
    case FilterOperator::inList:
        return inForm();
    case FilterOperator::notInList:
        return QStringLiteral("NOT (") + inForm() + QLatin1Char(')');
    case FilterOperator::isNull:
        return x + QStringLiteral(" IS NULL");
    case FilterOperator::isNotNull:
        return x + QStringLiteral(" IS NOT NULL");
    }
    return QString();
}

QString TableQuery::anyColumnCondition(const ColumnFilter& filter,
                                       StatementParameterList& params) const {
    QStringList expressions;
    // The whole-row fallback is for unknown columns only. When columns are known but all
    // unsearchable, the list of expressions stays empty.
    if (!columns.isEmpty()) {
        for (const QString& column : columns) {
            if (unsearchableColumns.contains(column)) {
                continue;
            }
            const QString i = SQLQuote::identifier(column, dialect);
            // SQL Server cannot pass a condition to coalesce, so NULL is replaced here, cell by
            // cell, and the plain NOT below still keeps rows that have NULL cells.
            expressions.append(dialect == SQLDialect::mssql
                                   ? QStringLiteral("ISNULL(") + textExpression(i) +
                                         QStringLiteral(", N'')")
                                   : textExpression(i));
        }
    } else if (dialect == SQLDialect::postgres) {
        // The whole row as text: the table's name stands for its row in the FROM clause.
        expressions.append(SQLQuote::postgresIdentifier(table) + QStringLiteral("::text"));
    }

    // A negated search means that no column matches, so the positive form is built and negated as
    // a whole. Joining negated conditions with OR would keep a row as soon as one column failed to
    // match.
    const std::optional<FilterOperator> positive = FilterOperators::positiveOf(filter.op);
    const FilterOperator op = positive.value_or(filter.op);
    const bool negated = positive.has_value();

    QString joined;
    if (expressions.isEmpty()) {
        // Nothing to search (no known columns, or all unsearchable): a search over no
        // column matches no row, rather than leaving the WHERE clause without a condition.
        joined = QStringLiteral("1 = 0");
    } else {
        std::optional<QString> slot;
        QStringList conditions;
        for (const QString& e : expressions) {
            conditions.append(columnCondition(op, filter.value, e, e, true, &slot, params));
        }
        joined = conditions.join(QStringLiteral(" OR "));
    }
    if (!negated) {
        return joined;
    }
    if (dialect == SQLDialect::mssql) {
        return QStringLiteral("NOT (") + joined + QLatin1Char(')');
    }
    // For a row with the cells NULL and 'x', a search for bob gives NULL OR false, which is NULL;
    // coalesce makes it false, and NOT then keeps the row.
    return QStringLiteral("NOT coalesce(") + joined + QStringLiteral(", false)");
}

} // namespace velto
