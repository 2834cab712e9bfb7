// The wake report: logind's PrepareForSleep(false) becomes didWake, true becomes willSleep.

#include "platform/SleepWatcher.h"

#include <gtest/gtest.h>

using namespace velto;

TEST(SleepWatcher, PrepareForSleepFalseReportsTheWake) {
    SleepWatcher watcher(SleepWatcher::Source::none);
    EXPECT_FALSE(watcher.isSubscribed());
    int wakes = 0;
    int sleeps = 0;
    QObject::connect(&watcher, &SleepWatcher::didWake, [&] { ++wakes; });
    QObject::connect(&watcher, &SleepWatcher::willSleep, [&] { ++sleeps; });
    watcher.handlePrepareForSleep(true);
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(wakes, 0);
    watcher.handlePrepareForSleep(false);
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(wakes, 1);
}

TEST(SleepWatcher, WithoutASystemBusItStillConstructs) {
    // The test machine may or may not have a system bus; either way nothing throws and the
    // in-memory path still reports.
    SleepWatcher watcher(SleepWatcher::Source::systemBus);
    int wakes = 0;
    QObject::connect(&watcher, &SleepWatcher::didWake, [&] { ++wakes; });
    watcher.handlePrepareForSleep(false);
    EXPECT_EQ(wakes, 1);
}
