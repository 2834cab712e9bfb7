/*
 * Pins down what DiagramGraph makes of a catalog: which relations become tables and in what order,
 * which foreign keys become edges with which flags, and the exact Mermaid text. The tests on
 * graphs fill a Catalog through CatalogBuilder, patch the fields it has no parameter for, and only
 * then construct the graph for one schema and read it back. The last test builds a large catalog
 * twice over, on the pool and on one thread, against expectations worked out separately.
 */
#include "VeltoCore/diagram/DiagramGraph.h"

#include "VeltoCore/catalog/OffMainThread.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace velto {
namespace {

// A small catalog written by hand: relations, columns and constraints by oid.
struct CatalogBuilder {
    // Open to the tests, which set partition and parent fields on it directly before building a
    // graph.
    Catalog catalog;

    CatalogBuilder& relation(OID oid, const QString& schema, const QString& name,
                             RelationKind kind = RelationKind::table) {
        CatalogRelation r;
        r.oid = oid;
        r.schemaName = schema;
        r.name = name;
        r.kind = kind;
        catalog.relations.insert(oid, r);
        return *this;
    }
    // Constraints and indexes refer to a column by `number`, while the graph's column lists are
    // read by position, from 0.
    CatalogBuilder& column(OID relation, qint16 number, const QString& name, const QString& type,
                           bool notNull = true) {
        CatalogColumn c;
        c.relationOID = relation;
        c.number = number;
        c.name = name;
        c.typeName = type;
        c.isNotNull = notNull;
        catalog.columns[relation].append(c);
        return *this;
    }
    // Nothing checks that the relations or columns exist, which lets a test point a key at a
    // missing oid. `to` and `toColumns` are only passed for foreign keys.
    CatalogBuilder& key(OID oid, OID relation, ConstraintKind kind, const QString& name,
                        QList<qint16> columns, std::optional<OID> to = std::nullopt,
                        QList<qint16> toColumns = {}) {
        CatalogConstraint c;
        c.oid = oid;
        c.relationOID = relation;
        c.name = name;
        c.kind = kind;
        c.columns = std::move(columns);
        c.referencedRelationOID = to;
        c.referencedColumns = std::move(toColumns);
        catalog.constraints[relation].append(c);
        return *this;
    }
};

// The key's column is not null and no unique key covers it, so the one edge is neither optional
// nor one-to-one.
CatalogBuilder customersAndOrders() {
    CatalogBuilder b;
    b.relation(10, "public", "customers")
        .column(10, 1, "id", "integer")
        .key(100, 10, ConstraintKind::primaryKey, "customers_pkey", {1})
        .relation(20, "public", "orders")
        .column(20, 1, "id", "bigint")
        .column(20, 2, "customer_id", "integer")
        .key(200, 20, ConstraintKind::primaryKey, "orders_pkey", {1})
        .key(201, 20, ConstraintKind::foreignKey, "orders_customer_id_fkey", {2}, 10, {1});
    return b;
}

TEST(DiagramGraph, MermaidOfCustomersAndOrdersIsExact) {
    // The whole text is compared, so the order of the blocks, the indentation and the line feed at
    // the end count too. The edge line names the referenced table first.
    const DiagramGraph graph(customersAndOrders().catalog, "public");
    EXPECT_EQ(graph.mermaid(),
              QStringLiteral("erDiagram\n"
                             "  customers {\n"
                             "    integer id PK\n"
                             "  }\n"
                             "  orders {\n"
                             "    bigint id PK\n"
                             "    integer customer_id FK\n"
                             "  }\n"
                             "  customers ||--o{ orders : \"orders_customer_id_fkey\"\n"));
    ASSERT_EQ(graph.edges().size(), 1);
    EXPECT_FALSE(graph.edges()[0].isOptional);
    EXPECT_FALSE(graph.edges()[0].isOneToOne);
}

TEST(DiagramGraph, EmptySchemaGivesEmptyGraph) {
    // No relation lies in this schema; the header line must come out all the same.
    const DiagramGraph graph(customersAndOrders().catalog, "sales");
    EXPECT_TRUE(graph.tables().isEmpty());
    EXPECT_EQ(graph.mermaid(), QStringLiteral("erDiagram\n"));
}

TEST(DiagramGraph, SequencesAndPartitionsAreNotTablesOfTheSchema) {
    CatalogBuilder b;
    b.relation(1, "s", "seq", RelationKind::sequence)
        .relation(2, "s", "events", RelationKind::partitionedTable)
        .relation(3, "s", "events_2024")
        .relation(4, "s", "view1", RelationKind::view);
    // Looked up by oid, not by position: this is events_2024, made a partition of relation 2.
    b.catalog.relations[3].isPartition = true;
    b.catalog.relations[3].parentOID = 2;
    const DiagramGraph graph(b.catalog, "s");
    QStringList names;
    for (const auto& t : graph.tables()) {
        names << t.name;
    }
    EXPECT_EQ(names, (QStringList{"events", "view1"}));
}

TEST(DiagramGraph, ForeignKeysToPartitionsExternalsAndMissingRelations) {
    CatalogBuilder b;
    b.relation(1, "s", "lines")
        .column(1, 1, "a", "integer")
        .column(1, 2, "b", "integer", false)
        .column(1, 3, "c", "integer")
        .relation(5, "other", "Parent", RelationKind::partitionedTable)
        .relation(6, "other", "part")
        .relation(7, "other", "Zeta")
        // To a partition: the edge goes to its parent.
        .key(10, 1, ConstraintKind::foreignKey, "to_part", {1}, 6, {1})
        // To a missing relation: no edge, no table, but the column is still a key.
        .key(11, 1, ConstraintKind::foreignKey, "to_missing", {3}, 99, {1})
        // Inherited from a parent's constraint: no edge.
        .key(12, 1, ConstraintKind::foreignKey, "inherited", {2}, 7, {1})
        // Optional: column b may be NULL.
        .key(13, 1, ConstraintKind::foreignKey, "a\"b\nc", {1, 2}, 7, {1, 2})
        .key(14, 1, ConstraintKind::unique, "u", {2, 1});
    // Must come before the graph is built. It makes relation 6 a partition of 5, so the key to 6
    // has a parent to be led to.
    b.catalog.relations[6].isPartition = true;
    b.catalog.relations[6].parentOID = 5;
    // The third key added to relation 1, which is "inherited". The index counts the key() calls,
    // so adding one before it would mark another constraint.
    b.catalog.constraints[1][2].parentOID = 77;
    const DiagramGraph graph(b.catalog, "s");
    QStringList names;
    for (const auto& t : graph.tables()) {
        names << t.name + (t.isExternal ? "*" : "");
    }
    // The partition itself does not show up, only its parent, and the schema's own table comes
    // before the externals.
    EXPECT_EQ(names, (QStringList{"lines", "Parent*", "Zeta*"}));
    // Four foreign keys give two edges: the one to the missing relation and the inherited one are
    // left out.
    ASSERT_EQ(graph.edges().size(), 2);
    EXPECT_EQ(graph.edges()[0].name, "a\"b\nc");
    // Column a is not null, so one nullable column among those of the key is enough to make the
    // edge optional.
    EXPECT_TRUE(graph.edges()[0].isOptional);
    EXPECT_TRUE(graph.edges()[0].isOneToOne); // unique (b, a) matches the key on (a, b)
    EXPECT_EQ(graph.edges()[1].to, 5u);
    // This key covers column a alone, and the unique key covers a and b together, so it does not
    // make the edge one-to-one.
    EXPECT_FALSE(graph.edges()[1].isOneToOne);
    const auto* lines = graph.table(1);
    ASSERT_TRUE(lines);
    EXPECT_TRUE(lines->columns[0].isForeignKey);
    EXPECT_TRUE(lines->columns[1].isForeignKey);
    // Column c is used only by the key to the missing relation, so the mark does not depend on
    // there being an edge.
    EXPECT_TRUE(lines->columns[2].isForeignKey);
    EXPECT_EQ(graph.table(99), nullptr);
    // Two schemas: entity names carry the schema; the label's quote and line feed are replaced.
    EXPECT_TRUE(graph.mermaid().endsWith(
        "  other_Zeta |o--o| s_lines : \"a'b c\"\n  other_Parent ||--o{ s_lines : \"to_part\"\n"))
        << qPrintable(graph.mermaid());
}

TEST(DiagramGraph, UniqueKeyMustMatchExactly) {
    // `index` chooses between a unique index and a unique constraint as the source of uniqueness;
    // `valid` is read only for an index.
    struct Row {
        const char* name;
        QList<qint16> unique;
        bool index;
        bool valid;
        bool oneToOne;
    };
    // The foreign key covers columns 1 and 2. The order {2, 1} still matches, but {1} must not,
    // even though a unique column 1 would make the pair unique as well.
    const Row rows[] = {
        {"same set as constraint", {2, 1}, false, true, true},
        {"subset", {1}, false, true, false},
        {"superset", {1, 2, 3}, false, true, false},
        {"valid unique index", {1, 2}, true, true, true},
        {"invalid unique index", {1, 2}, true, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CatalogBuilder b;
        b.relation(1, "s", "a").relation(2, "s", "b");
        b.key(10, 1, ConstraintKind::foreignKey, "fk", {1, 2}, 2, {1, 2});
        if (row.index) {
            CatalogIndex i;
            i.isUnique = true;
            i.isValid = row.valid;
            i.columns = row.unique;
            b.catalog.indexes[1].append(i);
        } else {
            b.key(11, 1, ConstraintKind::unique, "u", row.unique);
        }
        const DiagramGraph graph(b.catalog, "s");
        // Relation 1 has no columns in this catalog, yet its key must still give an edge.
        ASSERT_EQ(graph.edges().size(), 1);
        EXPECT_EQ(graph.edges()[0].isOneToOne, row.oneToOne);
    }
}

TEST(DiagramGraph, SelfReferenceAndCollidingEntityNames) {
    CatalogBuilder b;
    // Both names turn into order_items. The space sorts before the underscore, so this table comes
    // first and keeps the plain name, while the other gets _2, and the edge must use the name
    // given out.
    b.relation(1, "s", "order items")
        .column(1, 1, "parent", "integer")
        .key(10, 1, ConstraintKind::foreignKey, "self", {1}, 1, {1})
        .relation(2, "s", "order_items");
    const DiagramGraph graph(b.catalog, "s");
    ASSERT_EQ(graph.edges().size(), 1);
    // The graph keeps an edge from a table to itself; it is the layout that skips it.
    EXPECT_EQ(graph.edges()[0].from, graph.edges()[0].to);
    EXPECT_EQ(graph.mermaid(), QStringLiteral("erDiagram\n"
                                              "  order_items {\n"
                                              "    integer parent FK\n"
                                              "  }\n"
                                              "  order_items_2 {\n"
                                              "  }\n"
                                              "  order_items ||--o{ order_items : \"self\"\n"));
}

TEST(DiagramGraph, ShortTypeNamesAndIdentifiers) {
    // A length moves along with the shortened name, and array brackets stay. A precision in the
    // middle of a time type leaves it unchanged, as do a different case and a mere beginning such
    // as "charact".
    const std::pair<const char*, const char*> types[] = {
        {"character varying(40)", "varchar(40)"},
        {"character(2)[]", "char(2)[]"},
        {"timestamp(3) with time zone", "timestamp(3) with time zone"},
        {"timestamp with time zone", "timestamptz"},
        {"double precision", "float8"},
        {"Character varying", "Character varying"},
        {"timestamp without time zone", "timestamp"},
        {"time with time zone", "timetz"},
        {"time without time zone", "time"},
        {"time(6) without time zone", "time(6) without time zone"},
        {"bit varying(8)", "varbit(8)"},
        {"bit(8)", "bit(8)"},
        {"character", "char"},
        {"charact", "charact"},
        {"timestamp", "timestamp"},
        {"double", "double"},
        {"integer", "integer"},
        {"", ""},
    };
    for (const auto& [in, out] : types) {
        EXPECT_EQ(DiagramGraph::shortTypeName(in), QString(out)) << in;
    }
    // Runs of characters that do not fit collapse into one underscore and none is left at the end,
    // so numeric(10,2) gives numeric_10_2. Where nothing else remains, as for "(x)" without its x
    // or for an empty name, a single underscore would stand, since an identifier cannot be empty.
    const std::pair<const char*, const char*> names[] = {
        {"order items", "order_items"},
        {"numeric(10,2)", "numeric_10_2"},
        {"int4[]", "int4"},
        {"(x)", "x"},
        {"e-mail", "e-mail"},
        {"___", "_"},
        {"", "_"},
        {"a__b", "a_b"},
        {"café", "café"},
    };
    for (const auto& [in, out] : names) {
        // Both sides are read as UTF-8 explicitly because one pair holds a letter outside ASCII.
        EXPECT_EQ(DiagramGraph::mermaidIdentifier(QString::fromUtf8(in)), QString::fromUtf8(out))
            << in;
    }
}

TEST(DiagramGraph, TablesSortWithUpperCaseFirstAndExternalsLast) {
    CatalogBuilder b;
    b.relation(1, "s", "beta").relation(2, "s", "Alpha").relation(3, "s", "alpha");
    // The key is what brings the table of the other schema into the graph; its column lists may be
    // empty.
    b.relation(4, "t", "Aardvark").key(10, 1, ConstraintKind::foreignKey, "fk", {}, 4, {});
    const DiagramGraph graph(b.catalog, "s");
    QStringList names;
    for (const auto& t : graph.tables()) {
        names << t.name;
    }
    // Aardvark would come first by name alone, so its last place shows that being external is
    // compared before the name.
    EXPECT_EQ(names, (QStringList{"Alpha", "alpha", "beta", "Aardvark"}));
}

// Names with units above the surrogates, surrogate pairs and high letters in their first
// eight units sort as QString compares them: by UTF-16 unit.
TEST(DiagramGraph, NamesBeyondLatinSortByUnit) {
    // U+1F600 is stored as the units D83D DE00, so it must sort before U+E000 and U+FFFD although
    // its code point is higher, and after U+D55C. An order by code point would fail here.
    const QStringList given{QStringLiteral("a\uFFFDz"), QStringLiteral("a\U0001F600"),
                            QStringLiteral("a\uE000"),  QStringLiteral("a\uD55C"),
                            QStringLiteral("a\u00E9"),  QStringLiteral("a\U0001F600b"),
                            QStringLiteral("b"),        QStringLiteral("a")};
    CatalogBuilder b;
    for (qsizetype i = 0; i < given.size(); ++i) {
        b.relation(OID(i + 1), "s", given[i]);
    }
    const DiagramGraph graph(b.catalog, "s");
    QStringList names;
    for (const auto& t : graph.tables()) {
        names << t.name;
    }
    QStringList expected = given;
    std::sort(expected.begin(), expected.end(),
              [](const QString& x, const QString& y) { return x.compare(y) < 0; });
    EXPECT_EQ(names, expected);
}

// Big enough to be read in many stretches and sorted in several runs: names that share
// their first eight characters, external tables, keys to missing relations and repeated
// constraint names. The order must be the one a single sorted pass gives, also when the
// whole catalog is read as one stretch on this thread.
TEST(DiagramGraph, ABigCatalogComesOutInOrderWithEveryTableAndEdge) {
    constexpr int count = 6000;
    CatalogBuilder b;
    std::set<OID> selected;
    for (int i = 0; i < count; ++i) {
        // 7919 shares no factor with 6000, so the products run through every remainder and each
        // oid from 1 to 6000 is given exactly once.
        const OID oid = OID(1 + (i * 7919) % count); // oids not in name order
        const bool external = i % 50 == 0;
        // Tables i and i + 3000 get the same name, and the same schema too since 3000 is a
        // multiple of 50, so only the oid can order them.
        b.relation(oid, external ? "other" : "s",
                   QStringLiteral("customer_%1").arg(i % 3000, 4, 10, QLatin1Char('0')));
        // The last argument makes `ref` nullable for odd oids, which is why edges from those are
        // expected to be optional below.
        b.column(oid, 1, "id", "integer").column(oid, 2, "ref", "integer", oid % 2 == 0);
        b.key(100000 + oid, oid, ConstraintKind::primaryKey, "pk", {1});
        if (!external) {
            selected.insert(oid);
        }
    }
    struct Expected {
        OID from;
        QString name;
        OID oid;
        OID to;
        bool operator==(const Expected&) const = default;
        bool operator<(const Expected& o) const {
            return std::tie(from, name, oid, to) < std::tie(o.from, o.name, o.oid, o.to);
        }
    };
    std::vector<Expected> expectedEdges;
    std::set<OID> referencedExternals;
    OID constraint = 200000;
    // All relations are in the catalog by now, so contains() below can tell a missing target from
    // one not yet added. Only tables of the schema get foreign keys, from none to two each.
    for (OID from : selected) {
        for (int k = 0; k < int(from % 3); ++k) {
            // Targets run from 1 to 6040, and those above 6000 do not exist.
            const OID to = OID(1 + (from * 31 + OID(k) * 17) % (count + 40)); // some missing
            const QString name = QStringLiteral("fk_shared_%1").arg(k % 2);   // repeats per table
            b.key(constraint, from, ConstraintKind::foreignKey, name, {2}, to, {1});
            if (b.catalog.relations.contains(to)) {
                expectedEdges.push_back({from, name, constraint, to});
                // An external table is expected in the graph only if some selected table
                // references it, hence the separate set.
                if (!selected.count(to)) {
                    referencedExternals.insert(to);
                }
            }
            ++constraint;
        }
    }
    std::sort(expectedEdges.begin(), expectedEdges.end());

    // Read in stretches on the pool, or as one on this thread: the same graph.
    for (const bool serial : {false, true}) {
        SCOPED_TRACE(serial ? "on this thread alone" : "on the pool");
        // Named so that it lives to the end of the round; a temporary would be gone before the
        // graph is built.
        const SerialHere alone(serial);
        const DiagramGraph graph(b.catalog, "s");
        ASSERT_EQ(graph.tables().size(), qsizetype(selected.size() + referencedExternals.size()));
        auto before = [](const DiagramGraph::Table& a, const DiagramGraph::Table& c) {
            return std::tuple(a.isExternal, a.name, a.schema, a.oid) <
                   std::tuple(c.isExternal, c.name, c.schema, c.oid);
        };
        EXPECT_TRUE(std::is_sorted(graph.tables().begin(), graph.tables().end(), before));
        std::set<OID> seen;
        for (const auto& t : graph.tables()) {
            seen.insert(t.oid);
            EXPECT_EQ(t.isExternal, !selected.count(t.oid));
            // The address itself must match, not just the contents: the layout subtracts the start
            // of the list from this pointer to get an index.
            ASSERT_EQ(graph.table(t.oid), &t);
            ASSERT_EQ(t.columns.size(), 2);
            EXPECT_TRUE(t.columns.isPrimaryKey(0));
            // A selected table has foreign keys unless its oid is divisible by 3. The mark is
            // expected even when all its targets are missing.
            EXPECT_EQ(t.columns.isForeignKey(1), !t.isExternal && t.oid % 3 != 0);
        }
        // As many distinct oids as tables means that none was listed twice, for example at a seam
        // between stretches.
        EXPECT_EQ(seen.size(), size_t(graph.tables().size()));

        ASSERT_EQ(graph.edges().size(), qsizetype(expectedEdges.size()));
        for (size_t i = 0; i < expectedEdges.size(); ++i) {
            const auto& e = graph.edges()[qsizetype(i)];
            // Compared place by place, so the edges must come in order of source, name and oid as
            // well as be complete.
            ASSERT_EQ((Expected{e.from, e.name, e.oid, e.to}), expectedEdges[i]) << i;
            EXPECT_EQ(e.isOptional, e.from % 2 != 0);
        }
    }
}

} // namespace
} // namespace velto
