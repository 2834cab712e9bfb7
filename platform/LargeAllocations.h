#pragma once

#include <cstddef>

namespace velto::LargeAllocations {

/// From now on every block of `mappedFrom` bytes or more gets pages of its own from the
/// system, so that growing it moves its pages rather than copying them, and freeing it gives
/// them back. glibc's default instead raises that threshold to the largest block freed so far
/// (up to 32 MB); from then on a large array that doubles, such as a text document's, is
/// copied to a new place in one go: 15-25 ms for the arrays of a 10 MB text, on the main
/// thread. Call once at the start of the process, before other threads allocate.
void mapSeparately(std::size_t mappedFrom = std::size_t(4) << 20);

} // namespace velto::LargeAllocations
