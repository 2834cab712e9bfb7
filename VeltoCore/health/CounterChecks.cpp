// Sequences running out of numbers and tables nearing transaction ID wraparound.

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/health/HealthCheckBodies.h"
#include "sql/SQLQuote.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>

namespace velto::HealthCheck {

using namespace CellReaders;

// pg_has_role answers true for a superuser too.
const QString SQL::seesAllActivity =
    QStringLiteral("SELECT pg_has_role('pg_read_all_stats', 'USAGE')");

// Yields the reset moment as epoch seconds, not an age. The value is NULL when no reset time is
// recorded, and statisticsSinceFrom then gives no date.
const QString SQL::statisticsAge =
    QStringLiteral("SELECT extract(epoch FROM stats_reset) FROM pg_stat_database WHERE datname = "
                   "current_database()");

// sequenceFinding reads these columns by position: 0 and 1 name the sequence, 2 is its last value,
// 3 its maximum, 4 to 6 the column it feeds, 7 that column's type, 8 the identity flag, 9 a JSON
// list of foreign key columns. The CASE gives NULL rather than calling pg_sequence_last_value on a
// sequence that is locked, or has a lock requested, in a mode that could make the call wait. The
// coalesce matters: with no such locks array_agg is NULL, and comparing against NULL would blank
// the last value of every sequence.
const QString SQL::sequences = Text::lines({
    QStringLiteral("SELECT n.nspname, c.relname,"),
    QStringLiteral(
        "       CASE WHEN c.oid <> ALL (coalesce((SELECT array_agg(l.relation) FROM pg_locks l"),
    QStringLiteral("          WHERE l.locktype = 'relation'"),
    QStringLiteral("            AND l.mode IN ('ShareLock', 'ShareRowExclusiveLock', "
                   "'ExclusiveLock', 'AccessExclusiveLock')"),
    QStringLiteral(
        "            AND l.database = (SELECT oid FROM pg_database WHERE datname = "
        "current_database())), '{}')) AND has_sequence_privilege(c.oid, 'SELECT,USAGE')"),
    QStringLiteral("            THEN pg_sequence_last_value(c.oid) END,"),
    QStringLiteral("       s.seqmax, col.nspname, col.relname, col.attname, "
                   "format_type(col.atttypid, col.atttypmod),"),
    QStringLiteral("       col.attidentity <> '', col.referencing"),
    QStringLiteral("FROM pg_sequence s"),
    QStringLiteral("JOIN pg_class c ON c.oid = s.seqrelid"),
    QStringLiteral("JOIN pg_namespace n ON n.oid = c.relnamespace"),
    QStringLiteral("LEFT JOIN LATERAL ("),
    QStringLiteral(
        "  SELECT tn.nspname, t.relname, a.attname, a.atttypid, a.atttypmod, a.attidentity,"),
    QStringLiteral("         (SELECT array_to_json(array_agg(json_build_array(rn.nspname, "
                   "r.relname, ra.attname)))::text"),
    QStringLiteral("          FROM pg_constraint k"),
    QStringLiteral("          JOIN pg_class r ON r.oid = k.conrelid"),
    QStringLiteral("          JOIN pg_namespace rn ON rn.oid = r.relnamespace"),
    QStringLiteral("          JOIN pg_attribute ra ON ra.attrelid = k.conrelid"),
    QStringLiteral("            AND ra.attnum = k.conkey[array_position(k.confkey, a.attnum)]"),
    QStringLiteral("          WHERE k.contype = 'f' AND k.confrelid = a.attrelid AND a.attnum = "
                   "ANY (k.confkey)"),
    QStringLiteral("            AND k.conparentid = 0 AND ra.atttypid IN ('int2'::regtype, "
                   "'int4'::regtype)) AS referencing"),
    QStringLiteral("  FROM (SELECT d.refobjid AS relid, d.refobjsubid AS attnum FROM pg_depend d"),
    QStringLiteral("        WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid AND "
                   "d.refclassid = 'pg_class'::regclass"),
    QStringLiteral("          AND d.deptype IN ('a', 'i') AND d.refobjsubid > 0"),
    QStringLiteral("        UNION"),
    QStringLiteral("        SELECT ad.adrelid, ad.adnum FROM pg_depend d JOIN pg_attrdef ad ON "
                   "ad.oid = d.objid"),
    QStringLiteral(
        "        WHERE d.classid = 'pg_attrdef'::regclass AND d.refclassid = 'pg_class'::regclass"),
    QStringLiteral("          AND d.refobjid = c.oid) used"),
    QStringLiteral("  JOIN pg_attribute a ON a.attrelid = used.relid AND a.attnum = used.attnum"),
    QStringLiteral("  JOIN pg_class t ON t.oid = a.attrelid AND NOT t.relispartition"),
    QStringLiteral("  JOIN pg_namespace tn ON tn.oid = t.relnamespace"),
    QStringLiteral("  ORDER BY CASE a.atttypid WHEN 'int2'::regtype THEN 0 WHEN 'int4'::regtype "
                   "THEN 1 ELSE 2 END"),
    QStringLiteral("  LIMIT 1) col ON true"),
    QStringLiteral("WHERE s.seqincrement > 0 AND NOT pg_is_other_temp_schema(n.oid)"),
});

// A TOAST table has its own relfrozenxid, so the older of the two ages counts for the table, and
// the left join keeps tables that have none. Sorting by age before the limit means at most the
// five oldest relations are returned.
const QString SQL::wraparound = Text::lines({
    QStringLiteral("SELECT n.nspname, c.relname, greatest(age(c.relfrozenxid), "
                   "coalesce(age(t.relfrozenxid), 0))"),
    QStringLiteral("FROM pg_class c"),
    QStringLiteral("JOIN pg_namespace n ON n.oid = c.relnamespace"),
    QStringLiteral("LEFT JOIN pg_class t ON t.oid = c.reltoastrelid"),
    QStringLiteral("WHERE c.relkind IN ('r', 'm') AND NOT pg_is_other_temp_schema(n.oid)"),
    QStringLiteral("ORDER BY 3 DESC"),
    QStringLiteral("LIMIT 5"),
});

namespace {

// The largest value a signed 64-bit integer holds, and so the highest maximum a bigint sequence
// can have. A sequence already at this maximum has nothing left to raise.
constexpr int64_t kBigintMax = 9223372036854775807;

// [[schema, table, column], …] with texts only; anything else gives nothing at all.
QList<QStringList> referringColumns(const std::optional<QString>& json) {
    // No JSON is the ordinary case of a column that no smallint or integer foreign key column
    // refers to: the query's array_agg over no rows is NULL.
    if (!json) {
        return {};
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return {};
    }
    QList<QStringList> entries;
    for (const QJsonValue& entry : document.array()) {
        if (!entry.isArray()) {
            // One malformed entry discards the whole list, so the suggested fix is never built
            // from half-read data.
            return {};
        }
        QStringList texts;
        for (const QJsonValue& text : entry.toArray()) {
            if (!text.isString()) {
                return {};
            }
            texts.append(text.toString());
        }
        entries.append(texts);
    }
    // Text by text by Unicode scalar; a shorter entry that starts a longer one first.
    std::sort(entries.begin(), entries.end(), [](const QStringList& a, const QStringList& b) {
        // The query's array_agg has no ORDER BY, so sorting here keeps the statements in the same
        // order from run to run. Code points are compared because QChar order works on UTF-16
        // units and would put a character above U+FFFF, stored as surrogates from U+D800, before
        // one such as U+FF21.
        for (qsizetype i = 0; i < std::min(a.size(), b.size()); ++i) {
            const QList<uint> x = a[i].toUcs4();
            const QList<uint> y = b[i].toUcs4();
            if (x != y) {
                return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
            }
        }
        return a.size() < b.size();
    });
    return entries;
}

// Both names go through SQL quoting, so mixed case or a reserved word still gives a valid
// statement. The result ends in a semicolon because several of these are joined, one to a line,
// into a single fix.
QString widen(const QString& schema, const QString& table, const QString& column) {
    return QStringLiteral("ALTER TABLE ") + Text::qualified(schema, table) +
           QStringLiteral(" ALTER COLUMN ") + SQLQuote::postgresIdentifier(column) +
           QStringLiteral(" TYPE bigint;");
}

// Turns one row of SQL::sequences into a finding, or into nothing when less than half of the
// numbers are used. The limit that counts is the lower of the sequence's maximum and what the
// column's type can hold.
std::optional<HealthFinding> sequenceFinding(const PGStatementResult& r, int64_t row) {
    const std::optional<QString> schema = value(r, row, 0);
    const std::optional<QString> name = value(r, row, 1);
    const std::optional<int64_t> last = intValue(r, row, 2);
    const std::optional<int64_t> max = intValue(r, row, 3);
    // The last value is NULL for a sequence that has not been used yet, that this role may not
    // read or that the query passed over because of a lock. None of these can be judged, so the
    // row yields no finding.
    if (!schema || !name || !last || !max) {
        return std::nullopt;
    }
    const QString sequence = Text::qualified(*schema, *name);
    const std::optional<QString> type = value(r, row, 7);
    // Stays empty for bigint, for other types and for a sequence tied to no column, because an
    // empty optional equals neither name. Only the sequence's own maximum applies then.
    std::optional<int64_t> typeLimit;
    if (type == QStringLiteral("smallint")) {
        typeLimit = 32767;
    } else if (type == QStringLiteral("integer")) {
        typeLimit = 2147483647;
    }
    const bool narrow = typeLimit.has_value();
    // A bigint sequence feeding an integer column runs out at 2147483647, long before its own
    // maximum. The other way round, a sequence capped at 1000 on the same column gives a ceiling
    // of 1000.
    const int64_t ceiling = narrow ? std::min(*typeLimit, *max) : *max;
    const double share = double(*last) / double(ceiling);
    // Written as a negation so that NaN, which 0 divided by 0 gives for a ceiling of zero, is
    // turned away as well. A last value of 1,700,000,000 on an integer column gives about 0.79 and
    // goes on.
    if (!(share >= 0.5)) {
        return std::nullopt;
    }
    const std::optional<QString> tableSchema = value(r, row, 4);
    const std::optional<QString> table = value(r, row, 5);
    const std::optional<QString> column = value(r, row, 6);
    const bool known = tableSchema && table && column;
    const bool identity = boolValue(r, row, 8);

    QStringList statements;
    std::optional<QString> caution;
    // The column itself is too small here, so raising the sequence alone would not help. The
    // column is widened first, then the foreign key columns that point at it, since they must hold
    // the same values, and the sequence last.
    if (known && narrow) {
        statements.append(widen(*tableSchema, *table, *column));
        for (const QStringList& entry : referringColumns(value(r, row, 9))) {
            // Widening needs exactly schema, table and column; an entry of another length is
            // passed over.
            if (entry.size() == 3) {
                statements.append(widen(entry[0], entry[1], entry[2]));
            }
        }
        // PostgreSQL changes an identity column's sequence along with the column's type, so only
        // other sequences need a statement of their own.
        if (*max != kBigintMax && !identity) {
            statements.append(QStringLiteral("ALTER SEQUENCE ") + sequence +
                              QStringLiteral(" AS bigint;"));
        }
        caution = QStringLiteral(
            "Changing a column’s type rewrites the table and blocks reads and writes to it until "
            "it’s done: on a big table, schedule it (or move to a new bigint column in steps).");
    } else if (*max != kBigintMax) {
        // Reached when the column is not the limit or is unknown: the sequence's own maximum is
        // what runs out, and no table has to be rewritten, hence no caution. A sequence already at
        // the bigint maximum gets no statement, which leaves the finding without a fix.
        statements.append(QStringLiteral("ALTER SEQUENCE ") + sequence +
                          QStringLiteral(" AS bigint NO MAXVALUE;"));
    }

    QString limitPhrase;
    // The phrase blames the column type only when that type sets the ceiling. With a sequence
    // maximum of 1000 on an integer column it is left out, as 1000 is not the most an integer
    // holds.
    if (narrow && *max >= *typeLimit) {
        limitPhrase = QStringLiteral(" (the most a") +
                      (*type == QStringLiteral("integer") ? QStringLiteral("n") : QString()) +
                      u' ' + *type + QStringLiteral(" column holds)");
    }

    HealthFinding f;
    f.id = QStringLiteral("sequence:") + sequence;
    f.check = HealthFinding::Check::sequenceExhaustion;
    // The share is at least 0.5 by now, so the last branch covers 0.5 up to 0.75. The 0.79 from
    // above lands on warning.
    f.severity = share >= 0.9    ? HealthFinding::Severity::critical
                 : share >= 0.75 ? HealthFinding::Severity::warning
                                 : HealthFinding::Severity::suggestion;
    // The title names the column where one is known, while the id is always built from the
    // sequence, so it stays the same if the column is renamed.
    const QString subject = known ? Text::columnName(*tableSchema, *table, *column) : sequence;
    f.title = subject + QStringLiteral(" has used ") + percentText(share) +
              QStringLiteral(" of its numbers");
    f.detail = sequence + QStringLiteral(" is at ") + Text::grouped(*last) +
               QStringLiteral(" of ") + Text::grouped(ceiling) + limitPhrase +
               QStringLiteral(". Inserts fail once it reaches the end.");
    if (known) {
        f.relation = HealthFinding::Relation{*tableSchema, *table};
    }
    if (!statements.isEmpty()) {
        f.fix = Text::lines(statements);
    }
    f.caution = caution;
    return f;
}

} // namespace

// The context is taken by value so that the coroutine frame holds its own copy while the read is
// suspended. An exception from the read is not caught here; run turns it into a skipped entry.
QCoro::Task<QList<HealthFinding>> Bodies::sequenceExhaustion(Context context) {
    const PGStatementResult r = co_await context.read(SQL::sequences);
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        if (std::optional<HealthFinding> f = sequenceFinding(r, row)) {
            findings.append(std::move(*f));
        }
    }
    co_return findings;
}

// Measures each returned table's age against the 2^31 transactions at which IDs wrap, and reports
// from a quarter of the way on.
QCoro::Task<QList<HealthFinding>> Bodies::wraparound(Context context) {
    const PGStatementResult r = co_await context.read(SQL::wraparound);
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        const std::optional<QString> schema = value(r, row, 0);
        const std::optional<QString> name = value(r, row, 1);
        const std::optional<int64_t> age = intValue(r, row, 2);
        if (!schema || !name || !age) {
            continue;
        }
        // Scaling by 2^-31 divides by 2,147,483,648. An age of 536,870,912 gives exactly 0.25 and
        // is reported as a warning; 1,073,741,824 gives 0.5 and is critical. The default
        // autovacuum_freeze_max_age of 200 million comes to only about 0.09, so ordinary tables
        // stay below the threshold.
        const double share = std::ldexp(double(*age), -31);
        if (share < 0.25) {
            continue;
        }
        const QString table = Text::qualified(*schema, *name);
        HealthFinding f;
        f.id = QStringLiteral("wraparound:") + table;
        f.check = HealthFinding::Check::wraparound;
        f.severity =
            share >= 0.5 ? HealthFinding::Severity::critical : HealthFinding::Severity::warning;
        f.title = table + QStringLiteral(" is ") + percentText(share) +
                  QStringLiteral(" of the way to wraparound");
        f.detail = QStringLiteral("Its oldest unfrozen row is ") + Text::grouped(*age) +
                   QStringLiteral(
                       " transactions old. At about 2.1 billion PostgreSQL stops accepting writes "
                       "to protect the data. Autovacuum normally freezes rows long before that, so "
                       "something is holding it back: a long transaction, an unused replication "
                       "slot, or autovacuum turned off.");
        f.relation = HealthFinding::Relation{*schema, *name};
        // PostgreSQL refuses VACUUM inside a transaction block, so this statement has to be run on
        // its own.
        f.fix = QStringLiteral("VACUUM (FREEZE, VERBOSE) ") + table + u';';
        f.caution = QStringLiteral(
            "Reads the whole table, which takes a while on a big one (reads and writes carry on "
            "meanwhile).");
        findings.append(std::move(f));
    }
    co_return findings;
}

} // namespace velto::HealthCheck
