// Choices as a screen reader and the keys make them, in this process with the program's own
// scenes on the Music Store sample: the connection popover's Commit, the toolbar's Data |
// Structure and the diagram's All Columns | Keys Only apply a reader's toggle as they apply a
// click, read as one choice of several, and Tab lands on the chosen segment.
// Snapshots: snapshots/app/reader-*.png.

#include "Velto/app/AppModel.h"
#include "Velto/diagram/DiagramModel.h"
#include "Velto/diagram/DiagramView.h"
#include "Velto/shell/tests/AppTestSupport.h"
#include "Velto/workspace/CatalogSidebar.h"
#include "Velto/workspace/ConnectionCapsule.h"
#include "Velto/workspace/TabChip.h"
#include "Velto/workspace/TabStrip.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceToolbar.h"
#include "Velto/workspace/WorkspaceView.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/style/Announcer.h"
#include "testsupport/ActiveWindow.h"
#include "testsupport/ReaderAction.h"
#include "testsupport/ViewCheck.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>
#include <QScopeGuard>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::App;
using velto::test::readerToggles;
using velto::test::waitUntil;

namespace {

void saveSnapshot(QWidget& widget, const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/app");
    QDir().mkpath(dir);
    widget.grab().save(dir + QStringLiteral("/reader-") + name + QStringLiteral(".png"));
}

SegmentButton* segmentNamed(QWidget& root, const QString& text) {
    for (SegmentButton* b : root.findChildren<SegmentButton*>()) {
        if (b->text() == text) {
            return b;
        }
    }
    return nullptr;
}

/// Only the check of choices that follow a click and not their state.
QStringList choiceFaults(QWidget& root) {
    test::ViewCheckOptions options;
    options.fit = options.fonts = options.contrast = options.names = options.covers = false;
    options.items = options.selections = false;
    return test::viewFaults(root, options);
}

/// Tab from `from` until the keys reach one of `group`; that one, or none within 40 steps.
QWidget* tabInto(QWidget& from, const QList<QWidget*>& group) {
    from.setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 40; ++i) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus) {
            return nullptr;
        }
        QTest::keyClick(focus, Qt::Key_Tab);
        if (group.contains(QApplication::focusWidget())) {
            return QApplication::focusWidget();
        }
    }
    return nullptr;
}

bool isRadio(QWidget& widget) {
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&widget);
    return reader && reader->role() == QAccessible::RadioButton;
}

} // namespace

// Mended: a reader's toggle of Commit "Manually" returned success while the popover still
// showed "Automatically" and the next update committed at once; and Tab landed on the
// unchecked segment, so the first arrow only moved the focus.
TEST(VeltoReader, TheConnectionPopoversCommitAppliesAReadersToggleAndTabLandsOnTheChoice) {
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    ConnectionCapsule* capsule = view->toolbar()->capsule();
    capsule->setShowDetails(true);
    ASSERT_TRUE(waitUntil([&] { return capsule->details() && capsule->details()->isVisible(); }));
    QWidget* details = capsule->details();
    SegmentButton* automatic = segmentNamed(*details, QStringLiteral("Automatically"));
    SegmentButton* manual = segmentNamed(*details, QStringLiteral("Manually"));
    ASSERT_TRUE(automatic && manual);
    EXPECT_TRUE(isRadio(*manual)) << "one choice of two, not a check box";
    EXPECT_TRUE(choiceFaults(*details).isEmpty())
        << choiceFaults(*details).join('\n').toStdString();
    ASSERT_FALSE(window->session()->manualCommit());
    ASSERT_TRUE(automatic->isChecked());

    details->activateWindow();
    QApplication::setActiveWindow(details->window());
    QWidget* landed = tabInto(*details, {automatic, manual});
    EXPECT_EQ(landed, automatic) << "Tab lands on the chosen segment";

    ASSERT_TRUE(readerToggles(*manual));
    EXPECT_TRUE(manual->isChecked());
    EXPECT_TRUE(window->session()->manualCommit()) << "the reader's choice applies";
    if (landed) {
        EXPECT_EQ(QApplication::focusWidget(), manual) << "the keys follow the choice";
    }
    saveSnapshot(*details, "commit-manually");
    // Back by the keys: the first arrow moves the choice.
    QTest::keyClick(manual, Qt::Key_Left);
    EXPECT_TRUE(automatic->isChecked());
    EXPECT_FALSE(window->session()->manualCommit());
    capsule->setShowDetails(false);
}

// Mended: the toolbar's Data | Structure and the diagram's All Columns | Keys Only drew a
// reader's choice and left the view as it was.
TEST(VeltoReader, DataStructureAndTheDiagramsDetailApplyAReadersToggle) {
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    const auto genres = window->session()->catalog()->relationNamed("main", "genres");
    ASSERT_TRUE(genres);
    auto table = window->workspace()->openTable(*genres, true);
    ASSERT_TRUE(table);
    QWidget* modes = view->toolbar()->item(QStringLiteral("modes"));
    ASSERT_TRUE(modes);
    ASSERT_TRUE(waitUntil([&] { return modes->isVisible(); }));
    SegmentButton* structure = segmentNamed(*modes, QStringLiteral("Structure"));
    ASSERT_TRUE(structure);
    EXPECT_TRUE(isRadio(*structure));
    EXPECT_TRUE(choiceFaults(*view).isEmpty()) << choiceFaults(*view).join('\n').toStdString();
    ASSERT_TRUE(readerToggles(*structure));
    EXPECT_EQ(table->mode(), TableTabModel::Mode::structure);
    ASSERT_TRUE(waitUntil([&] { return structure->isChecked(); }));
    saveSnapshot(*view->toolbar(), "structure");

    auto diagram = window->workspace()->openDiagram();
    ASSERT_TRUE(diagram);
    DiagramView* drawn = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (DiagramView* v : window->findChildren<DiagramView*>()) {
            if (v->isVisible()) {
                drawn = v;
            }
        }
        return drawn != nullptr;
    }));
    SegmentButton* keys = segmentNamed(*drawn, QStringLiteral("Keys Only"));
    ASSERT_TRUE(keys);
    EXPECT_TRUE(isRadio(*keys));
    EXPECT_TRUE(choiceFaults(*drawn).isEmpty()) << choiceFaults(*drawn).join('\n').toStdString();
    ASSERT_TRUE(readerToggles(*keys));
    EXPECT_EQ(diagram->detail(), DiagramModel::Detail::keys);
    saveSnapshot(*drawn, "keys-only");
}

// Mended: the tab strip's filler and each Structure section's scroll area were nameless Tab
// stops, and the workspace's tabs read as fillers rather than page tabs.
TEST(VeltoReader, TabsReadAsPageTabsAndNoTabStopIsNameless) {
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    const auto genres = window->session()->catalog()->relationNamed("main", "genres");
    const auto albums = window->session()->catalog()->relationNamed("main", "albums");
    ASSERT_TRUE(genres && albums);
    auto first = window->workspace()->openTable(*genres, true);
    auto second = window->workspace()->openTable(*albums, true);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(waitUntil([&] { return view->tabStrip()->chips().size() == 2; }));
    TabChip* chip = view->tabStrip()->chips().first();
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(chip);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->role(), QAccessible::PageTab);
    EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty());
    EXPECT_FALSE(reader->state().selected) << "the second tab shows";
    ASSERT_TRUE(reader->actionInterface());
    reader->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitUntil([&] { return chip->isSelected(); }));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(chip)->state().selected);

    second->setMode(TableTabModel::Mode::structure);
    window->workspace()->setSelectedTabID(window->workspace()->tabs().back()->id());
    QTest::qWait(200);
    // Every scroll area the keys stop at in the window has a name to read.
    QStringList nameless;
    for (QAbstractScrollArea* area : window->findChildren<QAbstractScrollArea*>()) {
        if (area->isVisible() && area->isEnabled() && (area->focusPolicy() & Qt::TabFocus)) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(area);
            if (!iface || iface->text(QAccessible::Name).trimmed().isEmpty()) {
                nameless << QString::fromLatin1(area->metaObject()->className()) + u' ' +
                                area->objectName();
            }
        }
    }
    EXPECT_TRUE(nameless.isEmpty()) << nameless.join(", ").toStdString();
    saveSnapshot(*window, "structure-tab");
}

// Mended: going back to a table tab left on Structure put the keys in "Add a comment"
// rather than where the user left them.
TEST(VeltoReader, GoingBackToATabLeftOnStructureFindsTheKeysWhereTheUserLeftThem) {
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    auto* view = window->findChild<WorkspaceView*>();
    ASSERT_TRUE(view);
    const auto genres = window->session()->catalog()->relationNamed("main", "genres");
    const auto albums = window->session()->catalog()->relationNamed("main", "albums");
    ASSERT_TRUE(genres && albums);
    auto table = window->workspace()->openTable(*genres, true);
    ASSERT_TRUE(table);
    const QUuid first = window->workspace()->tabs().back()->id();
    table->setMode(TableTabModel::Mode::structure);
    // The keys on the structure's last control, as Tab or a click leaves them.
    QWidget* grid = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        QWidget* page = view->contentPage();
        if (!page || table->mode() != TableTabModel::Mode::structure) {
            return false;
        }
        grid = nullptr;
        for (QWidget* w : page->findChildren<QWidget*>()) {
            if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
                grid = w;
            }
        }
        return grid != nullptr;
    }));
    grid->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(grid->hasFocus());
    window->workspace()->openTable(*albums, true);
    ASSERT_TRUE(waitUntil([&] { return !grid->isVisible(); }));
    window->workspace()->setSelectedTabID(first);
    EXPECT_TRUE(waitUntil([&] { return grid->hasFocus(); }))
        << "the keys are in "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                        : "nothing");
}

namespace {

struct Heard {
    QAccessible::Event type;
    QObject* object;
    QString name;
};
QList<Heard> g_heard;

void hear(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    g_heard.append({event->type(), event->object(), iface ? iface->text(QAccessible::Name) : ""});
}

/// The names of the application's accessible children that are menus, with their items.
QStringList menusInTheTree() {
    QStringList menus;
    QAccessibleInterface* app = QAccessible::queryAccessibleInterface(qApp);
    for (int i = 0; app && i < app->childCount(); ++i) {
        QAccessibleInterface* child = app->child(i);
        if (!child || child->role() != QAccessible::PopupMenu) {
            continue;
        }
        QStringList items;
        for (int j = 0; j < child->childCount(); ++j) {
            if (QAccessibleInterface* item = child->child(j)) {
                items << item->text(QAccessible::Name);
            }
        }
        menus << items.join(", ");
    }
    return menus;
}

} // namespace

TEST(VeltoReader, AMenuPoppedUpFromAButtonOrTheMenuKeyIsReadWithItsItems) {
    // Menus popped up from a button, the Menu key or a right-click were not in the
    // accessibility tree: while one was open the application's children were only its windows
    // and dialogs, and nothing was said of the item the keys made active.
    App app;
    WorkspaceWindow* window = app.sampleWindow();
    ASSERT_TRUE(window);
    g_heard.clear();
    Announcer::setObserver(&hear);
    const auto stopHearing = qScopeGuard([] { Announcer::setObserver(nullptr); });
    struct Row {
        const char* name;
        std::function<void()> open;
        QString firstItem;
    };
    // The button a row's menu belongs under, where it has one.
    QAbstractButton* opener = nullptr;
    const Row rows[] = {
        {"the sidebar's context menu by the Menu key",
         [&] {
             auto* sidebar = window->findChild<CatalogSidebar*>();
             ASSERT_TRUE(sidebar);
             QTreeWidget* tree = sidebar->tree();
             QTreeWidgetItem* item = nullptr;
             for (QTreeWidgetItemIterator it(tree); *it; ++it) {
                 if ((*it)->text(0) == u"artists") {
                     item = *it;
                 }
             }
             ASSERT_TRUE(item);
             tree->setCurrentItem(item);
             const QPoint at = tree->visualItemRect(item).center();
             QContextMenuEvent key(QContextMenuEvent::Keyboard, at,
                                   tree->viewport()->mapToGlobal(at));
             QApplication::sendEvent(tree->viewport(), &key);
         },
         QString()},
        {"Import Connections from its button",
         [&] {
             app.scenes.openWindow(QStringLiteral("welcome"));
             QWidget* welcome = nullptr;
             for (QWidget* w : app.scenes.windows()) {
                 if (w->objectName() == u"welcome" && w->isVisible()) {
                     welcome = w;
                 }
             }
             ASSERT_TRUE(welcome);
             ASSERT_TRUE(velto::test::showActive(*welcome));
             auto* button = welcome->findChild<QAbstractButton*>(QStringLiteral("action4"));
             ASSERT_TRUE(button);
             opener = button;
             button->setFocus(Qt::TabFocusReason);
             QTest::keyClick(button, Qt::Key_Space);
         },
         QStringLiteral("From TablePlus…")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QStringList before = menusInTheTree();
        EXPECT_TRUE(before.isEmpty()) << before.join(" | ").toStdString();
        row.open();
        QMenu* menu = nullptr;
        ASSERT_TRUE(waitUntil(
            [&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
        if (opener) {
            // Under its button, where the keys were: at the pointer it opened outside the
            // window when the keys chose the row.
            const QPoint under = opener->mapToGlobal(QPoint(0, opener->height()));
            EXPECT_LE((menu->pos() - under).manhattanLength(), 4)
                << menu->x() << "," << menu->y() << " under " << under.x() << "," << under.y();
            opener = nullptr;
        }
        const QStringList menus = menusInTheTree();
        ASSERT_EQ(menus.size(), 1) << "the open menu is the application's child";
        EXPECT_FALSE(menus.first().isEmpty()) << "with its items";
        EXPECT_TRUE(std::any_of(g_heard.cbegin(), g_heard.cend(), [&](const Heard& h) {
            return h.type == QAccessible::PopupMenuStart && h.object == menu;
        })) << "its opening is said";
        // The first item the Down key makes active is said as focused.
        g_heard.clear();
        QTest::keyClick(menu, Qt::Key_Down);
        ASSERT_TRUE(menu->activeAction());
        const QString active = menu->activeAction()->text().remove(u'&');
        if (!row.firstItem.isEmpty()) {
            EXPECT_EQ(active, row.firstItem);
        }
        EXPECT_TRUE(std::any_of(g_heard.cbegin(), g_heard.cend(), [&](const Heard& h) {
            return h.type == QAccessible::Focus && h.object == menu &&
                   QString(h.name).remove(u'&') == active;
        })) << active.toStdString();
        EXPECT_TRUE(menus.first().contains(active)) << menus.first().toStdString();
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
        EXPECT_TRUE(menusInTheTree().isEmpty());
    }
    window->close();
}
