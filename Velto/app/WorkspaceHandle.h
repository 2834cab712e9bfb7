#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace velto {

/// What the app model and the application's quit path need of a live workspace model: the
/// workspace model of a window derives from it and registers itself with
/// AppModel::registerWorkspace.
class WorkspaceHandle : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    /// Shows the SQL file in a query tab of the window (an existing tab of that file, or a
    /// new one), reading it away from the main thread, so the tab may come later; reports its
    /// own read failures.
    virtual void openFile(const QString& path) = 0;
    /// Short texts naming the window's unsaved work; empty when nothing is unsaved.
    virtual QStringList unsavedWorkSummary(bool quitting) const = 0;
    /// The display name of the window's connection profile.
    virtual QString profileDisplayName() const = 0;
    /// At termination: saves the query drafts and open tabs and ends open cell editors,
    /// keeping their text.
    virtual void prepareForTermination() = 0;
};

} // namespace velto
