#pragma once

#include "VeltoCore/schemadiff/SchemaDiff.h"

namespace velto::SchemaDiff {

/// The working state of one comparison: both snapshots and the differences found so far.
/// Each pass appends to `differences`; SchemaDiff::compare runs them in their fixed order.
struct Builder {
    SchemaSnapshot source; ///< the desired state
    SchemaSnapshot target; ///< the database the migration changes
    QList<SchemaDifference> differences;

    void compareSchemas();
    void compareExtensions();
    void compareTypes();
    void compareSequences();
    void compareFunctions();
    /// Tables and partitioned tables, with their members.
    void compareTables();
    /// Views and materialized views, in dependency order, with their dependants.
    void compareViews();

    void compareTable(const SchemaSnapshot::Table& source, const SchemaSnapshot::Table& target);
    void addTable(const SchemaSnapshot::Table& table);
    void compareColumns(const SchemaSnapshot::Table& source, const SchemaSnapshot::Table& target);
    void compareConstraints(const SchemaSnapshot::Table& source,
                            const SchemaSnapshot::Table& target);
    void compareIndexes(const SchemaSnapshot::Table& source, const SchemaSnapshot::Table& target);
    void compareTriggers(const SchemaSnapshot::Table& source, const SchemaSnapshot::Table& target);
    void comparePolicies(const SchemaSnapshot::Table& source, const SchemaSnapshot::Table& target);

    /// Every view of the target that uses `name` (a qualified name), directly or through other
    /// views, each once, nearest first.
    QList<SchemaSnapshot::Table> dependentViews(const QString& name) const;
};

namespace detail {
/// The text's words joined by single spaces, in canonical Unicode form.
QString normalized(const QString& text);
/// Equal as Unicode texts (canonically equivalent spellings are the same).
bool same(const std::optional<QString>& a, const std::optional<QString>& b);
bool same(const QString& a, const QString& b);
} // namespace detail

} // namespace velto::SchemaDiff
