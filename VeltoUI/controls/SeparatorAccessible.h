#pragma once

// What assistive technology reads of the hairline dividers (a QFrame drawn as a horizontal
// or vertical line): a separator, which needs no name. Qt's own answers any QFrame as a
// "frame" that a reader lists as a nameless row between the controls. Main thread only.

namespace velto::SeparatorAccessible {

/// Registers the factory; once per process (later calls do nothing). Call it after the
/// QApplication is made and before a divider is first asked for its interface.
void install();

} // namespace velto::SeparatorAccessible
