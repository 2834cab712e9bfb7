#pragma once

#include "VeltoCore/connections/ConnectionProfile.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace velto {

/// A request to show the connection editor: its own id (one per sheet), the profile to edit,
/// the password that came with it (empty for none) and whether the profile is new.
struct EditorRequest {
    QUuid id;
    ConnectionProfile profile;
    QString password;
    bool isNew = true;
    /// What the editor says under its fields when it opens: what the pasted text carried
    /// that the profile doesn't keep; none for nothing to say.
    std::optional<QString> notice = std::nullopt;
    /// The saved password is still being read from the keyring: `password` is empty, and the
    /// editor's field waits for ConnectionEditor::setSavedPassword.
    bool passwordPending = false;
};

} // namespace velto
