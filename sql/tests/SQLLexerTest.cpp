/*
 * Fixes the lexer's output dialect by dialect by comparing whole token lists. Most tests hand a
 * table of cases to runCases, which sends each input through lex and compares kind, text and the
 * unterminated mark; a mismatch is printed through the PrintTo helpers. Where session modes
 * matter, the tests build SQLLexer themselves, because lex uses the default modes. The tests at
 * the end turn to exact ranges, surrogate repair, the process locale and very long texts. What the
 * tests share is constant.
 */
#include "sql/SQLLexer.h"

#include "sql/tests/Printers.h"
#include "testsupport/DecimalCommaLocale.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velto;
using K = TokenKind;

namespace {

// A token in the form the expected lists use: its text instead of its range, so a case can be read
// without counting offsets. The last member defaults to false, so a case spells it out just for a
// token that the end of the text or line cut short.
struct Tok {
    TokenKind kind;
    QString text;
    bool open = false;
    // Compares all three members, so a token with the right text still fails when its unterminated
    // mark is wrong.
    friend bool operator==(const Tok&, const Tok&) = default;
};

// Lexes with the default modes and copies the tokens out in order. Whitespace is kept as tokens,
// so an expected list has to account for the whole input. Ranges are dropped here; a shifted range
// shows up as wrong text.
std::vector<Tok> lex(const QString& text, SQLDialect d) {
    // Named, because the same lexer is needed twice: for the tokens and to read back the text
    // behind their ranges.
    const SQLLexer lexer(text, d);
    std::vector<Tok> out;
    for (const Token& t : lexer.tokens()) {
        out.push_back({t.kind, lexer.substring(t.range()), t.isUnterminated});
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Tok. The kind is printed as its enum number, and an unterminated token gets the word open after
// its text.
void PrintTo(const Tok& t, std::ostream* os) {
    *os << "{" << int(t.kind) << " '" << t.text.toStdString() << "'" << (t.open ? " open" : "")
        << "}";
}

// One row of a table test. The name appears in the failure trace, which is the way to find the
// row, so it should be unique within its test.
struct Case {
    const char* name;
    SQLDialect dialect;
    QString input;
    std::vector<Tok> expected;
};

// Uses EXPECT, not ASSERT, so one failing row does not hide the rows after it. The trace lives for
// one loop pass and therefore names just the row being checked.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lex(c.input, c.dialect), c.expected);
    }
}

constexpr SQLDialect kAll[] = {SQLDialect::postgres, SQLDialect::sqlite, SQLDialect::mysql,
                               SQLDialect::mongodb,  SQLDialect::mssql,  SQLDialect::redis};

// Exactly one space. Consecutive whitespace forms a single token, so cases with a line feed or
// several spaces write that token out instead of using this one.
const Tok ws{K::whitespace, u" "_qs};

} // namespace

TEST(SQLLexer, EmptyAndSpace) {
    for (SQLDialect d : kAll) {
        SCOPED_TRACE(int(d));
        // Empty text gives an empty list, with no end marker token, so callers must not expect a
        // last element.
        EXPECT_TRUE(SQLLexer(QString(), d).tokens().empty());
        const auto t = SQLLexer(u" "_qs, d).tokens();
        ASSERT_EQ(t.size(), 1u);
        // Compares a whole Token, range included. Ranges are half-open: one space at the start of
        // the text is {0, 1}.
        EXPECT_EQ(t[0], (Token{K::whitespace, {0, 1}, false}));
    }
}

// Three things decide how a quote is read: the dialect, the quote character and a prefix letter
// directly before it. A double quote gives a name in PostgreSQL and a string in MySQL; a backtick
// gives a name in MySQL and SQLite but a plain operator in PostgreSQL. A doubled quote stays
// inside the token, and the prefix is part of the token's text.
TEST(SQLLexer, StringsAndQuotes) {
    // The inputs are C++ literals, so a doubled backslash is one character of SQL. In the second
    // row PostgreSQL reads the backslash as a plain character: the string closes at the second
    // quote, c is a name, and the third quote opens a string that runs to the end, hence the true.
    // With b in place of c, that last part becomes an unterminated bit string. MySQL reads the
    // same text as one string, because there the backslash takes the quote with it.
    runCases({
        {"doubled quote",
         SQLDialect::postgres,
         u"SELECT 'it''s'"_qs,
         {{K::keyword, u"SELECT"_qs}, ws, {K::string, u"'it''s'"_qs}}},
        {"pg backslash does not escape",
         SQLDialect::postgres,
         u"'a\\'c'"_qs,
         {{K::string, u"'a\\'"_qs}, {K::identifier, u"c"_qs}, {K::string, u"'"_qs, true}}},
        // b directly before a quote is the bit-string prefix, wherever it stands.
        {"pg backslash then bit prefix",
         SQLDialect::postgres,
         u"'a\\'b'"_qs,
         {{K::string, u"'a\\'"_qs}, {K::bitString, u"b'"_qs, true}}},
        {"mysql backslash escapes", SQLDialect::mysql, u"'a\\'b'"_qs, {{K::string, u"'a\\'b'"_qs}}},
        {"mysql double quote is a string",
         SQLDialect::mysql,
         u"\"a\\\"b\""_qs,
         {{K::string, u"\"a\\\"b\""_qs}}},
        {"pg double quote is a name",
         SQLDialect::postgres,
         u"\"a\"\"b\""_qs,
         {{K::quotedIdentifier, u"\"a\"\"b\""_qs}}},
        {"sqlite backtick name", SQLDialect::sqlite, u"`a`"_qs, {{K::quotedIdentifier, u"`a`"_qs}}},
        {"mysql backtick doubled",
         SQLDialect::mysql,
         u"`a``b`"_qs,
         {{K::quotedIdentifier, u"`a``b`"_qs}}},
        {"pg backtick is an operator",
         SQLDialect::postgres,
         u"`a`"_qs,
         {{K::op, u"`"_qs}, {K::identifier, u"a"_qs}, {K::op, u"`"_qs}}},
        {"unterminated string",
         SQLDialect::postgres,
         u"'abc\ndef"_qs,
         {{K::string, u"'abc\ndef"_qs, true}}},
        {"unterminated name",
         SQLDialect::sqlite,
         u"\"abc"_qs,
         {{K::quotedIdentifier, u"\"abc"_qs, true}}},
        {"line breaks inside string",
         SQLDialect::sqlite,
         u"'a\nb'"_qs,
         {{K::string, u"'a\nb'"_qs}}},
        {"escape string",
         SQLDialect::postgres,
         u"E'a\\'b''c'"_qs,
         {{K::string, u"E'a\\'b''c'"_qs}}},
        {"escape string lower case", SQLDialect::postgres, u"e'x'"_qs, {{K::string, u"e'x'"_qs}}},
        {"bit strings",
         SQLDialect::postgres,
         u"B'101' x'1F'"_qs,
         {{K::bitString, u"B'101'"_qs}, ws, {K::bitString, u"x'1F'"_qs}}},
        {"national string", SQLDialect::mysql, u"N'x'"_qs, {{K::string, u"N'x'"_qs}}},
        {"unicode string and name",
         SQLDialect::postgres,
         u"U&'d\\0061' u&\"n\""_qs,
         {{K::string, u"U&'d\\0061'"_qs}, ws, {K::quotedIdentifier, u"u&\"n\""_qs}}},
        {"unicode prefix alone",
         SQLDialect::postgres,
         u"U&x"_qs,
         {{K::identifier, u"U"_qs}, {K::op, u"&"_qs}, {K::identifier, u"x"_qs}}},
        {"prefix letter at end", SQLDialect::postgres, u"x"_qs, {{K::identifier, u"x"_qs}}},
        {"unterminated bit string",
         SQLDialect::sqlite,
         u"X'AB"_qs,
         {{K::bitString, u"X'AB"_qs, true}}},
    });
}

// Comment openers compete with operators, so these rows fix both where a comment ends and where an
// operator run has to stop to let one begin. An operator directly before a comment opener ends
// there, as in the equals and plus rows. Line comments leave the line break out, and a lone
// carriage return counts as one.
TEST(SQLLexer, Comments) {
    // PostgreSQL and SQL Server count depth: 1 at the first opener, 2 at the second, back to 1 at
    // the first closer and 0 at the last, so the whole text is one token. SQLite stops at the
    // first closer, which leaves c as a name and the last closer as an operator.
    const QString nested = u"/* a /* b */ c */"_qs;
    // In the slash star slash row the star already belongs to the opener and cannot also begin a
    // closer, so the comment is unterminated and takes the rest of the text. MySQL takes two
    // dashes as a comment when a space or the end of the text follows; before a letter they are an
    // operator.
    runCases({
        {"nested in pg", SQLDialect::postgres, nested, {{K::blockComment, nested}}},
        {"nested in mssql", SQLDialect::mssql, nested, {{K::blockComment, nested}}},
        {"flat in sqlite",
         SQLDialect::sqlite,
         nested,
         {{K::blockComment, u"/* a /* b */"_qs},
          ws,
          {K::identifier, u"c"_qs},
          ws,
          {K::op, u"*/"_qs}}},
        {"unclosed block",
         SQLDialect::mysql,
         u"/* never"_qs,
         {{K::blockComment, u"/* never"_qs, true}}},
        {"slash star slash",
         SQLDialect::postgres,
         u"/*/ x"_qs,
         {{K::blockComment, u"/*/ x"_qs, true}}},
        {"slash star star slash",
         SQLDialect::postgres,
         u"/**/x"_qs,
         {{K::blockComment, u"/**/"_qs}, {K::identifier, u"x"_qs}}},
        {"line comment stops at CR",
         SQLDialect::postgres,
         u"-- a\rb"_qs,
         {{K::lineComment, u"-- a"_qs}, {K::whitespace, u"\r"_qs}, {K::identifier, u"b"_qs}}},
        {"mysql hash",
         SQLDialect::mysql,
         u"# note\nx"_qs,
         {{K::lineComment, u"# note"_qs}, {K::whitespace, u"\n"_qs}, {K::identifier, u"x"_qs}}},
        {"mysql dashes and space", SQLDialect::mysql, u"-- x"_qs, {{K::lineComment, u"-- x"_qs}}},
        {"mysql dashes at end", SQLDialect::mysql, u"--"_qs, {{K::lineComment, u"--"_qs}}},
        {"mysql dashes then letter",
         SQLDialect::mysql,
         u"--x"_qs,
         {{K::op, u"--"_qs}, {K::identifier, u"x"_qs}}},
        {"pg hash is an operator",
         SQLDialect::postgres,
         u"#x"_qs,
         {{K::op, u"#"_qs}, {K::identifier, u"x"_qs}}},
        {"equals then comment",
         SQLDialect::postgres,
         u"=--c"_qs,
         {{K::op, u"="_qs}, {K::lineComment, u"--c"_qs}}},
        {"operator before block comment",
         SQLDialect::postgres,
         u"+/*c*/"_qs,
         {{K::op, u"+"_qs}, {K::blockComment, u"/*c*/"_qs}}},
    });
}

// A dollar sign can begin a parameter, a quoted body or nothing at all, and a colon can begin a
// cast, an assignment, a client variable or nothing. When no longer form fits, the sign alone
// becomes an other token and lexing goes on with the character after it, so the word that follows
// is still read normally.
TEST(SQLLexer, DollarsParametersAndVariables) {
    // A parameter takes digits alone, so $12x splits into $12 and x. A body closes at its own
    // exact tag: inside $fn$ a bare $$ is content, $A$ does not close $a$, and a final $fn without
    // its last dollar leaves the body open. $abc followed by a space never completes a tag, so it
    // falls back to the lone dollar and the word. SQL Server has the cast but no colon variables,
    // so there :name splits in two.
    runCases({
        {"parameter", SQLDialect::postgres, u"$1"_qs, {{K::parameter, u"$1"_qs}}},
        {"parameter in sqlite",
         SQLDialect::sqlite,
         u"$12x"_qs,
         {{K::parameter, u"$12"_qs}, {K::identifier, u"x"_qs}}},
        {"anonymous body",
         SQLDialect::postgres,
         u"$$ BEGIN $$"_qs,
         {{K::dollarString, u"$$ BEGIN $$"_qs}}},
        {"tagged body holds other delimiters",
         SQLDialect::postgres,
         u"$fn$ a $$ b $fn$;"_qs,
         {{K::dollarString, u"$fn$ a $$ b $fn$"_qs}, {K::semicolon, u";"_qs}}},
        {"tag is case-sensitive",
         SQLDialect::postgres,
         u"$a$ x $A$"_qs,
         {{K::dollarString, u"$a$ x $A$"_qs, true}}},
        {"unclosed tag",
         SQLDialect::postgres,
         u"$fn$ x $fn"_qs,
         {{K::dollarString, u"$fn$ x $fn"_qs, true}}},
        {"dollar then word",
         SQLDialect::postgres,
         u"$abc "_qs,
         {{K::other, u"$"_qs}, {K::identifier, u"abc"_qs}, ws}},
        {"dollar at end", SQLDialect::postgres, u"$"_qs, {{K::other, u"$"_qs}}},
        {"mysql dollars", SQLDialect::mysql, u"$$"_qs, {{K::other, u"$"_qs}, {K::other, u"$"_qs}}},
        {"dollar inside word", SQLDialect::postgres, u"a$b"_qs, {{K::identifier, u"a$b"_qs}}},
        {"cast",
         SQLDialect::postgres,
         u"x::int"_qs,
         {{K::identifier, u"x"_qs}, {K::cast, u"::"_qs}, {K::keyword, u"int"_qs}}},
        {"colon equals",
         SQLDialect::postgres,
         u"a := 1"_qs,
         {{K::identifier, u"a"_qs}, ws, {K::op, u":="_qs}, ws, {K::number, u"1"_qs}}},
        {"psql variables",
         SQLDialect::postgres,
         u":name :'name' :\"name\""_qs,
         {{K::variable, u":name"_qs},
          ws,
          {K::variable, u":'name'"_qs},
          ws,
          {K::variable, u":\"name\""_qs}}},
        {"unclosed quoted variable",
         SQLDialect::postgres,
         u":'na"_qs,
         {{K::variable, u":'na"_qs, true}}},
        {"colon alone",
         SQLDialect::mysql,
         u": :"_qs,
         {{K::other, u":"_qs}, ws, {K::other, u":"_qs}}},
        {"colon digit", SQLDialect::sqlite, u":1"_qs, {{K::other, u":"_qs}, {K::number, u"1"_qs}}},
        {"mssql colon",
         SQLDialect::mssql,
         u":name"_qs,
         {{K::other, u":"_qs}, {K::identifier, u"name"_qs}}},
        {"mssql cast",
         SQLDialect::mssql,
         u"a::b"_qs,
         {{K::identifier, u"a"_qs}, {K::cast, u"::"_qs}, {K::identifier, u"b"_qs}}},
    });
}

// Client commands are split from the SQL around them, and each client has its own rule for where a
// command may begin: PostgreSQL and MySQL anywhere outside quotes and comments, SQLite only with a
// dot as the first character of a line. The line break after a command is a separate whitespace
// token.
TEST(SQLLexer, MetaCommands) {
    // A PostgreSQL command runs to the line end or to the next unquoted backslash, so the blank
    // before a second command belongs to the first one's text. A double backslash belongs to the
    // command it ends. In MySQL a semicolon ends the command and stays a token of its own. In the
    // SQLite row, .5 at a line start is still a number, and .x after two spaces is a dot and a
    // name, since it no longer opens the line.
    runCases({
        {"at start",
         SQLDialect::postgres,
         u"\\x on\nSELECT"_qs,
         {{K::metaCommand, u"\\x on"_qs}, {K::whitespace, u"\n"_qs}, {K::keyword, u"SELECT"_qs}}},
        {"after line feed and spaces",
         SQLDialect::postgres,
         u"x\n  \\d t"_qs,
         {{K::identifier, u"x"_qs}, {K::whitespace, u"\n  "_qs}, {K::metaCommand, u"\\d t"_qs}}},
        {"leading spaces",
         SQLDialect::postgres,
         u"  \\q"_qs,
         {{K::whitespace, u"  "_qs}, {K::metaCommand, u"\\q"_qs}}},
        // psql reads a backslash outside quotes and comments as a command wherever it stands:
        // a \c after a statement or after another command on its line was read as SQL.
        {"after a statement",
         SQLDialect::postgres,
         u"select 1; \\c staging"_qs,
         {{K::keyword, u"select"_qs},
          ws,
          {K::number, u"1"_qs},
          {K::semicolon, u";"_qs},
          ws,
          {K::metaCommand, u"\\c staging"_qs}}},
        {"after carriage return only",
         SQLDialect::postgres,
         u"x\r\\x"_qs,
         {{K::identifier, u"x"_qs}, {K::whitespace, u"\r"_qs}, {K::metaCommand, u"\\x"_qs}}},
        {"after another command",
         SQLDialect::postgres,
         u"\\echo starting \\c staging\nselect 1;"_qs,
         {{K::metaCommand, u"\\echo starting "_qs},
          {K::metaCommand, u"\\c staging"_qs},
          {K::whitespace, u"\n"_qs},
          {K::keyword, u"select"_qs},
          ws,
          {K::number, u"1"_qs},
          {K::semicolon, u";"_qs}}},
        {"a quoted argument holds its backslash",
         SQLDialect::postgres,
         u"\\echo 'a \\c b' \"\\c\" `\\c` \\c x"_qs,
         {{K::metaCommand, u"\\echo 'a \\c b' \"\\c\" `\\c` "_qs}, {K::metaCommand, u"\\c x"_qs}}},
        {"the separator ends the command, and SQL follows",
         SQLDialect::postgres,
         u"\\set x 1 \\\\ select 1"_qs,
         {{K::metaCommand, u"\\set x 1 \\\\"_qs},
          ws,
          {K::keyword, u"select"_qs},
          ws,
          {K::number, u"1"_qs}}},
        {"a shell command takes the line whole",
         SQLDialect::postgres,
         u"\\! echo \\c x\n"_qs,
         {{K::metaCommand, u"\\! echo \\c x"_qs}, {K::whitespace, u"\n"_qs}}},
        {"no command in strings, names, dollar bodies and comments",
         SQLDialect::postgres,
         u"E'\\c' \"\\c\" $$\\c$$ /* \\c */ -- \\c"_qs,
         {{K::string, u"E'\\c'"_qs},
          ws,
          {K::quotedIdentifier, u"\"\\c\""_qs},
          ws,
          {K::dollarString, u"$$\\c$$"_qs},
          ws,
          {K::blockComment, u"/* \\c */"_qs},
          ws,
          {K::lineComment, u"-- \\c"_qs}}},
        {"not in sqlite",
         SQLDialect::sqlite,
         u"\\x"_qs,
         {{K::other, u"\\"_qs}, {K::identifier, u"x"_qs}}},
        // The mysql client's \u switched its database while the app sent the text around it.
        {"the mysql client's command anywhere on a line",
         SQLDialect::mysql,
         u"\\u staging\nselect 3 \\u shop;"_qs,
         {{K::metaCommand, u"\\u staging"_qs},
          {K::whitespace, u"\n"_qs},
          {K::keyword, u"select"_qs},
          ws,
          {K::number, u"3"_qs},
          ws,
          {K::metaCommand, u"\\u shop"_qs},
          {K::semicolon, u";"_qs}}},
        {"\\N is MySQL's NULL, and strings hold their backslashes",
         SQLDialect::mysql,
         u"\\N '\\u x'"_qs,
         {{K::other, u"\\"_qs}, {K::identifier, u"N"_qs}, ws, {K::string, u"'\\u x'"_qs}}},
        // The sqlite3 shell's .open moved it to another file while the app stayed.
        {"a sqlite3 dot-command line",
         SQLDialect::sqlite,
         u".open b.db\nselect 1\n.5;\n  .x\n#c\n"_qs,
         {{K::metaCommand, u".open b.db"_qs},
          {K::whitespace, u"\n"_qs},
          {K::keyword, u"select"_qs},
          ws,
          {K::number, u"1"_qs},
          {K::whitespace, u"\n"_qs},
          {K::number, u".5"_qs},
          {K::semicolon, u";"_qs},
          {K::whitespace, u"\n  "_qs},
          {K::dot, u"."_qs},
          {K::identifier, u"x"_qs},
          {K::whitespace, u"\n"_qs},
          {K::lineComment, u"#c"_qs},
          {K::whitespace, u"\n"_qs}}},
    });
}

// MySQL's executable comments were read as comments, so a statement of them was never sent.
TEST(SQLLexer, ExecutableComments) {
    // These get a kind of their own so that callers can tell them from comments that carry no
    // statement. The lexer has to follow strings inside one: in the third row the closer between
    // quotes is string content, and the token ends at the second closer, before x. In PostgreSQL
    // the same opener makes an ordinary block comment.
    runCases({
        {"a statement in one",
         SQLDialect::mysql,
         u"/*!40000 use staging */;"_qs,
         {{K::executableComment, u"/*!40000 use staging */"_qs}, {K::semicolon, u";"_qs}}},
        {"MariaDB's own, and a plain comment",
         SQLDialect::mysql,
         u"/*M!100000 select 4 */ /* plain */"_qs,
         {{K::executableComment, u"/*M!100000 select 4 */"_qs},
          ws,
          {K::blockComment, u"/* plain */"_qs}}},
        {"a string inside may hold the closer",
         SQLDialect::mysql,
         u"/*!50001 select '*/' */ x"_qs,
         {{K::executableComment, u"/*!50001 select '*/' */"_qs}, ws, {K::identifier, u"x"_qs}}},
        {"unclosed",
         SQLDialect::mysql,
         u"/*!40000 x"_qs,
         {{K::executableComment, u"/*!40000 x"_qs, true}}},
        {"a comment elsewhere",
         SQLDialect::postgres,
         u"/*!x*/"_qs,
         {{K::blockComment, u"/*!x*/"_qs}}},
    });
}

// The session's sql_mode decides how MySQL reads its quotes: with NO_BACKSLASH_ESCAPES the
// string 'a\' ended at its second quote, and the DELETE after it was read as part of it.
TEST(SQLLexer, MySQLReadsQuotesByTheSessionsModes) {
    // Does what lex does, but for MySQL and with the modes passed in, which lex has no parameter
    // for.
    const auto lexed = [](const QString& text, SQLModes modes) {
        std::vector<Tok> out;
        const SQLLexer lexer(text, SQLDialect::mysql, modes);
        for (const Token& t : lexer.tokens()) {
            out.push_back({t.kind, lexer.substring(t.range()), t.isUnterminated});
        }
        return out;
    };
    // Without the C++ escapes the text holds three quoted pieces, each with a backslash just
    // before its closing quote and a semicolon after it. Whether that backslash escapes the quote
    // decides whether there are three statements or one long string.
    const QString text = u"'a\\'; \"b\\\"; N'c\\';"_qs;
    // With default modes the first backslash escapes its quote, so the string runs over the first
    // semicolon and the double-quoted piece up to the quote after N, which closes it. That leaves
    // c as a name, a lone backslash, and a last quote that opens a string with no end. No
    // semicolon token comes out at all.
    EXPECT_EQ(lexed(text, {}), (std::vector<Tok>{{K::string, u"'a\\'; \"b\\\"; N'"_qs},
                                                 {K::identifier, u"c"_qs},
                                                 {K::other, u"\\"_qs},
                                                 {K::string, u"';"_qs, true}}));
    // The first flag turns backslash escapes off, so each piece closes at its own quote and all
    // three semicolons appear. Both flags are bools set by position: swapping those members in
    // SQLModes would still compile and change what this test asks for.
    EXPECT_EQ(lexed(text, {true, false}), (std::vector<Tok>{{K::string, u"'a\\'"_qs},
                                                            {K::semicolon, u";"_qs},
                                                            ws,
                                                            {K::string, u"\"b\\\""_qs},
                                                            {K::semicolon, u";"_qs},
                                                            ws,
                                                            {K::string, u"N'c\\'"_qs},
                                                            {K::semicolon, u";"_qs}}));
    // The second flag turns double quotes into name quotes, and inside such a name the backslash
    // is a plain character. Escapes stay on for single quotes: in the second piece the backslash
    // takes one quote and the next one closes the string.
    EXPECT_EQ(lexed(u"\"b\\\"; 'a\\'';"_qs, {false, true}),
              (std::vector<Tok>{{K::quotedIdentifier, u"\"b\\\""_qs},
                                {K::semicolon, u";"_qs},
                                ws,
                                {K::string, u"'a\\''"_qs},
                                {K::semicolon, u";"_qs}}));
}

// SQLite's [name] was read as SQL Server's only: `select 1 as [a;b]` split inside the brackets.
TEST(SQLLexer, SQLiteBracketNames) {
    // What matters to callers that split on semicolons is that the one inside the brackets is part
    // of the name and yields no token. An unclosed bracket takes the rest of the text and is
    // marked unterminated. PostgreSQL keeps brackets as separate tokens, since there they index
    // arrays.
    runCases({
        {"a name with a semicolon",
         SQLDialect::sqlite,
         u"[a;b] [x]]"_qs,
         // No ]] inside: the first ] ends the name, as SQLite's tokenizer has it.
         {{K::quotedIdentifier, u"[a;b]"_qs},
          ws,
          {K::quotedIdentifier, u"[x]"_qs},
          {K::closeBracket, u"]"_qs}}},
        {"unclosed", SQLDialect::sqlite, u"[a;"_qs, {{K::quotedIdentifier, u"[a;"_qs, true}}},
        {"an array subscript elsewhere",
         SQLDialect::postgres,
         u"[a]"_qs,
         {{K::openBracket, u"["_qs}, {K::identifier, u"a"_qs}, {K::closeBracket, u"]"_qs}}},
    });
}

// With standard_conforming_strings off PostgreSQL reads a backslash in '…' as an escape: the
// app read 'it\' as a whole string and the next quote as opening one, which hid a \c.
TEST(SQLLexer, PostgresReadsPlainStringsByStandardConformingStrings) {
    // The same text is lexed under both settings below, so the difference in the results comes
    // from the mode alone.
    const QString text = u"'it\\'s' \\c x"_qs;
    SQLModes off;
    // Set by name, leaving the other modes at their defaults; the setting is on by default, as the
    // second check shows.
    off.standardConformingStrings = false;
    const SQLLexer lexer(text, SQLDialect::postgres, off);
    std::vector<Tok> got;
    for (const Token& t : lexer.tokens()) {
        got.push_back({t.kind, lexer.substring(t.range()), t.isUnterminated});
    }
    // Escapes apply: the backslash takes the inner quote, the string closes after s, and the
    // backslash that follows lies outside quotes and begins a command.
    EXPECT_EQ(got,
              (std::vector<Tok>{{K::string, u"'it\\'s'"_qs}, ws, {K::metaCommand, u"\\c x"_qs}}));
    // Here the string closes right after the backslash, s is a name, and the next quote opens a
    // string that swallows the command text up to the end.
    EXPECT_EQ(lex(text, SQLDialect::postgres), (std::vector<Tok>{{K::string, u"'it\\'"_qs},
                                                                 {K::identifier, u"s"_qs},
                                                                 {K::string, u"' \\c x"_qs, true}}))
        << "on, the default, a backslash is a character";
}

// SQL Server's prefixes are read unlike those of the other dialects: the at-sign and the hash can
// begin words, N marks a string in either case, and B is no prefix at all. A doubled closing
// bracket stays inside a bracketed name, where SQLite would end the name at the first one.
TEST(SQLLexer, SQLServer) {
    // Whether a sign begins a word depends on what follows. A single at-sign or hash before a
    // space is an operator, while two at-signs alone already count as a variable. Within a word
    // both signs are ordinary characters, so a#b@c is one name. The word name is an identifier
    // here although PostgreSQL lists it as a keyword.
    runCases({
        {"bracket with escaped bracket",
         SQLDialect::mssql,
         u"[a]]b]"_qs,
         {{K::quotedIdentifier, u"[a]]b]"_qs}}},
        {"unclosed bracket",
         SQLDialect::mssql,
         u"[ab"_qs,
         {{K::quotedIdentifier, u"[ab"_qs, true}}},
        {"variables",
         SQLDialect::mssql,
         u"@id @@ROWCOUNT @@"_qs,
         {{K::variable, u"@id"_qs},
          ws,
          {K::variable, u"@@ROWCOUNT"_qs},
          ws,
          {K::variable, u"@@"_qs}}},
        {"lone at-sign",
         SQLDialect::mssql,
         u"@ x"_qs,
         {{K::op, u"@"_qs}, ws, {K::identifier, u"x"_qs}}},
        {"temp tables",
         SQLDialect::mssql,
         u"#tmp ##tmp"_qs,
         {{K::identifier, u"#tmp"_qs}, ws, {K::identifier, u"##tmp"_qs}}},
        {"hash alone", SQLDialect::mssql, u"# "_qs, {{K::op, u"#"_qs}, ws}},
        {"national string",
         SQLDialect::mssql,
         u"N'x' n'y'"_qs,
         {{K::string, u"N'x'"_qs}, ws, {K::string, u"n'y'"_qs}}},
        {"no bit strings",
         SQLDialect::mssql,
         u"B'1'"_qs,
         {{K::identifier, u"B"_qs}, {K::string, u"'1'"_qs}}},
        {"keywords",
         SQLDialect::mssql,
         u"varchar NVARCHAR name"_qs,
         {{K::keyword, u"varchar"_qs},
          ws,
          {K::keyword, u"NVARCHAR"_qs},
          ws,
          {K::identifier, u"name"_qs}}},
        {"word with hash and at", SQLDialect::mssql, u"a#b@c"_qs, {{K::identifier, u"a#b@c"_qs}}},
        {"double quote name", SQLDialect::mssql, u"\"a\""_qs, {{K::quotedIdentifier, u"\"a\""_qs}}},
        {"backtick name", SQLDialect::mssql, u"`a`"_qs, {{K::quotedIdentifier, u"`a`"_qs}}},
        {"no backslash escapes", SQLDialect::mssql, u"'a\\'"_qs, {{K::string, u"'a\\'"_qs}}},
    });
}

// A number takes the longest part that is complete and gives the rest back. A base prefix needs a
// valid digit after it and an exponent needs digits after its optional sign; otherwise the number
// ends before the letter, and the letter begins a word.
TEST(SQLLexer, Numbers) {
    // In 0o8 the digit 8 is not octal, so the result is 0 and the word o8. In 1e+ the exponent is
    // given back whole, leaving a number, a name and an operator. A single trailing dot belongs to
    // the number, but in 1..5 the first dot is followed by another: 1 ends before it, the first
    // dot stands alone, and the second begins .5.
    runCases({
        {"underscores", SQLDialect::postgres, u"1_000"_qs, {{K::number, u"1_000"_qs}}},
        {"hex", SQLDialect::postgres, u"0x1F"_qs, {{K::number, u"0x1F"_qs}}},
        {"binary", SQLDialect::postgres, u"0b101"_qs, {{K::number, u"0b101"_qs}}},
        {"octal", SQLDialect::postgres, u"0o17"_qs, {{K::number, u"0o17"_qs}}},
        {"upper prefix", SQLDialect::postgres, u"0XfF_1"_qs, {{K::number, u"0XfF_1"_qs}}},
        {"exponent", SQLDialect::postgres, u"1.5e-3"_qs, {{K::number, u"1.5e-3"_qs}}},
        {"leading dot", SQLDialect::postgres, u".5"_qs, {{K::number, u".5"_qs}}},
        {"trailing dot at end", SQLDialect::postgres, u"1."_qs, {{K::number, u"1."_qs}}},
        {"trailing dot then space", SQLDialect::postgres, u"1. "_qs, {{K::number, u"1."_qs}, ws}},
        {"hex prefix without digit",
         SQLDialect::postgres,
         u"0x "_qs,
         {{K::number, u"0"_qs}, {K::identifier, u"x"_qs}, ws}},
        {"octal prefix with bad digit",
         SQLDialect::postgres,
         u"0o8"_qs,
         {{K::number, u"0"_qs}, {K::identifier, u"o8"_qs}}},
        {"bare exponent",
         SQLDialect::postgres,
         u"1e"_qs,
         {{K::number, u"1"_qs}, {K::identifier, u"e"_qs}}},
        {"exponent sign without digits",
         SQLDialect::postgres,
         u"1e+"_qs,
         {{K::number, u"1"_qs}, {K::identifier, u"e"_qs}, {K::op, u"+"_qs}}},
        {"range",
         SQLDialect::postgres,
         u"1..5"_qs,
         {{K::number, u"1"_qs}, {K::dot, u"."_qs}, {K::number, u".5"_qs}}},
        {"units after number",
         SQLDialect::postgres,
         u"10px"_qs,
         {{K::number, u"10"_qs}, {K::identifier, u"px"_qs}}},
        {"dot alone",
         SQLDialect::postgres,
         u"a.b"_qs,
         {{K::identifier, u"a"_qs}, {K::dot, u"."_qs}, {K::identifier, u"b"_qs}}},
    });
}

// Characters outside ASCII count as word characters, including the no-break space, which therefore
// does not separate words. Operator characters join into one run, while brackets, commas,
// semicolons, braces and control characters stay single tokens.
TEST(SQLLexer, WordsAndOperators) {
    // An operator run also has to stop where another token can begin, and that depends on the
    // dialect: a hash opens a comment in MySQL and a backtick opens a name in SQLite. The lone
    // surrogate is lexed as a word; its expected text is U+FFFD because the text read back through
    // substring is repaired.
    runCases({
        {"non-ascii word", SQLDialect::postgres, u"café"_qs, {{K::identifier, u"café"_qs}}},
        {"no-break space inside a word",
         SQLDialect::postgres,
         QStringLiteral("a\u00A0b"),
         {{K::identifier, QStringLiteral("a\u00A0b")}}},
        {"astral characters",
         SQLDialect::sqlite,
         QStringLiteral("x\U0001F600y"),
         {{K::identifier, QStringLiteral("x\U0001F600y")}}},
        {"keyword case", SQLDialect::mysql, u"Select"_qs, {{K::keyword, u"Select"_qs}}},
        {"unreserved keyword", SQLDialect::postgres, u"name"_qs, {{K::keyword, u"name"_qs}}},
        {"operator run",
         SQLDialect::postgres,
         u"a<=>b"_qs,
         {{K::identifier, u"a"_qs}, {K::op, u"<=>"_qs}, {K::identifier, u"b"_qs}}},
        {"at greater-than", SQLDialect::postgres, u"@>"_qs, {{K::op, u"@>"_qs}}},
        {"punctuation",
         SQLDialect::postgres,
         u"(a,b);[]"_qs,
         {{K::openParen, u"("_qs},
          {K::identifier, u"a"_qs},
          {K::comma, u","_qs},
          {K::identifier, u"b"_qs},
          {K::closeParen, u")"_qs},
          {K::semicolon, u";"_qs},
          {K::openBracket, u"["_qs},
          {K::closeBracket, u"]"_qs}}},
        {"braces are other",
         SQLDialect::postgres,
         u"{}"_qs,
         {{K::other, u"{"_qs}, {K::other, u"}"_qs}}},
        {"control characters",
         SQLDialect::postgres,
         QStringLiteral("\x01\x7f"),
         {{K::other, QStringLiteral("\x01")}, {K::other, QStringLiteral("\x7f")}}},
        {"mysql operator stops at hash",
         SQLDialect::mysql,
         u"+#c"_qs,
         {{K::op, u"+"_qs}, {K::lineComment, u"#c"_qs}}},
        {"sqlite operator stops at backtick",
         SQLDialect::sqlite,
         u"+`a`"_qs,
         {{K::op, u"+"_qs}, {K::quotedIdentifier, u"`a`"_qs}}},
        {"lone surrogate",
         SQLDialect::postgres,
         QString(QChar(0xD800)),
         {{K::identifier, QString(QChar(0xFFFD))}}},
    });
}

// A slash is either division or the start of a regex literal, and the token before it decides,
// with whitespace skipped. After a name or a closing brace it divides; after an opening
// parenthesis or a colon it may open a literal. TokenStream has to carry that state from one fill
// to the next for the same reason.
TEST(SQLLexer, MongoDB) {
    // A slash inside a character class does not close the literal, and trailing flags such as i
    // belong to it. A literal may not cross a line feed: in that row the attempt is dropped, the
    // slash becomes an operator, and lexing resumes with the character right after it, so a is a
    // plain name. Backtick text is a string here and may hold the other quotes and a semicolon.
    runCases({
        {"division",
         SQLDialect::mongodb,
         u"a / b / c"_qs,
         {{K::identifier, u"a"_qs},
          ws,
          {K::op, u"/"_qs},
          ws,
          {K::identifier, u"b"_qs},
          ws,
          {K::op, u"/"_qs},
          ws,
          {K::identifier, u"c"_qs}}},
        {"regex literal",
         SQLDialect::mongodb,
         u"find({n: /^a\\/b/i})"_qs,
         {{K::identifier, u"find"_qs},
          {K::openParen, u"("_qs},
          {K::other, u"{"_qs},
          {K::identifier, u"n"_qs},
          {K::other, u":"_qs},
          ws,
          {K::string, u"/^a\\/b/i"_qs},
          {K::other, u"}"_qs},
          {K::closeParen, u")"_qs}}},
        {"slash in a class",
         SQLDialect::mongodb,
         u"x(/[/]/)"_qs,
         {{K::identifier, u"x"_qs},
          {K::openParen, u"("_qs},
          {K::string, u"/[/]/"_qs},
          {K::closeParen, u")"_qs}}},
        {"regex broken by a line feed",
         SQLDialect::mongodb,
         u"(/a\n/"_qs,
         {{K::openParen, u"("_qs},
          {K::op, u"/"_qs},
          {K::identifier, u"a"_qs},
          {K::whitespace, u"\n"_qs},
          {K::op, u"/"_qs}}},
        {"regex after closing brace is division",
         SQLDialect::mongodb,
         u"} /a/"_qs,
         {{K::other, u"}"_qs}, ws, {K::op, u"/"_qs}, {K::identifier, u"a"_qs}, {K::op, u"/"_qs}}},
        {"dollar names",
         SQLDialect::mongodb,
         u"$match $$ROOT $"_qs,
         {{K::variable, u"$match"_qs}, ws, {K::variable, u"$$ROOT"_qs}, ws, {K::other, u"$"_qs}}},
        {"line comment",
         SQLDialect::mongodb,
         u"x // c\r\ny"_qs,
         {{K::identifier, u"x"_qs},
          ws,
          {K::lineComment, u"// c"_qs},
          {K::whitespace, u"\r\n"_qs},
          {K::identifier, u"y"_qs}}},
        {"backtick string",
         SQLDialect::mongodb,
         u"`a ' \" ; \\` b`"_qs,
         {{K::string, u"`a ' \" ; \\` b`"_qs}}},
        {"strings with escapes",
         SQLDialect::mongodb,
         u"'a\\'' \"b\""_qs,
         {{K::string, u"'a\\''"_qs}, ws, {K::string, u"\"b\""_qs}}},
        {"operator stops before double slash",
         SQLDialect::mongodb,
         u"a =// c"_qs,
         {{K::identifier, u"a"_qs}, ws, {K::op, u"="_qs}, {K::lineComment, u"// c"_qs}}},
    });
}

// Redis input is read by line and by word. The first word of a line is a keyword whatever it says,
// even after leading spaces; later words are keywords only when the argument list has them, in any
// case. Punctuation does not split words.
TEST(SQLLexer, Redis) {
    // A hash opens a comment at a line start but is word text anywhere else. A string ends at the
    // line feed at the latest, so an unclosed quote cannot swallow the command on the next line. A
    // word is a number only if it can be read to its last character: 1e and 12abc stay names,
    // while inf and NaN are numbers. In the NUL row the octal escape takes three digits, so the
    // word is a NUL followed by the digit 1.
    runCases({
        {"set with options",
         SQLDialect::redis,
         u"SET key value EX 10"_qs,
         {{K::keyword, u"SET"_qs},
          ws,
          {K::identifier, u"key"_qs},
          ws,
          {K::identifier, u"value"_qs},
          ws,
          {K::keyword, u"EX"_qs},
          ws,
          {K::number, u"10"_qs}}},
        {"command lower case",
         SQLDialect::redis,
         u"get k"_qs,
         {{K::keyword, u"get"_qs}, ws, {K::identifier, u"k"_qs}}},
        {"second line command",
         SQLDialect::redis,
         u"a\n  foo"_qs,
         {{K::keyword, u"a"_qs}, {K::whitespace, u"\n  "_qs}, {K::keyword, u"foo"_qs}}},
        {"hash comment at line start",
         SQLDialect::redis,
         u"# c\nGET"_qs,
         {{K::lineComment, u"# c"_qs}, {K::whitespace, u"\n"_qs}, {K::keyword, u"GET"_qs}}},
        {"slash comment at line start",
         SQLDialect::redis,
         u"//c"_qs,
         {{K::lineComment, u"//c"_qs}}},
        {"hash inside a word",
         SQLDialect::redis,
         u"GET a#b #c"_qs,
         {{K::keyword, u"GET"_qs}, ws, {K::identifier, u"a#b"_qs}, ws, {K::identifier, u"#c"_qs}}},
        {"unterminated string at line feed",
         SQLDialect::redis,
         u"\"abc\nGET"_qs,
         {{K::string, u"\"abc"_qs, true}, {K::whitespace, u"\n"_qs}, {K::keyword, u"GET"_qs}}},
        {"strings with escapes",
         SQLDialect::redis,
         u"SET 'a\\'b' \"c\""_qs,
         {{K::keyword, u"SET"_qs}, ws, {K::string, u"'a\\'b'"_qs}, ws, {K::string, u"\"c\""_qs}}},
        {"numbers strtod reads",
         SQLDialect::redis,
         u"x -1.5e3 0x1F inf NaN +.5 1e 12abc"_qs,
         {{K::keyword, u"x"_qs},
          ws,
          {K::number, u"-1.5e3"_qs},
          ws,
          {K::number, u"0x1F"_qs},
          ws,
          {K::number, u"inf"_qs},
          ws,
          {K::number, u"NaN"_qs},
          ws,
          {K::number, u"+.5"_qs},
          ws,
          {K::identifier, u"1e"_qs},
          ws,
          {K::identifier, u"12abc"_qs}}},
        {"word with NUL first",
         SQLDialect::redis,
         QStringLiteral("x \0001"),
         {{K::keyword, u"x"_qs},
          ws,
          {K::identifier, QString(u"\u0000"
                                  "1"_qs)}}},
        {"punctuation is word text",
         SQLDialect::redis,
         u"EVAL (a);b"_qs,
         {{K::keyword, u"EVAL"_qs}, ws, {K::identifier, u"(a);b"_qs}}},
        {"argument keyword any case",
         SQLDialect::redis,
         u"ZADD k nx withscores"_qs,
         {{K::keyword, u"ZADD"_qs},
          ws,
          {K::identifier, u"k"_qs},
          ws,
          {K::keyword, u"nx"_qs},
          ws,
          {K::keyword, u"withscores"_qs}}},
    });
}

// The input is Redis text because its numbers follow strtod, which takes its decimal sign from the
// C locale.
TEST(SQLLexer, NumbersIgnoreProcessLocale) {
    // Qt sets the C library locale from the environment; a comma-decimal locale must not make
    // 1.5 stop being a number.
    std::vector<Token> t;
    {
        // Must be alive while the text is lexed, so both stand in this block; the token list is
        // declared outside so it can be checked afterwards.
        const velto::test::DecimalCommaLocale german;
        // If the locale could not be set, the test has to stop here, since it would otherwise pass
        // without having tried a decimal comma.
        ASSERT_TRUE(german.active()) << german.failure();
        t = SQLLexer(u"SET 1.5"_qs, SQLDialect::redis).tokens();
    }
    // The command, the space and the number; a value split at its dot would give more.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[2].kind, K::number);
}

TEST(SQLLexer, NextTokenAndSubstring) {
    const SQLLexer lexer(u"a \\x"_qs, SQLDialect::postgres);
    // The two calls differ in their second argument alone, yet both must return the command over
    // {2, 4}, because in PostgreSQL a backslash begins one anywhere on a line.
    EXPECT_EQ(lexer.nextToken(2, true, true), (Token{K::metaCommand, {2, 4}, false}));
    EXPECT_EQ(lexer.nextToken(2, false, true), (Token{K::metaCommand, {2, 4}, false}));
    EXPECT_EQ(lexer.substring({0, 1}), u"a"_qs);
    // One character but two code units, so the range {0, 1} or {1, 2} cuts it in half. Each half
    // alone becomes U+FFFD, while the whole pair stays as it is.
    const QString pair = QStringLiteral("\U0001F600");
    EXPECT_EQ(stringFromUTF16(pair, 0, 2), pair);
    EXPECT_EQ(stringFromUTF16(pair, 0, 1), QString(QChar(0xFFFD)));
    EXPECT_EQ(stringFromUTF16(pair, 1, 2), QString(QChar(0xFFFD)));
    // Long texts are copied eight units a step: surrogates anywhere in a block, or in the
    // units after the last whole block, are still found.
    const QString a(19, u'a');
    // With 19 units there are two blocks of eight and three units left over. The positions are the
    // first unit, the last of block one, the first of block two, one in the middle of that block
    // and the last unit of the remainder.
    for (qsizetype at : {0, 7, 8, 13, 18}) {
        SCOPED_TRACE(at);
        QString lone = a;
        // A low surrogate with no high one before it, so it counts as lone wherever it is put.
        lone[at] = QChar(0xDC00);
        QString repaired = a;
        repaired[at] = QChar(0xFFFD);
        EXPECT_EQ(stringFromUTF16(lone, 0, lone.size()), repaired);
        // The pair is inserted, not written over, so the text grows to 21 units. At position 7 its
        // halves fall into different blocks, at units 7 and 8, and must still be recognised as a
        // pair.
        const QString paired = a.left(at) + pair + a.mid(at);
        EXPECT_EQ(stringFromUTF16(paired, 0, paired.size()), paired);
        EXPECT_EQ(stringFromUTF16(a, 0, a.size()), a);
    }
}

TEST(SQLLexer, MongoRegexAttemptsStayLinear) {
    // Every '/' after '(' tried a regex literal up to the line end; a long line of unclosed
    // attempts made lexing quadratic in the line length (a pasted line could hang the editor).
    QString text;
    // Each repetition opens a character class that never closes, so an attempt would run to the
    // end of the 400,000-unit text. Without remembering the failure, 100,000 attempts of 200,000
    // units on average make about 20 billion steps. No time limit is asserted: a return to that
    // shows as a test that hardly ends.
    for (int i = 0; i < 100000; ++i) {
        text += u"( /["_qs;
    }
    const auto tokens = SQLLexer(text, SQLDialect::mongodb).tokens();
    // Four tokens per repetition: parenthesis, space, slash, bracket.
    ASSERT_EQ(tokens.size(), 400000u);
    EXPECT_EQ(tokens[2].kind, K::op);
    EXPECT_EQ(tokens[3].kind, K::openBracket);
    // The memo changes nothing where a literal does close.
    const auto closed = lex(u"( /[ ( /a/"_qs, SQLDialect::mongodb);
    // The first attempt fails at the unclosed class, and the later literal must still be found: it
    // is the eighth token, after the parenthesis, space, slash, bracket, space, parenthesis and
    // space.
    ASSERT_EQ(closed.size(), 8u);
    EXPECT_EQ(closed[7], (Tok{K::string, u"/a/"_qs}));
}

// Large token arrays are filled a window at a time (and regrown when the text is denser than
// the first reservation): the tokens must be the same as for any text.
TEST(SQLLexer, LargeTextsLexAsSmallOnes) {
    struct Row {
        const char* name;
        // The unit must lex the same alone as between its copies, or the counts below go wrong. A
        // unit with blanks at both ends would not do, since the two would join into one token.
        QString unit;                 // repeated to make the text
        // Written out by hand, so that the kinds are not merely compared with what the lexer
        // itself says.
        std::vector<TokenKind> kinds; // the kinds of one repetition
    };
    const std::vector<Row> rows = {
        {"statements",
         u"SELECT 1;\n"_qs,
         {K::keyword, K::whitespace, K::number, K::semicolon, K::whitespace}},
        {"denser than the first reservation", u";"_qs, {K::semicolon}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // About three million code units whatever the unit's length: 314,572 copies of the
        // ten-unit statement, which make 1,572,860 tokens, or 3,145,728 semicolons with a token
        // for each code unit.
        const qsizetype repeats = (3 << 20) / row.unit.size();
        const QString text = row.unit.repeated(repeats);
        const std::vector<Token> tokens = SQLLexer(text, SQLDialect::postgres).tokens();
        // An ASSERT, because the loop below walks the list by repetition and would report nonsense
        // for a list of the wrong length.
        ASSERT_EQ(tokens.size(), size_t(repeats) * row.kinds.size());
        // One unit lexed alone supplies the reference ranges; those of the long text are the same
        // ones moved along.
        const std::vector<Token> head = SQLLexer(row.unit, SQLDialect::postgres).tokens();
        ASSERT_EQ(head.size(), row.kinds.size());
        for (size_t i = 0; i < tokens.size(); ++i) {
            // Token i is token k of its repetition, moved by the repetitions before it. For the
            // statement row, i = 7 gives k = 2 and a shift of 10: the number at {7, 8} in the unit
            // is expected at {17, 18}.
            const size_t k = i % head.size();
            const qsizetype shift = qsizetype(i / head.size()) * row.unit.size();
            const Token expected(row.kinds[k],
                                 TextRange{head[k].lower() + shift, head[k].upper() + shift});
            // Compared by hand and ended at the first difference, because a single lost token
            // would make millions of later ones differ as well. FAIL returns from the test, so
            // rows after this one are not tried.
            if (tokens[i] != expected) {
                FAIL() << "token " << i << " differs";
            }
        }
    }
}
