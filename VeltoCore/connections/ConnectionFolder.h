#pragma once

#include <QString>
#include <QUuid>

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace velto {

/// A folder of the connection list.
struct ConnectionFolder {
    QUuid id;
    QString name;
    bool isExpanded = true;

    /// {"id", "name", "isExpanded"}, the id in upper case.
    nlohmann::json toJSON() const;
    /// All three keys required; throws ConnectionReadError otherwise.
    static ConnectionFolder fromJSON(const nlohmann::json& json);
    /// The keys toJSON writes; others come from a newer version and the store keeps them.
    static const std::vector<std::string>& jsonKeys();

    bool operator==(const ConnectionFolder&) const = default;
};

std::size_t qHash(const ConnectionFolder& folder, std::size_t seed = 0) noexcept;

} // namespace velto
