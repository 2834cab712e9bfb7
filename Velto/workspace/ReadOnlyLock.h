#pragma once

// The toolbar's read-only item: "Read-only" with a closed lock while locked, an orange
// count-down with an open lock while unlocked for a time. A click on the locked button
// only asks the window to confirm (unlockRequested); a click otherwise locks at once.

#include <QTimer>
#include <QToolButton>

namespace velto {

class WorkspaceModel;

class ReadOnlyLock : public QToolButton {
    Q_OBJECT
public:
    ReadOnlyLock(WorkspaceModel& model, QWidget* parent = nullptr);
    void refresh();
    /// The remaining time of an unlock as shown ("0:09:59"); never negative.
    static QString countdown(qint64 seconds);

protected:
    void changeEvent(QEvent* event) override;

private:
    WorkspaceModel& m_model;
    QTimer m_tick;
};

} // namespace velto
