// The menu bar against a real workspace: what its items read of the window's models, and the
// items that act on them (tabs, runs, the inspector), on a SQLite session.

#include "Velto/shell/WorkspaceCommands.h"

#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Asks the same way the menu bar would: the models fill a CommandFocus, the menus are built from
// it, and the item is looked up by id. An id that no menu holds gives false just like a disabled
// item, so an EXPECT_FALSE on this does not tell the two apart.
bool enabled(const FocusedModels& models, const QString& id) {
    CommandFocus focus;
    WorkspaceCommands::describe(models, focus);
    const auto e = VeltoCommands::find(VeltoCommands::menus(focus), id);
    return e && e->enabled;
}

// A workspace model on a SQLite file inside the fixture's directory. The fixture is declared
// before the model because members are destroyed in reverse order: the model goes first, while the
// fixture it was made from still exists.
struct Connected {
    WorkspaceFixture f;
    std::unique_ptr<WorkspaceModel> m;
    Connected() {
        f.app();
        m = f.make(sqliteSession(f.dir.filePath("menu.sqlite")));
    }
    // Built anew on each call. A stored result would keep the query it was made with, so the tests
    // call this again after they open, close or select a tab.
    FocusedModels focus() { return WorkspaceCommands::focusOf(m.get()); }
};

} // namespace

// The return value of run tells whether the id was handled: a known id fails without models, and
// an application item fails even with them.
TEST(WorkspaceCommands, WithoutAWorkspaceNothingIsHandled) {
    EXPECT_FALSE(WorkspaceCommands::run(QStringLiteral("newQuery"), {}));
    Connected c;
    EXPECT_FALSE(WorkspaceCommands::run(QStringLiteral("quit"), c.focus()))
        << "application items stay with the scenes";
}

TEST(WorkspaceCommands, TheFocusFollowsTheSelectedQueryTab) {
    Connected c;
    CommandFocus focus;
    WorkspaceCommands::describe(c.focus(), focus);
    ASSERT_TRUE(focus.workspace);
    EXPECT_EQ(focus.workspace->engine, DatabaseEngine::sqlite);
    EXPECT_TRUE(focus.workspace->connected);
    EXPECT_FALSE(focus.query) << "no tab is selected yet";
    EXPECT_FALSE(enabled(c.focus(), QStringLiteral("runAll")));
    EXPECT_TRUE(enabled(c.focus(), QStringLiteral("newQuery")));

    ASSERT_TRUE(WorkspaceCommands::run(QStringLiteral("newQuery"), c.focus()));
    ASSERT_EQ(c.m->tabs().size(), 1);
    // Emptied first, so that what is asserted next can only come from the second describe.
    focus = {};
    WorkspaceCommands::describe(c.focus(), focus);
    ASSERT_TRUE(focus.query);
    EXPECT_TRUE(focus.query->sessionIsSQL);
    EXPECT_FALSE(focus.query->hasSource);
    EXPECT_TRUE(enabled(c.focus(), QStringLiteral("runAll")));
    EXPECT_FALSE(enabled(c.focus(), QStringLiteral("stop")));
    EXPECT_EQ(VeltoCommands::saveTitle(focus), QStringLiteral("Save…"));
}

TEST(WorkspaceCommands, RunAllRunsEveryStatementOfTheFocusedTab) {
    Connected c;
    WorkspaceCommands::run(QStringLiteral("newQuery"), c.focus());
    // A plain pointer to the editor model of the selected tab; it is used only while that tab
    // stays open.
    QueryEditorModel* q = c.focus().query;
    ASSERT_TRUE(q);
    q->editor().setText(QStringLiteral("SELECT 1; SELECT 2;"));
    ASSERT_TRUE(WorkspaceCommands::run(QStringLiteral("runAll"), c.focus()));
    // Both conditions are needed: "not running" alone could already hold before the run has
    // started, and two runs alone could be seen while the second is still going.
    ASSERT_TRUE(waitUntil([&] { return !q->isRunning() && q->runs().size() == 2; }));
    EXPECT_TRUE(enabled(c.focus(), QStringLiteral("runStatement")));
}

TEST(WorkspaceCommands, TabItemsCycleCloseAndReopen) {
    Connected c;
    for (int i = 0; i < 3; ++i) {
        WorkspaceCommands::run(QStringLiteral("newQuery"), c.focus());
    }
    ASSERT_EQ(titles(*c.m), (QStringList{"Query 1", "Query 2", "Query 3"}));
    // Starting at the first tab makes the next step wrap: from index 0 of 3, previous lands on
    // index 2, and next then returns to 0.
    c.m->selectTab(c.m->tabs().first());
    WorkspaceCommands::run(QStringLiteral("previousTab"), c.focus());
    EXPECT_EQ(c.m->selectedTab()->title(), QStringLiteral("Query 3"))
        << "from the first to the last";
    WorkspaceCommands::run(QStringLiteral("nextTab"), c.focus());
    EXPECT_EQ(c.m->selectedTab()->title(), QStringLiteral("Query 1"))
        << "from the last to the first";

    EXPECT_FALSE(enabled(c.focus(), QStringLiteral("reopenClosedTab")));
    // Query 1 is the selected tab after the wrap, so it is the one that closes and the other two
    // keep their order.
    WorkspaceCommands::run(QStringLiteral("closeTab"), c.focus());
    EXPECT_EQ(titles(*c.m), (QStringList{"Query 2", "Query 3"}));
    EXPECT_TRUE(enabled(c.focus(), QStringLiteral("reopenClosedTab")));
    WorkspaceCommands::run(QStringLiteral("reopenClosedTab"), c.focus());
    EXPECT_EQ(c.m->tabs().size(), 3);
}

// Follows two values, the shown state and the stored one. If the inspector starts shown, the first
// toggle makes both false; the second, made under a launch option, shows it again while the stored
// value stays false.
TEST(WorkspaceCommands, TheInspectorToggleIsRememberedUnlessALaunchOptionApplies) {
    Connected c;
    const bool before = c.m->inspectorShown();
    WorkspaceCommands::run(QStringLiteral("toggleInspector"), c.focus());
    EXPECT_EQ(c.m->inspectorShown(), !before);
    EXPECT_EQ(c.f.defaults.boolValue(QStringLiteral("inspectorShown")), !before);

    c.m->setApplyingLaunchOption(true);
    WorkspaceCommands::run(QStringLiteral("toggleInspector"), c.focus());
    EXPECT_EQ(c.m->inspectorShown(), before);
    EXPECT_EQ(c.f.defaults.boolValue(QStringLiteral("inspectorShown")), !before)
        << "the stored choice stays while launch options apply";
}

TEST(WorkspaceCommands, TheSidebarToggleHidesAndShowsTheSidebar) {
    // The menu item and its keys were enabled but did nothing: only the toolbar's button
    // toggled the sidebar.
    Connected c;
    // The starting state is asserted because the expectations below depend on it: from a hidden
    // sidebar both would be reversed.
    ASSERT_TRUE(c.m->sidebarShown());
    WorkspaceCommands::run(QStringLiteral("toggleSidebar"), c.focus());
    EXPECT_FALSE(c.m->sidebarShown());
    WorkspaceCommands::run(QStringLiteral("toggleSidebar"), c.focus());
    EXPECT_TRUE(c.m->sidebarShown());
}

TEST(WorkspaceCommands, WithEditedResultsTheSaveItemAsksTheResultToCommit) {
    Connected c;
    WorkspaceCommands::run(QStringLiteral("newQuery"), c.focus());
    QueryEditorModel* q = c.focus().query;
    ASSERT_TRUE(q);
    q->editor().setText(QStringLiteral("CREATE TABLE pens (id INTEGER PRIMARY KEY, name TEXT); "
                                       "INSERT INTO pens VALUES (1, 'nib');"));
    q->run(true);
    awaitRun(*q);
    // Rereads the catalog after the CREATE TABLE and before the SELECT whose result is edited. The
    // session is passed as a parameter because a coroutine keeps its parameters in its own frame,
    // whereas a capture lives only as long as the lambda object.
    runTask([](std::shared_ptr<DatabaseSession> s) -> QCoro::Task<void> {
        co_await s->reloadCatalog();
    }(c.m->session()));
    q->editor().setText(QStringLiteral("SELECT id, name FROM pens"));
    q->run(true);
    awaitRun(*q);
    ASSERT_TRUE(q->selectedRun());
    const std::shared_ptr<ResultEditor> editor = q->selectedRun()->editor();
    ASSERT_TRUE(editor);

    CommandFocus focus;
    WorkspaceCommands::describe(c.focus(), focus);
    EXPECT_EQ(VeltoCommands::saveTitle(focus), QStringLiteral("Save…"));
    // Row 0, column 1 is the name of the only row, so "nib" becomes "quill". This pending change
    // is what turns the title from Save to Commit Changes.
    editor->setCellText(0, 1, QStringLiteral("quill"));
    focus = {};
    WorkspaceCommands::describe(c.focus(), focus);
    EXPECT_EQ(VeltoCommands::saveTitle(focus), QStringLiteral("Commit Changes"));

    ASSERT_TRUE(WorkspaceCommands::run(QStringLiteral("save"), c.focus()));
    EXPECT_EQ(editor->commitRequest(), 1) << "the result's view starts the commit flow";
    EXPECT_FALSE(q->showSaveAs()) << "nothing is saved";
    EXPECT_FALSE(editor->changeSet().isEmpty()) << "the menu never commits by itself";
}
