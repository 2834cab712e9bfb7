/*
 * Shows a followed ToolJob in one of two rows: progress while it runs, an icon and text
 * afterwards. Signals from the job, a timer and the setters all lead to refresh(), which draws
 * from the job's present state and not from what changed, so calls in any order or number are
 * harmless. The size and time are worked out anew at each drawing. arrangeButtons() stands apart:
 * it is static and sets up a sheet's two buttons for a job state.
 */
#include "Velto/backup/ToolJobStatus.h"

#include "Velto/transfer/TransferStatus.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

const QColor kGreen(0x2e, 0x9d, 0x4a);
const QColor kRed(0xd0, 0x30, 0x30);

} // namespace

// Translates the job state into the transfer sheets' terms, lets them lay out the buttons, and
// moves the focus only when a run has just ended.
void ToolJobStatus::arrangeButtons(QPushButton& cancel, QPushButton& action, bool actionShown,
                                   bool actionEnabled, ToolJob::State::Kind state, bool ended) {
    using Tool = ToolJob::State::Kind;
    using Transfer = TransferJob::State::Kind;
    // The last branch takes whatever is left, which is `stopped`; a new job state would land there
    // too unless it gets its own branch.
    const Transfer kind = state == Tool::idle       ? Transfer::idle
                          : state == Tool::running  ? Transfer::running
                          : state == Tool::finished ? Transfer::finished
                          : state == Tool::failed   ? Transfer::failed
                                                    : Transfer::cancelled;
    // Has to come before the focus is chosen, because that choice reads the action's visibility
    // and enabled state.
    TransferStatus::arrangeButtons(cancel, action, actionShown, actionEnabled, kind);
    // On other calls the focus stays where the user put it.
    if (!ended) {
        return;
    }
    // The sheet's own keys: in a window that isn't in front they wait there for the user.
    QPushButton& next =
        state != Tool::finished && action.isVisibleTo(action.window()) && action.isEnabled()
            ? action
            : cancel;
    // After a failure with the action shown and enabled, the action gets the keys; after a finish,
    // or when the action can't be pressed, the cancel button does.
    next.setFocus(Qt::OtherFocusReason);
}

ToolJobStatus::ToolJobStatus(QString verb, std::optional<QString> destination,
                             std::function<QString()> stoppedText, QWidget* parent)
    : QWidget(parent), m_verb(std::move(verb)), m_destination(std::move(destination)),
      m_stoppedText(std::move(stoppedText)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);

    m_progress = new QWidget(this);
    auto* row = new QHBoxLayout(m_progress);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_busy = new QProgressBar(m_progress);
    // An empty range makes Qt draw a busy indicator, as the program's total work isn't known.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(60, 8);
    row->addWidget(m_busy, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_activity = new QLabel(m_progress);
    // Output and messages may hold characters such as "<", which automatic format detection could
    // take for markup. The same goes for the outcome text below.
    m_activity->setTextFormat(Qt::PlainText);
    // Without it the label would ask for the full width of its text, and a long activity line
    // would widen the sheet instead of being elided.
    m_activity->setMinimumWidth(1);
    m_detail = new QLabel(m_progress);
    m_detail->setFont(Typography::monospaced(*m_detail, 0.85)); // digits that don't jitter
    m_detail->setForegroundRole(QPalette::PlaceholderText);
    lines->addWidget(m_activity);
    lines->addWidget(m_detail);
    row->addLayout(lines, 1);
    stack->addWidget(m_progress);

    m_outcome = new QWidget(this);
    auto* outcome = new QHBoxLayout(m_outcome);
    outcome->setContentsMargins(0, 0, 0, 0);
    outcome->setSpacing(6);
    m_icon = new QLabel(m_outcome);
    m_text = new QLabel(m_outcome);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    outcome->addWidget(m_icon, 0, Qt::AlignTop);
    outcome->addWidget(m_text, 1);
    stack->addWidget(m_outcome);

    m_timer = new QTimer(this);
    m_timer->setInterval(500);
    connect(m_timer, &QTimer::timeout, this, &ToolJobStatus::refresh);
    // No job is set yet, so this hides both rows until there is something to say.
    refresh();
}

// Null is accepted and drawn as an idle job.
void ToolJobStatus::setJob(ToolJob* job) {
    // The links are kept by handle because m_job may already be null if the old job was deleted.
    for (const auto& link : m_links) {
        disconnect(link);
    }
    m_links.clear();
    m_job = job;
    if (job) {
        // stepsChanged() is left out, since the count isn't shown here.
        for (auto signal : {&ToolJob::stateChanged, &ToolJob::activityChanged,
                            &ToolJob::startedChanged, &ToolJob::waitingChanged}) {
            m_links << connect(job, signal, this, &ToolJobStatus::refresh);
        }
    }
    refresh();
}

void ToolJobStatus::setDestination(std::optional<QString> destination) {
    m_destination = std::move(destination);
    refresh();
}

std::optional<QString> ToolJobStatus::fileSize() const {
    if (!m_destination) {
        return std::nullopt;
    }
    // Made anew at each call, so a file that is still growing reports its present size. A folder
    // or a file not yet created gives none.
    const QFileInfo info(*m_destination);
    if (!info.exists() || !info.isFile()) {
        return std::nullopt;
    }
    return TransferStatus::byteText(info.size());
}

QString ToolJobStatus::runningDetail() const {
    // Whole seconds, rounded down: 37900 ms shows as 37s.
    const qint64 seconds =
        m_job ? m_job->started().msecsTo(QDateTime::currentDateTime()) / 1000 : 0;
    QStringList parts;
    if (const auto size = fileSize()) {
        parts << *size;
    }
    parts << QString::number(seconds) + u's';
    return parts.join(QStringLiteral(" · "));
}

QString ToolJobStatus::finishedText() const {
    // A run of 400 ms divides down to 0, which is raised to 1 so that the text reads "in 1s".
    const qint64 seconds = std::max<qint64>(
        1, m_job ? m_job->started().msecsTo(QDateTime::currentDateTime()) / 1000 : 0);
    QString text = m_verb + QStringLiteral(" in ") + QString::number(seconds) + u's';
    if (const auto size = fileSize()) {
        text += QStringLiteral(" (") + *size + u')';
    }
    return text;
}

void ToolJobStatus::setUnavailable(std::optional<QString> reason) {
    if (m_unavailable != reason) {
        m_unavailable = std::move(reason);
        refresh();
    }
}

void ToolJobStatus::refresh() {
    using Kind = ToolJob::State::Kind;
    const Kind kind = m_job ? m_job->state().kind : Kind::idle;
    const bool running = kind == Kind::running;
    m_progress->setVisible(running);
    // An idle job has no outcome, so the row then appears only to explain why the action can't
    // run.
    m_outcome->setVisible(!running && (kind != Kind::idle || m_unavailable));
    // Starting an active timer would restart its interval, and a program that prints faster than
    // twice a second would keep pushing the tick away.
    if (running && !m_timer->isActive()) {
        m_timer->start();
    } else if (!running) {
        m_timer->stop();
    }
    if (kind == Kind::idle) {
        // A disabled action with no word of why looked like a dead button.
        if (m_unavailable) {
            showSymbol(*m_icon, QStringLiteral("exclamationmark.triangle"),
                       readableTint(Palette::orange()), 16);
            Palette::tint(*m_text, Palette::secondary(*this));
            // The row is shared with the failure text, which leaves a smaller font on the label.
            m_text->setFont(font());
            m_text->setText(*m_unavailable);
        }
        return;
    }
    if (running) {
        // A program held behind a lock reads no more than its start: what it waits for is
        // the news.
        const QString activity = m_job->activity();
        const QString shown = m_job->waiting()     ? *m_job->waiting()
                              : activity.isEmpty() ? QStringLiteral("Starting…")
                                                   : activity;
        // The width can still be tiny before the first layout, so at least 40 pixels are assumed.
        // The tooltip keeps the whole text.
        m_activity->setText(m_activity->fontMetrics().elidedText(
            shown, Qt::ElideMiddle, std::max(40, m_activity->width())));
        m_activity->setToolTip(shown);
        m_detail->setText(runningDetail());
        return;
    }
    // Symbols and text take their colours again when the appearance changes.
    const auto secondary = [](const QPalette& palette) {
        return readableTint(Palette::secondary(palette))(palette);
    };
    // Starts from the widget's own font each time, so the reduction for a failure doesn't add up
    // over repeated refreshes: 13 pt gives 11.96 pt however often this runs.
    QFont font = this->font();
    switch (kind) {
    case Kind::finished:
        showSymbol(*m_icon, QStringLiteral("checkmark.circle.fill"), readableTint(kGreen), 16);
        Palette::tint(*m_text, kGreen);
        m_text->setText(finishedText());
        break;
    case Kind::stopped:
        showSymbol(*m_icon, QStringLiteral("stop.circle"), secondary, 16);
        Palette::tint(*m_text, Palette::secondary(*this));
        // Asked at this moment because the wording may depend on options; without a callback the
        // text is empty.
        m_text->setText(m_stoppedText ? m_stoppedText() : QString());
        break;
    case Kind::failed:
        showSymbol(*m_icon, QStringLiteral("xmark.octagon.fill"), readableTint(kRed), 16);
        Palette::tint(*m_text, kRed);
        font.setPointSizeF(font.pointSizeF() * 0.92);
        m_text->setText(m_job->state().message);
        break;
    // Idle and running have returned above.
    default:
        break;
    }
    m_text->setFont(font);
}

} // namespace velto
