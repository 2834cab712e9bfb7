/*
 * Checks how waitForSocket ends: at once when the socket is ready, later when the peer sends, or
 * with a PGError when the deadline passes or there is no socket. Each test works on its own
 * connected pair of Unix stream sockets, waiting on fd[0] and writing to fd[1] to make it
 * readable. runTask drives the coroutine, and waitError turns an expected failure into a value
 * whose kind and message can be compared.
 */
#include "PGClient/SocketWait.h"
#include "ClientCore/PGError.h"

#include "testsupport/RunTask.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

using namespace velto;
using velto::test::runTask;

namespace {

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~SocketPair() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

PGError waitError(int socket, SocketEvents events, std::optional<BootInstant> deadline) {
    try {
        runTask(waitForSocket(socket, events, deadline), std::chrono::seconds(5));
    } catch (const PGError& e) {
        return e;
    }
    // Without a throw the failure is recorded here, and the default error lets the caller's loop
    // go on to its next row.
    ADD_FAILURE() << "the wait should have failed";
    return {};
}

} // namespace

TEST(SocketWait, WritableSocketCompletesAtOnce) {
    SocketPair pair;
    QElapsedTimer timer;
    timer.start();
    // Nothing has been sent, so with readOrWrite only the write side can end this wait.
    runTask(waitForSocket(pair.fd[0], SocketEvents::readOrWrite), std::chrono::seconds(5));
    runTask(waitForSocket(pair.fd[0], SocketEvents::write), std::chrono::seconds(5));
    EXPECT_LT(timer.elapsed(), 1000);
}

TEST(SocketWait, ReadWaitsUntilThePeerSends) {
    SocketPair pair;
    QTimer::singleShot(100, [&pair] { (void)::write(pair.fd[1], "x", 1); });
    QElapsedTimer timer;
    timer.start();
    runTask(waitForSocket(pair.fd[0], SocketEvents::read), std::chrono::seconds(5));
    // The bound sits 10 ms below the timer's 100 ms, so a slightly early timer doesn't fail the
    // test.
    EXPECT_GE(timer.elapsed(), 90);
}

TEST(SocketWait, DeadlinesAndClosedSockets) {
    SocketPair pair;
    struct Row {
        const char* name;
        int socket;
        std::optional<BootInstant> deadline;
        PGError::Kind kind;
        QString message;
    };
    const Row rows[] = {
        {"deadline passed already", pair.fd[0], BootInstant::after(-1000), PGError::Kind::timeout,
         "Timed out waiting for the server"},
        {"deadline passes while waiting", pair.fd[0], BootInstant::after(50),
         PGError::Kind::timeout, "Timed out waiting for the server"},
        {"no socket", -1, std::nullopt, PGError::Kind::connectionLost, "The connection is closed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PGError e = waitError(row.socket, SocketEvents::read, row.deadline);
        EXPECT_EQ(e.kind, row.kind);
        EXPECT_EQ(e.message, row.message);
    }
}

TEST(SocketWait, SocketBeforeDeadlineWins) {
    SocketPair pair;
    (void)::write(pair.fd[1], "x", 1);
    runTask(waitForSocket(pair.fd[0], SocketEvents::read, BootInstant::after(5000)),
            std::chrono::seconds(5));
}
