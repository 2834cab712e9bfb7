// The argument lists, the standard-error reader, the script header filter and file kinds:
// everything of the tool runner that needs no program.

#include "VeltoCore/tools/ArchiveSummary.h"
#include "VeltoCore/tools/BackupFileKind.h"
#include "VeltoCore/tools/BackupOptions.h"
#include "VeltoCore/tools/ScriptHeaderFilter.h"
#include "VeltoCore/tools/ScriptNulScan.h"
#include "VeltoCore/tools/ToolOutput.h"
#include "testsupport/TrapFiles.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;

// The whole list is compared, so an argument that is added, lost or moved fails the test.
// Compression 6 shows up here although nothing sets it.
TEST(BackupArguments, DefaultsGiveExactlyFiveArguments) {
    EXPECT_EQ(BackupOptions().dumpArguments("/b/P.dump"),
              QStringList({"--format=c", "--file=/b/P.dump", "--verbose", "--no-password",
                           "--compress=6"}));
}

TEST(BackupArguments, FormatsCleanCompressionSchemasAndTables) {
    struct Row {
        const char* name;
        BackupOptions options;
        QStringList expected;
    };
    // Clean brings two arguments, "--clean" and "--if-exists", and a plain dump is the one format
    // in this table that gets them. It gets no "--compress" either.
    BackupOptions plainClean;
    plainClean.format = BackupOptions::Format::plain;
    plainClean.clean = true;
    plainClean.contents = BackupOptions::Contents::schemaOnly;
    BackupOptions customClean;
    customClean.clean = true;
    // One past each end of the range is tried: 12 comes out as "--compress=9" here, and the -3
    // further down as "--compress=0".
    customClean.compression = 12;
    BackupOptions tar;
    tar.format = BackupOptions::Format::tar;
    // Clean is set on purpose: the expected list has neither "--clean" nor "--compress", so both
    // must be left out for tar without an error.
    tar.clean = true;
    tar.contents = BackupOptions::Contents::dataOnly;
    BackupOptions picked;
    picked.compression = -3;
    // Names are quoted as SQL identifiers, with a quote inside doubled: we"ird becomes "we""ird".
    // The quotes also keep the dot in the schema "a.b" below from being read as the separator
    // between schema and table.
    picked.schemas = {"sales", "we\"ird"};
    picked.tables = {{"public", "Orders"}, {"a.b", "c"}};
    picked.noOwner = true;
    picked.noPrivileges = true;
    const Row rows[] = {
        {"plain with clean",
         plainClean,
         {"--format=p", "--file=F", "--verbose", "--no-password", "--schema-only", "--clean",
          "--if-exists"}},
        {"custom ignores clean, compression capped",
         customClean,
         {"--format=c", "--file=F", "--verbose", "--no-password", "--compress=9"}},
        {"tar has neither",
         tar,
         {"--format=t", "--file=F", "--verbose", "--no-password", "--data-only"}},
        {"schemas before tables, quoted",
         picked,
         {"--format=c", "--file=F", "--verbose", "--no-password", "--schema=\"sales\"",
          "--schema=\"we\"\"ird\"", "--table=\"public\".\"Orders\"", "--table=\"a.b\".\"c\"",
          "--no-owner", "--no-privileges", "--compress=0"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.options.dumpArguments("F"), row.expected);
    }
}

TEST(BackupArguments, RawValuesAreExact) {
    EXPECT_EQ(BackupOptions::formatFromRaw("custom"), BackupOptions::Format::custom);
    // The match is case-sensitive: a wrong capital gives no value rather than the nearest format.
    EXPECT_FALSE(BackupOptions::formatFromRaw("Custom"));
    EXPECT_EQ(BackupOptions::contentsFromRaw("schemaOnly"), BackupOptions::Contents::schemaOnly);
    EXPECT_FALSE(BackupOptions::contentsFromRaw("schemaonly"));
    EXPECT_EQ(BackupOptions::label(BackupOptions::Format::plain), "SQL script (.sql)");
    EXPECT_EQ(BackupOptions::fileExtension(BackupOptions::Format::tar), "tar");
}

TEST(RestoreArguments, ListsForEachProgram) {
    const RestoreOptions defaults;
    EXPECT_EQ(defaults.pgRestoreArguments("A"),
              QStringList({"--verbose", "--no-password", "--exit-on-error", "--no-owner",
                           "--single-transaction", "A"}));
    // Without a file name psql gets "--file=-" and reads its standard input; with one, the name
    // takes the place of the dash and the other arguments stay the same.
    EXPECT_EQ(defaults.psqlArguments(std::nullopt),
              QStringList({"--no-psqlrc", "--set=ON_ERROR_STOP=1", "--quiet",
                           "--single-transaction", "--file=-"}));
    EXPECT_EQ(defaults.psqlArguments(QString("S.sql")),
              QStringList({"--no-psqlrc", "--set=ON_ERROR_STOP=1", "--quiet",
                           "--single-transaction", "--file=S.sql"}));
    // Each option is moved off its default except the owner one, which is already on: "--no-owner"
    // is in the default list above.
    RestoreOptions all;
    all.clean = true;
    all.noPrivileges = true;
    all.singleTransaction = false;
    all.contents = BackupOptions::Contents::dataOnly;
    // Clean, privileges and contents don't appear here, because psql has no part in choosing what
    // a script contains. Turning the single transaction off is the one change it sees.
    EXPECT_EQ(all.psqlArguments(std::nullopt),
              QStringList({"--no-psqlrc", "--set=ON_ERROR_STOP=1", "--quiet", "--file=-"}));
    // For an archive that goes through psql those choices belong to the conversion, so they are in
    // this list, which writes the script to standard output. The archive's path stays last.
    EXPECT_EQ(all.scriptArguments("A"),
              QStringList({"--file=-", "--clean", "--if-exists", "--no-owner", "--no-privileges",
                           "--data-only", "A"}));
    EXPECT_EQ(all.pgRestoreArguments("A"),
              QStringList({"--verbose", "--no-password", "--exit-on-error", "--clean",
                           "--if-exists", "--no-owner", "--no-privileges", "--data-only", "A"}));
}

TEST(ToolOutputReading, LinesErrorsAndTheLastSix) {
    ToolOutput out;
    // The first piece ends inside the word "error", so the line can be recognised as an error only
    // after the two pieces are joined.
    QStringList lines = out.consume("pg_dump: reading schemas\npg_dump: err");
    EXPECT_EQ(lines, QStringList({"pg_dump: reading schemas"}));
    lines = out.consume("or: one\r\n");
    EXPECT_EQ(lines, QStringList({"pg_dump: error: one\r"}));
    for (int i = 2; i <= 8; ++i) {
        out.consume("pg_dump: error: line " + QByteArray::number(i) + "\n");
    }
    out.consume("psql:<stdin>:4: ERROR:  boom\nno newline at the end");
    // The flushed line carries no error mark, so it goes to progress and pushes nothing out of the
    // six kept.
    EXPECT_EQ(out.flush(), QStringList({"no newline at the end"}));
    EXPECT_EQ(out.errors().size(), 6); // only what the message shows is kept
    // The psql line keeps its beginning: the prefixes removed are those of the tool asked about,
    // here pg_dump.
    EXPECT_EQ(out.failureMessage(PGTool::dump),
              "line 4\nline 5\nline 6\nline 7\nline 8\npsql:<stdin>:4: ERROR:  boom");
    EXPECT_EQ(ToolOutput().failureMessage(PGTool::restore), "pg_restore failed.");
    for (const char* line : {"FATAL:  no", "x: detail: y", "x: hint: y", "ERROR: z"}) {
        EXPECT_TRUE(ToolOutput::isErrorLine(line)) << line;
    }
    EXPECT_FALSE(ToolOutput::isErrorLine("pg_dump: dumping contents of table x"));
}

// A tool writing endless errors once grew the kept lines at 25 MB/s.
TEST(ToolOutputReading, WhatIsHeldStaysBoundedWhateverTheToolWrites) {
    ToolOutput out;
    // Each line is 32 bytes, so one round brings 640,000 bytes, and the ten rounds bring 200,000
    // error lines.
    const QByteArray errors = QByteArray("pg_dump: error: again and again\n").repeated(20000);
    for (int i = 0; i < 10; ++i) {
        out.consume(errors);
    }
    EXPECT_EQ(out.errors().size(), ToolOutput::kKeptErrors);
    // A line without end is held up to the cap, in pieces or whole; the rest is dropped.
    const QByteArray endless = "pg_dump: error: " + QByteArray(1 << 20, 'x');
    for (const bool pieces : {true, false}) {
        SCOPED_TRACE(pieces ? "in pieces" : "whole");
        ToolOutput one;
        if (pieces) {
            // Two pieces of 4096 fill the cap of 8192 exactly; the third finds no room and marks
            // the line as cut. No piece holds a newline, so none may give a line.
            for (qsizetype at = 0; at < endless.size(); at += 4096) {
                EXPECT_TRUE(one.consume(endless.mid(at, 4096)).isEmpty());
            }
        } else {
            one.consume(endless);
        }
        // "tail" still belongs to the cut line and must vanish with its excess. "next" then shows
        // that the newline ended the cut state and that a new line is held from its start.
        const QStringList lines = one.consume("tail\nnext\n");
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0].size(), ToolOutput::kMaxLine);
        EXPECT_TRUE(lines[0].startsWith("pg_dump: error: xxx"));
        EXPECT_EQ(lines[1], "next");
        // The error mark is at the start of the line, so cutting the end doesn't stop it from
        // being kept as an error.
        EXPECT_EQ(one.errors().size(), 1);
    }
}

namespace {

// The filter's output for `in` fed in chunks of `cut` bytes; what it holds between chunks
// stays within its bound.
QByteArray filtered(ScriptHeaderFilter filter, const QByteArray& in, qsizetype cut) {
    // The filter is taken by value, so every chunk size starts from a fresh state. The cut must be
    // above zero, or the loop would never advance.
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); i += cut) {
        out += filter.process(in.mid(i, cut));
        EXPECT_LE(filter.pending.size(), ScriptHeaderFilter::kHeldBytes);
    }
    return out + filter.finish();
}

ScriptHeaderFilter restricted() {
    ScriptHeaderFilter filter;
    // A short fixed key lets the expected output be written out in full. The timeout setting is
    // still dropped, as by default.
    filter.restrictKey = "OURS";
    return filter;
}

} // namespace

TEST(ScriptHeader, EmptiesOnlyTheTimeoutSettingOfTheHeader) {
    struct Row {
        const char* name;
        QByteArray in;
        QByteArray out;
    };
    // The filter has no key of its own here, so "\restrict abc" passes. The second timeout setting
    // stays because CREATE TABLE has ended the header. The one with a carriage return stays
    // because the line is compared exactly, and the unfinished one because finish gives back what
    // is pending without examining it.
    const Row rows[] = {
        {"header line emptied",
         "--\n-- dump\n\\restrict abc\nSET statement_timeout = 0;\nSET transaction_timeout = "
         "0;\nSELECT pg_catalog.set_config('search_path', '', false);\n\nCREATE TABLE t();\nSET "
         "transaction_timeout = 0;\n",
         "--\n-- dump\n\\restrict abc\nSET statement_timeout = 0;\n\nSELECT "
         "pg_catalog.set_config('search_path', '', false);\n\nCREATE TABLE t();\nSET "
         "transaction_timeout = 0;\n"},
        {"carriage return is kept", "SET transaction_timeout = 0;\r\nX\n",
         "SET transaction_timeout = 0;\r\nX\n"},
        {"unfinished header passes at the end", "SET a = 1;\nSET transaction_timeout = 0;",
         "SET a = 1;\nSET transaction_timeout = 0;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // One byte at a time puts a chunk end at every position; the whole input at once has none.
        // The output may not depend on it.
        for (qsizetype cut : {qsizetype(1), qsizetype(7), row.in.size()}) {
            EXPECT_EQ(filtered(ScriptHeaderFilter(), row.in, cut), row.out) << "chunks of " << cut;
        }
    }
}

// A restore ran "\\! touch x" as the user. Our key goes first, on the script's first line;
// the script's own restrict line and its unrestrict with that key become empty lines, in any
// chunking; nothing else changes.
TEST(ScriptHeader, ScriptsAreRestrictedAndTheirOwnRestrictLinesEmptied) {
    struct Row {
        const char* name;
        QByteArray in;
        QByteArray out;
    };
    // The CR LF row shows a difference: a restrict line in the header is replaced whole, with its
    // CR, while an unrestrict line after the header loses its text but keeps its CR. In the row
    // with other keys, K12 begins with K1 but is followed by "2" instead of a line end, so it
    // stays. A second restrict stays because the script's key is already known.
    const Row rows[] = {
        {"a dump of pg_dump 15.14 and later",
         "--\n-- dump\n--\n\n\\restrict K1\n\nSET a = 1;\nCREATE TABLE t();\nCOPY t FROM "
         "stdin;\n\\.\n\n\\unrestrict K1\n\n",
         "\\restrict OURS \\\\ --\n-- dump\n--\n\n\n\nSET a = 1;\nCREATE TABLE t();\nCOPY t "
         "FROM stdin;\n\\.\n\n\n\n"},
        {"CR LF lines", "\\restrict K1\r\nCREATE TABLE t();\r\n\\unrestrict K1\r\n",
         "\\restrict OURS \\\\ \nCREATE TABLE t();\r\n\r\n"},
        {"the last line without its end", "\\restrict K1\nX;\n\\unrestrict K1",
         "\\restrict OURS \\\\ \nX;\n"},
        {"only a header", "\\restrict K1\n--\n\\unrestrict K1\n", "\\restrict OURS \\\\ \n--\n\n"},
        {"another key, mid-line or longer stays",
         "\\restrict K1\nX;\n\\unrestrict K2\nY; \\unrestrict K1\n\\unrestrict K12\n",
         "\\restrict OURS \\\\ \nX;\n\\unrestrict K2\nY; \\unrestrict K1\n\\unrestrict K12\n"},
        {"no restrict of its own", "CREATE TABLE t();\n\\! touch x\n",
         "\\restrict OURS \\\\ CREATE TABLE t();\n\\! touch x\n"},
        {"a second restrict stays", "\\restrict K1\n\\restrict K2\nX;\n",
         "\\restrict OURS \\\\ \n\\restrict K2\nX;\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The small sizes split the unrestrict line over several chunks, so its beginning has to
        // be held back until the rest of it is seen.
        for (qsizetype cut : {qsizetype(1), qsizetype(3), qsizetype(7), row.in.size()}) {
            EXPECT_EQ(filtered(restricted(), row.in, cut), row.out) << "chunks of " << cut;
        }
    }
    const QByteArray key = ScriptHeaderFilter::randomKey();
    EXPECT_EQ(key.size(), 32);
    // Two keys from 62 characters at 32 places are practically never equal, so a match would mean
    // that the key isn't random.
    EXPECT_NE(key, ScriptHeaderFilter::randomKey());
}

TEST(ScriptHeader, ALineSplitAcrossTheReadBoundaryIsJoined) {
    // With its newline the comment takes 65,527 bytes, so the first chunk ends after the nine
    // bytes "SET trans". The comment is also longer than kHeldBytes, so it takes the path for long
    // lines, and the header must still be open after it.
    QByteArray comment = "-- " + QByteArray(65536 - 3 - 10, 'x') + "\n"; // ends 10 bytes short
    QByteArray script = comment + "SET transaction_timeout = 0;\nCREATE TABLE t();\n";
    ScriptHeaderFilter filter;
    QByteArray out = filter.process(script.left(65536));
    out += filter.process(script.mid(65536));
    out += filter.finish();
    EXPECT_EQ(out, comment + "\nCREATE TABLE t();\n");
}

// A 200 MB first line was held whole and searched from its start at every chunk (1 GB and a
// minute); so was a script with CR-only line ends, all one line. A long line passes as it
// comes, and what it begins with still decides whether the header goes on.
TEST(ScriptHeader, ALongLinePassesAsItComesAndTheHeaderGoesOnAfterIt) {
    const qsizetype held = ScriptHeaderFilter::kHeldBytes;
    // The lengths are multiples of the hold limit of 1024 bytes, so neither text can be held
    // whole: both have to be judged by how they begin, "--" for a header line and "SELECT '" for
    // the end of the header.
    const QByteArray longComment = "-- " + QByteArray(3 * held, 'x');
    const QByteArray longStatement = "SELECT '" + QByteArray(3 * held, 'x') + "';";
    const QByteArray longKey = QByteArray(2 * held, 'k');
    // The 71 bytes repeated 128 times make 9,088 bytes without a single LF. They begin with "--",
    // so the whole text is one header comment, and the restrict and timeout settings within it are
    // left alone.
    const QByteArray crOnly =
        QByteArray("--\r\\restrict K1\rSET transaction_timeout = 0;\rINSERT INTO t VALUES (1);\r")
            .repeated(int(held / 8));
    struct Row {
        const char* name;
        QByteArray in;
        QByteArray out;
    };
    // In the row with the long key, the restrict line outgrows the hold limit and passes unread,
    // so the script's key stays unknown. Its unrestrict line must then pass too.
    const Row rows[] = {
        {"a long header line, then more header",
         "\\restrict K1\n" + longComment + "\nSET transaction_timeout = 0;\nX;\n\\unrestrict K1\n",
         "\\restrict OURS \\\\ \n" + longComment + "\n\nX;\n\n"},
        {"a long first statement ends the header",
         longStatement + "\nSET transaction_timeout = 0;\n",
         "\\restrict OURS \\\\ " + longStatement + "\nSET transaction_timeout = 0;\n"},
        {"an unrestrict on a long statement's line stays, one on a line of its own goes",
         "\\restrict K1\n" + longStatement + " \\unrestrict K1\n\\unrestrict K1\n",
         "\\restrict OURS \\\\ \n" + longStatement + " \\unrestrict K1\n\n"},
        {"a restrict with a key too long to be pg_dump's stays",
         "\\restrict " + longKey + "\nX;\n\\unrestrict " + longKey + "\n",
         "\\restrict OURS \\\\ \\restrict " + longKey + "\nX;\n\\unrestrict " + longKey + "\n"},
        {"CR-only line ends are one line", crOnly, "\\restrict OURS \\\\ " + crOnly},
        {"a long line at the very end", longComment, "\\restrict OURS \\\\ " + longComment},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Around the hold limit, a first chunk of 1023 bytes of the long comment still fits in
        // pending, while one of 1025 overflows it at once.
        for (qsizetype cut : {qsizetype(1), qsizetype(5), held - 1, held + 1, row.in.size()}) {
            EXPECT_EQ(filtered(restricted(), row.in, cut), row.out) << "chunks of " << cut;
        }
    }
}

TEST(ScriptNul, FindsTheFirstNulByLineAndCharacterInAnyChunking) {
    using Position = ScriptNulScan::Position;
    struct Row {
        const char* name;
        QByteArray in;
        std::optional<Position> found;
    };
    const Row rows[] = {
        {"none", "SELECT 1;\n-- é\n", std::nullopt},
        {"the first byte", QByteArray("\0x", 2), Position{1, 1, 0}},
        {"on the second line", QByteArray("SELECT 1;\n-- a\0b\0", 17), Position{2, 5, 14}},
        {"after characters of two and three bytes", QByteArray("é€\0", 6), Position{1, 3, 5}},
        {"CR is no line end to psql", QByteArray("a\r\nb\rc\0", 7), Position{2, 4, 6}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Chunks of one byte split "é" and "€" in the middle; a continuation byte that opens a
        // chunk must not count as a character.
        for (qsizetype cut : {qsizetype(1), qsizetype(2), qsizetype(3), row.in.size()}) {
            ScriptNulScan scan;
            for (qsizetype i = 0; i < row.in.size(); i += cut) {
                const QByteArray chunk = row.in.mid(i, cut);
                // Feeding goes on after a find, so the first position has to survive the bytes
                // that follow.
                scan.feed(chunk.constData(), chunk.size());
            }
            EXPECT_EQ(scan.found(), row.found) << "chunks of " << cut;
        }
    }
    EXPECT_EQ(ScriptNulScan::where(Position{2, 5, 14}), "at line 2, column 5");
}

TEST(BackupFileKinds, DetectFromTheFirstBytes) {
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its bytes are on disk before detect opens the
    // path.
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    };
    QByteArray tar(512, '\0');
    tar.replace(257, 5, "ustar");
    // The mark "ustar" takes bytes 257 to 261. Cut to 261 bytes, the file ends with "usta", one
    // byte short of being recognised, and counts as plain.
    QByteArray shortTar = tar.left(261);
    EXPECT_EQ(BackupFileKinds::detect(write("empty", "")), BackupFileKind::plain);
    EXPECT_EQ(BackupFileKinds::detect(write("text", QByteArray(300, 'a'))), BackupFileKind::plain);
    EXPECT_EQ(BackupFileKinds::detect(write("custom", "PGDMPxyz")), BackupFileKind::custom);
    EXPECT_EQ(BackupFileKinds::detect(write("tar", tar)), BackupFileKind::tar);
    EXPECT_EQ(BackupFileKinds::detect(write("short", shortTar)), BackupFileKind::plain);
    EXPECT_EQ(BackupFileKinds::detect(dir.filePath("missing")), BackupFileKind::plain);
    // A FIFO chosen in the restore sheet held the window in open().
    test::UnwrittenFifo fifo(dir.filePath("fifo"));
    // Starts as a kind that isn't expected, so the last check can pass only when detect has really
    // returned plain.
    BackupFileKind kind = BackupFileKind::custom;
    EXPECT_TRUE(fifo.returnsAtOnce([&] { kind = BackupFileKinds::detect(fifo.path()); }));
    EXPECT_EQ(kind, BackupFileKind::plain);
}

TEST(ArchiveSummaries, FromTheListingsHeader) {
    using velto::ArchiveSummary::fromListing;
    const QString full = ";\n; Archive created at 2024-03-01 10:00:00 UTC\n;     dbname: shop\n"
                         ";     TOC Entries: 214\n;     Dumped from database version: 16.2 "
                         "(Debian 16.2-1)\n;\n214; 1259 16385 TABLE public orders u\n";
    // The count is the 214 of "TOC Entries", not the number of entries listed, which is one here.
    // The version loses its packaging note in brackets.
    EXPECT_EQ(fromListing(full),
              "From shop · made 2024-03-01 10:00:00 UTC · PostgreSQL 16.2 · 214 items");
    // Facts the header lacks are left out together with their separators. In the next case
    // "Selected TOC Entries" has no count behind it, so there is no summary at all.
    EXPECT_EQ(fromListing(";\n;     TOC Entries: 3\n"), "3 items");
    EXPECT_EQ(fromListing(";\n; Selected TOC Entries\n1; 2 3 TABLE x\n"), std::nullopt);
    // Colons and spaces around the value are stripped at both ends, not just the first colon after
    // the name.
    EXPECT_EQ(velto::ArchiveSummary::headerValue("dbname", {"dbname: :shop: "}), "shop");
}
