// A row's colours as its view paints it. Delegates and row widgets took the selection's text
// colour of the window for a selected row: white on the light grey a list without focus is
// selected in, and a tag or symbol in a tint stayed that tint on the selection's blue.

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/RowColours.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;

// The first test asks the colour functions about style options filled in by hand; the second shows
// a real list with a widget in one row and moves the focus and the selection about. Both expect
// the fill to come from the palette group that matches the focus, and text on it to reach a
// contrast of 4.5, the AA minimum for normal text. In the second, events are processed after each
// move, before the colours are read.
TEST(RowColours, ACellsTextAndFillFollowItsViewsFocus) {
    const QPalette palette = Palette::lightAppearance();
    struct Row {
        const char* name;
        QStyle::State state;
        QPalette::ColorRole fill;
        QPalette::ColorRole text;
        QPalette::ColorGroup group;
    };
    // State_Active alone decides the group: the last two rows are both enabled and selected, and
    // the one without that flag reads its colours from Inactive.
    const Row rows[] = {
        {"plain", QStyle::State_Enabled | QStyle::State_Active, QPalette::Base, QPalette::Text,
         QPalette::Active},
        {"selected", QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Selected,
         QPalette::Highlight, QPalette::HighlightedText, QPalette::Active},
        {"selected without focus", QStyle::State_Enabled | QStyle::State_Selected,
         QPalette::Highlight, QPalette::HighlightedText, QPalette::Inactive},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStyleOptionViewItem option;
        option.palette = palette;
        option.state = row.state;
        EXPECT_EQ(RowColours::group(option), row.group);
        EXPECT_EQ(RowColours::fill(option), palette.color(row.group, row.fill));
        EXPECT_EQ(RowColours::text(option), palette.color(row.group, row.text));
        // A tint reads on the fill, whatever it is.
        EXPECT_GE(Palette::contrast(RowColours::text(option, Palette::orange()),
                                    RowColours::fill(option)),
                  4.5);
    }
}

TEST(RowColours, ARowWidgetTakesItsRowsLook) {
    const QPalette before = QApplication::palette();
    for (const QPalette& appearance : {Palette::lightAppearance(), Palette::darkAppearance()}) {
        SCOPED_TRACE(Palette::isDark(appearance) ? "dark" : "light");
        Palette::applyToApp(appearance);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* field = new QLineEdit(&window);
        auto* list = new QListWidget(&window);
        column->addWidget(field);
        column->addWidget(list);
        for (const char* name : {"reporting", "app_reader"}) {
            list->addItem(QString::fromLatin1(name));
        }
        auto* row = new QWidget;
        auto* tag = new QLabel(QStringLiteral("you"), row);
        (new QVBoxLayout(row))->addWidget(tag);
        Palette::tint(*tag, Palette::secondary(*list));
        // The list takes ownership of the row widget here, which is why it was made without a
        // parent. The item must already exist.
        list->setItemWidget(list->item(1), row);
        RowColours::follow(*list);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        // The row's own window colour has to equal the list's selection fill for the group, and
        // the tag, tinted for an unselected list, must read on that fill.
        const auto readsOn = [&](QPalette::ColorGroup group) {
            const QColor fill = list->palette().color(group, QPalette::Highlight);
            EXPECT_EQ(row->palette().color(QPalette::Window), fill);
            EXPECT_GE(Palette::contrast(tag->palette().color(QPalette::WindowText), fill), 4.5);
        };

        list->setFocus();
        list->setCurrentRow(1);
        QApplication::processEvents();
        ASSERT_TRUE(list->hasFocus());
        readsOn(QPalette::Active);

        field->setFocus();
        QApplication::processEvents();
        readsOn(QPalette::Inactive);

        // Row 1 loses the selection. Qt sets WA_SetPalette on a widget given a palette of its own,
        // so a cleared flag means the row inherits from the list again.
        list->setCurrentRow(0);
        QApplication::processEvents();
        EXPECT_FALSE(row->testAttribute(Qt::WA_SetPalette)) << "an unselected row's own again";
        EXPECT_EQ(row->palette().color(QPalette::Window), list->palette().color(QPalette::Window));
    }
    // The palette belongs to the whole process, so the one read at the start goes back for the
    // tests that follow.
    Palette::applyToApp(before);
}
