// Completion typed into a Redis query tab on the local Redis server: the popup lists the
// command-line completion's items (commands, then the key prefixes of the current
// keyspace) and accepting one writes it into the editor. Snapshot:
// snapshots/query-completion-redis.png.

#include "Velto/assistant/AssistantComposer.h"
#include "Velto/assistant/AssistantPanel.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"

#include "MongoClient/tests/MongoPeer.h"
#include "VeltoUI/editor/CompletionPopup.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "testsupport/ViewCheck.h"

#include <QCheckBox>
#include <QFrame>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QStringList labels(const CompletionPopup& popup) {
    QStringList out;
    for (const CompletionItem& item : popup.items()) {
        out.append(item.label);
    }
    return out;
}

/// The window with the popup painted where it floats over it.
void snapshotWithPopup(QWidget& window, const CompletionPopup& popup, const QString& name) {
    QTest::qWait(30); // let queued layout and paint settle
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    painter.drawPixmap(popup.panel()->pos() - window.mapToGlobal(QPoint(0, 0)),
                       popup.panel()->grab());
    painter.end();
    EXPECT_TRUE(picture.save(snapshotPath(name))) << name.toStdString();
}

/// A query tab of the session, alone in a window.
struct RedisTab {
    ViewStores stores;
    QueryEditorModel model;
    QWidget window;
    SQLTextView* editor = nullptr;

    explicit RedisTab(std::shared_ptr<DatabaseSession> session)
        : model(QUuid::createUuid(), std::move(session), QStringLiteral("Query 1"), QString()) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new QueryEditorView(model, stores.environment());
        layout->addWidget(view);
        editor = view->editor()->textView();
        window.resize(900, 560);
    }

    /// Shown, with the keys in the editor.
    bool show() {
        window.show();
        return QTest::qWaitForWindowExposed(&window) &&
               waitUntil([&] { return editor->hasFocus(); });
    }
};

} // namespace

// Declares `var`, a session on the local Redis server; without the server the test fails in
// CI and is skipped elsewhere.
#define VELTO_REQUIRE_REDIS_TAB_SESSION(var)                                                       \
    auto var = redisSession();                                                                     \
    if (!var) {                                                                                    \
        if (inCI()) {                                                                              \
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";              \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set; run scripts/test-servers start";           \
    }

TEST(QueryCompletionView, TypingInARedisTabOpensTheRedisCompletions) {
    // Only SQL tabs completed: typing in a Redis tab never opened the popup.
    VELTO_REQUIRE_REDIS_TAB_SESSION(session);
    runTask(session->queryOnPrimary(QStringLiteral("SET velto_popup:1 one"), {}), 30s, "SET");
    runTask(session->queryOnPrimary(QStringLiteral("SET velto_popup:22 two"), {}), 30s, "SET");
    runTask(session->reloadCatalog(), 60s, "catalog");

    RedisTab tab(session);
    QueryEditorModel& model = tab.model;
    QWidget& window = tab.window;
    SQLTextView* editor = tab.editor;
    window.setMinimumWidth(narrowestTabWidth());
    ASSERT_TRUE(tab.show());
    EXPECT_EQ(editor->accessibleName(), "Redis command editor") << "not the SQL editor";

    QTest::keyClicks(editor, "HG");
    CompletionPopup& popup = editor->completion();
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(labels(popup).mid(0, 2), (QStringList{"HGET", "HGETALL"}))
        << labels(popup).join(", ").toStdString();
    // Read before the snapshot's wait: the offscreen platform activates every window it
    // shows, so the list's panel takes the focus from the editor there and closes.
    expectReadableEverywhere(*popup.panel(), "Redis completion list");
    expectReadableEverywhere(window, "Redis query tab with its completion list");
    snapshotWithPopup(window, popup, "query-completion-redis");
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());

    QTest::keyClicks(editor, "ETALL velto_p");
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(labels(popup), QStringList{"velto_popup:"});
    QTest::keyClick(editor, Qt::Key_Tab);
    EXPECT_EQ(model.editor().text(), "HGETALL velto_popup:");

    // Completion stopped at a key prefix: past it come the keys the catalog saw there, and
    // Return accepts one as Tab does.
    model.editor().replaceText(QString());
    QTest::keyClicks(editor, "GET velto_popup:");
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(labels(popup), (QStringList{"velto_popup:1", "velto_popup:22"}));
    expectReadableEverywhere(*popup.panel(), "Redis key completion list");
    snapshotWithPopup(window, popup, "query-completion-redis-keys");
    ASSERT_TRUE(popup.isVisible()) << "the snapshot's wait let the list be";
    QTest::keyClicks(editor, "2");
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(labels(popup), QStringList{"velto_popup:22"});
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(popup.isVisible());
    EXPECT_EQ(model.editor().text(), "GET velto_popup:22");

    // A word typed in full leaves Return its new line, as the shortcuts window says:
    // "MULTI", Return, "SET …" became "MULTI SET …".
    model.editor().replaceText(QString());
    QTest::keyClicks(editor, "MULT");
    ASSERT_TRUE(popup.isVisible());
    QTest::keyClicks(editor, "I");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(popup.isVisible());
    QTest::keyClicks(editor, "SET velto_popup:2 x");
    EXPECT_EQ(model.editor().text(), "MULTI\nSET velto_popup:2 x");

    // A run that starts closes a list left open over the editor.
    QTest::keyClick(editor, Qt::Key_Escape); // "x" is offered XX
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "HG");
    ASSERT_TRUE(popup.isVisible());
    model.run(false);
    EXPECT_FALSE(popup.isVisible());
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }));

    window.close();
    runTask(session->queryOnPrimary(QStringLiteral("DEL velto_popup:1 velto_popup:22"), {}), 30s,
            "DEL");
    session->disconnect();
}

TEST(QueryCompletionView, AWordPastAKeyPrefixIsAskedForAgainAndItsKeysOffered) {
    // The catalog keeps 50 keys a group: past "velto_ask:", "user:1" was completed only
    // from those, and velto_ask:user:1, :14, :15 and :16 were never offered.
    VELTO_REQUIRE_REDIS_TAB_SESSION(session);
    QString set = QStringLiteral("MSET");
    QString del = QStringLiteral("DEL");
    QStringList keys;
    for (int i = 0; i < 300; ++i) {
        keys.append(QStringLiteral("velto_ask:filler:%1").arg(i));
    }
    const QStringList wanted{"velto_ask:user:1", "velto_ask:user:14", "velto_ask:user:15",
                             "velto_ask:user:16"};
    keys += wanted;
    for (const QString& key : keys) {
        set += u' ' + key + QStringLiteral(" x");
        del += u' ' + key;
    }
    runTask(session->queryOnPrimary(set, {}), 30s, "MSET");
    runTask(session->reloadCatalog(), 60s, "catalog");

    RedisTab tab(session);
    ASSERT_TRUE(tab.show());
    SQLTextView* editor = tab.editor;

    QTest::keyClicks(editor, "GET velto_ask:");
    CompletionPopup& popup = editor->completion();
    ASSERT_TRUE(popup.isVisible());
    // The offscreen platform gives a shown list's panel the focus, which closes it; the keys
    // go back to the editor, as they stay there on a desktop.
    popup.close();
    editor->setFocus();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); }));
    QTest::keyClicks(editor, "user:1");
    // The answer comes after the keys: the list is asked for again and shows it.
    EXPECT_TRUE(waitUntil([&] { return labels(popup) == wanted; }))
        << labels(popup).join(", ").toStdString();

    tab.window.close();
    runTask(session->queryOnPrimary(del, {}), 30s, "DEL");
    session->disconnect();
}

TEST(QueryCompletionView, ACompletingKeyInALongRedisOrMongoTabNeverMakesTheWholeText) {
    // Redis and MongoDB completion made the whole text on every completing key (112 ms a key
    // at 10 MB): they read only the caret's line.
    VELTO_REQUIRE_REDIS_TAB_SESSION(redis);
    runTask(redis->queryOnPrimary(QStringLiteral("SET velto_long:1 one"), {}), 30s, "SET");
    runTask(redis->reloadCatalog(), 60s, "catalog");
    MongoPeer peer(QJsonObject{
        {"users", QJsonObject{{"alice", "secret"}}},
        {"collections",
         QJsonObject{{"shop.items",
                      QJsonArray{QJsonObject{{"_id", 1}, {"name", "Lamp"}, {"price", 12}}}}}}});
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::mongodb);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = peer.port();
    profile.user = QStringLiteral("alice");
    profile.database = QStringLiteral("shop");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    profile.extraParameters = {{QStringLiteral("authSource"), QStringLiteral("admin")}};
    auto mongo =
        DatabaseSession::create(profile, profile.pgConfig(QStringLiteral("secret"), std::nullopt));
    runTask(mongo->connect(), 60s, "connect");
    ASSERT_TRUE(mongo->catalog());

    struct Row {
        const char* name;
        std::shared_ptr<DatabaseSession> session;
        QString line;
        const char* typed;
        QStringList first;
        QString after;
    };
    const Row rows[] = {
        {"Redis command", redis, "GET velto_long:1\n", "HG", {"HGET", "HGETALL"}, "HG"},
        {"Redis key", redis, "GET velto_long:1\n", "GET velto_lo", {"velto_long:"}, "GET velto_lo"},
        {"MongoDB collection", mongo, "db.items.find({})\n", "db.it", {"items"}, "db.it"},
        {"MongoDB field",
         mongo,
         "db.items.find({})\n",
         "db.items.find({ pr",
         {"price"},
         "db.items.find({ pr"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RedisTab tab(row.session);
        ASSERT_TRUE(tab.show());
        const QString earlier = row.line.repeated(20000);
        tab.model.editor().replaceText(earlier);
        tab.editor->moveCursor(QTextCursor::End);
        const qint64 reads = SQLTextView::wholeTextReads();
        QTest::keyClicks(tab.editor, row.typed);
        CompletionPopup& popup = tab.editor->completion();
        EXPECT_EQ(SQLTextView::wholeTextReads(), reads) << "a key made the whole text";
        ASSERT_TRUE(popup.isVisible());
        EXPECT_EQ(labels(popup).mid(0, row.first.size()), row.first)
            << labels(popup).join(", ").toStdString();
        EXPECT_EQ(tab.model.editor().text(), earlier + row.after);
    }
}

TEST(QueryCompletionView, KeysBesideTheOpenAssistantNeverMakeTheWholeText) {
    // With the assistant beside a long text, each key made the whole text for the composer's
    // include toggle and summary, and for whether the failed statement still stood.
    VELTO_REQUIRE_REDIS_TAB_SESSION(session);
    const QString failed = QStringLiteral("GETT velto_fix");
    const QString earlier = failed + u'\n' + QStringLiteral("GET velto_long:1\n").repeated(20000);
    const AssistantModel::Context contexts[] = {
        AssistantModel::Context::ask(),
        AssistantModel::Context::fix(
            failed, ErrorReport(QStringLiteral("unknown command"), {}, {}, {}, {}, {}),
            TextRange{0, failed.size()}, failed),
    };
    for (const AssistantModel::Context& context : contexts) {
        SCOPED_TRACE(context.isAsk() ? "asking" : "fixing");
        RedisTab tab(session);
        ASSERT_TRUE(tab.show());
        tab.model.editor().replaceText(earlier);
        tab.editor->moveCursor(QTextCursor::End);
        AssistantModel& assistant = tab.model.assistant();
        assistant.present(context);
        AssistantPanel* panel = tab.window.findChild<AssistantPanel*>();
        ASSERT_TRUE(panel);
        ASSERT_TRUE(waitUntil([&] { return panel->isVisible(); }));
        QTest::qWait(600); // whatever the panel's opening refreshes
        tab.editor->setFocus();

        const qint64 reads = SQLTextView::wholeTextReads();
        QTest::keyClicks(tab.editor, "GET x");
        EXPECT_EQ(assistant.canReplace(), !context.isAsk()) << "the failed statement stands";
        EXPECT_EQ(panel->composer()->includeToggle()->isVisibleTo(panel), context.isAsk());
        QTest::keyClick(tab.editor, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClicks(tab.editor, "X");
        EXPECT_FALSE(assistant.canReplace()) << "the failed statement was typed into";
        EXPECT_EQ(SQLTextView::wholeTextReads(), reads)
            << "a key beside the assistant made the whole text";
        EXPECT_EQ(tab.model.editor().text(), u'X' + earlier + QStringLiteral("GET x"));
        // The summary follows the text once typing pauses.
        EXPECT_TRUE(
            waitUntil([&] { return panel->composer()->summary()->text() == assistant.summary(); }));
    }
}
