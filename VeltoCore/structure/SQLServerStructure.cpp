// SQL Server's structure statements.

#include "VeltoCore/structure/StructureSQL.h"

namespace velto::StructureSQL::detail {

QList<Statement> sqlServerStatements(const TableDesign&, const TableDesign&) {
    return {};
}

QList<Statement> sqlServerCreateStatements(const TableDesign&) {
    return {};
}

QString sqlServerCreateIndex(const IndexDesign&, const TableDesign&) {
    return QString();
}

} // namespace velto::StructureSQL::detail
