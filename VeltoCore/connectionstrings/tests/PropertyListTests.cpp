#include "VeltoCore/connectionstrings/PropertyList.h"

#include "VeltoCore/connectionstrings/tests/PropertyListFixtures.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace velto {
namespace {

using Array = PropertyList::Array;
using Dictionary = PropertyList::Dictionary;

PropertyList text(const char* s) {
    return PropertyList{QString::fromUtf8(s)};
}
PropertyList integer(std::int64_t n) {
    return PropertyList{n};
}

using fixtures::binaryConnections;
using fixtures::binaryScalars;
using fixtures::hex;

TEST(PropertyListTest, ReadsTheBinaryForm) {
    const auto list = PropertyList::read(binaryConnections);
    ASSERT_TRUE(list);
    const PropertyList expected{Array{
        PropertyList{Dictionary{
            {"Driver", text("PostgreSQL")},
            {"ConnectionName", text("Reports")},
            {"DatabaseHost", text("reporting.example.com")},
            {"DatabasePort", integer(5433)},
            {"tLSMode", integer(4)},
            {"isOverSSH", PropertyList{true}},
            {"ServerAddress", text("bastion")},
            {"ServerPort", integer(2222)},
            {"ServerUser", text("ops")},
        }},
        PropertyList{Dictionary{
            {"Driver", text("SQLite")},
            {"DatabasePath", text("~/data/app.db")},
            {"ConnectionName", text("Café")},
        }},
    }};
    EXPECT_EQ(*list, expected);
}

TEST(PropertyListTest, ReadsBinaryScalars) {
    const auto list = PropertyList::read(binaryScalars);
    ASSERT_TRUE(list);
    const PropertyList expected{Dictionary{
        {"r", PropertyList{1.5}},
        {"d", PropertyList{QDateTime(QDate(2001, 1, 2), QTime(0, 0), QTimeZone::utc())}},
        {"b", PropertyList{QByteArray("\x01\x02\xFF", 3)}},
        {"n", integer(-1)},
    }};
    EXPECT_EQ(*list, expected);
}

TEST(PropertyListTest, ReadsTheXMLForm) {
    const QByteArray xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<!-- a comment -->
<dict>
	<key>text</key>
	<string>a &amp; b &lt;c&gt; “d”</string>
	<key>empty</key>
	<string/>
	<key>spaces</key>
	<string>  kept  </string>
	<key>numbers</key>
	<array>
		<integer>42</integer>
		<integer>-7</integer>
		<integer>0x1F</integer>
		<real>2.5</real>
	</array>
	<key>flags</key>
	<array><true/><false/></array>
	<key>when</key>
	<date>2026-12-18T10:30:00Z</date>
	<key>bytes</key>
	<data>
	AQL/
	</data>
	<key>nested</key>
	<dict><key>inner</key><array/></dict>
	<key>text</key>
	<string>the later duplicate wins</string>
</dict>
</plist>
)";
    const auto list = PropertyList::read(xml);
    ASSERT_TRUE(list);
    const PropertyList expected{Dictionary{
        {"text", text("the later duplicate wins")},
        {"empty", text("")},
        {"spaces", text("  kept  ")},
        {"numbers", PropertyList{Array{integer(42), integer(-7), integer(31), PropertyList{2.5}}}},
        {"flags", PropertyList{Array{PropertyList{true}, PropertyList{false}}}},
        {"when", PropertyList{QDateTime(QDate(2026, 12, 18), QTime(10, 30), QTimeZone::utc())}},
        {"bytes", PropertyList{QByteArray("\x01\x02\xFF", 3)}},
        {"nested", PropertyList{Dictionary{{"inner", PropertyList{Array{}}}}}},
    }};
    EXPECT_EQ(*list, expected);
    EXPECT_EQ(list->find("spaces"), &std::get<Dictionary>(list->value)[2].value);
    EXPECT_EQ(list->find("missing"), nullptr);
}

TEST(PropertyListTest, RefusesMalformedInput) {
    QByteArray truncated = binaryConnections;
    truncated.chop(1);
    QByteArray badTop = binaryConnections;
    badTop[badTop.size() - 9] = 0x19; // top object 25 of 25
    QByteArray badTable = binaryConnections;
    badTable[badTable.size() - 1] = char(0xF7); // the table would run into the trailer
    QByteArray zeroOffsetSize = binaryConnections;
    zeroOffsetSize[zeroOffsetSize.size() - 26] = 0;
    QByteArray badRef = binaryConnections;
    badRef[9] = 0x40; // the root array refers to object 64
    QByteArray badOffset = binaryConnections;
    badOffset[0xF6 + 3] = 0x02; // object 3 would lie in the header
    QByteArray longString = binaryConnections;
    longString[0x5B + 2] = char(0xFF); // 255 characters do not fit
    QByteArray numberKey = binaryConnections;
    numberKey[0x1E + 1] = 0x0A; // a dictionary key that is the integer 5433
    QByteArray oldVersion = binaryConnections;
    oldVersion[7] = '1';

    const struct {
        const char* name;
        QByteArray bytes;
    } rows[] = {
        {"empty", {}},
        {"magic only", "bplist00"},
        {"truncated", truncated},
        {"top object out of range", badTop},
        {"offset table overlaps the trailer", badTable},
        {"offset size 0", zeroOffsetSize},
        {"reference out of range", badRef},
        {"object offset outside the objects", badOffset},
        {"string longer than the file", longString},
        {"dictionary key that is no text", numberKey},
        {"other binary version", oldVersion},
        // Object 0 is an array that holds itself.
        {"cycle", hex("62 70 6C 69 73 74 30 30 A1 00 08"
                      "00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 01"
                      "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0A")},
        {"no XML", "just text"},
        {"empty plist element", "<plist/>"},
        {"two values in plist", "<plist><true/><false/></plist>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"value without key", "<plist><dict><string>a</string></dict></plist>"},
        {"unknown element", "<plist><thing/></plist>"},
        {"integer that is no number", "<plist><integer>abc</integer></plist>"},
        {"integer beyond 64 bits", "<plist><integer>99999999999999999999</integer></plist>"},
        {"text inside true", "<plist><true>yes</true></plist>"},
        {"bad date", "<plist><date>yesterday</date></plist>"},
        {"bad base64", "<plist><data>!!!!</data></plist>"},
        {"element inside a string", "<plist><string>a<b/></string></plist>"},
        {"unclosed", "<plist><array><string>a</string>"},
        {"second root element", "<plist><true/></plist><plist/>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PropertyList::read(row.bytes), std::nullopt);
    }
}

TEST(PropertyListTest, DeepNestingIsRefused) {
    QByteArray xml = "<plist>";
    for (int i = 0; i < 5000; ++i) {
        xml += "<array>";
    }
    for (int i = 0; i < 5000; ++i) {
        xml += "</array>";
    }
    xml += "</plist>";
    EXPECT_EQ(PropertyList::read(xml), std::nullopt);
}

TEST(PropertyListTest, SharedContainersCannotExpandWithoutBound) {
    // Objects 0..49 are arrays that each hold the next one twice: 2^50 values if every
    // reference were followed. The reader must give up quickly.
    constexpr int arrays = 50;
    QByteArray bytes = "bplist00";
    QByteArray offsets;
    for (int i = 0; i < arrays; ++i) {
        offsets.append(char(bytes.size()));
        bytes.append(char(0xA2));
        bytes.append(char(i + 1));
        bytes.append(char(i + 1));
    }
    offsets.append(char(bytes.size()));
    bytes.append("\x51x", 2);
    const int table = int(bytes.size());
    bytes.append(offsets);
    bytes.append(hex("00 00 00 00 00 00 01 01 00 00 00 00 00 00 00"));
    bytes.append(char(arrays + 1));
    bytes.append(hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
    bytes.append(char(table));
    ASSERT_LT(bytes.size(), 256);
    EXPECT_EQ(PropertyList::read(bytes), std::nullopt);
}

TEST(PropertyListTest, ManyKeysAndRepeatedKeys) {
    // Repeated keys used to be looked up one by one: a large dictionary took quadratic time.
    constexpr int keys = 100000;
    QByteArray xml = "<plist><dict>";
    for (int i = 0; i < keys; ++i) {
        xml += "<key>k" + QByteArray::number(i) + "</key><integer>" + QByteArray::number(i) +
               "</integer>";
    }
    xml += "<key>k7</key><string>again</string></dict></plist>";
    const auto list = PropertyList::read(xml);
    ASSERT_TRUE(list);
    const auto& entries = std::get<Dictionary>(list->value);
    ASSERT_EQ(entries.size(), std::size_t{keys});
    EXPECT_EQ(entries[7].key, "k7");
    EXPECT_EQ(entries[7].value, text("again"));
    EXPECT_EQ(*list->find("k99999"), integer(99999));
}

TEST(PropertyListTest, EntityExpansionIsBounded) {
    QByteArray xml = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">";
    QByteArray previous = "a";
    for (char name = 'b'; name <= 'j'; ++name) {
        xml += "<!ENTITY " + QByteArray(1, name) + " \"";
        for (int i = 0; i < 10; ++i) {
            xml += "&" + previous + ";";
        }
        xml += "\">";
        previous = QByteArray(1, name);
    }
    xml += "]><plist><string>&j;</string></plist>";
    // Ten levels of ten would be 10^10 characters; the reader refuses instead.
    EXPECT_EQ(PropertyList::read(xml), std::nullopt);
    // Small entities still work.
    EXPECT_EQ(PropertyList::read("<!DOCTYPE plist [<!ENTITY a \"xyz\">]><plist><string>&a;&a;"
                                 "</string></plist>"),
              text("xyzxyz"));
}

} // namespace
} // namespace velto
