#pragma once

// What assistive technology reads of the app's table, list and tree views (QTableView,
// QListView, QTreeView and subclasses no other factory claims): the view is a table whose
// children are numbered as Qt's own views number them in their focus notices (corner and
// header cells first for tables, header cells first for trees, then the cells row by row),
// and each cell reads its accessible text (else its display text), selection, check and
// expansion.
//
// Why not Qt's own: its cells (Qt 6.4) report "focused" for the view's current index even
// while focus is elsewhere, so a reader finds a focused item in every view it passes. Here a
// cell is focused only while its view has focus. Main thread only.
//
// Hazards: a tree's rows are its shown rows, walked when asked (a reader walking every cell
// of a long tree pays for it); made cells are kept up to a limit and then all let go.

namespace velto::ItemViewAccessible {

/// A widget on a view's viewport with this property true (an empty table's state laid over
/// its rows) is read as the view's child after its cells.
inline constexpr const char* readOverRows = "veltoReadOverRows";

/// Registers the factory; once per process (later calls do nothing). Call it after the
/// QApplication is made and before a view is first asked for its interface.
void install();

} // namespace velto::ItemViewAccessible
