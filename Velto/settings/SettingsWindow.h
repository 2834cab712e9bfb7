#pragma once

// The settings window: six tabs (General, Data, Editor, AI, Updates, Privacy) whose
// selection is the app model's settingsTab, each tab at its own height in a 540-point-wide
// window. Every control writes its setting at once; there is no OK or Apply.

#include <QMainWindow>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>

class QTabWidget;

namespace velto {

class AppModel;
class AssistantSettings;
class DisplaySettings;
class TipsEngine;
class UserDefaults;

class SettingsView : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        UserDefaults& defaults;
        DisplaySettings& display;
        AssistantSettings& assistant;
        /// Told each new value of "Show tips".
        std::function<void(bool)> tipsEnabled = {};
        /// The Updates and Privacy tabs' views over their services (UpdateSettings,
        /// PrivacySettings); a tab left unset is an empty page.
        std::function<QWidget*(QWidget* parent)> updates = {};
        std::function<QWidget*(QWidget* parent)> privacy = {};
    };

    /// The tab values in order: "general", "data", "editor", "ai", "updates", "privacy".
    static const QStringList& tabValues();
    /// Each tab's content height in points.
    static int contentHeight(const QString& value);

    SettingsView(AppModel& app, Environment environment, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    /// The value of the tab shown.
    QString shownTab() const;
    /// The tab's page, built now if it wasn't yet (the shown one is built at once, the
    /// others a page a turn after the view is made).
    QWidget* page(const QString& value) const;
    /// What a closed window keeps and a new one wouldn't show goes: the typed key, the last
    /// outcome of a key check, each page's scrolling. The settings shown follow their values.
    void resetForOpening();

signals:
    /// The shown tab changed; its label is the window's title.
    void shownTabChanged(const QString& label);

private:
    void follow();
    QWidget* ensurePage(int index) const;
    /// Builds one page not built yet, and asks for the next a turn later.
    void buildNextPage();

    AppModel& m_app;
    QTabWidget* m_tabs = nullptr;
    std::array<std::function<QWidget*(QWidget* place)>, 6> m_make;
    mutable std::array<QWidget*, 6> m_pages{};
};

class SettingsWindow : public QMainWindow {
    Q_OBJECT
public:
    SettingsWindow(AppModel& app, SettingsView::Environment environment, QWidget* parent = nullptr);
    /// The standard objects (standardEnvironment).
    explicit SettingsWindow(AppModel& app, QWidget* parent = nullptr);

    /// UserDefaults::standard(), DisplaySettings::shared(), AssistantSettings::shared() (the
    /// assistant panels' own, with a launch's service address), the tips engine's enabled
    /// parameter, Updater::shared() and Diagnostics::shared(), each taken when used.
    static SettingsView::Environment standardEnvironment();

    SettingsView* view() const { return m_view; }

    /// The "Show tips" switch's effect: the tips' enabled parameter on `engine`, so tips show
    /// or hide at once.
    static std::function<void(bool)> tipsSwitch(TipsEngine& engine);

protected:
    void showEvent(QShowEvent* event) override;
    /// Closed, the window is kept for the next opening and shows then what a new one would.
    void hideEvent(QHideEvent* event) override;

private:
    void fit();
    SettingsView* m_view = nullptr;
};

} // namespace velto
