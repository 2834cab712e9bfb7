// The assistant model of query and table tabs against the local mock of the service, on
// SQLite files: what each kind of question sends, how the answer moves an exchange through
// its phases, and how SQL from an answer reaches the editor.

#include "Velto/assistant/AssistantModel.h"

#include "Velto/query/tests/QueryTestSupport.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoCore/assistant/tests/ClaudeMock.h"
#include "platform/UserDefaults.h"

#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velto {
namespace {

using namespace std::chrono_literals;
using Kind = AssistantModel::Phase::Kind;

const QString kKey = QStringLiteral("sk-ant-api03-abcdefghijklmnop");
const QString kAnswer = QStringLiteral("Run:\n```sql\nSELECT count(*) FROM users;\n```");

test::ClaudeMock* mock = nullptr;

// A table tab as the assistant sees it.
struct TableStub final : AssistantTableTab {
    std::shared_ptr<DatabaseSession> s;
    CatalogRelation r;
    TableQuery q;
    std::shared_ptr<DatabaseSession> session() const override { return s; }
    const CatalogRelation& relation() const override { return r; }
    const TableQuery& query() const override { return q; }
};

class AssistantModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mock = new test::ClaudeMock; }
    static void TearDownTestSuite() {
        delete mock;
        mock = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(mock->ok) << "the mock did not start";
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
        network = ClaudeNetwork::create({mock->caPEM});
        useFixture(QStringLiteral("answer"));
        session = test::sqliteSession(dir.filePath("shop.sqlite"));
        auto tab = test::makeTab(session, "CREATE TABLE orders (id integer PRIMARY KEY, "
                                          "placed_at text NOT NULL, total numeric);\n"
                                          "CREATE TABLE users (id integer PRIMARY KEY, name text)");
        tab->run(true);
        test::awaitRun(*tab.model);
        test::runTask(session->reloadCatalog(), 30s, "load the catalog");
        ASSERT_TRUE(session->catalog());
        mock->take();
    }
    void TearDown() override { AssistantModel::useSharedSettings(nullptr); }

    void useFixture(const QString& fixture, std::optional<QString> key = kKey) {
        // Models made earlier keep theirs.
        made.push_back(std::make_unique<AssistantSettings>(
            std::make_shared<InMemoryAPIKeyStore>(key), mock->url(fixture), *defaults, network));
        settings = made.back().get();
        AssistantModel::useSharedSettings(settings);
    }

    static bool settled(const AssistantModel& model) {
        return !model.exchanges().isEmpty() && !model.isInFlight();
    }
    static void awaitAnswer(const AssistantModel& model) {
        ASSERT_TRUE(test::waitUntil([&] { return settled(model); }, 20s)) << "no answer came";
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<ClaudeNetwork> network;
    std::vector<std::unique_ptr<AssistantSettings>> made;
    AssistantSettings* settings = nullptr;
    std::shared_ptr<DatabaseSession> session;
};

PGError syntaxError() {
    PGError error(PGError::Kind::server, QStringLiteral("syntax error near \"FORM\""));
    error.sqlState = QStringLiteral("42601");
    return error;
}

TEST_F(AssistantModelTest, FixExplainAndAskEachSendTheirTaskAndStreamTheAnswer) {
    struct Row {
        const char* name;
        AssistantModel::Context context;
        QString prompt;
        QString question;
        QString inBody;
    };
    const Row rows[] = {
        {"fix",
         AssistantModel::Context::fix("SELECT * FORM orders", ErrorReport(syntaxError()), {0, 20},
                                      "SELECT * FORM orders"),
         "", "Fix this error", "syntax error near"},
        {"explain", AssistantModel::Context::explain("SELECT * FROM orders", "[{\"Plan\":{}}]"), "",
         "Explain this plan", "Plan"},
        {"ask", AssistantModel::Context::ask(), "  How many orders?\n", "How many orders?",
         "How many orders?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto tab = test::makeTab(session, "SELECT * FORM orders");
        AssistantModel& model = tab->assistant();
        model.present(row.context);
        model.setPrompt(row.prompt);
        ASSERT_TRUE(model.canSend());
        const QString payload = model.payloadText();
        model.send();
        ASSERT_EQ(model.exchanges().size(), 1);
        EXPECT_EQ(model.exchanges()[0].phase.kind, Kind::connecting);
        EXPECT_EQ(model.prompt(), "");
        awaitAnswer(model);
        const auto& exchange = model.exchanges()[0];
        EXPECT_EQ(exchange.question, row.question);
        EXPECT_EQ(exchange.phase.kind, Kind::done);
        EXPECT_EQ(exchange.answer(), kAnswer);
        ASSERT_EQ(exchange.segments().size(), 2);
        EXPECT_EQ(
            exchange.segments()[1],
            (AssistantSegment{AssistantSegment::Code{"sql", "SELECT count(*) FROM users;", true}}));
        EXPECT_EQ(exchange.servedBy, QString("claude-sonnet-5"));
        EXPECT_TRUE(exchange.fellBack);
        EXPECT_EQ(exchange.usage, (AssistantModel::Usage{312, 4000, 42}));
        EXPECT_FALSE(exchange.truncated);
        EXPECT_TRUE(model.conversationSchema());
        const auto records = mock->take(1);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(QString::fromStdString(records[0]["body"].get<std::string>()), payload)
            << "the preview shows the bytes that are sent";
        EXPECT_TRUE(payload.contains(row.inBody));
        EXPECT_TRUE(model.hasHistory());
        // After a fallback only the answer's text goes back to the service.
        ASSERT_EQ(model.history().size(), 1);
        EXPECT_EQ(model.history()[0].reply.size(), 1);
    }
}

TEST_F(AssistantModelTest, FollowUpsCarryTheEditorsSQLOnlyWhenItChanged) {
    auto tab = test::makeTab(session, "SELECT * FROM orders");
    AssistantModel& model = tab->assistant();
    model.present(AssistantModel::Context::ask());
    model.setPrompt("What does this do?");
    EXPECT_TRUE(model.summary().contains("your editor’s SQL")) << model.summary().toStdString();
    model.send();
    awaitAnswer(model);
    EXPECT_EQ(model.exchanges()[0].carriedSQL, QString("SELECT * FROM orders"));

    model.setPrompt("And then?");
    EXPECT_EQ(model.sqlToCarry(), std::nullopt);
    EXPECT_TRUE(model.summary().startsWith("Schema of 2 tables + 1 earlier answer · ≈"))
        << model.summary().toStdString();
    model.send();
    awaitAnswer(model);
    EXPECT_EQ(model.exchanges()[1].carriedSQL, std::nullopt);

    tab.type("SELECT id FROM users");
    model.setPrompt("Now this?");
    EXPECT_EQ(model.sqlToCarry(), QString("SELECT id FROM users"));
    model.setIncludeEditor(false);
    EXPECT_EQ(model.sqlToCarry(), std::nullopt);
    EXPECT_FALSE(model.summary().contains("your editor’s SQL"));
    model.setIncludeEditor(true);
    model.send();
    awaitAnswer(model);
    EXPECT_EQ(model.exchanges()[2].carriedSQL, QString("SELECT id FROM users"));
    const auto records = mock->take(3);
    ASSERT_EQ(records.size(), 3u);
    const QString second = QString::fromStdString(records[1]["body"].get<std::string>());
    EXPECT_EQ(second.count("SELECT * FROM orders"), 1) << "replayed once, not carried again";
}

TEST_F(AssistantModelTest, RefusalAndCutOffAnswers) {
    useFixture("refusal");
    auto tab = test::makeTab(session, "");
    AssistantModel& model = tab->assistant();
    model.setPrompt("Something");
    model.send();
    awaitAnswer(model);
    const auto refused = model.exchanges()[0];
    EXPECT_EQ(
        refused.phase,
        (AssistantModel::Phase{
            Kind::refused, "Claude declined to answer this request (cyber). Try rephrasing it."}));
    EXPECT_EQ(refused.answer(), "");
    EXPECT_TRUE(refused.segments().isEmpty());
    EXPECT_TRUE(refused.sent.reply.isEmpty());
    EXPECT_FALSE(model.hasHistory());
    EXPECT_EQ(AssistantModel::refusalMessage(ClaudeStop{QString("refusal"), 0, std::nullopt}),
              "Claude declined to answer this request. Try rephrasing it.");

    useFixture("maxtokens");
    auto other = test::makeTab(session, "");
    AssistantModel& cut = other->assistant();
    cut.setPrompt("Something long");
    cut.send();
    awaitAnswer(cut);
    EXPECT_EQ(cut.exchanges()[0].phase.kind, Kind::done);
    EXPECT_TRUE(cut.exchanges()[0].truncated);
    EXPECT_TRUE(cut.hasHistory()) << "a cut-off answer is carried like any other";
}

TEST_F(AssistantModelTest, StopInEachPhase) {
    struct Row {
        const char* name;
        const char* fixture;
        std::optional<Kind> waitFor; ///< none: stop at once, while connecting
        Kind after;
        QString answer;
    };
    const Row rows[] = {
        {"connecting", "hang", std::nullopt, Kind::idle, ""},
        {"thinking", "thinkhang", Kind::thinking, Kind::idle, ""},
        {"answering", "hang", Kind::answering, Kind::done, "Hello"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useFixture(row.fixture);
        auto tab = test::makeTab(session, "");
        AssistantModel& model = tab->assistant();
        model.setPrompt("Count them");
        model.send();
        if (row.waitFor) {
            ASSERT_TRUE(test::waitUntil(
                [&] { return model.exchanges()[0].phase.kind == *row.waitFor; }, 20s));
        }
        model.stop();
        EXPECT_FALSE(model.hasTask());
        EXPECT_EQ(model.exchanges()[0].phase.kind, row.after);
        // Whatever the cancelled load still reports changes nothing.
        test::waitUntil([] { return false; }, 300ms);
        EXPECT_EQ(model.exchanges()[0].phase.kind, row.after);
        EXPECT_EQ(model.exchanges()[0].answer(), row.answer);
        mock->take();
    }
}

TEST_F(AssistantModelTest, AStoppedRequestNeverTouchesTheNextExchange) {
    // The cancelled request's end used to land on whatever exchange was last, so the new
    // question showed "Stopped." and lost its answer.
    auto tab = test::makeTab(session, "");
    AssistantModel& model = tab->assistant();
    model.setPrompt("First");
    model.send();
    model.stop();
    model.setPrompt("Second");
    ASSERT_TRUE(model.canSend());
    model.send();
    ASSERT_EQ(model.exchanges().size(), 2);
    const QUuid second = model.exchanges()[1].id;
    QList<Kind> seen;
    QObject::connect(&model, &AssistantModel::exchangesChanged, [&] {
        for (const auto& e : model.exchanges()) {
            if (e.id == second) {
                seen << e.phase.kind;
            }
        }
    });
    awaitAnswer(model);
    test::waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(model.exchanges()[0].phase.kind, Kind::idle);
    EXPECT_FALSE(seen.contains(Kind::idle));
    EXPECT_EQ(model.exchanges()[1].phase.kind, Kind::done);
    EXPECT_EQ(model.exchanges()[1].answer(), kAnswer) << "its own answer, once";
}

TEST_F(AssistantModelTest, RetryAsksAFailedQuestionAgain) {
    useFixture("529");
    auto tab = test::makeTab(session, "");
    AssistantModel& model = tab->assistant();
    model.setPrompt("Typed question");
    model.send();
    awaitAnswer(model);
    ASSERT_EQ(model.exchanges()[0].phase.kind, Kind::failed);
    EXPECT_FALSE(model.exchanges()[0].phase.message.isEmpty());
    EXPECT_FALSE(model.hasHistory());

    AssistantModel explain(settings);
    explain.setQuery(tab.model.get());
    explain.present(AssistantModel::Context::explain("SELECT 1", "[]"));
    explain.send();
    awaitAnswer(explain);
    ASSERT_EQ(explain.exchanges()[0].phase.kind, Kind::failed);
    explain.retry();
    ASSERT_EQ(explain.exchanges().size(), 1) << "the failed exchange is replaced";
    EXPECT_EQ(explain.exchanges()[0].question, "Explain this plan");
    awaitAnswer(explain);

    // A typed question goes back into the prompt and is sent again.
    model.retry();
    ASSERT_EQ(model.exchanges().size(), 1);
    EXPECT_EQ(model.exchanges()[0].question, "Typed question");
    EXPECT_EQ(model.exchanges()[0].phase.kind, Kind::connecting);
    awaitAnswer(model);
    mock->take(3);
}

TEST_F(AssistantModelTest, InsertReplacesTheFixStatementOrAppends) {
    struct Row {
        const char* name;
        QString text;
        bool fix;
        QString expected;
        TextRange selection;
    };
    const Row rows[] = {
        {"replaces the statement still in place",
         "SELECT 1;\nSELEC 2;\nSELECT 3;",
         true,
         "SELECT 1;\nSELECT 2;\nSELECT 3;",
         {10, 19}},
        {"ends in text: two newlines", "SELECT 9", false, "SELECT 9\n\nSELECT 2;", {10, 19}},
        {"ends in one newline", "SELECT 9\n", false, "SELECT 9\n\nSELECT 2;", {10, 19}},
        {"ends in two newlines", "SELECT 9\n\n", false, "SELECT 9\n\nSELECT 2;", {10, 19}},
        {"blank editor", " \n ", false, "SELECT 2;", {0, 9}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto tab = test::makeTab(session, row.text);
        AssistantModel& model = tab->assistant();
        if (row.fix) {
            model.present(AssistantModel::Context::fix("SELEC 2;", ErrorReport(syntaxError()),
                                                       {10, 18}, "SELEC 2;"));
            EXPECT_TRUE(model.canReplace());
        }
        EXPECT_TRUE(model.insert("SELECT 2;"));
        EXPECT_EQ(tab->editor().text(), row.expected);
        EXPECT_EQ(tab.surface->selection, row.selection);
    }

    // Once the statement was edited, the SQL goes to the end instead.
    auto tab = test::makeTab(session, "SELEC 2;");
    AssistantModel& model = tab->assistant();
    model.present(
        AssistantModel::Context::fix("SELEC 2;", ErrorReport(syntaxError()), {0, 8}, "SELEC 2;"));
    tab.type("SELEC  2;");
    EXPECT_FALSE(model.canReplace());
    EXPECT_TRUE(model.insert("SELECT 2;"));
    EXPECT_EQ(tab->editor().text(), "SELEC  2;\n\nSELECT 2;");

    AssistantModel alone(settings);
    EXPECT_FALSE(alone.insert("SELECT 1"));
}

TEST_F(AssistantModelTest, RunGoesThroughTheTabsOwnRunPath) {
    auto tab = test::makeTab(session, "SELECT 1;");
    tab->assistant().run("SELECT 40 + 2;");
    test::awaitRun(*tab.model);
    EXPECT_EQ(tab->editor().text(), "SELECT 1;\n\nSELECT 40 + 2;");
    ASSERT_EQ(tab->runs().size(), 1) << "only the placed statement runs";
    EXPECT_EQ(tab->runs()[0]->sql(), "SELECT 40 + 2");
    EXPECT_EQ(test::statusNames(tab->runs()), QStringList{"done"});

    // A table tab hands the SQL to the workspace, which opens a query tab and asks first.
    TableStub table;
    table.s = session;
    table.r.schemaName = "main";
    table.r.name = "orders";
    AssistantModel model(settings);
    model.setTable(&table);
    EXPECT_FALSE(model.insert("SELECT 1")) << "without the workspace's action";
    QList<std::pair<QString, bool>> opened;
    model.openQuery = [&](const QString& sql, bool run) { opened.append({sql, run}); };
    EXPECT_TRUE(model.insert("SELECT 1"));
    model.run("DELETE FROM orders");
    EXPECT_EQ(opened,
              (QList<std::pair<QString, bool>>{{"SELECT 1", false}, {"DELETE FROM orders", true}}));
}

TEST_F(AssistantModelTest, PresentKeepsAConversationForAskAndStartsOverForANewContext) {
    auto tab = test::makeTab(session, "SELEC 1");
    AssistantModel& model = tab->assistant();
    int tips = 0;
    model.tipActedOn = [&] { ++tips; };
    const auto fix =
        AssistantModel::Context::fix("SELEC 1", ErrorReport(syntaxError()), {0, 7}, "SELEC 1");
    model.present(fix);
    EXPECT_TRUE(model.isPresented());
    EXPECT_EQ(model.focusRequest(), 2) << "the new conversation and the presenting";
    model.send();
    awaitAnswer(model);
    model.setPrompt("");
    EXPECT_FALSE(model.canSend()) << "a follow-up needs words";

    model.setPresented(false);
    model.present(AssistantModel::Context::ask());
    EXPECT_EQ(model.context(), fix);
    EXPECT_EQ(model.exchanges().size(), 1);
    EXPECT_TRUE(model.isPresented());
    model.present(fix);
    EXPECT_EQ(model.exchanges().size(), 1) << "an equal context changes nothing";
    model.present(
        AssistantModel::Context::fix("SELEC 2", ErrorReport(syntaxError()), {0, 7}, "SELEC 2"));
    EXPECT_TRUE(model.exchanges().isEmpty());
    EXPECT_FALSE(model.conversationSchema());
    EXPECT_EQ(tips, 4);
    model.newConversation();
    EXPECT_TRUE(model.context().isAsk());
    EXPECT_EQ(model.title(), "Ask about this database");
}

TEST_F(AssistantModelTest, ATableTabAsksAboutItsTableAndCarriesItsFilter) {
    TableStub table;
    table.s = session;
    const auto relations = session->catalog()->relations;
    for (const auto& r : relations) {
        if (r.name == "orders") {
            table.r = r;
        }
    }
    table.q = TableQuery("main", "orders", {"id", "placed_at", "total"}, {}, {"id"}, 100);
    table.q.dialect = SQLDialect::sqlite;
    AssistantModel model(settings);
    model.setTable(&table);
    EXPECT_EQ(model.title(), "Ask about orders");
    EXPECT_EQ(model.currentSQL(), std::nullopt) << "neither filter nor sort";
    table.q.filters = {ColumnFilter::make("total", FilterOperator::greater, "10")};
    ASSERT_TRUE(model.currentSQL());
    EXPECT_TRUE(model.currentSQL()->contains("'10'") || model.currentSQL()->contains("10"))
        << model.currentSQL()->toStdString();
    EXPECT_FALSE(model.currentSQL()->contains("$1")) << "parameters written as literals";
    model.setPrompt("Why so few?");
    EXPECT_TRUE(model.summary().startsWith("Schema of 2 tables + the table’s query · ≈"))
        << model.summary().toStdString();
    model.send();
    awaitAnswer(model);
    EXPECT_TRUE(model.exchanges()[0].carriedTable);
    const auto task = model.nextTask();
    const auto* about = std::get_if<AssistantTask::AskAboutTable>(&task.value);
    ASSERT_TRUE(about);
    EXPECT_EQ(about->table, std::nullopt) << "the name goes with the first question only";
    mock->take(1);

    // Before the catalog loads nothing can be sent or previewed.
    TableStub early;
    early.s = DatabaseSession::create(session->profile(), PGConnectionConfig());
    early.r = table.r;
    AssistantModel waiting(settings);
    waiting.setTable(&early);
    waiting.setPrompt("Anything");
    EXPECT_EQ(waiting.summary(), "Waiting for the schema to load…");
    EXPECT_FALSE(waiting.canSend());
    EXPECT_EQ(waiting.payloadText(), "");
}

TEST_F(AssistantModelTest, SummaryCountsAndEstimates) {
    useFixture("answer", std::nullopt);
    auto tab = test::makeTab(session, "");
    AssistantModel& model = tab->assistant();
    model.setPrompt("Hello");
    EXPECT_FALSE(model.canSend()) << "no key stored";
    const QString summary = model.summary();
    EXPECT_TRUE(summary.startsWith("Schema of 2 tables · ≈")) << summary.toStdString();
    EXPECT_TRUE(summary.endsWith(" tokens · no row data"));
}

} // namespace
} // namespace velto
