#include "Velto/monitor/StatementStatsModel.h"

#include "Velto/monitor/PaneSupport.h"

#include "VeltoCore/monitor/MSSQLMonitor.h"
#include "VeltoCore/monitor/MySQLMonitor.h"
#include "VeltoCore/monitor/ServerStats.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QLocale>
#include <QPointer>

namespace velto {

namespace {

const QString kPlanCachePermission = QStringLiteral(
    "Reading the plan cache needs VIEW SERVER STATE (VIEW SERVER PERFORMANCE STATE from SQL "
    "Server 2022, VIEW DATABASE STATE on Azure SQL Database). ");

} // namespace

using MonitorPane::assign;
using MonitorPane::errorMessage;
using MonitorPane::metaRunner;

StatementStatsModel::StatementStatsModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_run(metaRunner(m_session)) {}

void StatementStatsModel::setOrder(ServerStats::StatementOrder order) {
    if (!assign(m_order, order)) {
        return;
    }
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

void StatementStatsModel::startPolling() {
    using namespace std::chrono_literals;
    QPointer<StatementStatsModel> self(this);
    // This pane has no pause.
    m_poller.start(
        10s, [] { return false; }, [self] { return pollStep(self); });
}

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
    const uint64_t generation = ++m_generation;
    const DatabaseEngine engine = m_session->profile().engine();
    const ServerStats::StatementOrder order = m_order;
    const int version = m_session->info() ? int(m_session->info()->serverVersion) : 0;
    const MonitorRunner run = m_run;

    std::optional<ServerStats::StatementsAvailability> probed;
    std::optional<QList<StatementStats>> rows;
    std::exception_ptr failure;
    bool isPlanCache = engine == DatabaseEngine::mssql;
    try {
        if (isPlanCache) {
            probed = ServerStats::Installed{QStringLiteral("sys")};
            rows = MSSQLMonitor::statements(
                co_await run(MSSQLMonitor::statementsQuery(order, rowLimit)));
        } else if (engine == DatabaseEngine::mysql) {
            probed =
                MySQLMonitor::availability(co_await run(MySQLMonitor::performanceSchemaQuery()));
            if (std::holds_alternative<ServerStats::Installed>(*probed)) {
                rows = MySQLMonitor::statements(
                    co_await run(MySQLMonitor::statementsQuery(order, rowLimit)));
            }
        } else {
            probed = ServerStats::availability(co_await run(ServerStats::availabilityQuery()));
            if (const auto* installed = std::get_if<ServerStats::Installed>(&*probed)) {
                rows = StatementStats::rowsFrom(
                    co_await run(StatementStats::sql(installed->schema, version, order, rowLimit)));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the newest read writes: an older one ending later would undo it.
    if (!self || generation != m_generation) {
        co_return;
    }
    bool different = false;
    if (probed) {
        different |= assign(m_availability, std::move(probed));
    }
    if (failure) {
        QString message = errorMessage(failure);
        if (isPlanCache) {
            try {
                std::rethrow_exception(failure);
            } catch (const PGError& error) {
                if (error.sqlState == u"42501") {
                    message = kPlanCachePermission + message;
                }
            } catch (...) {
            }
        }
        different |= assign(m_lastError, std::optional<QString>(std::move(message)));
    } else {
        // A source that is missing ends the read as well; the old rows stay.
        if (rows) {
            different |= assign(m_statements, std::move(*rows));
        }
        different |= assign(m_lastError, std::optional<QString>());
        m_lastUpdated = QDateTime::currentDateTime();
        different = true;
    }
    if (different) {
        emit changed();
    }
}

void StatementStatsModel::reset() {
    const DatabaseEngine engine = m_session->profile().engine();
    if (engine == DatabaseEngine::mssql || !m_availability) {
        return;
    }
    const auto* installed = std::get_if<ServerStats::Installed>(&*m_availability);
    if (!installed) {
        return;
    }
    const QString sql = engine == DatabaseEngine::mysql
                            ? MySQLMonitor::resetStatement()
                            : StatementStats::resetStatement(installed->schema);
    runReset(QPointer<StatementStatsModel>(this), sql);
}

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
        if (assign(model->m_lastError, std::optional<QString>(errorMessage(failure)))) {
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
