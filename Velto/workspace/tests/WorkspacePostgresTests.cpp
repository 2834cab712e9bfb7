// Transaction control and catalog reloads of a workspace window against the local
// PostgreSQL test server (scripts/test-servers).

#include "Velto/query/ResultEditor.h"
#include "WorkspaceTestSupport.h"

#include "testsupport/TestEnv.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto;
using namespace velto::test;

namespace {

// Drives workspace models over live PostgreSQL sessions and checks what they report after
// transactions, catalog reloads, a restore and monitor requests. Small coroutines wrap the session
// calls so that runTask can drive them from plain test bodies, and a fixture builds the sessions
// from environment variables and takes them down again. Begin, commit and rollback on the model
// are not awaited: a test polls until neither is pending and only then judges status and notice.
// Schema changes go straight to the server, so the session's catalog has to be reloaded first and
// the model told afterwards through catalogDidReload.
QCoro::Task<void> connectSession(std::shared_ptr<DatabaseSession> session) {
    co_await session->connect();
}

// Session and SQL are taken by value, so the coroutine frame owns its copies across the co_await.
// References could dangle if the task outlived the caller's temporary strings.
QCoro::Task<void> run(std::shared_ptr<DatabaseSession> session, QString sql) {
    co_await session->queryOnPrimary(sql, std::nullopt);
}

// An empty string comes back both for a result without rows and for a cell without a value, so a
// caller cannot tell the two apart.
QCoro::Task<QString> firstCell(std::shared_ptr<DatabaseSession> session, QString sql) {
    const PGStatementResult result = co_await session->readQuery(sql, std::nullopt);
    if (result.rowCount == 0) {
        co_return QString();
    }
    // The row number is the one to use within the returned chunk, so the two must be used
    // together.
    auto [chunk, row] = result.row(0);
    co_return chunk->value(row, 0).value_or(QString());
}

// Renews the session's catalog only. Most callers then call catalogDidReload themselves to pass
// the change on to the model.
QCoro::Task<void> reload(std::shared_ptr<DatabaseSession> session) {
    co_await session->reloadCatalog();
}

// Keeps a list of the sessions it hands out and, at the end of a test, runs one clean-up statement
// through them before disconnecting.
struct PostgresWorkspace : WorkspaceFixture {
    /// A connected session of the test server; the environment tweak runs first.
    std::shared_ptr<DatabaseSession> connected(ConnectionEnvironment environment = {}) {
        ConnectionProfile p;
        // Shares the fixture profile's id, the same id under which the restored-tabs test saves
        // its open tabs.
        p.id = profile.id;
        p.name = "Local";
        p.host = env("VELTO_TEST_PG_HOST").value_or(QString());
        // An unset variable ends up as port 0, because toInt yields 0 for an empty string.
        p.port = env("VELTO_TEST_PG_PORT").value_or(QString()).toInt();
        p.user = env("VELTO_TEST_PG_USER").value_or(QString());
        p.database = env("VELTO_TEST_PG_DATABASE").value_or(QString());
        p.sslMode = PGConnectionConfig::SSLMode::disable;
        p.environment = environment;
        // Set for every environment alike, production included, since tests create tables and
        // insert rows through these sessions.
        p.readOnlyOverride = false;
        auto session =
            DatabaseSession::create(p, p.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
        runTask(connectSession(session));
        // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has
        // to return a session. The connection error, if there is one, is printed with the failure.
        EXPECT_EQ(session->state(), DatabaseSession::State::connected())
            << (session->state().error ? session->state().error->message.toStdString() : "");
        sessions.append(session);
        return session;
    }
    // Runs even when an ASSERT ends the test early. Models and session pointers declared after the
    // fixture are already destroyed by then, but the list still holds the sessions.
    ~PostgresWorkspace() {
        for (const auto& s : sessions) {
            // The statement runs once for each session that still has a primary connection, so it
            // must bear repeating; the tests write it with IF EXISTS.
            if (!cleanup.isEmpty() && s->primary()) {
                try {
                    // An exception leaving a destructor would terminate the whole test program, so
                    // a failed clean-up is swallowed and the disconnect still follows.
                    runTask(run(s, cleanup));
                } catch (const std::exception&) {
                }
            }
            s->disconnect();
        }
    }
    QList<std::shared_ptr<DatabaseSession>> sessions;
    // Empty means there is nothing to drop. Tests set it before they create their objects, so a
    // failure halfway through still cleans up.
    QString cleanup;
};

// True as soon as no begin or end is pending, which also holds before one was started and after
// one failed. Tests therefore check the status or the notice next.
bool settled(const WorkspaceModel& m) {
    return !m.isBeginningTransaction() && !m.isEndingTransaction();
}

} // namespace

// Walks one model through a commit, then a rollback, then calls with no block open, using the row
// count in the table to prove what was really saved.
TEST(WorkspacePostgres, BeginCommitAndRollbackPostTheirNotices) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected();
    const QString table = uniqueName("ws_tx");
    f.cleanup = "DROP TABLE IF EXISTS " + table;
    runTask(run(session, "CREATE TABLE " + table + " (id int)"));
    auto m = f.make(session);
    EXPECT_FALSE(m->transactionRefusal());

    m->beginTransaction(std::nullopt, false);
    // A second Begin while the first is on its way is refused, never sent.
    if (m->isBeginningTransaction()) {
        // Checked only while the flag is up, as the first Begin may already have finished by now.
        EXPECT_EQ(m->transactionRefusal(), "Beginning the transaction…");
    }
    m->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    // Being settled does not prove that the Begin worked; the connection's own status does.
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::inTransaction);
    // A Begin that works posts nothing, so the notice seen further down must come from the commit.
    EXPECT_FALSE(m->transactionNotice());
    EXPECT_EQ(m->unsavedWorkSummary(false),
              (QStringList{"An open transaction, which will be rolled back"}));

    runTask(run(session, "INSERT INTO " + table + " VALUES (1)"));
    // The status after a statement arrives as its own event; the commit waits for it.
    ASSERT_TRUE(waitUntil(
        [&] { return session->transactionStatus() == PGTransactionStatus::inTransaction; }));
    m->requestCommit();
    // A commit on the local server can finish before requestCommit returns; while it is
    // on its way, a second one is refused.
    if (m->isEndingTransaction()) {
        EXPECT_EQ(m->transactionRefusal(), "Finishing the transaction…");
    }
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    ASSERT_TRUE(m->transactionNotice());
    EXPECT_EQ(m->transactionNotice()->message, "Transaction committed.");
    EXPECT_FALSE(m->transactionNotice()->isError);
    // One row was inserted and committed, so the count is 1.
    EXPECT_EQ(runTask(firstCell(session, "SELECT count(*) FROM " + table)), "1");

    m->beginTransaction(DatabaseSession::Isolation::serializable, false);
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    runTask(run(session, "INSERT INTO " + table + " VALUES (2)"));
    ASSERT_TRUE(waitUntil(
        [&] { return session->transactionStatus() == PGTransactionStatus::inTransaction; }));
    // The argument picks the ending: false rolls back, true commits.
    m->endTransaction(false);
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    EXPECT_EQ(m->transactionNotice()->message, "Transaction rolled back.");
    EXPECT_FALSE(m->transactionNotice()->isError);
    // Still 1: the second row went away with the rollback. A count of 2 would mean it had been
    // committed.
    EXPECT_EQ(runTask(firstCell(session, "SELECT count(*) FROM " + table)), "1");

    // Nothing to end: nothing happens.
    const auto notice = m->transactionNotice();
    m->endTransaction(false);
    m->requestCommit();
    EXPECT_FALSE(m->isEndingTransaction());
    // The rollback notice from before must stay as it was, neither cleared nor replaced.
    EXPECT_EQ(m->transactionNotice(), notice);
}

// After an error PostgreSQL refuses further work in the block until it is rolled back, so the
// model must ignore both ways to commit and a new Begin.
TEST(WorkspacePostgres, AFailedTransactionOnlyRollsBack) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected();
    auto m = f.make(session);
    m->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    // The unknown column makes the server reject the statement, which puts the open block into the
    // failed state.
    EXPECT_THROW(runTask(run(session, "SELECT no_such_column_here")), PGError);
    // The session learns the block's state from the connection a moment later.
    ASSERT_TRUE(
        waitUntil([&] { return session->transactionStatus() == PGTransactionStatus::failed; }));
    EXPECT_EQ(m->unsavedWorkSummary(true),
              (QStringList{"An open transaction, which will be rolled back"}));

    // PostgreSQL answers a COMMIT of a failed block with a rollback, so sending one could not save
    // anything. Both the request and the direct call are tried.
    m->requestCommit();
    m->endTransaction(true);
    EXPECT_FALSE(m->isEndingTransaction());
    m->beginTransaction(std::nullopt, false); // a block is open, failed or not
    EXPECT_FALSE(m->isBeginningTransaction());

    m->endTransaction(false);
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    EXPECT_EQ(m->transactionNotice()->message, "Transaction rolled back.");
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::idle);
}

// In a production environment requestCommit only raises a question, while endTransaction acts at
// once.
TEST(WorkspacePostgres, ProductionAsksBeforeACommitButNeverBeforeARollback) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected(ConnectionEnvironment::production);
    auto m = f.make(session);
    m->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    m->requestCommit();
    EXPECT_TRUE(m->confirmTransactionCommit());
    EXPECT_FALSE(m->isEndingTransaction());
    // The block is still open on the server, so asking has not sent anything.
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::inTransaction);

    // The confirmation's action.
    m->setConfirmTransactionCommit(false);
    // Commits directly, without passing through requestCommit and its question again.
    m->endTransaction(true);
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    EXPECT_EQ(m->transactionNotice()->message, "Transaction committed.");

    m->beginTransaction(std::nullopt, true);
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    m->endTransaction(false);
    // Looked at before waiting, right after the call. The flag was cleared above, so a true value
    // here could only come from the second transaction.
    EXPECT_FALSE(m->confirmTransactionCommit());
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    EXPECT_EQ(m->transactionNotice()->message, "Transaction rolled back.");
}

// Covers a commit that the server itself turns down, after every statement in the block has
// succeeded.
TEST(WorkspacePostgres, ADeferredUniqueConstraintFailingAtCommitSaysNothingWasSaved) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected();
    const QString table = uniqueName("ws_deferred");
    f.cleanup = "DROP TABLE IF EXISTS " + table;
    // INITIALLY DEFERRED moves the uniqueness check from the INSERT to the COMMIT. The constraint
    // gets a known name because the expected message quotes it.
    runTask(run(session, "CREATE TABLE " + table + " (id int, CONSTRAINT " + table +
                             "_once UNIQUE (id) DEFERRABLE INITIALLY DEFERRED)"));
    auto m = f.make(session);
    m->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    // Two equal ids are accepted here; the clash surfaces only when the commit runs the check.
    runTask(run(session, "INSERT INTO " + table + " VALUES (1), (1)"));
    m->requestCommit();
    ASSERT_TRUE(waitUntil([&] { return settled(*m); }));
    ASSERT_TRUE(m->transactionNotice());
    EXPECT_EQ(m->transactionNotice()->message,
              "Commit failed: duplicate key value violates unique constraint \"" + table +
                  "_once\". The transaction was rolled back; nothing was saved.");
    EXPECT_TRUE(m->transactionNotice()->isError);
    // The failed COMMIT has already ended the block on the server, so no separate rollback is
    // needed.
    EXPECT_FALSE(session->isInTransaction());
    // Neither of the two inserted rows survives: 0, not 1 or 2.
    EXPECT_EQ(runTask(firstCell(session, "SELECT count(*) FROM " + table)), "0");
}

// Needs no server, hence the plain fixture and no environment check.
TEST(WorkspacePostgres, TransactionRefusals) {
    WorkspaceFixture f;
    auto idle = f.make(f.idleSession());
    EXPECT_EQ(idle->transactionRefusal(), "Not connected.");
    f.profile.setEngine(DatabaseEngine::mongodb);
    // The missing connection is the reason given for a MongoDB profile too.
    EXPECT_EQ(f.make(f.idleSession())->transactionRefusal(), "Not connected.");
    idle->beginTransaction(std::nullopt, false);
    EXPECT_FALSE(idle->isBeginningTransaction());
}

// Three tables take three paths through one reload: a renamed one keeps its tab under the new
// title, a dropped one loses it, and a dropped one with unsaved edits keeps it.
TEST(WorkspacePostgres, CatalogReloadsRenameCloseOrKeepTableTabs) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected();
    const QString schema = uniqueName("ws_schema");
    f.cleanup = "DROP SCHEMA IF EXISTS " + schema + " CASCADE";
    runTask(run(session, "CREATE SCHEMA " + schema + "; CREATE TABLE " + schema +
                             ".kept (id int); CREATE TABLE " + schema +
                             ".dropped (id int); CREATE TABLE " + schema + ".edited (id int)"));
    // The tables were made after the session connected, so the catalog must be read again before
    // relationNamed can find them.
    runTask(reload(session));
    auto m = f.make(session);
    const auto catalog = session->catalog();
    ASSERT_TRUE(catalog);
    // Tabs open in this order, so index 2 below is the tab of the edited table.
    for (const char* name : {"kept", "dropped", "edited"}) {
        m->openTable(*catalog->relationNamed(schema, name), true);
    }
    EXPECT_EQ(m->selectedSchema(), schema);
    fakeOf(m->tabs()[2])->rowEdits = true;

    // A rename leaves the table's OID unchanged, while the other two tables are gone for good.
    runTask(run(session, "ALTER TABLE " + schema + ".kept RENAME TO renamed; DROP TABLE " + schema +
                             ".dropped; DROP TABLE " + schema + ".edited"));
    runTask(reload(session));
    ASSERT_TRUE(session->catalog()->detailsLoaded);
    m->catalogDidReload();
    // Three tabs less the one of the dropped table leaves 2.
    ASSERT_EQ(m->tabs().size(), 2);
    EXPECT_EQ(m->tabs()[0]->title(), "renamed");
    EXPECT_EQ(m->tabs()[1]->title(), "edited"); // unsaved work keeps it open
    EXPECT_EQ(m->recentlyClosed().size(), 1);
    EXPECT_EQ(m->recentlyClosed()[0].table, "dropped");

    // A schema that is gone is replaced.
    runTask(run(session, "DROP SCHEMA " + schema + " CASCADE"));
    runTask(reload(session));
    m->catalogDidReload();
    // Only the departure from the dropped schema is checked, not which schema takes its place.
    EXPECT_NE(m->selectedSchema(), schema);
}

// One PostgreSQL client tool on the test server; its exit code.
int pgTool(const QString& program, QStringList arguments) {
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The PostgreSQL tools read the password from this variable, so they need not prompt for it
    // and it stays out of the argument list.
    environment.insert("PGPASSWORD", env("VELTO_TEST_PG_PASSWORD").value_or(QString()));
    p.setProcessEnvironment(environment);
    // With -d, pg_restore writes into the database; without it, it would only print the script.
    arguments << "-h" << env("VELTO_TEST_PG_HOST").value_or(QString()) << "-p"
              << env("VELTO_TEST_PG_PORT").value_or(QString()) << "-U"
              << env("VELTO_TEST_PG_USER").value_or(QString()) << "-d"
              << env("VELTO_TEST_PG_DATABASE").value_or(QString());
    p.start(program, arguments);
    // Waits at most 60000 ms, one minute.
    EXPECT_TRUE(p.waitForFinished(60000)) << program.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": "
                               << p.readAllStandardError().toStdString();
    // The checks above do not stop the calling test, so callers assert on this code to end there.
    return p.exitCode();
}

TEST(WorkspacePostgres, ARestoreKeepsTheTabsOfTablesThatStillExist) {
    // pg_restore --clean drops and creates its tables again under new OIDs: every open tab
    // of them closed, filters and sort with it.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected();
    const QString schema = uniqueName("ws_restore");
    f.cleanup = "DROP SCHEMA IF EXISTS " + schema + " CASCADE";
    runTask(run(session, "CREATE SCHEMA " + schema + "; CREATE TABLE " + schema +
                             ".kept (id int); INSERT INTO " + schema +
                             ".kept VALUES (1), (2); CREATE TABLE " + schema + ".gone (id int)"));
    runTask(reload(session));
    auto m = f.make(session);
    const auto before = session->catalog();
    ASSERT_TRUE(before);
    // Remembered from before the restore, to prove later that the table was really made anew.
    const OID keptOID = before->relationNamed(schema, "kept")->oid;
    for (const char* name : {"kept", "gone"}) {
        m->openTable(*before->relationNamed(schema, name), true);
    }
    ASSERT_EQ(m->tabs().size(), 2u);
    const auto kept = fakeOf(m->tabs()[0]);
    // One filter and one sort entry, so the sizes of 1 checked at the end show that both survived.
    kept->filters = nlohmann::json::array({{{"column", "id"}, {"value", "1"}}});
    kept->sort = nlohmann::json::array({{{"column", "id"}, {"ascending", false}}});

    // The directory and the archive in it are deleted when the test ends.
    QTemporaryDir dir;
    const QString archive = dir.filePath("kept.dump");
    // -Fc writes the custom archive format, since pg_restore cannot read a plain SQL dump. Only
    // the kept table goes in, so the restore does not bring the other one back.
    ASSERT_EQ(pgTool("pg_dump", {"-Fc", "-t", schema + ".kept", "-f", archive}), 0);
    // Dropped over a separate connection, so the session learns of it only through the reload. -X
    // keeps a personal psqlrc out of the run.
    ASSERT_EQ(
        pgTool("psql", {"-X", "-v", "ON_ERROR_STOP=1", "-c", "DROP TABLE " + schema + ".gone"}), 0);
    ASSERT_EQ(pgTool("pg_restore", {"--clean", "--if-exists", archive}), 0);
    runTask(reload(session));
    ASSERT_TRUE(session->catalog()->detailsLoaded);
    // Guards the premise: with an unchanged OID the tab would be found by OID and the test would
    // prove nothing about restored tables.
    ASSERT_NE(session->catalog()->relationNamed(schema, "kept")->oid, keptOID)
        << "the restore made the table again";
    kept->reloads = 0; // the stand-in is idle until it is asked to reload
    m->catalogDidReload();

    ASSERT_EQ(titles(*m), QStringList{"kept"});
    // Compares the object itself, as a freshly opened tab could carry the same title.
    EXPECT_EQ(m->tabs()[0]->table(), kept) << "the same tab, with its filters and sort";
    // The surviving tab must point at the new OID, not at the one of the table that was dropped.
    EXPECT_EQ(kept->relation().oid, session->catalog()->relationNamed(schema, "kept")->oid);
    EXPECT_EQ(kept->filters.size(), 1u);
    EXPECT_EQ(kept->sort.size(), 1u);
    EXPECT_EQ(kept->reloads, 1) << "it shows the restored rows";
    ASSERT_TRUE(m->transactionNotice());
    EXPECT_EQ(m->transactionNotice()->message,
              "Closed the tab of " + schema + ".gone: the table no longer exists.");
    EXPECT_FALSE(m->transactionNotice()->isError);
}

TEST(WorkspacePostgres, RestoredTablesWaitForTheCatalogsDetails) {
    // Restored tables opened on the overview that comes first, without columns or keys, and
    // kept no key marks, left-aligned ids and no key order until reloaded.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected();
    const QString name = uniqueName("ws_restored");
    f.cleanup = "DROP TABLE IF EXISTS public." + name;
    runTask(run(session, "CREATE TABLE public." + name + " (id int PRIMARY KEY)"));
    TabTransfer saved;
    saved.kind = TabTransfer::Kind::table;
    saved.tabID = QUuid::createUuid();
    saved.sourceProfileID = f.profile.id;
    saved.title = name;
    saved.schema = "public";
    saved.table = name;
    const QUuid old = QUuid::createUuid();
    // Has to be stored before restoreTabs is called, and under the profile id the session carries.
    // The window is dated one day before the fixture's current time.
    f.openTabs.save({{old, OpenTabs::Window{{saved}, saved.tabID, f.now.addDays(-1)}}},
                    f.profile.id);
    auto m = f.make(session);
    m->restoreTabs();
    QList<bool> detailsAtOpen;
    // The model is the connection's context object, so the handler is dropped when the model is
    // destroyed.
    QObject::connect(session.get(), &DatabaseSession::catalogChanged, m.get(), [&] {
        const int before = int(m->tabs().size());
        m->catalogDidReload();
        // A growing tab count marks the reload that opened the table; whether the catalog had its
        // details is noted at that moment.
        if (m->tabs().size() > before) {
            detailsAtOpen.append(session->catalog()->detailsLoaded);
        }
    });
    runTask(reload(session));
    ASSERT_TRUE(session->catalog()->detailsLoaded);
    // Exactly one entry, and it is true. A list holding false would mean the tab opened on the
    // overview, an empty one that no reload opened it.
    EXPECT_EQ(detailsAtOpen, QList<bool>{true});
    EXPECT_EQ(titles(*m), QStringList{name});
}

// A result that starts out read-only gains an editor once the catalog knows its table, without the
// query being run again.
TEST(WorkspacePostgres, CatalogReloadsMakeResultsOfNewTablesEditable) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected();
    auto m = f.make(session);
    const QString table = uniqueName("ws_fresh");
    f.cleanup = "DROP TABLE IF EXISTS " + table;
    // Made after the catalog loaded: its result maps to no known table yet.
    runTask(run(session, "CREATE TABLE " + table +
                             " (id int PRIMARY KEY, name text); INSERT INTO " + table +
                             " VALUES (1, 'a')"));
    auto query = m->newQueryTab("SELECT id, name FROM " + table);
    query->run(true);
    // Waits for a selected run as well as the end of the query, because the next line dereferences
    // it.
    ASSERT_TRUE(waitUntil([&] { return !query->isRunning() && query->selectedRun(); }));
    ASSERT_FALSE(query->selectedRun()->editor());

    runTask(reload(session));
    m->catalogDidReload();
    ASSERT_TRUE(query->selectedRun()->editor());
    EXPECT_EQ(query->selectedRun()->editor()->relation().name, table);
}

TEST(WorkspacePostgres, LoadDatabasesListsTheServersDatabasesWithoutTemplates) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected();
    auto m = f.make(session);
    // Awaited through runTask, so the list is complete when it is read.
    runTask(m->loadDatabases());
    QStringList names;
    for (const auto& database : m->databases()) {
        names << database.name;
    }
    EXPECT_TRUE(names.contains(session->profile().database)) << names.join(", ").toStdString();
    // Both templates exist on a standard PostgreSQL server, so their absence shows that the
    // listing filters them out.
    EXPECT_FALSE(names.contains("template0"));
    EXPECT_FALSE(names.contains("template1"));
    // A listing that fails keeps what was there.
    const auto before = m->databases();
    session->disconnect();
    runTask(m->loadDatabases());
    // The second load has no connection to use, and the whole list must equal the earlier one
    // rather than become empty.
    EXPECT_EQ(m->databases(), before);
}

TEST(WorkspacePostgres, ShowSessionOpensOneMonitorTabAndSelectsTheRow) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresWorkspace f;
    auto session = f.connected();
    auto m = f.make(session);
    // The id of the server process behind the connection that ran the query. A failed read would
    // give 0.
    const int32_t pid = runTask(firstCell(session, "SELECT pg_backend_pid()")).toInt();
    m->showSession(pid);
    ASSERT_EQ(m->tabs().size(), 1);
    const auto tab = m->tabs()[0];
    ASSERT_TRUE(tab->monitor());
    EXPECT_EQ(tab->kind(), TabTransfer::Kind::monitor);
    EXPECT_EQ(tab->title(), "Activity");
    EXPECT_EQ(m->selectedTabID(), tab->id());
    const auto monitor = tab->monitor();
    // Rows are selected by process id written as text, and this is in place before the first
    // refresh.
    EXPECT_EQ(monitor->selection(), (QSet<QString>{QString::number(pid)}));

    runTask(monitor->refresh());
    EXPECT_EQ(monitor->lastError(), std::nullopt);
    EXPECT_TRUE(monitor->lastUpdated());
    EXPECT_FALSE(monitor->backends().isEmpty());

    // The chosen session used to stay hidden behind the user's filter and the idle switch:
    // a second session of the server, idle, with a filter that matches nothing.
    auto other = f.connected();
    const int32_t idlePid = runTask(firstCell(other, "SELECT pg_backend_pid()")).toInt();
    // Section, idle switch and filter would each hide the idle session on their own, so
    // showSession has to undo all three.
    monitor->setSection(MonitorSection::locks);
    monitor->setHideIdle(true);
    monitor->setFilter("no such session here");
    m->showSession(idlePid);
    EXPECT_EQ(monitor->section(), MonitorSection::sessions);
    EXPECT_FALSE(monitor->hideIdle());
    EXPECT_EQ(monitor->filter(), QString());
    EXPECT_EQ(monitor->selection(), (QSet<QString>{QString::number(idlePid)}));
    runTask(monitor->refresh());
    const auto visible = monitor->visibleBackends();
    // Looks in the visible rows rather than all backends, since only these pass the filter and the
    // idle switch.
    EXPECT_TRUE(std::any_of(visible.begin(), visible.end(), [&](const BackendActivity& row) {
        return row.pid == idlePid;
    })) << "the chosen session is listed";

    // A second open selects the same tab.
    m->newQueryTab();
    EXPECT_EQ(m->openMonitor(), monitor);
    // The monitor and the new query tab make 2; a third would mean that a second monitor had
    // opened.
    EXPECT_EQ(m->tabs().size(), 2);
    EXPECT_EQ(m->selectedTabID(), tab->id());
}
