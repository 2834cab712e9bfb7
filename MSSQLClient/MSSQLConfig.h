#pragma once

// The settings of one SQL Server connection, built by the session set-up. The password
// never appears in debugText() or in what QDebug prints.

#include "transport/WireTLSMode.h"

#include <QDebug>
#include <QString>

#include <chrono>
#include <optional>

namespace velto {

struct MSSQLConfig {
    QString host;                   ///< As the user wrote it: "server" or "server\instance".
    std::optional<QString> address; ///< Where TCP goes instead of the host (a tunnel end).
    std::optional<int> port;        ///< Absent: the Browser's answer for an instance, else 1433.
    std::optional<QString> instance;
    QString user;
    std::optional<QString> password;
    std::optional<QString> database;
    WireTLSMode tls = WireTLSMode::verifyIdentity;
    bool strictEncryption = false; ///< TDS 8.0: TLS before any TDS byte.
    std::optional<QString> caFile;
    QString applicationName;
    bool readOnlyIntent = false;
    std::chrono::milliseconds connectTimeout{15000};

    bool operator==(const MSSQLConfig&) const = default;

    /// The host text before a backslash: the Browser's host, the TCP host and TLS name.
    QString hostName() const;
    /// `instance` when given, else the part after the host's backslash, else nothing.
    std::optional<QString> instanceName() const;
    /// Every field but the password (shown as "<set>" or "<none>").
    QString debugText() const;
};

size_t qHash(const MSSQLConfig& config, size_t seed = 0);
QDebug operator<<(QDebug debug, const MSSQLConfig& config);

} // namespace velto
