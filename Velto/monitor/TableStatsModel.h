#pragma once

// The tables pane's model: the statistics of every user table of the session's database,
// re-read every 15 seconds while the pane is on screen, with the pane's filter, insight,
// sort order and selection. Main thread only.
//
// The Refresh button and the poll can read at the same time; each read takes a generation
// number and only the newest one started writes its outcome, so a slow older read can't
// put stale rows back over newer ones.

#include "Velto/monitor/PolledModel.h"
#include "Velto/monitor/Poller.h"
#include "VeltoCore/monitor/ServerMonitor.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>

#include <memory>
#include <optional>

namespace velto {

/// One comparator of the tables pane's sort order: a column's key and a direction.
struct TableStatsSort {
    enum class Key {
        name,     ///< displayName
        size,     ///< totalBytes, -1 when absent
        rows,     ///< liveRows
        dead,     ///< the dead share, 0 without rows
        seqScans, ///< sequentialScans
        free,     ///< freeBytes, -1 when absent
        indexUse, ///< the index share, -1 without scans
        writes,   ///< inserts + updates + deletes
        vacuumed, ///< lastVacuum, the distant past when absent
        analyzed, ///< lastAnalyze, likewise
        changed,  ///< lastWrite, likewise
    };
    Key key = Key::size;
    bool ascending = false;

    /// Negative, 0 or positive as a sorts before, with or after b in this direction.
    int compare(const TableStats& a, const TableStats& b) const;
    bool operator==(const TableStatsSort&) const = default;
};

class TableStatsModel : public QObject, public PolledModel {
    Q_OBJECT
public:
    enum class Insight { needsVacuum, mayNeedIndex };
    static constexpr std::chrono::milliseconds interval{15000};

    explicit TableStatsModel(std::shared_ptr<DatabaseSession> session, QObject* parent = nullptr);

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    const QList<TableStats>& tables() const { return m_tables; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QDateTime>& lastUpdated() const { return m_lastUpdated; }
    const QString& filter() const { return m_filter; }
    const std::optional<Insight>& insight() const { return m_insight; }
    const QList<TableStatsSort>& sortOrder() const { return m_sortOrder; }
    const QSet<quint32>& selection() const { return m_selection; }
    Poller& poller() { return m_poller; }
    /// Reads through `run` instead of the session's meta connection (recorded results).
    void setRunner(MonitorRunner run) { m_runner = std::move(run); }
    const ServerMonitor::Access& access() const { return m_access; }
    /// What the session's engine offers and how the pane names its columns.
    ServerMonitor::Capabilities capabilities() const;
    /// The engine's statements that keep `table`, unrun.
    QString maintenance(const TableStats& table) const;

    void setTables(QList<TableStats> tables);
    void setFilter(const QString& filter);
    void setInsight(std::optional<Insight> insight);
    void setSortOrder(QList<TableStatsSort> order);
    void setSelection(const QSet<quint32>& selection);

    /// The rows that pass the filter and the insight, stably sorted by sortOrder. Kept from
    /// the last change, so a copy costs nothing and shares its rows with the model's.
    QList<TableStats> visibleTables() const { return m_shown.rows; }
    bool matches(const TableStats& table) const;
    /// Over all tables, whatever the filter and insight.
    int vacuumCount() const { return m_shown.vacuum; }
    int indexCount() const { return m_shown.index; }
    /// How visibleTables() pairs with the rows it replaced, worked out with it (beside the
    /// main thread for a large read), so a view that showed `base` need not compare rows.
    struct Pairing {
        QList<TableStats> base;    ///< the visible rows it replaced
        QHash<quint32, int> rowOf; ///< each id's row; fewer ids than rows when one is twice
        QList<int> from;           ///< per row: base's row of the same id, -1 when none
        QList<bool> differs;       ///< per row: reads differently from that row, or is new
    };
    const Pairing& pairing() const { return m_shown.pairing; }
    /// The first row with this id among all tables.
    std::optional<TableStats> table(quint32 oid) const;

    /// Starts the 15-second poll unless it runs.
    void start() override;
    void stop() override;
    /// One read for the session's engine (its monitor retries what it can). Failures keep
    /// the rows and set lastError.
    QCoro::Task<void> refresh();

signals:
    void changed();

private:
    /// What the pane shows of a set of tables, worked out wherever the tables were read: the
    /// filter, insight and order it was made for, its rows and the insight counts.
    struct Shown {
        QString filter;
        std::optional<Insight> insight;
        QList<TableStatsSort> sortOrder;
        QList<TableStats> rows;
        int vacuum = 0;
        int index = 0;
        Pairing pairing;
        /// Thread-safe: reads only its arguments. Pairs the rows with `before`'s.
        static Shown of(const QList<TableStats>& tables, const QString& filter,
                        std::optional<Insight> insight, const QList<TableStatsSort>& order,
                        const Shown& before);
        bool madeFor(const TableStatsModel& model) const {
            return filter == model.m_filter && insight == model.m_insight &&
                   sortOrder == model.m_sortOrder;
        }
    };
    struct Read;
    static QCoro::Task<Read> readTables(std::shared_ptr<const ServerMonitor> monitor,
                                        ServerMonitor::Access& access, MonitorRunner run,
                                        Shown wanted, Shown before);
    void reshow();

    std::shared_ptr<DatabaseSession> m_session;
    QList<TableStats> m_tables;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastUpdated;
    QString m_filter;
    std::optional<Insight> m_insight;
    QList<TableStatsSort> m_sortOrder{TableStatsSort{}};
    QSet<quint32> m_selection;
    Poller m_poller;
    ServerMonitor::Access m_access;
    MonitorRunner m_runner;
    quint64 m_generation = 0;
    Shown m_shown;
};

} // namespace velto
