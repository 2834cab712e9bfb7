/*
 * Turns a cell edit into a one-member JSON object and back. The writer picks the member by kind
 * and the reader probes for the same names, so a change to one needs the other.
 */
#include "VeltoCore/changes/EditValue.h"

#include <nlohmann/json.hpp>

namespace velto {

void to_json(nlohmann::json& j, const EditValue& value) {
    // With no default case, a kind added later would leave j untouched.
    switch (value.kind) {
    case EditValue::Kind::text:
        j = nlohmann::json{{"text", value.text.toStdString()}};
        return;
    case EditValue::Kind::null:
        j = nlohmann::json{{"null", true}};
        return;
    case EditValue::Kind::defaultValue:
        j = nlohmann::json{{"default", true}};
        return;
    }
}

void from_json(const nlohmann::json& j, EditValue& value) {
    if (j.is_object()) {
        if (const auto text = j.find("text"); text != j.end() && !text->is_null()) {
            // A "text" of another kind is that member's own decoding error.
            value = EditValue::fromText(QString::fromStdString(text->get<std::string>()));
            return;
        }
        if (j.contains("null")) {
            value = EditValue::null();
            return;
        }
        if (j.contains("default")) {
            value = EditValue::defaultValue();
            return;
        }
    }
    // Reached by a non-object too, such as a bare string.
    throw nlohmann::json::other_error::create(501, "Not an edit value", &j);
}

} // namespace velto
