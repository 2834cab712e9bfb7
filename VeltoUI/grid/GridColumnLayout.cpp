/*
 * Converts a column layout to JSON and back, with each QString passing through a UTF-8
 * std::string. Reading is all or nothing: the layout is built up locally and returned only when
 * each entry has passed its type check. Ids are not compared with a source's columns here, so
 * unknown ones load as they stand.
 */
#include "VeltoUI/grid/GridColumnLayout.h"

#include <algorithm>

namespace velto {

namespace {

std::string utf8(const QString& s) {
    return s.toStdString();
}

// The get call throws on a value that isn't a string, so fromJson checks is_string before each
// call.
QString text(const nlohmann::json& j) {
    return QString::fromStdString(j.get<std::string>());
}

} // namespace

nlohmann::json GridColumnLayout::toJson() const {
    nlohmann::json orderJson = nlohmann::json::array();
    for (const QString& id : order) {
        orderJson.push_back(utf8(id));
    }
    nlohmann::json widthsJson = nlohmann::json::object();
    for (auto it = widths.cbegin(); it != widths.cend(); ++it) {
        widthsJson[utf8(it.key())] = it.value();
    }
    // QSet iterates in no fixed order, hence the sort; widths need none, as QMap runs by key.
    QStringList hiddenSorted(hidden.cbegin(), hidden.cend());
    std::sort(hiddenSorted.begin(), hiddenSorted.end());
    nlohmann::json hiddenJson = nlohmann::json::array();
    for (const QString& id : hiddenSorted) {
        hiddenJson.push_back(utf8(id));
    }
    return nlohmann::json{{"order", orderJson}, {"widths", widthsJson}, {"hidden", hiddenJson}};
}

std::optional<GridColumnLayout> GridColumnLayout::fromJson(const nlohmann::json& json) {
    if (!json.is_object()) {
        return std::nullopt;
    }
    const auto order = json.find("order");
    const auto widths = json.find("widths");
    const auto hidden = json.find("hidden");
    if (order == json.end() || widths == json.end() || hidden == json.end() || !order->is_array() ||
        !widths->is_object() || !hidden->is_array()) {
        return std::nullopt;
    }
    GridColumnLayout layout;
    for (const auto& id : *order) {
        if (!id.is_string()) {
            return std::nullopt;
        }
        layout.order.push_back(text(id));
    }
    for (auto it = widths->begin(); it != widths->end(); ++it) {
        // Integers pass too: 120 loads as 120.0, while the string "120" rejects the whole layout.
        if (!it.value().is_number()) {
            return std::nullopt;
        }
        layout.widths.insert(QString::fromStdString(it.key()), it.value().get<double>());
    }
    for (const auto& id : *hidden) {
        if (!id.is_string()) {
            return std::nullopt;
        }
        layout.hidden.insert(text(id));
    }
    return layout;
}

} // namespace velto
