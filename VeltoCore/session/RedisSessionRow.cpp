/*
 * Carries Redis from the profile's settings to a published catalog. settings() makes the config
 * that openOne() takes, and openOne() wraps the client in the type that the catalog and key
 * look-ups later cast back to. The DatabaseSession members read through m_meta and hold a shared
 * pointer to the session across their waits. loadRedisCatalog() publishes only while its run is
 * the latest, whereas refreshRedisCluster() replaces the cluster summary alone, outside the load
 * tickets.
 */
#include "VeltoCore/session/RedisSessionRow.h"

#include "VeltoCore/session/DatabaseSession.h"

#include "VeltoCore/catalog/RedisCatalogLoader.h"

#include "RedisClient/RedisConnection.h"
#include "RedisClient/RedisSessionConnection.h"

#include <QCoroFuture>

#include <limits>

namespace velto {

namespace {

// A signed decimal and nothing else: no blanks, no hex, no overflow.
int64_t databaseNumber(const std::optional<QString>& text) {
    if (!text || text->isEmpty()) {
        return 0;
    }
    qsizetype at = 0;
    bool negative = false;
    if (text->at(0) == u'+' || text->at(0) == u'-') {
        negative = text->at(0) == u'-';
        at = 1;
    }
    // A lone sign carries no digits and counts as database 0.
    if (at == text->size()) {
        return 0;
    }
    // Accumulate as a negative number so that the most negative value fits too.
    int64_t value = 0;
    constexpr int64_t least = std::numeric_limits<int64_t>::min();
    for (; at < text->size(); ++at) {
        const char16_t c = text->at(at).unicode();
        // One foreign character discards the whole text: "12x" gives 0, not 12. "db3" gives 0 as
        // well; names of that form go through RedisCatalogLoader::databaseNumber instead.
        if (c < u'0' || c > u'9') {
            return 0;
        }
        const int digit = int(c - u'0');
        // Tests before multiplying, because signed overflow is undefined. With value
        // -922337203685477580, digit 8 passes and lands exactly on the least value, while digit 9
        // makes the bound -922337203685477579 and is refused.
        if (value < (least + digit) / 10) {
            return 0;
        }
        value = value * 10 - digit;
    }
    if (!negative) {
        // The least value has no positive counterpart, so "9223372036854775808" without a minus
        // gives 0 rather than an overflowing negation.
        if (value == least) {
            return 0;
        }
        return -value;
    }
    return value;
}

WireTLSMode redisTLS(std::optional<PGConnectionConfig::SSLMode> mode) {
    using Mode = PGConnectionConfig::SSLMode;
    if (!mode) {
        return WireTLSMode::disabled;
    }
    // There is no "try TLS, then fall back" here: allow and prefer connect in plain text, just
    // like an unset mode.
    switch (*mode) {
    case Mode::disable:
    case Mode::allow:
    case Mode::prefer:
        return WireTLSMode::disabled;
    case Mode::require:
        return WireTLSMode::required;
    case Mode::verifyCA:
        return WireTLSMode::verifyCA;
    case Mode::verifyFull:
        return WireTLSMode::verifyIdentity;
    }
    return WireTLSMode::disabled;
}

} // namespace

RedisConfig redisConfig(const PGConnectionConfig& pg) {
    RedisConfig config;
    config.host = pg.host && !pg.host->isEmpty() ? *pg.host : QStringLiteral("localhost");
    config.port = pg.port.value_or(6379);
    // Redis takes a password without a user name as one for its "default" user, so naming that
    // user adds nothing. The comparison is case-sensitive: "Default" is passed on.
    if (pg.user && !pg.user->isEmpty() && *pg.user != QStringLiteral("default")) {
        config.username = pg.user;
    }
    config.password = pg.password;
    config.database = databaseNumber(pg.database);
    config.tls = redisTLS(pg.sslMode);
    config.caFile = pg.sslRootCert;
    config.certificateFile = pg.sslCert;
    config.keyFile = pg.sslKey;
    config.clientName = QStringLiteral("Velto");
    config.connectTimeout = std::chrono::seconds(15);
    config.forwarder = std::nullopt;
    config.legacyHandshake = false;
    return config;
}

namespace RedisSessionRow {

RedisConfig settings(const SessionOpenRequest& request) {
    RedisConfig config = redisConfig(request.config);
    if (request.tunnelPort) {
        config.address = QStringLiteral("127.0.0.1");
        config.port = *request.tunnelPort;
    }
    return config;
}

QCoro::Task<std::shared_ptr<DatabaseConnection>> openOne(RedisConfig settings, QString label) {
    std::shared_ptr<RedisConnection> redis =
        co_await RedisConnection::open(std::move(settings), std::move(label));
    co_return std::make_shared<RedisSessionConnection>(std::move(redis));
}

QCoro::Task<void> applySettings(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection,
                                SessionSetup::Role role, bool dryRun) {
    (void)profile;
    (void)dryRun;
    // The role alone decides; neither the profile nor dryRun has a say.
    if (role == SessionSetup::Role::meta) {
        co_await connection->setReadOnly(true);
    }
}

QCoro::Task<Catalog> loadCatalog(std::shared_ptr<DatabaseConnection> meta) {
    auto session = std::dynamic_pointer_cast<RedisSessionConnection>(meta);
    // A null meta ends here too, since the cast of a null pointer is null.
    if (!session) {
        Catalog catalog;
        catalog.engine = DatabaseEngine::redis;
        catalog.detailsLoaded = true;
        co_return catalog;
    }
    co_return co_await RedisCatalogLoader::load(session->redis());
}

QCoro::Task<std::optional<RedisCatalogLoader::PrefixKeys>>
keysWithPrefix(std::shared_ptr<DatabaseConnection> meta, QString database, QString prefix,
               int64_t limit) {
    auto session = std::dynamic_pointer_cast<RedisSessionConnection>(meta);
    const std::optional<int64_t> number = RedisCatalogLoader::databaseNumber(database);
    // No value means that nothing was asked of a server; a prefix without matches still comes back
    // as a PrefixKeys.
    if (!session || !number) {
        co_return std::nullopt;
    }
    co_return co_await RedisCatalogLoader::keysWithPrefix(session->redis(), *number,
                                                          std::move(prefix), limit);
}

} // namespace RedisSessionRow

} // namespace velto

namespace velto {

// Reads on the meta connection only, never inside the user's transaction.
QCoro::Task<void> DatabaseSession::loadRedisCatalog(CatalogLoadRun run) {
    auto self = shared_from_this();
    // A local copy keeps this connection alive and the same for both reads, even if m_meta is
    // replaced during a wait.
    std::shared_ptr<DatabaseConnection> meta = m_meta;
    if (!std::dynamic_pointer_cast<RedisSessionConnection>(meta)) {
        // Ends the run without an error or a log line; the catalog already installed stays.
        finishCatalogLoad(run, false);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto loading = RedisSessionRow::loadCatalog(meta);
        Catalog catalog = co_await std::move(loading);
        // Read before anything is published: if the summary throws, the load fails as a whole and
        // the old catalog stays.
        auto summing = RedisSessionConnection::clusterSummary(meta);
        const std::optional<RedisClusterSummary> cluster = co_await summing;
        // An overtaken run leaves quietly, because the loading flag now belongs to the newer one.
        // No wait follows this check, so the summary and the catalog go out together.
        if (!isLatestLoad(run)) {
            co_return;
        }
        // Before the catalog: its readers may look at the cluster.
        assign(m_redisCluster, cluster, &DatabaseSession::redisClusterChanged);
        publishCatalog(run, std::move(catalog), false);
        finishCatalogLoad(run, true);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        failCatalogLoad(run, failure);
    }
}

} // namespace velto

namespace velto {

QCoro::Task<void> DatabaseSession::refreshRedisCluster() {
    auto self = shared_from_this();
    std::shared_ptr<DatabaseConnection> meta = m_meta;
    // Unlike a catalog load, this touches neither the loading flag nor the catalog error; a
    // failing read throws to the caller.
    if (m_profile.engine() != DatabaseEngine::redis || !meta) {
        co_return;
    }
    auto summing = RedisSessionConnection::clusterSummary(meta);
    const std::optional<RedisClusterSummary> cluster = co_await summing;
    assign(m_redisCluster, cluster, &DatabaseSession::redisClusterChanged);
}

QCoro::Task<QMap<QString, QString>> DatabaseSession::clusterNodeIDs() {
    auto self = shared_from_this();
    // The raw pointer is used only before the first wait. From there on the shared
    // RedisConnection, also captured by the continuation, keeps the client alive.
    auto* meta = dynamic_cast<RedisSessionConnection*>(m_meta.get());
    QMap<QString, QString> ids;
    if (meta == nullptr) {
        co_return ids;
    }
    std::shared_ptr<RedisConnection> redis = meta->redis();
    // The addresses are worked out where the state was read, on the connection's thread.
    auto reading = redis->clusterState().then([redis](std::optional<ClusterState> state) {
        QList<std::pair<QString, QString>> pairs;
        // A server without cluster state or topology yields an empty map, not an error.
        if (!state || !state->topology) {
            return pairs;
        }
        for (const RedisClusterTopology::Shard& shard : state->topology->shards()) {
            for (const RedisClusterTopology::Node& node : shard.nodes) {
                pairs.append({redis->addressOfNode(node), node.id});
            }
        }
        return pairs;
    });
    QList<std::pair<QString, QString>> pairs;
    // If the state read fails, the continuation is skipped and its exception surfaces at this
    // wait.
    try {
        pairs = co_await std::move(reading);
    } catch (...) {
        // A connection closing under the read leaves nothing to name.
        co_return ids;
    }
    for (const auto& [address, id] : pairs) {
        // Keyed by address, so if two nodes share one, the later node's ID replaces the earlier.
        ids.insert(address, id);
    }
    co_return ids;
}

} // namespace velto
