#pragma once

// SQLite opens on the first call of any of its functions (SQLiteOnDemand.cpp), not at start.

namespace velto::SQLiteOnDemand {

/// The file opened: libsqlite3's soname.
const char* libraryFileName();
/// True once it is open and every function is bound.
bool isOpen();
/// Opens it now, as the first call would (a later call finds it open).
void open();

} // namespace velto::SQLiteOnDemand
