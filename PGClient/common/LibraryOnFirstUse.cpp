#include "PGClient/common/LibraryOnFirstUse.h"

#include <dlfcn.h>

namespace velto {

QString LibraryFailure::message(const QString& title, const char* fileName) const {
    const QString head = QStringLiteral("The %1 (%2) ").arg(title, QString::fromUtf8(fileName));
    switch (kind) {
    case Kind::notLoaded:
        return head + QStringLiteral("could not be loaded: ") + detail;
    case Kind::missingFunction:
        return head + QStringLiteral("has no ") + detail;
    }
    return head + detail;
}

namespace detail {

void* openLibraryFile(const char* fileName, QString& why) {
    // Local: the library's symbols stay out of the global scope, so another copy of one of
    // its dependencies elsewhere in the process is not bound to it by accident.
    void* handle = dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        why = QString::fromUtf8(reason ? reason : "unknown error");
    }
    return handle;
}

void* librarySymbol(void* handle, const char* name) {
    return dlsym(handle, name);
}

void closeLibraryFile(void* handle) {
    dlclose(handle);
}

} // namespace detail

} // namespace velto
