#pragma once

// What the roles tab reads and hashes through: one SQL text with its parameters in and its
// result out, or the PGError of the failure thrown; and a password's SCRAM verifier. The
// session's runner reads on the primary while a transaction is open there, so uncommitted
// role changes show, else on meta; tests pass recorded results.

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/PGStatementResult.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace velto {

class DatabaseSession;

struct RoleRunner {
    using Read =
        std::function<QCoro::Task<PGStatementResult>(QString sql, StatementParameters parameters)>;
    using Encrypt = std::function<QCoro::Task<QString>(QString password, QString user)>;

    Read read;
    /// The verifier as the connection's client library computes it; the password never
    /// reaches the server.
    Encrypt encryptPassword;

    /// Over `session`, held weakly: a call after the session went fails "Not connected".
    /// The verifier comes from the primary's client library.
    static RoleRunner of(const std::shared_ptr<DatabaseSession>& session);
};

} // namespace velto
