/*
 * Checks two uses of the foreign keys in a catalog: links from one row to related rows, and join
 * conditions between two relations. Most tests start from a small shared catalog and then add,
 * remove or clear entries to reach an edge case. An outgoing link follows a key from the
 * referencing row to its target, an incoming link runs the other way, and both carry equality
 * filters filled from the row's values. Join conditions need no row, just two relations with their
 * aliases.
 */
#include "VeltoCore/catalog/tests/CatalogTestData.h"
#include "VeltoCore/tablequery/RowLink.h"

#include "sql/SQLQuote.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// customers(id) <- orders(customer_id); employees(manager_id -> id);
// pairs(a, b) -> targets(x, y).
Catalog shop(SQLDialect dialect = SQLDialect::postgres) {
    Catalog catalog(150000, {}, {});
    add(catalog, relation(1, "public", "customers", RelationKind::table, 1, dialect));
    add(catalog, column(1, 1, "id"));
    add(catalog, relation(2, "public", "orders", RelationKind::table, 1, dialect));
    add(catalog, column(2, 1, "id"));
    add(catalog, column(2, 2, "customer_id", false));
    // Read the arguments as constraint OID, owning relation, name, kind, key columns, referenced
    // relation and referenced columns. Here column 2 of relation 2, customer_id, points at column
    // 1 of relation 1, id.
    add(catalog,
        constraint(20, 2, "orders_customer_id_fkey", ConstraintKind::foreignKey, {2}, 1, {1}));
    add(catalog, relation(3, "public", "employees", RelationKind::table, 1, dialect));
    add(catalog, column(3, 1, "id"));
    add(catalog, column(3, 2, "manager_id", false));
    // Owner and target are both relation 3, so this key counts as outgoing and incoming for the
    // same table.
    add(catalog,
        constraint(30, 3, "employees_manager_id_fkey", ConstraintKind::foreignKey, {2}, 3, {1}));
    add(catalog, relation(4, "public", "targets", RelationKind::table, 1, dialect));
    add(catalog, column(4, 1, "x"));
    add(catalog, column(4, 2, "y"));
    add(catalog, relation(5, "public", "pairs", RelationKind::table, 1, dialect));
    add(catalog, column(5, 1, "a"));
    add(catalog, column(5, 2, "b"));
    // Belongs to no key, so tests can ask for a link from a column that has none.
    add(catalog, column(5, 3, "c"));
    // The two column lists pair up by position: a goes with x and b with y.
    add(catalog,
        constraint(50, 5, "pairs_a_b_fkey", ConstraintKind::foreignKey, {1, 2}, 4, {1, 2}));
    return catalog;
}

// Checks what link filters have in common, then reduces them to texts such as id=42. The generated
// ids differ from run to run, so they are checked just for not being 0 and left out of the text.
QStringList filterTexts(const RowLink& link) {
    QStringList texts;
    for (const auto& f : link.filters) {
        EXPECT_EQ(f.op, FilterOperator::equals);
        EXPECT_TRUE(f.isEnabled);
        EXPECT_NE(f.id, 0u);
        texts.append(f.column + QLatin1Char('=') + f.value);
    }
    return texts;
}

} // namespace

TEST(RowLinks, OutgoingAndIncomingOfASingleColumnKey) {
    const Catalog catalog = shop();
    // Relation 2, column 2 is the clicked cell's place, and the row values are given by column
    // name. The value 42 is taken from customer_id but filters the target's column id.
    const auto out = RowLink::outgoing(catalog, 2, 2, {{"id", "7"}, {"customer_id", "42"}});
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].relation.name, u"customers");
    EXPECT_EQ(out[0].columns, QStringList{"id"});
    EXPECT_EQ(filterTexts(out[0]), QStringList{"id=42"});
    EXPECT_EQ(out[0].constraintName, u"orders_customer_id_fkey");

    // The incoming direction takes no column. The value now comes from the referenced column id
    // and filters customer_id in orders.
    const auto in = RowLink::incoming(catalog, 1, {{"id", "42"}});
    ASSERT_EQ(in.size(), 1);
    EXPECT_EQ(in[0].relation.name, u"orders");
    EXPECT_EQ(in[0].columns, QStringList{"customer_id"});
    EXPECT_EQ(filterTexts(in[0]), QStringList{"customer_id=42"});
}

TEST(RowLinks, MissingValuesYieldNoLink) {
    const Catalog catalog = shop();
    // A NULL references nothing, and a value absent from the row is treated the same way. Neither
    // may turn into a filter, as it would lead to unrelated rows.
    EXPECT_TRUE(RowLink::outgoing(catalog, 2, 2, {{"customer_id", std::nullopt}}).isEmpty());
    EXPECT_TRUE(RowLink::outgoing(catalog, 2, 2, {{"id", "1"}}).isEmpty());
    EXPECT_TRUE(RowLink::outgoing(catalog, 2, 1, {{"id", "1"}, {"customer_id", "42"}}).isEmpty())
        << "a key of another column gives no link";
    EXPECT_TRUE(RowLink::incoming(catalog, 1, {}).isEmpty());
    EXPECT_TRUE(RowLink::incoming(catalog, 1, {{"id", std::nullopt}}).isEmpty());
}

TEST(RowLinks, CompositeKeyIsTakenWhole) {
    const Catalog catalog = shop();
    // Starting from either column of the key gives the same link with both conditions. A filter on
    // x alone could match several targets.
    for (qint16 column : {1, 2}) {
        SCOPED_TRACE(column);
        const auto out = RowLink::outgoing(catalog, 5, column, {{"a", "1"}, {"b", "2"}});
        ASSERT_EQ(out.size(), 1);
        EXPECT_EQ(out[0].columns, (QStringList{"x", "y"}));
        EXPECT_EQ(filterTexts(out[0]), (QStringList{"x=1", "y=2"}));
    }
    // One NULL part is enough to drop the whole link.
    EXPECT_TRUE(RowLink::outgoing(catalog, 5, 1, {{"a", "1"}, {"b", std::nullopt}}).isEmpty());
    EXPECT_TRUE(RowLink::outgoing(catalog, 5, 3, {{"a", "1"}, {"b", "2"}}).isEmpty());
}

TEST(RowLinks, SelfReference) {
    const Catalog catalog = shop();
    const auto out = RowLink::outgoing(catalog, 3, 2, {{"id", "5"}, {"manager_id", "1"}});
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].relation.name, u"employees");
    // The directions read different cells of the same row: outgoing puts the manager_id value 1
    // into id, while incoming puts the id value 5 into manager_id.
    EXPECT_EQ(filterTexts(out[0]), QStringList{"id=1"});
    const auto in = RowLink::incoming(catalog, 3, {{"id", "5"}, {"manager_id", "1"}});
    ASSERT_EQ(in.size(), 1);
    EXPECT_EQ(filterTexts(in[0]), QStringList{"manager_id=5"});
}

TEST(RowLinks, PartitionCopiesGiveOneIncomingLink) {
    Catalog catalog = shop();
    add(catalog, relation(6, "public", "events", RelationKind::partitionedTable));
    add(catalog, column(6, 1, "customer_id"));
    add(catalog,
        constraint(60, 6, "events_customer_id_fkey", ConstraintKind::foreignKey, {1}, 1, {1}));
    for (OID p : {7u, 8u}) {
        auto part = relation(p, "public", QStringLiteral("events_%1").arg(p));
        part.isPartition = true;
        part.parentOID = 6;
        add(catalog, part);
        add(catalog, column(p, 1, "customer_id"));
        // The last argument, 60, names the constraint on the parent table that this one was copied
        // from. The partitions' own constraints get the OIDs 77 and 78.
        add(catalog, constraint(70 + p, p, "events_customer_id_fkey", ConstraintKind::foreignKey,
                                {1}, 1, {1}, 60));
    }
    const auto in = RowLink::incoming(catalog, 1, {{"id", "42"}});
    // Four constraints now point at customers, from orders, events and the two partitions. The
    // copies are left out, because the link to events already covers the rows of its partitions.
    ASSERT_EQ(in.size(), 2);
    EXPECT_EQ(in[0].relation.name, u"events");
    EXPECT_EQ(in[1].relation.name, u"orders");
}

TEST(RowLinks, MissingRelationsOrColumnsGiveNothing) {
    Catalog catalog = shop();
    // The constraint stays in the catalog while its target is gone, so the lookup has to cope with
    // a dangling OID.
    catalog.relations.remove(1);
    EXPECT_TRUE(RowLink::outgoing(catalog, 2, 2, {{"customer_id", "42"}}).isEmpty());
    Catalog noColumns = shop();
    // Relations and constraints remain, but the column numbers in the keys can no longer be turned
    // into names.
    noColumns.columns.clear();
    EXPECT_TRUE(RowLink::outgoing(noColumns, 2, 2, {{"customer_id", "42"}}).isEmpty());
    EXPECT_TRUE(RowLink::incoming(noColumns, 1, {{"id", "42"}}).isEmpty());
    Catalog noReferrer = shop();
    // The same gap from the other side: the referenced table exists and the one holding the key
    // does not.
    noReferrer.relations.remove(2);
    EXPECT_TRUE(RowLink::incoming(noReferrer, 1, {{"id", "42"}}).isEmpty());
}

TEST(RowLinks, IncomingSortBySchemaRelationAndColumns) {
    Catalog catalog(150000, {}, {});
    add(catalog, relation(1, "public", "t"));
    add(catalog, column(1, 1, "id"));
    // The relations are listed out of order on purpose, so that a result in insertion order would
    // fail.
    const struct {
        OID oid;
        const char* schema;
        const char* name;
        const char* column;
    } referrers[] = {{10, "public", "b", "t_id"},
                     {11, "public", "a", "t_id"},
                     {12, "audit", "z", "t_id"},
                     {13, "public", "B", "t_id"}};
    for (const auto& r : referrers) {
        add(catalog, relation(r.oid, r.schema, r.name));
        add(catalog, column(r.oid, 1, r.column));
        add(catalog, column(r.oid, 2, "other_id"));
        add(catalog, constraint(100 + r.oid, r.oid, QStringLiteral("fk%1").arg(r.oid),
                                ConstraintKind::foreignKey, {1}, 1, {1}));
    }
    // Two keys from public.a: sorted by their column lists.
    add(catalog, constraint(200, 11, "fk_other", ConstraintKind::foreignKey, {2}, 1, {1}));
    QStringList order;
    for (const auto& link : RowLink::incoming(catalog, 1, {{"id", "1"}})) {
        order.append(link.relation.schemaName + QLatin1Char('.') + link.relation.name +
                     QLatin1Char('(') + link.columns.join(',') + QLatin1Char(')'));
    }
    // Schema comes first, then relation name, then column list. B stands before a because capitals
    // have lower character values, and the two keys of public.a are told apart by other_id before
    // t_id.
    EXPECT_EQ(order, (QStringList{"audit.z(t_id)", "public.B(t_id)", "public.a(other_id)",
                                  "public.a(t_id)", "public.b(t_id)"}));
}

TEST(RowLinks, EveryComputationDrawsFreshIdentifiers) {
    const Catalog catalog = shop();
    const RowLink::RowValues row{{"customer_id", "42"}};
    const auto one = RowLink::outgoing(catalog, 2, 2, row);
    const auto two = RowLink::outgoing(catalog, 2, 2, row);
    ASSERT_EQ(one.size(), 1);
    ASSERT_EQ(two.size(), 1);
    // Both links have the same target and values, yet they differ, because the filters of each
    // computation get new ids. Code that looks for a link again has to keep the one it was given.
    EXPECT_NE(one[0], two[0]);
    EXPECT_EQ(one[0], one[0]);
    // A copy keeps the ids, so it must also keep the hash.
    EXPECT_EQ(qHash(one[0]), qHash(RowLink(one[0])));
}

TEST(JoinConditions, KeySideFirstWhicheverIsLeft) {
    const Catalog catalog = shop();
    const QList<JoinCondition> expected{{"o.customer_id = c.id", "orders_customer_id_fkey"}};
    // The arguments are alias and relation OID for the left side, then for the right. Swapping the
    // sides changes nothing: the referencing column is written first either way.
    EXPECT_EQ(catalog.joinConditions("o", 2, "c", 1), expected);
    EXPECT_EQ(catalog.joinConditions("c", 1, "o", 2), expected);
    // The alias is quoted when it needs it; Orders has a capital letter, which PostgreSQL would
    // otherwise fold to lower case.
    EXPECT_EQ(catalog.joinConditions("Orders", 2, "c", 1),
              (QList<JoinCondition>{{"\"Orders\".customer_id = c.id", "orders_customer_id_fkey"}}));
    // A composite key becomes one condition joined by AND, not two separate offers.
    EXPECT_EQ(catalog.joinConditions("p", 5, "t", 4),
              (QList<JoinCondition>{{"p.a = t.x AND p.b = t.y", "pairs_a_b_fkey"}}));
    EXPECT_TRUE(catalog.joinConditions("o", 2, "p", 5).isEmpty());
}

TEST(JoinConditions, SelfJoinOfferedOnce) {
    const Catalog catalog = shop();
    // The one constraint fits in both directions, since both sides are relation 3. It is offered
    // once, with the left alias as the referencing side.
    EXPECT_EQ(catalog.joinConditions("e", 3, "m", 3),
              (QList<JoinCondition>{{"e.manager_id = m.id", "employees_manager_id_fkey"}}));
}

TEST(JoinConditions, PartitionCopiesAreNotOffered) {
    Catalog catalog = shop();
    auto part = relation(9, "public", "orders_1");
    part.isPartition = true;
    add(catalog, part);
    add(catalog, column(9, 1, "customer_id"));
    // The last argument, 20, marks this as a copy of the orders key. It is skipped even though the
    // partition is named directly in the join.
    add(catalog,
        constraint(90, 9, "orders_customer_id_fkey", ConstraintKind::foreignKey, {1}, 1, {1}, 20));
    EXPECT_TRUE(catalog.joinConditions("p", 9, "c", 1).isEmpty());
}

TEST(JoinConditions, NamesQuotedInTheRelationsOwnDialect) {
    // Went wrong: every term was quoted with PostgreSQL's rule, so a MySQL join on
    // a table called Orders read "Orders".customer_id, which MySQL takes as a string.
    Catalog catalog = shop(SQLDialect::mysql);
    // The helper sets the dialect on the relations; the engine of the catalog is set here so that
    // the two agree.
    catalog.engine = DatabaseEngine::mysql;
    const auto conditions = catalog.joinConditions("Orders", 2, "select", 1);
    ASSERT_EQ(conditions.size(), 1);
    EXPECT_EQ(conditions[0].condition,
              SQLQuote::identifier(u"Orders", SQLDialect::mysql) +
                  ".customer_id = " + SQLQuote::identifier(u"select", SQLDialect::mysql) + ".id");
    // The expected text above is built with SQLQuote itself, so these two checks pin down the
    // actual quote characters independently of it.
    EXPECT_FALSE(conditions[0].condition.contains(u'"'));
    EXPECT_TRUE(conditions[0].condition.contains(u'`'));
}
