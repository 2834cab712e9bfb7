// Editing a query result in the run output view: the pending-changes bar in the capsule's
// place, the editing items of the grid menu, the refusal banner, the review and conflict
// sheets, and the production question before a commit, through real sessions on an SQLite
// file and on the local PostgreSQL server. Snapshots go to snapshots/query-edit-*.png.

#include "Velto/app/VeltoCommands.h"
#include "Velto/editing/UndoManager.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/query/RunOutputView.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"
#include "Velto/shell/EditCommands.h"
#include "testsupport/ViewCheck.h"

#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/pending/PendingChangesBar.h"
#include "VeltoUI/pending/ReviewChangesView.h"
#include "VeltoUI/pending/RowConflictSheet.h"

#include "testsupport/RunTask.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Saves what the widget shows at this moment, so a test must first bring it to the state it wants
// pictured. Both checks are non-fatal: a picture that can't be saved is reported with its name and
// the test goes on.
void snapshot(QWidget& widget, const QString& name) {
    QTest::qWait(30); // let queued layout and paint settle
    EXPECT_TRUE(widget.grab().save(snapshotPath(name))) << name.toStdString();
    expectReadableEverywhere(widget, QStringLiteral("RunOutputViewEditingTests.cpp:42"));
}

// Separators are returned as a dash entry, so an expected list can also pin where a group of items
// ends, as in "Delete Row", "—", "Copy Value".
QStringList titles(const QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions()) {
        out.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return out;
}

// Matches the exact button text, so a renamed button is not found. The result is null when no
// button has that title, or when the one that has it is not a QPushButton.
QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

/// One tab's model and view in a window, the statement run and its editor checked.
struct Screen {
    // The member order matters because members are destroyed in reverse. The window goes first and
    // deletes the view, which holds a reference to the model; then come the model, the session and
    // last the stores the view's environment came from.
    ViewStores stores;
    std::shared_ptr<DatabaseSession> session;
    std::unique_ptr<QueryEditorModel> model;
    QWidget window;
    QueryEditorView* view = nullptr;

    Screen(std::shared_ptr<DatabaseSession> s, const QString& text) : session(std::move(s)) {
        // Set before the model and view exist, so that text or numbers formatted with the default
        // locale don't vary with the machine. The setting is process-wide and is not put back
        // afterwards.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        model = std::make_unique<QueryEditorModel>(QUuid::createUuid(), session,
                                                   QStringLiteral("Query 1"), text);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the view to the window's layout makes the window its parent and owner, so the
        // plain pointer kept here must not be deleted.
        view = new QueryEditorView(*model, stores.environment());
        layout->addWidget(view);
        window.resize(1000, 640);
        window.show();
        model->run(true);
        // The constructor returns after the run has ended, so a test can ask for the editor at
        // once. The short wait that follows lets the view handle events still queued.
        awaitRun(*model);
        QTest::qWait(10);
    }
    RunOutputView* output() const { return view->results()->output(); }
    // Looks the editor up in the first run on every call instead of storing it, because a
    // successful commit runs the statement again and the run may then have another editor, or for
    // a while none. It needs at least one run.
    ResultEditorRef editor() const { return model->runs().at(0)->editor(); }
    // Tests call this between an edit and its review or commit, so that no check of the edit is
    // still running. The assertion is fatal only to this helper: on a timeout the failure is
    // recorded, but the calling test carries on.
    void waitForChecks() {
        ASSERT_TRUE(waitUntil([&] { return editor()->runningChecks() == 0; }));
    }
    // Call this after the commit has been started; with no commit under way it is satisfied at
    // once. A missing editor also counts as finished, since the rerun after a commit can take the
    // old one away.
    void waitForCommit() {
        ASSERT_TRUE(waitUntil([&] { return !editor() || !editor()->isCommitting(); }));
        QTest::qWait(20);
    }
};

// A fresh database file with three rows, one of them with a NULL price. The directory is declared
// before the session, so it is removed after the session is released, and the destructor
// disconnects before either goes.
struct SQLiteShop {
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;

    explicit SQLiteShop(ConnectionEnvironment environment = ConnectionEnvironment::none) {
        session = sqliteSession(dir.filePath("shop.sqlite"), environment);
        exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL)");
        exec("INSERT INTO items VALUES (1, 'pen', 1.5), (2, 'ink', NULL), (3, 'pad', 4)");
        // Reloaded after the table is created, so the session's catalog can include items before a
        // test runs its SELECT.
        runTask(session->reloadCatalog());
    }
    ~SQLiteShop() { session->disconnect(); }
    void exec(const QString& sql) { runTask(session->queryOnPrimary(sql, std::nullopt)); }
};

// Columns 0 to 2 come straight from the table and column 3 is an expression, which the tests use
// as the one that can't be edited. Ordering by id fixes the positions: grid row 0 holds id 1, row
// 2 holds id 3.
const QString kItems = QStringLiteral("SELECT id, name, price, price * 2 AS twice FROM items "
                                      "ORDER BY id");

} // namespace

TEST(RunOutputEditing, ThePendingBarTakesTheCapsulesPlaceWhileEditsArePending) {
    SQLiteShop shop;
    Screen screen(shop.session, kItems);
    ASSERT_TRUE(screen.editor());
    RunOutputView* output = screen.output();
    EXPECT_TRUE(output->capsule());
    EXPECT_FALSE(output->pendingBar()) << "nothing pending yet";
    // The results view hands out the editor's own undo manager, so an undo requested through the
    // view acts on the cell edits.
    EXPECT_EQ(screen.editor()->undoManager(), screen.view->results()->undoManager());

    screen.editor()->setCellText(0, 1, "quill");
    screen.editor()->deleteRows(GridIndexSet::of({2}));
    ASSERT_TRUE(output->pendingBar());
    EXPECT_FALSE(output->capsule());
    // The count is two because two different rows are touched: row 0 has an edited cell and row 2
    // is marked for deletion.
    EXPECT_EQ(output->pendingBar()->state().countLine, "2 unsaved changes");

    // Discard asks nothing; its own click retires the bar, which must survive that click.
    output->pendingBar()->discardButton()->click();
    QTest::qWait(10);
    EXPECT_FALSE(output->pendingBar());
    EXPECT_TRUE(output->capsule());
    EXPECT_TRUE(screen.editor()->changes().isEmpty());
    // The discard is one undoable step.
    screen.view->results()->undoManager()->undo();
    EXPECT_FALSE(screen.editor()->changes().isEmpty());
    EXPECT_TRUE(output->pendingBar());
}

TEST(RunOutputEditing, TheEditMenuUndoesCellEditsFromTheFocusedGrid) {
    SQLiteShop shop;
    Screen screen(shop.session, kItems);
    ASSERT_TRUE(screen.editor());
    QWidget* grid = &screen.output()->grid()->table();
    EXPECT_FALSE(EditCommands::availability(grid).canUndo) << "nothing edited yet";

    screen.editor()->setCellText(0, 1, "quill");
    // This is a copy of the state at this point. After the undo the availability has to be asked
    // for again, as the redo check below does.
    const CommandFocus::Edit can = EditCommands::availability(grid);
    EXPECT_TRUE(can.canUndo);
    EXPECT_FALSE(can.canRedo);
    EditCommands::perform(grid, QStringLiteral("undo"));
    EXPECT_TRUE(screen.editor()->changes().isEmpty());
    EXPECT_TRUE(EditCommands::availability(grid).canRedo);
    EditCommands::perform(grid, QStringLiteral("redo"));
    // Redo restores the pending value itself, held in the change set under the grid row and the
    // column's name. Nothing has been written to the database.
    EXPECT_EQ(screen.editor()->changeSet().value(0, "name"), EditValue::fromText("quill"));
}

TEST(RunOutputEditing, TheEditMenuNamesTheStepItWouldUndoOrRedo) {
    // The Edit menu said only "Undo" over a grid although its history names every step.
    SQLiteShop shop;
    Screen screen(shop.session, kItems);
    ASSERT_TRUE(screen.editor());
    QWidget* grid = &screen.output()->grid()->table();
    // Builds the menus from a focus that carries just this grid's edit state, then looks the item
    // up by its id. The state is read anew on every call, so the same lambda serves before and
    // after an undo. A missing item yields "(none)", which shows up plainly in a failed
    // comparison.
    const auto title = [grid](const char* id) {
        CommandFocus focus;
        focus.edit = EditCommands::availability(grid);
        const auto e = VeltoCommands::find(VeltoCommands::menus(focus), QString::fromLatin1(id));
        return e ? e->title.toStdString() : std::string("(none)");
    };
    EXPECT_EQ(title("undo"), "Undo") << "nothing edited yet";

    screen.editor()->setCellText(0, 1, "quill");
    EXPECT_EQ(title("undo"), "Undo Edit Cell");
    // A new edit leaves nothing to redo, so the title stays bare until the undo moves the step's
    // name from Undo to Redo.
    EXPECT_EQ(title("redo"), "Redo");
    EditCommands::perform(grid, QStringLiteral("undo"));
    EXPECT_EQ(title("undo"), "Undo");
    EXPECT_EQ(title("redo"), "Redo Edit Cell");
}

TEST(RunOutputEditing, GridMenuOffersEditingItemsOnlyOnMappedColumns) {
    SQLiteShop shop;
    Screen screen(shop.session, kItems);
    RunOutputView* output = screen.output();
    // The clipboard is shared with the whole desktop. Text left in it would put Paste at the head
    // of the menu and shift the leading items compared below.
    QApplication::clipboard()->clear();
    // One menu request and what it must show. A position without a value stands for the row-number
    // gutter, and the leading items are compared as a prefix, so items further down may change
    // freely.
    struct Row {
        const char* name;
        std::optional<GridPosition> position;
        GridIndexSet rows;
        QStringList leading; ///< the first items
        bool editing;
    };
    const Row rows[] = {
        {"a mapped cell",
         GridPosition{0, 1},
         GridIndexSet::of({0}),
         {"Set to NULL", "Delete Row", "—", "Copy Value"},
         true},
        {"two rows",
         GridPosition{0, 2},
         GridIndexSet::of({0, 1}),
         {"Set Cells to NULL", "Delete 2 Rows", "—"},
         true},
        {"an expression column", GridPosition{0, 3}, GridIndexSet::of({0}), {"Copy Value"}, false},
        {"the row-number gutter",
         std::nullopt,
         GridIndexSet::of({0}),
         {"Copy Row", "Copy As"},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The selection is set here for the two-row case alone, and it stays set for the cases
        // after it. Those pass row 0 by itself, so their menus must follow the rows given and not
        // the wider selection.
        if (row.rows.count() > 1) {
            screen.model->setGridSelection(GridSelection::rows(row.rows));
        }
        // The caller owns the menu, so it is held in a smart pointer and deleted at the end of the
        // pass.
        std::unique_ptr<QMenu> menu(output->gridMenu(row.position, row.rows));
        const QStringList shown = titles(*menu);
        EXPECT_EQ(shown.mid(0, row.leading.size()), row.leading) << shown.join(", ").toStdString();
        // Searches the whole menu and not just the leading items, so a delete item further down
        // the expression column's menu would fail too.
        EXPECT_EQ(shown.contains("Delete Row") || shown.contains("Delete 2 Rows"), row.editing);
    }

    // Revert Cell only for an edited cell, and Paste only with something to paste.
    screen.model->setGridSelection(GridSelection::rows(GridIndexSet::of({0})));
    screen.editor()->setCellText(0, 1, "quill");
    QApplication::clipboard()->setText("nib");
    std::unique_ptr<QMenu> menu(output->gridMenu(GridPosition{0, 1}, GridIndexSet::of({0})));
    EXPECT_EQ(titles(*menu).mid(0, 5),
              (QStringList{"Paste", "Set to NULL", "Revert Cell", "Delete Row", "—"}));
    // Positions follow the list just compared: 0 is Paste, 1 Set to NULL, 2 Revert Cell. The same
    // menu then serves for Set to NULL, so its actions must still work after the revert has
    // changed the cell.
    menu->actions().at(2)->trigger();
    EXPECT_FALSE(screen.editor()->isCellEdited(0, 1));
    menu->actions().at(1)->trigger();
    // The name column is declared NOT NULL, yet the editor holds the NULL as a pending value,
    // because nothing is committed in this test.
    EXPECT_EQ(screen.editor()->cellText(0, 1), EditValue::null());
    std::unique_ptr<QMenu> later(output->gridMenu(GridPosition{1, 1}, GridIndexSet::of({1})));
    for (QAction* action : later->actions()) {
        // Found by its text and not by position, since the items before it depend on the clipboard
        // and on whether the cell is edited.
        if (action->text() == "Delete Row") {
            action->trigger();
        }
    }
    EXPECT_TRUE(screen.editor()->changes().isDeleted(1));
}

TEST(RunOutputEditing, TheDiscardQuestionCountsTheEditedRowsOfEveryRun) {
    // The question always read "Discard 0 unsaved changes to the results?".
    SQLiteShop shop;
    // Two statements in one text give two runs with an editor apiece, so edits can be pending in
    // both at once.
    Screen screen(shop.session, kItems + ";\n" + kItems);
    ASSERT_EQ(screen.model->runs().size(), 2);
    const ResultEditorRef first = screen.model->runs()[0]->editor();
    const ResultEditorRef second = screen.model->runs()[1]->editor();
    ASSERT_TRUE(first && second);
    // Raises the discard question with a callback that does nothing and returns its text. The text
    // is copied before the click, because answering can take the box away. Keep Editing closes the
    // question and leaves the edits, so the next call counts them again.
    const auto ask = [&] {
        screen.model->setPendingResultDiscard([] {});
        QMessageBox* box = screen.view->discardDialog();
        const QString title = box ? box->text() : QStringLiteral("(no question)");
        if (box) {
            buttonTitled(box, "Keep Editing")->click();
            QTest::qWait(10);
        }
        return title.toStdString();
    };

    first->setCellText(0, 1, "quill");
    EXPECT_EQ(ask(), "Discard 1 unsaved change to the results?");
    // A row both updated and deleted counts once; an inserted row of another run adds one.
    first->setCellText(1, 1, "nib");
    first->deleteRows(GridIndexSet::of({1}));
    // The change set is copied, given an empty new row and set back as a whole, which makes one
    // pending row in the second run.
    ChangeSet inserted = second->changes();
    inserted.insertRow({});
    second->setChanges(inserted);
    // The first run has two changed rows, row 0 edited and row 1 both edited and deleted; the
    // second run's inserted row brings the total to three.
    EXPECT_EQ(ask(), "Discard 3 unsaved changes to the results?");
    EXPECT_EQ(first->changes().changedRowCount(), 2) << "Keep Editing keeps them";
}

TEST(RunOutputEditing, ARefusalShowsInTheBannerUntilDismissed) {
    SQLiteShop shop;
    Screen screen(shop.session, kItems);
    RunOutputView* output = screen.output();
    EXPECT_FALSE(output->refusalBanner());
    // The expression column can't be edited: the grid's beginEdit is refused.
    EXPECT_FALSE(screen.editor()->beginEdit(0, 3));
    ASSERT_TRUE(output->refusalBanner());
    EXPECT_EQ(output->refusalBanner()->message(), *screen.editor()->refusal());
    snapshot(screen.window, "query-edit-refusal");
    output->refusalBanner()->dismissButton()->click();
    QTest::qWait(10);
    // Dismissing has to clear the refusal in the editor as well as hide the banner, because the
    // banner takes its message from there.
    EXPECT_FALSE(screen.editor()->refusal());
    EXPECT_FALSE(output->refusalBanner());
}

TEST(RunOutputEditing, TheReviewSheetCommitsThroughTheViewAndTheRunShowsTheSavedRows) {
    SQLiteShop shop;
    Screen screen(shop.session, kItems);
    RunOutputView* output = screen.output();
    // The apostrophe is chosen so the review text has to show it doubled inside the SQL literal,
    // while the stored value must come back with a single one.
    screen.editor()->setCellText(0, 1, "O'Brien");
    screen.waitForChecks();
    output->pendingBar()->reviewButton()->click();
    ASSERT_TRUE(output->reviewSheet());
    EXPECT_TRUE(output->reviewSheet()->reviewText().contains("'O''Brien'"));
    EXPECT_EQ(output->reviewSheet()->commitButton()->text(), "Commit 1 Statement");
    QTest::keyClick(output->reviewSheet(), Qt::Key_Return);
    screen.waitForCommit();
    // The commit makes the statement run again, so that run must end before the run and its editor
    // are inspected.
    awaitRun(*screen.model);
    EXPECT_EQ(scalar(*shop.session, "SELECT name FROM items WHERE id = 1"), "O'Brien");
    // The run may have no editor after the commit, which is fine. If it has one, it must not be
    // asking for the review sheet again.
    EXPECT_FALSE(screen.model->runs().at(0)->editor() &&
                 screen.model->runs().at(0)->editor()->showReview());
}

TEST(RunOutputEditing, AConflictOpensTheSheetAndKeepMyChangesCommitsAgain) {
    SQLiteShop shop;
    Screen screen(shop.session, kItems);
    // Held across the whole test, because the failed commit and its conflict are read from this
    // same editor.
    ResultEditorRef editor = screen.editor();
    editor->setCellText(0, 1, "quill");
    screen.waitForChecks();
    // Someone else changes the row after it was loaded.
    shop.exec("UPDATE items SET name = 'nib', price = 9 WHERE id = 1");
    // The commit is based on the name 'pen' as loaded, but the row now says 'nib', so it has to
    // end in a conflict and not overwrite the other change.
    screen.output()->commitChanges();
    screen.waitForCommit();
    ASSERT_TRUE(editor->commitFailure());
    EXPECT_EQ(editor->commitFailure()->kind, CommitFailure::Kind::conflict)
        << editor->commitFailure()->message().toStdString();
    ASSERT_TRUE(editor->rowConflict()) << editor->commitFailure()->message().toStdString();
    // The commit having ended doesn't mean the sheet is already open, so its appearance is waited
    // for separately.
    ASSERT_TRUE(waitUntil([&] { return bool(screen.output()->conflictSheet()); }));
    RowConflictSheet* sheet = screen.output()->conflictSheet();
    EXPECT_EQ(sheet->titleText(), "This row changed since you loaded it");
    snapshot(*sheet, "query-edit-conflict");

    // Cancel keeps the conflict; the bar's Resolve… shows it again.
    sheet->buttons().at(0)->click();
    QTest::qWait(10);
    EXPECT_FALSE(screen.output()->conflictSheet());
    ASSERT_TRUE(editor->rowConflict());
    screen.output()->pendingBar()->resolveButton()->click();
    ASSERT_TRUE(screen.output()->conflictSheet());
    EXPECT_FALSE(screen.output()->conflictSheet()->showsAll());

    // Keep My Changes raises the commit request; the view commits again by itself.
    QTest::keyClick(screen.output()->conflictSheet(), Qt::Key_Return);
    // The second commit runs in the background with no call from the test, so the database is
    // polled until the edited name arrives.
    ASSERT_TRUE(waitUntil(
        [&] { return scalar(*shop.session, "SELECT name FROM items WHERE id = 1") == "quill"; }));
    // The other change set the price from 1.5 to 9. Finding it still there shows that the commit
    // wrote the edited column and not the row as first loaded; a REAL column returns the 9 as
    // "9.0".
    EXPECT_EQ(scalar(*shop.session, "SELECT price FROM items WHERE id = 1"), "9.0")
        << "their other change stays";
}

TEST(RunOutputEditing, AStagingConnectionCommitsWithoutAsking) {
    SQLiteShop shop(ConnectionEnvironment::staging);
    Screen screen(shop.session, kItems);
    screen.editor()->setCellText(1, 1, "nib");
    screen.waitForChecks();
    screen.output()->pendingBar()->commitButton()->click();
    // Checked right after the click, where the production test finds its question already open,
    // and before waiting for the commit to end.
    EXPECT_FALSE(screen.output()->productionDialog());
    screen.waitForCommit();
    EXPECT_EQ(scalar(*shop.session, "SELECT name FROM items WHERE id = 2"), "nib");
}

TEST(RunOutputEditingPostgres, ProductionCommitAsksAndNoKeystrokeAnswers) {
    // A production commit must never be confirmed by Return (or any other key) on the
    // question or on the review sheet: only a click on "Commit to Production" commits.
    VELTO_REQUIRE_PG_SESSION(session, ConnectionEnvironment::production);
    // Twelve random hex digits keep the name apart from tables of other runs on the same server,
    // and need no quoting in the SQL.
    const QString table = "velto_edit_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    auto exec = [&](const QString& sql) { runTask(session->queryOnPrimary(sql, std::nullopt)); };
    // Production opens read-only; unlocked here as the toolbar's lock would.
    runTask(session->setReadOnly(false, std::chrono::seconds(600)));
    exec("CREATE TABLE " + table + " (id int PRIMARY KEY, colour text)");
    exec("INSERT INTO " + table + " VALUES (1, 'Blue'), (2, 'Green')");
    runTask(session->reloadCatalog());
    {
        // The screen lives in an inner scope, so the view and model are gone before the table is
        // dropped and the session disconnected.
        Screen screen(session, "SELECT id, colour FROM " + table + " ORDER BY id");
        ASSERT_TRUE(screen.editor());
        screen.editor()->setCellText(0, 1, "Red");
        screen.waitForChecks();
        RunOutputView* output = screen.output();
        ASSERT_TRUE(output->pendingBar());
        snapshot(screen.window, "query-edit-pending-bar");

        output->pendingBar()->commitButton()->click();
        QMessageBox* box = output->productionDialog();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Commit 1 change to PRODUCTION?");
        EXPECT_EQ(box->informativeText(),
                  "These changes will be written to " + session->profile().displayName() + ".");
        // With Cancel as the default button, Return pressed on the question picks the harmless
        // answer.
        EXPECT_EQ(box->defaultButton()->text(), "Cancel");
        snapshot(*box, "query-edit-production-commit");
        struct Key {
            const char* name;
            int key;
            Qt::KeyboardModifiers modifiers;
        } keys[] = {{"Return", Qt::Key_Return, Qt::NoModifier},
                    {"Enter", Qt::Key_Enter, Qt::NoModifier},
                    {"Ctrl+S", Qt::Key_S, Qt::ControlModifier},
                    {"Escape", Qt::Key_Escape, Qt::NoModifier}};
        // Every key is tried twice over: first on the question itself, and then, if that left it
        // open, Return is pressed with the focus on the commit button, the place where a keystroke
        // would most easily confirm.
        for (const Key& key : keys) {
            SCOPED_TRACE(key.name);
            // An earlier key, such as Escape, may have closed the question, so it is raised again
            // for the next one.
            if (!output->productionDialog()) {
                output->commitChanges();
            }
            ASSERT_TRUE(output->productionDialog());
            QTest::keyClick(output->productionDialog(), Qt::Key(key.key), key.modifiers);
            // The dialog is asked for again after the key press, because that press may have
            // closed it; the pointer taken earlier can't be relied on here.
            if (QPushButton* commit =
                    output->productionDialog()
                        ? buttonTitled(output->productionDialog(), "Commit to Production")
                        : nullptr) {
                commit->setFocus();
                QTest::keyClick(commit, Qt::Key_Return);
            }
            // Gives a commit set off by mistake time to start and reach the table before the two
            // checks. The stored colour is the stronger one, since it would also catch a commit
            // that had already ended.
            QTest::qWait(20);
            EXPECT_FALSE(screen.editor()->isCommitting());
            EXPECT_EQ(scalar(*session, "SELECT colour FROM " + table + " WHERE id = 1"), "Blue");
        }
        // Closes a question the last key left open, so the one expected below can come only from
        // the review sheet.
        if (output->productionDialog()) {
            output->productionDialog()->reject();
            QTest::qWait(10);
        }

        // Return on the review sheet commits through the same question.
        screen.editor()->setShowReview(true);
        ASSERT_TRUE(output->reviewSheet());
        QTest::keyClick(output->reviewSheet(), Qt::Key_Return);
        QTest::qWait(10);
        ASSERT_TRUE(output->productionDialog());
        QTest::keyClick(output->productionDialog(), Qt::Key_Return);
        QTest::qWait(20);
        EXPECT_EQ(scalar(*session, "SELECT colour FROM " + table + " WHERE id = 1"), "Blue");

        // Only the click commits, once.
        if (!output->productionDialog()) {
            output->commitChanges();
        }
        buttonTitled(output->productionDialog(), "Commit to Production")->click();
        // The click just starts the commit, so the table is polled until it shows the new colour.
        ASSERT_TRUE(waitUntil([&] {
            return scalar(*session, "SELECT colour FROM " + table + " WHERE id = 1") == "Red";
        }));
        screen.waitForCommit();

        // Inside an open transaction the question is not asked.
        // The commit ran the statement again; wait for its new editor.
        ASSERT_TRUE(waitUntil([&] {
            return !screen.model->isRunning() && screen.editor() &&
                   screen.editor()->changes().isEmpty();
        }));
        exec("BEGIN");
        // The session has to notice the open transaction first. Once it reports savepoint framing,
        // a commit of edits happens inside that transaction, and the question must stay away.
        ASSERT_TRUE(
            waitUntil([&] { return session->transactionIndicator() == CommitFraming::savepoint; }));
        screen.editor()->setCellText(1, 1, "Teal");
        screen.waitForChecks();
        screen.output()->commitChanges();
        EXPECT_FALSE(screen.output()->productionDialog());
        screen.waitForCommit();
        // Ends the transaction opened above, so the colour read next is the one finally stored and
        // the table can be dropped outside any open transaction.
        exec("COMMIT");
        EXPECT_EQ(scalar(*session, "SELECT colour FROM " + table + " WHERE id = 2"), "Teal");
    }
    exec("DROP TABLE " + table);
    session->disconnect();
}
