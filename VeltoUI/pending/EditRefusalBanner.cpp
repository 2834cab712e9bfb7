#include "VeltoUI/pending/EditRefusalBanner.h"

#include "VeltoUI/pending/PendingStyle.h"
#include "VeltoUI/style/ClampedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"
#include "platform/BootTimer.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace velto {

EditRefusalBanner::EditRefusalBanner(QString message, QString symbol, std::function<void()> dismiss,
                                     QWidget* parent, std::chrono::nanoseconds shownFor)
    : QWidget(parent), m_dismiss(std::move(dismiss)), m_shownFor(shownFor) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(14, 9, 14, 9);
    layout->setSpacing(10);
    m_symbol = new QLabel(this);
    // The secondary text colour of the appearance in force: a tint taken once and raised to
    // 3:1 leaves a thin symbol's edges fainter than that.
    showSymbol(
        *m_symbol, symbol, [](const QPalette& palette) { return Palette::secondary(palette); },
        QFontInfo(m_symbol->font()).pixelSize());
    layout->addWidget(m_symbol);
    // A long refusal wraps; only a very long one is cut, and then its tooltip has it all.
    m_text = new ClampedLabel(QString(), 6, 520, this);
    layout->addWidget(m_text, 1);
    m_close = new QToolButton(this);
    m_close->setIcon(SymbolIcon::icon(QStringLiteral("xmark"), QColor(), 12));
    m_close->setAutoRaise(true);
    m_close->setAccessibleName(QStringLiteral("Dismiss"));
    layout->addWidget(m_close);
    m_timer = new BootTimer(this);
    // A copy of the action: the host may delete this banner from inside it.
    auto fire = [this] {
        std::function<void()> dismiss = m_dismiss;
        if (dismiss) {
            dismiss();
        }
    };
    connect(m_close, &QToolButton::clicked, this, fire);
    // Queued: the host deletes the banner from its dismiss action, which must not happen
    // inside the timer's own notifier.
    connect(m_timer, &BootTimer::timeout, this, fire, Qt::QueuedConnection);
    setMessage(message);
}

EditRefusalBanner::~EditRefusalBanner() = default;

void EditRefusalBanner::setMessage(const QString& message) {
    if (message == m_message && m_timer->isActive()) {
        return;
    }
    m_message = message;
    m_text->setMessage(message);
    m_timer->start(m_shownFor);
}

std::optional<int64_t> EditRefusalBanner::dismissDeadline() const {
    return m_timer->deadline();
}

void EditRefusalBanner::paintEvent(QPaintEvent*) {
    PendingStyle::paintCapsule(*this, 0.92);
}

} // namespace velto
