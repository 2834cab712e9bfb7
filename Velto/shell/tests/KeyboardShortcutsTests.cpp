// The shortcuts reference: key caps, walking a menu bar, searching.

#include "Velto/app/KeyboardShortcuts.h"
#include "Velto/app/VeltoCommands.h"
#include "Velto/shell/AppStyle.h"
#include "Velto/shell/MenuBar.h"
#include "Velto/shell/ShortcutsWindow.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/OnScreen.h"
#include "testsupport/ViewCheck.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <gtest/gtest.h>

using namespace velto;

// Modifier caps come out as Meta, Alt, Shift, Ctrl and then the key, whatever order the flags were
// combined in: Ctrl+Alt+Left gives Alt, Ctrl, ←. A capital letter brings its own Shift, so "F"
// with command yields Shift, Ctrl, F.
TEST(KeyboardShortcuts, KeyCapsAreLinuxCapsWithModifiersInOneOrder) {
    struct Row {
        const char* name;
        QKeySequence keys;
        QStringList caps;
    } rows[] = {
        {"Ctrl+F", QKeySequence(Qt::CTRL | Qt::Key_F), {"Ctrl", "F"}},
        {"Shift added by upper case",
         keySequence({"F", MenuModifier::command}),
         {"Shift", "Ctrl", "F"}},
        {"all four",
         QKeySequence(Qt::META | Qt::ALT | Qt::SHIFT | Qt::CTRL | Qt::Key_K),
         {"Meta", "Alt", "Shift", "Ctrl", "K"}},
        {"return", QKeySequence(Qt::CTRL | Qt::Key_Return), {"Ctrl", "Enter"}},
        {"arrows", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_Left), {"Alt", "Ctrl", "←"}},
        {"backspace", QKeySequence(Qt::ALT | Qt::Key_Backspace), {"Alt", "Backspace"}},
        {"function key outside the table", QKeySequence(Qt::Key_F5), {"F5"}},
        {"page down", QKeySequence(Qt::Key_PageDown), {"Page Down"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A QKeySequence can hold several chords and keyCaps takes one of them. Each row has a
        // single chord, so index 0 is the whole shortcut.
        EXPECT_EQ(KeyboardShortcuts::keyCaps(row.keys[0]), row.caps);
    }
}

// The File menu holds one item for each reason a row may be left out, next to items that must
// stay. The single comparison at the end therefore checks the filtering, the flattening of
// submenus and the order together.
TEST(KeyboardShortcuts, AMenuBarGivesOneSectionPerMenuWithShortcuts) {
    QMenuBar bar;
    QMenu* file = bar.addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("Open…"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    file->addAction(QStringLiteral("No key"));
    file->addSeparator();
    QAction* hidden = file->addAction(QStringLiteral("Hidden"));
    hidden->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    // The item has both a title and a key, so being invisible is the only thing that can keep it
    // out of the list.
    hidden->setVisible(false);
    // Submenu items are expected in the File section itself, after the rows before them, and not
    // under a "More" heading.
    QMenu* sub = file->addMenu(QStringLiteral("More"));
    sub->addAction(QStringLiteral("Nested"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    // Same title and same keys as the first item: the expected list has "Open…" once, at its first
    // place.
    sub->addAction(QStringLiteral("Open…"))->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    // A key with no title has nothing to show in a row, so Ctrl+E must not turn up.
    file->addAction(QString())->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    // A menu whose items carry no keys must give no section at all, which is why one section is
    // expected from two menus.
    bar.addMenu(QStringLiteral("Empty"))->addAction(QStringLiteral("Nothing"));

    const QList<ShortcutSection> sections = KeyboardShortcuts::menuSections(bar.actions());
    // This stops the test before the lines below index into an empty list.
    ASSERT_EQ(sections.size(), 1);
    EXPECT_EQ(sections[0].title, "File");
    EXPECT_EQ(sections[0].shortcuts,
              (QList<Shortcut>{{"Open…", {"Ctrl", "O"}}, {"Nested", {"Ctrl", "N"}}}));
}

TEST(KeyboardShortcuts, SearchKeepsMatchingRowsAndWholeMatchingSections) {
    const QList<ShortcutSection> fixed = KeyboardShortcuts::fixedSections();
    // The word matches a section's title, so that section keeps its full length, including rows
    // that don't hold the word themselves. The length is compared with the first fixed section.
    const auto byTable = KeyboardShortcuts::filteredSections(fixed, QStringLiteral("table"));
    ASSERT_EQ(byTable.size(), 1);
    EXPECT_EQ(byTable[0].shortcuts.size(), fixed[0].shortcuts.size());

    // Here the match is on row titles and ignores case: only rows naming a cell may stay, so the
    // section is cut down instead of kept whole.
    const auto byCell = KeyboardShortcuts::filteredSections(fixed, QStringLiteral("CELL"));
    ASSERT_EQ(byCell.size(), 1);
    for (const Shortcut& s : byCell[0].shortcuts) {
        EXPECT_TRUE(s.title.contains(QStringLiteral("cell"), Qt::CaseInsensitive));
    }
    // A search of nothing but spaces and tabs counts as no search and gives back the same
    // sections, unlike "zzz", which matches nothing and gives an empty list.
    EXPECT_EQ(KeyboardShortcuts::filteredSections(fixed, QStringLiteral("  \t ")), fixed);
    EXPECT_TRUE(KeyboardShortcuts::filteredSections(fixed, QStringLiteral("zzz")).isEmpty());
    // Spoken names are joined with a space. Words that read well stay as they are, while "Ctrl"
    // becomes "Control" and the arrow sign becomes words.
    EXPECT_EQ(KeyboardShortcuts::spokenNames({"Shift", "Tab"}), "Shift Tab");
    EXPECT_EQ(KeyboardShortcuts::spokenNames({"Ctrl", "↑"}), "Control Up Arrow");
}

TEST(KeyboardShortcuts, TheWindowListsRunStatementFromTheMenuBar) {
    QMenuBar bar;
    MenuBar menus(
        &bar, [] { return CommandFocus{}; }, nullptr);
    // The view is handed a function instead of a list, so it asks for the menu bar's actions
    // itself. The bar is never shown in this test, so finding the row can't depend on a first
    // paint.
    ShortcutsView view([&] { return bar.actions(); });
    view.load();
    bool found = false;
    for (const ShortcutSection& section : view.sections()) {
        for (const Shortcut& s : section.shortcuts) {
            if (s.title == u"Run Statement") {
                found = true;
                EXPECT_EQ(section.title, "Query");
                // The menu item's key is Ctrl with Return; its cap reads "Enter", as in the key
                // cap table above.
                EXPECT_EQ(s.keys, (QStringList{"Ctrl", "Enter"}));
            }
        }
    }
    EXPECT_TRUE(found);
    view.setSearch(QStringLiteral("table"));
    const auto shown = view.shownSections();
    // Every row of "In a Table" stays, and the Table menu's rows too.
    const auto inTable = std::find_if(shown.begin(), shown.end(),
                                      [](const auto& s) { return s.title == u"In a Table"; });
    // The iterator is dereferenced next, so a missing section has to end the test here.
    ASSERT_NE(inTable, shown.end());
    // An exact count: adding a row to this section, or taking one away, means changing this number
    // too.
    EXPECT_EQ(inTable->shortcuts.size(), 12);
}

namespace {

// Counts the direct entries of each menu on the bar. Separators count, a submenu counts as one
// entry, and a title without a menu adds nothing. Zero therefore means that no menu has been
// filled yet.
qsizetype menuItems(QMenuBar* bar) {
    qsizetype n = 0;
    for (QAction* title : bar->actions()) {
        n += title->menu() ? title->menu()->actions().size() : 0;
    }
    return n;
}

// Looks one level deep, so an item inside a submenu isn't found. It compares against all of an
// action's shortcuts, not just the first, and returns null when none has the keys.
QAction* keyed(QMenuBar* bar, const QKeySequence& keys) {
    for (QAction* title : bar->actions()) {
        // The typed empty list gives both branches of the conditional the same type and lets a
        // title without a menu be passed over.
        for (QAction* a : title->menu() ? title->menu()->actions() : QList<QAction*>{}) {
            if (a->shortcuts().contains(keys)) {
                return a;
            }
        }
    }
    return nullptr;
}

} // namespace

// A window's first frame shows only its menu titles: the items and their keys follow after
// that paint, or as soon as a menu opens, whichever comes first.
TEST(KeyboardShortcuts, AWindowNotYetShownGetsItsMenuItemsAfterItsFirstPaint) {
    QMainWindow window;
    MenuBar menus(
        window.menuBar(), [] { return CommandFocus{}; }, nullptr);
    // The titles are there as soon as the MenuBar is constructed, one for each menu of the same
    // empty focus, while the next line finds no items under them.
    EXPECT_EQ(window.menuBar()->actions().size(), VeltoCommands::menus(CommandFocus{}).size());
    EXPECT_EQ(menuItems(window.menuBar()), 0);
    window.resize(600, 300);
    window.show();
    // The items arrive through the event loop, so the test polls while events run, for up to three
    // seconds. Without items the lookup of the key below would be pointless.
    ASSERT_TRUE(QTest::qWaitFor([&] { return menuItems(window.menuBar()) > 0; }, 3000));
    QAction* run = keyed(window.menuBar(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    ASSERT_TRUE(run) << "Run Statement's key";
    // Qt doesn't trigger the shortcut of a disabled action. The focus is empty here, yet the item
    // must be enabled so that its key gets through while the menu is closed.
    EXPECT_TRUE(run->isEnabled()) << "a closed menu's keyed items are armed";

    QMainWindow early;
    MenuBar opened(
        early.menuBar(), [] { return CommandFocus{}; }, nullptr);
    // Emitting the signal by hand does what opening the menu would do, without a window having
    // been shown or painted.
    Q_EMIT early.menuBar()->actions().front()->menu()->aboutToShow();
    EXPECT_GT(menuItems(early.menuBar()), 0) << "a menu opened before the first paint is full";
    // The pointer is kept to compare after the paint: a second filling that built new actions
    // would put a different one at the front.
    QAction* first = early.menuBar()->actions().front()->menu()->actions().front();
    early.show();
    // Gives the first paint, and whatever it sets off, time to run before the comparison.
    QTest::qWait(50);
    EXPECT_EQ(early.menuBar()->actions().front()->menu()->actions().front(), first)
        << "and is not filled again after the paint";

    QMainWindow quick;
    QStringList ran;
    // The callback collects the ids of the commands that run; the two menu bars above pass null
    // because nothing is triggered there.
    MenuBar keys(
        quick.menuBar(), [] { return CommandFocus{}; }, [&](const QString& id) { ran << id; });
    quick.show();
    quick.activateWindow();
    // Window shortcuts only work in the active window. Nothing waits for the items between this
    // and the key press, so the gap just after activation is what gets tested.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&quick));
    QTest::keyClick(&quick, Qt::Key_N, Qt::ControlModifier);
    // Comparing the whole list also fails if the command runs twice for one key press.
    EXPECT_EQ(ran, QStringList{QStringLiteral("newConnection")})
        << "a key pressed as soon as the window is active finds its item";
}

// The key caps were painted on an unnamed panel: a screen reader read each row's title and
// never its keys.
TEST(KeyboardShortcuts, TheWindowReadsItsKeysToAssistiveTechnology) {
    QMenuBar bar;
    MenuBar menus(
        &bar, [] { return CommandFocus{}; }, nullptr);
    ShortcutsView view([&] { return bar.actions(); });
    view.resize(520, 640);
    view.show();
    view.setSearch(QStringLiteral("run statement"));
    QApplication::processEvents();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/shell");
    // QPixmap::save doesn't create folders and returns false on failure, so without this the
    // snapshot check below would fail on a fresh build folder.
    QDir().mkpath(dir);
    EXPECT_TRUE(view.grab().save(dir + QStringLiteral("/shortcuts.png")));
    velto::test::expectReadableEverywhere(view, QStringLiteral("shortcuts window"));

    bool found = false;
    // The caps widget carries the row's title as its description and the spoken keys as its name.
    // The loop picks the row by the description and then checks the name.
    for (KeyCapsWidget* caps : view.findChildren<KeyCapsWidget*>()) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(caps);
        // The query returns null for an object with no accessible interface, and the lines below
        // use the result directly.
        ASSERT_TRUE(iface);
        if (iface->text(QAccessible::Description) == u"Run Statement") {
            found = true;
            EXPECT_EQ(iface->text(QAccessible::Name), "Control Enter");
            EXPECT_EQ(iface->role(), QAccessible::StaticText);
        }
    }
    EXPECT_TRUE(found) << "no key caps described as Run Statement";
}

// The window said only Tab accepts a completion, so Return was made a new line even in the
// middle of a word; it lists the keys as they work: Tab, and Enter but after a whole word.
TEST(KeyboardShortcuts, TheEditorsCompletionKeysAreListedAsTheyWork) {
    // With no menu actions, only the fixed sections can supply rows, so the expected list doesn't
    // depend on the menus.
    ShortcutsView view([] { return QList<QAction*>(); });
    view.resize(520, 640);
    view.show();
    view.setSearch(QStringLiteral("completion"));
    QApplication::processEvents();
    // Rows from all the sections shown go into one list, so the comparison covers their order and
    // not the headings they stand under.
    QList<Shortcut> shown;
    for (const ShortcutSection& section : view.shownSections()) {
        shown << section.shortcuts;
    }
    // "Show completions" appears twice because its keys differ; only a row with the same title and
    // the same keys would be a repeat.
    EXPECT_EQ(shown, (QList<Shortcut>{
                         {"Show completions", {"Ctrl", "Space"}},
                         {"Show completions", {"Meta", "Space"}},
                         {"Accept a completion", {"Tab"}},
                         {"Accept a completion (new line after a whole word)", {"Enter"}},
                         {"Dismiss completions", {"Esc"}},
                     }));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/shell");
    QDir().mkpath(dir);
    EXPECT_TRUE(view.grab().save(dir + QStringLiteral("/shortcuts-completion.png")));
    velto::test::expectReadableEverywhere(view, QStringLiteral("shortcuts window, completion"));
}

// Import CSV…'s reason on a Redis key tab was a tip under the pointer only: the keys passed
// over the disabled item, and neither they nor a reader ever met the reason.
TEST(MenuBarReasons, ADisabledItemsReasonShowsWhereTheKeysHighlightIt) {
    const QString reason = QStringLiteral("Redis keys aren’t imported from CSV files.");
    CommandFocus focus;
    focus.workspace = CommandFocus::Workspace{};
    // A connected Redis workspace plus a browser with a refusal text is the state under test. The
    // MenuBar reads it through a lambda that refers to this local, so it has to be set up before
    // the menus are built.
    focus.workspace->engine = DatabaseEngine::redis;
    focus.workspace->connected = true;
    focus.browser = CommandFocus::Browser{};
    focus.browser->importRefusal = reason;
    AppStyle style; // outlives the menu that takes it
    QMainWindow window;
    window.resize(600, 400);
    MenuBar menus(
        window.menuBar(), [&] { return focus; }, nullptr);
    QMenu* table = nullptr;
    for (QAction* title : window.menuBar()->actions()) {
        // Titles may hold an ampersand that marks the mnemonic. It is removed from the copy that
        // text() returns, so the action keeps its own.
        if (title->menu() && title->text().remove(u'&') == u"Table") {
            table = title->menu();
        }
    }
    ASSERT_TRUE(table);
    table->setStyle(&style);
    ASSERT_TRUE(velto::test::showActive(window));
    table->popup(window.mapToGlobal(QPoint(0, 0)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(table));
    QAction* import = nullptr;
    // At most one Down press per action: if the keys skipped the disabled item, the loop would end
    // with a null pointer and fail below instead of running on.
    for (int i = 0; i < table->actions().size() && !import; ++i) {
        QTest::keyClick(table, Qt::Key_Down);
        QAction* active = table->activeAction();
        if (active && active->text().remove(u'&') == u"Import CSV…") {
            import = active;
        }
    }
    ASSERT_TRUE(import) << "the keys reach the disabled item";
    EXPECT_FALSE(import->isEnabled());
    EXPECT_TRUE(QToolTip::isVisible());
    EXPECT_EQ(QToolTip::text(), reason);
    // Mended: the item the keys reached drew no highlight, and its tip covered the next item.
    const QRect item = table->actionGeometry(import);
    const QImage drawn = table->grab().toImage();
    const QColor band = drawn.pixelColor(item.left() + 3, item.center().y());
    // Same column as the highlight sample, half an item's height below the item. With a top of 40
    // and a height of 24, the bottom is 63, so the samples are at y 51 and y 75.
    const QColor plain = drawn.pixelColor(item.left() + 3, item.bottom() + item.height() / 2);
    EXPECT_NE(band, plain) << "the disabled item under the keys is highlighted";
    const int next = table->actions().indexOf(import) + 1;
    if (next < table->actions().size()) {
        const QRect below(
            table->mapToGlobal(table->actionGeometry(table->actions()[next]).topLeft()),
            table->actionGeometry(table->actions()[next]).size());
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Qt shows tool tips in a private top-level widget of this class, so it can only be
            // found by its class name.
            if (w->inherits("QTipLabel") && w->isVisible()) {
                EXPECT_FALSE(w->geometry().intersects(below)) << "the tip covers the next item";
            }
        }
    }
    // And a reader is told the reason with the item.
    QAccessibleInterface* menuReader = QAccessible::queryAccessibleInterface(table);
    ASSERT_TRUE(menuReader);
    // A menu's accessible children follow the order of its actions, so the action's index also
    // finds its reader.
    QAccessibleInterface* itemReader = menuReader->child(int(table->actions().indexOf(import)));
    ASSERT_TRUE(itemReader);
    EXPECT_EQ(itemReader->text(QAccessible::Name), QStringLiteral("Import CSV…"));
    EXPECT_EQ(itemReader->text(QAccessible::Description), reason);
    EXPECT_TRUE(itemReader->state().disabled);
    EXPECT_EQ(itemReader->role(), QAccessible::MenuItem);
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_TRUE(table->isVisible()) << "Return on a disabled item does nothing";
    table->hide();
    // A widget doesn't own the style it is given. The menu goes back to the application's style
    // while the local one still exists.
    table->setStyle(nullptr);
}

// On a 1024 px screen a disabled item's reason had no room beside the menu: Qt moved the tip
// back onto the screen, over the item it explains. It goes to the menu's other side, or under
// or above the item, where it covers the item nowhere.
TEST(MenuBarReasons, AReasonWithNoRoomBesideTheMenuLeavesItsItemInView) {
    // Outside the child run, the test only starts itself again by its full name on a screen of
    // 1024 by 600 and returns. The string has to match the suite and test names above, so renaming
    // the test means changing it too.
    if (!velto::test::inScreenChild()) {
        velto::test::runOnScreen("MenuBarReasons.AReasonWithNoRoomBesideTheMenuLeavesItsItemInView",
                                 QSize(1024, 600));
        return;
    }
    const struct {
        const char* name;
        QString reason;
        bool atRightEdge; // the menu opens against the screen's right edge
    } rows[] = {
        {"no room on the right", QStringLiteral("Redis keys aren’t imported from CSV files."),
         true},
        {"no room on either side",
         QStringLiteral("Redis keys aren’t imported from CSV files: a key holds one value of "
                        "its own type, and a file’s rows name no keys, so there is nothing in "
                        "it to import into this connection."),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        CommandFocus focus;
        focus.workspace = CommandFocus::Workspace{};
        focus.workspace->engine = DatabaseEngine::redis;
        focus.workspace->connected = true;
        focus.browser = CommandFocus::Browser{};
        focus.browser->importRefusal = row.reason;
        AppStyle style; // outlives the menu that takes it
        QMainWindow window;
        const QRect free = window.screen()->availableGeometry();
        // The window fills the free area except for 30 pixels at the top.
        window.setGeometry(free.adjusted(0, 30, 0, 0));
        MenuBar menus(
            window.menuBar(), [&] { return focus; }, nullptr);
        QMenu* table = nullptr;
        for (QAction* title : window.menuBar()->actions()) {
            if (title->menu() && title->text().remove(u'&') == u"Table") {
                table = title->menu();
            }
        }
        ASSERT_TRUE(table);
        table->setStyle(&style);
        ASSERT_TRUE(velto::test::showActive(window));
        const QSize menuSize = table->sizeHint();
        // QRect::right() is the last column inside, hence the added one. On a free area from 0 to
        // 1023, a menu 260 wide opens at 764 and ends exactly at the edge. The other row centres
        // the menu, so its long text fits on neither side.
        const QPoint at = row.atRightEdge ? QPoint(free.right() + 1 - menuSize.width(), 60)
                                          : QPoint(free.center().x() - menuSize.width() / 2, 60);
        table->popup(at);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(table));
        QAction* import = nullptr;
        for (int i = 0; i < table->actions().size() && !import; ++i) {
            QTest::keyClick(table, Qt::Key_Down);
            QAction* active = table->activeAction();
            if (active && active->text().remove(u'&') == u"Import CSV…") {
                import = active;
            }
        }
        ASSERT_TRUE(import) << "the keys reach the disabled item";
        ASSERT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), row.reason);
        // Action geometry is relative to the menu while the tip's frame is in screen coordinates,
        // so the item is mapped before the two are compared.
        const QRect item(table->mapToGlobal(table->actionGeometry(import).topLeft()),
                         table->actionGeometry(import).size());
        QWidget* tip = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible()) {
                tip = w;
            }
        }
        ASSERT_TRUE(tip);
        const QRect shown = tip->frameGeometry();
        EXPECT_FALSE(shown.intersects(item))
            << "the tip at " << shown.x() << "," << shown.y() << " " << shown.width() << "x"
            << shown.height() << " covers the item at " << item.x() << "," << item.y() << " "
            << item.width() << "x" << item.height();
        EXPECT_TRUE(free.contains(shown)) << "the tip is on the screen";
        // Nor the other items: drawn under its item, the reason covered the next one.
        for (QAction* other : table->actions()) {
            const QRect rect = table->actionGeometry(other);
            // Hidden actions, separators and empty rectangles have nothing to cover, so they are
            // passed over.
            if (other->isVisible() && !other->isSeparator() && !rect.isEmpty()) {
                EXPECT_FALSE(
                    shown.intersects(QRect(table->mapToGlobal(rect.topLeft()), rect.size())))
                    << other->text().toStdString();
            }
        }
        // The same when the pointer rests on the item, where the menu's own tip came up.
        QTest::mouseMove(table, table->actionGeometry(import).center());
        // The help event is sent directly instead of waiting for the tool tip delay. sendEvent
        // returns once it has been handled, so the loop below sees the result.
        QHelpEvent help(QEvent::ToolTip, table->actionGeometry(import).center(),
                        table->mapToGlobal(table->actionGeometry(import).center()));
        QCoreApplication::sendEvent(table, &help);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->inherits("QTipLabel") && w->isVisible()) {
                EXPECT_FALSE(w->frameGeometry().intersects(item)) << "under the pointer";
            }
        }
        const QString dir =
            QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/shell");
        QDir().mkpath(dir);
        QScreen* screen = table->screen();
        // Window 0 stands for the whole screen. The menu and its tip are separate windows, so
        // grabbing the menu alone would leave the tip out.
        screen->grabWindow(0).save(
            dir + QStringLiteral("/reason-tip-%1.png")
                      .arg(row.atRightEdge ? QStringLiteral("left") : QStringLiteral("below")));
        // The next row looks for a visible tip, and one left over from this row could be taken for
        // its own.
        QToolTip::hideText();
        table->hide();
        table->setStyle(nullptr);
    }
}
