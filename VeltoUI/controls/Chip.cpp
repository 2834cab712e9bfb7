/*
 * Lays out a label and, when asked for, a button that runs the caller's callback, over a rounded
 * fill; a click removes nothing by itself, so the callback must take the chip away.
 */
#include "VeltoUI/controls/Chip.h"

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace velto {

Chip::Chip(QString title, std::optional<QString> help, bool removable, std::function<void()> remove,
           QWidget* parent)
    : QWidget(parent), m_title(new QLabel(title, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 4, 6, 4);
    layout->setSpacing(4);
    m_title->setFont(Typography::callout(*this));
    layout->addWidget(m_title, 0, Qt::AlignVCenter);
    if (removable) {
        m_remove = new QToolButton(this);
        m_remove->setAutoRaise(true);
        m_remove->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), QColor(), 10));
        m_remove->setIconSize(QSize(10, 10));
        m_remove->setToolTip(QStringLiteral("Remove from ") + title);
        m_remove->setAccessibleName(QStringLiteral("Remove from ") + title);
        m_remove->setCursor(Qt::ArrowCursor);
        // The lambda holds its own copy of the callback; the check matters because calling an
        // empty std::function throws.
        connect(m_remove, &QToolButton::clicked, this, [remove] {
            if (remove) {
                remove();
            }
        });
        layout->addWidget(m_remove, 0, Qt::AlignVCenter);
    }
    // Only an absent help falls back to the title; an empty string passed in is kept.
    setToolTip(help.value_or(title));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QString Chip::title() const {
    return m_title->text();
}

void Chip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::quaternaryFill(*this, 0.6 * 2.5));
    // Half a pixel in on each side: 80 by 24 becomes 79 by 23, and a radius of 11.5 makes the ends
    // half circles.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}

} // namespace velto
