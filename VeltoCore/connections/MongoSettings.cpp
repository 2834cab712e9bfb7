/*
 * Builds the MongoDB client's settings from libpq-style ones. The host text is split into single
 * hosts, the "srv" parameter decides both how that text is passed on and how lenient the TLS
 * default is, and the remaining options come from the extra parameters.
 */
#include "VeltoCore/connections/MongoSettings.h"

#include "ClientCore/TextTrimming.h"

namespace velto::MongoSettings {

namespace {

bool given(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}

// A key with an empty value counts as present, unlike in given().
std::optional<QString> parameter(const PGConnectionConfig& pg, const char* key) {
    const auto it = pg.extraParameters.constFind(QString::fromLatin1(key));
    if (it == pg.extraParameters.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

} // namespace

WireTLSMode tlsMode(const std::optional<PGConnectionConfig::SSLMode>& mode, bool srv) {
    using SSLMode = PGConnectionConfig::SSLMode;
    // Hosted clusters published as SRV names speak TLS; a plain host list may not.
    const WireTLSMode lenient = srv ? WireTLSMode::verifyIdentity : WireTLSMode::disabled;
    if (!mode) {
        return lenient;
    }
    switch (*mode) {
    case SSLMode::disable:
        return WireTLSMode::disabled;
    case SSLMode::allow:
    case SSLMode::prefer:
        return lenient;
    case SSLMode::require:
        return WireTLSMode::required;
    case SSLMode::verifyCA:
        return WireTLSMode::verifyCA;
    case SSLMode::verifyFull:
        return WireTLSMode::verifyIdentity;
    }
    return lenient;
}

MongoConfig mongoConfig(const PGConnectionConfig& pg) {
    // Only the exact text "true" switches this on; a missing parameter or "TRUE" compares unequal.
    const bool srv = parameter(pg, "srv") == QStringLiteral("true");
    const QString hostText = pg.host.value_or(QStringLiteral("localhost"));
    QList<MongoHost> hosts;
    for (const QString& piece : hostText.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        std::optional<MongoHost> host = MongoHost::parse(trimmingWhitespace(piece));
        if (!host) {
            continue;
        }
        // The profile's port fills in only where a piece names none. With port 27020, "a:27018,b"
        // gives a 27018 and b 27020. A bracketed IPv6 address such as "[::1]" contains colons but
        // no port, hence the second test.
        if (!piece.contains(QLatin1Char(':')) || piece.endsWith(QLatin1Char(']'))) {
            host->port = pg.port.value_or(27017);
        }
        hosts.append(*host);
    }
    std::optional<QString> authSource = parameter(pg, "authSource");
    // The fallback applies only when no database is given either; with a database and no
    // parameter, authSource is passed on unset.
    if (!authSource && !given(pg.database)) {
        authSource = QStringLiteral("admin");
    }
    MongoConfig config = MongoConfig::make(
        hosts, srv ? std::optional<QString>(hostText) : std::nullopt,
        given(pg.user) ? pg.user : std::nullopt, pg.password, authSource,
        given(pg.database) ? *pg.database : QStringLiteral("test"), tlsMode(pg.sslMode, srv));
    config.authMechanism = parameter(pg, "authMechanism");
    config.caFile = pg.sslRootCert;
    config.certificateFile = pg.sslCert;
    config.keyFile = pg.sslKey;
    config.replicaSet = parameter(pg, "replicaSet");
    config.directConnection = parameter(pg, "directConnection") == QStringLiteral("true");
    config.connectTimeout = std::chrono::seconds(10);
    config.appName = QStringLiteral("Velto");
    return config;
}

} // namespace velto::MongoSettings
