/*
 * Implements the two secret stores and the errors they share. The in-memory store keeps secrets in
 * a hash under a mutex. The keyring store turns each (id, kind) into a service name and an
 * account, calls the platform's secret service with them, and converts its errors to
 * SecretStoreError, so callers handle one error type whichever store they hold.
 */
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "VeltoCore/connections/KeychainSecretStore.h"
#include "VeltoCore/connections/SecretStoreError.h"

#include "platform/SecretService.h"

#include <QStringDecoder>

namespace velto {

// Errors

SecretStoreError::SecretStoreError(std::int32_t status, const QString& platformMessage)
    : SecretStoreError(status,
                       QStringLiteral("Keyring error: ") +
                           (platformMessage.isEmpty()
                                ? QStringLiteral("status ") + QString::number(status)
                                : platformMessage),
                       0) {}

// Takes a finished description; the unnamed int only tells this overload from the public one,
// which adds the prefix. m_what is built from the member, as the parameter has been moved from by
// then.
SecretStoreError::SecretStoreError(std::int32_t status, QString description, int)
    : m_status(status), m_description(std::move(description)), m_what(m_description.toStdString()) {
}

// The cause's description already starts with "Keyring error: ", so it is appended whole and the
// overload without a prefix is used. A cause with status 5 and no message ends the text with
// "Keyring error: status 5".
SecretDeletionError::SecretDeletionError(const SecretStoreError& cause, SecretKind kind,
                                         const QString& connectionName)
    : SecretStoreError(cause.status(),
                       (kind == SecretKind::database
                            ? QStringLiteral("Couldn’t delete the database password of “")
                            : QStringLiteral("Couldn’t delete the SSH password of “")) +
                           connectionName +
                           QStringLiteral("” from the keyring, so the connection was kept. ") +
                           cause.errorDescription(),
                       0),
      m_kind(kind) {}

// In memory

std::optional<QString> InMemorySecretStore::secret(const QUuid& id, SecretKind kind) {
    std::lock_guard lock(m_mutex);
    auto it = m_storage.constFind(Key{id, kind});
    if (it == m_storage.cend()) {
        return std::nullopt;
    }
    // Copied out while the lock is still held; the iterator would not survive another thread's
    // insert or remove.
    return *it;
}

void InMemorySecretStore::setSecret(const QString& secret, const QUuid& id, SecretKind kind,
                                    const QString&) {
    std::lock_guard lock(m_mutex);
    // insert() replaces the value of an equal key, which keeps one secret per key.
    m_storage.insert(Key{id, kind}, secret);
}

void InMemorySecretStore::deleteSecret(const QUuid& id, SecretKind kind) {
    std::lock_guard lock(m_mutex);
    m_storage.remove(Key{id, kind});
}

// Mixes in both fields, so the two secrets of one profile usually hash apart.
std::size_t qHash(const InMemorySecretStore::Key& key, std::size_t seed) noexcept {
    return qHashMulti(seed, key.id, key.kind);
}

// Keyring

QString KeychainSecretStore::serviceName(SecretKind kind) {
    // Both kinds share the profile's account, so the service name alone separates them. Changing
    // either text would leave secrets already stored out of reach.
    return kind == SecretKind::database ? QStringLiteral("com.dunfeltix.Velto.database-password")
                                        : QStringLiteral("com.dunfeltix.Velto.ssh-password");
}

// QUuid writes lower case by default; this upper-case form without braces is part of the lookup
// key, so storing, reading and deleting must all use it.
QString KeychainSecretStore::account(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Display text only: lookup and clear never receive it, so a renamed connection still finds its
// secret.
QString KeychainSecretStore::itemLabel(SecretKind kind, const QString& label) {
    return (kind == SecretKind::database ? QStringLiteral("Velto — ")
                                         : QStringLiteral("Velto SSH — ")) +
           label;
}

std::optional<QString> KeychainSecretStore::secret(const QUuid& id, SecretKind kind) {
    std::optional<QByteArray> bytes;
    try {
        bytes = platform::SecretService::lookup(serviceName(kind), account(id));
    } catch (const platform::SecretServiceError& e) {
        throw SecretStoreError(e.code(), e.message());
    }
    if (!bytes) {
        return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result becomes a QString, so the type must be spelled out
    // here and hasError() asked afterwards.
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        return std::nullopt; // not text we stored
    }
    return text;
}

void KeychainSecretStore::setSecret(const QString& secret, const QUuid& id, SecretKind kind,
                                    const QString& label) {
    const QString description = kind == SecretKind::database
                                    ? QStringLiteral("Velto database password")
                                    : QStringLiteral("Velto SSH password or key passphrase");
    try {
        // Stored as UTF-8, the encoding secret() decodes.
        platform::SecretService::store(serviceName(kind), account(id), itemLabel(kind, label),
                                       description, secret.toUtf8());
    } catch (const platform::SecretServiceError& e) {
        throw SecretStoreError(e.code(), e.message());
    }
}

void KeychainSecretStore::deleteSecret(const QUuid& id, SecretKind kind) {
    try {
        // The same service and account pair as in setSecret, so only this kind's secret goes and
        // the profile's other one stays.
        platform::SecretService::clear(serviceName(kind), account(id));
    } catch (const platform::SecretServiceError& e) {
        throw SecretStoreError(e.code(), e.message());
    }
}

} // namespace velto
