/*
 * Keeps the names and labels of the operators in one table and answers lookups from it. rawName
 * and label go from operator to row by index, fromRawName searches the other way, and allCases
 * lists the operators in table order. ColumnFilter stores the raw name in JSON and shows the label
 * in its summary.
 */
#include "VeltoCore/tablequery/FilterOperator.h"

#include <array>

namespace velto::FilterOperators {

namespace {

struct Row {
    FilterOperator op;
    // Written to JSON, so changing one makes filters stored under the old name fail to decode.
    const char* rawName;
    const char* label; // UTF-8
};

// In declaration order, so the operator's value indexes its row.
constexpr std::array<Row, 16> kRows{{
    {FilterOperator::equals, "equals", "="},
    {FilterOperator::notEquals, "notEquals", "\u2260"},
    {FilterOperator::less, "less", "<"},
    {FilterOperator::lessOrEqual, "lessOrEqual", "\u2264"},
    {FilterOperator::greater, "greater", ">"},
    {FilterOperator::greaterOrEqual, "greaterOrEqual", "\u2265"},
    {FilterOperator::contains, "contains", "contains"},
    {FilterOperator::notContains, "notContains", "doesn\u2019t contain"},
    {FilterOperator::startsWith, "startsWith", "starts with"},
    {FilterOperator::endsWith, "endsWith", "ends with"},
    {FilterOperator::like, "like", "LIKE"},
    {FilterOperator::notLike, "notLike", "NOT LIKE"},
    {FilterOperator::inList, "inList", "IN"},
    {FilterOperator::notInList, "notInList", "NOT IN"},
    {FilterOperator::isNull, "isNull", "IS NULL"},
    {FilterOperator::isNotNull, "isNotNull", "IS NOT NULL"},
}};

const Row& rowOf(FilterOperator op) {
    const auto index = static_cast<std::size_t>(op);
    // Catches a row out of step with the enum in debug builds; where asserts are off, an
    // out-of-range value gets the first row, equals, instead of reading past the array.
    Q_ASSERT(index < kRows.size() && kRows[index].op == op);
    return kRows[index < kRows.size() ? index : 0];
}

} // namespace

const QList<FilterOperator>& allCases() {
    static const QList<FilterOperator> all = [] {
        QList<FilterOperator> list;
        for (const Row& row : kRows) {
            list.append(row.op);
        }
        return list;
    }();
    return all;
}

// In an order of its own, not the table's, and without the negated operators, though
// anyColumnCondition can build negated searches too.
const QList<FilterOperator>& anyColumnOperators() {
    static const QList<FilterOperator> list{FilterOperator::contains,   FilterOperator::equals,
                                            FilterOperator::startsWith, FilterOperator::endsWith,
                                            FilterOperator::like,       FilterOperator::inList};
    return list;
}

QString rawName(FilterOperator op) {
    return QString::fromLatin1(rowOf(op).rawName);
}

// Exact and case-sensitive: "Equals" or the label "=" gives no operator.
std::optional<FilterOperator> fromRawName(const QString& name) {
    for (const Row& row : kRows) {
        if (name == QLatin1String(row.rawName)) {
            return row.op;
        }
    }
    return std::nullopt;
}

QString label(FilterOperator op) {
    return QString::fromUtf8(rowOf(op).label);
}

bool takesValue(FilterOperator op) {
    return op != FilterOperator::isNull && op != FilterOperator::isNotNull;
}

} // namespace velto::FilterOperators
