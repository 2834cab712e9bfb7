// The indexes of the user's schemas: invalid, missing for a foreign key, duplicated,
// unused, and big tables read by sequential scans instead.

#include "VeltoCore/catalog/CatalogLoader.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/health/HealthCheckBodies.h"
#include "VeltoCore/valuetext/ValueFormatting.h"
#include "sql/SQLQuote.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace velto::HealthCheck {

using namespace CellReaders;

// Column order is a contract with invalidFinding and its caller: schema, index, table, unique,
// partitioned index. An index still being built is invalid too, so those listed in
// pg_stat_progress_create_index are left out; otherwise a healthy build in progress would be
// reported as a failed one. An index lives in its table's schema, which is why one schema column
// serves both names.
const QString SQL::invalidIndexes = Text::lines({
    QStringLiteral("SELECT n.nspname, ic.relname, c.relname, i.indisunique, ic.relkind = 'I'"),
    QStringLiteral("FROM pg_index i"),
    QStringLiteral("JOIN pg_class ic ON ic.oid = i.indexrelid"),
    QStringLiteral("JOIN pg_class c ON c.oid = i.indrelid"),
    QStringLiteral("JOIN pg_namespace n ON n.oid = ic.relnamespace"),
    QStringLiteral("WHERE NOT i.indisvalid AND ") + Text::userSchemaFilter(),
    QStringLiteral("  AND NOT EXISTS (SELECT 1 FROM pg_stat_progress_create_index p WHERE "
                   "p.index_relid = i.indexrelid)"),
    QStringLiteral("ORDER BY 1, 2"),
});

// Lists foreign keys whose columns no valid, non-partial index starts with. indkey counts from 0,
// so the slice takes as many leading columns as the key has, and @> with <@ asks for the same set
// in any order. For a key on columns {3,5}, an index on 5, 3, 7 gives {5,3} and covers it; one on
// 3, 7, 5 gives {3,7} and doesn't. conparentid = 0 keeps the copies on partitions out. Row counts
// are planner estimates, with negative ones (never analyzed) raised to 0; a partitioned table gets
// the sum over its direct partitions.
const QString SQL::foreignKeys = Text::lines({
    QStringLiteral("SELECT n.nspname, c.relname, con.conname,"),
    QStringLiteral(
        "       (SELECT array_to_json(array_agg(a.attname ORDER BY k.ordinality))::text"),
    QStringLiteral("        FROM unnest(con.conkey) WITH ORDINALITY k(attnum, ordinality)"),
    QStringLiteral(
        "        JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum),"),
    QStringLiteral("       rn.nspname, r.relname,"),
    QStringLiteral("       (CASE WHEN c.relkind = 'p'"),
    QStringLiteral("             THEN (SELECT sum(greatest(p.reltuples, 0)) FROM pg_inherits h "
                   "JOIN pg_class p ON p.oid = h.inhrelid"),
    QStringLiteral("                   WHERE h.inhparent = c.oid)"),
    QStringLiteral("             ELSE greatest(c.reltuples, 0) END)::bigint,"),
    QStringLiteral("       c.relkind = 'p'"),
    QStringLiteral("FROM pg_constraint con"),
    QStringLiteral("JOIN pg_class c ON c.oid = con.conrelid"),
    QStringLiteral("JOIN pg_namespace n ON n.oid = c.relnamespace"),
    QStringLiteral("JOIN pg_class r ON r.oid = con.confrelid"),
    QStringLiteral("JOIN pg_namespace rn ON rn.oid = r.relnamespace"),
    QStringLiteral("WHERE con.contype = 'f' AND con.conparentid = 0 AND ") +
        Text::userSchemaFilter(),
    QStringLiteral("  AND NOT EXISTS ("),
    QStringLiteral("    SELECT 1 FROM pg_index i"),
    QStringLiteral("    WHERE i.indrelid = con.conrelid AND i.indisvalid AND i.indpred IS NULL"),
    QStringLiteral("      AND (i.indkey::int2[])[0:cardinality(con.conkey) - 1] @> con.conkey"),
    QStringLiteral("      AND (i.indkey::int2[])[0:cardinality(con.conkey) - 1] <@ con.conkey)"),
    QStringLiteral("ORDER BY 7 DESC, 1, 2"),
});

// Groups indexes on one table that agree in access method, columns, operator classes, collations,
// sort options, expressions and predicate. Uniqueness isn't part of the grouping, so a plain index
// can count as a duplicate of a unique one. Only constraints of type p, u and x are joined,
// because a foreign key also records the index it relies on and would list that index again.
// Indexes attached to a partitioned index are left out, since they can't be dropped on their own.
QString SQL::duplicateIndexes(int64_t serverVersion) {
    // Decides which index is kept: the first one. Those backing a constraint come first, then
    // primary, then unique, then by name. The three aggregates must all use this order, because
    // duplicateFinding pairs their entries by position.
    const QString order = QStringLiteral(
        "(k.oid IS NOT NULL) DESC, i.indisprimary DESC, i.indisunique DESC, ic.relname");
    // Stored expression trees carry the position where each part stood in the original statement.
    // Two equal expressions, one with ":location 34" and one with ":location 61", would land in
    // different groups, so these marks are cut out first; the optional minus covers -1, an unknown
    // position. An index without an expression or predicate gives an empty text.
    const auto normalized = [](const QString& x) {
        return QStringLiteral("coalesce(regexp_replace(") + x +
               QStringLiteral("::text, ' :location -?[0-9]+', '', 'g'), '')");
    };
    // indnullsnotdistinct exists from PostgreSQL 15 on, and naming it on an older server would
    // fail the query. An unknown version, 0, leaves it out as well.
    return Text::lines({
        QStringLiteral("SELECT n.nspname, c.relname,"),
        QStringLiteral("       array_to_json(array_agg(ic.relname ORDER BY ") + order +
            QStringLiteral("))::text,"),
        QStringLiteral("       array_to_json(array_agg(k.conname ORDER BY ") + order +
            QStringLiteral("))::text,"),
        // A partitioned index refuses DROP INDEX CONCURRENTLY, so its fix needs to know.
        QStringLiteral("       array_to_json(array_agg(ic.relkind = 'I' ORDER BY ") + order +
            QStringLiteral("))::text"),
        QStringLiteral("FROM pg_index i"),
        QStringLiteral("JOIN pg_class ic ON ic.oid = i.indexrelid"),
        QStringLiteral("JOIN pg_class c ON c.oid = i.indrelid"),
        QStringLiteral("JOIN pg_namespace n ON n.oid = c.relnamespace"),
        QStringLiteral("LEFT JOIN pg_constraint k ON k.conindid = i.indexrelid AND k.contype IN "
                       "('p', 'u', 'x')"),
        QStringLiteral("WHERE ") + Text::userSchemaFilter() +
            QStringLiteral(" AND i.indisvalid AND NOT ic.relispartition"),
        QStringLiteral("GROUP BY n.nspname, c.relname, i.indrelid, ic.relam, i.indkey::text, "
                       "i.indclass::text, i.indcollation::text,"),
        QStringLiteral("         i.indoption::text, ") + normalized(QStringLiteral("i.indexprs")) +
            QStringLiteral(", ") + normalized(QStringLiteral("i.indpred")) +
            (serverVersion >= 150000 ? QStringLiteral(", i.indnullsnotdistinct") : QString()),
        QStringLiteral("HAVING count(*) > 1"),
        QStringLiteral("ORDER BY 1, 2"),
    });
}

// Leaves out indexes that do a job without being scanned: unique ones, those behind a constraint
// and the replica identity. The last NOT EXISTS uses the same leading-column test as the foreign
// key query, so this check doesn't suggest dropping an index whose loss foreignKeyWithoutIndex
// would then report. Keep the two tests alike. Sorting by size before the limit keeps the 50
// largest, with unknown sizes last.
QString SQL::unusedIndexes() {
    // Wrapped twice, for the index and for its table, around one size call. Readers of this column
    // must accept a null.
    const QString size = CatalogLoader::unlessLockedSQL(
        QStringLiteral("s.indexrelid"),
        CatalogLoader::unlessLockedSQL(QStringLiteral("s.relid"),
                                       QStringLiteral("pg_relation_size(s.indexrelid)")));
    return Text::lines({
        QStringLiteral("SELECT s.schemaname, s.indexrelname, s.relname, ") + size,
        QStringLiteral("FROM pg_stat_user_indexes s"),
        QStringLiteral("JOIN pg_index i ON i.indexrelid = s.indexrelid"),
        QStringLiteral("JOIN pg_class ic ON ic.oid = s.indexrelid"),
        QStringLiteral("WHERE s.idx_scan = 0 AND NOT i.indisunique AND NOT i.indisprimary AND "
                       "i.indisvalid AND NOT i.indisreplident"),
        QStringLiteral("  AND NOT ic.relispartition"),
        QStringLiteral(
            "  AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = s.indexrelid)"),
        QStringLiteral("  AND NOT EXISTS ("),
        QStringLiteral("    SELECT 1 FROM pg_constraint f"),
        QStringLiteral(
            "    WHERE f.contype = 'f' AND f.conrelid = i.indrelid AND i.indpred IS NULL"),
        QStringLiteral("      AND (i.indkey::int2[])[0:cardinality(f.conkey) - 1] @> f.conkey"),
        QStringLiteral("      AND (i.indkey::int2[])[0:cardinality(f.conkey) - 1] <@ f.conkey)"),
        QStringLiteral("ORDER BY 4 DESC NULLS LAST, 1, 2"),
        QStringLiteral("LIMIT 50"),
    });
}

// The average uses whole-number division: 50 scans reading 250,000 rows give 5000 and pass,
// 249,999 rows give 4999 and don't. greatest() guards the division, since SQL doesn't promise to
// test seq_scan >= 50 first. idx_scan is null for a table without indexes and counts as 0. A table
// with as many index scans as sequential ones is left out.
const QString SQL::sequentialScans = Text::lines({
    QStringLiteral("SELECT schemaname, relname, seq_scan, seq_tup_read, coalesce(idx_scan, 0)"),
    QStringLiteral("FROM pg_stat_user_tables"),
    QStringLiteral("WHERE n_live_tup >= 10000 AND seq_scan >= 50 AND seq_tup_read / "
                   "greatest(seq_scan, 1) >= 5000"),
    QStringLiteral("  AND coalesce(idx_scan, 0) < seq_scan"),
    QStringLiteral("ORDER BY seq_tup_read DESC"),
    QStringLiteral("LIMIT 20"),
});

namespace {

// Sorts an invalid index into one of four causes, and the order of the tests matters: partitioned
// index, then the two name patterns of a failed rebuild, then a failed build as the remaining
// case. The caller has already checked the three names; the unique and partitioned flags are read
// from the row here.
HealthFinding invalidFinding(const PGStatementResult& r, int64_t row, const QString& schema,
                             const QString& index, const QString& table) {
    // PostgreSQL adds a number when the plain suffix is taken, hence the optional digits:
    // "orders_pkey_ccnew" and "orders_pkey_ccnew1" both match, "orders_ccnew_old" doesn't. Being
    // static, both patterns are built once.
    static const QRegularExpression rebuildCopy(QStringLiteral("_ccnew[0-9]*$"));
    static const QRegularExpression rebuildOld(QStringLiteral("_ccold[0-9]*$"));
    const QString i = Text::qualified(schema, index);
    HealthFinding f;
    f.id = QStringLiteral("invalid:") + i;
    f.check = HealthFinding::Check::invalidIndex;
    f.severity = HealthFinding::Severity::warning;
    f.title =
        i + QStringLiteral(" on ") + Text::qualified(schema, table) + QStringLiteral(" is invalid");
    f.relation = HealthFinding::Relation{schema, table};
    // Tested first so that a partitioned index whose name happens to end like a rebuild copy gets
    // no DROP statement. This case carries no fix: what it lacks is an attached index on some
    // partition, which one statement on the parent can't name.
    if (boolValue(r, row, 4)) {
        f.detail = QStringLiteral("A partitioned index is invalid until every partition has its "
                                  "index attached: some partitions are missing theirs.");
    } else if (rebuildCopy.match(index).hasMatch()) {
        f.detail = QStringLiteral("Left behind by a REINDEX CONCURRENTLY that failed. The original "
                                  "index is still there and in use.");
        f.fix = QStringLiteral("DROP INDEX CONCURRENTLY ") + i + u';';
    } else if (rebuildOld.match(index).hasMatch()) {
        f.detail = QStringLiteral("Left behind by a REINDEX CONCURRENTLY that failed at the end. "
                                  "The new index is already in use.");
        f.fix = QStringLiteral("DROP INDEX CONCURRENTLY ") + i + u';';
    } else {
        f.detail = QStringLiteral("A CREATE INDEX CONCURRENTLY failed part-way. Queries don’t use "
                                  "it, but every write still updates it.");
        // Only the REINDEX is live. The alternative stays behind "-- ", so running the whole text
        // never drops the index.
        f.fix = Text::lines({QStringLiteral("REINDEX INDEX CONCURRENTLY ") + i + u';',
                             QStringLiteral("-- Or, if it isn’t wanted:"),
                             QStringLiteral("-- DROP INDEX CONCURRENTLY ") + i + u';'});
        // Uniqueness matters only in this branch, where the fix rebuilds the index and can hit the
        // same duplicate values again.
        if (boolValue(r, row, 3)) {
            f.detail += QStringLiteral(" Being unique, it still rejects duplicates in new rows.");
            f.caution = QStringLiteral("If it failed because of duplicate values, rebuilding it "
                                       "fails the same way: remove the duplicates first.");
        }
    }
    return f;
}

// A JSON array decoded into optional texts (nulls allowed); none when it isn't one.
std::optional<QList<std::optional<QString>>> optionalTexts(const std::optional<QString>& json) {
    // A null cell gives none, which is different from "[]", an empty list.
    if (!json) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QList<std::optional<QString>> texts;
    for (const QJsonValue& v : document.array()) {
        // A null keeps its place in the list, because the caller pairs entries by position:
        // ["a_pkey",null] means the second index has no constraint.
        if (v.isNull()) {
            texts.append(std::nullopt);
        } else if (v.isString()) {
            texts.append(v.toString());
        } else {
            // One entry of another type rejects the whole list; skipping it would move the later
            // entries onto the wrong index.
            return std::nullopt;
        }
    }
    return texts;
}

// Decodes a JSON array of booleans, all or nothing. Unlike optionalTexts it accepts no nulls:
// [false,true] gives two values, [false,null] gives none.
std::optional<QList<bool>> flags(const std::optional<QString>& json) {
    if (!json) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    QList<bool> values;
    for (const QJsonValue& v : document.array()) {
        if (!v.isBool()) {
            return std::nullopt;
        }
        values.append(v.toBool());
    }
    return values;
}

// Turns one group of identical indexes into a finding that keeps the first and drops the rest. The
// names, constraints and partitioned flags are parallel lists in the order the query set. Anything
// unreadable gives none for the whole row, so a fix is never built from half a group.
std::optional<HealthFinding> duplicateFinding(const PGStatementResult& r, int64_t row) {
    const std::optional<QString> schema = value(r, row, 0);
    const std::optional<QString> table = value(r, row, 1);
    const std::optional<QList<std::optional<QString>>> names = optionalTexts(value(r, row, 2));
    const std::optional<QList<std::optional<QString>>> constraints =
        optionalTexts(value(r, row, 3));
    const std::optional<QList<bool>> partitioned = flags(value(r, row, 4));
    if (!schema || !table || !names || !constraints || !partitioned) {
        return std::nullopt;
    }
    QStringList indexes;
    // A missing constraint name is normal, a missing index name isn't: without it no statement
    // could be written.
    for (const std::optional<QString>& name : *names) {
        if (!name) {
            return std::nullopt;
        }
        indexes.append(*name);
    }
    // The loop below uses one index for all three lists, so unequal lengths would read past an
    // end. Fewer than two names leaves nothing to drop.
    if (indexes.size() < 2 || constraints->size() != indexes.size() ||
        partitioned->size() != indexes.size()) {
        return std::nullopt;
    }
    const QString t = Text::qualified(*schema, *table);
    QStringList statements;
    bool dropsConstraint = false;
    // Starts at 1 because entry 0 is the index to keep. With names ["a_pkey","a_idx"] and
    // constraints ["a_pkey",null], the loop writes a single statement, dropping a_idx.
    for (qsizetype i = 1; i < indexes.size(); ++i) {
        // PostgreSQL refuses to drop an index that a constraint needs, so the constraint is
        // dropped and takes its index along. Constraint-backed indexes sort first, so when this
        // happens the kept index backs a constraint too.
        if (const std::optional<QString>& constraint = (*constraints)[i]) {
            dropsConstraint = true;
            statements.append(QStringLiteral("ALTER TABLE ") + t +
                              QStringLiteral(" DROP CONSTRAINT ") +
                              SQLQuote::postgresIdentifier(*constraint) + u';');
        } else {
            // PostgreSQL refuses CONCURRENTLY on a partitioned table's index.
            statements.append(((*partitioned)[i] ? QStringLiteral("DROP INDEX ")
                                                 : QStringLiteral("DROP INDEX CONCURRENTLY ")) +
                              Text::qualified(*schema, indexes[i]) + u';');
        }
    }
    HealthFinding f;
    // Contains every index name of the group in sorted order, so a group that gains or loses a
    // member gets a new id.
    f.id = QStringLiteral("duplicate:") + t + u':' + indexes.join(u',');
    f.check = HealthFinding::Check::duplicateIndex;
    f.severity = HealthFinding::Severity::warning;
    // The verb follows the number of surplus indexes: two in the group give "b duplicates a",
    // three give "b and c duplicate a".
    f.title =
        Text::nameList(indexes.mid(1)) +
        (indexes.size() == 2 ? QStringLiteral(" duplicates ") : QStringLiteral(" duplicate ")) +
        indexes[0] + QStringLiteral(" on ") + t;
    f.detail = Text::nameList(indexes) +
               QStringLiteral(" index the same thing. Every write updates each of them, and one is "
                              "enough: keep ") +
               indexes[0] +
               ((*constraints)[0] ? QStringLiteral(", which backs a constraint") : QString()) +
               u'.';
    f.fix = Text::lines(statements);
    if (dropsConstraint) {
        f.caution = QStringLiteral("Dropping a constraint fails if a foreign key relies on its "
                                   "index: point the foreign key at the other one first.");
    }
    f.relation = HealthFinding::Relation{*schema, *table};
    return f;
}

} // namespace

// The context is taken by value, as in the other bodies: the coroutine keeps its own copy, so
// `read` stays valid while the query is awaited. Nothing is caught here; an exception from the
// read leaves through the task, and the run records the check as skipped.
QCoro::Task<QList<HealthFinding>> Bodies::invalidIndex(Context context) {
    const PGStatementResult r = co_await context.read(SQL::invalidIndexes);
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        const std::optional<QString> schema = value(r, row, 0);
        const std::optional<QString> index = value(r, row, 1);
        const std::optional<QString> table = value(r, row, 2);
        // A row missing any of its names is passed over, and the others are still reported.
        if (schema && index && table) {
            findings.append(invalidFinding(r, row, *schema, *index, *table));
        }
    }
    co_return findings;
}

// Makes one finding per row in the query's order. The size of the referencing table sets the
// severity, and whether it is partitioned decides the form of the fix and its caution.
QCoro::Task<QList<HealthFinding>> Bodies::foreignKeyWithoutIndex(Context context) {
    const PGStatementResult r = co_await context.read(SQL::foreignKeys);
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        const std::optional<QString> schema = value(r, row, 0);
        const std::optional<QString> table = value(r, row, 1);
        const std::optional<QString> constraint = value(r, row, 2);
        const std::optional<QString> referencedSchema = value(r, row, 4);
        const std::optional<QString> referenced = value(r, row, 5);
        if (!schema || !table || !constraint || !referencedSchema || !referenced) {
            continue;
        }
        const QString t = Text::qualified(*schema, *table);
        const QString target = Text::qualified(*referencedSchema, *referenced);
        QStringList quoted;
        // The names come in the order of the key, each quoted on its own. The joined text goes
        // into the title and detail and also into the CREATE INDEX statement, so it must stay
        // valid SQL.
        for (const QString& column : stringArrayValue(r, row, 3)) {
            quoted.append(SQLQuote::postgresIdentifier(column));
        }
        const QString columns = quoted.join(QStringLiteral(", "));
        // An estimate, not a count. A partitioned table without partitions has a null sum, which
        // becomes 0; the detail then leaves out the "all ~… rows of" part.
        const int64_t rows = intValue(r, row, 6).value_or(0);
        const bool partitioned = boolValue(r, row, 7);
        HealthFinding f;
        f.id = QStringLiteral("fk:") + t + u'.' + *constraint;
        f.check = HealthFinding::Check::foreignKeyWithoutIndex;
        // 10,000 estimated rows make a warning, 9,999 a suggestion. A table never analyzed counts
        // as 0 and so stays a suggestion whatever its real size.
        f.severity =
            rows >= 10000 ? HealthFinding::Severity::warning : HealthFinding::Severity::suggestion;
        f.title = t + QStringLiteral(" (") + columns +
                  QStringLiteral(") has no index for its reference to ") + target;
        f.detail = QStringLiteral("Deleting or re-keying a row in ") + target +
                   QStringLiteral(" scans ") +
                   (rows >= 1 ? QStringLiteral("all ~") + ValueFormatting::abbreviatedCount(rows) +
                                    QStringLiteral(" rows of ")
                              : QString()) +
                   t + QStringLiteral(" for references to it, and joins on ") + columns +
                   QStringLiteral(" can’t use an index.");
        f.relation = HealthFinding::Relation{*schema, *table};
        // CREATE INDEX CONCURRENTLY is refused on a partitioned table, so that case gets the plain
        // form. No index name is given, which leaves the server to choose a free one.
        f.fix = (partitioned ? QStringLiteral("CREATE INDEX ON ")
                             : QStringLiteral("CREATE INDEX CONCURRENTLY ON ")) +
                t + QStringLiteral(" (") + columns + QStringLiteral(");");
        f.caution = partitioned
                        ? QStringLiteral("A partitioned table’s index can’t be built concurrently: "
                                         "this blocks writes to each partition while it’s built "
                                         "there. To avoid that, build it on each partition with "
                                         "CONCURRENTLY first.")
                        : QStringLiteral("CONCURRENTLY builds it without blocking writes (it takes "
                                         "longer, and can’t run inside a transaction).");
        findings.append(std::move(f));
    }
    co_return findings;
}

// The server version goes into the SQL because the grouping columns depend on it. Rows that
// duplicateFinding can't read are passed over.
QCoro::Task<QList<HealthFinding>> Bodies::duplicateIndex(Context context) {
    const PGStatementResult r = co_await context.read(SQL::duplicateIndexes(context.serverVersion));
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        if (std::optional<HealthFinding> f = duplicateFinding(r, row)) {
            findings.append(std::move(*f));
        }
    }
    co_return findings;
}

// Weighs each unused index by its size and by how long usage has been counted, since a zero scan
// count means little shortly after a reset.
QCoro::Task<QList<HealthFinding>> Bodies::unusedIndex(Context context) {
    const PGStatementResult r = co_await context.read(SQL::unusedIndexes());
    // Under seven days of statistics: a reset 6.5 days ago counts as young, one exactly 7 days ago
    // doesn't. When the reset time is unknown this is false, so the severity isn't held back and
    // the extra sentence isn't added.
    const bool young = context.statisticsSince && Text::daysSince(*context.statisticsSince) < 7;
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        const std::optional<QString> schema = value(r, row, 0);
        const std::optional<QString> index = value(r, row, 1);
        const std::optional<QString> table = value(r, row, 2);
        if (!schema || !index || !table) {
            continue;
        }
        // Stays empty when the server gave no size. The finding is then a suggestion, and its
        // detail leaves the size out.
        const std::optional<int64_t> size = intValue(r, row, 3);
        const QString i = Text::qualified(*schema, *index);
        const QString t = Text::qualified(*schema, *table);
        HealthFinding f;
        f.id = QStringLiteral("unused:") + i;
        f.check = HealthFinding::Check::unusedIndex;
        // The limit is 100 × 1024 × 1024 bytes, while the detail shows decimal units, so an index
        // right at the limit reads as roughly 105 MB. Young statistics hold even a larger index at
        // suggestion.
        f.severity = size && !young && *size >= 104857600 ? HealthFinding::Severity::warning
                                                          : HealthFinding::Severity::suggestion;
        f.title = i + QStringLiteral(" on ") + t + QStringLiteral(" hasn’t been used");
        f.detail = QStringLiteral("No query has used it ") + sinceText(context) +
                   (size ? QStringLiteral(", and it takes ") + Text::byteSize(*size) : QString()) +
                   QStringLiteral(". Every write to ") + t + QStringLiteral(" still updates it.") +
                   (young ? QStringLiteral(" That’s under a week of statistics: give it longer "
                                           "before deciding.")
                          : QString());
        f.relation = HealthFinding::Relation{*schema, *table};
        // CONCURRENTLY can stand here without the partitioned test made for duplicates:
        // pg_stat_user_indexes doesn't list partitioned indexes, and the query leaves out those
        // attached to one.
        f.fix = QStringLiteral("DROP INDEX CONCURRENTLY ") + i + u';';
        f.caution = QStringLiteral("Usage is counted on this server only: queries on a replica, or "
                                   "a monthly report, may still need it. Copy its definition "
                                   "before dropping it.");
        findings.append(std::move(f));
    }
    co_return findings;
}

// Reports tables the query has already filtered, largest total of rows read first. It offers no
// fix, because the counters don't tell which columns the queries filter by.
QCoro::Task<QList<HealthFinding>> Bodies::sequentialScans(Context context) {
    const PGStatementResult r = co_await context.read(SQL::sequentialScans);
    QList<HealthFinding> findings;
    for (int64_t row = 0; row < r.rowCount; ++row) {
        const std::optional<QString> schema = value(r, row, 0);
        const std::optional<QString> table = value(r, row, 1);
        const std::optional<int64_t> scans = intValue(r, row, 2);
        const std::optional<int64_t> read = intValue(r, row, 3);
        if (!schema || !table || !scans || !read) {
            continue;
        }
        // Repeats the query's whole-number average, with a divisor of at least 1: 500,000 rows in
        // 50 scans give 10,000.
        const int64_t perScan = *read / (*scans < 2 ? 1 : *scans);
        const int64_t indexScans = intValue(r, row, 4).value_or(0);
        const QString t = Text::qualified(*schema, *table);
        HealthFinding f;
        f.id = QStringLiteral("seqscan:") + t;
        f.check = HealthFinding::Check::sequentialScans;
        // Both limits must be met: 1,000 scans of 100,000 rows each make a warning, while 5,000
        // scans of 20,000 rows read as much in total but stay a suggestion.
        f.severity = *scans >= 1000 && perScan >= 100000 ? HealthFinding::Severity::warning
                                                         : HealthFinding::Severity::suggestion;
        f.title = t + QStringLiteral(" is mostly read by sequential scans");
        f.detail = Text::grouped(*scans) + QStringLiteral(" sequential scans read ") +
                   ValueFormatting::abbreviatedCount(*read) + QStringLiteral(" rows (about ") +
                   ValueFormatting::abbreviatedCount(perScan) + QStringLiteral(" each) ") +
                   sinceText(context) + QStringLiteral(", against ") + Text::grouped(indexScans) +
                   QStringLiteral(" index scans. If its queries look for a few rows, an index on "
                                  "the columns they filter by makes them much faster: Slow "
                                  "queries, and the Queries view, show which they are.");
        f.relation = HealthFinding::Relation{*schema, *table};
        findings.append(std::move(f));
    }
    co_return findings;
}

} // namespace velto::HealthCheck
