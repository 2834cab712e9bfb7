/*
 * Lays out, measures and paints one row of the list from its rectangle, without a widget per row.
 * geometry() splits the rectangle into checkbox, change symbol, text and risk badge; paint(),
 * toolTipAt() and the delegate's hit test take their positions from it, so what is drawn, hovered
 * and clicked agree. height() has to reserve what paint() fills, so the two share fonts, margins
 * and the 1 pixel between lines. Nothing is kept between calls but the symbols in Qt's pixmap
 * cache.
 */
#include "Velto/compare/DifferenceRow.h"

#include "Velto/compare/CompareStyle.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/RowColours.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>

namespace velto {

namespace {

constexpr int kMarginX = 6;
constexpr int kMarginY = 3;
constexpr int kSpacing = 8;
constexpr int kChangeSize = 16;
constexpr int kBadgeSize = 14;

QFont detailFont(const QWidget& widget) {
    return Typography::caption(widget);
}

/// Symbols are drawn once per name, colour and size; Qt's cache outlives no application.
QPixmap symbol(const QString& name, const QColor& colour, int size) {
    // The pixmap cache is shared by the whole process, hence the prefix. HexArgb keeps the alpha,
    // so two tints that differ in opacity alone get separate entries.
    const QString key = QStringLiteral("velto.compare.") + name + u'|' +
                        colour.name(QColor::HexArgb) + u'|' + QString::number(size);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = SymbolIcon::pixmap(name, colour, size);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

QString riskToolTip(SchemaDifference::Risk risk) {
    switch (risk) {
    case SchemaDifference::Risk::none:
        return QString();
    case SchemaDifference::Risk::mayFail:
        return QStringLiteral("Can fail on the data that’s there");
    case SchemaDifference::Risk::dataLoss:
        return QStringLiteral("Loses data");
    }
    return QString();
}

QString changeSymbolName(SchemaDifference::Change change) {
    switch (change) {
    case SchemaDifference::Change::added:
        return QStringLiteral("plus.circle.fill");
    case SchemaDifference::Change::removed:
        return QStringLiteral("minus.circle.fill");
    case SchemaDifference::Change::changed:
        return QStringLiteral("pencil.circle.fill");
    }
    return QString();
}

} // namespace

QSize DifferenceRow::checkboxSize(const QWidget& widget) {
    const QStyle* style = widget.style();
    return {style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &widget),
            style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &widget)};
}

void DifferenceRow::paintCheckbox(QPainter& painter, const QWidget& widget, const QRect& rect,
                                  bool on) {
    paintCheckbox(painter, widget, rect, on ? Qt::Checked : Qt::Unchecked);
}

void DifferenceRow::paintCheckbox(QPainter& painter, const QWidget& widget, const QRect& rect,
                                  Qt::CheckState state) {
    QStyleOptionButton option;
    option.initFrom(&widget);
    option.rect = rect;
    // Replaces the state initFrom took from the widget, so the list's own focus or hover does not
    // show on each checkbox.
    option.state = QStyle::State_Enabled | (state == Qt::Checked            ? QStyle::State_On
                                            : state == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                                            : QStyle::State_Off);
    widget.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, &widget);
}

int DifferenceRow::height(const QWidget& widget, bool hasDetail) {
    int text = widget.fontMetrics().height();
    if (hasDetail) {
        text += 1 + QFontMetrics(detailFont(widget)).height();
    }
    // With a name 17 high and a detail 13 high the text is 17 + 1 + 13 = 31 and the row 37.
    // Without a detail and with a box 14 high the row is 17 + 6 = 23.
    const int tallest = std::max({text, checkboxSize(widget).height(), kChangeSize});
    return tallest + 2 * kMarginY;
}

DifferenceRow::Geometry DifferenceRow::geometry(const QWidget& widget, const QRect& row,
                                                const SchemaDifference& difference) {
    Geometry g;
    const QRect inner = row.adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY);
    const QSize check = checkboxSize(widget);
    const int midY = inner.center().y();
    g.checkbox = QRect(QPoint(inner.left(), midY - check.height() / 2), check);
    g.change =
        QRect(g.checkbox.right() + 1 + kSpacing, midY - kChangeSize / 2, kChangeSize, kChangeSize);
    int textRight = inner.right();
    if (difference.risk != SchemaDifference::Risk::none) {
        // For a row 360 wide at x 0 inner ends at 353, so the badge covers 340 to 353 and the text
        // ends at 340 - 1 - 8 - 4 = 327; without a badge it ends at 349.
        g.badge =
            QRect(inner.right() - kBadgeSize + 1, midY - kBadgeSize / 2, kBadgeSize, kBadgeSize);
        textRight = g.badge.left() - 1 - kSpacing;
    }
    // The flexible space keeps at least 4 points before the badge.
    textRight -= 4;
    const int textLeft = g.change.right() + 1 + kSpacing;
    // In a row too narrow for its parts the text shrinks to one pixel instead of a rectangle of
    // negative width.
    g.text =
        QRect(QPoint(textLeft, inner.top()), QPoint(std::max(textLeft, textRight), inner.bottom()));
    return g;
}

void DifferenceRow::paint(QPainter& painter, const QStyleOptionViewItem& option,
                          const SchemaDifference& d, const std::optional<QString>& title,
                          bool included) {
    // The option has to carry a widget; the delegate fills it in when the view did not.
    const QWidget& widget = *option.widget;
    const Geometry g = geometry(widget, option.rect, d);
    paintCheckbox(painter, widget, g.checkbox, included);
    painter.drawPixmap(g.change,
                       symbol(changeSymbolName(d.change),
                              readableTint(CompareStyle::changeColour(d.change))(option.palette),
                              kChangeSize));

    const bool selected = option.state & QStyle::State_Selected;
    // The selection's text only while the list has focus: without it the row is the quiet grey.
    const QColor primary = RowColours::text(option);
    // Palette::secondary knows the widget but not this row's state, so a selected row uses the
    // name's colour for its quieter texts too.
    const QColor secondary = selected ? primary : Palette::secondary(widget);
    const QFontMetrics nameMetrics(widget.font());
    const QFont small = detailFont(widget);
    const QFontMetrics smallMetrics(small);
    int textHeight = nameMetrics.height();
    if (!d.details.isEmpty()) {
        textHeight += 1 + smallMetrics.height();
    }
    // QRect::center() rounds down, so an even text height needs the extra 1: 30 high in 3 to 32
    // has centre 17 and starts at 17 - 15 + 1 = 3. The next line stops text too tall for its space
    // from starting above it.
    int y = g.text.center().y() - textHeight / 2 + (textHeight % 2 ? 0 : 1);
    y = std::max(y, g.text.top());
    int x = g.text.left();
    painter.setFont(widget.font());
    if (d.parent) {
        // Qualified because the title parameter hides the function of the same name.
        const QString kind = velto::title(d.kind).toLower();
        painter.setPen(secondary);
        const int w = nameMetrics.horizontalAdvance(kind);
        painter.drawText(QRect(x, y, w, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         kind);
        x += w + 4;
    }
    const QString name = title.value_or(d.name);
    // The name gets what the kind word leaves: with text from 52 to 327 and a word 44 wide, x is
    // 100 and the name has 228.
    const int nameWidth = std::max(0, g.text.right() + 1 - x);
    painter.setPen(primary);
    painter.drawText(QRect(x, y, nameWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(name, Qt::ElideMiddle, nameWidth));
    if (!d.details.isEmpty()) {
        painter.setFont(small);
        painter.setPen(secondary);
        const QRect line(g.text.left(), y + nameMetrics.height() + 1, g.text.width(),
                         smallMetrics.height());
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                         smallMetrics.elidedText(d.details.first(), Qt::ElideRight, line.width()));
    }
    if (d.risk != SchemaDifference::Risk::none) {
        painter.drawPixmap(g.badge,
                           symbol(CompareStyle::riskSymbol(d.risk),
                                  readableTint(CompareStyle::riskColour(d.risk))(option.palette),
                                  kBadgeSize));
    }
}

QString DifferenceRow::toolTip(const SchemaDifference& d) {
    // No details give an empty string, which the delegate takes as no tip.
    return d.details.join(u'\n');
}

QString DifferenceRow::toolTipAt(const QWidget& widget, const QRect& row, const SchemaDifference& d,
                                 const QPoint& point) {
    const Geometry g = geometry(widget, row, d);
    if (g.change.contains(point)) {
        return CompareStyle::changeWord(d.change);
    }
    // Without a risk geometry() leaves the badge an empty rectangle, which contains no point, so
    // the details answer instead.
    if (g.badge.contains(point)) {
        return riskToolTip(d.risk);
    }
    return toolTip(d);
}

} // namespace velto
