#pragma once

// The settings of one MySQL or MariaDB connection.

#include "transport/WireTLSMode.h"

#include <QHashFunctions>
#include <QString>

#include <chrono>
#include <optional>

namespace velto {

struct MySQLConfig {
    QString host;                   ///< The server's name: TLS name, verification, session info.
    std::optional<QString> address; ///< Where to connect instead (a tunnel's local end).
    int port = 3306;
    QString user;
    std::optional<QString> password; ///< None counts as empty.
    std::optional<QString> database; ///< None or empty: no default database.
    WireTLSMode tls = WireTLSMode::preferred;
    std::optional<QString> caFile;
    std::optional<QString> certificateFile;
    std::optional<QString> keyFile;
    std::chrono::milliseconds connectTimeout{15000}; ///< Each TCP connect, and the sign-in.
    /// Lets caching_sha2_password and sha256_password fetch the server's RSA key over
    /// plain TCP. Off: nobody can vouch for that key, and a man in the middle who hands
    /// out his own reads the password.
    bool allowPublicKeyRetrieval = false;

    bool operator==(const MySQLConfig&) const = default;
};

inline size_t qHash(const MySQLConfig& c, size_t seed = 0) {
    return qHashMulti(seed, c.host, c.address.value_or(QString()), c.port, c.user,
                      c.password.value_or(QString()), c.database.value_or(QString()), int(c.tls),
                      c.caFile.value_or(QString()), c.certificateFile.value_or(QString()),
                      c.keyFile.value_or(QString()), qint64(c.connectTimeout.count()),
                      c.allowPublicKeyRetrieval);
}

} // namespace velto
