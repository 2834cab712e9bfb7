// Key browses against the local six-node cluster (three primaries), through the session
// adapter as the table browser sends them: 100,000 keys of the five types spread over
// every primary, pages, a TYPE filter, and counts that read no values.

#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisConnection.h"
#include "RedisClient/RedisSessionConnection.h"
#include "RedisClient/tests/RedisTestSupport.h"

#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace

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
