// The lock-wait notice and its texts: the holder sentence per engine, the milliseconds
// text, what the notice shows for a wait, and an UPDATE on the local PostgreSQL server
// blocked by a session idle in transaction, whose link selects that session's row.

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/query/LockWaitNotice.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/RunOutputView.h"
#include "Velto/query/tests/QueryViewTestSupport.h"

#include "PGClient/PGConnection.h"
#include "Velto/monitor/tests/PaneTestSupport.h"
#include "VeltoUI/controls/BannerBand.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Runs five rounds of pending events, up to 20 ms each, so that the layout work queued by show()
// and resize() is done before a test reads geometry. A round ends early when nothing is pending,
// so this can't stand in for waiting on a timer or a server reply.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Builds a blocker by hand, with no server. An empty string stands for a field that isn't known,
// and nullopt for a transaction whose age isn't known.
LockWait::Blocker blocker(int32_t pid, const char* application, const char* user, const char* state,
                          std::optional<double> seconds, const char* query = "") {
    LockWait::Blocker b;
    b.pid = pid;
    b.application = s(application);
    b.user = s(user);
    b.state = s(state);
    b.transactionSeconds = seconds;
    b.query = s(query);
    return b;
}

} // namespace

TEST(HolderText, PerEngineAndField) {
    const struct {
        LockWait::Blocker b;
        DatabaseEngine engine;
        const char* text;
    } rows[] = {
        {blocker(4242, "psql", "app_user", "idle in transaction", 125), DatabaseEngine::postgres,
         "Held by PID 4242 (psql), idle in transaction for 2m 5s"},
        {blocker(4242, "", "app_user", "idle in transaction", 125), DatabaseEngine::postgres,
         "Held by PID 4242 (app_user), idle in transaction for 2m 5s"},
        {blocker(4242, "", "", "", 0.4), DatabaseEngine::postgres, "Held by PID 4242"},
        {blocker(4242, "", "", "", std::nullopt), DatabaseEngine::mysql, "Held by connection 4242"},
        {blocker(4242, "", "", "", 1), DatabaseEngine::mssql, "Held by session 4242 for 1.0 s"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(holderText(row.b, row.engine), s(row.text));
    }
}

// The rows stand on both sides of the changes of format: two decimals at 0.5, one at 12.34 and
// 999.9, seconds from 1000 on. 90000 ms is 90 s, so "1m 30s"; 7200000 ms is 7200 s, so "2h 0m",
// where the zero minutes stay and the seconds go.
TEST(MillisecondsText, Table) {
    const struct {
        double ms;
        const char* text;
    } rows[] = {{0.5, "0.50 ms"}, {12.34, "12.3 ms"}, {999.9, "999.9 ms"},
                {1000, "1.0 s"},  {90000, "1m 30s"},  {7200000, "2h 0m"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(millisecondsText(row.ms), s(row.text));
    }
}

TEST(LockWaitNotice, ShowsTheFirstBlockerAndCountsTheRest) {
    QList<int32_t> shown;
    // The callback gets the process ID when the link is clicked. It writes to `shown` by
    // reference, so `shown` has to be declared before the notice.
    LockWaitNotice notice(offlinePaneSession(), [&](int32_t pid) { shown << pid; });
    EXPECT_TRUE(notice.targetLabel()->isHidden()) << "nothing before a wait";
    LockWait wait;
    wait.target = s("public.orders");
    wait.blockers = {
        blocker(4242, "psql", "", "idle in transaction", 125, "update orders\nset x=1"),
        blocker(4243, "", "", "", std::nullopt), blocker(4244, "", "", "", 3)};
    // Of the three blockers only the first gives the holder's sentence, the query and the link;
    // the others are just counted, 3 - 1 = 2.
    notice.setWait(wait);
    EXPECT_FALSE(notice.targetLabel()->isHidden());
    EXPECT_EQ(notice.targetLabel()->text(), s("Waiting for a lock on public.orders"));
    EXPECT_EQ(notice.holderLabel()->text(),
              s("Held by PID 4242 (psql), idle in transaction for 2m 5s (and 2 more)"));
    // The tooltip has to keep the query whole, with its line break.
    EXPECT_EQ(notice.queryLabel()->toolTip(), s("update orders\nset x=1"));
    EXPECT_EQ(notice.showButton()->text(), s("Show Session 4242 in Activity"));
    notice.showButton()->click();
    EXPECT_EQ(shown, QList<int32_t>{4242});

    // The target is still set here, so it is the empty list of blockers alone that hides the
    // label.
    wait.blockers.clear();
    notice.setWait(wait);
    EXPECT_TRUE(notice.targetLabel()->isHidden()) << "a wait without blockers shows nothing";
}

// The query tab centres the notice by alignment in its running view, which asks for the
// notice's height at the view's whole width: a target that wraps only at the notice's own width
// got one line there, and "Held by PID 6882 (psql), idle in transaction for 18.9 s" lay half
// under it. The notice takes its texts' height however it is placed.
TEST(LockWaitNotice, AWrappedTargetGetsItsLinesWhereverTheNoticeStands) {
    LockWait wait;
    // A name this long needs a second line at the notice's width, though not at a window of 1000
    // px.
    wait.target = s("public.orders_held_while_loading_in_the_nightly_batch_2026");
    wait.blockers = {blocker(6882, "psql", "", "idle in transaction", 18.9,
                             "update orders_held_while_loading_in_the_nightly_batch_2026 set "
                             "total = total + 1 where id between 1 and 100000")};
    enum class Placement { centredByAlignment, betweenStretches, banner };
    // The second row repeats the first in a window too narrow for the notice's widest size. The
    // others keep 1000 px, so that only the placement differs between them.
    const struct {
        const char* name;
        Placement placement;
        int width;
    } rows[] = {
        {"centred by alignment, wide", Placement::centredByAlignment, 1000},
        {"centred by alignment, narrower than its widest", Placement::centredByAlignment, 470},
        {"between stretches", Placement::betweenStretches, 1000},
        {"in a banner band", Placement::banner, 1000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* notice = new LockWaitNotice(offlinePaneSession(), {});
        // Stopped before setWait(), so that no look at the offline session can replace the wait
        // made by hand.
        notice->poller().stop();
        notice->setWait(wait);
        switch (row.placement) {
        case Placement::centredByAlignment:
            column->addStretch(1);
            column->addWidget(notice, 0, Qt::AlignCenter);
            column->addStretch(1);
            break;
        case Placement::betweenStretches: {
            // No alignment flag here: the stretches take the spare width, and the row itself has
            // to pass the notice's height for that width on to the column.
            auto* centred = new QHBoxLayout;
            centred->addStretch(1);
            centred->addWidget(notice);
            centred->addStretch(1);
            column->addLayout(centred);
            column->addStretch(1);
            break;
        }
        case Placement::banner: {
            auto* band = new BannerBand(&window);
            band->addBanner(notice);
            column->addWidget(band);
            column->addStretch(1);
            break;
        }
        }
        window.resize(row.width, 400);
        window.show();
        settle();
        // Stopped once more, as show() and several rounds of events have run since the first stop.
        notice->poller().stop();
        const QLabel* target = notice->targetLabel();
        // Guards the premise: if the target fitted on one line, the checks below would pass and
        // prove nothing. heightForWidth() is the height the text needs at the width it was given;
        // more than one line's spacing and 2 px of slack means that it wraps.
        ASSERT_GT(target->heightForWidth(target->width()), target->fontMetrics().lineSpacing() + 2)
            << "the target wraps at the notice's width";
        // bottom() is the last pixel row inside the target, so a holder label that starts at a
        // greater y doesn't overlap it.
        EXPECT_GT(notice->holderLabel()->y(), target->geometry().bottom());
        EXPECT_LE(notice->width(), row.width);
        expectReadable(window, s("lock-wait notice ") + s(row.name));
    }
}

TEST(LockWaitNotice, ALinkWiderThanItsRoomEndsInAnEllipsis) {
    // Mended: at 800 px the link read "Show Session 3548 in Activi", cut with no sign that it
    // went on.
    LockWait wait;
    wait.target = s("public.t");
    wait.blockers = {blocker(3548, "", "", "", std::nullopt)};
    // The link's text fits whole at 400 px and has to be shortened at 150 px; the two branches
    // below check one case each.
    for (const int width : {400, 150}) {
        SCOPED_TRACE(width);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* notice = new LockWaitNotice(offlinePaneSession(), {});
        notice->poller().stop();
        notice->setWait(wait);
        column->addWidget(notice);
        window.resize(width, 300);
        window.show();
        settle();
        notice->poller().stop();
        // A layout's minimum size can keep a window wider than resize() asked for, so this fails
        // if the link insists on the width of its full text.
        EXPECT_LE(window.width(), width) << "the notice lets its window be this narrow";
        const QPushButton* link = notice->showButton();
        // Measures the text the button really holds, after any shortening, so a text cut off at
        // the edge without an ellipsis fails here.
        EXPECT_LE(link->fontMetrics().horizontalAdvance(link->text()), link->width());
        // The tooltip holds the full text just when the link doesn't, so the session's number can
        // still be read at 150 px.
        if (width >= 400) {
            EXPECT_EQ(link->text(), s("Show Session 3548 in Activity"));
            EXPECT_EQ(link->toolTip(), QString());
        } else {
            EXPECT_TRUE(link->text().endsWith(u'…')) << link->text().toStdString();
            EXPECT_EQ(link->toolTip(), s("Show Session 3548 in Activity"));
        }
        expectReadable(window, s("lock-wait link at %1 px").arg(width));
    }
}

// The order carries this test: the holder locks the table, then the session sends its UPDATE, then
// the notice finds the wait by its own looks, and the holder rolls back before the UPDATE is
// awaited.
TEST(LockWaitNoticeLive, BlockedUpdateNamesItsHolder) {
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    PGConnectionConfig psqlConfig = server.config;
    // Set on a copy of the configuration, so that only the holder is called psql; the notice must
    // show this name in brackets.
    psqlConfig.applicationName = s("psql");
    auto holder = await(PGConnection::connect(psqlConfig, 10s, "psql"), "holder");
    // Asked on the holder's own connection, this is the number the server will report as the
    // blocker.
    const int32_t holderPid = firstCell(await(holder->query("SELECT pg_backend_pid()")))->toInt();
    // The name goes into the SQL unquoted and PostgreSQL folds such names to lower case; with
    // capitals the notice's text would differ from this string.
    const QString table = uniqueName("notice_orders").toLower();
    await(holder->queryAll(
              QString("CREATE TABLE %1 (id int primary key, total int); INSERT INTO %1 VALUES "
                      "(1, 0)")
                  .arg(table)),
          "create");
    // SHARE conflicts with the ROW EXCLUSIVE lock an UPDATE takes on its table, so the UPDATE
    // stops at the table itself. The open BEGIN keeps the lock and leaves the holder idle in
    // transaction.
    await(holder->queryAll(QString("BEGIN; LOCK TABLE %1 IN SHARE MODE").arg(table)), "hold");
    // Not awaited here, since it can't end before the holder's ROLLBACK; awaiting it now would
    // hang the test.
    auto blocked =
        session->primary()->query(QString("UPDATE %1 SET total = 2 WHERE id = 1").arg(table));

    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    ActivityMonitorView activity(monitor, nullptr);
    // The callback turns the monitor to its sessions and selects the holder there, the process ID
    // given as a string because that is how the monitor keys its selection.
    LockWaitNotice notice(session, [&](int32_t pid) {
        monitor->setSection(MonitorSection::sessions);
        monitor->setSelection({QString::number(pid)});
    });
    notice.resize(460, 140);
    notice.show();
    EXPECT_FALSE(notice.wait()) << "no look in the first second";
    // An ASSERT, as the lines below dereference the wait and index its blockers.
    ASSERT_TRUE(spinUntil([&] { return notice.wait().has_value(); }, 10s));
    EXPECT_EQ(notice.targetLabel()->text(), s("Waiting for a lock on public.") + table);
    ASSERT_EQ(notice.wait()->blockers.size(), 1);
    EXPECT_EQ(notice.wait()->blockers[0].pid, holderPid);
    // Only the start is compared, because the duration after it depends on how long the test has
    // taken so far.
    EXPECT_TRUE(notice.holderLabel()->text().startsWith(
        s("Held by PID ") + QString::number(holderPid) + s(" (psql), idle in transaction")))
        << notice.holderLabel()->text().toStdString();

    // 125 seconds of holding, without waiting for them.
    LockWait aged = *notice.wait();
    // The other fields stay as the server gave them; 125 gives a duration that can be compared
    // exactly.
    aged.blockers[0].transactionSeconds = 125;
    // With the poller running, a later look could put the real age back before the snapshot is
    // taken.
    notice.poller().stop();
    notice.setWait(aged);
    EXPECT_EQ(notice.holderLabel()->text(), s("Held by PID ") + QString::number(holderPid) +
                                                s(" (psql), idle in transaction for 2m 5s"));
    EXPECT_EQ(notice.showButton()->text(),
              s("Show Session ") + QString::number(holderPid) + s(" in Activity"));
    paneSnapshot(notice, s("query-lock-wait-notice"));
    velto::test::expectReadableEverywhere(notice, s("lock-wait notice"));

    activity.resize(1100, 400);
    activity.show();
    // The sessions have to be loaded once before the click, or the table would have no row to
    // select.
    ASSERT_TRUE(spinUntil([&] { return monitor->lastUpdated().has_value(); }, 10s));
    notice.showButton()->click();
    EXPECT_EQ(monitor->selection(), QSet<QString>{QString::number(holderPid)});
    // The selection is checked at both ends: the monitor's set above, and here the one row the
    // table shows as selected.
    const QModelIndexList selected = activity.table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1) << "the holder's row is selected in the sessions table";
    EXPECT_EQ(selected[0].data(Qt::UserRole).toString(), QString::number(holderPid));

    // The order matters: ROLLBACK frees the lock, the UPDATE can then end, and only then can DROP
    // TABLE get the table to itself.
    await(holder->query("ROLLBACK"));
    await(std::move(blocked));
    await(holder->query(QString("DROP TABLE %1").arg(table)));
    session->disconnect();
}

// The query tab's running view centres the notice by alignment: there a target wrapped at the
// notice's width got one line's height, and "Held by PID … (psql), idle in transaction for …"
// lay half under its second line.
TEST(LockWaitNoticeLive, TheQueryTabGivesAWrappedTargetItsLines) {
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    PGConnectionConfig psqlConfig = server.config;
    psqlConfig.applicationName = s("psql");
    auto holder = await(PGConnection::connect(psqlConfig, 10s, "psql"), "holder");
    // Long enough to wrap at the notice's width, though it would fit on one line at the tab's.
    const QString table = uniqueName("orders_held_while_loading").toLower();
    await(holder->queryAll(
              QString("CREATE TABLE %1 (id int primary key, total int); INSERT INTO %1 VALUES "
                      "(1, 0)")
                  .arg(table)),
          "create");
    await(holder->queryAll(QString("BEGIN; LOCK TABLE %1 IN SHARE MODE").arg(table)), "hold");

    // Locals are destroyed in reverse order: the window goes first and takes the view with it,
    // then the model the view refers to, then the stores. Keep them declared in this order.
    ViewStores stores;
    QueryEditorModel model(QUuid::createUuid(), session, s("Query 1"),
                           QString("UPDATE %1 SET total = 2 WHERE id = 1").arg(table));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    // Without margins the view gets the window's full 1000 px, the width at which the target would
    // need only one line.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QueryEditorView(model, stores.environment());
    layout->addWidget(view);
    window.resize(1000, 700);
    window.show();
    model.run(true);
    LockWaitNotice* notice = nullptr;
    // The notice is looked up again on each turn, as the output view may not exist yet when the
    // run has just begun. The last pointer found is the one used below.
    ASSERT_TRUE(spinUntil(
        [&] {
            RunOutputView* output = view->results()->output();
            notice = output ? output->findChild<LockWaitNotice*>(s("lockWaitNotice")) : nullptr;
            return notice && notice->wait() && !notice->wait()->blockers.isEmpty();
        },
        15s))
        << "the running view's notice names the holder";
    // Stopped so that no look changes the texts while the labels are measured.
    notice->poller().stop();
    settle();
    const QLabel* target = notice->targetLabel();
    EXPECT_EQ(target->text(), s("Waiting for a lock on public.") + table);
    // height() is what the layout really gave the label, not what the text would need, so this
    // fails when the target is squeezed into one line.
    EXPECT_GT(target->height(), target->fontMetrics().lineSpacing() + 2)
        << "the target wraps at the notice's width";
    EXPECT_GT(notice->holderLabel()->y(), target->geometry().bottom());
    paneSnapshot(window, s("query-tab-lock-wait"));
    expectReadableEverywhere(window, s("query tab waiting for a lock"));

    await(holder->query("ROLLBACK"));
    ASSERT_TRUE(spinUntil([&] { return !model.isRunning(); }, 15s));
    await(holder->query(QString("DROP TABLE %1").arg(table)));
    session->disconnect();
}

// A query waiting for another tab's statement also showed that tab's row-lock box: the
// notice looks at the shared connection, whose wait is the other tab's.
TEST(LockWaitNoticeLive, OnlyTheTabThatWaitsOnTheLockShowsIt) {
    // Two kinds of waiting meet on one session here: Query 1 waits in the server for a row lock,
    // Query 2 waits for Query 1 to leave the connection. Only the first is a lock wait.
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    auto holder = await(PGConnection::connect(server.config, 10s, "psql"), "holder");
    const QString table = uniqueName("notice_rows").toLower();
    await(holder->queryAll(
              QString("CREATE TABLE %1 (id int primary key, total int); INSERT INTO %1 VALUES "
                      "(1, 0)")
                  .arg(table)),
          "create");
    // The open transaction holds row 1 and not the whole table, so Query 1's UPDATE gets as far as
    // that row and waits there.
    await(holder->queryAll(QString("BEGIN; UPDATE %1 SET total = 1 WHERE id = 1").arg(table)),
          "hold");

    ViewStores stores;
    // Members are destroyed in reverse order, so the window and its view go before the model they
    // refer to; `model` has to stay declared first.
    struct Shown {
        std::unique_ptr<QueryEditorModel> model;
        QWidget window;
        QueryEditorView* view = nullptr;
        // Null until the run has an output view, so callers test it before use.
        LockWaitNotice* notice() const {
            RunOutputView* output = view->results()->output();
            return output ? output->findChild<LockWaitNotice*>(s("lockWaitNotice")) : nullptr;
        }
    };
    // Fills the tab in place, since a struct with a QWidget member can't be copied or moved.
    auto show = [&](Shown& tab, const QString& title, const QString& text) {
        tab.model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), session, title, text);
        auto* layout = new QVBoxLayout(&tab.window);
        layout->setContentsMargins(0, 0, 0, 0);
        tab.view = new QueryEditorView(*tab.model, stores.environment());
        layout->addWidget(tab.view);
        tab.window.resize(1000, 700);
        tab.window.show();
    };
    Shown blocked;
    Shown waiting;
    show(blocked, s("Query 1"), QString("UPDATE %1 SET total = 2 WHERE id = 1").arg(table));
    show(waiting, s("Query 2"), s("SELECT 1"));
    blocked.model->run(true);
    // Query 1 has to be under way before Query 2 is sent, or Query 2 could run at once and wait
    // for nothing.
    ASSERT_TRUE(spinUntil([&] { return blocked.notice() != nullptr; }, 10s));
    waiting.model->run(true);
    ASSERT_TRUE(spinUntil(
        [&] {
            // value(0) gives a null run while the list is still empty, where an index would fail;
            // the next line tests for it.
            const StatementRunRef run = waiting.model->runs().value(0);
            return run && run->waitingFor().has_value() && waiting.notice() != nullptr;
        },
        10s));
    ASSERT_TRUE(spinUntil(
        [&] {
            const LockWaitNotice* notice = blocked.notice();
            return notice && notice->wait() && !notice->wait()->blockers.isEmpty();
        },
        15s))
        << "the blocked tab names the holder";
    // isVisibleTo() asks whether the notice would show with its window, whatever the state of the
    // window itself.
    EXPECT_TRUE(blocked.notice()->isVisibleTo(&blocked.window));
    // Two more looks' worth of time: the waiting tab's notice never shows, nor looks.
    spinUntil([] { return false; }, 2500ms);
    // The condition spun on above is never true, so events ran for the full 2.5 s and a late look
    // had its chance to show something.
    ASSERT_TRUE(waiting.notice());
    EXPECT_FALSE(waiting.notice()->isVisibleTo(&waiting.window))
        << "the tab that waits for another tab shows no lock of its own";
    // Checked apart from the visibility: a hidden notice could still have found the other tab's
    // wait.
    EXPECT_FALSE(waiting.notice()->wait());
    paneSnapshot(waiting.window, s("query-tab-waiting-for-a-tab"));
    paneSnapshot(blocked.window, s("query-tab-waiting-for-the-lock"));

    await(holder->query("ROLLBACK"));
    ASSERT_TRUE(spinUntil([&] { return !blocked.model->isRunning(); }, 15s));
    // Once the other tab's run is over, this one runs: its own wait would show again.
    ASSERT_TRUE(spinUntil([&] { return !waiting.model->isRunning(); }, 15s));
    // Dropped only after both runs have ended, so no statement of theirs is still using the table
    // or the connection.
    await(holder->query(QString("DROP TABLE %1").arg(table)));
    session->disconnect();
}
