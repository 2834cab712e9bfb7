#pragma once

// The MongoDB row of the session's engine table: two connections (primary, meta) opened
// together with the profile's MongoDB settings, through the SSH tunnel's local port when
// there is one; the meta connection gets the read-only guard; the catalog is loaded on
// the meta connection and its field numbers handed to every MongoDB connection of the
// session.
//
// Transactions: MongoDB connections answer transaction words locally and never report
// an open transaction, so the change model cannot commit several writes atomically.

#include "VeltoCore/session/SessionEngines.h"

namespace velto::MongoSessionRow {

/// The row; `loadCatalog` is DatabaseSession::loadMongoCatalog, named by the table.
SessionEngineRow make(QCoro::Task<void> (DatabaseSession::*loadCatalog)(CatalogLoadRun run));

/// Role set-up: the meta connection's read-only guard on; nothing for other roles.
QCoro::Task<void> applySettings(ConnectionProfile profile,
                                std::shared_ptr<DatabaseConnection> connection,
                                SessionSetup::Role role, bool dryRun);

} // namespace velto::MongoSessionRow
