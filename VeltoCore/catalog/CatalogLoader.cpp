/*
 * Reads a PostgreSQL database's structure with batches of SQL and turns the rows into a Catalog.
 * load fetches and parses the overview; fetchDetails then gets the per-relation details, trying
 * again after errors that pass, and applyDetails puts them into a catalog. The place of a
 * statement in its batch, and of a field in its row, is an agreement between the SQL builders and
 * the readers, so the two sides have to change together. Detail rows are read by parallel tasks
 * that write only to their own stretch, and are gathered by relation once every stretch is done.
 */
#include "VeltoCore/catalog/CatalogLoader.h"

#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/OffMainThread.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <limits>
#include <string_view>
#include <vector>

namespace velto::CatalogLoader {

namespace {

using namespace CellReaders;

// Expects pg_namespace under the alias n in the statement it is added to. The doubled backslashes
// reach the server as single ones, which make LIKE take the underscore literally: pg_temp_3 is
// left out, while a schema called pgxtempx3 stays.
const QString schemaFilter = QStringLiteral(
    "n.nspname <> 'pg_toast' AND n.nspname NOT LIKE 'pg\\_temp\\_%' AND n.nspname NOT LIKE "
    "'pg\\_toast\\_temp\\_%'");

// Locks of the reading connection itself are left out: inside the user's transaction the
// read runs on the primary, whose own locks never make it wait. A prepared transaction's
// lock has no pid and still counts.
const QString lockedRelationsExpression =
    QStringLiteral("coalesce((SELECT array_agg(l.relation) FROM pg_locks l\n"
                   "          WHERE l.locktype = 'relation' AND l.mode = 'AccessExclusiveLock'\n"
                   "            AND l.pid IS DISTINCT FROM pg_backend_pid()\n"
                   "            AND l.database = (SELECT oid FROM pg_database WHERE datname = "
                   "current_database())), '{}')");

// Makes one text of several statements, each closed by a semicolon. The server answers them in
// this order, which is what the readers' results[0], results[1] and so on rest on.
QString batch(const QStringList& statements) {
    return statements.join(QStringLiteral(";\n\n")) + QLatin1Char(';');
}

// Texts that repeat from table to table ("id", "integer", "public", "btree") as one shared
// QString each: every copy made apart cost an allocation to read, its memory while the
// catalog is held, and a free when it goes. Views into the result being read key the
// texts, so one of these must not outlive that result. Past kLimit distinct texts the
// rest are made apart, so a catalog of unique names holds no big table of them.
class SharedTexts {
public:
    // NULL and an empty text look alike in what this returns. Where the difference matters, as
    // between no default and a default, call value() instead.
    QString text(const Row& row, int64_t column) { return value(row, column).value_or(QString()); }

    std::optional<QString> value(const Row& row, int64_t column) {
        const auto cell = bytes(row, column);
        if (!cell) {
            return std::nullopt;
        }
        // Looked up by the raw bytes, so a repeated text costs neither decoding nor an allocation:
        // the copy returned shares its buffer with the one held.
        const auto found = m_texts.constFind(*cell);
        if (found != m_texts.constEnd()) {
            return *found;
        }
        QString made = QString::fromUtf8(*cell);
        // A full table only stops taking new texts; those it already holds are still found and
        // shared.
        if (m_texts.size() < kLimit) {
            m_texts.insert(*cell, made);
        }
        return made;
    }

private:
    static constexpr qsizetype kLimit = 65536;
    QHash<QByteArrayView, QString> m_texts;
};

// A JSON array of small integers as array_to_json prints an int2[] ("[1,2]"), read without
// a JSON parser; nothing when the text is any other shape, which the full reader judges.
std::optional<QList<qint16>> plainColumnNumbers(QByteArrayView cell) {
    // The size is tested first because front() and back() need a view that isn't empty.
    if (cell.size() < 2 || cell.front() != '[' || cell.back() != ']') {
        return std::nullopt;
    }
    QList<qint16> numbers;
    qsizetype i = 1;
    // The index of the closing bracket. The loop reads cell[i] only below it, so the bracket ends
    // the last number.
    const qsizetype end = cell.size() - 1;
    while (i < end && cell[i] == ' ') {
        ++i;
    }
    // An empty array is a proper answer, an empty list, and not a reason to go to the full reader.
    if (i == end) {
        return numbers;
    }
    for (;;) {
        const bool negative = cell[i] == '-';
        i += negative ? 1 : 0;
        // Where the digits start, after any sign. For "[-12,3]" this is 2: the digits give 12, the
        // sign makes it -12, the comma is stepped over and 3 is read the same way, after which i
        // equals end and the list is returned.
        const qsizetype digits = i;
        int value = 0;
        // Five digits at most: anything longer goes to the full reader, which bounds it.
        while (i < end && cell[i] >= '0' && cell[i] <= '9' && i - digits < 5) {
            // Five digits give at most 99999, so an int can't overflow here. 40000 gets through
            // this loop and is turned away by the range check.
            value = value * 10 + (cell[i] - '0');
            ++i;
        }
        // No digits, a leading zero in a longer number, or a sixth digit.
        if (i == digits || (cell[digits] == '0' && i - digits > 1) ||
            (i < end && cell[i] >= '0' && cell[i] <= '9')) {
            return std::nullopt;
        }
        // The sign goes on before the range check, because the range isn't symmetric: -32768 fits,
        // 32768 doesn't.
        value = negative ? -value : value;
        if (value < std::numeric_limits<qint16>::min() ||
            value > std::numeric_limits<qint16>::max()) {
            return std::nullopt;
        }
        numbers.append(static_cast<qint16>(value));
        while (i < end && cell[i] == ' ') {
            ++i;
        }
        if (i == end) {
            return numbers;
        }
        if (cell[i] != ',') {
            return std::nullopt;
        }
        ++i;
        while (i < end && cell[i] == ' ') {
            ++i;
        }
        if (i == end) {
            return std::nullopt; // a trailing comma
        }
    }
}

// A JSON array of 16-bit integers; anything else (NULL included) is an empty list.
QList<qint16> columnNumbers(const Row& r, int64_t column) {
    const auto cell = bytes(r, column);
    if (!cell) {
        return {};
    }
    if (auto plain = plainColumnNumbers(*cell)) {
        return std::move(*plain);
    }
    // The last argument turns exceptions off: malformed text gives a discarded value, which is not
    // an array and so ends as an empty list.
    const auto parsed =
        nlohmann::json::parse(std::string_view(cell->data(), size_t(cell->size())), nullptr, false);
    if (!parsed.is_array()) {
        return {};
    }
    QList<qint16> numbers;
    numbers.reserve(static_cast<qsizetype>(parsed.size()));
    for (const auto& element : parsed) {
        // One bad element gives up the whole list instead of being skipped. A foreign key's
        // columns and referenced columns belong together by position, and a gap would shift the
        // pairs.
        if (!element.is_number_integer()) {
            return {};
        }
        const auto number = element.get<int64_t>();
        if (number < std::numeric_limits<qint16>::min() ||
            number > std::numeric_limits<qint16>::max()) {
            return {};
        }
        numbers.append(static_cast<qint16>(number));
    }
    return numbers;
}

QChar firstCharacter(const Row& r, int64_t column) {
    const auto cell = bytes(r, column);
    // NULL and empty cells read as X, PostgreSQL's category for the unknown type, and front()
    // below is never called on an empty view.
    if (!cell || cell->isEmpty()) {
        return QChar(u'X');
    }
    // The category letter is ASCII; anything else is decoded as the text it starts.
    if (static_cast<unsigned char>(cell->front()) < 0x80) {
        return QChar(QLatin1Char(cell->front()));
    }
    return QString::fromUtf8(*cell).front();
}

// One row of the columns statement (the details' first, and relationColumnsSQL).
bool readColumn(const Row& r, SharedTexts& texts, CatalogColumn& column) {
    // DetailRows has already set this from the same field, but relationColumns calls this reader
    // directly and depends on it being set here.
    column.relationOID = int32Value(r, 0);
    column.number = static_cast<qint16>(intValue(r, 1).value_or(0));
    column.name = texts.text(r, 2);
    column.typeOID = int32Value(r, 3);
    // -1 is how PostgreSQL marks a type without a modifier, so a missing value reads as that.
    column.typeModifier = static_cast<qint32>(intValue(r, 4).value_or(-1));
    column.typeName = texts.text(r, 5);
    column.typeCategory = firstCharacter(r, 6);
    column.isNotNull = boolValue(r, 7);
    // Stays optional. NULL stands for a column without a default, and also for one whose relation
    // was locked when the statement ran, since the SQL withholds the expression then.
    column.defaultExpression = texts.value(r, 8);
    column.identity = ColumnIdentities::fromLetter(text(r, 9));
    column.generated = ColumnGenerations::fromLetter(text(r, 10));
    column.comment = value(r, 11);
    // No row is left out; the answer is there because DetailRows asks it of each reader.
    return true;
}

// Fields 0 to 7 of what readColumn reads, with pg_attribute as a and pg_type as t. The statement
// that uses them has to go on with the default, identity, generated and comment fields, in that
// order, as 8 to 11.
const QString columnFields = QStringLiteral(
    "a.attrelid, a.attnum, a.attname, a.atttypid, a.atttypmod, format_type(a.atttypid, "
    "a.atttypmod),\n       t.typcategory, a.attnotnull, ");

} // namespace

// Both batch readers throw this when the number of results isn't the one they index, before they
// touch any of them.
PGError unexpectedReplyError() {
    return PGError(PGError::Kind::internal,
                   QStringLiteral("Couldn’t read the database’s structure: the server’s reply "
                                  "wasn’t what Velto expected."));
}

// An SQL expression for an array of OIDs. It is never NULL, because coalesce gives an empty array
// when array_agg finds no lock.
QString lockedRelationsSQL() {
    return lockedRelationsExpression;
}

// Makes an expression that is NULL for a relation under another session's AccessExclusiveLock and
// valueExpression otherwise. Functions that print definitions may have to open the relation, and
// one such lock would then hold up the whole batch. With no locks the array is empty, and <> ALL
// over an empty array is true, so every value is computed. CASE matters here: the value is worked
// out only after the test has passed.
QString unlessLockedSQL(const QString& relationOIDExpression, const QString& valueExpression) {
    return QStringLiteral("CASE WHEN ") + relationOIDExpression + QStringLiteral(" <> ALL (") +
           lockedRelationsExpression + QStringLiteral(") THEN ") + valueExpression +
           QStringLiteral(" END");
}

// A generated column's expression names other columns of its table, so pg_get_expr needs the
// relation to print them. A plain default can't refer to columns, and 0 says that there is no
// relation to look at. Expects pg_attribute as a and pg_attrdef as d; without a pg_attrdef row the
// result is NULL.
QString columnDefaultSQL() {
    return QStringLiteral("CASE WHEN a.attgenerated = '' THEN pg_get_expr(d.adbin, 0) ELSE "
                          "pg_get_expr(d.adbin, d.adrelid) END");
}

// Six statements, which overviewFrom reads by position: server facts, schemas, relations, types,
// functions, extensions. Adding or moving one means changing the indexes and the count check
// there.
QString overviewSQL() {
    // The relations come unordered, since they end up in a hash by OID. Every table has a
    // composite type of its own in pg_type, so a type of kind 'c' is kept only if its pg_class
    // entry is of kind 'c' too, which means it was created as a type. Functions that belong to an
    // extension are left out through their pg_depend entry; builtinsSQL picks those up.
    const QStringList statements{
        QStringLiteral("SELECT current_setting('server_version_num')::int, current_user, "
                       "array_to_json(current_schemas(false))::text"),
        QStringLiteral("SELECT n.oid, n.nspname, obj_description(n.oid, 'pg_namespace'), "
                       "pg_get_userbyid(n.nspowner)\nFROM pg_namespace n\nWHERE ") +
            schemaFilter + QStringLiteral("\nORDER BY n.nspname"),
        QStringLiteral(
            "SELECT c.oid, c.relnamespace, n.nspname, c.relname, c.relkind, c.reltuples::bigint,\n"
            "       obj_description(c.oid, 'pg_class'), pg_get_userbyid(c.relowner), "
            "c.relispartition,\n"
            "       (SELECT i.inhparent FROM pg_inherits i WHERE i.inhrelid = c.oid LIMIT 1), "
            "c.relrowsecurity,\n"
            "       c.relpages\n"
            "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace\n"
            "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S') AND ") +
            schemaFilter,
        QStringLiteral(
            "SELECT t.oid, n.nspname, t.typname, t.typtype,\n"
            "       CASE WHEN t.typtype = 'e' THEN\n"
            "         (SELECT array_to_json(array_agg(e.enumlabel ORDER BY e.enumsortorder)) "
            "FROM pg_enum e WHERE e.enumtypid = t.oid)::text\n"
            "       END,\n"
            "       CASE WHEN t.typtype = 'd' THEN format_type(t.typbasetype, t.typtypmod) END\n"
            "FROM pg_type t JOIN pg_namespace n ON n.oid = t.typnamespace\n"
            "WHERE t.typtype IN ('e', 'd', 'r', 'c')\n"
            "  AND (t.typtype <> 'c' OR (SELECT c.relkind FROM pg_class c WHERE c.oid = "
            "t.typrelid) = 'c')\n"
            "  AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND ") +
            schemaFilter + QStringLiteral("\nORDER BY n.nspname, t.typname"),
        QStringLiteral(
            "SELECT p.oid, n.nspname, p.proname, pg_get_function_identity_arguments(p.oid),\n"
            "       coalesce(pg_get_function_result(p.oid), ''), p.prokind, l.lanname\n"
            "FROM pg_proc p\n"
            "JOIN pg_namespace n ON n.oid = p.pronamespace\n"
            "JOIN pg_language l ON l.oid = p.prolang\n"
            "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema') AND ") +
            schemaFilter +
            QStringLiteral("\n  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = p.oid "
                           "AND d.deptype = 'e')\nORDER BY n.nspname, p.proname"),
        QStringLiteral("SELECT e.extname, e.extversion, n.nspname\n"
                       "FROM pg_extension e JOIN pg_namespace n ON n.oid = e.extnamespace\n"
                       "ORDER BY e.extname"),
    };
    return batch(statements);
}

// Six statements, which applyDetails reads by position: columns, constraints, indexes, policies,
// triggers, locked relations. The first five sort by relation first, so that a relation's rows lie
// together and DetailRows makes few runs; the rest of the sort is the order in which a relation's
// items end up in its list.
QString detailsSQL(qint64 serverVersion) {
    // Index definitions are wrapped twice, for the table and for the index itself, because either
    // can be locked without the other.
    const auto U = unlessLockedSQL;
    // serverVersion has the form of server_version_num, so 130004 adds the condition and 120011
    // doesn't. The column tgparentid came with PostgreSQL 13, and naming it on an older server
    // would fail the whole batch. Where it exists, the condition leaves out the copies of a
    // partitioned table's trigger on its partitions.
    const QString triggerParent =
        serverVersion >= 130000 ? QStringLiteral("AND t.tgparentid = 0") : QString();
    // The last statement lists the relations locked at that point, which helps to tell a
    // definition that was withheld from one that doesn't exist.
    const QStringList statements{
        QStringLiteral("SELECT ") + columnFields +
            U(QStringLiteral("a.attrelid"), columnDefaultSQL()) +
            QStringLiteral(",\n       a.attidentity, a.attgenerated,\n"
                           "       col_description(a.attrelid, a.attnum)\n"
                           "FROM pg_attribute a\n"
                           "JOIN pg_class c ON c.oid = a.attrelid\n"
                           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                           "JOIN pg_type t ON t.oid = a.atttypid\n"
                           "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = "
                           "a.attnum\n"
                           "WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', "
                           "'p', 'v', 'm', 'f') AND ") +
            schemaFilter + QStringLiteral("\nORDER BY a.attrelid, a.attnum"),
        QStringLiteral("SELECT con.oid, con.conrelid, con.conname, con.contype, "
                       "array_to_json(con.conkey)::text, nullif(con.confrelid, 0),\n"
                       "       array_to_json(con.confkey)::text,\n       ") +
            U(QStringLiteral("con.conrelid"),
              QStringLiteral("pg_get_constraintdef(con.oid, true)")) +
            QStringLiteral(", nullif(con.conparentid, 0)\n"
                           "FROM pg_constraint con\n"
                           "JOIN pg_class c ON c.oid = con.conrelid\n"
                           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                           "WHERE con.contype IN ('p', 'u', 'f', 'c', 'x') AND ") +
            schemaFilter + QStringLiteral("\nORDER BY con.conrelid, con.contype, con.conname"),
        QStringLiteral("SELECT i.indexrelid, i.indrelid, ic.relname, i.indisunique, "
                       "i.indisprimary, i.indisvalid, am.amname,\n       ") +
            U(QStringLiteral("i.indrelid"),
              U(QStringLiteral("i.indexrelid"), QStringLiteral("pg_get_indexdef(i.indexrelid)"))) +
            QStringLiteral(",\n       array_to_json(i.indkey::int2[])::text,\n       ") +
            U(QStringLiteral("i.indrelid"), QStringLiteral("pg_get_expr(i.indpred, i.indrelid)")) +
            QStringLiteral("\nFROM pg_index i\n"
                           "JOIN pg_class ic ON ic.oid = i.indexrelid\n"
                           "JOIN pg_am am ON am.oid = ic.relam\n"
                           "JOIN pg_class c ON c.oid = i.indrelid\n"
                           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                           "WHERE ") +
            schemaFilter + QStringLiteral("\nORDER BY i.indrelid, ic.relname"),
        QStringLiteral("SELECT p.oid, p.polrelid, p.polname, p.polcmd, p.polpermissive,\n"
                       "       (SELECT array_to_json(array_agg(CASE WHEN r = 0 THEN 'PUBLIC' "
                       "ELSE pg_get_userbyid(r) END)) FROM unnest(p.polroles) r)::text,\n       ") +
            U(QStringLiteral("p.polrelid"), QStringLiteral("pg_get_expr(p.polqual, p.polrelid)")) +
            QStringLiteral(",\n       ") +
            U(QStringLiteral("p.polrelid"),
              QStringLiteral("pg_get_expr(p.polwithcheck, p.polrelid)")) +
            QStringLiteral("\nFROM pg_policy p\nORDER BY p.polrelid, p.polname"),
        QStringLiteral("SELECT t.oid, t.tgrelid, t.tgname, t.tgenabled, ") +
            U(QStringLiteral("t.tgrelid"), QStringLiteral("pg_get_triggerdef(t.oid, true)")) +
            QStringLiteral(",\n       quote_ident(pn.nspname) || '.' || quote_ident(p.proname), "
                           "t.tgfoid\n"
                           "FROM pg_trigger t\n"
                           "JOIN pg_class c ON c.oid = t.tgrelid\n"
                           "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                           "JOIN pg_proc p ON p.oid = t.tgfoid\n"
                           "JOIN pg_namespace pn ON pn.oid = p.pronamespace\n"
                           "WHERE NOT t.tgisinternal ") +
            triggerParent + QStringLiteral(" AND ") + schemaFilter +
            QStringLiteral("\nORDER BY t.tgrelid, t.tgname"),
        QStringLiteral("SELECT DISTINCT unnest(") + lockedRelationsExpression + QLatin1Char(')'),
    };
    return batch(statements) + QLatin1Char('\n');
}

// DISTINCT ON with this ORDER BY keeps one row per name, that of the overload with the fewest
// arguments. The window count is worked out before DISTINCT ON drops rows, so it covers all
// overloads that pass the filters: a function with variants of one, two and three arguments gives
// the one-argument row and a count of 3.
QString builtinsSQL() {
    return QStringLiteral(
        "SELECT DISTINCT ON (p.proname) p.proname, pg_get_function_identity_arguments(p.oid),\n"
        "       coalesce(pg_get_function_result(p.oid), ''), p.prokind, count(*) OVER (PARTITION "
        "BY p.proname)\n"
        "FROM pg_proc p\n"
        "JOIN pg_namespace n ON n.oid = p.pronamespace\n"
        "WHERE (n.nspname = 'pg_catalog' OR EXISTS (SELECT 1 FROM pg_depend d WHERE d.objid = "
        "p.oid AND d.deptype = 'e'))\n"
        "  AND p.prokind IN ('f', 'a', 'w') AND p.proname !~ '^_'\n"
        "  AND p.prorettype NOT IN ('trigger'::regtype, 'internal'::regtype, "
        "'event_trigger'::regtype, 'cstring'::regtype,\n"
        "    'language_handler'::regtype, 'fdw_handler'::regtype, 'index_am_handler'::regtype, "
        "'tsm_handler'::regtype,\n"
        "    'table_am_handler'::regtype)\n"
        "  AND NOT p.proargtypes::oid[] && ARRAY['internal'::regtype, 'cstring'::regtype]::oid[]\n"
        "  -- What PostgreSQL uses itself: operators, operator-class support, casts, aggregate "
        "steps, type I/O.\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_operator o WHERE o.oprcode = p.oid)\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_amproc a WHERE a.amproc = p.oid)\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_cast c WHERE c.castfunc = p.oid)\n"
        "  -- One row per step, so that each anti-join hashes instead of testing every pair.\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_aggregate a, unnest(ARRAY[a.aggtransfn, "
        "a.aggfinalfn, a.aggcombinefn,\n"
        "    a.aggserialfn, a.aggdeserialfn, a.aggmtransfn, a.aggminvtransfn, "
        "a.aggmfinalfn]::oid[]) f\n"
        "    WHERE f = p.oid)\n"
        "  AND NOT EXISTS (SELECT 1 FROM pg_type t, unnest(ARRAY[t.typinput, t.typoutput, "
        "t.typreceive, t.typsend,\n"
        "    t.typmodin, t.typmodout, t.typanalyze]::oid[]) f WHERE f = p.oid)\n"
        "ORDER BY p.proname, p.pronargs");
}

// The fields stand in the same order as in the first statement of detailsSQL, so readColumn serves
// both. The conditions on attnum and attisdropped belong in the LEFT JOIN: in WHERE they would
// remove the row that a relation without columns comes back with. $1 is the schema and $2 the
// relation name.
QString relationColumnsSQL() {
    // The relation's own row comes back even without columns: no row at all means that
    // there is no such relation.
    return QStringLiteral("SELECT ") + columnFields +
           unlessLockedSQL(QStringLiteral("a.attrelid"), columnDefaultSQL()) +
           QStringLiteral(",\n       a.attidentity, a.attgenerated,\n"
                          "       col_description(a.attrelid, a.attnum)\n"
                          "FROM pg_class c\n"
                          "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                          "LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND "
                          "NOT a.attisdropped\n"
                          "LEFT JOIN pg_type t ON t.oid = a.atttypid\n"
                          "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = "
                          "a.attnum\n"
                          "WHERE n.nspname = $1 AND c.relname = $2 AND c.relkind IN ('r', 'p', "
                          "'v', 'm', 'f')\n"
                          "ORDER BY a.attnum");
}

// Waits without blocking the thread, whose event loop has to run for the timer to fire. The timer
// is a local of the coroutine and so lives in its frame until the wait is over.
QCoro::Task<void> retryWait(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer; // the library's timer awaiter
}

// Tells whether the same request may succeed a moment later. Anything that isn't a PGError, or has
// no SQLSTATE, counts as lasting.
bool isTransientError(const std::exception& error) {
    const auto* pg = dynamic_cast<const PGError*>(&error);
    if (!pg || !pg->sqlState) {
        return false;
    }
    // lock_not_available: another session held a lock that this one couldn't get.
    if (*pg->sqlState == u"55P03") {
        return true;
    }
    // XX000 is PostgreSQL's code for internal errors of every sort, so the code alone isn't
    // enough. These two messages come up when a relation or another object is dropped while its
    // catalog rows are being read, and the next read no longer meets it.
    return *pg->sqlState == u"XX000" &&
           (pg->message.contains(QLatin1String("could not open relation")) ||
            pg->message.contains(QLatin1String("cache lookup failed")));
}

bool isTransientError(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined, so it is answered before the try.
    if (!error) {
        return false;
    }
    try {
        // Throwing it again is how the held exception gets a type that can be examined; it never
        // leaves this function.
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return isTransientError(e);
    } catch (...) {
        return false;
    }
}

namespace {

// Works on the results alone, without the connection, which is what lets load run it on another
// thread. Rows whose kind letter isn't known are skipped throughout.
Catalog overviewFrom(const QList<PGStatementResult>& results) {
    if (results.size() != 6) {
        throw unexpectedReplyError();
    }
    const PGStatementResult& facts = results[0];
    // If the facts statement has no row, the catalog gets version 0 and empty values and the rest
    // is still read.
    Catalog catalog(facts.rowCount > 0 ? intValue(facts, 0, 0).value_or(0) : 0,
                    facts.rowCount > 0 ? text(facts, 0, 1) : QString(),
                    facts.rowCount > 0 ? stringArrayValue(facts, 0, 2) : QStringList());

    const PGStatementResult& schemas = results[1];
    catalog.schemas.reserve(schemas.rowCount);
    for (int64_t row = 0; row < schemas.rowCount; ++row) {
        // The values are matched to the fields by position, here as for types, functions and
        // extensions below, so reordering a struct's members means reordering these too.
        catalog.schemas.append({int32Value(schemas, row, 0), text(schemas, row, 1),
                                value(schemas, row, 2), text(schemas, row, 3)});
    }

    const PGStatementResult& relations = results[2];
    catalog.relations.reserve(relations.rowCount);
    SharedTexts texts;
    forEachRow(relations, 0, relations.rowCount, [&](const Row& row) {
        const auto kind = RelationKinds::fromLetter(text(row, 4));
        if (!kind) {
            return;
        }
        CatalogRelation relation;
        relation.oid = int32Value(row, 0);
        relation.schemaOID = int32Value(row, 1);
        relation.schemaName = texts.text(row, 2);
        relation.name = text(row, 3);
        relation.kind = *kind;
        relation.comment = value(row, 6);
        relation.owner = texts.text(row, 7);
        relation.isPartition = boolValue(row, 8);
        relation.parentOID = optionalInt32Value(row, 9);
        relation.rowLevelSecurity = boolValue(row, 10);
        relation.dialect = SQLDialect::postgres;
        const int64_t tuples = intValue(row, 5).value_or(-1);
        const auto pages = intValue(row, 11);
        // Views and sequences have no useful row count. A negative reltuples means that the table
        // was never analyzed; servers that don't use -1 leave 0 rows and 0 pages instead. So 0
        // rows in 0 pages gives no estimate, while 0 rows in 5 pages is taken as a real zero.
        const bool noEstimate = *kind == RelationKind::view || *kind == RelationKind::sequence ||
                                tuples < 0 || (tuples == 0 && (!pages || *pages == 0));
        if (!noEstimate) {
            relation.estimatedRows = tuples;
        }
        catalog.relations.insert(relation.oid, std::move(relation));
    });

    // A partitioned table's estimate is the sum over its partitions.
    QHash<OID, QList<OID>> children;
    for (const auto& relation : std::as_const(catalog.relations)) {
        // Plain inheritance has rows in pg_inherits too, so its children are collected as well.
        // They have no effect, because only partitioned tables are summed below.
        if (relation.parentOID) {
            children[*relation.parentOID].append(relation.oid);
        }
    }
    // Deepest tables first, so a partition that is itself partitioned brings its
    // own sum to its parent rather than the server's estimate of zero rows.
    const auto depth = [&catalog](OID oid) {
        int levels = 0;
        // Counts the steps up to a relation without a parent, so a top-level table has depth 0.
        // The limit of 64 ends the walk even if the parent links form a loop.
        for (auto parent = catalog.relations.value(oid).parentOID; parent && levels < 64;
             parent = catalog.relations.value(*parent).parentOID) {
            ++levels;
        }
        return levels;
    };
    QList<std::pair<int, OID>> partitioned;
    for (const auto& relation : std::as_const(catalog.relations)) {
        if (relation.kind == RelationKind::partitionedTable) {
            partitioned.append({depth(relation.oid), relation.oid});
        }
    }
    // Tables of equal depth can't contain one another, so their order among themselves doesn't
    // matter and an unstable sort will do.
    std::sort(partitioned.begin(), partitioned.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    // Take a table with a plain partition of 100 rows and a partitioned one whose own partitions
    // have 30 and 20. The inner table has depth 1 and comes first, with 50; the outer one, at
    // depth 0, then adds 100 and 50 to get 150.
    for (const auto& [levels, oid] : std::as_const(partitioned)) {
        qint64 sum = 0;
        for (const OID child : children.value(oid)) {
            // Partitions without an estimate add nothing, so the sum covers only those that have
            // one. With no partitions at all the result is 0, not a missing estimate.
            if (const auto estimate = catalog.relations.value(child).estimatedRows) {
                sum += *estimate;
            }
        }
        catalog.relations[oid].estimatedRows = sum;
    }

    const PGStatementResult& types = results[3];
    for (int64_t row = 0; row < types.rowCount; ++row) {
        const auto kind = CatalogTypeKinds::fromLetter(text(types, row, 3));
        if (!kind) {
            continue;
        }
        catalog.types.append({int32Value(types, row, 0), text(types, row, 1), text(types, row, 2),
                              *kind, stringArrayValue(types, row, 4), value(types, row, 5)});
    }

    const PGStatementResult& functions = results[4];
    for (int64_t row = 0; row < functions.rowCount; ++row) {
        const auto kind = FunctionKinds::fromLetter(text(functions, row, 5));
        if (!kind) {
            continue;
        }
        catalog.functions.append({int32Value(functions, row, 0), text(functions, row, 1),
                                  text(functions, row, 2), text(functions, row, 3),
                                  text(functions, row, 4), *kind, text(functions, row, 6)});
    }

    const PGStatementResult& extensions = results[5];
    for (int64_t row = 0; row < extensions.rowCount; ++row) {
        catalog.extensions.append(
            {text(extensions, row, 0), text(extensions, row, 1), text(extensions, row, 2)});
    }
    return catalog;
}

} // namespace

// The pointer is taken by value so that the coroutine's frame keeps the connection alive while it
// is suspended. The results are moved into the parsing task for the same reason: the readers look
// straight into their bytes, and those must last as long as the parsing does.
QCoro::Task<Catalog> load(std::shared_ptr<DatabaseConnection> connection) {
    QList<PGStatementResult> results = co_await connection->queryAll(overviewSQL());
    // Tens of thousands of rows take longer than a frame to read: not on the main thread.
    auto parsing = offMainThread([results = std::move(results)] { return overviewFrom(results); });
    co_return co_await parsing;
}

// Runs the details batch up to four times. After the first three transient failures it waits 50,
// 100 and 150 ms, 300 ms in all; a fourth failure, or one that isn't transient, goes to the
// caller. Each try sends the whole batch again, so the results never mix two attempts.
QCoro::Task<QList<PGStatementResult>> fetchDetails(std::shared_ptr<DatabaseConnection> connection,
                                                   qint64 serverVersion) {
    const QString sql = detailsSQL(serverVersion);
    // The retry loop of withTransientRetry, written out: GCC 12 double-frees a
    // by-value text parameter of a coroutine started from a capturing lambda.
    for (int retry = 1;; ++retry) {
        // co_await isn't allowed inside a catch handler, so the exception is carried out of it and
        // the wait takes place after the try block.
        std::exception_ptr failure;
        std::optional<QList<PGStatementResult>> results;
        try {
            auto future = connection->queryAll(sql);
            results.emplace(co_await future);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            co_return std::move(*results);
        }
        if (retry > 3 || !isTransientError(failure)) {
            std::rethrow_exception(failure);
        }
        co_await retryWait(std::chrono::milliseconds(50 * retry));
    }
}

namespace {

// Rows per stretch of a details statement that one thread reads at a time.
constexpr int64_t kStretchRows = 8192;

// One details statement, read in stretches (each on whichever thread takes it) into runs
// of consecutive rows of one relation, then gathered by relation in row order. `read`
// fills an item made in its place from a row, or answers false to leave the row out.
template <typename T, typename Read>
class DetailRows {
public:
    DetailRows(const PGStatementResult& rows, int64_t relationColumn, Read read)
        : m_rows(rows), m_relationColumn(relationColumn), m_read(read) {
        // 20,000 rows make three stretches: 0 to 8192, 8192 to 16384 and 16384 to 20,000, with
        // each end left out. With no rows there are no stretches and no tasks.
        for (int64_t begin = 0; begin < rows.rowCount; begin += kStretchRows) {
            m_stretches.push_back({begin, std::min(rows.rowCount, begin + kStretchRows), {}});
        }
    }

    /// One task per stretch; each writes only its own stretch.
    void addTasks(std::vector<std::function<void()>>& tasks) {
        for (Stretch& stretch : m_stretches) {
            // The task holds this and a reference into m_stretches, so the object must stay where
            // it is, and the vector unchanged, until the tasks have run.
            tasks.push_back([this, &stretch] { readStretch(stretch); });
        }
    }

    // Call it once, after all tasks of addTasks have finished: it reads every stretch and moves
    // the items out. Stretches and runs are walked in row order, so a relation whose rows cross
    // from one stretch into the next gets its two runs joined in the order the server sent them.
    QHash<OID, QList<T>> gather() {
        QHash<OID, QList<T>> byRelation;
        qsizetype runs = 0;
        for (const Stretch& stretch : m_stretches) {
            runs += stretch.runs.size();
        }
        // The number of runs is at least the number of relations, so the hash doesn't have to grow
        // while it is filled.
        byRelation.reserve(runs);
        for (Stretch& stretch : m_stretches) {
            for (auto& [oid, items] : stretch.runs) {
                if (items.isEmpty()) {
                    continue; // every row of it left out
                }
                QList<T>& held = byRelation[oid];
                // The first run is taken over whole, without moving items one by one. For most
                // relations in sorted rows that is all there is to do.
                if (held.isEmpty()) {
                    held = std::move(items);
                } else {
                    held.append(std::move(items)); // rows of a relation apart or across stretches
                }
            }
            stretch.runs.clear();
        }
        return byRelation;
    }

private:
    // Rows from begin up to but not including end, with their runs in row order. The same OID can
    // head more than one run if its rows aren't adjacent.
    struct Stretch {
        int64_t begin = 0;
        int64_t end = 0;
        QList<std::pair<OID, QList<T>>> runs;
    };

    void readStretch(Stretch& stretch) {
        // One per stretch, because the table isn't locked and stretches are read at the same time.
        // A text found in two stretches is therefore held twice.
        SharedTexts texts;
        forEachRow(m_rows, stretch.begin, stretch.end, [&](const Row& row) {
            const OID oid = int32Value(row, m_relationColumn);
            if (stretch.runs.isEmpty() || stretch.runs.back().first != oid) {
                stretch.runs.emplaceBack(oid, QList<T>());
            }
            // Fetched for each row and after any emplaceBack on runs, since growing that list can
            // move its elements and would leave an older reference dangling.
            QList<T>& run = stretch.runs.back().second;
            T& item = run.emplaceBack();
            item.relationOID = oid;
            // The item was added before it was known whether the row counts, so a refusal takes it
            // off again. That can leave the run empty, which gather passes over.
            if (!m_read(row, texts, item)) {
                run.removeLast();
            }
        });
    }

    // A reference, not a copy: the statement's result has to outlive this object.
    const PGStatementResult& m_rows;
    int64_t m_relationColumn;
    // Called by several tasks at once, so it must not keep state between calls. The readers used
    // here are plain functions that write only to their arguments.
    Read m_read;
    std::vector<Stretch> m_stretches;
};

// Lets the caller name the item type alone and has the reader's type deduced.
template <typename T, typename Read>
DetailRows<T, Read> detailRows(const PGStatementResult& rows, int64_t relationColumn, Read read) {
    return DetailRows<T, Read>(rows, relationColumn, read);
}

bool readConstraint(const Row& row, SharedTexts& texts, CatalogConstraint& constraint) {
    const auto kind = ConstraintKinds::fromLetter(text(row, 3));
    if (!kind) {
        return false;
    }
    constraint.oid = int32Value(row, 0);
    constraint.name = text(row, 2);
    constraint.kind = *kind;
    constraint.columns = columnNumbers(row, 4);
    // The SQL turns an OID of 0 into NULL, so a constraint that isn't a foreign key has no value
    // here instead of a 0 that looks like a relation. parentOID below is handled the same way.
    constraint.referencedRelationOID = optionalInt32Value(row, 5);
    constraint.referencedColumns = columnNumbers(row, 6);
    // Texts such as PRIMARY KEY (id) recur from table to table, hence the shared copy. The text is
    // empty if the relation was locked, as NULL reads as empty.
    constraint.definition = texts.text(row, 7);
    constraint.parentOID = optionalInt32Value(row, 8);
    return true;
}

bool readIndex(const Row& row, SharedTexts& texts, CatalogIndex& index) {
    index.oid = int32Value(row, 0);
    index.name = text(row, 2);
    index.isUnique = boolValue(row, 3);
    index.isPrimary = boolValue(row, 4);
    index.isValid = boolValue(row, 5);
    index.method = texts.text(row, 6);
    // Contains the names of the index and its table, so it hardly repeats and isn't shared. It is
    // empty if either of the two was locked.
    index.definition = text(row, 7);
    // Where the index has an expression instead of a column, PostgreSQL puts 0, so not every entry
    // is a column number.
    index.columns = columnNumbers(row, 8);
    // No value for an index that covers all rows, and none if the table was locked.
    index.predicate = value(row, 9);
    return true;
}

bool readPolicy(const Row& row, SharedTexts&, CatalogPolicy& policy) {
    policy.oid = int32Value(row, 0);
    policy.name = text(row, 2);
    // PostgreSQL's letters aren't the initials of the commands: a is INSERT and w is UPDATE. The
    // star, NULL and any other letter end as ALL.
    const QString letter = value(row, 3).value_or(QStringLiteral("*"));
    if (letter == u"r") {
        policy.command = QStringLiteral("SELECT");
    } else if (letter == u"a") {
        policy.command = QStringLiteral("INSERT");
    } else if (letter == u"w") {
        policy.command = QStringLiteral("UPDATE");
    } else if (letter == u"d") {
        policy.command = QStringLiteral("DELETE");
    } else {
        policy.command = QStringLiteral("ALL");
    }
    policy.permissive = boolValue(row, 4);
    policy.roles = stringArrayValue(row, 5);
    policy.using_ = value(row, 6);
    policy.withCheck = value(row, 7);
    return true;
}

bool readTrigger(const Row& row, SharedTexts& texts, CatalogTrigger& trigger) {
    trigger.oid = int32Value(row, 0);
    trigger.name = text(row, 2);
    // Only D means disabled. The other letters say in which replication role the trigger fires,
    // and they count as enabled, as does NULL.
    trigger.isEnabled = value(row, 3) != QStringLiteral("D");
    trigger.definition = text(row, 4);
    trigger.function = texts.text(row, 5);
    trigger.functionOID = int32Value(row, 6);
    return true;
}

} // namespace

// Replaces the catalog's details with those of one fetchDetails reply. The work goes in two
// rounds, reading and then gathering, into local maps; the catalog itself is written only at the
// end, so a reply of the wrong size leaves it unchanged.
void applyDetails(const QList<PGStatementResult>& results, Catalog& catalog) {
    if (results.size() != 6) {
        throw unexpectedReplyError();
    }
    // A big database's details are hundreds of thousands of rows: read in stretches on the
    // pool as well as here, then gathered by relation, each kind on a thread of its own.
    auto columns = detailRows<CatalogColumn>(results[0], 0, readColumn);
    // The number is the field that holds the relation's OID. It is 1 for these four, whose rows
    // start with the OID of the item itself, and 0 for columns, whose rows start with the
    // relation.
    auto constraints = detailRows<CatalogConstraint>(results[1], 1, readConstraint);
    auto indexes = detailRows<CatalogIndex>(results[2], 1, readIndex);
    auto policies = detailRows<CatalogPolicy>(results[3], 1, readPolicy);
    auto triggers = detailRows<CatalogTrigger>(results[4], 1, readTrigger);
    std::vector<std::function<void()>> tasks;
    columns.addTasks(tasks);
    constraints.addTasks(tasks);
    indexes.addTasks(tasks);
    policies.addTasks(tasks);
    triggers.addTasks(tasks);
    // Looks at tasks by reference, so the same lambda runs the second round once the list has been
    // refilled.
    const auto runTasks = [&tasks] {
        forEachChunk(qsizetype(tasks.size()), 1, [&tasks](qsizetype begin, qsizetype end) {
            for (qsizetype i = begin; i < end; ++i) {
                tasks[size_t(i)]();
            }
        });
    };
    // Every stretch has to be read before the gathering starts, because gather goes through all of
    // them and empties them.
    runTasks();

    QHash<OID, QList<CatalogColumn>> columnMap;
    QHash<OID, QList<CatalogConstraint>> constraintMap;
    QHash<OID, QList<CatalogIndex>> indexMap;
    QHash<OID, QList<CatalogPolicy>> policyMap;
    QHash<OID, QList<CatalogTrigger>> triggerMap;
    // Replaces the finished reading tasks. Each new task writes to maps that no other one touches,
    // so they need no lock.
    tasks = {[&] { columnMap = columns.gather(); }, [&] { constraintMap = constraints.gather(); },
             [&] { indexMap = indexes.gather(); },
             [&] {
                 policyMap = policies.gather();
                 triggerMap = triggers.gather();
             }};
    runTasks();

    QSet<OID> locked;
    const PGStatementResult& lockedRows = results[5];
    for (int64_t row = 0; row < lockedRows.rowCount; ++row) {
        locked.insert(int32Value(lockedRows, row, 0));
    }

    // Nothing is parsed from here on; the finished maps are moved in whole and take the place of
    // the old ones. A relation without, say, triggers has no entry in that map, so a lookup has to
    // allow for a missing key.
    catalog.columns = std::move(columnMap);
    catalog.constraints = std::move(constraintMap);
    catalog.indexes = std::move(indexMap);
    catalog.policies = std::move(policyMap);
    catalog.triggers = std::move(triggerMap);
    catalog.lockedRelations = std::move(locked);
    // Tells maps that are empty because nothing was found from maps that haven't been filled yet.
    catalog.detailsLoaded = true;
}

QCoro::Task<QList<BuiltinFunction>> builtins(std::shared_ptr<DatabaseConnection> connection) {
    const PGStatementResult result = co_await connection->query(builtinsSQL());
    QList<BuiltinFunction> functions;
    functions.reserve(result.rowCount);
    for (int64_t row = 0; row < result.rowCount; ++row) {
        BuiltinFunction function;
        function.name = text(result, row, 0);
        function.arguments = text(result, row, 1);
        function.result = text(result, row, 2);
        // A NULL letter and an unknown one both end as a plain function, so the row is kept either
        // way.
        function.kind =
            BuiltinFunction::kindFromLetter(value(result, row, 3).value_or(QStringLiteral("f")))
                .value_or(BuiltinFunction::Kind::function);
        const auto overloads = value(result, row, 4);
        // Falls back to 1, since the row itself stands for at least one function.
        function.overloads = overloads ? intValue(result, row, 4).value_or(1) : 1;
        functions.append(std::move(function));
    }
    co_return functions;
}

// Returns nothing if no relation of a listed kind has this name, and an empty list if the relation
// exists but has no columns. The names are taken by value because the coroutine may be suspended
// after the caller's own strings are gone.
QCoro::Task<std::optional<QList<CatalogColumn>>>
relationColumns(std::shared_ptr<DatabaseConnection> connection, QString schemaName, QString name) {
    // Sent as parameters and not written into the SQL, so names with quotes or capitals need no
    // escaping and are compared exactly.
    QList<std::optional<QString>> parameters;
    parameters.append(std::move(schemaName));
    parameters.append(std::move(name));
    const PGStatementResult result =
        co_await connection->query(relationColumnsSQL(), StatementParameters(parameters));
    if (result.rowCount == 0) {
        co_return std::nullopt;
    }
    QList<CatalogColumn> columns;
    // Declared after result and so destroyed before it, as its keys point into the result's bytes.
    SharedTexts texts;
    forEachRow(result, 0, result.rowCount, [&](const Row& row) {
        if (bytes(row, 1)) { // a relation without columns has one row of NULLs
            readColumn(row, texts, columns.emplaceBack());
        }
    });
    co_return columns;
}

} // namespace velto::CatalogLoader
