#pragma once

// Connections to the test servers and small helpers for the transfer tests.

#include "ClientCore/DatabaseConnection.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace velto::test {

/// A PostgreSQL or MariaDB connection to the test server; none when it is not configured.
std::shared_ptr<DatabaseConnection> connectPostgres();
std::shared_ptr<DatabaseConnection> connectMariaDB();
std::shared_ptr<DatabaseConnection> openSQLite(const QString& path);
void exec(const std::shared_ptr<DatabaseConnection>& c, const QString& sql);
/// The first cell of the last statement's first row.
std::optional<QString> scalar(const std::shared_ptr<DatabaseConnection>& c, const QString& sql);
void closeConnection(const std::shared_ptr<DatabaseConnection>& c);
QByteArray fileBytes(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

} // namespace velto::test

/// Skips (fails in CI) when the server's variables are missing.
#define VELTO_REQUIRE_CONNECTION(var, maker, what)                                                 \
    auto var = maker;                                                                              \
    if (!var) {                                                                                    \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << what << " is not configured: the test server did not start";                 \
        }                                                                                          \
        GTEST_SKIP() << what << " is not configured; run scripts/test-servers start";              \
    }
