// The one-instance guard: a second launch hands its arguments over and the first takes them;
// only the user's own processes take part on either side.

#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace velto;

namespace {

// Also the file name of the socket inside the folder given to the guard, as the tests that build
// the path themselves rely on.
const QString name = QStringLiteral("velto-test");

// Runs the event loop until `done` or the time is up.
void spin(const std::atomic<bool>& done, int ms = 5000) {
    QEventLoop loop;
    QTimer tick;
    // The flag is set on another thread and posts no event, so a timer looks at it every 5 ms and
    // quits the loop from the loop's own thread.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done) {
            loop.quit();
        }
    });
    tick.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs `peer` on a thread, as another process would, while this thread serves the guard.
void whileServing(const std::function<void()>& peer, int ms = 10000) {
    // Set after the peer returns, also when an ASSERT inside it returns early, since that leaves
    // only the peer's function.
    std::atomic<bool> done = false;
    std::thread thread([&] {
        peer();
        done = true;
    });
    spin(done, ms);
    // The join makes the peer's writes to captured locals visible to the caller. It also waits
    // after a time-out, when the loop no longer runs, so a peer must not wait without limit.
    thread.join();
}

sockaddr_un addressOf(const QString& path) {
    // Zeroed first, so the copied path ends in a null. The path has to be shorter than sun_path,
    // which is 108 bytes on Linux.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    return address;
}

// A raw client of the socket; -1 when nobody listens.
int connectRaw(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the other side sends until it closes (or `ms` pass).
QByteArray readToEnd(int fd, int ms = 5000) {
    QByteArray all;
    char chunk[256];
    while (true) {
        // The time limit applies to each wait, not to the whole read: it starts again after every
        // chunk.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) {
            break;
        }
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // Zero is the other side's orderly close, a negative value an error such as a reset. Both
        // end the read and keep what has come so far.
        if (n <= 0) {
            break;
        }
        all.append(chunk, n);
    }
    return all;
}

mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        // No file type has mode 0, so S_ISSOCK is false for a missing path.
        return 0;
    }
    return st.st_mode;
}

} // namespace

TEST(SingleInstance, TheSecondLaunchHandsItsArgumentsToTheFirst) {
    QTemporaryDir dir;
    SingleInstance first(name, dir.path());
    ASSERT_TRUE(first.claim());
    QStringList received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&](const QStringList& args) { received = args; });

    // A socket only the user may open.
    const mode_t mode = modeOf(first.path());
    // Checked with the permission bits, because the 0 that stands for a missing file would pass
    // the mask below by itself.
    EXPECT_TRUE(S_ISSOCK(mode));
    EXPECT_EQ(mode & 077, 0u);

    SingleInstance second(name, dir.path());
    // No event loop runs at this point, so the claim must be refused without the first instance
    // doing anything.
    EXPECT_FALSE(second.claim()) << "the first one answers";
    bool handed = false;
    // The hand-over waits for an answer that the first instance gives from this thread's event
    // loop, so it has to run on another thread.
    whileServing([&] {
        // A space, non-ASCII letters and a line feed: the message ends at a line end, so the one
        // inside an argument must travel escaped.
        handed = second.handOver({QStringLiteral("/tmp/a b.sql"), QStringLiteral("ünïcode"),
                                  QStringLiteral("line\nfeed")});
    });
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, (QStringList{"/tmp/a b.sql", "ünïcode", "line\nfeed"}));

    // An empty hand-over (a plain second launch) is a hand-over too.
    received = {QStringLiteral("unchanged")};
    // The marker put in beforehand tells an empty list that was delivered from a signal that never
    // came.
    whileServing([&] { handed = second.handOver({}); });
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, QStringList{});
}

TEST(SingleInstance, TheRawHandOverIsOneJSONLineAnsweredWithOk) {
    QTemporaryDir dir;
    SingleInstance first(name, dir.path());
    ASSERT_TRUE(first.claim());
    QStringList received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&](const QStringList& args) { received = args; });
    QByteArray reply;
    whileServing([&] {
        const int fd = connectRaw(first.path());
        ASSERT_GE(fd, 0);
        const QByteArray line = "[\"/home/u/q.sql\",\"x\"]\n";
        ASSERT_EQ(::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL),
                  ssize_t(line.size()));
        // Returns once the first instance closes the connection, so the comparison below covers
        // its whole answer.
        reply = readToEnd(fd);
        ::close(fd);
    });
    EXPECT_EQ(reply, "ok\n");
    EXPECT_EQ(received, (QStringList{"/home/u/q.sql", "x"}));
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsTakenOver) {
    struct Row {
        const char* name;
        std::function<void(const QString& path)> leave;
    } rows[] = {
        {"a plain file where the socket was",
         [](const QString& path) {
             // Opening for writing creates an empty file. Connecting to it fails, as it's no
             // socket.
             QFile stale(path);
             ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
         }},
        {"a socket whose listener is gone",
         [](const QString& path) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             const sockaddr_un address = addressOf(path);
             // Bind creates the socket file, and closing the descriptor doesn't remove it. A later
             // connect is refused, which tells a leftover from a live listener.
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ASSERT_EQ(::listen(fd, 1), 0);
             ::close(fd); // the file stays, as after a crash
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        row.leave(dir.filePath(name));
        ASSERT_TRUE(QFile::exists(dir.filePath(name)));
        SingleInstance instance(name, dir.path());
        EXPECT_TRUE(instance.claim());
        EXPECT_TRUE(S_ISSOCK(modeOf(instance.path())));
        SingleInstance later(name, dir.path());
        // This refused instance is the sender further down: a failed claim doesn't stop it from
        // handing over.
        EXPECT_FALSE(later.claim()) << "a live instance is never taken over";

        // The new listener serves.
        QStringList received;
        QObject::connect(&instance, &SingleInstance::argumentsReceived,
                         [&](const QStringList& args) { received = args; });
        bool handed = false;
        whileServing([&] { handed = later.handOver({QStringLiteral("f.sql")}); });
        EXPECT_TRUE(handed);
        EXPECT_EQ(received, QStringList{"f.sql"});
    }
}

TEST(SingleInstance, TheSocketGoesWithTheInstance) {
    QTemporaryDir dir;
    {
        SingleInstance instance(name, dir.path());
        ASSERT_TRUE(instance.claim());
        EXPECT_TRUE(QFile::exists(instance.path()));
    }
    // The path is built from the folder, because the instance that knew it is gone.
    EXPECT_FALSE(QFile::exists(dir.filePath(name)));
    SingleInstance next(name, dir.path());
    // Has to come before the claim, after which this instance would itself be listening.
    EXPECT_FALSE(next.handOver({})) << "nobody listens";
    EXPECT_TRUE(next.claim());
}

// SO_PEERCRED on both sides. A test cannot run as another user, so the guard is told to
// trust another uid than its own: then its own processes are the strangers.
TEST(SingleInstance, OnlyTheTrustedUserTakesPart) {
    // Any uid other than the process's own will do. It's only compared, so no such user need
    // exist.
    const uid_t stranger = ::getuid() + 1;
    {
        SCOPED_TRACE("the running instance drops a sender of another user");
        QTemporaryDir dir;
        SingleInstance first(name, dir.path());
        first.setTrustedUser(stranger);
        ASSERT_TRUE(first.claim());
        int received = 0;
        QObject::connect(&first, &SingleInstance::argumentsReceived, [&] { ++received; });
        SingleInstance second(name, dir.path());
        // Starts as true, so the false expected below can only come from the call.
        bool handed = true;
        whileServing([&] { handed = second.handOver({QStringLiteral("/tmp/x.sql")}); });
        EXPECT_FALSE(handed);
        EXPECT_EQ(received, 0);
    }
    {
        SCOPED_TRACE("a launch sends nothing to a listener of another user");
        QTemporaryDir dir;
        SingleInstance first(name, dir.path());
        ASSERT_TRUE(first.claim());
        int received = 0;
        QObject::connect(&first, &SingleInstance::argumentsReceived, [&] { ++received; });
        SingleInstance second(name, dir.path());
        // Here the launching side distrusts: the listener runs under the test's own uid, which is
        // no longer the trusted one.
        second.setTrustedUser(stranger);
        EXPECT_FALSE(second.claim()) << "nor takes its socket over";
        bool handed = true;
        whileServing([&] { handed = second.handOver({QStringLiteral("/tmp/x.sql")}); });
        EXPECT_FALSE(handed);
        EXPECT_EQ(received, 0);
        // The refused launch must leave the other listener's socket in place.
        EXPECT_TRUE(S_ISSOCK(modeOf(first.path())));
    }
}

TEST(SingleInstance, AnOversizedOrBrokenHandOverIsDropped) {
    QTemporaryDir dir;
    SingleInstance first(name, dir.path());
    ASSERT_TRUE(first.claim());
    int received = 0;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&] { ++received; });
    // The last row is valid JSON with a line end, N + 5 bytes for a limit of N, so only its length
    // can rule it out. The row before it never ends its line, so the limit has to act without
    // waiting for one.
    struct Row {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"not JSON", "{not json}\n"},
        {"a JSON object", "{\"a\":1}\n"},
        {"over the limit without a line end",
         QByteArray(SingleInstance::maxMessageBytes + 10, 'x')},
        {"over the limit before its line end",
         "[\"" + QByteArray(SingleInstance::maxMessageBytes, 'x') + "\"]\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A value no peer sends, so an empty reply has to come from the read itself.
        QByteArray reply = "unset";
        whileServing([&] {
            const int fd = connectRaw(first.path());
            ASSERT_GE(fd, 0);
            qsizetype sent = 0;
            // One send may take only part of a large message, so the rest is sent from where it
            // stopped.
            while (sent < row.bytes.size()) {
                const ssize_t n = ::send(fd, row.bytes.constData() + sent,
                                         size_t(row.bytes.size() - sent), MSG_NOSIGNAL);
                // The guard may close in the middle of a long message. MSG_NOSIGNAL turns that
                // into an error here, where SIGPIPE would end the test program.
                if (n <= 0) {
                    break; // dropped while sending
                }
                sent += n;
            }
            reply = readToEnd(fd);
            ::close(fd);
        });
        EXPECT_EQ(reply, QByteArray()) << "closed without an answer";
    }
    // Counted over all rows: none of them may reach the application, not even as an empty list.
    EXPECT_EQ(received, 0);
}

TEST(SingleInstance, ASilentPeerDoesNotHoldUpTheNextLaunch) {
    QTemporaryDir dir;
    SingleInstance first(name, dir.path());
    ASSERT_TRUE(first.claim());
    QStringList received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&](const QStringList& args) { received = args; });
    const int silent = connectRaw(first.path());
    ASSERT_GE(silent, 0);
    // An unfinished line: the first instance can't tell yet whether more will come, and this
    // connection stays open until the test ends.
    const QByteArray half = "[\"half";
    ASSERT_EQ(::send(silent, half.constData(), size_t(half.size()), MSG_NOSIGNAL),
              ssize_t(half.size()));
    SingleInstance second(name, dir.path());
    bool handed = false;
    // Served while the silent connection is still open, so the guard can't be handling peers
    // strictly one after another.
    whileServing([&] { handed = second.handOver({QStringLiteral("next.sql")}); });
    EXPECT_TRUE(handed);
    // Only the complete message arrives; the half line is never delivered.
    EXPECT_EQ(received, QStringList{"next.sql"});
    ::close(silent);
}
