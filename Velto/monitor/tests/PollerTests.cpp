// The poll loop behind the monitor panes, on a fake clock: the first refresh at once, the
// interval counted from the end of a refresh, pausing, one loop per poller, stopping, and
// the monitor's sections per engine.

#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/MonitorSection.h"
#include "Velto/monitor/Poller.h"
#include "Velto/monitor/tests/FakePollClock.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Runs the poll loop against a clock the tests move by hand, with a refresh that counts its own
// runs. The counter's refresh goes to Poller::start; a gate, where set, holds that refresh
// suspended until the test opens it, as a slow read would. Opening the gate or advancing the clock
// resumes the loop before the call returns, so the expectations can follow directly. The section
// tests at the end need no loop: they check the names both ways and the list an unconnected model
// offers for an engine.
struct Counter {
    int started = 0;
    int finished = 0;
    int running = 0;
    int mostAtOnce = 0;
    // Null lets the refresh run to its end without suspending.
    Gate* gate = nullptr;

    // The running count goes up before the gate and down after it, so a second refresh entering
    // while the first waits would leave mostAtOnce at 2. The coroutine reaches the counter through
    // the lambda's capture, so the returned function and the counter must both outlive a refresh
    // in flight.
    Poller::Refresh refresh() {
        return [this]() -> QCoro::Task<void> {
            ++started;
            ++running;
            mostAtOnce = std::max(mostAtOnce, running);
            if (gate) {
                co_await gate->wait();
            }
            --running;
            ++finished;
        };
    }
};

std::function<bool()> never() {
    return [] { return false; };
}

} // namespace

TEST(Poller, FirstRefreshAtOnceThenOneIntervalAfterTheLastEnded) {
    auto clock = std::make_shared<FakePollClock>();
    Poller poller(clock);
    Counter counter;
    Gate gate;
    counter.gate = &gate;
    poller.start(15s, never(), counter.refresh());
    EXPECT_TRUE(poller.isRunning());
    EXPECT_EQ(counter.started, 1) << "the first refresh does not wait for the interval";
    EXPECT_EQ(clock->pending(), 0u) << "no wait runs beside the refresh";

    // A refresh that outlasts the interval delays the next one instead of overlapping it.
    clock->advance(40s);
    EXPECT_EQ(counter.started, 1);
    gate.open();
    EXPECT_EQ(counter.finished, 1);
    // The refresh ended at 40 s, so 40 + 15 gives 55 s; counted from its start it would have been
    // due at 15 s.
    EXPECT_EQ(clock->nextDue(), 55s) << "the interval counts from the refresh's end";
    // Stops at 54.999 s, one millisecond short of the due time.
    clock->advance(14999ms);
    EXPECT_EQ(counter.started, 1);
    clock->advance(1ms);
    EXPECT_EQ(counter.started, 2);
    clock->advance(15s);
    EXPECT_EQ(counter.started, 3);
    EXPECT_EQ(counter.mostAtOnce, 1);
}

TEST(Poller, PausedPassesSkipTheRefreshButKeepTheRhythm) {
    auto clock = std::make_shared<FakePollClock>();
    Poller poller(clock);
    Counter counter;
    bool paused = true;
    // The flag is captured by reference and asked again on later passes, so flipping it needs no
    // call to the poller.
    poller.start(
        2s, [&] { return paused; }, counter.refresh());
    EXPECT_EQ(counter.started, 0) << "nothing reaches the server while paused";
    clock->advance(10s);
    EXPECT_EQ(counter.started, 0);
    EXPECT_EQ(clock->pending(), 1u) << "the loop still wakes once per interval";
    paused = false;
    clock->advance(2s);
    EXPECT_EQ(counter.started, 1) << "a refresh within one interval of resuming";
}

TEST(Poller, StartingTwiceKeepsTheFirstLoop) {
    auto clock = std::make_shared<FakePollClock>();
    Poller poller(clock);
    Counter first;
    Counter second;
    poller.start(2s, never(), first.refresh());
    const auto task = poller.task();
    poller.start(1s, never(), second.refresh());
    EXPECT_EQ(poller.task(), task);
    // The first loop refreshes at 0, 2 and 4 s, which makes three.
    clock->advance(4s);
    EXPECT_EQ(first.started, 3);
    EXPECT_EQ(second.started, 0) << "the second call's interval and functions are ignored";
}

TEST(Poller, StopEndsTheLoopAndStartBeginsAFreshOne) {
    auto clock = std::make_shared<FakePollClock>();
    Poller poller(clock);
    poller.stop(); // harmless on an idle poller
    EXPECT_FALSE(poller.isRunning());
    Counter counter;
    poller.start(2s, never(), counter.refresh());
    EXPECT_EQ(counter.started, 1);
    poller.stop();
    EXPECT_FALSE(poller.task());
    EXPECT_EQ(clock->pending(), 0u) << "the wait ends with the loop";
    clock->advance(10s);
    EXPECT_EQ(counter.started, 1);
    // The clock isn't moved after this call, so the second refresh can come from the start alone.
    poller.start(2s, never(), counter.refresh());
    EXPECT_EQ(counter.started, 2) << "a new loop refreshes at once";
}

TEST(Poller, ARestartWaitsForTheStoppedLoopsRefresh) {
    auto clock = std::make_shared<FakePollClock>();
    Poller poller(clock);
    Counter counter;
    Gate gate;
    counter.gate = &gate;
    poller.start(2s, never(), counter.refresh());
    poller.stop();                                // the pane left the screen mid-read…
    poller.start(2s, never(), counter.refresh()); // …and came straight back
    EXPECT_EQ(counter.started, 1) << "the new loop's first refresh waits for the old one";
    // An opened gate stays open: the old refresh ends, then the new loop's refresh passes straight
    // through and the loop goes to sleep.
    gate.open();
    EXPECT_EQ(counter.started, 2);
    EXPECT_EQ(counter.mostAtOnce, 1);
    EXPECT_EQ(clock->pending(), 1u) << "only the running loop sleeps";
    clock->advance(2s);
    EXPECT_EQ(counter.started, 3);
}

TEST(Poller, ALoopOutlivingItsPollerStopsWithIt) {
    auto clock = std::make_shared<FakePollClock>();
    Counter counter;
    {
        // The inner scope destroys the poller while its loop sleeps, with no call to stop.
        Poller poller(clock);
        poller.start(2s, never(), counter.refresh());
    }
    EXPECT_EQ(clock->pending(), 0u);
    clock->advance(10s);
    EXPECT_EQ(counter.started, 1);
}

TEST(MonitorSection, RawValuesTitlesAndOfferedSections) {
    const struct {
        MonitorSection section;
        const char* raw;
        const char* title;
    } rows[] = {
        {MonitorSection::sessions, "sessions", "Sessions"},
        {MonitorSection::locks, "locks", "Locks"},
        {MonitorSection::tables, "tables", "Tables"},
        {MonitorSection::queries, "queries", "Queries"},
        {MonitorSection::health, "health", "Health"},
        {MonitorSection::nodes, "nodes", "Nodes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(MonitorSections::rawValue(row.section), QString::fromUtf8(row.raw));
        EXPECT_EQ(MonitorSections::fromRawValue(QString::fromUtf8(row.raw)), row.section);
        EXPECT_EQ(MonitorSections::title(row.section), QString::fromUtf8(row.title));
    }
    // Raw values match by exact case, so a title isn't accepted in place of one.
    EXPECT_EQ(MonitorSections::fromRawValue(QStringLiteral("Sessions")), std::nullopt);
    EXPECT_EQ(MonitorSections::fromRawValue(QString()), std::nullopt);

    using S = MonitorSection;
    const struct {
        DatabaseEngine engine;
        QList<S> sections;
    } engines[] = {
        {DatabaseEngine::postgres, {S::sessions, S::locks, S::tables, S::queries, S::health}},
        {DatabaseEngine::mysql, {S::sessions, S::locks, S::tables, S::queries}},
        {DatabaseEngine::mssql, {S::sessions, S::locks, S::tables, S::queries}},
        {DatabaseEngine::redis, {S::sessions}},
    };
    for (const auto& row : engines) {
        ConnectionProfile profile;
        profile.name = QStringLiteral("offline");
        profile.engineValue = row.engine;
        // Nothing connects here, so the list has to follow from the engine in the profile.
        ActivityMonitorModel model(
            DatabaseSession::create(profile, profile.pgConfig(std::nullopt, std::nullopt)));
        SCOPED_TRACE(int(row.sections.size()));
        EXPECT_EQ(model.sections(), row.sections);
    }
}
