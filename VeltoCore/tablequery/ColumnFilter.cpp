/*
 * Makes filter conditions, words them for display and carries them to and from JSON. Decoding goes
 * through the tablequery_json helpers, which throw TableQueryDecodeError at the first member that
 * is absent or of the wrong type, so a caller gets a complete filter or an exception.
 * FilterPreset.cpp uses the same helpers for its own members.
 */
#include "VeltoCore/tablequery/ColumnFilter.h"

#include "ClientCore/TextTrimming.h"

#include <QRandomGenerator>

namespace velto {

quint64 ColumnFilter::newID() {
    // Redraw 0 rather than map it elsewhere, which would make one value twice as likely.
    quint64 id = 0;
    while (id == 0) {
        id = QRandomGenerator::global()->generate64();
    }
    return id;
}

ColumnFilter ColumnFilter::make(QString column, FilterOperator op, QString value) {
    // Aggregate initialisation follows the declaration order of the fields, so reordering them in
    // the header changes what lands where.
    return ColumnFilter{newID(), std::move(column), op, std::move(value), true};
}

const QString& ColumnFilter::anyColumn() {
    return FilterOperators::anyColumn();
}

QString ColumnFilter::summary() const {
    QString text = isAnyColumn() ? QStringLiteral("Any column") : column;
    text += QLatin1Char(' ') + FilterOperators::label(op);
    if (FilterOperators::takesValue(op)) {
        text += QLatin1Char(' ') + value;
    }
    return text;
}

QStringList ColumnFilter::listItems(const QString& value) {
    return FilterOperators::listItems(value);
}

nlohmann::json ColumnFilter::toJSON() const {
    return nlohmann::json{{"id", static_cast<std::uint64_t>(id)},
                          {"column", column.toStdString()},
                          {"op", FilterOperators::rawName(op).toStdString()},
                          {"value", value.toStdString()},
                          {"isEnabled", isEnabled}};
}

ColumnFilter ColumnFilter::fromJSON(const nlohmann::json& json) {
    using namespace tablequery_json;
    const nlohmann::json& id = member(json, "id");
    // Only an exact non-negative integer: a double would lose digits above 2^53.
    if (!id.is_number_unsigned() && !(id.is_number_integer() && id.get<std::int64_t>() >= 0)) {
        throw TableQueryDecodeError("The filter’s “id” is not an unsigned integer.");
    }
    ColumnFilter filter;
    filter.id = id.get<std::uint64_t>();
    filter.column = string(json, "column");
    const QString opName = string(json, "op");
    // An unknown name gives an empty optional, refused here instead of falling back to the default
    // equals.
    const auto op = FilterOperators::fromRawName(opName);
    if (!op) {
        throw TableQueryDecodeError("Unknown filter operator “" + opName.toStdString() + "”.");
    }
    filter.op = *op;
    // Required even for isNull and isNotNull, which take no value; toJSON writes it for them as
    // well.
    filter.value = string(json, "value");
    filter.isEnabled = boolean(json, "isEnabled");
    return filter;
}

namespace tablequery_json {

// Returns a reference into the object, so the object must outlive it.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
    // On an array or a string, find would return end(), and the error would then blame a missing
    // key.
    if (!object.is_object()) {
        throw TableQueryDecodeError("Expected a JSON object.");
    }
    const auto it = object.find(key);
    if (it == object.end()) {
        throw TableQueryDecodeError(std::string("The key “") + key + "” is missing.");
    }
    return *it;
}

QString string(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    if (!value.is_string()) {
        throw TableQueryDecodeError(std::string("The key “") + key + "” is not a string.");
    }
    return QString::fromStdString(value.get<std::string>());
}

bool boolean(const nlohmann::json& object, const char* key) {
    const nlohmann::json& value = member(object, key);
    if (!value.is_boolean()) {
        throw TableQueryDecodeError(std::string("The key “") + key + "” is not a boolean.");
    }
    return value.get<bool>();
}

} // namespace tablequery_json

} // namespace velto
