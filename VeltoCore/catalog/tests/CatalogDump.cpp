/*
 * Renders the chosen schemas of a Catalog as plain text, one line per object, so that two catalogs
 * can be compared as strings. Relations come first after the schemas, each followed by its
 * indented columns, constraints, indexes, policies and triggers; types, functions and extensions
 * follow. Ids are never printed: references are resolved to names through the catalog's relations,
 * and the current user's name is masked. Small helpers give absent values, number lists and flags
 * one fixed spelling, and sorting removes the effect of load order where a list is sorted.
 */
#include "VeltoCore/catalog/tests/CatalogDump.h"

#include <algorithm>

namespace velto::test {

namespace {

// The quotes keep an empty text apart from an absent one: "" against a bare -. Quotes inside the
// text are not escaped.
QString opt(const std::optional<QString>& text) {
    return text ? QLatin1Char('"') + *text + QLatin1Char('"') : QStringLiteral("-");
}

// Keeps the list's own order, since column order matters in a key: 3 and 1 give (3,1), and an
// empty list gives ().
QString numbers(const QList<qint16>& list) {
    QStringList parts;
    for (const auto n : list) {
        parts.append(QString::number(n));
    }
    return QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

QString flag(bool value) {
    return value ? QStringLiteral("t") : QStringLiteral("f");
}

// Takes the list by value, so the catalog's own order stays untouched. std::sort is not stable, so
// elements with equal keys have no promised order; a key should tell apart whatever must print in
// a fixed order.
template <typename T, typename Key>
QList<T> sortedBy(QList<T> list, Key key) {
    std::sort(list.begin(), list.end(), [&](const T& a, const T& b) { return key(a) < key(b); });
    return list;
}

} // namespace

QString dumpCatalog(const Catalog& catalog, const QSet<QString>& schemaNames) {
    // Searches the whole catalog, not just the chosen schemas, so a parent or referenced table
    // elsewhere still prints by name. An id without a relation gives "?".
    const auto name = [&catalog](OID oid) {
        const auto found = catalog.relations.constFind(oid);
        return found == catalog.relations.cend()
                   ? QStringLiteral("?")
                   : found->schemaName + QLatin1Char('.') + found->name;
    };
    const auto user = [&catalog](QString text) {
        // Replacing an empty search text would insert the mask around every character, so a
        // catalog without a user leaves the text as it is.
        if (!catalog.currentUser.isEmpty()) {
            text.replace(catalog.currentUser, QStringLiteral("<user>"));
        }
        return text;
    };
    QStringList lines;
    for (const auto& schema : catalog.schemas) {
        if (schemaNames.contains(schema.name)) {
            lines.append(QStringLiteral("schema %1 owner=%2 comment=%3")
                             .arg(schema.name, user(schema.owner), opt(schema.comment)));
        }
    }
    QList<CatalogRelation> relations;
    for (const auto& relation : catalog.relations) {
        if (schemaNames.contains(relation.schemaName)) {
            relations.append(relation);
        }
    }
    // Sorts by the same "schema.name" text that is printed, so the order does not depend on ids or
    // on how the container iterates.
    relations = sortedBy(relations, [&](const CatalogRelation& r) { return name(r.oid); });
    for (const auto& r : relations) {
        lines.append(
            QStringLiteral("relation %1 kind=%2 owner=%3 rls=%4 partition=%5 parent=%6 "
                           "estimate=%7 comment=%8 locked=%9")
                .arg(name(r.oid), RelationKinds::letter(r.kind), user(r.owner),
                     flag(r.rowLevelSecurity), flag(r.isPartition),
                     r.parentOID ? name(*r.parentOID) : QStringLiteral("-"),
                     r.estimatedRows ? QString::number(*r.estimatedRows) : QStringLiteral("-"),
                     opt(r.comment), flag(catalog.lockedRelations.contains(r.oid))));
        // Columns keep the catalog's order, so a change in that order shows up in the dump.
        for (const auto& c : catalog.columns.value(r.oid)) {
            // All values go into one arg call as strings; in chained calls, a "%1" inside a
            // default or comment would itself be taken as a place marker.
            lines.append(
                QStringLiteral("  column %1 %2 type=\"%3\" typmod=%4 category=%5 notnull=%6 "
                               "default=%7 identity=%8 generated=%9 comment=%10")
                    .arg(QString::number(c.number), c.name, c.typeName,
                         QString::number(c.typeModifier), QString(c.typeCategory),
                         flag(c.isNotNull), opt(c.defaultExpression),
                         c.identity ? ColumnIdentities::letter(*c.identity) : QStringLiteral("-"),
                         c.generated ? ColumnGenerations::letter(*c.generated)
                                     : QStringLiteral("-"),
                         opt(c.comment)));
        }
        for (const auto& k : sortedBy(catalog.constraints.value(r.oid),
                                      [](const CatalogConstraint& c) { return c.name; })) {
            // A constraint that references no relation prints "-> -", followed by its referenced
            // column list, which is () when empty.
            lines.append(QStringLiteral("  constraint %1 %2 %3 -> %4 %5 cloned=%6 \"%7\"")
                             .arg(ConstraintKinds::letter(k.kind), k.name, numbers(k.columns),
                                  k.referencedRelationOID ? name(*k.referencedRelationOID)
                                                          : QStringLiteral("-"),
                                  numbers(k.referencedColumns), flag(k.parentOID.has_value()),
                                  k.definition));
        }
        for (const auto& i :
             sortedBy(catalog.indexes.value(r.oid), [](const CatalogIndex& i) { return i.name; })) {
            lines.append(QStringLiteral("  index %1 unique=%2 primary=%3 valid=%4 %5 %6 "
                                        "predicate=%7 \"%8\"")
                             .arg(i.name, flag(i.isUnique), flag(i.isPrimary), flag(i.isValid),
                                  i.method, numbers(i.columns), opt(i.predicate), i.definition));
        }
        for (const auto& p : sortedBy(catalog.policies.value(r.oid),
                                      [](const CatalogPolicy& p) { return p.name; })) {
            lines.append(QStringLiteral("  policy %1 %2 permissive=%3 roles=%4 using=%5 check=%6")
                             .arg(p.name, p.command, flag(p.permissive),
                                  user(p.roles.join(QLatin1Char(','))), opt(p.using_),
                                  opt(p.withCheck)));
        }
        for (const auto& t : sortedBy(catalog.triggers.value(r.oid),
                                      [](const CatalogTrigger& t) { return t.name; })) {
            lines.append(QStringLiteral("  trigger %1 enabled=%2 function=%3 \"%4\"")
                             .arg(t.name, flag(t.isEnabled), t.function, t.definition));
        }
    }
    for (const auto& t : sortedBy(catalog.types, [](const CatalogType& t) { return t.name; })) {
        if (schemaNames.contains(t.schemaName)) {
            lines.append(QStringLiteral("type %1.%2 kind=%3 labels=[%4] base=%5")
                             .arg(t.schemaName, t.name, CatalogTypeKinds::letter(t.kind),
                                  t.enumLabels.join(QLatin1Char(',')), opt(t.baseType)));
        }
    }
    // The arguments are part of the key because overloads share a name: f(integer) sorts before
    // f(text).
    for (const auto& f : sortedBy(catalog.functions, [](const CatalogFunction& f) {
             return f.name + QLatin1Char('(') + f.arguments;
         })) {
        if (schemaNames.contains(f.schemaName)) {
            lines.append(QStringLiteral("function %1.%2(%3) -> \"%4\" kind=%5 language=%6")
                             .arg(f.schemaName, f.name, f.arguments, f.result,
                                  FunctionKinds::letter(f.kind), f.language));
        }
    }
    for (const auto& e : catalog.extensions) {
        if (schemaNames.contains(e.schemaName)) {
            lines.append(QStringLiteral("extension %1 schema=%2").arg(e.name, e.schemaName));
        }
    }
    // The text ends in a line break even when nothing matched, so an empty selection gives a
    // single "\n".
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace velto::test
