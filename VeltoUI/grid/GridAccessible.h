#pragma once

// What screen readers see of the grid: each GridTableView is an accessible table whose
// columns are the data columns in display order (the row-number column is each row's
// header), whose header cells name the columns and whose cells read their value with the
// state suffix the cell view computes ("null, edited"). Cell interfaces are made only for
// the cells a reader asks for and compute their text when asked, so a million rows cost
// nothing until they are read. Main thread only.
//
// Hazards: children are the header cells, then the cells row by row; the index of a cell
// beyond INT_MAX children has none (its cellAt still works). Lists of selected cells and
// rows stop at `listLimit`; their counts do not.

class QAccessibleEvent;
class QWidget;

namespace velto {

class GridTableView;

namespace GridAccessible {

/// Longest list selectedCells() and selectedRows() return.
inline constexpr int listLimit = 1000;

/// Registers the factory for GridTableView; once per process (the grid's host calls it
/// before it makes its table, and later calls do nothing).
void install();
/// Passes `table`'s reader notices on as tableChanged, focusMoved, selectionChanged and
/// editingBegan.
void watch(GridTableView* table);

/// The rows or columns changed: forgets the made cells and tells readers the table changed.
void tableChanged(GridTableView* table);
/// The focused cell moved to `row` and data column `dataColumn`.
void focusMoved(GridTableView* table, int row, int dataColumn);
/// The selection changed.
void selectionChanged(GridTableView* table);
/// A cell's editor opened over `table` and took the focus: it is where the keys go, and it
/// names its column and row.
void editingBegan(GridTableView* table, QWidget* editor);

/// Announcer::setObserver: tests are handed every announcement (Qt passes them on only while
/// a reader listens, which an offscreen platform never is); null stops it.
void setObserver(void (*observer)(QAccessibleEvent* event));

} // namespace GridAccessible

} // namespace velto
