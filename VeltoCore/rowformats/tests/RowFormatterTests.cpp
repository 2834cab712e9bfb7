/*
 * Pins the exact text that copying and exporting rows produces, format by format, together with
 * the small rules underneath: column kinds, JSON and SQL values, number detection and CSV quoting.
 * Most tests are tables: a local struct holds a case name, the input and the expected text, and a
 * loop runs each entry under a trace that names it. Four helpers build cells and columns so that a
 * NULL cell and an empty text stay visibly different in the tables. Some tests go through
 * RowFormatter::format, others call the function for one format or one value directly, so a
 * failure shows whether the layout or a single value changed. The last test holds the text and
 * byte forms of the CSV rule to the same answers.
 */
#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/rowformats/CSVField.h"
#include "VeltoCore/rowformats/CopyFormat.h"
#include "VeltoCore/rowformats/ExportColumn.h"
#include "VeltoCore/rowformats/RowFormatter.h"
#include "VeltoCore/rowformats/ValueKind.h"
#include "testsupport/DecimalCommaLocale.h"

#include <gtest/gtest.h>

#include <QSet>

#include <optional>

using namespace velto;
using RowFormatter::Cell;
using RowFormatter::Rows;

namespace {

// A NULL cell is a disengaged optional, not an empty string. The formats depend on this: in CSV it
// gives an empty field, while text(u"") gives a pair of quotes.
Cell null() {
    return std::nullopt;
}
// Always gives an engaged cell, even for u"". The input is read up to its terminating zero, so a
// cell with U+0000 inside can't be built this way; tests that need one join QChar(0) themselves.
Cell text(const char16_t* value) {
    return QString::fromUtf16(value);
}

// The kind defaults to text, so a test that leaves it out gets quoted JSON and SQL values even for
// digits.
ExportColumn column(const char16_t* name, ValueKind kind = ValueKind::text) {
    return {QString::fromUtf16(name), kind};
}

// Names count from zero: textColumns(2) gives c0 and c1. The INSERT tests rely on these names in
// their expected text.
QList<ExportColumn> textColumns(int count) {
    QList<ExportColumn> columns;
    for (int i = 0; i < count; ++i) {
        columns.append({QStringLiteral("c%1").arg(i), ValueKind::text});
    }
    return columns;
}

} // namespace

// Raw values, titles and order are all compared with literals, so renaming a case, rewording a
// title or moving an entry in allCases() fails here.
TEST(CopyFormat, CasesRawValuesAndTitlesInMenuOrder) {
    struct Row {
        CopyFormat format;
        const char* raw;
        const char* title;
    };
    const Row rows[] = {
        {CopyFormat::tsv, "tsv", "Tab-separated"},
        {CopyFormat::csv, "csv", "CSV"},
        {CopyFormat::json, "json", "JSON"},
        {CopyFormat::markdown, "markdown", "Markdown table"},
        {CopyFormat::insert, "insert", "INSERT statements"},
    };
    // An assertion rather than an expectation: the loop below indexes allCases() by the table's
    // positions, so a shorter list must end the test before it is read past its end.
    ASSERT_EQ(CopyFormat::allCases().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(CopyFormat::allCases()[i], rows[i].format);
        EXPECT_EQ(rows[i].format.rawValue(), QLatin1String(rows[i].raw));
        EXPECT_EQ(rows[i].format.title(), QLatin1String(rows[i].title));
        // Completes the round trip from case to raw value and back. An unknown raw value would
        // give nullopt, which equals no case.
        EXPECT_EQ(CopyFormat::fromRawValue(QLatin1String(rows[i].raw)), rows[i].format);
    }
    // Matching is by exact case: "tsv" is found and "TSV" is not. Unknown names and a null string
    // also give nullopt rather than a default format.
    EXPECT_EQ(CopyFormat::fromRawValue(QStringLiteral("TSV")), std::nullopt);
    EXPECT_EQ(CopyFormat::fromRawValue(QStringLiteral("xlsx")), std::nullopt);
    EXPECT_EQ(CopyFormat::fromRawValue(QString()), std::nullopt);
    // Going through a set exercises the hash along with equality. A case listed twice would
    // collapse into one and leave fewer than five.
    QSet<CopyFormat> distinct(CopyFormat::allCases().begin(), CopyFormat::allCases().end());
    EXPECT_EQ(distinct.size(), 5);
}

// Equal columns must hash alike, or a hash container could miss them. Unequal columns are compared
// only with EXPECT_NE and not by hash, since two different values may share a hash. The last check
// shows that names compare case-sensitively.
TEST(ExportColumn, EqualityAndHashCoverNameAndKind) {
    const ExportColumn a = column(u"id", ValueKind::number);
    EXPECT_EQ(a, column(u"id", ValueKind::number));
    EXPECT_EQ(qHash(a), qHash(column(u"id", ValueKind::number)));
    EXPECT_NE(a, column(u"id", ValueKind::text));
    EXPECT_NE(a, column(u"ID", ValueKind::number));
}

// Covers CSV and TSV through the common entry point. Both quote a field that holds their
// delimiter, a double quote or a leading \. but they part over an empty text: CSV writes "" to
// keep it apart from NULL, TSV leaves the field empty.
TEST(RowFormatter, DelimitedFormats) {
    struct Row {
        const char* name;
        CopyFormat format;
        QList<ExportColumn> columns;
        Rows rows;
        bool header;
        QString expected;
    };
    // Line feeds only separate lines and never end the text. With a header and the rows (1, NULL)
    // and (NULL, 2), TSV gives "a\tb", "1\t" and "\t2", the NULLs leaving their tabs in place.
    // With no rows, the header line stands alone, or the result is empty when the header is off.
    // Row length is not held to the column count: three cells under one column all come out.
    const Row cases[] = {
        {"csv quotes a field with a comma",
         CopyFormat::csv,
         textColumns(2),
         {{text(u"a,b"), text(u"x")}},
         false,
         QStringLiteral("\"a,b\",x")},
        {"csv doubles inner quotes",
         CopyFormat::csv,
         textColumns(1),
         {{text(u"say \"hi\"")}},
         false,
         QStringLiteral("\"say \"\"hi\"\"\"")},
        {"csv quotes line feeds and carriage returns",
         CopyFormat::csv,
         textColumns(2),
         {{text(u"one\ntwo"), text(u"cr\rhere")}},
         false,
         QStringLiteral("\"one\ntwo\",\"cr\rhere\"")},
        {"csv NULL is an empty field",
         CopyFormat::csv,
         textColumns(3),
         {{text(u"a"), null(), text(u"c")}},
         false,
         QStringLiteral("a,,c")},
        {"csv header names are fields too",
         CopyFormat::csv,
         {column(u"id"), column(u"last, first")},
         {{text(u"1"), text(u"Ann")}},
         true,
         QStringLiteral("id,\"last, first\"\n1,Ann")},
        {"tsv leaves commas, quotes tabs",
         CopyFormat::tsv,
         textColumns(2),
         {{text(u"a,b"), text(u"tab\there")}},
         false,
         QStringLiteral("a,b\t\"tab\there\"")},
        {"tsv quotes double quotes",
         CopyFormat::tsv,
         textColumns(1),
         {{text(u"5\" disk")}},
         false,
         QStringLiteral("\"5\"\" disk\"")},
        {"tsv one row without header has no line break",
         CopyFormat::tsv,
         textColumns(2),
         {{text(u"1"), text(u"Ann")}},
         false,
         QStringLiteral("1\tAnn")},
        {"tsv rows are joined by line feeds",
         CopyFormat::tsv,
         {column(u"a"), column(u"b")},
         {{text(u"1"), null()}, {null(), text(u"2")}},
         true,
         QStringLiteral("a\tb\n1\t\n\t2")},
        {"csv no rows with header is the header line",
         CopyFormat::csv,
         {column(u"id"), column(u"name")},
         {},
         true,
         QStringLiteral("id,name")},
        {"tsv no rows with header is the header line",
         CopyFormat::tsv,
         {column(u"id"), column(u"name")},
         {},
         true,
         QStringLiteral("id\tname")},
        {"csv no rows without header is empty",
         CopyFormat::csv,
         textColumns(2),
         {},
         false,
         QString()},
        {"tsv no rows without header is empty",
         CopyFormat::tsv,
         textColumns(2),
         {},
         false,
         QString()},
        {"delimited writes every cell of a longer row",
         CopyFormat::csv,
         textColumns(1),
         {{text(u"a"), text(u"b"), text(u"c")}},
         false,
         QStringLiteral("a,b,c")},
        // An empty text and NULL were both an empty field, and psql's \copy … csv read the
        // empty text back as NULL; Export All Rows writes "" for it.
        {"csv keeps an empty text apart from NULL",
         CopyFormat::csv,
         textColumns(3),
         {{text(u""), null(), text(u"")}},
         false,
         QStringLiteral("\"\",,\"\"")},
        // A value \. went out unquoted, alone on its line, and psql's \copy … csv took it for
        // the end of the data.
        {"csv quotes a field that begins with \\.",
         CopyFormat::csv,
         textColumns(1),
         {{text(u"a")}, {text(u"\\.")}, {text(u"\\.x")}, {text(u"x\\.")}, {text(u"\\")}},
         false,
         QStringLiteral("a\n\"\\.\"\n\"\\.x\"\nx\\.\n\\")},
        {"tsv quotes a field that begins with \\. too",
         CopyFormat::tsv,
         textColumns(2),
         {{text(u"\\."), text(u"")}},
         false,
         QStringLiteral("\"\\.\"\t")},
    };
    // The expectation sits on one line for all cases, so without the trace a failure would not say
    // which entry broke.
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RowFormatter::format(row.format, row.columns, row.rows, row.header),
                  row.expected);
    }
}

// One row with one cell of each kind, plus a NULL, shows how the column's kind picks the form: 1
// goes out bare, Ann quoted, t as true, and the JSON cell keeps its own spacing.
TEST(RowFormatter, JSONOfOneRowPairsEachKind) {
    const QList<ExportColumn> columns = {
        column(u"id", ValueKind::number),      column(u"name", ValueKind::text),
        column(u"active", ValueKind::boolean), column(u"tags", ValueKind::json),
        column(u"note", ValueKind::text),
    };
    const Rows rows = {{text(u"1"), text(u"Ann"), text(u"t"), text(u"{\"a\": [1, 2]}"), null()}};
    EXPECT_EQ(RowFormatter::format(CopyFormat::json, columns, rows, true),
              QStringLiteral("[\n  {\"id\": 1, \"name\": \"Ann\", \"active\": true, "
                             "\"tags\": {\"a\": [1, 2]}, \"note\": null}\n]"));
}

// JSON pairs cells with columns by position and stops at the shorter list, unlike the delimited
// formats, which write surplus cells. A missing cell leaves its key out; only a real NULL cell
// writes null.
TEST(RowFormatter, JSONLayoutAndPairing) {
    const QList<ExportColumn> two = {column(u"a"), column(u"b")};
    struct Row {
        const char* name;
        Rows rows;
        QString expected;
    };
    // With columns a and b, one cell gives {"a": "1"} without b, and a third cell is dropped
    // because it has no name to go under.
    const Row cases[] = {
        {"no rows give an empty line between the brackets", {}, QStringLiteral("[\n\n]")},
        {"rows are joined by a comma and a line feed",
         {{text(u"1"), text(u"2")}, {text(u"3"), text(u"4")}},
         QStringLiteral("[\n  {\"a\": \"1\", \"b\": \"2\"},\n  {\"a\": \"3\", \"b\": \"4\"}\n]")},
        {"a short row stops at its last cell",
         {{text(u"1")}},
         QStringLiteral("[\n  {\"a\": \"1\"}\n]")},
        {"a long row stops at the last column",
         {{text(u"1"), text(u"2"), text(u"3")}},
         QStringLiteral("[\n  {\"a\": \"1\", \"b\": \"2\"}\n]")},
        {"an empty row is an empty object", {{}}, QStringLiteral("[\n  {}\n]")},
    };
    // Calls json() directly, which takes neither a header flag nor a table; the check after the
    // loop passes both through format() to show they have no effect.
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RowFormatter::json(two, row.rows), row.expected);
    }
    // The header flag and a table change nothing here.
    EXPECT_EQ(
        RowFormatter::format(CopyFormat::json, two, {{text(u"1"), null()}}, false,
                             RowFormatter::TableName{QStringLiteral("s"), QStringLiteral("t")}),
        QStringLiteral("[\n  {\"a\": \"1\", \"b\": null}\n]"));
}

// A kind is a hint and the cell's text has the last word: a value that doesn't fit its column's
// kind falls back to a JSON string, so nothing is lost or rejected.
TEST(RowFormatter, JSONValuesByKind) {
    struct Row {
        const char* name;
        Cell cell;
        ValueKind kind;
        QString expected;
    };
    // Numbers that pass are copied and not reformatted, so 12.500 keeps its zeros. 1e400 is well
    // formed but beyond the range of a double, so it is quoted like NaN. A boolean column accepts
    // only t and f; even the word true becomes a string. NULL is settled before the kind matters.
    const Row cases[] = {
        {"NULL of any kind", null(), ValueKind::number, QStringLiteral("null")},
        {"NULL text", null(), ValueKind::text, QStringLiteral("null")},
        {"number exponent stays raw", text(u"1e5"), ValueKind::number, QStringLiteral("1e5")},
        {"negative fraction stays raw", text(u"-0.5"), ValueKind::number, QStringLiteral("-0.5")},
        {"numeric digits stay as typed", text(u"12.500"), ValueKind::number,
         QStringLiteral("12.500")},
        {"NaN is a string", text(u"NaN"), ValueKind::number, QStringLiteral("\"NaN\"")},
        {"Infinity is a string", text(u"Infinity"), ValueKind::number,
         QStringLiteral("\"Infinity\"")},
        {"-Infinity is a string", text(u"-Infinity"), ValueKind::number,
         QStringLiteral("\"-Infinity\"")},
        {"out of range is not finite", text(u"1e400"), ValueKind::number,
         QStringLiteral("\"1e400\"")},
        {"empty is a string", text(u""), ValueKind::number, QStringLiteral("\"\"")},
        {"trailing letters are a string", text(u"12abc"), ValueKind::number,
         QStringLiteral("\"12abc\"")},
        {"leading space is a string", text(u" 12"), ValueKind::number, QStringLiteral("\" 12\"")},
        {"trailing space is a string", text(u"12 "), ValueKind::number, QStringLiteral("\"12 \"")},
        {"decimal comma is a string", text(u"1,5"), ValueKind::number, QStringLiteral("\"1,5\"")},
        {"json array stays as typed", text(u"[1, 2]"), ValueKind::json, QStringLiteral("[1, 2]")},
        {"json bare number counts", text(u"42"), ValueKind::json, QStringLiteral("42")},
        {"json bare string counts", text(u"\"hi\""), ValueKind::json, QStringLiteral("\"hi\"")},
        {"broken json is a string", text(u"{bad"), ValueKind::json, QStringLiteral("\"{bad\"")},
        {"empty json is a string", text(u""), ValueKind::json, QStringLiteral("\"\"")},
        {"boolean t", text(u"t"), ValueKind::boolean, QStringLiteral("true")},
        {"boolean f", text(u"f"), ValueKind::boolean, QStringLiteral("false")},
        {"boolean true is only a string", text(u"true"), ValueKind::boolean,
         QStringLiteral("\"true\"")},
        {"boolean 1 is a string", text(u"1"), ValueKind::boolean, QStringLiteral("\"1\"")},
        {"text digits are a string", text(u"42"), ValueKind::text, QStringLiteral("\"42\"")},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RowFormatter::jsonValue(row.cell, row.kind), row.expected);
    }
}

TEST(RowFormatter, JSONStringEscapes) {
    struct Row {
        const char* name;
        QString in;
        QString expected;
    };
    const Row cases[] = {
        {"empty", QString(), QStringLiteral("\"\"")},
        {"tab, line feed, carriage return", QStringLiteral("a\tb\nc\rd"),
         QStringLiteral("\"a\\tb\\nc\\rd\"")},
        {"quote and backslash", QStringLiteral("say \"C:\\\""),
         QStringLiteral("\"say \\\"C:\\\\\\\"\"")},
        {"U+0001 as \\u0001", QString(QChar(0x01)), QStringLiteral("\"\\u0001\"")},
        {"U+001F in lowercase hex", QString(QChar(0x1f)), QStringLiteral("\"\\u001f\"")},
        {"U+0000 escaped", QString(QChar(0x00)), QStringLiteral("\"\\u0000\"")},
        {"slash is not escaped", QStringLiteral("a/b"), QStringLiteral("\"a/b\"")},
        {"DEL unchanged", QString(QChar(0x7f)), QLatin1Char('"') + QChar(0x7f) + QLatin1Char('"')},
        {"non-ASCII unchanged", QStringLiteral("Åsa 😀"), QStringLiteral("\"Åsa 😀\"")},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RowFormatter::jsonString(row.in), row.expected);
    }
}

// The kind shows only in the separator line, where a number column gets ---: to align right. A
// pipe would end its table cell early, so it is escaped in header names as well as in values.
TEST(RowFormatter, Markdown) {
    const QList<ExportColumn> columns = {column(u"id", ValueKind::number),
                                         column(u"a|b", ValueKind::text),
                                         column(u"ok", ValueKind::boolean)};
    // The second row carries both line characters: the line feed has to become <br> because a
    // table row must stay on one line, while the carriage return is kept as it is. The first row's
    // NULL appears as the word NULL.
    const Rows rows = {{text(u"1"), text(u"a|b"), null()},
                       {text(u"2"), text(u"one\ntwo\r"), text(u"t")}};
    EXPECT_EQ(RowFormatter::format(CopyFormat::markdown, columns, rows, false),
              QStringLiteral("| id | a\\|b | ok |\n"
                             "| ---: | --- | --- |\n"
                             "| 1 | a\\|b | NULL |\n"
                             "| 2 | one<br>two\r | t |"));
    // The header is always written, whatever the flag.
    EXPECT_EQ(RowFormatter::format(CopyFormat::markdown, {column(u"x")}, {}, false),
              QStringLiteral("| x |\n| --- |"));
}

// Each row becomes a full statement ending in a semicolon, with line feeds only between
// statements. Names are quoted only where needed: id stays bare, Full Name has a space and
// capitals, and select is a reserved word. With no table given, the target is the placeholder
// table_name.
TEST(RowFormatter, InsertStatementTargetsAndColumns) {
    const QList<ExportColumn> columns = {column(u"id", ValueKind::number), column(u"Full Name"),
                                         column(u"select")};
    const Rows rows = {{text(u"1"), text(u"Ann"), null()}, {text(u"2"), null(), text(u"x")}};
    EXPECT_EQ(RowFormatter::format(CopyFormat::insert, columns, rows, true),
              QStringLiteral("INSERT INTO table_name (id, \"Full Name\", \"select\") VALUES (1, "
                             "'Ann', NULL);\n"
                             "INSERT INTO table_name (id, \"Full Name\", \"select\") VALUES (2, "
                             "NULL, 'x');"));
    // Schema and table are quoted separately, so public stays bare while "Order Items" gets
    // quotes. One pair of quotes around the whole would name a single table with a dot in it.
    EXPECT_EQ(RowFormatter::format(
                  CopyFormat::insert, {column(u"id", ValueKind::number)}, {{text(u"7")}}, false,
                  RowFormatter::TableName{QStringLiteral("public"), QStringLiteral("Order Items")}),
              QStringLiteral("INSERT INTO public.\"Order Items\" (id) VALUES (7);"));
    // A double quote inside a name is doubled before the outer pair goes on: My "S" becomes "My
    // ""S""".
    EXPECT_EQ(RowFormatter::insertStatements(
                  {column(u"v")}, {{text(u"x")}},
                  RowFormatter::TableName{QStringLiteral("My \"S\""), QStringLiteral("t")}),
              QStringLiteral("INSERT INTO \"My \"\"S\"\"\".t (v) VALUES ('x');"));
    // Cells pair with columns by position up to the shorter list.
    EXPECT_EQ(RowFormatter::insertStatements(textColumns(2), {{text(u"a")}}, std::nullopt),
              QStringLiteral("INSERT INTO table_name (c0) VALUES ('a');"));
    // The surplus cell b is dropped, as a value without a column would make the statement's two
    // lists differ in length.
    EXPECT_EQ(
        RowFormatter::insertStatements(textColumns(1), {{text(u"a"), text(u"b")}}, std::nullopt),
        QStringLiteral("INSERT INTO table_name (c0) VALUES ('a');"));
    // No rows means no statement at all, not one with an empty VALUES list.
    EXPECT_EQ(RowFormatter::insertStatements(textColumns(1), {}, std::nullopt), QString());
}

// SQL follows the same fallback as JSON: a value that doesn't fit its kind is written as a quoted
// literal. JSON cells are quoted here even when well formed, since SQL has no bare form for them.
TEST(RowFormatter, SQLLiteralsByKind) {
    struct Row {
        const char* name;
        Cell cell;
        ValueKind kind;
        QString expected;
    };
    // The cell that starts with 1 and goes on with a quote is not wholly a number, so it is quoted
    // and its inner quote doubled, which keeps the whole cell one literal. A backslash switches to
    // the E'' form with the backslash doubled, so C:\tmp gives E'C:\\tmp' and reads the same
    // whatever the server's setting for backslashes in plain literals.
    const Row cases[] = {
        {"number 42", text(u"42"), ValueKind::number, QStringLiteral("42")},
        {"number keeps its text", text(u"-1.50e3"), ValueKind::number, QStringLiteral("-1.50e3")},
        {"number abc is quoted", text(u"abc"), ValueKind::number, QStringLiteral("'abc'")},
        {"number NaN is quoted", text(u"NaN"), ValueKind::number, QStringLiteral("'NaN'")},
        {"number with a quote cannot break out", text(u"1'); DROP TABLE t; --"), ValueKind::number,
         QStringLiteral("'1''); DROP TABLE t; --'")},
        {"boolean t", text(u"t"), ValueKind::boolean, QStringLiteral("TRUE")},
        {"boolean f", text(u"f"), ValueKind::boolean, QStringLiteral("FALSE")},
        {"boolean true is quoted", text(u"true"), ValueKind::boolean, QStringLiteral("'true'")},
        {"text t is quoted", text(u"t"), ValueKind::text, QStringLiteral("'t'")},
        {"text O'Brien", text(u"O'Brien"), ValueKind::text, QStringLiteral("'O''Brien'")},
        {"text backslash gives E''", text(u"C:\\tmp"), ValueKind::text,
         QStringLiteral("E'C:\\\\tmp'")},
        {"json is a quoted literal", text(u"{\"a\": 1}"), ValueKind::json,
         QStringLiteral("'{\"a\": 1}'")},
        {"NULL", null(), ValueKind::text, QStringLiteral("NULL")},
        {"NULL number", null(), ValueKind::number, QStringLiteral("NULL")},
        {"empty text", text(u""), ValueKind::text, QStringLiteral("''")},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RowFormatter::sqlLiteral(row.cell, row.kind), row.expected);
    }
}

// This check decides whether JSON and SQL write a number column's cell bare. The entire text has
// to be consumed and the result has to be finite.
TEST(RowFormatter, FiniteNumbersFollowStrtodInTheCLocale) {
    struct Row {
        const char* text;
        bool finite;
    };
    // For 1e the reader takes 1 and leaves the e, and for 1_000 it leaves _000, so both fail. nan
    // and inf are consumed whole but aren't finite. strtod itself skips leading white space, so
    // refusing " 1" takes a check beyond looking for leftovers.
    const Row cases[] = {
        {"0", true},    {"-0", true},   {"+3", true},   {"1.", true},     {".5", true},
        {"1e-3", true}, {"1E+3", true}, {"nan", false}, {"inf", false},   {"1e", false},
        {"", false},    {" 1", false},  {"1 ", false},  {"1_000", false}, {"--1", false},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(RowFormatter::isFiniteNumber(QString::fromLatin1(row.text)), row.finite);
    }
    // An embedded NUL stops the C reader: the rest is left over.
    EXPECT_FALSE(
        RowFormatter::isFiniteNumber(QStringLiteral("1") + QChar(0) + QStringLiteral("2")));
}

TEST(RowFormatter, NumbersReadTheSameUnderADecimalCommaLocale) {
    // strtod follows LC_NUMERIC: under a German locale "1.5" would read as 1 with ".5" left
    // over, and every number column would come out quoted.
    test::DecimalCommaLocale german;
    // Without the locale in force, the checks below would pass even for a reader that follows
    // LC_NUMERIC and so prove nothing. The test therefore fails with the reason instead of going
    // on.
    ASSERT_TRUE(german.active()) << german.failure();
    EXPECT_TRUE(RowFormatter::isFiniteNumber(QStringLiteral("1.5")));
    // The opposite direction matters too: a reader that followed the locale would accept 1,5, and
    // the comma would then go out bare, splitting one SQL value into two.
    EXPECT_FALSE(RowFormatter::isFiniteNumber(QStringLiteral("1,5")));
    EXPECT_EQ(RowFormatter::sqlLiteral(QStringLiteral("2.25"), ValueKind::number),
              QStringLiteral("2.25"));
}

// The type's OID has to be looked at before its category: money is in category N like the
// integers, and both JSON types share category U with unrelated types.
TEST(ValueKind, ForCatalogColumns) {
    // Sets only the two fields the cases vary and leaves the rest of the column at its defaults.
    auto catalogColumn = [](OID oid, QChar category) {
        CatalogColumn column;
        column.typeOID = oid;
        column.typeCategory = category;
        return column;
    };
    struct Row {
        const char* name;
        std::optional<CatalogColumn> column;
        ValueKind expected;
    };
    // The OID 99999 matches no special case, so that column's kind comes from category N alone.
    // Categories without a kind of their own, such as S and D here, end up as text.
    const Row cases[] = {
        {"no column", std::nullopt, ValueKind::text},
        {"money is text although numeric", catalogColumn(790, u'N'), ValueKind::text},
        {"jsonb", catalogColumn(3802, u'U'), ValueKind::json},
        {"json", catalogColumn(114, u'U'), ValueKind::json},
        {"boolean category", catalogColumn(16, u'B'), ValueKind::boolean},
        {"integer", catalogColumn(23, u'N'), ValueKind::number},
        {"numeric", catalogColumn(1700, u'N'), ValueKind::number},
        {"a domain over a number keeps its category", catalogColumn(99999, u'N'),
         ValueKind::number},
        {"text", catalogColumn(25, u'S'), ValueKind::text},
        {"date", catalogColumn(1082, u'D'), ValueKind::text},
    };
    for (const Row& row : cases) {
        SCOPED_TRACE(row.name);
        // An empty optional becomes a null pointer, the way a caller says there is no table column
        // behind the value; the result is then text.
        EXPECT_EQ(ValueKind::forColumn(row.column ? &*row.column : nullptr), row.expected);
    }
}

// Every CSV writer asks this one rule, over texts or over UTF-8 bytes: the two agree.
TEST(CSVField, OneRuleForTextsAndBytes) {
    // nullText has two distinct empty states: nullopt means that no text stands for NULL, while an
    // empty string means that NULL is written as an empty field.
    struct Row {
        const char* name;
        QString text;
        std::optional<QString> nullText;
        bool quoted;
    };
    // An empty text is quoted as soon as NULL has any written form, even the word NULL, and left
    // bare only when nothing stands for NULL. Backslash dot and U+FEFF count only at the start of
    // a field, so each has a partner case with the same characters later on. The delimiter
    // throughout is a semicolon.
    const Row rows[] = {
        {"plain", u"abc"_qs, u""_qs, false},
        {"empty, NULL written empty", u""_qs, u""_qs, true},
        {"empty, nothing is NULL", u""_qs, std::nullopt, false},
        {"the NULL text", u"NULL"_qs, u"NULL"_qs, true},
        {"empty beside a NULL text", u""_qs, u"NULL"_qs, true},
        {"the delimiter", u"a;b"_qs, std::nullopt, true},
        {"a quote", u"5\" disk"_qs, std::nullopt, true},
        {"a line feed", u"a\nb"_qs, std::nullopt, true},
        {"a carriage return", u"a\rb"_qs, std::nullopt, true},
        {"backslash dot", u"\\."_qs, std::nullopt, true},
        {"backslash dot and more", u"\\.abc"_qs, std::nullopt, true},
        {"backslash dot later", u"a\\."_qs, std::nullopt, false},
        {"a backslash alone", u"\\"_qs, std::nullopt, false},
        {"spaces and \\N", u"  \\N  "_qs, std::nullopt, false},
        {"non-ASCII", u"é\u2028"_qs, std::nullopt, false},
        // First in a file, a reader drops it as a byte-order mark.
        {"U+FEFF first", u"\uFEFFabc"_qs, std::nullopt, true},
        {"U+FEFF later", u"a\uFEFF"_qs, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A view onto the case's own string, which lives in the table and so outlasts the calls
        // below.
        const std::optional<QStringView> textNull =
            row.nullText ? std::optional<QStringView>(*row.nullText) : std::nullopt;
        const QByteArray bytes = row.text.toUtf8();
        // Kept in a named variable because byteNull only views these bytes; a temporary would be
        // gone before the calls. A missing NULL text also turns into empty bytes here, so this
        // value alone can't tell the two states apart.
        const QByteArray nullBytes = row.nullText.value_or(QString()).toUtf8();
        // Asks row.nullText again rather than nullBytes, so that no NULL text stays nullopt.
        // Otherwise the case "empty, nothing is NULL" would reach the byte form as an empty NULL
        // text and come back quoted.
        const std::optional<QByteArrayView> byteNull =
            row.nullText ? std::optional<QByteArrayView>(nullBytes) : std::nullopt;
        // Both forms are held to the expected value and not merely to each other, so a mistake
        // they share would still show.
        EXPECT_EQ(CSVField::needsQuotes(row.text, u';', textNull), row.quoted);
        EXPECT_EQ(CSVField::needsQuotes(bytes, ';', byteNull), row.quoted);
        QByteArray written;
        CSVField::appendWritten(written, bytes, ';', byteNull);
        // Compares the finished fields, which the yes or no above can't cover: 5" disk must come
        // out as "5"" disk" from both, with the inner quote doubled.
        EXPECT_EQ(QString::fromUtf8(written), CSVField::written(row.text, u';', textNull));
    }
}
