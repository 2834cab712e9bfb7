/*
 * Talks to the shared ask-pass server over its real Unix socket, with raw socket calls in place of
 * the helper that ssh would start. A test registers a handler, gets back a token and an
 * environment, and sends token, kind and prompt; the reply is "OK" with the answer, "NO", or no
 * byte at all when the request is dropped. The server is one object for the whole process, so what
 * a test registers or starts must be undone before the next one. A plain exchange blocks the
 * calling thread, so a handler that needs the main loop must be asked through the variant that
 * keeps turning it.
 */
#include "VeltoCore/ssh/AskPassServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velto;
using namespace std::chrono_literals;

namespace {

// A failed connect and a dropped request both leave the reply empty; only the flag tells them
// apart.
struct Exchange {
    bool connected = false;
    QByteArray reply; ///< empty: dropped, or closed without a byte
};

// Plays the helper: one connection, the request, half-close, the reply to the end.
Exchange exchange(const QString& socketPath, const QByteArray& request,
                  std::chrono::milliseconds pause = 0ms) {
    Exchange result;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed first, because the copy below brings no terminating NUL: the byte after the path must
    // already be 0.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return result;
    }
    result.connected = true;
    if (pause > 0ms) {
        std::this_thread::sleep_for(pause);
    }
    // The request carries no length, and the prompt may hold line feeds itself, so the half-close
    // after this loop is what tells the server that the request is complete.
    qsizetype written = 0;
    // One send may take only part of the bytes, so the rest is sent again from where it stopped.
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
    // end the test program; the loop then stops, and whatever reply there is still gets read.
    while (written < request.size()) {
        const ssize_t n =
            ::send(fd, request.constData() + written, request.size() - written, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        written += n;
    }
    ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    // The reply has no length either: it ends when the server closes. A read error ends the loop
    // too, and keeps what had arrived.
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        result.reply.append(buffer, n);
    }
    ::close(fd);
    return result;
}

// Runs the exchange on its own thread while the main loop keeps turning.
Exchange exchangeTurningLoop(const QString& socketPath, const QByteArray& request) {
    // The lambda may hold references to the parameters because get() below waits for the thread
    // before this function returns.
    auto future = std::async(std::launch::async, [&] { return exchange(socketPath, request); });
    // Waits in short steps and runs pending events in between. Blocking here for the whole
    // exchange would leave a handler on the main thread without a loop to run in, and the reply
    // would not come.
    while (future.wait_for(5ms) != std::future_status::ready) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return future.get();
}

// Makes a handler whose future is finished from the start. A text, even an empty one, is an
// answer; std::nullopt refuses. With a list given, each question is recorded before it is
// answered, so a test that has its reply can count on the entry being there.
AskPassServer::QuestionHandler answering(std::optional<QString> answer,
                                         std::shared_ptr<std::vector<SSHQuestion>> seen = {}) {
    // A mutex can't be copied, so the closure holds it by pointer; all copies of the handler then
    // share one lock for the one list.
    auto lock = std::make_shared<std::mutex>();
    return [answer, seen, lock](const SSHQuestion& question) {
        if (seen) {
            std::lock_guard guard(*lock);
            seen->push_back(question);
        }
        return QtFuture::makeReadyFuture(answer);
    };
}

// Sets the built helper before each test and collects the tokens that registerHandler hands out,
// for the cleanup at the end.
class AskPassServerTest : public ::testing::Test {
protected:
    void SetUp() override { AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER)); }
    // Stopping the server does not drop registrations: a token from before a stop is still
    // answered after a restart. So each one is forgotten by itself, or its handler would live on
    // into later tests. Forgetting a token that a test already forgot does no harm.
    void TearDown() override {
        for (const auto& token : tokens_) {
            server().forget(token);
        }
        server().stop();
        AskPassServer::setHelperPath(std::nullopt);
    }
    static AskPassServer& server() { return AskPassServer::shared(); }

    // Registers a handler and notes its token for TearDown. A failure is recorded with EXPECT and
    // gives an empty registration, because the ASSERT macros can't be used in a function that
    // returns a value.
    AskPassServer::Registration registerHandler(AskPassServer::QuestionHandler handler,
                                                const QString& host = "bastion") {
        auto registration = server().environment(host, std::move(handler));
        EXPECT_TRUE(registration.has_value());
        if (!registration) {
            return {};
        }
        tokens_.push_back(registration->token);
        return *registration;
    }
    // Builds the bytes the helper would send: token, line feed, kind, line feed, prompt. The
    // prompt comes last, so its own line feeds need no escaping: kind "confirm" and prompt "a\nb"
    // give "TOKEN\nconfirm\na\nb".
    static QByteArray request(const AskPassServer::Registration& r, const QByteArray& kind,
                              const QByteArray& prompt) {
        return r.token.toUtf8() + "\n" + kind + "\n" + prompt;
    }
    static QString socketOf(const AskPassServer::Registration& r) {
        return r.environment.value("VELTO_ASKPASS_SOCKET");
    }

    std::vector<QString> tokens_;
};

} // namespace

TEST(SSHQuestion, DisplayPromptAndPassphrase) {
    struct Row {
        const char* name;
        QString prompt;
        QString display;
    };
    // White space at both ends goes first, then a single colon at the end, and nothing is trimmed
    // after that. "Password : " becomes "Password :" and then "Password ", with the inner space
    // kept; "Really::" loses one colon of its two.
    const Row rows[] = {
        {"colon and space", "Password: ", "Password"},
        {"space colon space keeps the inner space", "Password : ", "Password "},
        {"only one colon goes", "Really::", "Really:"},
        {"line ends trimmed", "\n  Enter it:\r\n", "Enter it"},
        {"no colon", "yes/no?", "yes/no?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SSHQuestion(SSHQuestion::Kind::secret, row.prompt, "h").displayPrompt(),
                  row.display);
    }
    // The word is found whatever its case, and a plain password prompt must not count.
    EXPECT_TRUE(
        SSHQuestion(SSHQuestion::Kind::secret, "Enter PassPhrase for key", "h").isPassphrase());
    EXPECT_FALSE(SSHQuestion(SSHQuestion::Kind::secret, "u@h's password:", "h").isPassphrase());
}

// Each newly made question gets its own id, and the id takes part in equality, so ssh asking the
// same text twice gives two different questions. A copy keeps the id and is equal, with an equal
// hash, until one of its other fields changes.
TEST(SSHQuestion, EqualTextsWithDifferentIdsDiffer) {
    const SSHQuestion a(SSHQuestion::Kind::secret, "Password:", "h");
    const SSHQuestion b(SSHQuestion::Kind::secret, "Password:", "h");
    EXPECT_NE(a, b);
    EXPECT_NE(a.id(), b.id());
    SSHQuestion c = a;
    EXPECT_EQ(c, a);
    EXPECT_EQ(qHash(c), qHash(a));
    c.prompt = "other";
    EXPECT_NE(c, a);
}

TEST(AskPassServerStatic, TokenIsTwoUpperCaseUUIDs) {
    const QString token = AskPassServer::makeToken();
    // A UUID without braces has 32 hex digits and 4 hyphens, 36 characters, so two of them make
    // 72. Each half must parse by itself.
    ASSERT_EQ(token.size(), 72);
    EXPECT_EQ(token, token.toUpper());
    EXPECT_FALSE(QUuid::fromString(token.left(36)).isNull());
    EXPECT_FALSE(QUuid::fromString(token.mid(36)).isNull());
    EXPECT_NE(token, AskPassServer::makeToken());
}

TEST(AskPassServerStatic, KindTexts) {
    using K = SSHQuestion::Kind;
    // Only the exact lower-case words "confirm" and "none" are recognised, with no trimming.
    // Everything else, the empty text included, falls back to a secret.
    const std::pair<const char*, K> rows[] = {
        {"confirm", K::confirmation}, {"none", K::notice},     {"", K::secret},
        {"CONFIRM", K::secret},       {"confirm ", K::secret}, {"secret", K::secret}};
    for (const auto& [text, kind] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(AskPassServer::kindFromText(QString::fromUtf8(text)), kind);
    }
}

TEST(AskPassServerStatic, FindsTheHelperBesideTheExecutable) {
    // The tests and the helper are built into the same folder, as the application is.
    EXPECT_EQ(AskPassServer::helperBesideExecutable(),
              QFileInfo(QStringLiteral(VELTO_ASKPASS_HELPER)).absoluteFilePath());
}

TEST_F(AskPassServerTest, GivesNothingWithoutAnExecutableHelper) {
    // With std::nullopt there is no helper at all; the next two cases name one that does not exist
    // and one that can't be run.
    AskPassServer::setHelperPath(std::nullopt);
    EXPECT_FALSE(server().environment("h", answering("x")).has_value());
    AskPassServer::setHelperPath(QStringLiteral("/nonexistent/velto-askpass"));
    EXPECT_FALSE(server().environment("h", answering("x")).has_value());
    // A plain file that is not executable.
    AskPassServer::setHelperPath(QStringLiteral(VELTO_SOURCE_DIR_FOR_TESTS "/CMakeLists.txt"));
    EXPECT_FALSE(server().environment("h", answering("x")).has_value());
    // The refusals come before any socket is made, so the server must not have been started by
    // them.
    EXPECT_FALSE(server().socketPath().has_value());
}

TEST_F(AskPassServerTest, EnvironmentHasTheFourVariablesAndAPrivateSocket) {
    const auto r = registerHandler(answering("pw"));
    ASSERT_EQ(r.environment.size(), 4);
    EXPECT_EQ(r.environment.value("SSH_ASKPASS"), QStringLiteral(VELTO_ASKPASS_HELPER));
    // With "force", ssh uses the askpass program even when it has a terminal and no display is
    // set.
    EXPECT_EQ(r.environment.value("SSH_ASKPASS_REQUIRE"), "force");
    EXPECT_EQ(r.environment.value("VELTO_ASKPASS_TOKEN"), r.token);
    const QString socket = socketOf(r);
    EXPECT_EQ(QFileInfo(socket).fileName(), "s");
    EXPECT_TRUE(QFileInfo(socket).dir().dirName().startsWith("velto-askpass."));
    // The modes are compared after masking with 0777, which removes the file-type bits. 0600 on
    // the socket and 0700 on its folder shut out other users.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(socket).path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A second registration reuses the socket.
    const auto again = registerHandler(answering("other"));
    EXPECT_EQ(socketOf(again), socket);
    EXPECT_NE(again.token, r.token);
}

TEST_F(AskPassServerTest, QuestionsArriveWholeAndAreAnswered) {
    auto seen = std::make_shared<std::vector<SSHQuestion>>();
    const auto r = registerHandler(answering("s3cret"), "db.example");
    // QString() is a present but empty answer and gives "OK"; std::nullopt in the next
    // registration is no answer and gives "NO".
    const auto rEmpty = registerHandler(answering(QString()), "db.example");
    const auto rNo = registerHandler(answering(std::nullopt));
    const auto rSeen = registerHandler(answering("yes", seen), "bastion.example");
    struct Row {
        const char* name;
        QByteArray bytes;
        QByteArray reply;
    };
    // A refusal still sends "NO", while a request that is malformed or has an unknown token gets
    // no byte. The prefix row cuts the token from 72 to 71 characters, so a partial match must not
    // do. In the row with one line feed, that one ends the token and nothing ends the kind.
    const Row rows[] = {
        {"answered", request(r, "", "Password:"), "OK\ns3cret"},
        {"empty answer gives OK alone", request(rEmpty, "", "Password:"), "OK\n"},
        {"refused", request(rNo, "", "Password:"), "NO\n"},
        {"unknown token dropped", "NOTATOKEN\n\nPassword:", ""},
        {"token prefix dropped", r.token.left(71).toUtf8() + "\n\nPassword:", ""},
        {"one LF only dropped", r.token.toUtf8() + "\nPassword:", ""},
        {"no LF dropped", r.token.toUtf8(), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row goes to the socket of the first registration, whatever token it carries: the
        // socket is shared, and the token alone picks the handler.
        const Exchange e = exchange(socketOf(r), row.bytes);
        EXPECT_TRUE(e.connected);
        EXPECT_EQ(e.reply, row.reply);
    }

    // Only the first two line feeds of a request separate its parts, so this three-line prompt
    // must reach the handler unbroken.
    const QByteArray hostKeyPrompt = "The authenticity of host can't be established.\n"
                                     "ED25519 key fingerprint is SHA256:abc.\n"
                                     "Are you sure you want to continue connecting?";
    EXPECT_EQ(exchange(socketOf(r), request(rSeen, "confirm", hostKeyPrompt)).reply, "OK\nyes");
    EXPECT_EQ(exchange(socketOf(r), request(rSeen, "", "")).reply, "OK\nyes");
    // The byte FF can't occur in UTF-8 and is read as U+FFFD instead of making the request fail.
    // The literal is split because "\xFFb" would be taken as one longer hex escape.
    EXPECT_EQ(exchange(socketOf(r), request(rSeen, "none",
                                            "a\xFF"
                                            "b"))
                  .reply,
              "OK\nyes");
    // Reading the list without its lock is fine here: the third reply has arrived, so the last
    // question was recorded before it.
    ASSERT_EQ(seen->size(), 3u);
    EXPECT_EQ((*seen)[0].kind, SSHQuestion::Kind::confirmation);
    EXPECT_EQ((*seen)[0].prompt, QString::fromUtf8(hostKeyPrompt));
    EXPECT_EQ((*seen)[0].host, "bastion.example");
    EXPECT_EQ((*seen)[1].kind, SSHQuestion::Kind::secret);
    EXPECT_EQ((*seen)[1].prompt, "");
    EXPECT_EQ((*seen)[2].kind, SSHQuestion::Kind::notice);
    EXPECT_EQ((*seen)[2].prompt, QString::fromUtf8("a\uFFFDb"));
}

TEST_F(AskPassServerTest, RequestOfExactlyTheLimitIsAnsweredOneMoreIsDropped) {
    const auto r = registerHandler(answering("ok"));
    QByteArray atLimit = request(r, "", "");
    // The request so far is 74 bytes, 72 of token and two line feeds, so 65462 bytes of prompt
    // fill it up to the limit.
    atLimit.append(QByteArray(AskPassServer::maxRequestBytes - atLimit.size(), 'p'));
    ASSERT_EQ(atLimit.size(), 65536);
    EXPECT_EQ(exchange(socketOf(r), atLimit).reply, "OK\nok");
    // At 65537 bytes the whole request is dropped, not cut down to the limit and answered.
    EXPECT_EQ(exchange(socketOf(r), atLimit + "p").reply, "");
}

TEST_F(AskPassServerTest, EachTokenReachesItsOwnHandlerAndForgetDropsOnlyItsOwn) {
    const auto a = registerHandler(answering("from a"));
    const auto b = registerHandler(answering("from b"));
    EXPECT_EQ(exchange(socketOf(a), request(a, "", "p")).reply, "OK\nfrom a");
    EXPECT_EQ(exchange(socketOf(a), request(b, "", "p")).reply, "OK\nfrom b");
    server().forget(a.token);
    // A token the server does not know is ignored, and the registrations it does know stay.
    server().forget("never registered");
    // A forgotten token is treated like one that never existed: the connection closes without a
    // reply.
    EXPECT_EQ(exchange(socketOf(a), request(a, "", "p")).reply, "");
    EXPECT_EQ(exchange(socketOf(a), request(b, "", "p")).reply, "OK\nfrom b");
}

TEST_F(AskPassServerTest, StopRemovesTheFolderAndARestartStillAnswersOldTokens) {
    const auto r = registerHandler(answering("kept"));
    const QString first = socketOf(r);
    server().stop();
    // After a stop the socket path is gone, its folder is gone from the disk, and a connect to the
    // old path fails.
    EXPECT_FALSE(server().socketPath().has_value());
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(first).path()));
    EXPECT_FALSE(exchange(first, request(r, "", "p")).connected);
    server().stop(); // twice is harmless

    // Registering starts the server again, in a new folder. The handler from before the stop is
    // still there, so its old token works on the new socket.
    const auto next = registerHandler(answering("new"));
    EXPECT_NE(socketOf(next), first);
    EXPECT_EQ(exchange(socketOf(next), request(r, "", "p")).reply, "OK\nkept");
}

TEST_F(AskPassServerTest, SlowPeerIsDroppedAtOneOverallDeadline) {
    // A peer that sent a byte every few seconds used to restart the read timeout each
    // time, holding up every other question for as long as it liked.
    const auto r = registerHandler(answering("fine"));
    const QByteArray bytes = request(r, "", "p");
    const auto started = std::chrono::steady_clock::now();
    auto slow = std::async(std::launch::async, [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(socketOf(r));
        std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        bool closedByServer = false;
        // Sends one byte and then waits up to a second for the server to hang up, 16 times at
        // most. The full request has 75 bytes, so it never gets complete and only the server's
        // deadline can end the connection.
        for (int i = 0; i < 16 && !closedByServer; ++i) {
            ::send(fd, bytes.constData() + (i % bytes.size()), 1, MSG_NOSIGNAL);
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 1000) > 0) {
                char c;
                // A read of 0 bytes means that the server closed its end.
                closedByServer = ::read(fd, &c, 1) == 0;
            }
        }
        ::close(fd);
        return closedByServer;
    });
    // Lets the slow peer connect and send its first byte before the other question comes.
    std::this_thread::sleep_for(200ms);
    // Another question is answered meanwhile, well within the slow one's deadline.
    EXPECT_EQ(exchange(socketOf(r), bytes).reply, "OK\nfine");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_LT(waited, 8s);
    // True only when the server hung up before the 16 rounds were over.
    EXPECT_TRUE(slow.get());
}

TEST_F(AskPassServerTest, TwoHundredIdlePeersHoldUpNoQuestion) {
    // Requests were read one at a time on the accept thread, so each silent peer held every
    // other question for its whole 5-second deadline (200 of them: 50 s), and a backlog of 8
    // refused the rest.
    const auto r = registerHandler(answering("at once"));
    const QByteArray path = QFile::encodeName(socketOf(r));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    std::vector<int> idle;
    const auto firstConnected = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The index in the message tells which connection was refused, should the backlog be too
        // short.
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        idle.push_back(fd);
    }
    EXPECT_EQ(exchange(socketOf(r), request(r, "", "p")).reply, "OK\nat once");
    // Answered while every idle peer is still waiting: none was dropped yet, so none of
    // their deadlines had passed.
    std::vector<pollfd> polls;
    for (int fd : idle) {
        polls.push_back({fd, POLLIN, 0});
    }
    // With a zero timeout poll reports only what is true now: 0 means that no idle peer has been
    // sent a byte or closed.
    EXPECT_EQ(::poll(polls.data(), polls.size(), 0), 0);
    // Measured from before the first connect, so no peer was older than this when it was polled.
    // Past the deadline, the poll above would prove nothing.
    EXPECT_LT(std::chrono::steady_clock::now() - firstConnected,
              std::chrono::milliseconds(AskPassServer::requestDeadlineMilliseconds));
    for (int fd : idle) {
        ::close(fd);
    }
}

TEST_F(AskPassServerTest, PeersBeyondThePendingLimitMakeRoomByClosingTheOldest) {
    // Both ends of every connection live in this process.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // Each pending connection takes two descriptors in this process, one at either end; 256 more
    // are left for everything else that is open.
    const rlim_t needed = 2 * AskPassServer::maxPendingRequests + 256;
    // A process may raise its soft limit only up to the hard one. If the hard limit is too low as
    // well, the test is skipped, since running out of descriptors would look like a server
    // failure.
    if (files.rlim_cur < needed && files.rlim_max >= needed) {
        files.rlim_cur = needed;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    if (files.rlim_cur < needed) {
        GTEST_SKIP() << "needs " << needed << " file descriptors";
    }
    const auto r = registerHandler(answering("room"));
    const QByteArray path = QFile::encodeName(socketOf(r));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    auto connectIdle = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    const int oldest = connectIdle();
    std::this_thread::sleep_for(100ms); // accepted before the others
    std::vector<int> idle;
    // Starts at 1 because the oldest peer already counts, so the loop ends with exactly the limit
    // waiting and the question is the one too many.
    for (qsizetype i = 1; i < AskPassServer::maxPendingRequests; ++i) {
        idle.push_back(connectIdle());
    }
    // The limit is reached; the question closes the oldest waiter and is answered.
    EXPECT_EQ(exchange(socketOf(r), request(r, "", "p")).reply, "OK\nroom");
    pollfd p{oldest, POLLIN, 0};
    // The closing is seen from this side a little later, so it gets up to two seconds; the read of
    // 0 bytes then confirms a close and not data.
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    char c;
    EXPECT_EQ(::read(oldest, &c, 1), 0);
    ::close(oldest);
    for (int fd : idle) {
        ::close(fd);
    }
}

TEST_F(AskPassServerTest, SocketFolderRemovedUnderTheServerIsMadeAnew) {
    // A temporary-folder cleaner that removed the folder left the server handing out the
    // dead path, so no question of a later tunnel could reach the application.
    const auto first = registerHandler(answering("first"));
    const QString dead = socketOf(first);
    ASSERT_TRUE(QDir(QFileInfo(dead).path()).removeRecursively());
    // The next registration is where the loss is noticed: it must give the path of a new socket,
    // not the remembered one.
    const auto second = registerHandler(answering("second"));
    const QString fresh = socketOf(second);
    EXPECT_NE(fresh, dead);
    EXPECT_EQ(server().socketPath(), fresh);
    EXPECT_TRUE(QFileInfo::exists(fresh));
    // Both registrations are answered through the new socket.
    EXPECT_EQ(exchange(fresh, request(first, "", "p")).reply, "OK\nfirst");
    EXPECT_EQ(exchange(fresh, request(second, "", "p")).reply, "OK\nsecond");

    // The socket file alone removed, the folder kept: made anew too.
    ASSERT_EQ(::unlink(QFile::encodeName(fresh).constData()), 0);
    const auto third = registerHandler(answering("third"));
    EXPECT_NE(socketOf(third), fresh);
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(fresh).path())) << "the emptied folder is removed";
    EXPECT_EQ(exchange(socketOf(third), request(third, "", "p")).reply, "OK\nthird");
}

TEST_F(AskPassServerTest, AWaitingQuestionHoldsUpNoOther) {
    auto promise = std::make_shared<QPromise<AskPassServer::Answer>>();
    // A promise must be started before it can take a result. Both the test and the handler hold
    // it, so the question stays open until the test finishes it.
    promise->start();
    const auto waiting =
        registerHandler([promise](const SSHQuestion&) { return promise->future(); });
    const auto quick = registerHandler(answering("quick"));
    // Runs on its own thread because this exchange can't return before the promise below is
    // finished.
    auto first = std::async(std::launch::async,
                            [&] { return exchange(socketOf(waiting), request(waiting, "", "p")); });
    // Gives the first question time to reach its handler, so that it is really waiting when the
    // second one comes.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(exchange(socketOf(quick), request(quick, "", "p")).reply, "OK\nquick");
    // Forgetting the registration meanwhile still lets the answer through.
    server().forget(waiting.token);
    // The open connection no longer needs its registration: forgetting only stops new requests
    // with that token.
    promise->addResult(QString("late"));
    promise->finish();
    EXPECT_EQ(first.get().reply, "OK\nlate");
}

TEST_F(AskPassServerTest, AbandonedOrThrowingHandlersCloseTheConnection) {
    const auto abandoned = registerHandler([](const SSHQuestion&) {
        QPromise<AskPassServer::Answer> promise;
        promise.start();
        return promise.future(); // the promise dies unfinished: cancelled
    });
    // The return type must be written out, since a body that only throws would be deduced as void.
    const auto throwing = registerHandler([](const SSHQuestion&) -> QFuture<AskPassServer::Answer> {
        throw std::runtime_error("x");
    });
    const Exchange a = exchange(socketOf(abandoned), request(abandoned, "", "p"));
    // For a cancelled future both endings are accepted, a close without a reply and a refusal.
    // What counts is that the exchange ends and does not hang. A handler that throws must give the
    // refusal.
    EXPECT_TRUE(a.reply.isEmpty() || a.reply == "NO\n") << a.reply.constData();
    EXPECT_EQ(exchange(socketOf(throwing), request(throwing, "", "p")).reply, "NO\n");
}

TEST_F(AskPassServerTest, MainThreadHandlerAnswersFromACoroutine) {
    auto mainThread = std::make_shared<std::atomic<bool>>(false);
    const auto r = registerHandler(AskPassServer::onMainThread(
        [mainThread](SSHQuestion question) -> QCoro::Task<AskPassServer::Answer> {
            *mainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            // Awaiting a timer makes the coroutine suspend and come back through the event loop,
            // so the answer can't be ready when the handler first returns.
            QTimer timer;
            timer.start(20ms);
            co_await timer;
            co_return question.prompt + "!";
        }));
    // Needs the loop to turn: a plain exchange from this thread would block the very loop that the
    // handler runs in.
    EXPECT_EQ(exchangeTurningLoop(socketOf(r), request(r, "", "hello")).reply, "OK\nhello!");
    EXPECT_TRUE(*mainThread);
}

TEST_F(AskPassServerTest, ReplyToAHelperThatIsGoneDoesNotKillTheApplication) {
    // A reply written after the helper had gone used to raise SIGPIPE, which ends the
    // whole application; the write now fails quietly.
    auto promise = std::make_shared<QPromise<AskPassServer::Answer>>();
    promise->start();
    const auto r = registerHandler([promise](const SSHQuestion&) { return promise->future(); });
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketOf(r));
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const QByteArray bytes = request(r, "", "p");
    ASSERT_EQ(::send(fd, bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
    ::shutdown(fd, SHUT_WR);
    std::this_thread::sleep_for(200ms); // the server has read the request
    ::close(fd);
    // Large enough that the first write can't be buffered before the peer is seen gone.
    promise->addResult(QString(1 << 20, QLatin1Char('x')));
    promise->finish();
    // Leaves time for the reply to be attempted and to fail before the server is asked again.
    std::this_thread::sleep_for(300ms);
    // Still alive, and still answering.
    const auto other = registerHandler(answering("alive"));
    EXPECT_EQ(exchange(socketOf(other), request(other, "", "p")).reply, "OK\nalive");
}

TEST_F(AskPassServerTest, StopDoesNotWaitForASlowRequest) {
    const auto r = registerHandler(answering("x"));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketOf(r));
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::send(fd, "T", 1, MSG_NOSIGNAL); // and nothing more
    std::this_thread::sleep_for(100ms);
    // The server still holds a request of one byte here. Stopping must break that read off instead
    // of sitting out its deadline, and must take under 2 seconds.
    const auto started = std::chrono::steady_clock::now();
    server().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ::close(fd);
}

TEST_F(AskPassServerTest, TooLongSocketPathGivesNothingAndLeavesNothing) {
    QTemporaryDir base("/tmp/vap-XXXXXX");
    // 103 bytes is the most a socket path may have; this folder makes it longer.
    const QString longDir = base.path() + "/" + QString(90, 'd');
    ASSERT_TRUE(QDir().mkpath(longDir));
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(longDir));
    // These checks use EXPECT, so that a failure still gets to the lines that put TMPDIR back;
    // later tests would otherwise inherit the unusable folder.
    EXPECT_FALSE(server().environment("h", answering("x")).has_value());
    EXPECT_FALSE(server().socketPath().has_value());
    EXPECT_TRUE(QDir(longDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    qputenv("TMPDIR", oldTemp);
    // qgetenv gives an empty array for a variable that is not set, so an empty old value is turned
    // back into an unset one.
    if (oldTemp.isEmpty()) {
        qunsetenv("TMPDIR");
    }
    // The next call tries again, and succeeds in a usable folder.
    registerHandler(answering("x"));
}

TEST_F(AskPassServerTest, OneAcceptThreadPerStart) {
    // Counts this process's threads by the name the kernel keeps in /proc. That file ends in a
    // line feed, hence the trimming, and a thread that ends between the listing and the open is
    // just not counted.
    auto acceptThreads = [] {
        int count = 0;
        for (const QString& task :
             QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm("/proc/self/task/" + task + "/comm");
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Velto askpass") {
                ++count;
            }
        }
        return count;
    };
    registerHandler(answering("a"));
    // The server is already running, so a second registration must not add a thread.
    registerHandler(answering("b"));
    EXPECT_EQ(acceptThreads(), 1);
    server().stop();
    // A joined thread may linger in /proc for a moment.
    for (int i = 0; i < 100 && acceptThreads() != 0; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(acceptThreads(), 0);
    // After a stop, the next registration must bring back exactly one thread.
    registerHandler(answering("c"));
    EXPECT_EQ(acceptThreads(), 1);
}
