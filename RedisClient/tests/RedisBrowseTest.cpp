/*
 * Checks the parts of a key browse that need no server: the request's command text, the split of
 * its conditions between SCAN's arguments and the rows, the comparison of cells, and the texts
 * made from keys and values. Most request tests start from request() and change the fields under
 * test. The tables of cases name each entry through SCOPED_TRACE, so a failure says which one
 * broke. The value tests pass hand-built replies to valueText together with a type name and a
 * total, and the total decides whether a collection's text ends in a note that it was cut.
 */
#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisCell.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velto {
namespace {

using F = FilterOperator;

// With matchAll true the filters are joined by AND, with false by OR. The pattern user:* matters
// to the callers: it decides which key conditions can be folded into the MATCH text.
RedisBrowse request(QList<RedisBrowse::Filter> filters, bool matchAll = true) {
    RedisBrowse r;
    r.pattern = QStringLiteral("user:*");
    r.columns = RedisBrowse::builtInColumns();
    r.filters = std::move(filters);
    r.matchAll = matchAll;
    r.limit = 1000;
    r.relation = 0x80000001u;
    return r;
}

TEST(RedisBrowseTest, TextRoundTripsAndRejectsLookalikes) {
    RedisBrowse r = request({{QStringLiteral("key"), F::startsWith, QStringLiteral("user:1")}});
    // These fields get values other than the plain request's, so that one lost on the way through
    // the text makes the comparison fail. 4294967295 is the largest uint32_t and would not survive
    // a signed 32-bit read. The blanks around s:* have to come back as well, since trimming is
    // left to matchText().
    r.database = 3;
    r.relation = 4294967295u;
    r.descending = false;
    r.keys = QStringList{QStringLiteral("a"), QStringLiteral("ü")};
    r.matchPattern = QStringLiteral(" s:* ");
    EXPECT_EQ(RedisBrowse::fromCommand(r.commandText()), r);
    RedisBrowse plain = request({});
    const QString text = plain.commandText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("#velto-browse {")));
    // Fields still at their defaults are left out of the text, and reading it back must fill in
    // the same defaults.
    EXPECT_FALSE(text.contains(QStringLiteral("descending")));
    EXPECT_FALSE(text.contains(QStringLiteral("matchPattern")));
    EXPECT_EQ(RedisBrowse::fromCommand(plain.commandText()), plain);

    QString noLimit = text;
    noLimit.replace(QStringLiteral("\"limit\":1000,"), QString());
    // The replacement depends on how the JSON is laid out. If it matched nothing, noLimit would
    // still be a valid command and the loop below would fail for a misleading reason.
    ASSERT_NE(noLimit, text);
    // The prefix with its blank is 14 characters, so mid(14) starts at the brace and the first
    // entry lacks only that blank. The others have a blank in front, no limit, and an operator
    // name that doesn't exist. Each must be refused outright, not read with a guess.
    for (const QString& bad :
         {QStringLiteral("#velto-browse") + text.mid(14), QStringLiteral(" ") + text, noLimit,
          r.commandText().replace(QStringLiteral("startsWith"), QStringLiteral("beginsWith"))}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(RedisBrowse::fromCommand(bad));
    }
}

TEST(RedisBrowseTest, ResultColumns) {
    RedisBrowse r = request({});
    r.columns = QStringList{"key", "ttl", "size", "value", "name"};
    const QList<PGColumn> columns = r.resultColumns();
    ASSERT_EQ(columns.size(), 5);
    // PostgreSQL type OIDs: 20 is int8, for ttl and size, and 25 is text, for the rest. "name" is
    // not a built-in column and falls back to text.
    const QList<uint32_t> types{25, 20, 20, 25, 25};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(columns[i].typeOID, types[i]);
        // Column numbers count from 1 in the order of r.columns.
        EXPECT_EQ(columns[i].tableColumn, i + 1);
        EXPECT_EQ(columns[i].tableOID, r.relation);
    }
    EXPECT_EQ(RedisBrowse::countColumns().value(0).name, QStringLiteral("count"));
}

TEST(RedisBrowseTest, MatchAndTypeArguments) {
    // raw becomes matchPattern. match and type are what SCAN is given, and clientFilters is how
    // many conditions remain to be checked on the rows.
    struct Case {
        const char* name;
        QList<RedisBrowse::Filter> filters;
        bool matchAll;
        std::optional<QString> raw;
        QString match;
        std::optional<QString> type;
        qsizetype clientFilters;
    };
    // Under AND, one key condition can narrow MATCH if it fits the pattern: user:1 lies under
    // user:*, giving user:1*, while admin doesn't, so the pattern stays and the condition moves to
    // the rows. A second key or type condition also stays on the rows. Under OR nothing may be
    // pushed down, because SCAN would drop keys that pass by the other condition. A raw pattern
    // that isn't blank is trimmed and replaces the key conditions altogether, leaving none for the
    // rows.
    const QList<Case> cases{
        {"contains escapes", {{"key", F::contains, "a*b"}}, true, {}, "user:*a\\*b*", {}, 0},
        {"startsWith under pattern",
         {{"key", F::startsWith, "user:1"}},
         true,
         {},
         "user:1*",
         {},
         0},
        {"startsWith elsewhere", {{"key", F::startsWith, "admin"}}, true, {}, "user:*", {}, 1},
        {"like", {{"key", F::like, "user:%_x"}}, true, {}, "user:*?x", {}, 0},
        {"equals escapes", {{"key", F::equals, "user:[1]"}}, true, {}, "user:\\[1\\]", {}, 0},
        {"OR keeps the pattern",
         {{"key", F::startsWith, "user:"}, {"type", F::equals, "hash"}},
         false,
         {},
         "user:*",
         {},
         2},
        {"type lowercased", {{"type", F::equals, "Hash"}}, true, {}, "user:*", "hash", 0},
        {"type notEquals", {{"type", F::notEquals, "hash"}}, true, {}, "user:*", {}, 1},
        {"raw pattern wins",
         {{"key", F::startsWith, "user:1"}, {"key", F::endsWith, "z"}},
         true,
         "  session:*  ",
         "session:*",
         {},
         0},
        {"blank raw pattern", {}, true, "   ", "user:*", {}, 0},
        {"second key filter on rows",
         {{"key", F::startsWith, "user:a"}, {"key", F::endsWith, "z"}},
         true,
         {},
         "user:a*",
         {},
         1},
        {"two types",
         {{"type", F::equals, "hash"}, {"type", F::equals, "string"}},
         true,
         {},
         "user:*",
         "hash",
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RedisBrowse r = request(c.filters, c.matchAll);
        r.matchPattern = c.raw;
        EXPECT_EQ(r.matchText(), c.match);
        EXPECT_EQ(r.typeFilter(), c.type);
        EXPECT_EQ(r.clientFilters().size(), c.clientFilters);
        EXPECT_EQ(r.needsClientFilter(), c.clientFilters > 0);
    }
}

TEST(RedisBrowseTest, CellMatches) {
    struct Case {
        const char* name;
        F op;
        PGCellText cell;
        QString value;
        bool holds;
    };
    // Two numbers compare as numbers, so 10 is not less than 9 although it would be as text; a
    // leading blank makes " 12" text. NULL fails the comparisons and even notInList; here only
    // isNull accepts it. contains, startsWith and endsWith fold case, while equals on text and
    // like don't. In like, % stops at a line break and regex characters stand for themselves. A
    // quoted list item keeps its comma.
    const QList<Case> cases{
        {"number greater", F::greater, QString("250"), "100", true},
        {"NULL not greater", F::greater, std::nullopt, "100", false},
        {"NULL not less", F::less, std::nullopt, "100", false},
        {"numbers equal", F::equals, QString("10.0"), "10", true},
        {"text case-sensitive", F::equals, QString("ABC"), "abc", false},
        {"contains folds case", F::contains, QString("XABCX"), "abc", true},
        {"text order", F::less, QString("a"), "b", true},
        {"number order", F::less, QString("10"), "9", false},
        {"blank is text", F::equals, QString(" 12"), "12", false},
        {"hex number", F::equals, QString("0x1F"), "31", true},
        {"like prefix", F::like, QString("user:1"), "user%", true},
        {"like case", F::like, QString("User:1"), "user%", false},
        {"like one", F::like, QString("abc"), "a_c", true},
        {"like one only", F::like, QString("abbc"), "a_c", false},
        {"like no line break", F::like, QString("a\nc"), "a%c", false},
        {"like regex chars", F::like, QString("a.b(c)"), "a.b(%)", true},
        {"in quoted item", F::inList, QString("b,c"), "a, \"b,c\"", true},
        {"in not split", F::inList, QString("b"), "a, \"b,c\"", false},
        {"notIn NULL", F::notInList, std::nullopt, "a", false},
        {"isNull", F::isNull, std::nullopt, "", true},
        {"isNotNull", F::isNotNull, QString(""), "", true},
        {"starts folded", F::startsWith, QString("User:1"), "user:", true},
        {"ends", F::endsWith, QString("abc"), "BC", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RedisBrowse::cellMatches(c.op, c.cell, c.value), c.holds);
    }
}

TEST(RedisBrowseTest, RowsAgainstConditions) {
    // A negated condition on any column must hold for every cell, and NULL counts as not
    // containing the text. The one cell "ax" is therefore enough to fail the row, whereas plain
    // contains needs just one matching cell.
    RedisBrowse any = request({{RedisBrowse::anyColumn(), F::notContains, "x"}});
    EXPECT_TRUE(any.matches({QString("a"), std::nullopt, QString("b"), std::nullopt, QString()}));
    EXPECT_FALSE(any.matches({QString("ax"), std::nullopt, QString("b"), std::nullopt, QString()}));
    any.filters = {{RedisBrowse::anyColumn(), F::contains, "x"}};
    EXPECT_TRUE(any.matches({QString("a"), QString("x"), std::nullopt, std::nullopt, QString()}));

    // A condition on a column the request doesn't have sees NULL: isNull holds and equals fails.
    RedisBrowse missing = request({{"name", F::isNull, ""}});
    EXPECT_TRUE(missing.matches({QString("k"), QString("string")}));
    missing.filters = {{"name", F::equals, "a"}};
    EXPECT_FALSE(missing.matches({QString("k"), QString("string")}));

    // The server's TYPE took the first, so only the second is left and no row can pass.
    RedisBrowse two = request({{"type", F::equals, "hash"}, {"type", F::equals, "string"}});
    EXPECT_FALSE(two.matches({QString("k"), QString("hash")}));
    // With OR no type goes to the server, so both conditions are still checked here and the first
    // lets the hash through.
    RedisBrowse either =
        request({{"type", F::equals, "hash"}, {"type", F::equals, "string"}}, false);
    EXPECT_TRUE(either.matches({QString("k"), QString("hash")}));
}

// The sorted-set text is written by hand for speed; it must stay what QJsonDocument
// writes, down to how a score prints (integers up to 2^53, shortest form, null for inf).
TEST(RedisBrowseTest, SortedSetTextIsQJsonDocumentsOwn) {
    // 9007199254740992 is 2^53 and 9007199254740994 is the next double after it, so the pair
    // straddles the switch in how integers print. Infinities and NaN have no JSON number.
    const double scores[] = {0,
                             -0.0,
                             2.5,
                             -3,
                             1e15,
                             9007199254740992.0,
                             9007199254740994.0,
                             1e16,
                             1e21,
                             1e-7,
                             0.1,
                             -1.5e300,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    // Quotes, backslashes, control characters, DEL and multi-byte UTF-8 each test the escaping.
    // The 15 scores cycle through these six, so each is used at least twice.
    const char* members[] = {"a", "q\"uote", "back\\slash", "tab\tnl\n", "\x01\x1f\x7f", "ü€"};
    QList<RedisValue> flat;
    QJsonArray expected;
    int m = 0;
    for (const double score : scores) {
        const QByteArray member = members[m++ % std::size(members)];
        flat.append(RedisValue::bulk(member));
        flat.append(RedisValue::fromDouble(score));
        expected.append(QJsonArray{QString::fromUtf8(member), score});
    }
    const QString json = QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact));
    // The total counts pairs, not reply elements: 30 elements make 15, which equals what is shown,
    // so no cut note is added.
    EXPECT_EQ(RedisBrowse::valueText(RedisValue::array(flat), "zset", flat.size() / 2), json);
}

TEST(RedisBrowseTest, ACellReadsBackAsTheBytesItWasMadeFrom) {
    // Escaped cells were read as their display text, quotes included.
    struct Row {
        const char* name;
        QByteArray bytes;
    };
    // The explicit lengths fix the byte count; without one, the literal starting with NUL would
    // give an empty array. The b is spelled \x62 because \xffb would be read as a single hex
    // escape.
    const Row rows[] = {
        {"binary", QByteArray("a\x01\x02\xff\x62")},
        {"nul and quotes", QByteArray("\0\"\\\xfe", 4)},
        {"a scalar among bad bytes", QByteArray("\xc3\xbc\x80", 3)},
        {"utf-8", QByteArray("plain ü")},
        {"empty", QByteArray()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(redis::cellBytes(RedisBrowse::keyText(row.bytes)), row.bytes);
    }
    // The text must be exactly one closed quoted string. A second string or a missing end quote
    // gives nullopt, not the part read so far.
    EXPECT_EQ(redis::escapedBytes("\"a\\x41\""), QByteArray("aA"));
    EXPECT_EQ(redis::escapedBytes("\"a\" \"b\""), std::nullopt);
    EXPECT_EQ(redis::escapedBytes("\"open"), std::nullopt);
}

TEST(RedisBrowseTest, ValueTexts) {
    // The cut notes group digits by the default locale, which is shared by the whole process. It
    // is fixed here for the commas in 2,000,000 and set back to the system's at the end.
    QLocale::setDefault(QLocale(QLocale::English));
    const QByteArray big(65536, 'a');
    EXPECT_EQ(RedisBrowse::valueText(RedisValue::bulk(big), "string", 2000000),
              QString::fromLatin1(big) + QStringLiteral(" … (2,000,000 bytes)"));
    // A large total alone adds no note: this one-byte reply comes back bare.
    EXPECT_EQ(RedisBrowse::valueText(RedisValue::bulk("x"), "string", 1048576), "x");
    EXPECT_EQ(RedisBrowse::keyText(QByteArray("\xff\x00", 2)).front(), u'"');
    EXPECT_EQ(RedisBrowse::keyText("ü"), QStringLiteral("ü"));

    QList<RedisValue> list;
    for (int i = 0; i < 1000; ++i) {
        list.append(RedisValue::bulk(QByteArray::number(i)));
    }
    EXPECT_TRUE(RedisBrowse::valueText(RedisValue::array(list), "list", 5000)
                    ->endsWith(QStringLiteral("\"999\"] … (1,000 of 5,000)")));
    // Set members are sorted, so the text doesn't depend on the order of the reply.
    EXPECT_EQ(
        RedisBrowse::valueText(RedisValue::array({RedisValue::bulk("b"), RedisValue::bulk("a"),
                                                  RedisValue::bulk("c")}),
                               "set", 3),
        QStringLiteral("[\"a\",\"b\",\"c\"]"));
    // A sorted set may arrive as a flat list with scores as strings or, as in RESP3, as pairs with
    // doubles. Both must give the same text, with scores as JSON numbers.
    const RedisValue flat = RedisValue::array({RedisValue::bulk("a"), RedisValue::bulk("1"),
                                               RedisValue::bulk("b"), RedisValue::bulk("2.5")});
    const RedisValue resp3 = RedisValue::array(
        {RedisValue::array({RedisValue::bulk("a"), RedisValue::fromDouble(1)}),
         RedisValue::array({RedisValue::bulk("b"), RedisValue::fromDouble(2.5)})});
    for (const RedisValue& zset : {flat, resp3}) {
        EXPECT_EQ(RedisBrowse::valueText(zset, "zset", 2),
                  QStringLiteral("[[\"a\",1],[\"b\",2.5]]"));
    }
    EXPECT_EQ(
        RedisBrowse::valueText(RedisValue::array({RedisValue::bulk("f"), RedisValue::bulk("1"),
                                                  RedisValue::bulk("g"), RedisValue::bulk("x\ny")}),
                               "hash", 2),
        QStringLiteral("{\"f\":\"1\",\"g\":\"x\\ny\"}"));
    // A stream entry is an id followed by a flat list of fields and values; the id becomes the
    // object's first member.
    const RedisValue stream = RedisValue::array(
        {RedisValue::array({RedisValue::bulk("2-0"),
                            RedisValue::array({RedisValue::bulk("f"), RedisValue::bulk("v")})})});
    EXPECT_EQ(RedisBrowse::valueText(stream, "stream", 250),
              QStringLiteral("[{\"id\":\"2-0\",\"f\":\"v\"}] … (1 of 250)"));
    // A type without a known layout gives nullopt, not an empty text.
    EXPECT_EQ(RedisBrowse::valueText(RedisValue::bulk("x"), "MBbloom--", 0), std::nullopt);
    // A bare double keeps its ".0" here, unlike a sorted set's score, where 1 prints as 1.
    EXPECT_EQ(RedisBrowse::replyText(RedisValue::fromDouble(3)), QStringLiteral("3.0"));
    EXPECT_EQ(RedisBrowse::replyText(RedisValue::error("ERR")), std::nullopt);
    QLocale::setDefault(QLocale::system());
}

} // namespace
} // namespace velto
