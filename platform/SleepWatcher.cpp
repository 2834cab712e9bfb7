/*
 * Turns one D-Bus signal into two Qt signals: the constructor subscribes the slot, the slot splits
 * on its flag, and the destructor repeats the same match to unsubscribe.
 */
#include "platform/SleepWatcher.h"

#include <QDBusConnection>

namespace velto {

SleepWatcher::SleepWatcher(Source source, QObject* parent) : QObject(parent) {
    if (source != Source::systemBus) {
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return; // no system bus here: no wake reports, nothing else breaks
    }
    // The slot is looked up by its text signature at run time, so a renamed one still compiles but
    // no longer connects.
    m_subscribed = bus.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(handlePrepareForSleep(bool)));
}

SleepWatcher::~SleepWatcher() {
    // Skipped for a watcher that never subscribed, Source::none included.
    if (m_subscribed) {
        QDBusConnection::systemBus().disconnect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
            this, SLOT(handlePrepareForSleep(bool)));
    }
}

void SleepWatcher::handlePrepareForSleep(bool start) {
    if (start) {
        emit willSleep();
    } else {
        emit didWake();
    }
}

} // namespace velto
