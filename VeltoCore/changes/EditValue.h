#pragma once

// The value a user gave a cell: a text, SQL NULL or the column's default. A plain value,
// compared and hashed by case and text.

#include <QHashFunctions>
#include <QString>

#include <nlohmann/json_fwd.hpp>

namespace velto {

struct EditValue {
    /// Declaration order is the hashed case number (text 0, null 1, defaultValue 2).
    enum class Kind {
        text,        ///< the cell is set to `text`; the statement builders type it per engine
        null,        ///< SQL NULL
        defaultValue ///< the column's default (`default` is a keyword in C++)
    };

    Kind kind = Kind::null;
    QString text; ///< text only; always empty for the other cases

    static EditValue fromText(QString text) { return {Kind::text, std::move(text)}; }
    static EditValue null() { return {Kind::null, {}}; }
    static EditValue defaultValue() { return {Kind::defaultValue, {}}; }

    bool isText() const { return kind == Kind::text; }
    bool isNull() const { return kind == Kind::null; }
    bool isDefault() const { return kind == Kind::defaultValue; }

    bool operator==(const EditValue&) const = default;
};

inline size_t qHash(const EditValue& value, size_t seed = 0) {
    if (value.kind == EditValue::Kind::text) {
        return qHashMulti(seed, static_cast<int>(value.kind), value.text);
    }
    return qHashMulti(seed, static_cast<int>(value.kind));
}

/// A one-member object: {"text": "…"}, {"null": true} or {"default": true}.
void to_json(nlohmann::json& j, const EditValue& value);
/// Reads, in this order: a "text" member holding a string (a JSON null there counts as
/// absent; any other kind throws nlohmann::json::type_error); else the mere presence of
/// "null", then of "default", whatever they hold. Anything else throws
/// nlohmann::json::other_error whose text ends "Not an edit value". Other members are
/// ignored.
void from_json(const nlohmann::json& j, EditValue& value);

} // namespace velto
