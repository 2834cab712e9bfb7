#pragma once

// What assistive technology reads of menus and other popups (a button's menu, a context menu
// from the Menu key or a right-click, a popover): Qt's application interface lists its
// windows but leaves popups out, so a reader walking the tree found nothing while one was
// open; here the open popups are the application's children after its windows, and a menu
// says when it opens and closes and which item the keys or the pointer made active (a focus
// event on that item). Main thread only.

namespace velto::PopupAccessible {

/// Registers the application's interface and the menus' announcements; once per process
/// (later calls do nothing). Call it after the QApplication is made and before anything asks
/// for the application's interface.
void install();

} // namespace velto::PopupAccessible
