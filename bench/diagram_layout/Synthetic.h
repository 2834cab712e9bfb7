#pragma once

// The synthetic schema both variants lay out: 20,000 tables and 30,000 foreign keys, each
// key from a table to one with a smaller number, drawn from a fixed linear congruential
// sequence so that every process sees the same graph. No Qt.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace synthetic {

using std::size_t;

struct Key {
    int from = 0;
    int to = 0;
};

inline std::vector<Key> keys(int tables, int count) {
    std::vector<Key> out;
    out.reserve(size_t(count));
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(state >> 33);
    };
    for (int k = 0; k < count; ++k) {
        const int from = 1 + k % (tables - 1);
        // Mostly near neighbours, sometimes far: long chains and wide columns both occur.
        const int span = next() % 8 == 0 ? from : std::min(from, 40);
        out.push_back({from, from - 1 - int(next() % std::uint32_t(span))});
    }
    return out;
}

/// Columns of table i besides its id and its key columns.
inline int plainColumns(int i) {
    return 3 + i % 6;
}

// The columns both variants give table i after its id and one "t_<to>_id" per key: plain
// column c is "column_<c>" of one of these two types, shown on the card by their short names.
inline const char* plainType(int c) {
    return c % 2 ? "character varying(80)" : "timestamp with time zone";
}
inline const char* plainShortType(int c) {
    return c % 2 ? "varchar(80)" : "timestamptz";
}

} // namespace synthetic
