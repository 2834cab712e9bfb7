#pragma once

#include <QtGlobal>

namespace velto::detail {

/// Copies n code units from p to q (which must not overlap), lone surrogates repaired to
/// U+FFFD as stringFromUTF16 does; well-formed pairs stay.
void copyRepairedUTF16(const char16_t* p, qsizetype n, char16_t* q);

} // namespace velto::detail
