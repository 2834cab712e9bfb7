// Editable query results against the local PostgreSQL server, through the real session and
// the query tab model: which results get an editor, edits and their undo, the value check,
// committing, failures and row conflicts, the hand-over to another tab and copying rows.

#include "Velto/editing/UndoManager.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/query/tests/QueryTestSupport.h"

#include <algorithm>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Runs setup SQL on the session's primary connection and waits for it, so the next step sees its
// effect.
void exec(DatabaseSession& session, const QString& sql) {
    runTask(session.queryOnPrimary(sql, std::nullopt));
}

/// A table of people with every kind of column the editor treats apart, dropped at the end.
/// Rows (display order = id order): 1 ann, 2 bob, 3 cid (qty and flag NULL).
struct People {
    std::shared_ptr<DatabaseSession> session;
    // Unique names keep this table and type apart from those of other tests and runs on the same
    // server.
    QString table = uniqueName("velto_re_people");
    QString mood = uniqueName("velto_re_mood");

    explicit People(std::shared_ptr<DatabaseSession> s) : session(std::move(s)) {
        // The type comes first because the table's mood column uses it.
        exec(*session, "CREATE TYPE " + mood + " AS ENUM ('sad', 'ok', 'happy')");
        // twice and serial are both GENERATED ALWAYS but in different ways, and the editor refuses
        // each with its own message. The CHECK on note gives the tests a value that has the right
        // type and still fails on the server.
        exec(*session, "CREATE TABLE " + table +
                           " (id int PRIMARY KEY, name text NOT NULL, qty int, flag boolean,"
                           " mood " +
                           mood +
                           ", twice int GENERATED ALWAYS AS (qty * 2) STORED,"
                           " serial int GENERATED ALWAYS AS IDENTITY,"
                           " note text CHECK (note IS DISTINCT FROM 'bad'))");
        // twice, serial and note are left to the server. For ids 1, 2 and 3, twice becomes 20, 40
        // and NULL, and note is NULL.
        exec(*session, "INSERT INTO " + table +
                           " (id, name, qty, flag, mood) VALUES (1, 'ann', 10, true, 'ok'),"
                           " (2, 'bob', 20, false, NULL), (3, 'cid', NULL, NULL, 'happy')");
        runTask(session->reloadCatalog());
    }
    // The table goes before the type it depends on. Errors are swallowed, because an exception
    // leaving a destructor would end the test program.
    ~People() {
        try {
            exec(*session, "DROP TABLE IF EXISTS " + table);
            exec(*session, "DROP TYPE IF EXISTS " + mood);
        } catch (...) {
        }
    }
    // The column order must agree with the kID to kNote constants, and ORDER BY id makes display
    // row 0 the row with id 1.
    QString select() const {
        return "SELECT id, name, qty, flag, mood, twice, serial, note FROM " + table +
               " ORDER BY id";
    }
};

// Result columns of People::select().
constexpr int kID = 0, kName = 1, kQty = 2, kFlag = 3, kMood = 4, kTwice = 5, kSerial = 6,
              kNote = 7;

// Keeps the tab together with its run, since a commit or a new run goes through the tab's model.
// `editor` is null when the result isn't editable.
struct Ran {
    Tab tab;
    StatementRunRef run;
    ResultEditorRef editor;
};

// Runs the text in a new tab and waits for it to end. A failed statement isn't reported here, so
// callers check `run`, `editor` or the status themselves.
Ran runQuery(const std::shared_ptr<DatabaseSession>& session, const QString& sql) {
    Ran ran{makeTab(session, sql), nullptr, nullptr};
    ran.tab->run(true);
    awaitRun(*ran.tab.model);
    ran.run = ran.tab->selectedRun();
    if (ran.run) {
        ran.editor = ran.run->editor();
    }
    return ran;
}

// Gives NULL a visible text of its own, so that a test can tell it from an empty string.
QString textOf(const EditValue& value) {
    return ResultEditor::textOf(value).value_or(QStringLiteral("<null>"));
}

// The ASSERT leaves this helper alone, not the calling test: after a timeout the test records the
// failure and goes on.
void awaitChecks(const ResultEditor& editor) {
    ASSERT_TRUE(waitUntil([&] { return editor.runningChecks() == 0; })) << "value checks";
}

/// The "Query" log lines written while `body` runs.
QStringList* g_queryLog = nullptr;
// Qt's message handler is a plain function and can't capture anything, so the list and the handler
// to go back to are kept in globals.
QtMessageHandler g_previousHandler = nullptr;

// Collects lines of the one category and passes each message on to the previous handler, so
// nothing disappears from the test output. The category may be null and is tested before it is
// compared.
void collectQueryLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (g_queryLog && context.category &&
        QLatin1String(context.category) == QLatin1String("com.dunfeltix.Velto.Query")) {
        g_queryLog->append(text);
    }
    if (g_previousHandler) {
        g_previousHandler(type, context, text);
    }
}

// The global points at the local list, so it is set before the handler is installed and cleared
// after the old handler is back. That way no message can reach the list once it has been returned.
QStringList captureQueryLog(const std::function<void()>& body) {
    QStringList lines;
    g_queryLog = &lines;
    g_previousHandler = qInstallMessageHandler(collectQueryLog);
    body();
    qInstallMessageHandler(g_previousHandler);
    g_queryLog = nullptr;
    return lines;
}

// runTask() wants a coroutine task, not a future. The lambda's parameter moves the future into the
// coroutine frame, and the wait ends after 30 seconds at the latest.
void awaitFuture(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(std::move(future)), std::chrono::seconds(30), "editor task");
}

} // namespace

// Runs one statement per case and compares whether it gets an editor and which table column stands
// behind each result column.
TEST(ResultEditorPostgres, OnlyResultsOfOneKeyedTableAreEditable) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString a = uniqueName("velto_re_a");
    const QString b = uniqueName("velto_re_b");
    const QString loose = uniqueName("velto_re_loose");
    const QString view = uniqueName("velto_re_view");
    const QString matview = uniqueName("velto_re_mat");
    exec(*session, "CREATE TABLE " + a + " (id int PRIMARY KEY, name text)");
    exec(*session, "CREATE TABLE " + b + " (bid int PRIMARY KEY, a_id int, title text)");
    exec(*session, "CREATE TABLE " + loose + " (n int, m text)");
    exec(*session, "INSERT INTO " + a + " VALUES (1, 'x'); INSERT INTO " + b +
                       " VALUES (7, 1, 'T'); INSERT INTO " + loose + " VALUES (1, 'y')");
    exec(*session, "CREATE VIEW " + view + " AS SELECT * FROM " + a);
    exec(*session, "CREATE MATERIALIZED VIEW " + matview + " AS SELECT * FROM " + a);
    runTask(session->reloadCatalog());

    struct Row {
        const char* name;
        QString sql;
        bool editable;
        QStringList mapping; ///< per result column: the table column, "-" for none
    };
    // Both tables of the join have a key, so the select list alone decides which of them the rows
    // can be traced to.
    const QString join = " FROM " + a + " JOIN " + b + " ON " + b + ".a_id = " + a + ".id";
    // The key columns shown pick the table. With a.id alone the join edits a, and title maps to
    // nothing; with both keys shown there is no single table, so no editor. A column selected
    // twice is mapped once, at its first place, so one table cell never has two editable cells.
    // Two cases are used again by index below, so new ones belong at the end.
    const Row rows[] = {
        {"one table with its key", "SELECT * FROM " + a, true, {"id", "name"}},
        {"join keyed on one side",
         "SELECT " + a + ".id, " + a + ".name, " + b + ".title" + join,
         true,
         {"id", "name", "-"}},
        {"join showing both keys", "SELECT " + a + ".id, " + b + ".bid, " + b + ".title" + join,
         false},
        {"expression beside the key",
         "SELECT id, name || '!' AS shout FROM " + a,
         true,
         {"id", "-"}},
        {"same column twice", "SELECT id, name, name FROM " + a, true, {"id", "name", "-"}},
        {"aliased column", "SELECT id AS key, name AS label FROM " + a, true, {"id", "name"}},
        {"table without a key", "SELECT * FROM " + loose, false},
        {"view", "SELECT * FROM " + view, false},
        {"materialized view", "SELECT * FROM " + matview, false},
        {"key column missing", "SELECT name FROM " + a, false},
        {"no table at all", "SELECT 1 AS id", false},
        {"a data-modifying statement", "UPDATE " + a + " SET name = name RETURNING *", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Ran ran = runQuery(session, row.sql);
        ASSERT_TRUE(ran.run);
        ASSERT_EQ(statusNames(ran.tab->runs()), QStringList{"done"});
        EXPECT_EQ(bool(ran.editor), row.editable);
        // Cases without an editor have no mapping to compare, which is why their rows leave that
        // field empty.
        if (!ran.editor) {
            continue;
        }
        EXPECT_EQ(ran.editor->relation().name, a);
        EXPECT_EQ(ran.editor->identity().size(), 1);
        QStringList mapping;
        for (const std::optional<CatalogColumn>& column : ran.editor->mapping()) {
            mapping.append(column ? column->name : QStringLiteral("-"));
        }
        EXPECT_EQ(mapping, row.mapping);
    }

    // Editing the title of the join names the column and the table.
    Ran joined = runQuery(session, rows[1].sql);
    ASSERT_TRUE(joined.editor);
    // A column with no table column behind it refuses the edit and says why, instead of ignoring
    // the user.
    EXPECT_FALSE(joined.editor->beginEdit(0, 2));
    EXPECT_EQ(joined.editor->refusal(),
              QString::fromUtf8("“title” isn’t a column of ") + a +
                  QString::fromUtf8(" (it’s computed or from another table), so it can’t be "
                                    "edited here."));
    // An aliased column stores its edit under the table column's name.
    Ran aliased = runQuery(session, rows[5].sql);
    ASSERT_TRUE(aliased.editor);
    aliased.editor->setCellText(0, 1, "renamed");
    // The result column is called label, but the UPDATE has to name the table's column, so the
    // change is stored under "name".
    EXPECT_EQ(aliased.editor->changes().value(0, "name"), EditValue::fromText("renamed"));

    // The views are dropped before the table they select from; PostgreSQL refuses to drop a table
    // that others depend on.
    exec(*session, "DROP MATERIALIZED VIEW " + matview + "; DROP VIEW " + view + "; DROP TABLE " +
                       b + ", " + a + ", " + loose);
    session->disconnect();
}

// Walks through the life of an edit: recorded, undone, redone, typed back and reverted. A change
// set that ends up equal to the previous one adds no undo step.
TEST(ResultEditorPostgres, EditsRevertsAndUndoSwapWholeSnapshots) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditor& editor = *ran.editor;
    UndoManager undo;
    editor.setUndoManager(&undo);
    // Taken before the first edit, to show below that an edit raises the token by which the grid
    // notices new content.
    const int64_t token = ran.run->contentToken();

    editor.setCellText(0, kName, "anna");
    EXPECT_TRUE(editor.isCellEdited(0, kName));
    EXPECT_EQ(textOf(editor.cellText(0, kName)), "anna");
    // valueText() gives the pending text, while loadedValue() keeps what the server sent. The
    // commit and the comparison for conflicts depend on the loaded one.
    EXPECT_EQ(ran.run->valueText(0, kName), "anna") << "the grid shows the pending value";
    EXPECT_EQ(ran.run->loadedValue(0, kName), "ann");
    EXPECT_EQ(ran.run->cell(0, kName).state, GridCellState::modified);
    EXPECT_GT(ran.run->contentToken(), token);
    EXPECT_EQ(undo.undoActionName(), "Edit Cell");
    EXPECT_EQ(editor.changeCount(), 1);

    // After the undo the change set is empty again, not merely holding an edit equal to the loaded
    // value.
    undo.undo();
    EXPECT_FALSE(editor.isCellEdited(0, kName));
    EXPECT_TRUE(editor.changes().isEmpty());
    EXPECT_EQ(undo.redoActionName(), "Edit Cell");
    undo.redo();
    EXPECT_EQ(textOf(editor.cellText(0, kName)), "anna");

    // Typing the loaded text back removes the edit (one more undo step: the set changed).
    editor.setCellText(0, kName, "ann");
    EXPECT_FALSE(editor.isCellEdited(0, kName));
    // An equal text records nothing at all.
    const int steps = undo.stepCount(&editor);
    editor.setCellText(0, kName, "ann");
    EXPECT_EQ(undo.stepCount(&editor), steps);

    // An empty text leaves a NULL cell NULL; a non-empty one edits it.
    editor.setCellText(2, kQty, "");
    EXPECT_FALSE(editor.isCellEdited(2, kQty));
    // The contrast to the empty text above: a real value replaces the NULL, and reverting the cell
    // then takes the edit away as an undo step of its own.
    editor.setCellText(2, kQty, "7");
    EXPECT_EQ(textOf(editor.cellText(2, kQty)), "7");
    editor.revertCell(2, kQty);
    EXPECT_FALSE(editor.isCellEdited(2, kQty));
    EXPECT_EQ(undo.undoActionName(), "Revert Cell");

    // Outside the result: NULL, never edited, nothing recorded.
    EXPECT_TRUE(editor.cellText(3, kName).isNull());
    // Row 3 is one past the last of three rows, and 99 and -1 are no valid positions either. They
    // are answered quietly, without a crash or an edit.
    EXPECT_TRUE(editor.cellText(0, 99).isNull());
    EXPECT_FALSE(editor.isCellEdited(-1, kName));
    editor.setCellText(3, kName, "nobody");
    EXPECT_TRUE(editor.changes().isEmpty());
    // Unmapped or unwritable columns record nothing through setCell.
    editor.setCell(0, kTwice, EditValue::fromText("1"), "Edit Cell");
    // setCell() is called directly here, past beginEdit(), so it has to turn away generated and
    // identity columns by itself.
    editor.setCell(0, kSerial, EditValue::fromText("1"), "Edit Cell");
    EXPECT_TRUE(editor.changes().isEmpty());
    session->disconnect();
}

// Covers what the editor does without asking the server: NULL against NOT NULL, the choice lists,
// and the reasons for refusing an edit.
TEST(ResultEditorPostgres, NullsChoicesAndRefusals) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditor& editor = *ran.editor;
    UndoManager undo;
    editor.setUndoManager(&undo);

    // A NOT NULL column set to NULL records the edit and shows the problem.
    editor.setCellsToNull({{0, kName}});
    // One cell and several cells have different action names: "Set Cell to NULL" here and "Set
    // NULL" for the selection below.
    EXPECT_EQ(undo.undoActionName(), "Set Cell to NULL");
    EXPECT_TRUE(editor.cellText(0, kName).isNull());
    EXPECT_EQ(editor.cellProblem(0, kName), QString::fromUtf8("“name” can’t be NULL."));
    // The edit is kept and marked, not thrown away, so the user sees which value stops the commit.
    EXPECT_EQ(ran.run->cell(0, kName).state, GridCellState::invalid);
    EXPECT_EQ(editor.blockingMessage(), QString::fromUtf8("1 value won’t be accepted"));
    // Several cells are one step; generated and identity cells are left out.
    editor.setCellsToNull({{1, kQty}, {1, kTwice}, {1, kSerial}, {1, kMood}, {9, kQty}});
    EXPECT_EQ(undo.undoActionName(), "Set NULL");
    // Of the five cells, qty alone is recorded: twice and serial can't be written, mood is NULL
    // already, and row 9 doesn't exist.
    EXPECT_TRUE(editor.isCellEdited(1, kQty));
    EXPECT_FALSE(editor.isCellEdited(1, kMood)) << "it was NULL already: no edit";
    EXPECT_FALSE(editor.isCellEdited(1, kTwice));
    // Two undos, one for each setCellsToNull() call; the second call was a single step whatever
    // the number of cells.
    undo.undo();
    undo.undo();
    EXPECT_TRUE(editor.changes().isEmpty());

    // Choices: booleans, an enumeration's labels, then NULL for nullable columns.
    const auto flag = editor.valueChoices(0, kFlag);
    ASSERT_TRUE(flag);
    ASSERT_EQ(flag->size(), 3);
    // A choice has a title, a value and a selected flag. The values are PostgreSQL's own text for
    // booleans, t and f, so they compare equal to the loaded text; row 0 holds true, so the first
    // is selected.
    EXPECT_EQ((*flag)[0], (GridChoice{"true", QString("t"), true}));
    EXPECT_EQ((*flag)[1], (GridChoice{"false", QString("f"), false}));
    EXPECT_EQ((*flag)[2], (GridChoice{"NULL", std::nullopt, false}));
    const auto nullFlag = editor.valueChoices(2, kFlag);
    ASSERT_TRUE(nullFlag);
    // Row 2 has a NULL flag, so the NULL entry is the selected one.
    EXPECT_TRUE((*nullFlag)[2].isSelected);
    const auto mood = editor.valueChoices(0, kMood);
    ASSERT_TRUE(mood);
    QStringList titles;
    for (const GridChoice& choice : *mood) {
        titles.append(choice.title);
    }
    // The labels keep the order in which the type declares them, not the alphabetical one, and the
    // nullable column adds NULL at the end.
    EXPECT_EQ(titles, (QStringList{"sad", "ok", "happy", "NULL"}));
    EXPECT_TRUE((*mood)[1].isSelected);
    EXPECT_FALSE(editor.valueChoices(0, kName)) << "text offers no choices";
    EXPECT_FALSE(editor.valueChoices(7, kFlag)) << "outside the result";

    // Refusals of beginEdit, first match wins.
    struct Row {
        const char* name;
        int64_t row;
        int column;
        QString refusal;
    };
    // Marks row 2 up front for the "deleted row" case and for the beginEdit() call on the same row
    // further down.
    editor.deleteRows(GridIndexSet::of({2}));
    const Row rows[] = {
        {"generated", 0, kTwice,
         QString::fromUtf8("“twice” is a generated column and can’t be edited.")},
        {"identity always", 0, kSerial,
         QString::fromUtf8("“serial” is an identity column (GENERATED ALWAYS) and can’t be "
                           "edited.")},
        {"deleted row", 2, kName,
         QString::fromUtf8("This row is marked for deletion. Undo the deletion to edit it.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(editor.beginEdit(row.row, row.column));
        EXPECT_EQ(editor.refusal(), row.refusal);
    }
    EXPECT_EQ(editor.beginEdit(0, kName), "ann");
    EXPECT_FALSE(editor.refusal()) << "a granted edit clears the refusal";
    EXPECT_EQ(editor.beginEdit(2, kQty).value_or("<none>"), "<none>");
    EXPECT_EQ(editor.beginEdit(1, kMood), "") << "NULL starts as the empty text";
    EXPECT_FALSE(editor.beginEdit(5, kName));
    EXPECT_FALSE(editor.refusal()) << "outside the result: no refusal";

    // The lock is set on the open session, so the editor has to look at the session's state at
    // each attempt and not just when it is created.
    runTask(session->setReadOnly(true, std::chrono::seconds(600)));
    EXPECT_FALSE(editor.beginEdit(0, kName));
    EXPECT_EQ(editor.refusal(),
              "This connection is read-only. Unlock it in the toolbar to make changes.");
    // Row 2's deletion is still pending, so the test compares with a copy of the changes and not
    // with an empty set.
    const ChangeSet before = editor.changes();
    editor.deleteRows(GridIndexSet::of({0}));
    EXPECT_EQ(editor.changes(), before) << "deleting on a read-only session does nothing";
    editor.paste(0, {kName}, {{QString("x")}});
    EXPECT_EQ(editor.changes(), before);
    runTask(session->setReadOnly(false, std::chrono::seconds(600)));
    session->disconnect();
}

// Covers actions on many cells at once: what a paste writes, skips and reports, and how marking
// rows for deletion toggles.
TEST(ResultEditorPostgres, PasteAndDeleteRows) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditor& editor = *ran.editor;
    UndoManager undo;
    editor.setUndoManager(&undo);

    // Three lines from the last row: the first applies, two fall past the end.
    editor.paste(2, {kName, kQty}, {{QString("x"), QString("1")}, {QString("y")}, {QString("z")}});
    // The whole paste is one undo step, although it writes two cells.
    EXPECT_EQ(undo.undoActionName(), "Paste");
    EXPECT_EQ(textOf(editor.cellText(2, kName)), "x");
    EXPECT_EQ(textOf(editor.cellText(2, kQty)), "1");
    // Three lines starting at row 2 of three rows: one lands, and 3 - 1 = 2 are counted as left
    // out.
    EXPECT_EQ(editor.refusal(), "Pasted. 2 lines past the last row were left out.");
    undo.undo();

    // An absent field is NULL; extra fields are ignored, and so are columns a short line
    // does not reach.
    editor.paste(0, {kQty, kNote},
                 {{std::nullopt, QString("n"), QString("extra")}, {std::nullopt}, {}});
    // The first line holds NULL, "n" and a third field with no column to go to, so qty becomes
    // NULL and note "n".
    EXPECT_TRUE(editor.cellText(0, kQty).isNull());
    EXPECT_EQ(textOf(editor.cellText(0, kNote)), "n");
    EXPECT_TRUE(editor.cellText(1, kQty).isNull());
    EXPECT_FALSE(editor.isCellEdited(1, kNote));
    EXPECT_FALSE(editor.isCellEdited(2, kQty)) << "NULL over NULL is no edit";
    EXPECT_FALSE(editor.refusal());
    undo.undo();

    // Marking: a mixed selection marks all; all marked unmarks all.
    editor.deleteRows(GridIndexSet::of({1}));
    EXPECT_EQ(undo.undoActionName(), "Delete Row");
    EXPECT_EQ(ran.run->rowState(1), GridCellState::deleted);
    // Row 1 is marked already and row 0 isn't. The first call therefore marks both, and the
    // second, finding both marked, unmarks both.
    GridIndexSet both;
    both.insert(0);
    both.insert(1);
    editor.deleteRows(both);
    EXPECT_EQ(undo.undoActionName(), "Delete Rows");
    EXPECT_TRUE(editor.changes().isDeleted(0));
    EXPECT_TRUE(editor.changes().isDeleted(1));
    editor.deleteRows(both);
    EXPECT_FALSE(editor.changes().isDeleted(0));
    EXPECT_FALSE(editor.changes().isDeleted(1));

    // Pasting into a deleted row, a generated and an unmapped column skips those cells.
    editor.deleteRows(GridIndexSet::of({0}));
    editor.paste(0, {kName, kTwice}, {{QString("p"), QString("q")}, {QString("r"), QString("s")}});
    EXPECT_FALSE(editor.isCellEdited(0, kName));
    // Of the four cells, this is the one written. Both cells of the deleted row 0 and the
    // generated one in row 1 are skipped, which makes the 3 in the message.
    EXPECT_EQ(textOf(editor.cellText(1, kName)), "r");
    EXPECT_EQ(editor.refusal(),
              QString::fromUtf8("Pasted. 3 cells can’t be edited here and kept their value."));
    // Row 2 takes the first line, whose one cell is generated, and the second line falls past the
    // end. Both counts are 1, so both parts of the message use the singular.
    editor.paste(2, {kTwice}, {{QString("q")}, {QString("q")}});
    EXPECT_EQ(editor.refusal(),
              QString::fromUtf8("Pasted. 1 cell can’t be edited here and kept its value; 1 line "
                                "past the last row was left out."));
    // The two changes are the deletion of row 0 and the new name in row 1; skipped cells don't
    // count.
    EXPECT_EQ(editor.changeCount(), 2);
    session->disconnect();
}

// A typed value is sent to the server to see whether its column's type accepts it. The answer
// comes later, so the test waits before it looks at a problem.
TEST(ResultEditorPostgres, TheServerChecksTypedValues) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditor& editor = *ran.editor;

    editor.setCellText(0, kQty, "abc");
    awaitChecks(editor);
    const std::optional<QString> refused = editor.cellProblem(0, kQty);
    // The message comes from the server, so its wording isn't compared. It is kept to check that
    // the same text brings the same message later.
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->isEmpty());
    EXPECT_EQ(ran.run->cell(0, kQty).state, GridCellState::invalid);
    editor.setCellText(1, kMood, "furious");
    editor.setCellText(1, kFlag, "maybe");
    awaitChecks(editor);
    // Three refused values: "abc" for an int, "furious" for the enumeration and "maybe" for a
    // boolean.
    EXPECT_EQ(editor.blockingProblems().size(), 3);
    EXPECT_EQ(editor.blockingMessage(), QString::fromUtf8("3 values won’t be accepted"));

    // A number passes; the old rejection no longer matches the text.
    editor.setCellText(0, kQty, "5");
    EXPECT_FALSE(editor.cellProblem(0, kQty)) << "at once, before the check answers";
    awaitChecks(editor);
    EXPECT_FALSE(editor.cellProblem(0, kQty));
    // Back to the refused text: the message shows at once, the stored rejection stands.
    editor.setCellText(0, kQty, "abc");
    EXPECT_EQ(editor.cellProblem(0, kQty), refused);

    // Committing refuses with the first problem's message, whatever their number.
    editor.setCellText(1, kMood, "ok");
    // After this "abc" is the one refused value left, so the commit's message can be predicted.
    editor.setCellText(1, kFlag, "false");
    awaitChecks(editor);
    awaitFuture(editor.commit());
    EXPECT_EQ(editor.refusal(), "Fix this value before committing: " + *refused);
    // The refusal came before anything was sent: no commit is under way, and the table still has
    // the old quantity.
    EXPECT_FALSE(editor.isCommitting());
    EXPECT_EQ(scalar(*session, "SELECT qty FROM " + people.table + " WHERE id = 1"), "10");

    // A NULL in a NOT NULL column blocks the same way.
    editor.revertCell(0, kQty);
    // This block needs no answer about the value's type: the column's NOT NULL is enough.
    editor.setCellsToNull({{2, kName}});
    awaitFuture(editor.commit());
    EXPECT_EQ(editor.refusal(),
              QString::fromUtf8("Fix this value before committing: “name” can’t be NULL."));
    session->disconnect();
}

// A commit made while the server still checked a typed value went out without the answer,
// so the refused value reached the table's UPDATE.
TEST(ResultEditorPostgres, ACommitWaitsForTheChecksStillRunning) {
    // There is deliberately no wait for the checks before either commit here: commit() has to do
    // the waiting itself.
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditor& editor = *ran.editor;

    // A good value next to the refused one; the refusal must hold back the whole commit, not just
    // the bad cell.
    editor.setCellText(0, kName, "fine");
    editor.setCellText(0, kQty, "abc");
    // A check with no connection to ask answers at once, as unknown.
    ASSERT_GT(editor.runningChecks(), 0)
        << "edited: " << editor.isCellEdited(0, kQty) << ", mapped columns: "
        << std::count_if(editor.mapping().begin(), editor.mapping().end(),
                         [](const auto& column) { return column.has_value(); })
        << ", meta: " << bool(session->meta()) << ", reconnecting: " << session->isReconnecting();
    awaitFuture(editor.commit());
    // A refusal can exist only if the answer was in before the decision, which proves that the
    // commit waited.
    ASSERT_TRUE(editor.refusal());
    EXPECT_TRUE(editor.refusal()->startsWith("Fix this value before committing: "))
        << editor.refusal()->toStdString();
    EXPECT_EQ(scalar(*session, "SELECT qty FROM " + people.table + " WHERE id = 1"), "10");

    // A value the check accepts commits once the answer is in.
    editor.setCellText(0, kQty, "12");
    // The same path with an accepted value: the commit waits, then goes on without being called a
    // second time.
    awaitFuture(editor.commit());
    EXPECT_TRUE(editor.changeSet().isEmpty());
    EXPECT_EQ(scalar(*session, "SELECT qty FROM " + people.table + " WHERE id = 1"), "12");
    session->disconnect();
}

// Follows a commit from start to end: the statements, the lock on edits while it runs, the cleared
// changes and undo steps, the rows in the table, and the new run.
TEST(ResultEditorPostgres, ACommitSavesEverythingAndRunsTheStatementAgain) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditorRef editor = ran.editor;
    UndoManager undo;
    editor->setUndoManager(&undo);
    int committed = 0;
    // The tab has put its own callback here to run the statement again. The test wraps it and
    // doesn't replace it, or the fresh run checked at the end would never come.
    const std::function<void()> rerun = editor->onCommitted();
    ASSERT_TRUE(rerun) << "the tab re-runs the statement after a commit";
    editor->setOnCommitted([&] {
        ++committed;
        rerun();
    });

    editor->setCellText(0, kName, "anna");
    editor->setCellText(0, kMood, "sad");
    editor->setCellsToNull({{1, kQty}});
    editor->deleteRows(GridIndexSet::of({2}));
    awaitChecks(*editor);
    const auto review = editor->reviewStatements();
    ASSERT_TRUE(std::holds_alternative<QList<ChangeStatement>>(review));
    // Four edits make three statements: name and mood of row 0 share one UPDATE, row 1 gets a
    // second, and row 2 a DELETE.
    EXPECT_EQ(std::get<QList<ChangeStatement>>(review).size(), 3);
    const int64_t token = ran.run->contentToken();
    // The future isn't awaited yet, so the calls below meet the editor while the commit is under
    // way.
    QFuture<void> commit = editor->commit();
    EXPECT_TRUE(editor->isCommitting());
    // If this edit or the discard were accepted now, the change set would no longer match the
    // statements being sent.
    editor->setCellText(0, kName, "ignored");
    editor->discardChanges();
    EXPECT_EQ(textOf(editor->cellText(0, kName)), "anna") << "edits wait for the commit";
    awaitFuture(commit);
    EXPECT_EQ(committed, 1);
    EXPECT_FALSE(editor->commitFailure());
    EXPECT_TRUE(editor->changes().isEmpty());
    // An undo step that survived would bring back changes that are in the table already.
    EXPECT_EQ(undo.stepCount(editor.get()), 0) << "the saved edits can't be undone";
    EXPECT_GT(ran.run->contentToken(), token);
    // qty still reads 10, so the UPDATE left the unedited column alone.
    EXPECT_EQ(scalar(*session, "SELECT name || ' ' || mood || ' ' || coalesce(qty::text, 'null')"
                               " FROM " +
                                   people.table + " WHERE id = 1"),
              "anna sad 10");
    EXPECT_EQ(scalar(*session,
                     "SELECT coalesce(qty::text, 'null') FROM " + people.table + " WHERE id = 2"),
              "null");
    EXPECT_EQ(scalar(*session, "SELECT count(*) FROM " + people.table), "2");

    // The statement ran again in place and its fresh run is editable.
    awaitRun(*ran.tab.model);
    ASSERT_EQ(ran.tab->runs().size(), 1);
    const StatementRunRef fresh = ran.tab->runs()[0];
    // The new run replaces the old one in the list and is a different object, so `ran.run` and
    // `ran.editor` now belong to the past result.
    EXPECT_NE(fresh, ran.run);
    EXPECT_EQ(ran.tab->selectedRunID(), fresh->id());
    EXPECT_EQ(fresh->result().rowCount, 2);
    EXPECT_EQ(fresh->valueText(0, kName), "anna");
    ASSERT_TRUE(fresh->editor());
    EXPECT_TRUE(fresh->editor()->changes().isEmpty());
    session->disconnect();
}

// The user's transaction was open before the commit, so the editor must neither end it nor start
// its own.
TEST(ResultEditorPostgres, ACommitInsideAnOpenTransactionStaysInIt) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    runTask(session->beginTransaction(std::nullopt, false));
    ran.editor->setCellText(1, kName, "bobby");
    awaitChecks(*ran.editor);
    awaitFuture(ran.editor->commit());
    EXPECT_FALSE(ran.editor->commitFailure());
    // Still inside the transaction: the commit ran its statements but sent no COMMIT.
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::inTransaction);
    // Passing false rolls back. The name returns to 'bob', which it couldn't if the editor had
    // committed on its own.
    runTask(session->endTransaction(false));
    EXPECT_EQ(scalar(*session, "SELECT name FROM " + people.table + " WHERE id = 2"), "bob")
        << "rolled back with the user's transaction";
    awaitRun(*ran.tab.model);
    session->disconnect();
}

// Two rows are edited and one of them breaks a constraint, to show that the server's error is
// traced to its row and that the good edit isn't saved either.
TEST(ResultEditorPostgres, AServerErrorMarksTheFailingRowAndKeepsTheEdits) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditor& editor = *ran.editor;
    editor.setCellText(0, kName, "fine");
    editor.setCellText(1, kNote, "bad"); // passes the type check, fails the CHECK constraint
    awaitChecks(editor);
    awaitFuture(editor.commit());
    ASSERT_TRUE(editor.commitFailure());
    EXPECT_EQ(editor.commitFailure()->kind, CommitFailure::Kind::server);
    // Row 1, not row 0: the failure belongs to the row whose statement failed, not to the first
    // one sent.
    EXPECT_EQ(editor.failedRow(), 1);
    EXPECT_FALSE(editor.rowConflict()) << "only a conflict loads the row again";
    EXPECT_EQ(editor.changeCount(), 2) << "the edits stay to be fixed";
    EXPECT_EQ(ran.run->cell(1, kNote).state, GridCellState::conflict);
    // qty wasn't edited, yet it is marked too, since the failure concerns the row as a whole. Row
    // 0 keeps its normal mark for an edit.
    EXPECT_EQ(ran.run->cell(1, kQty).state, GridCellState::conflict);
    EXPECT_EQ(ran.run->cell(0, kName).state, GridCellState::modified);
    // The update of row 0 was valid, but it was undone together with the failed one.
    EXPECT_EQ(scalar(*session, "SELECT name FROM " + people.table + " WHERE id = 1"), "ann")
        << "all or nothing";
    EXPECT_EQ(editor.commitNote(), "If any row changed since it was loaded, nothing is saved.");
    EXPECT_TRUE(editor.isAtomic());

    // The next edit clears the failure; fixing the value commits.
    editor.setCellText(1, kNote, "good");
    EXPECT_FALSE(editor.commitFailure());
    EXPECT_FALSE(editor.failedRow());
    awaitChecks(editor);
    // Both rows' edits were kept after the failure, so this commit saves the name of row 0 along
    // with the new note.
    awaitFuture(editor.commit());
    EXPECT_FALSE(editor.commitFailure());
    EXPECT_EQ(scalar(*session, "SELECT note FROM " + people.table + " WHERE id = 2"), "good");
    awaitRun(*ran.tab.model);
    session->disconnect();
}

// Two clients change the same row. Keeping one's own version must overwrite the edited column
// alone and leave the other client's changes elsewhere in the row.
TEST(ResultEditorPostgres, KeepMyChangesCommitsAgainstTheCurrentRow) {
    VELTO_REQUIRE_PG_SESSION(session);
    // A second session stands for the other client, with a connection and state of its own.
    VELTO_REQUIRE_PG_SESSION(other);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditor& editor = *ran.editor;
    // Runs after the query, so the editor has loaded bob and 20 while the table now holds theirs
    // and 99.
    exec(*other, "UPDATE " + people.table + " SET name = 'theirs', qty = 99 WHERE id = 2");

    editor.setCellText(1, kName, "mine");
    awaitChecks(editor);
    awaitFuture(editor.commit());
    ASSERT_TRUE(editor.commitFailure());
    EXPECT_EQ(editor.commitFailure()->kind, CommitFailure::Kind::conflict);
    EXPECT_EQ(editor.failedRow(), 1);
    ASSERT_TRUE(editor.rowConflict());
    EXPECT_TRUE(editor.showsConflict());
    // A copy, because keepMine() clears the editor's own conflict while the test goes on using
    // this one.
    const RowConflict conflict = *editor.rowConflict();
    EXPECT_EQ(conflict.row, 1);
    EXPECT_FALSE(conflict.isDeletion);
    EXPECT_FALSE(conflict.withoutKey);
    EXPECT_EQ(conflict.columns,
              (QStringList{"id", "name", "qty", "flag", "mood", "twice", "serial", "note"}));
    EXPECT_EQ(conflict.loaded.value("name"), std::optional<QString>("bob"));
    ASSERT_TRUE(conflict.current);
    EXPECT_EQ(conflict.current->value("name"), std::optional<QString>("theirs"));
    // qty wasn't edited here, but it is loaded again as well, so the sheet can show the row as it
    // now stands.
    EXPECT_EQ(conflict.current->value("qty"), std::optional<QString>("99"));
    EXPECT_TRUE(conflict.currentRow);
    EXPECT_EQ(conflict.edits.value("name"), EditValue::fromText("mine"));
    EXPECT_FALSE(editor.isCommitting());

    // The bar's action shows the sheet again.
    editor.setShowsConflict(false);
    const std::function<void()> resolve = editor.resolveConflict();
    ASSERT_TRUE(resolve);
    resolve();
    EXPECT_TRUE(editor.showsConflict());

    // keepMine() doesn't commit by itself; it raises this counter for the view to act on. With no
    // view in the test, commit() is called by hand below.
    const int64_t request = editor.commitRequest();
    editor.keepMine(conflict);
    EXPECT_FALSE(editor.rowConflict());
    EXPECT_FALSE(editor.showsConflict());
    EXPECT_FALSE(editor.commitFailure());
    EXPECT_FALSE(editor.failedRow());
    EXPECT_EQ(editor.commitRequest(), request + 1) << "the view commits again";
    // The row's loaded values are now the other client's, so the next UPDATE looks for 'theirs'
    // and finds it.
    EXPECT_EQ(editor.loadedValues(1).value("name"), std::optional<QString>("theirs"));
    EXPECT_FALSE(editor.resolveConflict());
    awaitFuture(editor.commit());
    EXPECT_FALSE(editor.commitFailure());
    // My name and their quantity: the second commit wrote name and nothing else.
    EXPECT_EQ(scalar(*session, "SELECT name || ' ' || qty FROM " + people.table + " WHERE id = 2"),
              "mine 99");
    awaitRun(*ran.tab.model);
    other->disconnect();
    session->disconnect();
}

// Takes the other way out of a conflict, first for a deletion and then for an edit of a row that
// no longer exists.
TEST(ResultEditorPostgres, UseTheirVersionDropsTheRowsEditsUndoably) {
    VELTO_REQUIRE_PG_SESSION(session);
    VELTO_REQUIRE_PG_SESSION(other);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditor& editor = *ran.editor;
    UndoManager undo;
    editor.setUndoManager(&undo);
    int committed = 0;
    // Replaces the tab's callback, so the statement doesn't run again here and the row numbers
    // stay valid through the whole test.
    editor.setOnCommitted([&] { ++committed; });

    // A deletion conflicts with any change of the row; Use Their Version keeps the row.
    exec(*other, "UPDATE " + people.table + " SET qty = 21 WHERE id = 2");
    editor.deleteRows(GridIndexSet::of({1}));
    awaitFuture(editor.commit());
    ASSERT_TRUE(editor.rowConflict());
    EXPECT_TRUE(editor.rowConflict()->isDeletion);
    // A deletion changes no cell, so there are no edits to set against the current values.
    EXPECT_TRUE(editor.rowConflict()->edits.isEmpty());
    editor.useTheirs(*editor.rowConflict());
    EXPECT_EQ(undo.undoActionName(), "Keep Row");
    EXPECT_TRUE(editor.changes().isEmpty());
    EXPECT_FALSE(editor.commitFailure());
    EXPECT_FALSE(editor.rowConflict());
    // Giving up the last change calls onCommitted although nothing was saved, so that the owner
    // can load the current rows.
    EXPECT_EQ(committed, 1) << "nothing is left: the owner shows the rows as they are";
    undo.undo();
    EXPECT_TRUE(editor.changes().isDeleted(1)) << "undo brings the deletion back";
    // The first undo took back useTheirs(), the second takes back the deletion itself, which
    // leaves a clean start for the next part.
    undo.undo();
    EXPECT_TRUE(editor.changes().isEmpty());

    // A row deleted meanwhile: the conflict has no current values.
    exec(*other, "DELETE FROM " + people.table + " WHERE id = 3");
    // An edit of an untouched row goes along, to show later that useTheirs() drops the conflicting
    // row's changes and no others.
    editor.setCellText(0, kName, "stays");
    editor.setCellText(2, kName, "gone");
    awaitChecks(editor);
    awaitFuture(editor.commit());
    ASSERT_TRUE(editor.rowConflict());
    EXPECT_EQ(editor.rowConflict()->row, 2);
    // The lookup found no row, which is how the conflict tells "deleted" from "changed".
    EXPECT_FALSE(editor.rowConflict()->current);
    EXPECT_FALSE(editor.rowConflict()->currentRow);
    // Keep My Changes without a current row only closes the sheet.
    const int64_t request = editor.commitRequest();
    editor.keepMine(*editor.rowConflict());
    // There are no current values to build a new comparison on, so no further commit is asked for,
    // and the failure stays.
    EXPECT_EQ(editor.commitRequest(), request);
    EXPECT_TRUE(editor.commitFailure());
    // keepMine() has closed the conflict, so the commit is repeated to bring it back before the
    // other choice is tried.
    awaitFuture(editor.commit());
    ASSERT_TRUE(editor.rowConflict());
    editor.useTheirs(*editor.rowConflict());
    // For an edited row the step has this name; for a deletion it was "Keep Row".
    EXPECT_EQ(undo.undoActionName(), "Use Their Version");
    EXPECT_EQ(committed, 1) << "another row still holds an edit";
    EXPECT_TRUE(editor.isCellEdited(0, kName));
    // Row 0's edit is the last change left, so this commit has nothing to conflict with and raises
    // the count from 1 to 2.
    awaitFuture(editor.commit());
    EXPECT_FALSE(editor.commitFailure());
    EXPECT_EQ(committed, 2);
    EXPECT_EQ(scalar(*session, "SELECT name FROM " + people.table + " WHERE id = 1"), "stays");
    other->disconnect();
    session->disconnect();
}

// Discarding swaps the whole change set for an empty one, so a single undo has to return the edit
// and the deletion together.
TEST(ResultEditorPostgres, DiscardingIsOneUndoableStep) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    ResultEditor& editor = *ran.editor;
    UndoManager undo;
    editor.setUndoManager(&undo);
    editor.setCellText(0, kName, "x");
    editor.deleteRows(GridIndexSet::of({1}));
    // A copy, since the editor's own set is about to be emptied.
    const ChangeSet edited = editor.changes();
    editor.discardChanges();
    EXPECT_EQ(undo.undoActionName(), "Discard Changes");
    EXPECT_TRUE(editor.changes().isEmpty());
    undo.undo();
    EXPECT_EQ(editor.changes(), edited);
    session->disconnect();
}

// Callers pass display rows and changes are stored by result row, so sorting must not move an edit
// to another record.
TEST(ResultEditorPostgres, EditsFollowTheGridsSortOrder) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    // Sorting by id downwards shows ids 3, 2, 1: display rows 0, 1 and 2 are result rows 2, 1 and
    // 0.
    ran.run->applySort({GridSort{ran.run->columns()[kID].id, false}});
    // The sort finishes later, and until then the rows would still be in the old order.
    awaitFuture(ran.run->sortFinished());
    ASSERT_EQ(ran.run->resultRow(0), 2) << "id 3 shows first";
    ResultEditor& editor = *ran.editor;
    editor.setCellText(0, kName, "top");
    // Display row 0 is cid, result row 2. Stored under 0, the edit would have gone to ann.
    EXPECT_EQ(editor.changes().value(2, "name"), EditValue::fromText("top"))
        << "stored under the result row";
    editor.setCellsToNull({{0, kName}});
    const QList<ResultEditor::Problem> problems = editor.blockingProblems();
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0].displayRow, 0) << "reported back as the display row";
    editor.deleteRows(GridIndexSet::of({2}));
    // Display row 2 is result row 0, the reverse of the mapping above, while rowState() is asked
    // for the display row again.
    EXPECT_TRUE(editor.changes().isDeleted(0));
    EXPECT_EQ(ran.run->rowState(2), GridCellState::deleted);
    session->disconnect();
}

// A new run would replace the results and lose their edits, so the tab holds the command back
// until the user decides.
TEST(ResultEditorPostgres, ANewRunAsksBeforeEditedResultsAreDropped) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, people.select());
    ASSERT_TRUE(ran.editor);
    UndoManager undo;
    ran.editor->setUndoManager(&undo);
    ran.editor->setCellText(0, kName, "pending");
    ran.editor->deleteRows(GridIndexSet::of({0}));
    ran.editor->deleteRows(GridIndexSet::of({1}));
    // Row 0 is both edited and deleted but counts once; with row 1 that makes 2 rows.
    EXPECT_EQ(ran.tab->editedResultRows(), 2);
    ran.tab->run(true);
    EXPECT_FALSE(ran.tab->isRunning());
    ASSERT_TRUE(ran.tab->pendingResultDiscard());
    EXPECT_EQ(ran.tab->runs()[0], ran.run) << "nothing ran";
    // Clears the edits along with their undo steps, then goes on with the run that was held back.
    ran.tab->discardResultEditsAndContinue();
    EXPECT_EQ(undo.stepCount(ran.editor.get()), 0);
    EXPECT_TRUE(ran.editor->changes().isEmpty());
    EXPECT_FALSE(ran.tab->pendingResultDiscard());
    awaitRun(*ran.tab.model);
    EXPECT_NE(ran.tab->runs()[0], ran.run) << "the command went on";
    session->disconnect();
}

// Moves results between tabs: the source gives up its runs and editors, and the target takes the
// same run objects and makes new editors for those that qualify.
TEST(ResultEditorPostgres, ResultsMoveToAnotherTabWithOneEditor) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    // Two editable results and a misspelled statement that fails, so the move also covers a run
    // without a result.
    Tab source = makeTab(session, people.select() + "; " + people.select() + "; SELEC 3");
    source->run(true);
    awaitRun(*source.model);
    ASSERT_EQ(statusNames(source->runs()), (QStringList{"done", "done", "failed"}));
    ASSERT_TRUE(source->runs()[0]->editor());
    ASSERT_TRUE(source->runs()[1]->editor());
    source->runs()[0]->setHidden(true); // a hidden run gets no editor where it moves in
    // Holds the run references for the comparison below, because the source's list is emptied by
    // the move.
    const QList<StatementRunRef> runs = source->runs();

    std::optional<QueryEditorModel::Results> moved = source->resultsSnapshot();
    ASSERT_TRUE(moved);
    EXPECT_TRUE(source->runs().isEmpty());
    EXPECT_FALSE(source->selectedRunID());
    EXPECT_TRUE(source->executedText()) << "the executed text stays";
    EXPECT_FALSE(source->resultsSnapshot()) << "nothing left to take";
    for (const StatementRunRef& run : moved->runs) {
        EXPECT_FALSE(run->editor()) << "editors stay with the old session";
    }

    Tab target = makeTab(session, "", "Query 2");
    // The count is 1 of 3: the first run is hidden and the third failed, so the second alone gets
    // an editor.
    QStringList lines = captureQueryLog([&] { target->adoptResults(*moved); });
    EXPECT_EQ(lines, (QStringList{QString::fromUtf8("“Query 2”: 1 results editable"),
                                  QString::fromUtf8("“Query 2” moved in with 3 results")}));
    EXPECT_EQ(target->runs(), runs) << "the same run objects, not copies";
    int editors = 0;
    for (const StatementRunRef& run : target->runs()) {
        editors += run->editor() ? 1 : 0;
    }
    EXPECT_EQ(editors, 1);
    const ResultEditorRef attached = target->runs()[1]->editor();
    // Attaching again must leave the editor in place, since a replacement would lose the edits
    // made in the first one.
    target->attachResultEditors();
    EXPECT_EQ(target->runs()[1]->editor(), attached) << "no second editor";
    // The editor points back to the run it belongs to, so edits reach the grid that shows this
    // run.
    EXPECT_EQ(attached->run(), target->runs()[1].get());

    // A result of no single table moves in without an editor and logs no editable line.
    Tab plain = makeTab(session, "SELECT 1 AS one");
    plain->run(true);
    awaitRun(*plain.model);
    std::optional<QueryEditorModel::Results> none = plain->resultsSnapshot();
    ASSERT_TRUE(none);
    Tab third = makeTab(session, "", "Query 3");
    // Uses the same capture for a result with no table behind it; the missing "editable" line
    // shows that a count of zero isn't logged.
    lines = captureQueryLog([&] { third->adoptResults(*none); });
    EXPECT_EQ(lines, QStringList{QString::fromUtf8("“Query 3” moved in with 1 results")});
    EXPECT_FALSE(third->runs()[0]->editor());

    // The adopted editor commits and re-runs on the new tab.
    attached->setCellText(0, kName, "moved");
    awaitChecks(*attached);
    awaitFuture(attached->commit());
    // Waits on the target, because the new editor's commit runs the statement there. The source
    // tab has to stay idle, as checked below.
    awaitRun(*target.model);
    EXPECT_EQ(scalar(*session, "SELECT name FROM " + people.table + " WHERE id = 1"), "moved");
    EXPECT_EQ(target->runs()[1]->valueText(0, kName), "moved");
    EXPECT_FALSE(source->isRunning());
    session->disconnect();
}

// A copy has two forms: text for other programs and a block of cells. For whole rows they differ
// on pending edits, which the block has and the text hasn't.
TEST(ResultEditorPostgres, CopiedRowsCarryPendingEditsInTheirCells) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    Ran ran = runQuery(session, "SELECT id, name, qty FROM " + people.table + " ORDER BY id");
    ASSERT_TRUE(ran.editor);
    ran.editor->setCellText(0, 1, "edited");
    ran.editor->setCellsToNull({{0, 2}});

    const StatementRun::Copy rows = ran.run->rowsCopy(GridIndexSet::of({0}), CopyFormat::tsv);
    EXPECT_EQ(rows.text, "id\tname\tqty\n1\tann\t10") << "the text carries the loaded values";
    ASSERT_EQ(rows.block.size(), 1);
    // The block keeps NULL as a missing value, so the cell set to NULL can't be mistaken for an
    // empty string.
    EXPECT_EQ(rows.block[0],
              (QList<std::optional<QString>>{QString("1"), QString("edited"), std::nullopt}));

    const StatementRun::Copy cells = ran.run->selectionCopy({0, 2}, {1, 2}, false);
    // Unlike the row copy above, copied cells carry the pending text: rows 0 and 1 of name and
    // qty, with the edited name and an empty field for the NULL quantity.
    EXPECT_EQ(cells.text, "edited\t\nbob\t20") << "NULL is an empty field";
    ASSERT_EQ(cells.block.size(), 2);
    EXPECT_EQ(cells.block[0], (QList<std::optional<QString>>{QString("edited"), std::nullopt}));
    EXPECT_EQ(cells.block[1], (QList<std::optional<QString>>{QString("bob"), QString("20")}));
    session->disconnect();
}
