// What a screen reader reads of a combo box: Qt's own interface (Qt 6.4, Linux) named every
// combo box by its current text, so "Database" was read as "PostgreSQL".

#include "VeltoUI/controls/ComboBoxAccessible.h"
#include "VeltoUI/controls/ItemViewAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;

// Each row adds the combo to a form in a different way, and the expected names give the order of
// precedence: an accessible name set on the combo, then its form label, then the current text.
TEST(ComboBoxAccessible, ANameComesFromTheLabelNotTheValue) {
    ComboBoxAccessible::install();
    struct Row {
        const char* name;
        std::function<void(QFormLayout&, QComboBox&)> place;
        QString spoken;
    };
    // The first label is written "&Database" but spoken as "Database", so the access key marker
    // must not reach the name.
    const Row rows[] = {
        {"its form label", [](QFormLayout& form, QComboBox& c) { form.addRow("&Database", &c); },
         "Database"},
        {"its accessible name",
         [](QFormLayout& form, QComboBox& c) {
             c.setAccessibleName("Engine");
             // The label is added here too, so "Engine" shows that the accessible name wins over
             // it.
             form.addRow("Database", &c);
         },
         "Engine"},
        {"nothing that names it", [](QFormLayout& form, QComboBox& c) { form.addRow(&c); },
         "PostgreSQL"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        auto* form = new QFormLayout(&window);
        auto* combo = new QComboBox;
        combo->addItems({"PostgreSQL", "SQLite"});
        row.place(*form, *combo);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(combo);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->role(), QAccessible::ComboBox);
        EXPECT_EQ(iface->text(QAccessible::Name), row.spoken);
        EXPECT_EQ(iface->text(QAccessible::Value), "PostgreSQL");
        // The interface obtained before the change is asked again, so the value has to follow the
        // combo rather than be kept from the first reading.
        combo->setCurrentIndex(1);
        EXPECT_EQ(iface->text(QAccessible::Value), "SQLite");
        ASSERT_EQ(iface->childCount(), 1);
        EXPECT_EQ(iface->child(0)->object(), combo->view());
        // indexOfChild() has to be the inverse of child(), since a reader walks the tree in both
        // directions.
        EXPECT_EQ(iface->indexOfChild(iface->child(0)), 0);
    }
}

TEST(ComboBoxAccessible, AnEditableOneHasItsFieldAsSecondChild) {
    ComboBoxAccessible::install();
    QWidget window;
    auto* form = new QFormLayout(&window);
    auto* combo = new QComboBox;
    combo->setEditable(true);
    combo->addItem("public");
    form->addRow("Schema", combo);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(combo);
    EXPECT_EQ(iface->text(QAccessible::Name), "Schema");
    // The item list still holds only "public", so "sales" can come only from the text in the
    // field.
    combo->lineEdit()->setText("sales");
    EXPECT_EQ(iface->text(QAccessible::Value), "sales");
    ASSERT_EQ(iface->childCount(), 2);
    EXPECT_EQ(iface->child(1)->object(), combo->lineEdit());
    EXPECT_EQ(iface->indexOfChild(iface->child(1)), 1);
    EXPECT_TRUE(iface->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::showMenuAction()));
}

TEST(ComboBoxAccessible, AChoiceMadeByTheArrowsAfterThePopupWasOpenIsTheOneRead) {
    // The list kept the selection its popup had left: a reader, which reads the choice from
    // the list's selected item, announced the old choice after Down had made a new one.
    ComboBoxAccessible::install();
    // The last checks ask the list's own interface and not just the combo's, so the item view's is
    // installed as well.
    ItemViewAccessible::install();
    QWidget window;
    auto* form = new QFormLayout(&window);
    auto* combo = new QComboBox;
    combo->addItems({"PostgreSQL", "SQLite", "Redis"});
    form->addRow("Engine", combo);
    window.show();
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(combo);
    ASSERT_TRUE(iface);
    // One opening and closing, with the events handled after each, puts the list in the state
    // under test: it has been shown while "PostgreSQL" was current.
    combo->showPopup();
    QCoreApplication::processEvents();
    combo->hidePopup();
    QCoreApplication::processEvents();
    int highlighted = 0;
    // Connected only after the popup has closed, so the count covers the key press alone.
    QObject::connect(combo, &QComboBox::highlighted, [&highlighted] { ++highlighted; });
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    // Sent straight to the combo, the key needs no keyboard focus; Down moves the choice from
    // index 0 to 1.
    QCoreApplication::sendEvent(combo, &down);
    ASSERT_EQ(combo->currentText(), "SQLite");
    EXPECT_EQ(iface->text(QAccessible::Value), "SQLite");
    QAccessibleInterface* list = iface->child(0);
    ASSERT_TRUE(list && list->tableInterface());
    const QList<QAccessibleInterface*> selected = list->tableInterface()->selectedCells();
    // A list that selected "SQLite" but kept "PostgreSQL" would give 2 here.
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front()->text(QAccessible::Name), "SQLite");
    EXPECT_EQ(highlighted, 0) << "the list followed the choice without a highlight of its own";
}
