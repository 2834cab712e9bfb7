// Editing a MongoDB collection in its table tab through the real session, against the
// scripted OP_MSG peer (MongoClient/tests/mongo_peer.py, written from the public wire
// protocol documents; pymongo accepts it) with its writes applied: an edited string
// field, an $unset, a new document with a new ObjectId and a delete reach the wire as
// the bytes python3-bson encodes for the same documents; a document that another client
// (pymongo) changed since the page loaded is a row conflict after the saved writes.

#include "Velto/table/tests/TableTestSupport.h"

#include "Velto/table/TableEditingAdapter.h"

#include "MongoClient/bson/ObjectID.h"
#include "MongoClient/tests/MongoPeer.h"
#include "VeltoUI/pending/RowConflictSheet.h"

#include <QJsonArray>
#include <QProcess>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Runs table edits against a scripted MongoDB peer and checks both the commands it received and
// the state the model is left in. Each test starts a peer with the same three documents, connects
// a session, loads the page, makes edits, waits for the value checks to finish and then commits.
// The first test follows a commit that succeeds, the second one stopped by a changed document, the
// third an insert refused by the server. Writes go out one by one and are not atomic, so a failure
// leaves the earlier ones saved and the later ones pending. These ids belong to the documents at
// rows 0, 1 and 2.
const QString kPen = QStringLiteral("65a1b2c3d4e5f60718293a4b");
const QString kCup = QStringLiteral("65a1b2c3d4e5f60718293a4c");
const QString kJar = QStringLiteral("65a1b2c3d4e5f60718293a4d");

// Builds the peer's scenario. The order of the documents matters, since the tests address them by
// row: pen is 0, cup is 1 and jar is 2.
QJsonObject shop() {
    QJsonArray docs;
    docs.append(QJsonObject{
        {"_id", QJsonObject{{"$oid", kPen}}}, {"name", "pen"}, {"qty", 3}, {"note", "blue"}});
    docs.append(QJsonObject{
        {"_id", QJsonObject{{"$oid", kCup}}}, {"name", "cup"}, {"qty", 1}, {"note", "white"}});
    // The jar has no note on purpose: the page shows that column as null for it, which the delete
    // filter and the conflict check both have to handle.
    docs.append(QJsonObject{{"_id", QJsonObject{{"$oid", kJar}}}, {"name", "jar"}, {"qty", 2}});
    return QJsonObject{{"applyWrites", true}, {"collections", QJsonObject{{"shop.items", docs}}}};
}

// Connects to the peer's port on the loopback address and waits up to 60 seconds. The callers
// check the state themselves before they use the catalog.
std::shared_ptr<DatabaseSession> sessionFor(const MongoPeer& peer) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("MongoDB editing test");
    profile.setEngine(DatabaseEngine::mongodb);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = peer.port();
    profile.database = QStringLiteral("shop");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig(QString(), std::nullopt));
    runTask(session->connect(), 60s, "connect");
    return session;
}

// Wraps the future in a coroutine so that runTask can wait for it with a limit of 30 seconds. The
// coroutine takes the future by value, so its frame owns it while suspended.
void awaitFuture(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(std::move(future)), 30s, "commit");
}

// Columns are found by name, so the tests don't depend on their order. A missing name gives -1.
int column(const TableBrowserModel& model, const QString& name) {
    return int(columnNames(model).indexOf(name));
}

// python3-bson's verdict on one part of a command as the peer received it
// (VeltoCore/changes/tests/mongo_write_bytes.py).
std::string sameBytes(const QJsonObject& command, const QString& path, const QString& expected) {
    QProcess p;
    // The script gets the command as the peer received it, the path of the part to compare and a
    // Python expression for the expected document.
    p.start(QString::fromUtf8(debianPython),
            {QStringLiteral(VELTO_SOURCE_DIR "/VeltoCore/changes/tests/mongo_write_bytes.py"),
             command.value("wire").toString(), path, expected});
    p.waitForFinished(20000);
    // Error output is added to the result, so when the script fails its message shows up in the
    // failed comparison with "same".
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())
        .trimmed()
        .toStdString();
}

} // namespace

TEST(TableEditingMongo, EditsGoOutAsTheDocumentsTheyStandFor) {
    // The table tab refused every edit of a MongoDB document.
    MongoPeer peer(shop());
    auto session = sessionFor(peer);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    const auto relation = session->catalog()->relationNamed("shop", "items");
    ASSERT_TRUE(relation);
    TableBrowserModel model(session, *relation, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded)
        << model.status().error.value_or(PGError()).message.toStdString();
    EXPECT_EQ(model.editBlockReason(), std::nullopt);
    // Without a transaction around the commit, a later failure can't undo writes that already went
    // through.
    EXPECT_FALSE(model.pendingEdits()->isAtomic());
    const int name = column(model, "name");
    const int note = column(model, "note");
    ASSERT_GE(name, 0);
    ASSERT_GE(note, 0);
    ASSERT_EQ(model.cell(0, name).text, "pen");
    ASSERT_EQ(model.cell(2, name).text, "jar");

    // The curly quotes, the dollar sign and the dot must travel as plain text in the value, not as
    // an operator or a field path.
    model.setCellText(0, name, "pencil “HB” $x.y");
    // A document field has no default to fall back on, so DEFAULT removes the field: it goes out
    // as the $unset checked below.
    model.setCellValue(QStringLiteral("Set DEFAULT"), 1, note, "note", EditValue::defaultValue());
    model.deleteRows(GridIndexSet::of({2}));
    model.insertRow({{"name", EditValue::fromText("new")}, {"qty", EditValue::fromText("5")}});
    // Value checks run in the background; the review and the commit wait until none is running.
    ASSERT_TRUE(waitUntil([&] { return model.runningChecks() == 0; }));
    const auto review = model.changeSetSQL();
    ASSERT_TRUE(std::holds_alternative<QList<ChangeStatement>>(review))
        << std::get<ChangeSetError>(review).description().toStdString();
    const QList<ChangeStatement> statements = std::get<QList<ChangeStatement>>(review);
    // One statement for each edit: two updates, one delete and one insert, with the insert last.
    ASSERT_EQ(statements.size(), 4);
    // Each build makes its own new ObjectId: the one sent is read back from the page below.
    const QString reviewed = statements[3].statement.sql;
    // The prefix searched for is 10 characters long, so the 24 hex digits of the id start 10 past
    // its position.
    ASSERT_TRUE(ObjectID::fromHex(reviewed.mid(reviewed.indexOf("ObjectId('") + 10, 24)))
        << reviewed.toStdString();

    awaitFuture(model.commit());
    ASSERT_FALSE(model.commitFailure()) << model.commitFailure()->message().toStdString();
    EXPECT_TRUE(model.changes().isEmpty()) << model.editRefusal().value_or("").toStdString();
    const QList<QJsonObject> deletes = peer.commands("delete");
    const QList<QJsonObject> updates = peer.commands("update");
    const QList<QJsonObject> inserts = peer.commands("insert");
    ASSERT_EQ(deletes.size(), 1);
    ASSERT_EQ(updates.size(), 2);
    ASSERT_EQ(inserts.size(), 1);
    // The delete carries every comparable loaded field, a missing one as null.
    EXPECT_EQ(sameBytes(deletes[0], "deletes.0.q",
                        "SON([('_id', ObjectId('" + kJar +
                            "')), ('name', 'jar'), ('note', None), ('qty', 2)])"),
              "same");
    // An update's filter holds the id and the loaded value of the edited field, so it matches only
    // while that field is unchanged on the server.
    EXPECT_EQ(sameBytes(updates[0], "updates.0.q",
                        "SON([('_id', ObjectId('" + kPen + "')), ('name', 'pen')])"),
              "same");
    EXPECT_EQ(sameBytes(updates[0], "updates.0.u",
                        "SON([('$set', SON([('name', 'pencil \\u201cHB\\u201d $x.y')]))])"),
              "same");
    EXPECT_EQ(sameBytes(updates[1], "updates.0.q",
                        "SON([('_id', ObjectId('" + kCup + "')), ('note', 'white')])"),
              "same");
    EXPECT_EQ(sameBytes(updates[1], "updates.0.u", "SON([('$unset', SON([('note', '')]))])"),
              "same");

    // The page reloads from what the peer now holds.
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded);
    // Three documents, minus the deleted jar, plus the new one.
    ASSERT_EQ(model.result().rowCount, 3);
    EXPECT_EQ(model.cell(0, name).text, "pencil “HB” $x.y");
    // The cup's note was removed, so the reloaded page has no value there.
    EXPECT_EQ(loadedValue(model, 1, column(model, "note")), std::nullopt);
    EXPECT_EQ(model.cell(2, name).text, "new");
    const QString newID = model.cell(2, column(model, "_id")).text;
    ASSERT_TRUE(ObjectID::fromHex(newID)) << newID.toStdString();
    ASSERT_TRUE(model.addressIndex());
    const auto located = model.result().row(2);
    // The new document's id was stored as a real ObjectId and not as a string with the same
    // digits.
    EXPECT_EQ(located.first->value(located.second, int(*model.addressIndex())), "objectId");
    // The expected document takes its id from the reloaded page. The quantity typed as the text 5
    // is sent as a number, and note, which was never set, is left out.
    EXPECT_EQ(sameBytes(inserts[0], "documents.0",
                        "SON([('_id', ObjectId('" + newID + "')), ('name', 'new'), ('qty', 5)])"),
              "same");
    session->disconnect();
}

TEST(TableEditingMongo, ADocumentChangedByAnotherClientIsARowConflictAfterTheSavedWrites) {
    MongoPeer peer(shop());
    auto session = sessionFor(peer);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    const auto relation = session->catalog()->relationNamed("shop", "items");
    ASSERT_TRUE(relation);
    TableBrowserModel model(session, *relation, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded);
    const int name = column(model, "name");
    // This runs after the page has loaded, so the model still holds "jar" while the peer holds
    // "vase".
    ASSERT_EQ(peer.pymongoSets("shop.items", kJar, "name", "vase"), "1");

    // The delete is sent first, then the updates of rows 1 and 2, then the insert. The conflict on
    // row 2 therefore comes after two saved writes and before the insert.
    model.deleteRows(GridIndexSet::of({0}));
    model.setCellText(1, name, "mug");
    model.setCellText(2, name, "jug");
    model.insertRow({{"name", EditValue::fromText("new")}});
    ASSERT_TRUE(waitUntil([&] { return model.runningChecks() == 0; }));
    awaitFuture(model.commit());
    ASSERT_TRUE(model.commitFailure());
    EXPECT_EQ(model.commitFailure()->kind, CommitFailure::Kind::conflict);
    EXPECT_EQ(peer.commands("delete").size(), 1);
    EXPECT_EQ(peer.commands("update").size(), 3) << "pymongo's, the saved one, the conflict";
    EXPECT_EQ(peer.commands("insert").size(), 0) << "nothing runs after the conflict";
    EXPECT_EQ(model.editNote(),
              "The 2 changes before this one were saved, so they’re no longer among the unsaved "
              "changes. Until the page reloads, their rows show the values that were loaded.");
    EXPECT_FALSE(model.changes().isDeleted(0));
    // Only the refused update is still pending; the cup's edit left the change set when it was
    // saved.
    EXPECT_EQ(model.changes().updates.keys(), QList<ChangeSet::RowKey>{2});
    EXPECT_EQ(model.changes().insertions.size(), 1);

    // The jar has no note, so the document read back has other fields than the page.
    ASSERT_TRUE(model.showsConflict());
    ASSERT_TRUE(model.rowConflict());
    const RowConflict& conflict = *model.rowConflict();
    EXPECT_EQ(conflict.row, 2);
    ASSERT_TRUE(conflict.current);
    EXPECT_EQ(conflict.current->value("name"), "vase");
    EXPECT_EQ(conflict.current->value("qty"), "2");
    // The fallback "absent" would come back if the key were missing, so nullopt proves that note
    // is present with a null value.
    EXPECT_EQ(conflict.current->value("note", QStringLiteral("absent")), std::nullopt);
    // Only name counts as changed: qty is still 2, and note was null on the page and is null now.
    EXPECT_EQ(conflict.columnsTheyChanged(), QStringList{"name"});
    EXPECT_EQ(RowConflictSheet::subtitle(conflict, DatabaseEngine::mongodb),
              "Someone saved changes to name after you loaded it. Your change to it, and the "
              "ones after it, weren’t saved.");

    // Keep My Changes takes their document as the loaded one; the view commits again.
    const int64_t requests = model.commitRequest();
    model.keepMine(conflict);
    // keepMine itself only raises the request counter, which the view answers with a commit; the
    // test makes that call in its place.
    EXPECT_EQ(model.commitRequest(), requests + 1);
    EXPECT_EQ(model.cell(2, name).text, "jug");
    awaitFuture(model.commit());
    ASSERT_FALSE(model.commitFailure()) << model.commitFailure()->message().toStdString();
    // The filter now expects "vase", the value taken over from the other client. With the old
    // "jar" it would match nothing and conflict again.
    EXPECT_EQ(sameBytes(peer.commands("update").last(), "updates.0.q",
                        "SON([('_id', ObjectId('" + kJar + "')), ('name', 'vase')])"),
              "same");
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.result().rowCount, 3);
    // The deleted pen was row 0, so the cup and the jar each move up by one.
    EXPECT_EQ(model.cell(0, name).text, "mug");
    EXPECT_EQ(model.cell(1, name).text, "jug");
    EXPECT_EQ(model.cell(2, name).text, "new");
    session->disconnect();
}

TEST(TableEditingMongo, AnInsertRefusedByAnotherUniqueIndexStaysUnsaved) {
    // A duplicate key used to count the insert as saved whichever index refused it.
    QJsonObject scenario = shop();
    // A unique index on name lets the insert fail on a field other than _id.
    scenario.insert(
        "indexes",
        QJsonObject{{"shop.items", QJsonArray{QJsonObject{{"v", 2},
                                                          {"key", QJsonObject{{"name", 1}}},
                                                          {"name", "name_1"},
                                                          {"unique", true}}}}});
    MongoPeer peer(scenario);
    auto session = sessionFor(peer);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    const auto relation = session->catalog()->relationNamed("shop", "items");
    ASSERT_TRUE(relation);
    TableBrowserModel model(session, *relation, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded);
    const int name = column(model, "name");
    model.setCellText(0, name, "pencil");
    // The cup at row 1 already has this name, so the index refuses the new document. The update of
    // row 0 is sent before it and succeeds.
    model.insertRow({{"name", EditValue::fromText("cup")}});
    ASSERT_TRUE(waitUntil([&] { return model.runningChecks() == 0; }));
    awaitFuture(model.commit());
    ASSERT_TRUE(model.commitFailure());
    // A duplicate key is reported as a server error, not as a row conflict, and MongoDB's code
    // 11000 for it is carried in sqlState.
    EXPECT_EQ(model.commitFailure()->kind, CommitFailure::Kind::server);
    EXPECT_EQ(model.commitFailure()->error.sqlState, "11000");
    EXPECT_TRUE(model.commitFailure()->error.message.contains("index: name_1"))
        << model.commitFailure()->error.message.toStdString();
    EXPECT_EQ(peer.commands("insert").size(), 1);
    EXPECT_EQ(model.editNote(),
              "The change before this one was saved, so it’s no longer among the unsaved "
              "changes. Until the page reloads, its row shows the values that were loaded.");
    EXPECT_TRUE(model.changes().updates.isEmpty());
    ASSERT_EQ(model.changes().insertions.size(), 1) << "the refused document wasn't saved";
    // Inserted rows are numbered after the loaded ones: with rows 0 to 2 loaded, the first insert
    // is row 3.
    EXPECT_EQ(model.failedRow(), 3);
    session->disconnect();
}
