#include "VeltoCore/changes/BoundStatement.h"

#include "sql/analysis/QueryParameters.h"

namespace velto {

QString BoundStatement::inlinedSQL(SQLDialect dialect) const {
    return QueryParameters::inlined(sql, parameters, dialect, dialect);
}

} // namespace velto
