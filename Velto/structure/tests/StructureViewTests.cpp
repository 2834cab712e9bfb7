// The structure tab over real sessions (an SQLite file, the local PostgreSQL and MariaDB
// servers), hosted by the table tab in structure mode: its header, sections and columns
// grid, the column menu, and the production question before a commit. Snapshots land
// under snapshots/structure.

#include "Velto/structure/ColumnsSection.h"
#include "Velto/structure/StructureBlocks.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructureView.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/table/TableTab.h"
#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/ViewCheck.h"

#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/menus/ClosureMenu.h"
#include "VeltoUI/pending/PendingChangesBar.h"
#include "VeltoUI/style/Palette.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>

using namespace velto;
using namespace velto::test;

namespace {

// mkpath also succeeds when the directory is there already, so each snapshot can call this without
// checking.
QString snapshotFile(const QString& name) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/structure");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Runs the queue several times because handling one event can post another. It is no wait for a
// query or a server: where a test depends on such work, it waits on a condition instead.
void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
    }
}

// A structure tab's view is read as a tab's page too, as narrow as a window of 800 px with the
// sidebar and the inspector leaves it.
void snapshot(QWidget& widget, const QString& name, bool page = true) {
    settle();
    // What moves in is shown where it comes to rest.
    for (QVariantAnimation* animation : widget.findChildren<QVariantAnimation*>()) {
        // Jumping to the full duration puts the animated value at its end at once, so the picture
        // doesn't depend on how fast the machine runs. The second settle lets the layout and the
        // painting follow.
        animation->setCurrentTime(animation->duration());
    }
    settle();
    // The picture is taken before the readability check, which may try the widget at other widths,
    // so it shows the size the test set.
    const QImage image = widget.grab().toImage();
    ViewCheckOptions options;
    if (page) {
        // Pass `page` as false for a widget that isn't a tab's page by itself, such as the pane in
        // the section picker test, which sets its own widths.
        options.pageWidths = {narrowPageWidth};
    }
    expectReadableEverywhere(widget, QStringLiteral("StructureViewTests.cpp:56"), options);
    ASSERT_FALSE(image.isNull());
    const QString file = snapshotFile(name);
    ASSERT_TRUE(image.save(file)) << file.toStdString();
}

// Separators have no useful text, so they are written as "---" and a test can compare a whole
// menu, grouping included, with one list.
QStringList titles(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) {
        out.append(action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    return out;
}

QStringList boxButtons(QMessageBox* box) {
    QStringList out;
    for (QAbstractButton* b : box->buttons()) {
        out.append(b->text());
    }
    return out;
}

/// A table tab in structure mode, shown offscreen with its own workspace model.
struct StructureTab {
    // `session` is initialized first and then used by the model and the workspace, which take the
    // member because the parameter has been moved from by then.
    StructureTab(std::shared_ptr<DatabaseSession> s, const CatalogRelation& relation,
                 QList<ColumnFilter> filters = {})
        : session(std::move(s)), model(TableTab::make(session, relation, std::move(filters), 100)),
          workspace(std::make_unique<WorkspaceModel>(session, QUuid::createUuid(),
                                                     fixture.environment())),
          view(std::make_unique<TableBrowserView>(model, *workspace)) {
        model->setMode(TableTabModel::Mode::structure);
        view->resize(980, 560);
        view->show();
        settle();
    }
    // Both accessors dereference what they get, so the view and the model of the structure must
    // exist. The constructor switches to structure mode before it returns; a test that goes to the
    // data page switches back before it calls these again.
    StructureView& structure() const { return *view->structureView(); }
    StructureModel& design() const { return *model->structure(); }
    /// Waits until the size fact came (PostgreSQL tables) or a moment passed.
    void awaitSize() {
        // Handles events in slices of up to 20 ms for at most 5 s. It returns without a failure
        // when no size came, so a test that needs the size has to check for it, as the PostgreSQL
        // one does.
        QElapsedTimer clock;
        clock.start();
        while (!structure().size() && clock.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }

    // Built in this order, so the fixture is ready when `workspace` asks for its environment, and
    // destroyed in reverse, so the view goes before the model and the workspace it shows.
    WorkspaceFixture fixture;
    std::shared_ptr<DatabaseSession> session;
    std::shared_ptr<TableBrowserModel> model;
    std::unique_ptr<WorkspaceModel> workspace;
    std::unique_ptr<TableBrowserView> view;
};

// Each fact becomes "label=value", such as "Kind=Table", so a test can look for a pair with one
// string.
QStringList factLabels(const StructureView& view) {
    QStringList out;
    for (const Fact* fact : view.facts()) {
        out.append(fact->label() + QLatin1Char('=') + fact->value());
    }
    return out;
}

/// An SQLite file with a keyed table `product`.
struct SQLiteShop {
    explicit SQLiteShop(ConnectionEnvironment environment = ConnectionEnvironment::none) {
        session = sqliteSession(dir.filePath("shop.sqlite"), environment);
        // The tests count on this shape: four columns (id 0, name 1, price 2, note 3), one index
        // of its own and one row.
        execute(*session, "CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                          "price NUMERIC DEFAULT 0, note TEXT);"
                          "CREATE INDEX product_name ON product (name);"
                          "INSERT INTO product VALUES (1, 'tea', 3.5, NULL)");
        product = reloadAndFind(*session, "main", "product");
    }
    // Declared first so that the directory outlives the session member, whose file lies in it. A
    // test declares its tab after the shop, so the tab and its share of the session go earlier
    // still.
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation product;
};

} // namespace

TEST(StructureView, SQLiteTableShowsItsColumnsWithoutSchemaOrComment) {
    SQLiteShop shop;
    StructureTab tab(shop.session, shop.product);
    ASSERT_NE(tab.view->structureView(), nullptr);
    EXPECT_FALSE(tab.view->showsData());
    StructureView& view = tab.structure();
    EXPECT_FALSE(view.schemaPrefix()->isVisibleTo(&view)) << "no main. prefix";
    EXPECT_EQ(view.commentField(), nullptr);
    EXPECT_EQ(view.nameField()->text(), QStringLiteral("product"));
    // Titles have two spaces between name and count. The constraint count comes from the draft, so
    // this checks that title and draft agree without fixing how many constraints are read from an
    // SQLite table.
    EXPECT_EQ(
        view.segmentTitles(),
        (QStringList{"Columns  4", "Indexes  1",
                     "Constraints  " + QString::number(tab.design().draft().constraints.size()),
                     "Triggers  0", "Details", "Definition"}));
    EXPECT_TRUE(factLabels(view).contains(QStringLiteral("Kind=Table")));
    ASSERT_NE(view.columnsSection(), nullptr);
    EXPECT_TRUE(view.columnsSection()->addButton()->isVisibleTo(&view));
    // Without changes there is no bar at all, not a hidden one; discarding at the end of the test
    // must bring this back.
    EXPECT_EQ(view.pendingBar(), nullptr);
    snapshot(*tab.view, "sqlite-columns");

    // An edit shows the bar; the renamed table's name turns orange in the header.
    tab.design().renameTable(QStringLiteral("goods"));
    settle();
    ASSERT_NE(view.pendingBar(), nullptr);
    EXPECT_EQ(view.nameField()->text(), QStringLiteral("goods"));
    snapshot(*tab.view, "sqlite-renamed");
    tab.design().discardChanges();
    settle();
    EXPECT_EQ(view.pendingBar(), nullptr);
}

// After + Column the new row's name cell was not editing: what the user typed went nowhere.
TEST(StructureView, PlusColumnThenTypingNamesTheNewColumn) {
    SQLiteShop shop;
    StructureTab tab(shop.session, shop.product);
    // Keyboard focus belongs to the active window, so without this QApplication::focusWidget()
    // could be null after the click.
    tab.view->activateWindow();
    QApplication::setActiveWindow(tab.view.get());
    QPushButton* add = tab.structure().columnsSection()->addButton();
    QTest::mouseClick(add, Qt::LeftButton);
    settle();
    // The keys go to whatever has the focus after the click, not to an editor looked up by hand.
    // If the name cell isn't being edited, "sku" doesn't reach the draft and the test fails.
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClicks(focus, "sku");
    QTest::keyClick(focus, Qt::Key_Return);
    settle();
    const QList<ColumnDesign>& columns = tab.design().draft().columns;
    // The four columns of product and the new one, which is added at the end.
    ASSERT_EQ(columns.size(), 5);
    EXPECT_EQ(columns.last().name, QStringLiteral("sku"));
}

// The section picker read to assistive technology as a row of check buttons where one
// section of several is chosen, and a reader's toggle checked a segment without showing its
// section.
TEST(StructureView, TheSectionPickerIsOneChoiceThatAppliesHoweverItIsMade) {
    using Section = StructureModel::Section;
    SQLiteShop shop;
    StructureTab tab(shop.session, shop.product);
    ASSERT_TRUE(showActive(*tab.view));
    StructureView& view = tab.structure();
    const QList<Section> offered = tab.design().sections();
    const QList<QAbstractButton*> segments = view.segments();
    ASSERT_EQ(segments.size(), offered.size());
    ASSERT_EQ(offered.size(), 6);
    // Finds a button by the place of its section, so the segments must stand in the same order as
    // the model's sections. The size check above keeps the index in range.
    const auto segment = [&](Section section) { return segments[offered.indexOf(section)]; };
    for (QAbstractButton* button : segments) {
        SCOPED_TRACE(button->text().toStdString());
        // Asks the same interface a screen reader uses. Without the action interface the reader
        // rows of the table below couldn't run, so that is asserted.
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(button);
        ASSERT_TRUE(reader && reader->actionInterface());
        EXPECT_EQ(reader->role(), QAccessible::RadioButton);
        EXPECT_EQ(reader->text(QAccessible::Name), button->text()) << "named by its label";
    }
    EXPECT_EQ(segments[0]->text(), QStringLiteral("Columns  4"));
    // One choice is recorded in three places: the buttons' checked state, the state told to a
    // reader and the model's section. All three have to name the same section, with one button
    // checked. The ASSERT leaves this lambda and not the test.
    const auto chosenOnly = [&](Section expected) {
        QList<QAbstractButton*> checked;
        for (QAbstractButton* button : segments) {
            if (button->isChecked()) {
                checked.append(button);
            }
            EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->state().checked,
                      button == segment(expected))
                << button->text().toStdString();
        }
        ASSERT_EQ(checked.size(), 1);
        EXPECT_EQ(checked[0], segment(expected)) << checked[0]->text().toStdString();
        EXPECT_EQ(tab.design().section(), expected);
    };
    chosenOnly(Section::columns);

    enum class Way { click, leftArrow, rightArrow, readerToggle, readerPress };
    // The rows build on each other, each starting from the section the one before it chose. From
    // columns a click goes to triggers, the left arrow to constraints, the right arrow back to
    // triggers, then a reader goes to details and to indexes. The last row toggles indexes while
    // it is chosen, which must not uncheck it. Reordering the rows changes what the arrows reach.
    const struct Row {
        const char* name;
        Way way;
        Section target;
    } rows[] = {
        {"a click", Way::click, Section::triggers},
        {"the left arrow", Way::leftArrow, Section::constraints},
        {"the right arrow", Way::rightArrow, Section::triggers},
        {"a reader's toggle", Way::readerToggle, Section::details},
        {"a reader's press", Way::readerPress, Section::indexes},
        {"a reader's toggle of the chosen one", Way::readerToggle, Section::indexes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Section before = tab.design().section();
        // A QPointer turns null when its widget is deleted, so the check further down can accept a
        // section that was destroyed as well as one that was hidden.
        const QPointer<QWidget> shown = view.content();
        QAccessibleActionInterface* actions =
            QAccessible::queryAccessibleInterface(segment(row.target))->actionInterface();
        switch (row.way) {
        case Way::click:
            QTest::mouseClick(segment(row.target), Qt::LeftButton);
            break;
        case Way::leftArrow:
        case Way::rightArrow:
            // Arrows start from the chosen segment, so the focus is put on the section from before
            // and not on the target.
            segment(before)->setFocus(Qt::TabFocusReason);
            QTest::keyClick(QApplication::focusWidget(),
                            row.way == Way::leftArrow ? Qt::Key_Left : Qt::Key_Right);
            EXPECT_EQ(QApplication::focusWidget(), segment(row.target)) << "the keys follow";
            break;
        case Way::readerToggle:
            // Asserted first because an action the interface doesn't offer might be ignored, and
            // the row would then fail later with a less telling message.
            ASSERT_TRUE(
                actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
            actions->doAction(QAccessibleActionInterface::toggleAction());
            break;
        case Way::readerPress:
            actions->doAction(QAccessibleActionInterface::pressAction());
            break;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return tab.design().section() == row.target; }, 2000));
        settle();
        chosenOnly(row.target);
        // The last row chooses the section already shown, where the same content may stay, so the
        // change of content is checked just for real moves.
        if (row.target != before) {
            EXPECT_NE(view.content(), shown.data());
            EXPECT_TRUE(shown.isNull() || shown->isHidden()) << "the section before went";
        }
        ASSERT_NE(view.content(), nullptr);
        EXPECT_TRUE(view.content()->isVisibleTo(&view));
    }

    // Tab enters the picker on its chosen segment and leaves it from there, as in any group
    // of radio buttons.
    segment(Section::indexes)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_FALSE(segments.contains(QApplication::focusWidget()))
        << QApplication::focusWidget()->metaObject()->className() << " "
        << QApplication::focusWidget()->accessibleName().toStdString();
    // Back from the widget after the picker, the focus has to land on the chosen segment, not on
    // the last one in the row. The next Shift+Tab must then leave the picker at once.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), segment(Section::indexes));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(segments.contains(QApplication::focusWidget())) << "no stop on the others";
    EXPECT_EQ(tab.design().section(), Section::indexes) << "moving the keys chose nothing";

    // The picker with the keys on it, as a person sees it.
    segment(Section::indexes)->setFocus(Qt::TabFocusReason);
    // The first entry spells out std::pair and the second takes its type from it. With two widths
    // for each look this writes four pictures, such as section-picker-dark-800.
    for (const auto& [look, palette] :
         {std::pair{"light", Palette::lightAppearance()}, {"dark", Palette::darkAppearance()}}) {
        Palette::applyToApp(palette);
        for (const int width : {1280, 800}) {
            tab.view->resize(width, 560);
            snapshot(*tab.view, QStringLiteral("section-picker-%1-%2").arg(look).arg(width));
        }
    }
    // The palette belongs to the whole application, so it is set back to light for the tests that
    // run after this one in the same process.
    Palette::applyToApp(Palette::lightAppearance());
}

// The refusal banner lay over the header, hiding the table's name and facts. It stands in
// a band of its own now, and the header stays where it was as the banner comes and goes.
TEST(StructureView, TheSectionPickerTakesASecondLineWhereOneCantHoldItsSegmentsWhole) {
    // Beside the sidebar and the inspector in an 800 px window, one line of six segments was
    // squeezed to "olumns", "ndexes" and "nstraints".
    SQLiteShop shop;
    StructureTab tab(shop.session, shop.product);
    StructureView& view = tab.structure();
    // Held by a pane that gives it what the window has left, as the workspace's does.
    QWidget pane;
    pane.resize(980, 560);
    // The pane is shown after the view has moved in, since a widget is hidden when its parent
    // changes and comes up again with the new one.
    tab.view->setParent(&pane);
    pane.show();
    for (const int width : {980, 310}) {
        SCOPED_TRACE(width);
        // The pane has no layout, so the view's size is set by hand for each width. 980 has room
        // for six whole segments in a line and 310 does not.
        tab.view->setGeometry(0, 0, width, 560);
        settle();
        QSet<int> lines;
        for (QAbstractButton* segment : view.segments()) {
            SCOPED_TRACE(segment->text().toStdString());
            // A segment narrower than its size hint would have its label cut, so this is what
            // "whole" is measured by.
            EXPECT_GE(segment->width(), segment->sizeHint().width()) << "whole";
            const QRect inView(segment->mapTo(&view, QPoint(0, 0)), segment->size());
            EXPECT_TRUE(view.rect().contains(inView)) << "inside the view";
            // Segments in one line share a top edge, so the number of different tops is the number
            // of lines: one at 980, two at 310.
            lines.insert(inView.top());
        }
        EXPECT_EQ(lines.size(), width == 980 ? 1 : 2);
        snapshot(pane, QStringLiteral("sqlite-picker-%1").arg(width), false);
    }
    // Needed before the test ends. The pane is declared after the tab and so destroyed first, and
    // a QWidget deletes its children: with the view still in it, the tab's unique_ptr would delete
    // the view a second time.
    tab.view->setParent(nullptr);
}

TEST(StructureView, ARefusalCoversNeitherTheNameNorTheFactsAndMovesNothing) {
    SQLiteShop shop;
    StructureTab tab(shop.session, shop.product);
    StructureView& view = tab.structure();
    settle();
    // Gives a widget's rectangle in the structure view's coordinates, so widgets with different
    // parents can be compared and intersected.
    const auto at = [&](QWidget* widget) {
        return QRect(widget->mapTo(&view, QPoint()), widget->size());
    };
    // Asserted because the next lines take the first fact, which needs a list that isn't empty.
    ASSERT_TRUE(view.showsFacts());
    const QRect name = at(view.nameField());
    // The parent of one fact holds the row of facts, so its rectangle stands for them all.
    const QRect facts = at(view.facts().first()->parentWidget());
    const QRect content = at(view.content());

    tab.design().setRefusal(QStringLiteral("This connection is read-only. Unlock it in the "
                                           "toolbar to change the table."));
    settle();
    // The banner may still be moving in, and its place halfway would prove nothing. Ending the
    // animations measures it at rest.
    for (QVariantAnimation* animation : view.findChildren<QVariantAnimation*>()) {
        animation->setCurrentTime(animation->duration());
    }
    settle();
    ASSERT_NE(view.refusalBanner(), nullptr);
    const QRect banner = at(view.refusalBanner());
    EXPECT_FALSE(banner.intersects(name)) << "the name stays readable";
    EXPECT_FALSE(banner.intersects(facts)) << "the facts stay readable";
    // Compared with the rectangles taken before the refusal, for place and size alike, so a header
    // pushed down or a grid made shorter fails here.
    EXPECT_EQ(at(view.nameField()), name) << "the header didn't move";
    EXPECT_EQ(at(view.content()), content) << "nor did the columns";
    snapshot(*tab.view, "sqlite-refusal");

    tab.design().setRefusal(std::nullopt);
    settle();
    EXPECT_EQ(at(view.nameField()), name) << "nor does it move back";
    EXPECT_EQ(at(view.content()), content);
}

// After a structure commit the Edit menu still offered "Undo Discard Changes" from the data
// grid of the same tab, and choosing it did nothing to be seen: its edits were of the old
// design's page.
TEST(StructureView, AStructureCommitLeavesNoUndoOfTheDataGrid) {
    SQLiteShop shop;
    StructureTab tab(shop.session, shop.product);
    // The tab helper starts in structure mode, so the data page is switched to and loaded by hand
    // before there is a cell to edit.
    tab.model->setMode(TableTabModel::Mode::data);
    tab.model->reload();
    ASSERT_TRUE(waitUntil(
        [&] { return tab.model->status().kind == TableBrowserModel::Status::Kind::loaded; }));
    // Row 0, column 1 is the name "tea". Editing and then discarding is what leaves "Discard
    // Changes" on the undo stack; the two asserts below make sure of it, since otherwise the test
    // would pass with nothing to clear.
    tab.model->setCellText(0, 1, QStringLiteral("green tea"));
    tab.model->discardChanges();
    settle();
    ASSERT_TRUE(tab.view->canUndo());
    ASSERT_EQ(tab.view->undoActionName(), QStringLiteral("Discard Changes"));

    tab.model->setMode(TableTabModel::Mode::structure);
    settle();
    StructureModel& model = tab.design();
    // Column 3 is `note`, TEXT in the file. The shop has no production environment, so
    // attemptCommit goes ahead without the question.
    model.changeType(model.draft().columns[3].id, QStringLiteral("VARCHAR(40)"));
    settle();
    ASSERT_TRUE(model.hasChanges());
    tab.structure().attemptCommit();
    // Both conditions are needed: not committing is also true before the commit has begun, and the
    // draft has no changes left once it has gone through. On a timeout the message gives the
    // commit's failure, if there is one.
    ASSERT_TRUE(waitUntil([&] { return !model.isCommitting() && !model.hasChanges(); }))
        << (model.commitFailure() ? model.commitFailure()->message().toStdString() : "");
    settle();
    EXPECT_FALSE(tab.view->canUndo()) << tab.view->undoActionName().toStdString();
    EXPECT_NE(tab.view->undoActionName(), QStringLiteral("Discard Changes"));
}

TEST(StructureView, AStructureCommitReloadsTheDataPageWhereTheUserWas) {
    // A type changed under the same column name left the Data page showing the values read
    // under the old type until the user reloaded by hand.
    VELTO_REQUIRE_PG_SESSION(session);
    const QString name = uniqueName("scores");
    // Scores run from 10 to 3000 in steps of 10. The filter above 50 leaves 295 rows, more than
    // the page of 100, so a reload that lost the filter or the sort could be told apart.
    execute(*session, QString("CREATE TABLE public.%1 (id integer PRIMARY KEY, score integer);"
                              "INSERT INTO public.%1 SELECT g, g * 10"
                              " FROM generate_series(1, 300) AS g")
                          .arg(name));
    const CatalogRelation relation = reloadAndFind(*session, "public", name);
    {
        const ColumnFilter above = ColumnFilter::make("score", FilterOperator::greater, "50");
        StructureTab tab(session, relation, {above});
        const auto loaded = [&] {
            return waitUntil([&] {
                return tab.model->status().kind == TableBrowserModel::Status::Kind::loaded;
            });
        };
        tab.model->setMode(TableTabModel::Mode::data);
        tab.model->reload();
        ASSERT_TRUE(loaded());
        // `false` asks for descending order, as the check below shows: the first row has to be
        // 3000, the highest score.
        tab.model->setSort({GridSort{"score", false}});
        ASSERT_TRUE(loaded());
        settle();
        ASSERT_EQ(loadedValue(*tab.model, 0, 1), "3000");
        QScrollBar* bar = tab.view->grid()->table().verticalScrollBar();
        // Half way down, so that a reload which jumps to the top or to the end changes the value.
        // The check for more than 0 makes sure that the grid scrolls at all.
        bar->setValue(bar->maximum() / 2);
        settle();
        const int scrolled = bar->value();
        ASSERT_GT(scrolled, 0);

        tab.model->setMode(TableTabModel::Mode::structure);
        settle();
        StructureModel& design = tab.design();
        // numeric(8,2) shows two decimals, so 3000 turns into 3000.00 and the text of a cell tells
        // whether it was read before or after the change.
        design.changeType(design.draft().columns[1].id, QStringLiteral("numeric(8,2)"));
        tab.structure().attemptCommit();
        ASSERT_TRUE(waitUntil([&] { return !design.isCommitting() && !design.hasChanges(); }))
            << (design.commitFailure() ? design.commitFailure()->message().toStdString() : "");
        // The tab is still in structure mode here, so the page has to be read again because of the
        // commit and not because the user went back to it.
        ASSERT_TRUE(waitUntil([&] { return loadedValue(*tab.model, 0, 1) == "3000.00"; }))
            << loadedValue(*tab.model, 0, 1).value_or("NULL").toStdString();
        ASSERT_TRUE(loaded());
        tab.model->setMode(TableTabModel::Mode::data);
        settle();
        EXPECT_EQ(tab.model->query().filters, QList<ColumnFilter>({above}));
        ASSERT_EQ(tab.model->query().sort.size(), 1);
        EXPECT_EQ(tab.model->query().sort[0].column, "score");
        EXPECT_EQ(tab.model->result().rowCount, 100);
        // Row 99 is the hundredth from the top in descending order: 3000 - 99 * 10 = 2010. With
        // the first row it shows that the whole page has the same filter and order as before.
        EXPECT_EQ(loadedValue(*tab.model, 99, 1), "2010.00");
        EXPECT_EQ(bar->value(), scrolled) << "the grid stays where it was scrolled to";
        snapshot(*tab.view, "postgres-data-after-structure-commit");
    }
    // Dropped after the block, when the tab that reads the table is gone.
    execute(*session, "DROP TABLE public." + name);
}

TEST(StructureView, ColumnMenuCountsTheSelectionAndNamesItsItems) {
    SQLiteShop shop;
    // The menu is built from the model alone, so this test needs no view and no window.
    StructureModel model(shop.session, shop.product);
    // Rows 0 to 2: the end isn't included, which is why the items below say 3.
    const GridIndexSet three = GridIndexSet::range(0, 3);
    ClosureMenu menu = ColumnsSection::menu(model, GridPosition{1, 0}, three);
    const QStringList items = titles(menu.menu());
    EXPECT_EQ(items.mid(0, 2),
              (QStringList{QStringLiteral("Copy Name"), QStringLiteral("Copy 3 Columns")}));
    EXPECT_TRUE(items.contains(QStringLiteral("Drop 3 Columns")));
    EXPECT_TRUE(items.contains(QStringLiteral("Set Type")));
    EXPECT_EQ(items.last(), QStringLiteral("Add Column"));

    // Below the last row: a separator and Add Column only.
    ClosureMenu below = ColumnsSection::menu(model, std::nullopt, GridIndexSet());
    EXPECT_EQ(titles(below.menu()), (QStringList{"---", "Add Column"}));

    // Copying two columns: two lines, no line break at the end.
    EXPECT_EQ(ColumnsSection::namesAndTypes(model, GridIndexSet::range(0, 2)),
              QStringLiteral("id INTEGER\nname TEXT"));

    // A new column offers Remove Column whatever the selection, and value generation.
    model.addColumn();
    const int added = int(model.draft().columns.size()) - 1;
    // The new column is row 4, outside the selection of rows 0 to 2, so the menu must go by the
    // row clicked on and not count the selection.
    ClosureMenu fresh = ColumnsSection::menu(model, GridPosition{added, 0}, three);
    const QStringList freshItems = titles(fresh.menu());
    EXPECT_TRUE(freshItems.contains(QStringLiteral("Remove Column")));

    // A changed type of an existing column offers the conversion, then its edit.
    const QUuid priceID = model.draft().columns[2].id;
    // NUMERIC to REAL on a column the table already has. Such a column holds stored values, which
    // is what makes a conversion worth offering.
    model.changeType(priceID, QStringLiteral("REAL"));
    ClosureMenu changed = ColumnsSection::menu(model, GridPosition{2, 0}, GridIndexSet::of({2}));
    EXPECT_TRUE(titles(changed.menu()).contains(QString::fromUtf8("Convert Existing Values…")));
    EXPECT_TRUE(titles(changed.menu()).contains(QStringLiteral("Revert Column")));

    // Every selected column dropped: Restore Column; a dropped column has no Set Type.
    model.dropColumns({0, 1});
    ClosureMenu dropped =
        ColumnsSection::menu(model, GridPosition{0, 0}, GridIndexSet::range(0, 2));
    EXPECT_TRUE(titles(dropped.menu()).contains(QStringLiteral("Restore Column")));
    EXPECT_FALSE(titles(dropped.menu()).contains(QStringLiteral("Set Type")));
}

TEST(StructureView, ReadOnlySessionOffersOnlyTheCopyItems) {
    SQLiteShop shop;
    // Set before the tab is opened, so the view is built read-only from the start.
    runTask(shop.session->setReadOnly(true, std::chrono::seconds(0)));
    StructureTab tab(shop.session, shop.product);
    ClosureMenu menu = ColumnsSection::menu(tab.design(), GridPosition{0, 0}, GridIndexSet());
    EXPECT_EQ(titles(menu.menu()),
              (QStringList{QStringLiteral("Copy Name"), QStringLiteral("Copy Name and Type")}));
    // With no row and no right to change there is nothing to offer, so the menu is empty, without
    // the separator and Add Column of a writable session.
    EXPECT_EQ(ColumnsSection::menu(tab.design(), std::nullopt, GridIndexSet()).menu()->isEmpty(),
              true);
    StructureView& view = tab.structure();
    // The button stays in its place and is disabled instead of being taken away.
    EXPECT_TRUE(view.columnsSection()->addButton()->isVisibleTo(&view));
    EXPECT_FALSE(view.columnsSection()->addButton()->isEnabled());
    EXPECT_FALSE(view.nameField()->editor()->isEnabled());
}

TEST(StructureView, ProductionCommitAsksOutsideATransactionOnly) {
    // The production environment is what brings up the question; the other tests use the default
    // and commit straight away.
    SQLiteShop shop(ConnectionEnvironment::production);
    StructureTab tab(shop.session, shop.product);
    StructureModel& model = tab.design();
    model.renameTable(QStringLiteral("goods"));
    settle();
    StructureView& view = tab.structure();
    view.attemptCommit();
    settle();
    QMessageBox* box = view.productionDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Change the structure of product on PRODUCTION?"))
        << "the loaded name, not the pending one";
    // The start and the end are compared, which leaves the wording between them free.
    EXPECT_TRUE(box->informativeText().startsWith(
        QStringLiteral("Structure changes can lock the table while they run")))
        << box->informativeText().toStdString();
    EXPECT_TRUE(box->informativeText().endsWith(QStringLiteral(" is a production database.")));
    // The labels are looked up without regard to order, because the platform's style decides how a
    // message box arranges its buttons.
    EXPECT_EQ(boxButtons(box).size(), 3);
    EXPECT_TRUE(boxButtons(box).contains(QStringLiteral("Commit to Production")));
    EXPECT_TRUE(boxButtons(box).contains(QStringLiteral("Review First")));
    EXPECT_TRUE(boxButtons(box).contains(QStringLiteral("Cancel")));
    box->reject();
    settle();
    EXPECT_EQ(model.draft().name, QStringLiteral("goods")) << "cancel leaves the draft";

    // The window's Commit Structure Changes command asks the same way.
    model.requestCommit();
    settle();
    ASSERT_NE(view.productionDialog(), nullptr);
    view.productionDialog()->reject();
    settle();

    // Inside a transaction it commits without asking.
    runTask(shop.session->beginTransaction(std::nullopt, false));
    settle();
    view.attemptCommit();
    settle();
    EXPECT_EQ(view.productionDialog(), nullptr);
}

TEST(StructureView, PostgresTableSnapshot) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString name = uniqueName("orders");
    execute(*session,
            QString("CREATE TABLE public.%1 (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY "
                    "KEY, customer_id integer NOT NULL, total numeric(12,2) DEFAULT 0, status "
                    "text, created_at timestamptz DEFAULT now());"
                    "COMMENT ON TABLE public.%1 IS 'Orders placed in the shop';"
                    "CREATE UNIQUE INDEX %1_status ON public.%1 (status, created_at);"
                    "INSERT INTO public.%1 (customer_id, total) VALUES (1, 10), (2, 20)")
                .arg(name));
    const CatalogRelation relation = reloadAndFind(*session, "public", name);
    {
        StructureTab tab(session, relation);
        // The size arrives some time after the view is shown. Without this wait the check of the
        // "Total size" fact and the picture would depend on timing.
        tab.awaitSize();
        StructureView& view = tab.structure();
        EXPECT_EQ(view.schemaPrefix()->text(), QStringLiteral("public."));
        ASSERT_NE(view.commentField(), nullptr);
        EXPECT_EQ(view.commentField()->text(), QStringLiteral("Orders placed in the shop"));
        EXPECT_TRUE(view.size().has_value());
        const QStringList facts = factLabels(view);
        EXPECT_TRUE(facts.contains(QStringLiteral("Kind=Table")));
        // Compared by its start, because the size itself depends on the server.
        EXPECT_TRUE(std::any_of(facts.cbegin(), facts.cend(), [](const QString& f) {
            return f.startsWith(QStringLiteral("Total size="));
        })) << facts.join(", ").toStdString();
        EXPECT_EQ(view.segmentTitles().first(), QStringLiteral("Columns  5"));
        snapshot(*tab.view, "postgres-columns");
    }
    execute(*session, "DROP TABLE public." + name);
}

TEST(StructureView, MariaDBTableSnapshot) {
    auto session = mariadbSession();
    if (!session) {
        // On a developer's machine a missing server skips the test; in CI it fails, so the test
        // can't drop out there unnoticed.
        if (inCI()) {
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";
    }
    const QString name = uniqueName("orders");
    execute(*session, QString("CREATE TABLE %1 (id int AUTO_INCREMENT PRIMARY KEY, customer_id "
                              "int NOT NULL, total decimal(12,2) DEFAULT 0 COMMENT 'with tax', "
                              "status varchar(20), KEY %1_customer (customer_id)) COMMENT "
                              "'Orders placed in the shop'")
                          .arg(name));
    // A MariaDB database plays the part of the schema, so the table is looked up under the name of
    // the database the session is connected to.
    const CatalogRelation relation = reloadAndFind(*session, session->profile().database, name);
    {
        StructureTab tab(session, relation);
        StructureView& view = tab.structure();
        EXPECT_FALSE(view.size().has_value()) << "only PostgreSQL reports a size";
        ASSERT_NE(view.commentField(), nullptr);
        EXPECT_EQ(view.segmentTitles().first(), QStringLiteral("Columns  4"));
        snapshot(*tab.view, "mariadb-columns");
    }
    execute(*session, "DROP TABLE " + name);
}
