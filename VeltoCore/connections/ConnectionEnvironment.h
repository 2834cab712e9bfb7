#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velto {

/// How careful one must be with a connection. Stored as its raw value, which is also its id.
class ConnectionEnvironment {
public:
    enum Case : std::uint8_t { none, local, development, staging, production };

    constexpr ConnectionEnvironment() = default;
    constexpr ConnectionEnvironment(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    /// The five cases in order.
    static const std::array<ConnectionEnvironment, 5>& allCases();
    /// Exact match of "none", "local", "development", "staging", "production".
    static std::optional<ConnectionEnvironment> fromRawValue(const QString& raw);
    /// A guess from a host name: loopback, sockets and ".local" are local; "prod", "stag",
    /// "dev", "test" in the name pick production, staging, development, development.
    static ConnectionEnvironment guess(const std::optional<QString>& host);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    /// "No tag", "Local", "Development", "Staging", "Production".
    QString title() const;
    /// Empty for none; "LOCAL", "DEV", "STAGING", "PROD".
    QString badge() const;
    bool isProduction() const { return case_ == production; }

    constexpr bool operator==(const ConnectionEnvironment&) const = default;
    constexpr bool operator==(Case c) const { return case_ == c; }

private:
    Case case_ = none;
};

std::size_t qHash(ConnectionEnvironment environment, std::size_t seed = 0) noexcept;

} // namespace velto
