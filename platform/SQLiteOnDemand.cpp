// SQLite is opened on its first call, not at start: its load, relocations and initialisers
// come before the first paint otherwise, and the first window needs nothing of it but its
// version, which is shown once the window is on screen. Every SQLite function the program
// calls has a stand-in here (OnDemandLibrary.h).

#include "platform/SQLiteOnDemand.h"
#include "platform/OnDemandLibrary.h"

#include <iterator>
#include <mutex>

#ifndef VELTO_SQLITE_LINKED

#define VELTO_LIBSQLITE_FUNCTIONS(X)                                                               \
    X(sqlite3_bind_double)                                                                         \
    X(sqlite3_bind_int)                                                                            \
    X(sqlite3_bind_int64)                                                                          \
    X(sqlite3_bind_null)                                                                           \
    X(sqlite3_bind_parameter_index)                                                                \
    X(sqlite3_bind_text)                                                                           \
    X(sqlite3_bind_text64)                                                                         \
    X(sqlite3_busy_handler)                                                                        \
    X(sqlite3_busy_timeout)                                                                        \
    X(sqlite3_changes64)                                                                           \
    X(sqlite3_close)                                                                               \
    X(sqlite3_close_v2)                                                                            \
    X(sqlite3_column_bytes)                                                                        \
    X(sqlite3_column_count)                                                                        \
    X(sqlite3_column_database_name)                                                                \
    X(sqlite3_column_decltype)                                                                     \
    X(sqlite3_column_double)                                                                       \
    X(sqlite3_column_int64)                                                                        \
    X(sqlite3_column_name)                                                                         \
    X(sqlite3_column_origin_name)                                                                  \
    X(sqlite3_column_table_name)                                                                   \
    X(sqlite3_column_text)                                                                         \
    X(sqlite3_column_type)                                                                         \
    X(sqlite3_column_value)                                                                        \
    X(sqlite3_create_function_v2)                                                                  \
    X(sqlite3_db_config)                                                                           \
    X(sqlite3_errmsg)                                                                              \
    X(sqlite3_error_offset)                                                                        \
    X(sqlite3_errstr)                                                                              \
    X(sqlite3_exec)                                                                                \
    X(sqlite3_extended_result_codes)                                                               \
    X(sqlite3_file_control)                                                                        \
    X(sqlite3_finalize)                                                                            \
    X(sqlite3_free)                                                                                \
    X(sqlite3_get_autocommit)                                                                      \
    X(sqlite3_interrupt)                                                                           \
    X(sqlite3_libversion)                                                                          \
    X(sqlite3_libversion_number)                                                                   \
    X(sqlite3_open_v2)                                                                             \
    X(sqlite3_prepare_v2)                                                                          \
    X(sqlite3_progress_handler)                                                                    \
    X(sqlite3_result_blob64)                                                                       \
    X(sqlite3_sql)                                                                                 \
    X(sqlite3_step)                                                                                \
    X(sqlite3_stmt_readonly)                                                                       \
    X(sqlite3_value_blob)                                                                          \
    X(sqlite3_value_bytes)                                                                         \
    X(sqlite3_value_int64)                                                                         \
    X(sqlite3_value_text)                                                                          \
    X(sqlite3_value_type)                                                                          \
    X(sqlite3_vfs_find)

// Turns X(sqlite3_step) into a hidden null pointer called velto_sqlite_slot_sqlite3_step. The
// group name keeps these slots apart from those of other libraries.
#define VELTO_SQLITE_SLOT(name) VELTO_ON_DEMAND_SLOT(sqlite, name)
extern "C" {
VELTO_LIBSQLITE_FUNCTIONS(VELTO_SQLITE_SLOT)
}
#undef VELTO_SQLITE_SLOT

// Defines each function under SQLite's own name, so callers compile against the ordinary SQLite
// header.
#define VELTO_SQLITE_STUB(name) VELTO_ON_DEMAND_STUB(sqlite, name)
VELTO_LIBSQLITE_FUNCTIONS(VELTO_SQLITE_STUB)
#undef VELTO_SQLITE_STUB

VELTO_ON_DEMAND_OPENER(sqlite)

extern "C" __attribute__((visibility("hidden"), used)) void* velto_sqlite_bind(void** slot) {
    // Belongs to SQLite alone, so opening it doesn't open any other group's library.
    static std::once_flag opening;
    std::call_once(opening, [] {
        using velto::OnDemand::Function;
// Makes the row {"sqlite3_step", &velto_sqlite_slot_sqlite3_step} from X(sqlite3_step). A macro
// ignores the scope of the lambda, hence the #undef right after the table.
#define VELTO_SQLITE_ENTRY(name) {#name, &velto_sqlite_slot_##name},
        // The table holds only string literals and addresses of globals, so it needs no work at
        // run time before the lookup starts.
        static const Function functions[] = {VELTO_LIBSQLITE_FUNCTIONS(VELTO_SQLITE_ENTRY)};
#undef VELTO_SQLITE_ENTRY
        // Returns only with every slot filled, since a failed open or lookup aborts inside. That
        // is why no error is passed back to the caller of an sqlite3 function.
        velto::OnDemand::bindAll(velto::SQLiteOnDemand::libraryFileName(), functions,
                                 std::size(functions));
    });
    // The assembly opener jumps to this address with the caller's arguments restored. For
    // sqlite3_open_v2 as the first call, the slot is that of sqlite3_open_v2, and the call
    // continues in the real function as if made directly.
    return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

namespace velto::SQLiteOnDemand {

// Reads a slot and leaves the library alone, whereas calling sqlite3_libversion() to find out
// would open it.
bool isOpen() {
    return __atomic_load_n(&velto_sqlite_slot_sqlite3_libversion, __ATOMIC_ACQUIRE) != nullptr;
}

// Lets a caller choose when to pay for loading the library. Any slot of the group would do as the
// argument, since the first bind fills them all and the returned address isn't used.
void open() {
    velto_sqlite_bind(&velto_sqlite_slot_sqlite3_libversion);
}

} // namespace velto::SQLiteOnDemand

#else // the build links SQLite itself: it is open from the start

namespace velto::SQLiteOnDemand {

bool isOpen() {
    return true;
}

// Nothing is left to open, but the function stays so that the same calls compile in both builds.
void open() {}

} // namespace velto::SQLiteOnDemand

#endif

namespace velto::SQLiteOnDemand {

// Outside the conditional part, so both builds can name the library; only the on-demand build
// hands the name to dlopen.
const char* libraryFileName() {
    return VELTO_LIBSQLITE_FILE_NAME;
}

} // namespace velto::SQLiteOnDemand
