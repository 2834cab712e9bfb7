#pragma once

#include <QtGlobal>

#include <cstddef>

namespace velto::detail {

/// Copies n code units from p to q (which must not overlap), lone surrogates repaired to
/// U+FFFD as stringFromUTF16 does; well-formed pairs stay.
void copyRepairedUTF16(const char16_t* p, qsizetype n, char16_t* q);

/// Asks for huge pages on the aligned middle of a large block (advice only; small blocks are
/// left alone): faulting hundreds of megabytes in 4 KiB pages costs more than filling them.
void adviseHugePages(void* data, size_t bytes);

/// Makes the pages of a range of a block this process owns and is about to fill present and
/// writable in one call, instead of a fault each (advice only: where the kernel refuses it,
/// they fault in as usual).
void prefault(void* data, size_t bytes);

} // namespace velto::detail
