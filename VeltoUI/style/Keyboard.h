#pragma once

// Two key habits every form shares: Return in an inline prompt answers that prompt only, and
// a button that is disabled while its work runs gives the keys back when it is done. Main
// thread only.

#include <functional>

class QLineEdit;
class QWidget;

namespace velto {

/// Return (or Enter) in `field` runs `answer` (on the field's returnPressed, so only with
/// acceptable input) and goes no further: the dialog around it doesn't press its default
/// button, and no Return shortcut of the window fires. A plain connection to returnPressed
/// left the key to the dialog, which then closed.
void answerOnReturn(QLineEdit& field, std::function<void()> answer);

/// Enables or disables `widget`. Disabling a widget that has the keys moves them on (Qt
/// does, as a disabled widget can't hold them); enabling it again gives them back, unless
/// the user took them somewhere else meanwhile. Without this the keys stayed on the next
/// button, and the next Space or Return pressed that one.
void setEnabledKeepingFocus(QWidget& widget, bool enabled);
/// Whether `widget` lost the keys to setEnabledKeepingFocus and waits to get them back.
bool awaitsFocus(const QWidget& widget);

} // namespace velto
