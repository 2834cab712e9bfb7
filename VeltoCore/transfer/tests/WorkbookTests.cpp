/*
 * Checks the zip and workbook writers from the outside: tests write into a temporary folder and
 * then examine the bytes or hand the file to unzip and openpyxl. The byte-level tests walk the
 * archive by its own fields, from the end record to the directory to the local headers, and unpack
 * the parts with zlib rather than with the writer's code. Tests that count scratch files first
 * point TMPDIR at a private folder. Where an outside tool is missing, a test skips locally but
 * fails in CI.
 */
#include "ClientCore/PGError.h"
#include "ClientCore/TypeOID.h"
#include "VeltoCore/transfer/XLSXWriter.h"
#include "VeltoCore/transfer/ZipWriter.h"

#include "testsupport/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

using namespace velto;

namespace {

// Reads four bytes as little-endian, the order zip uses: 50 4B 01 02 gives 0x02014B50. Going
// through uint8_t first matters where char is signed, since a byte of 0x80 or more would otherwise
// be sign-extended over the higher bytes. The caller must ensure that at + 3 is inside the array.
uint32_t u32(const QByteArray& b, qsizetype at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 |
           uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 3])) << 24;
}
uint16_t u16(const QByteArray& b, qsizetype at) {
    return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}

// Unpacks one zip entry's data independently of the writer. The window bits of -15 tell zlib to
// expect a bare deflate stream, without the zlib header and checksum, which is how zip stores it.
QByteArray inflateRaw(const QByteArray& data) {
    z_stream s{};
    inflateInit2(&s, -15);
    // The buffer is a fixed 16,777,216 bytes and the output must fit, as inflate is called just
    // once. The largest part unpacked here is the 300,000-row one, at just under 5 million bytes.
    QByteArray out(1 << 24, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    inflate(&s, Z_FINISH);
    out.truncate(qsizetype(s.total_out));
    inflateEnd(&s);
    return out;
}

// The tools that read our files independently; missing ones fail in CI.
bool haveTool(const QString& program) {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// What `script` prints for the workbook at `path`, run by Debian's python3, where
// python3-openpyxl lives; its errors into `errors`.
QString openpyxlOutput(const QString& script, const QString& path, QString& errors) {
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), QStringLiteral("import sys, openpyxl\n") + script, path});
    if (!py.waitForFinished(60000)) {
        errors = QStringLiteral("python3 did not finish");
        return {};
    }
    errors = QString::fromUtf8(py.readAllStandardError());
    return QString::fromUtf8(py.readAllStandardOutput());
}

// Lists names in the current temporary folder, so the result follows TMPDIR. An empty prefix
// becomes the pattern "*" and matches whatever files are there.
QStringList tempFilesNamed(const QString& prefix) {
    return QDir(QDir::tempPath()).entryList({prefix + u'*'}, QDir::Files);
}

// Other tests write workbooks in parallel; counting scratch files is only sound in a
// temporary folder of this test's own.
class OwnTemporaryFolder {
public:
    // The order matters: m_dir is created before the body runs, so the new folder is made under
    // the old TMPDIR, and m_old has saved that value before it is replaced.
    OwnTemporaryFolder() : m_old(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", m_dir.path().toLocal8Bit());
    }
    ~OwnTemporaryFolder() {
        // qgetenv gives an empty array for an unset variable, so an empty saved value is restored
        // by unsetting. This runs before m_dir is destroyed and its folder removed.
        if (m_old.isEmpty()) {
            qunsetenv("TMPDIR");
        } else {
            qputenv("TMPDIR", m_old);
        }
    }
    // Not copyable: a second owner would restore the variable a second time, possibly over a newer
    // value.
    OwnTemporaryFolder(const OwnTemporaryFolder&) = delete;
    OwnTemporaryFolder& operator=(const OwnTemporaryFolder&) = delete;

private:
    QTemporaryDir m_dir;
    QByteArray m_old;
};

} // namespace

// Writes an empty entry, one with a non-ASCII name and one streamed from a file, then rereads the
// archive field by field. This covers both ways of adding data and shows that the central
// directory and local headers agree.
TEST(ZipWriter, EntriesHeadersAndDirectory) {
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("a.zip")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QFile part(dir.filePath(QStringLiteral("part.xml")));
    ASSERT_TRUE(part.open(QIODevice::WriteOnly));
    QByteArray big;
    for (int i = 0; i < 300000; ++i) {
        big += "<row r=\"" + QByteArray::number(i) + "\"/>";
    }
    part.write(big);
    part.close();
    // Created after dir, so the archive and its source part lie outside the folder whose files are
    // counted.
    const OwnTemporaryFolder scratch;
    const QStringList deflateBefore = tempFilesNamed(QStringLiteral("velto-deflate-"));
    {
        ZipWriter zip(file);
        zip.add(QStringLiteral("empty"), QByteArray());
        zip.add(QStringLiteral("xl/ä.xml"), QByteArray("hello hello hello"));
        zip.addFile(QStringLiteral("xl/worksheets/sheet1.xml"), part.fileName());
        zip.finish();
        ASSERT_EQ(zip.entries().size(), 3);
        // The CRC-32 of no bytes is 0, but the compressed size is not: even an empty deflate
        // stream holds a final block.
        EXPECT_EQ(zip.entries()[0].crc, 0u);
        EXPECT_EQ(zip.entries()[0].size, 0u);
        EXPECT_GT(zip.entries()[0].compressedSize, 0u);
        EXPECT_EQ(zip.entries()[2].size, uint32_t(big.size()));
    }
    file.close();
    // The comparison comes after the writer's block has ended, so scratch files may exist while it
    // works but must be gone once it is destroyed.
    EXPECT_EQ(tempFilesNamed(QStringLiteral("velto-deflate-")), deflateBefore);

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray z = file.readAll();
    // End record, then each central entry points at a local header with the same facts.
    const qsizetype end = z.size() - 22;
    // Without an archive comment the end record is exactly the last 22 bytes, which is why its
    // start can be computed instead of searched for.
    ASSERT_EQ(u32(z, end), 0x06054B50u);
    EXPECT_EQ(u16(z, end + 8), 3);
    EXPECT_EQ(u16(z, end + 10), 3);
    qsizetype at = qsizetype(u32(z, end + 16));
    // The directory must reach right up to the end record, with no gap and no overlap.
    EXPECT_EQ(qsizetype(u32(z, end + 12)), end - at);
    const QList<QByteArray> names = {"empty", QStringLiteral("xl/ä.xml").toUtf8(),
                                     "xl/worksheets/sheet1.xml"};
    const QList<QByteArray> contents = {QByteArray(), "hello hello hello", big};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(u32(z, at), 0x02014B50u);
        // Flag 0x0800 marks the name as UTF-8, without which a reader could misread the "ä".
        EXPECT_EQ(u16(z, at + 8), 0x0800);
        EXPECT_EQ(u16(z, at + 12), 0);
        // A fixed timestamp: 0x0021 is day 1 plus month 1 shifted left by five (1 + 32 = 33) with
        // year 0, which is 1 January 1980. With no clock in the file, equal content can give equal
        // bytes, as the byte comparison of whole workbooks further down requires.
        EXPECT_EQ(u16(z, at + 14), 0x0021);
        const uint16_t nameLength = u16(z, at + 28);
        EXPECT_EQ(z.mid(at + 46, nameLength), names[i]);
        const qsizetype local = qsizetype(u32(z, at + 42));
        ASSERT_EQ(u32(z, local), 0x04034B50u);
        EXPECT_EQ(u16(z, local + 6), 0x0800);
        EXPECT_EQ(u16(z, local + 12), 0x0021);
        EXPECT_EQ(u32(z, local + 14), u32(z, at + 16));
        const uint32_t compressed = u32(z, local + 18);
        // The data follows the 30-byte local header and the name. No extra field is allowed for;
        // one would shift the data and make the comparison below fail.
        const QByteArray data = inflateRaw(z.mid(local + 30 + u16(z, local + 26), compressed));
        EXPECT_EQ(data, contents[i]);
        // The checksum is computed over the unpacked bytes, so it ties the directory's value to
        // the content and not just to the local header.
        EXPECT_EQ(ZipWriter::crc32(0, data.constData(), data.size()), u32(z, at + 16));
        // Steps over the 46 fixed bytes and the name. An extra field or entry comment would put
        // the next step off, and the signature check would catch it.
        at += 46 + nameLength;
    }
}

TEST(XLSXWriter, ColumnLettersNumbersAndEscaping) {
    // Column letters count without a zero digit, so the interesting cases are the carries: Z is 25
    // and AA is 26; two letters end at 26 + 26 * 26 - 1 = 701, and 702 starts three.
    const std::pair<int, const char*> letters[] = {{0, "A"},   {25, "Z"},   {26, "AA"},
                                                   {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
    for (const auto& [index, name] : letters) {
        EXPECT_EQ(XLSXWriter::columnName(index), QString::fromLatin1(name));
    }
    struct Row {
        const char* text;
        bool number;
    };
    // A text counts as a number when a double can hold it faithfully. Fifteen digits pass and
    // sixteen do not, since a double is sure to keep just 15 significant decimal digits; longer
    // ids stay text. "1e400" has the right form but exceeds a double's range, and surrounding
    // spaces are refused rather than trimmed.
    const Row numbers[] = {{"123.45", true},
                           {"-0.5", true},
                           {"1e5", true},
                           {"007", true},
                           {"123456789012345", true},
                           {"1234567890123456", false},
                           {"12345678901234567", false},
                           {"NaN", false},
                           {"inf", false},
                           {"0x1A", false},
                           {" 1", false},
                           {"1 ", false},
                           {"", false},
                           {".", false},
                           {"1e", false},
                           {"1e400", false}};
    for (const Row& r : numbers) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(XLSXWriter::isNumber(QString::fromLatin1(r.text)), r.number);
    }
    // Control characters, U+FFFE and U+FFFF are dropped because XML 1.0 cannot carry them. Tab and
    // line feed stay as they are, while a carriage return becomes a character reference, as a
    // parser would turn a raw one into a line feed.
    EXPECT_EQ(XLSXWriter::escape(u"a&<>\"\t\n\r\x01\x1f b\uFFFE\uFFFF"),
              u"a&amp;&lt;&gt;&quot;\t\n&#13; b");
    // 32,767 characters is Excel's limit for one cell; longer text is cut, not refused.
    EXPECT_EQ(XLSXWriter::escape(QString(40000, u'x')).size(), 32767);
}

TEST(XLSXWriter, RowLimitAtTheLimitAndOnePast) {
    QTemporaryDir dir;
    XLSXWriter w({PGColumn(QStringLiteral("a"))}, true, dir.filePath(QStringLiteral("a.xlsx")));
    const QList<std::optional<QString>> gap = {std::nullopt};
    // Starts at 1 because the header already takes one row: 1,048,575 data rows plus the header
    // fill the sheet exactly.
    for (int64_t i = 1; i < XLSXWriter::kMaxRows; ++i) {
        w.addRow(gap);
    }
    EXPECT_EQ(w.rowCount(), XLSXWriter::kMaxRows);
    try {
        w.addRow(gap);
        FAIL() << "the row past the limit was taken";
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, PGError::Kind::unsupported);
        EXPECT_EQ(e.message, u"Excel holds at most 1,048,576 rows. Export these as CSV instead.");
    }
    // The refused row must leave the count as it was.
    EXPECT_EQ(w.rowCount(), XLSXWriter::kMaxRows);
}

// Runs a finished workbook through two readers that share no code with the writer: unzip tests the
// archive, openpyxl tests the meaning of the cells. The save file and the temporary folder are
// watched along the way.
TEST(XLSXWriter, WorkbookReadsBackInUnzipAndOpenpyxl) {
    if (!haveTool(QStringLiteral("unzip")) || !QFile::exists(QStringLiteral("/usr/bin/python3"))) {
        if (test::inCI()) {
            FAIL() << "unzip and /usr/bin/python3 are needed";
        }
        GTEST_SKIP() << "unzip or python3 missing";
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.xlsx"));
    const OwnTemporaryFolder scratch;
    {
        XLSXWriter w({PGColumn(QStringLiteral("n"), TypeOID::int8),
                      PGColumn(QStringLiteral("flag"), TypeOID::boolean),
                      PGColumn(QStringLiteral("t"), TypeOID::text)},
                     true, path);
        // Written into a save file for the destination, nothing in the temporary folder.
        EXPECT_FALSE(QFile::exists(path));
        EXPECT_TRUE(tempFilesNamed(QString()).isEmpty());
        // These rows aim at the typed cells: "007" becomes the number 7, the 17-digit value stays
        // text to keep its digits, "t" and "f" become booleans, and "true" stays a string. A null
        // leaves its cell empty.
        w.addRow({QStringLiteral("007"), QStringLiteral("t"), QStringLiteral("a&b")});
        w.addRow({QStringLiteral("12345678901234567"), QStringLiteral("f"), std::nullopt});
        w.addRow({std::nullopt, QStringLiteral("true"), QString(100, u'x')});
        // Seven more rows make ten, and with the header eleven, hence the filter range A1:C11.
        for (int i = 0; i < 7; ++i) {
            w.addRow({QString::number(i), QStringLiteral("t"), QStringLiteral("r")});
        }
        w.finish();
    }
    // After finish() the folder holds the workbook alone, so the save file has taken the
    // destination's name and left nothing beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.xlsx")});
    EXPECT_TRUE(tempFilesNamed(QString()).isEmpty());

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();

    const QString script = QStringLiteral(
        "wb = openpyxl.load_workbook(sys.argv[1])\n"
        "ws = wb['Export']\n"
        "print(ws.auto_filter.ref, ws.freeze_panes, ws['A1'].font.b, ws['A2'].font.b)\n"
        "print(repr(ws['A2'].value), repr(ws['B2'].value), repr(ws['C2'].value))\n"
        "print(repr(ws['A3'].value), repr(ws['B3'].value), repr(ws['C3'].value))\n"
        "print(repr(ws['A4'].value), repr(ws['B4'].value))\n"
        "print(ws.column_dimensions['C'].width)\n");
    QString errors;
    const QString out = openpyxlOutput(script, path, errors);
    // Locally, no output is taken to mean that openpyxl is missing. In CI the test goes on and
    // fails at the comparison, with Python's errors in the message.
    if (out.isEmpty() && !test::inCI()) {
        GTEST_SKIP() << "python3-openpyxl missing: " << errors.toStdString();
    }
    // The freeze pane at A2 keeps the header in view, and the bold font is on the header alone.
    // The 100-character text in column C gives a width of 61, so the width does not grow with the
    // text without limit.
    EXPECT_EQ(out, u"A1:C11 A2 True False\n"
                   "7 True 'a&b'\n"
                   "'12345678901234567' False None\n"
                   "None 'true'\n"
                   "61.0\n")
        << errors.toStdString();
}

TEST(XLSXWriter, ACarriageReturnInACellReadsBackAsOne) {
    // A CR went into the sheet raw, and every reader's XML parser turned it into a LF.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cr.xlsx"));
    // A lone CR, a CR LF pair and a lone LF must stay distinct; without escaping the three would
    // read back alike.
    const QByteArray texts[] = {"a\rb", "a\r\nb", "a\nb"};
    {
        XLSXWriter w({PGColumn(QStringLiteral("text")), PGColumn(QStringLiteral("bytes"))}, true,
                     path);
        // The same texts go through addRow in the first column and addUTF8Row in the second,
        // because an export may use either path and both must escape the CR.
        for (const QByteArray& t : texts) {
            w.addRow({QString::fromLatin1(t), std::nullopt});
        }
        for (const QByteArray& t : texts) {
            const std::optional<QByteArrayView> cells[] = {std::nullopt, QByteArrayView(t)};
            w.addUTF8Row(cells, 2);
        }
        w.finish();
    }
    QString errors;
    const QString out =
        openpyxlOutput(QStringLiteral("ws = openpyxl.load_workbook(sys.argv[1])['Export']\n"
                                      "for row in ws.iter_rows(min_row=2, values_only=True):\n"
                                      "    print(repr(row))\n"),
                       path, errors);
    if (out.isEmpty() && !test::inCI()) {
        GTEST_SKIP() << "python3-openpyxl missing: " << errors.toStdString();
    }
    EXPECT_EQ(out.toStdString(), "('a\\rb', None)\n"
                                 "('a\\r\\nb', None)\n"
                                 "('a\\nb', None)\n"
                                 "(None, 'a\\rb')\n"
                                 "(None, 'a\\r\\nb')\n"
                                 "(None, 'a\\nb')\n")
        << errors.toStdString();
}

TEST(XLSXWriter, AWriterLetGoUnfinishedLeavesWhatWasThere) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("kept.xlsx"));
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("what was there");
    }
    {
        XLSXWriter w({PGColumn(QStringLiteral("n"), TypeOID::int8)}, true, path);
        // Many rows, so the writer has had plenty to write when it is destroyed without finish().
        // That must neither touch the existing file nor leave a save file beside it.
        for (int i = 0; i < 100000; ++i) {
            w.addRow({QString::number(i)});
        }
    }
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("what was there"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.xlsx")});
}

// Covers the two smallest shapes of a sheet: a header with no rows, and rows with no header. The
// frozen pane, the filter and the bold style belong to the header and must vanish with it.
TEST(XLSXWriter, HeaderOnlyAndNoHeaderSheets) {
    QTemporaryDir dir;
    {
        XLSXWriter w({PGColumn(QStringLiteral("abc"))}, true,
                     dir.filePath(QStringLiteral("h.xlsx")));
        w.finish();
    }
    {
        XLSXWriter w({PGColumn(QStringLiteral("abc"))}, false,
                     dir.filePath(QStringLiteral("n.xlsx")));
        w.addRow({QStringLiteral("x")});
        w.finish();
    }
    // The sheet part is the last entry; read it back through the zip's own fields.
    const auto sheetOf = [](const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QByteArray z = f.readAll();
        const qsizetype end = z.size() - 22;
        qsizetype at = qsizetype(u32(z, end + 16));
        QByteArray last;
        // Follows the directory from entry to entry and keeps the latest unpacked part, so what
        // remains after the loop is the last entry.
        for (int i = 0; i < u16(z, end + 8); ++i) {
            const qsizetype local = qsizetype(u32(z, at + 42));
            last = inflateRaw(z.mid(local + 30 + u16(z, local + 26), u32(z, local + 18)));
            at += 46 + u16(z, at + 28);
        }
        return last;
    };
    const QByteArray h = sheetOf(dir.filePath(QStringLiteral("h.xlsx")));
    EXPECT_TRUE(h.contains("state=\"frozen\""));
    EXPECT_TRUE(h.contains("<col min=\"1\" max=\"1\" width=\"7\" customWidth=\"1\"/>"));
    EXPECT_TRUE(h.contains("<row r=\"1\"><c r=\"A1\" s=\"1\" t=\"inlineStr\">"));
    EXPECT_TRUE(h.contains("<autoFilter ref=\"A1:A1\"/>"));
    const QByteArray n = sheetOf(dir.filePath(QStringLiteral("n.xlsx")));
    EXPECT_FALSE(n.contains("sheetViews"));
    EXPECT_FALSE(n.contains("autoFilter"));
    // Without a header the first data row takes row 1, and its cell has no s="1" style.
    EXPECT_TRUE(n.contains("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\">"));
}

// An export from PostgreSQL writes each row from COPY's bytes: the workbook is byte for byte
// the one the decoded texts give, past the held rows and the buffer's flush.
TEST(XLSXWriter, RowsFromBytesWriteTheSameWorkbook) {
    const QList<PGColumn> columns = {PGColumn(QStringLiteral("n"), TypeOID::numeric),
                                     PGColumn(QStringLiteral("flag"), TypeOID::boolean),
                                     PGColumn(QStringLiteral("t"), TypeOID::text),
                                     PGColumn(QStringLiteral("u"), TypeOID::text)};
    // Cells chosen where the two paths could part: control characters, numbers kept as text, UTF-8
    // sequences of two to four bytes, malformed bytes, characters XML forbids, texts beyond the
    // 32,767 limit (one with a two-byte letter past the cut), and a row with more cells than
    // columns.
    const QList<QList<std::optional<QByteArray>>> cells = {
        {"007", "t", "a&b<c>\"d\"\t\n\r", "\x01x\x1f"},
        {"12345678901234567", "f", std::nullopt, ""},
        {"1e400", "true", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80", "bad \xFF\xC3"},
        {"-0.5", "", "\xEF\xBF\xBE\xEF\xBF\xBF", QByteArray(40000, 'x')},
        {std::nullopt, "t", QByteArray(33000, 'y') + "\xC3\xA9", "tail"},
        {"1.25", "f", "x", "y", "extra"},
    };
    QTemporaryDir dir;
    const auto write = [&](bool bytes) {
        const QString path = dir.filePath(bytes ? u"b.xlsx"_qs : u"t.xlsx"_qs);
        XLSXWriter w(columns, true, path);
        // Forty rounds of six rows make 240, with two very long cells in each round, so well over
        // two million characters pass through the writer.
        for (int round = 0; round < 40; ++round) {
            for (const auto& row : cells) {
                if (bytes) {
                    QList<std::optional<QByteArrayView>> views;
                    for (const auto& c : row) {
                        // The views point into cells, which outlives the call, so nothing is
                        // copied here.
                        views << (c ? std::optional<QByteArrayView>(*c) : std::nullopt);
                    }
                    w.addUTF8Row(views.constData(), views.size());
                } else {
                    QList<std::optional<QString>> texts;
                    for (const auto& c : row) {
                        // fromUtf8 puts U+FFFD in place of malformed bytes, so the byte path has
                        // to make the same replacements for the files to match.
                        texts << (c ? std::optional<QString>(QString::fromUtf8(*c)) : std::nullopt);
                    }
                    w.addRow(texts);
                }
            }
        }
        w.finish();
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    };
    const QByteArray fromTexts = write(false);
    // Guards the comparison: two files that could not be read would both be empty and compare
    // equal.
    EXPECT_GT(fromTexts.size(), 10000);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole workbooks.
    EXPECT_TRUE(write(true) == fromTexts);

    // The two overloads of isNumber are held to the same answer, whatever it is; the expected
    // answers for most of these texts are in the earlier table.
    const char* const numbers[] = {"123.45", "-0.5",  "1e5", "007", "1234567890123456",
                                   "NaN",    "0x1A",  " 1",  "",    ".",
                                   "1e",     "1e400", "+1"};
    for (const char* text : numbers) {
        SCOPED_TRACE(text);
        EXPECT_EQ(XLSXWriter::isNumber(QByteArrayView(text)),
                  XLSXWriter::isNumber(QString::fromLatin1(text)));
    }
}
