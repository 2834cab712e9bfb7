/*
 * Checks that RESP bytes become the right RedisValue, or the right error, however the source
 * splits them, and that commands are encoded as RESP arrays. Most reader tests build a
 * MemorySource over literal bytes, run a RESPReader on it, and repeat with small chunks so that a
 * line or payload breaks across reads. The helpers readReply, readBoth and refusedWith carry the
 * common path: header first, then the elements if the header opens an aggregate. Refusals are
 * compared by message as well as kind, because a source that runs dry also throws a PGError. The
 * later tests mix the fast bulk paths with readElement on one reader, which works only if a
 * declined fast read leaves its element unread.
 */
#include "RedisClient/protocol/RESPReader.h"

#include "ClientCore/PGError.h"
#include "MemorySource.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velto;
using velto::test::MemorySource;
using velto::test::wire;

namespace {

// Reads one whole reply the way the connection does.
RedisValue readReply(RESPReader& reader) {
    // A scalar is complete once readHeader returns, so h.value is the reply; an aggregate has had
    // its first line read and readValue must fetch the elements. The end marker becomes a
    // runtime_error, which the PGError handlers in these tests don't catch, so a stray one can't
    // pass for a refusal.
    RESPReader::Header h = reader.readHeader();
    if (h.kind == RESPReader::Header::Kind::aggregate) {
        return reader.readValue(h.aggregate, h.count);
    }
    if (h.kind == RESPReader::Header::Kind::end) {
        throw std::runtime_error("end marker");
    }
    return h.value;
}

// Every reply is read twice: with all bytes at once and one byte per read.
RedisValue readBoth(const QByteArray& bytes) {
    MemorySource whole(bytes);
    RESPReader a(whole);
    RedisValue first = readReply(a);
    // With one byte per read the source throws as soon as the reader asks for a byte beyond the
    // reply, so this pass also shows that the reader stops exactly at its end.
    MemorySource trickle(bytes, 1);
    RESPReader b(trickle);
    RedisValue second = readReply(b);
    EXPECT_EQ(whole.consumed(), bytes.size());
    EXPECT_EQ(trickle.consumed(), bytes.size());
    // NaN is unequal even to itself, so doubles are left out here and the callers look at the
    // payload.
    if (first.kind() != RedisValue::Kind::doubleValue) {
        EXPECT_EQ(first, second);
    }
    return first;
}

// True only if both chunk sizes end in the expected error. A reply that is read without error, a
// different kind, message or sqlState, or a reader not marked broken gives false at once.
bool refusedWith(const PGError& expected, const QByteArray& bytes, RESPReader::Limits limits) {
    for (qsizetype chunk : {qsizetype(1) << 20, qsizetype(1)}) {
        MemorySource source(bytes, chunk);
        RESPReader reader(source, limits);
        try {
            readReply(reader);
            return false;
        } catch (const PGError& e) {
            if (e.kind != expected.kind || e.message != expected.message ||
                e.sqlState != expected.sqlState) {
                return false;
            }
            // A refused reply leaves the reader at an unknown place in the stream, so the refusal
            // has to mark it broken as well as throw.
            if (!reader.isBroken()) {
                return false;
            }
        }
    }
    return true;
}

// Bytes that merely run out give false here: the source's own message, "The server closed the
// connection", differs from that of unreadableReply().
bool isUnreadable(const QByteArray& bytes, RESPReader::Limits limits = {}) {
    return refusedWith(RESPReader::unreadableReply(), bytes, limits);
}

// Past the budget the reply is refused in words of its own, never as unreadable.
bool isTooLarge(const QByteArray& bytes, RESPReader::Limits limits = {}) {
    return refusedWith(RESPReader::replyTooLarge(), bytes, limits);
}

// The length is found by the terminating zero, so a payload holding a zero byte can't be written
// this way.
RedisValue b(const char* s) {
    return RedisValue::bulk(QByteArray(s));
}

// The streamed rows' fast path as a row buffer takes it: each payload appended where the
// last ended; its length, or nothing when the element must be read the general way.
std::optional<qsizetype> tryReadBulkInto(RESPReader& reader, QByteArray& out) {
    // The view owns no bytes, so they are copied into out before the reader is called again. An
    // empty string gives a length of 0, which is not the same as nothing.
    const std::optional<QByteArrayView> payload = reader.tryReadBulk();
    if (!payload) {
        return std::nullopt;
    }
    out.append(*payload);
    return payload->size();
}

} // namespace

TEST(RESPEncoderTest, CommandsBecomeArraysOfBulkStrings) {
    QList<QList<RedisArgument>> commands{
        {RedisArgument::fromText("SET"), RedisArgument::fromText("k"),
         RedisArgument::fromText("v")},
        {RedisArgument::fromText("GET"), RedisArgument(QByteArray())},
        {}};
    // The length comes before each argument, so an empty argument is "$0" and an empty line. A
    // command without arguments still yields "*0", while an empty list of commands yields no bytes
    // at all.
    EXPECT_EQ(encodeCommands(commands),
              wire({"*3", "$3", "SET", "$1", "k", "$1", "v", "*2", "$3", "GET", "$0", "", "*0"}));
    EXPECT_EQ(encodeCommands({}), QByteArray());
    // The length is passed because the literal holds a zero byte. The result is 14 bytes: 4 for
    // "*1" and its CR LF, 4 for "$4" and its CR LF, the 4 payload bytes, and the closing CR LF. CR
    // LF inside the payload is not escaped, since the length alone marks its end.
    QByteArray binary("\r\n\0x", 4);
    EXPECT_EQ(encodeCommands({{RedisArgument(binary)}}), QByteArray("*1\r\n$4\r\n\r\n\0x\r\n", 14));
}

TEST(RESPReaderTest, ScalarsAndAggregates) {
    struct Row {
        const char* name;
        QByteArray bytes;
        RedisValue expected;
    };
    // Attributes are read and dropped: in "|1 +key *1 :9 :5" the pair is key and [9], and the
    // reply is 5. A verbatim length covers its prefix, so 7 is "txt:" plus "abc". Streamed strings
    // join their chunks until ";0", and each "." closes the innermost open aggregate. The "a\rb"
    // row shows that a lone CR inside a payload is data.
    const Row rows[] = {
        {"simple", wire({"+OK"}), RedisValue::simple("OK")},
        {"error", wire({"-ERR x"}), RedisValue::error("ERR x")},
        {"blob error", wire({"!5", "ERR x"}), RedisValue::error("ERR x")},
        {"integer", wire({":-12"}), RedisValue::integer(-12)},
        {"bulk", wire({"$3", "a\rb"}), b("a\rb")},
        {"empty bulk", wire({"$0", ""}), b("")},
        {"null bulk", wire({"$-1"}), RedisValue::null()},
        {"any negative length", wire({"$-7"}), RedisValue::null()},
        {"null array", wire({"*-1"}), RedisValue::null()},
        {"resp3 null", wire({"_"}), RedisValue::null()},
        {"empty array", wire({"*0"}), RedisValue::array({})},
        {"boolean true", wire({"#t"}), RedisValue::boolean(true)},
        {"boolean false", wire({"#f"}), RedisValue::boolean(false)},
        {"big number", wire({"(12345678901234567890"}),
         RedisValue::bigNumber("12345678901234567890")},
        {"verbatim", wire({"=7", "txt:abc"}), RedisValue::verbatim("txt", "abc")},
        {"double", wire({",1.5"}), RedisValue::fromDouble(1.5)},
        {"map", wire({"%2", "+a", ":1", "+b", ":2"}),
         RedisValue::map({{RedisValue::simple("a"), RedisValue::integer(1)},
                          {RedisValue::simple("b"), RedisValue::integer(2)}})},
        {"set keeps order and duplicates", wire({"~3", ":2", ":1", ":2"}),
         RedisValue::set({RedisValue::integer(2), RedisValue::integer(1), RedisValue::integer(2)})},
        {"push", wire({">2", "+message", "$1", "x"}),
         RedisValue::push({RedisValue::simple("message"), b("x")})},
        {"nested", wire({"*2", "*1", ":1", "%1", "+k", "_"}),
         RedisValue::array({RedisValue::array({RedisValue::integer(1)}),
                            RedisValue::map({{RedisValue::simple("k"), RedisValue::null()}})})},
        {"attribute before a value", wire({"|1", "+key", "*1", ":9", ":5"}),
         RedisValue::integer(5)},
        {"attribute inside an aggregate", wire({"*2", "|1", "+a", "+b", ":1", ":2"}),
         RedisValue::array({RedisValue::integer(1), RedisValue::integer(2)})},
        {"streamed string", wire({"$?", ";3", "abc", ";2", "de", ";0"}), b("abcde")},
        {"empty streamed string", wire({"$?", ";0"}), b("")},
        {"streamed array", wire({"*?", ":1", "*?", ":2", ".", "."}),
         RedisValue::array({RedisValue::integer(1), RedisValue::array({RedisValue::integer(2)})})},
        {"streamed map", wire({"%?", "+a", ":1", "."}),
         RedisValue::map({{RedisValue::simple("a"), RedisValue::integer(1)}})},
        {"push inside an aggregate is an element", wire({"*1", ">1", "+x"}),
         RedisValue::array({RedisValue::push({RedisValue::simple("x")})})},
        {"invalid UTF-8 in a simple string is replaced", wire({"+a\xFF"}),
         RedisValue::simple(QString::fromUtf8("a\xEF\xBF\xBD"))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readBoth(row.bytes), row.expected);
    }
}

TEST(RESPReaderTest, DoublesOfEveryForm) {
    // Infinities equal themselves and can be compared directly; NaN needs isnan.
    EXPECT_EQ(readBoth(wire({",inf"})).doublePayload(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(readBoth(wire({",-inf"})).doublePayload(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(readBoth(wire({",nan"})).doublePayload()));
    EXPECT_EQ(readBoth(wire({",1e3"})).doublePayload(), 1000.0);
    // A hexadecimal double: 1 times 2 to the power of -1 is 0.5.
    EXPECT_EQ(readBoth(wire({",0x1p-1"})).doublePayload(), 0.5);
}

TEST(RESPReaderTest, ProtocolViolationsAreOneError) {
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    // Several rows end right after a header, such as the count of 2^62 - 1 and the length of 2^63
    // - 3. They must be refused on the number itself, because one more read would bring the
    // source's error instead. The integer 9223372036854775808 is one past the largest int64_t. In
    // the odd streamed map the marker arrives when "b" still lacks its value.
    const Row rows[] = {
        {"bulk without CR LF after its payload", QByteArray("$3\r\nabcXY")},
        {"bare LF line end", QByteArray("+OK\n")},
        {"empty line", QByteArray("\r\n")},
        {"lone LF", QByteArray("\n")},
        {"unknown type byte", wire({"@x"})},
        {"type byte outside the printable range", wire({" x"})},
        {"boolean upper case", wire({"#T"})},
        {"boolean two letters", wire({"#tt"})},
        {"lone boolean marker", wire({"#"})},
        {"double with a leading space", wire({", 1"})},
        {"double with trailing text", wire({",1x"})},
        {"empty double", wire({","})},
        {"integer with a space", wire({": 1"})},
        {"integer overflow", wire({":9223372036854775808"})},
        {"bulk length not a number", wire({"$x"})},
        {"verbatim too short", wire({"=3", "txt"})},
        {"verbatim without colon", wire({"=5", "txtab"})},
        {"negative blob error", wire({"!-1"})},
        {"count above the bound", wire({"*4611686018427387903"})},
        {"end marker in a counted aggregate", wire({"*2", ":1", "."})},
        {"odd streamed map", wire({"%?", "+a", ":1", "+b", "."})},
        {"streamed chunk without semicolon", wire({"$?", "3", "abc"})},
        {"streamed chunk negative", wire({"$?", ";-1"})},
        // The length of the held part plus a length near 2^63 once overflowed (UBSan).
        {"streamed chunk near 2^63 after a part", wire({"$?", ";1", "a", ";9223372036854775807"})},
        {"attribute holding an end marker", wire({"|1", ".", ":1", ":2"})},
        {"negative attribute", wire({"|-1", ":1"})},
        {"payload above the bound", wire({"$9223372036854775805"})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(isUnreadable(row.bytes));
    }
}

TEST(RESPReaderTest, EndMarkerAtTopLevelIsReturned) {
    MemorySource source(wire({"."}));
    RESPReader reader(source);
    // readHeader hands the marker to its caller, who knows whether a streamed aggregate is open.
    // The test calls it directly because readReply would throw.
    EXPECT_EQ(reader.readHeader().kind, RESPReader::Header::Kind::end);
}

TEST(RESPReaderTest, SourceErrorsPassThroughUnchanged) {
    // The header promises two elements and the bytes hold one, so the source fails in the middle
    // of the aggregate.
    MemorySource source(QByteArray("*2\r\n:1\r\n"));
    RESPReader reader(source);
    try {
        readReply(reader);
        FAIL() << "no error";
    } catch (const PGError& e) {
        EXPECT_EQ(e.message, QString("The server closed the connection"));
        // The bytes that did arrive were well formed, so a failing source doesn't mark the reader
        // broken, unlike a refusal.
        EXPECT_FALSE(reader.isBroken());
    }
}

TEST(RESPReaderTest, BrokenReaderRefusesMore) {
    // A readable reply follows the bad one, so the second throw comes from the broken state and
    // not from the bytes.
    MemorySource source(wire({"#x", "+OK"}));
    RESPReader reader(source);
    EXPECT_THROW(reader.readHeader(), PGError);
    EXPECT_THROW(reader.readHeader(), PGError);
}

TEST(RESPReaderTest, LineOfExactlyTheLimitIsReadOneMoreIsRefused) {
    RESPReader::Limits limits;
    limits.maxLine = 64;
    // The type byte counts towards the limit and the CR LF does not: "+" and 63 letters make 64.
    QByteArray atLimit = "+" + QByteArray(63, 'a') + "\r\n";
    for (qsizetype chunk : {qsizetype(1), qsizetype(1000)}) {
        MemorySource source(atLimit, chunk);
        RESPReader reader(source, limits);
        EXPECT_EQ(readReply(reader).textPayload().size(), 63);
    }
    EXPECT_TRUE(isUnreadable("+" + QByteArray(64, 'a') + "\r\n", limits));
    // A line that never ends is refused once it is past the limit, not buffered forever.
    MemorySource endless(QByteArray(1000, 'a'), 16);
    RESPReader reader(endless, limits);
    EXPECT_THROW(reader.readHeader(), PGError);
    // EXPECT_THROW alone would also pass if the reader took all 1000 bytes and the source then
    // failed. Stopping below 200 shows that the line limit ended it, with some room for the bytes
    // of the last reads.
    EXPECT_LT(endless.consumed(), 200);
}

TEST(RESPReaderTest, PayloadOfExactlyTheLimitIsReadOneMoreIsRefused) {
    RESPReader::Limits limits;
    limits.maxPayload = 100;
    // The payload alone is measured: neither the "$100" line nor the closing CR LF counts against
    // the 100.
    MemorySource source("$100\r\n" + QByteArray(100, 'x') + "\r\n");
    RESPReader reader(source, limits);
    EXPECT_EQ(readReply(reader).bulkPayload().size(), 100);
    EXPECT_TRUE(isTooLarge("$101\r\n" + QByteArray(101, 'x') + "\r\n", limits));
    // Chunks of a streamed string are added up: 60 and 41 would each pass alone, but together they
    // make 101.
    EXPECT_TRUE(isTooLarge(wire({"$?", ";60", QByteArray(60, 'x').constData(), ";41",
                                 QByteArray(41, 'x').constData(), ";0"}),
                           limits));
}

TEST(RESPReaderTest, DeclaredLengthCostsNothingBeforeItsBytesArrive) {
    // A header announcing half a gigabyte followed by a hang-up must fail with the
    // source's error, having committed only what arrived.
    MemorySource source(QByteArray("$536870000\r\nabc"));
    RESPReader reader(source);
    try {
        reader.readHeader();
        FAIL() << "no error";
    } catch (const PGError& e) {
        // The source's message shows that the length itself was accepted under the default limits
        // and that the reader went on to wait for the payload.
        EXPECT_EQ(e.message, QString("The server closed the connection"));
    }
    // One less than the count refused in ProtocolViolationsAreOneError, so readHeader still
    // returns it and the error must come from readValue, not from an attempt to make room for that
    // many elements.
    MemorySource counted(QByteArray("*4611686018427387902\r\n:1\r\n"));
    RESPReader reader2(counted);
    RESPReader::Header h = reader2.readHeader();
    EXPECT_THROW(reader2.readValue(h.aggregate, h.count), PGError);
}

TEST(RESPReaderTest, NestingOfExactlyTheLimitIsReadOneMoreIsRefused) {
    RESPReader::Limits limits;
    limits.maxDepth = 8;
    // nested(2) gives "*1", "*1", ":1": the integer at the centre is not a level, so nested(8) is
    // exactly eight aggregates deep.
    auto nested = [](int levels) {
        QByteArray out;
        for (int i = 0; i < levels; ++i) {
            out += "*1\r\n";
        }
        return out + ":1\r\n";
    };
    MemorySource source(nested(8));
    RESPReader reader(source, limits);
    EXPECT_EQ(readReply(reader).kind(), RedisValue::Kind::array);
    // Too much depth is reported as an unreadable reply, not as one that is too large.
    EXPECT_TRUE(isUnreadable(nested(9), limits));
    // The default limit holds against a deep reply without exhausting the stack.
    EXPECT_TRUE(isUnreadable(nested(100000)));
}

TEST(RESPReaderTest, RepliesFollowEachOtherInOneBuffer) {
    MemorySource source(wire({"+OK", "$1", "a", ":3"}));
    RESPReader reader(source);
    EXPECT_EQ(readReply(reader), RedisValue::simple("OK"));
    EXPECT_EQ(readReply(reader), b("a"));
    // The first read brought in all the replies. Once two are parsed, the four bytes of ":3" and
    // its CR LF are still waiting in the reader.
    EXPECT_EQ(reader.buffered(), 4);
    EXPECT_EQ(readReply(reader), RedisValue::integer(3));
}

TEST(RESPReaderTest, BulkStringsGoStraightIntoARowBuffer) {
    // Plain bulk strings alternate with an integer, a null and a streamed string, so each refusal
    // of the fast path is followed by a general read and then by the fast path again.
    const QByteArray bytes =
        wire({"$3", "abc", ":5", "$0", "", "$-1", "$?", ";1", "x", ";0", "$2", "de"});
    for (qsizetype chunk : {qsizetype(1), qsizetype(3), qsizetype(1) << 20}) {
        SCOPED_TRACE(chunk);
        MemorySource source(bytes, chunk);
        RESPReader reader(source);
        QByteArray out;
        EXPECT_EQ(tryReadBulkInto(reader, out), 3);
        // Nothing is taken when the fast path declines; the readElement call that follows gets the
        // same element from its first byte.
        EXPECT_FALSE(tryReadBulkInto(reader, out)); // an integer: read it the general way
        EXPECT_EQ(reader.readElement(), RedisValue::integer(5));
        // The empty string is taken here, with length 0, and is thereby told apart from the null
        // after it.
        EXPECT_EQ(tryReadBulkInto(reader, out), 0);
        EXPECT_FALSE(tryReadBulkInto(reader, out)); // a null
        EXPECT_EQ(reader.readElement(), RedisValue::null());
        EXPECT_FALSE(tryReadBulkInto(reader, out)); // a streamed string
        EXPECT_EQ(reader.readElement(), RedisValue::bulk("x"));
        EXPECT_EQ(tryReadBulkInto(reader, out), 2);
        // The streamed "x" went through readElement and so is not in out: the row buffer holds
        // "abc", the empty string and "de".
        EXPECT_EQ(out, QByteArray("abcde"));
    }
    // A payload without its CR LF is the protocol error here too.
    MemorySource bad(QByteArray("$3\r\nabcXY"));
    RESPReader reader(bad);
    QByteArray out;
    EXPECT_THROW(tryReadBulkInto(reader, out), PGError);
    EXPECT_TRUE(reader.isBroken());
    // A big payload is left to the general path, which reads it in its own buffer.
    MemorySource big("$70000\r\n" + QByteArray(70000, 'z') + "\r\n");
    RESPReader bigReader(big);
    // 70000 is above the 65534 bytes that the fast path takes at most. Declining is not an error,
    // so the reader stays usable for readElement.
    EXPECT_FALSE(tryReadBulkInto(bigReader, out));
    EXPECT_EQ(bigReader.readElement().bulkPayload().size(), 70000);
}

TEST(RESPReaderTest, FastPathReadsHeadersAndPayloadsSplitAnywhere) {
    // The usual header is read where it lies; one split inside it, or between it and its
    // payload, must still give the same cells.
    QByteArray bytes;
    QList<QByteArray> payloads;
    // Lengths 0, 7, 14 up to 119 give 18 payloads, whose headers have one, two or three digits.
    for (int n = 0; n <= 120; n += 7) {
        QByteArray p;
        for (int i = 0; i < n; ++i) {
            // The first letter depends on the length, for example "h" for 7 and "o" for 14, so
            // bytes taken from a neighbouring payload or from a wrong offset would show.
            p.append(char('a' + (n + i) % 26));
        }
        payloads.append(p);
        bytes += "$" + QByteArray::number(n) + "\r\n" + p + "\r\n";
    }
    bytes += ":5\r\n";
    // Stepping the chunk from 1 to 19 moves the read boundaries across headers, payloads and line
    // ends.
    for (qsizetype chunk = 1; chunk <= 19; ++chunk) {
        SCOPED_TRACE(chunk);
        MemorySource source(bytes, chunk);
        RESPReader reader(source);
        for (const QByteArray& p : payloads) {
            const std::optional<QByteArrayView> got = reader.tryReadBulk();
            ASSERT_TRUE(got);
            EXPECT_EQ(got->toByteArray(), p);
        }
        // The integer at the end is declined without being consumed, and readElement then uses up
        // the last bytes of the source.
        EXPECT_FALSE(reader.tryReadBulk());
        EXPECT_EQ(reader.readElement(), RedisValue::integer(5));
        EXPECT_EQ(source.consumed(), bytes.size());
    }
    // Its line is bounded as every line is: the longest accepted, one more refused.
    for (qsizetype maxLine : {4, 3}) {
        SCOPED_TRACE(maxLine);
        RESPReader::Limits limits;
        limits.maxLine = maxLine;
        MemorySource source("$100\r\n" + QByteArray(100, 'q') + "\r\n");
        RESPReader reader(source, limits);
        if (maxLine == 4) {
            // If the fast path returned nothing, value_or would supply an empty view, and the size
            // check would fail instead of an empty optional being read.
            EXPECT_EQ(reader.tryReadBulk().value_or(QByteArrayView()).size(), 100);
        } else {
            EXPECT_THROW(reader.tryReadBulk(), PGError);
            EXPECT_TRUE(reader.isBroken());
        }
    }
}

TEST(RESPReaderTest, FastPathMeasuresAnyDeclaredLengthWithoutOverflow) {
    // Adding the CR LF to a length near 2^63 wrapped, and the fast path read past its buffer.
    struct Row {
        const char* name;
        QByteArray bytes;
        std::optional<qsizetype> fast;    ///< what tryReadBulkInto returns
        std::optional<qsizetype> general; ///< the general path's length; none: unreadable
    };
    // 65534 and its CR LF make 65536 bytes. The last length is 2^63 - 1, where adding 2 doesn't
    // fit a qsizetype; the fast path must decline it without reading, and the general path then
    // refuses it.
    const Row rows[] = {
        {"largest on the fast path", "$65534\r\n" + QByteArray(65534, 'x') + "\r\n", 65534,
         std::nullopt},
        {"one past is left to the general path", "$65535\r\n" + QByteArray(65535, 'x') + "\r\n",
         std::nullopt, 65535},
        {"overflowing length", QByteArray("$9223372036854775807\r\nabc"), std::nullopt,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MemorySource source(row.bytes);
        RESPReader reader(source);
        QByteArray out;
        EXPECT_EQ(tryReadBulkInto(reader, out), row.fast);
        if (row.fast) {
            EXPECT_EQ(out.size(), *row.fast);
            continue;
        }
        // A declined element must leave the row buffer as it was, or a half-written cell would
        // stay in front of the one read the general way.
        EXPECT_TRUE(out.isEmpty());
        if (row.general) {
            EXPECT_EQ(reader.readElement().bulkPayload().size(), *row.general);
            continue;
        }
        try {
            reader.readElement();
            // ADD_FAILURE lets the test go on to the isBroken check, where FAIL would leave the
            // function.
            ADD_FAILURE() << "no error";
        } catch (const PGError& e) {
            EXPECT_EQ(e.kind, PGError::Kind::connectionLost);
            // The text is spelled out instead of being taken from unreadableReply(), so a change
            // of wording shows up here.
            EXPECT_EQ(e.message, QStringLiteral("The server sent a reply Velto couldn’t read."));
        }
        EXPECT_TRUE(reader.isBroken());
    }
}

TEST(RESPReaderTest, BufferedRunsTakeTheBulkStringsThatLieWholeAndLeaveTheRest) {
    const QByteArray bytes = wire({"$3", "abc", "$0", "", "$-1", ":5", "$2", "de"}) + "$65535\r\n" +
                             QByteArray(65535, 'x') + "\r\n$65534\r\n" + QByteArray(65534, 'y') +
                             "\r\n" +
                             wire({"$?", ";1", "x", ";0", "$1", "z", "$12", "twelve bytes"});
    QList<RedisValue> expected;
    {
        MemorySource source(bytes);
        RESPReader reader(source);
        // Both conditions are needed: the source may be used up while elements still wait in the
        // buffer, and the buffer may be empty while the source has more.
        while (source.consumed() < bytes.size() || reader.buffered() > 0) {
            expected.append(reader.readElement());
        }
    }
    // The expected list comes from readElement alone, so the count guards against comparing two
    // lists that are wrong in the same way.
    ASSERT_EQ(expected.size(), 10);
    for (qsizetype chunk : {qsizetype(1), qsizetype(5), qsizetype(1) << 20}) {
        for (int64_t max : {1, 2, 1000}) {
            SCOPED_TRACE(std::to_string(chunk) + " " + std::to_string(max));
            MemorySource source(bytes, chunk);
            RESPReader reader(source);
            QList<RedisValue> got;
            while (got.size() < expected.size()) {
                // A run works on what is already buffered. When it takes nothing, readElement
                // fetches one element of whatever kind, so each pass adds at least one and the
                // loop ends. On a fresh reader the buffer is empty, and the first pass therefore
                // goes through readElement.
                const int64_t taken =
                    reader.takeBufferedBulks(max, [&](const char* data, qsizetype n) {
                        // The bytes are copied inside the callback, so got doesn't depend on the
                        // reader's buffer after the call.
                        got.append(RedisValue::bulk(QByteArray(data, n)));
                    });
                EXPECT_LE(taken, max);
                if (taken == 0) {
                    got.append(reader.readElement());
                }
            }
            EXPECT_EQ(got, expected);
            EXPECT_EQ(source.consumed(), bytes.size());
            EXPECT_EQ(reader.buffered(), 0);
        }
    }
    // What the run leaves, the careful path reports: a payload without its CR LF, a header
    // past the line limit, a reader already broken.
    struct Row {
        const char* name;
        QByteArray bytes;
        qsizetype maxLine;
    };
    // Both rows begin with an integer, whose read pulls the faulty bulk string into the buffer.
    // With maxLine at 3 the line ":1" passes and "$100" does not.
    const Row rows[] = {
        {"no CR LF after the payload", ":1\r\n$3\r\nabcXY", 1 << 20},
        {"a header past the line limit", ":1\r\n$100\r\n" + QByteArray(100, 'q') + "\r\n", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RESPReader::Limits limits;
        limits.maxLine = row.maxLine;
        MemorySource source(row.bytes);
        RESPReader reader(source, limits);
        EXPECT_EQ(reader.readElement(), RedisValue::integer(1)); // the rest is buffered now
        auto take = [](const char*, qsizetype) { ADD_FAILURE() << "taken"; };
        // A run reports nothing itself: it returns 0 and leaves the reader unbroken, so that the
        // next careful read finds the same bytes and throws.
        EXPECT_EQ(reader.takeBufferedBulks(10, take), 0);
        EXPECT_FALSE(reader.isBroken());
        EXPECT_THROW(reader.tryReadBulk(), PGError);
        EXPECT_TRUE(reader.isBroken());
        // On a broken reader a run takes nothing and doesn't throw, unlike readHeader.
        EXPECT_EQ(reader.takeBufferedBulks(10, take), 0);
    }
}

TEST(RESPReaderTest, ReplyOfExactlyTheBudgetIsReadOneMoreIsRefused) {
    // Each payload was bounded but a reply's elements were not: "*1 *?" and endless
    // elements grew to gigabytes. Elements and bytes now share one budget per reply.
    RESPReader::Limits limits;
    // Room for ten elements without payload bytes. Text and payload bytes draw on the same sum.
    limits.maxPayload = 10 * RESPReader::elementCost;
    auto repeat = [](int times, const QByteArray& lines) {
        QByteArray out;
        for (int i = 0; i < times; ++i) {
            out += lines;
        }
        return out;
    };
    const QByteArray one = ":1\r\n";
    const QByteArray pair = ":1\r\n:2\r\n";
    const qsizetype bytesLeft = 8 * RESPReader::elementCost; // after two elements
    // The two elements cost two of the ten units, and the payload and the text get four units'
    // worth of bytes each. One more byte of text passes the budget.
    auto bulkAndText = [&](qsizetype text) {
        const qsizetype bulk = bytesLeft - bytesLeft / 2;
        return "*2\r\n$" + QByteArray::number(bulk) + "\r\n" + QByteArray(bulk, 'x') + "\r\n+" +
               QByteArray(text, 'a') + "\r\n";
    };
    struct Row {
        const char* name;
        QByteArray atLimit;
        QByteArray onePast;
    };
    // Elements are counted over the whole reply, nested ones included: 1 + 9 in the streamed
    // array, 5 pairs as 10 in the maps, and 2 + 8 where an attribute comes first, although its
    // pair is dropped. "*11" and "%6" come without elements, so the refusal must follow from the
    // count; otherwise the source's error would appear.
    const Row rows[] = {
        {"streamed array in a counted one", "*1\r\n*?\r\n" + repeat(9, one) + ".\r\n",
         "*1\r\n*?\r\n" + repeat(10, one) + ".\r\n"},
        {"streamed map", "%?\r\n" + repeat(5, pair) + ".\r\n",
         "%?\r\n" + repeat(6, pair) + ".\r\n"},
        {"counted array, refused before its elements", "*10\r\n" + repeat(10, one), "*11\r\n"},
        {"counted map, refused before its elements", "%5\r\n" + repeat(5, pair), "%6\r\n"},
        {"attribute before the reply", "|1\r\n" + pair + "*?\r\n" + repeat(8, one) + ".\r\n",
         "|1\r\n" + pair + "*?\r\n" + repeat(9, one) + ".\r\n"},
        {"payload and text bytes", bulkAndText(bytesLeft / 2), bulkAndText(bytesLeft / 2 + 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (qsizetype chunk : {qsizetype(1) << 20, qsizetype(1)}) {
            MemorySource source(row.atLimit, chunk);
            RESPReader reader(source, limits);
            EXPECT_NO_THROW(readReply(reader));
            EXPECT_EQ(source.consumed(), row.atLimit.size());
        }
        EXPECT_TRUE(isTooLarge(row.onePast, limits));
    }
    // Endless elements end the reply long before the bytes do, also for an element the
    // caller reads itself.
    EXPECT_TRUE(isTooLarge("*1\r\n*?\r\n" + repeat(1000, one), limits));
    EXPECT_TRUE(isTooLarge("%?\r\n" + repeat(1000, pair), limits));
    // The header is read by the caller and the inner array through readElement. The budget still
    // applies, though readValue is never called.
    MemorySource source("*1\r\n*?\r\n" + repeat(1000, one));
    RESPReader reader(source, limits);
    RESPReader::Header h = reader.readHeader();
    EXPECT_EQ(h.count, 1);
    EXPECT_THROW(reader.readElement(), PGError);
    EXPECT_TRUE(reader.isBroken());
    // Breaking the reader also empties its buffer, although most of the thousand elements were
    // never parsed.
    EXPECT_EQ(reader.buffered(), 0);
}

TEST(RESPReaderTest, KeepingReadsHoldOnlyWhatTheyKeep) {
    // A nested element became a cell only after it was read whole, so one element of
    // three million numbers was held in full to show its first few hundred bytes.
    auto list = [](std::initializer_list<RedisValue> items) { return RedisValue::array(items); };
    const QByteArray forty(40, 'x');
    struct Row {
        const char* name;
        QByteArray element;
        int64_t keep;
        RedisValue kept;
        bool cut;
    };
    // What is kept is a prefix. A 40-byte string gives its first 20 bytes for a keep of 20, but 16
    // for a keep of 1, since that is the least taken of a payload. A scalar at the top is not
    // shortened even for a keep of 0, and cut then stays false.
    const Row rows[] = {
        {"a small array whole", "*2\r\n:1\r\n$2\r\nab\r\n", 100,
         list({RedisValue::integer(1), RedisValue::bulk("ab")}), false},
        {"elements past what is kept are dropped", "*4\r\n:1\r\n:2\r\n:3\r\n:4\r\n", 2,
         list({RedisValue::integer(1), RedisValue::integer(2)}), true},
        {"a long payload is held in part", "*1\r\n$40\r\n" + forty + "\r\n", 20,
         list({RedisValue::bulk(QByteArray(20, 'x'))}), true},
        {"at least 16 bytes of a payload", "*1\r\n$40\r\n" + forty + "\r\n", 1,
         list({RedisValue::bulk(QByteArray(16, 'x'))}), true},
        {"a nested aggregate past the rest is dropped whole",
         "*2\r\n*2\r\n:1\r\n:2\r\n*1\r\n:3\r\n", 3,
         list({list({RedisValue::integer(1), RedisValue::integer(2)})}), true},
        {"a nested aggregate that spends the rest is still kept in part",
         "*2\r\n*3\r\n:1\r\n:2\r\n:3\r\n:4\r\n", 2,
         list({list({RedisValue::integer(1), RedisValue::integer(2)})}), true},
        {"a streamed map to its end marker", "%?\r\n+a\r\n:1\r\n.\r\n", 100,
         RedisValue::map({RedisPair{RedisValue::simple("a"), RedisValue::integer(1)}}), false},
        {"a scalar element comes whole", "$40\r\n" + forty + "\r\n", 0, RedisValue::bulk(forty),
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (qsizetype chunk : {qsizetype(1) << 20, qsizetype(1)}) {
            MemorySource source(row.element + "+OK\r\n", chunk);
            RESPReader reader(source);
            // Starting from the opposite of the expected value makes the check fail if the call
            // never sets cut.
            bool cut = !row.cut;
            EXPECT_EQ(reader.readElementKeeping(row.keep, cut), row.kept);
            EXPECT_EQ(cut, row.cut);
            // The rest was read, so the next reply is in step.
            EXPECT_EQ(readReply(reader), RedisValue::simple("OK"));
        }
    }
    // A streamed aggregate's end is taken only when it is next.
    MemorySource source(":1\r\n.\r\n");
    RESPReader reader(source);
    // The next element is an integer, so tryReadEnd says no and leaves it for readElement; the
    // marker after it is then taken.
    EXPECT_FALSE(reader.tryReadEnd());
    EXPECT_EQ(reader.readElement(), RedisValue::integer(1));
    EXPECT_TRUE(reader.tryReadEnd());
}
