/*
 * Drives short timer-based coroutines through runTask and checks the three ways a wait can end:
 * the task's value comes back, its exception is thrown again, or a TaskTimeout names the task.
 */
#include "testsupport/RunTask.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using velto::test::runTask;

namespace {

QCoro::Task<int> answerLater(std::chrono::milliseconds delay) {
    // The timer lives in the coroutine's frame, so it lasts through the suspension.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
    co_return 42;
}

QCoro::Task<void> failLater() {
    co_await answerLater(1ms);
    throw std::logic_error("boom");
}

} // namespace

TEST(RunTask, ReturnsTheValueAndKeepsTheLoopTurning) {
    velto::test::LoopTicker ticker(1ms);
    EXPECT_EQ(runTask(answerLater(50ms)), 42);
    EXPECT_GT(ticker.ticks(), 0);
}

TEST(RunTask, RethrowsTheTasksException) {
    EXPECT_THROW(runTask(failLater()), std::logic_error);
}

TEST(RunTask, TimesOutWithTheTasksName) {
    try {
        // The 20 ms limit passes long before the 200 ms answer.
        runTask(answerLater(200ms), 20ms, "the slow answer");
        FAIL() << "expected a timeout";
    } catch (const velto::test::TaskTimeout& timeout) {
        EXPECT_STREQ(timeout.what(), "timed out after 20 ms waiting for the slow answer");
    }
    // Let the abandoned task end, so its frame is not left behind.
    velto::test::spinFor(300ms);
}
