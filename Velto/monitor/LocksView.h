#pragma once

// The locks section of a monitor tab: the waiting and blocker counts, the routine-locks
// toggle and pause button, and the table of locks with its row menu. It polls while it is
// on screen. Main thread only.

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/monitor/ColumnTable.h"
#include "Velto/monitor/LocksMonitorModel.h"
#include "Velto/monitor/PolledTablePane.h"

#include <memory>

class QCheckBox;
class QMenu;

namespace velto {

class MonitorStat;
class PauseButton;

/// The rows the locks table shows; the Lock column follows the engine's capabilities.
class LocksTableModel : public ColumnTable<LockInfo> {
public:
    enum class Column { session, status, lock, object, blockers, user, query };

    explicit LocksTableModel(LocksMonitorModel& model, QObject* parent = nullptr);
    void reload();

private:
    LocksMonitorModel& m_model;
};

class LocksView : public PolledTablePane {
public:
    LocksView(std::shared_ptr<ActivityMonitorModel> monitor,
              ActivityMonitorView::OpenQueryTab newQueryTab, QWidget* parent = nullptr);

    /// "Status": "Held", or "Waiting " and the wait.
    static QString statusText(const LockInfo& lock);
    /// "blocker" for exactly one, "blockers" otherwise.
    static QString blockerLabel(int count);

    /// The row menu for these lock ids (the first is used); empty for no such lock or a
    /// prepared transaction's. The caller owns it.
    QMenu* contextMenu(const QSet<QString>& ids, QWidget* parent = nullptr);

    void showSession(const LockInfo& lock);
    void showBlocker(int32_t pid);
    void cancelQuery(const LockInfo& lock);
    void endSession(const LockInfo& lock);
    void copyQuery(const LockInfo& lock);
    void openQuery(const LockInfo& lock);

    // What tests look at.
    LocksTableModel* rows() const { return m_rows; }
    MonitorStat* waitingStat() const { return m_waiting; }
    MonitorStat* blockerStat() const { return m_blockers; }
    QCheckBox* routineToggle() const { return m_routine; }

protected:
    void selectionEdited(const QVariantList& ids) override;
    QMenu* rowMenu(const QVariant& id, bool onSelection) override;

private:
    void sync();
    void syncOverlay();
    /// The monitor's row for the lock's session, or one made from the lock.
    BackendActivity sessionRow(const LockInfo& lock, bool forEnding) const;

    std::shared_ptr<ActivityMonitorModel> m_monitor;
    std::shared_ptr<LocksMonitorModel> m_model;
    ActivityMonitorView::OpenQueryTab m_newQueryTab;
    MonitorStat* m_waiting = nullptr;
    MonitorStat* m_blockers = nullptr;
    QCheckBox* m_routine = nullptr;
    PauseButton* m_pause = nullptr;
    LocksTableModel* m_rows = nullptr;
};

} // namespace velto
