/*
 * Builds small SQLite files from SQL text, loads them through a real connection and compares the
 * resulting catalog with what the schema declares. The fixture's open writes the file first and
 * connects second. A loaded catalog is a snapshot, so a test that changes the database has to load
 * again to see the change. Objects are looked up by the OID made from a database name and a key,
 * and helpers then search the columns and constraints stored under it. The tests at the end need
 * no database: they hand text or hand-made rows to the loader's parsing functions.
 */
#include "VeltoCore/catalog/SQLiteCatalogLoader.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/catalog/tests/SQLiteFixture.h"
#include "VeltoCore/tablequery/RowLink.h"

#include "SQLiteClient/SQLiteNames.h"
#include "testsupport/RunTask.h"

#include <QCoroFuture>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
namespace L = velto::SQLiteCatalogLoader;

namespace {

class SQLiteCatalog : public ::testing::Test {
protected:
    // Deletes the folder with its databases when the test object goes, so tests share no files.
    QTemporaryDir folder;
    QString path() const { return folder.filePath(QStringLiteral("fixture.sqlite")); }

    // The path is fixed within a test, so a second call would run its SQL on the same file, not on
    // a new one.
    std::shared_ptr<DatabaseConnection> open(const char* sql) {
        execOnFile(path(), sql);
        return openSQLite(path());
    }
    static void run(const std::shared_ptr<DatabaseConnection>& connection, const QString& sql) {
        auto future = connection->queryAll(sql);
        // The future goes in as a parameter, not a capture: the coroutine frame keeps its own copy
        // and does not depend on the lambda object's lifetime. Results are dropped, as callers
        // need only the side effect.
        runTask(
            [](QFuture<QList<PGStatementResult>> f) -> QCoro::Task<void> { co_await f; }(future),
            std::chrono::seconds(10), "statement");
    }
    static Catalog load(const std::shared_ptr<DatabaseConnection>& connection) {
        return runTask(L::load(connection), std::chrono::seconds(10), "SQLite catalog");
    }
};

// Tables and views use their bare name as the key. Other objects put a prefix before it, such as
// "pk:pair" or "trigger:artist_ai", so a table and a trigger of the same name get different keys.
OID oid(const QString& database, const QString& key) {
    return SQLiteNames::tableOID(database, key);
}

// Returns a pointer into the catalog, valid while the catalog lives unchanged, or null when the
// relation or the column is missing. The name must match in case too.
const CatalogColumn* columnNamed(const Catalog& catalog, OID relation, const QString& name) {
    const auto found = catalog.columns.constFind(relation);
    if (found == catalog.columns.cend()) {
        return nullptr;
    }
    for (const auto& column : *found) {
        if (column.name == name) {
            return &column;
        }
    }
    return nullptr;
}

// Keeps the catalog's order, which tests that index into the result rely on. An unknown relation
// gives an empty list.
QList<CatalogConstraint> ofKind(const Catalog& catalog, OID relation, ConstraintKind kind) {
    QList<CatalogConstraint> result;
    for (const auto& c : catalog.constraints.value(relation)) {
        if (c.kind == kind) {
            result.append(c);
        }
    }
    return result;
}

QStringList schemaNames(const Catalog& catalog) {
    QStringList names;
    for (const auto& s : catalog.schemas) {
        names.append(s.name);
    }
    return names;
}

} // namespace

TEST_F(SQLiteCatalog, EmptyDatabase) {
    // SQLite puts off writing a new file until something changes; setting user_version makes it
    // write one without adding a table.
    const Catalog catalog = load(open("PRAGMA user_version = 1;"));
    EXPECT_EQ(catalog.engine, DatabaseEngine::sqlite);
    EXPECT_EQ(schemaNames(catalog), QStringList{"main"}) << "temp is left out while empty";
    EXPECT_EQ(catalog.schemas[0].oid, oid("main", ""));
    EXPECT_TRUE(catalog.relations.isEmpty());
    EXPECT_TRUE(catalog.detailsLoaded);
    EXPECT_EQ(catalog.searchPath, QStringList{"main"});
    EXPECT_TRUE(catalog.currentUser.isEmpty());
    EXPECT_GT(catalog.serverVersion, 3000000);
    // The expected number comes from the linked library, so the test holds across SQLite upgrades:
    // "3.45.1" would give 3045001.
    EXPECT_EQ(catalog.serverVersion, L::versionNumber(QString::fromLatin1(sqlite3_libversion())));
}

TEST_F(SQLiteCatalog, RelationsColumnsAndKeys) {
    const Catalog catalog = load(open(R"(
        CREATE TABLE artist (id INTEGER PRIMARY KEY, name TEXT NOT NULL DEFAULT 'x', note);
        CREATE TABLE legacy (id INT PRIMARY KEY, v);
        CREATE TABLE pair (a, b, c, PRIMARY KEY (b, a));
        CREATE TABLE kv (k INTEGER PRIMARY KEY, v) WITHOUT ROWID;
        CREATE TABLE has_rowid (rowid TEXT, x);
        CREATE TABLE all_taken ("RowID", _rowid_, oid);
        CREATE TABLE sqlitex (a);
        CREATE VIEW artist_names AS SELECT name FROM artist;
        CREATE TRIGGER artist_ai AFTER INSERT ON artist BEGIN SELECT 1; END;
        CREATE INDEX artist_lower ON artist(lower(name)) WHERE note IS NULL;
    )"));
    const OID artist = oid("main", "artist");
    ASSERT_TRUE(catalog.relations.contains(artist));
    const auto& relation = catalog.relations[artist];
    EXPECT_EQ(relation.kind, RelationKind::table);
    EXPECT_EQ(relation.schemaName, u"main");
    EXPECT_EQ(relation.schemaOID, oid("main", ""));
    EXPECT_EQ(relation.dialect, SQLDialect::sqlite);
    EXPECT_FALSE(relation.estimatedRows);
    // SQLite reserves names that begin with "sqlite_". In a LIKE pattern the underscore matches
    // any character, so an unescaped 'sqlite_%' would drop sqlitex as well.
    EXPECT_TRUE(catalog.relations.contains(oid("main", "sqlitex")));
    EXPECT_EQ(catalog.relations[oid("main", "artist_names")].kind, RelationKind::view);
    EXPECT_TRUE(catalog.createStatements.contains(artist));
    EXPECT_FALSE(catalog.createStatements.contains(oid("main", "artist_names")));
    // Seven tables and one view; the index and the trigger are not relations.
    EXPECT_EQ(catalog.relations.size(), 8);

    const auto* id = columnNamed(catalog, artist, "id");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->number, 1);
    // The column has no NOT NULL clause, but an INTEGER PRIMARY KEY stands for the row number,
    // which is never null. SQLite fills it in when an insert leaves it out and accepts a given
    // value, hence byDefault.
    EXPECT_TRUE(id->isNotNull);
    EXPECT_EQ(id->identity, ColumnIdentity::byDefault);
    EXPECT_EQ(id->typeOID, 20u);
    EXPECT_EQ(id->typeCategory, u'N');
    const auto* name = columnNamed(catalog, artist, "name");
    EXPECT_EQ(name->typeOID, 25u);
    EXPECT_EQ(name->typeCategory, u'S');
    // The default is kept as SQL text, quotes included, not as the value x.
    EXPECT_EQ(name->defaultExpression, QStringLiteral("'x'"));
    EXPECT_TRUE(name->isNotNull);
    const auto* note = columnNamed(catalog, artist, "note");
    // A column declared without a type is shown as "any" but shares the type OID and category of
    // the TEXT column above.
    EXPECT_EQ(note->typeName, u"any");
    EXPECT_EQ(note->typeOID, 25u);
    EXPECT_EQ(note->typeCategory, u'S');

    const auto* legacyID = columnNamed(catalog, oid("main", "legacy"), "id");
    EXPECT_FALSE(legacyID->identity) << "INT PRIMARY KEY is not the row number";
    // Outside INTEGER PRIMARY KEY, STRICT and WITHOUT ROWID tables, SQLite lets primary key
    // columns hold nulls, so the key alone must not mark the column as not null.
    EXPECT_FALSE(legacyID->isNotNull);

    const auto pairKey = ofKind(catalog, oid("main", "pair"), ConstraintKind::primaryKey);
    ASSERT_EQ(pairKey.size(), 1);
    // Key order, not table order: b is column 2 and a is column 1, so PRIMARY KEY (b, a) gives 2,
    // 1.
    EXPECT_EQ(pairKey[0].columns, (QList<qint16>{2, 1}));
    EXPECT_EQ(pairKey[0].definition, u"PRIMARY KEY (b, a)");
    EXPECT_EQ(pairKey[0].name, u"PRIMARY KEY");
    EXPECT_EQ(pairKey[0].oid, oid("main", "pk:pair"));

    const OID kv = oid("main", "kv");
    EXPECT_FALSE(columnNamed(catalog, kv, "k")->identity) << "WITHOUT ROWID has no row number";
    EXPECT_FALSE(catalog.rowIDNames.contains(kv));
    EXPECT_EQ(catalog.rowIDNames.value(artist), u"rowid");
    // A real column named rowid hides that alias, so the next free one is used. In all_taken the
    // three aliases are all columns, "RowID" included because SQLite ignores case in names, and no
    // alias is left.
    EXPECT_EQ(catalog.rowIDNames.value(oid("main", "has_rowid")), u"_rowid_");
    EXPECT_FALSE(catalog.rowIDNames.contains(oid("main", "all_taken")));
    EXPECT_FALSE(catalog.rowIDNames.contains(oid("main", "artist_names")));
    // has_rowid declares no key, so its rows are told apart by the alias. all_taken has neither a
    // key nor an alias and therefore no identity.
    EXPECT_EQ(catalog.rowIdentity(oid("main", "has_rowid"))->columns[0].name, u"_rowid_");
    EXPECT_FALSE(catalog.rowIdentity(oid("main", "all_taken")));

    const auto triggers = catalog.triggers.value(artist);
    ASSERT_EQ(triggers.size(), 1);
    EXPECT_EQ(triggers[0].oid, oid("main", "trigger:artist_ai"));
    // SQLite stores schema text without the closing semicolon, so the one seen here, and in the
    // index definition below, was added on loading.
    EXPECT_TRUE(triggers[0].definition.endsWith(u"END;"));
    EXPECT_TRUE(triggers[0].isEnabled);

    const auto indexes = catalog.indexes.value(artist);
    ASSERT_EQ(indexes.size(), 1);
    // 0 stands for an expression, here lower(name), since table columns count from 1.
    EXPECT_EQ(indexes[0].columns, QList<qint16>{0});
    EXPECT_EQ(indexes[0].predicate, QStringLiteral("note IS NULL"));
    EXPECT_EQ(indexes[0].definition,
              u"CREATE INDEX artist_lower ON artist(lower(name)) WHERE note IS NULL;");
    EXPECT_FALSE(indexes[0].isUnique);
}

TEST_F(SQLiteCatalog, ForeignKeysWithActions) {
    const Catalog catalog = load(open(R"(
        CREATE TABLE artist (id INTEGER PRIMARY KEY, name TEXT);
        CREATE TABLE "Album" (id INTEGER PRIMARY KEY, "artistId" INTEGER);
        CREATE TABLE track (
            id INTEGER PRIMARY KEY,
            artist_id INTEGER,
            album_id INTEGER,
            FOREIGN KEY (artist_id) REFERENCES artist ON DELETE CASCADE,
            FOREIGN KEY (album_id) REFERENCES album(id) ON UPDATE SET NULL ON DELETE RESTRICT
        );
        CREATE TABLE p (x, y, PRIMARY KEY (x, y));
        CREATE TABLE t (a, b, FOREIGN KEY (a, b) REFERENCES p(x, y));
        CREATE TABLE orphan (g REFERENCES ghost);
    )"));
    const OID track = oid("main", "track");
    const auto keys = ofKind(catalog, track, ConstraintKind::foreignKey);
    ASSERT_EQ(keys.size(), 2);
    // A lambda that returns a value cannot use ASSERT. A missing name records a failure and yields
    // an empty constraint, so the checks that follow still run.
    const auto byName = [&](const QString& n) {
        for (const auto& k : keys) {
            if (k.name == n) {
                return k;
            }
        }
        ADD_FAILURE() << n.toStdString();
        return CatalogConstraint{};
    };
    // The SQL names no constraint; the name is built from the table, the key's columns and "fkey".
    // The two-column key on t becomes t_a_b_fkey in the same way.
    const auto toArtist = byName("track_artist_id_fkey");
    EXPECT_EQ(toArtist.referencedRelationOID, oid("main", "artist"));
    // REFERENCES artist lists no columns, so the parent's primary key is filled in, and the
    // definition below spells it out as artist(id).
    EXPECT_EQ(toArtist.referencedColumns, QList<qint16>{1}) << "artist's primary key";
    EXPECT_EQ(toArtist.columns, QList<qint16>{2});
    // The key has no ON UPDATE clause, and the definition leaves out that default action.
    EXPECT_EQ(toArtist.definition,
              u"FOREIGN KEY (artist_id) REFERENCES artist(id) ON DELETE CASCADE");
    const auto toAlbum = byName("track_album_id_fkey");
    // The fixture writes album while the table is "Album". The reference must resolve without
    // regard to case, then show the declared spelling, which needs quotes in the definition.
    EXPECT_EQ(toAlbum.referencedRelationOID, oid("main", "Album"))
        << "the name as the schema has it";
    EXPECT_EQ(
        toAlbum.definition,
        u"FOREIGN KEY (album_id) REFERENCES \"Album\"(id) ON UPDATE SET NULL ON DELETE RESTRICT");
    // Both keys belong to track, so an OID made from the table alone would clash.
    EXPECT_NE(toArtist.oid, toAlbum.oid);

    const auto composite = ofKind(catalog, oid("main", "t"), ConstraintKind::foreignKey);
    ASSERT_EQ(composite.size(), 1);
    EXPECT_EQ(composite[0].name, u"t_a_b_fkey");
    EXPECT_EQ(composite[0].columns, (QList<qint16>{1, 2}));
    EXPECT_EQ(composite[0].referencedColumns, (QList<qint16>{1, 2}));

    const auto orphan = ofKind(catalog, oid("main", "orphan"), ConstraintKind::foreignKey);
    ASSERT_EQ(orphan.size(), 1);
    // SQLite accepts a reference to a table that does not exist. The constraint is still listed,
    // with no target and no guessed columns, so code that follows references must check for this.
    EXPECT_FALSE(orphan[0].referencedRelationOID);
    EXPECT_TRUE(orphan[0].referencedColumns.isEmpty());
    EXPECT_EQ(orphan[0].definition, u"FOREIGN KEY (g) REFERENCES ghost");

    // Row links and join conditions come out of the loaded catalog.
    const auto out = RowLink::outgoing(catalog, track, 2, {{"artist_id", "7"}, {"id", "1"}});
    // Column 2 is artist_id, so only the key to artist applies; its value 7 becomes a filter on
    // artist.id. The album key sits on column 3 and gives no link.
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].relation.name, u"artist");
    EXPECT_EQ(out[0].columns, QStringList{"id"});
    EXPECT_EQ(out[0].filters.value(0).value, u"7");
    // The same key followed backwards: from the artist with id 7 to the track rows whose artist_id
    // is 7.
    const auto in = RowLink::incoming(catalog, oid("main", "artist"), {{"id", "7"}});
    ASSERT_EQ(in.size(), 1);
    EXPECT_EQ(in[0].relation.name, u"track");
    EXPECT_EQ(in[0].filters.value(0).column, u"artist_id");
    EXPECT_EQ(catalog.joinConditions("tr", track, "ar", oid("main", "artist")),
              (QList<JoinCondition>{{"tr.artist_id = ar.id", "track_artist_id_fkey"}}));
}

TEST_F(SQLiteCatalog, IndexesAndUniqueConstraints) {
    const Catalog catalog = load(open(R"(
        CREATE TABLE t (a NOT NULL, b NOT NULL, c, d, UNIQUE (a, b), PRIMARY KEY (c, d));
        CREATE UNIQUE INDEX t_d ON t(d);
        CREATE INDEX t_partial ON t(c) WHERE c > 0;
    )"));
    const OID t = oid("main", "t");
    const auto indexes = catalog.indexes.value(t);
    // Two indexes are created by name; SQLite makes the other two itself to enforce UNIQUE and
    // PRIMARY KEY.
    ASSERT_EQ(indexes.size(), 4);
    QHash<QString, CatalogIndex> byName;
    for (const auto& i : indexes) {
        byName.insert(i.name, i);
    }
    // SQLite numbers its automatic indexes in the order the constraints are declared. UNIQUE (a,
    // b) comes first and gets 1, the primary key gets 2. They have no stored SQL, so their
    // definition is the constraint's text.
    const auto unique = byName.value("sqlite_autoindex_t_1");
    EXPECT_TRUE(unique.isUnique);
    EXPECT_FALSE(unique.isPrimary);
    EXPECT_EQ(unique.definition, u"UNIQUE (a, b)");
    const auto primary = byName.value("sqlite_autoindex_t_2");
    EXPECT_TRUE(primary.isPrimary);
    EXPECT_EQ(primary.definition, u"PRIMARY KEY (c, d)");
    EXPECT_EQ(byName.value("t_partial").predicate, QStringLiteral("c > 0"));
    EXPECT_EQ(byName.value("t_d").definition, u"CREATE UNIQUE INDEX t_d ON t(d);");

    const auto uniques = ofKind(catalog, t, ConstraintKind::unique);
    ASSERT_EQ(uniques.size(), 1) << "only origin u gives a unique constraint";
    EXPECT_EQ(uniques[0].name, u"sqlite_autoindex_t_1");
    // The constraint shares the OID of the index that enforces it.
    EXPECT_EQ(uniques[0].oid, unique.oid);
    EXPECT_EQ(uniques[0].columns, (QList<qint16>{1, 2}));
    EXPECT_EQ(uniques[0].definition, u"UNIQUE (a, b)");
    EXPECT_EQ(catalog.keyColumns(t)->size(), 2);
}

TEST_F(SQLiteCatalog, ChecksAndGeneratedColumns) {
    const Catalog catalog = load(open(R"(
        CREATE TABLE item (
            price REAL CHECK (price > 0),
            qty INT CHECK (qty >= 0),
            total AS (price * qty) STORED,
            half REAL GENERATED ALWAYS AS (price / 2) VIRTUAL,
            CONSTRAINT sane CHECK (price > 0 AND qty >= 0),
            CHECK ("QTY" < 1000),
            CHECK (1)
        );
    )"));
    const OID item = oid("main", "item");
    const auto* total = columnNamed(catalog, item, "total");
    ASSERT_TRUE(total);
    EXPECT_EQ(total->generated, ColumnGeneration::stored);
    // For a generated column this field holds the generating expression, without its outer
    // parentheses.
    EXPECT_EQ(total->defaultExpression, QStringLiteral("price * qty"));
    EXPECT_FALSE(total->isWritable());
    const auto* half = columnNamed(catalog, item, "half");
    EXPECT_EQ(half->generated, ColumnGeneration::virtual_);
    EXPECT_EQ(half->defaultExpression, QStringLiteral("price / 2"));

    const auto checks = ofKind(catalog, item, ConstraintKind::check);
    QStringList names;
    for (const auto& c : checks) {
        names.append(c.name);
    }
    // Declaration order, on which the indexes below rely. A check on a column is named after the
    // table and column, a table check after the table alone, even if it uses one column. A
    // repeated name gets a number, so the second unnamed table check ends in 1.
    EXPECT_EQ(names, (QStringList{"item_price_check", "item_qty_check", "sane", "item_check",
                                  "item_check1"}));
    // The columns are found in the expression: price is 1 and qty is 2. CHECK (1) mentions none
    // and gives an empty list.
    EXPECT_EQ(checks[2].columns, (QList<qint16>{1, 2}));
    EXPECT_EQ(checks[2].definition, u"CHECK (price > 0 AND qty >= 0)");
    EXPECT_EQ(checks[3].columns, QList<qint16>{2}) << "quoted and in another case";
    EXPECT_TRUE(checks[4].columns.isEmpty());
    // The zero character keeps table and constraint names from running together. It is added as a
    // QChar because a plain C string would end there.
    EXPECT_EQ(checks[0].oid,
              oid("main", QStringLiteral("check:item") + QChar(u'\0') + "item_price_check"));
}

TEST_F(SQLiteCatalog, StatisticsBeforeAndAfterAnalyze) {
    // The recursive query inserts 250 rows. With i % 7 the index holds just 7 distinct values, so
    // the row count differs clearly from the rows per value.
    auto connection = open(R"(
        CREATE TABLE big (id INTEGER PRIMARY KEY, v);
        CREATE INDEX big_v ON big(v);
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250)
        INSERT INTO big(v) SELECT i % 7 FROM n;
    )");
    const OID big = oid("main", "big");
    EXPECT_FALSE(load(connection).relations[big].estimatedRows) << "no sqlite_stat1 yet";
    run(connection, "ANALYZE");
    // An sqlite_stat1 entry starts with the row count; the averages per key that follow, about 36
    // here, must not be taken for it.
    EXPECT_EQ(load(connection).relations[big].estimatedRows, 250);
}

TEST_F(SQLiteCatalog, TempTablesAndAttachedDatabasesWithQuotes) {
    auto connection = open("CREATE TABLE base (id INTEGER PRIMARY KEY);");
    const QString other = folder.filePath("other.sqlite");
    execOnFile(other, "CREATE TABLE elsewhere (id INTEGER PRIMARY KEY, n TEXT UNIQUE);"
                      "CREATE INDEX elsewhere_n ON elsewhere(n);");
    // Attached databases and temp tables belong to one connection, so these statements must run on
    // the connection that is loaded. The doubled quote makes the name we"ird's, which holds both
    // kinds of quote and breaks SQL that quotes it carelessly.
    run(connection, QStringLiteral("ATTACH DATABASE '%1' AS \"we\"\"ird's\"").arg(other));
    run(connection, "CREATE TEMP TABLE scratch (x)");
    const Catalog catalog = load(connection);
    const QString weird = QStringLiteral("we\"ird's");
    // temp is listed now that it holds a table.
    EXPECT_EQ(schemaNames(catalog), (QStringList{"main", "temp", weird}));
    EXPECT_EQ(catalog.relations.value(oid("temp", "scratch")).schemaName, u"temp");
    const OID elsewhere = oid(weird, "elsewhere");
    ASSERT_TRUE(catalog.relations.contains(elsewhere));
    EXPECT_EQ(catalog.relations[elsewhere].schemaName, weird);
    EXPECT_EQ(catalog.columns.value(elsewhere).size(), 2);
    // One index comes from UNIQUE on n and one from CREATE INDEX. INTEGER PRIMARY KEY needs no
    // index of its own, yet the next check still expects its constraint.
    EXPECT_EQ(catalog.indexes.value(elsewhere).size(), 2);
    EXPECT_EQ(ofKind(catalog, elsewhere, ConstraintKind::primaryKey).size(), 1);
}

TEST_F(SQLiteCatalog, BuiltinFunctions) {
    auto connection = open("PRAGMA user_version = 1;");
    const auto functions =
        runTask(L::builtinFunctions(connection), std::chrono::seconds(10), "functions");
    QHash<QString, BuiltinFunction> byName;
    for (const auto& f : functions) {
        byName.insert(f.name, f);
    }
    ASSERT_TRUE(byName.contains("count"));
    // This library lists count's variants as window functions ("w"); the kind is
    // the list's smallest type letter, whatever the library says.
    EXPECT_EQ(byName["count"].kind, BuiltinFunction::Kind::window);
    EXPECT_EQ(byName["max"].kind, BuiltinFunction::Kind::function) << "min of s and w";
    EXPECT_TRUE(byName["count"].arguments.isEmpty());
    // count(*) and count(x) share one entry, which counts them as overloads.
    EXPECT_GE(byName["count"].overloads, 2);
    // printf takes any number of arguments, shown as an ellipsis; instr takes exactly two and gets
    // placeholder names.
    EXPECT_EQ(byName["printf"].arguments, u"…");
    EXPECT_EQ(byName["instr"].arguments, u"x, y");
    EXPECT_TRUE(std::is_sorted(functions.begin(), functions.end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
}

TEST(SQLiteCatalogPieces, VersionNumber) {
    // Major times 1,000,000 plus minor times 1,000 plus patch: 3000000 + 45000 + 1.
    EXPECT_EQ(L::versionNumber("3.45.1"), 3045001);
    EXPECT_EQ(L::versionNumber("3.46"), 3046000);
    EXPECT_EQ(L::versionNumber("3"), 3000000);
    EXPECT_EQ(L::versionNumber(""), 0);
    // The empty part between the dots is skipped, so 40 is the minor number. The x still takes the
    // patch place and counts as 0, and the 9 after it is ignored.
    EXPECT_EQ(L::versionNumber("3..40.x.9"), 3040000);
}

TEST(SQLiteCatalogPieces, WithoutRowID) {
    EXPECT_TRUE(L::isWithoutRowID(QStringLiteral("CREATE TABLE t(a PRIMARY KEY) without rowid")));
    EXPECT_TRUE(L::isWithoutRowID(QStringLiteral("CREATE TABLE t(a) STRICT, WITHOUT ROWID")));
    // Neither a space before WITHOUT nor one between the words is needed: a comment separates them
    // too.
    EXPECT_TRUE(L::isWithoutRowID(QStringLiteral("CREATE TABLE t(a)WITHOUT/**/ROWID")));
    EXPECT_FALSE(L::isWithoutRowID(QStringLiteral("CREATE TABLE t")));
    // Inside the parentheses this declares a column named without of type rowid, so only words
    // after the column list count.
    EXPECT_FALSE(L::isWithoutRowID(QStringLiteral("CREATE TABLE t(without rowid)")));
    // The underscore makes this a single word.
    EXPECT_FALSE(L::isWithoutRowID(QStringLiteral("CREATE TABLE t(a) WITHOUT_ROWID")));
    EXPECT_FALSE(L::isWithoutRowID(std::nullopt));
}

TEST(SQLiteCatalogPieces, PartialPredicate) {
    EXPECT_EQ(L::partialPredicate(QStringLiteral("CREATE INDEX i ON t(a) where  deleted = 0 \n")),
              QStringLiteral("deleted = 0"));
    // The last WHERE wins, so the text before it is not part of the predicate.
    EXPECT_EQ(L::partialPredicate(QStringLiteral("CREATE INDEX i ON t(a) WHERE a WHERE b")),
              QStringLiteral("b"));
    // The keyword is recognised between spaces, not between line breaks. With nothing after it, as
    // in the next case, the result is no predicate rather than an empty one.
    EXPECT_FALSE(L::partialPredicate(QStringLiteral("CREATE INDEX i ON t(a)\nWHERE\na")));
    EXPECT_FALSE(L::partialPredicate(QStringLiteral("CREATE INDEX i ON t(a) WHERE ")));
    EXPECT_FALSE(L::partialPredicate(std::nullopt));
}

TEST(SQLiteCatalogPieces, BuiltinFunctionRows) {
    const auto rows = result(5, {{"f0", "s", "0", "0", "1"},
                                 {"f1", "s", "1", "1", "1"},
                                 {"f3", "w", "3", "3", "x"},
                                 {"f5", "a", "5", "5", "2"},
                                 {"fany", "s", "-1", "-1", "1"},
                                 {"fodd", null, "x", null, null},
                                 {null, "s", "1", "1", "1"}});
    // Up to three arguments are shown as x, y, z; five become x1 to x5. A count of -1 means any
    // number, and one that cannot be read gives no names.
    const char* arguments[] = {"", "x", "x, y, z", "x1, x2, x3, x4, x5", "…", ""};
    // Stops before row 6, whose null name yields no function, as the last check shows.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const auto f = L::builtinFunction(rows, i);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->arguments.toStdString(), arguments[i]);
        EXPECT_TRUE(f->result.isEmpty());
    }
    EXPECT_EQ(L::builtinFunction(rows, 2)->kind, BuiltinFunction::Kind::window);
    // The overload cell holds x, which is not a number, and falls back to 1.
    EXPECT_EQ(L::builtinFunction(rows, 2)->overloads, 1);
    EXPECT_EQ(L::builtinFunction(rows, 3)->kind, BuiltinFunction::Kind::aggregate);
    // With a null type letter the kind falls back to a plain function.
    EXPECT_EQ(L::builtinFunction(rows, 5)->kind, BuiltinFunction::Kind::function);
    EXPECT_FALSE(L::builtinFunction(rows, 6));
}
