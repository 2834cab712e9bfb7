#pragma once

// Every change to MySQL and MariaDB accounts, roles and grants as the exact statements
// that carry it out. Pure: the builders read nothing, keep nothing and check none of
// their inputs. Statements carry no trailing semicolon.
//
// Hazards: an unmasked statement holds the password as typed and must go nowhere but to
// the server; previews, notices, errors and logs take the masked form or pass through
// maskingPasswords. `noBackslashEscapes` is the server's NO_BACKSLASH_ESCAPES mode: with
// it on a doubled backslash would reach the server as two, so literals double quotes only.

#include "VeltoCore/accounts/MySQLAccount.h"
#include "VeltoCore/accounts/MySQLGrant.h"
#include "VeltoCore/accounts/MySQLPasswordLifetime.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velto::MySQLAccountSQL {

/// What the account editor asks to apply.
struct Options {
    std::optional<QString> password; ///< absent keeps the password
    MySQLPasswordLifetime lifetime;
    bool expireNow = false;
    bool locked = false;
    int64_t maxUserConnections = 0; ///< 0: no limit

    bool operator==(const Options&) const = default;
};

size_t qHash(const Options& options, size_t seed = 0);

/// The text as a MySQL string literal: quotes doubled, backslashes too unless the
/// server reads them as plain characters.
QString literal(const QString& text, bool noBackslashEscapes);
/// 'user'@'host', or the bare (or backticked) user alone when the host is empty.
QString accountName(const MySQLAccount& account, bool noBackslashEscapes);
/// Always 'user'@'host', also for an empty host.
QString accountName(const QString& user, const QString& host, bool noBackslashEscapes);
/// A role id split at its last "@" into 'name'@'host'; without "@" an identifier.
QString roleName(const QString& roleID, bool noBackslashEscapes);
/// What a masked statement shows for any password: '••••••••'.
QString maskedPassword();
/// IDENTIFIED BY and the password's literal, or the mask.
QString passwordClause(const QString& password, bool masked, bool noBackslashEscapes);

/// CREATE ROLE, or CREATE USER with its clauses, then PASSWORD EXPIRE, the role grants
/// and the default role.
QStringList create(const QString& user, const QString& host, const Options& options,
                   const QStringList& roleIDs, bool isRole, bool isMariaDB, bool masked,
                   bool noBackslashEscapes);
/// ALTER USER with what differs, PASSWORD EXPIRE, then RENAME USER last; nothing when
/// nothing changed.
QStringList alter(const MySQLAccount& account, const QString& user, const QString& host,
                  const Options& options, bool masked, bool noBackslashEscapes);
/// DROP ROLE for roles, else DROP USER.
QString drop(const MySQLAccount& account, bool noBackslashEscapes);
/// GRANT privileges ON target TO account, WITH GRANT OPTION when asked.
QString grant(const QStringList& privileges, const QString& target, const MySQLAccount& account,
              bool withGrantOption, bool noBackslashEscapes);
/// REVOKE the privileges, then REVOKE GRANT OPTION when the grant carries it.
QStringList revoke(const MySQLGrant& grant, const MySQLAccount& account, bool noBackslashEscapes);
/// GRANT role TO account, and the default-role statement that adds it when there is one.
QStringList grantRole(const QString& roleID, const MySQLAccount& account, bool isMariaDB,
                      bool noBackslashEscapes);
QString revokeRole(const QString& roleID, const MySQLAccount& account, bool noBackslashEscapes);
/// SET DEFAULT ROLE ALL TO account (MySQL).
QString setDefaultRoleAll(const MySQLAccount& account, bool noBackslashEscapes);
/// MySQL: every role TO the account; MariaDB: the first FOR it, only when the account has
/// no default role yet. None for no roles.
std::optional<QString> defaultRoleStatement(const QStringList& roleIDs, const MySQLAccount& account,
                                            bool isMariaDB, bool noBackslashEscapes);

/// The statement written for the other mode: every literal read as `from` reads it and
/// written again for `to`; identifiers and the rest unchanged. The same text when equal.
QString rewrittenFor(const QString& statement, bool from, bool to);

/// The text with every password of `statements` (written for `noBackslashEscapes`) masked
/// in the literal of either mode: the whole literal anywhere, the start of one where a
/// server's excerpt ("IDENTIFIED BY …", "near '…") cut it short, and an excerpt that
/// begins inside one.
QString maskingPasswords(const QString& text, const QStringList& statements,
                         bool noBackslashEscapes);

} // namespace velto::MySQLAccountSQL
