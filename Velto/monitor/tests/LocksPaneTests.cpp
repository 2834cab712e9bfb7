// The locks pane: its listed rows, counts, cells and row menu from set locks, its overlay
// after a failed first read, and one waiting lock on the local PostgreSQL server, with the
// poll stopping when the pane leaves the screen.

#include "Velto/monitor/LocksView.h"
#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/tests/PaneTestSupport.h"

#include "PGClient/PGConnection.h"
#include "VeltoUI/states/EmptyStateView.h"

#include <QCheckBox>
#include <QLabel>
#include <QTableView>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Fills a lock whose target, user, state and query are the same in every test, so two locks differ
// just by session, type, mode, grant and blockers. The wait time is left at its default; a test
// that needs one sets it afterwards.
LockInfo lock(int32_t pid, const char* type, const char* mode, bool granted,
              QList<int32_t> blockedBy = {}) {
    LockInfo l;
    l.pid = pid;
    l.lockType = s(type);
    l.mode = s(mode);
    l.granted = granted;
    l.target = s("public.orders");
    l.blockedBy = std::move(blockedBy);
    l.user = s("alice");
    l.state = s("active");
    l.query = s("update orders set total = 1");
    return l;
}

// The cast gives null both when no overlay is up and when the overlay is some other widget, such
// as the progress one, so a caller that asserts on the result checks presence and kind together.
const EmptyStateView* emptyState(const LocksView& view) {
    return qobject_cast<const EmptyStateView*>(view.overlay());
}

} // namespace

TEST(LocksMonitorModel, RoutineLocksCountsAndBlockers) {
    auto monitor = std::make_shared<ActivityMonitorModel>(offlinePaneSession());
    LocksMonitorModel& model = *monitor->locks();
    // A granted lock of a routine type. Session 10 has no waiting lock in this list, so the row is
    // hidden by default, even though that session blocks the others.
    const LockInfo own = lock(10, "transactionid", "ExclusiveLock", true);
    // Granted and routine as well, but session 11 also has the waiting lock below, and that keeps
    // this row listed.
    const LockInfo routineButBlocked = lock(11, "virtualxid", "ExclusiveLock", true, {10});
    const LockInfo waiting1 = lock(11, "relation", "RowExclusiveLock", false, {10});
    const LockInfo waiting2 = lock(12, "relation", "RowExclusiveLock", false, {10});
    const LockInfo waiting3 = lock(13, "relation", "RowExclusiveLock", false, {10});
    model.setLocks({own, routineButBlocked, waiting1, waiting2, waiting3});

    // The expected list also fixes the order: hiding a row leaves the others in the order they
    // were set.
    EXPECT_EQ(model.rows(), (QList<LockInfo>{routineButBlocked, waiting1, waiting2, waiting3}))
        << "a routine lock of a session that waits stays listed";
    model.setShowRoutine(true);
    EXPECT_EQ(model.rows().size(), 5);
    model.setShowRoutine(false);
    // Three of the five locks are not granted. The number stays the same whether routine locks are
    // listed or hidden.
    EXPECT_EQ(model.waitingCount(), 3) << "counted over all locks";
    // Session 10 stands in four blockedBy lists but counts once, because blockers are counted as
    // distinct sessions and not as pairs.
    EXPECT_EQ(model.blockerCount(), 1) << "one session blocking three waiters";
    EXPECT_EQ(LocksView::blockerLabel(1), s("blocker"));
    EXPECT_EQ(LocksView::blockerLabel(0), s("blockers"));
    EXPECT_EQ(LocksView::blockerLabel(2), s("blockers"));

    int changes = 0;
    // Connected only now, after the setup has made its changes, so the count covers just the three
    // calls below. Each of them sets the value the model already holds.
    QObject::connect(&model, &LocksMonitorModel::changed, [&] { ++changes; });
    model.setLocks(model.locks());
    model.setShowRoutine(false);
    model.setPaused(false);
    EXPECT_EQ(changes, 0) << "an equal value notifies nobody";
}

TEST(LocksView, CellsAndMenusPerEngine) {
    auto monitor = std::make_shared<ActivityMonitorModel>(offlinePaneSession());
    LocksView view(monitor, [](const QString&) {});
    // A pid of 0 marks a lock that no live session holds. The first cell then shows a word instead
    // of the number, and the row gets an empty menu.
    LockInfo prepared = lock(0, "relation", "AccessExclusiveLock", true);
    LockInfo old = lock(20, "relation", "ShareLock", false, {21, 22});
    old.waiting = std::nullopt; // a server before 14 reports no wait time
    LockInfo timed = lock(23, "relation", "ShareLock", false, {21});
    // 125 seconds are 2 * 60 + 5, which the state cell shows as 2m 5s. The row without a wait time
    // keeps the bare word with its trailing space.
    timed.waiting = 125;
    monitor->locks()->setLocks({prepared, old, timed});
    LocksTableModel& rows = *view.rows();
    ASSERT_EQ(rows.rowCount(), 3);
    EXPECT_EQ(rows.index(0, 0).data().toString(), s("prepared"));
    EXPECT_EQ(rows.index(0, 1).data().toString(), s("Held"));
    EXPECT_EQ(rows.index(1, 1).data().toString(), s("Waiting "));
    EXPECT_EQ(rows.index(2, 1).data().toString(), s("Waiting 2m 5s"));
    EXPECT_EQ(rows.index(1, 4).data().toString(), s("21, 22"));
    EXPECT_EQ(rows.index(1, 2).data().toString(), s("ShareLock"));
    EXPECT_EQ(rows.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), s("PID"));
    EXPECT_EQ(view.routineToggle()->text(), s("Transaction locks"));
    // The two ungranted locks wait. Their blockers are 21 and 22 from one and 21 again from the
    // other, which makes two distinct sessions and the plural label.
    EXPECT_EQ(view.waitingStat()->valueLabel()->text(), s("2"));
    EXPECT_EQ(view.blockerStat()->valueLabel()->text(), s("2"));
    EXPECT_EQ(view.blockerStat()->textLabel()->text(), s("blockers"));

    // The caller owns the menu it gets, so a unique_ptr deletes it at the end of the test.
    std::unique_ptr<QMenu> none(view.contextMenu({prepared.id()}));
    EXPECT_TRUE(none->actions().isEmpty()) << "a prepared transaction has no session";
    std::unique_ptr<QMenu> menu(view.contextMenu({old.id()}));
    // The lock has two blockers, 21 and 22, and the menu offers the first of them. The texts are
    // compared as a whole, so a reordered or added action fails here too.
    EXPECT_EQ(
        paneMenuTexts(menu.get()),
        (QStringList{s("Show Session"), s("Show Blocking Session (21)"), s("-"), s("Cancel Query"),
                     s("End Session…"), s("-"), s("Copy Query"), s("Open Query in a Query Tab")}));

    // Ending a session the monitor doesn't list still reaches the question.
    monitor->setSection(MonitorSection::locks);
    // No session list has been read in this test, so the pending termination has to be filled from
    // the lock itself: its pid and its blockers. The call also moves the monitor from the locks
    // section to the sessions section, where the question is asked.
    view.endSession(old);
    ASSERT_TRUE(monitor->pendingTermination());
    EXPECT_EQ(monitor->pendingTermination()->pid, 20);
    EXPECT_EQ(monitor->pendingTermination()->blockedBy, (QList<int32_t>{21, 22}));
    EXPECT_EQ(monitor->section(), MonitorSection::sessions);
    // Clears the question first, so that what follows starts without a pending termination.
    monitor->setPendingTermination(std::nullopt);
    view.showBlocker(21);
    // The selection holds session ids as text, so blocker 21 becomes the string 21.
    EXPECT_EQ(monitor->selection(), QSet<QString>{s("21")});

    auto mssql = std::make_shared<ActivityMonitorModel>(offlinePaneSession(DatabaseEngine::mssql));
    LocksView server(mssql, nullptr);
    // On SQL Server the mode cell joins mode and lock type, X and OBJECT, while the PostgreSQL
    // rows above show the mode alone.
    mssql->locks()->setLocks({lock(55, "OBJECT", "X", false, {56})});
    EXPECT_EQ(server.rows()->index(0, 2).data().toString(), s("X · OBJECT"));
    EXPECT_EQ(server.rows()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              s("Session ID"));
    EXPECT_EQ(server.routineToggle()->text(), s("Routine locks"));
    std::unique_ptr<QMenu> serverMenu(server.contextMenu({mssql->locks()->locks()[0].id()}));
    EXPECT_FALSE(paneMenuTexts(serverMenu.get()).contains(s("Cancel Query")));
}

TEST(LocksView, FailedFirstReadSaysWhy) {
    auto monitor = std::make_shared<ActivityMonitorModel>(offlinePaneSession());
    LocksView view(monitor, nullptr);
    view.resize(900, 300);
    // Before any read has finished, the overlay is the progress widget. The refresh below fails on
    // the offline session and swaps it for the empty state with the reason.
    EXPECT_EQ(view.overlay()->objectName(), s("progress"));
    runTask(monitor->locks()->refresh());
    ASSERT_TRUE(emptyState(view));
    EXPECT_EQ(emptyState(view)->title(), s("Couldn’t read locks"));
    EXPECT_EQ(monitor->locks()->lastError(), s("Not connected"));
}

TEST(LocksViewLive, OneWaitingLockOnPostgres) {
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    // Holder and waiter are connections of their own beside the monitor's session. The waiter will
    // hang on the lock, and the monitor must still be able to read meanwhile.
    auto holder = await(PGConnection::connect(server.config, 10s, "locks-holder"), "holder");
    auto waiter = await(PGConnection::connect(server.config, 10s, "locks-waiter"), "waiter");
    // PostgreSQL folds unquoted names to lower case, so a lower-case name is the same in the SQL
    // text and in the catalog.
    const QString table = uniqueName("locks_pane").toLower();
    // Created before the transaction opens, so the table is committed and the waiter can see it.
    // It also outlives the ROLLBACK, which is why it is dropped at the end.
    await(holder->queryAll(QString("CREATE TABLE %1 (id int)").arg(table)), "create");
    // The transaction stays open after this call and keeps the lock. ACCESS EXCLUSIVE conflicts
    // even with the weak lock a plain SELECT takes, so any reader of the table has to wait.
    await(holder->queryAll(QString("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(table)),
          "lock");
    // Both pids are read before the waiter blocks, because its connection can't answer another
    // query while it waits.
    const int32_t holderPid = firstCell(await(holder->query("SELECT pg_backend_pid()")))->toInt();
    const int32_t waiterPid = firstCell(await(waiter->query("SELECT pg_backend_pid()")))->toInt();
    // Kept as a task and awaited only after the ROLLBACK. Awaiting it here would hang, since it
    // can't finish while the holder keeps its lock.
    auto waiting = waiter->query(QString("SELECT count(*) FROM %1").arg(table));

    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    monitor->setSection(MonitorSection::locks);
    {
        ActivityMonitorView host(monitor, nullptr);
        host.resize(1100, 420);
        host.show();
        auto* view = dynamic_cast<LocksView*>(host.pane(MonitorSection::locks));
        ASSERT_TRUE(view);
        EXPECT_TRUE(monitor->locks()->poller().isRunning()) << "the shown pane polls";
        // Other tests may hold or wait for locks on the shared server at the same time, so
        // this looks for its own waiter and checks the labels against the model's counts.
        const auto ownWait = [&] {
            for (const LockInfo& lock : monitor->locks()->locks()) {
                // All three conditions are needed: the waiter also holds granted locks of its own,
                // and another test's session may be waiting for something else.
                if (lock.pid == waiterPid && !lock.granted && lock.blockedBy.contains(holderPid)) {
                    return true;
                }
            }
            return false;
        };
        ASSERT_TRUE(spinUntil(ownWait, 15s))
            << (monitor->locks()->lastError() ? monitor->locks()->lastError()->toStdString() : "");
        // Both counts are taken once and compared with the labels without running the event loop
        // in between, so no poll can change one side alone.
        const int waitingCount = monitor->locks()->waitingCount();
        const int blockerCount = monitor->locks()->blockerCount();
        EXPECT_GE(waitingCount, 1);
        EXPECT_GE(blockerCount, 1);
        EXPECT_EQ(view->waitingStat()->valueLabel()->text(), QString::number(waitingCount));
        EXPECT_EQ(view->waitingStat()->textLabel()->text(), s("waiting"));
        EXPECT_EQ(view->blockerStat()->valueLabel()->text(), QString::number(blockerCount));
        EXPECT_EQ(view->blockerStat()->textLabel()->text(), LocksView::blockerLabel(blockerCount));
        EXPECT_FALSE(view->overlay());
        // The condition is never true, so this just runs the event loop for 200 ms and lets the
        // pane finish painting before the picture.
        spinUntil([] { return false; }, 200ms);
        paneSnapshot(host, s("monitor-locks-postgres"));

        // The two polls take turns. Leaving the locks section stops its poller and starts the
        // sessions' poll task, and going back reverses both.
        monitor->setSection(MonitorSection::sessions);
        EXPECT_FALSE(monitor->locks()->poller().isRunning()) << "a hidden pane stops polling";
        EXPECT_TRUE(monitor->pollTask());
        monitor->setSection(MonitorSection::locks);
        EXPECT_TRUE(monitor->locks()->poller().isRunning());
        EXPECT_FALSE(monitor->pollTask());
    }
    EXPECT_FALSE(monitor->locks()->poller().isRunning()) << "a closed tab stops polling";
    // The order matters: the ROLLBACK releases the lock, the waiting SELECT can then finish, and
    // only after that is the table dropped. Dropping it earlier could fail the SELECT.
    await(holder->query("ROLLBACK"));
    await(std::move(waiting));
    await(holder->query(QString("DROP TABLE %1").arg(table)));
    session->disconnect();
}

TEST(LocksViewLive, MariaDBLocks) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    auto session = *mariaDBPaneSession();
    runTask(session->connect(), 60s, "connect");
    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    monitor->setSection(MonitorSection::locks);
    {
        ActivityMonitorView view(monitor, nullptr);
        view.resize(1100, 420);
        view.show();
        // Waits for a finished read and not for a row, since an idle server may have no locks to
        // list.
        ASSERT_TRUE(spinUntil([&] { return monitor->locks()->lastUpdated().has_value(); }, 15s))
            << (monitor->locks()->lastError() ? monitor->locks()->lastError()->toStdString() : "");
        auto* pane = dynamic_cast<LocksView*>(view.pane(MonitorSection::locks));
        ASSERT_TRUE(pane);
        EXPECT_EQ(pane->routineToggle()->text(), s("Routine locks"));
        // The first heading differs by engine: PID on PostgreSQL, Session ID on SQL Server and ID
        // here.
        EXPECT_EQ(pane->rows()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), s("ID"));
        spinUntil([] { return false; }, 200ms);
        paneSnapshot(view, s("monitor-locks-mariadb"));
    }
    session->disconnect();
}
