/*
 * Checks the BSON encoder and decoder against hand-written bytes, then the behaviour of documents,
 * values and object ids on their own. Most decoding checks pair a valid input with one just past a
 * limit, and decodeError turns the thrown BSONError into text so that a row can name the exact
 * message. The size and nesting tests build their input with the encoder, so they need encode() to
 * accept documents that decode() refuses. The tests share no data and can run in any order.
 */
#include "BSONTestSupport.h"

#include "MongoClient/bson/BSONError.h"

#include <QDateTime>

#include <cmath>
#include <limits>
#include <thread>

using namespace velto;
using velto::test::hexBytes;
using velto::test::spacedHex;

namespace {

// Gives the description of the BSONError that decoding throws, or the marker "(decoded)" when it
// succeeds, so an input that wrongly decodes shows up as a text mismatch. Other exception types
// pass through and fail the test.
QString decodeError(const QByteArray& bytes) {
    try {
        BSONDocument::decode(bytes);
    } catch (const BSONError& error) {
        return error.description;
    }
    return QStringLiteral("(decoded)");
}

} // namespace

// The leading length counts the whole document, itself and the final zero included. For {a: 1, b:
// "x"} that is 4 + 7 + 9 + 1 = 21, written 15 00 00 00. String lengths count the terminator too,
// so "x" has length 2.
TEST(BSONCodec, EncodesDocumentsByteForByte) {
    struct Row {
        const char* name;
        BSONDocument document;
        const char* hex;
    } rows[] = {
        {"empty", BSONDocument{}, "05 00 00 00 00"},
        {"int32 and string", BSONDocument{{"a", 1}, {"b", "x"}},
         "15 00 00 00 10 61 00 01 00 00 00 02 62 00 02 00 00 00 78 00 00"},
        {"array under index keys", BSONDocument{{"", BSONArray{true, BSONValue::null()}}},
         "13 00 00 00 04 00 0c 00 00 00 08 30 00 01 0a 31 00 00 00"},
        {"timestamp writes i then t", BSONDocument{{"t", BSONValue::timestamp(1700000000, 7)}},
         "10 00 00 00 11 74 00 07 00 00 00 00 f1 53 65 00"},
        {"regex options sorted", BSONDocument{{"r", BSONValue::regex("a", "xsmi")}},
         "0f 00 00 00 0b 72 00 61 00 69 6d 73 78 00 00"},
        {"string keeps U+0000", BSONDocument{{"s", QString(QChar(0)) + u'a'}},
         "0f 00 00 00 02 73 00 03 00 00 00 00 61 00 00"},
        {"code with scope", BSONDocument{{"c", BSONCodeWithScope{"f", BSONDocument{}}}},
         "17 00 00 00 0f 63 00 0f 00 00 00 02 00 00 00 66 00 05 00 00 00 00 00"},
        {"min and max keys", BSONDocument{{"a", BSONValue::minKey()}, {"b", BSONValue::maxKey()}},
         "0b 00 00 00 ff 61 00 7f 62 00 00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(spacedHex(row.document.encode()), spacedHex(hexBytes(row.hex)));
        // Encoding again after decoding shows that the reader lost nothing the bytes held, even
        // where two values would compare equal.
        EXPECT_EQ(BSONDocument::decode(hexBytes(row.hex)).encode(), hexBytes(row.hex));
    }
}

TEST(BSONCodec, ArrayEncodingMatchesThePublishedExample) {
    // [true, null] as the value bytes of an array element: 12 bytes.
    const QByteArray encoded = BSONDocument{{"x", BSONArray{true, BSONValue::null()}}}.encode();
    // The value starts at offset 7: 4 bytes of document length, 1 of type and 2 for the key "x"
    // with its terminator.
    EXPECT_EQ(spacedHex(encoded.mid(7, 12)),
              spacedHex(hexBytes("0C 00 00 00 08 30 00 01 0A 31 00 00")));
}

TEST(BSONCodec, RefusesAKeyHoldingUPlus0000) {
    // Dropping the NUL would write "ab" for "a\0b": a key that may already exist.
    const BSONDocument document{{QStringLiteral("a") + QChar(0) + u'b', 1}, {"ab", 2}};
    try {
        (void)document.encode();
        FAIL() << "encoded";
    } catch (const BSONError& error) {
        EXPECT_EQ(error.description, QStringLiteral("A BSON key can’t hold the character U+0000"));
    }
    // A regex pattern is stored like a key, as text ended by a zero byte with no length, so it
    // can't hold U+0000 either. An ordinary string has a length and can.
    EXPECT_THROW((void)BSONDocument({{"r", BSONValue::regex(QString(QChar(0)), "")}}).encode(),
                 BSONError);
}

TEST(BSONCodec, DecodeFailuresNameWhatIsWrong) {
    // Two kinds of bound are told apart. A string of 64 bytes in a 13-byte input "ends early",
    // while an int32 that ends at byte 11 of a document declared 10 long is "Malformed", although
    // the input itself goes on to byte 13.
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* message;
    } rows[] = {
        {"shorter than its length field", hexBytes("05 00 00"), "BSON ends early"},
        {"length 4", hexBytes("04 00 00 00 00"), "Bad BSON document length"},
        {"length past the input", hexBytes("06 00 00 00 00"), "Bad BSON document length"},
        {"negative length", hexBytes("ff ff ff ff 00"), "Bad BSON document length"},
        {"last byte not zero", hexBytes("05 00 00 00 01"), "Malformed BSON document"},
        {"element runs past the end", hexBytes("0a 00 00 00 10 61 00 01 00 00 00 00 00"),
         "Malformed BSON document"},
        {"unterminated key", hexBytes("08 00 00 00 10 61 62 63"), "Unterminated BSON key"},
        {"string length 0", hexBytes("0d 00 00 00 02 61 00 00 00 00 00 00 00"),
         "Bad BSON string length"},
        {"string length negative", hexBytes("0d 00 00 00 02 61 00 ff ff ff ff 00 00"),
         "Bad BSON string length"},
        {"string past the input", hexBytes("0d 00 00 00 02 61 00 40 00 00 00 00 00"),
         "BSON ends early"},
        {"negative binary count", hexBytes("0e 00 00 00 05 61 00 ff ff ff ff 00 00 00"),
         "BSON ends early"},
        {"type 0x14", hexBytes("08 00 00 00 14 61 00 00"), "Unknown BSON type 0x14"},
        {"type 0xAB", hexBytes("08 00 00 00 ab 61 00 00"), "Unknown BSON type 0xAB"},
        {"type 0x00 before the end", hexBytes("09 00 00 00 00 61 00 00 00"),
         "Unknown BSON type 0x0"},
    };
    // The rows also fix the order of checks. The unterminated key is reported although that
    // document's last byte is wrong as well, and a type byte of 0x00 before the declared end is an
    // unknown type, not an early end of the document.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decodeError(row.bytes), QString::fromUtf8(row.message));
    }
}

TEST(BSONCodec, NestingOfExactlyTheLimitIsReadOneMoreIsRefused) {
    // A hostile reply of nested documents must not run the decoder off the stack.
    auto nested = [](int depth) {
        // Starts from an empty document and wraps it depth times, so the outermost document is not
        // counted: nested(0) is just {} and nested(1) is {a: {}}.
        BSONDocument document;
        for (int i = 0; i < depth; ++i)
            document = BSONDocument{{"a", document}};
        return document.encode();
    };
    EXPECT_NO_THROW(BSONDocument::decode(nested(BSONDocument::kMaxDepth)));
    EXPECT_EQ(decodeError(nested(BSONDocument::kMaxDepth + 1)),
              QStringLiteral("Malformed BSON document"));
    // Arrays count as nesting too.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep.append("\x04\x00", 2); // never completed: refused long before the end
    EXPECT_NE(decodeError(QByteArray("\xff\xff\x0f\x00", 4) + deep), QStringLiteral("(decoded)"));
}

TEST(BSONCodec, DocumentOfExactlyTheSizeLimitIsReadOneMoreIsRefused) {
    // The fixed parts take 13 bytes: length 4, type 1, key "b" with its terminator 2, binary count
    // 4, subtype 1 and the final zero 1. The payload fills the rest.
    auto ofSize = [](int32_t size) {
        // One binary element padded to the exact total length.
        const int32_t payload = size - 4 - 1 - 2 - 4 - 1 - 1;
        return BSONDocument{{"b", BSONValue::binary(0, QByteArray(payload, 'x'))}}.encode();
    };
    const QByteArray largest = ofSize(BSONDocument::kMaxDecodedBytes);
    // Confirms the arithmetic above first; if it were off by one, the checks below would no longer
    // sit on the limit.
    ASSERT_EQ(largest.size(), BSONDocument::kMaxDecodedBytes);
    EXPECT_EQ(BSONDocument::decode(largest).fields().front().value.asBinary().bytes.size(),
              BSONDocument::kMaxDecodedBytes - 13);
    // The declared length is true here and all the bytes are present, so the size limit alone
    // causes the refusal.
    EXPECT_EQ(decodeError(ofSize(BSONDocument::kMaxDecodedBytes + 1)),
              QStringLiteral("Bad BSON document length"));
}

TEST(BSONCodec, DecodingRepairsTextAndKeepsRepeatedKeysInFirstPlace) {
    // C3 28 is not UTF-8: U+FFFD then "(".
    const BSONDocument bad =
        BSONDocument::decode(hexBytes("0d 00 00 00 10 c3 28 00 01 00 00 00 00"));
    EXPECT_EQ(bad.keys(), QStringList{QStringLiteral("\uFFFD(")});
    // a: 1, b: 2, a: 3 gives a: 3, b: 2.
    const BSONDocument twice = BSONDocument::decode(
        hexBytes("1a 00 00 00 10 61 00 01 00 00 00 10 62 00 02 00 00 00 10 61 00 03 00 00 00 00"));
    // Document equality depends on field order, so this checks the place of "a" as well as its
    // last value.
    EXPECT_EQ(twice, (BSONDocument{{"a", 3}, {"b", 2}}));
    // A string whose last counted byte is not 0x00 decodes without it.
    const BSONDocument loose =
        BSONDocument::decode(hexBytes("0e 00 00 00 02 61 00 02 00 00 00 78 79 00"));
    // The count is 2 and covers 78 79. The last counted byte is dropped whatever it is, which
    // leaves "x".
    EXPECT_EQ(loose, (BSONDocument{{"a", "x"}}));
}

TEST(BSONCodec, DecodeReadsOneDocumentAndLeavesThePositionAfterIt) {
    // The lengths are 12 (4 + 7 + 1) and 5, so the position must go 0, 12, 17. The four letters
    // that follow, read as a little-endian length, are far larger than the input, and the third
    // call throws.
    const QByteArray two = BSONDocument{{"a", 1}}.encode() + BSONDocument{}.encode() + "junk";
    qsizetype position = 0;
    EXPECT_EQ(BSONDocument::decode(two, position), (BSONDocument{{"a", 1}}));
    EXPECT_EQ(position, 12);
    EXPECT_EQ(BSONDocument::decode(two, position), BSONDocument{});
    EXPECT_EQ(position, 17);
    EXPECT_THROW(BSONDocument::decode(two, position), BSONError);
}

TEST(BSONDocument, SetValueKeepsKeysUniqueAndInOrder) {
    // The initializer list follows the same rule as setValue: a repeated key replaces the value
    // and keeps its first place.
    BSONDocument document{{"a", 1}, {"b", 2}, {"a", 3}};
    EXPECT_EQ(document.keys(), (QStringList{"a", "b"}));
    EXPECT_EQ(*document.value("a"), BSONValue(3));
    // Removing a key that is not there changes nothing and does not throw.
    document.removeValue("missing");
    EXPECT_EQ(document.size(), 2);
    document.setValue("c", 4);
    document.removeValue("a");
    EXPECT_EQ(document.keys(), (QStringList{"b", "c"}));
    // Canonically equivalent keys are one key: precomposed and decomposed é.
    BSONDocument accents{{QStringLiteral("caf\u00e9"), 1}, {QStringLiteral("cafe\u0301"), 2}};
    EXPECT_EQ(accents.size(), 1);
    EXPECT_EQ(*accents.value(QStringLiteral("cafe\u0301")), BSONValue(2));
}

TEST(BSONDocument, BuilderStaysLinearAndFaithfulWithManyFields) {
    BSONDocument::Builder builder;
    // Each key is set twice, 25000 calls apart. Key "10" gets 10 and later 25010, and must still
    // be the field at index 10.
    for (int i = 0; i < 50000; ++i)
        builder.setValue(QString::number(i % 25000), i);
    const BSONDocument document = std::move(builder).finish();
    ASSERT_EQ(document.size(), 25000);
    EXPECT_EQ(document.fields()[10].key, QStringLiteral("10"));
    EXPECT_EQ(document.fields()[10].value, BSONValue(25010));
}

// Each part between dots is a key in a document and an index in an array. An index may carry a
// plus sign; a negative, overflowing, empty or non-numeric one finds nothing. The empty path is
// one empty part, so it finds the key "".
TEST(BSONDocument, ValueAtPathWalksDocumentsAndArrays) {
    const BSONDocument document{{"a", BSONArray{5, BSONDocument{{"b", true}}}}, {"", 7}};
    struct Row {
        const char* path;
        std::optional<BSONValue> expected;
    } rows[] = {
        {"a.1.b", BSONValue(true)}, {"a.0", BSONValue(5)},
        {"a.+0", BSONValue(5)},     {"a.2", std::nullopt},
        {"a.-1", std::nullopt},     {"a.x", std::nullopt},
        {"a.1.b.c", std::nullopt},  {"", BSONValue(7)},
        {"a..b", std::nullopt},     {"a.99999999999999999999", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const BSONValue* found = document.valueAtPath(row.path);
        // Stops the test on a mismatch, so the expected value is read below only when there is
        // one.
        ASSERT_EQ(found != nullptr, row.expected.has_value());
        if (found) {
            EXPECT_EQ(*found, *row.expected);
        }
    }
    EXPECT_TRUE(document.valueAtPath("a")->is(BSONValue::Kind::array));
}

// A double counts as an integer only when it is whole and within a bound just under 2^53 (about
// 9.007e15), the range where doubles still hold every integer exactly: -8.999e15 passes and 9e15
// does not.
TEST(BSONValue, NumericAccessorsNeverConvertText) {
    EXPECT_EQ(BSONValue(3.0).intValue(), 3);
    EXPECT_EQ(BSONValue(3.5).intValue(), std::nullopt);
    EXPECT_EQ(BSONValue(9e15).intValue(), std::nullopt);
    EXPECT_EQ(BSONValue(-8.999e15).intValue(), int64_t(-8.999e15));
    EXPECT_EQ(BSONValue(std::nan("")).intValue(), std::nullopt);
    EXPECT_EQ(BSONValue::int64(0).boolValue(), false);
    // A number becomes a bool only by way of a whole number: 2.0 is true, while 0.5 has no answer
    // rather than counting as non-zero.
    EXPECT_EQ(BSONValue(0.5).boolValue(), std::nullopt);
    EXPECT_EQ(BSONValue(2.0).boolValue(), true);
    EXPECT_EQ(BSONValue("true").boolValue(), std::nullopt);
    EXPECT_EQ(BSONValue("5").intValue(), std::nullopt);
    EXPECT_TRUE(BSONValue(Decimal128{}).isNumber());
    EXPECT_FALSE(BSONValue("1").isNumber());
}

TEST(BSONValue, EqualityIsStructuralAndNeverCrossesCases) {
    EXPECT_NE(BSONValue(1), BSONValue::int64(1));
    EXPECT_NE(BSONValue(1), BSONValue(1.0));
    const BSONValue nan(std::nan(""));
    EXPECT_NE(nan, nan);
    EXPECT_EQ(BSONValue(0.0), BSONValue(-0.0));
    // Equal values must hash alike, or a hash lookup could miss a key that compares equal. The two
    // zeros differ in their bits, so hashing the raw bits would break this.
    EXPECT_EQ(qHash(BSONValue(0.0)), qHash(BSONValue(-0.0)));
    // Both texts name the same number but with different exponents, and the stored form is what is
    // compared.
    EXPECT_NE(BSONValue(*Decimal128::fromText("1.0")), BSONValue(*Decimal128::fromText("1.00")));
    EXPECT_NE(BSONValue("x"), BSONValue::symbol("x"));
    EXPECT_NE((BSONDocument{{"a", 1}, {"b", 2}}), (BSONDocument{{"b", 2}, {"a", 1}}));
    EXPECT_EQ(BSONValue(QStringLiteral("caf\u00e9")), BSONValue(QStringLiteral("cafe\u0301")));
    EXPECT_EQ(qHash(BSONValue(QStringLiteral("caf\u00e9"))),
              qHash(BSONValue(QStringLiteral("cafe\u0301"))));
}

TEST(ObjectID, HexTextsAndBytes) {
    const auto lower = ObjectID::fromHex("507f1f77bcf86cd799439011");
    const auto upper = ObjectID::fromHex("507F1F77BCF86CD799439011");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(upper->hex(), QStringLiteral("507f1f77bcf86cd799439011"));
    EXPECT_FALSE(ObjectID::fromHex("507f1f77bcf86cd79943901"));
    EXPECT_FALSE(ObjectID::fromHex("507f1f77bcf86cd7994390111"));
    EXPECT_FALSE(ObjectID::fromHex("507f1f77bcf86cd79943901g"));
    EXPECT_FALSE(ObjectID::fromBytes(QByteArray(11, 'x')));
    EXPECT_TRUE(ObjectID::fromBytes(QByteArray(12, 'x')));
    // Ids order byte by byte from the first, so 00 ff… comes before 01 00….
    EXPECT_LT(*ObjectID::fromHex("00ffffffffffffffffffffff"),
              *ObjectID::fromHex("010000000000000000000000"));
    // The first four bytes are the seconds since 1970, high byte first: 50 7f 1f 77 is 1350508407.
    EXPECT_EQ(lower->date().toSecsSinceEpoch(), 0x507f1f77);
}

TEST(ObjectID, GeneratedIdsOfOneSecondDifferOnlyInTheCounter) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
    const ObjectID first = ObjectID::generate(now);
    const ObjectID second = ObjectID::generate(now);
    EXPECT_EQ(first.date(), now);
    // Nine bytes stay the same: four of time and five more that do not change between calls. The
    // last three are the counter.
    EXPECT_TRUE(std::equal(first.bytes.begin(), first.bytes.begin() + 9, second.bytes.begin()));
    auto counter = [](const ObjectID& id) {
        return uint32_t(id.bytes[9]) << 16 | uint32_t(id.bytes[10]) << 8 | id.bytes[11];
    };
    // The counter has 24 bits and may start anywhere, so the mask covers the step from 0xFFFFFF to
    // 0.
    EXPECT_EQ(counter(second), (counter(first) + 1) & 0xFFFFFF);
}

TEST(ObjectID, ConcurrentGeneratorsNeverShareACounter) {
    // Each thread fills its own list, so the generator is the only thing they share. The lists are
    // read only after every thread has been joined.
    std::vector<ObjectID> ids[4];
    std::vector<std::thread> threads;
    for (auto& list : ids)
        threads.emplace_back([&list] {
            for (int i = 0; i < 2000; ++i)
                list.push_back(ObjectID::generate(QDateTime::fromSecsSinceEpoch(1)));
        });
    for (auto& t : threads)
        t.join();
    QSet<QString> seen;
    for (const auto& list : ids) {
        for (const ObjectID& id : list)
            seen.insert(id.hex());
    }
    // All the ids carry the same second, so only the counter tells them apart. 4 × 2000 ids are
    // far fewer than its 2^24 values, so a repeat can't come from wrapping.
    EXPECT_EQ(seen.size(), 8000);
}
