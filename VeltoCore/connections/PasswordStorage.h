#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velto {

/// How a profile's database password is kept.
class PasswordStorage {
public:
    enum Case : std::uint8_t {
        keychain,     ///< in the secret store under the profile's id
        askEveryTime, ///< asked at each connect, never kept
        none          ///< the connection needs no password
    };

    constexpr PasswordStorage() = default;
    constexpr PasswordStorage(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    static const std::array<PasswordStorage, 3>& allCases();
    /// Exact match of "keychain", "askEveryTime", "none".
    static std::optional<PasswordStorage> fromRawValue(const QString& raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }

    constexpr bool operator==(const PasswordStorage&) const = default;
    constexpr bool operator==(Case c) const { return case_ == c; }

private:
    Case case_ = keychain;
};

std::size_t qHash(PasswordStorage storage, std::size_t seed = 0) noexcept;

} // namespace velto
