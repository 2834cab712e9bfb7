// Key browses against the local six-node cluster (three primaries), through the session
// adapter as the table browser sends them: 100,000 keys of the five types spread over
// every primary, pages, a TYPE filter, and counts that read no values.

#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisConnection.h"
#include "RedisClient/RedisSessionConnection.h"
#include "RedisClient/tests/RedisTestSupport.h"

#include "testsupport/PrivateServer.h"
#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

constexpr int kTags = 100;
constexpr int kPerTypeAndTag = 200; // 100 tags × 5 types × 200 = 100,000 keys

// One hash tag's keys, all in its slot (a script may only touch keys of its own node):
// KEYS[1] is the tag, ARGV[1] the count per type.
const char* fillScript = R"(
local t = KEYS[1]
for i = 1, tonumber(ARGV[1]) do
  redis.call('SET', t .. 's:' .. i, 'v' .. i)
  redis.call('HSET', t .. 'h:' .. i, 'f', i)
  redis.call('RPUSH', t .. 'l:' .. i, 'a', 'b')
  redis.call('SADD', t .. 'e:' .. i, 'x')
  redis.call('ZADD', t .. 'z:' .. i, i, 'm')
end
return 1)";

const char* dropScript = R"(
local t = KEYS[1]
for i = 1, tonumber(ARGV[1]) do
  redis.call('DEL', t .. 's:' .. i, t .. 'h:' .. i, t .. 'l:' .. i, t .. 'e:' .. i, t .. 'z:' .. i)
end
return 1)";

// Calls of value-reading commands since the last CONFIG RESETSTAT, over the primaries.
int64_t valueReads(RedisConnection& redis, const QStringList& primaries) {
    int64_t total = 0;
    for (const QString& node : primaries) {
        const RedisValue info =
            wait(redis.commandOnNode(node, words({"INFO", "commandstats"}), false));
        for (const QString& line : info.text().value_or(QString()).split(u'\n')) {
            for (const char* read : {"get", "hgetall", "lrange", "smembers", "zrange", "strlen",
                                     "hlen", "llen", "scard", "zcard", "memory|usage"}) {
                if (line.startsWith(QStringLiteral("cmdstat_") + QString::fromLatin1(read) +
                                    u':')) {
                    total +=
                        line.section(QStringLiteral("calls="), 1).section(u',', 0, 0).toLongLong();
                }
            }
        }
    }
    return total;
}

// A six-node cluster of the test's own (scripts/test-servers private), ended with the object:
// a test that kills one of its nodes leaves the shared cluster alone. Started while other
// tests load the machine, a cluster may fail to form: it is tried three times.
class PrivateCluster {
public:
    bool started() const { return m_server.started(); }
    const QString& output() const { return m_server.output(); }
    QString password() const {
        return m_server.value(QStringLiteral("VELTO_TEST_REDIS_CLUSTER_PASSWORD"));
    }
    QList<int> ports() const {
        QList<int> out;
        for (const QString& p :
             m_server.value(QStringLiteral("VELTO_TEST_REDIS_CLUSTER_NODE_PORTS")).split(u',')) {
            out << p.toInt();
        }
        return out;
    }
    QStringList cli(int port, const QStringList& arguments) const {
        QProcess p;
        p.start(QStringLiteral("redis-cli"),
                QStringList{QStringLiteral("-p"), QString::number(port),
                            QStringLiteral("--no-auth-warning"), QStringLiteral("-a"), password()} +
                    arguments);
        p.waitForFinished(20000);
        return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }
    pid_t pid(int port) const {
        QFile file(m_server.path(QStringLiteral("redis-cluster/%1/redis.pid").arg(port)));
        return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().trimmed().toInt()) : 0;
    }

private:
    PrivateServer m_server{QStringLiteral("redis_cluster"), 3, 120000};
};

} // namespace

// After the primary the connection was made to died and its replica took over, the next
// listing said "Not connected", and only Try Again listed the keys: a cluster session
// reaches the other nodes it knows of by itself, as a cluster client does.
TEST(RedisBrowseClusterLive, AListingAfterTheSeedPrimaryDiedReachesTheOtherNodes) {
    PrivateCluster cluster;
    if (!cluster.started()) {
        if (inCI()) {
            FAIL() << "the private cluster did not start: " << cluster.output().toStdString();
        }
        GTEST_SKIP() << "the private cluster did not start: " << cluster.output().toStdString();
    }
    int seed = 0;
    for (int port : cluster.ports()) {
        if (cluster.cli(port, {QStringLiteral("ROLE")}).value(0) == QStringLiteral("master")) {
            seed = port;
            break;
        }
    }
    ASSERT_NE(seed, 0);
    RedisConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = seed;
    config.password = cluster.password();
    config.connectTimeout = 5000ms;
    auto redis = openRedis(config);
    ASSERT_TRUE(redis->isCluster());
    // One session per kind of listing, each of them made to the seed before it dies: the
    // unsorted walk and the sorted listing find the nodes in their own ways.
    auto session = std::make_shared<RedisSessionConnection>(redis);
    auto sortedRedis = openRedis(config);
    auto sortedSession = std::make_shared<RedisSessionConnection>(sortedRedis);
    constexpr int kKeys = 3000;
    for (int n = 0; n < kKeys; ++n) {
        wait(redis->command({RedisArgument(QByteArray("SET")),
                             RedisArgument(QStringLiteral("session:%1").arg(n).toUtf8()),
                             RedisArgument(QByteArray("v"))}));
    }
    RedisBrowse page;
    page.pattern = QStringLiteral("session:*");
    page.columns = RedisBrowse::builtInColumns();
    page.limit = 5000;
    page.relation = 0x80000020u;
    auto listed = [&](bool sorted) {
        RedisBrowse asked = page;
        if (sorted) {
            asked.descending = false;
        }
        const Collected rows = collect(
            (sorted ? sortedSession : session)->queryStream(asked.commandText(), {}, 500), 120s);
        if (rows.error) {
            ADD_FAILURE() << rows.error->message.toStdString();
        }
        QSet<QString> keys;
        for (const QStringList& row : rows.rows()) {
            keys.insert(row[0]);
        }
        return keys.size();
    };
    ASSERT_EQ(listed(false), kKeys);
    ASSERT_EQ(listed(true), kKeys);

    // The seed's replica, once it has caught up: only a replica in step may take over.
    int replica = 0;
    QElapsedTimer clock;
    clock.start();
    while (!replica && clock.elapsed() < 30000) {
        for (int port : cluster.ports()) {
            QStringList info;
            for (const QString& line :
                 cluster.cli(port, {QStringLiteral("INFO"), QStringLiteral("replication")})) {
                info << line.trimmed();
            }
            const bool follows = info.contains(QStringLiteral("master_port:%1").arg(seed));
            const bool inStep = info.contains(QStringLiteral("master_link_status:up")) &&
                                info.contains(QStringLiteral("master_sync_in_progress:0"));
            if (follows && inStep) {
                replica = port;
            }
        }
        QThread::msleep(100);
    }
    ASSERT_NE(replica, 0) << "no replica of the seed caught up";
    QThread::msleep(500);
    ASSERT_EQ(::kill(cluster.pid(seed), SIGKILL), 0);
    // The failover: the replica is a primary, and the cluster serves every slot again.
    clock.restart();
    bool served = false;
    while (!served && clock.elapsed() < 60000) {
        QThread::msleep(200);
        const bool promoted =
            cluster.cli(replica, {QStringLiteral("ROLE")}).value(0) == QStringLiteral("master");
        const QStringList info =
            cluster.cli(replica, {QStringLiteral("CLUSTER"), QStringLiteral("INFO")});
        served = promoted && info.value(0).trimmed() == QStringLiteral("cluster_state:ok");
    }
    ASSERT_TRUE(served) << "the replica never took over";

    // The next listing, as Reload sends it, lists every key, those of the promoted node too.
    EXPECT_EQ(listed(false), kKeys) << "the unsorted walk";
    EXPECT_EQ(listed(true), kKeys) << "the sorted listing";
    waitVoid(redis->close());
    waitVoid(sortedRedis->close());
}

TEST(RedisBrowseClusterLive, PagesFiltersAndCountsAHundredThousandKeysOverEveryPrimary) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    RedisConfig config;
    config.host = host;
    config.port = port.toInt();
    config.password = password;
    config.connectTimeout = 10000ms;
    auto redis = openRedis(config);
    ASSERT_TRUE(redis->isCluster());
    auto session = std::make_shared<RedisSessionConnection>(redis);
    const QStringList primaries = wait(redis->clusterPrimaryAddresses());
    ASSERT_EQ(primaries.size(), 3);

    const QString run = QUuid::createUuid().toString(QUuid::Id128).left(8);
    QStringList tags;
    for (int n = 0; n < kTags; ++n) {
        tags << QStringLiteral("{rb%1-%2}").arg(run).arg(n);
    }
    auto script = [&](const char* text) {
        for (const QString& tag : tags) {
            wait(redis->command({RedisArgument(QByteArray("EVAL")), RedisArgument(text),
                                 RedisArgument(QByteArray("1")), RedisArgument(tag.toUtf8()),
                                 RedisArgument::fromInteger(kPerTypeAndTag)}),
                 60s);
        }
    };
    script(fillScript);
    // The keys go even when an assertion ends the test early.
    struct Dropper {
        std::function<void()> drop;
        ~Dropper() {
            try {
                drop();
            } catch (...) {
            }
        }
    } dropper{[&] { script(dropScript); }};

    RedisBrowse page;
    page.pattern = QStringLiteral("{rb") + run + QStringLiteral("-*");
    page.columns = RedisBrowse::builtInColumns();
    page.limit = 1000;
    page.relation = 0x80000020u;
    auto browse = [&](const RedisBrowse& r) {
        return collect(session->queryStream(r.commandText(), {}, 500), 120s);
    };

    {
        SCOPED_TRACE("pages come from every primary");
        const Collected first = browse(page);
        ASSERT_FALSE(first.error) << first.error->message.toStdString();
        EXPECT_EQ(first.columnNames(), RedisBrowse::builtInColumns());
        ASSERT_EQ(first.rows().size(), 1000);
        QSet<QString> keys;
        QSet<QString> types;
        for (const QStringList& row : first.rows()) {
            keys.insert(row[0]);
            types.insert(row[1]);
        }
        EXPECT_EQ(keys.size(), 1000) << "a key SCAN reports twice is read once";
        EXPECT_GE(types.size(), 3);

        // Unsorted pages follow SCAN's order, which a rehash after the fill may change
        // between walks; sorted pages don't overlap.
        RedisBrowse sorted = page;
        sorted.descending = false;
        const Collected one = browse(sorted);
        sorted.offset = 1000;
        const Collected two = browse(sorted);
        ASSERT_FALSE(two.error) << two.error->message.toStdString();
        ASSERT_EQ(one.rows().size(), 1000);
        ASSERT_EQ(two.rows().size(), 1000);
        EXPECT_EQ(one.rows()[0][0], tags[0] + QStringLiteral("e:1"));
        EXPECT_EQ(one.rows()[1][0], tags[0] + QStringLiteral("e:10"));
        QStringList both;
        types.clear();
        for (const QStringList& row : one.rows() + two.rows()) {
            both << row[0];
            types.insert(row[1]);
        }
        QStringList ordered = both;
        std::sort(ordered.begin(), ordered.end(),
                  [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
        EXPECT_EQ(both, ordered);
        EXPECT_EQ(QSet<QString>(both.begin(), both.end()).size(), 2000);
        EXPECT_EQ(types.size(), 5);
    }
    {
        SCOPED_TRACE("a TYPE filter");
        RedisBrowse hashes = page;
        hashes.filters = {{QStringLiteral("type"), FilterOperator::equals, QStringLiteral("hash")}};
        const Collected rows = browse(hashes);
        ASSERT_FALSE(rows.error) << rows.error->message.toStdString();
        ASSERT_EQ(rows.rows().size(), 1000);
        for (const QStringList& row : rows.rows()) {
            ASSERT_EQ(row[1], QStringLiteral("hash"));
            EXPECT_EQ(row[4], QStringLiteral("{\"f\":\"") + row[0].section(u':', 1) + "\"}");
        }

        for (const QString& node : primaries) {
            wait(redis->commandOnNode(node, words({"CONFIG", "RESETSTAT"}), false));
        }
        hashes.countOnly = true;
        const Collected counted = browse(hashes);
        ASSERT_FALSE(counted.error) << counted.error->message.toStdString();
        EXPECT_EQ(counted.rows(),
                  QList<QStringList>{QStringList{QString::number(kTags * kPerTypeAndTag)}});
        EXPECT_EQ(valueReads(*redis, primaries), 0) << "a count reads no values";
    }
    {
        SCOPED_TRACE("every key: the summed DBSIZE");
        int64_t summed = 0;
        for (const QString& node : primaries) {
            summed += wait(redis->commandOnNode(node, words({"DBSIZE"}), false))
                          .integerValue()
                          .value_or(-1);
        }
        EXPECT_GE(summed, 5 * kTags * kPerTypeAndTag);
        for (const QString& node : primaries) {
            wait(redis->commandOnNode(node, words({"CONFIG", "RESETSTAT"}), false));
        }
        RedisBrowse all = page;
        all.pattern = QStringLiteral("*");
        all.countOnly = true;
        const Collected counted = browse(all);
        ASSERT_FALSE(counted.error) << counted.error->message.toStdString();
        EXPECT_EQ(counted.rows(), QList<QStringList>{QStringList{QString::number(summed)}});
        EXPECT_EQ(valueReads(*redis, primaries), 0);
    }
    dropper.drop();
    dropper.drop = [] {};
    wait(redis->close());
}
