#include "Velto/query/LockWaitNotice.h"

#include "Velto/app/CellText.h"
#include "Velto/monitor/ActivityMonitorModel.h"
#include "Velto/monitor/SessionRows.h"
#include "VeltoCore/monitor/ServerMonitor.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace velto {

namespace {

QString linkStyle() {
    return QStringLiteral(
        "QPushButton { color: palette(link); border: none; padding: 0; text-align: left; }");
}

// The notice's column: a layout that centres the notice asks for its height at the layout's
// whole width, wider than the notice ever stands, and its wrapped lines were measured one short.
// Its texts are laid out at no more than the width the notice takes.
class NoticeColumn : public QVBoxLayout {
public:
    NoticeColumn(QWidget* parent, std::function<int()> widest)
        : QVBoxLayout(parent), m_widest(std::move(widest)) {}
    int heightForWidth(int width) const override {
        return QVBoxLayout::heightForWidth(std::min(width, m_widest()));
    }

private:
    std::function<int()> m_widest;
};

int lineWidth(const QLabel& label, const QString& text) {
    const QMargins m = label.contentsMargins();
    // One pixel over the advance: a line measured to the pixel may still wrap its last word.
    return label.fontMetrics().horizontalAdvance(text) + m.left() + m.right() + 2 * label.margin() +
           1;
}

} // namespace

LockWaitNotice::LockWaitNotice(std::shared_ptr<DatabaseSession> session, ShowSession showSession,
                               QWidget* parent)
    : QWidget(parent), m_session(session), m_engine(session->profile().engine()),
      m_showSession(std::move(showSession)) {
    setMaximumWidth(460);
    auto* column =
        new NoticeColumn(this, [this] { return std::min(maximumWidth(), oneLineWidth()); });
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);

    auto* targetRow = new QHBoxLayout();
    targetRow->setSpacing(6);
    m_lock = new QLabel(this);
    showSymbol(*m_lock, QStringLiteral("lock.fill"), readableTint(Palette::orange()), 14);
    targetRow->addWidget(m_lock);
    m_target = new QLabel(this);
    QFont semibold = QApplication::font();
    semibold.setWeight(QFont::DemiBold);
    m_target->setFont(semibold);
    Palette::tint(*m_target, Palette::orange());
    m_target->setWordWrap(true);
    targetRow->addWidget(m_target, 1);
    column->addLayout(targetRow);

    m_holder = new QLabel(this);
    Palette::tint(*m_holder, Palette::secondary(*this));
    m_holder->setWordWrap(true);
    column->addWidget(m_holder);
    m_query = new QLabel(this);
    Palette::tint(*m_query, Palette::secondary(*this));
    m_query->setFont(Typography::monospaced(std::max(7.0, QApplication::font().pointSizeF() - 1)));
    // Cut to the width the notice takes (elideLines), so its one line never holds the notice
    // wider than its room.
    m_query->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_query);
    m_show = new QPushButton(this);
    m_show->setFlat(true);
    m_show->setCursor(Qt::PointingHandCursor);
    m_show->setStyleSheet(linkStyle());
    // Its text is cut to the notice's width (elideLines): the link never holds the notice wider.
    m_show->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(m_show, 0, Qt::AlignLeft);
    connect(m_show, &QPushButton::clicked, this, [this] {
        if (m_wait && !m_wait->blockers.isEmpty() && m_showSession) {
            m_showSession(m_wait->blockers.first().pid);
        }
    });
    setWait(std::nullopt);
}

void LockWaitNotice::setWait(std::optional<LockWait> wait) {
    m_wait = std::move(wait);
    const bool shown = m_wait && !m_wait->blockers.isEmpty();
    // The widget stays "shown" so its lookups go on; only its parts hide.
    for (QWidget* part : {static_cast<QWidget*>(m_target), static_cast<QWidget*>(m_holder),
                          static_cast<QWidget*>(m_query), static_cast<QWidget*>(m_show)}) {
        part->setVisible(shown);
    }
    for (QObject* child : children()) {
        if (auto* label = qobject_cast<QLabel*>(child); label && !label->pixmap().isNull()) {
            label->setVisible(shown);
        }
    }
    layout()->setContentsMargins(shown ? QMargins(14, 10, 14, 10) : QMargins());
    if (!shown) {
        updateGeometry();
        update();
        return;
    }
    const LockWait::Blocker& first = m_wait->blockers.first();
    m_target->setText(QStringLiteral("Waiting for a lock on ") + m_wait->target);
    QString holder = holderText(first, m_engine);
    if (m_wait->blockers.size() >= 2) {
        holder += QStringLiteral(" (and ") + QString::number(m_wait->blockers.size() - 1) +
                  QStringLiteral(" more)");
    }
    m_holder->setText(holder);
    m_query->setVisible(!first.query.isEmpty());
    m_queryLine = singleLinePreview(first.query);
    m_query->setToolTip(first.query);
    m_showText = QStringLiteral("Show Session ") + QString::number(first.pid) +
                 QStringLiteral(" in Activity");
    m_show->setText(m_showText);
    // Its width until a layout gives it another, which elides it again.
    elideLines(width());
    updateGeometry();
    update();
}

int LockWaitNotice::oneLineWidth() const {
    if (!m_wait || m_wait->blockers.isEmpty()) {
        return 0;
    }
    const QMargins m = layout()->contentsMargins();
    int widest = m_lock->sizeHint().width() + 6 + lineWidth(*m_target, m_target->text());
    widest = std::max(widest, lineWidth(*m_holder, m_holder->text()));
    if (!m_queryLine.isEmpty()) {
        widest = std::max(widest, lineWidth(*m_query, m_queryLine));
    }
    // The link's whole text, not the cut one it may show now.
    widest = std::max(widest, m_show->sizeHint().width() -
                                  m_show->fontMetrics().horizontalAdvance(m_show->text()) +
                                  m_show->fontMetrics().horizontalAdvance(m_showText));
    return widest + m.left() + m.right();
}

QSize LockWaitNotice::sizeHint() const {
    if (!m_wait || m_wait->blockers.isEmpty()) {
        return QWidget::sizeHint();
    }
    const int width = std::min(maximumWidth(), oneLineWidth());
    return {width, layout()->totalHeightForWidth(width)};
}

void LockWaitNotice::elideLines(int width) {
    // One line within the notice's width, ending in "…" when it is cut: a narrow window cut
    // the link to "Show Session 3548 in Activi" with no sign that it went on.
    const QMargins m = layout()->contentsMargins();
    const int room = std::max(0, std::min(width, maximumWidth()) - m.left() - m.right());
    const QString text = m_query->fontMetrics().elidedText(m_queryLine, Qt::ElideRight, room);
    if (text != m_query->text()) {
        m_query->setText(text);
    }
    const QFontMetrics link = m_show->fontMetrics();
    const int padding = m_show->sizeHint().width() - link.horizontalAdvance(m_show->text());
    const QString shown = link.elidedText(m_showText, Qt::ElideRight, room - padding);
    if (shown != m_show->text()) {
        m_show->setText(shown);
    }
    m_show->setToolTip(shown == m_showText ? QString() : m_showText);
}

void LockWaitNotice::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideLines(event->size().width());
}

void LockWaitNotice::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    lookLater();
}

void LockWaitNotice::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    m_poller.stop();
}

void LockWaitNotice::lookLater() {
    QPointer<LockWaitNotice> self(this);
    // The first pass only waits: the first look comes one interval after the notice shows.
    auto first = std::make_shared<bool>(true);
    m_poller.start(
        interval, [self, first] { return !self || std::exchange(*first, false); },
        [self]() -> QCoro::Task<void> {
            if (!self) {
                co_return;
            }
            auto session = self->m_session.lock();
            if (!session) {
                self->setWait(std::nullopt);
                co_return;
            }
            std::optional<LockWait> wait = co_await primaryLockWait(session);
            if (self) {
                self->setWait(std::move(wait));
            }
        });
}

void LockWaitNotice::paintEvent(QPaintEvent*) {
    if (!m_wait || m_wait->blockers.isEmpty()) {
        return;
    }
    // A faint rounded box in place of the platform's glass panel, on the window's colour so
    // that rows under it (the table tab shows it over the grid) do not show through.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Window));
    painter.drawRoundedRect(box, 14, 14);
    QColor fill = palette().color(QPalette::Text);
    fill.setAlphaF(0.06);
    QColor edge = palette().color(QPalette::Text);
    edge.setAlphaF(0.12);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 14, 14);
}

void LockWaitNotice::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The link's style sheet took the link colour when it was polished: a new appearance
    // polishes it again.
    if (event->type() == QEvent::PaletteChange && m_show) {
        m_show->setStyleSheet(QString());
        m_show->setStyleSheet(linkStyle());
    }
}

} // namespace velto
