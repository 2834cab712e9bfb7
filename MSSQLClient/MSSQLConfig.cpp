/*
 * Works out which host and instance a configuration names, and gives configurations a printable
 * and a hashable form. The host text may hold both parts, so hostName and instanceName split it
 * through the same helper, and an instance given on its own wins.
 */
#include "MSSQLClient/MSSQLConfig.h"

#include <QHashFunctions>
#include <QStringList>

namespace velto {

namespace {
QStringList hostPieces(const QString& host) {
    // At most two pieces, empty ones dropped.
    const qsizetype slash = host.indexOf(QLatin1Char('\\'));
    QStringList pieces =
        slash < 0 ? QStringList{host} : QStringList{host.left(slash), host.mid(slash + 1)};
    // "srv\" leaves only "srv" and a lone backslash leaves an empty list, so callers check the
    // size before they index.
    pieces.removeAll(QString());
    return pieces;
}

QString optionalText(const std::optional<QString>& value) {
    // The quotes tell a value that is set but empty, shown as "", from an absent one, shown as
    // none.
    return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("none");
}
} // namespace

QString MSSQLConfig::hostName() const {
    if (!host.contains(QLatin1Char('\\'))) {
        return host;
    }
    const QStringList pieces = hostPieces(host);
    return pieces.isEmpty() ? QString() : pieces.first();
}

std::optional<QString> MSSQLConfig::instanceName() const {
    if (instance && !instance->isEmpty()) {
        return instance;
    }
    const QStringList pieces = hostPieces(host);
    if (pieces.size() == 2 && !pieces[1].isEmpty()) {
        return pieces[1];
    }
    return std::nullopt;
}

QString MSSQLConfig::debugText() const {
    // The first arg call fills %1 to %9 in one pass, the second the four markers left. A new field
    // shifts the numbers in both calls.
    return QStringLiteral("MSSQLConfig(host \"%1\", address %2, port %3, instance %4, user \"%5\", "
                          "password %6, database %7, tls %8, strict %9, CA file %10, "
                          "application \"%11\", read-only intent %12, connect time-out %13 ms)")
        .arg(host, optionalText(address), port ? QString::number(*port) : QStringLiteral("none"),
             optionalText(instance), user,
             password ? QStringLiteral("<set>") : QStringLiteral("<none>"), optionalText(database),
             WireTLSModes::rawText(tls),
             strictEncryption ? QStringLiteral("yes") : QStringLiteral("no"))
        .arg(optionalText(caFile), applicationName,
             readOnlyIntent ? QStringLiteral("yes") : QStringLiteral("no"),
             QString::number(connectTimeout.count()));
}

size_t qHash(const MSSQLConfig& c, size_t seed) {
    // Absent and empty hash alike here though operator== tells them apart, which a hash may do;
    // equal configurations still get equal hashes.
    return qHashMulti(seed, c.host, c.address.value_or(QString()), c.port.value_or(-1),
                      c.instance.value_or(QString()), c.user, c.password.value_or(QString()),
                      c.database.value_or(QString()), WireTLSModes::rawText(c.tls),
                      c.strictEncryption, c.caFile.value_or(QString()), c.applicationName,
                      c.readOnlyIntent, qint64(c.connectTimeout.count()));
}

QDebug operator<<(QDebug debug, const MSSQLConfig& config) {
    QDebugStateSaver saver(debug);
    debug.noquote() << config.debugText();
    return debug;
}

} // namespace velto
