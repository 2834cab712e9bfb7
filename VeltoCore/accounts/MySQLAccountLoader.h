#pragma once

// Reads a MySQL or MariaDB server's accounts, roles, role assignments, default roles and
// one account's grants. Only SELECTs, one at a time through the query function, in the
// order the statements are listed in the .cpp; no connection of its own, no state.
//
// Hazard: made for incomplete rights. Without SELECT on mysql.user the list is the signed-in
// account alone (empty plugin), and missing role tables only leave roles out.

#include "ClientCore/PGStatementResult.h"
#include "VeltoCore/accounts/MySQLAccount.h"
#include "VeltoCore/accounts/MySQLGrant.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace velto::MySQLAccountLoader {

/// Runs one SQL text and gives its result; throws PGError.
using Query = std::function<QCoro::Task<PGStatementResult>(QString sql)>;

/// Every account and role, by user then host, with roles and default roles.
QCoro::Task<QList<MySQLAccount>> accounts(bool isMariaDB, Query query);
/// The grants the account holds directly; any failing statement throws. The grantee
/// literal follows `noBackslashEscapes` as the statement builders do.
QCoro::Task<QList<MySQLGrant>> grants(MySQLAccount account, Query query, bool noBackslashEscapes);

/// The four grant statements in order, for `account`.
QStringList grantStatements(const MySQLAccount& account, bool noBackslashEscapes);

} // namespace velto::MySQLAccountLoader
