// The logic behind the workspace window's chrome: the tab strip's layout state, the
// toolbar's items per engine, the transaction control's faces, the banners' waits on a
// clock moved by hand, the capsule's texts, the empty page, the run controls, the tab
// menu, the dialogs' parsing and the palette's matching.

#include "ChromeTestSupport.h"
#include "Velto/query/ResultEditor.h"

#include "Velto/workspace/ConnectionSummary.h"
#include "Velto/workspace/DragGhost.h"
#include "Velto/workspace/EmptyWorkspaceContent.h"
#include "Velto/workspace/NoticeDismissal.h"
#include "Velto/workspace/PaletteEntries.h"
#include "Velto/workspace/QueryRunFace.h"
#include "Velto/workspace/TabBarLayout.h"
#include "Velto/workspace/TabMenuItems.h"
#include "Velto/workspace/TransactionControlFace.h"
#include "Velto/workspace/WorkspaceDialogTexts.h"
#include "Velto/workspace/WorkspaceToolbarItems.h"
#include "VeltoUI/style/Palette.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Writes the number in decimal as the last group of the ID, padded with zeros to its 12 digits, so
// idOf(2) ends in 000000000002. Equal numbers give equal IDs, which lets tests name a tab without
// creating one.
QUuid idOf(int n) {
    return QUuid(QStringLiteral("{00000000-0000-0000-0000-%1}").arg(n, 12, 10, QChar('0')));
}

/// Three chips 100 wide side by side: midpoints 50, 150, 250.
void threeChips(TabBarLayout& layout) {
    // The IDs count from 1 while the positions count from 0: idOf(2) is the middle chip, from 100
    // to 200.
    for (int i = 0; i < 3; ++i) {
        layout.recordFrame(idOf(i + 1), QRectF(i * 100, 0, 100, 28));
    }
}

} // namespace

TEST(TabBarLayout, InsertionIndexCountsMidpointsOfTheVisibleChips) {
    const QList<QUuid> tabs{idOf(1), idOf(2), idOf(3)};
    struct Row {
        const char* name;
        // The index is the number of counted chips whose midpoint is at or left of this position.
        // At 150 the midpoints 50 and 150 count, giving 2. At 200 the same two would count, but
        // leaving out the middle tab drops its 150 and gives 1.
        double x;
        std::optional<QUuid> excluding;
        // A hidden tab keeps the frame recorded for it earlier. Counting that frame would put a
        // drop one place too far to the right.
        std::optional<QUuid> hidden;
        QList<QUuid> tabs;
        int expected;
    } rows[] = {
        {"left of every chip", 10, {}, {}, tabs, 0},
        {"on a midpoint counts as right of it", 150, {}, {}, tabs, 2},
        {"past the last chip", 400, {}, {}, tabs, 3},
        {"excluding the middle tab", 200, idOf(2), {}, tabs, 1},
        {"the hidden tab's stale frame is ignored", 200, {}, idOf(2), tabs, 1},
        {"a tab never laid out does not count", 400, {}, {}, {idOf(1), idOf(9), idOf(2)}, 2},
        {"no tabs", 10, {}, {}, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A layout of its own for each row, so that a hidden tab set by one row can't change the
        // count in the next.
        TabBarLayout layout;
        threeChips(layout);
        layout.setHiddenTabID(row.hidden);
        EXPECT_EQ(layout.insertionIndex(row.tabs, row.excluding, row.x), row.expected);
    }
}

TEST(TabBarLayout, OnlyTheDraggedChipWithAFrameIsOffset) {
    TabBarLayout layout;
    threeChips(layout);
    // Before a drag starts no chip may be shifted, even though its frame is known.
    EXPECT_EQ(layout.dragOffset(idOf(1)), 0);
    layout.setDraggingTabID(idOf(2));
    layout.setPointerX(260);
    layout.setGrabInChip(30);
    // 260 − 30 − 100: the chip's left edge sits 30 points left of the pointer.
    EXPECT_EQ(layout.dragOffset(idOf(2)), 130);
    EXPECT_EQ(layout.dragOffset(idOf(1)), 0);
    // Without a recorded frame there is no place to measure the shift from, so the offset is 0
    // even while the drag is still on.
    layout.setChipFrames({});
    EXPECT_EQ(layout.dragOffset(idOf(2)), 0);
}

TEST(TabBarLayout, SettersNotifyOnlyOnARealChange) {
    TabBarLayout layout;
    SignalCount pointer(&layout, &TabBarLayout::pointerXChanged);
    SignalCount frames(&layout, &TabBarLayout::chipFramesChanged);
    SignalCount placeholder(&layout, &TabBarLayout::placeholderChanged);
    // The pointer already starts at 0, so of the first three calls just the change to 12 is
    // announced.
    layout.setPointerX(0);
    layout.setPointerX(12);
    layout.setPointerX(12);
    EXPECT_EQ(pointer.count(), 1);
    // NaN differs from itself, so a plain comparison of old and new value sees a change both
    // times: 1 + 2 = 3 signals. Code listening to this signal must not count on the value having
    // really moved.
    layout.setPointerX(std::nan(""));
    layout.setPointerX(std::nan(""));
    EXPECT_EQ(pointer.count(), 3) << "a value that is not a number always counts as different";
    layout.recordFrame(idOf(1), QRectF(0, 0, 10, 10));
    layout.recordFrame(idOf(1), QRectF(0, 0, 10, 10));
    EXPECT_EQ(frames.count(), 1);
    // Two separate placeholders with equal contents count as the same, so the comparison goes by
    // their fields.
    layout.setPlaceholder(TabBarLayout::Placeholder{1, "a", "s"});
    layout.setPlaceholder(TabBarLayout::Placeholder{1, "a", "s"});
    EXPECT_EQ(placeholder.count(), 1);
}

TEST(TabBarLayout, ItemsLeaveOutTheHiddenTabAndPlaceThePlaceholder) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    for (int i = 0; i < 3; ++i) {
        m->newQueryTab();
    }
    // One layout serves every row. Each row therefore sets both the placeholder and the hidden
    // tab, also to nothing, or it would inherit them from the row before.
    TabBarLayout layout;
    struct Row {
        const char* name;
        // The position among the shown tabs. One past the end is accepted and means the end: 7
        // with three tabs puts the placeholder fourth.
        std::optional<int> placeholder;
        bool hideSecond;
        QStringList expected;
    } rows[] = {
        {"tabs only", {}, false, {"Query 1", "Query 2", "Query 3"}},
        {"placeholder past the end is last",
         7,
         false,
         {"Query 1", "Query 2", "Query 3", "placeholder"}},
        {"placeholder at 0 is first", 0, false, {"placeholder", "Query 1", "Query 2", "Query 3"}},
        {"hidden second tab", {}, true, {"Query 1", "Query 3"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        layout.setPlaceholder(
            row.placeholder ? std::optional(TabBarLayout::Placeholder{*row.placeholder, "x", "y"})
                            : std::nullopt);
        layout.setHiddenTabID(row.hideSecond ? std::optional(m->tabs()[1]->id()) : std::nullopt);
        QStringList shown;
        // An item holds either a tab or the placeholder. The identity is checked first, because
        // std::get throws when asked for the alternative that isn't held.
        for (const auto& item : layout.items(m->tabs())) {
            shown.append(item.identity() == "placeholder"
                             ? QStringLiteral("placeholder")
                             : std::get<std::shared_ptr<WorkspaceTab>>(item.value)->title());
        }
        EXPECT_EQ(shown, row.expected);
    }
}

TEST(WorkspaceToolbarItems, EngineTextsOfTheFixedButtons) {
    struct Row {
        const char* name;
        DatabaseEngine engine;
        QString newQuery;
        bool activityHidden;
        QString activity;
        QString openLabel;
        QString openTip;
    } rows[] = {
        {"postgres", DatabaseEngine::postgres, "New SQL editor tab (Ctrl+T)", false,
         "Sessions, locks and long transactions (Shift+Ctrl+A)", "Open Table",
         "Open a table or view (Ctrl+P)"},
        {"mysql", DatabaseEngine::mysql, "New SQL editor tab (Ctrl+T)", false,
         "Sessions, locks and long transactions (Shift+Ctrl+A)", "Open Table",
         "Open a table or view (Ctrl+P)"},
        {"sqlite", DatabaseEngine::sqlite, "New SQL editor tab (Ctrl+T)", true,
         "Sessions, locks and long transactions (Shift+Ctrl+A)", "Open Table",
         "Open a table or view (Ctrl+P)"},
        {"mssql", DatabaseEngine::mssql, "New SQL editor tab (Ctrl+T)", false,
         "Sessions, blocking, locks and the costliest queries (Shift+Ctrl+A)", "Open Table",
         "Open a table or view (Ctrl+P)"},
        {"mongodb", DatabaseEngine::mongodb, "New query tab (Ctrl+T)", true,
         "Sessions, locks and long transactions (Shift+Ctrl+A)", "Open Collection",
         "Open a collection or view (Ctrl+P)"},
        {"redis", DatabaseEngine::redis, "New query tab (Ctrl+T)", false,
         "Connected clients and what they’re running (Shift+Ctrl+A)", "Open Keys",
         "Open keys by pattern (Ctrl+P)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The activity text is filled in even where the button is hidden: SQLite and MongoDB carry
        // the general wording. Whoever shows the button has to look at the hidden flag, not at an
        // empty tip.
        const auto t = WorkspaceToolbarItems::engineTexts(row.engine);
        EXPECT_EQ(t.newQueryTip, row.newQuery);
        EXPECT_EQ(t.activityHidden, row.activityHidden);
        EXPECT_EQ(t.activityTip, row.activity);
        EXPECT_EQ(t.openTableLabel, row.openLabel);
        EXPECT_EQ(t.openTableTip, row.openTip);
    }
    // Pins the sizes of both lists, so adding or removing a toolbar item has to be followed here.
    // The first list is longer by six identifiers than the toolbar's own.
    EXPECT_EQ(WorkspaceToolbarItems::itemIdentifiers().size(), 18);
    EXPECT_EQ(WorkspaceToolbarItems::ownIdentifiers().size(), 12);
}

TEST(WorkspaceToolbarItems, ANewWindowThatIsStillConnecting) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    // The session was never connected, so the fixed buttons are all disabled, while the state can
    // still be computed without a server.
    const auto s = WorkspaceToolbarItems::compute(*m);
    EXPECT_FALSE(s.newQuery.enabled);
    EXPECT_FALSE(s.activity.enabled);
    EXPECT_FALSE(s.openTable.enabled);
    EXPECT_FALSE(s.transactionShown);
    // Compared with the session instead of a fixed value, so the check holds whichever way a new
    // session starts.
    EXPECT_EQ(s.readOnlyShown, m->session()->isReadOnly());
    EXPECT_TRUE(s.contentHidden) << "no selected tab";
    EXPECT_FALSE(s.modesShown);
    EXPECT_EQ(s.principal.kind, WorkspaceToolbarItems::Principal::Kind::none);
    // A profile without an engine reads as PostgreSQL.
    EXPECT_EQ(s.openTable.label, "Open Table");
}

TEST(WorkspaceToolbarItems, CentreAndContextActionsFollowTheSelectedTab) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    // A real SQLite session on a file in the temporary directory, so the model acts as connected
    // without any server.
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    auto s = WorkspaceToolbarItems::compute(*m);
    EXPECT_TRUE(s.newQuery.enabled);
    EXPECT_TRUE(s.activity.hidden) << "no activity monitor for SQLite";
    // It was enabled once connected, with nothing behind it yet.
    EXPECT_FALSE(s.activity.enabled);

    auto q = m->newQueryTab("select 1");
    s = WorkspaceToolbarItems::compute(*m);
    EXPECT_EQ(s.principal.kind, WorkspaceToolbarItems::Principal::Kind::query);
    // The toolbar state points at the very tab that was created, which makes the selected tab the
    // one its controls work on.
    EXPECT_EQ(s.principal.query, q.get());
    EXPECT_FALSE(s.contentHidden);
    // A query tab's actions come as Format, History and the assistant, and a table tab's as
    // Filter, Reload and Export. The checks use the positions, so a new order would break them.
    auto actions = WorkspaceToolbarItems::contextActions(*m);
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0].title, "Format");
    EXPECT_FALSE(actions[0].isHidden);
    EXPECT_EQ(actions[1].tip, QString("HistoryTip"));
    // The assistant's button toggles the tab's panel.
    EXPECT_EQ(actions[2].help, "Ask Claude to write, fix or explain SQL (Ctrl+L)");
    EXPECT_TRUE(actions[2].isEnabled);
    actions[2].perform();
    EXPECT_TRUE(q->assistant().isPresented());
    actions[2].perform();
    EXPECT_FALSE(q->assistant().isPresented());
    actions[1].perform();
    EXPECT_TRUE(q->showHistory());

    // A table tab: the Data/Structure switch; Filter's symbol and badge follow the filters,
    // and Filter toggles the table's filter bar. Export does nothing yet, so it is disabled.
    f.made.clear();
    m->openTable(relation(10, "main", "albums"), true);
    // The fixture records the table models made for tabs. The list was emptied just before, so its
    // first entry is the model of the table opened here, with counters the test can read.
    ASSERT_EQ(f.made.size(), 1);
    auto table = f.made.first();
    s = WorkspaceToolbarItems::compute(*m);
    EXPECT_TRUE(s.modesShown);
    EXPECT_TRUE(s.contentHidden);
    actions = WorkspaceToolbarItems::contextActions(*m);
    EXPECT_EQ(actions[0].symbol, "line.3.horizontal.decrease.circle");
    EXPECT_EQ(actions[0].badge, 0);
    EXPECT_TRUE(actions[0].isEnabled);
    EXPECT_EQ(actions[0].tip, QString("FilterTip"));
    actions[0].perform();
    EXPECT_EQ(table->filterToggles, 1);
    EXPECT_TRUE(table->showFilters);
    // A condition typed by hand counts as one filter although no other is set: the badge goes from
    // 0 to 1 and the symbol changes to its filled form.
    table->rawWhere = QStringLiteral("id > 3");
    table->setMode(TableTabModel::Mode::structure);
    // The actions are a snapshot of the moment they were asked for, so they have to be fetched
    // again after the filter and the mode changed. In structure mode Filter is off and Reload
    // stays on.
    actions = WorkspaceToolbarItems::contextActions(*m);
    EXPECT_EQ(actions[0].symbol, "line.3.horizontal.decrease.circle.fill");
    EXPECT_EQ(actions[0].badge, 1);
    EXPECT_FALSE(actions[0].isEnabled);
    EXPECT_TRUE(actions[1].isEnabled);
    EXPECT_FALSE(actions[2].isEnabled);
    // Reload asks about pending changes first and reloads after the user agrees.
    const int reloads = table->reloads;
    // The edit is made after the actions were fetched, and Reload still asks first. The check for
    // pending changes therefore happens when the action runs, not when it is built.
    table->rowEdits = true;
    actions[1].perform();
    EXPECT_EQ(table->reloads, reloads);
    // Stands for the user agreeing to discard. The reload held back above runs now, exactly once,
    // counted from the value taken before it.
    table->confirmDiscard();
    EXPECT_EQ(table->reloads, reloads + 1);

    // With no tab selected the actions are still listed, as disabled entries, so code that reads
    // them by position still finds them. The tip disappears too.
    m->setSelectedTabID(std::nullopt);
    actions = WorkspaceToolbarItems::contextActions(*m);
    for (const auto& a : actions) {
        EXPECT_FALSE(a.isEnabled) << a.title.toStdString();
    }
    EXPECT_FALSE(actions[0].tip);
    // Closes the database before the temporary directory, which holds its file, is removed at the
    // end of the test.
    session->disconnect();
}

TEST(WorkspaceToolbarItems, QueryTabActionsByEngine) {
    struct Row {
        const char* name;
        DatabaseEngine engine;
        bool formatHidden;
        QString noun;
    } rows[] = {
        {"postgres", DatabaseEngine::postgres, false, "SQL"},
        {"sqlserver", DatabaseEngine::mssql, false, "SQL"},
        {"mongodb", DatabaseEngine::mongodb, true, "queries"},
        {"redis", DatabaseEngine::redis, true, "commands"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        // The engine has to be in the profile before the session and the model are made from the
        // fixture, as the texts follow the engine.
        f.profile.setEngine(row.engine);
        auto m = f.make(f.idleSession());
        m->newQueryTab();
        const auto actions = WorkspaceToolbarItems::contextActions(*m);
        EXPECT_EQ(actions[0].isHidden, row.formatHidden);
        EXPECT_EQ(actions[2].help, "Ask Claude to write, fix or explain " + row.noun + " (Ctrl+L)");
    }
}

TEST(TransactionControlFace, HiddenWhileNotConnectedAndBeginAsOnlyForPostgres) {
    struct Row {
        const char* name;
        std::optional<DatabaseEngine> engine;
        bool beginAs;
    } rows[] = {
        {"no engine", std::nullopt, true},       {"postgres", DatabaseEngine::postgres, true},
        {"mysql", DatabaseEngine::mysql, false}, {"sqlite", DatabaseEngine::sqlite, false},
        {"mssql", DatabaseEngine::mssql, false}, {"mongodb", DatabaseEngine::mongodb, false},
        {"redis", DatabaseEngine::redis, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        // Written to the field directly, because this also allows the row in which the profile has
        // no engine at all. That row behaves like PostgreSQL.
        f.profile.engineValue = row.engine;
        auto m = f.make(f.idleSession());
        const auto face = TransactionControlFace::make(*m);
        EXPECT_EQ(face.kind, TransactionControlFace::Kind::hidden);
        // Whether "begin as" is offered depends on the engine alone and is worked out even while
        // the control is hidden.
        EXPECT_EQ(face.beginAsOffered, row.beginAs);
        EXPECT_FALSE(face.beginEnabled) << "Not connected.";
    }
}

TEST(TransactionControlFace, ManualCommitOpenAndRunningFacesOnSQLite) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    // Being connected is not enough to show the control: outside manual commit and with no
    // transaction open it stays hidden.
    EXPECT_EQ(TransactionControlFace::make(*m).kind, TransactionControlFace::Kind::hidden);
    session->setManualCommit(true);
    auto face = TransactionControlFace::make(*m);
    EXPECT_EQ(face.kind, TransactionControlFace::Kind::manualCommit);
    EXPECT_TRUE(face.beginEnabled);
    EXPECT_FALSE(face.beginAsOffered);
    // Manual commit is turned off again, so the open face below comes from the transaction the
    // model begins and not from this setting.
    session->setManualCommit(false);

    m->beginTransaction(std::nullopt, false);
    // Beginning runs asynchronously. Both conditions are needed: the session may already be in the
    // transaction while the model still counts as beginning, and the face could then differ.
    ASSERT_TRUE(
        waitUntil([&] { return session->isInTransaction() && !m->isBeginningTransaction(); }));
    face = TransactionControlFace::make(*m);
    EXPECT_EQ(face.kind, TransactionControlFace::Kind::open);
    EXPECT_EQ(face.symbol, "arrow.triangle.branch");
    EXPECT_TRUE(face.commitShown);
    EXPECT_TRUE(face.commitEnabled);
    EXPECT_EQ(face.commitToolTip, "Make everything run in this transaction permanent (Alt+Ctrl+S)");
    EXPECT_EQ(face.rollbackToolTip, "Undo everything run in this transaction");
    EXPECT_FALSE(face.beginEnabled);

    // The argument false means roll back, as the notice below shows. The wait again covers the
    // session and the model, since the notice belongs to the finished step.
    m->endTransaction(false);
    ASSERT_TRUE(
        waitUntil([&] { return !session->isInTransaction() && !m->isEndingTransaction(); }));
    EXPECT_EQ(m->transactionNotice()->message, "Transaction rolled back.");
    session->disconnect();
}

TEST(TipsActedOn, HistoryExplainReviewAndUnlockCloseTheirTips) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    // The table needs its primary key: a result can be edited only when its rows can be
    // identified, and the review step below needs such an editor.
    auto made = m->newQueryTab("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT);\n"
                               "INSERT INTO t VALUES (1, 'a');");
    made->run(true);
    // Two statements give two runs. Waiting for the count as well as for the end avoids passing
    // before the first run has been added.
    ASSERT_TRUE(waitUntil([&] { return made->runs().size() == 2 && !made->isRunning(); }));
    // The table was created after the session connected. The catalog has to be loaded again before
    // the next query's result can be matched to it and its key.
    runTask(session->reloadCatalog(), std::chrono::seconds(10), "reload the catalog");

    auto q = m->newQueryTab("SELECT * FROM t;");
    q->setShowHistory(true);
    q->setShowHistory(false);
    EXPECT_EQ(f.tipsActedOn, (QStringList{"HistoryTip"})) << "only showing it counts";

    q->run(true);
    ASSERT_TRUE(waitUntil([&] { return q->runs().size() == 1 && !q->isRunning(); }));
    // The editor is attached once the result's key is known, which may be after the run ends.
    ASSERT_TRUE(waitUntil([&] { return q->runs().last()->editor() != nullptr; }))
        << "a result of a keyed table is editable";
    // The review is opened on the result's editor and not on the tab, so this also proves that an
    // editor attached late still reports to the same list.
    q->runs().last()->editor()->setShowReview(true);
    EXPECT_EQ(f.tipsActedOn.last(), "ReviewTip");

    q->explain(false);
    ASSERT_TRUE(waitUntil([&] { return !q->isRunning(); }));
    EXPECT_EQ(f.tipsActedOn.last(), "ExplainTip");

    // Locking goes straight to the session and adds no tip. The unlock that follows goes through
    // the model, and that is what counts as acting on the tip.
    runTask(session->setReadOnly(true, std::chrono::seconds(600)), std::chrono::seconds(10),
            "lock");
    runTask(m->setReadOnly(false), std::chrono::seconds(10), "allow changes");
    EXPECT_EQ(f.tipsActedOn.last(), "ReadOnlyTip");
    // One entry for each of the four actions. The runs, the catalog reload and the lock must not
    // have added any.
    EXPECT_EQ(f.tipsActedOn.size(), 4);
    session->disconnect();
}

TEST(NoticeDismissal, ASuccessNoticeLeavesAfterThreeSecondsOnlyIfStillShown) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    ManualClock clock;
    // Created before the notice is set, as it has to see the change in order to start its wait. It
    // works on the given clock, so no real time passes.
    TransactionNoticeDismissal dismissal(*m, clock);
    m->setTransactionNotice(TransactionNotice::make("Transaction committed.", false));
    // One millisecond short of the three seconds, and the next step lands exactly on them.
    // Together the two checks fix the limit itself.
    clock.advance(2999ms);
    EXPECT_TRUE(m->transactionNotice());
    clock.advance(1ms);
    EXPECT_FALSE(m->transactionNotice());

    // A second notice within the three seconds stays its own full three seconds.
    m->setTransactionNotice(TransactionNotice::make("Transaction committed.", false));
    clock.advance(2000ms);
    const auto second = TransactionNotice::make("Transaction rolled back.", false);
    m->setTransactionNotice(second);
    // This is 4000 ms after the first notice but 2000 ms after the second. The first one's wait
    // ended at 3000 ms and must not take away the newer notice, so the wait has to be tied to its
    // own notice.
    clock.advance(2000ms);
    ASSERT_TRUE(m->transactionNotice());
    EXPECT_EQ(m->transactionNotice()->id, second.id);
    clock.advance(1000ms);
    EXPECT_FALSE(m->transactionNotice());

    // An error stays until closed.
    m->setTransactionNotice(TransactionNotice::make("Commit failed: boom", true));
    clock.advance(60s);
    EXPECT_TRUE(m->transactionNotice());
    // For an error no wait may even be started. A pending one would show that the notice is merely
    // still within its time.
    EXPECT_EQ(clock.pending(), 0);
}

TEST(NoticeDismissal, ReconnectNoticesTimeOutAfterFiveSecondsUnlessRolledBack) {
    struct Row {
        const char* name;
        QString text;
        // Decided by the wording: the texts that must stay are the ones that speak of a rolled
        // back transaction. Changing those texts can therefore change how long they are shown.
        bool stays;
    } rows[] = {
        {"reconnected", "Reconnected.", false},
        {"new settings", "Reconnected with the new settings.", false},
        {"lost transaction",
         "Reconnected. The open transaction was rolled back when the connection dropped.", true},
        {"new settings, lost transaction",
         "Reconnected with the new settings. The open transaction was rolled back.", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        auto session = f.idleSession();
        ManualClock clock;
        ConnectionNoticeDismissal dismissal(session, clock);
        session->setReconnectNotice(row.text);
        clock.advance(4999ms);
        EXPECT_TRUE(session->reconnectNotice());
        clock.advance(1ms);
        // The clock has now moved by exactly 5000 ms. A text that stays is still there at the
        // limit where the others are gone.
        EXPECT_EQ(session->reconnectNotice().has_value(), row.stays);
    }
}

TEST(NoticeDismissal, ANewReconnectTextRestartsTheWait) {
    WorkspaceFixture f;
    auto session = f.idleSession();
    ManualClock clock;
    ConnectionNoticeDismissal dismissal(session, clock);
    session->setReconnectNotice(QStringLiteral("Reconnected."));
    clock.advance(4000ms);
    session->setReconnectNotice(QStringLiteral("Reconnected with the new settings."));
    // In all 8000 ms have passed, but the second text has been up for 4000 ms. A wait still
    // running from the first text would have removed it at 5000 ms, 1000 ms after it appeared.
    clock.advance(4000ms);
    EXPECT_EQ(session->reconnectNotice(), QString("Reconnected with the new settings."));
    clock.advance(1000ms);
    EXPECT_FALSE(session->reconnectNotice());
}

TEST(ConnectionSummary, ShortVersionTexts) {
    struct Row {
        const char* name;
        DatabaseEngine engine;
        QString version;
        // PostgreSQL keeps the first word of the version, so "16.2 (Debian …)" becomes "PG 16.2".
        // A MySQL profile whose server names MariaDB gets that name, with the suffix cut off. SQL
        // Server keeps its first four words and Redis the bare number. Blank text gives no value
        // rather than a lone product name.
        std::optional<QString> expected;
    } rows[] = {
        {"postgres", DatabaseEngine::postgres, "16.2 (Debian 16.2-1.pgdg120+2)", "PG 16.2"},
        {"mariadb on mysql", DatabaseEngine::mysql, "10.11.6-MariaDB", "MariaDB 10.11.6"},
        {"mysql", DatabaseEngine::mysql, "8.0.36", "MySQL 8.0.36"},
        {"sql server", DatabaseEngine::mssql, "Microsoft SQL Server 2022 16.0.4135.4",
         "Microsoft SQL Server 2022"},
        {"redis", DatabaseEngine::redis, "7.0.15", "7.0.15"},
        {"sqlite", DatabaseEngine::sqlite, "3.40.1", "SQLite 3.40.1"},
        {"no words", DatabaseEngine::postgres, "   ", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PGSessionInfo info;
        info.serverVersionString = row.version;
        EXPECT_EQ(ConnectionSummary::shortVersion(info, row.engine), row.expected);
    }
    EXPECT_EQ(ConnectionSummary::processIDLabel(DatabaseEngine::postgres), "Backend PID");
    EXPECT_EQ(ConnectionSummary::processIDLabel(DatabaseEngine::mssql), "Session ID");
    EXPECT_EQ(ConnectionSummary::processIDLabel(DatabaseEngine::redis), "Client ID");
    EXPECT_EQ(ConnectionSummary::processIDLabel(DatabaseEngine::mongodb), "Connection ID");
    // A path with no file behind it gives a text and not an error, so the caller can show the
    // result as it is.
    EXPECT_EQ(ConnectionSummary::fileSizeText("/nonexistent/velto.db"), "size unknown");
}

TEST(ConnectionSummary, AnIdleSessionIsGrayAndConnecting) {
    WorkspaceFixture f;
    auto session = f.idleSession();
    EXPECT_EQ(ConnectionSummary::statusColor(*session), Palette::gray());
    EXPECT_TRUE(ConnectionSummary::toolTip(*session).endsWith(" · connecting"));
    EXPECT_TRUE(ConnectionSummary::detailRows(*session).isEmpty());
}

TEST(ConnectionSummary, ClusterLinesFollowTheSummaryAndTheReachedNode) {
    const QString reachedTip =
        "The node this connection reached: CLIENT, CONFIG GET and CLUSTER commands go there";
    PGSessionInfo at7000;
    at7000.host = "10.0.0.5";
    at7000.port = "7000";
    // The same server and port, but known by a host name. The comparison is made on the text and
    // looks up no names, so it can't match a reached numeric address and the node line appears.
    PGSessionInfo named = at7000;
    named.host = "redis.example";
    using Line = ConnectionSummary::DetailLine;
    const Line three{"Cluster", "3 primaries, 3 replicas", ""};
    struct Row {
        const char* name;
        // The replica count separates two cases: 0 means that there are none and the text leaves
        // them out ("1 primary"), while no value means that the layout couldn't be read and the
        // text says so.
        std::optional<RedisClusterSummary> cluster;
        std::optional<PGSessionInfo> info;
        QList<Line> lines;
    } rows[] = {
        {"no cluster (standalone or another engine)", std::nullopt, at7000, {}},
        {"reached is the session's address",
         RedisClusterSummary{3, 3, "10.0.0.5:7000"},
         at7000,
         {three}},
        {"reached elsewhere",
         RedisClusterSummary{3, 3, "10.0.0.6:7001"},
         at7000,
         {three, {"Node", "10.0.0.6:7001", reachedTip}}},
        {"a host name never equals an address",
         RedisClusterSummary{3, 3, "10.0.0.5:7000"},
         named,
         {three, {"Node", "10.0.0.5:7000", reachedTip}}},
        {"no reached address", RedisClusterSummary{3, 3, std::nullopt}, std::nullopt, {three}},
        {"no info but a reached address",
         RedisClusterSummary{1, 0, "10.0.0.5:7000"},
         std::nullopt,
         {{"Cluster", "1 primary", ""}, {"Node", "10.0.0.5:7000", reachedTip}}},
        {"layout unreadable",
         RedisClusterSummary{2, std::nullopt, std::nullopt},
         at7000,
         {{"Cluster", "2 primaries; this user can’t read its layout", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The node line is there to tell of a difference. It is left out when the reached address
        // equals the session's host and port joined by a colon, and also when no address was
        // reached. Without session info there is nothing to equal, so a reached address is shown.
        EXPECT_EQ(ConnectionSummary::clusterLines(row.cluster, row.info), row.lines);
    }
    WorkspaceFixture f;
    EXPECT_TRUE(ConnectionSummary::clusterLines(*f.idleSession()).isEmpty());
}

TEST(EmptyWorkspaceContent, RowsByEngine) {
    struct Row {
        const char* name;
        DatabaseEngine engine;
        QStringList titles;
        QString queryDetail;
    } rows[] = {
        {"postgres",
         DatabaseEngine::postgres,
         {"Open Table…", "New Query", "Activity", "Diagram"},
         "A SQL editor, with completion"},
        {"sqlite",
         DatabaseEngine::sqlite,
         {"Open Table…", "New Query", "Diagram"},
         "A SQL editor, with completion"},
        {"mongodb",
         DatabaseEngine::mongodb,
         {"Open Collection…", "New Query", "Diagram"},
         "A mongosh editor, with completion"},
        {"redis",
         DatabaseEngine::redis,
         {"Open Keys…", "New Query", "Activity"},
         "Commands as redis-cli takes them, with completion"},
        {"mssql",
         DatabaseEngine::mssql,
         {"Open Table…", "New Query", "Activity", "Diagram"},
         "A T-SQL editor, with completion"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList titles;
        for (const auto& r : EmptyWorkspaceContent::rows(row.engine)) {
            titles.append(r.title);
        }
        EXPECT_EQ(titles, row.titles);
        // The second row is "New Query" for each engine listed, so the index is safe to use.
        // Engines drop rows after it: SQLite and MongoDB have no Activity, Redis no Diagram.
        EXPECT_EQ(EmptyWorkspaceContent::rows(row.engine)[1].detail, row.queryDetail);
    }
    EXPECT_EQ(EmptyWorkspaceContent::rows(DatabaseEngine::postgres)[0].shortcut, "Ctrl+P");
}

TEST(EmptyWorkspaceContent, CatalogSummaryCountsTablesAndViews) {
    Catalog catalog;
    catalog.schemas = {CatalogSchema{1, "public"}, CatalogSchema{2, "other"}};
    auto add = [&](OID oid, OID schema, const char* name, RelationKind kind) {
        CatalogRelation r = relation(oid, schema == 1 ? "public" : "other", name, kind);
        // The helper is given the schema's name, while the link to the schema goes by its OID,
        // which is set by hand here. Both have to name the same schema for the counts to come out
        // right.
        r.schemaOID = schema;
        catalog.relations.insert(oid, r);
    };
    add(10, 1, "albums", RelationKind::table);
    add(11, 1, "top", RelationKind::materializedView);
    add(12, 1, "recent", RelationKind::materializedView);
    // A sequence counts neither as a table nor as a view, so "public" stays at one table and two
    // views. In "other" the partitioned table counts as a table, which makes two.
    add(13, 1, "ids", RelationKind::sequence);
    add(20, 2, "a", RelationKind::table);
    add(21, 2, "b", RelationKind::partitionedTable);
    struct Row {
        const char* name;
        QString schema;
        DatabaseEngine engine;
        // A kind with a count of zero is left out together with its separator, and the noun
        // follows the number: "1 table" but "2 tables". A schema that isn't found gives empty
        // text, as does having no catalog.
        QString expected;
    } rows[] = {
        {"one table, two views", "public", DatabaseEngine::postgres, "1 table · 2 views"},
        {"tables only", "other", DatabaseEngine::postgres, "2 tables"},
        {"mongodb noun", "other", DatabaseEngine::mongodb, "2 collections"},
        {"redis noun", "other", DatabaseEngine::redis, "2 key patterns"},
        {"schema not in the catalog", "missing", DatabaseEngine::postgres, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EmptyWorkspaceContent::catalogSummary(&catalog, row.schema, row.engine),
                  row.expected);
    }
    EXPECT_EQ(EmptyWorkspaceContent::catalogSummary(nullptr, "public", DatabaseEngine::postgres),
              "");
}

TEST(QueryRunFace, ExplainAndRunAllByEngine) {
    struct Row {
        const char* name;
        std::optional<DatabaseEngine> engine;
        // PostgreSQL and SQL Server offer a menu of ways to explain, MySQL, SQLite and MongoDB one
        // button, and Redis nothing. No engine is treated as PostgreSQL.
        QueryRunFace::Explain explain;
        QString runAll;
    } rows[] = {
        {"no engine", std::nullopt, QueryRunFace::Explain::menu,
         "Run every statement (Shift+Ctrl+Return)"},
        {"postgres", DatabaseEngine::postgres, QueryRunFace::Explain::menu,
         "Run every statement (Shift+Ctrl+Return)"},
        {"mssql", DatabaseEngine::mssql, QueryRunFace::Explain::menu,
         "Run every batch (Shift+Ctrl+Return)"},
        {"mysql", DatabaseEngine::mysql, QueryRunFace::Explain::button,
         "Run every statement (Shift+Ctrl+Return)"},
        {"sqlite", DatabaseEngine::sqlite, QueryRunFace::Explain::button,
         "Run every statement (Shift+Ctrl+Return)"},
        {"mongodb", DatabaseEngine::mongodb, QueryRunFace::Explain::button,
         "Run every statement (Shift+Ctrl+Return)"},
        {"redis", DatabaseEngine::redis, QueryRunFace::Explain::none,
         "Run every statement (Shift+Ctrl+Return)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto f = QueryRunFace::make(false, row.engine);
        EXPECT_EQ(f.explain, row.explain);
        EXPECT_EQ(f.runAllToolTip, row.runAll);
        EXPECT_FALSE(f.running);
    }
    // Running is passed in and does not depend on the engine, so it is set even when the engine is
    // unknown.
    EXPECT_TRUE(QueryRunFace::make(true, std::nullopt).running);
}

TEST(TabMenuItems, MenusByTabAndWindow) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    m->openTable(relation(10, "public", "albums"), true);
    m->newQueryTab();
    m->newQueryTab();
    m->openTable(relation(11, "public", "songs"), false); // a preview, after the selection
    ASSERT_EQ(m->tabs().size(), 4);
    const auto preview = m->tabs()[3];
    // The next steps rely on this tab being a preview, since "Keep Open" is in the menu for a
    // preview and not for a kept tab.
    ASSERT_TRUE(preview->isPreview());
    // Moves the preview to the front, which gives the order songs, albums, query, query. Index 0
    // then has tabs to its right, index 1 is the kept table and index 3 is the last tab.
    m->moveTab(preview, 0, false);
    EXPECT_EQ(TabMenuItems::titles(TabMenuItems::items(*m, m->tabs()[0])),
              (QStringList{"Keep Open", "Duplicate Tab", "Move to New Window", "-", "Copy Name",
                           "-", "Close Tab", "Close Other Tabs", "Close Tabs to the Right"}));
    EXPECT_EQ(
        TabMenuItems::titles(TabMenuItems::items(*m, m->tabs()[3])),
        (QStringList{"Duplicate Tab", "Move to New Window", "-", "Close Tab", "Close Other Tabs"}))
        << "a query tab without a file source: no second group, not the last: no Close to Right";

    // A window with a single tab offers neither moving it to a new window nor closing other tabs,
    // since both need a second tab.
    auto single = f.make(f.idleSession());
    single->newQueryTab();
    EXPECT_EQ(TabMenuItems::titles(TabMenuItems::items(*single, single->tabs()[0])),
              (QStringList{"Duplicate Tab", "-", "Close Tab"}));

    EXPECT_EQ(TabMenuItems::newWindowFrame(std::nullopt), QRectF(230, 230, 1200, 760));
    // The new window keeps the size of the old one and is shifted by 30 in both directions, from
    // (10, 20) to (40, 50), so it doesn't cover the old one exactly.
    EXPECT_EQ(TabMenuItems::newWindowFrame(QRectF(10, 20, 800, 600)), QRectF(40, 50, 800, 600));
    // Quoted only where the dialect needs it.
    EXPECT_EQ(TabMenuItems::copyNameText(*m, *m->tabs()[1]), "public.albums");
}

TEST(WorkspaceDialogTexts, GoToRowKeepsNumbersOnly) {
    using P = WorkspaceDialogTexts::RowParse;
    struct Row {
        const char* name;
        QString typed;
        P kind;
        // Stays 0 for empty and invalid input. A typed "0" is also 0 but comes as a number, so the
        // kind has to be checked before the value is used.
        qint64 n;
    } rows[] = {
        {"thousands separator", "1,234", P::number, 1234},
        {"letters dropped", "12a3", P::number, 123},
        {"letters only", "abc", P::empty, 0},
        {"zero goes to the model", "0", P::number, 0},
        {"sign dropped", "-5", P::number, 5},
        {"too large", "99999999999999999999", P::invalid, 0},
        {"superscript digit", "1²", P::invalid, 0},
        {"arabic-indic digit", "١٢", P::invalid, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Characters such as commas, letters and signs are dropped and the rest is read, so "12a3"
        // becomes 123 and "-5" becomes 5. Digits outside 0 to 9 are not dropped but make the input
        // invalid: "1²" must not turn into row 1. Twenty nines are beyond what qint64 can hold.
        const auto [kind, n] = WorkspaceDialogTexts::parseRow(row.typed);
        EXPECT_EQ(kind, row.kind);
        EXPECT_EQ(n, row.n);
    }
}

TEST(WorkspaceDialogTexts, CommitAndUnlockTexts) {
    ConnectionProfile p;
    p.name = "Orders";
    p.environment = ConnectionEnvironment::production;
    EXPECT_EQ(WorkspaceDialogTexts::commitTitle(p), "Commit the transaction on PRODUCTION?");
    EXPECT_EQ(WorkspaceDialogTexts::commitButton(p), "Commit to Production");
    EXPECT_EQ(WorkspaceDialogTexts::commitMessage(p),
              "Everything run in this transaction becomes permanent on Orders.");
    EXPECT_EQ(WorkspaceDialogTexts::unlockMessage(p),
              "This is a production connection. It will lock again automatically.");
    // The question before a Redis EXEC had words of its own in place of the commit's; it
    // asks in the commit's words, and says what EXEC does after them.
    ConnectionProfile redis = p;
    // The copy was made while the profile was marked as production, so the title and button stay
    // those of production and just the message gains a sentence.
    redis.setEngine(DatabaseEngine::redis);
    EXPECT_EQ(WorkspaceDialogTexts::commitTitle(redis), "Commit the transaction on PRODUCTION?");
    EXPECT_EQ(WorkspaceDialogTexts::commitButton(redis), "Commit to Production");
    EXPECT_EQ(WorkspaceDialogTexts::commitMessage(redis),
              "Everything run in this transaction becomes permanent on Orders. EXEC runs the "
              "commands queued in it.");
    // Without an environment the sentence naming it is left out, while the one about locking again
    // remains.
    p.environment = ConnectionEnvironment::none;
    EXPECT_EQ(WorkspaceDialogTexts::unlockMessage(p), "It will lock again automatically.");
    EXPECT_EQ(WorkspaceDialogTexts::deleteQueryTitle(""), "Delete the saved query “”?");
}

TEST(DragGhost, SnapshotScale) {
    EXPECT_EQ(DragGhost::contentSize(std::nullopt), QSizeF(320, 200));
    // The scale is 0.45 with the width limited to 560. A width of 1400 would give 630, so the
    // scale drops to 560 / 1400 = 0.4 and the height becomes 700 × 0.4 = 280. A width of 1000
    // gives 450 and stays under the limit.
    EXPECT_EQ(DragGhost::contentSize(QSizeF(1400, 700)), QSizeF(560, 280));
    EXPECT_EQ(DragGhost::contentSize(QSizeF(1000, 600)), QSizeF(450, 270));
    // There is no lower limit: a very narrow window gives a width below one, and the proportions
    // are kept.
    EXPECT_EQ(DragGhost::contentSize(QSizeF(1, 100)), QSizeF(0.45, 45));
}

TEST(PaletteEntries, LettersInOrderMatchBestFirst) {
    struct Row {
        const char* name;
        QString query;
        QString title;
        bool matches;
    } rows[] = {
        {"prefix", "run", "Run All", true},
        {"scattered letters", "rnal", "Run All", true},
        {"case folded", "RUN A", "Run All", true},
        {"letters out of order", "lar", "Run All", false},
        {"empty query", "", "anything", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A score exists when the letters appear in the title in the typed order, with gaps
        // allowed: "rnal" is found in "Run All", but "lar" is not, as no "a" follows an "l". An
        // empty query matches everything, so the whole list shows before typing.
        EXPECT_EQ(PaletteEntries::score(row.query, row.title).has_value(), row.matches);
    }
    QList<PaletteEntries::Entry> entries;
    // The best match is put last, so finding it first proves that the result is sorted and not
    // just filtered.
    for (const char* t : {"Explain All", "Run Statement", "Run All"}) {
        PaletteEntries::Entry e;
        e.title = t;
        entries.append(e);
    }
    // "Run Statement" matches as well, taking its "a" from the second word, so the order depends
    // on the score. "Explain All" has no "r" and drops out.
    const auto found = PaletteEntries::filtered(entries, "run a");
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found.first().title, "Run All");
}

TEST(PaletteEntries, TheMenusRunAllIsOfferedForAnIdleQueryTab) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    m->newQueryTab("select 1");
    // The second argument chooses between commands (false) and the relations that can be opened
    // (true). "runal" is typed without the space, which must not keep "Run All" from being found.
    const auto found = PaletteEntries::filtered(PaletteEntries::entries(*m, false), "runal");
    ASSERT_FALSE(found.isEmpty());
    EXPECT_EQ(found.first().title, "Run All");
    // The command is what connects the entry to the menu's action. The title is what the user sees
    // and searches.
    EXPECT_EQ(found.first().command, "runAll");
    EXPECT_TRUE(PaletteEntries::entries(*m, true).isEmpty())
        << "an empty database has no relations";
    session->disconnect();
}
