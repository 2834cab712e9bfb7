#include "PGClient/LibpqLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace velto::libpq {

namespace {

PGError unusable(const char* fileName, const QString& why) {
    return PGError(PGError::Kind::connectionFailed,
                   QStringLiteral("The PostgreSQL client library (%1) %2")
                       .arg(QString::fromUtf8(fileName), why));
}

// Fills the table from the library file; the failure otherwise. The handle is never closed:
// libpq's TLS and Kerberos dependencies keep process-wide state that cannot be unloaded.
std::optional<PGError> open(const char* fileName, Library& lib) {
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return unusable(fileName, QStringLiteral("could not be loaded: ") +
                                      QString::fromUtf8(why ? why : "unknown error"));
    }
    std::optional<PGError> missing;
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
        if (!slot && !missing) {
            missing = unusable(fileName, QStringLiteral("has no ") + QString::fromUtf8(name));
        }
    };
#define VELTO_LIBPQ_BIND(name) bind(lib.name, #name);
    VELTO_LIBPQ_FUNCTIONS(VELTO_LIBPQ_BIND)
#undef VELTO_LIBPQ_BIND
    if (missing) {
        dlclose(handle);
    }
    return missing;
}

std::once_flag opening;
Library opened;
std::optional<PGError> failure;
// Set once the table is complete: the fast path of every call after the first.
std::atomic<const Library*> ready{nullptr};

} // namespace

const char* libraryFileName() {
    return VELTO_LIBPQ_FILE_NAME;
}

const Library& library() {
    if (const Library* lib = ready.load(std::memory_order_acquire)) {
        return *lib;
    }
    std::call_once(opening, [] {
        failure = open(libraryFileName(), opened);
        if (!failure) {
            ready.store(&opened, std::memory_order_release);
        }
    });
    if (failure) {
        throw *failure;
    }
    return opened;
}

std::optional<int> loadedVersion() {
    if (const Library* lib = ready.load(std::memory_order_acquire)) {
        return lib->PQlibVersion();
    }
    return std::nullopt;
}

std::optional<PGError> libraryFailure(const char* fileName) {
    Library lib;
    return open(fileName, lib);
}

} // namespace velto::libpq
