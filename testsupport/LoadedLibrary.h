#pragma once

// Whether a shared library is in the process already, asked without loading it.

#include <dlfcn.h>

namespace velto::test {

inline bool isLibraryLoaded(const char* fileName) {
    void* handle = dlopen(fileName, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle); // drops only the reference NOLOAD took
    }
    return handle != nullptr;
}

} // namespace velto::test
