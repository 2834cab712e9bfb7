#pragma once

// What a row of the sidebar stands for, and its sections.

#include "VeltoCore/catalog/CatalogKinds.h"

#include <QString>
#include <QUuid>

#include <variant>

namespace velto {

/// The sidebar's sections, whose menus offer "New".
enum class SidebarSection {
    tables,
    views,
    materializedViews,
    sequences,
    functions,
    types,
    extensions,
    queries
};

/// A sidebar row: a section, a catalog object (relations, routines and types by OID,
/// extensions by name), a saved query, or the roles and activity rows.
struct SidebarTarget {
    struct Section {
        SidebarSection section;
        bool operator==(const Section&) const = default;
    };
    struct Relation {
        OID oid = 0;
        bool operator==(const Relation&) const = default;
    };
    struct Function {
        OID oid = 0;
        bool operator==(const Function&) const = default;
    };
    struct Type {
        OID oid = 0;
        bool operator==(const Type&) const = default;
    };
    struct ExtensionNamed {
        QString name;
        bool operator==(const ExtensionNamed&) const = default;
    };
    struct SavedQuery {
        QUuid id;
        bool operator==(const SavedQuery&) const = default;
    };
    struct Roles {
        bool operator==(const Roles&) const = default;
    };
    struct Activity {
        bool operator==(const Activity&) const = default;
    };

    std::variant<Section, Relation, Function, Type, ExtensionNamed, SavedQuery, Roles, Activity>
        value;

    bool operator==(const SidebarTarget&) const = default;
};

} // namespace velto
