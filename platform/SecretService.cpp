// glib first: its headers use the word "signals", which Qt defines as a macro.
#include <libsecret/secret.h>

#include "platform/SecretService.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace velto::platform {

SecretServiceError::SecretServiceError(std::int32_t code, QString message)
    : m_code(code), m_message(std::move(message)) {
    m_what = m_message.isEmpty() ? "Secret Service error " + std::to_string(m_code)
                                 : m_message.toStdString();
}

namespace SecretService {

namespace {

// libsecret is opened on the first secret call, not at start: it brings GIO, libgcrypt and
// their dependencies, which the first window does not need. Only the headers' types are used
// at build time; every function comes from the opened library (glib's and GObject's through
// its dependencies).
struct Library {
    decltype(&::secret_password_lookupv_binary_sync) lookup = nullptr;
    decltype(&::secret_password_storev_binary_sync) store = nullptr;
    decltype(&::secret_password_clearv_sync) clear = nullptr;
    decltype(&::secret_service_get_sync) serviceGet = nullptr;
    decltype(&::secret_service_search_sync) search = nullptr;
    decltype(&::secret_item_get_label) itemLabel = nullptr;
    decltype(&::secret_value_new) valueNew = nullptr;
    decltype(&::secret_value_get) valueGet = nullptr;
    decltype(&::secret_value_unref) valueUnref = nullptr;
    decltype(&::g_hash_table_new) hashTableNew = nullptr;
    decltype(&::g_hash_table_insert) hashTableInsert = nullptr;
    decltype(&::g_hash_table_unref) hashTableUnref = nullptr;
    decltype(&::g_str_hash) strHash = nullptr;
    decltype(&::g_str_equal) strEqual = nullptr;
    decltype(&::g_error_free) errorFree = nullptr;
    decltype(&::g_free) free = nullptr;
    decltype(&::g_list_free_full) listFreeFull = nullptr;
    decltype(&::g_object_unref) objectUnref = nullptr;
};

// Fills the table from the library file; the failure's text otherwise. The handle is never
// closed: GLib's types and threads cannot be unloaded.
std::optional<QString> open(const char* fileName, Library& lib) {
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return QStringLiteral("The Secret Service library (%1) could not be loaded: %2")
            .arg(QString::fromUtf8(fileName), QString::fromUtf8(why ? why : "unknown error"));
    }
    std::optional<QString> missing;
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        if (!slot && !missing) {
            missing = QStringLiteral("The Secret Service library (%1) has no %2")
                          .arg(QString::fromUtf8(fileName), QString::fromUtf8(name));
        }
    };
    bind(lib.lookup, "secret_password_lookupv_binary_sync");
    bind(lib.store, "secret_password_storev_binary_sync");
    bind(lib.clear, "secret_password_clearv_sync");
    bind(lib.serviceGet, "secret_service_get_sync");
    bind(lib.search, "secret_service_search_sync");
    bind(lib.itemLabel, "secret_item_get_label");
    bind(lib.valueNew, "secret_value_new");
    bind(lib.valueGet, "secret_value_get");
    bind(lib.valueUnref, "secret_value_unref");
    bind(lib.hashTableNew, "g_hash_table_new");
    bind(lib.hashTableInsert, "g_hash_table_insert");
    bind(lib.hashTableUnref, "g_hash_table_unref");
    bind(lib.strHash, "g_str_hash");
    bind(lib.strEqual, "g_str_equal");
    bind(lib.errorFree, "g_error_free");
    bind(lib.free, "g_free");
    bind(lib.listFreeFull, "g_list_free_full");
    bind(lib.objectUnref, "g_object_unref");
    return missing;
}

// The opened library; throws SecretServiceError when it cannot be opened.
const Library& library() {
    static std::once_flag once;
    static Library lib;
    static std::optional<QString> failure;
    std::call_once(once, [] { failure = open(libraryFileName, lib); });
    if (failure) {
        throw SecretServiceError(libraryErrorCode, *failure);
    }
    return lib;
}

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
    void operator()(GHashTable* t) const { library().hashTableUnref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

// The table borrows the byte arrays; they must outlive it.
Attributes query(const QByteArray& service, const QByteArray& account) {
    const Library& lib = library();
    Attributes t(lib.hashTableNew(lib.strHash, lib.strEqual));
    lib.hashTableInsert(t.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.constData()));
    lib.hashTableInsert(t.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.constData()));
    return t;
}

[[noreturn]] void fail(GError* error) {
    const std::int32_t code = error->code;
    QString message = QString::fromUtf8(error->message ? error->message : "");
    library().errorFree(error);
    throw SecretServiceError(code, message);
}

} // namespace

std::optional<QByteArray> lookup(const QString& service, const QString& account) {
    const Library& lib = library();
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    SecretValue* value = lib.lookup(schema(), query(s, a).get(), nullptr, &error);
    if (error) {
        fail(error);
    }
    if (!value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = lib.valueGet(value, &length);
    QByteArray result(bytes, static_cast<qsizetype>(length));
    lib.valueUnref(value);
    return result;
}

void store(const QString& service, const QString& account, const QString& label,
           const QString& description, const QByteArray& secret) {
    const Library& lib = library();
    const QByteArray s = service.toUtf8(), a = account.toUtf8(), d = description.toUtf8();
    const QByteArray l = label.toUtf8();
    Attributes attributes = query(s, a);
    // Clear first: store replaces only an item whose attributes all match, and an older item
    // with another description must not linger beside the new one.
    clear(service, account);
    lib.hashTableInsert(attributes.get(), const_cast<char*>("description"),
                        const_cast<char*>(d.constData()));
    SecretValue* value = lib.valueNew(secret.constData(), secret.size(), "text/plain");
    GError* error = nullptr;
    lib.store(schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, l.constData(), value, nullptr,
              &error);
    lib.valueUnref(value);
    if (error) {
        fail(error);
    }
}

void clear(const QString& service, const QString& account) {
    const Library& lib = library();
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    // Removes one item per call; loop so duplicates left by other tools go too.
    for (int i = 0; i < 64; ++i) {
        const gboolean removed = lib.clear(schema(), query(s, a).get(), nullptr, &error);
        if (error) {
            fail(error);
        }
        if (!removed) {
            return;
        }
    }
}

std::optional<QString> label(const QString& service, const QString& account) {
    const Library& lib = library();
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    GError* error = nullptr;
    ::SecretService* bus = lib.serviceGet(SECRET_SERVICE_NONE, nullptr, &error);
    if (error) {
        fail(error);
    }
    GList* items =
        lib.search(bus, schema(), query(s, a).get(), SECRET_SEARCH_NONE, nullptr, &error);
    lib.objectUnref(bus);
    if (error) {
        fail(error);
    }
    std::optional<QString> result;
    if (items) {
        // A plain cast: SECRET_ITEM's checked cast would call into GObject directly.
        gchar* text = lib.itemLabel(static_cast<SecretItem*>(items->data));
        result = QString::fromUtf8(text);
        lib.free(text);
    }
    lib.listFreeFull(items, lib.objectUnref);
    return result;
}

std::optional<QString> libraryFailure(const char* fileName) {
    Library lib;
    return open(fileName, lib);
}

} // namespace SecretService

} // namespace velto::platform
