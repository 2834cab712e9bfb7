// The Table menu, View's Data and Structure and the save item on a table tab of a real
// workspace window (the Music Store sample, a SQLite file): every item from its menu and
// again from its key, seen on the tab's own model; what has nothing to act on is disabled;
// snapshots of the Table menu and of the toolbar's Filter button with its badge under
// build/…/bin/snapshots/menus/.

#include "Velto/assistant/APIKeyForm.h"
#include "Velto/query/QueryEditorModel.h"
#include "Velto/query/StatementRun.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/settings/GeneralSettingsTab.h"
#include "Velto/settings/SettingsWindow.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructureView.h"
#include "Velto/table/FilterBar.h"
#include "Velto/table/TableBrowserModel.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/transfer/ExportSheet.h"
#include "Velto/transfer/ImportCSVSheet.h"
#include "Velto/workspace/WorkspaceToolbar.h"
#include "Velto/workspace/WorkspaceView.h"
#include "VeltoCore/transfer/TransferJob.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/style/Palette.h"
#include "testsupport/RunTask.h"
#include "testsupport/ViewCheck.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

using Mode = TableTabModel::Mode;

QString plain(QString text) {
    return text.remove(u'&');
}

/// The sample's window with its "genres" table (five rows) open, two rows to a page.
struct TableWindow {
    App app;
    WorkspaceWindow* window = nullptr;
    std::shared_ptr<TableBrowserModel> table;
    qint64 mark = 0; ///< what a row's preparation noted, for its check
    QString text;
    const void* catalog = nullptr;

    bool open() {
        app.model.openSampleDatabase();
        window = app.connectedWindow(QString::fromLatin1(AppModel::sampleProfileName));
        if (!window || !waitUntil([&] { return window->session()->catalog() != nullptr; })) {
            return false;
        }
        for (QWidget* other : app.scenes.windows()) {
            if (other != window) {
                other->close();
            }
        }
        const auto genres = window->session()->catalog()->relationNamed("main", "genres");
        if (!genres) {
            return false;
        }
        table = std::dynamic_pointer_cast<TableBrowserModel>(
            window->workspace()->openTable(*genres, true));
        if (!table || !settled()) {
            return false;
        }
        table->setPageSize(2);
        return settled() && table->rowCount() == 2 && activate();
    }

    /// The table's view, once its tab has built it: the model's page can be loaded a turn
    /// of the loop before the view stands on a loaded machine.
    TableBrowserView* shownView() {
        TableBrowserView* view = nullptr;
        waitUntil([&] {
            for (TableBrowserView* v : window->findChildren<TableBrowserView*>()) {
                if (v->model() == table && v->isVisible()) {
                    view = v;
                }
            }
            return view != nullptr;
        });
        return view;
    }

    /// The page load has ended.
    bool settled() {
        return waitUntil([&] {
            return !table->hasLoadTask() &&
                   table->status().kind == TableBrowserModel::Status::Kind::loaded;
        });
    }

    /// Makes the window the active one again: a popup that closed may leave none active.
    bool activate() {
        return waitUntil([&] {
            if (QApplication::activeWindow() != window) {
                window->activateWindow();
            }
            return QApplication::activeWindow() == window;
        });
    }

    QMenu* menu(const QString& title) const {
        for (QAction* a : window->menuBar()->actions()) {
            if (a->menu() && plain(a->text()) == title) {
                return a->menu();
            }
        }
        return nullptr;
    }

    /// The item as its open menu shows it now, or none.
    struct Shown {
        bool found = false;
        bool enabled = false;
        QKeySequence key;
    };
    Shown shown(const QString& menuTitle, const QString& title) {
        QMenu* m = menu(menuTitle);
        Shown out;
        if (!m) {
            return out;
        }
        m->popup(QPoint(0, 0));
        QCoreApplication::processEvents();
        for (QAction* a : m->actions()) {
            if (plain(a->text()) == title) {
                out = {true, a->isEnabled(), a->shortcut()};
            }
        }
        m->hide();
        QCoreApplication::processEvents();
        return out;
    }

    /// Opens the menu, chooses the item and lets the menu close; false when the item is not
    /// there or is disabled.
    bool choose(const QString& menuTitle, const QString& title) {
        QMenu* m = menu(menuTitle);
        if (!m) {
            return false;
        }
        m->popup(QPoint(0, 0));
        QCoreApplication::processEvents();
        QAction* item = nullptr;
        for (QAction* a : m->actions()) {
            if (plain(a->text()) == title) {
                item = a;
            }
        }
        const bool chosen = item && item->isEnabled();
        if (chosen) {
            item->trigger();
        }
        m->hide();
        QCoreApplication::processEvents();
        return chosen;
    }

    /// The key as the user types it, into the focused widget of the window.
    bool press(const QKeySequence& key) {
        if (!activate() || key.isEmpty()) {
            return false;
        }
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        const QKeyCombination k = key[0];
        QTest::keyClick(target, k.key(), k.keyboardModifiers());
        return true;
    }

    /// Closes a sheet or alert that an item opened.
    void dismissDialogs() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QDialog*>(w); dialog && dialog->isVisible()) {
                dialog->reject();
            }
        }
        waitUntil([] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (qobject_cast<QDialog*>(w) && w->isVisible()) {
                    return false;
                }
            }
            return true;
        });
    }

    /// A text for the first row's name that differs from the one it has.
    QString freshName() const {
        const std::optional<QString> now = table->loadedCellText(0, 1);
        return now == QStringLiteral("Bebop") ? QStringLiteral("Swing") : QStringLiteral("Bebop");
    }
};

const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;
const Qt::KeyboardModifiers kShift = Qt::ShiftModifier;
const Qt::KeyboardModifiers kAlt = Qt::AltModifier;

QKeySequence keys(Qt::Key key, Qt::KeyboardModifiers mods) {
    return QKeySequence(QKeyCombination(mods, key));
}

} // namespace

TEST(TableMenu, EveryItemWorksFromTheMenuBarAndFromItsKey) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    TableBrowserModel& t = *w.table;

    struct Row {
        const char* title;
        const char* menu;
        QKeySequence key; ///< empty: the item has none
        std::function<void(TableWindow&)> prepare;
        std::function<bool(TableWindow&)> done;
        std::function<void(TableWindow&)> reset = {};
    };
    const auto discard = [](TableWindow& w) {
        w.table->discardChanges();
        w.table->setSelectedRows({});
        w.table->setFocused(std::nullopt);
    };
    const Row rows[] = {
        {"Reload", "Table", keys(Qt::Key_R, kCtrl),
         [](TableWindow& w) { w.mark = w.table->contentToken(); },
         [](TableWindow& w) { return w.table->contentToken() > w.mark && w.settled(); }},
        {"Filter…", "Table", keys(Qt::Key_F, kCtrl),
         [](TableWindow& w) { w.table->setShowFilters(false); },
         [](TableWindow& w) { return w.table->showFilters(); },
         [](TableWindow& w) { w.table->setShowFilters(false); }},
        {"Search Rows…", "Table", keys(Qt::Key_F, kCtrl | kAlt),
         [](TableWindow& w) {
             w.table->setMode(Mode::structure);
             w.table->setDraftFilters({});
             w.table->setShowFilters(false);
         },
         [](TableWindow& w) {
             const auto& drafts = w.table->draftFilters();
             return w.table->mode() == Mode::data && w.table->showFilters() &&
                    std::any_of(drafts.begin(), drafts.end(),
                                [](const ColumnFilter& f) { return f.isAnyColumn(); });
         },
         [](TableWindow& w) {
             w.table->setShowFilters(false);
             w.table->setDraftFilters({});
         }},
        {"Clear Filters", "Table", keys(Qt::Key_F, kCtrl | kShift),
         [](TableWindow& w) {
             w.table->setDraftFilters(
                 {ColumnFilter::make("name", FilterOperator::equals, QStringLiteral("Rock"))});
             w.table->applyFilters();
             w.settled();
         },
         [](TableWindow& w) {
             return !w.table->hasActiveFilter() && !w.table->showFilters() && w.settled() &&
                    w.table->rowCount() == 2;
         }},
        {"Next Page", "Table", keys(Qt::Key_Right, kCtrl | kAlt),
         [](TableWindow& w) {
             w.table->firstPage();
             w.settled();
         },
         [](TableWindow& w) { return w.table->query().offset == 2 && w.settled(); }},
        {"Previous Page", "Table", keys(Qt::Key_Left, kCtrl | kAlt),
         [](TableWindow& w) {
             w.table->firstPage();
             w.settled();
             w.table->nextPage();
             w.settled();
         },
         [](TableWindow& w) { return w.table->query().offset == 0 && w.settled(); }},
        {"Count Rows",
         "Table",
         {},
         [](TableWindow& w) { w.table->stopCounting(); },
         [](TableWindow& w) { return w.table->exactCount() == std::optional<int64_t>(5); }},
        {"Insert Row", "Table", keys(Qt::Key_I, kCtrl), [](TableWindow&) {},
         [](TableWindow& w) { return w.table->changes().insertions.size() == 1; }, discard},
        {"Duplicate Row", "Table", keys(Qt::Key_D, kCtrl),
         [](TableWindow& w) { w.table->setSelectedRows(GridIndexSet::of({1})); },
         [](TableWindow& w) {
             return w.table->changes().insertions.size() == 1 && w.table->rowCount() == 3;
         },
         discard},
        {"Set to NULL", "Table", keys(Qt::Key_Backspace, kAlt),
         [](TableWindow& w) {
             w.table->setGridSelection({});
             w.table->setFocused(GridPosition{0, 1});
         },
         [](TableWindow& w) { return w.table->currentValue(0, 1).isNull(); }, discard},
        {"Paste as New Rows",
         "Table",
         {},
         [](TableWindow&) {
             QGuiApplication::clipboard()->setText(QStringLiteral("6\tBlues\n7\tSoul"));
         },
         [](TableWindow& w) { return w.table->changes().insertions.size() == 2; },
         discard},
        {"Review Changes…", "Table", keys(Qt::Key_S, kCtrl | kShift),
         [](TableWindow& w) { w.table->setCellText(0, 1, w.freshName()); },
         [](TableWindow& w) { return w.table->showReview(); },
         [discard](TableWindow& w) {
             w.table->setShowReview(false);
             w.dismissDialogs();
             discard(w);
         }},
        // In structure mode the item and its key opened nothing; the bar's own link did.
        {"Review Changes…", "Table", keys(Qt::Key_S, kCtrl | kShift),
         [](TableWindow& w) {
             w.table->setMode(Mode::structure);
             waitUntil([&] { return w.table->structure() != nullptr; });
             w.table->structure()->addColumn();
         },
         [](TableWindow& w) {
             return w.table->structure()->showReview() && !w.table->showReview();
         },
         [](TableWindow& w) {
             w.table->structure()->setShowReview(false);
             w.dismissDialogs();
             w.table->structure()->discardChanges();
             w.table->setMode(Mode::data);
         }},
        {"Discard Changes",
         "Table",
         {},
         [](TableWindow& w) { w.table->setCellText(0, 1, w.freshName()); },
         [](TableWindow& w) { return w.table->changes().isEmpty(); }},
        // Save becomes the commit item with pending rows; the tab's view commits them.
        {"Commit Changes", "File", keys(Qt::Key_S, kCtrl),
         [](TableWindow& w) {
             w.text = w.freshName();
             w.table->setCellText(0, 1, w.text);
         },
         [](TableWindow& w) {
             return w.table->changes().isEmpty() && !w.table->isCommitting() && w.settled() &&
                    w.table->loadedCellText(0, 1) == w.text;
         }},
        {"Structure", "View", keys(Qt::Key_2, kCtrl),
         [](TableWindow& w) { w.table->setMode(Mode::data); },
         [](TableWindow& w) { return w.table->mode() == Mode::structure; }},
        {"Data", "View", keys(Qt::Key_1, kCtrl),
         [](TableWindow& w) { w.table->setMode(Mode::structure); },
         [](TableWindow& w) { return w.table->mode() == Mode::data; }},
        {"Go to Row…", "Table", keys(Qt::Key_G, Qt::MetaModifier), [](TableWindow&) {},
         [](TableWindow& w) { return w.window->workspace()->showGoToRow(); },
         [](TableWindow& w) {
             w.dismissDialogs();
             w.window->workspace()->setShowGoToRow(false);
         }},
        {"Refresh Schema", "Table", keys(Qt::Key_R, kCtrl | kShift),
         [](TableWindow& w) { w.catalog = w.window->session()->catalog().get(); },
         [](TableWindow& w) {
             const void* now = w.window->session()->catalog().get();
             return now && now != w.catalog;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        for (const bool byKey : {false, true}) {
            if (byKey && row.key.isEmpty()) {
                continue;
            }
            SCOPED_TRACE(byKey ? "by its key" : "from the menu");
            row.prepare(w);
            QCoreApplication::processEvents();
            const TableWindow::Shown item = w.shown(row.menu, row.title);
            ASSERT_TRUE(item.found);
            EXPECT_TRUE(item.enabled);
            EXPECT_EQ(item.key, row.key) << item.key.toString().toStdString();
            if (byKey) {
                ASSERT_TRUE(w.press(row.key));
            } else {
                ASSERT_TRUE(w.choose(row.menu, row.title));
            }
            EXPECT_TRUE(waitUntil([&] { return row.done(w); }));
            if (row.reset) {
                row.reset(w);
            }
            w.dismissDialogs();
            ASSERT_TRUE(w.settled());
        }
    }
    EXPECT_EQ(t.mode(), Mode::data);
    w.window->close();
}

TEST(TableMenu, ItemsWithNothingToActOnAreDisabled) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    TableBrowserModel& t = *w.table;
    t.setSelectedRows({});
    t.setFocused(std::nullopt);
    QCoreApplication::processEvents();
    for (const char* title : {"Clear Filters", "Previous Page", "Duplicate Row", "Set to NULL",
                              "Review Changes…", "Discard Changes", "Find Next", "Find Previous"}) {
        SCOPED_TRACE(title);
        const TableWindow::Shown item = w.shown("Table", title);
        ASSERT_TRUE(item.found);
        EXPECT_FALSE(item.enabled);
    }
    // The export and import sheets act on the table tab whatever its selection.
    for (const char* title : {"Export…", "Import CSV…"}) {
        SCOPED_TRACE(title);
        const TableWindow::Shown item = w.shown("Table", title);
        ASSERT_TRUE(item.found);
        EXPECT_TRUE(item.enabled);
    }
    const TableWindow::Shown save = w.shown("File", "Save");
    EXPECT_TRUE(save.found) << "no pending rows: Save, with nothing to save in a table tab";
    EXPECT_FALSE(save.enabled);

    // A key of a disabled item does nothing: the page stays the first one.
    ASSERT_TRUE(w.press(keys(Qt::Key_Left, kCtrl | kAlt)));
    QCoreApplication::processEvents();
    EXPECT_EQ(t.query().offset, 0);
    EXPECT_FALSE(t.hasLoadTask());

    // The last page holds fewer rows than a page: Next Page is disabled there.
    t.lastPage(); // counts first, then moves
    ASSERT_TRUE(waitUntil([&] { return t.query().offset == 4; }));
    ASSERT_TRUE(w.settled());
    ASSERT_EQ(t.rowCount(), 1);
    EXPECT_FALSE(w.shown("Table", "Next Page").enabled);
    EXPECT_TRUE(w.shown("Table", "Previous Page").enabled);

    // Pending changes: Reload asks first and reloads once the user agrees.
    t.setCellText(0, 1, w.freshName());
    const qint64 token = t.contentToken();
    ASSERT_TRUE(w.choose("Table", "Reload"));
    EXPECT_TRUE(waitUntil([&] { return bool(t.pendingDiscard()); })) << "the discard question";
    EXPECT_EQ(t.contentToken(), token);
    t.confirmPendingDiscard();
    EXPECT_TRUE(waitUntil([&] { return t.contentToken() > token && w.settled(); }));
    EXPECT_TRUE(t.changes().isEmpty());
    w.window->close();
}

namespace {

QString snapshotDir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/menus");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

TEST(TableMenu, TheTableMenuWithATableTabInFront) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    TableBrowserModel& t = *w.table;
    // A row picked, a cell focused and one pending edit: what a person editing sees.
    t.setSelectedRows(GridIndexSet::of({0}));
    t.setFocused(GridPosition{0, 1});
    t.setCellText(0, 1, w.freshName());
    QCoreApplication::processEvents();
    QMenu* menu = w.menu(QStringLiteral("Table"));
    ASSERT_TRUE(menu);
    // Read as the program draws it: Fusion's own etch drew the disabled items brighter than
    // the enabled in the dark appearance.
    menu->setStyle(programStyle());
    menu->popup(QPoint(0, 0));
    QCoreApplication::processEvents();
    QStringList enabled;
    for (QAction* a : menu->actions()) {
        if (!a->isSeparator() && a->isEnabled()) {
            enabled << plain(a->text());
        }
    }
    EXPECT_EQ(enabled, (QStringList{"Reload", "Filter…", "Search Rows…", "Go to Row…", "Next Page",
                                    "Count Rows", "Insert Row", "Duplicate Row", "Set to NULL",
                                    "Export…", "Import CSV…", "Paste as New Rows",
                                    "Review Changes…", "Discard Changes", "Refresh Schema"}));
    const QString path = snapshotDir() + QStringLiteral("/sqlite-table-tab-table.png");
    EXPECT_TRUE(menu->grab().save(path)) << path.toStdString();
    expectReadableEverywhere(*menu, QStringLiteral("TableMenuTests.cpp:450"));
    menu->hide();
    t.discardChanges();
    w.window->close();
}

TEST(TableMenu, TheFilterButtonTogglesTheBarAndCountsActiveFilters) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    TableBrowserModel& t = *w.table;
    auto* toolbar = w.window->findChild<WorkspaceToolbar*>();
    ASSERT_TRUE(toolbar);
    auto* filter = qobject_cast<QToolButton*>(toolbar->item(QStringLiteral("action0")));
    ASSERT_TRUE(filter);
    TableBrowserView* view = w.shownView();
    ASSERT_TRUE(view);
    const auto badge = [&] { return filter->property("badge").toString(); };
    const auto barShown = [&] { return view->filterBar() && view->filterBar()->isVisible(); };

    // The toolbar follows the table on the next turn of the loop, which a loaded machine may
    // not have taken yet when the page load is seen to end: clicking earlier hit a disabled
    // button in one run of three.
    EXPECT_TRUE(waitUntil([&] { return filter->isEnabled(); }));
    EXPECT_EQ(badge(), QString());
    QTest::mouseClick(filter, Qt::LeftButton);
    EXPECT_TRUE(t.showFilters());
    EXPECT_TRUE(waitUntil(barShown)) << "the click opens the table's filter bar";

    // Two applied conditions, from the bar: the badge counts them.
    t.setDraftFilters({ColumnFilter::make("name", FilterOperator::contains, QStringLiteral("o")),
                       ColumnFilter::make("genre_id", FilterOperator::notEquals, "2")});
    t.applyFilters();
    ASSERT_TRUE(w.settled());
    EXPECT_TRUE(waitUntil([&] { return badge() == QStringLiteral("2"); })) << badge().toStdString();
    EXPECT_EQ(filter->text(), QStringLiteral("2"));
    const QString path = snapshotDir() + QStringLiteral("/sqlite-filter-badge.png");
    EXPECT_TRUE(w.window->grab().save(path)) << path.toStdString();
    expectReadableEverywhere(*w.window, QStringLiteral("TableMenuTests.cpp:483"));

    QTest::mouseClick(filter, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !barShown(); })) << "a second click hides it";
    EXPECT_EQ(badge(), QStringLiteral("2")) << "hiding the bar keeps the filters applied";

    // The structure view has no rows to filter; the menu's Data brings the button back.
    ASSERT_TRUE(w.press(keys(Qt::Key_2, kCtrl)));
    EXPECT_TRUE(waitUntil([&] { return !filter->isEnabled(); }));
    ASSERT_TRUE(w.choose(QStringLiteral("View"), QStringLiteral("Data")));
    EXPECT_TRUE(waitUntil([&] { return filter->isEnabled(); }));

    ASSERT_TRUE(w.choose(QStringLiteral("Table"), QStringLiteral("Clear Filters")));
    EXPECT_TRUE(waitUntil([&] { return badge().isEmpty(); }));
    EXPECT_EQ(filter->accessibleName(), QStringLiteral("Filter"));
    w.window->close();
}

// Ctrl+1 and Ctrl+2 hid the page that held the keys and left them to whatever came next in
// the window: the toolbar's Toggle Sidebar button, or the structure's name field with the
// name selected, so that the next letter started a rename.
TEST(TableMenu, DataAndStructurePutTheKeysInThePageTheyShow) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    TableBrowserView* view = w.shownView();
    ASSERT_TRUE(view && view->grid());
    view->grid()->table().setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(w.press(keys(Qt::Key_2, kCtrl)));
    ASSERT_TRUE(
        waitUntil([&] { return view->structureView() && view->structureView()->isVisible(); }));
    QWidget* focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    EXPECT_TRUE(view->structureView()->isAncestorOf(focus))
        << focus->metaObject()->className() << " " << focus->accessibleName().toStdString();
    EXPECT_FALSE(qobject_cast<QLineEdit*>(focus)) << "a field would take the next letter";
    ASSERT_TRUE(w.press(keys(Qt::Key_X, Qt::NoModifier)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->structureView()->model()->hasChanges()) << "typing changed nothing";
    // The page with its keys, as a person sees it.
    for (const auto& [look, palette] :
         {std::pair{"light", Palette::lightAppearance()}, {"dark", Palette::darkAppearance()}}) {
        Palette::applyToApp(palette);
        for (const int width : {1280, 800}) {
            w.window->resize(width, 800);
            QCoreApplication::processEvents();
            EXPECT_TRUE(w.window->grab().save(
                snapshotDir() + QStringLiteral("/structure-keys-%1-%2.png").arg(look).arg(width)));
        }
    }
    Palette::applyToApp(Palette::lightAppearance());
    ASSERT_TRUE(w.activate());

    ASSERT_TRUE(w.press(keys(Qt::Key_1, kCtrl)));
    ASSERT_TRUE(waitUntil([&] { return w.table->mode() == Mode::data; }));
    focus = QApplication::focusWidget();
    ASSERT_TRUE(focus);
    EXPECT_TRUE(view->grid()->isAncestorOf(focus) || focus == view->grid())
        << focus->metaObject()->className() << " " << focus->accessibleName().toStdString();
    w.window->close();
}

// The palette listed the window's commands without the table tab's, so Insert Row and the
// other Table items were missing from it while a table tab was in front.
TEST(TableMenu, ThePaletteListsTheTableTabsCommands) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    auto* view = w.window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    w.window->workspace()->showPalette(WorkspaceModel::PaletteMode::everything);
    ASSERT_TRUE(waitUntil([&] { return view->palette() != nullptr; }));
    view->palette()->setQuery(QStringLiteral("insert row"));
    ASSERT_FALSE(view->palette()->shown().isEmpty());
    EXPECT_EQ(view->palette()->shown().first().command, "insertRow");
    view->palette()->choose(0);
    EXPECT_TRUE(waitUntil([&] { return w.table->changes().insertions.size() == 1; }))
        << "the chosen command acts on the table tab";
    w.window->close();
}

TEST(TableMenu, ExportAndImportOpenTheirSheetsOverTheWindow) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    ASSERT_TRUE(w.choose("Table", "Export…"));
    QCoreApplication::processEvents();
    auto* exportSheet = w.window->findChild<ExportSheet*>();
    ASSERT_TRUE(exportSheet);
    EXPECT_TRUE(exportSheet->isVisible());
    EXPECT_EQ(exportSheet->model()->source().kind, ExportSheetModel::Source::Kind::table);
    EXPECT_EQ(exportSheet->model()->columnSummary(),
              QStringLiteral("All ") +
                  QString::number(exportSheet->model()->source().columns.size()));
    EXPECT_TRUE(
        exportSheet->grab().save(snapshotDir() + QStringLiteral("/table-export-sheet.png")));
    expectReadableEverywhere(*exportSheet, QStringLiteral("TableMenuTests.cpp:535"));
    exportSheet->close();
    QCoreApplication::processEvents();

    ASSERT_TRUE(w.choose("Table", "Import CSV…"));
    QCoreApplication::processEvents();
    auto* importSheet = w.window->findChild<ImportCSVSheet*>();
    ASSERT_TRUE(importSheet);
    EXPECT_TRUE(importSheet->isVisible());
    EXPECT_FALSE(importSheet->model()->canImport()) << "no file chosen yet";
    importSheet->close();
}

TEST(TableMenu, ExportFromAQueryResultWritesItsColumnsToTheFile) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    auto query = w.window->workspace()->newQueryTab(
        QStringLiteral("SELECT genre_id, name FROM genres ORDER BY genre_id LIMIT 3"));
    ASSERT_TRUE(query);
    query->run(true);
    ASSERT_TRUE(waitUntil([&] {
        return !query->isRunning() && query->selectedRun() &&
               !query->selectedRun()->result().columns.isEmpty();
    }));
    ASSERT_TRUE(w.activate());
    ASSERT_TRUE(waitUntil([&] { return w.choose("Table", "Export…"); }))
        << "a read's result is exportable";
    auto* sheet = w.window->findChild<ExportSheet*>();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    ExportSheetModel* model = sheet->model();
    EXPECT_EQ(model->source().kind, ExportSheetModel::Source::Kind::query);
    EXPECT_EQ(model->source().columns,
              (QStringList{QStringLiteral("genre_id"), QStringLiteral("name")}));
    model->setFormat(ExportFormat::csv);
    model->setHeader(true);
    EXPECT_TRUE(sheet->grab().save(snapshotDir() + QStringLiteral("/query-export-sheet.png")));
    expectReadableEverywhere(*sheet, QStringLiteral("TableMenuTests.cpp:568"));

    // Export… asks for the file; the save panel's answer starts the export.
    QPushButton* exportButton = nullptr;
    for (auto* b : sheet->findChildren<QPushButton*>()) {
        if (b->text().remove(u'&') == QStringLiteral("Export…")) {
            exportButton = b;
        }
    }
    ASSERT_TRUE(exportButton && exportButton->isEnabled());
    QTest::mouseClick(exportButton, Qt::LeftButton);
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (panel = sheet->findChild<QFileDialog*>()) != nullptr; }));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("genres.csv"));
    panel->selectFile(path);
    QMetaObject::invokeMethod(panel, "accept");
    ASSERT_TRUE(waitUntil([&] {
        return model->job()->state().kind == TransferJob::State::Kind::finished;
    })) << model->job()->state().message.toStdString();
    EXPECT_EQ(model->job()->state().rows, 3);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5) << "a header, three rows and the last line feed";
    EXPECT_EQ(lines[0], "genre_id,name");
    EXPECT_TRUE(lines[1].startsWith("1,"));
    EXPECT_TRUE(lines[4].isEmpty());
    EXPECT_TRUE(sheet->grab().save(snapshotDir() + QStringLiteral("/query-export-finished.png")));
    expectReadableEverywhere(*sheet, QStringLiteral("TableMenuTests.cpp:596"));
    sheet->close();
    w.window->close();
}

// The toolbar's Export was built disabled with an empty action.
TEST(TableMenu, TheToolbarsExportOpensTheSheetForTheTableInFront) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    auto* toolbar = w.window->findChild<WorkspaceToolbar*>();
    ASSERT_TRUE(toolbar);
    auto* button = qobject_cast<QToolButton*>(toolbar->item(QStringLiteral("action2")));
    ASSERT_TRUE(button);
    ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Export"));
    EXPECT_TRUE(button->toolTip().startsWith(QStringLiteral("Export rows (")))
        << button->toolTip().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
    ExportSheet* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (sheet = w.window->findChild<ExportSheet*>()); }));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->model()->source().kind, ExportSheetModel::Source::Kind::table);
    EXPECT_EQ(sheet->model()->source().baseName, QStringLiteral("genres"));
    EXPECT_TRUE(w.window->grab().save(snapshotDir() + QStringLiteral("/toolbar-export-sheet.png")));
    sheet->close();
    QCoreApplication::processEvents();

    // Without a table tab in front there is nothing to export: the button is disabled.
    WorkspaceModel* workspace = w.window->workspace();
    ASSERT_TRUE(waitUntil([&] {
        if (workspace->selectedTab()) {
            workspace->closeTab(workspace->selectedTab());
        }
        return workspace->tabs().isEmpty();
    })) << workspace->tabs().size();
    EXPECT_TRUE(waitUntil([&] { return !button->isEnabled(); }));
    w.window->close();
}

TEST(TableMenu, CtrlSPastThePagesFirstRowsLeavesTheGridWhereTheUserWas) {
    // A commit reloads its page in hand-overs of 250 rows: the grid kept the first 250, cut
    // the place of a user further down to their end and dropped the focused cell.
    QTemporaryDir dir;
    const QString path = dir.filePath("big.sqlite");
    {
        auto filling = sqliteSession(path);
        runTask(filling->queryOnPrimary(
                    "CREATE TABLE item (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                    " WHERE i < 10000) INSERT INTO item SELECT i, 'item ' || i FROM n",
                    std::nullopt),
                std::chrono::seconds(60), "fill the table");
        filling->disconnect();
    }
    App app;
    app.model.openSQLiteFile(path, QStringLiteral("Big file"));
    WorkspaceWindow* window = app.connectedWindow(QStringLiteral("Big file"));
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitUntil([&] { return window->session()->catalog() != nullptr; }));
    window->resize(1280, 800);
    const auto item = window->session()->catalog()->relationNamed("main", "item");
    ASSERT_TRUE(item);
    auto table =
        std::dynamic_pointer_cast<TableBrowserModel>(window->workspace()->openTable(*item, true));
    ASSERT_TRUE(table);
    const auto settled = [&] {
        return waitUntil([&] {
            return !table->hasLoadTask() && !table->isCommitting() &&
                   table->status().kind == TableBrowserModel::Status::Kind::loaded;
        });
    };
    ASSERT_TRUE(settled());
    // The default page size: another test of this process may have stored a smaller one.
    table->setPageSize(1000);
    ASSERT_TRUE(settled());
    TableBrowserView* view = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (TableBrowserView* v : window->findChildren<TableBrowserView*>()) {
            if (v->model() == table && v->isVisible()) {
                view = v;
            }
        }
        return view != nullptr;
    }));
    GridTableView& grid = view->grid()->table();
    GridCoordinator& coordinator = view->grid()->coordinator();
    ASSERT_TRUE(waitUntil([&] { return grid.rowCount() == 1000; }));

    grid.verticalScrollBar()->setValue(300 * grid.rowHeight());
    QCoreApplication::processEvents();
    const int nameColumn = *coordinator.tableColumnIndex(1);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.cellRect(305, nameColumn).center());
    QTest::keyClicks(&grid, "n");
    ASSERT_TRUE(coordinator.editor());
    QTest::keyClicks(coordinator.editor(), "ew");
    QTest::keyClick(coordinator.editor(), Qt::Key_Return);
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, grid.cellRect(305, nameColumn).center());
    ASSERT_TRUE(waitUntil([&] { return table->runningChecks() == 0; }));
    ASSERT_EQ(table->changes().changedRowCount(), 1);
    const int top = grid.visibleRows()->first;
    ASSERT_EQ(top, 300);

    // The key as the user types it, into the focused widget of the active window.
    ASSERT_TRUE(waitUntil([&] {
        if (QApplication::activeWindow() != window) {
            window->activateWindow();
        }
        return QApplication::activeWindow() == window;
    }));
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(focus, Qt::Key_S, kCtrl);
    ASSERT_TRUE(waitUntil([&] { return table->changes().isEmpty(); }));
    ASSERT_TRUE(settled());
    QCoreApplication::processEvents();
    EXPECT_EQ(table->loadedCellText(305, 1), QStringLiteral("new"));
    EXPECT_EQ(grid.rowCount(), 1000);
    EXPECT_EQ(grid.visibleRows()->first, top);
    EXPECT_EQ(coordinator.focused(), (GridPosition{305, 1}));
    window->close();
}

// The settings window was deleted on closing and built again at every opening (11-15 ms), so
// it couldn't be built ahead; and its General tab read the page size only when built.
TEST(TableMenu, TheSettingsWindowBuiltAheadIsTheOneShownAndShowsTheTablesPageSize) {
    TableWindow w;
    ASSERT_TRUE(w.open());
    const auto settingsWindow = [] {
        QPointer<SettingsWindow> found;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* s = qobject_cast<SettingsWindow*>(top)) {
                found = s;
            }
        }
        return found;
    };
    const auto listed = [&](QWidget* window) { return w.app.scenes.windows().contains(window); };
    w.app.model.setSettingsTab(QStringLiteral("general"));
    w.app.scenes.prepareWindow(QStringLiteral("settings"));
    const QPointer<SettingsWindow> built = settingsWindow();
    ASSERT_TRUE(built) << "nothing built ahead";
    EXPECT_FALSE(built->isVisible());
    EXPECT_FALSE(listed(built)) << "a window not shown is no open window";
    auto* general = qobject_cast<GeneralSettings*>(built->view()->page("general"));
    ASSERT_TRUE(general);

    // The Rows control's call, while the built window waits.
    w.table->setPageSize(5000);
    ASSERT_TRUE(w.settled());
    w.app.scenes.run(QStringLiteral("settings"));
    EXPECT_EQ(settingsWindow(), built) << "opening built another window";
    ASSERT_TRUE(built->isVisible());
    EXPECT_TRUE(listed(built));
    EXPECT_EQ(general->pageSizePicker()->currentText(), "5,000");

    // Open beside the table: the table's change shows at once.
    w.table->setPageSize(100);
    ASSERT_TRUE(w.settled());
    EXPECT_EQ(general->pageSizePicker()->currentText(), "100");

    // Closed, the window is kept and no longer listed; the next opening shows it again.
    auto* key = built->view()->page("ai")->findChild<APIKeyForm*>();
    ASSERT_TRUE(key);
    key->keyField()->setText(QStringLiteral("sk-ant-typed"));
    built->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(built) << "closing deleted the window";
    EXPECT_FALSE(listed(built));
    EXPECT_TRUE(key->keyField()->text().isEmpty()) << "a new window shows no typed key";
    w.table->setPageSize(500);
    ASSERT_TRUE(w.settled());
    w.app.model.setSettingsTab(QStringLiteral("data"));
    w.app.scenes.run(QStringLiteral("settings"));
    EXPECT_EQ(settingsWindow(), built);
    EXPECT_EQ(built->view()->shownTab(), "data");
    EXPECT_EQ(general->pageSizePicker()->currentText(), "500");
    const QString shots =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/settings");
    QDir().mkpath(shots);
    w.app.model.setSettingsTab(QStringLiteral("general"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(built->grab().save(shots + QStringLiteral("/reopened-general.png")));
    built->close();
    w.table->setPageSize(2);
}
