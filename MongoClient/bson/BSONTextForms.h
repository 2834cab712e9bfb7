#pragma once

// Text pieces shared by the shell text, the display text, Extended JSON and the shell
// parser: doubles, dates, UUIDs, Base64 and the Unicode classes of shell names.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto::BSONTextForms {

/// The shortest text that reads back as the same finite double: positional with at
/// least one digit after the point for 1e-4 <= |d| < 1e16 ("3.0", "-2.5", "0.001"),
/// else exponential with a signed exponent of at least two digits ("1e+16", "1.5e-07").
QString doubleText(double value);
/// Milliseconds since the epoch as "2024-01-31T09:05:00.250Z" (UTC). Years outside
/// 0-9999 are written as plain (possibly signed) numbers.
QString dateText(int64_t milliseconds);
/// 16 bytes as 8-4-4-4-12 lowercase hexadecimal digits.
QString uuidText(const QByteArray& bytes);
/// RFC 4648 Base64 with padding, no line breaks.
QString base64(const QByteArray& bytes);

/// The C-locale text-to-double conversion (strtod) over the whole text, whatever the
/// process locale: nothing when the text is not consumed whole or begins with
/// whitespace. Accepts what strtod accepts (hexadecimal floats, inf, nan).
std::optional<double> readDouble(const QString& text);

/// An optional "+" or "-" and ASCII digits within the signed 64-bit range, else nothing.
std::optional<int64_t> readInt64(QStringView text);
/// Between `quote` characters; tab, line feed, carriage return, the quote and the
/// backslash escaped with a backslash, other controls as \u and four lowercase digits.
QString quoteText(const QString& text, char16_t quote);

/// Unicode Alphabetic.
bool isLetter(char32_t c);
/// Any character with a Unicode numeric type (decimal digits of every script, ½, …).
bool isNumber(char32_t c);
/// Unicode White_Space.
bool isWhitespace(char32_t c);
/// Characters with a hexadecimal digit value (ASCII and their fullwidth forms); the
/// ASCII-only reader is ClientCore's hexDigitValue.
bool isHexDigit(char32_t c);

} // namespace velto::BSONTextForms
