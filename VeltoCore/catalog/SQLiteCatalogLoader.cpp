#include "VeltoCore/catalog/SQLiteCatalogLoader.h"

#include "ClientCore/TypeOID.h"
#include "SQLiteClient/SQLiteNames.h"
#include "SQLiteClient/SQLiteTypes.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/sqlite/SQLiteCreateTable.h"
#include "sql/SQLQuote.h"

#include <QCoroFuture>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace velto::SQLiteCatalogLoader {

namespace {

// Joins the parts of a composite id or map key. A name parsed from SQL text cannot contain it, so
// two different pairs cannot run together into the same text.
const QChar nul(u'\0');

// SQLite has no object ids, so one is derived from the database and a key text. Relations use
// their bare name; other objects put a prefix such as "pk:" or "index:" before theirs. A name must
// be spelled exactly as when the object was stored, or the id will not match.
OID oidOf(const QString& database, const QString& key) {
    return SQLiteNames::tableOID(database, key);
}

QString quoted(const QString& name) {
    return SQLQuote::identifier(name, SQLDialect::sqlite);
}

// Cells arrive as text, so numbers are parsed here. A null cell gives none, which callers replace
// with a default or treat as a reason to skip the row.
std::optional<int64_t> integer(const std::optional<QString>& cell) {
    if (!cell) {
        return std::nullopt;
    }
    const QByteArray bytes = cell->toLatin1();
    return CellReaders::parseInt64(bytes.constData(), bytes.size());
}

// The range check comes before the cast because a plain cast would wrap: 40000 would turn into
// -25536 and pass for a negative column id.
std::optional<qint16> integer16(const std::optional<QString>& cell) {
    const auto value = integer(cell);
    if (!value || *value < std::numeric_limits<qint16>::min() ||
        *value > std::numeric_limits<qint16>::max()) {
        return std::nullopt;
    }
    return static_cast<qint16>(*value);
}

// A row that is too short and a null cell both read as none, so callers need a single test. Only
// the upper bound is checked; i must not be negative.
std::optional<QString> at(const Row& row, qsizetype i) {
    return i < row.size() ? row[i] : std::nullopt;
}

// Integers, reals and numerics share one category, text has its own, and every other type id,
// blobs included, falls to 'U'.
QChar categoryOf(OID typeOID) {
    switch (typeOID) {
    case TypeOID::int8:
    case TypeOID::float8:
    case TypeOID::numeric:
        return u'N';
    case TypeOID::text:
        return u'S';
    default:
        return u'U';
    }
}

// The state of one database while it loads.
struct Working {
    QString database;
    QString quotedDatabase;  ///< as a schema qualifier
    QString databaseLiteral; ///< as a pragma function's argument
    OID schemaOID = 0;
    // Tables and views in the order of the schema query, which sorts by name. Later loops walk
    // this list rather than the hashes, whose order is unspecified.
    QStringList relationNames;
    // CREATE text by relation name, for views as well as tables. A relation without stored text
    // has no entry, and the steps that look it up must cope with that.
    QHash<QString, QString> definitions;
    // CREATE INDEX text by index name. The indexes SQLite makes itself for UNIQUE and PRIMARY KEY
    // have no entry, which is how loadIndexes knows to compose a definition for them.
    QHash<QString, QString> indexDefinitions;
    // Lower-cased relation name to the spelling in the schema, read through canonicalName.
    QHash<QString, QString> lowerNames;

    // SQLite matches names without regard to case, but ids are built from the exact text. With a
    // table stored as "Orders", a foreign key written against "ORDERS" gets "Orders" here. An
    // unknown name comes back unchanged, so its id simply finds no relation.
    QString canonicalName(const QString& name) const {
        return lowerNames.value(name.toLower(), name);
    }
};

QString joinQuoted(const QStringList& names) {
    QStringList parts;
    parts.reserve(names.size());
    for (const auto& name : names) {
        parts.append(quoted(name));
    }
    return parts.join(QStringLiteral(", "));
}

// Runs a query whose failure the load can survive. None means the server refused it, while a query
// that matched nothing still gives a result with zero rows. Only PGError is absorbed; any other
// exception passes through to the caller.
QCoro::Task<std::optional<PGStatementResult>>
tryQuery(std::shared_ptr<DatabaseConnection> connection, QString sql) {
    // Awaited through a named future: GCC 12 mishandles temporaries awaited in a try block.
    std::optional<PGStatementResult> result;
    try {
        auto future = connection->query(sql);
        result.emplace(co_await future);
    } catch (const PGError&) {
        result.reset();
    }
    co_return result;
}

// Fills the columns of all relations, then derives from them the primary keys and the row-address
// names. The later steps translate names to numbers through catalog.columns, so this has to finish
// before them. Working and the catalog are held by reference across suspensions, so the caller
// must await the task while both are alive.
QCoro::Task<void> loadColumns(Working& w, Catalog& catalog,
                              std::shared_ptr<DatabaseConnection> connection) {
    QList<Row> columnRows;
    // The cells are read by position below, 0 for the relation name up to 7 for hidden. The
    // underscore is escaped because LIKE takes a bare one as any character, which would also drop
    // a user's table named "sqliteXdata".
    const QString joined =
        QStringLiteral("SELECT m.name, p.cid, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk, "
                       "p.hidden\nFROM ") +
        w.quotedDatabase + QStringLiteral(".sqlite_schema m JOIN pragma_table_xinfo(m.name, ") +
        w.databaseLiteral +
        QStringLiteral(") p\nWHERE m.type IN ('table', 'view') AND m.name NOT LIKE "
                       "'sqlite\\_%' ESCAPE '\\'\nORDER BY m.name, p.cid");
    if (auto result = co_await tryQuery(connection, joined)) {
        columnRows = rows(*result);
    } else {
        // Libraries that cannot join the pragma functions: one query per relation.
        for (const QString& name : std::as_const(w.relationNames)) {
            const QString literal = SQLQuote::literal(name, SQLDialect::sqlite);
            // The relation name is selected as a literal so that these rows have the same eight
            // cells as the joined query and the loop below can read either.
            const QString sql = QStringLiteral("SELECT ") + literal +
                                QStringLiteral(", cid, name, type, \"notnull\", dflt_value, pk, "
                                               "hidden FROM pragma_table_xinfo(") +
                                literal + QStringLiteral(", ") + w.databaseLiteral +
                                QLatin1Char(')');
            // A relation whose query fails is left without columns; the others are still read.
            if (auto result = co_await tryQuery(connection, sql)) {
                columnRows += rows(*result);
            }
        }
    }

    // For each table, pairs of the position in the primary key (from 1) and the column number.
    // keyOrder remembers the order in which the tables appeared, since the hash does not.
    QHash<QString, QList<std::pair<int64_t, qint16>>> keyParts;
    QStringList keyOrder;
    for (const Row& row : std::as_const(columnRows)) {
        const auto relationName = at(row, 0);
        const auto cid = integer16(at(row, 1));
        const auto name = at(row, 2);
        // Numbers are cid + 1, so the largest qint16 is refused here: adding one to it would not
        // fit.
        if (!relationName || !cid || !name || *cid == std::numeric_limits<qint16>::max()) {
            continue;
        }
        const int64_t hidden = integer(at(row, 7)).value_or(0);
        if (hidden == 1) {
            continue; // a hidden column of a virtual table
        }
        const auto declared = at(row, 3);
        CatalogColumn column;
        column.relationOID = oidOf(w.database, *relationName);
        // Catalog numbers start at 1 while cid starts at 0. That leaves 0 free, and index column
        // lists use it for an expression.
        column.number = static_cast<qint16>(*cid + 1);
        column.name = *name;
        column.typeOID = SQLiteTypes::typeOID(declared, std::nullopt);
        column.typeModifier = -1;
        // SQLite allows a column without a declared type; such a column is shown as "any".
        column.typeName = declared && !declared->isEmpty() ? *declared : QStringLiteral("any");
        column.typeCategory = categoryOf(column.typeOID);
        column.isNotNull = at(row, 4) == QStringLiteral("1");
        column.defaultExpression = at(row, 5);
        if (hidden == 2) {
            column.generated = ColumnGeneration::virtual_;
        } else if (hidden == 3) {
            column.generated = ColumnGeneration::stored;
        }
        const int64_t pk = integer(at(row, 6)).value_or(0);
        if (pk > 0) {
            if (!keyParts.contains(*relationName)) {
                keyOrder.append(*relationName);
            }
            keyParts[*relationName].append({pk, column.number});
        }
        // The column is moved away here, so its number has to be noted in keyParts before this
        // line.
        catalog.columns[column.relationOID].append(std::move(column));
    }

    // Primary keys, before any constraint of the later steps.
    for (const QString& table : std::as_const(keyOrder)) {
        auto parts = keyParts.value(table);
        // Rows come in column order, but a key has its own. For t(a, b, PRIMARY KEY (b, a)) the
        // pairs are (2, 1) and (1, 2); sorted by position they give the numbers 2, 1.
        std::stable_sort(parts.begin(), parts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        QList<qint16> numbers;
        for (const auto& part : parts) {
            numbers.append(part.second);
        }
        const OID relationOID = oidOf(w.database, table);
        const auto definition = w.definitions.constFind(table);
        const bool withoutRowID = definition != w.definitions.cend() && isWithoutRowID(*definition);
        // Only a single-column key of a table with a rowid can stand for the row number. In a
        // WITHOUT ROWID table an INTEGER key is an ordinary column and gets no identity.
        if (numbers.size() == 1 && !withoutRowID) {
            // INTEGER PRIMARY KEY is the row number itself; INT or BIGINT are not.
            for (auto& column : catalog.columns[relationOID]) {
                if (column.number == numbers[0] &&
                    column.typeName.toUpper() == QStringLiteral("INTEGER")) {
                    column.isNotNull = true;
                    column.identity = ColumnIdentity::byDefault;
                }
            }
        }
        CatalogConstraint key;
        key.oid = oidOf(w.database, QStringLiteral("pk:") + table);
        key.relationOID = relationOID;
        key.name = QStringLiteral("PRIMARY KEY");
        key.kind = ConstraintKind::primaryKey;
        key.columns = numbers;
        key.definition = QStringLiteral("PRIMARY KEY (") +
                         joinQuoted(columnNames(numbers, catalog, w.database, table)) +
                         QLatin1Char(')');
        // loadForeignKeys searches this list for the key when a reference names no columns.
        catalog.constraints[relationOID].append(std::move(key));
    }

    // Row-address names: the first of rowid, _rowid_ and oid no column takes.
    for (const QString& name : std::as_const(w.relationNames)) {
        const OID relationOID = oidOf(w.database, name);
        const auto relation = catalog.relations.constFind(relationOID);
        // Views have no rowid of their own, so only tables go on.
        if (relation == catalog.relations.cend() || relation->kind != RelationKind::table) {
            continue;
        }
        const auto definition = w.definitions.constFind(name);
        if (definition != w.definitions.cend() && isWithoutRowID(*definition)) {
            continue;
        }
        // Lower case because SQLite compares these names without case: a column "RowID" hides
        // rowid, and the table then gets "_rowid_". If columns take all three names, no entry is
        // made.
        QSet<QString> taken;
        for (const auto& column : catalog.columns.value(relationOID)) {
            taken.insert(column.name.toLower());
        }
        for (const auto& candidate :
             {QStringLiteral("rowid"), QStringLiteral("_rowid_"), QStringLiteral("oid")}) {
            if (!taken.contains(candidate)) {
                catalog.rowIDNames.insert(relationOID, candidate);
                break;
            }
        }
    }
}

// Builds one constraint per foreign key from rows that each describe one column pair. It needs the
// columns and primary keys of every relation in the database, since a key may refer to a table
// that sorts after its own.
QCoro::Task<void> loadForeignKeys(Working& w, Catalog& catalog,
                                  std::shared_ptr<DatabaseConnection> connection) {
    const QString sql =
        QStringLiteral("SELECT m.name, f.id, f.seq, f.\"table\", f.\"from\", f.\"to\", "
                       "f.on_update, f.on_delete\nFROM ") +
        w.quotedDatabase +
        QStringLiteral(".sqlite_schema m JOIN pragma_foreign_key_list(m.name, ") +
        w.databaseLiteral +
        QStringLiteral(") f\nWHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE "
                       "'\\'\nORDER BY m.name, f.id, f.seq");
    const auto result = co_await tryQuery(connection, sql);
    if (!result) {
        co_return;
    }
    // One foreign key while its rows are collected. from and to grow together, one entry per row;
    // an entry of to is none when the reference named no column.
    struct Group {
        QString table;
        QString referenced;
        QStringList from;
        QList<std::optional<QString>> to;
        QString onUpdate;
        QString onDelete;
    };
    QHash<QString, Group> groups;
    QStringList keys;
    for (const Row& row : rows(*result)) {
        const auto table = at(row, 0);
        const auto id = at(row, 1);
        const auto referenced = at(row, 3);
        const auto from = at(row, 4);
        if (!table || !id || !referenced || !from) {
            continue;
        }
        const QString key = *table + nul + *id;
        auto group = groups.find(key);
        // The first row of a key creates its group and fixes the actions; the following rows only
        // add columns, in seq order thanks to the query's ORDER BY.
        if (group == groups.end()) {
            group = groups.insert(key, Group{*table,
                                             *referenced,
                                             {},
                                             {},
                                             at(row, 6).value_or(QStringLiteral("NO ACTION")),
                                             at(row, 7).value_or(QStringLiteral("NO ACTION"))});
            keys.append(key);
        }
        group->from.append(*from);
        group->to.append(at(row, 5));
    }
    for (const QString& key : std::as_const(keys)) {
        const Group& group = groups[key];
        const QString referenced = w.canonicalName(group.referenced);
        const OID referencedOID = oidOf(w.database, referenced);
        const QList<qint16> from = columnNumbers(group.from, catalog, w.database, group.table);
        QList<qint16> to;
        const bool anyTo = std::any_of(group.to.begin(), group.to.end(),
                                       [](const auto& name) { return name.has_value(); });
        if (anyTo) {
            to = columnNumbers(group.to, catalog, w.database, referenced);
        } else {
            // REFERENCES t without a column list means t's primary key.
            for (const auto& constraint : catalog.constraints.value(referencedOID)) {
                if (constraint.kind == ConstraintKind::primaryKey) {
                    to = constraint.columns;
                    break;
                }
            }
        }
        QString definition = QStringLiteral("FOREIGN KEY (") + joinQuoted(group.from) +
                             QStringLiteral(") REFERENCES ") + quoted(referenced);
        // Goes through the resolved numbers, so an implied primary key is written out too. When
        // nothing resolves, the list is omitted and the definition names just the table.
        const QStringList toNames = columnNames(to, catalog, w.database, referenced);
        if (!toNames.isEmpty()) {
            definition += QLatin1Char('(') + joinQuoted(toNames) + QLatin1Char(')');
        }
        if (group.onUpdate != u"NO ACTION") {
            definition += QStringLiteral(" ON UPDATE ") + group.onUpdate;
        }
        if (group.onDelete != u"NO ACTION") {
            definition += QStringLiteral(" ON DELETE ") + group.onDelete;
        }
        CatalogConstraint constraint;
        constraint.oid = oidOf(w.database, QStringLiteral("fk:") + key);
        constraint.relationOID = oidOf(w.database, group.table);
        constraint.name = group.table + QLatin1Char('_') + group.from.join(QLatin1Char('_')) +
                          QStringLiteral("_fkey");
        constraint.kind = ConstraintKind::foreignKey;
        constraint.columns = from;
        // SQLite accepts a reference to a table that does not exist. The constraint is then kept,
        // with its text but no referenced relation.
        if (catalog.relations.contains(referencedOID)) {
            constraint.referencedRelationOID = referencedOID;
        }
        constraint.referencedColumns = to;
        constraint.definition = definition;
        catalog.constraints[constraint.relationOID].append(std::move(constraint));
    }
}

// Collects the indexes of all tables and adds a UNIQUE constraint for each index that came from
// one. The LEFT JOIN keeps an index even when no column rows come back for it.
QCoro::Task<void> loadIndexes(Working& w, Catalog& catalog,
                              std::shared_ptr<DatabaseConnection> connection) {
    const QString sql =
        QStringLiteral("SELECT m.name, il.name, il.\"unique\", il.origin, il.partial, ii.seqno, "
                       "ii.cid, ii.name\nFROM ") +
        w.quotedDatabase + QStringLiteral(".sqlite_schema m JOIN pragma_index_list(m.name, ") +
        w.databaseLiteral + QStringLiteral(") il\nLEFT JOIN pragma_index_info(il.name, ") +
        w.databaseLiteral +
        QStringLiteral(") ii\nWHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE "
                       "'\\'\nORDER BY m.name, il.name, ii.seqno");
    const auto result = co_await tryQuery(connection, sql);
    if (!result) {
        co_return;
    }
    QHash<QString, CatalogIndex> indexes;
    QHash<QString, QString> origins;
    QStringList names;
    for (const Row& row : rows(*result)) {
        const auto table = at(row, 0);
        const auto name = at(row, 1);
        if (!table || !name) {
            continue;
        }
        // Grouping by name alone is enough because an index name is unique within a database. The
        // rows after the first only add columns, in seqno order.
        auto index = indexes.find(*name);
        if (index == indexes.end()) {
            // The origin is "c" for CREATE INDEX, "u" for a UNIQUE constraint and "pk" for a
            // primary key. A missing one counts as "c", so no constraint is made up from it.
            const QString origin = at(row, 3).value_or(QStringLiteral("c"));
            origins.insert(*name, origin);
            CatalogIndex made;
            made.oid = oidOf(w.database, QStringLiteral("index:") + *name);
            made.relationOID = oidOf(w.database, *table);
            made.name = *name;
            made.isUnique = at(row, 2) == QStringLiteral("1");
            made.isPrimary = origin == u"pk";
            made.isValid = true;
            made.method = QStringLiteral("btree");
            const auto stored = w.indexDefinitions.constFind(*name);
            if (stored != w.indexDefinitions.cend()) {
                made.definition = *stored + QLatin1Char(';');
            }
            if (at(row, 4) == QStringLiteral("1")) {
                // The predicate is cut from the stored text, not from made.definition, whose added
                // semicolon would end up inside it. The marker keeps the index recognisable as
                // partial when no predicate can be extracted.
                made.predicate = partialPredicate(stored != w.indexDefinitions.cend()
                                                      ? std::optional<QString>(*stored)
                                                      : std::nullopt)
                                     .value_or(QStringLiteral("(partial)"));
            }
            index = indexes.insert(*name, made);
            names.append(*name);
        }
        // No number is added when the joined cells are null, as for an index that returned no
        // column rows.
        if (const auto cid = integer16(at(row, 6))) {
            // A negative cid is an expression or the rowid.
            index->columns.append(*cid < 0 ? qint16(0) : static_cast<qint16>(*cid + 1));
        }
    }
    for (const QString& name : std::as_const(names)) {
        CatalogIndex index = indexes.value(name);
        const QString table = catalog.relations.value(index.relationOID).name;
        const QString list =
            joinQuoted(indexColumnNames(index.columns, catalog, w.database, table));
        // Only an index without CREATE text arrives here empty; its definition is written the way
        // the table constraint behind it would read.
        if (index.definition.isEmpty()) {
            index.definition =
                (index.isPrimary ? QStringLiteral("PRIMARY KEY (") : QStringLiteral("UNIQUE (")) +
                list + QLatin1Char(')');
        }
        catalog.indexes[index.relationOID].append(index);
        // Primary keys are not repeated here, as loadColumns has already added them. The
        // constraint reuses the index's oid because both describe the same object.
        if (origins.value(name) == u"u") {
            CatalogConstraint unique;
            unique.oid = index.oid;
            unique.relationOID = index.relationOID;
            unique.name = name;
            unique.kind = ConstraintKind::unique;
            unique.columns = index.columns;
            unique.definition = QStringLiteral("UNIQUE (") + list + QLatin1Char(')');
            catalog.constraints[index.relationOID].append(std::move(unique));
        }
    }
}

void loadDefinitions(const Working& w, Catalog& catalog) {
    for (const QString& name : w.relationNames) {
        const OID relationOID = oidOf(w.database, name);
        const auto relation = catalog.relations.constFind(relationOID);
        const auto definition = w.definitions.constFind(name);
        if (relation == catalog.relations.cend() || relation->kind != RelationKind::table ||
            definition == w.definitions.cend()) {
            continue;
        }
        const auto parsed = SQLiteCreateTable::parse(*definition);
        if (!parsed) {
            continue; // unreadable text: no checks, generated defaults as reported
        }
        // The subscript creates an empty entry when the relation has none, which is why the end of
        // the loop removes it again. The reference stays valid because nothing is inserted into
        // catalog.columns in between.
        auto& columns = catalog.columns[relationOID];
        for (qsizetype i = 0; i < parsed->columns.size(); ++i) {
            const auto expression = parsed->columns[i].generatedExpression();
            if (!expression) {
                continue;
            }
            for (auto& column : columns) {
                // The parsed columns are in declaration order from 0, so the third one (i = 2)
                // belongs to catalog number 3.
                if (column.number == i + 1) {
                    column.defaultExpression = *expression;
                    break;
                }
            }
        }
        for (const auto& check : parsed->checks(name)) {
            CatalogConstraint constraint;
            // The separator keeps the table and check names apart, so equally named checks of two
            // tables get different ids.
            constraint.oid = oidOf(w.database, QStringLiteral("check:") + name + nul + check.name);
            constraint.relationOID = relationOID;
            constraint.name = check.name;
            constraint.kind = ConstraintKind::check;
            // These are the columns whose names the expression mentions, in table order and not in
            // the order of mention.
            for (const auto& column : checkColumns(columns, check.expression)) {
                constraint.columns.append(column.number);
            }
            constraint.definition = QStringLiteral("CHECK (") + check.expression + QLatin1Char(')');
            catalog.constraints[relationOID].append(std::move(constraint));
        }
        if (columns.isEmpty()) {
            catalog.columns.remove(relationOID); // no entry for a relation without columns
        }
    }
}

// Sets row estimates from the statistics table. The first number of stat is the index's row count
// and the cast reads only that: "1000 10 1" gives 1000. A partial index covers fewer rows, so the
// largest value per table is taken.
QCoro::Task<void> loadEstimates(Working& w, Catalog& catalog,
                                std::shared_ptr<DatabaseConnection> connection) {
    // sqlite_stat1 exists only once ANALYZE has run; without it there are no estimates.
    const auto result = co_await tryQuery(
        connection, QStringLiteral("SELECT tbl, max(CAST(stat AS INTEGER)) FROM ") +
                        w.quotedDatabase + QStringLiteral(".sqlite_stat1 GROUP BY tbl"));
    if (!result) {
        co_return;
    }
    for (int64_t row = 0; row < result->rowCount; ++row) {
        const auto table = CellReaders::value(*result, row, 0);
        const auto count = CellReaders::intValue(*result, row, 1);
        if (!table || !count) {
            continue;
        }
        // An estimate for a name that is no longer a table is dropped by the lookup that follows.
        const OID relationOID = oidOf(w.database, w.canonicalName(*table));
        auto relation = catalog.relations.find(relationOID);
        if (relation != catalog.relations.end() && relation->kind == RelationKind::table) {
            relation->estimatedRows = *count;
        }
    }
}

} // namespace

// Packs a version into one comparable number: "3.45.1" gives 3 * 1000000 + 45 * 1000 + 1 =
// 3045001, the form of SQLite's own version number. A missing or unreadable piece counts as 0, and
// pieces after the third are ignored.
qint64 versionNumber(const QString& version) {
    const QStringList pieces = version.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    qint64 parts[3] = {0, 0, 0};
    for (qsizetype i = 0; i < std::min<qsizetype>(3, pieces.size()); ++i) {
        bool ok = false;
        const qint64 value = pieces[i].toLongLong(&ok);
        parts[i] = ok ? value : 0;
    }
    return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

// Looks only at the table options after the last closing parenthesis, so a column called "without"
// does not count. For "CREATE TABLE t(a PRIMARY KEY) STRICT, WITHOUT ROWID" the words left are
// STRICT, WITHOUT and ROWID. No text or no parenthesis gives false.
bool isWithoutRowID(const std::optional<QString>& createTable) {
    if (!createTable) {
        return false;
    }
    const qsizetype close = createTable->lastIndexOf(QLatin1Char(')'));
    if (close < 0) {
        return false;
    }
    const QString tail = createTable->mid(close + 1).toUpper();
    static const QRegularExpression separators(QStringLiteral("[^A-Z_]+"));
    const QStringList words = tail.split(separators, Qt::SkipEmptyParts);
    return words.contains(QStringLiteral("WITHOUT")) && words.contains(QStringLiteral("ROWID"));
}

// Copies a result into rows of optional text, with none for a null cell, so that callers can use
// at() and joined and per-relation results can be appended to each other.
QList<Row> rows(const PGStatementResult& result) {
    QList<Row> all;
    all.reserve(result.rowCount);
    const auto columns = static_cast<int64_t>(result.columns.size());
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

// Keeps the order of the numbers, which for a key is the key's order. A number without a column is
// skipped, so the result can be shorter than the input.
QStringList columnNames(const QList<qint16>& numbers, const Catalog& catalog,
                        const QString& database, const QString& table) {
    const auto columns = catalog.columns.value(oidOf(database, table));
    QStringList names;
    for (const qint16 number : numbers) {
        for (const auto& column : columns) {
            if (column.number == number) {
                names.append(column.name);
                break;
            }
        }
    }
    return names;
}

// Names are compared in lower case, since the text of a foreign key may spell a column differently
// from the table. An unknown name is skipped, so positions do not necessarily line up with the
// input.
QList<qint16> columnNumbers(const QStringList& names, const Catalog& catalog,
                            const QString& database, const QString& table) {
    const auto columns = catalog.columns.value(oidOf(database, table));
    QList<qint16> numbers;
    for (const auto& name : names) {
        const QString lower = name.toLower();
        for (const auto& column : columns) {
            if (column.name.toLower() == lower) {
                numbers.append(column.number);
                break;
            }
        }
    }
    return numbers;
}

// Drops the missing names first, then resolves the rest as the overload above does.
QList<qint16> columnNumbers(const QList<std::optional<QString>>& names, const Catalog& catalog,
                            const QString& database, const QString& table) {
    QStringList present;
    for (const auto& name : names) {
        if (name) {
            present.append(*name);
        }
    }
    return columnNumbers(present, catalog, database, table);
}

// Unlike columnNames, this gives one name per number so that the list keeps the index's shape: for
// t(a, b) the numbers 2, 0 give "b", "(expression)", and an unknown number gives "?".
QStringList indexColumnNames(const QList<qint16>& numbers, const Catalog& catalog,
                             const QString& database, const QString& table) {
    const auto columns = catalog.columns.value(oidOf(database, table));
    QStringList names;
    for (const qint16 number : numbers) {
        if (number == 0) {
            names.append(QStringLiteral("(expression)"));
            continue;
        }
        QString name = QStringLiteral("?");
        for (const auto& column : columns) {
            if (column.number == number) {
                name = column.name;
                break;
            }
        }
        names.append(name);
    }
    return names;
}

// The name is passed in lower case, one column at a time, so that the result can say which columns
// matched and keeps the order of columns.
QList<CatalogColumn> checkColumns(const QList<CatalogColumn>& columns, const QString& expression) {
    QList<CatalogColumn> mentioned;
    for (const auto& column : columns) {
        if (SQLiteCreateTable::mentionsAnyName(expression, {column.name.toLower()})) {
            mentioned.append(column);
        }
    }
    return mentioned;
}

// Returns the text after the last " WHERE ", in any case: "CREATE INDEX i ON t(a) WHERE a > 0"
// gives "a > 0". The 7 skips the keyword with both its blanks. None means no predicate was found,
// and loadIndexes then writes its own marker.
std::optional<QString> partialPredicate(const std::optional<QString>& createIndex) {
    if (!createIndex) {
        return std::nullopt;
    }
    const qsizetype where =
        createIndex->lastIndexOf(QLatin1String(" WHERE "), -1, Qt::CaseInsensitive);
    if (where < 0) {
        return std::nullopt;
    }
    const QString predicate = createIndex->mid(where + 7).trimmed();
    if (predicate.isEmpty()) {
        return std::nullopt;
    }
    return predicate;
}

// Reads one row of the query in builtinFunctions by position: name, type, smallest argument count
// and, at 4, the number of variants. A row without a name gives none and is left out of the list.
std::optional<BuiltinFunction> builtinFunction(const PGStatementResult& result, int64_t row) {
    const auto name = CellReaders::value(result, row, 0);
    if (!name) {
        return std::nullopt;
    }
    BuiltinFunction function;
    function.name = *name;
    const QString type = CellReaders::text(result, row, 1);
    function.kind = type == u"a"   ? BuiltinFunction::Kind::aggregate
                    : type == u"w" ? BuiltinFunction::Kind::window
                                   : BuiltinFunction::Kind::function;
    if (const auto count = CellReaders::intValue(result, row, 2)) {
        // SQLite reports -1 for a function that takes any number of arguments. A count of 0
        // matches no branch and leaves arguments as it was constructed.
        if (*count < 0) {
            function.arguments = QStringLiteral("…");
        } else if (*count == 1) {
            function.arguments = QStringLiteral("x");
        } else if (*count == 2) {
            function.arguments = QStringLiteral("x, y");
        } else if (*count == 3) {
            function.arguments = QStringLiteral("x, y, z");
        } else if (*count >= 4) {
            // Bounded: SQLite caps a function's arguments at 127 (SQLITE_MAX_FUNCTION_ARG
            // at most 1000), so a hostile count cannot make a huge text.
            QStringList names;
            const int64_t n = std::min<int64_t>(*count, 1000);
            for (int64_t i = 1; i <= n; ++i) {
                // Four or more arguments are numbered from 1: a count of 4 gives "x1, x2, x3, x4".
                names.append(QStringLiteral("x%1").arg(i));
            }
            function.arguments = names.join(QStringLiteral(", "));
        }
    }
    function.overloads = CellReaders::intValue(result, row, 4).value_or(1);
    return function;
}

// Adds one database to the catalog. The caller appends the schema entry itself and must compute
// its id in the same way as schemaOID here, or the relations would not belong to it. The name and
// the connection are taken by value so that they outlive each suspension.
QCoro::Task<void> loadDatabase(QString database, Catalog& catalog,
                               std::shared_ptr<DatabaseConnection> connection) {
    Working w;
    w.database = database;
    w.quotedDatabase = SQLiteNames::quoteIdentifier(database);
    w.databaseLiteral = SQLQuote::literal(database, SQLDialect::sqlite);
    w.schemaOID = oidOf(database, QString());

    // Awaited without tryQuery: unlike the later details, a failed listing leaves nothing to build
    // on, so its error ends the load.
    const PGStatementResult relations = co_await connection->query(
        QStringLiteral("SELECT type, name, tbl_name, sql FROM ") + w.quotedDatabase +
        QStringLiteral(
            ".sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    for (const Row& row : rows(relations)) {
        const QString type = at(row, 0).value_or(QString());
        const QString name = at(row, 1).value_or(QString());
        const auto sql = at(row, 3);
        // Relations are registered before the later steps run, because those look up kinds and
        // names in catalog.relations.
        if (type == u"table" || type == u"view") {
            CatalogRelation relation;
            relation.oid = oidOf(database, name);
            relation.schemaOID = w.schemaOID;
            relation.schemaName = database;
            relation.name = name;
            relation.kind = type == u"view" ? RelationKind::view : RelationKind::table;
            relation.dialect = SQLDialect::sqlite;
            catalog.relations.insert(relation.oid, relation);
            w.relationNames.append(name);
            if (sql) {
                w.definitions.insert(name, *sql);
                if (type == u"table") {
                    catalog.createStatements.insert(relation.oid, *sql);
                }
            } else {
                w.definitions.remove(name);
            }
        } else if (type == u"index") {
            if (sql) {
                w.indexDefinitions.insert(name, *sql);
            }
        } else if (type == u"trigger") {
            const QString table = at(row, 2).value_or(QString());
            CatalogTrigger trigger;
            trigger.oid = oidOf(database, QStringLiteral("trigger:") + name);
            trigger.relationOID = oidOf(database, table);
            trigger.name = name;
            // SQLite has no way to disable a single trigger, so each one counts as enabled.
            trigger.isEnabled = true;
            trigger.definition = sql.value_or(QString()) + QLatin1Char(';');
            catalog.triggers[trigger.relationOID].append(std::move(trigger));
        }
    }
    for (const QString& name : std::as_const(w.relationNames)) {
        const QString lower = name.toLower();
        // The first spelling wins. SQLite folds only ASCII letters while toLower folds others too,
        // so tables "Ä" and "ä" can coexist and meet in this map.
        if (!w.lowerNames.contains(lower)) {
            w.lowerNames.insert(lower, name);
        }
    }

    // Foreign keys need the columns and primary keys of the first step. The definitions follow the
    // indexes, so a table's constraints are listed as primary key, foreign keys, unique, then
    // checks.
    co_await loadColumns(w, catalog, connection);
    co_await loadForeignKeys(w, catalog, connection);
    co_await loadIndexes(w, catalog, connection);
    loadDefinitions(w, catalog);
    co_await loadEstimates(w, catalog, connection);
}

// Loads all listed databases one after another over the same connection. An error in a required
// query leaves through the coroutine, so no partial catalog is returned.
QCoro::Task<Catalog> load(std::shared_ptr<DatabaseConnection> connection) {
    const PGStatementResult version =
        co_await connection->query(QStringLiteral("SELECT sqlite_version()"));
    Catalog catalog(
        versionNumber(version.rowCount > 0 ? CellReaders::text(version, 0, 0) : QString()),
        QString(), {QStringLiteral("main")});
    catalog.engine = DatabaseEngine::sqlite;

    const PGStatementResult list =
        co_await connection->query(QStringLiteral("PRAGMA database_list"));
    QStringList databases;
    for (int64_t row = 0; row < list.rowCount; ++row) {
        const auto name = CellReaders::value(list, row, 1);
        if (!name) {
            continue;
        }
        if (*name == u"temp") {
            // The temp database is listed whether or not anything was made in it.
            const auto count = co_await tryQuery(
                connection, QStringLiteral("SELECT count(*) FROM temp.sqlite_schema"));
            // A failed count is treated like an empty temp database and hides it.
            if (!count || count->rowCount == 0 ||
                CellReaders::intValue(*count, 0, 0).value_or(0) == 0) {
                continue;
            }
        }
        databases.append(*name);
    }
    for (const QString& database : std::as_const(databases)) {
        catalog.schemas.append({oidOf(database, QString()), database, std::nullopt, QString()});
        co_await loadDatabase(database, catalog, connection);
    }
    // Set only after every database has gone through all steps, the tolerated ones included.
    catalog.detailsLoaded = true;
    co_return catalog;
}

// Extends an existing catalog with the temp database without reloading the others. The catalog is
// taken by value and returned: unchanged if temp is already in it, is empty or cannot be counted.
QCoro::Task<Catalog> addTempSchema(std::shared_ptr<DatabaseConnection> connection,
                                   Catalog catalog) {
    const QString temp = QStringLiteral("temp");
    for (const CatalogSchema& schema : std::as_const(catalog.schemas)) {
        // Loading temp a second time would append its columns and constraints again, since the
        // steps add to the lists and do not replace them.
        if (schema.name == temp) {
            co_return catalog;
        }
    }
    const auto count =
        co_await tryQuery(connection, QStringLiteral("SELECT count(*) FROM temp.sqlite_schema"));
    if (!count || count->rowCount == 0 || CellReaders::intValue(*count, 0, 0).value_or(0) == 0) {
        co_return catalog;
    }
    catalog.schemas.append({oidOf(temp, QString()), temp, std::nullopt, QString()});
    co_await loadDatabase(temp, catalog, connection);
    co_return catalog;
}

QCoro::Task<QList<BuiltinFunction>>
builtinFunctions(std::shared_ptr<DatabaseConnection> connection) {
    // Grouping leaves one row per name. min(type) takes the alphabetically first letter, so "a"
    // wins over "w" when a name has both. min(narg) is -1 as soon as one variant takes any number
    // of arguments, and the whole name is then shown with "…".
    const PGStatementResult result = co_await connection->query(QStringLiteral(
        "SELECT name, min(type), min(narg), max(narg), count(*) FROM pragma_function_list "
        "GROUP BY name ORDER BY name"));
    QList<BuiltinFunction> functions;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        if (auto function = builtinFunction(result, row)) {
            functions.append(std::move(*function));
        }
    }
    co_return functions;
}

} // namespace velto::SQLiteCatalogLoader
