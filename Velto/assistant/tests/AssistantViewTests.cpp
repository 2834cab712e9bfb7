// The assistant's panel and its views offscreen, against the local mock of the service: a
// fix conversation with its code card, the key form, the composer's states, the payload
// sheet, a table tab's empty state, and prose that must stay inline.

#include "Velto/assistant/APIKeyForm.h"
#include "Velto/assistant/AssistantComposer.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/assistant/AssistantPanel.h"
#include "Velto/assistant/ExchangeView.h"
#include "Velto/assistant/PayloadSheet.h"
#include "Velto/assistant/SegmentView.h"
#include "VeltoUI/style/ClampedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "testsupport/ViewCheck.h"

#include "Velto/query/tests/QueryTestSupport.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoCore/assistant/tests/ClaudeMock.h"
#include "VeltoUI/editor/ReadOnlyTextView.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextBlock>

#include <gtest/gtest.h>

using velto::test::expectReadableEverywhere;

namespace velto {
namespace {

using namespace std::chrono_literals;
using Kind = AssistantModel::Phase::Kind;

const QString kKey = QStringLiteral("sk-ant-api03-abcdefghijklmnop");

test::ClaudeMock* mock = nullptr;

struct TableStub final : AssistantTableTab {
    std::shared_ptr<DatabaseSession> s;
    CatalogRelation r;
    TableQuery q;
    std::shared_ptr<DatabaseSession> session() const override { return s; }
    const CatalogRelation& relation() const override { return r; }
    const TableQuery& query() const override { return q; }
};

// Where the snapshots go: VELTO_SNAPSHOT_DIR, else the build's temporary folder.
QString snapshot(QWidget& widget, const QString& name) {
    const QString dir = qEnvironmentVariable("VELTO_SNAPSHOT_DIR", QDir::tempPath());
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    widget.grab().save(path);
    expectReadableEverywhere(widget, QStringLiteral("AssistantViewTests.cpp:56"));
    return path;
}

class AssistantViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { mock = new test::ClaudeMock; }
    static void TearDownTestSuite() {
        delete mock;
        mock = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(mock->ok);
        ASSERT_TRUE(dir.isValid());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
        network = ClaudeNetwork::create({mock->caPEM});
        useFixture("answer");
        session = test::sqliteSession(dir.filePath("shop.sqlite"));
        auto tab = test::makeTab(session, "CREATE TABLE orders (id integer PRIMARY KEY, "
                                          "placed_at text NOT NULL, total numeric)");
        tab->run(true);
        test::awaitRun(*tab.model);
        test::runTask(session->reloadCatalog(), 30s, "load the catalog");
        mock->take();
    }
    void TearDown() override { AssistantModel::useSharedSettings(nullptr); }

    void useFixture(const QString& fixture, std::optional<QString> key = kKey) {
        made.push_back(std::make_unique<AssistantSettings>(
            std::make_shared<InMemoryAPIKeyStore>(key), mock->url(fixture), *defaults, network));
        settings = made.back().get();
        AssistantModel::useSharedSettings(settings);
    }

    QTemporaryDir dir;
    std::unique_ptr<UserDefaults> defaults;
    std::shared_ptr<ClaudeNetwork> network;
    std::vector<std::unique_ptr<AssistantSettings>> made;
    AssistantSettings* settings = nullptr;
    std::shared_ptr<DatabaseSession> session;
};

PGError castError() {
    PGError error(PGError::Kind::server,
                  QStringLiteral("invalid input syntax for type integer: \"abc\""));
    error.sqlState = QStringLiteral("22P02");
    return error;
}

// Mended: a long statement line made the fix card wider than the panel, cut at its side.
TEST_F(AssistantViewTest, TheFixCardKeepsToThePanelsWidthAndFourLines) {
    const QString longLine =
        "SELECT orders.id, orders.placed_at, orders.total, customers.name, customers.email, "
        "customers.town FROM orders JOIN customers ON customers.id = orders.customer_id WHERE "
        "orders.total > 'abc'::int ORDER BY orders.placed_at DESC";
    const QString sixLines = "SELECT\n  id,\n  placed_at,\n  total\nFROM orders\nWHERE total > "
                             "'abc'::int";
    for (const QString& sql : {longLine, sixLines}) {
        SCOPED_TRACE(sql.toStdString());
        auto tab = test::makeTab(session, sql);
        AssistantModel& model = tab->assistant();
        model.present(
            AssistantModel::Context::fix(sql, ErrorReport(castError()), {0, int(sql.size())}, sql));
        AssistantPanel panel(model);
        panel.resize(360, 720);
        panel.show();
        QCoreApplication::processEvents();
        ASSERT_TRUE(panel.contextCard()->isVisible());
        const QWidget* viewport = panel.conversation()->viewport();
        const QWidget* card = panel.contextCard();
        EXPECT_LE(card->mapTo(viewport, QPoint(card->width(), 0)).x(), viewport->width());
        auto* statement = panel.contextCard()->findChild<ClampedLabel*>();
        ASSERT_TRUE(statement);
        EXPECT_LE(statement->shownLines().size(), 4);
        snapshot(panel, sql == longLine ? QStringLiteral("assistant-fix-card-long-line")
                                        : QStringLiteral("assistant-fix-card-six-lines"));
    }
}

TEST_F(AssistantViewTest, AFixConversationShowsItsCardTheCodeAndTheClosingNotes) {
    auto tab = test::makeTab(session, "SELECT 'abc'::int");
    AssistantModel& model = tab->assistant();
    model.present(AssistantModel::Context::fix("SELECT 'abc'::int", ErrorReport(castError()),
                                               {0, 17}, "SELECT 'abc'::int"));
    AssistantPanel panel(model);
    panel.resize(360, 720);
    panel.show();
    EXPECT_EQ(panel.title()->text(), "Fix this error");
    EXPECT_TRUE(panel.newConversationButton()->isVisible()) << "there before anything is sent";
    EXPECT_TRUE(panel.contextCard()->isVisible());
    EXPECT_FALSE(panel.suggestionsBox()->isVisible());
    EXPECT_EQ(panel.composer()->placeholder(), "Anything to add? (optional)");
    EXPECT_TRUE(panel.composer()->sendButton()->isEnabled()) << "a first fix needs no words";

    model.send();
    panel.flush();
    ASSERT_EQ(panel.exchangeViews().size(), 1);
    EXPECT_EQ(panel.exchangeViews()[0]->statusTexts(), QStringList{"Connecting to Claude…"});
    EXPECT_TRUE(panel.composer()->stopButton()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.composer()->sendButton()->isVisibleTo(&panel));
    ASSERT_TRUE(test::waitUntil([&] { return !model.isInFlight(); }, 20s));
    panel.flush();
    ExchangeView* exchange = panel.exchangeViews()[0];
    EXPECT_FALSE(exchange->bubble()) << "the default question shows no bubble";
    ASSERT_EQ(exchange->segmentViews().size(), 2);
    SegmentView* code = exchange->segmentViews()[1];
    ASSERT_TRUE(code->runButton());
    EXPECT_EQ(code->runButton()->toolTip(), "Insert into the editor and run it");
    EXPECT_EQ(code->placeButton()->text(), "Replace Statement");
    EXPECT_TRUE(code->actionRow()->isVisibleTo(&panel));
    EXPECT_EQ(exchange->statusTexts(),
              (QStringList{"claude-sonnet-5 · 312 tokens in (4,000 cached) · 42 out",
                           "Answered by claude-sonnet-5 after the requested model declined."}));
    EXPECT_EQ(panel.composer()->placeholder(), "Ask a follow-up…");
    EXPECT_FALSE(panel.composer()->sendButton()->isEnabled());
    snapshot(panel, "assistant-fix-conversation");

    code->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "SELECT count(*) FROM users;");
    code->placeButton()->click();
    EXPECT_EQ(tab->editor().text(), "SELECT count(*) FROM users;");
    mock->take(1);
}

TEST_F(AssistantViewTest, StopWhileConnectingShowsStoppedAndTheNextQuestionGetsItsAnswer) {
    auto tab = test::makeTab(session, "");
    AssistantModel& model = tab->assistant();
    AssistantPanel panel(model);
    panel.resize(360, 640);
    panel.show();
    model.setPrompt("First");
    model.send();
    panel.flush();
    ASSERT_EQ(panel.exchangeViews()[0]->statusTexts(), QStringList{"Connecting to Claude…"});
    panel.exchangeViews()[0]->statusButton()->click(); // Stop
    panel.flush();
    EXPECT_EQ(panel.exchangeViews()[0]->statusTexts(), QStringList{"Stopped."});
    EXPECT_TRUE(panel.composer()->sendButton()->isVisibleTo(&panel));

    model.setPrompt("Second");
    model.send();
    QStringList secondTexts;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            panel.flush();
            if (panel.exchangeViews().size() == 2) {
                secondTexts << panel.exchangeViews()[1]->statusTexts();
            }
            return !model.isInFlight();
        },
        20s));
    panel.flush();
    EXPECT_FALSE(secondTexts.contains("Stopped."));
    EXPECT_FALSE(panel.exchangeViews()[1]->statusTexts().contains("Stopped."));
    EXPECT_EQ(panel.exchangeViews()[1]->segmentViews().size(), 2) << "its own answer";
    EXPECT_EQ(panel.exchangeViews()[0]->statusTexts(), QStringList{"Stopped."});
    mock->take(1);
}

// An answer cut off before its end, or garbled on the way, is not shown as a whole one: what
// came stays, marked incomplete in red with Try Again, and without the token line.
TEST_F(AssistantViewTest, ACutOffAnswerIsMarkedIncompleteWithTryAgain) {
    for (const char* fixture : {"cut", "garbled"}) {
        SCOPED_TRACE(fixture);
        useFixture(QString::fromLatin1(fixture));
        auto tab = test::makeTab(session, "");
        AssistantModel& model = tab->assistant();
        AssistantPanel panel(model);
        panel.resize(360, 560);
        panel.show();
        model.setPrompt("Say hello");
        model.send();
        ASSERT_TRUE(test::waitUntil([&] { return !model.isInFlight(); }, 20s));
        panel.flush();
        ASSERT_EQ(model.exchanges().size(), 1);
        const AssistantModel::Exchange& exchange = model.exchanges()[0];
        EXPECT_EQ(exchange.phase.kind, Kind::failed);
        EXPECT_EQ(exchange.answer(), "Hello") << "what came stays";
        EXPECT_FALSE(exchange.historyEntry()) << "and is never carried as an answer";
        ExchangeView* view = panel.exchangeViews()[0];
        ASSERT_EQ(view->statusTexts().size(), 1);
        EXPECT_TRUE(view->statusTexts()[0].startsWith("The answer is incomplete: "))
            << view->statusTexts()[0].toStdString();
        ASSERT_TRUE(view->statusButton());
        EXPECT_EQ(view->statusButton()->text(), "Try Again");
        snapshot(panel, QStringLiteral("assistant-incomplete-answer-") + fixture);
        mock->take(1);
    }
}

// The refusal and cut-off lines came back black beside their orange symbols when the rows
// moved to the kit (only the symbol took the colour). Each status line's text is drawn in its
// colour and reads at 4.5:1 on the panel, in the light and the dark appearance.
TEST_F(AssistantViewTest, StatusLinesTakeTheirColourInBothAppearances) {
    struct Row {
        const char* name;
        AssistantModel::Phase phase;
        bool truncated;
        QString text;
        int hue; // of the colour asked for: orange 37, red 0
    };
    const QString refusal = "Claude declined to answer this request. Try rephrasing it.";
    const QString cut = "The answer was cut off at the length limit.";
    const Row rows[] = {
        {"refused", {Kind::refused, refusal}, false, refusal, 37},
        {"cut off", {Kind::done, {}}, true, cut, 37},
        {"failed", {Kind::failed, "The service is busy."}, false, "The service is busy.", 0},
    };
    const QPalette light = QApplication::palette();
    for (const auto& [appearance, palette] :
         {std::pair{"light", Palette::lightAppearance()}, {"dark", Palette::darkAppearance()}}) {
        Palette::applyToApp(palette);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(appearance) + ", " + row.name);
            AssistantModel model(settings);
            AssistantModel::Exchange exchange;
            exchange.id = QUuid::createUuid();
            exchange.question = "Q";
            exchange.phase = row.phase;
            exchange.truncated = row.truncated;
            ExchangeView view(exchange, model, true);
            view.resize(340, 200);
            view.show();
            QCoreApplication::processEvents();
            QLabel* text = nullptr;
            for (QLabel* label : view.findChildren<QLabel*>(QStringLiteral("text"))) {
                if (label->text() == row.text) {
                    text = label;
                }
            }
            ASSERT_TRUE(text);
            const QColor background = view.palette().color(QPalette::Window);
            const QColor ink = text->palette().color(text->foregroundRole());
            EXPECT_GE(Palette::contrast(ink, background), 4.5);
            // The inked pixel farthest from the background carries the row's colour.
            const QImage image = text->grab().toImage();
            QColor strongest = background;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    if (Palette::contrast(c, background) >
                        Palette::contrast(strongest, background)) {
                        strongest = c;
                    }
                }
            }
            const int hue = strongest.hslHue();
            const int off = std::min(std::abs(hue - row.hue), 360 - std::abs(hue - row.hue));
            EXPECT_GE(strongest.hslSaturationF(), 0.4) << strongest.name().toStdString();
            EXPECT_LE(off, 15) << strongest.name().toStdString();
            snapshot(view, QStringLiteral("assistant-status-%1-%2")
                               .arg(QString::fromLatin1(appearance),
                                    QString::fromLatin1(row.name).replace(u' ', u'-')));
        }
    }
    Palette::applyToApp(light);
}

TEST_F(AssistantViewTest, UsageLineFollowsTheLocale) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(ExchangeView::usageLine(QString("M"), {12345, 2000, 321}, english),
              "M · 12,345 tokens in (2,000 cached) · 321 out");
    EXPECT_EQ(ExchangeView::usageLine(std::nullopt, {5, 0, 1}, english), "5 tokens in · 1 out");
}

TEST_F(AssistantViewTest, ProseIsInlineMarkdownOnly) {
    struct Row {
        const char* name;
        QString text;
        QString contains;
        QString lacks;
    };
    const Row rows[] = {
        {"a heading stays text", "# Title", "# Title", "<h1"},
        {"a list stays text", "- one\n- two", "- one", "<li"},
        {"a quote stays text", "> note", "&gt; note", "<blockquote"},
        {"an image never loads", "![x](https://example.com/a.png)", "![x]", "<img"},
        {"emphasis works", "a **bold** word", "font-weight", ""},
        {"html is text", "<b>hi</b>", "&lt;b&gt;", "<b>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString html = SegmentView::proseHtml(row.text);
        EXPECT_TRUE(html.contains(row.contains)) << html.toStdString();
        if (!row.lacks.isEmpty()) {
            EXPECT_FALSE(html.contains(row.lacks)) << html.toStdString();
        }
    }
    AssistantModel model(settings);
    SegmentView view(AssistantSegment{AssistantSegment::Prose{"see [docs](https://x.test)"}},
                     model);
    EXPECT_FALSE(view.text()->openExternalLinks()) << "no link opens by itself";
}

TEST_F(AssistantViewTest, AStreamingAnswerRedrawsOnlyWhatChanged) {
    AssistantModel model(settings);
    AssistantModel::Exchange exchange;
    exchange.id = QUuid::createUuid();
    exchange.question = "Q";
    exchange.phase = {Kind::answering, {}};
    ExchangeView view(exchange, model, true);
    exchange.apply({ClaudeStreamEvent::Text{"Intro\n```sql\nSELECT 1"}});
    view.update(exchange, true);
    ASSERT_EQ(view.segmentViews().size(), 2);
    SegmentView* prose = view.segmentViews()[0];
    const int builds = view.statusBuilds();
    exchange.apply({ClaudeStreamEvent::Text{",\n  2\n```\nAfter"}});
    view.update(exchange, true);
    ASSERT_EQ(view.segmentViews().size(), 3);
    EXPECT_EQ(view.segmentViews()[0], prose) << "a finished segment is not drawn again";
    EXPECT_TRUE(view.segmentViews()[1]->actionRow()->isVisibleTo(&view));
    EXPECT_EQ(view.statusBuilds(), builds) << "the phase did not change";
    QList<AssistantSegment> shown;
    for (SegmentView* s : view.segmentViews()) {
        shown << s->segment();
    }
    EXPECT_EQ(shown.mid(0, 2), AssistantSegment::parse(exchange.answer()).mid(0, 2));
}

TEST_F(AssistantViewTest, AGrowingAnswerRepaintsOnlyWhatChangedOrWasUncovered) {
    // Each resize of a growing exchange repainted every segment it showed, unchanged ones
    // too: with a long answer that was the whole viewport at every frame.
    AssistantModel model(settings);
    AssistantModel::Exchange exchange;
    exchange.id = QUuid::createUuid();
    exchange.question = "Q";
    exchange.phase = {Kind::answering, {}};
    QWidget window;
    window.resize(340, 900);
    auto* view = new ExchangeView(exchange, model, true, &window);
    window.show();
    const auto grow = [&](const QString& text) {
        exchange.apply({ClaudeStreamEvent::Text{text}});
        view->update(exchange, true);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        view->resize(320, view->heightForWidth(320)); // as the panel's column sizes it
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    };
    grow("Intro\n```sql\nSELECT 1\n```\nAfter");
    ASSERT_EQ(view->segmentViews().size(), 3);
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    };
    PaintCount intro, open;
    view->segmentViews()[0]->text()->installEventFilter(&intro);
    view->segmentViews()[2]->text()->installEventFilter(&open);
    grow(" and " + QString("more words that wrap onto new lines ").repeated(8));
    EXPECT_GT(open.paints, 0) << "the open segment grew";
    EXPECT_EQ(intro.paints, 0) << "a finished segment above the change is not painted again";
}

TEST_F(AssistantViewTest, AnExchangeStacksItsRowsAsABoxLayoutWould) {
    // The view places its rows itself: each at its height for the width, 14 apart, with no
    // room left where a row went, and the view as tall as its rows.
    AssistantModel model(settings);
    AssistantModel::Exchange exchange;
    exchange.id = QUuid::createUuid();
    exchange.question = "Q";
    exchange.phase = {Kind::answering, {}};
    ExchangeView view(exchange, model, true);
    view.resize(320, 900);
    view.show();
    const auto expectStacked = [&](const char* step) {
        SCOPED_TRACE(step);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QList<QWidget*> rows;
        if (view.bubble()) {
            rows << view.bubble();
        }
        for (SegmentView* segment : view.segmentViews()) {
            rows << segment;
        }
        rows << view.status();
        int y = 0;
        for (QWidget* row : rows) {
            const QWidgetItem item(row);
            const int height = item.hasHeightForWidth() ? item.heightForWidth(view.width())
                                                        : item.sizeHint().height();
            EXPECT_EQ(row->geometry(), QRect(0, y, view.width(), height));
            y += height + 14;
        }
        EXPECT_EQ(view.heightForWidth(view.width()), y - 14);
    };
    const QString words = QString("a fairly long sentence that wraps ").repeated(12);
    exchange.apply({ClaudeStreamEvent::Text{"Intro " + words + "\n```sql\nSELECT 1"}});
    view.update(exchange, true);
    expectStacked("an open code block");
    const QRect intro = view.segmentViews()[0]->geometry();
    exchange.apply({ClaudeStreamEvent::Text{",\n  2\n```\nAfter " + words + words}});
    view.update(exchange, true);
    expectStacked("the block closed and prose after it");
    EXPECT_EQ(view.segmentViews()[0]->geometry(), intro) << "a row above the change stays";
    exchange.phase = {Kind::done, {}};
    exchange.usage = AssistantModel::Usage{10, 0, 5};
    view.update(exchange, true);
    expectStacked("the closing notes");
    exchange.question = "A longer question " + words;
    view.update(exchange, true);
    expectStacked("the bubble gone and made again, taller");
}

TEST_F(AssistantViewTest, TheKeyFormSavesTrimmedAndRemoves) {
    useFixture("named", std::nullopt);
    APIKeyForm form(*settings, false);
    form.show();
    EXPECT_TRUE(form.entryRow()->isVisible());
    form.keyField()->setText(" \t ");
    EXPECT_FALSE(form.saveButton()->isEnabled());
    emit form.keyField()->returnPressed();
    EXPECT_FALSE(form.saving()) << "Return holds to the button's guard";
    form.keyField()->setText("  " + kKey + "  ");
    emit form.keyField()->returnPressed();
    EXPECT_TRUE(form.saving());
    EXPECT_EQ(form.saveButton()->text(), "Checking…");
    EXPECT_FALSE(form.saveButton()->isEnabled());
    emit form.keyField()->returnPressed(); // no second check
    ASSERT_TRUE(test::waitUntil([&] { return !form.saving(); }, 20s));
    ASSERT_TRUE(form.message());
    EXPECT_EQ(form.message()->text, "Key saved. Claude Opus 5.5 is ready.");
    EXPECT_FALSE(form.message()->isError);
    EXPECT_EQ(settings->store().load(), kKey);
    EXPECT_TRUE(form.savedRow()->isVisible());
    const auto records = mock->take(1);
    EXPECT_EQ(records.size(), 1u) << "one check";
    form.removeButton()->click();
    EXPECT_FALSE(settings->hasKey());
    EXPECT_TRUE(form.entryRow()->isVisible());
    EXPECT_FALSE(form.message());
}

TEST_F(AssistantViewTest, PayloadSheetShowsTheHeadTheBodyAndTheSize) {
    auto tab = test::makeTab(session, "SELECT 1");
    AssistantModel& model = tab->assistant();
    model.setPrompt("How many orders?");
    PayloadSheet sheet(model);
    sheet.show();
    const QStringList head = sheet.shownHead();
    ASSERT_EQ(head.size(), 5);
    EXPECT_TRUE(head[0].startsWith("POST https://127.0.0.1:"));
    EXPECT_TRUE(head[0].endsWith("/answer/v1/messages"));
    EXPECT_EQ(head[1], "content-type: application/json");
    EXPECT_EQ(head[4], "x-api-key: sk-ant-…mnop");
    EXPECT_EQ(sheet.body()->text(), model.payloadText());
    EXPECT_FALSE(sheet.body()->text().isEmpty());
    EXPECT_TRUE(sheet.footer()->toolTip().contains(" · Schema of 1 table + your editor’s SQL"))
        << sheet.footer()->toolTip().toStdString();
    snapshot(sheet, "assistant-payload-sheet");

    TableStub early;
    early.s = DatabaseSession::create(session->profile(), PGConnectionConfig());
    AssistantModel waiting(settings);
    waiting.setTable(&early);
    PayloadSheet empty(waiting);
    EXPECT_EQ(empty.body()->text(), "");
    EXPECT_TRUE(empty.footer()->toolTip().startsWith("Zero KB · Waiting for the schema to load…"));
    AssistantComposer composer(waiting);
    EXPECT_FALSE(composer.previewButton()->isEnabled());
}

// The composer said "Waiting for the schema to load…" with Preview off after the schema
// had loaded, until something was typed: it followed only the prompt and the toggle.
TEST_F(AssistantViewTest, TheComposerFollowsTheCatalogsLoad) {
    TableStub table;
    for (const auto& r : session->catalog()->relations) {
        if (r.name == "orders") {
            table.r = r;
        }
    }
    table.q = TableQuery("main", "orders", {"id", "placed_at", "total"}, {}, {"id"}, 100);
    table.q.dialect = SQLDialect::sqlite;
    table.s = DatabaseSession::create(session->profile(), PGConnectionConfig());
    AssistantModel model(settings);
    model.setTable(&table);
    AssistantPanel panel(model);
    panel.resize(360, 640);
    panel.show();
    AssistantComposer* composer = panel.composer();
    EXPECT_FALSE(composer->previewButton()->isEnabled());
    EXPECT_TRUE(composer->summary()->text().contains("Waiting for the schema to load…"))
        << composer->summary()->text().toStdString();

    test::runTask(table.s->connect(), 30s, "connect and load the catalog");
    ASSERT_TRUE(table.s->catalog());
    EXPECT_TRUE(composer->previewButton()->isEnabled());
    EXPECT_FALSE(composer->summary()->text().contains("Waiting"))
        << composer->summary()->text().toStdString();
    snapshot(panel, "assistant-composer-after-the-catalog-loads");
    table.s->disconnect();
}

// The field once sized itself to its text before it had its width, so a prompt set before
// the panel was laid out showed one line and clipped the second.
TEST_F(AssistantViewTest, APromptSetBeforeLayoutShowsAllItsLines) {
    auto tab = test::makeTab(session, "SELECT 1");
    AssistantModel& model = tab->assistant();
    model.setPrompt("Why does this cast fail, and how do I write it so that a text such as abc "
                    "is skipped instead?");
    AssistantPanel panel(model);
    panel.resize(360, 640);
    panel.show();
    // The refit posts a layout request of its own.
    for (int i = 0; i < 3; ++i) {
        QApplication::processEvents();
    }
    QPlainTextEdit* prompt = panel.composer()->prompt();
    auto* layout = qobject_cast<QPlainTextDocumentLayout*>(prompt->document()->documentLayout());
    ASSERT_TRUE(layout);
    int lines = 0;
    for (QTextBlock b = prompt->document()->begin(); b.isValid(); b = b.next()) {
        layout->ensureBlockLayout(b);
        lines += b.lineCount();
    }
    EXPECT_GE(lines, 2);
    EXPECT_EQ(prompt->height(), std::min(lines, 6) * prompt->fontMetrics().lineSpacing() + 8);
    snapshot(panel, "assistant-composer-two-lines");
}

TEST_F(AssistantViewTest, ATableTabOffersItsSuggestions) {
    TableStub table;
    table.s = session;
    for (const auto& r : session->catalog()->relations) {
        if (r.name == "orders") {
            table.r = r;
        }
    }
    table.q = TableQuery("main", "orders", {"id", "placed_at", "total"}, {}, {"id"}, 100);
    table.q.dialect = SQLDialect::sqlite;
    AssistantModel model(settings);
    model.setTable(&table);
    AssistantPanel panel(model);
    panel.resize(360, 640);
    panel.show();
    EXPECT_EQ(panel.title()->text(), "Ask about orders");
    ASSERT_EQ(panel.suggestionButtons().size(), 4);
    EXPECT_EQ(panel.suggestionButtons()[1]->accessibleName(),
              "Count orders rows per day for the last 30 days");
    EXPECT_FALSE(panel.composer()->includeToggle()->isVisibleTo(&panel));
    table.q.filters = {ColumnFilter::make("total", FilterOperator::greater, "10")};
    panel.tabChanged();
    EXPECT_TRUE(panel.composer()->includeToggle()->isVisibleTo(&panel));
    EXPECT_EQ(panel.composer()->includeToggle()->text(), "Include the table’s filter");
    EXPECT_EQ(panel.composer()->placeholder(), "Ask about this table…");
    panel.suggestionButtons()[1]->click();
    EXPECT_EQ(model.prompt(), "Count orders rows per day for the last 30 days");
    EXPECT_TRUE(model.exchanges().isEmpty()) << "a suggestion does not send";
    snapshot(panel, "assistant-table-suggestions");

    // Without a key: the form at the top, no suggestions.
    useFixture("answer", std::nullopt);
    AssistantModel keyless(settings);
    keyless.setTable(&table);
    AssistantPanel bare(keyless);
    bare.show();
    EXPECT_TRUE(bare.keyForm());
    EXPECT_FALSE(bare.suggestionsBox()->isVisible());
    EXPECT_FALSE(bare.composer()->prompt()->isEnabled());
}

} // namespace
} // namespace velto
