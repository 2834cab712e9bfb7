// Connecting from copied text, and copying a connection's URL: never a password on show.

#include "Velto/welcome/ConnectionClipboard.h"
#include "Velto/welcome/ConnectionURL.h"
#include "VeltoCore/connectionstrings/ConnectionString.h"

#include <gtest/gtest.h>

using namespace velto;
namespace Clip = ConnectionClipboard;

TEST(ConnectionClipboard, OffersTrimmedURLsUpToTheirLengthLimit) {
    EXPECT_EQ(Clip::offeredURL("  postgres://app@db.example.com/main\n"),
              "postgres://app@db.example.com/main");
    EXPECT_EQ(Clip::offeredURL("host=db dbname=main"), std::nullopt) << "parses, but no ://";
    EXPECT_EQ(Clip::offeredURL("not a connection"), std::nullopt);
    EXPECT_EQ(Clip::offeredURL(""), std::nullopt);
    const QString base = QStringLiteral("postgres://db.example.com/");
    const QString at1999 = base + QString(1999 - base.size(), u'd');
    EXPECT_EQ(Clip::offeredURL(at1999), at1999);
    EXPECT_EQ(Clip::offeredURL(at1999 + u'd'), std::nullopt);
    // Still opens the editor prefilled from it.
    EXPECT_EQ(Clip::requestFrom(at1999 + u'd').profile.host, "db.example.com");
}

TEST(ConnectionClipboard, MaskingHidesEveryPasswordItCanFind) {
    struct Row {
        const char* name;
        QString text, shown;
    } rows[] = {
        {"user info", "postgres://app:s3cret@db/main", "postgres://app:••••@db/main"},
        {"password with @", "postgres://app:p@ss@db/main", "postgres://app:••••@db/main"},
        {"no password", "postgres://app@db/main", "postgres://app@db/main"},
        {"no @", "postgres://db/main", "postgres://db/main"},
        {"@ before ://", "x@y postgres://db", "x@y postgres://db"},
        {"query password", "postgres://db/main?user=app&password=hunter2&sslmode=require",
         "postgres://db/main?user=app&password=••••&sslmode=require"},
        {"JDBC property", "jdbc:mysql://db:3306/shop?user=app&pwd=hunter2",
         "jdbc:mysql://db:3306/shop?user=app&pwd=••••"},
        {"ADO.NET", "Server=db;Database=shop;User Id=sa;Password={a;b}};c};Encrypt=true",
         "Server=db;Database=shop;User Id=sa;Password=••••;Encrypt=true"},
        {"libpq quoted", "host=db password='it''s' dbname=main",
         "host=db password=•••• dbname=main"},
        {"second copy", "mongodb://app:hunter2@db/main?note=hunter2",
         "mongodb://app:••••@db/main?note=••••"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Clip::maskPassword(row.text).toStdString(), row.shown.toStdString());
    }
}

TEST(ConnectionClipboard, RequestsCarryThePastedPasswordOrStartFresh) {
    const EditorRequest pasted = Clip::requestFrom("postgres://app:s3cret@db.example.com/main");
    EXPECT_TRUE(pasted.isNew);
    EXPECT_EQ(pasted.password, "s3cret");
    EXPECT_EQ(pasted.profile.host, "db.example.com");
    EXPECT_TRUE(pasted.profile.name.isEmpty());

    const EditorRequest fresh = Clip::requestFrom("garbage");
    EXPECT_EQ(fresh.profile.host, "localhost");
    EXPECT_EQ(fresh.profile.port, 5432);
    EXPECT_EQ(fresh.profile.database, "postgres");
    EXPECT_TRUE(fresh.password.isEmpty());
    const EditorRequest again = Clip::newConnection();
    EXPECT_NE(again.id, fresh.id);
    EXPECT_NE(again.profile.id, fresh.profile.id);
}

TEST(ConnectionURL, EachEngineCopiesItsOwnFormWithoutAPassword) {
    using SSL = ConnectionProfile::SSLMode;
    auto make = [](DatabaseEngine engine, QString host, int port, QString user, QString db, SSL ssl,
                   QMap<QString, QString> extras = {}) {
        ConnectionProfile p;
        p.setEngine(engine);
        p.host = std::move(host);
        p.port = port;
        p.user = std::move(user);
        p.database = std::move(db);
        p.sslMode = ssl;
        p.extraParameters = std::move(extras);
        return p;
    };
    struct Row {
        const char* name;
        ConnectionProfile profile;
        QString url;
    } rows[] = {
        {"postgres plain", make(DatabaseEngine::postgres, "db", 5432, "", "main", SSL::prefer),
         "postgres://db/main"},
        {"postgres port, user, require",
         make(DatabaseEngine::postgres, "db", 6543, "app", "main", SSL::require),
         "postgres://app@db:6543/main?sslmode=require"},
        {"user needing escapes",
         make(DatabaseEngine::postgres, "db", 5432, "a@b:c", "", SSL::prefer),
         "postgres://a%40b%3Ac@db/"},
        {"mysql allow", make(DatabaseEngine::mysql, "db", 3306, "", "shop", SSL::allow),
         "mysql://db/shop?ssl-mode=PREFERRED"},
        {"mysql verify", make(DatabaseEngine::mysql, "db", 3306, "", "shop", SSL::verifyFull),
         "mysql://db/shop?ssl-mode=VERIFY_IDENTITY"},
        {"redis require", make(DatabaseEngine::redis, "cache", 6379, "", "", SSL::require),
         "rediss://cache/0?ssl_cert_reqs=none"},
        {"redis verify", make(DatabaseEngine::redis, "cache", 6379, "", "2", SSL::verifyFull),
         "rediss://cache/2"},
        {"redis plain", make(DatabaseEngine::redis, "cache", 6380, "", "", SSL::prefer),
         "redis://cache:6380/0"},
        {"sql server instance in host",
         make(DatabaseEngine::mssql, "sql\\SQLEXPRESS", 1433, "sa", "shop", SSL::require,
              {{"instance", "OTHER"}, {"applicationIntent", "ReadOnly"}}),
         "sqlserver://sa@sql/SQLEXPRESS?database=shop&encrypt=true&trustServerCertificate=true&"
         "applicationIntent=ReadOnly"},
        {"sql server strict",
         make(DatabaseEngine::mssql, "sql", 1433, "", "", SSL::verifyCA, {{"encrypt", "strict"}}),
         "sqlserver://sql?encrypt=strict"},
        {"mongodb",
         make(DatabaseEngine::mongodb, "m1:27017,m2:27018", 27017, "app", "shop", SSL::prefer,
              {{"replicaSet", "rs0"}}),
         "mongodb://app@m1:27017,m2:27018/shop?replicaSet=rs0"},
        {"mongodb srv",
         make(DatabaseEngine::mongodb, "cluster.example.com", 27017, "", "shop", SSL::prefer,
              {{"srv", "true"}, {"authSource", "admin"}}),
         "mongodb+srv://cluster.example.com/shop?authSource=admin"},
        {"sqlite has none", make(DatabaseEngine::sqlite, "", 0, "", "", SSL::prefer), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(connectionURL(row.profile).toStdString(), row.url.toStdString());
        if (!row.url.isEmpty()) {
            // What is copied reads back as the same engine.
            EXPECT_EQ(ConnectionString::parse(row.url).engine, row.profile.engine());
        }
    }
}
