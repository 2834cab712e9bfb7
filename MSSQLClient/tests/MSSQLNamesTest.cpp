// GO batches, parameter literals, verbs, command tags, SQLSTATEs, messages and error
// positions. Message bodies follow [MS-TDS] 2.2.7.10 (ERROR) and 2.2.7.13 (INFO).

#include "MSSQLClient/MSSQLNames.h"
#include "ClientCore/PGError.h"
#include "ClientCore/PGNotice.h"
#include "MSSQLClient/TDSBuffer.h"
#include "MSSQLClient/TDSMessage.h"
#include "TDSTestSupport.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using Batch = MSSQLNames::Batch;

// A number means the line separates batches and gives the repeat count, while nullopt means it
// stays ordinary SQL text. Counts below one become 1, so "GO 0" and "GO -3" still run the batch
// once. A trailing line comment is accepted, but a semicolon, a word or a second number after GO
// turns the line back into text.
TEST(MSSQLNames, GoLines) {
    struct Row {
        const char* line;
        std::optional<int> count;
    } rows[] = {
        {"GO", 1},
        {"go", 1},
        {"  GO  ", 1},
        {"GO 5", 5},
        {"GO -- done", 1},
        {"GO 0", 1},
        {"GO -3", 1},
        {"Go\t2", 2},
        {"GO;", std::nullopt},
        {"GO 5 6", std::nullopt},
        {"GO x", std::nullopt},
        {"SELECT 1 GO", std::nullopt},
        {"", std::nullopt},
        {"-- GO", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        EXPECT_EQ(MSSQLNames::goCount(QString::fromUtf8(row.line)), row.count);
    }
}

TEST(MSSQLNames, Batches) {
    struct Row {
        const char* name;
        const char* text;
        QList<Batch> batches;
    } rows[] = {
        {"two batches", "SELECT 1\nGO\nSELECT 2", {{"SELECT 1\n", 0, 1}, {"SELECT 2", 2, 1}}},
        {"GO 3 repeats", "INSERT t DEFAULT VALUES\nGO 3\n", {{"INSERT t DEFAULT VALUES\n", 0, 3}}},
        {"GO 0 runs once", "SELECT 1\nGO 0", {{"SELECT 1\n", 0, 1}}},
        {"only GO lines", "GO\nGO\n", {}},
        {"a comment alone is a batch", "/* note */", {{"/* note */", 0, 1}}},
        {"GO inside a block comment", "/* GO\nGO\n */", {{"/* GO\nGO\n */", 0, 1}}},
        {"GO inside a string", "SELECT 'a\nGO\nb'", {{"SELECT 'a\nGO\nb'", 0, 1}}},
        {"GO inside a bracketed name", "SELECT [a\nGO\n]", {{"SELECT [a\nGO\n]", 0, 1}}},
        {"lines counted through comments",
         "/* a\nb */\nGO\nSELECT 1",
         {{"/* a\nb */\n", 0, 1}, {"SELECT 1", 3, 1}}},
        {"blank batch dropped with its count", "\n  \nGO 4\nSELECT 1", {{"SELECT 1", 3, 1}}},
        {"empty text", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MSSQLNames::batches(QString::fromUtf8(row.text)), row.batches);
    }
}

TEST(MSSQLNames, QuotedPartsAndComments) {
    struct Row {
        const char* name;
        const char* text;
        std::optional<qsizetype> end;
    } rows[] = {
        {"line comment stops at its newline", "-- x\nSELECT", 4},
        {"line comment to the end", "-- x", 4},
        {"nested block comment", "/* a /* b */ still */ x", 21},
        {"unterminated comment", "/* a", 4},
        {"doubled quote inside a string", "'It''s' x", 7},
        {"doubled bracket", "[a]]b] x", 6},
        {"double-quoted (QUOTED_IDENTIFIER OFF string)", "\"a\"\"b\" x", 6},
        {"lone dash", "- x", std::nullopt},
        {"lone slash", "/ x", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // UCS-4 gives one element per code point, so the indexes here count characters and not
        // UTF-16 units.
        const QList<uint> ucs4 = QString::fromUtf8(row.text).toUcs4();
        EXPECT_EQ(MSSQLNames::skipQuoted(std::u32string(ucs4.begin(), ucs4.end()), 0), row.end);
    }
}

// Covers how $n is replaced by an N'...' literal, or by NULL for an absent value. Text inside
// strings, brackets, double quotes and comments is copied unchanged. A $ directly after a letter,
// an @ or another $ does not start a placeholder, and neither do $0 and $a.
TEST(MSSQLNames, Binding) {
    // The first value contains a quote, so a substitution that fails to double it shows up in the
    // result; the second is absent and has to become NULL without quotes.
    const QList<std::optional<QString>> two{QStringLiteral("x'y"), std::nullopt};
    QList<std::optional<QString>> ten;
    // Each value equals its own number. "$10" must therefore give N'10'; matching $1 first would
    // leave N'1' followed by a stray 0.
    for (int i = 1; i <= 10; ++i) {
        ten.append(QString::number(i));
    }
    struct Row {
        const char* name;
        const char* text;
        QList<std::optional<QString>> parameters;
        QString bound;
    } rows[] = {
        {"quotes doubled, NULL for absent", "WHERE a = $1 AND b = $2", two,
         QStringLiteral("WHERE a = N'x''y' AND b = NULL")},
        {"nothing inside strings", "SELECT 'It''s $1'", two, QStringLiteral("SELECT 'It''s $1'")},
        {"nothing inside brackets", "SELECT [$1]", two, QStringLiteral("SELECT [$1]")},
        {"nothing inside double quotes", "SET QUOTED_IDENTIFIER OFF; SELECT \"$1 it's\" + $1", two,
         QStringLiteral("SET QUOTED_IDENTIFIER OFF; SELECT \"$1 it's\" + N'x''y'")},
        {"nothing inside nested comments", "/* $1 /* $2 */ $1 */ $2", two,
         QStringLiteral("/* $1 /* $2 */ $1 */ NULL")},
        {"nothing inside line comments", "-- $1\n$1", two, QStringLiteral("-- $1\nN'x''y'")},
        {"not placeholders", "$0 $a x$1 @$1 $$1 é$1", two, QStringLiteral("$0 $a x$1 @$1 $$1 é$1")},
        {"placeholders after punctuation", "($1)=$1", two, QStringLiteral("(N'x''y')=N'x''y'")},
        {"two digits", "$10", ten, QStringLiteral("N'10'")},
        {"a string cannot be closed from inside a value",
         "SELECT $1",
         {QStringLiteral("'; DROP TABLE t; --")},
         QStringLiteral("SELECT N'''; DROP TABLE t; --'")},
    };
    // In the last row the value starts with a quote, which is doubled. The resulting N''' is an
    // opening quote plus one escaped quote, so the rest of the value remains inside the literal.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MSSQLNames::bind(QString::fromUtf8(row.text), row.parameters), row.bound);
    }
    // With nine values left, $10 has to fail as a whole and must not fall back to $1 followed by a
    // 0.
    ten.removeLast();
    expectPGError([&] { MSSQLNames::bind(QStringLiteral("$10"), ten); }, PGError::Kind::server,
                  QStringLiteral("There is no parameter $10"));
    expectPGError([&] { MSSQLNames::bind(QStringLiteral("$7"), two); }, PGError::Kind::server,
                  QStringLiteral("There is no parameter $7"));
    // Twenty digits do not fit in 64 bits, so the number must not wrap round to an existing
    // parameter. The message repeats the digits as they were written.
    expectPGError([&] { MSSQLNames::bind(QStringLiteral("$99999999999999999999"), two); },
                  PGError::Kind::server,
                  QStringLiteral("There is no parameter $99999999999999999999"));
}

// The verb is the leading keyword in upper case, found after blanks, comments and an opening
// parenthesis. CREATE and DROP add the object type, passing over words such as OR ALTER, UNIQUE
// and NONCLUSTERED. Short forms are widened (exec, PROC) and SAVE TRANSACTION maps to SAVEPOINT. A
// statement starting with WITH reports WITH, not the SELECT that follows it.
TEST(MSSQLNames, Verbs) {
    struct Row {
        const char* text;
        const char* verb;
    } rows[] = {
        {"  -- comment\nselect * from t", "SELECT"},
        {"exec sp_who", "EXECUTE"},
        {"SAVE TRANSACTION s", "SAVEPOINT"},
        {"CREATE OR ALTER VIEW v AS SELECT 1", "CREATE VIEW"},
        {"CREATE OR ALTER PROC p AS SELECT 1", "CREATE PROCEDURE"},
        {"CREATE UNIQUE NONCLUSTERED INDEX ix ON t (a)", "CREATE INDEX"},
        {"DROP TABLE #t", "DROP TABLE"},
        {"(SELECT 1)", "SELECT"},
        {"", ""},
        {"/* only */", ""},
        {"ALTER", "ALTER"},
        {"with x as (select 1) select * from x", "WITH"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MSSQLNames::verb(QString::fromUtf8(row.text)), QString::fromUtf8(row.verb));
    }
}

// The numeric command picks the tag where it is known, as 195 does for INSERT. For 0 and 224 the
// verb parsed from the text is used instead, and with no verb either the tag is "OK". INSERT has
// an extra 0 before its count, as in PostgreSQL's own tags.
TEST(MSSQLNames, CommandResults) {
    struct Row {
        uint16_t command;
        int64_t rows;
        const char* verb;
        const char* tag;
    } rows[] = {
        {195, 3, "", "INSERT 0 3"}, {197, 0, "", "UPDATE 0"},
        {196, 2, "", "DELETE 2"},   {279, 4, "", "MERGE 4"},
        {193, 5, "", "SELECT 5"},   {0, 0, "CREATE TABLE", "CREATE TABLE"},
        {0, 0, "", "OK"},           {224, 1, "EXECUTE", "EXECUTE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        const PGCommandResult result =
            MSSQLNames::commandResult(row.command, row.rows, QString::fromUtf8(row.verb));
        EXPECT_EQ(result.tag, QString::fromUtf8(row.tag));
        // The row count is kept even when the tag omits it: command 224 gives the tag "EXECUTE"
        // with rows still 1.
        EXPECT_EQ(result.rows, row.rows);
    }
}

// Most numbers here map straight to a state, but 547 covers several constraint kinds, so the
// message text decides: FOREIGN KEY gives 23503, CHECK gives 23514 and other wording falls back to
// the general 23000. A number without a mapping, such as 50000, yields nullopt and not a made-up
// state.
TEST(MSSQLNames, SQLStates) {
    struct Row {
        int32_t number;
        const char* text;
        std::optional<QString> state;
    } rows[] = {
        {2627, "Violation of PRIMARY KEY constraint", QStringLiteral("23505")},
        {547, "The INSERT statement conflicted with the FOREIGN KEY constraint",
         QStringLiteral("23503")},
        {547, "The INSERT statement conflicted with the CHECK constraint", QStringLiteral("23514")},
        {547, "conflicted with something else", QStringLiteral("23000")},
        {208, "Invalid object name 'x'.", QStringLiteral("42P01")},
        {18456, "Login failed for user 'sa'.", QStringLiteral("28000")},
        {4060, "Cannot open database", QStringLiteral("3D000")},
        {1205, "deadlock", QStringLiteral("40P01")},
        {50000, "raised", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(MSSQLNames::sqlState(row.number, QString::fromUtf8(row.text)), row.state);
    }
}

namespace {

// Builds what follows the token and its length: number, state, severity, text, server name,
// procedure name and line. The text has a two-byte length and the two names have one byte each, so
// a procedure name must stay within 255 UTF-16 units.
QByteArray messageBody(int32_t number, uint8_t state, uint8_t severity, const QString& text,
                       const QString& procedure, int32_t line) {
    QByteArray body;
    // Little-endian, lowest byte first: 208 becomes D0 00 00 00. The cast to unsigned keeps the
    // shifts well defined for negative numbers.
    for (int i = 0; i < 4; ++i) {
        body.append(char((uint32_t(number) >> (8 * i)) & 0xFF));
    }
    body.append(char(state));
    body.append(char(severity));
    // The length counts UTF-16 units, not bytes, so "abc" is announced as 3 and followed by six
    // bytes.
    body.append(char(text.size() & 0xFF));
    body.append(char(text.size() >> 8));
    body.append(utf16(text));
    // Length of the fixed server name below; the two have to change together.
    body.append(char(2));
    body.append(utf16(QStringLiteral("db")));
    body.append(char(procedure.size()));
    body.append(utf16(procedure));
    for (int i = 0; i < 4; ++i) {
        body.append(char((uint32_t(line) >> (8 * i)) & 0xFF));
    }
    return body;
}

} // namespace

TEST(TDSMessage, ErrorsWithDetailAndPosition) {
    TDSBuffer body(
        messageBody(208, 1, 16, QStringLiteral("Invalid object name 'nope'."), QString(), 3));
    const TDSMessage message = TDSMessage::read(body);
    // Nothing may be left over, which shows that the names and line number after the text were
    // consumed too.
    EXPECT_EQ(body.remaining(), 0);
    EXPECT_EQ(message.detail(), QStringLiteral("SQL Server error 208, state 1, severity 16"));
    // Line 3 of the second batch (which starts on line 4) is line 7 of the text.
    const QString sql = QStringLiteral("a\nb\nc\nGO\nx\ny\n  \tSELECT * FROM nope\n");
    const PGError error = message.error(sql, 4);
    EXPECT_EQ(error.kind, PGError::Kind::server);
    EXPECT_EQ(error.message, QStringLiteral("Invalid object name 'nope'."));
    EXPECT_EQ(error.severity, QStringLiteral("ERROR"));
    EXPECT_EQ(error.sqlState, QStringLiteral("42P01"));
    // Positions are one-based. The six lines before take 13 characters and the blanks three more,
    // so SELECT is at index 16 and the position is 17. The UTF-16 index from indexOf is comparable
    // because this text is plain ASCII.
    EXPECT_EQ(error.position, sql.indexOf(QLatin1String("SELECT")) + 1);

    TDSBuffer inProcedure(
        messageBody(50000, 1, 16, QStringLiteral("boom"), QStringLiteral("p"), 4));
    const TDSMessage fromProcedure = TDSMessage::read(inProcedure);
    EXPECT_EQ(fromProcedure.detail(),
              QStringLiteral("SQL Server error 50000, state 1, severity 16, in p at line 4"));
    EXPECT_FALSE(fromProcedure.error(sql, 0).position);
    EXPECT_FALSE(fromProcedure.error(sql, 0).sqlState);
}

TEST(TDSMessage, ShortBodiesAreUnreadable) {
    QByteArray body = messageBody(1, 1, 1, QStringLiteral("abc"), QString(), 1);
    // Offset 6 is the low byte of the text length, after four bytes of number, one of state and
    // one of severity. Fifty units need 100 bytes, far more than remain, so the read must fail
    // instead of returning a shortened text.
    body[6] = char(50); // announces 50 code units
    TDSBuffer buffer(body);
    expectPGError([&] { TDSMessage::read(buffer); }, PGError::Kind::connectionLost,
                  unreadableMessage());
}

// A message with just its text set becomes a plain NOTICE with no detail or state. The one
// carrying a number and severity 10 becomes a WARNING whose detail names the number.
TEST(TDSMessage, Notices) {
    TDSMessage print;
    print.text = QStringLiteral("hi");
    const PGNotice fromPrint = print.notice();
    EXPECT_EQ(fromPrint.severity, QStringLiteral("NOTICE"));
    EXPECT_EQ(fromPrint.message, QStringLiteral("hi"));
    EXPECT_FALSE(fromPrint.detail);
    EXPECT_FALSE(fromPrint.sqlState);

    TDSMessage warning;
    warning.number = 8153;
    warning.state = 1;
    warning.severity = 10;
    warning.text = QStringLiteral("Warning: Null value is eliminated");
    const PGNotice fromWarning = warning.notice();
    EXPECT_EQ(fromWarning.severity, QStringLiteral("WARNING"));
    EXPECT_TRUE(fromWarning.detail->startsWith(QLatin1String("SQL Server error 8153, state ")));
}

TEST(MSSQLNames, ErrorPositions) {
    struct Row {
        const char* name;
        int32_t line;
        int batchLine;
        const char* text;
        std::optional<int64_t> position;
    } rows[] = {
        {"first line", 1, 0, "SELECT x", 1},
        {"blanks skipped", 2, 0, "a\n \t\rSELECT", 6},
        {"blank line points at its start", 2, 0, "a\n   \nb", 3},
        {"line past the text", 5, 0, "a\nb", std::nullopt},
        {"line 0", 0, 0, "a", std::nullopt},
        {"scalars, not UTF-16 units", 2, 0, "\U0001F600\nx", 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MSSQLNames::errorPosition(row.line, row.batchLine, QString::fromUtf8(row.text)),
                  row.position);
    }
}

// Severity 20 is the threshold: from there SQL Server ends the connection, so the kind changes to
// connectionLost while the SQLSTATE is carried over. At 19 the error keeps its kind.
TEST(MSSQLNames, BatchFailureAtSeverity20IsLost) {
    PGError kept(PGError::Kind::server, QStringLiteral("fatal"));
    kept.sqlState = QStringLiteral("42000");
    EXPECT_EQ(MSSQLNames::batchFailure(kept, 20).kind, PGError::Kind::connectionLost);
    EXPECT_EQ(MSSQLNames::batchFailure(kept, 20).sqlState, QStringLiteral("42000"));
    EXPECT_EQ(MSSQLNames::batchFailure(kept, 19).kind, PGError::Kind::server);
}

// The edition is looked at before the version: 5, 6, 8 and 9 select an Azure name whatever the
// major number is. Other editions get a release year from the major number, and an unknown major
// such as 18 leaves the year out but still prints the version.
TEST(MSSQLNames, ServerDescriptions) {
    struct Row {
        int major, minor, build, edition;
        const char* text;
    } rows[] = {
        {12, 0, 2000, 5, "Azure SQL Database 12.0.2000"},
        {16, 0, 4135, 3, "SQL Server 2022 16.0.4135"},
        {18, 0, 100, 3, "SQL Server 18.0.100"},
        {15, 0, 2000, 8, "Azure SQL Managed Instance 15.0.2000"},
        {15, 0, 1, 9, "Azure SQL Edge 15.0.1"},
        {12, 0, 1, 6, "Azure Synapse Analytics 12.0.1"},
        {11, 0, 1, 2, "SQL Server 2012 11.0.1"},
        {17, 0, 1, 2, "SQL Server 2025 17.0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MSSQLNames::serverDescription(row.major, row.minor, row.build, row.edition),
                  QString::fromUtf8(row.text));
    }
}
