#pragma once

// The mouse wheel as the window system hands it over: to the window, which finds the widget
// under the pointer, so that Qt gives wheel focus and passes an unaccepted wheel on to the
// parents as it does for the user. A wheel sent straight to a widget does neither.

#include <QCoreApplication>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <cstdlib>

namespace velto::test {

/// Turns the wheel by `notches` (positive: away from the user) with the pointer at `at` in
/// `widget` (its centre by default). The widget's window must be shown.
inline void turnWheel(QWidget& widget, int notches, QPoint at = QPoint(-1, -1)) {
    if (at == QPoint(-1, -1)) {
        at = widget.rect().center();
    }
    QWidget* top = widget.window();
    QWindow* window = top->windowHandle();
    if (!window) {
        return;
    }
    const QPointF inWindow(widget.mapTo(top, at));
    const QPointF global(widget.mapToGlobal(at));
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent event(inWindow, global, QPoint(), QPoint(0, notches > 0 ? 120 : -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        // sendEvent would clear the mark; QTest's own key and mouse events go this way too.
        QSpontaneKeyEvent::setSpontaneous(&event);
        QCoreApplication::instance()->notify(window, &event);
    }
}

} // namespace velto::test
