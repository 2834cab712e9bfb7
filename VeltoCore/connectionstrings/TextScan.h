#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <optional>

/// Small text helpers shared by the connection-string parsers and the importers.
namespace velto::textscan {

/// A decimal integer: an optional "+" or "-", then one or more ASCII digits, nothing
/// else; no overflow of 64 bits.
std::optional<std::int64_t> readInteger(QStringView text);

/// White space that is not a line break: spaces, tabs and the Unicode space separators.
bool isBlank(QChar c);

/// Trims blanks (not line breaks) from both ends.
QString trimBlanks(QStringView text);

} // namespace velto::textscan
