#pragma once

#include "VeltoCore/schemadiff/MigrationStatement.h"
#include "VeltoCore/schemadiff/SchemaDifference.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velto {

/// Comparison of two schema snapshots and the migration built from its differences.
/// Stateless; nothing here touches a database or fails.
namespace SchemaDiff {

/// The statements of all `differences` (in their order, each in its own), sorted stably by
/// phase, repeats of the same phase and SQL text dropped (the first stays). Within `drops`,
/// relations go first, then sequences, types, functions and extensions, so nothing is dropped
/// while something still uses it.
QList<MigrationStatement> migrationStatements(const QList<SchemaDifference>& differences);

struct PhasedStatements {
    QList<MigrationStatement> beforeTransaction; ///< each on its own, before BEGIN
    QList<MigrationStatement> inTransaction;
};
/// migrationStatements split by `beforeTransaction`, each part in list order.
PhasedStatements phasedStatements(const QList<SchemaDifference>& differences);

/// The script that makes the target match the source: header comments, the notes of what it
/// leaves undone, the before-transaction statements, then one transaction. Never fails.
QString migrationScript(const QList<SchemaDifference>& differences, const QStringList& header);

} // namespace SchemaDiff
} // namespace velto
