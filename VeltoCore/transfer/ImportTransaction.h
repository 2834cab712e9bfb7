#pragma once

// The frame around an import's statements: one exclusive section of the connection and,
// when no transaction is open there, a transaction of the import's own, so that a failure
// leaves nothing of the file in the table. Inside the user's open transaction it sends no
// BEGIN, COMMIT or ROLLBACK: the section's guard savepoint undoes a failure there.

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/PGError.h"
#include "sql/SQLDialect.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

namespace velto::ImportTransaction {

using Body = std::function<QCoro::Task<int64_t>(std::shared_ptr<DatabaseConnection> held)>;

/// Runs `body` with the held connection. Own transaction: "BEGIN" ("BEGIN TRANSACTION" on
/// SQL Server) first, "COMMIT" after the body; after a failure of either, "ROLLBACK" (its
/// own failure dropped) and the first error thrown on. Returns what the body returned.
QCoro::Task<int64_t> run(std::shared_ptr<DatabaseConnection> connection, SQLDialect dialect,
                         Body body);

/// The failure of an import whose server kept another count of rows than it was sent
/// ("SQLite took 2 of the 3 rows sent from the file, so the import was undone."), with
/// `why` (what makes the counts differ on that server) as its detail. Thrown inside the
/// frame of run, it undoes the import.
PGError shortfall(const QString& server, int64_t kept, int64_t sent, const QString& why);

} // namespace velto::ImportTransaction
