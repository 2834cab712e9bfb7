#pragma once

#include "VeltoCore/connections/ConnectionProfile.h"

#include <QString>
#include <QUuid>

#include <cstddef>
#include <optional>

namespace velto {

/// One connection found by an importer, as it would be saved.
struct ImportCandidate {
    ConnectionProfile profile;
    /// A password found in the source, saved with the profile when it is imported.
    std::optional<QString> password{};
    /// Where the connection was found, with notes for the user.
    QString origin{};
    /// Display name of the saved connection, or of an earlier candidate, that reaches the
    /// same database.
    std::optional<QString> duplicateOf{};
    /// True when duplicateOf names a saved connection.
    bool duplicateIsSaved = false;

    /// The profile's id.
    QUuid id() const { return profile.id; }

    bool operator==(const ImportCandidate&) const = default;
};

/// Over all five fields.
std::size_t qHash(const ImportCandidate& candidate, std::size_t seed = 0) noexcept;

} // namespace velto
