// Menus whose items run their own callbacks: order, key equivalents, submenus, and items
// that keep working after the wrapper is gone.

#include "VeltoUI/menus/ClosureMenu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

using namespace velto;

// Takes the menu out of a wrapper, lets the wrapper die, then triggers the items. The counters are
// declared before the menu's final owner, so the references the callbacks hold stay valid until
// the menu is deleted.
TEST(ClosureMenu, ItemsRunTheirHandlersAfterTheWrapperIsGone) {
    int first = 0, second = 0;
    QMenu* menu = nullptr;
    {
        ClosureMenu wrapper;
        EXPECT_TRUE(wrapper.menu()->actions().isEmpty());
        EXPECT_TRUE(wrapper.menu()->title().isEmpty());
        wrapper.addItem("Copy Value", "c", [&first] { ++first; });
        wrapper.addSeparator();
        wrapper.addItem("Insert Row", "i", [&second] { ++second; });
        menu = wrapper.take();
        EXPECT_EQ(wrapper.menu(), nullptr);
    }
    // take() cleared the wrapper's ownership, so this pointer is the sole owner and frees the menu
    // even if an assertion returns early.
    std::unique_ptr<QMenu> owned(menu);
    const QList<QAction*> actions = owned->actions();
    // The separator is an action too, so "Insert Row" sits at index 2, not 1.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Copy Value");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_TRUE(actions[0]->isEnabled());
    actions[0]->trigger();
    actions[2]->trigger();
    actions[2]->trigger();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST(ClosureMenu, KeyEquivalentsShowWithCtrl) {
    struct Row {
        const char* name;
        QString key;
        QKeySequence expected;
    };
    const Row rows[] = {
        {"a letter", "c", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"another", "d", QKeySequence(Qt::CTRL | Qt::Key_D)},
        {"none", "", QKeySequence()},
    };
    ClosureMenu wrapper;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty handler is allowed: addItem() skips the connection but still returns the item.
        QAction* item = wrapper.addItem(row.name, row.key, {});
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->shortcut(), row.expected);
        // The shortcut acts only inside the open menu, never on the widget below.
        if (!row.key.isEmpty()) {
            EXPECT_EQ(item->shortcutContext(), Qt::WidgetShortcut);
        }
    }
}

// The inner wrapper is destroyed before the checks, so a borrowed wrapper that deleted its menu
// would leave the outer item without its submenu.
TEST(ClosureMenu, SubmenusBelongToTheirMenu) {
    int opened = 0;
    ClosureMenu wrapper;
    {
        ClosureMenu sub = wrapper.addSubmenu("Copy As");
        sub.addItem("CSV", "", [&opened] { ++opened; });
    } // the sub wrapper only borrowed its menu
    const QList<QAction*> actions = wrapper.menu()->actions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions[0]->text(), "Copy As");
    ASSERT_NE(actions[0]->menu(), nullptr);
    ASSERT_EQ(actions[0]->menu()->actions().size(), 1);
    actions[0]->menu()->actions()[0]->trigger();
    EXPECT_EQ(opened, 1);
}

TEST(ClosureMenu, AWrapperNotTakenDeletesItsMenu) {
    // QPointer turns null when its object is destroyed, which lets the test see the deletion
    // without touching freed memory.
    QPointer<QMenu> watched;
    {
        ClosureMenu wrapper;
        watched = wrapper.menu();
        wrapper.addItem("Copy Row", "", {});
    }
    EXPECT_TRUE(watched.isNull());
}
