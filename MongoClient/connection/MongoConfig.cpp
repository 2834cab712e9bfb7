/*
 * Turns host addresses into text and back, and builds and describes a connection's settings. parse
 * and description share the bracket form, which keeps the colons of an IPv6 address apart from the
 * one before the port.
 */
#include "MongoClient/connection/MongoConfig.h"

#include <QStringList>

namespace velto {

namespace {

// An optional sign, then decimal digits only; the port must also fit a TCP port.
std::optional<int> decimalPort(const QString& text) {
    bool ok = false;
    // ok is also false when the number overflows an int, so the callers fall back to 27017 then
    // too.
    const int value = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

QString MongoHost::description() const {
    if (host.contains(QLatin1Char(':')))
        return QLatin1Char('[') + host + QStringLiteral("]:") + QString::number(port);
    return host + QLatin1Char(':') + QString::number(port);
}

// "[::1]:27018" has its closing bracket at index 4, so the host is the 3 characters "::1" and
// ":27018" is left for the port. Without brackets, "db1:27018" is split at the colon.
std::optional<MongoHost> MongoHost::parse(const QString& text) {
    if (text.startsWith(QLatin1Char('[')) && text.contains(QLatin1Char(']'))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        MongoHost result{text.mid(1, close - 1), 27017};
        const QString after = text.mid(close + 1);
        if (after.startsWith(QLatin1Char(':')))
            result.port = decimalPort(after.mid(1)).value_or(27017);
        return result;
    }
    // Empty pieces are skipped, so "" and ":" leave no pieces and give nothing.
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return std::nullopt;
    MongoHost result{pieces.at(0), 27017};
    if (pieces.size() > 1)
        result.port = decimalPort(pieces.at(1)).value_or(27017);
    return result;
}

// Covers the same two fields as operator==, so equal hosts meet in the QSet that tryHosts keeps.
size_t qHash(const MongoHost& host, size_t seed) {
    return qHashMulti(seed, host.host, host.port);
}

MongoConfig MongoConfig::make(QList<MongoHost> hosts, std::optional<QString> srvName,
                              std::optional<QString> user, std::optional<QString> password,
                              std::optional<QString> authSource, QString database,
                              WireTLSMode tls) {
    // Fields that are not parameters, such as connectTimeout and replicaSet, keep the defaults
    // from the struct.
    MongoConfig config;
    config.hosts = std::move(hosts);
    config.srvName = std::move(srvName);
    config.user = std::move(user);
    config.password = std::move(password);
    config.authSource = std::move(authSource);
    config.database = std::move(database);
    config.tls = tls;
    return config;
}

QString MongoConfig::debugText() const {
    QStringList hostTexts;
    for (const MongoHost& host : hosts)
        hostTexts.append(host.description());
    // Quotes keep an empty value, shown as "", apart from an unset one, shown as none.
    const auto text = [](const std::optional<QString>& value) {
        return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("none");
    };
    return QStringLiteral("MongoConfig(hosts: [") + hostTexts.join(QStringLiteral(", ")) +
           QStringLiteral("], srvName: ") + text(srvName) + QStringLiteral(", user: ") +
           text(user) + QStringLiteral(", password: ") +
           (password ? QStringLiteral("<hidden>") : QStringLiteral("none")) +
           QStringLiteral(", authSource: ") + text(authSource) + QStringLiteral(", database: \"") +
           database + QStringLiteral("\", tls: ") + WireTLSModes::rawText(tls) +
           QStringLiteral(", directConnection: ") +
           (directConnection ? QStringLiteral("true") : QStringLiteral("false")) +
           QStringLiteral(", tunnel: ") +
           (tunnelAddress ? tunnelAddress->description() : QStringLiteral("none")) +
           QLatin1Char(')');
}

} // namespace velto
