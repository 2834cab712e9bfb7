/*
 * Turns .env, password and service file text, and TablePlus property lists, into ImportCandidate
 * values. The readers fill a ParsedConnection, by hand or through ConnectionString, let apply make
 * a ConnectionProfile of it and wrap that with its password and a label of its origin; an SQLite
 * entry skips this and builds its profile straight from a path. No state is kept between calls,
 * and a ConnectionStringError costs just the line or section it came from. markDuplicates is a
 * separate pass for the finished list, since it compares candidates with one another.
 */
#include "VeltoCore/connectionstrings/ConnectionImporters.h"

#include "VeltoCore/connectionstrings/ConnectionString.h"
#include "VeltoCore/connectionstrings/ProfileFromConnection.h"
#include "VeltoCore/connectionstrings/TextScan.h"

#include <QDir>
#include <QFileInfo>
#include <QHashFunctions>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace velto {

// Equal candidates must hash alike, so a field that equality ignores must not be mixed in here.
std::size_t qHash(const ImportCandidate& c, std::size_t seed) noexcept {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, qHash(c.profile));
    // The leading "1" or "0" keeps a missing password apart from an empty one: no password hashes
    // "0", an empty one "1".
    seed = combine(seed, c.password ? QStringLiteral("1") + *c.password : QStringLiteral("0"));
    seed = combine(seed, c.origin);
    seed =
        combine(seed, c.duplicateOf ? QStringLiteral("1") + *c.duplicateOf : QStringLiteral("0"));
    seed = combine(seed, c.duplicateIsSaved);
    return seed;
}

namespace ConnectionImporters {

namespace {

using SSLMode = ParsedConnection::SSLMode;

// LF ends a line, and so does CRLF: a file written on Windows must not read as one line.
QStringList splitLines(const QString& text, bool keepEmpty) {
    // Splits at LF and then chops one CR from the end of a piece. The chop comes before the
    // emptiness test, so a blank line of a CRLF file, which arrives as a lone CR, counts as empty
    // too.
    QStringList lines;
    for (auto line : QStringView(text).split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (keepEmpty || !line.isEmpty()) {
            lines.append(line.toString());
        }
    }
    return lines;
}

// Expands "~" and "~/…" for the current user. Other text, "~bob/key" included, comes back
// unchanged.
QString expandTilde(const QString& path) {
    if (path == u"~") {
        return QDir::homePath();
    }
    if (path.startsWith(u"~/")) {
        // mid(1) drops the tilde and keeps the slash, so "~/a.db" becomes the home path followed
        // by "/a.db".
        return QDir::homePath() + path.mid(1);
    }
    return path;
}

// The name of the effective user, from the password database, with the USER variable as the
// fallback. candidateFromEntry uses it when an SSH entry names no user.
QString loginName() {
    // getpwuid_r writes the strings of the entry into this buffer, so pw_name points into it and
    // must be copied to a QString before the buffer goes away.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A return value of 0 does not yet mean that a user was found: with no matching entry the call
    // succeeds and leaves found null.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name) {
        return QString::fromLocal8Bit(found->pw_name);
    }
    return qEnvironmentVariable("USER");
}

// Leaves the duplicate fields as they are by default; markDuplicates fills them later.
ImportCandidate makeCandidate(ConnectionProfile profile, std::optional<QString> password,
                              QString origin) {
    ImportCandidate candidate{std::move(profile)};
    candidate.password = std::move(password);
    candidate.origin = std::move(origin);
    return candidate;
}

// True just for a boolean true. A missing key, the integer 1 or the text "true" all read as false.
bool flag(const PropertyList& entry, const QString& key) {
    const auto* value = entry.find(key);
    if (!value) {
        return false;
    }
    const auto* on = std::get_if<bool>(&value->value);
    return on && *on;
}

// A port written as text (read like a password-file port) or as an integer.
std::optional<std::int64_t> portKey(const PropertyList& entry, const QString& key) {
    const auto* value = entry.find(key);
    if (!value) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<QString>(&value->value)) {
        return textscan::readInteger(*text);
    }
    if (const auto* number = std::get_if<std::int64_t>(&value->value)) {
        return *number;
    }
    return std::nullopt;
}

// Maps a driver name to an engine without regard to case. No match gives nothing, and
// candidateFromEntry then drops the whole entry.
std::optional<DatabaseEngine> engineFromDriver(const QString& driver) {
    const QString d = driver.toLower();
    if (d == u"postgresql") {
        return DatabaseEngine::postgres;
    }
    if (d == u"mysql" || d == u"mariadb") {
        return DatabaseEngine::mysql;
    }
    if (d == u"sqlite") {
        return DatabaseEngine::sqlite;
    }
    if (d == u"mongodb") {
        return DatabaseEngine::mongodb;
    }
    if (d == u"sqlserver" || d == u"mssql" || d == u"microsoft sql server") {
        return DatabaseEngine::mssql;
    }
    if (d == u"redis") {
        return DatabaseEngine::redis;
    }
    return std::nullopt;
}

// The service section being read. The name is empty until the first [name] line, which is how
// finishSection recognises settings that stand before any section.
struct ServiceSection {
    std::optional<QString> name;
    std::vector<std::pair<QString, QString>> pairs;
};

// Turns one collected section into a candidate by writing its pairs out as a keyword string for
// parseKeyValues. Sections without a name or without settings add nothing, and neither does one
// with a value that is refused, such as port=70000.
void finishSection(const ServiceSection& section, const QString& sourceLabel,
                   std::vector<ImportCandidate>& candidates) {
    if (!section.name || section.pairs.empty()) {
        return;
    }
    QStringList keywords;
    for (const auto& [key, value] : section.pairs) {
        QString escaped = value;
        // Backslashes are doubled before quotes are escaped; in the other order the backslash
        // added for a quote would be doubled as well. The value it's becomes 'it\'s'. Quoting also
        // carries spaces and empty values through the parser unharmed.
        escaped.replace(u'\\', QStringLiteral("\\\\"));
        escaped.replace(u'\'', QStringLiteral("\\'"));
        keywords.append(key + QStringLiteral("='") + escaped + u'\'');
    }
    ParsedConnection parsed;
    try {
        parsed = ConnectionString::parseKeyValues(keywords.join(u' '));
    } catch (const ConnectionStringError&) {
        return;
    }
    // The section name becomes the profile's name, and no environment is guessed from the host.
    ConnectionProfile profile = apply(parsed, section.name, ConnectionEnvironment::none);
    // The section's own settings are imported; the service name is not needed any more.
    profile.service.reset();
    candidates.push_back(makeCandidate(std::move(profile), parsed.password,
                                       sourceLabel + QStringLiteral(" [") + *section.name + u']'));
}

} // namespace

QString tablePlusFileURL() {
    return QDir::homePath() +
           QStringLiteral("/Library/Application Support/com.tinyapp.TablePlus/Data/"
                          "Connections.plist");
}

QStringList splitEscaped(const QString& line, QChar separator) {
    QStringList fields;
    QString current;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        // The backslash is looked at before the separator, so an escaped separator lands in the
        // field: with ":" as separator, a\:b:c gives "a:b" and "c".
        if (c == u'\\') {
            if (i + 1 < line.size()) {
                current.append(line[++i]);
            }
            continue;
        }
        if (c == separator) {
            fields.append(current);
            current.clear();
            continue;
        }
        current.append(c);
    }
    // The text after the last separator is a field too, even when empty: "a:" gives "a" and "",
    // and an empty line gives one empty field.
    fields.append(current);
    return fields;
}

// Reads a line as NAME=value and keeps it when the value starts with one of the listed schemes.
// Comments, lines without "=", other variables and URLs that fail to parse are passed over, and
// reading goes on with the next line.
std::vector<ImportCandidate> fromText(const QString& text, const QString& sourceLabel) {
    std::vector<ImportCandidate> candidates;
    for (const auto& rawLine : splitLines(text, false)) {
        QString line = textscan::trimBlanks(rawLine);
        if (line.startsWith(u'#')) {
            continue;
        }
        if (line.startsWith(u"export ")) {
            // Seven characters are "export" and its space, so "export DB_URL=…" yields the name
            // DB_URL.
            line.remove(0, 7);
        }
        const auto equals = line.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        const QString name = textscan::trimBlanks(QStringView(line).left(equals));
        QString value = textscan::trimBlanks(QStringView(line).mid(equals + 1));
        // One pair of matching quotes is taken off. The size test keeps a value that is a single
        // quote character from being taken as both the opening and the closing one.
        if (value.size() > 1 && (value.front() == u'"' || value.front() == u'\'') &&
            value.back() == value.front()) {
            value = value.mid(1, value.size() - 2);
        }
        // Lower case serves the scheme test alone. The parser gets the value as written, since
        // names and passwords depend on case.
        const QString lower = value.toLower();
        bool wanted = false;
        for (const auto* scheme : {u"postgres://", u"postgresql://", u"mysql://", u"mariadb://",
                                   u"mongodb://", u"mongodb+srv://"}) {
            wanted = wanted || lower.startsWith(QStringView(scheme));
        }
        if (!wanted) {
            continue;
        }
        ParsedConnection parsed;
        try {
            parsed = ConnectionString::parse(value);
        } catch (const ConnectionStringError&) {
            continue;
        }
        candidates.push_back(
            makeCandidate(apply(parsed, name + QStringLiteral(" (") + sourceLabel + u')',
                                ConnectionEnvironment::none),
                          parsed.password, sourceLabel + u' ' + name));
    }
    return candidates;
}

std::vector<ImportCandidate> fromPgpass(const QString& text, const QString& sourceLabel) {
    std::vector<ImportCandidate> candidates;
    // Empty lines are kept here so that index + 1 is the line's number in the file, which the
    // origin label shows.
    const QStringList lines = splitLines(text, true);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString line = textscan::trimBlanks(lines[index]);
        if (line.isEmpty() || line.startsWith(u'#')) {
            continue;
        }
        // The split respects escapes, so db1:5432:shop:bob:a\:b has five fields and the password
        // "a:b". A line with another count of fields is skipped.
        const QStringList fields = splitEscaped(line, u':');
        // A "*" host matches any server and so names none to connect to.
        if (fields.size() != 5 || fields[0] == u"*") {
            continue;
        }
        ParsedConnection parsed;
        parsed.host = fields[0];
        // A "*" in the port, database or user field leaves that setting unset instead of storing
        // the star.
        if (fields[1] != u"*") {
            parsed.port = textscan::readInteger(fields[1]);
        }
        if (fields[2] != u"*") {
            parsed.database = fields[2];
        }
        if (fields[3] != u"*") {
            parsed.user = fields[3];
        }
        // Any database ("*") connects to the one named after the user, as libpq does: the
        // name says that one, not "postgres".
        const QString database = fields[2] != u"*"   ? fields[2]
                                 : fields[3] != u"*" ? fields[3]
                                                     : QStringLiteral("postgres");
        const QString name = fields[0] + u'/' + database;
        candidates.push_back(
            makeCandidate(apply(parsed, name, ConnectionEnvironment::none), fields[4],
                          sourceLabel + QStringLiteral(" line ") + QString::number(index + 1)));
    }
    return candidates;
}

std::vector<ImportCandidate> fromPgService(const QString& text, const QString& sourceLabel) {
    std::vector<ImportCandidate> candidates;
    // Gathers settings until the next header or the end of the text, because a section can be
    // judged only once it is complete.
    ServiceSection section;
    for (const auto& rawLine : splitLines(text, false)) {
        const QString line = textscan::trimBlanks(rawLine);
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';')) {
            continue;
        }
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            // A new header closes the section before it. For the first header this call adds
            // nothing, as no name is set yet.
            finishSection(section, sourceLabel, candidates);
            section = {line.mid(1, line.size() - 2), {}};
            continue;
        }
        const auto equals = line.indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        section.pairs.emplace_back(textscan::trimBlanks(QStringView(line).left(equals)),
                                   textscan::trimBlanks(QStringView(line).mid(equals + 1)));
    }
    // No header follows the last section, so it has to be closed here or it would be lost.
    finishSection(section, sourceLabel, candidates);
    return candidates;
}

std::optional<QString> entryText(const PropertyList& entry, const QString& key) {
    const auto* value = entry.find(key);
    if (!value) {
        return std::nullopt;
    }
    const auto* text = std::get_if<QString>(&value->value);
    // Blank text counts as missing, so callers' defaults also cover it: a DatabaseHost of spaces
    // becomes "localhost".
    if (!text || textscan::trimBlanks(*text).isEmpty()) {
        return std::nullopt;
    }
    return *text;
}

// A recognised tag wins over the host. "testing" and "staging" share one environment, and a
// missing or unknown tag falls through to the guess.
ConnectionEnvironment entryEnvironment(const std::optional<QString>& host,
                                       const PropertyList& entry) {
    const QString tag =
        entryText(entry, QStringLiteral("Enviroment")).value_or(QString()).toLower();
    if (tag == u"local") {
        return ConnectionEnvironment::local;
    }
    if (tag == u"development" || tag == u"dev") {
        return ConnectionEnvironment::development;
    }
    if (tag == u"testing" || tag == u"staging") {
        return ConnectionEnvironment::staging;
    }
    if (tag == u"production") {
        return ConnectionEnvironment::production;
    }
    return ConnectionEnvironment::guess(host);
}

std::optional<QString> resolveKeyFile(const QString& name) {
    const QString path = name.startsWith(u'/') || name.startsWith(u'~')
                             ? expandTilde(name)
                             : QDir::homePath() + QStringLiteral("/.ssh/") + name;
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    return path;
}

// Builds the profile in steps that depend on one another: the socket must replace the host before
// the environment is guessed from it, and the profile must exist before the tunnel is attached.
// Notes for the user are added to the origin text along the way.
std::optional<ImportCandidate> candidateFromEntry(const PropertyList& entry) {
    const auto* driverValue = entry.find(QStringLiteral("Driver"));
    const auto* driver = driverValue ? std::get_if<QString>(&driverValue->value) : nullptr;
    const auto engine = driver ? engineFromDriver(*driver) : std::nullopt;
    if (!engine) {
        return std::nullopt;
    }
    const QString tablePlus = QStringLiteral("TablePlus");

    // SQLite leaves early: it has a file instead of a host, so port, TLS and SSH settings are not
    // read for it.
    if (*engine == DatabaseEngine::sqlite) {
        const auto path = entryText(entry, QStringLiteral("DatabasePath"));
        if (!path) {
            return std::nullopt;
        }
        ConnectionProfile profile = ConnectionProfile::sqliteFile(
            expandTilde(*path),
            entryText(entry, QStringLiteral("ConnectionName")).value_or(QString()));
        profile.environment = entryEnvironment(std::nullopt, entry);
        return makeCandidate(std::move(profile), std::nullopt, tablePlus);
    }

    ParsedConnection parsed;
    parsed.engine = *engine;
    parsed.host =
        entryText(entry, QStringLiteral("DatabaseHost")).value_or(QStringLiteral("localhost"));
    parsed.port = portKey(entry, QStringLiteral("DatabasePort"));
    parsed.user = entryText(entry, QStringLiteral("DatabaseUser"));
    parsed.database = entryText(entry, QStringLiteral("DatabaseName"));
    if (const auto* mode = entry.find(QStringLiteral("tLSMode"))) {
        static constexpr SSLMode modes[] = {SSLMode::disable,  SSLMode::allow,
                                            SSLMode::prefer,   SSLMode::require,
                                            SSLMode::verifyCA, SSLMode::verifyFull};
        const auto* number = std::get_if<std::int64_t>(&mode->value);
        // The number is an index into modes, so the range test guards the array access: 3 gives
        // require and 5 gives verifyFull. Another number or type leaves sslMode unset.
        if (number && *number >= 0 && *number <= 5) {
            parsed.sslMode = modes[*number];
        }
    }
    if (const auto* paths = entry.find(QStringLiteral("TlsKeyPaths"))) {
        const auto* array = std::get_if<PropertyList::Array>(&paths->value);
        QStringList texts;
        // The paths are taken together or not at all. One element that is not text discards the
        // list, because meaning goes by position: key, certificate, root certificate. An empty
        // text skips its own position without shifting the others.
        bool allText = array != nullptr;
        if (array) {
            for (const auto& element : *array) {
                const auto* text = std::get_if<QString>(&element.value);
                if (!text) {
                    allText = false;
                    break;
                }
                texts.append(*text);
            }
        }
        if (allText) {
            if (texts.size() > 0 && !texts[0].isEmpty()) {
                parsed.sslKey = texts[0];
            }
            if (texts.size() > 1 && !texts[1].isEmpty()) {
                parsed.sslCert = texts[1];
            }
            if (texts.size() > 2 && !texts[2].isEmpty()) {
                parsed.sslRootCert = texts[2];
            }
        }
    }
    if (*engine == DatabaseEngine::mysql && flag(entry, QStringLiteral("isUseSocket"))) {
        if (const auto socket = entryText(entry, QStringLiteral("DatabaseSocket"))) {
            // A socket path travels in the host field, replacing the host read above.
            parsed.host = socket;
        }
    }

    ConnectionProfile profile = apply(parsed, entryText(entry, QStringLiteral("ConnectionName")),
                                      entryEnvironment(parsed.host, entry));
    // No password is read from the entry, so the user is asked for it on connecting.
    profile.passwordStorage = PasswordStorage::askEveryTime;
    QString origin = tablePlus;

    if (flag(entry, QStringLiteral("isOverSSH"))) {
        const auto server = entryText(entry, QStringLiteral("ServerAddress"));
        if (!server) {
            // The candidate is still offered without a tunnel, and the note tells the user that
            // one has to be set up.
            origin += QStringLiteral(" · uses an SSH tunnel (configure in Velto)");
        } else {
            SSHTunnelConfig tunnel;
            tunnel.host = *server;
            tunnel.port = portKey(entry, QStringLiteral("ServerPort")).value_or(22);
            tunnel.user = entryText(entry, QStringLiteral("ServerUser")).value_or(loginName());
            tunnel.acceptNewHostKeys = true;
            if (flag(entry, QStringLiteral("isUsePrivateKey"))) {
                if (const auto key = entryText(entry, QStringLiteral("ServerPrivateKeyName"))) {
                    // A key that is not found does not cost the tunnel: identityFile stays unset
                    // and the origin names the key to choose.
                    if (auto file = resolveKeyFile(*key)) {
                        tunnel.identityFile = std::move(file);
                    } else {
                        origin += QStringLiteral(" · choose the SSH key “") + *key +
                                  QStringLiteral("” in Velto");
                    }
                }
            }
            profile.ssh = std::move(tunnel);
            origin += QStringLiteral(" · through SSH ") + *server;
        }
    }
    return makeCandidate(std::move(profile), std::nullopt, std::move(origin));
}

std::vector<ImportCandidate> candidatesFromPropertyList(const QByteArray& bytes) {
    const auto root = PropertyList::read(bytes);
    const auto* entries = root ? std::get_if<PropertyList::Array>(&root->value) : nullptr;
    if (!entries) {
        return {};
    }
    // The whole array is checked before the first candidate is built, so a list with one foreign
    // element gives nothing and not a partial result.
    for (const auto& entry : *entries) {
        if (!std::holds_alternative<PropertyList::Dictionary>(entry.value)) {
            return {};
        }
    }
    std::vector<ImportCandidate> candidates;
    for (const auto& entry : *entries) {
        if (auto candidate = candidateFromEntry(entry)) {
            candidates.push_back(std::move(*candidate));
        }
    }
    return candidates;
}

std::vector<ImportCandidate> markDuplicates(std::vector<ImportCandidate> candidates,
                                            const std::vector<ConnectionProfile>& saved) {
    // Saved profiles are tried first, and earlier candidates only when none matched. If the first
    // and third of three candidates reach the same database and nothing is saved, the third is
    // marked with the first one's name and the first stays unmarked.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        auto& candidate = candidates[i];
        bool marked = false;
        for (const auto& profile : saved) {
            if (candidate.profile.isSameDatabase(profile)) {
                candidate.duplicateOf = profile.displayName();
                candidate.duplicateIsSaved = true;
                marked = true;
                break;
            }
        }
        for (std::size_t j = 0; !marked && j < i; ++j) {
            if (candidate.profile.isSameDatabase(candidates[j].profile)) {
                candidate.duplicateOf = candidates[j].profile.displayName();
                marked = true;
            }
        }
        if (!marked) {
            candidate.duplicateOf.reset();
        }
    }
    return candidates;
}

} // namespace ConnectionImporters
} // namespace velto
