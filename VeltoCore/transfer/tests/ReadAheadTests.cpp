/*
 * Checks two helpers that move work to another thread: ReadAhead, which produces values before
 * they are asked for, and WriteBehind, which runs pushed steps for a caller that carries on. Both
 * report through QFuture, so a failure on the other side surfaces as an exception when the test
 * waits. Counters and flags are held by shared_ptr and captured by value, which keeps them alive
 * for as long as a callback does. Short sleeps give work that should not happen the time to show
 * itself.
 */
#include "VeltoCore/transfer/ReadAhead.h"
#include "VeltoCore/transfer/WriteBehind.h"

#include <QList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <semaphore>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace velto;

namespace {

// Blocks until the next value is there; nullopt means the end, and a producer's exception is
// rethrown here.
template <typename T>
std::optional<T> pull(ReadAhead<T>& reader) {
    QFuture<std::optional<T>> next = reader.next();
    next.waitForFinished();
    return next.result();
}

} // namespace

TEST(ReadAhead, KeepsAtMostItsDepthWaitingAndEndsWithTheProducer) {
    auto produced = std::make_shared<std::atomic<int>>(0);
    auto reader = ReadAhead<int>::start(
        {},
        [produced]() -> std::optional<int> {
            const int n = ++*produced;
            return n > 10 ? std::nullopt : std::optional<int>(n);
        },
        2);
    reader->prepared().waitForFinished();
    // Lets the producer run as far as it can: with no limit it would reach 11 calls, the last
    // giving nullopt.
    QThread::msleep(100);
    // Two results queued and one waiting for room.
    EXPECT_EQ(produced->load(), 3);
    QList<int> got;
    while (std::optional<int> v = pull(*reader)) {
        got << *v;
    }
    EXPECT_EQ(got, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Asking again after the end must give the end again, not block.
    EXPECT_EQ(pull(*reader), std::nullopt);
}

TEST(ReadAhead, FailuresArriveWhereTheyHappen) {
    auto failsToOpen = ReadAhead<int>::start([] { throw std::runtime_error("no file"); },
                                             [] { return std::optional<int>(1); });
    EXPECT_THROW(failsToOpen->prepared().waitForFinished(), std::runtime_error);

    auto n = std::make_shared<int>(0);
    auto failsLater = ReadAhead<int>::start({}, [n]() -> std::optional<int> {
        // Calls 1 and 2 return values and call 3 throws, so the failure must come third, not
        // overtake the values before it.
        if (++*n == 3) {
            throw std::runtime_error("read failed");
        }
        return *n;
    });
    EXPECT_EQ(pull(*failsLater), 1);
    EXPECT_EQ(pull(*failsLater), 2);
    EXPECT_THROW(pull(*failsLater), std::runtime_error);
}

TEST(WriteBehind, RunsStepsInOrderOffTheCallersThreadAndStopsAtTheFirstFailure) {
    const std::thread::id caller = std::this_thread::get_id();
    auto ran = std::make_shared<std::vector<int>>();
    auto discarded = std::make_shared<std::atomic<bool>>(false);
    // Starts true and is only ever ANDed, so a single callback on the caller's thread leaves it
    // false.
    auto offCaller = std::make_shared<std::atomic<bool>>(true);
    auto writer = WriteBehind::start(
        [discarded, offCaller, caller] {
            *discarded = true;
            *offCaller = *offCaller && std::this_thread::get_id() != caller;
        },
        2);
    for (int i = 1; i <= 5; ++i) {
        QFuture<void> room = writer->push([ran, offCaller, caller, i] {
            *offCaller = *offCaller && std::this_thread::get_id() != caller;
            QThread::msleep(5);
            if (i == 4) {
                throw std::runtime_error("disk full");
            }
            ran->push_back(i);
        });
        // Steps 4 and 5 are not waited for here, since their futures may already carry step 4's
        // exception.
        if (i < 4) {
            room.waitForFinished();
        }
    }
    QFuture<void> drained = writer->drain();
    EXPECT_THROW(drained.waitForFinished(), std::runtime_error);
    // Step 4 throws before its push_back, and step 5 must not run after it.
    EXPECT_EQ(*ran, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(*discarded);
    EXPECT_TRUE(*offCaller);
    QFuture<void> later = writer->push([ran] { ran->push_back(6); });
    EXPECT_THROW(later.waitForFinished(), std::runtime_error);
    QThread::msleep(20);
    EXPECT_EQ(ran->size(), 3u);
}

TEST(WriteBehind, AbandonDropsTheWaitingStepsAndDiscards) {
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto discarded = std::make_shared<std::atomic<bool>>(false);
    auto writer = WriteBehind::start([discarded] { *discarded = true; });
    writer->push([ran] {
        // Keeps the first step busy so that the second is still waiting when abandon is called.
        QThread::msleep(50);
        ++*ran;
    });
    writer->push([ran] { ++*ran; });
    writer->abandon().waitForFinished();
    EXPECT_TRUE(*discarded);
    // Either 0 or 1 passes, depending on whether the first step had begun; 2 would mean the
    // waiting step ran.
    EXPECT_LE(ran->load(), 1);
}

// Mended: while the failed step's discard ran, a drain reported success and a push was
// queued and run.
TEST(WriteBehind, AFailureHoldsWhileItsDiscardRuns) {
    // One semaphore reports that the discard has begun, the other holds it there, so the overlap
    // does not depend on timing.
    auto discarding = std::make_shared<std::binary_semaphore>(0);
    auto release = std::make_shared<std::binary_semaphore>(0);
    auto writer = WriteBehind::start([discarding, release] {
        discarding->release();
        release->acquire();
    });
    writer->push([] { throw std::runtime_error("disk full"); });
    discarding->acquire();
    QFuture<void> drained = writer->drain();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    QFuture<void> later = writer->push([ran] { *ran = true; });
    // Must precede the waits below, as the futures may finish only once the discard returns.
    release->release();
    EXPECT_THROW(drained.waitForFinished(), std::runtime_error);
    EXPECT_THROW(later.waitForFinished(), std::runtime_error);
    QThread::msleep(20);
    EXPECT_FALSE(*ran);
}
