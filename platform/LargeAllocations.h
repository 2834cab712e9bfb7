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

/// Gives the pages the allocator keeps free in every arena back to the system. A catalog of
/// tens of thousands of relations is parsed on pool threads and freed on others, and glibc
/// keeps what each arena once held: ten reloads of a 20,000-table catalog left 135 MiB more
/// free heap resident than the first load, with the heap in use up by 4 MiB. Takes a few
/// milliseconds per hundred MiB kept: call it off the main thread.
void giveBackFreed();

} // namespace velto::LargeAllocations
