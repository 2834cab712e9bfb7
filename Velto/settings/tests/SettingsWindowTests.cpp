#include "Velto/app/DisplaySettings.h"
#include "Velto/app/tests/AppModelTestSupport.h"
#include "Velto/assistant/APIKeyForm.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/diagnostics/Diagnostics.h"
#include "Velto/settings/AppearancePicker.h"
#include "Velto/settings/DataSettingsTab.h"
#include "Velto/settings/EditorSettingsTab.h"
#include "Velto/settings/GeneralSettingsTab.h"
#include "Velto/settings/PrivacySettingsTab.h"
#include "Velto/settings/SettingsTab.h"
#include "Velto/settings/SettingsWindow.h"
#include "Velto/settings/UpdateSettingsTab.h"
#include "Velto/tips/AppTips.h"
#include "Velto/updates/InfoDictionary.h"
#include "Velto/updates/Updater.h"
#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/TipsEngine.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/ViewCheck.h"
#include "testsupport/Wheel.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace velto;
using namespace velto::test;

namespace {

const QString kNowAndThen = QStringLiteral(
    "Now and then, a tip points at something you haven’t tried yet. At most one a day.");
const QString kComeBack = QStringLiteral("Tips you’ve seen come back the next time Velto opens.");

// Any 32 bytes make a key the updater takes; no feed is ever opened with it here.
const QString kKey = QString::fromLatin1(QByteArray(32, '\x07').toBase64());

nlohmann::json infoWith(const QString& feed, const QString& key) {
    return {{InfoDictionary::shortVersionKey, "1.10"},
            {InfoDictionary::feedURLKey, feed.toStdString()},
            {InfoDictionary::publicKeyKey, key.toStdString()}};
}

class ScriptedSource final : public DiagnosticSource {
public:
    void subscribe(Deliver) override { ++subscribes; }
    void unsubscribe() override {}
    std::vector<QByteArray> pastDiagnosticPayloads() override { return {}; }
    int subscribes = 0;
};

// The offscreen pictures of the tabs, under the build folder.
void snapshot(QWidget* window, const QString& name) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/settings");
    QDir().mkpath(dir);
    window->show();
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(dir + u'/' + name + QStringLiteral(".png")));
    // The editor tab's sample shows the chosen size and is cut at the larger sizes on purpose:
    // the window keeps its width.
    velto::test::ViewCheckOptions options;
    options.skip = {QStringLiteral("sample")};
    expectReadableEverywhere(*window, name, options);
}

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        DisplaySettings::clearCellTextCache();
        make();
    }
    void TearDown() override {
        window.reset();
        diagnostics.reset();
        updater.reset();
        QLocale::setDefault(QLocale::system());
    }
    void make(LaunchOptions launch = {}) {
        window.reset();
        fixture.make(std::move(launch));
        display = std::make_unique<DisplaySettings>(*fixture.defaults);
        assistant = std::make_unique<AssistantSettings>(std::make_shared<InMemoryAPIKeyStore>(),
                                                        QUrl("https://api.anthropic.com"),
                                                        *fixture.defaults);
        updater =
            std::make_unique<Updater>(info, *fixture.defaults, [this](const QUrl& url, auto done) {
                fetched.append(url);
                pendingFetch = std::move(done);
            });
        diagnostics = std::make_unique<Diagnostics>(
            *fixture.defaults, source, reportFolder(),
            Diagnostics::Environment{{},
                                     [this](const QString& folder) { revealed.append(folder); }});
        SettingsView::Environment env{*fixture.defaults, *display, *assistant,
                                      [this](bool on) { tipsCalls.append(on); }};
        env.updates = [this](QWidget* tabs) { return new UpdateSettings(*updater, tabs); };
        env.privacy = [this](QWidget* tabs) { return new PrivacySettings(*diagnostics, tabs); };
        window = std::make_unique<SettingsWindow>(*fixture.model, std::move(env));
    }
    QString reportFolder() const { return fixture.dir.filePath(QStringLiteral("Diagnostics")); }
    template <class T>
    T* tab(const QString& value) {
        return qobject_cast<T*>(window->view()->page(value));
    }

    ModelFixture fixture;
    std::unique_ptr<DisplaySettings> display;
    std::unique_ptr<AssistantSettings> assistant;
    nlohmann::json info = nlohmann::json::object();
    std::unique_ptr<Updater> updater;
    QList<QUrl> fetched;
    std::function<void(SoftwareUpdater::FetchResult)> pendingFetch;
    ScriptedSource source;
    std::unique_ptr<Diagnostics> diagnostics;
    QStringList revealed;
    std::unique_ptr<SettingsWindow> window;
    QList<bool> tipsCalls;
};

} // namespace

TEST_F(SettingsFixture, TabsFollowTheAppModelBothWays) {
    EXPECT_EQ(SettingsView::tabValues(),
              QStringList({"general", "data", "editor", "ai", "updates", "privacy"}));
    QTabWidget* tabs = window->view()->tabs();
    QStringList labels;
    for (int i = 0; i < tabs->count(); ++i) {
        labels << tabs->tabText(i);
    }
    EXPECT_EQ(labels, QStringList({"General", "Data", "Editor", "AI", "Updates", "Privacy"}));
    EXPECT_EQ(window->view()->shownTab(), "general");
    EXPECT_EQ(window->windowTitle(), "General");

    tabs->setCurrentIndex(3);
    EXPECT_EQ(fixture.model->settingsTab(), "ai");
    EXPECT_EQ(window->windowTitle(), "AI");
    window->show();
    const int aiHeight = window->height();
    fixture.model->setSettingsTab("updates");
    EXPECT_EQ(window->view()->shownTab(), "updates");
    EXPECT_EQ(window->width(), 540);
    EXPECT_EQ(aiHeight - window->height(), 622 - 190) << "each tab at its own height";

    // A value that names no tab shows General and is left as it is.
    fixture.model->setSettingsTab("nonsense");
    EXPECT_EQ(window->view()->shownTab(), "general");
    EXPECT_EQ(fixture.model->settingsTab(), "nonsense");
}

TEST_F(SettingsFixture, ItsShownPageIsBuiltWithItAndTheOthersAPageATurn) {
    // All six pages were built with the window, 12-21 ms of one turn of the window's thread at
    // its first opening or its build ahead: the shown page comes with it, the rest a page a
    // turn, and one asked for or shown before its turn at once.
    LaunchOptions launch;
    launch.settingsTab = "editor";
    make(launch);
    QTabWidget* tabs = window->view()->tabs();
    const auto built = [&] {
        QStringList values;
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->widget(i)->layout()->count() > 0) {
                values << SettingsView::tabValues()[i];
            }
        }
        return values;
    };
    EXPECT_EQ(built(), QStringList{"editor"});
    ASSERT_TRUE(tab<AISettings>("ai")) << "asked for before its turn";
    EXPECT_EQ(built(), (QStringList{"editor", "ai"}));
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
    }
    EXPECT_LE(built().size(), 3) << "more than a page a turn";
    fixture.model->setSettingsTab("privacy");
    EXPECT_TRUE(built().contains("privacy")) << "shown before its turn";
    QElapsedTimer waited;
    waited.start();
    while (built().size() < 6 && waited.elapsed() < 5000) {
        QTest::qWait(1);
    }
    EXPECT_EQ(built().size(), 6);
    for (const QString& value : SettingsView::tabValues()) {
        EXPECT_EQ(window->view()->page(value)->objectName(), value);
        EXPECT_EQ(window->view()->page(value)->parentWidget(),
                  tabs->widget(int(SettingsView::tabValues().indexOf(value))));
    }
}

TEST_F(SettingsFixture, TheLaunchOptionOpensItsTab) {
    LaunchOptions launch;
    launch.settingsTab = "privacy";
    make(launch);
    EXPECT_EQ(window->view()->shownTab(), "privacy");
    EXPECT_EQ(window->windowTitle(), "Privacy");
}

TEST_F(SettingsFixture, GeneralWithNothingStored) {
    auto* general = tab<GeneralSettings>("general");
    ASSERT_TRUE(general);
    EXPECT_EQ(general->pageSizePicker()->currentText(), "1,000");
    QStringList sizes;
    for (int i = 0; i < general->pageSizePicker()->count(); ++i) {
        sizes << general->pageSizePicker()->itemText(i);
    }
    EXPECT_EQ(sizes, QStringList({"100", "500", "1,000", "5,000", "10,000"}));
    EXPECT_EQ(general->timeoutPicker()->currentText(), "None");
    EXPECT_TRUE(general->showsTipsSwitch()->isChecked());
    EXPECT_EQ(general->tipsText()->text(), kNowAndThen);
    EXPECT_TRUE(general->showTipsAgainButton()->isEnabled());
    EXPECT_EQ(general->appearancePicker()->choice(), AppearanceChoice::system);
    EXPECT_FALSE(fixture.defaults->storedValue("pageSize")) << "showing writes nothing";
    EXPECT_FALSE(fixture.defaults->storedValue("defaultStatementTimeout"));
}

TEST_F(SettingsFixture, ShowTipsAgainStoresTheResetUntilTheNextLaunch) {
    auto* general = tab<GeneralSettings>("general");
    general->showTipsAgainButton()->click();
    EXPECT_EQ(fixture.defaults->boolValue("resetTipsAtLaunch"), true);
    EXPECT_EQ(general->tipsText()->text(), kComeBack);
    EXPECT_FALSE(general->showTipsAgainButton()->isEnabled());

    // Closed and made again: still the text about seen tips, still disabled.
    GeneralSettings again(*fixture.defaults);
    EXPECT_EQ(again.tipsText()->text(), kComeBack);
    EXPECT_FALSE(again.showTipsAgainButton()->isEnabled());
    again.showsTipsSwitch()->setChecked(false);
    again.showsTipsSwitch()->setChecked(true);
    EXPECT_FALSE(again.showTipsAgainButton()->isEnabled()) << "already pressed";
}

TEST_F(SettingsFixture, TurningTipsOffHidesThemAtOnceAndDisablesTheButton) {
    auto* general = tab<GeneralSettings>("general");
    EXPECT_TRUE(tipsCalls.isEmpty()) << "not told when first shown";
    general->showsTipsSwitch()->click();
    EXPECT_EQ(fixture.defaults->boolValue("showsTips"), false);
    EXPECT_EQ(tipsCalls, QList<bool>({false}));
    EXPECT_FALSE(general->showTipsAgainButton()->isEnabled());
    general->showsTipsSwitch()->click();
    EXPECT_EQ(tipsCalls, QList<bool>({false, true}));
    EXPECT_TRUE(general->showTipsAgainButton()->isEnabled());
}

TEST_F(SettingsFixture, PickersStoreTheirValues) {
    auto* general = tab<GeneralSettings>("general");
    QComboBox* timeout = general->timeoutPicker();
    const int minute = timeout->findText("1 minute");
    ASSERT_GE(minute, 0);
    emit timeout->activated(minute);
    EXPECT_EQ(fixture.defaults->integerValue("defaultStatementTimeout"), 60);
    emit timeout->activated(timeout->findText("None"));
    EXPECT_EQ(fixture.defaults->integerValue("defaultStatementTimeout"), 0);
    emit general->pageSizePicker()->activated(general->pageSizePicker()->findText("5,000"));
    EXPECT_EQ(fixture.defaults->integerValue("pageSize"), 5000);
}

// The General and Editor tabs read their values only when built: a page size stored by a
// table's Rows control, or any value changed elsewhere, left an open tab showing the old one.
TEST_F(SettingsFixture, EachTabShowsAValueChangedElsewhereAtOnce) {
    auto* general = tab<GeneralSettings>("general");
    auto* editor = tab<EditorSettings>("editor");
    ASSERT_TRUE(general && editor);
    window->show();
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        {"page size", [&] { fixture.defaults->set("pageSize", 5000); },
         [&] { return general->pageSizePicker()->currentText() == "5,000"; }},
        {"page size of no choice", [&] { fixture.defaults->set("pageSize", 2); },
         [&] { return general->pageSizePicker()->currentIndex() == -1; }},
        {"page size removed", [&] { fixture.defaults->remove("pageSize"); },
         [&] { return general->pageSizePicker()->currentText() == "1,000"; }},
        {"timeout", [&] { fixture.defaults->set("defaultStatementTimeout", 300); },
         [&] { return general->timeoutPicker()->currentText() == "5 minutes"; }},
        {"tips off", [&] { fixture.defaults->set("showsTips", false); },
         [&] {
             return !general->showsTipsSwitch()->isChecked() &&
                    !general->showTipsAgainButton()->isEnabled();
         }},
        {"tips reset", [&] { fixture.defaults->set("resetTipsAtLaunch", true); },
         [&] { return general->tipsText()->text() == kComeBack; }},
        {"appearance", [&] { fixture.defaults->set("appearance", "dark"); },
         [&] { return general->appearancePicker()->button(AppearanceChoice::dark)->isChecked(); }},
        {"editor font size", [&] { display->setEditorFontSize(17); },
         [&] {
             return editor->fontSizeSlider()->value() == 17 &&
                    editor->fontSizeLabel()->text() == "17 pt";
         }},
        {"wrapping", [&] { display->setWrapsLines(false); },
         [&] { return !editor->wrapSwitch()->isChecked(); }},
        {"completions", [&] { display->setSuggestsCompletions(false); },
         [&] { return !editor->completionsSwitch()->isChecked(); }},
    };
    for (const Case& c : cases) {
        c.change();
        EXPECT_TRUE(c.shown()) << c.what;
    }
    EXPECT_TRUE(tipsCalls.isEmpty()) << "the switch followed the value without telling the tips";
    EXPECT_EQ(fixture.defaults->integerValue("defaultStatementTimeout"), 300)
        << "following writes nothing";
    window->close();
}

TEST(GeneralSettings, DurationsInMinutesAndSeconds) {
    const std::pair<int, const char*> cases[] = {
        {5, "5 seconds"},   {15, "15 seconds"},  {30, "30 seconds"}, {60, "1 minute"},
        {300, "5 minutes"}, {900, "15 minutes"}, {1, "1 second"},    {61, "1 minute, 1 second"}};
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(GeneralSettings::durationText(seconds), text) << seconds;
    }
}

TEST_F(SettingsFixture, AStoredValueThatIsNoChoiceStaysUntilOneIsPicked) {
    fixture.defaults->set("pageSize", 250);
    fixture.defaults->set("nullText", "nil");
    make();
    auto* general = tab<GeneralSettings>("general");
    EXPECT_EQ(general->pageSizePicker()->currentIndex(), -1);
    EXPECT_EQ(fixture.defaults->integerValue("pageSize"), 250);
    EXPECT_EQ(tab<DataSettings>("data")->nullPicker()->currentIndex(), -1);
    EXPECT_EQ(fixture.defaults->stringValue("nullText"), QString("nil"));
}

TEST_F(SettingsFixture, DataTabWritesTheDisplaySettingsAndThePreviewFollows) {
    auto* data = tab<DataSettings>("data");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->sizeLabel()->text(), "12.5 pt");
    EXPECT_TRUE(data->densitySegment(GridStyle::Density::regular)->isChecked());

    data->densitySegment(GridStyle::Density::comfortable)->click();
    EXPECT_EQ(data->densitySegment(GridStyle::Density::comfortable)->text(), "Roomy");
    EXPECT_EQ(fixture.defaults->stringValue("gridDensity"), QString("comfortable"));
    EXPECT_EQ(data->preview()->style().rowHeight, display->gridStyle().rowHeight);

    emit data->nullPicker()->activated(data->nullPicker()->findText("Nothing"));
    EXPECT_EQ(fixture.defaults->stringValue("nullText"), QString(""));
    EXPECT_EQ(data->preview()->style().nullText, "");

    data->sizeSlider()->setValue(26);
    EXPECT_EQ(fixture.defaults->doubleValue("gridFontSize"), 13.0);
    EXPECT_EQ(data->sizeLabel()->text(), "13 pt");
    EXPECT_EQ(data->preview()->style().fontSize, 13.0);

    emit data->fontPicker()->activated(data->fontPicker()->findText("Monospaced"));
    EXPECT_EQ(fixture.defaults->stringValue("gridFontDesign"), QString("monospaced"));

    const QString stored = QStringLiteral("2026-10-06 14:02:09.51+02");
    EXPECT_EQ(data->preview()->cellText(3, stored), stored);
    EXPECT_EQ(data->datePicker()->itemText(1), "In this computer’s format");
    emit data->datePicker()->activated(1);
    EXPECT_EQ(fixture.defaults->stringValue("dateDisplay"), QString("localized"));
    EXPECT_NE(data->preview()->cellText(3, stored), stored);
    EXPECT_EQ(data->preview()->cellText(1, "x@example.com"), "x@example.com");
}

// A wheel that passed over a picker or a slider on its way down the tab turned it, and the
// setting with it.
TEST_F(SettingsFixture, TheWheelOverAPickerOrSliderWithoutTheFocusChangesNoSetting) {
    ASSERT_TRUE(test::showActive(*window));
    const QStringList keys = {"gridFontSize", "nullText", "gridFontDesign", "dateDisplay",
                              "editorFontSize"};
    auto stored = [&] {
        QStringList values;
        for (const QString& key : keys) {
            values << fixture.defaults->stringValue(key).value_or(QString()) +
                          QString::number(fixture.defaults->doubleValue(key).value_or(-1));
        }
        return values;
    };
    const QStringList before = stored();
    fixture.model->setSettingsTab("data");
    auto* data = tab<DataSettings>("data");
    ASSERT_TRUE(data);
    for (QWidget* control :
         {static_cast<QWidget*>(data->sizeSlider()), static_cast<QWidget*>(data->nullPicker()),
          static_cast<QWidget*>(data->fontPicker()), static_cast<QWidget*>(data->datePicker())}) {
        SCOPED_TRACE(control->metaObject()->className());
        test::turnWheel(*control, 2);
        test::turnWheel(*control, -3);
    }
    fixture.model->setSettingsTab("editor");
    auto* editor = tab<EditorSettings>("editor");
    ASSERT_TRUE(editor);
    test::turnWheel(*editor->fontSizeSlider(), 2);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(data->sizeLabel()->text(), "12.5 pt");
    EXPECT_EQ(editor->fontSizeLabel()->text(), "13 pt");
}

TEST(DataSettings, SizeTextHasNoOrOneFractionDigit) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(DataSettings::sizeText(12.5), "12.5 pt");
    EXPECT_EQ(DataSettings::sizeText(13), "13 pt");
    EXPECT_EQ(DataSettings::sizeText(10), "10 pt");
    QLocale::setDefault(QLocale::system());
}

TEST_F(SettingsFixture, EditorTabDefaultsAndTheSizeFollowsAtOnce) {
    auto* editor = tab<EditorSettings>("editor");
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->fontSizeLabel()->text(), "13 pt");
    EXPECT_EQ(editor->sample()->font().pointSizeF(), 13.0);
    EXPECT_TRUE(editor->completionsSwitch()->isChecked());
    EXPECT_TRUE(editor->wrapSwitch()->isChecked());
    editor->fontSizeSlider()->setValue(16);
    EXPECT_EQ(fixture.defaults->doubleValue("editorFontSize"), 16.0);
    EXPECT_EQ(display->editorFontSize(), 16.0) << "open query tabs follow the display settings";
    EXPECT_EQ(editor->fontSizeLabel()->text(), "16 pt");
    EXPECT_EQ(editor->sample()->font().pointSizeF(), 16.0);
    editor->wrapSwitch()->click();
    EXPECT_EQ(fixture.defaults->boolValue("wrapsLines"), false);
    EXPECT_FALSE(display->wrapsLines());
    EXPECT_EQ(EditorSettings::sizeText(std::numeric_limits<double>::infinity()), "— pt");
}

// At a large size the sample was clipped at the window's side with nothing to say so: it
// ends in "…" and is whole in its tooltip.
TEST_F(SettingsFixture, AWideSampleEndsInAnEllipsis) {
    fixture.model->setSettingsTab("editor");
    window->show();
    auto* editor = tab<EditorSettings>("editor");
    ASSERT_TRUE(editor);
    const QString whole = QString::fromUtf8(EditorSettings::sampleSQL);
    for (const int points : {13, 20}) {
        SCOPED_TRACE(points);
        editor->fontSizeSlider()->setValue(points);
        QTest::qWait(20);
        const QString shown =
            QTextDocumentFragment::fromHtml(editor->sample()->text()).toPlainText().simplified();
        if (shown != whole) {
            EXPECT_TRUE(shown.endsWith(u'…')) << shown.toStdString();
            EXPECT_EQ(editor->sample()->toolTip(), whole);
        } else {
            EXPECT_NE(points, 20) << "the window is narrower than the sample at 20 points";
            EXPECT_TRUE(editor->sample()->toolTip().isEmpty());
        }
        expectReadable(*window, QStringLiteral("editor settings at %1 pt").arg(points));
    }
}

TEST_F(SettingsFixture, AITabSelectsBalancedAndStoresThorough) {
    auto* ai = tab<AISettings>("ai");
    ASSERT_TRUE(ai);
    EXPECT_TRUE(ai->effortSegment(ClaudeEffort::medium)->isChecked());
    EXPECT_EQ(ai->effortSegment(ClaudeEffort::medium)->text(), "Balanced");
    ai->effortSegment(ClaudeEffort::high)->click();
    EXPECT_EQ(fixture.defaults->stringValue("assistantEffort"), QString("high"));
    EXPECT_TRUE(ai->effortSegment(ClaudeEffort::high)->isChecked());
    EXPECT_TRUE(ai->keyForm()->entryRow()->isVisibleTo(ai)) << "the full form, without a key";
}

// A launch's own service address holds for the settings window's key check too, not only
// for the panels: one address for every request.
TEST_F(SettingsFixture, TheAITabChecksAKeyAtTheLaunchAddress) {
    QTcpServer service;
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost));
    const QUrl address(QStringLiteral("https://127.0.0.1:%1/proxy").arg(service.serverPort()));
    // No keyring here: reading the stored key fails at once and none counts as stored.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velto-settings-test");
    AssistantModel::useLaunchAddress(address);
    SettingsView::Environment env = SettingsWindow::standardEnvironment();
    EXPECT_EQ(&env.assistant, &AssistantModel::sharedSettings());
    EXPECT_EQ(env.assistant.baseURL(), address);
    env.updates = {};
    env.privacy = {};
    SettingsWindow standard(*fixture.model, std::move(env));
    auto* ai = qobject_cast<AISettings*>(standard.view()->page("ai"));
    ASSERT_TRUE(ai);
    ai->keyForm()->keyField()->setText(QStringLiteral("sk-ant-api03-abcdefghijklmnop"));
    ai->keyForm()->save();
    QElapsedTimer clock;
    clock.start();
    while (!service.hasPendingConnections() && clock.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        service.waitForNewConnection(20);
    }
    ASSERT_TRUE(service.hasPendingConnections()) << "the check went elsewhere";
    delete service.nextPendingConnection();
    while (ai->keyForm()->saving() && clock.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_FALSE(ai->keyForm()->saving());
    AssistantModel::useSharedSettings(nullptr);
}

TEST_F(SettingsFixture, UpdatesWithoutAUsableFeedSaysSoAndOffersNoCheck) {
    const std::pair<const char*, nlohmann::json> cases[] = {
        {"no feed", nlohmann::json::object()},
        {"http feed", infoWith("http://updates.example.com/feed.json", kKey)},
        {"empty key", infoWith("https://updates.example.com/feed.json", "")},
    };
    for (const auto& [name, value] : cases) {
        info = value;
        make();
        auto* updates = tab<UpdateSettings>("updates");
        ASSERT_TRUE(updates) << name;
        ASSERT_TRUE(updates->noFeedHeader()) << name;
        EXPECT_EQ(updates->noFeedHeader()->title()->text(), "This build doesn’t check for updates")
            << name;
        EXPECT_TRUE(updates->noFeedHeader()->detail()->text().startsWith(
            "Development builds have no update feed. "))
            << name;
        EXPECT_FALSE(updates->automaticSwitch()) << name;
        EXPECT_FALSE(updates->checkButton()) << name;
        for (QAbstractButton* control : updates->findChildren<QAbstractButton*>()) {
            EXPECT_FALSE(control->isEnabled()) << name << ": " << control->text().toStdString();
        }
    }
    fixture.model->setSettingsTab("updates");
    snapshot(window.get(), QStringLiteral("updates-no-feed"));
}

TEST_F(SettingsFixture, UpdatesWithAFeedStoreTheSwitchAndCheckNow) {
    info = infoWith("https://updates.example.com/feed.json", kKey);
    make();
    auto* updates = tab<UpdateSettings>("updates");
    ASSERT_TRUE(updates);
    ASSERT_TRUE(updates->checkButton());
    EXPECT_FALSE(updates->noFeedHeader());
    EXPECT_FALSE(updates->automaticSwitch()->isChecked());
    EXPECT_EQ(updates->lastCheckedLabel()->text(), "Never");
    EXPECT_TRUE(updates->checkButton()->isEnabled());

    updates->automaticSwitch()->click();
    EXPECT_EQ(fixture.defaults->boolValue(SoftwareUpdater::automaticKey), true);
    EXPECT_TRUE(updater->automaticallyChecks());
    updates->automaticSwitch()->click();
    EXPECT_EQ(fixture.defaults->boolValue(SoftwareUpdater::automaticKey), false);

    updates->checkButton()->click();
    ASSERT_EQ(fetched, QList<QUrl>({QUrl("https://updates.example.com/feed.json")}));
    EXPECT_FALSE(updates->checkButton()->isEnabled()) << "disabled while the check runs";
    updates->checkButton()->click();
    EXPECT_EQ(fetched.size(), 1) << "no second check while one runs";

    std::exchange(pendingFetch, nullptr)(QStringLiteral("no route to host."));
    EXPECT_TRUE(updates->checkButton()->isEnabled());
    const std::optional<QDateTime> last = updater->controller()->lastUpdateCheckDate();
    ASSERT_TRUE(last);
    EXPECT_LE(last->secsTo(QDateTime::currentDateTimeUtc()), 5);
    EXPECT_EQ(updates->lastCheckedLabel()->text(), UpdateSettings::lastCheckedText(last));
    EXPECT_NE(updates->lastCheckedLabel()->text(), "Never");

    fixture.model->setSettingsTab("updates");
    snapshot(window.get(), QStringLiteral("updates-feed"));
}

TEST(UpdateSettings, LastCheckedIsAnAbbreviatedDateWithAShortTime) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime moment(QDate(2026, 12, 15), QTime(17, 12, 33), Qt::LocalTime);
    EXPECT_EQ(UpdateSettings::lastCheckedText(moment), "Dec 15, 2026, 5:12 PM");
    EXPECT_EQ(UpdateSettings::lastCheckedText(std::nullopt), "Never");
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(UpdateSettings::lastCheckedText(moment), "15. Dez. 2026, 17:12");
    QLocale::setDefault(QLocale::system());
}

TEST_F(SettingsFixture, PrivacyCountsTheReportsAndDeletesThemAfterConfirming) {
    fixture.model->setSettingsTab("privacy");
    window->show();
    auto* privacy = tab<PrivacySettings>("privacy");
    ASSERT_TRUE(privacy);
    EXPECT_EQ(privacy->countLabel()->text(), "0 reports saved");
    EXPECT_FALSE(privacy->deleteAllButton()->isEnabled());
    EXPECT_TRUE(privacy->showButton()->isEnabled());
    EXPECT_FALSE(privacy->keepSwitch()->isChecked());
    snapshot(window.get(), QStringLiteral("privacy-none"));

    // Three reports and a file that is not one; shown again, the tab counts what is there.
    QDir().mkpath(reportFolder());
    for (const char* name : {"diagnostic-2026-12-15T051233-0.json", "crash-1.json",
                             "metrics-2026-12-15T051233-0.json", "notes.JSON"}) {
        QFile file(reportFolder() + u'/' + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    fixture.model->setSettingsTab("general");
    fixture.model->setSettingsTab("privacy");
    EXPECT_EQ(privacy->countLabel()->text(), "3 reports saved");
    ASSERT_TRUE(privacy->deleteAllButton()->isEnabled());
    snapshot(window.get(), QStringLiteral("privacy-three"));

    privacy->deleteAllButton()->click();
    QMessageBox* box = privacy->confirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Delete all crash reports?");
    EXPECT_EQ(box->informativeText(),
              "Deletes the 3 reports saved on this computer. This can’t be undone.");
    QAbstractButton* cancel = nullptr;
    QAbstractButton* remove = nullptr;
    for (QAbstractButton* button : box->buttons()) {
        (button->text() == u"Cancel" ? cancel : remove) = button;
    }
    ASSERT_TRUE(cancel && remove);
    EXPECT_EQ(remove->text(), "Delete");
    EXPECT_EQ(box->buttonRole(remove), QMessageBox::DestructiveRole);
    EXPECT_EQ(box->defaultButton(), cancel);
    cancel->click();
    QApplication::processEvents();
    EXPECT_EQ(QDir(reportFolder()).entryList(QDir::Files).size(), 4) << "cancel keeps them";
    EXPECT_EQ(privacy->countLabel()->text(), "3 reports saved");

    privacy->deleteAllButton()->click();
    ASSERT_TRUE(privacy->confirmation());
    for (QAbstractButton* button : privacy->confirmation()->buttons()) {
        if (button->text() == u"Delete") {
            button->click();
        }
    }
    QApplication::processEvents();
    EXPECT_FALSE(QDir(reportFolder()).exists());
    EXPECT_EQ(privacy->countLabel()->text(), "0 reports saved");
    EXPECT_FALSE(privacy->deleteAllButton()->isEnabled());
}

TEST(PrivacySettings, CountAndConfirmationTexts) {
    const std::tuple<int, const char*, const char*> cases[] = {
        {0, "0 reports saved",
         "Deletes the 0 reports saved on this computer. This can’t be undone."},
        {1, "1 report saved", "Deletes the report saved on this computer. This can’t be undone."},
        {3, "3 reports saved",
         "Deletes the 3 reports saved on this computer. This can’t be undone."},
        {1200, "1200 reports saved",
         "Deletes the 1200 reports saved on this computer. This can’t be undone."},
    };
    for (const auto& [count, text, confirmation] : cases) {
        EXPECT_EQ(PrivacySettings::countText(count), text) << count;
        EXPECT_EQ(PrivacySettings::confirmationText(count), confirmation) << count;
    }
}

TEST_F(SettingsFixture, PrivacyKeepsReportsAndShowsTheirFolder) {
    auto* privacy = tab<PrivacySettings>("privacy");
    privacy->keepSwitch()->click();
    EXPECT_EQ(fixture.defaults->boolValue(Diagnostics::enabledKey), true);
    EXPECT_TRUE(diagnostics->subscribed());
    EXPECT_EQ(source.subscribes, 1);
    privacy->keepSwitch()->click();
    EXPECT_EQ(fixture.defaults->boolValue(Diagnostics::enabledKey), false);
    EXPECT_FALSE(diagnostics->subscribed());

    privacy->showButton()->click();
    EXPECT_EQ(revealed, QStringList({reportFolder()}));
    EXPECT_TRUE(QDir(reportFolder()).exists()) << "made so there is something to show";
}

TEST_F(SettingsFixture, TheTipsSwitchTurnsTheTipsParameter) {
    TipsEngine engine(*fixture.defaults);
    AppTips::registerTips(engine);
    engine.setParameter(QString::fromLatin1(AppTips::enabled), true);
    window.reset();
    SettingsView::Environment env{*fixture.defaults, *display, *assistant,
                                  SettingsWindow::tipsSwitch(engine)};
    window = std::make_unique<SettingsWindow>(*fixture.model, std::move(env));
    auto* general = tab<GeneralSettings>("general");
    general->showsTipsSwitch()->click();
    EXPECT_FALSE(engine.parameter(QString::fromLatin1(AppTips::enabled)));
    general->showsTipsSwitch()->click();
    EXPECT_TRUE(engine.parameter(QString::fromLatin1(AppTips::enabled)));
}

TEST_F(SettingsFixture, EveryRowSymbolHasAnIcon) {
    // A symbol the icon table lacks draws a dot.
    info = infoWith("https://updates.example.com/feed.json", kKey);
    for (int form = 0; form < 2; ++form) {
        make();
        for (const QString& value : SettingsView::tabValues()) {
            const auto labels = window->view()->page(value)->findChildren<SettingLabel*>();
            // Without a feed the Updates tab is only its header.
            EXPECT_TRUE(!labels.isEmpty() || (value == u"updates" && form == 1))
                << value.toStdString();
            for (const SettingLabel* label : labels) {
                const QString file = SymbolIcon::fileOf(label->symbol());
                EXPECT_NE(file, "dot") << label->symbol().toStdString();
                EXPECT_TRUE(QFile::exists(QStringLiteral(":/icons/lucide/%1.svg").arg(file)))
                    << file.toStdString();
            }
        }
        info = nlohmann::json::object();
    }
    for (const char* symbol : {"arrow.down", "gearshape", "tablecells", "character.cursor.ibeam",
                               "sparkles", "arrow.down.circle", "hand.raised"}) {
        EXPECT_NE(SymbolIcon::fileOf(QString::fromLatin1(symbol)), "dot") << symbol;
    }
    fixture.model->setSettingsTab("general");
    snapshot(window.get(), QStringLiteral("general"));
    fixture.model->setSettingsTab("data");
    snapshot(window.get(), QStringLiteral("data"));
    fixture.model->setSettingsTab("editor");
    snapshot(window.get(), QStringLiteral("editor"));
    fixture.model->setSettingsTab("ai");
    snapshot(window.get(), QStringLiteral("ai"));
}

TEST_F(SettingsFixture, TabFromTheTabBarReachesEachPagesFirstNamedControl) {
    // Each page's scroll area was a Tab stop of its own, nameless to a reader.
    ASSERT_TRUE(showActive(*window));
    QTabWidget* tabs = window->view()->tabs();
    for (const QString& value : SettingsView::tabValues()) {
        SCOPED_TRACE(value.toStdString());
        fixture.model->setSettingsTab(value);
        QCoreApplication::processEvents();
        QWidget* page = window->view()->page(value);
        const QList<QWidget*> parts = page->findChildren<QWidget*>();
        const bool hasStop = std::any_of(parts.begin(), parts.end(), [](const QWidget* w) {
            return (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled();
        });
        tabs->tabBar()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(tabs->tabBar(), Qt::Key_Tab);
        QWidget* first = QApplication::focusWidget();
        ASSERT_TRUE(first);
        if (!hasStop) {
            continue; // nothing in the page takes keys (Updates without a feed)
        }
        EXPECT_TRUE(page->isAncestorOf(first)) << first->metaObject()->className();
        EXPECT_FALSE(qobject_cast<QAbstractScrollArea*>(first)) << first->metaObject()->className();
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(first);
        ASSERT_TRUE(reader);
        EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty()) << first->metaObject()->className();
        // The grouped boxes were nameless frames between the rows.
        for (QFrame* frame : window->view()->page(value)->findChildren<QFrame*>()) {
            QAccessibleInterface* part = QAccessible::queryAccessibleInterface(frame);
            if (frame->isVisibleTo(window.get()) && part && part->role() == QAccessible::Border) {
                EXPECT_FALSE(part->text(QAccessible::Name).isEmpty())
                    << frame->metaObject()->className();
            }
        }
    }
}

TEST_F(SettingsFixture, RowsIsOneChoiceOfThreeThatAReadersToggleApplies) {
    // Compact, Regular and Roomy were read as check boxes, and a reader's action checked one
    // without applying it: only a click chose.
    auto* data = tab<DataSettings>("data");
    ASSERT_TRUE(data);
    ASSERT_TRUE(showActive(*window));
    fixture.model->setSettingsTab("data");
    QAbstractButton* roomy = data->densitySegment(GridStyle::Density::comfortable);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(roomy);
    ASSERT_TRUE(reader && reader->actionInterface());
    EXPECT_EQ(reader->role(), QAccessible::RadioButton);
    EXPECT_EQ(reader->text(QAccessible::Name), "Roomy");
    reader->actionInterface()->doAction(reader->actionInterface()->actionNames().front());
    QCoreApplication::processEvents();
    EXPECT_TRUE(roomy->isChecked());
    EXPECT_EQ(fixture.defaults->stringValue("gridDensity"), QString("comfortable"));
    EXPECT_FALSE(data->densitySegment(GridStyle::Density::regular)->isChecked());

    // The arrow keys move the choice and apply it.
    roomy->setFocus(Qt::TabFocusReason);
    QTest::keyClick(roomy, Qt::Key_Left);
    EXPECT_TRUE(data->densitySegment(GridStyle::Density::regular)->isChecked());
    EXPECT_EQ(fixture.defaults->stringValue("gridDensity"), QString("regular"));
    snapshot(window.get(), QStringLiteral("data-rows-radio"));
}

TEST_F(SettingsFixture, TabIntoRowsLandsOnTheChosenSegment) {
    // Tab landed on Compact while Regular was chosen, so the first arrow only moved the focus.
    auto* data = tab<DataSettings>("data");
    ASSERT_TRUE(data);
    ASSERT_TRUE(showActive(*window));
    fixture.model->setSettingsTab("data");
    QList<QWidget*> segments;
    for (GridStyle::Density d : GridStyle::allDensities()) {
        segments << data->densitySegment(d);
    }
    QAbstractButton* regular = data->densitySegment(GridStyle::Density::regular);
    ASSERT_TRUE(regular->isChecked());
    const struct {
        const char* name;
        Qt::Key key;
    } ways[] = {{"Tab", Qt::Key_Tab}, {"Shift+Tab", Qt::Key_Backtab}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        data->sizeSlider()->setFocus(Qt::TabFocusReason);
        QWidget* landed = nullptr;
        for (int i = 0; i < 30 && !landed; ++i) {
            QTest::keyClick(QApplication::focusWidget(), way.key);
            if (segments.contains(QApplication::focusWidget())) {
                landed = QApplication::focusWidget();
            }
        }
        EXPECT_EQ(landed, regular);
    }
    // A reader's toggle moves the choice: the keys follow it, and Tab lands there next.
    regular->setFocus(Qt::TabFocusReason);
    QAbstractButton* roomy = data->densitySegment(GridStyle::Density::comfortable);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(roomy);
    ASSERT_TRUE(reader && reader->actionInterface());
    reader->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(roomy->isChecked());
    EXPECT_EQ(QApplication::focusWidget(), roomy);
    EXPECT_TRUE(roomy->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(regular->focusPolicy() & Qt::TabFocus);
    // The first arrow moves the choice.
    QTest::keyClick(roomy, Qt::Key_Left);
    EXPECT_TRUE(regular->isChecked());
}

TEST_F(SettingsFixture, EscapeClosesTheWindowFromAnyTab) {
    // Escape did nothing in Settings; only Ctrl+W closed it.
    for (const char* name : {"general", "data", "editor"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(showActive(*window));
        fixture.model->setSettingsTab(QString::fromLatin1(name));
        QCoreApplication::processEvents();
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.get();
        QTest::keyClick(focus, Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
    }
}
