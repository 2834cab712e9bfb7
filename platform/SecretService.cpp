// glib first: its headers use the word "signals", which Qt defines as a macro.
#include <libsecret/secret.h>

#include "platform/SecretService.h"

#include <memory>

namespace velto::platform {

SecretServiceError::SecretServiceError(std::int32_t code, QString message)
    : m_code(code), m_message(std::move(message)) {
    m_what = m_message.isEmpty() ? "Secret Service error " + std::to_string(m_code)
                                 : m_message.toStdString();
}

namespace SecretService {

namespace {

// Matched by attributes only: items written by an older schema name are still found.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.dunfeltix.Velto.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"description", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

struct HashTableDeleter {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

// The table borrows the byte arrays; they must outlive it.
Attributes query(const QByteArray& service, const QByteArray& account) {
    Attributes t(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(t.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.constData()));
    g_hash_table_insert(t.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.constData()));
    return t;
}

[[noreturn]] void fail(GError* error) {
    const std::int32_t code = error->code;
    QString message = QString::fromUtf8(error->message ? error->message : "");
    g_error_free(error);
    throw SecretServiceError(code, message);
}

} // namespace

std::optional<QByteArray> lookup(const QString& service, const QString& account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    SecretValue* value =
        secret_password_lookupv_binary_sync(schema(), query(s, a).get(), nullptr, &error);
    if (error) {
        fail(error);
    }
    if (!value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return result;
}

void store(const QString& service, const QString& account, const QString& label,
           const QString& description, const QByteArray& secret) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8(), d = description.toUtf8();
    const QByteArray l = label.toUtf8();
    Attributes attributes = query(s, a);
    // Clear first: store replaces only an item whose attributes all match, and an older item
    // with another description must not linger beside the new one.
    clear(service, account);
    g_hash_table_insert(attributes.get(), const_cast<char*>("description"),
                        const_cast<char*>(d.constData()));
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    GError* error = nullptr;
    secret_password_storev_binary_sync(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       l.constData(), value, nullptr, &error);
    secret_value_unref(value);
    if (error) {
        fail(error);
    }
}

void clear(const QString& service, const QString& account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    // Removes one item per call; loop so duplicates left by other tools go too.
    for (int i = 0; i < 64; ++i) {
        const gboolean removed =
            secret_password_clearv_sync(schema(), query(s, a).get(), nullptr, &error);
        if (error) {
            fail(error);
        }
        if (!removed) {
            return;
        }
    }
}

std::optional<QString> label(const QString& service, const QString& account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    ::SecretService* bus = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (error) {
        fail(error);
    }
    GList* items = secret_service_search_sync(bus, schema(), query(s, a).get(), SECRET_SEARCH_NONE,
                                              nullptr, &error);
    g_object_unref(bus);
    if (error) {
        fail(error);
    }
    std::optional<QString> result;
    if (items) {
        gchar* text = secret_item_get_label(SECRET_ITEM(items->data));
        result = QString::fromUtf8(text);
        g_free(text);
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

} // namespace SecretService

} // namespace velto::platform
