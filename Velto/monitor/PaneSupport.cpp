/*
 * Turns a failed read into text for the user, and runs a pane's SQL on the session without keeping
 * that session alive between reads.
 */
#include "Velto/monitor/PaneSupport.h"

namespace velto::MonitorPane {

namespace {

QCoro::Task<PGStatementResult> metaRun(std::weak_ptr<DatabaseSession> weak, QString sql) {
    // The locked pointer lives in the coroutine's frame, so the session survives until its query
    // finishes, even if others let go of it.
    auto session = weak.lock();
    if (!session) {
        throw PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
    }
    co_return co_await session->metaQuery(sql, std::nullopt);
}

} // namespace

QString errorMessage(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PGError& error) {
        return error.message;
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

MonitorRunner metaRunner(const std::shared_ptr<DatabaseSession>& session) {
    std::weak_ptr<DatabaseSession> weak = session;
    return [weak](QString sql) { return metaRun(weak, std::move(sql)); };
}

} // namespace velto::MonitorPane
