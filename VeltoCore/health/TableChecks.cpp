// Single tables and statements: dead rows, stale statistics, tables without a key, and
// the slow statements of pg_stat_statements.

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/health/HealthCheckBodies.h"
#include "VeltoCore/monitor/MonitorRows.h"
#include "VeltoCore/monitor/PGMonitor.h"
#include "sql/analysis/StatementClassifier.h"

#include <QSet>
#include <QTimeZone>

#include <cmath>

namespace velto::HealthCheck {

using namespace CellReaders;

// Both conditions must hold: up to 50,000 live rows the floor of 10,000 dead ones decides, above
// that the 20% does, so a million live rows need 200,000 dead. greatest() ignores nulls, so the
// vacuum time is null only if neither a manual nor an automatic vacuum was recorded.
const QString SQL::deadRows = Text::lines({
    QStringLiteral("SELECT schemaname, relname, n_live_tup, n_dead_tup, extract(epoch FROM "
                   "greatest(last_vacuum, last_autovacuum))"),
    QStringLiteral("FROM pg_stat_user_tables"),
    QStringLiteral("WHERE n_dead_tup >= 10000 AND n_dead_tup >= 0.2 * greatest(n_live_tup, 1)"),
    QStringLiteral("ORDER BY n_dead_tup DESC"),
    QStringLiteral("LIMIT 20"),
});

// A table that was never analyzed is listed however few rows changed; others need changes equal to
// 20% of their live rows, such as 2,000 out of 10,000. Tables under 1,000 rows are left out in
// both cases. The last column tells staleStatistics which case it has.
const QString SQL::staleStatistics = Text::lines({
    QStringLiteral("SELECT schemaname, relname, n_live_tup, n_mod_since_analyze, last_analyze IS "
                   "NULL AND last_autoanalyze IS NULL"),
    QStringLiteral("FROM pg_stat_user_tables"),
    QStringLiteral("WHERE n_live_tup >= 1000"),
    QStringLiteral("  AND (n_mod_since_analyze >= 0.2 * n_live_tup OR (last_analyze IS NULL AND "
                   "last_autoanalyze IS NULL))"),
    QStringLiteral("ORDER BY n_mod_since_analyze DESC"),
    QStringLiteral("LIMIT 20"),
});

// Besides a primary key, a unique index counts as a key if it’s valid, has no predicate or
// expressions, and covers no nullable column; nulls would let rows repeat. The nested NOT EXISTS
// says just that: no index without a nullable column. Partitions are skipped as their partitioned
// parent is checked, and so are other sessions’ temporary tables and tables that belong to an
// extension.
const QString SQL::missingPrimaryKeys = Text::lines({
    QStringLiteral("SELECT n.nspname, c.relname"),
    QStringLiteral("FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"),
    QStringLiteral("WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND ") +
        Text::userSchemaFilter(),
    QStringLiteral("  AND NOT pg_is_other_temp_schema(n.oid)"),
    QStringLiteral("  AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conrelid = c.oid AND "
                   "k.contype = 'p')"),
    QStringLiteral("  AND NOT EXISTS ("),
    QStringLiteral("    SELECT 1 FROM pg_index i"),
    QStringLiteral("    WHERE i.indrelid = c.oid AND i.indisunique AND i.indisvalid AND i.indpred "
                   "IS NULL AND i.indexprs IS NULL"),
    QStringLiteral("      AND NOT EXISTS (SELECT 1 FROM pg_attribute a"),
    QStringLiteral("                      WHERE a.attrelid = c.oid AND a.attnum = ANY "
                   "(i.indkey::int2[]) AND NOT a.attnotnull))"),
    QStringLiteral("  AND NOT EXISTS (SELECT 1 FROM pg_depend d"),
    QStringLiteral("                  WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid "
                   "AND d.deptype = 'e')"),
    QStringLiteral("ORDER BY 1, 2"),
});

// The statement pane's own statements: one text for both.
QString SQL::statementsExtension() {
    return PGMonitor::availabilityQuery();
}

// The schema must come from the statementsExtension() result, as the extension can be installed in
// any schema. Asking for total time order matters to slowQueries, which stops at the first five
// rows that qualify.
QString SQL::statements(int64_t serverVersion, const QString& extensionSchema) {
    return PGMonitor::statementsQuery(extensionSchema, int(serverVersion),
                                      ServerStats::StatementOrder::totalTime, 50);
}

// The thresholds are in the query; here each row is only turned into a finding, and a row with a
// missing name or count is skipped.
QCoro::Task<QList<HealthFinding>> Bodies::deadRows(Context context) {
    const PGStatementResult r = co_await context.read(SQL::deadRows);
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        const std::optional<QString> schema = value(r, row, 0);
        const std::optional<QString> table = value(r, row, 1);
        const std::optional<int64_t> live = intValue(r, row, 2);
        const std::optional<int64_t> dead = intValue(r, row, 3);
        if (!schema || !table || !live || !dead) {
            continue;
        }
        const double sum = double(*dead) + double(*live);
        // This is the share of all rows, not the ratio to live rows that the query tests: 20,000
        // dead next to 100,000 live pass the query at 0.2 but show as about 17%. Both counts
        // become doubles before the addition, so the sum can’t overflow, and a tiny or negative
        // sum is replaced by 1.
        const double share = double(*dead) / (sum < 2 ? 1.0 : sum);
        QString lastVacuum = QStringLiteral("never");
        // A null time leaves “never” in place. The bound keeps the conversion to milliseconds
        // within 64 bits: 1e14 seconds are 1e17 ms, well under the limit of about 9.2e18.
        if (const std::optional<double> seconds = Text::decimalValue(value(r, row, 4));
            seconds && std::isfinite(*seconds) && std::fabs(*seconds) < 1e14) {
            lastVacuum = Text::relativeDate(
                QDateTime::fromMSecsSinceEpoch(qint64(std::llround(*seconds * 1000)), Qt::UTC));
        }
        const QString t = Text::qualified(*schema, *table);
        HealthFinding f;
        f.id = QStringLiteral("dead:") + t;
        f.check = HealthFinding::Check::deadRows;
        // A share of one half means at least as many dead rows as live ones.
        f.severity =
            share >= 0.5 ? HealthFinding::Severity::warning : HealthFinding::Severity::suggestion;
        f.title = percentText(share) + QStringLiteral(" of ") + t + QStringLiteral(" is dead rows");
        f.detail =
            Text::grouped(*dead) + QStringLiteral(" dead rows next to ") + Text::grouped(*live) +
            QStringLiteral(" live ones; last vacuumed ") + lastVacuum +
            QStringLiteral(". They slow scans down and take space until vacuum clears them.");
        f.relation = HealthFinding::Relation{*schema, *table};
        f.fix = QStringLiteral("VACUUM (ANALYZE, VERBOSE) ") + t + u';';
        f.caution =
            QStringLiteral("If autovacuum keeps falling behind on this table, look for long "
                           "transactions first, then consider lowering its "
                           "autovacuum_vacuum_scale_factor.");
        findings.append(std::move(f));
    }
    co_return findings;
}

// Findings here are suggestions whatever the numbers; only the wording depends on whether the
// table was ever analyzed.
QCoro::Task<QList<HealthFinding>> Bodies::staleStatistics(Context context) {
    const PGStatementResult r = co_await context.read(SQL::staleStatistics);
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        const std::optional<QString> schema = value(r, row, 0);
        const std::optional<QString> table = value(r, row, 1);
        const std::optional<int64_t> live = intValue(r, row, 2);
        const std::optional<int64_t> changed = intValue(r, row, 3);
        if (!schema || !table || !live || !changed) {
            continue;
        }
        const QString t = Text::qualified(*schema, *table);
        HealthFinding f;
        f.id = QStringLiteral("stats:") + t;
        f.check = HealthFinding::Check::staleStatistics;
        f.severity = HealthFinding::Severity::suggestion;
        f.relation = HealthFinding::Relation{*schema, *table};
        f.fix = QStringLiteral("ANALYZE VERBOSE ") + t + u';';
        // This case has to be told apart first: with no earlier analyze there’s no point in time
        // to count changes from, so the text gives only the row count.
        if (boolValue(r, row, 4)) {
            f.title = t + QStringLiteral(" has never been analyzed");
            f.detail =
                QStringLiteral("The planner is guessing how its ~") + Text::grouped(*live) +
                QStringLiteral(" rows are distributed, which can make it choose slow plans.");
        } else {
            f.title = t + QStringLiteral("’s statistics are out of date");
            f.detail = Text::grouped(*changed) + QStringLiteral(" of its ~") +
                       Text::grouped(*live) +
                       QStringLiteral(" rows have changed since it was last analyzed: plans may be "
                                      "based on what it used to hold.");
        }
        findings.append(std::move(f));
    }
    co_return findings;
}

// No fix is set, since the query returns just the names and nothing about which columns could
// identify a row.
QCoro::Task<QList<HealthFinding>> Bodies::missingPrimaryKey(Context context) {
    const PGStatementResult r = co_await context.read(SQL::missingPrimaryKeys);
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        const std::optional<QString> schema = value(r, row, 0);
        const std::optional<QString> table = value(r, row, 1);
        if (!schema || !table) {
            continue;
        }
        const QString t = Text::qualified(*schema, *table);
        HealthFinding f;
        f.id = QStringLiteral("nokey:") + t;
        f.check = HealthFinding::Check::missingPrimaryKey;
        f.severity = HealthFinding::Severity::suggestion;
        f.title = t + QStringLiteral(" has no primary key");
        f.detail =
            QStringLiteral("Its rows can’t be told apart reliably: duplicates creep in, tools "
                           "(Velto included) can’t edit it safely, and logical replication "
                           "can’t apply its updates and deletes.");
        f.relation = HealthFinding::Relation{*schema, *table};
        findings.append(std::move(f));
    }
    co_return findings;
}

// Works in two steps: find the schema that holds pg_stat_statements, then read the statements from
// there. Rows are taken in the order the monitor returns them.
QCoro::Task<QList<HealthFinding>> Bodies::slowQueries(Context context) {
    const PGStatementResult availability = co_await context.read(SQL::statementsExtension());
    const std::optional<QString> schema =
        availability.rowCount > 0 ? value(availability, 0, 0) : std::nullopt;
    // A missing extension is thrown and not returned as an empty list, which would look like a
    // database without slow queries. The exception reaches the caller when it awaits the task. The
    // second column picks the message: installable here, or not offered by the server.
    if (!schema) {
        const bool offered = availability.rowCount > 0 && boolValue(availability, 0, 1);
        throw Unavailable(
            offered ? QStringLiteral("pg_stat_statements isn’t installed in this database. To see "
                                     "which queries are slow, add it to shared_preload_libraries "
                                     "(and restart) if it isn’t there yet, then run CREATE "
                                     "EXTENSION pg_stat_statements.")
                    : QStringLiteral("pg_stat_statements isn’t available on this server."));
    }
    const PGStatementResult r =
        co_await context.read(SQL::statements(context.serverVersion, *schema));
    // Utility statements such as VACUUM or CREATE INDEX are slow by nature and can’t be explained,
    // so only these verbs pass. The lookup is exact, so the classifier’s verb has to be in
    // capitals. Being static, the set is built once.
    static const QSet<QString> dataVerbs = {QStringLiteral("SELECT"), QStringLiteral("WITH"),
                                            QStringLiteral("INSERT"), QStringLiteral("UPDATE"),
                                            QStringLiteral("DELETE"), QStringLiteral("MERGE"),
                                            QStringLiteral("TABLE"),  QStringLiteral("VALUES")};
    QList<HealthFinding> findings;
    for (const StatementStats& s : PGMonitor::statementRows(r)) {
        // Counts findings, not rows: statements skipped below don’t use up one of the five places.
        if (findings.size() >= 5) {
            break;
        }
        if (!dataVerbs.contains(StatementClassifier::classifySQL(s.query).verb)) {
            continue;
        }
        // Five calls at a mean of one second or more; a single long run isn’t enough.
        const bool slow = s.meanTime >= 1000 && s.calls >= 5;
        // Catches quick statements that run very often: 100,000 calls of 2 ms take 200 seconds,
        // and at a share of 0.2 that’s heavy though not slow. The minute of total time keeps out
        // large shares of a nearly idle database.
        const bool heavy = s.share >= 0.15 && s.totalTime >= 60000;
        if (!slow && !heavy) {
            continue;
        }
        HealthFinding f;
        f.id = QStringLiteral("query:") + s.id;
        f.check = HealthFinding::Check::slowQueries;
        // The share counts here even if the statement isn’t heavy: 5 calls of 1,200 ms total only
        // 6 seconds, but at a share of 0.35 they’re a warning.
        f.severity = s.meanTime >= 5000 || s.share >= 0.3 ? HealthFinding::Severity::warning
                                                          : HealthFinding::Severity::suggestion;
        // A statement that’s both slow and heavy is titled by its share; the average still appears
        // in the detail.
        f.title = heavy ? QStringLiteral("A query takes ") + percentText(s.share) +
                              QStringLiteral(" of the database’s time")
                        : QStringLiteral("A query takes ") + millisecondsText(s.meanTime) +
                              QStringLiteral(" on average");
        f.detail =
            Text::grouped(s.calls) + QStringLiteral(" calls ") + sinceText(context) +
            QStringLiteral(", ") + millisecondsText(s.meanTime) +
            QStringLiteral(" each on average and ") + millisecondsText(s.totalTime) +
            QStringLiteral(" in all, returning ") + Text::grouped(s.rows) +
            QStringLiteral(" rows. Explain it to see where the time goes: a missing index is "
                           "the usual cause.");
        f.query = s.query;
        findings.append(std::move(f));
    }
    co_return findings;
}

} // namespace velto::HealthCheck
