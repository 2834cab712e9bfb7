#pragma once

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace velto {

/// The five text formats rows are copied and saved in. Its identity is its raw value.
class CopyFormat {
public:
    enum Case : std::uint8_t { tsv, csv, json, markdown, insert };

    constexpr CopyFormat() = default;
    constexpr CopyFormat(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    /// tsv, csv, json, markdown, insert: the order of every copy and save menu.
    static const std::array<CopyFormat, 5>& allCases();
    /// Exact match of "tsv", "csv", "json", "markdown", "insert"; anything else gives none.
    static std::optional<CopyFormat> fromRawValue(const QString& raw);

    QString rawValue() const;
    /// "Tab-separated", "CSV", "JSON", "Markdown table", "INSERT statements".
    QString title() const;

    constexpr bool operator==(const CopyFormat&) const = default;
    constexpr bool operator==(Case c) const { return case_ == c; }

private:
    Case case_ = tsv;
};

std::size_t qHash(CopyFormat format, std::size_t seed = 0) noexcept;

} // namespace velto
