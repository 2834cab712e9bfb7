#pragma once

#include "VeltoCore/connections/SecretKind.h"
#include "VeltoCore/connections/SecretStoreError.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace velto {

/// Where a profile's passwords live, keyed by (profile id, kind); at most one secret per
/// key. Implementations may be called from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    /// The stored secret, or absent when none is stored. May throw SecretStoreError.
    virtual std::optional<QString> secret(const QUuid& id, SecretKind kind) = 0;
    /// Adds or replaces the secret; label is a human-readable name stores may ignore.
    /// May throw SecretStoreError.
    virtual void setSecret(const QString& secret, const QUuid& id, SecretKind kind,
                           const QString& label) = 0;
    /// Removes the secret; nothing stored is no failure. May throw SecretStoreError.
    virtual void deleteSecret(const QUuid& id, SecretKind kind) = 0;
    /// True for a store that never waits (in memory): its calls need no thread of their own
    /// (SecretCalls::run's atOnce). A keyring may wait for seconds.
    virtual bool answersAtOnce() const { return false; }
};

} // namespace velto
