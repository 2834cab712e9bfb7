#pragma once

#include <QtGlobal>

#include <cstddef>
#include <cstdint>

namespace velto {

struct CatalogColumn;

/// How a column's cells are written where a copy format has types (JSON, INSERT).
class ValueKind {
public:
    enum Case : std::uint8_t { text, number, boolean, json };

    constexpr ValueKind() = default;
    constexpr ValueKind(Case c) : case_(c) {}
    constexpr operator Case() const { return case_; }

    /// A table column's kind: json for json/jsonb, boolean for category "B", number for
    /// category "N" except money (written with a currency sign), text otherwise and for none.
    static ValueKind forColumn(const CatalogColumn* column);

    constexpr bool operator==(const ValueKind&) const = default;
    constexpr bool operator==(Case c) const { return case_ == c; }

private:
    Case case_ = text;
};

std::size_t qHash(ValueKind kind, std::size_t seed = 0) noexcept;

} // namespace velto
