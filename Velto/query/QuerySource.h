#pragma once

// Where a query tab's text comes from and where Save writes it back: a file, or a saved
// query of the connection. Plain value.

#include <QUrl>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <variant>

namespace velto {

struct QuerySource {
    struct File {
        QUrl url;
        bool operator==(const File&) const = default;
    };
    struct Saved {
        QUuid id;
        bool operator==(const Saved&) const = default;
    };
    std::variant<File, Saved> value;

    static QuerySource file(QUrl url) { return {File{std::move(url)}}; }
    static QuerySource saved(QUuid id) { return {Saved{id}}; }
    bool isFile() const { return std::holds_alternative<File>(value); }
    bool isSaved() const { return std::holds_alternative<Saved>(value); }
    /// The URL of a file source (empty otherwise).
    QUrl url() const { return isFile() ? std::get<File>(value).url : QUrl(); }
    /// The id of a saved source (null otherwise).
    QUuid savedID() const { return isSaved() ? std::get<Saved>(value).id : QUuid(); }
    bool operator==(const QuerySource&) const = default;
};

/// Stored form: {"file": {"_0": "file:///…"}} or {"saved": {"_0": "UPPER-CASE-UUID"}}.
void to_json(nlohmann::json& j, const QuerySource& source);
void to_json(nlohmann::ordered_json& j, const QuerySource& source);
/// Exactly one of the two case keys (others ignored); throws nlohmann::json exceptions,
/// "Invalid number of keys found, expected one." for none or both.
void from_json(const nlohmann::json& j, QuerySource& source);

} // namespace velto
