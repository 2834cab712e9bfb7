#pragma once

// The locks section of a monitor tab: the waiting and blocker counts, the routine-locks
// toggle and pause button, and the table of locks with its row menu. It polls while it is
// on screen. Main thread only.

#include "Velto/monitor/ActivityMonitorView.h"
#include "Velto/monitor/LocksMonitorModel.h"
#include "Velto/monitor/PaneOverlay.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <memory>

class QCheckBox;
class QMenu;
class QTableView;

namespace velto {

class MonitorStat;
class PauseButton;

class LocksTableModel : public QAbstractTableModel {
public:
    enum class Column { session, status, lock, object, blockers, user, query };

    LocksTableModel(LocksMonitorModel& model, QObject* parent = nullptr);
    void reload();
    const QList<LockInfo>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    LocksMonitorModel& m_model;
    QList<LockInfo> m_rows;
};

class LocksView : public QWidget {
public:
    LocksView(std::shared_ptr<ActivityMonitorModel> monitor,
              ActivityMonitorView::OpenQueryTab newQueryTab, QWidget* parent = nullptr);
    ~LocksView() override;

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
    QTableView* table() const { return m_table; }
    LocksTableModel* rows() const { return m_rows; }
    QWidget* overlay() const { return m_overlay.widget(); }
    MonitorStat* waitingStat() const { return m_waiting; }
    MonitorStat* blockerStat() const { return m_blockers; }
    QCheckBox* routineToggle() const { return m_routine; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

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
    QTableView* m_table = nullptr;
    LocksTableModel* m_rows = nullptr;
    PaneOverlay m_overlay{nullptr};
    bool m_syncingSelection = false;
};

} // namespace velto
