#pragma once

#include "VeltoCore/connections/SecretStore.h"

#include <QHash>

#include <mutex>

namespace velto {

/// Secrets in memory only, gone with the object. Never fails; ignores labels.
class InMemorySecretStore final : public SecretStore {
public:
    struct Key {
        QUuid id;
        SecretKind kind;
        bool operator==(const Key&) const = default;
    };

    std::optional<QString> secret(const QUuid& id, SecretKind kind) override;
    void setSecret(const QString& secret, const QUuid& id, SecretKind kind,
                   const QString& label) override;
    void deleteSecret(const QUuid& id, SecretKind kind) override;
    bool answersAtOnce() const override { return true; }

private:
    std::mutex m_mutex;
    QHash<Key, QString> m_storage;
};

/// Hashes the id, then the kind.
std::size_t qHash(const InMemorySecretStore::Key& key, std::size_t seed = 0) noexcept;

} // namespace velto
