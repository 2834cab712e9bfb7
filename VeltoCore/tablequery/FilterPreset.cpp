/*
 * Turns filter presets into one-line summaries, compares them by what they filter and converts
 * them, along with lists of filters and sort keys, to and from JSON. Raw text takes over the
 * summary when present, yet comparison and JSON still cover the conditions beside it. Errors from
 * single elements pass straight up, so one bad element fails the whole list.
 */
#include "VeltoCore/tablequery/FilterPreset.h"

#include "ClientCore/TextTrimming.h"
#include "sql/TrimmingWhitespace.h"

#include <QStringList>

namespace velto {

QString FilterPreset::summary() const {
    if (rawWhere) {
        // Trimming only decides the prefix; the text shown keeps its own spaces.
        const QString prefix = trimmingWhitespace(*rawWhere).startsWith(u'{')
                                   ? QStringLiteral("find ")
                                   : QStringLiteral("WHERE ");
        QStringList pieces;
        QString piece;
        for (const QChar c : *rawWhere) {
            if (isLineBreak(c.unicode())) {
                // Two line breaks in a row leave an empty piece, dropped so that the join adds no
                // double space.
                if (!piece.isEmpty()) {
                    pieces.append(piece);
                }
                piece.clear();
            } else {
                piece.append(c);
            }
        }
        if (!piece.isEmpty()) {
            pieces.append(piece);
        }
        return prefix + pieces.join(QLatin1Char(' '));
    }
    QStringList parts;
    // Disabled conditions are listed too.
    for (const ColumnFilter& filter : filters) {
        parts.append(filter.summary());
    }
    return parts.join(matchAll ? QStringLiteral(" and ") : QStringLiteral(" or "));
}

bool FilterPreset::isEquivalent(const FilterPreset& other) const {
    if (rawWhere != other.rawWhere || filters.size() != other.filters.size()) {
        return false;
    }
    // Compares by position, so the same conditions in another order are not equivalent. The size
    // check above keeps other.filters[i] in range.
    for (qsizetype i = 0; i < filters.size(); ++i) {
        const ColumnFilter& a = filters[i];
        const ColumnFilter& b = other.filters[i];
        if (a.column != b.column || a.op != b.op || a.value != b.value) {
            return false;
        }
    }
    // Both lists have the same length here; with one condition or none, AND and OR give the same
    // result.
    return other.filters.size() < 2 || matchAll == other.matchAll;
}

nlohmann::json FilterPreset::toJSON() const {
    nlohmann::json json{{"filters", filtersToJSON(filters)}, {"matchAll", matchAll}};
    if (rawWhere) {
        json["rawWhere"] = rawWhere->toStdString();
    }
    return json;
}

FilterPreset FilterPreset::fromJSON(const nlohmann::json& json) {
    using namespace tablequery_json;
    FilterPreset preset;
    preset.filters = filtersFromJSON(member(json, "filters"));
    preset.matchAll = boolean(json, "matchAll");
    // Absent means no raw text, but a null or a number under the key throws.
    if (json.contains("rawWhere")) {
        preset.rawWhere = string(json, "rawWhere");
    }
    return preset;
}

nlohmann::json filtersToJSON(const QList<ColumnFilter>& filters) {
    // An explicit array, so an empty list gives []; a default json value would stay null, which
    // filtersFromJSON refuses.
    nlohmann::json array = nlohmann::json::array();
    for (const ColumnFilter& filter : filters) {
        array.push_back(filter.toJSON());
    }
    return array;
}

QList<ColumnFilter> filtersFromJSON(const nlohmann::json& json) {
    if (!json.is_array()) {
        throw TableQueryDecodeError("Expected an array of filters.");
    }
    QList<ColumnFilter> filters;
    for (const nlohmann::json& element : json) {
        filters.append(ColumnFilter::fromJSON(element));
    }
    return filters;
}

nlohmann::json sortToJSON(const QList<SortKey>& sort) {
    nlohmann::json array = nlohmann::json::array();
    for (const SortKey& key : sort) {
        array.push_back(key.toJSON());
    }
    return array;
}

QList<SortKey> sortFromJSON(const nlohmann::json& json) {
    if (!json.is_array()) {
        throw TableQueryDecodeError("Expected an array of sort keys.");
    }
    QList<SortKey> sort;
    for (const nlohmann::json& element : json) {
        sort.append(SortKey::fromJSON(element));
    }
    return sort;
}

} // namespace velto
