// Two databases on the local test server that differ in every kind of object: the migration
// script built from their comparison runs on the target through psql, and a second
// comparison finds nothing left.

#include "VeltoCore/schemadiff/SchemaDiff.h"

#include "PGClient/PGConnection.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Holds two logins: the ordinary user runs the databases and the migration, and the superuser is
// needed just to create a role.
struct Server {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString database;
    QString superuser;
    QString superpassword;
};

// Gives nullopt when one of the five required variables is missing. The passwords may be absent
// and are then empty, as for a server that asks for none.
std::optional<Server> server() {
    const auto host = env("VELTO_TEST_PG_HOST");
    const auto port = env("VELTO_TEST_PG_PORT");
    const auto user = env("VELTO_TEST_PG_USER");
    const auto database = env("VELTO_TEST_PG_DATABASE");
    const auto superuser = env("VELTO_TEST_PG_SUPERUSER");
    if (!host || !port || !user || !database || !superuser) {
        return std::nullopt;
    }
    // A port that isn't a number becomes 0, because toInt returns 0 on failure.
    return Server{*host,
                  port->toInt(),
                  *user,
                  env("VELTO_TEST_PG_PASSWORD").value_or(QString()),
                  *database,
                  *superuser,
                  env("VELTO_TEST_PG_SUPERPASSWORD").value_or(QString())};
}

std::shared_ptr<DatabaseConnection> connectTo(const Server& s, const QString& database,
                                              bool asSuperuser = false) {
    PGConnectionConfig config;
    config.host = s.host;
    config.port = s.port;
    config.user = asSuperuser ? s.superuser : s.user;
    config.password = asSuperuser ? s.superpassword : s.password;
    config.database = database;
    config.applicationName = QStringLiteral("velto-schemadiff-test");
    // The connection has 10 seconds of its own, fewer than the 15 that runTask waits, so a slow
    // server is normally reported by the connect call and not by the outer wait.
    auto future = PGConnection::connect(config, std::chrono::seconds(10), QStringLiteral("diff"));
    // The future is a parameter, not a capture: a coroutine copies its parameters into its frame,
    // while captures would be gone with the temporary lambda. The coroutine also turns the
    // PGConnection pointer into one to its base class.
    return runTask(
        [](QFuture<std::shared_ptr<PGConnection>> f)
            -> QCoro::Task<std::shared_ptr<DatabaseConnection>> { co_return co_await f; }(future),
        std::chrono::seconds(15), "connect");
}

// Takes one or several statements in a single text, such as a whole fixture, and drops their
// results.
void exec(const std::shared_ptr<DatabaseConnection>& connection, const QString& sql) {
    runTask([](QFuture<QList<PGStatementResult>> f) -> QCoro::Task<void> { co_await f; }(
                                                        connection->queryAll(sql)),
            std::chrono::seconds(60), "statement");
}

void close(const std::shared_ptr<DatabaseConnection>& connection) {
    runTask([](QFuture<void> f) -> QCoro::Task<void> { co_await f; }(connection->close()),
            std::chrono::seconds(10), "close");
}

// The folder is a string literal set by the build, joined to the rest at compile time. A file that
// doesn't open is recorded as a failure, but the caller still goes on with an empty text:
// ASSERT_TRUE can't be used in a function that returns a value.
QString fixture(const char* name) {
    QFile file(QStringLiteral(VELTO_SCHEMADIFF_TEST_DATA "/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return QString::fromUtf8(file.readAll());
}

// The list must name legacy although the script ends up dropping it: a schema that isn't read
// couldn't show up as a difference.
const QStringList kSchemas{QStringLiteral("legacy"), QStringLiteral("public"),
                           QStringLiteral("sales")};

// Opens a connection of its own and closes it before returning, so that no snapshot session is
// left in the database when the migration runs or the database is dropped.
SchemaSnapshot take(const Server& s, const QString& database) {
    auto connection = connectTo(s, database);
    SchemaSnapshot snapshot =
        runTask(SchemaSnapshot::take(connection, kSchemas), std::chrono::seconds(30), "take");
    close(connection);
    return snapshot;
}

// The pointer refers into list, so the list must outlive it and stay unchanged. Ids have the form
// view:public.v1; an unknown one gives nullptr.
const SchemaDifference* find(const QList<SchemaDifference>& list, const QString& id) {
    for (const auto& d : list) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

// Both databases are built afresh for each test, so a test may migrate or lock them without
// affecting the next.
class SchemaRoundTripLive : public ::testing::Test {
protected:
    void SetUp() override {
        // A developer without a server gets a skipped test, while in CI the same state fails, so
        // the suite can't pass there by not running. Both macros return from SetUp, leaving admin
        // null.
        if (!server()) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
        }
        s = *server();
        auto super = connectTo(s, s.database, true);
        // Roles belong to the whole server and outlive the databases. CREATE ROLE has no IF NOT
        // EXISTS, so a role left by an earlier run is handled by catching duplicate_object.
        exec(super, QStringLiteral("DO $$ BEGIN CREATE ROLE velto_staff; EXCEPTION WHEN "
                                   "duplicate_object THEN NULL; END $$"));
        close(super);
        // Connected to a third database, because PostgreSQL can't drop the one a session is
        // connected to.
        admin = connectTo(s, s.database);
        for (const char* name : {"shop", "shop_staging"}) {
            // FORCE ends sessions that an aborted run may have left. DROP DATABASE and CREATE
            // DATABASE can't run inside a transaction block, so they are sent one at a time.
            exec(admin, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
            exec(admin, QStringLiteral("CREATE DATABASE %1").arg(name));
            auto connection = connectTo(s, QLatin1String(name));
            // The conversion to std::string compares the characters; two plain const char pointers
            // would be compared by address.
            exec(connection,
                 fixture(name == std::string("shop") ? "shop.sql" : "shop_staging.sql"));
            close(connection);
        }
    }
    void TearDown() override {
        // GoogleTest also calls TearDown after a skipped or failed SetUp, when there may be no
        // connection yet.
        if (admin) {
            for (const char* name : {"shop", "shop_staging"}) {
                exec(admin, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
            }
            close(admin);
        }
    }

    Server s;
    std::shared_ptr<DatabaseConnection> admin;
};

} // namespace

TEST_F(SchemaRoundTripLive, MigrationScriptMakesTheTargetMatchAndASecondComparisonFindsNothing) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The source side comes through a snapshot file, as a saved snapshot would.
    const QString file = folder.filePath(QStringLiteral("shop.json"));
    take(s, QStringLiteral("shop")).writeFile(file);
    const SchemaSnapshot shop = SchemaSnapshot::readFile(file);
    const SchemaSnapshot staging = take(s, QStringLiteral("shop_staging"));

    const QList<SchemaDifference> differences = SchemaDiff::compare(shop, staging);
    const auto* v1 = find(differences, QStringLiteral("view:public.v1"));
    ASSERT_TRUE(v1);
    EXPECT_TRUE(v1->details.contains(QStringLiteral("Recreates public.v2, which uses it")));
    const auto* values = find(differences, QStringLiteral("view:public.values"));
    ASSERT_TRUE(values);
    EXPECT_TRUE(
        values->details.contains(QStringLiteral("Recreates public.values_total, which uses it")));

    const QString script =
        SchemaDiff::migrationScript(differences, {QStringLiteral("Makes shop_staging match shop")});
    // The line breaks around each piece check its place in the layout as well as its words. The
    // text holds a curly apostrophe, so it has to be read as UTF-8.
    for (const char* line :
         {"-- Makes shop_staging match shop\n", "\n-- Not done by this script:\n",
          "\n-- First, each on its own (new enum values can’t be used in the transaction that "
          "adds them):\n",
          "\nBEGIN;\nSET LOCAL check_function_bodies = false;\n\n", "\n\nCOMMIT;\n"}) {
        EXPECT_TRUE(script.contains(QString::fromUtf8(line))) << line;
    }
    // The schema's drop is the script's only CASCADE.
    EXPECT_EQ(script.count(QStringLiteral("CASCADE")), 1);
    EXPECT_TRUE(script.contains(QStringLiteral("\nDROP SCHEMA legacy CASCADE;\n")));

    const QString scriptPath = folder.filePath(QStringLiteral("migration.sql"));
    QFile out(scriptPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(script.toUtf8());
    // Closing flushes what QFile still buffers; psql would otherwise read a cut-off script.
    out.close();

    const QString bin = env("VELTO_TEST_PG_BIN").value_or(QString());
    QProcess psql;
    // The password goes through PGPASSWORD because psql takes none as an argument and would ask
    // for it. Starting from the system environment keeps PATH, which finds psql when no folder is
    // given.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), s.password);
    psql.setProcessEnvironment(environment);
    // The option -X keeps a personal psqlrc from changing the run. Without ON_ERROR_STOP psql
    // would carry on after a failed statement and could still exit with 0.
    psql.start(bin.isEmpty() ? QStringLiteral("psql") : bin + QStringLiteral("/psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-h"), s.host,
                QStringLiteral("-p"), QString::number(s.port), QStringLiteral("-U"), s.user,
                QStringLiteral("-d"), QStringLiteral("shop_staging"), QStringLiteral("-f"),
                scriptPath});
    ASSERT_TRUE(psql.waitForFinished(60000));
    const QString errors = QString::fromUtf8(psql.readAllStandardError());
    EXPECT_EQ(psql.exitCode(), 0) << errors.toStdString() << "\n" << script.toStdString();
    // An owned sequence goes with its table: its own drop only notices that.
    EXPECT_FALSE(errors.contains(QStringLiteral("ERROR"))) << errors.toStdString();

    // The target is read again while the source is still the snapshot from the file, so the script
    // has to reproduce what was saved. Whatever is left is listed by id and details in the failure
    // message.
    const QList<SchemaDifference> left =
        SchemaDiff::compare(shop, take(s, QStringLiteral("shop_staging")));
    QStringList ids;
    for (const auto& d : left) {
        ids.append(d.id + QStringLiteral(": ") + d.details.join(QStringLiteral("; ")));
    }
    EXPECT_TRUE(left.isEmpty()) << ids.join(u'\n').toStdString();
}

TEST_F(SchemaRoundTripLive, TableLockedByAnotherSessionIsReportedNotCompared) {
    // A table no view uses: reading a view's definition waits for the locks of the tables
    // its query names.
    auto holder = connectTo(s, QStringLiteral("shop_staging"));
    // The transaction stays open and so keeps the lock while the snapshot is taken. ACCESS
    // EXCLUSIVE conflicts with every other table lock, even that of a plain SELECT.
    exec(holder, QStringLiteral("BEGIN; LOCK TABLE public.coupons IN ACCESS EXCLUSIVE MODE"));
    const SchemaSnapshot staging = take(s, QStringLiteral("shop_staging"));
    exec(holder, QStringLiteral("ROLLBACK"));
    close(holder);

    const QList<SchemaDifference> differences =
        SchemaDiff::compare(take(s, QStringLiteral("shop")), staging);
    const auto* coupons = find(differences, QStringLiteral("table:public.coupons"));
    ASSERT_TRUE(coupons);
    EXPECT_EQ(coupons->details,
              QStringList{QStringLiteral(
                  "Locked by another session while compared: its details weren’t read")});
    // What wasn't read can't be migrated, so there are no statements. Nor may differences appear
    // for parts of the table, such as its indexes or policies, which would look as if they had
    // been removed.
    EXPECT_TRUE(coupons->statements.isEmpty());
    for (const auto& d : differences) {
        EXPECT_NE(d.parent, std::optional<QString>(QStringLiteral("public.coupons")))
            << d.id.toStdString();
    }
}
