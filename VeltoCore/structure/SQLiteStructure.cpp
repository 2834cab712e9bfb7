// SQLite's structure statements: changes in place, else a rebuild of the table.

#include "VeltoCore/structure/StructureSQL.h"

namespace velto::StructureSQL {

QString sqliteColumnDefinition(const ColumnDesign&) {
    return QString();
}

namespace detail {

SQLiteChange sqliteStatements(const TableDesign&, const TableDesign&) {
    return QList<Statement>();
}

QList<Statement> sqliteCreateStatements(const TableDesign&) {
    return {};
}

QString sqliteCreateIndex(const IndexDesign&, const TableDesign&) {
    return QString();
}

} // namespace detail

} // namespace velto::StructureSQL
