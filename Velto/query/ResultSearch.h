#pragma once

// The search behind find in results: every non-NULL cell of a result, row by row and
// column by column, tested for a text as a substring ignoring letter case and
// diacritics. Pure; runs on any thread over a result value (its chunks are shared and
// immutable).

#include "ClientCore/PGStatementResult.h"

#include <QList>
#include <QString>

#include <functional>
#include <utility>

namespace velto::ResultSearch {

/// The text folded for comparison: decomposed, combining marks dropped, case-folded.
QString folded(const QString& text);
/// The matching cells as (result row, column), at most `limit`; `cancelled` is asked every
/// 2,000 rows and a cancelled search gives nothing.
QList<std::pair<int64_t, int64_t>> find(const PGStatementResult& result, const QString& text,
                                        int limit, const std::function<bool()>& cancelled);

} // namespace velto::ResultSearch
