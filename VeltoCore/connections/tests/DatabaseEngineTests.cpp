/*
 * Checks the fixed facts of DatabaseEngine: its stored and display names, ports, dialects and
 * feature sets, along with its hashing and its JSON form. The tests are mostly tables or loops
 * over allCases(), so the order of that list is part of what is checked. The stored name ties them
 * together, since fromRawValue, rawValue and the JSON conversion are all held to the same
 * spelling.
 */
#include "VeltoCore/connections/DatabaseEngine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unordered_set>

using namespace velto;

// The lookup must compare whole strings exactly, with no trimming or case folding. SQL Server
// shows why the case name can't stand in for the stored one: "sqlserver" gives mssql, while
// "mssql" gives nullopt.
TEST(DatabaseEngine, RawValuesMatchExactly) {
    struct Row {
        const char* name;
        QString raw;
        std::optional<DatabaseEngine> expected;
    } rows[] = {
        {"postgres", "postgres", DatabaseEngine::postgres},
        {"mysql", "mysql", DatabaseEngine::mysql},
        {"sqlite", "sqlite", DatabaseEngine::sqlite},
        {"mongodb", "mongodb", DatabaseEngine::mongodb},
        {"sql server's stored name", "sqlserver", DatabaseEngine::mssql},
        {"redis", "redis", DatabaseEngine::redis},
        {"case name is not the stored name", "mssql", std::nullopt},
        {"other letter case", "Postgres", std::nullopt},
        {"upper case", "SQLSERVER", std::nullopt},
        {"empty", "", std::nullopt},
        {"trailing space", "redis ", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DatabaseEngine::fromRawValue(row.raw), row.expected);
    }
}

TEST(DatabaseEngine, FactsTable) {
    struct Row {
        DatabaseEngine engine;
        const char* raw;
        const char* display;
        const char* shortName;
        // SQLite's row holds 0, as it is opened from a file and has no server port.
        int port;
        SQLDialect dialect;
        bool isSQL;
    } rows[] = {
        {DatabaseEngine::postgres, "postgres", "PostgreSQL", "PG", 5432, SQLDialect::postgres,
         true},
        {DatabaseEngine::mysql, "mysql", "MySQL", "MySQL", 3306, SQLDialect::mysql, true},
        {DatabaseEngine::sqlite, "sqlite", "SQLite", "SQLite", 0, SQLDialect::sqlite, true},
        {DatabaseEngine::mongodb, "mongodb", "MongoDB", "MongoDB", 27017, SQLDialect::mongodb,
         false},
        {DatabaseEngine::mssql, "sqlserver", "SQL Server", "SQL Server", 1433, SQLDialect::mssql,
         true},
        {DatabaseEngine::redis, "redis", "Redis", "Redis", 6379, SQLDialect::redis, false},
    };
    // ASSERT rather than EXPECT, because the loop indexes allCases() by row number and a shorter
    // list would be read past its end.
    ASSERT_EQ(DatabaseEngine::allCases().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(DatabaseEngine::allCases()[i], row.engine) << "table order";
        EXPECT_EQ(row.engine.rawValue(), row.raw);
        EXPECT_EQ(row.engine.id(), row.raw);
        EXPECT_EQ(row.engine.displayName(), row.display);
        EXPECT_EQ(row.engine.shortName(), row.shortName);
        EXPECT_EQ(row.engine.defaultPort(), row.port);
        EXPECT_EQ(row.engine.dialect(), row.dialect);
        EXPECT_EQ(row.engine.isSQL(), row.isSQL);
    }
}

TEST(DatabaseEngine, Features) {
    EXPECT_EQ(DatabaseEngine(DatabaseEngine::postgres).features(), EngineFeatures::all());

    const auto redis = DatabaseEngine(DatabaseEngine::redis).features();
    EXPECT_FALSE(redis.diagram);
    EXPECT_FALSE(redis.transactions);
    EXPECT_TRUE(redis.serverConnection);
    EXPECT_TRUE(redis.activity);

    // Building the whole value and comparing it also checks the flags not named here. SQLite must
    // therefore differ from a default EngineFeatures in transactions and diagram alone.
    EngineFeatures sqliteOnly;
    sqliteOnly.transactions = true;
    sqliteOnly.diagram = true;
    EXPECT_EQ(DatabaseEngine(DatabaseEngine::sqlite).features(), sqliteOnly);

    const auto mssql = DatabaseEngine(DatabaseEngine::mssql).features();
    EXPECT_TRUE(mssql.databases && mssql.types && mssql.functions && mssql.sequences);
    EXPECT_FALSE(mssql.roles || mssql.extensions || mssql.copy);

    const auto mysql = DatabaseEngine(DatabaseEngine::mysql).features();
    EXPECT_TRUE(mysql.roles);
    EXPECT_FALSE(mysql.databases);

    const auto mongo = DatabaseEngine(DatabaseEngine::mongodb).features();
    EXPECT_FALSE(mongo.activity);
    EXPECT_TRUE(mongo.diagram);
}

TEST(DatabaseEngine, HashAndSwitch) {
    // The two iterators come from separate calls, so allCases() has to return the same container
    // each time, not a fresh copy.
    std::unordered_set<DatabaseEngine> set(DatabaseEngine::allCases().begin(),
                                           DatabaseEngine::allCases().end());
    EXPECT_EQ(set.size(), 6u);
    std::unordered_set<EngineFeatures> features;
    for (auto e : DatabaseEngine::allCases()) {
        features.insert(e.features());
    }
    // Six means that no two engines have equal feature sets; one shared set would leave five.
    EXPECT_EQ(features.size(), 6u);

    DatabaseEngine e = DatabaseEngine::mssql;
    switch (e) {
    case DatabaseEngine::mssql:
        SUCCEED();
        break;
    default:
        FAIL() << "switch on the case";
    }
}

TEST(DatabaseEngine, JsonIsTheStoredName) {
    for (auto e : DatabaseEngine::allCases()) {
        SCOPED_TRACE(e.rawValue().toStdString());
        nlohmann::json j = e;
        EXPECT_EQ(j, e.rawValue().toStdString());
        EXPECT_EQ(j.get<DatabaseEngine>(), e);
    }
    // "mssql" has the right JSON type but is no stored name, whereas 3 has the wrong type. Both
    // must throw instead of yielding some default engine.
    EXPECT_THROW(nlohmann::json("mssql").get<DatabaseEngine>(), nlohmann::json::exception);
    EXPECT_THROW(nlohmann::json(3).get<DatabaseEngine>(), nlohmann::json::exception);
}
