#pragma once

// One MySQL or MariaDB account or role as the accounts loader reads it. A plain value:
// equal only when every field is, so a reload that changed nothing compares equal.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velto {

struct MySQLAccount {
    QString user;
    QString host;   ///< empty for MariaDB roles
    QString plugin; ///< empty when the server reports none
    bool isLocked = false;
    bool passwordExpired = false;
    std::optional<int64_t> passwordLifetime; ///< days; absent or negative: server default
    int64_t maxUserConnections = 0;          ///< 0: no limit, for all four limits
    int64_t maxQueriesPerHour = 0;
    int64_t maxUpdatesPerHour = 0;
    int64_t maxConnectionsPerHour = 0;
    bool isRole = false;
    QStringList roles;        ///< role ids, in loading order
    QStringList defaultRoles; ///< role ids active at sign-in
    bool isCurrentUser = false;

    MySQLAccount() = default;
    MySQLAccount(QString user, QString host, QString plugin);

    /// user@host, or the user alone when the host is empty; also the form of role ids.
    QString id() const;
    /// The server's internal accounts: "mysql.…" and "mariadb.sys", case-sensitive.
    bool isBuiltIn() const;
    /// MariaDB's PUBLIC pseudo-role (user "PUBLIC", no host), listed once something is
    /// granted to it: every account holds it, so it is never granted or dropped (the server
    /// refuses both with error 1959).
    bool isPublicRole() const;

    bool operator==(const MySQLAccount&) const = default;
};

size_t qHash(const MySQLAccount& account, size_t seed = 0);

} // namespace velto
