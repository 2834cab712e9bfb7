#pragma once

// What a screen reader does to a control through its accessible interface (AT-SPI's actions),
// not through the mouse or the keys: a toggle checks a button without a click.

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>

namespace velto::test {

/// Runs the reader's action `action` (QAccessibleActionInterface::toggleAction(), …) on
/// `widget`; false when the control doesn't offer it.
inline bool readerDoes(QWidget& widget, const QString& action) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&widget);
    QAccessibleActionInterface* actions = iface ? iface->actionInterface() : nullptr;
    if (!actions || !actions->actionNames().contains(action)) {
        return false;
    }
    actions->doAction(action);
    return true;
}

/// A reader's toggle of a checkable button (a check box, a radio, a segment).
inline bool readerToggles(QAbstractButton& button) {
    return readerDoes(button, QAccessibleActionInterface::toggleAction());
}

} // namespace velto::test
