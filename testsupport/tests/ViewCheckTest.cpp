// The readers' check finds each kind of fault it is for, and passes a view that reads well.

#include "testsupport/ViewCheck.h"

#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/style/DrawnText.h"
#include "VeltoUI/style/Palette.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velto::test {
namespace {

// A badge painter that cuts its word to the cell, as the monitor's State column once did.
class BadgeDelegate : public QStyledItemDelegate, public DrawnCellTexts {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Paints the same string that drawnTexts reports. The view check goes by that report, so a
    // change to what is drawn here has to go through shown() or the report no longer matches the
    // picture.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->drawText(option.rect, shown(option, index));
    }
    // Hands over the cell's whole text beside the text as painted. In a 30 px column "active" is
    // shortened and the two differ, which badgeCutToItsCell expects as a cut; at 120 px they are
    // equal and badgeWhole passes.
    QList<DrawnText> drawnTexts(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const override {
        return {DrawnText{index.data().toString(), shown(option, index), option.rect, option.font,
                          option.palette.color(QPalette::Text),
                          option.palette.color(QPalette::Base), false}};
    }

private:
    // One place decides the shortening for both the painting and the report. elidedText gives the
    // text back unchanged where it fits the cell's width, so a wide cell needs no branch of its
    // own.
    static QString shown(const QStyleOptionViewItem& option, const QModelIndex& index) {
        return option.fontMetrics.elidedText(index.data().toString(), Qt::ElideRight,
                                             option.rect.width());
    }
};

// A one-column table of `texts` in `width` px, in the window's column.
QTableView* table(QWidget& w, QVBoxLayout& c, const QStringList& texts, int width) {
    // The window is the parent of both the model and the view, and setItem hands each item to the
    // model, so the whole table goes when the test's window does.
    auto* model = new QStandardItemModel(int(texts.size()), 1, &w);
    for (int row = 0; row < texts.size(); ++row) {
        model->setItem(row, new QStandardItem(texts[row]));
    }
    auto* view = new QTableView(&w);
    view->setModel(model);
    // A case allows just one fault, and a view without a name is a fault of its own (see
    // listWithoutAName). The name given here leaves the cell as the single thing a table case can
    // be faulted for.
    view->setAccessibleName(QStringLiteral("Sessions"));
    // With the headers showing, the model's default section numbers would be further texts beside
    // the cell under test.
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    view->setColumnWidth(0, width);
    c.addWidget(view);
    return view;
}

// A symbol stand-in: a filled square in `colour`.
QPixmap square(const QColor& colour) {
    // A new pixmap's pixels are undefined until filled, so the transparent fill has to come before
    // the square. The square leaves 3 px clear on each side (3 + 10 + 3 = 16), which gives the
    // symbol an edge against whatever it is drawn on.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.fillRect(3, 3, 10, 10, colour);
    return pixmap;
}

// One row of the suite. `build` puts widgets into an empty window and its column before the window
// is shown; `fault` is the word a fault's message begins with, up to its colon. The name also
// becomes the test's name, so it has to be unique and made of letters, digits and underscores.
struct Case {
    const char* name;
    std::function<void(QWidget&, QVBoxLayout&)> build;
    const char* fault; // the kind found, or "" for none
};

class ViewCheckCases : public ::testing::TestWithParam<Case> {};

// Builds the case into a fresh 240 by 200 window, shows it, lets the check read it and compares
// the outcome with the one kind expected. What a case leaves unset, such as a width, comes from
// this window and its column.
TEST_P(ViewCheckCases, FindsWhatItIsFor) {
    QWidget window;
    window.resize(240, 200);
    auto* column = new QVBoxLayout(&window);
    GetParam().build(window, *column);
    // The stretch takes the height the built widgets don't ask for, so a label keeps its own
    // height instead of being spread over the window.
    column->addStretch();
    window.show();
    // Settles any layout still pending, so the check reads the widgets at their final places.
    window.layout()->activate();
    ViewCheckOptions options;
    // The further readings are on for the whole suite, not just for the icon and text editor
    // cases, so a case that expects no fault has to pass them too.
    options.icons = true;
    options.documents = true;
    const QStringList faults = viewFaults(window, options);
    const QString expected = QString::fromLatin1(GetParam().fault);
    if (expected.isEmpty()) {
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    } else {
        // Exactly one fault: a second would mean that the check reports one flaw twice or that the
        // case has a flaw it wasn't built for. Stopping here also keeps first() off an empty list.
        ASSERT_EQ(faults.size(), 1) << faults.join(QLatin1Char('\n')).toStdString();
        // The colon belongs to the match, so the kind has to be the message's whole first word and
        // not just the start of a longer one.
        EXPECT_TRUE(faults.first().startsWith(expected + QLatin1Char(':')))
            << faults.first().toStdString();
    }
}

// Far wider than the 240 px window on one line, so the same text serves the cases that cut it and
// those that wrap it. The cases read it when a test runs, by which time it has been initialised.
const QString longText = QStringLiteral(
    "An index built concurrently can't be created inside a transaction. Commit the open "
    "transaction, or build it normally.");

INSTANTIATE_TEST_SUITE_P(
    Kinds, ViewCheckCases,
    ::testing::Values(
        Case{"fits",
             [](QWidget& w, QVBoxLayout& c) { c.addWidget(new QLabel("Reconnected.", &w)); }, ""},
        Case{"cutWithoutEllipsis",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* label = new QLabel(longText, &w);
                 // A label that doesn't wrap asks for its whole text as its least width, and the
                 // layout would widen the window to grant it. The Ignored policy drops that
                 // demand, so the label stays as narrow as the window and loses the end of its
                 // text.
                 label->setMinimumWidth(1);
                 label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                 c.addWidget(label);
             },
             "cut"},
        Case{"wrapsIntoItsRoom",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* label = new QLabel(longText, &w);
                 // The counterpart of cutWithoutEllipsis: the same text in the same window, but
                 // the wrapped label grows downwards as it narrows, so nothing is lost.
                 label->setWordWrap(true);
                 c.addWidget(label);
             },
             ""},
        Case{"wrapsAtZeroWidthBreaks",
             [](QWidget& w, QVBoxLayout& c) {
                 // One word wider than the window, with break opportunities after each "_".
                 auto* label = new QLabel(
                     QStringLiteral("order_\u200Bline_\u200Bitems_\u200Border_\u200Bid_\u200B"
                                    "product_\u200Bid_\u200Bcustomer_\u200Bid_\u200Bkey"),
                     &w);
                 // Line breaking may use the U+200B marks, so the lines fit the window. A check
                 // that measured the run between ordinary spaces would take it for one word too
                 // wide to fit and report a cut.
                 label->setWordWrap(true);
                 c.addWidget(label);
             },
             ""},
        Case{"wrapsIntoOneLineBox",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* label = new QLabel(longText, &w);
                 label->setWordWrap(true);
                 // The width is enough for wrapping but the height holds one line, so what is lost
                 // is everything below the first line. The cut has to be found by height, since no
                 // line runs past the side.
                 label->setFixedHeight(label->fontMetrics().height());
                 c.addWidget(label);
             },
             "cut"},
        Case{"elided",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* label = new QLabel(&w);
                 label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
                 label->setFixedWidth(120);
                 // Shortened to the same 120 px the label is fixed at, so the text the label holds
                 // ends in an ellipsis and fits. The ellipsis tells a reader that more follows,
                 // which is why this passes where cutWithoutEllipsis does not.
                 label->setText(label->fontMetrics().elidedText(longText, Qt::ElideRight, 120));
                 c.addWidget(label);
             },
             ""},
        // A segment of a picker is a radio drawn as a push button; as wide as a push button
        // for its text, its sections' labels were taken for cut.
        Case{"segmentAsWideAsAPushButton",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* segment = new SegmentButton(QStringLiteral("Constraints  12"), &w);
                 // The segment gets precisely the width it asks for itself. Being a radio button
                 // by type, it would seem too narrow if the check set aside room for an indicator
                 // that it doesn't draw.
                 segment->setFixedWidth(segment->sizeHint().width());
                 c.addWidget(segment, 0, Qt::AlignLeft);
             },
             ""},
        Case{"segmentNarrowerThanItsText",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* segment = new SegmentButton(QStringLiteral("Constraints  12"), &w);
                 // Half of the text's own advance can't hold the text, whatever padding the
                 // segment has. The expected kind is "cut" alone; segmentSqueezedUnderItsLeastSize
                 // covers the milder case in which the text still fits.
                 segment->setFixedWidth(segment->fontMetrics().horizontalAdvance(
                                            segment->text()) / 2);
                 c.addWidget(segment, 0, Qt::AlignLeft);
             },
             "cut"},
        Case{"radioWithoutRoomForItsIndicator",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* radio = new QRadioButton(QStringLiteral("Constraints  12"), &w);
                 // The same words as in the segment cases, on a real radio button. The 4 px beyond
                 // the text are too few for the indicator and its gap, so here the indicator's
                 // room does have to be counted.
                 radio->setFixedWidth(radio->fontMetrics().horizontalAdvance(radio->text()) + 4);
                 c.addWidget(radio, 0, Qt::AlignLeft);
             },
             "cut"},
        Case{"emptyFamily",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* label = new QLabel("Activity", &w);
                 QFont font;
                 font.setFamily(QString());
                 font.setStyleHint(QFont::Serif);
                 // With the family and the family list both emptied, the font names no face at
                 // all, and the serif hint is what remains to choose one by.
                 font.setFamilies({});
                 label->setFont(font);
                 c.addWidget(label);
             },
             "font"},
        // The toolbar's titles were set so, and drew in a serif fallback.
        Case{"emptyFamilyAsTheToolbarSetIt",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* label = new QLabel("Activity", &w);
                 // Starts from the label's own font, so its size and weight stay and the family
                 // alone is emptied. Unlike emptyFamily it doesn't clear the family list by a call
                 // of its own, so both ways of arriving at an unnamed font are covered.
                 QFont font = label->font();
                 font.setFamily(QString());
                 font.setStyleHint(QFont::AnyStyle);
                 label->setFont(font);
                 c.addWidget(label);
             },
             "font"},
        Case{"glyphNoFontDraws",
             [](QWidget& w, QVBoxLayout& c) {
                 // The first character is U+24D8, a circled small i. The case depends on the fonts
                 // of the test run lacking it: with a font at hand that draws it, no fault would
                 // be found and the case would fail.
                 c.addWidget(new QLabel(QStringLiteral("\u24D8 2 rows skipped"), &w));
             },
             "glyph"},
        Case{"widerThanAScrollAreaThatDoesntScrollSideways",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* area = new QScrollArea(&w);
                 area->setAccessibleName(QStringLiteral("Notes"));
                 area->setWidgetResizable(true);
                 // A resizable content widget follows the viewport's width, but not below its own
                 // least width, which here is the whole unwrapped text. With the bar switched off
                 // there is nothing on screen to bring the overflow into view.
                 area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                 auto* content = new QWidget(area);
                 auto* column = new QVBoxLayout(content);
                 column->addWidget(new QLabel(longText, content));
                 area->setWidget(content);
                 c.addWidget(area);
             },
             "cut"},
        // The import sheet's column mapping: the keys stopped at it and a reader heard nothing.
        Case{"aScrollAreaTheKeysStopAtWithNoName",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* area = new QScrollArea(&w);
                 // The label inside is short and fits, and the area differs from the one in the
                 // case before by having no accessible name. A scroll area accepts keyboard focus
                 // by default, so it needs a name even though its content has text.
                 area->setWidgetResizable(true);
                 auto* content = new QWidget(area);
                 auto* column = new QVBoxLayout(content);
                 column->addWidget(new QLabel(QStringLiteral("In the file"), content));
                 area->setWidget(content);
                 c.addWidget(area);
             },
             "name"},
        // The empty workspace's column, fixed at its widest row, in a narrower pane beside
        // the sidebar and the inspector: its texts ran past the pane's side.
        Case{"columnWiderThanThePaneThatHoldsIt",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* pane = new QWidget(&w);
                 pane->setFixedSize(200, 40);
                 auto* column = new QWidget(pane);
                 // The pane has no layout, so these sizes stay as set. The label fits its direct
                 // parent (320 px in 320 px), and the cut appears only when the check goes one
                 // level further up, to the pane that ends at 200 px.
                 column->setGeometry(0, 0, 320, 40);
                 auto* label =
                     new QLabel(QStringLiteral("Jump to any table or view by its name"), column);
                 label->setGeometry(0, 0, 320, 20);
                 c.addWidget(pane);
             },
             "cut"},
        // A label's box may run past its parent where its text doesn't.
        Case{"shortTextInABoxWiderThanThePane",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* pane = new QWidget(&w);
                 pane->setFixedSize(200, 40);
                 auto* label = new QLabel(QStringLiteral("Couldn’t refresh"), pane);
                 // The box ends at 320 px, past the pane's 200 px, while the text stops short of
                 // the edge. Judged by the label's geometry this would be a false find; the extent
                 // of the text is what counts.
                 label->setGeometry(0, 0, 320, 20);
                 c.addWidget(pane);
             },
             ""},
        Case{"iconButtonWithoutName",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* button = new QToolButton(&w);
                 // No text, tool tip or accessible name is set, so a screen reader has nothing to
                 // say for the button.
                 button->setToolButtonStyle(Qt::ToolButtonIconOnly);
                 c.addWidget(button);
             },
             "name"},
        Case{"comboNamedByItsLabel",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* label = new QLabel("Format:", &w);
                 auto* combo = new QComboBox(&w);
                 combo->addItem("CSV");
                 // The buddy link is what names the combo. Label and combo are both children of
                 // the window, and that matters: comboWhoseLabelLiesInAnotherParent has the same
                 // link and fails.
                 label->setBuddy(combo);
                 c.addWidget(label);
                 c.addWidget(combo);
             },
             ""},
        Case{"comboNamedByItsValue",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* combo = new QComboBox(&w);
                 // "CSV" tells which choice is made, not what the choice is about, so the value
                 // shown must not be accepted as a name.
                 combo->addItem("CSV");
                 c.addWidget(combo);
             },
             "name"},
        Case{"comboNamedByItsAccessibleName",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* combo = new QComboBox(&w);
                 combo->addItem("CSV");
                 combo->setAccessibleName("Format");
                 c.addWidget(combo);
             },
             ""},
        // A label names only a sibling: the check took a buddy anywhere in the window.
        Case{"comboWhoseLabelLiesInAnotherParent",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* label = new QLabel("Format:", &w);
                 auto* row = new QWidget(&w);
                 auto* combo = new QComboBox(row);
                 combo->addItem("CSV");
                 (new QHBoxLayout(row))->addWidget(combo);
                 // The same link as in comboNamedByItsLabel. The combo's parent is `row` while the
                 // label's is the window, and this difference alone turns a pass into a fault.
                 label->setBuddy(combo);
                 c.addWidget(label);
                 c.addWidget(row);
             },
             "name"},
        Case{"listWithoutAName",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* list = new QListWidget(&w);
                 list->addItem("orders");
                 c.addWidget(list);
             },
             "name"},
        Case{"textWithoutAName",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* text = new QPlainTextEdit("UPDATE orders SET paid = true;", &w);
                 // Read-only text can still take the focus to be read and copied, so it is
                 // expected to have a name like an editable field.
                 text->setReadOnly(true);
                 c.addWidget(text);
             },
             "name"},
        Case{"lowContrast",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* label = new QLabel("No snapshot could be read", &w);
                 QPalette palette = label->palette();
                 // darker(115) divides the colour's brightness by 1.15, so a window grey of 230
                 // would give text of 200: still visible to a test that looks for any difference,
                 // but far too close to be read.
                 palette.setColor(QPalette::WindowText,
                                  palette.color(QPalette::Window).darker(115));
                 label->setPalette(palette);
                 c.addWidget(label);
             },
             "contrast"},
        Case{"noticeOverAButton",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* button = new QPushButton("Sessions", &w);
                 c.addWidget(button);
                 // The notice is a child of the window but not in its column, so the layout leaves
                 // it where move() puts it. Filling its background and raising it make it hide the
                 // button below instead of mixing with it; adjustSize gives it its text's size
                 // first.
                 auto* notice = new QLabel("Connection lost. Reconnecting…", &w);
                 notice->setAutoFillBackground(true);
                 notice->adjustSize();
                 notice->move(10, 12);
                 notice->raise();
             },
             "covered"},
        Case{"buttonsPastTheirScrollerWithoutABar",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* scroll = new QScrollArea(&w);
                 scroll->setAccessibleName(QStringLiteral("Columns"));
                 // The four buttons side by side need more than the viewport's width, and the row
                 // can't shrink below their least sizes. With no bar to show that there is more,
                 // the buttons past the edge count as cut.
                 scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                 scroll->setWidgetResizable(true);
                 auto* row = new QWidget(scroll);
                 auto* buttons = new QHBoxLayout(row);
                 for (const char* name : {"id", "customer_id", "status", "placed_at"}) {
                     auto* button = new QPushButton(QString::fromLatin1(name), row);
                     // The buttons and the scroller have names, so the missing bar stays the one
                     // fault to find.
                     button->setAccessibleName(QString::fromLatin1(name));
                     buttons->addWidget(button);
                 }
                 scroll->setWidget(row);
                 c.addWidget(scroll);
             },
             "cut"},
        // The workspace's tab strip: no bar, but the wheel and a change of tab scroll it.
        Case{"stripThatScrollsSidewaysWithoutABar",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* scroll = new QScrollArea(&w);
                 scroll->setAccessibleName(QStringLiteral("Tabs"));
                 scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                 // This property is how a view tells the check that it scrolls sideways by other
                 // means than a bar. It separates this passing case from the one before, so a
                 // strip that sets it must really bring its hidden part into view.
                 scroll->setProperty("scrollsSideways", true);
                 scroll->setWidgetResizable(true);
                 auto* row = new QWidget(scroll);
                 auto* tabs = new QHBoxLayout(row);
                 for (const char* name : {"albums.sql", "customers", "invoice_lines", "tracks"}) {
                     tabs->addWidget(new QLabel(QString::fromLatin1(name), row));
                 }
                 scroll->setWidget(row);
                 scroll->setFixedWidth(120);
                 c.addWidget(scroll);
             },
             ""},
        Case{"statementsToBeScrolled",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* preview = new QTextEdit(&w);
                 preview->setReadOnly(true);
                 preview->setAccessibleName("Statements");
                 preview->setPlainText(QStringLiteral(
                     "ALTER ROLE app_reader LOGIN;\nGRANT reporting TO app_reader;\n"
                     "ALTER ROLE app_reader CONNECTION LIMIT 5;\nCOMMENT ON ROLE app_reader "
                     "IS 'reads';"));
                 // The text holds four statements on lines of their own, and the box is two lines
                 // high, less its frame and margins. Being able to scroll to the rest doesn't
                 // excuse it: a read-only preview that hides half of its statements is expected as
                 // a cut.
                 preview->setFixedHeight(preview->fontMetrics().lineSpacing() * 2);
                 c.addWidget(preview);
             },
             "cut"},
        Case{"cellElidedWithEllipsis",
             [](QWidget& w, QVBoxLayout& c) {
                 // The table is left in its default elide mode, so the style ends the shortened
                 // text with an ellipsis, which passes just as the elided label does.
                 table(w, c, {QStringLiteral("Client: ClientRead, waiting for the next command")},
                       60);
             },
             ""},
        Case{"cellCutWithoutEllipsis",
             [](QWidget& w, QVBoxLayout& c) {
                 QTableView* view = table(w, c, {QStringLiteral("2024-03-18 14:22:07")}, 60);
                 // Both settings are needed. ElideNone takes the ellipsis away, and with word wrap
                 // on the text could still break at the space between date and time.
                 view->setTextElideMode(Qt::ElideNone);
                 view->setWordWrap(false);
             },
             "cut"},
        Case{"cellTooLow",
             [](QWidget& w, QVBoxLayout& c) {
                 QTableView* view = table(w, c, {QStringLiteral("active")}, 120);
                 // The header's least section size is lowered first, so it can't hold the row
                 // above the half line asked for. The column is wide enough, which leaves the
                 // height as the only reason for the fault.
                 view->verticalHeader()->setMinimumSectionSize(1);
                 view->setRowHeight(0, view->fontMetrics().height() / 2);
             },
             "cut"},
        Case{"cellFaintOnItsRow",
             [](QWidget& w, QVBoxLayout& c) {
                 QTableView* view = table(w, c, {QStringLiteral("idle")}, 120);
                 // The colour is the cell's own, set through the model, and the table's palette
                 // stays readable. On a white row 0xdddddd gives a contrast ratio of about 1.4, so
                 // the check has to look at the item's foreground and not just at the palette.
                 view->model()->setData(view->model()->index(0, 0), QColor(0xdd, 0xdd, 0xdd),
                                        Qt::ForegroundRole);
             },
             "contrast"},
        Case{"badgeCutToItsCell",
             [](QWidget& w, QVBoxLayout& c) {
                 QTableView* view = table(w, c, {QStringLiteral("active")}, 30);
                 view->setItemDelegate(new BadgeDelegate(view));
                 // Its text is the cell's, not the selection's.
                 view->setSelectionMode(QAbstractItemView::NoSelection);
             },
             "cut"},
        Case{"badgeWhole",
             [](QWidget& w, QVBoxLayout& c) {
                 QTableView* view = table(w, c, {QStringLiteral("active")}, 120);
                 view->setItemDelegate(new BadgeDelegate(view));
                 // Its text is the cell's, not the selection's.
                 view->setSelectionMode(QAbstractItemView::NoSelection);
             },
             ""},
        Case{"iconFaintOnItsButton",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* button = new QToolButton(&w);
                 // An auto-raise button at rest draws no panel, so the icon lies directly on the
                 // window's colour, the one it was made only slightly darker than.
                 button->setAutoRaise(true);
                 button->setAccessibleName("Refresh");
                 button->setIcon(QIcon(square(w.palette().color(QPalette::Window).darker(112))));
                 c.addWidget(button);
             },
             "icon"},
        Case{"iconThatReads",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* button = new QToolButton(&w);
                 button->setAutoRaise(true);
                 button->setAccessibleName("Refresh");
                 // The same button as in iconFaintOnItsButton with just the square's colour
                 // changed, which shows that the fault there comes from the contrast and not from
                 // the button.
                 button->setIcon(QIcon(square(w.palette().color(QPalette::WindowText))));
                 c.addWidget(button);
             },
             ""},
        Case{"decorativePictureFaint",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* tile = new QLabel(&w);
                 tile->setPixmap(square(w.palette().color(QPalette::Window).darker(112)));
                 // The square is as faint as the one in iconFaintOnItsButton, and this property is
                 // what excuses it. It is meant for pictures that carry no information; set on a
                 // meaningful symbol it would hide a real fault.
                 tile->setProperty("decorative", true);
                 c.addWidget(tile);
             },
             ""},
        Case{"itemIconFaint",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* list = new QListWidget(&w);
                 list->setAccessibleName("Tables");
                 // Derived from Base rather than Window, since a list draws its items on Base. The
                 // text "orders" reads well, so the icon has to be judged separately from its
                 // item's text.
                 const QColor faint = list->palette().color(QPalette::Base).darker(110);
                 new QListWidgetItem(QIcon(square(faint)), "orders", list);
                 c.addWidget(list);
             },
             "icon"},
        Case{"highlightedTextTooFaint",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* edit = new QPlainTextEdit("SELECT 1", &w);
                 edit->setAccessibleName("Query");
                 QTextLayout::FormatRange keyword;
                 keyword.start = 0;
                 keyword.length = 6;
                 keyword.format.setForeground(edit->palette().color(QPalette::Base).darker(115));
                 // The colour is put on the block's layout, where a syntax highlighter puts its
                 // own, and the document's character formats stay as they were. The six characters
                 // from 0 are "SELECT"; the rest of the line keeps the palette's colour.
                 edit->document()->firstBlock().layout()->setFormats({keyword});
                 c.addWidget(edit);
             },
             "contrast"},
        // Mended: choices that followed only a click showed a reader's toggle undone.
        Case{"checkableButtonFollowsOnlyClicks",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* box = new QCheckBox("Column names in the first line", &w);
                 // setChecked() and other changes of state that aren't clicks emit toggled but not
                 // clicked, so a handler on clicked alone misses them. The handler is empty
                 // because the connection itself is what counts here.
                 QObject::connect(box, &QCheckBox::clicked, &w, [] {});
                 c.addWidget(box);
             },
             "choice"},
        Case{"groupFollowsOnlyClicks",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* group = new QButtonGroup(&w);
                 for (const char* text : {"Automatically", "Manually"}) {
                     auto* segment = new SegmentButton(QString::fromLatin1(text), &w);
                     group->addButton(segment);
                     c.addWidget(segment);
                 }
                 // The connection is on the group, and the buttons have none of their own, so the
                 // check has to look from a button to its group to find this.
                 QObject::connect(group, &QButtonGroup::idClicked, &w, [] {});
             },
             "choice"},
        Case{"choicesFollowTheirState",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* box = new QCheckBox("Column names in the first line", &w);
                 QObject::connect(box, &QCheckBox::toggled, &w, [] {});
                 // A click on the current choice may choose it again, beside its toggle.
                 auto* again = new QToolButton(&w);
                 again->setText("Dark");
                 again->setCheckable(true);
                 // A click handler is accepted here because a toggled handler stands beside it:
                 // the state is followed, and the click adds to it.
                 QObject::connect(again, &QToolButton::clicked, &w, [] {});
                 QObject::connect(again, &QToolButton::toggled, &w, [] {});
                 auto* group = new QButtonGroup(&w);
                 auto* segment = new SegmentButton("Keys Only", &w);
                 group->addButton(segment);
                 // idToggled is the group's counterpart of toggled, so the segment passes without
                 // a connection of its own.
                 QObject::connect(group, &QButtonGroup::idToggled, &w, [] {});
                 // A push button that isn't checkable has nothing but its click.
                 auto* push = new QPushButton("Grant", &w);
                 QObject::connect(push, &QPushButton::clicked, &w, [] {});
                 for (QWidget* widget : {static_cast<QWidget*>(box), static_cast<QWidget*>(again),
                                         static_cast<QWidget*>(segment),
                                         static_cast<QWidget*>(push)}) {
                     c.addWidget(widget);
                 }
             },
             ""},
        Case{"hiddenChoiceFollowsOnlyClicks",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* box = new QCheckBox("Clean", &w);
                 QObject::connect(box, &QCheckBox::clicked, &w, [] {});
                 c.addWidget(box);
                 // Hidden explicitly, so showing the window doesn't bring the box back. The fault
                 // is expected all the same: how a choice is wired doesn't depend on whether it is
                 // on screen at the moment.
                 box->hide();
             },
             "choice"},
        // A layout given less room than a switch needs squeezed its segments under their
        // least size: "al Tir | e per | Calls" at 800 px with the inspector.
        Case{"segmentSqueezedUnderItsLeastSize",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* segment = new SegmentButton("Calls", &w);
                 // The text fits with 4 px to spare, so this isn't a cut; what is missing is the
                 // segment's padding. A width of half the text, as in segmentNarrowerThanItsText,
                 // is reported as a cut instead.
                 segment->setFixedWidth(segment->fontMetrics().horizontalAdvance("Calls") + 4);
                 c.addWidget(segment);
             },
             "squeezed"},
        Case{"segmentWhole",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* segment = new SegmentButton("Calls", &w);
                 c.addWidget(segment, 0, Qt::AlignLeft);
             },
             ""},
        // An 80 px name field with room beside it showed "public.stomers", scrolled to its end:
        // a frameless field that reads as a title.
        Case{"fieldCutByItsBox",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* field = new QLineEdit("public.customers", &w);
                 field->setAccessibleName("Name");
                 // Without its frame the field looks like plain text, and nothing hints that it
                 // can be scrolled. This line is what separates the case from
                 // framedFieldScrollsItsText, which has the same text at the same 80 px and
                 // passes.
                 field->setFrame(false);
                 field->setFixedWidth(80);
                 c.addWidget(field);
             },
             "cut"},
        // A framed field scrolls what the user typed, as any field does.
        Case{"framedFieldScrollsItsText",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* field = new QLineEdit("public.customers", &w);
                 field->setAccessibleName("Filter");
                 field->setFixedWidth(80);
                 c.addWidget(field);
             },
             ""},
        Case{"fieldThatFits",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* field = new QLineEdit("public.customers", &w);
                 field->setAccessibleName("Name");
                 c.addWidget(field);
             },
             ""},
        // Statements wrapped to a width wider than the pane that shows them: each line had to
        // be scrolled across to be read.
        Case{"wrapsWiderThanItsScrollArea",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* area = new QScrollArea(&w);
                 area->setAccessibleName(QStringLiteral("Statements"));
                 // Made without a parent; setWidget hands it to the scroll area, which deletes it.
                 auto* content = new QWidget;
                 auto* column = new QVBoxLayout(content);
                 auto* label = new QLabel(longText, content);
                 label->setWordWrap(true);
                 column->addWidget(label);
                 // The label wraps to nearly 600 px inside a window of 240 px. No text is lost
                 // within its parent and the sideways bar is available, so the fault lies in the
                 // wrapping width being larger than the viewport.
                 content->setFixedWidth(600);
                 area->setWidget(content);
                 c.addWidget(area);
             },
             "cut"},
        // Facts pushed past the header's edge were drawn nowhere and read by nobody.
        Case{"textWhollyOutsideItsParent",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* box = new QWidget(&w);
                 box->setFixedSize(100, 30);
                 auto* fact = new QLabel("Owner", box);
                 // The label starts at 120 px and its parent ends at 100 px, so no pixel of it is
                 // painted. A check that skipped widgets with nothing visible would pass over this
                 // one, although nobody has hidden it.
                 fact->setGeometry(120, 0, 60, 20);
                 c.addWidget(box);
             },
             "cut"},
        Case{"wrapsInsideItsScrollArea",
             [](QWidget& w, QVBoxLayout& c) {
                 auto* area = new QScrollArea(&w);
                 area->setAccessibleName(QStringLiteral("Statements"));
                 // Resizing makes the content take the viewport's width, so the label wraps to
                 // what can be seen. That is the difference from wrapsWiderThanItsScrollArea,
                 // whose content keeps a fixed 600 px.
                 area->setWidgetResizable(true);
                 area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
                 auto* content = new QWidget;
                 auto* column = new QVBoxLayout(content);
                 auto* label = new QLabel(longText, content);
                 label->setWordWrap(true);
                 column->addWidget(label);
                 area->setWidget(content);
                 c.addWidget(area);
             },
             ""}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Draws a row's panel as the style does, then its text in the pen `pen` gives for the row.
class PenDelegate : public QStyledItemDelegate {
public:
    using Pen = std::function<QColor(const QStyleOptionViewItem&)>;
    PenDelegate(Pen pen, QObject* parent) : QStyledItemDelegate(parent), m_pen(std::move(pen)) {}
    // Splits the drawing in two: the style paints the row's background and selection, and the text
    // follows in a colour that the style has no say in. This lets a test give a selected row a
    // text colour that doesn't suit its panel.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyleOptionViewItem panel = option;
        initStyleOption(&panel, index);
        // Without this the style would draw the text as well, and the copy in the test's pen would
        // lie over it. initStyleOption fills the text in, so the clearing has to come after it.
        panel.text.clear();
        option.widget->style()->drawControl(QStyle::CE_ItemViewItem, &panel, painter,
                                            option.widget);
        painter->setPen(m_pen(option));
        painter->drawText(option.rect.adjusted(4, 0, 0, 0), Qt::AlignVCenter,
                          index.data().toString());
    }

private:
    Pen m_pen;
};

// The selection's text colour of the window, as the compare list's rows did: white on the
// light grey of a list without focus.
QColor windowColours(const QStyleOptionViewItem& option) {
    // Names no colour group, so it takes the palette's current one and pays no heed to the row's
    // own State_Active. thinGlyph picks the group from that state, which is why its rows pass and
    // these are expected to fail.
    return option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                      : QPalette::Text);
}

// A selected row's text as a thin glyph shows on screen: no pixel wholly covered, so its
// strongest pixel is the selection's text colour blended with the selection.
QColor thinGlyph(const QStyleOptionViewItem& option) {
    const QPalette::ColorGroup group =
        option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    if (!(option.state & QStyle::State_Selected)) {
        return option.palette.color(group, QPalette::Text);
    }
    const QColor text = option.palette.color(group, QPalette::HighlightedText);
    const QColor fill = option.palette.color(group, QPalette::Highlight);
    // Takes 86 parts of the text and 14 of the fill, for each channel: text 255 on fill 55 gives
    // 55 + 200 * 86 / 100 = 227. With darker text the difference is negative and works the same
    // way: 0 on 200 gives 200 - 172 = 28. The result always lies between the two.
    const auto mix = [](int a, int b) { return b + (a - b) * 86 / 100; };
    return QColor(mix(text.red(), fill.red()), mix(text.green(), fill.green()),
                  mix(text.blue(), fill.blue()));
}

// A window with a named list of three rows and a field beside it that holds the focus.
struct Rows {
    // Declared first because the field and the list take its address as their parent while they
    // are being initialised. The window deletes both, so the two pointers are valid for as long as
    // the struct lives and must not be deleted by a test.
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QListWidget* list = new QListWidget(&window);

    explicit Rows(const std::function<void(QListWidget&)>& make) {
        auto* column = new QVBoxLayout(&window);
        field->setAccessibleName("Filter");
        column->addWidget(field);
        list->setAccessibleName("Tables");
        for (const char* name : {"albums", "artists", "tracks"}) {
            list->addItem(QString::fromLatin1(name));
        }
        // Called after the rows exist, because some callers reach for one by index (item(1),
        // setCurrentRow(1)), and before the window is shown, so the first painting already uses
        // the delegate they set.
        make(*list);
        column->addWidget(list);
        window.resize(240, 200);
        window.show();
        window.activateWindow();
        // A widget has the focus only while its window is the active one, so the activation comes
        // before setFocus, and the events are then processed to let both take effect before a test
        // goes on.
        QApplication::setActiveWindow(&window);
        field->setFocus();
        QApplication::processEvents();
    }
};

// Runs the check on lists in which no row is selected and the focus lies in the field. The faults
// expected here concern selected rows, so the check itself has to bring the list into those looks.
TEST(ViewCheck, ReadsRowsSelectedWithAndWithoutFocus) {
    struct Row {
        const char* name;
        std::function<void(QListWidget&)> make;
        // Part of the message, searched for anywhere in it. "selected: " with its colon can't
        // match "selected without focus: ", so the two looks are told apart.
        const char* look; // the look whose faults are expected, or "" for none
    };
    const Row rows[] = {
        {"the style's own rows", [](QListWidget&) {}, ""},
        {"a thin glyph in the selection's text",
         [](QListWidget& list) { list.setItemDelegate(new PenDelegate(thinGlyph, &list)); }, ""},
        {"a delegate that colours its text for the focused look",
         [](QListWidget& list) { list.setItemDelegate(new PenDelegate(windowColours, &list)); },
         "row 0, column 0, selected without focus: "},
        // A row widget in the selection's own colour, as the roles list's user symbol was.
        {"a row widget in the selection's colour",
         [](QListWidget& list) {
             auto* tag = new QLabel("you");
             Palette::tint(*tag, list.palette().color(QPalette::Highlight));
             // The label covers row 1 in the colour a selection is painted in: it reads on the
             // unselected row and vanishes once the row is selected. The list takes over the
             // label.
             list.setItemWidget(list.item(1), tag);
         },
         "selected: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rows shown(row.make);
        const QStringList faults = viewFaults(shown.window);
        const QString look = QString::fromLatin1(row.look);
        if (look.isEmpty()) {
            EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
            continue;
        }
        // More than one fault is allowed, unlike in the suite above, since a delegate's colour may
        // fail on several rows. The first has to be the expected one, and it must exist before
        // first() is called.
        ASSERT_FALSE(faults.isEmpty());
        EXPECT_TRUE(faults.first().startsWith(QStringLiteral("contrast:")) &&
                    faults.first().contains(look))
            << faults.join(QLatin1Char('\n')).toStdString();
    }
}

// The check has to select rows and move the focus to read their looks, so a test that goes on
// using the window afterwards depends on both being put back.
TEST(ViewCheck, PutsTheSelectionAndTheFocusBack) {
    Rows shown([](QListWidget& list) { list.setCurrentRow(1); });
    shown.field->setFocus();
    QApplication::processEvents();
    // Asserted before the check runs; otherwise a focus that never arrived would look like one the
    // check had failed to return.
    ASSERT_TRUE(shown.field->hasFocus());
    EXPECT_TRUE(viewFaults(shown.window).isEmpty());
    QList<int> selected;
    for (const QModelIndex& index : shown.list->selectionModel()->selectedIndexes()) {
        selected << index.row();
    }
    // Compared as a whole list, so a row left selected by the check is found just as a lost
    // selection is.
    EXPECT_EQ(selected, QList<int>{1});
    EXPECT_TRUE(shown.field->hasFocus());
}

// A list whose first row grows taller (a plan row's height follows the list's width): the
// list lays out again only once asked where a row is, and the first row's text lies in the
// row's lower half, where the dark second row was before.
class GrowingRowsDelegate : public QStyledItemDelegate, public DrawnCellTexts {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Changing this flag does nothing by itself: the list asks for sizes again after
    // sizeHintChanged, so whoever sets it has to emit that too.
    bool tall = false;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return {100, index.row() == 0 && tall ? 40 : 20};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // Fill, pen, place and text are taken from the report, so painting and report can't drift
        // apart, and any mismatch the check finds comes from where it thinks the row is.
        const DrawnText text = drawnTexts(option, index).first();
        painter->fillRect(option.rect, text.background);
        painter->setPen(text.colour);
        painter->drawText(text.rect, Qt::AlignVCenter, text.shown);
    }
    QList<DrawnText> drawnTexts(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const override {
        const bool dark = index.row() == 1;
        const QRect r = option.rect;
        // QRect::bottom() is the last pixel inside, so bottom - 19 begins a strip of 20 px. A 20
        // px row is filled by it; in a first row of 40 px at 0 to 39 the strip lies at 20 to 39,
        // just where the second row was.
        return {DrawnText{index.data().toString(), index.data().toString(),
                          QRect(r.left(), r.bottom() - 19, r.width(), 20), option.font,
                          dark ? Qt::white : Qt::black, dark ? QColor(0x20, 0x20, 0x20) : Qt::white,
                          false}};
    }
};

TEST(ViewCheck, ReadsRowsAsLaidOutWhenPainted) {
    // The picture was taken before the list laid its rows out again and read at the new
    // rows' places: the first row's black text was read on the second row's dark fill.
    GrowingRowsDelegate* delegate = nullptr;
    Rows shown([&](QListWidget& list) {
        // The pointer is passed out for the test to use later. The list is the delegate's parent,
        // so it stays valid while `shown` lives.
        delegate = new GrowingRowsDelegate(&list);
        list.setItemDelegate(delegate);
        // The delegate paints the same colours whatever a row's state, so looks of selected rows
        // are left out of the test.
        list.setSelectionMode(QAbstractItemView::NoSelection);
    });
    // With both rows at 20 px nothing may be found, so a fault in the second reading can only come
    // from the growth.
    ASSERT_TRUE(viewFaults(shown.window).isEmpty());
    // The row grows while the check turns the loop over, as a row widget's re-tint would
    // have it.
    QMetaObject::invokeMethod(
        delegate,
        [&] {
            // Queued, so it runs when events are next processed, which happens inside the
            // following viewFaults call and not before it. Called directly, the list would have
            // been told before the check began.
            delegate->tall = true;
            emit delegate->sizeHintChanged(shown.list->model()->index(0, 0));
        },
        Qt::QueuedConnection);
    const QStringList faults = viewFaults(shown.window);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
    // Shows that the queued change did arrive. If it hadn't, the row would still be 20 px high and
    // the empty list of faults would prove nothing.
    EXPECT_EQ(shown.list->visualRect(shown.list->model()->index(0, 0)).height(), 40);
}

// In the dark appearance Fusion etched disabled menu items with a light copy of their text,
// and "Save" read brighter than the enabled "Close Tab": found; without the etch the same menu
// reads well.
TEST(ViewCheck, FindsADisabledMenuItemDrawnAsStrongAsAnEnabledOne) {
    // Answers the one style hint that decides about the etch and passes the others on to the style
    // it wraps, so the flat menu differs from the etched one in nothing else.
    class Unetched : public QProxyStyle {
    public:
        using QProxyStyle::QProxyStyle;
        int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                      QStyleHintReturn* data) const override {
            return hint == SH_EtchDisabledText ? 0
                                               : QProxyStyle::styleHint(hint, option, widget, data);
        }
    };
    const QPalette light = QApplication::palette();
    Palette::applyToApp(Palette::darkAppearance());
    // Puts the application's palette back however the test ends. A failing ASSERT returns from the
    // middle of the loop, and the tests after it would otherwise run in the dark appearance.
    const auto restore = qScopeGuard([&] { Palette::applyToApp(light); });
    for (const bool etched : {true, false}) {
        SCOPED_TRACE(etched ? "etched" : "flat");
        // setStyle doesn't take the style over, so it is owned here, and declared before the menu
        // so that it is destroyed after it. The proxy in turn owns the Fusion style it is given.
        std::unique_ptr<QStyle> style(etched ? QStyleFactory::create(QStringLiteral("Fusion"))
                                             : new Unetched(QStyleFactory::create("Fusion")));
        QMenu menu;
        menu.setStyle(style.get());
        menu.addAction(QStringLiteral("Close Tab"));
        menu.addAction(QStringLiteral("Save"))->setEnabled(false);
        // popup() returns at once, where exec() would wait for a choice; the events are then
        // processed so that the menu is laid out and on screen when it is read.
        menu.popup(QPoint(10, 10));
        QApplication::processEvents();
        QStringList found;
        for (const QString& fault : viewFaults(menu)) {
            // Faults of other kinds are passed over, so the test fails or passes on the comparison
            // of disabled with enabled items alone.
            if (fault.startsWith(QStringLiteral("disabled:"))) {
                found << fault;
            }
        }
        if (etched) {
            ASSERT_EQ(found.size(), 1) << found.join(u'\n').toStdString();
            // The message has to name both sides: the disabled item at fault and the enabled one
            // it is measured against.
            EXPECT_TRUE(found.first().contains(QStringLiteral("'Save'")))
                << found.first().toStdString();
            EXPECT_TRUE(found.first().contains(QStringLiteral("“Close Tab”")))
                << found.first().toStdString();
        } else {
            EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
        }
        menu.hide();
    }
}

// At 800 px with the inspector a tab's page is narrower than its buttons need, and the window's
// columns squeeze it past its layout's least size: read as a page that wide, a bar cut to
// "…e Snapshot" and "eview SQL" is found, and the window gets its size and least size back.
TEST(ViewCheck, EverywhereReadsAViewAsANarrowPageTooPastItsLeastSize) {
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    row->addStretch(1);
    row->addWidget(new QPushButton("Save Snapshot…", &window));
    row->addWidget(new QPushButton("Review SQL", &window));
    window.resize(400, 80);
    window.show();
    window.layout()->activate();
    // Noted before the check, which has to go below this size to reach the page width of 150 px.
    const QSize least = window.minimumSize();
    ViewCheckOptions options;
    options.pageWidths = {150};
    ::testing::TestPartResultArray failures;
    {
        // The check reports by failing expectations, which would fail this test. The reporter
        // collects them instead, and its block ends before the test's own expectations: inside it,
        // their failures would be swallowed as well.
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        expectReadableEverywhere(window, QStringLiteral("bar"), options);
    }
    QStringList found;
    for (int i = 0; i < failures.size(); ++i) {
        found << QString::fromUtf8(failures.GetTestPartResult(i).message());
    }
    // The width in the message shows that the fault was met at the page width asked for, not at
    // the window's own 400 px, where both buttons fit.
    EXPECT_TRUE(found.join(u'\n').contains(QStringLiteral("150 px wide): cut: QPushButton "
                                                          "'Save Snapshot…'")))
        << found.join(u'\n').toStdString();
    EXPECT_TRUE(found.join(u'\n').contains(QStringLiteral("cut: QPushButton 'Review SQL'")))
        << found.join(u'\n').toStdString();
    // Size, least size and the layout's constraint are compared separately, because each could be
    // left changed by a squeeze past the layout's limit without the others showing it.
    EXPECT_EQ(window.size(), QSize(400, 80));
    EXPECT_EQ(window.minimumSize(), least);
    EXPECT_EQ(window.layout()->sizeConstraint(), QLayout::SetDefaultConstraint);
}

TEST(ViewCheck, ADialogIsNamedByItsTitle) {
    QDialog dialog;
    auto* column = new QVBoxLayout(&dialog);
    column->addWidget(new QLabel("Reconnected.", &dialog));
    dialog.resize(240, 120);
    dialog.show();
    const QStringList faults = viewFaults(dialog);
    // Without a title the dialog itself is the one fault; its label reads well. Setting the title
    // is then enough for the same dialog to pass.
    ASSERT_EQ(faults.size(), 1) << faults.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(faults.first().startsWith(QStringLiteral("name: QDialog")))
        << faults.first().toStdString();
    dialog.setWindowTitle("Connection Lost");
    EXPECT_TRUE(viewFaults(dialog).isEmpty());
}

TEST(ViewCheck, ContrastRatioIsWCAGs) {
    // WCAG's ratio is (L1 + 0.05) / (L2 + 0.05) with the lighter colour on top, so white on black
    // gives 1.05 / 0.05 = 21, the most there is. The next line passes the darker colour first, so
    // the order of the arguments mustn't matter. Two equal colours give 1, the least.
    EXPECT_NEAR(contrastRatio(0xffffff, 0x000000), 21.0, 1e-6);
    EXPECT_NEAR(contrastRatio(0x777777, 0xffffff), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(0x123456, 0x123456), 1.0, 1e-9);
}

// The faults expectReadableEverywhere reports for `root`, each message whole.
QStringList everywhereFaults(QWidget& root) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        // Runs under the default options and the name "view", which is why the messages expected
        // below begin with it.
        expectReadableEverywhere(root, QStringLiteral("view"));
    }
    QStringList out;
    for (int i = 0; i < results.size(); ++i) {
        out.append(QString::fromStdString(results.GetTestPartResult(i).message()));
    }
    return out;
}

TEST(ViewCheck, EverywhereFindsWhatOnlyTheDarkAppearanceOrTheNarrowestWidthShows) {
    const QPalette light = QApplication::palette();
    {
        // Black set once at construction reads in light only.
        QWidget window;
        window.resize(240, 120);
        auto* column = new QVBoxLayout(&window);
        auto* label = new QLabel("Query time 12 ms", &window);
        QPalette fixed = label->palette();
        fixed.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(fixed);
        column->addWidget(label);
        window.show();
        window.layout()->activate();
        // The ordinary check reads the window as it stands, in light, and has to pass. That makes
        // the fault found next one that needed the change of appearance.
        EXPECT_TRUE(viewFaults(window).isEmpty());
        const QStringList faults = everywhereFaults(window);
        // One fault, although black on dark is just as unreadable at another width: the same flaw
        // is expected to be reported once, not again for each state it shows in.
        ASSERT_EQ(faults.size(), 1) << faults.join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(faults.first().contains(QStringLiteral("view (dark, 240 px wide): contrast:")))
            << faults.first().toStdString();
        EXPECT_EQ(QApplication::palette(), light);
    }
    {
        // Fits at the size shown, cut at the narrowest the window allows.
        QWidget window;
        // Sets how far the check may narrow the window. The label's Ignored policy gives up its
        // own least width, so without this the narrowest state would depend on the layout's
        // margins.
        window.setMinimumWidth(100);
        window.resize(320, 120);
        auto* column = new QVBoxLayout(&window);
        auto* label = new QLabel("Reconnected to the server.", &window);
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        column->addWidget(label);
        window.show();
        window.layout()->activate();
        const QStringList faults = everywhereFaults(window);
        ASSERT_EQ(faults.size(), 1) << faults.join(QLatin1Char('\n')).toStdString();
        // The cut doesn't depend on the appearance, yet the single report names dark, at the
        // narrowest width of 100 px.
        EXPECT_TRUE(faults.first().contains(QStringLiteral("view (dark, 100 px wide): cut:")))
            << faults.first().toStdString();
        EXPECT_EQ(window.size(), QSize(320, 120));
        EXPECT_EQ(QApplication::palette(), light);
    }
    {
        // The palette's own colours and icons that follow it read in both.
        QWidget window;
        window.resize(240, 120);
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new QLabel("Reconnected.", &window));
        window.show();
        window.layout()->activate();
        EXPECT_TRUE(everywhereFaults(window).isEmpty());
    }
}

// The pictures saved where VELTO_VIEW_SNAPSHOTS names a folder, and none where it is unset.
TEST(ViewCheck, EachCheckedStateIsSavedAsAPictureOfTheWindowWhereAsked) {
    const QByteArray before = qgetenv("VELTO_VIEW_SNAPSHOTS");
    const auto restore = qScopeGuard([&] {
        // qgetenv gives an empty value both for a variable that is unset and for one set to
        // nothing, and both are restored as unset.
        if (before.isEmpty()) {
            qunsetenv("VELTO_VIEW_SNAPSHOTS");
        } else {
            qputenv("VELTO_VIEW_SNAPSHOTS", before);
        }
    });
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QWidget window;
    window.setMinimumWidth(200);
    window.resize(320, 120);
    auto* column = new QVBoxLayout(&window);
    // The check is given this inner widget, not the window. The box is narrower than the window by
    // the layout's margins, so a picture's width tells which of the two was drawn.
    auto* box = new QWidget(&window);
    column->addWidget(new QLabel("Reconnected.", box));
    column->addWidget(box);
    window.show();
    window.layout()->activate();
    const auto saved = [&] {
        QStringList names = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
        // The order is that of the characters, not of the numbers: "1280" comes before "200", and
        // the lists expected below are written that way.
        names.sort();
        return names;
    };
    const QString stem =
        QStringLiteral("ViewCheck.EachCheckedStateIsSavedAsAPictureOfTheWindowWhereAsked--");

    qunsetenv("VELTO_VIEW_SNAPSHOTS");
    expectReadableEverywhere(*box, QStringLiteral("unset"));
    EXPECT_TRUE(saved().isEmpty());

    qputenv("VELTO_VIEW_SNAPSHOTS", folder.path().toUtf8());
    // The view's name holds a '/' and spaces; the window is drawn, not the box checked.
    expectReadableEverywhere(*box, QStringLiteral("Sheets/Add index"));
    // The '/' and the space each become a '-' in the file's name. Two appearances at two widths,
    // the window's least (200) and its own (320), make four pictures, and none is there for the
    // earlier call named "unset".
    EXPECT_EQ(saved(), QStringList({stem + "Sheets-Add-index--dark--200.png",
                                    stem + "Sheets-Add-index--dark--320.png",
                                    stem + "Sheets-Add-index--light--200.png",
                                    stem + "Sheets-Add-index--light--320.png"}));
    // A picture is saved in device pixels, so on a screen with a ratio of 2 it would be 640 px
    // wide for the same window.
    EXPECT_EQ(
        QImage(QDir(folder.path()).filePath(stem + "Sheets-Add-index--light--320.png")).width(),
        320 * window.devicePixelRatio());
    EXPECT_EQ(window.size(), QSize(320, 120));

    // Asked widths join in both appearances, a width the window can't take is left out, and a
    // second call with the same name keeps the first's pictures.
    QDir(folder.path()).removeRecursively();
    ViewCheckOptions wide;
    // Of the four, 1280 alone adds a state: 1600 is over the maximum of 1400 set below, 150 is
    // under the minimum of 200, and 320 is the window's own width, which is read anyway. Three
    // widths in two appearances give six pictures.
    wide.widths = {1600, 1280, 320, 150};
    window.setMaximumWidth(1400);
    expectReadableEverywhere(*box, QStringLiteral("window"), wide);
    // Reads the window just as it stands, so it adds one picture, light at 320 px. Its name is
    // taken by the call before, hence the "-2" in the file's name.
    expectReadable(*box, QStringLiteral("window"));
    // removeRecursively took the folder itself away too, so these files also show that the folder
    // is made again when a picture is to be saved.
    EXPECT_EQ(saved(),
              QStringList({stem + "window--dark--1280.png", stem + "window--dark--200.png",
                           stem + "window--dark--320.png", stem + "window--light--1280.png",
                           stem + "window--light--200.png", stem + "window--light--320.png",
                           stem + "window-2--light--320.png"}));
    EXPECT_EQ(window.size(), QSize(320, 120));
}

} // namespace
} // namespace velto::test
