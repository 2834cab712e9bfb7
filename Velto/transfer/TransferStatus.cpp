/*
 * Shows a transfer job as one line and sets a sheet's two buttons to match. The job's state signal
 * and a 200 ms timer both lead to refresh(), which reads the job afresh each time and keeps no
 * copy of its state. The timer runs only while the job does, because the byte counter changes
 * without a signal.
 */
#include "Velto/transfer/TransferStatus.h"
#include "VeltoUI/style/Keyboard.h"
#include "VeltoUI/style/Palette.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace velto {

TransferStatus::TransferStatus(QString verb, std::function<std::optional<QString>()> destination,
                               QWidget* parent)
    : QWidget(parent), m_verb(std::move(verb)), m_destination(std::move(destination)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* line = new QHBoxLayout;
    m_icon = new QLabel(this);
    m_text = new QLabel(this);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setWordWrap(true);
    line->addWidget(m_icon);
    line->addWidget(m_text, 1);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_counter = new QLabel(this);
    QFont small = m_counter->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    small.setStyleHint(QFont::Monospace);
    m_counter->setFont(small);
    m_counter->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_bar);
    column->addWidget(m_counter);
    column->addLayout(line);
    m_timer = new QTimer(this);
    m_timer->setInterval(200);
    connect(m_timer, &QTimer::timeout, this, &TransferStatus::refresh);
    // Hides the bar, counter, icon and text before the first job is set.
    refresh();
}

void TransferStatus::setJob(TransferJob* job) {
    // Without this an earlier job would go on refreshing the line. On the first call the
    // connection is empty and disconnecting it does nothing.
    disconnect(m_link);
    m_job = job;
    if (job) {
        m_link = connect(job, &TransferJob::stateChanged, this, &TransferStatus::refresh);
    }
    refresh();
}

QString TransferStatus::byteText(int64_t bytes) {
    // SI units count in thousands: 1,048,576 bytes read as 1.0 MB in an English locale.
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QString TransferStatus::finishedText(const QString& verb, int64_t rows, int64_t bytes,
                                     const ImportChanges& changes) {
    // The locale groups the digits, and one row is singular: "Exported 1 row (10 bytes)",
    // "Imported 2,000 rows (…)".
    QString text = verb + u' ' + QLocale().toString(qlonglong(rows)) + QStringLiteral(" row") +
                   (rows == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" (") +
                   byteText(bytes) + u')';
    // Values changed and rows cut on the way in are part of what happened.
    const QString changed = changes.summary();
    if (!changed.isEmpty()) {
        text += QStringLiteral("; ") + changed;
    }
    return text;
}

void TransferStatus::arrangeButtons(QPushButton& cancel, QPushButton& action, bool actionShown,
                                    bool actionEnabled, TransferJob::State::Kind state) {
    using Kind = TransferJob::State::Kind;
    const bool running = state == Kind::running;
    const bool finished = state == Kind::finished;
    // Asked before the action is hidden or disabled below, since Qt takes the focus from a widget
    // when either happens.
    const bool actionHadKeys = action.hasFocus() || awaitsFocus(action);
    // Failed and cancelled runs read "Done" as well, though Return still presses the action after
    // them, so the run can be repeated.
    cancel.setText(state == Kind::idle || running ? QStringLiteral("Cancel")
                                                  : QStringLiteral("Done"));
    cancel.setEnabled(!running);
    action.setVisible(actionShown);
    setEnabledKeepingFocus(action, actionEnabled);
    // After a finished run the action is gone or spent: Return closes the sheet, and the
    // keys the action had are Done's.
    action.setDefault(!finished);
    cancel.setDefault(finished);
    const QWidget* focus = cancel.window()->focusWidget();
    // Also steps in when nothing visible has the focus; a visible field the user is in keeps it.
    if (finished && (actionHadKeys || !focus || !focus->isVisible())) {
        cancel.setFocus(Qt::OtherFocusReason);
    }
}

void TransferStatus::refresh() {
    using Kind = TransferJob::State::Kind;
    // m_job is a guarded pointer: a job deleted elsewhere reads as null, and the line goes back to
    // idle.
    const Kind kind = m_job ? m_job->state().kind : Kind::idle;
    const bool running = kind == Kind::running;
    m_bar->setVisible(running);
    m_counter->setVisible(running);
    m_icon->setVisible(!running && kind != Kind::idle);
    m_text->setVisible(!running && kind != Kind::idle);
    // Starting an active timer again would restart its interval, and frequent state signals could
    // hold back the tick.
    if (running && !m_timer->isActive()) {
        m_timer->start();
    } else if (!running) {
        m_timer->stop();
    }
    if (!m_job) {
        return;
    }
    const int64_t count = m_job->progress()->count();
    // The outcome's colour, made readable again when the appearance changes.
    const auto colour = [this](const QColor& tint) {
        Palette::tint(*m_text, tint);
        Palette::tint(*m_icon, tint);
    };
    switch (kind) {
    case Kind::idle:
        break;
    case Kind::running: {
        const auto total = m_job->totalBytes();
        if (total && *total >= 1) {
            // Scaled to stay inside int; a counter past the total keeps the bar full.
            m_bar->setRange(0, 10000);
            // 3 MB of 12 MB gives 2500 of 10000. The total is at least 1 here, so the division
            // holds.
            m_bar->setValue(int(10000.0 * double(std::min(count, *total)) / double(*total)));
        } else {
            // An empty range makes Qt draw the bar as busy, for a total that is unknown or zero.
            m_bar->setRange(0, 0);
        }
        const qint64 seconds = m_job->started().msecsTo(QDateTime::currentDateTime()) / 1000;
        m_counter->setText(byteText(count) + QStringLiteral(" · ") + QString::number(seconds) +
                           u's');
        break;
    }
    case Kind::finished: {
        // The job's counter stands for imports, and for an export whose file can't be found;
        // otherwise the size on disk is shown.
        int64_t bytes = count;
        if (m_destination) {
            if (const auto path = m_destination()) {
                const QFileInfo info(*path);
                if (info.exists()) {
                    bytes = info.size();
                }
            }
        }
        // A run that changed or left out values on the way finished, but not cleanly.
        const bool changed = !m_job->state().changes.isEmpty();
        m_icon->setText(changed ? QStringLiteral("⚠") : QStringLiteral("✔"));
        colour(changed ? QColor(0xc0, 0x70, 0x00) : QColor(0x2e, 0x9d, 0x4a));
        m_text->setText(finishedText(m_verb, m_job->state().rows, bytes, m_job->state().changes));
        break;
    }
    case Kind::failed:
        m_icon->setText(QStringLiteral("✖"));
        colour(QColor(0xd0, 0x30, 0x30));
        // The job's message is shown as it is, line breaks included.
        m_text->setText(m_job->state().message);
        break;
    case Kind::cancelled:
        m_icon->setText(QStringLiteral("■"));
        colour(QColor(0xe0, 0x80, 0x10));
        m_text->setText(QStringLiteral("Stopped"));
        break;
    }
}

} // namespace velto
