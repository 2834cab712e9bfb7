// The window's operations on catalog objects: new-object starters, definitions shown and
// copied, and confirmed drops, truncates and refreshes against the local test servers
// (scripts/test-servers), where the touch-trigger scripts also run.

#include "WorkspaceTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"
#include "Velto/structure/SchemaActionSheet.h"
#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/TabContentFactory.h"
#include "Velto/workspace/WorkspaceView.h"
#include "VeltoCore/structure/TouchTriggers.h"
#include "VeltoUI/states/ErrorStateView.h"
#include "testsupport/TestEnv.h"
#include "testsupport/ViewCheck.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// The session comes in by value, so the coroutine frame holds a reference and the session outlives
// the suspension in connect(). The caller drives the task to its end with runTask.
QCoro::Task<void> connectSession(std::shared_ptr<DatabaseSession> session) {
    co_await session->connect();
}

// The whole text through the primary's simple protocol: scripts hold several statements.
QCoro::Task<void> execute(std::shared_ptr<DatabaseSession> session, QString sql) {
    co_await session->primary()->queryAll(sql);
    // The statements above go straight to the primary connection, so the session's own transaction
    // flag is brought up to date here. ATruncateInATransactionRuns reads isInTransaction() right
    // after a BEGIN sent this way and relies on it. If the query throws, this line is skipped and
    // the exception reaches the caller of runTask.
    co_await session->refreshTransactionState();
}

QCoro::Task<QString> firstCell(std::shared_ptr<DatabaseSession> session, QString sql) {
    const QList<PGStatementResult> results = co_await session->primary()->queryAll(sql);
    // The last statement's result counts, so a check may change data first and read afterwards, as
    // the SQLite check "UPDATE …; SELECT count(*) …" does. No result at all and a result without
    // rows both give an empty string.
    if (results.isEmpty() || results.last().rowCount == 0) {
        co_return QString();
    }
    auto [chunk, row] = results.last().row(0);
    // A NULL cell becomes an empty string too, so a caller can't tell it from a missing row.
    co_return chunk->value(row, 0).value_or(QString());
}

// SQL sent through execute() bypasses the model, which reloads the catalog after its own
// statements. A test that creates objects this way on an open session calls this before it looks
// them up in the catalog.
QCoro::Task<void> reload(std::shared_ptr<DatabaseSession> session) {
    co_await session->reloadCatalog();
}

std::shared_ptr<DatabaseSession> connect(ConnectionProfile p, PGConnectionConfig config) {
    auto s = DatabaseSession::create(p, config);
    runTask(connectSession(s), 60s, "connect");
    // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one. A failed connection is therefore recorded with the server's
    // message and the session is still handed back.
    EXPECT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : "");
    return s;
}

QString tabText(const WorkspaceModel& m) {
    auto tab = m.selectedTab();
    // The placeholder makes a comparison fail with readable text when no tab is selected or the
    // selected tab holds no query.
    return tab && tab->query() ? tab->query()->editor().text() : QStringLiteral("<no query tab>");
}

CatalogRelation relationNamed(const DatabaseSession& s, const QString& schema,
                              const QString& name) {
    EXPECT_TRUE(s.catalog());
    // A name the catalog doesn't have gives a default-built relation without failing the test, so
    // a mistyped name shows up later, in the statement built from it. The SQLite twin test checks
    // the returned name for that reason.
    return s.catalog()->relationNamed(schema, name).value_or(CatalogRelation{});
}

// ---- New objects ----

TEST(WorkspaceSchema, NewObjectStartersPerEngineAndSection) {
    using S = SidebarSection;
    // The part the view starters share. What follows it differs: most add ";\n", the materialized
    // view adds "WITH DATA;\n" and SQL Server adds nothing. The line holding two spaces is the
    // place for the column list.
    const QString viewBody = " AS\nSELECT\n  \nFROM \n";
    // With nullopt the profile has no engine value, and the expected text is PostgreSQL's. The
    // schemas also exercise quoting: public stays bare, Sales is quoted for its capital, an empty
    // name becomes a pair of quotes and MySQL's "my shop" gets backticks. Redis and SQLite views
    // carry no schema. An empty starter still means a tab is opened, with nothing in it.
    const struct {
        std::optional<DatabaseEngine> engine;
        QString schema;
        SidebarSection section;
        QString starter;
    } cases[] = {
        {std::nullopt, "public", S::views, "CREATE VIEW public.new_view" + viewBody + ";\n"},
        {std::nullopt, "Sales", S::materializedViews,
         "CREATE MATERIALIZED VIEW \"Sales\".new_view" + viewBody + "WITH DATA;\n"},
        {std::nullopt, "public", S::sequences,
         "CREATE SEQUENCE public.new_sequence AS bigint\n  START WITH 1\n  INCREMENT BY 1;\n"},
        {std::nullopt, "public", S::functions,
         "CREATE OR REPLACE FUNCTION public.new_function(value integer)\nRETURNS integer\n"
         "LANGUAGE sql\nIMMUTABLE\nRETURN value + 1;\n"},
        {std::nullopt, "", S::types, "CREATE TYPE \"\".new_type AS ENUM ('first', 'second');\n"},
        {std::nullopt, "app", S::extensions,
         "-- Extensions available on this server and not yet installed:\n"
         "SELECT name, default_version, comment\nFROM pg_available_extensions\n"
         "WHERE installed_version IS NULL\nORDER BY name;\n\n"
         "-- CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA app;\n"},
        {std::nullopt, "public", S::queries, ""},
        {DatabaseEngine::redis, "0", S::tables, "SET key value\nHSET hash field value\n"},
        {DatabaseEngine::redis, "0", S::views, "CREATE VIEW new_view" + viewBody + ";\n"},
        {DatabaseEngine::mongodb, "shop", S::views,
         "db.createView('new_view', 'source_collection', [\n  { $match: {} }\n])\n"},
        {DatabaseEngine::mssql, "dbo", S::views, "CREATE VIEW dbo.new_view" + viewBody},
        {DatabaseEngine::mssql, "dbo", S::functions,
         "CREATE PROCEDURE dbo.new_procedure\n  @id int\nAS\nBEGIN\n  SET NOCOUNT ON;\n"
         "  SELECT @id;\nEND\n"},
        {DatabaseEngine::mysql, "my shop", S::views,
         "CREATE VIEW `my shop`.new_view" + viewBody + ";\n"},
        {DatabaseEngine::mysql, "shop", S::functions, ""},
        {DatabaseEngine::sqlite, "main", S::views, "CREATE VIEW new_view" + viewBody + ";\n"},
        {DatabaseEngine::sqlite, "main", S::sequences, ""},
    };
    for (const auto& c : cases) {
        // A new fixture and model for each case, so the tab count starts at zero and the title is
        // "Query 1" every time.
        WorkspaceFixture f;
        f.profile.engineValue = c.engine;
        auto m = f.make(f.idleSession());
        m->setSelectedSchema(c.schema);
        m->newObject(c.section);
        // The expected starter is printed on failure because the cases have no name of their own.
        // It stops the test here, since tabs()[0] is read below.
        ASSERT_EQ(m->tabs().size(), 1) << c.starter.toStdString();
        EXPECT_EQ(tabText(*m), c.starter);
        EXPECT_EQ(m->tabs()[0]->title(), "Query 1");
        // Starters go to a query tab; the table sheet must stay closed, even for the Redis row
        // that asks for the tables section.
        EXPECT_FALSE(m->isCreatingTable());
    }
}

TEST(WorkspaceSchema, NewTableOpensTheSheetOnceOnEveryEngineButRedis) {
    for (DatabaseEngine engine :
         {DatabaseEngine::postgres, DatabaseEngine::mongodb, DatabaseEngine::sqlite}) {
        WorkspaceFixture f;
        f.profile.setEngine(engine);
        auto m = f.make(f.idleSession());
        SignalCount changes(m.get(), &WorkspaceModel::isCreatingTableChanged);
        m->newObject(SidebarSection::tables);
        // The second request finds the flag already set, so the signal count must stay at 1. No
        // query tab opens either, unlike Redis, whose tables section gives a starter text in the
        // test above.
        m->newObject(SidebarSection::tables);
        EXPECT_TRUE(m->isCreatingTable());
        EXPECT_EQ(changes.count(), 1);
        EXPECT_TRUE(m->tabs().isEmpty());
    }
}

TEST(WorkspaceSchema, TheWindowShowsTheSheetOfThePendingActionAndClosingClearsIt) {
    WorkspaceFixture f;
    f.app();
    auto m = f.make(f.idleSession());
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.setSchemaSheetFactory(&SchemaActionSheet::make);
    view.show();
    // A fresh search on each call. It finds a sheet for as long as the widget is a child of the
    // view, so after a close the tests wait for the count to fall instead of reading it at once.
    const auto sheets = [&] { return view.findChildren<SchemaActionSheet*>(); };
    const SchemaObject orders = SchemaObject::relation(relation(1, "public", "orders"));
    m->setPendingSchemaAction(SchemaAction::make(SchemaAction::Kind::truncate, orders));
    ASSERT_EQ(sheets().size(), 1);
    EXPECT_EQ(sheets().first()->title(), "Delete every row in “orders”?");
    // Rejecting the sheet must do two things, checked one after the other: clear the model's
    // pending action and remove the widget. The second part below relies on starting with no sheet
    // left.
    sheets().first()->reject();
    ASSERT_TRUE(waitUntil([&] { return !m->pendingSchemaAction(); }));
    ASSERT_TRUE(waitUntil([&] { return sheets().isEmpty(); }));

    // A newer request keeps its own sheet when the older one closes.
    m->setPendingSchemaAction(SchemaAction::make(SchemaAction::Kind::drop, orders));
    // The pointer is taken while this is the sole sheet; once the newer action is set, first()
    // could no longer be trusted to mean the older one.
    SchemaActionSheet* older = sheets().first();
    const SchemaAction newer = SchemaAction::make(SchemaAction::Kind::rename, orders);
    m->setPendingSchemaAction(newer);
    // Closing the older sheet may clear the pending action only if it is still that sheet's own.
    // If it cleared whatever was pending, the rename would be lost and the two checks on newer
    // below would fail.
    older->reject();
    ASSERT_TRUE(waitUntil([&] { return sheets().size() == 1; }));
    EXPECT_EQ(m->pendingSchemaAction(), newer);
    EXPECT_EQ(sheets().first()->action(), newer);
}

// ---- Definitions without the server ----

TEST(WorkspaceSchema, AggregatesAndExtensionsAreWrittenWithoutAskingTheSession) {
    WorkspaceFixture f;
    // The session isn't connected, so a definition that needed a server read would fail. Both
    // texts must therefore be built from the fields of the catalog objects passed in.
    auto m = f.make(f.idleSession());
    CatalogFunction mysum;
    mysum.schemaName = "public";
    mysum.name = "mysum";
    mysum.arguments = "integer";
    mysum.kind = FunctionKind::aggregate;
    EXPECT_EQ(runTask(m->definitionText(SchemaObject::function(mysum))),
              "-- mysum(integer) is an aggregate; PostgreSQL has no CREATE statement to print "
              "for it.\n");

    const SchemaObject trgm = SchemaObject::extensionItem({"pg_trgm", "1.6", "public"});
    EXPECT_EQ(runTask(m->definitionText(trgm)),
              "CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public VERSION '1.6';\n");
    // A known text first, so the comparison below can't pass on something an earlier test left on
    // the clipboard, which is shared by the whole process.
    QGuiApplication::clipboard()->setText("before");
    runTask(m->copyDefinition(trgm));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public VERSION '1.6';\n");
    EXPECT_FALSE(m->schemaError());
}

TEST(WorkspaceSchema, AFailedReadNamesTheKindOpensNoTabAndLeavesTheClipboard) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession()); // not connected: every session read fails
    // The relation's kind chooses the words of the error: a materialized view here, a plain view
    // further down.
    const SchemaObject daily =
        SchemaObject::relation(relation(5, "public", "daily", RelationKind::materializedView));
    runTask(m->showDefinition(daily));
    ASSERT_TRUE(m->schemaError());
    EXPECT_TRUE(m->schemaError()->startsWith("Couldn’t read the materialized view’s definition: "))
        << m->schemaError()->toStdString();
    // Longer than the bare prefix, which means that a reason follows the colon.
    EXPECT_GT(m->schemaError()->size(),
              QString("Couldn’t read the materialized view’s definition: ").size());
    EXPECT_TRUE(m->tabs().isEmpty());

    // Cleared so that the error checked below can only come from copyDefinition and not from the
    // showDefinition call above.
    m->setSchemaError(std::nullopt);
    QGuiApplication::clipboard()->setText("kept");
    runTask(
        m->copyDefinition(SchemaObject::relation(relation(6, "public", "v", RelationKind::view))));
    ASSERT_TRUE(m->schemaError());
    EXPECT_TRUE(m->schemaError()->startsWith("Couldn’t read the view’s definition: "));
    // A failed copy leaves the clipboard as the user had it, instead of emptying it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

TEST(WorkspaceSchema, RowsResolveToNothingWithoutACatalog) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    // Both ways of naming a row are tried, by number and by extension name. Without a catalog each
    // gives an empty optional, so callers must test the result before using it.
    EXPECT_FALSE(m->schemaObject({SidebarTarget::Relation{1}}));
    EXPECT_FALSE(m->schemaObject({SidebarTarget::ExtensionNamed{"pg_trgm"}}));
}

TEST(WorkspaceSchema, ThePendingActionNotifiesOnChangeOnly) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    SignalCount changes(m.get(), &WorkspaceModel::pendingSchemaActionChanged);
    // One value is made and set twice. Two separate calls to make would give actions with
    // different ids, as the sidebar menu test shows with two clicks on Drop…, and the second would
    // count as a change.
    const SchemaAction action = SchemaAction::make(
        SchemaAction::Kind::drop, SchemaObject::relation(relation(1, "public", "t")));
    m->setPendingSchemaAction(action);
    m->setPendingSchemaAction(action);
    EXPECT_EQ(changes.count(), 1);
    m->setPendingSchemaAction(std::nullopt);
    EXPECT_EQ(changes.count(), 2);
}

// ---- PostgreSQL ----

/// A database of its own on the test server, so its public schema holds what the test
/// makes there and nothing else.
struct PostgresDatabase : WorkspaceFixture {
    PostgresDatabase() {
        host = env("VELTO_TEST_PG_HOST");
        // Without a host nothing is created and admin stays null, which tells the destructor that
        // there is nothing to drop. The tests skip themselves with VELTO_REQUIRE_ENV before they
        // build this fixture.
        if (!host) {
            return;
        }
        // Lower case because the name is written unquoted in CREATE and DROP DATABASE, where
        // PostgreSQL folds it to lower case, while the connection asks for the exact string. With
        // a capital in it, the two would name different databases.
        name = uniqueName("velto_schema").toLower();
        admin = sessionOn(env("VELTO_TEST_PG_DATABASE").value_or(QString()));
        // Sent as a statement of its own: PostgreSQL refuses CREATE DATABASE inside a transaction
        // block, and several statements in one simple query count as one.
        runTask(execute(admin, "CREATE DATABASE " + name), 60s, "create");
        session = sessionOn(name);
    }
    ~PostgresDatabase() {
        if (!admin) {
            return;
        }
        // The test's own session goes first, then the drop runs from admin, since PostgreSQL can't
        // drop the database a session is connected to. FORCE ends connections still open, such as
        // a second session left behind when an ASSERT returned early.
        if (session) {
            session->disconnect();
        }
        // A destructor must not let an exception out, as that would end the test process. If the
        // drop fails, the database stays on the server and the remaining tests go on.
        try {
            runTask(execute(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"), 60s,
                    "drop");
        } catch (const std::exception&) {
        }
        admin->disconnect();
    }
    std::shared_ptr<DatabaseSession> sessionOn(const QString& database) {
        const ConnectionProfile p = profileOn(database);
        return connect(p, p.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
    }
    // Requires host to be set, since it is dereferenced below. The fixture's own profile id is
    // reused, so sessions opened on different databases share one identity with the model's
    // profile. An unset port variable gives 0, because an empty string converts to 0.
    ConnectionProfile profileOn(const QString& database) {
        ConnectionProfile p;
        p.id = profile.id;
        p.name = "Local";
        p.host = *host;
        p.port = env("VELTO_TEST_PG_PORT").value_or(QString()).toInt();
        p.user = env("VELTO_TEST_PG_USER").value_or(QString());
        p.database = database;
        p.sslMode = PGConnectionConfig::SSLMode::disable;
        p.readOnlyOverride = false;
        return p;
    }
    std::optional<QString> host;
    QString name;
    // admin is connected to the configured database and exists to create and drop the new one;
    // session works inside the new one.
    std::shared_ptr<DatabaseSession> admin, session;
};

TEST(WorkspaceSchemaPostgres, TruncateRestartsIdentityAndCascades) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresDatabase db;
    // The two orders take ids 1 and 2, and the line refers to order 1. That foreign key makes
    // PostgreSQL refuse a TRUNCATE of orders without CASCADE, and with it lines is emptied as
    // well.
    runTask(execute(db.session,
                    "CREATE TABLE public.orders (id int GENERATED BY DEFAULT AS IDENTITY PRIMARY "
                    "KEY, item text);"
                    "CREATE TABLE public.lines (order_id int REFERENCES public.orders);"
                    "INSERT INTO public.orders (item) VALUES ('a'), ('b');"
                    "INSERT INTO public.lines VALUES (1)"));
    runTask(reload(db.session));
    auto m = db.make(db.session);
    const SchemaAction action =
        SchemaAction::make(SchemaAction::Kind::truncate,
                           SchemaObject::relation(relationNamed(*db.session, "public", "orders")));
    const QString sql = schemaActionStatement(action, DatabaseEngine::postgres,
                                              {.cascade = true, .restartIdentity = true});
    ASSERT_EQ(sql, "TRUNCATE public.orders RESTART IDENTITY CASCADE");
    const std::optional<PGError> failure = runTask(m->runSchemaStatement(sql));
    // The streamed message is evaluated only when the check fails, which is exactly when failure
    // holds a value, so the dereference is valid. The same form is used throughout the tests
    // below.
    ASSERT_FALSE(failure) << failure->message.toStdString();
    EXPECT_EQ(runTask(firstCell(db.session, "SELECT count(*) FROM public.lines")), "0");
    runTask(execute(db.session, "INSERT INTO public.orders (item) VALUES ('c')"));
    // The identity restarted, so the new row gets id 1. Without RESTART IDENTITY the sequence
    // would go on after the two earlier rows and give 3.
    EXPECT_EQ(runTask(firstCell(db.session, "SELECT max(id) FROM public.orders")), "1");
}

TEST(WorkspaceSchemaPostgres, RefreshConcurrentlyRunsAndFailuresComeBackWithoutAReload) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresDatabase db;
    // The order matters. daily is built while sales is empty, and the row of 5 is inserted
    // afterwards, so a total of 5 can only come from the refresh. The unique index on day is what
    // PostgreSQL demands for a concurrent refresh; plain has none and serves the failing case.
    runTask(execute(db.session,
                    "CREATE TABLE public.sales (day date, amount int);"
                    "CREATE MATERIALIZED VIEW public.daily AS SELECT day, sum(amount) AS total "
                    "FROM public.sales GROUP BY day;"
                    "CREATE UNIQUE INDEX daily_day ON public.daily (day);"
                    "CREATE MATERIALIZED VIEW public.plain AS SELECT 1 AS one;"
                    "INSERT INTO public.sales VALUES ('2024-01-01', 5)"));
    runTask(reload(db.session));
    auto m = db.make(db.session);
    const auto refresh = [&](const QString& view) {
        return schemaActionStatement(
            SchemaAction::make(SchemaAction::Kind::refresh,
                               SchemaObject::relation(relationNamed(*db.session, "public", view))),
            DatabaseEngine::postgres, {.concurrently = true});
    };
    ASSERT_EQ(refresh("daily"), "REFRESH MATERIALIZED VIEW CONCURRENTLY public.daily");
    std::optional<PGError> failure = runTask(m->runSchemaStatement(refresh("daily")));
    ASSERT_FALSE(failure) << failure->message.toStdString();
    EXPECT_EQ(runTask(firstCell(db.session, "SELECT total FROM public.daily")), "5");

    // Without a unique index the server refuses; its error comes back as it is.
    const int64_t generation = db.session->catalogGeneration();
    failure = runTask(m->runSchemaStatement(refresh("plain")));
    // ASSERT, because the next line reads the message of a failure that must exist.
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.contains("concurrently")) << failure->message.toStdString();
    // The number was taken before the failing run, so an unchanged value shows that a refused
    // statement doesn't reload the catalog.
    EXPECT_EQ(db.session->catalogGeneration(), generation);
}

TEST(WorkspaceSchemaPostgres, ADropReloadsTheCatalogAndDefinitionsOpenAndCopy) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresDatabase db;
    // The version is fixed at 1.6 because the copied statement below must spell out the installed
    // version.
    runTask(execute(db.session,
                    "CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public VERSION '1.6';"
                    "CREATE TABLE public.orders (id int PRIMARY KEY);"
                    "CREATE FUNCTION public.twice(n integer) RETURNS integer LANGUAGE sql "
                    "RETURN n * 2"));
    runTask(reload(db.session));
    auto m = db.make(db.session);
    const std::optional<SchemaObject> trgm =
        m->schemaObject({SidebarTarget::ExtensionNamed{"pg_trgm"}});
    ASSERT_TRUE(trgm);
    runTask(m->copyDefinition(*trgm));
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public VERSION '1.6';\n");

    // The sidebar target takes the function's OID, which the server assigns, so it is looked up by
    // name. 0 is not a valid OID in PostgreSQL: if the loop finds nothing, the target resolves to
    // nothing and the ASSERT on routine stops the test.
    OID twice = 0;
    for (const CatalogFunction& fn : db.session->catalog()->functions) {
        if (fn.name == "twice") {
            twice = fn.oid;
        }
    }
    const std::optional<SchemaObject> routine = m->schemaObject({SidebarTarget::Function{twice}});
    ASSERT_TRUE(routine);
    // An empty tab is opened first to show that the definition gets a tab of its own, the second
    // one, titled "Query 2", and doesn't replace the text of the selected tab.
    m->newQueryTab();
    runTask(m->showDefinition(*routine));
    ASSERT_EQ(m->tabs().size(), 2);
    EXPECT_EQ(m->selectedTab()->title(), "Query 2");
    EXPECT_TRUE(tabText(*m).contains("twice")) << tabText(*m).toStdString();
    EXPECT_EQ(tabText(*m), runTask(db.session->functionDefinition(twice)));

    const CatalogRelation orders = relationNamed(*db.session, "public", "orders");
    const std::optional<SchemaObject> table =
        m->schemaObject({SidebarTarget::Relation{orders.oid}});
    ASSERT_TRUE(table);
    // No reload() follows this call: by the time the task ends, a successful statement has already
    // brought the catalog up to date, which the next two checks read.
    const std::optional<PGError> failure = runTask(m->runSchemaStatement(
        schemaActionStatement(SchemaAction::make(SchemaAction::Kind::drop, *table),
                              DatabaseEngine::postgres, {.cascade = true})));
    ASSERT_FALSE(failure) << failure->message.toStdString();
    EXPECT_FALSE(db.session->catalog()->relationNamed("public", "orders"));
    // The OID saved before the drop no longer resolves, so a target kept from before the reload
    // gives nothing instead of a stale object.
    EXPECT_FALSE(m->schemaObject({SidebarTarget::Relation{orders.oid}}));
}

TEST(WorkspaceSchemaPostgres, TheTouchTriggerScriptKeepsUpdatedAtCurrent) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresDatabase db;
    // The table name holds a space and capitals, so the trigger script has to quote it. The
    // default date lies in 2000, which means that updated_at passes the 2001 mark only if the
    // trigger set it during the UPDATE.
    runTask(execute(db.session, "CREATE TABLE public.\"Big Orders\" (id int, updated_at "
                                "timestamptz DEFAULT '2000-01-01');"
                                "INSERT INTO public.\"Big Orders\" (id) VALUES (1)"));
    runTask(reload(db.session));
    runTask(execute(db.session, touchTrigger(relationNamed(*db.session, "public", "Big Orders"))));
    runTask(execute(db.session, "UPDATE public.\"Big Orders\" SET id = 2"));
    EXPECT_EQ(runTask(firstCell(db.session, "SELECT updated_at > '2001-01-01' FROM "
                                            "public.\"Big Orders\"")),
              "t");
}

// A table of the same name in a schema that comes first in search_path: every action the
// sidebar offers names the chosen table's schema, so the other table stays as it was.
TEST(WorkspaceSchemaPostgres, EveryActionActsOnTheChosenTableNotOneEarlierInTheSearchPath) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresDatabase db;
    // early.t with its single row 9 and early.v with n = 9 are the twins that must not change. The
    // search_path puts early first, so a bare t or v would mean them.
    runTask(execute(db.session, "CREATE SCHEMA early;"
                                "CREATE TABLE early.t (id int); INSERT INTO early.t VALUES (9);"
                                "CREATE MATERIALIZED VIEW early.v AS SELECT 9 AS n;"
                                "ALTER DATABASE " +
                                    db.name + " SET search_path = early, public"));
    // ALTER DATABASE … SET applies to sessions opened afterwards, so db.session still has the old
    // path and a second session is needed. The SHOW below confirms the new path before the cases
    // rely on it.
    auto s = db.sessionOn(db.name);
    ASSERT_EQ(runTask(firstCell(s, "SHOW search_path")), "early, public");
    auto m = db.make(s);
    using Kind = SchemaAction::Kind;
    // newName is filled in for the rename alone. check is a query whose first cell must equal
    // expected after the action has run.
    struct Row {
        const char* name;
        Kind kind;
        const char* object;
        QString newName;
        QString check;
        QString expected;
    };
    // For the refresh, public.v was built over three rows and a fourth was added later, so 4
    // proves that it was recomputed. For the rename, the names are joined in schema order, so the
    // untouched early.t comes before public.t_old. For the drop, to_regclass gives NULL for a
    // missing table and the test of it prints "t".
    const Row rows[] = {
        {"truncate", Kind::truncate, "t", {}, "SELECT count(*) FROM public.t", "0"},
        {"rename", Kind::rename, "t", "t_old",
         "SELECT string_agg(table_schema || '.' || table_name, ',' ORDER BY table_schema) FROM "
         "information_schema.tables WHERE table_name IN ('t', 't_old')",
         "early.t,public.t_old"},
        {"refresh", Kind::refresh, "v", {}, "SELECT n FROM public.v", "4"},
        {"drop", Kind::drop, "t", {}, "SELECT to_regclass('public.t') IS NULL", "t"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Puts public back to the same start for each case. t_old is named too because the rename
        // case leaves the table under that name, and CASCADE takes the materialized view along, so
        // that it can be created again.
        runTask(execute(s,
                        "DROP TABLE IF EXISTS public.t, public.t_old CASCADE;"
                        "CREATE TABLE public.t (id int); INSERT INTO public.t VALUES (1), (2), "
                        "(3);"
                        "CREATE MATERIALIZED VIEW public.v AS SELECT count(*) AS n FROM public.t;"
                        "INSERT INTO public.t VALUES (4)"));
        runTask(reload(s));
        // CASCADE is asked for in the drop alone: public.v depends on public.t, and PostgreSQL
        // refuses a plain DROP while it does.
        const QString sql = schemaActionStatement(
            SchemaAction::make(row.kind,
                               SchemaObject::relation(relationNamed(*s, "public", row.object))),
            DatabaseEngine::postgres, {.cascade = row.kind == Kind::drop, .newName = row.newName});
        const std::optional<PGError> failure = runTask(m->runSchemaStatement(sql));
        ASSERT_FALSE(failure) << failure->message.toStdString();
        EXPECT_EQ(runTask(firstCell(s, row.check)), row.expected);
        // One row in early.t and the value 9 in early.v, joined as "1 9". This is checked after
        // every case, so the trace name tells which action touched a twin.
        EXPECT_EQ(runTask(firstCell(s, "SELECT (SELECT count(*) FROM early.t) || ' ' || (SELECT "
                                       "n FROM early.v)")),
                  "1 9");
    }
    s->disconnect();
}

/// The schema's row, or the first row below it titled `name`.
QTreeWidgetItem* row(QTreeWidget* tree, const QString& schema, const QString& name = {}) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = tree->topLevelItem(i);
        if (top->text(0) != schema) {
            continue;
        }
        if (name.isEmpty()) {
            return top;
        }
        // The iterator runs on past this schema into the next top-level item. An item without a
        // parent other than top marks the end of the subtree, so a row of another schema can't be
        // returned.
        for (QTreeWidgetItemIterator it(top); *it && (*it == top || (*it)->parent()); ++it) {
            // Section headings count as rows too, so "Functions" finds the section itself. The
            // schema's own row is passed over, even when it has the title asked for.
            if (*it != top && (*it)->text(0) == name) {
                return *it;
            }
        }
    }
    return nullptr;
}

/// The titles of the item's children.
QStringList childTitles(const QTreeWidgetItem* item) {
    QStringList out;
    // A null item gives an empty list, so a row that wasn't found makes the comparison fail
    // instead of crashing the test.
    for (int i = 0; item && i < item->childCount(); ++i) {
        out << item->child(i)->text(0);
    }
    return out;
}

/// Each item of the menu: its title, with " (off)" when disabled.
QStringList items(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            out << action->text() + (action->isEnabled() ? "" : " (off)");
        }
    }
    return out;
}

// The title must match exactly, with the closing "…" where the menu shows one. Null when no action
// has it, and the callers trigger the result directly.
QAction* item(QMenu* menu, const QString& title) {
    for (QAction* action : menu->actions()) {
        if (action->text() == title) {
            return action;
        }
    }
    return nullptr;
}

TEST(WorkspaceSchemaPostgres, TheSidebarMenuOffersWhatTheObjectTakes) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresDatabase db;
    runTask(execute(db.session, "CREATE TABLE public.orders (id int);"
                                "CREATE VIEW public.recent AS SELECT * FROM public.orders;"
                                "CREATE MATERIALIZED VIEW public.daily AS SELECT 1 AS one"));
    runTask(reload(db.session));
    auto m = db.make(db.session);
    m->setSelectedSchema("public");
    CatalogSidebar sidebar(*m, {});
    QTreeWidget* tree = sidebar.tree();

    // The test owns the menu that menuFor returns; each reset below deletes the one before it.
    std::unique_ptr<QMenu> menu(sidebar.menuFor(row(tree, "public", "orders")));
    EXPECT_EQ(items(menu.get()), (QStringList{"Show Definition", "Copy CREATE Statement", "Rename…",
                                              "Truncate…", "Drop…", "Back Up Table…"}));
    item(menu.get(), "Drop…")->trigger();
    ASSERT_TRUE(m->pendingSchemaAction());
    EXPECT_EQ(m->pendingSchemaAction()->kind, SchemaAction::Kind::drop);
    EXPECT_EQ(m->pendingSchemaAction()->object.name(), "orders");
    const QUuid first = m->pendingSchemaAction()->id;
    // The same item chosen again makes a new action with its own id, although the object and the
    // kind are the same.
    item(menu.get(), "Drop…")->trigger();
    EXPECT_NE(m->pendingSchemaAction()->id, first);

    // What is offered follows from the kind: a plain view can be replaced in place, so its
    // definition is for editing, while a materialized view's is for showing. Truncate and Back Up
    // are left to tables, and Refresh to the materialized view.
    menu.reset(sidebar.menuFor(row(tree, "public", "recent")));
    EXPECT_EQ(items(menu.get()),
              (QStringList{"Edit Definition", "Copy CREATE Statement", "Rename…", "Drop…"}));
    menu.reset(sidebar.menuFor(row(tree, "public", "daily")));
    EXPECT_EQ(items(menu.get()), (QStringList{"Show Definition", "Copy CREATE Statement", "Rename…",
                                              "Refresh…", "Drop…"}));
    item(menu.get(), "Show Definition")->trigger();
    // The definition is read from the server after the click returns, so the tab appears later.
    // The starter from "New View" further down needs no wait, because its text is made on the
    // spot.
    ASSERT_TRUE(waitUntil([&] { return m->tabs().size() == 1; }));
    EXPECT_TRUE(tabText(*m).startsWith("-- A materialized view can’t be replaced in place: drop "
                                       "it first to change its query.\n"))
        << tabText(*m).toStdString();

    menu.reset(sidebar.menuFor(row(tree, "public")));
    EXPECT_EQ(items(menu.get()),
              (QStringList{"New Table…", "New View", "New Materialized View", "New Sequence",
                           "New Function", "New Type", "New Extension", "New Query"}));
    item(menu.get(), "New View")->trigger();
    EXPECT_EQ(tabText(*m), "CREATE VIEW public.new_view AS\nSELECT\n  \nFROM \n;\n");

    // Not connected: the requests stay in the menu, switched off.
    db.session->disconnect();
    menu.reset(sidebar.menuFor(row(tree, "public", "orders")));
    // The two definition items stay enabled without a connection; the ones that would change or
    // back up the table are off.
    EXPECT_EQ(items(menu.get()),
              (QStringList{"Show Definition", "Copy CREATE Statement", "Rename… (off)",
                           "Truncate… (off)", "Drop… (off)", "Back Up Table… (off)"}));
}

TEST(WorkspaceSchemaPostgres, TheSidebarShowsRoutinesTypesAndExtensionsAndTheirMenusAct) {
    // The sidebar listed relations only: the actions and definitions of routines, types
    // and extensions were built but no row led to them.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PostgresDatabase db;
    // One object of each kind the sidebar groups, with an aggregate beside the function and a
    // domain beside the enum. The extension's version is fixed because both its row title and its
    // copied statement contain it.
    runTask(execute(db.session,
                    "CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public VERSION '1.6';"
                    "CREATE TABLE public.orders (id int);"
                    "CREATE VIEW public.recent AS SELECT * FROM public.orders;"
                    "CREATE SEQUENCE public.tickets;"
                    "CREATE FUNCTION public.twice(n integer) RETURNS integer LANGUAGE sql "
                    "RETURN n * 2;"
                    "CREATE AGGREGATE public.mysum(integer) (SFUNC = int4pl, STYPE = integer);"
                    "CREATE TYPE public.mood AS ENUM ('sad', 'happy');"
                    "CREATE DOMAIN public.posint AS integer CHECK (VALUE > 0)"));
    runTask(reload(db.session));
    auto m = db.make(db.session);
    m->setSelectedSchema("public");
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.setSchemaSheetFactory(&SchemaActionSheet::make);
    view.resize(1100, 700);
    view.show();
    CatalogSidebar* sidebar = view.sidebar();
    QTreeWidget* tree = sidebar->tree();
    // The tree fills over several turns of the event loop. Waiting for the "mood" row as well as
    // for the end of the filling rules out a moment before the filling has begun.
    ASSERT_TRUE(waitUntil([&] { return !sidebar->isFilling() && row(tree, "public", "mood"); }));

    QTreeWidgetItem* schema = row(tree, "public");
    ASSERT_TRUE(schema);
    EXPECT_TRUE(schema->isExpanded());
    // There is no section for materialized views, since none was created: a section without
    // objects isn't shown.
    EXPECT_EQ(childTitles(schema),
              (QStringList{"Tables", "Views", "Sequences", "Functions", "Types"}));
    // pg_trgm was installed into public and brings functions of its own, yet only the two made
    // here are listed. What belongs to an extension stands for itself under Extensions.
    EXPECT_EQ(childTitles(row(tree, "public", "Functions")),
              (QStringList{"mysum(integer)", "twice(n integer)"}));
    EXPECT_EQ(childTitles(row(tree, "public", "Types")), (QStringList{"mood", "posint"}));
    // findItems without the recursive flag looks at top-level items, so this also shows that
    // Extensions stands beside the schemas and not inside one. plpgsql is there because PostgreSQL
    // installs it in new databases.
    const auto extensions = tree->findItems("Extensions", Qt::MatchExactly);
    ASSERT_EQ(extensions.size(), 1);
    EXPECT_EQ(childTitles(extensions.first()), (QStringList{"pg_trgm 1.6", "plpgsql 1.0"}));
    {
        // The picture of the sidebar with its object kinds.
        QDir().mkpath(QCoreApplication::applicationDirPath() + "/workspace-snapshots");
        // Lets pending layout and paint events run before the widget is grabbed, so that the
        // picture shows the filled tree.
        QCoreApplication::processEvents();
        EXPECT_TRUE(sidebar->grab().save(QCoreApplication::applicationDirPath() +
                                         "/workspace-snapshots/sidebar-object-kinds.png"));
        expectReadableEverywhere(*sidebar, QStringLiteral("sidebar with its object kinds"));
    }

    // Each kind's menu offers what the object takes.
    const struct {
        const char* name;
        QTreeWidgetItem* item;
        QStringList menu;
    } rows[] = {
        {"function",
         row(tree, "public", "twice(n integer)"),
         {"Edit Definition", "Copy CREATE Statement", "Rename…", "Drop…"}},
        {"aggregate",
         row(tree, "public", "mysum(integer)"),
         {"Show Definition", "Copy CREATE Statement", "Rename…", "Drop…"}},
        {"type",
         row(tree, "public", "mood"),
         {"Show Definition", "Copy CREATE Statement", "Rename…", "Drop…"}},
        {"sequence",
         row(tree, "public", "tickets"),
         {"Show Definition", "Copy CREATE Statement", "Rename…", "Drop…"}},
        {"extension", extensions.first()->child(0), {"Copy CREATE Statement", "Drop…"}},
        {"section", row(tree, "public", "Functions"), {"New Function"}},
    };
    // An aggregate is shown and not edited, as there is no CREATE statement to print for it. The
    // extension has no Rename…, which PostgreSQL doesn't offer for extensions. A section's menu
    // holds the starter for its own kind.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.item);
        std::unique_ptr<QMenu> menu(sidebar->menuFor(r.item));
        EXPECT_EQ(items(menu.get()), r.menu);
    }

    for (const char* name : {"twice(n integer)", "mood"}) {
        // The pictures of two of the menus, as they pop up.
        QTreeWidgetItem* at = row(tree, "public", name);
        std::unique_ptr<QMenu> shown(sidebar->menuFor(at));
        // popup() returns at once, where exec() would block the test until the menu closed. The
        // row's centre is in viewport coordinates and has to be mapped to the screen.
        shown->popup(tree->viewport()->mapToGlobal(tree->visualItemRect(at).center()));
        QCoreApplication::processEvents();
        // The file name takes the part of the title before the parenthesis: "twice(n integer)"
        // gives sidebar-menu-twice.png, and "mood", which has none, stays whole.
        EXPECT_TRUE(shown->grab().save(QCoreApplication::applicationDirPath() +
                                       "/workspace-snapshots/sidebar-menu-" +
                                       QString(name).section('(', 0, 0) + ".png"));
        expectReadableEverywhere(*shown, QStringLiteral("sidebar menu of ") + name);
        shown->hide();
    }

    // Copy CREATE Statement and a double click reach the definitions.
    QGuiApplication::clipboard()->setText("before");
    std::unique_ptr<QMenu> menu(sidebar->menuFor(row(tree, "public", "twice(n integer)")));
    item(menu.get(), "Copy CREATE Statement")->trigger();
    // The copy ends after trigger() has returned, so the clipboard is polled. The text "before"
    // set above can't satisfy the condition.
    ASSERT_TRUE(waitUntil([] {
        return QGuiApplication::clipboard()->text().contains("FUNCTION public.twice");
    })) << QGuiApplication::clipboard()->text().toStdString();
    menu.reset(sidebar->menuFor(extensions.first()->child(0)));
    item(menu.get(), "Copy CREATE Statement")->trigger();
    ASSERT_TRUE(waitUntil([] {
        return QGuiApplication::clipboard()->text() ==
               "CREATE EXTENSION IF NOT EXISTS pg_trgm WITH SCHEMA public VERSION '1.6';\n";
    }));
    sidebar->activate(row(tree, "public", "mood"));
    // Exactly one tab, opened by the activated row: the two copies before it went to the clipboard
    // and opened none.
    ASSERT_TRUE(waitUntil([&] { return m->tabs().size() == 1; }));
    EXPECT_TRUE(tabText(*m).contains("CREATE TYPE")) << tabText(*m).toStdString();
    EXPECT_FALSE(m->schemaError());

    // Rename and drop go through the window's sheet and the sidebar follows the reload.
    const auto sheet = [&] {
        // Searched anew on each call, so the lambda gives null once the sheet is gone. A pointer
        // kept across the click would outlive its widget.
        const auto sheets = view.findChildren<SchemaActionSheet*>();
        return sheets.isEmpty() ? nullptr : sheets.first();
    };
    menu.reset(sidebar->menuFor(row(tree, "public", "mood")));
    item(menu.get(), "Rename…")->trigger();
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    EXPECT_EQ(sheet()->title(), "Rename type “mood”");
    sheet()->newNameField()->setText("feeling");
    // The statement follows the name field as it is edited, so it can be read before the button is
    // clicked.
    EXPECT_EQ(sheet()->statement(), "ALTER TYPE public.mood RENAME TO feeling");
    sheet()->actionButton()->click();
    // The click starts the statement, the catalog reload, the refill of the tree and the closing
    // of the sheet. Both outcomes are awaited together, because nothing here fixes which one comes
    // first.
    ASSERT_TRUE(waitUntil([&] { return row(tree, "public", "feeling") && !sheet(); }));
    EXPECT_FALSE(row(tree, "public", "mood"));

    // The row is looked up again, since the reload after the rename may have replaced the tree's
    // items.
    menu.reset(sidebar->menuFor(row(tree, "public", "twice(n integer)")));
    item(menu.get(), "Drop…")->trigger();
    ASSERT_TRUE(waitUntil([&] { return sheet() != nullptr; }));
    // The argument list is part of the statement because PostgreSQL tells overloaded functions
    // apart by it.
    EXPECT_EQ(sheet()->statement(), "DROP FUNCTION public.twice(n integer)");
    sheet()->actionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !row(tree, "public", "twice(n integer)") && !sheet(); }));
    EXPECT_EQ(childTitles(row(tree, "public", "Functions")), QStringList{"mysum(integer)"});

    // The filter reaches routines, types and extensions too.
    sidebar->filterField()->setText("trg");
    ASSERT_TRUE(waitUntil([&] { return !sidebar->isFilling(); }));
    // "trg" matches no function that is left, so the whole section disappears and not just its
    // rows.
    EXPECT_FALSE(row(tree, "public", "Functions"));
    // value(0) gives null on an empty list, which childTitles turns into an empty list, so a
    // missing section fails the check without a crash. plpgsql is filtered out.
    EXPECT_EQ(childTitles(tree->findItems("Extensions", Qt::MatchExactly).value(0)),
              QStringList{"pg_trgm 1.6"});
    sidebar->filterField()->setText("feel");
    ASSERT_TRUE(waitUntil([&] { return !sidebar->isFilling(); }));
    // "feel" matches the type renamed to "feeling" above, so its section alone remains under the
    // schema.
    EXPECT_EQ(childTitles(row(tree, "public")), QStringList{"Types"});
}

TEST(WorkspaceSchemaPostgres, ASchemaLoadThatFailsAtConnectShowsInTheSidebarAndTryAgainLoadsIt) {
    // A table locked while the window connected made the catalog load time out: the
    // failure was stored and never shown, the sidebar stayed empty and nothing retried.
    // The load reads around locked user tables, so the lock here is on a table it reads
    // itself (the comments' table, as VACUUM FULL or REINDEX would hold it), in this
    // test's own database.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    // The lock is taken on a system catalog table, which an ordinary test user may not do, so the
    // test also needs a superuser.
    VELTO_REQUIRE_ENV(superuser, "VELTO_TEST_PG_SUPERUSER");
    PostgresDatabase db;
    runTask(execute(db.session, "CREATE TABLE public.orders (id int PRIMARY KEY)"));
    ConnectionProfile super = db.profileOn(db.name);
    super.user = superuser;
    auto locker = connect(super, super.pgConfig(env("VELTO_TEST_PG_SUPERPASSWORD"), {}));
    // The transaction stays open on the locker's connection, and the lock lasts until the COMMIT
    // further down. ACCESS EXCLUSIVE conflicts even with plain reads, so the catalog load has to
    // wait for it.
    runTask(
        execute(locker, "BEGIN; LOCK TABLE pg_catalog.pg_description IN ACCESS EXCLUSIVE MODE"));

    const ConnectionProfile p = db.profileOn(db.name);
    auto session = DatabaseSession::create(p, p.pgConfig(env("VELTO_TEST_PG_PASSWORD"), {}));
    // The model and the window are built before the session connects, so the failure reaches a
    // sidebar that is already on screen, as it would for a user.
    auto m = db.make(session);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1100, 700);
    view.show();
    runTask(connectSession(session), 60s, "connect");
    // The connection itself succeeds; what fails is the catalog load, so the session is connected
    // and has a catalog error at the same time.
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    CatalogSidebar* sidebar = view.sidebar();
    // The error appears only once the load has given up waiting for the lock, hence the limit of
    // 60 seconds. The message prints the stored catalog error, to tell a failure that wasn't shown
    // from one that never happened.
    ASSERT_TRUE(waitUntil([&] { return sidebar->loadError() != nullptr; }, 60000))
        << "catalog error: " << session->catalogError().value_or("none").toStdString();
    ErrorStateView* error = sidebar->loadError();
    EXPECT_TRUE(error->isVisibleTo(&view));
    EXPECT_EQ(error->headline(), *session->catalogError());
    ASSERT_TRUE(error->retryButton());
    EXPECT_EQ(error->retryButton()->text(), "Try Again");
    EXPECT_TRUE(error->retryButton()->isEnabled());
    {
        QDir().mkpath(QCoreApplication::applicationDirPath() + "/workspace-snapshots");
        QCoreApplication::processEvents();
        EXPECT_TRUE(sidebar->grab().save(QCoreApplication::applicationDirPath() +
                                         "/workspace-snapshots/sidebar-schema-load-error.png"));
        expectReadableEverywhere(*sidebar, QStringLiteral("sidebar, catalog load error"));
    }

    // Once the lock is gone, Try Again loads the catalog and the error goes.
    runTask(execute(locker, "COMMIT"));
    error->retryButton()->click();
    // The load ends in steps, so three things are awaited: the error view is gone, a catalog
    // exists and its details are loaded. Checking right after the first could still find a catalog
    // without details.
    ASSERT_TRUE(waitUntil(
        [&] {
            return sidebar->loadError() == nullptr && session->catalog() &&
                   session->catalog()->detailsLoaded;
        },
        60000));
    EXPECT_FALSE(session->catalogError());
    EXPECT_TRUE(row(sidebar->tree(), "public", "orders"));
    // Both extra sessions are closed before the fixture's destructor drops the database they are
    // connected to.
    session->disconnect();
    locker->disconnect();
}

// ---- MariaDB and SQLite ----

std::shared_ptr<DatabaseSession> mariadbSession() {
    // MariaDB is reached through the mysql engine. The session uses the configured database and
    // not one of its own, so the tests below give their tables unique names and drop them at the
    // end. Check the host variable before calling this, because missing values turn into empty
    // strings and port 0.
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.name = "MariaDB";
    p.setEngine(DatabaseEngine::mysql);
    p.host = env("VELTO_TEST_MARIADB_HOST").value_or(QString());
    p.port = env("VELTO_TEST_MARIADB_PORT").value_or(QString()).toInt();
    p.user = env("VELTO_TEST_MARIADB_USER").value_or(QString());
    p.database = env("VELTO_TEST_MARIADB_DATABASE").value_or(QString());
    p.sslMode = PGConnectionConfig::SSLMode::disable;
    p.readOnlyOverride = false;
    return connect(p, p.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt));
}

TEST(WorkspaceSchemaMariaDB, TheTouchTriggerScriptRuns) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    auto s = mariadbSession();
    const QString database = env("VELTO_TEST_MARIADB_DATABASE").value_or(QString());
    // Lower case, so the name is the same in the unquoted SQL and in the catalog lookup, whatever
    // the server does with the case of table names.
    const QString table = uniqueName("touch").toLower();
    // The explicit NULL and DEFAULT matter: MariaDB can give a bare timestamp column an automatic
    // update on change, and then the test would pass without the trigger.
    runTask(execute(s, "CREATE TABLE " + table +
                           " (id int, updated_at timestamp NULL DEFAULT '2000-01-01 00:00:00')"));
    runTask(execute(s, "INSERT INTO " + table + " (id) VALUES (1)"));
    runTask(reload(s));
    runTask(execute(s, touchTrigger(relationNamed(*s, database, table))));
    runTask(execute(s, "UPDATE " + table + " SET id = 2"));
    // Read into a variable first, so the table, and its trigger with it, is dropped before the
    // result is checked. The comparison prints as 1 here, where PostgreSQL prints t.
    const QString later = runTask(firstCell(s, "SELECT updated_at > '2001-01-01' FROM " + table));
    runTask(execute(s, "DROP TABLE " + table));
    EXPECT_EQ(later, "1");
    s->disconnect();
}

TEST(WorkspaceSchemaMariaDB, ATruncateInATransactionRuns) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    WorkspaceFixture f;
    auto s = mariadbSession();
    const QString database = env("VELTO_TEST_MARIADB_DATABASE").value_or(QString());
    const QString table = uniqueName("trunc").toLower();
    runTask(execute(s, "CREATE TABLE " + table + " (id int)"));
    runTask(execute(s, "INSERT INTO " + table + " VALUES (1)"));
    runTask(reload(s));
    auto m = f.make(s);
    // Sent through execute(), which refreshes the transaction flag that the next line checks.
    runTask(execute(s, "BEGIN"));
    ASSERT_TRUE(s->isInTransaction());
    const QString sql = schemaActionStatement(
        SchemaAction::make(SchemaAction::Kind::truncate,
                           SchemaObject::relation(relationNamed(*s, database, table))),
        DatabaseEngine::mysql, {});
    const std::optional<PGError> failure = runTask(m->runSchemaStatement(sql));
    // The count is taken and the table dropped before the checks, so the shared database is left
    // clean whatever they report.
    const QString count = runTask(firstCell(s, "SELECT count(*) FROM " + table));
    runTask(execute(s, "DROP TABLE " + table));
    EXPECT_FALSE(failure) << failure->message.toStdString();
    EXPECT_EQ(count, "0");
    // The server committed the open transaction with it, as the sheet warns.
    EXPECT_FALSE(s->isInTransaction());
    s->disconnect();
}

// A SQLite file of its own holding `sql`, for a session to open.
ConnectionProfile sqliteFile(const QString& path, const QString& sql) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.setEngine(DatabaseEngine::sqlite);
    p.filePath = path;
    p.readOnlyOverride = false;
    // The path is passed as a parameter and not captured: a parameter is copied into the coroutine
    // frame, while a capture lives in the lambda object and would depend on its lifetime.
    auto made = runTask([](QString file) -> QCoro::Task<std::shared_ptr<SQLiteConnection>> {
        co_return co_await SQLiteConnection::open(file, false, true, "fixture");
    }(path));
    runTask([](std::shared_ptr<SQLiteConnection> c, QString text) -> QCoro::Task<void> {
        co_await c->queryAll(text);
        // Closed before the profile is returned, so the session that opens the file later finds
        // the finished tables and no second connection on it.
        co_await c->close();
    }(made, sql));
    return p;
}

// SQLite looks a bare name up in TEMP before main: the sidebar's Truncate and Drop of main's
// table (written bare, "DELETE FROM t;") emptied and dropped a TEMP table of the same name
// made in a query tab and left main's rows, and the touch trigger went on the TEMP table.
TEST(WorkspaceSchemaSQLite, EveryActionOnAMainTableLeavesItsTempTwinAlone) {
    using Kind = SchemaAction::Kind;
    struct Row {
        const char* name;
        std::optional<Kind> kind; ///< none: the touch trigger's script
        QString newName;
        QString check;
        QString expected;
    };
    // The trigger's check holds two statements, and firstCell reads the last. One of three rows is
    // updated, so a count of 1 shows that the trigger touched that row alone. The dates are
    // compared as text: "2000-01-01 00:00:00" sorts before "2001", and a current date sorts after
    // it.
    const Row rows[] = {
        {"truncate", Kind::truncate, {}, "SELECT count(*) FROM main.t", "0"},
        {"drop", Kind::drop, {}, "SELECT count(*) FROM main.sqlite_schema WHERE name = 't'", "0"},
        {"rename", Kind::rename, "t_old", "SELECT count(*) FROM main.t_old", "3"},
        {"touch trigger",
         std::nullopt,
         {},
         "UPDATE main.t SET id = 2 WHERE id = 1; SELECT count(*) FROM main.t WHERE updated_at > "
         "'2001'",
         "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        // The fixture is new in each pass and so is its directory, so twin.sqlite starts with
        // three rows and none of the changes of the case before.
        auto s = connect(
            sqliteFile(f.dir.filePath("twin.sqlite"),
                       "CREATE TABLE t (id int, updated_at text DEFAULT '2000-01-01 00:00:00'); "
                       "INSERT INTO t (id) VALUES (1), (2), (3)"),
            PGConnectionConfig{});
        // A TEMP table belongs to the connection that made it, so it is created through the
        // session under test and not in sqliteFile. After this, a bare t means the TEMP table.
        runTask(execute(s, "CREATE TEMP TABLE t (id int, updated_at text DEFAULT '2000-01-01 "
                           "00:00:00'); INSERT INTO temp.t (id) VALUES (1)"));
        runTask(reload(s));
        const CatalogRelation chosen = relationNamed(*s, "main", "t");
        // relationNamed gives a blank relation when nothing is found, so the name is checked
        // before statements are built from it.
        ASSERT_EQ(chosen.name, "t");
        if (row.kind) {
            auto m = f.make(s);
            const QString sql =
                schemaActionStatement(SchemaAction::make(*row.kind, SchemaObject::relation(chosen)),
                                      DatabaseEngine::sqlite, {.newName = row.newName});
            const std::optional<PGError> failure = runTask(m->runSchemaStatement(sql));
            ASSERT_FALSE(failure) << failure->message.toStdString();
        } else {
            // The trigger script has no action kind, so it skips the model and goes straight to
            // the session's connection.
            runTask(execute(s, touchTrigger(chosen)));
        }
        EXPECT_EQ(runTask(firstCell(s, row.check)), row.expected);
        // One row with its original date, "1 2000-01-01 00:00:00": the count would show a truncate
        // that hit the twin, and the date would show a touched row.
        EXPECT_EQ(runTask(firstCell(s, "SELECT count(*) || ' ' || min(updated_at) FROM temp.t")),
                  "1 2000-01-01 00:00:00");
        s->disconnect();
    }
}

TEST(WorkspaceSchemaSQLite, TheTouchTriggerScriptRuns) {
    WorkspaceFixture f;
    const QString path = f.dir.filePath("touch.sqlite");
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.setEngine(DatabaseEngine::sqlite);
    p.filePath = path;
    p.readOnlyOverride = false;
    {
        auto made = runTask([](QString file) -> QCoro::Task<std::shared_ptr<SQLiteConnection>> {
            co_return co_await SQLiteConnection::open(file, false, true, "fixture");
        }(path));
        runTask([](std::shared_ptr<SQLiteConnection> c) -> QCoro::Task<void> {
            co_await c->queryAll("CREATE TABLE orders (id int, updated_at text DEFAULT "
                                 "'2000-01-01 00:00:00'); INSERT INTO orders (id) VALUES (1)");
            co_await c->close();
        }(made));
    }
    // The session connects after the file has been filled, so its first catalog load already
    // contains orders and no reload is needed.
    auto s = connect(p, PGConnectionConfig{});
    runTask(execute(s, touchTrigger(relationNamed(*s, "main", "orders"))));
    runTask(execute(s, "UPDATE orders SET id = 2"));
    // updated_at is text, so this compares strings: the default from 2000 sorts before "2001" and
    // gives 0, and a date set by the trigger gives 1.
    EXPECT_EQ(runTask(firstCell(s, "SELECT updated_at > '2001' FROM orders")), "1");
    s->disconnect();
}

} // namespace
