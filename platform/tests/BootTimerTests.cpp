// The boot-clock timer and the log categories.

#include "platform/BootTimer.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <time.h>

using namespace velto;
using namespace std::chrono_literals;

TEST(BootTimer, FiresOnceAfterItsIntervalOnTheBootClock) {
    BootTimer timer;
    int fired = 0;
    QObject::connect(&timer, &BootTimer::timeout, [&] { ++fired; });
    // Taken before start, so the time measured at the end can't come out shorter than the
    // interval.
    const int64_t before = BootTimer::now();
    timer.start(50ms);
    ASSERT_TRUE(timer.deadline().has_value());
    // The deadline is an instant of CLOCK_BOOTTIME, not of the steady clock.
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const int64_t bootNow = int64_t(boot.tv_sec) * 1000000000 + boot.tv_nsec;
    // In nanoseconds: 50 ms is 50e6, give or take 20 ms. The clock is read after start, so the
    // difference falls slightly under 50e6.
    EXPECT_NEAR(double(*timer.deadline() - bootNow), 50e6, 20e6);

    QEventLoop loop;
    // Connected after the counter; slots run in the order of connection, so the count is already
    // raised when the loop quits.
    QObject::connect(&timer, &BootTimer::timeout, &loop, &QEventLoop::quit);
    // Ends the loop if the timeout never comes; the count then stays 0 and the test fails instead
    // of hanging.
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(fired, 1);
    EXPECT_GE(BootTimer::now() - before, 50'000'000);
    EXPECT_FALSE(timer.isActive());
}

TEST(BootTimer, StoppedTimerNeverFiresAndRestartMovesTheDeadline) {
    BootTimer timer;
    int fired = 0;
    QObject::connect(&timer, &BootTimer::timeout, [&] { ++fired; });
    timer.start(20ms);
    timer.stop();
    QEventLoop loop;
    // Four times the stopped interval, long enough for a timer still running to show itself.
    QTimer::singleShot(80, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(fired, 0);

    timer.start(10s);
    const int64_t first = *timer.deadline();
    // Restarted without a stop. The deadlines lie about 10 s apart, and 9 s leaves room for
    // rounding; neither is waited for.
    timer.start(20s);
    EXPECT_GT(*timer.deadline(), first + 9'000'000'000);
}

TEST(Logging, PrivateValuesAreHiddenUnlessTurnedOn) {
    Logging::setShowsPrivateValues(false);
    EXPECT_EQ(Logging::privateValue("alice@db"), "<private>");
    Logging::setShowsPrivateValues(true);
    EXPECT_EQ(Logging::privateValue("alice@db"), "alice@db");
    // The switch is static and outlives the test, so it goes back to hiding.
    Logging::setShowsPrivateValues(false);
}

TEST(Logging, CategoriesAreNamedUnderTheSubsystemAndMadeOnce) {
    const QLoggingCategory& a = Logging::category("Session");
    const QLoggingCategory& b = Logging::category("Session");
    EXPECT_EQ(&a, &b);
    EXPECT_STREQ(a.categoryName(), "com.dunfeltix.Velto.Session");
    EXPECT_STREQ(Logging::category("Query").categoryName(), "com.dunfeltix.Velto.Query");
}
