#pragma once

#include <QHashFunctions>
#include <QString>

#include <nlohmann/json.hpp>

namespace velto {

/// One ORDER BY key.
struct SortKey {
    QString column; ///< unquoted
    bool ascending = true;

    nlohmann::json toJSON() const;
    /// Throws TableQueryDecodeError for a missing key or a wrong type.
    static SortKey fromJSON(const nlohmann::json& json);

    bool operator==(const SortKey&) const = default;
};

inline size_t qHash(const SortKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.column, key.ascending);
}

} // namespace velto
