#pragma once

// The self-contained record of one workspace tab that leaves its window: dragged to
// another window, torn off, remembered for "Reopen Closed Tab", or saved in the open-tabs
// file for the next launch. Its JSON form is a file format: keys never change.

#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace velto {

/// A JSON value that is not a tab record.
struct TabTransferDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A plain value, copied; no identity and no equality.
struct TabTransfer {
    /// One case per kind of tab content, in the same order.
    enum class Kind { table, query, monitor, roles, compare, diagram };

    Kind kind = Kind::query;
    QUuid tabID;           ///< kept by the receiving window
    QUuid sourceWindowID;  ///< the window that built the record
    QUuid sourceProfileID; ///< the profile of that window's session
    QString title;
    std::optional<QString> schema; ///< table, compare, diagram
    std::optional<QString> table;
    /// Table: the applied filter conditions and sort keys, kept in their own JSON forms
    /// (arrays) until the table-query types read them.
    std::optional<nlohmann::json> filters;
    std::optional<bool> matchAll;
    std::optional<QString> rawWhere;
    std::optional<nlohmann::json> sort;
    std::optional<bool> showStructure;
    std::optional<QUuid> queryID; ///< query: the key of its query draft
    std::optional<QString> sql;
    /// Query: where the text comes from (a file or a saved query), in its own JSON form.
    std::optional<nlohmann::json> querySource;
    std::optional<QString> savedText;

    /// The six raw values exactly (case-sensitive); absent otherwise.
    static std::optional<Kind> kindFromText(const QString& text);
    static QString rawValue(Kind kind);

    /// One object: the five required keys always, every optional key only when it has a
    /// value (never null). UUIDs upper case.
    nlohmann::json toJSON() const;
    /// Throws TabTransferDecodeError when a required key is missing or of the wrong type,
    /// the kind is unknown, or an optional key has the wrong type. A null optional key is
    /// absent; unknown keys are ignored.
    static TabTransfer fromJSON(const nlohmann::json& json);
};

/// The canonical upper-case 8-4-4-4-12 text of an id.
QString uuidText(const QUuid& id);
/// An id from its 36-character hyphenated text, in either case; absent otherwise.
std::optional<QUuid> uuidFromText(const QString& text);

} // namespace velto
