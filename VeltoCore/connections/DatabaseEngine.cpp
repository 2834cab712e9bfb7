/*
 * Looks up the facts about an engine in one constant table whose row number is the engine's case.
 * The accessors each return one column of that row. The stored name in the table also drives
 * lookup, hashing and JSON, so changing it alters what fromRawValue accepts and what to_json
 * writes. A few answers are chosen by switch instead, and a new engine has to be added there as
 * well as to the table and allCases.
 */
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QHash>
#include <nlohmann/json.hpp>

namespace velto {

namespace {

struct EngineFacts {
    const char* raw;
    const char* displayName;
    const char* shortName;
    int defaultPort;
    SQLDialect dialect;
    bool isSQL;
    EngineFeatures features;
};

// Indexed by DatabaseEngine::Case. Features not named are off.
const EngineFacts kFacts[] = {
    {.raw = "postgres",
     .displayName = "PostgreSQL",
     .shortName = "PG",
     .defaultPort = 5432,
     .dialect = SQLDialect::postgres,
     .isSQL = true,
     .features = EngineFeatures::all()},
    {.raw = "mysql",
     .displayName = "MySQL",
     .shortName = "MySQL",
     .defaultPort = 3306,
     .dialect = SQLDialect::mysql,
     .isSQL = true,
     .features = {.serverConnection = true,
                  .schemas = true,
                  .activity = true,
                  .roles = true,
                  .transactions = true,
                  .diagram = true}},
    {.raw = "sqlite",
     .displayName = "SQLite",
     .shortName = "SQLite",
     .defaultPort = 0,
     .dialect = SQLDialect::sqlite,
     .isSQL = true,
     .features = {.transactions = true, .diagram = true}},
    {.raw = "mongodb",
     .displayName = "MongoDB",
     .shortName = "MongoDB",
     .defaultPort = 27017,
     .dialect = SQLDialect::mongodb,
     .isSQL = false,
     .features = {.serverConnection = true, .schemas = true, .diagram = true}},
    {.raw = "sqlserver",
     .displayName = "SQL Server",
     .shortName = "SQL Server",
     .defaultPort = 1433,
     .dialect = SQLDialect::mssql,
     .isSQL = true,
     .features = {.serverConnection = true,
                  .schemas = true,
                  .activity = true,
                  .databases = true,
                  .types = true,
                  .functions = true,
                  .sequences = true,
                  .transactions = true,
                  .diagram = true}},
    {.raw = "redis",
     .displayName = "Redis",
     .shortName = "Redis",
     .defaultPort = 6379,
     .dialect = SQLDialect::redis,
     .isSQL = false,
     .features = {.serverConnection = true, .schemas = true, .activity = true}},
};
// Checks only the number of rows. Two rows in the wrong order would still compile and give one
// engine the other's port and dialect.
static_assert(std::size(kFacts) == 6, "one row per DatabaseEngine::Case");

// The engine converts to its Case, whose value is the row number: postgres is 0, redis is 5. There
// is no range check, so e must hold one of the six enumerators.
const EngineFacts& facts(DatabaseEngine e) {
    return kFacts[static_cast<int>(e)];
}

} // namespace

// fromRawValue walks this list, so an engine left out here could not be read back from its stored
// name. The compiler would not notice: std::array fills a missing entry with the default,
// postgres.
const std::array<DatabaseEngine, 6>& DatabaseEngine::allCases() {
    static const std::array<DatabaseEngine, 6> all = {postgres, mysql, sqlite,
                                                      mongodb,  mssql, redis};
    return all;
}

// Compares with one row after another: "sqlserver" gives mssql, while "mssql", "MySQL" and an
// empty text match no row and give nullopt.
std::optional<DatabaseEngine> DatabaseEngine::fromRawValue(const QString& raw) {
    for (DatabaseEngine e : allCases()) {
        if (raw == QLatin1String(facts(e).raw)) {
            return e;
        }
    }
    return std::nullopt;
}

QString DatabaseEngine::rawValue() const {
    return QString::fromLatin1(facts(*this).raw);
}
QString DatabaseEngine::displayName() const {
    return QString::fromLatin1(facts(*this).displayName);
}
QString DatabaseEngine::shortName() const {
    return QString::fromLatin1(facts(*this).shortName);
}
int DatabaseEngine::defaultPort() const {
    return facts(*this).defaultPort;
}
SQLDialect DatabaseEngine::dialect() const {
    return facts(*this).dialect;
}
bool DatabaseEngine::isSQL() const {
    return facts(*this).isSQL;
}
EngineFeatures DatabaseEngine::features() const {
    return facts(*this).features;
}

QString DatabaseEngine::articleSlug() const {
    // Spelled out: the articles' names must not follow a change of the stored names.
    switch (case_) {
    case postgres:
        return QStringLiteral("postgres");
    case mysql:
        return QStringLiteral("mysql");
    case sqlite:
        return QStringLiteral("sqlite");
    case mongodb:
        return QStringLiteral("mongodb");
    case mssql:
        return QStringLiteral("sqlserver");
    case redis:
        return QStringLiteral("redis");
    }
    // Reached only if case_ holds no enumerator. The switch has no default label, so a compiler
    // can warn when a new case is not handled.
    return QStringLiteral("postgres");
}

// The prefixes end in a space, so the number is appended directly: 42 becomes "connection 42" for
// mysql and "PID 42" for postgres.
QString DatabaseEngine::processLabel(std::int32_t number) const {
    QString prefix;
    switch (case_) {
    case mysql:
        prefix = QStringLiteral("connection ");
        break;
    case mssql:
        prefix = QStringLiteral("session ");
        break;
    case redis:
        prefix = QStringLiteral("client ");
        break;
    case postgres:
    case sqlite:
    case mongodb:
        prefix = QStringLiteral("PID ");
        break;
    }
    return prefix + QString::number(number);
}

bool DatabaseEngine::namespaceIsDatabase() const {
    switch (case_) {
    case mysql:
    case sqlite:
    case mongodb:
    case redis:
        return true;
    case postgres:
    case mssql:
        return false;
    }
    return false;
}

std::size_t qHash(DatabaseEngine engine, std::size_t seed) noexcept {
    return ::qHash(engine.rawValue(), seed);
}

// Each step feeds the previous h back in, so the position of a set flag counts, not just how many
// are set. The list is kept by hand: with a new flag missing here, values differing only in that
// flag would share a hash, though operator== would still tell them apart.
std::size_t qHash(const EngineFeatures& f, std::size_t seed) noexcept {
    const bool flags[] = {f.serverConnection,
                          f.schemas,
                          f.activity,
                          f.roles,
                          f.healthCheck,
                          f.schemaCompare,
                          f.backups,
                          f.visualExplain,
                          f.copy,
                          f.databases,
                          f.types,
                          f.functions,
                          f.sequences,
                          f.extensions,
                          f.transactions,
                          f.diagram};
    std::size_t h = seed;
    for (bool b : flags) {
        // The :: is needed because velto's own qHash overloads hide the global ones for a bool.
        // The unsigned arithmetic wraps on overflow, which is well defined.
        h = ::qHash(b, h) ^ (h * 31u + 1u);
    }
    return h;
}

void to_json(nlohmann::json& j, const DatabaseEngine& engine) {
    j = engine.rawValue().toStdString();
}

void from_json(const nlohmann::json& j, DatabaseEngine& engine) {
    // Tested first so that a non-string gives other_error; get<std::string>() would throw
    // type_error instead.
    if (!j.is_string()) {
        throw nlohmann::json::other_error::create(501, "engine is not a text", &j);
    }
    const auto raw = QString::fromStdString(j.get<std::string>());
    const auto e = DatabaseEngine::fromRawValue(raw);
    if (!e) {
        throw nlohmann::json::other_error::create(
            501, "unknown engine “" + j.get<std::string>() + "”", &j);
    }
    // Assigned last, so engine keeps its former value when either check above throws.
    engine = *e;
}

} // namespace velto
