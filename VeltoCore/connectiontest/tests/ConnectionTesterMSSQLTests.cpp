// The connection tester over the scripted TDS peer (MSSQLClient/tests/tds_peer.py, written
// from [MS-TDS]; no SQL Server runs here): the probe and the dry-run startup SQL in its
// rolled-back frame, the engine's refusal unchanged, and a named instance reached through
// the local sshd by the tunnel's port alone.

#include "VeltoCore/connectiontest/ConnectionTester.h"
#include "VeltoCore/connectiontest/tests/TesterServers.h"

#include "MSSQLClient/tests/TDSPeer.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

ConnectionProfile profileFor(const TDSPeer& peer, const QString& host) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("SQL Server tester test");
    profile.setEngine(DatabaseEngine::mssql);
    profile.host = host;
    profile.port = peer.port();
    profile.user = QStringLiteral("sa");
    profile.sslMode = ConnectionProfile::SSLMode::disable;
    profile.startupSQL = QStringLiteral("PRINT 'started'");
    return profile;
}

QStringList batches(const TDSPeer& peer) {
    QStringList texts;
    for (const QJsonObject& event : peer.events(QStringLiteral("batch"))) {
        texts << event[QStringLiteral("text")].toString();
    }
    return texts;
}

ConnectionTester::Answer run(const ConnectionProfile& profile, const QString& password,
                             ConnectionTester::Ask ask = std::nullopt) {
    return runTask(ConnectionTester::test(profile, password, std::nullopt, std::move(ask)), 120s,
                   "SQL Server test");
}

TEST(ConnectionTesterMSSQL, ProbesDryRunsTheStartupSQLAndReportsNoCluster) {
    TDSPeer peer(QJsonObject{{"password", "secret"}});
    const auto report =
        reportOf(run(profileFor(peer, QStringLiteral("127.0.0.1")), QStringLiteral("secret")));
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->cluster) << "a SQL Server report never has one";
    EXPECT_FALSE(report->sshHost);
    EXPECT_GT(report->latency.count(), 0);
    EXPECT_EQ(peer.events(QStringLiteral("login7")).size(), 1) << "one connection";
    // After the client's own session set-up: the probe, then the framed startup SQL.
    const QStringList sent = batches(peer);
    EXPECT_EQ(sent.mid(sent.indexOf("SELECT 1")),
              QStringList({"SELECT 1", "BEGIN TRANSACTION", "PRINT 'started'",
                           "IF @@TRANCOUNT > 0 ROLLBACK TRANSACTION"}));
}

TEST(ConnectionTesterMSSQL, ARefusedLoginIsTheEnginesOwnError) {
    TDSPeer peer(QJsonObject{{"password", "secret"}});
    const auto answer = run(profileFor(peer, QStringLiteral("127.0.0.1")), QStringLiteral("nope"));
    ASSERT_TRUE(std::holds_alternative<PGError>(answer));
    const PGError& error = std::get<PGError>(answer);
    EXPECT_TRUE(error.message.contains("Login failed for user 'sa'."))
        << error.message.toStdString();
    EXPECT_FALSE(error.message.contains("nope"));
    EXPECT_TRUE(batches(peer).isEmpty()) << "nothing ran";
}

TEST(ConnectionTesterMSSQL, ANamedInstanceThroughSSHUsesTheTunnelsPort) {
    auto ssh = sshTarget();
    if (!ssh) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_SSH_* is not set: the sshd did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_SSH_* is not set";
    }
    TDSPeer peer(QJsonObject{{"password", "secret"}});
    // Directly, the instance would send the client to the Browser; through the tunnel it
    // is dropped and the tunnel's port is the server's.
    ConnectionProfile profile = profileFor(peer, QStringLiteral("127.0.0.1\\SQLEXPRESS"));
    profile.ssh = ssh->config;
    const auto report = reportOf(run(profile, QStringLiteral("secret"), ssh->ask()));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->sshHost, ssh->config.host);
    EXPECT_FALSE(report->cluster);
    EXPECT_EQ(peer.events(QStringLiteral("login7")).size(), 1);
}

} // namespace
