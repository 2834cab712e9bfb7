#include "Velto/settings/SettingsWindow.h"

#include "Velto/app/AppModel.h"
#include "Velto/app/DisplaySettings.h"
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

namespace velto {

namespace {

struct TabInfo {
    const char* label;
    const char* value;
    const char* symbol;
    int height;
};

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
    QWidget* pages[] = {
        new GeneralSettings(env.defaults, env.tipsEnabled, m_tabs),
        new DataSettings(env.display, m_tabs),
        new EditorSettings(env.display, m_tabs),
        new AISettings(env.assistant, m_tabs),
        env.updates ? env.updates(m_tabs) : new QWidget(m_tabs),
        env.privacy ? env.privacy(m_tabs) : new QWidget(m_tabs),
    };
    for (int i = 0; i < 6; ++i) {
        pages[i]->setObjectName(QString::fromLatin1(kTabs[i].value));
        m_tabs->addTab(pages[i], SymbolIcon::icon(QString::fromLatin1(kTabs[i].symbol)),
                       QString::fromLatin1(kTabs[i].label));
    }
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        if (index >= 0) {
            m_app.setSettingsTab(QString::fromLatin1(kTabs[index].value));
        }
        emit shownTabChanged(m_tabs->tabText(m_tabs->currentIndex()));
    });
    connect(&app, &AppModel::settingsTabChanged, this, &SettingsView::follow);
    follow();
}

void SettingsView::follow() {
    // A value that names no tab shows General and leaves the value as it is.
    const qsizetype index = tabValues().indexOf(m_app.settingsTab());
    const QSignalBlocker quiet(m_tabs);
    m_tabs->setCurrentIndex(int(std::max<qsizetype>(index, 0)));
    emit shownTabChanged(m_tabs->tabText(m_tabs->currentIndex()));
}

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

QWidget* SettingsView::page(const QString& value) const {
    const qsizetype index = tabValues().indexOf(value);
    return index < 0 ? nullptr : m_tabs->widget(int(index));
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
    return SettingsView::Environment{
        UserDefaults::standard(),
        DisplaySettings::shared(),
        AssistantSettings::shared(),
        tipsSwitch(AppTips::engine()),
        [](QWidget* tabs) { return new UpdateSettings(Updater::shared(), tabs); },
        [](QWidget* tabs) { return new PrivacySettings(Diagnostics::shared(), tabs); }};
}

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

void SettingsWindow::fit() {
    // Each tab its own height: the window follows the shown tab.
    const int bar = m_view->tabs()->tabBar()->sizeHint().height();
    const int menu = menuWidget() ? menuWidget()->sizeHint().height() : 0;
    setFixedSize(kWidth, menu + bar + SettingsView::contentHeight(m_view->shownTab()));
}

} // namespace velto
