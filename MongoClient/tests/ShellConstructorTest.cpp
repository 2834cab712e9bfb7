/*
 * Checks that constructor calls, extended JSON operators and date texts parse into the right BSON
 * values, and that values written as extended JSON or shell text parse back unchanged. Plain
 * text-to-value cases are tables for runRows, which compares a value or an error's message and
 * position. Cases that depend on the clock, on exact bytes or on several conversions in a row call
 * ShellParser directly. The tests share just one constant and can run in any order.
 */
#include "ShellTestSupport.h"

#include <QDateTime>

#include <limits>

using namespace velto;
using velto::test::Expected;
using velto::test::expectOutcome;
using velto::test::parseOutcome;
using velto::test::runRows;

namespace {

// Built before any test runs, and the result of fromHex is dereferenced unchecked, so the literal
// must stay 24 valid hex digits.
const ObjectID kOID = *ObjectID::fromHex("507f1f77bcf86cd799439011");

} // namespace

// A refused constructor is reported where its expression starts, counting "new": in "[1, new
// Foo()]" that is 4, not the 8 where Foo begins. Arguments are parsed before the name is looked
// up, so "Foo(1,)" complains about the missing value at 6 and not about Foo.
TEST(ShellConstructors, FixedValues) {
    // The trailing true on a row asks for exact integers. Long(3000000000) gives the same int64
    // with or without it, since a double with a whole value is accepted while 1.5 is refused.
    // Timestamp parts must fit an unsigned 32-bit number, so 4294967295 passes and -1 does not.
    // Base64 is read strictly: 'AQID' gives the bytes 1, 2, 3, but a space or missing padding is
    // refused.
    runRows({
        {"object id", "ObjectId('507f1f77bcf86cd799439011')", kOID},
        {"object id with new", "new ObjectID('507F1F77BCF86CD799439011')", kOID},
        {"bad object id", "ObjectId('xyz')", {"An ObjectId is 24 hex digits", 0}},
        {"iso date", "ISODate('2024-05-06T07:08:09.123Z')", BSONValue::date(1714979289123)},
        {"date of zero", "Date(0)", BSONValue::date(0)},
        {"date only", "ISODate('2024-05-06')", BSONValue::date(1714953600000)},
        {"not a date", "ISODate('yesterday')", {"“yesterday” isn’t a date", 0}},
        {"date of a bool", "ISODate(true)", {"ISODate(…) can’t take these arguments", 0}},
        {"largest long", "NumberLong('9223372036854775807')",
         BSONValue::int64(std::numeric_limits<int64_t>::max())},
        {"long of an int", "NumberLong(5)", BSONValue::int64(5)},
        {"long of a fraction", "NumberLong(1.5)", {"NumberLong(…) can’t take these arguments", 0}},
        {"long of nothing", "NumberLong()", {"NumberLong(…) can’t take these arguments", 0}},
        {"long of an exact big integer", "Long(3000000000)", BSONValue::int64(3000000000), true},
        {"long of a big double", "Long(3000000000)", BSONValue::int64(3000000000)},
        {"int past 32 bits",
         "NumberInt('2147483648')",
         {"NumberInt(…) can’t take these arguments", 0}},
        {"int32", "Int32('-5')", -5},
        {"decimal", "Decimal128('1.50')", *Decimal128::fromText("1.50")},
        {"decimal of a double", "NumberDecimal(0.1)", *Decimal128::fromText("0.1")},
        {"double", "Double('1e3')", 1000.0},
        {"double of infinity text", "Double('-Infinity')",
         -std::numeric_limits<double>::infinity()},
        {"double with space", "Double(' 1')", {"Double(…) can’t take these arguments", 0}},
        {"timestamp pair", "Timestamp(1, 2)", BSONValue::timestamp(1, 2)},
        {"timestamp document", "Timestamp({t: 1, i: 2})", BSONValue::timestamp(1, 2)},
        {"timestamp negative", "Timestamp(-1, 0)", {"Timestamp(…) can’t take these arguments", 0}},
        {"timestamp of one", "Timestamp(1)", {"Timestamp(…) can’t take these arguments", 0}},
        {"timestamp largest", "Timestamp(4294967295, 0)", BSONValue::timestamp(4294967295u, 0)},
        {"bindata", "BinData(0, 'AQID')", BSONValue::binary(0, "\x01\x02\x03")},
        {"bindata subtype 256",
         "BinData(256, 'AQID')",
         {"BinData(…) can’t take these arguments", 0}},
        {"bindata with space", "Binary(0, 'AQ ID')", {"Binary(…) can’t take these arguments", 0}},
        {"bindata unpadded", "BinData(0, 'AQI')", {"BinData(…) can’t take these arguments", 0}},
        {"uuid", "UUID('00112233-4455-6677-8899-AABBCCDDEEFF')",
         BSONValue::binary(4, QByteArray::fromHex("00112233445566778899aabbccddeeff"))},
        {"bad uuid", "UUID('nope')", {"“nope” isn’t a UUID", 0}},
        {"min key", "MinKey()", BSONValue::minKey()},
        {"max key ignores arguments", "MaxKey(1, 2)", BSONValue::maxKey()},
        {"min key without call", "MinKey", {"Velto can’t read “MinKey” here", 0}},
        {"unknown constructor", "Foo(1)", {"Velto can’t read “Foo(…)”", 0}},
        {"arguments read first", "Foo(1,)", {"Expected a value", 6}},
        {"new without constructor", "new 5", {"Expected a constructor after “new”", 4}},
        {"regexp", "RegExp('a+', 'i')", BSONValue::regex("a+", "i")},
        {"regexp without options", "BSONRegExp('a')", BSONValue::regex("a", "")},
        {"code", "Code('f()')", BSONValue::javascript("f()")},
        {"code with scope", "Code('f()', {x: 1})",
         BSONCodeWithScope{"f()", BSONDocument{{"x", 1}}}},
        {"position of new", "[1, new Foo()]", {"Velto can’t read “Foo(…)”", 4}},
    });
}

// These values differ on every run, so the test checks their kind, their size and that they are
// not older than the start of the test.
TEST(ShellConstructors, FreshValues) {
    // Taken before the first parse and in whole seconds, because an ObjectId stores its time in
    // whole seconds. With milliseconds, an ID made in the same second could look older than the
    // start.
    const auto before = QDateTime::currentSecsSinceEpoch();
    // The last text shows that an argument of the wrong type also yields a new ID and not an
    // error.
    for (const char* text : {"ObjectId()", "new ObjectId()", "ObjectId(true)"}) {
        SCOPED_TRACE(text);
        const BSONValue id = ShellParser::parseValue(text, false);
        // Stops the test here on a wrong kind, before asObjectID is called on a value that holds
        // something else.
        ASSERT_TRUE(id.is(BSONValue::Kind::objectID));
        EXPECT_GE(id.asObjectID().date().toSecsSinceEpoch(), before);
    }
    const BSONValue uuid = ShellParser::parseValue("UUID()", false);
    ASSERT_TRUE(uuid.is(BSONValue::Kind::binary));
    // Subtype 4 is the standard BSON subtype for a UUID, whose length is 16 bytes.
    EXPECT_EQ(uuid.asBinary().subtype, 4);
    EXPECT_EQ(uuid.asBinary().bytes.size(), 16);
    const BSONValue now = ShellParser::parseValue("new Date()", false);
    ASSERT_TRUE(now.is(BSONValue::Kind::date));
    // BSON dates count milliseconds, so the start in seconds is scaled up. It was rounded down to
    // a whole second, so it can't be later than the parsed date.
    EXPECT_GE(now.asInt64(), before * 1000);
}

// An operator converts when its fields have the expected names and types; otherwise the document
// is kept as written and no error is raised. So {$numberLong: '5'} becomes an int64 while
// {$numberLong: 5} stays a document, and an extra key beside $code also prevents conversion. The
// order of $code and $scope makes no difference.
TEST(ShellConstructors, ExtendedJSONOperatorsConvertAtEveryDepth) {
    // Inner operators convert first, which lets $date take the result of $numberLong. An offset is
    // taken off to reach UTC: 09:08:09+0200 is 07:08:09, or 1714979289000. The binary subtype is
    // hex text, so '80' means 0x80, not 80.
    runRows({
        {"oid", "{$oid: '507f1f77bcf86cd799439011'}", kOID},
        {"bad oid stays a document", "{$oid: 'xyz'}", BSONDocument{{"$oid", "xyz"}}},
        {"nested", "{a: {$numberLong: '5'}, b: [{$date: 0}]}",
         BSONDocument{{"a", BSONValue::int64(5)}, {"b", BSONArray{BSONValue::date(0)}}}},
        {"date of a long", "{$date: {$numberLong: '-1000'}}", BSONValue::date(-1000)},
        {"date with a space", "{$date: '2024-05-06 07:08:09'}", BSONValue::date(1714979289000)},
        {"date with an offset", "{$date: '2024-05-06T09:08:09+0200'}",
         BSONValue::date(1714979289000)},
        {"date soon stays", "{$date: 'soon'}", BSONDocument{{"$date", "soon"}}},
        {"code with scope", "{$code: 'f()', $scope: {x: 1}}",
         BSONCodeWithScope{"f()", BSONDocument{{"x", 1}}}},
        {"scope first", "{$scope: {}, $code: 'f()'}", BSONCodeWithScope{"f()", BSONDocument{}}},
        {"code", "{$code: 'f()'}", BSONValue::javascript("f()")},
        {"code and more stays", "{$code: 'f()', x: 1}", BSONDocument{{"$code", "f()"}, {"x", 1}}},
        {"min key of anything", "{$minKey: 'anything'}", BSONValue::minKey()},
        {"max key", "{$maxKey: 1}", BSONValue::maxKey()},
        {"undefined", "{$undefined: true}", BSONValue::undefined()},
        {"number long as a number stays", "{$numberLong: 5}", BSONDocument{{"$numberLong", 5}}},
        {"number int", "{$numberInt: '-7'}", -7},
        {"number double", "{$numberDouble: 'Infinity'}", std::numeric_limits<double>::infinity()},
        {"number decimal", "{$numberDecimal: '1.50'}", *Decimal128::fromText("1.50")},
        {"binary", "{$binary: {base64: 'AQID', subType: '80'}}",
         BSONValue::binary(0x80, "\x01\x02\x03")},
        {"binary without base64 stays", "{$binary: {subType: '00'}}",
         BSONDocument{{"$binary", BSONDocument{{"subType", "00"}}}}},
        {"uuid", "{$uuid: '00112233-4455-6677-8899-aabbccddeeff'}",
         BSONValue::binary(4, QByteArray::fromHex("00112233445566778899aabbccddeeff"))},
        {"regular expression", "{$regularExpression: {pattern: 'a', options: 'i'}}",
         BSONValue::regex("a", "i")},
        {"regular expression without options", "{$regularExpression: {pattern: 'a'}}",
         BSONValue::regex("a", "")},
        {"timestamp", "{$timestamp: {t: 1, i: 2}}", BSONValue::timestamp(1, 2)},
        {"symbol", "{$symbol: 's'}", BSONValue::symbol("s")},
    });
}

TEST(ShellConstructors, ExtendedJSONRoundTripsCanonicalAndRelaxed) {
    // The fields are chosen to lose their type if written carelessly. The int64 -5 fits in 32
    // bits, so a bare -5 would read back as an int32, and 3.0 must not return as an integer.
    // Comparing the encoded bytes catches both, along with any change in field order. The last
    // string needs its quote and line break escaped.
    const BSONDocument document{
        {"_id", kOID},
        {"n", BSONValue::int64(-5)},
        {"i", 7},
        {"d", 2.5},
        {"whole", 3.0},
        {"nan", std::numeric_limits<double>::quiet_NaN()},
        {"when", BSONValue::date(1706691900250)},
        {"old", BSONValue::date(-1000)},
        {"dec", *Decimal128::fromText("1.50")},
        {"bin", BSONValue::binary(5, "\x01\x02")},
        {"re", BSONValue::regex("a/b", "im")},
        {"ts", BSONValue::timestamp(1700000000, 7)},
        {"code", BSONCodeWithScope{"f()", BSONDocument{{"x", 1}}}},
        {"js", BSONValue::javascript("g()")},
        {"sym", BSONValue::symbol("s")},
        {"u", BSONValue::undefined()},
        {"min", BSONValue::minKey()},
        {"max", BSONValue::maxKey()},
        {"list", BSONArray{true, BSONValue::null(), "x\"\n"}},
    };
    // Both layouts must give the same bytes, so the added whitespace may not alter a value.
    for (bool pretty : {false, true}) {
        SCOPED_TRACE(pretty ? "pretty" : "compact");
        const BSONValue back = ShellParser::parseValue(document.extendedJSON(pretty), false);
        ASSERT_TRUE(back.is(BSONValue::Kind::document));
        // NaN is never equal to itself: compare through the bytes.
        EXPECT_EQ(back.asDocument().encode(), document.encode());
    }
    // Canonical forms of the relaxed ones read the same.
    EXPECT_EQ(
        ShellParser::parseValue(
            R"({"i":{"$numberInt":"7"},"d":{"$numberDouble":"2.5"},"t":{"$date":{"$numberLong":"0"}}})",
            false),
        BSONValue(BSONDocument{{"i", 7}, {"d", 2.5}, {"t", BSONValue::date(0)}}));
}

TEST(ShellConstructors, ShellTextReadsBackAsTheSameValue) {
    // Some of these have no plain literal. The parser refuses "-Infinity" as a value and a line
    // break inside slashes as a pattern, so both need another written form. The key first-name is
    // not an identifier and has to be quoted. NaN is left out because the check below uses
    // equality, which NaN would fail.
    const BSONDocument document{
        {"_id", kOID},
        {"n", BSONValue::int64(42)},
        {"d", 3.0},
        {"f", 2.5},
        {"big", 1e16},
        {"inf", -std::numeric_limits<double>::infinity()},
        {"s", "it's\t"},
        {"when", BSONValue::date(0)},
        {"dec", *Decimal128::fromText("1.50")},
        {"u", BSONValue::binary(4, QByteArray(16, '\x11'))},
        {"b", BSONValue::binary(0, "\x01\x02\x03")},
        {"re", BSONValue::regex("a\\/b", "i")},
        {"ml", BSONValue::regex("a\nb", "")},
        {"ts", BSONValue::timestamp(1700000000, 7)},
        {"code", BSONCodeWithScope{"f()", BSONDocument{{"x", 1}}}},
        {"min", BSONValue::minKey()},
        {"first-name", BSONArray{1, BSONValue::null(), BSONValue::undefined()}},
    };
    // Exact integers are on, so bare digits for 1e16 would come back as an int64. The written text
    // has to mark it as a double.
    EXPECT_EQ(ShellParser::parseValue(document.shellText(), true), BSONValue(document));
}

// Takes each date through parsing, BSON bytes, shell text and extended JSON, and expects the same
// millisecond count at every stage.
TEST(ShellConstructors, DatesOfEveryYearRoundTrip) {
    // Fault: dates were counted in int64 nanoseconds, which overflow beyond 1677 and 2262,
    // so ISODate("9999-12-31T23:59:59Z") was sent as a day in 1816.
    struct Row {
        const char* text;
        int64_t ms; // from Python's datetime
        const char* shell;
        // Dates before 1970 are written as a $numberLong and the later ones here as ISO text. The
        // switch lies between -1 and 0.
        const char* json;
    } rows[] = {
        {"0001-01-01T00:00:00Z", -62135596800000, "ISODate('0001-01-01T00:00:00.000Z')",
         R"({"$date":{"$numberLong":"-62135596800000"}})"},
        {"1677-09-21", -9223372800000, "ISODate('1677-09-21T00:00:00.000Z')",
         R"({"$date":{"$numberLong":"-9223372800000"}})"},
        {"1969-12-31T23:59:59.999Z", -1, "ISODate('1969-12-31T23:59:59.999Z')",
         R"({"$date":{"$numberLong":"-1"}})"},
        {"1970-01-01", 0, "ISODate('1970-01-01T00:00:00.000Z')",
         R"({"$date":"1970-01-01T00:00:00.000Z"})"},
        {"2262-04-12", 9223372800000, "ISODate('2262-04-12T00:00:00.000Z')",
         R"({"$date":"2262-04-12T00:00:00.000Z"})"},
        {"2400-02-29", 13574563200000, "ISODate('2400-02-29T00:00:00.000Z')",
         R"({"$date":"2400-02-29T00:00:00.000Z"})"},
        {"9999-12-31T23:59:59.999Z", 253402300799999, "ISODate('9999-12-31T23:59:59.999Z')",
         R"({"$date":"9999-12-31T23:59:59.999Z"})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The rows hold bare date texts, so the ISODate call is wrapped around them here.
        const BSONValue value = ShellParser::parseValue(
            QStringLiteral("ISODate('%1')").arg(QString::fromLatin1(row.text)), false);
        ASSERT_TRUE(value.is(BSONValue::Kind::date));
        EXPECT_EQ(value.asInt64(), row.ms);
        const BSONDocument document{{"v", value}};
        EXPECT_EQ(BSONDocument::decode(document.encode()), document);
        EXPECT_EQ(value.shellText(), QString::fromLatin1(row.shell));
        // Parsing the output again shows that the written form keeps the milliseconds, for example
        // the .999 of the count -1.
        EXPECT_EQ(ShellParser::parseValue(value.shellText(), false), value);
        EXPECT_EQ(value.extendedJSON(), QString::fromLatin1(row.json));
        EXPECT_EQ(ShellParser::parseValue(value.extendedJSON(), false), value);
    }
    // Fractions round half away from zero at the far ends too.
    EXPECT_EQ(ShellParser::parseDate(QStringLiteral("0001-01-01T00:00:00.0015Z")), -62135596799999);
    // The exact count is 253402300799998.5, which rounds up to 253402300799999. In the year 1 case
    // above, -62135596799998.5 rounds down to -62135596799999.
    EXPECT_EQ(ShellParser::parseDate(QStringLiteral("9999-12-31T23:59:59.9985Z")), 253402300799999);
}

// Text without a zone is read as UTC. Impossible dates such as 30 February, month 13 or hour 25
// are refused, not carried over into the next month or day. Halves of a millisecond round away
// from zero: .0005 adds 1, and half a millisecond before 1970 gives -1, not 0.
TEST(ShellConstructors, DateTexts) {
    struct Row {
        const char* text;
        // Absent means the text is refused. This keeps a failure apart from 0, which is a valid
        // date.
        std::optional<int64_t> ms;
    } rows[] = {
        {"2024-05-06T07:08:09.123Z", 1714979289123},
        {"2024-05-06T07:08:09Z", 1714979289000},
        {"2024-05-06", 1714953600000},
        {"2024-05-06 07:08:09", 1714979289000},
        {"2024-05-06T07:08:09", 1714979289000},
        {"2024-05-06 07:08:09.5", std::nullopt}, // the spaced form has whole seconds only
        {"2024-05-06T07:08:09.0005Z", 1714979289001},
        {"1969-12-31T23:59:59.9995Z", -1},
        {"2024-02-30", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-05-06T25:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Compares the optionals themselves, so a refusal must match a refusal and nothing is
        // dereferenced.
        EXPECT_EQ(ShellParser::parseDate(row.text), row.ms);
    }
}
