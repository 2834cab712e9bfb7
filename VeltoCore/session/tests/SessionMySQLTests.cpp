// The session against the local MariaDB server: both connections open, the meta
// connection reads only, the catalog publishes and its column numbers reach the
// connections, and the role set-up (statement time-out, lock wait, startup SQL) is in
// force on the right connection.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "MySQLClient/MySQLConnection.h"
#include "VeltoCore/connections/MySQLSettings.h"
#include "VeltoCore/structure/StructureSQL.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Profile and config describe the same server: DatabaseSession::create takes both, while the
// test's own admin connections use the config alone. A test that changes host or port has to
// change them in both.
struct MariaDBServer {
    ConnectionProfile profile;
    PGConnectionConfig config;
};

// Gives nullopt as soon as one of host, port, user or database is unset, and VELTO_REQUIRE_MARIADB
// turns that into a skip or a failure. The password is not among the four: it goes to pgConfig as
// an optional, so an account without one still counts as set up.
std::optional<MariaDBServer> mariadbServer() {
    const auto host = env("VELTO_TEST_MARIADB_HOST");
    const auto port = env("VELTO_TEST_MARIADB_PORT");
    const auto user = env("VELTO_TEST_MARIADB_USER");
    const auto database = env("VELTO_TEST_MARIADB_DATABASE");
    if (!host || !port || !user || !database) {
        return std::nullopt;
    }
    MariaDBServer server;
    server.profile.id = QUuid::createUuid();
    server.profile.name = QStringLiteral("MariaDB session test");
    server.profile.setEngine(DatabaseEngine::mysql);
    server.profile.host = *host;
    server.profile.port = port->toInt();
    server.profile.user = *user;
    server.profile.database = *database;
    server.profile.sslMode = PGConnectionConfig::SSLMode::disable;
    // The config is built from the profile, so this comes after the profile's fields are filled
    // in. A later change to the profile does not reach this copy; the stalled network test calls
    // pgConfig again for that reason.
    server.config = server.profile.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt);
    return server;
}

// Declares `var` in the test's own scope, so it has to stand as plain statements at the top of a
// test body, not under an if. FAIL and GTEST_SKIP both return from the enclosing function, which
// therefore has to return void. In CI missing settings are a failure, so that a server that did
// not start cannot pass as a row of skipped tests.
#define VELTO_REQUIRE_MARIADB(var)                                                                 \
    auto var##_maybe = mariadbServer();                                                            \
    if (!var##_maybe) {                                                                            \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";            \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";         \
    }                                                                                              \
    MariaDBServer var = *var##_maybe;

// Opens a session and hands it back whether or not the connect succeeded: a refused connect shows
// in state(), so each caller checks that first. `edit` works on a copy of the profile and the
// config is passed on unchanged, so it suits settings such as statementTimeout, startupSQL or
// environment, but not the host or port.
std::shared_ptr<DatabaseSession> connected(const MariaDBServer& server,
                                           std::function<void(ConnectionProfile&)> edit = {}) {
    ConnectionProfile profile = server.profile;
    if (edit) {
        edit(profile);
    }
    auto session = DatabaseSession::create(profile, server.config);
    runTask(session->connect(), 60s, "connect");
    return session;
}

// A table of the session's own, made and dropped on a connection outside the session.
class MariaDBTable {
public:
    // Declare the table before the session in a test. Locals are destroyed in reverse order, so
    // even when an ASSERT leaves the test early the session goes first, and the DROP does not wait
    // for a lock of its open transaction.
    explicit MariaDBTable(const MariaDBServer& server) {
        m_admin =
            await(MySQLConnection::open(mysqlConfig(server.config), "session-test-admin"), "admin");
        // Id128 writes the UUID as 32 hex digits without braces or dashes, so the name needs no
        // quoting in SQL. With its prefix it has 44 characters, under the server's limit of 64,
        // and runs side by side do not collide.
        name = QStringLiteral("session_row_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        await(m_admin->queryAll(QStringLiteral("CREATE TABLE %1 (id INT PRIMARY KEY, "
                                               "Label VARCHAR(20) NOT NULL)")
                                    .arg(name)),
              "create");
    }
    ~MariaDBTable() {
        // A destructor must not let an exception out: during the unwinding of another one that
        // would end the whole test program. A failed drop or close is therefore swallowed, and the
        // cost is at most a leftover table with a unique name.
        try {
            await(m_admin->queryAll(QStringLiteral("DROP TABLE IF EXISTS %1").arg(name)), "drop");
            await(m_admin->close(), "close admin");
        } catch (...) {
        }
    }
    QString name;

private:
    std::shared_ptr<DatabaseConnection> m_admin;
};

// A stream reports a server error while it is being read, so it has to be drained to the end
// before the answer "no failure" means anything. Only PGError becomes a value; another exception
// passes through and fails the test.
std::optional<PGError> failureOf(QueryStream stream) {
    try {
        drain(std::move(stream));
    } catch (const PGError& error) {
        return error;
    }
    return std::nullopt;
}

// A statement on the session's primary: its refusal (before anything is sent) or failure.
std::optional<PGError> failureOfRun(DatabaseSession& session, const QString& sql) {
    // Two stages can throw: queryStream itself, when the session refuses the text, and the
    // draining inside failureOf, when the server does. The outer catch covers the first, so
    // callers see both in the same form.
    try {
        return failureOf(session.queryStream(sql, std::nullopt, 100));
    } catch (const PGError& error) {
        return error;
    }
}

// Asks one connection directly, past the session, so a test can compare what the primary and the
// meta connection each hold. A NULL cell comes back as nullopt, which the startup SQL test relies
// on.
std::optional<QString> cellOn(const std::shared_ptr<DatabaseConnection>& connection,
                              const QString& sql) {
    return firstCell(await(connection->query(sql), "query"));
}

} // namespace

TEST(MariaDBSession, ConnectsPublishesTheCatalogAndNumbersResultColumns) {
    VELTO_REQUIRE_MARIADB(server);
    MariaDBTable table(server);
    auto s = connected(server);
    // gtest evaluates the streamed text only when the comparison fails, so state().error is not
    // dereferenced on a connected session.
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();

    // The MySQL settings are recorded and those of the other engines stay empty. Without a tunnel
    // there is no separate address to dial, so `address` is empty; the tunnel test below shows the
    // case where it is set.
    ASSERT_TRUE(s->mysqlConfig());
    EXPECT_EQ(s->mysqlConfig()->host, server.profile.host);
    EXPECT_EQ(s->mysqlConfig()->port, server.profile.port);
    EXPECT_FALSE(s->mysqlConfig()->address);
    EXPECT_FALSE(s->effectiveConfig());
    EXPECT_FALSE(s->mssqlSettings());

    // Two connections of the server, not one object in two roles.
    ASSERT_TRUE(s->primary());
    ASSERT_TRUE(s->meta());
    EXPECT_NE(s->primary(), s->meta());
    EXPECT_NE(cellOn(s->primary(), "SELECT CONNECTION_ID()"),
              cellOn(s->meta(), "SELECT CONNECTION_ID()"));

    // Generation 1 with no load running means that connect() returned after the first catalog was
    // published, not while it was still on its way. The column check below needs that, since the
    // numbers come from the catalog.
    EXPECT_EQ(s->catalogGeneration(), 1);
    EXPECT_FALSE(s->isLoadingCatalog());
    EXPECT_FALSE(s->catalogError());
    ASSERT_TRUE(s->catalog());
    EXPECT_TRUE(s->catalog()->detailsLoaded);
    EXPECT_FALSE(s->catalogReflectsTransaction());

    // The catalog's numbering reaches the primary: result columns name their table column,
    // whatever the case the statement writes the name in.
    const auto events = drain(s->queryStream(
        QStringLiteral("SELECT LABEL, id FROM %1").arg(table.name), std::nullopt, 100));
    // Keeps the first Columns event. The pointer points into `events`, so that list has to outlive
    // the checks below.
    const QueryEvent::Columns* columns = nullptr;
    for (const QueryEvent& event : events) {
        if (!columns) {
            columns = event.asColumns();
        }
    }
    ASSERT_TRUE(columns);
    ASSERT_EQ(columns->columns.size(), 2);
    // The numbers follow the table's definition, not the SELECT list: the table was made with id
    // as column 1 and Label as column 2, so "SELECT LABEL, id" gives 2 and then 1. LABEL also has
    // to match Label despite the different case.
    EXPECT_EQ(columns->columns[0].tableColumn, std::optional<int16_t>(2));
    EXPECT_EQ(columns->columns[1].tableColumn, std::optional<int16_t>(1));
    EXPECT_NE(columns->columns[0].tableOID, 0u);
    s->disconnect();
}

TEST(MariaDBSession, TheMetaConnectionOnlyReads) {
    VELTO_REQUIRE_MARIADB(server);
    MariaDBTable table(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();
    EXPECT_TRUE(await(s->meta()->isReadOnly(), "meta read-only"));
    // The same kind of INSERT is sent to both connections. The meta connection has to refuse it
    // and the primary has to accept it, which rules out the table or the user's rights as the
    // reason for the refusal.
    EXPECT_THROW(await(s->meta()->queryAll(
                           QStringLiteral("INSERT INTO %1 VALUES (1, 'meta')").arg(table.name)),
                       "meta write"),
                 PGError);
    EXPECT_FALSE(failureOf(
        s->queryStream(QStringLiteral("INSERT INTO %1 VALUES (2, 'primary')").arg(table.name),
                       std::nullopt, 100)));
    const PGStatementResult count = runTask(
        s->readQuery(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table.name), std::nullopt));
    // One row, not two: the primary's row 2 is there and the meta connection's row 1 is not, so
    // the refused INSERT left nothing behind.
    EXPECT_EQ(firstCell(count), "1");
    s->disconnect();
}

TEST(MariaDBSession, TheStatementTimeOutStopsALongerStatement) {
    VELTO_REQUIRE_MARIADB(server);
    // The limit is in seconds, as is MariaDB's max_statement_time, so 1 here reads back as 1.0
    // below. SLEEP(3) runs two seconds past it, enough for the server to stop the statement before
    // it ends by itself.
    auto s = connected(server, [](ConnectionProfile& p) { p.statementTimeout = 1; });
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();
    // MariaDB has no max_execution_time: its own form is what took.
    EXPECT_EQ(cellOn(s->primary(), "SELECT @@SESSION.max_statement_time").value_or("").toDouble(),
              1.0);
    const auto failure = failureOf(s->queryStream("SELECT SLEEP(3)", std::nullopt, 100));
    ASSERT_TRUE(failure);
    EXPECT_TRUE(failure->message.contains("max_statement_time")) << failure->message.toStdString();
    // Only the primary carries it; the meta waits 5 seconds for locks instead.
    EXPECT_EQ(cellOn(s->meta(), "SELECT @@SESSION.max_statement_time").value_or("").toDouble(),
              0.0);
    EXPECT_EQ(cellOn(s->meta(), "SELECT @@SESSION.lock_wait_timeout"), "5");
    // The shorter lock wait must stay off the primary, where the user's own statements may have
    // good reason to wait longer for a lock.
    EXPECT_NE(cellOn(s->primary(), "SELECT @@SESSION.lock_wait_timeout"), "5");
    s->disconnect();
}

TEST(MariaDBSession, StartupSQLRunsOnThePrimaryOnly) {
    VELTO_REQUIRE_MARIADB(server);
    // A user variable belongs to one server connection, which makes it a marker for where the
    // startup SQL ran: it reads 7 on the primary and NULL on the meta connection. The blank lines
    // and the closing semicolon around the statement have to be accepted too.
    auto s = connected(
        server, [](ConnectionProfile& p) { p.startupSQL = "\n  SET @velto_started = 7;\n"; });
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();
    EXPECT_EQ(cellOn(s->primary(), "SELECT @velto_started"), "7");
    EXPECT_EQ(cellOn(s->meta(), "SELECT @velto_started"), std::nullopt);
    s->disconnect();
}

TEST(MariaDBSession, AFailingStartupSQLFailsTheConnect) {
    VELTO_REQUIRE_MARIADB(server);
    // The login itself succeeds here and only the statement after it fails. The session must still
    // end up failed, with the startup SQL named in the message, and must hand out neither
    // connection.
    auto s = connected(server,
                       [](ConnectionProfile& p) { p.startupSQL = "SELECT * FROM no_such_table"; });
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_EQ(s->state().error->kind, PGError::Kind::connectionFailed);
    EXPECT_TRUE(s->state().error->message.startsWith("The connection’s startup SQL failed: "))
        << s->state().error->message.toStdString();
    EXPECT_FALSE(s->primary());
    EXPECT_FALSE(s->meta());
}

TEST(MariaDBSession, AWrongPasswordFailsAndRecordsTheSettings) {
    VELTO_REQUIRE_MARIADB(server);
    PGConnectionConfig config = server.config;
    // Only the config's copy of the password changes; the profile stays as it was, so the failure
    // comes from the login and not from a wrong host or database.
    config.password = QStringLiteral("not the password");
    auto s = DatabaseSession::create(server.profile, config);
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_EQ(s->state().error->kind, PGError::Kind::connectionFailed);
    EXPECT_FALSE(s->primary());
    EXPECT_FALSE(s->meta());
    // The settings stay readable after a failed connect, while the connections and the catalog
    // stay empty.
    EXPECT_TRUE(s->mysqlConfig());
    EXPECT_FALSE(s->catalog());
}

// Through a tunnel TCP goes to the tunnel's local end while `host` keeps the server's
// name: the test server's port stands in for the tunnel, the host does not resolve.
TEST(MariaDBSession, TheTunnelsEndTakesTheConnectionsAndTheHostStays) {
    VELTO_REQUIRE_MARIADB(server);
    const SessionEngineRow* row = SessionEngines::row(DatabaseEngine::mysql);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->network);
    SessionOpenRequest request;
    request.profile = server.profile;
    request.config = server.config;
    // Names under .invalid are reserved and do not resolve, and port 1 is not the test server's.
    // The open can succeed only if it dials the tunnel's end, so a request that fell back to the
    // config's host or port would fail.
    request.config.host = QStringLiteral("db.tunnelled.invalid");
    request.config.port = 1;
    request.labelBase = QStringLiteral("tunnelled");
    request.tunnelPort = server.profile.port;
    // The callbacks below write to these locals by reference. That works because runTask returns
    // only when the open has finished, before the locals are read or go out of scope.
    std::optional<MySQLConfig> recorded;
    bool effectiveCleared = false;
    request.recordMySQLConfig = [&](MySQLConfig config) { recorded = config; };
    request.recordEffectiveConfig = [&](std::optional<PGConnectionConfig> config) {
        effectiveCleared = !config;
    };
    const OpenedConnections opened = runTask(row->open(request), 30s, "open");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->host, QStringLiteral("db.tunnelled.invalid"));
    EXPECT_EQ(recorded->address, std::optional<QString>("127.0.0.1"));
    EXPECT_EQ(recorded->port, server.profile.port);
    EXPECT_TRUE(effectiveCleared);
    EXPECT_FALSE(opened.prepared);
    ASSERT_TRUE(opened.primary);
    ASSERT_TRUE(opened.meta);
    EXPECT_EQ(cellOn(opened.primary, "SELECT 1"), "1");
    // These connections were opened through the engine row without a session, so no session closes
    // them and the test has to do it.
    await(opened.primary->close(), "close primary");
    await(opened.meta->close(), "close meta");
}

// Mended: the wake probe's 5 seconds ran out, but the session waited for the section that
// held the unanswered probe to end, and a read blocked on a silent network put that off
// until the socket gave up.
TEST(MariaDBSession, WakeProbeUnansweredThroughAStalledNetworkReconnectsAtTheLimit) {
    VELTO_REQUIRE_MARIADB(server);
    StallingProxy proxy(server.profile.host, server.profile.port);
    ASSERT_NE(proxy.port(), 0);
    // The session has to go through the proxy in both its profile and its config, so the port is
    // changed in the profile and the config is built anew from it. `server` keeps the direct
    // route.
    MariaDBServer through = server;
    through.profile.port = proxy.port();
    through.config = through.profile.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt);
    auto s = connected(through);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());

    // Stalled only after the connect, so the session has healthy connections whose next answer
    // does not arrive. The clock starts before the probe is sent, so the time measured includes
    // the probe's whole wait.
    proxy.stall();
    QElapsedTimer elapsed;
    elapsed.start();
    // The check starts running with this call and is kept as a task, not awaited: awaiting it here
    // would block until the reconnect is over, and the test has to watch the moment the reconnect
    // begins.
    QCoro::Task<void> check = s->checkAfterWake();
    ASSERT_TRUE(spinUntil([&] { return s->isReconnecting(); }, 60s));
    // The probe's limit is 5 seconds. 4900 ms leaves room for a timer that fires slightly early,
    // and 7500 ms allows 2.5 seconds of delay on a busy machine while still telling the limit
    // apart from a wait for the socket to give up.
    EXPECT_GE(elapsed.elapsed(), 4900);
    EXPECT_LT(elapsed.elapsed(), 7500);

    // The reconnect goes through the same proxy port, so it cannot finish before the proxy passes
    // data again.
    proxy.resume();
    runTask(std::move(check), 60s, "wake check");
    // Both conditions are needed: isReconnecting() is also false before a reconnect starts, and
    // the count shows that one was completed.
    EXPECT_TRUE(spinUntil([&] { return s->reconnectCount() > 0 && !s->isReconnecting(); }, 60s));
    s->disconnect();
}

// Mended: MySQL's lock only reaches the next transaction, so a re-lock due inside an open one
// failed and retried every 5 seconds: the transaction stayed writable past the deadline, and a
// write sent right after its COMMIT got through before the retry locked the connection.
TEST(MariaDBSession, AnUnlockRunningOutInATransactionLetsNothingWriteAfterIt) {
    VELTO_REQUIRE_MARIADB(server);
    MariaDBTable table(server);
    auto s = connected(
        server, [](ConnectionProfile& p) { p.environment = ConnectionEnvironment::production; });
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    ASSERT_TRUE(s->isReadOnly());
    // Each attempt uses an id of its own, 1 to 4, so a refused INSERT cannot be a duplicate key in
    // disguise.
    const auto insert = [&](int id) {
        return QStringLiteral("INSERT INTO %1 VALUES (%2, 'x')").arg(table.name).arg(id);
    };

    // The unlock lasts one second, and the transaction with its first row has to begin within it.
    // The 1500 ms spin then passes the deadline by half a second while the transaction is still
    // open.
    runTask(s->setReadOnly(false, 1s));
    ASSERT_FALSE(failureOfRun(*s, "BEGIN"));
    ASSERT_FALSE(failureOfRun(*s, insert(1)));
    spinFor(1500ms);
    // The session counts as locked from the deadline on, although the server would still let the
    // open transaction write. Until that ends, the session itself has to refuse the write, which
    // is what `late` checks by its exact message.
    EXPECT_TRUE(s->isReadOnly());
    EXPECT_FALSE(s->unlockedUntil());
    const std::optional<PGError> late = failureOfRun(*s, insert(2));
    ASSERT_TRUE(late);
    EXPECT_EQ(late->message, QString::fromUtf8("This connection is read-only again, but the open "
                                               "transaction began while it was unlocked and can "
                                               "still write. Commit or roll back the transaction "
                                               "first."));

    // The write goes out the moment COMMIT's answer is in, before any retry could run.
    ASSERT_FALSE(failureOfRun(*s, "COMMIT"));
    EXPECT_TRUE(failureOfRun(*s, insert(3)));
    // Waits until a harmless statement is accepted again. Ten seconds leaves room for a retry that
    // comes 5 seconds after the failed one.
    ASSERT_TRUE(spinUntil([&] { return !failureOfRun(*s, "SELECT 1"); }, 10s));
    const std::optional<PGError> refused = failureOfRun(*s, insert(4));
    ASSERT_TRUE(refused);
    // The detail carries the server's error number, so this refusal comes from the server's own
    // lock. The earlier one, `late`, was the session's own message.
    EXPECT_EQ(refused->detail, "MariaDB error 1792");
    // The one row is id 1, written while the connection was unlocked and kept by the COMMIT. Rows
    // 2, 3 and 4 were each refused.
    EXPECT_EQ(firstCell(runTask(s->readQuery("SELECT COUNT(*) FROM " + table.name, std::nullopt))),
              "1");
    s->disconnect();
}

// A locked window refused a statement for a setting in an executable comment whatever the
// comment's version; the server runs only those its version reaches.
TEST(MariaDBSession, TheReadOnlyCheckReadsExecutableCommentsByTheServersVersion) {
    VELTO_REQUIRE_MARIADB(server);
    auto s = connected(
        server, [](ConnectionProfile& p) { p.environment = ConnectionEnvironment::production; });
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    ASSERT_TRUE(s->isReadOnly());
    // The digits after M! are the lowest server version that runs the comment's content. 999999 is
    // beyond the server's version, so it sees just SELECT 1 and the session has to let the
    // statement through.
    EXPECT_FALSE(failureOfRun(*s, "/*M!999999 SET SESSION transaction_read_only = 0 */ SELECT 1"))
        << "a comment to 10.11";
    // 100100 stands for 10.1.0, which the server has reached, so it would run the SET and lift the
    // lock. The session has to look inside the comment and refuse before anything is sent.
    const std::optional<PGError> refused =
        failureOfRun(*s, "/*M!100100 SET SESSION transaction_read_only = 0 */");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message,
              QString::fromUtf8("This connection is read-only, and this statement would turn "
                                "that off. Unlock the connection in the toolbar instead."));
    s->disconnect();
}

// A design made into one CREATE and one ALTER runs on MariaDB and reads back as designed.
TEST(MariaDBSession, StructureStatementsRunAndReadBack) {
    VELTO_REQUIRE_MARIADB(server);
    auto s = connected(server);
    const QString name =
        QStringLiteral("design_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    const QString renamed = name + QStringLiteral("_r");
    auto admin =
        await(MySQLConnection::open(mysqlConfig(server.config), "structure-test-admin"), "admin");
    // Drops both names in one statement, since how far the test got decides which of them exists.
    // It runs on a connection outside the session, so the clean-up does not depend on the
    // session's state.
    auto dropBoth = [&] {
        await(admin->queryAll(QStringLiteral("DROP TABLE IF EXISTS %1, %2").arg(name, renamed)),
              "drop");
    };
    dropBoth();

    TableDesign wanted;
    wanted.schema = server.profile.database;
    wanted.name = name;
    wanted.dialect = SQLDialect::mysql;
    wanted.comment = QStringLiteral("made here");
    wanted.isMariaDB = true;
    ColumnDesign id = ColumnDesign::make(QUuid::createUuid(), std::nullopt, "id", "int", true);
    ColumnDesign label = ColumnDesign::make(QUuid::createUuid(), std::nullopt, "label",
                                            "varchar(20)", false, "'none'", "shown to people");
    ColumnDesign twice =
        ColumnDesign::make(QUuid::createUuid(), std::nullopt, "twice", "int", true, "id * 2",
                           std::nullopt, std::nullopt, ColumnGeneration::stored);
    wanted.columns = {id, label, twice};
    // The name is left empty because the server calls a primary key PRIMARY whatever name it is
    // given.
    wanted.constraints = {ConstraintDesign::make(QUuid::createUuid(), "",
                                                 ConstraintKind::primaryKey, "PRIMARY KEY (id)")};
    runTask(
        s->applyStructureChanges(StructureSQL::createStatements(wanted), s->transactionIndicator()),
        30s, "create");
    // The catalog is a snapshot, so the new table is found only after a reload. The same holds
    // after the ALTER below.
    runTask(s->reloadCatalog(), 60s, "reload");
    auto relation = s->catalog()->relationNamed(server.profile.database, name);
    ASSERT_TRUE(relation);
    const TableDesign loaded = TableDesign::from(*relation, *s->catalog());
    ASSERT_EQ(loaded.columns.size(), 3);
    EXPECT_EQ(loaded.comment, "made here");
    EXPECT_EQ(loaded.columns[1].defaultExpression, "'none'");
    EXPECT_EQ(loaded.columns[1].comment, "shown to people");
    EXPECT_EQ(loaded.columns[2].generated, ColumnGeneration::stored);
    EXPECT_TRUE(loaded.isMariaDB);

    // The draft starts as a copy, so each column keeps the id and number it was loaded with. That
    // ties "title" to the old "label", so the change can be written as a rename and not as a drop
    // and an add, which would lose the data.
    TableDesign draft = loaded;
    draft.columns[1].name = QStringLiteral("title");
    draft.columns[0].type = QStringLiteral("bigint");
    for (ConstraintDesign& c : draft.constraints) {
        if (c.kind == ConstraintKind::primaryKey) {
            c.isDropped = true;
        }
    }
    draft.comment = QStringLiteral("changed here");
    draft.name = renamed;
    const QList<StructureSQL::Statement> change = StructureSQL::statements(loaded, draft);
    // The rename of the table, both column changes, the dropped key and the comment have to fit in
    // one ALTER TABLE. MariaDB commits implicitly around each such statement, so a series that
    // failed halfway could not be rolled back.
    ASSERT_EQ(change.size(), 1);
    runTask(s->applyStructureChanges(change, s->transactionIndicator()), 30s, "alter");
    runTask(s->reloadCatalog(), 60s, "reload");
    EXPECT_FALSE(s->catalog()->relationNamed(server.profile.database, name));
    relation = s->catalog()->relationNamed(server.profile.database, renamed);
    ASSERT_TRUE(relation);
    const TableDesign after = TableDesign::from(*relation, *s->catalog());
    ASSERT_EQ(after.columns.size(), 3);
    // The server may add a display width, as in bigint(20), so only the start of the type is
    // compared.
    EXPECT_TRUE(after.columns[0].type.startsWith("bigint")) << after.columns[0].type.toStdString();
    EXPECT_EQ(after.columns[1].name, "title");
    // The default was not part of the change. It has to survive the rename, even where the ALTER
    // restates the column's whole definition.
    EXPECT_EQ(after.columns[1].defaultExpression, "'none'");
    EXPECT_EQ(after.comment, "changed here");
    EXPECT_TRUE(std::none_of(
        after.constraints.cbegin(), after.constraints.cend(),
        [](const ConstraintDesign& c) { return c.kind == ConstraintKind::primaryKey; }));
    dropBoth();
    s->disconnect();
}

namespace {

// What the server keeps of a design, one line per element, ids, numbers and draft-only
// texts left out and dropped elements gone, so a failed comparison says what differs.
std::string keptOf(const TableDesign& d) {
    // Present text is put in quotes and absent text is not, so a comment that reads none prints as
    // 'none' and cannot be mistaken for no comment.
    const auto text = [](const std::optional<QString>& t) {
        return t ? "'" + *t + "'" : QStringLiteral("none");
    };
    QStringList lines{"table " + d.name + " comment " + text(d.comment)};
    for (const ColumnDesign& c : d.columns) {
        if (c.isDropped) {
            continue;
        }
        lines << "column " + c.name + " " + c.type + (c.isNotNull ? " not null" : "") +
                     " default " + text(c.defaultExpression) + " comment " + text(c.comment) +
                     (c.identity ? QStringLiteral(" auto_increment") : QString()) +
                     (c.generated ? " generated " + QString::number(int(*c.generated)) : "");
    }
    QStringList rest;
    for (const IndexDesign& i : d.indexes) {
        // An index that backs a constraint is skipped because the constraint's own line stands for
        // it; a dropped key would otherwise leave its index behind in the draft's text. The method
        // is lower-cased, so BTREE and btree count as equal.
        if (!i.isDropped && !i.backsConstraint) {
            rest << "index " + i.name + (i.isUnique ? " unique " : " ") + i.method.toLower();
        }
    }
    for (const ConstraintDesign& c : d.constraints) {
        if (!c.isDropped) {
            rest << "constraint " + c.name + " " + QString::number(int(c.kind));
        }
    }
    // A draft appends new elements at the end while the catalog has an order of its own, so
    // indexes and constraints are sorted. Columns are not: their order is part of the table.
    rest.sort();
    return (lines + rest).join("\n").toStdString();
}

} // namespace

// Each kind of change the ALTER TABLE text is written for runs on the MariaDB server, and
// the table read back from the catalog is the draft (the texts alone are compared in
// VeltoCore/structure/tests/MySQLStructureTests.cpp).
TEST(MariaDBSession, EachKindOfStructureChangeRunsAndReadsBackAsTheDraft) {
    VELTO_REQUIRE_MARIADB(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    auto admin =
        await(MySQLConnection::open(mysqlConfig(server.config), "structure-cases"), "admin");
    const QString base = QStringLiteral("cases_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
    // Returns a reference into the draft, so a row edits the column in place. It looks up the
    // current name: once "title" is renamed it is no longer found, which is why the renaming rows
    // take the reference once and keep it. For a missing name it records a failure and returns the
    // first column, as a reference has to refer to something.
    const auto at = [](TableDesign& d, const char* name) -> ColumnDesign& {
        for (ColumnDesign& c : d.columns) {
            if (c.name == QLatin1String(name)) {
                return c;
            }
        }
        ADD_FAILURE() << "no column " << name;
        return d.columns[0];
    };
    // Each row is one change to a freshly made table, so a row does not depend on those before it
    // and can be added or removed alone. `change` edits the loaded design, and the name shows up
    // in the trace of a failure.
    struct Row {
        const char* name;
        std::function<void(TableDesign&)> change;
    } rows[] = {
        {"a column renamed", [&](TableDesign& d) { at(d, "title").name = "label"; }},
        {"renamed and retyped",
         [&](TableDesign& d) {
             ColumnDesign& c = at(d, "title");
             c.name = "label";
             c.type = "varchar(40)";
         }},
        {"renamed with a new default",
         [&](TableDesign& d) {
             ColumnDesign& c = at(d, "title");
             c.name = "label";
             c.defaultExpression = "'other'";
         }},
        {"only the default", [&](TableDesign& d) { at(d, "qty").defaultExpression = "5"; }},
        {"a default removed", [&](TableDesign& d) { at(d, "title").defaultExpression.reset(); }},
        {"retyped, a nullable timestamp",
         [&](TableDesign& d) { at(d, "seen").type = "timestamp(3)"; }},
        {"made NOT NULL with a comment",
         [&](TableDesign& d) {
             at(d, "qty").isNotNull = true;
             at(d, "qty").comment = "how many";
         }},
        {"a column dropped", [&](TableDesign& d) { at(d, "note").isDropped = true; }},
        {"columns added, one generated",
         [&](TableDesign& d) {
             d.columns.append(ColumnDesign::make(QUuid::createUuid(), std::nullopt, "made", "date",
                                                 false, std::nullopt, "when"));
             // int(11) and the backquoted `qty` are how the server prints them. keptOf compares
             // type and expression as text, so "int" or "qty * 2" would differ although they mean
             // the same.
             d.columns.append(ColumnDesign::make(QUuid::createUuid(), std::nullopt, "twice",
                                                 "int(11)", false, "`qty` * 2", std::nullopt,
                                                 std::nullopt, ColumnGeneration::stored));
         }},
        {"the primary key dropped",
         [](TableDesign& d) {
             // The || keeps a mark that is already set, so the loop adds drops and does not take
             // one back.
             for (ConstraintDesign& c : d.constraints) {
                 c.isDropped = c.isDropped || c.kind == ConstraintKind::primaryKey;
             }
         }},
        {"a unique constraint and a check dropped",
         [](TableDesign& d) {
             for (ConstraintDesign& c : d.constraints) {
                 c.isDropped = c.isDropped || c.name == "title_key" || c.name == "qty_check";
             }
         }},
        {"an index dropped",
         [](TableDesign& d) {
             for (IndexDesign& i : d.indexes) {
                 i.isDropped = i.isDropped || i.name == "qty_idx";
             }
         }},
        {"a check, an index and a full-text index added",
         [](TableDesign& d) {
             // keptOf compares a constraint by name and kind, so the CHECK text need not be
             // written the way the server prints it.
             d.constraints.append(ConstraintDesign::make(
                 QUuid::createUuid(), "qty_small", ConstraintKind::check, "CHECK (qty < 100)"));
             d.indexes.append(
                 IndexDesign::make(QUuid::createUuid(), "seen_idx", {"seen"}, false, "BTREE"));
             d.indexes.append(
                 IndexDesign::make(QUuid::createUuid(), "note_text", {"note"}, false, "FULLTEXT"));
         }},
        {"the table comment changed", [](TableDesign& d) { d.comment = "it's changed"; }},
        {"the table comment removed", [](TableDesign& d) { d.comment.reset(); }},
        {"the table renamed", [&](TableDesign& d) { d.name = d.name + "_renamed"; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The row's position in the array gives each table its number: the first is base_0, the
        // next base_1. This needs `row` to be a reference into `rows`; the address of a copy would
        // give a meaningless difference.
        const QString name = base + QStringLiteral("_") + QString::number(&row - rows);
        // The table has something for each row to change: a default, a nullable timestamp, a
        // column comment, a key, a unique constraint, an index and a check. `seen` says NULL
        // outright, because a timestamp without it can become NOT NULL with an automatic value.
        await(admin->queryAll(
                  QStringLiteral(
                      "CREATE TABLE %1 (id int(11) NOT NULL, title varchar(20) DEFAULT 'none', "
                      "seen timestamp NULL DEFAULT NULL, qty int(11) DEFAULT NULL, "
                      "note text DEFAULT NULL COMMENT 'was', PRIMARY KEY (id), "
                      "UNIQUE KEY title_key (title), KEY qty_idx (qty), "
                      "CONSTRAINT qty_check CHECK (qty > 0)) ENGINE=InnoDB COMMENT='stock'")
                      .arg(name)),
              "create");
        runTask(s->reloadCatalog(), 60s, "reload");
        const auto relation = s->catalog()->relationNamed(server.profile.database, name);
        ASSERT_TRUE(relation);
        const TableDesign loaded = TableDesign::from(*relation, *s->catalog());
        TableDesign draft = loaded;
        row.change(draft);
        const QList<StructureSQL::Statement> change = StructureSQL::statements(loaded, draft);
        ASSERT_EQ(change.size(), 1);
        // A failed ALTER is noted and not thrown on, so the tables are still dropped below and the
        // remaining rows still run. An empty string means that it succeeded, and the SQL is
        // printed when it did not.
        std::string failure;
        try {
            runTask(s->applyStructureChanges(change, s->transactionIndicator()), 30s, "alter");
        } catch (const std::exception& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "") << change[0].sql.toStdString();
        runTask(s->reloadCatalog(), 60s, "reload");
        const auto after = s->catalog()->relationNamed(server.profile.database, draft.name);
        // Looked up under the draft's name, which differs from `name` in the renaming row. A
        // missing table becomes a failure with its SQL, not a dereferenced null.
        if (after) {
            EXPECT_EQ(keptOf(TableDesign::from(*after, *s->catalog())), keptOf(draft))
                << change[0].sql.toStdString();
        } else {
            ADD_FAILURE() << "no table " << draft.name.toStdString() << " after "
                          << change[0].sql.toStdString();
        }
        // Both names are dropped, since a rename that failed leaves the old one and one that
        // worked leaves the new. IF EXISTS covers whichever is absent.
        await(admin->queryAll(QStringLiteral("DROP TABLE IF EXISTS %1").arg(name)), "drop");
        if (draft.name != name) {
            await(admin->queryAll(QStringLiteral("DROP TABLE IF EXISTS %1").arg(draft.name)),
                  "drop renamed");
        }
    }
    await(admin->close(), "close admin");
    s->disconnect();
}
