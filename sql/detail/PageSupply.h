#pragma once

#include <cstddef>
#include <cstdint>

namespace velto::detail {

/// Makes the pages of one large block (a token array, a block of statement texts) present a
/// window at a time, just before they are filled: a fault per 4 KiB page costs more than the
/// lexing, and one call per window does the same work without the traps. Small pages only:
/// huge pages came fast or very slowly depending on what the kernel had at hand, so the cost
/// of a text varied with the machine's state rather than with the text. Blocks under 8 MiB
/// are left to fault in as usual.
class PageSupply {
public:
    PageSupply() = default;
    /// For a block of `bytes`.
    explicit PageSupply(size_t bytes) : m_large(bytes >= kLeast) {}

    /// Makes [from, from + bytes), which lies inside the block, present and writable (advice
    /// only: where the kernel refuses it, the pages fault in as usual).
    void prepare(void* from, size_t bytes);

    /// Blocks smaller than this are left to fault in.
    static constexpr size_t kLeast = size_t(8) << 20;

private:
    bool m_large = false;
};

} // namespace velto::detail
