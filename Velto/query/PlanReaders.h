#pragma once

namespace velto {

/// Installs the plan parsers into every statement run: PostgreSQL JSON plans, SQL Server
/// ShowPlanXML, and SQLite and MySQL plan rows reshaped into text. Called once at start-up.
void installPlanReaders();

} // namespace velto
