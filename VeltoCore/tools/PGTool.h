#pragma once

// The three PostgreSQL client programs. The raw value is the program's file name, the
// name in messages and the prefix its error lines carry.

#include <QString>

#include <array>
#include <optional>

namespace velto {

enum class PGTool { dump, restore, psql };

namespace PGTools {

/// "pg_dump", "pg_restore", "psql".
QString rawValue(PGTool tool);
/// The tool of exactly one raw value; none for any other text.
std::optional<PGTool> toolFromRaw(const QString& raw);
/// dump, restore, psql: the order every walk over the tools takes.
constexpr std::array<PGTool, 3> allTools{PGTool::dump, PGTool::restore, PGTool::psql};

} // namespace PGTools

} // namespace velto
