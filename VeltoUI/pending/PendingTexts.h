#pragma once

// The words of the pending-changes bar and the review sheet, worked out apart from the
// widgets so they can be tested as tables. Pure functions.

#include "VeltoCore/changes/BoundStatement.h"
#include "VeltoCore/changes/ChangeStatement.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/changes/CommitFraming.h"
#include "VeltoCore/connections/DatabaseEngine.h"
#include "sql/SQLDialect.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velto::PendingTexts {

// ---- The bar ----
/// n + " unsaved change" + "s" unless n is 1.
QString countLine(int64_t changes);
/// Within the transaction (status inTransaction or failed) "Goes into the open
/// transaction", else "Opens a transaction (manual commit)".
QString transactionHint(bool isInTransaction);
/// The bar is in transaction mode while the indicator is not transaction.
bool isTransactionMode(CommitFraming indicator);
/// "Apply" in transaction mode, else "Commit".
QString commitLabel(CommitFraming indicator);
/// The commit button's help: the transaction-mode text, else the atomic or one-by-one one.
QString commitHelp(CommitFraming indicator, bool isAtomic);
/// MongoDB and Redis save each change as it runs: their text leaves out the claim that
/// nothing was saved (the conflict detail); every other engine shows the full message.
QString failureText(const CommitFailure& failure, DatabaseEngine engine);

/// One line of the bar's text column under the count line.
struct BarLine {
    enum class Style { blocking, secondary, failure };
    QString text;
    Style style = Style::secondary;
    bool operator==(const BarLine&) const = default;
};

/// What the bar reads of its model, as plain values.
struct BarInputs {
    int64_t changeCount = 0;
    std::optional<QString> blockingMessage;
    std::optional<QString> failureText; ///< set while a commit failure is recorded
    std::optional<QString> restoredNotice;
    CommitFraming indicator = CommitFraming::transaction;
    bool isInTransaction = false;
    bool isAtomic = true;
    bool isCommitting = false;
    bool hasConflict = false;
};

/// What the bar draws.
struct BarState {
    bool failed = false; ///< the red triangle in place of the orange pencil
    QString countLine;
    QList<BarLine> lines;
    bool showsResolve = false;
    bool buttonsEnabled = true;
    bool showsSpinner = false;
    QString commitLabel; ///< empty while the spinner shows
    QString commitHelp;
    bool operator==(const BarState&) const = default;
};
BarState barState(const BarInputs& inputs);

// ---- The review ----
/// The subtitle: for an atomic commit the sentence of the indicator, a space, the note;
/// otherwise the note alone.
QString reviewSubtitle(bool isAtomic, CommitFraming indicator, const QString& commitNote);

struct ReviewText {
    QString text;      ///< the entries joined by blank lines
    int64_t count = 0; ///< every entry except the framing lines
    bool operator==(const ReviewText&) const = default;
};
/// The review's text: before-transaction entries, the opening frame, the change statements,
/// the closing frame, after-commit entries, then the final ones. Framing only when atomic,
/// in the dialect's own texts, the ones the committer sends (CommitFraming).
ReviewText reviewText(const QStringList& preTransaction, const QList<ChangeStatement>& statements,
                      const QStringList& postCommit, const QStringList& finalStatements,
                      bool isAtomic, CommitFraming indicator, SQLDialect dialect);
/// "Commit 2 Statements", "Apply 1 Statement".
QString reviewCommitTitle(CommitFraming indicator, int64_t count);
/// "Copy SQL" on the SQL engines, "Copy Commands" on MongoDB and Redis.
QString copyTitle(DatabaseEngine engine);

} // namespace velto::PendingTexts
