// The structure model against the local PostgreSQL server, through the real session: every
// edit undone and redone under its name, the refusals, the type check, the transaction-bound
// problems, and tables altered and created by a commit.

#include "Velto/structure/StructureModel.h"
#include "Velto/table/tests/TableTestSupport.h"

#include "VeltoCore/session/DatabaseSession.h"

using namespace velto;
using namespace velto::test;

namespace {

using Field = StructureModel::Field;

/// public.<name> (id key, name, email, qty with a check), an index on name and 3 rows.
struct PostgresTable {
    // Shared ownership keeps the session alive until the destructor body has run its DROP, even if
    // the test has let go of its own pointer by then.
    std::shared_ptr<DatabaseSession> session;
    // Set before the CREATE statement runs, so the destructor has a name to drop even when a later
    // step of makeTable throws.
    QString name;
    // The catalog entry as it was right after creation. It does not follow later ALTERs, so a test
    // that changes the table on the server has to read the relation again.
    CatalogRelation relation;

    // Runs when the owning unique_ptr leaves scope, which includes a failed ASSERT returning early
    // from the test. IF EXISTS covers a table that was not created.
    ~PostgresTable() {
        if (session && !name.isEmpty()) {
            execute(*session, "DROP TABLE IF EXISTS public." + name);
        }
    }
};

// The rows matter to the tests. Every qty is positive, so the check holds. The values 'a' and
// 'x@y' each occur twice, so a unique index on name or email has to fail. The column order id,
// name, email, qty is also relied on when a commit's result is read back by position.
std::unique_ptr<PostgresTable> makeTable(std::shared_ptr<DatabaseSession> session) {
    auto table = std::make_unique<PostgresTable>();
    table->session = std::move(session);
    table->name = uniqueName("st");
    // Every %1 takes the same unique name. For a table st_1 the check is st_1_qty and the index
    // st_1_name, and the tests rebuild these names from the table name to find them.
    execute(*table->session,
            QString("CREATE TABLE public.%1 (id integer PRIMARY KEY, name text, email text,"
                    " qty integer, CONSTRAINT %1_qty CHECK (qty > 0));"
                    "CREATE INDEX %1_name ON public.%1 (name);"
                    "INSERT INTO public.%1 VALUES (1, 'a', 'x@y', 1), (2, 'a', 'x@y', 2),"
                    " (3, 'b', 'z@y', 3)")
                .arg(table->name));
    table->relation = reloadAndFind(*table->session, "public", table->name);
    return table;
}

// Searches the draft, not the original, so a renamed column is found under its new name. A dropped
// column keeps its row there: the Restore Column case finds email again after dropping it.
int rowNamed(const StructureModel& model, const QString& name) {
    for (int i = 0; i < model.draft().columns.size(); ++i) {
        if (model.draft().columns[i].name == name) {
            return i;
        }
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still
    // be returned; -1 is no row of the draft.
    ADD_FAILURE() << "no column " << name.toStdString();
    return -1;
}

// The name has to be one the draft holds at that moment: once email is renamed to mail, the column
// is found as mail. The id, unlike the name, suits calls that outlast a rename.
QUuid idOf(const StructureModel& model, const QString& name) {
    return model.draft().columns[rowNamed(model, name)].id;
}

// Each call makes a fresh id. A caller that needs to refer to the index later, for example as the
// target of a problem, keeps the returned design instead of calling again.
IndexDesign newIndex(const QString& name, const QString& key, bool concurrently,
                     bool unique = false) {
    return IndexDesign::make(QUuid::createUuid(), name, {key}, unique, QString(), std::nullopt,
                             concurrently);
}

// Looks in every schema, and pg_class also lists indexes and other relations. Comparing the count
// with 1 is enough because the names asked for come from uniqueName.
bool tableExists(DatabaseSession& session, const QString& name) {
    return scalar(session, "SELECT count(*) FROM pg_class WHERE relname = '" + name + "'") ==
           QStringLiteral("1");
}

} // namespace

// Runs a table of edits through one cycle: prepare, act, undo, redo. Every case gets its own model
// and undo manager over the same relation, and nothing is committed, so the server table stays as
// created and the cases do not influence each other.
TEST(StructurePostgres, EveryEditUndoesAndRedoesUnderItsName) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);

    struct Case {
        // Serves as the trace label and as the exact undo and redo name expected, so it must match
        // the model's wording.
        const char* name;
        std::function<void(StructureModel&)> prepare; ///< steps before the one undone
        // Must change the draft, and do so in exactly one undo step with one onEdit call.
        std::function<void(StructureModel&)> act;
    };
    const auto none = [](StructureModel&) {};
    const auto addNew = [](StructureModel& m) { m.addColumn(); };
    const QString index = table->name + "_name";
    const QString check = table->name + "_qty";
    // Takes the model as an argument and searches it when the step runs, because each case builds
    // a new model. A null id means that the draft has no such index.
    auto indexID = [index](const StructureModel& m) {
        for (const IndexDesign& i : m.draft().indexes) {
            if (i.name == index) {
                return i.id;
            }
        }
        return QUuid();
    };
    auto checkID = [check](const StructureModel& m) {
        for (const ConstraintDesign& c : m.draft().constraints) {
            if (c.name == check) {
                return c.id;
            }
        }
        return QUuid();
    };
    // Several labels share one call, and the state decides which applies. Dropping an existing
    // column, index or constraint marks it as dropped; the same call on a marked one restores it;
    // on an index or constraint added in this draft it removes the entry. The prepare step brings
    // about the state that the label needs.
    const std::vector<Case> cases = {
        {"Add Column", none, addNew},
        {"Rename Column", none,
         [](StructureModel& m) { m.setCellText(rowNamed(m, "name"), Field::name, "title"); }},
        {"Change Type", none,
         [](StructureModel& m) { m.setCellText(rowNamed(m, "qty"), Field::type, "bigint"); }},
        {"Change Default", none,
         [](StructureModel& m) { m.setCellText(rowNamed(m, "qty"), Field::defaultValue, "1"); }},
        {"Change Comment", none,
         [](StructureModel& m) { m.setCellText(rowNamed(m, "email"), Field::comment, "mail"); }},
        {"Set NOT NULL", none,
         [](StructureModel& m) { m.chooseNotNull(rowNamed(m, "name"), "t"); }},
        {"Allow NULL", none, [](StructureModel& m) { m.chooseNotNull(rowNamed(m, "id"), "f"); }},
        {"Generate Values", addNew,
         [](StructureModel& m) { m.setIdentity(m.draft().columns.last().id, true); }},
        {"Stop Generating Values",
         [](StructureModel& m) {
             // Turning identity off is a change only if it was on. Both preparations are steps of
             // their own, so the act is the third step and its undo must lead back to a column
             // that still generates values.
             m.addColumn();
             m.setIdentity(m.draft().columns.last().id, true);
         },
         [](StructureModel& m) { m.setIdentity(m.draft().columns.last().id, false); }},
        {"Drop Column", none, [](StructureModel& m) { m.dropColumns({rowNamed(m, "email")}); }},
        {"Drop Columns", none,
         [](StructureModel& m) {
             // Two rows in one call form a single step with the plural name, so one undo has to
             // bring both columns back.
             m.dropColumns({rowNamed(m, "email"), rowNamed(m, "qty")});
         }},
        {"Restore Column", [](StructureModel& m) { m.dropColumns({rowNamed(m, "email")}); },
         [](StructureModel& m) { m.dropColumns({rowNamed(m, "email")}); }},
        {"Revert Column",
         [](StructureModel& m) { m.setCellText(rowNamed(m, "email"), Field::name, "mail"); },
         [](StructureModel& m) { m.revertColumn(idOf(m, "mail")); }},
        {"Change Conversion", none,
         [](StructureModel& m) {
             // The undo name is passed in by the caller here. The type stays integer: a changed
             // conversion expression alone already makes the draft differ.
             m.setConversion(idOf(m, "qty"), "Change Conversion", "qty::bigint");
         }},
        {"Rename Table", none, [](StructureModel& m) { m.renameTable("renamed"); }},
        {"Change Comment", none, [](StructureModel& m) { m.setTableComment("orders of the day"); }},
        {"Add Index", none,
         [](StructureModel& m) {
             // Built outside the edit function and captured by value, so the function appends the
             // same id however often it runs.
             const IndexDesign added = newIndex("by_email", "email", false);
             m.edit("Add Index", [added](TableDesign& d) { d.indexes.append(added); });
         }},
        {"Drop Index", none, [indexID](StructureModel& m) { m.dropIndex(indexID(m)); }},
        {"Restore Index", [indexID](StructureModel& m) { m.dropIndex(indexID(m)); },
         [indexID](StructureModel& m) { m.dropIndex(indexID(m)); }},
        {"Remove Index",
         [](StructureModel& m) {
             // This index exists in the draft alone, not on the server. That is why dropping it is
             // called Remove Index and not Drop Index. Being appended, it is the last one in the
             // list when the act looks for it.
             const IndexDesign added = newIndex("by_email", "email", false);
             m.edit("Add Index", [added](TableDesign& d) { d.indexes.append(added); });
         },
         [](StructureModel& m) { m.dropIndex(m.draft().indexes.last().id); }},
        {"Add Constraint", none,
         [](StructureModel& m) {
             const ConstraintDesign added = ConstraintDesign::make(
                 QUuid::createUuid(), "email_set", ConstraintKind::check, "CHECK (email <> '')");
             m.edit("Add Constraint", [added](TableDesign& d) { d.constraints.append(added); });
         }},
        {"Drop Constraint", none, [checkID](StructureModel& m) { m.dropConstraint(checkID(m)); }},
        {"Restore Constraint", [checkID](StructureModel& m) { m.dropConstraint(checkID(m)); },
         [checkID](StructureModel& m) { m.dropConstraint(checkID(m)); }},
        {"Remove Constraint",
         [](StructureModel& m) {
             const ConstraintDesign added = ConstraintDesign::make(
                 QUuid::createUuid(), "email_set", ConstraintKind::check, "CHECK (email <> '')");
             m.edit("Add Constraint", [added](TableDesign& d) { d.constraints.append(added); });
         },
         [](StructureModel& m) { m.dropConstraint(m.draft().constraints.last().id); }},
        {"Discard Changes", [](StructureModel& m) { m.renameTable("renamed"); },
         [](StructureModel& m) { m.discardChanges(); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Declared before the model, so it is destroyed after it; the model holds a plain pointer
        // to it.
        UndoManager undo;
        StructureModel model(session, table->relation);
        model.setUndoManager(&undo);
        int edits = 0;
        model.onEdit = [&edits] { ++edits; };
        row.prepare(model);
        // A copy taken after the preparation, as are the two counts below, so the checks measure
        // the act alone.
        const TableDesign before = model.draft();
        const int stepsBefore = undo.stepCount(&model);
        const int editsBefore = edits;
        // The kept has-changes flag agrees with comparing the designs after every step.
        auto expectChangesKnown = [&model] {
            EXPECT_EQ(model.hasChanges(), !(model.draft() == model.original()));
        };
        expectChangesKnown();
        row.act(model);
        const TableDesign after = model.draft();
        // Without this, an act that does nothing would pass the comparisons after undo and redo,
        // since before and after would be equal.
        ASSERT_FALSE(after == before);
        expectChangesKnown();
        // Holds for Discard Changes too: it adds a step on top of the rename and can itself be
        // undone. A commit, in contrast, leaves the step count at zero.
        EXPECT_EQ(undo.stepCount(&model), stepsBefore + 1);
        EXPECT_EQ(edits, editsBefore + 1);
        EXPECT_EQ(undo.undoActionName(), row.name);
        undo.undo();
        EXPECT_EQ(model.draft(), before);
        expectChangesKnown();
        EXPECT_EQ(undo.redoActionName(), row.name);
        undo.redo();
        EXPECT_EQ(model.draft(), after);
        expectChangesKnown();
        EXPECT_EQ(undo.undoActionName(), row.name);
        // Undo and redo are no edits of their own.
        EXPECT_EQ(edits, editsBefore + 1);
    }
}

TEST(StructurePostgres, KeyLabelsFollowTheReloadedCatalog) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    StructureModel model(session, table->relation);
    // Finds the row by column name on each call, so the lookup still works on the draft that the
    // reload puts in place.
    auto key = [&model](const QString& name) {
        return model.cell(rowNamed(model, name), int(Field::key)).text;
    };
    EXPECT_EQ(key("id"), "PK");
    EXPECT_EQ(key("qty"), "");
    // The labels were read from the catalog before: a new one must not show the old ones.
    execute(*session, "ALTER TABLE public." + table->name +
                          " ADD UNIQUE (qty), ADD UNIQUE (name, qty), ADD UNIQUE (id)");
    // The ALTER changed the server alone; the model learns of the new keys through the freshly
    // read relation passed in here.
    model.reload(reloadAndFind(*session, "public", table->name));
    EXPECT_EQ(key("id"), "PK, UNIQUE");
    // One label per key, without merging: qty is in UNIQUE (qty) and in UNIQUE (name, qty), hence
    // two. Below, name belongs to the two-column key alone and shows one. For id the primary key
    // comes first.
    EXPECT_EQ(key("qty"), "UNIQUE, UNIQUE");
    EXPECT_EQ(key("name"), "UNIQUE");
    EXPECT_EQ(key("email"), "");
}

// Covers two refusals at different points. A read-only connection stops an edit before it reaches
// the draft, while waiting data edits let the structure be edited and stop the commit.
TEST(StructurePostgres, RefusesWhileReadOnlyAndWhileDataEditsWait) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    UndoManager undo;
    StructureModel model(session, table->relation);
    model.setUndoManager(&undo);

    runTask(session->setReadOnly(true, std::chrono::seconds(600)));
    const QString readOnly =
        "This connection is read-only. Unlock it in the toolbar to make changes.";
    model.addColumn();
    EXPECT_EQ(model.refusal(), readOnly);
    // Cleared between the steps, so the next comparison cannot pass on the text left by the step
    // before.
    model.setRefusal(std::nullopt);
    model.dropColumns({0});
    EXPECT_EQ(model.refusal(), readOnly);
    model.setRefusal(std::nullopt);
    // Asking for a cell's editable text already counts as starting an edit: it yields nothing and
    // sets the refusal, so no editor opens on a locked connection.
    EXPECT_FALSE(model.editableText(0, Field::name));
    EXPECT_EQ(model.refusal(), readOnly);
    // For these three the proof is the state afterwards: the draft still equals the original and
    // no undo step was recorded.
    model.setCellText(rowNamed(model, "name"), Field::name, "title");
    model.renameTable("other");
    model.setTableComment("note");
    EXPECT_EQ(model.draft(), model.original());
    EXPECT_EQ(undo.stepCount(&model), 0);
    runTask(session->setReadOnly(false, std::chrono::seconds(600)));

    model.setCellText(rowNamed(model, "name"), Field::name, "title");
    // The model learns about unsaved row edits through this callback; returning true stands in for
    // a Data section with changes waiting.
    model.hasDataChanges = [] { return true; };
    runTask(model.commit());
    EXPECT_EQ(model.refusal(), "Commit or discard the unsaved changes in Data first: they were "
                               "made against the current columns.");
    // Asks the server itself, because a refusal message alone would not show that the rename was
    // held back.
    EXPECT_EQ(scalar(*session, "SELECT count(*) FROM information_schema.columns WHERE "
                               "table_name = '" +
                                   table->name + "' AND column_name = 'title'"),
              "0");
}

// A typed type goes into the draft and is checked against the server, whose answer arrives later.
// A known type is rewritten to the server's name for it; an unknown one is recorded in
// rejectedTypes under the column's id and blocks the commit.
TEST(StructurePostgres, TypeCheckNamesTheTypeOrBlocksTheCommit) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    UndoManager undo;
    StructureModel model(session, table->relation);
    model.setUndoManager(&undo);
    const QUuid qty = idOf(model, "qty");
    // Row and id can be taken once, since no step in this test adds, drops or moves a column.
    const int qtyRow = rowNamed(model, "qty");

    // The server's own name replaces the typed one in the same undo step.
    model.setCellText(qtyRow, Field::type, "int8");
    ASSERT_TRUE(waitUntil([&] { return model.draft().columns[qtyRow].type == "bigint"; }));
    EXPECT_EQ(undo.stepCount(&model), 1);
    EXPECT_EQ(undo.undoActionName(), "Change Type");
    // One undo leads from bigint straight to integer. If the server's rewrite had its own step,
    // this would stop at int8.
    undo.undo();
    EXPECT_EQ(model.draft().columns[qtyRow].type, "integer");

    model.setCellText(qtyRow, Field::type, "intt");
    ASSERT_TRUE(waitUntil([&] { return model.rejectedTypes().contains(qty); }));
    EXPECT_EQ(model.problemMessage(qty, Field::type), model.rejectedTypes()[qty].message);
    // The mark belongs to the type cell, not to the row: the name cell beside it stays normal.
    EXPECT_EQ(model.cell(qtyRow, int(Field::type)).state, GridCellState::invalid);
    EXPECT_EQ(model.cell(qtyRow, int(Field::name)).state, GridCellState::normal);
    runTask(model.commit());
    const QString refusal = model.refusal().value_or(QString());
    EXPECT_TRUE(
        refusal.startsWith(QString::fromUtf8("Fix this before committing: “intt” isn’t a type: ")))
        << refusal.toStdString();
    EXPECT_TRUE(refusal.contains("intt")) << refusal.toStdString();
    // The text must be longer than its fixed prefix, so a reason follows it. The reason's wording
    // is left open.
    EXPECT_GT(refusal.size(),
              QString::fromUtf8("Fix this before committing: “intt” isn’t a type: ").size());
    // The focus request names the column's row and grid column 0, not the type cell.
    EXPECT_EQ(model.requestedFocus()->position, (GridPosition{qtyRow, 0}));

    model.setCellText(qtyRow, Field::type, "int");
    ASSERT_TRUE(waitUntil([&] { return model.draft().columns[qtyRow].type == "integer"; }));
    EXPECT_FALSE(model.rejectedTypes().contains(qty));
    EXPECT_EQ(undo.undoActionName(), "Change Type");

    // Two changes at once: the answer for the first text no longer describes the column.
    model.setCellText(qtyRow, Field::type, "intt");
    model.setCellText(qtyRow, Field::type, "int2");
    ASSERT_TRUE(waitUntil([&] { return model.draft().columns[qtyRow].type == "smallint"; }));
    // Gives an answer for intt that is still under way a chance to be handled, so the checks below
    // do not pass just because they ran early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(model.rejectedTypes().contains(qty));
    EXPECT_TRUE(model.problems().isEmpty());
}

TEST(StructurePostgres, TextThatIsNoTypeIsNeverSent) {
    // "SELECT NULL::" + text is one statement to the server: a text that isn't a type's
    // shape could still run a function ("text, pg_terminate_backend(1)").
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    // This table is named in the first text's DROP and is otherwise left alone, so its existence
    // at the end shows that the text did not run.
    auto victim = makeTable(session);
    StructureModel model(session, table->relation);
    const int qtyRow = rowNamed(model, "qty");
    const QUuid qty = idOf(model, "qty");
    // Four ways to go beyond a type: a second statement after a semicolon, another item in the
    // select list, a FROM clause that calls a function, and a trailing comment.
    const QStringList texts = {"int; DROP TABLE public." + victim->name,
                               "text, pg_terminate_backend(pg_backend_pid())",
                               "int from pg_sleep(1)", "int -- comment"};
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        model.setCellText(qtyRow, Field::type, text);
        // Answered at once, without a probe.
        ASSERT_TRUE(model.rejectedTypes().contains(qty));
        EXPECT_EQ(model.rejectedTypes()[qty].value, text);
        EXPECT_TRUE(model.rejectedTypes()[qty].message.startsWith(
            QString::fromUtf8("“") + text + QString::fromUtf8("” isn’t a type: ")));
        runTask(model.commit());
        EXPECT_TRUE(model.refusal()->startsWith("Fix this before committing: "));
    }
    // Lets work that was queued by the edits run first, so the server is looked at after any late
    // statement and not before it.
    QCoreApplication::processEvents();
    EXPECT_TRUE(tableExists(*session, victim->name));
    EXPECT_EQ(scalar(*session, "SELECT data_type FROM information_schema.columns WHERE "
                               "table_name = '" +
                                   table->name + "' AND column_name = 'qty'"),
              "integer");
}

// The draft is the same throughout; the problem comes and goes with the session's transaction. No
// edit or reload happens between the checks, so the model has to take the session's current state
// into account.
TEST(StructurePostgres, ConcurrentIndexProblemFollowsTheTransaction) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    StructureModel model(session, table->relation);
    const IndexDesign added = newIndex("by_email_c", "email", true);
    model.edit("Add Index", [added](TableDesign& d) { d.indexes.append(added); });
    const QString message = QString::fromUtf8(
        "An index built concurrently can’t be created inside a transaction. Commit the open "
        "transaction, or build it normally.");
    EXPECT_TRUE(model.problems().isEmpty());
    EXPECT_FALSE(model.blockingMessage());

    runTask(session->beginTransaction(std::nullopt, false));
    ASSERT_EQ(model.problems().size(), 1);
    EXPECT_EQ(model.problems().first().message, message);
    EXPECT_EQ(model.problems().first().target, StructureSQL::Statement::Target::index(added.id));
    EXPECT_EQ(model.blockingMessage(), message);
    // Taken while the transaction is open and compared after it ends. The problem disappears, but
    // the token must stay the same because the content did not change.
    const int64_t token = model.contentToken();
    runTask(session->endTransaction(true));
    EXPECT_EQ(model.contentToken(), token);
    EXPECT_TRUE(model.problems().isEmpty());
}

// PostgreSQL does not allow CREATE INDEX CONCURRENTLY in a transaction block, so these builds run
// after the other changes are committed. Their failure can no longer undo the rename and is
// reported as a notice, not as a commit failure.
TEST(StructurePostgres, FailedConcurrentBuildsKeepTheOtherChanges) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    UndoManager undo;
    StructureModel model(session, table->relation);
    model.setUndoManager(&undo);
    int committed = 0;
    model.onCommitted = [&committed] { ++committed; };
    model.setCellText(rowNamed(model, "qty"), Field::name, "amount");
    // Both keys repeat ('a' twice, 'x@y' twice): both unique builds fail.
    const IndexDesign first = newIndex(table->name + "_u1", "name", true, true);
    const IndexDesign second = newIndex(table->name + "_u2", "email", true, true);
    model.edit("Add Index", [first, second](TableDesign& d) {
        d.indexes.append(first);
        d.indexes.append(second);
    });
    // Both builds are held apart from the main statements; the rename is not among them.
    EXPECT_EQ(model.postCommitStatements().size(), 2);
    runTask(model.commit(), std::chrono::seconds(60));
    EXPECT_FALSE(model.isCommitting());
    const QString notice = model.notice().value_or(QString());
    EXPECT_TRUE(notice.startsWith(
        QString::fromUtf8("The other changes were saved, but the index couldn’t be built.")))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains("2 indexes couldn’t be built: ")) << notice.toStdString();
    EXPECT_FALSE(model.commitFailure());
    EXPECT_EQ(undo.stepCount(&model), 0);
    // Called once for the whole commit, although two builds failed after it.
    EXPECT_EQ(committed, 1);
    // Reloaded: the rename is the baseline now.
    EXPECT_EQ(model.draft(), model.original());
    EXPECT_GE(rowNamed(model, "amount"), 0);
}

TEST(StructurePostgres, CommitAltersATable) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    UndoManager undo;
    StructureModel model(session, table->relation);
    model.setUndoManager(&undo);
    model.setCellText(rowNamed(model, "email"), Field::name, "mail");
    model.addColumn();
    model.setCellText(rowNamed(model, "new_column"), Field::defaultValue, "'none'");
    model.setTableComment("orders");
    // Four calls but three changes: the rename, the new column and the table comment. The default
    // belongs to the column being added and is not counted separately.
    EXPECT_EQ(model.changeCount(), 3);
    EXPECT_EQ(model.rowState(rowNamed(model, "new_column")), GridCellState::inserted);
    // The result is a variant, so the alternative is asserted first; std::get on the wrong one
    // would throw.
    const auto review = model.reviewStatements();
    ASSERT_TRUE(std::holds_alternative<QList<ChangeStatement>>(review));
    EXPECT_FALSE(std::get<QList<ChangeStatement>>(review).isEmpty());
    EXPECT_TRUE(model.isAtomic());
    EXPECT_TRUE(model.commitNote().startsWith("If any statement fails, none of them are applied."));
    runTask(model.commit(), std::chrono::seconds(60));
    ASSERT_FALSE(model.commitFailure()) << model.commitFailure()->message().toStdString();
    EXPECT_EQ(model.draft(), model.original());
    EXPECT_EQ(model.changeCount(), 0);
    EXPECT_EQ(undo.stepCount(&model), 0);
    // Ordering by position shows that mail kept email's third place and so was renamed, not
    // dropped and added. A column without a default gives an empty part, as in "id=". PostgreSQL
    // prints the typed 'none' back with its type, as 'none'::text.
    EXPECT_EQ(scalar(*session, "SELECT string_agg(column_name || '=' || coalesce(column_default, "
                               "''), ',' ORDER BY ordinal_position) FROM "
                               "information_schema.columns WHERE table_name = '" +
                                   table->name + "'"),
              "id=,name=,mail=,qty=,new_column='none'::text");
    EXPECT_EQ(scalar(*session, "SELECT obj_description('public." + table->name + "'::regclass)"),
              "orders");
}

TEST(StructurePostgres, ServerFailurePointsAtItsColumn) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    StructureModel model(session, table->relation);
    // Three rows, no default: NOT NULL on a column of NULLs fails on the server.
    execute(*session, "UPDATE public." + table->name + " SET email = NULL");
    model.chooseNotNull(rowNamed(model, "email"), "t");
    // Leaves the columns section before the commit, so the check on section() below shows that the
    // failure brought the user back to it.
    model.setSection(StructureModel::Section::indexes);
    runTask(model.commit(), std::chrono::seconds(60));
    ASSERT_TRUE(model.commitFailure());
    const int row = rowNamed(model, "email");
    EXPECT_EQ(model.failedTarget(), StructureSQL::Statement::Target::column(idOf(model, "email")));
    EXPECT_EQ(model.rowState(row), GridCellState::conflict);
    EXPECT_EQ(model.section(), StructureModel::Section::columns);
    EXPECT_EQ(model.requestedFocus()->position, (GridPosition{row, 0}));
    // The draft survives a failed commit, so the edit can be corrected and tried again.
    EXPECT_FALSE(model.draft() == model.original());
    // The next applied edit clears the failure.
    model.setTableComment("x");
    EXPECT_FALSE(model.commitFailure());
    EXPECT_FALSE(model.failedTarget());
}

// A model built from a schema instead of a relation starts with a draft of its own: an id column
// of type bigint with identity, and a primary key on it.
TEST(StructurePostgres, CommitCreatesANewTable) {
    VELTO_REQUIRE_PG_SESSION(session);
    const std::optional<CatalogSchema> schema = session->catalog()->schemaNamed("public");
    ASSERT_TRUE(schema);
    StructureModel model(session, *schema);
    const QString name = uniqueName("nt");
    EXPECT_EQ(model.cell(0, int(Field::type)).text, "bigint");
    EXPECT_EQ(model.cell(0, int(Field::defaultValue)),
              (GridCell{"identity", false, true, GridCellState::normal}));
    EXPECT_EQ(model.draft().constraints.first().definition, "PRIMARY KEY (id)");
    // The trailing spaces are there to be trimmed: the created relation is compared with the bare
    // name below.
    model.updateNewTable(name + "  ", std::nullopt, std::nullopt);
    model.addColumn();
    // Stays empty unless onCreated is called, so the assertion after the commit also proves that
    // the call took place.
    std::optional<CatalogRelation> created;
    model.onCreated = [&created](const CatalogRelation& r) { created = r; };
    runTask(model.commit(), std::chrono::seconds(60));
    ASSERT_FALSE(model.commitFailure()) << model.commitFailure()->message().toStdString();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->name, name);
    EXPECT_EQ(scalar(*session, "SELECT string_agg(column_name || ' ' || data_type || ' ' || "
                               "is_identity, ',' ORDER BY ordinal_position) FROM "
                               "information_schema.columns WHERE table_name = '" +
                                   name + "'"),
              "id bigint YES,new_column text NO");
    // No PostgresTable owns this table, so the test drops it itself.
    execute(*session, "DROP TABLE public." + name);
}
