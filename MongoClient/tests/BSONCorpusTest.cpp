// The codec against an independent implementation: Debian's python3-bson makes the
// bytes of a corpus that covers every value case, and decodes what we write. Three
// deprecated types (undefined, dbPointer, symbol) cannot be written by python3-bson; the
// script lays their bytes out by hand and checks only how it decodes ours.

#include "BSONTestSupport.h"

#include "testsupport/TestEnv.h"

#include <QFile>
#include <QMap>
#include <QProcess>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

using namespace velto;
using velto::test::spacedHex;

namespace {

// The macro must be a string literal, since the compiler joins it to the path that follows.
const char* const kScript = VELTO_SOURCE_DIR "/MongoClient/tests/bson_corpus.py";

// Debian's interpreter: a python3 earlier on PATH (pyenv and the like) has no bson.
QString python() {
    return QFile::exists("/usr/bin/python3") ? QStringLiteral("/usr/bin/python3")
                                             : QStringLiteral("python3");
}

// Either ok is true and lines holds the output, or ok is false and failure says why.
struct ScriptRun {
    bool ok = false;
    QString failure;
    QStringList lines;
};

// Runs the corpus script in one mode, feeds it the input and collects its output lines. It never
// fails a test itself; the caller passes the result to REQUIRE_PYTHON_BSON, which is a macro
// because FAIL and GTEST_SKIP must return from the test's own body.
ScriptRun runScript(const QString& mode, const QByteArray& input = {}) {
    QProcess process;
    process.start(python(), {QString::fromUtf8(kScript), mode});
    ScriptRun run;
    if (!process.waitForStarted(10000)) {
        run.failure = QStringLiteral("python3 did not start");
        return run;
    }
    process.write(input);
    // Closing the channel after the write gives the script its end of input; without it, a script
    // that reads to the end would wait for more.
    process.closeWriteChannel();
    process.waitForFinished(60000);
    // An import error in Python ends here: the interpreter exits with a non-zero code and its
    // error text becomes the failure.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        run.failure = QString::fromUtf8(process.readAllStandardError());
        return run;
    }
    run.ok = true;
    // Skipping empty parts drops the one after the last newline, which would otherwise count as an
    // extra case.
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

// Without python3-bson the comparison cannot run: a failure in CI, a skip elsewhere.
#define REQUIRE_PYTHON_BSON(run)                                                                   \
    if (!(run).ok) {                                                                               \
        if (velto::test::inCI())                                                                   \
            FAIL() << "python3-bson is needed: " << (run).failure.toStdString();                   \
        GTEST_SKIP() << "python3-bson is not installed: " << (run).failure.toStdString();          \
    }

const ObjectID kOID = *ObjectID::fromHex("507f1f77bcf86cd799439011");

// Wraps a value under the key "v", since BSON has no encoding for a bare value outside a document.
BSONDocument v(BSONValue value) {
    return BSONDocument{{"v", std::move(value)}};
}

QByteArray uuidBytes() {
    return QByteArray::fromHex("00112233445566778899aabbccddeeff");
}

// The name ties a case to the script's line for it, so it must be unique, match the script's
// spelling and hold no tab or newline.
struct Case {
    const char* name;
    BSONDocument document;
    bool comparable = true; // false where NaN makes equality fail by design
};

// Builds the list anew on each call. A case added here must be added to the script too, or the
// count check fails. Pairs such as int32 42 and int64 42 are there because equal numbers of
// different types must keep their own type byte.
std::vector<Case> corpus() {
    return {
        {"double", v(1.5)},
        {"double negative zero", v(-0.0)},
        {"double infinity", v(-std::numeric_limits<double>::infinity())},
        {"double nan", v(std::numeric_limits<double>::quiet_NaN()), false},
        {"string", v(QStringLiteral("h\u00e9llo \u20ac\U0001d11e"))},
        {"string with nul", v(QStringLiteral("a") + QChar(0) + u'b')},
        {"document",
         v(BSONDocument{{"a", 1}, {QStringLiteral("cl\u00e9"), BSONDocument{{"c", "d"}}}})},
        {"empty document", BSONDocument{}},
        {"array", v(BSONArray{1, "two", BSONArray{3.0}, BSONDocument{}})},
        {"binary 0", v(BSONValue::binary(0, QByteArray("\x01\x02\x03")))},
        {"binary 1 function", v(BSONValue::binary(1, "f()"))},
        // Subtype 2 carries its own inner length, which belongs to the bytes here.
        {"binary 2 old", v(BSONValue::binary(2, QByteArray("\x03\x00\x00\x00"
                                                           "abc",
                                                           7)))},
        {"binary 3 old uuid", v(BSONValue::binary(3, uuidBytes()))},
        {"binary 4 uuid", v(BSONValue::binary(4, uuidBytes()))},
        {"binary 5 md5", v(BSONValue::binary(5, QByteArray(16, '\0')))},
        {"binary 6 encrypted", v(BSONValue::binary(6, "\xff\xfe"))},
        {"binary 7 column", v(BSONValue::binary(7, {}))},
        {"binary 128 user", v(BSONValue::binary(128, "\x80"))},
        {"undefined", v(BSONValue::undefined())},
        {"objectid", v(kOID)},
        {"bool true", v(true)},
        {"bool false", v(false)},
        {"date", v(BSONValue::date(1706691900250))},
        {"date before 1970", v(BSONValue::date(-1000))},
        {"date in year 1", v(BSONValue::date(-62135596800000))},
        {"date at the end of 9999", v(BSONValue::date(253402300799999))},
        {"null", v(BSONValue::null())},
        {"regex", v(BSONValue::regex("^a/b$", "imsx"))},
        {"dbpointer", v(BSONDBPointer{"db.coll", kOID})},
        {"javascript", v(BSONValue::javascript("function () { return 1; }"))},
        {"symbol", v(BSONValue::symbol("sym"))},
        {"javascript with scope", v(BSONCodeWithScope{"f(x)", BSONDocument{{"x", 1}}})},
        {"int32", v(42)},
        {"int32 min", v(std::numeric_limits<int32_t>::min())},
        {"timestamp", v(BSONValue::timestamp(1700000000, 7))},
        {"int64", v(BSONValue::int64(42))},
        {"int64 max", v(BSONValue::int64(std::numeric_limits<int64_t>::max()))},
        {"decimal128", v(*Decimal128::fromText("1.50"))},
        {"decimal128 infinity", v(*Decimal128::fromText("-Infinity"))},
        {"decimal128 large", v(*Decimal128::fromText("1E+6111"))},
        {"minkey", v(BSONValue::minKey())},
        {"maxkey", v(BSONValue::maxKey())},
    };
}

// Splits each line at its first tab into name and answer; later tabs stay in the answer. A
// repeated name keeps only its last line, so the map comes out smaller than the corpus.
QMap<QString, QString> byName(const QStringList& lines) {
    QMap<QString, QString> map;
    for (const QString& line : lines) {
        const qsizetype tab = line.indexOf(u'\t');
        map.insert(line.left(tab), line.mid(tab + 1));
    }
    return map;
}

} // namespace

TEST(BSONCorpus, OurBytesAreTheIndependentLibrarysAndReadBackTheSame) {
    const ScriptRun run = runScript("generate");
    REQUIRE_PYTHON_BSON(run);
    const auto expected = byName(run.lines);
    const auto cases = corpus();
    // With equal counts and each name found below, neither side can hold a case that the other
    // lacks.
    ASSERT_EQ(expected.size(), qsizetype(cases.size())) << "the two corpora list the same cases";
    std::set<BSONValue::Kind> kinds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must stop the test, because looking up a missing name would give an empty text and a
        // misleading byte mismatch.
        ASSERT_TRUE(expected.contains(c.name));
        const QByteArray theirs = QByteArray::fromHex(expected[c.name].toLatin1());
        EXPECT_EQ(spacedHex(c.document.encode()), spacedHex(theirs));
        // Decodes the library's bytes rather than ours, so an error made the same way in our
        // encoder and decoder can't cancel out.
        const BSONDocument decoded = BSONDocument::decode(theirs);
        // Comparing bytes also covers what equality can't: NaN, which never equals itself, and
        // -0.0, which equals 0.0.
        EXPECT_EQ(decoded.encode(), theirs);
        if (c.comparable) {
            EXPECT_EQ(decoded, c.document);
        }
        for (const auto& field : c.document) {
            // Only top-level kinds are collected, so a kind that appears solely inside a nested
            // document or array does not count. The empty document adds none.
            kinds.insert(field.value.kind());
        }
    }
    EXPECT_EQ(kinds.size(), 21u) << "every value case is in the corpus";
}

TEST(BSONCorpus, TheIndependentLibraryReadsOurBytes) {
    QByteArray input;
    for (const Case& c : corpus()) {
        // One line per case, the name and the hex of our bytes with a tab between, the same layout
        // that byName reads back.
        input += QByteArray(c.name) + '\t' + c.document.encode().toHex() + '\n';
    }
    const ScriptRun run = runScript("decode", input);
    REQUIRE_PYTHON_BSON(run);
    const auto answers = byName(run.lines);
    for (const Case& c : corpus()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(answers.contains(c.name));
        const QString answer = answers[c.name];
        // An answer starting with "=" describes the value that Python decoded; any other answer is
        // the hex of the document after Python encoded it again.
        if (answer.startsWith(u'=')) {
            static const QMap<QString, QString> described{
                {"undefined", "=None"},
                {"dbpointer", "=DBRef(db.coll, 507f1f77bcf86cd799439011)"},
                {"symbol", "=str(sym)"}};
            // A name outside the table gives an empty text, which can't equal an answer starting
            // with "=", so an unexpected description fails.
            EXPECT_EQ(answer, described.value(c.name));
        } else {
            // toHex writes lower-case digits and the comparison is exact, so the script must
            // answer in lower case too.
            EXPECT_EQ(answer, QString::fromLatin1(c.document.encode().toHex()));
        }
    }
}

TEST(BSONCorpus, DecimalTextsMatchTheIndependentLibrary) {
    const ScriptRun run = runScript("decimals");
    REQUIRE_PYTHON_BSON(run);
    // Without this, a script that printed nothing would let the loop run zero times and the test
    // pass.
    ASSERT_FALSE(run.lines.isEmpty());
    for (const QString& line : run.lines) {
        const QStringList parts = line.split(u'\t');
        // The parts are the text to parse, the 16 bytes in hex and the text expected back.
        ASSERT_EQ(parts.size(), 3);
        SCOPED_TRACE(parts[0].toStdString());
        const auto parsed = Decimal128::fromText(parts[0]);
        ASSERT_TRUE(parsed);
        const QByteArray bid = QByteArray::fromHex(parts[1].toLatin1());
        Decimal128 theirs;
        // The low half comes first in the bytes. Copying them straight into the integers keeps the
        // machine's byte order, which matches BSON's on a little-endian machine.
        std::memcpy(&theirs.low, bid.constData(), 8);
        std::memcpy(&theirs.high, bid.constData() + 8, 8);
        EXPECT_EQ(parsed->low, theirs.low);
        EXPECT_EQ(parsed->high, theirs.high);
        // Formats the library's bits rather than the parsed ones, so an error in fromText can't
        // hide one in text().
        EXPECT_EQ(theirs.text(), parts[2]);
    }
}
