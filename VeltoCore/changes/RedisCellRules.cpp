#include "VeltoCore/changes/RedisCellRules.h"

#include "RedisClient/RedisCell.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <algorithm>

namespace velto::RedisCellRules {

namespace {

const QString kKey = QStringLiteral("key");
const QString kType = QStringLiteral("type");
const QString kTTL = QStringLiteral("ttl");
const QString kValue = QStringLiteral("value");

std::optional<QString> loadedText(const LoadedValues& values, const QString& column) {
    const auto found = values.constFind(column);
    return found == values.constEnd() ? std::nullopt : *found;
}

// Whether some text of a collection's JSON (a member, a field name or value) is shown
// escaped: the script compares and writes the JSON's texts as they stand, so such a
// member would never match and would be written as its escape text.
bool holdsEscapedText(const QJsonValue& value) {
    if (value.isString()) {
        return isEscaped(value.toString());
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(),
                           [](const QJsonValue& item) { return holdsEscapedText(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (isEscaped(it.key()) || holdsEscapedText(it.value())) {
                return true;
            }
        }
    }
    return false;
}

bool holdsEscapedText(const QString& json) {
    // The escaped form always carries a backslash: most values are passed over unparsed.
    if (!json.contains(u'\\')) {
        return false;
    }
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    return holdsEscapedText(document.isArray() ? QJsonValue(document.array())
                                               : QJsonValue(document.object()));
}

} // namespace

bool isEscaped(const QString& text) {
    return text.startsWith(u'"') && redis::cellBytes(text) != text.toUtf8();
}

std::optional<QString> keyRefusal(const LoadedValues& loaded) {
    const std::optional<QString> key = loadedText(loaded, kKey);
    if (key && isEscaped(*key)) {
        return QStringLiteral("is shown escaped, as a name that isn’t UTF-8 text is, and such "
                              "keys are browsed but not edited: change it in a query tab");
    }
    return std::nullopt;
}

bool wasCutShort(const QString& text) {
    return text.endsWith(u')') && text.contains(QStringLiteral(" … ("));
}

bool isCollection(const QString& type) {
    return type == u"hash" || type == u"list" || type == u"set" || type == u"zset";
}

bool isKeyList(const QStringList& columnNames) {
    return columnNames.contains(kValue);
}

std::optional<QString> refusal(bool keyList, const QString& column, const LoadedValues& loaded) {
    if (column == kKey || column == kTTL) {
        return std::nullopt;
    }
    const std::optional<QString> old = loadedText(loaded, column);
    if (!keyList) {
        // A field value cut short can't be compared: the check would always conflict.
        if (old && wasCutShort(*old)) {
            return QStringLiteral("was cut short when it was loaded: change it in a query tab");
        }
        return std::nullopt;
    }
    if (column == kType) {
        return QStringLiteral("follows the value: write one of another type in a query tab");
    }
    if (column != kValue) {
        return std::nullopt; // the builder refuses what no key list writes
    }
    const QString type = loadedText(loaded, kType).value_or(QStringLiteral("string"));
    // A value cut short on loading can't be compared: checking against the cut text would
    // always conflict, and skipping the check would overwrite unseen data.
    if ((type == u"string" || isCollection(type)) && old && wasCutShort(*old)) {
        return QStringLiteral("was cut short when it was loaded: change it in a query tab");
    }
    if (type != u"string" && type != u"ReJSON-RL" && !isCollection(type)) {
        return QStringLiteral("of a ") + type +
               QStringLiteral(" can’t be edited here: change it in a query tab");
    }
    if (isCollection(type) && old && holdsEscapedText(*old)) {
        return QStringLiteral("holds bytes that aren’t UTF-8 text (shown escaped), which "
                              "can’t be written back from here: change it in a query tab");
    }
    return std::nullopt;
}

std::optional<QString> editProblem(bool keyList, const QString& column, const LoadedValues& loaded,
                                   const QString& edited) {
    if (column == kKey) {
        // A new name in that form would be written as its characters: a key shown as the
        // escaped one, and then not editable itself.
        if (isEscaped(edited) && loadedText(loaded, kKey) != edited) {
            return QStringLiteral("is in the escaped form of a name that isn’t UTF-8 text, and "
                                  "such keys are browsed but not edited: name it in a query tab");
        }
        return std::nullopt;
    }
    if (column == kTTL || column == kType) {
        return std::nullopt;
    }
    if (keyList && (column != kValue ||
                    loadedText(loaded, kType).value_or(QStringLiteral("string")) != u"string")) {
        return std::nullopt; // JSON values and collections are read as JSON
    }
    const std::optional<QString> old = loadedText(loaded, column);
    if (old && isEscaped(*old) && !redis::escapedBytes(edited)) {
        return QStringLiteral("isn’t in the escaped form it was shown in: keep it in double "
                              "quotes, with \\x escapes for the bytes that aren’t text");
    }
    return std::nullopt;
}

QString sentence(const QString& column, const QString& reason) {
    return QStringLiteral("“") + column + QStringLiteral("” ") + reason + QStringLiteral(".");
}

} // namespace velto::RedisCellRules
