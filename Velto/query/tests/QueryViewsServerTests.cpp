// The query tab's views on the local PostgreSQL server through a real session and tab
// model, with snapshots under the build folder (snapshots/query-*.png): run chips and the
// error card, the row-cap warning, the find bar, command cards and notices, the production
// commit question, the history sheet and a plan.

#include "MongoClient/tests/MongoPeer.h"
#include "Velto/app/DisplaySettings.h"
#include "Velto/query/FindResultsBar.h"
#include "Velto/query/HistoryRecorder.h"
#include "Velto/query/HistoryView.h"
#include "Velto/query/PlanReaders.h"
#include "Velto/query/PlanView.h"
#include "Velto/query/QueryDialogs.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/RunOutputView.h"
#include "Velto/query/RunStatusCapsule.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"
#include "testsupport/ViewCheck.h"

#include "VeltoCore/history/QueryHistory.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/style/Palette.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Renders the widget to a PNG at the path snapshotPath() gives for the name, then checks its
// readability. The save is an EXPECT, so a file that can't be written marks the test failed but
// lets it go on to its remaining checks.
void snapshot(QWidget& widget, const QString& name) {
    QTest::qWait(30); // let queued layout and paint settle
    const QString path = snapshotPath(name);
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    expectReadableEverywhere(widget, QStringLiteral("QueryViewsServerTests.cpp:44"));
}

/// One tab's model and view in a window of a fixed size.
struct Screen {
    // The order of the members matters. They are destroyed from the bottom up, so the window goes
    // first and takes its child view with it, then the model that the view refers to, and last the
    // stores that both of them use.
    ViewStores stores;
    std::unique_ptr<QueryEditorModel> model;
    QWidget window;
    QueryEditorView* view = nullptr;

    // Builds the tab the way the tests use it: model first, then the view on that model, then a
    // shown window. The default window is 1000 by 700; tests that care about wrapping or narrow
    // layouts pass their own size.
    Screen(std::shared_ptr<DatabaseSession> session, const QString& text,
           QSize size = {1000, 700}) {
        // Set before any widget exists, because row counts are written with the default locale.
        // The tests expect English grouping such as "100,000" and would fail on a machine with
        // another locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), std::move(session),
                                                   QStringLiteral("Query 1"), text);
        // Connects the model's runs to the same history store that the view's environment reads.
        // Without it the history sheet would have nothing from this tab to list.
        model->recordHistory = historyRecorder(stores.history);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new QueryEditorView(*model, stores.environment());
        // Adding the view to the layout makes it a child of the window, so the window deletes it
        // and the raw pointer in this struct owns nothing.
        layout->addWidget(view);
        window.resize(size);
        window.show();
    }
    // Asks the results view anew on each call instead of keeping a pointer. It can be null, so
    // callers assert on it before they read the content.
    RunOutputView* output() const { return view->results()->output(); }
};

} // namespace

// Runs three statements of which the second is misspelled, then follows the failure from the chip
// to the error card and from there back into the editor. The failed run is selected without a
// click, and the statement after it is skipped, not sent.
TEST(QueryViewsPostgres, ThreeChipsAndTheErrorCardPointToLineTwo) {
    VELTO_REQUIRE_PG_SESSION(session);
    Screen screen(session, "SELECT 1 AS one;\nSELEC 2;\nSELECT 3 AS three");
    screen.model->run(true);
    awaitRun(*screen.model);
    ASSERT_EQ(statusNames(screen.model->runs()), (QStringList{"done", "failed", "skipped"}));
    QueryResultsView* results = screen.view->results();
    ASSERT_TRUE(results->strip()->isVisible());
    const QList<RunChip*> chips = results->chips();
    ASSERT_EQ(chips.size(), 3);
    EXPECT_EQ(chips[0]->numberText(), "1");
    EXPECT_EQ(chips[2]->numberText(), "3");
    // The tip is the statement as it was split from the script, without its closing semicolon.
    EXPECT_EQ(chips[0]->toolTip(), "SELECT 1 AS one");
    EXPECT_TRUE(chips[1]->isSelected()) << "the failed run is shown";

    RunOutputView* output = screen.output();
    ASSERT_TRUE(output);
    ASSERT_EQ(output->content(), RunOutputView::Content::error);
    auto* card = output->findChild<ErrorCard*>();
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->locationButton());
    EXPECT_EQ(card->locationButton()->text(), "Line 2, column 1");
    EXPECT_EQ(card->locationButton()->toolTip(), "Select it in the editor");
    snapshot(screen.window, "query-chips-error-card");

    card->locationButton()->click();
    EXPECT_EQ(screen.model->editor().selectedRange().lower, 17) << "the jump selects it";

    chips[0]->click();
    EXPECT_EQ(screen.model->selectedRunID(), screen.model->runs()[0]->id());
    // The output is read again after the click, since the selected run decides what is shown: the
    // first run has columns, so a grid takes the error card's place.
    ASSERT_EQ(screen.output()->content(), RunOutputView::Content::grid);
    EXPECT_EQ(screen.output()->capsule()->rowText(), "1 row");
    snapshot(screen.window, "query-chips-first-run");
    session->disconnect();
}

// A psql line stops the run before anything is sent; the error card says which line, at
// the narrowest and a wide window, light and dark.
TEST(QueryViewsPostgres, APsqlLineIsNamedOnTheErrorCard) {
    VELTO_REQUIRE_PG_SESSION(session);
    Screen screen(session, "\\connect shop_staging\ndrop table velto_absent;", {800, 600});
    screen.model->run(true);
    // Checked right after run() with no wait: the refusal happens inside the call. The list then
    // holds one failed run and no skipped one for the drop statement on the second line.
    EXPECT_FALSE(screen.model->isRunning());
    ASSERT_EQ(statusNames(screen.model->runs()), QStringList{"failed"});
    RunOutputView* output = screen.output();
    ASSERT_TRUE(output);
    ASSERT_EQ(output->content(), RunOutputView::Content::error);
    snapshot(screen.window, "query-psql-line-800");
    screen.window.resize(1280, 700);
    snapshot(screen.window, "query-psql-line-1280");
    // The palette belongs to the whole application, so the light one is kept here and put back
    // after the dark snapshot. Otherwise the tests that run later in this process would be drawn
    // dark.
    const QPalette light = QApplication::palette();
    QApplication::setPalette(Palette::darkAppearance());
    snapshot(screen.window, "query-psql-line-1280-dark");
    QApplication::setPalette(light);
    session->disconnect();
}

// The query produces 250,000 rows and the result keeps the first 100,000, so the capsule has to
// give both numbers. A plain count of the rows held would read as if the query had returned no
// more than that.
TEST(QueryViewsPostgres, CapsuleWarnsWhenTheRowCapDroppedRows) {
    VELTO_REQUIRE_PG_SESSION(session);
    Screen screen(session, "SELECT g AS n, 'row ' || g AS label FROM generate_series(1,250000) g");
    screen.model->run(true);
    awaitRun(*screen.model);
    ASSERT_TRUE(screen.output());
    ASSERT_EQ(screen.output()->content(), RunOutputView::Content::grid);
    RunStatusCapsule* capsule = screen.output()->capsule();
    ASSERT_TRUE(capsule);
    EXPECT_TRUE(capsule->showsWarning());
    // Compared from the end only, which leaves room for whatever the capsule puts before the
    // sentence.
    EXPECT_TRUE(capsule->rowText().endsWith("Showing first 100,000 of 250,000 rows"));
    EXPECT_FALSE(capsule->statusText().isEmpty()) << "the elapsed time of a done run";
    // A finished run has nothing to stop, so the button has to be gone even though the capsule is
    // still showing a warning.
    EXPECT_FALSE(capsule->stopButton()->isVisible());
    EXPECT_FALSE(screen.view->results()->strip()->isVisible()) << "one run: no strip";
    snapshot(screen.window, "query-capsule-row-cap");
    session->disconnect();
}

// Each of the 12 rows has one match, "row 1" to "row 12" in the label column, while the number
// column has none. That gives the total of 12 that all the counts below rely on.
TEST(QueryViewsPostgres, FindBarCountsAndSteps) {
    VELTO_REQUIRE_PG_SESSION(session);
    Screen screen(session, "SELECT g AS n, 'row ' || g AS label FROM generate_series(1,12) g");
    screen.model->run(true);
    awaitRun(*screen.model);
    ASSERT_TRUE(screen.output());
    screen.model->showFind();
    FindResultsBar* bar = screen.output()->findBar();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->summary(), "");
    EXPECT_FALSE(bar->nextButton()->isEnabled());
    QTest::keyClicks(bar->field(), "row");
    // A search runs apart from the typing, so its result has to be awaited. Steps between matches
    // are checked without a wait further down, because they only move within matches already
    // found.
    awaitFind(*screen.model);
    EXPECT_EQ(screen.model->findText(), "row");
    // The model steps to the first match once a search is applied.
    EXPECT_EQ(bar->summary(), "1 of 12");
    EXPECT_TRUE(bar->nextButton()->isEnabled());
    snapshot(screen.window, "query-find-bar");
    QTest::keyClick(bar->field(), Qt::Key_Return);
    EXPECT_EQ(bar->summary(), "2 of 12");
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar->summary(), "1 of 12") << "Shift+Return steps back";
    // Stepping wraps at both ends: back from match 1 goes to 12, and the next button then goes
    // from 12 to 1.
    QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(bar->summary(), "12 of 12");
    bar->nextButton()->click();
    EXPECT_EQ(bar->summary(), "1 of 12");

    // The field isn't cleared first, so these keys follow "row" and the search is for "rowzzz",
    // which no cell contains. With no matches the step buttons are disabled.
    QTest::keyClicks(bar->field(), "zzz");
    awaitFind(*screen.model);
    EXPECT_EQ(bar->summary(), "No matches");
    EXPECT_FALSE(bar->previousButton()->isEnabled());

    // Escape closes the bar through the model and drops the matches with it. The output then gives
    // no bar at all, so the pointer taken earlier must not be used after this key.
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(screen.model->showsFind());
    EXPECT_TRUE(screen.model->findMatches().isEmpty());
    EXPECT_FALSE(screen.output()->findBar());
    session->disconnect();
}

// Covers runs that return no columns. PostgreSQL answers them with a command tag and possibly
// notices, and the card is built from those. The three statements give a tag without a count, a
// tag with a count, and a block that raises two messages.
TEST(QueryViewsPostgres, CommandCardAndNotices) {
    VELTO_REQUIRE_PG_SESSION(session);
    Screen screen(session, "CREATE TEMP TABLE card_t (a int);\n"
                           "INSERT INTO card_t VALUES (1);\n"
                           "DO $$ BEGIN RAISE WARNING 'careful'; RAISE NOTICE 'noted'; END $$");
    screen.model->run(true);
    awaitRun(*screen.model);
    ASSERT_EQ(statusNames(screen.model->runs()), (QStringList{"done", "done", "done"}));
    // The insert is selected by hand, since all three runs succeed and there is no failure to
    // bring one of them forward.
    screen.model->setSelectedRunID(screen.model->runs()[1]->id());
    QTest::qWait(20);
    for (RunChip* chip : screen.view->results()->chips()) {
        SCOPED_TRACE(chip->labelText().toStdString());
        EXPECT_GE(chip->width(), chip->sizeHint().width()) << "the label is never cut";
    }
    ASSERT_EQ(screen.output()->content(), RunOutputView::Content::command);
    auto* card = screen.output()->findChild<CommandResultCard*>();
    ASSERT_TRUE(card);
    // PostgreSQL's tag for an insert holds an object id and then the number of rows, so the 1 at
    // the end is what becomes "1 row affected"; the 0 is not a count.
    EXPECT_EQ(card->title(), "INSERT 0 1");
    EXPECT_EQ(card->affected(), "1 row affected");

    screen.model->setSelectedRunID(screen.model->runs()[0]->id());
    card = screen.output()->findChild<CommandResultCard*>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->affected(), "") << "a schema change has no affected line";

    screen.model->setSelectedRunID(screen.model->runs()[2]->id());
    ASSERT_TRUE(screen.output()->findChild<NoticeList*>());
    // The list of notices is limited to 120 pixels, so a statement that raises many of them can't
    // push the result out of the pane.
    EXPECT_LE(screen.output()->findChild<NoticeList*>()->maximumHeight(), 120);
    snapshot(screen.window, "query-command-notices");
    session->disconnect();
}

TEST(QueryViewsPostgres, ProductionCommitQuestion) {
    // Result editing is not built yet: the question is shown from its own inputs over a
    // tab of a production connection.
    VELTO_REQUIRE_PG_SESSION(session, ConnectionEnvironment::production);
    Screen screen(session, "SELECT 1 AS id, 'Blue' AS colour");
    screen.model->run(true);
    awaitRun(*screen.model);
    int commits = 0;
    // The question only reports the answer through its callbacks, so the counter stands for the
    // commit and nothing is written to the server. The empty last argument means that this caller
    // doesn't want to hear about the box closing.
    QMessageBox* box =
        QueryDialogs::askProductionCommit(screen.view, 1, session->profile().environment,
                                          session->profile().displayName(), [&] { ++commits; }, {});
    EXPECT_EQ(box->text(), "Commit 1 change to PRODUCTION?");
    EXPECT_EQ(box->informativeText(),
              "These changes will be written to " + session->profile().displayName() + ".");
    EXPECT_EQ(box->defaultButton()->text(), "Cancel");
    QTest::qWait(30);
    snapshot(*box, "query-production-commit");
    // Return presses the default button, which is Cancel here, so the counter has to stay at zero.
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(commits, 0);
    session->disconnect();
}

// Runs three statements, the last one failing, and reads them back through the sheet. The list is
// newest first: index 0 is the failed "SELEC 2", and index 1 is the series with its 3 rows.
TEST(QueryViewsPostgres, HistorySheetOfTheConnection) {
    VELTO_REQUIRE_PG_SESSION(session);
    Screen screen(session, "SELECT 1 AS one;\nSELECT g FROM generate_series(1,3) g;\nSELEC 2");
    screen.model->run(true);
    awaitRun(*screen.model);
    screen.model->setShowHistory(true);
    HistoryView* sheet = screen.view->historySheet();
    ASSERT_TRUE(sheet);
    // The sheet loads its entries after it has opened, so the test waits for all three before it
    // reads by index.
    ASSERT_TRUE(waitUntil([&] { return sheet->entries().size() == 3; }));
    EXPECT_EQ(sheet->entries()[0].sql, "SELEC 2");
    EXPECT_FALSE(sheet->entries()[0].succeeded);
    EXPECT_EQ(sheet->entries()[1].rows, 3);
    snapshot(*sheet, "query-history-sheet");
    sheet->activate(1);
    QTest::qWait(10);
    // The inserted statement goes after the existing text, one empty line below it, and gets a
    // semicolon. The unfinished "SELEC 2" above it is left exactly as typed.
    EXPECT_EQ(screen.model->editor().text(),
              "SELECT 1 AS one;\nSELECT g FROM generate_series(1,3) g;\nSELEC 2\n\n"
              "SELECT g FROM generate_series(1,3) g;");
    session->disconnect();
}

TEST(QueryViewsPostgres, PlanRunShowsThePlanView) {
    VELTO_REQUIRE_PG_SESSION(session);
    installPlanReaders();
    Screen screen(session,
                  "SELECT g, g * 2 AS twice FROM generate_series(1,1000) g WHERE g % 7 = 0 "
                  "ORDER BY twice DESC",
                  {1100, 760});
    // The filter and the descending sort give the plan more than a bare scan, so the view has
    // steps to lay out.
    screen.model->explain(true);
    awaitRun(*screen.model);
    ASSERT_TRUE(screen.output());
    EXPECT_EQ(screen.output()->content(), RunOutputView::Content::plan);
    bool hasPlanView = false;
    for (QWidget* child : screen.output()->findChildren<QWidget*>()) {
        // Looks through all child widgets with dynamic_cast, which goes by the C++ type and so
        // doesn't depend on the class having a Qt meta-object of its own, as findChild does.
        hasPlanView = hasPlanView || dynamic_cast<PlanView*>(child) != nullptr;
    }
    EXPECT_TRUE(hasPlanView);
    snapshot(screen.window, "query-plan");
    session->disconnect();
}

// A stopped query's rows looked like the whole answer: "2,000 rows" under the grid on
// PostgreSQL, "0 rows" under MariaDB's header, nothing saying it was stopped. The rows
// received stay, and the capsule says the run was stopped where it counts them.
TEST(QueryViewsServers, AStoppedRunSaysSoWhereItsRowsAreCounted) {
    struct Row {
        const char* name;
        // A function rather than a ready session, so a server is contacted only when its own row
        // is reached.
        std::function<std::shared_ptr<DatabaseSession>()> session;
        const char* sql;
        bool rows;        ///< whether rows arrive before the stop
        int64_t waitRows; ///< rows to wait for before the stop; 0: a second and a half
    };
    // The sleeps make each statement last at least 20 seconds, such as 20,000 rows at 0.001 s or
    // 2,000 at 0.01 s. Rows that wait for more than 600 rows have passed a full batch; at 0.01 s a
    // row, a second and a half gives at most about 150, so the stop falls inside the first batch.
    // The count sends its single row at the very end, so nothing can arrive before the stop.
    const Row rows[] = {
        {"PostgreSQL rows", [] { return postgresSession(); },
         "SELECT g, pg_sleep(0.001) FROM generate_series(1,20000) g", true, 600},
        // Fewer rows than one batch of 500: they were dropped with the stop.
        {"PostgreSQL first batch", [] { return postgresSession(); },
         "SELECT g, pg_sleep(0.01) FROM generate_series(1,2000) g", true, 0},
        {"MariaDB rows", [] { return mariadbSession(); },
         "SELECT seq, REPEAT('x', 4000) AS pad, SLEEP(0.002) AS s FROM seq_1_to_20000", true, 600},
        {"MariaDB first batch", [] { return mariadbSession(); },
         "SELECT seq, REPEAT('x', 4000) AS pad, SLEEP(0.01) AS s FROM seq_1_to_2000", true, 0},
        {"MariaDB count", [] { return mariadbSession(); },
         "SELECT COUNT(*) FROM seq_1_to_20000 WHERE SLEEP(0.002) = 0", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<DatabaseSession> session = row.session();
        // Without a server the test fails on CI, where one is expected, and is skipped elsewhere.
        // Both macros return from the whole test, so the remaining rows of the table don't run
        // either.
        if (!session) {
            if (inCI()) {
                FAIL() << "the test server did not start";
            }
            GTEST_SKIP() << "the test servers are not set; run scripts/test-servers start";
        }
        Screen screen(session, QString::fromUtf8(row.sql));
        screen.model->run(true);
        // value(0) gives a null reference for an empty list instead of an invalid access, and the
        // assertion below then reports it.
        const StatementRunRef run = screen.model->runs().value(0);
        ASSERT_TRUE(run);
        if (row.waitRows > 0) {
            ASSERT_TRUE(waitUntil([&] { return run->result().rowCount > row.waitRows; }));
        } else {
            ASSERT_TRUE(waitUntil(
                [&] { return run->status().kind == StatementRun::Status::Kind::running; }));
            // The condition never holds, so this is a pause of a second and a half, and its result
            // is ignored on purpose.
            waitUntil([] { return false; }, std::chrono::milliseconds(1500));
        }
        screen.model->stop();
        // By their sleeps alone the statements would still have more than 15 seconds to go, so an
        // end within this limit shows that the stop cut them short.
        awaitRun(*screen.model, std::chrono::seconds(15));
        ASSERT_EQ(run->status().kind, StatementRun::Status::Kind::cancelled);
        RunOutputView* output = screen.output();
        ASSERT_TRUE(output);
        const int64_t held = run->result().rowCount;
        if (row.rows) {
            ASSERT_EQ(output->content(), RunOutputView::Content::grid);
            EXPECT_GT(held, row.waitRows) << "the rows received are kept";
            // The first rows are the query's first rows, in order.
            EXPECT_EQ(run->valueText(0, 0), std::optional<QString>("1"));
            // The first column counts from 1, so with 150 rows held, row index 149 has to read
            // "150". This catches a lost or repeated batch that the row count alone would not
            // show.
            EXPECT_EQ(run->valueText(held - 1, 0), std::optional<QString>(QString::number(held)));
        }
        // The count query may or may not have its header by the time it is stopped. The capsule is
        // checked when there is a grid, and the number is formatted like the capsule's own, with
        // group separators.
        if (output->content() == RunOutputView::Content::grid) {
            RunStatusCapsule* capsule = output->capsule();
            ASSERT_TRUE(capsule);
            EXPECT_TRUE(capsule->showsWarning());
            EXPECT_EQ(capsule->rowText(),
                      held == 0 ? QStringLiteral("Stopped before any row arrived")
                                : QStringLiteral("Stopped after ") + QLocale().toString(held) +
                                      QStringLiteral(" rows"));
        }
        // Builds the file name from the row's name: "MariaDB first batch" becomes
        // "query-stopped-mariadb-first-batch".
        snapshot(screen.window, QStringLiteral("query-stopped-") +
                                    QString::fromUtf8(row.name).toLower().replace(u' ', u'-'));
        session->disconnect();
    }
}

// A MongoDB find stopped before its first document said "Cancelled", "The server stopped the
// query.", where every other engine says "Stopped before any row arrived" (a find learns
// its columns from its documents, so it had none). The scripted peer (mongo_peer.py, as the
// public OP_MSG documents describe a find that waits until killOp) holds the find.
TEST(QueryViewsServers, AMongoDBFindStoppedBeforeItsFirstDocumentSaysSo) {
    // The peer is declared before the session, so it is destroyed after it and is still there to
    // answer when the session disconnects.
    MongoPeer peer(QJsonObject{{"slow", QJsonArray{"slow"}}});
    auto session = mongoPeerSession(peer.port(), QStringLiteral("app"));
    ASSERT_TRUE(session);
    Screen screen(session, QStringLiteral("db.slow.find()"));
    screen.model->run(true);
    const StatementRunRef run = screen.model->runs().value(0);
    ASSERT_TRUE(run);
    ASSERT_TRUE(
        waitUntil([&] { return run->status().kind == StatementRun::Status::Kind::running; }));
    // A running status alone doesn't prove that the command has left. Waiting until the peer has
    // seen the find makes sure the stop meets a query the server is already holding.
    ASSERT_TRUE(waitUntil([&] { return !peer.commands(QStringLiteral("find")).isEmpty(); }));
    screen.model->stop();
    awaitRun(*screen.model, std::chrono::seconds(15));
    ASSERT_EQ(run->status().kind, StatementRun::Status::Kind::cancelled);
    RunOutputView* output = screen.output();
    ASSERT_TRUE(output);
    // With no document there are no columns and so no grid. The message comes from a card in the
    // grid's place, and exactly one such card may be there.
    ASSERT_EQ(output->content(), RunOutputView::Content::cancelled);
    const QList<EmptyStateCard*> cards = output->findChildren<EmptyStateCard*>();
    ASSERT_EQ(cards.size(), 1);
    EXPECT_EQ(cards.first()->title(), QStringLiteral("Stopped before any row arrived"));
    EXPECT_EQ(cards.first()->message(),
              QStringLiteral("The query stopped before the server sent a row."));
    snapshot(screen.window, QStringLiteral("query-stopped-mongodb-find"));
    session->disconnect();
}

// LISTEN showed a green tick, and its notifications went nowhere: the run says so.
TEST(QueryViewsPostgres, ALISTENSaysItsNotificationsAreNotShown) {
    VELTO_REQUIRE_PG_SESSION(session);
    Screen screen(session, QStringLiteral("LISTEN velto_channel"));
    screen.model->run(true);
    awaitRun(*screen.model);
    const StatementRunRef run = screen.model->runs().value(0);
    ASSERT_TRUE(run);
    // The statement itself succeeds, so the status stays done and the notice is what tells the
    // user that nothing will follow.
    ASSERT_EQ(run->status().kind, StatementRun::Status::Kind::done);
    ASSERT_EQ(run->notices().size(), 1);
    EXPECT_EQ(run->notices().first().message,
              QStringLiteral("Velto doesn’t show PostgreSQL notifications: what NOTIFY sends to "
                             "this channel is received and dropped."));
    snapshot(screen.window, QStringLiteral("query-listen-notice"));
    session->disconnect();
}
