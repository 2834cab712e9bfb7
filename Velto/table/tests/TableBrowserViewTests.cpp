// The table tab's view over the real session on an SQLite file and the local PostgreSQL
// server: the placeholder over the grid, the error view's buttons, the discard question,
// and the window's wiring of table tabs. Snapshots land under snapshots/table-browser.

#include "Velto/table/tests/CellsUnder.h"
#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/ViewCheck.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/query/LockWaitNotice.h"
#include "Velto/shell/Scenes.h"
#include "Velto/table/EditDrafts.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/table/TableEditingAdapter.h"
#include "Velto/table/TableFooter.h"
#include "Velto/table/TableTab.h"
#include "Velto/table/UnplacedRowsBanner.h"
#include "Velto/transfer/ImportCSVSheet.h"
#include "Velto/transfer/ImportCSVSheetModel.h"
#include "Velto/workspace/WorkspaceView.h"

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridStyle.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/pending/PendingChangesBar.h"
#include "VeltoUI/pending/ReviewChangesView.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/states/ErrorStateView.h"
#include "VeltoUI/style/ClampedLabel.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QToolButton>

#include <algorithm>

using namespace velto;
using namespace velto::test;

namespace {

// The path lies beside the test executable, whatever the working directory is. The directory is
// made on the way, and mkpath also succeeds when it already exists, so a caller can save at once.
// Pass the name without its extension.
QString snapshotFile(const QString& name) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/table-browser");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Runs several rounds because handling one event can post the next, as when a shown widget asks
// for a new layout. It doesn't wait for time to pass: work that ends later needs awaitLoad or
// waitUntil first, and settle after it.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

// Settles before the grab so that the image has the final layout. The ASSERT macros return from
// this function alone, so a failed save marks the test as failed but the caller's next lines still
// run.
void snapshot(QWidget& widget, const QString& name) {
    settle();
    const QImage image = widget.grab().toImage();
    expectReadableEverywhere(widget, QStringLiteral("TableBrowserViewTests.cpp:58"));
    ASSERT_FALSE(image.isNull());
    const QString file = snapshotFile(name);
    ASSERT_TRUE(image.save(file)) << file.toStdString();
}

// Titles come in the order findChildren gives, and callers compare whole lists, so a change in the
// order of the buttons shows as a failure. A null widget gives an empty list.
QStringList buttonTitles(const QWidget* widget) {
    QStringList out;
    if (!widget) {
        return out;
    }
    for (const QPushButton* b : widget->findChildren<QPushButton*>()) {
        // Asks whether the button would show if the widget did, so a button that was hidden itself
        // is left out even when the window is not on screen.
        if (b->isVisibleTo(widget)) {
            out.append(b->text());
        }
    }
    return out;
}

// Finds the first button with exactly this text, hidden ones included, unlike buttonTitles. Null
// means there is none, and tests use that to prove that an action is not offered. The widget
// itself must not be null.
QPushButton* button(const QWidget* widget, const QString& title) {
    for (QPushButton* b : widget->findChildren<QPushButton*>()) {
        if (b->text() == title) {
            return b;
        }
    }
    return nullptr;
}

// Goes through the box's own list of buttons and compares the whole text, so an answer is picked
// by what the user reads and not by its role. Null when no button has the text.
QAbstractButton* boxButton(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == title) {
            return b;
        }
    }
    return nullptr;
}

/// An SQLite file with a keyed table `product` of `rows` rows and a view over it.
struct SQLiteShop {
    // Row i costs i * 12.5, and its note is NULL for odd i and 'boxed' for even i. Four rows thus
    // cost 12.5, 25, 37.5 and 50, with two of them boxed. No price is below 10, so the view
    // `cheap` is empty whatever the number of rows.
    explicit SQLiteShop(int rows) {
        session = sqliteSession(dir.filePath("shop.sqlite"));
        QString sql = "CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price "
                      "NUMERIC, note TEXT);"
                      "CREATE VIEW cheap AS SELECT * FROM product WHERE price < 10;";
        for (int i = 1; i <= rows; ++i) {
            // One arg(i) fills both places of %1, so row 3 gets id 3 and the name 'item 3'. The
            // tests rely on these names and prices when they check or restore values.
            sql += QString("INSERT INTO product VALUES (%1, 'item %1', %2, %3);")
                       .arg(i)
                       .arg(i * 12.5)
                       .arg(i % 2 ? "NULL" : "'boxed'");
        }
        // The tables have to exist before the catalog is read, since both relations are looked up
        // in what the reload finds.
        execute(*session, sql);
        product = reloadAndFind(*session, "main", "product");
        cheap = reloadAndFind(*session, "main", "cheap");
    }
    // Declared before the session so that it is destroyed after it: the shop lets go of its
    // session before the directory with the database file is removed.
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation product;
    CatalogRelation cheap;
};

/// A view of a model with its own workspace model, shown offscreen.
struct Shown {
    // Members are set up in the order they are declared below: the fixture gives the workspace its
    // environment, and the view needs the model and the workspace. Destruction runs the other way,
    // so the view goes first. The view is given the member `model`, because `m` has been moved
    // from by then.
    Shown(std::shared_ptr<DatabaseSession> session, std::shared_ptr<TableBrowserModel> m)
        : model(std::move(m)), workspace(std::make_unique<WorkspaceModel>(
                                   std::move(session), QUuid::createUuid(), fixture.environment())),
          view(std::make_unique<TableBrowserView>(model, *workspace)) {
        // A fixed size keeps the snapshots comparable. A test that needs more room, or less,
        // resizes the view afterwards.
        view->resize(640, 300);
        view->show();
    }
    WorkspaceFixture fixture;
    std::shared_ptr<TableBrowserModel> model;
    std::unique_ptr<WorkspaceModel> workspace;
    std::unique_ptr<TableBrowserView> view;
};

using PKind = TableBrowserViewTexts::Placeholder::Kind;

} // namespace

// Five rows on a page of 100 make a short first page, so the capsule can name the total without a
// count. The second reload then checks that rows already shown are not covered while they are read
// again.
TEST(TableBrowserView, ALoadedPageShowsTheGridAlone) {
    SQLiteShop shop(5);
    auto model = TableTab::make(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    settle();
    EXPECT_EQ(shown.view->placeholder().kind, PKind::none);
    EXPECT_EQ(shown.view->placeholderWidget(), nullptr);
    EXPECT_EQ(shown.view->banner(), nullptr);
    // Nothing pending: the footer is the status capsule.
    auto* capsule = qobject_cast<StatusCapsule*>(shown.view->footer());
    ASSERT_NE(capsule, nullptr);
    EXPECT_EQ(capsule->shownRange(), "5 rows");
    snapshot(*shown.view, "view-loaded");

    // Reloading a page that shows rows puts no indicator over them.
    model->reload();
    // Checked straight after reload, without running events first, so that a load still in
    // progress is seen too. The expected answer is the same if the read has already ended.
    EXPECT_EQ(shown.view->placeholder().kind, PKind::none);
    ASSERT_TRUE(awaitLoad(*model));

    // No structure editor exists: structure mode shows an empty page, data mode the grid.
    EXPECT_TRUE(shown.view->showsData());
    model->setMode(TableTabModel::Mode::structure);
    EXPECT_FALSE(shown.view->showsData());
    model->setMode(TableTabModel::Mode::data);
    EXPECT_TRUE(shown.view->showsData());
}

TEST(TableBrowserView, LoadingAnEmptyGridShowsTheSmallIndicator) {
    SQLiteShop shop(3);
    auto model = TableTab::make(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    EXPECT_EQ(shown.view->placeholder().kind, PKind::none) << "idle: nothing";
    // What the view shows while the model says it loads (a quick SQLite read may finish
    // before reload returns, so it is caught as it happens); the view's own connection
    // was made first and has run by then.
    QList<PKind> whileLoading;
    QList<bool> overlayWhileLoading;
    // The slot notes the view's state inside the signal itself, since looking after reload returns
    // could miss a short load. It relies on Qt calling directly connected slots in the order in
    // which they were connected.
    QObject::connect(model.get(), &TableBrowserModel::statusChanged, shown.view.get(), [&] {
        if (model->status().kind == TableBrowserModel::Status::Kind::loading) {
            whileLoading.append(shown.view->placeholder().kind);
            overlayWhileLoading.append(shown.view->placeholderWidget() != nullptr);
        }
    });
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    // The lists grow by one entry for each loading signal, so a single entry also proves that one
    // reload reports loading once.
    EXPECT_EQ(whileLoading, QList<PKind>({PKind::progress}));
    EXPECT_EQ(overlayWhileLoading, QList<bool>({true}));
    EXPECT_EQ(shown.view->placeholder().kind, PKind::none);
    EXPECT_EQ(shown.view->placeholderWidget(), nullptr);
}

TEST(TableBrowserView, EmptyRelationsSayWhatTheyAre) {
    struct Row {
        const char* name;
        bool view;
        bool readOnly;
        QString title;
        QString message;
        QStringList buttons;
    };
    const Row rows[] = {
        {"a keyed table, editing allowed",
         false,
         false,
         "No rows yet",
         "product is empty. Add a row with Ctrl+I, or import a CSV file.",
         {"Add Row", "Import CSV…"}},
        {"the same table on a read-only session",
         false,
         true,
         "No rows yet",
         "This table has no rows.",
         {}},
        {"a view", true, false, "No rows yet", "This view has no rows.", {}},
    };
    // Each case gets a shop of its own. The read-only lock stays on a session and Add Row leaves a
    // pending insertion, so sharing one shop would carry state from case to case.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SQLiteShop shop(0);
        auto model = TableTab::make(shop.session, row.view ? shop.cheap : shop.product,
                                    QList<ColumnFilter>{}, 100);
        Shown shown(shop.session, model);
        if (row.readOnly) {
            // The lock is awaited before the load, so that the session is already read-only when
            // the placeholder picks its words and buttons.
            runTask(shown.workspace->setReadOnly(true), std::chrono::seconds(30), "lock");
            ASSERT_TRUE(shop.session->isReadOnly());
        }
        model->reload();
        ASSERT_TRUE(awaitLoad(*model));
        settle();
        EXPECT_EQ(shown.view->placeholder().kind, PKind::empty);
        auto* empty = qobject_cast<EmptyStateView*>(shown.view->placeholderWidget());
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->title(), row.title);
        EXPECT_EQ(empty->message(), row.message);
        EXPECT_EQ(buttonTitles(empty), row.buttons);
        // Only the editable table offers buttons, so only that case goes on to press them.
        if (!row.view && !row.readOnly) {
            snapshot(*shown.view, "view-empty");
            // The import button was left out: it opens the CSV import sheet on this table.
            button(empty, "Import CSV…")->click();
            settle();
            auto* sheet = shown.view->findChild<ImportCSVSheet*>();
            ASSERT_NE(sheet, nullptr);
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_EQ(sheet->model()->target().relation.name, "product");
            snapshot(*sheet, "view-empty-import-sheet");
            // Closing the sheet without importing must leave the placeholder in place: `empty` is
            // used again for Add Row, so the same widget has to live through the sheet's opening
            // and closing.
            sheet->reject();
            settle();
            // Add Row: the pending row takes the placeholder's place, and the footer
            // becomes the pending-changes bar.
            button(empty, "Add Row")->click();
            settle();
            EXPECT_EQ(model->changes().insertions.size(), 1);
            EXPECT_EQ(shown.view->placeholderWidget(), nullptr);
            EXPECT_NE(qobject_cast<PendingChangesBar*>(shown.view->footer()), nullptr);
        }
    }
}

TEST(TableBrowserView, ALongTableNameWrapsAndIsCutAtTheNarrowestWidth) {
    // 63 characters, the longest name PostgreSQL keeps: wider than the tab at its narrowest.
    const QString name = "order_lines_archived_for_the_northern_region_and_fiscal_year_24";
    ASSERT_EQ(name.size(), 63);
    SQLiteShop shop(0);
    // This table is added after the shop read its catalog, so the catalog has to be reloaded
    // before the relation can be found.
    execute(*shop.session, "CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, note TEXT);");
    const CatalogRelation relation = reloadAndFind(*shop.session, "main", name);
    auto model = TableTab::make(shop.session, relation, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    // minimumWidth is 0 unless a minimum was set, and the layout's own minimum is in the size
    // hint. The larger of the two is the narrowest width the view should be given.
    const int narrowest =
        std::max(shown.view->minimumWidth(), shown.view->minimumSizeHint().width());
    shown.view->resize(narrowest, 300);
    settle();
    auto* empty = qobject_cast<EmptyStateView*>(shown.view->placeholderWidget());
    ASSERT_NE(empty, nullptr);
    const QString message = name + " is empty. Add a row with Ctrl+I, or import a CSV file.";
    ClampedLabel* text = nullptr;
    // The label is found by its whole message: text() keeps the full string even when the lines
    // drawn are cut, and shownLines() tells what is really visible.
    for (ClampedLabel* label : empty->findChildren<ClampedLabel*>()) {
        if (label->text() == message) {
            text = label;
        }
    }
    ASSERT_NE(text, nullptr);
    const QStringList lines = text->shownLines();
    // The name alone on a line, cut; the rest wrapped at spaces, whole words only.
    ASSERT_GE(lines.size(), 2) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
    // Without its last character, the ellipsis, the first line has to be a true beginning of the
    // name. A line such as "order_lines_arch…" passes, while a cut in the middle of the name would
    // not.
    EXPECT_TRUE(name.startsWith(lines[0].chopped(1))) << lines[0].toStdString();
    // Wrapping takes the spaces at the line ends, so joining the lines with one space each has to
    // give back the sentence. A word broken in two, or a lost one, would change the result.
    EXPECT_EQ(lines.mid(1).join(' '), "is empty. Add a row with Ctrl+I, or import a CSV file.");
    for (const QString& line : lines) {
        EXPECT_LE(text->fontMetrics().horizontalAdvance(line), text->contentsRect().width())
            << line.toStdString();
    }
    // The label's right edge is mapped into the view's coordinates, which catches a label that
    // fits its own lines but sticks out of the tab.
    EXPECT_LE(empty->mapTo(shown.view.get(), text->geometry().topRight()).x(), shown.view->width());
    EXPECT_TRUE(text->isCut());
    EXPECT_EQ(text->toolTip(), message);
    // A screen reader and the tooltip must get the whole message, since the drawn text has lost
    // part of the name.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(text);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->text(QAccessible::Name), message);
    snapshot(*shown.view, "view-empty-long-name-narrowest");
}

TEST(TableBrowserView, PendingEditsShowTheBarAndRefusalsTheBanner) {
    SQLiteShop shop(5);
    auto model = TableTab::make(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(qobject_cast<PendingChangesBar*>(shown.view->footer()), nullptr);
    // Row indexes start at 0, so this renames the item with id 2 and the next line marks the one
    // with id 4. Two different rows are touched, which gives the changed-row count of 2.
    model->setCellText(1, 1, "renamed item");
    model->deleteRows(GridIndexSet::of({3}));
    // Edits start checks that end later. The counts and the footer are looked at only when none is
    // running any more.
    ASSERT_TRUE(waitUntil([&] { return model->runningChecks() == 0; }));
    settle();
    EXPECT_EQ(model->changes().changedRowCount(), 2);
    auto* bar = qobject_cast<PendingChangesBar*>(shown.view->footer());
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(shown.view->banner(), nullptr);
    snapshot(*shown.view, "view-pending");

    // The edits are undoable through the view's history.
    ASSERT_TRUE(shown.view->canUndo());
    shown.view->undo();
    shown.view->undo();
    settle();
    EXPECT_TRUE(model->changes().isEmpty());
    EXPECT_EQ(qobject_cast<PendingChangesBar*>(shown.view->footer()), nullptr);

    // A refusal shows in the banner; dismissing it clears the model's field.
    model->setEditRefusal(QStringLiteral("This cell can't be edited."));
    settle();
    ASSERT_NE(shown.view->banner(), nullptr);
    EXPECT_EQ(shown.view->banner()->message(), "This cell can't be edited.");
    // The banner lay over the header row, hiding the column names it was about, and then
    // over the first rows: it sits in its own band above the grid.
    DataGridHost* grid = shown.view->grid();
    const QRect banner(shown.view->banner()->mapTo(shown.view.get(), QPoint(0, 0)),
                       shown.view->banner()->size());
    // QRect::bottom() is the last pixel row inside the rectangle, so a banner that ends right
    // above the grid gives the grid's top minus one. Both are mapped to the view because they may
    // have different parents.
    EXPECT_LE(banner.bottom(), grid->mapTo(shown.view.get(), QPoint(0, 0)).y());
    // The grid must have rows on screen before the next check means anything: with none, there
    // would be no cells under the banner in any layout.
    ASSERT_TRUE(grid->table().visibleRows());
    EXPECT_EQ(cellsUnder(grid->table(), banner, *shown.view), QStringList{});
    snapshot(*shown.view, "view-banner");
    // The dismiss button has to clear the model's refusal and not just hide the banner, or the
    // next update from the model would bring it back.
    shown.view->banner()->dismissButton()->click();
    settle();
    EXPECT_FALSE(model->editRefusal());
    EXPECT_EQ(shown.view->banner(), nullptr);
}

// Mended: after a cell edit the column widened to the new text, so the next double-click at
// the same place landed in the neighbouring column. A column keeps its width while the user
// edits in it (another page may still widen it).
TEST(TableBrowserView, AColumnKeepsItsWidthWhileTheUserEditsInIt) {
    SQLiteShop shop(5);
    auto model = TableTab::make(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    // The clicks below go to positions in the viewport, so the view is made wide before the
    // columns are measured.
    shown.view->resize(900, 300);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    settle();
    GridTableView& table = shown.view->grid()->table();
    GridCoordinator& grid = shown.view->grid()->coordinator();
    // Columns are looked up by identifier because the grid can have columns the model doesn't,
    // such as the row numbers. A model's column index is therefore not an index into tableColumns.
    // Gives -1 when there is no such column.
    const auto columnOf = [&](const QString& id) {
        for (int i = 0; i < table.tableColumns().size(); ++i) {
            if (table.tableColumns()[i].identifier == id) {
                return i;
            }
        }
        return -1;
    };
    const int name = columnOf(QStringLiteral("name"));
    const int price = columnOf(QStringLiteral("price"));
    ASSERT_GE(name, 0);
    ASSERT_GE(price, 0);
    const double before = table.tableColumns()[name].width;
    // The position is taken before the edit on purpose. If the name column grew, the price column
    // would move right and this remembered point would no longer lie in it.
    const QPoint priceCell = table.cellRect(2, price).center();

    // A double-click on the second row's name, a longer name typed, Return.
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, table.cellRect(1, name).center());
    ASSERT_TRUE(waitUntil([&] { return grid.editor() != nullptr; })) << "the name's editor";
    QLineEdit* editor = grid.editor();
    // Selecting the old text makes the typed keys replace it.
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("a far longer name for the second item of the shop"));
    QTest::keyClick(editor, Qt::Key_Return);
    // Waits for both conditions: right after Return no check may have started yet, so a count of
    // zero running checks alone could be met before the edit is recorded.
    ASSERT_TRUE(waitUntil(
        [&] { return model->changes().changedRowCount() == 1 && model->runningChecks() == 0; }));
    settle();
    EXPECT_EQ(table.tableColumns()[name].width, before) << "the edited column widened";

    // The next double-click where the price was edits the price.
    QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, priceCell);
    ASSERT_TRUE(waitUntil([&] { return grid.editor() != nullptr; })) << "an editor";
    // The editor's centre is turned back into a column, which tells where the click landed without
    // trusting the columns' widths.
    EXPECT_EQ(table.columnAt(grid.editor()->geometry().center().x()), price)
        << "the click landed in another column";
    snapshot(*shown.view, "view-edited-keeps-widths");
    QTest::keyClick(grid.editor(), Qt::Key_Escape);
    settle();
}

// The question comes up only for a production connection outside a transaction. Each case then
// follows its change into the database, since the dialog alone doesn't show whether anything was
// written.
TEST(TableBrowserView, TheProductionQuestion) {
    struct Row {
        const char* name;
        ConnectionEnvironment environment;
        bool inTransaction;
        bool asks;
    };
    const Row rows[] = {
        {"production, no transaction", ConnectionEnvironment::production, false, true},
        {"production inside a transaction", ConnectionEnvironment::production, true, false},
        {"staging", ConnectionEnvironment::staging, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        // The environment belongs to the connection, so this test opens its own session instead of
        // using SQLiteShop.
        auto session = sqliteSession(dir.filePath("shop.sqlite"), row.environment);
        execute(*session, "CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT);"
                          "INSERT INTO product VALUES (1, 'one'), (2, 'two')");
        const CatalogRelation product = reloadAndFind(*session, "main", "product");
        auto model = TableTab::make(session, product, QList<ColumnFilter>{}, 100);
        Shown shown(session, model);
        model->reload();
        ASSERT_TRUE(awaitLoad(*model));
        if (row.inTransaction) {
            shown.workspace->beginTransaction(std::nullopt, false);
            // Starting the transaction ends later than the call. An edit committed too early would
            // be judged as being outside a transaction.
            ASSERT_TRUE(waitUntil([&] { return session->isInTransaction(); }));
        }
        model->setCellText(0, 1, "uno");
        ASSERT_TRUE(waitUntil([&] { return model->runningChecks() == 0; }));
        ASSERT_EQ(model->changes().changedRowCount(), 1);
        shown.view->commitChanges();
        settle();
        QMessageBox* box = shown.view->productionDialog();
        if (!row.asks) {
            EXPECT_EQ(box, nullptr);
            ASSERT_TRUE(waitUntil([&] { return !model->isCommitting(); }));
            EXPECT_TRUE(model->changes().isEmpty());
            if (row.inTransaction) {
                // The edit was written inside the open transaction, so the transaction is ended
                // first, and the value read afterwards is the one that stayed.
                shown.workspace->endTransaction(true);
                ASSERT_TRUE(waitUntil([&] { return !session->isInTransaction(); }));
            }
            EXPECT_EQ(scalar(*session, "SELECT name FROM product WHERE id = 1").value_or(""),
                      "uno");
            continue;
        }
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Commit 1 change to PRODUCTION?");
        EXPECT_EQ(box->informativeText(),
                  session->profile().displayName() + " is a production database.");
        QStringList titles;
        for (QAbstractButton* b : box->buttons()) {
            titles.append(b->text());
        }
        // Sorted so that the check doesn't depend on the order in which the box holds its buttons.
        titles.sort();
        EXPECT_EQ(titles, QStringList({"Cancel", "Commit to Production", "Review First"}));
        // Asking again while the question is open opens no second one.
        shown.view->commitChanges();
        EXPECT_EQ(shown.view->productionDialog(), box);
        // Review First opens the review; its commit comes back here and asks again.
        boxButton(box, "Review First")->click();
        settle();
        EXPECT_TRUE(model->showReview());
        EXPECT_NE(shown.view->reviewSheet(), nullptr);
        EXPECT_FALSE(model->isCommitting());
        shown.view->commitChanges();
        settle();
        // The first question was answered, so the old pointer must not be used again: the dialog
        // is fetched anew after each commitChanges.
        box = shown.view->productionDialog();
        ASSERT_NE(box, nullptr);
        boxButton(box, "Cancel")->click();
        settle();
        EXPECT_FALSE(model->isCommitting());
        EXPECT_EQ(model->changes().changedRowCount(), 1);
        // Cancel has to leave both sides alone: the edit is still pending in the model, and the
        // database still has the old name.
        EXPECT_EQ(scalar(*session, "SELECT name FROM product WHERE id = 1").value_or(""), "one");
        // Commit to Production commits.
        shown.view->commitChanges();
        settle();
        box = shown.view->productionDialog();
        ASSERT_NE(box, nullptr);
        boxButton(box, "Commit to Production")->click();
        // An empty change set is part of the condition because isCommitting is also false before a
        // commit has begun.
        ASSERT_TRUE(
            waitUntil([&] { return !model->isCommitting() && model->changes().isEmpty(); }));
        EXPECT_EQ(scalar(*session, "SELECT name FROM product WHERE id = 1").value_or(""), "uno");
    }
}

TEST(TableBrowserView, AFilterMatchingNothingAndTheEndOfTheRows) {
    SQLiteShop shop(4);
    // Matches nothing: the first page says so.
    {
        // This model and its view live in a block of their own, so they are gone before the second
        // half makes another view of the same table.
        auto model = TableTab::make(
            shop.session, shop.product,
            QList<ColumnFilter>{ColumnFilter::make("name", FilterOperator::equals, "none such")},
            100);
        Shown shown(shop.session, model);
        model->reload();
        ASSERT_TRUE(awaitLoad(*model));
        settle();
        auto* empty = qobject_cast<EmptyStateView*>(shown.view->placeholderWidget());
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->title(), "No matching rows");
        EXPECT_EQ(empty->message(), "No rows in product match the filter.");
        // A tab opened with filters shows its filter bar.
        EXPECT_NE(shown.view->filterBar(), nullptr);
        snapshot(*shown.view, "view-no-match");
        QPushButton* clear = button(empty, "Clear Filters");
        ASSERT_NE(clear, nullptr);
        // Clearing starts a load by itself. Once it ends, all four rows are back, and both the
        // placeholder and the filter bar have gone.
        clear->click();
        ASSERT_TRUE(awaitLoad(*model));
        settle();
        EXPECT_FALSE(model->hasActiveFilter());
        EXPECT_EQ(model->result().rowCount, 4);
        EXPECT_EQ(shown.view->placeholderWidget(), nullptr);
        EXPECT_EQ(shown.view->filterBar(), nullptr);
    }
    // Two matching rows on pages of two: the second page is past the end, and the offset
    // test comes before the filter's.
    auto model = TableTab::make(
        shop.session, shop.product,
        QList<ColumnFilter>{ColumnFilter::make("note", FilterOperator::equals, "boxed")}, 2);
    Shown shown(shop.session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->result().rowCount, 2);
    // Items 2 and 4 are boxed, so the first page is full with two rows and can't be known as the
    // last. The step to offset 2 is therefore allowed and finds an empty page.
    model->nextPage();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->query().offset, 2);
    settle();
    auto* empty = qobject_cast<EmptyStateView*>(shown.view->placeholderWidget());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->title(), "No more rows");
    EXPECT_EQ(empty->message(), "That’s the end of product.");
    QPushButton* previous = button(empty, "Previous Page");
    ASSERT_NE(previous, nullptr);
    // The way back is the placeholder's own button: from offset 2 with a page size of 2 it returns
    // to 0, where the two rows are.
    previous->click();
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->query().offset, 0);
    EXPECT_EQ(model->result().rowCount, 2);
    settle();
    EXPECT_EQ(shown.view->placeholderWidget(), nullptr);
}

TEST(TableBrowserView, DownInAFilterFieldGoesToTheRows) {
    // After a filter was applied, the rows were eight Tabs away from its field.
    SQLiteShop shop(4);
    auto model = TableTab::make(
        shop.session, shop.product,
        QList<ColumnFilter>{ColumnFilter::make("note", FilterOperator::equals, "boxed")}, 100);
    Shown shown(shop.session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // view has to be active before focus can be checked.
    ASSERT_TRUE(showActive(*shown.view));
    settle();
    ASSERT_NE(shown.view->filterBar(), nullptr);
    QLineEdit* value = nullptr;
    // The field is picked by the value it shows, which also proves that the filter given to the
    // model reached the bar.
    for (QLineEdit* field : shown.view->filterBar()->findChildren<QLineEdit*>()) {
        if (field->isVisible() && field->text() == "boxed") {
            value = field;
        }
    }
    ASSERT_TRUE(value);
    value->setFocus();
    QTest::keyClick(value, Qt::Key_Return);
    // The Down key is pressed only when the filtered rows have arrived, so there is a grid with
    // rows to go to.
    ASSERT_TRUE(awaitLoad(*model));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), value) << "Return applies and stays to refine";
    QTest::keyClick(value, Qt::Key_Down);
    EXPECT_TRUE(qobject_cast<GridTableView*>(QApplication::focusWidget()))
        << "Down went to the rows";
    EXPECT_EQ(value->text(), "boxed");
}

TEST(TableBrowserView, AFailedLoadInAnAbortedTransactionOffersTheRollBack) {
    VELTO_REQUIRE_PG_SESSION(session);
    // The tests share a server, so the table gets a name of its own and is dropped at the end.
    const QString name = uniqueName("tv");
    execute(*session, QString("CREATE TABLE public.%1 (id int PRIMARY KEY, name text);"
                              "INSERT INTO public.%1 VALUES (1, 'one')")
                          .arg(name));
    const CatalogRelation relation = reloadAndFind(*session, "public", name);
    auto model = TableTab::make(session, relation, QList<ColumnFilter>{}, 100);
    Shown shown(session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));

    // A failed statement inside a transaction leaves it aborted: the next page read fails
    // with 25P02.
    shown.workspace->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return session->isInTransaction(); }));
    // The error is expected and thrown away. What counts is its effect on the server: until the
    // rollback, PostgreSQL refuses further queries in this transaction.
    try {
        execute(*session, "SELECT 1/0");
    } catch (const std::exception&) {
    }
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::failed);
    ASSERT_TRUE(model->status().error);
    EXPECT_EQ(model->status().error->sqlState.value_or(""), "25P02");
    settle();
    EXPECT_EQ(shown.view->placeholder().kind, PKind::error);
    // The error view is looked for inside the placeholder widget, and the null check lets the
    // assertion below report a missing placeholder instead of crashing on it.
    auto* error = shown.view->placeholderWidget()
                      ? shown.view->placeholderWidget()->findChild<ErrorStateView*>()
                      : nullptr;
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->isReconnecting());
    ASSERT_NE(error->retryButton(), nullptr);
    EXPECT_EQ(error->retryButton()->text(), "Try Again");
    QPushButton* rollBack = button(error, "Roll Back Transaction");
    ASSERT_NE(rollBack, nullptr);
    EXPECT_TRUE(rollBack->isEnabled());
    // The load had neither a sort nor a filter, so the view must not offer to remove one: the
    // actions follow what could help with this failure.
    EXPECT_EQ(button(error, "Reset Sort"), nullptr);
    EXPECT_EQ(button(error, "Clear Filters"), nullptr);
    snapshot(*shown.view, "view-failed");

    rollBack->click();
    ASSERT_TRUE(waitUntil([&] { return !session->isInTransaction(); }));
    // The transaction's end reloads the page that was read inside it.
    ASSERT_TRUE(
        waitUntil([&] { return model->status().kind == TableBrowserModel::Status::Kind::loaded; }));
    settle();
    EXPECT_EQ(model->result().rowCount, 1);
    EXPECT_EQ(shown.view->placeholderWidget(), nullptr);
    execute(*session, "DROP TABLE public." + name);
}

// Both answers close the question, but only Discard Changes clears the edits and then runs the
// action that was held back. The two counts also check the singular and the plural in the title.
TEST(TableBrowserView, TheDiscardQuestionCountsAndAnswers) {
    SQLiteShop shop(3);
    struct Row {
        const char* name;
        int64_t pending;
        QString title;
        QString button;
        int clears;
        int retries;
    };
    const Row rows[] = {
        {"one change, kept", 1, "Discard 1 unsaved change?", "Keep Editing", 0, 0},
        {"two changes, discarded", 2, "Discard 2 unsaved changes?", "Discard Changes", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto model =
            std::make_shared<EditedTable>(shop.session, shop.product, QList<ColumnFilter>{}, 100);
        Shown shown(shop.session, model);
        model->setPendingRows(row.pending);
        int retries = 0;
        // False tells the caller not to go on now. The callback is kept with the question and runs
        // only if the user agrees, so nothing is reloaded before the answer.
        EXPECT_FALSE(model->confirmDiscard([&retries] { ++retries; }));
        settle();
        QMessageBox* box = shown.view->discardDialog();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), row.title);
        EXPECT_EQ(box->informativeText(),
                  "This reloads the rows, so edits you haven’t committed would be lost.");
        QAbstractButton* answer = boxButton(box, row.button);
        ASSERT_NE(answer, nullptr);
        answer->click();
        settle();
        EXPECT_FALSE(model->pendingDiscard());
        EXPECT_EQ(model->clears, row.clears);
        EXPECT_EQ(retries, row.retries);
        EXPECT_EQ(shown.view->discardDialog(), nullptr);
    }
}

TEST(TableBrowserView, AKeptEditRefusesTheSortAndTheHeaderDropsItsArrow) {
    // The header drew the clicked sort before the model asked; Keep Editing left the arrow
    // on a grid that was never sorted.
    SQLiteShop shop(3);
    auto model =
        std::make_shared<EditedTable>(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    settle();
    model->setPendingRows(1);
    settle();
    GridCoordinator& grid = shown.view->grid()->coordinator();
    // The click is given to the coordinator directly, with the column's identifier, so the test
    // doesn't depend on where the header is drawn.
    grid.headerClicked(QStringLiteral("name"), false);
    settle();
    QMessageBox* box = shown.view->discardDialog();
    ASSERT_NE(box, nullptr);
    QAbstractButton* keep = boxButton(box, "Keep Editing");
    ASSERT_NE(keep, nullptr);
    keep->click();
    settle();
    // The sort is held in three places that must agree after a refusal: the model's query, the
    // sort the coordinator has applied and the state each header draws. Checking the query alone
    // would miss an arrow left behind.
    EXPECT_TRUE(model->query().sort.isEmpty());
    EXPECT_TRUE(grid.appliedSort().isEmpty());
    for (int column = 0; column < shown.view->grid()->table().columnCount(); ++column) {
        EXPECT_FALSE(grid.sortState(column)) << "column " << column;
    }
    EXPECT_EQ(model->pendingRows(), 1);
}

TEST(TableBrowserView, ClosingATabWithEditsAsksWithItsOwnMessage) {
    SQLiteShop shop(3);
    auto model =
        std::make_shared<EditedTable>(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    model->setPendingRows(3);
    int closes = 0;
    // Closing uses the same held-back callback as a reload but with its own message. False keeps
    // the tab open, and `closes` would count a close that ran without consent.
    EXPECT_FALSE(model->closeWarning([&closes] { ++closes; }));
    settle();
    QMessageBox* box = shown.view->discardDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Discard 3 unsaved changes?");
    EXPECT_EQ(box->informativeText(), "Closing the tab would lose edits you haven’t committed.");
    // Escape answers as Keep Editing.
    box->reject();
    settle();
    EXPECT_FALSE(model->pendingDiscard());
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(model->clears, 0);
}

TEST(TableBrowserView, TheWindowOpensRealTableTabsAndLoadsEachOnce) {
    SQLiteShop shop(2);
    WorkspaceFixture fixture;
    WorkspaceModel::Environment env = fixture.environment();
    // This call provides the table model factory, so it has to come before the factory is copied
    // and wrapped below.
    Scenes::configureModel(env);
    QList<std::shared_ptr<TableTabModel>> made;
    QHash<const void*, int> loads;
    // The factory is copied before the field is replaced. The wrapper calls the copy, as going
    // through env.makeTableModel would make it call itself.
    TableTabModelFactory real = env.makeTableModel;
    // The wrapper captures by reference, so the lists and the real factory have to outlive the
    // workspace that holds it. They are declared before the workspace and are therefore destroyed
    // after it.
    env.makeTableModel = [&](const std::shared_ptr<DatabaseSession>& s, const CatalogRelation& r,
                             const QList<ColumnFilter>& f) {
        auto table = real(s, r, f);
        auto* browser = dynamic_cast<TableBrowserModel*>(table.get());
        // The counter is connected before the tab gets its model, so the very first load is
        // counted too.
        if (browser) {
            QObject::connect(
                browser, &TableBrowserModel::statusChanged, browser, [&loads, browser] {
                    if (browser->status().kind == TableBrowserModel::Status::Kind::loading) {
                        ++loads[browser];
                    }
                });
        }
        made.append(table);
        return table;
    };
    WorkspaceModel workspace(shop.session, QUuid::createUuid(), std::move(env));
    WorkspaceView view(workspace);
    view.setTabContentFactory(Scenes::tabPages());
    view.resize(900, 500);
    view.show();

    view.openRelation(shop.product);
    settle();
    ASSERT_EQ(made.size(), 1);
    auto* browser = dynamic_cast<TableBrowserModel*>(made[0].get());
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(awaitLoad(*browser));
    EXPECT_EQ(loads.value(browser), 1);
    EXPECT_EQ(workspace.tabs().size(), 1);
    EXPECT_TRUE(workspace.tabs()[0]->isPreview());
    EXPECT_FALSE(view.findChildren<TableBrowserView*>().isEmpty());

    // A query tab and back: the table is selected again without a second load.
    workspace.newQueryTab("SELECT 1");
    settle();
    workspace.selectTab(workspace.tabs()[0]);
    // Opening the same relation again must select the tab that exists. A second model would show
    // in `made`, and a needless second read in `loads`.
    view.openRelation(shop.product);
    settle();
    EXPECT_EQ(made.size(), 1);
    EXPECT_EQ(loads.value(browser), 1);
    EXPECT_EQ(browser->result().rowCount, 2);
}

namespace {

/// The menu's items as lines: "---" for separators, submenu items indented.
QStringList menuLines(const QMenu& menu, const QString& indent = {}) {
    QStringList out;
    for (const QAction* a : menu.actions()) {
        if (a->isSeparator()) {
            out << indent + "---";
            continue;
        }
        QString line = indent + a->text();
        if (!a->shortcut().isEmpty()) {
            // Without an argument, QKeySequence::toString gives the portable form, so "Ctrl+D"
            // reads the same on every platform.
            line += " " + a->shortcut().toString();
        }
        out << line;
        if (a->menu()) {
            out += menuLines(*a->menu(), indent + "  ");
        }
    }
    return out;
}

// Looks at the top level only, so an item inside a submenu is not found. Null when the text is not
// there, which some checks below expect.
QAction* menuAction(const QMenu& menu, const QString& text) {
    for (QAction* a : menu.actions()) {
        if (a->text() == text) {
            return a;
        }
    }
    return nullptr;
}

} // namespace

TEST(TableBrowserView, TheGridMenuOverTheRealModel) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("shop.sqlite"));
    // Order 10 refers to customer 1 and has a note of two lines; order 11 refers to customer 2 and
    // has a NULL note. That covers the foreign key, the line break and the NULL filter in one
    // small table.
    execute(*session, "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT);"
                      "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER "
                      "REFERENCES customers (id), note TEXT);"
                      "INSERT INTO customers VALUES (1, 'Ada'), (2, 'Grace');"
                      "INSERT INTO orders VALUES (10, 1, 'first\nline'), (11, 2, NULL)");
    const CatalogRelation orders = reloadAndFind(*session, "main", "orders");
    const CatalogRelation customers = reloadAndFind(*session, "main", "customers");
    auto model = TableTab::make(session, orders, QList<ColumnFilter>{}, 100);
    Shown shown(session, model);
    shown.workspace->setSelectedSchema("main");
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(columnNames(*model), QStringList({"id", "customer_id", "note"}));

    // The grid selected the clicked cell's row before asking.
    model->setGridSelection(GridSelection::rows(GridIndexSet::of({0})));
    // The arguments are the row, the column, whether the click fell outside the cells, and the
    // selected rows. The caller owns the menu, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(shown.view->gridMenu(0, 1, false, GridIndexSet::of({0})));
    ASSERT_NE(menu, nullptr);
    const QStringList lines = menuLines(*menu);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.contains("Filter: customer_id = 1")) << lines.join("\n").toStdString();
    EXPECT_TRUE(lines.contains("Filter: customer_id ≠ 1"));
    EXPECT_TRUE(lines.contains("Open Referenced Row in customers"));
    EXPECT_TRUE(lines.contains("Set to NULL"));
    EXPECT_TRUE(lines.contains("Duplicate Row Ctrl+D"));
    EXPECT_TRUE(lines.contains("Delete Row"));
    EXPECT_EQ(lines.mid(lines.size() - 3),
              QStringList({"---", "Show in Inspector", "Insert Row Ctrl+I"}));
    {
        // The menu is never popped up, so it has to be given its size before it can be drawn into
        // an image.
        menu->adjustSize();
        const QImage image = menu->grab().toImage();
        ASSERT_FALSE(image.isNull());
        ASSERT_TRUE(image.save(snapshotFile("grid-menu")));
    }

    // Each item acts on the cell it was built for: the referenced row opens in a kept
    // tab with its filter; deleting marks the row, and the next menu offers the undo.
    menuAction(*menu, "Open Referenced Row in customers")->trigger();
    settle();
    // The model under test was not opened as a tab, so the workspace starts with none and the
    // referenced row's tab is the only one.
    ASSERT_EQ(shown.workspace->tabs().size(), 1);
    auto opened = shown.workspace->tabs()[0]->table();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->relation().name, "customers");
    EXPECT_FALSE(shown.workspace->tabs()[0]->isPreview());
    menuAction(*menu, "Delete Row")->trigger();
    EXPECT_TRUE(model->changes().isDeleted(0));
    // A menu's items reflect the state at the time it was built, so a new one is needed to see
    // that Delete Row has become Undo Delete.
    std::unique_ptr<QMenu> again(shown.view->gridMenu(0, 1, false, GridIndexSet::of({0})));
    EXPECT_NE(menuAction(*again, "Undo Delete"), nullptr);
    EXPECT_EQ(menuAction(*again, "Revert Cell"), nullptr) << "the cell has no edit";
    // The NULL cell's filters, and the multi-line value's preview.
    std::unique_ptr<QMenu> nullCell(shown.view->gridMenu(1, 2, false, GridIndexSet::of({1})));
    EXPECT_NE(menuAction(*nullCell, "Filter: note = NULL"), nullptr);
    std::unique_ptr<QMenu> lineCell(shown.view->gridMenu(0, 2, false, GridIndexSet::of({0})));
    EXPECT_NE(menuAction(*lineCell, "Filter: note = first↵line"), nullptr);
    menuAction(*lineCell, "Filter: note ≠ first↵line")->trigger();
    // A marked row is a pending change: the filter waits for the discard question.
    settle();
    EXPECT_NE(shown.view->discardDialog(), nullptr);

    // Outside the cells: only Insert Row while editing is allowed.
    std::unique_ptr<QMenu> outside(shown.view->gridMenu(0, 0, true, GridIndexSet()));
    EXPECT_EQ(menuLines(*outside), QStringList({"Insert Row Ctrl+I"}));

    // A customer is referenced by orders: the submenu lists them.
    auto referenced = TableTab::make(session, customers, QList<ColumnFilter>{}, 100);
    Shown other(session, referenced);
    other.workspace->setSelectedSchema("main");
    referenced->reload();
    ASSERT_TRUE(awaitLoad(*referenced));
    std::unique_ptr<QMenu> incoming(other.view->gridMenu(0, 0, false, GridIndexSet::of({0})));
    const QStringList incomingLines = menuLines(*incoming);
    const qsizetype at = incomingLines.indexOf("Rows Referencing This Row");
    ASSERT_GE(at, 0) << incomingLines.join("\n").toStdString();
    // The submenu's items directly follow their parent in the list, so the line after the found
    // one has to be the referencing table with its column.
    EXPECT_EQ(incomingLines.value(at + 1), "  orders (customer_id)");
}

TEST(TableBrowserView, ARestoredDraftShowsItsNoticeAndTheRowsThatAreNotOnThePage) {
    SQLiteShop shop(5);
    QTemporaryDir drafts;
    {
        // What an earlier run left: two edits on rows that are there, one on a row that
        // is gone.
        EditDrafts earlier(drafts.filePath("edits"));
        EditDrafts::Entry entry;
        entry.id = QUuid::createUuid();
        entry.schema = "main";
        entry.table = "product";
        // A minute ago, but not before midnight: the notice below says "today".
        const QDateTime now = QDateTime::currentDateTime();
        // At 00:00:30 a minute ago would be yesterday at 23:59:30, so the later of the two times,
        // midnight today, is taken. The choice is made in local time, as "today" is, and only the
        // result is turned into UTC.
        entry.savedAt = std::max(now.addSecs(-60), QDateTime(now.date(), QTime(0, 0))).toUTC();
        // Makes one edited row of a draft: the key that finds it, the value it had when the edit
        // was made and the new value. The parameter `now` is a text and hides the time of the same
        // name outside.
        const auto row = [](const char* id, const char* column, const char* was, const char* now) {
            ChangeDraft::Row r;
            r.key = {{"id", id}};
            r.original = {{column, QString(was)}};
            r.updates = {{column, EditValue::fromText(now)}};
            return r;
        };
        // The old values agree with what the shop holds: 'item 1' for id 1, and 2 * 12.5 = 25 for
        // id 2. Id 9 is not among the five rows, so its edit has nowhere to go.
        entry.draft.rows = {row("1", "name", "item 1", "Espresso cup"),
                            row("2", "price", "25", "19.5"), row("9", "name", "item 9", "gone")};
        // The entry is filed under the profile's id, which ties the draft to this connection. The
        // flush makes sure that it is written before another store opens the same path.
        earlier.save(entry, shop.session->profile().id);
        earlier.flush();
    }
    // A second store on the same path plays the part of the next run. It is declared before the
    // model that uses it, so it outlives the model.
    EditDrafts store(drafts.filePath("edits"));
    auto model = TableTab::make(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    // The store is set before the load, because the edits can be placed only once the rows have
    // been read.
    model->setDraftStore(store);
    Shown shown(shop.session, model);
    shown.view->resize(760, 320);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_TRUE(waitUntil([&] { return model->runningChecks() == 0; }));
    settle();
    // Two of the three restored rows are on the page and count as changes. The third is kept apart
    // and is what the banner reports.
    EXPECT_EQ(model->changes().changedRowCount(), 2);
    UnplacedRowsBanner* banner = shown.view->unplacedBanner();
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->isVisibleTo(shown.view.get()));
    EXPECT_EQ(banner->label()->text(),
              QString::fromUtf8("1 row with unsaved changes isn’t on this page."));
    EXPECT_EQ(banner->showButton()->text(), "Show It");
    EXPECT_EQ(banner->discardButton()->text(), "Discard");
    // The wording for several rows is checked on the function itself, since this page has only one
    // such row.
    EXPECT_EQ(UnplacedRowsBanner::text(3),
              QString::fromUtf8("3 rows with unsaved changes aren’t on this page."));
    EXPECT_TRUE(
        model->pendingEdits()->restoredNotice().value_or("").startsWith("Restored from today at "));
    snapshot(*shown.view, "restored-draft-unplaced-rows");

    // Discard asks first; confirming drops the row and the capsule.
    banner->discardButton()->click();
    settle();
    ASSERT_TRUE(shown.view->discardDialog());
    EXPECT_EQ(model->discardMessage(),
              QString::fromUtf8("They’re edits to rows that aren’t on this page."));
    model->confirmPendingDiscard();
    settle();
    EXPECT_TRUE(model->unplacedRows().isEmpty());
    // The banner is hidden rather than deleted when its rows are gone, so the pointer taken
    // earlier is still good here.
    EXPECT_FALSE(banner->isVisibleTo(shown.view.get()));
    model->clearEditNote();
    snapshot(*shown.view, "restored-draft");
}

namespace {

/// The first cell of a statement run on the session's primary connection.
QString firstCell(const std::shared_ptr<DatabaseSession>& session, const QString& sql) {
    // Gives an empty string both for no rows and for a NULL cell, so it suits only statements
    // whose answer is known to be there.
    return runTask(
        [](std::shared_ptr<DatabaseSession> s, QString text) -> QCoro::Task<QString> {
            const PGStatementResult result = co_await s->queryOnPrimary(text, std::nullopt);
            if (result.rowCount == 0) {
                co_return QString();
            }
            auto [chunk, row] = result.row(0);
            co_return chunk->value(row, 0).value_or(QString());
        }(session, sql),
        std::chrono::seconds(30), "read one cell");
}

} // namespace

// A table tab waiting for a lock showed only a bare busy bar for as long as the lock held:
// it now names the lock and its holder, and links to that session in the monitor. A target
// that wrapped at the notice's width got one line's height there, over "Held by PID …".
TEST(TableBrowserView, ALockWaitNamesTheHolderAndShowsItsSession) {
    // Two connections are needed, because a lock never blocks the session that holds it.
    VELTO_REQUIRE_PG_SESSION(session);
    VELTO_REQUIRE_PG_SESSION(holder);
    // Long enough that the load's notice wraps it to a second line at its own width, though
    // it would fit on one at the tab's.
    const QString name = uniqueName("tlock_held_while_loading").toLower();
    execute(*session, QString("CREATE TABLE public.%1 (id int PRIMARY KEY, name text);"
                              "INSERT INTO public.%1 VALUES (1, 'one'), (2, 'two')")
                          .arg(name));
    const CatalogRelation relation = reloadAndFind(*session, "public", name);
    const int32_t holderPid = firstCell(holder, "SELECT pg_backend_pid()").toInt();
    struct Row {
        const char* name;
        const char* snapshot;
        QString lock;                                 ///< what the second connection holds
        std::function<void(TableBrowserModel&)> wait; ///< what then waits for it
        std::function<bool(TableBrowserModel&)> waiting;
    };
    // The locks differ because the waits do. A row lock stops the commit's update but lets plain
    // reads through, so a page load can be made to wait only by the exclusive lock on the whole
    // table.
    const Row rows[] = {
        {"a commit behind a row lock", "view-lock-wait-commit",
         QString("SELECT * FROM public.%1 WHERE id = 1 FOR UPDATE").arg(name),
         [](TableBrowserModel& m) {
             m.setCellText(0, 1, "uno");
             m.requestCommit();
         },
         [](TableBrowserModel& m) { return m.isCommitting(); }},
        {"a page load behind a table lock", "view-lock-wait-load",
         QString("LOCK TABLE public.%1 IN ACCESS EXCLUSIVE MODE").arg(name),
         [](TableBrowserModel& m) { m.reload(); },
         [](TableBrowserModel& m) {
             return m.status().kind == TableBrowserModel::Status::Kind::loading;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto model = TableTab::make(session, relation, QList<ColumnFilter>{}, 100);
        Shown shown(session, model);
        model->reload();
        ASSERT_TRUE(awaitLoad(*model));
        LockWaitNotice* notice = shown.view->lockWaitNotice();
        ASSERT_NE(notice, nullptr);
        EXPECT_FALSE(notice->isVisibleTo(shown.view.get())) << "nothing waits yet";
        const auto gridTop = [&] {
            return shown.view->grid()->mapTo(shown.view.get(), QPoint()).y();
        };
        // Noted while nothing waits, as the measure for whether the notice pushes the grid down
        // too early.
        const int top = gridTop();

        // BEGIN keeps the lock until the ROLLBACK further down. Without it, the lock would end
        // together with its statement.
        execute(*holder, "BEGIN; " + row.lock);
        row.wait(*model);
        ASSERT_TRUE(waitUntil([&] { return row.waiting(*model); }));
        // Delivers only the layout requests that are waiting. Positions are then up to date, while
        // timers and other events don't get to run and change the state under test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (!notice->wait()) {
            EXPECT_EQ(gridTop(), top) << "the grid stays put while no wait is known";
        }
        // The wait can be known before its holder is, so the condition asks for both before the
        // texts are checked.
        ASSERT_TRUE(
            waitUntil([&] { return notice->wait() && !notice->wait()->blockers.isEmpty(); }, 15000))
            << "the notice looks a second after it shows";
        EXPECT_TRUE(notice->isVisibleTo(shown.view.get()));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        EXPECT_LE(notice->mapTo(shown.view.get(), QPoint()).y() + notice->height(), gridTop())
            << "the notice lies above the grid";
        EXPECT_TRUE(notice->targetLabel()->text().startsWith("Waiting for a lock on "))
            << notice->targetLabel()->text().toStdString();
        EXPECT_EQ(notice->wait()->blockers.first().pid, holderPid);
        EXPECT_EQ(notice->showButton()->text(),
                  "Show Session " + QString::number(holderPid) + " in Activity");
        const QLabel* target = notice->targetLabel();
        // heightForWidth gives the height the text needs at its present width, so a label with
        // room for one line fails when the text wraps to two. Two pixels of difference are
        // allowed.
        EXPECT_GE(target->height() + 2, target->heightForWidth(target->width()))
            << "the target has the lines it wraps to";
        EXPECT_GT(notice->holderLabel()->y(), target->geometry().bottom());
        const QLabel* query = notice->queryLabel();
        EXPECT_LE(query->fontMetrics().horizontalAdvance(query->text()), query->width())
            << "the holder's statement fits its line: " << query->text().toStdString();
        snapshot(*shown.view, row.snapshot);

        // The link opens the window's monitor on the holder, filter cleared, idle ones shown.
        notice->showButton()->click();
        const auto tab = shown.workspace->selectedTab();
        ASSERT_TRUE(tab && tab->monitor());
        // The monitor selects sessions by their process id as text, so the holder's number is
        // turned into a string for the comparison.
        EXPECT_EQ(tab->monitor()->selection(), (QSet<QString>{QString::number(holderPid)}));
        EXPECT_FALSE(tab->monitor()->hideIdle());

        // Ending the holder's transaction frees the lock, and the statement that waited goes on by
        // itself. The test starts nothing again.
        execute(*holder, "ROLLBACK");
        ASSERT_TRUE(waitUntil([&] { return !row.waiting(*model); }));
        ASSERT_TRUE(awaitLoad(*model));
        settle();
        EXPECT_FALSE(notice->isVisibleTo(shown.view.get())) << "the wait is over";
    }
    EXPECT_EQ(firstCell(session, "SELECT name FROM public." + name + " WHERE id = 1"), "uno")
        << "the commit went through once the lock was gone";
    execute(*session, "DROP TABLE public." + name);
}

TEST(TableBrowserView, DatesAndTimesReadWholeInTheirColumns) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString name = uniqueName("tv");
    // The first row has the longest texts, with fractions of a second and offsets, and these
    // decide the widths. The last row is NULL apart from its key, so the NULL mark is measured as
    // well.
    execute(*session,
            QString("CREATE TABLE public.%1 (id int PRIMARY KEY, d date, ts timestamp,"
                    " tz timestamptz, t time, tt timetz, i interval);"
                    "INSERT INTO public.%1 VALUES"
                    " (1, '2026-10-06', '2026-10-06 14:02:09.513274',"
                    "  '2026-10-06 14:02:09.513274+02', '14:02:09.513274', '14:02:09.513274+02',"
                    "  '1 year 2 mons 3 days 04:05:06.789'),"
                    " (2, '2026-01-31', '2026-01-31 08:30:00', '2026-01-31 08:30:00+00',"
                    "  '08:30:00', '08:30:00+00', '3 days'),"
                    " (3, NULL, NULL, NULL, NULL, NULL, NULL)")
                .arg(name));
    const CatalogRelation relation = reloadAndFind(*session, "public", name);
    auto model = TableTab::make(session, relation, QList<ColumnFilter>{}, 100);
    Shown shown(session, model);
    shown.view->resize(1320, 400);
    // The tab may be opened on its structure and the rows read before the grid is shown.
    model->setMode(TableTabModel::Mode::structure);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    settle();
    model->setMode(TableTabModel::Mode::data);
    settle();
    snapshot(*shown.view, "view-dates");

    auto* table = shown.view->findChild<GridTableView*>();
    ASSERT_NE(table, nullptr);
    const GridStyle style = DisplaySettings::shared().gridStyle();
    // Measured with the font of the grid's own style, since another font would give other widths.
    const QFontMetricsF metrics(style.font(QFont::Normal));
    const QList<GridColumn> columns = model->gridColumnCache();
    ASSERT_EQ(columns.size(), 7);
    for (const GridTableView::Column& shownColumn : table->tableColumns()) {
        // The grid's columns are matched to the model's by id and not by position, because the
        // grid also shows one that the model doesn't have.
        const auto at = std::find_if(columns.begin(), columns.end(), [&](const GridColumn& c) {
            return c.id == shownColumn.identifier;
        });
        if (at == columns.end()) {
            continue; // the row numbers
        }
        const int column = int(at - columns.begin());
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString text = model->cell(row, column).text;
            // A column is wide enough when it holds the text plus the padding on both sides. The
            // check runs over every row, so the longest value sets the least width.
            EXPECT_GE(shownColumn.width, metrics.horizontalAdvance(text) + 2 * style.cellPadding)
                << at->title.toStdString() << ": " << text.toStdString();
        }
    }
    execute(*session, "DROP TABLE public." + name);
}
