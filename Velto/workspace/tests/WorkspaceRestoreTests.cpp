// Saving and restoring a window's open tabs, and following catalog reloads, on sessions of
// temporary SQLite files.

#include "WorkspaceTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"
#include "Velto/query/QueryDrafts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// The strings are taken by value, so the coroutine frame owns them across each co_await. The
// connection is closed before the task ends, so the session under test later opens a finished file
// by itself.
QCoro::Task<void> createDatabase(QString path, QString sql) {
    auto connection = co_await SQLiteConnection::open(path, false, true, "fixture");
    co_await connection->queryAll(sql);
    co_await connection->close();
}

// Holds its own shared_ptr, which keeps the session alive in the coroutine frame until connect has
// finished.
QCoro::Task<void> connectSession(std::shared_ptr<DatabaseSession> session) {
    co_await session->connect();
}

// Adds real SQLite files to the fixture for tests that need a catalog, a transaction or a running
// statement. Tests that must stay without a catalog use idleSession instead.
struct SQLiteWorkspace : WorkspaceFixture {
    /// A connected session on a new file holding the tables.
    std::shared_ptr<DatabaseSession> connected(const QStringList& tables) {
        // The counter gives each call on one fixture a new file: db0.sqlite, then db1.sqlite.
        const QString path = dir.filePath(QString("db%1.sqlite").arg(files++));
        QString sql;
        for (const QString& t : tables) {
            sql += "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY);";
        }
        // Needs no semicolon as the last statement, and leaves something to run even when the
        // table list is empty.
        sql += "PRAGMA user_version = 1";
        runTask(createDatabase(path, sql));
        // Changes the fixture's own profile, and does so before the session is created from it.
        // Records and windows built later from f.profile therefore belong to the same SQLite
        // connection.
        profile.setEngine(DatabaseEngine::sqlite);
        profile.filePath = path;
        auto session = DatabaseSession::create(profile, PGConnectionConfig{});
        runTask(connectSession(session));
        // An EXPECT, because the ASSERT macros return without a value and can't be used in a
        // function that returns one.
        EXPECT_EQ(session->state(), DatabaseSession::State::connected());
        return session;
    }
    int files = 0;
};

// Builds the record a closed window would have left for a table tab. The window and profile IDs
// are only stored in it; the caller must save it under the same ones.
TabTransfer savedTable(const QUuid& window, const QUuid& profile, const QString& name) {
    TabTransfer t;
    t.kind = TabTransfer::Kind::table;
    t.tabID = QUuid::createUuid();
    t.sourceWindowID = window;
    t.sourceProfileID = profile;
    t.title = name;
    t.schema = "main";
    t.table = name;
    t.filters = nlohmann::json::array();
    t.matchAll = false;
    t.rawWhere = "id > 1";
    t.sort = nlohmann::json::array();
    // Only "b" was left showing its structure, so a test can tell from the mode of the restored
    // tab that this field was carried over.
    t.showStructure = name == "b";
    return t;
}

// Each call makes a new query ID, so two calls are never the same query. A test that needs one
// query in two windows copies the record instead.
TabTransfer savedQuery(const QUuid& window, const QUuid& profile) {
    TabTransfer t;
    t.kind = TabTransfer::Kind::query;
    t.tabID = QUuid::createUuid();
    t.sourceWindowID = window;
    t.sourceProfileID = profile;
    t.title = "Query 1";
    t.queryID = QUuid::createUuid();
    t.sql = "SELECT 1";
    return t;
}

// Keeps the order of the saved tabs, since the tests compare places as well as names.
QStringList savedTitles(const OpenTabs::Window& window) {
    QStringList out;
    for (const TabTransfer& t : window.tabs) {
        out.append(t.title);
    }
    return out;
}

} // namespace

// Follows one saved window through both stages of a restore: restoreTabs opens what needs no
// catalog, and openPendingTables puts the tables in around it once the catalog can be asked.
TEST(WorkspaceRestore, TablesComeBackInTheirSavedPlacesAroundTheTabsThatWait) {
    struct Row {
        const char* name;
        QStringList tables;
        QStringList opened;
        QStringList saved;
    };
    // In the second row the saved record of "a" finds no table. It makes no tab, "Query 1" moves
    // up to the first place, and the next save no longer holds "a".
    const Row rows[] = {
        {"every table there", {"a", "b"}, {"a", "Query 1", "b"}, {"a", "Query 1", "b"}},
        {"a dropped", {"b"}, {"Query 1", "b"}, {"Query 1", "b"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SQLiteWorkspace f;
        auto session = f.connected(row.tables);
        const QUuid old = QUuid::createUuid();
        const TabTransfer a = savedTable(old, f.profile.id, "a");
        const TabTransfer q = savedQuery(old, f.profile.id);
        const TabTransfer b = savedTable(old, f.profile.id, "b");
        // The saved selection is "b", a table, so it can't be applied until the second stage.
        f.openTabs.save({{old, OpenTabs::Window{{a, q, b}, b.tabID, f.now.addDays(-1)}}},
                        f.profile.id);

        auto m = f.make(session);
        m->restoreTabs();
        // Only the query is a tab before the catalog is there, and the window's own entry
        // is already on disk in place of the one it took.
        EXPECT_EQ(titles(*m), (QStringList{"Query 1"}));
        // The selection names a tab that is still waiting. It is not dropped: the entry on disk
        // must go on naming b.tabID, as checked below.
        EXPECT_FALSE(m->selectedTabID());
        OpenTabs::File file = f.openTabs.read(f.profile.id);
        ASSERT_EQ(file.keys(), (QList<QUuid>{m->windowID()}));
        EXPECT_EQ(savedTitles(file.value(m->windowID())), (QStringList{"a", "Query 1", "b"}));
        EXPECT_EQ(file.value(m->windowID()).selectedTabID, b.tabID);

        m->ensureSelectedSchema();
        m->openPendingTables();
        // "a" has to land before the query that was opened first, and "b" after it, so appending
        // the tables as they open would fail here.
        EXPECT_EQ(titles(*m), row.opened);
        EXPECT_TRUE(m->pendingTables().isEmpty());
        EXPECT_FALSE(m->restoredSelection());
        auto selected = fakeOf(m->selectedTab());
        // Stops the row here when nothing is selected, since the lines below dereference the
        // pointer.
        ASSERT_TRUE(selected);
        EXPECT_EQ(selected->relation().name, "b");
        EXPECT_EQ(selected->reloads, 1); // the selected idle table loads
        EXPECT_EQ(selected->mode(), TableTabModel::Mode::structure);
        // restoredIDs leads from the tab ID in the saved record to the ID of the tab that now
        // stands for it.
        EXPECT_EQ(m->restoredIDs().value(b.tabID), m->selectedTabID());
        for (const auto& tab : m->tabs()) {
            EXPECT_FALSE(tab->isPreview());
        }

        // With nothing waiting any more, the entry is written from the open tabs alone, which is
        // how a dropped table leaves the file.
        m->saveOpenTabs();
        EXPECT_EQ(savedTitles(f.openTabs.read(f.profile.id).value(m->windowID())), row.saved);
    }
}

// Both windows share one session and one open-tabs file. The first takes the saved entry, and its
// table still waits there because openPendingTables is not called; the second must not take the
// same tab again.
TEST(WorkspaceRestore, ASecondWindowOfTheConnectionFindsNothingToRestore) {
    SQLiteWorkspace f;
    auto session = f.connected({"a"});
    const QUuid old = QUuid::createUuid();
    f.openTabs.save(
        {{old, OpenTabs::Window{{savedTable(old, f.profile.id, "a")}, std::nullopt, f.now}}},
        f.profile.id);
    f.app();
    auto first = f.make(session);
    // Each window is registered with the app before it restores, so the app knows the first as
    // open by the time the second looks for saved tabs.
    f.app().registerWorkspace(first->windowID(), first.get());
    first->restoreTabs();
    auto second = f.make(session);
    f.app().registerWorkspace(second->windowID(), second.get());
    second->restoreTabs();
    EXPECT_TRUE(second->waitingTabs().isEmpty());
    EXPECT_EQ(first->waitingTabs().size(), 1);
}

// A window whose connection never succeeded lost the table tabs it had taken: the saves made
// before the catalog came wrote only the open tabs.
TEST(WorkspaceRestore, TablesWaitingForTheCatalogSurviveEverySave) {
    WorkspaceFixture f;
    const QUuid old = QUuid::createUuid();
    const TabTransfer a = savedTable(old, f.profile.id, "a");
    f.openTabs.save({{old, OpenTabs::Window{{a}, a.tabID, f.now}}}, f.profile.id);

    auto m = f.make(f.idleSession());
    m->restoreTabs();
    m->openPendingTables(); // no catalog: the entry keeps waiting
    // Opening a tab schedules a save while "a" is still waiting. That save must write both, with
    // "a" in its old place ahead of "other".
    m->openTable(relation(9, "main", "other"), true);
    // Saves are delayed on the fixture's clock, so moving it on is what makes the write happen;
    // the test never calls saveOpenTabs.
    f.clock.advance(std::chrono::seconds(1));
    const OpenTabs::Window saved = f.openTabs.read(f.profile.id).value(m->windowID());
    EXPECT_EQ(savedTitles(saved), (QStringList{"a", "other"}));
    EXPECT_EQ(m->pendingTables().size(), 1);
}

// Compares the raw bytes on disk instead of reading them back through OpenTabs, so a renamed key,
// another key order or added white space fails here even if reader and writer still agree with
// each other.
TEST(WorkspaceRestore, TheOpenTabsFileIsWrittenExactly) {
    WorkspaceFixture f;
    // A fixed window ID can be written into the expected text. The tab's ID is made at run time
    // and has to be spliced in, once as the selection and once in the tab's record.
    const QUuid window("{11111111-2222-4333-8444-555555555555}");
    auto m = f.make(f.idleSession(), window);
    m->openTable(relation(3, "sales", "orders"), true);
    // Set after openTable has scheduled the save: the delayed save reads the tab's state when it
    // runs, so these values still reach the file.
    fakeOf(m->tabs()[0])->filters =
        nlohmann::json::array({{{"column", "id"}, {"op", "equals"}, {"value", "7"}}});
    fakeOf(m->tabs()[0])->rawWhere = "total > 10";
    // Makes the delayed save due. Without the flush after it, the file could be opened before the
    // writer thread is done.
    f.clock.advance(std::chrono::milliseconds(500));
    f.openTabs.flush(f.profile.id); // the write itself runs on a writer thread

    QFile file(f.openTabs.fileURL(f.profile.id));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString tab = uuidText(m->tabs()[0]->id());
    const QString expected =
        R"({"windows":{"11111111-2222-4333-8444-555555555555":{"selectedTabID":")" + tab +
        R"(","tabs":[{"filters":[{"column":"id","op":"equals","value":"7"}],"kind":"table",)"
        R"("matchAll":true,"rawWhere":"total > 10","schema":"sales","showStructure":false,)"
        R"("sort":[],"sourceProfileID":"6F1C2A44-0C57-4F0E-9A6E-1F2B3C4D5E6F",)"
        R"("sourceWindowID":"11111111-2222-4333-8444-555555555555","tabID":")" +
        tab + R"(","table":"orders","title":"orders"}],"updatedAt":"2024-05-01T12:00:05Z"}}})";
    EXPECT_EQ(QString::fromUtf8(file.readAll()), expected);
}

// A window without tabs still has an entry, unlike a window closed by hand, whose entry is
// removed.
TEST(WorkspaceRestore, AWindowWithNoTabsWritesAnEmptyEntry) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    m->saveOpenTabs();
    const OpenTabs::File file = f.openTabs.read(f.profile.id);
    ASSERT_TRUE(file.contains(m->windowID()));
    EXPECT_TRUE(file.value(m->windowID()).tabs.isEmpty());
    EXPECT_FALSE(file.value(m->windowID()).selectedTabID);
}

// A window closed by hand while a tab save was pending wrote its entry back after it had
// been removed, so its tabs came back at the next launch.
TEST(WorkspaceRestore, AClosedWindowCancelsItsPendingSaveAndLeavesTheFile) {
    WorkspaceFixture f;
    // A second window's entry shows that closing one window takes out only its own entry and not
    // the file.
    auto keep = f.make(f.idleSession());
    keep->saveOpenTabs();
    auto m = f.make(f.idleSession());
    m->openTable(relation(1, "main", "a"), true);
    // Writes an entry at once, so there is something on disk for the close to remove.
    m->saveOpenTabs();
    m->openTable(relation(2, "main", "b"), true); // a save is pending
    m->windowDidClose(false);
    // Goes past the save delay. If the close had left the pending save alive, it would run now and
    // put the entry back.
    f.clock.advance(std::chrono::seconds(1));
    const OpenTabs::File file = f.openTabs.read(f.profile.id);
    EXPECT_EQ(file.keys(), (QList<QUuid>{keep->windowID()}));
    // made lists the fake tabs in the order they were created, across windows: 0 and 1 are "a" and
    // "b" of the closed window, 2 is the tab of the quitting one.
    EXPECT_EQ(f.made[0]->draftDiscards, 1);
    EXPECT_EQ(f.made[1]->draftDiscards, 1);

    // At quit the entry stays, and the drafts too.
    auto quitting = f.make(f.idleSession());
    quitting->openTable(relation(1, "main", "a"), true);
    quitting->saveOpenTabs();
    quitting->windowDidClose(true);
    EXPECT_TRUE(f.openTabs.read(f.profile.id).contains(quitting->windowID()));
    EXPECT_EQ(f.made[2]->draftDiscards, 0);
}

// The choice goes by steps: the first search path entry that is among the schemas, else the first
// schema that isn't a system one, else "public".
TEST(WorkspaceRestore, ReplacementSchemaCases) {
    struct Row {
        const char* name;
        QStringList schemas;
        QStringList searchPath;
        QString expected;
    };
    // In the first row "$user" is no schema and is skipped, so "app" wins although "public" comes
    // first in the catalog. In the last, "app" doesn't match "App", so the search path gives
    // nothing and the first user schema, "App", is taken.
    const Row rows[] = {
        {"the first search path entry that exists, before public",
         {"public", "app", "pg_catalog"},
         {"$user", "app", "public"},
         "app"},
        {"the first user schema", {"pg_catalog", "information_schema", "shop"}, {}, "shop"},
        {"public when only system schemas exist",
         {"pg_catalog", "information_schema"},
         {},
         "public"},
        {"names compare exactly", {"App", "other"}, {"app"}, "App"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Catalog catalog;
        catalog.searchPath = row.searchPath;
        OID oid = 1;
        for (const QString& name : row.schemas) {
            catalog.schemas.append(CatalogSchema{oid++, name, std::nullopt, "owner"});
        }
        EXPECT_EQ(WorkspaceModel::replacementSchema(catalog), row.expected);
    }
}

TEST(WorkspaceRestore, EnsureSelectedSchemaKeepsAKnownSchemaAndReplacesAnUnknownOne) {
    SQLiteWorkspace f;
    auto session = f.connected({"a"});
    auto m = f.make(session);
    // A new window starts on "public" even on a connected session. SQLite's schema is "main", so
    // the first ensureSelectedSchema has to replace it, and the second finds a known schema and
    // leaves it.
    EXPECT_EQ(m->selectedSchema(), "public");
    m->ensureSelectedSchema();
    EXPECT_EQ(m->selectedSchema(), "main");
    m->ensureSelectedSchema();
    EXPECT_EQ(m->selectedSchema(), "main");

    auto none = f.make(f.idleSession());
    none->ensureSelectedSchema(); // no catalog: nothing
    EXPECT_EQ(none->selectedSchema(), "public");
}

TEST(WorkspaceRestore, ReopenAndDuplicateGoThroughTheCatalog) {
    SQLiteWorkspace f;
    auto session = f.connected({"a", "b"});
    auto m = f.make(session);
    // Dereferenced without a check, which relies on the fixture having created both tables.
    const auto a = *session->catalog()->relationNamed("main", "a");
    const auto b = *session->catalog()->relationNamed("main", "b");
    m->openTable(a, true);
    fakeOf(m->tabs()[0])->rawWhere = "id = 2";
    fakeOf(m->tabs()[0])->setMode(TableTabModel::Mode::structure);
    m->openTable(b, true);

    // The copy goes directly after its original and is selected, which moves "b" from index 1 to
    // index 2. The closing steps below count on these places.
    m->duplicateTab(m->tabs()[0]);
    ASSERT_EQ(titles(*m), (QStringList{"a", "a", "b"}));
    auto copy = fakeOf(m->tabs()[1]);
    EXPECT_EQ(m->selectedTabID(), m->tabs()[1]->id());
    EXPECT_EQ(copy->rawWhere, "id = 2");
    EXPECT_EQ(copy->mode(), TableTabModel::Mode::structure);
    EXPECT_NE(m->tabs()[1]->id(), m->tabs()[0]->id());

    // Reopen brings the newest closed tab back at the end; one whose table is gone is used
    // up and the next older one comes back instead.
    m->reopenClosedTab(); // nothing closed: nothing happens
    EXPECT_EQ(m->tabs().size(), 3);
    // Closes from the end, so the remaining indexes stay valid. The closing order is "b", the
    // copy, the first "a", and then "dropped".
    m->closeTab(m->tabs()[2]); // b
    m->closeTab(m->tabs()[1]); // the copy of a
    m->closeTab(m->tabs()[0]);
    // openTable takes the relation it is given without looking it up, so this tab opens. Only
    // coming back goes through the catalog.
    m->openTable(relation(999, "main", "dropped"), true); // not in the catalog
    m->closeTab(m->tabs()[0]);
    ASSERT_EQ(m->recentlyClosed().size(), 4);
    m->reopenClosedTab();
    EXPECT_EQ(titles(*m), (QStringList{"a"}));
    // One call used two of the four entries: "dropped", which has no table, and the "a" closed
    // before it. The copy and "b" are left.
    EXPECT_EQ(m->recentlyClosed().size(), 2);
    EXPECT_FALSE(m->tabs()[0]->isPreview());
    EXPECT_EQ(fakeOf(m->tabs()[0])->rawWhere, "id = 2");
    EXPECT_EQ(f.tipsActedOn.count("TabsTip"), 3);

    TabTransfer gone = savedTable(QUuid::createUuid(), f.profile.id, "dropped");

    m->closeTab(m->tabs()[0]);
    // A transfer naming a table the catalog doesn't have is refused as a whole, and the window
    // stays empty.
    EXPECT_FALSE(m->acceptTransfer(gone, 0, true));
    EXPECT_TRUE(m->tabs().isEmpty());
}

// Tries the three ways a save could happen for a profile that is not stored: the delayed save, a
// direct one and the close. None may create the file.
TEST(WorkspaceRestore, AnUnsavedConnectionWritesNoOpenTabsAndCountsRowEditsAtQuit) {
    WorkspaceFixture f;
    // The profile is marked as ephemeral before the window exists, so no save can run ahead of it.
    f.app().addEphemeralProfile(f.profile);
    auto m = f.make(f.idleSession());
    m->openTable(relation(1, "main", "a"), true);
    // Set on the fake tab directly; the summary names the tab by its title.
    f.made[0]->rowEdits = true;
    f.clock.advance(std::chrono::seconds(1));
    m->saveOpenTabs();
    m->windowDidClose(false);
    EXPECT_FALSE(QFile::exists(f.openTabs.fileURL(f.profile.id)));
    EXPECT_EQ(m->unsavedWorkSummary(true), (QStringList{"Unsaved changes to “a”"}));
}

TEST(WorkspaceRestore, ASQLiteCommitIsReportedAsCommitted) {
    SQLiteWorkspace f;
    auto session = f.connected({"a"});
    auto m = f.make(session);
    m->beginTransaction(std::nullopt, false);
    // beginTransaction and requestCommit return before their work is done, so each is followed by
    // a wait on its flag before any state is read.
    ASSERT_TRUE(waitUntil([&] { return !m->isBeginningTransaction(); }));
    ASSERT_EQ(session->transactionStatus(), PGTransactionStatus::inTransaction);
    m->requestCommit();
    ASSERT_TRUE(waitUntil([&] { return !m->isEndingTransaction(); }));
    ASSERT_TRUE(m->transactionNotice());
    EXPECT_EQ(m->transactionNotice()->message, "Transaction committed.");
}

// The session was never connected, so the switch can't succeed. The task still ends normally, and
// the reason is left as text in lockError.
TEST(WorkspaceRestore, AFailedLockSwitchIsKeptForTheView) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    runTask(m->setReadOnly(false));
    EXPECT_EQ(m->lockError(), "Not connected");
}

// Several saved windows are merged into one, the older first: "Draft title" from the early window
// comes before "No draft" from the late one. Drafts that no saved tab names follow, ordered by
// their own dates.
TEST(WorkspaceRestore, QueryTabsComeBackOnceWithTheirDraftsAndTheLeftDraftsAfterThem) {
    WorkspaceFixture f;
    const QUuid early = QUuid::createUuid();
    const QUuid late = QUuid::createUuid();
    TabTransfer shared = savedQuery(early, f.profile.id);
    shared.title = "Saved title";
    shared.sql = "SELECT 'saved'";
    // The copy gets another tab ID but keeps the query ID, so duplicates can only be found by
    // query. The first one met is kept.
    TabTransfer again = shared; // the same query saved by the later window too
    again.tabID = QUuid::createUuid();
    again.sourceWindowID = late;
    TabTransfer noDraft = savedQuery(late, f.profile.id);
    noDraft.title = "No draft";
    // With neither text in the record nor a draft, the tab still comes back, with an empty editor.
    noDraft.sql.reset();
    f.openTabs.save({{early, OpenTabs::Window{{shared}, std::nullopt, f.now.addSecs(-300)}},
                     {late, OpenTabs::Window{{noDraft, again}, again.tabID, f.now}}},
                    f.profile.id);
    const QDateTime t = f.now.addDays(-1);
    // The first draft differs from the saved record in title and text, and the draft's values win.
    // "Left newer" is listed before "Left older", so the order they come back in can only come
    // from their dates, t + 60 seconds against t. "Left empty" has no text and makes no tab.
    QueryDrafts::save(
        {{*shared.queryID, "Draft title", PieceText("SELECT 'draft'"), t,
          QuerySource::saved(QUuid::createUuid()), "SELECT 'was'"},
         {QUuid::createUuid(), "Left newer", PieceText("SELECT 'newer'"), t.addSecs(60),
          std::nullopt, std::nullopt},
         {QUuid::createUuid(), "Left older", PieceText("SELECT 'older'"), t, std::nullopt,
          std::nullopt},
         {QUuid::createUuid(), "Left empty", PieceText(), t, std::nullopt, std::nullopt}},
        f.profile.id);

    auto m = f.make(f.idleSession());
    m->restoreTabs();
    ASSERT_EQ(titles(*m), (QStringList{"Draft title", "No draft", "Left older", "Left newer"}));
    auto fromDraft = m->tabs()[0]->query();
    EXPECT_EQ(fromDraft->id(), *shared.queryID);
    EXPECT_EQ(fromDraft->editor().text(), "SELECT 'draft'");
    // The link to the saved query and the text last saved there exist only in the draft, not in
    // the tab's record.
    EXPECT_TRUE(fromDraft->source());
    EXPECT_EQ(fromDraft->savedText(), "SELECT 'was'");
    auto bare = m->tabs()[1]->query();
    EXPECT_EQ(bare->editor().text(), "");
    EXPECT_FALSE(bare->source());
    EXPECT_FALSE(bare->savedText());
    // The selection of the newest window names the de-duplicated tab's later copy, which
    // was skipped: nothing is selected.
    EXPECT_FALSE(m->selectedTabID());
    // Matches the four open tabs.
    EXPECT_EQ(m->ownedDraftIDs().size(), 4);
}

// The draft here has a source and a saved text, but no tab record names it. It comes back as plain
// text without either, unlike a draft found through its tab in the test above.
TEST(WorkspaceRestore, WithoutSavedWindowsOnlyTheDraftsWithTextComeBack) {
    WorkspaceFixture f;
    const QUuid kept = QUuid::createUuid();
    QueryDrafts::save(
        {{kept, "Kept", PieceText("SELECT 1"), f.now, QuerySource::saved(QUuid::createUuid()),
          "SELECT 0"},
         {QUuid::createUuid(), "Empty", PieceText(), f.now, std::nullopt, std::nullopt}},
        f.profile.id);
    auto m = f.make(f.idleSession());
    m->restoreTabs();
    ASSERT_EQ(titles(*m), (QStringList{"Kept"}));
    EXPECT_FALSE(m->tabs()[0]->query()->source());
    EXPECT_FALSE(m->tabs()[0]->query()->savedText());
    EXPECT_EQ(m->ownedDraftIDs(), (QSet<QUuid>{kept}));
    EXPECT_FALSE(m->selectedTabID());
}

// Takes one kind of transfer along three paths. The text is part of the transfer itself, while
// results are looked up by the accepting window, in the source tab or among those the app holds.
TEST(WorkspaceRestore, QueryResultsTravelOnlyToAWindowOfTheSameConnection) {
    SQLiteWorkspace f;
    f.app();
    auto session = f.connected({"a"});
    auto from = f.make(session);
    auto to = f.make(session);
    // Both windows must be known to the app for one to reach the live tab of the other.
    f.app().registerWorkspace(from->windowID(), from.get());
    f.app().registerWorkspace(to->windowID(), to.get());

    auto ran = [&](const QString& sql) {
        auto q = from->newQueryTab(sql);
        q->run(true);
        // Waits for a finished run as well as for the flag, because isRunning may still be false
        // just after run returns.
        EXPECT_TRUE(waitUntil([&] { return !q->isRunning() && !q->runs().isEmpty(); }));
        return q;
    };

    // Straight from the live source tab.
    ran("SELECT 1 AS x");
    // The source tab is not detached, so its results are still in the first window when the second
    // asks for them.
    EXPECT_TRUE(to->acceptTransfer(from->makeTransfer(*from->selectedTab()), 0, true));
    EXPECT_EQ(to->selectedTab()->query()->runs().size(), 1);
    EXPECT_TRUE(to->selectedTabHasRows());
    EXPECT_EQ(to->goToRowHint(), "Rows 1–1.");

    // Parked by the detach, then taken in.
    ran("SELECT 2 AS y");
    // The transfer is made first, since after the detach the window no longer has the tab to make
    // it from.
    const TabTransfer parked = from->makeTransfer(*from->selectedTab());
    // The detach hands the results to the app under the tab's ID. Accepting takes them out again,
    // so they can't be used twice.
    from->detachTab(parked.tabID, true);
    EXPECT_TRUE(f.app().resultsInTransit().contains(parked.tabID));
    EXPECT_TRUE(to->acceptTransfer(parked, 0, true));
    EXPECT_EQ(to->selectedTab()->query()->runs().size(), 1);
    EXPECT_FALSE(f.app().resultsInTransit().contains(parked.tabID));

    // Another connection's window gets the text only.
    ran("SELECT 3 AS z");
    TabTransfer foreign = from->makeTransfer(*from->selectedTab());
    from->detachTab(foreign.tabID, true);
    // Changed only after the detach, so the results are parked and the differing profile ID alone
    // keeps them from the target.
    foreign.sourceProfileID = QUuid::createUuid();
    EXPECT_TRUE(to->acceptTransfer(foreign, 0, true));
    EXPECT_TRUE(to->selectedTab()->query()->runs().isEmpty());
    EXPECT_EQ(to->selectedTab()->query()->editor().text(), "SELECT 3 AS z");
}

TEST(WorkspaceRestore, ARunningQueryBlocksTransactionsAndMovesAndIsCancelledOnClose) {
    SQLiteWorkspace f;
    auto session = f.connected({"a"});
    auto m = f.make(session);
    m->openTable(*session->catalog()->relationNamed("main", "a"), true);
    // The recursion has no end condition, so count(*) never gets a result and the query runs until
    // it is interrupted. The checks below don't depend on timing.
    auto q = m->newQueryTab("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                            "SELECT count(*) FROM c");
    q->run(true);
    ASSERT_TRUE(waitUntil([&] { return q->isRunning(); }));
    EXPECT_EQ(m->selectedTab()->systemImage(), "hourglass");
    EXPECT_EQ(m->transactionRefusal(),
              "A query is running in this window. Wait for it to finish, or stop it (Ctrl+.).");
    EXPECT_EQ(m->tabMoveRefusal(m->selectedTab()),
              "“Query 1” is running. Wait for it to finish, or stop it (Ctrl+.).");
    // Only the running tab is held back; the table tab of the same window may still move.
    EXPECT_FALSE(m->tabMoveRefusal(m->tabs()[0]));
    EXPECT_EQ(m->unsavedWorkSummary(false),
              (QStringList{"A running query, which will be cancelled"}));
    // Starts counting before the close, as the request may be made inside closeTab.
    SignalCount cancels(session.get(), &DatabaseSession::cancelRequestedChanged);
    m->closeTab(m->selectedTab());
    EXPECT_EQ(m->tabs().size(), 1);
    EXPECT_GE(cancels.count(), 1); // asked, not waited for
    // An interrupt that reached SQLite before the statement stepped is lost: ask until the
    // run has ended.
    ASSERT_TRUE(waitUntil([&] {
        if (q->isRunning()) {
            session->cancel();
        }
        return !q->isRunning();
    }));
}

// The transaction belongs to the session, not to a tab, so a query tab can't take it along. The
// table tab may go, and the query tab is free again once the transaction has ended.
TEST(WorkspaceRestore, AnOpenTransactionKeepsQueryTabsButNotTablesFromMoving) {
    SQLiteWorkspace f;
    auto session = f.connected({"a"});
    auto m = f.make(session);
    m->openTable(*session->catalog()->relationNamed("main", "a"), true);
    m->newQueryTab("SELECT 1");
    m->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return !m->isBeginningTransaction(); }));
    ASSERT_TRUE(session->isInTransaction());
    EXPECT_EQ(m->tabMoveRefusal(m->tabs()[1]),
              "This window’s connection has an open transaction, and it can’t move with “Query "
              "1”. Commit or roll it back first.");
    EXPECT_FALSE(m->tabMoveRefusal(m->tabs()[0]));
    m->endTransaction(false);
    ASSERT_TRUE(waitUntil([&] { return !m->isEndingTransaction(); }));
    EXPECT_FALSE(m->tabMoveRefusal(m->tabs()[1]));
}

TEST(WorkspaceRestore, EveryTabComesBackAfterTabsOfAHundredMegabytes) {
    // After tabs of large dumps the open-tabs and drafts files outgrew what their reader takes,
    // were set aside whole, and no tab of the connection came back, small queries included.
    WorkspaceFixture f;
    const QString path = f.dir.filePath("dump.sql");
    {
        const QByteArray line = "INSERT INTO t VALUES (1, 'a row of a dump that is large');\n";
        QByteArray bytes;
        bytes.reserve(60 * 1000 * 1000);
        // Adds whole lines only, so the file ends just below 60 million bytes and never inside a
        // statement.
        while (bytes.size() + line.size() <= 60 * 1000 * 1000) {
            bytes += line;
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    // Starts as 2,000,000 characters; the first 20 give way to a statement of 19 characters ending
    // in a comment mark, which leaves 1,999,999.
    const QString unsaved =
        QString(40 * 1000 * 1000 / 20, u'x').replace(0, 20, "SELECT 'unsaved' --");
    auto session = f.idleSession();
    {
        // The inner scope destroys the first window before the next one restores, as a quit and a
        // new launch would.
        auto m = f.make(session);
        m->openFile(path);
        ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }, 60000));
        ASSERT_EQ(m->tabs().size(), 1);
        m->newQueryTab(unsaved);
        m->newQueryTab("SELECT 1");
        m->newQueryTab("SELECT 2");
        m->prepareForTermination();
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString dump = QString::fromUtf8(file.readAll());
    file.close();

    auto m = f.make(session);
    // The stored tabs are read through a future and handed to restoreTabs when ready. The other
    // tests use the call without arguments, which does the reading itself.
    QFuture<WorkspaceModel::StoredTabs> reading = m->readStoredTabs();
    ASSERT_TRUE(waitUntil([&] { return reading.isFinished(); }, 60000));
    m->restoreTabs(reading.result());
    ASSERT_EQ(titles(*m), (QStringList{"dump.sql", "Query 1", "Query 2", "Query 3"}));
    const auto fileTab = m->tabs()[0]->query();
    // Compared inside EXPECT_TRUE, so that a mismatch doesn't print texts of this size.
    EXPECT_TRUE(fileTab->editor().textEquals(dump));
    ASSERT_TRUE(fileTab->source());
    EXPECT_EQ(fileTab->source()->url().toLocalFile(), path);
    EXPECT_FALSE(fileTab->hasUnsavedChanges());
    EXPECT_TRUE(m->tabs()[1]->query()->editor().textEquals(unsaved));
    EXPECT_EQ(m->tabs()[2]->query()->editor().text(), "SELECT 1");
    EXPECT_EQ(m->tabs()[3]->query()->editor().text(), "SELECT 2");
    // Nothing was set aside, and the shared files stay small: the unsaved text is kept beside
    // the drafts, in a private folder, and the file's text not at all.
    EXPECT_EQ(QDir(f.dir.filePath("tabs")).entryList(QDir::Files),
              (QStringList{uuidText(f.profile.id) + ".json"}));
    // Holding either of the long texts would break this limit at once.
    EXPECT_LT(QFileInfo(f.openTabs.fileURL(f.profile.id)).size(), 64 * 1024);
    const QFileInfo drafts(QueryDrafts::fileURL(f.profile.id));
    EXPECT_LT(drafts.size(), 64 * 1024);
    // completeBaseName drops only the last suffix, so a drafts file X.json has its folder X-texts
    // beside it.
    const QFileInfo texts(drafts.absolutePath() + "/" + drafts.completeBaseName() + "-texts");
    ASSERT_TRUE(texts.isDir());
    EXPECT_EQ(int(texts.permissions() & (QFile::ReadGroup | QFile::ReadOther)), 0);
    // The one file is the long unsaved text. The two short queries stay in the drafts file.
    EXPECT_EQ(QDir(texts.filePath()).entryList(QDir::Files).size(), 1);
    EXPECT_FALSE(m->transactionNotice());
}

TEST(WorkspaceRestore, AFileTabReadsItsFileAgainAndSaysWhenItChangedOrIsGone) {
    struct Row {
        const char* name;
        std::optional<QByteArray> after; ///< the file at the next launch; gone when absent
        bool edited;                     ///< the tab held unsaved text
        QString text;
        bool unsaved;
        // Words the window's notice must contain; null means that there must be no notice.
        const char* word;
    };
    // An unedited tab follows its file, with a notice if the text differs. When the file is gone,
    // the tab stays, empty and counted as unsaved. An edited tab keeps its own text whatever
    // happened to the file.
    const Row rows[] = {
        {"unchanged", QByteArray("SELECT 1;\n"), false, "SELECT 1;\n", false, nullptr},
        {"changed", QByteArray("SELECT 2;\n"), false, "SELECT 2;\n", false, "changed on disk"},
        {"gone", std::nullopt, false, "", true, "Couldn’t read “q.sql” again"},
        {"edited, unchanged", QByteArray("SELECT 1;\n"), true, "SELECT 1;\n-- more", true, nullptr},
        {"edited, changed", QByteArray("SELECT 2;\n"), true, "SELECT 1;\n-- more", true, nullptr},
        // Too long for the drafts file, the saved text is kept as the file's digest.
        {"edited, changed, long", QByteArray("SELECT 2;\n"), true, "SELECT 1;\n-- more", true,
         "keeps its unsaved text"},
        // The tab's record names its file: without the drafts the file is read again.
        {"drafts lost", QByteArray("SELECT 2;\n"), false, "SELECT 2;\n", false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        const QString path = f.dir.filePath("q.sql");
        const auto write = [&](const QByteArray& bytes) { writeBytes(path, bytes); };
        // The row's name switches the padding on, so renaming a row changes what it tests. The
        // padding is a comment line of 2,000,004 bytes and is added to the file and the edited
        // text alike, so only the text before it decides whether they differ.
        const bool big = QByteArray(row.name).endsWith("long");
        const QByteArray padding = big ? "-- " + QByteArray(2000000, 'x') + "\n" : QByteArray();
        write("SELECT 1;\n" + padding);
        auto session = f.idleSession();
        {
            auto m = f.make(session);
            m->openFile(path);
            ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
            if (row.edited) {
                m->tabs()[0]->query()->editor().setText("SELECT 1;\n-- more" + padding);
            }
            // Writes the tabs and drafts the second window reads. The file is changed or removed
            // only after this, when the first window is gone.
            m->prepareForTermination();
        }
        // Removes the drafts between the two windows, which leaves the record in the open-tabs
        // file as the only trace of the tab.
        if (QByteArray(row.name) == "drafts lost") {
            ASSERT_TRUE(QFile::remove(QueryDrafts::fileURL(f.profile.id)));
        }
        if (row.after) {
            write(*row.after + padding);
        } else {
            QFile::remove(path);
        }
        auto m = f.make(session);
        m->restoreTabs();
        ASSERT_EQ(titles(*m), (QStringList{"q.sql"}));
        const auto q = m->tabs()[0]->query();
        EXPECT_EQ(q->editor().text(), row.text + QString::fromLatin1(padding));
        ASSERT_TRUE(q->source());
        EXPECT_EQ(q->hasUnsavedChanges(), row.unsaved);
        if (row.word) {
            ASSERT_TRUE(m->transactionNotice());
            EXPECT_TRUE(m->transactionNotice()->message.contains(QString::fromUtf8(row.word)))
                << m->transactionNotice()->message.toStdString();
        } else {
            EXPECT_FALSE(m->transactionNotice());
        }
    }
}

// The notice must say what was lost and name the folder where it happened. When both files are
// unreadable, a single notice has to cover both.
TEST(WorkspaceRestore, AFileSetAsideAtRestoreIsNamedInTheWindow) {
    struct Row {
        const char* name;
        bool tabs, drafts; ///< which file is not JSON
        QStringList words;
    };
    const Row rows[] = {
        {"the tabs", true, false, {"saved tabs", "“tabs” folder"}},
        {"the drafts", false, true, {"saved query drafts", "“drafts” folder"}},
        {"both", true, true, {"saved tabs", "saved query drafts"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        const auto write = [](const QString& path) {
            // Nothing has been saved in this fixture, so the folder may not exist yet.
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile file(path);
            // Inside a lambda this leaves only the lambda; the test itself goes on to the checks
            // below.
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("{nope");
        };
        if (row.tabs) {
            write(f.openTabs.fileURL(f.profile.id));
        }
        if (row.drafts) {
            write(QueryDrafts::fileURL(f.profile.id));
        }
        auto m = f.make(f.idleSession());
        m->restoreTabs();
        ASSERT_TRUE(m->transactionNotice());
        for (const QString& word : row.words) {
            EXPECT_TRUE(m->transactionNotice()->message.contains(word))
                << m->transactionNotice()->message.toStdString();
        }
    }
}
