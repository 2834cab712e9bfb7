// A subscription in a Redis query tab, through the running view on the local Redis server
// and the six-node cluster: the messages show in the grid while it listens. Before, the row
// count rose but only the "subscribe" row was shown until Stop.

#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/RunOutputView.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"

#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/style/Palette.h"
#include "testsupport/Streams.h"
#include "testsupport/ViewCheck.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Runs Redis commands from query tabs on live servers and checks what the widgets draw, not only
// what the model holds. Each test gives a model to a QueryEditorView, starts the model and polls
// the view until the expected rows or labels appear, then saves pictures and checks readability.
// Sessions come from environment variables; when they are missing the tests fail in CI and are
// passed over elsewhere. The subscription tests must stop the listening model before they wait for
// its run, as a subscription doesn't end by itself.
std::shared_ptr<DatabaseSession> clusterSession() {
    const auto host = env("VELTO_TEST_REDIS_CLUSTER_HOST");
    const auto port = env("VELTO_TEST_REDIS_CLUSTER_PORT");
    const auto password = env("VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    if (!host || !port || !password) {
        return nullptr;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Cluster");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = *host;
    profile.port = port->toInt();
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig(*password, std::nullopt));
    runTask(session->connect(), 60s, "connect to the cluster");
    // An EXPECT, because the fatal ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(session->redisCluster());
    return session;
}

// The session is held as a factory, because each case calls it twice, for a listener and a
// publisher. The snapshot name serves both the saved picture and the readability check.
struct Case {
    const char* name;
    std::function<std::shared_ptr<DatabaseSession>()> session;
    const char* variable;
    const char* snapshot;
};

} // namespace

TEST(QueryPubSubView, MessagesShowWhileTheTabListens) {
    const Case cases[] = {
        {"standalone", redisSession, "VELTO_TEST_REDIS_HOST", "query-redis-subscribe"},
        {"cluster", clusterSession, "VELTO_TEST_REDIS_CLUSTER_HOST",
         "query-redis-cluster-subscribe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto listener = c.session();
        // Publishing needs a session of its own: as the next test shows, a tab that shares the
        // listener's session waits until the subscription stops.
        auto publisher = c.session();
        if (!listener || !publisher) {
            if (inCI()) {
                // Records the failure without leaving the test, so the other case still runs.
                ADD_FAILURE() << c.variable << " is not set: the test server did not start";
            }
            continue;
        }
        // The random part keeps test runs that share a server from receiving each other's
        // messages.
        const QString channel =
            QStringLiteral("velto-pubsub-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
        ViewStores stores;
        QueryEditorModel model(QUuid::createUuid(), listener, QStringLiteral("Query 1"),
                               QStringLiteral("SUBSCRIBE ") + channel);
        // Declared after the stores and the model, so it is destroyed first and takes the view
        // with it while both still exist.
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new QueryEditorView(model, stores.environment());
        layout->addWidget(view);
        window.setMinimumWidth(narrowestTabWidth());
        window.resize(900, 600);
        window.show();

        model.run(true);
        // Looked up afresh at each call, as neither the output nor its grid need exist until the
        // first row arrives.
        auto grid = [&]() -> GridTableView* {
            RunOutputView* output = view->results()->output();
            return output ? output->findChild<GridTableView*>() : nullptr;
        };
        // Redis doesn't keep messages for later subscribers, so nothing may be published before
        // the subscribe row proves that the channel is open.
        ASSERT_TRUE(waitUntil([&] { return grid() && grid()->rowCount() == 1; }, 30s))
            << "the subscribe row";
        // Waits for each message before sending the next. The subscribe row counts too, so message
        // 3 brings the grid to 4 rows.
        for (int i = 1; i <= 3; ++i) {
            wait(publisher->primary()->query(
                     QStringLiteral("PUBLISH $1 $2"),
                     QList<std::optional<QString>>{channel, QStringLiteral("message %1").arg(i)}),
                 30s, "publish");
            EXPECT_TRUE(waitUntil([&] { return grid() && grid()->rowCount() == 1 + i; }, 30s))
                << "message " << i << " while listening; the grid shows "
                << (grid() ? grid()->rowCount() : -1) << " rows";
        }
        const StatementRunRef run = model.selectedRun();
        ASSERT_TRUE(run);
        EXPECT_EQ(run->status().kind, StatementRun::Status::Kind::running) << "still listening";
        // Row 0 is the subscribe reply, so row 3 is the third message. The result is kept in
        // chunks, and the lookup gives the chunk and the row within it. Column 2 is the payload,
        // after the kind and the channel.
        const auto [chunk, row] = run->result().row(3);
        EXPECT_EQ(chunk->value(row, 2), std::optional<QString>("message 3"));
        QTest::qWait(50);
        EXPECT_TRUE(window.grab().save(snapshotPath(QString::fromUtf8(c.snapshot))));
        expectReadableEverywhere(window, QString::fromUtf8(c.snapshot));

        model.stop();
        awaitRun(model);
        // Stopping must keep the rows already received, one for the subscription and three
        // messages. A missing grid gives -1 and fails the check.
        EXPECT_EQ(grid() ? grid()->rowCount() : -1, 4);
        listener->disconnect();
        publisher->disconnect();
    }
}

TEST(QueryPubSubView, ATabBehindASubscriptionSaysItWaitsUntilThatTabIsStopped) {
    // It said "Running… 20.50 s" with no reason while the other tab listened.
    auto session = redisSession();
    if (!session) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set; run scripts/test-servers start";
    }
    ViewStores stores;
    // Both models share one session, which is what makes the second wait. Only the waiting one
    // gets a view.
    QueryEditorModel listening(QUuid::createUuid(), session, QStringLiteral("News and alerts"),
                               QStringLiteral("SUBSCRIBE velto_news velto_alerts"));
    QueryEditorModel waiting(QUuid::createUuid(), session, QStringLiteral("Query 2"),
                             QStringLiteral("PING"));
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QueryEditorView(waiting, stores.environment());
    layout->addWidget(view);
    window.setMinimumWidth(narrowestTabWidth());
    window.resize(800, 600);
    window.show();

    listening.run(true);
    // The subscription must be running before PING starts, or PING could go first and never wait.
    ASSERT_TRUE(waitUntil([&] {
        return listening.selectedRun() &&
               listening.selectedRun()->status().kind == StatementRun::Status::Kind::running;
    }));
    waiting.run(true);
    ASSERT_TRUE(
        waitUntil([&] { return waiting.selectedRun() && waiting.selectedRun()->waitingFor(); }));
    const QString line = QString::fromUtf8(
        "Waiting until “News and alerts” is stopped: it listens on this connection until then");
    // Asks for a visible label with exactly this text, so one that is merely hidden after the wait
    // counts as gone. It is used for both the appearance and the disappearance of the line.
    const auto shown = [&] {
        for (const QLabel* label : window.findChildren<QLabel*>()) {
            if (label->isVisible() && label->text() == line) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(shown, 5s));
    const struct {
        const char* name;
        int width;
        bool dark;
    } looks[] = {{"query-waiting-800", 800, false},
                 {"query-waiting-1280-dark", 1280, true},
                 {"query-waiting-narrowest", narrowestTabWidth(), false}};
    for (const auto& look : looks) {
        // The palette belongs to the whole application, so the light one is put back after the
        // loop, for the check below and for later tests.
        Palette::applyToApp(look.dark ? Palette::darkAppearance() : Palette::lightAppearance());
        window.resize(look.width, 600);
        QTest::qWait(150);
        EXPECT_TRUE(window.grab().save(snapshotPath(QString::fromUtf8(look.name))));
    }
    Palette::applyToApp(Palette::lightAppearance());
    window.resize(800, 600);
    QTest::qWait(50);
    expectReadableEverywhere(window, QStringLiteral("query-waiting"));

    // The order matters: PING can finish only once the subscription has ended, so waiting for it
    // first would not return.
    listening.stop();
    awaitRun(listening);
    awaitRun(waiting);
    EXPECT_EQ(waiting.selectedRun()->status().kind, StatementRun::Status::Kind::done);
    EXPECT_FALSE(shown());
    session->disconnect();
}

TEST(QueryRedisErrorView, TheErrorCardSpeaksRedis) {
    // It read "SQLSTATE ERR" and "Detail: Redis error ERR": SQL words for a server without SQL.
    auto session = redisSession();
    if (!session) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set; run scripts/test-servers start";
    }
    const QString key =
        QStringLiteral("velto-errorcard-") + QUuid::createUuid().toString(QUuid::Id128).left(8);
    // GET on a list makes the server answer WRONGTYPE, the error the first row needs.
    wait(
        session->primary()->query(QStringLiteral("RPUSH $1 a"), QList<std::optional<QString>>{key}),
        30s, "a list");
    // Empty lines mark the generic code: the card must then not show "Redis error" at all, and the
    // snapshot's name ends in "err" instead of "code".
    const struct {
        const char* name;
        QString text;
        QStringList lines;
    } rows[] = {
        {"a code of its own",
         QStringLiteral("GET ") + key,
         {QStringLiteral("Operation against a key holding the wrong kind of value"),
          QStringLiteral("Redis error WRONGTYPE")}},
        {"the generic code", QStringLiteral("NOSUCHCOMMAND x"), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ViewStores stores;
        QueryEditorModel model(QUuid::createUuid(), session, QStringLiteral("Query 1"), row.text);
        QueryEditorView view(model, stores.environment());
        view.setMinimumWidth(narrowestTabWidth());
        view.resize(900, 600);
        view.show();
        model.run(true);
        awaitRun(model);
        RunOutputView* output = view.results()->output();
        ASSERT_TRUE(output);
        ASSERT_EQ(output->content(), RunOutputView::Content::error);
        QStringList shown;
        // Takes hidden labels too, so SQL wording is caught even where it isn't drawn.
        for (QLabel* label : output->findChildren<QLabel*>()) {
            shown << label->text();
        }
        const QString all = shown.join(u'\n');
        EXPECT_FALSE(all.contains(QStringLiteral("SQLSTATE"))) << all.toStdString();
        EXPECT_FALSE(all.contains(QStringLiteral("Detail:"))) << all.toStdString();
        for (const QString& line : row.lines) {
            // Matches a whole label, while the checks on the joined text find a part of any label.
            EXPECT_TRUE(shown.contains(line)) << line.toStdString() << " in " << all.toStdString();
        }
        if (row.lines.isEmpty()) {
            EXPECT_FALSE(all.contains(QStringLiteral("Redis error"))) << all.toStdString();
        }
        QTest::qWait(50);
        EXPECT_TRUE(view.grab().save(snapshotPath(QStringLiteral("query-redis-error-card-") +
                                                  (row.lines.isEmpty() ? "err" : "code"))));
        expectReadableEverywhere(view, QString::fromUtf8(row.name));
    }
    wait(session->primary()->query(QStringLiteral("DEL $1"), QList<std::optional<QString>>{key}),
         30s, "clean up");
    session->disconnect();
}
