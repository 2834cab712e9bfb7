// Editable query results on an SQLite file through the real session: which results get an
// editor, and a commit of edits and a deletion that re-runs the statement.

#include "Velto/query/ResultEditor.h"
#include "Velto/query/tests/QueryTestSupport.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// A database file with three tables that differ in their key: a single column, two columns, and
// none but the implicit rowid. `dir` is declared before `session`, so it is destroyed after it:
// the destructor disconnects first and the directory with the file goes last.
struct SQLiteFixture {
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;

    SQLiteFixture() {
        session = sqliteSession(dir.filePath("edit.sqlite"));
        exec("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price REAL)");
        exec("CREATE TABLE notes (body TEXT)");
        exec("CREATE TABLE tags (item_id INTEGER, tag TEXT NOT NULL, "
             "PRIMARY KEY (item_id, tag))");
        exec("INSERT INTO items VALUES (1, 'pen', 1.5), (2, 'ink', NULL), (3, 'pad', 4)");
        exec("INSERT INTO notes VALUES ('x')");
        exec("INSERT INTO tags VALUES (1, 'blue'), (2, 'black')");
        // The tables were made by plain statements, so the catalog is read again before a result
        // is matched to them.
        runTask(session->reloadCatalog());
    }
    ~SQLiteFixture() { session->disconnect(); }
    void exec(const QString& sql) { runTask(session->queryOnPrimary(sql, std::nullopt)); }
};

// Wraps the future in a coroutine for runTask(). The future is passed as a parameter and lives in
// the coroutine's frame, not in a capture of the short-lived lambda.
void awaitFuture(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(std::move(future)), std::chrono::seconds(30), "editor task");
}

} // namespace

TEST(ResultEditorSQLite, KeyedTablesAreEditable) {
    SQLiteFixture fixture;
    struct Row {
        const char* name;
        QString sql;
        bool editable;
    };
    // A result is editable when it shows the whole primary key. `tag` alone could stand for
    // several rows of tags, and notes has a rowid but no declared key.
    const Row rows[] = {
        {"integer primary key", "SELECT * FROM items", true},
        {"composite key", "SELECT item_id, tag FROM tags", true},
        {"part of a composite key", "SELECT tag FROM tags", false},
        {"rowid only", "SELECT * FROM notes", false},
        {"expression only", "SELECT 1 + 1 AS two", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = makeTab(fixture.session, row.sql);
        tab->run(true);
        awaitRun(*tab.model);
        ASSERT_EQ(statusNames(tab->runs()), QStringList{"done"});
        EXPECT_EQ(bool(tab->runs()[0]->editor()), row.editable);
    }
}

// Commits two updates and a deletion together, then checks the file's content and the run that
// replaces the old one.
TEST(ResultEditorSQLite, ACommitSavesAndRunsAgain) {
    SQLiteFixture fixture;
    Tab tab = makeTab(fixture.session, "SELECT id, name, price, price * 2 AS twice FROM items "
                                       "ORDER BY id");
    tab->run(true);
    awaitRun(*tab.model);
    const StatementRunRef run = tab->runs()[0];
    const ResultEditorRef editor = run->editor();
    ASSERT_TRUE(editor);
    EXPECT_FALSE(editor->mapping()[3]) << "an expression edits nothing";
    // Display rows follow the ids, so this renames id 1, gives id 2 a price where it had NULL, and
    // deletes id 3.
    editor->setCellText(0, 1, "quill");
    editor->setCellText(1, 2, "2.25");
    editor->deleteRows(GridIndexSet::of({2}));
    ASSERT_TRUE(waitUntil([&] { return editor->runningChecks() == 0; }));
    awaitFuture(editor->commit());
    EXPECT_FALSE(editor->commitFailure());
    EXPECT_EQ(scalar(*fixture.session, "SELECT name FROM items WHERE id = 1"), "quill");
    EXPECT_EQ(scalar(*fixture.session, "SELECT price FROM items WHERE id = 2"), "2.25");
    EXPECT_EQ(scalar(*fixture.session, "SELECT count(*) FROM items"), "2");
    // The commit starts the statement again, so the new run must finish before the tab's runs are
    // read. It takes the old run's place in the list, and 3 rows less the deleted one leave 2.
    awaitRun(*tab.model);
    ASSERT_EQ(tab->runs().size(), 1);
    EXPECT_NE(tab->runs()[0], run);
    EXPECT_EQ(tab->runs()[0]->result().rowCount, 2);
    EXPECT_TRUE(tab->runs()[0]->editor());
}

// Plays the other client through the same session: what counts is that the row changes after the
// editor has loaded it.
TEST(ResultEditorSQLite, AConflictLoadsTheRowAgain) {
    SQLiteFixture fixture;
    Tab tab = makeTab(fixture.session, "SELECT id, name FROM items ORDER BY id");
    tab->run(true);
    awaitRun(*tab.model);
    const ResultEditorRef editor = tab->runs()[0]->editor();
    ASSERT_TRUE(editor);
    // The editor still has 'ink' as the loaded name of id 2, so its update no longer finds the row
    // it expects.
    fixture.exec("UPDATE items SET name = 'nib' WHERE id = 2");
    editor->setCellText(1, 1, "mine");
    ASSERT_TRUE(waitUntil([&] { return editor->runningChecks() == 0; }));
    awaitFuture(editor->commit());
    ASSERT_TRUE(editor->commitFailure());
    EXPECT_EQ(editor->commitFailure()->kind, CommitFailure::Kind::conflict);
    ASSERT_TRUE(editor->rowConflict());
    ASSERT_TRUE(editor->rowConflict()->current);
    EXPECT_EQ(editor->rowConflict()->current->value("name"), std::optional<QString>("nib"));
    // The sheet hands in the editor's own conflict, which keepMine clears first.
    editor->keepMine(*editor->rowConflict());
    // The second commit compares with 'nib', the value keepMine() took over, and therefore
    // succeeds.
    awaitFuture(editor->commit());
    EXPECT_FALSE(editor->commitFailure())
        << (editor->commitFailure() ? editor->commitFailure()->message().toStdString() : "");
    EXPECT_EQ(scalar(*fixture.session, "SELECT name FROM items WHERE id = 2"), "mine");
    awaitRun(*tab.model);
}
