#pragma once

// What a query run's "Export All Rows…" hands the export sheet: the run's statement (its
// parameters written in) and the result's columns. Only a read qualifies, as any other
// statement would run again, with its effects, just to be exported.

#include "Velto/transfer/ExportSheetModel.h"
#include "sql/SQLDialect.h"

#include <QString>

#include <optional>

namespace velto {

class QueryEditorModel;
class StatementRun;

namespace RunExport {

/// The run's export source; none when it has no columns or its statement is no read.
std::optional<ExportSheetModel::Source> source(const QueryEditorModel& tab,
                                               const StatementRun& run);

/// Whether running `sql` again only reads. MongoDB text is decided by the shell's own parse
/// (an aggregation writes when a stage is $out or $merge, however the name is spelt); text
/// that doesn't parse never runs again.
bool onlyReads(const QString& sql, SQLDialect dialect);

} // namespace RunExport

} // namespace velto
