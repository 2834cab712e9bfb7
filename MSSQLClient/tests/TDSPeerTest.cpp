// The scripted TDS peer speaks real TDS: FreeTDS's tsql, an independent client, signs
// in to it (plain, with TLS for the login only, and with TLS throughout) and reads a
// result. The connection tests rely on this peer.

#include "TDSPeer.h"

#include "testsupport/TestEnv.h"

#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace velto::test;

// Each row starts its own peer, runs one tsql session against it, then checks both ends: what tsql
// printed and what the peer recorded.
TEST(TDSPeer, FreeTDSReadsAResult) {
    const QString tsql = QStandardPaths::findExecutable(QStringLiteral("tsql"));
    if (tsql.isEmpty()) {
        // Where inCI() holds, a missing tool is a failure, because a skip would let the run pass
        // without this check.
        if (inCI()) {
            FAIL() << "tsql (freetds-bin) is not installed";
        }
        GTEST_SKIP() << "tsql (freetds-bin) is not installed; run scripts/bootstrap";
    }
    struct Row {
        const char* name;
        int encryption;
        bool loginInTLS;
        bool batchInTLS;
    } rows[] = {
        {"no encryption", 2, false, false},
        {"TLS for the login only", 0, true, false},
        {"TLS throughout", 1, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The number is the peer's encryption setting: 2 keeps the session plain, 0 covers the
        // login only and 1 covers the whole session.
        QJsonObject scenario{{"encryption", row.encryption}, {"password", "secret"}};
        // A new peer per row starts with no recorded events, so the counts of exactly one below
        // belong to this session.
        TDSPeer peer(scenario);
        QProcess process;
        // The system environment is kept and only TDSVER is set on top, so that tsql asks for TDS
        // 7.4 whatever the machine's FreeTDS settings say.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TDSVER"), QStringLiteral("7.4"));
        process.setProcessEnvironment(environment);
        // Errors land in the same text as results, so a failed expectation prints them too.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(tsql,
                      {QStringLiteral("-H"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                       QString::number(peer.port()), QStringLiteral("-U"), QStringLiteral("sa"),
                       QStringLiteral("-P"), QStringLiteral("secret")});
        ASSERT_TRUE(process.waitForStarted(10000));
        // The "go" line sends the batch and "exit" ends tsql. Closing the channel afterwards gives
        // it end of input, so it can't sit waiting for more.
        process.write("SELECT two results\ngo\nexit\n");
        process.closeWriteChannel();
        ASSERT_TRUE(process.waitForFinished(30000));
        const QString output = QString::fromUtf8(process.readAll());
        EXPECT_EQ(process.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains(QLatin1String("(1 row affected)"))) << output.toStdString();
        // The newlines on both sides demand a line holding x alone, not an x inside some other
        // word.
        EXPECT_TRUE(output.contains(QLatin1String("\nx\n"))) << output.toStdString();

        const auto logins = peer.events(QStringLiteral("login7"));
        ASSERT_EQ(logins.size(), 1);
        EXPECT_EQ(logins[0][QStringLiteral("tls")].toBool(), row.loginInTLS);
        EXPECT_EQ(logins[0][QStringLiteral("password")].toString(), QStringLiteral("secret"));
        const auto batches = peer.events(QStringLiteral("batch"));
        ASSERT_EQ(batches.size(), 1);
        EXPECT_EQ(batches[0][QStringLiteral("tls")].toBool(), row.batchInTLS);
    }
}
