// Editing a table tab on SQLite files through the real session: every edit as one named
// undo step, the grid source over pending edits, paste, the commit and the refusals.

#include "Velto/table/tests/TableTestSupport.h"

#include "Velto/editing/UndoManager.h"
#include "Velto/table/TableEditingAdapter.h"
#include "Velto/table/TableFooter.h"

#include "VeltoCore/catalog/Catalog.h"

#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

/// `item`: 3 rows (id 1…3, label "one"…"three", qty 10/20/NULL); label is NOT NULL
/// without a default, note has one. `hidden`: no key and every row-id name taken.
struct Items {
    // Declared first and so destroyed last, after the session and the model that work with the
    // database file in it.
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation relation;
    // The model gets this manager's address, so the manager has to outlive it.
    UndoManager undo;
    std::unique_ptr<TableBrowserModel> model;

    // Creates the same schema each time; the argument just selects which table or view the tab
    // opens.
    explicit Items(const QString& table = "item") {
        session = sqliteSession(dir.filePath("e.sqlite"));
        // The INSERT for item leaves note out, so every row holds 'n/a', and twice becomes 20, 40
        // and NULL. An INTEGER PRIMARY KEY is filled by SQLite itself when an insert gives no id;
        // several tests rely on that.
        execute(*session, "CREATE TABLE item (id INTEGER PRIMARY KEY, label TEXT NOT NULL,"
                          " qty INTEGER, note TEXT DEFAULT 'n/a',"
                          " twice INTEGER GENERATED ALWAYS AS (qty * 2) STORED);"
                          "INSERT INTO item (id, label, qty) VALUES (1, 'one', 10), (2, 'two', 20),"
                          " (3, 'three', NULL);"
                          "CREATE TABLE hidden (rowid INTEGER, _rowid_ INTEGER, oid INTEGER,"
                          " label TEXT);"
                          "INSERT INTO hidden VALUES (1, 1, 1, 'x');"
                          "CREATE VIEW item_view AS SELECT id, label FROM item");
        relation = reloadAndFind(*session, "main", table);
        // With a page size of 100 the three rows fit on one page, so grid row n is the row with id
        // n + 1.
        model = std::make_unique<TableBrowserModel>(session, relation, QList<ColumnFilter>{}, 100);
        model->setUndoManager(&undo);
        model->reload();
        EXPECT_TRUE(awaitLoad(*model));
    }
    TableBrowserModel& operator*() { return *model; }
    TableBrowserModel* operator->() { return model.get(); }
};

// Grid columns in the order of item's CREATE TABLE statement.
constexpr int kID = 0, kLabel = 1, kQty = 2, kNote = 3, kTwice = 4;

// Builds a row selection from grid rows, which count from 0; rows past the loaded three are the
// inserted ones.
GridIndexSet rowsOf(std::initializer_list<int> rows) {
    GridIndexSet set;
    for (int row : rows) {
        set.insert(row);
    }
    return set;
}

// Edits start their checks in the background, so a test waits here before it commits or looks for
// refusals. After a timeout the test is marked failed but still goes on.
void awaitChecks(const TableBrowserModel& model) {
    ASSERT_TRUE(waitUntil([&] { return model.runningChecks() == 0; })) << "value checks";
}

// Drives a commit to its end through the event loop. The future ends on a refusal and on a failure
// as well, so callers read the outcome from the model.
void awaitFuture(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(std::move(future)), std::chrono::seconds(30), "commit");
}

} // namespace

// Runs each kind of edit through the same cycle of edit, undo and redo. Every case gets a fixture
// of its own, so one step on the undo stack means that this edit made exactly one.
TEST(TableEditingSQLite, EveryEditIsOneUndoStepWithItsName) {
    struct Row {
        const char* name;
        std::function<void(TableBrowserModel&)> edit;
        const char* action;
    };
    const Row rows[] = {
        {"edit a cell", [](TableBrowserModel& m) { m.setCellText(0, kLabel, "uno"); }, "Edit Cell"},
        {"one cell to NULL",
         [](TableBrowserModel& m) {
             m.setCellsToNull({{0, kQty}});
         },
         "Set Cell to NULL"},
        {"two cells to NULL",
         [](TableBrowserModel& m) {
             // Two cells in different rows and columns still make one step, and its name no longer
             // speaks of a single cell.
             m.setCellsToNull({{0, kQty}, {1, kNote}});
         },
         "Set NULL"},
        {"insert a row", [](TableBrowserModel& m) { m.insertRow(); }, "Insert Row"},
        {"duplicate a row", [](TableBrowserModel& m) { m.duplicateRows(rowsOf({1})); },
         "Insert Row"},
        {"delete a row", [](TableBrowserModel& m) { m.deleteRows(rowsOf({2})); }, "Delete Row"},
        {"delete rows",
         [](TableBrowserModel& m) {
             m.deleteRows(rowsOf({0, 2}));
         },
         "Delete Rows"},
        {"set DEFAULT",
         [](TableBrowserModel& m) {
             // The caller passes the step's name here, so the same method can serve other menu
             // entries that set a value.
             m.setCellValue("Set DEFAULT", 1, kNote, "note", EditValue::defaultValue());
         },
         "Set DEFAULT"},
        {"paste one value",
         [](TableBrowserModel& m) { m.paste(0, kLabel, {kLabel}, {{QString("pasted")}}); },
         "Paste Value"},
        {"paste a block",
         [](TableBrowserModel& m) {
             // One row with two values already counts as a block; the name "Paste Value" is for a
             // single cell.
             m.paste(0, kLabel, {kLabel, kQty}, {{QString("a"), QString("1")}});
         },
         "Paste"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Items items;
        TableBrowserModel& model = *items;
        int interactions = 0;
        model.setOnInteraction([&interactions] { ++interactions; });
        const int64_t tokens = model.contentToken();
        row.edit(model);
        // A copy of the pending edits, to compare with what redo brings back.
        const ChangeSet after = model.changes();
        ASSERT_FALSE(after.isEmpty());
        // Steps are counted per target, and the model's address is the target, so steps of other
        // tables would not count.
        EXPECT_EQ(items.undo.stepCount(&model), 1);
        EXPECT_EQ(items.undo.undoActionName(), row.action);
        // The content token must rise with an edit, as it does with a new page.
        EXPECT_GT(model.contentToken(), tokens);
        EXPECT_GE(interactions, 1);

        items.undo.undo();
        EXPECT_TRUE(model.changes().isEmpty());
        EXPECT_EQ(items.undo.redoActionName(), row.action);
        items.undo.redo();
        EXPECT_EQ(model.changes(), after) << "redo returns to the edit exactly";
        EXPECT_EQ(items.undo.undoActionName(), row.action);
    }
}

// An edit is recorded by what it changes and not by the call, so a call that leaves the change set
// as it was must not add a step.
TEST(TableEditingSQLite, EditsThatChangeNothingAddNoStep) {
    Items items;
    TableBrowserModel& model = *items;
    model.setCellText(0, kLabel, "one"); // the loaded text
    // A NULL cell opens as an empty editor. Closing that editor untouched must not turn the NULL
    // into an empty string.
    model.setCellText(2, kQty, "");      // empty into a NULL cell
    // There is no edit in this cell to take back.
    model.revertCell("Revert Cell", 0, "label");
    model.setCellsToNull({{0, kTwice}}); // generated: skipped, nothing left
    EXPECT_TRUE(model.changes().isEmpty());
    EXPECT_FALSE(items.undo.canUndo());

    // Typing the loaded text back removes the edit, as its own step.
    model.setCellText(0, kLabel, "uno");
    // The change set is empty again, but both the edit and its removal can be undone one by one.
    model.setCellText(0, kLabel, "one");
    EXPECT_TRUE(model.changes().isEmpty());
    EXPECT_EQ(items.undo.stepCount(&model), 2);
    EXPECT_EQ(items.undo.undoActionName(), "Edit Cell");

    // Set NULL over a selection with a generated column skips that column.
    model.setCellsToNull({{0, kQty}, {0, kTwice}});
    EXPECT_EQ(items.undo.undoActionName(), "Set Cell to NULL");
    EXPECT_EQ(model.changes().value(0, "qty"), EditValue::null());
    EXPECT_FALSE(model.changes().value(0, "twice"));
}

TEST(TableEditingSQLite, DeletionsToggleAndInsertedRowsComeBackWithTheirIDs) {
    Items items;
    TableBrowserModel& model = *items;
    model.deleteRows(rowsOf({0}));
    // Deletion works as a toggle over the whole selection. Rows 0 and 1 are mixed here, so both
    // end marked; the marks are removed only when every selected row has one.
    model.deleteRows(rowsOf({0, 1})); // mixed: both end marked
    EXPECT_EQ(model.changes().deletions, QSet<int64_t>({0, 1}));
    model.deleteRows(rowsOf({0, 1})); // all marked: both unmarked
    EXPECT_TRUE(model.changes().deletions.isEmpty());
    items.undo.undo();
    EXPECT_EQ(model.changes().deletions, QSet<int64_t>({0, 1}));
    EXPECT_EQ(model.rowState(0), GridCellState::deleted);
    EXPECT_EQ(model.rowState(2), GridCellState::normal);
    // The second undo goes back to the first deletion, where row 0 alone was marked.
    items.undo.undo();
    EXPECT_EQ(model.changes().deletions, QSet<int64_t>({0}));

    // Row 0 is still marked for deletion and keeps its place in the grid, so the new row comes
    // after all three loaded ones, at row 3.
    model.insertRow({{"label", EditValue::fromText("new")}});
    ASSERT_EQ(model.changes().insertions.size(), 1);
    const int64_t id = model.changes().insertions[0].id;
    // A new row asks for the focus in its first column.
    EXPECT_EQ(model.requestedFocus()->position, (GridPosition{3, kID}));
    // An inserted row is not known to the database, so deleting it takes it out of the change set
    // instead of marking it.
    model.deleteRows(rowsOf({3}));
    EXPECT_TRUE(model.changes().insertions.isEmpty());
    items.undo.undo();
    ASSERT_EQ(model.changes().insertions.size(), 1);
    // Cells of inserted rows are addressed by this id, so the row has to come back under the same
    // one and with its values.
    EXPECT_EQ(model.changes().insertions[0].id, id);
    EXPECT_EQ(model.changes().insertions[0].values.value("label"), EditValue::fromText("new"));

    // Undoing an insert also gives its id back to the next one.
    const int64_t next = model.changes().nextInsertID;
    model.insertRow();
    items.undo.undo();
    EXPECT_EQ(model.changes().nextInsertID, next);
    model.insertRow();
    EXPECT_EQ(model.changes().insertions.last().id, next);
}

// Builds one grid with each kind of pending value: an edited text, a NULL, a DEFAULT, an inserted
// row with a label and one without any value.
TEST(TableEditingSQLite, TheGridShowsPendingValuesAndInsertedRowsAfterTheLoadedOnes) {
    Items items;
    TableBrowserModel& model = *items;
    model.setCellText(0, kLabel, "uno");
    model.setCellsToNull({{1, kQty}});
    model.setCellValue("Set DEFAULT", 2, kNote, "note", EditValue::defaultValue());
    model.insertRow({{"label", EditValue::fromText("four")}});
    model.insertRow();

    // Three loaded rows and two inserted ones.
    EXPECT_EQ(model.rowCount(), 5);
    // Inserted rows have no number yet and show a plus sign; loaded rows are numbered from 1.
    EXPECT_EQ(model.rowLabel(3), "+");
    EXPECT_EQ(model.rowLabel(2), "3");
    EXPECT_EQ(model.widestRowLabel(), "3");
    EXPECT_EQ(model.rowState(3), GridCellState::inserted);
    // The two flags after the text stand for NULL and DEFAULT. They tell those values apart from a
    // typed text with the same letters.
    EXPECT_EQ(model.cell(0, kLabel), (GridCell{"uno", false, false, GridCellState::modified}));
    EXPECT_EQ(model.cell(1, kQty), (GridCell{"NULL", true, false, GridCellState::modified}));
    EXPECT_EQ(model.cell(2, kNote), (GridCell{"DEFAULT", false, true, GridCellState::modified}));
    EXPECT_EQ(model.cell(0, kQty), (GridCell{"10", false, false, GridCellState::normal}));
    // In an inserted row every cell has the inserted state, whether its value was given or left at
    // DEFAULT.
    EXPECT_EQ(model.cell(3, kLabel), (GridCell{"four", false, false, GridCellState::inserted}));
    EXPECT_EQ(model.cell(3, kNote), (GridCell{"DEFAULT", false, true, GridCellState::inserted}));
    // NOT NULL without a default, left DEFAULT in an inserted row: a problem.
    EXPECT_EQ(model.cell(4, kLabel).state, GridCellState::invalid);
    EXPECT_EQ(model.cellProblem(4, kLabel),
              QString::fromUtf8("“label” needs a value: it’s NOT NULL and has no default."));
    EXPECT_FALSE(model.cellProblem(2, kNote)) << "a loaded row set to DEFAULT is fine";
    // Row 5 is past the last one, and the answer is an empty cell instead of a read beyond the
    // page.
    EXPECT_EQ(model.cell(5, 0), GridCell{});

    EXPECT_EQ(model.editText(0, kLabel), "uno");
    // NULL and DEFAULT have no text to edit, so the optional is empty; that keeps them apart from
    // an empty string.
    EXPECT_FALSE(model.editText(1, kQty));
    EXPECT_FALSE(model.editText(2, kNote));
    EXPECT_EQ(model.editText(3, kLabel), "four");
    EXPECT_FALSE(model.editText(4, kLabel));
    EXPECT_EQ(model.currentValue(4, kNote), EditValue::defaultValue());
    // A row outside the grid reads as NULL.
    EXPECT_EQ(model.currentValue(9, 0), EditValue::null());
    // A loaded cell is named by its row on the page, an inserted one by the id of its insertion,
    // because its place in the grid moves when an earlier inserted row is removed.
    EXPECT_EQ(model.cellRef(3, kLabel),
              CellRef::inserted(model.changes().insertions[0].id, "label"));
    EXPECT_EQ(model.cellRef(0, kLabel), CellRef::loaded(0, "label"));
    // The columns end at 4, so there is no cell to name.
    EXPECT_FALSE(model.cellRef(0, 5));

    // Revert on an inserted row sets the cell back to DEFAULT.
    model.revertCell("Revert Cell", 3, "label");
    EXPECT_EQ(model.currentValue(3, kLabel), EditValue::defaultValue());

    // The unsaved-work answers come from the change set.
    EXPECT_TRUE(model.hasRowEdits());
    EXPECT_TRUE(model.hasUnsavedWork());
    // Three loaded rows with an edit and two inserted rows. The inserted row whose label was just
    // reverted still counts, though it has no value left.
    EXPECT_EQ(model.unsavedWorkCount(), 5);
}

TEST(TableEditingSQLite, AFreshPageStartsWithoutEditsOrTheirHistory) {
    Items items;
    TableBrowserModel& model = *items;
    model.setCellText(0, kLabel, "uno");
    model.insertRow();
    ASSERT_TRUE(items.undo.canUndo());
    // A direct reload does not ask about pending edits; the question belongs to confirmDiscard.
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_TRUE(model.changes().isEmpty());
    EXPECT_TRUE(model.rejectedValues().isEmpty());
    EXPECT_FALSE(model.failedRow());
    // The steps refer to rows of the old page, so undoing them on the new page would change the
    // wrong rows.
    EXPECT_EQ(items.undo.stepCount(&model), 0);
    EXPECT_EQ(model.rowCount(), 3);
}

TEST(TableEditingSQLite, TheDiscardGuardCountsRealEdits) {
    Items items;
    TableBrowserModel& model = *items;
    model.setCellText(0, kLabel, "uno");
    model.setCellText(0, kQty, "11");
    model.insertRow();
    int retried = 0;
    // False means that the caller must wait: there are edits, and the callback is kept until the
    // user agrees. Without edits there would be nothing to ask.
    EXPECT_FALSE(model.confirmDiscard([&retried] { ++retried; }));
    // The two edited cells are in the same row and count once; the inserted row is the second.
    EXPECT_EQ(model.discardingCount(), 2);
    // Drops the edits and then runs the kept callback, once.
    model.confirmPendingDiscard();
    EXPECT_EQ(retried, 1);
    EXPECT_TRUE(model.changes().isEmpty());

    // Discard Changes is one undoable step and clears the failure.
    model.setCellText(1, kLabel, "dos");
    // Unlike the discard before a reload, this one keeps the page, so its step stays on the undo
    // stack and can bring the edit back.
    model.discardChanges();
    EXPECT_TRUE(model.changes().isEmpty());
    EXPECT_EQ(items.undo.undoActionName(), "Discard Changes");
    items.undo.undo();
    EXPECT_EQ(model.changes().value(1, "label"), EditValue::fromText("dos"));
}

TEST(TableEditingSQLite, PasteOverLoadedRowsGrowsTheTableAndNotesWhatItLeftOut) {
    Items items;
    TableBrowserModel& model = *items;
    // Three rows from the last loaded row: it is edited, two rows are appended.
    model.paste(2, kLabel, {kLabel, kQty},
                {{QString("c"), QString("3")}, {QString("d"), std::nullopt}, {QString("e")}});
    EXPECT_EQ(model.changes().value(2, "label"), EditValue::fromText("c"));
    EXPECT_EQ(model.changes().value(2, "qty"), EditValue::fromText("3"));
    ASSERT_EQ(model.changes().insertions.size(), 2);
    // An empty optional in the clipboard pastes as NULL. The row "e" has no second value at all,
    // so nothing is set for its qty.
    EXPECT_EQ(model.changes().insertions[0].values.value("qty"), EditValue::null());
    EXPECT_EQ(model.changes().insertions[1].values.value("label"), EditValue::fromText("e"));
    EXPECT_FALSE(model.editNote());
    // The focus goes to the last pasted row, in the column where the paste began: loaded row 2,
    // then the appended rows 3 and 4.
    EXPECT_EQ(model.requestedFocus()->position, (GridPosition{4, kLabel}));
    // The edited row and both appended ones are a single step, so one undo takes the whole paste
    // back.
    EXPECT_EQ(items.undo.stepCount(&model), 1);
    items.undo.undo();
    EXPECT_TRUE(model.changes().isEmpty());

    // Onto a deleted row and a generated column; a row wider than the map.
    model.deleteRows(rowsOf({0}));
    // Four values meet a map of two columns. The first two fall on the deleted row and are
    // refused, and the last two have no column, which gives the two counts of 2 in the note.
    model.paste(0, kLabel, {kLabel, kQty},
                {{QString("x"), QString("1"), QString("y"), QString("z")}});
    EXPECT_EQ(model.editNote(), QString::fromUtf8("Pasted. 2 cells can’t be edited and kept their "
                                                  "value; 2 columns past the last one were left "
                                                  "out."));
    // The same mix with one of each: 5 goes into qty, 6 is refused by the generated column and 7
    // has no column. The note then uses its singular forms.
    model.paste(1, kQty, {kQty, kTwice}, {{QString("5"), QString("6"), QString("7")}});
    EXPECT_EQ(model.editNote(), QString::fromUtf8("Pasted. 1 cell can’t be edited and kept its "
                                                  "value; 1 column past the last one was left "
                                                  "out."));
    EXPECT_EQ(model.changes().value(1, "qty"), EditValue::fromText("5"));
    model.paste(1, kLabel, {kLabel}, {{QString("clean")}});
    EXPECT_FALSE(model.editNote()) << "a clean paste clears the note";
}

TEST(TableEditingSQLite, PasteAsNewRowsMapsAHeaderRowByName) {
    Items items;
    TableBrowserModel& model = *items;
    // The first row matches column names whatever their case, so it is used as the map and not
    // inserted: three pasted rows give two new ones.
    model.pasteAsNewRows({{QString("LABEL"), QString("Qty")},
                          {QString("four"), QString("4")},
                          {QString("five"), QString("5")}});
    ASSERT_EQ(model.changes().insertions.size(), 2);
    // Only the columns named in the header get a value; the others stay at DEFAULT.
    EXPECT_EQ(model.changes().insertions[0].values,
              (ChangeSet::RowEdits{{"label", EditValue::fromText("four")},
                                   {"qty", EditValue::fromText("4")}}));
    // Grid row 4 is the second of the new rows, after three loaded ones and the first.
    EXPECT_EQ(model.currentValue(4, kNote), EditValue::defaultValue());

    // A first row that names no column is data, laid on the columns in order.
    model.pasteAsNewRows({{QString("7"), QString("seven")}});
    ASSERT_EQ(model.changes().insertions.size(), 3);
    EXPECT_EQ(model.changes().insertions[2].values.value("id"), EditValue::fromText("7"));
    EXPECT_EQ(model.changes().insertions[2].values.value("label"), EditValue::fromText("seven"));
}

TEST(TableEditingSQLite, ACommitSavesAndTheReloadShowsTheServersRows) {
    Items items;
    TableBrowserModel& model = *items;
    // Values are bound: hostile text arrives as typed.
    const QString hostile = "x'); DROP TABLE item; --";
    model.setCellText(0, kLabel, hostile);
    model.deleteRows(rowsOf({1}));
    // Id 9 sorts after the ids that remain, so the new row is expected last on the fresh page.
    model.insertRow({{"id", EditValue::fromText("9")}, {"label", EditValue::fromText("nine")}});
    awaitChecks(model);
    // The result is a variant, and std::get throws if it holds something other than statements.
    // There is one statement each for the update, the deletion and the insert.
    const QList<ChangeStatement> statements =
        std::get<QList<ChangeStatement>>(model.changeSetSQL());
    EXPECT_EQ(statements.size(), 3);
    int requests = 0;
    // Connected before the commit, so that the changes made by the commit and by the reload after
    // it are both counted.
    QObject::connect(&model, &TableBrowserModel::contentTokenChanged, [&requests] { ++requests; });
    awaitFuture(model.commit());
    EXPECT_FALSE(model.isCommitting());
    EXPECT_FALSE(model.commitFailure());
    EXPECT_TRUE(model.changes().isEmpty());
    EXPECT_EQ(items.undo.stepCount(&model), 0) << "nothing left to undo for the table";
    // The checks above read the state right after the commit; those below need the page that is
    // loaded after it.
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(model.result().rowCount, 3);
    EXPECT_EQ(model.editText(0, kLabel), hostile);
    // Id 2 is deleted, so id 3 has moved up to row 1 and the new row follows it.
    EXPECT_EQ(model.editText(1, kID), "3");
    EXPECT_EQ(model.editText(2, kLabel), "nine");
    // The insert did not name note, so SQLite applied the default, and the reload shows the value
    // it stored.
    EXPECT_EQ(model.editText(2, kNote), "n/a");
    EXPECT_GE(requests, 2);
    EXPECT_EQ(scalar(*items.session, "SELECT count(*) FROM item"), "3");
}

// A filtered table's count stayed at "of 5,000" after a committed edit moved a row out of
// the filter: the count taken before the commit is taken again after it.
TEST(TableEditingSQLite, TheCountFollowsACommitThatMovesARowOutOfTheFilter) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("count.sqlite"));
    // Makes 6,000 rows: the first 5,000 with 'a' and the other 1,000 with 'b'. The filter on 'a'
    // therefore counts 5,000.
    execute(*session, "CREATE TABLE item (id INTEGER PRIMARY KEY, k TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                      "6000) INSERT INTO item SELECT i, CASE WHEN i <= 5000 THEN 'a' ELSE 'b' "
                      "END FROM n");
    const CatalogRelation relation = reloadAndFind(*session, "main", "item");
    TableBrowserModel model(session, relation,
                            {ColumnFilter::make("k", FilterOperator::equals, "a")}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    // The count is a request of its own beside the page, and this first one is made by the test.
    model.countRows();
    ASSERT_TRUE(awaitCount(model));
    // Builds the text from the model's values with the function the footer offers. The locale is
    // fixed, so the comma in "5,000" does not depend on the machine.
    const auto shown = [&model] {
        return StatusCapsule::countText(model.result().rowCount, model.query().offset,
                                        model.knownRowCount(),
                                        QLocale(QLocale::English, QLocale::UnitedStates))
            .value_or("<none>");
    };
    EXPECT_EQ(shown(), "of 5,000");
    // Column 1 is k. With 'b' the row no longer matches the filter, so one row fewer is expected.
    model.setCellText(0, 1, "b");
    awaitChecks(model);
    awaitFuture(model.commit());
    ASSERT_FALSE(model.commitFailure());
    ASSERT_TRUE(awaitLoad(model));
    // The test did not ask for this second count: the commit itself has to start it.
    ASSERT_TRUE(awaitCount(model));
    EXPECT_EQ(model.exactCount(), 4999);
    EXPECT_EQ(shown(), "of 4,999");
}

TEST(TableEditingSQLite, ACommitAfterTheReviewSendsTheChangesAsTheyAreThen) {
    // The review's statements go to a commit of the same changes; anything changed since
    // the review must not commit the review's stale statements.
    struct Row {
        const char* name;
        std::function<void(TableBrowserModel&)> afterReview;
        const char* labels; // of the rows left, by id
    };
    const Row rows[] = {
        {"nothing changed since", [](TableBrowserModel&) {}, "uno,two,three"},
        {"another edit", [](TableBrowserModel& m) { m.setCellText(1, kLabel, "dos"); },
         "uno,dos,three"},
        {"a row deleted", [](TableBrowserModel& m) { m.deleteRows(rowsOf({2})); }, "uno,two"},
        {"the edit undone and made again",
         [](TableBrowserModel& m) {
             m.setCellText(0, kLabel, "one");
             m.setCellText(0, kLabel, "uno");
         },
         "uno,two,three"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Items items;
        TableBrowserModel& model = *items;
        model.setCellText(0, kLabel, "uno");
        awaitChecks(model);
        // The first call gives a function and the second runs it, which builds the statements just
        // as the review does before the user confirms.
        const PendingEditsModel::Review reviewed = model.pendingEdits()->reviewBuilder()();
        ASSERT_EQ(std::get<QList<ChangeStatement>>(reviewed).size(), 1);
        // The change comes between the review and the commit, the moment at which statements kept
        // from the review could be out of date.
        row.afterReview(model);
        // Edits made after the review start checks of their own, so these are awaited a second
        // time.
        awaitChecks(model);
        awaitFuture(model.commit());
        EXPECT_FALSE(model.commitFailure());
        EXPECT_TRUE(model.changes().isEmpty());
        // The subquery sorts by id so that the joined labels come in a known order.
        EXPECT_EQ(scalar(*items.session, "SELECT group_concat(label) FROM "
                                         "(SELECT label FROM item ORDER BY id)"),
                  row.labels);
    }
}

TEST(TableEditingSQLite, ValuesToFixStopTheCommitAndTakeTheFocus) {
    Items items;
    TableBrowserModel& model = *items;
    // Only label is a problem in an empty new row: SQLite makes the id, qty may be NULL and note
    // has a default.
    model.insertRow();
    // Nothing is sent. The future finishes at once or soon after, and the refusal is what remains.
    awaitFuture(model.commit());
    EXPECT_EQ(model.editRefusal(),
              QString::fromUtf8("Fix this value before committing: “label” needs a value: it’s "
                                "NOT NULL and has no default."));
    EXPECT_EQ(model.requestedFocus()->position, (GridPosition{3, kLabel}));
    EXPECT_FALSE(model.isCommitting());

    model.insertRow();
    // The label column is NOT NULL, so this is a problem in a loaded row, next to the missing
    // labels in inserted rows 3 and 4.
    model.setCellsToNull({{0, kLabel}});
    const QList<TableBrowserModel::PendingProblem> problems = model.pendingProblems();
    ASSERT_EQ(problems.size(), 3);
    // Problems are listed in grid order and not in the order they were made, so row 0 comes first
    // although it was edited last.
    EXPECT_EQ(problems[0], (TableBrowserModel::PendingProblem{
                               0, kLabel, QString::fromUtf8("“label” can’t be NULL.")}));
    awaitFuture(model.commit());
    EXPECT_EQ(model.editRefusal(),
              QString::fromUtf8("3 values need fixing before committing. First: “label” can’t "
                                "be NULL."));
    // The focus goes to the same cell that the message quotes as the first.
    EXPECT_EQ(model.requestedFocus()->position, (GridPosition{0, kLabel}));
    EXPECT_EQ(scalar(*items.session, "SELECT count(*) FROM item"), "3") << "nothing ran";

    // The pending-edits face reads the same.
    const std::shared_ptr<TableEditingAdapter> face = model.pendingEdits();
    // Three changes: one edited row and two inserted ones. That there are also three problems
    // follows from each row having one.
    EXPECT_EQ(face->changeCount(), 3);
    EXPECT_EQ(face->refusedValuesMessage(3), face->blockingMessage());
    EXPECT_EQ(face->session(), items.session);
}

TEST(TableEditingSQLite, AFailingValueKeepsEveryEditAndMarksItsRow) {
    Items items;
    TableBrowserModel& model = *items;
    // A trigger speaks up only when the UPDATE really runs. The text is valid for its column, so
    // it passes the value checks, and the failure comes during the commit.
    execute(*items.session, "CREATE TRIGGER no_bad BEFORE UPDATE ON item WHEN NEW.label = 'bad'"
                            " BEGIN SELECT RAISE(ABORT, 'bad label'); END");
    // This edit is good by itself; it shows below whether a failure in another row takes it back.
    model.setCellText(0, kQty, "15");
    model.setCellText(1, kLabel, "bad");
    awaitChecks(model);
    // A copy from before the commit, to prove that the failure loses none of the edits.
    const ChangeSet pending = model.changes();
    awaitFuture(model.commit());
    ASSERT_TRUE(model.commitFailure());
    EXPECT_EQ(model.commitFailure()->kind, CommitFailure::Kind::server);
    EXPECT_EQ(model.failedRow(), 1);
    EXPECT_EQ(model.changes(), pending);
    // The whole row is marked, including the id that was not edited, and in the same state that a
    // conflict has.
    EXPECT_EQ(model.cell(1, kID).state, GridCellState::conflict);
    EXPECT_EQ(model.cell(1, kLabel).state, GridCellState::conflict);
    EXPECT_FALSE(model.rowConflict()) << "only a conflict reads the row again";
    EXPECT_EQ(scalar(*items.session, "SELECT qty FROM item WHERE id = 1"), "10")
        << "all or nothing";

    // The next edit clears the failure.
    model.setCellText(1, kLabel, "good");
    EXPECT_FALSE(model.commitFailure());
    EXPECT_FALSE(model.failedRow());
    awaitChecks(model);
    awaitFuture(model.commit());
    EXPECT_FALSE(model.commitFailure());
    // The query sorts by id, and the value compared is that of id 1: its label "one" followed by
    // the new qty 15.
    EXPECT_EQ(
        scalar(*items.session, "SELECT label || qty FROM item WHERE id IN (1, 2) ORDER BY id"),
        "one15");
}

// Each case sets up one reason or two at once, and the expected text shows which of them wins: a
// reason of the table itself comes before the read-only session.
TEST(TableEditingSQLite, RefusalsFollowTheirOrder) {
    struct Row {
        const char* name;
        const char* table;
        bool readOnly;
        QString text;
    };
    const Row rows[] = {
        {"a view, even read-only", "item_view", true,
         QString::fromUtf8("Views can’t be edited directly.")},
        {"no key and no row id, even read-only", "hidden", true,
         QString::fromUtf8("“hidden” has no primary key or NOT NULL unique key, so rows can’t be "
                           "identified safely.")},
        {"a read-only session", "item", true,
         QString::fromUtf8("This connection is read-only. Unlock it in the toolbar to make "
                           "changes.")},
        {"nothing", "item", false, QString()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Items items(row.table);
        TableBrowserModel& model = *items;
        if (row.readOnly) {
            runTask(items.session->setReadOnly(true, std::chrono::seconds(0)));
        }
        // In the last case there is no reason; value_or turns that into the empty text of its row,
        // so all cases share one comparison.
        EXPECT_EQ(model.editBlockReason().value_or(QString()), row.text);
        model.insertRow();
        EXPECT_EQ(model.editRefusal().value_or(QString()), row.text);
        // The optional holds the editor's starting text, so it has a value just when nothing
        // blocks the edit.
        EXPECT_EQ(model.cellEditBlockReason(0, 1).has_value(), row.text.isEmpty());
        if (!row.text.isEmpty()) {
            EXPECT_EQ(model.editRefusal(), row.text);
            // The three other ways to edit must stop at the same reason. The columns are plain
            // numbers here because the case tables have different columns.
            model.setCellText(0, 1, "silently refused");
            model.deleteRows(rowsOf({0}));
            model.paste(0, 1, {1}, {{QString("p")}});
            EXPECT_TRUE(model.changes().isEmpty());
        }
    }
}

TEST(TableEditingSQLite, CellRefusalsAndThePageSide) {
    Items items;
    TableBrowserModel& model = *items;
    // The answer is the loaded text to start the editor with, and nullopt would mean that no
    // editor may open.
    EXPECT_EQ(model.cellEditBlockReason(0, kLabel), "one");
    EXPECT_EQ(model.cellEditBlockReason(2, kQty), "") << "NULL starts empty";
    EXPECT_EQ(model.cellEditBlockReason(0, kTwice), std::nullopt);
    EXPECT_EQ(model.editRefusal(),
              QString::fromUtf8("“twice” is a generated column and can’t be edited."));
    model.deleteRows(rowsOf({1}));
    // A row marked for deletion refuses edits in columns that are otherwise free.
    EXPECT_EQ(model.cellEditBlockReason(1, kLabel), std::nullopt);
    EXPECT_EQ(model.editRefusal(),
              QString::fromUtf8("This row is marked for deletion. Undo the deletion to edit it."));
    EXPECT_EQ(model.cellEditBlockReason(0, kLabel), "one");
    EXPECT_FALSE(model.editRefusal()) << "an editor that may open clears the refusal";
    // Row 7 does not exist, so no editor opens, but there is nothing to explain to the user
    // either.
    EXPECT_EQ(model.cellEditBlockReason(7, kLabel), std::nullopt);
    EXPECT_FALSE(model.editRefusal()) << "outside the grid: no refusal";

    // A page that did not load can't be edited.
    execute(*items.session, "ALTER TABLE item RENAME TO gone");
    model.reload();
    // Waits for the end of the load, whether it worked or not; the failure is read from the reason
    // below.
    ASSERT_TRUE(awaitLoad(model));
    const QString failed =
        QString::fromUtf8("This page didn’t load. Try again (Ctrl+R) before editing.");
    EXPECT_EQ(model.pageBlockReason(), failed);
    // The deletion mark on row 1 is still in here, so the comparison below is not between two
    // empty sets.
    const ChangeSet kept = model.changes(); // a failed load keeps the page and its edits
    model.insertRow();
    EXPECT_EQ(model.editRefusal(), failed);
    model.setCellText(0, kLabel, "x");
    EXPECT_EQ(model.changes(), kept);
}

TEST(TableEditingSQLite, ResultColumnIndexFindsAddressColumnsFirst) {
    Items items;
    // A table without a key is addressed by rowid, carried after the shown columns.
    execute(*items.session, "CREATE TABLE loose (body TEXT); INSERT INTO loose VALUES ('a')");
    // The table was made after the fixture read its catalog, so the catalog is read again.
    const CatalogRelation loose = reloadAndFind(*items.session, "main", "loose");
    // This model gets no undo manager, and editing and committing work without one.
    TableBrowserModel model(items.session, loose, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_TRUE(model.addressIndex());
    EXPECT_EQ(model.addressColumnNames(), QStringList({"rowid"}));
    // The index is an optional unsigned position while the lookup by name returns an int, hence
    // the cast.
    EXPECT_EQ(model.resultColumnIndex("rowid"), int(*model.addressIndex()));
    EXPECT_EQ(model.resultColumnIndex("body"), 0);
    // The first row of a new table gets row id 1, and it is kept as text like the other values of
    // the row.
    EXPECT_EQ(model.originalRow(0).value("rowid"), std::optional<QString>("1"));
    EXPECT_FALSE(model.editBlockReason());
    model.setCellText(0, 0, "b");
    awaitChecks(model);
    awaitFuture(model.commit());
    EXPECT_FALSE(model.commitFailure());
    EXPECT_EQ(scalar(*items.session, "SELECT body FROM loose"), "b");
}

TEST(TableEditingSQLite, AUserColumnNamedRowidLeavesTheAddressToTheNextName) {
    // The page's address column was read back under the user column's name, so the table
    // could not be edited although _rowid_ addresses its rows.
    Items items;
    // A column of the user's with the name rowid hides SQLite's own row id under that name, but
    // _rowid_ still reaches it.
    execute(*items.session, "CREATE TABLE tagged (rowid TEXT, body TEXT);"
                            "INSERT INTO tagged VALUES ('r-1', 'a'), ('r-2', 'b')");
    const CatalogRelation tagged = reloadAndFind(*items.session, "main", "tagged");
    TableBrowserModel model(items.session, tagged, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(model.addressColumnNames(), QStringList({"_rowid_"}));
    ASSERT_TRUE(model.addressIndex());
    EXPECT_EQ(model.result().columns.size(), 2) << "the address column is not shown";
    // The two values differ on purpose: 2 is the real row id and "r-2" the user's text. Mixing
    // them up would address no row.
    EXPECT_EQ(model.originalRow(1).value("_rowid_"), std::optional<QString>("2"));
    EXPECT_EQ(model.originalRow(1).value("rowid"), std::optional<QString>("r-2"));
    EXPECT_FALSE(model.editBlockReason()) << model.editBlockReason()->toStdString();
    model.setCellText(1, 1, "c");
    awaitChecks(model);
    awaitFuture(model.commit());
    EXPECT_FALSE(model.commitFailure());
    // In this query rowid is the user's column, so it finds the row by its text and confirms that
    // the second row was the one changed.
    EXPECT_EQ(scalar(*items.session, "SELECT body FROM tagged WHERE rowid = 'r-2'"), "c");
}

TEST(TableEditingSQLite, DuplicatesCopyCurrentValuesButLeaveAServerMadeKeyOut) {
    Items items;
    TableBrowserModel& model = *items;
    // Edited before it is duplicated, so the copy must hold 11 and not the loaded 10.
    model.setCellText(0, kQty, "11");
    // The selection is given as 2 and then 0, and the copies still come in grid order.
    model.duplicateRows(rowsOf({2, 0}));
    ASSERT_EQ(model.changes().insertions.size(), 2);
    // Ascending order; id (INTEGER PRIMARY KEY: the server makes one) and the generated
    // column are left out; pending edits and NULLs are copied as they stand.
    EXPECT_EQ(model.changes().insertions[0].values,
              (ChangeSet::RowEdits{{"label", EditValue::fromText("one")},
                                   {"qty", EditValue::fromText("11")},
                                   {"note", EditValue::fromText("n/a")}}));
    EXPECT_EQ(model.changes().insertions[1].values,
              (ChangeSet::RowEdits{{"label", EditValue::fromText("three")},
                                   {"qty", EditValue::null()},
                                   {"note", EditValue::fromText("n/a")}}));
    // One step for the edited cell and two for the copies.
    EXPECT_EQ(items.undo.stepCount(&model), 3) << "one step per duplicated row";
    // The copies are grid rows 3 and 4, and the focus goes to the later one.
    EXPECT_EQ(model.requestedFocus()->position, (GridPosition{4, kID}));
    awaitChecks(model);
    awaitFuture(model.commit());
    EXPECT_FALSE(model.commitFailure());
    // The original and its copy both have this label, which works because the copy was saved with
    // a new id.
    EXPECT_EQ(scalar(*items.session, "SELECT count(*) FROM item WHERE label = 'one'"), "2");
}
