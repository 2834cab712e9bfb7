// The filter and sort operations of a table tab: the drafts the filter bar edits, applying
// them to the query, recent filter sets, the grid's sort, cell filters, row values and
// link labels.

#include "Velto/table/PerTableStore.h"
#include "Velto/table/RecentFilters.h"
#include "Velto/table/TableBrowserModel.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tablequery/RelationNames.h"

#include <QPointer>

namespace velto {

namespace {

/// A condition the bar can drop without losing anything: no column, or no value where
/// the operator needs one.
bool isIncomplete(const ColumnFilter& filter) {
    // A missing column makes the condition incomplete whatever its operator, while an operator
    // that takes no value is complete with an empty one.
    return filter.column.isEmpty() ||
           (FilterOperators::takesValue(filter.op) && filter.value.isEmpty());
}

/// An any-column condition keeps only the operators the marker offers.
ColumnFilter fitToColumn(ColumnFilter filter) {
    // Conditions on a real column pass through untouched. On the marker only the operator is
    // replaced, so the id and the typed value survive the change.
    if (filter.isAnyColumn() && !FilterOperators::anyColumnOperators().contains(filter.op)) {
        filter.op = FilterOperator::contains;
    }
    return filter;
}

} // namespace

// ---- Drafts ----

void TableBrowserModel::setFilterFocus(std::optional<quint64> id) {
    store(m_filterFocus, id, &TableBrowserModel::filterFocusChanged);
}

void TableBrowserModel::setShowFilters(bool on) {
    store(m_showFilters, on, &TableBrowserModel::showFiltersChanged);
}

// The draft edits in this file copy the list, change the copy and hand it over here, so this is
// where the bar learns of them. The running query keeps its own filters until applyFilters()
// copies the drafts.
void TableBrowserModel::setDraftFilters(QList<ColumnFilter> filters) {
    store(m_draftFilters, std::move(filters), &TableBrowserModel::draftFiltersChanged);
}

void TableBrowserModel::setDraftMatchAll(bool on) {
    store(m_draftMatchAll, on, &TableBrowserModel::draftMatchAllChanged);
}

// Chooses which draft applyFilters() uses. The raw text and the condition list are stored side by
// side, so switching back and forth loses neither.
void TableBrowserModel::setUseRawWhere(bool on) {
    store(m_useRawWhere, on, &TableBrowserModel::useRawWhereChanged);
}

void TableBrowserModel::setDraftRawWhere(QString text) {
    store(m_draftRawWhere, std::move(text), &TableBrowserModel::draftRawWhereChanged);
}

// The draft is found by id, not by position, and replaced whole, its id included, so the caller
// passes a filter that still carries the same id. An unknown id changes nothing.
void TableBrowserModel::updateDraftFilter(quint64 id, ColumnFilter filter) {
    QList<ColumnFilter> filters = m_draftFilters;
    for (ColumnFilter& existing : filters) {
        if (existing.id != id) {
            continue;
        }
        // Only a change of column onto the marker adjusts the operator.
        existing =
            filter.column != existing.column ? fitToColumn(std::move(filter)) : std::move(filter);
        // The list has just been moved away and the loop still refers into it, so the method must
        // return here.
        setDraftFilters(std::move(filters));
        return;
    }
}

void TableBrowserModel::removeDraftFilter(quint64 id) {
    QList<ColumnFilter> filters = m_draftFilters;
    filters.removeIf([id](const ColumnFilter& filter) { return filter.id == id; });
    setDraftFilters(std::move(filters));
}

// Returns the new condition's id, which is how the bar addresses it afterwards. An empty column
// name is accepted and makes an incomplete condition.
quint64 TableBrowserModel::appendDraftFilter(const QString& column) {
    const ColumnFilter filter = ColumnFilter::make(column, FilterOperator::equals, QString());
    QList<ColumnFilter> filters = m_draftFilters;
    filters.append(filter);
    setDraftFilters(std::move(filters));
    return filter.id;
}

// Gives an empty bar one condition to edit and leaves existing drafts alone. The focused column is
// preferred, then the query's first column, and with neither the condition starts without a
// column.
void TableBrowserModel::prepareDraftFilters() {
    if (!m_draftFilters.isEmpty()) {
        return;
    }
    QString column;
    if (const auto focusedName = focusedColumnName()) {
        column = *focusedName;
    } else if (!m_query.columns.isEmpty()) {
        column = m_query.columns.first();
    }
    appendDraftFilter(column);
}

// Leads to a focused any-column search in one of three ways: an existing one is reused, else the
// first condition still waiting for a value is replaced, else one is appended. With drafts "id =
// 5" and "name = (blank)" the second becomes the search; with "id = 5" alone the search is added
// after it.
void TableBrowserModel::beginFiltering() {
    emit filteringStarted();
    setUseRawWhere(false);
    setShowFilters(true);
    for (const ColumnFilter& filter : m_draftFilters) {
        if (filter.isAnyColumn()) {
            setFilterFocus(filter.id);
            return;
        }
    }
    const ColumnFilter search =
        ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::contains, QString());
    QList<ColumnFilter> filters = m_draftFilters;
    auto blank = std::find_if(filters.begin(), filters.end(), [](const ColumnFilter& filter) {
        // Conditions whose operator takes no value are passed over, since their empty value is not
        // a sign that they are unused.
        return FilterOperators::takesValue(filter.op) && filter.value.isEmpty();
    });
    if (blank != filters.end()) {
        *blank = search;
    } else {
        filters.append(search);
    }
    setDraftFilters(std::move(filters));
    // The list is stored first, so the id already belongs to a draft when the focus change is
    // announced.
    setFilterFocus(search.id);
}

// ---- Applying ----

void TableBrowserModel::applyFilters() {
    // The callback starts the whole operation again, and the guarded pointer makes it do nothing
    // if the model is gone by then. Until confirmDiscard() returns true the query stays as it was.
    QPointer<TableBrowserModel> self(this);
    if (!confirmDiscard([self] {
            if (self) {
                self->applyFilters();
            }
        })) {
        return;
    }
    if (m_onInteraction) {
        m_onInteraction();
    }
    m_query.filters = m_draftFilters;
    m_query.matchAll = m_draftMatchAll;
    // With raw mode on and no text this holds an empty string rather than nothing;
    // hasActiveFilter() does not count that as a raw condition.
    m_query.rawWhere = m_useRawWhere ? std::optional<QString>(m_draftRawWhere) : std::nullopt;
    // The old offset belongs to the old set of rows: at offset 600, a condition matching 20 rows
    // would show an empty page.
    m_query.offset = 0;
    emit queryChanged();
    // An exact count holds only for the condition it was counted under.
    setExactCount(std::nullopt);
    if (const auto preset = m_query.filterPreset()) {
        RecentFilters::record(filterStore(), m_session->profile().id, quotedName(m_relation),
                              *preset);
    }
    reload();
}

// A preset naming a column the query does not have is refused whole, before any draft is touched.
// Raw text, when present, wins over the conditions and leaves the drafted list and its match mode
// as they are.
void TableBrowserModel::applyPreset(const QList<ColumnFilter>& filters, bool matchAll,
                                    const std::optional<QString>& rawWhere) {
    for (const ColumnFilter& filter : filters) {
        if (!filter.isAnyColumn() && !m_query.columns.contains(filter.column)) {
            return;
        }
    }
    if (rawWhere) {
        setUseRawWhere(true);
        setDraftRawWhere(*rawWhere);
    } else {
        setUseRawWhere(false);
        QList<ColumnFilter> copies;
        for (const ColumnFilter& filter : filters) {
            // Rebuilt from column, operator and value, so the drafts do not take over the ids of
            // the preset's conditions.
            copies.append(ColumnFilter::make(filter.column, filter.op, filter.value));
        }
        setDraftFilters(std::move(copies));
        setDraftMatchAll(matchAll);
    }
    setShowFilters(true);
    // The drafts already show the preset here, even if applyFilters() then stops at its discard
    // question.
    applyFilters();
}

void TableBrowserModel::clearFilters() {
    QPointer<TableBrowserModel> self(this);
    if (!confirmDiscard([self] {
            if (self) {
                self->clearFilters();
            }
        })) {
        return;
    }
    setDraftFilters({});
    setDraftRawWhere(QString());
    setUseRawWhere(false);
    // Must be read before the query is cleared below, because it decides whether the page has to
    // be loaded again.
    const bool wasFiltered = m_query.isFiltered();
    if (!m_query.filters.isEmpty() || m_query.rawWhere) {
        m_query.filters.clear();
        m_query.rawWhere.reset();
        emit queryChanged();
    }
    setExactCount(std::nullopt);
    setShowFilters(false);
    if (wasFiltered) {
        setOffset(0); // reloads
    }
}

// Puts a saved state into the query and the drafts together, so the bar shows what the query
// holds. It asks nothing and loads nothing; loading is left to the caller. An absent sort keeps
// the current one, while an empty list removes it.
void TableBrowserModel::restoreFilters(const QList<ColumnFilter>& filters, bool matchAll,
                                       const std::optional<QString>& rawWhere,
                                       const std::optional<QList<SortKey>>& sort, int64_t offset) {
    m_query.filters = filters;
    m_query.matchAll = matchAll;
    m_query.rawWhere = rawWhere;
    if (sort) {
        m_query.sort = *sort;
    }
    m_query.offset = offset;
    emit queryChanged();
    setExactCount(std::nullopt);
    setDraftFilters(filters);
    setDraftMatchAll(matchAll);
    setUseRawWhere(rawWhere.has_value());
    setDraftRawWhere(rawWhere.value_or(QString()));
    setShowFilters(m_query.isFiltered());
}

// The order of the keys is their priority, and an empty list removes the sort. Paging restarts
// because rows change places, but the exact count stays, since sorting does not change how many
// rows match.
void TableBrowserModel::setSort(const QList<GridSort>& keys) {
    QPointer<TableBrowserModel> self(this);
    if (!confirmDiscard([self, keys] {
            if (self) {
                self->setSort(keys);
            }
        })) {
        return;
    }
    if (m_onInteraction) {
        m_onInteraction();
    }
    QList<SortKey> sort;
    for (const GridSort& key : keys) {
        sort.append(SortKey{key.columnID, key.ascending});
    }
    m_query.sort = sort;
    m_query.offset = 0;
    emit queryChanged();
    reload();
}

bool TableBrowserModel::hasActiveFilter() const {
    if (m_query.rawWhere && !m_query.rawWhere->isEmpty()) {
        return true;
    }
    return !m_query.activeFilters().isEmpty();
}

// ---- Recent filters ----

PerTableStore& TableBrowserModel::filterStore() const {
    return m_filterStore ? *m_filterStore : RecentFilters::shared();
}

// Only the address is kept, so the store must outlive its use by this model.
void TableBrowserModel::setFilterStore(PerTableStore& store) {
    m_filterStore = &store;
}

QList<FilterPreset> TableBrowserModel::recentFilters() const {
    return RecentFilters::list(filterStore(), m_session->profile().id, quotedName(m_relation));
}

// Uses the same profile id and quoted relation name as recording and listing do; a different key
// would leave the shown list in place.
void TableBrowserModel::clearRecentFilters() {
    RecentFilters::set(filterStore(), m_session->profile().id, quotedName(m_relation),
                       std::nullopt);
}

// ---- Cell filters and row values ----

std::optional<QString> TableBrowserModel::loadedCellText(int64_t row, int column) const {
    // The row counts from the start of the loaded page, not of the table. A position outside the
    // page gives no value.
    if (row < 0 || row >= m_result.rowCount || column < 0 || column >= m_result.columns.size()) {
        return std::nullopt;
    }
    const auto [chunk, index] = m_result.row(row);
    return chunk->value(index, column);
}

void TableBrowserModel::filterOnCell(int row, int column, FilterOperator op) {
    if (column < 0 || column >= m_result.columns.size()) {
        return;
    }
    const QString name = m_result.columns[column].name;
    const std::optional<QString> value = loadedCellText(row, column);
    // In SQL a comparison with NULL matches no row, so a cell without a value turns "not equals"
    // into "is not null" and other operators into "is null".
    const ColumnFilter added =
        value ? ColumnFilter::make(name, op, *value)
              : ColumnFilter::make(name,
                                   op == FilterOperator::notEquals ? FilterOperator::isNotNull
                                                                   : FilterOperator::isNull,
                                   QString());
    QList<ColumnFilter> filters;
    // In raw mode the drafted conditions are not in effect, so the cell's condition stands alone.
    // Otherwise it joins the complete ones: "a = 1" and "b = (blank)" plus a cell "c = 3" give "a
    // = 1" and "c = 3".
    if (!m_useRawWhere) {
        for (const ColumnFilter& filter : m_draftFilters) {
            if (!isIncomplete(filter)) {
                filters.append(filter);
            }
        }
    }
    filters.append(added);
    setDraftFilters(std::move(filters));
    setUseRawWhere(false);
    setShowFilters(true);
    applyFilters();
}

void TableBrowserModel::filterByCell(int row, int column, bool negated) {
    filterOnCell(row, column, negated ? FilterOperator::notEquals : FilterOperator::equals);
}

// With loadedOnly the values come from the loaded result, otherwise from currentValue(). A NULL is
// kept as an entry without text, whereas a DEFAULT has no entry, so readers must tell a missing
// name from an empty value.
RowLink::RowValues TableBrowserModel::rowValues(int row, bool loadedOnly) const {
    RowLink::RowValues values;
    for (int c = 0; c < m_result.columns.size(); ++c) {
        const QString& name = m_result.columns[c].name;
        if (loadedOnly) {
            values.insert(name, loadedCellText(row, c));
            continue;
        }
        const EditValue value = currentValue(row, c);
        // A DEFAULT is not known before the server writes it: it links to nothing.
        if (!value.isDefault()) {
            values.insert(name, value.isText() ? std::optional<QString>(value.text) : std::nullopt);
        }
    }
    return values;
}

QString TableBrowserModel::referenceTitle(const RowLink& link,
                                          const std::optional<QString>& currentSchema) {
    QString title;
    // The schema is left out only when it is known to be the current one. A link to "orders" in
    // "sales" over a and b reads "orders (a, b)" when "sales" is current, else "sales.orders (a,
    // b)".
    if (!currentSchema || *currentSchema != link.relation.schemaName) {
        title = link.relation.schemaName + u'.';
    }
    return title + link.relation.name + QStringLiteral(" (") +
           link.columns.join(QStringLiteral(", ")) + u')';
}

} // namespace velto
