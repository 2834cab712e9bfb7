/*
 * Turns a browse request into statement text and back, and describes the columns of its answer.
 * commandText writes the marker and a JSON object; fromCommand takes that text apart again,
 * checking the kind of each value before it converts it, and gives nothing as soon as one check
 * fails. The two use the same key names and have to change together, or a request no longer
 * survives the round trip. The result columns depend only on the request, so they are known before
 * a key has been read.
 */
#include "RedisClient/RedisBrowse.h"

#include "ClientCore/TypeOID.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace velto {

namespace {

bool isInteger(const QJsonValue& v) {
    // QJsonValue keeps integers up to 2^53 exactly, which every field here fits.
    if (!v.isDouble()) {
        return false;
    }
    const double d = v.toDouble();
    // 12.5 fails because its floor is 12, and the bound keeps the later casts to int64_t exact and
    // in range.
    return std::abs(d) <= 9007199254740992.0 && d == std::floor(d);
}

std::optional<QStringList> stringArray(const QJsonValue& v) {
    if (!v.isArray()) {
        return std::nullopt;
    }
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        if (!item.isString()) {
            // One element of another kind rejects the whole list. An empty array is still a valid,
            // empty list, which differs from nothing.
            return std::nullopt;
        }
        out.append(item.toString());
    }
    return out;
}

QJsonArray toArray(const QStringList& list) {
    QJsonArray out;
    for (const QString& s : list) {
        out.append(s);
    }
    return out;
}

} // namespace

const QString& RedisBrowse::marker() {
    static const QString text = QStringLiteral("#velto-browse ");
    return text;
}

const QStringList& RedisBrowse::builtInColumns() {
    static const QStringList names{QStringLiteral("key"), QStringLiteral("type"),
                                   QStringLiteral("ttl"), QStringLiteral("size"),
                                   QStringLiteral("value")};
    return names;
}

const QString& RedisBrowse::anyColumn() {
    return FilterOperators::anyColumn();
}

QString RedisBrowse::commandText() const {
    QJsonObject o;
    o.insert(QStringLiteral("database"), qint64(database));
    o.insert(QStringLiteral("pattern"), pattern);
    if (matchPattern) {
        o.insert(QStringLiteral("matchPattern"), *matchPattern);
    }
    o.insert(QStringLiteral("relation"), qint64(relation));
    o.insert(QStringLiteral("columns"), toArray(columns));
    QJsonArray fs;
    for (const Filter& f : filters) {
        fs.append(QJsonObject{{QStringLiteral("column"), f.column},
                              {QStringLiteral("op"), FilterOperators::rawName(f.op)},
                              {QStringLiteral("value"), f.value}});
    }
    o.insert(QStringLiteral("filters"), fs);
    o.insert(QStringLiteral("matchAll"), matchAll);
    if (descending) {
        o.insert(QStringLiteral("descending"), *descending);
    }
    o.insert(QStringLiteral("offset"), qint64(offset));
    o.insert(QStringLiteral("limit"), qint64(limit));
    // Absent and empty mean different things to the reader: without the field the keys are
    // scanned, while an empty list asks for no keys and gives no rows.
    if (keys) {
        o.insert(QStringLiteral("keys"), toArray(*keys));
    }
    o.insert(QStringLiteral("countOnly"), countOnly);
    return marker() + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

std::optional<RedisBrowse> RedisBrowse::fromCommand(const QString& text) {
    if (!text.startsWith(marker())) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(text.mid(marker().size()).toUtf8(), &error);
    // Valid JSON is not enough: "[]" parses without an error but is no object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject o = document.object();
    auto v = [&o](const char* key) { return o.value(QLatin1String(key)); };
    // A missing key reads as an undefined value, which is no double, so this loop rejects absent
    // numbers as well as fractions before anything is cast.
    for (const char* key : {"database", "relation", "offset", "limit"}) {
        if (!isInteger(v(key))) {
            return std::nullopt;
        }
    }
    if (!v("pattern").isString() || !v("matchAll").isBool() || !v("countOnly").isBool() ||
        !v("filters").isArray()) {
        return std::nullopt;
    }
    RedisBrowse r;
    r.database = static_cast<int64_t>(v("database").toDouble());
    const double relation = v("relation").toDouble();
    // The range is tested on the double, because converting one outside the range of uint32_t is
    // undefined behaviour. 4294967295 passes and 4294967296 doesn't.
    if (relation < 0 || relation > 4294967295.0) {
        return std::nullopt;
    }
    r.relation = static_cast<uint32_t>(relation);
    r.offset = static_cast<int64_t>(v("offset").toDouble());
    r.limit = static_cast<int64_t>(v("limit").toDouble());
    r.pattern = v("pattern").toString();
    r.matchAll = v("matchAll").toBool();
    r.countOnly = v("countOnly").toBool();
    auto columns = stringArray(v("columns"));
    if (!columns) {
        return std::nullopt;
    }
    r.columns = *columns;
    for (const QJsonValue& item : v("filters").toArray()) {
        const QJsonObject f = item.toObject();
        const QJsonValue column = f.value(QStringLiteral("column"));
        const QJsonValue op = f.value(QStringLiteral("op"));
        const QJsonValue value = f.value(QStringLiteral("value"));
        // For an item that is no object, toObject gives an empty one, so the reads above do no
        // harm and the item is turned down here.
        if (!item.isObject() || !column.isString() || !op.isString() || !value.isString()) {
            return std::nullopt;
        }
        auto parsed = FilterOperators::fromRawName(op.toString());
        if (!parsed) {
            return std::nullopt;
        }
        r.filters.append(Filter{column.toString(), *parsed, value.toString()});
    }
    // The optional fields are looked up by presence: an absent one leaves its optional empty, but
    // a present one of the wrong kind, null included, rejects the text.
    if (o.contains(QStringLiteral("matchPattern"))) {
        if (!v("matchPattern").isString()) {
            return std::nullopt;
        }
        r.matchPattern = v("matchPattern").toString();
    }
    if (o.contains(QStringLiteral("descending"))) {
        if (!v("descending").isBool()) {
            return std::nullopt;
        }
        r.descending = v("descending").toBool();
    }
    if (o.contains(QStringLiteral("keys"))) {
        auto keys = stringArray(v("keys"));
        if (!keys) {
            return std::nullopt;
        }
        r.keys = *keys;
    }
    return r;
}

QList<PGColumn> RedisBrowse::resultColumns() const {
    QList<PGColumn> out;
    int16_t position = 0;
    for (const QString& name : columns) {
        const bool number = name == u"ttl" || name == u"size";
        // The increment comes before the use, so columns "key", "ttl" become position 1 as text
        // and position 2 as int8. Hash fields are text whatever they hold.
        out.append(PGColumn(name, number ? TypeOID::int8 : TypeOID::text, -1, relation,
                            static_cast<int16_t>(++position)));
    }
    return out;
}

QList<PGColumn> RedisBrowse::countColumns() {
    // Table id 0 and no position, as the count belongs to no column of the browsed table.
    return {PGColumn(QStringLiteral("count"), TypeOID::int8, -1, 0, std::nullopt)};
}

} // namespace velto
