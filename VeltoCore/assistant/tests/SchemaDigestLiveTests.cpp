// Digests of catalogs the real loaders read from the local servers (scripts/test-servers),
// a SQLite file and a MongoDB fixture: each schema is larger than the budget, and a table
// named "user" sorts last, so it is left out unless the question names it.

#include "VeltoCore/assistant/SchemaContext.h"

#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/CatalogLoader.h"
#include "VeltoCore/catalog/MySQLCatalogLoader.h"
#include "VeltoCore/catalog/RedisCatalogLoader.h"
#include "VeltoCore/catalog/SQLiteCatalogLoader.h"
#include "VeltoCore/catalog/tests/RedisCatalogTestSupport.h"
#include "VeltoCore/catalog/tests/SQLiteFixture.h"
#include "VeltoCore/tablequery/RelationNames.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;

// Every fixture has to describe to more than this, because expectDigests needs a cut digest in
// both of its builds. Shrinking a fixture or raising this value makes the omission checks fail.
constexpr std::int64_t kBudget = 120000;
// The question says "users" while the table is called "user", so a passing test also shows that
// the plural form finds the singular name.
const QString kQuestion = QStringLiteral("How many users signed up this week?");

// Wraps a QFuture in a task so that test::runTask can drive it. The catalog loaders already return
// something runTask accepts and are passed to it directly. The future is taken by value, so the
// coroutine keeps its own copy while suspended.
template <typename T>
QCoro::Task<T> awaited(QFuture<T> f) {
    co_return co_await f;
}

// 150 tables a_000… of 20 long columns each (about 180,000 characters of blocks), and "user".
QString bulkSQL(const QString& prefix, const QString& integer, const QString& text) {
    QString sql;
    // Zero padding keeps names in numeric order, a_000 to a_149, and all of them sort before
    // "user".
    for (int t = 0; t < 150; ++t) {
        QStringList columns;
        for (int c = 0; c < 20; ++c) {
            // Even columns take the text type and odd ones the integer type: with SQLite's types,
            // column 3 becomes "attribute_with_a_long_name_03 INTEGER NOT NULL".
            columns << QStringLiteral("attribute_with_a_long_name_%1 %2 NOT NULL")
                           .arg(c, 2, 10, QChar(u'0'))
                           .arg(c % 2 ? integer : text);
        }
        // The prefix is either empty or a schema with its dot, such as "public.". Each statement
        // ends in a semicolon and newline, so callers can append further statements to the result.
        sql += QStringLiteral("CREATE TABLE %1a_%2 (%3);\n")
                   .arg(prefix)
                   .arg(t, 3, 10, QChar(u'0'))
                   .arg(columns.join(QStringLiteral(", ")));
    }
    return sql;
}

// Gives the name as quotedName writes it for the relation's own dialect, which is the form looked
// up in the digest's described names.
QString userName(const Catalog& catalog) {
    for (const CatalogRelation& r : catalog.relations) {
        if (r.name == u"user") {
            return quotedName(r);
        }
    }
    // ADD_FAILURE records the failure without returning, which is why it works in a function that
    // returns a value; the calling test carries on with an empty name.
    ADD_FAILURE() << "no table user";
    return QString();
}

// Builds the digest twice under one budget, without words and then with the question's words, so
// that the words alone can account for "user" appearing. Pass false for userMentionable when the
// name is one the question cannot match; it must then be absent from both.
void expectDigests(const Catalog& catalog, const QString& userName, bool userMentionable = true) {
    // The omission line must close the digest, with a newline after it. Only the plural wording
    // matches, in keeping with the check below that more than one relation was left out.
    static const QRegularExpression omitted(
        QStringLiteral("\n-- \\d+ more relations omitted for length\\.\n$"));
    const SchemaContext plain = SchemaContext::build(catalog, {}, kBudget);
    EXPECT_TRUE(omitted.match(plain.text).hasMatch()) << plain.text.right(200).toStdString();
    EXPECT_GT(plain.omittedCount, 1);
    EXPECT_FALSE(plain.described.contains(userName));

    const SchemaContext named =
        SchemaContext::build(catalog, SchemaContext::mentionedWords(kQuestion), kBudget);
    // Naming a table must not lift the budget: other relations are still left out.
    EXPECT_TRUE(omitted.match(named.text).hasMatch());
    EXPECT_EQ(named.described.contains(userName), userMentionable);
    // The catalog holds no rows, and so neither does the digest.
    EXPECT_FALSE(named.text.contains(QStringLiteral("secret-row-value")));
}

TEST(SchemaDigestLive, PostgreSQL) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    PGConnectionConfig config;
    config.host = host;
    config.port = test::env("VELTO_TEST_PG_PORT").value_or("0").toInt();
    config.user = test::env("VELTO_TEST_PG_USER").value_or(QString());
    config.password = test::env("VELTO_TEST_PG_PASSWORD");
    config.database = test::env("VELTO_TEST_PG_DATABASE");
    config.sslMode = PGConnectionConfig::SSLMode::disable;
    // This session stays on the configured database, since PostgreSQL cannot drop the database a
    // session is connected to. It creates the scratch database and later drops it.
    auto admin = test::runTask(awaited(PGConnection::connect(config, 15s, QStringLiteral("t"))));
    const QString database = test::uniqueName(QStringLiteral("velto_digest")).toLower();
    test::runTask(awaited(admin->queryAll(QStringLiteral("CREATE DATABASE \"%1\"").arg(database))));
    config.database = database;
    {
        std::shared_ptr<DatabaseConnection> connection =
            test::runTask(awaited(PGConnection::connect(config, 15s, QStringLiteral("t"))));
        test::runTask(awaited(connection->queryAll(
                          bulkSQL(QStringLiteral("public."), QStringLiteral("integer"),
                                  QStringLiteral("text")) +
                          QStringLiteral("CREATE TABLE public.\"user\" (id integer, email text);"
                                         "INSERT INTO public.\"user\" VALUES (1, "
                                         "'secret-row-value');"))),
                      60s);
        // Loading takes two steps here: fetchDetails needs the server version that load found, and
        // applyDetails then adds its result to the catalog, which therefore cannot be const.
        Catalog catalog = test::runTask(CatalogLoader::load(connection), 30s);
        CatalogLoader::applyDetails(
            test::runTask(CatalogLoader::fetchDetails(connection, catalog.serverVersion), 30s),
            catalog);
        EXPECT_TRUE(
            SchemaContext::build(catalog, {}, kBudget).text.startsWith(u"-- PostgreSQL 15."));
        // The name is spelled out instead of taken from userName, so this also pins the quoting:
        // user is a reserved word in PostgreSQL.
        expectDigests(catalog, QStringLiteral("public.\"user\""));
        test::runTask(awaited(connection->close()));
    }
    // FORCE ends any session still attached to the database, which would otherwise make the drop
    // fail.
    test::runTask(awaited(admin->queryAll(
        QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(database))));
    test::runTask(awaited(admin->close()));
}

TEST(SchemaDigestLive, MariaDB) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    MySQLConfig config;
    config.host = host;
    config.port = test::env("VELTO_TEST_MARIADB_PORT").value_or("0").toInt();
    config.user = test::env("VELTO_TEST_MARIADB_USER").value_or(QString());
    config.password = test::env("VELTO_TEST_MARIADB_PASSWORD");
    config.tls = WireTLSMode::disabled;
    // The name is fixed, unlike the PostgreSQL one, so a database left by an earlier run is
    // dropped before it is created again.
    const QString database = QStringLiteral("velto_digest_fixture");
    auto admin = test::runTask(awaited(MySQLConnection::open(config, QStringLiteral("t"))), 20s);
    test::runTask(awaited(admin->queryAll("DROP DATABASE IF EXISTS " + database)));
    test::runTask(awaited(admin->queryAll("CREATE DATABASE " + database)));
    // With the database selected at connect time, the unqualified names from bulkSQL's empty
    // prefix land in it.
    config.database = database;
    auto connection =
        test::runTask(awaited(MySQLConnection::open(config, QStringLiteral("t"))), 20s);
    test::runTask(awaited(connection->queryAll(
                      bulkSQL(QString(), QStringLiteral("INT"), QStringLiteral("VARCHAR(40)")) +
                      QStringLiteral("CREATE TABLE `user` (id INT, email VARCHAR(80));"
                                     "INSERT INTO `user` VALUES (1, 'secret-row-value');"))),
                  60s);
    const Catalog catalog = test::runTask(MySQLCatalogLoader::load(connection), 60s);
    EXPECT_TRUE(SchemaContext::build(catalog, {}, kBudget).text.startsWith(u"-- MariaDB 10.11."));
    expectDigests(catalog, userName(catalog));
    // MariaDB allows dropping a database that another session has selected, so this can come
    // before the connection is closed.
    test::runTask(awaited(admin->queryAll("DROP DATABASE IF EXISTS " + database)));
    test::runTask(awaited(connection->close()));
    test::runTask(awaited(admin->close()));
}

TEST(SchemaDigestLive, SQLite) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("digest.sqlite"));
    // The temporary from toUtf8 lives until the end of the full expression, so the pointer stays
    // valid throughout the call.
    test::execOnFile(path, (bulkSQL(QString(), QStringLiteral("INTEGER"), QStringLiteral("TEXT")) +
                            QStringLiteral("CREATE TABLE \"user\" (id INTEGER, email TEXT);"
                                           "INSERT INTO \"user\" VALUES (1, 'secret-row-value');"))
                               .toUtf8()
                               .constData());
    auto connection = test::openSQLite(path);
    const Catalog catalog = test::runTask(SQLiteCatalogLoader::load(connection), 60s);
    EXPECT_TRUE(SchemaContext::build(catalog, {}, kBudget).text.startsWith(u"-- SQLite 3."));
    expectDigests(catalog, userName(catalog));
    test::runTask(awaited(connection->close()));
}

TEST(SchemaDigestLive, Redis) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_HOST");
    RedisConfig config;
    config.host = host;
    config.port = test::env("VELTO_TEST_REDIS_PORT").value_or("0").toInt();
    config.password = test::env("VELTO_TEST_REDIS_PASSWORD");
    auto db = test::open(config, 12);
    // The flush goes first, so keys already in the selected database cannot add groups to the
    // catalog.
    QList<QList<RedisArgument>> fill{{test::a("FLUSHDB")}};
    // 190 groups of hashes with 40 long field names each (about 150,000 characters).
    for (int g = 0; g < 190; ++g) {
        // Each group has a single key, such as "g007:1" for g = 7. The loader names a group by its
        // prefix, as in "user:*" below.
        QList<RedisArgument> hset{
            test::a("HSET"), test::a(QStringLiteral("g%1:1").arg(g, 3, 10, QChar(u'0')).toUtf8())};
        for (int f = 0; f < 40; ++f) {
            hset << test::a("attribute_name_" + QByteArray::number(f)) << test::a("v");
        }
        fill << hset;
    }
    fill << QList<RedisArgument>{test::a("HSET"), test::a("user:1"), test::a("email"),
                                 test::a("secret-row-value")};
    test::run(db, fill);
    const Catalog catalog = test::runTask(RedisCatalogLoader::load(db), 120s);
    EXPECT_TRUE(SchemaContext::build(catalog, {}, kBudget).text.startsWith(u"# Redis 7"));
    // A group's name holds ":" and "*", which no word matches.
    expectDigests(catalog, QStringLiteral("user:*"), false);
    test::run(db, {{test::a("FLUSHDB")}});
}

TEST(SchemaDigestLive, MongoDBFixture) {
    // Built by hand, so this test needs no server. The server name and search path set here supply
    // the header line checked at the end.
    Catalog catalog;
    catalog.engine = DatabaseEngine::mongodb;
    catalog.serverName = QStringLiteral("MongoDB 7.0.14");
    catalog.searchPath = {QStringLiteral("shop")};
    catalog.schemas = {CatalogSchema{1, QStringLiteral("shop"), {}, {}}};
    catalog.detailsLoaded = true;
    // Stores a relation and its columns under the same oid, which is what ties the two maps
    // together.
    const auto add = [&](OID oid, const QString& name, int fields) {
        CatalogRelation r;
        r.oid = oid;
        r.schemaName = QStringLiteral("shop");
        r.name = name;
        // Every relation gets the same row estimate, so size cannot decide which ones are kept.
        r.estimatedRows = 1000;
        r.dialect = SQLDialect::mongodb;
        catalog.relations.insert(oid, r);
        QList<CatalogColumn> columns;
        for (int f = 0; f < fields; ++f) {
            CatalogColumn c;
            c.name = QStringLiteral("attribute_with_a_long_name_%1").arg(f);
            c.typeName = QStringLiteral("string");
            columns << c;
        }
        catalog.columns.insert(oid, columns);
    };
    for (int i = 0; i < 200; ++i) {
        add(OID(100 + i), QStringLiteral("a_%1").arg(i, 3, 10, QChar(u'0')), 20);
    }
    // This oid is lower than all the others, 100 to 299, and the relation is added last. It must
    // still be left out without a mention, so the digest cannot be going by ascending oid.
    add(99, QStringLiteral("user"), 2);
    EXPECT_TRUE(SchemaContext::build(catalog, {}, kBudget)
                    .text.startsWith(u"// MongoDB 7.0.14; current database: shop\n"));
    // No quotes are expected here, unlike in PostgreSQL.
    expectDigests(catalog, QStringLiteral("shop.user"));
}

} // namespace
} // namespace velto
