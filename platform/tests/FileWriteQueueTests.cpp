/*
 * Runs the write queue with real files and threads and judges it by what the files hold in the
 * end. Writes are queued under a path: those of one path keep their order, and a newer one
 * replaces one still waiting. Jobs may run on another thread after enqueue returns, so each test
 * flushes before it reads a file or lets the variables its jobs use go.
 */
#include "platform/FileWriteQueue.h"

#include "platform/AppPaths.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace velto;

namespace {

// A file that can't be opened reads as empty, which none of the expected contents is.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Saves queued while a slow write was under way must land newest last: an older snapshot
// written after a newer one would bring back text the user had already replaced.
TEST(FileWriteQueue, ALaterWriteIsNeverOverwrittenByAnEarlierOne) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    FileWriteQueue queue;
    // Guards the list, since the jobs may run on different threads.
    std::mutex order;
    std::vector<int> written;
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    auto writer = [&](int n, bool slow) {
        // The number and the flag are copied because the job outlives this call; the rest is by
        // reference and stays valid until the flush below.
        return [&, n, slow] {
            if (slow) {
                started = true;
                while (!release) {
                    std::this_thread::yield();
                }
            }
            AppPaths::writePrivateFile(path, QByteArray::number(n));
            const std::lock_guard lock(order);
            written.push_back(n);
        };
    };
    queue.enqueue(path, writer(0, true));
    // The first job must have begun before more are queued. Still waiting, it would be replaced
    // like the others, and the list would be {50} instead of {0, 50}.
    while (!started) {
        std::this_thread::yield();
    }
    for (int n = 1; n <= 50; ++n) {
        queue.enqueue(path, writer(n, false));
    }
    release = true;
    queue.flush(path);
    EXPECT_EQ(contents(path), "50");
    // The first write and the newest; the ones in between were superseded before they began.
    EXPECT_EQ(written, (std::vector<int>{0, 50}));
}

TEST(FileWriteQueue, WritesFromManyThreadsEndWithTheLastQueuedAndFlushWaitsForAll) {
    QTemporaryDir dir;
    FileWriteQueue queue;
    const QString a = dir.filePath("a.json"), b = dir.filePath("b.json");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < 100; ++n) {
                // Each thread alternates between the files, and odd and even threads start on
                // different ones, so all four compete for both paths.
                const QString path = (n + t) % 2 ? a : b;
                queue.enqueue(path, [path, t, n] {
                    AppPaths::writePrivateFile(path, QByteArray::number(t * 1000 + n));
                });
            }
        });
    }
    for (std::thread& thread : threads) {
        // Only after the joins is "last" really the last: a running thread could still queue a
        // newer write.
        thread.join();
    }
    queue.enqueue(a, [a] { AppPaths::writePrivateFile(a, "last a"); });
    queue.enqueue(b, [b] { AppPaths::writePrivateFile(b, "last b"); });
    queue.flushAll();
    EXPECT_EQ(contents(a), "last a");
    EXPECT_EQ(contents(b), "last b");
}

TEST(FileWriteQueue, FlushRunsAWaitingWriteOnTheCallingThread) {
    QTemporaryDir dir;
    const QString path = dir.filePath("state.json");
    FileWriteQueue queue;
    queue.enqueue(path, [path] { AppPaths::writePrivateFile(path, "written"); });
    queue.flush(path);
    EXPECT_EQ(contents(path), "written");
    queue.flush(path); // nothing queued: returns at once
}
