// The whole road of a fix question, in process: a query tab on the local PostgreSQL server
// runs a failing statement, the error card's Fix with Claude opens the panel, the payload
// sheet shows the request, and Send posts exactly those bytes to the local mock.

#include "Velto/assistant/APIKeyForm.h"
#include "Velto/assistant/AssistantComposer.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/assistant/AssistantPanel.h"
#include "Velto/assistant/ExchangeView.h"
#include "Velto/assistant/PayloadSheet.h"
#include "Velto/assistant/SegmentView.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/RunOutputView.h"
#include "testsupport/ViewCheck.h"

#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoCore/assistant/tests/ClaudeMock.h"
#include "VeltoUI/editor/ReadOnlyTextView.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLTextView.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using velto::test::expectReadableEverywhere;

namespace velto {
namespace {

using namespace std::chrono_literals;

TEST(AssistantEndToEnd, AFailedCastIsSentForFixingAsThePreviewShowsIt) {
    VELTO_REQUIRE_PG_SESSION(session);
    test::ClaudeMock mock;
    ASSERT_TRUE(mock.ok);
    // A table with a row the request must never carry.
    auto setup =
        test::makeTab(session, "DROP TABLE IF EXISTS assistant_e2e;\n"
                               "CREATE TABLE assistant_e2e (id int PRIMARY KEY, note text);\n"
                               "INSERT INTO assistant_e2e VALUES (1, 'row-secret-7341')");
    setup->run(true);
    test::awaitRun(*setup.model);
    test::runTask(session->reloadCatalog(), 30s, "load the catalog");
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("defaults.json"));
    AssistantSettings settings(
        std::make_shared<InMemoryAPIKeyStore>(QStringLiteral("sk-ant-api03-secretsecret1234")),
        mock.url("answer"), defaults, ClaudeNetwork::create({mock.caPEM}));
    AssistantModel::useSharedSettings(&settings);

    test::ViewStores stores;
    auto model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), session, "Query 1",
                                                    "SELECT 'abc'::int");
    QueryEditorView view(*model, stores.environment());
    view.resize(1200, 760);
    view.show();
    model->run(true);
    test::awaitRun(*model);
    ASSERT_TRUE(view.results()->output());
    auto* card = view.results()->output()->findChild<ErrorCard*>();
    ASSERT_TRUE(card);
    ASSERT_TRUE(card->fixButton()->isEnabled());
    card->fixButton()->click();
    AssistantModel& assistant = model->assistant();
    ASSERT_TRUE(assistant.isPresented());
    auto* panel = view.findChild<AssistantPanel*>();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(assistant.context().asFix());

    assistant.setShowPayload(true);
    ASSERT_TRUE(panel->payloadSheet());
    const QString body = panel->payloadSheet()->body()->text();
    const QStringList head = panel->payloadSheet()->shownHead();
    ASSERT_FALSE(head.isEmpty());
    EXPECT_EQ(head.last(), "x-api-key: sk-ant-…1234");
    EXPECT_TRUE(body.contains("invalid input syntax for type integer"));
    EXPECT_TRUE(body.contains("assistant_e2e")) << "the schema goes";
    EXPECT_FALSE(body.contains("row-secret-7341")) << "its rows never do";
    assistant.setShowPayload(false);

    assistant.send();
    ASSERT_TRUE(test::waitUntil([&] { return !assistant.isInFlight(); }, 20s));
    const auto records = mock.take(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(QString::fromStdString(records[0]["body"].get<std::string>()), body);
    panel->flush();
    ASSERT_EQ(panel->exchangeViews().size(), 1);
    view.grab().save(test::snapshotPath("assistant-end-to-end-fix"));
    expectReadableEverywhere(view, QStringLiteral("AssistantEndToEndTests.cpp:85"));
    AssistantModel::useSharedSettings(nullptr);
    setup.type("DROP TABLE assistant_e2e");
    setup->run(true);
    test::awaitRun(*setup.model);
}

// A query tab in a window as the workspace makes it: the menu bar's Run Statement on
// Ctrl+Return, the assistant's panel beside the editor, a SQLite session with one table.
struct AssistantQueryWindow {
    explicit AssistantQueryWindow(const QString& sql, std::optional<QString> key,
                                  const QUrl& service, std::shared_ptr<ClaudeNetwork> network = {})
        : defaults(dir.filePath("defaults.json")),
          settings(std::make_shared<InMemoryAPIKeyStore>(key), service, defaults,
                   std::move(network)) {
        AssistantModel::useSharedSettings(&settings);
        session = test::sqliteSession(dir.filePath("shop.sqlite"));
        auto setup = test::makeTab(session, "CREATE TABLE orders (id integer PRIMARY KEY)");
        setup->run(true);
        test::awaitRun(*setup.model);
        test::runTask(session->reloadCatalog(), 30s, "load the catalog");
        model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), session, "Query 1", sql);
        auto* layout = new QVBoxLayout(&window);
        view = new QueryEditorView(*model, stores.environment());
        layout->addWidget(view);
        QObject::connect(&run, &QShortcut::activated, model.get(), [this] { model->run(false); });
        window.resize(1200, 760);
        window.show();
        window.activateWindow();
    }
    ~AssistantQueryWindow() { AssistantModel::useSharedSettings(nullptr); }

    SQLTextView* editor() const { return view->editor()->textView(); }
    AssistantPanel* panel() const { return view->findChild<AssistantPanel*>(); }

    QTemporaryDir dir;
    UserDefaults defaults;
    AssistantSettings settings;
    std::shared_ptr<DatabaseSession> session;
    test::ViewStores stores;
    std::unique_ptr<QueryEditorModel> model;
    QWidget window;
    QueryEditorView* view = nullptr;
    QShortcut run{QKeySequence(Qt::CTRL | Qt::Key_Return), &window};
};

// Without a key the field takes no text. Opening the assistant or clicking the field put the
// focus in the key's field, so a question typed there went to the service as a key on
// Return; the focus now stays in the panel, and what is typed reaches neither the key's
// field nor the query that runs next.
TEST(AssistantInAQueryTab, WithoutAKeyTypingReachesNeitherTheKeyFieldNorTheEditor) {
    AssistantQueryWindow w("SELECT 1", std::nullopt, QUrl("https://127.0.0.1:9/"));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    ASSERT_TRUE(test::waitUntil([&] { return w.editor()->hasFocus(); }));
    w.model->assistant().present(AssistantModel::Context::ask());
    AssistantPanel* panel = w.panel();
    ASSERT_TRUE(panel && panel->keyForm());
    QApplication::processEvents();
    QPlainTextEdit* prompt = panel->composer()->prompt();
    QLineEdit* keyField = panel->keyForm()->keyField();
    EXPECT_FALSE(prompt->isEnabled());
    EXPECT_EQ(prompt->placeholderText(),
              "Claude needs your Anthropic API key: add it above, or in Settings → AI.");
    const auto typeAQuestion = [&](const char* how) {
        SCOPED_TRACE(how);
        QWidget* focused = QApplication::focusWidget();
        ASSERT_TRUE(focused);
        EXPECT_NE(focused, keyField);
        EXPECT_NE(focused, w.editor());
        EXPECT_TRUE(panel->isAncestorOf(focused) || focused == panel);
        QTest::keyClicks(focused, "how many orders?");
        QTest::keyClick(focused, Qt::Key_Return);
        QApplication::processEvents();
        EXPECT_EQ(keyField->text(), "");
        EXPECT_EQ(panel->keyForm()->saveButton()->text(), "Save") << "no key check started";
        EXPECT_FALSE(w.settings.hasKey());
        EXPECT_EQ(w.model->editor().text(), "SELECT 1");
        EXPECT_TRUE(w.model->assistant().exchanges().isEmpty());
    };
    typeAQuestion("opened with no key");

    w.editor()->setFocus();
    QTest::mouseClick(prompt->viewport(), Qt::LeftButton);
    typeAQuestion("the field clicked");
    QApplication::processEvents();
    panel->grab().save(test::snapshotPath("assistant-composer-without-key"));
}

// Focus decides what Ctrl+Return means: in the assistant's box it sends, in the editor it
// runs; the two never cancel each other out.
TEST(AssistantInAQueryTab, CtrlReturnSendsFromTheBoxAndRunsFromTheEditor) {
    test::ClaudeMock mock;
    ASSERT_TRUE(mock.ok);
    AssistantQueryWindow w("SELECT count(*) FROM orders",
                           QStringLiteral("sk-ant-api03-abcdef123456"), mock.url("answer"),
                           ClaudeNetwork::create({mock.caPEM}));
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    AssistantModel& assistant = w.model->assistant();
    assistant.present(AssistantModel::Context::ask());
    QPlainTextEdit* prompt = w.panel()->composer()->prompt();
    ASSERT_TRUE(test::waitUntil([&] { return prompt->hasFocus(); }));
    QTest::keyClicks(prompt, "How many orders?");
    QTest::keyClick(prompt, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(assistant.exchanges().size(), 1);
    EXPECT_TRUE(w.model->runs().isEmpty()) << "the editor's statement did not run";
    ASSERT_TRUE(test::waitUntil([&] { return !assistant.isInFlight(); }, 20s));

    w.editor()->setFocus();
    QTest::keyClick(w.editor(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(test::waitUntil([&] { return !w.model->runs().isEmpty(); }));
    test::awaitRun(*w.model);
    EXPECT_EQ(assistant.exchanges().size(), 1);
}

// The code card's second action is titled for the editor as it is now: once the failed
// statement is edited it appends, and says so.
TEST(AssistantInAQueryTab, ReplaceStatementFollowsTheEditor) {
    test::ClaudeMock mock;
    ASSERT_TRUE(mock.ok);
    AssistantQueryWindow w("SELECT 'abc'::int", QStringLiteral("sk-ant-api03-abcdef123456"),
                           mock.url("answer"), ClaudeNetwork::create({mock.caPEM}));
    AssistantModel& assistant = w.model->assistant();
    PGError error(PGError::Kind::server, QStringLiteral("invalid input syntax"));
    assistant.present(AssistantModel::Context::fix("SELECT 'abc'::int", ErrorReport(error), {0, 17},
                                                   "SELECT 'abc'::int"));
    assistant.send();
    ASSERT_TRUE(test::waitUntil([&] { return !assistant.isInFlight(); }, 20s));
    AssistantPanel* panel = w.panel();
    panel->flush();
    ASSERT_EQ(panel->exchangeViews().size(), 1);
    ASSERT_EQ(panel->exchangeViews()[0]->segmentViews().size(), 2);
    SegmentView* code = panel->exchangeViews()[0]->segmentViews()[1];
    EXPECT_EQ(code->placeButton()->text(), "Replace Statement");
    w.editor()->setFocus();
    QTest::keyClick(w.editor(), Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(w.editor(), Qt::Key_Delete);
    ASSERT_EQ(w.model->editor().text(), "ELECT 'abc'::int");
    EXPECT_EQ(code->placeButton()->text(), "Insert");
    code->placeButton()->click();
    EXPECT_EQ(w.model->editor().text(), "ELECT 'abc'::int\n\nSELECT count(*) FROM users;");
}

} // namespace
} // namespace velto
