// The assistant on a database of its own on the local PostgreSQL server, holding
// public.orders with a row no request may carry. The velto program itself, offscreen in a
// temporary home, runs a failing cast and sends Fix with Claude to the local mock: the key
// comes from the keyring on the test's private session bus and the mock's CA only through
// SSL_CERT_FILE, as a user's own bundle would. And a table tab on public.orders.

#include "Velto/assistant/AssistantComposer.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/assistant/AssistantPanel.h"
#include "Velto/assistant/PayloadSheet.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/StatementRun.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableTab.h"

#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoCore/assistant/KeychainAPIKeyStore.h"
#include "VeltoCore/assistant/tests/ClaudeMock.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/editor/ReadOnlyTextView.h"
#include "platform/UserDefaults.h"

#include "testsupport/PrivateHome.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"
#include "testsupport/ViewCheck.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;

const QString kKey = QStringLiteral("sk-ant-api03-fromthekeyring5678");

QCoro::Task<void> connectSession(std::shared_ptr<DatabaseSession> s) {
    co_await s->connect();
}

QCoro::Task<void> execute(std::shared_ptr<DatabaseSession> s, QString sql) {
    co_await s->queryOnPrimary(sql, std::nullopt);
}

struct Server {
    QString host, port, user, password, database;
};

std::shared_ptr<DatabaseSession> sessionOn(const Server& server, const QString& database) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.host = server.host;
    p.port = server.port.toInt();
    p.user = server.user;
    p.database = database;
    p.sslMode = PGConnectionConfig::SSLMode::disable;
    p.readOnlyOverride = false;
    auto s = DatabaseSession::create(p, p.pgConfig(server.password, std::nullopt));
    test::runTask(connectSession(s), 60s, "connect");
    return s->state() == DatabaseSession::State::connected() ? s : nullptr;
}

// A libpq password file field: ":" and "\" escaped.
QString passField(QString v) {
    return v.replace("\\", "\\\\").replace(":", "\\:");
}

// A database of its own, so the schema sent is the one checked, dropped at the end.
class AssistantPostgres : public ::testing::Test {
protected:
    void SetUp() override {
        VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
        VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
        VELTO_REQUIRE_ENV(user, "VELTO_TEST_PG_USER");
        VELTO_REQUIRE_ENV(password, "VELTO_TEST_PG_PASSWORD");
        VELTO_REQUIRE_ENV(database, "VELTO_TEST_PG_DATABASE");
        server = Server{host, port, user, password, database};
        name = test::uniqueName("velto_assistant").toLower();
        admin = sessionOn(server, database);
        ASSERT_TRUE(admin);
        test::runTask(execute(admin, "CREATE DATABASE " + name), 60s, "create");
        auto seed = sessionOn(server, name);
        ASSERT_TRUE(seed);
        test::runTask(execute(seed, "CREATE TABLE orders (id int PRIMARY KEY, note text,"
                                    " placed_at timestamptz NOT NULL DEFAULT now());"
                                    "INSERT INTO orders VALUES (1, 'row-secret-7341')"),
                      60s, "seed");
        seed->disconnect();
    }
    void TearDown() override {
        AssistantModel::useSharedSettings(nullptr);
        if (!admin) {
            return;
        }
        try {
            test::runTask(execute(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"), 60s,
                          "drop");
        } catch (const std::exception&) {
        }
        admin->disconnect();
    }

    Server server;
    QString name;
    std::shared_ptr<DatabaseSession> admin;
};

TEST_F(AssistantPostgres, TheProgramSendsAFixWithTheKeyringKeyToTheMockItsBundleTrusts) {
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        << "runs under platform/tests/with-keyring.sh";
    const QString& host = server.host;
    const QString& port = server.port;
    const QString& user = server.user;
    const QString& password = server.password;
    KeychainAPIKeyStore().save(kKey);
    test::ClaudeMock mock;
    ASSERT_TRUE(mock.ok);

    QTemporaryDir home;
    QProcessEnvironment env = test::privateHomeEnvironment(home, "com.dunfeltix.Velto.*.info=true");
    env.insert("DBUS_SESSION_BUS_ADDRESS", qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    env.insert("VELTO_AUTOMATION", "1");
    env.insert("SSL_CERT_FILE", mock.dir.filePath("ca.pem"));
    const QString passFile = home.filePath("pgpass");
    {
        QFile file(passFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString("%1:%2:*:%3:%4\n")
                       .arg(passField(host), port, passField(user), passField(password))
                       .toUtf8());
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    env.insert("PGPASSFILE", passFile);
    QUrl url;
    url.setScheme("postgresql");
    url.setUserName(user);
    url.setHost(host);
    url.setPort(port.toInt());
    url.setPath("/" + name);
    url.setQuery("sslmode=disable");
    const QStringList args = {"-VeltoAutoconnect",   url.toString(),
                              "-VeltoClaudeURL",     mock.url("answer").toString(),
                              "-VeltoQuery",         "SELECT 'abc'::int",
                              "-VeltoRunQuery",      "yes",
                              "-VeltoAssistantFix",  "yes",
                              "-VeltoAssistantSend", "yes",
                              "-VeltoSnapshotDir",   home.filePath("shots"),
                              "-VeltoSnapshotDelay", "10",
                              "-VeltoSnapshotExit",  "yes"};
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QCoreApplication::applicationDirPath() + "/velto", args);
    const auto records = mock.take(1, 40s);
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished();
    }
    const QString err = QString::fromUtf8(app.readAllStandardError());
    const QString out = QString::fromUtf8(app.readAllStandardOutput());
    EXPECT_EQ(app.exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains(kKey) || out.contains(kKey)) << "the key is never logged";
    ASSERT_EQ(records.size(), 1u) << err.toStdString();
    const auto& record = records[0];
    EXPECT_EQ(record["path"], "/answer/v1/messages");
    QString sentKey;
    for (const auto& header : record["headers"]) {
        if (header[0] == "x-api-key") {
            sentKey = QString::fromStdString(header[1].get<std::string>());
        }
    }
    EXPECT_EQ(sentKey, kKey) << "the keyring's key, to a loopback address only";
    const QString sent = QString::fromStdString(record["body"].get<std::string>());
    EXPECT_TRUE(sent.contains("invalid input syntax for type integer"));
    EXPECT_TRUE(sent.contains("orders")) << "the schema goes";
    EXPECT_FALSE(sent.contains("row-secret-7341")) << "its rows never do";
    EXPECT_TRUE(QDir(home.filePath("shots")).entryList({"*.png"}).size() == 1) << out.toStdString();

    // The same tab in this process, on the same database: its payload sheet shows the masked
    // key last and exactly the body the program sent.
    auto session = sessionOn(server, name);
    ASSERT_TRUE(session);
    test::runTask(session->reloadCatalog(), 30s, "load the catalog");
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    AssistantSettings settings(std::make_shared<KeychainAPIKeyStore>(), mock.url("answer"),
                               defaults, ClaudeNetwork::create({mock.caPEM}));
    AssistantModel::useSharedSettings(&settings);
    test::ViewStores stores;
    auto model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), session, "Query 1",
                                                    "SELECT 'abc'::int");
    QueryEditorView view(*model, stores.environment());
    view.resize(1200, 760);
    view.show();
    model->run(true);
    test::awaitRun(*model);
    ASSERT_FALSE(model->runs().isEmpty());
    model->askAssistantAboutError(*model->runs().last());
    model->assistant().setShowPayload(true);
    auto* panel = view.findChild<AssistantPanel*>();
    ASSERT_TRUE(panel && panel->payloadSheet());
    const QStringList head = panel->payloadSheet()->shownHead();
    ASSERT_FALSE(head.isEmpty());
    EXPECT_EQ(head.last(), "x-api-key: sk-ant-…5678");
    EXPECT_EQ(panel->payloadSheet()->body()->text(), sent);
    panel->payloadSheet()->grab().save(test::snapshotPath("assistant-launch-payload"));
    test::expectReadableEverywhere(*panel->payloadSheet(), QStringLiteral("the payload sheet"));
    test::expectReadableEverywhere(view, QStringLiteral("the query tab asking about its error"));
    model->assistant().setShowPayload(false);
    AssistantModel::useSharedSettings(nullptr);
    session->disconnect();
    KeychainAPIKeyStore().remove();
}

TEST_F(AssistantPostgres, ATableTabOnOrdersOffersItsSuggestionsAndItsFilter) {
    auto session = sessionOn(server, name);
    ASSERT_TRUE(session);
    test::runTask(session->reloadCatalog(), 30s, "load the catalog");
    const auto relation = session->catalog()->relationNamed("public", "orders");
    ASSERT_TRUE(relation);
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    AssistantSettings settings(std::make_shared<InMemoryAPIKeyStore>(kKey),
                               QUrl("https://127.0.0.1:9/none"), defaults);
    AssistantModel::useSharedSettings(&settings);
    auto table = TableTab::make(session, *relation, QList<ColumnFilter>{}, 100);
    AssistantModel& model = *table->assistant();
    AssistantPanel panel(model);
    QObject::connect(table.get(), &TableBrowserModel::queryChanged, &panel,
                     [&panel] { panel.tabChanged(); });
    panel.resize(360, 640);
    panel.show();
    auto* about = panel.contextCard()->findChild<QLabel*>(QStringLiteral("text"));
    ASSERT_TRUE(about);
    EXPECT_TRUE(panel.contextCard()->isVisible());
    EXPECT_EQ(about->text(), "About public.orders");
    const auto suggestions = panel.suggestionButtons();
    ASSERT_EQ(suggestions.size(), 4);
    QStringList names;
    for (const QPushButton* button : suggestions) {
        names << button->accessibleName();
    }
    EXPECT_TRUE(names.contains("Count orders rows per day for the last 30 days"))
        << names.join(" | ").toStdString();
    EXPECT_FALSE(panel.composer()->includeToggle()->isVisibleTo(&panel));

    table->setDraftFilters({ColumnFilter::make("id", FilterOperator::greater, "0")});
    table->applyFilters();
    EXPECT_TRUE(panel.composer()->includeToggle()->isVisibleTo(&panel));
    EXPECT_EQ(panel.composer()->includeToggle()->text(), "Include the table’s filter");
    panel.grab().save(test::snapshotPath("assistant-table-postgres"));
    test::expectReadableEverywhere(panel, QStringLiteral("the assistant beside orders"));
    AssistantModel::useSharedSettings(nullptr);
    session->disconnect();
}

} // namespace
} // namespace velto
