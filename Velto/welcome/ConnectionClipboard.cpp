/*
 * Decides whether clipboard text is a connection URL worth offering, hides its password for
 * display and turns it into a request for the connection editor. ConnectionString::parse is the
 * common judge, and the exceptions it throws end here: offeredURL answers with nothing,
 * requestFrom with a fresh local connection. maskPassword first works on the text's shape, so it
 * also masks text that doesn't parse, and then uses the parsed password to find further copies. No
 * state is kept between calls.
 */
#include "Velto/welcome/ConnectionClipboard.h"

#include "VeltoCore/connectionstrings/ConnectionString.h"
#include "VeltoCore/connectionstrings/ProfileFromConnection.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <pwd.h>
#include <unistd.h>

namespace velto::ConnectionClipboard {

namespace {

// A fixed number of bullets, so the masked text doesn't give away the password's length.
const QString kBullets = QStringLiteral("••••");

// Counts what a reader sees as characters, not UTF-16 units: an "e" followed by a combining accent
// is one. The finder starts at 0 and returns -1 past the end, so "abc" gives 1, 2, 3, -1 and a
// count of 3.
int perceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        ++count;
    }
    return count;
}

QString loginName() {
    // The account database comes first, and USER serves when it has no entry; the result is empty
    // if that is unset too.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) {
        return QString::fromLocal8Bit(pw->pw_name);
    }
    return qEnvironmentVariable("USER");
}

// Unset both for text that doesn't parse and for a connection without a password.
std::optional<QString> parsedPassword(const QString& text) {
    try {
        return ConnectionString::parse(text).password;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The user-info password of a URL: from the first ":" after "://" to the last "@".
QString maskUserInfo(const QString& text) {
    const qsizetype scheme = text.indexOf(QStringLiteral("://"));
    if (scheme < 0) {
        return text;
    }
    const qsizetype start = scheme + 3;
    const qsizetype at = text.lastIndexOf(u'@');
    if (at < start) {
        return text;
    }
    const qsizetype colon = text.indexOf(u':', start);
    if (colon < 0 || colon >= at) {
        return text;
    }
    return text.left(colon + 1) + kBullets + text.mid(at);
}

// Values of password keys: "password=…" up to ";", "&", white space or the end, or a quoted
// or braced value as ADO.NET and libpq texts write them.
QString maskKeyValues(QString text) {
    // The lookbehind keeps a key from matching at the end of a longer word: "compass=north" stays
    // as it is.
    static const QRegularExpression key(
        QStringLiteral(R"((?<![A-Za-z0-9_])(password|pwd|pass)\s*=\s*)"),
        QRegularExpression::CaseInsensitiveOption);
    qsizetype from = 0;
    while (true) {
        const QRegularExpressionMatch m = key.match(text, from);
        if (!m.hasMatch()) {
            break;
        }
        const qsizetype start = m.capturedEnd();
        qsizetype end = start;
        if (start < text.size() &&
            (text[start] == u'\'' || text[start] == u'"' || text[start] == u'{')) {
            const QChar close = text[start] == u'{' ? u'}' : text[start];
            end = start + 1;
            while (end < text.size()) {
                if (text[end] == close) {
                    // Doubled quotes (and "}}") stand for one inside the value.
                    if (end + 1 < text.size() && text[end + 1] == close) {
                        // In 'a''b' the two middle quotes are stepped over together and the value
                        // ends at the last one. A quote that is never closed masks the rest of the
                        // text.
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                // Within single quotes a backslash escapes the next character, so the quote in
                // 'a\'b' doesn't end the value.
                if (close == u'\'' && text[end] == u'\\' && end + 1 < text.size()) {
                    ++end;
                }
                ++end;
            }
        } else {
            while (end < text.size() && text[end] != u';' && text[end] != u'&' &&
                   !text[end].isSpace()) {
                ++end;
            }
        }
        if (end > start) {
            text.replace(start, end - start, kBullets);
            // Goes on behind the bullets and not at `end`, which no longer fits once the text has
            // changed length.
            from = start + kBullets.size();
        } else {
            // An empty value has nothing to hide. The match has already consumed the key, so the
            // search still moves forward.
            from = start;
        }
    }
    return text;
}

} // namespace

std::optional<QString> offeredURL(const QString& clipboardText) {
    const QString trimmed = clipboardText.trimmed();
    // Most clipboards hold no URL: they are turned away before a parse that would throw, at
    // every start.
    if (!trimmed.contains(QStringLiteral("://")) || perceivedLength(trimmed) > maxOfferedLength) {
        return std::nullopt;
    }
    try {
        // Parsed as a test alone: the result is dropped and the trimmed text itself is offered.
        ConnectionString::parse(trimmed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return trimmed;
}

QString maskPassword(const QString& text) {
    QString masked = maskKeyValues(maskUserInfo(text));
    // The password may stand elsewhere too (a second copy, a JDBC property): every copy of it,
    // as written and percent-encoded, goes.
    if (const auto password = parsedPassword(text); password && !password->isEmpty()) {
        const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(*password));
        for (const QString& form : {*password, encoded}) {
            masked.replace(form, kBullets);
        }
    }
    return masked;
}

EditorRequest requestFrom(const QString& clipboardText) {
    try {
        const ParsedConnection parsed = ConnectionString::parse(clipboardText);
        EditorRequest request{QUuid::createUuid(),
                              apply(parsed, std::nullopt, ConnectionEnvironment::none),
                              parsed.password.value_or(QString()), true};
        // The profile leaves the text's session name out; the user should know it went.
        const QString name = QStringLiteral("application_name");
        // The notice appears only if the text gave a name and the profile really lacks it.
        if (const auto given = parsed.parameters.constFind(name);
            given != parsed.parameters.cend() && !request.profile.extraParameters.contains(name)) {
            request.notice = QStringLiteral("The URL’s application_name “") + *given +
                             QStringLiteral("” isn’t kept: Velto names its own sessions.");
        }
        return request;
    } catch (const std::exception&) {
        return newConnection();
    }
}

// The starting point for a connection typed by hand, and the fallback of requestFrom. The profile
// and the request get separate ids.
EditorRequest newConnection() {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.environment = ConnectionEnvironment::local;
    profile.host = QStringLiteral("localhost");
    profile.port = 5432;
    profile.user = loginName();
    profile.database = QStringLiteral("postgres");
    profile.sslMode = ConnectionProfile::SSLMode::prefer;
    profile.passwordStorage = PasswordStorage::keychain;
    profile.createdAt = QDateTime::currentDateTimeUtc();
    return EditorRequest{QUuid::createUuid(), profile, QString(), true};
}

} // namespace velto::ConnectionClipboard
