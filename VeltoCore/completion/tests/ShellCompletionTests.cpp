/*
 * Checks the MongoDB and Redis completion providers against fixture catalogs. A test passes the
 * text before the caret together with a request whose replacement range marks the word being
 * typed, then compares the returned items in order. Most tests build that request with the real
 * analyzer, so they cover the split between word and context as well as the suggestions. The table
 * tests compare labels only, and a few separate checks compare whole items, inserted text
 * included. The last test covers when a Redis key word should be looked up on the server and how
 * the answer is merged with the sampled keys.
 */
#include "CompletionFixtures.h"
#include "VeltoCore/completion/MongoCompletion.h"
#include "VeltoCore/completion/RedisCompletion.h"
#include "sql/analysis/CompletionAnalyzer.h"

#include <gtest/gtest.h>

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// QString. That is the global one unless Qt was built with a namespace of its own, which these
// macros take care of.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace velto {
namespace {

using Kind = CompletionItem::Kind;
namespace fixtures = completion_fixtures;

// The text before the caret is all of `before`; the prefix is its trailing word, as the
// editor's analysis (PostgreSQL rules) reports it.
CompletionRequest requestAfter(const QString& before) {
    return CompletionAnalyzer::request(before, before.size(), SQLDialect::postgres);
}

// Keeps order and duplicates, so comparing the result with a list checks the ranking too, not just
// which items are present.
QStringList labels(const QList<CompletionItem>& items) {
    QStringList out;
    for (const auto& item : items) {
        out << item.label;
    }
    return out;
}

// The order counts here and in cursorMethods: both are compared element by element with the
// provider's output.
const QStringList databaseMethods = {
    "getCollection",    "getSiblingDB", "runCommand", "adminCommand", "getCollectionNames",
    "createCollection", "createView",   "stats",      "dropDatabase"};
const QStringList cursorMethods = {"sort",    "limit", "skip",      "projection", "count",
                                   "explain", "hint",  "maxTimeMS", "toArray"};

TEST(MongoCompletion, ContextsFromTheTextBeforeTheWord) {
    const Catalog catalog = fixtures::mongodb();
    struct Row {
        const char* name;
        QString before;
        QStringList expected;
    };
    // Written with escapes so the name doesn't depend on the source encoding. It also pins the
    // sort order: "Zeta" comes before "alpha" and the accented name last, which is code unit order
    // and not a locale's alphabetical order.
    const QString ete = QStringLiteral("\u00e9t\u00e9_2024");
    // The empty rows mark the limits of the text scan. In "{ a: '}', na" the quoted brace closes
    // the open one, so the depth is back at 0 and no fields are offered. A brace opened on an
    // earlier line isn't seen either. "$g" gives "$group" next to "$gt", so query operators and
    // pipeline stages share one list.
    const Row rows[] = {
        {"db. gives plain collections sorted, then methods", QStringLiteral("db."),
         QStringList({"Zeta", "alpha", "orders", ete}) + databaseMethods},
        {"db.get",
         QStringLiteral("db.get"),
         {"getCollection", "getSiblingDB", "getCollectionNames"}},
        {"another name before db. counts", QStringLiteral("mydb."),
         QStringList({"Zeta", "alpha", "orders", ete}) + databaseMethods},
        {"a dot before db. does not", QStringLiteral("x.db."), {}},
        {"collection methods, any case", QStringLiteral("db.orders.FIND"), {"find", "findOne"}},
        {"getCollection with quotes",
         QStringLiteral("db.getCollection('order-items').dis"),
         {"distinct"}},
        {"getCollection with double quotes",
         QStringLiteral("db.getCollection(\"order-items\").ag"),
         {"aggregate"}},
        {"cursor after ).", QStringLiteral("db.orders.find({}).l"), {"limit"}},
        {"every cursor method", QStringLiteral("db.orders.find()."), cursorMethods},
        {"operators after $",
         QStringLiteral("db.orders.find({ qty: { $g"),
         {"$gt", "$gte", "$group"}},
        {"fields inside a brace", QStringLiteral("db.orders.find({ na"), {"name", "nationality"}},
        {"fields of a named collection",
         QStringLiteral("db.getCollection('order-items').find({ "),
         {"sku"}},
        {"brace depth 0", QStringLiteral("db.orders.find("), {}},
        {"brace on an earlier line", QStringLiteral("db.orders.find({\n  na"), {}},
        {"after a semicolon", QStringLiteral("db.orders.find({}); { na"), {}},
        {"braces in strings count", QStringLiteral("db.orders.find({ a: '}', na"), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto items =
            MongoCompletion::items(row.before, requestAfter(row.before), &catalog, "shop");
        EXPECT_EQ(labels(items), row.expected) << labels(items).join(',').toStdString();
    }
}

// Compares whole items, since the inserted text can differ from the label: "find" inserts
// "find()", and "$in" inserts "in" because the dollar sign already typed stays in the text.
TEST(MongoCompletion, ItemsInsertWhatTheyShould) {
    const Catalog catalog = fixtures::mongodb();
    auto items = MongoCompletion::items("db.orders.", requestAfter("db.orders."), &catalog, "shop");
    // Stops the test here on an empty list, because front() must not be called on one.
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.front(), CompletionItem(Kind::function, "find", "collection", "find()", -1));
    items = MongoCompletion::items("db.o", requestAfter("db.o"), &catalog, "shop");
    EXPECT_EQ(items.front(), CompletionItem(Kind::table, "orders", "collection", "orders", 0));
    items = MongoCompletion::items("{ $in", requestAfter("{ $in"), &catalog, "shop");
    EXPECT_EQ(items.front(), CompletionItem(Kind::keyword, "$in", "operator", "in", 0));
    items = MongoCompletion::items("db.orders.find({ q", requestAfter("db.orders.find({ q"),
                                   &catalog, "shop");
    EXPECT_EQ(items.front(), CompletionItem(Kind::column, "qty", "int", "qty", 0));
}

// Method names are built in and survive a null catalog, while collections and fields come from the
// catalog and vanish with it.
TEST(MongoCompletion, WithoutACatalogOnlyMethods) {
    EXPECT_EQ(labels(MongoCompletion::items("db.", requestAfter("db."), nullptr, "shop")),
              databaseMethods);
    EXPECT_TRUE(MongoCompletion::items("db.orders.find({ ", requestAfter("db.orders.find({ "),
                                       nullptr, "shop")
                    .isEmpty());
}

TEST(MongoCompletion, AReplacementStartPastTheEndIsTheEnd) {
    const Catalog catalog = fixtures::mongodb();
    CompletionRequest request;
    // The text is 17 characters long, so a start of 500 is taken as 17: the word is empty and the
    // whole text is its context, which ends in ")." and gives the cursor methods.
    request.replacementRange = {500, 500};
    EXPECT_EQ(labels(MongoCompletion::items("db.orders.find().", request, &catalog, "shop")),
              cursorMethods);
    // A cut through a surrogate pair neither crashes nor matches.
    const QString text = QStringLiteral("db.\U0001F600");
    // The emoji takes two UTF-16 units, at 3 and 4, so a start of 4 leaves half of it in the
    // context and half in the word.
    request.replacementRange = {4, 4};
    EXPECT_TRUE(MongoCompletion::items(text, request, &catalog, "shop").isEmpty());
}

TEST(RedisCompletion, TheCommandTable) {
    const auto& commands = RedisCompletion::commands();
    // An assertion, so that front() and back() below never run on an empty table. The blank-line
    // check in the next test expects the same 94 commands, so both numbers change together.
    ASSERT_EQ(commands.size(), 94);
    EXPECT_EQ(commands.front().name, QStringLiteral("GET"));
    EXPECT_EQ(commands.back().name, QStringLiteral("FLUSHDB"));
}

// The request of a Redis tab's editor: its word runs back to the last blank.
CompletionRequest redisRequestAfter(const QString& before) {
    return CompletionAnalyzer::request(before, before.size(), SQLDialect::redis);
}

TEST(RedisCompletion, ContextsFromTheWordsOfTheCurrentLine) {
    const Catalog catalog = fixtures::redis();
    struct Row {
        const char* name;
        QString before;
        QString database;
        bool withCatalog;
        QStringList expected;
    };
    // Quotes don't group words: SET "a b" followed by a blank already counts as a command with two
    // arguments, so the options appear just as after "SET k v ". Letter case is ignored when a
    // typed word filters keys ("get USER:"), but not when a key is looked up for its fields ("HGET
    // USER:1 ").
    const Row rows[] = {
        {"hg", "hg", "db0", true, {"HGET", "HGETALL"}},
        {"json", "json", "db0", true, {"JSON.GET", "JSON.SET", "JSON.DEL"}},
        {"key prefixes sorted, never *", "get ", "db0", true, {"order:", "user:"}},
        {"prefix narrows", "GET us", "db0", true, {"user:"}},
        {"hash fields without the built-in names", "HGET user:1 ", "db0", true, {"name", "email"}},
        {"keys compare as typed", "HGET USER:1 ", "db0", true, {}},
        {"HEXISTS gets fields", "HEXISTS user:1 ", "db0", true, {"name", "email"}},
        {"HEXISTS alone gets nothing", "HEXISTS ", "db0", true, {}},
        {"options of SET", "SET k v ", "db0", true, {"EX", "KEEPTTL", "NX", "XX"}},
        {"options again after one", "SET k v NX ", "db0", true, {"EX", "KEEPTTL", "NX", "XX"}},
        {"SCAN", "SCAN 0 ", "db0", true, {"COUNT", "MATCH", "TYPE"}},
        {"KEYS", "KEYS ", "db0", true, {"SCAN"}},
        {"CLUSTER",
         "cluster ",
         "db0",
         true,
         {"COUNTKEYSINSLOT", "INFO", "KEYSLOT", "NODES", "SHARDS"}},
        {"PING", "PING ", "db0", true, {}},
        {"DBSIZE", "DBSIZE ", "db0", true, {}},
        {"no catalog: no key groups, no fallback", "GET ", "db0", false, {}},
        {"no catalog: HGET falls to options", "HGET user:1 ", "db0", false, {}},
        {"another database", "GET ", "db1", true, {"session:"}},
        {"an unknown database uses the first", "GET ", "db9", true, {"order:", "user:"}},
        {"only the current line", "SET k v\nhg", "db0", true, {"HGET", "HGETALL"}},
        {"quoted blanks split words", "SET \"a b\" ", "db0", true, {"EX", "KEEPTTL", "NX", "XX"}},
        // Completion stopped at "user:": past a group's prefix its sampled keys follow.
        {"a group's keys past its prefix",
         "GET user:",
         "db0",
         true,
         {"user:1", "user:10", "user:2"}},
        {"a key's name narrows them", "GET user:1", "db0", true, {"user:1", "user:10"}},
        {"in any letter case", "get USER:", "db0", true, {"user:1", "user:10", "user:2"}},
        {"a group without sampled keys keeps its prefix",
         "GET session:",
         "db1",
         true,
         {"session:"}},
        {"JSON. is one word", "JSON.", "db0", true, {"JSON.GET", "JSON.SET", "JSON.DEL"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto items =
            RedisCompletion::items(row.before, redisRequestAfter(row.before),
                                   row.withCatalog ? &catalog : nullptr, row.database);
        EXPECT_EQ(labels(items), row.expected) << labels(items).join(',').toStdString();
    }
    // A line with only blanks has no word to filter by, so the whole command table comes back in
    // its own order.
    const auto all = RedisCompletion::items("  ", redisRequestAfter("  "), &catalog, "db0");
    EXPECT_EQ(all.size(), 94);
    EXPECT_EQ(all.front(), CompletionItem(Kind::keyword, "GET", "key", "GET ", 0));
    const auto prefix = RedisCompletion::items("get ", redisRequestAfter("get "), &catalog, "db0");
    // Commands and options insert a trailing blank, but a key prefix doesn't, because the rest of
    // the key is typed straight after it.
    EXPECT_EQ(prefix.front(), CompletionItem(Kind::table, "order:", "key prefix", "order:", 0));
    const auto option =
        RedisCompletion::items("KEYS ", redisRequestAfter("KEYS "), &catalog, "db0");
    EXPECT_EQ(option.front(), CompletionItem(Kind::keyword, "SCAN", "option", "SCAN ", 0));
    // A key replaces the whole word typed, its prefix included.
    const auto key =
        RedisCompletion::items("GET user:1", redisRequestAfter("GET user:1"), &catalog, "db0");
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(key.front(), CompletionItem(Kind::table, "user:1", "key", "user:1", 0));
    // The range holds a start and an end: "user:1" begins at 4, after "GET ", and its six
    // characters end at 10.
    EXPECT_EQ(redisRequestAfter("GET user:1").replacementRange, (TextRange{4, 10}));
}

TEST(RedisCompletion, AWordPastAGroupsPrefixIsAskedForUnlessTheCatalogHoldsTheWholeGroup) {
    // The catalog keeps a few keys a group: a longer word may match keys it doesn't hold.
    Catalog catalog = fixtures::redis();
    // The indexes follow the order of relations in the fixture, so a relation added before them
    // there shifts both. An estimate of 1 matches the single sampled key, so nothing is left to
    // ask. An estimate of 5000 is far beyond the sampled keys.
    catalog.relations[12].estimatedRows = 1; // order:7 is the group's only key
    catalog.relations[11].estimatedRows = 5000;
    struct Row {
        const char* name;
        QString before;
        std::optional<QString> asked;
    } rows[] = {
        {"past a prefix", "GET user:1", QStringLiteral("user:1")},
        {"as typed, not lower-cased", "get USER:1", QStringLiteral("USER:1")},
        {"the prefix alone", "GET user:", std::nullopt},
        {"before the prefix ends", "GET us", std::nullopt},
        {"a group the catalog holds whole", "GET order:7", std::nullopt},
        {"no key command", "HGET user:1 na", std::nullopt},
        {"a second argument", "SET user:1 v", std::nullopt},
        {"no group", "GET other:1", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            RedisCompletion::keysToAsk(row.before, redisRequestAfter(row.before), &catalog, "db0"),
            row.asked);
    }
    // Without a catalog there are no groups to match the word against, so nothing is asked.
    EXPECT_EQ(
        RedisCompletion::keysToAsk("GET user:1", redisRequestAfter("GET user:1"), nullptr, "db0"),
        std::nullopt);
    // The server's answer joins the sampled keys, sorted, each once.
    const auto items =
        RedisCompletion::items("GET user:1", redisRequestAfter("GET user:1"), &catalog, "db0",
                               {"user:14", "user:1", "user:15", "order:7"});
    EXPECT_EQ(labels(items), (QStringList{"user:1", "user:10", "user:14", "user:15"}));
}

} // namespace
} // namespace velto
