/*
 * Turns one set of connection settings into the forms its callers need: ordered keyword/value
 * pairs for libpq, a one-line conninfo text, JSON for storage, and a hash. The pair list is the
 * base; the text form is built from it on a changed copy, so both follow the same order and
 * defaults. JSON goes out and comes back through a matching pair of methods, and reading is
 * strict: a value of the wrong type or range throws std::invalid_argument. A setting that is not
 * set stays distinct from an empty one throughout.
 */
#include "PGClient/PGConnectionConfig.h"

#include <QHashFunctions>

#include <algorithm>
#include <stdexcept>

namespace velto {

namespace {

// Indexed by the numeric value of SSLMode, so the entries must keep the enum's order. The loop
// bound in sslModeFromRaw has to grow with this table.
const char* const kRaw[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};

// A missing key and a JSON null both give nothing, while "" is kept as a set, empty value. Any
// other type throws with the key's name in the message.
std::optional<QString> optionalText(const nlohmann::json& json, const char* key) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw std::invalid_argument(std::string("“") + key + "” must be a text");
    }
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

QString PGConnectionConfig::rawValue(SSLMode mode) {
    return QString::fromLatin1(kRaw[int(mode)]);
}

// The match is exact and case-sensitive: "require" is found, "Require" gives nothing.
std::optional<PGConnectionConfig::SSLMode> PGConnectionConfig::sslModeFromRaw(const QString& text) {
    for (int i = 0; i < 6; ++i) {
        if (text == QLatin1String(kRaw[i])) {
            return SSLMode(i);
        }
    }
    return std::nullopt;
}

QList<PGConnectionConfig::SSLMode> PGConnectionConfig::allSSLModes() {
    return {SSLMode::disable, SSLMode::allow,    SSLMode::prefer,
            SSLMode::require, SSLMode::verifyCA, SSLMode::verifyFull};
}

// The order matters to libpq: when a keyword occurs twice, the later value wins. The extra
// parameters can thus override the fields before them, but not application_name or
// client_encoding, which follow them.
QList<QPair<QString, QString>> PGConnectionConfig::conninfo() const {
    QList<QPair<QString, QString>> pairs;
    auto add = [&pairs](const char* key, const std::optional<QString>& value) {
        if (value) {
            pairs.push_back({QString::fromLatin1(key), *value});
        }
    };
    // When libpq is asked to expand dbname, only the first one is read as a connection string. It
    // has to lead the list, so that the separate fields, the plain database name among them,
    // override what it contains.
    add("dbname", connectionString);
    add("host", host);
    if (port) {
        pairs.push_back({QStringLiteral("port"), QString::number(*port)});
    }
    add("user", user);
    add("password", password);
    add("dbname", database);
    if (sslMode) {
        pairs.push_back({QStringLiteral("sslmode"), rawValue(*sslMode)});
    }
    add("sslrootcert", sslRootCert);
    add("sslcert", sslCert);
    add("sslkey", sslKey);
    // QMap orders QString keys by UTF-16 units, which differs from code point order only
    // for characters beyond the BMP; sort explicitly by code points.
    QList<QString> keys = extraParameters.keys();
    // For example, U+1F600 starts with the unit D83D and so sorts before U+FF21 in the map, but
    // after it here.
    std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
        const auto ua = a.toUcs4();
        const auto ub = b.toUcs4();
        return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
    });
    for (const QString& key : keys) {
        pairs.push_back({key, extraParameters.value(key)});
    }
    pairs.push_back({QStringLiteral("application_name"), applicationName});
    pairs.push_back({QStringLiteral("client_encoding"), QStringLiteral("UTF8")});
    // An extra "keepalives" of any value, even "0", keeps all four defaults out. With them, an
    // idle peer that vanished is noticed after about 60 + 3 × 10 = 90 seconds, where the system
    // honours these settings.
    if (!extraParameters.contains(QStringLiteral("keepalives"))) {
        pairs.push_back({QStringLiteral("keepalives"), QStringLiteral("1")});
        pairs.push_back({QStringLiteral("keepalives_idle"), QStringLiteral("60")});
        pairs.push_back({QStringLiteral("keepalives_interval"), QStringLiteral("10")});
        pairs.push_back({QStringLiteral("keepalives_count"), QStringLiteral("3")});
    }
    return pairs;
}

QString PGConnectionConfig::conninfoText(const QString& name) const {
    PGConnectionConfig copy = *this;
    // Clearing the password on the copy means conninfo() emits no password pair for it.
    copy.password.reset();
    copy.applicationName = name;
    QStringList pieces;
    for (const auto& [key, value] : copy.conninfo()) {
        // Leaves out the connection string, which may carry a password of its own; a separately
        // set database name still appears.
        if (key == QStringLiteral("dbname") && connectionString && value == *connectionString) {
            continue;
        }
        QString escaped = value;
        // Backslashes must be doubled before quotes are escaped, or the backslash added for a
        // quote would be doubled too and the quote would end the value. it's becomes 'it\'s'.
        escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
        escaped.replace(QLatin1Char('\''), QStringLiteral("\\'"));
        pieces.push_back(key + QStringLiteral("='") + escaped + QLatin1Char('\''));
    }
    return pieces.join(QLatin1Char(' '));
}

// Unset optional fields get no key. The application name and the extra parameters are written even
// when empty, because fromJSON refuses an object without them.
nlohmann::json PGConnectionConfig::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    auto put = [&json](const char* key, const std::optional<QString>& value) {
        if (value) {
            json[key] = value->toStdString();
        }
    };
    put("connectionString", connectionString);
    put("host", host);
    if (port) {
        json["port"] = *port;
    }
    put("user", user);
    // The password is a secret: it lives in the keyring, never in a JSON file.
    put("database", database);
    if (sslMode) {
        json["sslMode"] = rawValue(*sslMode).toStdString();
    }
    put("sslRootCert", sslRootCert);
    put("sslCert", sslCert);
    put("sslKey", sslKey);
    json["applicationName"] = applicationName.toStdString();
    nlohmann::json extra = nlohmann::json::object();
    for (auto it = extraParameters.cbegin(); it != extraParameters.cend(); ++it) {
        extra[it.key().toStdString()] = it.value().toStdString();
    }
    json["extraParameters"] = extra;
    return json;
}

PGConnectionConfig PGConnectionConfig::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) {
        throw std::invalid_argument("The connection settings are not a JSON object");
    }
    PGConnectionConfig c;
    c.connectionString = optionalText(json, "connectionString");
    c.host = optionalText(json, "host");
    if (auto it = json.find("port"); it != json.end() && !it->is_null()) {
        if (!it->is_number_integer()) {
            throw std::invalid_argument("“port” must be a whole number");
        }
        // The range is checked in 64 bits before narrowing: 4294972728 cut to 32 bits would pass
        // as 5432. An unsigned number too large for int64_t turns negative here and is refused as
        // well.
        const int64_t port = it->get<int64_t>();
        if (port < 0 || port > 65535) {
            throw std::invalid_argument("“port” must lie between 0 and 65535");
        }
        c.port = int(port);
    }
    c.user = optionalText(json, "user");
    // Older files may still hold a password; it is read so nothing breaks, never written.
    c.password = optionalText(json, "password");
    c.database = optionalText(json, "database");
    if (auto mode = optionalText(json, "sslMode")) {
        c.sslMode = sslModeFromRaw(*mode);
        // An unknown mode is an error, not an unset one: unset, conninfo() would send no sslmode
        // and the connection string or libpq's default would decide.
        if (!c.sslMode) {
            throw std::invalid_argument("“sslMode” names no TLS mode: " + mode->toStdString());
        }
    }
    c.sslRootCert = optionalText(json, "sslRootCert");
    c.sslCert = optionalText(json, "sslCert");
    c.sslKey = optionalText(json, "sslKey");
    auto name = json.find("applicationName");
    if (name == json.end() || !name->is_string()) {
        throw std::invalid_argument("“applicationName” is missing");
    }
    c.applicationName = QString::fromStdString(name->get<std::string>());
    auto extra = json.find("extraParameters");
    if (extra == json.end() || !extra->is_object()) {
        throw std::invalid_argument("“extraParameters” is missing");
    }
    for (auto it = extra->begin(); it != extra->end(); ++it) {
        if (!it->is_string()) {
            throw std::invalid_argument("“extraParameters” must hold texts");
        }
        c.extraParameters.insert(QString::fromStdString(it.key()),
                                 QString::fromStdString(it->get<std::string>()));
    }
    return c;
}

// Must take in nothing that equality ignores, since equal configs need equal hashes. The map is
// walked in key order, so the order in which parameters were inserted does not matter.
size_t qHash(const PGConnectionConfig& c, size_t seed) {
    auto opt = [](const std::optional<QString>& s) {
        // The "1" prefix keeps unset apart from empty: unset hashes as "", an empty text as "1".
        // For the port, -1 does the same job, as it lies outside the range fromJSON accepts.
        return s ? QStringLiteral("1") + *s : QString();
    };
    size_t h =
        qHashMulti(seed, opt(c.connectionString), opt(c.host), c.port.value_or(-1), opt(c.user),
                   opt(c.password), opt(c.database), c.sslMode ? int(*c.sslMode) : -1,
                   opt(c.sslRootCert), opt(c.sslCert), opt(c.sslKey), c.applicationName);
    for (auto it = c.extraParameters.cbegin(); it != c.extraParameters.cend(); ++it) {
        h = qHashMulti(h, it.key(), it.value());
    }
    return h;
}

} // namespace velto
