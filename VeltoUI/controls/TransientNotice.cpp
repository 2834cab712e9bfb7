#include "VeltoUI/controls/TransientNotice.h"

#include "VeltoUI/style/ClampedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/BootTimer.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace velto {

TransientNotice::TransientNotice(Getter notice, Clear clear, QWidget* parent,
                                 std::chrono::milliseconds lifetime)
    : QWidget(parent), m_get(std::move(notice)), m_clear(std::move(clear)), m_lifetime(lifetime),
      m_icon(new QLabel(this)),
      // Its height follows the width the capsule gets, so no line is cut off and the dismiss
      // button never lies over the text. Six lines: a message of three at the capsule's full
      // width wraps into more where the pane is narrow.
      m_message(new ClampedLabel(QString(), kMaxLines, 520, this)),
      m_dismiss(new QToolButton(this)), m_timer(new BootTimer(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(10);
    layout->addWidget(m_icon, 0, Qt::AlignVCenter);
    layout->addWidget(m_message, 1, Qt::AlignVCenter);
    m_dismiss->setAutoRaise(true);
    m_dismiss->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), QColor(), 12));
    m_dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    m_dismiss->setToolTip(QStringLiteral("Dismiss"));
    layout->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    connect(m_dismiss, &QToolButton::clicked, this, [this] { m_clear(); });
    connect(m_timer, &BootTimer::timeout, this, &TransientNotice::expire);
    setAttribute(Qt::WA_TranslucentBackground);
    hide();
}

TransientNotice::~TransientNotice() = default;

void TransientNotice::sync() {
    const std::optional<Content> notice = m_get();
    if (!notice) {
        m_timer->stop();
        m_timedID.reset();
        hide();
        return;
    }
    m_symbol = notice->isError ? QStringLiteral("exclamationmark.triangle.fill")
                               : QStringLiteral("checkmark.circle.fill");
    // Drawn again readable when the appearance changes: the plain green read at 1.9:1.
    showSymbol(*m_icon, m_symbol,
               readableTint(notice->isError ? Palette::orange() : Palette::green()), 16);
    m_message->setMessage(notice->message);
    if (notice->isError) {
        m_timer->stop();
        m_timedID.reset();
    } else if (m_timedID != notice->id) {
        m_timedID = notice->id;
        m_timer->start(m_lifetime);
    }
    adjustSize();
    show();
    raise();
}

void TransientNotice::expire() {
    const std::optional<QUuid> started = m_timedID;
    m_timedID.reset();
    const std::optional<Content> now = m_get();
    if (started && now && now->id == *started) {
        m_clear();
    }
}

QString TransientNotice::message() const {
    return isHidden() ? QString() : m_message->text();
}

void TransientNotice::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Leaving the screen ends the wait at once, and the success notice goes with it.
    if (m_timedID && !event->spontaneous()) {
        m_timer->stop();
        expire();
    }
}

void TransientNotice::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(0.96);
    painter.setBrush(fill);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.15);
    painter.setPen(edge);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::min(r.height() / 2, 22.0);
    painter.drawRoundedRect(r, radius, radius);
}

} // namespace velto
