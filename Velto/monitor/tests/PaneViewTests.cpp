// The queries and nodes panes offscreen: per-engine columns, cell colours and tooltips,
// the overlays, the reset question and the menus, from recorded results; then the local
// PostgreSQL, MariaDB and Redis Cluster servers, the cluster with one primary stopped by
// the test. Snapshots land in the build's bin/snapshots.

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/RedisNodesView.h"
#include "Velto/monitor/SessionRows.h"
#include "Velto/monitor/SessionsPane.h"
#include "Velto/monitor/StatementsView.h"
#include "Velto/monitor/tests/PaneTestSupport.h"

#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/monitor/MSSQLMonitor.h"
#include "VeltoCore/monitor/PGMonitor.h"
#include "VeltoCore/monitor/RedisMonitor.h"
#include "VeltoCore/monitor/tests/RecordedRunner.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Palette.h"
#include "testsupport/RedisClusterSettle.h"
#include "testsupport/ViewCheck.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Decodes UTF-8, so that literals holding ’ or · compare equal to the texts the panes show.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Read as shown, at its narrowest, and as a tab's page as narrow as a window of 800 px with the
// sidebar and the inspector leaves it.
void snapshot(QWidget& widget, const QString& name) {
    // The picture is written before the readability checks run, so a layout they reject can still
    // be looked at.
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    ViewCheckOptions options;
    options.pageWidths = {narrowPageWidth};
    expectReadableEverywhere(widget, name, options);
}

// Lets queued signals and repaints land when there is no single state to wait for. The condition
// is never true, so spinUntil runs for the whole time; its result says nothing and is dropped.
void settle(std::chrono::milliseconds time = 100ms) {
    spinUntil([] { return false; }, time);
}

// Unlike paneMenuTexts, this marks disabled items, so one comparison covers the order of the items
// and which of them can be used: a disabled "Copy Query" reads "Copy Query (off)".
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) {
        texts << (a->isSeparator() ? s("-") : a->text() + (a->isEnabled() ? s("") : s(" (off)")));
    }
    return texts;
}

// The text must match exactly, and the first match wins. The tests trigger the result without a
// null check, so ask for an item the menu is known to hold.
QAction* action(QMenu* menu, const char* text) {
    for (QAction* a : menu->actions()) {
        if (a->text() == s(text)) {
            return a;
        }
    }
    return nullptr;
}

// A template so that the statements model and the nodes model can both be passed as they are. The
// titles come in the model's column order, which the tests compare too.
template <typename Table>
QStringList headers(const Table& rows) {
    QStringList titles;
    for (int c = 0; c < rows.columnCount(); ++c) {
        titles << rows.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    return titles;
}

// Null both when the section has no pane and when the pane is of another class, so the live tests
// assert it before they use it.
StatementsView* queriesPane(const ActivityMonitorView& view) {
    return qobject_cast<StatementsView*>(view.pane(MonitorSection::queries));
}

// An overlay can also be something else, such as the progress widget of a first load. That and a
// missing overlay both give null, so ASSERT_TRUE on the result checks the kind of overlay as well
// as its presence.
const EmptyStateView* emptyState(QWidget* overlay) {
    return qobject_cast<const EmptyStateView*>(overlay);
}

// id, query, calls, total, mean, rows, logical reads, physical reads, database, share.
QList<Cell> planRow(const char* id, const char* calls, const char* logical, const char* physical) {
    // Cells are matched by position, so they must keep the order above. The fixed ones feed exact
    // expectations: total 10.5 shows as "10.5 ms", share 0.25 as "25.0%", and 8 rows over 100
    // calls as "0.1 per call".
    return {s(id),      s("SELECT * FROM Orders"),
            s(calls),   s("10.5"),
            s("2.625"), s("8"),
            s(logical), s(physical),
            s("shop"),  s("0.25")};
}

// id, query, calls, total, mean, rows, hit, read, user, share.
QList<Cell> pgRow(const char* id, const char* hit, const char* read) {
    // Here too the fixed cells are what the tests expect back: total 1500 shows as "1.5 s", share
    // 0.125 as "12.5%", and 6 rows over 3 calls as "2 per call".
    return {s(id),  s("select 1"), s("3"),  s("1500"),  s("500"),
            s("6"), s(hit),        s(read), s("velto"), s("0.125")};
}

// Keeps apart the texts a pane asks to open and those it asks to run, so a test can tell that a
// script was offered but not started. The hooks capture this, so the object must not move and must
// outlive the view: declare it before the view.
struct Opened {
    QStringList open, run;
    StatementsView::OpenQueryTab openHook() {
        return [this](const QString& text) { open << text; };
    }
    StatementsView::RunQueryTab runHook() {
        return [this](const QString& text) { run << text; };
    }
};

// Pins the default locale, because the expected texts hold US number formats such as "20,000" and
// "10.5 ms" that would differ on a machine set to another language. The system's locale is put
// back after each test.
class PaneView : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
};

} // namespace

TEST_F(PaneView, SQLServerColumnsPlanMenuAndReads) {
    auto shared = std::make_shared<StatementStatsModel>(offlinePaneSession(DatabaseEngine::mssql));
    StatementStatsModel& model = *shared;
    RecordedRunner recorded;
    // The reply is keyed by a piece of the query's text, so the test does not depend on the whole
    // wording of the totals query.
    recorded.answer(s("FROM totals"),
                    result(10, {planRow("0x00000000000000FF", "100", "20000", "500"),
                                planRow("1", "10", "10000", "0")}));
    model.setRunner(recorded.runner());
    Opened opened;
    StatementsView view(shared, opened.openHook(), opened.runHook());
    view.resize(1000, 360);
    view.show();
    // Nothing here calls refresh(): showing the pane starts the polling, and that brings the rows.
    // So this wait also checks that a pane loads by being shown.
    ASSERT_TRUE(spinUntil([&] { return view.rows()->rowCount() == 2; }, 5s));
    EXPECT_EQ(headers(*view.rows()), (QStringList{s("Query"), s("Time"), s("Per call"), s("Calls"),
                                                  s("Rows"), s("Reads"), s("Database")}));
    EXPECT_EQ(view.resetButton(), nullptr) << "the plan cache is not reset from here";
    EXPECT_FALSE(view.overlay());
    // Columns are looked up by meaning, since their positions differ per engine: reads exists
    // here, while PostgreSQL has cache in its place.
    const int reads = view.rows()->columnOf(StatementsTableModel::Column::reads);
    // 20,000 logical reads over 100 calls make the 200 per call of the tooltip; the 500 physical
    // reads are named as the part that came from disk.
    const QModelIndex hot = view.rows()->index(0, reads);
    EXPECT_EQ(hot.data().toString(), s("20K"));
    EXPECT_EQ(hot.data(Qt::ForegroundRole).value<QColor>(), cellColour(Palette::orange()))
        << "200 reads per call over 20,000 pages";
    EXPECT_EQ(hot.data(Qt::ToolTipRole).toString(),
              s("Pages read: 20,000 (500 from disk), 200 per call"));
    // This row reads more per call than the first (10,000 over 10 calls is 1,000) and still stays
    // quiet, so the total counts as well, and its limit is strict: exactly 10,000 is not enough.
    EXPECT_EQ(view.rows()->index(1, reads).data(Qt::ForegroundRole).value<QColor>(),
              cellColour(Palette::secondary(QApplication::palette())))
        << "10,000 pages are not above 10,000";
    const int time = view.rows()->columnOf(StatementsTableModel::Column::time);
    EXPECT_EQ(view.rows()->index(0, time).data().toString(), s("10.5 ms"));
    EXPECT_EQ(view.rows()->index(0, time).data(Qt::ToolTipRole).toString(),
              s("25.0% of the server’s time"));
    EXPECT_EQ(view.rows()->index(0, 4).data(Qt::ToolTipRole).toString(), s("0.1 per call"));
    snapshot(view, s("statements-mssql"));

    // The test owns the menu contextMenu() returns, hence the unique_ptr. The ids passed in stand
    // for the selected rows.
    std::unique_ptr<QMenu> menu(view.contextMenu({s("0x00000000000000FF")}));
    EXPECT_EQ(menuTexts(menu.get()),
              (QStringList{s("Open in a Query Tab"), s("Show Cached Plan"), s("Copy Query")}));
    action(menu.get(), "Show Cached Plan")->trigger();
    ASSERT_EQ(opened.run.size(), 1);
    // The expected text comes from MSSQLMonitor itself, so this checks that the row's id reaches
    // planQuery and that the result goes to the run hook, not how the query is worded.
    EXPECT_EQ(opened.run[0], *MSSQLMonitor().planQuery(s("0x00000000000000FF")));
    // An id that is no query hash runs nothing.
    std::unique_ptr<QMenu> other(view.contextMenu({s("1")}));
    action(other.get(), "Show Cached Plan")->trigger();
    EXPECT_EQ(opened.run.size(), 1);
    action(other.get(), "Open in a Query Tab")->trigger();
    ASSERT_EQ(opened.open.size(), 1);
    // The tab gets the statement formatted for the engine, not the raw text of the recorded row.
    EXPECT_EQ(opened.open[0],
              StatementsView::formatted(s("SELECT * FROM Orders"), DatabaseEngine::mssql));
    std::unique_ptr<QMenu> none(view.contextMenu({}));
    EXPECT_TRUE(none->isEmpty()) << "empty space below the rows";

    // An empty plan cache.
    recorded.replies->clear();
    // The old replies were cleared first, so that the two earlier rows can't answer the same
    // fragment again. The refresh is then run by hand instead of waiting for the next poll.
    recorded.answer(s("FROM totals"), result(10, {}));
    runTask(model.refresh());
    ASSERT_TRUE(emptyState(view.overlay()));
    EXPECT_EQ(emptyState(view.overlay())->title(), s("No statements yet"));
    EXPECT_EQ(emptyState(view.overlay())->message(),
              s("The plan cache is empty: SQL Server empties it when it restarts."));
    // Hiding must stop the poller at once: no event loop runs between this and the check.
    view.hide();
    EXPECT_FALSE(model.poller().isRunning()) << "a hidden pane stops polling";
}

// Takes one pane through its states: rows, a filter without matches, the reset question answered
// both ways, the extension not installed, and the extension not offered. The stages build on each
// other, so keep their order; the setup click, for one, counts on opened.open being empty until
// then.
TEST_F(PaneView, PostgresCacheCellsResetQuestionAndOverlays) {
    auto shared =
        std::make_shared<StatementStatsModel>(offlinePaneSession(DatabaseEngine::postgres));
    StatementStatsModel& model = *shared;
    RecordedRunner recorded;
    // The probe's two cells are the schema that holds the extension, null when it isn't installed,
    // and whether the server offers it, "t" or "f". The schema given here is the one the reset
    // query is expected to name later.
    recorded.answer(s("pg_available_extensions"), result(2, {{s("public"), s("t")}}));
    recorded.answer(
        s("pg_stat_statements s"),
        result(10, {pgRow("1", "85", "15"), pgRow("2", "90", "10"), pgRow("3", "0", "0")}));
    model.setRunner(recorded.runner());
    Opened opened;
    StatementsView view(shared, opened.openHook(), opened.runHook());
    view.resize(1000, 360);
    EXPECT_FALSE(view.resetButton()->isEnabled()) << "no statements yet";
    view.show();
    ASSERT_TRUE(spinUntil([&] { return view.rows()->rowCount() == 3; }, 5s));
    EXPECT_EQ(headers(*view.rows()), (QStringList{s("Query"), s("Time"), s("Per call"), s("Calls"),
                                                  s("Rows"), s("Cache"), s("User")}));
    EXPECT_EQ(view.resetButton()->toolTip(),
              s("Start the statistics over (pg_stat_statements_reset)"));
    EXPECT_TRUE(view.resetButton()->isEnabled());
    const int cache = view.rows()->columnOf(StatementsTableModel::Column::cache);
    // The share is hit / (hit + read). 85 of 100 is orange and 90 of 100 is not, so the colour's
    // limit lies above 85% and no higher than 90%. The third row has no pages at all, so there is
    // no share to work out and no warning either.
    struct Row {
        int row;
        QString text;
        QColor color;
    } rows[] = {{0, s("85%"), cellColour(Palette::orange())},
                {1, s("90%"), cellColour(Palette::secondary(QApplication::palette()))},
                {2, s(""), cellColour(Palette::secondary(QApplication::palette()))}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.row);
        const QModelIndex i = view.rows()->index(row.row, cache);
        EXPECT_EQ(i.data().toString(), row.text);
        EXPECT_EQ(i.data(Qt::ForegroundRole).value<QColor>(), row.color);
    }
    EXPECT_EQ(view.rows()->index(0, cache).data(Qt::ToolTipRole).toString(),
              s("Pages found in shared buffers: 85 hit, 15 read"));
    // The total of 1500 is in milliseconds and is shown in seconds once it is this large, while
    // the 10.5 of the SQL Server rows stays in ms.
    const int time = view.rows()->columnOf(StatementsTableModel::Column::time);
    EXPECT_EQ(view.rows()->index(0, time).data().toString(), s("1.5 s"));
    EXPECT_EQ(view.rows()->index(0, time).data(Qt::ToolTipRole).toString(),
              s("12.5% of this database’s time"));
    EXPECT_EQ(view.rows()->index(0, 4).data(Qt::ToolTipRole).toString(), s("2 per call"));
    std::unique_ptr<QMenu> menu(view.contextMenu({s("1")}));
    EXPECT_EQ(menuTexts(menu.get()), (QStringList{s("Open in a Query Tab"), s("Copy Query")}));

    // The filter hides every row: "No matches", no message; clearing it reads nothing.
    const qsizetype ran = recorded.ran->size();
    // The overlay is checked right after the text is set, so filtering has to work at once on the
    // rows already held. As nothing spins the event loop before the second count, a regular poll
    // can't add a query in between.
    view.filterField()->setText(s("nothing like it"));
    ASSERT_TRUE(emptyState(view.overlay()));
    EXPECT_EQ(emptyState(view.overlay())->title(), s("No matches"));
    EXPECT_EQ(emptyState(view.overlay())->message(), std::nullopt);
    view.filterField()->clear();
    EXPECT_FALSE(view.overlay());
    EXPECT_EQ(view.rows()->rowCount(), 3);
    EXPECT_EQ(recorded.ran->size(), ran);

    // The reset question: Cancel does nothing, Reset runs the reset and reads again.
    view.resetButton()->click();
    // The click returns while the question is still open, so the test can look at the box through
    // confirmation() and answer it in code.
    ASSERT_TRUE(view.confirmation());
    EXPECT_EQ(view.confirmation()->text(), s("Reset query statistics?"));
    EXPECT_EQ(view.confirmation()->informativeText(),
              s("pg_stat_statements starts counting again from now, for every database on the "
                "server."));
    QStringList buttons;
    for (QAbstractButton* b : view.confirmation()->buttons()) {
        buttons << b->text();
    }
    // A message box arranges its buttons by platform, so the texts are sorted before the
    // comparison.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{s("Cancel"), s("Reset")}));
    // Return reset the statistics: the safe button is the default.
    ASSERT_TRUE(view.confirmation()->defaultButton());
    EXPECT_EQ(view.confirmation()->defaultButton()->text(), s("Cancel"));
    // The key goes straight to the box, because offscreen there may be no active window to give it
    // the focus.
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view.confirmation(), &ret);
    settle();
    // If the key press left the box open, the default button is clicked instead. Either way the
    // answer must be Cancel, which the two checks below confirm: the flag is down again and no
    // reset was run.
    if (view.confirmation() && view.confirmation()->isVisible()) {
        view.confirmation()->defaultButton()->click();
        settle();
    }
    EXPECT_FALSE(model.confirmReset());
    EXPECT_FALSE(recorded.ran->join(u'\n').contains(s("pg_stat_statements_reset")));
    // The reply for the reset is added only now, after the check that Cancel ran none.
    recorded.answer(s("pg_stat_statements_reset"), result(1, {{null}}));
    view.resetButton()->click();
    ASSERT_TRUE(view.confirmation());
    for (QAbstractButton* b : view.confirmation()->buttons()) {
        if (b->text() == u"Reset") {
            // Leave the loop right after the click: it answers the question, and the box and its
            // buttons need not outlast that.
            b->click();
            break;
        }
    }
    // The reset runs after the click has returned, so wait for it. It must name the schema the
    // probe reported, here public.
    ASSERT_TRUE(
        spinUntil([&] { return recorded.ran->contains(PGMonitor::resetQuery(s("public"))); }, 2s));
    EXPECT_FALSE(model.confirmReset());

    // Without the extension, on a server that offers it: the setup opens unrun.
    recorded.replies->clear();
    recorded.answer(s("pg_available_extensions"), result(2, {{null, s("t")}}));
    runTask(model.refresh());
    const EmptyStateView* missing = emptyState(view.overlay());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->title(), s("pg_stat_statements isn’t installed"));
    EXPECT_EQ(missing->symbol(), s("chart.bar.xaxis"));
    // actions() is a plain widget pointer, so the cast also checks that the empty state offers a
    // single button and not a group of them.
    auto* setup = qobject_cast<QPushButton*>(missing->actions());
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->text(), s("Open Setup in a Query Tab"));
    snapshot(view, s("statements-postgres-not-installed"));
    setup->click();
    ASSERT_EQ(opened.open.size(), 1);
    EXPECT_EQ(opened.open[0],
              s("-- Needs shared_preload_libraries = 'pg_stat_statements' (then a server "
                "restart).\nCREATE EXTENSION IF NOT EXISTS pg_stat_statements;"));
    EXPECT_TRUE(opened.run.isEmpty()) << "the setup is never run";

    recorded.replies->clear();
    // With "f" the server can't install the extension at all, so the pane explains that and offers
    // no button: the setup script of the stage before would fail here.
    recorded.answer(s("pg_available_extensions"), result(2, {{null, s("f")}}));
    runTask(model.refresh());
    ASSERT_TRUE(emptyState(view.overlay()));
    EXPECT_EQ(emptyState(view.overlay())->message(),
              s("It records how often each statement runs and how long it takes, but this "
                "server doesn’t have it (it ships with PostgreSQL’s contrib modules)."));
    EXPECT_EQ(emptyState(view.overlay())->actions(), nullptr);
}

TEST_F(PaneView, PerformanceSchemaOffFromARecordedProbe) {
    auto shared = std::make_shared<StatementStatsModel>(offlinePaneSession(DatabaseEngine::mysql));
    StatementStatsModel& model = *shared;
    RecordedRunner recorded;
    recorded.answer(s("@@performance_schema"), cell(s("0")));
    model.setRunner(recorded.runner());
    // Empty hooks will do, as this test opens no statement and runs none.
    StatementsView view(shared, {}, {});
    view.resize(1000, 360);
    view.show();
    ASSERT_TRUE(spinUntil([&] { return model.availability().has_value(); }, 5s));
    // The wait above ends when the model knows the answer; the pane may follow a little later, so
    // give its overlay time to change.
    settle();
    ASSERT_TRUE(emptyState(view.overlay()));
    EXPECT_EQ(emptyState(view.overlay())->title(), s("performance_schema is off"));
    EXPECT_EQ(emptyState(view.overlay())->message(),
              s("It records how often each statement runs and how long it takes. Turn it on "
                "with performance_schema = ON in the server’s configuration (my.cnf), then "
                "restart the server. MariaDB leaves it off unless asked."));
    // The button is there but disabled, and its tooltip already names what MySQL and MariaDB would
    // truncate. On SQL Server there is no such button at all.
    EXPECT_EQ(view.resetButton()->toolTip(),
              s("Start the statistics over (truncates performance_schema’s statement digests)"));
    EXPECT_FALSE(view.resetButton()->isEnabled());
}

TEST_F(PaneView, PostgresQueriesSectionLive) {
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    // Runs a statement of its own first, so that a freshly started server has something to list.
    runTask(session->metaQuery(s("SELECT count(*) FROM pg_class WHERE relname LIKE 'pg_%'"),
                               std::nullopt));
    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    {
        // The block ends the view before the session is disconnected below, so no visible pane
        // goes on polling a closed session.
        QStringList opened;
        ActivityMonitorView view(monitor, [&](const QString& text) { opened << text; });
        view.resize(1100, 460);
        // The section is chosen before the view is shown, so the queries pane is the one that
        // comes up visible and starts its poller.
        monitor->setSection(MonitorSection::queries);
        view.show();
        ASSERT_TRUE(queriesPane(view));
        EXPECT_TRUE(queriesPane(view)->isVisible());
        EXPECT_TRUE(monitor->statements()->poller().isRunning());
        // On a timeout the message carries the model's last error, which tells a failed query from
        // a server that merely has no statements.
        ASSERT_TRUE(spinUntil([&] { return queriesPane(view)->rows()->rowCount() > 0; }, 15s))
            << (monitor->statements()->lastError()
                    ? monitor->statements()->lastError()->toStdString()
                    : "");
        settle(300ms);
        EXPECT_LE(queriesPane(view)->rows()->rowCount(), 200);
        snapshot(view, s("statements-postgres"));
        // Opens the first row through the pane, which must reach the hook given to the whole
        // monitor view: panes have no tab hook of their own here.
        queriesPane(view)->openStatement(queriesPane(view)->rows()->rows()[0].id);
        EXPECT_EQ(opened.size(), 1);
        // Switching sections has to stop the poller even though the monitor view itself stays on
        // screen.
        monitor->setSection(MonitorSection::sessions);
        EXPECT_FALSE(monitor->statements()->poller().isRunning()) << "left the screen";
    }
    session->disconnect();
}

TEST_F(PaneView, MariaDBQueriesSectionLive) {
    auto maybe = mariaDBPaneSession();
    if (!maybe) {
        // In CI a skip would go unnoticed, so a missing server is a failure there; on a
        // developer's machine it is merely skipped.
        if (inCI()) {
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set";
    }
    auto session = *maybe;
    runTask(session->connect(), 60s, "connect");
    // A statement of the test's own, so that the digests are not empty when the pane reads them.
    runTask(session->metaQuery(s("SELECT 4242 AS pane_view_digest"), std::nullopt));
    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    {
        ActivityMonitorView view(monitor, {});
        view.resize(1100, 460);
        monitor->setSection(MonitorSection::queries);
        view.show();
        ASSERT_TRUE(queriesPane(view));
        ASSERT_TRUE(spinUntil([&] { return queriesPane(view)->rows()->rowCount() > 0; }, 15s));
        settle(300ms);
        EXPECT_EQ(headers(*queriesPane(view)->rows()),
                  (QStringList{s("Query"), s("Time"), s("Per call"), s("Calls"), s("Rows"),
                               s("Examined"), s("Database")}));
        EXPECT_TRUE(queriesPane(view)->resetButton()->isEnabled());
        snapshot(view, s("statements-mariadb"));
    }
    session->disconnect();
}

// ---- Redis nodes ----

namespace {

// Sets address and role and leaves the other fields at their defaults, so each test adds just what
// its expectations need.
RedisNodeActivity node(const char* address, const char* role) {
    RedisNodeActivity n{s(address)};
    n.role = s(role);
    return n;
}

} // namespace

// The session is never connected: the refresh fails on purpose and the rows are put in by hand
// with setNodes(). This gives both looks of a failure, an overlay while there are no rows and a
// notice beside rows already there.
TEST_F(PaneView, NodesOverlayStaleNoticeSlotsAndMenus) {
    auto session = offlinePaneSession(DatabaseEngine::redis);
    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    RedisNodesModel& model = *monitor->nodes();
    RedisNodesView view(monitor->nodes(), monitor);
    view.resize(1000, 300);
    ASSERT_TRUE(view.overlay());
    EXPECT_EQ(view.overlay()->objectName(), s("progress")) << "first load";
    runTask(model.refresh());
    ASSERT_TRUE(emptyState(view.overlay()));
    EXPECT_EQ(emptyState(view.overlay())->title(), s("Couldn’t read the cluster’s nodes"));
    EXPECT_EQ(emptyState(view.overlay())->message(), s("Not connected"));

    RedisNodeActivity primary = node("10.0.0.5:7000", "primary");
    primary.nodeID = s("aaaa");
    // Both ends of a range count: 0 to 5460 is 5,461 slots, and the single slot 10923 makes the
    // 5,462 expected below.
    primary.slotRanges = {{0, 5460}, {10923, 10923}};
    primary.keys = 1200;
    primary.memory = 2 * 1024 * 1024;
    primary.opsPerSecond = 7;
    primary.clients = 3;
    RedisNodeActivity replica = node("10.0.0.5:7001", "replica");
    replica.primary = s("10.0.0.5:7000");
    replica.link = s("failed");
    replica.problem = s("Connection refused");
    replica.isReached = true;
    RedisNodeActivity hidden = node("10.0.0.5:7002", "primary");
    // Marks the layout as unreadable for this user. The cell then explains itself in its tooltip,
    // so that unknown slots aren't taken for a primary that serves none.
    hidden.slotsKnown = false;
    // Setting rows does not clear the error of the failed refresh, so the table and the notice
    // that it is out of date show together.
    model.setNodes({primary, replica, hidden});
    EXPECT_FALSE(view.overlay()) << "nothing over a table with rows";
    // The view has not been shown yet, so isVisible() would be false whatever the notice does;
    // isVisibleTo() asks whether it would appear along with the view.
    EXPECT_TRUE(view.staleNotice()->isVisibleTo(&view));
    EXPECT_EQ(view.staleNotice()->text(), s("Couldn’t refresh: Not connected"));
    // The node with the unreadable layout counts as a primary too. The labels follow the numbers:
    // "primaries" for two, "replica" for one.
    EXPECT_EQ(view.primaries()->value(), 2);
    EXPECT_EQ(view.primaries()->textLabel()->text(), s("primaries"));
    EXPECT_EQ(view.replicas()->textLabel()->text(), s("replica"));
    // Only the replica counts as failing, with its link "failed" and a problem set; not knowing a
    // node's slots is no failure.
    EXPECT_EQ(view.failing()->value(), 1);
    EXPECT_EQ(view.failing()->valueColor(), Palette::red());

    using C = RedisNodesTableModel::Column;
    // Reads a cell by column name, so the expectations don't depend on the order of the columns.
    auto cell = [&](int row, C column, int role = Qt::DisplayRole) {
        return view.rows()->index(row, RedisNodesTableModel::columnOf(column)).data(role);
    };
    EXPECT_EQ(headers(*view.rows()),
              (QStringList{s("Node"), s("Role"), s("Slots"), s("Keys"), s("Memory"), s("Ops/s"),
                           s("Clients"), s("Link"), s("Replica of")}));
    EXPECT_EQ(cell(0, C::slots_).toString(), s("5,462"));
    EXPECT_EQ(cell(0, C::slots_, Qt::ToolTipRole).toString(), s("0-5460, 10923"));
    EXPECT_EQ(cell(0, C::keys).toString(), s("1,200"));
    EXPECT_EQ(cell(0, C::node, Qt::ToolTipRole).toString(), s("10.0.0.5:7000 · node ID aaaa"));
    EXPECT_EQ(cell(1, C::slots_).toString(), s("")) << "a replica serves no slots";
    EXPECT_EQ(cell(1, C::keys).toString(), s("")) << "no statistics from a node that failed";
    EXPECT_EQ(cell(1, C::link).toString(), s("failed"));
    EXPECT_EQ(cell(1, C::link, Qt::ForegroundRole).value<QColor>(), cellColour(Palette::red()));
    EXPECT_EQ(cell(1, C::link, Qt::ToolTipRole).toString(), s("Connection refused"));
    EXPECT_EQ(cell(0, C::link, Qt::ForegroundRole).value<QColor>(),
              cellColour(Palette::secondary(QApplication::palette())));
    EXPECT_EQ(cell(1, C::primary).toString(), s("10.0.0.5:7000"));
    EXPECT_FALSE(cell(0, C::node, Qt::DecorationRole).isValid());
    EXPECT_TRUE(cell(1, C::node, Qt::DecorationRole).isValid()) << "the reached node";
    EXPECT_EQ(cell(2, C::slots_).toString(), s(""));
    EXPECT_EQ(cell(2, C::slots_, Qt::ToolTipRole).toString(),
              s("This user can’t read the cluster’s layout"));
    snapshot(view, s("nodes-recorded"));

    // Copy Node ID appears for a node whose ID is set, and Copy Why It Didn’t Answer for one with
    // a problem. The two recorded nodes have one of these each, so together they cover both.
    std::unique_ptr<QMenu> first(view.contextMenu({s("10.0.0.5:7000")}));
    EXPECT_EQ(menuTexts(first.get()),
              (QStringList{s("Show Its Clients"), s("-"), s("Copy Address"), s("Copy Node ID")}));
    std::unique_ptr<QMenu> second(view.contextMenu({s("10.0.0.5:7001")}));
    EXPECT_EQ(menuTexts(second.get()),
              (QStringList{s("Show Its Clients"), s("-"), s("Copy Address"),
                           s("Copy Why It Didn’t Answer")}));
    std::unique_ptr<QMenu> none(view.contextMenu({}));
    EXPECT_TRUE(none->isEmpty());

    // Idle sessions already shown stay shown.
    monitor->setHideIdle(false);
    monitor->setSection(MonitorSection::nodes);
    view.showClients(s("10.0.0.5:7001"));
    EXPECT_EQ(monitor->filter(), s("10.0.0.5:7001"));
    EXPECT_FALSE(monitor->hideIdle());
    EXPECT_EQ(monitor->section(), MonitorSection::sessions);
}

namespace {

// Runs redis-cli and returns what it printed, trimmed. It blocks for up to 10 seconds without
// spinning the event loop, so panes stand still meanwhile. A client that can't start or runs out
// of time gives an empty or partial text; callers look for a certain word in it, so this reads as
// "not yet".
QString cli(const QString& host, int port, const QString& password, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("redis-cli"), QStringList{"-h", host, "-p", QString::number(port),
                                                     "--no-auth-warning", "-a", password} +
                                             args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST_F(PaneView, RedisClusterWithOneStoppedPrimary) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    VELTO_REQUIRE_ENV(ports, "VELTO_TEST_REDIS_CLUSTER_NODE_PORTS");
    VELTO_REQUIRE_ENV(dir, "VELTO_TEST_REDIS_CLUSTER_DIR");
    auto session = redisPaneSession(s("VELTO_TEST_REDIS_CLUSTER"));
    runTask(session->connect(), 60s, "connect");
    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    ASSERT_TRUE(monitor->sections().contains(MonitorSection::nodes));
    RedisNodesModel& model = *monitor->nodes();

    // A primary other than the seed; put back (and made primary again) afterwards, so the
    // other cluster suites find the layout they expect.
    int stopped = 0;
    for (const QString& p : ports.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        // ROLE begins its reply with "master" on a primary. The seed is passed over because the
        // session was opened through it, and the test needs that node to stay up.
        if (p != port && cli(host, p.toInt(), password, {"ROLE"}).startsWith(u"master")) {
            stopped = p.toInt();
            break;
        }
    }
    ASSERT_NE(stopped, 0);
    const QString address = QStringLiteral("%1:%2").arg(host).arg(stopped);
    // Does its work in the destructor, so the node comes back even when an ASSERT leaves the test
    // early. In order: start the server, wait for its PING, win back the primary's role, then wait
    // until the cluster is whole. Every wait has a limit, so a node that won't return can't hang
    // the run.
    struct Restart {
        QString dir, host, password;
        int port;
        ~Restart() {
            // execute() waits for the command to end, so this relies on the node's redis.conf
            // sending the server to the background.
            QProcess::execute(QStringLiteral("redis-server"),
                              {QStringLiteral("%1/%2/redis.conf").arg(dir).arg(port)});
            for (int i = 0; i < 50 && cli(host, port, password, {"PING"}) != u"PONG"; ++i) {
                QThread::msleep(100);
            }
            // Back as a replica of the promoted node; take the primary's part again.
            for (int i = 0; i < 100; ++i) {
                if (cli(host, port, password, {"ROLE"}).startsWith(u"master")) {
                    break;
                }
                // A replica reports the state of its link in ROLE. CLUSTER FAILOVER goes to the
                // replica that is to take over and needs a working link to the primary, hence the
                // wait for "connected"; "connect" and "connecting" do not contain that word and
                // get another round.
                if (cli(host, port, password, {"ROLE"}).contains(u"connected")) {
                    cli(host, port, password, {"CLUSTER", "FAILOVER"});
                }
                QThread::msleep(200);
            }
            for (int i = 0; i < 100; ++i) {
                const QString info = cli(host, port, password, {"CLUSTER", "INFO"});
                const QString nodes = cli(host, port, password, {"CLUSTER", "NODES"});
                // Both are needed: the state can be ok while a node is still flagged. Searching
                // for "fail" catches the confirmed flag "fail" and the suspected "fail?" alike.
                // The 100 rounds allow at least 20 seconds.
                if (info.contains(u"cluster_state:ok") && !nodes.contains(u"fail")) {
                    break;
                }
                QThread::msleep(200);
            }
            test::waitForSettledRedisCluster();
        }
    };
    {
        ActivityMonitorView view(monitor, {});
        view.resize(1200, 420);
        monitor->setSection(MonitorSection::nodes);
        view.show();
        auto* pane = qobject_cast<RedisNodesView*>(view.pane(MonitorSection::nodes));
        ASSERT_TRUE(pane);
        // Waits for all six nodes, so the counts of three and three below aren't taken from a
        // half-read layout.
        ASSERT_TRUE(spinUntil([&] { return model.nodes().size() == 6; }, 15s))
            << (model.lastError() ? model.lastError()->toStdString() : "");
        EXPECT_EQ(pane->primaries()->value(), 3);
        EXPECT_EQ(pane->replicas()->value(), 3);
        EXPECT_EQ(pane->failing()->value(), 0);
        EXPECT_EQ(pane->failing()->valueColor(), Palette::secondary(QApplication::palette()));
        const QString seed = host + u':' + port;
        EXPECT_EQ(model.reachedAddress(), seed);

        // Must come before the shutdown, so that nothing can fail between the two and leave the
        // node down. Being declared after the view, it is destroyed first, so the node is put back
        // while the session is still connected.
        Restart restart{dir, host, password, stopped};
        // NOSAVE makes the server exit without writing its data to disk first.
        cli(host, stopped, password, {"SHUTDOWN", "NOSAVE"});
        // Gives an empty text when the node is not in the list, which matches neither of the words
        // waited for, so a list without it just means waiting on.
        auto linkOf = [&]() -> QString {
            for (const RedisNodeActivity& n : model.nodes()) {
                if (n.address == address) {
                    return n.link;
                }
            }
            return QString();
        };
        // Either word will do, since which of them the pane sees depends on how far the cluster
        // has got when it reads.
        ASSERT_TRUE(spinUntil([&] { return linkOf() == u"failing" || linkOf() == u"failed"; }, 20s))
            << linkOf().toStdString();
        settle(300ms);
        EXPECT_GE(pane->failing()->value(), 1);
        EXPECT_EQ(pane->failing()->valueColor(), Palette::red());
        // The row is found by address, because the node's place in the table is not known in
        // advance.
        int row = -1;
        for (int r = 0; r < pane->rows()->rowCount(); ++r) {
            if (pane->rows()->rows()[r].address == address) {
                row = r;
            }
        }
        ASSERT_GE(row, 0);
        const QModelIndex link = pane->rows()->index(
            row, RedisNodesTableModel::columnOf(RedisNodesTableModel::Column::link));
        EXPECT_EQ(link.data(Qt::ForegroundRole).value<QColor>(), cellColour(Palette::red()));
        snapshot(view, s("nodes-redis-cluster"));

        // Its clients: the sessions section, filtered by the node's address, idle shown.
        EXPECT_TRUE(monitor->hideIdle());
        // Compares the first four items only: a fifth, Copy Why It Didn’t Answer, may follow when
        // the node also has a problem recorded. The check above that idle sessions are hidden
        // gives the later one its meaning: showing the clients is what turned them on.
        std::unique_ptr<QMenu> menu(pane->contextMenu({address}));
        EXPECT_EQ(
            menuTexts(menu.get()).mid(0, 4),
            (QStringList{s("Show Its Clients"), s("-"), s("Copy Address"), s("Copy Node ID")}));
        action(menu.get(), "Show Its Clients")->trigger();
        EXPECT_EQ(monitor->section(), MonitorSection::sessions);
        EXPECT_EQ(monitor->filter(), address);
        EXPECT_FALSE(monitor->hideIdle());
        EXPECT_FALSE(pane->isVisible());
        EXPECT_FALSE(model.poller().isRunning()) << "the nodes pane left the screen";
    }
    session->disconnect();
}

namespace {

// A six-node cluster of this test's own (three primaries, a replica each), in a temporary
// folder: its nodes may be stopped, hung and killed, unlike the shared one.
class PrivateCluster {
public:
    // Starts six servers, waits for them to answer, has redis-cli join them and polls until the
    // cluster serves. A failure on the way throws nothing and just leaves ready false. Check ready
    // before calling session() or replica(), which take the first port and need one to exist.
    PrivateCluster() {
        for (int i = 0; i < 6; ++i) {
            int port = 0;
            // The cluster bus listens on port + 10000: both must be free.
            for (int tries = 0; tries < 50 && port == 0; ++tries) {
                // Port 0 asks the system for a free port. Both listeners are open at once, so the
                // pair is known to be free together, and both close at the end of the round to let
                // redis-server bind. The limit of 55000 keeps the bus port in range: 54999 gives
                // 64999, below the maximum of 65535.
                QTcpServer probe, bus;
                if (probe.listen(QHostAddress::LocalHost, 0) && probe.serverPort() < 55000 &&
                    bus.listen(QHostAddress::LocalHost, quint16(probe.serverPort() + 10000))) {
                    port = probe.serverPort();
                }
            }
            if (port == 0) {
                return;
            }
            // Each node gets a folder named after its port, as every cluster node writes a
            // nodes.conf of its own and two may not share one.
            const QString node = m_dir.filePath(QString::number(port));
            QDir().mkpath(node);
            auto* p = new QProcess();
            p->setProcessChannelMode(QProcess::MergedChannels);
            // The node timeout of 2000 ms has the cluster flag a silent node within seconds, which
            // the tests wait for. masterauth repeats the password because a replica must log in to
            // its primary, which requirepass protects.
            p->start(QStringLiteral("redis-server"), {"--bind",
                                                      "127.0.0.1",
                                                      "--port",
                                                      QString::number(port),
                                                      "--cluster-enabled",
                                                      "yes",
                                                      "--cluster-config-file",
                                                      node + "/nodes.conf",
                                                      "--cluster-node-timeout",
                                                      "2000",
                                                      "--dir",
                                                      node,
                                                      "--save",
                                                      "",
                                                      "--appendonly",
                                                      "no",
                                                      "--requirepass",
                                                      password,
                                                      "--masterauth",
                                                      password});
            // The process and its port are added together, so an index means the same node in both
            // lists; signal() relies on that.
            m_processes.push_back(std::unique_ptr<QProcess>(p));
            ports.append(port);
        }
        for (int port : ports) {
            // A node that stays silent is not reported here. Joining the cluster then fails, the
            // check further down never passes, and ready stays false.
            for (int i = 0; i < 100 && cli(host, port, password, {"PING"}) != u"PONG"; ++i) {
                QThread::msleep(50);
            }
        }
        // Six addresses with one replica per primary make three primaries and three replicas.
        // --cluster-yes accepts the proposed layout, as nobody is there to answer the question.
        QStringList create{"--cluster", "create"};
        for (int port : ports) {
            create << QStringLiteral("127.0.0.1:%1").arg(port);
        }
        create << "--cluster-replicas"
               << "1"
               << "--cluster-yes";
        QProcess made;
        made.start(QStringLiteral("redis-cli"),
                   QStringList{"--no-auth-warning", "-a", password} + create);
        made.waitForFinished(60000);
        // Formed: every node says ok and the seed sees three replicas.
        for (int i = 0; i < 150; ++i) {
            // The spaces around "slave" leave out lines with more flags, such as "slave,fail" or
            // "myself,slave". So a count of 3 means three healthy replicas and a seed that is not
            // one of them. The 150 rounds allow at least 30 seconds.
            bool ok = cli(host, ports.first(), password, {"CLUSTER", "NODES"})
                          .count(QStringLiteral(" slave ")) == 3;
            for (int port : ports) {
                ok = ok &&
                     cli(host, port, password, {"CLUSTER", "INFO"}).contains(u"cluster_state:ok");
            }
            if (ok) {
                ready = true;
                break;
            }
            QThread::msleep(200);
        }
    }
    // Wakes nodes a test left stopped, then kills them and waits for the end, so that no server
    // outlives the test or still writes to the folder when it is removed.
    ~PrivateCluster() {
        for (auto& p : m_processes) {
            ::kill(pid_t(p->processId()), SIGCONT);
            p->kill();
            p->waitForFinished(5000);
        }
    }
    // Goes in through the first port, the seed the tests must not stop while they ask it for the
    // layout. The caller connects the session.
    std::shared_ptr<DatabaseSession> session() const {
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.name = QStringLiteral("Private cluster");
        profile.setEngine(DatabaseEngine::redis);
        profile.host = host;
        profile.port = ports.first();
        profile.sslMode = PGConnectionConfig::SSLMode::disable;
        return DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    }
    /// A replica, as the seed sees the layout.
    int replica() const {
        for (const QString& line :
             cli(host, ports.first(), password, {"CLUSTER", "NODES"}).split(u'\n')) {
            const QStringList words = line.split(u' ');
            // The third word holds the flags. Asking for exactly "slave" skips replicas that are
            // flagged as failed; when none is left the result is 0, which the test checks for.
            if (words.size() > 2 && words[2] == u"slave") {
                return words[1].section(u':', 1).section(u'@', 0, 0).toInt();
            }
        }
        return 0;
    }
    // The port must be one of ports, as its index there picks the process. The number is a signal:
    // SIGSTOP hangs a node, SIGCONT wakes it, SIGKILL ends it.
    void signal(int port, int number) {
        ::kill(pid_t(m_processes[size_t(ports.indexOf(port))]->processId()), number);
    }
    void killAll() {
        for (auto& p : m_processes) {
            ::kill(pid_t(p->processId()), SIGCONT);
            p->kill();
            p->waitForFinished(5000);
        }
    }

    const QString host = QStringLiteral("127.0.0.1");
    const QString password = QStringLiteral("private-cluster-pw");
    QList<int> ports;
    bool ready = false;

private:
    // Declared before the processes, so it is destroyed after them and the folder goes last.
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace

// Mended: one hung node (a stopped replica) held every row for 40 s and more, because the
// pane waited for all nodes' INFO as one; once the cluster flagged the node failed it was
// no longer asked and no longer counted; with every node gone the pane said "Not connected".
TEST_F(PaneView, AHungNodeIsMarkedWithinItsOwnLimitAndStaysMarked) {
    PrivateCluster cluster;
    ASSERT_TRUE(cluster.ready) << "the private cluster didn't form";
    auto session = cluster.session();
    runTask(session->connect(), 60s, "connect");
    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    RedisNodesModel& model = *monitor->nodes();
    ActivityMonitorView view(monitor, {});
    view.resize(1200, 420);
    monitor->setSection(MonitorSection::nodes);
    view.show();
    auto* pane = qobject_cast<RedisNodesView*>(view.pane(MonitorSection::nodes));
    ASSERT_TRUE(pane);
    ASSERT_TRUE(spinUntil([&] { return model.nodes().size() == 6; }, 20s));
    EXPECT_EQ(pane->failing()->value(), 0);

    // A replica serves no slots, so hanging it starts no failover and the rest of the layout stays
    // as it was.
    const int hung = cluster.replica();
    ASSERT_NE(hung, 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(hung);
    // Returns a copy, since a refresh may replace the model's rows at any spin of the event loop.
    // It is empty when the node has dropped out of the list, which the test must be able to tell
    // from a healthy row.
    auto rowOf = [&]() -> std::optional<RedisNodeActivity> {
        for (const RedisNodeActivity& n : model.nodes()) {
            if (n.address == address) {
                return n;
            }
        }
        return std::nullopt;
    };
    // A stopped process keeps its connections open and simply never replies, so a read ends by its
    // own time limit. A killed one would be refused at once and would not test that limit.
    cluster.signal(hung, SIGSTOP);
    QElapsedTimer timer;
    timer.start();
    // The 20 seconds only end a wait that went wrong; the real bound is the 12 seconds checked
    // next. The other nodes' rows must have arrived without an error for the whole model.
    ASSERT_TRUE(spinUntil([&] { return rowOf() && rowOf()->problem; }, 20s));
    EXPECT_LT(timer.elapsed(), 12000) << "a hung node must not hold the rows";
    EXPECT_FALSE(model.lastError()) << model.lastError().value_or(QString()).toStdString();
    settle(300ms);
    EXPECT_GE(pane->failing()->value(), 1)
        << rowOf()->link.toStdString() << ": " << rowOf()->problem->toStdString();
    snapshot(view, s("nodes-hung-replica"));

    // The cluster flags it failed: still down, still marked and counted.
    ASSERT_TRUE(spinUntil(
        [&] {
            // The closing space matters: it takes "slave,fail", the confirmed flag, and not
            // "slave,fail?", which is one node's suspicion.
            return cli(cluster.host, cluster.ports.first(), cluster.password, {"CLUSTER", "NODES"})
                .contains(QStringLiteral(" slave,fail "));
        },
        20s))
        << cli(cluster.host, cluster.ports.first(), cluster.password, {"CLUSTER", "NODES"})
               .toStdString();
    const int64_t before = model.lastUpdated() ? model.lastUpdated()->toMSecsSinceEpoch() : 0;
    // The first update after the flag may come from a read that had begun before it. Waiting for
    // another one, at least 2.5 seconds newer than the starting time, makes it a read that saw the
    // flagged layout.
    ASSERT_TRUE(spinUntil(
        [&] { return model.lastUpdated() && model.lastUpdated()->toMSecsSinceEpoch() > before; },
        15s));
    ASSERT_TRUE(spinUntil(
        [&] {
            return model.lastUpdated() && model.lastUpdated()->toMSecsSinceEpoch() > before + 2500;
        },
        15s));
    // The row must still be there at all: a failed node has to stay listed, with its problem,
    // instead of vanishing from the table.
    ASSERT_TRUE(rowOf());
    EXPECT_TRUE(rowOf()->problem);
    EXPECT_NE(rowOf()->link, u"connected");
    EXPECT_GE(pane->failing()->value(), 1);

    // Every node gone: the pane's own cluster message, not the session's, naming a node that
    // didn't answer (the one the session reached is asked as the others are).
    cluster.killAll();
    ASSERT_TRUE(spinUntil([&] { return model.lastError().has_value(); }, 60s));
    // Two messages are right here, as it depends on the moment whether there is a node to name.
    // Both speak of the cluster, and neither is the plain "Not connected".
    EXPECT_TRUE(model.lastError()->startsWith(s("No node of the cluster answered INFO (")) ||
                *model.lastError() == RedisMonitor::nothingAnsweredMessage())
        << model.lastError()->toStdString();
    snapshot(view, s("nodes-all-gone"));
    session->disconnect();
}

namespace {

// The sessions section of a monitor over a private cluster, idle sessions shown.
struct ClusterSessions {
    // Without a formed cluster it stops here and leaves session, monitor and view null, so look at
    // cluster.ready before using them.
    ClusterSessions() {
        if (!cluster.ready) {
            return;
        }
        session = cluster.session();
        runTask(session->connect(), 60s, "connect");
        monitor = std::make_shared<ActivityMonitorModel>(session);
        monitor->setHideIdle(false);
        view = std::make_unique<ActivityMonitorView>(monitor, ActivityMonitorView::OpenQueryTab{});
        view->resize(1200, 420);
        view->show();
    }
    // The view goes first, so that nothing polls while the session disconnects. The session is
    // null when the cluster never formed.
    ~ClusterSessions() {
        view.reset();
        if (session) {
            session->disconnect();
        }
    }
    /// Whether the first rows came.
    bool read() {
        // Needs the monitor, so call it only after cluster.ready has been checked, as SetUp()
        // does.
        return spinUntil([&] { return !monitor->backends().isEmpty(); }, 20s);
    }

    // Declared first and so destroyed last: the servers are still running when the monitor and the
    // session go.
    PrivateCluster cluster;
    std::shared_ptr<DatabaseSession> session;
    std::shared_ptr<ActivityMonitorModel> monitor;
    std::unique_ptr<ActivityMonitorView> view;
};

// GoogleTest makes a new fixture object per test, so each test gets a cluster of its own and may
// wreck it. Building one takes seconds, which is the price of these tests.
class ClusterSessionsView : public PaneView {
protected:
    // A failed ASSERT in SetUp keeps the test's body from running, so the bodies can use page
    // without checks of their own. The first rows must have come, because the tests are about what
    // happens to rows already shown.
    void SetUp() override {
        PaneView::SetUp();
        ASSERT_TRUE(page.cluster.ready) << "the private cluster didn't form";
        ASSERT_TRUE(page.read()) << page.monitor->lastError().value_or(QString()).toStdString();
    }
    ClusterSessions page;
};

} // namespace

// Mended: with every node of the cluster stopped the sessions list kept its last rows with no
// word of the failure, and CLIENT LIST waited on the stopped seed with no limit.
TEST_F(ClusterSessionsView, WithEveryNodeStoppedSayNoNodeAnswered) {
    PrivateCluster& cluster = page.cluster;
    ActivityMonitorModel* monitor = page.monitor.get();
    ActivityMonitorView& view = *page.view;
    // Stopped and not killed: the connections stay open without a reply, so the read can end only
    // through its time limits.
    for (int port : cluster.ports) {
        cluster.signal(port, SIGSTOP);
    }
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(spinUntil([&] { return monitor->lastError().has_value(); }, 40s))
        << "the read never ended";
    EXPECT_LT(timer.elapsed(), 20000) << "each node within its own limit";
    // Only the start is compared, as the brackets hold details that differ from run to run.
    EXPECT_TRUE(
        monitor->lastError()->startsWith(s("No node of the cluster answered CLIENT LIST (")))
        << monitor->lastError()->toStdString();
    settle(300ms);
    auto* pane = view.sessions();
    ASSERT_TRUE(pane);
    ASSERT_FALSE(pane->staleNotice()->isHidden()) << "the rows shown say they are old";
    // Between the start and the end of the notice stands the time of the last good read, which the
    // test can't know. The end must be the monitor's own error, so that the pane and the model
    // tell the same story.
    EXPECT_TRUE(pane->staleNotice()->textLabel()->text().startsWith(
        s("Couldn’t refresh (these are from ")));
    EXPECT_TRUE(pane->staleNotice()->textLabel()->text().endsWith(*monitor->lastError()));
    snapshot(view, s("sessions-cluster-all-stopped"));
    // Wakes the nodes so that the disconnect at the end of the test meets running servers. When an
    // ASSERT ends the test earlier, the cluster's destructor does the waking.
    for (int port : cluster.ports) {
        cluster.signal(port, SIGCONT);
    }
}

// Mended: after the cluster failed a primary that went down over to its replica, the sessions
// list no longer said "1 node didn't answer", though the node was still down: the new layout
// listed it neither as a primary nor as a replica, and it was not asked.
TEST_F(ClusterSessionsView, KeepNamingAPrimaryDownAfterItsFailover) {
    PrivateCluster& cluster = page.cluster;
    ActivityMonitorModel* monitor = page.monitor.get();
    ActivityMonitorView& view = *page.view;
    // A primary other than the seed.
    int stopped = 0;
    // mid(1) leaves out the seed, which has to stay up to answer the questions about the layout
    // below.
    for (int port : cluster.ports.mid(1)) {
        if (cli(cluster.host, port, cluster.password, {"ROLE"}).startsWith(u"master")) {
            stopped = port;
            break;
        }
    }
    ASSERT_NE(stopped, 0);
    // A replica fails over only once it has synced with its primary.
    ASSERT_TRUE(spinUntil(
        [&] {
            for (int port : cluster.ports) {
                const QString info =
                    cli(cluster.host, port, cluster.password, {"INFO", "replication"});
                // Primaries pass at once; a replica holds the wait up until its link is "up".
                // Without this the kill could come too early for any replica to take over, and the
                // test would wait for a failover that never comes.
                if (info.contains(u"role:slave") && !info.contains(u"master_link_status:up")) {
                    return false;
                }
            }
            return true;
        },
        20s));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(stopped);
    cluster.signal(stopped, SIGKILL);
    // Started at the kill, because the cool-down wait further down is measured from here and not
    // from the failover.
    QElapsedTimer down;
    down.start();
    // The node must be named before the failover as well; otherwise the last check could not show
    // that the name was kept.
    ASSERT_TRUE(spinUntil([&] { return monitor->unanswered().contains(address); }, 20s));
    ASSERT_TRUE(spinUntil(
        [&] {
            // Waits for the confirmed flag before looking at the state: right after the kill the
            // cluster still says ok, and the next wait would pass before any failover had
            // happened.
            return cli(cluster.host, cluster.ports.first(), cluster.password, {"CLUSTER", "NODES"})
                .contains(QStringLiteral(" master,fail "));
        },
        30s))
        << "the cluster didn't fail it over";
    // Its replica took its slots: the cluster serves again without it.
    ASSERT_TRUE(spinUntil(
        [&] {
            return cli(cluster.host, cluster.ports.first(), cluster.password, {"CLUSTER", "INFO"})
                .contains(u"cluster_state:ok");
        },
        30s))
        << "its replica didn't take over: "
        << cli(cluster.host, cluster.ports.first(), cluster.password, {"CLUSTER", "NODES"})
               .toStdString();
    // Reads once the node's cool-down has passed: Velto tries it again, can't open it, reads
    // the new layout, and the node is still down and still named.
    const auto read = [&] {
        // The time of the last finished read in milliseconds, or 0 when there was none, so that
        // any first read counts as newer.
        return monitor->lastUpdated() ? monitor->lastUpdated()->toMSecsSinceEpoch() : 0;
    };
    // The waits above count towards the 32 seconds: if the failover took 12, this one lasts about
    // 20 more.
    ASSERT_TRUE(spinUntil([&] { return down.elapsed() > 32000; }, 40s));
    // Two reads, because the first to finish may have begun before the cool-down was over; the
    // second began after it and so shows the settled state.
    for (int reads = 0; reads < 2; ++reads) {
        const qint64 before = read();
        ASSERT_TRUE(spinUntil([&] { return read() > before; }, 20s));
    }
    EXPECT_TRUE(monitor->unanswered().contains(address))
        << monitor->unansweredSummary().toStdString();
    auto* pane = view.sessions();
    ASSERT_TRUE(pane);
    // The label must be shown and also hold the address, so that the user learns which node is
    // down and not just that one is.
    EXPECT_FALSE(pane->unansweredLabel()->isHidden());
    EXPECT_TRUE(pane->unansweredLabel()->text().contains(address));
    snapshot(view, s("sessions-cluster-after-failover"));
}
