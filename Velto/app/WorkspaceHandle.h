#pragma once

#include <QObject>
#include <QString>

namespace velto {

/// What the app model needs of a live workspace model: the workspace model of a window
/// derives from it and registers itself with AppModel::registerWorkspace.
class WorkspaceHandle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// Shows the SQL file in a query tab of the window (an existing tab of that file, or a
    /// new one); reports its own read failures.
    virtual void openFile(const QString& path) = 0;
};

} // namespace velto
