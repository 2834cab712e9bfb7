// The session over the scripted OP_MSG peer (MongoClient/tests/mongo_peer.py, written
// from the public wire protocol documents; pymongo accepts it; no MongoDB runs here):
// two signed-in connections, the meta's read-only guard, the catalog read on the meta
// connection and its field numbers on the result columns of the primary.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "MongoClient/connection/MongoConnection.h"
#include "MongoClient/connection/MongoRows.h"
#include "MongoClient/tests/MongoPeer.h"
#include "VeltoCore/transfer/TransferJob.h"
#include "testsupport/Streams.h"

#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// One user and one collection, named as database and collection joined by a dot. Later checks rest
// on its single document: the fields _id and name get the numbers 1 and 2, and the export writes
// "1,Lamp".
QJsonObject deployment() {
    return QJsonObject{
        {"users", QJsonObject{{"alice", "secret"}}},
        {"collections",
         QJsonObject{{"shop.items", QJsonArray{QJsonObject{{"_id", 1}, {"name", "Lamp"}}}}}}};
}

std::shared_ptr<DatabaseSession> sessionFor(const MongoPeer& peer, const QString& password) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("MongoDB session test");
    profile.setEngine(DatabaseEngine::mongodb);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = peer.port();
    profile.user = QStringLiteral("alice");
    profile.database = QStringLiteral("shop");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    // The sign-in database differs from the profile's database, so the first test can tell that
    // each one reached its own setting.
    profile.extraParameters = {{QStringLiteral("authSource"), QStringLiteral("admin")}};
    return DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
}

} // namespace

TEST(MongoSession, ConnectsGuardsTheMetaAndPublishesTheCatalog) {
    MongoPeer peer(deployment());
    auto s = sessionFor(peer, QStringLiteral("secret"));
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();
    EXPECT_FALSE(s->effectiveConfig());
    ASSERT_TRUE(s->mongoSettings());
    EXPECT_EQ(s->mongoSettings()->hosts, (QList<MongoHost>{peer.host()}));
    EXPECT_EQ(s->mongoSettings()->database, "shop");
    EXPECT_EQ(s->mongoSettings()->authSource, "admin");
    EXPECT_FALSE(s->mongoSettings()->tunnelAddress);
    // Each sign-in opens with one saslStart, so the count equals the number of connections that
    // signed in.
    EXPECT_EQ(peer.commands("saslStart").size(), 2);

    EXPECT_FALSE(s->catalogError()) << s->catalogError()->toStdString();
    ASSERT_TRUE(s->catalog());
    EXPECT_TRUE(s->catalog()->detailsLoaded);
    EXPECT_FALSE(s->catalogReflectsTransaction());
    EXPECT_EQ(s->catalog()->engine, DatabaseEngine::mongodb);
    const std::optional<CatalogRelation> items = s->catalog()->relationNamed("shop", "items");
    // Stops the test here, as the relation's OID is read further down.
    ASSERT_TRUE(items);

    // The catalog was read on the meta connection, the one with the guard.
    const QList<QJsonObject> finds = peer.commands("find");
    // The deployment has one collection, and reading the catalog sent one find for it. Its
    // connection number therefore identifies the meta. It has to be taken now, before the primary
    // sends a find of its own.
    ASSERT_EQ(finds.size(), 1);
    const int metaConnection = finds[0]["connection"].toInt();
    EXPECT_THROW(await(s->meta()->queryAll("db.items.insertOne({ _id: 2 })"), "meta write"),
                 PGError);
    // The error alone wouldn't show where the write was stopped. No insert at the peer means it
    // was refused before it was sent.
    EXPECT_TRUE(peer.commands("insert").isEmpty());
    EXPECT_TRUE(await(s->meta()->isReadOnly(), "read-only"));
    // The guard belongs to the meta only; the primary must stay writable.
    EXPECT_FALSE(await(s->primary()->isReadOnly(), "primary read-only"));

    // Field numbers reached the primary: its result columns carry them.
    const QList<PGStatementResult> results =
        await(s->primary()->queryAll("db.items.find()"), "find");
    ASSERT_EQ(results.size(), 1);
    ASSERT_EQ(results[0].columns.size(), 2);
    EXPECT_EQ(results[0].columns[1].name, "name");
    EXPECT_EQ(results[0].columns[1].tableOID, items->oid);
    // Field numbers start at 1 and the list of columns at 0, so the column at index 1 has the
    // number 2.
    EXPECT_EQ(results[0].columns[1].tableColumn, int16_t(2));
    // The last find is the one the primary just sent, and it must have used another connection
    // than the catalog read.
    EXPECT_NE(peer.commands("find").last()["connection"].toInt(), metaConnection);
    s->disconnect();
}

TEST(MongoSession, ARefusedSignInFailsTheConnect) {
    MongoPeer peer(deployment());
    auto s = sessionFor(peer, QStringLiteral("wrong"));
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    // A failed sign-in leaves no connection behind, but the settings that were tried can still be
    // read.
    EXPECT_FALSE(s->primary());
    EXPECT_FALSE(s->meta());
    EXPECT_EQ(s->state().error->message, "Sign-in failed: Authentication failed.");
    EXPECT_TRUE(s->mongoSettings());
}

TEST(MongoSession, TheWakeProbeAsksForAPingNotASelect) {
    MongoPeer peer(deployment());
    auto s = sessionFor(peer, QStringLiteral("secret"));
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    // Takes the count first and compares the difference, so pings sent while connecting don't
    // matter.
    const qsizetype pings = peer.commands("ping").size();
    runTask(s->checkAfterWake(), 30s, "wake probe");
    EXPECT_EQ(peer.commands("ping").size(), pings + 1);
    EXPECT_EQ(s->state(), DatabaseSession::State::connected());
    // The probe succeeded on the existing connection. A count above 0 would mean that the session
    // had replaced it.
    EXPECT_EQ(s->reconnectCount(), 0);
    s->disconnect();
}

// Mended: MongoDB had no background connection, so every export and import of a
// collection ended in "Not connected". Both now run on a third signed-in connection.
TEST(MongoSession, ExportsAndImportsACollectionOnTheBackgroundConnection) {
    MongoPeer peer(deployment());
    auto s = sessionFor(peer, QStringLiteral("secret"));
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    const std::optional<CatalogRelation> items = s->catalog()->relationNamed("shop", "items");
    ASSERT_TRUE(items);
    // The directory and its files are deleted when this object goes. It is declared before both
    // jobs and so outlives them.
    QTemporaryDir dir;

    TransferJob exporting;
    ExportOptions options(ExportFormat::csv);
    options.dialect = SQLDialect::mongodb;
    const QString out = dir.filePath(QStringLiteral("items.csv"));
    exporting.startExport(QStringLiteral("db.getSiblingDB('shop').getCollection('items').find({})"),
                          std::nullopt, options, out, s);
    // startExport returns while the job is still running, so the test waits until the job has
    // ended before it looks at the state or the file.
    ASSERT_TRUE(spinUntil([&] { return !exporting.isRunning(); }));
    ASSERT_EQ(exporting.state(), TransferJob::State::finished(1))
        << exporting.state().message.toStdString();
    QFile written(out);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The header line comes from the field names, followed by the single document.
    EXPECT_EQ(written.readAll(), QByteArray("_id,name\n1,Lamp\n"));
    ASSERT_TRUE(s->background());
    // Connecting accounts for two sign-ins, so the third was made for the export: the background
    // connection is opened when it is first needed.
    EXPECT_EQ(peer.commands("saslStart").size(), 3); // primary, meta and the background

    const QString file = dir.filePath(QStringLiteral("more.csv"));
    QFile csv(file);
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("_id,name\n2,Desk\n3,Chair\n");
    // Closing writes out the buffered text. Without it the import could read an incomplete file.
    csv.close();
    TransferJob importing;
    const CSVImportPlan plan{{QStringLiteral("_id"), QStringLiteral("name")}, u',', true};
    importing.startImport(file, plan, *items, CSVFieldFilter(u',', {0, 1}, 2), s, {});
    ASSERT_TRUE(spinUntil([&] { return !importing.isRunning(); }));
    // The file has three lines and the result counts two, so the header line isn't imported as a
    // document.
    ASSERT_EQ(importing.state(), TransferJob::State::finished(2))
        << importing.state().message.toStdString();
    const QList<QJsonObject> inserts = peer.commands("insert");
    // Both documents travel in one insert command, not in one command each.
    ASSERT_EQ(inserts.size(), 1);
    // The last find is the export's, as the catalog's came earlier. The comparison below holds
    // only while the import sends no find of its own on another connection.
    const QList<QJsonObject> finds = peer.commands("find");
    EXPECT_EQ(inserts[0]["connection"], finds.last()["connection"]); // the export's connection
    EXPECT_EQ(peer.commands("saslStart").size(), 3);                 // kept and reused
    s->disconnect();
}
