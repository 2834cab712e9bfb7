#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

/// A completed command: its tag and its count of affected or returned rows.
struct PGCommandResult {
    QString tag;                 ///< The command tag as the server sends it ("INSERT 0 1").
    std::optional<int64_t> rows; ///< Rows affected or returned; absent without a count.
    /// MySQL and MariaDB: the insert id of the OK packet, when it is not 0 (the value an
    /// AUTO_INCREMENT column took). Absent on the other engines.
    std::optional<int64_t> insertID;
    /// MongoDB: how many documents held fields that aren't among the result's columns
    /// (which are read off the first documents), left out of their rows; absent when none.
    std::optional<int64_t> fieldsLeftOut;

    bool operator==(const PGCommandResult&) const = default;
};

inline size_t qHash(const PGCommandResult& c, size_t seed = 0) {
    return qHashMulti(seed, c.tag, c.rows.has_value(), c.rows.value_or(0), c.insertID.has_value(),
                      c.insertID.value_or(0), c.fieldsLeftOut.value_or(-1));
}

} // namespace velto
