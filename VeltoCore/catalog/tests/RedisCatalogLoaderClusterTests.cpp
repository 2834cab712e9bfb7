// The Redis loader against the local cluster: db0 alone, its key count summed over the
// primaries, and a hash group whose keys live on every shard, so that the sampler's
// batches must be split by slot to reach each key's owner.

#include "VeltoCore/catalog/RedisCatalogLoader.h"
#include "VeltoCore/catalog/tests/RedisCatalogTestSupport.h"

#include "RedisClient/cluster/RedisHashSlot.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

struct ClusterServer {
    RedisConfig config;
    QStringList ports;
    QString password;
};

// Asks one node through redis-cli, so that the expected count doesn't come from the client under
// test. Without a host argument it reaches the local machine only. Output that isn't a number, as
// after a failed start, gives 0.
int64_t cliDBSize(const QString& port, const QString& password) {
    QProcess p;
    p.start(QStringLiteral("redis-cli"),
            {"-p", port, "--no-auth-warning", "-a", password, "DBSIZE"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toLongLong();
}

// The first line of the ROLE reply names the node's role, "master" for a primary; the lines after
// it hold replication details.
QString cliRole(const QString& port, const QString& password) {
    QProcess p;
    p.start(QStringLiteral("redis-cli"), {"-p", port, "--no-auth-warning", "-a", password, "ROLE"});
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
}

} // namespace

TEST(RedisCatalogLive, ClusterHasDb0AloneWithTheSumOfItsPrimaries) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(ports, "VELTO_TEST_REDIS_CLUSTER_NODE_PORTS");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    // Key counts are written with the locale's digit grouping, so the locale is fixed for the
    // whole test.
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    RedisConfig config;
    config.host = host;
    config.port = port.toInt();
    config.password = password;
    config.clientName = QStringLiteral("Velto");
    config.connectTimeout = 10000ms;
    auto root = wait(RedisConnection::open(config, QStringLiteral("catalog-cluster")), 60s);
    ASSERT_TRUE(root->isCluster());
    const auto state = wait(root->clusterState());
    ASSERT_TRUE(state);

    // Hashes under one prefix on every shard: the sampler's TYPE and HSCAN batches must
    // reach each key's owner.
    const QByteArray prefix = uniqueName(QStringLiteral("catalogcluster")).toUtf8();
    QStringList owners;
    QList<QList<RedisArgument>> fill;
    for (int i = 0; i < 30; ++i) {
        const QByteArray key = prefix + ":" + QByteArray::number(i);
        // The number at the end of each key changes its hash slot, which is what spreads the 30
        // keys over the shards.
        const auto owner = state->ownerAddress(RedisHashSlot::slot(QByteArrayView(key)));
        if (owner && !owners.contains(*owner)) {
            owners << *owner;
        }
        fill.append({a("HSET"), a(key), a("name"), a("n"), a("city"), a("c")});
    }
    // The test needs a cluster of three primaries that all own some of the keys; with fewer
    // owners, the splitting of batches by slot would be less fully exercised.
    EXPECT_EQ(owners.size(), 3);
    run(root, fill);

    const Catalog catalog = runTask(RedisCatalogLoader::load(root), 120s, "load");
    ASSERT_EQ(catalog.schemas.size(), 1);
    EXPECT_EQ(catalog.schemas[0].name, QStringLiteral("db0"));
    int64_t sum = 0;
    for (const QString& p : ports.split(u',')) {
        // The port list may name replicas too. They hold copies of their primary's keys, so adding
        // them would count those keys twice.
        if (cliRole(p, password) == QStringLiteral("master")) {
            sum += cliDBSize(p, password);
        }
    }
    // A lower bound, since the cluster may hold keys from elsewhere.
    EXPECT_GE(sum, 30);
    // The sum is taken after the load, so this holds only if nothing else adds or removes keys in
    // between.
    EXPECT_EQ(catalog.schemas[0].comment, QLocale().toString(qlonglong(sum)) +
                                              QString::fromUtf8(sum == 1 ? " key" : " keys") +
                                              QStringLiteral(" · cluster"));
    const CatalogRelation* all = relationNamed(catalog, QStringLiteral("db0"), QStringLiteral("*"));
    ASSERT_TRUE(all);
    EXPECT_EQ(all->estimatedRows, sum);

    const CatalogRelation* group =
        relationNamed(catalog, QStringLiteral("db0"), QString::fromUtf8(prefix) + ":*");
    ASSERT_TRUE(group);
    // Beyond the scan limit only a part of the keys is seen and the count is scaled up, so exactly
    // 30 can't be expected.
    if (sum <= RedisCatalogLoader::scanLimit) {
        EXPECT_EQ(group->estimatedRows, 30);
    }
    QStringList names;
    for (const CatalogColumn& c : catalog.columns.value(group->oid)) {
        names << c.name;
    }
    // All the hashes have both fields, so the tie is settled by first appearance: name before
    // city, between the fixed key and ttl.
    EXPECT_EQ(names, (QStringList{"key", "name", "city", "ttl"}));

    QList<QList<RedisArgument>> cleanup;
    for (int i = 0; i < 30; ++i) {
        // One DEL per key, because a cluster refuses a command whose keys lie in different slots.
        // Deleting by name also leaves other data alone.
        cleanup.append({a("DEL"), a(prefix + ":" + QByteArray::number(i))});
    }
    run(root, cleanup);
    waitVoid(root->close());
}
