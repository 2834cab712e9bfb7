// Taking a snapshot: one batch of twelve catalog statements, read into the snapshot's lists.

#include "VeltoCore/schemadiff/SchemaSnapshot.h"

#include "ClientCore/DatabaseConnection.h"
#include "VeltoCore/catalog/CatalogLoader.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/OffMainThread.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>
#include <QHash>

#include <vector>

namespace velto {

namespace {

using namespace CellReaders;

// Puts each part on a line of its own. The newline is also the whitespace between clauses: without
// it, "FROM pg_namespace n" and "WHERE ..." would run together as "nWHERE".
QString lines(std::initializer_list<QString> parts) {
    QStringList list(parts);
    return list.join(u'\n');
}

// SQL condition that holds when the object isn't a member of an extension; pg_depend marks
// membership with deptype 'e'. Both arguments go into the text unescaped, so they must be fixed
// SQL from this code: a catalog name such as pg_proc and an OID expression such as p.oid. The
// classid test is needed because an OID is unique within one catalog, not across all of them.
QString extensionFilter(const QString& catalog, const QString& key) {
    return QStringLiteral("NOT EXISTS (SELECT 1 FROM pg_depend x WHERE x.classid = '") + catalog +
           QStringLiteral("'::regclass AND x.objid = ") + key +
           QStringLiteral(" AND x.deptype = 'e')");
}

// key is SQL text that yields a relation's OID, expression the SQL to wrap. The result is itself
// an expression, so guards nest: the index statement wraps pg_get_indexdef once for the index and
// again for its table.
QString guard(const QString& key, const QString& expression) {
    return CatalogLoader::unlessLockedSQL(key, expression);
}

// Schema names reach the text only as one escaped array literal.
QString schemaList(const QStringList& schemas) {
    // Two steps of quoting: the names become one array literal, then that whole text becomes one
    // SQL string. The callers add the ::text[] cast that turns it back into an array. The elements
    // are optional because literalList takes them so; here each one holds a name.
    std::vector<std::optional<QString>> names(schemas.cbegin(), schemas.cend());
    return SQLQuote::postgresLiteral(SQLQuote::literalList(names));
}

// Must equal the number of statements takeSQL builds and the number of replies fromReplies
// indexes. Statement n in the SQL is read from results[n - 1], so adding, dropping or moving a
// statement means changing all three together.
constexpr int kStatements = 12;

// Internal rather than a server error: the server answered, but the number of replies doesn't fit
// the batch.
PGError unexpectedResponse() {
    return PGError(PGError::Kind::internal,
                   QStringLiteral("Unexpected response reading the schema"));
}

} // namespace

// The names a user can choose from. The C++ literal 'pg\\_%' reaches the server as 'pg\_%', where
// the underscore stands for itself: pg_temp_3 is left out but pgdata stays. With a bare
// underscore, which matches one character of any kind, pgdata would go too. Schemas that belong to
// an extension are also left out.
QString SchemaSnapshot::schemaNamesSQL() {
    return lines({
        QStringLiteral("SELECT n.nspname FROM pg_namespace n"),
        QStringLiteral("WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') "
                       "AND n.nspname NOT LIKE 'pg\\_%'"),
        QStringLiteral("  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = "
                       "'pg_namespace'::regclass AND d.objid = n.oid"),
        QStringLiteral("                  AND d.deptype = 'e')"),
        QStringLiteral("ORDER BY 1"),
    });
}

// Builds text and runs nothing. The column order of each SELECT is a contract with fromReplies,
// which reads cells by position: a column added in the middle shifts the indexes of those after
// it. serverVersion is the numeric form, such as 130004, or empty when the session doesn't report
// one.
QString SchemaSnapshot::takeSQL(const QStringList& schemas, std::optional<int64_t> serverVersion) {
    // Relies on pg_namespace having the alias n in the statement that uses it. The view dependency
    // statement joins that catalog twice, as vn and dn, and so writes its own condition on vn.
    const QString in =
        QStringLiteral("n.nspname = ANY (") + schemaList(schemas) + QStringLiteral("::text[])");
    // Inserted twice into the condition below: once for the relation itself, once for what a view
    // reads.
    const QString locked = CatalogLoader::lockedRelationsSQL();
    // True for a relation in the locked list, and for a view or materialized view whose rewrite
    // rule depends on one that is. If view v reads table t and t is locked, the pg_depend row of
    // v's rule refers to t, so v counts as locked. The text is an OR without outer brackets, so a
    // use under NOT or beside AND must add them, as the view definition column does.
    const QString lockedRelation =
        QStringLiteral("c.oid = ANY (") + locked +
        QStringLiteral(") OR (c.relkind IN ('v', 'm') AND EXISTS (SELECT 1 FROM pg_rewrite r "
                       "JOIN pg_depend d ON d.classid = 'pg_rewrite'::regclass AND d.objid = "
                       "r.oid WHERE r.ev_class = c.oid AND d.refclassid = 'pg_class'::regclass "
                       "AND d.refobjid = ANY (") +
        locked + QStringLiteral(")))");
    // pg_trigger has had tgparentid since PostgreSQL 13, and naming it on an older server would
    // fail the statement. 130000 and above get the filter; 120005 or an unknown version gets an
    // empty string, which leaves the WHERE clause valid.
    const QString triggerFilter = serverVersion && *serverVersion >= 130000
                                      ? QStringLiteral("AND t.tgparentid = 0")
                                      : QString();
    // The position in this list is the position of the reply. Where a cell holds a list, such as
    // enum labels, domain checks, policy roles or storage options, the server packs it into JSON
    // text, so one row still describes one object. The ORDER BY clauses fix the order of the
    // snapshot's lists, and aggregated lists have an order of their own, so reading an unchanged
    // schema twice doesn't shuffle them.
    const QStringList statements = {
        // 1. Schemas.
        lines({QStringLiteral("SELECT n.nspname, obj_description(n.oid, 'pg_namespace') FROM "
                              "pg_namespace n"),
               QStringLiteral("WHERE ") + in + u';'}),
        // 2. Extensions, whatever the schema list.
        lines({QStringLiteral("SELECT e.extname, e.extversion, n.nspname FROM pg_extension e "
                              "JOIN pg_namespace n ON n.oid = e.extnamespace"),
               QStringLiteral("WHERE e.extname <> 'plpgsql' ORDER BY 1;")}),
        // 3. User types.
        lines({
            QStringLiteral("SELECT n.nspname, t.typname, t.typtype,"),
            QStringLiteral("       CASE WHEN t.typtype = 'e' THEN (SELECT "
                           "array_to_json(array_agg(e.enumlabel ORDER BY e.enumsortorder))::text"),
            QStringLiteral("                                      FROM pg_enum e WHERE "
                           "e.enumtypid = t.oid) END,"),
            QStringLiteral("       CASE WHEN t.typtype = 'd' THEN format_type(t.typbasetype, "
                           "t.typtypmod)"),
            QStringLiteral("            WHEN t.typtype = 'r' THEN (SELECT "
                           "format_type(r.rngsubtype, NULL) FROM pg_range r WHERE r.rngtypid = "
                           "t.oid)"),
            QStringLiteral("       END,"),
            QStringLiteral("       t.typnotnull, t.typdefault,"),
            QStringLiteral("       CASE WHEN t.typtype = 'd' THEN (SELECT "
                           "array_to_json(array_agg(json_build_array(c.conname,"),
            QStringLiteral("                                        pg_get_constraintdef(c.oid, "
                           "true)) ORDER BY c.conname))::text"),
            QStringLiteral("                                      FROM pg_constraint c WHERE "
                           "c.contypid = t.oid AND c.contype = 'c') END,"),
            QStringLiteral("       CASE WHEN t.typtype = 'c' THEN (SELECT "
                           "array_to_json(array_agg(json_build_array(a.attname,"),
            QStringLiteral("                                        format_type(a.atttypid, "
                           "a.atttypmod)) ORDER BY a.attnum))::text"),
            QStringLiteral("                                      FROM pg_attribute a"),
            QStringLiteral("                                      WHERE a.attrelid = t.typrelid "
                           "AND a.attnum > 0 AND NOT a.attisdropped) END,"),
            QStringLiteral("       obj_description(t.oid, 'pg_type')"),
            QStringLiteral("FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace"),
            QStringLiteral("WHERE ") + in +
                QStringLiteral(" AND t.typtype IN ('e', 'd', 'c', 'r')"),
            QStringLiteral("  AND (t.typtype <> 'c' OR (SELECT c.relkind FROM pg_class c WHERE "
                           "c.oid = t.typrelid) = 'c')"),
            QStringLiteral("  AND ") +
                extensionFilter(QStringLiteral("pg_type"), QStringLiteral("t.oid")),
            QStringLiteral("ORDER BY 1, 2;"),
        }),
        // 4. Sequences; identity sequences depend internally on their column and stay out.
        lines({
            QStringLiteral("SELECT n.nspname, c.relname, format_type(s.seqtypid, NULL), "
                           "s.seqstart, s.seqincrement, s.seqmin, s.seqmax,"),
            QStringLiteral("       s.seqcache, s.seqcycle,"),
            QStringLiteral("       (SELECT quote_ident(tn.nspname) || '.' || "
                           "quote_ident(tc.relname) || '.' || quote_ident(a.attname)"),
            QStringLiteral("        FROM pg_depend d JOIN pg_class tc ON tc.oid = d.refobjid "
                           "JOIN pg_namespace tn ON tn.oid = tc.relnamespace"),
            QStringLiteral("        JOIN pg_attribute a ON a.attrelid = d.refobjid AND a.attnum "
                           "= d.refobjsubid"),
            QStringLiteral("        WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid "
                           "AND d.deptype = 'a'"),
            QStringLiteral("          AND d.refclassid = 'pg_class'::regclass),"),
            QStringLiteral("       obj_description(c.oid, 'pg_class')"),
            QStringLiteral("FROM pg_sequence s JOIN pg_class c ON c.oid = s.seqrelid JOIN "
                           "pg_namespace n ON n.oid = c.relnamespace"),
            QStringLiteral("WHERE ") + in,
            QStringLiteral("  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = "
                           "'pg_class'::regclass AND d.objid = c.oid"),
            QStringLiteral("                  AND d.deptype = 'i')"),
            QStringLiteral("  AND ") +
                extensionFilter(QStringLiteral("pg_class"), QStringLiteral("c.oid")),
            QStringLiteral("ORDER BY 1, 2;"),
        }),
        // 5. Relations.
        lines({
            QStringLiteral("SELECT c.oid, n.nspname, c.relname, c.relkind, c.relpersistence = "
                           "'u', c.relrowsecurity, c.relforcerowsecurity,"),
            QStringLiteral("       CASE WHEN c.relkind = 'p' THEN ") +
                guard(QStringLiteral("c.oid"), QStringLiteral("pg_get_partkeydef(c.oid)")) +
                QStringLiteral(" END,"),
            QStringLiteral("       (SELECT quote_ident(pn.nspname) || '.' || "
                           "quote_ident(pc.relname) FROM pg_inherits h"),
            QStringLiteral("        JOIN pg_class pc ON pc.oid = h.inhparent JOIN pg_namespace "
                           "pn ON pn.oid = pc.relnamespace"),
            QStringLiteral("        WHERE c.relispartition AND h.inhrelid = c.oid),"),
            QStringLiteral("       CASE WHEN c.relispartition THEN ") +
                guard(QStringLiteral("c.oid"),
                      QStringLiteral("pg_get_expr(c.relpartbound, c.oid)")) +
                QStringLiteral(" END,"),
            // pg_get_viewdef waits for the locks of every relation the view reads, so a
            // view over a locked table counts as locked too.
            QStringLiteral("       CASE WHEN c.relkind IN ('v', 'm') AND NOT (") + lockedRelation +
                QStringLiteral(") THEN pg_get_viewdef(c.oid, true) END,"),
            QStringLiteral("       array_to_json(c.reloptions)::text, obj_description(c.oid, "
                           "'pg_class'),"),
            QStringLiteral("       ") + lockedRelation,
            QStringLiteral("FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace"),
            QStringLiteral("WHERE ") + in +
                QStringLiteral(" AND c.relkind IN ('r', 'p', 'v', 'm')"),
            QStringLiteral("  AND ") +
                extensionFilter(QStringLiteral("pg_class"), QStringLiteral("c.oid")),
            QStringLiteral("ORDER BY 2, 3;"),
        }),
        // 6. Columns.
        lines({
            QStringLiteral("SELECT a.attrelid, a.attname, format_type(a.atttypid, a.atttypmod), "
                           "a.attnotnull,"),
            QStringLiteral("       ") +
                guard(QStringLiteral("a.attrelid"), CatalogLoader::columnDefaultSQL()) +
                QStringLiteral(", a.attidentity, a.attgenerated,"),
            QStringLiteral("       CASE WHEN a.attcollation <> 0 AND a.attcollation <> "
                           "t.typcollation"),
            QStringLiteral("         THEN (SELECT quote_ident(cn.nspname) || '.' || "
                           "quote_ident(co.collname) FROM pg_collation co"),
            QStringLiteral("               JOIN pg_namespace cn ON cn.oid = co.collnamespace "
                           "WHERE co.oid = a.attcollation) END,"),
            QStringLiteral("       col_description(a.attrelid, a.attnum), a.attislocal"),
            QStringLiteral("FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN "
                           "pg_namespace n ON n.oid = c.relnamespace"),
            QStringLiteral("JOIN pg_type t ON t.oid = a.atttypid"),
            QStringLiteral("LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = "
                           "a.attnum"),
            QStringLiteral("WHERE ") + in +
                QStringLiteral(" AND c.relkind IN ('r', 'p', 'v', 'm') AND a.attnum > 0"),
            QStringLiteral("  AND NOT a.attisdropped"),
            QStringLiteral("ORDER BY a.attrelid, a.attnum;"),
        }),
        // 7. Constraints: a relation's own, not those cloned onto partitions.
        lines({
            QStringLiteral("SELECT con.conrelid, con.conname, con.contype, ") +
                guard(QStringLiteral("con.conrelid"),
                      QStringLiteral("pg_get_constraintdef(con.oid, true)")),
            QStringLiteral("FROM pg_constraint con JOIN pg_class c ON c.oid = con.conrelid JOIN "
                           "pg_namespace n ON n.oid = c.relnamespace"),
            QStringLiteral("WHERE ") + in +
                QStringLiteral(" AND con.contype IN ('p', 'u', 'f', 'c', 'x') AND con.conislocal"),
            QStringLiteral("  AND con.conparentid = 0"),
            QStringLiteral("ORDER BY con.conrelid, con.conname;"),
        }),
        // 8. Indexes backing no constraint, and no partitions of a partitioned index.
        lines({
            QStringLiteral("SELECT i.indrelid, ic.relname,"),
            QStringLiteral("       ") +
                guard(QStringLiteral("i.indrelid"),
                      guard(QStringLiteral("i.indexrelid"),
                            QStringLiteral("pg_get_indexdef(i.indexrelid)"))),
            QStringLiteral("FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid JOIN "
                           "pg_class c ON c.oid = i.indrelid"),
            QStringLiteral("JOIN pg_namespace n ON n.oid = c.relnamespace"),
            QStringLiteral("WHERE ") + in,
            QStringLiteral("  AND NOT EXISTS (SELECT 1 FROM pg_constraint k WHERE k.conindid = "
                           "i.indexrelid AND k.contype IN ('p', 'u', 'x'))"),
            QStringLiteral("  AND NOT EXISTS (SELECT 1 FROM pg_inherits h WHERE h.inhrelid = "
                           "i.indexrelid)"),
            QStringLiteral("ORDER BY i.indrelid, ic.relname;"),
        }),
        // 9. User triggers, without the clones partitions get from their parent.
        lines({
            QStringLiteral("SELECT t.tgrelid, t.tgname, ") +
                guard(QStringLiteral("t.tgrelid"),
                      QStringLiteral("pg_get_triggerdef(t.oid, true)")) +
                QStringLiteral(", t.tgenabled <> 'D'"),
            QStringLiteral("FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid JOIN "
                           "pg_namespace n ON n.oid = c.relnamespace"),
            QStringLiteral("WHERE ") + in + QStringLiteral(" AND NOT t.tgisinternal ") +
                triggerFilter,
            QStringLiteral("ORDER BY t.tgrelid, t.tgname;"),
        }),
        // 10. Row-security policies.
        lines({
            QStringLiteral("SELECT p.polrelid, p.polname, p.polcmd, p.polpermissive,"),
            QStringLiteral("       (SELECT array_to_json(array_agg(role ORDER BY role))"),
            QStringLiteral("        FROM (SELECT CASE WHEN r = 0 THEN 'PUBLIC' ELSE "
                           "pg_get_userbyid(r)::text END AS role"),
            QStringLiteral("              FROM unnest(p.polroles) r) roles)::text,"),
            QStringLiteral("       ") +
                guard(QStringLiteral("p.polrelid"),
                      QStringLiteral("pg_get_expr(p.polqual, p.polrelid)")) +
                u',',
            QStringLiteral("       ") +
                guard(QStringLiteral("p.polrelid"), QStringLiteral("pg_get_expr(p.polwithcheck, "
                                                                   "p.polrelid)")),
            QStringLiteral("FROM pg_policy p JOIN pg_class c ON c.oid = p.polrelid JOIN "
                           "pg_namespace n ON n.oid = c.relnamespace"),
            QStringLiteral("WHERE ") + in,
            QStringLiteral("ORDER BY p.polrelid, p.polname;"),
        }),
        // 11. Functions and procedures, window functions included, aggregates not. A range
        // type's constructors belong to the type (an internal dependency): CREATE TYPE makes
        // them, and their LANGUAGE internal definitions only a superuser may run.
        lines({
            QStringLiteral(
                "SELECT n.nspname, p.proname, pg_get_function_identity_arguments(p.oid), "
                "p.prokind = 'p',"),
            QStringLiteral("       pg_get_function_result(p.oid), pg_get_functiondef(p.oid), "
                           "obj_description(p.oid, 'pg_proc')"),
            QStringLiteral("FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace"),
            QStringLiteral("WHERE ") + in + QStringLiteral(" AND p.prokind IN ('f', 'p', 'w')"),
            QStringLiteral("  AND ") +
                extensionFilter(QStringLiteral("pg_proc"), QStringLiteral("p.oid")),
            QStringLiteral("  AND NOT EXISTS (SELECT 1 FROM pg_depend i WHERE i.classid = "
                           "'pg_proc'::regclass AND i.objid = p.oid AND i.deptype = 'i')"),
            QStringLiteral("ORDER BY 1, 2, 3;"),
        }),
        // 12. View dependencies: every other relation a view's rewrite rules refer to.
        lines({
            QStringLiteral("SELECT DISTINCT r.ev_class, quote_ident(dn.nspname) || '.' || "
                           "quote_ident(dc.relname)"),
            QStringLiteral("FROM pg_rewrite r"),
            QStringLiteral("JOIN pg_class v ON v.oid = r.ev_class JOIN pg_namespace vn ON vn.oid "
                           "= v.relnamespace"),
            QStringLiteral("JOIN pg_depend d ON d.classid = 'pg_rewrite'::regclass AND d.objid = "
                           "r.oid"),
            QStringLiteral("  AND d.refclassid = 'pg_class'::regclass AND d.refobjid <> "
                           "r.ev_class"),
            QStringLiteral("JOIN pg_class dc ON dc.oid = d.refobjid JOIN pg_namespace dn ON "
                           "dn.oid = dc.relnamespace"),
            QStringLiteral("WHERE vn.nspname = ANY (") + schemaList(schemas) +
                QStringLiteral("::text[]) AND v.relkind IN ('v', 'm')"),
            QStringLiteral("ORDER BY 1, 2;"),
        }),
    };
    // Each statement already ends in its own semicolon; the blank line merely separates them for a
    // reader of the text.
    return statements.join(QStringLiteral("\n\n"));
}

// Works from its arguments alone, without a connection, so take can run it on another thread. The
// schemas, extensions, types, sequences and functions go straight into the snapshot. Tables are
// gathered in a local list first, because six later replies still add to them, and are moved in at
// the end.
SchemaSnapshot SchemaSnapshot::fromReplies(const QList<PGStatementResult>& results,
                                           int64_t serverVersion, QString database,
                                           QDateTime takenAt) {
    // Has to come before the fixed indexes 0 to 11 below, which would otherwise reach past the end
    // of a short list.
    if (results.size() != kStatements) {
        throw unexpectedResponse();
    }
    SchemaSnapshot snapshot(serverVersion, std::move(database), std::move(takenAt), {});

    // The value is the schema's comment. obj_description gives NULL where there is none, and value
    // keeps that apart from a text.
    const PGStatementResult& schemaRows = results[0];
    for (int64_t row = 0; row < schemaRows.rowCount; ++row) {
        if (const auto name = value(schemaRows, row, 0)) {
            snapshot.schemas.insert(*name, value(schemaRows, row, 1));
        }
    }

    // This list covers the whole database, so it can name schemas that aren't in snapshot.schemas.
    const PGStatementResult& extensionRows = results[1];
    snapshot.extensions.reserve(extensionRows.rowCount);
    for (int64_t row = 0; row < extensionRows.rowCount; ++row) {
        snapshot.extensions.append({text(extensionRows, row, 0), text(extensionRows, row, 1),
                                    text(extensionRows, row, 2)});
    }

    // One row shape serves four kinds of type, so several cells are NULL by design: labels are
    // filled for enums, the base type for domains and ranges, checks for domains, attributes for
    // composites. A table's row type is also a composite in pg_type; the statement keeps those
    // whose pg_class entry has relkind 'c', so tables don't show up here a second time.
    const PGStatementResult& typeRows = results[2];
    for (int64_t row = 0; row < typeRows.rowCount; ++row) {
        UserType type;
        const QString letter = text(typeRows, row, 2);
        if (letter == u"e") {
            type.kind = UserType::Kind::enumeration;
        } else if (letter == u"d") {
            type.kind = UserType::Kind::domain;
        } else if (letter == u"c") {
            type.kind = UserType::Kind::composite;
        } else if (letter == u"r") {
            type.kind = UserType::Kind::range;
        } else {
            // The statement asks for these four letters and no others, so this is a backstop: a
            // type of another kind is dropped rather than recorded under a wrong one.
            continue;
        }
        type.schema = text(typeRows, row, 0);
        type.name = text(typeRows, row, 1);
        // In enumsortorder, the order in which the enum's values compare, which can differ from
        // the order they were added in.
        type.labels = stringArrayValue(typeRows, row, 3);
        // For a domain over varchar(20) this is "character varying(20)", modifier included; for a
        // range over integers it is the subtype, "integer". Enums and composites leave it empty.
        type.baseType = value(typeRows, row, 4);
        type.notNull = boolValue(typeRows, row, 5);
        type.defaultExpression = value(typeRows, row, 6);
        // Pairs of constraint name and definition, sorted by name, as in [["positive","CHECK
        // (VALUE > 0)"]].
        type.checks = parseStringLists(value(typeRows, row, 7));
        // Pairs of attribute name and formatted type, in declaration order. Dropped attributes are
        // filtered out by the statement.
        type.attributes = parseStringLists(value(typeRows, row, 8));
        type.comment = value(typeRows, row, 9);
        snapshot.types.append(std::move(type));
    }

    // Sequences behind identity columns are absent, as the statement skips those with an internal
    // dependency; the identity is recorded on the column instead. Sequences of serial columns are
    // present, with their owner.
    const PGStatementResult& sequenceRows = results[3];
    // Replaces a NULL cell with the fallback and passes other text on unchanged. The numbers stay
    // text throughout, so a bound such as 9223372036854775807 is never converted.
    const auto orDefault = [](std::optional<QString> cell, const char* fallback) {
        return cell ? *cell : QString::fromLatin1(fallback);
    };
    for (int64_t row = 0; row < sequenceRows.rowCount; ++row) {
        Sequence sequence;
        sequence.schema = text(sequenceRows, row, 0);
        sequence.name = text(sequenceRows, row, 1);
        sequence.type = orDefault(value(sequenceRows, row, 2), "bigint");
        sequence.start = orDefault(value(sequenceRows, row, 3), "1");
        sequence.increment = orDefault(value(sequenceRows, row, 4), "1");
        sequence.minimum = orDefault(value(sequenceRows, row, 5), "1");
        sequence.maximum = text(sequenceRows, row, 6); // no number is the fallback here
        sequence.cache = orDefault(value(sequenceRows, row, 7), "1");
        sequence.cycles = boolValue(sequenceRows, row, 8);
        // The owning column as schema, table and column, each quoted where needed, for example
        // public.orders.id. It comes from the automatic dependency that OWNED BY creates, and is
        // empty for a sequence that stands alone.
        sequence.ownedBy = value(sequenceRows, row, 9);
        sequence.comment = value(sequenceRows, row, 10);
        snapshot.sequences.append(std::move(sequence));
    }

    // Tables by OID; the later replies add to them through this map, never by searching.
    QList<Table> tables;
    // Holds positions in tables, not pointers, so an entry stays right when the list grows.
    // Nothing may be removed from tables or reordered while this map is in use.
    QHash<OID, qsizetype> byOID;
    const PGStatementResult& relationRows = results[4];
    tables.reserve(relationRows.rowCount);
    byOID.reserve(relationRows.rowCount);
    for (int64_t row = 0; row < relationRows.rowCount; ++row) {
        Table table;
        table.schema = text(relationRows, row, 1);
        table.name = text(relationRows, row, 2);
        const QString kind = text(relationRows, row, 3);
        // The statement returns the relkinds r, p, v and m, so the last branch stands for 'r', an
        // ordinary table.
        table.kind = kind == u"p"   ? Table::Kind::partitioned
                     : kind == u"v" ? Table::Kind::view
                     : kind == u"m" ? Table::Kind::materializedView
                                    : Table::Kind::table;
        table.unlogged = boolValue(relationRows, row, 4);
        table.rowSecurity = boolValue(relationRows, row, 5);
        table.forceRowSecurity = boolValue(relationRows, row, 6);
        // Filled for partitioned tables, for example "RANGE (created_at)". It is the key by which
        // the table is split, not its place within a parent; that is in the next two fields.
        table.partitionKey = value(relationRows, row, 7);
        // The parent's quoted name, filled for true partitions. A child made with plain INHERITS
        // has relispartition false and gets no value, which matters below, where this field
        // decides which columns are kept.
        table.partitionOf = value(relationRows, row, 8);
        table.partitionBound = value(relationRows, row, 9);
        // Empty for ordinary tables, but also for a view that counts as locked. The locked flag
        // below tells the two apart, so an empty definition alone doesn't mean that there is
        // nothing to compare.
        table.viewDefinition = value(relationRows, row, 10);
        // Storage options as the catalog keeps them, one "name=value" text each, such as
        // "fillfactor=70".
        table.options = stringArrayValue(relationRows, row, 11);
        table.comment = value(relationRows, row, 12);
        table.locked = boolValue(relationRows, row, 13);
        const OID oid = int32Value(relationRows, row, 0);
        const auto found = byOID.constFind(oid);
        if (found == byOID.cend()) {
            byOID.insert(oid, tables.size());
            tables.append(std::move(table));
        } else {
            // Overwriting in place keeps the position, so the entry in byOID still points at the
            // right table.
            tables[*found] = std::move(table); // the same OID twice: the later row holds
        }
    }
    // Finds the table for a row of a later reply; column 0 of each of those replies is the
    // relation's OID. A null result is normal: the relations statement leaves out tables that
    // belong to an extension, while the columns statement doesn't, so their columns arrive here
    // and find no table. Callers must skip such rows. The pointer leads into tables, so it holds
    // as long as nothing is appended to that list.
    const auto tableAt = [&](const PGStatementResult& rows, int64_t row) -> Table* {
        const auto it = byOID.constFind(int32Value(rows, row, 0));
        return it == byOID.cend() ? nullptr : &tables[*it];
    };

    // Rows come sorted by relation and then by attnum, so appending keeps the columns in table
    // order.
    const PGStatementResult& columnRows = results[5];
    for (int64_t row = 0; row < columnRows.rowCount; ++row) {
        Table* table = tableAt(columnRows, row);
        if (!table) {
            continue;
        }
        // A partition lists only the columns it declares itself.
        if (table->partitionOf && value(columnRows, row, 9) != u"t") {
            // For a partition created with PARTITION OF, the inherited columns have attislocal 'f'
            // and are skipped, which can leave its column list empty. A child made with plain
            // INHERITS has no partitionOf and so keeps its inherited columns too.
            continue;
        }
        Column column;
        column.name = text(columnRows, row, 1);
        column.type = text(columnRows, row, 2);
        column.notNull = boolValue(columnRows, row, 3);
        column.identity = ColumnIdentities::fromLetter(text(columnRows, row, 5));
        // An identity column gets its values from its own sequence, so no default is recorded
        // beside it. Generated columns aren't excluded: their cell is still read into
        // defaultExpression.
        if (!column.identity) {
            column.defaultExpression = value(columnRows, row, 4);
        }
        column.generated = ColumnGenerations::fromLetter(text(columnRows, row, 6));
        // Filled when the column's collation differs from its type's own; empty means the type's
        // collation, or a type that has none.
        column.collation = value(columnRows, row, 7);
        column.comment = value(columnRows, row, 8);
        table->columns.append(std::move(column));
    }

    // A letter that ConstraintKinds doesn't know gives no kind, and the table lookup is then
    // skipped. A non-null table therefore implies a kind, which is what makes *kind valid below.
    // Constraints inherited from a parent aren't in the reply: the statement asks for conislocal
    // and for a conparentid of 0.
    const PGStatementResult& constraintRows = results[6];
    for (int64_t row = 0; row < constraintRows.rowCount; ++row) {
        const auto kind = ConstraintKinds::fromLetter(text(constraintRows, row, 2));
        Table* table = kind ? tableAt(constraintRows, row) : nullptr;
        if (table) {
            table->constraints.append(
                {text(constraintRows, row, 1), *kind, text(constraintRows, row, 3)});
        }
    }

    // An index behind a primary key, unique or exclusion constraint isn't in this reply, so it is
    // recorded once, as the constraint. One made with CREATE UNIQUE INDEX is here. The statement
    // tests the constraint type because a foreign key's conindid names the index it refers to in
    // the other table; without that test, a plain unique index would vanish as soon as a foreign
    // key used it.
    const PGStatementResult& indexRows = results[7];
    for (int64_t row = 0; row < indexRows.rowCount; ++row) {
        if (Table* table = tableAt(indexRows, row)) {
            table->indexes.append({text(indexRows, row, 1), text(indexRows, row, 2)});
        }
    }

    // The last cell is tgenabled <> 'D', so the enabled modes O, R and A all become true and the
    // difference between them isn't kept.
    const PGStatementResult& triggerRows = results[8];
    for (int64_t row = 0; row < triggerRows.rowCount; ++row) {
        if (Table* table = tableAt(triggerRows, row)) {
            table->triggers.append({text(triggerRows, row, 1), text(triggerRows, row, 2),
                                    boolValue(triggerRows, row, 3)});
        }
    }

    const PGStatementResult& policyRows = results[9];
    for (int64_t row = 0; row < policyRows.rowCount; ++row) {
        Table* table = tableAt(policyRows, row);
        if (!table) {
            continue;
        }
        Policy policy;
        policy.name = text(policyRows, row, 1);
        const QString command = text(policyRows, row, 2);
        // polcmd stores one letter per command, with 'a' for INSERT (append) and 'w' for UPDATE
        // (write). A policy for all commands has '*', which reaches the last branch.
        policy.command = command == u"r"   ? QStringLiteral("SELECT")
                         : command == u"a" ? QStringLiteral("INSERT")
                         : command == u"w" ? QStringLiteral("UPDATE")
                         : command == u"d" ? QStringLiteral("DELETE")
                                           : QStringLiteral("ALL");
        policy.permissive = boolValue(policyRows, row, 3);
        // Role names sorted by the server, so the order in which a policy lists its roles makes no
        // difference. OID 0 in polroles means everyone and arrives as "PUBLIC".
        policy.roles = stringArrayValue(policyRows, row, 4);
        // This and withCheck stay empty when the policy has no such clause; an INSERT policy, for
        // one, can't have USING.
        policy.using_ = value(policyRows, row, 5);
        policy.withCheck = value(policyRows, row, 6);
        table->policies.append(std::move(policy));
    }

    // Overloads share schema and name, and the identity arguments tell them apart: f(integer) and
    // f(text) are two entries. Aggregates have to stay out of the statement because
    // pg_get_functiondef raises an error for them, which would fail the batch.
    const PGStatementResult& functionRows = results[10];
    snapshot.functions.reserve(functionRows.rowCount);
    for (int64_t row = 0; row < functionRows.rowCount; ++row) {
        Function function;
        function.schema = text(functionRows, row, 0);
        function.name = text(functionRows, row, 1);
        function.arguments = text(functionRows, row, 2);
        function.isProcedure = boolValue(functionRows, row, 3);
        // NULL for a procedure, which has no result type, hence value here and text for the cells
        // around it.
        function.result = value(functionRows, row, 4);
        function.definition = text(functionRows, row, 5);
        function.comment = value(functionRows, row, 6);
        snapshot.functions.append(std::move(function));
    }

    // A view depends on each column it reads, so pg_depend can hold several rows for one table;
    // SELECT DISTINCT folds them into one name. The names are quoted and carry their schema, as in
    // public."Order Items", and may lie in a schema that wasn't asked for, since the filter
    // applies to the view alone.
    const PGStatementResult& dependencyRows = results[11];
    for (int64_t row = 0; row < dependencyRows.rowCount; ++row) {
        const auto used = value(dependencyRows, row, 1);
        Table* table = used ? tableAt(dependencyRows, row) : nullptr;
        if (table) {
            table->dependsOn.append(*used);
        }
    }

    // Must stay last: byOID and tableAt refer to the local list, which is emptied by this move.
    snapshot.tables = std::move(tables);
    return snapshot;
}

// Takes the shared pointer by value, so the coroutine's frame holds the connection for as long as
// the query is pending. The names arrive already sorted by the server.
QCoro::Task<QStringList>
SchemaSnapshot::schemaNames(std::shared_ptr<DatabaseConnection> connection) {
    const QString sql = schemaNamesSQL();
    auto future = connection->query(sql);
    const PGStatementResult result = co_await future;
    QStringList names;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        if (const auto name = value(result, row, 0)) {
            names.append(*name);
        }
    }
    co_return names;
}

namespace {

// The batch's run, as its own coroutine so the retry loop can start it again. The text is
// held by the caller's frame: GCC 12 double-frees a by-value text parameter of a coroutine
// started from a capturing lambda.
QCoro::Task<QList<PGStatementResult>> runBatch(std::shared_ptr<DatabaseConnection> connection,
                                               const QString& sql) {
    // Returns the replies of the whole batch together, in statement order, as fromReplies expects
    // them.
    auto future = connection->queryAll(sql);
    co_return co_await future;
}

} // namespace

// Runs in three steps: ask for the session info, since the SQL depends on the server version; run
// the batch, with retries; build the snapshot on another thread. Both parameters are held by value
// because they are used after the first suspension.
QCoro::Task<SchemaSnapshot> SchemaSnapshot::take(std::shared_ptr<DatabaseConnection> connection,
                                                 QStringList schemas) {
    auto asking = connection->sessionInfo();
    const std::optional<PGSessionInfo> info = co_await asking;
    // Without session info the version goes to takeSQL as nullopt, which selects the text without
    // the trigger parent filter, while the snapshot further down records it as 0 with an empty
    // database name.
    const QString sql =
        takeSQL(schemas, info ? std::optional<int64_t>(info->serverVersion) : std::nullopt);
    // Each call starts a new coroutine, since one that has finished can't be run again. The
    // captured references stay valid across the retries because connection and sql live in this
    // coroutine's frame, which waits for them at the co_await.
    const auto run = [&connection, &sql] { return runBatch(connection, sql); };
    QList<PGStatementResult> results = co_await CatalogLoader::withTransientRetry(run);
    // The time at which the replies were in, in UTC, after any retries; not the time the snapshot
    // was asked for.
    QDateTime takenAt = QDateTime::currentDateTimeUtc();
    const int64_t serverVersion = info ? info->serverVersion : 0;
    QString database = info ? info->database : QString();
    // Big schemas take longer than a frame to read: built off the main thread.
    auto building = offMainThread(
        [results = std::move(results), serverVersion, database = std::move(database), takenAt]() {
            // Uses the lambda's own copies and nothing from the coroutine's frame. A wrong number
            // of replies makes fromReplies throw here, on the other thread.
            return fromReplies(results, serverVersion, database, takenAt);
        });
    co_return co_await building;
}

} // namespace velto
