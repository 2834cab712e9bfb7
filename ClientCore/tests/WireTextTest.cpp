#include "ClientCore/WireText.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

QByteArray everyByte() {
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += char(b);
    }
    return bytes;
}

} // namespace

// A file that wasn't valid UTF-8 was read again as Latin-1 and sent as UTF-8, every byte of
// 0x80 and above doubled: bytes that aren't text now come back out as themselves.
TEST(WireText, BytesThatAreNotTextComeBackAsThemselves) {
    struct Row {
        const char* name;
        QByteArray bytes;
        WireEncoding encoding;
    };
    const Row rows[] = {
        {"one 0xFF", "select 1; -- \xFF\n", WireEncoding::utf8},
        {"UTF-8 text and raw bytes", "Jos\xC3\xA9 \x89PNG\x00\xFF\x10\xE2\x82\xAC\x00",
         WireEncoding::utf8},
        {"every byte value", everyByte(), WireEncoding::utf8},
        {"a cut sequence at the end", "a\xE2\x82", WireEncoding::utf8},
        {"an overlong form", "\xC0\xAF", WireEncoding::utf8},
        {"an encoded surrogate", "\xED\xB3\xBF", WireEncoding::utf8},
        {"emoji", "\xF0\x9F\x98\x80", WireEncoding::utf8},
        {"a byte-order mark", "\xEF\xBB\xBFselect", WireEncoding::utf8},
        {"latin1, every byte", everyByte(), WireEncoding::latin1},
        {"MySQL latin1, every byte", everyByte(), WireEncoding::mysqlLatin1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString text = decodeKeepingBytes(row.bytes, row.encoding);
        const std::optional<QByteArray> back = encodeKeepingBytes(text, row.encoding);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->toHex(), row.bytes.toHex());
    }
    // Valid text decodes as text; each byte that isn't is one U+DCXY.
    EXPECT_EQ(decodeKeepingBytes("Jos\xC3\xA9"), u"José"_qs);
    EXPECT_EQ(decodeKeepingBytes("a\xFF"
                                 "b"),
              QStringLiteral("a") + QChar(0xDCFF) + QStringLiteral("b"));
    EXPECT_EQ(decodeKeepingBytes("\xEF\xBB\xBF"), u"\uFEFF"_qs);
    EXPECT_EQ(decodeKeepingBytes("caf\xE9", WireEncoding::latin1), u"café"_qs);
    EXPECT_EQ(decodeKeepingBytes("\x80", WireEncoding::mysqlLatin1), u"€"_qs);
    // What an encoding has no byte for isn't sent at all.
    char32_t unsent = 0;
    EXPECT_FALSE(encodeKeepingBytes(u"a😀"_qs, WireEncoding::latin1, &unsent));
    EXPECT_EQ(unsent, U'😀');
    EXPECT_EQ(encodeKeepingBytes(u"€"_qs, WireEncoding::mysqlLatin1)->toHex(), "80");
    EXPECT_FALSE(encodeKeepingBytes(u"€"_qs, WireEncoding::latin1));
}

TEST(WireText, LoneSurrogatesSurviveTheirEscape) {
    const QString texts[] = {
        u"plain"_qs,
        QStringLiteral("a") + QChar(0xDCFF) + QStringLiteral("b"),
        QString(QChar(0xFDD0)) + QChar(0xFDD0) + QChar(0xDC80),
        QString(QChar(0xD800)) + QStringLiteral("x") + QChar(0xDFFF),
        u"emoji 😀 stays a pair"_qs,
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QString escaped = escapeLoneSurrogates(text);
        EXPECT_FALSE(holdsLoneSurrogate(escaped));
        // What a JSON writer makes of it (UTF-8) reads back the same.
        EXPECT_EQ(unescapeLoneSurrogates(QString::fromUtf8(escaped.toUtf8())), text);
    }
}
