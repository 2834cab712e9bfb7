#pragma once

// MySQL and SQLite plans are shown as text, not as a tree: these reshape an EXPLAIN result
// into one column "QUERY PLAN" with one readable line per row. Pure; any thread.

#include "ClientCore/PGStatementResult.h"

#include <optional>

namespace velto {

namespace MySQLPlan {
/// EXPLAIN FORMAT=TREE (one column "EXPLAIN", one row of tree text) split into its lines;
/// nothing for any other result.
std::optional<PGStatementResult> parse(const PGStatementResult& result);
} // namespace MySQLPlan

namespace SQLitePlan {
/// EXPLAIN QUERY PLAN rows (id, parent, notused, detail) drawn as an indented tree with
/// "|--" and "`--" markers; nothing for any other result. Rows not reachable from parent 0
/// are left out, and a cycle in the parent links is drawn once.
std::optional<PGStatementResult> parse(const PGStatementResult& result);
} // namespace SQLitePlan

} // namespace velto
