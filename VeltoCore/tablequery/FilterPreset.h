#pragma once

#include "VeltoCore/tablequery/ColumnFilter.h"
#include "VeltoCore/tablequery/SortKey.h"

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

namespace velto {

/// A remembered way of filtering one table: its conditions and match mode, or a raw
/// filter text (a WHERE expression; MongoDB: a filter document; Redis: a key pattern).
struct FilterPreset {
    QList<ColumnFilter> filters;
    bool matchAll = true;            ///< AND (true) or OR between the conditions
    std::optional<QString> rawWhere; ///< when present the preset stands for this text

    /// One line: "WHERE …" (or "find …" for a filter document) with the raw text's lines
    /// joined by spaces; otherwise every condition's summary joined by " and " / " or ".
    QString summary() const;
    /// Filters the same way: equal raw texts, conditions equal by column, operator and
    /// value (ids and enabled flags ignored), and equal match modes unless `other` has
    /// fewer than two conditions.
    bool isEquivalent(const FilterPreset& other) const;

    /// {"filters", "matchAll", "rawWhere" only when present}.
    nlohmann::json toJSON() const;
    /// Throws TableQueryDecodeError for a missing required key or a wrong type.
    static FilterPreset fromJSON(const nlohmann::json& json);

    bool operator==(const FilterPreset&) const = default;
};

/// JSON arrays of filters and sort keys, as tab records and drafts keep them.
nlohmann::json filtersToJSON(const QList<ColumnFilter>& filters);
/// Throws TableQueryDecodeError when the value is no array or an element does not decode.
QList<ColumnFilter> filtersFromJSON(const nlohmann::json& json);
nlohmann::json sortToJSON(const QList<SortKey>& sort);
QList<SortKey> sortFromJSON(const nlohmann::json& json);

} // namespace velto
