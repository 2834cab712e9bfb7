#pragma once

// The tables pane's model: the statistics of every user table of the session's database,
// re-read every 15 seconds while the pane is on screen, with the pane's filter, insight,
// sort order and selection. Main thread only.
//
// The Refresh button and the poll can read at the same time; each read takes a generation
// number and only the newest one started writes its outcome, so a slow older read can't
// put stale rows back over newer ones.

#include "Velto/monitor/Poller.h"
#include "VeltoCore/monitor/MonitorRows.h"
#include "VeltoCore/monitor/MySQLMonitor.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroTask>
#include <QDateTime>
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

class TableStatsModel : public QObject {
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
    const MySQLMonitor::Access& access() const { return m_access; }

    void setTables(QList<TableStats> tables);
    void setFilter(const QString& filter);
    void setInsight(std::optional<Insight> insight);
    void setSortOrder(QList<TableStatsSort> order);
    void setSelection(const QSet<quint32>& selection);

    /// The rows that pass the filter and the insight, stably sorted by sortOrder.
    QList<TableStats> visibleTables() const;
    bool matches(const TableStats& table) const;
    /// Over all tables, whatever the filter and insight.
    int vacuumCount() const;
    int indexCount() const;
    /// The first row with this id among all tables.
    std::optional<TableStats> table(quint32 oid) const;

    /// Starts the 15-second poll unless it runs.
    void startPolling();
    void stopPolling();
    /// One read for the session's engine; a lock conflict (55P03) on PostgreSQL is tried
    /// once more at once. Failures keep the rows and set lastError.
    QCoro::Task<void> refresh();

signals:
    void changed();

private:
    std::shared_ptr<DatabaseSession> m_session;
    QList<TableStats> m_tables;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastUpdated;
    QString m_filter;
    std::optional<Insight> m_insight;
    QList<TableStatsSort> m_sortOrder{TableStatsSort{}};
    QSet<quint32> m_selection;
    Poller m_poller;
    MySQLMonitor::Access m_access;
    MonitorRunner m_runner;
    quint64 m_generation = 0;
};

} // namespace velto
