#pragma once

// Reads a PostgreSQL server's roles and one role's privileges in the connected database,
// each with one statement through the runner's read; no connection of its own, no state.

#include "VeltoCore/roles/DatabaseRole.h"
#include "VeltoCore/roles/RolePrivilege.h"
#include "VeltoCore/roles/RoleRunner.h"

#include <QCoroTask>

namespace velto::RoleLoader {

/// Every role of the server, by name; the runner's errors pass through.
QCoro::Task<QList<DatabaseRole>> roles(RoleRunner::Read read);
/// The privileges of the role with that oid, as the list shows them; the rows are read off
/// the main thread, as a database of many thousand tables gives as many.
QCoro::Task<QList<RolePrivilege>> privileges(quint32 oid, RoleRunner::Read read);

} // namespace velto::RoleLoader
