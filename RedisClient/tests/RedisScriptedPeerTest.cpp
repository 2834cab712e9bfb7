// Against a scripted RESP peer on loopback: the replies and handshakes that the local
// redis-server will not give on demand. The frames follow the RESP3 specification
// (github.com/redis/redis-specifications, protocol/RESP3.md) byte for byte.

#include "RedisClient/RedisCell.h"
#include "RedisTestSupport.h"
#include "ScriptedRedisPeer.h"

#include "ClientCore/QueryStream.h"
#include "ClientCore/TextTrimming.h"
#include "transport/WireTransport.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

using Reply = ScriptedRedisPeer::Reply;

// The client name holds a space on purpose: the handshake tests expect it on the wire with a
// hyphen in its place. No user name is set, and those tests then expect the user "default" in
// HELLO. The timeout of 2 seconds bounds the connect and sign-in, and tests that need another
// value change the returned copy.
RedisConfig peerConfig(const ScriptedRedisPeer& peer) {
    RedisConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = peer.port();
    c.password = QStringLiteral("pw");
    c.clientName = QStringLiteral("Velto App");
    c.connectTimeout = std::chrono::milliseconds(2000);
    return c;
}

// A peer that signs in like Redis 7.2 and answers the one command `name` with `reply`.
ScriptedRedisPeer::Handler answering(QByteArray name, QByteArray reply) {
    // Both arguments are captured by value because the handler is called long after this function
    // has returned. Sign-in commands are tried first, so a `name` that setUp answers itself would
    // not get `reply`. Only the received word is upper-cased, so `name` must be passed in upper
    // case.
    return [name, reply](int, const QList<QByteArray>& command) -> Reply {
        if (auto r = ScriptedRedisPeer::setUp(command)) {
            return *r;
        }
        if (command.value(0).toUpper() == name) {
            return Reply{reply};
        }
        // A command the test did not plan for gets an error and not silence, so a wrong command
        // shows up as a failed check and not as a wait for a timeout.
        return Reply{"-ERR unexpected\r\n"};
    };
}

// Runs one command to its end and gathers the columns, rows, notices and tags. `batch` is the most
// rows one chunk may hold: 6 rows with a batch of 4 arrive as chunks of 4 and 2.
Collected runOn(const std::shared_ptr<RedisConnection>& c, const QString& text, int batch = 500) {
    return collect(c->queryStream(text, std::nullopt, batch));
}

// ":from\r\n" up to ":to\r\n".
QByteArray numbers(int64_t from, int64_t to) {
    QByteArray out;
    // Ten bytes hold a colon, seven digits and CR LF, so nothing has to be moved while appending
    // as long as the numbers stay below 10,000,000. The largest list here ends at 3,000,000, whose
    // frame is exactly ten bytes.
    out.reserve(qsizetype((to - from + 1) * 10));
    for (int64_t i = from; i <= to; ++i) {
        out += ':';
        out += QByteArray::number(qlonglong(i));
        out += "\r\n";
    }
    return out;
}

// The cell of a list of the numbers from 1 up after `before`, cut where a cell ends.
QString cutListOfNumbers(const QByteArray& before = {}) {
    // `before` is the JSON text that stands ahead of the list in the same cell, such as {"n": for
    // a map's value. It counts towards the cell's limit, so a longer prefix leaves room for fewer
    // numbers.
    QByteArray json = before + "[";
    // The loop stops once the text is at least one byte longer than a cell, so there is something
    // to cut and the last comma or number need not be complete.
    for (int i = 1; json.size() <= cellTextBytes; ++i) {
        json += QByteArray::number(i) + ',';
    }
    // All the text is ASCII, so a cut at a byte count cannot split a character. The ellipsis comes
    // on top of the limit and the closing bracket is missing, as in a real cut cell.
    return QString::fromUtf8(json.left(cellTextBytes)) + QStringLiteral("…");
}

} // namespace

TEST(RedisScriptedPeerTest, HandshakeSendsAuthAndNameOnHello) {
    ScriptedRedisPeer peer(answering("PING", "+PONG\r\n"));
    auto c = openRedis(peerConfig(peer));
    QList<QByteArray> sent = peer.commandsOf(0);
    // An ASSERT and not an EXPECT, because indexing a shorter list below would be out of range.
    // The exact count is checked separately further down.
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent[0], QByteArray("HELLO 3 AUTH default pw SETNAME Velto-App"));
    EXPECT_EQ(sent[1], QByteArray("CONFIG GET databases"));
    EXPECT_EQ(sent[2], QByteArray("INFO server"));
    EXPECT_EQ(sent.size(), 3); // HELLO gave the id: no CLIENT ID
    // The peer's own HELLO reply carries the id 7. The test that releases a blocked command relies
    // on the same number when it checks the target of CLIENT UNBLOCK.
    EXPECT_EQ(c->clientID(), 7);
}

TEST(RedisScriptedPeerTest, HandshakeFallbacks) {
    struct Row {
        const char* name;
        bool userWithoutPassword;
        bool legacy;
        bool emptyName;
        QList<QByteArray> expected; // what the peer receives before CONFIG GET
        int64_t protocol;
    };
    // The rows walk down the sign-in ladder: HELLO 3, then HELLO 2 after NOPROTO, then AUTH and
    // CLIENT SETNAME when HELLO is unknown. `protocol` is what the connection must report
    // afterwards, so a sign-in without HELLO counts as 2.
    const Row rows[] = {
        {"NOPROTO asks again with HELLO 2",
         false,
         false,
         false,
         {"HELLO 3 AUTH default pw SETNAME Velto-App", "HELLO 2 AUTH default pw SETNAME Velto-App"},
         2},
        {"no HELLO: AUTH then CLIENT SETNAME",
         false,
         false,
         false,
         {"HELLO 3 AUTH default pw SETNAME Velto-App", "HELLO 2 AUTH default pw SETNAME Velto-App",
          "AUTH pw", "CLIENT SETNAME Velto-App"},
         2},
        {"a user without a password sends no AUTH", true, false, true, {"HELLO 3"}, 3},
        {"old-style never sends HELLO",
         false,
         true,
         false,
         {"AUTH pw", "CLIENT SETNAME Velto-App"},
         2},
    };
    int rowIndex = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Tied to the position of the row and not to its content: the second row is the one whose
        // peer doesn't know HELLO. Adding or moving rows above it means changing this number too.
        const bool noHello = rowIndex == 1;
        ++rowIndex;
        ScriptedRedisPeer peer([noHello](int, const QList<QByteArray>& command) -> Reply {
            const QByteArray name = command.value(0).toUpper();
            if (name == "HELLO") {
                // HELLO 3 is refused only when it carries further words. The row without password
                // and client name sends the bare two words, gets past this test and is answered as
                // a RESP3 sign-in, which is why it expects protocol 3.
                if (command.value(1) == "3" && command.size() > 2) {
                    return Reply{"-NOPROTO sorry, this protocol version is not supported\r\n"};
                }
                // This comes after the NOPROTO test, so the peer without HELLO still refuses
                // version 3 with NOPROTO first. The unknown command error then meets the second
                // try, and the client has to fall back twice.
                if (noHello) {
                    return Reply{"-ERR unknown command 'HELLO', with args beginning with: '2'\r\n"};
                }
                if (command.value(1) == "2") {
                    // RESP2 sends the fields as a flat list.
                    return Reply{"*6\r\n$6\r\nserver\r\n$5\r\nredis\r\n$5\r\nproto\r\n:2\r\n$"
                                 "2\r\nid\r\n:9\r\n"};
                }
                return Reply{ScriptedRedisPeer::hello()};
            }
            if (name == "AUTH") {
                // A server without a password: not an error for the old-style sign-in.
                return Reply{"-ERR AUTH <password> called without any password configured for the "
                             "default user.\r\n"};
            }
            if (name == "CLIENT" && command.value(1).toUpper() == "SETNAME") {
                return Reply{"+OK\r\n"};
            }
            // A sign-in that got no HELLO reply has no connection id from it, so CLIENT ID has an
            // answer ready here.
            if (name == "CLIENT" && command.value(1).toUpper() == "ID") {
                return Reply{":12\r\n"};
            }
            // The common answers come last here, unlike in the other handlers, because setUp would
            // otherwise answer HELLO before the refusals above could.
            if (auto r = ScriptedRedisPeer::setUp(command)) {
                return *r;
            }
            return Reply{"-ERR unexpected\r\n"};
        });
        RedisConfig config = peerConfig(peer);
        // With a user name but no password there is nothing to authenticate with, so HELLO must go
        // out without AUTH and without the user name. The same row clears the client name, which
        // leaves HELLO 3 alone.
        if (row.userWithoutPassword) {
            config.username = QStringLiteral("reader");
            config.password.reset();
        }
        if (row.emptyName) {
            config.clientName.clear();
        }
        config.legacyHandshake = row.legacy;
        auto c = openRedis(config);
        QList<QByteArray> sent = peer.commandsOf(0);
        // The prefix is compared first, and the command right after it must be CONFIG GET.
        // Together the two checks prove that no extra sign-in command slipped in between. value()
        // gives an empty entry if the list is too short, so a missing command fails the check
        // without a crash.
        EXPECT_EQ(sent.mid(0, row.expected.size()), row.expected);
        EXPECT_EQ(sent.value(row.expected.size()), QByteArray("CONFIG GET databases"));
        EXPECT_EQ(wait(c->serverInfo()).protocolVersion, row.protocol);
    }
}

TEST(RedisScriptedPeerTest, ProductsAndVersions) {
    struct Row {
        const char* name;
        QByteArray hello;
        QByteArray info;
        RedisServerInfo::Product product;
        QString displayName;
        QString version;
    };
    // Valkey states 7.2.4 both in HELLO and as redis_version, and the version must still come from
    // valkey_version, 8.1.0. Dragonfly calls itself redis in HELLO, so its name has to come from
    // the INFO field, while the version stays the 7.2.0 of HELLO.
    const Row rows[] = {
        {"Valkey reports its own version in INFO", ScriptedRedisPeer::hello("valkey", "7.2.4"),
         "# Server\r\nredis_version:7.2.4\r\nserver_name:valkey\r\nvalkey_version:8.1.0\r\n",
         RedisServerInfo::Product::valkey, "Valkey", "8.1.0"},
        {"Dragonfly", ScriptedRedisPeer::hello("redis", "7.2.0"),
         "# Server\r\ndragonfly_version:df-v1.2\r\n", RedisServerInfo::Product::other, "Dragonfly",
         "7.2.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray hello = row.hello;
        QByteArray info = row.info;
        ScriptedRedisPeer peer([hello, info](int, const QList<QByteArray>& command) -> Reply {
            const QByteArray name = command.value(0).toUpper();
            if (name == "HELLO") {
                return Reply{hello};
            }
            if (name == "CONFIG") {
                return Reply{
                    "-NOPERM this user has no permissions to run the 'config|get' command\r\n"};
            }
            if (name == "INFO") {
                // INFO comes as a RESP3 verbatim string. Its length counts the format mark "txt:"
                // as well, hence the 4 added to the size; with a wrong length the client would
                // look for the closing CR LF in the wrong place.
                return Reply{"=" + QByteArray::number(info.size() + 4) + "\r\ntxt:" + info +
                             "\r\n"};
            }
            return Reply{"-ERR unexpected\r\n"};
        });
        auto c = openRedis(peerConfig(peer));
        RedisServerInfo facts = wait(c->serverInfo());
        EXPECT_EQ(facts.product, row.product);
        EXPECT_EQ(facts.name, row.displayName);
        EXPECT_EQ(facts.version, row.version);
        EXPECT_EQ(facts.databases, 16); // CONFIG GET refused: the default stays
        EXPECT_EQ(wait(c->sessionInfo())->serverVersionString, row.displayName + " " + row.version);
    }
}

TEST(RedisScriptedPeerTest, SetUpFailures) {
    // A peer that accepts and never answers.
    {
        // An empty Reply sends nothing and leaves the socket open, so the connect succeeds and
        // only the missing answer to the first command can end the attempt.
        ScriptedRedisPeer silent([](int, const QList<QByteArray>&) { return Reply{}; });
        RedisConfig config = peerConfig(silent);
        config.connectTimeout = std::chrono::milliseconds(300);
        QElapsedTimer clock;
        clock.start();
        PGError e = failureOf(RedisConnection::open(config, QStringLiteral("test")));
        EXPECT_EQ(e.kind, PGError::Kind::timeout);
        EXPECT_EQ(e.message,
                  QString("The server didn’t answer in time. Is this a Redis server’s port?"));
        // Ten times the configured 300 ms: wide enough for a busy machine, yet it shows that the
        // wait for the reply is bounded by connectTimeout too.
        EXPECT_LT(clock.elapsed(), 3000);
    }
    // A peer that hangs up at the first command.
    {
        // The second field of Reply closes the connection after the bytes, of which there are none
        // here. As the sign-in wasn't finished, the error must be connectionFailed and not
        // connectionLost.
        ScriptedRedisPeer rude([](int, const QList<QByteArray>&) { return Reply{{}, true}; });
        PGError e = failureOf(RedisConnection::open(peerConfig(rude), QStringLiteral("test")));
        EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(
            e.message,
            QString(
                "The server closed the connection while Velto was signing in. If it accepts only "
                "TLS, turn on TLS for this connection."));
    }
    // Sign-in texts the server words itself.
    struct Row {
        const char* name;
        QByteArray reply;
        QString message;
        std::optional<QString> sqlState;
    };
    // The first row must be recognised by its text, since its code is the general ERR, and it gets
    // 28P01, PostgreSQL's state for a wrong password. The second keeps the server's own code:
    // NOPERM moves into sqlState and the rest follows "Couldn’t sign in:".
    const Row rows[] = {
        {"invalid password", "-ERR invalid password\r\n", "Wrong password.",
         QStringLiteral("28P01")},
        {"other refusal", "-NOPERM no way\r\n", "Couldn’t sign in: no way",
         QStringLiteral("NOPERM")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QByteArray reply = row.reply;
        ScriptedRedisPeer peer([reply](int, const QList<QByteArray>&) { return Reply{reply}; });
        PGError e = failureOf(RedisConnection::open(peerConfig(peer), QStringLiteral("test")));
        EXPECT_EQ(e.message, row.message);
        EXPECT_EQ(e.sqlState, row.sqlState);
    }
}

TEST(RedisScriptedPeerTest, StreamedAttributedAndVerbatimReplies) {
    struct Row {
        const char* name;
        const char* command;
        QByteArray reply;
        QStringList columns;
        QList<QStringList> rows;
        QString tag;
    };
    // The number in each tag counts rows and not elements: the map with one field and its value
    // gives "HGETALL 1", the array of two gives "LRANGE 2". Streamed strings are joined from their
    // parts, "abc" and "de" to "abcde", and the attribute ahead of a reply leaves no row.
    const Row rows[] = {
        {"streamed string",
         "GET",
         "$?\r\n;3\r\nabc\r\n;2\r\nde\r\n;0\r\n",
         {"value"},
         {{"abcde"}},
         "GET 1"},
        {"streamed array",
         "LRANGE",
         "*?\r\n$1\r\na\r\n:2\r\n.\r\n",
         {"value"},
         {{"a"}, {"2"}},
         "LRANGE 2"},
        {"streamed map",
         "HGETALL",
         "%?\r\n+f\r\n+v\r\n.\r\n",
         {"field", "value"},
         {{"f", "v"}},
         "HGETALL 1"},
        {"attribute before the reply",
         "GET",
         "|1\r\n+key-popularity\r\n%1\r\n$1\r\na\r\n,0.19\r\n$2\r\nok\r\n",
         {"value"},
         {{"ok"}},
         "GET 1"},
        {"verbatim",
         "INFO",
         "=25\r\ntxt:# Server\r\nversion:1\r\n\r\n",
         {"section", "field", "value"},
         {{"Server", "version", "1"}},
         "INFO 1"},
        {"big number",
         "ECHO",
         "(3492890328409238509324850943850943825024385\r\n",
         {"value"},
         {{"3492890328409238509324850943850943825024385"}},
         "ECHO 1"},
        {"boolean and double",
         "EVAL",
         "*2\r\n#t\r\n,1.5\r\n",
         {"value"},
         {{"t"}, {"1.5"}},
         "EVAL 2"},
        {"set",
         "SMEMBERS",
         "~2\r\n$1\r\nx\r\n$1\r\ny\r\n",
         {"value"},
         {{"x"}, {"y"}},
         "SMEMBERS 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRedisPeer peer(answering(row.command, row.reply));
        auto c = openRedis(peerConfig(peer));
        // The peer looks at the command's first word only, so the same " k" will do for commands
        // whose real arguments differ, such as EVAL or INFO.
        Collected out = runOn(c, QString::fromLatin1(row.command) + " k");
        ASSERT_FALSE(out.error) << out.error->message.toStdString();
        EXPECT_EQ(out.columnNames(), row.columns);
        EXPECT_EQ(out.rows(), row.rows);
        EXPECT_EQ(out.tags(), QStringList{row.tag});
    }
    // The value is above 9223372036854775807, the largest signed 64-bit integer, so an integer
    // column could not hold it. The expected type OID 1700 is PostgreSQL's numeric.
    ScriptedRedisPeer peer(answering("ECHO", "(12345678901234567890\r\n"));
    auto c = openRedis(peerConfig(peer));
    EXPECT_EQ(runOn(c, "ECHO x").columns()[0].typeOID, 1700u);
}

TEST(RedisScriptedPeerTest, MalformedFramesEndTheConnectionAsLost) {
    struct Row {
        const char* name;
        QByteArray reply;
    };
    // Limits are passed by a clear margin or by one: the long line carries 1,048,577 characters
    // against 1,048,576 in a MiB, and the nested arrays go 300 levels deep. The last row breaks at
    // its second element, after a good first one, so an error in the middle of a reply counts as
    // well.
    const Row rows[] = {
        {"unknown type byte", "@what\r\n"},
        {"bare LF", "+OK\n"},
        {"boolean upper case", "#T\r\n"},
        {"payload without CR LF", "$3\r\nabcXY"},
        {"end marker as a reply", ".\r\n"},
        {"a line past 1 MiB", "+" + QByteArray((1 << 20) + 1, 'a') + "\r\n"},
        {"nesting past 256 levels", QByteArray("*1\r\n").repeated(300) + ":1\r\n"},
        {"inside a streamed aggregate", "*3\r\n:1\r\n#x\r\n:3\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRedisPeer peer(answering("GET", row.reply));
        auto c = openRedis(peerConfig(peer));
        std::atomic<int> lost{0};
        // The handler is set after the sign-in, so it counts losses of the working connection.
        // `lost` is atomic because the handler may run on another thread than the test.
        waitVoid(c->setLostConnectionHandler([&lost] { ++lost; }));
        Collected out = runOn(c, "GET k");
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, PGError::Kind::connectionLost);
        EXPECT_EQ(out.error->message, QString("The server sent a reply Velto couldn’t read."));
        // After bytes that can't be read there is no telling where the next reply starts. Later
        // commands could be given the wrong answers, so the connection must be given up and not
        // used again.
        EXPECT_FALSE(wait(c->isConnected()));
        // The error can reach the stream before the handler has run. The pause lets that call
        // arrive, and it also gives a wrong second call the time to show up in the count.
        pause(20ms);
        EXPECT_EQ(lost.load(), 1);
    }
}

TEST(RedisScriptedPeerTest, ReleasingABlockedCommandTriesAgainUntilItIsBlocked) {
    // Both flags are declared ahead of the peer because its handler holds references to them and
    // locals are destroyed in reverse order.
    std::atomic<int> unblocks{0};
    std::atomic<bool> released{false};
    ScriptedRedisPeer peer([&](int, const QList<QByteArray>& command) -> Reply {
        if (auto r = ScriptedRedisPeer::setUp(command)) {
            return *r;
        }
        const QByteArray name = command.value(0).toUpper();
        if (name == "BLPOP") {
            // BLPOP stays unanswered until the CLIENT UNBLOCK branch sets `released`. That command
            // comes over a second connection, so the peer has to serve its connections side by
            // side; one after the other, this loop would not end.
            while (!released) {
                std::this_thread::sleep_for(5ms);
            }
            return Reply{"-UNBLOCKED client unblocked via CLIENT UNBLOCK\r\n"};
        }
        if (name == "CLIENT" && command.value(1).toUpper() == "UNBLOCK") {
            EXPECT_EQ(command.value(2), QByteArray("7"));
            EXPECT_EQ(command.value(3), QByteArray("ERROR"));
            // fetch_add returns the old count, so the first UNBLOCK sees 0 and is told that no
            // client was released. The client must then ask again, and the second try frees the
            // BLPOP. That makes the 2 checked at the end.
            if (unblocks.fetch_add(1) == 0) {
                return Reply{":0\r\n"}; // not blocked yet
            }
            released = true;
            return Reply{":1\r\n"};
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    auto c = openRedis(peerConfig(peer));
    QueryStream stream = c->queryStream("BLPOP k 0", std::nullopt, 500);
    // Gives BLPOP time to reach the peer, so that the cancel meets a running command. The stream
    // is read only after the cancel has returned.
    pause(100ms);
    waitVoid(c->cancel());
    Collected out = runTask(collectStream(std::move(stream)), 10s, "stream");
    ASSERT_TRUE(out.error);
    EXPECT_EQ(out.error->message, QString("Cancelled"));
    EXPECT_EQ(unblocks.load(), 2);
    // The side connection signed in quickly: HELLO, no server learning.
    EXPECT_EQ(peer.commandsOf(1).value(0), QByteArray("HELLO 3 AUTH default pw SETNAME Velto-App"));
    EXPECT_FALSE(peer.commandsOf(1).contains(QByteArray("CONFIG GET databases")));
}

TEST(RedisScriptedPeerTest, AScriptThatWroteCantBeKilled) {
    // EVAL hangs in the handler until the test sets this, which stands for a script that runs on
    // after its kill was refused.
    std::atomic<bool> finish{false};
    ScriptedRedisPeer peer([&](int, const QList<QByteArray>& command) -> Reply {
        if (auto r = ScriptedRedisPeer::setUp(command)) {
            return *r;
        }
        const QByteArray name = command.value(0).toUpper();
        if (name == "EVAL") {
            while (!finish) {
                std::this_thread::sleep_for(5ms);
            }
            return Reply{":1\r\n"};
        }
        if (name == "SCRIPT" && command.value(1).toUpper() == "KILL") {
            return Reply{"-UNKILLABLE Sorry the script already executed write commands against the "
                         "dataset.\r\n"};
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    auto c = openRedis(peerConfig(peer));
    QueryStream stream = c->queryStream(R"(EVAL "redis.call('set','a','b') while true do end" 0)",
                                        std::nullopt, 500);
    pause(100ms);
    // Here cancel itself must fail, with a text that says why, because the server refuses SCRIPT
    // KILL. The command's own stream is not ended by that.
    PGError e = failureOf(c->cancel());
    EXPECT_EQ(e.kind, PGError::Kind::server);
    EXPECT_EQ(
        e.message,
        QString(
            "The script has already changed data, so it can’t be stopped: it runs to its end."));
    // This has to come after the cancel, or the script would be over before the kill, and before
    // the stream is drained, or the drain would wait for a reply that can't come. The checks above
    // are EXPECTs so that a failure still gets here; leaving early would keep the handler looping.
    finish = true;
    Collected out = runTask(collectStream(std::move(stream)), 10s, "stream");
    // The run ends as if nobody had tried to cancel it: no error, and the tag of its one row.
    EXPECT_FALSE(out.error);
    EXPECT_EQ(out.tags(), QStringList{"EVAL 1"});
}

TEST(RedisScriptedPeerTest, AServerWithoutResetIsReopenedAfterListening) {
    ScriptedRedisPeer peer([](int, const QList<QByteArray>& command) -> Reply {
        if (auto r = ScriptedRedisPeer::setUp(command)) {
            return *r;
        }
        const QByteArray name = command.value(0).toUpper();
        if (name == "SUBSCRIBE") {
            // Three frames in one answer: the confirmation, one message, and an error that belongs
            // to no command. The first two become rows, with no payload shown for the
            // confirmation, while the error becomes a notice and doesn't end the listening.
            return Reply{">3\r\n$9\r\nsubscribe\r\n$4\r\nnews\r\n:1\r\n"
                         ">3\r\n$7\r\nmessage\r\n$4\r\nnews\r\n$2\r\nhi\r\n"
                         "-ERR something odd\r\n"};
        }
        // RESET is how the client leaves a subscription. When the server doesn't know it, the
        // socket can't be brought back to plain commands, and the only way out is a new
        // connection.
        if (name == "RESET") {
            return Reply{"-ERR unknown command 'RESET'\r\n"};
        }
        if (name == "PING") {
            return Reply{"+PONG\r\n"};
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    auto c = openRedis(peerConfig(peer));
    QueryStream stream = c->queryStream("SUBSCRIBE news", std::nullopt, 1);
    pause(150ms);
    waitVoid(c->cancel());
    Collected out = runTask(collectStream(std::move(stream)), 10s, "stream");
    ASSERT_FALSE(out.error) << out.error->message.toStdString();
    EXPECT_EQ(out.rows(),
              (QList<QStringList>{{"subscribe", "news", "<null>"}, {"message", "news", "hi"}}));
    ASSERT_EQ(out.notices().size(), 1);
    EXPECT_EQ(out.notices()[0].message, QString("ERR something odd"));
    EXPECT_EQ(out.tags(), QStringList{"SUBSCRIBE 2"});
    EXPECT_EQ(peer.connections(), 2); // the listening socket was given up
    // Shows that the replacement is usable through the same object: the command goes out on the
    // second socket and gets its own reply, not something left over from the subscription.
    EXPECT_EQ(wait(c->command(words({"PING"}))), RedisValue::simple("PONG"));
}

TEST(RedisScriptedPeerTest, ErrorRepliesBecomeErrors) {
    struct Row {
        const char* name;
        QByteArray reply;
        PGError::Kind kind;
        QString message;
        std::optional<QString> sqlState;
        std::optional<QString> detail;
    };
    // A first word in capitals is taken as the code and cut from the message; "oops," is none, so
    // the text stays whole under ERR. An unblocked client and a killed script are the results of a
    // cancel, so they come without code or detail. The IPv6 address is split at its last colon,
    // ::1:7000 into [::1]:7000.
    const Row rows[] = {
        {"wrong type", "-WRONGTYPE Operation against a key holding the wrong kind of value\r\n",
         PGError::Kind::server, "Operation against a key holding the wrong kind of value",
         QStringLiteral("WRONGTYPE"), QStringLiteral("Redis error WRONGTYPE")},
        {"lower-case text", "-oops, no code\r\n", PGError::Kind::server, "oops, no code",
         QStringLiteral("ERR"), QStringLiteral("Redis error ERR")},
        {"unblocked", "-UNBLOCKED whatever\r\n", PGError::Kind::cancelled, "Cancelled",
         std::nullopt, std::nullopt},
        {"killed script", "-ERR Script killed by user with SCRIPT KILL...\r\n",
         PGError::Kind::cancelled, "Cancelled", std::nullopt, std::nullopt},
        {"redirect", "-MOVED 3999 10.0.0.2:6381\r\n", PGError::Kind::server,
         "This key is on another node of the cluster (slot 3999, on 10.0.0.2:6381), and Velto "
         "couldn’t follow it there.",
         QStringLiteral("MOVED"), QStringLiteral("Redis error MOVED")},
        {"IPv6 redirect", "-ASK 1 ::1:7000\r\n", PGError::Kind::server,
         "This key is on another node of the cluster (slot 1, on [::1]:7000), and Velto couldn’t "
         "follow it there.",
         QStringLiteral("ASK"), QStringLiteral("Redis error ASK")},
        {"blob error", "!21\r\nSYNTAX invalid syntax\r\n", PGError::Kind::server, "invalid syntax",
         QStringLiteral("SYNTAX"), QStringLiteral("Redis error SYNTAX")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRedisPeer peer(answering("GET", row.reply));
        auto c = openRedis(peerConfig(peer));
        Collected out = runOn(c, "GET k");
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, row.kind);
        EXPECT_EQ(out.error->message, row.message);
        EXPECT_EQ(out.error->sqlState, row.sqlState);
        EXPECT_EQ(out.error->detail, row.detail);
    }
}

TEST(RunControlTest, StoppedListKeepsTheLatest64) {
    RunControl control;
    // Fills the list to its limit exactly, so the next new id has to push one out.
    for (int64_t id = 1; id <= 64; ++id) {
        control.stop(id);
    }
    // If the repeated id were added again, it would push out id 1, and the check that follows
    // would fail.
    control.stop(10); // already listed: nothing changes
    EXPECT_TRUE(control.isStopped(1));
    // The 65th id takes the place of the oldest, 1, and no other: 2 is still listed.
    control.stop(65);
    EXPECT_FALSE(control.isStopped(1));
    EXPECT_TRUE(control.isStopped(2));
    EXPECT_TRUE(control.isStopped(65));
}

TEST(RunControlTest, InterruptsCarryOutTheIntent) {
    std::atomic<int> resets{0};
    ScriptedRedisPeer peer([&](int, const QList<QByteArray>& command) -> Reply {
        if (command.value(0) == "RESET") {
            ++resets;
            return Reply{"+RESET\r\n"};
        }
        // No sign-in is scripted, because this test works on a bare transport. Everything but
        // RESET stays unanswered, so a read can end only by a RESET reply, its deadline or an
        // intent.
        return Reply{};
    });
    auto transport = WireTransport::open(QStringLiteral("127.0.0.1"), peer.port(),
                                         std::chrono::milliseconds(2000));
    RunControl control;
    // The control has to be attached to the transport first: it is what an interrupted read turns
    // to in order to learn whether to wait on, leave or drop. begin then names the run, 42, to
    // which later offers must belong.
    control.install(*transport);
    control.begin(RunControl::Activity::listening, QString(), 42, transport.get());
    // No intent: the read goes on waiting (and ends at its deadline here).
    transport->interrupt();
    transport->setDeadline(WireTransport::Clock::now() + std::chrono::milliseconds(200));
    EXPECT_THROW(transport->readUntil('\n'), PGError);
    // The deadline is a point in time and not a length, so if it were left in place, the next read
    // would fail at once.
    transport->setDeadline(std::nullopt);
    // Leave: RESET is written once, and the read gets its answer.
    ASSERT_EQ(control.offer(RunControl::Intent::leave, 42), transport.get());
    // offer only records the intent and hands back the transport to wake; the interrupt makes it
    // take effect. It is called before the read starts, so an interrupt must be kept for the next
    // read and not get lost.
    transport->interrupt();
    EXPECT_EQ(transport->readUntil('\n'), QByteArray("+RESET\r\n"));
    EXPECT_TRUE(control.hasLeft());
    control.offer(RunControl::Intent::leave, 42);
    transport->interrupt();
    transport->setDeadline(WireTransport::Clock::now() + std::chrono::milliseconds(200));
    // The second leave writes nothing, so no answer comes and the read runs into its deadline. The
    // peer's count of 1 below confirms it from the other side.
    EXPECT_THROW(transport->readUntil('\n'), PGError);
    transport->setDeadline(std::nullopt);
    EXPECT_EQ(resets.load(), 1);
    // Drop: the read fails with the drop signal.
    ASSERT_EQ(control.offer(RunControl::Intent::drop, 42), transport.get());
    transport->interrupt();
    // Dropped is checked as a type of its own, so a timeout or a lost connection, which come as
    // PGError, would not pass for it.
    EXPECT_THROW(transport->readUntil('\n'), RunControl::Dropped);
    // Another run's intent is not taken.
    EXPECT_EQ(control.offer(RunControl::Intent::drop, 41), nullptr);
    control.reset();
    // After reset no run is current, so even the id that was accepted before gets nullptr, and the
    // caller has no transport to interrupt.
    EXPECT_EQ(control.offer(RunControl::Intent::drop, 42), nullptr);
}

TEST(RedisScriptedPeerTest, StreamedRowsOfMixedElements) {
    struct Row {
        const char* name;
        const char* command;
        QByteArray reply;
        int batch;
        QStringList columns;
        QList<QStringList> rows;
        // PostgreSQL type OIDs, one for each column: 25 is text, 701 double precision and 114
        // json.
        QList<uint32_t> types;
        QList<int64_t> chunks;
    };
    // Pairs in a flat list are counted as rows: 7 elements make 3 rows and a leftover, which is
    // dropped, and a batch of 2 splits them into 2 and 1. The leftover must not cause a row or an
    // extra chunk, even when it arrives after full batches were sent.
    const Row rows[] = {
        {"list of mixed cells",
         "LRANGE",
         "*6\r\n$1\r\na\r\n:7\r\n$-1\r\n$2\r\n\x01z\r\n$3\r\ncaf\r\n*2\r\n:1\r\n:2\r\n",
         4,
         {"value"},
         {{"a"}, {"7"}, {"<null>"}, {"\\x01z"}, {"caf"}, {"[1,2]"}},
         {25},
         {4, 2}},
        {"flat pairs drop an odd last element",
         "HGETALL",
         "*5\r\n$1\r\nf\r\n$1\r\nv\r\n$1\r\ng\r\n:3\r\n$1\r\nh\r\n",
         500,
         {"field", "value"},
         {{"f", "v"}, {"g", "3"}},
         {25, 25},
         {2}},
        {"a map of pairs split across batches",
         "HGETALL",
         "%3\r\n$1\r\na\r\n$1\r\n1\r\n$1\r\nb\r\n$1\r\n2\r\n$1\r\nc\r\n$1\r\n3\r\n",
         2,
         {"field", "value"},
         {{"a", "1"}, {"b", "2"}, {"c", "3"}},
         {25, 25},
         {2, 1}},
        {"an odd last element after full batches",
         "HGETALL",
         "*7\r\n$1\r\na\r\n$1\r\n1\r\n$1\r\nb\r\n$1\r\n2\r\n$1\r\nc\r\n$1\r\n3\r\n$1\r\nd\r\n",
         2,
         {"field", "value"},
         {{"a", "1"}, {"b", "2"}, {"c", "3"}},
         {25, 25},
         {2, 1}},
        {"scores as two-element arrays",
         "ZRANGE",
         "*2\r\n*2\r\n$1\r\nm\r\n,1.5\r\n*2\r\n$1\r\nn\r\n:2\r\n",
         500,
         {"member", "score"},
         {{"m", "1.5"}, {"n", "2"}},
         {25, 701},
         {2}},
        {"stream entries",
         "XRANGE",
         "*1\r\n*2\r\n$3\r\n1-0\r\n*2\r\n$1\r\nf\r\n$1\r\nv\r\n",
         500,
         {"id", "fields"},
         {{"1-0", "{\"f\":\"v\"}"}},
         {25, 114},
         {1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRedisPeer peer(answering(row.command, row.reply));
        auto c = openRedis(peerConfig(peer));
        const QString suffix =
            QString::fromLatin1(row.command) == "ZRANGE" ? " 0 -1 WITHSCORES" : "";
        Collected out = runOn(c, QString::fromLatin1(row.command) + " k" + suffix, row.batch);
        ASSERT_FALSE(out.error) << out.error->message.toStdString();
        EXPECT_EQ(out.columnNames(), row.columns);
        EXPECT_EQ(out.rows(), row.rows);
        QList<uint32_t> types;
        for (const PGColumn& col : out.columns()) {
            types.append(col.typeOID);
        }
        EXPECT_EQ(types, row.types);
        QList<int64_t> sizes;
        for (const PGResultRef& chunk : out.chunks()) {
            sizes.append(chunk->rowCount());
        }
        EXPECT_EQ(sizes, row.chunks);
        // The completion's count must agree with the rows handed out over all chunks, so the batch
        // size must not show in it. A dropped odd element isn't counted either.
        EXPECT_EQ(out.completions().value(0).rows, int64_t(row.rows.size()));
    }
}

TEST(RedisScriptedPeerTest, StreamedCellsOfEveryShortLengthAreEscapedWhereTheyMustBe) {
    // Short cells are checked a word at a time; a byte to escape anywhere, in a cell of any
    // length around the word's size, must give the same text as the careful check.
    QList<QByteArray> cells;
    // Lengths from 0 to 20 cover the empty cell, cells shorter than an 8-byte word, exact
    // multiples, and two words with up to four bytes left over.
    for (int length = 0; length <= 20; ++length) {
        const QByteArray plain(length, 'a');
        cells.append(plain);
        for (int at = 0; at < length; ++at) {
            // A control character, DEL, a tab, and the first byte of a two-byte UTF-8 character
            // whose second byte is missing. Each is put at every position, so a word check that
            // skips one byte lane or the tail is found out.
            for (const char odd : {'\x01', '\x7f', '\t', '\xc3'}) {
                QByteArray cell = plain;
                cell[at] = odd;
                cells.append(cell);
            }
        }
    }
    // The counterpart to the broken \xc3 above: the same byte followed by its second half is valid
    // UTF-8.
    cells.append("caf\xc3\xa9");
    QByteArray reply = "*" + QByteArray::number(cells.size()) + "\r\n";
    QList<QStringList> expected;
    for (const QByteArray& cell : cells) {
        reply += "$" + QByteArray::number(cell.size()) + "\r\n" + cell + "\r\n";
        // The expected text comes from readableText, the careful check, so this test compares the
        // two ways with each other and doesn't spell out the escapes itself.
        expected.append({QString::fromUtf8(redis::readableText(cell))});
    }
    ScriptedRedisPeer peer(answering("LRANGE", reply));
    auto c = openRedis(peerConfig(peer));
    Collected out = runOn(c, "LRANGE k 0 -1", 100);
    ASSERT_FALSE(out.error) << out.error->message.toStdString();
    EXPECT_EQ(out.rows(), expected);
}

TEST(RedisScriptedPeerTest, AServerThatGoesAwayIsReportedLostOnce) {
    std::atomic<bool> gone{false};
    ScriptedRedisPeer peer([&](int, const QList<QByteArray>& command) -> Reply {
        if (auto r = ScriptedRedisPeer::setUp(command)) {
            return *r;
        }
        if (command.value(0) == "PING") {
            // While `gone` is unset PING works as usual. Afterwards the peer closes the socket
            // without an answer, so the loss is noticed only when something is sent.
            return gone ? Reply{{}, true} : Reply{"+PONG\r\n"};
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    auto c = openRedis(peerConfig(peer));
    std::atomic<int> lost{0};
    waitVoid(c->setLostConnectionHandler([&lost] { ++lost; }));
    // An allowed silence of zero forces a real PING, which the peer still answers.
    EXPECT_TRUE(wait(c->checkAlive(std::chrono::milliseconds(0))));
    gone = true;
    EXPECT_TRUE(wait(c->checkAlive(std::chrono::hours(1)))); // heard from lately: no PING
    Collected first = runOn(c, "PING");
    ASSERT_TRUE(first.error);
    EXPECT_EQ(first.error->kind, PGError::Kind::connectionLost);
    Collected second = runOn(c, "PING");
    ASSERT_TRUE(second.error);
    // The first failure has already marked the connection as closed, so the second run fails at
    // once with another message and doesn't report a loss again. The count of 1 at the end covers
    // both runs and the failed checkAlive.
    EXPECT_EQ(second.error->message, QString("Not connected"));
    EXPECT_FALSE(wait(c->checkAlive(std::chrono::milliseconds(0))));
    pause(20ms);
    EXPECT_EQ(lost.load(), 1);
}

TEST(RedisScriptedPeerTest, ResetIsSentOnceHoweverOftenCancelIsCalled) {
    std::atomic<int> resets{0};
    ScriptedRedisPeer peer([&](int, const QList<QByteArray>& command) -> Reply {
        if (auto r = ScriptedRedisPeer::setUp(command)) {
            return *r;
        }
        const QByteArray name = command.value(0).toUpper();
        if (name == "SUBSCRIBE") {
            return Reply{">3\r\n$9\r\nsubscribe\r\n$1\r\nc\r\n:1\r\n"};
        }
        if (name == "RESET") {
            // Only the first RESET is slow. Without the delay the listening could be over before
            // the second cancel, and the test would not show that a cancel during a pending RESET
            // sends no other.
            if (resets.fetch_add(1) == 0) {
                std::this_thread::sleep_for(
                    200ms); // a slow answer: the second cancel comes meanwhile
            }
            return Reply{"+RESET\r\n"};
        }
        return Reply{"-ERR unexpected\r\n"};
    });
    auto c = openRedis(peerConfig(peer));
    QueryStream stream = c->queryStream("SUBSCRIBE c", std::nullopt, 500);
    pause(100ms);
    waitVoid(c->cancel());
    waitVoid(c->cancel());
    Collected out = runTask(collectStream(std::move(stream)), 10s, "stream");
    ASSERT_FALSE(out.error) << out.error->message.toStdString();
    EXPECT_EQ(out.tags(), QStringList{"SUBSCRIBE 1"});
    EXPECT_EQ(resets.load(), 1);
    // Signed in again after RESET: a second HELLO on the same socket.
    EXPECT_EQ(peer.commandsOf(0).count(QByteArray("HELLO 3 AUTH default pw SETNAME Velto-App")), 2);
    EXPECT_EQ(peer.connections(), 1);
}

TEST(RedisScriptedPeerTest, HugeRepliesLeaveAsRowsWhileTheyArrive) {
    // A streamed reply, or a list of maps, was read whole before its first row went out:
    // all 3,000,000 elements sat in memory at once. Rows now leave in batches as the
    // reply arrives; the peer holds back its last bytes until the first rows were seen.
    auto maps = [](int64_t from, int64_t to) {
        // Each element is a map with the one field n, so the number in the last row tells whether
        // the list was followed to its end.
        QByteArray out;
        for (int64_t i = from; i <= to; ++i) {
            out += "%1\r\n+n\r\n:" + QByteArray::number(qlonglong(i)) + "\r\n";
        }
        return out;
    };
    struct Row {
        const char* name;
        // A function and not the bytes, so that the text of nearly 29 MB for the numbers is built
        // only when the peer answers and not while the table is set up.
        std::function<QByteArray()> head;
        // The part held back until rows were seen. Without it the reply is incomplete: the
        // streamed array lacks its end marker, and the list announces 5000 maps after which only
        // 4999 have come.
        QByteArray end;
        int64_t rows;
        QStringList last;
    };
    const Row rows[] = {
        {"a streamed array of 3,000,000 numbers",
         [] { return "*?\r\n" + numbers(1, 3'000'000); },
         ".\r\n",
         3'000'000,
         {"3000000"}},
        {"a list of 5,000 maps",
         [&] { return "*5000\r\n" + maps(1, 4999); },
         maps(5000, 5000),
         5000,
         {"{\"n\":5000}"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<bool> sawRows{false};
        std::atomic<bool> rowsBeforeTheEnd{false};
        ScriptedRedisPeer peer([&](int, const QList<QByteArray>& command) -> Reply {
            if (auto r = ScriptedRedisPeer::setUp(command)) {
                return *r;
            }
            return Reply{row.head(), false, [&] {
                             // Waits at most 2000 times 10 ms, 20 seconds, and then sends the end
                             // anyway. A client that holds back its rows therefore fails the check
                             // on `rowsBeforeTheEnd` and doesn't hang.
                             for (int i = 0; i < 2000 && !sawRows; ++i) {
                                 std::this_thread::sleep_for(10ms);
                             }
                             rowsBeforeTheEnd = sawRows.load();
                             return row.end;
                         }};
        });
        auto c = openRedis(peerConfig(peer));
        // The rows are tallied and not collected, so the test itself doesn't hold three million of
        // them. `sawRows` is handed to the tally so that the waiting peer learns of the first
        // rows.
        Tally out = runTask(
            tallyStream(c->queryStream(R"(EVAL "return t" 0)", std::nullopt, 1000), &sawRows), 120s,
            "stream");
        ASSERT_FALSE(out.error) << out.error->message.toStdString();
        EXPECT_TRUE(rowsBeforeTheEnd);
        EXPECT_EQ(out.columns, QStringList{"value"});
        EXPECT_EQ(out.rows, row.rows);
        EXPECT_EQ(out.largestBatch, 1000);
        EXPECT_EQ(out.lastRow, row.last);
        EXPECT_EQ(out.tags, QStringList{"EVAL " + QString::number(row.rows)});
    }
}

TEST(RedisScriptedPeerTest, NestedElementsBecomeCellsCutWhereACellEnds) {
    // An element that was itself an aggregate became a cell of its whole text: one
    // element of 3,000,000 numbers made a cell of some 24 MB, after being held whole.
    const QString cut = cutListOfNumbers();
    struct Row {
        const char* name;
        const char* command;
        QByteArray reply;
        QStringList columns;
        QList<QStringList> rows;
    };
    // The entry after the long list, g, proves that the rest of a cut value is still read from the
    // socket to its exact end. The last two rows differ in size only: maps that can be held become
    // records with a column n, while one that is too big turns the whole list into JSON cells
    // under "value".
    const Row rows[] = {
        {"one element of 3,000,000 numbers",
         "EVAL",
         "*1\r\n*3000000\r\n" + numbers(1, 3'000'000),
         {"value"},
         {{cut}}},
        {"a map whose value is a long list",
         "HGETALL",
         "%2\r\n$1\r\nf\r\n*2000\r\n" + numbers(1, 2000) + "$1\r\ng\r\n*2\r\n:1\r\n:2\r\n",
         {"field", "value"},
         {{"f", cut}, {"g", "[1,2]"}}},
        {"a list of maps, one too big to hold",
         "EVAL",
         "*2\r\n%1\r\n+n\r\n:1\r\n%1\r\n+n\r\n*20000\r\n" + numbers(1, 20000),
         {"value"},
         {{"{\"n\":1}"}, {cutListOfNumbers("{\"n\":")}}},
        {"a short list of maps stays records",
         "EVAL",
         "*2\r\n%1\r\n+n\r\n:1\r\n%1\r\n+n\r\n:2\r\n",
         {"n"},
         {{"1"}, {"2"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRedisPeer peer(answering(row.command, row.reply));
        auto c = openRedis(peerConfig(peer));
        // Calls collect directly for the sake of a limit of 60 seconds, as the first reply has
        // three million numbers to be read and passed over.
        Collected out = collect(
            c->queryStream(QString::fromLatin1(row.command) + " k", std::nullopt, 500), 60s);
        ASSERT_FALSE(out.error) << out.error->message.toStdString();
        EXPECT_EQ(out.columnNames(), row.columns);
        EXPECT_EQ(out.rows(), row.rows);
    }
}

TEST(RedisScriptedPeerTest, APushFloodIsCutToOneThousandAndANotice) {
    // Every push before a reply became a notice, unbounded: a flood of invalidations
    // grew the stream's buffer without end. Past 1,000 they are now counted and dropped.
    const QByteArray push = ">2\r\n$10\r\ninvalidate\r\n*1\r\n$1\r\nk\r\n";
    const QString shown = QStringLiteral("The server sent [\"invalidate\",[\"k\"]]");
    struct Row {
        const char* name;
        int pushes;
        std::optional<QString> dropped;
    };
    // The limit is tried from both sides: 1000 pushes bring no warning, 1001 bring one in the
    // singular. For the flood the warning names what is missing, 5000 less 1000, so 4000.
    const Row rows[] = {
        {"exactly the limit, all shown", 1000, std::nullopt},
        {"one more, dropped with a notice", 1001,
         "1 push from the server was dropped while the command ran: only the first 1000 are "
         "shown. Turn off client tracking to stop them."},
        {"a flood", 5000,
         "4000 pushes from the server were dropped while the command ran: only the first 1000 "
         "are shown. Turn off client tracking to stop them."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All pushes come ahead of the reply in the same answer. The dropped ones must still be
        // read in full, or the value v behind them would not be found.
        ScriptedRedisPeer peer(answering("GET", push.repeated(row.pushes) + "$1\r\nv\r\n"));
        auto c = openRedis(peerConfig(peer));
        Collected out = runOn(c, "GET k");
        ASSERT_FALSE(out.error) << out.error->message.toStdString();
        EXPECT_EQ(out.rows(), QList<QStringList>{{"v"}});
        const QList<PGNotice> notices = out.notices();
        // The warning comes on top of the thousand, so a cut list has 1001 notices. Index 999 is
        // the last push still shown, and the warning stands behind it.
        ASSERT_EQ(notices.size(), 1000 + (row.dropped ? 1 : 0));
        EXPECT_EQ(notices[999].message, shown);
        if (row.dropped) {
            EXPECT_EQ(notices.last().message, *row.dropped);
            EXPECT_EQ(notices.last().severity, "WARNING");
        }
    }
    // One push too big for a notice is cut like a cell.
    ScriptedRedisPeer peer(answering("GET", ">1\r\n*3000\r\n" + numbers(1, 3000) + "$1\r\nv\r\n"));
    auto c = openRedis(peerConfig(peer));
    Collected out = runOn(c, "GET k");
    ASSERT_EQ(out.notices().size(), 1);
    // The push is itself an array around the list, so its text opens with two brackets: the one
    // passed in here and the one the helper adds.
    EXPECT_EQ(out.notices()[0].message, "The server sent " + cutListOfNumbers("["));
}
