#include "VeltoCore/changes/RedisCellRules.h"

#include <QStringList>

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

} // namespace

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
    return std::nullopt;
}

QString sentence(const QString& column, const QString& reason) {
    return QStringLiteral("“") + column + QStringLiteral("” ") + reason + QStringLiteral(".");
}

} // namespace velto::RedisCellRules
