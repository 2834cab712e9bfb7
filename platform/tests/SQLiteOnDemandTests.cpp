// SQLite opens on its first call, not at start, and its functions then work as if called
// directly, the variadic ones too.

#include "platform/SQLiteOnDemand.h"
#include "platform/tests/LoadedLibrary.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>

using namespace velto;

TEST(SQLiteOnDemand, OpensOnTheFirstCall) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "this build links the library itself";
#endif
    // These checks hold only while nothing in the process has called SQLite, so they come before
    // the first sqlite3 call.
    EXPECT_FALSE(isLoaded(SQLiteOnDemand::libraryFileName()))
        << "linking the program's code must not load SQLite";
    EXPECT_FALSE(SQLiteOnDemand::isOpen());

    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    EXPECT_TRUE(SQLiteOnDemand::isOpen());
    EXPECT_TRUE(isLoaded(SQLiteOnDemand::libraryFileName()));

    // Starts at -1, so a 1 afterwards shows that both variadic arguments, the value and the
    // address, reached the library.
    int defensive = -1;
    EXPECT_EQ(sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &defensive), SQLITE_OK);
    EXPECT_EQ(defensive, 1);

    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT ?1 || '-' || sqlite_version()", -1, &statement, nullptr),
        SQLITE_OK);
    // SQLITE_STATIC makes no copy, which suits a literal that outlives the statement.
    ASSERT_EQ(sqlite3_bind_text(statement, 1, "velto", -1, SQLITE_STATIC), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // The text belongs to the statement, so it's compared before finalize. Both sides take the
    // version from the loaded library, so no number is fixed here.
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
              "velto-" + std::string(sqlite3_libversion()));
    EXPECT_EQ(sqlite3_finalize(statement), SQLITE_OK);
    EXPECT_EQ(sqlite3_close_v2(db), SQLITE_OK);
}
