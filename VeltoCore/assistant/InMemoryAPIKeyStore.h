#pragma once

// The API key in memory only, under a lock; for tests and previews. Never throws.

#include "VeltoCore/assistant/APIKeyStore.h"

#include <mutex>

namespace velto {

class InMemoryAPIKeyStore final : public APIKeyStore {
public:
    explicit InMemoryAPIKeyStore(std::optional<QString> key = std::nullopt)
        : m_key(std::move(key)) {}

    std::optional<QString> load() override {
        std::lock_guard lock(m_mutex);
        return m_key;
    }
    void save(const QString& key) override {
        std::lock_guard lock(m_mutex);
        m_key = key;
    }
    void remove() override {
        std::lock_guard lock(m_mutex);
        m_key.reset();
    }
    bool answersAtOnce() const override { return true; }

private:
    std::mutex m_mutex;
    std::optional<QString> m_key;
};

} // namespace velto
