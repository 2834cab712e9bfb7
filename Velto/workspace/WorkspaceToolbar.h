#pragma once

// The workspace window's toolbar: sidebar toggle, connection capsule, read-only lock,
// transaction control, the centre (Data/Structure switch, a title, or a query tab's run
// controls), three context actions, New Query, Activity, Open Table and the inspector
// toggle. Follows the model and session by their change signals; each change schedules
// one refresh on the next turn, and a refresh touches only items whose state differs.

#include "Velto/workspace/WorkspaceToolbarItems.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace velto {

class ConnectionCapsule;
class QueryRunControls;
class ReadOnlyLock;
class TransactionControl;
class WorkspaceModel;

class WorkspaceToolbar : public QWidget {
    Q_OBJECT
public:
    WorkspaceToolbar(WorkspaceModel& model, QWidget* parent = nullptr);

    /// Brings every item up to date now.
    void refresh();
    /// The window's menu dispatcher, which the Export button runs "export" through.
    void setCommandRunner(std::function<void(const QString&)> run);
    /// The item widget of an identifier; none for the system entries and for the lock and
    /// transaction items before they were first shown.
    QWidget* item(const QString& identifier) const { return m_items.value(identifier); }
    ConnectionCapsule* capsule() const { return m_capsule; }
    QueryRunControls* runControls() const { return m_runControls; }
    const QList<WorkspaceToolbarItems::ContextAction>& actions() const { return m_actions; }
    /// How many refreshes ran (tests of the coalescing).
    int refreshCount() const { return m_refreshCount; }

signals:
    void toggleSidebar();

private:
    void scheduleRefresh();
    static QString linuxShortcutsText();
    void follow();
    void applyButton(const QString& id, const WorkspaceToolbarItems::Button& button);
    void applyAction(int index, const WorkspaceToolbarItems::ContextAction& action);
    QToolButton* makeButton(const QString& id);

    WorkspaceModel& m_model;
    QHash<QString, QWidget*> m_items;
    QHash<QString, WorkspaceToolbarItems::Button> m_applied;
    QHash<QString, QString> m_symbols;
    QList<WorkspaceToolbarItems::ContextAction> m_actions;
    std::optional<WorkspaceToolbarItems::Principal> m_principal;
    ConnectionCapsule* m_capsule = nullptr;
    ReadOnlyLock* m_lock = nullptr;
    TransactionControl* m_transaction = nullptr;
    QWidget* m_modes = nullptr;
    QButtonGroup* m_modeGroup = nullptr;
    QStackedWidget* m_content = nullptr;
    QLabel* m_title = nullptr;
    QueryRunControls* m_runControls = nullptr;
    QWidget* m_empty = nullptr;
    bool m_refreshScheduled = false;
    int m_refreshCount = 0;
    QList<QMetaObject::Connection> m_tabLinks;
    std::function<void(const QString&)> m_runCommand;
};

} // namespace velto
