// c-ares, the resolver of MongoDB's seed lists, is opened on its first call, not at start:
// only a mongodb+srv connection needs it. Every c-ares function the program calls has a
// stand-in here (OnDemandLibrary.h).

#include "platform/CaresOnDemand.h"
#include "platform/OnDemandLibrary.h"

#include <iterator>
#include <mutex>

#ifndef VELTO_CARES_LINKED

#define VELTO_LIBCARES_FUNCTIONS(X)                                                                \
    X(ares_destroy)                                                                                \
    X(ares_expand_name)                                                                            \
    X(ares_free_string)                                                                            \
    X(ares_getsock)                                                                                \
    X(ares_init_options)                                                                           \
    X(ares_library_init)                                                                           \
    X(ares_process_fd)                                                                             \
    X(ares_query)                                                                                  \
    X(ares_set_servers_ports_csv)                                                                  \
    X(ares_timeout)

#define VELTO_CARES_SLOT(name) VELTO_ON_DEMAND_SLOT(cares, name)
extern "C" {
VELTO_LIBCARES_FUNCTIONS(VELTO_CARES_SLOT)
}
#undef VELTO_CARES_SLOT

#define VELTO_CARES_STUB(name) VELTO_ON_DEMAND_STUB(cares, name)
VELTO_LIBCARES_FUNCTIONS(VELTO_CARES_STUB)
#undef VELTO_CARES_STUB

VELTO_ON_DEMAND_OPENER(cares)

extern "C" __attribute__((visibility("hidden"), used)) void* velto_cares_bind(void** slot) {
    static std::once_flag opening;
    std::call_once(opening, [] {
        using velto::OnDemand::Function;
#define VELTO_CARES_ENTRY(name) {#name, &velto_cares_slot_##name},
        static const Function functions[] = {VELTO_LIBCARES_FUNCTIONS(VELTO_CARES_ENTRY)};
#undef VELTO_CARES_ENTRY
        velto::OnDemand::bindAll(velto::CaresOnDemand::libraryFileName(), functions,
                                 std::size(functions));
    });
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

namespace velto::CaresOnDemand {

bool isOpen() {
    return __atomic_load_n(&velto_cares_slot_ares_library_init, __ATOMIC_ACQUIRE) != nullptr;
}

} // namespace velto::CaresOnDemand

#else // the build links c-ares itself: it is open from the start

namespace velto::CaresOnDemand {

bool isOpen() {
    return true;
}

} // namespace velto::CaresOnDemand

#endif

namespace velto::CaresOnDemand {

const char* libraryFileName() {
    return VELTO_LIBCARES_FILE_NAME;
}

} // namespace velto::CaresOnDemand
