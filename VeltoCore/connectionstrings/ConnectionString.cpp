/*
 * Parses connection strings of several database engines into one ParsedConnection and throws
 * ConnectionStringError for input it refuses. parse picks the parser by scheme; PostgreSQL, MySQL
 * and Redis URLs share parseURL, after which the MySQL and Redis branches set their engine and TLS
 * mode, while MongoDB URLs have a parser of their own. parseURL and parseKeyValues both hand
 * settings to applyKeyword, so a keyword means the same in a URL query and in a keyword string.
 * URL pieces are cut at their separators first and percent-decoded afterwards, which lets an
 * escaped separator be part of a name or password.
 */
#include "VeltoCore/connectionstrings/ConnectionString.h"

#include "ClientCore/HexDigit.h"
#include "VeltoCore/connectionstrings/TextScan.h"

#include <QHashFunctions>
#include <QRegularExpression>
#include <QStringDecoder>

namespace velto {

namespace {

using SSLMode = ParsedConnection::SSLMode;

// Puts typed text into an error message. Messages reach the user, so a password must not be passed
// through here.
QString quoted(const QString& piece) {
    return QStringLiteral("“") + piece + QStringLiteral("”");
}

// libpq's sslmode values, matched exactly.
std::optional<SSLMode> sslModeFromRaw(const QString& raw) {
    if (raw == u"disable") {
        return SSLMode::disable;
    }
    if (raw == u"allow") {
        return SSLMode::allow;
    }
    if (raw == u"prefer") {
        return SSLMode::prefer;
    }
    if (raw == u"require") {
        return SSLMode::require;
    }
    if (raw == u"verify-ca") {
        return SSLMode::verifyCA;
    }
    if (raw == u"verify-full") {
        return SSLMode::verifyFull;
    }
    return std::nullopt;
}

// The first non-empty piece of a comma list, as libpq reads multi-host keywords.
std::optional<QString> firstNonEmptyPiece(const QString& value) {
    // Empty pieces are skipped, so ",db2" gives "db2". A value of commas alone gives nothing, and
    // applyKeyword then keeps the host or port it already had.
    for (const auto& piece : QStringView(value).split(u',')) {
        if (!piece.isEmpty()) {
            return piece.toString();
        }
    }
    return std::nullopt;
}

// Runs after parseURL, which has filed ssl-mode among the parameters as a keyword it does not
// know. The setting is moved from there to sslMode, with the values compared without regard to
// case. If both spellings are present, ssl_mode is read second and wins.
void applyMySQLTLS(ParsedConnection& parsed) {
    for (const auto* name : {u"ssl-mode", u"ssl_mode"}) {
        const QString key = QString::fromUtf16(name);
        const auto found = parsed.parameters.constFind(key);
        if (found == parsed.parameters.constEnd()) {
            continue;
        }
        // The value is copied before the removal, which invalidates the iterator.
        const QString value = found.value();
        parsed.parameters.remove(key);
        const QString upper = value.toUpper();
        if (upper == u"DISABLED") {
            parsed.sslMode = SSLMode::disable;
        } else if (upper == u"PREFERRED") {
            parsed.sslMode = SSLMode::prefer;
        } else if (upper == u"REQUIRED") {
            parsed.sslMode = SSLMode::require;
        } else if (upper == u"VERIFY_CA") {
            parsed.sslMode = SSLMode::verifyCA;
        } else if (upper == u"VERIFY_IDENTITY") {
            parsed.sslMode = SSLMode::verifyFull;
        } else {
            throw ConnectionStringError(quoted(value) +
                                        QStringLiteral(" isn’t an ssl-mode: use DISABLED, "
                                                       "PREFERRED, REQUIRED, VERIFY_CA or "
                                                       "VERIFY_IDENTITY"));
        }
    }
}

// Splits "user:password@remainder" at the last "@". The "@" may sit in the path or the
// query as well; such an "@" must be written %40.
struct UserInfoSplit {
    std::optional<QString> userInfo;
    QString remainder;
};

// Taking the last "@" lets a password hold a bare one: bob:p@ss@db1/shop splits into "bob:p@ss"
// and "db1/shop". Without any "@" there is no user info, which differs from the empty user info of
// "@db1".
UserInfoSplit splitUserInfo(const QString& rest) {
    const auto at = rest.lastIndexOf(u'@');
    if (at < 0) {
        return {std::nullopt, rest};
    }
    return {rest.left(at), rest.mid(at + 1)};
}

// A password that fails to decode is not echoed: error messages are shown and may be kept.
QString decodedPassword(const QString& piece) {
    try {
        return ConnectionString::percentDecoded(piece);
    } catch (const ConnectionStringError&) {
        throw ConnectionStringError(QStringLiteral(
            "The password has a % that isn’t a valid escape (write a % sign as %25)"));
    }
}

// Picks the values whose decoding errors must not quote the text. It also tells parseKeyValues
// when the next word may be the rest of a password.
bool isPasswordKey(const QString& key) {
    const QString lower = key.toLower();
    return lower == u"password" || lower == u"pwd";
}

// Splits at the first colon, so a password may contain more of them: bob:a:b is the user "bob"
// with the password "a:b". "bob:" sets an empty password, while "bob" leaves it unset. Decoding
// comes after the split, so a colon in the user name can be written %3A.
void applyUserInfo(const QString& userInfo, ParsedConnection& parsed) {
    const auto colon = userInfo.indexOf(u':');
    if (colon < 0) {
        parsed.user = ConnectionString::percentDecoded(userInfo);
        return;
    }
    parsed.user = ConnectionString::percentDecoded(userInfo.left(colon));
    parsed.password = decodedPassword(userInfo.mid(colon + 1));
}

// The index of the first "/" or "?", or the full length when there is neither. Callers can then
// use left(end) and mid(end) without a special case.
qsizetype authorityEnd(const QString& remainder) {
    for (qsizetype i = 0; i < remainder.size(); ++i) {
        if (remainder[i] == u'/' || remainder[i] == u'?') {
            return i;
        }
    }
    return remainder.size();
}

// "/path?query" after an authority: the decoded path (when any) and the query text.
struct PathAndQuery {
    std::optional<QString> path;
    std::optional<QString> query;
};

// Both parts are returned still percent-encoded, so an escaped "?" in a path does not start the
// query. For "/shop?sslmode=require" the "?" is at 5, which gives the path "shop" and the query
// "sslmode=require". A path of "/" gives an empty path, which callers treat as no database.
PathAndQuery splitPathAndQuery(const QString& afterAuthority) {
    PathAndQuery result;
    QString rest = afterAuthority;
    if (rest.startsWith(u'/')) {
        const auto question = rest.indexOf(u'?');
        result.path = question < 0 ? rest.mid(1) : rest.mid(1, question - 1);
        rest = question < 0 ? QString() : rest.mid(question);
    }
    if (rest.startsWith(u'?')) {
        result.query = rest.mid(1);
    }
    return result;
}

// Separate from parseURL because a MongoDB URL keeps its whole host list, has its own option names
// and derives TLS from the scheme as well as the query.
ParsedConnection parseMongoURL(const QString& text) {
    const bool seedList = text.toLower().startsWith(u"mongodb+srv://");
    ParsedConnection parsed;
    parsed.engine = DatabaseEngine::mongodb;

    const QString rest = text.mid(text.indexOf(u"://") + 3);
    const auto split = splitUserInfo(rest);
    if (split.userInfo) {
        applyUserInfo(*split.userInfo, parsed);
    }
    const auto end = authorityEnd(split.remainder);
    const QString authority = split.remainder.left(end);

    QStringList hosts;
    // The list is cut at commas before decoding, and empty pieces are dropped, so "a,,b" names two
    // hosts.
    for (const auto& piece : authority.split(u',', Qt::SkipEmptyParts)) {
        hosts.append(ConnectionString::percentDecoded(piece));
    }
    if (hosts.isEmpty()) {
        throw ConnectionStringError(QStringLiteral("A MongoDB URL needs a host"));
    }
    if (seedList) {
        // An SRV name is looked up in DNS, and the records found there carry the ports, so a port
        // or a second host here is an error.
        if (hosts.size() != 1 || hosts.front().contains(u':')) {
            throw ConnectionStringError(
                QStringLiteral("A mongodb+srv:// URL names one host, without a port"));
        }
        parsed.host = hosts.front();
        // The scheme is not kept in the result, so this parameter records that the host is an SRV
        // name.
        parsed.parameters.insert(QStringLiteral("srv"), QStringLiteral("true"));
    } else if (hosts.size() > 1) {
        // The ports stay inside the list; the driver reads them per host.
        parsed.host = hosts.join(u',');
    } else {
        const QString& host = hosts.front();
        // A colon alone does not prove a port: "[::1]" ends with its bracket and is kept whole.
        // "[::1]:27017" is cut at the last colon into "[::1]" and 27017, with the brackets staying
        // in the host.
        if (!host.contains(u':') || host.endsWith(u']')) {
            parsed.host = host;
        } else {
            const auto colon = host.lastIndexOf(u':');
            parsed.host = host.left(colon);
            if (const auto port = ConnectionString::parsePort(host.mid(colon + 1))) {
                parsed.port = *port;
            }
        }
    }

    const auto pathAndQuery = splitPathAndQuery(split.remainder.mid(end));
    if (pathAndQuery.path) {
        const QString database = ConnectionString::percentDecoded(*pathAndQuery.path);
        if (!database.isEmpty()) {
            parsed.database = database;
        }
    }

    // Left empty until an option sets it, so that a missing option can be told from tls=false when
    // the default is chosen below.
    std::optional<bool> tls;
    bool skipCertificateCheck = false;
    if (pathAndQuery.query) {
        static const QRegularExpression separators(QStringLiteral("[&;]"));
        const auto pieces = pathAndQuery.query->split(separators, Qt::SkipEmptyParts);
        for (const auto& piece : pieces) {
            const auto equals = piece.indexOf(u'=');
            const QString key =
                ConnectionString::percentDecoded(equals < 0 ? piece : piece.left(equals));
            const QString value =
                equals < 0 ? QString() : ConnectionString::percentDecoded(piece.mid(equals + 1));
            // Option names are matched without regard to case but stored under one fixed spelling,
            // so a reader of the parameters has one name to look for. Options not listed here are
            // dropped.
            const QString lowerKey = key.toLower();
            const QString lowerValue = value.toLower();
            if (lowerKey == u"tls" || lowerKey == u"ssl") {
                tls = lowerValue == u"true";
            } else if (lowerKey == u"tlsallowinvalidcertificates" || lowerKey == u"tlsinsecure" ||
                       lowerKey == u"sslallowinvalidcertificates") {
                skipCertificateCheck = lowerValue == u"true";
            } else if (lowerKey == u"tlscafile" || lowerKey == u"sslcafile") {
                parsed.sslRootCert = value;
            } else if (lowerKey == u"tlscertificatekeyfile" || lowerKey == u"sslpemkeyfile") {
                // The option names one file that holds both the certificate and its key, so both
                // fields point to it.
                parsed.sslCert = value;
                parsed.sslKey = value;
            } else if (lowerKey == u"authsource") {
                parsed.parameters.insert(QStringLiteral("authSource"), value);
            } else if (lowerKey == u"authmechanism") {
                parsed.parameters.insert(QStringLiteral("authMechanism"), value);
            } else if (lowerKey == u"replicaset") {
                parsed.parameters.insert(QStringLiteral("replicaSet"), value);
            } else if (lowerKey == u"directconnection") {
                parsed.parameters.insert(QStringLiteral("directConnection"), lowerValue);
            }
        }
    }

    const bool tlsOn = tls.value_or(seedList);
    if (!tlsOn) {
        parsed.sslMode = SSLMode::disable;
    } else {
        parsed.sslMode = skipCertificateCheck ? SSLMode::require : SSLMode::verifyFull;
    }
    return parsed;
}

ParsedConnection parseRedisURL(const QString& text) {
    const QString lower = text.toLower();
    const bool tls = lower.startsWith(u"rediss://") || lower.startsWith(u"valkeys://");
    ParsedConnection parsed = ConnectionString::parseURL(QStringLiteral("postgres://") +
                                                         text.mid(text.indexOf(u"://") + 3));
    parsed.engine = DatabaseEngine::redis;
    if (parsed.user && (parsed.user->isEmpty() || *parsed.user == u"default")) {
        parsed.user.reset();
    }
    // Redis databases are numbered, so "/0" passes and "/shop" is refused. A URL without a path
    // has no database and skips the test.
    if (parsed.database && !textscan::readInteger(*parsed.database)) {
        throw ConnectionStringError(
            QStringLiteral("A Redis URL’s path is a database number (/0), not ") +
            quoted(*parsed.database));
    }
    // Must be read before the parameters are cleared below. A missing ssl_cert_reqs counts as
    // "required".
    const QString certReqs =
        parsed.parameters.value(QStringLiteral("ssl_cert_reqs"), QStringLiteral("required"))
            .toLower();
    if (!tls) {
        parsed.sslMode = SSLMode::disable;
    } else {
        parsed.sslMode = certReqs == u"none" ? SSLMode::require : SSLMode::verifyFull;
    }
    parsed.parameters.clear();
    return parsed;
}

} // namespace

std::size_t qHash(const ParsedConnection& p, std::size_t seed) noexcept {
    // Marks presence with a leading digit, so that a missing text and an empty one hash
    // differently.
    const auto optional = [](const std::optional<QString>& text) {
        return text ? QStringLiteral("1") + *text : QStringLiteral("0");
    };
    QtPrivate::QHashCombine combine;
    seed = combine(seed, optional(p.host));
    // Adding 1 leaves 0 to mean "not set", here for the port and below for the TLS mode, so port 0
    // and no port do not coincide.
    seed = combine(seed, p.port ? *p.port + 1 : 0);
    seed = combine(seed, optional(p.user));
    seed = combine(seed, optional(p.password));
    seed = combine(seed, optional(p.database));
    seed = combine(seed, p.sslMode ? static_cast<int>(*p.sslMode) + 1 : 0);
    seed = combine(seed, optional(p.sslRootCert));
    seed = combine(seed, optional(p.sslCert));
    seed = combine(seed, optional(p.sslKey));
    seed = combine(seed, optional(p.service));
    seed = combine(seed, qHash(p.engine));
    for (auto it = p.parameters.cbegin(); it != p.parameters.cend(); ++it) {
        seed = combine(seed, it.key());
        seed = combine(seed, it.value());
    }
    return seed;
}

namespace ConnectionString {

// The order of the tests matters: schemes come first, since a URL's query may contain "=" too,
// then SQL Server text, then key=value pairs. Surrounding white space is ignored.
ParsedConnection parse(const QString& input) {
    const QString text = input.trimmed();
    // Used for recognising the scheme alone. The parsers receive the text in its own case, as user
    // names, passwords and databases may depend on it.
    const QString lower = text.toLower();
    const auto startsWithAny = [&lower](std::initializer_list<const char16_t*> schemes) {
        for (const auto* scheme : schemes) {
            if (lower.startsWith(QStringView(scheme))) {
                return true;
            }
        }
        return false;
    };

    if (startsWithAny({u"postgres://", u"postgresql://"})) {
        return parseURL(text);
    }
    if (startsWithAny({u"mysql://", u"mariadb://", u"mysqlx://"})) {
        ParsedConnection parsed = parseURL(text);
        // parseURL does not look at the scheme, so the engine is set here. The TLS step follows
        // because it needs the parameters that parseURL collected.
        parsed.engine = DatabaseEngine::mysql;
        applyMySQLTLS(parsed);
        return parsed;
    }
    if (startsWithAny({u"mongodb://", u"mongodb+srv://"})) {
        return parseMongoURL(text);
    }
    if (startsWithAny({u"redis://", u"rediss://", u"valkey://", u"valkeys://"})) {
        return parseRedisURL(text);
    }
    if (startsWithAny({u"sqlserver://", u"mssql://", u"jdbc:sqlserver://"})) {
        return parseSQLServerURL(text);
    }
    // Tried before key=value pairs because SQL Server settings are written with "=" as well and
    // would otherwise be taken for PostgreSQL keywords. An empty result means that the text is
    // something else.
    if (auto sqlServer = parseSQLServerText(text)) {
        return std::move(*sqlServer);
    }
    if (text.contains(u'=')) {
        return parseKeyValues(text);
    }
    throw ConnectionStringError(
        QStringLiteral("Not a connection string. Expected postgres://…, mysql://…, mongodb://…, "
                       "sqlserver://…, redis://… or host=… dbname=…"));
}

// Text without "%" is returned as it is. Otherwise the bytes are rebuilt first and read as UTF-8
// at the end, because one character may span several escapes: %C3%A9 is two bytes and one "é". A
// "+" stays a plus and does not become a space.
QString percentDecoded(const QString& piece) {
    if (!piece.contains(u'%')) {
        return piece;
    }
    const auto invalid = [&piece]() {
        return ConnectionStringError(
            quoted(piece) +
            QStringLiteral(" has a % that isn’t a valid escape (write a % sign as %25)"));
    };
    const QByteArray utf8 = piece.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        // Two digits must follow the "%". In "%4" the index is 0 and the size 2, so 0 + 2 >= 2
        // refuses it before reading past the end.
        if (i + 2 >= utf8.size()) {
            throw invalid();
        }
        const int high = hexDigitValue(utf8[i + 1]);
        const int low = hexDigitValue(utf8[i + 2]);
        if (high < 0 || low < 0) {
            throw invalid();
        }
        // For %C3 the digits are 12 and 3, which gives 12 * 16 + 3 = 195. The loop's own increment
        // steps over the "%", and the line below steps over the two digits.
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Strict: invalid UTF-8 is refused rather than replaced, and a leading BOM is kept.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw invalid();
    }
    return decoded;
}

// Empty text means that no port was given, as in "db1:", and is no error. Anything else must be a
// number from 1 to 65535 or it throws, so callers store a port just when they get one. The range
// test also makes the narrowing cast lossless.
std::optional<int> parsePort(const QString& piece) {
    if (piece.isEmpty()) {
        return std::nullopt;
    }
    const auto value = textscan::readInteger(piece);
    if (!value || *value < 1 || *value > 65535) {
        throw ConnectionStringError(quoted(piece) +
                                    QStringLiteral(" isn’t a port: use a number from 1 to 65535"));
    }
    return static_cast<int>(*value);
}

// Stores one setting, with the keyword matched without regard to case. A later setting replaces an
// earlier one, and host and hostaddr write the same field. Unknown keywords are kept in parameters
// under the spelling they came with.
void applyKeyword(const QString& key, const QString& value, ParsedConnection& parsed) {
    const QString lower = key.toLower();
    if (lower == u"host" || lower == u"hostaddr") {
        if (auto host = firstNonEmptyPiece(value)) {
            parsed.host = std::move(host);
        }
    } else if (lower == u"port") {
        if (const auto piece = firstNonEmptyPiece(value)) {
            parsed.port = parsePort(*piece);
        }
    } else if (lower == u"user" || lower == u"username") {
        parsed.user = value;
    } else if (lower == u"password") {
        parsed.password = value;
    } else if (lower == u"dbname" || lower == u"database") {
        parsed.database = value;
    } else if (lower == u"sslmode") {
        const auto mode = sslModeFromRaw(value.toLower());
        if (!mode) {
            throw ConnectionStringError(
                quoted(value) + QStringLiteral(" isn’t an sslmode: use disable, allow, "
                                               "prefer, require, verify-ca or verify-full"));
        }
        parsed.sslMode = mode;
    } else if (lower == u"ssl") {
        const QString flag = value.toLower();
        // The other values of ssl are ignored, so ssl=false leaves an earlier sslmode in place and
        // does not turn TLS off.
        if (flag == u"true" || flag == u"1" || flag == u"on" || flag == u"require") {
            parsed.sslMode = SSLMode::require;
        }
    } else if (lower == u"sslrootcert") {
        parsed.sslRootCert = value;
    } else if (lower == u"sslcert") {
        parsed.sslCert = value;
    } else if (lower == u"sslkey") {
        parsed.sslKey = value;
    } else if (lower == u"service") {
        parsed.service = value;
    } else {
        parsed.parameters.insert(key, value);
    }
}

// Reads key=value pairs in libpq's keyword format, with one index that moves forward through the
// text. Each round takes a key, the "=", a plain or quoted value and applies it; empty text gives
// a result with nothing set. The first error ends the parse with an exception, so no partial
// result gets out.
ParsedConnection parseKeyValues(const QString& text) {
    ParsedConnection parsed;
    const qsizetype size = text.size();
    qsizetype i = 0;
    // An unquoted password ends at a space, so what follows may be the rest of it: a
    // message about that word would show part of the password.
    bool afterUnquotedPassword = false;
    const auto skipSpace = [&]() {
        while (i < size && text[i].isSpace()) {
            ++i;
        }
    };
    while (true) {
        skipSpace();
        if (i >= size) {
            return parsed;
        }
        const qsizetype keyStart = i;
        // A key ends at "=" or at white space, and spaces around the "=" are allowed: "host = db1"
        // reads like "host=db1".
        while (i < size && text[i] != u'=' && !text[i].isSpace()) {
            ++i;
        }
        const QString key = text.mid(keyStart, i - keyStart);
        skipSpace();
        if (i >= size || text[i] != u'=') {
            if (afterUnquotedPassword) {
                throw ConnectionStringError(QStringLiteral(
                    "Missing “=” after the password: a password with spaces needs quotes "
                    "(password='…')"));
            }
            throw ConnectionStringError(QStringLiteral("Missing “=” after ") + quoted(key));
        }
        ++i;
        // White space after "=" is skipped before the value, so an empty value needs quotes:
        // "password= user=bob" sets the password to "user=bob", while "password='' user=bob" sets
        // both keywords.
        skipSpace();
        QString value;
        const bool quotedValue = i < size && text[i] == u'\'';
        if (quotedValue) {
            ++i;
            bool closed = false;
            while (i < size) {
                const QChar c = text[i];
                if (c == u'\\') {
                    // A backslash as the last character has nothing to escape and leaves the quote
                    // open, which is reported as a missing closing quote.
                    if (i + 1 >= size) {
                        break;
                    }
                    // The character after a backslash is taken literally, so \' adds a quote
                    // without ending the value.
                    value.append(text[i + 1]);
                    i += 2;
                    continue;
                }
                ++i;
                if (c == u'\'') {
                    closed = true;
                    break;
                }
                value.append(c);
            }
            if (!closed) {
                throw ConnectionStringError(QStringLiteral("The quoted value of ") + quoted(key) +
                                            QStringLiteral(" has no closing quote"));
            }
        } else {
            while (i < size && !text[i].isSpace()) {
                if (text[i] == u'\\' && i + 1 < size) {
                    value.append(text[i + 1]);
                    i += 2;
                    continue;
                }
                value.append(text[i]);
                ++i;
            }
        }
        // Set anew after every pair, so it speaks of the pair just before the next key.
        afterUnquotedPassword = !quotedValue && isPasswordKey(key);
        applyKeyword(key, value, parsed);
    }
}

ParsedConnection parseURL(const QString& text) {
    ParsedConnection parsed;
    const auto schemeEnd = text.indexOf(u"://");
    const QString rest = schemeEnd < 0 ? text : text.mid(schemeEnd + 3);

    const auto split = splitUserInfo(rest);
    const auto end = authorityEnd(split.remainder);
    const QString authority = split.remainder.left(end);

    if (split.userInfo) {
        applyUserInfo(*split.userInfo, parsed);
    }

    // Only the first host of a comma list is kept.
    const QString first = authority.section(u',', 0, 0);
    // An IPv6 address has colons of its own, so the bracket must be found before looking for a
    // port. In "[::1]:5433" the bracket closes at 4, which gives the host "::1" without brackets
    // and the port 5433.
    if (first.startsWith(u'[')) {
        const auto close = first.indexOf(u']');
        if (close < 0) {
            throw ConnectionStringError(
                QStringLiteral("The host’s IPv6 address has no closing “]”"));
        }
        const QString host = first.mid(1, close - 1);
        if (!host.isEmpty()) {
            parsed.host = host;
        }
        const QString after = first.mid(close + 1);
        if (after.startsWith(u':')) {
            if (const auto port = parsePort(after.mid(1))) {
                parsed.port = *port;
            }
        }
    } else if (!first.isEmpty()) {
        const auto colon = first.lastIndexOf(u':');
        // Decoded after the port is cut off, which allows a socket directory as the host: "%2Ftmp"
        // becomes "/tmp", while a bare slash would have ended the authority.
        const QString host = percentDecoded(colon < 0 ? first : first.left(colon));
        if (!host.isEmpty()) {
            parsed.host = host;
        }
        if (colon >= 0) {
            if (const auto port = parsePort(first.mid(colon + 1))) {
                parsed.port = *port;
            }
        }
    }

    const auto pathAndQuery = splitPathAndQuery(split.remainder.mid(end));
    if (pathAndQuery.path) {
        QString database = percentDecoded(*pathAndQuery.path);
        if (!database.isEmpty()) {
            parsed.database = std::move(database);
        }
    }
    if (pathAndQuery.query) {
        for (const auto& piece : pathAndQuery.query->split(u'&', Qt::SkipEmptyParts)) {
            const auto equals = piece.indexOf(u'=');
            const QString key = percentDecoded(equals < 0 ? piece : piece.left(equals));
            // A piece without "=" is a keyword with an empty value.
            const QString rawValue = equals < 0 ? QString() : piece.mid(equals + 1);
            // The key is decoded first because it decides how a bad escape in the value is
            // reported: a password's text is kept out of the message, other text is quoted in it.
            const QString value =
                isPasswordKey(key) ? decodedPassword(rawValue) : percentDecoded(rawValue);
            applyKeyword(key, value, parsed);
        }
    }
    return parsed;
}

} // namespace ConnectionString
} // namespace velto
