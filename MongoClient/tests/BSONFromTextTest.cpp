// BSON values from typed text: the typed readings, the exact readings the change model
// uses for _id, the candidates of a text of unknown type, and equality match values.

#include "BSONTestSupport.h"

#include "MongoClient/shell/ShellParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace velto {
namespace {

// 24 hexadecimal digits, the twelve bytes of an ObjectId; the letters keep this text from being a
// decimal number as well.
const QString kHex = QStringLiteral("65f1c0ffee0000000000abcd");
// The tail is in upper case on purpose of the rows below: read as a UUID it must give the same
// bytes as lower-case digits, and kept as a string it must come back with its case unchanged.
const QString kUUID = QStringLiteral("00112233-4455-6677-8899-AABBCCDDEEFF");

// Takes only text that fromHex accepts, because the result is dereferenced without a check.
BSONValue oid(const QString& hex) {
    return BSONValue(*ObjectID::fromHex(hex));
}

// Lets the date row take its expected value from the shell parser, so the typed reading of
// 2024-01-31 must agree with ISODate('2024-01-31').
BSONValue shell(const char* text) {
    return ShellParser::parseValue(QString::fromUtf8(text), true);
}

struct FromTextRow {
    const char* name;
    QString text;
    // Empty when no type is known, which the rows treat like "mixed": 42 then stays the string
    // "42".
    std::optional<QString> type;
    BSONValue expected;
};

// This reading has no failure result: text that does not fit its type comes back as a string,
// untrimmed, as "{ a: " does. A number too wide for int is widened instead: 3000000000 is above
// 2147483647 and becomes an int64, while 1.5 and 1e3 become doubles. Constructor forms are read
// even under "string", so NumberLong(5) gives an int64.
TEST(BSONFromText, ReadsTextAsTheTypeSays) {
    const std::vector<FromTextRow> rows = {
        {"int, spaced", " 42 ", "int", BSONValue::int32(42)},
        {"int past 32 bits", "3000000000", "int", BSONValue::int64(3000000000)},
        {"int with a fraction", "1.5", "int", BSONValue(1.5)},
        {"int in exponent form", "1e3", "int", BSONValue(1000.0)},
        {"int, not a number", "abc", "int", BSONValue("abc")},
        {"int, empty", "", "int", BSONValue("")},
        {"long", "7", "long", BSONValue::int64(7)},
        {"double", "7", "double", BSONValue(7.0)},
        {"decimal", "0.1", "decimal", BSONValue(*Decimal128::fromText("0.1"))},
        {"number, small", "-12", "number", BSONValue::int32(-12)},
        {"number, large", "-3000000000", "number", BSONValue::int64(-3000000000)},
        {"number, leading space kept out by trimming", "\t2.5", "number", BSONValue(2.5)},
        {"bool Yes", "Yes", "bool", BSONValue(true)},
        {"bool 0", "0", "bool", BSONValue(false)},
        {"bool maybe", "maybe", "bool", BSONValue("maybe")},
        {"date", "2024-01-31", "date", shell("ISODate('2024-01-31')")},
        {"date, not one", "someday", "date", BSONValue("someday")},
        {"object", "{ a: 3000000000 }", "object",
         BSONDocument{{"a", BSONValue::int64(3000000000)}}},
        {"object that is an array", "[1]", "object", BSONArray{BSONValue::int32(1)}},
        {"regex", "/a.b/i", "regex", BSONValue::regex("a.b", "i")},
        {"object, broken", "{ a: ", "object", BSONValue("{ a: ")},
        {"binData, Base64", "AAEC", "binData", BSONValue::binary(0, QByteArray("\x00\x01\x02", 3))},
        {"binData, constructor", "BinData(5, 'AAEC')", "binData",
         BSONValue::binary(5, QByteArray("\x00\x01\x02", 3))},
        {"binData, a bare UUID", kUUID, "binData", BSONValue(kUUID)},
        {"uuid", kUUID, "uuid",
         BSONValue::binary(4, QByteArray::fromHex("00112233445566778899aabbccddeeff"))},
        {"objectId", kHex, "objectId", oid(kHex)},
        {"objectId, too short", "abc", "objectId", BSONValue("abc")},
        {"minKey", "MinKey", "minKey", BSONValue::minKey()},
        {"minKey, wrong case", "minkey", "minKey", BSONValue("minkey")},
        {"MinKey with no type", "MinKey", std::nullopt, BSONValue("MinKey")},
        {"maxKey", "MaxKey", "maxKey", BSONValue::maxKey()},
        {"string takes a constructor form", "NumberLong(5)", "string", BSONValue::int64(5)},
        {"no type, plain number", "42", std::nullopt, BSONValue("42")},
        {"no type, constructor", " ObjectId('65f1c0ffee0000000000abcd') ", std::nullopt, oid(kHex)},
        {"no type, broken constructor", "ObjectId('xyz')", std::nullopt,
         BSONValue("ObjectId('xyz')")},
        {"mixed is no type", "42", "mixed", BSONValue("42")},
        {"string keeps its spacing", " a ", "string", BSONValue(" a ")},
    };
    for (const FromTextRow& row : rows) {
        // Adds the row's name to a failure message; EXPECT_EQ then lets the remaining rows run.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BSONValue::fromText(row.text, row.type), row.expected);
    }
}

struct ExactRow {
    const char* name;
    QString text;
    QString type;
    // Empty means that the text has no reading in exactly this type.
    std::optional<BSONValue> expected;
};

// Here a mismatch gives no value rather than a string or a wider number. The same inputs therefore
// part ways with the test above: 3000000000 as int gives nothing, NumberLong(5) as string stays
// text, and a bare UUID as binData becomes binary of subtype 4.
TEST(BSONFromText, ExactReadingsGiveNothingForAnotherType) {
    const std::vector<ExactRow> rows = {
        {"string is never a constructor", "NumberLong(5)", "string", BSONValue("NumberLong(5)")},
        {"null, empty", "", "null", BSONValue::null()},
        {"null, spelled", "null", "null", BSONValue::null()},
        {"null, upper case", "NULL", "null", std::nullopt},
        {"int past 32 bits", "3000000000", "int", std::nullopt},
        {"int", "12", "int", BSONValue::int32(12)},
        {"long", "12", "long", BSONValue::int64(12)},
        {"objectId", kHex, "objectId", oid(kHex)},
        {"objectId, not hex", "abc", "objectId", std::nullopt},
        {"binData, a bare UUID", kUUID, "binData",
         BSONValue::binary(4, QByteArray::fromHex("00112233445566778899aabbccddeeff"))},
        {"binData, Base64", "AAEC", "binData", BSONValue::binary(0, QByteArray("\x00\x01\x02", 3))},
        {"double from an integer text", "3", "double", BSONValue(3.0)},
        {"bool, not one", "maybe", "bool", std::nullopt},
    };
    for (const ExactRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Both sides are optional, so a string fallback for "abc" as objectId would fail here,
        // since it is not equal to an empty result.
        EXPECT_EQ(BSONValue::fromTextExactly(row.text, row.type), row.expected);
    }
}

struct CandidatesRow {
    const char* name;
    QString text;
    // Order and length count, as whole vectors are compared: the typed reading comes first and the
    // text itself last.
    std::vector<BSONValue> expected;
};

// A number is offered only for some spellings: 007, +5 and -0 stay text alone, yet 1.50 and 5e3
// also give doubles. The string candidate keeps the typed spacing, so " 42 " gives int32 42 and "
// 42 ". A constructor form such as NumberLong(5) has no string candidate.
TEST(BSONFromText, CandidatesOfATextOfUnknownType) {
    // Decimal digits are hexadecimal digits too, so these 24 form an ObjectId. As an integer they
    // would not fit 64 bits, whose signed maximum has 19 digits.
    const QString digits = QStringLiteral("123456789012345678901234");
    const std::vector<CandidatesRow> rows = {
        {"integer", "42", {BSONValue::int32(42), BSONValue("42")}},
        {"integer, spaced", " 42 ", {BSONValue::int32(42), BSONValue(" 42 ")}},
        {"64-bit integer", "3000000000", {BSONValue::int64(3000000000), BSONValue("3000000000")}},
        {"leading zeros", "007", {BSONValue("007")}},
        {"plus sign", "+5", {BSONValue("+5")}},
        {"minus zero", "-0", {BSONValue("-0")}},
        {"exponent", "5e3", {BSONValue(5000.0), BSONValue("5e3")}},
        {"fraction", "1.50", {BSONValue(1.5), BSONValue("1.50")}},
        {"hexadecimal float is no double here", "0x1p3", {BSONValue("0x1p3")}},
        {"True", "True", {BSONValue("True")}},
        {"true", "true", {BSONValue(true), BSONValue("true")}},
        {"object id", kHex, {oid(kHex), BSONValue(kHex)}},
        {"24 decimal digits", digits, {oid(digits), BSONValue(digits)}},
        {"constructor form alone", "NumberLong(5)", {BSONValue::int64(5)}},
        {"word", "hello", {BSONValue("hello")}},
    };
    for (const CandidatesRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(BSONValue::candidates(row.text), row.expected);
    }
}

// An equality filter must find the value whichever type the collection holds, so several
// candidates are joined with $in, in candidate order.
TEST(BSONFromText, MatchValueIsInOverSeveralCandidates) {
    EXPECT_EQ(BSONValue::matchValue("42", std::nullopt),
              BSONValue(BSONDocument{{"$in", BSONArray{BSONValue::int32(42), BSONValue("42")}}}));
    // A single candidate is used directly, with no $in around it.
    EXPECT_EQ(BSONValue::matchValue("hello", std::nullopt), BSONValue("hello"));
    // A known type settles the reading, so the string "42" is not matched.
    EXPECT_EQ(BSONValue::matchValue("42", QStringLiteral("int")), BSONValue::int32(42));
    // "mixed" names no one type, so it must give the same $in as a missing type.
    EXPECT_EQ(BSONValue::matchValue("42", QStringLiteral("mixed")),
              BSONValue(BSONDocument{{"$in", BSONArray{BSONValue::int32(42), BSONValue("42")}}}));
}

} // namespace
} // namespace velto
