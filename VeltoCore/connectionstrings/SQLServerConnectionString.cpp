// SQL Server's own connection texts: sqlserver://, mssql:// and jdbc:sqlserver:// URLs, and
// the ADO.NET and ODBC setting texts.
#include "VeltoCore/connectionstrings/ConnectionString.h"

#include "VeltoCore/connectionstrings/TextScan.h"

namespace velto::ConnectionString {

namespace {

using SSLMode = ParsedConnection::SSLMode;

// Expects the key already in lower case, since the comparison is exact. Unlike
// applySQLServerSettings, it does not remove inner spaces first.
bool isServerKey(const QString& lowerKey) {
    // Spaces count here: "datasource" is not a server key.
    return lowerKey == u"server" || lowerKey == u"data source" || lowerKey == u"address" ||
           lowerKey == u"addr" || lowerKey == u"network address";
}

} // namespace

// Splits "key=value;key=value" text into pairs in text order, keeping duplicates so that the
// caller decides which one wins. Each round finds the next "=", reads a quoted or a plain value,
// and moves position past the ";" that ends it. With braces set, "{...}" quotes a value too;
// otherwise "{" is an ordinary character.
std::vector<SettingPair> settingPairs(const QString& text, bool braces) {
    std::vector<SettingPair> pairs;
    const qsizetype size = text.size();
    qsizetype position = 0;
    while (position < size) {
        const auto equals = text.indexOf(u'=', position);
        if (equals < 0) {
            break;
        }
        QString key = text.mid(position, equals - position);
        // A piece without "=" is skipped here: in "Server=a;flag;Database=b" the second key is
        // first read as "flag;Database" and cut down to "Database".
        const auto semicolon = key.lastIndexOf(u';');
        if (semicolon >= 0) {
            key = key.mid(semicolon + 1);
        }
        key = key.trimmed();

        qsizetype i = equals + 1;
        while (i < size && text[i] == u' ') {
            ++i;
        }
        QString value;
        const QChar open = i < size ? text[i] : QChar();
        if (i < size && (open == u'\'' || open == u'"' || (braces && open == u'{'))) {
            const QChar close = open == u'{' ? QChar(u'}') : open;
            ++i;
            bool closed = false;
            while (i < size) {
                if (text[i] == close) {
                    // A doubled closing quote stands for one quote character, and a ";" inside
                    // quotes is plain text: "a""b;c" in double quotes gives a"b;c.
                    if (i + 1 < size && text[i + 1] == close) {
                        value.append(close);
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value.append(text[i]);
                ++i;
            }
            if (closed) {
                // Text between the closing quote and the next ";" is dropped.
                const auto next = text.indexOf(u';', i);
                position = next < 0 ? size : next + 1;
            } else {
                // Without a closing quote the value has already taken all the remaining text, so
                // there is nothing left to split.
                position = size;
            }
        } else {
            const auto next = text.indexOf(u';', i);
            const qsizetype end = next < 0 ? size : next;
            value = textscan::trimBlanks(QStringView(text).mid(i, end - i));
            position = next < 0 ? size : next + 1;
        }
        if (!key.isEmpty()) {
            pairs.push_back({std::move(key), std::move(value)});
        }
    }
    return pairs;
}

// Applies the pairs in order, so a later pair overrides an earlier one for the same field. Keys
// are compared in lower case without spaces ("User ID" becomes "userid"), and unknown keys are
// ignored. Encryption is settled after the loop because it depends on two settings that may come
// in either order.
void applySQLServerSettings(const std::vector<SettingPair>& pairs, ParsedConnection& parsed) {
    std::optional<QString> encrypt;
    bool trusted = false;
    for (const auto& pair : pairs) {
        const QString key = pair.key.toLower().remove(u' ');
        const QString& value = pair.value;
        if (key == u"database" || key == u"databasename" || key == u"initialcatalog") {
            parsed.database = value;
        } else if (key == u"user" || key == u"userid" || key == u"uid" || key == u"username") {
            parsed.user = value;
        } else if (key == u"password" || key == u"pwd") {
            parsed.password = value;
        } else if (key == u"encrypt") {
            encrypt = value.toLower();
        } else if (key == u"trustservercertificate") {
            const QString flag = value.toLower();
            trusted = flag == u"true" || flag == u"yes" || flag == u"1";
        } else if (key == u"applicationintent") {
            parsed.parameters.insert(QStringLiteral("applicationIntent"), value);
        } else if (key == u"instancename") {
            parsed.parameters.insert(QStringLiteral("instance"), value);
        } else if (key == u"port") {
            // No range check here: a Port setting that is no number just leaves no port.
            parsed.port = textscan::readInteger(value);
        }
    }

    // Trusting the server certificate gives up verification but keeps encryption, so it lowers
    // verifyFull to require.
    const SSLMode checked = trusted ? SSLMode::require : SSLMode::verifyFull;
    if (encrypt == u"strict") {
        parsed.sslMode = checked;
        parsed.parameters.insert(QStringLiteral("encrypt"), QStringLiteral("strict"));
    } else if (encrypt == u"true" || encrypt == u"yes" || encrypt == u"mandatory" ||
               encrypt == u"1") {
        parsed.sslMode = checked;
    } else if (encrypt == u"false" || encrypt == u"no" || encrypt == u"optional" ||
               encrypt == u"0") {
        // Turning encryption off outranks the trust setting:
        // "Encrypt=no;TrustServerCertificate=yes" gives prefer.
        parsed.sslMode = SSLMode::prefer;
    } else if (trusted) {
        // Reached when Encrypt is absent or has an unknown value. If the certificate is not
        // trusted either, sslMode keeps the value it came with.
        parsed.sslMode = SSLMode::require;
    }
}

// Handles the URL in pieces: the ";" properties and the path are cut out and turned into pairs,
// then parseURL reads what is left (user, host, port and query). The text must contain "://";
// whatever stands before it, such as "jdbc:sqlserver", is cut off.
ParsedConnection parseSQLServerURL(const QString& text) {
    QString rest = text.mid(text.indexOf(u"://") + 3);

    std::vector<SettingPair> properties;
    if (const auto semicolon = rest.indexOf(u';'); semicolon >= 0) {
        properties = settingPairs(rest.mid(semicolon + 1), true);
        rest.truncate(semicolon);
    }

    std::vector<SettingPair> pairs;
    // The host starts after the last "@", so a "/" or "?" in the user or password is not taken for
    // the start of the path or query.
    const auto at = rest.lastIndexOf(u'@');
    const qsizetype hostStart = at < 0 ? 0 : at + 1;
    const auto question = rest.indexOf(u'?', hostStart);
    const qsizetype hostEnd = question < 0 ? rest.size() : question;
    const auto slash = rest.indexOf(u'/', hostStart);
    // A slash after the "?" belongs to the query and is no path.
    if (slash >= 0 && slash < hostEnd) {
        QStringList segments;
        for (const auto& segment :
             rest.mid(slash + 1, hostEnd - slash - 1).split(u'/', Qt::SkipEmptyParts)) {
            segments.append(percentDecoded(segment));
        }
        if (segments.size() == 1) {
            const bool namedInstance = text.toLower().startsWith(u"sqlserver://");
            pairs.push_back(
                {namedInstance ? QStringLiteral("instanceName") : QStringLiteral("database"),
                 segments.front()});
        } else if (segments.size() >= 2) {
            pairs.push_back({QStringLiteral("instanceName"), segments[0]});
            pairs.push_back({QStringLiteral("database"), segments[1]});
        }
        // Leaves the query in place: "sa:pw@db/SQL1/shop?encrypt=true" becomes
        // "sa:pw@db?encrypt=true".
        rest.remove(slash, hostEnd - slash);
    }
    pairs.insert(pairs.end(), properties.begin(), properties.end());

    // The postgres scheme only borrows the shared URL parser; the engine is corrected right after.
    ParsedConnection parsed = parseURL(QStringLiteral("postgres://") + rest);
    parsed.engine = DatabaseEngine::mssql;
    for (auto it = parsed.parameters.cbegin(); it != parsed.parameters.cend(); ++it) {
        pairs.push_back({it.key(), it.value()});
    }
    // Must come before applySQLServerSettings, which inserts the parameters worth keeping, such as
    // the instance; clearing later would lose them.
    parsed.parameters.clear();
    applySQLServerSettings(pairs, parsed);
    return parsed;
}

// Gives nothing unless the text has a ";" and a server key. The server value supplies host and
// port, and the other pairs go through applySQLServerSettings.
std::optional<ParsedConnection> parseSQLServerText(const QString& text) {
    if (!text.contains(u';')) {
        return std::nullopt;
    }
    const bool braces = text.contains(u"driver", Qt::CaseInsensitive);
    const auto pairs = settingPairs(text, braces);

    const SettingPair* server = nullptr;
    std::vector<SettingPair> others;
    for (const auto& pair : pairs) {
        if (isServerKey(pair.key.toLower())) {
            // The first server key wins. Later ones are dropped instead of joining the other
            // settings.
            if (!server) {
                server = &pair;
            }
        } else {
            others.push_back(pair);
        }
    }
    if (!server) {
        return std::nullopt;
    }

    ParsedConnection parsed;
    parsed.engine = DatabaseEngine::mssql;
    QString value = server->value;
    if (value.startsWith(u"tcp:", Qt::CaseInsensitive)) {
        value.remove(0, 4);
    }
    QString host = value;
    // The port follows a comma, not a colon: "tcp:db1,1433" gives host "db1" and port 1433.
    if (const auto comma = value.lastIndexOf(u','); comma >= 0) {
        parsed.port =
            textscan::readInteger(textscan::trimBlanks(QStringView(value).mid(comma + 1)));
        host = value.left(comma);
    }
    const QString lowerHost = host.toLower();
    if (lowerHost == u"(local)" || lowerHost == u"." || lowerHost == u"(localdb)") {
        host = QStringLiteral("localhost");
    }
    parsed.host = host;
    // Runs after the server value is read, so a separate Port setting overrides the port after the
    // comma.
    applySQLServerSettings(others, parsed);
    return parsed;
}

} // namespace velto::ConnectionString
