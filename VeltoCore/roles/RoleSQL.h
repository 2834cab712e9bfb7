#pragma once

// Every change to PostgreSQL roles as the exact statements that carry it out. Pure: the
// builders read nothing and keep nothing. Names pass through postgresIdentifier, texts
// through postgresLiteral; statements carry no trailing semicolon.
//
// Hazard: a password is written as given. Callers hand in the client-computed SCRAM
// verifier, never the typed password.

#include "VeltoCore/roles/RoleAttributes.h"
#include "VeltoCore/roles/RolePrivilege.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace velto::RoleSQL {

/// What an ALTER ROLE does to the password.
struct PasswordChange {
    enum class Kind { keep, set, remove };
    Kind kind = Kind::keep;
    QString text; ///< set only

    static PasswordChange keep() { return {}; }
    static PasswordChange set(QString text) { return {Kind::set, std::move(text)}; }
    static PasswordChange remove() { return {Kind::remove, {}}; }
    bool operator==(const PasswordChange&) const = default;
};

/// What a grant applies to.
struct GrantTarget {
    struct Object {
        RolePrivilege::Kind kind = RolePrivilege::Kind::table;
        QString name; ///< already quoted
        bool operator==(const Object&) const = default;
    };
    struct AllTables {
        QString schema; ///< unquoted
        bool operator==(const AllTables&) const = default;
    };
    struct AllSequences {
        QString schema; ///< unquoted
        bool operator==(const AllSequences&) const = default;
    };
    std::variant<Object, AllTables, AllSequences> value;
    bool operator==(const GrantTarget&) const = default;
};

/// The seven privileges offered for tables, in order.
const QStringList& tablePrivileges();

/// The clauses for `next`: against `old` only what changed, else only what differs from
/// PostgreSQL's defaults.
QStringList attributeClauses(const RoleAttributes& next, const std::optional<RoleAttributes>& old);
/// CREATE ROLE, then one GRANT per group in the order given, then the comment.
QStringList create(const RoleAttributes& attributes, const std::optional<QString>& password,
                   const QStringList& groups, const std::optional<QString>& comment);
/// ALTER ROLE old WITH …, COMMENT ON ROLE old …, ALTER ROLE old RENAME TO new, each only
/// when needed; an edit that changes nothing gives an empty list.
QStringList alter(const RoleAttributes& old, const RoleAttributes& next,
                  const PasswordChange& password, const std::optional<QString>& oldComment,
                  const std::optional<QString>& newComment);
/// COMMENT ON ROLE … IS '…', or IS NULL for none or empty.
QString comment(const QString& role, const std::optional<QString>& comment);
QString grantMembership(const QString& group, const QString& member);
QString revokeMembership(const QString& group, const QString& member);
/// One statement, and for all tables or sequences with `future` an ALTER DEFAULT
/// PRIVILEGES that covers what the signed-in role creates later.
QStringList grant(const QStringList& privileges, const GrantTarget& target, const QString& role,
                  bool grantOption, bool future);
/// REVOKE every keyword of the privilege; names no grantor and no CASCADE.
QString revoke(const RolePrivilege& privilege, const QString& role);
/// What previews show in place of a verifier: 'SCRAM-SHA-256$…' inside its literal.
QString passwordPreview();
/// The text with every SCRAM-SHA-256 verifier cut to its preview form, for anything a
/// user or a log may see of a statement that carried one.
QString maskingVerifiers(const QString& text);
/// With an heir: REASSIGN OWNED, DROP OWNED, then DROP ROLE; without one DROP ROLE alone.
QStringList drop(const QString& role, const std::optional<QString>& heir);

} // namespace velto::RoleSQL
