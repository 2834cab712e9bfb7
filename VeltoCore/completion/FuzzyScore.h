#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

/// How well a query matches a candidate as a subsequence, counted in user-perceived
/// characters (grapheme clusters) of the fully lower-cased NFC texts, so canonically
/// equivalent characters are equal: 1 per matched character, +3 when it directly follows the
/// previous match, +6 at the candidate's start or else +4 after "_" or "."; +10 when both have
/// the same length; minus the candidate's length / 8. Each query character takes the first
/// place after the previous match (the leftmost match, not the best). None when the query is
/// no subsequence; 0 for an empty query. Pure.
std::optional<int64_t> fuzzyScore(const QString& query, const QString& candidate);

} // namespace velto
