/*
 * Keeps the name and label of each filter operator in one constant table and answers lookups from
 * it. `rowOf` indexes the table by the operator's value, while `fromRawName` scans it for the
 * text. The remaining functions hold rules outside the table: which operators take a value, which
 * negate another, and how the text of a list value is split.
 */
#include "ClientCore/FilterOperator.h"

#include "ClientCore/TextTrimming.h"

#include <array>

namespace velto::FilterOperators {

namespace {

// `rawName` is the text that `fromRawName` matches, so changing one makes names already written in
// JSON unreadable; `label` can change freely.
struct Row {
    FilterOperator op;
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
    // The assertion catches a table out of step with the enum, in debug builds only. Without it, a
    // value past the end, such as 16, falls back to row 0, `equals`, instead of reading outside
    // the array.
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

const QList<FilterOperator>& anyColumnOperators() {
    static const QList<FilterOperator> list{FilterOperator::contains,   FilterOperator::equals,
                                            FilterOperator::startsWith, FilterOperator::endsWith,
                                            FilterOperator::like,       FilterOperator::inList};
    return list;
}

QString rawName(FilterOperator op) {
    return QString::fromLatin1(rowOf(op).rawName);
}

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

const QString& anyColumn() {
    // The NUL is added as a separate character, giving a four-character string that differs from a
    // column plainly named "any".
    static const QString marker = QString(QChar(u'\0')) + QStringLiteral("any");
    return marker;
}

// A quote only toggles the state and is never copied, so an unclosed one makes the rest of the
// text a single item. For `a, "b,c"` the first comma ends "a", the quoted one is kept, and the
// result is "a" and "b,c".
QStringList listItems(const QString& value) {
    QStringList items;
    QString current;
    bool quoted = false;
    for (const QChar c : value) {
        if (c == u'"') {
            quoted = !quoted;
        } else if (c == u',' && !quoted) {
            items.append(trimmingWhitespace(current));
            current.clear();
        } else {
            current.append(c);
        }
    }
    const QString last = trimmingWhitespace(current);
    // A blank last item counts only after a comma: "a," gives "a" and an empty item, while a value
    // of spaces alone gives no items.
    if (!last.isEmpty() || !items.isEmpty()) {
        items.append(last);
    }
    return items;
}

std::optional<FilterOperator> positiveOf(FilterOperator op) {
    switch (op) {
    case FilterOperator::notEquals:
        return FilterOperator::equals;
    case FilterOperator::notContains:
        return FilterOperator::contains;
    case FilterOperator::notLike:
        return FilterOperator::like;
    case FilterOperator::notInList:
        return FilterOperator::inList;
    // `isNotNull` lands here too, although `isNull` is its opposite; the comparisons such as
    // `less` also have no positive form.
    default:
        return std::nullopt;
    }
}

} // namespace velto::FilterOperators
