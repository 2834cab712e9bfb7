/*
 * Builds small catalogs in memory and checks the answers the lookups give: names to schemas and
 * relations, sorted lists, the columns that identify a row, and foreign keys seen from both ends.
 * No loader or connection takes part; the add() helpers put hand-made objects straight into the
 * catalog. Where a rule has many cases, a table of named cases builds a new catalog for each, so
 * none sees another's objects. CatalogListing is checked against relationsInSchema, which serves
 * as the reference for its order.
 */
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/CatalogListing.h"
#include "VeltoCore/catalog/tests/CatalogTestData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

using namespace velto;
using namespace velto::test;

namespace {

// Keeps the order of the list, so that comparing the names also checks the sorting.
QStringList relationNames(const QList<CatalogRelation>& relations) {
    QStringList result;
    for (const auto& r : relations) {
        result.append(r.name);
    }
    return result;
}

} // namespace

// Names are compared exactly: case, blanks and quotes all count. A caller that has SQL text must
// take the quotes off before it asks, since they are looked up here as part of the name.
TEST(CatalogLookups, SchemaAndRelationByExactName) {
    Catalog catalog(150000, {}, {});
    // Schemas 1 and 3 share a name, which shows that the first match in list order is returned.
    catalog.schemas = {{1, QStringLiteral("public"), {}, {}},
                       {2, QStringLiteral("Public"), {}, {}},
                       {3, QStringLiteral("public"), {}, {}}};
    add(catalog, relation(10, QStringLiteral("public"), QStringLiteral("orders")));
    EXPECT_EQ(catalog.schemaNamed(QStringLiteral("public"))->oid, 1u);
    EXPECT_EQ(catalog.schemaNamed(QStringLiteral("Public"))->oid, 2u);
    EXPECT_FALSE(catalog.schemaNamed(QStringLiteral("public ")));
    EXPECT_EQ(catalog.relationNamed(QStringLiteral("public"), QStringLiteral("orders"))->oid, 10u);
    EXPECT_FALSE(catalog.relationNamed(QStringLiteral("public"), QStringLiteral("Orders")));
    EXPECT_FALSE(catalog.relationNamed(QStringLiteral("public"), QStringLiteral("\"orders\"")));
}

TEST(CatalogLookups, RelationsInSchemaSortLikeFileNames) {
    Catalog catalog(150000, {}, {});
    // The relations go in unsorted, with t10 ahead of t2, because plain character order would
    // leave these two the wrong way round.
    add(catalog, relation(1, QStringLiteral("s"), QStringLiteral("t10")));
    add(catalog, relation(2, QStringLiteral("s"), QStringLiteral("orders")));
    add(catalog, relation(3, QStringLiteral("s"), QStringLiteral("t2")));
    add(catalog, relation(4, QStringLiteral("s"), QStringLiteral("Orders")));
    add(catalog, relation(5, QStringLiteral("s"), QStringLiteral("measure"),
                          RelationKind::partitionedTable));
    auto part = relation(6, QStringLiteral("s"), QStringLiteral("measure_2024"));
    // The flag makes this one a partition. Its parent, relation 5, is partitioned but is not
    // itself a partition, so it stays in the list either way.
    part.isPartition = true;
    part.parentOID = 5;
    add(catalog, part);
    // Lists are asked for by schema OID, so this relation needs the OID 2 as well as the other
    // name to stay out of the list of schema 1.
    add(catalog, relation(7, QStringLiteral("other"), QStringLiteral("a"), RelationKind::table, 2));

    const QStringList withoutPartitions = relationNames(catalog.relationsInSchema(1, false));
    ASSERT_EQ(withoutPartitions.size(), 5);
    EXPECT_EQ(withoutPartitions.mid(0, 1), QStringList{QStringLiteral("measure")});
    // Compared in lower case on purpose: orders and Orders have to stand together, but which of
    // them comes first is left open.
    EXPECT_EQ(withoutPartitions.mid(1, 2).join(',').toLower(), QStringLiteral("orders,orders"));
    EXPECT_EQ(withoutPartitions.mid(3), (QStringList{QStringLiteral("t2"), QStringLiteral("t10")}));
    EXPECT_TRUE(
        relationNames(catalog.relationsInSchema(1, true)).contains(QStringLiteral("measure_2024")));
    EXPECT_EQ(relationNames(catalog.relationsInSchema(2, false)), QStringList{QStringLiteral("a")});
}

// The sidebar and the palette read the listing in place of relationsInSchema: the same
// relations in the same order, ties and digit runs included, and an empty schema kept.
TEST(CatalogLookups, ListingHoldsRelationsInSchemaOrder) {
    Catalog catalog(150000, {}, {});
    // The OIDs are out of order and the names are not sorted, so the checks below on positions 0
    // and 1 show that the listing keeps the schemas in the catalog's order.
    catalog.schemas = {{1, QStringLiteral("s"), {}, {}},
                       {3, QStringLiteral("empty"), {}, {}},
                       {2, QStringLiteral("other"), {}, {}}};
    // The stems differ by case, by a letter outside ASCII and by an underscore, the places where
    // two ways of comparing names are most likely to disagree.
    const QStringList stems = {QStringLiteral("t"), QStringLiteral("T"), QStringLiteral("orders"),
                               QStringLiteral("Ärger"), QStringLiteral("t_")};
    OID oid = 1;
    for (int i = 0; i < 300; ++i) {
        // Gives t0, T37, orders74, Ärger111, t_28 and so on. Stem and number both repeat after 120
        // steps, so the loop also makes equal names: i = 0, 120 and 240 are all t0. Such ties have
        // to come out in the same order from both functions.
        const QString name = stems[i % stems.size()] + QString::number((i * 37) % 120);
        auto r = relation(oid++, QStringLiteral("s"), name);
        // Marks i = 0, 29, 58 up to 290 as partitions, which is 11 of the 300.
        r.isPartition = i % 29 == 0;
        add(catalog, r);
    }
    add(catalog,
        relation(oid++, QStringLiteral("other"), QStringLiteral("a"), RelationKind::table, 2));

    const CatalogListing listing = CatalogListing::make(catalog);
    ASSERT_EQ(listing.schemas.size(), 3);
    qsizetype count = 0;
    for (const CatalogListing::Schema& schema : listing.schemas) {
        SCOPED_TRACE(schema.schema.name.toStdString());
        const QList<CatalogRelation> expected = catalog.relationsInSchema(schema.schema.oid, false);
        ASSERT_EQ(schema.relations.size(), expected.size());
        // The folded names are a second list beside the relations, joined to them by position
        // alone, so both must have the same length and order.
        ASSERT_EQ(schema.foldedNames.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            // Compares OIDs because equal names occur, and a swap between two of them would not
            // show in the names.
            EXPECT_EQ(schema.relations[i].oid, expected[i].oid) << i;
            EXPECT_EQ(schema.foldedNames[i], expected[i].name.toCaseFolded()) << i;
        }
        count += expected.size();
    }
    EXPECT_EQ(listing.schemas[0].schema.name, QStringLiteral("s"));
    EXPECT_TRUE(listing.schemas[1].relations.isEmpty());
    EXPECT_EQ(listing.relationCount, count);
    EXPECT_EQ(count, 301 - 11); // the partitions are left out
}

// Two columns share the name "name". Lookup by number tells them apart, while the map from names
// to types has room for one and keeps the first, text. An unknown relation gives an empty map and
// no error.
TEST(CatalogLookups, ColumnAndColumnTypes) {
    Catalog catalog(150000, {}, {});
    add(catalog, column(10, 1, QStringLiteral("id")));
    add(catalog, column(10, 2, QStringLiteral("name"), false, QStringLiteral("text")));
    add(catalog, column(10, 3, QStringLiteral("name"), false, QStringLiteral("varchar(3)")));
    EXPECT_EQ(catalog.column(10, 2)->typeName, u"text");
    EXPECT_FALSE(catalog.column(10, 4));
    EXPECT_FALSE(catalog.column(11, 1));
    const auto types = catalog.columnTypes(10);
    EXPECT_EQ(types.size(), 2);
    EXPECT_EQ(types.value(QStringLiteral("name")), u"text");
    EXPECT_TRUE(catalog.columnTypes(11).isEmpty());
}

// A primary key decides alone, even when it can't be used. Without one, the shortest unique key
// wins whose columns all exist and are NOT NULL, with constraints ahead of indexes at equal
// length. The answer lists the columns in key order.
TEST(CatalogLookups, KeyColumns) {
    struct Row {
        const char* name;
        std::function<void(Catalog&)> build;
        // No value means the relation has no usable key, which is different from a key with no
        // columns.
        std::optional<QStringList> key;
    };
    const OID t = 10;
    // Columns a, b and d are NOT NULL and c, number 3, is nullable. The cases below refer to them
    // by number, so {2, 1} means b, then a.
    const auto base = [t](Catalog& c) {
        add(c, relation(t, QStringLiteral("public"), QStringLiteral("t")));
        add(c, column(t, 1, QStringLiteral("a")));
        add(c, column(t, 2, QStringLiteral("b")));
        add(c, column(t, 3, QStringLiteral("c"), false));
        add(c, column(t, 4, QStringLiteral("d")));
    };
    const std::vector<Row> rows = {
        {"no columns loaded", [](Catalog&) {}, std::nullopt},
        {"no keys at all", base, std::nullopt},
        {"primary key in key order",
         [&](Catalog& c) {
             base(c);
             // The key order differs from the column order, so a lookup that walked the table's
             // columns would give a, b and fail.
             add(c, constraint(1, t, "pk", ConstraintKind::primaryKey, {2, 1}));
         },
         QStringList{"b", "a"}},
        {"primary key need not be NOT NULL",
         [&](Catalog& c) {
             base(c);
             // Column c is nullable, which would rule out a unique constraint. For a primary key
             // the lookup doesn't ask, as the key itself already forbids NULL.
             add(c, constraint(1, t, "pk", ConstraintKind::primaryKey, {3}));
         },
         QStringList{"c"}},
        {"broken primary key decides alone",
         [&](Catalog& c) {
             base(c);
             add(c, constraint(1, t, "u", ConstraintKind::unique, {1}));
             // There is no column 9. The unique constraint on a would do, but the lookup must not
             // fall back to it while a primary key is present.
             add(c, constraint(2, t, "pk", ConstraintKind::primaryKey, {9}));
         },
         std::nullopt},
        {"empty primary key decides alone",
         [&](Catalog& c) {
             base(c);
             add(c, constraint(1, t, "u", ConstraintKind::unique, {1}));
             add(c, constraint(2, t, "pk", ConstraintKind::primaryKey, {}));
         },
         std::nullopt},
        {"one-column unique index beats two-column unique constraint",
         [&](Catalog& c) {
             base(c);
             // The constraint has two columns and the index one, so length is weighed before the
             // kind of key.
             add(c, constraint(1, t, "u", ConstraintKind::unique, {1, 2}));
             add(c, uniqueIndex(2, t, {4}));
         },
         QStringList{"d"}},
        {"at equal length constraints come first",
         [&](Catalog& c) {
             base(c);
             // The index goes in first, so the constraint wins by rule and not by the order of
             // adding.
             add(c, uniqueIndex(2, t, {4}));
             add(c, constraint(1, t, "u", ConstraintKind::unique, {2}));
         },
         QStringList{"b"}},
        {"nullable unique column is skipped",
         [&](Catalog& c) {
             base(c);
             // The shorter key on c would win by length, but unique keys normally let several rows
             // hold NULL there, so it can't tell rows apart. The longer key on a and b is taken.
             add(c, constraint(1, t, "u1", ConstraintKind::unique, {3}));
             add(c, constraint(2, t, "u2", ConstraintKind::unique, {1, 2}));
         },
         QStringList{"a", "b"}},
        {"partial, invalid and expression indexes never qualify",
         [&](Catalog& c) {
             base(c);
             // Each of the four indexes is unfit for one reason. This one holds just the rows that
             // meet its predicate, so the other rows may repeat a value.
             auto partial = uniqueIndex(1, t, {1});
             partial.predicate = QStringLiteral("a > 0");
             auto invalid = uniqueIndex(2, t, {2});
             invalid.isValid = false;
             // The 0 is an expression, not a column that a query could name to find the row again.
             auto expression = uniqueIndex(3, t, {4, 0});
             auto notUnique = uniqueIndex(4, t, {4});
             notUnique.isUnique = false;
             add(c, partial);
             add(c, invalid);
             add(c, expression);
             add(c, notUnique);
         },
         std::nullopt},
        {"unique key with a number missing is skipped",
         [&](Catalog& c) {
             base(c);
             // Neither a number without a column nor an empty list of columns may count as a key.
             // The empty one needs care: it is the shortest, and a check that all its columns are
             // NOT NULL would hold for it.
             add(c, constraint(1, t, "u1", ConstraintKind::unique, {7}));
             add(c, constraint(2, t, "u2", ConstraintKind::unique, {}));
             add(c, constraint(3, t, "u3", ConstraintKind::unique, {1, 4}));
         },
         QStringList{"a", "d"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Catalog catalog(150000, {}, {});
        row.build(catalog);
        const auto key = catalog.keyColumns(t);
        if (!row.key) {
            // The text after the check is evaluated when the check fails, which is when key has a
            // value, so reading *key here is sound.
            EXPECT_FALSE(key) << names(*key).join(',').toStdString();
        } else {
            ASSERT_TRUE(key);
            EXPECT_EQ(names(*key), *row.key);
        }
    }
}

// A row is identified by its key when there is one. Failing that, the engine decides whether rows
// have an address and which columns make it up, and a view gets neither.
TEST(CatalogLookups, RowIdentityByEngine) {
    // Gives each engine the same four relations: 1 with a primary key, 2 with a nullable column
    // and no key, 3 a view and 4 a partitioned table with no columns loaded.
    const auto build = [](DatabaseEngine engine) {
        Catalog catalog(0, {}, {});
        catalog.engine = engine;
        add(catalog, relation(1, QStringLiteral("s"), QStringLiteral("keyed")));
        add(catalog, column(1, 1, QStringLiteral("id")));
        add(catalog, constraint(5, 1, "pk", ConstraintKind::primaryKey, {1}));
        add(catalog, relation(2, QStringLiteral("s"), QStringLiteral("bare")));
        add(catalog, column(2, 1, QStringLiteral("x"), false));
        add(catalog, relation(3, QStringLiteral("s"), QStringLiteral("v"), RelationKind::view));
        add(catalog,
            relation(4, QStringLiteral("s"), QStringLiteral("p"), RelationKind::partitionedTable));
        // Set for relation 2 and not for 4. The SQLite checks depend on this difference, and the
        // other engines are given the entry too.
        catalog.rowIDNames.insert(2, QStringLiteral("_rowid_"));
        return catalog;
    };

    for (const auto engine :
         {DatabaseEngine::postgres, DatabaseEngine::mysql, DatabaseEngine::sqlite,
          DatabaseEngine::mssql, DatabaseEngine::mongodb, DatabaseEngine::redis}) {
        SCOPED_TRACE(static_cast<int>(engine));
        const Catalog catalog = build(engine);
        // The key comes first on all six engines, including those that have no row address to fall
        // back on.
        const auto keyed = catalog.rowIdentity(1);
        ASSERT_TRUE(keyed);
        EXPECT_EQ(keyed->kind, RowIdentity::Kind::key);
        EXPECT_EQ(names(keyed->columns), QStringList{QStringLiteral("id")});
        EXPECT_FALSE(catalog.rowIdentity(3)) << "a view never has a row identity";
        EXPECT_FALSE(catalog.rowIdentity(99));
    }

    const auto pg = build(DatabaseEngine::postgres).rowIdentity(2);
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->kind, RowIdentity::Kind::address);
    // The ctid is a place within one physical table. Rows read through a partitioned table can
    // come from several, so tableoid is needed to make the pair unique.
    ASSERT_EQ(pg->columns.size(), 2);
    EXPECT_EQ(pg->columns[0].name, u"ctid");
    // System columns have negative numbers, which keeps them apart from a table's own columns,
    // numbered from 1.
    EXPECT_EQ(pg->columns[0].number, -1);
    EXPECT_EQ(pg->columns[0].typeOID, 27u);
    EXPECT_EQ(pg->columns[0].typeName, u"tid");
    EXPECT_EQ(pg->columns[0].typeCategory, u'U');
    EXPECT_TRUE(pg->columns[0].isNotNull);
    EXPECT_EQ(pg->columns[0].relationOID, 2u);
    EXPECT_EQ(pg->columns[1].name, u"tableoid");
    EXPECT_EQ(pg->columns[1].number, -6);
    EXPECT_EQ(pg->columns[1].typeOID, 26u);
    EXPECT_EQ(pg->columns[1].typeCategory, u'N');
    // A partitioned table without loaded details still has the address pair.
    EXPECT_EQ(build(DatabaseEngine::postgres).rowIdentity(4)->columns.size(), 2);

    for (const auto engine : {DatabaseEngine::mysql, DatabaseEngine::mssql}) {
        SCOPED_TRACE(static_cast<int>(engine));
        // Here the identity is present but has no columns, which is not the same as having no
        // identity, as the view above does.
        EXPECT_EQ(build(engine).rowIdentity(2), RowIdentity::address({}));
    }

    // The address is the single name stored in rowIDNames for that relation, given out as a column
    // that is typed as an integer.
    const auto lite = build(DatabaseEngine::sqlite).rowIdentity(2);
    ASSERT_TRUE(lite);
    ASSERT_EQ(lite->columns.size(), 1);
    EXPECT_EQ(lite->columns[0].name, u"_rowid_");
    EXPECT_EQ(lite->columns[0].number, -1);
    EXPECT_EQ(lite->columns[0].typeOID, 20u);
    EXPECT_EQ(lite->columns[0].typeName, u"integer");
    EXPECT_FALSE(build(DatabaseEngine::sqlite).rowIdentity(4))
        << "a table without row numbers has no address";
}

TEST(CatalogLookups, NoRowAddressOnDocumentAndKeyValueEngines) {
    // Went wrong: a MongoDB collection or Redis key set without a key was given
    // PostgreSQL's ctid/tableoid address, which names fields that do not exist.
    for (const auto engine : {DatabaseEngine::mongodb, DatabaseEngine::redis}) {
        SCOPED_TRACE(static_cast<int>(engine));
        Catalog catalog(0, {}, {});
        catalog.engine = engine;
        add(catalog, relation(2, QStringLiteral("db"), QStringLiteral("bare")));
        add(catalog, column(2, 1, QStringLiteral("x"), false));
        EXPECT_FALSE(catalog.rowIdentity(2));
    }
}

// A foreign key counts for each column it contains, so column 1 finds the two-column fk_ab as well
// as fk_a. The unique constraint on the same column is passed over, and the answers keep the order
// in which the constraints were added.
TEST(CatalogLookups, ForeignKeysOfAColumn) {
    Catalog catalog(0, {}, {});
    add(catalog, constraint(1, 10, "fk_ab", ConstraintKind::foreignKey, {1, 2}, 20, {1, 2}));
    add(catalog, constraint(2, 10, "u_a", ConstraintKind::unique, {1}));
    add(catalog, constraint(3, 10, "fk_c", ConstraintKind::foreignKey, {3}, 30, {1}));
    add(catalog, constraint(4, 10, "fk_a", ConstraintKind::foreignKey, {1}, 30, {1}));
    QStringList found;
    for (const auto& c : catalog.foreignKeys(10, 1)) {
        found.append(c.name);
    }
    EXPECT_EQ(found, (QStringList{"fk_ab", "fk_a"}));
    // An unknown column and an unknown relation both give an empty list.
    EXPECT_TRUE(catalog.foreignKeys(10, 9).isEmpty());
    EXPECT_TRUE(catalog.foreignKeys(99, 1).isEmpty());
}

// When a partitioned table has a foreign key, each partition carries its own copy that points to
// the original. Listing them all would show one relationship three times here, so the copies are
// left out.
TEST(CatalogLookups, ReferencingConstraintsLeaveOutPartitionCopies) {
    Catalog catalog(0, {}, {});
    add(catalog, relation(1, QStringLiteral("s"), QStringLiteral("customers")));
    add(catalog,
        relation(2, QStringLiteral("s"), QStringLiteral("orders"), RelationKind::partitionedTable));
    for (OID p : {3u, 4u}) {
        auto part = relation(p, QStringLiteral("s"), QStringLiteral("orders_%1").arg(p));
        part.isPartition = true;
        part.parentOID = 2;
        add(catalog, part);
        // Copies 103 and 104 name constraint 50 as their parent and sit on partitions. Both facts
        // are needed to leave a key out.
        add(catalog, constraint(100 + p, p, "orders_customer_fkey", ConstraintKind::foreignKey, {1},
                                1, {1}, 50));
    }
    add(catalog,
        constraint(50, 2, "orders_customer_fkey", ConstraintKind::foreignKey, {1}, 1, {1}));
    // A cloned key on a table that is not a partition still counts.
    add(catalog, relation(5, QStringLiteral("s"), QStringLiteral("child")));
    // Has a parent constraint, 77, but its table is not a partition, so it stays in.
    add(catalog, constraint(60, 5, "child_fkey", ConstraintKind::foreignKey, {1}, 1, {1}, 77));
    // Names relation 1 as its target but is a check, so the kind of constraint is tested too and
    // not just the target.
    add(catalog, constraint(61, 5, "child_check", ConstraintKind::check, {1}, 1, {1}));

    QList<OID> found;
    for (const auto& c : catalog.referencingConstraints(1)) {
        found.append(c.oid);
    }
    // Sorted because the constraints are gathered from several relations and their order is no
    // part of what is tested.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (QList<OID>{50, 60}));
    // Relation 2 holds a foreign key but is the target of none: the lookup goes by the table
    // referred to, not by the one that has the key.
    EXPECT_TRUE(catalog.referencingConstraints(2).isEmpty());
}
