// Tabs of a workspace window: selection, presentation, opening tables and the preview
// tab, closing, reopening, duplicating and moving, with a stand-in table browser.

#include "WorkspaceTestSupport.h"

#include "VeltoUI/style/Palette.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Opens permanent tabs of tables named by the letters, in order.
void openTables(WorkspaceModel& m, const QString& letters, OID firstOID = 100) {
    // Each letter takes the next OID, so "AB" gives tables 100 and 101, which the model sees as
    // different relations. The table opened last ends up selected, and many tests below rely on
    // that.
    OID oid = firstOID;
    for (QChar c : letters) {
        m.openTable(relation(oid++, "public", QString(c)), true);
    }
}

} // namespace

TEST(WorkspaceTabs, StartsEmptyWithPublicAndTheStoredInspectorDefault) {
    WorkspaceFixture f;
    auto shown = f.make(f.idleSession());
    EXPECT_TRUE(shown->tabs().isEmpty());
    EXPECT_FALSE(shown->selectedTabID());
    EXPECT_EQ(shown->selectedSchema(), "public");
    EXPECT_TRUE(shown->inspectorShown());

    // The default is read when a model is made, so each case needs a new model from the fixture;
    // the one made above is not asked again.
    f.defaults.set("inspectorShown", false);
    EXPECT_FALSE(f.make(f.idleSession())->inspectorShown());
    f.defaults.set("inspectorShown", "no"); // not a Boolean: shown
    EXPECT_TRUE(f.make(f.idleSession())->inspectorShown());
}

TEST(WorkspaceTabs, InspectorWritesTheDefaultUnlessALaunchOptionIsApplied) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    // The spy has to exist before the first change, since its final count of one must cover both
    // calls to setInspectorShown.
    SignalCount spy(m.get(), &WorkspaceModel::inspectorShownChanged);
    m->setApplyingLaunchOption(true);
    m->setInspectorShown(false);
    EXPECT_FALSE(m->inspectorShown());
    // Nothing may be stored yet: a launch option changes this window alone and must not overwrite
    // what the user chose.
    EXPECT_FALSE(f.defaults.boolValue("inspectorShown"));
    m->setApplyingLaunchOption(false);
    m->setInspectorShown(false); // unchanged: no notification, but written
    EXPECT_EQ(spy.count(), 1);
    // Compared with false rather than checked with EXPECT_FALSE, because on an optional
    // EXPECT_FALSE also passes when there is no value, and here the value must have been written.
    EXPECT_EQ(f.defaults.boolValue("inspectorShown"), false);
}

TEST(WorkspaceTabs, PaletteMarksItsTipEveryTimeAModeIsShown) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    m->showPalette(WorkspaceModel::PaletteMode::everything);
    // Showing the mode that is already up counts again, while hiding with nullopt does not, so
    // three calls leave two entries.
    m->showPalette(WorkspaceModel::PaletteMode::everything);
    m->showPalette(std::nullopt);
    EXPECT_EQ(f.tipsActedOn, (QStringList{"PaletteTip", "PaletteTip"}));
}

TEST(WorkspaceTabs, TablePresentationFollowsTheRelationKind) {
    struct Row {
        const char* name;
        RelationKind kind;
        const char* symbol;
        QColor tint;
    };
    const Row rows[] = {
        {"table", RelationKind::table, "tablecells", Palette::blue()},
        {"partitioned", RelationKind::partitionedTable, "square.split.2x2", Palette::blue()},
        {"view", RelationKind::view, "eye", Palette::purple()},
        {"materialized", RelationKind::materializedView, "square.stack.3d.up", Palette::teal()},
        {"foreign", RelationKind::foreignTable, "globe", Palette::brown()},
        {"sequence", RelationKind::sequence, "number", Palette::gray()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The tab is built straight on a fake table with no workspace around it, so title, symbol
        // and tint can come only from the relation.
        WorkspaceTab tab(std::make_shared<FakeTable>(relation(1, "sales", "orders", row.kind),
                                                     QList<ColumnFilter>{}));
        EXPECT_EQ(tab.title(), "orders");
        EXPECT_EQ(tab.longTitle(), "sales.orders");
        EXPECT_EQ(tab.systemImage(), row.symbol);
        EXPECT_EQ(tab.tintColor(), row.tint);
    }
}

TEST(WorkspaceTabs, SelectingATableLoadsItOnceAndFollowsItsSchema) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    m->openTable(relation(7, "sales", "orders"), true);
    auto tab = m->tabs().first();
    auto table = fakeOf(tab);
    // Opening also selects, and the selection triggers the first load. The same count is checked
    // again at the end to show that coming back to the tab does not load twice.
    EXPECT_EQ(table->reloads, 1);
    EXPECT_EQ(m->selectedSchema(), "sales");
    EXPECT_EQ(m->sidebarSelection(), OID(7));

    // Re-selecting the selected tab schedules nothing and ends no editing, but still
    // moves the schema and the sidebar back to the table.
    f.clock.advance(std::chrono::seconds(1));
    // Schema and sidebar are moved away first; otherwise the checks after selectTab would pass
    // even if it did nothing.
    m->setSelectedSchema("public");
    m->setSidebarSelection(std::nullopt);
    m->selectTab(tab);
    // The second that has just passed used up the delayed save from opening the table, so anything
    // still pending here would come from the re-selection.
    EXPECT_EQ(f.clock.pending(), 0);
    EXPECT_TRUE(table->endEditings.isEmpty());
    EXPECT_EQ(m->selectedSchema(), "sales");
    EXPECT_EQ(m->sidebarSelection(), OID(7));
    EXPECT_EQ(table->reloads, 1);
}

TEST(WorkspaceTabs, LeavingATableEndsItsEditingKeepingTheTextAndDropsItsUndo) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    openTables(*m, "AB");
    auto a = fakeOf(m->tabs()[0]);
    auto b = fakeOf(m->tabs()[1]);
    // B has not been left yet, so the single entry found after selectTab must come from that call.
    ASSERT_TRUE(b->endEditings.isEmpty());
    m->selectTab(m->tabs()[0]);
    // The list holds the argument of each end-editing call; true means that the text typed so far
    // is kept.
    EXPECT_EQ(b->endEditings, (QList<bool>{true}));
    EXPECT_EQ(b->undoDrops, 1);
    EXPECT_EQ(a->undoDrops, 1); // A was left when B opened
}

TEST(WorkspaceTabs, SelectAdjacentTabWrapsAround) {
    struct Row {
        const char* name;
        int tabs;
        std::optional<int> selected; // index; none: a stale id
        int offset;
        int expected;
    };
    // The new index is the old one plus the offset, wrapped into the strip. From 1 with offset -4
    // in three tabs, -3 wraps to 0. From 0 with offset -1 the result must be 2, which a bare C++
    // remainder would not give, as -1 % 3 is -1.
    const Row rows[] = {
        {"next from the last is the first", 3, 2, +1, 0},
        {"previous from the first is the last", 3, 0, -1, 2},
        {"a single tab re-selects itself", 1, 0, +1, 0},
        {"a stale selection counts from the first", 3, std::nullopt, +1, 1},
        {"offsets longer than the strip", 3, 1, -4, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        openTables(*m, QString("ABC").left(row.tabs));
        if (row.selected) {
            m->selectTab(m->tabs()[*row.selected]);
        } else {
            // A fresh random id matches no tab. The model then counts as if the first tab were
            // selected, so offset +1 leads to index 1.
            m->setSelectedTabID(QUuid::createUuid());
        }
        m->selectAdjacentTab(row.offset);
        EXPECT_EQ(m->selectedTabID(), m->tabs()[row.expected]->id());
    }
    WorkspaceFixture f;
    auto empty = f.make(f.idleSession());
    // With no tabs there is no count to wrap by, so the call must return early and leave the
    // selection empty.
    empty->selectAdjacentTab(1);
    EXPECT_FALSE(empty->selectedTabID());
}

TEST(WorkspaceTabs, SelectedTabHasRowsOnlyForATableInDataMode) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    EXPECT_FALSE(m->selectedTabHasRows());
    m->openTable(relation(1, "public", "a"), true);
    EXPECT_TRUE(m->selectedTabHasRows());
    // The mode changes behind the workspace's back, on the table itself, so the answer has to be
    // worked out from the table at each call and not remembered from the selection.
    fakeOf(m->selectedTab())->setMode(TableTabModel::Mode::structure);
    EXPECT_FALSE(m->selectedTabHasRows());
}

TEST(WorkspaceTabs, PreviewRules) {
    const CatalogRelation a = relation(1, "public", "a");
    const CatalogRelation b = relation(2, "public", "b");
    const CatalogRelation c = relation(3, "public", "c");
    const QList<ColumnFilter> filters{ColumnFilter::make("id", FilterOperator::equals, "1")};

    {
        SCOPED_TRACE("a preview replaced by the next preview, in place");
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        // The fixture lists fakes in the order they are made: c is made[0], a is made[1] and b
        // will be made[2]. The cancel count at the end of this block is therefore that of the
        // replaced preview a.
        m->openTable(c, true);
        m->openTable(a, false);
        // With c selected, the preview is replaced although it is not the current tab, and the
        // selection must then move to the replacement.
        m->selectTab(m->tabs()[0]);
        // Clearing the events leaves just those caused by opening b.
        f.tipEvents.clear();
        m->openTable(b, false);
        EXPECT_EQ(titles(*m), (QStringList{"c", "b"}));
        EXPECT_TRUE(m->tabs()[1]->isPreview());
        EXPECT_EQ(m->selectedTabID(), m->tabs()[1]->id());
        EXPECT_EQ(f.tipEvents, (QStringList{"openedTable"})); // no "openedTab" for b
        // The replaced preview's page load does not run on.
        EXPECT_EQ(f.made[1]->cancels, 1);
    }
    {
        SCOPED_TRACE("a preview opened permanently becomes a normal tab");
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        m->openTable(a, false);
        auto model = m->openTable(a, true);
        ASSERT_EQ(m->tabs().size(), 1);
        EXPECT_FALSE(m->tabs()[0]->isPreview());
        // The caller gets the table model of the tab that was kept, so it can go on working with
        // what is on screen.
        EXPECT_EQ(model, m->tabs()[0]->table());
    }
    {
        SCOPED_TRACE("a permanent opening next to a preview adds a tab after the selected one");
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        m->openTable(c, true);
        m->openTable(b, false);
        m->selectTab(m->tabs()[0]);
        // The new tab goes to index 1, right after the selected c, and pushes the preview b to
        // index 2. A permanent opening of another table does not use up the preview slot.
        m->openTable(a, true);
        EXPECT_EQ(titles(*m), (QStringList{"c", "a", "b"}));
        EXPECT_TRUE(m->tabs()[2]->isPreview());
        EXPECT_FALSE(m->tabs()[1]->isPreview());
    }
    {
        SCOPED_TRACE("a preview of an open table selects its tab");
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        m->openTable(a, true);
        m->openTable(b, true);
        // Asking for a preview of a table that has a normal tab must neither add a second tab nor
        // turn the normal one back into a preview.
        m->openTable(a, false);
        EXPECT_EQ(titles(*m), (QStringList{"a", "b"}));
        EXPECT_EQ(m->selectedTabID(), m->tabs()[0]->id());
        EXPECT_FALSE(m->tabs()[0]->isPreview());
    }
    {
        SCOPED_TRACE("initial filters always add a normal tab");
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        m->openTable(a, false);
        // The same relation is already open as a preview, yet the filtered opening neither reuses
        // nor replaces that tab. The filters are handed over when the second table is made, hence
        // made[1].
        m->openTable(a, false, filters);
        EXPECT_EQ(titles(*m), (QStringList{"a", "a"}));
        EXPECT_FALSE(m->tabs()[1]->isPreview());
        EXPECT_EQ(f.made[1]->initialFilters, filters);
    }
    {
        SCOPED_TRACE("the first interaction pins the preview, once");
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        m->openTable(a, false);
        SignalCount spy(m->tabs()[0].get(), &WorkspaceTab::isPreviewChanged);
        // The test calls the callback in place of a user touching the table. The second call finds
        // the tab already pinned and must not notify again.
        f.made[0]->onInteraction();
        f.made[0]->onInteraction();
        EXPECT_FALSE(m->tabs()[0]->isPreview());
        EXPECT_EQ(spy.count(), 1);
        // Since a is no longer a preview, b has nothing to replace and gets a tab of its own.
        m->openTable(b, false);
        EXPECT_EQ(titles(*m), (QStringList{"a", "b"}));
    }
    {
        SCOPED_TRACE("with no selection new tabs go to the end");
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        openTables(*m, "AB");
        m->setSelectedTabID(std::nullopt);
        m->openTable(c, true);
        EXPECT_EQ(titles(*m), (QStringList{"A", "B", "c"}));
    }
}

TEST(WorkspaceTabs, FiveTabChangesWithinHalfASecondWriteTheOpenTabsOnce) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    const QString file = f.openTabs.fileURL(f.profile.id);
    // Each change restarts the half-second wait. The changes fall at 0, 90, 180, 270 and 360 ms,
    // and the loop ends at 450 ms. The save is thus due at 860 ms: 409 ms more reaches 859 and
    // writes nothing, and one further millisecond writes the file. Without the restart it would be
    // written at 500 ms.
    for (int i = 0; i < 5; ++i) {
        m->openTable(relation(OID(10 + i), "public", QString("t%1").arg(i)), true);
        f.clock.advance(std::chrono::milliseconds(90));
    }
    EXPECT_FALSE(QFile::exists(file));
    f.clock.advance(std::chrono::milliseconds(409));
    // Waiting for the writer first makes the missing file meaningful; without it, a write begun
    // too early might simply not have landed yet. The flush does not bring a waiting save forward.
    f.openTabs.flush(f.profile.id);
    EXPECT_FALSE(QFile::exists(file));
    f.clock.advance(std::chrono::milliseconds(1));
    f.openTabs.flush(f.profile.id); // the write itself runs on a writer thread
    ASSERT_TRUE(QFile::exists(file));
    EXPECT_EQ(f.openTabs.read(f.profile.id).value(m->windowID()).tabs.size(), 5);
    // Nothing else was waiting.
    QFile::remove(file);
    // A save still queued would bring back the file just removed, so its absence proves that the
    // five changes shared one write.
    f.clock.advance(std::chrono::seconds(5));
    f.openTabs.flush(f.profile.id);
    EXPECT_FALSE(QFile::exists(file));
}

TEST(WorkspaceTabs, ASaveThatComesDueAfterTheWindowIsGoneWritesNothing) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    m->openTable(relation(1, "public", "a"), true);
    // The model goes away while its save is waiting. The clock then passes the half second, and
    // the delayed action must neither write nor touch the destroyed model.
    m.reset();
    f.clock.advance(std::chrono::seconds(1));
    EXPECT_FALSE(QFile::exists(f.openTabs.fileURL(f.profile.id)));
}

TEST(WorkspaceTabs, ClosingPicksTheNeighbourAndRemembersTheTab) {
    struct Row {
        const char* name;
        int selected;
        int closed;
        QStringList left;
        QString selectedAfter;
    };
    const Row rows[] = {
        {"the selected last tab gives the new last", 2, 2, {"A", "B"}, "B"},
        {"the selected middle tab gives its right neighbour", 1, 1, {"A", "C"}, "C"},
        {"an unselected tab keeps the selection", 0, 2, {"A", "B"}, "A"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        openTables(*m, "ABC");
        m->selectTab(m->tabs()[row.selected]);
        // Fetched before the close, because afterwards the index points at another tab or at none.
        auto closing = fakeOf(m->tabs()[row.closed]);
        m->closeTab(m->tabs()[row.closed]);
        EXPECT_EQ(titles(*m), row.left);
        EXPECT_EQ(m->selectedTab()->title(), row.selectedAfter);
        EXPECT_EQ(closing->cancels, 1);
        ASSERT_EQ(m->recentlyClosed().size(), 1);
        // A snapshot of this window's own tab is only reordered and is refused once that tab has
        // closed, as AnOwnSnapshotOnlyReorders shows. A remembered tab must not pass for one.
        EXPECT_NE(m->recentlyClosed()[0].sourceWindowID, m->windowID());
        EXPECT_EQ(m->recentlyClosed()[0].table, closing->relation().name);
    }
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    openTables(*m, "A");
    // Closing the only tab leaves no neighbour to pick, so the sidebar must let go of the table
    // along with the selection.
    m->closeTab(m->tabs()[0]);
    EXPECT_FALSE(m->selectedTabID());
    EXPECT_FALSE(m->sidebarSelection());
}

TEST(WorkspaceTabs, TheTwentyFirstCloseDropsTheOldestMemory) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    for (int i = 0; i < 21; ++i) {
        m->openTable(relation(OID(100 + i), "public", QString("t%1").arg(i)), true);
        // Each table is closed before the next one opens, so index 0 is the tab just added.
        m->closeTab(m->tabs()[0]);
    }
    ASSERT_EQ(m->recentlyClosed().size(), WorkspaceModel::recentlyClosedLimit);
    // The list runs from oldest to newest. Closing t0 to t20 makes 21 entries, one over the limit,
    // so t0 falls out and t1 comes first.
    EXPECT_EQ(m->recentlyClosed().first().table, "t1");
    EXPECT_EQ(m->recentlyClosed().last().table, "t20");
}

TEST(WorkspaceTabs, ATableWithEditsAsksEveryTimeAndClosesOnlyOnDiscard) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    openTables(*m, "AB");
    auto a = fakeOf(m->tabs()[0]);
    a->rowEdits = true;
    // B is selected at this point. Closing A asks and brings A forward but removes nothing, and
    // the second try must ask again rather than take the open question as consent.
    m->closeTab(m->tabs()[0]);
    m->closeTab(m->tabs()[0]);
    EXPECT_EQ(a->closeWarnings, 2);
    EXPECT_EQ(m->tabs().size(), 2);
    EXPECT_EQ(m->selectedTabID(), m->tabs()[0]->id()); // selected to show the question
    EXPECT_TRUE(m->recentlyClosed().isEmpty());
    // This stands for the user choosing to discard. The close that was held back now completes,
    // including the entry in the recently closed list.
    a->confirmDiscard();
    EXPECT_EQ(titles(*m), (QStringList{"B"}));
    EXPECT_EQ(m->recentlyClosed().size(), 1);

    // A question answered after the window is gone does nothing.
    auto b = fakeOf(m->tabs()[0]);
    b->rowEdits = true;
    m->closeTab(m->tabs()[0]);
    // The fake outlives the model here, so the answer reaches a callback whose window no longer
    // exists and which must check for that.
    m.reset();
    b->confirmDiscard();
}

TEST(WorkspaceTabs, CloseOthersAndToTheRightLeaveTheTabsThatAsk) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    openTables(*m, "ABCD");
    fakeOf(m->tabs()[2])->rowEdits = true;
    // B and D close, while C has row edits and stays. One tab that asks does not stop the others
    // from closing.
    m->closeTabsToRight(m->tabs()[0]);
    EXPECT_EQ(titles(*m), (QStringList{"A", "C"}));
    m->closeOtherTabs(m->tabs()[0]);
    EXPECT_EQ(titles(*m), (QStringList{"A", "C"}));
    // C now sits at index 1. With its edits gone, closing the others from C removes A.
    fakeOf(m->tabs()[1])->rowEdits = false;
    m->closeOtherTabs(m->tabs()[1]);
    EXPECT_EQ(titles(*m), (QStringList{"C"}));
}

TEST(WorkspaceTabs, MoveTabCountsPositionsBeforeTheTabIsTakenOut) {
    struct Row {
        const char* name;
        int from;
        int to;
        bool atEnd;
        QStringList expected;
    };
    // The target is a gap counted while the tab is still in place. In ABCD, A to 3 means before D;
    // taking A out shifts that gap to 2, giving B, C, A, D. Gaps 0 and 1 both touch A and change
    // nothing. Moving left, as D to 0, needs no shift. With atEnd set the position is ignored, and
    // 99 is cut down to the end.
    const Row rows[] = {
        {"A to 3", 0, 3, false, {"B", "C", "A", "D"}},
        {"A to 0 changes nothing", 0, 0, false, {"A", "B", "C", "D"}},
        {"A to 1 changes nothing", 0, 1, false, {"A", "B", "C", "D"}},
        {"D to 0", 3, 0, false, {"D", "A", "B", "C"}},
        {"A at end", 0, 0, true, {"B", "C", "D", "A"}},
        {"past the end is the end", 1, 99, false, {"A", "C", "D", "B"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        openTables(*m, "ABCD");
        const auto selected = m->selectedTabID();
        m->moveTab(m->tabs()[row.from], row.to, row.atEnd);
        EXPECT_EQ(titles(*m), row.expected);
        // D is selected in every row as the last one opened. The selection is held by id, so it
        // survives a changed index, even when D itself moves.
        EXPECT_EQ(m->selectedTabID(), selected);
    }
}

TEST(WorkspaceTabs, AnOwnSnapshotOnlyReorders) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    openTables(*m, "ABC");
    // The snapshot is taken once and used twice, first while its tab is open and then after it has
    // closed.
    const TabTransfer own = m->makeTransfer(*m->tabs()[0]);
    EXPECT_TRUE(m->acceptTransfer(own, 0, true));
    EXPECT_EQ(titles(*m), (QStringList{"B", "C", "A"}));
    m->closeTab(m->tabs()[2]);
    // The tab is gone, so there is nothing to reorder. The snapshot must be refused and must not
    // bring a copy of the table back.
    EXPECT_FALSE(m->acceptTransfer(own, 0, true));
    EXPECT_EQ(titles(*m), (QStringList{"B", "C"}));
}

TEST(WorkspaceTabs, DetachingSelectsLikeAClosingButRemembersNothing) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    openTables(*m, "ABC");
    auto c = fakeOf(m->tabs()[2]);
    m->detachTab(m->tabs()[2]->id(), true);
    EXPECT_EQ(titles(*m), (QStringList{"A", "B"}));
    EXPECT_EQ(m->selectedTab()->title(), "B");
    EXPECT_EQ(c->cancels, 1);
    EXPECT_TRUE(m->recentlyClosed().isEmpty());
    m->detachTab(m->tabs()[0]->id(), true);
    // B has moved down to index 0 after A was detached, so the same index now takes out the last
    // tab.
    m->detachTab(m->tabs()[0]->id(), true);
    EXPECT_FALSE(m->selectedTabID());
}

TEST(WorkspaceTabs, ATableWithEditsCannotMove) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    openTables(*m, "A");
    // No value means that the tab may move; otherwise the value is the text explaining why not.
    EXPECT_FALSE(m->tabMoveRefusal(m->tabs()[0]));
    fakeOf(m->tabs()[0])->structureEdits = true;
    EXPECT_EQ(m->tabMoveRefusal(m->tabs()[0]),
              "“A” has unsaved changes. Commit or discard them, then move the tab.");
}

TEST(WorkspaceTabs, GoToRowHintAndJump) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    EXPECT_EQ(m->goToRowHint(), "");
    m->goToRow(5);
    // The tip is marked even though there is no tab to jump in, so asking for a row in an empty
    // window must be harmless.
    EXPECT_EQ(f.tipsActedOn, (QStringList{"GoToRowTip"}));
    openTables(*m, "A");
    auto a = fakeOf(m->tabs()[0]);
    EXPECT_EQ(m->goToRowHint(), "Row numbers count from 1, across the whole table.");
    // The flag tells whether the count is exact. An estimate gets a "~" before the number, as the
    // next case shows.
    a->rowCount = TableTabModel::RowCount{1234567, true};
    // The expected number goes through QLocale as well, because digit grouping depends on the
    // machine running the test.
    EXPECT_EQ(m->goToRowHint(), "Rows 1–" + QLocale().toString(qint64(1234567)) + ".");
    a->rowCount = TableTabModel::RowCount{1234567, false};
    EXPECT_EQ(m->goToRowHint(), "Rows 1–~" + QLocale().toString(qint64(1234567)) + ".");
    m->goToRow(42);
    EXPECT_EQ(a->rowsAskedFor, (QList<qint64>{42}));
}

TEST(WorkspaceTabs, UnsavedWorkSummaryOfTables) {
    struct Row {
        const char* name;
        bool forQuit;
        bool ephemeral;
        QList<std::pair<bool, bool>> tables; // row edits, structure edits
        QStringList expected;
    };
    // A single table is named, while several are merged into one counted line. At window close a
    // table counts whichever kind of edit it has, so one with row edits and one with structure
    // edits give 2. At quit, structure edits get their own wording.
    const Row rows[] = {
        {"nothing unsaved", false, false, {{false, false}}, {}},
        // Row edits of a stored connection are kept as edit drafts, which the quit writes.
        {"row edits at quit on a stored connection are kept as drafts",
         true,
         false,
         {{true, false}},
         {}},
        {"row edits at window close", false, false, {{true, false}}, {"Unsaved changes to “t0”"}},
        {"structure edits at quit",
         true,
         false,
         {{false, true}, {false, true}, {false, true}},
         {"Unsaved structure changes in 3 tables"}},
        {"two tables of either kind at window close",
         false,
         false,
         {{true, false}, {false, true}},
         {"Unsaved changes in 2 tables"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkspaceFixture f;
        auto m = f.make(f.idleSession());
        OID oid = 1;
        for (const auto& [rowsEdited, structure] : row.tables) {
            m->openTable(relation(oid, "public", QString("t%1").arg(oid - 1)), true);
            ++oid;
            // The last fake made belongs to the table just opened, so the edits land on the tab of
            // this row entry.
            f.made.last()->rowEdits = rowsEdited;
            f.made.last()->structureEdits = structure;
        }
        EXPECT_EQ(m->unsavedWorkSummary(row.forQuit), row.expected);
    }
}

TEST(WorkspaceTabs, AtQuitCellEditorsEndKeepingTheirTextAndTheTabsAreWrittenAtOnce) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    EXPECT_EQ(m->profileDisplayName(), "Test");
    m->openTable(relation(1, "public", "a"), true);
    m->prepareForTermination();
    EXPECT_EQ(f.made[0]->endEditings, (QList<bool>{true}));
    // The clock has not moved since the table was opened, so the half-second save cannot have
    // written this; prepareForTermination did.
    EXPECT_EQ(f.openTabs.read(f.profile.id).value(m->windowID()).tabs.size(), 1);
    // The save scheduled by opening the table must be gone too, as its work is already done.
    EXPECT_FALSE(m->hasPendingTabsSave());
}

TEST(WorkspaceTabs, TheBootClockRunsALiveActionOnceAndACancelledOneNever) {
    int ran = 0, cancelled = 0, dropped = 0;
    // This runs on real time. The returned handle owns the action, so it has to be kept in a
    // variable for the action to run at all.
    auto live = DeferralClock::boot().after(std::chrono::milliseconds(20), [&] { ++ran; });
    auto stopped = DeferralClock::boot().after(std::chrono::milliseconds(10), [&] { ++cancelled; });
    stopped->cancel();
    // Dropping the handle at once must cancel the action just as cancel() does.
    DeferralClock::boot().after(std::chrono::milliseconds(10), [&] { ++dropped; }).reset();
    ASSERT_TRUE(waitUntil([&] { return ran > 0; }));
    QElapsedTimer settle;
    settle.start();
    // The wait goes on for 60 ms after the live action ran. The two 10 ms actions would be long
    // due by then, and a second run of the live one would have time to show.
    waitUntil([&] { return settle.elapsed() > 60; });
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(dropped, 0);
}
