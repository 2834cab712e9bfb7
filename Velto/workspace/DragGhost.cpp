/*
 * Paints a card with a tab's title and symbol above a scaled picture, in a translucent top-level
 * window that lets the mouse through. setContent() has to come before the card is shown: it
 * computes the content size that both the window's size and paintEvent() rely on. fadeOut() ends
 * by hiding the widget, not deleting it, and setContent() restores the opacity for the next use.
 */
#include "Velto/workspace/DragGhost.h"

#include "VeltoUI/symbols/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

namespace velto {

QSizeF DragGhost::contentSize(const std::optional<QSizeF>& snapshot) {
    if (!snapshot) {
        return {320, 200};
    }
    const double w = snapshot->width();
    // The smaller factor wins: a width of 1000 takes 0.45 and is drawn 450 wide, while 1600 takes
    // 0.35 and is drawn 560 wide. The test for 1 or less keeps a zero width out of the division.
    const double scale = w <= 1 ? maxScale : std::min(560.0 / w, maxScale);
    return {w * scale, snapshot->height() * scale};
}

std::optional<QImage> DragGhost::snapshot(QWidget* view) {
    if (!view || !view->window() || view->width() <= 1 || view->height() <= 1) {
        return std::nullopt;
    }
    return view->grab().toImage();
}

DragGhost::DragGhost()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("dragGhost"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
}

void DragGhost::setContent(const QString& title, const QString& symbol,
                           std::optional<QImage> image) {
    m_title = title;
    m_symbol = symbol;
    m_image = std::move(image);
    // QImage counts device pixels, so the size is divided by the pixel ratio first: 2400 × 1600 at
    // ratio 2 counts as 1200 × 800 and is drawn 540 × 360.
    m_contentSize = contentSize(
        m_image ? std::optional<QSizeF>(QSizeF(m_image->size()) / m_image->devicePixelRatio())
                : std::nullopt);
    // Adds a margin of 10 on every side, the header's 28 and the gap of 8 below it, so 540 × 360
    // needs a window of 560 × 416. paintEvent() uses the same numbers, and they have to change
    // together.
    resize(int(m_contentSize.width()) + 20, int(m_contentSize.height()) + 20 + 28 + 8);
    setWindowOpacity(1.0);
    update();
}

void DragGhost::fadeOut() {
    QPointer<DragGhost> self(this);
    QTimer::singleShot(250, this, [self] {
        if (!self) {
            return;
        }
        auto* fade = new QPropertyAnimation(self, "windowOpacity", self);
        fade->setDuration(150);
        fade->setEndValue(0.0);
        QObject::connect(fade, &QPropertyAnimation::finished, self, [self] {
            if (self) {
                self->hide();
            }
        });
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void DragGhost::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, so that the 1-pixel outline isn't cut at the window's edge.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(255, 255, 255, 31), 1));
    p.setBrush(palette().color(QPalette::Window));
    p.drawRoundedRect(card, 16, 16);
    const QRectF header(
        10, 10, std::min(width() - 20.0, 40.0 + fontMetrics().horizontalAdvance(m_title)), 28);
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(0.12);
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(header, 14, 14);
    p.drawPixmap(
        QPointF(header.left() + 11, header.top() + 7),
        SymbolIcon::icon(m_symbol, palette().color(QPalette::Highlight), 14).pixmap(14, 14));
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(header.adjusted(31, 0, -11, 0), Qt::AlignVCenter | Qt::AlignLeft, m_title);
    const QRectF body(10, header.bottom() + 8, m_contentSize.width(), m_contentSize.height());
    QPainterPath clip;
    clip.addRoundedRect(body, 8, 8);
    // The clip rounds the picture's corners. It is undone before the outline is drawn, which would
    // otherwise lose its outer half.
    p.save();
    p.setClipPath(clip);
    if (m_image) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(body, *m_image);
    }
    p.restore();
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(clip);
}

} // namespace velto
