// Where the filter bar's layout puts its cells over a range of widths: inline trailing
// controls, controls below, the narrowing column, wrapped lines, empty value cells, and
// the raw-mode line.

#include "Velto/table/FilterLines.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

using namespace velto;

namespace velto {
// Lets googletest print a placement readably when a comparison fails. It is found through the
// argument's namespace, so it has to stay in velto and outside the unnamed namespace below.
void PrintTo(const FilterLines::Placement& p, std::ostream* os) {
    *os << "{" << p.index << ", x " << p.x
        << (p.anchor == FilterLines::Anchor::leading ? " leading" : " trailing") << ", width ";
    // An empty width means that the cell keeps its own width, so it must not be dereferenced.
    if (p.width) {
        *os << *p.width;
    } else {
        *os << "own";
    }
    *os << ", middle " << p.middle << "}";
}
} // namespace velto

namespace {

using P = FilterLines::Placement;
// The anchor says which edge x refers to. In the 800-wide row the controls are at x 800 with
// `trail`, so their right edge touches the bar's right edge and their own width need not be known.
constexpr auto lead = FilterLines::Anchor::leading;
constexpr auto trail = FilterLines::Anchor::trailing;
constexpr std::nullopt_t own = std::nullopt;

// The height ignores the width it is asked for, which keeps the expected middles simple. Cells
// whose height depends on width have a test of their own below.
FilterLines::Cell cell(qreal width, qreal height, bool empty = false) {
    return {width, [height](std::optional<qreal>) { return height; }, empty};
}

/// Condition mode as the filter bar runs it.
FilterLines::Parameters conditionMode(bool hasMatch) {
    return {5, 3, 160, 1, 96, true, hasMatch, 8};
}

/// One condition line: checkbox 20, column menu `menu`, operator 60, value (ideal 100, or
/// an empty cell), buttons 44. Heights 22, the value field 24.
void addLine(QList<FilterLines::Cell>& cells, bool emptyValue = false, qreal menu = 140) {
    cells.append(cell(20, 22));
    cells.append(cell(menu, 22));
    cells.append(cell(60, 22));
    cells.append(emptyValue ? cell(0, 1, true) : cell(100, 24));
    cells.append(cell(44, 22));
}

/// `lines` condition lines, the controls (250 × 22) and, with two or more lines, the
/// match cell (100 × 22).
QList<FilterLines::Cell> conditions(int lines, bool emptyValues = false, qreal menu = 140) {
    QList<FilterLines::Cell> cells;
    for (int l = 0; l < lines; ++l) {
        addLine(cells, emptyValues, menu);
    }
    cells.append(cell(250, 22));
    if (lines > 1) {
        cells.append(cell(100, 22));
    }
    return cells;
}

// With these cells span(0, 5) = 20 + 140 + 60 + 160 + 44 + 4 × 8 = 456 and the natural
// width is 456 + 8 + 250 = 714.

} // namespace

// The widths step down through the stages: controls inline, controls below, a narrower column
// menu, then broken lines. Expected numbers are worked out by hand from the cell sizes, so a
// change to addLine or conditions changes nearly every row.
TEST(FilterLines, PlacementsOverWidths) {
    struct Row {
        const char* name;
        FilterLines::Parameters parameters;
        QList<FilterLines::Cell> cells;
        // Empty means no width was proposed. At 800 a line gets 800 - 250 - 8 = 542, and its fixed
        // parts and gaps take 296, leaving 246 for the value. At 700, less than the natural 714,
        // the controls move below and the value gets 700 - 296 = 404.
        std::optional<qreal> width;
        // Compared in order as well as by content: inline trailing cells follow the cells of their
        // line, and in rows below the match cell comes before the controls. Middles follow from
        // the heights: a 24-high line has its middle at 12, and the next, 8 further down, at 24 +
        // 8 + 12 = 44.
        QList<P> placements;
        QSizeF size;
    };
    // Shrinking: at 420 a line of 456 is 36 too wide, so the menu goes from 140 to 104. At 300
    // even a menu of 96 would need 412, so the line breaks. Its second row starts at 28, past the
    // checkbox and a gap, and the value gets 300 - 28 - 8 - 44 = 220. An empty value needs no
    // break at 300, since 236 + 8 + 44 = 288 fits, but does at 280.
    const Row rows[] = {
        {"three conditions at full width: controls and match flush right, buttons aligned",
         conditionMode(true),
         conditions(3),
         800,
         {P{0, 0, lead, 20, 12}, P{1, 28, lead, 140, 12}, P{2, 176, lead, 60, 12},
          P{3, 244, lead, 246, 12}, P{4, 498, lead, 44, 12}, P{15, 800, trail, own, 12},
          P{5, 0, lead, 20, 44}, P{6, 28, lead, 140, 44}, P{7, 176, lead, 60, 44},
          P{8, 244, lead, 246, 44}, P{9, 498, lead, 44, 44}, P{16, 800, trail, own, 44},
          P{10, 0, lead, 20, 76}, P{11, 28, lead, 140, 76}, P{12, 176, lead, 60, 76},
          P{13, 244, lead, 246, 76}, P{14, 498, lead, 44, 76}},
         {800, 88}},
        {"one condition: controls inline, no match cell",
         conditionMode(false),
         conditions(1),
         714,
         {P{0, 0, lead, 20, 12}, P{1, 28, lead, 140, 12}, P{2, 176, lead, 60, 12},
          P{3, 244, lead, 160, 12}, P{4, 412, lead, 44, 12}, P{5, 714, trail, own, 12}},
         {714, 24}},
        {"no proposal: the natural width, inline",
         conditionMode(false),
         conditions(1),
         std::nullopt,
         {P{0, 0, lead, 20, 12}, P{1, 28, lead, 140, 12}, P{2, 176, lead, 60, 12},
          P{3, 244, lead, 160, 12}, P{4, 412, lead, 44, 12}, P{5, 714, trail, own, 12}},
         {714, 24}},
        {"an infinite proposal counts as none",
         conditionMode(false),
         conditions(1),
         std::numeric_limits<qreal>::infinity(),
         {P{0, 0, lead, 20, 12}, P{1, 28, lead, 140, 12}, P{2, 176, lead, 60, 12},
          P{3, 244, lead, 160, 12}, P{4, 412, lead, 44, 12}, P{5, 714, trail, own, 12}},
         {714, 24}},
        {"slightly narrower: match and controls share a row below",
         conditionMode(true),
         conditions(2),
         700,
         {P{0, 0, lead, 20, 12}, P{1, 28, lead, 140, 12}, P{2, 176, lead, 60, 12},
          P{3, 244, lead, 404, 12}, P{4, 656, lead, 44, 12}, P{5, 0, lead, 20, 44},
          P{6, 28, lead, 140, 44}, P{7, 176, lead, 60, 44}, P{8, 244, lead, 404, 44},
          P{9, 656, lead, 44, 44}, P{11, 0, lead, own, 75}, P{10, 700, trail, own, 75}},
         {700, 86}},
        {"two conditions inline need two lines for the match cell",
         conditionMode(true),
         conditions(2),
         714,
         {P{0, 0, lead, 20, 12}, P{1, 28, lead, 140, 12}, P{2, 176, lead, 60, 12},
          P{3, 244, lead, 160, 12}, P{4, 412, lead, 44, 12}, P{10, 714, trail, own, 12},
          P{5, 0, lead, 20, 44}, P{6, 28, lead, 140, 44}, P{7, 176, lead, 60, 44},
          P{8, 244, lead, 160, 44}, P{9, 412, lead, 44, 44}, P{11, 714, trail, own, 44}},
         {714, 56}},
        {"narrower still: the column menu shrinks by the overflow",
         conditionMode(false),
         conditions(1),
         420,
         {P{0, 0, lead, 20, 12}, P{1, 28, lead, 104, 12}, P{2, 140, lead, 60, 12},
          P{3, 208, lead, 160, 12}, P{4, 376, lead, 44, 12}, P{5, 420, trail, own, 43}},
         {420, 54}},
        {"the column menu stops at 96",
         {5, 3, 160, 1, 96, false, false, 8},
         conditions(1),
         360,
         {P{0, 0, lead, 20, 12}, P{1, 28, lead, 96, 12}, P{2, 132, lead, 60, 12},
          P{3, 200, lead, 108, 12}, P{4, 316, lead, 44, 12}, P{5, 360, trail, own, 43}},
         {360, 54}},
        {"a column narrower than 96 keeps its own width",
         {5, 3, 160, 1, 96, false, false, 8},
         conditions(1, false, 80),
         300,
         {P{0, 0, lead, 20, 12}, P{1, 28, lead, 80, 12}, P{2, 116, lead, 60, 12},
          P{3, 184, lead, 64, 12}, P{4, 256, lead, 44, 12}, P{5, 300, trail, own, 43}},
         {300, 54}},
        {"wrapped: the value and buttons on a second row indented past the checkbox",
         conditionMode(false),
         conditions(1),
         300,
         {P{0, 0, lead, 20, 11}, P{1, 28, lead, 140, 11}, P{2, 176, lead, 60, 11},
          P{3, 28, lead, 220, 42}, P{4, 256, lead, 44, 42}, P{5, 300, trail, own, 73}},
         {300, 84}},
        {"wrapped and narrower: the column menu shrinks again to fit the first row",
         conditionMode(false),
         conditions(1),
         200,
         {P{0, 0, lead, 20, 11}, P{1, 28, lead, 104, 11}, P{2, 140, lead, 60, 11},
          P{3, 28, lead, 120, 42}, P{4, 156, lead, 44, 42}, P{5, 200, trail, own, 73}},
         {200, 84}},
        {"wrapped: an empty value cell keeps the buttons on the first row; lines 12 apart, match "
         "and controls on rows of their own",
         conditionMode(true),
         conditions(2, true),
         300,
         {P{0, 0, lead, 20, 11}, P{1, 28, lead, 140, 11}, P{2, 176, lead, 60, 11},
          P{3, 236, lead, 0, 11}, P{4, 256, lead, 44, 11}, P{5, 0, lead, 20, 45},
          P{6, 28, lead, 140, 45}, P{7, 176, lead, 60, 45}, P{8, 236, lead, 0, 45},
          P{9, 256, lead, 44, 45}, P{11, 0, lead, own, 75}, P{10, 300, trail, own, 105}},
         {300, 116}},
        {"wrapped: an empty value cell breaks too when the buttons do not fit beside it",
         conditionMode(false),
         conditions(1, true),
         280,
         {P{0, 0, lead, 20, 11}, P{1, 28, lead, 140, 11}, P{2, 176, lead, 60, 11},
          P{3, 28, lead, 200, 41}, P{4, 236, lead, 44, 41}, P{5, 280, trail, own, 71}},
         {280, 82}},
        {"no lines: only the trailing rows, match first when they do not fit side by side",
         conditionMode(true),
         {cell(250, 22), cell(100, 22)},
         300,
         {P{1, 0, lead, own, 11}, P{0, 300, trail, own, 41}},
         {300, 52}},
        {"raw mode: keyword and field, controls below when narrow",
         {2, 1, 160, std::nullopt, 96, false, false, 8},
         {cell(50, 18), cell(100, 24), cell(250, 22)},
         300,
         {P{0, 0, lead, 50, 12}, P{1, 58, lead, 242, 12}, P{2, 300, trail, own, 43}},
         {300, 54}},
        {"raw mode never wraps: the field is 0 wide at worst",
         {2, 1, 160, std::nullopt, 96, false, false, 8},
         {cell(50, 18), cell(100, 24), cell(250, 22)},
         40,
         {P{0, 0, lead, 50, 12}, P{1, 58, lead, 0, 12}, P{2, 40, trail, own, 43}},
         {40, 54}},
        {"raw mode at its natural width: controls inline",
         {2, 1, 160, std::nullopt, 96, false, false, 8},
         {cell(50, 18), cell(100, 24), cell(250, 22)},
         std::nullopt,
         {P{0, 0, lead, 50, 12}, P{1, 58, lead, 160, 12}, P{2, 476, trail, own, 12}},
         {476, 24}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FilterLines::Result result =
            FilterLines::placements(row.parameters, row.cells, row.width);
        EXPECT_EQ(result.placements, row.placements);
        // The size is checked apart from the placements because it carries the total height. For
        // the broken line at 300 that is 22 + 8 + 24 for its two rows, then 8 + 22 for the
        // controls, making 84.
        EXPECT_EQ(result.size, row.size);
    }
}

// Shows that a cell is measured at the width it is given, not at the width proposed for the whole
// bar.
TEST(FilterLines, HeightsAreMeasuredForTheProposedWidth) {
    // A cell that wraps its text: 40 high below 100 points, else 20.
    const auto wrapping = [](std::optional<qreal> width) {
        return width && *width < 100 ? 40 : 20;
    };
    QList<FilterLines::Cell> cells{cell(50, 18), {120, wrapping, false}, cell(200, 22)};
    const FilterLines::Parameters raw{2, 1, 160, std::nullopt, 96, false, false, 8};
    // The field gets 300 - 50 - 8 = 242 and stays 20 high, so the line's middle is 10. With 120
    // proposed it gets 62, below the limit of 100, and grows to 40 with its middle at 20. Measured
    // at 120 itself, it would have stayed 20 high.
    EXPECT_EQ(FilterLines::placements(raw, cells, 300).placements[1].middle, 10);
    EXPECT_EQ(FilterLines::placements(raw, cells, 120).placements[1].middle, 20);
}

// With a match cell two trailing cells are needed and only one is given; without it one is needed
// and none is given. Neither may read past the end of the list. The empty result still reports the
// proposed width, with height 0.
TEST(FilterLines, FewerCellsThanTheControlsPlaceNothing) {
    EXPECT_TRUE(
        FilterLines::placements(conditionMode(true), {cell(10, 10)}, 100).placements.isEmpty());
    EXPECT_EQ(FilterLines::placements(conditionMode(false), {}, 100).size, QSizeF(100, 0));
}
