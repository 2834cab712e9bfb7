// A table tab's wait for the session's shared connection: while a query tab's transaction
// (a Redis MULTI) or subscription holds it, a page load or a commit is refused before
// anything is sent, says what it waits for, and tries again at each chance that the hold
// has ended, until it runs or the tab stops it.

#include "Velto/table/TableBrowserModel.h"

#include "Velto/query/TabRunQueue.h"

#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTimer>

namespace velto {

namespace {

// How long a wait goes without a signal before it tries again anyway.
constexpr std::chrono::seconds patience{1};

QString quoted(const QString& tab) {
    return u'“' + tab + u'”';
}

} // namespace

const std::optional<QString>& TableBrowserModel::waitingFor() const {
    return m_commitWaiting ? m_commitWaiting : m_loadWaiting;
}

QString TableBrowserModel::waitingText(RedisConnection::UserHold hold) const {
    TabRunQueue& queue = TabRunQueue::of(*m_session);
    switch (hold) {
    case RedisConnection::UserHold::transaction:
        if (const std::optional<QString> tab = queue.transactionTab(m_session->transactionEnds())) {
            return QStringLiteral("Waiting until the transaction in ") + quoted(*tab) +
                   QStringLiteral(" ends: run EXEC or DISCARD there");
        }
        return QStringLiteral("Waiting until the transaction open on this connection ends: run "
                              "EXEC or DISCARD, or discard it in the toolbar");
    case RedisConnection::UserHold::listening:
        if (const std::optional<TabRunQueue::Entry> entry = queue.listening()) {
            return QStringLiteral("Waiting until ") + quoted(entry->tab) +
                   QStringLiteral(" is stopped: it listens on this connection until then");
        }
        return QStringLiteral(
            "Waiting until the query tab that listens on this connection is stopped");
    }
    return QString();
}

void TableBrowserModel::setLoadWaiting(std::optional<QString> text) {
    const std::optional<QString> before = waitingFor();
    m_loadWaiting = std::move(text);
    if (waitingFor() != before) {
        emit waitingForChanged();
    }
}

void TableBrowserModel::setCommitWaiting(std::optional<QString> text) {
    const std::optional<QString> before = waitingFor();
    m_commitWaiting = std::move(text);
    if (waitingFor() != before) {
        emit waitingForChanged();
    }
}

void TableBrowserModel::stopWaiting() {
    if (m_commitWaiting && m_commitTask) {
        // The commit ends itself once woken: nothing was sent, the changes stay.
        m_commitTask->cancel();
    }
    if (m_loadWaiting && m_loadTask) {
        const std::shared_ptr<Task> task = m_loadTask;
        task->cancel();
        setLoadWaiting(std::nullopt);
        setStatus(Status::failed(
            PGError(PGError::Kind::cancelled, QStringLiteral("Stopped before any row arrived."))));
        finishLoad(task);
    }
}

QCoro::Task<void> TableBrowserModel::nextChance(std::shared_ptr<DatabaseSession> session,
                                                std::shared_ptr<Task> task) {
    if (task->cancelled) {
        co_return;
    }
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> woken = promise->future();
    const auto wake = [promise] {
        if (!promise->future().isFinished()) {
            promise->finish();
        }
    };
    // The connections go with it, when the wait ends.
    QObject context;
    for (auto signal :
         {&DatabaseSession::transactionStatusChanged, &DatabaseSession::appliedTransactionChanged,
          &DatabaseSession::stateChanged}) {
        QObject::connect(session.get(), signal, &context, wake);
    }
    QObject::connect(&TabRunQueue::of(*session), &TabRunQueue::changed, &context, wake);
    QTimer::singleShot(patience, &context, wake);
    task->wake = wake;
    co_await woken;
    task->wake = nullptr;
}

} // namespace velto
