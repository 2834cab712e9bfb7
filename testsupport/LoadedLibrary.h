#pragma once

// Whether a shared library is in the process already, asked without loading it; and where a
// loadable library's file is, to stand in for another under that one's name.

#include <QString>

#include <dlfcn.h>
#include <link.h>

namespace velto::test {

inline bool isLibraryLoaded(const char* fileName) {
    void* handle = dlopen(fileName, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle); // drops only the reference NOLOAD took
    }
    return handle != nullptr;
}

/// The full path of the file the loader finds for `fileName`; empty when there is none.
inline QString libraryPath(const char* fileName) {
    void* handle = dlopen(fileName, RTLD_LAZY);
    if (!handle) {
        return {};
    }
    link_map* map = nullptr;
    QString path;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map) {
        path = QString::fromUtf8(map->l_name);
    }
    dlclose(handle);
    return path;
}

} // namespace velto::test
