#pragma once

#include "VeltoCore/connections/SecretStore.h"

namespace velto {

/// Secrets as items of the user's keyring (Secret Service). Items are found by service
/// ("com.dunfeltix.Velto.database-password" or "com.dunfeltix.Velto.ssh-password") and
/// account (the profile id in upper case). No state; each call blocks until the keyring
/// answers, up to 25 s or as long as an unlock prompt is up: the window's thread reaches it
/// only through SecretCalls.
class KeychainSecretStore final : public SecretStore {
public:
    std::optional<QString> secret(const QUuid& id, SecretKind kind) override;
    void setSecret(const QString& secret, const QUuid& id, SecretKind kind,
                   const QString& label) override;
    void deleteSecret(const QUuid& id, SecretKind kind) override;

    /// The item's service name for a kind.
    static QString serviceName(SecretKind kind);
    /// The item's account: the id as 8-4-4-4-12 upper-case hexadecimal digits.
    static QString account(const QUuid& id);
    /// "Velto — label" or "Velto SSH — label".
    static QString itemLabel(SecretKind kind, const QString& label);
};

} // namespace velto
