/*
 * Checks how typed text and server metadata become the facts the client acts on, without opening a
 * connection. RedisCommandLine cuts text into arguments with positions, and RedisCommand derives
 * names and traits such as blocking or storing from such arguments. On the other side, hand-built
 * replies in the shape of COMMAND INFO go through RedisCommandInfo::parse, and the resulting specs
 * say which arguments are keys. RedisCommandTable keeps those specs by command name. The tests
 * share no state, so their order doesn't matter.
 */
#include "RedisClient/protocol/RedisCommand.h"
#include "RedisClient/protocol/RedisCommandTable.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Index 0 is the command name, so the first possible key has position 1. Each word ends at its
// first zero byte, which rules out arguments with a zero byte inside.
QList<RedisArgument> args(std::initializer_list<const char*> words) {
    QList<RedisArgument> out;
    for (const char* w : words) {
        out.append(RedisArgument(QByteArray(w)));
    }
    return out;
}

RedisCommand command(std::initializer_list<const char*> words) {
    return RedisCommand(args(words));
}

RedisValue b(const char* s) {
    return RedisValue::bulk(QByteArray(s));
}

// Builds the nested maps of a key specification, with bulk strings as field names.
RedisValue fields(std::initializer_list<std::pair<const char*, RedisValue>> entries) {
    QList<RedisPair> pairs;
    for (const auto& [k, v] : entries) {
        pairs.append(RedisPair{b(k), v});
    }
    return RedisValue::map(pairs);
}

} // namespace

TEST(RedisCommandTest, NamesOfPlainAndContainerCommands) {
    // The mixed case is deliberate: `name` is lowered and joined with a bar, `verb` is raised and
    // joined with a space. The 5 is an ordinary argument and appears in neither.
    RedisCommand kill = command({"CLIENT", "Kill", "5"});
    EXPECT_EQ(kill.name, QString("client|kill"));
    EXPECT_EQ(kill.base, QString("client"));
    EXPECT_EQ(kill.verb, QString("CLIENT KILL"));
    RedisCommand get = command({"GET", "k"});
    EXPECT_EQ(get.name, QString("get"));
    EXPECT_EQ(get.base, QString("get"));
    EXPECT_EQ(get.verb, QString("GET"));
    // A container command without its subcommand falls back to the plain name, so the missing
    // second argument must not be read.
    RedisCommand client = command({"CLIENT"});
    EXPECT_EQ(client.name, QString("client"));
    EXPECT_EQ(client.verb, QString("CLIENT"));
    // The braces matter: with round brackets, C++ would read this line as the declaration of a
    // function. With no arguments at all, the names stay empty.
    RedisCommand none{QList<RedisArgument>()};
    EXPECT_TRUE(none.name.isEmpty());
    EXPECT_TRUE(none.verb.isEmpty());
}

TEST(RedisCommandTest, ListsHoldTheirCounts) {
    // The sizes pin the built-in lists: whoever adds or removes an entry has to change the number
    // here as well. Which entries they hold isn't checked in this test.
    EXPECT_EQ(RedisCommand::containerCommands().size(), 17);
    EXPECT_EQ(RedisCommand::blockingCommands().size(), 10);
    EXPECT_EQ(RedisCommand::writingScripts().size(), 3);
    EXPECT_EQ(RedisCommand::readOnlySubcommands().size(), 30);
    EXPECT_EQ(RedisCommand::writeCommands().size(), 163);
}

TEST(RedisCommandTest, BlockingScriptsAndStores) {
    // The name alone doesn't decide for XREAD: it blocks only when the BLOCK option is given.
    // BLPOP below needs no option, and its lower-case spelling must match too.
    EXPECT_FALSE(command({"XREAD", "COUNT", "1", "STREAMS", "s", "0"}).isBlocking());
    EXPECT_TRUE(command({"XREAD", "BLOCK", "0", "STREAMS", "s", "$"}).isBlocking());
    EXPECT_TRUE(command({"blpop", "k", "0"}).isBlocking());
    // The family is the word in front of KILL that ends such a script, SCRIPT or FUNCTION. The
    // read-only variant EVAL_RO belongs with EVAL, and a command that runs no script has no
    // family.
    EXPECT_EQ(command({"EVAL_RO", "x", "0"}).scriptFamily(), QString("SCRIPT"));
    EXPECT_EQ(command({"fcall", "f", "0"}).scriptFamily(), QString("FUNCTION"));
    EXPECT_FALSE(command({"GET", "k"}).scriptFamily());
    using S = RedisCommand::Stores;
    // There are three answers. SORT with STORE writes, and SORT without it doesn't. SORT_RO takes
    // no such option, so the option can't settle the question and the answer is `undecided`.
    EXPECT_EQ(command({"SORT", "k", "STORE", "d"}).storesByOption(), S::yes);
    EXPECT_EQ(command({"GEORADIUS", "k", "0", "0", "1", "km", "STOREDIST", "d"}).storesByOption(),
              S::yes);
    EXPECT_EQ(command({"SORT", "k"}).storesByOption(), S::no);
    EXPECT_EQ(command({"SORT_RO", "k"}).storesByOption(), S::undecided);
    // STORE as the key itself (position 1) doesn't count.
    EXPECT_EQ(command({"SORT", "store", "ASC"}).storesByOption(), S::no);
}

TEST(RedisCommandLineTest, TokensQuotesAndEscapes) {
    struct Row {
        const char* name;
        const char* text;
        QList<QByteArray> expected;
    };
    // Raw strings hand backslashes to the parser as typed, while the expected values use C++
    // escapes. So '\xff' in the text is four characters, and in the expected list it's one byte.
    const Row rows[] = {
        {"double and single quotes", R"(SET "my key" 'it\'s')", {"SET", "my key", "it's"}},
        {"quoted part joins the text before it", R"(GET a"b c")", {"GET", "ab c"}},
        {"hex escape", R"(SET k "\x41")", {"SET", "k", "A"}},
        {"hex escape to a raw byte", R"(SET k "\xff")", {"SET", "k", "\xff"}},
        {"bad hex escape keeps x", R"(SET k "\xZZ")", {"SET", "k", "xZZ"}},
        {"unknown escape gives the letter", R"(SET k "\q")", {"SET", "k", "q"}},
        {"named escapes", R"(SET k "\a\b\n\r\t")", {"SET", "k", "\a\b\n\r\t"}},
        {"escaped quote and backslash", R"(SET k "a\"b\\")", {"SET", "k", "a\"b\\"}},
        {"single quotes keep backslash n", R"(SET k 'a\n')", {"SET", "k", "a\\n"}},
        {"empty quotes give an empty argument", R"(SET k "")", {"SET", "k", ""}},
        {"other quote is ordinary inside",
         R"(SET k "it's" 'say "hi"')",
         {"SET", "k", "it's", "say \"hi\""}},
        {"backslash is ordinary outside quotes", R"(SET a\b c)", {"SET", "a\\b", "c"}},
        {"non-ASCII text", "SET k caf\xC3\xA9", {"SET", "k", "caf\xC3\xA9"}},
        {"tabs separate", "SET\tk\tv", {"SET", "k", "v"}},
        {"a later # is ordinary", "SET k #v", {"SET", "k", "#v"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto lines = RedisCommandLine::parse(QString::fromUtf8(row.text));
        // Has to be an ASSERT, since lines[0] is read right after it.
        ASSERT_EQ(lines.size(), 1);
        // The comparison is made on bytes, not on QString, because an argument such as the single
        // byte 0xFF isn't valid UTF-8 and wouldn't survive the conversion.
        QList<QByteArray> got;
        for (const RedisArgument& a : lines[0].arguments) {
            got.append(a.bytes);
        }
        EXPECT_EQ(got, row.expected);
    }
}

TEST(RedisCommandLineTest, LinesCommentsAndPositions) {
    auto lines =
        RedisCommandLine::parse(QStringLiteral("  SET a 1\r\n# note\n\n   // also\nGET a"));
    ASSERT_EQ(lines.size(), 2);
    // Positions start at 1, so the two leading spaces put the S of SET at 3.
    EXPECT_EQ(lines[0].position, 3);
    EXPECT_EQ(lines[0].arguments.size(), 3);
    EXPECT_EQ(lines[1].position, 31);
    EXPECT_TRUE(RedisCommandLine::parse(QString()).isEmpty());
    // Comments and blank lines give no entry at all, not an entry without arguments.
    EXPECT_TRUE(RedisCommandLine::parse(QStringLiteral("#x\n   \n//y")).isEmpty());
    // Positions count scalars: the emoji before the second line is one scalar, two UTF-16 units.
    auto wide = RedisCommandLine::parse(QString::fromUtf8("ECHO \xF0\x9F\x98\x80\nGET a"));
    ASSERT_EQ(wide.size(), 2);
    // "ECHO " takes 1 to 5, the emoji 6 and the line break 7, so GET is at 8. Counted in UTF-16
    // units it would be 9.
    EXPECT_EQ(wide[1].position, 8);
}

TEST(RedisCommandLineTest, ErrorsPointAtTheirScalar) {
    struct Row {
        const char* name;
        const char* text;
        const char* message;
        int64_t position;
    };
    // An unclosed quote is reported where it opens: in the first row the quote is the 7th scalar.
    // Text after a closing quote is reported at the first scalar that shouldn't be there, the b at
    // 8 in the third row. Line breaks count, which gives 6 + 7 = 13 in the second.
    const Row rows[] = {
        {"unclosed double quote", "SET k \"abc", "This quote isn’t closed", 7},
        {"unclosed on a later line", "GET a\nSET k 'x", "This quote isn’t closed", 13},
        {"text after a closing quote", "GET \"a\"b", "A closing quote must be followed by a space",
         8},
        {"after a scalar outside the BMP", "GET \xF0\x9F\x98\x80 'a'b",
         "A closing quote must be followed by a space", 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            RedisCommandLine::parse(QString::fromUtf8(row.text));
            // Reached only if parse() returned without throwing. ADD_FAILURE doesn't leave the
            // test, so the other rows are still checked.
            ADD_FAILURE() << "no error";
        } catch (const RedisCommandLine::ParseError& e) {
            EXPECT_EQ(e.message, QString::fromUtf8(row.message));
            EXPECT_EQ(e.position, row.position);
        }
    }
}

TEST(RedisCommandLineTest, SplitTakesLineBreaksAsSpace) {
    // parse() would end a command at the first line break; split() treats it as a space and yields
    // a, b and the quoted part. Inside the quotes the break belongs to the argument.
    auto all = RedisCommandLine::split(QStringLiteral("a\nb \"c\nd\""));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[2].bytes, QByteArray("c\nd"));
}

TEST(RedisCommandInfoTest, ParsesEntriesTipsAndSubcommands) {
    // This entry has five elements and lacks the sixth, the key step. A short entry gives an empty
    // list, not a half-filled spec.
    EXPECT_TRUE(RedisCommandInfo::parse(
                    RedisValue::array({b("get"), RedisValue::integer(2), RedisValue::array({}),
                                       RedisValue::integer(1), RedisValue::integer(1)}))
                    .isEmpty());
    // Long enough this time, but the name is a number, so there is nothing to file the entry under
    // and it's dropped as well.
    EXPECT_TRUE(
        RedisCommandInfo::parse(RedisValue::array({RedisValue::integer(1), RedisValue::integer(2),
                                                   RedisValue::array({}), RedisValue::integer(1),
                                                   RedisValue::integer(1), RedisValue::integer(1)}))
            .isEmpty());
    // Subcommands here have just the six basic elements, without tips or key specifications, so
    // parsing must cope with the tail missing.
    auto sub = [](const char* name) {
        return RedisValue::array(
            {b(name), RedisValue::integer(-2), RedisValue::array({RedisValue::simple("admin")}),
             RedisValue::integer(0), RedisValue::integer(0), RedisValue::integer(0)});
    };
    // A full entry has ten elements: name, arity, flags, first key, last key, step, ACL
    // categories, tips, key specifications and subcommands.
    RedisValue entry = RedisValue::array(
        {b("CLIENT"), RedisValue::integer(-2),
         RedisValue::array({RedisValue::simple("Write"), RedisValue::integer(3)}),
         RedisValue::integer(0), RedisValue::integer(0), RedisValue::integer(0),
         RedisValue::array({}),
         RedisValue::array({b("request_policy:all_shards"), b("response_policy:agg_sum"),
                            b("nondeterministic_output_order"), b("request_policy")}),
         RedisValue::array({}), RedisValue::array({sub("client|kill"), sub("client|list")})});
    auto infos = RedisCommandInfo::parse(entry);
    // The container comes first and its subcommands follow in the same flat list: 1 + 2 = 3.
    ASSERT_EQ(infos.size(), 3);
    EXPECT_EQ(infos[0].name, QString("client"));
    // "Write" is lowered, and the 3 among the flags is skipped because it isn't text.
    EXPECT_EQ(infos[0].flags, QSet<QString>{QString("write")});
    // The bare "request_policy" tip comes last and clears the policy.
    EXPECT_FALSE(infos[0].requestPolicy);
    EXPECT_EQ(infos[0].responsePolicy, RedisCommandInfo::ResponsePolicy::sum);
    // The tip sent was "nondeterministic_output_order", which says something else. It must not
    // match by its beginning.
    EXPECT_FALSE(infos[0].nondeterministicOutput);
    // An empty list and no value are different answers. Here the server sent an empty list of key
    // specifications; for client|kill below it sent none, so `keyRules` stays unset.
    EXPECT_EQ(infos[0].keyRules, QList<RedisCommandInfo::KeyRule>());
    EXPECT_EQ(infos[1].name, QString("client|kill"));
    EXPECT_FALSE(infos[1].keyRules);

    RedisValue tips = RedisValue::array(
        {b("x"), RedisValue::integer(1), RedisValue::array({}), RedisValue::integer(0),
         RedisValue::integer(0), RedisValue::integer(0), RedisValue::array({}),
         RedisValue::array({b("request_policy:all_shards"), b("nondeterministic_output")})});
    auto withTips = RedisCommandInfo::parse(tips);
    ASSERT_EQ(withTips.size(), 1);
    EXPECT_EQ(withTips[0].requestPolicy, RedisCommandInfo::RequestPolicy::allShards);
    EXPECT_TRUE(withTips[0].nondeterministicOutput);
    RedisValue unknownPolicy = RedisValue::array(
        {b("x"), RedisValue::integer(1), RedisValue::array({}), RedisValue::integer(0),
         RedisValue::integer(0), RedisValue::integer(0), RedisValue::array({}),
         RedisValue::array({b("request_policy:everywhere")})});
    // A policy name the client doesn't know leaves the field unset and isn't an error, so a server
    // with newer tips can still be read.
    EXPECT_FALSE(RedisCommandInfo::parse(unknownPolicy)[0].requestPolicy);
}

TEST(RedisCommandInfoTest, KeyRuleParsing) {
    RedisValue range = fields(
        {{"begin_search",
          fields({{"type", b("index")}, {"spec", fields({{"index", RedisValue::integer(1)}})}})},
         {"find_keys", fields({{"type", b("range")},
                               {"spec", fields({{"lastkey", RedisValue::integer(0)},
                                                {"keystep", RedisValue::integer(0)}})}})},
         {"flags", RedisValue::array({b("RW"), b("INCOMPLETE")})}});
    auto ks = RedisCommandInfo::KeyRule::parse(range);
    // The flag arrives in capitals and is still recognised.
    EXPECT_TRUE(ks.incomplete);
    EXPECT_EQ(ks.begin, RedisCommandInfo::KeyRule::Begin(RedisCommandInfo::KeyRule::Index{1}));
    // The fields of Range are last key, step and limit. The keystep of 0 becomes 1, since a walk
    // with step 0 would never move on, and the limit that wasn't sent counts as 0.
    EXPECT_EQ(ks.find, RedisCommandInfo::KeyRule::Find(RedisCommandInfo::KeyRule::Range{0, 1, 0}));
    // A value that isn't a map gives a rule with an unknown start instead of an exception.
    auto unknown = RedisCommandInfo::KeyRule::parse(RedisValue::integer(3));
    EXPECT_FALSE(unknown.incomplete);
    EXPECT_TRUE(std::holds_alternative<RedisCommandInfo::KeyRule::Unknown>(unknown.begin));
    auto keyword = RedisCommandInfo::KeyRule::parse(fields(
        {{"begin_search",
          fields({{"type", b("keyword")}, {"spec", fields({{"keyword", b("STREAMS")}})}})}}));
    // No "startfrom" was sent, so the search for the keyword begins at 1, the first argument after
    // the command name.
    EXPECT_EQ(keyword.begin,
              RedisCommandInfo::KeyRule::Begin(RedisCommandInfo::KeyRule::Keyword{"STREAMS", 1}));
}

TEST(RedisCommandInfoTest, KeyPositions) {
    using KS = RedisCommandInfo::KeyRule;
    // With `keyRules` unset, the older triple of first key, last key and step decides.
    RedisCommandInfo get;
    get.firstKey = 1;
    get.lastKey = 1;
    get.step = 1;
    EXPECT_EQ(get.keyPositions(args({"GET", "k"})), QList<int64_t>{1});
    RedisCommandInfo mset;
    mset.firstKey = 1;
    // A negative last key counts from the end, so -1 is the last argument. For MSET a 1 b 2 that
    // is index 4, and going from 1 in steps of 2 finds the keys at 1 and 3.
    mset.lastKey = -1;
    mset.step = 2;
    EXPECT_EQ(mset.keyPositions(args({"MSET", "a", "1", "b", "2"})), (QList<int64_t>{1, 3}));
    // A first key of 0 means that the command takes no keys. That is a known answer, so the result
    // is an empty list and not a missing value.
    RedisCommandInfo none;
    EXPECT_EQ(none.keyPositions(args({"PING"})), QList<int64_t>());
    RedisCommandInfo movable;
    movable.firstKey = 1;
    movable.step = 1;
    // The flag says that the triple doesn't cover all keys, so no value comes back: the positions
    // are unknown.
    movable.flags.insert("movablekeys");
    EXPECT_FALSE(movable.keyPositions(args({"X", "k"})));

    RedisCommandInfo xread;
    // STREAMS is at index 3, so the keys start at 4. A last key of -1 reaches to the end, and the
    // limit of 2 keeps the first half of the four arguments left, a and b at 4 and 5. The other
    // half holds the IDs.
    xread.keyRules = QList<KS>{KS{KS::Keyword{"STREAMS", 1}, KS::Range{-1, 1, 2}, false}};
    auto xargs = args({"XREAD", "COUNT", "2", "STREAMS", "a", "b", "0", "0"});
    EXPECT_EQ(xread.keyPositions(xargs), (QList<int64_t>{4, 5}));
    // A negative start searches backwards. With 8 arguments, -2 begins at index 6 and goes down to
    // the same STREAMS at 3.
    xread.keyRules = QList<KS>{KS{KS::Keyword{"STREAMS", -2}, KS::Range{-1, 1, 2}, false}};
    EXPECT_EQ(xread.keyPositions(xargs), (QList<int64_t>{4, 5}));

    RedisCommandInfo eval;
    // The search begins at index 2. KeyNum{0, 1, 1} reads the number of keys right there and takes
    // the first key one place further on, in steps of 1. With a count of 2 that gives 3 and 4.
    eval.keyRules = QList<KS>{KS{KS::Index{2}, KS::KeyNum{0, 1, 1}, false}};
    EXPECT_EQ(eval.keyPositions(args({"EVAL", "script", "2", "a", "b", "x"})),
              (QList<int64_t>{3, 4}));
    EXPECT_EQ(eval.keyPositions(args({"EVAL", "script", "0"})), QList<int64_t>());
    // A count that isn't a number is handled like 0: no keys, and no exception.
    EXPECT_EQ(eval.keyPositions(args({"EVAL", "script", "two", "a"})), QList<int64_t>());

    RedisCommandInfo twoSpecs;
    // The first rule looks for a word that isn't there and adds nothing. It must not keep the
    // second rule from finding the key at 1.
    twoSpecs.keyRules = QList<KS>{KS{KS::Keyword{"NOPE", 1}, KS::Range{0, 1, 0}, false},
                                  KS{KS::Index{1}, KS::Range{0, 1, 0}, false}};
    EXPECT_EQ(twoSpecs.keyPositions(args({"X", "k"})), QList<int64_t>{1});
    RedisCommandInfo incomplete;
    // The rule does find an argument, but it's marked incomplete, so there may be more keys. No
    // value is given, rather than a list that could be too short.
    incomplete.keyRules = QList<KS>{KS{KS::Index{1}, KS::Range{0, 1, 0}, true}};
    EXPECT_FALSE(incomplete.keyPositions(args({"X", "k"})));
    RedisCommandInfo atName;
    // Index 0 is the command name, which can't be a key, so a rule that points there makes the
    // whole answer unknown.
    atName.keyRules = QList<KS>{KS{KS::Index{0}, KS::Range{0, 1, 0}, false}};
    EXPECT_FALSE(atName.keyPositions(args({"X", "k"})));
}

TEST(RedisCommandTableTest, RecordsSpecsAndPlaceholders) {
    RedisCommandTable table;
    EXPECT_FALSE(table.info("get"));
    // An empty reply for a name that was asked about is recorded too. The placeholder tells a
    // command the server doesn't know from one never asked about, for which info() gives no value.
    table.record({}, "nosuch");
    auto placeholder = table.info("nosuch");
    ASSERT_TRUE(placeholder);
    EXPECT_TRUE(placeholder->flags.isEmpty());
    EXPECT_EQ(placeholder->keyPositions(args({"nosuch", "a"})), QList<int64_t>());
    RedisCommandInfo get;
    get.name = "get";
    get.flags.insert("readonly");
    table.record({get}, "get");
    EXPECT_EQ(table.info("get"), get);
    // Neither the empty reply nor the stored spec changes this state; markUnavailable() does.
    EXPECT_FALSE(table.isUnavailable());
    table.markUnavailable();
    EXPECT_TRUE(table.isUnavailable());
}
