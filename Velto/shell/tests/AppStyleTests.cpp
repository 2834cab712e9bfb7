// The program's style: the drawn clear button and the program icon, the edges of radio
// buttons and check boxes, and snapshots of a search field with its clear button and of the
// indicators (bin/snapshots/shell) for people to look at.

#include "Velto/shell/AppStyle.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "testsupport/ViewCheck.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::expectReadableEverywhere;

namespace {

// Qt's own name for the action behind the clear button.
QAction* clearAction(QLineEdit& edit) {
    // The action exists only once the clear button has been enabled; before that the search gives
    // null, so callers check the result before using it.
    return edit.findChild<QAction*>(QStringLiteral("_q_qlineeditclearaction"));
}

} // namespace

TEST(AppStyle, ClearButtonIsDrawnForBothScales) {
    QPalette palette;
    palette.setColor(QPalette::Text, QColor(20, 40, 60));
    const QIcon icon = AppStyle::clearButtonIcon(palette);
    struct Row {
        const char* name;
        qreal scale;
    } rows[] = {{"scale 1", 1.0}, {"scale 2", 2.0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The second argument is the device pixel ratio, so at scale 2 the 16 x 16 icon comes back
        // as a 32 x 32 image.
        const QImage image = icon.pixmap(QSize(16, 16), row.scale).toImage();
        ASSERT_EQ(image.size(), QSize(16, 16) * row.scale);
        // Takes points in the icon's 16 x 16 space, so the same checks serve both scales: at(8, 3)
        // reads pixel (8, 3) at scale 1 and (16, 6) at scale 2.
        const auto at = [&](qreal x, qreal y) {
            return image.pixelColor(int(x * row.scale), int(y * row.scale));
        };
        EXPECT_EQ(at(0, 0).alpha(), 0) << "outside the disc";
        EXPECT_EQ(at(8, 8).alpha(), 0) << "the cross is cut out";
        const QColor ring = at(8, 3);
        EXPECT_GT(ring.alpha(), 80) << "the disc";
        // The mask leaves only red, green and blue: the disc may be translucent, and its alpha has
        // been checked separately.
        EXPECT_EQ(ring.rgb() & 0xffffff, QColor(20, 40, 60).rgb() & 0xffffff)
            << "in the palette's text colour";
    }
}

TEST(AppStyle, OnlyTheClearButtonIsReplaced) {
    // A widget doesn't own the style it is given, so the style is declared first and is destroyed
    // after the widget that uses it.
    AppStyle style;
    QLineEdit edit;
    // Set before the clear button is enabled, so that the action made by the next line takes its
    // icon from this style.
    edit.setStyle(&style);
    edit.setClearButtonEnabled(true);
    QAction* clear = clearAction(edit);
    ASSERT_NE(clear, nullptr);
    // QIcon has no equality operator, so the icons are compared by the pixels they render at the
    // same size.
    EXPECT_EQ(clear->icon().pixmap(16).toImage(),
              AppStyle::clearButtonIcon(edit.palette()).pixmap(16).toImage());
    // No style option is passed here: the edit is the only argument that can give the style the
    // palette which the expected icon is drawn from.
    EXPECT_EQ(style.standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton, nullptr, &edit)
                  .pixmap(16)
                  .toImage(),
              AppStyle::extensionButtonIcon(edit.palette()).pixmap(16).toImage());
    EXPECT_FALSE(style.standardIcon(QStyle::SP_DialogOkButton).isNull()) << "Fusion's own";
    EXPECT_EQ(style.baseStyle()->name(), QStringLiteral("fusion"));
}

TEST(AppStyle, ExtensionButtonIsAChevronPair) {
    QPalette palette;
    palette.setColor(QPalette::ButtonText, QColor(200, 10, 10));
    const QImage image =
        AppStyle::extensionButtonIcon(palette).pixmap(QSize(16, 16), 2.0).toImage();
    ASSERT_EQ(image.size(), QSize(32, 32));
    const auto at = [&](qreal x, qreal y) { return image.pixelColor(int(x * 2), int(y * 2)); };
    // The x of each tip in the 16 x 16 icon. Sampling a quarter unit to the left stays on the
    // stroke: 7.5 gives 7.25 and so pixel 14, 12.0 gives 11.75 and so pixel 23, both in pixel row
    // 16.
    for (const qreal tip : {7.5, 12.0}) {
        SCOPED_TRACE(tip);
        EXPECT_GT(at(tip - 0.25, 8).alpha(), 128) << "a chevron's tip";
        EXPECT_EQ(at(tip - 0.25, 8).rgb() & 0xffffff, QColor(200, 10, 10).rgb() & 0xffffff);
    }
    EXPECT_EQ(at(1, 1).alpha(), 0);
    EXPECT_EQ(at(8, 14).alpha(), 0) << "below the chevrons";
}

TEST(AppStyle, ApplicationIconAtTheWindowManagersSizes) {
    const QIcon icon = AppStyle::applicationIcon();
    // The comparison covers the order as well as the sizes, so the icon must list them from
    // smallest to largest.
    EXPECT_EQ(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {64, 64}, {128, 128}}));
    const QImage big = icon.pixmap(128).toImage();
    EXPECT_EQ(big.pixelColor(12, 64).rgb(), QColor("#2F5BD3").rgb()) << "the blue tile";
    EXPECT_EQ(big.pixelColor(1, 1).alpha(), 0) << "a clear corner";
}

TEST(AppStyle, SearchFieldSnapshot) {
    AppStyle style;
    QWidget window;
    window.setStyle(&style);
    auto* column = new QVBoxLayout(&window);
    // The empty field shows the placeholder and no clear button, the filled one shows the button,
    // so a single picture holds both states.
    for (const char* text : {"", "orders"}) {
        auto* edit = new QLineEdit;
        // A style set on the window isn't passed on to its children, so each field needs it set
        // directly.
        edit->setStyle(&style);
        edit->setPlaceholderText(QStringLiteral("Search connections"));
        edit->setAccessibleName(edit->placeholderText());
        edit->setClearButtonEnabled(true);
        edit->setText(QString::fromUtf8(text));
        edit->setFixedHeight(32);
        column->addWidget(edit);
    }
    window.resize(320, 90);
    window.show();
    QTest::qWait(400); // the clear button fades in
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/shell");
    // Saving a picture doesn't create folders. mkpath makes the missing parents too, and succeeds
    // when the folder is already there.
    QDir().mkpath(dir);
    EXPECT_TRUE(window.grab().save(dir + QStringLiteral("/search-field-clear-button.png")));
    expectReadableEverywhere(window, QStringLiteral("AppStyleTests.cpp:110"));
}

// Mended: Fusion drew the edge of an unchecked radio button or check box in a shade of the
// window (1.2:1 in the dark appearance, under 2.1:1 in the light one); a control's edge
// needs 3:1.
TEST(AppStyle, RadioButtonsAndCheckBoxesReadOnTheWindowInEitherAppearance) {
    AppStyle style;
    const double ratio = 3.0;
    for (const bool dark : {false, true}) {
        const QPalette palette = dark ? Palette::darkAppearance() : Palette::lightAppearance();
        QWidget window;
        // Unlike a style, a palette does pass from the window to its children, so both buttons
        // draw in the appearance under test.
        window.setPalette(palette);
        auto* column = new QVBoxLayout(&window);
        auto* radio = new QRadioButton(QStringLiteral("All rows"), &window);
        auto* check = new QCheckBox(QStringLiteral("Header row"), &window);
        column->addWidget(radio);
        column->addWidget(check);
        window.show();
        for (QAbstractButton* button :
             {static_cast<QAbstractButton*>(radio), static_cast<QAbstractButton*>(check)}) {
            button->setStyle(&style);
            for (const bool on : {false, true}) {
                SCOPED_TRACE(QStringLiteral("%1 %2 %3")
                                 .arg(dark ? "dark" : "light", button->metaObject()->className(),
                                      on ? "on" : "off")
                                 .toStdString());
                button->setChecked(on);
                QApplication::processEvents();
                QStyleOptionButton option;
                // Copies the button's rectangle, palette and basic state. The rectangle is what
                // the style needs to work out where the indicator lies.
                option.initFrom(button);
                const QRect indicator =
                    style.subElementRect(radio == button ? QStyle::SE_RadioButtonIndicator
                                                         : QStyle::SE_CheckBoxIndicator,
                                         &option, button);
                // Only the indicator is grabbed; with the label in the picture, its text alone
                // could reach the ratio and hide a faint edge.
                const QImage image = button->grab(indicator).toImage();
                // 1 is the contrast of a colour with itself, the lowest there is. The strongest
                // pixel is the one that counts, because smoothing leaves paler pixels along the
                // edge of even a dark line.
                double strongest = 1;
                for (int y = 0; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        strongest =
                            std::max(strongest, Palette::contrast(image.pixelColor(x, y),
                                                                  palette.color(QPalette::Window)));
                    }
                }
                EXPECT_GE(strongest, ratio);
            }
        }
        const QString dir =
            QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/shell");
        QDir().mkpath(dir);
        // The inner loop ends with the checked state, so the snapshot shows both indicators on.
        EXPECT_TRUE(window.grab().save(dir + (dark ? QStringLiteral("/indicators-dark.png")
                                                   : QStringLiteral("/indicators-light.png"))));
    }
}

TEST(AppStyle, ASelectedRowWithoutTheKeysKeepsItsIconReadable) {
    // The sidebar's selected table without the keys drew its icon white on the quiet grey
    // of the inactive selection, at about 1.3:1.
    AppStyle style;
    // The application's palette is shared by every test in the process, so it is kept here and put
    // back after the last row.
    const QPalette before = QApplication::palette();
    struct Row {
        const char* name;
        QPalette palette;
    } rows[] = {{"light", Palette::lightAppearance()}, {"dark", Palette::darkAppearance()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QApplication::setPalette(row.palette);
        QStyleOptionViewItem option;
        option.palette = row.palette;
        // Leaving out State_Active is what stands for a window without the keys: the style then
        // takes its colours from the palette's Inactive group.
        option.state = QStyle::State_Enabled | QStyle::State_Selected;
        option.rect = QRect(0, 0, 200, 24);
        // The style lays out and draws the icon and the text only when these flags announce them;
        // setting the icon alone isn't enough.
        option.features = QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
        option.icon = SymbolIcon::icon(QStringLiteral("tablecells"));
        option.decorationSize = QSize(16, 16);
        option.text = QStringLiteral("orders");
        // Extends the selection's fill beneath the icon, so that the icon is really seen against
        // the colour it is measured with below.
        option.showDecorationSelected = true;
        QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so it first gets the colour of a list's background.
        image.fill(row.palette.color(QPalette::Base));
        {
            // The inner block ends the painter before the image's pixels are read.
            QPainter painter(&image);
            style.drawControl(QStyle::CE_ItemViewItem, &option, &painter);
        }
        const QColor fill = row.palette.color(QPalette::Inactive, QPalette::Highlight);
        // Asked with the same option as the drawing, so the rectangle is the one the icon was
        // drawn in.
        const QRect icon =
            style.subElementRect(QStyle::SE_ItemViewItemDecoration, &option, nullptr);
        // An empty rectangle would give the loops nothing to visit, and the failure would look
        // like poor contrast instead of a missing icon.
        ASSERT_FALSE(icon.isEmpty());
        double best = 1.0;
        // QRect's bottom() and right() are the last pixels inside, hence <=: a 16 pixel icon with
        // its top at 4 has its bottom at 19.
        for (int y = icon.top(); y <= icon.bottom(); ++y) {
            for (int x = icon.left(); x <= icon.right(); ++x) {
                best = std::max(best, Palette::contrast(image.pixelColor(x, y), fill));
            }
        }
        EXPECT_GE(best, 4.5) << "the icon's ink on the selection";
        const QString dir =
            QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/shell");
        QDir().mkpath(dir);
        image.save(dir + QStringLiteral("/selected-row-without-keys-%1.png").arg(row.name));
    }
    QApplication::setPalette(before);
}

TEST(AppStyle, TheChosenSegmentOfASwitchReadsAsChosenInEitherAppearance) {
    // In dark, Fusion's darker fill for the checked "Data" made "Structure" look chosen.
    AppStyle style;
    struct Row {
        const char* name;
        QPalette palette;
    } rows[] = {{"light", Palette::lightAppearance()}, {"dark", Palette::darkAppearance()}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget strip;
        strip.setStyle(&style);
        strip.setPalette(row.palette);
        auto* layout = new QHBoxLayout(&strip);
        layout->setSpacing(0);
        // A button group is exclusive by default, so checking one segment unchecks the other. It
        // doesn't own the buttons; the strip does.
        QButtonGroup group;
        QToolButton* buttons[2] = {};
        int i = 0;
        for (const char* label : {"Data", "Structure"}) {
            auto* b = new QToolButton(&strip);
            b->setStyle(&style);
            b->setText(QString::fromLatin1(label));
            b->setCheckable(true);
            b->setMinimumWidth(80);
            group.addButton(b);
            layout->addWidget(b);
            buttons[i++] = b;
        }
        buttons[0]->setChecked(true);
        strip.resize(200, 40);
        strip.show();
        // Lets the layout place the buttons first, since fillOf relies on their geometry to find
        // its pixels in the grabbed picture.
        QCoreApplication::processEvents();
        const QImage image = strip.grab().toImage();
        const auto fillOf = [&](QToolButton* b) {
            // Five pixels in from the left edge at mid-height: past the border and short of the
            // centred label, so the plain fill is read.
            return image.pixelColor(b->geometry().left() + 5, b->geometry().center().y());
        };
        const QColor chosen = fillOf(buttons[0]), other = fillOf(buttons[1]);
        const QColor accent = row.palette.color(QPalette::Highlight);
        // Measures hue, not lightness: blue minus red, with the sign turned round for an accent
        // with more red than blue. With a blue accent, a fill of (60, 80, 140) scores 80 while any
        // neutral grey scores 0, so a segment that is merely darker or lighter can't pass as
        // chosen.
        const auto towardAccent = [&](const QColor& c) {
            return (c.blue() - c.red()) * (accent.blue() - accent.red() > 0 ? 1 : -1);
        };
        // The margin of 30 keeps a barely visible tint from counting as chosen.
        EXPECT_GT(towardAccent(chosen), towardAccent(other) + 30)
            << "the chosen segment carries the accent";
        const QString dir =
            QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/shell");
        QDir().mkpath(dir);
        image.save(dir + QStringLiteral("/data-structure-switch-%1.png").arg(row.name));
        expectReadableEverywhere(strip, QStringLiteral("AppStyleTests.cpp:switch"));
    }
}
