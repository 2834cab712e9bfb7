#pragma once

// The settings of one Redis connection and what set-up learned of the server.

#include "transport/WireTLSMode.h"

#include <QFuture>
#include <QList>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace velto {

/// Reaches cluster nodes through port forwards; equal by id alone.
struct RedisForwarder {
    QUuid id = QUuid::createUuid();
    /// (host, port) → the local (host, port) that reaches that node.
    std::function<QFuture<std::pair<QString, int>>(QString, int)> forward;
    /// Why a node is unreachable, from the forwarding channel, if it knows.
    std::function<QFuture<std::optional<QString>>(QString, int)> explain;
    bool operator==(const RedisForwarder& other) const { return id == other.id; }
};

struct RedisConfig {
    QString host;                   ///< TLS server name, shown in the session facts
    std::optional<QString> address; ///< where the socket connects when it differs from host
    int port = 6379;
    std::optional<QString> username; ///< absent: the server's default user
    std::optional<QString> password; ///< absent: no sign-in command is sent
    int64_t database = 0;            ///< selected after sign-in unless 0
    WireTLSMode tls = WireTLSMode::disabled;
    std::optional<QString> caFile;
    std::optional<QString> certificateFile;
    std::optional<QString> keyFile;
    QString clientName; ///< CLIENT SETNAME; empty: none
    std::chrono::milliseconds connectTimeout{15000};
    std::optional<RedisForwarder> forwarder;
    bool legacyHandshake = false; ///< AUTH and CLIENT SETNAME instead of HELLO

    bool operator==(const RedisConfig&) const = default;
};

struct RedisServerInfo {
    enum class Product { redis, valkey, other };
    enum class Mode { standalone, cluster, sentinel };
    struct Module {
        QString name;
        int64_t version = 0;
        bool operator==(const Module&) const = default;
    };

    Product product = Product::redis;
    QString name = QStringLiteral("Redis");
    QString version;
    Mode mode = Mode::standalone;
    bool isReplica = false;
    int64_t databases = 16;
    QList<Module> modules;
    int64_t protocolVersion = 2;
    int64_t clientID = 0;

    /// 7.2.4 gives 70204; leading digits of each piece, missing pieces 0.
    int64_t versionNumber() const;
    /// Product and display name from a server name ("redis", "valkey", "dragonfly").
    void setProduct(const QString& serverName);

    bool operator==(const RedisServerInfo&) const = default;
};

} // namespace velto
