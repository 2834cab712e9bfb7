#pragma once

// The monitor's Nodes pane over a RedisNodesModel: counts of primaries, replicas and
// failing nodes with the pause button; a notice when a refresh failed after rows were
// read; the node table (the node this connection reached is marked); a menu that shows a
// node's clients in the sessions section or copies its address, id or failure; and a
// spinner or the error while there are no rows. It polls while on screen. Main thread only.

#include "Velto/monitor/RedisNodesModel.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>

class QLabel;
class QMenu;
class QTableView;

namespace velto {

class ActivityMonitorModel;
class MonitorStat;
class PauseButton;

/// The role text in a tinted capsule: accent for "primary", secondary otherwise.
class RoleBadge : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QColor color(const QString& role);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class RedisNodesTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Column { node, role, slots_, keys, memory, opsPerSecond, clients, link, primary };

    explicit RedisNodesTableModel(RedisNodesModel& model, QObject* parent = nullptr);
    void reload();
    const QList<RedisNodeActivity>& rows() const { return m_rows; }
    static int columnOf(Column column) { return int(column); }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    RedisNodesModel& m_model;
    QList<RedisNodeActivity> m_rows;
    std::optional<QString> m_reached;
};

class RedisNodesView : public QWidget {
    Q_OBJECT
public:
    RedisNodesView(std::shared_ptr<RedisNodesModel> model,
                   std::shared_ptr<ActivityMonitorModel> monitor, QWidget* parent = nullptr);

    /// The menu for rows with these addresses (the first the set yields is used); empty
    /// for none. The caller owns it.
    QMenu* contextMenu(const QSet<QString>& ids, QWidget* parent = nullptr);
    /// "Show Its Clients": the sessions section, filtered by the node's address.
    void showClients(const QString& address);

    // What tests look at.
    MonitorStat* primaries() const { return m_primaries; }
    MonitorStat* replicas() const { return m_replicas; }
    MonitorStat* failing() const { return m_failing; }
    PauseButton* pauseButton() const { return m_pause; }
    QLabel* staleNotice() const { return m_staleText; }
    QTableView* table() const { return m_table; }
    RedisNodesTableModel* rows() const { return m_rows; }
    QWidget* overlay() const { return m_overlay; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void syncSelection();
    void syncOverlay();
    void placeOverlay();

    std::shared_ptr<RedisNodesModel> m_keep;
    std::shared_ptr<ActivityMonitorModel> m_keepMonitor;
    RedisNodesModel& m_model;
    ActivityMonitorModel& m_monitor;
    MonitorStat* m_primaries = nullptr;
    MonitorStat* m_replicas = nullptr;
    MonitorStat* m_failing = nullptr;
    PauseButton* m_pause = nullptr;
    QWidget* m_stale = nullptr;
    QLabel* m_staleText = nullptr;
    QTableView* m_table = nullptr;
    RedisNodesTableModel* m_rows = nullptr;
    QWidget* m_overlay = nullptr;
    QString m_overlayKey;
    bool m_syncingSelection = false;
};

} // namespace velto
