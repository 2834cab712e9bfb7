#pragma once

// What the two row editors share (the table browser and an editable query result): the
// identity of an edited cell and a refused value, the refusal texts both show, the value
// menu of a column, the server check of a typed text, and the commit through the
// session with its failure made one type. Main thread only.

#include "Velto/editing/UndoManager.h"

#include "VeltoUI/grid/GridChoice.h"

#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/changes/ChangeSet.h"
#include "VeltoCore/changes/ChangeStatement.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/changes/CommitFraming.h"
#include "VeltoCore/connections/DatabaseEngine.h"
#include "sql/SQLDialect.h"

#include <QCoroTask>
#include <QFuture>
#include <QHashFunctions>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QPromise>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

struct Catalog;
class DatabaseSession;
class PendingEditsModel;

/// A cell of pending edits that keeps its identity while inserted rows come and go: a
/// loaded row's index, or an inserted row's id, and the column name.
struct CellRef {
    enum class Kind { loaded, inserted };
    Kind kind = Kind::loaded;
    int64_t row = 0; ///< the loaded row index (loaded) or insertion id (inserted)
    QString column;
    static CellRef loaded(int64_t row, QString column) {
        return {Kind::loaded, row, std::move(column)};
    }
    static CellRef inserted(int64_t id, QString column) {
        return {Kind::inserted, id, std::move(column)};
    }
    bool operator==(const CellRef&) const = default;
};

/// Feeds the case (loaded 0, inserted 1), the number and the column name.
inline size_t qHash(const CellRef& ref, size_t seed = 0) {
    return qHashMulti(seed, int(ref.kind), ref.row, ref.column);
}

/// An edited text the server's value check refused, and why.
struct RejectedValue {
    QString value;
    QString message;
    bool operator==(const RejectedValue&) const = default;
};

namespace EditSupport {

/// "This connection is read-only. Unlock it in the toolbar to make changes."
QString readOnlyText();
/// "Saving changes…"
QString savingText();
/// "“name” is a generated column and can’t be edited."
QString generatedColumnText(const QString& name);
/// "“name” is an identity column (GENERATED ALWAYS) and can’t be edited."
QString identityAlwaysText(const QString& name);
/// "This row is marked for deletion. Undo the deletion to edit it."
QString markedForDeletionText();
/// "“name” can’t be NULL."
QString notNullText(const QString& name);
/// An inserted row's DEFAULT where the column has none, in the engine's words: "“name” needs
/// a value: it’s NOT NULL and has no default." in SQL; a Redis key and a MongoDB document
/// have no columns, constraints or defaults to speak of.
QString needsValueText(const QString& name, SQLDialect dialect);

/// n, a space and `one` for 1, else `many` ("1 cell", "3 cells").
QString counted(int64_t n, const char* one, const char* many);

/// Registers on `manager` (nothing without one) the undo step that hands `snapshot` back
/// to `owner` through `restore`, which puts it in place and registers the opposite step
/// the same way. A step whose owner is gone does nothing.
template <typename Owner>
void registerRestore(UndoManager* manager, Owner* owner, ChangeSet snapshot,
                     const QString& actionName, void (Owner::*restore)(ChangeSet, const QString&)) {
    if (!manager) {
        return;
    }
    QPointer<Owner> weak(owner);
    manager->registerUndo(owner, actionName, [weak, snapshot, actionName, restore] {
        if (weak) {
            (weak.data()->*restore)(snapshot, actionName);
        }
    });
}

/// A column's value menu, nothing selected: "true" (t) and "false" (f) for a boolean, the
/// labels of an enumeration found in the catalog, then "NULL" when the column is
/// nullable. None for other types and for an enumeration the catalog lacks.
std::optional<QList<GridChoice>> valueChoices(const CatalogColumn& column, const Catalog* catalog);

/// Asks the session whether the server would take `text` for `typeName` and calls `done`
/// with its message (none: accepted or unknown), on the main thread, only while `owner`
/// lives. Never cancelled: callers compare the checked text with the current one.
void checkValue(QObject* owner, std::shared_ptr<DatabaseSession> session, QString text,
                QString typeName, std::function<void(std::optional<QString>)> done);

/// Runs `editor`'s commit once none of its value checks runs any more: a value typed just
/// before the commit may still be with the server, and its answer decides whether the
/// changes can go. The future ends with that commit; an editor deleted meanwhile cancels it.
template <typename Editor>
QFuture<void> commitAfterChecks(Editor* editor) {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> finished = done->future();
    auto waiting = std::make_shared<QMetaObject::Connection>();
    *waiting =
        QObject::connect(editor, &Editor::runningChecksChanged, editor, [editor, done, waiting] {
            if (editor->runningChecks() > 0) {
                return;
            }
            QObject::disconnect(*waiting);
            editor->commit().then(editor, [done] { done->finish(); });
        });
    return finished;
}

/// Commits the statements on the session's primary with the framing the user saw; none
/// on success, else why nothing (or, on MongoDB and Redis, not everything) was saved.
/// Every failure arrives as a CommitFailure (the committer converts each one).
QCoro::Task<std::optional<CommitFailure>> commitOnPrimary(std::shared_ptr<DatabaseSession> session,
                                                          QList<ChangeStatement> statements,
                                                          CommitFraming framing);

/// The origin of the statement a conflict or server failure names; none otherwise.
std::optional<ChangeStatement::Origin> failingOrigin(const CommitFailure& failure);

/// MongoDB and Redis save each statement as it runs: a failure leaves the earlier ones.
bool savesEachStatement(DatabaseEngine engine);

/// The session facts the pending-changes views read from a row editor; without a session,
/// PostgreSQL, a transaction of its own, and no open transaction.
DatabaseEngine engineOf(const DatabaseSession* session);
CommitFraming transactionIndicatorOf(const DatabaseSession* session);
bool isInTransaction(const DatabaseSession* session);
/// Emits `editor`'s pendingEditsChanged whenever those facts may have changed (the
/// session's transaction status, manual-commit mode or profile), while `editor` lives.
void forwardSessionFacts(DatabaseSession* session, PendingEditsModel* editor);

} // namespace EditSupport

} // namespace velto
