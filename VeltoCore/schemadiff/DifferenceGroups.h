#pragma once

#include "VeltoCore/schemadiff/SchemaDifference.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velto {

/// One group of the difference list: a kind group, one table with its members, or the views.
/// Identified by `id`.
struct DifferenceGroup {
    QString id;
    QString title;
    std::optional<SchemaDifference> header; ///< the difference of the object the group stands for
    QList<SchemaDifference> items;

    bool operator==(const DifferenceGroup&) const = default;
};

/// A group by positions in the differences it was made from: the list's form, which copies
/// no difference.
struct DifferenceGroupIndex {
    QString id;
    QString title;
    std::optional<qsizetype> header;
    std::vector<qsizetype> items;
};

/// What the compare model shows and runs, computed from its differences (in comparison
/// order), its text filter and its included set of difference ids. Pure functions.
namespace DifferenceGroups {

/// Kind groups, then one group per table (its own difference as header, its members as
/// items), then "Views"; the filter matches name or parent, ignoring case.
QList<DifferenceGroup> groups(const QList<SchemaDifference>& differences, const QString& filter);
/// The same groups by position in `differences`.
QList<DifferenceGroupIndex> groupIndexes(const QList<SchemaDifference>& differences,
                                         const QString& filter);
/// The differences whose id is included, in the order of `differences`: the script's input.
QList<SchemaDifference> includedDifferences(const QList<SchemaDifference>& differences,
                                            const QSet<QString>& included);
/// Adds or removes all `ids`; true when the set changed. Unknown or repeated ids are no error.
bool setIncluded(QSet<QString>& included, const QStringList& ids, bool include);
/// How many differences (all of them, whatever the filter) would lose data.
int dataLossCount(const QList<SchemaDifference>& differences);

} // namespace DifferenceGroups
} // namespace velto
