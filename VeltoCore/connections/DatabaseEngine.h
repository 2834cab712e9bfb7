#pragma once

#include "VeltoCore/connections/EngineFeatures.h"
#include "sql/SQLDialect.h"

#include <QString>
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace velto {

/// The engine of a connection. Wraps a plain enumeration so that cases read
/// `DatabaseEngine::postgres`, switch works on it, and the facts hang off the value
/// (`engine.displayName()`). Plain value, safe on any thread.
class DatabaseEngine {
public:
    enum Case : std::uint8_t { postgres, mysql, sqlite, mongodb, mssql, redis };

    /// PostgreSQL; only so that records holding an engine can be default-constructed.
    constexpr DatabaseEngine() = default;
    constexpr DatabaseEngine(Case c) : case_(c) {}
    /// The case, for switch statements.
    constexpr operator Case() const { return case_; }

    /// The six engines in table order.
    static const std::array<DatabaseEngine, 6>& allCases();
    /// Exact, case-sensitive match of the stored names; anything else gives no engine.
    static std::optional<DatabaseEngine> fromRawValue(const QString& raw);

    /// Stored name: "postgres", "mysql", "sqlite", "mongodb", "sqlserver", "redis".
    QString rawValue() const;
    /// Same as the stored name: the engine's identity wherever engines are listed.
    QString id() const { return rawValue(); }
    /// "PostgreSQL", "MySQL", "SQLite", "MongoDB", "SQL Server", "Redis".
    QString displayName() const;
    /// The display name, except "PG" for PostgreSQL.
    QString shortName() const;
    /// Default network port; 0 for SQLite, which has none.
    int defaultPort() const;
    /// The SQL dialect of the same name (mapped by name, not position).
    SQLDialect dialect() const;
    /// No for MongoDB and Redis only.
    bool isSQL() const;
    /// What the application offers for this engine.
    EngineFeatures features() const;
    /// The engine's name in the help articles: the stored name ("sqlserver" for SQL Server;
    /// MariaDB is "mysql" too).
    QString articleSlug() const;
    /// The monitors' label of a server process or session number: "connection " (MySQL),
    /// "session " (SQL Server), "client " (Redis), else "PID ", then the number.
    QString processLabel(std::int32_t number) const;
    /// The level below the server is the database (MySQL, SQLite, MongoDB, Redis), not a
    /// schema inside a database (PostgreSQL, SQL Server).
    bool namespaceIsDatabase() const;

    constexpr bool operator==(const DatabaseEngine&) const = default;
    constexpr bool operator==(Case c) const { return case_ == c; }

private:
    Case case_ = postgres;
};

/// Hash of the stored name.
std::size_t qHash(DatabaseEngine engine, std::size_t seed = 0) noexcept;

/// JSON: the stored name. Reading any other value (or a non-string) throws
/// nlohmann::json::other_error.
void to_json(nlohmann::json& j, const DatabaseEngine& engine);
void from_json(const nlohmann::json& j, DatabaseEngine& engine);

} // namespace velto

template <>
struct std::hash<velto::DatabaseEngine> {
    std::size_t operator()(velto::DatabaseEngine e) const noexcept { return velto::qHash(e); }
};
