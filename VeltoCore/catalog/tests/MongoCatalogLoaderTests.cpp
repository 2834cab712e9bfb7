// The MongoDB catalog loader: its pure pieces, and whole loads over a real MongoDB client
// connection to the scripted OP_MSG peer (MongoClient/tests/mongo_peer.py, written from
// the public wire protocol documents; pymongo accepts it). The deployment is
// data/mongo_catalog_deployment.json plus 310 generated collections; the dump of the
// listed schemas must match data/mongo_fixture_catalog.txt.

#include "VeltoCore/catalog/MongoCatalogLoader.h"

#include "CatalogDump.h"
#include "MongoClient/connection/MongoConnection.h"
#include "MongoClient/connection/MongoRows.h"
#include "MongoClient/tests/MongoPeer.h"
#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// A file that can't be opened is recorded as a failure and read as empty bytes. The check is
// EXPECT because a gtest ASSERT can't be used in a function that returns a value, so the test goes
// on and its later comparison fails as well.
QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The JSON fixture plus bigCollections generated entries in the database "big". With 0 nothing is
// added, and the tests that pass 0 expect no "big" schema.
QJsonObject deployment(int bigCollections) {
    QJsonObject scenario =
        QJsonDocument::fromJson(
            readFile(QStringLiteral(VELTO_CATALOG_TEST_DATA "/mongo_catalog_deployment.json")))
            .object();
    // toObject() gives a copy, so the grown object has to be put back into the scenario below or
    // the added entries are lost.
    QJsonObject collections = scenario.value("collections").toObject();
    for (int i = 0; i < bigCollections; ++i) {
        // The index is padded to three digits, so 7 gives "big.c007" and 300 gives "big.c300". Up
        // to 999, order by name is therefore also order by number.
        collections.insert(QStringLiteral("big.c%1").arg(i, 3, 10, QLatin1Char('0')), 1);
    }
    scenario.insert("collections", collections);
    return scenario;
}

// The config is taken by value so that the coroutine frame holds its own copy across each
// co_await. The connection is closed before the catalog is returned, so the peer has seen the
// whole session by the time a test looks at its commands.
QCoro::Task<Catalog> connectAndLoad(MongoConfig config) {
    auto connecting = MongoConnection::connect(config, QStringLiteral("catalog"));
    std::shared_ptr<MongoConnection> connection = co_await connecting;
    Catalog catalog = co_await MongoCatalogLoader::load(connection);
    auto closing = connection->close();
    co_await closing;
    co_return catalog;
}

// Keeps what the peer supplies and sets only the login. The user name comes back as the catalog's
// currentUser in the full load test; a test that needs another database changes the returned copy.
MongoConfig configFor(const MongoPeer& peer) {
    MongoConfig config = peer.config();
    config.user = QStringLiteral("catalog");
    config.password = QStringLiteral("secret");
    config.authSource = QStringLiteral("admin");
    return config;
}

// Keeps the catalog's own order, so comparing with a list checks the order of the schemas as well
// as their names.
QStringList schemaNames(const Catalog& catalog) {
    QStringList out;
    for (const CatalogSchema& schema : catalog.schemas) {
        out.append(schema.name);
    }
    return out;
}

// The dump with each relation's create statement, by name.
QString dumpWithStatements(const Catalog& catalog, const QSet<QString>& schemas) {
    QString text = dumpCatalog(catalog, schemas);
    QStringList names;
    // Sorting works on names alone, and this map leads from a sorted name back to its relation.
    // The output then doesn't depend on the order in which the catalog holds its relations.
    QHash<QString, OID> oids;
    for (const CatalogRelation& relation : catalog.relations) {
        if (schemas.contains(relation.schemaName)) {
            const QString name = relation.schemaName + QLatin1Char('.') + relation.name;
            names.append(name);
            oids.insert(name, relation.oid);
        }
    }
    names.sort();
    for (const QString& name : names) {
        // Both values go into one arg() call, which replaces the markers in a single pass. Chained
        // calls would also replace a "%1" or "%2" that happened to stand in a name.
        text +=
            QStringLiteral("create %1\n%2").arg(name, catalog.createStatements.value(oids[name]));
    }
    return text;
}

} // namespace

TEST(MongoCatalogLoader, InferredColumnTypes) {
    const OID relation = MongoRows::collectionOID("app", "t");
    // _id comes last in the first document but is expected as column 1; the others keep the order
    // in which they are first seen. n mixes two integer widths and becomes "number", m mixes a
    // number with a string and becomes "mixed", and z never holds anything but null.
    const std::vector<BSONDocument> documents{
        BSONDocument{{"n", 1}, {"m", 1}, {"z", BSONValue::null()}, {"_id", 1}},
        BSONDocument{{"_id", 2}, {"n", BSONValue::int64(2)}, {"m", "x"}, {"z", BSONValue::null()}},
    };
    const QList<CatalogColumn> columns = MongoCatalogLoader::inferColumns(documents, relation);
    struct Row {
        const char* name;
        const char* typeName;
        OID typeOID;
        QChar category;
        bool notNull;
    } rows[] = {{"_id", "int", 23, u'N', true},
                {"n", "number", 1700, u'N', false},
                {"m", "mixed", 25, u'S', false},
                {"z", "null", 25, u'S', false}};
    // Fatal, because the loop below indexes four columns.
    ASSERT_EQ(columns.size(), 4);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(columns[i].name, rows[i].name);
        // Column numbers start at 1, which leaves 0 free to mean no column, as the index of an
        // unsampled collection uses it.
        EXPECT_EQ(columns[i].number, i + 1);
        EXPECT_EQ(columns[i].relationOID, relation);
        EXPECT_EQ(columns[i].typeName, rows[i].typeName);
        EXPECT_EQ(columns[i].typeOID, rows[i].typeOID);
        EXPECT_EQ(columns[i].typeCategory, rows[i].category);
        EXPECT_EQ(columns[i].isNotNull, rows[i].notNull);
        EXPECT_EQ(columns[i].typeModifier, -1);
        // Mended: an import warned "_id needs a value (NOT NULL, no default), but nothing
        // goes into it." though the server fills _id in.
        EXPECT_EQ(columns[i].hasDefault(), rows[i].notNull);
    }
}

// Five fields more than the limit go in. The surplus is dropped without an error, and the last
// column kept has the limit itself as its number.
TEST(MongoCatalogLoader, ColumnsStopAtTheLimit) {
    BSONDocument wide;
    for (int i = 0; i < MongoCatalogLoader::kMaxColumns + 5; ++i) {
        wide.setValue(QStringLiteral("f%1").arg(i), i);
    }
    const QList<CatalogColumn> columns = MongoCatalogLoader::inferColumns({wide}, 1);
    ASSERT_EQ(columns.size(), MongoCatalogLoader::kMaxColumns);
    EXPECT_EQ(columns.last().number, MongoCatalogLoader::kMaxColumns);
}

TEST(MongoCatalogLoader, IndexNamesOptionsAndStatements) {
    // Each key field adds its name and its direction, all joined by underscores. A string value
    // such as "2dsphere" is used as it stands, and 1.5 is cut to 1.
    EXPECT_EQ(MongoCatalogLoader::defaultIndexName(BSONDocument{{"a", 1}, {"b", -1}}), "a_1_b_-1");
    EXPECT_EQ(MongoCatalogLoader::defaultIndexName(BSONDocument{{"loc", "2dsphere"}}),
              "loc_2dsphere");
    EXPECT_EQ(MongoCatalogLoader::defaultIndexName(BSONDocument{{"a", 1.5}}), "a_1");

    // v, key and ns never count as options, and name counts only when it differs from the default
    // built from the key: "email_1" for { email: 1 } is left out, "by_email" stays. Without a key
    // document the result is empty, even though unique is set.
    struct Row {
        const char* name;
        BSONDocument index;
        BSONDocument options;
    } rows[] = {
        {"default name left out",
         BSONDocument{
             {"v", 2}, {"key", BSONDocument{{"email", 1}}}, {"name", "email_1"}, {"unique", true}},
         BSONDocument{{"unique", true}}},
        {"own name kept",
         BSONDocument{{"v", 2}, {"key", BSONDocument{{"email", 1}}}, {"name", "by_email"}},
         BSONDocument{{"name", "by_email"}}},
        {"nothing but the key",
         BSONDocument{{"v", 2},
                      {"key", BSONDocument{{"a", 1}, {"b", -1}}},
                      {"name", "a_1_b_-1"},
                      {"ns", "x.c"}},
         BSONDocument{}},
        {"no key document", BSONDocument{{"key", 1}, {"unique", true}}, BSONDocument{}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MongoCatalogLoader::indexOptions(row.index), row.options);
    }

    // Only the middle index yields a createIndex line. The _id_ index and the one whose key is not
    // a document are passed over, and "email_1" is left out as the default name.
    const std::vector<BSONDocument> indexes{
        BSONDocument{{"v", 2}, {"key", BSONDocument{{"_id", 1}}}, {"name", "_id_"}},
        BSONDocument{
            {"v", 2}, {"key", BSONDocument{{"email", 1}}}, {"name", "email_1"}, {"unique", true}},
        BSONDocument{{"v", 2}, {"key", 7}, {"name", "broken"}},
    };
    EXPECT_EQ(MongoCatalogLoader::createStatement("users", false, {}, indexes),
              "db.createCollection('users')\n"
              "db.getCollection('users').createIndex({ email: 1 }, { unique: true })\n");
    // The quote in the name has to be escaped for the shell string: it's is written as 'it\'s'.
    EXPECT_EQ(
        MongoCatalogLoader::createStatement(
            "it's", true,
            BSONDocument{{"viewOn", "users"}, {"pipeline", BSONArray{BSONDocument{{"$limit", 1}}}}},
            {}),
        "db.createView('it\\'s', 'users', [{ $limit: 1 }])\n");
    // Flagged as a view but lacking viewOn, it falls back to createCollection with its options
    // written out.
    EXPECT_EQ(MongoCatalogLoader::createStatement("v", true, BSONDocument{{"x", 1}}, {}),
              "db.createCollection('v', { x: 1 })\n");
}

TEST(MongoCatalogLoader, LoadsTheFixtureDeploymentOverOPMSG) {
    MongoPeer peer(deployment(310));
    const Catalog catalog =
        runTask(connectAndLoad(configFor(peer)), std::chrono::seconds(120), "load");

    EXPECT_EQ(catalog.engine, DatabaseEngine::mongodb);
    EXPECT_EQ(catalog.serverName, "MongoDB 7.0.12");
    // 7.0.12 becomes 70012, that is 7 * 10000 + 0 * 100 + 12.
    EXPECT_EQ(catalog.serverVersion, 70012);
    EXPECT_EQ(catalog.currentUser, "catalog");
    EXPECT_EQ(catalog.searchPath, QStringList{"app"});
    EXPECT_TRUE(catalog.detailsLoaded);
    // Current first, then by name; system databases left out; a database whose
    // collections can't be listed keeps its schema.
    EXPECT_EQ(schemaNames(catalog), (QStringList{"app", "big", "denied", "shop"}));

    // Sampling stops after 300 relations: app's four, then 296 of big's.
    int sampled = 0;
    int unsampled = 0;
    for (const CatalogRelation& relation : catalog.relations) {
        if (relation.schemaName == QLatin1String("big")) {
            // Having an entry in columns is what marks a relation as sampled; the conditional is
            // used only to pick the counter.
            catalog.columns.contains(relation.oid) ? ++sampled : ++unsampled;
        }
    }
    EXPECT_EQ(sampled, 296);
    EXPECT_EQ(unsampled, 14);
    // In name order the 296 sampled collections are c000 to c295, so c300 is among the 14 left
    // over. It is still a relation with a row estimate and its one index, but has no columns or
    // constraints.
    const std::optional<CatalogRelation> late = catalog.relationNamed("big", "c300");
    ASSERT_TRUE(late);
    EXPECT_FALSE(catalog.columns.contains(late->oid));
    EXPECT_FALSE(catalog.constraints.contains(late->oid));
    ASSERT_EQ(catalog.indexes.value(late->oid).size(), 1);
    // With no columns inferred there is no number for the index key to point at, so it is 0.
    EXPECT_EQ(catalog.indexes.value(late->oid)[0].columns, QList<qint16>{0});
    EXPECT_EQ(late->estimatedRows, 1);
    // One find for each sampled relation: 4 in app and 296 in big. A change to the sampling limit
    // has to be carried into this count and the two above.
    EXPECT_EQ(peer.commands("find").size(), 300);

    // big is left out of the text comparison; the counts above cover it.
    const QSet<QString> listed{"app", "denied", "shop"};
    const QString actual = dumpWithStatements(catalog, listed);
    const QString expected = QString::fromUtf8(
        readFile(QStringLiteral(VELTO_CATALOG_TEST_DATA "/mongo_fixture_catalog.txt")));
    if (actual != expected) {
        QFile out(QDir::temp().filePath(QStringLiteral("mongo_catalog.actual.txt")));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(actual.toUtf8());
        }
        ADD_FAILURE() << "the catalog differs from its expectation; the actual text is in "
                      << out.fileName().toStdString();
    }
}

// When the databases can't be listed, the load still succeeds with the connection's own database
// alone. Its collections are read as usual, and system.profile doesn't become a relation.
TEST(MongoCatalogLoader, FailingDatabaseListLeavesTheCurrentDatabase) {
    QJsonObject scenario = deployment(0);
    scenario.insert("failListDatabases", true);
    MongoPeer peer(scenario);
    const Catalog catalog =
        runTask(connectAndLoad(configFor(peer)), std::chrono::seconds(60), "load");
    EXPECT_EQ(schemaNames(catalog), QStringList{"app"});
    EXPECT_TRUE(catalog.relationNamed("app", "users"));
    EXPECT_FALSE(catalog.relationNamed("app", "system.profile"));
}

// admin is missing from the full load's schemas as a system database, but is kept when the
// connection is made to it. It also sorts first by name, so the rule that the current database
// leads is really shown by the other tests' fixtures only where names differ.
TEST(MongoCatalogLoader, CurrentSystemDatabaseIsListed) {
    MongoPeer peer(deployment(0));
    MongoConfig config = configFor(peer);
    config.database = QStringLiteral("admin");
    const Catalog catalog = runTask(connectAndLoad(config), std::chrono::seconds(60), "load");
    EXPECT_EQ(schemaNames(catalog), (QStringList{"admin", "app", "denied", "shop"}));
}
