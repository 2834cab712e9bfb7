#pragma once

// The monitor's Nodes pane over a RedisNodesModel: counts of primaries, replicas and
// failing nodes with the pause button; a notice when a refresh failed after rows were
// read; the node table (the node this connection reached is marked); a menu that shows a
// node's clients in the sessions section or copies its address, id or failure; and a
// spinner or the error while there are no rows. It polls while on screen. Main thread only.

#include "Velto/monitor/ColumnTable.h"
#include "Velto/monitor/PolledTablePane.h"
#include "Velto/monitor/RedisNodesModel.h"
#include "VeltoUI/style/DrawnText.h"

#include <QStyledItemDelegate>

#include <memory>

class QLabel;
class QMenu;

namespace velto {

class ActivityMonitorModel;
class MonitorStat;
class PauseButton;
class StaleNotice;

/// The role text in a tinted capsule: accent for "primary", secondary otherwise.
class RoleBadge : public QStyledItemDelegate, public DrawnCellTexts {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static QColor color(const QString& role);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    /// The role's word on its capsule, as paint draws it.
    QList<DrawnText> drawnTexts(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const override;

private:
    struct Layout {
        QString role;
        QFont font;
        QRectF capsule;
        QColor fill;
        QColor under; ///< the capsule's wash over the row as painted
        QColor pen;
    };
    Layout layout(const QStyleOptionViewItem& option) const;
};

/// The node table: every column always, the reached node marked.
class RedisNodesTableModel : public ColumnTable<RedisNodeActivity> {
public:
    enum class Column { node, role, slots_, keys, memory, opsPerSecond, clients, link, primary };

    explicit RedisNodesTableModel(RedisNodesModel& model, QObject* parent = nullptr);
    /// The model's nodes; a different reached node redraws every row.
    void reload();
    static int columnOf(Column column) { return int(column); }

private:
    using Reached = std::shared_ptr<std::optional<QString>>;
    RedisNodesTableModel(RedisNodesModel& model, Reached reached, QObject* parent);

    RedisNodesModel& m_model;
    Reached m_reached; ///< shared with the Node column, which marks it
};

class RedisNodesView : public PolledTablePane {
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
    QLabel* staleNotice() const;
    RedisNodesTableModel* rows() const { return m_rows; }

protected:
    void selectionEdited(const QVariantList& ids) override;
    QMenu* rowMenu(const QVariant& id, bool onSelection) override;

private:
    void sync();
    void syncOverlay();

    std::shared_ptr<RedisNodesModel> m_keep;
    std::shared_ptr<ActivityMonitorModel> m_keepMonitor;
    RedisNodesModel& m_model;
    ActivityMonitorModel& m_monitor;
    MonitorStat* m_primaries = nullptr;
    MonitorStat* m_replicas = nullptr;
    MonitorStat* m_failing = nullptr;
    PauseButton* m_pause = nullptr;
    StaleNotice* m_stale = nullptr;
    RedisNodesTableModel* m_rows = nullptr;
};

} // namespace velto
