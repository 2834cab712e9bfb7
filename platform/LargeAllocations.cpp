#include "platform/LargeAllocations.h"

#include <malloc.h>

#include <algorithm>
#include <climits>

namespace velto::LargeAllocations {

void mapSeparately(std::size_t mappedFrom) {
    // A fixed threshold also turns glibc's adjustment off.
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(std::min<std::size_t>(mappedFrom, INT_MAX)));
}

void giveBackFreed() {
    malloc_trim(0);
}

} // namespace velto::LargeAllocations
