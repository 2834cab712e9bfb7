/*
 * Translates libpq-style settings into those of the SQL Server client. mssqlConfig settles host
 * and instance first, because whether the port is kept depends on the instance, then copies or
 * maps the rest, with tlsMode handling the sslmode.
 */
#include "VeltoCore/connections/MSSQLSettings.h"

namespace velto::MSSQLSettings {

namespace {
// Treats an empty text like a missing one, so a blank host becomes "localhost" and a blank
// database is left unset.
bool given(const std::optional<QString>& text) {
    return text && !text->isEmpty();
}
} // namespace

WireTLSMode tlsMode(const std::optional<PGConnectionConfig::SSLMode>& mode) {
    using SSLMode = PGConnectionConfig::SSLMode;
    if (!mode) {
        return WireTLSMode::preferred;
    }
    switch (*mode) {
    case SSLMode::disable:
        return WireTLSMode::disabled;
    case SSLMode::allow:
    case SSLMode::prefer:
        return WireTLSMode::preferred;
    case SSLMode::require:
        return WireTLSMode::required;
    case SSLMode::verifyCA:
        return WireTLSMode::verifyCA;
    case SSLMode::verifyFull:
        return WireTLSMode::verifyIdentity;
    }
    return WireTLSMode::preferred;
}

MSSQLConfig mssqlConfig(const PGConnectionConfig& pg) {
    MSSQLConfig config;
    const QString hostText = given(pg.host) ? *pg.host : QStringLiteral("localhost");
    std::optional<QString> instance;
    if (const auto it = pg.extraParameters.constFind(QStringLiteral("instance"));
        it != pg.extraParameters.constEnd() && !it->isEmpty()) {
        instance = *it;
    }
    const qsizetype slash = hostText.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        config.host = hostText.left(slash);
        // Replaces the "instance" parameter read above. Host "db\SQL1" gives host "db" and
        // instance "SQL1"; "db\" gives an empty instance that still counts as present below.
        instance = hostText.mid(slash + 1); // taken even when empty
    } else {
        config.host = hostText;
    }
    config.instance = instance;
    config.port = pg.port;
    // Only 1433 is dropped, since it may be just the default; another port, such as 1500, is kept
    // beside the instance.
    if (instance && pg.port == 1433) {
        config.port.reset();
    }
    config.user = pg.user.value_or(QString());
    config.password = pg.password;
    config.database = given(pg.database) ? pg.database : std::nullopt;
    config.tls = tlsMode(pg.sslMode);
    // A missing parameter reads as an empty text, which leaves the option off.
    config.strictEncryption =
        pg.extraParameters.value(QStringLiteral("encrypt")).toLower() == QLatin1String("strict");
    config.caFile = pg.sslRootCert;
    config.applicationName = QStringLiteral("Velto");
    config.readOnlyIntent =
        pg.extraParameters.value(QStringLiteral("applicationIntent")).toLower() ==
        QLatin1String("readonly");
    config.connectTimeout = std::chrono::seconds(15);
    return config;
}

} // namespace velto::MSSQLSettings
