#pragma once

#include <QString>
#include <QStringView>

namespace velto {

/// The text without leading and trailing whitespace characters (Unicode white space, line
/// breaks included: tab, line feed, carriage return, U+0085, U+00A0, U+2028, …).
QString trimmingWhitespace(QStringView text);

} // namespace velto
