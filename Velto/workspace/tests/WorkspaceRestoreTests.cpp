// Saving and restoring a window's open tabs, and following catalog reloads, on sessions of
// temporary SQLite files.

#include "WorkspaceTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

QCoro::Task<void> createDatabase(QString path, QString sql) {
    auto connection = co_await SQLiteConnection::open(path, false, true, "fixture");
    co_await connection->queryAll(sql);
    co_await connection->close();
}

QCoro::Task<void> connectSession(std::shared_ptr<DatabaseSession> session) {
    co_await session->connect();
}

struct SQLiteWorkspace : WorkspaceFixture {
    /// A connected session on a new file holding the tables.
    std::shared_ptr<DatabaseSession> connected(const QStringList& tables) {
        const QString path = dir.filePath(QString("db%1.sqlite").arg(files++));
        QString sql;
        for (const QString& t : tables) {
            sql += "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY);";
        }
        sql += "PRAGMA user_version = 1";
        runTask(createDatabase(path, sql));
        profile.setEngine(DatabaseEngine::sqlite);
        profile.filePath = path;
        auto session = DatabaseSession::create(profile, PGConnectionConfig{});
        runTask(connectSession(session));
        EXPECT_EQ(session->state(), DatabaseSession::State::connected());
        return session;
    }
    int files = 0;
};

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
    t.showStructure = name == "b";
    return t;
}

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

QStringList savedTitles(const OpenTabs::Window& window) {
    QStringList out;
    for (const TabTransfer& t : window.tabs) {
        out.append(t.title);
    }
    return out;
}

QStringList titles(const WorkspaceModel& m) {
    QStringList out;
    for (const auto& t : m.tabs()) {
        out.append(t->title());
    }
    return out;
}

} // namespace

TEST(WorkspaceRestore, TablesComeBackInTheirSavedPlacesAroundTheTabsThatWait) {
    struct Row {
        const char* name;
        QStringList tables;
        QStringList opened;
        QStringList saved;
    };
    const Row rows[] = {
        {"every table there", {"a", "b"}, {"a", "b"}, {"a", "Query 1", "b"}},
        {"a dropped", {"b"}, {"b"}, {"Query 1", "b"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SQLiteWorkspace f;
        auto session = f.connected(row.tables);
        const QUuid old = QUuid::createUuid();
        const TabTransfer a = savedTable(old, f.profile.id, "a");
        const TabTransfer q = savedQuery(old, f.profile.id);
        const TabTransfer b = savedTable(old, f.profile.id, "b");
        f.openTabs.save({{old, OpenTabs::Window{{a, q, b}, b.tabID, f.now.addDays(-1)}}},
                        f.profile.id);

        auto m = f.make(session);
        m->restoreTabs();
        // Nothing is a tab before the catalog is asked, and the window's own entry is
        // already on disk in place of the one it took.
        EXPECT_TRUE(m->tabs().isEmpty());
        EXPECT_FALSE(m->selectedTabID());
        OpenTabs::File file = f.openTabs.read(f.profile.id);
        ASSERT_EQ(file.keys(), (QList<QUuid>{m->windowID()}));
        EXPECT_EQ(savedTitles(file.value(m->windowID())), (QStringList{"a", "Query 1", "b"}));
        EXPECT_EQ(file.value(m->windowID()).selectedTabID, b.tabID);

        m->ensureSelectedSchema();
        m->openPendingTables();
        EXPECT_EQ(titles(*m), row.opened);
        EXPECT_TRUE(m->pendingTables().isEmpty());
        EXPECT_FALSE(m->restoredSelection());
        auto selected = fakeOf(m->selectedTab());
        ASSERT_TRUE(selected);
        EXPECT_EQ(selected->relation().name, "b");
        EXPECT_EQ(selected->reloads, 1); // the selected idle table loads
        EXPECT_EQ(selected->mode(), TableTabModel::Mode::structure);
        EXPECT_EQ(m->restoredIDs().value(b.tabID), m->selectedTabID());
        for (const auto& tab : m->tabs()) {
            EXPECT_FALSE(tab->isPreview());
        }

        m->saveOpenTabs();
        EXPECT_EQ(savedTitles(f.openTabs.read(f.profile.id).value(m->windowID())), row.saved);
    }
}

TEST(WorkspaceRestore, ASecondWindowOfTheConnectionFindsNothingToRestore) {
    SQLiteWorkspace f;
    auto session = f.connected({"a"});
    const QUuid old = QUuid::createUuid();
    f.openTabs.save(
        {{old, OpenTabs::Window{{savedTable(old, f.profile.id, "a")}, std::nullopt, f.now}}},
        f.profile.id);
    f.app();
    auto first = f.make(session);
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
    m->openTable(relation(9, "main", "other"), true);
    f.clock.advance(std::chrono::seconds(1));
    const OpenTabs::Window saved = f.openTabs.read(f.profile.id).value(m->windowID());
    EXPECT_EQ(savedTitles(saved), (QStringList{"a", "other"}));
    EXPECT_EQ(m->pendingTables().size(), 1);
}

TEST(WorkspaceRestore, TheOpenTabsFileIsWrittenExactly) {
    WorkspaceFixture f;
    const QUuid window("{11111111-2222-4333-8444-555555555555}");
    auto m = f.make(f.idleSession(), window);
    m->openTable(relation(3, "sales", "orders"), true);
    fakeOf(m->tabs()[0])->filters =
        nlohmann::json::array({{{"column", "id"}, {"op", "equals"}, {"value", "7"}}});
    fakeOf(m->tabs()[0])->rawWhere = "total > 10";
    f.clock.advance(std::chrono::milliseconds(500));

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
    auto keep = f.make(f.idleSession());
    keep->saveOpenTabs();
    auto m = f.make(f.idleSession());
    m->openTable(relation(1, "main", "a"), true);
    m->saveOpenTabs();
    m->openTable(relation(2, "main", "b"), true); // a save is pending
    m->windowDidClose(false);
    f.clock.advance(std::chrono::seconds(1));
    const OpenTabs::File file = f.openTabs.read(f.profile.id);
    EXPECT_EQ(file.keys(), (QList<QUuid>{keep->windowID()}));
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

TEST(WorkspaceRestore, ReplacementSchemaCases) {
    struct Row {
        const char* name;
        QStringList schemas;
        QStringList searchPath;
        QString expected;
    };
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
    const auto a = *session->catalog()->relationNamed("main", "a");
    const auto b = *session->catalog()->relationNamed("main", "b");
    m->openTable(a, true);
    fakeOf(m->tabs()[0])->rawWhere = "id = 2";
    fakeOf(m->tabs()[0])->setMode(TableTabModel::Mode::structure);
    m->openTable(b, true);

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
    m->closeTab(m->tabs()[2]); // b
    m->closeTab(m->tabs()[1]); // the copy of a
    m->closeTab(m->tabs()[0]);
    m->openTable(relation(999, "main", "dropped"), true); // not in the catalog
    m->closeTab(m->tabs()[0]);
    ASSERT_EQ(m->recentlyClosed().size(), 4);
    m->reopenClosedTab();
    EXPECT_EQ(titles(*m), (QStringList{"a"}));
    EXPECT_EQ(m->recentlyClosed().size(), 2);
    EXPECT_FALSE(m->tabs()[0]->isPreview());
    EXPECT_EQ(fakeOf(m->tabs()[0])->rawWhere, "id = 2");
    EXPECT_EQ(f.tipsActedOn.count("TabsTip"), 3);

    TabTransfer gone = savedTable(QUuid::createUuid(), f.profile.id, "dropped");

    m->closeTab(m->tabs()[0]);
    EXPECT_FALSE(m->acceptTransfer(gone, 0, true));
    EXPECT_TRUE(m->tabs().isEmpty());
}

TEST(WorkspaceRestore, AnUnsavedConnectionWritesNoOpenTabsAndCountsRowEditsAtQuit) {
    WorkspaceFixture f;
    f.app().addEphemeralProfile(f.profile);
    auto m = f.make(f.idleSession());
    m->openTable(relation(1, "main", "a"), true);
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
    ASSERT_TRUE(waitUntil([&] { return !m->isBeginningTransaction(); }));
    ASSERT_EQ(session->transactionStatus(), PGTransactionStatus::inTransaction);
    m->requestCommit();
    ASSERT_TRUE(waitUntil([&] { return !m->isEndingTransaction(); }));
    ASSERT_TRUE(m->transactionNotice());
    EXPECT_EQ(m->transactionNotice()->message, "Transaction committed.");
}

TEST(WorkspaceRestore, AFailedLockSwitchIsKeptForTheView) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    runTask(m->setReadOnly(false));
    EXPECT_EQ(m->lockError(), "Not connected");
}
