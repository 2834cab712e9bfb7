#pragma once

#include "VeltoCore/schemadiff/MigrationStatement.h"
#include "VeltoCore/schemadiff/SchemaDifference.h"
#include "VeltoCore/schemadiff/SchemaSnapshot.h"

#include <QHash>

#include <QList>
#include <QString>
#include <QStringList>

namespace velto {

/// Comparison of two schema snapshots and the migration built from its differences.
/// Stateless; nothing here touches a database or fails.
namespace SchemaDiff {

/// The differences that turn `target` into `source`, pass by pass: schemas, extensions,
/// user types, sequences, functions, tables (with their members), views. Changes neither.
QList<SchemaDifference> compare(const SchemaSnapshot& source, const SchemaSnapshot& target);

// ---- Statement writers shared by the passes (texts carry no terminating semicolon) ----

/// "COMMENT ON " + target + " IS " + the literal, or NULL without a comment.
QString commentStatement(const QString& target, const std::optional<QString>& comment);
/// CREATE TYPE or CREATE DOMAIN, then the comment statement when the type has a comment.
QStringList createTypeStatements(const SchemaSnapshot::UserType& type);
QString createSequenceStatement(const SchemaSnapshot::Sequence& sequence);
/// Trimmed, and every trailing ";" removed (white space between them too).
QString trimmedDefinition(const QString& definition);
/// CREATE TABLE without foreign keys (those come in their own phase).
QString createTableStatement(const SchemaSnapshot::Table& table);
/// CREATE POLICY on `table` (a qualified name).
QString createPolicyStatement(const SchemaSnapshot::Policy& policy, const QString& table);
/// The whole table as one side of a difference: CREATE TABLE, foreign keys, indexes,
/// triggers and policies, one blank line between them.
QString tableDefinition(const SchemaSnapshot::Table& table);
/// ENABLE/DISABLE and FORCE/NO FORCE ROW LEVEL SECURITY where the table's flags differ from
/// the given ones; phase triggersAndPolicies.
QList<MigrationStatement> rowSecurityStatements(const SchemaSnapshot::Table& table,
                                                bool rowSecurity, bool forceRowSecurity);
/// The column's text in CREATE TABLE and ADD COLUMN, written by the structure statements.
QString columnDefinition(const SchemaSnapshot::Column& column);
QString createViewStatement(const SchemaSnapshot::Table& view, bool replace);
/// DROP VIEW or DROP MATERIALIZED VIEW; never CASCADE.
QString dropViewStatement(const SchemaSnapshot::Table& view);
/// What follows a view's creation: its indexes, triggers and comments.
QList<MigrationStatement> viewExtraStatements(const SchemaSnapshot::Table& view);
/// The key under which an entry of dependsOn or partitionOf (the server's quote_ident text,
/// "schema.name") is found among qualified names: the server quotes some keywords that our
/// quoting leaves bare (time, values, char), so the text is parsed back into its two names
/// and quoted again. A text that doesn't parse comes back as it is.
QString relationKey(const QString& serverText);
/// The views in dependency order: each after the listed views it uses; a cycle is cut.
QList<SchemaSnapshot::Table> orderedViews(const QList<SchemaSnapshot::Table>& views);
/// Drops `dependants` in front of `difference`'s statements and recreates those the source
/// still has after them.
void recreateDependants(const QList<SchemaSnapshot::Table>& dependants,
                        SchemaDifference& difference,
                        const QHash<QString, SchemaSnapshot::Table>& sourceViews);

// ---- One user type that both sides hold with the same kind ----
void compareEnumLabels(const SchemaSnapshot::UserType& source,
                       const SchemaSnapshot::UserType& target, SchemaDifference& difference);
void compareDomain(const SchemaSnapshot::UserType& source, const SchemaSnapshot::UserType& target,
                   SchemaDifference& difference);
void compareCompositeType(const SchemaSnapshot::UserType& source,
                          const SchemaSnapshot::UserType& target, SchemaDifference& difference);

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
