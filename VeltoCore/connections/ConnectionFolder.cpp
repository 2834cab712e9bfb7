/*
 * Converts a folder of the connection list to a JSON object and back, and hashes it over the same
 * three fields that equality compares.
 */
#include "VeltoCore/connections/ConnectionFolder.h"

#include "VeltoCore/jsonfields/JSONFields.h"

#include <QHash>

namespace velto {

using json = nlohmann::json;

json ConnectionFolder::toJSON() const {
    json object = json::object();
    object["id"] = detail::uuidText(id);
    object["name"] = detail::utf8(name);
    object["isExpanded"] = isExpanded;
    return object;
}

// Has to name the same keys as toJSON, so a field added there is added here too.
const std::vector<std::string>& ConnectionFolder::jsonKeys() {
    static const std::vector<std::string> keys{"id", "name", "isExpanded"};
    return keys;
}

ConnectionFolder ConnectionFolder::fromJSON(const json& object) {
    constexpr const char* what = "folder";
    // Comes first because the member lookups below need an object.
    detail::requireObject(object, what);
    ConnectionFolder folder;
    folder.id = detail::readUuid(detail::requiredMember(object, what, "id"), what, "id");
    folder.name = detail::readText(detail::requiredMember(object, what, "name"), what, "name");
    folder.isExpanded =
        detail::readBool(detail::requiredMember(object, what, "isExpanded"), what, "isExpanded");
    return folder;
}

std::size_t qHash(const ConnectionFolder& folder, std::size_t seed) noexcept {
    return qHashMulti(seed, folder.id, folder.name, folder.isExpanded);
}

} // namespace velto
