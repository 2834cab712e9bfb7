// What assistive technology reads of the app's item views: a cell is focused only while its
// view has focus (Qt's own cells kept "focused" on the current item after focus moved on),
// and the children are numbered as the views' own focus notices count them.

#include "VeltoUI/controls/ItemViewAccessible.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QStandardItemModel>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace velto;

namespace {

// A window with the view and a field to move focus to.
struct Fixture {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QStandardItemModel model{3, 2};

    Fixture() {
        ItemViewAccessible::install();
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 2; ++column) {
                model.setItem(row, column,
                              new QStandardItem(QStringLiteral("r%1c%2").arg(row).arg(column)));
            }
        }
        model.item(1, 0)->appendRow(new QStandardItem(QStringLiteral("child")));
        window.setLayout(new QVBoxLayout);
        window.layout()->addWidget(field);
    }

    void show(QAbstractItemView* view) {
        window.layout()->addWidget(view);
        view->setModel(&model);
        window.resize(400, 300);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        view->setCurrentIndex(model.index(1, 1));
    }

    static QAccessibleInterface* cell(QAbstractItemView* view, int row, int column) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
        return iface && iface->tableInterface() ? iface->tableInterface()->cellAt(row, column)
                                                : nullptr;
    }
};

struct ViewCase {
    const char* name;
    std::function<QAbstractItemView*()> make;
    int row;    ///< the reader's row of the current index (1, 1)
    int column; ///< its column
};

} // namespace

TEST(ItemViewAccessible, CurrentCellIsFocusedOnlyWhileItsViewHasFocus) {
    const ViewCase cases[] = {
        {"table", [] { return new QTableView; }, 1, 1},
        {"list", [] { return new QListView; }, 1, 0},
        {"tree", [] { return new QTreeView; }, 1, 1},
    };
    for (const ViewCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        QAbstractItemView* view = c.make();
        f.show(view);
        if (auto* list = qobject_cast<QListView*>(view)) {
            list->setModelColumn(0);
            view->setCurrentIndex(f.model.index(1, 0));
        }
        view->setFocus();
        QAccessibleInterface* current = Fixture::cell(view, c.row, c.column);
        ASSERT_TRUE(current);
        EXPECT_EQ(current->text(QAccessible::Name),
                  qobject_cast<QListView*>(view) ? QStringLiteral("r1c0") : QStringLiteral("r1c1"));
        ASSERT_TRUE(view->hasFocus());
        EXPECT_TRUE(current->state().focused);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(view)->focusChild(), current);
        EXPECT_FALSE(Fixture::cell(view, 0, 0)->state().focused);

        f.field->setFocus();
        ASSERT_TRUE(f.field->hasFocus());
        EXPECT_FALSE(current->state().focused) << "focus moved to the field";
        EXPECT_FALSE(QAccessible::queryAccessibleInterface(view)->focusChild());

        view->setFocus();
        EXPECT_TRUE(current->state().focused) << "focus came back";
    }
}

// The views announce focus with a child number of their own counting; it must name the cell.
TEST(ItemViewAccessible, ChildNumbersMatchTheViewsFocusNotices) {
    {
        Fixture f;
        auto* table = new QTableView;
        f.show(table);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table);
        // The corner, two column headers, then a row header and two cells per row.
        EXPECT_EQ(iface->childCount(), 4 * 3);
        EXPECT_EQ(iface->child(0)->role(), QAccessible::Pane);
        EXPECT_EQ(iface->child(1)->text(QAccessible::Name), QStringLiteral("1"));
        EXPECT_EQ(iface->child(3)->role(), QAccessible::RowHeader);
        QAccessibleInterface* cell = iface->child((1 + 1) * 3 + 1 + 1);
        EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("r1c1"));
        EXPECT_EQ(iface->indexOfChild(cell), (1 + 1) * 3 + 1 + 1);
        EXPECT_EQ(cell, Fixture::cell(table, 1, 1)) << "one interface per cell";
        EXPECT_EQ(cell->tableCellInterface()->rowIndex(), 1);
        EXPECT_EQ(cell->parent(), iface);
    }
    {
        Fixture f;
        auto* tree = new QTreeView;
        f.show(tree);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(tree);
        EXPECT_EQ(iface->tableInterface()->rowCount(), 3);
        tree->expand(f.model.index(1, 0));
        EXPECT_EQ(iface->tableInterface()->rowCount(), 4) << "the child row shows";
        // Header cells, then shown rows: the child is the third row.
        QAccessibleInterface* child = iface->child((2 + 1) * 2);
        ASSERT_TRUE(child);
        EXPECT_EQ(child->text(QAccessible::Name), QStringLiteral("child"));
        EXPECT_EQ(child->role(), QAccessible::TreeItem);
        EXPECT_TRUE(Fixture::cell(tree, 1, 0)->state().expanded);
        EXPECT_EQ(Fixture::cell(tree, 3, 0)->text(QAccessible::Name), QStringLiteral("r2c0"));
        EXPECT_EQ(iface->indexOfChild(child), (2 + 1) * 2);
    }
}

// A combo box's drop-down list is read as part of the combo box, not of its popup frame.
TEST(ItemViewAccessible, AComboBoxListBelongsToItsComboBox) {
    ItemViewAccessible::install();
    QComboBox combo;
    combo.addItems({QStringLiteral("one"), QStringLiteral("two")});
    combo.show();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(combo.view());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->parent(), QAccessible::queryAccessibleInterface(&combo));
    ASSERT_EQ(list->childCount(), 2);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), QStringLiteral("two"));
    EXPECT_EQ(list->child(1)->role(), QAccessible::ListItem);
}
