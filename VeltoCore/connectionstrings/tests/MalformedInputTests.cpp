// Random damage to valid inputs: every reader must either succeed or refuse with its own
// error, never crash, hang or throw anything else. Seeded, so a failure repeats.
#include "VeltoCore/connectionstrings/ConnectionImporters.h"
#include "VeltoCore/connectionstrings/ConnectionString.h"
#include "VeltoCore/connectionstrings/ProfileFromConnection.h"
#include "VeltoCore/connectionstrings/PropertyList.h"

#include "VeltoCore/connectionstrings/tests/PropertyListFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace velto {
namespace {

const char* const seeds[] = {
    "postgresql://alice:p%40ss@db1:6543/sales?sslmode=verify-full&application_name=x",
    "postgres://[::1]:6000/db?ssl=on&a=1",
    "mysql://root@localhost/shop?ssl-mode=required&ssl_mode=VERIFY_CA",
    "mongodb+srv://u:p@cluster0/app?tls=false;authSource=admin",
    "mongodb://h1:27017,h2:27018/app?replicaSet=rs0",
    "rediss://default:secret@cache:6380/2?ssl_cert_reqs=none",
    "sqlserver://sa@db1:1433/SQLEXPRESS/Sales?applicationIntent=ReadOnly",
    "jdbc:sqlserver://db1:1433;databaseName=Sales;password={a;b}}c};encrypt=strict",
    "Driver={ODBC Driver 18};Server=tcp:db1,1433;UID=sa;Database={x;y}}z};Encrypt=yes",
    "Data Source=(local);Initial Catalog='Shop''s';TrustServerCertificate=true",
    "host=db port=5433 dbname='my db' user=bob application_name=it\\'s",
};

const char alphabet[] = "%[]@:/?&;=,'\"{}\\ \t\n\r+-#0159azAZ~é“\x01";

QByteArray damage(QByteArray bytes, std::mt19937& random) {
    std::uniform_int_distribution<int> edits(1, 6);
    const int count = edits(random);
    for (int i = 0; i < count; ++i) {
        const auto size = static_cast<int>(bytes.size());
        const int at = size == 0 ? 0 : std::uniform_int_distribution<int>(0, size - 1)(random);
        const char c =
            alphabet[std::uniform_int_distribution<int>(0, sizeof(alphabet) - 2)(random)];
        const char any = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        case 0:
            if (size > 0) {
                bytes[at] = c;
            }
            break;
        case 1:
            bytes.insert(at, c);
            break;
        case 2:
            if (size > 0) {
                bytes.remove(at, std::uniform_int_distribution<int>(1, 8)(random));
            }
            break;
        case 3:
            if (size > 0) {
                bytes[at] = any;
            }
            break;
        default:
            bytes.truncate(at);
            break;
        }
    }
    return bytes;
}

TEST(MalformedInputTest, ConnectionStringsFailOnlyWithTheirOwnError) {
    std::mt19937 random(20261218);
    int parsed = 0;
    int refused = 0;
    for (int round = 0; round < 4000; ++round) {
        for (const char* seed : seeds) {
            const QString text = QString::fromUtf8(damage(QByteArray(seed), random));
            try {
                const auto result = ConnectionString::parse(text);
                (void)apply(result, std::nullopt, ConnectionEnvironment::none);
                ++parsed;
            } catch (const ConnectionStringError& error) {
                EXPECT_FALSE(error.message().isEmpty());
                ++refused;
            }
            try {
                (void)ConnectionString::parseKeyValues(text);
            } catch (const ConnectionStringError&) {
            }
            (void)ConnectionString::parseSQLServerText(text);
        }
    }
    // Both outcomes are exercised, so the damage is neither too light nor too heavy.
    EXPECT_GT(parsed, 1000);
    EXPECT_GT(refused, 1000);
}

TEST(MalformedInputTest, PropertyListsNeverCrash) {
    std::mt19937 random(7);
    const QByteArray xml = R"(<?xml version="1.0"?><plist version="1.0"><array><dict>
<key>Driver</key><string>PostgreSQL</string><key>DatabasePort</key><integer>5432</integer>
<key>TlsKeyPaths</key><array><string>/k</string></array><key>isOverSSH</key><true/>
<key>ServerAddress</key><string>b</string><key>when</key><date>2026-01-01T00:00:00Z</date>
<key>raw</key><data>AQID</data></dict></array></plist>)";
    for (int round = 0; round < 3000; ++round) {
        for (const QByteArray& seed : {fixtures::binaryConnections, fixtures::binaryScalars, xml}) {
            const QByteArray bytes = damage(seed, random);
            (void)PropertyList::read(bytes);
            (void)ConnectionImporters::candidatesFromPropertyList(bytes);
        }
    }
}

TEST(MalformedInputTest, TextReadersNeverCrash) {
    std::mt19937 random(99);
    const QByteArray env =
        "export A='postgres://u:p@h/db'\nB=\"mysql://r@l/s?ssl-mode=REQUIRED\"\n";
    const QByteArray pgpass = "h:5432:*:u:p\\:w\n*:*:*:*:x\nh\\:1:+7:d:u:\\\n";
    const QByteArray service = "[a]\nhost=h\npassword=it's \\ x\n[b]\nport=5\n";
    for (int round = 0; round < 3000; ++round) {
        (void)ConnectionImporters::fromText(QString::fromUtf8(damage(env, random)), "e");
        (void)ConnectionImporters::fromPgpass(QString::fromUtf8(damage(pgpass, random)), "p");
        const auto found =
            ConnectionImporters::fromPgService(QString::fromUtf8(damage(service, random)), "s");
        (void)ConnectionImporters::markDuplicates(found, {});
    }
}

} // namespace
} // namespace velto
