/*
 * Builds a Catalog for a Redis or Valkey server by showing each database as a schema and each glob
 * pattern over its keys as a table. A load reads the server's facts and key counts, then takes the
 * databases one at a time: a bounded scan samples keys, their prefixes become tables beside `*`,
 * and a few keys of each prefix decide between hash-field columns and the fixed ones. Every visit
 * to a database runs in an exclusive section and ends by selecting the connection's current
 * database again, because the selection is state shared by whoever uses the connection. Listing
 * the keys under a prefix takes the same path.
 */
#include "VeltoCore/catalog/RedisCatalogLoader.h"

#include "VeltoCore/catalog/RedisFixedColumns.h"
#include "VeltoCore/catalog/StableOID.h"
#include "platform/NumberText.h"

#include "ClientCore/TypeOID.h"
#include "RedisClient/RedisBrowse.h"
#include "RedisClient/protocol/RedisErrors.h"

#include <QCoroFuture>
#include <QHash>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace velto::RedisCatalogLoader {

namespace {

// What one database's scan gave.
// What the steps need to know of the server.
struct Server {
    bool cluster = false;
    QString productName; ///< for the server's own error replies
};

// Keys stay raw bytes here because Redis keys need not be text. `more` decides whether counts
// taken from the sample are exact or must be scaled up to the database's total.
struct KeySample {
    QList<QByteArray> keys;
    bool more = false; ///< stopped before every key of the database was seen
};

RedisArgument arg(const char* text) {
    return RedisArgument(QByteArray(text));
}

// Texts compare by the code points of their composed forms, not by UTF-16 units.
QList<uint> codePoints(const QString& text) {
    // Surrogate halves lie in 0xD800 to 0xDFFF, so by UTF-16 units U+1F600 would sort before
    // U+FF01; by code points it sorts after it. Composing first makes an accented letter compare
    // the same whether it was stored as one code point or two.
    return text.normalized(QString::NormalizationForm_C).toUcs4();
}

bool isLineBreak(char16_t c) {
    return c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r' || c == u'\u0085' ||
           c == u'\u2028' || c == u'\u2029';
}

QStringList nonEmptyLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    // The index runs one past the last character so that a final line without a line break is
    // closed too; the size test comes first and keeps at() inside the text. A "\r\n" pair yields
    // an empty line between its two characters, which is dropped.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isLineBreak(text.at(i).unicode())) {
            if (i > start) {
                lines.append(text.mid(start, i - start));
            }
            start = i + 1;
        }
    }
    return lines;
}

// Splits at the first `separator`; empty parts are dropped.
QStringList splitOnce(const QString& text, QChar separator) {
    // Callers test for exactly two parts, which means both sides were there: "keys=5" gives "keys"
    // and "5", "keys=" gives only "keys", and "a=b=c" gives "a" and "b=c".
    QStringList parts;
    const qsizetype at = text.indexOf(separator);
    if (at < 0) {
        if (!text.isEmpty()) {
            parts.append(text);
        }
        return parts;
    }
    const QString first = text.left(at);
    const QString rest = text.mid(at + 1);
    if (!first.isEmpty()) {
        parts.append(first);
    }
    if (!rest.isEmpty()) {
        parts.append(rest);
    }
    return parts;
}

QString relationIdentifier(int64_t database, const QString& pattern) {
    // This text is what the relation's id is derived from, so changing its form changes the id of
    // every Redis relation. Database 0 with pattern `user:*` gives "redis:0:user:*".
    return QStringLiteral("redis:") + QString::number(database) + u':' + pattern;
}

QString keyIdentifier(int64_t database, const QString& pattern) {
    // The different start keeps the primary key's id text apart from that of its relation, which
    // has the same database and pattern.
    return QStringLiteral("redis-key:") + QString::number(database) + u':' + pattern;
}

CatalogColumn column(OID relation, qint16 number, const QString& name, OID type,
                     const QString& typeName, bool notNull) {
    CatalogColumn c;
    c.relationOID = relation;
    c.number = number;
    c.name = name;
    c.typeOID = type;
    c.typeModifier = -1;
    c.typeName = typeName;
    // The two-way choice covers the types passed here, int8 and text; a column of a third type
    // would be filed as a string.
    c.typeCategory = type == TypeOID::int8 ? u'N' : u'S';
    c.isNotNull = notNull;
    return c;
}

// A standalone server's keys, or, on a cluster, every primary's share of them by its DBSIZE
// (unless `sampling` is off); at most `limit` in all.
QCoro::Task<KeySample> scanKeys(std::shared_ptr<RedisConnection> connection,
                                std::shared_ptr<DatabaseConnection> held, int64_t limit,
                                std::optional<QString> pattern = std::nullopt,
                                bool sampling = true) {
    // The connection takes `held` as a plain pointer, so this coroutine's own shared pointer has
    // to keep it alive until the listing has been awaited.
    auto listing = connection->scanKeys(pattern, std::nullopt, limit, sampling, held.get());
    const RedisConnection::KeyListing keys = co_await listing;
    KeySample sample;
    sample.more = keys.more;
    for (const RedisArgument& key : keys.keys) {
        sample.keys.append(key.bytes);
    }
    co_return sample;
}

// Runs on database `database` with the connection held, and switches back to `current`
// afterwards (also after a failure, whose error is the one reported).
template <typename Work>
auto onDatabase(std::shared_ptr<RedisConnection> connection,
                std::shared_ptr<DatabaseConnection> held, int64_t database, int64_t current,
                Work work) -> decltype(work()) {
    using T = typename decltype(work())::value_type;
    // No command is sent when the database is already selected. If this first switch fails, the
    // error leaves at once, before the work starts and with no switch back.
    if (database != current) {
        auto selecting = connection->select(database, held.get());
        co_await selecting;
    }
    // The result and the error are stored rather than returned or thrown on the spot, because the
    // switch back must be awaited first and the language forbids co_await inside a catch handler.
    std::optional<T> result;
    std::exception_ptr failure;
    try {
        auto running = work();
        result.emplace(co_await std::move(running));
    } catch (...) {
        failure = std::current_exception();
    }
    if (database != current) {
        try {
            auto back = connection->select(current, held.get());
            co_await back;
        } catch (...) {
            // When the work succeeded but the switch back failed, that failure is reported and the
            // result is dropped: the connection can't then be assumed to be on `current`.
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return std::move(*result);
}

QCoro::Task<KeySample> sampleHeld(std::shared_ptr<RedisConnection> connection,
                                  std::shared_ptr<DatabaseConnection> held, int64_t database,
                                  int64_t current, Server server) {
    // The lambda is an ordinary function that copies its captures into the by-value parameters of
    // the scanKeys coroutine. Were it a coroutine itself, its body would read the captures through
    // the lambda object, which would have to outlive every suspension.
    auto work = [connection, held, server] { return scanKeys(connection, held, scanLimit); };
    co_return co_await onDatabase(connection, held, database, current, work);
}

// The scan in its own exclusive section: nothing else sees the database switched.
QCoro::Task<KeySample> sampleDatabase(std::shared_ptr<RedisConnection> connection, int64_t database,
                                      int64_t current, Server server) {
    auto body = [connection, database, current, server](std::shared_ptr<DatabaseConnection> held) {
        return sampleHeld(connection, std::move(held), database, current, server);
    };
    // The section covers one scan only. Other work may use the connection between this and the
    // later field sampling, which is why each of them selects the database and restores it for
    // itself.
    co_return co_await connection->withExclusiveSection(body);
}

QCoro::Task<QList<RedisValue>> pipeline(std::shared_ptr<RedisConnection> connection,
                                        std::shared_ptr<DatabaseConnection> held,
                                        QList<QList<RedisArgument>> commands) {
    auto sending = connection->commands(std::move(commands), held.get());
    co_return co_await sending;
}

// TYPE for every sampled key, then, when all are hashes, one HSCAN step each.
QCoro::Task<std::optional<QStringList>> fieldBatches(std::shared_ptr<RedisConnection> connection,
                                                     std::shared_ptr<DatabaseConnection> held,
                                                     QList<QByteArray> keys) {
    auto typing = pipeline(connection, held, typeCommands(keys));
    const QList<RedisValue> typeReplies = co_await std::move(typing);
    // One key of another type turns the whole prefix to the fixed columns. So does a key that
    // expired after the scan, since TYPE answers "none" for it. A key that changes between the two
    // batches gives an HSCAN error, which commonFields skips.
    if (!allHashes(typeReplies)) {
        co_return std::nullopt;
    }
    auto scanning = pipeline(connection, held, fieldCommands(keys));
    const QList<RedisValue> fieldReplies = co_await std::move(scanning);
    co_return commonFields(fieldReplies);
}

QCoro::Task<std::optional<QStringList>> fieldsHeld(std::shared_ptr<RedisConnection> connection,
                                                   std::shared_ptr<DatabaseConnection> held,
                                                   int64_t database, int64_t current,
                                                   QList<QByteArray> keys) {
    auto work = [connection, held, keys] { return fieldBatches(connection, held, keys); };
    co_return co_await onDatabase(connection, held, database, current, work);
}

QCoro::Task<std::optional<QStringList>> sampleFields(std::shared_ptr<RedisConnection> connection,
                                                     int64_t database, int64_t current,
                                                     QList<QByteArray> keys) {
    auto body = [connection, database, current, keys](std::shared_ptr<DatabaseConnection> held) {
        return fieldsHeld(connection, std::move(held), database, current, keys);
    };
    co_return co_await connection->withExclusiveSection(body);
}

// `pattern` is the escaped glob and becomes the relation's name; `label` is the same prefix
// unescaped, with its colon, for comparing with key bytes. `label` is absent for the `*` entry,
// which therefore gets no field sampling.
struct RelationEntry {
    QString pattern;
    std::optional<QString> label;
    int64_t estimate = 0;
};

} // namespace

// ---- Pure pieces ----

std::optional<int64_t> databaseNumber(const QString& schemaName) {
    // The inverse of schemaName, skipping the first two characters by position: "db12" gives 12,
    // while "db" alone has no number and gives nothing.
    if (schemaName.size() <= 2) {
        return std::nullopt;
    }
    return NumberText::parseInteger(QStringView(schemaName).mid(2));
}

QString schemaName(int64_t database) {
    return QStringLiteral("db") + QString::number(database);
}

QString serverName(const RedisServerInfo& server) {
    return (server.product == RedisServerInfo::Product::valkey ? QStringLiteral("Valkey ")
                                                               : QStringLiteral("Redis ")) +
           server.version;
}

// A line such as "db0:keys=5,expires=1" gives 0 → 5. Lines that don't start with "db", such as the
// section's heading, are skipped.
QMap<int64_t, int64_t> keyspaceCounts(const QString& info) {
    QMap<int64_t, int64_t> counts;
    for (const QString& line : nonEmptyLines(info)) {
        if (!line.startsWith(QStringLiteral("db"))) {
            continue;
        }
        const QStringList parts = splitOnce(line.mid(2), u':');
        if (parts.size() != 2) {
            continue;
        }
        // The largest number let through is 4294967294, whose schema id is 4294967295, the last
        // one that fits.
        const std::optional<int64_t> number = NumberText::parseInteger(parts[0]);
        // The schema id is number + 1 in 32 bits: other numbers can't be shown.
        if (!number || *number < 0 || *number >= int64_t(std::numeric_limits<uint32_t>::max())) {
            continue;
        }
        QHash<QString, QString> fields;
        for (const QString& piece : parts[1].split(u',', Qt::SkipEmptyParts)) {
            const QStringList pair = splitOnce(piece, u'=');
            // A field that is repeated within a line keeps its first value.
            if (pair.size() == 2 && !fields.contains(pair[0])) {
                fields.insert(pair[0], pair[1]);
            }
        }
        const std::optional<int64_t> keys =
            fields.contains(QStringLiteral("keys"))
                ? NumberText::parseInteger(fields.value(QStringLiteral("keys")))
                : std::nullopt;
        if (keys) {
            counts.insert(*number, *keys);
        } else {
            // A later line for the same database overrides an earlier one, even when its key count
            // is absent or unreadable: the earlier count is then removed.
            counts.remove(*number);
        }
    }
    return counts;
}

QString schemaComment(int64_t keys, bool cluster) {
    QString text = QLocale().toString(qlonglong(keys)) + QStringLiteral(" key");
    if (keys != 1) {
        text += u's';
    }
    if (cluster) {
        text += QStringLiteral(" · cluster");
    }
    return text;
}

std::optional<QString> keyPrefix(const QByteArray& key) {
    const qsizetype colon = key.indexOf(':');
    // Both a key without a colon and one that starts with a colon have no prefix. "user:1:name"
    // gives "user", as only the first colon counts.
    if (colon <= 0) {
        return std::nullopt;
    }
    return QString::fromUtf8(key.left(colon));
}

QString escapeGlob(const QString& text) {
    // Escaping the brackets is enough to make `^` and `-` literal, because they have a special
    // meaning only inside a bracket class. The prefix `a*b` becomes `a\*b`.
    QString escaped;
    escaped.reserve(text.size());
    for (QChar c : text) {
        if (c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'\\') {
            escaped += u'\\';
        }
        escaped += c;
    }
    return escaped;
}

// Sorts twice: by count to choose which groups stay, then by name for the listing. With a limit of
// 2, user 5, app 3 and tmp 1 keep user and app, listed as app, user.
QList<std::pair<QString, int64_t>> prefixGroups(const QList<QByteArray>& keys) {
    QHash<QString, int64_t> counts;
    for (const QByteArray& key : keys) {
        if (std::optional<QString> prefix = keyPrefix(key)) {
            ++counts[*prefix];
        }
    }
    struct Group {
        QString prefix;
        // Worked out once per group, so the two sorts don't normalize the same text again at each
        // comparison.
        QList<uint> order;
        int64_t count = 0;
    };
    QList<Group> groups;
    groups.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        groups.append(Group{it.key(), codePoints(it.key()), it.value()});
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.count != b.count) {
            return a.count > b.count;
        }
        // Equal counts fall back on the name because the groups come from a QHash, whose iteration
        // order can differ between runs; without this, the cut at the limit could keep different
        // groups each time.
        return a.order < b.order;
    });
    if (groups.size() > groupLimit) {
        groups.resize(groupLimit);
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.order < b.order; });
    QList<std::pair<QString, int64_t>> listed;
    for (const Group& g : groups) {
        listed.append({g.prefix, g.count});
    }
    return listed;
}

int64_t scaledEstimate(int64_t count, double scale) {
    const double value = std::round(double(count) * scale); // halves away from zero
    // Written as a negated "less than" so that NaN and infinity take this branch too. The bound
    // lies just under 2^63 (about 9.223e18), since converting a double beyond the range of int64_t
    // is undefined behavior.
    if (!(value < 9.2e18)) {
        return std::numeric_limits<int64_t>::max();
    }
    return int64_t(value);
}

// Without fields the columns are key, type, ttl, size and value. With the fields name and email
// they are key 1, name 2, email 3 and ttl 4. `key` must stay number 1, because the primary key
// that loadDatabase builds refers to that number.
QList<CatalogColumn> keyColumns(OID relationOID, const std::optional<QStringList>& fields) {
    QList<CatalogColumn> columns;
    columns.append(
        column(relationOID, 1, QStringLiteral("key"), TypeOID::text, QStringLiteral("key"), true));
    if (!fields) {
        columns.append(column(relationOID, 2, QStringLiteral("type"), TypeOID::text,
                              QStringLiteral("type"), true));
        columns.append(column(relationOID, 3, QStringLiteral("ttl"), TypeOID::int8,
                              QStringLiteral("seconds"), false));
        CatalogColumn size = column(relationOID, 4, QStringLiteral("size"), TypeOID::int8,
                                    QStringLiteral("bytes"), false);
        size.generated = ColumnGeneration::virtual_;
        columns.append(size);
        columns.append(column(relationOID, 5, QStringLiteral("value"), TypeOID::text,
                              QStringLiteral("value"), false));
        return columns;
    }
    // Column numbers are 16-bit: the loader passes at most fieldLimit names.
    const qsizetype kept = std::min<qsizetype>(fields->size(), 32765);
    // At the cap of 32765 names the last field gets number 32766 and ttl gets 32767, the largest
    // qint16.
    for (qsizetype i = 0; i < kept; ++i) {
        columns.append(column(relationOID, qint16(i + 2), (*fields)[i], TypeOID::text,
                              QStringLiteral("hash field"), false));
    }
    columns.append(column(relationOID, qint16(kept + 2), QStringLiteral("ttl"), TypeOID::int8,
                          QStringLiteral("seconds"), false));
    return columns;
}

// Keeps the first matches in scan order. The label ends in a colon, so "user:" takes "user:1" but
// not "users:1". The comparison is on bytes, as a key need not be valid UTF-8.
QList<QByteArray> sampleKeys(const QList<QByteArray>& keys, const QString& label) {
    const QByteArray start = label.toUtf8();
    QList<QByteArray> kept;
    for (const QByteArray& key : keys) {
        if (kept.size() >= sampleLimit) {
            break;
        }
        if (key.startsWith(start)) {
            kept.append(key);
        }
    }
    return kept;
}

QStringList typableKeyNames(const QList<QByteArray>& keys) {
    QStringList names;
    for (const QByteArray& key : keys) {
        // The decoder keeps state between calls, so each key gets a new one; otherwise an error or
        // an unfinished sequence in one key would carry over to the next.
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString name = decode(key);
        // A name that doesn't survive as text, or that a command line would need quoted,
        // can't be completed as it is typed.
        const bool plain = !decode.hasError() && !name.isEmpty() &&
                           std::none_of(name.begin(), name.end(), [](QChar c) {
                               return c.isSpace() || c == u'"' || c == u'\'' || c == u'\\' ||
                                      c.unicode() < 0x20 || c.unicode() == 0x7f;
                           });
        if (plain) {
            names.append(name);
        }
    }
    return names;
}

QList<QList<RedisArgument>> typeCommands(const QList<QByteArray>& keys) {
    QList<QList<RedisArgument>> commands;
    for (const QByteArray& key : keys) {
        QList<RedisArgument> command;
        command.append(arg("TYPE"));
        command.append(RedisArgument(key));
        commands.append(command);
    }
    return commands;
}

// Asks for a single step from cursor 0; the cursor in the reply isn't followed, so a large hash
// may show only some of its fields. This bounds the cost of a load whatever the size of the
// hashes.
QList<QList<RedisArgument>> fieldCommands(const QList<QByteArray>& keys) {
    QList<QList<RedisArgument>> commands;
    for (const QByteArray& key : keys) {
        QList<RedisArgument> command;
        command.append(arg("HSCAN"));
        command.append(RedisArgument(key));
        command.append(arg("0"));
        command.append(arg("COUNT"));
        command.append(RedisArgument::fromInteger(fieldStep));
        commands.append(command);
    }
    return commands;
}

// True for an empty list as well, so callers must make sure there is at least one key;
// loadDatabase samples fields only when it has some.
bool allHashes(const QList<RedisValue>& typeReplies) {
    for (const RedisValue& reply : typeReplies) {
        if (reply.isError() || reply.text() != QStringLiteral("hash")) {
            return false;
        }
    }
    return true;
}

// Fields found in more of the sampled hashes come first: replies with {name, email} and {age,
// name} give name (2), then email and age (1 each) in the order they were seen. Absent means that
// the relation takes the fixed columns.
std::optional<QStringList> commonFields(const QList<RedisValue>& scanReplies) {
    QHash<QString, int64_t> counts;
    QStringList firstSeen;
    for (const RedisValue& reply : scanReplies) {
        if (reply.isError()) {
            continue;
        }
        // An HSCAN reply has two elements, the next cursor and the flat list of fields and values;
        // a reply of another shape is passed over and the other hashes still count.
        const auto parts = reply.elements();
        if (!parts || parts->size() != 2) {
            continue;
        }
        const auto flat = (*parts)[1].elements();
        if (!flat) {
            continue;
        }
        // Field, value, field, value: only the fields. A name that isn't UTF-8 is the
        // column of its escaped form, as the browse shows and reads it.
        for (qsizetype i = 0; i < flat->size(); i += 2) {
            const std::optional<QString> name = RedisBrowse::replyText((*flat)[i]);
            if (!name) {
                continue;
            }
            if (!counts.contains(*name)) {
                firstSeen.append(*name);
            }
            ++counts[*name];
        }
    }
    if (firstSeen.isEmpty()) {
        return std::nullopt;
    }
    QStringList ordered = firstSeen;
    // The sort has to be stable: it starts from the first-seen order, and that order is what
    // settles equal counts.
    std::stable_sort(ordered.begin(), ordered.end(), [&counts](const QString& a, const QString& b) {
        return counts.value(a) > counts.value(b);
    });
    if (ordered.size() > fieldLimit) {
        ordered.resize(fieldLimit);
    }
    // A hash field that shares its name with a fixed column would make two columns of one name, so
    // the whole relation goes back to the fixed set. Only names that survived the cut are tested,
    // as the others never become columns.
    for (const QString& name : ordered) {
        if (redisFixedColumns().contains(name)) {
            return std::nullopt;
        }
    }
    return ordered;
}

// ---- The load ----

namespace {

// Writes through a plain pointer across suspensions, so the Catalog must outlive the task;
// loadCatalog awaits it at once with the catalog in its own frame.
QCoro::Task<void> loadDatabase(std::shared_ptr<RedisConnection> connection, int64_t database,
                               int64_t current, int64_t total, Server server, Catalog* catalog) {
    // One is added so that database 0 doesn't get the id 0. loadCatalog derives the schema's id in
    // the same way, and the two must agree for relations to find their schema.
    const OID schemaOID = OID(database + 1);
    KeySample sample = co_await sampleDatabase(connection, database, current, server);
    // With 1000 keys in the database and a scan that stopped at 200, the scale is 5, so a prefix
    // seen 30 times is estimated at 150. A complete scan has exact counts and keeps 1; the test
    // for an empty sample avoids a division by zero.
    const double scale =
        sample.more && !sample.keys.isEmpty() ? double(total) / double(sample.keys.size()) : 1.0;

    QList<RelationEntry> entries;
    // Added whatever the scan found, so an empty database still has one table. Its estimate is the
    // server's own count and isn't scaled.
    entries.append(RelationEntry{QStringLiteral("*"), std::nullopt, total});
    for (const auto& [prefix, count] : prefixGroups(sample.keys)) {
        entries.append(RelationEntry{escapeGlob(prefix) + QStringLiteral(":*"), prefix + u':',
                                     scaledEstimate(count, scale)});
    }
    for (const RelationEntry& entry : entries) {
        CatalogRelation relation;
        relation.oid = stableOID(relationIdentifier(database, entry.pattern));
        relation.schemaOID = schemaOID;
        relation.schemaName = schemaName(database);
        relation.name = entry.pattern;
        relation.kind = RelationKind::table;
        relation.estimatedRows = entry.estimate;
        relation.dialect = SQLDialect::redis;
        catalog->relations.insert(relation.oid, relation);

        std::optional<QStringList> fields;
        if (entry.label) {
            const QList<QByteArray> sampled = sampleKeys(sample.keys, *entry.label);
            // Prefixes are decoded from UTF-8 with replacement characters for bad bytes, so the
            // label of such a prefix may match none of the sampled keys. The relation then keeps
            // the fixed columns and no query is sent.
            if (!sampled.isEmpty()) {
                catalog->sampledKeys.insert(relation.oid, typableKeyNames(sampled));
                fields = co_await sampleFields(connection, database, current, sampled);
            }
        }
        catalog->columns.insert(relation.oid, keyColumns(relation.oid, fields));

        CatalogConstraint key;
        key.oid = stableOID(keyIdentifier(database, entry.pattern));
        key.relationOID = relation.oid;
        key.name = QStringLiteral("key");
        key.kind = ConstraintKind::primaryKey;
        key.columns.append(1);
        key.definition = QStringLiteral("PRIMARY KEY (key)");
        QList<CatalogConstraint> constraints;
        constraints.append(key);
        catalog->constraints.insert(relation.oid, constraints);
    }
}

QCoro::Task<Catalog> loadCatalog(std::shared_ptr<RedisConnection> connection) {
    auto asking = connection->sessionInfo();
    const std::optional<PGSessionInfo> info = co_await asking;
    auto learning = connection->serverInfo();
    const RedisServerInfo server = co_await learning;
    auto reading = connection->currentDatabase();
    const int64_t current = co_await reading;

    QStringList searchPath;
    searchPath.append(schemaName(current));
    Catalog catalog(info ? info->serverVersion : 0, QString(), searchPath);
    catalog.engine = DatabaseEngine::redis;
    catalog.serverName = serverName(server);

    Server facts;
    facts.cluster = connection->isCluster();
    facts.productName = server.name;
    qsizetype primaries = 0;
    if (facts.cluster) {
        auto listing = connection->clusterPrimaryAddresses();
        const QStringList addresses = co_await listing;
        primaries = addresses.size();
    }

    QMap<int64_t, int64_t> counts;
    if (facts.cluster) {
        // Every primary holds its own slots' keys.
        auto counting = connection->keyCount();
        // A cluster has database 0 only, so the count goes under that number and INFO isn't asked.
        counts.insert(0, co_await counting);
    } else {
        QList<RedisArgument> command;
        command.append(arg("INFO"));
        command.append(arg("keyspace"));
        auto sending = connection->command(command);
        const RedisValue reply = co_await sending;
        // If the reply has no text, the counts stay empty: only the current database is then
        // listed, with a total of 0.
        if (std::optional<QString> text = reply.text()) {
            counts = keyspaceCounts(*text);
        }
    }

    QList<int64_t> databases;
    // The current database goes first and is listed even when empty, since INFO leaves out
    // databases without keys. With 3 selected and keys in 0, 3 and 5, the order is 3, 0, 5.
    databases.append(current);
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.key() != current) {
            databases.append(it.key()); // QMap: ascending
        }
    }
    for (int64_t database : databases) {
        const int64_t total = counts.value(database, 0);
        CatalogSchema schema;
        schema.oid = OID(database + 1);
        schema.name = schemaName(database);
        // A cluster with a single primary isn't marked as one in the comment.
        schema.comment = schemaComment(total, primaries >= 2);
        catalog.schemas.append(schema);
        // Awaited one by one, because the databases share one connection and its selection, and
        // each call writes to the same catalog. A failure in one ends the whole load, so no partly
        // filled catalog is returned.
        co_await loadDatabase(connection, database, current, total, facts, &catalog);
    }
    catalog.detailsLoaded = true;
    co_return catalog;
}

} // namespace

QCoro::Task<Catalog> load(std::shared_ptr<RedisConnection> connection) {
    co_return co_await loadCatalog(std::move(connection));
}

namespace {

QCoro::Task<KeySample> prefixHeld(std::shared_ptr<RedisConnection> connection,
                                  std::shared_ptr<DatabaseConnection> held, int64_t database,
                                  int64_t current, QString pattern, int64_t limit) {
    auto work = [connection, held, pattern, limit] {
        // Sampling is off here, so on a cluster `limit` isn't divided into shares among the
        // primaries, as it is for the load's estimates.
        return scanKeys(connection, held, limit, pattern, false);
    };
    co_return co_await onDatabase(connection, held, database, current, work);
}

} // namespace

QCoro::Task<PrefixKeys> keysWithPrefix(std::shared_ptr<RedisConnection> connection,
                                       int64_t database, QString prefix, int64_t limit) {
    auto reading = connection->currentDatabase();
    const int64_t current = co_await reading;
    // The prefix is escaped before the star is added, so what was typed matches literally: `a*`
    // becomes `a\**`, which finds keys that begin with "a*".
    const QString pattern = escapeGlob(prefix) + u'*';
    auto body = [connection, database, current, pattern,
                 limit](std::shared_ptr<DatabaseConnection> held) {
        return prefixHeld(connection, std::move(held), database, current, pattern, limit);
    };
    // Its own exclusive section, as the load's scans: nothing else sees the database switched.
    const KeySample sample = co_await connection->withExclusiveSection(body);
    PrefixKeys out;
    // Names that can't be typed are dropped after the limit was applied, so there may be fewer
    // than `limit` of them, even none, while `more` is true. Callers should go by `more`, not by
    // the number of names, to tell whether the list is complete.
    out.names = typableKeyNames(sample.keys);
    out.more = sample.more;
    co_return out;
}

} // namespace velto::RedisCatalogLoader
