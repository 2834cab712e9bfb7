/*
 * Drives a real PlanView with EXPLAIN JSON and checks its selection, header, tree and details
 * pane. Shown parses the JSON, builds the view at a given width, shows it and runs the event loop
 * once, so a test starts from a finished layout. After that the tests call the view's own methods
 * and have to process events again after a resize before they measure widgets. Steps are addressed
 * by ids counted from 0 at the root, parents before children, which equal the tree's row numbers
 * while nothing is collapsed. The clipboard and the default locale are shared by the whole
 * process.
 */
#include "Velto/query/PlanDetails.h"
#include "Velto/query/PlanView.h"
#include "VeltoCore/plans/ExplainParser.h"
#include "VeltoCore/plans/PlanText.h"
#include "testsupport/ViewCheck.h"

#include "sql/tests/Printers.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::expectReadableEverywhere;

namespace {

// EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) of a join as PostgreSQL 15 prints it, trimmed.
// clang-format off
const char* kAnalyzed = R"json([{"Plan": {
  "Node Type": "Hash Join", "Parallel Aware": false, "Join Type": "Inner",
  "Startup Cost": 14.25, "Total Cost": 73.28, "Plan Rows": 1714, "Plan Width": 8,
  "Actual Startup Time": 0.204, "Actual Total Time": 1.122, "Actual Rows": 1714, "Actual Loops": 1,
  "Inner Unique": true, "Hash Cond": "(y.a_id = x.id)",
  "Shared Hit Blocks": 27, "Shared Read Blocks": 3,
  "Plans": [
    {"Node Type": "Seq Scan", "Parent Relationship": "Outer", "Relation Name": "order_lines",
     "Alias": "y", "Startup Cost": 0.0, "Total Cost": 54.5, "Plan Rows": 17, "Plan Width": 8,
     "Actual Startup Time": 0.013, "Actual Total Time": 0.279, "Actual Rows": 1714,
     "Actual Loops": 1, "Filter": "(n > 2)", "Rows Removed by Filter": 1286,
     "Shared Hit Blocks": 24, "Shared Read Blocks": 0},
    {"Node Type": "Hash", "Parent Relationship": "Inner", "Startup Cost": 8.0, "Total Cost": 8.0,
     "Plan Rows": 500, "Plan Width": 8, "Actual Startup Time": 0.177, "Actual Total Time": 0.178,
     "Actual Rows": 500, "Actual Loops": 1, "Hash Buckets": 1024, "Original Hash Buckets": 1024,
     "Hash Batches": 1, "Original Hash Batches": 1, "Peak Memory Usage": 30,
     "Plans": [
       {"Node Type": "Index Scan", "Parent Relationship": "Outer", "Relation Name": "orders",
        "Alias": "x", "Index Name": "orders_pkey", "Startup Cost": 0.0, "Total Cost": 8.0,
        "Plan Rows": 500, "Plan Width": 8, "Actual Startup Time": 0.008,
        "Actual Total Time": 0.0000825, "Actual Rows": 0.5, "Actual Loops": 1000,
        "Index Cond": "(id > 0)"}]}]},
  "Planning Time": 0.4, "Triggers": [], "Execution Time": 1.267}])json";

// Has no actual rows or times, so the view treats it as not analyzed: no slowest step, no
// execution or planning time and no buffers in the header.
const char* kPlain = R"json([{"Plan": {
  "Node Type": "Sort", "Startup Cost": 66.83, "Total Cost": 69.33, "Plan Rows": 1000,
  "Plan Width": 40, "Sort Key": ["name"],
  "Plans": [{"Node Type": "Seq Scan", "Relation Name": "Order Items", "Alias": "Order Items",
             "Startup Cost": 0.0, "Total Cost": 17.0, "Plan Rows": 1000, "Plan Width": 40,
             "Filter": "(price > 10)"}]}}])json";

// Three levels under the root, with long relation and index names, a misestimate and loops:
// the titles that have the least room beside a row's figures.
const char* kLongTitles = R"json([{"Plan": {
  "Node Type": "Nested Loop", "Join Type": "Inner", "Startup Cost": 0.5, "Total Cost": 912.4,
  "Plan Rows": 40, "Plan Width": 16, "Actual Startup Time": 0.1, "Actual Total Time": 6.2,
  "Actual Rows": 1200, "Actual Loops": 1,
  "Plans": [
    {"Node Type": "Hash Join", "Parent Relationship": "Outer", "Join Type": "Inner",
     "Startup Cost": 0.2, "Total Cost": 410.0, "Plan Rows": 40, "Plan Width": 8,
     "Actual Startup Time": 0.05, "Actual Total Time": 3.1, "Actual Rows": 1200, "Actual Loops": 1,
     "Hash Cond": "(o.customer_id = c.id)",
     "Plans": [
       {"Node Type": "Seq Scan", "Parent Relationship": "Outer", "Relation Name": "customers",
        "Alias": "c", "Startup Cost": 0.0, "Total Cost": 220.0, "Plan Rows": 10, "Plan Width": 8,
        "Actual Startup Time": 0.01, "Actual Total Time": 2.4, "Actual Rows": 2000,
        "Actual Loops": 1, "Filter": "(region = 'north-west')"},
       {"Node Type": "Hash", "Parent Relationship": "Inner", "Startup Cost": 0.1,
        "Total Cost": 0.1, "Plan Rows": 30, "Plan Width": 8, "Actual Startup Time": 0.02,
        "Actual Total Time": 0.02, "Actual Rows": 30, "Actual Loops": 1,
        "Plans": [
          {"Node Type": "Index Scan", "Parent Relationship": "Outer",
           "Relation Name": "customer_orders", "Alias": "o",
           "Index Name": "customer_orders_placed_at_idx", "Startup Cost": 0.0,
           "Total Cost": 0.1, "Plan Rows": 30, "Plan Width": 8, "Actual Startup Time": 0.01,
           "Actual Total Time": 0.001, "Actual Rows": 3, "Actual Loops": 10,
           "Index Cond": "(placed_at > now() - '30 days'::interval)"}]}]},
    {"Node Type": "Index Only Scan", "Parent Relationship": "Inner",
     "Relation Name": "order_line_items", "Alias": "l",
     "Index Name": "order_line_items_order_id_product_id_key", "Startup Cost": 0.3,
     "Total Cost": 12.5, "Plan Rows": 1, "Plan Width": 8, "Actual Startup Time": 0.002,
     "Actual Total Time": 0.0025, "Actual Rows": 1, "Actual Loops": 1200,
     "Index Cond": "(order_id = o.id)"}]},
  "Planning Time": 0.3, "Execution Time": 6.4}])json";
// clang-format on

QString snapshotDir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    // Succeeds when the folder already exists, so it can run before each snapshot.
    QDir().mkpath(dir);
    return dir;
}

// Saves what the widget shows now and runs the readability check on it. A name used twice
// overwrites the earlier picture, so names need to differ between calls.
void snapshot(QWidget& widget, const QString& name) {
    const QString path = snapshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    // An expectation, not an assertion, so the readability check still runs when the picture can't
    // be written.
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    expectReadableEverywhere(widget, QStringLiteral("PlanViewTests.cpp:61"));
}

// Owns the view for the length of a test. Without withJSON the view gets no source text and offers
// no JSON copy; without withExplain it gets an empty function and its header has no explain
// button.
struct Shown {
    std::unique_ptr<PlanView> view;
    Shown(const char* json, int width, bool withJSON = true, bool withExplain = true,
          bool* explained = nullptr) {
        // Set before the view exists, because the expected texts group digits the English way, as
        // in "1,000", whatever the machine's locale is.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        std::function<void()> explain;
        if (withExplain) {
            // Holds the caller's raw pointer, so the flag must live as long as the view. It is
            // null unless a test passes one, hence the check inside.
            explain = [explained] {
                if (explained) {
                    *explained = true;
                }
            };
        }
        view = std::make_unique<PlanView>(
            ExplainParser::parse(QString::fromUtf8(json)),
            withJSON ? std::optional<QString>(QString::fromUtf8(json)) : std::nullopt, explain);
        view->resize(width, 420);
        view->show();
        // Delivers the pending show and layout events; widths and visibility read before this may
        // not be final.
        QApplication::processEvents();
    }
};

} // namespace

TEST(PlanView, AnalyzedPlanSelectsTheSlowestStep) {
    bool explained = false;
    Shown shown(kAnalyzed, 1100, true, true, &explained);
    PlanView& view = *shown.view;
    // The slowest step and the execution time below exist just for an analyzed plan, so the test
    // stops here if the parser missed that.
    ASSERT_TRUE(view.analyzed());
    // The hash join keeps 1.122 - 0.279 - 0.178 = 0.665 ms of its own: the slowest.
    EXPECT_EQ(view.selection(), std::optional<int>(0));
    // Compares addresses: the pane points at the node inside the view's own result, not at a copy.
    EXPECT_EQ(view.detailsPane()->node(), &view.result().root);
    EXPECT_EQ(view.arrangement(), 1);
    // The buffer figures are the root's own 27 and 3; the 24 hits of the scan below it are not
    // added on top. Times are rounded to two decimals, 1.267 to 1.27.
    EXPECT_EQ(view.headerTexts(),
              (QStringList{"Execution 1.27 ms", "Planning 0.40 ms", "Total cost 73.28",
                           "Buffers hit / read 27 / 3", "Copy Plan", "Slowest: Hash Join (Inner)",
                           "\u2726 Explain with Claude"}));

    // Moves away from the slowest step first, so that selectSlowest() below has something to
    // change.
    view.setSelection(3);
    EXPECT_EQ(view.detailsPane()->node()->nodeType, "Index Scan");
    view.selectSlowest();
    EXPECT_EQ(view.selection(), std::optional<int>(0));

    EXPECT_EQ(view.copyMenuEntries(), (QStringList{"Copy as Text", "Copy as JSON"}));
    view.copyPlanText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), PlanText::render(view.result()));
    view.copyJSON();
    // The JSON copy is the source text unchanged, with its line breaks and spacing, not a fresh
    // rendering of the parsed plan.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(kAnalyzed));
    snapshot(view, QStringLiteral("plan-view-1100"));
}

TEST(PlanView, PlainPlanShowsEstimates) {
    // Neither source text nor explain function, so the menu keeps its text entry alone and the
    // header ends at Copy Plan.
    Shown shown(kPlain, 900, false, false);
    PlanView& view = *shown.view;
    EXPECT_FALSE(view.analyzed());
    EXPECT_EQ(view.selection(), std::optional<int>(0)); // no slowest step: the root
    EXPECT_EQ(view.copyMenuEntries(), QStringList{"Copy as Text"});
    EXPECT_EQ(view.headerTexts(), (QStringList{"Total cost 69.33", "Copy Plan"}));
    // The pane's texts start with the title, followed by labels and values in turn; the first
    // seven cover the title and three pairs.
    EXPECT_EQ(view.detailsPane()->texts().mid(0, 7),
              (QStringList{"Sort", "Cost", "66.83 → 69.33", "Estimated rows", "1,000", "Width",
                           "40 bytes"}));
    snapshot(view, QStringLiteral("plan-view-plain-900"));
}

TEST(PlanView, CollapsingKeepsTheSelection) {
    Shown shown(kAnalyzed, 1100);
    PlanView& view = *shown.view;
    // One row for each of the steps 0 to 3, as nothing starts out collapsed.
    EXPECT_EQ(view.visibleRowCount(), 4);
    view.setSelection(3);
    view.toggleCollapsed(2); // the Hash over the selected Index Scan
    EXPECT_EQ(view.visibleRowCount(), 3);
    // The selected step has no row now, yet the selection and the pane stay on it.
    EXPECT_EQ(view.selection(), std::optional<int>(3));
    EXPECT_EQ(view.detailsPane()->node()->id, 3);
    view.toggleCollapsed(1); // a leaf: nothing to collapse
    EXPECT_EQ(view.visibleRowCount(), 3);
    view.toggleCollapsed(0);
    EXPECT_EQ(view.visibleRowCount(), 1);
    // Opening the root again does not open step 2, which was collapsed on its own; the fourth row
    // needs the second toggle.
    view.toggleCollapsed(0);
    view.toggleCollapsed(2);
    EXPECT_EQ(view.visibleRowCount(), 4);
}

// Follows the pane through the widths that PlanFormat allows: hidden at 719, capped at 720, then
// at its stored width once there is room.
TEST(PlanView, DetailsPaneAppearsAt720AndResizes) {
    Shown shown(kAnalyzed, 719);
    PlanView& view = *shown.view;
    EXPECT_FALSE(view.detailsPane()->isVisible());
    // A hidden pane reports 0, whatever width is stored for it.
    EXPECT_EQ(view.shownDetailsWidth(), 0);
    snapshot(view, QStringLiteral("plan-view-719"));

    view.resize(720, 420);
    QApplication::processEvents();
    EXPECT_TRUE(view.detailsPane()->isVisible());
    // 720 - 427 leaves 293, less than the stored 320. The cap touches just the shown width, so 320
    // is back at 1200.
    EXPECT_EQ(view.shownDetailsWidth(), 293);
    EXPECT_EQ(view.detailsPane()->width(), 293);
    snapshot(view, QStringLiteral("plan-view-720"));

    view.resize(1200, 420);
    QApplication::processEvents();
    EXPECT_EQ(view.shownDetailsWidth(), 320);
    // The pane lies to the right, so dragging to the left, a negative offset, widens it: 320 + 100
    // = 420.
    view.dragDetails(-100);
    view.endDetailsDrag();
    EXPECT_EQ(view.detailsWidth(), 420);
    view.dragDetails(-50);
    view.dragDetails(-200);
    view.endDetailsDrag();
    // 420 + 200 would be 620, so the stored width stops at the upper limit of 460. The drag of
    // 1000 to the right below ends at the lower limit of 260 in the same way.
    EXPECT_EQ(view.detailsWidth(), 460);
    view.dragDetails(1000);
    view.endDetailsDrag();
    EXPECT_EQ(view.detailsWidth(), 260);
    EXPECT_EQ(view.detailsPane()->width(), 260);
    // Narrowing hides the pane but keeps the width for later.
    view.resize(700, 420);
    QApplication::processEvents();
    EXPECT_EQ(view.detailsWidth(), 260);
}

TEST(PlanView, LongNodeTitlesReadWholeAtTheNarrowestTab) {
    // 720 is as narrow as the query tab gets with the details pane still shown; the check
    // fails on a title cut with "…" or a figure pushed out of its row.
    Shown shown(kLongTitles, 720);
    PlanView& view = *shown.view;
    ASSERT_TRUE(view.detailsPane()->isVisible());
    // Ids run from the Nested Loop at 0 through the Hash Join, the Seq Scan, the Hash and the
    // Index Scan to the Index Only Scan at 5.
    EXPECT_EQ(view.visibleRowCount(), 6);
    // The pane beside it shows a step whose names fit it: the tree is what this checks.
    view.setSelection(2);
    snapshot(view, QStringLiteral("plan-view-long-titles-720"));

    // Rows that moved their figures below the title take them back when the view widens.
    const int narrowHeight = view.tree()->visualRect(view.tree()->model()->index(2, 0)).height();
    view.resize(1400, 420);
    QApplication::processEvents();
    // Asks the model for the index again and measures the same step, the scan of customers, after
    // the new layout.
    const int wideHeight = view.tree()->visualRect(view.tree()->model()->index(2, 0)).height();
    // Compares the two heights and no fixed number, because the row height depends on the font.
    EXPECT_GT(narrowHeight, wideHeight);
    snapshot(view, QStringLiteral("plan-view-long-titles-1400"));
}

TEST(PlanView, LongNamesInTheDetailsPaneBreakInsideThePane) {
    // An index name wider than the pane ran past its side: a selectable label breaks only
    // between words, and the name has none.
    Shown shown(kLongTitles, 720);
    PlanView& view = *shown.view;
    ASSERT_TRUE(view.detailsPane()->isVisible());
    view.setSelection(5);
    // Makes sure that id 5 is the step with the long index name; with another step the checks
    // below would say nothing about wrapping.
    ASSERT_EQ(view.detailsPane()->node()->nodeType, "Index Only Scan");
    QApplication::processEvents();
    snapshot(view, QStringLiteral("plan-view-long-index-name-720"));

    // The breaks are only shown: the texts, the readers' name and a copy are the name itself.
    const QString title = QStringLiteral(
        "Index Only Scan using order_line_items_order_id_product_id_key on order_line_items l");
    // first() on an empty list is not allowed, so this has to stop the test beforehand.
    ASSERT_FALSE(view.detailsPane()->texts().isEmpty());
    EXPECT_EQ(view.detailsPane()->texts().first(), title);
    QLabel* shownTitle = nullptr;
    for (QLabel* label : view.detailsPane()->findChildren<QLabel*>()) {
        // Searches by accessible name because the label's visible text carries the added breaks
        // and would not equal the title.
        if (label->accessibleName() == title) {
            shownTitle = label;
        }
    }
    ASSERT_TRUE(shownTitle);
    // More than two line heights means that the title takes at least three lines.
    EXPECT_GT(shownTitle->height(), 2 * shownTitle->fontMetrics().height()) << "it wraps";
    // The length comes from the visible text, breaks included, so the selection reaches the end of
    // the label; the length of title would fall short.
    shownTitle->setSelection(0, int(shownTitle->text().size()));
    // Empties the clipboard so that text left by an earlier copy can't make the comparison pass.
    QGuiApplication::clipboard()->clear();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    // Delivered directly to the label and handled before the call returns, so the clipboard can be
    // read at once and the label needs no focus.
    QApplication::sendEvent(shownTitle, &copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), title);
}

// The model hands out the collapsed state under Qt::UserRole: false for an open step, true for a
// collapsed one.
TEST(PlanView, ChevronFollowsCollapsing) {
    Shown shown(kAnalyzed, 1100);
    PlanView& view = *shown.view;
    // Kept across the toggles, so the test also relies on the view updating this model and not
    // replacing it.
    const QAbstractItemModel& rows = *view.tree()->model();
    EXPECT_FALSE(rows.index(0, 0).data(Qt::UserRole).toBool());
    view.toggleCollapsed(2);
    // Row 2 is step 2 here, since no step above it is collapsed. The root is checked as well, so
    // that a flag set on all rows would fail.
    EXPECT_TRUE(rows.index(2, 0).data(Qt::UserRole).toBool());
    EXPECT_FALSE(rows.index(0, 0).data(Qt::UserRole).toBool());
    view.toggleCollapsed(2);
    EXPECT_FALSE(rows.index(2, 0).data(Qt::UserRole).toBool());
}

TEST(PlanView, NarrowHeadersDropTheirLongForms) {
    Shown shown(kAnalyzed, 1100);
    PlanView& view = *shown.view;
    QStringList seen;
    // From wide to narrow in one view, so each arrangement has to follow from a resize and not
    // from a fresh start.
    for (int width : {1100, 719, 560, 380, 200}) {
        view.resize(width, 420);
        QApplication::processEvents();
        seen << QString::number(view.arrangement());
        if (view.arrangement() == 4) {
            // The narrowest form drops the planning time, the buffers and the slowest step, and
            // cuts the explain button down to its symbol.
            EXPECT_EQ(view.headerTexts(), (QStringList{"Execution 1.27 ms", "Total cost 73.28",
                                                       "Copy Plan", "\u2726"}));
        }
    }
    // Arrangements only ever get narrower as the view does.
    QStringList sorted = seen;
    // The numbers are kept as strings, which sort in numeric order as long as they have one digit.
    // An unchanged list after sorting means that no step went back to a wider form.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(seen, sorted);
    EXPECT_EQ(seen.last(), "4");
    // Widens again from 200, so the picture shows a header that had to recover from its shortest
    // form.
    view.resize(560, 420);
    QApplication::processEvents();
    snapshot(view, QStringLiteral("plan-view-560"));
}

TEST(PlanView, TitlesNameTheOperatorAsPsqlDoesAndTheCostReadsWhole) {
    // Mended: JSON keeps an aggregate's strategy, its partial step and a parallel scan out of
    // "Node Type", and the titles read "Aggregate", "Aggregate", "Seq Scan on orders"; the
    // details' Cost broke after "4,331." and its figure's end was cut.
    // clang-format off
    const char* parallel = R"json([{"Plan": {
      "Node Type": "Aggregate", "Strategy": "Sorted", "Partial Mode": "Finalize",
      "Parallel Aware": false, "Startup Cost": 4331.82, "Total Cost": 4356.93, "Plan Rows": 200,
      "Plan Width": 12, "Group Key": ["customer_id"],
      "Plans": [
        {"Node Type": "Gather Merge", "Parent Relationship": "Outer", "Parallel Aware": false,
         "Startup Cost": 4331.82, "Total Cost": 4351.93, "Plan Rows": 400, "Plan Width": 12,
         "Workers Planned": 2,
         "Plans": [
           {"Node Type": "Aggregate", "Strategy": "Hashed", "Partial Mode": "Partial",
            "Parent Relationship": "Outer", "Parallel Aware": false, "Startup Cost": 3331.8,
            "Total Cost": 3333.8, "Plan Rows": 200, "Plan Width": 12,
            "Plans": [
              {"Node Type": "Seq Scan", "Parent Relationship": "Outer", "Parallel Aware": true,
               "Relation Name": "orders", "Alias": "orders", "Startup Cost": 0.0,
               "Total Cost": 2810.67, "Plan Rows": 104167, "Plan Width": 8}]}]}]}}])json";
    // clang-format on
    for (const int width : {800, 1280}) {
        SCOPED_TRACE(width);
        // A new view for each width, so the second run takes over no layout or selection from the
        // first.
        Shown shown(parallel, width);
        PlanView& view = *shown.view;
        ASSERT_EQ(view.visibleRowCount(), 4);
        QAbstractItemModel* rows = view.tree()->model();
        // Sorted with Finalize gives "Finalize GroupAggregate", Hashed with Partial gives "Partial
        // HashAggregate", and the parallel flag puts "Parallel" before the scan. The alias equals
        // the relation name here and is left out of the title.
        const QStringList expected = {"Finalize GroupAggregate", "Gather Merge",
                                      "Partial HashAggregate", "Parallel Seq Scan on orders"};
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(rows->index(row, 0).data().toString(), expected[row]);
            // Screen readers get the same full title as the one drawn.
            EXPECT_EQ(rows->index(row, 0).data(Qt::AccessibleTextRole).toString(), expected[row]);
        }
        view.setSelection(0);
        QApplication::processEvents();
        ASSERT_TRUE(view.detailsPane()->isVisible());
        const QStringList texts = view.detailsPane()->texts();
        // The index below must not run past the end, so a short list stops the test here.
        ASSERT_GE(texts.size(), 3);
        EXPECT_EQ(texts[0], "Finalize GroupAggregate");
        const QString cost = QStringLiteral("4,331.82 → 4,356.93");
        EXPECT_TRUE(texts.contains(cost)) << texts.join(" | ").toStdString();
        // Counts the matches because the checks in the loop would pass unseen if no label had this
        // name.
        int costLabels = 0;
        for (QLabel* label : view.detailsPane()->findChildren<QLabel*>()) {
            if (label->accessibleName() == cost) {
                ++costLabels;
                // A figure is no name: it is never broken after its decimal point.
                EXPECT_LE(label->height(), label->fontMetrics().height() + 4);
                // At least as wide as the whole text, so neither end of the figure is cut;
                // together with the height limit this means one complete line.
                EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(cost));
            }
        }
        EXPECT_EQ(costLabels, 1);
        // The width is part of the name, so the two runs leave two pictures.
        snapshot(view, QStringLiteral("plan-view-parallel-%1").arg(width));
    }
}
