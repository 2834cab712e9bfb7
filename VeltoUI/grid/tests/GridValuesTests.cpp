/*
 * Checks the grid's value types, its data source defaults and its notifications without showing a
 * view. Small sources defined here leave some methods to the base class, so the tests reach the
 * inherited behavior. Many cases pin down equality, since two values that differ in one member
 * must not be taken for the same. Row labels depend on the process-wide default locale, which a
 * fixture sets and restores.
 */
#include "VeltoUI/grid/GridActions.h"
#include "VeltoUI/grid/GridCell.h"
#include "VeltoUI/grid/GridColumn.h"
#include "VeltoUI/grid/GridColumnLayout.h"
#include "VeltoUI/grid/GridDataSource.h"
#include "VeltoUI/grid/GridEditing.h"
#include "VeltoUI/grid/GridFocusRequest.h"
#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridSelection.h"
#include "VeltoUI/grid/GridStyle.h"
#include "VeltoUI/grid/GridText.h"

#include <QLocale>
#include <QSet>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Row 0 is a null whose text is "NULL", and other rows hold their own number. Labels, edit text
// and column layout are left to the base class so that its defaults are what gets tested.
class TinySource : public GridDataSource {
public:
    explicit TinySource(int rows) : m_rows(rows) {}
    int rowCount() const override { return m_rows; }
    QList<GridColumn> columns() const override { return {GridColumn{.id = "a", .title = "A"}}; }
    GridCell cell(int row, int) const override {
        if (row == 0) {
            return GridCell{.text = "NULL", .isNull = true};
        }
        return GridCell{.text = QString::number(row)};
    }
    GridCellState rowState(int) const override { return GridCellState::normal; }

private:
    int m_rows;
};

// Labels rows as a later page would, starting at 5001, to show that the widest label follows an
// overridden rowLabel.
class PagedSource : public TinySource {
public:
    using TinySource::TinySource;
    QString rowLabel(int row) const override { return QString::number(row + 5001); }
};

// The expected separators, as in "1,234", hold for US English, so the default locale is fixed for
// each test and put back afterwards.
struct EnglishLocale : ::testing::Test {
    void SetUp() override {
        // A default-constructed QLocale is the current default, so it must be read before
        // setDefault changes it.
        m_saved = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void TearDown() override { QLocale::setDefault(m_saved); }
    QLocale m_saved;
};

} // namespace

using GridDataSourceDefaults = EnglishLocale;

TEST_F(GridDataSourceDefaults, RowLabelsAndWidestLabel) {
    struct Row {
        const char* name;
        int rows;
        const char* widest;
    };
    const Row rows[] = {{"no rows keep one digit", 0, "0"},
                        {"one row", 1, "1"},
                        {"thousand rows carry the separator", 1000, "1,000"},
                        {"million rows", 1000000, "1,000,000"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TinySource source(row.rows);
        EXPECT_EQ(source.widestRowLabel(), QString::fromUtf8(row.widest));
    }
    TinySource source(3);
    EXPECT_EQ(source.rowLabel(0), "1");
    // The label comes from the index alone: 1233 is far past the three rows and still gives 1234
    // with its separator.
    EXPECT_EQ(source.rowLabel(1233), "1,234");
    // An overridden rowLabel sizes the gutter by itself.
    PagedSource paged(10);
    // The last of ten rows has index 9, and 9 + 5001 = 5010. There is no separator because
    // QString::number ignores the locale.
    EXPECT_EQ(paged.widestRowLabel(), "5010");
}

TEST_F(GridDataSourceDefaults, EditTextIsAbsentForNullAndLayoutAbsent) {
    TinySource source(3);
    EXPECT_EQ(source.editText(0, 0), std::nullopt) << "a copied NULL stays NULL, not \"NULL\"";
    EXPECT_EQ(source.editText(2, 0), std::optional<QString>("2"));
    EXPECT_EQ(source.columnLayout(), std::nullopt);
}

// Ranges are half-open, sorted and never touch: {1, 4} holds 1, 2 and 3. An insert that meets a
// neighbor merges with it, which keeps one form for each set and lets equality compare the ranges.
TEST(GridIndexSet, InsertMergeRemove) {
    GridIndexSet set;
    set.insert(5);
    set.insertRange(1, 3);
    set.insert(3); // touches [1,3): merges
    EXPECT_EQ(set.ranges(), (std::vector<GridIndexSet::Range>{{1, 4}, {5, 6}}));
    set.insert(4); // bridges the gap
    EXPECT_EQ(set.ranges(), (std::vector<GridIndexSet::Range>{{1, 6}}));
    EXPECT_EQ(set.count(), 5);
    // Removing from the middle splits the range: [1,6) becomes [1,3) and [4,6), which leaves four
    // indexes.
    set.remove(3);
    EXPECT_EQ(set.ranges(), (std::vector<GridIndexSet::Range>{{1, 3}, {4, 6}}));
    EXPECT_TRUE(set.contains(1));
    EXPECT_FALSE(set.contains(3));
    // 6 is the excluded end of the last range, which is why last() is 5.
    EXPECT_FALSE(set.contains(6));
    EXPECT_EQ(set.first(), 1);
    EXPECT_EQ(set.last(), 5);
    EXPECT_EQ(set.indexes(), (QList<int>{1, 2, 4, 5}));
    set.insertRange(7, 7); // empty range: nothing
    EXPECT_EQ(set.count(), 4);
    // A million rows is one range.
    const GridIndexSet all = GridIndexSet::range(0, 1000000);
    EXPECT_EQ(all.ranges().size(), 1u);
    EXPECT_EQ(all.count(), 1000000);
    // of() takes indexes in any order, and neighbors collapse into one range.
    EXPECT_EQ(GridIndexSet::of({3, 1, 2}), GridIndexSet::range(1, 4));
}

TEST(GridSelection, RowIndexesPositionsAndSingleCell) {
    const GridSelection rows = GridSelection::rows(GridIndexSet::of({4, 2}));
    // The end row is excluded, so this block covers rows 3 and 4. The columns are listed in
    // display order, here 2 before 0.
    const GridSelection block = GridSelection::cells(3, 5, {2, 0});

    EXPECT_EQ(rows.positions(std::nullopt), QList<GridPosition>{}) << "no column: no cells";
    // The rows were given as 4, 2 and come out ascending, because an index set keeps them sorted.
    EXPECT_EQ(rows.positions(1), (QList<GridPosition>{{2, 1}, {4, 1}}));
    EXPECT_EQ(block.positions(7), (QList<GridPosition>{{3, 2}, {3, 0}, {4, 2}, {4, 0}}))
        << "a block ignores the column and keeps display order, rows outer";

    EXPECT_EQ(rows.rowIndexes(), GridIndexSet::of({2, 4}));
    EXPECT_EQ(block.rowIndexes(), GridIndexSet::range(3, 5));

    // One selected row is not a single cell, even though it is one row; a block needs exactly one
    // row and one column.
    EXPECT_FALSE(GridSelection::rows(GridIndexSet::of({1})).isSingleCell());
    EXPECT_TRUE(GridSelection::cells(1, 2, {3}).isSingleCell());
    EXPECT_FALSE(GridSelection::cells(1, 3, {3}).isSingleCell());
    EXPECT_FALSE(GridSelection::cells(1, 2, {3, 4}).isSingleCell());

    EXPECT_EQ(GridSelection::empty(), GridSelection::rows({}));
    // Column order counts in equality, since it decides the order of the positions.
    EXPECT_NE(GridSelection::cells(1, 2, {0, 1}), GridSelection::cells(1, 2, {1, 0}));
    // A block without cells and a row selection without rows are both empty but are different
    // kinds, so they are unequal.
    EXPECT_NE(GridSelection::cells(0, 0, {}), GridSelection::rows({}));
    // empty() returns a reference to one shared object, not a new value on each call.
    EXPECT_EQ(&GridSelection::empty(), &GridSelection::empty());
}

// Two requests for the same position compare unequal, so asking again for a cell still looks like
// a change to code that compares requests. The extent is absent unless it is given.
TEST(GridFocusRequest, EveryRequestIsNew) {
    const auto a = GridFocusRequest::make({1, 2});
    const auto b = GridFocusRequest::make({1, 2});
    EXPECT_NE(a, b);
    EXPECT_EQ(a, a);
    EXPECT_FALSE(a.extent);
    EXPECT_EQ(GridFocusRequest::make({1, 2}, GridPosition{3, 4}).extent, (GridPosition{3, 4}));
}

TEST(GridColumnLayout, RoundTripAndMissingKeys) {
    GridColumnLayout layout;
    layout.order = {"b", "a", "c"};
    layout.widths = {{"a", 120.5}, {"b", 80}};
    layout.hidden = {"c"};
    const auto json = layout.toJson();
    // The library sorts object keys, so the dump is stable whatever order the members were set in.
    // Widths are stored as doubles, which is why 80 is written as 80.0.
    EXPECT_EQ(json.dump(),
              R"({"hidden":["c"],"order":["b","a","c"],"widths":{"a":120.5,"b":80.0}})");
    EXPECT_EQ(GridColumnLayout::fromJson(json), layout);
    EXPECT_EQ(GridColumnLayout::fromJson(nlohmann::json::parse(json.dump())), layout);

    struct Row {
        const char* name;
        const char* text;
    };
    // Each of the three keys is required even when its value is empty, and one wrong type rejects
    // the whole layout instead of falling back to defaults.
    const Row bad[] = {{"no order", R"({"widths":{},"hidden":[]})"},
                       {"no widths", R"({"order":[],"hidden":[]})"},
                       {"no hidden", R"({"order":[],"widths":{}})"},
                       {"width not a number", R"({"order":[],"widths":{"a":"x"},"hidden":[]})"},
                       {"order not text", R"({"order":[1],"widths":{},"hidden":[]})"},
                       {"not an object", R"([])"}};
    for (const Row& row : bad) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GridColumnLayout::fromJson(nlohmann::json::parse(row.text)), std::nullopt);
    }
    EXPECT_EQ(GridColumnLayout::fromJson(
                  nlohmann::json::parse(R"({"order":[],"widths":{},"hidden":[]})")),
              GridColumnLayout{});
}

TEST(GridStyle, RowHeightsAndRawValues) {
    struct Row {
        const char* name;
        double size;
        GridStyle::Density density;
        double height;
    };
    const Row rows[] = {{"13 comfortable", 13, GridStyle::Density::comfortable, 29},
                        {"12 compact", 12, GridStyle::Density::compact, 19},
                        {"default", 12.5, GridStyle::Density::regular, 22}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto s = GridStyle::make(row.size, GridStyle::FontDesign::system, row.density);
        EXPECT_EQ(s.rowHeight, row.height);
        EXPECT_EQ(s.cellPadding, 6);
        EXPECT_EQ(s.minColumnWidth, 56);
        EXPECT_EQ(s.maxInitialColumnWidth, 340);
        EXPECT_EQ(s.nullText, "NULL");
    }
    EXPECT_EQ(GridStyle{},
              GridStyle::make(12.5, GridStyle::FontDesign::system, GridStyle::Density::regular));
    GridStyle revised;
    // The revision takes part in equality and hashing, so raising it makes a style differ even
    // when fonts and sizes stay the same.
    revised.formatRevision = 1;
    EXPECT_NE(revised, GridStyle{});
    EXPECT_NE(qHash(revised), qHash(GridStyle{}));

    EXPECT_EQ(GridStyle::densityNamed("comfortable"), GridStyle::Density::comfortable);
    // Names match by exact case, and an unknown name gives an absent value, leaving the choice of
    // a default to the caller.
    EXPECT_EQ(GridStyle::densityNamed("Compact"), std::nullopt);
    EXPECT_EQ(GridStyle::fontDesignNamed("monospaced"), GridStyle::FontDesign::monospaced);
    EXPECT_EQ(GridStyle::fontDesignNamed(""), std::nullopt);
    EXPECT_EQ(GridStyle::allDensities().front(), GridStyle::Density::compact);
}

TEST(GridValues, EqualityAndHashCoverEveryMember) {
    const GridColumn c{.id = "id", .title = "Id", .detail = "int4", .isKey = true};
    GridColumn other = c;
    other.isSortable = true;
    EXPECT_NE(c, other);
    // c and other differ only in isSortable, so the set keeps both and drops the second c.
    QSet<GridColumn> columns{c, other, c};
    EXPECT_EQ(columns.size(), 2);

    const GridCell cell{.text = "x"};
    EXPECT_NE(cell, (GridCell{.text = "x", .state = GridCellState::found}));
    EXPECT_NE(cell, (GridCell{.text = "x", .isDefault = true}));
    // Swapping row and column must give a different position: {1, 2} and {2, 1} stay apart while
    // the repeat is dropped.
    QSet<GridPosition> positions{{1, 2}, {2, 1}, {1, 2}};
    EXPECT_EQ(positions.size(), 2);
    // A value that was never set differs from one set to a null string.
    EXPECT_NE((GridChoice{.title = "a"}), (GridChoice{.title = "a", .value = QString()}));
    EXPECT_NE((GridSort{"a", true}), (GridSort{"a", false}));
}

// The preview keeps at most 300 user-perceived characters and adds the ellipsis only when
// something was cut. Counting QChars would go wrong: 300 flags take 1200 of them and still fit,
// while 301 accented letters take 602 and are cut to 300 whole letters. The NUL case passes its
// length, since a C string would end at the first NUL.
TEST(GridText, SingleLinePreview) {
    struct Row {
        const char* name;
        QString text;
        QString preview;
    };
    const Row rows[] = {
        {"line breaks and tabs", "a\nb\tc\rd", u"a↵b⇥c↵d"_qs},
        {"CR LF is one break", "a\r\nb", u"a↵b"_qs},
        // Fault: a U+0000 was passed on as is, drew as nothing, and the value looked cut.
        {"a NUL shows as its mark", QString::fromUtf8("a\0b\0", 4), u"a␀b␀"_qs},
        {"exactly 300 characters", QString(300, u'x'), QString(300, u'x')},
        {"301 characters", QString(301, u'x'), QString(300, u'x') + u'…'},
        // A flag is two UTF-16 pairs but one character: 300 flags fit.
        {"counted by user-perceived characters", QString(u"🇩🇪"_qs).repeated(300),
         QString(u"🇩🇪"_qs).repeated(300)},
        {"combining marks stay with their letter", QString(u"e\u0301"_qs).repeated(301),
         QString(u"e\u0301"_qs).repeated(300) + u'…'},
        {"empty", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(GridText::singleLinePreview(row.text), row.preview);
    }
}

TEST(GridEditing, NotificationsCarryTheirSource) {
    TinySource source(1);
    const GridDataSource* seen = nullptr;
    bool keep = false;
    int refreshes = 0;
    // The center is shared by the whole process, so the connections must end with this test. The
    // guard is declared after the variables the lambdas capture, so it is destroyed first and
    // disconnects them while those variables still exist.
    QObject guard;
    QObject::connect(&GridNotifications::center(), &GridNotifications::endEditing, &guard,
                     [&](const GridDataSource* s, bool k) {
                         seen = s;
                         keep = k;
                     });
    QObject::connect(&GridNotifications::center(), &GridNotifications::refreshCells, &guard,
                     [&](const GridDataSource* s) { refreshes += s == &source; });
    // The slots run during the post, so the results can be checked right after it.
    GridEditing::postGridEndEditing(&source, true);
    GridEditing::postGridRefreshCells(&source);
    EXPECT_EQ(seen, &source);
    EXPECT_TRUE(keep);
    EXPECT_EQ(refreshes, 1);
}

// A callback that was not set tests false, so callers must check it before the call.
TEST(GridActions, AbsentCallbacksAreEmpty) {
    GridActions actions;
    EXPECT_FALSE(actions.paste);
    EXPECT_FALSE(actions.menu);
    actions.beginEdit = [](GridPosition p) {
        return std::optional<QString>(QString::number(p.row));
    };
    EXPECT_EQ(actions.beginEdit({4, 0}), std::optional<QString>("4"));
}

TEST(GridDataSourceLifetime, ExpiresWithTheSourceAndCopiesGetTheirOwn) {
    std::weak_ptr<const void> token;
    {
        TinySource source(1);
        // A weak pointer doesn't keep the token alive, so it can show when the source is gone.
        token = source.lifetime();
        TinySource copy = source;
        // When neither pointer orders before the other, both share one owner. The copy must
        // therefore have made its own token, or its holder could take the original for alive after
        // it was destroyed.
        EXPECT_FALSE(copy.lifetime().owner_before(token) == false &&
                     token.owner_before(copy.lifetime()) == false)
            << "a copy must not share its original's lifetime";
        EXPECT_FALSE(token.expired());
    }
    EXPECT_TRUE(token.expired());
}
