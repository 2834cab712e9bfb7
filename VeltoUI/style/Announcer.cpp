/*
 * Holds one observer pointer shared by all callers: setting it makes anyoneListens() true without
 * a reader, and announce() calls it before passing the event to Qt.
 */
#include "VeltoUI/style/Announcer.h"

#include <QAccessible>

namespace velto::Announcer {

namespace {

void (*g_observer)(QAccessibleEvent*) = nullptr;

} // namespace

bool anyoneListens() {
    return g_observer || QAccessible::isActive();
}

void announce(QAccessibleEvent& event) {
    if (g_observer) {
        g_observer(&event);
    }
    QAccessible::updateAccessibility(&event);
}

void setObserver(void (*observer)(QAccessibleEvent*)) {
    g_observer = observer;
}

} // namespace velto::Announcer
