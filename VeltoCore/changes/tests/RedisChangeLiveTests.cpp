// Redis key edits on the local standalone server.

#include "VeltoCore/changes/tests/RedisChangeLiveSupport.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

TEST(RedisChangesLive, StandaloneServer) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_PASSWORD");
    RedisConfig config;
    config.host = host;
    config.port = port.toInt();
    config.password = password;
    config.connectTimeout = 10000ms;
    // The two open calls give two sessions, so a write through the second is another client's. The
    // unique name in braces keeps the keys of separate runs apart on a shared server.
    Server s{open(config), open(config), u'{' + uniqueName(QStringLiteral("edits")) + u'}'};
    exercise(s);
}

TEST(RedisChangesLive, AChangeIsWrittenInItsRowsDatabaseAndTheConnectionGoesBack) {
    // Statements ran on whatever database the shared connection was last told to SELECT.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_PASSWORD");
    RedisConfig config;
    config.host = host;
    config.port = port.toInt();
    config.password = password;
    config.connectTimeout = 10000ms;
    Server s{open(config), open(config), u'{' + uniqueName(QStringLiteral("where")) + u'}'};
    const QString key = s.key("k");
    const auto database = [&] {
        // Asks the connection itself which database it is on. The cast relies on open having made
        // a RedisSessionConnection.
        auto redis = std::dynamic_pointer_cast<RedisSessionConnection>(s.connection)->redis();
        return wait(redis->currentDatabase(), 20s);
    };
    // One key name holds a different value in two databases, so a write to the wrong one shows.
    // The connection is left on 4 on purpose, while the edited row belongs to 3.
    s.run("SELECT 3", {});
    s.run("SET $1 three", {key});
    s.run("SELECT 4", {});
    s.run("SET $1 four", {key});

    ChangeSetSQL sql = layout(true);
    // The schema is what tells the commit where the row was read: "db3" becomes database 3.
    sql.schema = QStringLiteral("db3");
    const auto row = [&](const char* value) {
        return LoadedValues{{"key", key}, {"type", "string"}, {"value", QString::fromUtf8(value)}};
    };
    ChangeSet changes;
    changes.updates.insert(0, {{"value", text("mine")}});
    EXPECT_EQ(s.commit(sql.statements(changes, [&](ChangeSet::RowKey) { return row("three"); })),
              std::nullopt);
    EXPECT_EQ(database(), 4);
    EXPECT_EQ(s.run("GET $1", {key}), QStringList{"four"}) << "db 4 untouched";
    s.run("SELECT 3", {});
    EXPECT_EQ(s.run("GET $1", {key}), QStringList{"mine"});

    // A conflict switches back too.
    s.run("SELECT 4", {});
    // Database 3 now holds mine, so the same edit, still expecting three, fails its check there.
    const std::optional<CommitFailure> failure =
        s.commit(sql.statements(changes, [&](ChangeSet::RowKey) { return row("three"); }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, CommitFailure::Kind::conflict);
    EXPECT_EQ(database(), 4);
    // The connection is back on 4 here, so this removes that database's copy, and the other one
    // needs the SELECT first.
    s.run("DEL $1", {key});
    s.run("SELECT 3", {});
    s.run("DEL $1", {key});
}
