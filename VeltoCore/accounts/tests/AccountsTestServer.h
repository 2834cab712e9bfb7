/*
 * Sets up a live server for account tests and clears it afterwards. SetUp has root create an
 * administrator, a shop database and an orders table, then connects a session as that
 * administrator, through which the tests work; signIn adds sessions and signInFailure probes a
 * password on a connection of its own. TearDown disconnects the added sessions, drops accounts
 * found by prefix through the main session, and leaves the administrator to root. The random
 * prefix ties these steps together, so a name without it would be left on the server.
 */
#pragma once

// The local MariaDB server for account tests. The server's own test user may not grant, so
// each fixture makes an administrator of its own through root on the Unix socket and
// signs the session in as it; every other account a test makes starts with `prefix` and is
// dropped through the session's primary, the administrator last through root.

#include "MySQLClient/MySQLConnection.h"
#include "VeltoCore/accounts/MySQLAccountServer.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/connections/MySQLSettings.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace velto::test {

/// The statements through the session's account server, as the accounts pane runs them,
/// written for `noBackslashEscapes`.
inline QCoro::Task<void> accountStatements(const std::shared_ptr<DatabaseSession>& session,
                                           QStringList statements,
                                           bool noBackslashEscapes = false) {
    // The flag must be the mode the statements were built for: their literals are read by it
    // before being rewritten for the session's current mode.
    return MySQLAccountServer::of(session).apply(std::move(statements), noBackslashEscapes);
}

class AccountsServer : public ::testing::Test {
protected:
    void SetUp() override {
        const auto host = env("VELTO_TEST_MARIADB_HOST");
        const auto socket = env("VELTO_TEST_MARIADB_SOCKET");
        const auto superpassword = env("VELTO_TEST_MARIADB_SUPERPASSWORD");
        // In CI a missing setting is a failure, so a server that did not start cannot pass as a
        // skipped test. Both ways leave SetUp before root is set.
        if (!host || !socket || !superpassword) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";
        }
        // Gives names such as acct1a2b3c4d_bob. Letters, digits and underscores need no backticks,
        // so the tests can expect role and database names written bare.
        prefix = QStringLiteral("acct") + QUuid::createUuid().toString(QUuid::Id128).left(8) + u'_';
        MySQLConfig rootConfig;
        rootConfig.host = QStringLiteral("localhost");
        rootConfig.address = socket;
        rootConfig.user = QStringLiteral("root");
        rootConfig.password = superpassword;
        rootConfig.tls = WireTLSMode::required; // a socket never starts TLS
        root = await(MySQLConnection::open(rootConfig, "accounts-test-root"), "root");
        // Hex digits only, so it can be placed in the hand-written literal below without escaping.
        adminPassword = QUuid::createUuid().toString(QUuid::Id128);
        await(root->queryAll(QStringLiteral("CREATE USER '%1admin'@'%' IDENTIFIED BY '%2'")
                                 .arg(prefix, adminPassword)),
              "admin");
        await(root->queryAll(
                  QStringLiteral("GRANT ALL PRIVILEGES ON *.* TO '%1admin'@'%' WITH GRANT OPTION")
                      .arg(prefix)),
              "admin grant");
        await(root->queryAll(QStringLiteral("CREATE DATABASE %1shop").arg(prefix)), "shop");
        await(root->queryAll(
                  QStringLiteral("CREATE TABLE %1shop.orders (a INT, b INT, c INT)").arg(prefix)),
              "orders");
        // Comes last, as the administrator must exist and hold its rights before it can sign in.
        session = signIn(prefix + "admin", adminPassword);
    }

    void TearDown() override {
        // GoogleTest calls TearDown after a skipped or failed SetUp too; with no root connection
        // nothing was created.
        if (!root) {
            return;
        }
        for (const auto& other : others) {
            other->disconnect();
        }
        if (session) {
            // Errors are swallowed here so that root still gets to remove the administrator and
            // the database below.
            try {
                QStringList drops;
                // Leaves out the administrator, which is the account running these drops.
                const PGStatementResult made = runTask(
                    session->metaQuery(QStringLiteral("SELECT User, Host, is_role FROM mysql.user "
                                                      "WHERE User LIKE '%1%' AND User <> '%1admin'")
                                           .arg(prefix),
                                       std::nullopt),
                    std::chrono::seconds(30), "made");
                for (int64_t row = 0; row < made.rowCount; ++row) {
                    const QString user = CellReaders::text(made, row, 0);
                    const QString host = CellReaders::text(made, row, 1);
                    // A MariaDB role has no host, so it is dropped by name alone.
                    drops << (CellReaders::text(made, row, 2) == "Y"
                                  ? QStringLiteral("DROP ROLE `%1`").arg(user)
                                  : QStringLiteral("DROP USER '%1'@'%2'").arg(user, host));
                }
                drops << QStringLiteral("DROP DATABASE IF EXISTS %1shop").arg(prefix);
                runTask(accountStatements(session, drops), std::chrono::seconds(30), "clean up");
            } catch (...) {
            }
            session->disconnect();
        }
        try {
            await(root->queryAll(QStringLiteral("DROP USER IF EXISTS '%1admin'@'%'").arg(prefix)),
                  "drop admin");
            // Repeats the drop above for the case where the session's clean-up failed; IF EXISTS
            // makes it harmless otherwise.
            await(root->queryAll(QStringLiteral("DROP DATABASE IF EXISTS %1shop").arg(prefix)),
                  "drop shop");
            await(root->close(), "close root");
        } catch (...) {
        }
    }

    ConnectionProfile profileFor(const QString& user) const {
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.name = QStringLiteral("Accounts test");
        profile.setEngine(DatabaseEngine::mysql);
        profile.host = env("VELTO_TEST_MARIADB_HOST").value_or("127.0.0.1");
        profile.port = env("VELTO_TEST_MARIADB_PORT").value_or("3306").toInt();
        profile.user = user;
        profile.sslMode = PGConnectionConfig::SSLMode::disable;
        return profile;
    }

    std::shared_ptr<DatabaseSession> signIn(const QString& user, const QString& password,
                                            std::function<void(ConnectionProfile&)> edit = {}) {
        ConnectionProfile profile = profileFor(user);
        if (edit) {
            // Runs before the configuration is derived from the profile, so a change such as
            // startupSQL reaches the new session.
            edit(profile);
        }
        auto made = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
        runTask(made->connect(), std::chrono::seconds(60), "connect");
        // The main session is made while session is still null, so it stays out of this list and
        // TearDown disconnects it separately, after its drops.
        if (made != session && session) {
            others.push_back(made);
        }
        return made;
    }

    /// Whether `user` signs in with exactly `password`.
    std::optional<PGError> signInFailure(const QString& user, const QString& password) {
        MySQLConfig config = mysqlConfig(profileFor(user).pgConfig(password, std::nullopt));
        try {
            auto connection = await(MySQLConnection::open(config, "accounts-test-user"), "user");
            await(connection->close(), "close user");
        } catch (const PGError& error) {
            // nullopt means the sign-in worked. Only a PGError counts as an answer; other
            // exceptions pass through to the test.
            return error;
        }
        return std::nullopt;
    }

    QString prefix;
    QString adminPassword;
    std::shared_ptr<DatabaseConnection> root;
    std::shared_ptr<DatabaseSession> session;
    std::vector<std::shared_ptr<DatabaseSession>> others;
};

} // namespace velto::test
