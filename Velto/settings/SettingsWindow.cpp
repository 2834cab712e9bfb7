/*
 * Shows the settings tabs and keeps the selected one in step with the app model in both
 * directions. A click on a tab builds its page if needed and writes its value to the model; a
 * change in the model comes back through follow, which selects the tab without writing again.
 * Either way shownTabChanged goes out, and the window answers by taking the tab's label as its
 * title and resizing to the tab's height. Pages are made lazily, the shown one at once and the
 * rest one per event loop pass. Hiding the window clears what was typed or scrolled, since the
 * same window is shown again later.
 */
#include "Velto/settings/SettingsWindow.h"

#include "Velto/app/AppModel.h"
#include "Velto/app/DisplaySettings.h"
#include "Velto/app/PassOfItsOwn.h"
#include "Velto/assistant/APIKeyForm.h"
#include "Velto/diagnostics/Diagnostics.h"
#include "Velto/settings/DataSettingsTab.h"
#include "Velto/settings/EditorSettingsTab.h"
#include "Velto/settings/GeneralSettingsTab.h"
#include "Velto/settings/PrivacySettingsTab.h"
#include "Velto/settings/UpdateSettingsTab.h"
#include "Velto/tips/AppTips.h"
#include "Velto/updates/Updater.h"
#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/UserDefaults.h"

#include <QAbstractScrollArea>
#include <QHideEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

// The value is what the app model stores and also becomes the page's object name, while the label
// is what the user reads on the tab and in the window title. The height covers the page alone;
// SettingsWindow::fit adds the tab bar and menu.
struct TabInfo {
    const char* label;
    const char* value;
    const char* symbol;
    int height;
};

// A row's position is the tab index used throughout, so the order must match the factories in
// m_make, and a new row also needs larger arrays and a higher loop bound in SettingsView.
constexpr TabInfo kTabs[] = {
    {"General", "general", "gearshape", 486},
    {"Data", "data", "tablecells", 505},
    {"Editor", "editor", "character.cursor.ibeam", 300},
    {"AI", "ai", "sparkles", 622},
    {"Updates", "updates", "arrow.down.circle", 190},
    {"Privacy", "privacy", "hand.raised", 418},
};

constexpr int kWidth = 540;

} // namespace

const QStringList& SettingsView::tabValues() {
    static const QStringList values = [] {
        QStringList out;
        for (const TabInfo& t : kTabs) {
            out << QString::fromLatin1(t.value);
        }
        return out;
    }();
    return values;
}

// An unknown value gets the first row's height, 486, which agrees with follow showing General for
// such a value.
int SettingsView::contentHeight(const QString& value) {
    for (const TabInfo& t : kTabs) {
        if (value == QLatin1String(t.value)) {
            return t.height;
        }
    }
    return kTabs[0].height;
}

SettingsView::SettingsView(AppModel& app, Environment env, QWidget* parent)
    : QWidget(parent), m_app(app) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    m_tabs->setUsesScrollButtons(false);
    column->addWidget(m_tabs);
    // Each factory holds its own copy of env, but its services are references, so they must
    // outlive this view: a page may be built long after the constructor returns.
    m_make = {
        [env](QWidget* in) { return new GeneralSettings(env.defaults, env.tipsEnabled, in); },
        [env](QWidget* in) { return new DataSettings(env.display, in); },
        [env](QWidget* in) { return new EditorSettings(env.display, in); },
        [env](QWidget* in) { return new AISettings(env.assistant, in); },
        [env](QWidget* in) { return env.updates ? env.updates(in) : new QWidget(in); },
        [env](QWidget* in) { return env.privacy ? env.privacy(in) : new QWidget(in); },
    };
    // Each page goes into a place of its own when it is first shown or asked for, the rest a
    // page a turn after: all six at once held the window's thread 12-21 ms.
    for (int i = 0; i < 6; ++i) {
        auto* place = new QWidget(m_tabs);
        auto* stack = new QVBoxLayout(place);
        stack->setContentsMargins(0, 0, 0, 0);
        m_tabs->addTab(place, SymbolIcon::icon(QString::fromLatin1(kTabs[i].symbol)),
                       QString::fromLatin1(kTabs[i].label));
    }
    // Connected after the tabs are added on purpose. Adding the first tab makes it current and
    // emits currentChanged, which would build General and overwrite the model's stored tab with
    // "general" before follow could read it.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0) {
            ensurePage(index);
            m_app.setSettingsTab(QString::fromLatin1(kTabs[index].value));
        }
        emit shownTabChanged(m_tabs->tabText(m_tabs->currentIndex()));
    });
    connect(&app, &AppModel::settingsTabChanged, this, &SettingsView::follow);
    follow();
    runInPassOfItsOwn(this, [this] { buildNextPage(); });
}

// Callers must pass an index from 0 to 5. The page variable is a reference into the mutable
// m_pages array, so assigning it records the page and later calls return the same widget.
QWidget* SettingsView::ensurePage(int index) const {
    QWidget*& page = m_pages[size_t(index)];
    if (!page) {
        QWidget* place = m_tabs->widget(index);
        page = m_make[size_t(index)](place);
        page->setObjectName(QString::fromLatin1(kTabs[index].value));
        place->layout()->addWidget(page);
    }
    return page;
}

// Takes the first empty slot, so the order adapts to pages already asked for. If Editor (2) was
// built by the constructor, the passes build 0, 1, 3, 4 and 5, and the next one finds no empty
// slot and ends the chain.
void SettingsView::buildNextPage() {
    const auto next = std::find(m_pages.begin(), m_pages.end(), nullptr);
    if (next == m_pages.end()) {
        return;
    }
    // Polishing resolves the page's style now, which spares the first switch to this tab that
    // work.
    ensurePage(int(next - m_pages.begin()))->ensurePolished();
    runInPassOfItsOwn(this, [this] { buildNextPage(); });
}

void SettingsView::follow() {
    // A value that names no tab shows General and leaves the value as it is.
    const qsizetype index = tabValues().indexOf(m_app.settingsTab());
    // Blocking keeps the currentChanged handler from writing to the model, which would replace an
    // unknown value with "general". The handler's other work, building the page and emitting
    // shownTabChanged, is therefore done by hand below.
    const QSignalBlocker quiet(m_tabs);
    m_tabs->setCurrentIndex(int(std::max<qsizetype>(index, 0)));
    ensurePage(m_tabs->currentIndex());
    emit shownTabChanged(m_tabs->tabText(m_tabs->currentIndex()));
}

// The searches reach just the pages built so far; a page built later starts out fresh anyway.
void SettingsView::resetForOpening() {
    for (APIKeyForm* form : findChildren<APIKeyForm*>()) {
        form->clear();
    }
    for (QAbstractScrollArea* area : findChildren<QAbstractScrollArea*>()) {
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()}) {
            bar->setValue(bar->minimum());
        }
    }
}

QString SettingsView::shownTab() const {
    return tabValues().value(m_tabs->currentIndex());
}

// Returns null for a value that names no tab, unlike follow, which falls back to General.
QWidget* SettingsView::page(const QString& value) const {
    const qsizetype index = tabValues().indexOf(value);
    return index < 0 ? nullptr : ensurePage(int(index));
}

SettingsWindow::SettingsWindow(AppModel& app, SettingsView::Environment environment,
                               QWidget* parent)
    : QMainWindow(parent) {
    m_view = new SettingsView(app, std::move(environment), this);
    setCentralWidget(m_view);
    connect(m_view, &SettingsView::shownTabChanged, this, [this](const QString& label) {
        setWindowTitle(label);
        fit();
    });
    // The view's constructor emitted shownTabChanged before the connection above existed, so the
    // first title and size are set here.
    setWindowTitle(m_view->tabs()->tabText(m_view->tabs()->currentIndex()));
    fit();
    // Every setting applies as it changes: there is nothing to keep or cancel, and Escape
    // closes the window as Ctrl+W does.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

SettingsWindow::SettingsWindow(AppModel& app, QWidget* parent)
    : SettingsWindow(app, standardEnvironment(), parent) {}

SettingsView::Environment SettingsWindow::standardEnvironment() {
    // The values follow the order of Environment's fields. The updater and diagnostics are looked
    // up inside the lambdas, so not until their pages are built.
    return SettingsView::Environment{
        UserDefaults::standard(),
        DisplaySettings::shared(),
        AssistantSettings::shared(),
        tipsSwitch(AppTips::engine()),
        [](QWidget* tabs) { return new UpdateSettings(Updater::shared(), tabs); },
        [](QWidget* tabs) { return new PrivacySettings(Diagnostics::shared(), tabs); }};
}

// The returned function keeps a reference to the engine, which must outlive it.
std::function<void(bool)> SettingsWindow::tipsSwitch(TipsEngine& engine) {
    // Not only from the next launch: a due tip goes, or a hidden one may come, at once.
    return [&engine](bool on) { engine.setParameter(QString::fromLatin1(AppTips::enabled), on); };
}

void SettingsWindow::showEvent(QShowEvent* event) {
    // The menu bar comes after construction.
    fit();
    QMainWindow::showEvent(event);
}

void SettingsWindow::hideEvent(QHideEvent* event) {
    // Minimised by the window manager is no closing.
    if (!event->spontaneous()) {
        if (QWidget* focus = focusWidget()) {
            // A new window gives the focus to its first control when it opens.
            focus->clearFocus();
        }
        m_view->resetForOpening();
    }
    QMainWindow::hideEvent(event);
}

// The size is fixed, so the user can't resize the window. With no menu and a tab bar 30 high,
// General gives 540 by 516 and Privacy 540 by 448. The current index must already have changed
// when this runs, as it has at both places that emit shownTabChanged.
void SettingsWindow::fit() {
    // Each tab its own height: the window follows the shown tab.
    const int bar = m_view->tabs()->tabBar()->sizeHint().height();
    const int menu = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    setFixedSize(kWidth, menu + bar + SettingsView::contentHeight(m_view->shownTab()));
}

} // namespace velto
