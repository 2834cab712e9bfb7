// The Redis side of ChangeSetSQL: one EVAL per changed key whose Lua script checks, in the
// same step on the server, that the key still holds what was loaded, and only then
// writes. Every text a script compares or writes travels as an argument, and the whole
// command goes to the connection as an argument vector ($1, $2, … bound one argument
// each), so no key, value or script is ever re-split as command-line text.

#include "VeltoCore/changes/ChangeSetSQL.h"

#include "VeltoCore/catalog/RedisCatalogLoader.h"
#include "VeltoCore/changes/RedisCellRules.h"

#include "MongoClient/bson/BSONTextForms.h"
#include "RedisClient/RedisCell.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

namespace velto {

namespace {

const QString kKey = QStringLiteral("key");
const QString kType = QStringLiteral("type");
const QString kTTL = QStringLiteral("ttl");
const QString kSize = QStringLiteral("size");
const QString kValue = QStringLiteral("value");

// The loaded value of a column, none for NULL or a column that was not loaded.
std::optional<QString> loadedText(const LoadedValues& values, const QString& column) {
    const auto found = values.constFind(column);
    return found == values.constEnd() ? std::nullopt : *found;
}

// What an edited string cell writes. A value that was shown escaped (bytes that aren't
// UTF-8) is edited in that form, so its edit is read the same way even where the new bytes
// are UTF-8, and an edit that isn't in that form is refused (RedisCellRules::editProblem)
// rather than written as its own characters; any other edit is read as a loaded cell is.
QByteArray editedBytes(const QString& edited, const QString& loaded) {
    if (RedisCellRules::isEscaped(loaded)) {
        if (std::optional<QByteArray> bytes = redis::escapedBytes(edited)) {
            return *std::move(bytes);
        }
    }
    return redis::cellBytes(edited);
}

void refuseBadEdit(bool keyList, const QString& column, const LoadedValues& loaded,
                   const QString& edited) {
    if (const std::optional<QString> problem =
            RedisCellRules::editProblem(keyList, column, loaded, edited)) {
        throw ChangeSetError::invalidValue(column, *problem);
    }
}

using RedisCellRules::isCollection;
using RedisCellRules::wasCutShort;

// cjson reads every JSON number as a double, and Lua's tostring writes it back in its own
// form (1e14 becomes "1e+14", a 17-digit number loses digits). Numbers outside strings
// are therefore sent as the strings they are written as: members and field values keep
// their text exactly, and scores still read through tonumber. A text that is no JSON
// stays no JSON.
QString numbersAsStrings(const QString& json) {
    QString out;
    out.reserve(json.size() + 8);
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const QChar c = json[i];
        if (inString) {
            out += c;
            if (c == u'\\' && i + 1 < json.size()) {
                out += json[++i];
            } else if (c == u'"') {
                inString = false;
            }
            continue;
        }
        if (c == u'"') {
            inString = true;
            out += c;
            continue;
        }
        if (c == u'-' || (c >= u'0' && c <= u'9')) {
            qsizetype end = i;
            while (end < json.size()) {
                const QChar d = json[end];
                if (!((d >= u'0' && d <= u'9') || d == u'-' || d == u'+' || d == u'.' ||
                      d == u'e' || d == u'E')) {
                    break;
                }
                ++end;
            }
            // Only a JSON number is quoted: a run such as 1-2 stays as it is, and no JSON.
            static const QRegularExpression number(
                QStringLiteral("^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][+-]?[0-9]+)?$"));
            const QStringView run = QStringView(json).sliced(i, end - i);
            const bool quoted = number.match(run).hasMatch();
            if (quoted) {
                out += u'"';
            }
            out += run;
            if (quoted) {
                out += u'"';
            }
            i = end - 1;
            continue;
        }
        out += c;
    }
    return out;
}

// A whole number of seconds above 0, from a trimmed text.
std::optional<int64_t> positiveSeconds(const QString& text) {
    const std::optional<int64_t> n = BSONTextForms::readInt64(text.trimmed());
    if (!n || *n <= 0) {
        return std::nullopt;
    }
    return n;
}

// The most seconds a TTL cell takes. The server refuses an EXPIRE whose time in
// milliseconds overflows, and inside a script that refusal comes after the writes before
// it: those would stay while the commit reports nothing saved.
constexpr int64_t maxSeconds = 1'000'000'000'000;

// The EXPIRE of a TTL text: none for a text that isn't a whole number of seconds above 0;
// a number past maxSeconds is refused before anything is sent.
std::optional<int64_t> expirySeconds(const QString& text) {
    const std::optional<int64_t> seconds = positiveSeconds(text);
    if (seconds && *seconds > maxSeconds) {
        throw ChangeSetError::invalidValue(
            kTTL, QStringLiteral("is at most 1,000,000,000,000 seconds (about 31,700 years)"));
    }
    return seconds;
}

class Script {
public:
    explicit Script(QString key) { keys.append(std::move(key)); }

    /// A reference to a text that travels as the next argument.
    QString ref(const QString& text) {
        arguments.append(text);
        return QStringLiteral("ARGV[") + QString::number(arguments.size()) + u']';
    }
    /// A Lua expression for exact bytes: the text itself where they are UTF-8, else their
    /// hex, decoded on the server (arguments travel as UTF-8 text).
    QString bytesRef(const QByteArray& bytes) {
        if (redis::isValidUtf8(bytes)) {
            return ref(QString::fromUtf8(bytes));
        }
        m_hexBytes = true;
        return QStringLiteral("unhex(") + ref(QString::fromLatin1(bytes.toHex())) + u')';
    }
    void line(QString text) { lines.append(std::move(text)); }

    void functions() {
        line(QStringLiteral(
            "local function s(x) if x == cjson.null then return '' end return tostring(x) end"));
        line(QStringLiteral(
            "local function n(t) local c = 0 for _ in pairs(t) do c = c + 1 end return c end"));
        line(QStringLiteral("local function scalar(x) local t = type(x) return t == 'string' or "
                            "t == 'number' or t == 'boolean' or x == cjson.null end"));
    }

    void collectionCheck(const QString& type, const QString& loaded) {
        line(QStringLiteral("local lok, old = pcall(cjson.decode, ") + loaded + u')');
        line(QStringLiteral("if not lok or type(old) ~= 'table' then return "
                            "redis.error_reply('The value shown can’t be read back: reload the "
                            "rows') end"));
        if (type == u"hash") {
            line(QStringLiteral("if redis.call('HLEN', k) ~= n(old) then return 0 end"));
            line(QStringLiteral("for f, x in pairs(old) do if redis.call('HGET', k, f) ~= s(x) "
                                "then return 0 end end"));
        } else if (type == u"list") {
            line(QStringLiteral("local live = redis.call('LRANGE', k, 0, -1)"));
            line(QStringLiteral("if #live ~= #old then return 0 end"));
            line(QStringLiteral(
                "for i, x in ipairs(old) do if live[i] ~= s(x) then return 0 end end"));
        } else if (type == u"set") {
            line(QStringLiteral("if redis.call('SCARD', k) ~= #old then return 0 end"));
            line(QStringLiteral("for _, x in ipairs(old) do if redis.call('SISMEMBER', k, s(x)) "
                                "== 0 then return 0 end end"));
        } else {
            line(QStringLiteral("if redis.call('ZCARD', k) ~= #old then return 0 end"));
            line(QStringLiteral("for _, p in ipairs(old) do local sc = redis.call('ZSCORE', k, "
                                "s(p[1])) if not sc or tonumber(sc) ~= tonumber(p[2]) then return "
                                "0 end end"));
        }
    }

    void collectionRewrite(const QString& type, const QString& value,
                           const std::optional<QString>& typeRef,
                           const std::optional<QString>& loaded) {
        if (typeRef) {
            line(QStringLiteral("if redis.call('TYPE', k).ok ~= ") + *typeRef +
                 QStringLiteral(" then return 0 end"));
        }
        functions();
        if (loaded) {
            collectionCheck(type, *loaded);
        }
        line(QStringLiteral("local ok, v = pcall(cjson.decode, ") + value + u')');
        line(QStringLiteral("if not ok or type(v) ~= 'table' then return "
                            "redis.error_reply('The value isn’t the JSON of a ") +
             type + QStringLiteral("') end"));
        line(QStringLiteral("local count = n(v)"));
        line(QStringLiteral("if count == 0 then return redis.error_reply('An empty ") + type +
             QStringLiteral(" can’t be stored: delete the key instead') end"));
        const QString refuse =
            QStringLiteral("return redis.error_reply('") + shapeText(type) + QStringLiteral("')");
        if (type == u"hash") {
            line(QStringLiteral("for f, x in pairs(v) do if type(f) ~= 'string' or not "
                                "scalar(x) then ") +
                 refuse + QStringLiteral(" end end"));
        } else if (type == u"list" || type == u"set") {
            line(QStringLiteral("if #v ~= count then ") + refuse + QStringLiteral(" end"));
            line(QStringLiteral("for _, x in ipairs(v) do if not scalar(x) then ") + refuse +
                 QStringLiteral(" end end"));
        } else {
            // A score of nan passes tonumber, and ZADD refuses it only after the DEL.
            line(QStringLiteral("local function score(x) local d = tonumber(x) return d ~= nil and "
                                "d == d end"));
            line(QStringLiteral("if #v == count then for _, p in ipairs(v) do if type(p) ~= "
                                "'table' or #p ~= 2 or not scalar(p[1]) or not score(p[2]) "
                                "then ") +
                 refuse +
                 QStringLiteral(" end end else for m, x in pairs(v) do if type(m) ~= 'string' or "
                                "not score(x) then ") +
                 refuse + QStringLiteral(" end end end"));
        }
        line(QStringLiteral("local ttl = redis.call('PTTL', k)"));
        line(QStringLiteral("redis.call('DEL', k)"));
        if (type == u"hash") {
            line(QStringLiteral("for f, x in pairs(v) do redis.call('HSET', k, f, s(x)) end"));
        } else if (type == u"list") {
            line(QStringLiteral("for _, x in ipairs(v) do redis.call('RPUSH', k, s(x)) end"));
        } else if (type == u"set") {
            line(QStringLiteral("for _, x in ipairs(v) do redis.call('SADD', k, s(x)) end"));
        } else {
            line(QStringLiteral("if #v > 0 then for _, p in ipairs(v) do redis.call('ZADD', k, "
                                "tonumber(p[2]), s(p[1])) end else for m, x in pairs(v) do "
                                "redis.call('ZADD', k, tonumber(x), m) end end"));
        }
        line(QStringLiteral("if ttl > 0 then redis.call('PEXPIRE', k, ttl) end"));
    }

    static QString shapeText(const QString& type) {
        if (type == u"hash") {
            return QStringLiteral("A hash is {\"field\": \"value\", …}");
        }
        if (type == u"list") {
            return QStringLiteral("A list is [\"a\", \"b\", …]");
        }
        if (type == u"set") {
            return QStringLiteral("A set is [\"a\", \"b\", …]");
        }
        return QStringLiteral("A sorted set is [[\"member\", score], …] or {\"member\": score}");
    }

    /// EVAL with the script, the key count, the keys and the arguments, each one bound
    /// argument.
    BoundStatement statement() const {
        QStringList script{QStringLiteral("local k = KEYS[1]")};
        if (m_hexBytes) {
            script.append(QStringLiteral("local function unhex(h) return (h:gsub('..', "
                                         "function(c) return string.char(tonumber(c, 16)) end)) "
                                         "end"));
        }
        script += lines;
        script.append(QStringLiteral("return 1"));
        BoundStatement bound;
        bound.parameters.append(script.join(u'\n'));
        QString sql = QStringLiteral("EVAL $1 ") + QString::number(keys.size());
        for (const QString& text : keys + arguments) {
            bound.parameters.append(text);
            sql += QStringLiteral(" $") + QString::number(bound.parameters.size());
        }
        bound.sql = sql;
        return bound;
    }

    QStringList keys;
    QStringList arguments;
    QStringList lines;

private:
    bool m_hexBytes = false;
};

ChangeStatement made(ChangeStatement::Origin origin, BoundStatement statement) {
    ChangeStatement out;
    out.origin = origin;
    out.statement = std::move(statement);
    out.expectedRows = 1;
    return out;
}

class RedisBuilder {
public:
    explicit RedisBuilder(const ChangeSetSQL& sql)
        : m_keyList(std::any_of(sql.columns.cbegin(), sql.columns.cend(),
                                [](const CatalogColumn& c) { return c.name == kValue; })) {}

    ChangeStatement deleted(ChangeSet::RowKey row, const LoadedValues& loaded) const {
        const QString key = keyName(loaded);
        const std::optional<QString> type = loadedText(loaded, kType);
        const std::optional<QString> value = loadedText(loaded, kValue);
        // A collection with a member shown escaped can't be compared either: the check
        // would read the escape text as the member.
        const bool comparable =
            m_keyList && type && value && !wasCutShort(*value) &&
            (*type == u"string" || *type == u"ReJSON-RL" ||
             (isCollection(*type) && !RedisCellRules::refusal(true, kValue, loaded)));
        if (!comparable) {
            BoundStatement plain{QStringLiteral("DEL $1"), {key}};
            return made(ChangeStatement::Origin::remove(row), plain);
        }
        Script script(key);
        const QString old = isCollection(*type)  ? script.ref(numbersAsStrings(*value))
                            : *type == u"string" ? script.bytesRef(redis::cellBytes(*value))
                                                 : script.ref(*value);
        script.line(QStringLiteral("if redis.call('EXISTS', k) == 0 then return 0 end"));
        if (*type == u"string") {
            script.line(QStringLiteral("if redis.call('GET', k) ~= ") + old +
                        QStringLiteral(" then return 0 end"));
        } else if (*type == u"ReJSON-RL") {
            script.line(QStringLiteral("if redis.call('JSON.GET', k) ~= ") + old +
                        QStringLiteral(" then return 0 end"));
        } else {
            const QString typeRef = script.ref(*type);
            script.line(QStringLiteral("if redis.call('TYPE', k).ok ~= ") + typeRef +
                        QStringLiteral(" then return 0 end"));
            script.functions();
            script.collectionCheck(*type, old);
        }
        script.line(QStringLiteral("redis.call('DEL', k)"));
        return made(ChangeStatement::Origin::remove(row), script.statement());
    }

    ChangeStatement edited(ChangeSet::RowKey row, const ChangeSet::RowEdits& edits,
                           const LoadedValues& loaded) const {
        const QString key = keyName(loaded);
        Script script(key);
        script.line(QStringLiteral("if redis.call('EXISTS', k) == 0 then return 0 end"));
        bool renames = false;
        if (const auto name = edits.constFind(kKey);
            name != edits.cend() && name->isText() && name->text != key) {
            refuseBadEdit(m_keyList, kKey, loaded, name->text);
            renames = true;
            script.keys.append(name->text);
            // The reply needs a code word of its own: without one the server's first word
            // ("A") is read as the code.
            script.line(QStringLiteral("if redis.call('EXISTS', KEYS[2]) == 1 then return "
                                       "redis.error_reply('ERR A key named “' .. KEYS[2] .. "
                                       "'” already exists.') end"));
        }
        // Every loaded value is checked before anything is written: a check that fails half
        // way would leave the fields before it written under a conflict that says nothing
        // was. QMap keeps its columns in ascending order of name.
        QStringList writes;
        for (auto edit = edits.cbegin(); edit != edits.cend(); ++edit) {
            const QString& column = edit.key();
            if (column == kKey || column == kTTL) {
                continue;
            }
            if (m_keyList) {
                // One column (value) is written here: its check comes right before it.
                editKeyList(script, column, *edit, loaded);
            } else {
                editHashField(script, column, *edit, loaded, writes);
            }
        }
        for (QString& write : writes) {
            script.line(std::move(write));
        }
        if (const auto ttl = edits.constFind(kTTL); ttl != edits.cend()) {
            if (!ttl->isText() || ttl->text.trimmed().isEmpty()) {
                script.line(QStringLiteral("redis.call('PERSIST', k)"));
            } else if (const auto seconds = expirySeconds(ttl->text)) {
                script.line(QStringLiteral("redis.call('EXPIRE', k, ") + QString::number(*seconds) +
                            u')');
            } else {
                throw ChangeSetError::invalidValue(
                    kTTL,
                    QStringLiteral("is in whole seconds, more than 0 (empty: never expires)"));
            }
        }
        if (renames && m_keyList) {
            script.line(QStringLiteral("redis.call('RENAME', k, KEYS[2])"));
        } else if (renames) {
            // Fields all set to NULL take the key with them, and RENAME would fail after them.
            script.line(QStringLiteral(
                "if redis.call('EXISTS', k) == 1 then redis.call('RENAME', k, KEYS[2]) end"));
        }
        return made(ChangeStatement::Origin::update(row), script.statement());
    }

    ChangeStatement inserted(const ChangeSet::InsertedRow& row) const {
        const ChangeSet::RowEdits& values = row.values;
        const auto name = values.constFind(kKey);
        if (name == values.cend() || !name->isText() || name->text.isEmpty()) {
            throw ChangeSetError::invalidValue(kKey, QStringLiteral("is needed for a new key"));
        }
        refuseBadEdit(m_keyList, kKey, {}, name->text);
        Script script(name->text);
        script.line(QStringLiteral("if redis.call('EXISTS', k) == 1 then return 0 end"));
        if (!m_keyList) {
            QStringList pairs;
            for (auto field = values.cbegin(); field != values.cend(); ++field) {
                const QString& column = field.key();
                if (column == kKey || column == kType || column == kTTL || column == kSize ||
                    column == kValue || !field->isText()) {
                    continue;
                }
                // A duplicated row brings its values in the form they were shown in.
                pairs.append(script.bytesRef(redis::cellBytes(column)));
                pairs.append(script.bytesRef(redis::cellBytes(field->text)));
            }
            if (pairs.isEmpty()) {
                throw ChangeSetError::invalidValue(kKey,
                                                   QStringLiteral("needs at least one field set"));
            }
            script.line(QStringLiteral("redis.call('HSET', k, ") +
                        pairs.join(QStringLiteral(", ")) + u')');
        } else {
            QString type = QStringLiteral("string");
            if (const auto t = values.constFind(kType); t != values.cend() && t->isText()) {
                const QString given = t->text.trimmed().toLower();
                if (!given.isEmpty()) {
                    type = given;
                }
            }
            const auto v = values.constFind(kValue);
            const QString value = v != values.cend() && v->isText() ? v->text : QString();
            if (type == u"string") {
                script.line(QStringLiteral("redis.call('SET', k, ") +
                            script.bytesRef(redis::cellBytes(value)) + u')');
            } else if (type == u"json" || type == u"rejson-rl") {
                script.line(QStringLiteral("redis.call('JSON.SET', k, '$', ") + script.ref(value) +
                            u')');
            } else if (isCollection(type)) {
                script.collectionRewrite(type, script.ref(numbersAsStrings(value)), std::nullopt,
                                         std::nullopt);
            } else {
                throw ChangeSetError::invalidValue(
                    kType, QStringLiteral("is string, hash, list, set, zset or json"));
            }
        }
        if (const auto ttl = values.constFind(kTTL); ttl != values.cend() && ttl->isText()) {
            if (const auto seconds = expirySeconds(ttl->text)) {
                script.line(QStringLiteral("redis.call('EXPIRE', k, ") + QString::number(*seconds) +
                            u')');
            }
        }
        return made(ChangeStatement::Origin::insert(row.id), script.statement());
    }

private:
    static QString keyName(const LoadedValues& loaded) {
        const std::optional<QString> key = loadedText(loaded, kKey);
        if (!key) {
            throw ChangeSetError::missingKey(kKey);
        }
        // The key travels as its shown text, which names another key (or none) when the
        // name is shown escaped.
        if (const std::optional<QString> reason = RedisCellRules::keyRefusal(loaded)) {
            throw ChangeSetError::invalidValue(kKey, *reason);
        }
        return *key;
    }

    /// The field's check goes into the script; its write into `writes`, for after every check.
    static void editHashField(Script& script, const QString& field, const EditValue& edit,
                              const LoadedValues& loaded, QStringList& writes) {
        if (const std::optional<QString> reason = RedisCellRules::refusal(false, field, loaded)) {
            throw ChangeSetError::invalidValue(field, *reason);
        }
        // A field whose name isn't UTF-8 is a column named in its escaped form: it is
        // named by its bytes, as its value is.
        const QByteArray name = redis::cellBytes(field);
        if (const std::optional<QString> old = loadedText(loaded, field)) {
            const QString fieldRef = script.bytesRef(name);
            const QString oldRef = script.bytesRef(redis::cellBytes(*old));
            script.line(QStringLiteral("if redis.call('HGET', k, ") + fieldRef +
                        QStringLiteral(") ~= ") + oldRef + QStringLiteral(" then return 0 end"));
        } else {
            script.line(QStringLiteral("if redis.call('HEXISTS', k, ") + script.bytesRef(name) +
                        QStringLiteral(") == 1 then return 0 end"));
        }
        if (edit.isText()) {
            refuseBadEdit(false, field, loaded, edit.text);
            const QString fieldRef = script.bytesRef(name);
            const QString valueRef = script.bytesRef(
                editedBytes(edit.text, loadedText(loaded, field).value_or(QString())));
            writes.append(QStringLiteral("redis.call('HSET', k, ") + fieldRef +
                          QStringLiteral(", ") + valueRef + u')');
        } else {
            writes.append(QStringLiteral("redis.call('HDEL', k, ") + script.bytesRef(name) + u')');
        }
    }

    static void editKeyList(Script& script, const QString& column, const EditValue& edit,
                            const LoadedValues& loaded) {
        if (const std::optional<QString> reason = RedisCellRules::refusal(true, column, loaded)) {
            throw ChangeSetError::invalidValue(column, *reason);
        }
        if (column != kValue) {
            throw ChangeSetError::notWritable(column);
        }
        if (!edit.isText()) {
            throw ChangeSetError::invalidValue(
                kValue, QStringLiteral("can’t be empty: delete the key instead"));
        }
        const QString type = loadedText(loaded, kType).value_or(QStringLiteral("string"));
        const std::optional<QString> old = loadedText(loaded, kValue);
        if (type == u"string") {
            const QString loadedValue = old.value_or(QString());
            refuseBadEdit(true, column, loaded, edit.text);
            script.line(QStringLiteral("if redis.call('GET', k) ~= ") +
                        script.bytesRef(redis::cellBytes(loadedValue)) +
                        QStringLiteral(" then return 0 end"));
            script.line(QStringLiteral("redis.call('SET', k, ") +
                        script.bytesRef(editedBytes(edit.text, loadedValue)) +
                        QStringLiteral(", 'KEEPTTL')"));
        } else if (type == u"ReJSON-RL") {
            if (old) {
                script.line(QStringLiteral("if redis.call('JSON.GET', k) ~= ") + script.ref(*old) +
                            QStringLiteral(" then return 0 end"));
            }
            script.line(QStringLiteral("redis.call('JSON.SET', k, '$', ") + script.ref(edit.text) +
                        u')');
        } else if (isCollection(type)) {
            const QString loadedJSON = old.value_or(QString());
            const QString value = script.ref(numbersAsStrings(edit.text));
            const QString typeRef = script.ref(type);
            std::optional<QString> loadedRef;
            if (!loadedJSON.isEmpty()) {
                loadedRef = script.ref(numbersAsStrings(loadedJSON));
            }
            script.collectionRewrite(type, value, typeRef, loadedRef);
        } else {
            throw ChangeSetError::invalidValue(
                kValue, QStringLiteral("of a ") + type +
                            QStringLiteral(" can’t be edited here: change it in a query tab"));
        }
    }

    bool m_keyList;
};

} // namespace

QList<ChangeStatement> ChangeSetSQL::redisStatements(const ChangeSet& changes,
                                                     const LoadedRows& loaded) const {
    const RedisBuilder builder(*this);
    QList<ChangeStatement> result;
    const auto inDatabase =
        [database = RedisCatalogLoader::databaseNumber(schema)](ChangeStatement statement) {
            statement.database = database;
            return statement;
        };
    QList<ChangeSet::RowKey> deleted = changes.deletions.values();
    std::sort(deleted.begin(), deleted.end());
    for (const ChangeSet::RowKey row : deleted) {
        result.append(inDatabase(builder.deleted(row, loaded(row))));
    }
    for (auto edit = changes.updates.cbegin(); edit != changes.updates.cend(); ++edit) {
        if (changes.deletions.contains(edit.key())) {
            continue;
        }
        result.append(inDatabase(builder.edited(edit.key(), *edit, loaded(edit.key()))));
    }
    for (const ChangeSet::InsertedRow& row : changes.insertions) {
        result.append(inDatabase(builder.inserted(row)));
    }
    return result;
}

} // namespace velto
