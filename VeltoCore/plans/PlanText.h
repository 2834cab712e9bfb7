#pragma once

// The plan as PostgreSQL's EXPLAIN prints it in its text format, for the clipboard. Works on
// any plan, but its titles, detail lines and buffer figures use PostgreSQL's vocabulary.
// Pure; any thread.

#include "VeltoCore/plans/PlanNode.h"

#include <QString>

namespace velto::PlanText {

/// The whole text: node lines with indented details and arrows, then trigger, planning and
/// execution lines; joined with line feeds, none after the last. Numbers in the C locale.
QString render(const ExplainResult& result);

/// The node's PostgreSQL-style title ("Parallel Seq Scan on orders o").
QString nodeTitle(const PlanNode& node);
/// "  (cost=…)" and the actual figures, as EXPLAIN prints them after the title.
QString costText(const PlanNode& node);
/// "%.0f" for a whole number, else "%.2f".
QString rowsText(double rows);

} // namespace velto::PlanText
