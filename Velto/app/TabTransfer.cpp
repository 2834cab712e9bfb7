/*
 * Writes a tab record as a JSON object and reads it back strictly. Reading goes key by key through
 * small helpers that check the type and throw on the first mismatch, so a caller gets a full
 * record or an exception. Ids and kinds pass through one pair of converters for both directions,
 * and a change to one half of a pair needs the same change in the other.
 */
#include "Velto/app/TabTransfer.h"

#include "ClientCore/WireText.h"

namespace velto {

namespace {

// A script's bytes that aren't text are lone surrogates, which JSON keeps only escaped.
std::optional<QString> unescaped(std::optional<QString> text) {
    if (text) {
        *text = unescapeLoneSurrogates(*text);
    }
    return text;
}

using json = nlohmann::json;

// Indexed by the enum value, so the order must match Kind: "query" is at index 1, as Kind::query
// is. A new kind needs its name at the same position and a higher bound in kindFromText.
const char* const kKindNames[] = {"table", "query", "monitor", "roles", "compare", "diagram"};

[[noreturn]] void fail(const std::string& message) {
    throw TabTransferDecodeError("The tab record is damaged: " + message + ".");
}

// Treats a missing key and a null value alike. The pointer leads into the object passed in, so it
// is valid only while that object lives unchanged.
const json* field(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

QString requiredText(const json& object, const char* key) {
    const json* v = field(object, key);
    if (!v) {
        fail(std::string("“") + key + "” is missing");
    }
    if (!v->is_string()) {
        fail(std::string("“") + key + "” is not a text");
    }
    return QString::fromStdString(v->get<std::string>());
}

// A missing or non-text value already fails inside requiredText; the message here is for text that
// does not parse as an id.
QUuid requiredID(const json& object, const char* key) {
    const auto id = uuidFromText(requiredText(object, key));
    if (!id) {
        fail(std::string("“") + key + "” is not an id");
    }
    return *id;
}

std::optional<QString> optionalText(const json& object, const char* key) {
    const json* v = field(object, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        fail(std::string("“") + key + "” is not a text");
    }
    return QString::fromStdString(v->get<std::string>());
}

std::optional<bool> optionalBool(const json& object, const char* key) {
    const json* v = field(object, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        fail(std::string("“") + key + "” is not true or false");
    }
    return v->get<bool>();
}

// Checks the outer type only, not the elements. The result is a copy, so the record does not
// depend on the parsed document.
std::optional<json> optionalArray(const json& object, const char* key) {
    const json* v = field(object, key);
    if (!v) {
        return std::nullopt;
    }
    if (!v->is_array()) {
        fail(std::string("“") + key + "” is not a list");
    }
    return *v;
}

// The result is UTF-8, which cannot carry a lone surrogate; toJSON therefore escapes the script
// texts before they get here.
std::string text(const QString& s) {
    return s.toStdString();
}

} // namespace

QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text) {
    // The length check turns away the 38-character form in braces, which QUuid::fromString would
    // accept.
    if (text.size() != 36) {
        return std::nullopt;
    }
    const QUuid id = QUuid::fromString(text);
    // fromString reports failure as a null id, so a null result counts as an id only when the text
    // is this literal.
    if (id.isNull() && text != u"00000000-0000-0000-0000-000000000000") {
        return std::nullopt;
    }
    return id;
}

std::optional<TabTransfer::Kind> TabTransfer::kindFromText(const QString& text) {
    for (int i = 0; i < 6; ++i) {
        if (text == QLatin1String(kKindNames[i])) {
            return static_cast<Kind>(i);
        }
    }
    return std::nullopt;
}

QString TabTransfer::rawValue(Kind kind) {
    // No range check: the kind must be one of the six enumerators, or the read goes past the
    // table.
    return QString::fromLatin1(kKindNames[static_cast<int>(kind)]);
}

json TabTransfer::toJSON() const {
    json out = json::object();
    out["kind"] = text(rawValue(kind));
    out["tabID"] = text(uuidText(tabID));
    out["sourceWindowID"] = text(uuidText(sourceWindowID));
    out["sourceProfileID"] = text(uuidText(sourceProfileID));
    out["title"] = text(title);
    if (schema) {
        out["schema"] = text(*schema);
    }
    if (table) {
        out["table"] = text(*table);
    }
    if (filters) {
        out["filters"] = *filters;
    }
    if (matchAll) {
        out["matchAll"] = *matchAll;
    }
    if (rawWhere) {
        out["rawWhere"] = text(*rawWhere);
    }
    if (sort) {
        out["sort"] = *sort;
    }
    if (showStructure) {
        out["showStructure"] = *showStructure;
    }
    if (queryID) {
        out["queryID"] = text(uuidText(*queryID));
    }
    if (sql) {
        out["sql"] = text(escapeLoneSurrogates(*sql));
    }
    if (querySource) {
        out["querySource"] = *querySource;
    }
    if (savedText) {
        out["savedText"] = text(escapeLoneSurrogates(*savedText));
    }
    return out;
}

TabTransfer TabTransfer::fromJSON(const json& object) {
    if (!object.is_object()) {
        fail("it is not an object");
    }
    TabTransfer t;
    const auto kind = kindFromText(requiredText(object, "kind"));
    if (!kind) {
        fail("its kind is unknown");
    }
    t.kind = *kind;
    t.tabID = requiredID(object, "tabID");
    t.sourceWindowID = requiredID(object, "sourceWindowID");
    t.sourceProfileID = requiredID(object, "sourceProfileID");
    t.title = requiredText(object, "title");
    t.schema = optionalText(object, "schema");
    t.table = optionalText(object, "table");
    t.filters = optionalArray(object, "filters");
    t.matchAll = optionalBool(object, "matchAll");
    t.rawWhere = optionalText(object, "rawWhere");
    t.sort = optionalArray(object, "sort");
    t.showStructure = optionalBool(object, "showStructure");
    // An absent id is fine, but one that is present and malformed rejects the whole record instead
    // of being dropped.
    if (auto id = optionalText(object, "queryID")) {
        t.queryID = uuidFromText(*id);
        if (!t.queryID) {
            fail("“queryID” is not an id");
        }
    }
    t.sql = unescaped(optionalText(object, "sql"));
    // Taken over whatever its JSON type, as nothing here reads its inside.
    if (const json* source = field(object, "querySource")) {
        t.querySource = *source;
    }
    t.savedText = unescaped(optionalText(object, "savedText"));
    return t;
}

} // namespace velto
