/*
 * Supplies the defaults an editor of pending changes inherits: no extra statements around the
 * transaction, no conflict action, no restored notice. Atomicity and the commit note both follow
 * from the engine the subclass reports, through one static rule, so they agree unless a subclass
 * overrides one of them.
 */
#include "VeltoCore/changes/PendingEditsModel.h"

namespace velto {

PendingEditsModel::PendingEditsModel(QObject* parent) : QObject(parent) {}

PendingEditsModel::~PendingEditsModel() = default;

std::function<PendingEditsModel::Review()> PendingEditsModel::reviewBuilder() const {
    // The review is built when the lambda is made; calling it only copies the result and touches
    // no model.
    return [review = reviewStatements()] { return review; };
}

QStringList PendingEditsModel::preTransactionStatements() const {
    return {};
}

QStringList PendingEditsModel::postCommitStatements() const {
    return {};
}

QStringList PendingEditsModel::finalStatements() const {
    return {};
}

bool PendingEditsModel::isAtomic() const {
    return isAtomicEngine(engine());
}

QString PendingEditsModel::commitNote() const {
    return commitNoteFor(engine());
}

std::function<void()> PendingEditsModel::resolveConflict() const {
    return {};
}

std::optional<QString> PendingEditsModel::restoredNotice() const {
    return std::nullopt;
}

bool PendingEditsModel::isAtomicEngine(DatabaseEngine engine) {
    // An engine not named here counts as atomic.
    return engine != DatabaseEngine::mongodb && engine != DatabaseEngine::redis;
}

QString PendingEditsModel::commitNoteFor(DatabaseEngine engine) {
    if (isAtomicEngine(engine)) {
        return QStringLiteral("If any row changed since it was loaded, nothing is saved.");
    }
    return engine.displayName() +
           QStringLiteral(" saves each change as it runs: if a row changed since it was loaded, "
                          "that change and the ones after it aren’t made, but the ones before "
                          "it are.");
}

} // namespace velto
