#pragma once

// The API key in the user's keyring: one item, service "com.dunfeltix.Velto.anthropic-api-key"
// and account "default". Blocking calls on the session bus; failures throw SecretStoreError
// ("Keyring error: …"). Keeps nothing between calls, so any thread may use it.

#include "VeltoCore/assistant/APIKeyStore.h"

namespace velto {

class KeychainAPIKeyStore final : public APIKeyStore {
public:
    static inline const QString service = QStringLiteral("com.dunfeltix.Velto.anthropic-api-key");
    static inline const QString account = QStringLiteral("default");
    static inline const QString label = QStringLiteral("Velto — Anthropic API key");
    static inline const QString description = QStringLiteral("API key for Velto’s AI assistant");

    /// An item whose secret is not UTF-8 reads as no key and is left as it is.
    std::optional<QString> load() override;
    void save(const QString& key) override;
    void remove() override;
};

} // namespace velto
