// The bottom bars' capsule layout: the pure arrangement over fake children, and the
// layout placing real widgets.

#include "VeltoUI/pending/CapsuleRow.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <limits>

namespace velto {
namespace {

/// A child of a fixed ideal size that takes whatever width it is offered.
CapsuleRow::Child fixed(double w, double h) {
    // Only `h` is captured, so the height stays the same at any offered width, and a frame
    // narrower than `w` shows the width the arrangement passed in.
    return {QSizeF(w, h), [h](double width) { return QSizeF(width, h); }};
}

// Runs the pure arrangement with a spacing of 10 and no widgets. The widths sit on both sides of
// the point where the row stops fitting.
TEST(CapsuleRow, Arrangements) {
    struct Row {
        const char* name;
        QList<CapsuleRow::Child> children;
        std::optional<double> width;
        QList<QRectF> frames;
        QSizeF size;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // A child that is never narrower than 250, whatever it is offered.
    const CapsuleRow::Child stubborn{
        QSizeF(400, 20), [](double width) { return QSizeF(std::max(width, 250.0), 30); }};
    // Children of 300 and 200 need 300 + 10 + 200 = 510, so 510 still gives a row and 509 a
    // column. In a row the 20 high child is centred in 34, at y = 7. In the column the second
    // child stands at x = (300 - 200) / 2 = 50 and y = 34 + 10 = 44, for a height of 78. The
    // stubborn child answers 250 to an offer of 200, so the other is centred in 250, at x = 75.
    const Row rows[] = {
        {"no children", {}, 300.0, {}, QSizeF(0, 0)},
        {"no width: a row however wide",
         {fixed(300, 34), fixed(200, 20)},
         std::nullopt,
         {QRectF(0, 0, 300, 34), QRectF(310, 7, 200, 20)},
         QSizeF(510, 34)},
        {"infinite width: a row",
         {fixed(300, 34), fixed(200, 20)},
         inf,
         {QRectF(0, 0, 300, 34), QRectF(310, 7, 200, 20)},
         QSizeF(510, 34)},
        {"exactly fits",
         {fixed(300, 34), fixed(200, 34)},
         510.0,
         {QRectF(0, 0, 300, 34), QRectF(310, 0, 200, 34)},
         QSizeF(510, 34)},
        {"wider than needed: still the row's own width",
         {fixed(300, 34), fixed(200, 34)},
         900.0,
         {QRectF(0, 0, 300, 34), QRectF(310, 0, 200, 34)},
         QSizeF(510, 34)},
        {"one point short: a column, the narrower centred",
         {fixed(300, 34), fixed(200, 34)},
         509.0,
         {QRectF(0, 0, 300, 34), QRectF(50, 44, 200, 34)},
         QSizeF(300, 78)},
        {"narrower than a child: it is offered the width",
         {fixed(300, 34), fixed(200, 34)},
         250.0,
         {QRectF(0, 0, 250, 34), QRectF(25, 44, 200, 34)},
         QSizeF(250, 78)},
        {"a child answering wider sets the column's width",
         {stubborn, fixed(100, 34)},
         200.0,
         {QRectF(0, 0, 250, 30), QRectF(75, 40, 100, 34)},
         QSizeF(250, 74)},
        {"one child", {fixed(120, 34)}, 100.0, {QRectF(0, 0, 100, 34)}, QSizeF(100, 34)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CapsuleRow::Arrangement a = CapsuleRow::arrange(row.children, row.width, 10);
        EXPECT_EQ(a.frames, row.frames);
        EXPECT_EQ(a.size, row.size);
    }
}

/// A widget of a fixed preferred size that can shrink to `minimum` wide.
class Box : public QWidget {
public:
    // The lower limit is the widget's own minimum width, while the preferred size comes from
    // sizeHint(), so a layout can tell the two apart.
    Box(QSize hint, int minimum, QWidget* parent) : QWidget(parent), m_hint(hint) {
        setMinimumWidth(minimum);
    }
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

TEST(CapsuleRow, PlacesWidgetsCentredInTheGivenRect) {
    struct Row {
        const char* name;
        QRect rect;
        QRect first;
        QRect second;
    };
    // The row measures 510 by 34, so in 710 by 100 it starts at x = 100 and y = 33, and the second
    // box at 100 + 310 and 33 + 7. The column measures 300 by 64, so in 400 by 100 it starts at y
    // = 18.
    const Row rows[] = {
        {"a row centred both ways", QRect(0, 0, 710, 100), QRect(100, 33, 300, 34),
         QRect(410, 40, 200, 20)},
        {"a column, each centred", QRect(0, 0, 400, 100), QRect(50, 18, 300, 34),
         QRect(100, 62, 200, 20)},
        {"offset rect", QRect(20, 10, 510, 34), QRect(20, 10, 300, 34), QRect(330, 17, 200, 20)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QWidget host;
        auto* layout = new CapsuleRow(10, &host);
        auto* a = new Box(QSize(300, 34), 100, &host);
        auto* b = new Box(QSize(200, 20), 100, &host);
        layout->addWidget(a);
        layout->addWidget(b);
        // The geometry is set directly, so the boxes can be checked without showing the host or
        // running the event loop.
        layout->setGeometry(row.rect);
        EXPECT_EQ(a->geometry(), row.first);
        EXPECT_EQ(b->geometry(), row.second);
    }
}

TEST(CapsuleRow, SizesFollowTheArrangement) {
    QWidget host;
    auto* layout = new CapsuleRow(10, &host);
    auto* a = new Box(QSize(300, 34), 120, &host);
    auto* b = new Box(QSize(200, 20), 80, &host);
    layout->addWidget(a);
    layout->addWidget(b);
    EXPECT_EQ(layout->sizeHint(), QSize(510, 34));
    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->heightForWidth(510), 34);
    // One short of 510 stacks the boxes: 34 + 10 + 20 = 64. The minimum size below has the same
    // height, and its width is the larger of the two minimums, 120 and 80.
    EXPECT_EQ(layout->heightForWidth(509), 64);
    // The narrowest column: each capsule at no less than its minimum width.
    EXPECT_EQ(layout->minimumSize(), QSize(120, 64));

    // A hidden capsule takes no room and adds no gap.
    b->hide();
    // The host is never shown, so neither box is on screen; it is the explicit hide() that takes
    // `b` and its gap out.
    EXPECT_EQ(layout->sizeHint(), QSize(300, 34));
    layout->setGeometry(QRect(0, 0, 300, 34));
    EXPECT_EQ(a->geometry(), QRect(0, 0, 300, 34));
}

} // namespace
} // namespace velto
