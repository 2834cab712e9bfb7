// The filter bar toggle and the hidden columns of a table tab, on an SQLite file, with a
// layouts store of the test's own.

#include "Velto/table/tests/TableTestSupport.h"

#include "Velto/table/PerTableStore.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

// Members are destroyed in reverse order, so the store and the fixture's hold on the session go
// before the temporary folder with their files is removed. Tests declare the fixture before their
// models, which use its store.
struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation relation;
    std::unique_ptr<PerTableStore> layouts;

    Fixture() {
        session = sqliteSession(dir.filePath("h.sqlite"));
        // The column order matters to the tests: id, name, email and born are columns 0 to 3.
        execute(*session,
                "CREATE TABLE person (id INTEGER PRIMARY KEY, name TEXT, email TEXT,"
                " born INTEGER);"
                "INSERT INTO person VALUES (1, 'Ada', 'ada@x', 1815), (2, 'Alan', NULL, 1912)");
        // The relation is looked up after the table has been created, because it comes from the
        // reloaded catalog.
        relation = reloadAndFind(*session, "main", "person");
        layouts = std::make_unique<PerTableStore>(dir.filePath("layouts"));
    }

    // Returns a model with its first page loaded and no filters. The wait is checked with EXPECT
    // because the ASSERT macros return without a value and can't be used in a function that
    // returns one.
    std::unique_ptr<TableBrowserModel> loaded() {
        auto model =
            std::make_unique<TableBrowserModel>(session, relation, QList<ColumnFilter>{}, 100);
        model->setLayoutStore(*layouts);
        model->reload();
        EXPECT_TRUE(awaitLoad(*model));
        return model;
    }
};

} // namespace

TEST(TableColumns, OpeningTheFilterBarAddsOneConditionOnTheFocusedOrFirstColumn) {
    Fixture f;
    auto model = f.loaded();
    ASSERT_FALSE(model->showFilters());
    // Counts from here, so open, close and open again give the 3 signals expected below.
    QSignalSpy shown(model.get(), &TableBrowserModel::showFiltersChanged);

    model->toggleFilters();
    EXPECT_TRUE(model->showFilters());
    ASSERT_EQ(model->draftFilters().size(), 1);
    // A copy, so that it can still be compared after the bar has been toggled again.
    const ColumnFilter added = model->draftFilters()[0];
    EXPECT_EQ(added.column, "id");
    EXPECT_EQ(added.op, FilterOperator::equals);
    EXPECT_TRUE(added.value.isEmpty());
    EXPECT_TRUE(added.isEnabled);
    EXPECT_NE(added.id, 0u);

    // Closed and opened again: the same condition, none added.
    model->toggleFilters();
    EXPECT_FALSE(model->showFilters());
    model->toggleFilters();
    EXPECT_EQ(model->draftFilters(), QList<ColumnFilter>({added}));
    EXPECT_EQ(shown.count(), 3);
    // The applied query is untouched.
    EXPECT_TRUE(model->query().filters.isEmpty());

    // With a focused cell the condition is on its column.
    auto other = f.loaded();
    // Row 1, column 2, both counted from 0: the email column.
    other->setFocused(GridPosition{1, 2});
    other->toggleFilters();
    ASSERT_EQ(other->draftFilters().size(), 1);
    EXPECT_EQ(other->draftFilters()[0].column, "email");
    EXPECT_NE(other->draftFilters()[0].id, added.id);

    // A focus outside the page's columns falls back to the first column.
    auto outside = f.loaded();
    // Column 9 lies past the last one, 3.
    outside->setFocused(GridPosition{0, 9});
    outside->toggleFilters();
    EXPECT_EQ(outside->draftFilters()[0].column, "id");
}

TEST(TableColumns, WithoutColumnsTheNewConditionHasNoColumn) {
    Fixture f;
    CatalogRelation unknown = f.relation;
    unknown.oid = 0; // not in the catalog: no column names
    // Never reloaded, so there is no page to take column names from either. The condition is still
    // added, with an empty column.
    TableBrowserModel model(f.session, unknown, {}, 100);
    model.toggleFilters();
    ASSERT_EQ(model.draftFilters().size(), 1);
    EXPECT_EQ(model.draftFilters()[0].column, "");
}

TEST(TableColumns, HiddenColumnsComeFromTheStoredLayoutInPageOrder) {
    Fixture f;
    auto model = f.loaded();
    EXPECT_TRUE(model->hiddenColumns().isEmpty()); // no layout stored

    GridColumnLayout layout;
    // Differs from the table's order on purpose, so that the page order expected below can't come
    // from the layout.
    layout.order = {"born", "name", "id", "email"};
    layout.widths.insert("name", 140);
    layout.hidden = {"born", "email", "gone"};
    model->storeColumnLayout(layout);
    EXPECT_EQ(model->storedLayout(), layout);
    EXPECT_EQ(model->layoutRevision(), 1);
    // Page order, and a name the page does not have is left out.
    EXPECT_EQ(model->hiddenColumns(), QStringList({"email", "born"}));

    QSignalSpy columns(model.get(), &TableBrowserModel::columnsTokenChanged);
    const int64_t token = model->columnsToken();
    // The argument names columns to show again, not columns to hide: born, email and gone become
    // email and gone.
    model->updateHiddenColumns(QStringList{"born"});
    EXPECT_EQ(model->hiddenColumns(), QStringList({"email"}));
    EXPECT_EQ(model->storedLayout()->order, layout.order);
    EXPECT_EQ(model->storedLayout()->widths, layout.widths);
    // The unknown name stays stored although hiddenColumns leaves it out.
    EXPECT_EQ(model->storedLayout()->hidden, QSet<QString>({"email", "gone"}));
    EXPECT_EQ(model->columnsToken(), token + 1);
    EXPECT_EQ(columns.count(), 1);
    EXPECT_EQ(model->layoutRevision(), 2);

    // Every column back; the order and widths stay.
    model->updateHiddenColumns();
    EXPECT_TRUE(model->hiddenColumns().isEmpty());
    // Has to hold before the layout is dereferenced below. The entry survives an empty hidden set
    // because it still has an order and widths.
    ASSERT_TRUE(model->storedLayout());
    EXPECT_TRUE(model->storedLayout()->hidden.isEmpty());
    EXPECT_EQ(model->storedLayout()->widths, layout.widths);
}

TEST(TableColumns, ShowingAllOfALayoutOfOnlyHiddenColumnsRemovesIt) {
    Fixture f;
    auto model = f.loaded();
    GridColumnLayout layout;
    layout.hidden = {"name"};
    model->storeColumnLayout(layout);
    EXPECT_EQ(model->hiddenColumns(), QStringList({"name"}));
    // With its only hidden column shown, the layout has nothing left to keep, so the entry is
    // removed instead of being stored empty.
    model->updateHiddenColumns();
    EXPECT_FALSE(model->storedLayout());
    // Asks the store itself, by the connection's profile id and the table name, so the removal
    // isn't just the model's view.
    EXPECT_FALSE(f.layouts->value(f.session->profile().id, "person"));
}

TEST(TableColumns, WithoutAStoredLayoutShowingColumnsChangesNothing) {
    Fixture f;
    auto model = f.loaded();
    QSignalSpy columns(model.get(), &TableBrowserModel::columnsTokenChanged);
    QSignalSpy revisions(model.get(), &TableBrowserModel::layoutRevisionChanged);
    // Both forms, show all and show by name, must leave the store untouched: a revision of 0 means
    // that nothing was written.
    model->updateHiddenColumns();
    model->updateHiddenColumns(QStringList{"name"});
    EXPECT_EQ(columns.count(), 0);
    EXPECT_EQ(revisions.count(), 0);
    EXPECT_EQ(f.layouts->revision(), 0);
}
