#include "Velto/app/DisplaySettings.h"
#include "Velto/app/tests/AppModelTestSupport.h"
#include "Velto/assistant/APIKeyForm.h"
#include "Velto/settings/AppearancePicker.h"
#include "Velto/settings/DataSettingsTab.h"
#include "Velto/settings/EditorSettingsTab.h"
#include "Velto/settings/GeneralSettingsTab.h"
#include "Velto/settings/SettingsWindow.h"
#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

const QString kNowAndThen = QStringLiteral(
    "Now and then, a tip points at something you haven’t tried yet. At most one a day.");
const QString kComeBack = QStringLiteral("Tips you’ve seen come back the next time Velto opens.");

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        DisplaySettings::clearCellTextCache();
        make();
    }
    void TearDown() override {
        window.reset();
        QLocale::setDefault(QLocale::system());
    }
    void make(LaunchOptions launch = {}) {
        window.reset();
        fixture.make(std::move(launch));
        display = std::make_unique<DisplaySettings>(*fixture.defaults);
        assistant = std::make_unique<AssistantSettings>(std::make_shared<InMemoryAPIKeyStore>(),
                                                        QUrl("https://api.anthropic.com"),
                                                        *fixture.defaults);
        window = std::make_unique<SettingsWindow>(
            *fixture.model, SettingsView::Environment{*fixture.defaults, *display, *assistant,
                                                      [this](bool on) { tipsCalls.append(on); }});
    }
    template <class T>
    T* tab(const QString& value) {
        return qobject_cast<T*>(window->view()->page(value));
    }

    ModelFixture fixture;
    std::unique_ptr<DisplaySettings> display;
    std::unique_ptr<AssistantSettings> assistant;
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
    EXPECT_EQ(editor->fontSizeLabel()->text(), "16 pt");
    EXPECT_EQ(editor->sample()->font().pointSizeF(), 16.0);
    editor->wrapSwitch()->click();
    EXPECT_EQ(fixture.defaults->boolValue("wrapsLines"), false);
    EXPECT_FALSE(display->wrapsLines());
    EXPECT_EQ(EditorSettings::sizeText(std::numeric_limits<double>::infinity()), "— pt");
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

TEST_F(SettingsFixture, UpdatesAndPrivacyWaitWithEveryControlDisabled) {
    for (const QString& value : {QStringLiteral("updates"), QStringLiteral("privacy")}) {
        QWidget* page = window->view()->page(value);
        ASSERT_TRUE(page) << value.toStdString();
        const auto controls = page->findChildren<QAbstractButton*>();
        EXPECT_FALSE(controls.isEmpty());
        for (QAbstractButton* control : controls) {
            EXPECT_FALSE(control->isEnabled())
                << value.toStdString() << ": " << control->text().toStdString();
        }
    }
}
