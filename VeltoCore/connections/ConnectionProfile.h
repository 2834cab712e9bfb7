#pragma once

#include "PGClient/PGConnectionConfig.h"
#include "VeltoCore/connections/ConnectionColor.h"
#include "VeltoCore/connections/ConnectionEnvironment.h"
#include "VeltoCore/connections/DatabaseEngine.h"
#include "VeltoCore/connections/PasswordStorage.h"
#include "VeltoCore/ssh/SSHTunnelConfig.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto {

/// One saved connection. A plain value; `id` is its identity everywhere (secrets, windows,
/// tabs). Make one with designated initializers: fields not named stay absent, so the
/// engine is PostgreSQL until set.
struct ConnectionProfile {
    using SSLMode = PGConnectionConfig::SSLMode;

    QUuid id;
    QString name; ///< may be empty: see displayName()
    ConnectionEnvironment environment;
    /// Absent means PostgreSQL; use engine()/setEngine() unless the stored form matters.
    std::optional<DatabaseEngine> engineValue;
    std::optional<QString> filePath; ///< the database file of an SQLite profile
    QString host;
    std::int64_t port = 0;
    QString user;
    QString database;
    SSLMode sslMode = SSLMode::prefer;
    std::optional<QString> sslRootCertPath;
    std::optional<QString> sslCertPath;
    std::optional<QString> sslKeyPath;
    std::optional<QString> service; ///< libpq service name
    QMap<QString, QString> extraParameters;
    PasswordStorage passwordStorage;
    std::optional<bool> readOnlyOverride; ///< absent: the environment decides
    std::optional<bool> manualCommit;
    std::optional<SSHTunnelConfig> ssh;           ///< absent: direct connection
    std::optional<std::int64_t> statementTimeout; ///< whole seconds; <= 0 means none
    std::optional<QString> searchPath;
    std::optional<QString> startupSQL;
    QDateTime createdAt;
    std::optional<QDateTime> lastConnectedAt;
    std::optional<QUuid> folderID;
    std::optional<ConnectionColor> color;
    std::optional<bool> favorite; ///< use isFavorite()/setFavorite()

    /// The profile of an SQLite file: new id, created now, no tag, no password, port 0.
    static ConnectionProfile sqliteFile(const QString& path, const QString& name);

    /// engineValue, or PostgreSQL when absent.
    DatabaseEngine engine() const { return engineValue.value_or(DatabaseEngine::postgres); }
    /// Stores absent for PostgreSQL, the engine otherwise.
    void setEngine(DatabaseEngine engine);
    /// True only when favorite is true.
    bool isFavorite() const { return favorite.value_or(false); }
    /// True stores true; false stores absent (not false).
    void setFavorite(bool on);
    /// readOnlyOverride when present, else whether the environment is production.
    bool opensReadOnly() const;

    /// The name shown for the profile; never fails, may be empty.
    QString displayName() const;
    /// One-line summary: address (port only when not the default), or the file with "~".
    QString subtitle() const;
    /// Whether its connection verifies against the system's trust roots: a verify mode with
    /// no root file of its own.
    bool takesSystemTrustRoots() const;
    /// libpq settings for this profile; trustRootsPath is the root file when
    /// takesSystemTrustRoots().
    PGConnectionConfig pgConfig(const std::optional<QString>& password,
                                const std::optional<QString>& trustRootsPath) const;
    /// Whether both reach the same database (host case-insensitive, user case-sensitive).
    bool isSameDatabase(const ConnectionProfile& other) const;
    /// Whether every setting that shapes an opened connection is equal.
    bool hasSameConnectionSettings(const ConnectionProfile& other) const;

    /// The JSON object: absent values leave their key out, ids in upper case, dates as
    /// "yyyy-MM-ddTHH:mm:ssZ" in UTC.
    nlohmann::json toJSON() const;
    /// Reads the JSON object; unknown keys are ignored. Throws ConnectionReadError when a
    /// required key is missing or null, a value has the wrong type, or a text names no case.
    static ConnectionProfile fromJSON(const nlohmann::json& json);
    /// Every key toJSON may write. Other keys come from a newer version; the store keeps them.
    static const std::vector<std::string>& jsonKeys();

    bool operator==(const ConnectionProfile&) const = default;
};

/// Over all 27 stored fields.
std::size_t qHash(const ConnectionProfile& profile, std::size_t seed = 0) noexcept;

} // namespace velto
