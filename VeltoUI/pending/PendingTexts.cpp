/*
 * Turns plain values into the wording of the bar and the review sheet; each result depends only on
 * the arguments. barState() chooses which lines the bar shows and which controls are active, while
 * reviewText() assembles the statements into one script and counts them. The labels, the help and
 * the transaction hint all go through isTransactionMode(), so they agree on whether the user is
 * applying or committing.
 */
#include "VeltoUI/pending/PendingTexts.h"

namespace velto::PendingTexts {

QString countLine(int64_t changes) {
    return QString::number(changes) + QStringLiteral(" unsaved change") +
           (changes == 1 ? QString() : QStringLiteral("s"));
}

QString transactionHint(bool isInTransaction) {
    return isInTransaction ? QStringLiteral("Goes into the open transaction")
                           : QStringLiteral("Opens a transaction (manual commit)");
}

// The savepoint and openTransaction framings both count, so the button says "Apply" even when the
// transaction is yet to be opened.
bool isTransactionMode(CommitFraming indicator) {
    return indicator != CommitFraming::transaction;
}

QString commitLabel(CommitFraming indicator) {
    return isTransactionMode(indicator) ? QStringLiteral("Apply") : QStringLiteral("Commit");
}

QString commitHelp(CommitFraming indicator, bool isAtomic) {
    // Tested first, so isAtomic makes no difference to the help in transaction mode.
    if (isTransactionMode(indicator)) {
        return QStringLiteral("Apply the changes inside the transaction (Ctrl+S). They’re "
                              "permanent once you commit it (Ctrl+Alt+S).");
    }
    return isAtomic ? QStringLiteral("Save all changes in one transaction (Ctrl+S)")
                    : QStringLiteral("Save the changes, one at a time (Ctrl+S)");
}

QString failureText(const CommitFailure& failure, DatabaseEngine engine) {
    return engine.isSQL() ? failure.message() : failure.conflictDetail();
}

// The lines follow a strict precedence: a failure hides everything else, a blocking message hides
// the notice and the hint, and only without either can those two appear, the notice first. With a
// failure, a blocking message and a notice all set, the result is one failure line; with just a
// notice and the savepoint framing it is two secondary lines.
BarState barState(const BarInputs& inputs) {
    BarState state;
    state.failed = inputs.failureText.has_value();
    state.countLine = countLine(inputs.changeCount);
    if (inputs.failureText) {
        // A failure replaces every informational line.
        state.lines.append({*inputs.failureText, BarLine::Style::failure});
    } else if (inputs.blockingMessage) {
        state.lines.append({*inputs.blockingMessage, BarLine::Style::blocking});
    } else {
        if (inputs.restoredNotice) {
            state.lines.append({*inputs.restoredNotice, BarLine::Style::secondary});
        }
        if (isTransactionMode(inputs.indicator)) {
            state.lines.append(
                {transactionHint(inputs.isInTransaction), BarLine::Style::secondary});
        }
    }
    state.showsResolve = inputs.hasConflict;
    // A blocking message never disables a button: the host's commit refuses on its own.
    state.buttonsEnabled = !inputs.isCommitting;
    state.showsSpinner = inputs.isCommitting;
    // The label is emptied while the spinner stands in for it, but the help below is still filled
    // in.
    state.commitLabel = inputs.isCommitting ? QString() : commitLabel(inputs.indicator);
    state.commitHelp = commitHelp(inputs.indicator, inputs.isAtomic);
    return state;
}

QString reviewSubtitle(bool isAtomic, CommitFraming indicator, const QString& commitNote) {
    if (!isAtomic) {
        return commitNote;
    }
    QString sentence;
    // Every CommitFraming value needs a case here: one without would leave the sentence empty and
    // the subtitle starting with a space.
    switch (indicator) {
    case CommitFraming::transaction:
        sentence = QStringLiteral("Runs in one transaction.");
        break;
    case CommitFraming::savepoint:
        sentence = QStringLiteral("Runs inside the open transaction, and isn’t permanent until "
                                  "that transaction is committed.");
        break;
    case CommitFraming::openTransaction:
        sentence = QStringLiteral("Opens a transaction (manual commit) and leaves it open: "
                                  "nothing is permanent until you commit.");
        break;
    }
    return sentence + QLatin1Char(' ') + commitNote;
}

// Entries are appended in the order they are to be read, and the frame encloses only the change
// statements. One statement before, two changes and one after, atomic and with a closing text,
// make six entries but a count of four.
ReviewText reviewText(const QStringList& preTransaction, const QList<ChangeStatement>& statements,
                      const QStringList& postCommit, const QStringList& finalStatements,
                      bool isAtomic, CommitFraming indicator, SQLDialect dialect) {
    QStringList entries;
    // Each text becomes an entry of its own with the comment repeated above it, so two texts carry
    // it twice. An empty list adds nothing, not even the comment.
    auto commented = [&entries](const QString& comment, const QStringList& texts) {
        for (const QString& text : texts) {
            entries.append(comment + QLatin1Char('\n') + text + QLatin1Char(';'));
        }
    };
    commented(QStringLiteral("-- Before the transaction:"), preTransaction);
    // The frame is the committer's own, so the copied text runs as the commit does (SQL
    // Server's "BEGIN TRANSACTION", where "BEGIN;" alone would not parse).
    if (isAtomic) {
        entries.append(commitBeginText(indicator, dialect) + QLatin1Char(';'));
    }
    for (const ChangeStatement& statement : statements) {
        entries.append(statement.statement.inlinedSQL(dialect) + QLatin1Char(';'));
    }
    if (isAtomic) {
        // The closing text is optional; without one the script gets no closing entry after the
        // changes.
        if (const std::optional<QString> end = commitEndText(indicator, dialect)) {
            entries.append(*end + QLatin1Char(';'));
        }
    }
    commented(QStringLiteral("-- After the commit, on its own (it can’t run in a transaction):"),
              postCommit);
    commented(QStringLiteral("-- Afterwards, whether or not it committed:"), finalStatements);
    // Counted from the four input lists and not from the entries, which also hold the framing
    // lines.
    return {entries.join(QStringLiteral("\n\n")),
            int64_t(preTransaction.size() + statements.size() + postCommit.size() +
                    finalStatements.size())};
}

// The review sheet passes ReviewText::count, so the number on its button leaves out the framing
// lines. Zero takes the plural, as in "Commit 0 Statements".
QString reviewCommitTitle(CommitFraming indicator, int64_t count) {
    return commitLabel(indicator) + QLatin1Char(' ') + QString::number(count) +
           QStringLiteral(" Statement") + (count == 1 ? QString() : QStringLiteral("s"));
}

QString copyTitle(DatabaseEngine engine) {
    return engine.isSQL() ? QStringLiteral("Copy SQL") : QStringLiteral("Copy Commands");
}

} // namespace velto::PendingTexts
