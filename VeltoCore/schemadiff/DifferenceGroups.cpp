#include "VeltoCore/schemadiff/DifferenceGroups.h"

#include <QHash>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace velto::DifferenceGroups {

namespace {

using Kind = SchemaDifference::ObjectKind;

struct KindGroup {
    const char* title;
    std::initializer_list<Kind> kinds;
};

const std::array<KindGroup, 4> kKindGroups{{
    {"Schemas and extensions", {Kind::schema, Kind::extension}},
    {"Types", {Kind::type}},
    {"Sequences", {Kind::sequence}},
    {"Functions", {Kind::function}},
}};

bool matches(const SchemaDifference& difference, const QString& filter) {
    return difference.name.contains(filter, Qt::CaseInsensitive) ||
           (difference.parent && difference.parent->contains(filter, Qt::CaseInsensitive));
}

} // namespace

QList<DifferenceGroup> groups(const QList<SchemaDifference>& differences, const QString& filter) {
    QList<SchemaDifference> filtered;
    for (const SchemaDifference& difference : differences) {
        if (filter.isEmpty() || matches(difference, filter)) {
            filtered.append(difference);
        }
    }

    QList<DifferenceGroup> result;
    for (const KindGroup& row : kKindGroups) {
        DifferenceGroup group;
        group.id = group.title = QString::fromLatin1(row.title);
        for (const SchemaDifference& difference : filtered) {
            if (std::find(row.kinds.begin(), row.kinds.end(), difference.kind) != row.kinds.end()) {
                group.items.append(difference);
            }
        }
        if (!group.items.isEmpty()) {
            result.append(group);
        }
    }

    // One pass: tables in the order first seen, each difference dealt to its table's group.
    QHash<QString, qsizetype> tableGroup;
    QList<DifferenceGroup> tables;
    const auto groupOf = [&](const QString& table) -> DifferenceGroup& {
        auto it = tableGroup.constFind(table);
        if (it == tableGroup.constEnd()) {
            it = tableGroup.insert(table, tables.size());
            DifferenceGroup group;
            group.id = QStringLiteral("table:") + table;
            group.title = table;
            tables.append(std::move(group));
        }
        return tables[*it];
    };
    for (const SchemaDifference& difference : filtered) {
        if (difference.kind == Kind::table && !difference.parent) {
            DifferenceGroup& group = groupOf(difference.name);
            if (!group.header) {
                group.header = difference;
            }
        }
        if (difference.parent) {
            groupOf(*difference.parent).items.append(difference);
        }
    }
    result.append(std::move(tables));

    DifferenceGroup views;
    views.id = views.title = QStringLiteral("Views");
    for (const SchemaDifference& difference : filtered) {
        if (difference.kind == Kind::view) {
            views.items.append(difference);
        }
    }
    if (!views.items.isEmpty()) {
        result.append(views);
    }
    return result;
}

QList<SchemaDifference> includedDifferences(const QList<SchemaDifference>& differences,
                                            const QSet<QString>& included) {
    QList<SchemaDifference> result;
    for (const SchemaDifference& difference : differences) {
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
