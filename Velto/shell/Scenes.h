#pragma once

#include "Velto/app/VeltoCommands.h"
#include "Velto/app/WorkspaceWindowValue.h"
#include "Velto/workspace/TabContentFactory.h"
#include "Velto/workspace/WorkspaceModel.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class QAction;
class QMainWindow;
class QWidget;

namespace velto {

class AppModel;
class MenuBar;
struct FocusedModels;

/// The application's kinds of window, by identifier: "welcome" (one), "workspace" (one per
/// WorkspaceWindowValue), "shortcuts" (one), "settings" (one) and "whatsNew" (one). Every window
/// has its own menu bar over the focus of that window; the menu's commands run here.
class Scenes : public QObject {
    Q_OBJECT
public:
    explicit Scenes(AppModel& app, QObject* parent = nullptr);
    ~Scenes() override;

    /// Shows (and raises) the window with the identifier, making it on first use.
    void openWindow(const QString& id);
    /// Closes the window with the identifier when it is open.
    void dismissWindow(const QString& id);
    /// Makes the window with the identifier without showing it, when it is one that is kept
    /// on closing (the settings window) and not made yet.
    void prepareWindow(const QString& id);
    /// Shows the workspace window of the value, making it when there is none.
    void openWorkspace(const WorkspaceWindowValue& value);

    /// Every open top-level window of ours, in the order they were made.
    QList<QWidget*> windows() const;
    /// The window a panel belongs to: the active one, else the last active one.
    QWidget* activeWindow() const;
    /// The workspace model of the connection window the user was last in, or none.
    class WorkspaceHandle* activeWorkspace() const;
    /// The menu bar actions of the frontmost window other than the shortcuts window.
    QList<QAction*> mainMenuActions() const;

    /// Runs a menu command; `window` is the window whose menu or palette asked, if any.
    void run(const QString& id, QWidget* window = nullptr);

    /// The page of each kind of tab: query tabs their editor, table tabs the table browser,
    /// and the diagram, compare, roles and activity views.
    static TabContentFactory tabPages();
    /// Completes a window's model environment: table tabs get the table browser's model.
    static void configureModel(WorkspaceModel::Environment& environment);

    /// Set by the delegate: asked by "quit".
    std::function<void()> quit;

signals:
    /// The last of our windows closed.
    void lastWindowClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adopt(QMainWindow* window, const QString& id, std::function<CommandFocus()> focus);
    /// The single window of the identifier, made and adopted on first use; none for an
    /// unknown identifier.
    QMainWindow* singleWindow(const QString& id);
    /// The window, no longer open, leaves the list of open windows.
    void forget(QObject* window);
    CommandFocus baseFocus() const;
    /// The models of a workspace window (none for other windows).
    static FocusedModels workspaceFocus(QWidget* window);

    AppModel& m_app;
    QHash<QString, QPointer<QMainWindow>> m_single;
    QHash<QUuid, QPointer<QMainWindow>> m_workspaces;
    QList<QPointer<QWidget>> m_order;
    QPointer<QWidget> m_lastActive;
    QPointer<QWidget> m_lastWorkspace;
    int m_windowSerial = 0; ///< names each adopted window in the Window menu's commands
};

} // namespace velto
