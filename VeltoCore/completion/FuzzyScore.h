#pragma once

#include <QString>

#include <optional>

namespace velto {

/// How well a query matches a candidate as a subsequence (both lower-cased, compared by
/// Unicode scalar): 1 per matched character, +3 when it directly follows the previous match,
/// +6 at the candidate's start or else +4 after "_" or "."; +10 when both have the same length;
/// minus the candidate's length / 8. None when the query is no subsequence; 0 for an empty
/// query. Pure.
std::optional<int> fuzzyScore(const QString& query, const QString& candidate);

} // namespace velto
