// The session over the scripted TDS peer (MSSQLClient/tests/tds_peer.py, written from
// [MS-TDS]; no SQL Server runs here): two signed-in connections, the meta's lock time-out,
// its read-only guard judging T-SQL, and the catalog published from the peer's replies to
// the ten catalog queries.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "MSSQLClient/tests/TDSPeer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Reads the prepared replies that each test hands to the peer under "catalog". The function
// returns a value, so it can't use ASSERT: a file that doesn't open is recorded as a failure and
// the test goes on with an empty array.
QJsonArray catalogReplies() {
    QFile file(QStringLiteral(VELTO_CATALOG_TEST_DATA "/mssql_catalog_replies.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QJsonDocument::fromJson(file.readAll()).array();
}

// The startup SQL is a marker: the first test looks for it to tell the primary's batches from the
// meta's. The password goes only into the config, so a test can pass a wrong one and leave the
// profile as it is.
std::shared_ptr<DatabaseSession> sessionFor(const TDSPeer& peer, const QString& password) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("SQL Server session test");
    profile.setEngine(DatabaseEngine::mssql);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = peer.port();
    profile.user = QStringLiteral("sa");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    profile.startupSQL = QStringLiteral("PRINT 'started'");
    return DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
}

// Keeps the peer's event order. The connection number is read with toInt(), which gives 0 for a
// missing field, so an event without a number would count towards connection 0.
QStringList batchesOf(const TDSPeer& peer, int connection) {
    QStringList texts;
    for (const QJsonObject& event : peer.events(QStringLiteral("batch"))) {
        if (event[QStringLiteral("connection")].toInt() == connection) {
            texts << event[QStringLiteral("text")].toString();
        }
    }
    return texts;
}

} // namespace

TEST(MSSQLSession, ConnectsSetsUpBothRolesAndPublishesTheCatalog) {
    TDSPeer peer(QJsonObject{{"catalog", catalogReplies()}});
    auto s = sessionFor(peer, QStringLiteral("secret"));
    runTask(s->connect(), 60s, "connect");
    // connect() reports failure through the state instead of throwing, so the state comes first.
    // The streamed message is evaluated only when the assertion fails, so the error is
    // dereferenced only then.
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();

    ASSERT_TRUE(s->mssqlSettings());
    EXPECT_EQ(s->mssqlSettings()->host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(s->mssqlSettings()->port, std::optional<int>(peer.port()));
    // The address stays empty on a direct connection; the tunnel test below is the case that fills
    // it.
    EXPECT_FALSE(s->mssqlSettings()->address);
    EXPECT_FALSE(s->effectiveConfig());
    EXPECT_FALSE(s->mysqlConfig());

    // A new session starts at generation 0, so 1 means the catalog was published exactly once
    // during the connect.
    EXPECT_EQ(s->catalogGeneration(), 1);
    EXPECT_FALSE(s->catalogError()) << s->catalogError()->toStdString();
    ASSERT_TRUE(s->catalog());
    EXPECT_TRUE(s->catalog()->detailsLoaded);
    EXPECT_FALSE(s->isLoadingCatalog());
    EXPECT_EQ(s->catalog()->serverName, QStringLiteral("SQL Server 2022 16.0.4135"));

    // Two sign-ins; the primary (opened first) ran the startup SQL, the meta took the lock
    // time-out and read the catalog.
    ASSERT_EQ(peer.events(QStringLiteral("login7")).size(), 2);
    QStringList first = batchesOf(peer, 0);
    QStringList second = batchesOf(peer, 1);
    // The lock time-out decides which list belongs to the meta, so the checks don't depend on how
    // the peer numbers the connections. If neither list has it, nothing is swapped and the check
    // on the second list fails. QStringList::contains compares whole entries, so the statement
    // must arrive as a batch of its own.
    if (first.contains("SET LOCK_TIMEOUT 5000")) {
        std::swap(first, second);
    }
    EXPECT_TRUE(first.contains("PRINT 'started'")) << first.join(" | ").toStdString();
    EXPECT_FALSE(first.contains("SET LOCK_TIMEOUT 5000"));
    EXPECT_TRUE(second.contains("SET LOCK_TIMEOUT 5000")) << second.join(" | ").toStdString();
    EXPECT_FALSE(second.contains("PRINT 'started'"));
    // Here the search is for a part of the text, as the version query is longer than the piece
    // looked for.
    EXPECT_TRUE(std::any_of(second.begin(), second.end(), [](const QString& text) {
        return text.contains("SERVERPROPERTY('ProductVersion')");
    }));

    // The meta's guard judges T-SQL: a write is refused before it reaches the peer.
    const qsizetype before = peer.events(QStringLiteral("batch")).size();
    EXPECT_THROW(await(s->meta()->queryAll("INSERT INTO dbo.customers VALUES (1)"), "meta write"),
                 PGError);
    const auto afterRefusal = peer.events(QStringLiteral("batch"));
    // Starts at the count taken before the write, so batches from the connect are left out. If the
    // refusal sent nothing at all, the loop has no rounds and passes.
    for (qsizetype i = before; i < afterRefusal.size(); ++i) {
        EXPECT_FALSE(afterRefusal[i][QStringLiteral("text")].toString().startsWith("INSERT"));
    }
    // A read still works after the refusal: the guard turned down the statement and left the
    // connection usable.
    EXPECT_NO_THROW(await(s->meta()->queryAll("SELECT 1"), "meta read"));
    s->disconnect();
}

TEST(MSSQLSession, ARefusedSignInFailsTheConnect) {
    // This peer is also given the password it expects, and the session signs in with another.
    TDSPeer peer(QJsonObject{{"catalog", catalogReplies()}, {"password", "secret"}});
    auto s = sessionFor(peer, QStringLiteral("wrong"));
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_FALSE(s->primary());
    EXPECT_FALSE(s->meta());
    EXPECT_TRUE(s->state().error->message.contains("Login failed"))
        << s->state().error->message.toStdString();
    // The settings stay readable after the failure, although neither connection was kept.
    EXPECT_TRUE(s->mssqlSettings());
}

// Through a tunnel a named instance is dropped: TCP goes straight to the tunnel's end
// (the peer's port stands in for it) and no Browser is asked.
TEST(MSSQLSession, ATunnelledNamedInstanceGoesStraightToTheTunnelsEnd) {
    TDSPeer peer(QJsonObject{{"catalog", catalogReplies()}});
    // The test calls the engine row's open function itself, without a session, so that it can set
    // the tunnel port by hand.
    const SessionEngineRow* row = SessionEngines::row(DatabaseEngine::mssql);
    ASSERT_TRUE(row);
    ConnectionProfile profile;
    profile.setEngine(DatabaseEngine::mssql);
    // The top-level domain "invalid" is reserved and never resolves, so the open can succeed only
    // if this name isn't looked up. The escaped backslash separates the host from the instance
    // name.
    profile.host = QStringLiteral("sqlhost.invalid\\REPORTS");
    profile.user = QStringLiteral("sa");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    SessionOpenRequest request;
    request.profile = profile;
    request.config = profile.pgConfig(QStringLiteral("secret"), std::nullopt);
    request.labelBase = QStringLiteral("tunnelled");
    request.tunnelPort = peer.port();
    std::optional<MSSQLConfig> recorded;
    // Captures by reference: the variable must live until the open has finished, which runTask
    // waits for.
    request.recordMSSQLSettings = [&](MSSQLConfig config) { recorded = config; };
    request.recordEffectiveConfig = [](std::optional<PGConnectionConfig>) {};
    const OpenedConnections opened = runTask(row->open(request), 30s, "open");
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->address, std::optional<QString>("127.0.0.1"));
    EXPECT_EQ(recorded->port, std::optional<int>(peer.port()));
    EXPECT_FALSE(recorded->instance);
    // The host keeps the profile's name while the address says where the socket goes, so the two
    // differ behind a tunnel.
    EXPECT_TRUE(recorded->host.startsWith("sqlhost.invalid"));
    ASSERT_TRUE(opened.primary);
    ASSERT_TRUE(opened.meta);
    EXPECT_EQ(peer.events(QStringLiteral("login7")).size(), 2);
    // No session owns these connections, so the test closes both itself.
    await(opened.primary->close(), "close primary");
    await(opened.meta->close(), "close meta");
}
