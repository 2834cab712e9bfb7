#pragma once

#include <dlfcn.h>

// True when the file is already loaded into this process; loads nothing.
inline bool isLoaded(const char* fileName) {
    void* handle = dlopen(fileName, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) {
        dlclose(handle); // drops only the reference NOLOAD took
    }
    return handle != nullptr;
}
