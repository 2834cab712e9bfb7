#pragma once

#include "Velto/app/WorkspaceWindowValue.h"

#include <QMainWindow>

#include <memory>

class QLabel;
class QTreeWidget;

namespace velto {

class AppModel;
class DatabaseSession;

/// A connection's window until the workspace views land: it connects the window's session and
/// shows its state and its catalog's relations by schema.
class WorkspacePlaceholderWindow : public QMainWindow {
    Q_OBJECT
public:
    WorkspacePlaceholderWindow(AppModel& app, WorkspaceWindowValue value,
                               QWidget* parent = nullptr);
    ~WorkspacePlaceholderWindow() override;

    const WorkspaceWindowValue& value() const { return m_value; }
    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }

private:
    void showState();
    void showCatalog();

    AppModel& m_app;
    WorkspaceWindowValue m_value;
    std::shared_ptr<DatabaseSession> m_session;
    QLabel* m_state = nullptr;
    QTreeWidget* m_tree = nullptr;
};

} // namespace velto
