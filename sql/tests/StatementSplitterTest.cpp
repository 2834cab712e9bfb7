/*
 * Checks how SQL text is cut into statements for PostgreSQL, SQLite, MySQL, SQL Server, MongoDB
 * and Redis, and how client commands found between or inside them are reported. Table tests go
 * through runCases, which splits each input and compares just the statement texts; tests about
 * offsets, token indexes or termination read the SQLStatement fields directly. Ranges are
 * half-open: text ranges count UTF-16 units of the input, token ranges count positions in the
 * lexer's token list. clientCommands and statementAt take statements already split from the same
 * text, so the split has to come first. Later tests build huge inputs to check running time, chunk
 * borders and shared text storage. The tests keep no state in common, so they can run in any
 * order.
 */
#include "sql/StatementSplitter.h"

#include "sql/SQLLexer.h"
#include "sql/TrimmingWhitespace.h"
#include "sql/tests/Printers.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace velto;

namespace {

// Passes no SQL modes, so the splitter's default applies. A test that needs a session setting,
// such as standard_conforming_strings off, calls StatementSplitter::split directly with a third
// argument.
std::vector<SQLStatement> split(const QString& text, SQLDialect d) {
    return StatementSplitter::split(text, d);
}

// Keeps the order of the statements but drops ranges, token indexes and termination. Two splits
// that differ only in those fields look equal through this helper, which is why some tests also
// check the fields themselves.
QStringList texts(const std::vector<SQLStatement>& statements) {
    QStringList out;
    for (const auto& s : statements) {
        out << s.text;
    }
    return out;
}

// One row of a table test. The expected texts stand in input order and leave out the terminator
// and the comments around a statement; an empty list would mean that the input holds no statement.
struct Case {
    const char* name;
    SQLDialect dialect;
    QString input;
    QStringList expected;
};

void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // The trace lasts for one pass of the loop, so a failed comparison names its row. EXPECT
        // rather than ASSERT lets the remaining rows run after a failure.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(texts(split(c.input, c.dialect)), c.expected);
    }
}

} // namespace

TEST(StatementSplitter, TwoStatementsWithRanges) {
    const QString text = u"SELECT 1; SELECT 2"_qs;
    const auto s = split(text, SQLDialect::postgres);
    ASSERT_EQ(s.size(), 2u);
    // The semicolon sits at offset 8, so range ends at 9 and takes it in, while bodyRange ends at
    // 8 and leaves it out. The text matches bodyRange.
    EXPECT_EQ(s[0].range, (TextRange{0, 9}));
    EXPECT_EQ(s[0].bodyRange, (TextRange{0, 8}));
    EXPECT_EQ(s[0].text, u"SELECT 1"_qs);
    EXPECT_TRUE(s[0].isTerminated);
    EXPECT_EQ(s[0].firstToken, 0);
    EXPECT_EQ(s[0].tokenRange, (TextRange{0, 3})); // SELECT, space, 1; the semicolon is index 3
    EXPECT_FALSE(s[1].isTerminated);
    // The space at offset 9 belongs to neither statement: the first range ends at 9 and the second
    // starts at 10, on its first real token. With no terminator the range runs to the end of the
    // body, here also the end of the text, 18.
    EXPECT_EQ(s[1].range, (TextRange{10, text.size()}));
    EXPECT_EQ(s[1].text, u"SELECT 2"_qs);
    // The tokens are SELECT, space, 1, semicolon, space, SELECT, space, 2. The second SELECT is
    // therefore index 5, and the token range ends at 8, one past the last token.
    EXPECT_EQ(s[1].firstToken, 5);
    EXPECT_EQ(s[1].tokenRange, (TextRange{5, 8}));
}

// The six tokens are SELECT, space, 1, space, the comment and the line feed. The text range stops
// at 8, after the 1, yet the token range goes on to 6, so the two ranges don't describe the same
// stretch when an unterminated statement is followed by trivia.
TEST(StatementSplitter, TrailingTriviaInsideTokenRangeAtEnd) {
    const auto s = split(u"SELECT 1 -- c\n"_qs, SQLDialect::postgres);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, u"SELECT 1"_qs);
    EXPECT_EQ(s[0].range, (TextRange{0, 8}));
    EXPECT_EQ(s[0].tokenRange, (TextRange{0, 6}));
}

TEST(StatementSplitter, EmptyStatementsDropped) {
    // Redis is left out of this loop because a semicolon is ordinary text there: a line of
    // semicolons would be a command, not a row of empty statements. Its blank lines are checked
    // after the loop.
    for (SQLDialect d : {SQLDialect::postgres, SQLDialect::sqlite, SQLDialect::mysql,
                         SQLDialect::mssql, SQLDialect::mongodb}) {
        SCOPED_TRACE(int(d));
        EXPECT_TRUE(split(u";;  ;"_qs, d).empty());
        EXPECT_TRUE(split(u"  -- note\n"_qs, d).empty());
        EXPECT_TRUE(split(QString(), d).empty());
    }
    EXPECT_TRUE(split(u"\n\n  \n"_qs, SQLDialect::redis).empty());
}

TEST(StatementSplitter, CommentBeforeTerminator) {
    const QString text = u"SELECT 1 -- tail\n;"_qs;
    const auto s = split(text, SQLDialect::postgres);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, u"SELECT 1"_qs);
    // The terminator comes after a comment and a line feed, so range covers all 18 units, comment
    // included, while text is still the bare statement. Without a terminator, as in the trailing
    // trivia test, the range would stop at 8.
    EXPECT_EQ(s[0].range, (TextRange{0, text.size()}));
    EXPECT_TRUE(s[0].isTerminated);
}

// Comments are trimmed at the two ends of a statement only. One between two tokens stays in the
// text, because the text is a continuous piece of the input and not a string rebuilt from tokens.
TEST(StatementSplitter, CommentsInsideKept) {
    const auto s = split(u"/* lead */ SELECT /* in */ 1 /* trail */;"_qs, SQLDialect::postgres);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, u"SELECT /* in */ 1"_qs);
}

// A semicolon ends a statement only outside parentheses, quotes, comments, dollar-quoted bodies
// and a routine's BEGIN ATOMIC body. In the CASE row the first END closes the CASE and the second
// closes the body, so the semicolon after the first must not split. The row with a stray closing
// parenthesis checks that the nesting depth doesn't drop below zero; otherwise the semicolon after
// it would be missed.
TEST(StatementSplitter, PostgresAndSQLite) {
    runCases({
        {"begin atomic body",
         SQLDialect::postgres,
         u"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END; SELECT 3"_qs,
         {u"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; SELECT 2; END"_qs,
          u"SELECT 3"_qs}},
        {"or replace procedure",
         SQLDialect::postgres,
         u"create or replace procedure p() begin atomic select 1; end; select 2"_qs,
         {u"create or replace procedure p() begin atomic select 1; end"_qs, u"select 2"_qs}},
        {"case inside body",
         SQLDialect::postgres,
         u"CREATE FUNCTION f() BEGIN ATOMIC SELECT CASE WHEN 1 THEN 2 END; END; SELECT 3"_qs,
         {u"CREATE FUNCTION f() BEGIN ATOMIC SELECT CASE WHEN 1 THEN 2 END; END"_qs,
          u"SELECT 3"_qs}},
        {"plain begin is a transaction",
         SQLDialect::postgres,
         u"BEGIN; SELECT 1; COMMIT"_qs,
         {u"BEGIN"_qs, u"SELECT 1"_qs, u"COMMIT"_qs}},
        {"dollar body",
         SQLDialect::postgres,
         u"CREATE FUNCTION f() AS $$ a; b $$ LANGUAGE sql; SELECT 1"_qs,
         {u"CREATE FUNCTION f() AS $$ a; b $$ LANGUAGE sql"_qs, u"SELECT 1"_qs}},
        {"semicolon in parentheses",
         SQLDialect::postgres,
         u"SELECT f(1; 2)"_qs,
         {u"SELECT f(1; 2)"_qs}},
        {"semicolon in string and comment",
         SQLDialect::sqlite,
         u"SELECT ';' /* ; */; SELECT 2"_qs,
         {u"SELECT ';'"_qs, u"SELECT 2"_qs}},
        {"stray closing parenthesis",
         SQLDialect::postgres,
         u"SELECT 1); SELECT 2"_qs,
         {u"SELECT 1)"_qs, u"SELECT 2"_qs}},
    });
}

// The row with plain CREATE TABLE and CREATE INDEX guards the other side: a CREATE must not be
// enough to hold semicolons back, or ordinary schema scripts would become one statement.
TEST(StatementSplitter, SQLiteTriggerStaysWhole) {
    // The trigger body's inner semicolons used to split it into ‘CREATE … VALUES (1)’ and
    // ‘END’, so a trigger with a body could never be created.
    runCases({
        {"trigger",
         SQLDialect::sqlite,
         u"CREATE TRIGGER t AFTER INSERT ON a BEGIN INSERT INTO b VALUES (1); END;"_qs,
         {u"CREATE TRIGGER t AFTER INSERT ON a BEGIN INSERT INTO b VALUES (1); END"_qs}},
        {"temp trigger with two body statements and a follower",
         SQLDialect::sqlite,
         u"create temp trigger if not exists t before delete on a begin delete from b; "
         u"update c set n = case when 1 then 2 end; end; select 1"_qs,
         {u"create temp trigger if not exists t before delete on a begin delete from b; "
          u"update c set n = case when 1 then 2 end; end"_qs,
          u"select 1"_qs}},
        {"temporary trigger with when clause",
         SQLDialect::sqlite,
         u"CREATE TEMPORARY TRIGGER t AFTER UPDATE ON a WHEN new.x = 1 BEGIN SELECT 1; END; SELECT 2"_qs,
         {u"CREATE TEMPORARY TRIGGER t AFTER UPDATE ON a WHEN new.x = 1 BEGIN SELECT 1; END"_qs,
          u"SELECT 2"_qs}},
        {"other create statements still split",
         SQLDialect::sqlite,
         u"CREATE TABLE t(a); CREATE INDEX i ON t(a)"_qs,
         {u"CREATE TABLE t(a)"_qs, u"CREATE INDEX i ON t(a)"_qs}},
    });
    // The table above compares texts alone, which leave out the terminator. Here the range has to
    // reach the end of the input, which shows that the semicolon after END was taken as the
    // trigger's terminator and not left over as an empty statement.
    const QString text = u"CREATE TRIGGER t AFTER INSERT ON a BEGIN SELECT 1; END;"_qs;
    const auto s = split(text, SQLDialect::sqlite);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].isTerminated);
    EXPECT_EQ(s[0].range, (TextRange{0, text.size()}));
}

TEST(StatementSplitter, MetaCommandLines) {
    // The command line closes the open statement without terminating it: the first statement ends
    // at offset 8 with isTerminated false, although another statement follows. The command's own
    // text belongs to no statement.
    const auto s = split(u"SELECT 1\n\\x\nSELECT 2;"_qs, SQLDialect::postgres);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].text, u"SELECT 1"_qs);
    EXPECT_FALSE(s[0].isTerminated);
    EXPECT_EQ(s[0].range, (TextRange{0, 8}));
    // SELECT, space, 1 and the line feed are tokens 0 to 3, and the command is token 4. The line
    // feed is inside the token range although the text range ends before it.
    EXPECT_EQ(s[0].tokenRange, (TextRange{0, 4})); // up to the meta-command's index
    EXPECT_EQ(s[1].text, u"SELECT 2"_qs);
    EXPECT_TRUE(s[1].isTerminated);
}

// A statement made only of MySQL executable comments was dropped as a comment, and one that
// ended in one (a dump's PARTITION BY) was sent without it.
TEST(StatementSplitter, MySQLExecutableCommentsAreStatementText) {
    // Executable comments count as code when the ends of a statement are trimmed, so a plain
    // comment after one is dropped while the executable one stays. In the DELIMITER row the single
    // semicolon after NEW.a = 1 is ordinary text, since the delimiter at that point is two
    // semicolons; the three comments stay one statement with the spaces between them.
    runCases({
        {"a statement of one",
         SQLDialect::mysql,
         u"/*!40000 use staging */;\nselect database();"_qs,
         {u"/*!40000 use staging */"_qs, u"select database()"_qs}},
        {"alone, unterminated",
         SQLDialect::mysql,
         u"/*!40014 SET @x=5 */"_qs,
         {u"/*!40014 SET @x=5 */"_qs}},
        {"a trailing one is kept, a plain one is not",
         SQLDialect::mysql,
         u"create table p (id int) /*!50100 PARTITION BY HASH (id) PARTITIONS 4 */ /* c */;"_qs,
         {u"create table p (id int) /*!50100 PARTITION BY HASH (id) PARTITIONS 4 */"_qs}},
        {"a dump's trigger under DELIMITER ;;",
         SQLDialect::mysql,
         u"DELIMITER ;;\n/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 "
         u"TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET NEW.a = 1; END */;;\n"
         u"DELIMITER ;\nselect 1;"_qs,
         {u"/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER t BEFORE "
          u"INSERT ON x FOR EACH ROW BEGIN SET NEW.a = 1; END */"_qs,
          u"select 1"_qs}},
        {"MariaDB's own",
         SQLDialect::mysql,
         u"/*M!100000 select 4 */;/* only a comment */;"_qs,
         {u"/*M!100000 select 4 */"_qs}},
        // The mysql client's command stands outside every statement, as psql's do.
        {"a mysql client command",
         SQLDialect::mysql,
         u"select 3 \\u staging\nselect 4;"_qs,
         {u"select 3"_qs, u"select 4"_qs}},
        {"a sqlite3 dot-command",
         SQLDialect::sqlite,
         u".open b.db\nselect 1;\ndrop table t;"_qs,
         {u"select 1"_qs, u"drop table t"_qs}},
    });
}

// Each client's own commands, found the way that client finds them: a \c after text on its
// line, the mysql client's \u and use without a semicolon, the sqlite3 shell's .open, the
// mongo shell's use and db = …, and Redis's SELECT were all missed.
TEST(StatementSplitter, ClientCommands) {
    // The flags are written into the expected strings so that one list comparison checks order,
    // extent and both flags of each command. A command with neither flag has its bare text, as \x
    // would.
    struct Row {
        const char* name;
        SQLDialect dialect;
        QString text;
        QStringList commands; // each command's text, with "+" when it moves the session and
                              // "!" when the app runs it itself
    };
    // How a command is written decides its flags. In the mysql client row, the use without a
    // semicolon that stands before select 2 gets just the plus, while the use with its own
    // semicolon gets both marks, as does one that ends the text. The sqlite3 row expects nothing
    // for the indented .x, so the dot has to stand in the first column, and in the mongo row == is
    // not taken for an assignment to db.
    const Row rows[] = {
        {"psql, after another command",
         SQLDialect::postgres,
         u"\\echo starting \\c staging\nselect 1;\ndrop table t;"_qs,
         {u"\\echo starting "_qs, u"\\c staging +"_qs}},
        {"psql, after a statement",
         SQLDialect::postgres,
         u"select 1; \\c staging\nselect 2;"_qs,
         {u"\\c staging +"_qs}},
        {"psql, not in a string", SQLDialect::postgres, u"select 'a\n\\c b';"_qs, {}},
        {"psql, \\copyx isn't \\c",
         SQLDialect::postgres,
         u"\\copyx\n\\i x.sql"_qs,
         {u"\\copyx"_qs, u"\\i x.sql +"_qs}},
        // pg_dump writes these around every dump since 15.14: they only forbid psql's own
        // commands, which the app never runs, and every dump was refused for them.
        {"psql, pg_dump's \\restrict",
         SQLDialect::postgres,
         u"\\restrict k1\nselect 1;\n\\unrestrict k1\n"_qs,
         {u"\\restrict k1 !"_qs, u"\\unrestrict k1 !"_qs}},
        {"the mysql client",
         SQLDialect::mysql,
         u"\\u staging\nselect 1;\nuse shop\nselect 2;\nuse shop;\nconnect\nsource x.sql\n"
         u"select 5 \\G\nselect 6;\n\\. y.sql\n"_qs,
         {u"\\u staging +"_qs, u"use shop +"_qs, u"use shop +!"_qs, u"connect +"_qs,
          u"source x.sql +"_qs, u"\\G"_qs, u"\\. y.sql +"_qs}},
        {"a lone use ends the text",
         SQLDialect::mysql,
         u"select 1;\nuse shop"_qs,
         {u"use shop +!"_qs}},
        // The mysql client runs a backslash command inside an executable comment as well; its
        // \- (sandbox mode) heads every mariadb-dump file and forbids only its own commands.
        {"inside an executable comment",
         SQLDialect::mysql,
         u"/*M!999999\\- enable the sandbox mode */ select 1 /*!40000 '\\u' \\u staging */;"_qs,
         {u"\\- !"_qs, u"\\u staging +"_qs}},
        {"the sqlite3 shell",
         SQLDialect::sqlite,
         u".headers on\n.open b.db\nselect 1;\n  .x\n"_qs,
         {u".headers on"_qs, u".open b.db +"_qs}},
        {"the mongo shell",
         SQLDialect::mongodb,
         u"use other\ndb.c.find()\ndb = db.getSiblingDB('x')\ndb.c.count() == 1\n"_qs,
         {u"use other +!"_qs, u"db = db.getSiblingDB('x') +"_qs}},
        {"redis",
         SQLDialect::redis,
         u"SELECT 5\nGET twin\nselect 0\n"_qs,
         {u"SELECT 5 +!"_qs, u"select 0 +!"_qs}},
        {"SQL Server has none", SQLDialect::mssql, u"\\c x\nuse y"_qs, {}},
        // A statement that moves the session was missed above the caret: MariaDB's use with its
        // semicolon, in an executable comment too, and Redis's RESET and SWAPDB.
        {"use with its semicolon, in an executable comment",
         SQLDialect::mysql,
         u"use staging;\nselect 1;\n/*!40000 use staging */;\n/* plain */ select 2;"_qs,
         {u"use staging +!"_qs, u"/*!40000 use staging */ +!"_qs}},
        {"redis's reset and swapdb",
         SQLDialect::redis,
         u"RESET\nDEL twin\nswapdb 0 5\n"_qs,
         {u"RESET +!"_qs, u"swapdb 0 5 +!"_qs}},
        // A pg_dump's COPY rows were read as SQL, and the refusal named a row's backslash.
        {"psql's COPY from stdin, its rows no commands",
         SQLDialect::postgres,
         u"select 1;\nCOPY t (a, b) FROM stdin;\n1\tback\\\\slash \\c x\n\\.\n\\c y\n"_qs,
         {u"COPY t (a, b) FROM stdin"_qs, u"\\c y +"_qs}},
        {"a COPY to stdout is SQL", SQLDialect::postgres, u"copy t to stdout;"_qs, {}},
        {"a COPY from stdin with no rows is SQL the session refuses",
         SQLDialect::postgres,
         u"copy t from stdin; select 3"_qs,
         {}},
        // With standard_conforming_strings off (a SET in the text) 'it\' is no whole string: the
        // \c after it was read inside one.
        {"a \\c after a SET of standard_conforming_strings",
         SQLDialect::postgres,
         u"set standard_conforming_strings = off;\nselect 'it\\'s' as a;\n\\c staging\n"
         u"select 1 as b; -- ' ;\ndrop table dup_test;"_qs,
         {u"\\c staging +"_qs}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // clientCommands gets both the text and its statements, because some commands are
        // statements too: use shop; and Redis's SELECT 5 come back from it with the mark for
        // running here. The statements must come from this same text and dialect, since their
        // ranges are offsets into it.
        const auto statements = StatementSplitter::split(row.text, row.dialect);
        QStringList found;
        for (const auto& c : StatementSplitter::clientCommands(row.text, row.dialect, statements)) {
            // The entry is cut by the range alone and is not trimmed, so the extent is checked to
            // the unit. That is why the row with \echo starting expects a trailing space: the
            // command runs up to the backslash of the next one.
            QString entry = row.text.mid(c.range.lower, c.range.length());
            // A single space goes in before the marks and only when there is at least one, so both
            // flags give " +!" and neither gives nothing. The plus always comes before the
            // exclamation mark, and the expected strings rely on that order.
            if (c.movesSession || c.runsHere) {
                entry += u' ';
            }
            entry +=
                QLatin1String(c.movesSession ? "+" : "") + QLatin1String(c.runsHere ? "!" : "");
            found << entry;
        }
        EXPECT_EQ(found, row.commands);
    }
}

// Texts the engines' clients read otherwise than the app did: SQLite's [a;b] was split inside
// its brackets; the mysql client's \g (its semicolon) and \d // (its DELIMITER) were refused.
TEST(StatementSplitter, ReadAsTheClientsRead) {
    runCases({
        {"sqlite's bracket names",
         SQLDialect::sqlite,
         u"select 1 as [a;b], \"c;d\" as e;\ncreate table [odd;name] (x, [y;z] text);"_qs,
         {u"select 1 as [a;b], \"c;d\" as e"_qs, u"create table [odd;name] (x, [y;z] text)"_qs}},
        {"the mysql client's \\g",
         SQLDialect::mysql,
         u"select 1 \\g select 2;\nselect 3\\g"_qs,
         {u"select 1"_qs, u"select 2"_qs, u"select 3"_qs}},
        // The mysql client ends a statement at a semicolon inside an executable comment too (it
        // reads no versions): the app sent the whole text, and the server, skipping the
        // comment, ran the DROP.
        {"a semicolon inside an executable comment",
         SQLDialect::mysql,
         u"/*M!999999 select 1 from dual; */ drop table t;\nselect 3 /*!999999 ; select 4 */;"_qs,
         {u"/*M!999999 select 1 from dual"_qs, u"*/ drop table t"_qs, u"select 3 /*!999999"_qs,
          u"select 4 */"_qs}},
        {"not in its quotes, nor under another delimiter",
         SQLDialect::mysql,
         u"select 1 /*!40000 , ';' */;\nDELIMITER ;;\n/*!50003 CREATE TRIGGER x BEGIN select 1; "
         u"END */;;\n"
         u"/*!50003 select 2;; select 3 */;;\nDELIMITER ;"_qs,
         {u"select 1 /*!40000 , ';' */"_qs, u"/*!50003 CREATE TRIGGER x BEGIN select 1; END */"_qs,
          u"/*!50003 select 2"_qs, u"select 3 */"_qs}},
        {"the mysql client's \\d",
         SQLDialect::mysql,
         u"\\d //\ncreate procedure p() begin select 1; end //\n\\d ;\nselect 2;"_qs,
         {u"create procedure p() begin select 1; end"_qs, u"select 2"_qs}},
    });
    // \g and a \d that starts a line between statements are used up by the split, as a terminator
    // and as a change of delimiter. Reporting them again as client commands would make a caller
    // treat them as something left to deal with.
    for (const QString& text : {u"select 1 \\g"_qs, u"\\d //\nselect 1 //"_qs}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(StatementSplitter::clientCommands(text, SQLDialect::mysql,
                                                      split(text, SQLDialect::mysql))
                        .empty());
    }
    // Here \d comes after select 1 in the same statement, so it is reported as a command, unlike
    // the one in the loop above that stands before any statement text.
    const QString inside = u"select 1 \\d //\nselect 2;"_qs;
    EXPECT_EQ(StatementSplitter::clientCommands(inside, SQLDialect::mysql,
                                                split(inside, SQLDialect::mysql))
                  .size(),
              1u)
        << "a \\d inside a statement stays the client's command";
}

// A SET of standard_conforming_strings in the text changes how the rest reads, as psql reads
// it: with it off 'it\'s' is one string, and the statements after it were read inside a string.
TEST(StatementSplitter, PostgresFollowsItsStandardConformingStrings) {
    // The quote in the last comment of the first row is there on purpose. Read with the setting
    // on, 'it\' would be a whole string and the quote after s would open another, which would run
    // to that comment and swallow the delete. In the second row reset all turns the setting on
    // again; were it still off, 'c\' would not be closed and the last semicolon would end up in
    // the text.
    runCases({
        {"set off",
         SQLDialect::postgres,
         u"set standard_conforming_strings = off;\nselect 'it\\'s' as a;\ndelete from t;\n"
         u"select 1 as b; -- ' ;"_qs,
         {u"set standard_conforming_strings = off"_qs, u"select 'it\\'s' as a"_qs,
          u"delete from t"_qs, u"select 1 as b"_qs}},
        {"and on again",
         SQLDialect::postgres,
         u"SET standard_conforming_strings TO 'off'; select 'a\\'b';\nreset all;\nselect 'c\\';"_qs,
         {u"SET standard_conforming_strings TO 'off'"_qs, u"select 'a\\'b'"_qs, u"reset all"_qs,
          u"select 'c\\'"_qs}},
    });
    // The mode passed in is the state at the start of the text, and a SET in the text overrides it
    // from there on. The first string needs the setting off, so that \' doesn't end it, and the
    // last one needs it on, so that '\' is a whole string.
    SQLModes off;
    off.standardConformingStrings = false;
    const QString text =
        u"select 'it\\'s';\nset standard_conforming_strings = on;\nselect '\\';"_qs;
    EXPECT_EQ(texts(StatementSplitter::split(text, SQLDialect::postgres, off)),
              (QStringList{u"select 'it\\'s'"_qs, u"set standard_conforming_strings = on"_qs,
                           u"select '\\'"_qs}))
        << "the session's own setting, off";
}

TEST(StatementSplitter, MySQL) {
    // A DELIMITER line changes what ends a statement and yields no statement itself; with no
    // argument it goes back to the semicolon. While the semicolon is the delimiter, the body of a
    // CREATE is kept whole by pairing each BEGIN, IF, LOOP, WHILE and REPEAT with its END. The
    // word is a command just at the start of a line, so a column named delimiter is harmless, and
    // the row with the delimiter ER shows that the line is recognised before the delimiter is
    // looked for in its own first word.
    runCases({
        {"delimiter block",
         SQLDialect::mysql,
         u"DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\nDELIMITER ;\nSELECT 2; SELECT 3"_qs,
         {u"CREATE PROCEDURE p() BEGIN SELECT 1; END"_qs, u"SELECT 2"_qs, u"SELECT 3"_qs}},
        {"trigger without delimiter",
         SQLDialect::mysql,
         u"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN IF 1 THEN SET NEW.a = 1; END IF; END; SELECT 1"_qs,
         {u"CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN IF 1 THEN SET NEW.a = 1; END IF; END"_qs,
          u"SELECT 1"_qs}},
        {"loops",
         SQLDialect::mysql,
         u"create procedure p() begin l: loop leave l; end loop; while 1 do select 1; end while; "
         u"repeat select 2; until 1 end repeat; end; select 9"_qs,
         {u"create procedure p() begin l: loop leave l; end loop; while 1 do select 1; end while; "
          u"repeat select 2; until 1 end repeat; end"_qs,
          u"select 9"_qs}},
        {"definer and event",
         SQLDialect::mysql,
         u"CREATE DEFINER=`u`@`h` EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN DELETE FROM t; END; SELECT 1"_qs,
         {u"CREATE DEFINER=`u`@`h` EVENT e ON SCHEDULE EVERY 1 DAY DO BEGIN DELETE FROM t; END"_qs,
          u"SELECT 1"_qs}},
        {"delimiter word elsewhere is ordinary",
         SQLDialect::mysql,
         u"SELECT delimiter FROM t; SELECT 2"_qs,
         {u"SELECT delimiter FROM t"_qs, u"SELECT 2"_qs}},
        {"delimiter with empty argument restores semicolon",
         SQLDialect::mysql,
         u"DELIMITER $$\nSELECT 1$$\nDELIMITER\nSELECT 2; SELECT 3"_qs,
         {u"SELECT 1"_qs, u"SELECT 2"_qs, u"SELECT 3"_qs}},
        {"semicolons ordinary under a custom delimiter",
         SQLDialect::mysql,
         u"DELIMITER ;;\nSELECT 1; SELECT 2;;\nSELECT 3"_qs,
         {u"SELECT 1; SELECT 2"_qs, u"SELECT 3"_qs}},
        {"delimiter inside a string is not seen",
         SQLDialect::mysql,
         u"DELIMITER //\nSELECT '//' //"_qs,
         {u"SELECT '//'"_qs}},
        {"hash comment",
         SQLDialect::mysql,
         u"SELECT 1 # ; no\n; SELECT 2"_qs,
         {u"SELECT 1"_qs, u"SELECT 2"_qs}},
        {"plain begin", SQLDialect::mysql, u"BEGIN; SELECT 1"_qs, {u"BEGIN"_qs, u"SELECT 1"_qs}},
        // $ is a word character, so END$$ was one word and the delimiter in it went unseen: the
        // procedure ran on to the end of the text.
        {"delimiter glued to END",
         SQLDialect::mysql,
         u"DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$\nDELIMITER ;\nSELECT 2;"_qs,
         {u"CREATE PROCEDURE p() BEGIN SELECT 1; END"_qs, u"SELECT 2"_qs}},
        {"END// under DELIMITER //",
         SQLDialect::mysql,
         u"DELIMITER //\nCREATE FUNCTION f() RETURNS INT BEGIN RETURN 1; END//\n"
         u"DELIMITER ;\nSELECT f();"_qs,
         {u"CREATE FUNCTION f() RETURNS INT BEGIN RETURN 1; END"_qs, u"SELECT f()"_qs}},
        {"delimiter glued to a following word",
         SQLDialect::mysql,
         u"DELIMITER $$\nCREATE PROCEDURE p() BEGIN SELECT 1; END$$SELECT 2$$"_qs,
         {u"CREATE PROCEDURE p() BEGIN SELECT 1; END"_qs, u"SELECT 2"_qs}},
        {"one word cut twice",
         SQLDialect::mysql,
         u"DELIMITER $$\na$$b$$c"_qs,
         {u"a"_qs, u"b"_qs, u"c"_qs}},
        {"delimiter inside an operator run",
         SQLDialect::mysql,
         u"DELIMITER //\nSELECT 2*//SELECT 3"_qs,
         {u"SELECT 2*"_qs, u"SELECT 3"_qs}},
        {"delimiter in quotes and comments does not split",
         SQLDialect::mysql,
         u"DELIMITER $$\nSELECT 'a$$b', \"c$$\", `d$$e`, :'f$$' /* $$ */ -- $$\n# $$\nFROM t$$"_qs,
         {u"SELECT 'a$$b', \"c$$\", `d$$e`, :'f$$' /* $$ */ -- $$\n# $$\nFROM t"_qs}},
        {"DELIMITER line holding the delimiter is still a command",
         SQLDialect::mysql,
         u"DELIMITER ER\nSELECT 1ER\nDELIMITER ;\nSELECT 2; SELECT 3"_qs,
         {u"SELECT 1"_qs, u"SELECT 2"_qs, u"SELECT 3"_qs}},
    });
    const QString text =
        u"DELIMITER //\nCREATE PROCEDURE p() BEGIN SELECT 1; END//\nDELIMITER ;"_qs;
    const auto s = split(text, SQLDialect::mysql);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].isTerminated);
    // The closing DELIMITER line adds no statement and isn't drawn into the range of the one
    // before. The range ends after both units of the delimiter, so a terminator can be longer than
    // one unit and must not be assumed to be a semicolon.
    EXPECT_EQ(text.mid(s[0].range.lower, s[0].range.length()),
              u"CREATE PROCEDURE p() BEGIN SELECT 1; END//"_qs);
}

TEST(StatementSplitter, MySQLDelimiterInsideAWord) {
    // The delimiter in END$$x ends the statement before it; x, the rest of that one word token,
    // begins the next statement.
    const QString text = u"DELIMITER $$\nSELECT 1; END$$x $$ SELECT 2"_qs;
    // Lexing is done here by hand to get at the token indexes. splitTokens works from a finished
    // token list while split lexes for itself, and the two have to agree, also where a delimiter
    // falls inside a token.
    const std::vector<Token> tokens = SQLLexer(text, SQLDialect::mysql).tokens();
    const auto s = StatementSplitter::splitTokens(text, SQLDialect::mysql, tokens);
    ASSERT_EQ(s, split(text, SQLDialect::mysql));
    ASSERT_EQ(s.size(), 3u);
    const qsizetype word = text.indexOf(u"END$$x"_qs);
    // Starts at -1 so that the assertion after the loop fails if no token begins exactly at END,
    // before the value is used as an index.
    qsizetype wordToken = -1;
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (tokens[k].lower() == word) {
            wordToken = qsizetype(k);
        }
    }
    ASSERT_GE(wordToken, 0);
    // The lexer leaves END$$x as one token of six units, so the cut is made by the splitter and
    // token borders don't have to match statement borders.
    ASSERT_EQ(tokens[size_t(wordToken)].upper(), word + 6); // one word token
    EXPECT_EQ(s[0].text, u"SELECT 1; END"_qs);
    // Counted from the E of END, the body ends after three units and the range after five, with
    // the two units of the delimiter. The token range of this statement stops before the shared
    // token although END is part of its text, so the exact extent has to be taken from bodyRange.
    EXPECT_EQ(s[0].bodyRange.upper, word + 3);
    EXPECT_EQ(s[0].range.upper, word + 5);
    EXPECT_TRUE(s[0].isTerminated);
    EXPECT_EQ(s[0].tokenRange.upper, wordToken); // the token where the delimiter begins
    EXPECT_EQ(s[1].text, u"x"_qs);
    // x is unit 5 counted from END, the space is 6 and the second delimiter is 7 and 8, so the
    // range ends at 9. Its firstToken is the shared word token, whose start lies before the
    // statement's own start.
    EXPECT_EQ(s[1].range, (TextRange{word + 5, word + 9}));
    EXPECT_EQ(s[1].firstToken, wordToken);
    EXPECT_TRUE(s[1].isTerminated);
    EXPECT_EQ(s[2].text, u"SELECT 2"_qs);
    EXPECT_FALSE(s[2].isTerminated);
}

// In the first row BEGIN and CASE open two levels, END CASE closes one and END the other, so the
// semicolon before SELECT 3 splits. The second row has the CASE expression, which ends with a bare
// END; both forms must take away exactly one level.
TEST(StatementSplitter, MySQLEndCaseClosesTheCase) {
    // END CASE closes a CASE statement; counting its CASE as a new opener left the block open
    // and swallowed everything after the procedure.
    runCases({
        {"case statement",
         SQLDialect::mysql,
         u"CREATE PROCEDURE p(x INT) BEGIN CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE; "
         u"END; SELECT 3"_qs,
         {u"CREATE PROCEDURE p(x INT) BEGIN CASE x WHEN 1 THEN SELECT 1; ELSE SELECT 2; END CASE; "
          u"END"_qs,
          u"SELECT 3"_qs}},
        {"case expression",
         SQLDialect::mysql,
         u"CREATE FUNCTION f() RETURNS INT BEGIN RETURN CASE WHEN 1 THEN 2 END; END; SELECT 3"_qs,
         {u"CREATE FUNCTION f() RETURNS INT BEGIN RETURN CASE WHEN 1 THEN 2 END; END"_qs,
          u"SELECT 3"_qs}},
    });
}

// The words after BEGIN make the difference: a BEGIN followed directly by a semicolon is still a
// statement of its own in the MySQL test. In the nested row, the first end closes the inner begin,
// end if closes the if, and the last end closes the block.
TEST(StatementSplitter, MariaDBAnonymousBlockStaysWhole) {
    // BEGIN NOT ATOMIC … END was split at its first inner semicolon, so the block could not run.
    runCases({
        {"block",
         SQLDialect::mysql,
         u"BEGIN NOT ATOMIC DECLARE x INT; SET x = 1; SELECT x; END; SELECT 2"_qs,
         {u"BEGIN NOT ATOMIC DECLARE x INT; SET x = 1; SELECT x; END"_qs, u"SELECT 2"_qs}},
        {"nested block and if",
         SQLDialect::mysql,
         u"begin not atomic if 1 then begin select 1; end; end if; end; select 2"_qs,
         {u"begin not atomic if 1 then begin select 1; end; end if; end"_qs, u"select 2"_qs}},
        {"at end of text",
         SQLDialect::mysql,
         u"BEGIN NOT ATOMIC SELECT 1; END"_qs,
         {u"BEGIN NOT ATOMIC SELECT 1; END"_qs}},
    });
}

TEST(StatementSplitter, TSQLBatches) {
    const QString text = u"SELECT 1\nGO\nSELECT 2\nGO 3"_qs;
    // statementsIn cuts at GO lines alone and pairs each batch with the number of times it is to
    // run, which is 1 when GO has no count.
    const auto b = StatementSplitter::statementsIn(text);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].first.text, u"SELECT 1"_qs);
    EXPECT_TRUE(b[0].first.isTerminated);
    EXPECT_EQ(b[0].second, 1);
    // SELECT 1 takes offsets 0 to 7, the line feed is 8 and GO is 9 and 10, so the range ends at
    // 11. It includes the separator but not the line feed after it.
    EXPECT_EQ(b[0].first.range, (TextRange{0, 11}));
    EXPECT_EQ(b[1].first.text, u"SELECT 2"_qs);
    EXPECT_TRUE(b[1].first.isTerminated);
    EXPECT_EQ(b[1].second, 3);
    EXPECT_EQ(b[1].first.range.upper, text.size());

    struct Row {
        const char* name;
        QString text;
        QStringList batches;
        std::vector<int> counts;
    };
    // A separator is GO as the first word on its line, in any case, followed by nothing, a count
    // or a line comment. A semicolon or a block comment after it makes it ordinary text; in the
    // block comment row GO stays in the batch and just the comment is trimmed. A lone carriage
    // return counts as a line break. With a comment after the count, as in GO 5 -- again, the line
    // still separates but the count comes back as 1. Batches with no text are left out together
    // with their counts.
    const Row rows[] = {
        {"go not first on its line", u"SELECT 1 GO"_qs, {u"SELECT 1 GO"_qs}, {1}},
        {"go with semicolon", u"SELECT 1\nGO;"_qs, {u"SELECT 1\nGO;"_qs}, {1}},
        {"semicolons do not split", u"SELECT 1; SELECT 2\ngo"_qs, {u"SELECT 1; SELECT 2"_qs}, {1}},
        {"count then comment",
         u"SELECT 1\nGO 5 -- again\nSELECT 2"_qs,
         {u"SELECT 1"_qs, u"SELECT 2"_qs},
         {1, 1}},
        {"comment only",
         u"SELECT 1\n\tGo -- x\nSELECT 2"_qs,
         {u"SELECT 1"_qs, u"SELECT 2"_qs},
         {1, 1}},
        {"empty batches", u"GO\nGO 2\n"_qs, {}, {}},
        {"count of one", u"SELECT 1\nGO 1"_qs, {u"SELECT 1"_qs}, {1}},
        {"go in block comment line", u"SELECT 1\nGO /* x */"_qs, {u"SELECT 1\nGO"_qs}, {1}},
        {"after carriage return", u"SELECT 1\rGO 2"_qs, {u"SELECT 1"_qs}, {2}},
        {"go as a word in text", u"SELECT go FROM t"_qs, {u"SELECT go FROM t"_qs}, {1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QStringList got;
        std::vector<int> counts;
        for (const auto& [s, n] : StatementSplitter::statementsIn(r.text)) {
            got << s.text;
            counts.push_back(n);
        }
        // Texts and counts are collected side by side and both lists are compared, so a dropped
        // batch whose count was kept would show up as lists of different length.
        EXPECT_EQ(got, r.batches);
        EXPECT_EQ(counts, r.counts);
    }
}

TEST(StatementSplitter, GoSeparatorRange) {
    const QString text = u"x\n  GO 12 -- c\ny"_qs;
    const SQLLexer lexer(text, SQLDialect::mssql);
    const auto tokens = lexer.tokens();
    // Makes sure that token 2 is GO before its index is used: x is token 0, and the line feed with
    // the two spaces of indent is one token, 1. Should the lexer cut white space differently, the
    // test stops here and not at a confusing range.
    ASSERT_EQ(lexer.substring(tokens[2].range()), u"GO"_qs);
    const auto range = StatementSplitter::goSeparator(2, text, tokens);
    ASSERT_TRUE(range.has_value());
    // The range begins at GO, not at the start of the line, and takes in the count and the comment
    // but not the line feed. Token 0 is no separator, and an index past the end gives no value, so
    // a caller can ask about any index that isn't negative.
    EXPECT_EQ(text.mid(range->lower, range->length()), u"GO 12 -- c"_qs);
    EXPECT_FALSE(StatementSplitter::goSeparator(0, text, tokens).has_value());
    EXPECT_FALSE(StatementSplitter::goSeparator(99, text, tokens).has_value());
}

TEST(StatementSplitter, RepeatCount) {
    // The statement is put together by hand with just the two ranges and the flag, which shows
    // that the count is read from the input text through them. bodyRange stays at 0 to 8 for all
    // three inputs, because each begins with SELECT 1.
    SQLStatement s;
    s.isTerminated = true;
    const QString text = u"SELECT 1\nGO 5"_qs;
    s.bodyRange = {0, 8};
    s.range = {0, text.size()};
    EXPECT_EQ(StatementSplitter::repeatCount(s, text), 5);
    // Without a terminator the count is 1 even though the range still covers a line reading GO 5.
    s.isTerminated = false;
    EXPECT_EQ(StatementSplitter::repeatCount(s, text), 1);
    const QString big = u"SELECT 1\nGO 99999999999999999999"_qs;
    s.isTerminated = true;
    s.range = {0, big.size()};
    EXPECT_EQ(StatementSplitter::repeatCount(s, big), 1); // not an integer we can hold
    // A negative count falls back to 1 as well, so the result can be used to repeat a batch
    // without a check for it.
    const QString neg = u"SELECT 1\nGO -3"_qs;
    s.range = {0, neg.size()};
    EXPECT_EQ(StatementSplitter::repeatCount(s, neg), 1);
}

// Unlike statementsIn, split cuts SQL Server text at semicolons as well as at GO lines. A CREATE
// PROCEDURE or ALTER VIEW is the exception and runs to the next GO or the end, so its last
// semicolon stays in the text. BEGIN TRAN opens no block, while BEGIN, BEGIN TRY and BEGIN CATCH
// do; the try and catch blocks stay together because no semicolon stands between END TRY and BEGIN
// CATCH.
TEST(StatementSplitter, TSQLWithSemicolons) {
    runCases({
        {"procedure stays whole",
         SQLDialect::mssql,
         u"CREATE PROCEDURE p AS SELECT 1; SELECT 2"_qs,
         {u"CREATE PROCEDURE p AS SELECT 1; SELECT 2"_qs}},
        {"module runs to go",
         SQLDialect::mssql,
         u"ALTER VIEW v AS SELECT 1;\nGO\nSELECT 2; SELECT 3"_qs,
         {u"ALTER VIEW v AS SELECT 1;"_qs, u"SELECT 2"_qs, u"SELECT 3"_qs}},
        {"transactions",
         SQLDialect::mssql,
         u"BEGIN TRAN; UPDATE t SET a=1; COMMIT"_qs,
         {u"BEGIN TRAN"_qs, u"UPDATE t SET a=1"_qs, u"COMMIT"_qs}},
        {"begin end block",
         SQLDialect::mssql,
         u"IF 1=1 BEGIN SELECT 1; SELECT 2; END; SELECT 3"_qs,
         {u"IF 1=1 BEGIN SELECT 1; SELECT 2; END"_qs, u"SELECT 3"_qs}},
        {"try catch",
         SQLDialect::mssql,
         u"BEGIN TRY SELECT 1; END TRY BEGIN CATCH SELECT 2; END CATCH; SELECT 3"_qs,
         {u"BEGIN TRY SELECT 1; END TRY BEGIN CATCH SELECT 2; END CATCH"_qs, u"SELECT 3"_qs}},
        {"bracketed semicolon",
         SQLDialect::mssql,
         u"SELECT [a;b]; SELECT 2"_qs,
         {u"SELECT [a;b]"_qs, u"SELECT 2"_qs}},
    });
}

// A line feed ends a statement only outside brackets and when the next line starts with a word
// such as db, show or use. So a line starting with .sort continues the call, and db inside an open
// [ starts nothing. Case matters: DB.x isn't a starter, so it stays joined to the line before.
TEST(StatementSplitter, MongoDB) {
    runCases({
        {"chained call on next line",
         SQLDialect::mongodb,
         u"db.a.find()\n  .sort({x: 1})\ndb.b.find()"_qs,
         {u"db.a.find()\n  .sort({x: 1})"_qs, u"db.b.find()"_qs}},
        {"show and use",
         SQLDialect::mongodb,
         u"show dbs\nuse test"_qs,
         {u"show dbs"_qs, u"use test"_qs}},
        {"multi-line document",
         SQLDialect::mongodb,
         u"db.a.insertOne({\n a: 1\n})"_qs,
         {u"db.a.insertOne({\n a: 1\n})"_qs}},
        {"semicolons",
         SQLDialect::mongodb,
         u"db.a.find(); db.b.find({a: ';'})"_qs,
         {u"db.a.find()"_qs, u"db.b.find({a: ';'})"_qs}},
        {"db inside brackets on a new line",
         SQLDialect::mongodb,
         u"x = [\ndb\n]"_qs,
         {u"x = [\ndb\n]"_qs}},
        {"case-sensitive starters",
         SQLDialect::mongodb,
         u"db.a.find()\nDB.x"_qs,
         {u"db.a.find()\nDB.x"_qs}},
        {"comment line between",
         SQLDialect::mongodb,
         u"db.a.find()\n// note\ndb.b.find()"_qs,
         {u"db.a.find()"_qs, u"db.b.find()"_qs}},
    });
    const auto s = split(u"db.a.find()\ndb.b.find()"_qs, SQLDialect::mongodb);
    ASSERT_EQ(s.size(), 2u);
    // A statement ended by a line break has no terminator. Its token range still runs up to the
    // first token of the next statement, so the line feed between the two is counted with the
    // first.
    EXPECT_FALSE(s[0].isTerminated);
    EXPECT_EQ(s[0].tokenRange.upper, s[1].firstToken);
}

// Each line is a command, and a line feed isn't a terminator, so isTerminated is false for both.
// SET, space, a, space and 1 are five tokens; the token range stops at the line feed, whereas in
// the MongoDB test it goes on to the next statement.
TEST(StatementSplitter, Redis) {
    const auto s = split(u"SET a 1\n\nGET a"_qs, SQLDialect::redis);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].text, u"SET a 1"_qs);
    EXPECT_EQ(s[1].text, u"GET a"_qs);
    EXPECT_FALSE(s[0].isTerminated);
    EXPECT_FALSE(s[1].isTerminated);
    EXPECT_EQ(s[0].tokenRange, (TextRange{0, 5}));
    // A line feed inside double quotes doesn't end the command, so a quoted value can go over two
    // lines. Lines starting with # or // are comments and give no statement.
    runCases({
        {"semicolons are ordinary",
         SQLDialect::redis,
         u"SET a ;\nGET a"_qs,
         {u"SET a ;"_qs, u"GET a"_qs}},
        {"comment lines", SQLDialect::redis, u"# c\nPING\n// d"_qs, {u"PING"_qs}},
        {"quoted line feed stays",
         SQLDialect::redis,
         u"SET a \"x\\\ny\"\nGET a"_qs,
         {u"SET a \"x\\\ny\""_qs, u"GET a"_qs}},
    });
}

TEST(StatementSplitter, StatementAt) {
    const auto s = split(u"SELECT 1;SELECT 2"_qs, SQLDialect::postgres);
    ASSERT_EQ(s.size(), 2u);
    // Offset 9 is both the end of the first range and the start of the second. It goes to the
    // first, so a caret placed just after a semicolon still means the statement that was just
    // typed; offset 10 is the first one that belongs to the second.
    EXPECT_EQ(StatementSplitter::statementAt(9, s), s[0]);
    EXPECT_EQ(StatementSplitter::statementAt(10, s), s[1]);
    EXPECT_EQ(StatementSplitter::statementAt(0, s), s[0]);

    // The comment line takes offsets 0 to 7, SELECT 1 starts at 8 and its range ends at 17, the
    // second statement starts at 18 and ends at 27. Offsets before the first statement go to the
    // first and those after the last go to the last, so a list that isn't empty gives an answer
    // here for each of them.
    const auto t = split(u"-- lead\nSELECT 1;\nSELECT 2;\n\n\n"_qs, SQLDialect::postgres);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(StatementSplitter::statementAt(2, t), t[0]);  // in leading comments
    EXPECT_EQ(StatementSplitter::statementAt(28, t), t[1]); // in trailing blank lines
    EXPECT_EQ(StatementSplitter::statementAt(17, t), t[0]); // right after the first semicolon
    EXPECT_EQ(StatementSplitter::statementAt(18, t), t[1]);
    EXPECT_FALSE(StatementSplitter::statementAt(0, {}).has_value());
}

// Half of a surrogate pair can't be encoded as valid UTF-8, so it is replaced by U+FFFD in the
// statement text. One unit replaces one unit, which keeps the text as long as its range. Units
// U+DC80 to U+DCFF are treated differently; the last test covers them.
TEST(StatementSplitter, TextRepairsLoneSurrogates) {
    const QString text = QStringLiteral("SELECT '") + QChar(0xD800) + QStringLiteral("'");
    const auto s = split(text, SQLDialect::postgres);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].text, QStringLiteral("SELECT '") + QChar(0xFFFD) + QStringLiteral("'"));
}

TEST(TrimmingWhitespace, UnicodeWhitespace) {
    // The no-break space, the line separator and the ideographic space are trimmed like ASCII
    // white space, and the space between a and b stays.
    EXPECT_EQ(trimmingWhitespace(QStringLiteral("\u00A0\t a b\r\n\u2028\u3000")), u"a b"_qs);
    // QString compares a null and an empty string as equal, so this checks that nothing is left,
    // not which of the two is returned.
    EXPECT_EQ(trimmingWhitespace(u"  "), QString());
    // The zero width space isn't white space in Unicode despite its name, so it has to survive
    // trimming.
    EXPECT_EQ(trimmingWhitespace(QStringLiteral("\u200Bx")), QStringLiteral("\u200Bx"));
}

TEST(StatementSplitter, LongMySQLDelimiter) {
    const QString delim = u"END_OF_STATEMENT_MARKER"_qs; // longer than a plain comparison takes
    // The second statement holds two traps: the whole marker inside quotes, and a bare word that
    // is the marker less its last letter. Neither may end the statement, so a match on a prefix or
    // inside a string would show up in the texts.
    const QString text = u"DELIMITER "_qs + delim + u"\nSELECT 1; SELECT 2 "_qs + delim +
                         u"\nSELECT 'END_OF_STATEMENT_MARKER' END_OF_STATEMENT_MARKE "_qs + delim +
                         u"\nDELIMITER ;\nSELECT 3;"_qs;
    EXPECT_EQ(texts(split(text, SQLDialect::mysql)),
              (QStringList{u"SELECT 1; SELECT 2"_qs,
                           u"SELECT 'END_OF_STATEMENT_MARKER' END_OF_STATEMENT_MARKE"_qs,
                           u"SELECT 3"_qs}));
    // Inside a word as well, as the mysql client finds it.
    EXPECT_EQ(
        texts(split(u"DELIMITER "_qs + delim + u"\nSELECT x"_qs + delim + u"y"_qs + delim + u"z"_qs,
                    SQLDialect::mysql)),
        (QStringList{u"SELECT x"_qs, u"y"_qs, u"z"_qs}));
}

TEST(StatementSplitter, LongMySQLDelimiterStaysLinear) {
    // A delimiter was compared in full at every token; a long delimiter made of repeated words,
    // over text repeating those words, cost its length at each token: quadratic, a hang.
    QString delim;
    // The delimiter becomes 20000 times "a " and then b, 40001 units in all, over a body of 100000
    // more "a ". A comparison started at a word of the body agrees for a long way before it fails,
    // which at 40001 units for each of 100000 words would be some four billion steps.
    for (int i = 0; i < 20000; ++i) {
        delim += u"a "_qs;
    }
    delim += u"b"_qs;
    QString body;
    for (int i = 0; i < 100000; ++i) {
        body += u"a "_qs;
    }
    const QString text = u"DELIMITER "_qs + delim.trimmed() + u"\n"_qs + body + delim;
    const auto s = split(text, SQLDialect::mysql);
    // No time limit is asserted: a return to quadratic work shows as a test that hardly ends. The
    // one real match is the delimiter at the very end, so there must be a single terminated
    // statement that reaches the end of the text.
    ASSERT_EQ(s.size(), 1u);
    EXPECT_TRUE(s[0].isTerminated);
    EXPECT_EQ(s[0].range.upper, text.size());
}

TEST(StatementSplitter, DelimiterInsideLongWordsStaysLinear) {
    // The delimiter is looked for inside words too; a word of a million code units that almost
    // holds a long delimiter must not cost its length at every code unit of the word.
    const QString word(1000000, u'a');
    for (const qsizetype n : {qsizetype(8), qsizetype(5000)}) { // a compared and a searched one
        SCOPED_TRACE(n);
        // The delimiter is n times a and then b, and the long word of a's has its only b at the
        // end, so each position looks like a match until the last unit is compared. The two
        // lengths are there to take the two ways of matching.
        const QString delim = QString(n, u'a') + u"b"_qs;
        const QString text = u"DELIMITER "_qs + delim + u"\nSELECT "_qs + word + u"b"_qs;
        const auto s = split(text, SQLDialect::mysql);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_TRUE(s[0].isTerminated);
        // The match takes the last n + 1 units of the text. For n = 8 the delimiter has nine
        // units, so the body ends nine before the end and keeps 999992 of the a's.
        EXPECT_EQ(s[0].bodyRange.upper, text.size() - n - 1);
    }
}

TEST(StatementSplitter, StateChangesAtChunkBoundaries) {
    // split() walks runs of ready tokens and lexes 4096 tokens at a time; a token that changes
    // the state must be seen wherever it falls, also as the first or last token of a chunk.
    struct Boundary {
        const char* name;
        SQLDialect dialect;
        QString before, after; // around a run of plain tokens: 1,1,…,1
        QStringList expected;  // each %1 stands for the run
    };
    // Each row puts a token that matters right after the run: one that closes, ends, opens or
    // switches something. After the stray parentheses the depth must still be zero, so that the
    // next ( opens a level and protects the semicolon in it. Each text before the run ends in a
    // space or an opening parenthesis, so no token merges with the run's first 1.
    const std::vector<Boundary> cases = {
        {"semicolon after parentheses",
         SQLDialect::postgres,
         u"SELECT f("_qs,
         u"); SELECT 2"_qs,
         {u"SELECT f(%1)"_qs, u"SELECT 2"_qs}},
        {"semicolon inside parentheses",
         SQLDialect::postgres,
         u"SELECT f("_qs,
         u"; 2); SELECT 3"_qs,
         {u"SELECT f(%1; 2)"_qs, u"SELECT 3"_qs}},
        {"stray closing parentheses",
         SQLDialect::postgres,
         u"SELECT "_qs,
         u")))) (; 2); SELECT 3"_qs,
         {u"SELECT %1)))) (; 2)"_qs, u"SELECT 3"_qs}},
        {"meta-command",
         SQLDialect::postgres,
         u"SELECT "_qs,
         u"\n\\x\nSELECT 2;"_qs,
         {u"SELECT %1"_qs, u"SELECT 2"_qs}},
        {"routine body",
         SQLDialect::postgres,
         u"CREATE FUNCTION f() BEGIN ATOMIC SELECT "_qs,
         u"; END; SELECT 2"_qs,
         {u"CREATE FUNCTION f() BEGIN ATOMIC SELECT %1; END"_qs, u"SELECT 2"_qs}},
        {"compound body",
         SQLDialect::mysql,
         u"CREATE PROCEDURE p() BEGIN SELECT "_qs,
         u"; END; SELECT 2"_qs,
         {u"CREATE PROCEDURE p() BEGIN SELECT %1; END"_qs, u"SELECT 2"_qs}},
        {"end case",
         SQLDialect::mysql,
         u"CREATE PROCEDURE p() BEGIN CASE x WHEN 1 THEN SELECT "_qs,
         u"; END CASE; END; SELECT 2"_qs,
         {u"CREATE PROCEDURE p() BEGIN CASE x WHEN 1 THEN SELECT %1; END CASE; END"_qs,
          u"SELECT 2"_qs}},
        {"custom delimiter",
         SQLDialect::mysql,
         u"DELIMITER //\nSELECT "_qs,
         u"; 2//x//\nDELIMITER ;\nSELECT 3;"_qs,
         {u"SELECT %1; 2"_qs, u"x"_qs, u"SELECT 3"_qs}},
        {"parentheses and semicolon",
         SQLDialect::mysql,
         u"SELECT ("_qs,
         u"); SELECT 2"_qs,
         {u"SELECT (%1)"_qs, u"SELECT 2"_qs}},
        {"separator line",
         SQLDialect::mssql,
         u"SELECT "_qs,
         u"\nGO 2\nSELECT (2; 3)"_qs,
         {u"SELECT %1"_qs, u"SELECT (2; 3)"_qs}},
        {"module",
         SQLDialect::mssql,
         u"CREATE PROCEDURE p AS SELECT "_qs,
         u"; SELECT 2\nGO\nSELECT 3; SELECT 4"_qs,
         {u"CREATE PROCEDURE p AS SELECT %1; SELECT 2"_qs, u"SELECT 3"_qs, u"SELECT 4"_qs}},
    };
    for (const Boundary& c : cases) {
        SCOPED_TRACE(c.name);
        // Lexes the lead on its own to learn how many tokens come before the run; the length of
        // the run is worked out from this so that its end lands near a chunk border.
        const qsizetype lead = SQLLexer(c.before, c.dialect).tokens().size();
        // The run is 2k+1 tokens; the token after it falls on every index near 4096 and 8192.
        for (const qsizetype target : {qsizetype(4096), qsizetype(8192)}) {
            for (qsizetype at = target - 4; at <= target + 4; ++at) {
                // Solves lead + 2k + 1 = at for k. With the lead "SELECT ", two tokens, and at =
                // 4097, k is 2047: the run has 4095 tokens, indexes 2 to 4096, and the next token
                // is index 4097.
                const qsizetype k = (at - lead - 1) / 2;
                SCOPED_TRACE(at);
                const QString run = u"1,"_qs.repeated(k) + u"1"_qs;
                const QString text = c.before + run + c.after;
                QStringList expected;
                for (const QString& e : c.expected) {
                    // Works on a copy, since replace changes the string in place and the expected
                    // texts are used again for each position.
                    expected << QString(e).replace(u"%1"_qs, run);
                }
                const auto statements = split(text, c.dialect);
                EXPECT_EQ(texts(statements), expected);
                // splitTokens gets the whole token list at once and so has no chunk borders.
                // Comparing whole statements with it also catches wrong ranges or token indexes
                // that the text comparison above would let through.
                EXPECT_EQ(statements, StatementSplitter::splitTokens(
                                          text, c.dialect, SQLLexer(text, c.dialect).tokens()));
            }
        }
    }
}

// Statement texts share large blocks: each must still behave as a string of its own.
TEST(StatementSplitter, TextsSharingBlocksStayIndependent) {
    const QString input = u"SELECT 1;\nSELECT 'b\xD800';\n-- note\nSELECT 3"_qs;
    std::vector<SQLStatement> statements = split(input, SQLDialect::postgres);
    ASSERT_EQ(texts(statements),
              QStringList({u"SELECT 1"_qs, u"SELECT 'b\xFFFD'"_qs, u"SELECT 3"_qs}));
    for (const SQLStatement& s : statements) {
        SCOPED_TRACE(s.text.toStdString());
        // The lone surrogate in the second input string becomes U+FFFD, one unit for one unit, so
        // the length must still equal that of the range in the input.
        EXPECT_EQ(s.text.size(), s.bodyRange.length());
        EXPECT_EQ(s.text.utf16()[s.text.size()], 0); // the terminating unit QString promises
    }

    // A change to one text leaves the others alone, whichever side changes.
    QString first = statements[0].text;
    // Appending to a copy must give that copy its own storage. Writing past the end of a shared
    // block instead would overwrite the text that follows it.
    first.append(u" + 1"_qs);
    // Writes through the statement itself, not through a copy, so this is the other direction: the
    // change has to stay in this one text and leave its neighbours as they were.
    statements[1].text[0] = u's';
    EXPECT_EQ(first, u"SELECT 1 + 1"_qs);
    EXPECT_EQ(statements[0].text, u"SELECT 1"_qs);
    EXPECT_EQ(statements[1].text, u"sELECT 'b\xFFFD'"_qs);
    EXPECT_EQ(statements[2].text, u"SELECT 3"_qs);

    // A text kept past the others may grow and shrink as any string.
    QString kept = statements[0].text;
    // Destroys the statements while a copy of the first text lives on. The copy has to keep its
    // storage alive by itself, or the append after this would read freed memory.
    statements.clear();
    kept.append(QString(5000, u'x'));
    EXPECT_EQ(kept.size(), 8 + 5000);
    EXPECT_TRUE(kept.startsWith(u"SELECT 1xx"_qs));
    // Shrinks the storage first and the text afterwards, then adds at the front, so that giving
    // back memory, cutting and growing at the beginning each work on a text that came from the
    // splitter.
    kept.squeeze();
    kept.truncate(3);
    EXPECT_EQ(kept, u"SEL"_qs);
    kept.prepend(u"-"_qs);
    EXPECT_EQ(kept, u"-SEL"_qs);
}

// A text larger than a block, between texts in blocks of their own, keeps its value.
TEST(StatementSplitter, TextsOverSeveralBlocks) {
    // The literal has 8388613 letters, five more than 8 << 20, and with SELECT and the quotes the
    // statement is 8388622 units long. A small text before it and two after it show that changing
    // blocks neither loses nor shifts a neighbour.
    const QString big = u"SELECT '"_qs + QString((8 << 20) + 5, u'a') + u"'"_qs;
    const QString input = u"SELECT 0;\n"_qs + big + u";\nSELECT 2; SELECT 3"_qs;
    const QStringList expected = {u"SELECT 0"_qs, big, u"SELECT 2"_qs, u"SELECT 3"_qs};
    EXPECT_EQ(texts(split(input, SQLDialect::postgres)), expected);
    EXPECT_EQ(texts(split(input, SQLDialect::mysql)), expected);
}

TEST(StatementSplitter, AFilesByteThatIsNotTextStaysInItsStatement) {
    // A statement's text turned a file's byte that isn't text (kept as U+DC80–U+DCFF) into
    // U+FFFD, so a raw BLOB value in a dump went to the server changed.
    const QString text = QStringLiteral("insert into t values ('a") + QChar(0xDCFF) +
                         QStringLiteral("b'); select '") + QChar(0xDC80) + QStringLiteral("';");
    // The two units are the ends of the preserved range, U+DCFF in the first statement and U+DC80
    // in the second. Both are unpaired surrogates like the U+D800 that is replaced elsewhere, so a
    // repair that treats unpaired surrogates alike would fail here in each of the three dialects.
    for (const SQLDialect dialect : {SQLDialect::postgres, SQLDialect::mysql, SQLDialect::sqlite}) {
        const std::vector<SQLStatement> statements = StatementSplitter::split(text, dialect);
        ASSERT_EQ(statements.size(), 2u);
        EXPECT_EQ(statements[0].text, QStringLiteral("insert into t values ('a") + QChar(0xDCFF) +
                                          QStringLiteral("b')"));
        EXPECT_EQ(statements[1].text, QStringLiteral("select '") + QChar(0xDC80) + u'\'');
    }
}
