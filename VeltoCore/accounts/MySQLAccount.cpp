/*
 * Builds the id under which accounts and roles are matched elsewhere, tells special accounts by
 * their names, and hashes the whole value.
 */
#include "VeltoCore/accounts/MySQLAccount.h"

#include <QHashFunctions>

namespace velto {

MySQLAccount::MySQLAccount(QString user, QString host, QString plugin)
    : user(std::move(user)), host(std::move(host)), plugin(std::move(plugin)) {}

QString MySQLAccount::id() const {
    return host.isEmpty() ? user : user + u'@' + host;
}

bool MySQLAccount::isBuiltIn() const {
    return user.startsWith(QStringLiteral("mysql.")) || user == QStringLiteral("mariadb.sys");
}

bool MySQLAccount::isPublicRole() const {
    return isRole && host.isEmpty() && user == QStringLiteral("PUBLIC");
}

// Chains the same fields that the defaulted operator== compares, so equal accounts hash alike; a
// field added to the hash must also take part in equality. passwordLifetime goes in as presence
// and then value: absent feeds false, 0 and a set lifetime of 0 feeds true, 0, which keeps the two
// apart.
size_t qHash(const MySQLAccount& a, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, a.user);
    seed = combine(seed, a.host);
    seed = combine(seed, a.plugin);
    seed = combine(seed, a.isLocked);
    seed = combine(seed, a.passwordExpired);
    seed = combine(seed, a.passwordLifetime.has_value());
    seed = combine(seed, qint64(a.passwordLifetime.value_or(0)));
    seed = combine(seed, qint64(a.maxUserConnections));
    seed = combine(seed, qint64(a.maxQueriesPerHour));
    seed = combine(seed, qint64(a.maxUpdatesPerHour));
    seed = combine(seed, qint64(a.maxConnectionsPerHour));
    seed = combine(seed, a.isRole);
    seed = combine(seed, a.roles);
    seed = combine(seed, a.defaultRoles);
    seed = combine(seed, a.isCurrentUser);
    return seed;
}

} // namespace velto
