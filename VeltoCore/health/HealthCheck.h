#pragma once

// The PostgreSQL health check: seventeen read-only checks run one after the other
// through a read operation the caller supplies, gathered into one report. The run owns
// no connection and keeps nothing between runs.

#include "ClientCore/PGStatementResult.h"
#include "VeltoCore/health/HealthFinding.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace velto::HealthCheck {

/// Runs one SQL text without parameters and gives its result, or throws. Called one
/// call at a time, from the run's thread.
using Read = std::function<QCoro::Task<PGStatementResult>(QString sql)>;

/// The thresholds of the transaction checks, in seconds.
struct Limits {
    double idleInTransaction = 300;
    double openTransaction = 3600;
    double preparedTransaction = 300;

    bool operator==(const Limits&) const = default;
};

/// What every check body receives; built once per run.
struct Context {
    int64_t serverVersion = 0; ///< 130000 for 13.0; 0 when unknown
    Limits limits;
    std::optional<QDateTime> statisticsSince; ///< last statistics reset of this database
    /// False when the role is known to see only its own sessions and statements.
    bool seesAllActivity = true;
    Read read;
};

/// Thrown by a check that cannot run here; `reason` is final wording.
struct Unavailable : std::exception {
    explicit Unavailable(QString reason);
    const char* what() const noexcept override;

    QString reason;

private:
    QByteArray m_what;
};

/// A check that produced no result, and why.
struct Skipped {
    HealthFinding::Check check = HealthFinding::Check::sequenceExhaustion;
    QString reason;

    bool operator==(const Skipped&) const = default;
};
size_t qHash(const Skipped& skipped, size_t seed = 0);

struct Report {
    QList<HealthFinding> findings; ///< severity (highest first), check order, title
    QList<Skipped> skipped;        ///< in run order, at most one per check
    /// Checks that ran but could see only part of what they look at, and why; their
    /// findings are kept, and they count as neither passed nor skipped.
    QList<Skipped> partial;
    std::optional<QDateTime> statisticsSince;
    QDateTime checkedAt; ///< when the report was assembled

    /// The checks, in check order, with no finding, no skipped and no partial entry.
    QList<HealthFinding::Check> passed() const;
    bool operator==(const Report&) const = default;
};

/// Asked between checks; true stops the run before the next check.
using IsCancelled = std::function<bool()>;

/// The reason of a check that saw only this role's sessions or statements; none for the
/// checks that look at neither.
std::optional<QString> partialReason(HealthFinding::Check check);

/// Reads the statistics age and whether the role sees every session, runs every check in order (a
/// failing check becomes a skipped entry), drops unused-index findings that a duplicate covers, and
/// sorts. Never throws.
QCoro::Task<Report> run(int64_t serverVersion, Limits limits, Read read,
                        IsCancelled isCancelled = {});

/// The checks' shared texts; locale-dependent ones use the current locale at each call.
/// 0.25 gives "25%"; below 0.1 one fraction digit at most ("7.5%"); not clamped.
QString percentText(double fraction);
/// At most two units of days, hours, minutes and seconds, abbreviated, zeros left out:
/// "2h 5m". No fraction. (Not the monitor's durationText: another format.)
QString durationText(double seconds);
/// The statement on one line, blanks trimmed; "unknown." when empty; cut to 160 + "…".
QString statementText(const std::optional<QString>& text);
/// "1.5 s" from 1000 ms on, else "12 ms", with a no-break space. (Not the monitor's.)
QString millisecondsText(double milliseconds);
/// "4MB", "1GB", "1536kB": the largest unit that divides the value exactly.
QString memoryText(int64_t kilobytes);
/// "since statistics began", or "since statistics were reset " and a relative date.
QString sinceText(const Context& context);

/// The SQL text of a limit: the shortest decimal that reads back the same, a whole value
/// with ".0". A value that is not finite never reaches SQL: NaN gives `fallback`,
/// infinities the nearest of 0 and 1e9 seconds (about 31 years).
QString limitText(double seconds, double fallback);

} // namespace velto::HealthCheck
