// MongoDB document edits committed through the committer against the scripted OP_MSG peer
// (MongoClient/tests/mongo_peer.py, written from the public wire protocol documents): the
// filter and update of an edited string field, an $unset, an insert with a new ObjectId
// and a delete reach the wire as the bytes python3-bson encodes for the same documents;
// a write that matches nothing is a conflict, and the writes before it stay saved.

#include "VeltoCore/changes/ChangeCommitter.h"
#include "VeltoCore/changes/ChangeSetSQL.h"

#include "MongoClient/connection/MongoConnection.h"
#include "MongoClient/tests/MongoPeer.h"
#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Each test follows one path: a ChangeSet and the loaded rows go into items().statements(), the
// statements go through commit() over a connection to a MongoPeer, and the test then reads the
// commands that the peer received. The catalog in items(), the values in loadedRow() and the
// documents in scenario() describe the same two rows, and the expected filters are made of them,
// so they have to be changed together. Row key 0 is the pen and row key 1 the cup.
const QString kPen = QStringLiteral("65a1b2c3d4e5f60718293a4b");
const QString kCup = QStringLiteral("65a1b2c3d4e5f60718293a4c");

CatalogColumn field(const char* name, qint16 number, const char* type) {
    CatalogColumn c;
    c.name = QString::fromUtf8(name);
    c.number = number;
    c.typeName = QString::fromUtf8(type);
    return c;
}

// Conflict detection is on, so the filters name loaded values beside _id. With _id alone, a
// document that someone else had changed would still match.
ChangeSetSQL items() {
    ChangeSetSQL sql;
    sql.dialect = SQLDialect::mongodb;
    sql.schema = QStringLiteral("app");
    sql.table = QStringLiteral("items");
    sql.detectConflicts = true;
    sql.columns = {field("_id", 1, "objectId"), field("name", 2, "string"), field("qty", 3, "int"),
                   field("note", 4, "string")};
    return sql;
}

// The builder calls this with a row key to learn what was loaded. Values are text, and the catalog
// type turns "3" into the number 3; __velto_id_type does the same for _id. note is nullopt because
// the stored documents have no such field.
LoadedValues loadedRow(ChangeSet::RowKey row) {
    const bool pen = row == 0;
    return {{"_id", pen ? kPen : kCup},
            {"__velto_id_type", QStringLiteral("objectId")},
            {"name", pen ? QStringLiteral("pen") : QStringLiteral("cup")},
            {"qty", pen ? QStringLiteral("3") : QStringLiteral("1")},
            {"note", std::nullopt}};
}

// The _id values use the extended JSON form $oid, so that they are ObjectIds and not strings.
// replies is keyed by command name and fixes the peer's answer to that command; it is left out
// when empty.
QJsonObject scenario(QJsonObject replies = {}) {
    QJsonArray docs;
    docs.append(QJsonObject{{"_id", QJsonObject{{"$oid", kPen}}}, {"name", "pen"}, {"qty", 3}});
    docs.append(QJsonObject{{"_id", QJsonObject{{"$oid", kCup}}}, {"name", "cup"}, {"qty", 1}});
    QJsonObject out{{"collections", QJsonObject{{"app.items", docs}}}};
    if (!replies.isEmpty()) {
        out.insert("replies", replies);
    }
    return out;
}

std::shared_ptr<DatabaseConnection> connect(const MongoPeer& peer) {
    return wait(MongoConnection::connect(peer.config(), QStringLiteral("changes")), 30s, "connect");
}

// Turns a thrown CommitFailure into a return value, with nullopt for a commit that went through.
// Other exceptions pass through and fail the test.
std::optional<CommitFailure> commit(const QList<ChangeStatement>& statements,
                                    const std::shared_ptr<DatabaseConnection>& connection) {
    try {
        runTask(ChangeCommitter::commit(statements, connection, false, std::nullopt,
                                        SQLDialect::mongodb),
                30s, "commit");
    } catch (const CommitFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// python3-bson's verdict on one part of a command as the peer received it.
std::string sameBytes(const QJsonObject& command, const QString& path, const QString& expected) {
    // The script gets the raw command, a dotted path such as updates.0.q and the expected value as
    // a Python expression. Standard error is joined to the output, so a Python traceback shows up
    // in the failed comparison with "same".
    QProcess p;
    p.start(QString::fromUtf8(debianPython),
            {QStringLiteral(VELTO_SOURCE_DIR "/VeltoCore/changes/tests/mongo_write_bytes.py"),
             command.value("wire").toString(), path, expected});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())
        .trimmed()
        .toStdString();
}

} // namespace

TEST(MongoChangesLive, WritesGoOutAsTheDocumentsTheyStandFor) {
    MongoPeer peer(scenario());
    auto connection = connect(peer);
    ChangeSet changes;
    // The curly quotes, the dollar sign and the dot have to arrive as plain characters of the
    // string, not as an operator or a path.
    changes.updates.insert(0, {{"name", EditValue::fromText("pencil “HB” $x.y")}});
    // Row 1 is also deleted in this set, so this edit makes no statement of its own. The second
    // set repeats it without the deletion, which is how the $unset gets sent at all.
    changes.updates.insert(1, {{"note", EditValue::defaultValue()}});
    changes.deletions.insert(1);
    ChangeSet second;
    second.updates.insert(1, {{"note", EditValue::defaultValue()}});
    const int64_t id = changes.insertRow(
        {{"name", EditValue::fromText("new")}, {"qty", EditValue::fromText("5")}});

    QList<ChangeStatement> statements = items().statements(changes, loadedRow);
    statements += items().statements(second, loadedRow);
    // The first set gives the delete of row 1, the update of row 0 and the insert, in that order;
    // the second gives the update of row 1. The insert is therefore statements[2], and the indexes
    // below rely on this count.
    ASSERT_EQ(statements.size(), 4);
    const QString insert = statements[2].statement.sql;
    // The new _id is made while the statement is built, so it can be learned only from the text:
    // skip the 10 characters of "ObjectId('" and take 24 hex digits.
    const qsizetype at = insert.indexOf("ObjectId('") + 10;
    const QString newID = insert.mid(at, 24);
    ASSERT_TRUE(ObjectID::fromHex(newID)) << insert.toStdString();

    EXPECT_EQ(commit(statements, connection), std::nullopt);
    const QList<QJsonObject> deletes = peer.commands("delete");
    const QList<QJsonObject> updates = peer.commands("update");
    const QList<QJsonObject> inserts = peer.commands("insert");
    ASSERT_EQ(deletes.size(), 1);
    ASSERT_EQ(updates.size(), 2);
    ASSERT_EQ(inserts.size(), 1);
    // The lists by name can't show the order between different commands, so the whole log is
    // checked, cut down to the writes because the connection sends other commands too.
    EXPECT_EQ(peer.commandNames().filter(QRegularExpression("^(delete|update|insert)$")),
              (QStringList{"delete", "update", "insert", "update"}));

    EXPECT_EQ(sameBytes(deletes[0], "deletes.0.q",
                        "SON([('_id', ObjectId('" + kCup +
                            "')), ('name', 'cup'), ('qty', 1), ('note', None)])"),
              "same");
    // An update compares only _id and the fields it edits. If someone else had changed qty
    // meanwhile, this one would still match.
    EXPECT_EQ(sameBytes(updates[0], "updates.0.q",
                        "SON([('_id', ObjectId('" + kPen + "')), ('name', 'pen')])"),
              "same");
    EXPECT_EQ(sameBytes(updates[0], "updates.0.u",
                        "SON([('$set', SON([('name', 'pencil \\u201cHB\\u201d $x.y')]))])"),
              "same");
    EXPECT_EQ(sameBytes(updates[1], "updates.0.q",
                        "SON([('_id', ObjectId('" + kCup + "')), ('note', None)])"),
              "same")
        << "a field loaded as NULL is compared as null, which also matches a missing field";
    EXPECT_EQ(sameBytes(updates[1], "updates.0.u", "SON([('$unset', SON([('note', '')]))])"),
              "same");
    EXPECT_EQ(sameBytes(inserts[0], "documents.0",
                        "SON([('_id', ObjectId('" + newID + "')), ('name', 'new'), ('qty', 5)])"),
              "same");
    // The origin carries the number that insertRow() returned, which ties the statement to its row
    // in the change set.
    EXPECT_EQ(statements[2].origin, ChangeStatement::Origin::insert(id));
}

TEST(MongoChangesLive, AWriteThatMatchesNothingIsAConflictAfterTheSavedOnes) {
    // The peer answers every update with n 0, as a server does when the document changed.
    MongoPeer peer(scenario(QJsonObject{{"update", QJsonObject{{"n", 0}, {"ok", 1.0}}}}));
    auto connection = connect(peer);
    ChangeSet changes;
    // The builder sets the order, not these calls: delete, update, insert. As only updates are
    // answered with n 0, there is one saved write before the conflict and one unsent write after
    // it.
    changes.deletions.insert(1);
    changes.updates.insert(0, {{"name", EditValue::fromText("pencil")}});
    changes.insertRow({{"name", EditValue::fromText("new")}});
    const QList<ChangeStatement> statements = items().statements(changes, loadedRow);

    const std::optional<CommitFailure> failure = commit(statements, connection);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, CommitFailure::Kind::conflict);
    EXPECT_EQ(failure->statement->origin, ChangeStatement::Origin::update(0));
    EXPECT_EQ(peer.commands("delete").size(), 1) << "the delete ran and stays";
    EXPECT_EQ(peer.commands("insert").size(), 0) << "nothing runs after the conflict";
    // The delete can't be taken back, so its change has to leave the set, or the next commit would
    // send it again. The update that failed and the insert that never ran must stay, as they are
    // still unsaved work.
    EXPECT_EQ(changes.removeSavedChanges(*failure, statements),
              "The change before this one was saved, so it’s no longer among the unsaved "
              "changes. Until the page reloads, its row shows the values that were loaded.");
    EXPECT_FALSE(changes.isDeleted(1));
    EXPECT_TRUE(changes.updates.contains(0));
    EXPECT_EQ(changes.insertions.size(), 1);
}
