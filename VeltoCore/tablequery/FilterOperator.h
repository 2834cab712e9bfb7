#pragma once

#include <QtGlobal>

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

} // namespace velto
