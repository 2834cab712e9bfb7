/*
 * Builds a two-line row widget that subclasses fill in: the constructor lays out symbol and name,
 * then addTag, setCaption and setRevoke add the rest. Call setCaption before setRevoke, because
 * the button goes beside the caption only if that line exists. Enter and leave events both go
 * through setHovering, which drives the button's opacity and the painted background together.
 */
#include "Velto/roles/RevokableRow.h"

#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/tags/Tag.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {
constexpr double faintRevoke = 0.4;
}

RevokableRow::RevokableRow(const QString& symbol, const QString& name, QWidget* parent)
    : QWidget(parent) {
    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(10, 7, 10, 7);
    m_row->setSpacing(10);
    auto* icon = new QLabel(this);
    showSymbol(*icon, symbol, readableTint(Palette::secondary(*this)), 16);
    icon->setFixedWidth(18);
    m_row->addWidget(icon);
    m_column = new QVBoxLayout;
    m_column->setSpacing(2);
    m_line = new QHBoxLayout;
    m_line->setSpacing(6);
    // Object names and privilege lists can be longer than the pane: one line, cut with "…",
    // the whole text in the tooltip.
    auto* nameLabel = new ElidedLabel(name, Qt::ElideRight, this);
    nameLabel->setFont(Typography::monospaced(font()));
    m_line->addWidget(nameLabel);
    m_line->addStretch();
    m_column->addLayout(m_line);
    m_row->addLayout(m_column, 1);
    setAttribute(Qt::WA_Hover);
}

// The name's line ends in a stretch, so count() - 1 is the slot just before it. With name and
// stretch the count is 2 and the first tag lands at 1; the next sees 3 and lands at 2.
void RevokableRow::addTag(const QString& text, const QColor& color) {
    m_line->insertWidget(m_line->count() - 1, new Tag(text, color, this));
}

// Call it once per row: a second call adds another line, and m_captionLine then points at the
// latest.
void RevokableRow::setCaption(const QString& text, bool wraps) {
    QLabel* caption = nullptr;
    if (wraps) {
        caption = new QLabel(text, this);
        caption->setWordWrap(true);
    } else {
        caption = new ElidedLabel(text, Qt::ElideRight, this);
    }
    caption->setFont(Typography::caption(*this));
    Palette::tint(*caption, Palette::secondary(*this));
    m_captionLine = new QHBoxLayout;
    m_captionLine->setSpacing(6);
    m_captionLine->addWidget(caption, 1);
    m_column->addLayout(m_captionLine);
}

// Without a caption the button falls to the end of the name's line. `revoke` must hold a target,
// since a click calls it.
void RevokableRow::setRevoke(const QString& toolTip, std::function<void()> revoke) {
    m_revoke = new QPushButton(QStringLiteral("Revoke"), this);
    m_revoke->setFlat(true);
    m_revoke->setToolTip(toolTip);
    auto* effect = new QGraphicsOpacityEffect(m_revoke);
    effect->setOpacity(faintRevoke);
    m_revoke->setGraphicsEffect(effect);
    // No taller than the caption's line needs, so the row keeps its height.
    m_revoke->setMaximumHeight(m_revoke->fontMetrics().height() + 6);
    connect(m_revoke, &QPushButton::clicked, this, [revoke = std::move(revoke)] { revoke(); });
    (m_captionLine ? m_captionLine : m_line)->addWidget(m_revoke, 0, Qt::AlignVCenter);
}

void RevokableRow::setHovering(bool on) {
    m_hovering = on;
    // Rows without setRevoke have no button. The cast relies on setRevoke having installed an
    // opacity effect, so change both together.
    if (m_revoke) {
        static_cast<QGraphicsOpacityEffect*>(m_revoke->graphicsEffect())
            ->setOpacity(on ? 1.0 : faintRevoke);
    }
    update();
}

void RevokableRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void RevokableRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void RevokableRow::paintEvent(QPaintEvent*) {
    if (!m_hovering) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The text colour at 4% opacity follows the palette, so the tint suits light and dark themes.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.04);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace velto
