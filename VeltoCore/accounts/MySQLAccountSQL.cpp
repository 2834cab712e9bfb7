/*
 * Turns account, role and grant changes into statement text, and takes passwords back out of text
 * that is to be shown. Account names, hosts, role ids and passwords pass through accountName,
 * roleName, literal and identifier, so quoting for the server's backslash mode is decided in one
 * place. Builders that give several statements return them in the order they have to run.
 * rewrittenFor and maskingPasswords go the other way: they read finished statements through
 * literalValue, which undoes what literal writes, so those two must change together. Nothing is
 * kept between calls.
 */
#include "VeltoCore/accounts/MySQLAccountSQL.h"

#include "sql/SQLQuote.h"

#include <QHashFunctions>

#include <algorithm>
#include <utility>

namespace velto::MySQLAccountSQL {

namespace {

QString identifier(const QString& name) {
    return SQLQuote::identifier(name, SQLDialect::mysql);
}

// The text of the literal at `open` as the server reads it in that mode, and its end (one
// past the closing quote, or the statement's end when it never closes).
std::pair<QString, qsizetype> literalValue(const QString& text, qsizetype open,
                                           bool noBackslashEscapes) {
    // With the opening quote at index 0, the six characters 'a''b' give the value a'b and the end
    // 6. Callers continue from that end, so it must lie past the closing quote, or the quote would
    // be taken for the start of another literal.
    QString value;
    qsizetype i = open + 1;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        // With the mode on, a backslash is an ordinary character and falls through to the last
        // branch. So does a backslash that is the very last character, since nothing follows it to
        // be escaped.
        if (!noBackslashEscapes && c == u'\\' && i + 1 < text.size()) {
            const QChar e = text[++i];
            switch (e.unicode()) {
            case '0':
                value += QChar(0);
                break;
            case 'b':
                value += QChar(8);
                break;
            case 'n':
                value += u'\n';
                break;
            case 'r':
                value += u'\r';
                break;
            case 't':
                value += u'\t';
                break;
            case 'Z':
                value += QChar(26);
                break;
            // MySQL keeps the backslash of these two, because they matter to LIKE patterns: \% in
            // a literal is two characters. Dropping it here would change the value when
            // rewrittenFor writes it again.
            case '%':
            case '_':
                value += u'\\';
                value += e;
                break;
            default:
                value += e;
            }
        } else if (c == u'\'') {
            // The doubled quote has to be tested before the closing one: it adds one quote to the
            // value, and the extra step skips its second half.
            if (i + 1 < text.size() && text[i + 1] == u'\'') {
                value += u'\'';
                ++i;
            } else {
                return {value, i + 1};
            }
        } else {
            value += c;
        }
    }
    return {value, i};
}

// The start of `text` from `at` that `secret` begins with, masked when it is at least two
// units long: a server's excerpt may cut a literal short.
QString maskingStart(QString text, qsizetype at, const QString& secret) {
    qsizetype length = 0;
    while (length < secret.size() && at + length < text.size() &&
           text[at + length] == secret[length]) {
        ++length;
    }
    // One matching unit would be the opening quote alone, which any literal has, and masking it
    // would garble unrelated text. With the secret 'abc' a remainder of 'ab is masked as three
    // units, while 'xy matches only its quote and stays.
    if (length >= 2) {
        text.replace(at, length, maskedPassword());
    }
    return text;
}

// Replaces the longest start of `secret` (the quote and at least one more unit) that
// follows `lead` in the text.
QString maskingCutShort(QString text, const QString& lead, const QString& secret) {
    qsizetype from = 0;
    while ((from = text.indexOf(lead, from)) >= 0) {
        const qsizetype at = from + lead.size();
        text = maskingStart(std::move(text), at, secret);
        // Continues behind the lead just handled, so the loop moves forward even when nothing was
        // masked. The position stays valid because maskingStart changes only text from there on.
        from = at;
    }
    return text;
}

} // namespace

size_t qHash(const Options& o, size_t seed) {
    QtPrivate::QHashCombine combine;
    // Presence is mixed in apart from the value: an absent password keeps the old one and an empty
    // one sets it, yet both give an empty string on the next line. A field added to Options
    // belongs here too, since equality compares them all.
    seed = combine(seed, o.password.has_value());
    seed = combine(seed, o.password.value_or(QString()));
    seed = combine(seed, o.lifetime);
    seed = combine(seed, o.expireNow);
    seed = combine(seed, o.locked);
    return combine(seed, qint64(o.maxUserConnections));
}

QString literal(const QString& text, bool noBackslashEscapes) {
    // SQLite's form is the quote-doubling one, which is what such a server reads.
    return SQLQuote::literal(text, noBackslashEscapes ? SQLDialect::sqlite : SQLDialect::mysql);
}

QString accountName(const MySQLAccount& account, bool noBackslashEscapes) {
    // A MariaDB role has no host and is named by an identifier. Writing it as a user with an empty
    // host would name a different account.
    if (account.host.isEmpty()) {
        return identifier(account.user);
    }
    return accountName(account.user, account.host, noBackslashEscapes);
}

QString accountName(const QString& user, const QString& host, bool noBackslashEscapes) {
    return literal(user, noBackslashEscapes) + u'@' + literal(host, noBackslashEscapes);
}

QString roleName(const QString& roleID, bool noBackslashEscapes) {
    // Splits at the last "@" because a user name may hold one itself: a@b@% becomes 'a@b'@'%'. An
    // id that starts with its only "@" gives an empty user name, not an identifier.
    const qsizetype at = roleID.lastIndexOf(u'@');
    if (at < 0) {
        return identifier(roleID);
    }
    return accountName(roleID.left(at), roleID.mid(at + 1), noBackslashEscapes);
}

QString maskedPassword() {
    // The quotes are part of the mask, so it replaces a whole literal and the masked statement
    // keeps its shape. maskingPasswords also compares against this exact text to recognise a
    // statement that is already masked.
    return QString::fromUtf8("'••••••••'");
}

QString passwordClause(const QString& password, bool masked, bool noBackslashEscapes) {
    return QStringLiteral("IDENTIFIED BY ") +
           (masked ? maskedPassword() : literal(password, noBackslashEscapes));
}

std::optional<QString> defaultRoleStatement(const QStringList& roleIDs, const MySQLAccount& account,
                                            bool isMariaDB, bool noBackslashEscapes) {
    if (roleIDs.isEmpty()) {
        return std::nullopt;
    }
    const QString name = accountName(account, noBackslashEscapes);
    if (isMariaDB) {
        // MariaDB keeps one default role per account and never replaces it here.
        if (!account.defaultRoles.isEmpty()) {
            return std::nullopt;
        }
        // Only the first id is used, so the order of the list matters on MariaDB. The syntax
        // differs as well: one role and FOR here, a list and TO below.
        return QStringLiteral("SET DEFAULT ROLE ") + roleName(roleIDs.first(), noBackslashEscapes) +
               QStringLiteral(" FOR ") + name;
    }
    QStringList names;
    for (const QString& id : roleIDs) {
        names << roleName(id, noBackslashEscapes);
    }
    return QStringLiteral("SET DEFAULT ROLE ") + names.join(QStringLiteral(", ")) +
           QStringLiteral(" TO ") + name;
}

QStringList create(const QString& user, const QString& host, const Options& options,
                   const QStringList& roleIDs, bool isRole, bool isMariaDB, bool masked,
                   bool noBackslashEscapes) {
    // A role takes nothing but its name: options, role ids and the mask have no effect on this
    // path. On MariaDB the host is dropped too, as roles there have none.
    if (isRole) {
        return {QStringLiteral("CREATE ROLE ") +
                (isMariaDB ? identifier(user) : accountName(user, host, noBackslashEscapes))};
    }
    const QString account = accountName(user, host, noBackslashEscapes);
    QString first = QStringLiteral("CREATE USER ") + account;
    if (options.password) {
        first += u' ' + passwordClause(*options.password, masked, noBackslashEscapes);
    }
    // A new account starts without a limit, so 0 needs no clause. alter differs: there 0 may have
    // to replace an earlier limit.
    if (options.maxUserConnections > 0) {
        first += QStringLiteral(" WITH MAX_USER_CONNECTIONS ") +
                 QString::number(options.maxUserConnections);
    }
    if (options.lifetime.kind != MySQLPasswordLifetime::Kind::serverDefault) {
        first += u' ' + options.lifetime.clause();
    }
    // MariaDB 10.11 takes the lock after the expiry as well as before it.
    if (options.locked) {
        first += QStringLiteral(" ACCOUNT LOCK");
    }
    QStringList statements{first};
    if (options.expireNow) {
        statements << QStringLiteral("ALTER USER ") + account + QStringLiteral(" PASSWORD EXPIRE");
    }
    // The grants come before the default role because the server accepts as default only a role
    // the account already holds. With two roles on MySQL and no expiry the list is CREATE USER,
    // two GRANTs and one SET DEFAULT ROLE.
    for (const QString& id : roleIDs) {
        statements << QStringLiteral("GRANT ") + roleName(id, noBackslashEscapes) +
                          QStringLiteral(" TO ") + account;
    }
    if (const std::optional<QString> defaults = defaultRoleStatement(
            roleIDs, MySQLAccount(user, host, QString()), isMariaDB, noBackslashEscapes)) {
        statements << *defaults;
    }
    return statements;
}

QStringList alter(const MySQLAccount& account, const QString& user, const QString& host,
                  const Options& options, bool masked, bool noBackslashEscapes) {
    // Built from the stored account and not from the edited user and host: the server knows the
    // account by this name until the rename has run.
    const QString name = accountName(account, noBackslashEscapes);
    QStringList clauses;
    if (options.password) {
        clauses << passwordClause(*options.password, masked, noBackslashEscapes);
    }
    // Compared with the stored value, so lifting a limit is written out: going from 5 to 0 gives
    // WITH MAX_USER_CONNECTIONS 0, and 5 to 5 gives nothing.
    if (options.maxUserConnections != account.maxUserConnections) {
        clauses << QStringLiteral("WITH MAX_USER_CONNECTIONS ") +
                       QString::number(options.maxUserConnections);
    }
    // The stored lifetime is first brought into the editor's type, so that both sides compare as
    // the same kind of value and an untouched setting adds no clause.
    if (options.lifetime != MySQLPasswordLifetime::fromStored(account.passwordLifetime)) {
        clauses << options.lifetime.clause();
    }
    if (options.locked != account.isLocked) {
        clauses << (options.locked ? QStringLiteral("ACCOUNT LOCK")
                                   : QStringLiteral("ACCOUNT UNLOCK"));
    }
    QStringList statements;
    if (!clauses.isEmpty()) {
        statements << QStringLiteral("ALTER USER ") + name + u' ' + clauses.join(u' ');
    }
    if (options.expireNow && !account.passwordExpired) {
        statements << QStringLiteral("ALTER USER ") + name + QStringLiteral(" PASSWORD EXPIRE");
    }
    // Last, so that every statement before it names the account as it still is.
    if (user != account.user || host != account.host) {
        statements << QStringLiteral("RENAME USER ") + name + QStringLiteral(" TO ") +
                          accountName(user, host, noBackslashEscapes);
    }
    return statements;
}

QString drop(const MySQLAccount& account, bool noBackslashEscapes) {
    return (account.isRole ? QStringLiteral("DROP ROLE ") : QStringLiteral("DROP USER ")) +
           accountName(account, noBackslashEscapes);
}

QString grant(const QStringList& privileges, const QString& target, const MySQLAccount& account,
              bool withGrantOption, bool noBackslashEscapes) {
    // Privileges and target go in exactly as given; only the account is quoted here. The caller
    // has to pass a target that is already quoted and privileges that are valid SQL.
    QString statement = QStringLiteral("GRANT ") + privileges.join(QStringLiteral(", ")) +
                        QStringLiteral(" ON ") + target + QStringLiteral(" TO ") +
                        accountName(account, noBackslashEscapes);
    if (withGrantOption) {
        statement += QStringLiteral(" WITH GRANT OPTION");
    }
    return statement;
}

QStringList revoke(const MySQLGrant& grant, const MySQLAccount& account, bool noBackslashEscapes) {
    const QString name = accountName(account, noBackslashEscapes);
    const QString target = grant.level.target();
    // Stays empty unless the grant is on columns, so the loop below can append it in every case.
    QString columns;
    if (const auto* level = std::get_if<MySQLGrant::Level::Columns>(&grant.level.value)) {
        QStringList names;
        for (const QString& column : level->columns) {
            names << identifier(column);
        }
        columns = QStringLiteral(" (") + names.join(QStringLiteral(", ")) + u')';
    }
    QStringList statements;
    if (!grant.privileges.isEmpty()) {
        QStringList texts;
        for (const QString& privilege : grant.privileges) {
            // The column list belongs to each privilege and not to the statement: SELECT and
            // INSERT on a and b become SELECT (`a`, `b`), INSERT (`a`, `b`).
            texts << privilege + columns;
        }
        statements << QStringLiteral("REVOKE ") + texts.join(QStringLiteral(", ")) +
                          QStringLiteral(" ON ") + target + QStringLiteral(" FROM ") + name;
    }
    // Stands apart from the privileges, so a grant that carries nothing but the grant option still
    // gives one statement. The option holds for the whole target, hence no column list.
    if (grant.isGrantable) {
        statements << QStringLiteral("REVOKE GRANT OPTION ON ") + target +
                          QStringLiteral(" FROM ") + name;
    }
    return statements;
}

QStringList grantRole(const QString& roleID, const MySQLAccount& account, bool isMariaDB,
                      bool noBackslashEscapes) {
    QStringList statements{QStringLiteral("GRANT ") + roleName(roleID, noBackslashEscapes) +
                           QStringLiteral(" TO ") + accountName(account, noBackslashEscapes)};
    // On MySQL SET DEFAULT ROLE replaces the whole list, so the existing defaults are named again
    // with the new role: r1 as default plus r2 gives both. With r2 alone, r1 would stop being
    // active at login.
    if (const std::optional<QString> defaults = defaultRoleStatement(
            account.defaultRoles + QStringList{roleID}, account, isMariaDB, noBackslashEscapes)) {
        statements << *defaults;
    }
    return statements;
}

QString revokeRole(const QString& roleID, const MySQLAccount& account, bool noBackslashEscapes) {
    return QStringLiteral("REVOKE ") + roleName(roleID, noBackslashEscapes) +
           QStringLiteral(" FROM ") + accountName(account, noBackslashEscapes);
}

QString setDefaultRoleAll(const MySQLAccount& account, bool noBackslashEscapes) {
    return QStringLiteral("SET DEFAULT ROLE ALL TO ") + accountName(account, noBackslashEscapes);
}

QString rewrittenFor(const QString& statement, bool from, bool to) {
    if (from == to) {
        return statement;
    }
    QString out;
    out.reserve(statement.size() + 8);
    for (qsizetype i = 0; i < statement.size();) {
        const QChar c = statement[i];
        if (c == u'\'') {
            // The value is read in one mode and written in the other: with the mode off in the
            // source and on in the target, 'a\\b' is read as a\b and written as 'a\b'.
            auto [value, end] = literalValue(statement, i, from);
            out += literal(value, to);
            i = end;
        } else if (c == u'`') {
            // An identifier reads the same in both modes: copied to its closing backtick.
            qsizetype end = i + 1;
            // A doubled backtick is part of the name. The ++end in the condition steps onto its
            // second half and the body steps past it, so `a``b` is copied as one identifier. Any
            // quote inside a name is thereby kept from starting a literal.
            while (end < statement.size() &&
                   (statement[end] != u'`' ||
                    (end + 1 < statement.size() && statement[end + 1] == u'`' && ++end))) {
                ++end;
            }
            end = std::min(end + 1, statement.size());
            out += QStringView(statement).sliced(i, end - i);
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

QString maskingPasswords(const QString& text, const QStringList& statements,
                         bool noBackslashEscapes) {
    const QString lead = QStringLiteral("IDENTIFIED BY ");
    QString out = text;
    for (const QString& statement : statements) {
        qsizetype from = 0;
        while ((from = statement.indexOf(lead, from)) >= 0) {
            const qsizetype open = from + lead.size();
            from = open;
            // The words may also occur where no literal follows. The search position has already
            // moved on, so skipping cannot loop on the same spot.
            if (open >= statement.size() || statement[open] != u'\'') {
                continue;
            }
            const QString password = literalValue(statement, open, noBackslashEscapes).first;
            // A statement built with the mask holds no password, and treating the bullets as a
            // secret would only replace the mask by itself.
            if (literal(password, noBackslashEscapes) == maskedPassword()) {
                continue;
            }
            // The statement may have reached the server written for either mode, and the
            // server may quote it back read in either: every form is masked.
            for (const bool mode : {false, true}) {
                // For the password a\b this covers both 'a\\b' and 'a\b'. Complete literals go
                // first, which leaves the passes below only the fragments.
                out.replace(literal(password, mode), maskedPassword());
            }
            for (const bool mode : {false, true}) {
                const QString secret = literal(password, mode);
                // A server quotes at most so many characters of the statement from the
                // point of its error: the literal may be cut.
                out = maskingCutShort(out, lead, secret);
                // Covers an excerpt that begins exactly at the literal's opening quote, where the
                // lead itself is no longer quoted.
                out = maskingCutShort(out, QStringLiteral("near '"), secret);
                // An excerpt that starts inside the literal (the server read the literal
                // shorter than written) shows its rest: masked up to where the literal ends.
                const QString near = QStringLiteral("near '");
                for (qsizetype at = out.indexOf(near); at >= 0; at = out.indexOf(near, at + 1)) {
                    const qsizetype excerpt = at + near.size();
                    // Tries each later starting point in the literal, leaving at least two units
                    // to compare. For 'abc' and an excerpt starting with bc' the match comes at 2,
                    // and all three units are masked.
                    for (qsizetype inside = 1; inside + 1 < secret.size(); ++inside) {
                        const QString rest = secret.mid(inside);
                        if (QStringView(out).sliced(excerpt).startsWith(rest.left(2))) {
                            out = maskingStart(out, excerpt, rest);
                            break;
                        }
                    }
                }
            }
        }
    }
    return out;
}

} // namespace velto::MySQLAccountSQL
