#pragma once

// The password-expiry policy the account editor chooses.

#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct MySQLPasswordLifetime {
    enum class Kind { serverDefault, never, days };
    Kind kind = Kind::serverDefault;
    int64_t days = 0; ///< days only

    static MySQLPasswordLifetime serverDefault() { return {}; }
    static MySQLPasswordLifetime never() { return {Kind::never, 0}; }
    static MySQLPasswordLifetime ofDays(int64_t n) { return {Kind::days, n}; }
    /// A stored lifetime: absent or negative is the default, 0 never, n > 0 n days.
    static MySQLPasswordLifetime fromStored(const std::optional<int64_t>& stored);

    /// PASSWORD EXPIRE DEFAULT, … NEVER, or … INTERVAL n DAY.
    QString clause() const;

    bool operator==(const MySQLPasswordLifetime&) const = default;
};

size_t qHash(const MySQLPasswordLifetime& lifetime, size_t seed = 0);

} // namespace velto
