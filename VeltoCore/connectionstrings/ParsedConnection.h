#pragma once

#include "PGClient/PGConnectionConfig.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QMap>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace velto {

/// What a connection string says, engine-neutral. Every parser starts from the empty
/// value: every optional absent, engine PostgreSQL, no parameters. Every field has an
/// initializer so that designated initializers may name only some.
struct ParsedConnection {
    using SSLMode = PGConnectionConfig::SSLMode;

    /// Host name or address, a socket directory, or for MongoDB a comma list of hosts.
    std::optional<QString> host{};
    /// TCP port. Wide, because SQL Server's Port setting is taken without a range check.
    std::optional<std::int64_t> port{};
    std::optional<QString> user{};
    std::optional<QString> password{};
    /// Database name; for Redis the database number as text.
    std::optional<QString> database{};
    /// TLS requirement in libpq's vocabulary, for every engine.
    std::optional<SSLMode> sslMode{};
    std::optional<QString> sslRootCert{};
    std::optional<QString> sslCert{};
    std::optional<QString> sslKey{};
    /// libpq service name.
    std::optional<QString> service{};
    DatabaseEngine engine = DatabaseEngine::postgres;
    /// Further settings, keyed as written.
    QMap<QString, QString> parameters{};

    bool operator==(const ParsedConnection&) const = default;
};

/// Hash over all twelve fields.
std::size_t qHash(const ParsedConnection& parsed, std::size_t seed = 0) noexcept;

} // namespace velto
