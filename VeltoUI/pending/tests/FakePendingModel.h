/*
 * Stands in for a row editor behind the pending-changes views, as both the edit model they read
 * and the resolver of a row conflict. Tests write the public fields directly and then call
 * notify(), since a plain field write emits nothing. Engine and transaction answers come from the
 * session when one is set, and its signals are passed on as pendingEditsChanged(). Actions such as
 * discarding or resolving record the call, update the fields and emit where something changed. Two
 * helpers build a session without a connection and move its transaction status.
 */
#pragma once

// A row editor for the view tests: every answer the views read is a field the test sets,
// and every action the views call is counted. Emits pendingEditsChanged() on notify(), and,
// as the real editors do, when its session's transaction status, manual-commit mode or
// profile changes (the session is given with setSession).

#include "VeltoCore/changes/PendingValueEdits.h"
#include "VeltoCore/changes/RowConflict.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <memory>

namespace velto::test {

class FakePendingModel : public PendingValueEdits, public RowConflictResolver {
    Q_OBJECT
public:
    // Without a session the answers fall back to PostgreSQL, plain transaction framing and not
    // being in a transaction, so a test can leave the session out.
    DatabaseEngine engine() const override {
        return m_session ? m_session->profile().engine() : DatabaseEngine(DatabaseEngine::postgres);
    }
    CommitFraming transactionIndicator() const override {
        return m_session ? m_session->transactionIndicator() : CommitFraming::transaction;
    }
    bool isInTransaction() const override { return m_session && m_session->isInTransaction(); }
    std::optional<CommitFailure> commitFailure() const override { return m_failure; }
    bool isCommitting() const override { return m_committing; }
    bool showReview() const override { return m_showReview; }
    void setShowReview(bool shown) override {
        // Emits only on a real change, so setting the same value again cannot start a round of
        // updates. The field is written first, so listeners read the new value.
        if (m_showReview != shown) {
            m_showReview = shown;
            emit showReviewChanged();
            emit pendingEditsChanged();
        }
    }
    // Emits even when there was nothing to discard, and `discards` counts each call.
    void discardChanges() override {
        ++discards;
        m_changes = ChangeSet();
        emit pendingEditsChanged();
    }
    Review reviewStatements() const override { return m_review; }
    QStringList preTransactionStatements() const override { return m_pre; }
    QStringList postCommitStatements() const override { return m_post; }
    QStringList finalStatements() const override { return m_final; }
    std::optional<QString> restoredNotice() const override { return m_restored; }
    ChangeSet changes() const override { return m_changes; }
    QStringList refusedValueMessages() const override { return m_refused; }
    // The action is built from this object as a resolver, so a test makes it available by setting
    // `m_rowConflict`.
    std::function<void()> resolveConflict() const override { return rowConflictAction(*this); }

    void keepMine(const RowConflict& conflict) override {
        // The conflict is copied into the list before the reset, because the reference may point
        // into `m_rowConflict` itself. The reset comes before setShowsConflict(), so listeners
        // woken by its signal already find no conflict. If the sheet was not marked as shown, no
        // signal goes out.
        kept.append(conflict);
        m_rowConflict.reset();
        setShowsConflict(false);
    }
    void useTheirs(const RowConflict& conflict) override {
        used.append(conflict);
        m_rowConflict.reset();
        setShowsConflict(false);
    }

    const std::optional<RowConflict>& rowConflict() const { return m_rowConflict; }
    bool showsConflict() const { return m_showsConflict; }
    void setShowsConflict(bool shown) {
        if (m_showsConflict != shown) {
            m_showsConflict = shown;
            emit pendingEditsChanged();
        }
    }
    void notify() { emit pendingEditsChanged(); }
    void setSession(std::shared_ptr<DatabaseSession> session) {
        // The old session is disconnected first, or its later changes would still reach this
        // model. Setting a session emits nothing by itself.
        if (m_session) {
            disconnect(m_session.get(), nullptr, this, nullptr);
        }
        m_session = std::move(session);
        // Connecting through the raw pointer keeps the connections from holding a reference to the
        // session.
        if (DatabaseSession* current = m_session.get()) {
            for (auto signal :
                 {&DatabaseSession::transactionStatusChanged, &DatabaseSession::manualCommitChanged,
                  &DatabaseSession::profileChanged}) {
                connect(current, signal, this, &FakePendingModel::notify);
            }
        }
    }

    // From here on is the state the tests set or read. Changes to these fields need a notify()
    // before the views hear of them.
    std::shared_ptr<DatabaseSession> m_session;
    ChangeSet m_changes;
    QStringList m_refused;
    std::optional<CommitFailure> m_failure;
    bool m_committing = false;
    bool m_showReview = false;
    Review m_review = QList<ChangeStatement>{};
    QStringList m_pre, m_post, m_final;
    std::optional<QString> m_restored;
    std::optional<RowConflict> m_rowConflict;
    bool m_showsConflict = false;
    int discards = 0;
    QList<RowConflict> kept, used;
};

/// A session that is never connected, on `engine`, named "Shop".
inline std::shared_ptr<DatabaseSession> offlineSession(DatabaseEngine engine) {
    ConnectionProfile profile;
    profile.name = QStringLiteral("Shop");
    profile.setEngine(engine);
    return DatabaseSession::create(profile, PGConnectionConfig{});
}

/// Moves the session's transaction status as a connection's report would.
inline void reportStatus(DatabaseSession& session, PGTransactionStatus status) {
    // Starts from the state already applied and raises its sequence by one, so the report is
    // numbered after it and only the status differs.
    TransactionState state = session.appliedTransaction();
    state.status = status;
    ++state.sequence;
    session.applyTransactionState(state);
}

} // namespace velto::test
