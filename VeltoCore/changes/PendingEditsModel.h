#pragma once

// What the pending-changes bar and the review sheet read of an editor whose changes are
// not yet on the server (the table browser, an editable query result, the structure
// editor). An observable main-thread QObject: a conformer emits pendingEditsChanged()
// after anything this interface answers may have changed: its changes, commit failure,
// committing flag, recorded conflict, restored notice, value problems, …, and the
// session's transaction status, manual-commit mode and profile, which engine(),
// transactionIndicator() and isInTransaction() answer from. It emits showReviewChanged()
// (then pendingEditsChanged()) when showReview changes. Views recompute everything they
// show on every notification and connect to nothing else.

#include "VeltoCore/changes/ChangeSetError.h"
#include "VeltoCore/changes/ChangeStatement.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/changes/CommitFraming.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace velto {

class PendingEditsModel : public QObject {
    Q_OBJECT
public:
    /// The statements a commit runs, in order, or why they can't be built.
    using Review = std::variant<QList<ChangeStatement>, ChangeSetError>;

    explicit PendingEditsModel(QObject* parent = nullptr);
    ~PendingEditsModel() override;

    /// The engine of the session the changes go to; PostgreSQL without a session.
    virtual DatabaseEngine engine() const = 0;
    /// How a commit would be framed now (the session's transaction indicator);
    /// transaction without a session.
    virtual CommitFraming transactionIndicator() const = 0;
    /// Whether the session's primary holds a transaction open; false without a session.
    virtual bool isInTransaction() const = 0;
    /// The number of pending changes, as the bar reports it.
    virtual int64_t changeCount() const = 0;
    /// Why the pending changes can't be committed as they stand; none when nothing blocks.
    virtual std::optional<QString> blockingMessage() const = 0;
    /// Why the last commit failed; none when none failed or it was cleared.
    virtual std::optional<CommitFailure> commitFailure() const = 0;
    virtual bool isCommitting() const = 0;
    /// Whether the review sheet is presented.
    virtual bool showReview() const = 0;
    /// Notifies (showReviewChanged, pendingEditsChanged) only when the value changes.
    virtual void setShowReview(bool shown) = 0;
    /// Drops every pending change.
    virtual void discardChanges() = 0;
    /// Builds what a commit runs now.
    virtual Review reviewStatements() const = 0;
    /// What reviewStatements() gives now, as a builder over a snapshot taken now that may run
    /// on any thread. Default: built now, on this thread, and handed over.
    virtual std::function<Review()> reviewBuilder() const;
    /// Statements that run before the transaction. Default: none.
    virtual QStringList preTransactionStatements() const;
    /// Statements that run after the commit, each on its own. Default: none.
    virtual QStringList postCommitStatements() const;
    /// Statements that run afterwards whether or not the commit succeeded. Default: none.
    virtual QStringList finalStatements() const;
    /// All or nothing. Default: the engine rule (isAtomicEngine of engine()).
    virtual bool isAtomic() const;
    /// What happens when a row changed meanwhile. Default: commitNoteFor engine().
    virtual QString commitNote() const;
    /// Presents the row-conflict sheet again; empty (none) while no conflict is recorded.
    /// Default: none.
    virtual std::function<void()> resolveConflict() const;
    /// Says the changes were restored from a saved draft. Default: none.
    virtual std::optional<QString> restoredNotice() const;

    /// True for PostgreSQL, MySQL, SQLite and SQL Server; false for MongoDB and Redis.
    static bool isAtomicEngine(DatabaseEngine engine);
    /// "If any row changed since it was loaded, nothing is saved." for the atomic engines;
    /// "MongoDB"/"Redis" + " saves each change as it runs: …" for the others.
    static QString commitNoteFor(DatabaseEngine engine);

signals:
    void pendingEditsChanged();
    void showReviewChanged();
};

} // namespace velto
