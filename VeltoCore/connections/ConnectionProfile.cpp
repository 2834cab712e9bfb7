/*
 * Holds the behaviour of a saved connection: its display texts, its translation into PostgreSQL
 * connection settings, comparisons, JSON form and hash. Reading and writing mirror each other:
 * toJSON leaves unset optional fields out, and fromJSON accepts their absence but throws on a
 * missing required key or an unknown enumeration value. The password isn't a field here, so
 * pgConfig takes it as an argument. A new field usually has to be added in toJSON, jsonKeys,
 * fromJSON and qHash together, and in hasSameConnectionSettings if it affects how the connection
 * is opened.
 */
#include "VeltoCore/connections/ConnectionProfile.h"

#include "VeltoCore/jsonfields/JSONFields.h"

#include <QDir>
#include <QHash>

#include <limits>
#include <type_traits>

namespace velto {

using json = nlohmann::json;

namespace {

// Passed to the JSON readers so that their error messages say which kind of object failed.
constexpr const char* kWhat = "connection";

// Pairs by position with kSSLModeCases: "verify-ca" is the fifth text and verifyCA the fifth case.
// Both searches below rely on equal length and order.
const char* const kSSLModes[] = {"disable", "allow",     "prefer",
                                 "require", "verify-ca", "verify-full"};
constexpr PGConnectionConfig::SSLMode kSSLModeCases[] = {
    PGConnectionConfig::SSLMode::disable,  PGConnectionConfig::SSLMode::allow,
    PGConnectionConfig::SSLMode::prefer,   PGConnectionConfig::SSLMode::require,
    PGConnectionConfig::SSLMode::verifyCA, PGConnectionConfig::SSLMode::verifyFull};

std::string sslModeText(PGConnectionConfig::SSLMode mode) {
    for (std::size_t i = 0; i < std::size(kSSLModeCases); ++i) {
        if (kSSLModeCases[i] == mode) {
            return kSSLModes[i];
        }
    }
    return "prefer"; // unreachable: every case is in the table
}

// Reads an enumeration by its raw value; a text that names no case fails the read.
template <typename E>
E readCase(const json& value, const char* key, std::optional<E> (*fromRaw)(const QString&)) {
    // A value that isn't text fails here, before the lookup, so the error below is only about a
    // text that names no case.
    const QString text = detail::readText(value, kWhat, key);
    if (auto e = fromRaw(text)) {
        return *e;
    }
    // Throwing ends the whole read, so an unknown SSL mode or environment is reported and not
    // silently replaced by a default.
    throw ConnectionReadError(detail::possessive(kWhat) + " “" + key + "” value “" +
                              text.toStdString() + "” isn’t known.");
}

// Matches letter case exactly: "require" is found, but "Require" gives no value and makes readCase
// throw.
std::optional<PGConnectionConfig::SSLMode> sslModeFromText(const QString& raw) {
    for (std::size_t i = 0; i < std::size(kSSLModeCases); ++i) {
        if (raw == QLatin1String(kSSLModes[i])) {
            return kSSLModeCases[i];
        }
    }
    return std::nullopt;
}

// This and the next three functions are passed to readCase as pointers, and their return type
// tells it which enumeration to read.
std::optional<DatabaseEngine> engineFromText(const QString& raw) {
    return DatabaseEngine::fromRawValue(raw);
}
std::optional<ConnectionEnvironment> environmentFromText(const QString& raw) {
    return ConnectionEnvironment::fromRawValue(raw);
}
std::optional<PasswordStorage> storageFromText(const QString& raw) {
    return PasswordStorage::fromRawValue(raw);
}
std::optional<ConnectionColor> colorFromText(const QString& raw) {
    return ConnectionColor::fromRawValue(raw);
}

// Gives "shop.db" for "/data/shop.db" and also for "/data/shop.db/". A path without a slash comes
// back whole.
QString lastPathComponent(const QString& path) {
    QString p = path;
    // The size test keeps a lone "/" from being cut down to an empty text.
    while (p.size() > 1 && p.endsWith(u'/')) {
        p.chop(1);
    }
    const qsizetype slash = p.lastIndexOf(u'/');
    if (slash < 0 || p == u"/") {
        return p;
    }
    return p.mid(slash + 1);
}

QString abbreviateHome(const QString& path) {
    const QString home = QDir::homePath();
    // With an empty home, the prefix test below would match any absolute path and put "~" before
    // it.
    if (home.isEmpty() || home == u"/") {
        return path;
    }
    if (path == home) {
        return QStringLiteral("~");
    }
    // The added slash makes the match end at a folder boundary: with the home "/home/dev", the
    // path "/home/dev2/a.db" stays as it is.
    if (path.startsWith(home + u'/')) {
        return u'~' + path.mid(home.size());
    }
    return path;
}

// Works on the text alone: "~/data/../a.db" becomes "a.db" in the home folder, but symbolic links
// aren't resolved and a relative path stays relative. A form like "~other/a.db" isn't expanded.
QString standardizePath(const QString& path) {
    QString p = path;
    if (p == u"~" || p.startsWith(u"~/")) {
        p = QDir::homePath() + p.mid(1);
    }
    return QDir::cleanPath(p);
}

template <typename T>
void hashOptional(std::size_t& seed, const std::optional<T>& value) {
    using ::qHash;
    // Hashing the presence first separates an unset value from one that is set but empty or zero.
    seed = qHashMulti(seed, value.has_value());
    if (value) {
        // Qt's overloads are visible through the using declaration, and those for this namespace's
        // types are found by argument-dependent lookup.
        seed = qHash(*value, seed);
    }
}

} // namespace

// Creates a new id and creation time on each call, so two profiles for one file are distinct
// entries, though isSameDatabase matches them. An empty name is fine: displayName then shows the
// file name.
ConnectionProfile ConnectionProfile::sqliteFile(const QString& path, const QString& name) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.createdAt = QDateTime::currentDateTimeUtc();
    profile.engineValue = DatabaseEngine::sqlite;
    profile.filePath = path;
    profile.name = name;
    profile.environment = ConnectionEnvironment::none;
    profile.port = 0;
    profile.sslMode = SSLMode::prefer;
    profile.passwordStorage = PasswordStorage::none;
    return profile;
}

// PostgreSQL is stored as no value, so toJSON writes no "engineValue" for it.
void ConnectionProfile::setEngine(DatabaseEngine engine) {
    if (engine == DatabaseEngine::postgres) {
        engineValue.reset();
    } else {
        engineValue = engine;
    }
}

// Off is stored as unset and not as false, so the key disappears from the JSON.
void ConnectionProfile::setFavorite(bool on) {
    if (on) {
        favorite = true;
    } else {
        favorite.reset();
    }
}

bool ConnectionProfile::opensReadOnly() const {
    // An explicit choice wins in both directions: false opens even a production connection for
    // writing.
    if (readOnlyOverride) {
        return *readOnlyOverride;
    }
    return environment.isProduction();
}

// Takes the first that applies: the given name, the file name for SQLite, the service name, then
// the address. User "app", host "db1" and database "shop" give "app@db1/shop". The port is left
// out here and shown by subtitle.
QString ConnectionProfile::displayName() const {
    if (!name.isEmpty()) {
        return name;
    }
    if (engine() == DatabaseEngine::sqlite) {
        return filePath ? lastPathComponent(*filePath) : QString();
    }
    if (service) {
        return *service;
    }
    QString text;
    if (!user.isEmpty()) {
        text += user + u'@';
    }
    return text + host + u'/' + database;
}

QString ConnectionProfile::subtitle() const {
    const DatabaseEngine e = engine();
    if (e == DatabaseEngine::sqlite) {
        return abbreviateHome(filePath.value_or(QString()));
    }
    // Only a service without a host is shown this way. With a host, the address says more, whereas
    // displayName prefers the service in both cases.
    if (service && host.isEmpty()) {
        return QStringLiteral("service=") + *service;
    }

    // A full example is "app@db1:5433/shop via bastion". The user, port, database and tunnel parts
    // appear only when they apply.
    QString text;
    if (!user.isEmpty()) {
        text += user + u'@';
    }
    text += host;
    bool showPort = port != e.defaultPort();
    // One port can't speak for a comma-separated list of MongoDB hosts, and with SRV the ports
    // come from DNS.
    if (e == DatabaseEngine::mongodb &&
        (host.contains(u',') || extraParameters.value(QStringLiteral("srv")) == u"true")) {
        showPort = false;
    }
    if (showPort) {
        text += u':' + QString::number(port);
    }
    if (!database.isEmpty()) {
        text += u'/' + database;
    }
    if (ssh) {
        text += QStringLiteral(" via ") + ssh->host;
    }
    return text;
}

// True when the mode verifies the server's certificate but the profile names no root certificate
// file. pgConfig then uses the path given by its caller.
bool ConnectionProfile::takesSystemTrustRoots() const {
    return !sslRootCertPath && (sslMode == SSLMode::verifyCA || sslMode == SSLMode::verifyFull);
}

// Leaves empty host, user and database unset instead of passing empty texts, so that libpq can
// fill them from the service or its own defaults.
PGConnectionConfig ConnectionProfile::pgConfig(const std::optional<QString>& password,
                                               const std::optional<QString>& trustRootsPath) const {
    PGConnectionConfig config;
    if (!host.isEmpty()) {
        config.host = host;
    }
    // An explicit setting beats the service file in libpq. With a service, the default port
    // therefore counts as not chosen and is left out, while a port like 5433 is still passed.
    if (!(service && port == DatabaseEngine(DatabaseEngine::postgres).defaultPort())) {
        // A stored port beyond int would wrap to some other, valid-looking port; pass one
        // that libpq refuses instead.
        using Port = std::remove_cvref_t<decltype(*config.port)>;
        // With a 32-bit int, 4294972728 would wrap to 5432. It becomes 2147483647 here, which is
        // beyond the highest port, 65535. A value such as 70000 fits and is passed on unchanged
        // for libpq to refuse.
        const bool fits =
            port >= std::numeric_limits<Port>::min() && port <= std::numeric_limits<Port>::max();
        config.port = fits ? static_cast<Port>(port) : std::numeric_limits<Port>::max();
    }
    if (!user.isEmpty()) {
        config.user = user;
    }
    config.password = password;
    if (!database.isEmpty()) {
        config.database = database;
    }
    // "prefer" is also the default of libpq, so beside a service it is left out and the service
    // file can set the mode. Any other mode is passed and overrides the file.
    if (!(service && sslMode == SSLMode::prefer)) {
        config.sslMode = sslMode;
    }
    config.sslRootCert = takesSystemTrustRoots() ? trustRootsPath : sslRootCertPath;
    config.sslCert = sslCertPath;
    config.sslKey = sslKeyPath;
    config.applicationName = QStringLiteral("Velto");
    for (auto it = extraParameters.cbegin(); it != extraParameters.cend(); ++it) {
        config.extraParameters.insert(it.key(), it.value());
    }
    // Inserted after the extra parameters so that this service replaces an entry of the same name
    // among them.
    if (service) {
        config.extraParameters.insert(QStringLiteral("service"), *service);
    }
    return config;
}

// Asks whether two profiles lead to the same place, whatever their names, ids or other settings.
bool ConnectionProfile::isSameDatabase(const ConnectionProfile& other) const {
    const bool mine = engine() == DatabaseEngine::sqlite;
    const bool theirs = other.engine() == DatabaseEngine::sqlite;
    if (mine || theirs) {
        // A file never equals a server, so one SQLite side is enough to say no.
        if (!(mine && theirs)) {
            return false;
        }
        // Two profiles without a path count as the same, but one with a path never matches one
        // without.
        if (!filePath || !other.filePath) {
            return !filePath && !other.filePath;
        }
        // Makes "~/a.db" equal to the same file written with its full path or with "./" parts.
        return standardizePath(*filePath) == standardizePath(*other.filePath);
    }
    // Host names don't depend on letter case, but user, database and service names are compared as
    // typed.
    if (host.compare(other.host, Qt::CaseInsensitive) != 0 || port != other.port ||
        user != other.user || database != other.database || service != other.service) {
        return false;
    }
    // The tunnel matters because a host is resolved from its far end: "localhost" behind two
    // different SSH hosts means two different servers.
    if (!ssh || !other.ssh) {
        return !ssh && !other.ssh;
    }
    return ssh->host.compare(other.ssh->host, Qt::CaseInsensitive) == 0 &&
           ssh->user == other.ssh->user;
}

// Leaves out the id, name, environment, read-only and commit choices, dates, folder, colour and
// favourite mark, so changing only those still gives true.
bool ConnectionProfile::hasSameConnectionSettings(const ConnectionProfile& o) const {
    return engine() == o.engine() && filePath == o.filePath && host == o.host && port == o.port &&
           user == o.user && database == o.database && sslMode == o.sslMode &&
           sslRootCertPath == o.sslRootCertPath && sslCertPath == o.sslCertPath &&
           sslKeyPath == o.sslKeyPath && service == o.service &&
           extraParameters == o.extraParameters && passwordStorage == o.passwordStorage &&
           ssh == o.ssh && statementTimeout == o.statementTimeout && searchPath == o.searchPath &&
           startupSQL == o.startupSQL;
}

json ConnectionProfile::toJSON() const {
    using detail::utf8;
    json o = json::object();
    // Writes nothing for an unset value, so the key is absent and not null. An empty text that is
    // set is still written, and so the two stay distinct after reading back.
    auto putText = [&o](const char* key, const std::optional<QString>& value) {
        if (value) {
            o[key] = utf8(*value);
        }
    };
    auto putBool = [&o](const char* key, const std::optional<bool>& value) {
        if (value) {
            o[key] = *value;
        }
    };

    o["id"] = detail::uuidText(id);
    o["name"] = utf8(name);
    o["environment"] = utf8(environment.rawValue());
    if (engineValue) {
        o["engineValue"] = utf8(engineValue->rawValue());
    }
    putText("filePath", filePath);
    o["host"] = utf8(host);
    o["port"] = port;
    o["user"] = utf8(user);
    o["database"] = utf8(database);
    o["sslMode"] = sslModeText(sslMode);
    putText("sslRootCertPath", sslRootCertPath);
    putText("sslCertPath", sslCertPath);
    putText("sslKeyPath", sslKeyPath);
    putText("service", service);
    // Written even when empty, because fromJSON requires the key.
    json extra = json::object();
    for (auto it = extraParameters.cbegin(); it != extraParameters.cend(); ++it) {
        extra[utf8(it.key())] = utf8(it.value());
    }
    o["extraParameters"] = std::move(extra);
    o["passwordStorage"] = utf8(passwordStorage.rawValue());
    putBool("readOnlyOverride", readOnlyOverride);
    putBool("manualCommit", manualCommit);
    if (ssh) {
        o["ssh"] = ssh->toJSON();
    }
    if (statementTimeout) {
        o["statementTimeout"] = *statementTimeout;
    }
    putText("searchPath", searchPath);
    putText("startupSQL", startupSQL);
    o["createdAt"] = detail::dateText(createdAt);
    if (lastConnectedAt) {
        o["lastConnectedAt"] = detail::dateText(*lastConnectedAt);
    }
    if (folderID) {
        o["folderID"] = detail::uuidText(*folderID);
    }
    if (color) {
        o["color"] = utf8(color->rawValue());
    }
    putBool("favorite", favorite);
    return o;
}

// Lists what toJSON can write, including keys it leaves out when unset, such as "favorite". A key
// added there has to be added here.
const std::vector<std::string>& ConnectionProfile::jsonKeys() {
    static const std::vector<std::string> keys{"id",
                                               "name",
                                               "environment",
                                               "engineValue",
                                               "filePath",
                                               "host",
                                               "port",
                                               "user",
                                               "database",
                                               "sslMode",
                                               "sslRootCertPath",
                                               "sslCertPath",
                                               "sslKeyPath",
                                               "service",
                                               "extraParameters",
                                               "passwordStorage",
                                               "readOnlyOverride",
                                               "manualCommit",
                                               "ssh",
                                               "statementTimeout",
                                               "searchPath",
                                               "startupSQL",
                                               "createdAt",
                                               "lastConnectedAt",
                                               "folderID",
                                               "color",
                                               "favorite"};
    return keys;
}

// Fills a local profile and returns it only at the end, so an error thrown midway leaves the
// caller with no half-read object.
ConnectionProfile ConnectionProfile::fromJSON(const json& o) {
    using namespace detail;
    requireObject(o, kWhat);
    // The explicit return type keeps this a reference, so nested JSON isn't copied.
    auto required = [&o](const char* key) -> const json& { return requiredMember(o, kWhat, key); };
    auto optionalText = [&o](const char* key) -> std::optional<QString> {
        if (const json* v = member(o, key)) {
            return readText(*v, kWhat, key);
        }
        return std::nullopt;
    };
    auto optionalBool = [&o](const char* key) -> std::optional<bool> {
        if (const json* v = member(o, key)) {
            return readBool(*v, kWhat, key);
        }
        return std::nullopt;
    };

    ConnectionProfile p;
    p.id = readUuid(required("id"), kWhat, "id");
    p.name = readText(required("name"), kWhat, "name");
    p.environment = readCase(required("environment"), "environment", &environmentFromText);
    if (const json* v = member(o, "engineValue")) {
        p.engineValue = readCase(*v, "engineValue", &engineFromText);
    }
    p.filePath = optionalText("filePath");
    p.host = readText(required("host"), kWhat, "host");
    // Read as 64 bits without a range check. pgConfig deals with ports that don't fit its narrower
    // type.
    p.port = readInt64(required("port"), kWhat, "port");
    p.user = readText(required("user"), kWhat, "user");
    p.database = readText(required("database"), kWhat, "database");
    p.sslMode = readCase(required("sslMode"), "sslMode", &sslModeFromText);
    p.sslRootCertPath = optionalText("sslRootCertPath");
    p.sslCertPath = optionalText("sslCertPath");
    p.sslKeyPath = optionalText("sslKeyPath");
    p.service = optionalText("service");
    const json& extra = required("extraParameters");
    // Has to come before the loop, since the JSON library gives keys only for iterators over an
    // object.
    if (!extra.is_object()) {
        wrongType(kWhat, "extraParameters", "an object of strings");
    }
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        // Values must be texts: "10" is accepted, but the number 10 fails. The check also keeps
        // get_ref from throwing the library's own error.
        if (!it->is_string()) {
            wrongType(kWhat, "extraParameters", "an object of strings");
        }
        p.extraParameters.insert(QString::fromStdString(it.key()),
                                 QString::fromStdString(it->get_ref<const std::string&>()));
    }
    p.passwordStorage = readCase(required("passwordStorage"), "passwordStorage", &storageFromText);
    p.readOnlyOverride = optionalBool("readOnlyOverride");
    p.manualCommit = optionalBool("manualCommit");
    // The tunnel reads its own fields, and an error thrown there ends this read as well.
    if (const json* v = member(o, "ssh")) {
        p.ssh = SSHTunnelConfig::fromJSON(*v);
    }
    if (const json* v = member(o, "statementTimeout")) {
        p.statementTimeout = readInt64(*v, kWhat, "statementTimeout");
    }
    p.searchPath = optionalText("searchPath");
    p.startupSQL = optionalText("startupSQL");
    p.createdAt = readDate(required("createdAt"), kWhat, "createdAt");
    if (const json* v = member(o, "lastConnectedAt")) {
        p.lastConnectedAt = readDate(*v, kWhat, "lastConnectedAt");
    }
    if (const json* v = member(o, "folderID")) {
        p.folderID = readUuid(*v, kWhat, "folderID");
    }
    if (const json* v = member(o, "color")) {
        p.color = readCase(*v, "color", &colorFromText);
    }
    p.favorite = optionalBool("favorite");
    return p;
}

std::size_t qHash(const ConnectionProfile& p, std::size_t seed) noexcept {
    // Each step feeds the previous hash in as the seed, so the order of fields matters and equal
    // values in different fields don't cancel out.
    std::size_t h = qHashMulti(seed, p.id, p.name, p.environment);
    hashOptional(h, p.engineValue);
    hashOptional(h, p.filePath);
    h = qHashMulti(h, p.host, p.port, p.user, p.database, static_cast<int>(p.sslMode));
    hashOptional(h, p.sslRootCertPath);
    hashOptional(h, p.sslCertPath);
    hashOptional(h, p.sslKeyPath);
    hashOptional(h, p.service);
    // Depends on the order of iteration, so equal sets of parameters have to be visited in the
    // same order to give equal hashes.
    for (auto it = p.extraParameters.cbegin(); it != p.extraParameters.cend(); ++it) {
        h = qHashMulti(h, it.key(), it.value());
    }
    h = qHash(p.passwordStorage, h);
    hashOptional(h, p.readOnlyOverride);
    hashOptional(h, p.manualCommit);
    hashOptional(h, p.ssh);
    hashOptional(h, p.statementTimeout);
    hashOptional(h, p.searchPath);
    hashOptional(h, p.startupSQL);
    h = qHash(p.createdAt, h);
    hashOptional(h, p.lastConnectedAt);
    hashOptional(h, p.folderID);
    hashOptional(h, p.color);
    hashOptional(h, p.favorite);
    return h;
}

} // namespace velto
