// Editable results of the document and key-value engines: a MongoDB find over one
// collection (the scripted OP_MSG peer, MongoClient/tests/mongo_peer.py) gets an editor whose
// commit sends the update, and whose partial commit keeps only the unsaved changes; a Redis
// reply names no table, so it gets none.

#include "Velto/query/ResultEditor.h"
#include "Velto/query/tests/QueryTestSupport.h"

#include "MongoClient/tests/MongoPeer.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// The port is the one input, taken from the running peer. The password isn't part of the profile;
// connected() hands it to pgConfig(). The default database decides what `db` means in a statement,
// so `db.items.find()` reads shop.items.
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
    // MongoDB looks the user up in the authSource database, so alice signs in against admin while
    // the queries run in shop.
    profile.extraParameters = {{QStringLiteral("authSource"), QStringLiteral("admin")}};
    return profile;
}

// Builds the peer's scenario. The user and password must match mongoProfile() and connected().
// Lamp comes back as row 0 and Desk as row 1, and the tests address them by those numbers.
// `replies` maps a command name to a canned answer, such as the `update` one in the conflict test.
QJsonObject shop(QJsonObject replies = {}) {
    QJsonArray docs;
    docs.append(QJsonObject{
        {"_id", QJsonObject{{"$oid", "65a1b2c3d4e5f60718293a4b"}}}, {"name", "Lamp"}, {"qty", 2}});
    docs.append(QJsonObject{
        {"_id", QJsonObject{{"$oid", "65a1b2c3d4e5f60718293a4c"}}}, {"name", "Desk"}, {"qty", 1}});
    QJsonObject out{{"users", QJsonObject{{"alice", "secret"}}},
                    {"collections", QJsonObject{{"shop.items", docs}}}};
    if (!replies.isEmpty()) {
        out.insert("replies", replies);
    }
    return out;
}

// Returns a value, so it can't use ASSERT_*, which needs a void function. A missing catalog is
// recorded as a failure and the caller still gets the session.
std::shared_ptr<DatabaseSession> connected(const MongoPeer& peer) {
    const ConnectionProfile profile = mongoProfile(peer.port());
    auto session =
        DatabaseSession::create(profile, profile.pgConfig(QStringLiteral("secret"), std::nullopt));
    runTask(session->connect(), 60s, "connect");
    EXPECT_TRUE(session->catalog());
    return session;
}

// runTask() takes a coroutine task, so the future is wrapped in one. The lambda captures nothing
// and gets the future as a parameter, which the coroutine frame keeps until the wait ends.
void awaitFuture(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(std::move(future)), std::chrono::seconds(30), "editor task");
}

// Looks the position up by name, because a find's columns come from the documents and not from a
// select list. Returns -1 when no column has the name, so callers that index with it check first.
int columnNamed(const StatementRun& run, const QString& name) {
    const QList<PGColumn>& columns = run.result().columns;
    for (int c = 0; c < columns.size(); ++c) {
        if (columns[c].name == name) {
            return c;
        }
    }
    return -1;
}

} // namespace

// Follows one edit from the grid to the wire: the shell text offered for review and the update
// command the peer received are compared separately, since both must describe the same change.
TEST(ResultEditorDocuments, AMongoFindIsEditedAndCommittedDocumentByDocument) {
    // MongoDB results were refused an editor outright.
    MongoPeer peer(shop());
    auto session = connected(peer);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    Tab tab = makeTab(session, "db.items.find()");
    tab->run(true);
    awaitRun(*tab.model);
    ASSERT_EQ(statusNames(tab->runs()), QStringList{"done"});
    const ResultEditorRef editor = tab->runs()[0]->editor();
    ASSERT_TRUE(editor);
    // Each document write is saved on its own, so a commit of several changes can stop halfway.
    EXPECT_FALSE(editor->isAtomic());
    const int name = columnNamed(*tab->runs()[0], "name");
    ASSERT_GE(name, 0);
    editor->setCellText(0, name, "Lamp “LED”");
    ASSERT_TRUE(waitUntil([&] { return editor->runningChecks() == 0; }));
    const auto review = editor->reviewStatements();
    ASSERT_TRUE(std::holds_alternative<QList<ChangeStatement>>(review));
    // The filter carries the loaded name beside the _id. If another client had renamed the
    // document, the update would match nothing, and that is how a conflict is noticed.
    EXPECT_EQ(std::get<QList<ChangeStatement>>(review).value(0).statement.sql,
              "db.getSiblingDB('shop').getCollection('items').updateOne({ _id: "
              "ObjectId('65a1b2c3d4e5f60718293a4b'), name: 'Lamp' }, { $set: { name: 'Lamp "
              "“LED”' } })");

    awaitFuture(editor->commit());
    EXPECT_FALSE(editor->commitFailure());
    const QList<QJsonObject> updates = peer.commands("update");
    ASSERT_EQ(updates.size(), 1);
    const QJsonObject update =
        updates[0].value("body").toObject().value("updates").toArray().at(0).toObject();
    // The update sets the edited field alone, so a qty changed by someone else in the meantime
    // would survive.
    EXPECT_EQ(update.value("u").toObject(),
              (QJsonObject{{"$set", QJsonObject{{"name", "Lamp “LED”"}}}}));
    session->disconnect();
}

// The canned reply says the update command worked (ok 1) but matched no document (n 0), which the
// editor must read as a conflict. No second client is needed.
TEST(ResultEditorDocuments, AConflictAfterSavedWritesKeepsOnlyTheUnsavedOnes) {
    MongoPeer peer(shop(QJsonObject{{"update", QJsonObject{{"n", 0}, {"ok", 1.0}}}}));
    auto session = connected(peer);
    Tab tab = makeTab(session, "db.items.find()");
    tab->run(true);
    awaitRun(*tab.model);
    const ResultEditorRef editor = tab->runs()[0]->editor();
    ASSERT_TRUE(editor);
    // The deletion of row 1 goes through and the edit of row 0 then fails, which makes this commit
    // a partial one.
    editor->deleteRows(GridIndexSet::of({1}));
    editor->setCellText(0, columnNamed(*tab->runs()[0], "name"), "Lantern");
    ASSERT_TRUE(waitUntil([&] { return editor->runningChecks() == 0; }));
    awaitFuture(editor->commit());
    ASSERT_TRUE(editor->commitFailure());
    EXPECT_EQ(editor->commitFailure()->kind, CommitFailure::Kind::conflict);
    EXPECT_EQ(peer.commands("delete").size(), 1);
    EXPECT_EQ(editor->refusal(),
              "The change before this one was saved, so it’s no longer among the unsaved "
              "changes. Until the page reloads, its row shows the values that were loaded.");
    EXPECT_TRUE(editor->changes().deletions.isEmpty()) << "the delete ran";
    EXPECT_TRUE(editor->changes().updates.contains(0)) << "the conflicting edit stays";
    session->disconnect();
}

// Here the conflict is real: another client renames the document after the find has loaded it, and
// the editor then has to fetch the current version and compare it by field name.
TEST(ResultEditorDocuments, ADocumentChangedByAnotherClientShowsTheRowConflict) {
    // The conflict's row was looked up with a SELECT, which a MongoDB session can't run.
    QJsonObject scenario = shop();
    QJsonObject collections = scenario.value("collections").toObject();
    QJsonArray docs = collections.value("shop.items").toArray();
    // Its fields come in another order than the find's columns, and it has a color.
    docs.append(QJsonObject{{"_id", QJsonObject{{"$oid", "65a1b2c3d4e5f60718293a4d"}}},
                            {"color", "red"},
                            {"name", "Chair"},
                            {"qty", 4}});
    collections.insert("shop.items", docs);
    scenario.insert("collections", collections);
    // The peer has to store what clients write. Otherwise the other client's Bench would be seen
    // neither by the editor's update nor by its lookup of the row.
    scenario.insert("applyWrites", true);
    MongoPeer peer(scenario);
    auto session = connected(peer);
    Tab tab = makeTab(session, "db.items.find()");
    tab->run(true);
    awaitRun(*tab.model);
    const ResultEditorRef editor = tab->runs()[0]->editor();
    ASSERT_TRUE(editor);
    const StatementRun& run = *tab->runs()[0];
    const int name = columnNamed(run, "name");
    ASSERT_EQ(run.result().columns.size(), 4);
    // The first two documents give _id, name and qty; color first appears in the third, so it
    // becomes column 3 although it is the second field there. Matching values by position would
    // put "red" under name.
    ASSERT_EQ(columnNamed(run, "color"), 3);
    ASSERT_EQ(run.cell(2, name).text, "Chair");
    // Runs after the find, so the editor still holds Chair as the loaded name. The answer "1"
    // confirms that the other client's write took effect.
    ASSERT_EQ(peer.pymongoSets("shop.items", "65a1b2c3d4e5f60718293a4d", "name", "Bench", "alice",
                               "secret"),
              "1");

    editor->setCellText(2, name, "Stool");
    ASSERT_TRUE(waitUntil([&] { return editor->runningChecks() == 0; }));
    awaitFuture(editor->commit());
    ASSERT_TRUE(editor->commitFailure());
    EXPECT_EQ(editor->commitFailure()->kind, CommitFailure::Kind::conflict);
    EXPECT_EQ(editor->failedRow(), 2);
    ASSERT_TRUE(editor->showsConflict());
    ASSERT_TRUE(editor->rowConflict());
    const RowConflict& conflict = *editor->rowConflict();
    ASSERT_TRUE(conflict.current);
    EXPECT_EQ(conflict.current->value("name"), "Bench");
    EXPECT_EQ(conflict.current->value("color"), "red");
    // The conflict holds values as text, so the number 4 is compared as "4".
    EXPECT_EQ(conflict.current->value("qty"), "4");
    EXPECT_EQ(conflict.columnsTheyChanged(), QStringList{"name"});
    // The tab's own find came first; the last one is the conflict's lookup. It filters by _id
    // alone, because a filter with the loaded name would miss the renamed document.
    const QJsonObject lookup = peer.commands("find").last();
    EXPECT_EQ(lookup.value("body").toObject().value("filter").toObject(),
              (QJsonObject{{"_id", QJsonObject{{"$oid", "65a1b2c3d4e5f60718293a4d"}}}}));

    // Keep My Changes commits again against their version.
    editor->keepMine(conflict);
    // Passes this time because keepMine() made Bench the loaded value, so the filter matches the
    // stored document again.
    awaitFuture(editor->commit());
    EXPECT_FALSE(editor->commitFailure());
    EXPECT_TRUE(editor->changes().isEmpty());
    session->disconnect();
}

TEST(ResultEditorDocuments, RedisRepliesNameNoTableAndGetNoEditor) {
    auto session = redisSession();
    if (!session) {
        // A missing server fails the build in CI, where it is expected to run, but only skips the
        // test on a developer's machine.
        if (inCI()) {
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set; run scripts/test-servers start";
    }
    // Creates the hash that HGETALL reads below, so the reply has content and the missing editor
    // can't be put down to an empty result.
    runTask(session->queryOnPrimary(QStringLiteral("HSET velto_result_editor:1 title Dune"), {}),
            30s, "hset");
    Tab tab = makeTab(session, "HGETALL velto_result_editor:1");
    tab->run(true);
    awaitRun(*tab.model);
    ASSERT_EQ(statusNames(tab->runs()), QStringList{"done"});
    EXPECT_FALSE(tab->runs()[0]->editor());
    runTask(session->queryOnPrimary(QStringLiteral("DEL velto_result_editor:1"), {}), 30s, "del");
    session->disconnect();
}
