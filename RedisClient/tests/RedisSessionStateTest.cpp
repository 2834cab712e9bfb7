// The database and MULTI state a connection keeps, compared after every step with the
// server's own (CLIENT LIST ID, asked from a second client), and Velto's own commands
// refused inside the user's MULTI before anything is queued. Against the local
// redis-server of scripts/test-servers.

#include "RedisTestSupport.h"

#include "ClientCore/QueryStream.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

Collected run(const std::shared_ptr<RedisConnection>& c, const QString& text) {
    return collect(c->queryStream(text, std::nullopt, 500));
}

struct ServerSide {
    int64_t database = -1;
    bool inMulti = false;
    bool operator==(const ServerSide&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ServerSide& s) {
    return out << "db " << s.database << (s.inMulti ? ", in MULTI" : ", no MULTI");
}

// What the server says of client `id`: its db= and whether multi= is other than -1.
ServerSide serverSide(const std::shared_ptr<RedisConnection>& other, int64_t id) {
    const RedisValue reply = wait(other->command(
        {RedisArgument(QByteArrayLiteral("CLIENT")), RedisArgument(QByteArrayLiteral("LIST")),
         RedisArgument(QByteArrayLiteral("ID")), RedisArgument::fromInteger(id)}));
    ServerSide out;
    for (const QString& field : reply.text().value_or(QString()).trimmed().split(u' ')) {
        if (field.startsWith(u"db=")) {
            out.database = field.mid(3).toLongLong();
        } else if (field.startsWith(u"multi=")) {
            out.inMulti = field.mid(6).toLongLong() >= 0;
        }
    }
    return out;
}

// What the connection believes.
ServerSide believed(const std::shared_ptr<RedisConnection>& c) {
    return {wait(c->currentDatabase()), wait(c->transactionStatus()) != PGTransactionStatus::idle};
}

} // namespace

TEST(RedisSessionState, TheDatabaseAndTheMultiAreTheServersAfterEveryReply) {
    // A SELECT answered QUEUED was taken as done and DISCARD dropped only the MULTI: after
    // MULTI / SELECT 0 / DISCARD the connection believed db 0 while the server stayed on 5,
    // and a table tab's commit then wrote db 5's key.
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    auto other = openRedis(server.config());
    const QString watched = uniqueName(QStringLiteral("redis_state"));
    struct Row {
        const char* name;
        QStringList steps; ///< each sent as a statement of its own; "!" + text: from outside
        int64_t database;
    };
    const Row rows[] = {
        {"DISCARD drops a queued SELECT", {"SELECT 5", "MULTI", "SELECT 0", "DISCARD"}, 5},
        {"EXEC runs a queued SELECT", {"SELECT 5", "MULTI", "SELECT 0", "EXEC"}, 0},
        {"a SELECT that EXEC's reply refuses", {"SELECT 5", "MULTI", "SELECT 99", "EXEC"}, 5},
        {"EXECABORT after an error in the block",
         {"SELECT 5", "MULTI", "SELECT 0", "GET", "EXEC"},
         5},
        {"EXEC aborted by a watched key",
         {"SELECT 5", "WATCH " + watched, "MULTI", "SELECT 0", "!SELECT 5",
          "!SET " + watched + " x", "EXEC"},
         5},
        {"RESET inside MULTI", {"SELECT 5", "MULTI", "SELECT 3", "RESET"}, 0},
        {"MULTI nested", {"SELECT 5", "MULTI", "MULTI", "SELECT 2", "EXEC"}, 2},
        {"EXEC and DISCARD without MULTI", {"SELECT 4", "EXEC", "DISCARD"}, 4},
        // Swapped there and back inside one EXEC, which no other client sees half way.
        {"SWAPDB inside MULTI", {"SELECT 13", "MULTI", "SWAPDB 13 14", "SWAPDB 13 14", "EXEC"}, 13},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const QString& step : row.steps) {
            SCOPED_TRACE(step.toStdString());
            if (step.startsWith(u'!')) {
                run(other, step.mid(1));
            } else {
                run(c, step);
            }
            EXPECT_EQ(believed(c), serverSide(other, c->clientID()));
        }
        EXPECT_EQ(believed(c), (ServerSide{row.database, false}));
    }
    run(other, "SELECT 5");
    run(other, "DEL " + watched);
}

TEST(RedisSessionState, AReplyThatLeavesTheMultiInDoubtIsAskedOfTheServer) {
    // A DISCARD the ACL refused was taken as the transaction's end: the server kept the
    // MULTI open, and whatever Velto sent next was queued in it.
    VELTO_REQUIRE_REDIS(server);
    auto admin = openRedis(server.config());
    const QString user = uniqueName(QStringLiteral("velto-nodiscard"));
    const QString secret = uniqueName(QStringLiteral("pw"));
    wait(admin->command({RedisArgument::fromText("ACL"), RedisArgument::fromText("SETUSER"),
                         RedisArgument::fromText(user), RedisArgument::fromText("on"),
                         RedisArgument::fromText(">" + secret), RedisArgument::fromText("~*"),
                         RedisArgument::fromText("&*"), RedisArgument::fromText("+@all"),
                         RedisArgument::fromText("-discard")}));
    struct DropUser {
        std::shared_ptr<RedisConnection> admin;
        QString user;
        ~DropUser() {
            wait(admin->command({RedisArgument::fromText("ACL"), RedisArgument::fromText("DELUSER"),
                                 RedisArgument::fromText(user)}));
        }
    } dropUser{admin, user};
    RedisConfig config = server.config();
    config.username = user;
    config.password = secret;
    auto c = openRedis(config);
    ASSERT_FALSE(run(c, "MULTI").error);
    const Collected refused = run(c, "DISCARD");
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->sqlState, QString("NOPERM"));
    EXPECT_EQ(serverSide(admin, c->clientID()).inMulti, true);
    EXPECT_EQ(believed(c).inMulti, true);
    EXPECT_EQ(RedisConnection::userHold(failureOf(c->scan("0", std::nullopt, 10, std::nullopt))),
              RedisConnection::UserHold::transaction);
    // The refusal flagged the block on the server: EXEC ends it.
    const Collected aborted = run(c, "EXEC");
    ASSERT_TRUE(aborted.error);
    EXPECT_EQ(aborted.error->sqlState, QString("EXECABORT"));
    EXPECT_EQ(believed(c), serverSide(admin, c->clientID()));
    EXPECT_EQ(believed(c).inMulti, false);
}

TEST(RedisSessionState, VeltosOwnCommandsAreRefusedInsideTheUsersMultiBeforeAnythingIsQueued) {
    // A table tab's SCAN and EVAL were queued into the user's MULTI: the browse said its
    // reply couldn't be read, the commit said nothing was saved, and the user's EXEC then
    // ran them.
    VELTO_REQUIRE_REDIS(server);
    auto c = openRedis(server.config());
    const QString k = uniqueName(QStringLiteral("redis_own"));
    ASSERT_FALSE(run(c, "MULTI").error);
    ASSERT_FALSE(run(c, "SET " + k + " mine").error);
    const auto refusal = RedisConnection::userHoldRefusal(RedisConnection::UserHold::transaction);
    EXPECT_EQ(failureOf(c->scan("0", std::nullopt, 10, std::nullopt)), refusal);
    EXPECT_EQ(failureOf(c->switchDatabase(3)), refusal);
    EXPECT_EQ(failureOf(c->select(0)), refusal);
    EXPECT_EQ(failureOf(c->command(words({"GET", "x"}))), refusal);
    EXPECT_EQ(failureOf(c->commands({words({"GET", "x"})})), refusal);
    EXPECT_EQ(failureOf(c->scanKeys(std::nullopt, std::nullopt, 10, false)), refusal);
    EXPECT_EQ(failureOf(c->keyCount()), refusal);
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
    const Collected exec = run(c, "EXEC");
    ASSERT_FALSE(exec.error);
    EXPECT_EQ(exec.rows(), (QList<QStringList>{{"SET " + k + " mine", "OK"}}));

    // The toolbar's way out: EXEC and DISCARD as typed operations.
    ASSERT_FALSE(run(c, "MULTI").error);
    ASSERT_FALSE(run(c, "DEL " + k).error);
    EXPECT_TRUE(wait(c->endTransaction(true)));
    EXPECT_EQ(wait(c->command(words({"EXISTS"}) << RedisArgument::fromText(k))),
              RedisValue::integer(0));
    ASSERT_FALSE(run(c, "MULTI").error);
    ASSERT_FALSE(run(c, "SET " + k + " dropped").error);
    EXPECT_FALSE(wait(c->endTransaction(false)));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
    EXPECT_EQ(wait(c->command(words({"EXISTS"}) << RedisArgument::fromText(k))),
              RedisValue::integer(0));
}
