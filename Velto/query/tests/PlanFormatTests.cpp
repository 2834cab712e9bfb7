/*
 * Pins the texts, widths and colours that the PlanFormat functions derive from a plan's figures.
 * Table rows hold an input beside its expected output, with values chosen on both sides of a
 * threshold or a rounding step. The tree and details tests fill PlanNode objects by hand, so
 * neither the parser nor a widget takes part. Functions that group digits get their locale as an
 * argument, which keeps the results independent of the machine's settings.
 */
#include "Velto/query/PlanFormat.h"

#include "sql/tests/Printers.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {
// Gives the comma for thousands and the point for decimals that the expected texts contain; a
// German locale swaps the two.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
}

TEST(PlanFormat, TimesAndNumbers) {
    struct Case {
        double ms;
        const char* expected;
    };
    // The unit and the decimals are chosen before rounding: 999.996 is below 1000 and stays in
    // milliseconds as "1000 ms", and 9.999 keeps its two decimals as "10.00 ms".
    const Case cases[] = {{2345.6, "2.35 s"},   {45.3, "45 ms"},  {0.127, "0.13 ms"},
                          {999.996, "1000 ms"}, {1000, "1.00 s"}, {9.999, "10.00 ms"},
                          {0, "0.00 ms"}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.ms);
        EXPECT_EQ(PlanFormat::planTimeText(row.ms), row.expected);
    }
    // At most two decimals, with trailing zeros dropped, so 0 and 2.5 stay short.
    EXPECT_EQ(PlanFormat::planNumberText(1234.567, kEnglish), "1,234.57");
    EXPECT_EQ(PlanFormat::planNumberText(0, kEnglish), "0");
    EXPECT_EQ(PlanFormat::planNumberText(2.5, kEnglish), "2.5");
    EXPECT_EQ(PlanFormat::planNumberText(1234.5, QLocale(QLocale::German)), "1.234,5");
    EXPECT_EQ(PlanFormat::costColumnText(35.56, kEnglish), "35.6");
    // Counts are cut, not rounded: 3000.9 gives 3,000. NaN and 1e300 fit no integer type, so they
    // show a dash.
    EXPECT_EQ(PlanFormat::countText(3000.9, kEnglish), "3,000");
    EXPECT_EQ(PlanFormat::countText(std::nan(""), kEnglish), "—");
    EXPECT_EQ(PlanFormat::countText(1e300, kEnglish), "—");
}

TEST(PlanFormat, DetailsPaneWidth) {
    struct Case {
        double width;
        double detailsWidth;
        bool shown;
        double effective;
    };
    // The tree keeps 427 of the width and the pane gets the rest, held between 260 and 460. At 720
    // that is 293, less than the 460 asked for; 887 is the first width that allows the full 460.
    // At 500 the remaining 73 is raised to 260, although the pane isn't shown there.
    const Case cases[] = {
        {719, 320, false, 292}, {720, 460, true, 293},  {800, 460, true, 373},
        {887, 460, true, 460},  {2000, 999, true, 460}, {2000, 10, true, 260},
        {500, 320, false, 260},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.width);
        EXPECT_EQ(PlanFormat::showsDetails(row.width), row.shown);
        EXPECT_EQ(PlanFormat::effectiveDetailsWidth(row.width, row.detailsWidth), row.effective);
    }
}

TEST(PlanFormat, TimeBar) {
    struct Case {
        const char* name;
        double share;
        double fill;
        PlanFormat::Tint tint;
        bool timeTinted;
        const char* tooltip;
    };
    // A share above zero fills at least 3, so 0.004 stays visible where 0.4 would not. The bar
    // turns orange at 0.3 itself, but the time text takes the tint just above it, hence the rows
    // for 0.3 and 0.31. The bar keeps 12.5 while the tooltip rounds it to 13%.
    const Case cases[] = {
        {"empty", 0, 0, PlanFormat::Tint::green, false, "0% of execution time in this step alone"},
        {"tiny", 0.004, 3, PlanFormat::Tint::green, false,
         "0% of execution time in this step alone"},
        {"yellow", 0.29, 29, PlanFormat::Tint::yellow, false,
         "29% of execution time in this step alone"},
        {"orange, secondary time", 0.3, 30, PlanFormat::Tint::orange, false,
         "30% of execution time in this step alone"},
        {"orange time", 0.31, 31, PlanFormat::Tint::orange, true,
         "31% of execution time in this step alone"},
        {"red", 0.6, 60, PlanFormat::Tint::red, true, "60% of execution time in this step alone"},
        {"half rounds away from zero", 0.125, 12.5, PlanFormat::Tint::yellow, false,
         "13% of execution time in this step alone"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Compared with a tolerance because 0.29 * 100 comes out slightly below 29 in doubles.
        EXPECT_DOUBLE_EQ(PlanFormat::barFillWidth(row.share, 100), row.fill);
        EXPECT_EQ(PlanFormat::tintForShare(row.share), row.tint);
        EXPECT_EQ(PlanFormat::timeUsesTint(row.share), row.timeTinted);
        EXPECT_EQ(PlanFormat::timeBarTooltip(row.share), row.tooltip);
    }
}

TEST(PlanFormat, TreeRowTexts) {
    struct Case {
        const char* name;
        double planRows;
        std::optional<double> actualRows;
        std::optional<double> loops;
        bool analyzed;
        const char* rows;
        const char* loopsText;
        const char* warning;
        const char* tooltip;
    };
    // Rows are per loop times loops, then cut: 1.9 * 2 = 3.8 shows 3. Missing loops count as one.
    // The warning compares the plan with the rows of a single loop and starts at a factor of 10;
    // 1000 / 1.9 = 526.3 shows ×526. Both sides count as at least one, so 0 planned against 0.5
    // actual gives factor 1 and no warning.
    const Case cases[] = {
        {"rows times loops", 3, 3.0, 1000.0, true, "3,000 rows", "1,000 loops", "", ""},
        {"one loop has no loops line", 3, 3.0, 1.0, true, "3 rows", "", "", ""},
        {"not analyzed shows the estimate", 1500, std::nullopt, std::nullopt, false, "~1,500 rows",
         "", "", ""},
        {"factor 10 warns", 10, 100.0, std::nullopt, true, "100 rows", "", "×10",
         "Row estimate off by 10× (planned 10, actual 100 per loop)"},
        {"factor 9.9 does not", 10, 99.0, std::nullopt, true, "99 rows", "", "", ""},
        {"below one row counts as one", 0, 0.5, std::nullopt, true, "0 rows", "", "", ""},
        {"rounded factor", 1000, 1.9, 2.0, true, "3 rows", "2 loops", "×526",
         "Row estimate off by 526× (planned 1000, actual 1 per loop)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PlanNode node;
        node.planRows = row.planRows;
        node.actualRows = row.actualRows;
        node.loops = row.loops;
        EXPECT_EQ(PlanFormat::rowsColumnText(node, row.analyzed, kEnglish), row.rows);
        EXPECT_EQ(PlanFormat::loopsColumnText(node, kEnglish), row.loopsText);
        EXPECT_EQ(PlanFormat::warningText(node), row.warning);
        EXPECT_EQ(PlanFormat::warningTooltip(node), row.tooltip);
    }
    PlanNode node;
    // Output comes first but is no condition, so it is passed over; of the two conditions just one
    // makes the line.
    node.details = {{"Output", "a"}, {"Filter", "(a > 1)"}, {"Index Cond", "(id = 1)"}};
    EXPECT_EQ(PlanFormat::conditionLine(node), "Filter: (a > 1)");
}

TEST(PlanFormat, DetailsGrid) {
    using Rows = QList<PlanFormat::DetailsRow>;
    PlanNode plain;
    plain.totalCost = 1234.567;
    plain.planRows = 1000;
    plain.planWidth = 12345;
    EXPECT_EQ(
        PlanFormat::detailsRows(plain, false, kEnglish),
        (Rows{{"Cost", "0 → 1,234.57"}, {"Estimated rows", "1,000"}, {"Width", "12345 bytes"}}));
    EXPECT_EQ(PlanFormat::detailsTip(plain, kEnglish), "");

    // The same node in an analyzed plan: measurements it lacks show a dash, but the estimate error
    // and the buffer rows are left out altogether.
    EXPECT_EQ(PlanFormat::detailsRows(plain, true, kEnglish), (Rows{{"Cost", "0 → 1,234.57"},
                                                                    {"Estimated rows", "1,000"},
                                                                    {"Actual rows", "—"},
                                                                    {"Loops", "—"},
                                                                    {"Time (all loops)", "—"},
                                                                    {"Exclusive time", "—"},
                                                                    {"Width", "12345 bytes"}}));

    PlanNode measured = plain;
    measured.actualRows = 2.5;
    measured.loops = 4;
    measured.actualTotalTime = 1.5;
    measured.exclusiveTime = 0.5;
    // Zero hits still get a row, while zero reads and zero temp blocks get none.
    measured.sharedHitBlocks = 0;
    measured.sharedReadBlocks = 0;
    measured.tempWrittenBlocks = 0;
    // The error uses the uncut 2.5 rows, 1000 / 2.5 = 400, although the row above it shows 2. The
    // total time is 1.5 * 4 loops = 6 ms; the exclusive time is not multiplied.
    EXPECT_EQ(PlanFormat::detailsRows(measured, true, kEnglish),
              (Rows{{"Cost", "0 → 1,234.57"},
                    {"Estimated rows", "1,000"},
                    {"Actual rows", "2 per loop"},
                    {"Estimate error", "×400"},
                    {"Loops", "4"},
                    {"Time (all loops)", "6.00 ms"},
                    {"Exclusive time", "0.50 ms"},
                    {"Shared hit", "0 blocks"},
                    {"Width", "12345 bytes"}}));

    PlanNode misjudged;
    misjudged.planRows = 1000;
    misjudged.actualRows = 20;
    EXPECT_EQ(PlanFormat::detailsRows(misjudged, true, kEnglish)[3],
              (PlanFormat::DetailsRow{"Estimate error", "×50"}));
    EXPECT_EQ(
        PlanFormat::detailsTip(misjudged, kEnglish),
        "The database expected 1,000 rows but got 20. Fresh statistics on the table "
        "(ANALYZE on PostgreSQL, UPDATE STATISTICS on SQL Server) often fix plans like this.");
    // Zero actual rows count as one, so the factor is ×1 instead of a division by zero, and no tip
    // appears.
    PlanNode zero;
    zero.actualRows = 0;
    EXPECT_EQ(PlanFormat::detailsRows(zero, true, kEnglish)[3],
              (PlanFormat::DetailsRow{"Estimate error", "×1"}));
    EXPECT_EQ(PlanFormat::detailsTip(zero, kEnglish), "");
}

TEST(PlanFormat, VisibleRows) {
    PlanNode root;
    root.id = 0;
    PlanNode a;
    a.id = 1;
    PlanNode b;
    b.id = 2;
    // Children are held by value, so b must go into a before a is copied into root.
    a.children.push_back(b);
    PlanNode c;
    c.id = 3;
    root.children = {a, c};
    // Writes each row as id@depth, which checks order and indentation in one string.
    auto ids = [&](const QSet<int>& collapsed) {
        QStringList out;
        for (const auto& row : PlanFormat::visibleRows(root, collapsed)) {
            out << QStringLiteral("%1@%2").arg(row.node->id).arg(row.depth);
        }
        return out.join(' ');
    };
    // Parents come before their children, depth first. A collapsed node keeps its own row and
    // hides what is below it, so collapsing 1 removes 2 but not its sibling 3.
    EXPECT_EQ(ids({}), "0@0 1@1 2@2 3@1");
    EXPECT_EQ(ids({1}), "0@0 1@1 3@1");
    EXPECT_EQ(ids({0}), "0@0");
    EXPECT_EQ(PlanFormat::findNode(root, 2)->id, 2);
    // An unknown id and no id at all both give null, so callers have to check the result.
    EXPECT_EQ(PlanFormat::findNode(root, 9), nullptr);
    EXPECT_EQ(PlanFormat::findNode(root, std::nullopt), nullptr);
}
