// Key browses against the local redis-server, through the session adapter as the table
// browser sends them.

#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisSessionConnection.h"

#include "RedisTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace velto::test;

constexpr int64_t browseDatabase = 9;
constexpr int64_t bigDatabase = 10;

// 20,000 keys of each of the five types in `database`, every other one expiring.
const char* fillScript = R"(
local n = tonumber(ARGV[2])
for i = tonumber(ARGV[1]), n do
  redis.call('SET', 's:' .. i, 'v' .. i)
  redis.call('HSET', 'h:' .. i, 'f', i)
  redis.call('RPUSH', 'l:' .. i, 'a', 'b')
  redis.call('SADD', 'e:' .. i, 'x')
  redis.call('ZADD', 'z:' .. i, i, 'm')
  if i % 2 == 0 then redis.call('PEXPIRE', 's:' .. i, 3600500) end
end
for i = tonumber(ARGV[1]), math.min(n, 20000) do redis.call('XADD', 'x:' .. i, '*', 'f', 'v') end
return n)";

// Calls of one command since the last CONFIG RESETSTAT, from INFO commandstats. They are the
// server's: test programs without this server's lock may add a few calls, so a check of
// "none" allows a handful, far below what a read of the keyspace would make.
constexpr int64_t strayCalls = 20;
// TYPE is what other programs' Redis windows send most, for every key they list or sample:
// 300 came in once during the count below. A count that read types would make 20,000 or more.
constexpr int64_t strayTypes = 1000;
// Calls of one command since the last CONFIG RESETSTAT, from INFO commandstats.
int64_t calls(RedisConnection& redis, const QString& command) {
    const RedisValue info = wait(redis.command(words({"INFO", "commandstats"})));
    for (const QString& line : info.text().value_or(QString()).split(u'\n')) {
        if (line.startsWith(QStringLiteral("cmdstat_") + command + u':')) {
            const QString rest = line.section(QStringLiteral("calls="), 1).section(u',', 0, 0);
            return rest.toLongLong();
        }
    }
    return 0;
}

class RedisBrowseLive : public ::testing::Test {
protected:
    void SetUp() override {
        VELTO_REQUIRE_REDIS(server);
        redis = openRedis(server.config());
        session = std::make_shared<RedisSessionConnection>(redis);
    }
    // The script fills keys ARGV[1]..ARGV[2]; it runs in slices so that the one server,
    // shared with tests that don't hold its lock, is never busy for long.
    void fill(int64_t database, const char* script, int64_t n) {
        wait(redis->select(database));
        wait(redis->command(words({"FLUSHDB"})));
        constexpr int64_t slice = 20000;
        for (int64_t from = 1; from <= n; from += slice) {
            QList<RedisArgument> eval{RedisArgument(QByteArray("EVAL")), RedisArgument(script),
                                      RedisArgument(QByteArray("0")),
                                      RedisArgument::fromInteger(from),
                                      RedisArgument::fromInteger(std::min(n, from + slice - 1))};
            wait(redis->command(eval), 120s);
        }
        wait(redis->select(0));
    }
    void TearDown() override {
        if (redis) {
            for (int64_t db : {browseDatabase, bigDatabase}) {
                wait(redis->select(db));
                wait(redis->command(words({"FLUSHDB", "ASYNC"})));
            }
            wait(redis->select(0));
            wait(redis->close());
        }
    }
    RedisBrowse page() const {
        RedisBrowse r;
        r.database = browseDatabase;
        r.pattern = QStringLiteral("*");
        r.columns = RedisBrowse::builtInColumns();
        r.limit = 1000;
        r.relation = 0x80000010u;
        return r;
    }
    Collected browse(const RedisBrowse& r) {
        return collect(session->queryStream(r.commandText(), {}, 500), 120s);
    }
    std::shared_ptr<RedisConnection> redis;
    std::shared_ptr<RedisSessionConnection> session;
};

TEST_F(RedisBrowseLive, PagesFiltersAndCountsAHundredThousandKeys) {
    fill(browseDatabase, fillScript, 20000);
    wait(redis->command(words({"CONFIG", "RESETSTAT"})));

    const Collected first = browse(page());
    ASSERT_FALSE(first.error) << first.error->message.toStdString();
    EXPECT_EQ(first.columnNames(), RedisBrowse::builtInColumns());
    EXPECT_EQ(first.rows().size(), 1000);
    EXPECT_EQ(first.tags(), QStringList{QStringLiteral("SELECT 1000")});
    QSet<QString> types;
    for (const QStringList& row : first.rows()) {
        types.insert(row[1]);
    }
    EXPECT_GE(types.size(), 3);
    // The browse switched to its database and back: the connection is on 0 again.
    EXPECT_EQ(wait(redis->currentDatabase()), 0);

    RedisBrowse strings = page();
    strings.filters = {{QStringLiteral("key"), FilterOperator::startsWith, QStringLiteral("s:1")},
                       {QStringLiteral("type"), FilterOperator::equals, QStringLiteral("string")},
                       {QStringLiteral("ttl"), FilterOperator::greater, QStringLiteral("3000")}};
    const Collected filtered = browse(strings);
    ASSERT_FALSE(filtered.error) << filtered.error->message.toStdString();
    ASSERT_FALSE(filtered.rows().isEmpty());
    for (const QStringList& row : filtered.rows()) {
        EXPECT_TRUE(row[0].startsWith(QStringLiteral("s:1")));
        EXPECT_EQ(row[1], QStringLiteral("string"));
        // 3,600.5 s when set; the fill and the browse take their time, slower under ASan.
        EXPECT_GT(row[2].toInt(), 3000);
        EXPECT_LE(row[2].toInt(), 3601);
        EXPECT_EQ(row[4], u'v' + row[0].mid(2));
    }

    RedisBrowse byValue = page();
    byValue.filters = {{QStringLiteral("value"), FilterOperator::equals, QStringLiteral("v777")}};
    const Collected one = browse(byValue);
    ASSERT_EQ(one.rows().size(), 1);
    EXPECT_EQ(one.rows()[0][0], QStringLiteral("s:777"));

    RedisBrowse sorted = page();
    sorted.pattern = QStringLiteral("h:*");
    sorted.descending = false;
    sorted.limit = 3;
    const Collected ascending = browse(sorted);
    ASSERT_EQ(ascending.rows().size(), 3);
    EXPECT_EQ(ascending.rows()[0][0], QStringLiteral("h:1"));
    EXPECT_EQ(ascending.rows()[1][0], QStringLiteral("h:10"));
    EXPECT_EQ(ascending.rows()[0][4], QStringLiteral("{\"f\":\"1\"}"));

    // A count of a pattern and a type scans keys only: no value is read, SCAN asks for at
    // most 1,000 keys a call, so 20,000 hashes among 100,000 keys take 100 calls or more.
    wait(redis->command(words({"CONFIG", "RESETSTAT"})));
    RedisBrowse hashes = page();
    hashes.pattern = QStringLiteral("h:*");
    hashes.countOnly = true;
    const Collected counted = browse(hashes);
    ASSERT_FALSE(counted.error) << counted.error->message.toStdString();
    EXPECT_EQ(counted.rows(), QList<QStringList>{QStringList{QStringLiteral("20000")}});
    EXPECT_GE(calls(*redis, QStringLiteral("scan")), 100);
    for (const char* read : {"hgetall", "type", "get", "memory|usage", "hlen"}) {
        SCOPED_TRACE(read);
        EXPECT_LT(calls(*redis, QString::fromLatin1(read)),
                  read == std::string_view("type") ? strayTypes : strayCalls);
    }

    // A count whose condition is on ttl reads each key's expiry and nothing else.
    wait(redis->command(words({"CONFIG", "RESETSTAT"})));
    RedisBrowse expiring = page();
    expiring.pattern = QStringLiteral("s:*");
    expiring.countOnly = true;
    expiring.filters = {{QStringLiteral("ttl"), FilterOperator::isNotNull, QString()}};
    const Collected expiringCount = browse(expiring);
    EXPECT_EQ(expiringCount.rows(), QList<QStringList>{QStringList{QStringLiteral("10000")}});
    EXPECT_GE(calls(*redis, QStringLiteral("pttl")), 20000);
    EXPECT_LT(calls(*redis, QStringLiteral("pttl")), 20000 + strayCalls);
    EXPECT_LT(calls(*redis, QStringLiteral("get")), strayCalls);
    EXPECT_LT(calls(*redis, QStringLiteral("strlen")), strayCalls);
}

TEST_F(RedisBrowseLive, CountsAMillionKeysWithDBSIZE) {
    const char* million = R"(
for i = tonumber(ARGV[1]), tonumber(ARGV[2]) do redis.call('SET', 'k:' .. i, '') end
return 1)";
    fill(bigDatabase, million, 1000000);
    wait(redis->command(words({"CONFIG", "RESETSTAT"})));
    RedisBrowse all = page();
    all.database = bigDatabase;
    all.countOnly = true;
    const Collected counted = browse(all);
    ASSERT_FALSE(counted.error) << counted.error->message.toStdString();
    EXPECT_EQ(counted.rows(), QList<QStringList>{QStringList{QStringLiteral("1000000")}});
    EXPECT_GE(calls(*redis, QStringLiteral("dbsize")), 1);
    EXPECT_LT(calls(*redis, QStringLiteral("scan")), strayCalls);
    EXPECT_LT(calls(*redis, QStringLiteral("get")), strayCalls);
    EXPECT_EQ(wait(redis->currentDatabase()), 0);

    // The first page of the million reads one page of keys, not the keyspace.
    wait(redis->command(words({"CONFIG", "RESETSTAT"})));
    all.countOnly = false;
    const Collected first = browse(all);
    EXPECT_EQ(first.rows().size(), 1000);
    EXPECT_LE(calls(*redis, QStringLiteral("get")), 1000);
}

TEST_F(RedisBrowseLive, RereadsGivenKeysAndRefusesBrokenRequests) {
    fill(browseDatabase, fillScript, 10);
    RedisBrowse reread = page();
    reread.keys = QStringList{QStringLiteral("s:2"), QStringLiteral("gone"), QStringLiteral("l:1")};
    const Collected rows = browse(reread);
    ASSERT_EQ(rows.rows().size(), 2);
    EXPECT_EQ(rows.rows()[0][0], QStringLiteral("s:2"));
    EXPECT_EQ(rows.rows()[1][4], QStringLiteral("[\"a\",\"b\"]"));

    reread.keys = QStringList{};
    const Collected none = browse(reread);
    EXPECT_TRUE(none.rows().isEmpty());
    EXPECT_EQ(none.tags(), QStringList{QStringLiteral("SELECT 0")});

    const PGStatementResult counted = wait(session->query(
        [&] {
            RedisBrowse c = page();
            c.countOnly = true;
            return c.commandText();
        }(),
        {}));
    ASSERT_TRUE(counted.command);
    EXPECT_EQ(counted.command->tag, QStringLiteral("SELECT 1"));
}

} // namespace
} // namespace velto
