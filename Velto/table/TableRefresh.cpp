// A table tab following catalog reloads of its relation: a new name is followed, sort keys
// and filters on columns that are gone are dropped, and the page reloads only when no
// pending change would be lost.

#include "Velto/table/TableBrowserModel.h"

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/session/DatabaseSession.h"

namespace velto {

// Collects columns whose types lack a plain equality test: PostgreSQL has no = operator for json,
// and SQL Server cannot compare text, ntext or xml with it. The type names count only for SQL
// Server, since text is an ordinary type elsewhere.
QSet<QString> TableBrowserModel::textCompareColumnNames(const QList<CatalogColumn>& columns,
                                                        SQLDialect dialect) {
    QSet<QString> names;
    for (const CatalogColumn& column : columns) {
        const QString type = column.typeName.toLower();
        if (column.typeOID == TypeOID::json || column.typeCategory == u'X' ||
            (dialect == SQLDialect::mssql &&
             (type == QLatin1String("text") || type == QLatin1String("ntext") ||
              type == QLatin1String("xml")))) {
            names.insert(column.name);
        }
    }
    return names;
}

QSet<QString> TableBrowserModel::unsearchableColumnNames(const QList<CatalogColumn>& columns,
                                                         SQLDialect dialect) {
    QSet<QString> names;
    if (dialect != SQLDialect::mssql) {
        return names;
    }
    for (const CatalogColumn& column : columns) {
        const QString type = column.typeName.toLower();
        if (type == QLatin1String("geography") || type == QLatin1String("geometry") ||
            type == QLatin1String("image")) {
            names.insert(column.name);
        }
    }
    return names;
}

// Filters over any column name no column and so always survive; the others need an exact match,
// including case.
QList<ColumnFilter> TableBrowserModel::survivingFilters(const QList<ColumnFilter>& filters,
                                                        const QSet<QString>& names) {
    QList<ColumnFilter> kept;
    for (const ColumnFilter& filter : filters) {
        if (filter.isAnyColumn() || names.contains(filter.column)) {
            kept.append(filter);
        }
    }
    return kept;
}

void TableBrowserModel::updateRelation(const CatalogRelation& relation) {
    // Comes first, since everything below reads the new relation from m_relation.
    setRelation(relation);
    if (m_structure) {
        m_structure->reload(relation);
    }
    const std::shared_ptr<const Catalog> catalog = m_session->catalog();
    // Without the details the column list could look empty, and every sort key and filter would be
    // dropped as if its column were gone.
    if (!catalog || !catalog->detailsLoaded) {
        return;
    }
    // Compared with the query, which keeps the old name until reapplyRelation runs. A rename that
    // arrives before the catalog details is therefore still noticed by a later call.
    const bool renamed =
        m_relation.name != m_query.table || m_relation.schemaName != m_query.schema;
    QStringList names;
    for (const CatalogColumn& column : catalog->columns.value(m_relation.oid)) {
        names.append(column.name);
    }
    const QHash<QString, QString> types = catalog->columnTypes(m_relation.oid);
    if (types != m_query.fieldTypes) {
        m_query.fieldTypes = types;
        emit queryChanged();
    }
    // A draft that waited for the catalog's keys can be placed now.
    const auto restoreWaitingDraft = [this] {
        // Only a loaded page can take the draft. While a load is running, loadAttempt restores the
        // draft itself when it finishes.
        if (m_pendingDraft && m_status.kind == Status::Kind::loaded) {
            restoreDraft();
        }
    };
    // The lists are compared in order, so a moved column counts as a change just like an added or
    // dropped one. An empty list means that the columns were not known yet, which is handled below
    // without a reload.
    if (renamed || (!m_query.columns.isEmpty() && names != m_query.columns)) {
        reapplyRelation();
        // If reapplyRelation started a reload, the status is usually loading and this does
        // nothing; if pending edits held the reload back, the page is still loaded and the draft
        // can be placed.
        restoreWaitingDraft();
        return;
    }
    if (m_query.columns.isEmpty() && !names.isEmpty()) {
        // Opened before the catalog had its details: the columns arrive without a reload.
        m_query.columns = names;
        emit queryChanged();
    }
    // So do the key order of the next load and the grid's key marks and alignment.
    QStringList keys;
    if (const auto keyColumns = catalog->keyColumns(m_relation.oid)) {
        for (const CatalogColumn& column : *keyColumns) {
            keys.append(column.name);
        }
    }
    if (keys != m_query.defaultOrder) {
        m_query.defaultOrder = keys;
        emit queryChanged();
    }
    refreshGridColumns();
    restoreWaitingDraft();
}

void TableBrowserModel::reapplyRelation() {
    const std::shared_ptr<const Catalog> catalog = m_session->catalog();
    const QList<CatalogColumn> columns =
        catalog ? catalog->columns.value(m_relation.oid) : QList<CatalogColumn>();
    QStringList names;
    for (const CatalogColumn& column : columns) {
        names.append(column.name);
    }
    const QSet<QString> nameSet(names.cbegin(), names.cend());

    // The query is brought up to date even when no reload follows, so the next load, however it
    // starts, uses the new name and columns.
    m_query.schema = m_relation.schemaName;
    m_query.table = m_relation.name;
    m_query.columns = names;
    m_query.textCompareColumns = textCompareColumnNames(columns, m_query.dialect);
    m_query.unsearchableColumns = unsearchableColumnNames(columns, m_query.dialect);
    QStringList keys;
    if (catalog) {
        if (const auto keyColumns = catalog->keyColumns(m_relation.oid)) {
            for (const CatalogColumn& column : *keyColumns) {
                keys.append(column.name);
            }
        }
    }
    m_query.defaultOrder = keys;
    QList<SortKey> sort;
    // The remaining keys keep their order: sorted by a, b, c with b gone, the page is sorted by a,
    // then c.
    for (const SortKey& key : m_query.sort) {
        if (nameSet.contains(key.column)) {
            sort.append(key);
        }
    }
    m_query.sort = sort;
    const QList<ColumnFilter> filters = survivingFilters(m_query.filters, nameSet);
    if (filters != m_query.filters) {
        // A count taken under the dropped conditions is no count of the query any more.
        m_query.filters = filters;
        setExactCount(std::nullopt);
    }
    emit queryChanged();
    // The filters still being drafted are trimmed separately and do not affect the count, which
    // belongs to the applied ones.
    store(m_draftFilters, survivingFilters(m_draftFilters, nameSet),
          &TableBrowserModel::draftFiltersChanged);

    // With pending edits the old page stays, because a new one would discard them. An idle tab has
    // no page to refresh.
    if (!hasRowEdits() && m_status.kind != Status::Kind::idle) {
        reload();
    }
}

} // namespace velto
