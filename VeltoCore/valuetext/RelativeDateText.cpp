/*
 * Words the distance between two instants in the user's language through ICU. The signed distance
 * picks a unit from a table, is cut to a whole count of that unit and goes to a formatter that is
 * cached by thread and style. The cache follows the default QLocale, and a failure in ICU gives no
 * text instead of an error.
 */
#include "VeltoCore/valuetext/RelativeDateText.h"

#include <QLocale>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <cmath>
#include <memory>

namespace velto::RelativeDateText {

namespace {

struct Formatter {
    std::unique_ptr<icu::RelativeDateTimeFormatter> icu;
    QString locale;
    bool made = false;
};

icu::RelativeDateTimeFormatter* formatter(Style style) {
    // One pair for each thread, so no lock is needed; the returned pointer belongs to this cache
    // and must not be kept or passed to another thread.
    thread_local Formatter formatters[2];
    Formatter& f = formatters[style == Style::longUnits ? 1 : 0];
    const QString localeName = QLocale().name();
    if (!f.made || f.locale != localeName) {
        // Set before the attempt, so a failed creation is remembered as a null formatter and not
        // retried until the locale's name changes.
        f.made = true;
        f.locale = localeName;
        // Qt's "C" locale is ICU's plain English.
        const QByteArray icuName =
            localeName == u"C" ? QByteArray("en_US_POSIX") : localeName.toUtf8();
        UErrorCode status = U_ZERO_ERROR;
        f.icu = std::make_unique<icu::RelativeDateTimeFormatter>(
            icu::Locale(icuName.constData()), nullptr,
            style == Style::longUnits ? UDAT_STYLE_LONG : UDAT_STYLE_SHORT,
            UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) {
            f.icu.reset();
        }
    }
    return f.icu.get();
}

} // namespace

std::optional<QString> text(const QDateTime& date, const QDateTime& now, Style style) {
    icu::RelativeDateTimeFormatter* icuFormatter = formatter(style);
    if (!icuFormatter) {
        return std::nullopt;
    }
    const double seconds = double(now.msecsTo(date)) / 1000.0; // negative in the past
    const double magnitude = std::fabs(seconds);
    struct Step {
        double limit;
        double unitSeconds;
        URelativeDateTimeUnit unit;
    };
    // A limit is exclusive and equals the size of the next unit, so from minutes upward the count
    // is at least 1. For example, 90 seconds is past 60 and under 3600, giving 90 / 60 = 1.5, cut
    // to 1 minute.
    static constexpr Step steps[] = {
        {60, 1, UDAT_REL_UNIT_SECOND},
        {3600, 60, UDAT_REL_UNIT_MINUTE},
        {86400, 3600, UDAT_REL_UNIT_HOUR},
        {7 * 86400, 86400, UDAT_REL_UNIT_DAY},
        {30.44 * 86400, 7 * 86400, UDAT_REL_UNIT_WEEK},
        {365.25 * 86400, 30.44 * 86400, UDAT_REL_UNIT_MONTH},
        {1e300, 365.25 * 86400, UDAT_REL_UNIT_YEAR},
    };
    const Step* step = &steps[0];
    for (const Step& s : steps) {
        step = &s;
        if (magnitude < s.limit) {
            break;
        }
    }
    // Cuts toward zero on both sides of now: 90,000 seconds ago is -1.04 days, which becomes -1,
    // "yesterday" in English.
    const double value = std::trunc(seconds / step->unitSeconds);
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    // The named form: "yesterday", "now", where the language has a word for it.
    icuFormatter->format(value == 0 ? 0.0 : value, step->unit, out, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // The length is passed because getBuffer() does not promise a terminating null.
    return QString(reinterpret_cast<const QChar*>(out.getBuffer()), out.length());
}

} // namespace velto::RelativeDateText
