#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace velto {

/// The order of the connections in the list; stored by its raw text.
class ConnectionSort {
public:
    enum Case : std::uint8_t { manual, name, recent };

    constexpr ConnectionSort() = default;
    constexpr ConnectionSort(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    /// The three sorts in offering order.
    static constexpr std::array<ConnectionSort, 3> allCases() { return {manual, name, recent}; }
    /// Exact, case-sensitive match of "manual", "name" and "recent"; else none.
    static std::optional<ConnectionSort> fromRawValue(const QString& raw);
    QString rawValue() const;
    QString id() const { return rawValue(); }
    /// "Manual", "Name", "Last Connected".
    QString title() const;

    constexpr bool operator==(const ConnectionSort&) const = default;
    constexpr bool operator==(Case c) const { return case_ == c; }

private:
    Case case_ = manual;
};

} // namespace velto
