#include "VeltoCore/assistant/SSELineSplitter.h"

#include <QList>

#include <gtest/gtest.h>

namespace velto {
namespace {

QList<QByteArray> split(const QList<QByteArray>& chunks) {
    SSELineSplitter splitter;
    QList<QByteArray> lines;
    for (const QByteArray& chunk : chunks) {
        splitter.feed(chunk, [&](QByteArrayView line) { lines << line.toByteArray(); });
    }
    return lines;
}

TEST(SSELineSplitter, CRLFAndCRAndLFEndLines) {
    EXPECT_EQ(split({"a\r\nb\rc\nd"}), (QList<QByteArray>{"a", "b", "c"}));
    EXPECT_EQ(split({"a\r", "\nb\r", "\r\n"}), (QList<QByteArray>{"a", "b", ""}));
    EXPECT_EQ(split({"a\n\n"}), (QList<QByteArray>{"a", ""}));
    EXPECT_EQ(split({"da", "ta: x", "y\n"}), (QList<QByteArray>{"data: xy"}));
    EXPECT_EQ(split({"\r\r"}), (QList<QByteArray>{"", ""}));
}

// A line longer than the limit, finished or still open, stops the splitter for good.
TEST(SSELineSplitter, ALineOverTheLimitStopsIt) {
    SSELineSplitter splitter(8);
    QList<QByteArray> lines;
    const auto take = [&](QByteArrayView line) { lines << line.toByteArray(); };
    EXPECT_TRUE(splitter.feed("12345678\nabc", take));
    EXPECT_TRUE(splitter.feed("defgh", take));
    EXPECT_FALSE(splitter.feed("i", take)) << "the open line is held only up to the limit";
    EXPECT_FALSE(splitter.feed("\nok\n", take));
    EXPECT_EQ(lines, QList<QByteArray>{"12345678"});
    EXPECT_TRUE(splitter.overflowed());
    SSELineSplitter whole(4);
    EXPECT_FALSE(whole.feed("12345\n", take));
}

} // namespace
} // namespace velto
