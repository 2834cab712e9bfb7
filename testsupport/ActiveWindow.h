#pragma once

// A window shown offscreen as the active one, so that key events reach its widgets as they
// reach the user's: shortcuts, access keys and Tab need an active window.

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace velto::test {

/// Shows `window`, activates it and waits until it is the active window; false when it
/// never became active. The test links Qt6::Test.
inline bool showActive(QWidget& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

} // namespace velto::test
