#pragma once

// The start page of a window with no selected tab: the connection's tile, name, badge and
// schema summary, and the rows that open a table (palette), a new query, the activity
// monitor and the diagram. Empty unless the session is connected.

#include <QWidget>

namespace velto {

class WorkspaceModel;

class EmptyWorkspacePage : public QWidget {
    Q_OBJECT
public:
    EmptyWorkspacePage(WorkspaceModel& model, QWidget* parent = nullptr);
    void rebuild();
    /// The subtitle as shown (tests).
    QString subtitleText() const;
    /// The action rows' titles; with `enabledOnly`, only the rows that do something here.
    QStringList rowTitles(bool enabledOnly = false) const;

signals:
    /// The rows were made again (the session connected, the catalog changed).
    void rebuilt();

private:
    WorkspaceModel& m_model;
    QWidget* m_column = nullptr;
};

} // namespace velto
