/*
 * Maps a profile's libpq-style settings onto the MySQL client's settings, filling gaps with MySQL
 * defaults and passing the SSL mode through wireTLSMode.
 */
#include "VeltoCore/connections/MySQLSettings.h"

namespace velto {

WireTLSMode wireTLSMode(std::optional<PGConnectionConfig::SSLMode> mode) {
    using M = PGConnectionConfig::SSLMode;
    if (!mode) {
        return WireTLSMode::preferred;
    }
    switch (*mode) {
    case M::disable:
        return WireTLSMode::disabled;
    // MySQL's side has no separate value for allow, so it lands on preferred with prefer, the same
    // as an absent mode.
    case M::allow:
    case M::prefer:
        return WireTLSMode::preferred;
    case M::require:
        return WireTLSMode::required;
    case M::verifyCA:
        return WireTLSMode::verifyCA;
    case M::verifyFull:
        return WireTLSMode::verifyIdentity;
    }
    return WireTLSMode::preferred;
}

MySQLConfig mysqlConfig(const PGConnectionConfig& pg) {
    MySQLConfig c;
    c.host = pg.host.value_or(QStringLiteral("localhost"));
    c.address.reset();
    c.port = pg.port.value_or(3306);
    c.user = pg.user.value_or(QString());
    c.password = pg.password;
    // An empty name counts as no database: the field then keeps what MySQLConfig gave it.
    if (pg.database && !pg.database->isEmpty()) {
        c.database = pg.database;
    }
    c.tls = wireTLSMode(pg.sslMode);
    c.caFile = pg.sslRootCert;
    c.certificateFile = pg.sslCert;
    c.keyFile = pg.sslKey;
    c.connectTimeout = std::chrono::seconds(15);
    // The comparison is case-sensitive, so "True" or "1" leaves this off.
    c.allowPublicKeyRetrieval =
        pg.extraParameters.value(QStringLiteral("allowPublicKeyRetrieval")) ==
        QLatin1String("true");
    return c;
}

} // namespace velto
