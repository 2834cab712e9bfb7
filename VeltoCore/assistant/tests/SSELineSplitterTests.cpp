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

} // namespace
} // namespace velto
