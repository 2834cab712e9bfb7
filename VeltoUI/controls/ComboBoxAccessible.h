#pragma once

// What assistive technology reads of the app's combo boxes (QComboBox and subclasses no other
// factory claims): named by their label (the accessible name, else a label whose buddy the
// combo box is), their current text its value, the drop-down list its child.
//
// Why not Qt's own: on Linux (Qt 6.4) it answers every combo box's name with its current
// text, whatever name or label it was given, so a reader announces "PostgreSQL, combo box"
// where the form says "Database". A combo box with neither label nor name still reads its
// current text, as before. Main thread only.

namespace velto::ComboBoxAccessible {

/// Registers the factory; once per process (later calls do nothing). Call it after the
/// QApplication is made and before a combo box is first asked for its interface.
void install();

} // namespace velto::ComboBoxAccessible
