// The SQL Server catalog loader over a real SQL Server connection to the scripted TDS
// peer (MSSQLClient/tests/tds_peer.py, written from [MS-TDS]), which answers the ten
// catalog queries from data/mssql_catalog_replies.json: cells travel as int, bit and
// nvarchar values and come back as the client's text. The dump must match the same
// fixture as the loader's scripted test.

#include "VeltoCore/catalog/MSSQLCatalogLoader.h"

#include "CatalogDump.h"
#include "MSSQLClient/MSSQLConnection.h"
#include "MSSQLClient/tests/TDSPeer.h"
#include "testsupport/RunTask.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

QCoro::Task<Catalog> connectAndLoad(MSSQLConfig config) {
    auto connecting = MSSQLConnection::connect(config, QStringLiteral("catalog"));
    std::shared_ptr<MSSQLConnection> connection = co_await connecting;
    Catalog catalog = co_await MSSQLCatalogLoader::load(connection);
    auto closing = connection->close();
    co_await closing;
    co_return catalog;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

} // namespace

TEST(MSSQLCatalogPeer, LoadsTheFixtureCatalogOverTDS) {
    const QJsonArray replies =
        QJsonDocument::fromJson(
            readFile(QStringLiteral(VELTO_CATALOG_TEST_DATA "/mssql_catalog_replies.json")))
            .array();
    ASSERT_EQ(replies.size(), 10);
    TDSPeer peer(QJsonObject{{"encryption", 1}, {"catalog", replies}});
    MSSQLConfig config = peer.config();
    config.tls = WireTLSMode::required;
    const Catalog catalog = runTask(connectAndLoad(config), std::chrono::seconds(30), "load");

    const QString actual = dumpCatalog(catalog, {QStringLiteral("dbo"), QStringLiteral("sales")});
    const QString expected = QString::fromUtf8(
        readFile(QStringLiteral(VELTO_CATALOG_TEST_DATA "/mssql_fixture_catalog.txt")));
    if (actual != expected) {
        QFile out(QDir::temp().filePath(QStringLiteral("mssql_peer_catalog.actual.txt")));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(actual.toUtf8());
        }
        ADD_FAILURE() << "the catalog differs from its expectation; the actual text is in "
                      << out.fileName().toStdString();
    }
    EXPECT_EQ(catalog.serverName, QStringLiteral("SQL Server 2022 16.0.4135"));
    // The ten catalog queries went out after the session query, in order.
    const auto batches = peer.events(QStringLiteral("batch"));
    ASSERT_EQ(batches.size(), 11);
    EXPECT_TRUE(batches[1][QStringLiteral("text")].toString().contains(
        QLatin1String("SERVERPROPERTY('ProductVersion')")));
}
