// The shared kit: colours follow the palette they're read from, text styles keep their sizes,
// and the sheet footer keeps Return away from a destructive action.

#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"

#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace velto;

// These tests read the kit's results as a user would meet them: colours from palettes and grabbed
// pixels, fonts from their metrics, and footer and label states from shown widgets. Contrast is
// measured after translucent colours are laid over their background, with 4.5 as the bar for text
// and 3.0 for symbols. Tests that change the appearance do so through the application's palette,
// which the whole process shares, and put the earlier one back at the end. Widgets are shown
// before visibility, focus or tooltips are checked.
TEST(Palette, TextStrengthsFollowThePaletteTheyAreReadFrom) {
    QPalette light;
    light.setColor(QPalette::Text, Qt::black);
    QPalette dark;
    dark.setColor(QPalette::Text, Qt::white);
    // rgb() leaves the alpha out, so this compares the base colour only; the strengths differ in
    // alpha, as the last check shows.
    EXPECT_EQ(Palette::secondary(light).rgb(), QColor(Qt::black).rgb());
    EXPECT_EQ(Palette::secondary(dark).rgb(), QColor(Qt::white).rgb());
    EXPECT_LT(Palette::tertiary(dark).alphaF(), Palette::secondary(dark).alphaF());
}

// The inactive colours were the active ones: a list that lost focus kept its selection in the
// accent, as though the keys still went there.
TEST(Palette, ASelectionLooksFocusedOnlyWhileItsViewHasFocus) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    auto* model = new QStandardItemModel(3, 1, &window);
    for (int row = 0; row < 3; ++row) {
        model->setItem(row, new QStandardItem(QStringLiteral("orders")));
    }
    auto* view = new QTableView(&window);
    view->setModel(model);
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    // Wider than the word in it, so the right end of the cell shows the bare fill that is sampled
    // below.
    view->setColumnWidth(0, 200);
    column->addWidget(field);
    column->addWidget(view);
    window.resize(240, 200);
    window.show();
    window.activateWindow();
    // hasFocus() is true only in the active window, so the window is made active before the focus
    // is moved.
    QApplication::setActiveWindow(&window);
    view->selectRow(1);
    // A point of the selected row where no text is drawn.
    const QPoint at = view->visualRect(model->index(1, 0)).topRight() + QPoint(-3, 3);
    const QPalette palette = view->palette();

    // The style shades a selection a little: near its colour is the colour.
    const auto near = [](const QColor& a, const QColor& b) {
        // The three channel differences are added up: 8 in each makes 24 and passes, 9 in each
        // makes 27 and doesn't.
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                   std::abs(a.blue() - b.blue()) <=
               24;
    };
    view->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(view->hasFocus());
    // visualRect and a grab of the viewport share the same coordinates, so the point needs no
    // mapping while one widget pixel is one image pixel.
    const QColor focused = view->viewport()->grab().toImage().pixelColor(at);
    EXPECT_TRUE(near(focused, palette.color(QPalette::Active, QPalette::Highlight)))
        << focused.name().toStdString();

    field->setFocus();
    QApplication::processEvents();
    ASSERT_FALSE(view->hasFocus());
    const QColor unfocused = view->viewport()->grab().toImage().pixelColor(at);
    EXPECT_FALSE(near(unfocused, focused)) << "the selection keeps its focused look";
    EXPECT_TRUE(near(unfocused, palette.color(QPalette::Inactive, QPalette::Highlight)))
        << unfocused.name().toStdString();
    // The text is measured against the pixel really drawn, not the palette's entry, so the style's
    // shading counts too.
    EXPECT_GE(
        Palette::contrast(palette.color(QPalette::Inactive, QPalette::HighlightedText), unfocused),
        4.5);
}

TEST(Palette, TintedTextFollowsAChangeOfAppearance) {
    // Tints were made readable once, on the light window: in dark they stayed dark text.
    const QPalette light = QApplication::palette();
    QWidget window;
    auto* caption = new QLabel(QStringLiteral("12 ms"), &window);
    // Each tint is set once, before any change of appearance. The loop below changes only the
    // application's palette, so the labels must work their colours out again by themselves.
    Palette::tint(*caption, Palette::secondary(window));
    auto* warning = new QLabel(QStringLiteral("Waiting for a lock"), &window);
    Palette::tint(*warning, Palette::orange());
    window.show();
    const auto readsOnItsWindow = [](const QLabel& label) {
        const QPalette& p = label.palette();
        // A tint can be translucent, and its contrast depends on what shows through, so it is laid
        // over the window colour first.
        return Palette::contrast(
            Palette::over(p.color(QPalette::WindowText), p.color(QPalette::Window)),
            p.color(QPalette::Window));
    };
    for (const QPalette& appearance : {Palette::darkAppearance(), Palette::lightAppearance()}) {
        Palette::applyToApp(appearance);
        SCOPED_TRACE(Palette::isDark(appearance) ? "dark" : "light");
        EXPECT_GE(readsOnItsWindow(*caption), 4.5);
        EXPECT_GE(readsOnItsWindow(*warning), 4.5);
        // The caption stays a strength of the appearance's own text colour.
        EXPECT_EQ(
            caption->palette().color(QPalette::WindowText).rgb(),
            Palette::readable(Palette::secondary(appearance), appearance.color(QPalette::Window))
                .rgb());
    }
    // Later tests read the application's palette too, so the one found at the start is put back.
    Palette::applyToApp(light);
}

TEST(StyleWidgets, ASymbolInATintIsDrawnAgainReadableInTheNewAppearance) {
    // A label's picture was fixed when set: a dark-grey symbol stayed on the dark window.
    const QPalette before = QApplication::palette();
    QWidget window;
    auto* mark = new QLabel(&window);
    // The symbol is given once as a tint, not as a finished colour; that leaves something to work
    // out again when the appearance changes.
    showSymbol(*mark, QStringLiteral("exclamationmark.triangle"),
               readableTint(Palette::secondary(window)), 16);
    QWidget* row = noteRow(QStringLiteral("Only your own sessions are shown."), &window);
    window.show();
    // The strongest contrast any drawn pixel has against the window: the symbol's colour.
    const auto strongest = [](const QLabel& label) {
        const QImage image = label.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor window = label.palette().color(QPalette::Window);
        double best = 1;
        // The search starts from 1, the lowest ratio there is. A picture with no solid pixel
        // therefore returns 1 and fails the check for 3.0.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                // Soft edges are mostly transparent and would blur the result, so only pixels with
                // an alpha above 200 of 255 count as the symbol's colour.
                if (image.pixelColor(x, y).alpha() > 200) {
                    best = std::max(
                        best,
                        Palette::contrast(Palette::over(image.pixelColor(x, y), window), window));
                }
            }
        }
        return best;
    };
    for (const QPalette& appearance : {Palette::darkAppearance(), Palette::lightAppearance()}) {
        Palette::applyToApp(appearance);
        SCOPED_TRACE(Palette::isDark(appearance) ? "dark" : "light");
        // 3.0 is the usual minimum for graphics, lower than the 4.5 asked of text.
        EXPECT_GE(strongest(*mark), 3.0);
        const auto labels = row->findChildren<QLabel*>();
        for (const QLabel* label : labels) {
            // The row also has a label for its words, which has no picture to measure.
            if (!label->pixmap().isNull()) {
                EXPECT_GE(strongest(*label), 3.0);
            }
        }
    }
    Palette::applyToApp(before);
}

TEST(Palette, TheAppearancesReadTheirOwnFaintTextAndLinks) {
    for (const QPalette& p : {Palette::lightAppearance(), Palette::darkAppearance()}) {
        for (auto role : {QPalette::Window, QPalette::Base}) {
            EXPECT_GE(Palette::contrast(p.color(QPalette::PlaceholderText), p.color(role)), 4.5);
            EXPECT_GE(Palette::contrast(p.color(QPalette::Link), p.color(role)), 4.5);
        }
    }
    EXPECT_TRUE(Palette::isDark(Palette::darkAppearance()));
    EXPECT_FALSE(Palette::isDark(Palette::lightAppearance()));
}

// The dark appearance's selection was made to read as text on the window, which left the
// white text on it at 2.9:1: every selected row read below AA there.
TEST(Palette, TheSelectionsTextReadsOnItInBothAppearances) {
    for (const QPalette& p : {Palette::lightAppearance(), Palette::darkAppearance()}) {
        SCOPED_TRACE(Palette::isDark(p) ? "dark" : "light");
        for (auto group : {QPalette::Active, QPalette::Inactive}) {
            const QColor text = p.color(group, QPalette::HighlightedText);
            const QColor selection = p.color(group, QPalette::Highlight);
            EXPECT_GE(Palette::contrast(text, selection), 4.5);
            // The style draws the current cell a shade lighter.
            EXPECT_GE(Palette::contrast(text, Palette::over(QColor(255, 255, 255, 20), selection)),
                      4.5);
        }
    }
}

TEST(StyleWidgets, DividersTakeOnePixelAndCodeFieldsKeepTheirSizeInTheFixedFamily) {
    QWidget parent;
    EXPECT_EQ(divider(&parent)->maximumHeight(), 1);
    // Without an orientation the divider is horizontal and its height is limited; a vertical one
    // limits its width.
    EXPECT_EQ(divider(&parent, Qt::Vertical)->maximumWidth(), 1);

    QLineEdit* field = monospacedField(QStringLiteral("Automatic"), &parent);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("Automatic"));
    // What the reader sees, not the fixed-pitch flag: Qt 6.4 reports that false for Noto Sans
    // Mono, whose glyphs all have one advance.
    const QFontMetricsF metrics(field->font());
    // Narrow and wide letters taking the same width is what makes columns line up.
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiii")),
              metrics.horizontalAdvance(QStringLiteral("MMMM")))
        << QFontInfo(field->font()).family().toStdString();
    // Changing the family must not change the size: the field stays as large as its parent's text.
    EXPECT_EQ(field->font().pointSizeF(), parent.font().pointSizeF());
}

TEST(Typography, PixelSizesAreTheApplicationsFamilyAtThatSize) {
    const QFont font = Typography::pixels(13, QFont::Medium);
    EXPECT_EQ(font.pixelSize(), 13);
    EXPECT_EQ(font.weight(), QFont::Medium);
    EXPECT_EQ(font.family(), Typography::family());
    // A font sized in pixels reports a point size of -1, so a monospaced copy that carried over
    // only points would lose the 13.
    EXPECT_EQ(Typography::monospaced(font).pixelSize(), 13);
}

TEST(SheetFooter, TheDefaultButtonIsTheActionUnlessItIsDestructive) {
    QWidget sheet;
    // A child on the stack is declared after its parent, so it is destroyed first and leaves the
    // parent's list of children; in the other order the parent would delete it.
    SheetFooter normal(QStringLiteral("Create"), SheetFooter::Kind::normal, &sheet);
    EXPECT_TRUE(normal.actionButton()->isDefault());
    EXPECT_FALSE(normal.cancelButton()->isDefault());

    SheetFooter destructive(QStringLiteral("Drop"), SheetFooter::Kind::destructive, &sheet);
    EXPECT_FALSE(destructive.actionButton()->isDefault());
    // An autoDefault button in a dialog becomes the default when it gets the focus, so clearing
    // the default alone would let Tab followed by Return reach the destructive action.
    EXPECT_FALSE(destructive.actionButton()->autoDefault());
    EXPECT_TRUE(destructive.cancelButton()->isDefault());
}

TEST(SheetFooter, BusyDisablesTheActionAndAnErrorShowsUntilCleared) {
    QWidget sheet;
    SheetFooter footer(QStringLiteral("Apply"), SheetFooter::Kind::normal, &sheet);
    // isVisible() is false while any ancestor is hidden, so the checks on the progress bar and the
    // error need the sheet shown.
    sheet.show();
    int triggered = 0;
    QObject::connect(&footer, &SheetFooter::actionTriggered, [&] { ++triggered; });

    footer.setBusy(true);
    EXPECT_FALSE(footer.actionButton()->isEnabled());
    EXPECT_TRUE(footer.progress()->isVisible());
    footer.setBusy(false);
    // Busy and enabled are set separately: with the work over, the action can still be off for the
    // form's own reasons.
    footer.setActionEnabled(false);
    EXPECT_FALSE(footer.actionButton()->isEnabled());
    footer.setActionEnabled(true);
    // click() does nothing on a disabled button, so the count of 1 also proves the action is back
    // on.
    footer.actionButton()->click();
    EXPECT_EQ(triggered, 1);

    footer.setError(QStringLiteral("permission denied"));
    EXPECT_TRUE(footer.errorLabel()->isVisible());
    footer.setError(QString());
    EXPECT_FALSE(footer.errorLabel()->isVisible());
}

// A label measures its text for the tooltip once it shows: text set or cut while its window
// was hidden must still be in the tooltip when it appears.
TEST(ElidedLabel, TextSetWhileHiddenIsInTheTooltipOnceShown) {
    const QString path = QStringLiteral("~/.local/share/Velto/Samples/Music Store.sqlite");
    QWidget window;
    ElidedLabel label(Qt::ElideMiddle, &window);
    label.setText(path);
    // Half the text's own width, whatever the font, so the label has to cut it.
    label.setGeometry(0, 0, label.fontMetrics().horizontalAdvance(path) / 2, 20);
    window.show();
    EXPECT_EQ(label.toolTip(), path);
    window.hide();
    // The label keeps its width, so only the text differs: "short" fits and the tooltip must go,
    // then the doubled path doesn't fit and it must return. Each change is made while hidden and
    // read after the show.
    label.setText(QStringLiteral("short"));
    window.show();
    EXPECT_TRUE(label.toolTip().isEmpty());
    window.hide();
    label.setText(path + path);
    window.show();
    EXPECT_EQ(label.toolTip(), path + path);
}

TEST(ElidedLabel, CutsWhereAskedAndKeepsTheWholeTextForReadersAndTheTooltip) {
    const QString path = QStringLiteral("~/.local/share/Velto/Samples/Music Store.sqlite");
    // keepsStart and keepsEnd say which ends of the path survive the cut; only the middle mode
    // keeps both, with the ellipsis between them.
    const struct Row {
        const char* name;
        Qt::TextElideMode mode;
        bool keepsStart;
        bool keepsEnd;
    } rows[] = {{"end", Qt::ElideRight, true, false},
                {"start", Qt::ElideLeft, false, true},
                {"middle", Qt::ElideMiddle, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget window;
        ElidedLabel label(path, row.mode, &window);
        label.setGeometry(0, 0, label.fontMetrics().horizontalAdvance(path) / 2, 20);
        window.show();
        EXPECT_TRUE(label.isCut());
        const QString shown = label.shownText();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
        // The probes are a few characters at either end, short enough to survive in half the
        // width.
        EXPECT_EQ(shown.startsWith(QStringLiteral("~/.lo")), row.keepsStart) << shown.toStdString();
        EXPECT_EQ(shown.endsWith(QStringLiteral("sqlite")), row.keepsEnd) << shown.toStdString();
        EXPECT_EQ(label.text(), path);
        EXPECT_EQ(label.toolTip(), path);
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(&label);
        ASSERT_TRUE(reader);
        // Assistive tools must get the whole path and not the shortened text on screen.
        EXPECT_EQ(reader->text(QAccessible::Name), path);
        // The minimum is the width of the ellipsis plus one pixel, so a layout can shrink this
        // label almost to nothing.
        EXPECT_EQ(label.minimumSizeHint().width(),
                  label.fontMetrics().horizontalAdvance(QChar(0x2026)) + 1)
            << "it gives way first, down to its \"…\"";

        // The size hint is for the whole text, so at that size nothing is cut and the tooltip, now
        // needless, goes.
        label.resize(label.sizeHint());
        EXPECT_FALSE(label.isCut());
        EXPECT_EQ(label.shownText(), path);
        EXPECT_TRUE(label.toolTip().isEmpty());
        // The width still fits the path once, so twice the path is cut. No resize or show follows,
        // so setText itself must measure again.
        label.setText(path + path);
        EXPECT_TRUE(label.isCut());
        EXPECT_EQ(label.toolTip(), path + path);
    }
}
