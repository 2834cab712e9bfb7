// Dialogs open within their screens: a sheet sized for a large screen lost its buttons below
// a small one's edge.

#include "VeltoUI/style/SheetFit.h"
#include "testsupport/OnScreen.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

// Checks where an opened sheet ends up, once where it can't fit and once where it can. The first
// test needs a small screen: outside a screen child it only calls runOnScreen with its own name
// for each size and returns, and the checks below run in the child. Sizes are asked for before
// open(), and events are processed before the geometry is read.
TEST(SheetFit, ASheetTallerThanItsScreenOpensWithItsButtonsOnIt) {
    // A form of 760 x 700 on a 1024 x 600 screen had Cancel and its action below the edge.
    if (!inScreenChild()) {
        for (const QSize size : {QSize(1024, 600), QSize(800, 700)}) {
            // The string is this test's suite and name, so renaming the test means changing it
            // here too.
            runOnScreen("SheetFit.ASheetTallerThanItsScreenOpensWithItsButtonsOnIt", size);
        }
        return;
    }
    QWidget window;
    const QRect free = window.screen()->availableGeometry();
    window.setGeometry(free.adjusted(0, 30, 0, 0));
    window.show();
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(&sheet);
    column->addWidget(new QPlainTextEdit(&sheet), 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &sheet);
    column->addWidget(buttons);
    sheet.resize(760, 700);
    sheet.open();
    QCoreApplication::processEvents();
    EXPECT_TRUE(free.contains(sheet.frameGeometry()))
        << sheet.frameGeometry().y() << "+" << sheet.frameGeometry().height() << " content "
        << sheet.geometry().y() << "+" << sheet.geometry().height() << " parent frame "
        << window.frameGeometry().y() << "+" << window.frameGeometry().height() << " content "
        << window.geometry().y() << "+" << window.geometry().height();
    // With the full 800 or 1024 pixels free, the minimum is 760: the width stays and only the
    // height gives way.
    EXPECT_EQ(sheet.width(), std::min(760, free.width())) << "only what didn't fit is cut";
    for (QAbstractButton* button : buttons->buttons()) {
        // The button's position is relative to its parent, while the free area is in screen
        // coordinates, so it is mapped before the two are compared.
        const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
        EXPECT_TRUE(free.contains(shown)) << button->text().toStdString();
    }
}

TEST(SheetFit, ASheetThatFitsKeepsItsSizeAndPlace) {
    QWidget window;
    window.setGeometry(100, 100, 700, 500);
    window.show();
    QDialog sheet(&window);
    sheet.resize(400, 300);
    sheet.open();
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.size(), QSize(400, 300));
    // The slack of 2 covers x and y together, for halves rounded off in centring.
    EXPECT_LE((sheet.geometry().center() - window.geometry().center()).manhattanLength(), 2)
        << "centred over its window as Qt puts it: " << sheet.geometry().x() << ","
        << sheet.geometry().y() << " over " << window.geometry().x() << ","
        << window.geometry().y();
}
