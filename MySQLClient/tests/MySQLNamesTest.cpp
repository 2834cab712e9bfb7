// Type ids, table ids, versions, verbs, tags, literals and parameter substitution.

#include "MySQLClient/MySQLNames.h"
#include "ClientCore/PGError.h"
#include "MySQLClient/MySQLColumn.h"
#include "MySQLClient/MySQLTypes.h"

#include <gtest/gtest.h>

using namespace velto;

// Pins down how MySQL names, types and statements are turned into the PostgreSQL-style forms the
// rest of the client works with: type numbers, table ids, command tags and $n parameters. Most
// tests walk a table of inputs and expected results, with a trace that names the failing row. The
// functions are called directly and the tests share no state, so they can run in any order. The
// later tests cover quoting and parameter substitution, where a wrong result would change what the
// server runs.
TEST(MySQLTypes, ResultColumnTypes) {
    // Charset 63 is MySQL's binary one and decides between bytes (17) and text (25) for the string
    // and blob types. Flag 0x20 means unsigned and moves an integer to a type that holds its whole
    // range: int becomes int8 (20), and bigint becomes numeric (1700), because
    // 18446744073709551615 doesn't fit int8. Unsigned tinyint stops at 255, so int2 (21) is
    // enough.
    struct Row {
        const char* name;
        uint8_t type;
        uint16_t charset;
        uint16_t flags;
        uint32_t oid;
    } rows[] = {
        {"varchar binary", 253, 63, 0, 17},
        {"varchar text", 253, 45, 0, 25},
        {"blob with text charset", 252, 45, 0, 25},
        {"geometry", 255, 63, 0, 17},
        {"unsigned int", 3, 63, 0x20, 20},
        {"signed int", 3, 63, 0, 23},
        {"unsigned bigint", 8, 63, 0x20, 1700},
        // 65,535 overflows int2: unsigned SMALLINT is int4.
        {"unsigned smallint", 2, 63, 0x20, 23},
        {"signed smallint", 2, 63, 0, 21},
        {"unsigned tinyint", 1, 63, 0x20, 21},
        {"NULL", 6, 63, 0, 25},
        {"enum", 247, 45, 0, 25},
        {"set", 248, 45, 0, 25},
        {"year", 13, 63, 0, 23},
        {"newdecimal", 246, 63, 0, 1700},
        {"datetime", 12, 63, 0, 1114},
        {"json", 245, 45, 0, 114},
        {"bit", 16, 63, 0, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MySQLColumn c;
        c.type = row.type;
        c.characterSet = row.charset;
        c.flags = row.flags;
        EXPECT_EQ(MySQLTypes::typeOID(c), row.oid);
    }
}

TEST(MySQLTypes, DeclaredTypes) {
    // Here the type comes as text from a table's declaration. The type name matches in any case
    // ("INT", "Vector"), "unsigned" is found in the full column type, and the binary flag turns
    // varchar from 25 into 17. A name that still carries its width, such as "int(11)", isn't
    // recognised and falls back to text.
    struct Row {
        const char* dataType;
        const char* columnType;
        bool binary;
        uint32_t oid;
    } rows[] = {
        {"INT", "int(10) unsigned", false, 20},
        {"bigint", "bigint(20) unsigned", false, 1700},
        {"smallint", "smallint(5) unsigned", false, 23},
        {"smallint", "smallint(6)", false, 21},
        {"Vector", "vector(3)", false, 17},
        {"varchar", "varchar(20)", false, 25},
        {"varchar", "varchar(20)", true, 17},
        {"int(11)", "int(11)", false, 25},
        {"tinyint", "tinyint(1)", false, 21},
        {"enum", "enum('a')", false, 25},
        {"timestamp", "timestamp", false, 1114},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.columnType);
        EXPECT_EQ(MySQLTypes::typeOID(row.dataType, row.columnType, row.binary), row.oid);
    }
    // The letters follow PostgreSQL's type categories: S for strings, U for user-defined, D for
    // dates and times, N for numbers. Json is grouped with the strings here.
    EXPECT_EQ(MySQLTypes::typeCategory(114), "S");
    EXPECT_EQ(MySQLTypes::typeCategory(17), "U");
    EXPECT_EQ(MySQLTypes::typeCategory(1114), "D");
    EXPECT_EQ(MySQLTypes::typeCategory(1700), "N");
}

TEST(MySQLNames, TableIDs) {
    // Pins the exact number, so any change to how the id is worked out from the two names fails
    // here.
    EXPECT_EQ(MySQLNames::tableOID("app", "users"), 0xF09624DEu);
    // Case is kept: on a case-sensitive server these are two tables.
    EXPECT_NE(MySQLNames::tableOID("app", "Users"), MySQLNames::tableOID("app", "users"));
    EXPECT_NE(MySQLNames::tableOID("app", ""), MySQLNames::tableOID("app", "users"));
    // The top bit is set even when both names are empty; 0xF09624DE above has it too.
    EXPECT_TRUE(MySQLNames::tableOID("", "") & 0x80000000u);
}

TEST(MySQLNames, ServerVersions) {
    // The number is major * 10000 + minor * 100 + patch, so 10.11.6 gives 101106 and a missing
    // patch counts as 0. MariaDB's leading "5.5.5-" is dropped first. The display text keeps the
    // digits and dots and adds "-MariaDB" when the server names itself so, dropping tails such as
    // "-log". A part too large for an integer counts as 0 in the number, hence 100 for the last
    // row, but stays whole in the text.
    struct Row {
        const char* text;
        int64_t number;
        const char* display;
    } rows[] = {
        {"5.5.5-10.11.6-MariaDB-log", 101106, "10.11.6-MariaDB"},
        {"8.0.36", 80036, "8.0.36"},
        {"8.0.36-0ubuntu0.22.04.1", 80036, "8.0.36"},
        {"8.4", 80400, "8.4"},
        {"11.4.2-MariaDB", 110402, "11.4.2-MariaDB"},
        {"", 0, ""},
        {"MariaDB", 0, "-MariaDB"},
        {"99999999999999999999.1", 100, "99999999999999999999.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MySQLNames::serverVersionNumber(row.text), row.number);
        EXPECT_EQ(MySQLNames::serverVersionText(row.text), row.display);
    }
}

TEST(MySQLNames, StatementVerbs) {
    struct Row {
        const char* text;
        QStringList verbs;
    } rows[] = {
        {"insert into t values (1); update t set a = 'x;y'; -- note; drop\ndelete from t",
         {"INSERT", "UPDATE", "DELETE"}},
        {";;select 1", {"SELECT"}},
        {"(select 1)", {"SELECT"}},
        {"SELECT/*x*/1", {"SELECT"}},
        {"select 1 /*/; update t */", {"SELECT"}},
        {"select 'it\\'s;'; call p()", {"SELECT", "CALL"}},
        {"select `a;b`; # c;\nshow tables", {"SELECT", "SHOW"}},
        // Letters past U+FFFF are one scalar each, in quotes or in a word.
        {"select '\xF0\x9D\x94\xB8;'; \xF0\x9D\x94\xB8\xF0\x9D\x94\xB9x 1",
         {"SELECT", QString::fromUtf8("\xF0\x9D\x94\xB8\xF0\x9D\x94\xB9X")}},
        {"", {}},
        // What an executable comment holds is what the server runs: its verb was none, and
        // the statement was shown as "OK".
        {"/*!40014 SET @x=5 */; /*M!100100 delete from t */; select 1 /*!, 2 */",
         {"SET", "DELETE", "SELECT"}},
        {"/*!99999 */ insert into t values (1)", {"INSERT"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MySQLNames::statementVerbs(QString::fromUtf8(row.text)), row.verbs);
    }
}

TEST(MySQLNames, CommandTags) {
    // Tags take PostgreSQL's form, where INSERT has a 0 before the count. REPLACE is reported as
    // INSERT, a verb such as CREATE carries no count, and no verb at all gives "OK".
    struct Row {
        const char* verb;
        uint64_t rows;
        const char* tag;
    } rows[] = {{"INSERT", 3, "INSERT 0 3"}, {"REPLACE", 2, "INSERT 0 2"},
                {"DELETE", 0, "DELETE 0"},   {"UPDATE", 7, "UPDATE 7"},
                {"CREATE", 0, "CREATE"},     {"", 5, "OK"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.verb);
        const PGCommandResult tag = MySQLNames::commandTag(row.verb, row.rows);
        EXPECT_EQ(tag.tag, row.tag);
        // The count is kept even when the tag text doesn't show it, as with the 5 rows behind
        // "OK".
        EXPECT_EQ(tag.rows, int64_t(row.rows));
    }
}

TEST(MySQLNames, QuotedLiterals) {
    // NUL and 0x1A are added as QChars because a NUL inside the C string would end it early.
    const QString text = QString::fromUtf8("a'b\\c\nd\re") + QChar(0) + QChar(0x1A) + "\"";
    // With backslash escapes on, the control characters become letters (0x1A is written \Z). The
    // double quote needs no escape inside single quotes.
    EXPECT_EQ(MySQLNames::quoteString(text, false),
              QString::fromUtf8("'a\\'b\\\\c\\nd\\re\\0\\Z\"'"));
    // With backslash escapes off, a backslash is an ordinary character and escaping would add to
    // the value, so only the single quote is doubled.
    EXPECT_EQ(MySQLNames::quoteString(text, true),
              "'a''b\\c\nd\re" + QString(QChar(0)) + QChar(0x1A) + "\"'");
}

TEST(MySQLNames, ParametersBecomeHexLiteralsOnlyAtPlaceholders) {
    QList<std::optional<QString>> ten;
    for (int i = 1; i <= 10; ++i) {
        ten.append(QString::number(i));
    }
    // Only $1 and $10 are placeholders here. The others are quoted, part of a word, after another
    // dollar sign, numbered 0, or in a comment. $10 must be read whole, not as $1 followed by a 0:
    // its value "10" becomes X'3130'. The literal brings its own leading space, hence the two
    // spaces in the result.
    const QString text = QStringLiteral("select $1, '$1', x$1, $$1, $0, $10 -- $2");
    EXPECT_EQ(MySQLNames::substituteParameters(text, ten, false),
              "select  _utf8mb4 X'31', '$1', x$1, $$1, $0,  _utf8mb4 X'3130' -- $2");
    try {
        MySQLNames::substituteParameters(text, {QStringLiteral("1")}, false);
        FAIL() << "a missing $10 was accepted";
    } catch (const PGError& e) {
        EXPECT_EQ(e, PGError(PGError::Kind::server, QStringLiteral("There is no parameter $10")));
    }
    // A null value becomes the bare keyword, without the charset prefix or hex digits.
    EXPECT_EQ(MySQLNames::substituteParameters("select $1", {std::nullopt}, false), "select NULL");
    EXPECT_EQ(MySQLNames::substituteParameters("", {}, false), "");
    // A number too long for an integer must be refused, not wrapped round to some other parameter.
    EXPECT_THROW(MySQLNames::substituteParameters("select $99999999999999999999999", ten, false),
                 PGError);
    // A letter past U+FFFF before "$1" keeps it text, as a letter of the first plane does;
    // a symbol there doesn't.
    EXPECT_EQ(MySQLNames::substituteParameters(
                  QString::fromUtf8("select '\xF0\x9D\x94\xB8$1', \xF0\x9D\x94\xB8$1, "
                                    "\xF0\x9F\x98\x80$1"),
                  ten, false),
              QString::fromUtf8("select '\xF0\x9D\x94\xB8$1', \xF0\x9D\x94\xB8$1, "
                                "\xF0\x9F\x98\x80 _utf8mb4 X'31'"));
    // Comments and quoted runs are copied whole; "--" needs white space to be a comment.
    EXPECT_EQ(
        MySQLNames::substituteParameters("select 1--$1\n/* $1 */ \"$1\" `$1` # $1", ten, false),
        "select 1-- _utf8mb4 X'31'\n/* $1 */ \"$1\" `$1` # $1");
}

TEST(MySQLNames, NoValueCanLeaveItsLiteral) {
    // Every quote, backslash and multibyte lead byte is hex digits on the wire, whatever
    // SET NAMES chose: 0xBF 0x27 is a gbk character that would eat a backslash escape.
    const QString hostile = QString::fromUtf8("\xC2\xBF' OR 1=1 -- \\'");
    const QString sql = MySQLNames::substituteParameters("select $1", {hostile}, false);
    EXPECT_EQ(sql, "select  _utf8mb4 X'" + QString::fromLatin1(hostile.toUtf8().toHex()) + "'");
    // The first 7 characters are "select ", so the loop looks at just the text put in for $1.
    for (QChar c : sql.mid(7)) {
        EXPECT_TRUE(c.unicode() < 0x80) << "non-ASCII in the literal";
    }
    // The two quotes are the ones around the hex digits; a third would mean the value had ended
    // its own literal.
    EXPECT_EQ(sql.count(QLatin1Char('\'')), 2);
    EXPECT_FALSE(sql.contains(QLatin1Char('\\')));
}

TEST(MySQLNames, NoBackslashEscapesModeEndsQuotedRunsAtTheQuote) {
    QList<std::optional<QString>> one{QStringLiteral("v")};
    // With escapes the run is 'a\' $1' and the $1 is quoted text; without, the run ends
    // after the backslash and $1 is a placeholder.
    EXPECT_EQ(MySQLNames::substituteParameters("select 'a\\' $1'", one, false), "select 'a\\' $1'");
    // The quoted run is now 'a\' and "v" goes in as X'76'. The two quotes at the end are an empty
    // string, which keeps the text balanced.
    EXPECT_EQ(MySQLNames::substituteParameters("select 'a\\' $1 ''", one, true),
              "select 'a\\'  _utf8mb4 X'76' ''");
}
