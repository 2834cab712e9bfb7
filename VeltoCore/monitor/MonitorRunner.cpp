/*
 * Builds the callable that monitors run their SQL through, locking the weakly held session anew at
 * each call.
 */
#include "VeltoCore/monitor/MonitorRunner.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/session/DatabaseSession.h"

namespace velto {

namespace {

// Parameters are by value so that the coroutine frame owns them; the locked session stays alive
// until its query ends.
QCoro::Task<PGStatementResult> metaRun(std::weak_ptr<DatabaseSession> weak, QString sql) {
    auto session = weak.lock();
    if (!session) {
        throw PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
    }
    co_return co_await session->metaQuery(sql, std::nullopt);
}

} // namespace

MonitorRunner metaRunner(const std::shared_ptr<DatabaseSession>& session) {
    std::weak_ptr<DatabaseSession> weak = session;
    return [weak](QString sql) { return metaRun(weak, std::move(sql)); };
}

} // namespace velto
