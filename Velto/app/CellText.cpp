/*
 * Turns PostgreSQL's date and time texts into a QDateTime plus the zone they were written in.
 * parse() picks one anchored pattern by kind and takes the date fields itself. It hands the time
 * and offset groups to two helpers by the number of their first group. A failed match, an
 * impossible date or time or an offset out of range all give an absent result, so the caller can
 * fall back to the text.
 */
#include "Velto/app/CellText.h"

#include <QRegularExpression>

namespace velto {

namespace DateTimeText {

namespace {

// Reads four groups from first on: hour, minute, second and optional fraction.
std::optional<QTime> readTime(const QRegularExpressionMatch& m, int first) {
    const int h = m.captured(first).toInt();
    const int min = m.captured(first + 1).toInt();
    const int s = m.captured(first + 2).toInt();
    int ms = 0;
    const QString frac = m.captured(first + 3);
    if (!frac.isEmpty()) {
        // Pads, then cuts to milliseconds: "5" becomes "500", while "123456" becomes "123", cut
        // and not rounded.
        ms = (frac + QStringLiteral("00")).left(3).toInt();
    }
    if (h == 24 && min == 0 && s == 0 && ms == 0) {
        return QTime(23, 59, 59, 999); // PostgreSQL's "24:00:00": shown as the day's end
    }
    QTime t(h, min, s, ms);
    if (!t.isValid()) {
        return std::nullopt;
    }
    return t;
}

// Absent both for a missing sign and for an offset out of range, so parse() tests the sign group
// first. Example: "-05:30" gives -(5 * 3600 + 30 * 60) = -19800 seconds.
std::optional<int> readOffset(const QRegularExpressionMatch& m, int first) {
    if (m.captured(first).isEmpty()) {
        return std::nullopt;
    }
    const int sign = m.captured(first) == u"-" ? -1 : 1;
    const int h = m.captured(first + 1).toInt();
    const int min = m.captured(first + 2).toInt();
    const int s = m.captured(first + 3).toInt();
    if (h > 15 || min > 59 || s > 59) {
        return std::nullopt;
    }
    return sign * (h * 3600 + min * 60 + s);
}

} // namespace

std::optional<Parsed> parse(const QString& text, Kind kind) {
    static const QString timePart = QStringLiteral(R"((\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,6}))?)");
    static const QString offsetPart =
        QStringLiteral(R"((?:([+-])(\d{2})(?::?(\d{2}))?(?::(\d{2}))?)?)");
    static const QRegularExpression dateRe(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})$)"));
    static const QRegularExpression stampRe(QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})[ T])") +
                                            timePart + offsetPart + u'$');
    // Groups 1 to 4 are the time and 5 to 8 the offset; in stampRe the three date groups shift
    // these to 4 and 8. A capturing group added to a part moves the numbers used below.
    static const QRegularExpression timeRe(u'^' + timePart + offsetPart + u'$');

    if (kind == Kind::date) {
        const auto m = dateRe.match(text);
        if (!m.hasMatch()) {
            return std::nullopt;
        }
        const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
        if (!d.isValid() || d.year() < 1) {
            return std::nullopt;
        }
        return Parsed{QDateTime(d, QTime(0, 0), QTimeZone::utc()), QTimeZone::utc()};
    }
    if (kind == Kind::time) {
        const auto m = timeRe.match(text);
        if (!m.hasMatch()) {
            return std::nullopt;
        }
        const auto t = readTime(m, 1);
        if (!t) {
            return std::nullopt;
        }
        QTimeZone zone = QTimeZone::utc();
        if (!m.captured(5).isEmpty()) {
            const auto offset = readOffset(m, 5);
            if (!offset) {
                return std::nullopt;
            }
            zone = QTimeZone(*offset);
        }
        // The date is only a carrier for the time of day.
        return Parsed{QDateTime(QDate(2000, 1, 1), *t, zone), zone};
    }
    // Both timestamp kinds share this pattern, so the text decides whether there is an offset, not
    // the kind.
    const auto m = stampRe.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const auto t = readTime(m, 4);
    if (!d.isValid() || d.year() < 1 || !t) {
        return std::nullopt;
    }
    QTimeZone zone = QTimeZone::utc();
    if (!m.captured(8).isEmpty()) {
        const auto offset = readOffset(m, 8);
        if (!offset) {
            return std::nullopt;
        }
        zone = QTimeZone(*offset);
    }
    return Parsed{QDateTime(d, *t, zone), zone};
}

} // namespace DateTimeText

} // namespace velto
