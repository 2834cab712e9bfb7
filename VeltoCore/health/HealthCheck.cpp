/*
 * Runs the database health checks one after another and gathers the outcome into a report, and
 * supplies the text helpers that word the findings. run first reads two facts into a Context, the
 * statistics reset date and whether the role sees all activity, and then calls the body that
 * bodyOf picks for each check with that same Context. A body that throws becomes a skipped entry
 * with a readable reason, so one failing check does not stop the rest. Duplicate advice is removed
 * and the findings are sorted only after the loop, because both steps need the findings of all
 * checks together.
 */
#include "VeltoCore/health/HealthCheck.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/health/HealthCheckBodies.h"
#include "VeltoCore/valuetext/RelativeDateText.h"
#include "platform/FileBrowserOrder.h"
#include "platform/NumberText.h"
#include "sql/SQLQuote.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace velto::HealthCheck {

// m_what is encoded from the member, not from the moved-from parameter, and members are
// initialised in declaration order, so reason has to be declared before m_what. Keeping the bytes
// in a member lets what() return a pointer that stays valid as long as the exception does.
Unavailable::Unavailable(QString r) : reason(std::move(r)), m_what(reason.toUtf8()) {}

const char* Unavailable::what() const noexcept {
    return m_what.constData();
}

// Entries that compare equal must hash alike, so a field may be added here only if equality looks
// at it too.
size_t qHash(const Skipped& skipped, size_t seed) {
    return qHashMulti(seed, HealthFinding::rawValue(skipped.check), skipped.reason);
}

// Works by elimination: a check passes when it is named in neither the findings, the skipped list
// nor the partial list. A check that saw only part of the data therefore does not pass even if it
// found nothing. The result keeps the order of allChecks.
QList<HealthFinding::Check> Report::passed() const {
    QSet<HealthFinding::Check> seen;
    for (const HealthFinding& f : findings) {
        seen.insert(f.check);
    }
    for (const Skipped& s : skipped) {
        seen.insert(s.check);
    }
    for (const Skipped& s : partial) {
        seen.insert(s.check);
    }
    QList<HealthFinding::Check> checks;
    for (HealthFinding::Check c : HealthFinding::allChecks()) {
        if (!seen.contains(c)) {
            checks.append(c);
        }
    }
    return checks;
}

namespace {

// No row, a NULL or a text that is not a plain decimal gives no date, and sinceText then uses its
// general wording. Fractions are rounded to the millisecond: 1.5 seconds becomes 1500.
std::optional<QDateTime> statisticsSinceFrom(const PGStatementResult& result) {
    if (result.rowCount < 1) {
        return std::nullopt;
    }
    const std::optional<double> seconds = Text::decimalValue(CellReaders::value(result, 0, 0));
    if (!seconds) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*seconds * 1000.0)), Qt::UTC);
}

// Rethrowing is how the type behind an exception_ptr is recovered. The specific handlers have to
// come before std::exception, which would otherwise catch any type derived from it and fall back
// to what().
QString reasonOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Unavailable& unavailable) {
        return unavailable.reason;
    } catch (const PGError& pg) {
        return pg.message;
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("The check failed for an unknown reason.");
    }
}

// An unused index that a duplicate finding already drops is reported once, there.
void dropCoveredUnusedIndexes(QList<HealthFinding>& findings) {
    // Matching is by exact text: an unused index is covered when its whole fix equals one line of
    // a duplicate finding's fix. If a duplicate's fix has the lines "DROP INDEX a;" and "DROP
    // INDEX b;", an unused finding whose fix is "DROP INDEX a;" goes. Both checks must word the
    // statement identically for this to work.
    QSet<QString> duplicateLines;
    for (const HealthFinding& f : findings) {
        if (f.check == HealthFinding::Check::duplicateIndex && f.fix) {
            for (const QString& line : f.fix->split(u'\n', Qt::SkipEmptyParts)) {
                duplicateLines.insert(line);
            }
        }
    }
    if (duplicateLines.isEmpty()) {
        return;
    }
    findings.removeIf([&](const HealthFinding& f) {
        return f.check == HealthFinding::Check::unusedIndex && f.fix &&
               duplicateLines.contains(*f.fix);
    });
}

// Higher severity values come first, then the enum order of the checks, then the titles by
// collation. Reordering either enum therefore changes the report. Findings that tie on all three
// keep the order in which their check produced them.
void sortFindings(QList<HealthFinding>& findings) {
    const QCollator collator = fileBrowserCollator();
    std::stable_sort(findings.begin(), findings.end(),
                     [&](const HealthFinding& a, const HealthFinding& b) {
                         if (a.severity != b.severity) {
                             return a.severity > b.severity;
                         }
                         if (a.check != b.check) {
                             return a.check < b.check;
                         }
                         return collator.compare(a.title, b.title) < 0;
                     });
}

} // namespace

// Only these two checks depend on rows that belong to other roles. For the others nullopt means
// that their result counts as complete even without the privilege.
std::optional<QString> partialReason(HealthFinding::Check check) {
    switch (check) {
    case HealthFinding::Check::longTransaction:
        return QStringLiteral("Saw only this role’s sessions: seeing every session needs "
                              "pg_read_all_stats or a superuser.");
    case HealthFinding::Check::slowQueries:
        return QStringLiteral("Saw only this role’s statements: seeing every statement needs "
                              "pg_read_all_stats or a superuser.");
    default:
        return std::nullopt;
    }
}

// The parameters are taken by value because the coroutine outlives the call expression: references
// to temporaries would dangle after the first suspension.
QCoro::Task<Report> run(int64_t serverVersion, Limits limits, Read read, IsCancelled isCancelled) {
    Context context;
    context.serverVersion = serverVersion;
    context.limits = limits;
    context.read = read;
    try {
        context.statisticsSince = statisticsSinceFrom(co_await read(SQL::statisticsAge));
    } catch (...) {
        // Without the reset date the texts say "since statistics began"; nothing to report.
        context.statisticsSince = std::nullopt;
    }
    try {
        // Without pg_read_all_stats other roles' sessions show no state or times and their
        // statements no text: the session and statement checks would pass unseen.
        const PGStatementResult sees = co_await read(SQL::seesAllActivity);
        // Only a definite "f" counts as restricted. An empty result or a NULL is taken as seeing
        // everything, so the partial notes appear only when the server has clearly said no.
        context.seesAllActivity =
            sees.rowCount < 1 || CellReaders::value(sees, 0, 0) != QStringLiteral("f");
    } catch (...) {
        // Unknown: the checks' own queries will say what is wrong.
    }

    Report report;
    for (HealthFinding::Check check : HealthFinding::allChecks()) {
        // Cancellation is polled between checks, so a running one is finished first. What was
        // gathered up to then is still sorted and returned. An empty callback means the run cannot
        // be cancelled.
        if (isCancelled && isCancelled()) {
            break;
        }
        std::exception_ptr failure;
        try {
            // The append happens only after the body has returned, so a check that throws halfway
            // leaves none of its findings behind.
            report.findings.append(co_await bodyOf(check)(context));
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            report.skipped.append(Skipped{check, reasonOf(failure)});
        } else if (!context.seesAllActivity) {
            // A restricted check keeps its findings and is listed as partial as well, whereas a
            // failed one is listed only as skipped.
            if (const std::optional<QString> reason = partialReason(check)) {
                report.partial.append(Skipped{check, *reason});
            }
        }
    }
    dropCoveredUnusedIndexes(report.findings);
    sortFindings(report.findings);
    report.statisticsSince = context.statisticsSince;
    report.checkedAt = QDateTime::currentDateTimeUtc();
    co_return report;
}

// Below 10% one decimal is shown, but a trailing zero is dropped: 0.053 gives 5.3%, 0.05 gives 5%
// and 0.254 gives 25%. The zero to strip is built from the same locale that formatted the number,
// or it would not match where the decimal separator is a comma.
QString percentText(double fraction) {
    const QLocale locale;
    const double percent = fraction * 100.0;
    const int digits = fraction < 0.1 ? 1 : 0;
    QString number = locale.toString(percent, 'f', digits);
    if (digits == 1) {
        const QString zero = locale.decimalPoint() + locale.zeroDigit();
        if (number.endsWith(zero)) {
            number.chop(zero.size());
        }
    }
    return number + locale.percent();
}

QString durationText(double seconds) {
    // Casting NaN, infinity or an out-of-range double to an integer is undefined, so non-finite
    // input becomes 0 and the rest is capped at 9e15, which a double still holds exactly.
    const int64_t total =
        std::isfinite(seconds) ? int64_t(std::clamp(std::trunc(std::fabs(seconds)), 0.0, 9e15)) : 0;
    const struct {
        int64_t size;
        const char* unit;
    } units[] = {{86400, "d"}, {3600, "h"}, {60, "m"}, {1, "s"}};
    QStringList parts;
    int64_t rest = total;
    int firstUnit = -1;
    for (int i = 0; i < 4; ++i) {
        const int64_t value = rest / units[i].size;
        rest %= units[i].size;
        if (value > 0 && firstUnit < 0) {
            firstUnit = i;
        }
        // At most two units counted from the largest one shown; zeros are left out.
        if (value > 0 && i <= firstUnit + 1) {
            // 93,784 seconds is 1d 2h 3m 4s and prints as "1d 2h". 86,405 prints as "1d" only,
            // because its 5 seconds lie beyond the hours, the second unit counted from days.
            parts.append(QLocale().toString(value) + QLatin1String(units[i].unit));
        }
    }
    if (parts.isEmpty()) {
        return QStringLiteral("0s");
    }
    // The sign comes from the input, as the total was made absolute. Anything under one second,
    // negative or not, has already returned "0s".
    return (seconds < 0 ? QStringLiteral("-") : QString()) + parts.join(u' ');
}

// Puts a statement on one line for use inside a sentence: it is split at line breaks, each piece
// is trimmed, blank pieces are dropped and the rest joined by single spaces. Spacing inside a line
// is kept. Missing or blank text gives "unknown.".
QString statementText(const std::optional<QString>& text) {
    static const QRegularExpression breaks(QStringLiteral("\r\n|[\n\v\f\r\u0085\u2028\u2029]"));
    QStringList kept;
    for (const QString& piece : text.value_or(QString()).split(breaks, Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        const auto blank = [](QChar c) {
            return c == u'\t' || c.category() == QChar::Separator_Space;
        };
        while (start < end && blank(piece[start])) {
            ++start;
        }
        while (end > start && blank(piece[end - 1])) {
            --end;
        }
        if (end > start) {
            kept.append(piece.mid(start, end - start));
        }
    }
    const QString line = kept.join(u' ');
    if (line.isEmpty()) {
        return QStringLiteral("unknown.");
    }
    // User-perceived characters: a cut never splits a surrogate pair or an accent off.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    int characters = 0;
    qsizetype cut = -1;
    while (finder.toNextBoundary() != -1) {
        // The position after the 160th character is remembered while counting goes on, since only
        // a further character makes a cut necessary. Exactly 160 are returned whole; 161 become
        // the first 160 and an ellipsis.
        if (++characters == 160) {
            cut = finder.position();
        }
    }
    if (characters <= 160) {
        return line;
    }
    return line.left(cut) + QChar(0x2026);
}

// From one second up the value is shown in seconds with at most one decimal: 1500 gives 1.5 s and
// 2000 gives 2 s. The no-break space keeps number and unit on the same line.
QString millisecondsText(double milliseconds) {
    const QLocale locale;
    if (milliseconds >= 1000) {
        QString number = locale.toString(milliseconds / 1000.0, 'f', 1);
        const QString zero = locale.decimalPoint() + locale.zeroDigit();
        if (number.endsWith(zero)) {
            number.chop(zero.size());
        }
        return number + QChar(0x00A0) + u's';
    }
    return locale.toString(milliseconds, 'f', 0) + QChar(0x00A0) + QStringLiteral("ms");
}

// Picks the largest unit that divides the value exactly, so nothing is rounded: 65536 gives 64MB,
// 1572864 gives 1536MB and 1500 stays 1500kB. The digits are not localised, which keeps the text
// in the form PostgreSQL accepts for memory settings.
QString memoryText(int64_t kilobytes) {
    if (kilobytes % 1048576 == 0) {
        return QString::number(kilobytes / 1048576) + QStringLiteral("GB");
    }
    if (kilobytes % 1024 == 0) {
        return QString::number(kilobytes / 1024) + QStringLiteral("MB");
    }
    return QString::number(kilobytes) + QStringLiteral("kB");
}

QString sinceText(const Context& context) {
    if (!context.statisticsSince) {
        return QStringLiteral("since statistics began");
    }
    return QStringLiteral("since statistics were reset ") +
           Text::relativeDate(*context.statisticsSince);
}

// Writes a limit with a point as the decimal separator whatever the locale. NaN is replaced by the
// fallback, or by 0 if that is not finite either; positive infinity becomes 1e9 and negative
// infinity 0.
QString limitText(double seconds, double fallback) {
    double value = seconds;
    if (std::isnan(value)) {
        value = std::isfinite(fallback) ? fallback : 0;
    } else if (std::isinf(value)) {
        value = value > 0 ? 1e9 : 0;
    }
    char buffer[64];
    // Plain digits across the range a limit has; exponent form only far outside it.
    const double magnitude = std::fabs(value);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    // The fixed format is requested because to_chars otherwise picks the shorter form and would
    // write 100000 as 1e+05. Limiting it to magnitudes below 1e16 also keeps the digits well
    // within the buffer.
    const auto written =
        plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
              : std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, written.ptr - buffer);
    // A whole number gets a fraction so that it still reads as a decimal: 5 becomes 5.0, while
    // 0.25 and exponent forms are left alone.
    if (!text.contains(u'.') && !text.contains(u'e')) {
        text += QStringLiteral(".0");
    }
    return text;
}

namespace Text {

QString lines(const QStringList& lines) {
    return lines.join(u'\n');
}

// The pattern admits "5", "5.", ".5" and "1e3" but not an empty text, "NaN" or "Infinity", which
// PostgreSQL can also print for a number. Callers thus get nullopt instead of a value that would
// spoil later arithmetic.
std::optional<double> decimalValue(const std::optional<QString>& text) {
    static const QRegularExpression decimal(
        QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$"));
    if (!text || !decimal.match(*text).hasMatch()) {
        return std::nullopt;
    }
    return NumberText::parseDouble(*text);
}

QString grouped(int64_t value) {
    return QLocale().toString(qlonglong(value));
}

// Decimal units with two places: 1,500,000 bytes is 1.50 MB in an English locale, counted in steps
// of 1000 rather than 1024.
QString byteSize(int64_t bytes) {
    return QLocale().formattedDataSize(bytes, 2, QLocale::DataSizeSIFormat);
}

QString qualified(const QString& schema, const QString& name) {
    return SQLQuote::postgresQualifiedName(schema, name);
}

QString columnName(const QString& schema, const QString& table, const QString& column) {
    return qualified(schema, table) + u'.' + SQLQuote::postgresIdentifier(column);
}

// Fractional days, so 36 hours gives 1.5. A moment in the future gives a negative number.
double daysSince(const QDateTime& since) {
    return double(since.msecsTo(QDateTime::currentDateTimeUtc())) / 1000.0 / 86400.0;
}

QString relativeDate(const QDateTime& date) {
    // When no relative wording is available, the date is shown in local time in the locale's short
    // format instead.
    return RelativeDateText::text(date, QDateTime::currentDateTimeUtc(),
                                  RelativeDateText::Style::longUnits)
        .value_or(QLocale().toString(date.toLocalTime(), QLocale::ShortFormat));
}

QString nameList(const QStringList& names) {
    return QLocale().createSeparatedList(names);
}

} // namespace Text

// Maps each check to the coroutine that performs it. The switch has no default so that compilers
// can warn about an enumerator without a case. A new check needs its case here: without one it
// would reach the last return and run the sequence check again.
Body bodyOf(HealthFinding::Check check) {
    using C = HealthFinding::Check;
    switch (check) {
    case C::sequenceExhaustion:
        return &Bodies::sequenceExhaustion;
    case C::wraparound:
        return &Bodies::wraparound;
    case C::longTransaction:
        return &Bodies::longTransaction;
    case C::replicationSlot:
        return &Bodies::replicationSlot;
    case C::connections:
        return &Bodies::connections;
    case C::autovacuumDisabled:
        return &Bodies::autovacuumDisabled;
    case C::invalidIndex:
        return &Bodies::invalidIndex;
    case C::slowQueries:
        return &Bodies::slowQueries;
    case C::foreignKeyWithoutIndex:
        return &Bodies::foreignKeyWithoutIndex;
    case C::sequentialScans:
        return &Bodies::sequentialScans;
    case C::duplicateIndex:
        return &Bodies::duplicateIndex;
    case C::unusedIndex:
        return &Bodies::unusedIndex;
    case C::deadRows:
        return &Bodies::deadRows;
    case C::staleStatistics:
        return &Bodies::staleStatistics;
    case C::tempFiles:
        return &Bodies::tempFiles;
    case C::cacheHitRatio:
        return &Bodies::cacheHitRatio;
    case C::missingPrimaryKey:
        return &Bodies::missingPrimaryKey;
    }
    return &Bodies::sequenceExhaustion;
}

} // namespace velto::HealthCheck
