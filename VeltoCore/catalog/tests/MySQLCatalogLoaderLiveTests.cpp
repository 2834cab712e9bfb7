// The MySQL/MariaDB loader against the local MariaDB: a fixture database whose dump is
// compared with data/mariadb_fixture_catalog.txt.

#include "MySQLClient/MySQLConnection.h"
#include "MySQLClient/MySQLNames.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/catalog/MySQLCatalogLoader.h"
#include "VeltoCore/catalog/tests/CatalogDump.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Sent as one string of several statements, in an order that matters: Users has to exist before
// the foreign key in orders, and orders before its view and trigger. Users and users can coexist
// only on a server that treats table names as case-sensitive. Both carry a check called named, so
// checks have to be matched by table as well as by name. user_id stays nullable because ON DELETE
// SET NULL needs it. Any change here also changes the expected dump.
const char* const fixtureSQL = R"SQL(
CREATE TABLE Users (id INT PRIMARY KEY, Name VARCHAR(40) NOT NULL COMMENT 'Shown name')
  COMMENT 'Capitalised';
CREATE TABLE users (uid BIGINT UNSIGNED AUTO_INCREMENT PRIMARY KEY, email VARCHAR(80)
  COLLATE utf8mb4_bin, UNIQUE KEY email_u (email), CONSTRAINT named CHECK (email <> ''));
ALTER TABLE Users ADD CONSTRAINT named CHECK (id > 0);
CREATE TABLE orders (
  id INT NOT NULL,
  line SMALLINT UNSIGNED NOT NULL,
  user_id INT,
  qty INT DEFAULT 1 CHECK (qty > 0),
  price DECIMAL(8,2) DEFAULT 0.00,
  total DECIMAL(10,2) AS (qty * price) STORED,
  label VARCHAR(20) AS (CONCAT('#', id)) VIRTUAL,
  note TEXT,
  made DATETIME DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,
  PRIMARY KEY (id, line),
  CONSTRAINT fk_user FOREIGN KEY (user_id) REFERENCES Users (id)
    ON UPDATE CASCADE ON DELETE SET NULL,
  CONSTRAINT price_positive CHECK (price >= 0),
  KEY note_prefix (note(10)),
  FULLTEXT KEY note_words (note)
) ENGINE=InnoDB;
CREATE VIEW big_orders AS SELECT id, qty FROM orders WHERE qty > 10;
CREATE TRIGGER orders_stamp BEFORE INSERT ON orders FOR EACH ROW SET NEW.qty = GREATEST(NEW.qty, 1);
)SQL";

// The test drops whatever database has this name on the server, before and after its work.
const QString fixtureDatabase = QStringLiteral("velto_catalog_fixture");

// Turns a QFuture into a QCoro::Task, the form in which the loader's own coroutine is handed to
// runTask. The future is taken by value, so the coroutine holds it while it waits.
template <typename T>
QCoro::Task<T> awaited(QFuture<T> f) {
    co_return co_await f;
}

// The host, port and user variables must be set before this is called, since their values are
// dereferenced directly. With nullopt the session has no default database, which is needed while
// the fixture database doesn't exist yet.
std::shared_ptr<MySQLConnection> connect(const std::optional<QString>& database) {
    MySQLConfig c;
    c.host = *env("VELTO_TEST_MARIADB_HOST");
    c.port = env("VELTO_TEST_MARIADB_PORT")->toInt();
    c.user = *env("VELTO_TEST_MARIADB_USER");
    c.password = env("VELTO_TEST_MARIADB_PASSWORD");
    c.database = database;
    c.tls = WireTLSMode::disabled;
    return runTask(awaited(MySQLConnection::open(c, QStringLiteral("catalog"))),
                   std::chrono::seconds(20), "open");
}

// Goes through queryAll because the fixture is many statements in one string. The results are
// dropped.
void exec(const std::shared_ptr<MySQLConnection>& c, const QString& sql) {
    runTask(awaited(c->queryAll(sql)), std::chrono::seconds(30), "statement");
}

} // namespace

TEST(MySQLCatalogLive, FixtureDatabaseMatchesItsExpectation) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    // A second session without a default database creates the fixture database before the loader's
    // session connects to it, and drops it at the end.
    auto admin = connect(std::nullopt);
    // A run that stops at an ASSERT never reaches the DROP at the end, so leftovers are removed
    // here first.
    exec(admin, "DROP DATABASE IF EXISTS " + fixtureDatabase);
    // Character set and collation are fixed so that columns without their own don't take the
    // server's default; only email in users sets another.
    exec(admin, "CREATE DATABASE " + fixtureDatabase +
                    " CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci");
    auto connection = connect(fixtureDatabase);
    exec(connection, QString::fromUtf8(fixtureSQL));

    const Catalog catalog = runTask(MySQLCatalogLoader::load(connection), std::chrono::seconds(30));
    // The patch number is left open, but the release series is not.
    EXPECT_TRUE(catalog.serverName.startsWith("MariaDB 10.11."));
    EXPECT_EQ(catalog.searchPath, QStringList{fixtureDatabase});

    // Tables that differ only in case are two relations with their own columns.
    const OID upper = MySQLNames::tableOID(fixtureDatabase, "Users");
    const OID lower = MySQLNames::tableOID(fixtureDatabase, "users");
    ASSERT_NE(upper, lower);
    ASSERT_TRUE(catalog.relations.contains(upper) && catalog.relations.contains(lower));
    EXPECT_EQ(catalog.columns.value(upper).first().name, "id");
    EXPECT_EQ(catalog.columns.value(lower).first().name, "uid");

    // A result column finds its relation and column number.
    const MySQLConnection::ColumnNumbers numbers = {{upper, {{"id", 1}, {"name", 2}}}};
    runTask(awaited(connection->setColumnNumbers(numbers)));
    const PGStatementResult r = runTask(awaited(connection->query("SELECT Name FROM Users")));
    EXPECT_EQ(r.columns.first().tableOID, upper);
    EXPECT_EQ(r.columns.first().tableColumn, 2);

    const QString actual = dumpCatalog(catalog, {fixtureDatabase});
    QFile expectedFile(QStringLiteral(VELTO_CATALOG_TEST_DATA "/mariadb_fixture_catalog.txt"));
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly)) << expectedFile.fileName().toStdString();
    const QString expected = QString::fromUtf8(expectedFile.readAll());
    // The failure is not fatal, so the database is still dropped and both sessions closed below.
    if (actual != expected) {
        QFile out(QDir::temp().filePath(QStringLiteral("mariadb_fixture_catalog.actual.txt")));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(actual.toUtf8());
        }
        ADD_FAILURE() << "the catalog differs from its expectation; the actual text is in "
                      << out.fileName().toStdString();
    }
    exec(admin, "DROP DATABASE " + fixtureDatabase);
    runTask(awaited(connection->close()));
    runTask(awaited(admin->close()));
}

namespace {

// The counter belongs to the session, so the work of other clients doesn't show in it. The status
// row is a name followed by its value, hence column 1; a missing value reads as 0.
qint64 createdTemporaryTables(const std::shared_ptr<MySQLConnection>& c) {
    const PGStatementResult r =
        runTask(awaited(c->query("SHOW SESSION STATUS LIKE 'Created_tmp_tables'")));
    return CellReaders::value(r, 0, 1).value_or(QString()).toLongLong();
}

} // namespace

// The check-constraint read left CHECK_CONSTRAINTS to be matched through its join alone, and
// the key read TABLE_CONSTRAINTS: the server filled each from every schema, opening the ~80
// tables of information_schema itself into temporary tables of their own, and a KILL QUERY
// that landed meanwhile crashed MariaDB 10.11. A table opened that way costs the session
// one temporary table; the load's nine statements, with a filter on each table they read,
// take about one each.
TEST(MySQLCatalogLive, ALoadNeverHasTheServerOpenInformationSchemaItself) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    auto connection = connect(std::nullopt);
    const PGStatementResult own =
        runTask(awaited(connection->query("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                          "TABLE_SCHEMA = 'information_schema'")));
    const qint64 informationSchemaTables =
        CellReaders::value(own, 0, 0).value_or(QString()).toLongLong();
    // Gives the limit of 20 below its meaning: a single opening of all these tables would cost
    // more than 40 temporary tables and so be sure to break it.
    ASSERT_GT(informationSchemaTables, 40);

    // Read after the count query, so that query's own temporary tables stay out of the difference.
    // Both readings and the load have to use the same connection.
    const qint64 before = createdTemporaryTables(connection);
    runTask(MySQLCatalogLoader::load(connection), std::chrono::seconds(30));
    const qint64 made = createdTemporaryTables(connection) - before;
    // About nine are expected, one for each statement. With some 80 tables in information_schema,
    // one statement that opens them all goes far past 20, while small differences between servers
    // stay below it.
    EXPECT_LT(made, 20) << "the load made " << made << " temporary tables; information_schema "
                        << "holds " << informationSchemaTables;
    runTask(awaited(connection->close()));
}
