#pragma once

// Our line difference: Myers' O(ND) algorithm in linear space (the middle-snake bisection),
// on whole lines compared exactly.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velto::LineDiff {

/// The lines of a text: split at every line end, a CR LF counting as one; empty lines
/// are kept, so n line ends give n + 1 lines. An absent text has no lines.
QStringList lines(const std::optional<QString>& text);

/// Which lines the shortest edit script from `right` to `left` touches: the left lines it
/// inserts and the right lines it removes. Lines of the common subsequence stay unmarked.
struct Marks {
    std::vector<bool> left;
    std::vector<bool> right;
};
Marks compare(const QStringList& left, const QStringList& right);

} // namespace velto::LineDiff
