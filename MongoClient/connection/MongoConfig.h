#pragma once

// The settings of one MongoDB connection (MongoConfig) and one seed host (MongoHost).
// Plain values. MongoConfig has no text form that includes the password: debugText()
// writes "<hidden>" for it, so logging a configuration never shows the secret.

#include "transport/WireTLSMode.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace velto {

struct MongoHost {
    QString host; ///< Name, IPv4, IPv6 without brackets, or a socket path starting with "/".
    int port = 27017;

    /// "host:port", "[v6]:port" when the host holds a ":".
    QString description() const;
    /// "[v6]:port", "[v6]" or "host[:port]"; the port is 27017 when missing or not a
    /// number. Nothing for text without a host.
    static std::optional<MongoHost> parse(const QString& text);

    bool operator==(const MongoHost&) const = default;
};

size_t qHash(const MongoHost& host, size_t seed = 0);

struct MongoConfig {
    QList<MongoHost> hosts;
    std::optional<QString> srvName;
    std::optional<QString> user;
    std::optional<QString> password;
    std::optional<QString> authSource;
    std::optional<QString> authMechanism;
    QString database;
    WireTLSMode tls = WireTLSMode::disabled;
    std::optional<QString> caFile;
    std::optional<QString> certificateFile;
    std::optional<QString> keyFile;
    std::optional<QString> replicaSet;
    bool directConnection = false;
    std::optional<MongoHost> tunnelAddress;
    std::chrono::milliseconds connectTimeout{10'000};
    QString appName = QStringLiteral("Velto");

    /// The convenience form; every other field takes its default. TLS is as given: the
    /// profile layer decides what an SRV address without a TLS setting means.
    static MongoConfig make(QList<MongoHost> hosts, std::optional<QString> srvName,
                            std::optional<QString> user, std::optional<QString> password,
                            std::optional<QString> authSource, QString database, WireTLSMode tls);

    /// A one-line description for logs, with the password shown as "<hidden>".
    QString debugText() const;

    bool operator==(const MongoConfig&) const = default;
};

} // namespace velto
