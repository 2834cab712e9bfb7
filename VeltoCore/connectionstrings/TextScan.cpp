/*
 * Reads whole-text 64-bit integers without overflowing, and tests for or trims blanks; both blank
 * functions use the same predicate, so they agree on what a blank is.
 */
#include "VeltoCore/connectionstrings/TextScan.h"

#include "ClientCore/TextTrimming.h"

#include <limits>

namespace velto::textscan {

std::optional<std::int64_t> readInteger(QStringView text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size()) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that INT64_MIN is reachable.
    std::int64_t value = 0;
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        const int digit = c - u'0';
        // Checks before multiplying, as signed overflow is undefined. For digit 8 the limit is
        // -922337203685477580, which still passes and gives INT64_MIN; for digit 9 that value is
        // rejected.
        if (value < (lowest + digit) / 10) {
            return std::nullopt;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so "9223372036854775808" without a minus is
        // refused.
        if (value == lowest) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

bool isBlank(QChar c) {
    return isSpaceSeparatorOrTab(c);
}

QString trimBlanks(QStringView text) {
    return trimmingEnds(text, isSpaceSeparatorOrTab).toString();
}

} // namespace velto::textscan
