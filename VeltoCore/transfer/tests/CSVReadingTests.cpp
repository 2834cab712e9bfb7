#include "ClientCore/PGError.h"
#include "VeltoCore/transfer/CSVFieldFilter.h"
#include "VeltoCore/transfer/CSVPreview.h"
#include "VeltoCore/transfer/CSVRecordReader.h"
#include "VeltoCore/transfer/CopyErrorLine.h"
#include "testsupport/TrapFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;

namespace {

using Record = CSVRecordReader::Record;

QList<Record> readAll(const QByteArray& bytes) {
    CSVRecordReader r;
    QList<Record> out = r.feed(bytes);
    out += r.finish();
    return out;
}

QByteArray filter(const QByteArray& bytes, QSet<int> keep, int columns) {
    CSVFieldFilter f(u',', std::move(keep), columns);
    // One byte at a time, so every state survives a chunk boundary.
    QByteArray out;
    for (char b : bytes) {
        out += f.feed(QByteArray(1, b));
    }
    return out + f.finish();
}

// The same input as one chunk, which the filter reads in runs.
QByteArray filterWhole(const QByteArray& bytes, QSet<int> keep, int columns) {
    CSVFieldFilter f(u',', std::move(keep), columns);
    QByteArray out = f.feed(bytes);
    return out + f.finish();
}

// A file, the kept positions of its columns, and what the filter writes of it.
struct FilterRow {
    const char* name;
    QByteArray in;
    QSet<int> keep;
    int columns;
    QByteArray out;
};

} // namespace

TEST(CSVRecordReader, FieldsQuotesAndFinish) {
    EXPECT_EQ(readAll("a,\"\",c\n"), (QList<Record>{{u"a"_qs, u""_qs, u"c"_qs}}));
    EXPECT_EQ(readAll("a,,c\n"), (QList<Record>{{u"a"_qs, std::nullopt, u"c"_qs}}));
    EXPECT_EQ(readAll("\"x\"\"y\"\n"), (QList<Record>{{u"x\"y"_qs}}));
    EXPECT_EQ(readAll("a,b\r\n"), (QList<Record>{{u"a"_qs, u"b"_qs}}));
    CSVRecordReader r;
    EXPECT_TRUE(r.feed("a,b").isEmpty());
    EXPECT_EQ(r.finish(), (QList<Record>{{u"a"_qs, u"b"_qs}}));
    EXPECT_TRUE(r.finish().isEmpty());
    EXPECT_EQ(readAll("\"p\nq\",\xff\n"), (QList<Record>{{u"p\nq"_qs, u"\uFFFD"_qs}}));
    // A field's leading U+FEFF was dropped by the decoding; PostgreSQL stores it.
    EXPECT_EQ(readAll("a,\xEF\xBB\xBF b,\"\xEF\xBB\xBF\xEF\xBB\xBF\"\n"),
              (QList<Record>{{u"a"_qs, u"\uFEFF b"_qs, u"\uFEFF\uFEFF"_qs}}));
}

TEST(CSVFieldFilter, KeepsChosenFieldsAndCleansLines) {
    const FilterRow rows[] = {
        {"CR LF to LF, middle field dropped", "a,b,c\r\n", {0, 2}, 3, "a,c\n"},
        {"quoted delimiter stays one field", "\"p,q\",x\n", {0}, 2, "\"p,q\"\n"},
        {"doubled quotes doubled again", "\"a\"\"b\",x\n", {0, 1}, 2, "\"a\"\"b\",x\n"},
        {"quoted line break and CRLF after the quote",
         "\"l1\r\nl2\",x\r\n",
         {0, 1},
         2,
         "\"l1\r\nl2\",x\n"},
        {"BOM dropped",
         "\xEF\xBB\xBF"
         "a,b\n",
         {0, 1},
         2,
         "a,b\n"},
        {"not a BOM kept", "\xEF\xBB\x41,b\n", {0, 1}, 2, "\xEF\xBB\x41,b\n"},
        {"only a BOM start", "\xEF\xBB", {0}, 1, "\xEF\xBB\n"},
        {"blank lines dropped", "a,b\n\n\r\nc,d\n", {0, 1}, 2, "a,b\nc,d\n"},
        {"one column keeps blank lines", "a\n\nb\n", {0}, 1, "a\n\nb\n"},
        {"delimiters only have content", ",\n", {0, 1}, 2, ",\n"},
        {"last line without LF", "a,b", {0, 1}, 2, "a,b\n"},
        // Unquoted, PostgreSQL took the quote for the start of a quoted run and dropped it.
        {"quote inside unquoted field is a byte, written quoted",
         "ab\"c,d\n",
         {0, 1},
         2,
         "\"ab\"\"c\",d\n"},
        // The import read a lone CR as field text, PostgreSQL's COPY and spreadsheets as a
        // line end: a file of CR line ends went in as one record.
        {"a lone CR ends the record", "a\rb,c\rd\n", {0, 1}, 2, "a\nb,c\nd\n"},
        {"CR-only lines, header and all", "c0,c1\r1,x\r2,y\r", {0, 1}, 2, "c0,c1\n1,x\n2,y\n"},
        {"mixed line ends", "a,b\r\n1,2\r3,4\n\r5,6", {0, 1}, 2, "a,b\n1,2\n3,4\n5,6\n"},
        {"CR CR is a blank line", "a\r\rb\r", {0}, 1, "a\n\nb\n"},
        {"a CR after a closing quote ends the record", "\"a\"\rb,c\r", {0, 1}, 2, "\"a\"\nb,c\n"},
        {"a quoted CR stays, quoted", "\"a\rb\",\"\r\"\r", {0, 1}, 2, "\"a\rb\",\"\r\"\n"},
        {"a quoted CR LF stays, quoted", "\"a\r\nb\",c\r\n", {0, 1}, 2, "\"a\r\nb\",c\n"},
        {"quoted without need is still quoted", "\"a\",\"\"\n", {0, 1}, 2, "\"a\",\"\"\n"},
        {"semicolons", "a;b\n", {0, 1}, 2, "a;b\n"},
    };
    for (const FilterRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(filter(r.in, r.keep, r.columns), r.out);
        EXPECT_EQ(filterWhole(r.in, r.keep, r.columns), r.out);
    }
    CSVFieldFilter semi(u';', {1}, 2);
    QByteArray out = semi.feed("a;b\n");
    out += semi.finish();
    EXPECT_EQ(out, "b\n");
}

// A line \. went out as it came, and PostgreSQL took it for the end of the COPY data: the
// rows after it were lost and the import said it had finished.
TEST(CSVFieldFilter, ARecordBeginningWithBackslashDotGoesOutQuoted) {
    const FilterRow rows[] = {
        {"alone on a line", "a\n\\.\nb\n", {0}, 1, "a\n\"\\.\"\nb\n"},
        {"with CR LF", "a\r\n\\.\r\nb\r\n", {0}, 1, "a\n\"\\.\"\nb\n"},
        {"the last line, without LF", "a\n\\.", {0}, 1, "a\n\"\\.\"\n"},
        {"alone once the other field is left out", "\\.,x\ny,z\n", {0}, 2, "\"\\.\"\ny\n"},
        {"behind a field left out", "x,\\.\n", {1}, 2, "\"\\.\"\n"},
        {"the first of two fields", "\\.,x\n", {0, 1}, 2, "\"\\.\",x\n"},
        {"with more after it and a quote", "\\.a\"b\n", {0}, 1, "\"\\.a\"\"b\"\n"},
        {"already quoted", "\"\\.\"\n", {0}, 1, "\"\\.\"\n"},
        {"not at the line's start", "a,\\.\n", {0, 1}, 2, "a,\"\\.\"\n"},
        {"a backslash without a dot", "\\x\n\\\n", {0}, 1, "\\x\n\\\n"},
    };
    for (const FilterRow& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(filter(r.in, r.keep, r.columns), r.out);
        EXPECT_EQ(filterWhole(r.in, r.keep, r.columns), r.out);
        // Cut after each byte once: the copied-through path meets the line at its chunk's end.
        for (qsizetype cut = 1; cut < r.in.size(); ++cut) {
            CSVFieldFilter f(u',', r.keep, r.columns);
            QByteArray out = f.feed(r.in.left(cut));
            out += f.feed(r.in.mid(cut));
            out += f.finish();
            EXPECT_EQ(out, r.out) << "cut at " << cut;
        }
    }
}

TEST(CSVFieldFilter, CountsTheRecordsItWrites) {
    CSVFieldFilter f(u',', {0, 1}, 2);
    f.feed("h,i\n1,\"a\nb\"\n\n2,c\n3");
    EXPECT_EQ(f.recordsWritten(), 3);
    f.finish();
    EXPECT_EQ(f.recordsWritten(), 4);
    CSVFieldFilter rewritten(u',', {1}, 2);
    rewritten.feed("h,i\n\n1,a\n");
    EXPECT_EQ(rewritten.recordsWritten(), 2);
}

// A file with one unclosed quote was held whole: 858 MB for a file of 214 MB.
TEST(CSVFieldFilter, AFieldOfTheCapPassesOneByteMoreStopsTheImport) {
    struct Row {
        const char* name;
        QByteArray in;
        std::optional<QString> error;
    };
    const QByteArray sixteen(16, 'x');
    const Row rows[] = {
        {"a field of the cap", "a," + sixteen + "\n", std::nullopt},
        {"a quoted field of the cap", "a,\"" + sixteen + "\"\n", std::nullopt},
        {"one byte more", "a," + sixteen + "y\n",
         "Field 2 on line 1 is longer than 16 bytes: a quote there may never be closed."},
        {"an unclosed quote over lines", "a,b\n\"l1\nl2\nl3\nl4\n" + sixteen,
         "Field 1 on line 2 is longer than 16 bytes: a quote there may never be closed."},
        {"doubled quotes", "\"" + QByteArray(40, '"'),
         "Field 1 on line 1 is longer than 16 bytes: a quote there may never be closed."},
        {"a field not kept counts too", "q\n\nx," + sixteen + "y\n",
         "Field 2 on line 3 is longer than 16 bytes: a quote there may never be closed."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const bool byteByByte : {true, false}) {
            CSVFieldFilter f(u',', {0}, 2, 16);
            std::optional<QString> error;
            try {
                if (byteByByte) {
                    for (char b : row.in) {
                        f.feed(QByteArray(1, b));
                    }
                } else {
                    f.feed(row.in);
                }
                f.finish();
            } catch (const PGError& e) {
                error = e.message;
            }
            EXPECT_EQ(error, row.error) << (byteByByte ? "byte by byte" : "whole");
        }
    }
}

TEST(CSVFieldFilter, AStrayQuoteInAHugeFileFailsAfterTheCap) {
    CSVFieldFilter f(u',', {0, 1}, 2);
    QByteArray chunk(1 << 20, 'x');
    for (qsizetype i = 100; i < chunk.size(); i += 100) {
        chunk[i] = '\n';
    }
    qsizetype fed = 0;
    std::optional<QString> error;
    try {
        f.feed("id,\"note\n");
        for (int i = 0; i < 1024; ++i) { // a gigabyte, were it all read
            f.feed(chunk);
            fed += chunk.size();
        }
    } catch (const PGError& e) {
        error = e.message;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, "Field 2 on line 1 is longer than 64 MB: a quote there may never be closed.");
    EXPECT_LE(fed, CSVFieldFilter::kMaxFieldBytes);
}

// A file that keeps every column in order is copied through record by record where nothing
// changes: the bytes and marks are those of the byte-at-a-time path, however the file is cut.
TEST(CSVFieldFilter, PassesUnchangedRecordsThroughAsTheSlowPathWrites) {
    const QByteArray inputs[] = {
        "id,name\n1,a\n2,b\n",
        "1,\"q,\"\"x\"\"\"\n2,\"\"\n\"\",\"\"\n",
        "1,\"line\nbreak\"\n2,\"cr\r\nlf\"\n3,x\n",
        "a,b\r\nc,d\r\n\"e\"\r\nf,\"g\"\r\n",
        "\xEF\xBB\xBF"
        "a,b\n1,2\n",
        "a,b\n\n\r\n,\n\nc,d",
        "a,b,c\nd\ne,f\n\"g\"h,i\n\"j\" ,k\n",
        "a\rb,c\nab\"c,d\n\"open,e\nf\n",
        "x,y\n\"",
        // Records past sixteen bytes, read sixteen at a time.
        "alpha beta gamma delta,epsilon zeta eta theta\nshort,x\nlonger field here ok,\"q, "
        "with comma\"\n",
        "0123456789abcdef0123,more text after sixteen\r\nsecond line is long enough,yes\n",
        "0123456789abcdefgh\"ij,k\n0123456789abcdefghij,\"k\"\"l\"\nlast of them all here,z",
        "a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q\n0123456789abcdefghijkl,"
        "mnopq\n\n\n0123456789abcdefghijk\n",
        "a\n\\.\n\\.,b\n\\x\n\"\\.\"\n0123456789abcdef\\\n\\.",
        "a,b\rc,d\r\n\"e\rf\"\r\n\rg,\"h\r\n\"\n0123456789abcdefghij,k\r\n\r",
    };
    for (const QByteArray& in : inputs) {
        SCOPED_TRACE(in.toStdString());
        for (int columns : {1, 2, 3}) {
            QSet<int> all;
            for (int k = 0; k < columns; ++k) {
                all.insert(k);
            }
            const auto run = [&](qsizetype size) {
                CSVFieldFilter f(u',', all, columns);
                f.setKeepsMarks(true);
                QByteArray out;
                for (qsizetype at = 0; at < in.size(); at += size) {
                    out += f.feed(in.mid(at, size));
                }
                out += f.finish();
                return std::pair(out, f.takeMarks());
            };
            const auto slow = run(1);
            for (qsizetype size : {qsizetype(5), qsizetype(16), in.size()}) {
                SCOPED_TRACE(size);
                EXPECT_EQ(run(size), slow);
            }
        }
    }
    // Reordered and skipped columns still go field by field.
    EXPECT_EQ(filterWhole("a,b,c\n\"d\",e,f\n", {0, 2}, 3), "a,c\n\"d\",f\n");
}

// The byte reader gives CSVRecordReader's records, cut anywhere.
TEST(CSVByteRecordReader, ReadsTheRecordsOfTheTextReader) {
    const QByteArray inputs[] = {
        "a,\"\",c\na,,c\n\"x\"\"y\"\na,b\r\n",
        "\"p\nq\",\"a\"b,c\"\"\n\"\"\"\",,\nlast,\"open",
        "1,\xC3\xA9,\"\",\n\n,\n",
        "a,b\rc\r\n\"d\re\",f\r\r\"g\"\r\nh\"i\rj",
    };
    for (const QByteArray& in : inputs) {
        SCOPED_TRACE(in.toStdString());
        const QList<Record> wanted = readAll(in);
        for (qsizetype size : {qsizetype(1), qsizetype(4), in.size()}) {
            CSVByteRecordReader reader;
            QList<Record> got;
            const auto take = [&got](const CSVByteRecordReader::Cell* cells, qsizetype n) {
                Record r;
                for (qsizetype k = 0; k < n; ++k) {
                    r << (cells[k] ? std::optional<QString>(QString::fromUtf8(*cells[k]))
                                   : std::nullopt);
                }
                got << r;
            };
            for (qsizetype at = 0; at < in.size(); at += size) {
                reader.feed(QByteArrayView(in).sliced(at, std::min(size, in.size() - at)), take);
            }
            reader.finish(take);
            EXPECT_EQ(got, wanted) << size;
        }
    }
}

TEST(CSVPreview, DelimiterGuessHeaderAndRows) {
    EXPECT_EQ(CSVPreview::parse("a;b;c,d\n", std::nullopt, 5).delimiter, u';');
    EXPECT_EQ(CSVPreview::parse("a,b\tc\n", std::nullopt, 5).delimiter, u',');
    EXPECT_EQ(CSVPreview::parse("abc\n", std::nullopt, 5).delimiter, u',');
    EXPECT_EQ(CSVPreview::parse("\r\na|b|c\rd,e\n", std::nullopt, 5).delimiter, u'|');

    QByteArray longText = "h1,h2\n";
    for (int i = 0; i < 20; ++i) {
        longText += QByteArray::number(i) + ",x\r\n";
    }
    const CSVPreview p = CSVPreview::parse(longText, std::nullopt, 5);
    EXPECT_EQ(p.header, (QStringList{u"h1"_qs, u"h2"_qs}));
    ASSERT_EQ(p.rows.size(), 5);
    EXPECT_EQ(p.rows[4], (QStringList{u"4"_qs, u"x"_qs}));

    const CSVPreview q = CSVPreview::parse(" a ,b\n\"x\"\"\ny\",ab\"c,d\"\nlast", QChar(u','), 5);
    EXPECT_EQ(q.header, (QStringList{u"a"_qs, u"b"_qs}));
    EXPECT_EQ(q.first, (QStringList{u" a "_qs, u"b"_qs}));
    ASSERT_EQ(q.rows.size(), 2);
    EXPECT_EQ(q.rows[0], (QStringList{u"x\"\ny"_qs, u"ab\"c"_qs, u"d\""_qs}));
    EXPECT_EQ(q.rows[1], (QStringList{u"last"_qs}));
}

// The preview read records its own way: a record ended at VT, FF, U+0085, U+2028 and U+2029
// too, and a quote anywhere in a field opened a quoted run, while the import ended records
// at LF only. The sheet showed "12 x 4 board" for 12" x 4" board, and two columns for a
// record of three. Now the preview reads the file with the import's filter and reader.
TEST(CSVPreview, ShowsTheRecordsTheImportTakes) {
    struct Row {
        const char* name;
        QByteArray file;
        QStringList header;
        QList<QStringList> rows;
    };
    const Row rows[] = {
        {"a quote inside a field is text",
         "id,v\n2,12\" x 4\" board\n",
         {u"id"_qs, u"v"_qs},
         {{u"2"_qs, u"12\" x 4\" board"_qs}}},
        {"U+0085 is text",
         "a\xC2\x85"
         "b,c,d\n1,2,3\n",
         {u"a\u0085b"_qs, u"c"_qs, u"d"_qs},
         {{u"1"_qs, u"2"_qs, u"3"_qs}}},
        {"VT, FF, U+2028 and U+2029 are text",
         "a\vb,c\fd\n\xE2\x80\xA8,\xE2\x80\xA9\n",
         {u"a\vb"_qs, u"c\fd"_qs},
         {{u"\u2028"_qs, u"\u2029"_qs}}},
        {"CR-only lines",
         "c0,c1\r1,x\r2,y\r",
         {u"c0"_qs, u"c1"_qs},
         {{u"1"_qs, u"x"_qs}, {u"2"_qs, u"y"_qs}}},
        {"mixed line ends, blank lines dropped",
         "\xEF\xBB\xBF"
         "a,b\r\n\r\n1,2\r\r3,4\n\n5,\"6\r7\"\r",
         {u"a"_qs, u"b"_qs},
         {{u"1"_qs, u"2"_qs}, {u"3"_qs, u"4"_qs}, {u"5"_qs, u"6\r7"_qs}}},
        {"one column keeps its blank lines", "a\r\rb\r", {u"a"_qs}, {{u""_qs}, {u"b"_qs}}},
        {"an unclosed quote runs to the end", "a,\"b\nc,d\n", {u"a"_qs, u"b\nc,d\n"_qs}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CSVPreview p = CSVPreview::parse(row.file, std::nullopt, 5);
        EXPECT_EQ(p.header, row.header);
        EXPECT_EQ(p.rows, row.rows);
    }
}

// Only whole records: a block that ends inside a record leaves it out.
TEST(CSVPreview, ABlockThatEndsInsideARecordLeavesItOut) {
    EXPECT_EQ(CSVPreview::parse("a,b\n1,2\n3,x", std::nullopt, 5, false).rows,
              (QList<QStringList>{{u"1"_qs, u"2"_qs}}));
    EXPECT_EQ(CSVPreview::parse("a,b\n1,2\n3,x", std::nullopt, 5, true).rows,
              (QList<QStringList>{{u"1"_qs, u"2"_qs}, {u"3"_qs, u"x"_qs}}));
    EXPECT_EQ(CSVPreview::parse("a,b", std::nullopt, 5, false).header,
              (QStringList{u"a"_qs, u"b"_qs}));
}

// A file whose records shown end past the first block is read on, twice as much at a time,
// until they end (cut at a block, the first record showed fewer columns than it has); a
// first record that doesn't end within 4 MiB is refused with its reason, and later records
// past that are left out of the preview.
TEST(CSVPreview, ReadsOnToTheEndOfTheRecordsItShows) {
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QByteArray file;
        qsizetype columns;
        qsizetype rows;
    };
    const QByteArray five = "1,2,3\n1,2,3\n1,2,3\n1,2,3\n1,2,3\n";
    const Row rows[] = {
        {"a first record of 70,000 bytes", "a,\"" + QByteArray(70000, 'x') + "\",c\n1,2,3\n", 3, 1},
        {"the fifth row past 300 KiB, more after it",
         "a,b,c\n1,2,3\n1,2,3\n1,2,3\n1,\"" + QByteArray(300000, 'y') + "\",3\n" + five, 3, 5},
        {"a later record past 4 MiB", "a,b,c\n1,\"" + QByteArray(5 << 20, 'z') + "\",3\n", 3, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(u"long.csv"_qs);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(row.file);
        f.close();
        const CSVPreview p = CSVPreview::read(path, std::nullopt, 5);
        EXPECT_EQ(p.header.size(), row.columns);
        EXPECT_EQ(p.rows.size(), row.rows);
        for (const QStringList& r : p.rows) {
            EXPECT_EQ(r.size(), 3);
        }
    }
    const QString huge = dir.filePath(u"huge.csv"_qs);
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("a,\"" + QByteArray(5 << 20, 'x') + "\",c\n1,2,3\n");
    f.close();
    try {
        CSVPreview::read(huge, std::nullopt, 5);
        FAIL() << "a first record of 5 MiB was shown cut";
    } catch (const PGError& e) {
        EXPECT_EQ(e.message, u"Couldn’t read the columns of “huge.csv”: its first record is "
                             "longer than 4 MB."_qs);
    }
}

TEST(CSVPreview, ReadsTheFileStartWithoutItsBOM) {
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("a.csv")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\xEF\xBB\xBFid;name\n1;x\n");
    QByteArray body;
    while (body.size() < 70000) {
        body += "2;yyyyyyyyyy\n";
    }
    f.write(body);
    f.close();
    const CSVPreview p = CSVPreview::read(f.fileName(), std::nullopt, 5);
    EXPECT_EQ(p.delimiter, u';');
    EXPECT_EQ(p.header, (QStringList{u"id"_qs, u"name"_qs}));
    EXPECT_EQ(p.rows.size(), 5);
    EXPECT_THROW(CSVPreview::read(dir.filePath(QStringLiteral("missing.csv")), std::nullopt, 5),
                 std::exception);
}

// The import sheet read a chosen FIFO's start with a blocking open() on the main thread.
TEST(CSVPreview, AFifoIsRefusedAtOnce) {
    QTemporaryDir dir;
    test::UnwrittenFifo fifo(dir.filePath(QStringLiteral("in.csv")));
    QString message;
    EXPECT_TRUE(fifo.returnsAtOnce([&] {
        try {
            CSVPreview::read(fifo.path(), std::nullopt, 5);
        } catch (const PGError& error) {
            message = error.message;
        }
    }));
    EXPECT_EQ(message, u"Couldn’t read “in.csv”: it’s a named pipe, not a regular file."_qs);
}

// The import counts what it changed by the file's own lines: a record's mark is the line
// it began on, after a byte-order mark, dropped blank lines and quoted line breaks, however
// the file is cut into chunks.
TEST(CSVFieldFilter, MarksEachRecordWithItsLineAndFieldCount) {
    const QByteArray file = "\xEF\xBB\xBF"
                            "a,b\r\n\r\n1,\"x\r\ny\"\r\n2,3,4\r\n5";
    const QList<CSVFieldFilter::RecordMark> wanted{{1, 2}, {3, 2, 1}, {5, 3}, {6, 1}};
    for (qsizetype size : {qsizetype(1), qsizetype(3), file.size()}) {
        SCOPED_TRACE(size);
        CSVFieldFilter filter(u',', {0, 1}, 2);
        filter.setKeepsMarks(true);
        QList<CSVFieldFilter::RecordMark> marks;
        for (qsizetype at = 0; at < file.size(); at += size) {
            filter.feed(file.mid(at, size));
            marks += filter.takeMarks();
        }
        filter.finish();
        marks += filter.takeMarks();
        EXPECT_EQ(marks, wanted);
    }
    // A lone CR ends a line as LF and CR LF do, inside quotes too.
    const QByteArray crs = "a,b\r\r1,\"x\ry\"\r2,3,4\r\n5";
    CSVFieldFilter byCR(u',', {0, 1}, 2);
    byCR.setKeepsMarks(true);
    for (const char b : crs) {
        byCR.feed(QByteArray(1, b));
    }
    byCR.finish();
    EXPECT_EQ(byCR.takeMarks(),
              (QList<CSVFieldFilter::RecordMark>{{1, 2}, {3, 2}, {5, 3}, {6, 1}}));

    CSVFieldFilter quiet(u',', {0}, 2);
    quiet.feed("a,b\n");
    EXPECT_TRUE(quiet.takeMarks().isEmpty()); // kept only when asked

    // Marks beyond two fields: the first record's and the longer one's, whether the
    // records are copied through or rewritten.
    for (const QSet<int>& keep : {QSet<int>{0, 1}, QSet<int>{1}}) {
        SCOPED_TRACE(keep.size());
        CSVFieldFilter filter(u',', keep, 2);
        filter.setKeepsMarksBeyond(2);
        filter.feed(file);
        filter.finish();
        EXPECT_EQ(filter.takeMarks(), (QList<CSVFieldFilter::RecordMark>{{1, 2}, {5, 3}}));
    }
}

// A U+FFFD the reader put in place of invalid UTF-8 is a repair; one the file spelled out
// is not.
TEST(CSVRecordReader, ReportsTheRecordsWhoseUTF8ItRepaired) {
    CSVRecordReader reader;
    const QList<CSVRecordReader::Record> records =
        reader.feed("ok,\xEF\xBF\xBD\nbad \xFF,\xC3\n\xE2\x82\xAC,x\n");
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(reader.repairs(), (QList<std::pair<qsizetype, int>>{{1, 2}}));
    reader.feed("tail \xFE");
    EXPECT_TRUE(reader.repairs().isEmpty());
    reader.finish();
    EXPECT_EQ(reader.repairs(), (QList<std::pair<qsizetype, int>>{{0, 1}}));
}

// Only the line of the COPY into the import's table is COPY's; a trigger's context line, or
// another table's, is left as it is.
TEST(CopyErrorLine, FindsAndReplacesTheLineOfTheImportsCopy) {
    struct Row {
        const char* name;
        const char* relation;
        std::optional<QString> context;
        std::optional<int64_t> line;
        std::optional<QString> replaced;
    };
    const Row rows[] = {
        {"a column's value", "t", u"COPY t, line 5, column id: \"x\""_qs, 5,
         u"COPY t, line 12, column id: \"x\""_qs},
        {"a whole line", "t", u"COPY t, line 5: \"1,2,3\""_qs, 5, u"COPY t, line 12: \"1,2,3\""_qs},
        {"behind a trigger's line", "t",
         u"PL/pgSQL function f() line 3 at RAISE\nCOPY t, line 2"_qs, 2,
         u"PL/pgSQL function f() line 3 at RAISE\nCOPY t, line 12"_qs},
        {"a server speaking German", "t", u"COPY t, Zeile 7, Spalte id: »x«"_qs, 7,
         u"COPY t, Zeile 12, Spalte id: »x«"_qs},
        {"a name with pattern characters", "a.b(c)", u"COPY a.b(c), line 9"_qs, 9,
         u"COPY a.b(c), line 12"_qs},
        {"another table", "t", u"COPY other, line 4"_qs, std::nullopt, std::nullopt},
        {"no context", "t", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PGError error(PGError::Kind::server, u"bad"_qs);
        error.context = row.context;
        const QString relation = QString::fromUtf8(row.relation);
        EXPECT_EQ(CopyErrorLine::copyLine(error, relation), row.line);
        if (row.replaced) {
            EXPECT_EQ(CopyErrorLine::withLine(error, relation, 12).context, row.replaced);
        }
    }
}
