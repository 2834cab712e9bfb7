#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

/// The facts of a connected session, gathered once when the connection opened.
struct PGSessionInfo {
    int64_t serverVersion = 0;   ///< The server version as one number (150004).
    QString serverVersionString; ///< The version as the server spells it.
    int32_t backendPID = 0;      ///< Process id of the server process serving the session.
    QString user;
    QString database;
    QString host;
    QString port;                       ///< The port as text.
    std::optional<QString> tlsProtocol; ///< Present when the session is encrypted.
    std::optional<QString> tlsCipher;   ///< Present when the session is encrypted.
    std::optional<QString> timeZone;    ///< The session's time zone setting.

    bool operator==(const PGSessionInfo&) const = default;
};

inline size_t qHash(const PGSessionInfo& i, size_t seed = 0) {
    return qHashMulti(seed, i.serverVersion, i.serverVersionString, i.backendPID, i.user,
                      i.database, i.host, i.port, i.tlsProtocol.value_or(QString()),
                      i.tlsCipher.value_or(QString()), i.timeZone.value_or(QString()));
}

} // namespace velto
