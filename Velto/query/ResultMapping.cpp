/*
 * Decides whether a query result can be edited and, if so, which table column each result column
 * edits. Early checks turn away what can't qualify; then each source table is tested against the
 * catalog, and a table counts only when the result holds its whole key. With exactly one such
 * table the mapping is filled from the catalog, otherwise there is none.
 */
#include "Velto/query/ResultMapping.h"

#include <QSet>

namespace velto {

namespace {

bool isReadingVerb(const QString& verb) {
    return verb == u"SELECT" || verb == u"WITH" || verb == u"TABLE" || verb == u"VALUES" ||
           verb == u"FIND";
}

// Both the table and the number must match, as column numbers repeat from table to table. A result
// column with no table column number never matches.
bool resultHasColumn(const QList<PGColumn>& columns, OID table, qint16 number) {
    for (const PGColumn& column : columns) {
        if (column.tableOID == table && column.tableColumn && *column.tableColumn == number) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<ResultMapping> ResultMapping::make(const StatementClassification& classification,
                                                 const QList<PGColumn>& resultColumns,
                                                 const Catalog* catalog) {
    if (classification.kind != StatementClassification::Kind::query ||
        !isReadingVerb(classification.verb)) {
        return std::nullopt;
    }
    if (resultColumns.isEmpty() || catalog == nullptr) {
        return std::nullopt;
    }
    // Source tables in the order their columns first appear, so the choice is stable.
    QList<OID> sources;
    for (const PGColumn& column : resultColumns) {
        if (column.tableOID != 0 && !sources.contains(column.tableOID)) {
            sources.append(column.tableOID);
        }
    }
    std::optional<OID> chosen;
    std::optional<QList<CatalogColumn>> chosenKey;
    int qualifying = 0;
    // Each source is tested even after one qualifies, since a second one must rule the result out.
    // A join showing orders.id and customers.id ends with a count of 2 and no mapping; showing
    // orders.id and customers.name, where each id is the key, it ends with 1 and maps orders.
    for (OID oid : sources) {
        const auto relation = catalog->relations.constFind(oid);
        if (relation == catalog->relations.constEnd()) {
            continue;
        }
        if (relation->kind != RelationKind::table &&
            relation->kind != RelationKind::partitionedTable) {
            continue;
        }
        const std::optional<QList<CatalogColumn>> key = catalog->keyColumns(oid);
        if (!key || key->isEmpty()) {
            continue;
        }
        bool complete = true;
        for (const CatalogColumn& keyColumn : *key) {
            if (!resultHasColumn(resultColumns, oid, keyColumn.number)) {
                complete = false;
                break;
            }
        }
        if (!complete) {
            continue;
        }
        ++qualifying;
        chosen = oid;
        chosenKey = key;
    }
    if (qualifying != 1) {
        return std::nullopt;
    }
    ResultMapping mapping;
    mapping.relation = catalog->relations.value(*chosen);
    mapping.identity = *chosenKey;
    mapping.tableColumns = catalog->columns.value(*chosen);
    // Each table column is edited through its first appearance only. For "SELECT id, name, name"
    // the second name gets no target, so two cells of a row can't hold different new values for
    // one column.
    QSet<qint16> mapped;
    for (const PGColumn& column : resultColumns) {
        std::optional<CatalogColumn> target;
        if (column.tableOID == *chosen && column.tableColumn &&
            !mapped.contains(*column.tableColumn)) {
            for (const CatalogColumn& candidate : mapping.tableColumns) {
                if (candidate.number == *column.tableColumn) {
                    target = candidate;
                    mapped.insert(candidate.number);
                    break;
                }
            }
        }
        // An entry is added for unmapped columns too, so that index i here stays the index of
        // result column i.
        mapping.columns.append(std::move(target));
    }
    return mapping;
}

} // namespace velto
