#include "Velto/workspace/ConnectionBanner.h"

#include "Velto/workspace/NoticeDismissal.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/ReduceMotion.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QToolButton>

#include <algorithm>

namespace velto {

namespace {

// A wrapped label that asks for its full width before it wraps: the overlay sizes the banners
// for the width it offers, so a banner narrower than that would get too few lines.
class WrappedText : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const int frame = 2 * margin() + contentsMargins().left() + contentsMargins().right();
        const int w = std::min(maximumWidth(), fontMetrics().horizontalAdvance(text()) + frame + 1);
        return {w, heightForWidth(w)};
    }
};

} // namespace

void BannerRow::showNoticeSymbol(bool warning) {
    showSymbol(*m_symbol,
               warning ? QStringLiteral("exclamationmark.triangle.fill")
                       : QStringLiteral("checkmark.circle.fill"),
               readableTint(warning ? Palette::orange() : Palette::green()), 16);
}

void BannerRow::paintEvent(QPaintEvent*) {
    // Drawn here rather than by a style sheet: a sheet fixes its colours, and its children's,
    // when it is set, so a change of appearance left the text in the old one.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.setBrush(palette().color(QPalette::Window));
    const qreal radius = std::min(17.0, height() / 2.0);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

int BannerRow::oneLineHeight() const {
    const QMargins m = layout()->contentsMargins();
    const int inner = std::max(
        {m_text->fontMetrics().height(), m_close->sizeHint().height(), m_spinner->height(), 16});
    return std::max(minimumHeight(), inner + m.top() + m.bottom());
}

BannerRow::BannerRow(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    m_spinner = new QProgressBar(this);
    m_spinner->setRange(0, 0);
    m_spinner->setFixedSize(24, 8);
    m_spinner->setTextVisible(false);
    m_symbol = new QLabel(this);
    m_text = new WrappedText(this);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(true);
    m_text->setMaximumWidth(480);
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), QColor(), 12));
    m_close->setAccessibleName(QStringLiteral("Dismiss"));
    row->addWidget(m_spinner);
    row->addWidget(m_symbol);
    row->addWidget(m_text, 1);
    row->addWidget(m_close);
    setMinimumHeight(34);
    setMaximumWidth(560);
    hide();
}

ConnectionBanner::ConnectionBanner(std::shared_ptr<DatabaseSession> session, DeferralClock& clock,
                                   QWidget* parent)
    : BannerRow(parent), m_session(session),
      m_dismissal(new ConnectionNoticeDismissal(session, clock, this)) {
    setObjectName(QStringLiteral("banner"));
    connect(session.get(), &DatabaseSession::isReconnectingChanged, this,
            &ConnectionBanner::refresh);
    connect(session.get(), &DatabaseSession::reconnectNoticeChanged, this,
            &ConnectionBanner::refresh);
    connect(closeButton(), &QToolButton::clicked, this, [this] {
        if (auto s = m_session.lock()) {
            s->setReconnectNotice(std::nullopt);
        }
    });
    refresh();
}

void ConnectionBanner::refresh() {
    auto s = m_session.lock();
    if (!s) {
        hide();
        return;
    }
    if (s->isReconnecting()) {
        spinner()->show();
        symbol()->hide();
        closeButton()->hide();
        text()->setText(QStringLiteral("Connection lost. Reconnecting…"));
        show();
    } else if (const auto& notice = s->reconnectNotice()) {
        const bool warning = ConnectionNoticeDismissal::isWarning(*notice);
        spinner()->hide();
        showNoticeSymbol(warning);
        symbol()->show();
        closeButton()->show();
        text()->setText(*notice);
        show();
        // Each reconnect that ends leaves its own notice, though the text may be the one
        // already up: a second lost transaction must say so anew, not leave the row as it was.
        const int64_t arrival = s->reconnectCount() + s->reconfigureCount();
        if (arrival != m_announced) {
            const bool same = m_announcedText == *notice;
            m_announced = arrival;
            m_announcedText = *notice;
            announce(same);
        }
    } else {
        hide();
    }
    adjustSize();
}

void ConnectionBanner::announce(bool sameText) {
    ++m_announcements;
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    if (!sameText) {
        return;
    }
    // The same words again: the row comes in afresh, as a new notice does.
    auto* fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(0.0);
    setGraphicsEffect(fade);
    auto* entrance = new QPropertyAnimation(fade, "opacity", fade);
    entrance->setDuration(reduceMotion() ? 150 : 250);
    entrance->setEasingCurve(QEasingCurve::InOutQuad);
    entrance->setStartValue(0.0);
    entrance->setEndValue(1.0);
    connect(entrance, &QPropertyAnimation::finished, this, [this, fade] {
        if (graphicsEffect() == fade) {
            setGraphicsEffect(nullptr);
        }
    });
    entrance->start();
}

TransactionNoticeBanner::TransactionNoticeBanner(WorkspaceModel& model, DeferralClock& clock,
                                                 QWidget* parent)
    : BannerRow(parent), m_model(model),
      m_dismissal(new TransactionNoticeDismissal(model, clock, this)) {
    spinner()->hide();
    connect(&m_model, &WorkspaceModel::transactionNoticeChanged, this,
            &TransactionNoticeBanner::refresh);
    connect(closeButton(), &QToolButton::clicked, this,
            [this] { m_model.setTransactionNotice(std::nullopt); });
    refresh();
}

void TransactionNoticeBanner::refresh() {
    const auto& notice = m_model.transactionNotice();
    if (!notice) {
        hide();
        return;
    }
    showNoticeSymbol(notice->isError);
    // Every line of the message: a failed commit's reason is the part to read.
    text()->setText(notice->message);
    show();
    adjustSize();
}

} // namespace velto
