/*
 * Sorts a connection error into a few classes and picks the card's wording from them. Beyond the
 * error's own kind and authentication flag, it goes by phrases searched for in the lowercased
 * message. The classes nest: a missing password is always also a sign-in failure, so callers test
 * the narrower one first.
 */
#include "Velto/workspace/ConnectionFailure.h"

#include <QStringList>

namespace velto::ConnectionFailure {

// True only when typing another password could help. An authentication error such as `role "bob"
// does not exist`, or one naming pg_hba.conf, returns false, and so does any SQLite error.
bool isSignInFailure(const PGError& error, const ConnectionProfile& profile) {
    if (!error.isAuthenticationFailure() || profile.engine() == DatabaseEngine::sqlite) {
        return false;
    }
    const QString lower = error.message.toLower();
    return !lower.contains(QStringLiteral("pg_hba.conf")) &&
           !lower.contains(QStringLiteral("does not exist"));
}

bool isPasswordMissing(const PGError& error, const ConnectionProfile& profile) {
    if (!isSignInFailure(error, profile)) {
        return false;
    }
    // Phrases must be written in lower case here: a server's "using password: NO" matches only
    // because the message was lowered first.
    const QString lower = error.message.toLower();
    return lower.contains(QStringLiteral("no password supplied")) ||
           lower.contains(QStringLiteral("using password: no"));
}

QString title(const PGError& error, const ConnectionProfile& profile) {
    if (isPasswordMissing(error, profile)) {
        return QStringLiteral("Sign in to ") + profile.displayName();
    }
    if (isSignInFailure(error, profile)) {
        return QStringLiteral("Couldn’t sign in to ") + profile.displayName();
    }
    return QStringLiteral("Couldn’t connect to ") + profile.displayName();
}

// The first match wins, and a timeout is decided by its kind without reading the message. No match
// gives no hint.
std::optional<QString> hint(const PGError& error) {
    if (error.kind == PGError::Kind::timeout) {
        return QStringLiteral("The server didn’t answer. Check the host, port, VPN and firewall.");
    }
    const QString lower = error.message.toLower();
    if (lower.contains(QStringLiteral("password authentication failed"))) {
        return QStringLiteral("Check the user name and password.");
    }
    if (lower.contains(QStringLiteral("connection refused"))) {
        return QStringLiteral("Nothing is listening on that host and port. Is the server running?");
    }
    if (lower.contains(QStringLiteral("certificate verify failed"))) {
        return QStringLiteral("The server’s certificate isn’t trusted. Edit the connection to "
                              "choose its CA certificate, or set TLS to “Require” if you trust "
                              "the network.");
    }
    // Both words are required, so `database "shop" does not exist` gets this hint while `role
    // "bob" does not exist` does not.
    if (lower.contains(QStringLiteral("does not exist")) &&
        lower.contains(QStringLiteral("database"))) {
        return QStringLiteral("The database name is wrong, or you don’t have access to it.");
    }
    if (lower.contains(QStringLiteral("no pg_hba.conf entry"))) {
        return QStringLiteral(
            "The server isn’t configured to accept this user from your address (pg_hba.conf).");
    }
    return std::nullopt;
}

// Trims spaces and tabs from both ends of each line and drops lines left empty: "  a \n\n\tb"
// becomes "a\nb". Spacing inside a line is kept.
QString displayMessage(const QString& message) {
    QStringList lines;
    for (const QString& line : message.split(u'\n')) {
        qsizetype from = 0;
        qsizetype to = line.size();
        while (from < to && (line[from] == u' ' || line[from] == u'\t')) {
            ++from;
        }
        while (to > from && (line[to - 1] == u' ' || line[to - 1] == u'\t')) {
            --to;
        }
        if (to > from) {
            lines.append(line.mid(from, to - from));
        }
    }
    return lines.join(u'\n');
}

QString passwordLabel(const ConnectionProfile& profile) {
    return QStringLiteral("Password for ") +
           (profile.user.isEmpty() ? profile.displayName() : profile.user);
}

} // namespace velto::ConnectionFailure
