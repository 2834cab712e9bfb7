/*
 * Turns the state of the window's model and session into one plain value that says what to show
 * and what is enabled. make() sets the begin flags first, returns early when there is no open
 * transaction to describe, then fills in status, Commit and Roll Back. Redis wording is laid over
 * the general texts at the end, so that order matters.
 */
#include "Velto/workspace/TransactionControlFace.h"
#include "Velto/workspace/ShortcutGlyphs.h"

#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoUI/style/Palette.h"

namespace velto {

TransactionControlFace TransactionControlFace::make(const WorkspaceModel& model) {
    const auto& session = *model.session();
    // Empty when nothing stands in the way; otherwise the reason, which disables the actions and
    // becomes their tool tip.
    const auto refusal = model.transactionRefusal();
    const bool connected = session.state().kind == DatabaseSession::State::Kind::connected;
    const bool inTransaction = session.isInTransaction();
    const PGTransactionStatus status = session.transactionStatus();
    const auto engine = session.profile().engineValue;

    TransactionControlFace f;
    // Set before the early returns because the begin menus read these two even when the control
    // itself is hidden.
    f.beginEnabled = !refusal && !inTransaction;
    f.beginAsOffered = !engine || *engine == DatabaseEngine::postgres;
    // A lost connection hides the control whatever else holds, even in manual-commit mode. When
    // connected, it hides only if no transaction is open and statements commit by themselves.
    if (!connected || (!inTransaction && !session.manualCommit())) {
        f.kind = Kind::hidden;
        return f;
    }
    if (!inTransaction) {
        f.kind = Kind::manualCommit;
        f.menuToolTip = QStringLiteral(
            "Manual commit: the next statement or edit opens a transaction, which stays open "
            "until you commit or roll it back.");
        return f;
    }
    // Any status other than failed takes the open branch; the narrower test for Commit follows
    // below.
    if (status == PGTransactionStatus::failed) {
        f.kind = Kind::failed;
        f.symbol = QStringLiteral("exclamationmark.triangle.fill");
        f.symbolColor = Palette::red();
        f.statusText = QStringLiteral("Failed");
        f.statusToolTip = QStringLiteral(
            "A statement failed, so the server refuses everything else in this transaction. "
            "Roll it back to continue.");
    } else {
        f.kind = Kind::open;
        f.symbol = QStringLiteral("arrow.triangle.branch");
        f.symbolColor = Palette::orange();
        f.timerStart = session.transactionStartedAt();
        f.statusToolTip = QStringLiteral(
            "A transaction is open. Its changes are visible only in this window, and the rows "
            "it changed stay locked, until you commit or roll it back.");
    }
    // Turns only for a commit or rollback, not while a transaction is beginning.
    f.spinner = model.isEndingTransaction();
    // Commit needs exactly this status. After a failed statement and with no refusal, commitShown
    // and commitEnabled are false while rollbackEnabled is true.
    const bool openStatus = status == PGTransactionStatus::inTransaction;
    f.commitShown = openStatus;
    f.commitEnabled = !refusal && openStatus;
    if (refusal) {
        f.commitToolTip = *refusal;
    } else {
        f.commitToolTip = linuxShortcuts(
            QStringLiteral("Make everything run in this transaction permanent (⌥⌘S)"));
        if (session.profile().environment == ConnectionEnvironment::production) {
            f.commitToolTip += QStringLiteral(". Asks first on this connection.");
        }
    }
    // Past the return for no open transaction, only a refusal can turn this off.
    f.rollbackEnabled = !refusal && inTransaction;
    f.rollbackToolTip =
        refusal ? *refusal : QStringLiteral("Undo everything run in this transaction");
    // Replaces texts only: kind, symbol, timer and enabled flags stay as set above.
    if (engine && *engine == DatabaseEngine::redis) {
        // A MULTI: the server holds the queued commands until EXEC runs them or DISCARD
        // drops them, and a refused command leaves only DISCARD.
        f.commitText = QStringLiteral("Exec");
        f.rollbackText = QStringLiteral("Discard");
        if (f.kind == Kind::failed) {
            f.statusToolTip = QStringLiteral(
                "A command of this transaction was refused, so the server won’t run it. "
                "Discard it to continue.");
        } else {
            f.statusToolTip = QStringLiteral(
                "A transaction is open: the server queues the commands run on this connection "
                "until Exec runs them or Discard drops them. Table tabs wait until then.");
        }
        // With a refusal, both tool tips keep the reason already stored.
        if (!refusal) {
            f.commitToolTip = linuxShortcuts(
                QStringLiteral("Run the commands queued in this transaction with EXEC (⌥⌘S)"));
            // Added again because the assignment just above dropped the earlier suffix.
            if (session.profile().environment == ConnectionEnvironment::production) {
                f.commitToolTip += QStringLiteral(". Asks first on this connection.");
            }
            f.rollbackToolTip =
                QStringLiteral("Drop the commands queued in this transaction (DISCARD)");
        }
    }
    return f;
}

} // namespace velto
