// The table tab's model on a MongoDB collection through the real session, against the
// scripted OP_MSG peer (MongoClient/tests/mongo_peer.py, written from the public wire
// protocol documents; pymongo accepts it; no MongoDB runs here): pages of documents with
// the _id type beside them, filters on nested fields and object ids typed as text, the
// exact count, and a raw filter that doesn't read as a document.

#include "Velto/table/tests/TableTestSupport.h"

#include "MongoClient/bson/BSONValue.h"
#include "MongoClient/tests/MongoPeer.h"

#include "Velto/table/PerTableStore.h"

#include <QJsonArray>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

constexpr int kDocuments = 2500;
const QString kTeamA = QStringLiteral("65f1c0ffee0000000000abcd");
const QString kTeamB = QStringLiteral("65f1c0ffee0000000000dcba");
const QString kC = QStringLiteral("db.getSiblingDB('shop').getCollection('customers')");

QString idHex(int i) {
    return QStringLiteral("65f1c0ff%1").arg(i, 16, 10, QLatin1Char('0'));
}

// Even documents live in Oslo; every third of all documents is on team A. So 1,250 live
// in Oslo, and 417 of them (i = 0, 6, 12, …) are on team A.
QJsonObject deployment() {
    QJsonArray documents;
    for (int i = 0; i < kDocuments; ++i) {
        documents.append(QJsonObject{
            {"_id", QJsonObject{{"$oid", idHex(i)}}},
            {"name", QStringLiteral("customer %1").arg(i)},
            {"address", QJsonObject{{"city", i % 2 == 0 ? "Oslo" : "Bergen"}, {"zip", i}}},
            {"team", QJsonObject{{"$oid", i % 3 == 0 ? kTeamA : kTeamB}}}});
    }
    return QJsonObject{{"collections", QJsonObject{{"shop.customers", documents}}}};
}

std::shared_ptr<DatabaseSession> sessionFor(const MongoPeer& peer) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("MongoDB table test");
    profile.setEngine(DatabaseEngine::mongodb);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = peer.port();
    profile.database = QStringLiteral("shop");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig(QString(), std::nullopt));
    runTask(session->connect(), 60s, "connect");
    return session;
}

BSONDocument received(const QJsonObject& logged) {
    return BSONDocument::decode(QByteArray::fromHex(logged["bytes"].toString().toLatin1()));
}

BSONDocument oneField(const QString& key, BSONValue value) {
    BSONDocument document;
    document.setValue(key, std::move(value));
    return document;
}

// The aggregate a page sends: the shell text's stages, then the cursor and the database.
BSONDocument pageCommand(const BSONDocument& match, std::optional<int64_t> skip) {
    BSONArray pipeline{BSONValue(oneField("$match", match)),
                       BSONValue(oneField("$sort", oneField("_id", 1)))};
    if (skip) {
        pipeline.emplace_back(oneField("$skip", BSONValue::int64(*skip)));
    }
    pipeline.emplace_back(oneField("$limit", BSONValue::int64(1000)));
    pipeline.emplace_back(TableQuery::mongoIDTypeStage());
    return BSONDocument{{"aggregate", "customers"},
                        {"pipeline", pipeline},
                        {"cursor", BSONDocument{}},
                        {"$db", "shop"}};
}

} // namespace

TEST(TableBrowserMongo, PagesAThousandDocumentsFilteredOnANestedFieldAndAnObjectIDAsText) {
    MongoPeer peer(deployment());
    auto session = sessionFor(peer);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected())
        << session->state().error->message.toStdString();
    ASSERT_TRUE(session->catalog());
    const std::optional<CatalogRelation> relation =
        session->catalog()->relationNamed("shop", "customers");
    ASSERT_TRUE(relation);

    TableBrowserModel model(session, *relation,
                            {ColumnFilter::make("address.city", FilterOperator::equals, "Oslo"),
                             ColumnFilter::make("team", FilterOperator::equals, kTeamA)},
                            1000);
    EXPECT_EQ(model.query().fieldTypes.value("team"), "objectId");
    EXPECT_EQ(model.pageAddressColumns(), QStringList({"__velto_id_type"}));
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded)
        << model.status().error.value_or(PGError()).message.toStdString();

    // The footer's statement: the nested field untyped (a text has one candidate), the
    // team typed by the catalog's sample.
    const QString match = "{ $and: [{ 'address.city': 'Oslo' }, "
                          "{ team: ObjectId('65f1c0ffee0000000000abcd') }] }";
    EXPECT_EQ(model.lastStatement()->sql,
              kC + ".aggregate([{ $match: " + match +
                  " }, { $sort: { _id: 1 } }, { $limit: Long('1000') }, "
                  "{ $addFields: { __velto_id_type: { $type: '$_id' } } }])");
    EXPECT_EQ(model.result().rowCount, 417);
    EXPECT_EQ(model.addressIndex(), 4);
    // The scenario's documents pass through QJsonObject, which sorts their keys.
    EXPECT_EQ(columnNames(model), QStringList({"_id", "address", "name", "team"}));
    EXPECT_EQ(model.cell(1, 2).text, "customer 6");
    EXPECT_EQ(model.cell(1, 0).text, idHex(6));
    // Each document says the type of its _id, for the edits to rebuild it exactly.
    const auto located = model.result().row(1);
    EXPECT_EQ(located.first->value(located.second, 4), "objectId");

    const BSONDocument filter{
        {"$and", BSONArray{BSONValue(oneField("address.city", "Oslo")),
                           BSONValue(oneField("team", *ObjectID::fromHex(kTeamA)))}}};
    const QList<QJsonObject> aggregates = peer.commands("aggregate");
    ASSERT_FALSE(aggregates.isEmpty());
    const BSONDocument first = pageCommand(filter, std::nullopt);
    EXPECT_EQ(received(aggregates.last()), first);
    EXPECT_EQ(aggregates.last()["bytes"].toString(), QString::fromLatin1(first.encode().toHex()));

    // Only the city: 1,250 documents, a full page of 1,000, the exact count, then the
    // last 250 after a skip.
    TableBrowserModel city(session, *relation,
                           {ColumnFilter::make("address.city", FilterOperator::equals, "Oslo")},
                           1000);
    city.reload();
    ASSERT_TRUE(awaitLoad(city));
    ASSERT_EQ(city.status().kind, TableBrowserModel::Status::Kind::loaded)
        << city.status().error.value_or(PGError()).message.toStdString();
    EXPECT_EQ(city.result().rowCount, 1000);
    EXPECT_EQ(city.cell(999, 2).text, "customer 1998");
    const BSONDocument cityFilter = oneField("address.city", "Oslo");
    EXPECT_EQ(peer.commands("aggregate").last()["bytes"].toString(),
              QString::fromLatin1(pageCommand(cityFilter, std::nullopt).encode().toHex()));

    city.countRows();
    ASSERT_TRUE(awaitCount(city));
    EXPECT_EQ(city.exactCount(), 1250);
    // countDocuments is an aggregate of $match and $group on the meta connection.
    const BSONDocument count{
        {"aggregate", "customers"},
        {"pipeline",
         BSONArray{BSONValue(oneField("$match", cityFilter)),
                   BSONValue(BSONDocument{
                       {"$group", BSONDocument{{"_id", 1}, {"n", oneField("$sum", 1)}}}})}},
        {"cursor", BSONDocument{}},
        {"$db", "shop"}};
    EXPECT_EQ(received(peer.commands("aggregate").last()), count);
    EXPECT_EQ(peer.commands("aggregate").last()["bytes"].toString(),
              QString::fromLatin1(count.encode().toHex()));

    city.nextPage();
    ASSERT_TRUE(awaitLoad(city));
    ASSERT_EQ(city.status().kind, TableBrowserModel::Status::Kind::loaded)
        << city.status().error.value_or(PGError()).message.toStdString();
    EXPECT_EQ(city.query().offset, 1000);
    EXPECT_EQ(city.result().rowCount, 250);
    EXPECT_EQ(city.cell(0, 2).text, "customer 2000");
    EXPECT_EQ(city.lastStatement()->sql,
              kC + ".aggregate([{ $match: { 'address.city': 'Oslo' } }, { $sort: { _id: 1 } }, "
                   "{ $skip: Long('1000') }, { $limit: Long('1000') }, "
                   "{ $addFields: { __velto_id_type: { $type: '$_id' } } }])");
    const BSONDocument second = pageCommand(cityFilter, 1000);
    EXPECT_EQ(received(peer.commands("aggregate").last()), second);
    EXPECT_EQ(peer.commands("aggregate").last()["bytes"].toString(),
              QString::fromLatin1(second.encode().toHex()));
    session->disconnect();
}

TEST(TableBrowserMongo, ARawFilterThatIsNoDocumentShowsItsParseErrorAndSendsNothing) {
    // Such a text used to be sent as a $where, which the server runs as JavaScript.
    MongoPeer peer(deployment());
    auto session = sessionFor(peer);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    const std::optional<CatalogRelation> relation =
        session->catalog()->relationNamed("shop", "customers");
    ASSERT_TRUE(relation);
    QTemporaryDir dir;
    PerTableStore recent(dir.filePath("filters"));
    TableBrowserModel model(session, *relation, {}, 1000);
    model.setFilterStore(recent);
    const qsizetype before = peer.commands().size();
    model.setUseRawWhere(true);
    model.setDraftRawWhere("this.address.city == 'Oslo'");
    model.applyFilters();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::failed);
    ASSERT_TRUE(model.status().error);
    EXPECT_TRUE(model.status().error->message.startsWith(
        QString::fromUtf8("The raw filter couldn\u2019t be read: ")))
        << model.status().error->message.toStdString();
    EXPECT_EQ(model.status().error->internalPosition, 1);
    EXPECT_FALSE(model.lastStatement());
    model.countRows();
    ASSERT_TRUE(awaitCount(model));
    EXPECT_FALSE(model.exactCount());
    for (const QJsonObject& command : peer.commands().mid(before)) {
        EXPECT_NE(command["command"].toString(), "aggregate");
        EXPECT_NE(command["command"].toString(), "find");
    }
    session->disconnect();
}
