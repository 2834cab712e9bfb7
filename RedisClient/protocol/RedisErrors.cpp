/*
 * Turns server error text, and failures met while connecting, into PGError values with wording
 * meant for the user. Reply text is first split into a code word and a message, and the reply and
 * sign-in paths branch on those two; only the reply path also searches the whole text for a
 * cluster redirect. The functions keep no state between calls, so their order doesn't matter.
 */
#include "RedisClient/protocol/RedisErrors.h"

#include "RedisClient/protocol/RESPReader.h"

#include <QStringList>

namespace velto::redis {

std::pair<QString, QString> errorCodeAndMessage(const QString& text) {
    if (text.isEmpty()) {
        return {QStringLiteral("ERR"), QString()};
    }
    qsizetype space = text.indexOf(QLatin1Char(' '));
    QString word = space < 0 ? text : text.left(space);
    // A code starts with an ASCII letter and consists of A-Z, 0-9 and underscore. So "WRONGTYPE
    // bad key" splits into WRONGTYPE and "bad key", while "Err bad key" and "404 gone" fail the
    // test and come back whole under ERR. A text that starts with a space gives an empty word,
    // which is no code either.
    bool isCode = !word.isEmpty() && word[0].isLetter() && word[0].unicode() < 0x80;
    for (QChar c : word) {
        char16_t u = c.unicode();
        if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')) {
            isCode = false;
            break;
        }
    }
    if (!isCode) {
        return {QStringLiteral("ERR"), text};
    }
    // A bare code such as "NOAUTH", or one followed only by a space, would leave nothing to show,
    // so the code doubles as the message.
    QString message = space < 0 ? word : text.mid(space + 1);
    if (message.isEmpty()) {
        message = word;
    }
    return {word, message};
}

namespace {
// "MOVED 3999 10.0.0.2:6381" or "ASK …": slot and address, when the text is a redirect.
std::optional<std::pair<QString, QString>> redirectOf(const QString& text) {
    QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() != 3 || (words[0] != u"MOVED" && words[0] != u"ASK")) {
        return std::nullopt;
    }
    bool ok = false;
    int slot = words[1].toInt(&ok);
    if (!ok || slot < 0 || slot > 16383) {
        return std::nullopt;
    }
    const QString& address = words[2];
    // The last colon splits off the port, since an IPv6 host has colons of its own.
    qsizetype colon = address.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        return std::nullopt;
    }
    QString host = address.left(colon);
    bool portOK = false;
    int port = address.mid(colon + 1).toInt(&portOK);
    if (!portOK || port < 0 || port > 65535) {
        return std::nullopt;
    }
    // Brackets come off here and go back on below for a host with a colon, so an IPv6 host reads
    // the same whether or not the server bracketed it.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
    }
    // "MOVED 3999 :6381" names no host and is shown as ?:6381.
    if (host.isEmpty()) {
        host = QStringLiteral("?");
    } else if (host.contains(QLatin1Char(':'))) {
        host = QLatin1Char('[') + host + QLatin1Char(']');
    }
    return std::pair{words[1], host + QLatin1Char(':') + QString::number(port)};
}
} // namespace

PGError errorForReply(const QString& text, const QString& productName) {
    auto [code, message] = errorCodeAndMessage(text);
    // Checked first, so a cancelled command returns without the severity, state and detail set
    // below.
    if (code == u"UNBLOCKED" || message.startsWith(QStringLiteral("Script killed by user"))) {
        return PGError(PGError::Kind::cancelled, QStringLiteral("Cancelled"));
    }
    PGError error(PGError::Kind::server, message);
    // Needs the whole text: message has already lost the MOVED or ASK word that redirectOf looks
    // for.
    if (auto redirect = redirectOf(text)) {
        error.setMessage(QStringLiteral("This key is on another node of the cluster (slot ") +
                         redirect->first + QStringLiteral(", on ") + redirect->second +
                         QStringLiteral("), and Velto couldn’t follow it there."));
    }
    error.severity = QStringLiteral("ERROR");
    error.sqlState = code;
    error.detail = productName + QStringLiteral(" error ") + code;
    return error;
}

PGError signInError(const QString& text) {
    auto [code, message] = errorCodeAndMessage(text);
    PGError error(PGError::Kind::connectionFailed, QString());
    if (code == u"WRONGPASS") {
        error.setMessage(QStringLiteral("Wrong user name or password."));
        error.sqlState = QStringLiteral("28P01");
    } else if (code == u"NOAUTH") {
        error.setMessage(QStringLiteral("The server needs a password."));
        error.sqlState = QStringLiteral("28000");
    } else if (message.contains(QStringLiteral("invalid password"))) {
        // Found by wording, not by code: "ERR invalid password" carries only the generic code, yet
        // ends in the same state as WRONGPASS.
        error.setMessage(QStringLiteral("Wrong password."));
        error.sqlState = QStringLiteral("28P01");
    } else {
        error.setMessage(QStringLiteral("Couldn’t sign in: ") + message);
        error.sqlState = code;
    }
    error.detail = message;
    return error;
}

PGError connectError(const PGError& error, bool usedTLS) {
    // A reply past the reader's budget says so: the server closed nothing.
    if (error.kind == PGError::Kind::connectionLost &&
        error.sqlState != RESPReader::replyTooLarge().sqlState) {
        QString message =
            QStringLiteral("The server closed the connection while Velto was signing in.");
        if (!usedTLS) {
            message += QStringLiteral(" If it accepts only TLS, turn on TLS for this connection.");
        }
        return PGError(PGError::Kind::connectionFailed, message);
    }
    // Matches the opening words of the message, so the hint depends on the handshake error keeping
    // exactly that wording.
    if (error.kind == PGError::Kind::connectionFailed &&
        error.message.startsWith(QStringLiteral("The TLS handshake failed"))) {
        return PGError(PGError::Kind::connectionFailed,
                       error.message + QStringLiteral(". Is TLS on for this port?"));
    }
    return error;
}

PGError clusterSelectError() {
    PGError error(PGError::Kind::server,
                  QStringLiteral("A cluster has only database 0, so there’s no other to SELECT."));
    error.severity = QStringLiteral("ERROR");
    error.sqlState = QStringLiteral("ERR");
    return error;
}

PGError readOnlyError(const QString& what) {
    PGError error(PGError::Kind::server, QStringLiteral("This connection is read-only: ") + what +
                                             QStringLiteral(". Unlock it in the toolbar first."));
    error.severity = QStringLiteral("ERROR");
    error.sqlState = QStringLiteral("25006");
    return error;
}

} // namespace velto::redis
