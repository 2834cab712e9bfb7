#pragma once

#include <cstddef>
#include <cstdint>

namespace velto::detail {

/// Makes the pages of one large block (a token array, a block of statement texts) present a
/// window at a time, just before they are filled: a fault per 4 KiB page costs more than the
/// lexing. Huge pages are asked for and usually come fastest; when the kernel must compact
/// memory to find them they come slower than small pages would, and the rest of the block
/// then goes without them. Blocks under 8 MiB are left to fault in as usual.
class PageSupply {
public:
    PageSupply() = default;
    PageSupply(void* data, size_t bytes);

    /// Makes [from, from + bytes), which lies inside the block, present and writable (advice
    /// only: where the kernel refuses it, the pages fault in as usual).
    void prepare(void* from, size_t bytes);

private:
    uintptr_t end_ = 0;
    bool large_ = false;
    bool huge_ = false;
};

} // namespace velto::detail
