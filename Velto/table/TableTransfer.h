#pragma once

// A table tab's export and CSV import: the export sheet's source for the tab's rows, and
// the import sheet over a window, which reloads the tab (after its discard question) once
// rows went in. The menu bar and the empty table's button both open the import here.

#include "Velto/transfer/ExportSheetModel.h"

#include <QString>

#include <optional>

class QWidget;

namespace velto {

class TableBrowserModel;

namespace TableTransfer {

/// The tab's rows: its page statement, or every row of its filtered query.
ExportSheetModel::Source exportSource(const TableBrowserModel& table);
/// Why the tab's rows can't take a CSV file whatever it shows (its engine takes none);
/// none when they can.
std::optional<QString> importRefusal(const TableBrowserModel& table);
/// A table (or partitioned table) of a writable session that takes imports.
bool canImport(const TableBrowserModel& table);
/// Opens the import sheet over `parent` when canImport; it deletes itself when closed.
void openImport(TableBrowserModel& table, QWidget* parent);

} // namespace TableTransfer

} // namespace velto
