#include "VeltoCore/connectionstrings/ProfileFromConnection.h"

#include "VeltoCore/connectionstrings/ConnectionString.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using SSLMode = PGConnectionConfig::SSLMode;
using Params = QMap<QString, QString>;

ConnectionProfile fromText(const char* text,
                           ConnectionEnvironment environment = ConnectionEnvironment::none) {
    return apply(ConnectionString::parse(QString::fromUtf8(text)), std::nullopt, environment);
}

// The settings that follow the engine, in one comparable value.
struct Shape {
    std::optional<DatabaseEngine> engineValue;
    QString host;
    std::int64_t port;
    QString user;
    QString database;
    SSLMode sslMode;
    std::optional<QString> service;
    Params extraParameters;
    PasswordStorage passwordStorage;

    bool operator==(const Shape&) const = default;
};

Shape shapeOf(const ConnectionProfile& p) {
    return {p.engineValue,     p.host,           p.port, p.user, p.database, p.sslMode, p.service,
            p.extraParameters, p.passwordStorage};
}

std::ostream& operator<<(std::ostream& os, const Shape& s) {
    os << "{engine=" << (s.engineValue ? s.engineValue->rawValue().toStdString() : "absent")
       << " host=" << s.host.toStdString() << " port=" << s.port << " user=" << s.user.toStdString()
       << " database=" << s.database.toStdString() << " sslMode=" << static_cast<int>(s.sslMode)
       << " service=" << (s.service ? s.service->toStdString() : "absent")
       << " params=" << s.extraParameters.size()
       << " storage=" << s.passwordStorage.rawValue().toStdString() << '}';
    return os;
}

TEST(ProfileFromConnectionTest, EngineDefaults) {
    const auto none = std::optional<DatabaseEngine>();
    struct Row {
        const char* name;
        const char* text;
        Shape expected;
    };
    const Row rows[] = {
        {"application_name is dropped, the rest kept",
         "  "
         "postgresql://alice@db1:6543/"
         "sales?sslmode=verify-full&application_name=x&connect_timeout=3  ",
         {none, "db1", 6543, "alice", "sales", SSLMode::verifyFull, std::nullopt,
          Params{{"connect_timeout", "3"}}, PasswordStorage::keychain}},
        {"no host: localhost, database after the user, prefer",
         "postgres://bob@/",
         {none,
          "localhost",
          5432,
          "bob",
          "bob",
          SSLMode::prefer,
          std::nullopt,
          {},
          PasswordStorage::keychain}},
        // A remote default of require encrypted without checking who answered.
        {"remote host verifies the certificate",
         "postgres://bob@db1/",
         {none,
          "db1",
          5432,
          "bob",
          "bob",
          SSLMode::verifyFull,
          std::nullopt,
          {},
          PasswordStorage::keychain}},
        {"socket directory is local",
         "host=/tmp",
         {none,
          "/tmp",
          5432,
          "",
          "postgres",
          SSLMode::prefer,
          std::nullopt,
          {},
          PasswordStorage::keychain}},
        {"loopback addresses are local",
         "postgres://127.0.0.2",
         {none,
          "127.0.0.2",
          5432,
          "",
          "postgres",
          SSLMode::prefer,
          std::nullopt,
          {},
          PasswordStorage::keychain}},
        {"service leaves host and database empty",
         "service=prod",
         {none, "", 5432, "", "", SSLMode::prefer, "prod", {}, PasswordStorage::keychain}},
        {"service with a remote host still prefers",
         "service=prod host=db1",
         {none, "db1", 5432, "", "", SSLMode::prefer, "prod", {}, PasswordStorage::keychain}},
        {"MySQL, remote",
         "mysql://u@db1?charset=utf8",
         {DatabaseEngine::mysql,
          "db1",
          3306,
          "u",
          "",
          SSLMode::verifyFull,
          std::nullopt,
          {},
          PasswordStorage::keychain}},
        {"MySQL, local",
         "mariadb://localhost:3307/shop",
         {DatabaseEngine::mysql,
          "localhost",
          3307,
          "",
          "shop",
          SSLMode::prefer,
          std::nullopt,
          {},
          PasswordStorage::keychain}},
        {"MongoDB without a user needs no password",
         "mongodb://h/app?tls=false&replicaSet=rs0",
         {DatabaseEngine::mongodb, "h", 27017, "", "app", SSLMode::disable, std::nullopt,
          Params{{"replicaSet", "rs0"}}, PasswordStorage::none}},
        {"MongoDB with a user",
         "mongodb+srv://u@cluster0",
         {DatabaseEngine::mongodb, "cluster0", 27017, "u", "", SSLMode::verifyFull, std::nullopt,
          Params{{"srv", "true"}}, PasswordStorage::keychain}},
        {"SQL Server on an Azure host in capitals",
         "sqlserver://Shop.DATABASE.Windows.NET",
         {DatabaseEngine::mssql,
          "Shop.DATABASE.Windows.NET",
          1433,
          "",
          "",
          SSLMode::verifyFull,
          std::nullopt,
          {},
          PasswordStorage::keychain}},
        {"SQL Server on localhost",
         "sqlserver://localhost",
         {DatabaseEngine::mssql,
          "localhost",
          1433,
          "",
          "",
          SSLMode::prefer,
          std::nullopt,
          {},
          PasswordStorage::keychain}},
        {"SQL Server keeps its parameters",
         "Server=db1,1500;ApplicationIntent=ReadOnly",
         {DatabaseEngine::mssql, "db1", 1500, "", "", SSLMode::verifyFull, std::nullopt,
          Params{{"applicationIntent", "ReadOnly"}}, PasswordStorage::keychain}},
        {"Redis without credentials",
         "redis://cache",
         {DatabaseEngine::redis,
          "cache",
          6379,
          "",
          "0",
          SSLMode::disable,
          std::nullopt,
          {},
          PasswordStorage::none}},
        {"Redis with a password only",
         "rediss://:pw@cache/3",
         {DatabaseEngine::redis,
          "cache",
          6379,
          "",
          "3",
          SSLMode::verifyFull,
          std::nullopt,
          {},
          PasswordStorage::keychain}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shapeOf(fromText(row.text)), row.expected);
    }
}

TEST(ProfileFromConnectionTest, CommonFields) {
    const auto parsed =
        ConnectionString::parse("postgres://u:secret@db1/d?sslrootcert=/ca&sslcert=/c&sslkey=/k");
    const auto before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const auto a = apply(parsed, QStringLiteral("Mine"), ConnectionEnvironment::staging);
    const auto b = apply(parsed, std::nullopt, ConnectionEnvironment::none);
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a.id, b.id);
    EXPECT_GE(a.createdAt, before);
    EXPECT_EQ(a.name, "Mine");
    EXPECT_EQ(b.name, "");
    EXPECT_EQ(a.environment, ConnectionEnvironment::staging);
    EXPECT_EQ(b.environment, ConnectionEnvironment::none); // db1 gives no hint
    EXPECT_EQ(a.sslRootCertPath, "/ca");
    EXPECT_EQ(a.sslCertPath, "/c");
    EXPECT_EQ(a.sslKeyPath, "/k");
    for (const auto& p : {a, b}) {
        EXPECT_FALSE(p.filePath || p.ssh || p.statementTimeout || p.searchPath || p.startupSQL ||
                     p.lastConnectedAt || p.folderID || p.color || p.readOnlyOverride ||
                     p.manualCommit || p.favorite);
    }
}

TEST(ProfileFromConnectionTest, EnvironmentGuessedFromTheHost) {
    EXPECT_EQ(fromText("postgres://prod-db1/x").environment, ConnectionEnvironment::production);
    EXPECT_EQ(fromText("postgres:///x").environment, ConnectionEnvironment::local);
    EXPECT_EQ(fromText("postgres://prod-db1/x", ConnectionEnvironment::development).environment,
              ConnectionEnvironment::development);
}

TEST(ProfileFromConnectionTest, SQLServerTakesNoClientCertificate) {
    const auto profile = fromText("sqlserver://h?sslcert=/c&sslkey=/k&sslrootcert=/r");
    EXPECT_EQ(profile.sslRootCertPath, "/r");
    EXPECT_EQ(profile.sslCertPath, std::nullopt);
    EXPECT_EQ(profile.sslKeyPath, std::nullopt);
}

} // namespace
} // namespace velto
