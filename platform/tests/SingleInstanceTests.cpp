// The one-instance guard: a second launch hands its arguments over and the first takes them.

#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace velto;

namespace {

// Runs the event loop until `done` or the time is up.
void spin(const std::atomic<bool>& done, int ms = 5000) {
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done) {
            loop.quit();
        }
    });
    tick.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TEST(SingleInstance, TheSecondLaunchHandsItsArgumentsToTheFirst) {
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("velto-test"), dir.path());
    ASSERT_TRUE(first.claim());
    QStringList received;
    QObject::connect(&first, &SingleInstance::argumentsReceived,
                     [&](const QStringList& args) { received = args; });

    // Only the user may connect to the socket.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(first.path()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    SingleInstance second(QStringLiteral("velto-test"), dir.path());
    std::atomic<bool> done = false;
    std::atomic<bool> handed = false;
    // The second launch blocks as a real second process would; the first serves it.
    std::thread launch([&] {
        handed = second.handOver({QStringLiteral("/tmp/a b.sql"), QStringLiteral("ünïcode")});
        done = true;
    });
    spin(done);
    launch.join();
    EXPECT_TRUE(handed);
    EXPECT_EQ(received, (QStringList{"/tmp/a b.sql", "ünïcode"}));
}

TEST(SingleInstance, ASocketLeftByACrashedInstanceIsTakenOver) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("velto-test"));
    // A plain file where the socket was: nobody answers on it.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    SingleInstance instance(QStringLiteral("velto-test"), dir.path());
    EXPECT_TRUE(instance.claim());
    SingleInstance later(QStringLiteral("velto-test"), dir.path());
    EXPECT_FALSE(later.claim());
}

TEST(SingleInstance, AnOversizedOrBrokenHandOverIsDropped) {
    QTemporaryDir dir;
    SingleInstance first(QStringLiteral("velto-test"), dir.path());
    ASSERT_TRUE(first.claim());
    int received = 0;
    QObject::connect(&first, &SingleInstance::argumentsReceived, [&] { ++received; });
    std::atomic<bool> done = false;
    std::thread peer([&] {
        QLocalSocket junk;
        junk.connectToServer(first.path());
        if (junk.waitForConnected(2000)) {
            junk.write("{not json}\n");
            junk.waitForBytesWritten(2000);
            junk.waitForDisconnected(2000);
        }
        QLocalSocket flood;
        flood.connectToServer(first.path());
        if (flood.waitForConnected(2000)) {
            flood.write(QByteArray(SingleInstance::maxMessageBytes + 10, 'x'));
            flood.waitForBytesWritten(5000);
            flood.waitForDisconnected(5000);
        }
        done = true;
    });
    spin(done, 10000);
    peer.join();
    EXPECT_EQ(received, 0);
}
