// The structure model without a server: new tables per engine, the columns grid, column
// naming and key lists, the shapes a type text may have, and the changes no statement makes.

#include "Velto/structure/StructureModel.h"
#include "Velto/table/TableTab.h"
#include "Velto/table/tests/TableTestSupport.h"

#include "VeltoCore/session/DatabaseSession.h"

#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

using Field = StructureModel::Field;
using Section = StructureModel::Section;

/// A session of that engine that never connects: the model reads its profile only.
std::shared_ptr<DatabaseSession> offlineSession(DatabaseEngine engine) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(engine);
    profile.readOnlyOverride = false;
    return DatabaseSession::create(profile, PGConnectionConfig());
}

CatalogSchema schemaNamed(const QString& name) {
    CatalogSchema schema;
    schema.oid = 1;
    schema.name = name;
    return schema;
}

// Lists the draft's columns in order without looking at isDropped. A dropped loaded column would
// still be named here, while a dropped new one is gone from the draft and so from the list.
QStringList columnNames(const StructureModel& model) {
    QStringList names;
    for (const ColumnDesign& column : model.draft().columns) {
        names.append(column.name);
    }
    return names;
}

} // namespace

TEST(StructureModel, NewSQLiteTableStartsWithItsRowidKey) {
    // Declared before the session, so the folder is removed after the test's own handles to the
    // database in it are gone.
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.sqlite"));
    // A schema without a relation puts the model in creating mode, where it makes a starting
    // column and key by itself.
    StructureModel model(session, schemaNamed("main"));
    EXPECT_TRUE(model.isCreating());
    // The starting column and key belong to the baseline as well as to the draft, so an untouched
    // new table has no changes to save.
    EXPECT_EQ(model.draft(), model.original());
    ASSERT_EQ(model.rowCount(), 1);
    const ColumnDesign& id = model.draft().columns.first();
    EXPECT_TRUE(id.isNotNull);
    EXPECT_EQ(id.identity, ColumnIdentity::byDefault);
    EXPECT_EQ(model.cell(0, int(Field::name)).text, "id");
    EXPECT_EQ(model.cell(0, int(Field::type)).text, "integer");
    EXPECT_EQ(model.cell(0, int(Field::notNull)).text, "NOT NULL");
    EXPECT_EQ(model.cell(0, int(Field::key)).text, "PK");
    // Compares the whole cell, not just its text, so a change to its flags or state fails here
    // too.
    EXPECT_EQ(model.cell(0, int(Field::defaultValue)),
              (GridCell{"rowid", false, true, GridCellState::normal}));
    EXPECT_EQ(model.draft().constraints.first().definition, "PRIMARY KEY (id)");
    // No "Comment" column on SQLite; a new table's rows are not marked inserted.
    QStringList ids;
    for (const GridColumn& column : model.columns()) {
        ids.append(column.id);
    }
    EXPECT_EQ(ids, QStringList({"structure.name", "structure.type", "structure.notNull",
                                "structure.defaultValue", "structure.key"}));
    EXPECT_EQ(model.rowState(0), GridCellState::normal);
    EXPECT_FALSE(model.keepsComments());
    // The column is already numbered as the rowid, so offering generated values for it is refused,
    // and so is editing its default.
    EXPECT_FALSE(model.canGenerateValues(id));
    EXPECT_EQ(model.cellBlockReason(0, Field::defaultValue),
              QString::fromUtf8("“id” is the rowid: SQLite numbers it."));
}

TEST(StructureModel, AddColumnTakesTheFirstFreeName) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.sqlite"));
    UndoManager undo;
    StructureModel model(session, schemaNamed("main"));
    model.setUndoManager(&undo);
    model.addColumn();
    // Renaming the first added column to "new_column_2" frees "new_column" and takes the next
    // name. The second add therefore gets "new_column", and the third finds both taken and gets
    // "new_column_3".
    model.setCellText(1, Field::name, "new_column_2");
    model.addColumn();
    model.addColumn();
    EXPECT_EQ(columnNames(model),
              QStringList({"id", "new_column_2", "new_column", "new_column_3"}));
    EXPECT_EQ(model.draft().columns.last().type, "TEXT");
    // Each add asks the grid to focus the new row's name cell: the fourth row, index 3, in column
    // 0.
    EXPECT_EQ(model.requestedFocus()->position, (GridPosition{3, 0}));
    EXPECT_EQ(undo.undoActionName(), "Add Column");
    // Three adds and one rename. The starting id column is no undo step.
    EXPECT_EQ(undo.stepCount(&model), 4);
}

TEST(StructureModel, SQLiteTableDesignAndGrid) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.sqlite"));
    execute(*session, "CREATE TABLE artist (id INTEGER PRIMARY KEY, name TEXT NOT NULL, born "
                      "INTEGER DEFAULT 1900)");
    // The table was made by plain SQL, so the catalog has to be reloaded before the relation can
    // be found.
    const CatalogRelation relation = reloadAndFind(*session, "main", "artist");
    StructureModel model(session, relation);
    EXPECT_EQ(columnNames(model), QStringList({"id", "name", "born"}));
    EXPECT_EQ(model.columns().size(), 5);
    EXPECT_EQ(model.cell(0, int(Field::key)).text, "PK");
    EXPECT_EQ(model.cell(2, int(Field::defaultValue)).text, "1900");
    EXPECT_EQ(model.sections(),
              QList<Section>({Section::columns, Section::indexes, Section::constraints,
                              Section::triggers, Section::details, Section::definition}));
    EXPECT_EQ(model.sectionCount(Section::columns), 3);
    EXPECT_EQ(model.sectionCount(Section::triggers), 0);
    // No count is different from a count of 0: Triggers can hold items and has none, while Details
    // isn't a list at all.
    EXPECT_EQ(model.sectionCount(Section::details), std::nullopt);

    model.setCellText(1, Field::name, "title");
    // The modified mark belongs to the cell whose value differs, so the type cell beside the
    // renamed one stays normal.
    EXPECT_EQ(model.cell(1, int(Field::name)).state, GridCellState::modified);
    EXPECT_EQ(model.cell(1, int(Field::type)).state, GridCellState::normal);
    // A loaded column stays in the grid as a deleted row, so the row numbers after it don't shift
    // and the drop can be taken back.
    model.dropColumns({2});
    EXPECT_EQ(model.rowState(2), GridCellState::deleted);
    // One rename and one drop, on two different columns.
    EXPECT_EQ(model.changeCount(), 2);
    // A reload keeps pending changes; without them it rebuilds and forgets the undo steps.
    model.reload(relation);
    EXPECT_EQ(model.draft().columns[1].name, "title");
    model.discardChanges();
    EXPECT_EQ(model.draft(), model.original());
}

TEST(StructureModel, NewCollectionHasNoColumnsAndFields) {
    auto session = offlineSession(DatabaseEngine::mongodb);
    // The engine decides what a new table starts with. For a collection that is neither a column
    // nor a key, and the Triggers section is left out.
    StructureModel model(session, schemaNamed("app"));
    EXPECT_TRUE(model.draft().columns.isEmpty());
    EXPECT_TRUE(model.draft().constraints.isEmpty());
    EXPECT_EQ(model.sections(),
              QList<Section>({Section::columns, Section::indexes, Section::constraints,
                              Section::details, Section::definition}));
    EXPECT_EQ(model.sectionTitle(Section::columns), "Fields");
    // The add is turned down with a refusal text for the user to read, not with a return value or
    // an exception.
    model.addColumn();
    EXPECT_EQ(model.refusal(), QString::fromUtf8("A collection’s fields are whatever its documents "
                                                 "hold: add one to a document in Data."));
}

TEST(StructureModel, NewKeyListsAreQuotedInTheTablesDialect) {
    auto session = offlineSession(DatabaseEngine::mysql);
    StructureModel model(session, schemaNamed("shop"));
    EXPECT_EQ(model.draft().columns.first().type, "bigint");
    EXPECT_EQ(model.cell(0, int(Field::defaultValue)).text, "auto_increment");
    // "order" is a reserved word, so the key list that follows the rename has to quote it, and
    // MySQL does so with backticks. An unquoted name would make the key's SQL invalid.
    model.setCellText(0, Field::name, "order");
    EXPECT_EQ(model.draft().constraints.first().definition, "PRIMARY KEY (`order`)");
    // The key cell still finds its column, so the quoted name in the definition is matched against
    // the bare name of the column.
    EXPECT_EQ(model.cell(0, int(Field::key)).text, "PK");
    // Dropping the new column takes its new key along.
    model.addColumn();
    // Unlike a loaded column, a new one leaves the draft at once, as there is nothing in the
    // database to drop. What remains is "new_column" without any key.
    model.dropColumns({0});
    EXPECT_EQ(columnNames(model), QStringList({"new_column"}));
    EXPECT_TRUE(model.draft().constraints.isEmpty());
}

// The check is static and sees just the text and the dialect, so it judges the form of a type and
// can't tell whether such a type exists.
TEST(StructureModel, TypeShapes) {
    struct Row {
        const char* text;
        SQLDialect dialect;
        bool shaped;
    };
    // The accepted rows cover modifiers, arrays, multi-word types and quoted or schema-qualified
    // names. The refused ones end the type and go on with something else, call a function, hold a
    // comment or a cast, or leave a bracket, quote or name open. The dialect matters as well: an
    // enum with its values passes for MySQL and fails for PostgreSQL.
    const Row rows[] = {
        {"integer", SQLDialect::postgres, true},
        {"character varying(255)", SQLDialect::postgres, true},
        {"numeric(10, -2)", SQLDialect::postgres, true},
        {"timestamp(3) with time zone", SQLDialect::postgres, true},
        {"int[]", SQLDialect::postgres, true},
        {"int[3][3]", SQLDialect::postgres, true},
        {"public.\"My Type\"", SQLDialect::postgres, true},
        {"interval day to second(3)", SQLDialect::postgres, true},
        {"int(11) unsigned", SQLDialect::mysql, true},
        {"enum('a','b''c')", SQLDialect::mysql, true},
        {"`my type`", SQLDialect::mysql, true},
        {"nvarchar(max)", SQLDialect::mssql, true},
        {"[dbo].[phone]", SQLDialect::mssql, true},
        {"int; DROP TABLE t", SQLDialect::postgres, false},
        {"text, pg_terminate_backend(1)", SQLDialect::postgres, false},
        {"int from pg_sleep(1)", SQLDialect::postgres, false},
        {"numeric(pg_sleep(1))", SQLDialect::postgres, false},
        {"int -- note", SQLDialect::postgres, false},
        {"int /* note */", SQLDialect::postgres, false},
        {"enum('a')", SQLDialect::postgres, false},
        {"int)", SQLDialect::postgres, false},
        {"numeric(10", SQLDialect::postgres, false},
        {"\"open", SQLDialect::postgres, false},
        {"int::text", SQLDialect::postgres, false},
        {"public.", SQLDialect::postgres, false},
        {"", SQLDialect::postgres, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(StructureModel::isTypeShaped(QString::fromUtf8(row.text), row.dialect),
                  row.shaped);
    }
}

TEST(StructureModel, ChangesNoStatementMakesAreRefusedNotSaved) {
    // A MongoDB rename made no statement, and the commit used to take the draft as the new
    // baseline as if it had been saved.
    auto session = offlineSession(DatabaseEngine::mongodb);
    // A relation with an oid and a name stands for a collection that exists, so renaming it is a
    // change to a baseline and not part of creating one.
    CatalogRelation relation =
        CatalogRelation::placeholder(schemaNamed("app"), SQLDialect::mongodb);
    relation.oid = 7;
    relation.name = "orders";
    StructureModel model(session, relation);
    model.renameTable("sales");
    // runTask drives the commit to its end, so the refusal is set by the time it is read.
    runTask(model.commit());
    EXPECT_EQ(model.refusal(),
              QString::fromUtf8("MongoDB can’t save these changes: a collection’s name and "
                                "fields aren’t changed through its structure, only its indexes. "
                                "Discard the other changes to go on."));
    // A refused commit touches neither side. The user's new name stays in the draft and the old
    // one in the baseline, so the change still counts as pending.
    EXPECT_EQ(model.draft().name, "sales");
    EXPECT_EQ(model.original().name, "orders");

    // MySQL writes no statement for a new generation expression.
    auto mysql = offlineSession(DatabaseEngine::mysql);
    CatalogRelation table = CatalogRelation::placeholder(schemaNamed("shop"), SQLDialect::mysql);
    table.oid = 8;
    table.name = "items";
    StructureModel items(mysql, table);
    // The session is offline and can't load columns, so the test copies the baseline, adds two
    // columns and hands it back through reset(), which makes it both draft and baseline.
    TableDesign loaded = items.original();
    loaded.columns.append(ColumnDesign::make(QUuid::createUuid(), 1, "price", "int"));
    loaded.columns.append(ColumnDesign::make(QUuid::createUuid(), 2, "total", "int", false,
                                             "price * 2", std::nullopt, std::nullopt,
                                             ColumnGeneration::stored));
    items.reset(loaded);
    const QUuid total = loaded.columns[1].id;
    // Goes through edit() with a function on the draft and finds the column by its id, which stays
    // the same whatever its position or name.
    items.edit("Change Default", [total](TableDesign& d) {
        for (ColumnDesign& c : d.columns) {
            if (c.id == total) {
                c.defaultExpression = "price * 3";
            }
        }
    });
    // The draft differs from the baseline and yet yields no SQL. A commit that took an empty list
    // for "nothing to do" would lose the change silently, so it must refuse with a reason.
    EXPECT_TRUE(items.statements().isEmpty());
    runTask(items.commit());
    EXPECT_EQ(items.refusal(),
              QString::fromUtf8("“total” is generated, and MySQL can’t change its expression "
                                "here. Drop the column and add it again instead."));
    EXPECT_FALSE(items.draft() == items.original());
}

TEST(StructureModel, BlockReasonsByRelation) {
    auto session = offlineSession(DatabaseEngine::postgres);
    CatalogRelation view =
        CatalogRelation::placeholder(schemaNamed("public"), SQLDialect::postgres);
    view.kind = RelationKind::materializedView;
    StructureModel model(session, view);
    EXPECT_EQ(model.editBlockReason(),
              QString::fromUtf8("A materialized view’s columns come from its definition. Change "
                                "that instead."));
    // A materialized view can have indexes, but it gets no Constraints and no Triggers section.
    EXPECT_EQ(model.sections(), QList<Section>({Section::columns, Section::indexes,
                                                Section::details, Section::definition}));
    // This column is never added to the model: canGenerateValues judges the column it is given.
    // Changing the type from integer to numeric is enough to turn the answer around.
    ColumnDesign column = ColumnDesign::make(QUuid(), std::nullopt, "n", "integer");
    EXPECT_TRUE(model.canGenerateValues(column));
    column.type = "numeric";
    EXPECT_FALSE(model.canGenerateValues(column));
}

TEST(StructureModel, TheTableTabMakesAndAsksItsStructureModel) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.sqlite"));
    execute(*session, "CREATE TABLE artist (id INTEGER PRIMARY KEY, name TEXT)");
    const CatalogRelation relation = reloadAndFind(*session, "main", "artist");
    UndoManager undo;
    EditedTable tab(session, relation, {}, 20);
    // Equipping the tab creates no structure model yet: structure() is still null afterwards, and
    // the first switch to structure mode makes it.
    TableTab::equip(tab);
    tab.setUndoManager(&undo);
    int interactions = 0;
    tab.setOnInteraction([&interactions] { ++interactions; });
    EXPECT_FALSE(tab.structure());
    tab.setMode(TableTabModel::Mode::structure);
    StructureModel* model = tab.structure();
    ASSERT_TRUE(model);
    EXPECT_FALSE(tab.hasStructureEdits());

    model->setCellText(1, Field::name, "title");
    EXPECT_TRUE(tab.hasStructureEdits());
    EXPECT_TRUE(tab.hasUnsavedChanges());
    EXPECT_EQ(tab.unsavedWorkCount(), 1);
    // One edit reports one interaction, and switching the mode before it reported none.
    EXPECT_EQ(interactions, 1);
    // The undo manager was given to the tab, so finding the step here shows that the tab passes it
    // on to the model it made.
    EXPECT_EQ(undo.undoActionName(), "Rename Column");
    // Row edits waiting on the data side stop the structure commit.
    tab.setPendingRows(1);
    runTask(model->commit());
    EXPECT_EQ(model->refusal(), "Commit or discard the unsaved changes in Data first: they were "
                                "made against the current columns.");
    // In structure mode this discards the structure edits, as the next check shows.
    tab.discardCurrentChanges();
    EXPECT_FALSE(tab.hasStructureEdits());
    // The same model for the tab's life.
    tab.setMode(TableTabModel::Mode::data);
    tab.setMode(TableTabModel::Mode::structure);
    // Compares pointers: a model made anew on each switch would lose its pending edits whenever
    // the user looked at Data.
    EXPECT_EQ(tab.structure(), model);
}

TEST(StructureModel, NewKeysFollowRenamesAndDropsOfTheirColumns) {
    auto session = offlineSession(DatabaseEngine::postgres);
    UndoManager undo;
    StructureModel model(session, schemaNamed("public"));
    model.setUndoManager(&undo);
    model.addColumn();
    model.edit("Add Constraint", [](TableDesign& d) {
        // Written without a space after the comma on purpose, so that rewriting the list gives a
        // different text even when no name changes.
        d.constraints.first().definition = "PRIMARY KEY (id,new_column)";
        d.constraints.append(ConstraintDesign::make(QUuid::createUuid(), "positive",
                                                    ConstraintKind::check, "CHECK (id > 0)"));
    });
    // Counts from here, so the add and the constraint edit above don't matter to the checks that
    // follow.
    const int steps = undo.stepCount(&model);
    // The same name again: only the key list's spacing changes, and that is an edit.
    model.setCellText(0, Field::name, "id");
    EXPECT_EQ(model.draft().constraints.first().definition, "PRIMARY KEY (id, new_column)");
    EXPECT_EQ(undo.stepCount(&model), steps + 1);
    EXPECT_EQ(undo.undoActionName(), "Rename Column");
    // The list now has its regular spacing, so the same rename leaves the draft as it was. An edit
    // without effect must not add a step, or undo would seem to do nothing.
    model.setCellText(0, Field::name, "id");
    EXPECT_EQ(undo.stepCount(&model), steps + 1);

    // A capital and a space both call for quotes in PostgreSQL, while new_column next to it stays
    // bare. The key list is rewritten name by name.
    model.setCellText(0, Field::name, "Order Id");
    EXPECT_EQ(model.draft().constraints.first().definition,
              "PRIMARY KEY (\"Order Id\", new_column)");
    EXPECT_EQ(model.cell(0, int(Field::key)).text, "PK");
    // Dropping a new column takes the new key that lists it, not the CHECK that names it.
    model.dropColumns({1});
    ASSERT_EQ(model.draft().constraints.size(), 1);
    EXPECT_EQ(model.draft().constraints.first().name, "positive");
    EXPECT_EQ(undo.undoActionName(), "Drop Column");
    // The key went in the same step as its column, so a single undo brings both back.
    undo.undo();
    EXPECT_EQ(model.draft().constraints.size(), 2);
}

TEST(StructureModel, ColumnEditStepsPutBackTheWholeDraft) {
    // A step of a column edit keeps only that column: undo and redo must still give back
    // exactly the draft before and after each edit, and name the rows the grid re-measures.
    auto session = offlineSession(DatabaseEngine::postgres);
    CatalogRelation relation =
        CatalogRelation::placeholder(schemaNamed("public"), SQLDialect::postgres);
    relation.oid = 9;
    relation.name = "items";
    UndoManager undo;
    StructureModel model(session, relation);
    model.setUndoManager(&undo);
    TableDesign loaded = model.original();
    for (qint16 n = 1; n <= 4; ++n) {
        loaded.columns.append(
            ColumnDesign::make(QUuid::createUuid(), n, "c" + QString::number(n), "integer"));
    }
    // Makes the four columns the baseline, so that undoing every step must end at original()
    // exactly.
    model.reset(loaded);
    const QUuid second = loaded.columns[1].id;
    struct Step {
        const char* name;
        std::function<void()> edit;
        std::optional<QList<int>> rows; ///< absent: any row may have changed
    };
    // The steps build on each other and can't be reordered: row 4 exists once the column is added,
    // the key names "extra" after its rename, and the last step restores a column that the fourth
    // one dropped. An empty row list says that no row changed, which is not the same as an absent
    // one.
    const Step steps[] = {
        {"rename a column", [&] { model.setCellText(1, Field::name, "renamed"); }, QList<int>{1}},
        {"a default", [&] { model.setCellText(2, Field::defaultValue, "7"); }, QList<int>{2}},
        {"not null", [&] { model.setNotNull(second, "Set NOT NULL", true); }, QList<int>{1}},
        {"drop two loaded columns",
         [&] {
             model.dropColumns({0, 3});
         },
         QList<int>{0, 3}},
        {"rename the table", [&] { model.renameTable("goods"); }, QList<int>{}},
        {"add a column", [&] { model.addColumn(); }, std::nullopt},
        {"rename the new column", [&] { model.setCellText(4, Field::name, "extra"); },
         QList<int>{4}},
        {"a new key",
         [&] {
             model.edit("Add Constraint", [](TableDesign& d) {
                 d.constraints.append(ConstraintDesign::make(QUuid::createUuid(), QString(),
                                                             ConstraintKind::primaryKey,
                                                             "PRIMARY KEY (extra)"));
             });
         },
         std::nullopt},
        {"restore a dropped column", [&] { model.dropColumns({3}); }, QList<int>{3}},
    };
    // drafts[i] is the draft before step i and drafts[i + 1] the one after it, so the list ends up
    // one longer than the steps.
    QList<TableDesign> drafts{model.draft()};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int64_t token = model.contentToken();
        step.edit();
        // Exactly one token per edit. The row list is valid from the token in "since", so an edit
        // that moved the token twice would leave a reader unable to tell whether it had missed a
        // change.
        ASSERT_EQ(model.contentToken(), token + 1);
        EXPECT_FALSE(model.draft() == drafts.last());
        if (step.rows) {
            ASSERT_TRUE(model.changedRows());
            EXPECT_EQ(model.changedRows()->since, token);
            EXPECT_EQ(model.changedRows()->rows, *step.rows);
        } else {
            EXPECT_FALSE(model.changedRows());
        }
        drafts.append(model.draft());
    }
    EXPECT_EQ(undo.stepCount(&model), int(std::size(steps)));
    // The last draft is the current one, so the first undo must give the one before it: with 9
    // steps and 10 drafts, i runs from 8 down to 0.
    for (qsizetype i = drafts.size() - 2; i >= 0; --i) {
        SCOPED_TRACE(steps[i].name);
        undo.undo();
        EXPECT_EQ(model.draft(), drafts[i]);
    }
    EXPECT_EQ(model.draft(), model.original());
    EXPECT_FALSE(model.hasChanges());
    for (qsizetype i = 1; i < drafts.size(); ++i) {
        SCOPED_TRACE(steps[i - 1].name);
        undo.redo();
        EXPECT_EQ(model.draft(), drafts[i]);
        const auto& rows = steps[i - 1].rows;
        // Redo must report rows just as the first edit did, including reporting none at all where
        // any row may have changed.
        EXPECT_EQ(model.changedRows().has_value(), rows.has_value());
        if (rows && model.changedRows()) {
            EXPECT_EQ(model.changedRows()->rows, *rows);
        }
    }
    // The same value again is no edit and no step.
    model.setCellText(1, Field::name, "renamed");
    EXPECT_EQ(undo.stepCount(&model), int(std::size(steps)));
}
