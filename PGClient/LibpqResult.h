#pragma once

// PostgreSQL's rows as libpq delivered them, kept without a copy behind a PGResult.

#include "ClientCore/PGColumn.h"
#include "ClientCore/PGCommandResult.h"
#include "ClientCore/PGResult.h"

#include <QList>

#include <libpq-fe.h>

namespace velto::libpq {

/// Takes ownership of a non-null libpq result; PQclear runs when the last holder goes.
PGResultRef wrap(PGresult* raw);
/// The libpq handle behind a result made by wrap; null for any other result.
const PGresult* handle(const PGResult& result);
/// The columns of any libpq result.
QList<PGColumn> columnsOf(const PGresult* raw);
/// The command tag of any libpq result and the row count it carries.
PGCommandResult commandOf(const PGresult* raw);

} // namespace velto::libpq
