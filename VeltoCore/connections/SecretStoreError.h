#pragma once

#include "VeltoCore/connections/SecretKind.h"

#include <QString>

#include <cstdint>
#include <exception>
#include <string>

namespace velto {

/// A failed keyring call, with the status the keyring gave.
class SecretStoreError : public std::exception {
public:
    /// message: the keyring's own text for the status; empty gives "status N".
    SecretStoreError(std::int32_t status, const QString& platformMessage);
    std::int32_t status() const { return m_status; }
    /// "Keyring error: " and the keyring's message.
    QString errorDescription() const { return m_description; }
    const char* what() const noexcept override { return m_what.c_str(); }

protected:
    SecretStoreError(std::int32_t status, QString description, int);

private:
    std::int32_t m_status;
    QString m_description;
    std::string m_what;
};

/// Deleting a saved connection stopped at one of its secrets; the connection was kept.
class SecretDeletionError : public SecretStoreError {
public:
    SecretDeletionError(const SecretStoreError& cause, SecretKind kind,
                        const QString& connectionName);
    /// The secret that could not be deleted.
    SecretKind kind() const { return m_kind; }

private:
    SecretKind m_kind;
};

} // namespace velto
