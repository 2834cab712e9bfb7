/*
 * Checks the helpers that spread catalog work over Qt's global thread pool: loops cut into chunks,
 * lists built item by item, sorting, and two functions run side by side. The tests count calls or
 * compare with a serial result, and make single pieces throw to see that the failure reaches the
 * caller after the remaining work has ended. BusyPool occupies the whole pool, so a helper that
 * merely waited for a free thread would hang; the caller has to do the work itself. SerialHere is
 * the opposite switch, under which the helpers stay on the calling thread and run in order.
 */
#include "VeltoCore/catalog/OffMainThread.h"

#include <QSemaphore>

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace velto {
namespace {

// Keeps every pool thread busy until released, as long catalog work would.
struct BusyPool {
    QSemaphore started;
    QSemaphore release;
    // Read once, so that the constructor and destructor count the same number of blockers.
    int threads = QThreadPool::globalInstance()->maxThreadCount();

    BusyPool() {
        for (int i = 0; i < threads; ++i) {
            QThreadPool::globalInstance()->start([this] {
                started.release();
                release.acquire();
            });
        }
        // Waits until every blocker is running; before that, a pool thread could still be free for
        // the helper under test.
        started.acquire(threads);
    }
    ~BusyPool() {
        // The blockers must be let go before the wait, or waitForDone would never return. The wait
        // itself keeps the semaphores alive until the last blocker has left them.
        release.release(threads);
        QThreadPool::globalInstance()->waitForDone();
    }
};

TEST(ForEachChunk, EveryItemOnceAlsoWhenThePoolIsBusy) {
    struct Row {
        const char* name;
        qsizetype count;
        qsizetype grain;
        bool busy;
    } rows[] = {
        {"none", 0, 16, false},
        {"one chunk", 10, 16, false},
        {"many chunks", 10007, 64, false},
        {"grain of zero", 5, 0, false},
        {"every pool thread busy", 10007, 64, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Made for the one row that asks for it and destroyed at the end of that round, which
        // frees the pool again.
        std::optional<BusyPool> busy;
        if (row.busy) {
            busy.emplace();
        }
        std::vector<std::atomic<int>> seen(size_t(row.count));
        forEachChunk(row.count, row.grain, [&](qsizetype begin, qsizetype end) {
            EXPECT_LT(begin, end);
            // A grain of 0 counts as 1, so five items then come in chunks of one.
            EXPECT_LE(end - begin, std::max<qsizetype>(1, row.grain));
            for (qsizetype i = begin; i < end; ++i) {
                ++seen[size_t(i)];
            }
        });
        for (const auto& s : seen) {
            ASSERT_EQ(s.load(), 1);
        }
    }
}

TEST(ForEachChunk, AFailingChunkIsRethrownAfterTheOthersEnd) {
    std::atomic<int> done = 0;
    EXPECT_THROW(forEachChunk(1000, 10,
                              [&](qsizetype begin, qsizetype) {
                                  if (begin == 500) {
                                      throw std::runtime_error("chunk");
                                  }
                                  ++done;
                              }),
                 std::runtime_error);
    // 1000 items in tens make 100 chunks. The one beginning at 500 throws before it counts, and
    // the other 99 must have finished by the time the exception arrives.
    EXPECT_EQ(done.load(), 99);
}

TEST(ParallelList, BuildsEveryItemInPlaceAndCleansUpAfterAFailure) {
    const QList<QString> list =
        parallelList<QString>(5000, 128, [](qsizetype i) { return QString::number(i); });
    ASSERT_EQ(list.size(), 5000);
    for (qsizetype i = 0; i < list.size(); ++i) {
        ASSERT_EQ(list[i], QString::number(i));
    }
    EXPECT_TRUE(parallelList<QString>(0, 128, [](qsizetype) { return QString(); }).isEmpty());

    // Items already made are destroyed: the counts of made and destroyed ones must meet.
    static std::atomic<int> alive = 0;
    // The declared copy constructor suppresses the implicit move, so a moved item is counted as a
    // copy as well and no construction escapes the balance.
    struct Counted {
        Counted() { ++alive; }
        Counted(const Counted&) { ++alive; }
        ~Counted() { --alive; }
    };
    EXPECT_THROW(parallelList<Counted>(5000, 128,
                                       [](qsizetype i) {
                                           // 2600 isn't a multiple of 128 (20 * 128 is 2560), so
                                           // the failure doesn't fall on the first item of a
                                           // full-grain chunk.
                                           if (i == 2600) {
                                               throw std::runtime_error("item");
                                           }
                                           return Counted();
                                       }),
                 std::runtime_error);
    EXPECT_EQ(alive.load(), 0);
}

TEST(ParallelSort, OrdersAsStdSort) {
    std::mt19937 random(7);
    for (const size_t n : {size_t(0), size_t(1), size_t(2047), size_t(2049), size_t(50001)}) {
        SCOPED_TRACE(n);
        std::vector<std::pair<int, int>> items(n);
        for (size_t i = 0; i < n; ++i) {
            // The index as second half makes every pair distinct, so there is one correct order
            // and the comparison doesn't depend on whether either sort is stable.
            items[i] = {int(random() % 1000), int(i)}; // many equal first halves
        }
        auto expected = items;
        std::sort(expected.begin(), expected.end());
        parallelSort(items.begin(), items.end(), std::less<>());
        EXPECT_EQ(items, expected);
    }
}

TEST(Alongside, RunsBothAndRethrowsEitherFailure) {
    std::atomic<int> ran = 0;
    alongside([&] { ++ran; }, [&] { ++ran; });
    EXPECT_EQ(ran.load(), 2);
    {
        BusyPool busy; // no pool thread free: the caller runs both
        alongside([&] { ++ran; }, [&] { ++ran; });
        EXPECT_EQ(ran.load(), 4);
    }
    // The other function must still run when this one throws; the final count of 6 is the 4 from
    // before plus one from each failing call.
    EXPECT_THROW(alongside([] { throw std::runtime_error("anywhere"); }, [&] { ++ran; }),
                 std::runtime_error);
    EXPECT_THROW(alongside([&] { ++ran; }, [] { throw std::logic_error("here"); }),
                 std::logic_error);
    EXPECT_EQ(ran.load(), 6);
}

TEST(SerialHere, EveryHelperRunsOnTheCallingThreadInOrder) {
    const auto caller = std::this_thread::get_id();
    std::vector<qsizetype> begins;
    std::vector<int> values(10000);
    std::mt19937 random(7);
    for (int& v : values) {
        v = int(random() % 1000);
    }
    {
        const SerialHere serial;
        { const SerialHere nested; }
        EXPECT_TRUE(SerialHere::active()) << "an inner one ends without ending the outer";
        forEachChunk(10007, 64, [&](qsizetype begin, qsizetype end) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            // 156 full chunks cover 9984 items, which leaves 23 for the last one.
            EXPECT_EQ(end - begin, std::min<qsizetype>(64, 10007 - begin));
            // The vector has no lock: this works only because every chunk runs on the calling
            // thread.
            begins.push_back(begin);
        });
        std::vector<std::thread::id> sides;
        alongside([&] { sides.push_back(std::this_thread::get_id()); },
                  [&] { sides.push_back(std::this_thread::get_id()); });
        EXPECT_EQ(sides, (std::vector<std::thread::id>{caller, caller}));
        parallelSort(values.begin(), values.end(), [&](int a, int b) {
            EXPECT_EQ(std::this_thread::get_id(), caller);
            return a < b;
        });
    }
    ASSERT_EQ(begins.size(), 157u);
    for (size_t i = 0; i < begins.size(); ++i) {
        EXPECT_EQ(begins[i], qsizetype(i) * 64);
    }
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_FALSE(SerialHere::active());
    // Built with false, the guard leaves serial mode off.
    const SerialHere off(false);
    EXPECT_FALSE(SerialHere::active());
}

} // namespace
} // namespace velto
