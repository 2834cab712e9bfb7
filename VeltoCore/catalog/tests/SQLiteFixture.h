#pragma once

// SQLite fixture databases for the loader tests: a temporary file made with
// plain sqlite3 calls, then opened through the connection under test.

#include "ClientCore/DatabaseConnection.h"

#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace velto::test {

/// Runs `sql` (several statements) on the file directly, outside any connection.
inline void execOnFile(const QString& path, const char* sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        sqlite3_close(db);
        throw std::runtime_error("cannot open fixture");
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) {
        throw std::runtime_error("fixture SQL failed: " + message);
    }
}

/// A connection to the SQLite file at `path`.
std::shared_ptr<DatabaseConnection> openSQLite(const QString& path);

} // namespace velto::test
