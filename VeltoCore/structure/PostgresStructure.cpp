// PostgreSQL's structure statements.

#include "VeltoCore/structure/StructureSQL.h"

namespace velto::StructureSQL::detail {

// Each function here ignores its arguments and returns an empty list or a null string, so callers
// receive no SQL text.
QList<Statement> postgresStatements(const TableDesign&, const TableDesign&) {
    return {};
}

QList<Statement> postgresCreateStatements(const TableDesign&) {
    return {};
}

QString postgresCreateIndex(const IndexDesign&, const TableDesign&) {
    return QString();
}

} // namespace velto::StructureSQL::detail
