#pragma once

#include <QHashFunctions>
#include <QtGlobal>

namespace velto {

/// A half-open range [lower, upper) of UTF-16 offsets into a text, or of indexes into a token
/// array. Plain value; nothing checks lower <= upper.
struct TextRange {
    qsizetype lower = 0; ///< first offset (or index) inside the range
    qsizetype upper = 0; ///< first offset (or index) past the range

    /// upper - lower.
    qsizetype length() const { return upper - lower; }
    /// True when the range holds nothing.
    bool isEmpty() const { return upper <= lower; }
    /// True when lower <= offset < upper.
    bool contains(qsizetype offset) const { return lower <= offset && offset < upper; }

    friend bool operator==(const TextRange&, const TextRange&) = default;
};

/// Hash over both bounds.
inline size_t qHash(const TextRange& r, size_t seed = 0) noexcept {
    return qHashMulti(seed, r.lower, r.upper);
}

} // namespace velto
