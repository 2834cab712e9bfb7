/*
 * Checks how a flat list of differences is grouped for display, filtered by text and narrowed to
 * the ids a user has included. Most tests share one constant list whose order matters, as table
 * groups and included differences follow it. Groups are identified by a title for object kinds and
 * by "table:" plus the name for tables.
 */
#include "VeltoCore/schemadiff/DifferenceGroups.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Kind = SchemaDifference::ObjectKind;
using Risk = SchemaDifference::Risk;

SchemaDifference make(Kind kind, QString name, std::optional<QString> parent = std::nullopt,
                      Risk risk = Risk::none) {
    SchemaDifference d;
    d.kind = kind;
    d.name = std::move(name);
    d.parent = std::move(parent);
    // Gives "column:public.users.email" for a member with a parent and "type:public.mood" without
    // one. The tests spell these ids out, so the format has to stay in step with them.
    d.id = rawValue(kind) + u':' + (d.parent ? *d.parent + u'.' : QString()) + d.name;
    d.risk = risk;
    return d;
}

QStringList ids(const QList<SchemaDifference>& list) {
    QStringList result;
    for (const auto& d : list) {
        result.append(d.id);
    }
    return result;
}

QStringList groupIds(const QList<DifferenceGroup>& groups) {
    QStringList result;
    for (const auto& g : groups) {
        result.append(g.id);
    }
    return result;
}

// The users table appears only as the parent of a column, while orders is listed itself along with
// its index. The sequence comes last on purpose for the group order, and two entries carry
// dataLoss for the count.
const QList<SchemaDifference> kAll{
    make(Kind::extension, "hstore"),
    make(Kind::type, "public.mood"),
    make(Kind::column, "email", "public.users"),
    make(Kind::table, "public.orders", std::nullopt, Risk::dataLoss),
    make(Kind::index, "orders_idx", "public.orders"),
    make(Kind::view, "public.v1"),
    make(Kind::sequence, "public.s", std::nullopt, Risk::dataLoss),
};

// An included id with no matching difference is passed over, even when the list is empty.
TEST(DifferenceGroupsTest, NothingGivesNothing) {
    EXPECT_TRUE(DifferenceGroups::groups({}, {}).isEmpty());
    EXPECT_TRUE(DifferenceGroups::includedDifferences({}, {"x"}).isEmpty());
    EXPECT_EQ(DifferenceGroups::dataLossCount({}), 0);
}

TEST(DifferenceGroupsTest, KindGroupsThenTablesThenViews) {
    const auto groups = DifferenceGroups::groups(kAll, {});
    // Sequences come before the table groups although the sequence is last in the list. The two
    // tables keep list order, users before orders.
    EXPECT_EQ(groupIds(groups),
              (QStringList{"Schemas and extensions", "Types", "Sequences", "table:public.users",
                           "table:public.orders", "Views"}));
    EXPECT_EQ(groups[0].title, "Schemas and extensions");
    EXPECT_FALSE(groups[3].header); // only a member of users differs
    EXPECT_EQ(ids(groups[3].items), QStringList{"column:public.users.email"});
    // The orders difference becomes the group's header and isn't repeated among its items, which
    // hold only the index.
    ASSERT_TRUE(groups[4].header);
    EXPECT_EQ(groups[4].header->id, "table:public.orders");
    EXPECT_EQ(ids(groups[4].items), QStringList{"index:public.orders.orders_idx"});
}

TEST(DifferenceGroupsTest, FilterMatchesNameOrParentIgnoringCase) {
    struct Row {
        const char* name;
        QString filter;
        QStringList groups;
    };
    // "ORDERS" matches the table by name and its index through the parent, so both stay. "EMAIL"
    // matches only the column, whose table has no difference of its own to serve as a header.
    const Row rows[] = {
        {"table name keeps its members", "ORDERS", {"table:public.orders"}},
        {"column alone gives its table without header", "EMAIL", {"table:public.users"}},
        {"nothing matches", "zzz", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto groups = DifferenceGroups::groups(kAll, row.filter);
        EXPECT_EQ(groupIds(groups), row.groups);
        if (!groups.isEmpty() && row.filter == "ORDERS") {
            EXPECT_TRUE(groups[0].header);
            EXPECT_EQ(groups[0].items.size(), 1);
        }
        if (!groups.isEmpty() && row.filter == "EMAIL") {
            EXPECT_FALSE(groups[0].header);
        }
    }
}

TEST(DifferenceGroupsTest, IncludedSetAndDataLossIgnoreTheFilterAndFollowListOrder) {
    QSet<QString> included;
    // The result tells whether the set changed. An empty id list, adding an id already there and
    // removing an absent one all give false; one new id among several is enough for true.
    EXPECT_FALSE(DifferenceGroups::setIncluded(included, {}, true));
    EXPECT_TRUE(DifferenceGroups::setIncluded(
        included, {"view:public.v1", "extension:hstore", "nope"}, true));
    EXPECT_FALSE(DifferenceGroups::setIncluded(included, {"extension:hstore"}, true));
    // The ids were given with the view first, yet the result follows the list, and "nope" matches
    // nothing in it.
    EXPECT_EQ(ids(DifferenceGroups::includedDifferences(kAll, included)),
              (QStringList{"extension:hstore", "view:public.v1"}));
    EXPECT_FALSE(DifferenceGroups::setIncluded(included, {"type:public.mood"}, false));
    EXPECT_TRUE(DifferenceGroups::setIncluded(included, {"view:public.v1"}, false));
    EXPECT_EQ(ids(DifferenceGroups::includedDifferences(kAll, included)),
              QStringList{"extension:hstore"});
    EXPECT_EQ(DifferenceGroups::dataLossCount(kAll), 2);
}

} // namespace
} // namespace velto
