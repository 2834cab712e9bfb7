// The workspace's compare tab: opened once per window, given the schema asked for, restored
// from the saved tabs, and its migration opened as a query tab of this window.

#include "Velto/compare/SchemaCompareModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"

using namespace velto;
using namespace velto::test;

namespace {

// Puts the real SchemaCompareModel factory into the environment before the workspace is built from
// it, so the tabs here hold real compare models. Each call draws a new window id.
std::unique_ptr<WorkspaceModel> compareWorkspace(WorkspaceFixture& f,
                                                 std::shared_ptr<DatabaseSession> session) {
    auto env = f.environment();
    env.makeCompareModel = SchemaCompareModel::factory();
    return std::make_unique<WorkspaceModel>(std::move(session), QUuid::createUuid(), env);
}

TEST(CompareTab, OpensOncePerWindowAndTakesTheSchema) {
    WorkspaceFixture f;
    f.app();
    auto m = compareWorkspace(f, f.idleSession());
    m->newQueryTab();
    m->openSchemaCompare(std::nullopt);
    ASSERT_EQ(m->tabs().size(), 2);
    auto tab = m->tabs().last();
    EXPECT_EQ(tab->kind(), TabTransfer::Kind::compare);
    EXPECT_EQ(tab->title(), "Compare");
    EXPECT_EQ(tab->systemImage(), "arrow.left.arrow.right");
    EXPECT_EQ(m->selectedTabID(), tab->id());
    ASSERT_TRUE(tab->compare());
    EXPECT_EQ(tab->compare()->schema(), std::nullopt);

    // Moves the selection away first, so the checks below show that the second call selects the
    // existing tab again instead of finding it still selected.
    m->selectTab(m->tabs().first());
    m->openSchemaCompare(QString("sales"));
    EXPECT_EQ(m->tabs().size(), 2);
    EXPECT_EQ(m->selectedTabID(), tab->id());
    EXPECT_EQ(tab->compare()->schema(), QString("sales"));
    m->openSchemaCompare(std::nullopt); // no schema given: the tab keeps its own
    EXPECT_EQ(tab->compare()->schema(), QString("sales"));

    // Saved as a compare entry with its schema.
    const TabTransfer saved = m->makeTransfer(*tab);
    EXPECT_EQ(saved.kind, TabTransfer::Kind::compare);
    EXPECT_EQ(saved.schema, QString("sales"));
}

TEST(CompareTab, TheMigrationOpensAsAQueryOfThisWindowAndRunsNothing) {
    WorkspaceFixture f;
    f.app();
    auto m = compareWorkspace(f, f.idleSession());
    m->openSchemaCompare(std::nullopt);
    // The cast to the concrete model gives access to setReversed and openMigration; it yields null
    // if the tab's model did not come from the factory.
    auto compare = std::dynamic_pointer_cast<SchemaCompareModel>(m->tabs().last()->compare());
    ASSERT_TRUE(compare);
    compare->setReversed(true); // the changed side is this window's own connection
    compare->openMigration();
    // The compare tab stays and the query is added after it. No compare was run, so the text
    // checked below is the script's heading, not its statements.
    ASSERT_EQ(m->tabs().size(), 2);
    auto query = m->tabs().last()->query();
    ASSERT_TRUE(query);
    EXPECT_EQ(query->title(), "Migration to Test");
    EXPECT_TRUE(query->editor().text().contains("-- Makes Test match "));
    EXPECT_FALSE(query->isRunning());
}

TEST(CompareTab, ASavedCompareTabComesBack) {
    WorkspaceFixture f;
    f.app();
    // An id unlike the one compareWorkspace draws, so the tab has to come back from another
    // window's entry.
    const QUuid old = QUuid::createUuid();
    TabTransfer saved;
    saved.kind = TabTransfer::Kind::compare;
    saved.tabID = QUuid::createUuid();
    saved.sourceWindowID = old;
    saved.sourceProfileID = f.profile.id;
    saved.title = "Compare";
    saved.schema = "public";
    // The entry is keyed by the old window and names the tab's id beside the tab list, dated one
    // day before the fixture's clock. The last check expects that single tab to be selected after
    // the restore.
    f.openTabs.save({{old, OpenTabs::Window{{saved}, saved.tabID, f.now.addDays(-1)}}},
                    f.profile.id);
    auto m = compareWorkspace(f, f.idleSession());
    m->restoreTabs();
    ASSERT_EQ(m->tabs().size(), 1);
    auto tab = m->tabs().first();
    ASSERT_TRUE(tab->compare());
    EXPECT_EQ(tab->compare()->schema(), QString("public"));
    EXPECT_EQ(m->selectedTabID(), tab->id());
}

} // namespace
