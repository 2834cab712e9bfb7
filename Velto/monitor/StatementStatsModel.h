#pragma once

// The state of the monitor's Queries pane: the 200 statements that cost the server the
// most, from pg_stat_statements, performance_schema's digest summary or SQL Server's plan
// cache, in the order the user chose; whether that source exists; a text filter over the
// loaded rows; the selection; and a reset after a confirmation. Main thread only.
//
// Hazard: the poller's read, the read after an order change and the read after a reset
// may overlap. Each read takes a generation number and only the newest one writes its
// outcome, so an older, slower read can't put back rows of the order the user left.

#include "Velto/monitor/PolledModel.h"
#include "Velto/monitor/Poller.h"
#include "VeltoCore/monitor/ServerMonitor.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

class StatementStatsModel : public QObject, public PolledModel {
    Q_OBJECT
public:
    /// The rows asked of the server per read.
    static constexpr int rowLimit = 200;

    explicit StatementStatsModel(std::shared_ptr<DatabaseSession> session,
                                 QObject* parent = nullptr);

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    /// None until a probe has answered (SQL Server: from the first read on).
    const std::optional<ServerStats::StatementsAvailability>& availability() const {
        return m_availability;
    }
    const QList<StatementStats>& statements() const { return m_statements; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    const std::optional<QDateTime>& lastUpdated() const { return m_lastUpdated; }
    ServerStats::StatementOrder order() const { return m_order; }
    const QString& filter() const { return m_filter; }
    const QSet<QString>& selection() const { return m_selection; }
    bool confirmReset() const { return m_confirmReset; }

    /// A different order starts a read at once, beside the poller's.
    void setOrder(ServerStats::StatementOrder order);
    void setFilter(const QString& filter);
    void setSelection(const QSet<QString>& selection);
    void setConfirmReset(bool showing);
    /// The statement runner: the session's meta query unless set (recorded results).
    void setRunner(MonitorRunner run);

    /// What the session's engine offers and how the pane names its columns.
    ServerMonitor::Capabilities capabilities() const;
    /// The statement that fetches a listed statement's cached plan; none without one.
    std::optional<QString> planQuery(const QString& statementID) const;

    /// The poll loop's holder.
    Poller& poller() { return m_poller; }
    /// Reads at once, then 10 seconds after each read ends; a running poller is left alone.
    /// The loop holds the model weakly.
    void start() override;
    void stop() override;
    /// One read; the outcome lands in the fields. Never throws.
    QCoro::Task<void> refresh();
    /// Where the monitor can reset the installed source: empties the statistics, then reads.
    /// Returns at once; a failure only sets lastError.
    void reset();
    /// The loaded rows whose query holds the filter (case-insensitive), in server order.
    QList<StatementStats> visibleStatements() const;

signals:
    /// Any observable field changed to a different value.
    void changed();

private:
    static QCoro::Task<void> pollStep(QPointer<StatementStatsModel> model);
    static QCoro::Task<void> runReset(QPointer<StatementStatsModel> model, QString sql);
    void startRead();

    std::shared_ptr<DatabaseSession> m_session;
    std::optional<ServerStats::StatementsAvailability> m_availability;
    QList<StatementStats> m_statements;
    std::optional<QString> m_lastError;
    std::optional<QDateTime> m_lastUpdated;
    ServerStats::StatementOrder m_order = ServerStats::StatementOrder::totalTime;
    QString m_filter;
    QSet<QString> m_selection;
    bool m_confirmReset = false;
    MonitorRunner m_run;
    uint64_t m_generation = 0;
    Poller m_poller;
};

} // namespace velto
