#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velto {

/// A colour label of a connection. Stored as its raw value (the lower-case case name).
class ConnectionColor {
public:
    enum Case : std::uint8_t {
        red,
        orange,
        yellow,
        green,
        mint,
        teal,
        blue,
        indigo,
        purple,
        pink,
        brown,
        gray
    };

    constexpr ConnectionColor() = default;
    constexpr ConnectionColor(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    /// The twelve colours in order.
    static const std::array<ConnectionColor, 12>& allCases();
    /// Exact match of the lower-case names ("gray", not "grey").
    static std::optional<ConnectionColor> fromRawValue(const QString& raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    /// The raw value with its first letter capitalised ("Red" … "Gray").
    QString title() const;

    constexpr bool operator==(const ConnectionColor&) const = default;
    constexpr bool operator==(Case c) const { return case_ == c; }

private:
    Case case_ = red;
};

std::size_t qHash(ConnectionColor color, std::size_t seed = 0) noexcept;

} // namespace velto
