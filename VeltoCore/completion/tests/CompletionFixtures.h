#pragma once

// Small hand-made catalogs in the shapes the loaders publish (PostgreSQL, MariaDB, SQLite,
// MongoDB, Redis), for the completion sources' tables of cases.

#include "VeltoCore/catalog/Catalog.h"

namespace velto::completion_fixtures {

/// public (customers ~1.5K rows, orders with a foreign key to customers, a view, a
/// partition), sales (outside the search path), pg_catalog; routines, built-ins and types.
Catalog postgres();
/// A MariaDB catalog: tables `order` and customers joined by a foreign key.
Catalog mariadb();
/// An SQLite catalog: main.group and attached.notes.
Catalog sqlite();
/// Database shop with collections orders, Zeta, alpha, order-items; database other.
Catalog mongodb();
/// db0 with key groups *, user:*, order:* (user:* a hash group), db1 with session:*.
Catalog redis();

} // namespace velto::completion_fixtures
