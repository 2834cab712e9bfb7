/*
 * Converts a sort key to a JSON object and back; both directions must agree on the two member
 * names.
 */
#include "VeltoCore/tablequery/SortKey.h"

#include "VeltoCore/tablequery/ColumnFilter.h"

namespace velto {

nlohmann::json SortKey::toJSON() const {
    return nlohmann::json{{"column", column.toStdString()}, {"ascending", ascending}};
}

SortKey SortKey::fromJSON(const nlohmann::json& json) {
    using namespace tablequery_json;
    return SortKey{string(json, "column"), boolean(json, "ascending")};
}

} // namespace velto
