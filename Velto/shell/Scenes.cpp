#include "Velto/shell/Scenes.h"

#include "Velto/app/AppModel.h"
#include "Velto/app/DisplaySettings.h"
#include "Velto/app/PassOfItsOwn.h"
#include "Velto/app/WorkspaceHandle.h"
#include "Velto/backup/BackupSheet.h"
#include "Velto/backup/RestoreSheet.h"
#include "Velto/compare/SchemaCompareModel.h"
#include "Velto/compare/SchemaCompareView.h"
#include "Velto/diagram/DiagramView.h"
#include "Velto/inspector/InspectorView.h"
#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/roles/RolesTab.h"
#include "Velto/settings/SettingsWindow.h"
#include "Velto/shell/EditCommands.h"
#include "Velto/shell/MenuBar.h"
#include "Velto/shell/ShortcutsWindow.h"
#include "Velto/shell/TipHooks.h"
#include "Velto/shell/TransferCommands.h"
#include "Velto/shell/WhatsNewView.h"
#include "Velto/shell/WindowTips.h"
#include "Velto/shell/WorkspaceCommands.h"
#include "Velto/structure/NewTableSheet.h"
#include "Velto/structure/SchemaActionSheet.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/table/TableTab.h"
#include "Velto/tips/AppTips.h"
#include "Velto/updates/ReleaseNotes.h"
#include "Velto/updates/Updater.h"
#include "Velto/welcome/WelcomeModel.h"
#include "Velto/welcome/WelcomeWindow.h"
#include "Velto/workspace/LaunchAutomation.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/WorkspaceView.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/history/QueryHistory.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/AccessKeys.h"
#include "VeltoUI/style/ScreenRoom.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QShortcut>
#include <QTimer>

namespace velto {

TabContentFactory Scenes::tabPages() {
    TabContentFactory pages;
    pages.make = [](WorkspaceModel& model, const std::shared_ptr<WorkspaceTab>& tab,
                    QWidget* parent) -> QWidget* {
        if (const auto query = tab ? tab->query() : nullptr) {
            return new QueryEditorView(
                *query,
                QueryViewEnvironment{UserDefaults::standard(), DisplaySettings::shared(),
                                     QueryHistory::shared(),
                                     model.app() ? model.app()->presenter() : nullptr,
                                     &TableBrowserView::referenceMenuItems,
                                     [window = QPointer<WorkspaceModel>(&model)](int32_t pid) {
                                         if (window) {
                                             window->showSession(pid);
                                         }
                                     }},
                parent);
        }
        if (auto table =
                std::dynamic_pointer_cast<TableBrowserModel>(tab ? tab->table() : nullptr)) {
            return new TableBrowserView(std::move(table), model, parent);
        }
        if (auto diagram = tab ? tab->diagram() : nullptr) {
            return new DiagramView(std::move(diagram), parent);
        }
        if (auto compare =
                std::dynamic_pointer_cast<SchemaCompareModel>(tab ? tab->compare() : nullptr)) {
            return new SchemaCompareView(std::move(compare), &model, parent);
        }
        if (auto roles = tab ? tab->roles() : nullptr) {
            return RolesTab::makeView(std::move(roles), parent);
        }
        if (auto monitor = tab ? tab->monitor() : nullptr) {
            QPointer<WorkspaceModel> window(&model);
            auto* view = new ActivityMonitorView(
                std::move(monitor),
                [window](const QString& text) {
                    if (window) {
                        window->newQueryTab(text);
                    }
                },
                parent);
            view->setOpenTable([window](const QString& schema, const QString& name) {
                if (window) {
                    // The same lookup, schema switch and permanent tab as a diagram card.
                    window->openDiagramTable(schema, name, false);
                }
            });
            view->setHealthWorkspace(HealthWorkspace{
                [window](const QString& text, const std::optional<QString>& title) {
                    if (window) {
                        if (auto tab = window->newQueryTab(text); tab && title) {
                            tab->setTitle(*title);
                        }
                    }
                },
                [window](const QString& schema, const QString& name, bool structure) {
                    if (!window) {
                        return;
                    }
                    window->openDiagramTable(schema, name, false);
                    // Structure mode only for the tab of that relation: a table that is gone
                    // opened nothing, and the selected tab may show another one.
                    const auto selected = window->selectedTab();
                    const auto table = selected ? selected->table() : nullptr;
                    if (structure && table && table->relation().schemaName == schema &&
                        table->relation().name == name) {
                        table->setMode(TableTabModel::Mode::structure);
                    }
                }});
            view->setRunQueryTab([window](const QString& text) {
                if (window) {
                    if (auto tab = window->newQueryTab(text)) {
                        tab->run(true);
                    }
                }
            });
            return view;
        }
        return nullptr;
    };
    return pages;
}

void Scenes::configureModel(WorkspaceModel::Environment& environment) {
    environment.makeTableModel = TableTab::factory();
    environment.makeCompareModel = SchemaCompareModel::factory();
    TipHooks::install(environment, AppTips::engine());
}

Scenes::Scenes(AppModel& app, QObject* parent) : QObject(parent), m_app(app) {
    m_app.openWindowAction = [this](const WorkspaceWindowValue& value) { openWorkspace(value); };
    m_app.dismissWindowAction = [this](const QString& id) { dismissWindow(id); };
    // The connection editor opens over the welcome window: a request from any other window
    // (a workspace's Edit Connection…) brings it forward, made anew when it was closed.
    // Connected before any welcome window's model, so the window is in front when it takes
    // the request.
    connect(&m_app, &AppModel::pendingEditorChanged, this, [this] {
        if (m_app.pendingEditor()) {
            openWindow(QStringLiteral("welcome"));
        }
    });
    // Every window's push buttons get access keys, as the menus have theirs.
    new AccessKeys::Keeper(this);
}

Scenes::~Scenes() {
    m_app.openWindowAction = nullptr;
    m_app.dismissWindowAction = nullptr;
    for (const auto& window : std::as_const(m_order)) {
        delete window.data();
    }
    // A kept window that is closed is in no list of open windows.
    for (const auto& window : std::as_const(m_single)) {
        delete window.data();
    }
}

namespace {

// A single window's size where its screen holds it (an invalid size: its own size hint); set
// on the windows that are fitted to their screen each time they open.
constexpr const char* wantedSizeKey = "veltoWantedSize";

// A window that only shows something (the shortcuts, the release notes) goes with Escape.
void closesOnEscape(QMainWindow* window) {
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

} // namespace

FocusedModels Scenes::workspaceFocus(QWidget* window) {
    // The window's current model: one it replaced may still wait for its deletion.
    auto* workspace = qobject_cast<WorkspaceWindow*>(window);
    return WorkspaceCommands::focusOf(workspace ? workspace->workspace() : nullptr);
}

CommandFocus Scenes::baseFocus() const {
    CommandFocus focus;
    focus.edit = EditCommands::availability(QApplication::focusWidget());
    for (const ConnectionProfile& p : m_app.recentProfiles()) {
        focus.recentProfiles.append({p.id, p.displayName()});
    }
    const Updater& updater = Updater::shared();
    focus.hasUpdater = updater.controller() != nullptr;
    focus.updaterCanCheck = updater.canCheck();
    const QWidget* front = activeWindow();
    const QMainWindow* welcome = m_single.value(QStringLiteral("welcome"));
    const bool welcomeOpen = welcome && welcome->isVisible();
    focus.windows.append({welcomeOpen ? welcome->property("veltoWindowSerial").toString()
                                      : QStringLiteral("welcome"),
                          QStringLiteral("Welcome to Velto"), welcomeOpen && front == welcome});
    for (const QPointer<QWidget>& w : m_order) {
        if (w && w != welcome && w->isVisible()) {
            const QString title = w->windowTitle().remove(QStringLiteral("[*]"));
            focus.windows.append({w->property("veltoWindowSerial").toString(),
                                  title.isEmpty() ? QStringLiteral("Untitled") : title,
                                  w == front});
        }
    }
    return focus;
}

void Scenes::adopt(QMainWindow* window, const QString& id, std::function<CommandFocus()> focus) {
    window->setObjectName(id);
    window->setProperty("veltoWindowSerial", QString::number(++m_windowSerial));
    // The settings window takes 11-15 ms to build: closed, it is kept for the next opening.
    const bool kept = id == u"settings";
    window->setAttribute(Qt::WA_DeleteOnClose, !kept);
    window->setProperty("veltoKept", kept);
    window->installEventFilter(this);
    QPointer<QMainWindow> owner(window);
    new MenuBar(window->menuBar(), std::move(focus), [this, owner](const QString& c) {
        // A window's own items act on the models that window shows.
        if (owner && c == u"closeWindow") {
            owner->close();
            return;
        }
        if (!owner || !(TransferCommands::run(c, workspaceFocus(owner), owner) ||
                        WorkspaceCommands::run(c, workspaceFocus(owner)))) {
            run(c, owner);
        }
    });
    if (!kept) {
        m_order.append(window);
    }
    connect(window, &QObject::destroyed, this, &Scenes::forget);
}

void Scenes::forget(QObject* gone) {
    // A widget says it is destroyed before its guarded pointers clear: it goes by name.
    const qsizetype removed = m_order.removeIf([gone](const QPointer<QWidget>& w) {
        return w.isNull() || static_cast<QObject*>(w.data()) == gone;
    });
    if (m_lastActive.data() == gone) {
        // Panels don't go to a closed window that is kept.
        m_lastActive = nullptr;
    }
    if (removed && m_order.isEmpty()) {
        emit lastWindowClosed();
    }
}

QMainWindow* Scenes::singleWindow(const QString& id) {
    QPointer<QMainWindow>& slot = m_single[id];
    if (!slot) {
        QMainWindow* window = nullptr;
        if (id == u"welcome") {
            auto* welcome = new WelcomeWindow(m_app, UserDefaults::standard(),
                                              [this](const QString& other) { openWindow(other); });
            welcome->model().releaseNotesDue = [this] {
                return ReleaseNotes::shouldShow(m_app.launch());
            };
            window = welcome;
        } else if (id == u"shortcuts") {
            window = new QMainWindow;
            window->setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
            window->setCentralWidget(new ShortcutsView([this] { return mainMenuActions(); }));
            window->resize(560, 680);
            // Its default size where the screen holds it, else the room it has (a 600 px
            // screen had its lower part out of reach).
            window->setProperty(wantedSizeKey, QSize(560, 680));
            closesOnEscape(window);
        } else if (id == u"settings") {
            window = new SettingsWindow(m_app);
        } else if (id == u"whatsNew") {
            window = new QMainWindow;
            window->setWindowTitle(QStringLiteral("What’s New in Velto"));
            window->setCentralWidget(new WhatsNewView(
                ReleaseNotes::all(), [this] { dismissWindow(QStringLiteral("whatsNew")); }));
            // As wide as its view and no taller than it with the menu bar; shorter where the
            // screen is (its notes scroll).
            window->layout()->setSizeConstraint(QLayout::SetMinAndMaxSize);
            window->setProperty(wantedSizeKey, QSize());
            closesOnEscape(window);
        } else {
            m_single.remove(id);
            return nullptr;
        }
        slot = window;
        adopt(window, id, [this] { return baseFocus(); });
    }
    return slot;
}

void Scenes::prepareWindow(const QString& id) {
    if (id == u"settings" && !m_single.value(id)) {
        QMainWindow* window = singleWindow(id);
        // Its style, fonts and layout too, which the first showing would otherwise do.
        window->ensurePolished();
        if (window->layout()) {
            window->layout()->activate();
        }
    }
}

void Scenes::openWindow(const QString& id) {
    QMainWindow* window = singleWindow(id);
    if (!window) {
        return;
    }
    // A kept window opens again at the end of the list, as a new one would.
    if (!m_order.contains(window)) {
        m_order.append(window);
    }
    if (const QVariant wanted = window->property(wantedSizeKey); wanted.isValid()) {
        if (!window->isVisible()) {
            const QSize size = wanted.toSize().isValid() ? wanted.toSize() : window->sizeHint();
            fitOnScreen(*window, size);
            keepOnScreen(*window, true);
        }
    }
    window->show();
    window->raise();
    window->activateWindow();
}

void Scenes::dismissWindow(const QString& id) {
    if (QMainWindow* window = m_single.value(id)) {
        window->close();
    }
}

void Scenes::openWorkspace(const WorkspaceWindowValue& value) {
    QPointer<QMainWindow>& slot = m_workspaces[value.windowID];
    const bool made = !slot;
    if (!slot) {
        WorkspaceWindow::Options options;
        options.openWindow = [this](const QString& id) { openWindow(id); };
        options.automationAllowed = LaunchAutomation::switchOn();
        options.configureModel = &Scenes::configureModel;
        options.makeView = [this](WorkspaceModel& model, QWidget* parent) -> QWidget* {
            auto* view = new WorkspaceView(model, parent);
            view->setSchemaSheetFactory(&SchemaActionSheet::make);
            view->setNewTableSheetFactory(&NewTableSheet::make);
            view->setBackupSheetFactory(&BackupSheet::make);
            view->setRestoreSheetFactory(&RestoreSheet::make);
            // The window's frame, the selected tab's page (an editor holding a restored draft
            // of megabytes) and the inspector each take several milliseconds to build: each
            // gets a pass of the event loop of its own, so the window keeps answering
            // meanwhile.
            runInPassOfItsOwn(view, [this, view] {
                view->setTabContentFactory(tabPages());
                runInPassOfItsOwn(view,
                                  [view] { view->setInspector(new InspectorView(view->model())); });
            });
            QPointer<WorkspaceModel> workspace(&model);
            // The palette runs the menu's commands, as the window's menu bar would.
            // The palette lists the window's and its tab's commands; the edit and recent
            // items belong to whatever had the focus before it opened, so they stay out.
            view->setCommandFocus([workspace] {
                CommandFocus focus;
                WorkspaceCommands::describe(WorkspaceCommands::focusOf(workspace), focus);
                return focus;
            });
            QPointer<QWidget> shown(view);
            view->setCommandRunner([this, workspace, shown](const QString& id) {
                const auto focus = WorkspaceCommands::focusOf(workspace);
                if (!workspace || !shown ||
                    !(TransferCommands::run(id, focus, shown->window()) ||
                      WorkspaceCommands::run(id, focus))) {
                    run(id, shown ? shown->window() : nullptr);
                }
            });
            return view;
        };
        auto* window = new WorkspaceWindow(m_app, value, std::move(options));
        QPointer<WorkspaceWindow> tipsOwner(window);
        WindowTips::Environment tips;
        tips.window = value.windowID;
        tips.databaseEngine = [tipsOwner]() -> DatabaseEngine {
            if (tipsOwner && tipsOwner->session()) {
                return tipsOwner->session()->profile().engine();
            }
            return DatabaseEngine::postgres;
        };
        new WindowTips(window, std::move(tips));
        slot = window;
        QPointer<QMainWindow> owner(window);
        adopt(window, QStringLiteral("workspace"), [this, owner] {
            CommandFocus focus = baseFocus();
            WorkspaceCommands::describe(workspaceFocus(owner), focus);
            return focus;
        });
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    if (made) {
        // The display's activation comes after the new window's first frame, which Qt paints
        // inactive and then repaints whole on activation (the palette's groups differ), once
        // the display has taken the first frame in. The window opened is the one asked for:
        // it counts as active from its first paint, and the activation then changes nothing.
        QApplication::setActiveWindow(slot);
    }
}

QList<QWidget*> Scenes::windows() const {
    QList<QWidget*> out;
    for (const auto& w : m_order) {
        if (w) {
            out.append(w.data());
        }
    }
    return out;
}

QWidget* Scenes::activeWindow() const {
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    return m_lastActive.data();
}

WorkspaceHandle* Scenes::activeWorkspace() const {
    auto* window = qobject_cast<WorkspaceWindow*>(m_lastWorkspace.data());
    return window ? window->workspace() : nullptr;
}

QList<QAction*> Scenes::mainMenuActions() const {
    QWidget* front = m_lastActive;
    if (!front || front == m_single.value(QStringLiteral("shortcuts"))) {
        for (auto it = m_order.crbegin(); it != m_order.crend(); ++it) {
            if (*it && it->data() != m_single.value(QStringLiteral("shortcuts"))) {
                front = *it;
                break;
            }
        }
    }
    if (!front) {
        front = m_single.value(QStringLiteral("shortcuts"));
    }
    auto* main = qobject_cast<QMainWindow*>(front);
    return main ? main->menuBar()->actions() : QList<QAction*>{};
}

bool Scenes::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Hide && !event->spontaneous() &&
        watched->property("veltoKept").toBool()) {
        // Closed and kept: no longer one of the open windows.
        forget(watched);
    }
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != m_single.value(QStringLiteral("shortcuts"))) {
            m_lastActive = widget;
        }
        if (widget->objectName() == u"workspace") {
            m_lastWorkspace = widget;
        }
        // A window under a sheet takes no keys: brought forward itself (from the Window menu,
        // by a command that shows it), it passes them on to its sheet.
        for (QDialog* sheet : widget->findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
            if (sheet->isVisible() && sheet->windowModality() != Qt::NonModal) {
                sheet->activateWindow();
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

void Scenes::run(const QString& id, QWidget* window) {
    if (id == u"newConnection") {
        // The welcome window comes forward first and the editor opens over it after: asked
        // the other way round, the window's activation came after the editor's and took the
        // keys from it.
        openWindow(QStringLiteral("welcome"));
        m_app.setPendingEditor(AppModel::PendingEditor{AppModel::PendingEditor::New{}});
    } else if (id == u"open") {
        // Files chosen from a connection's window open in that window.
        auto* workspace = qobject_cast<WorkspaceWindow*>(window);
        m_app.showOpenPanel(workspace ? workspace->workspace() : nullptr);
    } else if (id == u"newSQLiteDatabase") {
        m_app.newSQLiteDatabase();
    } else if (id == u"openSampleDatabase") {
        m_app.openSampleDatabase();
    } else if (id.startsWith(u"openRecent:")) {
        m_app.openWorkspace(QUuid::fromString(id.mid(11)));
    } else if (id == u"quit") {
        if (quit) {
            quit();
        }
    } else if (id == u"keyboardShortcuts") {
        // The command and its scene have different names.
        openWindow(QStringLiteral("shortcuts"));
    } else if (id == u"whatsNew" || id == u"settings") {
        openWindow(id);
    } else if (id == u"checkForUpdates") {
        if (SoftwareUpdater* updater = Updater::shared().controller()) {
            updater->checkForUpdates();
        }
    } else if (id.startsWith(u"showWindow:")) {
        const QString key = id.mid(11);
        if (key == u"welcome") {
            openWindow(QStringLiteral("welcome"));
            return;
        }
        for (const QPointer<QWidget>& w : std::as_const(m_order)) {
            if (w && w->property("veltoWindowSerial").toString() == key) {
                if (w->isMinimized()) {
                    w->showNormal();
                }
                w->raise();
                w->activateWindow();
                return;
            }
        }
    } else if (id == u"closeWindow") {
        if (QWidget* w = activeWindow()) {
            w->close();
        }
    } else if (id == u"minimize") {
        if (QWidget* w = activeWindow()) {
            w->showMinimized();
        }
    } else if (id == u"nextPane" || id == u"previousPane") {
        auto* workspace = qobject_cast<WorkspaceWindow*>(window);
        QWidget* content = workspace ? workspace->content() : nullptr;
        if (auto* view = content ? content->findChild<WorkspaceView*>() : nullptr) {
            view->focusPane(id == u"nextPane" ? 1 : -1);
        }
    } else if (id == u"about") {
        auto* box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("About Velto"),
                                    QStringLiteral("Velto %1").arg(qApp->applicationVersion()),
                                    QMessageBox::Ok, activeWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    } else if (id == u"undo" || id == u"redo" || id == u"cut" || id == u"copy" || id == u"paste" ||
               id == u"selectAll") {
        EditCommands::perform(QApplication::focusWidget(), id);
    }
}

} // namespace velto
