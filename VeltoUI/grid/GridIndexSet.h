#pragma once

// A set of row indexes kept as sorted, disjoint half-open ranges, so that "every row of a
// million-row result" is one range and not a million entries.

#include <QHashFunctions>
#include <QList>

#include <optional>
#include <utility>
#include <vector>

namespace velto {

class GridIndexSet {
public:
    /// A half-open range of indexes [begin, end).
    struct Range {
        int begin = 0;
        int end = 0;
        bool operator==(const Range&) const = default;
    };

    GridIndexSet() = default;
    /// Every index of [begin, end); empty when end ≤ begin.
    static GridIndexSet range(int begin, int end);
    static GridIndexSet of(std::initializer_list<int> indexes);

    void insert(int index) { insertRange(index, index + 1); }
    void insertRange(int begin, int end);
    void remove(int index) { removeRange(index, index + 1); }
    void removeRange(int begin, int end);
    void clear() { m_ranges.clear(); }

    bool contains(int index) const;
    bool isEmpty() const { return m_ranges.empty(); }
    /// The number of indexes (not ranges).
    qsizetype count() const;
    /// Smallest and largest index; absent when empty.
    std::optional<int> first() const;
    std::optional<int> last() const;
    const std::vector<Range>& ranges() const { return m_ranges; }
    /// Every index in ascending order. Beware: a big set gives a big list.
    QList<int> indexes() const;

    /// Calls f(index) for every index in ascending order.
    template <typename F>
    void forEach(F&& f) const {
        for (const Range& r : m_ranges) {
            for (int i = r.begin; i < r.end; ++i) {
                f(i);
            }
        }
    }

    bool operator==(const GridIndexSet&) const = default;

private:
    std::vector<Range> m_ranges; // sorted, disjoint, never adjacent, never empty
};

inline size_t qHash(const GridIndexSet& set, size_t seed = 0) {
    for (const auto& r : set.ranges()) {
        seed = qHashMulti(seed, r.begin, r.end);
    }
    return seed;
}

} // namespace velto
