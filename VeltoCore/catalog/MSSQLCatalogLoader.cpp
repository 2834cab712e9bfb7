/*
 * Builds a Catalog of a SQL Server database by running fixed queries over the sys views and
 * turning their rows into catalog structs. load() drives it and fills one Catalog step by step.
 * The order counts: relations are kept only if their schema was read before, and index and foreign
 * key definitions look up column names that the column step has stored. Cells are read by
 * position, so a change to a select list must be matched by the column numbers in load().
 * Relations, constraints, indexes and triggers get ids derived from their names, which lets rows
 * of separate queries meet under one key, while schemas, types and routines keep the server's
 * numeric ids.
 */
#include "VeltoCore/catalog/MSSQLCatalogLoader.h"

#include "ClientCore/TypeOID.h"
#include "MSSQLClient/MSSQLNames.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/StableOID.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>
#include <QHash>

#include <algorithm>
#include <limits>

namespace velto::MSSQLCatalogLoader {

namespace {

using CellReaders::boolValue;
using CellReaders::intValue;
using CellReaders::value;

// SERVERPROPERTY and DATABASEPROPERTYEX return sql_variant, so the casts give the client plain
// strings and integers to read.
const QString serverQuery =
    QStringLiteral("SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), "
                   "CAST(SERVERPROPERTY('EngineEdition') AS int),\n"
                   "       USER_NAME(), SCHEMA_NAME(), CAST(DATABASEPROPERTYEX(DB_NAME(), "
                   "'Collation') AS nvarchar(128)),\n"
                   "       CAST(SERVERPROPERTY('Edition') AS nvarchar(128))");

// The schemas of the fixed database roles, such as db_owner, have ids from 16384 up, so the id
// test leaves them out. The description is left-joined because a schema without an MS_Description
// property must still be listed.
const QString schemaQuery = QStringLiteral(
    "SELECT s.schema_id, s.name, USER_NAME(s.principal_id), CAST(ep.value AS nvarchar(max))\n"
    "FROM sys.schemas s\n"
    "LEFT JOIN sys.extended_properties ep ON ep.class = 3 AND ep.major_id = s.schema_id AND "
    "ep.minor_id = 0\n"
    "  AND ep.name = 'MS_Description'\n"
    "WHERE s.schema_id < 16384 AND s.name NOT IN ('sys', 'INFORMATION_SCHEMA', 'guest')\n"
    "ORDER BY s.name");

// Rows are summed over partitions of index_id 0 (heap) or 1 (clustered index) only. Other indexes
// hold the same rows again, so counting them would multiply the total. RTRIM is needed because
// o.type is char(2) and a table comes back as "U" plus a space.
const QString relationQuery =
    QStringLiteral("SELECT s.name, o.name, RTRIM(o.type),\n"
                   "       (SELECT SUM(p.rows) FROM sys.partitions p WHERE p.object_id = "
                   "o.object_id AND p.index_id IN (0, 1)),\n"
                   "       CAST(ep.value AS nvarchar(max))\n"
                   "FROM sys.objects o\n"
                   "JOIN sys.schemas s ON s.schema_id = o.schema_id\n"
                   "LEFT JOIN sys.extended_properties ep ON ep.class = 1 AND ep.major_id = "
                   "o.object_id AND ep.minor_id = 0\n"
                   "  AND ep.name = 'MS_Description'\n"
                   "WHERE o.type IN ('U', 'V', 'SO') AND o.is_ms_shipped = 0");

// sys.types is joined twice: ut is the type as declared, bt the system type below it. For an alias
// type the two names differ. CLR types such as geography have no matching bt row, which is why
// that join is a left join and load() falls back to the declared name. Sorting by column_id fixes
// the order in which columns reach the catalog.
const QString columnQuery = QStringLiteral(
    "SELECT s.name, o.name, c.column_id, c.name, bt.name, ut.name, ut.is_user_defined, "
    "SCHEMA_NAME(ut.schema_id),\n"
    "       c.max_length, c.precision, c.scale, c.is_nullable, c.is_identity, c.is_computed, "
    "cc.is_persisted,\n"
    "       cc.definition, dc.name, dc.definition, c.collation_name, c.generated_always_type,\n"
    "       CAST(ep.value AS nvarchar(max))\n"
    "FROM sys.columns c\n"
    "JOIN sys.objects o ON o.object_id = c.object_id AND o.type IN ('U', 'V') AND o.is_ms_shipped "
    "= 0\n"
    "JOIN sys.schemas s ON s.schema_id = o.schema_id\n"
    "JOIN sys.types ut ON ut.user_type_id = c.user_type_id\n"
    "LEFT JOIN sys.types bt ON bt.user_type_id = c.system_type_id\n"
    "LEFT JOIN sys.computed_columns cc ON cc.object_id = c.object_id AND cc.column_id = "
    "c.column_id\n"
    "LEFT JOIN sys.default_constraints dc ON dc.object_id = c.default_object_id\n"
    "LEFT JOIN sys.extended_properties ep ON ep.class = 1 AND ep.major_id = c.object_id AND "
    "ep.minor_id = c.column_id\n"
    "  AND ep.name = 'MS_Description'\n"
    "ORDER BY s.name, o.name, c.column_id");

// The index columns are packed into one string of ",column:descending:included" entries, which
// positionList() takes apart. Key columns sort first in key order, and that order ends up in the
// definition. Reading the XML through .value() gives plain text instead of escaped markup. Type 0
// is a heap, not an index, so it is filtered out.
const QString indexQuery =
    QStringLiteral("SELECT s.name, o.name, i.name, i.type_desc, i.is_unique, i.is_primary_key, "
                   "i.is_unique_constraint,\n"
                   "       i.is_disabled, i.filter_definition,\n"
                   "       (SELECT CONCAT(',', ic.column_id, ':', CAST(ic.is_descending_key AS "
                   "int), ':', CAST(ic.is_included_column AS int))\n"
                   "        FROM sys.index_columns ic WHERE ic.object_id = i.object_id AND "
                   "ic.index_id = i.index_id\n"
                   "        ORDER BY ic.is_included_column, ic.key_ordinal, ic.index_column_id\n"
                   "        FOR XML PATH(''), TYPE).value('.', 'nvarchar(max)')\n"
                   "FROM sys.indexes i\n"
                   "JOIN sys.objects o ON o.object_id = i.object_id AND o.type IN ('U', 'V') AND "
                   "o.is_ms_shipped = 0\n"
                   "JOIN sys.schemas s ON s.schema_id = o.schema_id\n"
                   "WHERE i.type > 0 AND i.name IS NOT NULL\n"
                   "ORDER BY s.name, o.name, i.index_id");

// Column pairs are packed as ",parent:referenced" in constraint_column_id order, so the n-th
// parent column always belongs to the n-th referenced column.
const QString foreignKeyQuery = QStringLiteral(
    "SELECT SCHEMA_NAME(p.schema_id), p.name, fk.name, SCHEMA_NAME(r.schema_id), r.name,\n"
    "       fk.delete_referential_action_desc, fk.update_referential_action_desc,\n"
    "       (SELECT CONCAT(',', fkc.parent_column_id, ':', fkc.referenced_column_id)\n"
    "        FROM sys.foreign_key_columns fkc WHERE fkc.constraint_object_id = fk.object_id\n"
    "        ORDER BY fkc.constraint_column_id FOR XML PATH(''), TYPE).value('.', "
    "'nvarchar(max)')\n"
    "FROM sys.foreign_keys fk\n"
    "JOIN sys.objects p ON p.object_id = fk.parent_object_id\n"
    "JOIN sys.objects r ON r.object_id = fk.referenced_object_id");

// parent_column_id is 0 for a check declared on the table rather than on one column.
const QString checkQuery = QStringLiteral(
    "SELECT SCHEMA_NAME(o.schema_id), o.name, cc.name, cc.parent_column_id, cc.definition\n"
    "FROM sys.check_constraints cc JOIN sys.objects o ON o.object_id = cc.parent_object_id");

// The inner join drops database-level triggers, whose parent_id is 0 and matches no object.
// OBJECT_DEFINITION gives null where the server does not disclose the source, for example for an
// encrypted trigger.
const QString triggerQuery =
    QStringLiteral("SELECT SCHEMA_NAME(o.schema_id), o.name, t.name, t.is_disabled, "
                   "OBJECT_DEFINITION(t.object_id)\n"
                   "FROM sys.triggers t JOIN sys.objects o ON o.object_id = t.parent_id");

// Covers alias types and table types; CLR types are excluded by is_assembly_type.
const QString typeQuery =
    QStringLiteral("SELECT t.user_type_id, SCHEMA_NAME(t.schema_id), t.name, t.is_table_type, "
                   "TYPE_NAME(t.system_type_id),\n"
                   "       t.max_length, t.precision, t.scale\n"
                   "FROM sys.types t WHERE t.is_user_defined = 1 AND t.is_assembly_type = 0\n"
                   "ORDER BY 2, 3");

// Builds the parameter list on the server, each entry led by ", ", so load() has to cut the first
// two characters. max_length counts bytes, hence the division by 2 for nvarchar and nchar: a
// max_length of 100 prints as nvarchar(50), and -1 prints as max. Parameter 0 is the return value
// of a function, so it is kept out of the list and read on its own.
const QString routineQuery = QStringLiteral(
    "SELECT o.object_id, SCHEMA_NAME(o.schema_id), o.name, RTRIM(o.type), o.type_desc,\n"
    "       (SELECT CONCAT(', ', p.name, ' ', TYPE_NAME(p.user_type_id),\n"
    "                      CASE WHEN TYPE_NAME(p.user_type_id) IN ('varchar', 'char', 'varbinary', "
    "'binary')\n"
    "                           THEN CONCAT('(', IIF(p.max_length = -1, 'max', CAST(p.max_length "
    "AS varchar(10))), ')')\n"
    "                           WHEN TYPE_NAME(p.user_type_id) IN ('nvarchar', 'nchar')\n"
    "                           THEN CONCAT('(', IIF(p.max_length = -1, 'max', CAST(p.max_length / "
    "2 AS varchar(10))), ')')\n"
    "                           ELSE '' END,\n"
    "                      IIF(p.is_output = 1, ' OUTPUT', ''))\n"
    "        FROM sys.parameters p WHERE p.object_id = o.object_id AND p.parameter_id > 0\n"
    "        ORDER BY p.parameter_id FOR XML PATH(''), TYPE).value('.', 'nvarchar(max)'),\n"
    "       (SELECT TYPE_NAME(p.user_type_id) FROM sys.parameters p WHERE p.object_id = "
    "o.object_id AND p.parameter_id = 0)\n"
    "FROM sys.objects o\n"
    "WHERE o.type IN ('FN', 'IF', 'TF', 'P', 'PC', 'FS', 'FT', 'AF') AND o.is_ms_shipped = 0\n"
    "ORDER BY 2, 3");

// Both parameters are taken by value so that the coroutine frame owns them while the query is
// pending. A reference could outlive the caller's object.
QCoro::Task<PGStatementResult> run(std::shared_ptr<DatabaseConnection> connection, QString sql) {
    // Awaited through a named future: GCC 12 mishandles awaited temporaries.
    auto future = connection->query(sql);
    co_return co_await future;
}

/// The id of a key, constraint or index: `prefix` ("constraint", "index") with the
/// schema, relation and object names.
OID objectID(const char* prefix, const QString& schema, const QString& relation,
             const QString& name) {
    // For example "constraint:dbo.Orders.PK_Orders". The prefix matters because a primary key
    // yields both a constraint and an index with the same names, and these need different ids.
    return stableOID(QLatin1String(prefix) + QLatin1Char(':') + schema + QLatin1Char('.') +
                     relation + QLatin1Char('.') + name);
}

// The one place that turns names into a relation id. Columns, indexes, constraints and triggers
// are filed under this id, so deriving it differently in one step would detach those rows from
// their relation.
OID relationID(const QString& schema, const QString& name) {
    return MSSQLNames::tableOID(schema, name);
}

// A missing cell becomes an empty string. Where absence has a meaning of its own, callers use
// value() or test the row with present() first.
QString text(const PGStatementResult& result, int64_t row, int64_t column) {
    return value(result, row, column).value_or(QString());
}

int64_t intOr0(const PGStatementResult& result, int64_t row, int64_t column) {
    return intValue(result, row, column).value_or(0);
}

// load() calls this before names go into ids, since text() would otherwise turn a missing name
// into an empty one and file the row under a wrong key.
bool present(const PGStatementResult& result, int64_t row, std::initializer_list<int> columns) {
    for (int column : columns) {
        if (!value(result, row, column)) {
            return false;
        }
    }
    return true;
}

/// A FOR XML list ",1:0:0,3:1:0" as its entries' parts; a part that is not a number is 0.
QList<QList<int64_t>> positionList(const std::optional<QString>& list) {
    QList<QList<int64_t>> entries;
    if (!list) {
        return entries;
    }
    // The leading comma yields an empty first piece, which SkipEmptyParts drops, so ",1:0:0,3:1:0"
    // gives {1, 0, 0} and {3, 1, 0}. Empty parts inside an entry are dropped as well and make it
    // shorter, so callers check the entry's size before indexing into it.
    for (const QString& piece : list->split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        QList<int64_t> parts;
        for (const QString& part : piece.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
            bool ok = false;
            const qlonglong number = part.toLongLong(&ok);
            parts.append(ok ? number : 0);
        }
        entries.append(parts);
    }
    return entries;
}

// Saturates instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536.
qint16 clamp16(int64_t number) {
    return qint16(std::clamp<int64_t>(number, std::numeric_limits<qint16>::min(),
                                      std::numeric_limits<qint16>::max()));
}

// Foreign-key lists read their parts as 16-bit numbers: out of range counts 0.
qint16 as16(int64_t number) {
    // 40000 gives 0 here but 32767 in clamp16(). Column ids in sys.columns start at 1, so a 0
    // finds no column and columnName() prints "?" for it.
    return number < std::numeric_limits<qint16>::min() ||
                   number > std::numeric_limits<qint16>::max()
               ? qint16(0)
               : qint16(number);
}

QString quoted(const QString& name) {
    return SQLQuote::identifier(name, SQLDialect::mssql);
}
QString qualified(const QString& schema, const QString& name) {
    return SQLQuote::qualifiedName(schema, name, SQLDialect::mssql);
}

// Searches the relation's loaded columns by number, so it works only after the column step of
// load() has filled catalog.columns. The name comes back already quoted and must not be quoted
// again.
QString columnName(const Catalog& catalog, OID relationOID, qint16 number) {
    const auto it = catalog.columns.constFind(relationOID);
    if (it != catalog.columns.constEnd()) {
        for (const CatalogColumn& column : *it) {
            if (column.number == number) {
                return quoted(column.name);
            }
        }
    }
    // An unknown relation or number still yields a visible placeholder, so the definition text
    // keeps its shape and lists keep their length.
    return QStringLiteral("?");
}

QStringList versionPieces(const QString& version) {
    return version.split(QLatin1Char('.'), Qt::SkipEmptyParts);
}

// A piece that is not a whole number counts as 0 instead of failing the load.
int64_t pieceNumber(const QString& piece) {
    bool ok = false;
    const qlonglong number = piece.toLongLong(&ok);
    return ok ? number : 0;
}

} // namespace

// Keeps the order of the entries, which is the key order. Descending keys get " DESC"; ascending
// ones get nothing, as that is the default in T-SQL. Entries (1, false) and (3, true) give "a" and
// "b DESC" if those are the names of columns 1 and 3.
QStringList keyColumnList(const QList<std::pair<qint16, bool>>& entries, const Catalog& catalog,
                          OID relationOID) {
    QStringList names;
    for (const auto& [number, descending] : entries) {
        names.append(columnName(catalog, relationOID, number) +
                     (descending ? QStringLiteral(" DESC") : QString()));
    }
    return names;
}

// The variant without direction, used for INCLUDE lists and both sides of a foreign key. One name
// comes out per number, in the same order, so paired lists stay paired.
QStringList columnList(const QList<qint16>& numbers, const Catalog& catalog, OID relationOID) {
    QStringList names;
    for (qint16 number : numbers) {
        names.append(columnName(catalog, relationOID, number));
    }
    return names;
}

// Folds major and minor into one comparable number: "16.0.4125.3" gives 16 * 10000 + 0 * 100 =
// 160000, and "10.50.1600" gives 105000. Build numbers do not take part.
qint64 serverVersionNumber(const QString& version) {
    QList<int64_t> numbers;
    for (const QString& piece : versionPieces(version)) {
        numbers.append(pieceNumber(piece));
    }
    // The two extra zeros guarantee that indexes 0 and 1 exist, so an empty version gives 0 and
    // "16" gives 160000.
    numbers.append(0);
    numbers.append(0);
    return numbers[0] * 10000 + numbers[1] * 100;
}

// Shows at most three version parts: "16.0.4125.3" with an edition not listed below becomes "SQL
// Server 2022 16.0.4125".
QString serverDisplayName(const QString& version, int engineEdition) {
    const QStringList pieces = versionPieces(version);
    const QString shortVersion = pieces.mid(0, 3).join(QLatin1Char('.'));
    // The cloud and edge editions return before the year lookup because their major version does
    // not name a boxed release. Azure SQL Database, for instance, reports major version 12, which
    // would otherwise be shown as 2014.
    switch (engineEdition) {
    case 9:
        return QStringLiteral("Azure SQL Edge ") + shortVersion;
    case 8:
        return QStringLiteral("Azure SQL Managed Instance ") + shortVersion;
    case 5:
        return QStringLiteral("Azure SQL Database ") + shortVersion;
    default:
        break;
    }
    const int64_t major = pieces.isEmpty() ? 0 : pieceNumber(pieces[0]);
    static const QHash<int64_t, QString> years{
        {17, QStringLiteral("2025")}, {16, QStringLiteral("2022")}, {15, QStringLiteral("2019")},
        {14, QStringLiteral("2017")}, {13, QStringLiteral("2016")}, {12, QStringLiteral("2014")},
        {11, QStringLiteral("2012")}};
    QString name = QStringLiteral("SQL Server");
    // A major version outside the table just omits the year, as in "SQL Server 10.50.1600".
    if (const auto it = years.constFind(major); it != years.constEnd()) {
        name += QLatin1Char(' ') + *it;
    }
    return name + QLatin1Char(' ') + shortVersion;
}

// Rebuilds the type as it would be written in T-SQL from the raw sys.columns or sys.types numbers.
// maxLength is in bytes, and -1 stands for max.
QString typeText(const QString& name, int maxLength, int precision, int scale) {
    auto is = [&name](std::initializer_list<const char*> names) {
        for (const char* candidate : names) {
            if (name == QLatin1String(candidate)) {
                return true;
            }
        }
        return false;
    };
    if (is({"char", "varchar", "binary", "varbinary"})) {
        return name + QLatin1Char('(') +
               (maxLength == -1 ? QStringLiteral("max") : QString::number(maxLength)) +
               QLatin1Char(')');
    }
    // These types store two bytes per length unit, so a maxLength of 100 is nvarchar(50). The -1
    // test has to come before the division, because -1 / 2 is 0.
    if (is({"nchar", "nvarchar"})) {
        return name + QLatin1Char('(') +
               (maxLength == -1 ? QStringLiteral("max") : QString::number(maxLength / 2)) +
               QLatin1Char(')');
    }
    if (is({"decimal", "numeric"})) {
        return QStringLiteral("%1(%2, %3)").arg(name).arg(precision).arg(scale);
    }
    // 7 is the server's default scale for these types, so it is left out: scale 7 gives
    // "datetime2", scale 3 gives "datetime2(3)".
    if (is({"time", "datetime2", "datetimeoffset"})) {
        return scale == 7 ? name : QStringLiteral("%1(%2)").arg(name).arg(scale);
    }
    // 53 is the default precision of float and is left out in the same way.
    if (name == QLatin1String("float")) {
        return precision == 53 ? name : QStringLiteral("float(%1)").arg(precision);
    }
    // sys.types lists rowversion under its older synonym timestamp, which has nothing to do with
    // dates.
    if (name == QLatin1String("timestamp")) {
        return QStringLiteral("rowversion");
    }
    return name;
}

// Maps a SQL Server base type name to the shared type ids. Pass the system type, not an alias
// name, because an alias would miss the table. tinyint ranges from 0 to 255 and fits int2.
OID typeOID(const QString& name) {
    static const QHash<QString, OID> oids{
        {QStringLiteral("bit"), TypeOID::boolean},
        {QStringLiteral("tinyint"), TypeOID::int2},
        {QStringLiteral("smallint"), TypeOID::int2},
        {QStringLiteral("int"), TypeOID::int4},
        {QStringLiteral("bigint"), TypeOID::int8},
        {QStringLiteral("decimal"), TypeOID::numeric},
        {QStringLiteral("numeric"), TypeOID::numeric},
        {QStringLiteral("money"), TypeOID::numeric},
        {QStringLiteral("smallmoney"), TypeOID::numeric},
        {QStringLiteral("float"), TypeOID::float8},
        {QStringLiteral("real"), TypeOID::float4},
        {QStringLiteral("date"), TypeOID::date},
        {QStringLiteral("time"), TypeOID::time},
        {QStringLiteral("datetime"), TypeOID::timestamp},
        {QStringLiteral("datetime2"), TypeOID::timestamp},
        {QStringLiteral("smalldatetime"), TypeOID::timestamp},
        {QStringLiteral("datetimeoffset"), TypeOID::timestamptz},
        {QStringLiteral("char"), TypeOID::varchar},
        {QStringLiteral("varchar"), TypeOID::varchar},
        {QStringLiteral("nchar"), TypeOID::varchar},
        {QStringLiteral("nvarchar"), TypeOID::varchar},
        {QStringLiteral("text"), TypeOID::text},
        {QStringLiteral("ntext"), TypeOID::text},
        {QStringLiteral("sql_variant"), TypeOID::text},
        {QStringLiteral("vector"), TypeOID::text},
        {QStringLiteral("uniqueidentifier"), TypeOID::uuid},
        {QStringLiteral("xml"), TypeOID::xml},
        {QStringLiteral("json"), TypeOID::json},
    };
    // Names not listed fall back to bytea. This covers binary, varbinary and image, and also
    // timestamp, which is an eight-byte row version and must not be mapped to TypeOID::timestamp.
    return oids.value(name, TypeOID::bytea);
}

// Condenses a type id to one letter: B for boolean, N for numbers, D for dates and times, S for
// text. The rest, such as uuid, xml and bytea, get U.
QChar typeCategory(OID oid) {
    switch (oid) {
    case TypeOID::boolean:
        return u'B';
    case TypeOID::int8:
    case TypeOID::int2:
    case TypeOID::int4:
    case TypeOID::float4:
    case TypeOID::float8:
    case TypeOID::numeric:
        return u'N';
    case TypeOID::date:
    case TypeOID::time:
    case TypeOID::timestamp:
    case TypeOID::timestamptz:
        return u'D';
    case TypeOID::text:
    case TypeOID::json:
    case TypeOID::varchar:
        return u'S';
    default:
        return u'U';
    }
}

// SQL Server stores default, check and filter expressions wrapped in parentheses. This removes a
// pair only if it encloses the whole text, and repeats: "((0))" becomes "(0)" and then "0", while
// "(1)+(2)" stays as it is.
QString unwrapParentheses(const QString& expression) {
    QString text = expression.trimmed();
    while (text.startsWith(QLatin1Char('(')) && text.endsWith(QLatin1Char(')'))) {
        int depth = 0;
        bool inQuote = false;
        const qsizetype last = text.size() - 1;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            // Parentheses inside a string literal must not count. A doubled quote needs no special
            // case: the first one leaves the literal and the second enters it again at once.
            if (inQuote) {
                inQuote = c != QLatin1Char('\'');
                continue;
            }
            if (c == QLatin1Char('\'')) {
                inQuote = true;
            } else if (c == QLatin1Char('(')) {
                ++depth;
            } else if (c == QLatin1Char(')')) {
                // At depth 1 this closes the very first parenthesis. In "(1)+(2)" that happens at
                // index 2 while the last index is 6, so the outer characters are not a pair and
                // must stay.
                if (depth == 1) {
                    if (i != last) {
                        return text; // the first parenthesis closes before the end
                    }
                    depth = 0;
                    break;
                }
                --depth;
            }
        }
        text = text.mid(1, text.size() - 2);
    }
    return text;
}

// dbo is left out as the usual schema, so dbo.Phone shows as "Phone" and sales.Phone as
// "sales.Phone". The result is not quoted.
QString userTypeName(const QString& schema, const QString& name) {
    return schema == QLatin1String("dbo") ? name : schema + QLatin1Char('.') + name;
}

// Runs the queries one after another, each awaited before the next starts. The connection is held
// by value, which keeps it alive across the suspensions. Rows that lack an identifying cell are
// skipped rather than ending the load.
QCoro::Task<Catalog> load(std::shared_ptr<DatabaseConnection> connection) {
    // 1. Server facts.
    const PGStatementResult facts = co_await run(connection, serverQuery);
    // Without a facts row the load goes on with an empty version and user name, and dbo as the
    // default schema.
    const bool hasFacts = facts.rowCount > 0;
    const QString version = hasFacts ? text(facts, 0, 0) : QString();
    const std::optional<QString> schemaName = hasFacts ? value(facts, 0, 3) : std::nullopt;
    Catalog catalog(serverVersionNumber(version), hasFacts ? text(facts, 0, 2) : QString(),
                    QStringList{schemaName.value_or(QStringLiteral("dbo"))});
    catalog.engine = DatabaseEngine::mssql;
    catalog.serverName = serverDisplayName(version, int(hasFacts ? intOr0(facts, 0, 1) : 0));
    // Kept for the column step, where a column's collation is compared with it.
    const std::optional<QString> databaseCollation = hasFacts ? value(facts, 0, 4) : std::nullopt;

    // 2. Schemas.
    QHash<QString, OID> schemaIDs;
    const PGStatementResult schemas = co_await run(connection, schemaQuery);
    for (int64_t row = 0; row < schemas.rowCount; ++row) {
        const std::optional<int64_t> id = intValue(schemas, row, 0);
        if (!id || !value(schemas, row, 1)) {
            continue;
        }
        const QString name = text(schemas, row, 1);
        schemaIDs.insert(name, OID(*id));
        // The select list has the owner before the description, but the struct takes them the
        // other way round, so the cell numbers 3 and 2 are swapped on purpose.
        catalog.schemas.append(
            CatalogSchema{OID(*id), name, value(schemas, row, 3), text(schemas, row, 2)});
    }

    // 3. Relations.
    const PGStatementResult relations = co_await run(connection, relationQuery);
    for (int64_t row = 0; row < relations.rowCount; ++row) {
        if (!present(relations, row, {0, 1})) {
            continue;
        }
        const QString schema = text(relations, row, 0);
        const auto schemaID = schemaIDs.constFind(schema);
        // Drops relations in schemas that schemaQuery excludes, such as guest.
        if (schemaID == schemaIDs.constEnd()) {
            continue;
        }
        CatalogRelation relation;
        relation.name = text(relations, row, 1);
        relation.oid = relationID(schema, relation.name);
        relation.schemaOID = *schemaID;
        relation.schemaName = schema;
        const std::optional<QString> type = value(relations, row, 2);
        // Whatever is neither a view nor a sequence counts as a table, and that includes a missing
        // type cell.
        relation.kind = type == QLatin1String("V")    ? RelationKind::view
                        : type == QLatin1String("SO") ? RelationKind::sequence
                                                      : RelationKind::table;
        // Views and sequences keep the estimate unset, so that "no estimate" stays distinct from
        // zero rows.
        if (relation.kind == RelationKind::table) {
            relation.estimatedRows = intValue(relations, row, 3);
        }
        relation.comment = value(relations, row, 4);
        relation.dialect = SQLDialect::mssql;
        catalog.relations.insert(relation.oid, relation);
    }

    // 4. Columns, recorded even for relations left out above.
    const PGStatementResult columns = co_await run(connection, columnQuery);
    for (int64_t row = 0; row < columns.rowCount; ++row) {
        if (!present(columns, row, {0, 1, 3}) || !intValue(columns, row, 2)) {
            continue;
        }
        CatalogColumn column;
        column.relationOID = relationID(text(columns, row, 0), text(columns, row, 1));
        column.number = clamp16(*intValue(columns, row, 2));
        column.name = text(columns, row, 3);
        const QString declared = text(columns, row, 5);
        // For a column of alias type Phone over nvarchar, declared is "Phone" and base is
        // "nvarchar". For geography there is no base row, so both are "geography".
        const QString base = value(columns, row, 4).value_or(declared);
        const bool computed = boolValue(columns, row, 13);
        column.typeOID = typeOID(base);
        // Length, precision and scale are carried in the text of typeName instead, so the modifier
        // is the same for all columns.
        column.typeModifier = -1;
        // A user-defined type is shown by its own name, while typeOID and typeCategory still
        // follow the base type.
        if (boolValue(columns, row, 6)) {
            const std::optional<QString> typeSchema = value(columns, row, 7);
            column.typeName = typeSchema ? userTypeName(*typeSchema, declared) : declared;
        } else {
            column.typeName = typeText(base, int(intOr0(columns, row, 8)),
                                       int(intOr0(columns, row, 9)), int(intOr0(columns, row, 10)));
        }
        column.typeCategory = typeCategory(column.typeOID);
        column.isNotNull = !boolValue(columns, row, 11);
        // A computed column's formula and an ordinary column's default share the field
        // defaultExpression; readers tell them apart by column.generated.
        const std::optional<QString> expression =
            computed ? value(columns, row, 15) : value(columns, row, 17);
        if (expression) {
            column.defaultExpression = unwrapParentheses(*expression);
        }
        if (boolValue(columns, row, 12)) {
            column.identity = ColumnIdentity::always;
        }
        if (computed) {
            column.generated =
                boolValue(columns, row, 14) ? ColumnGeneration::stored : ColumnGeneration::virtual_;
        } else {
            // Period columns of temporal tables have a nonzero generated_always_type. Like
            // rowversion columns, they are filled by the server, so both are marked as generated
            // although they have no formula.
            const std::optional<int64_t> period = intValue(columns, row, 19);
            if (base == QLatin1String("timestamp") || (period && *period != 0)) {
                column.generated = ColumnGeneration::stored;
            }
        }
        column.comment = value(columns, row, 20);
        const std::optional<QString> collation = value(columns, row, 18);
        // The collation is recorded only where it differs from the database's, or where the
        // database's is unknown, so an unset value means the default applies.
        if (collation && (!databaseCollation || *databaseCollation != *collation)) {
            column.collation = collation;
        }
        // Kept because T-SQL drops a default through the name of its constraint, not through the
        // column.
        column.defaultConstraint = value(columns, row, 16);
        catalog.columns[column.relationOID].append(column);
    }

    // 5. Indexes, with the primary keys and unique constraints they carry.
    const PGStatementResult indexes = co_await run(connection, indexQuery);
    for (int64_t row = 0; row < indexes.rowCount; ++row) {
        if (!present(indexes, row, {0, 1, 2})) {
            continue;
        }
        const QString schema = text(indexes, row, 0);
        const QString relationName = text(indexes, row, 1);
        const QString name = text(indexes, row, 2);
        const OID relation = relationID(schema, relationName);
        QList<std::pair<qint16, bool>> keys;
        QList<qint16> included;
        // ",2:1:0,5:0:1" gives one key, column 2 descending, and one included column, 5.
        for (const QList<int64_t>& entry : positionList(value(indexes, row, 9))) {
            if (entry.size() != 3) {
                continue;
            }
            if (entry[2] == 1) {
                included.append(clamp16(entry[0]));
            } else {
                keys.append({clamp16(entry[0]), entry[1] == 1});
            }
        }
        QList<qint16> keyNumbers;
        for (const auto& key : keys) {
            keyNumbers.append(key.first);
        }
        const std::optional<QString> typeDescription = value(indexes, row, 3);
        const QString type =
            typeDescription ? typeDescription->toUpper() : QStringLiteral("NONCLUSTERED");
        const bool unique = boolValue(indexes, row, 4);
        const bool primary = boolValue(indexes, row, 5);
        std::optional<QString> predicate;
        if (const std::optional<QString> filter = value(indexes, row, 8)) {
            predicate = unwrapParentheses(*filter);
        }
        // Needs the columns from step 4; without them each key would print as "?".
        const QString keyText = keyColumnList(keys, catalog, relation).join(QStringLiteral(", "));
        QString word;
        // Primary is tested first, so it decides the wording if both flags are set. For a plain
        // index word stays empty and no constraint is added.
        if (primary) {
            word = QStringLiteral("PRIMARY KEY");
        } else if (boolValue(indexes, row, 6)) {
            word = QStringLiteral("UNIQUE");
        }
        // A key is recorded twice, as a constraint here and as an index below, because the server
        // backs it with an index of the same name.
        if (!word.isEmpty()) {
            CatalogConstraint constraint;
            constraint.oid = objectID("constraint", schema, relationName, name);
            constraint.relationOID = relation;
            constraint.name = name;
            constraint.kind = primary ? ConstraintKind::primaryKey : ConstraintKind::unique;
            constraint.columns = keyNumbers;
            constraint.definition =
                word + QLatin1Char(' ') + type + QStringLiteral(" (") + keyText + QLatin1Char(')');
            catalog.constraints[relation].append(constraint);
        }
        // The finished text has the form CREATE UNIQUE NONCLUSTERED INDEX name ON schema.table (a,
        // b DESC) INCLUDE (c) WHERE filter, with the optional parts left out when they are empty.
        QString definition =
            QStringLiteral("CREATE ") + (unique ? QStringLiteral("UNIQUE ") : QString()) + type +
            QStringLiteral(" INDEX ") + quoted(name) + QStringLiteral(" ON ") +
            qualified(schema, relationName) + QStringLiteral(" (") + keyText + QLatin1Char(')');
        if (!included.isEmpty()) {
            definition += QStringLiteral(" INCLUDE (") +
                          columnList(included, catalog, relation).join(QStringLiteral(", ")) +
                          QLatin1Char(')');
        }
        if (predicate) {
            definition += QStringLiteral(" WHERE ") + *predicate;
        }
        CatalogIndex index;
        index.oid = objectID("index", schema, relationName, name);
        index.relationOID = relation;
        index.name = name;
        index.isUnique = unique;
        index.isPrimary = primary;
        // A disabled index stays in the metadata but is not used by queries, so it is reported as
        // not valid.
        index.isValid = !boolValue(indexes, row, 7);
        index.method = type.toLower();
        index.definition = definition;
        index.columns = keyNumbers;
        index.predicate = predicate;
        catalog.indexes[relation].append(index);
    }

    // 6. Foreign keys.
    const PGStatementResult foreignKeys = co_await run(connection, foreignKeyQuery);
    for (int64_t row = 0; row < foreignKeys.rowCount; ++row) {
        if (!present(foreignKeys, row, {0, 1, 2, 3, 4})) {
            continue;
        }
        const QString schema = text(foreignKeys, row, 0);
        const QString relationName = text(foreignKeys, row, 1);
        const QString name = text(foreignKeys, row, 2);
        const OID parent = relationID(schema, relationName);
        const OID referenced = relationID(text(foreignKeys, row, 3), text(foreignKeys, row, 4));
        QList<qint16> parentColumns;
        QList<qint16> referencedColumns;
        // The entry ",3:1" links parent column 3 to referenced column 1. Both lists grow together,
        // so equal positions form a pair, and a malformed entry is left out of both.
        for (const QList<int64_t>& entry : positionList(value(foreignKeys, row, 7))) {
            if (entry.size() == 2) {
                parentColumns.append(as16(entry[0]));
                referencedColumns.append(as16(entry[1]));
            }
        }
        QString definition =
            QStringLiteral("FOREIGN KEY (") +
            columnList(parentColumns, catalog, parent).join(QStringLiteral(", ")) +
            QStringLiteral(") REFERENCES ") +
            qualified(text(foreignKeys, row, 3), text(foreignKeys, row, 4)) + QStringLiteral(" (") +
            columnList(referencedColumns, catalog, referenced).join(QStringLiteral(", ")) +
            QLatin1Char(')');
        // Each clause is paired with the number of its cell in foreignKeyQuery.
        const std::pair<const char*, int> actions[] = {{"ON DELETE", 5}, {"ON UPDATE", 6}};
        for (const auto& [label, column] : actions) {
            const std::optional<QString> action = value(foreignKeys, row, column);
            // NO_ACTION is the default and is not written out. Other actions use underscores in
            // the sys view, so SET_NULL becomes "ON DELETE SET NULL". replace() edits in place,
            // hence the copy of the const value.
            if (action && *action != QLatin1String("NO_ACTION")) {
                definition += QLatin1Char(' ') + QLatin1String(label) + QLatin1Char(' ') +
                              QString(*action).replace(QLatin1Char('_'), QLatin1Char(' '));
            }
        }
        CatalogConstraint constraint;
        constraint.oid = objectID("constraint", schema, relationName, name);
        constraint.relationOID = parent;
        constraint.name = name;
        constraint.kind = ConstraintKind::foreignKey;
        constraint.columns = parentColumns;
        // The id is set only if the target was loaded in step 3, so it never points to a relation
        // missing from the catalog. The definition still names the target.
        if (catalog.relations.contains(referenced)) {
            constraint.referencedRelationOID = referenced;
        }
        constraint.referencedColumns = referencedColumns;
        constraint.definition = definition;
        catalog.constraints[parent].append(constraint);
    }

    // 7. Check constraints.
    const PGStatementResult checks = co_await run(connection, checkQuery);
    for (int64_t row = 0; row < checks.rowCount; ++row) {
        if (!present(checks, row, {0, 1, 2})) {
            continue;
        }
        const QString schema = text(checks, row, 0);
        const QString relationName = text(checks, row, 1);
        CatalogConstraint constraint;
        constraint.relationOID = relationID(schema, relationName);
        constraint.name = text(checks, row, 2);
        constraint.oid = objectID("constraint", schema, relationName, constraint.name);
        constraint.kind = ConstraintKind::check;
        const std::optional<int64_t> column = intValue(checks, row, 3);
        // For a table-level check the column list stays empty.
        if (column && *column > 0) {
            constraint.columns = {clamp16(*column)};
        }
        // The stored text brings its own outer parentheses, so they are removed before new ones
        // are added: "([qty]>(0))" becomes "CHECK ([qty]>(0))", not a doubled pair.
        constraint.definition =
            QStringLiteral("CHECK (") + unwrapParentheses(text(checks, row, 4)) + QLatin1Char(')');
        catalog.constraints[constraint.relationOID].append(constraint);
    }

    // 8. Triggers.
    const PGStatementResult triggers = co_await run(connection, triggerQuery);
    for (int64_t row = 0; row < triggers.rowCount; ++row) {
        if (!present(triggers, row, {0, 1, 2})) {
            continue;
        }
        CatalogTrigger trigger;
        trigger.relationOID = relationID(text(triggers, row, 0), text(triggers, row, 1));
        trigger.name = text(triggers, row, 2);
        // The table name is not part of this id, since trigger names are unique within a schema in
        // SQL Server.
        trigger.oid = stableOID(QStringLiteral("trigger:") + text(triggers, row, 0) +
                                QLatin1Char('.') + trigger.name);
        trigger.isEnabled = !boolValue(triggers, row, 3);
        trigger.definition = text(triggers, row, 4).trimmed();
        // A T-SQL trigger holds its own body and calls no separate trigger function, so there is
        // no id to give.
        trigger.functionOID = 0;
        catalog.triggers[trigger.relationOID].append(trigger);
    }

    // 9. User-defined types.
    const PGStatementResult types = co_await run(connection, typeQuery);
    for (int64_t row = 0; row < types.rowCount; ++row) {
        const std::optional<int64_t> id = intValue(types, row, 0);
        if (!id || !present(types, row, {1, 2})) {
            continue;
        }
        CatalogType type;
        type.oid = OID(*id);
        type.schemaName = text(types, row, 1);
        type.name = text(types, row, 2);
        const bool tableType = boolValue(types, row, 3);
        // A table type has columns and is filed as composite. An alias type is a renamed base type
        // and is filed as a domain, the only kind that gets a baseType.
        type.kind = tableType ? CatalogTypeKind::composite : CatalogTypeKind::domain;
        if (!tableType) {
            if (const std::optional<QString> base = value(types, row, 4)) {
                type.baseType = typeText(*base, int(intOr0(types, row, 5)),
                                         int(intOr0(types, row, 6)), int(intOr0(types, row, 7)));
            }
        }
        catalog.types.append(type);
    }

    // 10. Routines.
    const PGStatementResult routines = co_await run(connection, routineQuery);
    for (int64_t row = 0; row < routines.rowCount; ++row) {
        const std::optional<int64_t> id = intValue(routines, row, 0);
        if (!id || !present(routines, row, {1, 2})) {
            continue;
        }
        const QString code = text(routines, row, 3);
        CatalogFunction function;
        function.oid = OID(uint32_t(*id));
        function.schemaName = text(routines, row, 1);
        function.name = text(routines, row, 2);
        // Cuts the leading separator: ", @a int, @b int" becomes "@a int, @b int". For a routine
        // without parameters the text is empty and stays so.
        function.arguments = text(routines, row, 5).mid(2);
        const bool procedure = code == QLatin1String("P") || code == QLatin1String("PC");
        // Inline, multi-statement and CLR table functions return rows, so a fixed word stands in
        // for a type. Scalar functions and aggregates use the type of parameter 0, without its
        // length, and procedures get no result.
        if (code == QLatin1String("IF") || code == QLatin1String("TF") ||
            code == QLatin1String("FT")) {
            function.result = QStringLiteral("TABLE");
        } else if (!procedure) {
            function.result = text(routines, row, 6);
        }
        function.kind = procedure                     ? FunctionKind::procedure
                        : code == QLatin1String("AF") ? FunctionKind::aggregate
                                                      : FunctionKind::function;
        // These four codes are the ones implemented in a .NET assembly; the other codes selected
        // by routineQuery are written in T-SQL.
        const bool clr = code == QLatin1String("PC") || code == QLatin1String("FS") ||
                         code == QLatin1String("FT") || code == QLatin1String("AF");
        function.language = clr ? QStringLiteral("CLR") : QStringLiteral("T-SQL");
        catalog.functions.append(function);
    }

    // Set last, once all the lists above have been filled.
    catalog.detailsLoaded = true;
    co_return catalog;
}

} // namespace velto::MSSQLCatalogLoader
