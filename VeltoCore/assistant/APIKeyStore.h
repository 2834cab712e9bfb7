#pragma once

// The store of the assistant's one API key. It neither validates, trims nor masks the key.

#include <QString>

#include <optional>

namespace velto {

class APIKeyStore {
public:
    virtual ~APIKeyStore() = default;
    /// The stored key; absent when none is stored.
    virtual std::optional<QString> load() = 0;
    virtual void save(const QString& key) = 0;
    /// A missing key is no error.
    virtual void remove() = 0;
};

} // namespace velto
