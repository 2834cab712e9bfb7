/*
 * Drives the real bar of unsaved changes against a fake model and checks its texts, its buttons
 * and its layout. A fixture gives each case its own model, offline session and shown bar with one
 * edited cell; the test then changes the model, calls notify() and reads the bar. Session changes
 * need no notify(), because the fake passes the session's signals on. Commits are counted through
 * the host callback, while discarding, review and conflicts are read back from the model.
 */
#include "VeltoUI/pending/PendingChangesBar.h"

#include "VeltoUI/pending/tests/FakePendingModel.h"
#include "VeltoUI/pending/tests/PendingViewTestSupport.h"
#include "testsupport/ViewCheck.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace velto {
namespace {

using test::FakePendingModel;

/// The texts the bar shows, top to bottom, as the user reads them.
QStringList shownTexts(const PendingChangesBar& bar) {
    // Labels come in the order of the widget tree, not by position, and the tests take the first
    // for the count line. isVisibleTo() asks whether a label would show within the bar, whatever
    // the state of the windows around it. Texts of a single character are left out.
    QStringList texts;
    for (QLabel* label : bar.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&bar) && !label->text().isEmpty() && label->text().size() > 1) {
            texts.append(label->text());
        }
    }
    return texts;
}

// The bar's callback captures `this`, so a fixture must stay where it was built. The members are
// declared so that the bar is destroyed first, before the counter and the model it uses.
struct BarFixture {
    std::shared_ptr<FakePendingModel> model = std::make_shared<FakePendingModel>();
    int commits = 0;
    std::unique_ptr<PendingChangesBar> bar;

    explicit BarFixture(DatabaseEngine engine = DatabaseEngine::postgres) {
        model->setSession(test::offlineSession(engine));
        // One edited cell in row 0, so each test starts from one unsaved change.
        model->m_changes.setValue(0, QStringLiteral("name"), EditValue::fromText("Ada"),
                                  QStringLiteral("Adda"));
        bar = std::make_unique<PendingChangesBar>(model, [this] { ++commits; });
        // At least 640 wide, and wider when the bar asks for more, so the short texts are checked
        // in one row of buttons.
        bar->resize(bar->sizeHint().expandedTo(QSize(640, 0)));
        bar->show();
    }
    void snapshot(const QString& name) {
        // The size is taken again because the test may have changed the texts since the fixture
        // was built, and events are run so that the new layout is in place before the picture is
        // taken.
        bar->resize(bar->sizeHint().expandedTo(QSize(640, 0)));
        QApplication::processEvents();
        EXPECT_TRUE(test::saveSnapshot(*bar, name));
        test::expectReadableEverywhere(*bar, name);
    }
};

TEST(PendingChangesBar, CountsChangedRowsOncePerRowPlusInsertedRows) {
    BarFixture f;
    // Three cells of one row, one deleted row and two inserted rows.
    f.model->m_changes.setValue(0, QStringLiteral("email"), EditValue::null(),
                                QStringLiteral("a@b"));
    f.model->m_changes.setValue(0, QStringLiteral("age"), EditValue::fromText("37"),
                                QStringLiteral("36"));
    f.model->m_changes.markDeleted({3});
    f.model->m_changes.insertRow({});
    f.model->m_changes.insertRow({{QStringLiteral("name"), EditValue::fromText("Bo")}});
    // The edits above went straight into the field, so the bar learns of them only here. The count
    // is 1 for row 0 with its three edited cells, 1 for deleted row 3 and 2 for the inserted rows,
    // which makes 4.
    f.model->notify();
    EXPECT_EQ(f.bar->state().countLine, QStringLiteral("4 unsaved changes"));
    EXPECT_EQ(shownTexts(*f.bar).first(), QStringLiteral("4 unsaved changes"));
    EXPECT_EQ(f.bar->commitButton()->text(), QStringLiteral("Commit"));
    EXPECT_EQ(f.bar->commitButton()->toolTip(),
              QStringLiteral("Save all changes in one transaction (Ctrl+S)"));
    EXPECT_EQ(f.bar->reviewButton()->toolTip(),
              QStringLiteral("See exactly what will run on the server"));
    EXPECT_FALSE(f.bar->resolveButton()->isVisible()) << "no conflict recorded";
    f.snapshot(QStringLiteral("pending-bar-four-changes"));
}

TEST(PendingChangesBar, OneRowAndOneRefusedValueAreSingular) {
    BarFixture f;
    f.model->m_refused = {QStringLiteral("“age” isn’t a whole number.")};
    f.model->notify();
    const QStringList texts = shownTexts(*f.bar);
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(texts.size(), 2);
    EXPECT_EQ(texts[0], QStringLiteral("1 unsaved change"));
    EXPECT_EQ(texts[1], QStringLiteral("1 value won’t be accepted"));
    EXPECT_TRUE(f.bar->commitButton()->isEnabled()) << "a blocking message disables nothing";
    // The bar passes the click on even with a refused value; deciding whether to commit is left to
    // the host.
    f.bar->commitButton()->click();
    EXPECT_EQ(f.commits, 1) << "the host's commit refuses on its own";
    f.snapshot(QStringLiteral("pending-bar-refused-value"));
}

// Hint, label and tooltip depend on manual commit and transaction status together. A failed block
// gives a hint and "Apply" only with manual commit on; without it the bar reads as if no
// transaction were open.
TEST(PendingChangesBar, TransactionHintFollowsTheSessionsIndicator) {
    const QString applyHelp =
        QStringLiteral("Apply the changes inside the transaction (Ctrl+S). They’re permanent "
                       "once you commit it (Ctrl+Alt+S).");
    struct Row {
        const char* name;
        bool manualCommit;
        PGTransactionStatus status;
        QString hint; ///< empty: none
        QString label;
        QString help;
    };
    const Row rows[] = {
        {"manual commit, nothing open", true, PGTransactionStatus::idle,
         QStringLiteral("Opens a transaction (manual commit)"), QStringLiteral("Apply"), applyHelp},
        {"failed block without manual commit", false, PGTransactionStatus::failed, QString(),
         QStringLiteral("Commit"), QStringLiteral("Save all changes in one transaction (Ctrl+S)")},
        {"manual commit with a failed block", true, PGTransactionStatus::failed,
         QStringLiteral("Goes into the open transaction"), QStringLiteral("Apply"), applyHelp},
        {"open transaction", false, PGTransactionStatus::inTransaction,
         QStringLiteral("Goes into the open transaction"), QStringLiteral("Apply"), applyHelp},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new fixture for each case, so that no transaction state carries over from the one
        // before.
        BarFixture f;
        // Changed while the bar is shown: it follows the session's signals.
        f.model->m_session->setManualCommit(row.manualCommit);
        // No notify() follows. The session's own signal has to travel through the fake to the bar.
        test::reportStatus(*f.model->m_session, row.status);
        const QStringList texts = shownTexts(*f.bar);
        // The first text is the count line. What remains must be exactly the hint, or nothing when
        // the case has none.
        EXPECT_EQ(texts.mid(1), row.hint.isEmpty() ? QStringList() : QStringList{row.hint});
        EXPECT_EQ(f.bar->commitButton()->text(), row.label);
        EXPECT_EQ(f.bar->commitButton()->toolTip(), row.help);
        // One picture is enough for the hint, so only the first case takes it.
        if (row.manualCommit && row.status == PGTransactionStatus::idle) {
            f.snapshot(QStringLiteral("pending-bar-transaction-hint"));
        }
    }
}

TEST(PendingChangesBar, CommitFailureReplacesTheOtherLinesAndDropsNothingWasSavedOnRedis) {
    const ChangeStatement statement{
        ChangeStatement::Origin::update(0), {QStringLiteral("UPDATE t SET a = $1"), {}}, 1, {}};
    const CommitFailure conflict = CommitFailure::conflict(statement, 0);
    const QString detail =
        QStringLiteral("The row was changed or deleted by someone else since it was loaded.");
    struct Row {
        const char* name;
        DatabaseEngine engine;
        QString text;
    };
    const Row rows[] = {
        {"Redis saves one by one", DatabaseEngine::redis, detail},
        {"PostgreSQL saves nothing", DatabaseEngine::postgres,
         detail + QStringLiteral(" Nothing was saved.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BarFixture f(row.engine);
        // A refused value, a restored notice and manual commit would each give a line of their
        // own. They are set so that the check below proves the failure hides them all and leaves
        // only the count line beside it.
        f.model->m_refused = {QStringLiteral("bad")};
        f.model->m_restored = QStringLiteral("Restored from today at 09:12");
        f.model->m_session->setManualCommit(true);
        f.model->m_failure = conflict;
        f.model->notify();
        EXPECT_EQ(shownTexts(*f.bar), (QStringList{QStringLiteral("1 unsaved change"), row.text}));
        EXPECT_TRUE(f.bar->state().failed);
        if (row.engine == DatabaseEngine::postgres) {
            f.snapshot(QStringLiteral("pending-bar-failure"));
        }
    }
    // A server error shows its own message on every engine.
    const CommitFailure server = CommitFailure::server(
        statement, PGError(PGError::Kind::server, QStringLiteral("value too long")));
    // The text is compared with the error's own description, so nothing may be added to it on
    // either engine.
    for (DatabaseEngine engine : {DatabaseEngine::redis, DatabaseEngine::postgres}) {
        BarFixture f(engine);
        f.model->m_failure = server;
        f.model->notify();
        EXPECT_EQ(shownTexts(*f.bar).last(), server.error.description());
    }
}

TEST(PendingChangesBar, ALongFailureIsCutWithAnEllipsisAndReadWholeElsewhere) {
    // Two lines of the failure showed, the rest cut off without a mark, even in a wide bar.
    const ChangeStatement statement{
        ChangeStatement::Origin::update(0), {QStringLiteral("UPDATE t SET a = $1"), {}}, 1, {}};
    const QString longError = QStringLiteral(
        "Commit failed: new row for relation “orders” violates check constraint "
        "“orders_total_check”. Failing row contains (4711, 2024-05-01, -12.50, pending, "
        "a note that goes on for a while so that the whole text is far longer than three "
        "lines of the bar can hold at any width a window gives it). Nothing was saved.");
    const QString shortError = QStringLiteral("value too long for type character varying(8)");
    struct Row {
        const char* name;
        QString message;
        int width;
        bool cut;
    };
    const Row rows[] = {
        {"long, wide bar", longError, 900, true},
        {"long, narrow bar", longError, 420, true},
        {"short", shortError, 640, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        BarFixture f;
        f.model->m_failure =
            CommitFailure::server(statement, PGError(PGError::Kind::server, row.message));
        f.model->notify();
        // The height is asked for after notify(), since it depends on the failure text that has
        // just been set.
        f.bar->resize(row.width, f.bar->heightForWidth(row.width));
        QApplication::processEvents();
        EXPECT_EQ(test::unreadableLabels(*f.bar).join(" | ").toStdString(), "");
        // Every line of the bar is clamped; the failure is the longest.
        auto labels = f.bar->findChildren<ClampedLabel*>();
        ASSERT_FALSE(labels.isEmpty());
        // Sorted by the length of the full text, longest first, so labels[0] is the failure. Even
        // the short message is longer than "1 unsaved change".
        std::sort(labels.begin(), labels.end(), [](ClampedLabel* a, ClampedLabel* b) {
            return a->text().size() > b->text().size();
        });
        EXPECT_EQ(labels[0]->isCut(), row.cut);
        // Holds for the short message as well: two lines are the limit, whether or not anything is
        // cut.
        EXPECT_LE(labels[0]->shownLines().size(), 2);
        if (row.cut) {
            // Sized once more to the height the bar asks for at this width now that it has been
            // laid out, so the picture shows its settled form.
            f.bar->resize(row.width, f.bar->heightForWidth(row.width));
            QApplication::processEvents();
            EXPECT_TRUE(test::saveSnapshot(*f.bar, QStringLiteral("pending-bar-long-failure-") +
                                                       QString::number(row.width)));
            test::expectReadableEverywhere(*f.bar, QStringLiteral("pending bar, long failure"));
        }
    }
}

TEST(PendingChangesBar, CommittingDisablesBothButtonsAndShowsTheSpinner) {
    BarFixture f;
    f.model->m_committing = true;
    f.model->notify();
    EXPECT_FALSE(f.bar->discardButton()->isEnabled());
    EXPECT_FALSE(f.bar->commitButton()->isEnabled());
    // While committing, the visible word gives way to the spinner, so the accessible name has to
    // say what the button is doing.
    EXPECT_NE(f.bar->commitButton()->text(), QStringLiteral("Commit"));
    EXPECT_EQ(f.bar->commitButton()->accessibleName(), QStringLiteral("Committing"));
    f.snapshot(QStringLiteral("pending-bar-committing"));
    // Clearing the flag must bring back both the enabled state and the word, as after a commit
    // that ended with changes still pending.
    f.model->m_committing = false;
    f.model->notify();
    EXPECT_TRUE(f.bar->commitButton()->isEnabled());
    EXPECT_EQ(f.bar->commitButton()->text(), QStringLiteral("Commit"));
}

TEST(PendingChangesBar, ButtonsCallTheModelAndTheHost) {
    BarFixture f;
    f.bar->reviewButton()->click();
    EXPECT_TRUE(f.model->showReview());
    f.bar->commitButton()->click();
    EXPECT_EQ(f.commits, 1);

    // An empty conflict is enough: the button depends on one being recorded, not on what it holds.
    f.model->m_rowConflict = RowConflict{};
    f.model->notify();
    // Stops here if the button is hidden, as the checks after it would then tell nothing.
    ASSERT_TRUE(f.bar->resolveButton()->isVisible());
    EXPECT_EQ(f.bar->resolveButton()->text(), QStringLiteral("Resolve…"));
    EXPECT_EQ(f.bar->resolveButton()->toolTip(),
              QStringLiteral("See what changed and keep your changes or theirs"));
    // The click runs the model's resolveConflict() action, which marks the conflict as shown.
    f.bar->resolveButton()->click();
    EXPECT_TRUE(f.model->showsConflict());

    // Discard asks nothing first.
    f.bar->discardButton()->click();
    EXPECT_EQ(f.model->discards, 1);
    // Still the one commit from the earlier click, so discarding did not go through the host's
    // commit.
    EXPECT_EQ(f.commits, 1);
}

TEST(PendingChangesBar, BindsNoKeyOfItsOwn) {
    BarFixture f;
    // The button has the focus and receives the keys directly, the case in which a default button
    // or a shortcut in the bar would react. The tooltip names Ctrl+S, but the bar itself must not
    // act on it.
    f.bar->commitButton()->setFocus();
    QTest::keyClick(f.bar->commitButton(), Qt::Key_Return);
    QTest::keyClick(f.bar->commitButton(), Qt::Key_Enter);
    QTest::keyClick(f.bar->commitButton(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(f.commits, 0);
    EXPECT_EQ(f.model->discards, 0);
}

} // namespace

TEST(PendingChangesBar, ANarrowRoomPutsTheButtonsUnderTheCapsule) {
    // In one row only, the bar kept its full width in a narrow window's middle column and its
    // Review button was cut.
    BarFixture f;
    // The narrowest width the bar says it can take. It has to be below the preferred width, or
    // there would be no second arrangement to test.
    const int narrow = f.bar->minimumSizeHint().width();
    EXPECT_LT(narrow, f.bar->sizeHint().width());
    // In a host, as in a view: a window of its own would hold the bar at its layout's width.
    QWidget host;
    host.resize(700, 200);
    // The host becomes the bar's parent, and by Qt's rule a parent deletes its children, while the
    // fixture's unique_ptr owns the bar too. The end of the test undoes this. The bar is moved
    // before the host is shown, so both appear together.
    f.bar->setParent(&host);
    host.show();
    for (const int width : {narrow, 640}) {
        SCOPED_TRACE(width);
        // Two steps are needed: the new width first lets the layout choose its arrangement, and
        // only then does the minimum size hint give the height that arrangement needs.
        f.bar->resize(width, f.bar->sizeHint().height());
        QApplication::processEvents();
        // Put in two rows, the bar asks for their height.
        f.bar->resize(width, f.bar->minimumSizeHint().height());
        QApplication::processEvents();
        for (QWidget* part : {static_cast<QWidget*>(f.bar->reviewButton()),
                              static_cast<QWidget*>(f.bar->commitButton())}) {
            // The button's rectangle in the bar's coordinates, since it may sit inside nested
            // widgets. It must lie wholly within the bar and be no narrower than its own minimum,
            // so it is neither cut nor squeezed.
            const QRect r(part->mapTo(f.bar.get(), QPoint(0, 0)), part->size());
            EXPECT_TRUE(f.bar->rect().contains(r)) << r.x() << "+" << r.width();
            EXPECT_GE(part->width(), part->minimumSizeHint().width());
        }
        // A difference of more than 10 counts as a second row, so buttons in one row may still
        // differ by a few pixels in height or alignment.
        const bool under = f.bar->commitButton()->mapTo(f.bar.get(), QPoint(0, 0)).y() >
                           f.bar->reviewButton()->mapTo(f.bar.get(), QPoint(0, 0)).y() + 10;
        // At 640 the buttons share the capsule's row and at the narrow width they go below it.
        // This takes for granted that the narrow width is under 640.
        EXPECT_EQ(under, width < 640)
            << f.bar->height() << " " << f.bar->commitButton()->y() << " "
            << f.bar->reviewButton()->mapTo(f.bar.get(), QPoint(0, 0)).y();
        EXPECT_TRUE(test::saveSnapshot(*f.bar, QStringLiteral("pending-bar-%1").arg(width)));
        test::expectReadable(*f.bar, QStringLiteral("pending bar, %1 wide").arg(width));
    }
    // `host` was declared after the fixture and is destroyed first, so it would delete the bar and
    // the unique_ptr would delete it again. Each way out of the test has to pass this line; the
    // checks in the loop are EXPECTs, which carry on after a failure.
    f.bar->setParent(nullptr);
}

} // namespace velto
