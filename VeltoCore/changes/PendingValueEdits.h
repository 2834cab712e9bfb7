#pragma once

// The refinement of PendingEditsModel for editors whose edits are a ChangeSet (the table
// browser, an editable query result), with the behaviour they share: the change count
// is the change set's changed-row count, and the blocking message counts the pending
// cells the editor's value check refuses. A conformer emits changesChanged() (then
// pendingEditsChanged()) when its change set changes.

#include "VeltoCore/changes/ChangeSet.h"
#include "VeltoCore/changes/PendingEditsModel.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace velto {

class PendingValueEdits : public PendingEditsModel {
    Q_OBJECT
public:
    using PendingEditsModel::PendingEditsModel;
    ~PendingValueEdits() override;

    /// The pending change set.
    virtual ChangeSet changes() const = 0;
    /// The problem messages of the pending cells the value check refuses now (the edited
    /// cells of loaded rows and every cell of inserted rows with a problem), in the
    /// editor's order.
    virtual QStringList refusedValueMessages() const = 0;

    /// Default: changes().changedRowCount().
    int64_t changeCount() const override;
    /// Default: refusedValuesMessage of the number of refusedValueMessages().
    std::optional<QString> blockingMessage() const override;

    /// None for 0; else n + " value" + "s" unless n is 1 + " won’t be accepted".
    static std::optional<QString> refusedValuesMessage(int64_t count);

signals:
    void changesChanged();
};

/// The conflict action of a row editor: none while `model.rowConflict()` is none, else an
/// action that holds the model weakly and, while it lives, calls setShowsConflict(true)
/// (which notifies only on a change).
template <typename Model>
std::function<void()> rowConflictAction(const Model& model) {
    if (!model.rowConflict()) {
        return {};
    }
    // Asked from const getters; the action itself is a later request to the live model.
    return [weak = QPointer<Model>(const_cast<Model*>(&model))] {
        if (weak) {
            weak->setShowsConflict(true);
        }
    };
}

} // namespace velto
