/*
 * Checks how Redis replies become table rows, without a server: replies are built by hand and
 * compared with the expected cells. RedisShape::forCommand picks a layout from the command's
 * words, and shapeReply applies it to the reply, giving columns, rows, a tag, a count and notices.
 * Single values turn into text and a type through RedisCell, and RowSink gathers them and settles
 * each column's type. The short helpers at the top build replies and commands and read names and
 * types back. The last tests cover replies from several nodes, pub/sub messages and MONITOR lines,
 * which have row builders of their own.
 */
#include "RedisClient/RedisShape.h"
#include "RedisClient/RedisCell.h"

#include <gtest/gtest.h>

#include <limits>

using namespace velto;

namespace {

// The QByteArray made here ends at the first zero byte, so values that contain one are built below
// with an explicit length.
RedisValue b(const char* s) {
    return RedisValue::bulk(QByteArray(s));
}
RedisValue i(int64_t n) {
    return RedisValue::integer(n);
}

// The words keep their case, which lets a test pass "withscores" or "config" to show that the
// lookup ignores it.
RedisCommand command(std::initializer_list<const char*> words) {
    QList<RedisArgument> out;
    for (const char* w : words) {
        out.append(RedisArgument(QByteArray(w)));
    }
    return RedisCommand(out);
}

// Returns an optional so that it compares directly with a cell. t("") is an empty string and not
// equal to NULLCELL.
std::optional<QByteArray> t(const char* s) {
    return QByteArray(s);
}
const std::optional<QByteArray> NULLCELL;

// Goes the same way for each test: the layout comes from the command alone, then the reply is
// fitted to it. The command is passed again because the tag and the notice on the next scan step
// are made from its words. `queued` holds the commands sent since MULTI and matters for EXEC.
ShapedReply shape(const RedisValue& v, std::initializer_list<const char*> words,
                  const QList<QList<RedisArgument>>& queued = {}) {
    RedisCommand c = command(words);
    return RedisShape::shapeReply(v, RedisShape::forCommand(c), c, queued);
}

// A reply without columns gives an empty list here, so a test that cares about the difference
// looks at `columns` itself.
QStringList names(const ShapedReply& r) {
    QStringList out;
    for (const PGColumn& c : r.columns.value_or(QList<PGColumn>())) {
        out.append(c.name);
    }
    return out;
}

// The types are PostgreSQL OIDs: 16 boolean, 20 bigint, 25 text, 114 json, 701 double precision,
// 1184 timestamp with time zone, 1700 numeric.
QList<uint32_t> types(const ShapedReply& r) {
    QList<uint32_t> out;
    for (const PGColumn& c : r.columns.value_or(QList<PGColumn>())) {
        out.append(c.typeOID);
    }
    return out;
}

} // namespace

TEST(RedisCellTest, CellsOfEveryCase) {
    struct Row {
        const char* name;
        RedisValue value;
        // The reading asked for is a wish, not a promise. Under `number`, -5 and "1.5" get 701,
        // while "abc" falls back to text with 25.
        RedisCells cells;
        // Readable UTF-8, tabs and newlines pass unchanged. A zero byte or a broken sequence is
        // written as a backslash, x and two lower-case hex digits, so the lone byte C3 becomes
        // \xc3.
        std::optional<QByteArray> text;
        // Empty for a null: such a cell has no say in the type of its column.
        std::optional<uint32_t> type;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Whole doubles are written out in full below ten to the fifteenth: 999999999999999 keeps its
    // digits, 1e15 becomes "1e+15". Minus zero loses its sign. An error inside a reply is an
    // ordinary text cell with the prefix "(error)", and a nested array becomes JSON.
    const Row rows[] = {
        {"null under number", RedisValue::null(), RedisCells::number, std::nullopt, std::nullopt},
        {"binary bulk", RedisValue::bulk(QByteArray("hi\0", 3)), RedisCells::plain, t("hi\\x00"),
         25},
        {"binary bulk as json", RedisValue::bulk(QByteArray("hi\0", 3)), RedisCells::json,
         t("hi\\x00"), 114},
        {"UTF-8 bulk", b("caf\xC3\xA9"), RedisCells::plain, t("caf\xC3\xA9"), 25},
        {"lone lead byte", b("\xC3"), RedisCells::plain, t("\\xc3"), 25},
        {"tab and newline stay", b("a\tb\nc"), RedisCells::plain, t("a\tb\nc"), 25},
        {"negative integer", i(-5), RedisCells::plain, t("-5"), 20},
        {"integer as number", i(-5), RedisCells::number, t("-5"), 701},
        {"bulk as number", b("1.5"), RedisCells::number, t("1.5"), 701},
        {"text under number falls back", b("abc"), RedisCells::number, t("abc"), 25},
        {"double", RedisValue::fromDouble(2.5), RedisCells::plain, t("2.5"), 701},
        {"ten to the fifteenth", RedisValue::fromDouble(1e15), RedisCells::plain, t("1e+15"), 701},
        {"integral just below", RedisValue::fromDouble(999999999999999.0), RedisCells::plain,
         t("999999999999999"), 701},
        {"minus zero", RedisValue::fromDouble(-0.0), RedisCells::plain, t("0"), 701},
        {"big double", RedisValue::fromDouble(1e20), RedisCells::plain, t("1e+20"), 701},
        {"NaN", RedisValue::fromDouble(nan), RedisCells::plain, t("NaN"), 701},
        {"minus infinity", RedisValue::fromDouble(-inf), RedisCells::plain, t("-Infinity"), 701},
        {"boolean", RedisValue::boolean(true), RedisCells::plain, t("t"), 16},
        {"big number", RedisValue::bigNumber("123456789012345678901"), RedisCells::plain,
         t("123456789012345678901"), 1700},
        {"verbatim drops its format", RedisValue::verbatim("txt", "hello"), RedisCells::plain,
         t("hello"), 25},
        {"error", RedisValue::error("ERR bad"), RedisCells::plain, t("(error) ERR bad"), 25},
        {"array as JSON", RedisValue::array({i(1), b("a"), RedisValue::null()}), RedisCells::plain,
         t("[1,\"a\",null]"), 114},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RedisCell cell = RedisCell::from(row.value, row.cells);
        EXPECT_EQ(cell.text, row.text);
        EXPECT_EQ(cell.type, row.type);
    }
}

TEST(RedisCellTest, JsonText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A map whose keys are all strings can be a JSON object.
    EXPECT_EQ(
        redis::jsonText(RedisValue::map({{b("a"), i(1)}, {b("b"), RedisValue::boolean(true)}})),
        QByteArray(R"({"a":1,"b":true})"));
    // One key that isn't a string turns the whole map into a list of pairs, since JSON objects
    // take string keys: "c" is written as a pair too.
    EXPECT_EQ(redis::jsonText(RedisValue::map({{RedisValue::array({i(1)}), i(2)}, {b("c"), i(3)}})),
              QByteArray(R"([[[1],2],["c",3]])"));
    EXPECT_EQ(redis::jsonText(RedisValue::map({})), QByteArray("{}"));
    EXPECT_EQ(redis::jsonText(RedisValue::error("ERR bad")), QByteArray(R"("ERR bad")"));
    // JSON has no literal for NaN or the infinities, so they become strings. The spelling here is
    // "-inf", whereas a plain cell says "-Infinity".
    EXPECT_EQ(redis::jsonText(RedisValue::fromDouble(nan)), QByteArray(R"("NaN")"));
    EXPECT_EQ(redis::jsonText(RedisValue::fromDouble(-inf)), QByteArray(R"("-inf")"));
    EXPECT_EQ(redis::jsonText(RedisValue::fromDouble(1e20)), QByteArray("1e+20"));
    // Control characters take the long form with four upper-case hex digits, even the backspace,
    // for which JSON has a short one. The slash and the byte 7F pass as they are.
    EXPECT_EQ(redis::jsonQuoted(QString::fromUtf8("\"\\\x01\x1f\b/\x7f")),
              QByteArray("\"\\\"\\\\\\u0001\\u001F\\u0008/\x7f\""));
}

TEST(RedisShapeTest, ScalarsStatusesAndCounts) {
    // An empty list still has its column, because the layout comes from the command and not from
    // the elements. The tag then counts 0 rows.
    ShapedReply keys = shape(RedisValue::array({}), {"KEYS", "*"});
    EXPECT_EQ(names(keys), QStringList{"key"});
    EXPECT_EQ(types(keys), QList<uint32_t>{25});
    EXPECT_EQ(keys.tag, QString("KEYS 0"));

    // For an integer reply, the tag and `count` carry the integer, not the number of rows: one
    // row, but "DEL 2". A negative answer such as TTL's -1 is carried over as it is.
    ShapedReply del = shape(i(2), {"DEL", "a", "b"});
    EXPECT_EQ(types(del), QList<uint32_t>{20});
    EXPECT_EQ(del.rows, QList<RedisRow>{{t("2")}});
    EXPECT_EQ(del.tag, QString("DEL 2"));
    EXPECT_EQ(del.count, 2);
    ShapedReply ttl = shape(i(-1), {"TTL", "k"});
    EXPECT_EQ(ttl.tag, QString("TTL -1"));
    EXPECT_EQ(ttl.count, -1);

    // A missing value is one row with a NULL cell, so the tag says 1, while `count` stays empty
    // because the reply held no integer.
    ShapedReply get = shape(RedisValue::null(), {"GET", "missing"});
    EXPECT_EQ(get.rows, QList<RedisRow>{{NULLCELL}});
    EXPECT_EQ(get.tag, QString("GET 1"));
    EXPECT_FALSE(get.count);

    // An OK has no columns at all, which differs from a table without rows. PING's tag is the
    // server's own word.
    ShapedReply set = shape(RedisValue::simple("OK"), {"SET", "k", "v"});
    EXPECT_FALSE(set.columns);
    EXPECT_EQ(set.tag, QString("SET"));
    EXPECT_EQ(shape(RedisValue::simple("PONG"), {"PING"}).tag, QString("PONG"));
    // TYPE also answers with a simple string, but here the string is the data, so it becomes a
    // row.
    ShapedReply type = shape(RedisValue::simple("string"), {"TYPE", "k"});
    EXPECT_EQ(type.rows, QList<RedisRow>{{t("string")}});
    EXPECT_EQ(type.tag, QString("TYPE 1"));
}

TEST(RedisShapeTest, HashesAreTheSameRowsOverBothProtocols) {
    // RESP2 sends a hash as one flat list of fields and values, RESP3 as a map.
    RedisValue resp2 = RedisValue::array({b("f1"), b("v1"), b("f2"), b("v2")});
    RedisValue resp3 = RedisValue::map({{b("f1"), b("v1")}, {b("f2"), b("v2")}});
    ShapedReply a = shape(resp2, {"HGETALL", "h"});
    ShapedReply c = shape(resp3, {"HGETALL", "h"});
    // Compares columns, rows, tag and the rest at once, so the checks below on `a` hold for both
    // protocols.
    EXPECT_EQ(a, c);
    EXPECT_EQ(names(a), (QStringList{"field", "value"}));
    EXPECT_EQ(a.rows, (QList<RedisRow>{{t("f1"), t("v1")}, {t("f2"), t("v2")}}));
    EXPECT_EQ(a.tag, QString("HGETALL 2"));
}

TEST(RedisShapeTest, ScoresOptionsAndAutomaticRendering) {
    // Over RESP2 the scores are texts that follow their members; over RESP3 each member comes in a
    // pair with a double. Both have to end as the same cells, "1" and "2.5".
    RedisValue flat = RedisValue::array({b("a"), b("1"), b("b"), b("2.5")});
    RedisValue nested =
        RedisValue::array({RedisValue::array({b("a"), RedisValue::fromDouble(1)}),
                           RedisValue::array({b("b"), RedisValue::fromDouble(2.5)})});
    ShapedReply z2 = shape(flat, {"ZRANGE", "k", "0", "-1", "withscores"});
    ShapedReply z3 = shape(nested, {"ZRANGE", "k", "0", "-1", "WITHSCORES"});
    EXPECT_EQ(z2.rows, z3.rows);
    EXPECT_EQ(names(z2), (QStringList{"member", "score"}));
    EXPECT_EQ(types(z2), (QList<uint32_t>{25, 701}));
    // The same reply without the option is four values in one column. Nothing in the flat list
    // tells a score from a member, so the command has to decide.
    EXPECT_EQ(names(shape(flat, {"ZRANGE", "k", "0", "-1"})), QStringList{"value"});

    EXPECT_EQ(names(shape(flat, {"HRANDFIELD", "h", "2", "withvalues"})),
              (QStringList{"field", "value"}));
    // Here the word stands where the count belongs, so it isn't taken as the option and the reply
    // stays a plain list.
    EXPECT_EQ(names(shape(flat, {"HRANDFIELD", "h", "WITHVALUES"})), QStringList{"value"});
    // The second word counts as well: CONFIG GET has a layout of pairs, CONFIG SET has none and is
    // rendered automatically.
    EXPECT_EQ(RedisShape::forCommand(command({"CONFIG", "SET", "a", "b"})).kind,
              RedisShape::Kind::automatic);
    EXPECT_EQ(RedisShape::forCommand(command({"config", "get", "*"})),
              RedisShape::rowsOf(RowLayout::pairs("field", "value", RedisCells::plain)));
    // With JUSTID the reply holds bare IDs instead of entries with fields, so the layout for
    // entries wouldn't fit.
    EXPECT_EQ(names(shape(RedisValue::array({b("1-0"), b("2-0")}),
                          {"XCLAIM", "s", "g", "c", "0", "JUSTID"})),
              QStringList{"value"});

    // One element that isn't a map is enough to keep the list in a single column, with the map
    // written as JSON.
    RedisValue mixed = RedisValue::array({RedisValue::map({{b("a"), i(1)}}), b("x")});
    ShapedReply m = shape(mixed, {"WHATEVER"});
    EXPECT_EQ(names(m), QStringList{"value"});
    EXPECT_EQ(m.rows[0], RedisRow{t("{\"a\":1}")});
    // A list made of maps becomes a table. Its columns are the keys in order of first appearance:
    // a and b from the first map, then c from the second.
    RedisValue records = RedisValue::array({RedisValue::map({{b("a"), i(1)}, {b("b"), i(2)}}),
                                            RedisValue::map({{b("c"), i(3)}, {b("a"), b("x")}})});
    ShapedReply r = shape(records, {"WHATEVER"});
    EXPECT_EQ(names(r), (QStringList{"a", "b", "c"}));
    // Column a holds 1 and "x", so it falls back to text; b and c hold integers and keep 20.
    EXPECT_EQ(types(r), (QList<uint32_t>{25, 20, 20}));
    // The second map has no b, so its cell is NULL and the later values stay under their own
    // columns.
    EXPECT_EQ(r.rows[1], (RedisRow{t("x"), NULLCELL, t("3")}));
}

TEST(RedisShapeTest, SinkMergesColumnTypes) {
    struct Row {
        const char* name;
        QList<std::optional<uint32_t>> cells;
        uint32_t expected;
    };
    // Numbers widen from integer to double to numeric, whichever mix appears. Types without a
    // common number, such as boolean and integer, meet as text. NULL cells are skipped, and a
    // column with nothing else is text.
    const Row rows[] = {
        {"integer then double", {20, 701}, 701},
        {"integer then big number", {20, 1700}, 1700},
        {"double then big number", {701, 1700}, 1700},
        {"integer then text", {20, 25}, 25},
        {"NULL changes nothing", {std::nullopt, 20, std::nullopt}, 20},
        {"only NULLs is text", {std::nullopt}, 25},
        {"boolean then integer", {16, 20}, 25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RowSink sink(QStringList{"v"});
        for (auto type : row.cells) {
            // A cell is NULL here exactly when its row gives no type.
            sink.append({RedisCell{type ? std::optional(QByteArray("x")) : std::nullopt, type}});
        }
        // Columns are made after the last row, because a later cell may still widen the type.
        EXPECT_EQ(RedisShape::makeColumns(sink.names, sink.types)[0].typeOID, row.expected);
    }
    // The sink has one column, so the row of two cells is cut to the first and the empty row is
    // filled with a NULL. Each row thus ends up as wide as the header.
    RowSink wide(QStringList{"a"});
    wide.append({RedisCell::of(QByteArray("1"), 20u), RedisCell::of(QByteArray("2"), 20u)});
    wide.append({});
    EXPECT_EQ(wide.rows, (QList<RedisRow>{{t("1")}, {NULLCELL}}));
}

TEST(RedisShapeTest, PairsDropAnOddLastElement) {
    // Five elements give two pairs; "c" has no value and is dropped instead of being shown with an
    // invented NULL.
    RowSink sink = RedisShape::layoutRows({b("a"), b("1"), b("b"), b("2"), b("c")},
                                          RowLayout::pairs("field", "value", RedisCells::plain));
    EXPECT_EQ(sink.rows.size(), 2);
}

TEST(RedisShapeTest, ScanCarriesTheCursorAndTheNextCommand) {
    // A scan reply is the cursor followed by the elements. The tag carries the cursor and not the
    // row count: "SCAN 0" with one row.
    ShapedReply done =
        shape(RedisValue::array({b("0"), RedisValue::array({b("k1")})}), {"SCAN", "0"});
    EXPECT_EQ(done.tag, QString("SCAN 0"));
    EXPECT_TRUE(done.notices.isEmpty());
    // The suggested command is the one that ran with its cursor replaced, here 0 by 17, and the
    // other options kept. Without MATCH, the next step would return other keys too.
    ShapedReply more = shape(RedisValue::array({b("17"), RedisValue::array({b("a1"), b("a2")})}),
                             {"SCAN", "0", "MATCH", "a*"});
    EXPECT_EQ(more.tag, QString("SCAN 17"));
    EXPECT_EQ(more.rows.size(), 2);
    ASSERT_EQ(more.notices.size(), 1);
    EXPECT_EQ(more.notices[0].severity, QString("NOTICE"));
    EXPECT_EQ(
        more.notices[0].message,
        QString("There’s more: run SCAN 17 MATCH a* next. A cursor of 0 means the scan is done."));
    // HSCAN names the key first, so the cursor to replace is its third word. NOVALUES leaves bare
    // fields, which mustn't be read as pairs.
    ShapedReply fields = shape(RedisValue::array({b("5"), RedisValue::array({b("f")})}),
                               {"HSCAN", "h", "0", "NOVALUES"});
    EXPECT_EQ(names(fields), QStringList{"field"});
    EXPECT_EQ(
        fields.notices[0].message,
        QString(
            "There’s more: run HSCAN h 5 NOVALUES next. A cursor of 0 means the scan is done."));
    EXPECT_EQ(names(shape(RedisValue::array({b("0"), RedisValue::array({b("f"), b("v")})}),
                          {"HSCAN", "h", "0"})),
              (QStringList{"field", "value"}));
    // An integer cursor isn't a scan reply: automatic rendering.
    EXPECT_EQ(names(shape(RedisValue::array({i(0), RedisValue::array({})}), {"SCAN", "0"})),
              QStringList{"value"});
}

TEST(RedisShapeTest, ExecTuplesAndPops) {
    // Replies to EXEC carry no command names, so each is matched by its position with what was
    // queued.
    QList<QList<RedisArgument>> queued{
        {RedisArgument::fromText("SET"), RedisArgument::fromText("a"),
         RedisArgument::fromText("1")},
        {RedisArgument::fromText("INCR"), RedisArgument::fromText("a")}};
    ShapedReply exec =
        shape(RedisValue::array({RedisValue::simple("OK"), i(2), RedisValue::error("ERR x")}),
              {"EXEC"}, queued);
    EXPECT_EQ(names(exec), (QStringList{"command", "reply"}));
    EXPECT_EQ(exec.rows[0], (RedisRow{t("SET a 1"), t("OK")}));
    // Two commands were queued but three replies came: the third keeps its row, with a NULL
    // command, so that no reply is lost.
    EXPECT_EQ(exec.rows[2], (RedisRow{NULLCELL, t("(error) ERR x")}));
    // A null from EXEC means that a watched key changed and nothing ran. Without the warning it
    // would look just like an empty transaction.
    ShapedReply aborted = shape(RedisValue::null(), {"EXEC"});
    EXPECT_EQ(names(aborted), (QStringList{"command", "reply"}));
    EXPECT_EQ(aborted.tag, QString("EXEC 0"));
    ASSERT_EQ(aborted.notices.size(), 1);
    EXPECT_EQ(aborted.notices[0].severity, QString("WARNING"));
    EXPECT_EQ(aborted.notices[0].message,
              QString("The transaction didn’t run: a key it watched changed."));

    // A blocking pop answers null when its time is up. That gives the headings and no rows, unlike
    // GET, where null is itself a value and makes a row.
    ShapedReply blpop = shape(RedisValue::null(), {"BLPOP", "k", "0"});
    EXPECT_EQ(names(blpop), (QStringList{"key", "value"}));
    EXPECT_EQ(blpop.tag, QString("BLPOP 0"));
    // The reply is one flat triple of key, member and score and so makes one row. The score
    // arrives as text and is still typed as a number.
    ShapedReply bz = shape(RedisValue::array({b("z"), b("m"), b("3")}), {"BZPOPMIN", "z", "0"});
    EXPECT_EQ(types(bz), (QList<uint32_t>{25, 25, 701}));
    // A member without a position comes as null. It keeps a row of NULLs, so the rows still line
    // up with the members asked for.
    ShapedReply geo =
        shape(RedisValue::array({RedisValue::array({b("13.36"), b("38.11")}), RedisValue::null()}),
              {"GEOPOS", "g", "a", "b"});
    EXPECT_EQ(geo.rows[1], (RedisRow{NULLCELL, NULLCELL}));
    // The key comes once for the whole list and is repeated on each row.
    ShapedReply lmpop = shape(RedisValue::array({b("l"), RedisValue::array({b("x"), b("y")})}),
                              {"LMPOP", "1", "l", "LEFT"});
    EXPECT_EQ(names(lmpop), (QStringList{"key", "value"}));
    EXPECT_EQ(lmpop.rows, (QList<RedisRow>{{t("l"), t("x")}, {t("l"), t("y")}}));
}

TEST(RedisShapeTest, TextShapes) {
    // A line that starts with # opens a section, and its name is trimmed. A field before the first
    // section gets a NULL there, and a line without a colon is skipped, which leaves two rows for
    // the tag.
    ShapedReply info =
        shape(b("loose:1\r\n# Keyspace \r\ndb0:keys=1,expires=0\r\nnocolon\r\n"), {"INFO"});
    EXPECT_EQ(names(info), (QStringList{"section", "field", "value"}));
    EXPECT_EQ(info.rows, (QList<RedisRow>{{NULLCELL, t("loose"), t("1")},
                                          {t("Keyspace"), t("db0"), t("keys=1,expires=0")}}));
    EXPECT_EQ(info.tag, QString("INFO 2"));
    // CLUSTER INFO has no sections, so the line with # is read as a field like the others: "# x"
    // with the value "y".
    ShapedReply fields =
        shape(RedisValue::verbatim("txt", "cluster_state:ok\n# x:y\n"), {"CLUSTER", "INFO"});
    EXPECT_EQ(fields.rows, (QList<RedisRow>{{t("cluster_state"), t("ok")}, {t("# x"), t("y")}}));
    // Columns follow the order in which the names first appear, not the order in later lines.
    // "junk" has no equals sign and is passed over. The second line gives an empty name, which
    // stays an empty text, and no flags, which becomes NULL.
    ShapedReply clients =
        shape(b("id=3 name=a age=-3 flags=N junk\nid=4 age=2 name=\n"), {"CLIENT", "LIST"});
    EXPECT_EQ(names(clients), (QStringList{"id", "name", "age", "flags"}));
    EXPECT_EQ(types(clients), (QList<uint32_t>{20, 25, 20, 25}));
    EXPECT_EQ(clients.rows[1], (RedisRow{t("4"), t(""), t("2"), NULLCELL}));
    // A text shape given something that isn't text renders automatically.
    EXPECT_EQ(names(shape(i(3), {"INFO"})), QStringList{"value"});
}

TEST(RedisShapeTest, StreamsAndSlowlog) {
    // An entry is its ID and a flat list of fields. Entries of one stream may have different
    // fields, so these go into one JSON cell instead of columns.
    RedisValue entry = RedisValue::array({b("1-0"), RedisValue::array({b("f"), b("v")})});
    RedisValue resp2 = RedisValue::array({RedisValue::array({b("s"), RedisValue::array({entry})})});
    RedisValue resp3 = RedisValue::map({{b("s"), RedisValue::array({entry})}});
    ShapedReply a = shape(resp2, {"XREAD", "STREAMS", "s", "0"});
    EXPECT_EQ(a, shape(resp3, {"XREAD", "STREAMS", "s", "0"}));
    EXPECT_EQ(a.rows, (QList<RedisRow>{{t("s"), t("1-0"), t("{\"f\":\"v\"}")}}));
    EXPECT_EQ(types(a), (QList<uint32_t>{25, 25, 114}));
    // A read that times out answers null and still shows its three headings.
    ShapedReply timeout = shape(RedisValue::null(), {"XREAD", "BLOCK", "1", "STREAMS", "s", "$"});
    EXPECT_EQ(names(timeout), (QStringList{"stream", "id", "fields"}));
    EXPECT_TRUE(timeout.rows.isEmpty());

    // An entry with four elements lacks the client's address and name, so both cells are NULL. The
    // control byte in the command is escaped and its word quoted.
    RedisValue four = RedisValue::array(
        {i(1), i(1700000000), i(12), RedisValue::array({b("SET"), b("k"), b("\x01")})});
    // The time "x" isn't an integer, so it becomes NULL while the row stays. The integer among the
    // command's words is left out, giving "GET k".
    RedisValue six =
        RedisValue::array({i(2), b("x"), i(3), RedisValue::array({b("GET"), i(5), b("k")}),
                           b("127.0.0.1:1"), b("n")});
    ShapedReply slow =
        shape(RedisValue::array({four, six, RedisValue::array({i(1)})}), {"SLOWLOG", "GET"});
    EXPECT_EQ(names(slow), (QStringList{"id", "time", "duration", "command", "client", "name"}));
    // Two rows from three entries: the one with a single element is too short to read and is
    // dropped.
    EXPECT_EQ(slow.rows,
              (QList<RedisRow>{{t("1"), t("2023-11-14 22:13:20+00"), t("12"), t("SET k \"\\x01\""),
                                NULLCELL, NULLCELL},
                               {t("2"), NULLCELL, t("3"), t("GET k"), t("127.0.0.1:1"), t("n")}}));
    EXPECT_EQ(types(slow), (QList<uint32_t>{20, 1184, 20, 25, 25, 25}));
}

TEST(RedisShapeTest, TimestampsAreUTC) {
    // The second argument holds the digits after the decimal point as text, so "5" gives .5 and an
    // empty one gives no point. Negative seconds count back from 1970: -1 is the last second of
    // 1969.
    EXPECT_EQ(redis::timestampText(0, ""), QString("1970-01-01 00:00:00+00"));
    EXPECT_EQ(redis::timestampText(1700000000, "5"), QString("2023-11-14 22:13:20.5+00"));
    EXPECT_EQ(redis::timestampText(-1, ""), QString("1969-12-31 23:59:59+00"));
}

TEST(RedisShapeTest, ResultsFromSeveralNodes) {
    // One reply of each kind, an integer, an error and a status, in the order in which the rows
    // must come out.
    QList<std::pair<QString, RedisValue>> replies{{"10.0.0.1:7000", i(3)},
                                                  {"10.0.0.2:7000", RedisValue::error("ERR down")},
                                                  {"10.0.0.3:7000", RedisValue::simple("OK")}};
    ShapedReply r = RedisShape::makeResult(replies, command({"DBSIZE"}));
    EXPECT_EQ(names(r), (QStringList{"node", "value", "error", "status"}));
    // Value, error and status have columns of their own, so a node that fails neither hides the
    // others' answers nor turns the value column into text.
    EXPECT_EQ(r.rows[0], (RedisRow{t("10.0.0.1:7000"), t("3"), NULLCELL, NULLCELL}));
    EXPECT_EQ(r.rows[1], (RedisRow{t("10.0.0.2:7000"), NULLCELL, t("ERR down"), NULLCELL}));
    // A plain OK has no value to show, so the status column takes the command's tag.
    EXPECT_EQ(r.rows[2], (RedisRow{t("10.0.0.3:7000"), NULLCELL, NULLCELL, t("DBSIZE")}));
    EXPECT_EQ(types(r)[1], 20u);
    ASSERT_EQ(r.notices.size(), 1);
    EXPECT_EQ(r.notices[0].message, QString("10.0.0.2:7000: ERR down"));
    EXPECT_EQ(r.tag, QString("DBSIZE 3"));
    // Without replies there is nothing to derive the other columns from, and `node` is left alone.
    EXPECT_EQ(names(RedisShape::makeResult({}, command({"DBSIZE"}))), QStringList{"node"});
}

TEST(RedisPubSubTest, MessageRows) {
    // A message holds its kind, its channel and its payload. The flag passed to pubSubRow says
    // whether the row has a pattern column in second place.
    RedisValue message = RedisValue::push({b("message"), b("news"), b("hello")});
    EXPECT_EQ(RedisShape::pubSubRow(message, false),
              (RedisRow{t("message"), t("news"), t("hello")}));
    // A plain message matched no pattern, so that cell is NULL and the channel stays in its own
    // column.
    EXPECT_EQ(RedisShape::pubSubRow(message, true),
              (RedisRow{t("message"), NULLCELL, t("news"), t("hello")}));
    // A pmessage has the pattern before the channel. Without a pattern column "n*" is dropped, and
    // the channel must not slip into its place. It comes as an array here, which is read like a
    // push.
    RedisValue pmessage = RedisValue::array({b("pmessage"), b("n*"), b("news"), b("hi")});
    EXPECT_EQ(RedisShape::pubSubRow(pmessage, false),
              (RedisRow{t("pmessage"), t("news"), t("hi")}));
    // The kind is recognised in any case but shown as it came.
    EXPECT_EQ(RedisShape::pubSubRow(RedisValue::array({b("MESSAGE"), b("c"), b("m")}), false),
              (RedisRow{t("MESSAGE"), t("c"), t("m")}));
    // The last element of a confirmation is the number of subscriptions, not a payload, so the
    // cell is NULL.
    EXPECT_EQ(RedisShape::pubSubRow(RedisValue::push({b("subscribe"), b("news"), i(1)}), false),
              (RedisRow{t("subscribe"), t("news"), NULLCELL}));
    // For a pattern subscription the name is the pattern, so it goes to the second column and the
    // channel is NULL.
    EXPECT_EQ(RedisShape::pubSubRow(RedisValue::push({b("psubscribe"), b("n*"), i(1)}), true),
              (RedisRow{t("psubscribe"), t("n*"), NULLCELL, NULLCELL}));
    // A pong or a reply that isn't a list is no message, and the caller gets nothing to show.
    EXPECT_FALSE(RedisShape::pubSubRow(RedisValue::push({b("pong"), b("")}), false));
    EXPECT_FALSE(RedisShape::pubSubRow(RedisValue::simple("x"), false));
    EXPECT_EQ(RedisShape::pubSubColumns(command({"PSUBSCRIBE", "n*"})).size(), 4);
    EXPECT_EQ(RedisShape::clusterMonitorColumns()[1].name, QString("node"));
    // One more column than the four cells parseMonitorLine gives, for the node that the line came
    // from.
    EXPECT_EQ(RedisShape::clusterMonitorColumns().size(), 5);
}

TEST(RedisPubSubTest, MonitorLines) {
    struct Row {
        const char* name;
        const char* line;
        std::optional<RedisRow> expected;
    };
    // A line has a time, the database and client in brackets, then quoted words. The words are
    // unquoted, then quoted again where needed: "set" becomes set, but "a b" keeps its quotes. The
    // digits after the point are kept as written, so 1.0 ends in 01.0. Without brackets there is
    // no row at all, while a bad time costs just its own cell and an unclosed quote leaves the
    // text as it came.
    const Row rows[] = {
        {"a client's command", R"(1700000000.123456 [0 127.0.0.1:6379] "set" "k" "v")",
         RedisRow{t("2023-11-14 22:13:20.123456+00"), t("0"), t("127.0.0.1:6379"), t("set k v")}},
        {"from a script", R"(1700000000.5 [0 lua] "get" "k")",
         RedisRow{t("2023-11-14 22:13:20.5+00"), t("0"), t("lua"), t("get k")}},
        {"escaped bytes", R"(1.0 [3 unix:/tmp/s] "set" "a b" "\x01")",
         RedisRow{t("1970-01-01 00:00:01.0+00"), t("3"), t("unix:/tmp/s"),
                  t("set \"a b\" \"\\x01\"")}},
        {"no brackets", "1700000000.1 \"get\"", std::nullopt},
        {"unclosed quote kept as it came", R"(1.5 [0 x] "get)",
         RedisRow{t("1970-01-01 00:00:01.5+00"), t("0"), t("x"), t("\"get")}},
        {"time not a number", R"(abc [0 x] "ping")", RedisRow{NULLCELL, t("0"), t("x"), t("ping")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(redis::parseMonitorLine(QString::fromUtf8(row.line)), row.expected);
    }
}
