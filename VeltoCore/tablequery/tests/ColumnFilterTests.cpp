/*
 * Checks the filter value type and its operator table without a database: identity and equality,
 * operator names, list splitting, the summary text, the any-column marker and the JSON form. The
 * table-driven tests name the failing row through SCOPED_TRACE. Several expectations pin exact
 * numbers, spellings or orders, so a change to the operator enum or the JSON keys shows up here
 * first.
 */
#include "VeltoCore/tablequery/ColumnFilter.h"

#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace velto;

// Zero is excluded as an identifier, and a thousand filters with identical content must still
// differ. The set shrinks below 1000 if a single identifier repeats.
TEST(ColumnFilter, NewFiltersHaveFreshNonZeroIdentifiers) {
    QSet<quint64> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto filter =
            ColumnFilter::make(QStringLiteral("id"), FilterOperator::equals, QStringLiteral("42"));
        EXPECT_NE(filter.id, 0u);
        seen.insert(filter.id);
        EXPECT_TRUE(filter.isEnabled);
    }
    EXPECT_EQ(seen.size(), 1000);
}

// Two filters with the same column, operator and value are different filters once their
// identifiers differ. Copying keeps the identifier, so a copy is equal until it is changed.
TEST(ColumnFilter, EqualityIncludesTheIdentifier) {
    const auto a =
        ColumnFilter::make(QStringLiteral("id"), FilterOperator::equals, QStringLiteral("42"));
    auto b = a;
    EXPECT_EQ(a, b);
    // Equal filters must hash alike, or hashed containers would fail to find them. Nothing is
    // asked of the hashes of unequal filters, since collisions are allowed.
    EXPECT_EQ(qHash(a), qHash(b));
    b.id = ColumnFilter::newID();
    EXPECT_NE(a, b);
    // Restores the shared identifier first, so that the next inequality can come from the enabled
    // flag alone.
    b = a;
    b.isEnabled = false;
    EXPECT_NE(a, b);
    // The first and last enumerators are pinned to 0 and 15, which fits the sixteen operators the
    // next test lists.
    EXPECT_EQ(static_cast<int>(FilterOperator::equals), 0);
    EXPECT_EQ(static_cast<int>(FilterOperator::isNotNull), 15);
}

TEST(FilterOperator, RawNamesLabelsAndValuesFollowTheDeclarationOrder) {
    struct Row {
        FilterOperator op;
        const char* raw;
        const char* label;
        bool takesValue;
    };
    // The rows stand in declaration order, because the loop compares row i with entry i of
    // allCases(). A new operator needs its row at the same position, and both counts of 16 raised.
    const Row rows[] = {
        {FilterOperator::equals, "equals", "=", true},
        {FilterOperator::notEquals, "notEquals", "\u2260", true},
        {FilterOperator::less, "less", "<", true},
        {FilterOperator::lessOrEqual, "lessOrEqual", "\u2264", true},
        {FilterOperator::greater, "greater", ">", true},
        {FilterOperator::greaterOrEqual, "greaterOrEqual", "\u2265", true},
        {FilterOperator::contains, "contains", "contains", true},
        {FilterOperator::notContains, "notContains", "doesn\u2019t contain", true},
        {FilterOperator::startsWith, "startsWith", "starts with", true},
        {FilterOperator::endsWith, "endsWith", "ends with", true},
        {FilterOperator::like, "like", "LIKE", true},
        {FilterOperator::notLike, "notLike", "NOT LIKE", true},
        {FilterOperator::inList, "inList", "IN", true},
        {FilterOperator::notInList, "notInList", "NOT IN", true},
        {FilterOperator::isNull, "isNull", "IS NULL", false},
        {FilterOperator::isNotNull, "isNotNull", "IS NOT NULL", false},
    };
    // ASSERT stops the test here on a wrong count, since the loop below indexes the list up to 15.
    ASSERT_EQ(FilterOperators::allCases().size(), 16);
    for (int i = 0; i < 16; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(FilterOperators::allCases()[i], row.op);
        EXPECT_EQ(FilterOperators::rawName(row.op), QString::fromUtf8(row.raw));
        EXPECT_EQ(FilterOperators::label(row.op), QString::fromUtf8(row.label));
        EXPECT_EQ(FilterOperators::takesValue(row.op), row.takesValue);
        // Raw names must survive the round trip, as the JSON form stores the operator under such a
        // name.
        EXPECT_EQ(FilterOperators::fromRawName(QString::fromUtf8(row.raw)), row.op);
    }
    // Lookup is case-sensitive, and an unknown or empty name gives no value instead of a default
    // operator.
    EXPECT_EQ(FilterOperators::fromRawName("Equals"), std::nullopt);
    EXPECT_EQ(FilterOperators::fromRawName(""), std::nullopt);
    // The list comparison checks the order too, and here it differs from the declaration order:
    // contains comes first.
    const QList<FilterOperator> any{FilterOperator::contains,   FilterOperator::equals,
                                    FilterOperator::startsWith, FilterOperator::endsWith,
                                    FilterOperator::like,       FilterOperator::inList};
    EXPECT_EQ(FilterOperators::anyColumnOperators(), any);
}

TEST(ColumnFilter, ListItemsSplitAtCommasOutsideQuotes) {
    struct Row {
        const char* name;
        QString value;
        QStringList items;
    };
    // Blank text yields no items at all, yet one comma yields two empty ones, because each comma
    // outside quotes ends an item. Quote marks toggle quoting anywhere in an item and are dropped,
    // so ab"c"d becomes abcd.
    const Row rows[] = {
        {"two items", "a, b", {"a", "b"}},
        {"quoted comma", "\"x, y\",z", {"x, y", "z"}},
        {"trailing comma keeps an empty item", "a,", {"a", ""}},
        {"only blanks", "   ", {}},
        {"empty", "", {}},
        {"empty inner item", "a,,b", {"a", "", "b"}},
        {"lone comma", ",", {"", ""}},
        {"unclosed quote runs to the end", "\"a,b", {"a,b"}},
        {"quotes inside an item are dropped", "ab\"c\"d", {"abcd"}},
        {"items are trimmed", "  1 ,\t2\n", {"1", "2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ColumnFilter::listItems(row.value), row.items);
    }
}

TEST(ColumnFilter, SummaryShowsColumnLabelAndValueAsStored) {
    EXPECT_EQ(ColumnFilter::make("name", FilterOperator::contains, "bob").summary(),
              "name contains bob");
    // IS NULL takes no value, so the stored "x" is left out, and the marker is shown as readable
    // words.
    EXPECT_EQ(ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::isNull, "x").summary(),
              "Any column IS NULL");
    // The two spaces after IN are intended: one is the separator, the other belongs to the value,
    // which is not trimmed.
    EXPECT_EQ(ColumnFilter::make("region", FilterOperator::inList, " eu, us").summary(),
              "region IN  eu, us");
    EXPECT_EQ(ColumnFilter::make("n", FilterOperator::notEquals, "").summary(),
              QString::fromUtf8("n \u2260 "));
}

// The leading NUL character keeps the marker apart from a real column called "any", which must
// still be treated as an ordinary column.
TEST(ColumnFilter, TheAnyColumnMarkerIsNulAny) {
    EXPECT_EQ(ColumnFilter::anyColumn().size(), 4);
    EXPECT_EQ(ColumnFilter::anyColumn()[0], QChar(u'\0'));
    EXPECT_EQ(ColumnFilter::anyColumn().mid(1), "any");
    EXPECT_FALSE(ColumnFilter::make("any", FilterOperator::equals, "").isAnyColumn());
    EXPECT_TRUE(
        ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::equals, "").isAnyColumn());
}

TEST(ColumnFilter, JSONKeepsLargeIdsAndTheMarkerExactly) {
    // 2^63 + 12345 is 9223372036854788153, too large for a signed 64-bit integer and not exactly
    // representable as a double. It fails to survive if the identifier passes through either type.
    ColumnFilter filter{(quint64(1) << 63) + 12345, ColumnFilter::anyColumn(),
                        FilterOperator::notContains, "50%", false};
    const std::string text = filter.toJSON().dump();
    EXPECT_NE(text.find("\"id\":9223372036854788153"), std::string::npos) << text;
    // The NUL must appear as an escape in the text. A conversion that stopped at the first NUL
    // would lose the whole marker.
    EXPECT_NE(text.find("\\u0000any"), std::string::npos) << text;
    EXPECT_EQ(ColumnFilter::fromJSON(nlohmann::json::parse(text)), filter);
    // All 64 bits set is the largest identifier there can be.
    ColumnFilter top{~quint64(0), "c", FilterOperator::equals, "v", true};
    EXPECT_EQ(ColumnFilter::fromJSON(nlohmann::json::parse(top.toJSON().dump())), top);
}

TEST(ColumnFilter, JSONRefusesWhatIsNotAFilter) {
    struct Row {
        const char* name;
        const char* json;
    };
    const Row rows[] = {
        {"unknown operator", R"({"id":1,"column":"a","op":"between","value":"","isEnabled":true})"},
        {"missing isEnabled", R"({"id":1,"column":"a","op":"equals","value":""})"},
        {"missing id", R"({"column":"a","op":"equals","value":"","isEnabled":true})"},
        {"negative id", R"({"id":-1,"column":"a","op":"equals","value":"","isEnabled":true})"},
        {"id as a double", R"({"id":1.5,"column":"a","op":"equals","value":"","isEnabled":true})"},
        {"id as text", R"({"id":"1","column":"a","op":"equals","value":"","isEnabled":true})"},
        {"value not a string", R"({"id":1,"column":"a","op":"equals","value":3,"isEnabled":true})"},
        {"not an object", R"([1])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Parsing happens inside the check, so each row must be valid JSON: a parse error has
        // another type and would fail the test. Wrong types and missing keys must likewise surface
        // as TableQueryDecodeError, not as the JSON library's own exceptions.
        EXPECT_THROW(ColumnFilter::fromJSON(nlohmann::json::parse(row.json)),
                     TableQueryDecodeError);
    }
}
