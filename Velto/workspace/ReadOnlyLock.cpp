/*
 * A toolbar button that shows whether the session accepts changes and switches between the two
 * states. It holds no lock state of its own: refresh() reads the session again on its signals, on
 * a palette change and on each tick of the timer, which runs only while a timed unlock counts
 * down. Clicks go to the workspace model, and the new look arrives later through the session's
 * signals.
 */
#include "Velto/workspace/ReadOnlyLock.h"

#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QEvent>

#include <QPointer>

namespace velto {

// 599 gives "0:09:59" and -5 gives "0:00:00". Hours are neither padded nor wrapped, so 90000 gives
// "25:00:00".
QString ReadOnlyLock::countdown(qint64 seconds) {
    const qint64 s = std::max<qint64>(0, seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg((s / 60) % 60, 2, 10, QChar('0'))
        .arg(s % 60, 2, 10, QChar('0'));
}

ReadOnlyLock::ReadOnlyLock(WorkspaceModel& model, QWidget* parent)
    : QToolButton(parent), m_model(model) {
    setObjectName(QStringLiteral("readOnly"));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    connect(this, &QToolButton::clicked, this, [this] {
        const auto session = m_model.session();
        if (session->isReadOnly()) {
            m_model.setUnlockRequested(true);
            return;
        }
        QPointer<WorkspaceModel> weak(&m_model);
        // The pointer is a parameter and not a capture because a coroutine copies its parameters
        // into its own frame, while the captures would die with this temporary lambda at the end
        // of the statement.
        [](QPointer<WorkspaceModel> m) -> QCoro::Task<void> {
            if (m) {
                co_await m->setReadOnly(true);
            }
        }(weak);
    });
    const auto& session = m_model.session();
    connect(session.get(), &DatabaseSession::isReadOnlyChanged, this, &ReadOnlyLock::refresh);
    connect(session.get(), &DatabaseSession::unlockedUntilChanged, this, &ReadOnlyLock::refresh);
    m_tick.setInterval(1000);
    connect(&m_tick, &QTimer::timeout, this, &ReadOnlyLock::refresh);
    refresh();
}

void ReadOnlyLock::changeEvent(QEvent* event) {
    QToolButton::changeEvent(event);
    // The text colour is worked out against the window colour, so it has to be computed again when
    // the palette changes.
    if (event->type() == QEvent::PaletteChange) {
        refresh();
    }
}

void ReadOnlyLock::refresh() {
    const auto& session = *m_model.session();
    if (session.isReadOnly()) {
        m_tick.stop();
        setText(QStringLiteral("Read-only"));
        setIcon(SymbolIcon::icon(QStringLiteral("lock.fill")));
        // An empty palette drops the orange set during a timed unlock and lets the inherited
        // colours through.
        setPalette(QPalette());
        setToolTip(QStringLiteral("Read-only: changes are refused. Click to allow them for 10 "
                                  "minutes."));
        return;
    }
    setToolTip(QStringLiteral("Changes allowed. Click to lock again."));
    if (session.unlockedUntil()) {
        // Negative once the end has passed; countdown() then holds at zero until the session
        // reports a change.
        const qint64 left = QDateTime::currentDateTimeUtc().secsTo(*session.unlockedUntil());
        setText(countdown(left));
        setIcon(
            SymbolIcon::icon(QStringLiteral("lock.open.fill"), readableTint(Palette::orange())));
        // The orange made readable on the toolbar, in the appearance of the moment (the plain
        // tint reads at about 2:1 on a light one).
        QPalette ink;
        ink.setColor(QPalette::ButtonText,
                     Palette::readable(Palette::orange(), palette().color(QPalette::Window)));
        setPalette(ink);
        // Starting a running timer would begin its second anew, so a refresh from another signal
        // would delay the next tick.
        if (!m_tick.isActive()) {
            m_tick.start();
        }
        return;
    }
    // Unlocked with no end time: there is nothing to count down, so the button shows neither text
    // nor icon, but a click still locks.
    m_tick.stop();
    setText(QString());
    setIcon(QIcon());
}

} // namespace velto
