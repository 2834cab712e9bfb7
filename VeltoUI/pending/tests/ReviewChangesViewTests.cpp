/*
 * Opens the sheet that shows pending changes as text before they are committed, and checks its
 * wording, its buttons and what the keyboard does. The fixture supplies a fake model with
 * ready-made statements, so the tests cover what the sheet adds: the frame around the statements,
 * the parameters written out as literals and the choice of buttons. Once the sheet is open,
 * changes reach it through the model's notify() or through the session's state. Commits are only
 * counted, by a callback that also notes what the sheet looked like when it was called.
 */
#include "VeltoUI/pending/ReviewChangesView.h"

#include "VeltoUI/pending/tests/FakePendingModel.h"
#include "VeltoUI/pending/tests/PendingViewTestSupport.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace velto {
namespace {

using test::FakePendingModel;

// Passes the values as parameters, name for $1 and id for $2, so quoting is left to the sheet.
// `row` only sets the origin and is independent of `id`: the tests pair row 0 with id "1".
ChangeStatement update(int64_t row, const QString& name, const QString& id) {
    return {ChangeStatement::Origin::update(row),
            {QStringLiteral("UPDATE public.customers SET name = $1 WHERE id = $2"), {name, id}},
            1,
            {}};
}

// The commit callback captures `this`, so the fixture has to stay in place for as long as a sheet
// it opened can still call back.
struct ReviewFixture {
    std::shared_ptr<FakePendingModel> model = std::make_shared<FakePendingModel>();
    QWidget window;
    int commits = 0;
    // Both flags start as true, so a test that expects false passes only if the commit callback
    // ran and wrote them.
    bool shownAtCommit = true;
    bool reviewAtCommit = true;
    // A QPointer becomes null when the widget is deleted, so the commit callback can ask about a
    // sheet that may already be gone.
    QPointer<ReviewChangesView> view;

    explicit ReviewFixture(DatabaseEngine engine = DatabaseEngine::postgres) {
        model->setSession(test::offlineSession(engine));
        // The default for every test. One that needs other statements replaces m_review before
        // open(), or afterwards together with notify().
        model->m_review = QList<ChangeStatement>{update(0, QStringLiteral("O'Brien"), "1"),
                                                 update(1, QStringLiteral("Ada"), "2")};
        window.resize(900, 640);
        window.show();
    }
    // Raises the model's flag before presenting, so that a test can see the sheet lower it again
    // on closing.
    void open() {
        model->setShowReview(true);
        view = ReviewChangesView::present(
            model,
            [this] {
                ++commits;
                // A deleted sheet and a hidden one both count as not shown. Reading this inside
                // the callback tests the order of closing and committing, which a look at the end
                // state would miss.
                shownAtCommit = view && view->isVisible();
                reviewAtCommit = model->showReview();
            },
            &window);
    }
};

const QString kNote = QStringLiteral("If any row changed since it was loaded, nothing is saved.");
// The expected text after $1 and $2 are filled in: the quote in O'Brien is doubled, the id is
// quoted because it was given as text, and a semicolon is added.
const QString kFirst =
    QStringLiteral("UPDATE public.customers SET name = 'O''Brien' WHERE id = '1';");
const QString kSecond = QStringLiteral("UPDATE public.customers SET name = 'Ada' WHERE id = '2';");

// The plain case, with no open transaction and no manual commit. Four pieces are joined by blank
// lines, but the button counts 2, as the frame isn't part of the count.
TEST(ReviewChangesView, TwoUpdatesWithoutATransactionAreFramedByBeginAndCommit) {
    ReviewFixture f;
    f.open();
    EXPECT_EQ(f.view->reviewText(),
              QStringList({QStringLiteral("BEGIN;"), kFirst, kSecond, QStringLiteral("COMMIT;")})
                  .join(QStringLiteral("\n\n")));
    EXPECT_EQ(f.view->commitButton()->text(), QStringLiteral("Commit 2 Statements"));
    EXPECT_EQ(f.view->subtitle(), QStringLiteral("Runs in one transaction. ") + kNote);
    EXPECT_EQ(f.view->copyButton()->text(), QStringLiteral("Copy SQL"));
    // The accessors return null for a button the sheet doesn't have. Close appears only when the
    // statements can't be built.
    EXPECT_FALSE(f.view->closeButton());
    QApplication::processEvents();
    EXPECT_TRUE(test::saveSnapshot(*f.view, QStringLiteral("review-sheet")));
    test::expectReadableEverywhere(*f.view, QStringLiteral("review sheet"));
}

// Mended: the sheet offered "Commit 1 Statement" for a value the bar already said wouldn't
// be accepted, and the commit was refused later with "Fix this value before committing…";
// and it opened with the keys in the statements' text rather than on its answer.
TEST(ReviewChangesView, OffersTheCommitOnlyOnceEveryValueCanBeSentAndOpensOnItsAnswer) {
    ReviewFixture f;
    f.model->m_refused = {QStringLiteral("“age” isn’t a whole number.")};
    f.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.view));
    ASSERT_TRUE(f.view->commitButton());
    EXPECT_FALSE(f.view->commitButton()->isEnabled());
    EXPECT_EQ(f.view->blockedText(), QString::fromUtf8("1 value won’t be accepted"));
    // With the commit disabled, focus has to rest on Cancel and not on the statements' text.
    EXPECT_EQ(f.view->focusWidget(), f.view->cancelButton());
    QApplication::processEvents();
    test::expectReadableEverywhere(*f.view, QStringLiteral("review sheet, a refused value"));
    // Mended in the grid: the commit is offered, and Return commits.
    f.model->m_refused.clear();
    f.model->notify();
    // The button is fetched again instead of being kept from before, so the test holds even if the
    // refresh replaced it.
    ASSERT_TRUE(f.view->commitButton());
    EXPECT_TRUE(f.view->commitButton()->isEnabled());
    EXPECT_EQ(f.view->blockedText(), QString());
    EXPECT_EQ(f.view->focusWidget(), f.view->commitButton());
    // The key goes to whichever widget has the focus, so this also proves that focus moved to the
    // commit button. The count is read straight afterwards, without running the event loop.
    QTest::keyClick(f.view->focusWidget(), Qt::Key_Return);
    EXPECT_EQ(f.commits, 1);
}

TEST(ReviewChangesView, ShowsTheLastCommitsFailureInFull) {
    // The bar cuts a long failure short; the sheet it opens had no trace of it.
    ReviewFixture f;
    f.open();
    EXPECT_EQ(f.view->failureText(), QString());
    const QString message = QStringLiteral(
        "new row for relation “customers” violates check constraint “customers_name_check”, "
        "which asks for a name of at least three letters and no trailing spaces.");
    f.model->m_failure = CommitFailure::server(update(0, QStringLiteral("O'Brien"), "1"),
                                               PGError(PGError::Kind::server, message));
    f.model->notify();
    // Compared with the failure's own message() and not with the raw server text, so the sheet
    // must show whatever wording the failure builds from its statement and error.
    EXPECT_EQ(f.view->failureText(), f.model->m_failure->message());
    QApplication::processEvents();
    test::expectReadableEverywhere(*f.view, QStringLiteral("review sheet, last failure"));
    f.model->m_failure.reset();
    f.model->notify();
    EXPECT_EQ(f.view->failureText(), QString());
}

// Takes one open sheet through the session's states. An open transaction gives a savepoint and
// "Apply"; idle with manual commit gives BEGIN without COMMIT and "Apply"; a failed block without
// manual commit gives the full frame and "Commit". The button says "Apply" where the transaction
// stays open afterwards.
TEST(ReviewChangesView, FollowsTheSessionWhileOpen) {
    ReviewFixture f;
    f.open();
    // There is no notify() here: a change in the session has to reach the open sheet by itself.
    test::reportStatus(*f.model->m_session, PGTransactionStatus::inTransaction);
    EXPECT_TRUE(f.view->reviewText().startsWith(QStringLiteral("SAVEPOINT velto_commit;\n\n")));
    EXPECT_TRUE(
        f.view->reviewText().endsWith(QStringLiteral("\n\nRELEASE SAVEPOINT velto_commit;")));
    EXPECT_EQ(f.view->commitButton()->text(), QStringLiteral("Apply 2 Statements"));

    // The status returns to idle first, so that manual commit is tested with no transaction open.
    // The frame then has to start one, and the missing COMMIT shows that it is left open.
    test::reportStatus(*f.model->m_session, PGTransactionStatus::idle);
    f.model->m_session->setManualCommit(true);
    EXPECT_EQ(
        f.view->reviewText(),
        QStringList({QStringLiteral("BEGIN;"), kFirst, kSecond}).join(QStringLiteral("\n\n")));
    EXPECT_TRUE(f.view->commitButton()->text().startsWith(QStringLiteral("Apply")));
    EXPECT_TRUE(f.view->subtitle().startsWith(
        QStringLiteral("Opens a transaction (manual commit) and leaves it open: nothing is "
                       "permanent until you commit.")));

    // A failed block without manual commit is indicator 0 again.
    f.model->m_session->setManualCommit(false);
    test::reportStatus(*f.model->m_session, PGTransactionStatus::failed);
    EXPECT_TRUE(f.view->reviewText().startsWith(QStringLiteral("BEGIN;")));
    EXPECT_EQ(f.view->commitButton()->text(), QStringLiteral("Commit 2 Statements"));

    // One statement left: singular.
    f.model->m_review = QList<ChangeStatement>{update(0, QStringLiteral("Ada"), "1")};
    f.model->notify();
    EXPECT_EQ(f.view->commitButton()->text(), QStringLiteral("Commit 1 Statement"));
}

TEST(ReviewChangesView, ABigChangeSetIsBuiltOffTheMainThreadAndOnlyTheNewestBuildShows) {
    // A thousand statements and their text were built on the main thread as the sheet opened.
    ReviewFixture f;
    QList<ChangeStatement> many;
    // The `<=` gives kBuiltAtOnce + 1 rows, one more than the limit, which is the smallest set
    // that has to be built in the background.
    for (int64_t row = 0; row <= ReviewChangesView::kBuiltAtOnce; ++row) {
        f.model->m_changes.updates[row].insert(QStringLiteral("name"),
                                               EditValue::fromText(QStringLiteral("x")));
        many.append(update(row, QStringLiteral("x"), QString::number(row + 1)));
    }
    f.model->m_review = many;
    f.open();
    // While the text is being built there is nothing to commit or copy, so only Cancel is offered.
    EXPECT_FALSE(f.view->commitButton());
    EXPECT_FALSE(f.view->copyButton());
    ASSERT_TRUE(f.view->cancelButton());
    EXPECT_EQ(f.view->reviewText(), QString());
    // A refresh before the first build arrives: only its own build may show.
    f.model->m_review = QList<ChangeStatement>{update(0, QStringLiteral("O'Brien"), "1"),
                                               update(1, QStringLiteral("Ada"), "2")};
    f.model->notify();
    // Waits up to 500 × 10 ms, about five seconds, and stops as soon as the button exists. qWait
    // runs the event loop, which a result from another thread needs to arrive; a timeout shows up
    // in the assertion below.
    for (int i = 0; i < 500 && !f.view->commitButton(); ++i) {
        QTest::qWait(10);
    }
    ASSERT_TRUE(f.view->commitButton());
    EXPECT_EQ(f.view->commitButton()->text(), QStringLiteral("Commit 2 Statements"));
    EXPECT_EQ(f.view->reviewText(),
              QStringList({QStringLiteral("BEGIN;"), kFirst, kSecond, QStringLiteral("COMMIT;")})
                  .join(QStringLiteral("\n\n")));
    QTest::qWait(50); // the first build, if it is still coming, changes nothing
    // If the older build had replaced the newer one, the count here would be kBuiltAtOnce + 1.
    EXPECT_EQ(f.view->commitButton()->text(), QStringLiteral("Commit 2 Statements"));
}

TEST(ReviewChangesView, OneByOneEnginesGetNoFramingAndCopyCommands) {
    ReviewFixture f(DatabaseEngine::redis);
    f.model->m_review = QList<ChangeStatement>{
        {ChangeStatement::Origin::update(0), {QStringLiteral("SET k v"), {}}, 1, {}}};
    f.open();
    EXPECT_EQ(f.view->reviewText(), QStringLiteral("SET k v;"));
    // Taken from the model's own function, so the sheet and the model can't drift apart in
    // wording.
    EXPECT_EQ(f.view->subtitle(), PendingEditsModel::commitNoteFor(DatabaseEngine::redis));
    EXPECT_EQ(f.view->copyButton()->text(), QStringLiteral("Copy Commands"));
}

// The fixture's statements are the same as for Postgres; only the session's engine differs. That
// alone has to change the literals to N'…' and the frame to BEGIN TRANSACTION and COMMIT
// TRANSACTION.
TEST(ReviewChangesView, SQLServerCopiesTheFrameItRuns) {
    ReviewFixture f(DatabaseEngine::mssql);
    f.open();
    const QString first =
        QStringLiteral("UPDATE public.customers SET name = N'O''Brien' WHERE id = N'1';");
    const QString second =
        QStringLiteral("UPDATE public.customers SET name = N'Ada' WHERE id = N'2';");
    EXPECT_EQ(f.view->reviewText(), QStringList({QStringLiteral("BEGIN TRANSACTION;"), first,
                                                 second, QStringLiteral("COMMIT TRANSACTION;")})
                                        .join(QStringLiteral("\n\n")));
    // Puts known text on the clipboard first, so a copy that does nothing can't pass on what an
    // earlier test left there.
    QApplication::clipboard()->setText(QStringLiteral("old"));
    f.view->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), f.view->reviewText());
    QApplication::processEvents();
    EXPECT_TRUE(test::saveSnapshot(*f.view, QStringLiteral("review-sheet-mssql")));
    test::expectReadableEverywhere(*f.view, QStringLiteral("review sheet, SQL Server"));

    // Inside the open transaction: a savepoint, and nothing releases it.
    test::reportStatus(*f.model->m_session, PGTransactionStatus::inTransaction);
    // Three pieces, ending with the last UPDATE: Transact-SQL has no statement that releases a
    // savepoint, unlike the Postgres frame.
    EXPECT_EQ(f.view->reviewText(),
              QStringList({QStringLiteral("SAVE TRANSACTION velto_commit;"), first, second})
                  .join(QStringLiteral("\n\n")));
    EXPECT_EQ(f.view->commitButton()->text(), QStringLiteral("Apply 2 Statements"));
}

TEST(ReviewChangesView, CopyPutsTheShownTextOnTheClipboard) {
    ReviewFixture f;
    f.open();
    QApplication::clipboard()->setText(QStringLiteral("old"));
    f.view->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), f.view->reviewText());
    // Equality alone would also hold if both texts still had their $1 placeholders; this proves
    // the values were filled in.
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("'O''Brien'")));
}

TEST(ReviewChangesView, StatementsThatCantBeBuiltOfferOnlyClose) {
    ReviewFixture f;
    // m_review holds either the statements or the reason they can't be built; this puts the sheet
    // in its error state.
    f.model->m_review = ChangeSetError::missingKey(QStringLiteral("id"));
    f.open();
    EXPECT_EQ(f.view->errorText(), ChangeSetError::missingKey(QStringLiteral("id")).description());
    EXPECT_TRUE(f.view->reviewText().isEmpty());
    bool titled = false;
    // Looks for the title among all the labels by its exact text.
    for (QLabel* label : f.view->findChildren<QLabel*>()) {
        titled = titled || label->text() == QStringLiteral("These changes can’t be saved");
    }
    EXPECT_TRUE(titled);
    EXPECT_FALSE(f.view->commitButton());
    EXPECT_FALSE(f.view->copyButton());
    ASSERT_TRUE(f.view->closeButton());
    QApplication::processEvents();
    EXPECT_TRUE(test::saveSnapshot(*f.view, QStringLiteral("review-sheet-error")));
    test::expectReadableEverywhere(*f.view, QStringLiteral("review sheet, error"));
    // Return closes the sheet here: the flag goes down and no commit is counted.
    QTest::keyClick(f.view, Qt::Key_Return);
    QTest::qWait(10);
    EXPECT_FALSE(f.model->showReview());
    EXPECT_EQ(f.commits, 0);
}

TEST(ReviewChangesView, EscapeCancelsAndReturnClosesThenCommits) {
    {
        // Each half has its own fixture, so the counts start from zero and the first sheet can't
        // affect the second.
        ReviewFixture f;
        f.open();
        QTest::keyClick(f.view, Qt::Key_Escape);
        QTest::qWait(10);
        EXPECT_EQ(f.commits, 0);
        EXPECT_FALSE(f.model->showReview()) << "closing sets the flag back";
        EXPECT_EQ(f.model->discards, 0) << "Cancel changes nothing in the model";
    }
    {
        ReviewFixture f;
        f.open();
        QTest::keyClick(f.view, Qt::Key_Return);
        QTest::qWait(10);
        EXPECT_EQ(f.commits, 1);
        EXPECT_FALSE(f.shownAtCommit) << "the sheet is closed before the commit starts";
        EXPECT_FALSE(f.reviewAtCommit);
    }
}

} // namespace
} // namespace velto
