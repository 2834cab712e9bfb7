#pragma once

// Numbers in text read the same way in every locale: the C library's syntax in the C
// locale, never the user's decimal comma.

#include <QStringView>

#include <cstdint>
#include <optional>

namespace velto::NumberText {

/// The whole text as a floating-point number in strtod's syntax in the C locale (sign,
/// decimal or hexadecimal mantissa, exponent, "inf", "nan"). Absent for an empty text, a
/// text that starts with white space, or one with anything left after the number.
std::optional<double> parseDouble(QStringView text);

/// An optional "+" or "-" and one or more ASCII digits, nothing else, within the signed
/// 64-bit range. Absent otherwise (a lone sign, white space, overflow).
std::optional<std::int64_t> parseInteger(QStringView text);

} // namespace velto::NumberText
