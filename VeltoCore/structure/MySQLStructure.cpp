// MySQL and MariaDB structure statements.

#include "VeltoCore/structure/StructureSQL.h"

namespace velto::StructureSQL::detail {

QList<Statement> mysqlStatements(const TableDesign&, const TableDesign&) {
    return {};
}

QList<Statement> mysqlCreateStatements(const TableDesign&) {
    return {};
}

QString mysqlIndexClause(const IndexDesign&, const TableDesign&) {
    return QString();
}

} // namespace velto::StructureSQL::detail
