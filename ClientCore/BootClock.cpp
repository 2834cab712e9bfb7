/*
 * Turns the boot-time clock into one count of nanoseconds: 2 s and 5 ns give 2000000005.
 */
#include "ClientCore/BootClock.h"

#include <time.h>

namespace velto {

BootInstant BootInstant::now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return {int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec};
}

BootInstant BootInstant::after(int64_t ms) {
    return {now().nanoseconds + ms * 1000000};
}

} // namespace velto
