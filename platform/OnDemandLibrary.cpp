/*
 * Opens a shared library and publishes the address of each listed function in its slot; any
 * failure prints one line to stderr and aborts.
 */
#include "platform/OnDemandLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace velto::OnDemand {

namespace {

[[noreturn]] void fail(const char* what, const char* file, const char* why) {
    std::fprintf(stderr, "velto: %s %s: %s\n", what, file, why ? why : "unknown error");
    std::fflush(stderr);
    std::abort();
}

} // namespace

void bindAll(const char* file, const Function* functions, size_t count) {
    // Never closed: such libraries keep process-wide state, and others may open them too.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        fail("cannot open", file, dlerror());
    }
    for (size_t i = 0; i < count; ++i) {
        void* address = dlsym(handle, functions[i].name);
        if (!address) {
            fail("finds no function in", file, functions[i].name);
        }
        // Pairs with the acquire loads of the slots in the bind functions and isOpen().
        __atomic_store_n(functions[i].slot, address, __ATOMIC_RELEASE);
    }
}

} // namespace velto::OnDemand
