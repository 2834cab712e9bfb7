// The whole road of a fix question, in process: a query tab on the local PostgreSQL server
// runs a failing statement, the error card's Fix with Claude opens the panel, the payload
// sheet shows the request, and Send posts exactly those bytes to the local mock.

#include "testsupport/ViewCheck.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/assistant/AssistantPanel.h"
#include "Velto/assistant/ExchangeView.h"
#include "Velto/assistant/PayloadSheet.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/RunOutputView.h"

#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoCore/assistant/tests/ClaudeMock.h"
#include "VeltoUI/editor/ReadOnlyTextView.h"

#include <QPushButton>

#include <gtest/gtest.h>

using velto::test::expectReadable;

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
    expectReadable(view, QStringLiteral("AssistantEndToEndTests.cpp:85"));
    AssistantModel::useSharedSettings(nullptr);
    setup.type("DROP TABLE assistant_e2e");
    setup->run(true);
    test::awaitRun(*setup.model);
}

} // namespace
} // namespace velto
