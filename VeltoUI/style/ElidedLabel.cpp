#include "VeltoUI/style/ElidedLabel.h"

#include "VeltoUI/style/StyleWidgets.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace velto {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : ElidedLabel({}, mode, parent) {}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), m_mode(mode) {
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // It cuts its own text with "…" and keeps the whole of it in its tooltip.
    setProperty("elides", true);
    setText(text);
}

void ElidedLabel::setText(const QString& text) {
    if (text == QLabel::text()) {
        return;
    }
    QLabel::setText(text);
    updateToolTip();
}

void ElidedLabel::setColor(const QColor& color) {
    m_color = color;
    update();
}

int ElidedLabel::room() const {
    const int m = margin();
    return std::max(0, contentsRect().width() - 2 * m);
}

QString ElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), m_mode, room());
}

bool ElidedLabel::isCut() const {
    return fontMetrics().horizontalAdvance(text()) > room();
}

QSize ElidedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    const int extra = m.left() + m.right() + 2 * margin();
    // Two pixels above the font's height: at small sizes the fixed-width face draws "_" below
    // its descent, and a label exactly one line high lost its underscores.
    return {fontMetrics().horizontalAdvance(text()) + 1 + extra,
            fontMetrics().height() + 2 + m.top() + m.bottom() + 2 * margin()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // Never narrower than its "…": squeezed to nothing, a text vanished without a sign that
    // it was there (a toolbar's summary beside the inspector).
    if (text().isEmpty()) {
        return {0, sizeHint().height()};
    }
    const QMargins m = contentsMargins();
    const int ellipsis = fontMetrics().horizontalAdvance(QChar(0x2026)) + 1;
    return {std::min(sizeHint().width(), ellipsis + m.left() + m.right() + 2 * margin()),
            sizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color.value_or(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole())));
    const int m = margin();
    const QRect area = contentsRect().adjusted(m, m, -m, -m);
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    painter.drawText(area, (horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignVCenter,
                     shownText());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        updateToolTip();
    }
}

void ElidedLabel::showEvent(QShowEvent* event) {
    QLabel::showEvent(event);
    updateToolTip();
}

void ElidedLabel::updateToolTip() {
    // Nobody reads the tooltip of a label that isn't showing, and a window being built sets
    // and sizes its labels many times before it shows: each measure shapes the whole text.
    if (!isVisible()) {
        return;
    }
    setToolTip(isCut() ? text() : QString());
}

QPushButton* elidedLink(const QString& text, const QIcon& icon, Qt::TextElideMode mode,
                        QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAccessibleName(text);
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(4);
    auto* symbol = new QLabel(button);
    // An icon that takes its colour from the palette draws in the new one.
    drawOnPaletteChange(
        *symbol, QStringLiteral("veltoSymbol"),
        [symbol, icon, size = button->iconSize()] { symbol->setPixmap(icon.pixmap(size)); });
    auto* label = new ElidedLabel(text, mode, button);
    label->setObjectName(QStringLiteral("linkText"));
    // The button's text colour, as its own text would be drawn.
    label->setForegroundRole(QPalette::ButtonText);
    for (QWidget* part : {static_cast<QWidget*>(symbol), static_cast<QWidget*>(label)}) {
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row->addWidget(symbol);
    row->addWidget(label, 1);
    return button;
}

} // namespace velto
