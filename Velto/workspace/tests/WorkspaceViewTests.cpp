// The workspace window's views, offscreen: the toolbar follows the model, the strip shows
// chips with the unsaved dot, the sidebar and palette find relations and commands, and a
// window on the local PostgreSQL test server is pictured for people to look at (PNGs under
// the build folder, workspace-snapshots/).

#include "ChromeTestSupport.h"
#include "testsupport/PoolHold.h"
#include "testsupport/ViewCheck.h"

#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/CommandPalette.h"
#include "Velto/workspace/ConnectionBanner.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/EmptyWorkspacePage.h"
#include "Velto/workspace/EnvironmentStrip.h"
#include "Velto/workspace/NoticeDismissal.h"
#include "Velto/workspace/QueryRunControls.h"
#include "Velto/workspace/ReadOnlyLock.h"
#include "Velto/workspace/RenameQuerySheet.h"
#include "Velto/workspace/TabBarLayout.h"
#include "Velto/workspace/TabChip.h"
#include "Velto/workspace/TabDragController.h"
#include "Velto/workspace/TabMenuItems.h"
#include "Velto/workspace/TabStrip.h"
#include "Velto/workspace/WorkspaceToolbar.h"
#include "Velto/workspace/WorkspaceView.h"
#include "VeltoCore/history/QueryPlaceholder.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoUI/connections/WelcomeActionRow.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::test;

namespace {

// Several passes, because handling one event often posts the next, as when a refresh changes a
// layout. It does not wait for pool threads or running animations; tests use waitUntil() for
// those.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

QString snapshotDir() {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/workspace-snapshots");
    // Succeeds when the folder is already there; a picture of the same name from an earlier run is
    // overwritten.
    QDir().mkpath(dir);
    return dir;
}

// Settles first, so that posted layouts are in the picture. If the picture cannot be written the
// ASSERT leaves this function, which skips the readability check but lets the calling test go on.
void save(QWidget* widget, const QString& name, const ViewCheckOptions& options = {}) {
    settle();
    const QString path = snapshotDir() + '/' + name + QStringLiteral(".png");
    ASSERT_TRUE(widget->grab().save(path)) << path.toStdString();
    expectReadableEverywhere(*widget, name, options);
}

// The whole workspace at a laptop's and a small screen's width too.
ViewCheckOptions atWindowWidths() {
    ViewCheckOptions options;
    options.widths = {1280, 800};
    return options;
}

// The arguments are taken by value: a coroutine's frame keeps its own copies, while references
// could dangle once it is suspended.
QCoro::Task<void> exec(std::shared_ptr<DatabaseSession> session, QString sql) {
    co_await session->queryOnPrimary(sql, std::nullopt);
}

// Holds a bare pointer across the suspension, so the model has to live until runTask() has seen
// the task through.
QCoro::Task<void> lock(WorkspaceModel* model) {
    co_await model->setReadOnly(true);
}

QCoro::Task<void> unlock(WorkspaceModel* model) {
    co_await model->setReadOnly(false);
}

QCoro::Task<void> reload(std::shared_ptr<DatabaseSession> session) {
    co_await session->reloadCatalog();
}

} // namespace

TEST(WorkspaceView, TheSidebarFollowsTheWindowsChoiceAndTheToolbarButton) {
    WorkspaceFixture f;
    // Comes before make(), which copies the pointer to the application model into the window's
    // environment.
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    // The view's own clock, apart from `f.clock`, which the model uses: advancing one does not
    // move the delays of the other.
    ManualClock clock;
    // Declared after the model, and so destroyed before it; the view refers to the model for its
    // whole life.
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1200, 700);
    view.show();
    settle();
    // isVisibleTo() asks whether the widget is hidden inside the view, whatever the state of the
    // window itself.
    EXPECT_TRUE(view.sidebar()->isVisibleTo(&view));
    m->setSidebarShown(false);
    // No settle() between the write and the check: the sidebar has to follow within the same call.
    EXPECT_FALSE(view.sidebar()->isVisibleTo(&view));
    auto* button = view.toolbar()->findChild<QToolButton*>(QStringLiteral("toggleSidebar"));
    ASSERT_TRUE(button);
    // Goes the whole round: the button writes the model, and the sidebar shows again because the
    // model changed.
    button->click();
    EXPECT_TRUE(m->sidebarShown());
    EXPECT_TRUE(view.sidebar()->isVisibleTo(&view));
}

// The inspector handed in later was shown before it sat in its column: for a moment a window
// of its own, which took the activation from the workspace window (a key then reached none).
TEST(WorkspaceView, TheInspectorHandedInIsNeverAWindowOfItsOwn) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    // Set while there is no inspector widget yet, so the column is already wanted when the widget
    // arrives.
    m->setInspectorShown(true);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1200, 700);
    view.show();
    settle();
    struct ShownAsWindow : QObject {
        bool seen = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            // The cast holds because the filter is installed on a widget only. Show is caught as
            // it is delivered, which also finds a window that existed for a moment and would be
            // gone by the checks below.
            if (event->type() == QEvent::Show && static_cast<QWidget*>(watched)->isWindow()) {
                seen = true;
            }
            return false;
        }
    } watch;
    // Made without a parent: shown in this state it would be a top-level window.
    auto* inspector = new QLabel(QStringLiteral("Inspector"));
    // Installed before the handover, or the first Show event would be missed.
    inspector->installEventFilter(&watch);
    view.setInspector(inspector);
    settle();
    EXPECT_FALSE(watch.seen);
    EXPECT_FALSE(inspector->isWindow());
    EXPECT_TRUE(inspector->isVisibleTo(&view));
    m->setInspectorShown(false);
    EXPECT_FALSE(inspector->isVisibleTo(&view));
}

TEST(WorkspaceView, TheEmptyPageIsMadeOnlyOnceNoTabIsSelected) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    // The tab exists before the view, so the view opens with a selection and has no need of the
    // empty page.
    m->newQueryTab(QStringLiteral("SELECT 1"));
    ASSERT_TRUE(m->selectedTab());
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1200, 700);
    view.show();
    settle();
    EXPECT_EQ(view.emptyPage(), nullptr) << "a window that opens on a tab builds no empty page";
    ASSERT_TRUE(view.contentPage());
    // Closing the last tab leaves no selection, which is the moment the page is made.
    m->closeTab(m->selectedTab());
    settle();
    ASSERT_TRUE(view.emptyPage());
    EXPECT_TRUE(view.emptyPage()->isVisibleTo(&view));
    EXPECT_EQ(view.emptyPage()->rowTitles(), (QStringList{"Open Table…", "New Query", "Diagram"}));
    save(&view, QStringLiteral("empty-workspace-after-last-tab"));
}

TEST(WorkspaceView, TheEmptyPageGivesWayBesideTheInspectorInASmallWindow) {
    // The page's column was fixed at its widest row: beside the sidebar and the inspector in
    // an 800 px window it ran past the pane's sides, the rows' keys cut off with no sign.
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    m->setInspectorShown(true);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(800, 600);
    view.show();
    settle();
    // A window grows past the size asked for when its layouts' minimum is wider, so the width is
    // read back.
    EXPECT_EQ(view.width(), 800) << "the window can be as narrow as a small screen";
    EmptyWorkspacePage* page = view.emptyPage();
    ASSERT_TRUE(page);
    for (auto* row : page->findChildren<WelcomeActionRow*>(QStringLiteral("actionRow"))) {
        // Put into the page's coordinates, so that it can be compared with the page's own
        // rectangle however deep the row is nested.
        const QRect inPage(row->mapTo(page, QPoint(0, 0)), row->size());
        EXPECT_TRUE(page->rect().contains(inPage)) << row->title().toStdString();
        // A label narrower than its size hint would have to cut or elide its text.
        EXPECT_GE(row->titleLabel()->width(), row->titleLabel()->sizeHint().width())
            << "the title stays whole: " << row->title().toStdString();
    }
    expectReadable(view, QStringLiteral("empty-page-beside-the-inspector"));
}

TEST(WorkspaceView, TheToolbarFollowsTheSelectedTab) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1200, 700);
    view.show();
    settle();
    auto* bar = view.toolbar();
    EXPECT_TRUE(bar->item("content")->isHidden()) << "no tab selected";
    EXPECT_TRUE(view.emptyPage()->isVisibleTo(&view));
    EXPECT_EQ(view.emptyPage()->rowTitles(), (QStringList{"Open Table…", "New Query", "Diagram"}));
    EXPECT_TRUE(bar->item("activity")->isHidden()) << "SQLite has no activity monitor";
    // The first row under the pointer: its highlight fades in.
    auto* row = view.emptyPage()->findChild<WelcomeActionRow*>(QStringLiteral("actionRow"));
    ASSERT_TRUE(row);
    // Sent straight to the row, so the test does not depend on where the real pointer is. The
    // positions only need to lie inside the row.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(row, &enter);
    // The fade runs in real time and not on `clock`, so it is waited for and not advanced.
    EXPECT_TRUE(waitUntil([&] { return row->hoverLevel() == 1; }));
    save(&view, QStringLiteral("empty-workspace-hover"));

    auto* newQuery = qobject_cast<QToolButton*>(bar->item("newQuery"));
    ASSERT_TRUE(newQuery);
    EXPECT_TRUE(newQuery->isEnabled());
    // From here one click has to reach the model, the run controls, the content area and the empty
    // page, which are checked in turn.
    newQuery->click();
    settle();
    ASSERT_EQ(m->tabs().size(), 1);
    EXPECT_FALSE(bar->item("content")->isHidden());
    EXPECT_EQ(bar->runControls()->query(), m->tabs()[0]->query());
    EXPECT_TRUE(bar->runControls()->runButton()->isVisibleTo(bar));
    EXPECT_TRUE(bar->runControls()->explainButton()->isVisibleTo(bar));
    EXPECT_FALSE(view.emptyPage()->isVisibleTo(&view));
    ASSERT_TRUE(view.contentPage());
    // The pages come from titlePages(), so the label's text names the tab in front.
    EXPECT_EQ(qobject_cast<QLabel*>(view.contentPage())->text(), "Query 1");

    // Several changes in one turn cost one refresh.
    const int before = bar->refreshCount();
    // Both writes happen before the event loop runs again, so they share one posted refresh: a
    // count of n becomes n + 1, not n + 2. The selection ends where it began, and the change in
    // between still counts.
    m->setSelectedTabID(std::nullopt);
    m->setSelectedTabID(m->tabs()[0]->id());
    settle();
    EXPECT_EQ(bar->refreshCount(), before + 1);

    // Manual-commit mode shows the transaction item.
    EXPECT_FALSE(bar->item("transaction"));
    session->setManualCommit(true);
    settle();
    ASSERT_TRUE(bar->item("transaction"));
    EXPECT_TRUE(bar->item("transaction")->isVisibleTo(bar));
    session->setManualCommit(false);
    settle();
    EXPECT_FALSE(bar->item("transaction")->isVisibleTo(bar));

    // The inspector toggle writes the model.
    const bool shown = m->inspectorShown();
    // Compared with the state before the click, so the test holds for either default.
    qobject_cast<QToolButton*>(bar->item("inspectorToggle"))->click();
    EXPECT_EQ(m->inspectorShown(), !shown);
    session->disconnect();
}

TEST(WorkspaceView, ChipsShowTheUnsavedDotAndCloseTheirTab) {
    WorkspaceFixture f;
    QTemporaryDir dir;
    const QString path = dir.filePath("report.sql");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("select 1;\n");
    file.close();
    // No app() in this test: the model runs with a null application model, which opening files and
    // tabs here does not need.
    auto m = f.make(f.idleSession());
    m->openFile(path);
    // The file is opened asynchronously; its tab is certain to be there only when this flag has
    // dropped. The query tab made next is then second in the row.
    ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
    m->newQueryTab("select 2");
    ASSERT_EQ(m->tabs().size(), 2);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(900, 500);
    view.show();
    settle();
    // A copy of the list, so the indexes stay put while the strip changes. The entry of a closed
    // tab must not be used after the event loop has run.
    auto chips = view.tabStrip()->chips();
    ASSERT_EQ(chips.size(), 2);
    EXPECT_FALSE(chips[0]->showsUnsavedDot()) << "the file's text is unchanged";
    EXPECT_FALSE(chips[1]->showsUnsavedDot()) << "never saved: no dot however edited";
    // The dot is expected without a settle(), so the chip has to hear of the edit directly. Only
    // the tab with a file behind it can differ from something saved.
    m->tabs()[0]->query()->editor().setText("select 1; -- edited");
    EXPECT_TRUE(chips[0]->showsUnsavedDot());
    // Frames are recorded in the strip's own coordinates, left to right.
    const auto& frames = view.tabLayout()->chipFrames();
    EXPECT_LT(frames.value(m->tabs()[0]->id()).left(), frames.value(m->tabs()[1]->id()).left());
    // The controller is shared by the whole process. A strip is listed under its window's id while
    // it is shown, and leaves the list on hiding, which the end of the test checks.
    EXPECT_EQ(TabDragController::shared().hosts().contains(m->windowID()), true);

    chips[1]->closeButton()->click();
    settle();
    EXPECT_EQ(m->tabs().size(), 1);
    view.hide();
    EXPECT_FALSE(TabDragController::shared().hosts().contains(m->windowID()));
}

// Mended: a row of more tabs than the window holds was cut at its last visible chip, with
// nothing to say that more lay beyond either edge.
TEST(WorkspaceView, TheStripSaysWhenMoreTabsLieBeyondAnEdge) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(900, 500);
    view.show();
    m->newQueryTab("select 1");
    settle();
    TabStrip* strip = view.tabStrip();
    // isVisible() needs every parent shown as well, so these checks hold only because the view was
    // shown first.
    EXPECT_FALSE(strip->moreBefore()->isVisible());
    EXPECT_FALSE(strip->moreAfter()->isVisible())
        << "one tab fits: row " << strip->chipRow()->width() << " in " << strip->width();
    // Makes 15 tabs in all, far more than 900 pixels hold.
    for (int i = 0; i < 14; ++i) {
        m->newQueryTab(QStringLiteral("select %1").arg(i));
    }
    // New tabs pull the selection to the end of the row, so the first is chosen to bring its start
    // back into view.
    m->selectTab(m->tabs().first());
    settle();
    EXPECT_FALSE(strip->moreBefore()->isVisible()) << "the first tab is in view";
    EXPECT_TRUE(strip->moreAfter()->isVisible()) << "the last tabs lie past the right edge";
    // The sign has to sit flush with the edge: a gap would leave a strip of chip showing beyond
    // it.
    EXPECT_EQ(strip->moreAfter()->geometry().right(), strip->rect().right());
    m->selectTab(m->tabs().last());
    settle();
    EXPECT_TRUE(strip->moreBefore()->isVisible()) << "the first tabs lie past the left edge";
    EXPECT_FALSE(strip->moreAfter()->isVisible()) << "the last tab is in view";
    // Grabbed directly and not through save(), so the readability check is not run on a row that
    // is cut on purpose.
    ASSERT_TRUE(strip->grab().save(snapshotDir() + QStringLiteral("/tab-strip-more-before.png")));
    // The middle of the 15: seven tabs lie on each side, so both signs are needed.
    m->selectTab(m->tabs()[7]);
    settle();
    EXPECT_TRUE(strip->moreBefore()->isVisible());
    EXPECT_TRUE(strip->moreAfter()->isVisible());
    ASSERT_TRUE(strip->grab().save(snapshotDir() + QStringLiteral("/tab-strip-more-both.png")));
}

// A reopened window's first layout left its chosen tab under ›: the row was scrolled to it
// before the row's width was known, which left the row at its start.
TEST(WorkspaceView, AReopenedWindowsFirstLayoutShowsItsChosenTab) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    // The tabs and the selection are in place before the view is made, so its very first layout
    // has to bring the last chip into view without a later change to prompt it.
    for (int i = 0; i < 18; ++i) {
        m->newQueryTab(QStringLiteral("select %1 as a_column_for_a_wider_title").arg(i));
    }
    m->selectTab(m->tabs().last());
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1000, 600);
    view.show();
    settle();
    TabStrip* strip = view.tabStrip();
    TabChip* chip = strip->chip(m->tabs().last()->id());
    ASSERT_TRUE(chip);
    // Given in the strip's coordinates, the same ones the signs' geometry uses.
    const QRect shown(chip->mapTo(strip, QPoint(0, 0)), chip->size());
    EXPECT_TRUE(strip->rect().contains(shown)) << shown.x() << "+" << shown.width();
    // A sign does harm only when it is both visible and over the chip, so the two are tested
    // together.
    EXPECT_FALSE(strip->moreAfter()->isVisible() &&
                 strip->moreAfter()->geometry().intersects(shown));
    EXPECT_TRUE(strip->moreBefore()->isVisible()) << "the first tabs lie past the left edge";
    ASSERT_TRUE(strip->grab().save(snapshotDir() + QStringLiteral("/tab-strip-reopened.png")));
}

// Mended: the ‹ and › at the strip's edges looked like scroll buttons but passed the click to
// the tab beneath. With 18 tabs in a 1320 px window a click on › selected the half-hidden
// tab under it and scrolled its × under the sign, and the next click closed it; the chevron
// could also hide the chosen tab itself. A sign now scrolls the row, and the chosen chip
// stays clear of both.
TEST(WorkspaceView, TheStripsSignsScrollTheRowAndTheChosenTabStaysClearOfThem) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1320, 700);
    view.show();
    for (int i = 0; i < 18; ++i) {
        m->newQueryTab(QStringLiteral("select %1 as a_column_for_a_wider_title").arg(i));
    }
    m->selectTab(m->tabs().first());
    settle();
    // A click through the window's handle needs a window that the platform has exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.window()));
    TabStrip* strip = view.tabStrip();
    const QUuid first = m->tabs().first()->id();
    // A click as the pointer gives it, at the middle of the sign, to the window.
    const auto clickOn = [&](QAbstractButton* sign) {
        const QPoint at = sign->mapTo(view.window(), sign->rect().center());
        // Sent to the window and not to the button, so that Qt picks the widget under the pointer.
        // A click sent to the sign itself would arrive even if the sign let the pointer through to
        // the chip below.
        QTest::mouseClick(view.window()->windowHandle(), Qt::LeftButton, {}, at);
        settle();
    };
    ASSERT_TRUE(strip->moreAfter()->isVisible());
    // The row moves inside the strip: scrolling on makes its x smaller, and this value marks the
    // start.
    const int start = strip->chipRow()->x();
    // The limit of eight ends the loop if the sign stays; the check after it then fails instead of
    // the test hanging.
    for (int click = 0; click < 8 && strip->moreAfter()->isVisible(); ++click) {
        SCOPED_TRACE(QStringLiteral("click %1 on ›").arg(click).toStdString());
        const int before = strip->chipRow()->x();
        clickOn(strip->moreAfter());
        // Tested on each click, so one that stalls is reported under its own number.
        EXPECT_LT(strip->chipRow()->x(), before) << "the row scrolled on";
        EXPECT_EQ(m->tabs().size(), 18) << "no tab closed";
        // The first tab stays chosen although it is scrolled out of view: scrolling must not touch
        // the selection.
        EXPECT_EQ(m->selectedTabID(), first) << "no tab under the sign was chosen";
    }
    EXPECT_FALSE(strip->moreAfter()->isVisible()) << "the row's end came into view";
    ASSERT_TRUE(strip->grab().save(snapshotDir() + QStringLiteral("/tab-strip-scrolled-end.png")));
    // The same way back, again with a limit. Clicks stop when the sign hides, which must happen at
    // exactly the position the row started from.
    for (int click = 0; click < 8 && strip->moreBefore()->isVisible(); ++click) {
        SCOPED_TRACE(QStringLiteral("click %1 on ‹").arg(click).toStdString());
        clickOn(strip->moreBefore());
        EXPECT_EQ(m->tabs().size(), 18) << "no tab closed";
        EXPECT_EQ(m->selectedTabID(), first);
    }
    EXPECT_EQ(strip->chipRow()->x(), start) << "back at the row's start";

    // Whichever tab is chosen, its chip lies whole in view and under neither sign.
    for (const auto& tab : m->tabs()) {
        // Walks from left to right, so the row has to scroll on for the tabs past the right edge
        // and settle clear of whichever signs are then showing.
        m->selectTab(tab);
        settle();
        TabChip* chip = strip->chip(tab->id());
        ASSERT_TRUE(chip);
        const QRect shown(chip->mapTo(strip, QPoint(0, 0)), chip->size());
        SCOPED_TRACE(tab->title().toStdString());
        EXPECT_TRUE(strip->rect().contains(shown));
        for (QAbstractButton* sign : {strip->moreBefore(), strip->moreAfter()}) {
            EXPECT_FALSE(sign->isVisible() && sign->geometry().intersects(shown))
                << sign->accessibleName().toStdString() << " covers the chosen chip at "
                << shown.x() << "+" << shown.width() << ", the sign at " << sign->x()
                << " in a strip " << strip->width() << " wide";
        }
    }
    m->selectTab(m->tabs()[9]);
    settle();
    ASSERT_TRUE(strip->grab().save(snapshotDir() + QStringLiteral("/tab-strip-chosen-clear.png")));
}

TEST(WorkspaceView, ADragInTheStripReordersAndEscapePutsItBack) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    for (int i = 0; i < 4; ++i) {
        m->newQueryTab();
    }
    m->selectTab(m->tabs()[0]);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1100, 500);
    view.show();
    settle();
    auto& controller = TabDragController::shared();
    const auto tab = m->tabs()[3];
    // Taken before the drag, which changes the frames as the tabs change places. Frames are in the
    // row's coordinates, while the controller works in global ones, hence the mapping.
    const auto frame = view.tabLayout()->chipFrames().value(tab->id());
    auto* row = view.tabStrip()->chipRow();
    const QPointF press = QPointF(row->mapToGlobal(frame.center().toPoint()));
    // The first callback is what a plain click runs; here it is there only so that the tab could
    // be selected, as the press turns into a drag.
    controller.begin(tab, *m, view.window(), press, 1, {[&] { m->selectTab(tab); }, {}, {}});
    // Three pixels from the press, which is still within the distance allowed for a click.
    controller.move(press + QPointF(3, 0));
    EXPECT_EQ(controller.drag()->phase.kind, TabDragController::Phase::Kind::pressing)
        << "4 points or less is still a click";
    // Near the row's left end, over the first chip, so the dragged tab goes from index 3 to index
    // 0.
    const QPointF left = QPointF(row->mapToGlobal(QPoint(14, 20)));
    controller.move(left);
    EXPECT_EQ(controller.drag()->phase.kind, TabDragController::Phase::Kind::inStrip);
    EXPECT_EQ(m->indexOf(tab->id()), 0);
    // A tab pulled along the strip is selected as well, though no click callback has run.
    EXPECT_EQ(m->selectedTabID(), tab->id());
    // Has to undo the move in the model, not only forget the drag: the tab goes back to index 3
    // and the strip drops its dragged id.
    controller.cancel();
    EXPECT_EQ(m->indexOf(tab->id()), 3);
    EXPECT_FALSE(controller.drag());
    EXPECT_FALSE(view.tabLayout()->draggingTabID());

    // A click selects on release.
    const auto first = m->tabs()[1];
    // Released where it was pressed, so the phase is still pressing and drop() runs the click
    // callback instead of placing the tab.
    controller.begin(first, *m, view.window(), press, 1, {[&] { m->selectTab(first); }, {}, {}});
    controller.drop(press);
    EXPECT_EQ(m->selectedTabID(), first->id());
}

TEST(WorkspaceView, MoveToNewWindowKeepsTheQuery) {
    WorkspaceFixture f;
    AppModel& app = f.app();
    auto m = f.make(f.idleSession());
    // The application model finds a window by its id and keeps the bare pointer given here.
    app.registerWorkspace(m->windowID(), m.get());
    m->newQueryTab("select 42");
    m->newQueryTab("select 43");
    const auto moving = m->tabs()[0];
    // Kept from before the move, to tell a query that moved from a copy with the same text.
    const QUuid queryID = moving->query()->id();
    std::unique_ptr<WorkspaceModel> other;
    // Stands in for opening a real window. It must use the requested id: the moved tab waits under
    // that id, and a model with another one would find nothing to take.
    app.openWindowAction = [&](const WorkspaceWindowValue& value) {
        other = f.make(f.idleSession(), value.windowID);
        app.registerWorkspace(value.windowID, other.get());
        if (auto t = app.takePendingTransfer(value.windowID)) {
            other->acceptTransfer(*t, 0, true);
        }
    };
    // The action runs inside this call, so the new model can be checked without letting the event
    // loop turn.
    TabChip::moveToNewWindow(*m, moving);
    ASSERT_TRUE(other);
    ASSERT_EQ(other->tabs().size(), 1);
    EXPECT_EQ(other->tabs()[0]->query()->editor().text(), "select 42");
    // Ownership of the draft moves along with the query: the new window has it and the old one has
    // let go, so the two do not both answer for one draft.
    EXPECT_TRUE(other->ownedDraftIDs().contains(queryID));
    EXPECT_FALSE(m->ownedDraftIDs().contains(queryID));
    EXPECT_EQ(m->tabs().size(), 1);
}

TEST(WorkspaceView, MoveToNewWindowIsRefusedWhileATransactionIsOpen) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    m->newQueryTab("select 1");
    m->newQueryTab("select 2");
    // Starts the transaction asynchronously. The wait below asks for both the open transaction and
    // the end of the beginning, so the refusal is not tested against a half-started one.
    m->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(
        waitUntil([&] { return session->isInTransaction() && !m->isBeginningTransaction(); }));
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.show();
    settle();
    // Refused before anything leaves: the reason is stored in the model, and the view shows a
    // dialog because of that text.
    TabChip::moveToNewWindow(*m, m->tabs()[0]);
    settle();
    ASSERT_TRUE(m->tabMoveRefusalText());
    EXPECT_EQ(m->tabs().size(), 2);
    ASSERT_TRUE(view.openDialog()) << "the refusal is shown";
    // Closing has to write back to the model; with the text left in place the same refusal would
    // still be pending.
    view.openDialog()->close();
    settle();
    EXPECT_FALSE(m->tabMoveRefusalText()) << "closing the alert clears it";
    // Ended before the session is disconnected, and waited for, since it too is asynchronous.
    m->endTransaction(false);
    ASSERT_TRUE(waitUntil([&] { return !m->isEndingTransaction(); }));
    session->disconnect();
}

TEST(WorkspaceView, TheBannersShowAndLeaveOnTheirClock) {
    WorkspaceFixture f;
    auto session = f.idleSession();
    auto m = f.make(session);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(900, 500);
    view.show();
    settle();
    EXPECT_FALSE(view.connectionBanner()->isVisibleTo(&view));
    // Set on the session and not on the model: this banner follows the connection, the transaction
    // banner below follows the model.
    session->setReconnectNotice(QStringLiteral("Reconnected."));
    settle();
    EXPECT_TRUE(view.connectionBanner()->isVisibleTo(&view));
    // Steps the view's clock, so five seconds pass without waiting. An entry due exactly at the
    // end of the step runs too.
    clock.advance(std::chrono::seconds(5));
    settle();
    EXPECT_FALSE(view.connectionBanner()->isVisibleTo(&view));
    m->setTransactionNotice(TransactionNotice::make("Transaction committed.", false));
    settle();
    EXPECT_TRUE(view.transactionBanner()->isVisibleTo(&view));
    // The button clears the model's notice, and that is checked at once; the banner is only the
    // picture of that state.
    view.transactionBanner()->closeButton()->click();
    EXPECT_FALSE(m->transactionNotice());
}

TEST(WorkspaceView, NoticesThatComeAndGoLeaveTheTabWhereItIs) {
    // "Transaction committed." pushed the editor down a band's height and, three seconds
    // later, back up again under the user's caret.
    WorkspaceFixture f;
    auto session = f.idleSession();
    auto m = f.make(session);
    m->newQueryTab(QStringLiteral("SELECT 1"));
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(900, 500);
    view.show();
    settle();
    auto* page = view.findChild<QWidget*>(QStringLiteral("tabPage"));
    ASSERT_TRUE(page);
    // Both rectangles are given in the view's coordinates, so they can be compared although the
    // widgets have different parents.
    auto bannerRect = [&] {
        return QRect(view.transactionBanner()->mapTo(&view, QPoint(0, 0)),
                     view.transactionBanner()->size());
    };
    auto pageRect = [&] { return QRect(page->mapTo(&view, QPoint(0, 0)), page->size()); };
    m->setTransactionNotice(TransactionNotice::make("Transaction committed.", false));
    settle();
    ASSERT_TRUE(view.transactionBanner()->isVisibleTo(&view));
    EXPECT_FALSE(bannerRect().intersects(pageRect())) << "the notice covers the tab";
    // Measured with the notice showing, not before it came: what has to hold from here on is that
    // its leaving and the next one's coming do not shift the page.
    const QRect withNotice = pageRect();
    save(&view, QStringLiteral("transaction-notice-kept-band"));
    // Exactly the delay, which is enough: the clock runs actions due at or before the end of the
    // step.
    clock.advance(TransactionNoticeDismissal::delay);
    settle();
    ASSERT_FALSE(view.transactionBanner()->isVisibleTo(&view));
    EXPECT_EQ(pageRect(), withNotice) << "the tab moved when the notice left";
    m->setTransactionNotice(TransactionNotice::make("Transaction rolled back.", false));
    settle();
    EXPECT_EQ(pageRect(), withNotice) << "the tab moved when the next notice came";
    EXPECT_FALSE(bannerRect().intersects(pageRect())) << "the next notice covers the tab";
    session->setReconnectNotice(QStringLiteral("Reconnected."));
    settle();
    // Two notices need more room than one row: the band grows rather than cover the tab.
    EXPECT_FALSE(bannerRect().intersects(pageRect())) << "two notices cover the tab";
    session->setReconnectNotice(std::nullopt);
    // The palette belongs to the whole application, so it is put back at the end; later tests
    // would otherwise be drawn in the dark one.
    const QPalette before = QApplication::palette();
    for (const auto& [name, palette] : {std::pair{"light", Palette::lightAppearance()},
                                        std::pair{"dark", Palette::darkAppearance()}}) {
        Palette::applyToApp(palette);
        // Two appearances at two widths give four pictures. The notice is still up in them, since
        // the view's clock has not moved since it was set.
        for (const int width : {1280, 800}) {
            view.resize(width, 500);
            settle();
            save(&view, QStringLiteral("transaction-notice-kept-band-%1-%2").arg(name).arg(width));
        }
    }
    Palette::applyToApp(before);
}

TEST(WorkspaceView, EachLostTransactionSaysSoAnew) {
    // The reconnect notice stays up, and a second loss set the same words again: nothing on
    // screen changed.
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1000, 600);
    view.show();
    settle();
    // Opens a transaction, drops the connection and waits for the new one. An ASSERT in here
    // leaves only the lambda, so the checks after each call still run.
    const auto loseTransaction = [&] {
        runTask(exec(session, QStringLiteral("BEGIN")));
        ASSERT_TRUE(waitUntil([&] { return session->isInTransaction(); }));
        // Read before the loss, so that the second round waits for its own reconnection and is not
        // satisfied by the first.
        const int64_t before = session->reconnectCount();
        // Called directly in place of a real failure; with a transaction open, the notice has to
        // mention the rollback.
        session->handleConnectionLost();
        ASSERT_TRUE(waitUntil([&] { return session->reconnectCount() > before; }));
        settle();
        ASSERT_TRUE(session->reconnectNotice());
        EXPECT_TRUE(session->reconnectNotice()->contains("rolled back"));
    };
    loseTransaction();
    ConnectionBanner* banner = view.connectionBanner();
    ASSERT_TRUE(banner->isVisibleTo(&view));
    EXPECT_EQ(banner->announcements(), 1);
    const QString first = banner->text()->text();
    loseTransaction();
    EXPECT_EQ(banner->text()->text(), first) << "the same words";
    // The text cannot show the difference, as it is the same both times, so the count of
    // announcements does.
    EXPECT_EQ(banner->announcements(), 2) << "the second loss is announced";
    EXPECT_NE(banner->graphicsEffect(), nullptr) << "the row comes in afresh";
    // The effect is there while the row fades in and is removed at the end; waiting for that puts
    // the finished row in the picture.
    ASSERT_TRUE(waitUntil([&] { return banner->graphicsEffect() == nullptr; }));
    save(&view, QStringLiteral("reconnect-notice-second-loss"));
    session->disconnect();
}

TEST(WorkspacePostgresViews, TheUnlockedCountdownReadsInEitherAppearance) {
    // The countdown was drawn in the plain orange, at about 2:1 on a light toolbar.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WorkspaceFixture f;
    // Read-only by default, so an unlock runs out and counts down.
    auto session = postgresSession(f.profile.id, ConnectionEnvironment::production, true);
    ASSERT_TRUE(session);
    auto m = f.make(session);
    // A plain widget with just the lock in it, so no toolbar or window is needed to look at the
    // countdown.
    QWidget bar;
    auto* row = new QHBoxLayout(&bar);
    auto* lockButton = new ReadOnlyLock(*m, &bar);
    row->addWidget(lockButton);
    bar.resize(200, 40);
    bar.show();
    // Locked first, so that the unlock which follows is a real change and sets an end time.
    runTask(lock(m.get()));
    runTask(unlock(m.get()));
    settle();
    ASSERT_TRUE(session->unlockedUntil());
    EXPECT_FALSE(lockButton->text().isEmpty()) << "the countdown";
    save(&bar, QStringLiteral("read-only-lock-unlocked"));
    runTask(lock(m.get()));
    session->disconnect();
}

TEST(WorkspacePostgresViews, SidebarPaletteAndSnapshots) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WorkspaceFixture f;
    AppModel& app = f.app();
    auto session = postgresSession(f.profile.id, ConnectionEnvironment::production);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    // The server may be shared, so the schema gets a name of its own; leftovers or parallel runs
    // do not collide with it.
    const QString schema = uniqueName("wsview");
    // Two tables and one view: the empty page's subtitle below counts exactly these.
    runTask(
        exec(session, QStringLiteral("CREATE SCHEMA %1; CREATE TABLE %1.albums (id int); "
                                     "CREATE TABLE %1.artists (id int); CREATE VIEW %1.top_albums "
                                     "AS SELECT * FROM %1.albums")
                          .arg(schema)));
    // Declared before the model and the view, so it runs after both are gone, also when an ASSERT
    // ends the test early.
    struct Cleanup {
        std::shared_ptr<DatabaseSession> s;
        QString schema;
        ~Cleanup() {
            s->disconnect();
            // On a connection of its own: the window's is locked by then.
            if (auto other = postgresSession(QUuid::createUuid())) {
                // An exception leaving a destructor would end the whole test program, so a failed
                // drop is swallowed.
                try {
                    runTask(exec(other, QStringLiteral("DROP SCHEMA %1 CASCADE").arg(schema)));
                } catch (const std::exception&) {
                }
                other->disconnect();
            }
        }
    } cleanup{session, schema};
    // The relations were created after the session had connected, so the catalog is read again
    // before the window is built on it.
    runTask(reload(session));
    ASSERT_TRUE(session->catalog());

    // As in the application today: table tabs have no view, so a relation opens as a query.
    auto environment = f.environment();
    environment.makeTableModel = nullptr;
    // Built by hand and not with make(), which would use the fixture's unchanged environment.
    auto m = std::make_unique<WorkspaceModel>(session, QUuid::createUuid(), environment);
    app.registerWorkspace(m->windowID(), m.get());
    // Chosen before the view exists, so the empty page speaks of this schema from the start.
    m->setSelectedSchema(schema);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1280, 760);
    view.show();
    settle();

    // The sidebar lists the fixture's relations; activating one opens a query on it.
    const QStringList names = view.sidebar()->relationNames();
    for (const char* r : {"albums", "artists", "top_albums"}) {
        EXPECT_TRUE(names.contains(schema + '.' + r)) << r;
    }
    view.sidebar()->filterField()->setText("artis");
    // Narrowed to this test's schema, because another one on the server may hold a relation that
    // matches as well.
    EXPECT_EQ(view.sidebar()->relationNames().filter(schema), QStringList{schema + ".artists"});
    view.sidebar()->filterField()->clear();
    QTreeWidgetItem* albums = nullptr;
    for (auto* item :
         view.sidebar()->tree()->findItems("albums", Qt::MatchExactly | Qt::MatchRecursive)) {
        // Below its section, below this test's schema.
        if (item->parent() && item->parent()->parent() &&
            item->parent()->parent()->text(0) == schema) {
            albums = item;
        }
    }
    ASSERT_TRUE(albums);
    // The empty page first, for the snapshot.
    EXPECT_EQ(view.emptyPage()->subtitleText(), schema + " · 2 tables · 1 view");
    save(&view, "empty-workspace-page", atWindowWidths());
    save(view.environmentStrip()->parentWidget(), "environment-strip-production");
    EXPECT_EQ(view.environmentStrip()->height(), 3);

    // With no table model available the relation opens as a query with text, which is what the
    // next checks read.
    view.sidebar()->activate(albums);
    ASSERT_EQ(m->tabs().size(), 1);
    ASSERT_TRUE(m->tabs()[0]->query());
    EXPECT_EQ(m->tabs()[0]->query()->editor().text(),
              QStringLiteral("SELECT * FROM %1.albums LIMIT 100;").arg(schema));

    // The palette finds "Run All" and a relation by a few letters.
    m->showPalette(WorkspaceModel::PaletteMode::everything);
    settle();
    ASSERT_TRUE(view.palette());
    // Five letters in lower case without the space still have to put "Run All" first: letters are
    // matched in order, not as a literal part of the title.
    view.palette()->setQuery("runal");
    ASSERT_FALSE(view.palette()->shown().isEmpty());
    EXPECT_EQ(view.palette()->shown().first().title, "Run All");
    save(&view, "command-palette");
    view.palette()->setQuery("artis");
    ASSERT_FALSE(view.palette()->shown().isEmpty());
    EXPECT_EQ(view.palette()->shown().first().title, "artists");
    // Choosing both acts and closes: the palette is gone from the model, and the relation has a
    // second tab.
    view.palette()->choose(0);
    settle();
    EXPECT_FALSE(m->palette());
    ASSERT_EQ(m->tabs().size(), 2);

    // Locked (as a production connection is by default): the lock shows.
    runTask(lock(m.get()));
    // The lock itself is finished when runTask() returns; this lets the toolbar follow it.
    settle();
    EXPECT_TRUE(session->isReadOnly());
    ASSERT_TRUE(view.toolbar()->item("readOnly"));
    EXPECT_TRUE(view.toolbar()->item("readOnly")->isVisibleTo(view.toolbar()));
    save(view.toolbar(), "toolbar-run-controls-read-only");

    // A query from a file with edited text shows the unsaved dot.
    QTemporaryDir dir;
    const QString path = dir.filePath("albums.sql");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("select count(*) from albums;\n");
    file.close();
    m->openFile(path);
    ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
    settle();
    // The opened file is the selected tab, so the edit lands in it and its text no longer matches
    // what was read.
    m->selectedTab()->query()->editor().setText("select count(*) from albums where id > 1;");
    for (TabChip* chip : view.tabStrip()->chips()) {
        // Brought up to date by hand, so the check does not depend on a change reaching the chips
        // by itself.
        chip->refresh();
    }
    // The last chip belongs to the file, which was opened after the other tabs.
    EXPECT_TRUE(view.tabStrip()->chips().last()->showsUnsavedDot());
    save(view.tabStrip(), "tab-strip-unsaved-dot");
    save(&view, "workspace-window", atWindowWidths());

    // The connection popover.
    view.toolbar()->capsule()->setShowDetails(true);
    settle();
    ASSERT_TRUE(view.toolbar()->capsule()->details());
    EXPECT_TRUE(view.toolbar()->capsule()->showDetails());
    // Only the prefix is checked, as the rest depends on the server in use.
    EXPECT_TRUE(view.toolbar()->capsule()->versionText().startsWith("PG "));
    save(view.toolbar()->capsule()->details(), "connection-popover");
    // The popover is closed while the toolbar it belongs to still exists.
    view.toolbar()->capsule()->setShowDetails(false);
}

namespace {

// A workspace window with its connection popover open, closed again as it goes.
struct PopoverWindow {
    // Settles twice: the window gets its layout before the popover is opened, and the popover gets
    // its own before a test measures it.
    explicit PopoverWindow(WorkspaceModel& model) : view(model, titlePages(), clock) {
        view.resize(1200, 700);
        view.show();
        settle();
        view.toolbar()->capsule()->setShowDetails(true);
        settle();
    }
    // A destructor's body runs before the members go, so the popover closes while the view is
    // still whole.
    ~PopoverWindow() { view.toolbar()->capsule()->setShowDetails(false); }
    // Belongs to the popover, so it is to be used only while this object lives.
    ConnectionDetails* details() const { return view.toolbar()->capsule()->details(); }

    // Declared before the view, whose constructor takes it, and so destroyed after it.
    ManualClock clock;
    WorkspaceView view;
};

} // namespace

// Mended: the popover's edge cut the encryption row on one line ("TLSv1.3 ·
// TLS_AES_256_GCM_SHA38"); a value wraps at its spaces into the room it has.
TEST(WorkspacePostgresViews, TheConnectionPopoverShowsTheCipherWhole) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    WorkspaceFixture f;
    ConnectionProfile p;
    p.id = f.profile.id;
    p.name = QStringLiteral("Local PostgreSQL over TLS");
    p.host = host;
    // An unset variable gives an empty string, which toInt() turns into 0.
    p.port = env("VELTO_TEST_PG_PORT").value_or(QString()).toInt();
    p.user = env("VELTO_TEST_PG_USER").value_or(QString());
    p.database = env("VELTO_TEST_PG_DATABASE").value_or(QString());
    // A server without TLS then refuses the test its connection, where a laxer mode could fall
    // back to plain text and leave no cipher to show.
    p.sslMode = PGConnectionConfig::SSLMode::require;
    auto session =
        DatabaseSession::create(p, p.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
    runTask(connectSession(session), std::chrono::seconds(30), "connect over TLS");
    ASSERT_TRUE(session->info() && session->info()->tlsCipher) << "the server speaks TLS";
    auto m = f.make(session);
    PopoverWindow window(*m);
    ConnectionDetails* details = window.details();
    ASSERT_TRUE(details);
    QLabel* encryption = nullptr;
    for (QLabel* label : details->findChildren<QLabel*>()) {
        // Found by the cipher the session reports, since its name depends on the server and its
        // library.
        if (label->text().endsWith(*session->info()->tlsCipher)) {
            encryption = label;
        }
    }
    ASSERT_TRUE(encryption) << "the Encryption row";
    const QRect shown(encryption->mapTo(details, QPoint()), encryption->size());
    EXPECT_TRUE(details->rect().contains(shown)) << "inside the popover";
    // heightForWidth() is the height the text needs when wrapped at the label's width; a lower
    // label would cut its last line.
    EXPECT_GE(encryption->height(), encryption->heightForWidth(encryption->width()));
    const QFontMetrics metrics(encryption->font());
    for (const QString& word : encryption->text().split(u' ')) {
        // Wrapping breaks at spaces only, so a single word wider than the label would be cut
        // however many lines there are.
        EXPECT_LE(metrics.horizontalAdvance(word), encryption->width()) << word.toStdString();
    }
    save(details, "connection-popover-tls");
    session->disconnect();
}

// Mended: the popover cut a SQLite file's long path at its end ("…/Music Store."), so the
// file's name was the part that could not be read.
TEST(WorkspaceView, TheConnectionPopoverKeepsTheFilesName) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    const QString folder = dir.filePath("Application Support/Velto/Samples/Collections/2026");
    // SQLite makes a missing database file but not missing folders, so the whole path is made
    // first.
    ASSERT_TRUE(QDir().mkpath(folder));
    auto session = sqliteSession(folder + "/Music Store.sqlite", f.profile.id);
    auto m = f.make(session);
    PopoverWindow window(*m);
    ConnectionDetails* details = window.details();
    ASSERT_TRUE(details);
    ElidedLabel* path = nullptr;
    for (ElidedLabel* label : details->findChildren<ElidedLabel*>()) {
        // text() is the full path even when less of it is drawn, so the row can be found by its
        // end.
        if (label->text().endsWith("Music Store.sqlite")) {
            path = label;
        }
    }
    ASSERT_TRUE(path) << "the File row";
    // A condition for the next check: an uncut path would end in the file's name whatever the way
    // of cutting.
    EXPECT_TRUE(path->isCut()) << "a path longer than the popover";
    // The slash belongs to the check: the name has to be there from its first letter, so the cut
    // must lie further to the left.
    EXPECT_TRUE(path->shownText().endsWith("/Music Store.sqlite"))
        << path->shownText().toStdString();
    // The part that was cut stays within reach in the tool tip.
    EXPECT_EQ(path->toolTip(), path->text());
    save(details, "connection-popover-sqlite");
    session->disconnect();
}

TEST(WorkspaceView, DroppedFilesOpenByKind) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    const QString upper = dir.filePath("REPORT.SQL");
    QFile sql(upper);
    ASSERT_TRUE(sql.open(QIODevice::WriteOnly));
    sql.write("select 1;\n");
    sql.close();
    const QString notes = dir.filePath("notes.md");
    QFile md(notes);
    ASSERT_TRUE(md.open(QIODevice::WriteOnly));
    md.write("# not sql\n");
    md.close();
    auto m = f.make(f.idleSession());
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    // The rows share one window, so `tabs` is the running total: the first row opens a tab, and
    // the refused ones must leave it at 1.
    struct Row {
        const char* name;
        QStringList paths;
        bool accepted;
        int tabs;
    } rows[] = {
        {"an upper-case SQL extension opens in a query tab", {upper}, true, 1},
        {"other files alone are refused", {notes}, false, 1},
        {"nothing at all is refused", {}, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(view.dropFiles(row.paths), row.accepted);
        // Accepting a drop only starts the reading, so the tabs are counted after it has finished.
        // A refused drop passes straight through.
        ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
        EXPECT_EQ(m->tabs().size(), row.tabs);
    }
}

TEST(WorkspaceView, GoToRowPromptAndPaletteDimming) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(900, 600);
    view.show();
    settle();
    // The prompt is asked for through a flag in the model, and the view answers with a dialog.
    m->setShowGoToRow(true);
    settle();
    auto* prompt = qobject_cast<QInputDialog*>(view.openDialog());
    ASSERT_TRUE(prompt);
    prompt->setTextValue("12a3");
    // Closing has to reset the flag; if it stayed set, setting it again would be no change and no
    // second prompt would come.
    prompt->reject();
    settle();
    EXPECT_FALSE(m->showGoToRow()) << "closing the prompt clears the request";
    m->setShowGoToRow(true);
    settle();
    // Fetched anew, since the earlier pointer belonged to a prompt that was closed.
    prompt = qobject_cast<QInputDialog*>(view.openDialog());
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->textValue(), "") << "Cancel leaves no text for the next opening";
    prompt->reject();
    settle();

    // A click on the dimmed area closes the palette.
    m->showPalette(WorkspaceModel::PaletteMode::tables);
    settle();
    ASSERT_TRUE(view.palette());
    QWidget* dim = view.findChild<QWidget*>("paletteDim");
    ASSERT_TRUE(dim && dim->isVisible());
    // Sent straight to the dimmed widget, at a point near its corner and so away from the
    // palette's panel.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), dim->mapToGlobal(QPointF(5, 5)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dim, &press);
    settle();
    // Both halves are checked: the model no longer asks for a palette, and the view has let go of
    // the widget.
    EXPECT_FALSE(m->palette());
    EXPECT_FALSE(view.palette());
}

TEST(WorkspaceView, TheRenameSheetTrimsAndRefusesBlankNames) {
    WorkspaceFixture f;
    f.app();
    auto m = f.make(f.idleSession());
    const QUuid id = QUuid::createUuid();
    // Stored under the model's own profile, which is where the sheet looks the id up.
    SavedQueries::save({SavedQueries::Query{id, "Monthly", "select 1", f.now, f.now}},
                       m->profileID());
    RenameQuerySheet sheet(*m, id);
    EXPECT_EQ(sheet.nameField()->text(), "Monthly");
    struct Row {
        const char* name;
        QString typed;
        bool enabled;
    } rows[] = {
        {"a name", "Weekly", true},
        {"spaces only", "   ", false},
        {"tabs and spaces", " \t ", false},
        {"line breaks count as text for the button", "\n\n", true},
    };
    // The field's text alone decides over the button. Spaces and tabs count as blank, but line
    // breaks do not, so the third and fourth rows differ.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sheet.nameField()->setText(row.typed);
        EXPECT_EQ(sheet.renameButton()->isEnabled(), row.enabled);
    }
    // The name is trimmed when it is stored, not while it is typed: the spaces in the field are
    // still there when rename() reads it.
    sheet.nameField()->setText("  Weekly  ");
    sheet.rename();
    EXPECT_EQ(SavedQueries::queries(m->profileID()).first().name, "Weekly");

    // An id that is not in the list gives an empty field, and by the same rule as above a button
    // that cannot be pressed.
    RenameQuerySheet missing(*m, QUuid::createUuid());
    EXPECT_EQ(missing.nameField()->text(), "");
    EXPECT_FALSE(missing.renameButton()->isEnabled());
}

/// The first row of the sidebar titled `title`, scrolled into view.
QTreeWidgetItem* sidebarRow(CatalogSidebar* sidebar, const QString& title) {
    // Matches the whole title at any depth. With several matches the first is taken, and null
    // means no such row, which tests also use to check that a row has gone.
    const auto found = sidebar->tree()->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) {
        return nullptr;
    }
    // A click needs a row inside the viewport; the rectangle of one scrolled away would lie
    // outside it.
    sidebar->tree()->scrollToItem(found.first());
    return found.first();
}

// The point is in the viewport's coordinates, so the click must be sent to the viewport and not to
// the tree. The row has to be in view already, which sidebarRow() sees to.
QPoint centreOf(CatalogSidebar* sidebar, QTreeWidgetItem* item) {
    return sidebar->tree()->visualItemRect(item).center();
}

TEST(WorkspaceView, AClickOnATableOpensThePreviewTabAndADoubleClickKeepsIt) {
    // The sidebar listened to activation only: a single click opened nothing, so the
    // window's preview tab was never made from it.
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    runTask(exec(session, QStringLiteral("CREATE TABLE artists (id INTEGER)")));
    runTask(exec(session, QStringLiteral("CREATE TABLE albums (id INTEGER)")));
    // The tables were made after the session was opened, so the sidebar knows them only after
    // this.
    runTask(reload(session));
    auto m = f.make(session);
    m->setSelectedSchema("main");
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1000, 600);
    view.show();
    settle();
    CatalogSidebar* sidebar = view.sidebar();
    QWidget* viewport = sidebar->tree()->viewport();
    // Works for tabs with a table model only; here those are the fixture's fakes.
    const auto tableOf = [&](int i) { return m->tabs()[i]->table()->relation().name; };

    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      centreOf(sidebar, sidebarRow(sidebar, "artists")));
    ASSERT_EQ(m->tabs().size(), 1);
    EXPECT_EQ(tableOf(0), "artists");
    EXPECT_TRUE(m->tabs()[0]->isPreview());

    // The next click replaces the preview in place; a double click keeps it.
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      centreOf(sidebar, sidebarRow(sidebar, "albums")));
    ASSERT_EQ(m->tabs().size(), 1);
    EXPECT_EQ(tableOf(0), "albums");
    EXPECT_TRUE(m->tabs()[0]->isPreview());
    // A simulated double click begins with a single one, so the row is first previewed again and
    // then kept, and the count must still be 1.
    QTest::mouseDClick(viewport, Qt::LeftButton, {},
                       centreOf(sidebar, sidebarRow(sidebar, "albums")));
    ASSERT_EQ(m->tabs().size(), 1);
    EXPECT_FALSE(m->tabs()[0]->isPreview());

    // Then a click makes a new preview beside it, and Return keeps that one too.
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      centreOf(sidebar, sidebarRow(sidebar, "artists")));
    // The kept tab is no longer replaceable, so the click has to add a tab where the earlier click
    // reused one.
    ASSERT_EQ(m->tabs().size(), 2);
    EXPECT_TRUE(m->selectedTab()->isPreview());
    sidebar->tree()->setCurrentItem(sidebarRow(sidebar, "artists"));
    // The key goes to the tree and acts on its current row, which is why that is set just before.
    // It keeps the existing preview and opens no third tab.
    QTest::keyClick(sidebar->tree(), Qt::Key_Return);
    EXPECT_EQ(m->tabs().size(), 2);
    EXPECT_FALSE(m->selectedTab()->isPreview());

    // A click on a section or schema row opens nothing.
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      centreOf(sidebar, sidebarRow(sidebar, "Tables")));
    // The section row is no relation, so the count and the tabs stay as they were.
    EXPECT_EQ(m->tabs().size(), 2);
    session->disconnect();
}

TEST(WorkspaceView, ASavedQueryShowsOnceSavedAndItsMenuRenamesAndDeletesIt) {
    // The "Saved Queries" group showed only after Refresh Schema, a right-click on a saved
    // query showed no menu, and nothing opened its rename sheet or its delete question.
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1000, 600);
    view.show();
    settle();
    CatalogSidebar* sidebar = view.sidebar();
    // The group is not merely empty but absent while nothing is saved.
    EXPECT_FALSE(sidebarRow(sidebar, "Saved Queries"));

    auto query = m->newQueryTab("SELECT 1");
    query->saveAsSavedQuery("Monthly");
    // Waited for, because the sidebar reads the list on another thread and fills its rows
    // afterwards.
    ASSERT_TRUE(waitUntil([&] { return sidebarRow(sidebar, "Monthly") != nullptr; }));
    QTreeWidgetItem* saved = sidebarRow(sidebar, "Monthly");
    EXPECT_EQ(saved->parent()->text(0), "Saved Queries");
    // The caller owns the menu; this pointer frees it when it is replaced further down.
    std::unique_ptr<QMenu> menu(sidebar->menuFor(saved));
    QStringList titles;
    for (QAction* action : menu->actions()) {
        titles << action->text();
    }
    EXPECT_EQ(titles, (QStringList{"Rename…", "Delete…"}));
    EXPECT_EQ(sidebar->menuFor(saved->parent())->actions().size(), 1); // "New Query"

    // Rename… shows the window's rename sheet; the row and the bound tab follow.
    menu->actions()[0]->trigger();
    // The sheet is there as soon as the action has been triggered, without a turn of the event
    // loop.
    auto* sheet = qobject_cast<RenameQuerySheet*>(view.openDialog());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->nameField()->text(), "Monthly");
    sheet->nameField()->setText("Weekly");
    sheet->renameButton()->click();
    ASSERT_TRUE(waitUntil([&] { return sidebarRow(sidebar, "Weekly") != nullptr; }));
    EXPECT_FALSE(sidebarRow(sidebar, "Monthly"));
    // The tab is bound to the saved query, so its title follows a rename made from the sidebar.
    EXPECT_EQ(query->title(), "Weekly");
    // The rename request has to be over before the next dialog is opened, or openDialog() could
    // still mean the sheet.
    ASSERT_TRUE(waitUntil([&] { return !m->renamingQuery(); }));

    // Delete… asks first; Delete removes it, and the group goes with its last query.
    menu.reset(sidebar->menuFor(sidebarRow(sidebar, "Weekly")));
    menu->actions()[1]->trigger();
    auto* question = qobject_cast<QMessageBox*>(view.openDialog());
    ASSERT_TRUE(question);
    // Mended: the question was the window's title only, which the window manager cut to the
    // narrow box; it is the box's text now, and the window is titled by the app's name.
    EXPECT_EQ(question->text(), "Delete the saved query “Weekly”?");
    EXPECT_EQ(question->informativeText(), "A tab showing it stays open, as an unsaved query.");
    // Left empty, so that no part of the question depends on a title bar showing it.
    EXPECT_EQ(question->windowTitle(), QString());
    save(question, "delete-saved-query-question");
    // Mended: Delete, added first, had the focus and answered Return.
    ASSERT_TRUE(question->defaultButton());
    EXPECT_EQ(question->defaultButton()->text(), "Cancel");
    QPushButton* del = nullptr;
    // Looked up by its text, since the order of a message box's buttons depends on the platform's
    // style.
    for (QAbstractButton* b : question->buttons()) {
        if (b->text() == "Delete") {
            del = qobject_cast<QPushButton*>(b);
        }
    }
    ASSERT_TRUE(del);
    del->click();
    ASSERT_TRUE(waitUntil([&] { return !sidebarRow(sidebar, "Saved Queries"); }));
    EXPECT_TRUE(SavedQueries::queries(m->profileID()).isEmpty());
    // The tab outlives the saved query but is no longer bound to it, as the question promised.
    EXPECT_FALSE(query->source());
    session->disconnect();
}

// The sidebar read the saved queries' file on the main thread as its window opened: it reads
// it on a pool thread and shows the rows once that read lands.
TEST(WorkspaceView, TheSidebarReadsTheSavedQueriesOffTheMainThread) {
    WorkspaceFixture f;
    f.app();
    // Saved under another profile's id and then copied to this one's file, so the list of the
    // window's profile exists on disk without having been stored through SavedQueries in this
    // process.
    const QUuid writer = QUuid::createUuid();
    SavedQueries::save(
        {SavedQueries::Query{QUuid::createUuid(), "Stored", "select 1", f.now, f.now}}, writer);
    // The save is written in the background, so it is finished here before the file is copied.
    SavedQueries::flush(writer);
    ASSERT_TRUE(QFile::copy(SavedQueries::fileURL(writer), SavedQueries::fileURL(f.profile.id)));
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    ManualClock clock;
    // Declared outside the block, so the view lives on after the pool is released and can show the
    // row then.
    std::unique_ptr<WorkspaceView> view;
    CatalogSidebar* sidebar = nullptr;
    {
        // Keeps the pool's threads occupied until the block ends. A read handed to the pool cannot
        // land in that time, so a row seen in here would have to come from the main thread.
        test::PoolHold hold;
        view = std::make_unique<WorkspaceView>(*m, titlePages(), clock);
        sidebar = view->sidebar();
        view->resize(1000, 600);
        view->show();
        // The fill after the catalog's load reads them too.
        EXPECT_TRUE(waitUntil([&] { return session->catalogListing() && !sidebar->isFilling(); }));
        settle();
        EXPECT_FALSE(sidebarRow(sidebar, "Stored")) << "the file was read on the main thread";
    }
    // With the pool free again the pending read lands, and nothing else is done to prompt the row.
    ASSERT_TRUE(waitUntil([&] { return sidebarRow(sidebar, "Stored") != nullptr; }));
    EXPECT_EQ(sidebarRow(sidebar, "Stored")->parent()->text(0), "Saved Queries");
    session->disconnect();
}

TEST(WorkspaceView, AQueryTabGetsTheStarterTextOfTheSelectedSchema) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    // Made without text, since the starter text is a placeholder for an empty editor.
    auto q = m->newQueryTab();
    settle();
    ASSERT_TRUE(q->editor().placeholder());
    EXPECT_EQ(
        *q->editor().placeholder(),
        QueryPlaceholder::starterText(DatabaseEngine::postgres, nullptr, m->selectedSchema()));
}

TEST(WorkspaceView, ATabThatMayNotLeaveStaysAndShowsWhyWhenDroppedOutside) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    m->newQueryTab("select 1");
    m->newQueryTab("select 2");
    m->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(
        waitUntil([&] { return session->isInTransaction() && !m->isBeginningTransaction(); }));
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(900, 500);
    view.show();
    settle();
    auto& controller = TabDragController::shared();
    const auto tab = m->tabs()[1];
    const QRectF frame = view.tabLayout()->chipFrames().value(tab->id());
    const QPointF press =
        QPointF(view.tabStrip()->chipRow()->mapToGlobal(frame.center().toPoint()));
    // Without callbacks: this press becomes a drag, so there is no click to answer.
    controller.begin(tab, *m, view.window(), press, 1, {});
    // Six pixels is more than a click allows, so the drag starts here. What may leave the window
    // is decided at that moment.
    controller.move(press + QPointF(0, 6));
    ASSERT_TRUE(controller.drag());
    EXPECT_FALSE(controller.drag()->transfer) << "an open transaction keeps the tab here";
    // Far outside every strip: nothing moves, nothing floats.
    controller.move(press + QPointF(0, 400));
    // The pull is noted although the phase stays in the strip: drop() needs it to know that the
    // user wanted the tab out and has to be told why it stayed.
    EXPECT_TRUE(controller.drag()->pulledOut);
    EXPECT_EQ(controller.drag()->phase.kind, TabDragController::Phase::Kind::inStrip);
    // A tab that floats outside is hidden in its strip; this one stays visible in its place.
    EXPECT_FALSE(view.tabLayout()->hiddenTabID());
    controller.drop(press + QPointF(0, 400));
    settle();
    ASSERT_TRUE(m->tabMoveRefusalText());
    EXPECT_TRUE(m->tabMoveRefusalText()->contains("open transaction"));
    EXPECT_EQ(m->tabs().size(), 2);
    // The dialog is closed if it is up, so it does not stay over the window for the rest of the
    // test.
    if (view.openDialog()) {
        view.openDialog()->close();
    }
    m->endTransaction(false);
    ASSERT_TRUE(waitUntil([&] { return !m->isEndingTransaction(); }));
    session->disconnect();
}

TEST(WorkspaceView, ALongTransactionNoticeShowsEveryLine) {
    // The notice was held to three lines, so a failed commit's reason was cut off unmarked.
    WorkspaceFixture f;
    auto session = f.idleSession();
    auto m = f.make(session);
    ManualClock clock;
    const QString message = QStringLiteral(
        "Commit failed: could not serialize access due to a concurrent update of the row "
        "in “orders” that this transaction read earlier, while another session committed a "
        "change to it first; retry the whole transaction. The transaction was rolled back; "
        "nothing was saved.");
    // A new view for each width, so the banner is laid out from scratch and not resized from the
    // wider case.
    for (const int width : {1200, 760}) {
        SCOPED_TRACE(width);
        WorkspaceView view(*m, titlePages(), clock);
        view.resize(width, 500);
        view.show();
        m->setTransactionNotice(TransactionNotice::make(message, true));
        settle();
        QLabel* text = view.transactionBanner()->text();
        ASSERT_TRUE(text->isVisibleTo(&view));
        EXPECT_EQ(text->text(), message);
        // The wrapped text has to fit into the label's height; 760 pixels need more lines than
        // 1200, so this fails first at the narrow width if the height is capped.
        EXPECT_LE(text->heightForWidth(text->width()), text->height());
        const QRect shown(view.transactionBanner()->mapTo(&view, QPoint(0, 0)),
                          view.transactionBanner()->size());
        EXPECT_TRUE(view.rect().contains(shown));
        // A child is clipped to its parent, so a banner inside the window could still lose its
        // lower lines to an overlay that is too short.
        const QRect overlay(view.transactionBanner()->parentWidget()->mapTo(&view, QPoint(0, 0)),
                            view.transactionBanner()->parentWidget()->size());
        EXPECT_TRUE(overlay.contains(shown)) << "the banners' overlay holds the whole banner";
        save(&view, QStringLiteral("transaction-notice-long-%1").arg(width));
        // Cleared while this view still exists, so the next width begins with no notice.
        m->setTransactionNotice(std::nullopt);
        settle();
    }
    session->disconnect();
}

TEST(WorkspaceView, TheSidebarListsSQLiteTempTablesOfTheWindowsConnection) {
    // The catalog was read on the session's second connection, which has its own temp
    // schema, so a table made with CREATE TEMP TABLE never reached the sidebar.
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1000, 600);
    view.show();
    runTask(exec(session, QStringLiteral("CREATE TABLE kept (a INTEGER)")));
    // A temp table belongs to the one connection that made it. exec() runs on the session's
    // primary connection, so the catalog has to be read there as well to list it.
    runTask(exec(session, QStringLiteral("CREATE TEMP TABLE scratch (a INTEGER)")));
    runTask(reload(session));
    settle();
    const QStringList names = view.sidebar()->relationNames();
    EXPECT_TRUE(names.contains("main.kept")) << names.join(", ").toStdString();
    EXPECT_TRUE(names.contains("temp.scratch")) << names.join(", ").toStdString();
    session->disconnect();
}

TEST(WorkspaceView, ABigCatalogFillsTheSidebarOnLaterTurnsAndOpensItsSchemaWhenWhole) {
    // A catalog's arrival rebuilt the sidebar twice in one turn, each filling a frame's worth,
    // and rows added below an open schema laid every row out again: the fill now starts on
    // the next turn, a newer rebuild drops an older one's steps, and the schema opens whole.
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("t.db"), f.profile.id);
    auto m = f.make(session);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(1000, 600);
    view.show();
    constexpr int tables = 2100; // over the sidebar's one-go limit
    // One transaction around them all: SQLite would otherwise commit, and write to disk, once for
    // each table.
    runTask(exec(session, QStringLiteral("BEGIN")));
    for (int i = 0; i < tables; ++i) {
        // Padded to four digits, so the order of the names is the order of the numbers: t_0000
        // comes first and t_2099 last.
        runTask(
            exec(session,
                 QStringLiteral("CREATE TABLE t_%1 (a INTEGER)").arg(i, 4, 10, QLatin1Char('0'))));
    }
    runTask(exec(session, QStringLiteral("COMMIT")));
    runTask(reload(session));
    CatalogSidebar* sidebar = view.sidebar();
    // Turns the event loop until the fill is over. The limit on the turns makes a fill that never
    // ends a failure and not a hang.
    const auto filled = [&] {
        for (int i = 0; i < 1000 && sidebar->isFilling(); ++i) {
            QCoreApplication::processEvents();
        }
        return !sidebar->isFilling();
    };
    ASSERT_TRUE(filled());
    QStringList names = sidebar->relationNames().filter(QStringLiteral("main.t_"));
    ASSERT_EQ(names.size(), tables);
    EXPECT_EQ(names.front(), "main.t_0000");
    EXPECT_EQ(names.back(), "main.t_2099");
    const auto mainItems = sidebar->tree()->findItems("main", Qt::MatchExactly);
    ASSERT_EQ(mainItems.size(), 1);
    // The schema opens only if it is the selected one, so both sides are compared and no default
    // is assumed.
    EXPECT_EQ(mainItems.front()->isExpanded(), m->selectedSchema() == "main");

    // Two rebuilds in one turn: only the newer one's filter fills, on a later turn.
    sidebar->filterField()->setText("t_0001");
    sidebar->filterField()->setText("t_2099");
    // Still filling right after the second text: no rows are put in during the call itself.
    EXPECT_TRUE(sidebar->isFilling());
    ASSERT_TRUE(filled());
    // One row and not two: steps left over from the first filter would have added t_0001.
    EXPECT_EQ(sidebar->relationNames(), QStringList{"main.t_2099"});
    for (QTreeWidgetItem* item : sidebar->tree()->findItems("main", Qt::MatchExactly)) {
        EXPECT_TRUE(item->isExpanded()) << "a filtered schema opens";
    }
    sidebar->filterField()->clear();
    ASSERT_TRUE(filled());
    // Clearing the filter rebuilds the whole list, again in steps, and the count shows that none
    // were lost or doubled.
    EXPECT_EQ(sidebar->relationNames().filter(QStringLiteral("main.t_")).size(), tables);
    save(&view, QStringLiteral("sidebar-big-catalog"));
    session->disconnect();
}

TEST(WorkspaceView, EveryChipMenuItemRunsWithoutDeletingTheChipUnderItsOwnMenu) {
    // The strip deleted a chip at once when its tab left, so "Move to New Window" or a close
    // from the chip's own menu freed the menu while its handler still ran.
    using C = TabMenuItems::Command;
    // The tabs are a query at 0, a table at 1 and a file at 2. From those three, duplicating gives
    // 4, closing the others gives 1, and closing to the right of 1 leaves 0 and 1.
    struct Row {
        const char* name;
        C command;
        int chip; ///< the tab whose chip's menu is used
        int tabs; ///< tabs left in the window afterwards
        int windows;
    } rows[] = {
        {"keep open", C::keepOpen, 1, 3, 0},
        {"duplicate", C::duplicate, 0, 4, 0},
        {"move to new window", C::moveToNewWindow, 1, 2, 1},
        {"copy name", C::copyName, 1, 3, 0},
        {"show in files", C::showInFiles, 2, 3, 0},
        {"close tab", C::closeTab, 1, 2, 0},
        {"close other tabs", C::closeOthers, 1, 1, 0},
        {"close tabs to the right", C::closeToRight, 1, 2, 0},
    };
    // Outlives the loop, as each row opens the same file in a window of its own.
    QTemporaryDir files;
    const QString path = files.filePath("report.sql");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("select 1;\n");
    file.close();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fixture for each row, so no command sees tabs left by the one before.
        WorkspaceFixture f;
        QList<WorkspaceWindowValue> opened;
        // Only notes the request: no second window is made, and the moved tab counts as gone from
        // this one.
        f.app().openWindowAction = [&](const WorkspaceWindowValue& v) { opened << v; };
        auto m = f.make(f.idleSession());
        ManualClock clock;
        WorkspaceView view(*m, titlePages(), clock);
        view.resize(900, 600);
        view.show();
        m->newQueryTab();
        m->openTable(relation(7, "sales", "orders"), false);
        m->openFile(path);
        ASSERT_TRUE(waitUntil([&] { return !m->isOpeningFiles(); }));
        settle();
        ASSERT_EQ(m->tabs().size(), 3);
        // A QPointer turns null when its object is deleted, which is how the checks below tell
        // whether the chip and the menu still exist.
        QPointer<TabChip> chip = view.tabStrip()->chips().value(row.chip);
        ASSERT_TRUE(chip);
        QPointer<QMenu> menu = chip->contextMenu(chip);
        const auto items = TabMenuItems::items(*m, chip->tab());
        QAction* action = nullptr;
        const QList<QAction*> actions = menu->actions();
        // Items and actions are walked in step, so the menu has to hold them in the same order,
        // with one action for each item.
        for (qsizetype i = 0; i < items.size() && i < actions.size(); ++i) {
            if (items[i].command == row.command) {
                action = actions[i];
            }
        }
        ASSERT_TRUE(action) << TabMenuItems::titles(items).join(", ").toStdString();
        // popup() returns at once, where exec() would block the test in a loop of its own.
        menu->popup(chip->mapToGlobal(QPoint(4, 4)));
        settle();
        menu->setActiveAction(action);
        // Goes through the open menu as a user would, so the command runs inside the menu's own
        // event handler. Triggering the action directly would not put the menu on the call stack.
        QTest::keyClick(menu, Qt::Key_Return);
        // Checked before the event loop turns: deletion may come later, but not while the menu's
        // handler is at work.
        EXPECT_TRUE(chip) << "the chip outlives its own menu's handler";
        settle();
        EXPECT_EQ(m->tabs().size(), row.tabs);
        EXPECT_EQ(opened.size(), row.windows);
        EXPECT_FALSE(menu) << "the menu goes once it has closed";
        // The callback refers to `opened`, which is destroyed before the fixture and its
        // application model.
        f.app().openWindowAction = nullptr;
    }
}

// The popover is a popup window, which the application's accessible root doesn't list:
// walking the window's tree, a reader never reached it.
TEST(WorkspaceView, TheConnectionPopoverIsFoundUnderItsButtonInTheReadersTree) {
    WorkspaceFixture f;
    f.app();
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("reader.sqlite"), f.profile.id);
    auto m = f.make(session);
    PopoverWindow window(*m);
    ConnectionDetails* details = window.details();
    ASSERT_TRUE(details && details->isVisible());
    // Down from the window, as a reader walks.
    std::function<bool(QAccessibleInterface*, int)> reaches = [&](QAccessibleInterface* node,
                                                                  int depth) {
        if (!node || depth > 40) {
            return false;
        }
        if (node->object() == details) {
            return true;
        }
        for (int i = 0; i < node->childCount(); ++i) {
            if (reaches(node->child(i), depth + 1)) {
                return true;
            }
        }
        return false;
    };
    // Only child links are followed from the window, so the popover has to be listed by one of the
    // widgets above it; knowing its parent would not be enough.
    EXPECT_TRUE(reaches(QAccessible::queryAccessibleInterface(&window.view), 0));
    QAccessibleInterface* popover = QAccessible::queryAccessibleInterface(details);
    ASSERT_TRUE(popover && popover->parent());
    // The way up has to agree with the way down, or a reader that went in could not come out at
    // the button.
    EXPECT_EQ(popover->parent()->object(), window.view.toolbar()->capsule());
    EXPECT_FALSE(popover->text(QAccessible::Name).isEmpty());
    QAccessibleInterface* capsule =
        QAccessible::queryAccessibleInterface(window.view.toolbar()->capsule());
    ASSERT_TRUE(capsule);
    EXPECT_TRUE(capsule->state().expanded);
    // Index and child have to be each other's inverse: looking up the popover's index and asking
    // for that child gives the popover back.
    EXPECT_EQ(capsule->child(capsule->indexOfChild(popover)), popover);
    session->disconnect();
}

// The views' checks read a tab's page at the width it has in a window of 800 px with the
// sidebar and the inspector shown (narrowPageWidth): where their controls were squeezed and
// cut. The number is the window's own.
TEST(WorkspaceView, ANarrowPageIsAsWideAsTheReadersCheckReadsItAt) {
    WorkspaceFixture f;
    auto m = f.make(f.idleSession());
    m->setInspectorShown(true);
    m->setSidebarShown(true);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    // A real inspector widget is handed in, as the column takes its room from the page only when
    // there is something to show.
    view.setInspector(new QLabel(QStringLiteral("No Selection")));
    view.resize(800, 600);
    view.show();
    m->newQueryTab("select 1");
    settle();
    // An exact match: if the side columns change their widths, the shared constant has to change
    // with them, or the other views are checked at a width no window has.
    EXPECT_EQ(view.detailArea()->width(), narrowPageWidth);
}

TEST(WorkspaceView, WhatARestoreCouldNotKeepIsSaidInTheWindow) {
    WorkspaceFixture f;
    const QString path = f.dir.filePath("report.sql");
    const auto write = [&](const QByteArray& bytes) { writeBytes(path, bytes); };
    write("SELECT 1;\n");
    // One session serves both windows, which stand for the same profile before and after a
    // restart.
    auto session = f.idleSession();
    {
        auto before = f.make(session);
        before->openFile(path);
        ASSERT_TRUE(waitUntil([&] { return !before->isOpeningFiles(); }));
        // Stores the open tabs for the next start. The model then goes at the end of the block, so
        // two windows do not hold the file's tab at once.
        before->prepareForTermination();
    }
    // Changed between the two windows, so the file no longer matches what was stored with the tab.
    write("SELECT 2;\n");
    // The window is up before its tabs come back, as at launch.
    auto m = f.make(session);
    ManualClock clock;
    WorkspaceView view(*m, titlePages(), clock);
    view.resize(900, 500);
    view.show();
    settle();
    // Called with the window already up, so the notice has to reach a view that is listening and
    // not one that is still being built.
    m->restoreTabs();
    settle();
    ASSERT_TRUE(view.transactionBanner()->isVisibleTo(&view));
    // The tab takes the file's new text, and the message says so by name, since nothing else in
    // the window would show that it differs from last time.
    EXPECT_EQ(m->transactionNotice()->message,
              "“report.sql” changed on disk since the last session; its tab shows the file as "
              "it is now.");
    // At the default size only: at the narrowest the sidebar and the inspector leave the
    // content about 60 pixels, which cuts any notice.
    ASSERT_TRUE(view.grab().save(snapshotDir() + QStringLiteral("/restore-notice.png")));
    expectReadable(view, QStringLiteral("restore-notice"));
}
