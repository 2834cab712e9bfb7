#include "VeltoCore/transfer/ReadAhead.h"

#include <QList>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace velto;

namespace {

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
    QThread::msleep(100);
    // Two results queued and one waiting for room.
    EXPECT_EQ(produced->load(), 3);
    QList<int> got;
    while (std::optional<int> v = pull(*reader)) {
        got << *v;
    }
    EXPECT_EQ(got, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(pull(*reader), std::nullopt);
}

TEST(ReadAhead, FailuresArriveWhereTheyHappen) {
    auto failsToOpen = ReadAhead<int>::start([] { throw std::runtime_error("no file"); },
                                             [] { return std::optional<int>(1); });
    EXPECT_THROW(failsToOpen->prepared().waitForFinished(), std::runtime_error);

    auto n = std::make_shared<int>(0);
    auto failsLater = ReadAhead<int>::start({}, [n]() -> std::optional<int> {
        if (++*n == 3) {
            throw std::runtime_error("read failed");
        }
        return *n;
    });
    EXPECT_EQ(pull(*failsLater), 1);
    EXPECT_EQ(pull(*failsLater), 2);
    EXPECT_THROW(pull(*failsLater), std::runtime_error);
}
