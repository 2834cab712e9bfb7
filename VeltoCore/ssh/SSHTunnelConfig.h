#pragma once

#include "VeltoCore/jsonfields/ConnectionReadError.h"

#include <QHash>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velto {

/// The SSH settings of a connection profile: the bastion that a tunnel goes through.
/// No defaults of its own: whoever makes one sets all five fields.
struct SSHTunnelConfig {
    QString host;          ///< must not be empty nor begin with "-" (checked at start)
    std::int64_t port = 0; ///< passed to ssh with "-p"
    QString user;          ///< empty: ssh chooses the user; must not begin with "-"
    std::optional<QString>
        identityFile;               ///< a leading "~" means home; absent or empty: no key named
    bool acceptNewHostKeys = false; ///< true: a first-seen host key is recorded

    /// Fails the reading of an SSH settings object: a required key missing or of the wrong
    /// type. The profile reader's own error, so a profile read fails the same way.
    using ReadError = ConnectionReadError;

    /// The JSON object: "host", "port", "user", "acceptNewHostKeys", and "identityFile" only
    /// when present (never null).
    nlohmann::json toJSON() const;
    /// Reads the JSON object; "identityFile" missing or null reads as absent, other keys are
    /// ignored. Throws ReadError when the value is no object or a required key is missing,
    /// null or of the wrong type.
    static SSHTunnelConfig fromJSON(const nlohmann::json& json);
    /// Every key toJSON may write; others come from a newer version and are kept by the store.
    static const std::vector<std::string>& jsonKeys();

    bool operator==(const SSHTunnelConfig&) const = default;
};

/// Feeds host, port, user, a presence marker for identityFile (0, or 1 and the text) and
/// acceptNewHostKeys, in that order.
size_t qHash(const SSHTunnelConfig& config, size_t seed = 0);

/// nlohmann::json conversions, so a profile can write `json["ssh"] = config`.
void to_json(nlohmann::json& json, const SSHTunnelConfig& config);
void from_json(const nlohmann::json& json, SSHTunnelConfig& config);

} // namespace velto
