/*
 * Writes a window's two ids to JSON, reads them back and hashes them together. Reading is strict,
 * with one lambda checking both keys, so a value with a missing or malformed id is never returned.
 */
#include "Velto/app/WorkspaceWindowValue.h"

#include "Velto/app/TabTransfer.h"

#include <QHashFunctions>

#include <stdexcept>

namespace velto {

nlohmann::ordered_json WorkspaceWindowValue::toJSON() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["profileID"] = uuidText(profileID).toStdString();
    j["windowID"] = uuidText(windowID).toStdString();
    return j;
}

WorkspaceWindowValue WorkspaceWindowValue::fromJSON(const nlohmann::json& json) {
    auto id = [&](const char* key) {
        // The order matters: looking up an absent key in a const JSON value is undefined.
        if (!json.is_object() || !json.contains(key) || !json[key].is_string()) {
            throw std::invalid_argument(std::string("The window value has no “") + key + "”.");
        }
        const auto parsed = uuidFromText(QString::fromStdString(json[key].get<std::string>()));
        if (!parsed) {
            throw std::invalid_argument(std::string("The window value’s “") + key +
                                        "” is not an id.");
        }
        return *parsed;
    };
    // Braces evaluate left to right, so with both keys bad the error names profileID.
    return {id("profileID"), id("windowID")};
}

std::size_t qHash(const WorkspaceWindowValue& value, std::size_t seed) noexcept {
    return qHashMulti(seed, value.profileID, value.windowID);
}

} // namespace velto
