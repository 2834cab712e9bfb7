#include "Velto/query/PlanDetails.h"
#include "Velto/query/PlanView.h"
#include "VeltoCore/plans/ExplainParser.h"
#include "VeltoCore/plans/PlanText.h"
#include "testsupport/ViewCheck.h"

#include "sql/tests/Printers.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QListView>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::expectReadable;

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

const char* kPlain = R"json([{"Plan": {
  "Node Type": "Sort", "Startup Cost": 66.83, "Total Cost": 69.33, "Plan Rows": 1000,
  "Plan Width": 40, "Sort Key": ["name"],
  "Plans": [{"Node Type": "Seq Scan", "Relation Name": "Order Items", "Alias": "Order Items",
             "Startup Cost": 0.0, "Total Cost": 17.0, "Plan Rows": 1000, "Plan Width": 40,
             "Filter": "(price > 10)"}]}}])json";
// clang-format on

QString snapshotDir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    return dir;
}

void snapshot(QWidget& widget, const QString& name) {
    const QString path = snapshotDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    expectReadable(widget, QStringLiteral("PlanViewTests.cpp:61"));
}

struct Shown {
    std::unique_ptr<PlanView> view;
    Shown(const char* json, int width, bool withJSON = true, bool withExplain = true,
          bool* explained = nullptr) {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        std::function<void()> explain;
        if (withExplain) {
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
        QApplication::processEvents();
    }
};

} // namespace

TEST(PlanView, AnalyzedPlanSelectsTheSlowestStep) {
    bool explained = false;
    Shown shown(kAnalyzed, 1100, true, true, &explained);
    PlanView& view = *shown.view;
    ASSERT_TRUE(view.analyzed());
    // The hash join keeps 1.122 - 0.279 - 0.178 = 0.665 ms of its own: the slowest.
    EXPECT_EQ(view.selection(), std::optional<int>(0));
    EXPECT_EQ(view.detailsPane()->node(), &view.result().root);
    EXPECT_EQ(view.arrangement(), 1);
    EXPECT_EQ(view.headerTexts(),
              (QStringList{"Execution 1.27 ms", "Planning 0.40 ms", "Total cost 73.28",
                           "Buffers hit / read 27 / 3", "Copy Plan", "Slowest: Hash Join (Inner)",
                           "\u2726 Explain with Claude"}));

    view.setSelection(3);
    EXPECT_EQ(view.detailsPane()->node()->nodeType, "Index Scan");
    view.selectSlowest();
    EXPECT_EQ(view.selection(), std::optional<int>(0));

    EXPECT_EQ(view.copyMenuEntries(), (QStringList{"Copy as Text", "Copy as JSON"}));
    view.copyPlanText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), PlanText::render(view.result()));
    view.copyJSON();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(kAnalyzed));
    snapshot(view, QStringLiteral("plan-view-1100"));
}

TEST(PlanView, PlainPlanShowsEstimates) {
    Shown shown(kPlain, 900, false, false);
    PlanView& view = *shown.view;
    EXPECT_FALSE(view.analyzed());
    EXPECT_EQ(view.selection(), std::optional<int>(0)); // no slowest step: the root
    EXPECT_EQ(view.copyMenuEntries(), QStringList{"Copy as Text"});
    EXPECT_EQ(view.headerTexts(), (QStringList{"Total cost 69.33", "Copy Plan"}));
    EXPECT_EQ(view.detailsPane()->texts().mid(0, 7),
              (QStringList{"Sort", "Cost", "66.83 → 69.33", "Estimated rows", "1,000", "Width",
                           "40 bytes"}));
    snapshot(view, QStringLiteral("plan-view-plain-900"));
}

TEST(PlanView, CollapsingKeepsTheSelection) {
    Shown shown(kAnalyzed, 1100);
    PlanView& view = *shown.view;
    EXPECT_EQ(view.visibleRowCount(), 4);
    view.setSelection(3);
    view.toggleCollapsed(2); // the Hash over the selected Index Scan
    EXPECT_EQ(view.visibleRowCount(), 3);
    EXPECT_EQ(view.selection(), std::optional<int>(3));
    EXPECT_EQ(view.detailsPane()->node()->id, 3);
    view.toggleCollapsed(1); // a leaf: nothing to collapse
    EXPECT_EQ(view.visibleRowCount(), 3);
    view.toggleCollapsed(0);
    EXPECT_EQ(view.visibleRowCount(), 1);
    view.toggleCollapsed(0);
    view.toggleCollapsed(2);
    EXPECT_EQ(view.visibleRowCount(), 4);
}

TEST(PlanView, DetailsPaneAppearsAt720AndResizes) {
    Shown shown(kAnalyzed, 719);
    PlanView& view = *shown.view;
    EXPECT_FALSE(view.detailsPane()->isVisible());
    EXPECT_EQ(view.shownDetailsWidth(), 0);
    snapshot(view, QStringLiteral("plan-view-719"));

    view.resize(720, 420);
    QApplication::processEvents();
    EXPECT_TRUE(view.detailsPane()->isVisible());
    EXPECT_EQ(view.shownDetailsWidth(), 293);
    EXPECT_EQ(view.detailsPane()->width(), 293);
    snapshot(view, QStringLiteral("plan-view-720"));

    view.resize(1200, 420);
    QApplication::processEvents();
    EXPECT_EQ(view.shownDetailsWidth(), 320);
    view.dragDetails(-100);
    view.endDetailsDrag();
    EXPECT_EQ(view.detailsWidth(), 420);
    view.dragDetails(-50);
    view.dragDetails(-200);
    view.endDetailsDrag();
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

TEST(PlanView, NarrowHeadersDropTheirLongForms) {
    Shown shown(kAnalyzed, 1100);
    PlanView& view = *shown.view;
    QStringList seen;
    for (int width : {1100, 719, 560, 380, 200}) {
        view.resize(width, 420);
        QApplication::processEvents();
        seen << QString::number(view.arrangement());
        if (view.arrangement() == 4) {
            EXPECT_EQ(view.headerTexts(), (QStringList{"Execution 1.27 ms", "Total cost 73.28",
                                                       "Copy Plan", "\u2726"}));
        }
    }
    // Arrangements only ever get narrower as the view does.
    QStringList sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(seen, sorted);
    EXPECT_EQ(seen.last(), "4");
    view.resize(560, 420);
    QApplication::processEvents();
    snapshot(view, QStringLiteral("plan-view-560"));
}
