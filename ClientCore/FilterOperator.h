#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace velto {

/// The sixteen filter operators, stored in one byte, in declaration order.
enum class FilterOperator : quint8 {
    equals,
    notEquals,
    less,
    lessOrEqual,
    greater,
    greaterOrEqual,
    contains,
    notContains,
    startsWith,
    endsWith,
    like,
    notLike,
    inList,
    notInList,
    isNull,
    isNotNull,
};

namespace FilterOperators {

/// The sixteen operators in declaration order.
const QList<FilterOperator>& allCases();
/// The operators an any-column condition offers: contains, equals, startsWith, endsWith,
/// like, inList.
const QList<FilterOperator>& anyColumnOperators();
/// The name written in JSON ("notEquals", …); the operator's identity.
QString rawName(FilterOperator op);
/// The operator of exactly that name (case-sensitive); none for any other text.
std::optional<FilterOperator> fromRawName(const QString& name);
/// The word shown for it: "=", "≠", "contains", "doesn’t contain", "IS NULL", …
QString label(FilterOperator op);
/// False for isNull and isNotNull only.
bool takesValue(FilterOperator op);
/// The column of a condition on any column: a NUL and "any", which no real column is.
const QString& anyColumn();
/// The items of an inList value: split at commas outside double quotes, the quotes
/// dropped, each item trimmed; an empty value has none.
QStringList listItems(const QString& value);
/// The operator a negated one negates (notEquals: equals, notContains: contains, notLike:
/// like, notInList: inList); none for the others. Any-column conditions are built from it.
std::optional<FilterOperator> positiveOf(FilterOperator op);

} // namespace FilterOperators
} // namespace velto
