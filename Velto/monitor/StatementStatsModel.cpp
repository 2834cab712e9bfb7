/*
 * Reads the costliest statements through the engine's ServerMonitor and keeps rows, error and time
 * for a pane to show. The poller, a change of order and a finished reset all read through refresh,
 * where a generation counter settles which of several overlapping reads may write. Setters go
 * through assign and emit changed when the value differs. The coroutines hold the model by
 * QPointer and test it after waiting, as it may be destroyed meanwhile.
 */
#include "Velto/monitor/StatementStatsModel.h"

#include "Velto/monitor/PaneSupport.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/monitor/ServerMonitor.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QLocale>
#include <QPointer>

namespace velto {

using MonitorPane::assign;

// The runner is made from the member, since the argument is empty after the move; m_session must
// stay declared before m_run.
StatementStatsModel::StatementStatsModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_run(metaRunner(m_session)) {}

void StatementStatsModel::setOrder(ServerStats::StatementOrder order) {
    if (!assign(m_order, order)) {
        return;
    }
    // Sent before the read, so the pane shows the chosen order while the old rows still stand.
    emit changed();
    startRead();
}

void StatementStatsModel::setFilter(const QString& filter) {
    if (assign(m_filter, filter)) {
        emit changed();
    }
}

void StatementStatsModel::setSelection(const QSet<QString>& selection) {
    if (assign(m_selection, selection)) {
        emit changed();
    }
}

void StatementStatsModel::setConfirmReset(bool showing) {
    if (assign(m_confirmReset, showing)) {
        emit changed();
    }
}

void StatementStatsModel::setRunner(MonitorRunner run) {
    m_run = std::move(run);
}

void StatementStatsModel::start() {
    using namespace std::chrono_literals;
    QPointer<StatementStatsModel> self(this);
    // This pane has no pause.
    m_poller.start(
        10s, [] { return false; }, [self] { return pollStep(self); });
}

void StatementStatsModel::stop() {
    m_poller.stop();
}

// Static, with the pointer in the coroutine's own frame, so a step that comes after the model is
// gone does nothing.
QCoro::Task<void> StatementStatsModel::pollStep(QPointer<StatementStatsModel> model) {
    if (model) {
        co_await model->refresh();
    }
}

void StatementStatsModel::startRead() {
    // Not awaited: the read's outcome is in the fields, and refresh never throws.
    refresh();
}

QCoro::Task<void> StatementStatsModel::refresh() {
    QPointer<StatementStatsModel> self(this);
    // If a poll takes 5 and an order change then takes 6, the poll finds 6 in m_generation when it
    // ends and writes nothing.
    const uint64_t generation = ++m_generation;
    const std::shared_ptr<const ServerMonitor> monitor = monitorFor(*m_session);
    const MonitorRunner run = m_run;

    std::optional<ServerStats::StatementsAvailability> probed;
    std::optional<QList<StatementStats>> rows;
    std::exception_ptr failure;
    try {
        rows = co_await monitor->statements(m_order, rowLimit, probed, run);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the newest read writes: an older one ending later would undo it.
    if (!self || generation != m_generation) {
        co_return;
    }
    bool different = false;
    // Handled before the failure, since a read can fill probed and still throw afterwards.
    if (probed) {
        different |= assign(m_availability, std::move(probed));
    }
    if (failure) {
        // The rows and the time of the last good read stay as they were.
        different |= assign(m_lastError, std::optional<QString>(PGError::from(failure).message));
    } else {
        // A source that is missing ends the read as well; the old rows stay.
        if (rows) {
            different |= assign(m_statements, std::move(*rows));
        }
        different |= assign(m_lastError, std::optional<QString>());
        m_lastUpdated = QDateTime::currentDateTime();
        // The time moves with each successful read, so listeners are told even when the rows are
        // the same.
        different = true;
    }
    if (different) {
        emit changed();
    }
}

void StatementStatsModel::reset() {
    if (!m_availability) {
        return;
    }
    if (const std::optional<QString> sql =
            monitorFor(*m_session)->resetStatement(*m_availability)) {
        runReset(QPointer<StatementStatsModel>(this), *sql);
    }
}

ServerMonitor::Capabilities StatementStatsModel::capabilities() const {
    return monitorFor(*m_session)->capabilities();
}

std::optional<QString> StatementStatsModel::planQuery(const QString& statementID) const {
    return monitorFor(*m_session)->planQuery(statementID);
}

// The model must be alive at the call, as m_run is copied before the first wait. Once the
// statement ends it may be gone.
QCoro::Task<void> StatementStatsModel::runReset(QPointer<StatementStatsModel> model, QString sql) {
    const MonitorRunner run = model->m_run;
    std::exception_ptr failure;
    try {
        co_await run(sql);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!model) {
        co_return;
    }
    if (failure) {
        if (assign(model->m_lastError, std::optional<QString>(PGError::from(failure).message))) {
            emit model->changed();
        }
        co_return;
    }
    co_await model->refresh();
}

QList<StatementStats> StatementStatsModel::visibleStatements() const {
    if (m_filter.isEmpty()) {
        return m_statements;
    }
    // Both sides are lowered by the same locale, so "sel" finds "SELECT 1".
    const QLocale locale;
    const QString needle = locale.toLower(m_filter);
    QList<StatementStats> rows;
    for (const StatementStats& row : m_statements) {
        if (locale.toLower(row.query).contains(needle)) {
            rows.append(row);
        }
    }
    return rows;
}

} // namespace velto
