/*
 * Supplies the fallback answers an engine's monitor inherits for what it doesn't override, and
 * picks the monitor for a session. The fallbacks ignore their arguments and never call the runner,
 * so they send nothing to the server. primaryLockWait joins the two halves: it makes a monitor
 * from the session's present state and awaits its lockWait over the meta runner.
 */
#include "VeltoCore/monitor/ServerMonitor.h"

#include "VeltoCore/monitor/MSSQLMonitor.h"
#include "VeltoCore/monitor/MySQLMonitor.h"
#include "VeltoCore/monitor/PGMonitor.h"
#include "VeltoCore/monitor/RedisMonitor.h"
#include "VeltoCore/session/DatabaseSession.h"

namespace velto {

// What an engine without the section answers; its capabilities don't offer it.

bool ServerMonitor::sameRank(const BackendActivity&, const BackendActivity&) const {
    return false;
}

std::optional<QString> ServerMonitor::interruptFailure(const PGStatementResult&,
                                                       const BackendActivity&, bool) const {
    return std::nullopt;
}

QCoro::Task<std::optional<LockWait>> ServerMonitor::lockWait(int32_t, MonitorRunner) const {
    co_return std::nullopt;
}

QCoro::Task<QList<LockInfo>> ServerMonitor::locks(Access&, MonitorRunner) const {
    co_return QList<LockInfo>();
}

QCoro::Task<QList<TableStats>> ServerMonitor::tableStats(Access&, MonitorRunner) const {
    co_return QList<TableStats>();
}

QString ServerMonitor::maintenance(const TableStats&) const {
    return QString();
}

QCoro::Task<std::optional<QList<StatementStats>>>
ServerMonitor::statements(ServerStats::StatementOrder, int,
                          std::optional<ServerStats::StatementsAvailability>& probed,
                          MonitorRunner) const {
    // Filled in even here, so the caller finds an answered probe and not an empty one.
    probed = ServerStats::NotInstalled{false};
    co_return std::nullopt;
}

std::optional<QString>
ServerMonitor::resetStatement(const ServerStats::StatementsAvailability&) const {
    return std::nullopt;
}

std::optional<QString> ServerMonitor::planQuery(const QString&) const {
    return std::nullopt;
}

QCoro::Task<QList<RedisNodeActivity>> ServerMonitor::clusterNodes(QMap<QString, QString>,
                                                                  MonitorRunner) const {
    co_return QList<RedisNodeActivity>();
}

std::shared_ptr<const ServerMonitor> monitorFor(const DatabaseSession& session) {
    const std::optional<PGSessionInfo>& info = session.info();
    switch (session.profile().engine()) {
    case DatabaseEngine::mysql:
        return std::make_shared<MySQLMonitor>(session.isMariaDB());
    case DatabaseEngine::mssql:
        return std::make_shared<MSSQLMonitor>();
    case DatabaseEngine::redis:
        // Without session info the version test is false, so INFO is asked one section at a time;
        // 70000 itself already passes.
        return std::make_shared<RedisMonitor>(session.redisCluster().has_value(),
                                              info && info->serverVersion >= 70000);
    default:
        // Version 0 stands for a server whose info isn't there yet.
        return std::make_shared<PGMonitor>(info ? int(info->serverVersion) : 0);
    }
}

QCoro::Task<std::optional<LockWait>> primaryLockWait(std::shared_ptr<DatabaseSession> session) {
    // Without info there is no backend id to ask about.
    if (!session || !session->info()) {
        co_return std::nullopt;
    }
    const int32_t pid = session->info()->backendPID;
    // Held in a local because lockWait is a member coroutine: the monitor has to outlive the await
    // below.
    const std::shared_ptr<const ServerMonitor> monitor = monitorFor(*session);
    co_return co_await monitor->lockWait(pid, metaRunner(session));
}

} // namespace velto
