/*
 * Follows foreign keys between the relations of a loaded catalog, once for a single row and once
 * for joins. Outgoing and incoming links share a helper that pairs a key's columns by position,
 * turns column numbers into names and the row's values into equality filters. Join conditions walk
 * the same kind of pairs but write quoted SQL text, with no row involved. In both uses, a pair
 * whose column can't be named drops its whole key.
 */
#include "VeltoCore/tablequery/RowLink.h"

#include "sql/SQLQuote.h"

#include <algorithm>

namespace velto {

namespace {

// The name of the relation's column with that number, from its column list.
std::optional<QString> columnName(const Catalog& catalog, OID relationOID, qint16 number) {
    const auto found = catalog.columns.constFind(relationOID);
    if (found == catalog.columns.cend()) {
        return std::nullopt;
    }
    for (const auto& column : *found) {
        if (column.number == number) {
            return column.name;
        }
    }
    return std::nullopt;
}

// A cell's value, absent for a missing column and for NULL alike.
std::optional<QString> rowValue(const RowLink::RowValues& row, const QString& name) {
    const auto found = row.constFind(name);
    return found == row.cend() ? std::nullopt : *found;
}

// Plain code point order after canonical normalisation, never the locale's.
int compareCodePoints(const QString& a, const QString& b) {
    // Normalising first makes an accented letter equal to the same letter written with a combining
    // mark. Comparing UTF-32 also matters beyond U+FFFF: U+1F600 is stored as D83D DE00, which
    // UTF-16 order would put before U+FF5E.
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    const auto [i, j] = std::mismatch(x.begin(), x.end(), y.begin(), y.end());
    // A string that is a prefix of the other sorts first, and the end checks must precede the
    // dereference of both iterators below.
    if (i == x.end()) {
        return j == y.end() ? 0 : -1;
    }
    if (j == y.end()) {
        return 1;
    }
    return *i < *j ? -1 : 1;
}

// The link from this row to `other` along one key: the other side's columns, each equal to
// this row's value in the paired column. Absent when a pair is missing or a value is NULL: a
// key links only when every one of its columns has a value.
std::optional<RowLink> linkAlong(const Catalog& catalog, OID relationOID,
                                 const QList<qint16>& hereColumns, const CatalogRelation& other,
                                 const QList<qint16>& otherColumns, const QString& constraintName,
                                 const RowLink::RowValues& row) {
    // The shorter list sets the count, so indexing both lists stays in range.
    const qsizetype pairs = std::min(hereColumns.size(), otherColumns.size());
    // A link without filters would restrict nothing and stand for the whole relation, so a key
    // without pairs gives none.
    if (pairs == 0) {
        return std::nullopt;
    }
    RowLink link;
    for (qsizetype i = 0; i < pairs; ++i) {
        const auto here = columnName(catalog, relationOID, hereColumns[i]);
        const auto there = columnName(catalog, other.oid, otherColumns[i]);
        // The name is tested before it is dereferenced; an absent name simply leaves the value
        // absent too, and the check below handles both.
        const auto value = here ? rowValue(row, *here) : std::nullopt;
        if (!here || !there || !value) {
            return std::nullopt;
        }
        // Both lists grow together, so columns[i] is the column that filters[i] tests.
        link.columns.append(*there);
        link.filters.append(ColumnFilter::make(*there, FilterOperator::equals, *value));
    }
    link.relation = other;
    link.constraintName = constraintName;
    return link;
}

} // namespace

QList<RowLink> RowLink::outgoing(const Catalog& catalog, OID relationOID, qint16 columnNumber,
                                 const RowValues& row) {
    QList<RowLink> links;
    for (const auto& key : catalog.foreignKeys(relationOID, columnNumber)) {
        // The referenced relation is optional and is dereferenced just below.
        if (!key.referencedRelationOID) {
            continue;
        }
        const auto target = catalog.relations.constFind(*key.referencedRelationOID);
        if (target == catalog.relations.cend()) {
            continue;
        }
        // The row is on the key side here: key.columns are read from it and key.referencedColumns
        // are filtered in the target.
        if (auto link = linkAlong(catalog, relationOID, key.columns, *target, key.referencedColumns,
                                  key.name, row)) {
            links.append(std::move(*link));
        }
    }
    return links;
}

QList<RowLink> RowLink::incoming(const Catalog& catalog, OID relationOID, const RowValues& row) {
    QList<RowLink> links;
    // Without values no pair could be completed, so the walk over the constraints is skipped.
    if (row.isEmpty()) {
        return links;
    }
    for (const auto& key : catalog.referencingConstraints(relationOID)) {
        const auto source = catalog.relations.constFind(key.relationOID);
        if (source == catalog.relations.cend()) {
            continue;
        }
        // The roles are swapped compared with outgoing. If orders.customer_id references
        // customers.id and the customers row has id 7, the link is to orders with the filter
        // customer_id = 7.
        if (auto link = linkAlong(catalog, relationOID, key.referencedColumns, *source, key.columns,
                                  key.name, row)) {
            links.append(std::move(*link));
        }
    }
    // Stable, so links that tie on all three criteria keep the order in which the catalog listed
    // their constraints.
    std::stable_sort(links.begin(), links.end(), [](const RowLink& a, const RowLink& b) {
        if (const int c = compareCodePoints(a.relation.schemaName, b.relation.schemaName)) {
            return c < 0;
        }
        if (const int c = compareCodePoints(a.relation.name, b.relation.name)) {
            return c < 0;
        }
        return compareCodePoints(a.columns.join(QLatin1Char(',')),
                                 b.columns.join(QLatin1Char(','))) < 0;
    });
    return links;
}

// Covers the four fields that the defaulted equality compares. Filters are folded in one after the
// other, each result seeding the next, since their order counts for equality as well.
size_t qHash(const RowLink& link, size_t seed) {
    seed = qHash(link.relation, seed);
    seed = qHashMulti(seed, link.columns);
    for (const auto& filter : link.filters) {
        seed = qHash(filter, seed);
    }
    return qHashMulti(seed, link.constraintName);
}

QList<JoinCondition> Catalog::joinConditions(const QString& leftReference, OID leftRelationOID,
                                             const QString& rightReference,
                                             OID rightRelationOID) const {
    // Each side is quoted in its own relation's dialect: a MySQL name written
    // with PostgreSQL's double quotes would read as a string there.
    const auto dialectOf = [this](OID oid) {
        const auto relation = relations.constFind(oid);
        return relation != relations.cend() ? relation->dialect : engine.dialect();
    };
    // Writes one condition for each foreign key stored on keySide that references otherSide. A key
    // (a, b) to (x, y) with the references o and c gives, in PostgreSQL quoting, "o"."a" = "c"."x"
    // AND "o"."b" = "c"."y".
    const auto conditionsFrom = [&](OID keySide, const QString& keyReference, OID otherSide,
                                    const QString& otherReference) {
        QList<JoinCondition> result;
        const SQLDialect keyDialect = dialectOf(keySide);
        const SQLDialect otherDialect = dialectOf(otherSide);
        for (const auto& key : constraints.value(keySide)) {
            // An absent referenced relation compares unequal to any OID, so such a key drops out
            // here as well.
            if (key.kind != ConstraintKind::foreignKey || key.referencedRelationOID != otherSide ||
                key.parentOID) {
                continue;
            }
            QStringList terms;
            const qsizetype count = std::min(key.columns.size(), key.referencedColumns.size());
            for (qsizetype i = 0; i < count; ++i) {
                const auto keyColumn = columnName(*this, keySide, key.columns[i]);
                const auto otherColumn = columnName(*this, otherSide, key.referencedColumns[i]);
                if (!keyColumn || !otherColumn) {
                    continue;
                }
                terms.append(SQLQuote::identifier(keyReference, keyDialect) + QLatin1Char('.') +
                             SQLQuote::identifier(*keyColumn, keyDialect) + QStringLiteral(" = ") +
                             SQLQuote::identifier(otherReference, otherDialect) + QLatin1Char('.') +
                             SQLQuote::identifier(*otherColumn, otherDialect));
            }
            // A skipped pair leaves fewer terms than key columns: with one of two names
            // unresolved, 1 is not 2 and the key is dropped. Joining on part of a key would pair
            // rows that it doesn't relate.
            if (!terms.isEmpty() && terms.size() == key.columns.size()) {
                result.append({terms.join(QStringLiteral(" AND ")), key.name});
            }
        }
        return result;
    };
    QList<JoinCondition> conditions =
        conditionsFrom(leftRelationOID, leftReference, rightRelationOID, rightReference);
    // For a self-join the second call would read the same key list again and repeat each condition
    // with the sides exchanged, so the left reference stays the key side.
    if (rightRelationOID != leftRelationOID) {
        conditions +=
            conditionsFrom(rightRelationOID, rightReference, leftRelationOID, leftReference);
    }
    return conditions;
}

} // namespace velto
