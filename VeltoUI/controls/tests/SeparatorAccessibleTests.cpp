// What a reader finds of a divider: Qt's own interface made every hairline a nameless
// "frame", listed between the controls of Settings, Review and the inspector.

#include "VeltoUI/controls/SeparatorAccessible.h"
#include "VeltoUI/style/StyleWidgets.h"

#include <QAccessible>
#include <QFrame>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace velto;

TEST(SeparatorAccessible, ADividerIsASeparatorAndOtherFramesStayFrames) {
    SeparatorAccessible::install();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    QFrame* across = divider(&window);
    QFrame* down = divider(&window, Qt::Vertical);
    auto* box = new QFrame(&window);
    box->setFrameShape(QFrame::StyledPanel);
    for (QWidget* w :
         {static_cast<QWidget*>(across), static_cast<QWidget*>(down), static_cast<QWidget*>(box)}) {
        column->addWidget(w);
    }
    for (QFrame* line : {across, down}) {
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(line);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->role(), QAccessible::Separator);
    }
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(box);
    ASSERT_TRUE(reader);
    EXPECT_NE(reader->role(), QAccessible::Separator);
}
