#pragma once

// The keys as a user walks a window with them: where a key goes, what a screen reader names,
// and the round Tab makes.

#include "VeltoUI/editor/SQLTextView.h"

#include <QAccessible>
#include <QApplication>
#include <QList>
#include <QString>
#include <QTest>
#include <QWidget>

namespace velto::test {

inline QString describe(const QWidget* w) {
    if (!w) {
        return QStringLiteral("nothing");
    }
    return QString::fromLatin1(w->metaObject()->className()) + u' ' + w->objectName();
}

/// What a screen reader reads as the widget's name (AT-SPI hands on the interface's Name).
inline QString readerName(QWidget* w) {
    QAccessibleInterface* reader = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
    return reader ? reader->text(QAccessible::Name).trimmed() : QString();
}

/// Where the application delivers a key now: an open popup takes the keys from the window.
inline QWidget* keyTarget() {
    if (QWidget* popup = QApplication::activePopupWidget()) {
        return popup->focusWidget() ? popup->focusWidget() : popup;
    }
    return QApplication::focusWidget();
}

/// The widgets Tab (or Shift+Tab) stops at from the focused one until it is back there, or
/// at an SQL editor (which keeps Tab for indenting); a grid's steps through its cells count
/// once.
inline QList<QWidget*> tabRound(Qt::Key key = Qt::Key_Tab) {
    QList<QWidget*> stops;
    QWidget* start = QApplication::focusWidget();
    for (int i = 0; i < 200 && start; ++i) {
        QTest::keyClick(QApplication::focusWidget(), key,
                        key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget* now = QApplication::focusWidget();
        if (!now || now == start) {
            break;
        }
        if (stops.isEmpty() || stops.last() != now) {
            stops << now;
        }
        if (qobject_cast<SQLTextView*>(now)) {
            break;
        }
    }
    return stops;
}

} // namespace velto::test
