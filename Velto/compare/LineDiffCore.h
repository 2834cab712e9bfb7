#pragma once

// The core of our line difference, free of Qt so that it can also run alone: Myers' O(ND)
// algorithm in linear space (the middle-snake bisection) on lines given as ids, equal lines
// sharing one id, and the rule that splits a text into lines.

#include <cstddef>
#include <vector>

namespace velto::LineDiff {

/// Which lines the shortest edit script from `right` to `left` touches: the left lines it
/// inserts and the right lines it removes. Lines of the common subsequence stay unmarked.
struct Marks {
    std::vector<bool> left;
    std::vector<bool> right;
};

/// The marks for two sequences of line ids.
Marks compareIds(const std::vector<int>& left, const std::vector<int>& right);

/// Calls `line(start, length)` for each line of `text` (anything with size() and
/// operator[] giving characters): split at every line feed, a CR LF counting as one end;
/// empty lines are kept, so n line ends give n + 1 lines.
template <class Text, class Line>
void forEachLine(const Text& text, Line&& line) {
    const std::size_t size = std::size_t(text.size());
    std::size_t start = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] == u'\n') {
            std::size_t end = i;
            if (end > start && text[end - 1] == u'\r') {
                --end;
            }
            line(start, end - start);
            start = i + 1;
        }
    }
    line(start, size - start);
}

} // namespace velto::LineDiff
