#pragma once

// The table tab's pending edits as the pending-changes bar, the review sheet and the
// row-conflict sheet read them. TableBrowserModel is a QObject already, so this face is
// an object of its own that the model makes once and keeps; it holds the model weakly,
// forwards every notification of the fields it answers from (the session's transaction
// status, manual-commit mode and profile among them), and answers nothing (no changes, the
// no-session answers) once the model is gone. Main thread only.

#include "VeltoCore/changes/PendingValueEdits.h"
#include "VeltoCore/changes/RowConflict.h"

#include <QPointer>

#include <memory>

namespace velto {

class DatabaseSession;
class TableBrowserModel;

class TableEditingAdapter : public PendingValueEdits, public RowConflictResolver {
    Q_OBJECT
public:
    explicit TableEditingAdapter(TableBrowserModel& model);
    ~TableEditingAdapter() override;

    TableBrowserModel* model() const { return m_model.data(); }
    /// The model's session; none once the model is gone.
    std::shared_ptr<DatabaseSession> session() const;

    // PendingEditsModel and PendingValueEdits
    DatabaseEngine engine() const override;
    CommitFraming transactionIndicator() const override;
    bool isInTransaction() const override;
    std::optional<CommitFailure> commitFailure() const override;
    bool isCommitting() const override;
    bool showReview() const override;
    void setShowReview(bool shown) override;
    void discardChanges() override;
    Review reviewStatements() const override;
    std::function<Review()> reviewBuilder() const override;
    std::function<void()> resolveConflict() const override;
    ChangeSet changes() const override;
    QStringList refusedValueMessages() const override;
    /// "Restored from " and the save-time label while the model has a restore time.
    std::optional<QString> restoredNotice() const override;

    // RowConflictResolver
    void keepMine(const RowConflict& conflict) override;
    void useTheirs(const RowConflict& conflict) override;

private:
    QPointer<TableBrowserModel> m_model;
};

} // namespace velto
