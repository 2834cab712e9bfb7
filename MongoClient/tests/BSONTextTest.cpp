/*
 * Pins down the exact texts that BSON values are written as: shell syntax, short display text, and
 * Extended JSON in its wrapped, indented and relaxed forms, along with type names and the reading
 * and writing of Decimal128. The larger tests are tables of a value and its expected text, walked
 * in a loop that names the failing row. They share only constants and a helper that builds bytes,
 * so they can run in any order. Many values recur between tables, which shows where the forms
 * differ: an int64 of 5 displays as 5, but inside a document it is wrapped in $numberLong unless
 * the relaxed form is asked for.
 */
#include "BSONTestSupport.h"

#include <cmath>
#include <limits>

using namespace velto;

namespace {

// Built before the tests run; the dereference relies on the text being 24 valid hexadecimal
// digits.
const ObjectID kOID = *ObjectID::fromHex("65a1b2c3d4e5f60718293a4b");
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Sixteen bytes, the length a UUID needs. The short uuid row drops the last one, and the shell
// text then falls back to BinData(4, ...) although the subtype is still 4.
QByteArray uuidBytes() {
    return QByteArray::fromHex("00112233445566778899aabbccddeeff");
}

} // namespace

// Different types must stay apart in the text: int32 42 is bare, so the double 3.0 is written
// Double(3.0), while 2.5 needs no wrapper. In a regex only an unescaped slash gains a backslash:
// after two backslashes, which are one escaped backslash, the slash is still bare and a third is
// added. An empty pattern or one with a line feed cannot stand between slashes, so RegExp('...')
// is used.
TEST(BSONShellText, EachCaseIsWrittenTheShellWay) {
    struct Row {
        const char* name;
        // Plain literals convert to a BSONValue, so the C++ type picks the BSON type: 42 is an
        // int32, 3.0 a double and false a bool. Changing 3.0 to 3 would test another case.
        BSONValue value;
        const char* text;
    } rows[] = {
        {"integral double", 3.0, "Double(3.0)"},
        {"negative zero", -0.0, "Double(-0.0)"},
        {"million", 1e6, "Double(1000000.0)"},
        {"fraction", 2.5, "2.5"},
        {"small", 0.001, "0.001"},
        {"tiny", 1.5e-7, "1.5e-07"},
        {"1e16", 1e16, "1e+16"},
        {"nan", std::nan(""), "Double('NaN')"},
        {"minus infinity", -kInfinity, "Double('-Infinity')"},
        {"int32", 42, "42"},
        {"negative int32", -7, "-7"},
        {"int64", BSONValue::int64(42), "Long('42')"},
        {"decimal", *Decimal128::fromText("42"), "Decimal128('42')"},
        {"string escapes", QStringLiteral("it's\t\n"), "'it\\'s\\t\\n'"},
        {"double quote and control", QStringLiteral("\"") + QChar(1), "'\"\\u0001'"},
        {"backslash and non-ASCII", QStringLiteral("a\\é"), "'a\\\\é'"},
        {"symbol as a string", BSONValue::symbol("s"), "'s'"},
        {"empty document", BSONDocument{}, "{}"},
        {"empty array field", BSONDocument{{"a", BSONArray{}}}, "{ a: [] }"},
        {"nested", BSONDocument{{"a", BSONDocument{{"b", 1}}}}, "{ a: { b: 1 } }"},
        {"array", BSONArray{1, "x", true}, "[1, 'x', true]"},
        {"regex with slash", BSONValue::regex("^a/b$", "i"), "/^a\\/b$/i"},
        {"regex escaped slash kept", BSONValue::regex("a\\/b", ""), "/a\\/b/"},
        {"regex double backslash", BSONValue::regex("a\\\\/b", ""), "/a\\\\\\/b/"},
        {"regex with line feed", BSONValue::regex("a\nb", ""), "RegExp('a\\nb', '')"},
        {"empty regex", BSONValue::regex("", "g"), "RegExp('', 'g')"},
        {"uuid", BSONValue::binary(4, uuidBytes()), "UUID('00112233-4455-6677-8899-aabbccddeeff')"},
        {"short uuid", BSONValue::binary(4, uuidBytes().left(15)),
         "BinData(4, 'ABEiM0RVZneImaq7zN3u')"},
        {"binary", BSONValue::binary(0, "\x01\x02\x03"), "BinData(0, 'AQID')"},
        {"undefined", BSONValue::undefined(), "undefined"},
        {"null", BSONValue::null(), "null"},
        {"object id", kOID, "ObjectId('65a1b2c3d4e5f60718293a4b')"},
        {"epoch", BSONValue::date(0), "ISODate('1970-01-01T00:00:00.000Z')"},
        {"date", BSONValue::date(1706691900250), "ISODate('2024-01-31T09:05:00.250Z')"},
        {"before 1970", BSONValue::date(-1), "ISODate('1969-12-31T23:59:59.999Z')"},
        {"timestamp", BSONValue::timestamp(1700000000, 7), "Timestamp({ t: 1700000000, i: 7 })"},
        {"db pointer", BSONDBPointer{"db.c", kOID},
         "DBPointer('db.c', ObjectId('65a1b2c3d4e5f60718293a4b'))"},
        {"code", BSONValue::javascript("f()"), "Code('f()')"},
        {"code with scope", BSONCodeWithScope{"f()", BSONDocument{{"x", 1}}},
         "Code('f()', { x: 1 })"},
        {"min key", BSONValue::minKey(), "MinKey()"},
        {"max key", BSONValue::maxKey(), "MaxKey()"},
        {"bool", false, "false"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The table holds UTF-8, which matters for the é row.
        EXPECT_EQ(row.value.shellText(), QString::fromUtf8(row.text));
    }
}

// Letters, including é, underscores and dollar signs may stand bare, and digits too except in
// first place: x9 is bare but '1a' is quoted. A dot, dash or space, or an empty key, also forces
// quotes. Fields are written in the order they were given.
TEST(BSONShellText, KeysAreBareOnlyWhenTheyAreShellIdentifiers) {
    const BSONDocument document{{"a_1", 1}, {"$gt", 1}, {QStringLiteral("café"), 1},
                                {"x9", 1},  {"1a", 1},  {"a.b", 1},
                                {"a-b", 1}, {"", 1},    {"a b", 1}};
    EXPECT_EQ(
        document.shellText(),
        QStringLiteral("{ a_1: 1, $gt: 1, café: 1, x9: 1, '1a': 1, 'a.b': 1, 'a-b': 1, '': 1, "
                       "'a b': 1 }"));
    // Quoting is decided key by key, so 'first-name' is quoted while its neighbours stay bare, and
    // the nested document follows the same rule.
    const BSONDocument example{
        {"_id", kOID}, {"name", "Ann"}, {"first-name", "A"}, {"$set", BSONDocument{{"n", 1}}}};
    EXPECT_EQ(example.shellText(),
              QStringLiteral("{ _id: ObjectId('65a1b2c3d4e5f60718293a4b'), name: 'Ann', "
                             "'first-name': 'A', $set: { n: 1 } }"));
}

// The name follows the stored type, not the content. Binary of subtype 4 is "uuid" even with a
// single byte, though the shell text above needs all sixteen bytes before it writes UUID(...).
TEST(BSONShellText, TypeNames) {
    struct Row {
        BSONValue value;
        const char* name;
    } rows[] = {
        {1.0, "double"},
        {"s", "string"},
        {BSONDocument{}, "object"},
        {BSONArray{}, "array"},
        {BSONValue::binary(4, "x"), "uuid"},
        {BSONValue::binary(0, "x"), "binData"},
        {BSONValue::undefined(), "undefined"},
        {kOID, "objectId"},
        {true, "bool"},
        {BSONValue::date(0), "date"},
        {BSONValue::null(), "null"},
        {BSONValue::regex("a", ""), "regex"},
        {BSONDBPointer{"n", kOID}, "dbPointer"},
        {BSONValue::javascript("c"), "javascript"},
        {BSONValue::symbol("s"), "symbol"},
        {BSONCodeWithScope{"c", {}}, "javascriptWithScope"},
        {1, "int"},
        {BSONValue::timestamp(1, 1), "timestamp"},
        {BSONValue::int64(1), "long"},
        {Decimal128{}, "decimal"},
        {BSONValue::minKey(), "minKey"},
        {BSONValue::maxKey(), "maxKey"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.typeName(), QString::fromUtf8(row.name));
    }
}

// A coefficient holds at most 34 digits and nothing is rounded: a 35-digit number is refused, but
// the 36-digit one ends in two zeros, which move into the exponent and leave 34 digits. The
// exponent then is 2, and with 33 digits after the point the text ends in E+35. Plain notation
// reaches down to 0.000001; the next power of ten is written 1E-7. Spaces and tabs around the text
// are dropped, but a line feed makes it invalid.
TEST(Decimal128, TextsReadExactlyOrNotAtAll) {
    struct Row {
        const char* input;
        const char* text; // nullptr: no decimal
    } rows[] = {
        {"1.50", "1.50"},
        {".5", "0.5"},
        {"-0", "-0"},
        {"1e5", "1E+5"},
        {"-INF", "-Infinity"},
        {"inFinity", "Infinity"},
        {"-nan", "NaN"},
        {" \t12.34\t ", "12.34"},
        {"1.2.3", nullptr},
        {"", nullptr},
        {"1e", nullptr},
        {"+", nullptr},
        {"1_000", nullptr},
        {"12\n", nullptr},
        {"0001", "1"},
        {"1234567890123456789012345678901234", "1234567890123456789012345678901234"},
        {"12345678901234567890123456789012345", nullptr},
        {"123456789012345678901234567890123400", "1.234567890123456789012345678901234E+35"},
        {"1E+6111", "1E+6111"},
        {"1E+6112", nullptr},
        {"1E-6176", "1E-6176"},
        {"1E-6177", nullptr},
        {"1e99999999999999999999", nullptr},
        {"0.000001", "0.000001"},
        {"0.0000001", "1E-7"},
        {"123e1", "1.23E+3"},
        {"0.000", "0.000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        const auto value = Decimal128::fromText(QString::fromUtf8(row.input));
        // ASSERT leaves the whole test on a mismatch, so a value that reaches the comparison below
        // has an expected text.
        ASSERT_EQ(value.has_value(), row.text != nullptr);
        if (value) {
            EXPECT_EQ(value->text(), QString::fromUtf8(row.text));
        }
    }
    // Trailing zeros are part of the value: 1.50 is stored as 150 with exponent -2, not as 15 with
    // exponent -1.
    const Decimal128 onePointFifty = *Decimal128::fromText("1.50");
    EXPECT_EQ(onePointFifty.low, 150u);
    // In this form the 14 exponent bits start at bit 49 of the high word and are stored with 6176
    // added: 6174 here, so the subtraction gives -2.
    EXPECT_EQ(int((onePointFifty.high >> 49) & 0x3FFF) - 6176, -2);
}

TEST(Decimal128, NonCanonicalCoefficientsReadAsZero) {
    // A coefficient above 10^34 - 1 counts as 0; the 11 form carries no coefficient.
    const Decimal128 big{~0ull, 0x3040000000000000ull | 0x1FFFFFFFFFFFFull};
    // All 113 coefficient bits are set, about 1.038 x 10^34 and so just over the limit. The
    // exponent field holds 6176, which means 0, so the text is a plain 0 with no exponent.
    EXPECT_EQ(big.text(), QStringLiteral("0"));
    // Bits 62 and 61 are both set, which moves the exponent field down two places; hence the shift
    // by 47 instead of 49. The 5 in the low word must not show up in the text.
    const Decimal128 eleven{5, 0x6000000000000000ull | (uint64_t(6176) << 47)};
    EXPECT_EQ(eleven.text(), QStringLiteral("0"));
}

// The same value can read differently alone and inside a structure. A date alone is bare ISO text
// but gets a $date wrapper in a document, and a string alone has no quotes. Null and undefined
// alone give no text at all, while a null inside an array is written out. A regex is shown as
// stored, so a/b keeps its slash unescaped, unlike in shell text.
TEST(BSONDisplayText, CellsAreShortForScalarsAndJSONForStructure) {
    struct Row {
        const char* name;
        BSONValue value;
        const char* text; // nullptr: no text
    } rows[] = {
        {"int64", BSONValue::int64(5), "5"},
        {"int32", 5, "5"},
        {"double", 5.0, "5.0"},
        {"nan", std::nan(""), "NaN"},
        {"infinity", -kInfinity, "-Infinity"},
        {"string", "say \"hi\"", "say \"hi\""},
        {"code", BSONValue::javascript("f()"), "f()"},
        {"null", BSONValue::null(), nullptr},
        {"undefined", BSONValue::undefined(), nullptr},
        {"min key", BSONValue::minKey(), "MinKey"},
        {"max key", BSONValue::maxKey(), "MaxKey"},
        {"nested", BSONDocument{{"a", 1}, {"b", BSONArray{true, BSONValue::null()}}},
         "{\"a\":1,\"b\":[true,null]}"},
        {"int64 inside", BSONDocument{{"n", BSONValue::int64(5)}},
         "{\"n\":{\"$numberLong\":\"5\"}}"},
        {"date inside", BSONDocument{{"d", BSONValue::date(1706691900250)}},
         "{\"d\":{\"$date\":\"2024-01-31T09:05:00.250Z\"}}"},
        {"date before 1970 inside", BSONDocument{{"d", BSONValue::date(-1000)}},
         "{\"d\":{\"$date\":{\"$numberLong\":\"-1000\"}}}"},
        {"date", BSONValue::date(1706691900250), "2024-01-31T09:05:00.250Z"},
        {"timestamp", BSONValue::timestamp(1700000000, 7), "Timestamp(1700000000, 7)"},
        {"timestamp inside", BSONDocument{{"t", BSONValue::timestamp(1700000000, 7)}},
         "{\"t\":{\"$timestamp\":{\"t\":{\"$numberLong\":\"1700000000\"},\"i\":{\"$numberLong\":"
         "\"7\"}}}}"},
        {"binary 5", BSONValue::binary(5, "\x01\x02\x03"), "BinData(5, 'AQID')"},
        {"binary 5 inside", BSONDocument{{"b", BSONValue::binary(5, "\x01\x02\x03")}},
         "{\"b\":{\"$binary\":{\"base64\":\"AQID\",\"subType\":\"05\"}}}"},
        {"binary 0", BSONValue::binary(0, "\x01\x02\x03"), "AQID"},
        {"uuid", BSONValue::binary(4, uuidBytes()), "00112233-4455-6677-8899-aabbccddeeff"},
        {"object id", kOID, "65a1b2c3d4e5f60718293a4b"},
        {"regex as stored", BSONValue::regex("a/b", "i"), "/a/b/i"},
        {"decimal", *Decimal128::fromText("1.50"), "1.50"},
        {"db pointer", BSONDBPointer{"db.c", kOID},
         "{\"$dbPointer\":{\"$ref\":\"db.c\",\"$id\":{\"$oid\":\"65a1b2c3d4e5f60718293a4b\"}}}"},
        {"code with scope", BSONCodeWithScope{"f()", BSONDocument{{"x", 1}}},
         "{\"$code\":\"f()\",\"$scope\":{\"x\":1}}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto text = row.value.displayText();
        // Tells a missing text from an empty one, and ends the test here if the two sides
        // disagree.
        ASSERT_EQ(text.has_value(), row.text != nullptr);
        if (text) {
            EXPECT_EQ(*text, QString::fromUtf8(row.text));
        }
    }
}

// Finite doubles are plain numbers that keep a decimal point or an exponent, so 3.0 does not turn
// into 3; NaN and the infinities need $numberDouble because JSON has no number for them. Dates use
// ISO text up to 253402300799999, the last millisecond of year 9999; one millisecond later the
// year would need five digits, and the count goes into $numberLong. In strings the slash and
// U+007F stay as they are, while U+001F is escaped.
TEST(BSONExtendedJSON, EachCaseHasItsWrapper) {
    struct Row {
        const char* name;
        BSONValue value;
        const char* json;
    } rows[] = {
        {"integral double", 3.0, "3.0"},
        {"negative zero", -0.0, "-0.0"},
        {"million", 1e6, "1000000.0"},
        {"fraction", 2.5, "2.5"},
        {"large", 1e16, "1e+16"},
        {"nan", std::nan(""), "{\"$numberDouble\":\"NaN\"}"},
        {"infinity", kInfinity, "{\"$numberDouble\":\"Infinity\"}"},
        {"string quoting", QStringLiteral("\"\n/\u007f") + QChar(0x1f),
         "\"\\\"\\n/\u007f\\u001f\""},
        {"undefined", BSONValue::undefined(), "{\"$undefined\":true}"},
        {"object id", kOID, "{\"$oid\":\"65a1b2c3d4e5f60718293a4b\"}"},
        {"last ISO date", BSONValue::date(253402300799999),
         "{\"$date\":\"9999-12-31T23:59:59.999Z\"}"},
        {"past ISO dates", BSONValue::date(253402300800000),
         "{\"$date\":{\"$numberLong\":\"253402300800000\"}}"},
        {"regex", BSONValue::regex("a", "mi"),
         "{\"$regularExpression\":{\"pattern\":\"a\",\"options\":\"mi\"}}"},
        {"code", BSONValue::javascript("f()"), "{\"$code\":\"f()\"}"},
        {"symbol", BSONValue::symbol("s"), "{\"$symbol\":\"s\"}"},
        {"int64", BSONValue::int64(-5), "{\"$numberLong\":\"-5\"}"},
        {"decimal", *Decimal128::fromText("1E+3"), "{\"$numberDecimal\":\"1E+3\"}"},
        {"min key", BSONValue::minKey(), "{\"$minKey\":1}"},
        {"max key", BSONValue::maxKey(), "{\"$maxKey\":1}"},
        {"empty document", BSONDocument{}, "{}"},
        {"empty array", BSONArray{}, "[]"},
        {"compact document", BSONDocument{{"_id", kOID}, {"tags", BSONArray{"a", "b"}}, {"n", 1}},
         "{\"_id\":{\"$oid\":\"65a1b2c3d4e5f60718293a4b\"},\"tags\":[\"a\",\"b\"],\"n\":1}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.extendedJSON(), QString::fromUtf8(row.json));
    }
}

// Type wrappers are laid out like any other object, so an int64 takes three lines, but an empty
// document stays {} on its key's line. The text has no line feed at its end.
TEST(BSONExtendedJSON, PrettyLayoutIndentsTwoSpacesPerLevel) {
    EXPECT_EQ(BSONDocument({{"a", BSONArray{1}}}).extendedJSON(true),
              QStringLiteral("{\n  \"a\": [\n    1\n  ]\n}"));
    EXPECT_EQ(BSONDocument({{"a", BSONDocument{}}, {"b", BSONValue::int64(1)}}).extendedJSON(true),
              QStringLiteral("{\n  \"a\": {},\n  \"b\": {\n    \"$numberLong\": \"1\"\n  }\n}"));
}

// Files took the grid's Extended JSON, where an int64 is {"$numberLong": "5"}: a reader
// of plain JSON got an object where the collection holds a number.
TEST(BSONRelaxedExtendedJSON, NumbersArePlainAndTheOtherTypesKeepTheirWrappers) {
    // The first row is -(2^53 + 1), which a double cannot hold: a detour through double would
    // change its last digit. Plain numbers also apply inside $timestamp and $scope, but a date
    // before 1970 or after 9999 still keeps $numberLong within $date.
    struct Row {
        const char* name;
        BSONValue value;
        const char* json;
    } rows[] = {
        {"int64", BSONValue::int64(-9007199254740993), "-9007199254740993"},
        {"int64 inside", BSONDocument{{"n", BSONValue::int64(5)}}, "{\"n\":5}"},
        {"int32", 7, "7"},
        {"integral double", 3.0, "3.0"},
        {"nan", std::nan(""), "{\"$numberDouble\":\"NaN\"}"},
        {"bool", true, "true"},
        {"null", BSONValue::null(), "null"},
        {"undefined", BSONValue::undefined(), "{\"$undefined\":true}"},
        {"timestamp", BSONValue::timestamp(1700000000, 7),
         "{\"$timestamp\":{\"t\":1700000000,\"i\":7}}"},
        {"date", BSONValue::date(1706691900250), "{\"$date\":\"2024-01-31T09:05:00.250Z\"}"},
        {"date before 1970", BSONValue::date(-1000), "{\"$date\":{\"$numberLong\":\"-1000\"}}"},
        {"date after 9999", BSONValue::date(253402300800000),
         "{\"$date\":{\"$numberLong\":\"253402300800000\"}}"},
        {"object id", kOID, "{\"$oid\":\"65a1b2c3d4e5f60718293a4b\"}"},
        {"decimal", *Decimal128::fromText("1.10"), "{\"$numberDecimal\":\"1.10\"}"},
        {"uuid", BSONValue::binary(4, uuidBytes()),
         "{\"$binary\":{\"base64\":\"ABEiM0RVZneImaq7zN3u/w==\",\"subType\":\"04\"}}"},
        {"symbol", BSONValue::symbol("s"), "{\"$symbol\":\"s\"}"},
        {"db pointer", BSONDBPointer{"db.c", kOID},
         "{\"$dbPointer\":{\"$ref\":\"db.c\",\"$id\":{\"$oid\":\"65a1b2c3d4e5f60718293a4b\"}}}"},
        {"code with scope", BSONCodeWithScope{"f()", BSONDocument{{"n", BSONValue::int64(1)}}},
         "{\"$code\":\"f()\",\"$scope\":{\"n\":1}}"},
        {"nested array", BSONArray{BSONValue::int64(1), "two", BSONDocument{{"t", false}}},
         "[1,\"two\",{\"t\":false}]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Compared as text, not as parsed JSON, so field order and the absence of spaces are
        // checked too.
        EXPECT_EQ(row.value.relaxedExtendedJSON(), QString::fromUtf8(row.json));
    }
}
