#pragma once

// The grey hint of an empty query editor: a sensible first statement for the connection.

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QString>

#include <optional>

namespace velto::QueryPlaceholder {

/// A reading statement on the first table (else view) of `schema` by name in code-point
/// order, quoted for the engine; the engine's version statement when no catalog, no schema
/// or no such relation is known. Pure; main thread by convention, safe anywhere.
QString starterText(DatabaseEngine engine, const Catalog* catalog,
                    const std::optional<QString>& schema);

} // namespace velto::QueryPlaceholder
