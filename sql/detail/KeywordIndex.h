#pragma once

#include "sql/Keywords.h"

#include <QStringView>

#include <optional>

namespace velto::detail {

/// Allocation-free keyword tests for the lexer's hot path. They fold ASCII words in a stack
/// buffer and probe fixed hash tables; words with code units of 128 or above fall back to the
/// Unicode folding of the public tables, so the answers are exactly those of `Keywords`.

/// `Keywords::category`, without building a string for ASCII words.
std::optional<KeywordCategory> postgresCategory(QStringView word);
/// `Keywords::isDialectKeyword` for `mssql`.
bool isTSQLKeyword(QStringView word);
/// `Keywords::isDialectKeyword` for `redis`.
bool isRedisArgument(QStringView word);

} // namespace velto::detail
