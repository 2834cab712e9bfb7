// MongoDB collection and index commands.

#include "VeltoCore/structure/StructureSQL.h"

namespace velto::StructureSQL::detail {

QList<Statement> mongoStatements(const TableDesign&, const TableDesign&) {
    return {};
}

QList<Statement> mongoCreateStatements(const TableDesign&) {
    return {};
}

QString mongoCreateIndex(const IndexDesign&, const TableDesign&) {
    return QString();
}

} // namespace velto::StructureSQL::detail
