// The query tab as the inspector's source, against the local PostgreSQL server: what it
// reads of the shown run, where edits go, what may be edited, and the row links.

#include "Velto/query/PlanReaders.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/query/tests/QueryTestSupport.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Exercises a query tab through the InspectorSource interface, with real queries on a PostgreSQL
// session. Pets creates two linked tables and reloads the catalog, which is what lets result
// columns be traced to table columns and foreign keys. A test then runs a query, waits with
// awaitRun() and asks the source about cells by row and column, both counted from 0. Edits made
// through the source land in the change set of the run's editor, and a run without an editor
// ignores them.
void exec(DatabaseSession& session, const QString& sql) {
    runTask(session.queryOnPrimary(sql, std::nullopt));
}

/// Two tables joined by a foreign key: owners (id, name) and pets (id identity always,
/// owner_id → owners, nick nullable). Dropped at the end.
struct Pets {
    std::shared_ptr<DatabaseSession> session;
    // Unique names keep the tables apart from those of other fixtures in the same database.
    QString owners = uniqueName("velto_ins_owners");
    QString pets = uniqueName("velto_ins_pets");

    explicit Pets(std::shared_ptr<DatabaseSession> s) : session(std::move(s)) {
        // owners comes first, both here and in the inserts, because the foreign key of pets needs
        // the table and then its rows to exist.
        exec(*session, "CREATE TABLE " + owners + " (id int PRIMARY KEY, name text NOT NULL)");
        exec(*session, "CREATE TABLE " + pets +
                           " (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                           " owner_id int REFERENCES " +
                           owners + ", nick text)");
        exec(*session, "INSERT INTO " + owners + " VALUES (1, 'ann'), (2, 'bob')");
        // The ids are left to the identity column, which refuses explicit values in a plain
        // INSERT. Rex belongs to owner 1, and the pet of owner 2 has no nick.
        exec(*session, "INSERT INTO " + pets + " (owner_id, nick) VALUES (1, 'rex'), (2, NULL)");
        // Comes after the tables exist, so that the session's catalog includes them and their
        // foreign key.
        runTask(session->reloadCatalog());
    }
    // One DROP names both tables, so the foreign key between them does not block it. Errors are
    // swallowed because an exception that leaves a destructor ends the program.
    ~Pets() {
        try {
            exec(*session, "DROP TABLE IF EXISTS " + pets + ", " + owners);
        } catch (...) {
        }
    }
};

} // namespace

TEST(QueryInspectorSource, ATabWithoutRunsAnswersNothing) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, "");
    InspectorSource& source = *tab.model;
    // A focus can be set on the tab without a run, but the source must still report none.
    tab->setFocused(GridPosition{0, 0});
    EXPECT_EQ(source.session(), session);
    EXPECT_FALSE(source.focused());
    EXPECT_TRUE(source.columnNames().isEmpty());
    EXPECT_FALSE(source.catalogColumn(0));
    EXPECT_TRUE(source.cellText(0, 0).isNull());
    EXPECT_FALSE(source.isEdited(0, 0));
    EXPECT_FALSE(source.canEdit(0, 0));
    EXPECT_FALSE(source.valueChoices(0, 0));
    EXPECT_FALSE(source.problem(0, 0));
    EXPECT_TRUE(source.references(0, 0).isEmpty());
    EXPECT_TRUE(source.referencedBy(0, 0).isEmpty());
    source.setText(0, 0, "x"); // nothing to edit: no effect, no crash
    source.setValue(0, 0, std::nullopt);
    // The thousands separator in the row title depends on the default locale. Titles count from 1,
    // so row 1233 reads 1,234.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(source.rowTitle(0), "Row 1");
    EXPECT_EQ(source.rowTitle(1233), "Row 1,234");
    // The default locale holds for the whole process, so later tests would otherwise see the
    // English one.
    QLocale::setDefault(QLocale::c());
    session->disconnect();
}

TEST(QueryInspectorSource, EditsGoToTheResultEditor) {
    VELTO_REQUIRE_PG_SESSION(session);
    Pets fixture(session);
    // The last column is computed, so no table column stands behind it. ORDER BY fixes rex as row
    // 0 and the pet without a nick as row 1.
    Tab tab = makeTab(session, "SELECT id, owner_id, nick, nick || '!' AS loud FROM " +
                                   fixture.pets + " ORDER BY id");
    tab->run(true);
    awaitRun(*tab.model);
    const StatementRunRef run = tab->selectedRun();
    ASSERT_TRUE(run && run->editor());
    InspectorSource& source = *tab.model;

    tab->setFocused(GridPosition{1, 2});
    EXPECT_EQ(source.focused(), (GridPosition{1, 2}));
    // The result has rows 0 and 1, so row 2 is the first one outside.
    tab->setFocused(GridPosition{2, 0});
    EXPECT_FALSE(source.focused()) << "past the row count";
    EXPECT_EQ(source.columnNames(), (QStringList{"id", "owner_id", "nick", "loud"}));
    ASSERT_TRUE(source.catalogColumn(2));
    EXPECT_EQ(source.catalogColumn(2)->name, "nick");
    EXPECT_FALSE(source.catalogColumn(3)) << "an expression";
    EXPECT_FALSE(source.catalogColumn(9));

    EXPECT_FALSE(source.canEdit(0, 0)) << "identity GENERATED ALWAYS";
    EXPECT_TRUE(source.canEdit(0, 2));
    EXPECT_FALSE(source.canEdit(0, 3)) << "unmapped";
    source.setValue(0, 2, QString("max"));
    EXPECT_TRUE(source.isEdited(0, 2));
    EXPECT_EQ(source.cellText(0, 2), EditValue::fromText("max"));
    // Here nullopt means SQL NULL. The setText() below then replaces this edit of the same cell,
    // and the change set finds it by row and column name rather than by column index.
    source.setValue(1, 1, std::nullopt);
    EXPECT_TRUE(source.cellText(1, 1).isNull());
    EXPECT_TRUE(source.isEdited(1, 1));
    source.setText(1, 1, "1");
    EXPECT_EQ(run->editor()->changeSet().value(1, "owner_id"), EditValue::fromText("1"));
    source.setNull({{0, 2}});
    EXPECT_TRUE(source.cellText(0, 2).isNull());
    EXPECT_FALSE(source.problem(0, 2)) << "nick is nullable";
    // Only row 1 is marked, so row 0 stays editable for the read-only check that follows.
    run->editor()->deleteRows(GridIndexSet::of({1}));
    EXPECT_FALSE(source.canEdit(1, 2)) << "marked for deletion";

    runTask(session->setReadOnly(true, std::chrono::seconds(600)));
    // The same cell was editable above, so the session's state alone makes the difference.
    EXPECT_FALSE(source.canEdit(0, 2)) << "read-only";
    runTask(session->setReadOnly(false, std::chrono::seconds(600)));

    source.focusCell(1, 2);
    // Copied before the second call, which replaces the request. Both ask for the same cell, so
    // only the id tells them apart.
    const std::optional<GridFocusRequest> first = tab->requestedFocus();
    source.focusCell(1, 2);
    ASSERT_TRUE(first && tab->requestedFocus());
    EXPECT_EQ(tab->requestedFocus()->position, (GridPosition{1, 2}));
    EXPECT_NE(tab->requestedFocus()->id, first->id) << "each request refocuses";
    session->disconnect();
}

TEST(QueryInspectorSource, ReadOnlyResultsAndRowLinks) {
    VELTO_REQUIRE_PG_SESSION(session);
    Pets fixture(session);
    // A join that shows both keys is not editable, but it still reads and links.
    Tab tab =
        makeTab(session, "SELECT p.id, p.owner_id, o.id AS oid, o.name FROM " + fixture.pets +
                             " p JOIN " + fixture.owners + " o ON o.id = p.owner_id ORDER BY p.id");
    tab->run(true);
    awaitRun(*tab.model);
    const StatementRunRef run = tab->selectedRun();
    ASSERT_TRUE(run);
    EXPECT_FALSE(run->editor());
    InspectorSource& source = *tab.model;
    EXPECT_EQ(source.cellText(0, 3), EditValue::fromText("ann"));
    ASSERT_TRUE(source.catalogColumn(3));
    EXPECT_EQ(source.catalogColumn(3)->name, "name");
    EXPECT_FALSE(source.canEdit(0, 3));
    EXPECT_FALSE(source.valueChoices(0, 3));
    // The run has no editor, so the text has nowhere to go and the cell keeps its value.
    source.setText(0, 3, "changed");
    EXPECT_EQ(source.cellText(0, 3), EditValue::fromText("ann"));

    // Column 1 is owner_id, which points out to owners. Column 2 below is the key of owners, so
    // its links come in from pets.
    const QList<RowLink> out = source.references(0, 1);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].relation.name, fixture.owners);
    const QList<RowLink> in = source.referencedBy(0, 2);
    ASSERT_EQ(in.size(), 1) << "the owner's row is referenced by pets";
    EXPECT_EQ(in[0].relation.name, fixture.pets);
    // Row 5 does not exist in a result of two pets, and the answer is an empty list.
    EXPECT_TRUE(source.referencedBy(5, 2).isEmpty()) << "outside the result";
    EXPECT_TRUE(source.references(0, 9).isEmpty());
    session->disconnect();
}

TEST(QueryInspectorSource, APlanRunHasNoFocusedCell) {
    VELTO_REQUIRE_PG_SESSION(session);
    // Without readers installed the output of EXPLAIN would not become a plan, which the test
    // needs from the run.
    installPlanReaders();
    Tab tab = makeTab(session, "SELECT 1");
    tab->explain(false);
    awaitRun(*tab.model);
    ASSERT_TRUE(tab->selectedRun() && tab->selectedRun()->plan());
    tab->setFocused(GridPosition{0, 0});
    EXPECT_FALSE(static_cast<InspectorSource&>(*tab.model).focused());
    // The readers are shared by all runs, so they are cleared again for the tests that follow.
    StatementRun::planReaders() = {};
    session->disconnect();
}
