/*
 * Reads, writes and clears one keyring item through platform::SecretService. Each call names the
 * item by the same service and account, so save, load and remove meet on one entry. Platform
 * errors are rethrown as SecretStoreError with their code and message kept.
 */
#include "VeltoCore/assistant/KeychainAPIKeyStore.h"

#include "VeltoCore/connections/SecretStoreError.h"
#include "platform/SecretService.h"

#include <QStringDecoder>

namespace velto {

std::optional<QString> KeychainAPIKeyStore::load() {
    std::optional<QByteArray> bytes;
    try {
        bytes = platform::SecretService::lookup(service, account);
    } catch (const platform::SecretServiceError& e) {
        throw SecretStoreError(e.code(), e.message());
    }
    if (!bytes) {
        return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end an error too, rather than bytes held for a
    // later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

void KeychainAPIKeyStore::save(const QString& key) {
    try {
        platform::SecretService::store(service, account, label, description, key.toUtf8());
    } catch (const platform::SecretServiceError& e) {
        throw SecretStoreError(e.code(), e.message());
    }
}

void KeychainAPIKeyStore::remove() {
    try {
        platform::SecretService::clear(service, account);
    } catch (const platform::SecretServiceError& e) {
        throw SecretStoreError(e.code(), e.message());
    }
}

} // namespace velto
