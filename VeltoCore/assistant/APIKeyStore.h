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
    /// True for a store that never waits (in memory); a keyring may wait for seconds, and is
    /// reached off the window's thread (SecretCalls).
    virtual bool answersAtOnce() const { return false; }
};

} // namespace velto
