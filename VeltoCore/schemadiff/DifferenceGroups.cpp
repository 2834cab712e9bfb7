/*
 * Arranges a flat list of differences into titled groups and answers questions about the set
 * chosen for the script. The grouping works on positions: groupIndexes filters the list once, then
 * collects the fixed kinds, the tables and the views from the positions that are left. groups runs
 * the same code and copies the differences those positions point to. The positions hold only for
 * the very list they were made from, so a changed list needs new groups. Nothing is kept between
 * calls.
 */
#include "VeltoCore/schemadiff/DifferenceGroups.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

namespace velto::DifferenceGroups {

namespace {

using Kind = SchemaDifference::ObjectKind;

struct KindGroup {
    const char* title;
    std::initializer_list<Kind> kinds;
};

// The order of the rows is the order of the groups, and each title also serves as the group's id.
// Tables and views have no row here because groupIndexes handles them separately.
const std::array<KindGroup, 4> kKindGroups{{
    {"Schemas and extensions", {Kind::schema, Kind::extension}},
    {"Types", {Kind::type}},
    {"Sequences", {Kind::sequence}},
    {"Functions", {Kind::function}},
}};

// A match on the parent keeps a table's members when only the table's name fits the filter. The
// reverse doesn't hold: a matching member doesn't bring in its table's own difference, so that
// group may have no header.
bool matches(const SchemaDifference& difference, const QString& filter) {
    return difference.name.contains(filter, Qt::CaseInsensitive) ||
           (difference.parent && difference.parent->contains(filter, Qt::CaseInsensitive));
}

} // namespace

QList<DifferenceGroupIndex> groupIndexes(const QList<SchemaDifference>& differences,
                                         const QString& filter) {
    std::vector<qsizetype> filtered;
    filtered.reserve(size_t(differences.size()));
    for (qsizetype i = 0; i < differences.size(); ++i) {
        if (filter.isEmpty() || matches(differences[i], filter)) {
            filtered.push_back(i);
        }
    }

    QList<DifferenceGroupIndex> result;
    for (const KindGroup& row : kKindGroups) {
        DifferenceGroupIndex group;
        group.id = group.title = QString::fromLatin1(row.title);
        for (qsizetype i : filtered) {
            if (std::find(row.kinds.begin(), row.kinds.end(), differences[i].kind) !=
                row.kinds.end()) {
                group.items.push_back(i);
            }
        }
        if (!group.items.empty()) {
            result.append(std::move(group));
        }
    }

    // One pass: tables in the order first seen, each difference dealt to its table's group.
    QHash<QString, qsizetype> tableGroup;
    QList<DifferenceGroupIndex> tables;
    const auto groupOf = [&](const QString& table) -> DifferenceGroupIndex& {
        auto it = tableGroup.constFind(table);
        if (it == tableGroup.constEnd()) {
            // The size before the append is the position the new group is about to take.
            it = tableGroup.insert(table, tables.size());
            DifferenceGroupIndex group;
            // The prefix keeps a table named "Views" from sharing an id with the views group.
            group.id = QStringLiteral("table:") + table;
            group.title = table;
            tables.append(std::move(group));
        }
        // This reference is good only until the next call, which may append and move the groups.
        return tables[*it];
    };
    for (qsizetype i : filtered) {
        const SchemaDifference& difference = differences[i];
        // A table's own difference opens its group even without members. If a name repeats, the
        // first difference stays the header.
        if (difference.kind == Kind::table && !difference.parent) {
            DifferenceGroupIndex& group = groupOf(difference.name);
            if (!group.header) {
                group.header = i;
            }
        }
        if (difference.parent) {
            groupOf(*difference.parent).items.push_back(i);
        }
    }
    result.append(std::move(tables));

    DifferenceGroupIndex views;
    views.id = views.title = QStringLiteral("Views");
    for (qsizetype i : filtered) {
        if (differences[i].kind == Kind::view) {
            views.items.push_back(i);
        }
    }
    if (!views.items.empty()) {
        result.append(std::move(views));
    }
    return result;
}

QList<DifferenceGroup> groups(const QList<SchemaDifference>& differences, const QString& filter) {
    QList<DifferenceGroup> result;
    for (const DifferenceGroupIndex& index : groupIndexes(differences, filter)) {
        DifferenceGroup group;
        group.id = index.id;
        group.title = index.title;
        if (index.header) {
            group.header = differences[*index.header];
        }
        group.items.reserve(qsizetype(index.items.size()));
        for (qsizetype i : index.items) {
            group.items.append(differences[i]);
        }
        result.append(std::move(group));
    }
    return result;
}

QList<SchemaDifference> includedDifferences(const QList<SchemaDifference>& differences,
                                            const QSet<QString>& included) {
    QList<SchemaDifference> result;
    for (const SchemaDifference& difference : differences) {
        // Going through the differences rather than the set keeps their order and ignores ids that
        // match none.
        if (included.contains(difference.id)) {
            result.append(difference);
        }
    }
    return result;
}

bool setIncluded(QSet<QString>& included, const QStringList& ids, bool include) {
    bool changed = false;
    for (const QString& id : ids) {
        if (include) {
            if (!included.contains(id)) {
                included.insert(id);
                changed = true;
            }
        } else {
            // The removal stands first on purpose: with "changed" on the left, the short circuit
            // would skip every removal after the first successful one.
            changed = included.remove(id) || changed;
        }
    }
    return changed;
}

int dataLossCount(const QList<SchemaDifference>& differences) {
    return int(std::count_if(differences.begin(), differences.end(), [](const auto& d) {
        return d.risk == SchemaDifference::Risk::dataLoss;
    }));
}

} // namespace velto::DifferenceGroups
