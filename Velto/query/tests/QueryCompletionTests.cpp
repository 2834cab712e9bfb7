// Where a query tab's completions come from: MongoDB tabs ask the mongosh completion (over
// the scripted OP_MSG peer, MongoClient/tests/mongo_peer.py), Redis tabs the command-line
// completion (on the local Redis server), each for its current database; SQL tabs keep
// the SQL provider. Sessions that have not connected answer from the profile.

#include "Velto/query/tests/QueryTestSupport.h"

#include "MongoClient/tests/MongoPeer.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

/// What the editor hands the provider for a caret at the end of `text` after `prefix`.
CompletionRequest requestAtEnd(const QString& text, const QString& prefix) {
    // The request holds positions and a prefix but not the text itself. For "db.it" with prefix
    // "it" the range is {3, 5}, the two characters an accepted item would replace; an empty prefix
    // gives an empty range at the caret.
    CompletionRequest request;
    // The context is Keyword whatever the text is, so a provider can tell a collection or key
    // position from a plain word only by reading the tab's text.
    request.context.value = CompletionContext::Keyword{};
    request.prefix = prefix;
    request.replacementRange = {text.size() - prefix.size(), text.size()};
    return request;
}

QStringList labels(const QList<CompletionItem>& items) {
    QStringList out;
    for (const CompletionItem& item : items) {
        out.append(item.label);
    }
    return out;
}

/// The labels the tab offers for a caret at the end of `text`.
QStringList offered(Tab& tab, const QString& text, const QString& prefix = {}) {
    // The text has to be in the tab before the provider is asked, because the request doesn't
    // carry it. The range counts from the start of `text`, so it fits only when `text` is all the
    // tab holds.
    tab.type(text);
    return labels(tab->editor().completionProvider(requestAtEnd(text, prefix)));
}

// The user and database must match what the test's peer is scripted with: `alice` under "users"
// and the `shop` in "shop.items". The password is not part of the profile; a test that connects
// passes it to pgConfig().
ConnectionProfile mongoProfile(int port) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Shop documents");
    profile.setEngine(DatabaseEngine::mongodb);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = port;
    profile.user = QStringLiteral("alice");
    profile.database = QStringLiteral("shop");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    // The user is looked up in `admin`, which leaves `shop` as just the database worked in.
    profile.extraParameters = {{QStringLiteral("authSource"), QStringLiteral("admin")}};
    return profile;
}

// Sets no database, so the "db0" a tab reports for it is a default and not read from here.
ConnectionProfile unreachableRedisProfile() {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::redis);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = 1;
    return profile;
}

} // namespace

TEST(QueryCompletion, AMongoTabOffersTheCollectionsOfItsDatabase) {
    // Only SQL tabs completed: a MongoDB tab offered nothing at all.
    MongoPeer peer(QJsonObject{
        {"users", QJsonObject{{"alice", "secret"}}},
        {"collections",
         QJsonObject{{"shop.items",
                      QJsonArray{QJsonObject{{"_id", 1}, {"name", "Lamp"}, {"price", 12}}}}}}});
    const ConnectionProfile profile = mongoProfile(peer.port());
    auto session =
        DatabaseSession::create(profile, profile.pgConfig(QStringLiteral("secret"), std::nullopt));
    runTask(session->connect(), 60s, "connect");
    ASSERT_EQ(session->state(), DatabaseSession::State::connected())
        << session->state().error->message.toStdString();
    // Collection names and sampled fields need a catalog, so without one the rows below would fail
    // for the wrong reason.
    ASSERT_TRUE(session->catalog());
    Tab tab = makeTab(session, "");
    EXPECT_EQ(tab->completionDatabase(), "shop");

    // `absent` matters as much as `present`: a provider that returned every label it knows would
    // pass on `present` alone.
    struct Row {
        const char* name;
        QString text;
        QString prefix;
        QStringList present;
        QStringList absent;
    };
    // The last row shows both halves of field completion: the peer's one document has `name` and
    // `price`, and the prefix "pr" keeps only `price`.
    const Row rows[] = {
        {"collections and database methods after db.",
         "db.",
         "",
         {"items", "getCollection"},
         {"SELECT"}},
        {"a typed prefix narrows the collections", "db.it", "it", {"items"}, {"getCollection"}},
        {"collection methods", "db.items.", "", {"find", "insertOne"}, {"items"}},
        {"sampled fields inside a filter", "db.items.find({ pr", "pr", {"price"}, {"name"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList got = offered(tab, row.text, row.prefix);
        for (const QString& label : row.present) {
            EXPECT_TRUE(got.contains(label))
                << label.toStdString() << " in " << got.join(", ").toStdString();
        }
        for (const QString& label : row.absent) {
            EXPECT_FALSE(got.contains(label)) << label.toStdString();
        }
    }
    session->disconnect();
}

TEST(QueryCompletion, AMongoTabBeforeConnectingUsesTheProfilesDatabase) {
    const ConnectionProfile profile = mongoProfile(1);
    auto session = DatabaseSession::create(profile, profile.pgConfig(std::nullopt, std::nullopt));
    // No server info means nothing was learnt from a connection, so the "shop" below can come only
    // from the profile.
    ASSERT_FALSE(session->info());
    Tab tab = makeTab(session, "");
    EXPECT_EQ(tab->completionDatabase(), "shop");
    const QStringList got = offered(tab, "db.");
    // `getCollection` is a method of db itself, so it can be offered without knowing a single
    // collection.
    EXPECT_TRUE(got.contains("getCollection")) << got.join(", ").toStdString();
    EXPECT_FALSE(got.contains("SELECT"));
}

TEST(QueryCompletion, ARedisTabWithoutACatalogCompletesCommandsInDb0) {
    const ConnectionProfile profile = unreachableRedisProfile();
    auto session = DatabaseSession::create(profile, profile.pgConfig(std::nullopt, std::nullopt));
    ASSERT_FALSE(session->catalog());
    Tab tab = makeTab(session, "");
    EXPECT_EQ(tab->completionDatabase(), "db0");
    const QStringList commands = offered(tab, "HG", "HG");
    EXPECT_TRUE(commands.contains("HGET")) << commands.join(", ").toStdString();
    EXPECT_TRUE(commands.contains("HGETALL"));
    EXPECT_FALSE(commands.contains("GROUP")) << "no SQL keywords";
    // The caret is past the space, where a key belongs. Command names no longer fit there and keys
    // come from the catalog, so the list is empty.
    EXPECT_TRUE(offered(tab, "GET ").isEmpty()) << "no key prefixes without a catalog";
}

TEST(QueryCompletion, ARedisTabOffersKeyPrefixesAndHashFieldsOfTheCurrentKeyspace) {
    // A null session means the server's settings are absent. FAIL() returns from the test, so CI
    // never reaches the skip and can't pass by skipping.
    auto session = redisSession();
    if (!session) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set; run scripts/test-servers start";
    }
    // Both keys share the part up to the colon, which is what gets offered as one prefix. They
    // must exist before reloadCatalog(), as the prefixes come from the catalog it loads.
    runTask(session->queryOnPrimary(QStringLiteral("HSET velto_completion:1 title Dune"), {}), 30s,
            "HSET");
    runTask(session->queryOnPrimary(QStringLiteral("HSET velto_completion:2 title Emma"), {}), 30s,
            "HSET");
    runTask(session->reloadCatalog(), 60s, "catalog");
    ASSERT_TRUE(session->catalog());
    Tab tab = makeTab(session, "");
    // The first check ties the tab to the catalog's current keyspace, the second pins which one
    // that is.
    EXPECT_EQ(tab->completionDatabase(), session->catalog()->searchPath.value(0));
    EXPECT_EQ(tab->completionDatabase(), "db0");

    EXPECT_TRUE(offered(tab, "HGETALL velto", "velto").contains("velto_completion:"));
    // The field belongs to the key named earlier on the line, so the provider has to read more
    // than the prefix "ti".
    EXPECT_TRUE(offered(tab, "HGET velto_completion:1 ti", "ti").contains("title"));
    // Keys stay on the server after the session ends. The checks just above are EXPECTs, so this
    // cleanup runs even when one of them fails.
    runTask(
        session->queryOnPrimary(QStringLiteral("DEL velto_completion:1 velto_completion:2"), {}),
        30s, "DEL");
    session->disconnect();
}

TEST(QueryCompletion, SQLTabsKeepTheSQLProvider) {
    // Declared before the session, so the folder is removed only after the tab and the session
    // using its file are gone.
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("a.sqlite"));
    Tab tab = makeTab(session, "");
    EXPECT_EQ(tab->completionDatabase(), "");
    // The same Keyword request the other engines' tabs get; here it must lead to SQL keywords.
    CompletionRequest request = requestAtEnd("SEL", "SEL");
    tab.type("SEL");
    EXPECT_TRUE(labels(tab->editor().completionProvider(request)).contains("SELECT"));
    session->disconnect();
}
