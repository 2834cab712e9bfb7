/*
 * Reads the user schemas of a MySQL or MariaDB server into a Catalog with nine queries, awaited
 * one after another. Each result is turned into rows of optional strings, from which the steps of
 * load build the catalog entries. The order of steps matters: relations supply the table
 * collations that columns are compared with, columns supply the numbers that keys and indexes
 * refer to, and foreign-key rules are read before the keys that use them. A failing query ends the
 * load with its exception, except for the check constraints, which are then left out. Definition
 * texts are rendered here from the parts the server reports.
 */
#include "VeltoCore/catalog/MySQLCatalogLoader.h"

#include "MySQLClient/MySQLNames.h"
#include "MySQLClient/MySQLTypes.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/StableOID.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>
#include <QRegularExpression>

#include <limits>

namespace velto::MySQLCatalogLoader {

namespace {

using Row = QList<std::optional<QString>>;

// The user schemas. Every information_schema table that a statement reads takes this filter
// on its own schema column, which the server applies before it opens a schema's tables. A
// table matched only through a join's ON is filled from every schema, information_schema's
// own too, whose ~80 tables the server then opens one by one into temporary tables; a KILL
// QUERY that lands then (a window closed or a count stopped during a load) can crash
// MariaDB 10.11 with signal 11.
const QString filter =
    QStringLiteral("NOT IN ('mysql', 'information_schema', 'performance_schema', 'sys')");

QString quoted(const QString& name) {
    return SQLQuote::identifier(name, SQLDialect::mysql);
}

// Also makes schema ids: load passes an empty relation name for them, and gives each relation the
// same value as its schemaOID.
OID relationOID(const QString& schema, const QString& relation) {
    return MySQLNames::tableOID(schema, relation);
}

// Joins with NUL because MySQL doesn't allow that character in names. With a dot, ("a.b", "c") and
// ("a", "b.c") would give the same key.
QString keyText(const QString& schema, const QString& relation, const QString& name) {
    return schema + QChar(u'\0') + relation + QChar(u'\0') + name;
}

// A row that is too short reads like a NULL cell, so callers need no length check of their own.
std::optional<QString> at(const Row& row, qsizetype i) {
    return i < row.size() ? row[i] : std::nullopt;
}

// Loses the difference between NULL and an empty string; code that depends on it calls at instead.
QString text(const Row& row, qsizetype i) {
    return at(row, i).value_or(QString());
}

std::optional<int64_t> integer(const std::optional<QString>& cell) {
    if (!cell) {
        return std::nullopt;
    }
    // The digits and sign of a number are ASCII, so Latin-1 loses nothing that matters. The array
    // is a named variable because the parser reads through a pointer into it.
    const QByteArray bytes = cell->toLatin1();
    return CellReaders::parseInt64(bytes.constData(), bytes.size());
}

// Copies the result cell by cell, giving each row as many cells as the result has columns.
QList<Row> rowsOf(const PGStatementResult& result) {
    QList<Row> all;
    all.reserve(result.rowCount);
    const auto columns = int64_t(result.columns.size());
    for (int64_t row = 0; row < result.rowCount; ++row) {
        Row cells;
        cells.reserve(columns);
        for (int64_t column = 0; column < columns; ++column) {
            cells.append(CellReaders::value(result, row, column));
        }
        all.append(std::move(cells));
    }
    return all;
}

// Both parameters are references, so the caller must keep the connection and the SQL alive until
// the task is done. load does this by awaiting each call within the expression that makes it. A
// failed query surfaces as an exception from the co_await.
QCoro::Task<QList<Row>> rows(const std::shared_ptr<DatabaseConnection>& connection,
                             const QString& sql) {
    QFuture<PGStatementResult> future = connection->query(sql);
    const PGStatementResult result = co_await future;
    co_return rowsOf(result);
}

// Stops at the first character that is neither digit nor dot: "10.11.6-MariaDB-log" gives
// "10.11.6". Text that starts otherwise gives an empty string.
QString numericPrefix(const QString& text) {
    qsizetype end = 0;
    while (end < text.size() && (text[end].isDigit() || text[end] == QLatin1Char('.'))) {
        ++end;
    }
    return text.left(end);
}

// Returns null when no columns were stored for the relation. The pointer leads into
// catalog.columns, so it must not be kept across a change to that hash.
const QList<CatalogColumn>* columnsOf(const QString& schema, const QString& relation,
                                      const Catalog& catalog) {
    const auto found = catalog.columns.constFind(relationOID(schema, relation));
    return found == catalog.columns.constEnd() ? nullptr : &*found;
}

// MySQL compares column names without case, so both sides are lowered. The first match wins.
std::optional<qint16> numberOf(const QList<CatalogColumn>& columns, const QString& name) {
    const QString lower = name.toLower();
    for (const CatalogColumn& c : columns) {
        if (c.name.toLower() == lower) {
            return c.number;
        }
    }
    return std::nullopt;
}

QString joinQuoted(const QStringList& names) {
    QStringList parts;
    for (const QString& n : names) {
        parts.append(quoted(n));
    }
    return parts.join(QStringLiteral(", "));
}

// One key gathered from several rows, one row per column. The two column lists are filled in the
// same order, so entry i of one belongs to entry i of the other in a foreign key. The referenced
// parts stay empty for other keys.
struct Key {
    QString schema;
    QString table;
    QString name;
    QString type;
    QStringList columns;
    std::optional<QString> referencedSchema;
    std::optional<QString> referencedTable;
    QStringList referencedColumns;
};

// An index while its rows are being gathered. texts holds one piece of definition text per key
// part, parallel to index.columns; the definition is put together once all parts are in.
struct IndexEntry {
    QString schema;
    QString relation;
    CatalogIndex index;
    QStringList texts;
};

} // namespace

qint64 serverVersionNumber(const QString& version) {
    const QStringList parts = numericPrefix(version).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // "10.11.6-MariaDB" gives 10 * 10000 + 11 * 100 + 6 = 101106, and "8.0.36" gives 80036. Parts
    // that are absent add nothing, and parts after the third are ignored.
    const qint64 weights[] = {10000, 100, 1};
    qint64 number = 0;
    for (int i = 0; i < 3 && i < parts.size(); ++i) {
        bool ok = false;
        qint64 value = parts[i].toLongLong(&ok);
        // A part that doesn't parse or is out of range counts as 0. The upper bound keeps the
        // product with 10000 far below the limit of qint64.
        if (!ok || value < 0 || value > 1'000'000'000) {
            value = 0;
        }
        number += value * weights[i];
    }
    return number;
}

// Turns the reported default into SQL text. The two servers report differently: MariaDB gives an
// expression with strings already quoted, MySQL gives the bare value, which has to be quoted here
// unless it is an expression or a number.
std::optional<QString> defaultExpression(const std::optional<QString>& columnDefault,
                                         const QString& dataType, bool isDefaultGenerated,
                                         bool isMariaDB) {
    if (!columnDefault) {
        return std::nullopt;
    }
    if (isMariaDB) {
        // MariaDB reports a nullable column without a default of its own as the bare word NULL. A
        // default that is the string NULL arrives with quotes and so doesn't match.
        if (*columnDefault == QLatin1String("NULL")) {
            return std::nullopt;
        }
        return columnDefault;
    }
    // The second test serves servers that don't flag generated defaults in EXTRA:
    // CURRENT_TIMESTAMP(3) has to stay an expression and not become a string.
    if (isDefaultGenerated ||
        columnDefault->toUpper().startsWith(QLatin1String("CURRENT_TIMESTAMP"))) {
        return columnDefault;
    }
    // Defaults of these types are valid SQL as they stand: 0 for an int, b'0' for a bit. On a
    // varchar the value abc becomes a quoted literal instead.
    static const QStringList numeric = {"tinyint", "smallint", "mediumint", "int",   "integer",
                                        "bigint",  "decimal",  "numeric",   "float", "double",
                                        "real",    "bit",      "year"};
    if (numeric.contains(dataType.toLower())) {
        return columnDefault;
    }
    return SQLQuote::literal(*columnDefault, SQLDialect::mysql);
}

std::optional<QString> onUpdateExpression(const QString& extra) {
    // "DEFAULT_GENERATED on update CURRENT_TIMESTAMP(3)" gives "CURRENT_TIMESTAMP(3)". The
    // parentheses are optional and may be empty, so "current_timestamp()" is captured whole too.
    static const QRegularExpression pattern(QStringLiteral("on update ([a-z_]+(?:\\(\\d*\\))?)"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(extra);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    return match.captured(1);
}

// Names without a matching column are skipped, so the result can be shorter than the input. It is
// empty when the relation has no stored columns.
QList<qint16> columnNumbers(const QStringList& names, const QString& schema,
                            const QString& relation, const Catalog& catalog) {
    QList<qint16> out;
    const QList<CatalogColumn>* columns = columnsOf(schema, relation, catalog);
    if (!columns) {
        return out;
    }
    for (const QString& name : names) {
        if (const auto n = numberOf(*columns, name)) {
            out.append(*n);
        }
    }
    return out;
}

// Has three outcomes: 0 when the key part has no column name, the column's number when it is
// found, and nullopt when the relation or the column is unknown.
std::optional<qint16> indexColumnNumber(const QString& schema, const QString& relation,
                                        const std::optional<QString>& name,
                                        const Catalog& catalog) {
    if (!name) {
        return 0;
    }
    const QList<CatalogColumn>* columns = columnsOf(schema, relation, catalog);
    if (!columns) {
        return std::nullopt;
    }
    return numberOf(*columns, *name);
}

// The catalog is a local object until the last line, so when a query throws the caller gets the
// exception and no half-filled catalog.
QCoro::Task<Catalog> load(std::shared_ptr<DatabaseConnection> connection) {
    // 1. Server facts.
    const QList<Row> facts =
        co_await rows(connection, QStringLiteral("SELECT VERSION(), DATABASE(), CURRENT_USER()"));
    // An empty result becomes an empty row, whose cells all read as missing: the version number is
    // then 0 and the search path empty.
    const Row first = facts.isEmpty() ? Row() : facts.first();
    const QString version = text(first, 0);
    // MariaDB names itself in VERSION(). The flag later decides how column defaults are read and
    // how the check constraints are joined.
    const bool isMariaDB = version.contains(QLatin1String("MariaDB"));
    QStringList searchPath;
    // DATABASE() is NULL while no database is selected, and the search path then stays empty.
    if (const auto database = at(first, 1)) {
        searchPath.append(*database);
    }
    Catalog catalog(serverVersionNumber(version), text(first, 2), searchPath);
    catalog.engine = DatabaseEngine::mysql;
    catalog.serverName = (isMariaDB ? QStringLiteral("MariaDB") : QStringLiteral("MySQL")) +
                         QLatin1Char(' ') + numericPrefix(version);

    // 2. Schemas.
    for (const Row& row : co_await rows(
             connection, QStringLiteral("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA "
                                        "WHERE SCHEMA_NAME ") +
                             filter + QStringLiteral(" ORDER BY SCHEMA_NAME"))) {
        if (const auto name = at(row, 0)) {
            // The empty relation name gives the schema the id that its relations later store as
            // schemaOID.
            catalog.schemas.append(
                CatalogSchema{relationOID(*name, QString()), *name, std::nullopt, QString()});
        }
    }

    // 3. Relations.
    QHash<OID, QString> collations;
    for (const Row& row : co_await rows(
             connection,
             QStringLiteral("SELECT TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE, TABLE_ROWS, "
                            "TABLE_COMMENT, TABLE_COLLATION\nFROM information_schema.TABLES "
                            "WHERE TABLE_SCHEMA ") +
                 filter)) {
        const auto schema = at(row, 0);
        const auto name = at(row, 1);
        if (!schema || !name) {
            continue;
        }
        const QString type = text(row, 2);
        CatalogRelation r;
        // SEQUENCE is a type of MariaDB. Other types, such as BASE TABLE, fall through to table.
        r.kind = (type == QLatin1String("VIEW") || type == QLatin1String("SYSTEM VIEW"))
                     ? RelationKind::view
                 : type == QLatin1String("SEQUENCE") ? RelationKind::sequence
                                                     : RelationKind::table;
        r.oid = relationOID(*schema, *name);
        // Remembered by relation id for step 4, which compares each column with its table. A view
        // has no collation and so leaves no entry.
        if (const auto collation = at(row, 5)) {
            collations.insert(r.oid, *collation);
        } else {
            collations.remove(r.oid);
        }
        // The row count is often only the storage engine's estimate. Views and sequences get none.
        if (r.kind == RelationKind::table) {
            r.estimatedRows = integer(at(row, 3));
        }
        const QString comment = text(row, 4);
        // For a view the server puts the word VIEW in the comment column, which is not a comment
        // that a user wrote.
        if (!comment.isEmpty() && r.kind != RelationKind::view) {
            r.comment = comment;
        }
        r.schemaOID = relationOID(*schema, QString());
        r.schemaName = *schema;
        r.name = *name;
        r.dialect = SQLDialect::mysql;
        catalog.relations.insert(r.oid, r);
    }

    // 4. Columns.
    for (const Row& row : co_await rows(
             connection,
             QStringLiteral("SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION, "
                            "COLUMN_DEFAULT, IS_NULLABLE, DATA_TYPE,\n       COLUMN_TYPE, EXTRA, "
                            "COLUMN_COMMENT, CHARACTER_SET_NAME, GENERATION_EXPRESSION, "
                            "COLLATION_NAME\nFROM information_schema.COLUMNS WHERE TABLE_SCHEMA ") +
                 filter +
                 QStringLiteral("\nORDER BY TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION"))) {
        const auto schema = at(row, 0);
        const auto table = at(row, 1);
        const auto name = at(row, 2);
        const auto position = integer(at(row, 3));
        // Without these four cells the column can't be placed or named, so the row is skipped. The
        // other cells have fallbacks.
        if (!schema || !table || !name || !position) {
            continue;
        }
        const QString extra = text(row, 8);
        // An upper-case copy for the keyword tests below. onUpdateExpression gets the original, so
        // the expression keeps the server's spelling.
        const QString x = extra.toUpper();
        const QString dataType = text(row, 6);
        CatalogColumn c;
        c.relationOID = relationOID(*schema, *table);
        // Clamped before the narrowing cast: a position of 40000 becomes 32767 and doesn't wrap to
        // a negative number.
        c.number = qint16(std::clamp<int64_t>(*position, std::numeric_limits<qint16>::min(),
                                              std::numeric_limits<qint16>::max()));
        c.name = *name;
        // COLUMN_TYPE carries the details, such as "varchar(50)" or "int unsigned", while
        // DATA_TYPE has just "varchar" or "int" and serves as the fallback.
        c.typeName = at(row, 7).value_or(dataType);
        c.typeOID = MySQLTypes::typeOID(dataType, c.typeName, false);
        c.typeModifier = -1;
        c.typeCategory = MySQLTypes::typeCategory(c.typeOID).at(0);
        c.isNotNull = text(row, 5) == QLatin1String("NO");
        if (x.contains(QLatin1String("VIRTUAL GENERATED"))) {
            c.generated = ColumnGeneration::virtual_;
        } else if (x.contains(QLatin1String("STORED GENERATED")) ||
                   x.contains(QLatin1String("PERSISTENT GENERATED"))) {
            c.generated = ColumnGeneration::stored;
        }
        // A generated column has no default, so its generation expression takes the field,
        // unchanged. Readers have to look at generated to know which of the two they hold.
        c.defaultExpression =
            c.generated
                ? at(row, 11)
                : defaultExpression(at(row, 4), dataType,
                                    x.contains(QLatin1String("DEFAULT_GENERATED")), isMariaDB);
        if (x.contains(QLatin1String("AUTO_INCREMENT"))) {
            c.identity = ColumnIdentity::byDefault;
        }
        if (const QString comment = text(row, 9); !comment.isEmpty()) {
            c.comment = comment;
        }
        const auto collation = at(row, 12);
        const auto tableCollation = collations.constFind(c.relationOID);
        // Kept only when it differs from the table's: in a utf8mb4_general_ci table a utf8mb4_bin
        // column is recorded, one with the table's own collation isn't. Without a known table
        // collation it is recorded too.
        if (collation &&
            (tableCollation == collations.constEnd() || *tableCollation != *collation)) {
            c.collation = collation;
        }
        c.onUpdate = onUpdateExpression(extra);
        c.isInvisible = x.contains(QLatin1String("INVISIBLE"));
        // Rows arrive ordered by position, so each relation's list is in column order without
        // sorting here.
        catalog.columns[c.relationOID].append(c);
    }

    // 5. Foreign-key rules.
    QHash<QString, std::pair<QString, QString>> rules;
    for (const Row& row : co_await rows(
             connection,
             QStringLiteral("SELECT CONSTRAINT_SCHEMA, TABLE_NAME, CONSTRAINT_NAME, UPDATE_RULE, "
                            "DELETE_RULE\nFROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                            "CONSTRAINT_SCHEMA ") +
                 filter)) {
        // Stored under the same key text as the keys of step 6, which look their rules up there. A
        // NULL rule reads as NO ACTION.
        rules.insert(keyText(text(row, 0), text(row, 1), text(row, 2)),
                     {at(row, 3).value_or(QStringLiteral("NO ACTION")),
                      at(row, 4).value_or(QStringLiteral("NO ACTION"))});
    }

    // 6. Keys. information_schema compares names without case: the joins compare bytes,
    // or `Users` would take the key columns of `users` too. Each table of the join has a
    // schema filter of its own (see `filter`).
    QHash<QString, Key> keys;
    // QHash has no defined order, so this list keeps the order in which the server sent the keys.
    QStringList keyOrder;
    for (const Row& row : co_await rows(
             connection,
             QStringLiteral(
                 "SELECT k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, t.CONSTRAINT_TYPE, "
                 "k.COLUMN_NAME,\n       k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME, "
                 "k.REFERENCED_COLUMN_NAME\nFROM information_schema.KEY_COLUMN_USAGE k\nJOIN "
                 "information_schema.TABLE_CONSTRAINTS t\n  ON t.CONSTRAINT_SCHEMA = "
                 "CAST(k.CONSTRAINT_SCHEMA AS BINARY) AND t.TABLE_NAME = CAST(k.TABLE_NAME AS "
                 "BINARY)\n AND t.CONSTRAINT_NAME = CAST(k.CONSTRAINT_NAME AS BINARY)\nWHERE "
                 "k.TABLE_SCHEMA ") +
                 filter + QStringLiteral(" AND t.TABLE_SCHEMA ") + filter +
                 QStringLiteral("\nORDER BY k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, "
                                "k.ORDINAL_POSITION"))) {
        const auto schema = at(row, 0);
        const auto table = at(row, 1);
        const auto name = at(row, 2);
        const auto column = at(row, 4);
        if (!schema || !table || !name || !column) {
            continue;
        }
        const QString k = keyText(*schema, *table, *name);
        auto found = keys.find(k);
        // The first row of a key creates its entry and later rows only add columns. A key over
        // (order_id, line) comes as two rows and ends as one Key with both names, in that order
        // thanks to ORDINAL_POSITION.
        if (found == keys.end()) {
            found = keys.insert(
                k, Key{*schema, *table, *name, text(row, 3), {}, at(row, 5), at(row, 6), {}});
            keyOrder.append(k);
        }
        found->columns.append(*column);
        // Only rows of foreign keys name a referenced column.
        if (const auto referenced = at(row, 7)) {
            found->referencedColumns.append(*referenced);
        }
    }
    for (const QString& k : std::as_const(keyOrder)) {
        const Key& key = keys[k];
        CatalogConstraint c;
        c.relationOID = relationOID(key.schema, key.table);
        c.name = key.name;
        // The numbers come from the columns of step 4, which therefore has to run first.
        c.columns = columnNumbers(key.columns, key.schema, key.table, catalog);
        const QString columnList = joinQuoted(key.columns);
        if (key.type == QLatin1String("PRIMARY KEY")) {
            c.kind = ConstraintKind::primaryKey;
            c.definition = QStringLiteral("PRIMARY KEY (") + columnList + QLatin1Char(')');
        } else if (key.type == QLatin1String("UNIQUE")) {
            c.kind = ConstraintKind::unique;
            c.definition = QStringLiteral("UNIQUE (") + columnList + QLatin1Char(')');
        } else if (key.type == QLatin1String("FOREIGN KEY") && key.referencedSchema &&
                   key.referencedTable) {
            c.kind = ConstraintKind::foreignKey;
            const OID target = relationOID(*key.referencedSchema, *key.referencedTable);
            // The target can lie in a schema that the filter leaves out. The id then stays unset,
            // while the definition still names the table.
            if (catalog.relations.contains(target)) {
                c.referencedRelationOID = target;
            }
            c.referencedColumns = columnNumbers(key.referencedColumns, *key.referencedSchema,
                                                *key.referencedTable, catalog);
            // The schema is written only when it differs from the key's own, so references within
            // a schema stay short.
            const QString targetName = *key.referencedSchema == key.schema
                                           ? quoted(*key.referencedTable)
                                           : quoted(*key.referencedSchema) + QLatin1Char('.') +
                                                 quoted(*key.referencedTable);
            c.definition = QStringLiteral("FOREIGN KEY (") + columnList +
                           QStringLiteral(") REFERENCES ") + targetName + QStringLiteral(" (") +
                           joinQuoted(key.referencedColumns) + QLatin1Char(')');
            if (const auto rule = rules.constFind(k); rule != rules.constEnd()) {
                // NO ACTION and RESTRICT are left out of the text: InnoDB treats both alike, and
                // leaving the clause away means the same. CASCADE gives " ON DELETE CASCADE".
                auto effective = [](const QString& r) {
                    return r != QLatin1String("NO ACTION") && r != QLatin1String("RESTRICT");
                };
                if (effective(rule->first)) {
                    c.definition += QStringLiteral(" ON UPDATE ") + rule->first;
                }
                if (effective(rule->second)) {
                    c.definition += QStringLiteral(" ON DELETE ") + rule->second;
                }
            }
        } else {
            // Reached by other constraint types and by a foreign key without a referenced schema
            // or table; neither gets an entry.
            continue;
        }
        // Built from names with a prefix for the kind, so a key and an index of the same name,
        // hashed under "index:", come from different texts.
        c.oid = stableOID(QStringLiteral("constraint:") + key.schema + QLatin1Char('.') +
                          key.table + QLatin1Char('.') + key.name);
        catalog.constraints[c.relationOID].append(c);
    }

    // 7. Check constraints; a server without the view loads without them.
    const QString checks =
        QStringLiteral("SELECT t.TABLE_SCHEMA, t.TABLE_NAME, c.CONSTRAINT_NAME, c.CHECK_CLAUSE\n"
                       "FROM information_schema.TABLE_CONSTRAINTS t\nJOIN "
                       "information_schema.CHECK_CONSTRAINTS c\n  ON c.CONSTRAINT_SCHEMA = "
                       "CAST(t.CONSTRAINT_SCHEMA AS BINARY) AND c.CONSTRAINT_NAME = "
                       "CAST(t.CONSTRAINT_NAME AS BINARY)\n ") +
        (isMariaDB ? QStringLiteral("AND c.TABLE_NAME = CAST(t.TABLE_NAME AS BINARY)")
                   : QString()) +
        QStringLiteral("\nWHERE t.CONSTRAINT_TYPE = 'CHECK' AND t.TABLE_SCHEMA ") + filter +
        QStringLiteral(" AND c.CONSTRAINT_SCHEMA ") + filter +
        QStringLiteral("\nORDER BY t.TABLE_SCHEMA, t.TABLE_NAME, c.CONSTRAINT_NAME");
    // Stays unset when the query throws, and the loop below then runs over an empty list. It is
    // read inside the try and used outside it.
    std::optional<QList<Row>> checkRows;
    try {
        checkRows = co_await rows(connection, checks);
    } catch (const PGError&) {
    }
    for (const Row& row : checkRows.value_or(QList<Row>())) {
        const auto schema = at(row, 0);
        const auto table = at(row, 1);
        const auto name = at(row, 2);
        if (!schema || !table || !name) {
            continue;
        }
        CatalogConstraint c;
        c.relationOID = relationOID(*schema, *table);
        c.oid = stableOID(QStringLiteral("check:") + *schema + QLatin1Char('.') + *table +
                          QLatin1Char('.') + *name);
        c.name = *name;
        c.kind = ConstraintKind::check;
        c.definition = QStringLiteral("CHECK (") + text(row, 3) + QLatin1Char(')');
        catalog.constraints[c.relationOID].append(c);
    }

    // 8. Indexes.
    QHash<QString, IndexEntry> indexes;
    // Keeps the server's order for the same reason as keyOrder.
    QStringList indexOrder;
    for (const Row& row : co_await rows(
             connection,
             QStringLiteral("SELECT TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, NON_UNIQUE, COLUMN_NAME, "
                            "INDEX_TYPE, SUB_PART\nFROM information_schema.STATISTICS WHERE "
                            "TABLE_SCHEMA ") +
                 filter +
                 QStringLiteral("\nORDER BY TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX"))) {
        const auto schema = at(row, 0);
        const auto table = at(row, 1);
        const auto name = at(row, 2);
        if (!schema || !table || !name) {
            continue;
        }
        const QString k = keyText(*schema, *table, *name);
        auto found = indexes.find(k);
        if (found == indexes.end()) {
            // The facts about the index as a whole are taken from its first row; the later rows
            // add key parts only.
            CatalogIndex index;
            index.oid = stableOID(QStringLiteral("index:") + *schema + QLatin1Char('.') + *table +
                                  QLatin1Char('.') + *name);
            index.relationOID = relationOID(*schema, *table);
            index.name = *name;
            // The column says NON_UNIQUE, so "0" means unique.
            index.isUnique = text(row, 3) == QLatin1String("0");
            // MySQL reserves the name PRIMARY for the primary key's index.
            index.isPrimary = *name == QLatin1String("PRIMARY");
            index.isValid = true;
            index.method = at(row, 5).value_or(QStringLiteral("BTREE")).toLower();
            found = indexes.insert(k, IndexEntry{*schema, *table, index, {}});
            indexOrder.append(k);
        }
        const auto column = at(row, 4);
        // An unresolved part is stored as 0 and not skipped, so columns and texts keep one entry
        // per key part.
        found->index.columns.append(
            indexColumnNumber(*schema, *table, column, catalog).value_or(0));
        // A key part without a column name is an expression, whose text the query doesn't select,
        // so a placeholder stands in the definition.
        QString part = column ? quoted(*column) : QStringLiteral("(expression)");
        // SUB_PART is the prefix length when only the start of a column is indexed: a length of 10
        // on name gives the quoted name followed by "(10)".
        if (const auto sub = at(row, 6)) {
            part += QLatin1Char('(') + *sub + QLatin1Char(')');
        }
        found->texts.append(part);
    }
    for (const QString& k : std::as_const(indexOrder)) {
        IndexEntry& e = indexes[k];
        const QString list = e.texts.join(QStringLiteral(", "));
        // MySQL has no CREATE INDEX form for a primary key, so the text is the clause used in a
        // table definition.
        if (e.index.isPrimary) {
            e.index.definition = QStringLiteral("PRIMARY KEY (") + list + QLatin1Char(')');
        } else {
            const QString method = e.index.method.toUpper();
            // FULLTEXT and SPATIAL take the place of UNIQUE, as the syntax allows only one of
            // these words. A unique index on email becomes CREATE UNIQUE INDEX, a plain one CREATE
            // INDEX.
            const QString word =
                (method == QLatin1String("FULLTEXT") || method == QLatin1String("SPATIAL"))
                    ? method + QLatin1Char(' ')
                : e.index.isUnique ? QStringLiteral("UNIQUE ")
                                   : QString();
            e.index.definition = QStringLiteral("CREATE ") + word + QStringLiteral("INDEX ") +
                                 quoted(e.index.name) + QStringLiteral(" ON ") +
                                 quoted(e.relation) + QStringLiteral(" (") + list +
                                 QLatin1Char(')');
        }
        // The primary key is thus present twice in the catalog, here as an index and from step 6
        // as a constraint.
        catalog.indexes[e.index.relationOID].append(e.index);
    }

    // 9. Triggers.
    for (const Row& row : co_await rows(
             connection,
             QStringLiteral("SELECT TRIGGER_SCHEMA, TRIGGER_NAME, EVENT_MANIPULATION, "
                            "EVENT_OBJECT_TABLE, ACTION_TIMING, ACTION_STATEMENT\nFROM "
                            "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA ") +
                 filter +
                 QStringLiteral("\nORDER BY TRIGGER_SCHEMA, EVENT_OBJECT_TABLE, TRIGGER_NAME"))) {
        const auto schema = at(row, 0);
        const auto name = at(row, 1);
        const auto table = at(row, 3);
        if (!schema || !name || !table) {
            continue;
        }
        CatalogTrigger t;
        // The table isn't part of the text, because trigger names are unique within a schema.
        t.oid = stableOID(QStringLiteral("trigger:") + *schema + QLatin1Char('.') + *name);
        t.relationOID = relationOID(*schema, *table);
        t.name = *name;
        t.isEnabled = true;
        // A MySQL trigger carries its statement inline and calls no separate trigger function, so
        // there is no id to give.
        t.functionOID = 0;
        // Timing and event come from the row, as in BEFORE INSERT, followed by the table and the
        // body. FOR EACH ROW is fixed, since MySQL has no statement-level triggers.
        t.definition = QStringLiteral("CREATE TRIGGER ") + quoted(*name) + QLatin1Char(' ') +
                       text(row, 4) + QLatin1Char(' ') + text(row, 2) + QStringLiteral(" ON ") +
                       quoted(*table) + QStringLiteral(" FOR EACH ROW ") + text(row, 5) +
                       QLatin1Char(';');
        catalog.triggers[t.relationOID].append(t);
    }

    catalog.detailsLoaded = true;
    co_return catalog;
}

} // namespace velto::MySQLCatalogLoader
