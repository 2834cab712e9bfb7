// Editing a table tab against the local PostgreSQL server through the real session:
// refusals of views and generated columns, value menus, the server's value checks, row
// conflicts made by a second connection and their two ways out, and rows addressed by
// ctid.

#include "Velto/table/tests/TableTestSupport.h"

#include "Velto/editing/UndoManager.h"
#include "Velto/table/TableEditingAdapter.h"

using namespace velto;
using namespace velto::test;

namespace {

/// Rows 1 ann, 2 bob, 3 cid (qty and flag NULL); generated, identity-always and enum
/// columns beside them. Dropped at the end.
struct People {
    // Members are destroyed in reverse order, so the session and the undo manager declared above
    // the model outlive it.
    std::shared_ptr<DatabaseSession> session;
    // The server outlasts the test, so the table and the enum type get a name of their own for
    // each fixture.
    QString table = uniqueName("velto_te_people");
    QString mood = uniqueName("velto_te_mood");
    CatalogRelation relation;
    // The model is given this manager's address, so it has to stay declared before the model.
    UndoManager undo;
    std::unique_ptr<TableBrowserModel> model;

    // Without the key, id is still NOT NULL but nothing makes it unique, so the tab has to address
    // its rows by ctid.
    explicit People(std::shared_ptr<DatabaseSession> s, bool withKey = true)
        : session(std::move(s)) {
        // The type comes first because the table's mood column uses it.
        execute(*session, "CREATE TYPE " + mood + " AS ENUM ('sad', 'ok', 'happy')");
        execute(*session, "CREATE TABLE " + table + " (id int " +
                              (withKey ? "PRIMARY KEY" : "NOT NULL") +
                              ", name text NOT NULL, qty int, flag boolean, ready boolean NOT"
                              " NULL DEFAULT false, mood " +
                              mood +
                              ", twice int GENERATED ALWAYS AS (qty * 2) STORED,"
                              " serial int GENERATED ALWAYS AS IDENTITY)");
        // The columns left out are filled by the server: ready is false in every row, twice
        // becomes 20, 40 and NULL, and serial counts 1, 2, 3.
        execute(*session, "INSERT INTO " + table +
                              " (id, name, qty, flag, mood) VALUES (1, 'ann', 10, true, 'ok'),"
                              " (2, 'bob', 20, false, NULL), (3, 'cid', NULL, NULL, 'happy')");
        execute(*session, "CREATE VIEW " + table + "_v AS SELECT id, name FROM " + table);
        // The catalog is read again after the CREATE statements, since the table was not there
        // before them.
        relation = reloadAndFind(*session, "public", table);
        model = open(relation);
    }
    // Opens one more tab on a relation, with the fixture's session and undo manager. It serves the
    // table, its view and a second tab on the same table. The checks are EXPECT because ASSERT
    // returns without a value and so does not compile in a function that returns one.
    std::unique_ptr<TableBrowserModel> open(const CatalogRelation& r) {
        auto m = std::make_unique<TableBrowserModel>(session, r, QList<ColumnFilter>{}, 100);
        m->setUndoManager(&undo);
        m->reload();
        EXPECT_TRUE(awaitLoad(*m));
        EXPECT_EQ(m->status().kind, TableBrowserModel::Status::Kind::loaded)
            << m->status().error.value_or(PGError()).message.toStdString();
        return m;
    }
    // The model goes before the table it shows. The drops follow the dependencies: PostgreSQL
    // refuses to drop a table that a view still reads or a type that a column still uses. The
    // catch is needed because an exception that leaves a destructor ends the whole test process.
    ~People() {
        model.reset();
        try {
            execute(*session, "DROP VIEW IF EXISTS " + table + "_v");
            execute(*session, "DROP TABLE IF EXISTS " + table);
            execute(*session, "DROP TYPE IF EXISTS " + mood);
        } catch (...) {
        }
    }
};

// Grid columns, in the order of the CREATE TABLE statement in the fixture; a column added there in
// the middle shifts these numbers.
constexpr int kID = 0, kName = 1, kQty = 2, kFlag = 3, kReady = 4, kMood = 5, kTwice = 6,
              kSerial = 7;

// Waits until every value check the model started has been answered. ASSERT returns from this
// helper alone, so after a timeout the calling test is marked failed but goes on.
void awaitChecks(const TableBrowserModel& model) {
    ASSERT_TRUE(waitUntil([&] { return model.runningChecks() == 0; })) << "value checks";
}

// Runs a commit's future to its end, for at most 30 seconds. The future is a parameter of the
// coroutine and not a capture, so it lives in the coroutine's own frame while that is suspended.
void awaitFuture(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(std::move(future)), std::chrono::seconds(30), "commit");
}

// Writes a value menu as plain titles, with a star after the selected one. A cell without a menu
// and an empty menu both give an empty list, so a test for "no menu" has to look at the optional
// itself.
QStringList titles(const std::optional<QList<GridChoice>>& choices) {
    QStringList out;
    for (const GridChoice& choice : choices.value_or(QList<GridChoice>())) {
        out << choice.title + (choice.isSelected ? "*" : "");
    }
    return out;
}

} // namespace

TEST(TableEditingPostgres, ViewsAndComputedColumnsAreRefusedWithTheirTexts) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    TableBrowserModel& model = *people.model;
    // No reason means the table as a whole can be edited; the refusals that follow belong to
    // single columns.
    EXPECT_FALSE(model.editBlockReason());
    // The result is the text an editor would open with, and nullopt is the refusal. The reason for
    // it is then found in editRefusal().
    EXPECT_EQ(model.cellEditBlockReason(0, kTwice), std::nullopt);
    EXPECT_EQ(model.editRefusal(),
              QString::fromUtf8("“twice” is a generated column and can’t be edited."));
    EXPECT_EQ(model.cellEditBlockReason(0, kSerial), std::nullopt);
    EXPECT_EQ(model.editRefusal(), QString::fromUtf8("“serial” is an identity column (GENERATED "
                                                     "ALWAYS) and can’t be edited."));
    // Paste counts both as refused cells.
    model.paste(0, kTwice, {kTwice, kSerial}, {{QString("1"), QString("2")}});
    // Both target cells are in refused columns, so the paste leaves nothing pending and just the
    // note tells of it.
    EXPECT_TRUE(model.changes().isEmpty());
    EXPECT_EQ(model.editNote(),
              QString::fromUtf8("Pasted. 2 cells can’t be edited and kept their value."));

    const CatalogRelation view = reloadAndFind(*session, "public", people.table + "_v");
    auto viewModel = people.open(view);
    EXPECT_EQ(viewModel->editBlockReason(), QString::fromUtf8("Views can’t be edited directly."));
    // A refused insert adds no row: the count stays at the three rows the view shows, and the
    // reason goes to editRefusal().
    viewModel->insertRow();
    EXPECT_EQ(viewModel->editRefusal(), QString::fromUtf8("Views can’t be edited directly."));
    EXPECT_EQ(viewModel->rowCount(), 3);

    // Read-only comes after the table's own reasons.
    runTask(session->setReadOnly(true, std::chrono::seconds(0)));
    EXPECT_EQ(viewModel->editBlockReason(), QString::fromUtf8("Views can’t be edited directly."));
    // The table had no reason of its own, so here the session's reason shows, while the view
    // beside it keeps its own text.
    EXPECT_EQ(model.editBlockReason(), QString::fromUtf8("This connection is read-only. Unlock "
                                                         "it in the toolbar to make changes."));
    runTask(session->setReadOnly(false, std::chrono::seconds(0)));
    viewModel.reset();
    session->disconnect();
}

TEST(TableEditingPostgres, ValueMenusAndTheServersChecks) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    TableBrowserModel& model = *people.model;
    // Row 0 was loaded with true, so the star is on that entry. The column may be NULL, which adds
    // the last entry.
    EXPECT_EQ(titles(model.valueChoices(0, kFlag)), QStringList({"true*", "false", "NULL"}));
    EXPECT_EQ(titles(model.valueChoices(2, kFlag)), QStringList({"true", "false", "NULL*"}));
    EXPECT_EQ(titles(model.valueChoices(0, kReady)), QStringList({"true", "false*"}))
        << "NOT NULL: no NULL entry";
    // Enum labels come in the order the type declares them, not by alphabet.
    EXPECT_EQ(titles(model.valueChoices(0, kMood)), QStringList({"sad", "ok*", "happy", "NULL"}));
    EXPECT_FALSE(model.valueChoices(0, kName)) << "free text has no menu";
    // Row 1 was loaded with false. The star follows the pending text and matches it whatever its
    // case, so "TRUE" selects the entry true.
    model.setCellText(1, kFlag, "TRUE");
    EXPECT_EQ(titles(model.valueChoices(1, kFlag)), QStringList({"true*", "false", "NULL"}));

    // The server refuses a text for the type; another text is no problem at once, the same
    // text again is one.
    model.setCellText(0, kQty, "abc");
    // The refusal comes from the server, so there is nothing to read until the check has been
    // answered.
    awaitChecks(model);
    ASSERT_TRUE(model.cellProblem(0, kQty));
    EXPECT_TRUE(model.cellProblem(0, kQty)->contains("abc"))
        << model.cellProblem(0, kQty)->toStdString();
    EXPECT_EQ(model.cell(0, kQty).state, GridCellState::invalid);
    // The refused text is kept under its cell, which is how the model can tell a repeated text
    // from a new one.
    EXPECT_EQ(model.rejectedValues().value(CellRef::loaded(0, "qty")).value, "abc");
    model.setCellText(0, kQty, "12");
    EXPECT_FALSE(model.cellProblem(0, kQty)) << "before the new check ends";
    awaitChecks(model);
    EXPECT_FALSE(model.cellProblem(0, kQty));
    model.setCellText(0, kQty, "abc");
    EXPECT_TRUE(model.cellProblem(0, kQty)) << "the refused text is known at once";
    awaitChecks(model);
    EXPECT_TRUE(model.cellProblem(0, kQty));
    // The commit stops at the known problem, and its future still finishes. Just the start of the
    // message is compared, as the rest repeats what the server said.
    awaitFuture(model.commit());
    EXPECT_TRUE(model.editRefusal()->startsWith("Fix this value before committing: "));
    session->disconnect();
}

// A paste sends many checks at once; the session runs a few at a time. Every one answers,
// each cell ends with the answer for its last text, and checks of a closed tab are dropped
// without holding up the next tab's.
TEST(TableEditingPostgres, ManyChecksAtOnceAllAnswer) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    TableBrowserModel& model = *people.model;
    // The checks wait their turn behind this on the metadata connection: on a loaded machine
    // the first ones could otherwise have answered before the count is read.
    QCoro::Task<PGStatementResult> busy = session->metaQuery("SELECT pg_sleep(1)", std::nullopt);
    // The edits go round the three rows, so each cell gets a new text while its older checks still
    // wait. Row 0 takes 0, 3, … 39, row 1 takes 1, 4, … 37 and row 2 takes 2, 5, … 38. All texts
    // are "bad" plus the number except 37 and 39, which are plain integers.
    for (int i = 0; i < 40; ++i) {
        model.setCellText(i % 3, kQty,
                          i < 37 || i == 38 ? "bad" + QString::number(i) : QString::number(i));
    }
    // Each edit counts as a check of its own, even when a later text has already replaced the one
    // it asks about.
    EXPECT_EQ(model.runningChecks(), 40);
    runTask(std::move(busy), std::chrono::seconds(30), "the metadata connection's sleep");
    awaitChecks(model);
    // The answer for an older text must not mark the cell: "bad36" was refused for this row too,
    // but the cell now reads 39.
    EXPECT_FALSE(model.cellProblem(0, kQty)) << "row 0 ended with 39";
    EXPECT_FALSE(model.cellProblem(1, kQty)) << "row 1 ended with 37";
    ASSERT_TRUE(model.cellProblem(2, kQty)) << "row 2 ended with bad38";
    EXPECT_TRUE(model.cellProblem(2, kQty)->contains("bad38"))
        << model.cellProblem(2, kQty)->toStdString();

    // Leaves thirty checks unanswered, so that the tab is closed while they are still running or
    // waiting.
    for (int i = 0; i < 30; ++i) {
        model.setCellText(i % 3, kQty, "closed" + QString::number(i));
    }
    // Answers that arrive from here on have no model to go to, and they must not reach the
    // destroyed one.
    people.model.reset();
    std::unique_ptr<TableBrowserModel> next = people.open(people.relation);
    next->setCellText(0, kQty, "abc");
    // The new tab has its own count of running checks, so this waits for its single check and not
    // for those of the closed tab.
    awaitChecks(*next);
    EXPECT_TRUE(next->cellProblem(0, kQty));
    session->disconnect();
}

TEST(TableEditingPostgres, ACommitSavesNullsInsertsAndDeletions) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    TableBrowserModel& model = *people.model;
    // Grid rows count from 0 and ids from 1: row 0 is ann, row 1 bob and row 2 cid. The edits of
    // all kinds go out in one commit.
    model.setCellsToNull({{0, kQty}, {0, kMood}});
    model.setCellText(1, kName, "robert");
    model.deleteRows([] {
        GridIndexSet rows;
        rows.insert(2);
        return rows;
    }());
    // Columns that are not named stay at DEFAULT, so the server stores NULL for qty and mood and
    // false for ready.
    model.insertRow({{"id", EditValue::fromText("4")}, {"name", EditValue::fromText("dee")}});
    awaitChecks(model);
    awaitFuture(model.commit());
    ASSERT_FALSE(model.commitFailure()) << model.commitFailure()->message().toStdString();
    // A commit that succeeded starts a new load of the page; its rows can be compared once that
    // has ended.
    ASSERT_TRUE(awaitLoad(model));
    // Each coalesce turns NULL into "-". Without it one NULL would make the whole concatenation
    // NULL, and string_agg would leave that row out of the text.
    EXPECT_EQ(scalar(*session, "SELECT string_agg(id || ':' || name || ':' || coalesce(qty::text,"
                               " '-') || ':' || coalesce(mood::text, '-') || ':' || ready, ','"
                               " ORDER BY id) FROM " +
                                   people.table),
              "1:ann:-:-:false,2:robert:20:-:false,4:dee:-:-:false");
    EXPECT_EQ(model.result().rowCount, 3);
    EXPECT_EQ(model.editText(2, kName), "dee");
    // The page was replaced, so steps recorded against the old rows have to be gone.
    EXPECT_FALSE(people.undo.canUndo());
    session->disconnect();
}

TEST(TableEditingPostgres, AConflictKeepMyChangesCommitsAgainstTheCurrentRow) {
    VELTO_REQUIRE_PG_SESSION(session);
    // The second session plays the other user. It has to be a connection of its own, so that its
    // changes are committed behind the first one's back.
    VELTO_REQUIRE_PG_SESSION(other);
    People people(session);
    TableBrowserModel& model = *people.model;
    // This runs after the fixture has loaded its page, so the model still holds bob with 20 as the
    // loaded row.
    execute(*other, "UPDATE " + people.table + " SET name = 'theirs', qty = 99 WHERE id = 2");

    model.setCellText(1, kName, "mine");
    awaitChecks(model);
    awaitFuture(model.commit());
    // The commit's future ends normally even on a conflict; the outcome is read from the model. By
    // then the row has also been read again, so the conflict is complete.
    ASSERT_TRUE(model.commitFailure());
    EXPECT_EQ(model.commitFailure()->kind, CommitFailure::Kind::conflict);
    EXPECT_EQ(model.failedRow(), 1);
    EXPECT_FALSE(model.isCommitting());
    ASSERT_TRUE(model.rowConflict());
    EXPECT_TRUE(model.showsConflict());
    // A copy, because resolving the conflict below clears the one in the model.
    const RowConflict conflict = *model.rowConflict();
    EXPECT_EQ(conflict.row, 1);
    EXPECT_FALSE(conflict.isDeletion);
    EXPECT_FALSE(conflict.withoutKey);
    EXPECT_EQ(conflict.columns,
              QStringList({"id", "name", "qty", "flag", "ready", "mood", "twice", "serial"}));
    // The conflict holds three versions of the row: as it was loaded (bob), as the server has it
    // now (theirs) and the pending edits (mine).
    EXPECT_EQ(conflict.loaded.value("name"), std::optional<QString>("bob"));
    ASSERT_TRUE(conflict.current);
    EXPECT_EQ(conflict.current->value("name"), std::optional<QString>("theirs"));
    EXPECT_EQ(conflict.current->value("qty"), std::optional<QString>("99"));
    EXPECT_EQ(conflict.edits.value("name"), EditValue::fromText("mine"));
    // The server also changed qty, from 20 to 99, but this tab has no edit there, so name is the
    // one column both sides touched.
    EXPECT_EQ(conflict.columnsBothChanged(), QStringList({"name"}));

    // The sheet works on the model's pending-edits face.
    const std::shared_ptr<TableEditingAdapter> face = model.pendingEdits();
    // Hides the sheet while the conflict itself stays; the function from resolveConflict() then
    // brings the sheet back.
    model.setShowsConflict(false);
    const std::function<void()> resolve = face->resolveConflict();
    ASSERT_TRUE(resolve);
    resolve();
    EXPECT_TRUE(model.showsConflict());
    // The conversion compiles because the adapter is also a conflict resolver, so one object
    // serves both the edits and the sheet.
    const std::shared_ptr<RowConflictResolver> resolver = face;
    EXPECT_EQ(resolver->engine(), session->profile().engine());
    EXPECT_EQ(face->session(), session);

    const int64_t request = model.commitRequest();
    // Takes the server's row as the new loaded row and leaves the edits on top. The next commit is
    // then compared with "theirs" and 99, which is why it goes through.
    face->keepMine(conflict);
    EXPECT_FALSE(model.rowConflict());
    EXPECT_FALSE(model.showsConflict());
    EXPECT_FALSE(model.commitFailure());
    EXPECT_FALSE(model.failedRow());
    EXPECT_EQ(model.commitRequest(), request + 1) << "the view commits again";
    EXPECT_EQ(model.editText(1, kQty), "99") << "the edits stand on the server's row now";
    EXPECT_EQ(model.currentValue(1, kName), EditValue::fromText("mine"));
    awaitFuture(model.commit());
    EXPECT_FALSE(model.commitFailure());
    // Name comes from this tab and 99 from the other session: the commit did not write the old 20
    // back.
    EXPECT_EQ(scalar(*session, "SELECT name || ' ' || qty FROM " + people.table + " WHERE id = 2"),
              "mine 99");
    ASSERT_TRUE(awaitLoad(model));
    other->disconnect();
    session->disconnect();
}

TEST(TableEditingPostgres, UseTheirVersionDropsTheRowsEditsUndoably) {
    VELTO_REQUIRE_PG_SESSION(session);
    VELTO_REQUIRE_PG_SESSION(other);
    People people(session);
    TableBrowserModel& model = *people.model;
    // Row 0 is changed on the server and row 2 is deleted there, while row 1 stays as it was
    // loaded.
    execute(*other, "UPDATE " + people.table + " SET qty = 77 WHERE id = 1");
    execute(*other, "DELETE FROM " + people.table + " WHERE id = 3");

    model.setCellText(0, kQty, "11");
    model.setCellText(1, kName, "bobby");
    awaitChecks(model);
    awaitFuture(model.commit());
    ASSERT_TRUE(model.rowConflict());
    const RowConflict changed = *model.rowConflict();
    // The commit reports the conflict of row 0; the edit in row 1 has no part in it but stays
    // pending with it.
    EXPECT_EQ(changed.row, 0);
    // Drops the edits of the conflicting row alone and shows the server's 77 as its loaded value.
    model.useTheirs(changed);
    EXPECT_FALSE(model.rowConflict());
    EXPECT_FALSE(model.commitFailure());
    EXPECT_EQ(people.undo.undoActionName(), "Use Their Version");
    EXPECT_FALSE(model.changes().value(0, "qty"));
    EXPECT_EQ(model.editText(0, kQty), "77");
    EXPECT_EQ(model.changes().value(1, "name"), EditValue::fromText("bobby"));
    // Undo brings the dropped 11 back and redo drops it again.
    people.undo.undo();
    EXPECT_EQ(model.changes().value(0, "qty"), EditValue::fromText("11"));
    people.undo.redo();

    // A row someone deleted: no current values; Keep My Changes leaves the edits pending,
    // Keep Row drops the deletion and, with nothing else pending, reloads.
    model.discardChanges();
    model.deleteRows([] {
        GridIndexSet rows;
        rows.insert(2);
        return rows;
    }());
    awaitFuture(model.commit());
    ASSERT_TRUE(model.rowConflict());
    const RowConflict gone = *model.rowConflict();
    EXPECT_TRUE(gone.isDeletion);
    // There is no row left to read, so the conflict has no current version.
    EXPECT_FALSE(gone.current);
    model.keepMine(gone);
    EXPECT_FALSE(model.rowConflict());
    EXPECT_TRUE(model.changes().isDeleted(2));
    EXPECT_TRUE(model.commitFailure()) << "nothing else happens";
    // A small page can arrive before useTheirs returns, and its publication removes the
    // table's undo steps: watch the names as they come.
    QStringList names;
    QObject::connect(&people.undo, &UndoManager::changed,
                     [&] { names << people.undo.undoActionName(); });
    // The useTheirs call below may finish its reload before it returns, so the token is noted
    // first.
    const int64_t tokens = model.contentToken();
    model.useTheirs(gone);
    EXPECT_TRUE(names.contains("Keep Row")) << names.join(", ").toStdString();
    EXPECT_TRUE(model.changes().isEmpty());
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_GE(model.contentToken(), tokens + 3) << "the row is gone: the page is read again";
    // Id 3 is gone from the fresh page, which leaves ids 1 and 2.
    EXPECT_EQ(model.result().rowCount, 2);
    other->disconnect();
    session->disconnect();
}

TEST(TableEditingPostgres, RowsAddressedByCtidCommitAndConflictWithoutAKey) {
    VELTO_REQUIRE_PG_SESSION(session);
    VELTO_REQUIRE_PG_SESSION(other);
    People people(session, false);
    TableBrowserModel& model = *people.model;
    // A ctid is unique only inside one physical table. With partitions or child tables the same
    // ctid can occur several times, and tableoid tells which table is meant.
    EXPECT_EQ(model.addressColumnNames(), QStringList({"ctid", "tableoid"}));
    ASSERT_TRUE(model.addressIndex());
    EXPECT_EQ(model.resultColumnIndex("ctid"), int(*model.addressIndex()));
    EXPECT_FALSE(model.editBlockReason());
    model.setCellText(0, kName, "annie");
    awaitChecks(model);
    awaitFuture(model.commit());
    ASSERT_FALSE(model.commitFailure()) << model.commitFailure()->message().toStdString();
    // An UPDATE in PostgreSQL writes a new version of the row with a new ctid, so the page has to
    // be read again before the next edit can address it.
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(scalar(*session, "SELECT name FROM " + people.table + " WHERE id = 1"), "annie");

    // Every row moves: whichever row is edited was changed meanwhile.
    execute(*other, "UPDATE " + people.table + " SET qty = 5");
    model.setCellText(1, kName, "b");
    awaitChecks(model);
    awaitFuture(model.commit());
    ASSERT_TRUE(model.rowConflict());
    // The old ctid no longer finds the row and there is no key to look it up by, so the conflict
    // cannot show what the row holds now.
    EXPECT_TRUE(model.rowConflict()->withoutKey);
    EXPECT_FALSE(model.rowConflict()->current);
    EXPECT_EQ(model.commitFailure()->kind, CommitFailure::Kind::conflict);
    other->disconnect();
    session->disconnect();
}

TEST(TableEditingPostgres, ACommitInsideAnOpenTransactionStaysInIt) {
    VELTO_REQUIRE_PG_SESSION(session);
    People people(session);
    TableBrowserModel& model = *people.model;
    // The user's transaction is open before the commit starts, so the commit has to work inside it
    // and leave it open.
    runTask(session->beginTransaction(std::nullopt, false));
    model.setCellText(1, kName, "bobby");
    awaitChecks(model);
    // The future is kept and not awaited: the lines up to awaitFuture(running) must see the model
    // while the commit is under way.
    QFuture<void> running = model.commit();
    // While it runs every edit is refused and a second commit does nothing.
    EXPECT_TRUE(model.isCommitting());
    EXPECT_EQ(model.pageBlockReason(), QString::fromUtf8("Saving changes…"));
    model.insertRow();
    EXPECT_EQ(model.editRefusal(), QString::fromUtf8("Saving changes…"));
    model.setCellText(0, kName, "ignored");
    // Neither the refused insert nor the refused text was recorded: row 1's edit is still the one
    // update.
    EXPECT_EQ(model.changes().updates.size(), 1);
    EXPECT_TRUE(model.commit().isFinished());
    awaitFuture(running);
    EXPECT_FALSE(model.commitFailure());
    // The commit has succeeded and the transaction is still open; ending it remains the user's
    // choice.
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::inTransaction);
    // The false ends the transaction with a rollback, which takes the saved name back to bob.
    runTask(session->endTransaction(false));
    EXPECT_EQ(scalar(*session, "SELECT name FROM " + people.table + " WHERE id = 2"), "bob")
        << "rolled back with the user's transaction";
    // The load that followed the commit has to end before the session is disconnected.
    ASSERT_TRUE(awaitLoad(model));
    session->disconnect();
}

// Needs no server: the session is made from a bare profile, and the test neither connects it nor
// loads the page, so the tab has no structure yet.
TEST(TableEditing, MongoDBAndRedisRowsAreNotEditableYet) {
    struct Row {
        DatabaseEngine engine;
        QString text;
    };
    const Row rows[] = {
        // Redis keys are editable (TableRedisTests.cpp): this tab only lacks its structure.
        {DatabaseEngine::redis, QString::fromUtf8("Still loading the table’s structure…")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.engine.rawValue().toStdString());
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.setEngine(row.engine);
        auto session = DatabaseSession::create(profile, PGConnectionConfig());
        CatalogRelation relation;
        relation.schemaName = "db0";
        relation.name = "things";
        TableBrowserModel model(session, relation, {}, 100);
        EXPECT_EQ(model.editBlockReason(), row.text);
        model.insertRow();
        EXPECT_EQ(model.editRefusal(), row.text);
        EXPECT_TRUE(model.changes().isEmpty());
        // The refused insert leaves no traces beside the change set either.
        EXPECT_TRUE(model.unplacedRows().isEmpty());
        EXPECT_TRUE(model.restoredBaselines().isEmpty());
    }
}

TEST(TableEditingMariaDB, ATableWithoutAKeyIsEditedByItsWholeRow) {
    // MySQL and MariaDB pages carry no row address: rows without a key are matched by
    // every loaded value, so such a page never lost a key it never had.
    auto session = mariadbSession();
    if (!session) {
        // On the CI machine a missing server is a failure, since a skip there would let the test
        // drop out unnoticed.
        if (inCI()) {
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";
    }
    const QString table = uniqueName("velto_te_loose");
    execute(*session, "CREATE TABLE " + table + " (body varchar(20), score int)");
    execute(*session, "INSERT INTO " + table + " VALUES ('a', 1), ('b', 2)");
    // In MySQL and MariaDB a schema is a database, so the profile's database name stands where
    // PostgreSQL has "public".
    const CatalogRelation relation = reloadAndFind(*session, session->profile().database, table);
    {
        // The inner block ends the model before its table is dropped and the session is
        // disconnected.
        TableBrowserModel model(session, relation, {}, 100);
        model.reload();
        ASSERT_TRUE(awaitLoad(model));
        ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded);
        // The table can be edited although the page has no address column.
        EXPECT_FALSE(model.addressIndex());
        EXPECT_FALSE(model.editBlockReason());
        // Without a key the order of the two rows is not fixed, so the row of 'a' is looked up by
        // its text.
        const int row = model.editText(0, 0) == "a" ? 0 : 1;
        model.setCellText(row, 1, "10");
        awaitChecks(model);
        awaitFuture(model.commit());
        EXPECT_FALSE(model.commitFailure());
        ASSERT_TRUE(awaitLoad(model));
    }
    EXPECT_EQ(scalar(*session, "SELECT score FROM " + table + " WHERE body = 'a'"), "10");
    execute(*session, "DROP TABLE " + table);
    session->disconnect();
}
