/*
 * Keeps a set of ints as sorted, separate ranges: inserts merge whatever they touch and removals
 * cut ranges apart, which lets contains() use a binary search.
 */
#include "VeltoUI/grid/GridIndexSet.h"

#include <algorithm>

namespace velto {

GridIndexSet GridIndexSet::range(int begin, int end) {
    GridIndexSet set;
    set.insertRange(begin, end);
    return set;
}

GridIndexSet GridIndexSet::of(std::initializer_list<int> indexes) {
    GridIndexSet set;
    for (int i : indexes) {
        set.insert(i);
    }
    return set;
}

// Adding [5, 8) to [1, 3), [4, 5), [9, 12) skips the first, merges [4, 5) because it ends at 5,
// stops at 9 and leaves [4, 8) in its place.
void GridIndexSet::insertRange(int begin, int end) {
    if (end <= begin) {
        return;
    }
    // First range that ends at or after begin (touching ranges merge).
    auto first = std::lower_bound(m_ranges.begin(), m_ranges.end(), begin,
                                  [](const Range& r, int b) { return r.end < b; });
    auto last = first;
    while (last != m_ranges.end() && last->begin <= end) {
        begin = std::min(begin, last->begin);
        end = std::max(end, last->end);
        ++last;
    }
    first = m_ranges.erase(first, last);
    m_ranges.insert(first, Range{begin, end});
}

void GridIndexSet::removeRange(int begin, int end) {
    if (end <= begin) {
        return;
    }
    std::vector<Range> out;
    // A cut inside one range splits it in two, the only way the list grows, hence one extra slot:
    // removing [3, 5) from [1, 9) leaves [1, 3) and [5, 9).
    out.reserve(m_ranges.size() + 1);
    for (const Range& r : m_ranges) {
        if (r.end <= begin || r.begin >= end) {
            out.push_back(r);
            continue;
        }
        if (r.begin < begin) {
            out.push_back(Range{r.begin, begin});
        }
        if (r.end > end) {
            out.push_back(Range{end, r.end});
        }
    }
    m_ranges = std::move(out);
}

bool GridIndexSet::contains(int index) const {
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                               [](int i, const Range& r) { return i < r.begin; });
    if (it == m_ranges.begin()) {
        return false;
    }
    // The last range that begins at or before index is the only one that can hold it.
    --it;
    return index < it->end;
}

qsizetype GridIndexSet::count() const {
    qsizetype n = 0;
    for (const Range& r : m_ranges) {
        n += r.end - r.begin;
    }
    return n;
}

std::optional<int> GridIndexSet::first() const {
    if (m_ranges.empty()) {
        return std::nullopt;
    }
    return m_ranges.front().begin;
}

std::optional<int> GridIndexSet::last() const {
    if (m_ranges.empty()) {
        return std::nullopt;
    }
    return m_ranges.back().end - 1;
}

QList<int> GridIndexSet::indexes() const {
    QList<int> out;
    out.reserve(count());
    forEach([&](int i) { out.push_back(i); });
    return out;
}

} // namespace velto
