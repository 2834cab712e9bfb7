/*
 * Checks the wording behind the pending-changes bar and the review as plain functions, with no
 * widgets. Most tests are tables: inputs go into barState() or reviewText(), and the whole result
 * is compared, order included. The commit framing runs through nearly all of it, choosing the
 * hint, the commit label, the lines around the reviewed statements and the review's subtitle and
 * title. One test compares the review with the texts that commitBeginText() and commitEndText()
 * give, so that the two cannot drift apart.
 */
#include "VeltoUI/pending/PendingTexts.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using PendingTexts::BarInputs;
using PendingTexts::BarLine;
using Style = PendingTexts::BarLine::Style;

// Builds an update of one row. An empty optional among the parameters stands for NULL, which the
// review tests use.
ChangeStatement update(int64_t row, QString sql, QList<std::optional<QString>> parameters) {
    return {ChangeStatement::Origin::update(row), {std::move(sql), std::move(parameters)}, 1, {}};
}

TEST(PendingTexts, CountLineIsSingularForOneChangeOnly) {
    // Zero takes the plural like the larger counts, and 12345 is written without a group
    // separator.
    EXPECT_EQ(PendingTexts::countLine(0), QStringLiteral("0 unsaved changes"));
    EXPECT_EQ(PendingTexts::countLine(1), QStringLiteral("1 unsaved change"));
    EXPECT_EQ(PendingTexts::countLine(4), QStringLiteral("4 unsaved changes"));
    EXPECT_EQ(PendingTexts::countLine(12345), QStringLiteral("12345 unsaved changes"));
}

// The lines have a fixed rank. A failure stands alone, a blocking message hides everything below
// it, and only without either do the restored notice and then the transaction hint appear. Label
// and tooltip do not follow this rank: they depend on the framing and on whether the commit is
// atomic.
TEST(PendingTexts, BarLinesFollowFailureBlockingRestoredAndTransaction) {
    const QString failure = QStringLiteral("The row was changed. Nothing was saved.");
    const QString blocking = QStringLiteral("1 value won’t be accepted");
    const QString restored = QStringLiteral("Restored from today at 09:12");
    struct Row {
        const char* name;
        BarInputs inputs;
        QList<BarLine> lines;
        QString label;
        QString help;
        bool failed;
    };
    const QString atomicHelp = QStringLiteral("Save all changes in one transaction (Ctrl+S)");
    const QString transactionHelp =
        QStringLiteral("Apply the changes inside the transaction (Ctrl+S). They’re permanent "
                       "once you commit it (Ctrl+Alt+S).");
    // Each case starts from default inputs with two changes and alters only what it is about. The
    // parameter is `auto` so that each lambda can be passed as it is.
    auto inputs = [](auto edit) {
        BarInputs in;
        in.changeCount = 2;
        edit(in);
        return in;
    };
    // With the framing left at its default the label is "Commit"; a savepoint or a transaction
    // that stays open makes it "Apply". The styles are part of the comparison, so a line with the
    // right words in the wrong style fails too.
    const Row rows[] = {
        {"nothing extra", inputs([](BarInputs&) {}), {}, "Commit", atomicHelp, false},
        {"one by one",
         inputs([](BarInputs& in) { in.isAtomic = false; }),
         {},
         "Commit",
         QStringLiteral("Save the changes, one at a time (Ctrl+S)"),
         false},
        {"manual commit, nothing open",
         inputs([](BarInputs& in) { in.indicator = CommitFraming::openTransaction; }),
         {{QStringLiteral("Opens a transaction (manual commit)"), Style::secondary}},
         "Apply",
         transactionHelp,
         false},
        {"manual commit with a failed block is inside the transaction",
         inputs([](BarInputs& in) {
             // The same framing as in the case before, but now inside a transaction, which turns
             // "Opens a transaction" into "Goes into the open transaction".
             in.indicator = CommitFraming::openTransaction;
             in.isInTransaction = true;
         }),
         {{QStringLiteral("Goes into the open transaction"), Style::secondary}},
         "Apply",
         transactionHelp,
         false},
        {"failed block without manual commit: indicator 0, no hint",
         inputs([](BarInputs& in) { in.isInTransaction = true; }),
         {},
         "Commit",
         atomicHelp,
         false},
        {"restored notice before the hint",
         inputs([&](BarInputs& in) {
             // Both lines are secondary, so their order in the list is what puts the notice first.
             in.restoredNotice = restored;
             in.indicator = CommitFraming::savepoint;
             in.isInTransaction = true;
         }),
         {{restored, Style::secondary},
          {QStringLiteral("Goes into the open transaction"), Style::secondary}},
         "Apply",
         transactionHelp,
         false},
        {"blocking hides restored notice and hint",
         inputs([&](BarInputs& in) {
             // The savepoint would give a hint and the notice a line, and both must vanish. The
             // label still says "Apply", because the framing has not changed.
             in.blockingMessage = blocking;
             in.restoredNotice = restored;
             in.indicator = CommitFraming::savepoint;
         }),
         {{blocking, Style::blocking}},
         "Apply",
         transactionHelp,
         false},
        {"failure replaces every other line",
         inputs([&](BarInputs& in) {
             // Every source of a line is set at once, so the single failure line shows that it
             // outranks them all.
             in.failureText = failure;
             in.blockingMessage = blocking;
             in.restoredNotice = restored;
             in.indicator = CommitFraming::openTransaction;
         }),
         {{failure, Style::failure}},
         "Apply",
         transactionHelp,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PendingTexts::BarState state = PendingTexts::barState(row.inputs);
        EXPECT_EQ(state.countLine, QStringLiteral("2 unsaved changes"));
        EXPECT_EQ(state.lines, row.lines);
        EXPECT_EQ(state.commitLabel, row.label);
        EXPECT_EQ(state.commitHelp, row.help);
        EXPECT_EQ(state.failed, row.failed);
        // None of the cases commits or has a conflict, so these three hold for the whole table,
        // the failed one included.
        EXPECT_TRUE(state.buttonsEnabled);
        EXPECT_FALSE(state.showsSpinner);
        EXPECT_FALSE(state.showsResolve);
    }
}

TEST(PendingTexts, CommittingDisablesBothButtonsButABlockingMessageDoesNot) {
    BarInputs in;
    in.changeCount = 1;
    in.blockingMessage = QStringLiteral("2 values won’t be accepted");
    PendingTexts::BarState state = PendingTexts::barState(in);
    EXPECT_TRUE(state.buttonsEnabled);
    EXPECT_EQ(state.commitLabel, QStringLiteral("Commit"));

    // The same inputs are used again, so the blocking message is still there and only the commit
    // in progress can account for the disabled buttons.
    in.isCommitting = true;
    state = PendingTexts::barState(in);
    EXPECT_FALSE(state.buttonsEnabled);
    EXPECT_TRUE(state.showsSpinner);
    // The label is empty because the spinner takes its place.
    EXPECT_TRUE(state.commitLabel.isEmpty());

    // Committing is still on here, so the conflict alone decides whether the resolve button shows.
    in.hasConflict = true;
    EXPECT_TRUE(PendingTexts::barState(in).showsResolve);
}

TEST(PendingTexts, FailureTextLeavesOutNothingWasSavedOnlyWhereChangesSaveOneByOne) {
    const CommitFailure conflict =
        CommitFailure::conflict(update(0, QStringLiteral("UPDATE t SET a = $1"), {}), 0);
    const QString detail =
        QStringLiteral("The row was changed or deleted by someone else since it was loaded.");
    // The detail is the same for each engine; only the closing sentence differs. Where changes are
    // saved one at a time, some may already be stored, so it would be untrue there.
    EXPECT_EQ(PendingTexts::failureText(conflict, DatabaseEngine::redis), detail);
    EXPECT_EQ(PendingTexts::failureText(conflict, DatabaseEngine::mongodb), detail);
    EXPECT_EQ(PendingTexts::failureText(conflict, DatabaseEngine::postgres),
              detail + QStringLiteral(" Nothing was saved."));
    // A server error is given in its own words, so the engine makes no difference even between the
    // two groups above.
    const CommitFailure server = CommitFailure::server(
        update(0, QStringLiteral("UPDATE t SET a = $1"), {}),
        PGError(PGError::Kind::server, QStringLiteral("value too long for type character(2)")));
    EXPECT_EQ(PendingTexts::failureText(server, DatabaseEngine::redis), server.error.description());
    EXPECT_EQ(PendingTexts::failureText(server, DatabaseEngine::postgres),
              server.error.description());
}

TEST(PendingTexts, ReviewTextIsFramedByTheIndicator) {
    // The first statement has two text values and the second a NULL, so one pair covers both ways
    // of writing a parameter into the SQL.
    const QList<ChangeStatement> two = {
        update(0, QStringLiteral("UPDATE t SET a = $1 WHERE id = $2"),
               {QStringLiteral("x"), QStringLiteral("1")}),
        update(1, QStringLiteral("UPDATE t SET a = $1 WHERE id = $2"),
               {std::nullopt, QStringLiteral("2")}),
    };
    // Text values are put in quotes, also '1' for the id, while the missing value becomes a bare
    // NULL. The SQL Server cases below have the same statements with N'…' strings.
    const QString first = QStringLiteral("UPDATE t SET a = 'x' WHERE id = '1';");
    const QString second = QStringLiteral("UPDATE t SET a = NULL WHERE id = '2';");
    struct Row {
        const char* name;
        bool isAtomic;
        CommitFraming indicator;
        SQLDialect dialect;
        QStringList entries;
    };
    // The entries are the complete review in order. The framing adds an opening and a closing
    // line, except where nothing closes it: a transaction left open, and a savepoint on SQL
    // Server. Without atomic saving there is no frame at all, whatever the framing says.
    const Row rows[] = {
        {"no transaction",
         true,
         CommitFraming::transaction,
         SQLDialect::postgres,
         {QStringLiteral("BEGIN;"), first, second, QStringLiteral("COMMIT;")}},
        {"open transaction",
         true,
         CommitFraming::savepoint,
         SQLDialect::postgres,
         {QStringLiteral("SAVEPOINT velto_commit;"), first, second,
          QStringLiteral("RELEASE SAVEPOINT velto_commit;")}},
        {"manual commit leaves it open",
         true,
         CommitFraming::openTransaction,
         SQLDialect::postgres,
         {QStringLiteral("BEGIN;"), first, second}},
        {"SQL Server frames in its own words",
         true,
         CommitFraming::transaction,
         SQLDialect::mssql,
         {QStringLiteral("BEGIN TRANSACTION;"),
          QStringLiteral("UPDATE t SET a = N'x' WHERE id = N'1';"),
          QStringLiteral("UPDATE t SET a = NULL WHERE id = N'2';"),
          QStringLiteral("COMMIT TRANSACTION;")}},
        {"SQL Server's savepoint has no release",
         true,
         CommitFraming::savepoint,
         SQLDialect::mssql,
         {QStringLiteral("SAVE TRANSACTION velto_commit;"),
          QStringLiteral("UPDATE t SET a = N'x' WHERE id = N'1';"),
          QStringLiteral("UPDATE t SET a = NULL WHERE id = N'2';")}},
        {"one at a time: no framing",
         false,
         CommitFraming::transaction,
         SQLDialect::postgres,
         {first, second}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The empty arguments are the statements before the transaction, after the commit and at
        // the very end, so only the frame and the two updates remain.
        const PendingTexts::ReviewText review =
            PendingTexts::reviewText({}, two, {}, {}, row.isAtomic, row.indicator, row.dialect);
        // Entries are set apart by a blank line. The count stays 2 in every case, since it leaves
        // the frame out.
        EXPECT_EQ(review.text, row.entries.join(QStringLiteral("\n\n")));
        EXPECT_EQ(review.count, 2);
    }
}

// The review framed every engine with "BEGIN;" and "COMMIT;", so the SQL copied from a
// SQL Server review did not run there.
TEST(PendingTexts, ReviewFramingIsWhatTheCommitterSends) {
    const QList<ChangeStatement> one = {
        update(0, QStringLiteral("UPDATE t SET a = $1 WHERE id = $2"),
               {QStringLiteral("x"), QStringLiteral("1")}),
    };
    // Four dialects by three framings give twelve combinations, each built from the committer's
    // own texts rather than from words written out here.
    const SQLDialect dialects[] = {SQLDialect::postgres, SQLDialect::mysql, SQLDialect::sqlite,
                                   SQLDialect::mssql};
    const CommitFraming framings[] = {CommitFraming::transaction, CommitFraming::savepoint,
                                      CommitFraming::openTransaction};
    for (const SQLDialect dialect : dialects) {
        for (const CommitFraming framing : framings) {
            // Dialect and framing appear in the trace as the numbers of their enum values.
            SCOPED_TRACE(std::to_string(static_cast<int>(dialect)) + " / " +
                         std::to_string(static_cast<int>(framing)));
            QStringList sent = {commitBeginText(framing, dialect),
                                one.first().statement.inlinedSQL(dialect)};
            // No closing text means nothing is sent at the end, so the review must not show a line
            // for it either.
            if (const std::optional<QString> end = commitEndText(framing, dialect)) {
                sent.append(*end);
            }
            const PendingTexts::ReviewText review =
                PendingTexts::reviewText({}, one, {}, {}, true, framing, dialect);
            // The separator brings a semicolon to every entry but the last, which gets its own
            // here. For BEGIN, one update and COMMIT that is two from the join and one added.
            EXPECT_EQ(review.text, sent.join(QStringLiteral(";\n\n")) + u';');
            EXPECT_EQ(review.count, 1) << "framing lines are not counted";
        }
    }
}

TEST(PendingTexts, ReviewTextPutsTheOtherPhasesAroundTheFrame) {
    // One statement for each phase, passed in the order in which they run: before, inside, after
    // the commit and at the very end.
    const PendingTexts::ReviewText review =
        PendingTexts::reviewText({QStringLiteral("SET lock_timeout = 1000")},
                                 {{ChangeStatement::Origin::structure(0),
                                   {QStringLiteral("ALTER TABLE t ADD c int"), {}},
                                   std::nullopt,
                                   {}}},
                                 {QStringLiteral("CREATE INDEX CONCURRENTLY i ON t (c)")},
                                 {QStringLiteral("RESET lock_timeout")}, true,
                                 CommitFraming::transaction, SQLDialect::postgres);
    // Each outer phase has a heading joined to its first statement by a single line break, while
    // blank lines separate everything else. The headings are SQL comments, so the copied text can
    // still be run. The statements inside the frame have no heading.
    EXPECT_EQ(review.text,
              QStringLiteral("-- Before the transaction:\nSET lock_timeout = 1000;\n\n"
                             "BEGIN;\n\nALTER TABLE t ADD c int;\n\nCOMMIT;\n\n"
                             "-- After the commit, on its own (it can’t run in a transaction):\n"
                             "CREATE INDEX CONCURRENTLY i ON t (c);\n\n"
                             "-- Afterwards, whether or not it committed:\nRESET lock_timeout;"));
    // One from each of the four phases; BEGIN, COMMIT and the headings do not count.
    EXPECT_EQ(review.count, 4);
}

TEST(PendingTexts, ReviewSubtitleTitleAndCopyWords) {
    const QString note =
        QStringLiteral("If any row changed since it was loaded, nothing is saved.");
    // The subtitle is a sentence chosen by the framing, followed by the engine's note unchanged.
    EXPECT_EQ(PendingTexts::reviewSubtitle(true, CommitFraming::transaction, note),
              QStringLiteral("Runs in one transaction. ") + note);
    EXPECT_EQ(PendingTexts::reviewSubtitle(true, CommitFraming::savepoint, note),
              QStringLiteral("Runs inside the open transaction, and isn’t permanent until that "
                             "transaction is committed. ") +
                  note);
    EXPECT_EQ(PendingTexts::reviewSubtitle(true, CommitFraming::openTransaction, note),
              QStringLiteral("Opens a transaction (manual commit) and leaves it open: nothing "
                             "is permanent until you commit. ") +
                  note);
    // When changes are saved one at a time the framing is ignored and the note stands alone, even
    // though a savepoint is passed in.
    EXPECT_EQ(PendingTexts::reviewSubtitle(false, CommitFraming::savepoint, QStringLiteral("x")),
              QStringLiteral("x"));

    // The verb follows the same rule as the bar's button: "Commit" only where the commit makes the
    // changes permanent, otherwise "Apply". The noun is singular for one statement.
    EXPECT_EQ(PendingTexts::reviewCommitTitle(CommitFraming::transaction, 2),
              QStringLiteral("Commit 2 Statements"));
    EXPECT_EQ(PendingTexts::reviewCommitTitle(CommitFraming::savepoint, 2),
              QStringLiteral("Apply 2 Statements"));
    EXPECT_EQ(PendingTexts::reviewCommitTitle(CommitFraming::openTransaction, 1),
              QStringLiteral("Apply 1 Statement"));

    // Goes through allCases(), so an engine added there is checked without a change to this test.
    for (DatabaseEngine engine : DatabaseEngine::allCases()) {
        SCOPED_TRACE(engine.displayName().toStdString());
        EXPECT_EQ(PendingTexts::copyTitle(engine),
                  engine.isSQL() ? QStringLiteral("Copy SQL") : QStringLiteral("Copy Commands"));
    }
}

} // namespace
} // namespace velto
