// Creation, the observable fields, the mode, the discard guard, the grid columns and the
// grid source of a table tab. The page load and the count tasks are in TableLoading.cpp.

#include "Velto/table/TableBrowserModel.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/table/PerTableStore.h"

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tablequery/RelationNames.h"
#include "VeltoUI/grid/GridEditing.h"
#include "platform/UserDefaults.h"

#include <QLocale>
#include <QPointer>
#include <QSet>

namespace velto {

namespace {

// An engine without a branch here gets the PostgreSQL dialect, so adding an engine with its own
// syntax means adding a branch.
SQLDialect dialectOf(DatabaseEngine engine) {
    if (engine == DatabaseEngine::mysql) {
        return SQLDialect::mysql;
    }
    if (engine == DatabaseEngine::sqlite) {
        return SQLDialect::sqlite;
    }
    if (engine == DatabaseEngine::mongodb) {
        return SQLDialect::mongodb;
    }
    if (engine == DatabaseEngine::mssql) {
        return SQLDialect::mssql;
    }
    if (engine == DatabaseEngine::redis) {
        return SQLDialect::redis;
    }
    return SQLDialect::postgres;
}

// The answer is empty both without a catalog and for an oid the catalog has no columns for;
// callers can't tell the two apart.
QList<CatalogColumn> catalogColumns(const DatabaseSession& session, OID oid) {
    const auto& catalog = session.catalog();
    if (!catalog) {
        return {};
    }
    return catalog->columns.value(oid);
}

} // namespace

// `session` must not be null: its profile and catalog are read at once. The given filters become
// both the applied and the draft ones, so the bar starts out showing what the first page is
// filtered by.
TableBrowserModel::TableBrowserModel(std::shared_ptr<DatabaseSession> session,
                                     CatalogRelation relation, QList<ColumnFilter> filters,
                                     int64_t pageSize, UserDefaults* defaults)
    : m_session(std::move(session)), m_defaults(defaults ? defaults : &UserDefaults::standard()),
      m_relation(std::move(relation)), m_draftID(QUuid::createUuid()) {
    const QList<CatalogColumn> columns = catalogColumns(*m_session, m_relation.oid);
    const SQLDialect dialect = dialectOf(m_session->profile().engine());

    QStringList names;
    QHash<QString, QString> fieldTypes;
    for (const CatalogColumn& column : columns) {
        names.append(column.name);
        fieldTypes.insert(column.name, column.typeName);
    }
    const QSet<QString> textCompare = textCompareColumnNames(columns, dialect);
    const QSet<QString> unsearchable = unsearchableColumnNames(columns, dialect);
    QStringList keys;
    // Without a catalog, or for a relation without key columns, the query starts with no keys;
    // reapplyRelation rebuilds them from a later catalog.
    if (const auto& catalog = m_session->catalog()) {
        if (const auto keyColumns = catalog->keyColumns(m_relation.oid)) {
            for (const CatalogColumn& column : *keyColumns) {
                keys.append(column.name);
            }
        }
    }

    m_query =
        TableQuery(m_relation.schemaName, m_relation.name, names, textCompare, keys, pageSize);
    m_query.filters = filters;
    m_query.dialect = dialect;
    m_query.fieldTypes = fieldTypes;
    m_query.unsearchableColumns = unsearchable;
    m_draftFilters = filters;
    m_showFilters = !filters.isEmpty();
    // Has to happen before storedLayout or saveLayout can be called, since both use m_layouts
    // without a null check.
    setLayoutStore(PerTableStore::layouts());
}

// Names the relation's database when it is not the window's own. In a window on "shop", a table of
// "crm" answers "crm" and a table of "shop" answers none. Only for MySQL and MongoDB is schemaName
// compared with a database name; the other engines answer none.
std::optional<QString> TableBrowserModel::otherDatabase() const {
    const ConnectionProfile& profile = m_session->profile();
    const DatabaseEngine engine = profile.engine();
    if (engine != DatabaseEngine::mysql && engine != DatabaseEngine::mongodb) {
        return std::nullopt;
    }
    // The database the window opened in; a window opened on none has no own database.
    const std::optional<PGSessionInfo>& info = m_session->info();
    const QString own = info && !info->database.isEmpty() ? info->database : profile.database;
    if (own.isEmpty() || m_relation.schemaName == own) {
        return std::nullopt;
    }
    return m_relation.schemaName;
}

TableBrowserModel::~TableBrowserModel() {
    dropUndoActions();
    // The tasks hold the model weakly; stopping them here ends their statements too.
    for (const auto& task : {m_loadTask, m_countTask}) {
        // Either pointer can be null: finished tasks are dropped.
        if (task) {
            task->cancel();
        }
    }
}

// Changes the relation and the grid columns only; the query keeps its old columns and keys until
// reapplyRelation. relationChanged is emitted before the columns are rebuilt, so its listeners
// still see the old gridColumnCache.
void TableBrowserModel::setRelation(const CatalogRelation& relation) {
    if (m_relation == relation) {
        return;
    }
    m_relation = relation;
    emit relationChanged();
    refreshGridColumns();
}

void TableBrowserModel::setMode(Mode mode) {
    if (mode == Mode::structure) {
        // Made before the mode is stored, so that a modeChanged listener already finds structure()
        // when a maker is set.
        ensureStructure();
    }
    store(m_mode, mode, &TableBrowserModel::modeChanged);
}

void TableBrowserModel::chooseMode(Mode mode) {
    setMode(mode);
    emit modeChosen();
}

void TableBrowserModel::setStructureMaker(StructureMaker maker) {
    m_makeStructure = std::move(maker);
    // The mode can become structure before the maker arrives, for example through applyTransfer;
    // ensureStructure did nothing then and is made up for here.
    if (m_mode == Mode::structure) {
        ensureStructure();
    }
}

void TableBrowserModel::setAssistant(std::unique_ptr<AssistantModel> assistant) {
    m_assistant = std::move(assistant);
    // setAssistant and setOpenQuery may come in either order: whichever is second passes the
    // action on to the assistant.
    if (m_assistant) {
        m_assistant->openQuery = m_openQuery;
    }
}

// Does its work once: after the first success m_structure is set and later calls return at once.
// The maker gets the relation as it is at that moment and must return a model, because the result
// is used unchecked.
void TableBrowserModel::ensureStructure() {
    if (m_structure || !m_session || !m_makeStructure) {
        return;
    }
    m_structure = m_makeStructure(m_session, m_relation);
    m_structure->setUndoManager(m_undoManager.data());
    QPointer<TableBrowserModel> self(this);
    m_structure->hasDataChanges = [self] { return self && !self->m_changes.isEmpty(); };
    m_structure->onCommitted = [self] {
        if (self) {
            // The page's undo steps were made for the design that is gone ("Undo Discard
            // Changes" restored edits of the old columns and did nothing to be seen).
            self->dropUndoActions();
            self->refreshGridColumns();
            // Kept column names can still hold other values (a new type, a default filled
            // in): the page read under the old design goes. The commit was refused while
            // data edits waited, so none is lost; filters, sort and page stay.
            if (self->m_status.kind != Status::Kind::idle && !self->hasRowEdits()) {
                // Skipped for an idle tab and while hasRowEdits is true, which, unlike
                // hasDataChanges above, also counts drafted rows not yet placed on a page.
                self->reload();
            }
        }
    };
    // Reads m_onInteraction at each edit instead of copying it, so a hook set after the structure
    // model was made is called too.
    m_structure->onEdit = [self] {
        if (self && self->m_onInteraction) {
            self->m_onInteraction();
        }
    };
    StructureModel* structure = m_structure.get();
    // The captured pointer is the sender itself, and the connection ends with it, so the lambda
    // can't run on a deleted model. The signal also comes when the review closes, hence the test.
    connect(structure, &PendingEditsModel::showReviewChanged, this, [this, structure] {
        if (structure->showReview()) {
            emit reviewOpened();
        }
    });
}

bool TableBrowserModel::hasStructureEdits() const {
    return m_structure && m_structure->hasChanges();
}

void TableBrowserModel::setFocused(std::optional<GridPosition> position) {
    store(m_focused, position, &TableBrowserModel::focusedChanged);
}

void TableBrowserModel::setSelectedRows(GridIndexSet rows) {
    store(m_selectedRows, std::move(rows), &TableBrowserModel::selectedRowsChanged);
}

void TableBrowserModel::setStatus(Status status) {
    store(m_status, std::move(status), &TableBrowserModel::statusChanged);
}

void TableBrowserModel::setEditNote(std::optional<QString> note) {
    store(m_editNote, std::move(note), &TableBrowserModel::editNoteChanged);
}

void TableBrowserModel::clearEditNote() {
    setEditNote(std::nullopt);
}

// With 50 loaded and 2 inserted rows, row 49 is marked deleted and a second call leaves the mark
// alone, while row 51 skips the isDeleted test and deleteRows removes the inserted row. Rows
// outside 0 to 51 are ignored.
void TableBrowserModel::deleteRow(int row) {
    // deleteRows toggles: a row already marked stays marked.
    if (row >= 0 && row < rowCount() && !(row < m_result.rowCount && m_changes.isDeleted(row))) {
        deleteRows(GridIndexSet::of({row}));
    }
}

// Goes through the page's columns, not through `values`: a name the page lacks is dropped
// silently, and a column without a text stays DEFAULT. Before a page has brought columns, every
// value is dropped.
void TableBrowserModel::insertRowOfTexts(const QMap<QString, QString>& values) {
    ChangeSet::RowEdits edits;
    for (const PGColumn& column : std::as_const(m_result.columns)) {
        const auto found = values.constFind(column.name);
        if (found != values.constEnd()) {
            edits.insert(column.name, EditValue::fromText(*found));
        }
    }
    insertRow(std::move(edits));
}

void TableBrowserModel::requestFocus(int row, int column) {
    setRequestedFocus(GridFocusRequest::make(GridPosition{row, column}));
}

void TableBrowserModel::setRequestedFocus(std::optional<GridFocusRequest> request) {
    store(m_requestedFocus, std::move(request), &TableBrowserModel::requestedFocusChanged);
}

void TableBrowserModel::setFocusAfterLoad(std::optional<GridPosition> position) {
    store(m_focusAfterLoad, position, &TableBrowserModel::focusAfterLoadChanged);
}

void TableBrowserModel::setIsCounting(bool on) {
    store(m_isCounting, on, &TableBrowserModel::isCountingChanged);
}

void TableBrowserModel::setExactCount(std::optional<int64_t> count) {
    store(m_exactCount, count, &TableBrowserModel::exactCountChanged);
}

// Two std::function objects can't be compared, so store() is no use here and every write notifies.
void TableBrowserModel::setPendingDiscard(std::function<void()> action) {
    m_pendingDiscard = std::move(action);
    emit pendingDiscardChanged();
}

void TableBrowserModel::setOnInteraction(std::function<void()> hook) {
    m_onInteraction = std::move(hook);
}

void TableBrowserModel::setOpenQuery(std::function<void(const QString&, bool)> hook) {
    m_openQuery = hook;
    if (m_assistant) {
        m_assistant->openQuery = std::move(hook);
    }
}

void TableBrowserModel::endEditing(bool keep) {
    GridEditing::postGridEndEditing(this, keep);
}

// ---- Discard guard ----

bool TableBrowserModel::confirmDiscard(std::function<void()> retry) {
    // A half-typed value becomes a pending change before the question is asked.
    endEditing(true);
    // Only rows in the change set raise the question; structure edits and drafted rows not yet
    // placed do not.
    const int64_t changed = changedRowCount();
    if (changed == 0) {
        return true;
    }
    // The value is wrapped because store() deduces one type from both the field and the value; a
    // bare int64_t would not compile.
    store(m_discardingCount, std::optional<int64_t>(changed),
          &TableBrowserModel::discardingCountChanged);
    QPointer<TableBrowserModel> self(this);
    // The changes are cleared before `retry` runs: a retry that comes through confirmDiscard again
    // then counts zero rows and goes on instead of asking forever. A command that was already
    // waiting is replaced.
    setPendingDiscard([self, retry = std::move(retry)] {
        if (self) {
            self->clearChanges();
        }
        // Called even when the browser is gone, so `retry` has to guard its own pointers.
        if (retry) {
            retry();
        }
    });
    return false;
}

void TableBrowserModel::confirmPendingDiscard() {
    // The command is taken out and the prompt cleared before it runs. It may raise a new prompt,
    // which clearing afterwards would wipe, or close the tab, so nothing touches the model after
    // action().
    std::function<void()> action = std::move(m_pendingDiscard);
    setPendingDiscard({});
    store(m_discardingCount, std::optional<int64_t>(), &TableBrowserModel::discardingCountChanged);
    store(m_discardMessage, std::optional<QString>(), &TableBrowserModel::discardMessageChanged);
    if (action) {
        action();
    }
}

void TableBrowserModel::cancelPendingDiscard() {
    setPendingDiscard({});
    store(m_discardingCount, std::optional<int64_t>(), &TableBrowserModel::discardingCountChanged);
    store(m_discardMessage, std::optional<QString>(), &TableBrowserModel::discardMessageChanged);
}

bool TableBrowserModel::hasUnsavedWork() const {
    return hasRowEdits() || hasStructureEdits();
}

// Wider than the change set: drafted rows whose key matched no loaded row, and a claimed draft
// still waiting for a page, are unsaved work as well.
bool TableBrowserModel::hasRowEdits() const {
    return changedRowCount() > 0 || !m_unplacedRows.isEmpty() || m_pendingDraft.has_value();
}

// Leaves out the drafted rows that hasRowEdits counts, so it can be 0 while hasUnsavedWork is
// true. Test hasUnsavedWork, not this number, before throwing a tab away.
int64_t TableBrowserModel::unsavedWorkCount() const {
    return changedRowCount() + (m_structure ? m_structure->changeCount() : 0);
}

// Unlike confirmDiscard, this also asks for structure edits and for drafted rows not yet placed.
// True means the caller may close now; on false, `action` waits for confirmPendingDiscard.
bool TableBrowserModel::closeWarning(std::function<void()> action) {
    endEditing(true);
    if (!hasUnsavedWork()) {
        return true;
    }
    // A count left by an earlier confirmDiscard belongs to another question and must not stay
    // beside this message.
    store(m_discardingCount, std::optional<int64_t>(), &TableBrowserModel::discardingCountChanged);
    store(m_discardMessage,
          std::optional<QString>(
              QString::fromUtf8("Closing the tab would lose edits you haven\u2019t committed.")),
          &TableBrowserModel::discardMessageChanged);
    QPointer<TableBrowserModel> self(this);
    setPendingDiscard([self, action = std::move(action)] {
        if (self) {
            // Each kind of work that hasUnsavedWork looks at is emptied before `action` runs: the
            // change set, the drafted rows and the structure edits.
            self->clearChanges();
            self->dropDraft();
            if (self->m_structure) {
                self->m_structure->discardChanges();
            }
        }
        if (action) {
            action();
        }
    });
    return false;
}

// ---- Grid columns ----

std::optional<CatalogColumn> TableBrowserModel::catalogColumn(const QString& name) const {
    // Looks the columns up in the session's current catalog on each call and compares names
    // exactly, case included.
    for (const CatalogColumn& column : catalogColumns(*m_session, m_relation.oid)) {
        if (column.name == name) {
            return column;
        }
    }
    return std::nullopt;
}

// The list follows the page's columns in their order, and the catalog only adds to them. A result
// column it doesn't know keeps its place and title but gets no type, alignment or foreign-key
// mark.
void TableBrowserModel::refreshGridColumns() {
    QSet<QString> keys;
    const auto& catalog = m_session->catalog();
    if (catalog) {
        if (const auto keyColumns = catalog->keyColumns(m_relation.oid)) {
            for (const CatalogColumn& column : *keyColumns) {
                keys.insert(column.name);
            }
        }
    }
    QList<GridColumn> columns;
    for (const PGColumn& resultColumn : m_result.columns) {
        GridColumn column;
        column.id = resultColumn.name;
        column.title = resultColumn.name;
        column.isSortable = true;
        column.isKey = keys.contains(resultColumn.name);
        if (const auto found = catalogColumn(resultColumn.name)) {
            column.detail = found->typeName;
            // 'N' is the numeric category of PostgreSQL's pg_type.
            column.alignment = found->typeCategory == u'N' ? GridColumn::Alignment::trailing
                                                           : GridColumn::Alignment::leading;
            column.isForeignKey =
                catalog && !catalog->foreignKeys(m_relation.oid, found->number).isEmpty();
        }
        columns.append(column);
    }
    if (columns == m_gridColumnCache) {
        return;
    }
    // The new list is in place before the token rises, so a columnsTokenChanged listener reads the
    // new columns.
    m_gridColumnCache = columns;
    emit gridColumnCacheChanged();
    ++m_columnsToken;
    emit columnsTokenChanged();
}

std::optional<QString> TableBrowserModel::focusedColumnName() const {
    // m_focused is stored as given and may come from a page with more columns, so the column is
    // checked against the current one. The row is not looked at.
    if (!m_focused || m_focused->column < 0 || m_focused->column >= m_result.columns.size()) {
        return std::nullopt;
    }
    return m_result.columns[m_focused->column].name;
}

// Accepts inserted rows as well and follows the values as edited, so a link leads where the row
// will point once saved. With 50 loaded and 2 inserted rows it answers rows 0 to 51, referencedBy
// only 0 to 49.
QList<RowLink> TableBrowserModel::references(int row, int column) const {
    const auto& catalog = m_session->catalog();
    if (!catalog || row < 0 || row >= rowCount() || column < 0 ||
        column >= m_result.columns.size()) {
        return {};
    }
    const auto found = catalogColumn(m_result.columns[column].name);
    if (!found) {
        return {};
    }
    return RowLink::outgoing(*catalog, m_relation.oid, found->number, rowValues(row, false));
}

QList<RowLink> TableBrowserModel::referencedBy(int row) const {
    const auto& catalog = m_session->catalog();
    if (!catalog || row < 0 || row >= m_result.rowCount) {
        return {};
    }
    // Other rows refer to the key the server holds, so the loaded values are used and a pending
    // edit of the key is left out.
    return RowLink::incoming(*catalog, m_relation.oid, rowValues(row, true));
}

// `row` must hold exactly one row; a null or any other row count changes nothing. Only
// resultChanged is emitted, and contentToken and rowsToken stay as they are.
void TableBrowserModel::replaceLoadedRow(int64_t index, const PGResultRef& row) {
    if (index < 0 || index >= m_result.rowCount || !row || row->rowCount() != 1) {
        return;
    }
    m_result.replaceRow(index, row);
    emit resultChanged();
}

QList<GridSort> TableBrowserModel::gridSort() const {
    QList<GridSort> sort;
    for (const SortKey& key : m_query.sort) {
        sort.append(GridSort{key.column, key.ascending});
    }
    return sort;
}

// ---- Grid source ----

int TableBrowserModel::rowCount() const {
    // The grid counts in int; a page never holds more rows than its limit. Inserted rows
    // follow the loaded ones.
    return int(std::min<int64_t>(m_result.rowCount + m_changes.insertions.size(), INT_MAX));
}

GridCell TableBrowserModel::cell(int row, int column) const {
    // Asked before the range check below, because inserted rows lie past m_result.rowCount and
    // have no loaded value; checked the other way round, they would come out blank.
    if (const std::optional<GridCell> edited = editedCell(row, column)) {
        return *edited;
    }
    if (row < 0 || row >= m_result.rowCount || column < 0 || column >= m_result.columns.size()) {
        return GridCell{};
    }
    const auto [chunk, index] = m_result.row(row);
    const auto value = chunk->truncatedValue(index, column, kCellTextBytes);
    // No value means SQL NULL. The first flag is what tells this cell from one whose text is the
    // word "NULL".
    if (!value) {
        return GridCell{QStringLiteral("NULL"), true, false, loadedCellState(row)};
    }
    QString text = value->first;
    // The second part tells that the text was cut at kCellTextBytes; the ellipsis marks the cut.
    if (value->second) {
        text += QString::fromUtf8("\u2026");
    }
    return GridCell{DisplaySettings::shared().cellText(text, m_result.columns[column].typeOID),
                    false, false, loadedCellState(row)};
}

// Any row from m_result.rowCount on counts as inserted, without an upper bound; a negative one is
// normal.
GridCellState TableBrowserModel::rowState(int row) const {
    if (row >= m_result.rowCount) {
        return GridCellState::inserted;
    }
    return row >= 0 && m_changes.isDeleted(row) ? GridCellState::deleted : GridCellState::normal;
}

QString TableBrowserModel::rowLabel(int row) const {
    if (row >= m_result.rowCount) {
        return QStringLiteral("+");
    }
    // Numbers run through the whole filtered table: at offset 1000, grid row 4 is 1005, with the
    // locale's digit grouping.
    return QLocale().toString(qlonglong(m_query.offset + row + 1));
}

// The last loaded row has the highest number on the page: offset 1000 with 250 rows gives 1250. An
// empty page counts as one row, giving 1001. Inserted rows need no room of their own, as their
// label is a single "+".
QString TableBrowserModel::widestRowLabel() const {
    return QLocale().toString(qlonglong(m_query.offset + std::max<int64_t>(m_result.rowCount, 1)));
}

// NULL and DEFAULT both answer none, so a caller can't tell them apart here; currentValue can.
std::optional<QString> TableBrowserModel::editText(int row, int column) const {
    const EditValue value = currentValue(row, column);
    return value.isText() ? std::optional<QString>(value.text) : std::nullopt;
}

// ---- Stored column layout ----

void TableBrowserModel::setLayoutStore(PerTableStore& store) {
    // Without this, the previous store would go on raising storedLayoutChanged. On the first call
    // the connection is empty and disconnecting it does nothing.
    QObject::disconnect(m_layoutsConnection);
    m_layouts = &store;
    m_layoutsConnection = connect(&store, &PerTableStore::revisionChanged, this,
                                  &TableBrowserModel::storedLayoutChanged);
}

std::optional<GridColumnLayout> TableBrowserModel::storedLayout() const {
    // The key holds the relation's name, so after a rename the lookup goes to the new name's entry
    // and no longer finds the layout saved under the old one.
    const auto json = m_layouts->value(m_session->profile().id, quotedName(m_relation));
    if (!json) {
        return std::nullopt;
    }
    return GridColumnLayout::fromJson(*json);
}

void TableBrowserModel::saveLayout(const GridColumnLayout& layout) {
    const bool empty = layout.order.isEmpty() && layout.widths.isEmpty() && layout.hidden.isEmpty();
    // A layout with no order, widths or hidden columns is the default one, so its entry is removed
    // instead of stored empty.
    m_layouts->setValue(m_session->profile().id, quotedName(m_relation),
                        empty ? std::nullopt : std::optional<nlohmann::json>(layout.toJson()));
    // Tabs sharing the store hear of the change through its revisionChanged; this counter rises
    // only in the tab that saved.
    ++m_layoutRevision;
    emit layoutRevisionChanged();
}

// ---- Moved tabs ----

void TableBrowserModel::applyTransfer(const TabTransfer& transfer) {
    // A record from another window or the open-tabs file: parts that do not decode are
    // left out rather than failing the tab.
    if (transfer.filters) {
        try {
            // Decoded into a local first: when this throws, the query and the drafts both keep the
            // filters they had. Afterwards both hold the same list, so the bar shows what is
            // applied.
            const QList<ColumnFilter> filters = filtersFromJSON(*transfer.filters);
            m_query.filters = filters;
            emit queryChanged();
            store(m_draftFilters, filters, &TableBrowserModel::draftFiltersChanged);
        } catch (const TableQueryDecodeError&) {
        }
    }
    if (transfer.matchAll) {
        m_query.matchAll = *transfer.matchAll;
        emit queryChanged();
        store(m_draftMatchAll, *transfer.matchAll, &TableBrowserModel::draftMatchAllChanged);
    }
    if (transfer.rawWhere) {
        m_query.rawWhere = *transfer.rawWhere;
        emit queryChanged();
        store(m_draftRawWhere, *transfer.rawWhere, &TableBrowserModel::draftRawWhereChanged);
        // A raw condition puts the bar in raw mode; a transfer without one leaves the mode as it
        // was.
        store(m_useRawWhere, true, &TableBrowserModel::useRawWhereChanged);
    }
    if (transfer.sort) {
        try {
            // A failed decode throws before the assignment, so the previous sort stays.
            m_query.sort = sortFromJSON(*transfer.sort);
            emit queryChanged();
        } catch (const TableQueryDecodeError&) {
        }
    }
    // Comes after the parts above because it depends on the query they leave: the bar shows only
    // when that query filters. Nothing here reloads; the caller's next reload reads the page.
    store(m_showFilters, m_query.isFiltered(), &TableBrowserModel::showFiltersChanged);
    // Only an explicit true changes the mode; false or a missing value does not switch back to
    // data.
    if (transfer.showStructure.value_or(false)) {
        setMode(Mode::structure);
    }
}

// Takes the applied query, not the drafts: conditions typed in the bar but not applied don't
// travel, and neither does the page offset.
void TableBrowserModel::fillTransfer(TabTransfer& transfer) const {
    transfer.schema = m_relation.schemaName;
    transfer.table = m_relation.name;
    transfer.filters = filtersToJSON(m_query.filters);
    transfer.matchAll = m_query.matchAll;
    transfer.rawWhere = m_query.rawWhere;
    transfer.sort = sortToJSON(m_query.sort);
    transfer.showStructure = m_mode == Mode::structure;
}

} // namespace velto
