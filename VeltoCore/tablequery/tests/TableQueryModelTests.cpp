/*
 * Checks the plain model of a table query: its defaults and equality, which filters are active,
 * the preset derived from them, and the JSON forms of presets and sort keys. The data flows from
 * the filters and the raw text of a query into a preset, which can then be summarised, compared or
 * stored. Raw text and conditions exclude each other in a derived preset, with raw text taking
 * precedence. Nothing here builds SQL or talks to a server.
 */
#include "VeltoCore/tablequery/TableQuery.h"

#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// The six arguments are schema, table, columns, an empty list, default order and limit. Tests
// change the returned copy, so they do not affect one another.
TableQuery usersQuery() {
    return TableQuery("public", "users", {"id", "name"}, {}, {"id"}, 1000);
}

// The flag is assigned after make(), which takes no such argument.
ColumnFilter filter(QString column, FilterOperator op, QString value, bool enabled = true) {
    auto f = ColumnFilter::make(std::move(column), op, std::move(value));
    f.isEnabled = enabled;
    return f;
}

} // namespace

TEST(TableQuery, CreationTakesSixFieldsAndDefaultsTheRest) {
    const TableQuery q = usersQuery();
    EXPECT_EQ(q.schema, "public");
    EXPECT_EQ(q.table, "users");
    EXPECT_EQ(q.columns, QStringList({"id", "name"}));
    EXPECT_EQ(q.defaultOrder, QStringList({"id"}));
    EXPECT_EQ(q.limit, 1000);
    EXPECT_EQ(q.offset, 0);
    EXPECT_TRUE(q.matchAll);
    // Tests that the optional is absent; a present but empty raw text is a different state.
    EXPECT_FALSE(q.rawWhere);
    EXPECT_TRUE(q.filters.isEmpty());
    EXPECT_EQ(q.dialect, SQLDialect::postgres);
    TableQuery other = q;
    EXPECT_EQ(other, q);
    EXPECT_EQ(qHash(other), qHash(q));
    // Column details take part in equality along with the names and filters, so two queries that
    // differ just here are not interchangeable.
    other.unsearchableColumns.insert("geo");
    EXPECT_NE(other, q);
    other = q;
    other.fieldTypes.insert("a", "mixed");
    EXPECT_NE(other, q);
}

TEST(TableQuery, ActiveFiltersNeedAnEnabledColumnAndAValueWhenTheOperatorTakesOne) {
    struct Row {
        const char* name;
        ColumnFilter filter;
        bool active;
    };
    // A filter takes part when it is enabled, names a column and has a value, the last being
    // waived for operators such as IS NULL. Two blanks do count as a value, since a text cell may
    // really hold them.
    const Row rows[] = {
        {"IS NULL with an empty value", filter("a", FilterOperator::isNull, ""), true},
        {"equals with an empty value", filter("a", FilterOperator::equals, ""), false},
        {"equals with blanks", filter("a", FilterOperator::equals, "  "), true},
        {"disabled", filter("a", FilterOperator::equals, "1", false), false},
        {"disabled IS NULL", filter("a", FilterOperator::isNotNull, "", false), false},
        {"empty column", filter("", FilterOperator::isNull, ""), false},
        {"any column", filter(ColumnFilter::anyColumn(), FilterOperator::contains, "x"), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TableQuery q = usersQuery();
        q.filters = {row.filter};
        // The three answers have to agree: a query without active filters is unfiltered and yields
        // no preset.
        EXPECT_EQ(q.activeFilters().size(), row.active ? 1 : 0);
        EXPECT_EQ(q.isFiltered(), row.active);
        EXPECT_EQ(q.filterPreset().has_value(), row.active);
    }
}

TEST(TableQuery, RawTextWinsOverConditionsAndIsTrimmedInThePreset) {
    TableQuery q = usersQuery();
    const auto f = filter("name", FilterOperator::contains, "bob");
    q.filters = {f, filter("id", FilterOperator::equals, "")};
    q.matchAll = false;
    // A raw text of nothing but white space counts as absent, so the conditions are used after
    // all.
    q.rawWhere = QString(" \n\t ");
    EXPECT_TRUE(q.isFiltered());
    ASSERT_TRUE(q.filterPreset());
    // The equals filter without a value is dropped from the preset, while the match mode false is
    // kept.
    EXPECT_EQ(*q.filterPreset(), (FilterPreset{{f}, false, std::nullopt}));

    q.rawWhere = QString("  id > 3 -- big\n");
    ASSERT_TRUE(q.filterPreset());
    // With real raw text the conditions disappear from the preset and the match mode goes back to
    // true, as it has no meaning there. Just the outer white space is cut; the comment inside the
    // text stays.
    EXPECT_EQ(*q.filterPreset(), (FilterPreset{{}, true, QString("id > 3 -- big")}));

    q.filters.clear();
    q.rawWhere = QString("\n \n");
    EXPECT_FALSE(q.isFiltered());
    EXPECT_FALSE(q.filterPreset());
}

TEST(FilterPreset, SummaryOfRawTextsAndConditions) {
    struct Row {
        const char* name;
        FilterPreset preset;
        QString summary;
    };
    // Raw text is split at line breaks, empty pieces are dropped and the rest is joined with one
    // blank. The pieces are not trimmed: " a " and " b " give "WHERE  a   b ". A text whose first
    // character after blanks is an opening brace is introduced by find instead of WHERE. Disabled
    // or valueless conditions are listed too, so b = appears with nothing after it.
    const Row rows[] = {
        {"two lines with an empty line between",
         {{}, true, QString("a = 1\n\nOR b = 2")},
         "WHERE a = 1 OR b = 2"},
        {"pieces keep their blanks", {{}, true, QString(" a \r\n b ")}, "WHERE  a   b "},
        {"every line break",
         {{}, true, QString::fromUtf8("a\vb\fc\rd\u0085e\u2028f\u2029g")},
         "WHERE a b c d e f g"},
        {"a filter document", {{}, true, QString("  {\"a\": 1}")}, "find   {\"a\": 1}"},
        {"empty raw text", {{}, true, QString("")}, "WHERE "},
        {"IN list as typed",
         {{filter("region", FilterOperator::inList, "eu, us")}, true, std::nullopt},
         "region IN eu, us"},
        {"conditions joined by and",
         {{filter("a", FilterOperator::isNull, ""), filter("b", FilterOperator::equals, "", false)},
          true,
          std::nullopt},
         "a IS NULL and b = "},
        {"conditions joined by or",
         {{filter("a", FilterOperator::less, "3"), filter("b", FilterOperator::greater, "4")},
          false,
          std::nullopt},
         "a < 3 or b > 4"},
        {"no conditions", {{}, true, std::nullopt}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.preset.summary(), row.summary);
    }
}

TEST(FilterPreset, EquivalenceIgnoresIdsAndEnabledFlagsAndSingleConditionMatchModes) {
    const auto a = filter("a", FilterOperator::equals, "1");
    const auto b = filter("b", FilterOperator::contains, "x");
    // Has the same column, operator and value as the first filter, but its own id and the disabled
    // flag.
    auto a2 = filter("a", FilterOperator::equals, "1", false);
    struct Row {
        const char* name;
        FilterPreset left;
        FilterPreset right;
        bool equivalent;
    };
    // With one condition, matching all and matching any mean the same, so the mode is ignored;
    // with two it changes the result and counts. For raw texts the mode is ignored as well, but
    // the text must agree to the last blank.
    const Row rows[] = {
        {"ids and enabled differ", {{a}, true, std::nullopt}, {{a2}, true, std::nullopt}, true},
        {"one condition, match modes differ",
         {{a}, true, std::nullopt},
         {{a2}, false, std::nullopt},
         true},
        {"two conditions, match modes differ",
         {{a, b}, true, std::nullopt},
         {{a2, b}, false, std::nullopt},
         false},
        {"other has one condition",
         {{a, b}, true, std::nullopt},
         {{a}, false, std::nullopt},
         false},
        {"order matters", {{a, b}, true, std::nullopt}, {{b, a}, true, std::nullopt}, false},
        {"raw texts equal", {{}, true, QString("x")}, {{}, false, QString("x")}, true},
        {"raw texts not trimmed", {{}, true, QString("x")}, {{}, true, QString("x ")}, false},
        {"raw text against none", {{}, true, QString("x")}, {{}, true, std::nullopt}, false},
        {"values differ",
         {{a}, true, std::nullopt},
         {{filter("a", FilterOperator::equals, "2")}, true, std::nullopt},
         false},
        {"operators differ",
         {{a}, true, std::nullopt},
         {{filter("a", FilterOperator::notEquals, "1")}, true, std::nullopt},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.left.isEquivalent(row.right), row.equivalent);
    }
}

TEST(FilterPreset, JSONRoundTripsAndWritesRawWhereOnlyWhenPresent) {
    const FilterPreset conditions{
        {filter("a", FilterOperator::equals, "1"), filter("b", FilterOperator::isNull, "")},
        false,
        std::nullopt};
    // The match mode is false, so a reader that fell back to true would be noticed in the round
    // trip.
    const nlohmann::json json = conditions.toJSON();
    // The key is left out altogether and not written as null.
    EXPECT_FALSE(json.contains("rawWhere"));
    EXPECT_EQ(FilterPreset::fromJSON(nlohmann::json::parse(json.dump())), conditions);
    const FilterPreset raw{{}, true, QString("id > 1")};
    EXPECT_EQ(FilterPreset::fromJSON(raw.toJSON()), raw);
    // Decoding is strict: a missing filter list, a raw text that is a number, or an object where
    // the list belongs raises an error instead of falling back to a default.
    EXPECT_THROW(FilterPreset::fromJSON(nlohmann::json::parse(R"({"matchAll":true})")),
                 TableQueryDecodeError);
    EXPECT_THROW(FilterPreset::fromJSON(
                     nlohmann::json::parse(R"({"filters":[],"matchAll":true,"rawWhere":1})")),
                 TableQueryDecodeError);
    EXPECT_THROW(FilterPreset::fromJSON(nlohmann::json::parse(R"({"filters":{},"matchAll":1})")),
                 TableQueryDecodeError);
}

TEST(SortKey, JSONNeedsBothKeys) {
    const QList<SortKey> sort{{"id", false}, {"name", true}};
    EXPECT_EQ(sortFromJSON(nlohmann::json::parse(sortToJSON(sort).dump())), sort);
    // The JSON library keeps object keys in alphabetical order, so ascending comes before column
    // whatever order they were set in. The order of the sort keys themselves is kept, as it
    // decides which one sorts first.
    EXPECT_EQ(sortToJSON(sort).dump(),
              R"([{"ascending":false,"column":"id"},{"ascending":true,"column":"name"}])");
    EXPECT_THROW(SortKey::fromJSON(nlohmann::json::parse(R"({"column":"id"})")),
                 TableQueryDecodeError);
    // A single key object is not accepted in place of a list.
    EXPECT_THROW(sortFromJSON(nlohmann::json::parse(R"({"column":"id"})")), TableQueryDecodeError);
}
