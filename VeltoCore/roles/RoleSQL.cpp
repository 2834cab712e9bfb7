/*
 * Builds role statements by joining quoted names and literals with fixed keywords. Creating and
 * altering share one routine that compares two attribute sets and emits a clause for each
 * difference; a new role is compared with a default one. Where a change needs several statements,
 * they come back as a list whose order matters, because later statements rely on the effect of
 * earlier ones. Running them, and in which transaction, is left to the caller.
 */
#include "VeltoCore/roles/RoleSQL.h"

#include "sql/SQLQuote.h"

#include <QRegularExpression>

namespace velto::RoleSQL {

namespace {

QString ident(const QString& name) {
    return SQLQuote::postgresIdentifier(name);
}

// PostgreSQL spells the off form of these attributes with a NO prefix: "INHERIT" with false gives
// NOINHERIT.
QString flag(bool on, const char* clause) {
    const QString word = QString::fromLatin1(clause);
    return on ? word : QStringLiteral("NO") + word;
}

// A missing expiry must be spelled out as 'infinity', since ALTER ROLE keeps the old expiry when
// the clause is left out.
QString validUntilLiteral(const std::optional<QDateTime>& instant) {
    if (!instant) {
        return SQLQuote::postgresLiteral(u"infinity");
    }
    // The conversion to UTC has to come before the fixed Z is appended, or a local time would be
    // labelled as UTC. The format has no fraction, so 12:30:45.600 is cut to 12:30:45.
    return SQLQuote::postgresLiteral(
        instant->toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z');
}

} // namespace

const QStringList& tablePrivileges() {
    static const QStringList list = {"SELECT",   "INSERT",     "UPDATE", "DELETE",
                                     "TRUNCATE", "REFERENCES", "TRIGGER"};
    return list;
}

QStringList attributeClauses(const RoleAttributes& next, const std::optional<RoleAttributes>& old) {
    // Without an old role the base is a freshly constructed RoleAttributes, so its defaults must
    // match those of CREATE ROLE. A default that differed would leave out a clause the server
    // needs. The name takes no part in the comparison below.
    const RoleAttributes base = old.value_or(RoleAttributes(next.name));
    QStringList clauses;
    auto add = [&](bool value, bool before, const char* clause) {
        if (value != before) {
            clauses << flag(value, clause);
        }
    };
    add(next.isSuperuser, base.isSuperuser, "SUPERUSER");
    add(next.canCreateDatabase, base.canCreateDatabase, "CREATEDB");
    add(next.canCreateRole, base.canCreateRole, "CREATEROLE");
    add(next.inherits, base.inherits, "INHERIT");
    add(next.canLogin, base.canLogin, "LOGIN");
    add(next.isReplication, base.isReplication, "REPLICATION");
    add(next.bypassesRowSecurity, base.bypassesRowSecurity, "BYPASSRLS");
    if (next.connectionLimit != base.connectionLimit) {
        clauses << QStringLiteral("CONNECTION LIMIT ") + QString::number(next.connectionLimit);
    }
    if (next.validUntil != base.validUntil) {
        clauses << QStringLiteral("VALID UNTIL ") + validUntilLiteral(next.validUntil);
    }
    return clauses;
}

QStringList create(const RoleAttributes& attributes, const std::optional<QString>& password,
                   const QStringList& groups, const std::optional<QString>& comment) {
    QStringList clauses = attributeClauses(attributes, std::nullopt);
    // Present but empty is still a password here and gives PASSWORD ''; only nullopt leaves the
    // clause out.
    if (password) {
        clauses << QStringLiteral("PASSWORD ") + SQLQuote::postgresLiteral(*password);
    }
    QString first = QStringLiteral("CREATE ROLE ") + ident(attributes.name);
    if (!clauses.isEmpty()) {
        first += QStringLiteral(" WITH ") + clauses.join(u' ');
    }
    // The role has to exist before it can be granted membership or commented on, so CREATE ROLE
    // leads the list.
    QStringList statements{first};
    for (const QString& group : groups) {
        statements << grantMembership(group, attributes.name);
    }
    if (comment && !comment->isEmpty()) {
        // Qualified because the parameter named comment hides the function.
        statements << RoleSQL::comment(attributes.name, comment);
    }
    return statements;
}

QStringList alter(const RoleAttributes& old, const RoleAttributes& next,
                  const PasswordChange& password, const std::optional<QString>& oldComment,
                  const std::optional<QString>& newComment) {
    QStringList clauses = attributeClauses(next, old);
    // The password is handled apart from the attributes because there is no old value to compare
    // with: the caller states the intent, and keep adds nothing.
    switch (password.kind) {
    case PasswordChange::Kind::keep:
        break;
    case PasswordChange::Kind::set:
        clauses << QStringLiteral("PASSWORD ") + SQLQuote::postgresLiteral(password.text);
        break;
    case PasswordChange::Kind::remove:
        clauses << QStringLiteral("PASSWORD NULL");
        break;
    }
    QStringList statements;
    if (!clauses.isEmpty()) {
        statements << QStringLiteral("ALTER ROLE ") + ident(old.name) + QStringLiteral(" WITH ") +
                          clauses.join(u' ');
    }
    // None and empty count as the same comment, so going from one to the other emits no statement.
    if (oldComment.value_or(QString()) != newComment.value_or(QString())) {
        statements << comment(old.name, newComment);
    }
    // Last, so every statement before it still finds the role by its old name.
    if (old.name != next.name) {
        statements << QStringLiteral("ALTER ROLE ") + ident(old.name) +
                          QStringLiteral(" RENAME TO ") + ident(next.name);
    }
    return statements;
}

QString comment(const QString& role, const std::optional<QString>& comment) {
    // PostgreSQL removes a comment by setting it to NULL.
    const QString value = comment && !comment->isEmpty() ? SQLQuote::postgresLiteral(*comment)
                                                         : QStringLiteral("NULL");
    return QStringLiteral("COMMENT ON ROLE ") + ident(role) + QStringLiteral(" IS ") + value;
}

QString grantMembership(const QString& group, const QString& member) {
    return QStringLiteral("GRANT ") + ident(group) + QStringLiteral(" TO ") + ident(member);
}

QString revokeMembership(const QString& group, const QString& member) {
    return QStringLiteral("REVOKE ") + ident(group) + QStringLiteral(" FROM ") + ident(member);
}

QStringList grant(const QStringList& privileges, const GrantTarget& target, const QString& role,
                  bool grantOption, bool future) {
    const QString list = privileges.join(QStringLiteral(", "));
    const QString suffix = grantOption ? QStringLiteral(" WITH GRANT OPTION") : QString();
    const QString grantee = ident(role);
    // A single object returns at once, so `future` has no effect on it. Its name is inserted as it
    // stands; quoting it again would turn public.orders into one identifier.
    if (const auto* object = std::get_if<GrantTarget::Object>(&target.value)) {
        return {QStringLiteral("GRANT ") + list + QStringLiteral(" ON ") +
                RolePrivilege::sqlKeyword(object->kind) + u' ' + object->name +
                QStringLiteral(" TO ") + grantee + suffix};
    }
    // With Object handled above, a variant that is not AllTables must be AllSequences, which keeps
    // the std::get in the other branch from throwing.
    const bool tables = std::holds_alternative<GrantTarget::AllTables>(target.value);
    const QString schema = tables ? std::get<GrantTarget::AllTables>(target.value).schema
                                  : std::get<GrantTarget::AllSequences>(target.value).schema;
    QStringList statements;
    statements << QStringLiteral("GRANT ") + list +
                      (tables ? QStringLiteral(" ON ALL TABLES IN SCHEMA ")
                              : QStringLiteral(" ON ALL SEQUENCES IN SCHEMA ")) +
                      ident(schema) + QStringLiteral(" TO ") + grantee + suffix;
    // ON ALL … IN SCHEMA reaches just the objects that exist when it runs; later ones need default
    // privileges, with the same grant option.
    if (future) {
        statements << QStringLiteral("ALTER DEFAULT PRIVILEGES IN SCHEMA ") + ident(schema) +
                          QStringLiteral(" GRANT ") + list +
                          (tables ? QStringLiteral(" ON TABLES TO ")
                                  : QStringLiteral(" ON SEQUENCES TO ")) +
                          grantee + suffix;
    }
    return statements;
}

// Unlike the object target of grant, the privilege holds raw name parts, so qualifiedName does the
// quoting here.
QString revoke(const RolePrivilege& privilege, const QString& role) {
    return QStringLiteral("REVOKE ") + privilege.privileges.join(QStringLiteral(", ")) +
           QStringLiteral(" ON ") + RolePrivilege::sqlKeyword(privilege.kind) + u' ' +
           privilege.qualifiedName() + QStringLiteral(" FROM ") + ident(role);
}

QString passwordPreview() {
    return QString::fromUtf8("SCRAM-SHA-256$…");
}

// Works on any text, not just whole statements. 'SCRAM-SHA-256$4096:c2FsdA==$a2V5:a2V5' becomes
// 'SCRAM-SHA-256$…' with its quotes kept, because the match stops at the closing quote. Qt treats
// only backslashes as references in a replacement, so the '$' of the preview stays literal.
QString maskingVerifiers(const QString& text) {
    // A verifier is base64 pieces joined by '$' and ':' and never holds a quote or a blank.
    static const QRegularExpression verifier(
        QStringLiteral("SCRAM-SHA-256\\$[0-9]+:[A-Za-z0-9+/=]+\\$[A-Za-z0-9+/=:]+"));
    QString masked = text;
    masked.replace(verifier, passwordPreview());
    return masked;
}

QStringList drop(const QString& role, const std::optional<QString>& heir) {
    QStringList statements;
    // DROP ROLE fails while the role still owns objects or holds privileges. REASSIGN OWNED moves
    // the objects but not the privileges, which DROP OWNED then clears. In the opposite order DROP
    // OWNED would delete the objects before the heir got them. Both act on the connected database,
    // so objects in another one still block the drop.
    if (heir) {
        statements << QStringLiteral("REASSIGN OWNED BY ") + ident(role) + QStringLiteral(" TO ") +
                          ident(*heir);
        statements << QStringLiteral("DROP OWNED BY ") + ident(role);
    }
    statements << QStringLiteral("DROP ROLE ") + ident(role);
    return statements;
}

} // namespace velto::RoleSQL
