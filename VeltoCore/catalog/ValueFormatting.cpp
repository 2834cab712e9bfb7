#include "VeltoCore/catalog/ValueFormatting.h"

#include <charconv>
#include <cmath>

namespace velto::ValueFormatting {

QString abbreviatedCount(qint64 count) {
    // The most negative value has no positive twin; its magnitude as a double is
    // still exact (2^63), so it simply shows as -9223372037B.
    const double magnitude = std::fabs(static_cast<double>(count));
    if (magnitude < 1000) {
        return QString::number(count);
    }
    double scaled = 0;
    char suffix = 'B';
    if (magnitude < 1'000'000) {
        scaled = magnitude / 1000;
        suffix = 'K';
    } else if (magnitude < 1'000'000'000) {
        scaled = magnitude / 1'000'000;
        suffix = 'M';
    } else {
        scaled = magnitude / 1'000'000'000;
    }
    // std::to_chars formats as printf does in the C locale; printf itself would
    // follow LC_NUMERIC and could write a decimal comma.
    char buffer[64];
    const int precision = scaled < 10 ? 1 : 0;
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, scaled, std::chars_format::fixed, precision);
    QString text = error == std::errc() ? QString::fromLatin1(buffer, end - buffer)
                                        : QString::number(scaled, 'f', precision);
    if (text.endsWith(QLatin1String(".0"))) {
        text.chop(2);
    }
    return (count < 0 ? QStringLiteral("-") : QString()) + text + QLatin1Char(suffix);
}

} // namespace velto::ValueFormatting
