// Sessions and the server: long transactions, replication slots, the connection limit,
// autovacuum switched off, temporary files and the cache hit ratio.

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/health/HealthCheckBodies.h"
#include "sql/SQLQuote.h"

#include <algorithm>
#include <cmath>

namespace velto::HealthCheck {

using namespace CellReaders;

// sessionFinding reads these columns by position: 0 pid, 1 user, 2 application, 3 the
// idle-in-transaction flag, 4 seconds since the state changed, 5 seconds since the transaction
// began, 6 query text. A row qualifies on either limit, so a session idle for less than its own
// limit is still listed once its whole transaction is old enough. Clients outside a transaction
// have a null xact_start and drop out, and pg_backend_pid() leaves out the connection doing the
// asking. The LIKE pattern also covers “idle in transaction (aborted)”.
QString SQL::sessions(const Limits& limits) {
    // limitText gets each chosen limit with its default beside it. The text it returns lands in
    // make_interval(secs => …), so the limits count seconds.
    const Limits defaults;
    return Text::lines({
        QStringLiteral("SELECT pid, coalesce(usename, ''), coalesce(application_name, ''), state "
                       "LIKE 'idle in transaction%',"),
        QStringLiteral("       extract(epoch FROM clock_timestamp() - state_change), extract(epoch "
                       "FROM clock_timestamp() - xact_start),"),
        QStringLiteral("       coalesce(query, '')"),
        QStringLiteral("FROM pg_stat_activity"),
        QStringLiteral("WHERE datname = current_database() AND pid <> pg_backend_pid() AND "
                       "backend_type = 'client backend'"),
        QStringLiteral("  AND ((state LIKE 'idle in transaction%'"),
        QStringLiteral("        AND clock_timestamp() - state_change > make_interval(secs => ") +
            limitText(limits.idleInTransaction, defaults.idleInTransaction) + QStringLiteral("))"),
        QStringLiteral("       OR clock_timestamp() - xact_start > make_interval(secs => ") +
            limitText(limits.openTransaction, defaults.openTransaction) + QStringLiteral("))"),
        QStringLiteral("ORDER BY xact_start"),
    });
}

// A prepared transaction is no longer tied to a backend, so pg_stat_activity doesn’t show it and
// it needs a query of its own. preparedFinding relies on the column order: gid, age in seconds,
// owner.
QString SQL::preparedTransactions(const Limits& limits) {
    const Limits defaults;
    return Text::lines({
        QStringLiteral("SELECT gid, extract(epoch FROM clock_timestamp() - prepared), owner"),
        QStringLiteral("FROM pg_prepared_xacts"),
        QStringLiteral("WHERE database = current_database()"),
        QStringLiteral("  AND clock_timestamp() - prepared > make_interval(secs => ") +
            limitText(limits.preparedTransaction, defaults.preparedTransaction) +
            QStringLiteral(")"),
        QStringLiteral("ORDER BY prepared"),
    });
}

// pg_current_wal_lsn() raises an error on a standby, so the CASE tests pg_is_in_recovery() first
// and gives null there, as it does for a slot without a restart_lsn. Servers before 13 have no
// wal_status; a literal NULL takes its place, so the result keeps the four columns that
// replicationSlot reads by position.
QString SQL::replicationSlots(int64_t serverVersion) {
    return Text::lines({
        QStringLiteral("SELECT slot_name, slot_type,"),
        QStringLiteral("       CASE WHEN pg_is_in_recovery() OR restart_lsn IS NULL THEN NULL"),
        QStringLiteral("            ELSE pg_wal_lsn_diff(pg_current_wal_lsn(), restart_lsn) END,"),
        QStringLiteral("       ") +
            (serverVersion < 130000 ? QStringLiteral("NULL") : QStringLiteral("wal_status")),
        QStringLiteral("FROM pg_replication_slots"),
        QStringLiteral("WHERE NOT active"),
        QStringLiteral("ORDER BY 1"),
    });
}

// There’s no filter on the database because max_connections limits the whole server. Background
// processes also have rows in pg_stat_activity, so both counts take only client backends. An
// aggregate without GROUP BY gives one row even when nothing matches.
const QString SQL::connections = Text::lines({
    QStringLiteral("SELECT count(*) FILTER (WHERE backend_type = 'client backend'),"),
    QStringLiteral(
        "       count(*) FILTER (WHERE backend_type = 'client backend' AND state = 'idle'),"),
    QStringLiteral("       current_setting('max_connections')::int, "
                   "current_setting('superuser_reserved_connections')::int"),
    QStringLiteral("FROM pg_stat_activity"),
});

// Both settings matter: autovacuum picks its tables from the row counters that track_counts
// maintains, so it can be on and still have nothing to go by.
const QString SQL::autovacuumSettings =
    QStringLiteral("SELECT current_setting('autovacuum'), current_setting('track_counts')");

// Storage options are kept as the text someone typed, so the pattern accepts the spellings
// PostgreSQL reads as false, in either case: “false” cut short anywhere down to “f”, “no” or “n”,
// “off” or “of”, and 0. A lone “o” is ambiguous and doesn’t match. A table without options has
// null reloptions, which unnest turns into no rows, so EXISTS is false for it.
const QString SQL::autovacuumTables = Text::lines({
    QStringLiteral("SELECT n.nspname, c.relname"),
    QStringLiteral("FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"),
    QStringLiteral("WHERE c.relkind IN ('r', 'm') AND ") + Text::userSchemaFilter(),
    QStringLiteral("  AND EXISTS (SELECT 1 FROM unnest(c.reloptions) o"),
    QStringLiteral("              WHERE o ~* '^autovacuum_enabled=(f(a(l(se?)?)?)?|no?|off?|0)$')"),
    QStringLiteral("ORDER BY 1, 2"),
});

// work_mem comes from pg_settings because its setting column is a bare number of kilobytes.
// current_setting would give text with a unit, such as 4MB, which can’t be cast to bigint.
const QString SQL::tempFiles = Text::lines({
    QStringLiteral("SELECT temp_files, temp_bytes, (SELECT setting::bigint FROM pg_settings WHERE "
                   "name = 'work_mem'), datname"),
    QStringLiteral("FROM pg_stat_database WHERE datname = current_database()"),
});

// Both counters add up since the statistics were last reset, so the ratio is an average over that
// whole time and not the state of the cache right now.
const QString SQL::cacheHitRatio = QStringLiteral(
    "SELECT blks_hit, blks_read FROM pg_stat_database WHERE datname = current_database()");

namespace {

// A null or unreadable cell counts as 0 seconds, so a missing age leads to the milder severity and
// never to a critical one.
double secondsOf(const PGStatementResult& r, int64_t row, int64_t column) {
    return Text::decimalValue(value(r, row, column)).value_or(0);
}

// Builds one of two findings from a row, depending on whether the session sits idle or is working.
// The pid is passed in already parsed, as longTransaction drops rows without one.
HealthFinding sessionFinding(const PGStatementResult& r, int64_t row, int64_t pid) {
    const QString number = QString::number(pid);
    QString label = QStringLiteral("PID ") + number;
    const QString application = text(r, row, 2);
    const QString user = text(r, row, 1);
    // The query turns null names into empty strings, so isEmpty() covers both cases. With
    // application “psql” and user “ann” the label is “PID 4711 (psql)”; without an application
    // it’s “PID 4711 (ann)”, and with neither just “PID 4711”.
    const QString name = !application.isEmpty() ? application : user;
    if (!name.isEmpty()) {
        label += QStringLiteral(" (") + name + u')';
    }
    const double age = secondsOf(r, row, 5);
    const QString statement = statementText(value(r, row, 6));
    HealthFinding f;
    f.check = HealthFinding::Check::longTransaction;
    // The flag decides, not the limit that let the row through: a session listed for its old
    // transaction is still described as idle if it’s idle now. The two branches use different id
    // prefixes, so the same pid gets another id when its state changes.
    if (boolValue(r, row, 3)) {
        const double idle = secondsOf(r, row, 4);
        f.id = QStringLiteral("idle:") + number;
        // Idle time is judged more strictly than open time: 5400 seconds idle is critical here,
        // while a working transaction of the same age is a warning until it reaches 21600, six
        // hours.
        f.severity =
            idle >= 3600 ? HealthFinding::Severity::critical : HealthFinding::Severity::warning;
        f.title =
            label + QStringLiteral(" has been idle in a transaction for ") + durationText(idle);
        f.detail = QStringLiteral("An open transaction keeps its locks and stops vacuum from "
                                  "clearing any row changed since it began, ") +
                   durationText(age) + QStringLiteral(" ago. Its last statement: ") + statement;
        // pg_cancel_backend only interrupts a running statement and would do nothing to an idle
        // session, so ending this transaction takes closing the connection.
        f.fix = QStringLiteral("SELECT pg_terminate_backend(") + number + QStringLiteral(");");
        f.caution = QStringLiteral(
            "Closes that connection and rolls its transaction back. To stop it happening again, "
            "set idle_in_transaction_session_timeout for that role or application.");
    } else {
        f.id = QStringLiteral("open:") + number;
        f.severity =
            age >= 21600 ? HealthFinding::Severity::critical : HealthFinding::Severity::warning;
        f.title = label + QStringLiteral("’s transaction has been open for ") + durationText(age);
        f.detail = QStringLiteral("While it’s open, vacuum can’t clear rows changed since it "
                                  "began, and its locks stay held. It’s running: ") +
                   statement;
        // Cancelling is enough here because a statement is under way; its error aborts the
        // transaction while the connection stays open.
        f.fix = QStringLiteral("SELECT pg_cancel_backend(") + number + QStringLiteral(");");
        f.caution = QStringLiteral(
            "Cancels the statement it’s running. If it’s a migration or a batch job someone "
            "started, ask first: its work so far is rolled back.");
    }
    return f;
}

HealthFinding preparedFinding(const PGStatementResult& r, int64_t row, const QString& gid) {
    const double age = secondsOf(r, row, 1);
    // The gid is free text chosen by a client and may hold quotes, so both SQL statements below
    // use the quoted literal. The title and the id keep it as it is.
    const QString literal = SQLQuote::postgresLiteral(gid);
    HealthFinding f;
    f.id = QStringLiteral("prepared:") + gid;
    f.check = HealthFinding::Check::longTransaction;
    // A prepared transaction is critical from 86400 seconds, one day; at 23 hours it’s still a
    // warning.
    f.severity =
        age >= 86400 ? HealthFinding::Severity::critical : HealthFinding::Severity::warning;
    f.title = QStringLiteral("Prepared transaction “") + gid +
              QStringLiteral("” has been waiting ") + durationText(age);
    f.detail = QStringLiteral("A prepared (two-phase) transaction keeps its locks and holds back "
                              "vacuum until something commits or rolls it back, even across "
                              "restarts. Whatever prepared it (as ") +
               value(r, row, 2).value_or(QStringLiteral("unknown")) +
               QStringLiteral(") may be gone.");
    f.fix = QStringLiteral("ROLLBACK PREPARED ") + literal + u';';
    f.caution =
        QStringLiteral("Only if whatever coordinates it won’t finish it. COMMIT PREPARED ") +
        literal + QStringLiteral(" keeps its changes instead.");
    return f;
}

} // namespace

// The context is taken by value so that it lives in the coroutine’s own frame: a reference could
// dangle once the caller moves on while a read is suspended. Findings for sessions come first,
// then those for prepared transactions, each in the oldest-first order of its query.
QCoro::Task<QList<HealthFinding>> Bodies::longTransaction(Context context) {
    QList<HealthFinding> findings;
    const PGStatementResult sessions = co_await context.read(SQL::sessions(context.limits));
    for (int64_t row = 0; row < sessions.rowCount; ++row) {
        // Without a pid there’s nothing to name in the title, the id or the fix, so such a row is
        // skipped.
        if (const std::optional<int64_t> pid = intValue(sessions, row, 0)) {
            findings.append(sessionFinding(sessions, row, *pid));
        }
    }
    const PGStatementResult prepared =
        co_await context.read(SQL::preparedTransactions(context.limits));
    for (int64_t row = 0; row < prepared.rowCount; ++row) {
        if (const std::optional<QString> gid = value(prepared, row, 0)) {
            findings.append(preparedFinding(prepared, row, *gid));
        }
    }
    co_return findings;
}

QCoro::Task<QList<HealthFinding>> Bodies::replicationSlot(Context context) {
    const PGStatementResult r = co_await context.read(SQL::replicationSlots(context.serverVersion));
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        const std::optional<QString> slot = value(r, row, 0);
        if (!slot) {
            continue;
        }
        // Stays empty when the server gave null (a standby, or a slot with no restart_lsn) or a
        // figure that doesn’t fit. The WAL difference is a numeric, hence the decimal parse, and
        // the bound is checked before the cast because converting a double outside the int64_t
        // range is undefined.
        std::optional<int64_t> retained;
        // Beyond the 64-bit range no working server goes; such a figure is left out.
        if (const std::optional<double> wal = Text::decimalValue(value(r, row, 2));
            wal && std::isfinite(*wal) && std::fabs(*wal) < 9.2e18) {
            retained = int64_t(std::trunc(*wal));
        }
        // Comparing an empty optional with a string gives false, so the NULL that older servers
        // return for wal_status counts as not lost.
        const bool lost = value(r, row, 3) == QStringLiteral("lost");
        HealthFinding f;
        f.id = QStringLiteral("slot:") + *slot;
        f.check = HealthFinding::Check::replicationSlot;
        // Critical needs a known size of at least 1 GiB (1073741824 bytes) that’s still being
        // kept. A slot holding 3 GiB is critical; one of unknown size, or one already lost, is a
        // warning.
        f.severity = retained && !lost && *retained >= 1073741824
                         ? HealthFinding::Severity::critical
                         : HealthFinding::Severity::warning;
        f.title =
            QStringLiteral("Replication slot “") + *slot + QStringLiteral("” isn’t being read");
        if (lost) {
            f.detail = QStringLiteral("Its consumer fell so far behind that the WAL it needed is "
                                      "gone: it can’t resume, and only takes up a slot.");
        } else {
            f.detail = QStringLiteral(
                "Nothing is connected to it, so the server keeps every WAL file since its "
                "consumer left");
            // The sentence is put together in pieces: the size if it’s known, then the vacuum
            // clause for logical slots, then the full stop and the closing words. Each piece
            // brings its own leading space or comma, so leaving one out still reads properly.
            if (retained) {
                f.detail +=
                    QStringLiteral(" (") + Text::byteSize(*retained) + QStringLiteral(" so far)");
            }
            if (value(r, row, 1) == QStringLiteral("logical")) {
                f.detail += QStringLiteral(", and vacuum can’t clear rows changed since");
            }
            f.detail += QStringLiteral(". Left alone it fills the disk.");
        }
        f.fix = QStringLiteral("SELECT pg_drop_replication_slot(") +
                SQLQuote::postgresLiteral(*slot) + QStringLiteral(");");
        f.caution = QStringLiteral("Only once you’re sure its consumer (a replica, a CDC tool) is "
                                   "gone for good: it can’t resume after.");
        findings.append(std::move(f));
    }
    co_return findings;
}

QCoro::Task<QList<HealthFinding>> Bodies::connections(Context context) {
    const PGStatementResult r = co_await context.read(SQL::connections);
    if (r.rowCount < 1) {
        co_return QList<HealthFinding>{};
    }
    const std::optional<int64_t> clients = intValue(r, 0, 0);
    const std::optional<int64_t> idle = intValue(r, 0, 1);
    const std::optional<int64_t> maxConnections = intValue(r, 0, 2);
    const std::optional<int64_t> reserved = intValue(r, 0, 3);
    // All four numbers go into the result, so one unreadable cell gives no finding instead of a
    // figure based on a guess.
    if (!clients || !idle || !maxConnections || !reserved) {
        co_return QList<HealthFinding>{};
    }
    // Ordinary clients can’t take the slots reserved for superusers. With max_connections 100 and
    // 3 reserved, 97 are usable, so warnings start at 78 clients and critical at 93.
    int64_t usable = *maxConnections - *reserved;
    // Keeps the divisor at 1 or more, even if the settings leave nothing or a negative number for
    // ordinary clients.
    if (usable < 2) {
        usable = 1;
    }
    // Can go above 1, since superusers may fill the reserved slots too.
    const double use = double(*clients) / double(usable);
    if (use < 0.8) {
        co_return QList<HealthFinding>{};
    }
    HealthFinding f;
    f.id = QStringLiteral("connections");
    f.check = HealthFinding::Check::connections;
    f.severity = use >= 0.95 ? HealthFinding::Severity::critical : HealthFinding::Severity::warning;
    f.title = QString::number(*clients) + QStringLiteral(" of ") + QString::number(usable) +
              QStringLiteral(" connections are in use");
    f.detail = QStringLiteral("At the limit, new connections are refused. ") +
               QString::number(*idle) +
               QStringLiteral(" of them are idle: idle connections usually come from application "
                              "pools set too large. A pooler such as PgBouncer lets many clients "
                              "share a few connections.");
    co_return QList<HealthFinding>{f};
}

// Looks at the server first and then at single tables. The second query runs whatever the first
// one found, so a server-wide finding can be followed by findings for its tables.
QCoro::Task<QList<HealthFinding>> Bodies::autovacuumDisabled(Context context) {
    QList<HealthFinding> findings;
    const PGStatementResult settings = co_await context.read(SQL::autovacuumSettings);
    if (settings.rowCount > 0) {
        const bool autovacuumOff = value(settings, 0, 0) == QStringLiteral("off");
        const bool countsOff = value(settings, 0, 1) == QStringLiteral("off");
        if (autovacuumOff || countsOff) {
            // If both are off, autovacuum is the one named and switched on by the fix. Once it’s
            // on, a later run reports track_counts under the same id.
            const QString setting =
                autovacuumOff ? QStringLiteral("autovacuum") : QStringLiteral("track_counts");
            HealthFinding f;
            f.id = QStringLiteral("autovacuum");
            f.check = HealthFinding::Check::autovacuumDisabled;
            f.severity = HealthFinding::Severity::critical;
            f.title = autovacuumOff ? QStringLiteral("Autovacuum is off for the whole server")
                                    : QStringLiteral("Autovacuum can’t run: track_counts is off");
            f.detail = QStringLiteral("Dead rows pile up, statistics go stale, and rows are only "
                                      "frozen at the last moment, by emergency vacuums that can’t "
                                      "be stopped.");
            // ALTER SYSTEM only writes the configuration file; the reload makes the running server
            // read it. Both settings take effect that way, without a restart.
            f.fix = QStringLiteral("ALTER SYSTEM SET ") + setting +
                    QStringLiteral(" = on;\nSELECT pg_reload_conf();");
            f.caution = QStringLiteral("Needs a superuser.");
            findings.append(std::move(f));
        }
    }
    const PGStatementResult tables = co_await context.read(SQL::autovacuumTables);
    for (int64_t row = 0; row < tables.rowCount; ++row) {
        const std::optional<QString> schema = value(tables, row, 0);
        const std::optional<QString> name = value(tables, row, 1);
        if (!schema || !name) {
            continue;
        }
        const QString table = Text::qualified(*schema, *name);
        HealthFinding f;
        f.id = QStringLiteral("autovacuum:") + table;
        f.check = HealthFinding::Check::autovacuumDisabled;
        f.severity = HealthFinding::Severity::warning;
        f.title = QStringLiteral("Autovacuum is off for ") + table;
        f.detail = QStringLiteral("Its dead rows aren’t cleared and its statistics aren’t "
                                  "refreshed unless someone runs VACUUM and ANALYZE by hand.");
        // The relation holds the bare catalog names, while the id, title and SQL use the single
        // text from Text::qualified.
        f.relation = HealthFinding::Relation{*schema, *name};
        // RESET removes the table’s own option, so it follows the server’s setting again instead
        // of being pinned to on.
        f.fix =
            QStringLiteral("ALTER TABLE ") + table + QStringLiteral(" RESET (autovacuum_enabled);");
        findings.append(std::move(f));
    }
    co_return findings;
}

QCoro::Task<QList<HealthFinding>> Bodies::tempFiles(Context context) {
    const PGStatementResult r = co_await context.read(SQL::tempFiles);
    if (r.rowCount < 1) {
        co_return QList<HealthFinding>{};
    }
    const std::optional<int64_t> files = intValue(r, 0, 0);
    const std::optional<int64_t> bytes = intValue(r, 0, 1);
    const std::optional<QString> database = value(r, 0, 3);
    // Under 1 GiB of temporary files isn’t worth a finding. The database name is needed too,
    // because the fix is an ALTER DATABASE.
    if (!files || !bytes || !database || *bytes < 1073741824) {
        co_return QList<HealthFinding>{};
    }
    // A server's work_mem is at most 2 TB; anything near the 64-bit end is not one.
    const int64_t workMem = std::clamp<int64_t>(intValue(r, 0, 2).value_or(4096),
                                                -(int64_t(1) << 60), int64_t(1) << 60);
    // The byte count only grows until the statistics are reset, so it says little without a time
    // span. An unknown reset date counts as not recent.
    const bool recent = context.statisticsSince && Text::daysSince(*context.statisticsSince) < 30;
    HealthFinding f;
    f.id = QStringLiteral("tempfiles");
    f.check = HealthFinding::Check::tempFiles;
    // A warning takes at least 100 GiB within 30 days: 150 GiB in 10 days is one, but 150 GiB in
    // 90 days, or since an unknown date, stays a suggestion.
    f.severity = *bytes >= 107374182400 && recent ? HealthFinding::Severity::warning
                                                  : HealthFinding::Severity::suggestion;
    f.title = QStringLiteral("Queries wrote ") + Text::byteSize(*bytes) +
              QStringLiteral(" to temporary files");
    f.detail = Text::grouped(*files) + QStringLiteral(" temporary files ") + sinceText(context) +
               QStringLiteral(": sorts, hashes and aggregates bigger than work_mem (") +
               memoryText(workMem) +
               QStringLiteral(") spill to disk, which is much slower. Raising work_mem helps, but "
                              "it applies to every sort and hash of every query at once.");
    // Suggests one doubling: 4096 kB becomes 8192 kB. The clamp to 2^60 above means the product is
    // at most 2^61, so it can’t overflow.
    f.fix = QStringLiteral("ALTER DATABASE ") + SQLQuote::postgresIdentifier(*database) +
            QStringLiteral(" SET work_mem = '") + memoryText(workMem * 2) + QStringLiteral("';");
    f.caution = QStringLiteral("New connections pick it up. Raise it a step at a time and watch "
                               "memory, or set it only for the role or the queries that need it.");
    co_return QList<HealthFinding>{f};
}

QCoro::Task<QList<HealthFinding>> Bodies::cacheHitRatio(Context context) {
    const PGStatementResult r = co_await context.read(SQL::cacheHitRatio);
    if (r.rowCount < 1) {
        co_return QList<HealthFinding>{};
    }
    const std::optional<int64_t> hits = intValue(r, 0, 0);
    const std::optional<int64_t> misses = intValue(r, 0, 1);
    if (!hits || !misses) {
        co_return QList<HealthFinding>{};
    }
    int64_t pages = 0;
    // Two counters that each fit may still add up past the 64-bit range, and signed overflow is
    // undefined; such figures give no finding.
    if (__builtin_add_overflow(*hits, *misses, &pages)) {
        co_return QList<HealthFinding>{};
    }
    // With no pages at all this is 0.0 / 0.0, which is NaN in floating point and not a crash; the
    // page count test on the next line then ends the check.
    const double ratio = double(*hits) / double(pages);
    // A million pages, about 7.6 GiB at the usual 8 kB each, are needed before the ratio means
    // much; a freshly reset or little used database would look bad for no reason.
    if (pages < 1000000 || ratio >= 0.95) {
        co_return QList<HealthFinding>{};
    }
    HealthFinding f;
    f.id = QStringLiteral("cache");
    f.check = HealthFinding::Check::cacheHitRatio;
    // 9,200,000 hits and 800,000 misses give 0.92, a suggestion; below 0.9 it’s a warning.
    f.severity =
        ratio < 0.9 ? HealthFinding::Severity::warning : HealthFinding::Severity::suggestion;
    f.title =
        QStringLiteral("Only ") + percentText(ratio) + QStringLiteral(" of reads come from memory");
    f.detail = QStringLiteral("Of ") + Text::grouped(pages) + QStringLiteral(" pages read ") +
               sinceText(context) + QStringLiteral(", ") + Text::grouped(*misses) +
               QStringLiteral(" weren’t in shared buffers. A busy database usually finds 99% "
                              "there: the data it works on may not fit (shared_buffers, the "
                              "server’s memory), or queries scan more than they need to.");
    co_return QList<HealthFinding>{f};
}

} // namespace velto::HealthCheck
