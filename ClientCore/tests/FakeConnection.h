/*
 * Interprets short texts as statements and answers through the event sink, keeping a small
 * transaction state that BEGIN, COMMIT, ROLLBACK and failures move. Cancel requests reach a
 * running sleep through a shared pair of atomics, which the sleep polls. Executed texts, the last
 * run id and the stop hook's calls are recorded under a mutex for tests to read back.
 */
#pragma once

// A connection whose "server" is a few words, to test the engine-neutral machinery
// without a database. Texts: "sleep N" (N ms, ends early with a cancel request),
// "rows N" (N rows in batches), "fail", "BEGIN", "COMMIT", "ROLLBACK", anything else
// completes with the text as its tag.

#include "ClientCore/ConnectionActor.h"

#include <QCoroTimer>
#include <QStringList>

#include <atomic>
#include <mutex>

namespace velto::test {

class FakeConnection : public ConnectionActor {
public:
    static std::shared_ptr<FakeConnection> make(const QString& label) {
        return create<FakeConnection>(label);
    }
    QStringList executed() const {
        std::lock_guard lock(m_mutex);
        return m_executed;
    }

protected:
    friend class ConnectionActor; // create<T>() makes the object
    explicit FakeConnection(const QString& label) : ConnectionActor("velto.fake." + label) {}

    QCoro::Task<void> executeText(const QString& sql, const StatementParameters&, int batchSize,
                                  QueryEventSink& sink) override {
        // This check comes before the recording below, so a text refused after close never shows
        // up in executed().
        if (m_closed) {
            throw PGError(PGError::Kind::connectionLost, QStringLiteral("Not connected"));
        }
        {
            std::lock_guard lock(m_mutex);
            m_executed.push_back(sql);
            // Stays 0 when no query id is set for the run.
            m_lastRunID = runningQueryID().value_or(0);
        }
        const QStringList words = sql.split(QLatin1Char(' '));
        if (words[0] == QStringLiteral("sleep")) {
            m_active = true;
            const int ms = words.value(1).toInt();
            // Drops a request left over from before this sleep; otherwise it would end the new
            // sleep at its first step. The cancels count is not reset.
            m_signals->pending.store(false);
            // Waits in steps of 5 ms, so "sleep 12" takes three steps, about 15 ms. A missing or
            // unreadable number becomes 0 and completes without waiting.
            for (int waited = 0; waited < ms; waited += 5) {
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                // The exchange consumes the request, so one cancel ends one sleep. An open
                // transaction block becomes failed, as it does for "fail".
                if (m_signals->pending.exchange(false)) {
                    m_active = false;
                    failIfInBlock();
                    throw PGError(PGError::Kind::cancelled,
                                  QStringLiteral("canceling statement due to user request"));
                }
            }
            m_active = false;
            sink.yield(QueryEvent::completed({QStringLiteral("SELECT 1"), 1}));
        } else if (words[0] == QStringLiteral("rows")) {
            const int n = words.value(1).toInt();
            const QList<PGColumn> columns{PGColumn{QStringLiteral("n"), 23}};
            sink.yield(QueryEvent::columns(columns));
            // A batchSize below 2 puts all rows in one batch. "rows 5" with batchSize 2 sends 0-1,
            // 2-3 and 4; "rows 0" sends the columns and the completion with no rows between.
            const int batch = batchSize >= 2 ? batchSize : std::max(n, 1);
            for (int start = 0; start < n; start += batch) {
                QList<QList<PGCellText>> rows;
                for (int i = start; i < std::min(n, start + batch); ++i) {
                    rows.push_back({QString::number(i)});
                }
                sink.yield(QueryEvent::rows(PGResult::fromRows(columns, rows)));
            }
            sink.yield(QueryEvent::completed({QStringLiteral("SELECT %1").arg(n), n}));
        } else if (words[0] == QStringLiteral("fail")) {
            failIfInBlock();
            throw PGError(PGError::Kind::server, QStringLiteral("boom"));
        } else {
            if (sql == QStringLiteral("BEGIN")) {
                m_status = PGTransactionStatus::inTransaction;
            } else if (sql == QStringLiteral("COMMIT") || sql == QStringLiteral("ROLLBACK")) {
                // Ends the block from the failed state too, whereas ROLLBACK TO only turns a
                // failed block back into an open one.
                m_status = PGTransactionStatus::idle;
            } else if (sql.startsWith(QStringLiteral("ROLLBACK TO")) &&
                       m_status == PGTransactionStatus::failed) {
                m_status = PGTransactionStatus::inTransaction;
            }
            sink.yield(QueryEvent::completed({sql, std::nullopt}));
        }
    }
    // A failed block still counts as a transaction.
    bool statementStartsInTransaction() override { return m_status != PGTransactionStatus::idle; }
    // Captures the shared signals and not this, so the returned function stays valid after the
    // connection is gone. Each call is counted, whether or not a sleep is there to notice it.
    std::function<void()> silentCanceller() override {
        auto shared = m_signals;
        return [shared] {
            shared->cancels.fetch_add(1);
            shared->pending.store(true);
        };
    }
    void sendCancelRequest(int64_t) override { silentCanceller()(); }
    void interruptStoppedRun(int64_t runID) override {
        std::lock_guard lock(m_mutex);
        // Notes whether the hook runs on the connection's own queue, so a test can check the
        // thread as well as the id.
        m_stoppedRuns.push_back({runID, queue().isCurrent()});
    }
    void closeServerConnection() override { m_closed = true; }
    bool connectionUsable() override { return !m_closed; }
    // Reports active only during a sleep; the settled status below ignores that flag and is empty
    // once the connection is closed.
    PGTransactionStatus liveTransactionStatus() override {
        return m_active ? PGTransactionStatus::active : m_status;
    }
    std::optional<PGTransactionStatus> settledTransactionStatus() override {
        if (m_closed) {
            return std::nullopt;
        }
        return m_status;
    }
    QCoro::Task<void> applyReadOnly(bool on) override {
        m_readOnly = on;
        co_return;
    }
    bool readOnlyMode() override { return m_readOnly; }
    // False in a failed block as well as outside any block, so a guard is asked for only while the
    // transaction is still usable.
    bool guardNeeded() override { return m_status == PGTransactionStatus::inTransaction; }
    GuardStatements guardStatements() const override {
        return {QStringLiteral("SAVEPOINT velto_guard"),
                QStringLiteral("RELEASE SAVEPOINT velto_guard"),
                QStringLiteral("ROLLBACK TO SAVEPOINT velto_guard")};
    }

public:
    /// Cancel requests received (the server-side cancel of a stopped stream, close, cancel).
    int cancels() const { return m_signals->cancels.load(); }
    struct StoppedRun {
        int64_t runID;
        bool onQueue;
        bool operator==(const StoppedRun&) const = default;
    };
    /// The stop hook's calls, in order.
    QList<StoppedRun> stoppedRuns() const {
        std::lock_guard lock(m_mutex);
        return m_stoppedRuns;
    }
    /// The run id of the text executed last.
    int64_t lastRunID() const {
        std::lock_guard lock(m_mutex);
        return m_lastRunID;
    }

private:
    struct Signals {
        std::atomic<int> cancels{0};
        std::atomic<bool> pending{false};
    };
    // Outside a block an error leaves the status idle, and a block that has already failed stays
    // failed.
    void failIfInBlock() {
        if (m_status == PGTransactionStatus::inTransaction) {
            m_status = PGTransactionStatus::failed;
        }
    }
    // Cancel requests come from background threads; they share only this.
    std::shared_ptr<Signals> m_signals = std::make_shared<Signals>();
    mutable std::mutex m_mutex;
    QStringList m_executed;
    QList<StoppedRun> m_stoppedRuns;
    int64_t m_lastRunID = 0;
    bool m_active = false;
    bool m_closed = false;
    bool m_readOnly = false;
    PGTransactionStatus m_status = PGTransactionStatus::idle;
};

} // namespace velto::test
