// Redirect replies, node addresses and the cluster's worded errors.

#include "RedisClient/cluster/RedisRedirect.h"

#include <gtest/gtest.h>

using namespace velto;
using Kind = RedisRedirect::Kind;

TEST(RedisRedirect, Reading) {
    struct Row {
        const char* text;
        std::optional<RedisRedirect> redirect;
    };
    auto r = [](Kind k, int64_t slot, std::optional<QString> host, int64_t port) {
        return std::optional<RedisRedirect>(RedisRedirect{k, slot, host, port});
    };
    // A redirect is exactly three words, split on runs of spaces, with the first in capitals. The
    // port follows the last colon, so fe80::1:6381 gives host fe80::1 even without brackets. An
    // empty host or "?" still makes a redirect, but with no host, so the caller must supply one.
    // The slot is not checked against the slot count: 99999 comes through, and code that indexes
    // with it must check first. A port too large for 64 bits makes the text no redirect.
    const Row rows[] = {
        {"MOVED 3999 127.0.0.1:6381", r(Kind::moved, 3999, QStringLiteral("127.0.0.1"), 6381)},
        {"ASK 3999 [::1]:6381", r(Kind::ask, 3999, QStringLiteral("::1"), 6381)},
        {"MOVED 3999 :6381", r(Kind::moved, 3999, std::nullopt, 6381)},
        {"MOVED 3999 ?:6381", r(Kind::moved, 3999, std::nullopt, 6381)},
        {"MOVED 3999 fe80::1:6381", r(Kind::moved, 3999, QStringLiteral("fe80::1"), 6381)},
        {"MOVED  3999   10.0.0.2:6381", r(Kind::moved, 3999, QStringLiteral("10.0.0.2"), 6381)},
        {"MOVED 99999 10.0.0.2:6381", r(Kind::moved, 99999, QStringLiteral("10.0.0.2"), 6381)},
        {"moved 3999 10.0.0.2:6381", std::nullopt},
        {"MOVED 3999 10.0.0.2", std::nullopt},
        {"MOVED 3999 10.0.0.2:", std::nullopt},
        {"MOVED x 10.0.0.2:6381", std::nullopt},
        {"MOVED 3999 10.0.0.2:6381 extra", std::nullopt},
        {"MOVED 3999 10.0.0.2:99999999999999999999", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(RedisRedirect::fromMessage(QString::fromUtf8(row.text)), row.redirect);
    }
}

TEST(RedisRedirect, HostAndPort) {
    // Unlike a redirect, an address with a missing or unreadable port is accepted and gets 6379,
    // the usual Redis port.
    EXPECT_EQ(parseHostPort(QStringLiteral("10.0.0.5")),
              std::make_pair(QStringLiteral("10.0.0.5"), int64_t(6379)));
    EXPECT_EQ(parseHostPort(QStringLiteral("[::1]:7000")),
              std::make_pair(QStringLiteral("::1"), int64_t(7000)));
    EXPECT_EQ(parseHostPort(QStringLiteral("host:abc")),
              std::make_pair(QStringLiteral("host"), int64_t(6379)));
}

TEST(RedisRedirect, NoticesAndFailureTexts) {
    EXPECT_EQ(RedisRedirect::notice(Kind::moved, 5, QStringLiteral("h:1")).message,
              QStringLiteral("Slot 5 moved to h:1, where this ran."));
    EXPECT_EQ(RedisRedirect::notice(Kind::ask, 5, QStringLiteral("h:1")).message,
              QStringLiteral("Slot 5 is moving to h:1, where this key already is; it ran there."));
    EXPECT_EQ(RedisRedirect::notice(Kind::ask, 5, QStringLiteral("h:1")).severity,
              QStringLiteral("NOTICE"));

    struct Row {
        const char* name;
        RedisValue reply;
        bool retried;
        RedisValue result;
    };
    const QString tryAgain =
        QStringLiteral("TRYAGAIN Multiple keys request during rehashing of slot");
    // An error that gets new wording keeps its code as the first word, so code that looks at that
    // word still works. The MOVED text takes its slot and last address from the reply itself.
    // TRYAGAIN is extended when retried is true and passes through unchanged when it is false,
    // since the added words would then be untrue. Values and other errors, such as LOADING, come
    // back as they were.
    const Row rows[] = {
        {"moved", RedisValue::error("MOVED 3999 10.0.0.2:6381"), false,
         RedisValue::error("MOVED This key is on another node of the cluster, which kept "
                           "redirecting it (slot 3999, last to 10.0.0.2:6381): its slots may be "
                           "moving. Try again in a moment.")},
        {"tryagain not retried", RedisValue::error(tryAgain), false, RedisValue::error(tryAgain)},
        {"tryagain retried", RedisValue::error(tryAgain), true,
         RedisValue::error(tryAgain + QStringLiteral(". The keys’ slot is moving between nodes; "
                                                     "Velto tried again for 3 seconds."))},
        {"clusterdown retried", RedisValue::error("CLUSTERDOWN Hash slot not served"), true,
         RedisValue::error("CLUSTERDOWN Hash slot not served. Velto tried again for 3 seconds: "
                           "some slots have no node serving them yet.")},
        {"integer", RedisValue::integer(3), true, RedisValue::integer(3)},
        {"loading", RedisValue::error("LOADING busy"), true, RedisValue::error("LOADING busy")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RedisRedirect::failureMessage(row.reply, row.retried), row.result);
    }
}

TEST(RedisRedirect, CrossSlotRefusal) {
    auto keys = [](std::initializer_list<const char*> names) {
        QList<RedisArgument> out;
        for (const char* n : names) {
            out << RedisArgument(QByteArray(n));
        }
        return out;
    };
    // The slots list runs parallel to the keys. Three keys are named and the rest counted, 5 - 3 =
    // 2 more. Kind and sqlState match what a server's refusal would carry, and detail tells that
    // nothing was sent.
    PGError five = crossSlotError(keys({"a", "b", "c", "d", "e"}), {1, 2, 3, 4, 5});
    EXPECT_EQ(five.kind, PGError::Kind::server);
    EXPECT_EQ(five.sqlState, QStringLiteral("CROSSSLOT"));
    EXPECT_EQ(five.severity, QStringLiteral("ERROR"));
    EXPECT_EQ(
        five.detail,
        QStringLiteral("Refused by Velto before sending: the cluster would answer CROSSSLOT."));
    EXPECT_EQ(five.message,
              QStringLiteral("These keys are in different hash slots (a in slot 1, b in slot 2, c "
                             "in slot 3 and 2 more), and a cluster runs a command only on keys of "
                             "one slot. Keys that share a {hash tag} share a slot: {user:1}:name "
                             "and {user:1}:email."));
    // One key is named per distinct slot: z shares slot 7 with x, so it is left out.
    PGError shared = crossSlotError(keys({"x", "y", "z"}), {7, 8, 7});
    EXPECT_TRUE(shared.message.contains(QStringLiteral("(x in slot 7, y in slot 8)")));
    // The quotes show where a key with a space begins and ends.
    PGError spaced = crossSlotError(keys({"a key", "b"}), {1, 2});
    EXPECT_TRUE(spaced.message.contains(QStringLiteral("\"a key\" in slot 1")))
        << spaced.message.toStdString();
}

TEST(RedisRedirect, UnreachableNodes) {
    EXPECT_TRUE(isUnreachableNodeError(PGError(PGError::Kind::connectionFailed, "refused")));
    EXPECT_FALSE(isUnreachableNodeError(PGError(PGError::Kind::connectionLost, "lost")));
    // The same kind as the refused connection above, but with a sqlState for a rejected password:
    // the node did answer, so it is not unreachable.
    PGError auth(PGError::Kind::connectionFailed, "WRONGPASS invalid username-password pair");
    auth.sqlState = QStringLiteral("28P01");
    EXPECT_FALSE(isUnreachableNodeError(auth));
    // The overload for exception pointers gives false for an exception that is not a PGError.
    EXPECT_FALSE(isUnreachableNodeError(std::make_exception_ptr(std::runtime_error("x"))));
}

TEST(RedisRedirect, CommandsThatSpanNodes) {
    auto command = [](const char* line) {
        QList<RedisArgument> args;
        // split keeps empty parts, so two spaces in a row would add an empty argument to the
        // command.
        for (const QString& w : QString::fromUtf8(line).split(u' ')) {
            args << RedisArgument::fromText(w);
        }
        return RedisCommand(args);
    };
    // PING stays on one node although its info says all shards, so that policy alone does not
    // decide. SCAN and DBSIZE are recognised with no info at all.
    RedisCommandInfo ping;
    ping.name = QStringLiteral("ping");
    ping.requestPolicy = RedisCommandInfo::RequestPolicy::allShards;
    EXPECT_TRUE(RedisClusterCommands::spansNodes(command("SCAN 0"), std::nullopt));
    EXPECT_FALSE(RedisClusterCommands::spansNodes(command("PING"), ping));
    EXPECT_TRUE(RedisClusterCommands::spansNodes(command("DBSIZE"), std::nullopt));
    EXPECT_FALSE(RedisClusterCommands::spansNodes(command("GET k"), std::nullopt));
    // Pins the size of the list, so adding or removing a command means changing this number too.
    EXPECT_EQ(RedisClusterCommands::keylessCommands().size(), 42);
}
