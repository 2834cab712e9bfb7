/*
 * Converts between SQL date and time texts and QDateTime. A type name is first mapped to a kind,
 * and the kind then selects the display zone, the output pattern and the pattern for reading.
 * Reading matches the whole text against an anchored expression and then has the captured numbers
 * checked against the calendar and the clock, so a well-formed text can still be refused. Apart
 * from the compiled expressions, built on first use and then constant, there is no shared state.
 */
#include "VeltoCore/valuetext/DateTimeText.h"

#include <QLocale>
#include <QRegularExpression>

namespace velto::DateTimeText {

namespace {

// isSpace is true for these characters too, so they are singled out to survive the trimming. A
// leading line break then stays in the text, and the patterns anchored with \A refuse it.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0b || u == 0x0c || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

// Goes by isSpace, so a no-break space is trimmed as well. Text of nothing but such spaces ends
// with b == e and gives an empty string.
QString trimmedSpacesAndTabs(const QString& text) {
    qsizetype b = 0;
    qsizetype e = text.size();
    while (b < e && text[b].isSpace() && !isLineBreak(text[b])) {
        ++b;
    }
    while (e > b && text[e - 1].isSpace() && !isLineBreak(text[e - 1])) {
        --e;
    }
    return text.mid(b, e - b);
}

// A group whose digits cannot be read as a number leaves its component unset.
std::optional<int> component(const QRegularExpressionMatch& m, int group) {
    const QString digits = m.captured(group);
    // An optional group that took no part in the match also captures as an empty string; callers
    // turn the missing value into 0 where that is allowed.
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    bool ok = false;
    const int v = digits.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

std::optional<QDateTime> makeDate(std::optional<int> y, std::optional<int> mo, std::optional<int> d,
                                  int h, int mi, int s, const QTimeZone& zone) {
    if (!y || !mo || !d) {
        return std::nullopt;
    }
    const QDate date(*y, *mo, *d);
    if (!date.isValid()) {
        return std::nullopt;
    }
    // PostgreSQL writes the end of a day as 24:00:00: the next midnight.
    if (h == 24 && mi == 0 && s == 0) {
        // Must come before the QTime check, which refuses hour 24. "2024-02-29 24:00:00" becomes
        // 2024-03-01 00:00:00, while 24:00:01 falls through and is refused.
        return QDateTime(date.addDays(1), QTime(0, 0), zone);
    }
    const QTime time(h, mi, s);
    if (!time.isValid()) {
        return std::nullopt;
    }
    return QDateTime(date, time, zone);
}

// Takes the sign off before dividing, so hours and minutes are both positive: -19800 gives 19800,
// then 5 and 30, hence "-05:30". Seconds beyond the minute are dropped.
QString offsetText(int seconds) {
    const QChar sign = seconds < 0 ? u'-' : u'+';
    const int a = std::abs(seconds);
    return QStringLiteral("%1%2:%3")
        .arg(sign)
        .arg(a / 3600, 2, 10, QChar(u'0'))
        .arg(a % 3600 / 60, 2, 10, QChar(u'0'));
}

} // namespace

std::optional<Kind> kindForType(const QString& t) {
    const QString zoned = QStringLiteral("with time zone");
    if (t == u"date") {
        return Kind::date;
    }
    // Tested before "time", which is a prefix of "timestamp" and would claim these names.
    if (t.startsWith(QStringLiteral("timestamp"))) {
        return t.endsWith(zoned) ? Kind::timestampWithZone : Kind::timestamp;
    }
    if (t.startsWith(QStringLiteral("time")) && !t.endsWith(zoned)) {
        return Kind::time;
    }
    return std::nullopt;
}

QTimeZone zone(Kind kind, const std::optional<QTimeZone>& displayZone) {
    // Values without a zone are read as UTC by parse, so showing them in UTC gives back the same
    // digits.
    if (kind != Kind::timestampWithZone) {
        return QTimeZone::utc();
    }
    return displayZone ? *displayZone : QTimeZone::systemTimeZone();
}

QString format(const QDateTime& date, Kind kind, const QTimeZone& z) {
    const QDateTime in = date.toTimeZone(z);
    const QLocale c = QLocale::c();
    switch (kind) {
    case Kind::date:
        return c.toString(in.date(), QStringLiteral("yyyy-MM-dd"));
    case Kind::timestamp:
        return c.toString(in, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case Kind::timestampWithZone:
        // The offset is the one in force at that instant, not today's: in a zone with summer time,
        // January and July values get different offsets.
        return c.toString(in, QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
               offsetText(z.offsetFromUtc(date));
    case Kind::time:
        return c.toString(in.time(), QStringLiteral("HH:mm:ss"));
    }
    return {};
}

QString format(const QDateTime& date, Kind kind) {
    return format(date, kind, QTimeZone::systemTimeZone());
}

std::optional<Parsed> parse(const QString& input, Kind kind) {
    const QString text = trimmedSpacesAndTabs(input);
    if (kind == Kind::time) {
        static const QRegularExpression re(
            QStringLiteral(R"(\A(\d{1,2}):(\d{2})(?::(\d{2}))?(?:\.\d+)?\z)"));
        const auto m = re.match(text);
        if (!m.hasMatch()) {
            return std::nullopt;
        }
        const auto d =
            makeDate(2000, 1, 1, component(m, 1).value_or(0), component(m, 2).value_or(0),
                     component(m, 3).value_or(0), QTimeZone::utc());
        if (!d) {
            return std::nullopt;
        }
        return Parsed{*d, QTimeZone::utc()};
    }
    // Groups 1 to 3 are the date, 4 to 6 the time and 7 to 9 the offset. Time and offset are
    // optional, so "2024-03-01" reads as midnight, and "+01", "+0130" and "+01:30" are all
    // accepted.
    static const QRegularExpression re(QStringLiteral(
        R"(\A(\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?(?:\.\d+)?)?\s*(?:([+-])(\d{2})(?::?(\d{2}))?)?\z)"));
    const auto m = re.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    QTimeZone z = QTimeZone::utc();
    // For the other kinds an offset is matched but ignored: "2024-03-01 14:05:09+01" read as a
    // timestamp stays 14:05:09 in UTC.
    if (kind == Kind::timestampWithZone && m.hasCaptured(7) && m.hasCaptured(8)) {
        if (const auto hours = component(m, 8)) {
            // The sign applies to hours and minutes together: "-05:30" is 5 * 3600 + 30 * 60 =
            // 19800, then -19800.
            int offset = *hours * 3600 + component(m, 9).value_or(0) * 60;
            if (m.captured(7) == u"-") {
                offset = -offset;
            }
            const QTimeZone fixed(offset);
            if (fixed.isValid()) {
                z = fixed;
            }
        }
    }
    const auto d =
        makeDate(component(m, 1), component(m, 2), component(m, 3), component(m, 4).value_or(0),
                 component(m, 5).value_or(0), component(m, 6).value_or(0), z);
    if (!d) {
        return std::nullopt;
    }
    return Parsed{*d, z};
}

} // namespace velto::DateTimeText
