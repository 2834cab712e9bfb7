#pragma once

// A 128-bit IEEE 754-2008 decimal in the binary integer encoding BSON uses. Values
// compare bit for bit: 1.0 and 1.00 are different.

#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct Decimal128 {
    uint64_t low = 0;  ///< The low 64 bits of the coefficient.
    uint64_t high = 0; ///< Sign, combination field, biased exponent, top coefficient bits.

    /// The decimal128 string form BSON defines ("1.50", "1E+3", "-0",
    /// "NaN", "-Infinity"). Also the type's description.
    QString text() const;
    /// The decimal that holds the text exactly, or nothing: no rounding, no clamping.
    /// Leading and trailing spaces and tabs are ignored, line breaks are not.
    static std::optional<Decimal128> fromText(const QString& text);

    bool operator==(const Decimal128&) const = default;
};

size_t qHash(const Decimal128& value, size_t seed = 0);

} // namespace velto
