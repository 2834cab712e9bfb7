#pragma once

// c-ares opens on the first call of any of its functions (CaresOnDemand.cpp), not at start.

namespace velto::CaresOnDemand {

/// The file opened: libcares's soname.
const char* libraryFileName();
/// True once it is open and every function is bound.
bool isOpen();

} // namespace velto::CaresOnDemand
