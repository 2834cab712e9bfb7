/*
 * Gives tests live MariaDB connections and short ways to run SQL on them. A test derives from
 * MariaDBTest and picks a Route; open takes it through serverConfig and openWith to a connection,
 * and all, scalar and failure then block on the coroutine calls under a time limit. Connections
 * opened this way are kept in opened, which TearDown closes and empties.
 */
#pragma once

// Helpers for tests against the local MariaDB (scripts/test-servers): its three ways in
// (TCP, the Unix socket, verified TLS) and small readers of results and streams.

#include "MySQLClient/MySQLConnection.h"
#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>

namespace velto::test {

using namespace std::chrono_literals;

enum class Route { tcp, socket, tls };

inline const char* routeName(Route r) {
    return r == Route::tcp ? "TCP" : r == Route::socket ? "Unix socket" : "verified TLS";
}

/// The test server's settings for one route; nothing when the server isn't running.
inline std::optional<MySQLConfig> serverConfig(Route route) {
    const auto host = env("VELTO_TEST_MARIADB_HOST");
    if (!host) {
        return std::nullopt;
    }
    MySQLConfig c;
    c.host = *host;
    // An unset or non-numeric port becomes 0.
    c.port = env("VELTO_TEST_MARIADB_PORT").value_or("0").toInt();
    c.user = env("VELTO_TEST_MARIADB_USER").value_or(QString());
    // Password and database are assigned as optionals, so an unset variable stays distinct from an
    // empty value; an unset user becomes an empty string.
    c.password = env("VELTO_TEST_MARIADB_PASSWORD");
    c.database = env("VELTO_TEST_MARIADB_DATABASE");
    // Shorter than the 20 s openWith waits, so the connection's own timeout can report first.
    c.connectTimeout = 10s;
    switch (route) {
    case Route::tcp:
        c.tls = WireTLSMode::disabled;
        break;
    case Route::socket:
        // The configured host gives way to localhost and the socket's path goes into address; the
        // port read above stays set.
        c.host = QStringLiteral("localhost");
        c.address = env("VELTO_TEST_MARIADB_SOCKET");
        c.tls = WireTLSMode::required; // a socket never starts TLS
        break;
    case Route::tls:
        c.tls = WireTLSMode::verifyIdentity;
        c.caFile = env("VELTO_TEST_MARIADB_CA");
        break;
    }
    return c;
}

class MariaDBTest : public ::testing::Test {
protected:
    std::vector<std::shared_ptr<MySQLConnection>> opened;

    void SetUp() override {
        VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
        (void)host;
    }
    // The queue may hold the last reference a moment after the test let go.
    void TearDown() override {
        // Bound by reference: a copy would hold a second reference itself, and the count below
        // could not fall to 1.
        for (auto& c : opened) {
            waitVoid(c->close());
            // Polls for at most 1000 × 5 ms = 5 s per connection, then goes on without failing the
            // test.
            for (int i = 0; i < 1000 && c.use_count() > 1; ++i) {
                spinFor(5ms);
            }
        }
        opened.clear();
    }
    std::shared_ptr<MySQLConnection> open(Route route = Route::tcp,
                                          const QString& label = QStringLiteral("test")) {
        // Dereferencing needs VELTO_TEST_MARIADB_HOST to be set, which SetUp asks for.
        return openWith(*serverConfig(route), label);
    }
    std::shared_ptr<MySQLConnection> openWith(const MySQLConfig& config,
                                              const QString& label = QStringLiteral("test")) {
        auto c = wait(MySQLConnection::open(config, label), 20s, "open");
        // Reached only when the open succeeded; a failed one throws from wait and leaves nothing
        // to close.
        opened.push_back(c);
        return c;
    }
    // Returns the PGError the open threw; other exception types pass through. If the open
    // succeeds, the test is marked failed but runs on with a default error, and TearDown still
    // closes the connection.
    PGError openError(const MySQLConfig& config) {
        try {
            openWith(config);
        } catch (const PGError& error) {
            return error;
        }
        ADD_FAILURE() << "open did not fail";
        return {};
    }
    QList<PGStatementResult> all(const std::shared_ptr<DatabaseConnection>& c, const QString& sql,
                                 const StatementParameters& parameters = std::nullopt) {
        return wait(c->queryAll(sql, parameters), 30s, "queryAll");
    }
    std::optional<QString> scalar(const std::shared_ptr<DatabaseConnection>& c, const QString& sql,
                                  const StatementParameters& parameters = std::nullopt) {
        const PGStatementResult r = wait(c->query(sql, parameters), 30s, "query");
        // An empty result has no cell to read, so it must be ruled out before taking the first
        // chunk.
        if (r.rowCount == 0) {
            return std::nullopt;
        }
        return r.chunks.first()->value(0, 0);
    }
    PGError failure(const std::shared_ptr<DatabaseConnection>& c, const QString& sql,
                    const StatementParameters& parameters = std::nullopt) {
        try {
            all(c, sql, parameters);
        } catch (const PGError& error) {
            return error;
        }
        ADD_FAILURE() << "statement did not fail: " << sql.toStdString();
        return {};
    }
};

} // namespace velto::test
