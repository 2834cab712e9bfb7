/*
 * Checks how a design built from a catalog copies, orders and flags what it was given, and how
 * pending column drops reach indexes and constraints. Small builders fill catalog structs, each
 * test holds them in its own Catalog, and TableDesign::from turns a relation plus that catalog
 * into the design under test. No test changes shared state, so they can run in any order. Many
 * assertions pick entries by position, so reordering the fixture's columns or indexes changes what
 * they test.
 */
#include "VeltoCore/structure/TableDesign.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Key of the table under test in the catalog's maps. The index builder also stamps it on its
// result, so that builder can't describe another table's index.
constexpr OID kTable = 100;

CatalogRelation relation(OID oid, QString name, SQLDialect dialect = SQLDialect::postgres,
                         QString schema = QStringLiteral("public")) {
    CatalogRelation r;
    r.oid = oid;
    r.schemaName = std::move(schema);
    r.name = std::move(name);
    r.dialect = dialect;
    return r;
}

CatalogConstraint constraint(OID oid, OID table, QString name, ConstraintKind kind,
                             std::optional<OID> references = std::nullopt) {
    CatalogConstraint c;
    c.oid = oid;
    c.relationOID = table;
    c.name = std::move(name);
    c.kind = kind;
    c.referencedRelationOID = references;
    // Built from c.name because the parameter has already been moved from and can no longer be
    // relied on to hold the text.
    c.definition = QStringLiteral("definition of ") + c.name;
    return c;
}

// The columns are catalog column numbers, counted from 1 in this fixture, not positions in the
// column list.
CatalogIndex index(OID oid, QString name, bool primary, QList<qint16> columns) {
    CatalogIndex i;
    i.oid = oid;
    i.relationOID = kTable;
    i.name = std::move(name);
    i.isPrimary = primary;
    i.isValid = true;
    i.method = QStringLiteral("btree");
    i.columns = std::move(columns);
    i.definition = QStringLiteral("CREATE INDEX ") + i.name;
    return i;
}

Catalog catalogOfOneTable() {
    Catalog catalog;
    CatalogRelation t = relation(kTable, QStringLiteral("t"));
    t.comment = QStringLiteral("the table");
    catalog.relations.insert(kTable, t);

    CatalogColumn id;
    id.relationOID = kTable;
    id.number = 1;
    id.name = QStringLiteral("id");
    id.typeName = QStringLiteral("integer");
    id.isNotNull = true;
    id.identity = ColumnIdentity::always;
    // Set on an identity column on purpose: the design must drop this expression, while the
    // generated column below must keep its own.
    id.defaultExpression = QStringLiteral("nextval('t_id_seq')");
    CatalogColumn total = id;
    total.number = 2;
    total.name = QStringLiteral("total");
    // The copy above carried over the identity setting, which would make this an identity column
    // as well as a generated one.
    total.identity.reset();
    total.generated = ColumnGeneration::stored;
    total.defaultExpression = QStringLiteral("price * 2");
    total.collation = QStringLiteral("C");
    catalog.columns.insert(kTable, {id, total});

    // Listed in exactly the reverse of the order the design must produce, so merely keeping the
    // catalog's order fails the test.
    catalog.constraints.insert(
        kTable, {constraint(1, kTable, QStringLiteral("c_check"), ConstraintKind::check),
                 constraint(2, kTable, QStringLiteral("c_fk"), ConstraintKind::foreignKey, 7),
                 constraint(3, kTable, QStringLiteral("c_excl"), ConstraintKind::exclusion),
                 constraint(4, kTable, QStringLiteral("a"), ConstraintKind::unique),
                 constraint(5, kTable, QStringLiteral("B"), ConstraintKind::unique),
                 constraint(6, kTable, QStringLiteral("t_pkey"), ConstraintKind::primaryKey)});
    // One case each for deciding whether an index backs a constraint: the primary flag with an
    // unrelated name, the name of a unique constraint, the name of a foreign key, and no match.
    // The last one has no columns, which the dropped-column test needs.
    catalog.indexes.insert(kTable, {index(10, QStringLiteral("anything"), true, {1}),
                                    index(11, QStringLiteral("a"), false, {2}),
                                    index(12, QStringLiteral("c_fk"), false, {2}),
                                    index(13, QStringLiteral("plain"), false, {})});
    return catalog;
}

} // namespace

TEST(TableDesign, ABuiltDesignCopiesTheCatalogAndOrdersConstraints) {
    const Catalog catalog = catalogOfOneTable();
    const TableDesign design = TableDesign::from(catalog.relations[kTable], catalog);
    EXPECT_EQ(design.schema, "public");
    EXPECT_EQ(design.name, "t");
    EXPECT_EQ(design.comment, "the table");
    EXPECT_EQ(design.dialect, SQLDialect::postgres);
    EXPECT_FALSE(design.sqlite) << "only SQLite tables carry a rebuild context";

    ASSERT_EQ(design.columns.size(), 2);
    EXPECT_EQ(design.columns[0].defaultExpression, std::nullopt)
        << "an identity column has no default of its own";
    EXPECT_EQ(design.columns[0].identity, ColumnIdentity::always);
    EXPECT_EQ(design.columns[1].defaultExpression, "price * 2")
        << "a generated column keeps its expression";
    EXPECT_EQ(design.columns[1].collation, "C");
    EXPECT_FALSE(design.columns[1].isNew());

    ASSERT_EQ(design.indexes.size(), 4);
    EXPECT_TRUE(design.indexes[0].backsConstraint) << "the primary index, whatever its name";
    EXPECT_TRUE(design.indexes[1].backsConstraint) << "named like a unique constraint";
    EXPECT_FALSE(design.indexes[2].backsConstraint) << "a foreign key has no index of its own";
    EXPECT_FALSE(design.indexes[3].backsConstraint);
    // The fixture gave this index column number 1 but no keys, so keys are not made up from the
    // numbers.
    EXPECT_TRUE(design.indexes[0].keys.isEmpty());
    EXPECT_EQ(design.indexes[0].definition, "CREATE INDEX anything");

    QStringList order;
    for (const ConstraintDesign& c : design.constraints) {
        order << c.name;
    }
    // Kind decides first: primary key, unique, exclusion, foreign key, check. Names break ties by
    // character code, so "B" (66) comes before "a" (97); a case-insensitive sort would swap them.
    EXPECT_EQ(order, QStringList({"t_pkey", "B", "a", "c_excl", "c_fk", "c_check"}));

    TableDesign copy = design;
    EXPECT_EQ(copy, design);
    EXPECT_EQ(qHash(copy), qHash(design));
    // Ids take part in equality, so to detect edits compare against a kept copy of the design, not
    // against a second build from the same catalog.
    EXPECT_NE(TableDesign::from(catalog.relations[kTable], catalog), design)
        << "every build makes fresh ids";
    copy.columns.swapItemsAt(0, 1);
    EXPECT_NE(copy, design) << "reordering is a change";
    // Lookup returns a pointer into the design's own list, not a copy. As design is const,
    // indexing the list can't detach it, so both addresses name the same element.
    EXPECT_EQ(design.column(design.columns[1].id), &design.columns[1]);
    EXPECT_EQ(design.column(QUuid::createUuid()), nullptr);
}

TEST(TableDesign, AMissingCatalogEntryGivesEmptyLists) {
    const Catalog catalog;
    // The relation is passed in directly and needn't be in the catalog; its OID, 5, finds no
    // columns, indexes or constraints there.
    const TableDesign design = TableDesign::from(relation(5, QStringLiteral("gone")), catalog);
    EXPECT_TRUE(design.columns.isEmpty());
    EXPECT_TRUE(design.indexes.isEmpty());
    EXPECT_TRUE(design.constraints.isEmpty());
}

TEST(TableDesign, ASQLiteTableCarriesItsRebuildContext) {
    Catalog catalog;
    catalog.relations.insert(kTable, relation(kTable, "t", SQLDialect::sqlite, "main"));
    catalog.relations.insert(7, relation(7, "zeta", SQLDialect::sqlite, "main"));
    catalog.relations.insert(8, relation(8, "alpha", SQLDialect::sqlite, "main"));
    catalog.createStatements.insert(kTable, "CREATE TABLE t (id INTEGER PRIMARY KEY)");
    catalog.rowIDNames.insert(kTable, "rowid");
    // The two triggers differ only in how they end: at most one trailing semicolon is cut, so
    // "END;;" becomes "END;" and "END" stays as it is.
    CatalogTrigger twice;
    twice.definition = "CREATE TRIGGER a AFTER INSERT ON t BEGIN SELECT 1; END;;";
    CatalogTrigger bare;
    bare.definition = "CREATE TRIGGER b AFTER INSERT ON t BEGIN SELECT 1; END";
    catalog.triggers.insert(kTable, {twice, bare});
    catalog.constraints.insert(kTable,
                               {constraint(1, kTable, "self", ConstraintKind::foreignKey, kTable)});
    // Two foreign keys from one table must yield its name once. This table's OID is lower than
    // alpha's, so sorting by OID instead of name would put zeta first and fail.
    catalog.constraints.insert(7, {constraint(2, 7, "z1", ConstraintKind::foreignKey, kTable),
                                   constraint(3, 7, "z2", ConstraintKind::foreignKey, kTable)});
    catalog.constraints.insert(8, {constraint(4, 8, "a1", ConstraintKind::foreignKey, kTable),
                                   constraint(5, 8, "a2", ConstraintKind::check)});
    // OID 9 has constraints but no relation entry, so there is no name to report for it.
    catalog.constraints.insert(9, {constraint(6, 9, "orphan", ConstraintKind::foreignKey, kTable)});

    const TableDesign design = TableDesign::from(catalog.relations[kTable], catalog);
    ASSERT_TRUE(design.sqlite);
    EXPECT_EQ(design.sqlite->createStatement, "CREATE TABLE t (id INTEGER PRIMARY KEY)");
    EXPECT_EQ(design.sqlite->triggers,
              QStringList({"CREATE TRIGGER a AFTER INSERT ON t BEGIN SELECT 1; END;",
                           "CREATE TRIGGER b AFTER INSERT ON t BEGIN SELECT 1; END"}));
    EXPECT_EQ(design.sqlite->referencedBy, QStringList({"alpha", "zeta"}))
        << "once each, not itself, not a missing table, sorted";
    EXPECT_EQ(design.sqlite->rowIDName, "rowid");
    // The schema "main" is left off the qualified name; another schema, as in the copy below, is
    // written in front.
    EXPECT_EQ(design.qualifiedName(), "t");

    TableDesign attached = design;
    attached.schema = "aux";
    EXPECT_EQ(attached.qualifiedName(), "aux.t");

    // The row id name and triggers are still in the catalog, so this shows that the CREATE text
    // alone decides whether the context exists.
    catalog.createStatements.clear();
    EXPECT_FALSE(TableDesign::from(catalog.relations[kTable], catalog).sqlite)
        << "no stored CREATE text, no context";
}

TEST(TableDesign, IndexesAndConstraintsGoWithADroppedColumn) {
    const Catalog catalog = catalogOfOneTable();
    TableDesign design = TableDesign::from(catalog.relations[kTable], catalog);
    design.columns[1].isDropped = true;
    // Added and then dropped before ever being in the catalog, this column has no number to
    // contribute, so the set below holds only 2.
    ColumnDesign added =
        ColumnDesign::make(QUuid::createUuid(), std::nullopt, "new", "text", false);
    added.isDropped = true;
    design.columns.append(added);
    EXPECT_EQ(design.droppedColumnNumbers(), QSet<qint16>({2}));

    // Index 1 covers column 2, which is dropped, while index 0 covers only column 1, which stays.
    EXPECT_TRUE(design.indexGoesWithDroppedColumn(design.indexes[1]));
    EXPECT_FALSE(design.indexGoesWithDroppedColumn(design.indexes[0]));
    EXPECT_FALSE(design.indexGoesWithDroppedColumn(design.indexes[3])) << "no columns";
    // Column 2 is still dropped here; the index's own flag takes precedence, so it is not also
    // counted as going with the column.
    design.indexes[1].isDropped = true;
    EXPECT_FALSE(design.indexGoesWithDroppedColumn(design.indexes[1])) << "dropped itself";

    // One dropped column among several is enough: 2 is gone though 1 remains. The next constraint
    // never had column numbers set, so nothing ties it to the drop.
    design.constraints[0].columnNumbers = {1, 2};
    EXPECT_TRUE(design.constraintGoesWithDroppedColumn(design.constraints[0]));
    EXPECT_FALSE(design.constraintGoesWithDroppedColumn(design.constraints[1]));
}
