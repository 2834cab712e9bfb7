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

struct SecretCancelAccess {
    // Made on the first call under the token, so that only a call opens the library; a
    // token cancelled before is born cancelled.
    static void* cancellable(SecretCancel& token);
};

namespace SecretService {

namespace {

// libsecret is opened on the first secret call, not at start: it brings GIO, libgcrypt and
// their dependencies, which the first window does not need. Only the headers' types are used
// at build time; every function comes from the opened library (glib's and GObject's through
// its dependencies).
struct Library {
    decltype(&::secret_service_get_type) serviceType = nullptr;
    decltype(&::secret_service_open_sync) serviceOpen = nullptr;
    decltype(&::secret_service_lookup_sync) lookup = nullptr;
    decltype(&::secret_service_store_sync) store = nullptr;
    decltype(&::secret_service_clear_sync) clear = nullptr;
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
    decltype(&::g_cancellable_new) cancellableNew = nullptr;
    decltype(&::g_cancellable_cancel) cancellableCancel = nullptr;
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
    bind(lib.serviceOpen, "secret_service_open_sync");
    bind(lib.serviceType, "secret_service_get_type");
    bind(lib.lookup, "secret_service_lookup_sync");
    bind(lib.store, "secret_service_store_sync");
    bind(lib.clear, "secret_service_clear_sync");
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
    bind(lib.cancellableNew, "g_cancellable_new");
    bind(lib.cancellableCancel, "g_cancellable_cancel");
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

thread_local SecretCancel* t_cancel = nullptr;

// The GCancellable of this thread's innermost scope; null outside one.
GCancellable* cancellable() {
    return t_cancel ? static_cast<GCancellable*>(SecretCancelAccess::cancellable(*t_cancel))
                    : nullptr;
}

void throwIfCancelled() {
    if (t_cancel && t_cancel->isCancelled()) {
        throw SecretServiceError(cancelledErrorCode,
                                 QStringLiteral("The keyring call was stopped"));
    }
}

[[noreturn]] void fail(GError* error) {
    const std::int32_t code = error->code;
    QString message = QString::fromUtf8(error->message ? error->message : "");
    library().errorFree(error);
    // A call given up says so in our words, not as whichever D-Bus error it ended with.
    throwIfCancelled();
    throw SecretServiceError(code, message);
}

struct ObjectDeleter {
    void operator()(gpointer object) const { library().objectUnref(object); }
};

// A proxy of its own for one call, made by the service's well-known name: the shared one
// (secret_service_get) keeps the unique name of the daemon it first reached, and once that
// daemon was gone every call failed with "The name :1.4 was not provided by any .service files".
std::unique_ptr<::SecretService, ObjectDeleter> openService() {
    const Library& lib = library();
    throwIfCancelled();
    GError* error = nullptr;
    ::SecretService* service =
        lib.serviceOpen(lib.serviceType(), nullptr, SECRET_SERVICE_NONE, cancellable(), &error);
    if (error) {
        if (service) {
            lib.objectUnref(service);
        }
        fail(error);
    }
    return std::unique_ptr<::SecretService, ObjectDeleter>(service);
}

// Removes every item matching service and account through an open proxy.
void clearAll(::SecretService* service, const QByteArray& s, const QByteArray& a) {
    const Library& lib = library();
    GError* error = nullptr;
    // Removes what matches; loop so duplicates left by other tools go too.
    for (int i = 0; i < 64; ++i) {
        const gboolean removed =
            lib.clear(service, schema(), query(s, a).get(), cancellable(), &error);
        if (error) {
            fail(error);
        }
        if (!removed) {
            return;
        }
    }
}

} // namespace

std::optional<QByteArray> lookup(const QString& service, const QString& account) {
    const Library& lib = library();
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const auto bus = openService();
    GError* error = nullptr;
    SecretValue* value = lib.lookup(bus.get(), schema(), query(s, a).get(), cancellable(), &error);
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
    const auto bus = openService();
    Attributes attributes = query(s, a);
    // Clear first: store replaces only an item whose attributes all match, and an older item
    // with another description must not linger beside the new one.
    clearAll(bus.get(), s, a);
    lib.hashTableInsert(attributes.get(), const_cast<char*>("description"),
                        const_cast<char*>(d.constData()));
    SecretValue* value = lib.valueNew(secret.constData(), secret.size(), "text/plain");
    GError* error = nullptr;
    lib.store(bus.get(), schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, l.constData(),
              value, cancellable(), &error);
    lib.valueUnref(value);
    if (error) {
        fail(error);
    }
}

void clear(const QString& service, const QString& account) {
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const auto bus = openService();
    clearAll(bus.get(), s, a);
}

std::optional<QString> label(const QString& service, const QString& account) {
    const Library& lib = library();
    const QByteArray s = service.toUtf8(), a = account.toUtf8();
    const auto bus = openService();
    GError* error = nullptr;
    GList* items = lib.search(bus.get(), schema(), query(s, a).get(), SECRET_SEARCH_NONE,
                              cancellable(), &error);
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

CancelScope::CancelScope(std::shared_ptr<SecretCancel> cancel)
    : m_cancel(std::move(cancel)), m_outer(t_cancel) {
    t_cancel = m_cancel.get();
}

CancelScope::~CancelScope() {
    t_cancel = m_outer;
}

std::optional<QString> libraryFailure(const char* fileName) {
    Library lib;
    return open(fileName, lib);
}

} // namespace SecretService

void* SecretCancelAccess::cancellable(SecretCancel& token) {
    std::lock_guard lock(token.m_mutex);
    if (!token.m_cancellable) {
        const SecretService::Library& lib = SecretService::library();
        GCancellable* made = lib.cancellableNew();
        if (token.m_cancelled) {
            lib.cancellableCancel(made);
        }
        token.m_cancellable = made;
    }
    return token.m_cancellable;
}

SecretCancel::~SecretCancel() {
    if (m_cancellable) {
        SecretService::library().objectUnref(m_cancellable);
    }
}

void SecretCancel::cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    // Thread-safe in GIO: the call waiting on it returns with G_IO_ERROR_CANCELLED.
    if (m_cancellable) {
        SecretService::library().cancellableCancel(static_cast<GCancellable*>(m_cancellable));
    }
}

bool SecretCancel::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

} // namespace velto::platform
