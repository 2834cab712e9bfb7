#pragma once

// The local PostgreSQL server for role tests, signed in as its superuser: roles are the
// cluster's, so every role and schema a test makes starts with `prefix` and is dropped
// afterwards, through the primary (the meta connection only reads).

#include "VeltoCore/roles/DatabaseRole.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <gtest/gtest.h>

namespace velto::test {

class RolesServer : public ::testing::Test {
protected:
    void SetUp() override {
        VELTO_REQUIRE_POSTGRES_SUPERUSER(superuser);
        server = superuser;
        session = DatabaseSession::create(server.profile, server.config);
        runTask(session->connect(), std::chrono::seconds(60), "connect");
        ASSERT_TRUE(session->info());
        prefix = uniqueName(prefixStem()).toLower();
    }
    void TearDown() override {
        if (!session) {
            return;
        }
        if (session->isInTransaction()) {
            runTask(session->endTransaction(false), std::chrono::seconds(30), "rollback");
        }
        const QString sql =
            QString("DO $$DECLARE r record; BEGIN "
                    "EXECUTE 'DROP SCHEMA IF EXISTS %1 CASCADE'; "
                    "FOR r IN SELECT rolname FROM pg_roles WHERE rolname LIKE '%1%%' LOOP "
                    "EXECUTE format('DROP OWNED BY %I', r.rolname); "
                    "EXECUTE format('DROP ROLE %I', r.rolname); END LOOP; END$$")
                .arg(prefix);
        try {
            runTask(session->applyStatements({sql}, std::nullopt), std::chrono::seconds(30),
                    "clean up");
        } catch (...) {
        }
        session->disconnect();
    }
    /// Runs `text` on the primary as a change of its own.
    void run(const QString& text) {
        runTask(session->applyStatements({text}, std::nullopt), std::chrono::seconds(30), "setup");
    }
    /// What the test's role names start with, so that suites running beside it keep theirs.
    virtual const char* prefixStem() const = 0;

    PostgresServer server;
    std::shared_ptr<DatabaseSession> session;
    QString prefix;
};

} // namespace velto::test
