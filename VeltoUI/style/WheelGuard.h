#pragma once

// The wheel over a form: it scrolls the form, and never changes a combo box, spin box or
// slider that the user hasn't given the focus. Qt turns such a control's value with every
// notch that passes over it, so a form scrolled past its choices changed them unseen.
// A control still takes the wheel once the user has given it the focus by a click or a key
// (Tab, Shift+Tab, its access key); the focus a window hands its first control on opening,
// or a program's setFocus, is not the user's choice. Main thread only.

class QWidget;

namespace velto::WheelGuard {

/// Makes the rule the application's, for every window; once per process (later calls do
/// nothing). Call it after the QApplication is made and before the first window is built.
void install();

/// Whether the rule holds `widget`: a combo box, spin box or slider (subclasses too), never
/// a scroll bar.
bool guards(const QWidget& widget);

} // namespace velto::WheelGuard
