#pragma once

#include <QUuid>

#include <nlohmann/json.hpp>

#include <cstddef>

namespace velto {

/// Identifies one workspace window: the profile it shows and its own id, new for every
/// window.
struct WorkspaceWindowValue {
    QUuid profileID;
    QUuid windowID;

    /// {"profileID": "…", "windowID": "…"}, in this order, ids upper case.
    nlohmann::ordered_json toJSON() const;
    /// Both keys required; throws std::invalid_argument otherwise.
    static WorkspaceWindowValue fromJSON(const nlohmann::json& json);

    bool operator==(const WorkspaceWindowValue&) const = default;
};

/// Combines profileID, then windowID.
std::size_t qHash(const WorkspaceWindowValue& value, std::size_t seed = 0) noexcept;

} // namespace velto
