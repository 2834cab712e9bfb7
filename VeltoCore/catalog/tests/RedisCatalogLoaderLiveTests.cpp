// The Redis loader against the local servers. Standalone: databases 0 and 3 filled with
// a fixture whose dump is compared with data/redis_fixture_catalog.txt, and a database of
// 100,000 keys whose scan stops at 20,000. Cluster: db0 alone, the key count summed over
// the primaries, and a hash group whose keys live on every shard (its own file).

#include "VeltoCore/catalog/RedisCatalogLoader.h"
#include "VeltoCore/catalog/StableOID.h"
#include "VeltoCore/catalog/tests/CatalogDump.h"

#include "VeltoCore/catalog/tests/RedisCatalogTestSupport.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QList<QList<RedisArgument>> flush() {
    return {{a("FLUSHDB")}};
}

// The number of SCAN calls the server has counted so far.
int64_t scanCalls(const std::shared_ptr<RedisConnection>& c) {
    const RedisValue info = wait(c->command({a("INFO"), a("commandstats")}));
    const QString text = info.text().value_or(QString());
    const qsizetype at = text.indexOf(QStringLiteral("cmdstat_scan:calls="));
    if (at < 0) {
        return 0;
    }
    const qsizetype start = at + 19;
    return text.mid(start, text.indexOf(u',', start) - start).toLongLong();
}

void compareWithFixture(const QString& actual, const QString& name) {
    QFile expectedFile(QStringLiteral(VELTO_CATALOG_TEST_DATA "/") + name);
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly)) << expectedFile.fileName().toStdString();
    const QString expected = QString::fromUtf8(expectedFile.readAll());
    if (actual != expected) {
        QFile out(QDir::temp().filePath(QString(name).replace(".txt", ".actual.txt")));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(actual.toUtf8());
        }
        ADD_FAILURE() << "the catalog differs from its expectation; the actual text is in "
                      << out.fileName().toStdString();
    }
}

} // namespace

TEST(RedisCatalogLive, StandaloneFixtureMatchesItsExpectation) {
    VELTO_REQUIRE_REDIS(server);
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    auto db3 = open(server.config(), 3);
    auto db0 = open(server.config(), 0);
    run(db3, flush());
    run(db0, flush());

    // db3: 12,345 keys. 40 user hashes (name in every one, email in the even ones), three
    // keys under a prefix with a star, two keys in no group, the rest plain strings.
    QList<QList<RedisArgument>> fill;
    for (int i = 0; i < 40; ++i) {
        QList<RedisArgument> h{a("HSET"), a("user:" + QByteArray::number(i)), a("name"),
                               a("n" + QByteArray::number(i))};
        if (i % 2 == 0) {
            h << a("email") << a("e" + QByteArray::number(i));
        }
        fill.append(h);
    }
    for (int i = 0; i < 3; ++i) {
        fill.append({a("SET"), a("a*b:" + QByteArray::number(i)), a("v")});
    }
    fill.append({a("SET"), a(":x"), a("v")});
    fill.append({a("SET"), a("plain"), a("v")});
    // A group of hashes whose fields hit a fixed column name: generic columns.
    for (int i = 0; i < 5; ++i) {
        fill.append({a("HSET"), a("item:" + QByteArray::number(i)), a("value"), a("1")});
    }
    // A group with one string among hashes: generic columns too.
    fill.append({a("HSET"), a("mixed:1"), a("f"), a("1")});
    fill.append({a("SET"), a("mixed:2"), a("s")});
    for (int i = 0; fill.size() < 12345; ++i) {
        fill.append({a("SET"), a("order:" + QByteArray::number(i)), a("v")});
    }
    run(db3, fill);
    run(db0, {{a("SET"), a("solo:1"), a("v")}});

    const int64_t scansBefore = scanCalls(db0);
    const Catalog catalog = runTask(RedisCatalogLoader::load(db3), 60s, "load");
    EXPECT_EQ(catalog.engine, DatabaseEngine::redis);
    EXPECT_TRUE(catalog.serverName.startsWith(QStringLiteral("Redis 7")))
        << catalog.serverName.toStdString();
    EXPECT_GT(catalog.serverVersion, 70000);
    EXPECT_EQ(catalog.searchPath, QStringList{QStringLiteral("db3")});
    EXPECT_TRUE(catalog.detailsLoaded);
    ASSERT_GE(catalog.schemas.size(), 2);
    EXPECT_EQ(catalog.schemas[0].name, QStringLiteral("db3"));
    EXPECT_EQ(catalog.schemas[0].oid, 4u);
    EXPECT_EQ(catalog.schemas[1].name, QStringLiteral("db0")); // then ascending
    EXPECT_EQ(catalog.schemas[0].comment, QStringLiteral("12,345 keys"));
    EXPECT_EQ(catalog.schemas[1].comment, QStringLiteral("1 key"));
    // The connection is back on its own database.
    EXPECT_EQ(wait(db3->currentDatabase()), 3);
    const RedisValue back = wait(db3->command({a("EXISTS"), a("plain")}));
    EXPECT_EQ(back.integerValue(), 1);

    // Relations by the identifiers their ids are made of.
    const OID users = stableOID(QStringLiteral("redis:3:user:*"));
    ASSERT_TRUE(catalog.relations.contains(users));
    EXPECT_EQ(catalog.relations[users].estimatedRows, 40);
    // The group's keys the scan met stay for completion; the all-keys relation keeps none.
    EXPECT_EQ(catalog.sampledKeys.value(users).size(), 40);
    EXPECT_TRUE(catalog.sampledKeys.value(users).contains(QStringLiteral("user:7")));
    EXPECT_FALSE(catalog.sampledKeys.contains(stableOID(QStringLiteral("redis:3:*"))));
    EXPECT_EQ(catalog.constraints[users].first().oid,
              stableOID(QStringLiteral("redis-key:3:user:*")));
    const CatalogRelation* star =
        relationNamed(catalog, QStringLiteral("db3"), QStringLiteral("a\\*b:*"));
    ASSERT_TRUE(star);
    EXPECT_EQ(star->oid, stableOID(QStringLiteral("redis:3:a\\*b:*")));
    EXPECT_GT(scanCalls(db0) - scansBefore, 0);

    compareWithFixture(dumpCatalog(catalog, {QStringLiteral("db0"), QStringLiteral("db3")}),
                       QStringLiteral("redis_fixture_catalog.txt"));
    run(db3, flush());
    run(db0, flush());
    waitVoid(db3->close());
    waitVoid(db0->close());
}

TEST(RedisCatalogLive, EmptyCurrentDatabaseStillHasItsSchema) {
    VELTO_REQUIRE_REDIS(server);
    auto db9 = open(server.config(), 9);
    run(db9, flush());
    const Catalog catalog = runTask(RedisCatalogLoader::load(db9), 60s, "load");
    ASSERT_FALSE(catalog.schemas.isEmpty());
    EXPECT_EQ(catalog.schemas[0].name, QStringLiteral("db9"));
    EXPECT_EQ(catalog.schemas[0].comment, QStringLiteral("0 keys"));
    const CatalogRelation* all = relationNamed(catalog, QStringLiteral("db9"), QStringLiteral("*"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->estimatedRows, 0);
    int inSchema = 0;
    for (const CatalogRelation& r : catalog.relations) {
        inSchema += r.schemaName == QStringLiteral("db9") ? 1 : 0;
    }
    EXPECT_EQ(inSchema, 1);
    waitVoid(db9->close());
}

TEST(RedisCatalogLive, ScanStopsAtTwentyThousandOfAHundredThousandKeys) {
    VELTO_REQUIRE_REDIS(server);
    auto db5 = open(server.config(), 5);
    run(db5, flush());
    // 25,000 keys under hot:, 75,000 under cold:; the sample sees about 5,000 hot ones.
    QList<QList<RedisArgument>> fill;
    for (int i = 0; i < 100000; ++i) {
        fill.append({a("SET"), a((i % 4 == 0 ? "hot:" : "cold:") + QByteArray::number(i)), a("v")});
    }
    run(db5, fill);

    const int64_t before = scanCalls(db5);
    const Catalog catalog = runTask(RedisCatalogLoader::load(db5), 120s, "load");
    const int64_t scans = scanCalls(db5) - before;
    // COUNT 1000 steps for 20,000 keys: about 20 calls, never the 100 of a full walk.
    EXPECT_GE(scans, 15);
    EXPECT_LE(scans, 40);

    const CatalogRelation* all = relationNamed(catalog, QStringLiteral("db5"), QStringLiteral("*"));
    const CatalogRelation* hot =
        relationNamed(catalog, QStringLiteral("db5"), QStringLiteral("hot:*"));
    const CatalogRelation* cold =
        relationNamed(catalog, QStringLiteral("db5"), QStringLiteral("cold:*"));
    ASSERT_TRUE(all && hot && cold);
    EXPECT_EQ(all->estimatedRows, 100000);
    // Scaled by 100,000 / 20,000: every estimate is five times a sampled count, and the
    // groups together account for every key.
    EXPECT_EQ(*hot->estimatedRows % 5, 0);
    EXPECT_EQ(*hot->estimatedRows + *cold->estimatedRows, 100000);
    EXPECT_GT(*hot->estimatedRows, 20000);
    EXPECT_LT(*hot->estimatedRows, 30000);
    run(db5, flush());
    waitVoid(db5->close());
}
