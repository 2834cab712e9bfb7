// The table tab's pending-edits face: plain forwarding to the model.

#include "Velto/table/TableEditingAdapter.h"

#include "Velto/editing/EditSupport.h"
#include "Velto/table/TableBrowserModel.h"

namespace velto {

// Each connection below names this adapter as its context object, so Qt drops it when either the
// model or the adapter is destroyed. The specific signals are relayed under their own names, and
// pendingEditsChanged follows for listeners that just re-read everything.
TableEditingAdapter::TableEditingAdapter(TableBrowserModel& model) : m_model(&model) {
    const auto changed = [this] { emit pendingEditsChanged(); };
    connect(&model, &TableBrowserModel::changesChanged, this, [this] {
        emit changesChanged();
        emit pendingEditsChanged();
    });
    connect(&model, &TableBrowserModel::showReviewChanged, this, [this] {
        emit showReviewChanged();
        emit pendingEditsChanged();
    });
    // The braced list needs one common pointer type, so a signal with different parameters can't
    // join it and needs its own connect call.
    for (auto signal :
         {&TableBrowserModel::isCommittingChanged, &TableBrowserModel::commitFailureChanged,
          &TableBrowserModel::rowConflictChanged, &TableBrowserModel::rejectedValuesChanged,
          &TableBrowserModel::resultChanged, &TableBrowserModel::statusChanged,
          &TableBrowserModel::restoredAtChanged}) {
        connect(&model, signal, this, changed);
    }
    // The session is read once here for its notifications, while the getters below ask the model
    // for it on each call.
    EditSupport::forwardSessionFacts(model.session().get(), this);
}

TableEditingAdapter::~TableEditingAdapter() = default;

std::shared_ptr<DatabaseSession> TableEditingAdapter::session() const {
    return m_model ? m_model->session() : nullptr;
}

DatabaseEngine TableEditingAdapter::engine() const {
    // The temporary shared_ptr lives until the end of this statement, which keeps the raw pointer
    // valid during the helper call. The helper receives null once the model is gone.
    return EditSupport::engineOf(session().get());
}

CommitFraming TableEditingAdapter::transactionIndicator() const {
    return EditSupport::transactionIndicatorOf(session().get());
}

bool TableEditingAdapter::isInTransaction() const {
    return EditSupport::isInTransaction(session().get());
}

std::optional<CommitFailure> TableEditingAdapter::commitFailure() const {
    return m_model ? m_model->commitFailure() : std::nullopt;
}

bool TableEditingAdapter::isCommitting() const {
    return m_model && m_model->isCommitting();
}

bool TableEditingAdapter::showReview() const {
    return m_model && m_model->showReview();
}

void TableEditingAdapter::setShowReview(bool shown) {
    if (m_model) {
        m_model->setShowReview(shown);
    }
}

void TableEditingAdapter::discardChanges() {
    if (m_model) {
        m_model->discardChanges();
    }
}

PendingEditsModel::Review TableEditingAdapter::reviewStatements() const {
    if (!m_model) {
        // The empty list converts to a Review, so callers get a review with no statements.
        return QList<ChangeStatement>();
    }
    return m_model->changeSetSQL();
}

// The result can be called even without a model: the fallback captures nothing and yields an empty
// review.
std::function<PendingEditsModel::Review()> TableEditingAdapter::reviewBuilder() const {
    if (!m_model) {
        return [] { return Review(QList<ChangeStatement>()); };
    }
    return m_model->changeSetSQLBuilder();
}

std::function<void()> TableEditingAdapter::resolveConflict() const {
    if (!m_model) {
        // Unlike reviewBuilder, this returns an empty std::function, so callers must test it
        // first; calling it would throw std::bad_function_call.
        return {};
    }
    return rowConflictAction(*m_model);
}

ChangeSet TableEditingAdapter::changes() const {
    return m_model ? m_model->changes() : ChangeSet();
}

// Messages keep the order of the model's problems, and repeated texts are not merged.
QStringList TableEditingAdapter::refusedValueMessages() const {
    QStringList messages;
    if (m_model) {
        for (const TableBrowserModel::PendingProblem& problem : m_model->pendingProblems()) {
            messages.append(problem.message);
        }
    }
    return messages;
}

std::optional<QString> TableEditingAdapter::restoredNotice() const {
    // The model test must come first, since the second operand dereferences the pointer.
    if (!m_model || !m_model->restoredAt()) {
        return std::nullopt;
    }
    return QStringLiteral("Restored from ") +
           TableBrowserModel::savedTimeLabel(*m_model->restoredAt(),
                                             QDateTime::currentDateTimeUtc());
}

// The choice is silently dropped when the model is gone, as in useTheirs.
void TableEditingAdapter::keepMine(const RowConflict& conflict) {
    if (m_model) {
        m_model->keepMine(conflict);
    }
}

void TableEditingAdapter::useTheirs(const RowConflict& conflict) {
    if (m_model) {
        m_model->useTheirs(conflict);
    }
}

} // namespace velto
