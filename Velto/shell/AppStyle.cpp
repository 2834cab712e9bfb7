#include "Velto/shell/AppStyle.h"

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>

namespace velto {

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    if (hint == SH_Menu_AllowActiveAndDisabled) {
        return 1;
    }
    if (hint == SH_EtchDisabledText) {
        // Fusion etches disabled text with a copy in the palette's light colour a pixel down
        // and right: on the dark appearance's menus that white copy drew "Save" brighter than
        // the enabled "Close Tab". Disabled text is the disabled colour alone, in both
        // appearances.
        return 0;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

namespace {

// A 16-point symbol drawn at 1× and 2×, so it stays sharp on scaled screens.
template <typename Draw>
QIcon drawnIcon(Draw draw) {
    QIcon icon;
    for (const qreal scale : {1.0, 2.0}) {
        QPixmap pixmap(QSize(16, 16) * scale);
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        draw(p);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// The clear button in the app palette of the moment: a field keeps the icon it was built
// with, and a fixed one stayed the light appearance's grey on a dark field.
class ClearButtonEngine : public QIconEngine {
public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return AppStyle::clearButtonIcon(QApplication::palette()).pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return AppStyle::clearButtonIcon(QApplication::palette())
            .pixmap(size / scale, scale, mode, state);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        AppStyle::clearButtonIcon(QApplication::palette())
            .paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QIconEngine* clone() const override { return new ClearButtonEngine; }
};

} // namespace

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                             const QWidget* widget) const {
    if (icon != SP_LineEditClearButton && icon != SP_ToolBarHorizontalExtensionButton) {
        return QProxyStyle::standardIcon(icon, option, widget);
    }
    if (icon == SP_LineEditClearButton) {
        return QIcon(new ClearButtonEngine);
    }
    const QPalette& palette =
        option ? option->palette : (widget ? widget->palette() : QApplication::palette());
    // Every window's menu bar asks for the extension button when it is built.
    return extensionButtonIcon(palette);
}

QColor AppStyle::indicatorEdge(const QPalette& palette) {
    // 4.5:1 for the colour, so that the pixels of a thin round edge, which antialiasing
    // lightens, still read at 3:1.
    return Palette::readable(Palette::withAlpha(palette.color(QPalette::Text), 0.45),
                             palette.color(QPalette::Window), 4.5);
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    if (const auto* entry = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        element == CE_MenuItem && entry && (entry->state & State_Selected) &&
        !(entry->state & State_Enabled) && entry->menuItemType != QStyleOptionMenuItem::Separator) {
        // Fusion highlights only an enabled item: a disabled one the keys reach (the hint
        // above lets them) showed no sign of where they were. A quiet band, the text as off.
        QColor band = entry->palette.color(QPalette::Active, QPalette::Highlight);
        band.setAlphaF(0.22);
        painter->fillRect(entry->rect.adjusted(1, 0, -1, 0), band);
    }
    const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option);
    // Fusion draws a selected item's icon in its selected mode whatever the colour group, so
    // on the inactive selection (text colour on a faint grey) it was white on grey.
    if (element != CE_ItemViewItem || !item || item->icon.isNull() ||
        !(item->state & State_Selected) || (item->state & State_Active)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    QStyleOptionViewItem copy(*item);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap normal = item->icon.pixmap(item->decorationSize, dpr, QIcon::Normal);
    QIcon icon;
    icon.addPixmap(normal, QIcon::Normal);
    icon.addPixmap(normal, QIcon::Selected);
    copy.icon = icon;
    QProxyStyle::drawControl(element, &copy, painter, widget);
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                             QPainter* painter, const QWidget* widget) const {
    if (element == PE_PanelButtonCommand && (option->state & State_On) &&
        (option->state & State_Enabled)) {
        // Fusion shows a checked button only by a darker fill, which in the dark appearance
        // made the chosen segment of a switch the one that looked off: the chosen one is
        // laid with the accent instead.
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Palette::withAlpha(option->palette.color(QPalette::Highlight), 0.45));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
        painter->restore();
        return;
    }
    if (element != PE_IndicatorRadioButton && element != PE_IndicatorCheckBox) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QPalette& palette = option->palette;
    const bool enabled = option->state & State_Enabled;
    const QColor ink = enabled ? palette.color(QPalette::Active, QPalette::Text)
                               : palette.color(QPalette::Disabled, QPalette::Text);
    QColor edge = enabled ? indicatorEdge(palette) : ink;
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) {
        edge = palette.color(QPalette::Highlight);
    }
    const QColor fill = option->state & State_Sunken
                            ? Palette::over(Palette::withAlpha(ink, 0.15), palette.base().color())
                            : palette.base().color();
    const qreal side = std::min(option->rect.width(), option->rect.height()) - 2;
    const QRectF box(QPointF(option->rect.center()) - QPointF(side / 2 - 0.5, side / 2 - 0.5),
                     QSizeF(side, side));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(edge, 1.0));
    painter->setBrush(fill);
    if (element == PE_IndicatorRadioButton) {
        painter->drawEllipse(box);
        if (option->state & State_On) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(ink);
            const qreal inset = side * 0.3;
            painter->drawEllipse(box.adjusted(inset, inset, -inset, -inset));
        }
    } else {
        painter->drawRoundedRect(box, 2, 2);
        painter->setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        const qreal x = box.left(), y = box.top(), w = box.width();
        if (option->state & State_NoChange) {
            painter->drawLine(QPointF(x + w * 0.25, y + w * 0.5),
                              QPointF(x + w * 0.75, y + w * 0.5));
        } else if (option->state & State_On) {
            painter->drawPolyline(QPolygonF{QPointF(x + w * 0.22, y + w * 0.52),
                                            QPointF(x + w * 0.42, y + w * 0.72),
                                            QPointF(x + w * 0.78, y + w * 0.28)});
        }
    }
    painter->restore();
}

QIcon AppStyle::extensionButtonIcon(const QPalette& palette) {
    const QColor ink = palette.color(QPalette::ButtonText);
    return drawnIcon([&](QPainter& p) {
        p.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const qreal x : {4.0, 8.5}) {
            p.drawPolyline(QPolygonF{{x, 4.5}, {x + 3.5, 8}, {x, 11.5}});
        }
    });
}

QIcon AppStyle::clearButtonIcon(const QPalette& palette) {
    QColor disc = palette.color(QPalette::Text);
    disc.setAlphaF(0.45f);
    return drawnIcon([&](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
        // The cross is cut out of the disc, so it shows whatever the field is painted with.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    });
}

QList<QImage> AppStyle::applicationIconImages() {
    QList<QImage> images;
    for (const int size : {16, 32, 64, 128}) {
        images << SymbolIcon::appMarkImage(size, 1.0);
    }
    return images;
}

QIcon AppStyle::applicationIcon(const QList<QImage>& images) {
    QIcon icon;
    for (const QImage& image : images) {
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

QIcon AppStyle::applicationIcon() {
    return applicationIcon(applicationIconImages());
}

} // namespace velto
