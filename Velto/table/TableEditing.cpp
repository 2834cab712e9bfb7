// The editing side of a table tab: its observable edit fields, the refusals and their
// precedence, cell values and problems, the edit commands, the change step with its undo
// steps, the server checks of typed values and the pending-edit form of grid cells.
// Paste is in TablePaste.cpp, commit and conflicts in TableCommit.cpp.

#include "Velto/table/TableBrowserModel.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/table/TableEditingAdapter.h"

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/RedisCatalogLoader.h"
#include "VeltoCore/changes/RedisCellRules.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/grid/GridEditing.h"

#include <QSet>

namespace velto {

namespace {

QString quoted(const QString& name) {
    return QString::fromUtf8("“") + name + QString::fromUtf8("”");
}

// NULL and DEFAULT both give no value, so callers that need to tell them apart have to look at the
// EditValue itself.
std::optional<QString> textOf(const EditValue& value) {
    return value.isText() ? std::optional<QString>(value.text) : std::nullopt;
}

} // namespace

// ---- Fields ----

void TableBrowserModel::setChanges(ChangeSet changes) {
    // Equal changes end here: no signal and no draft save. Code that needs a save without a change
    // has to call saveDraft itself, as restoreDraft does.
    if (m_changes == changes) {
        return;
    }
    m_changes = std::move(changes);
    emit changesChanged();
    changesDidChange();
}

void TableBrowserModel::changesDidChange() {
    // What a draft restore left behind goes with the last edit.
    if (m_changes.isEmpty()) {
        // Baselines hold the old values of restored rows and mean nothing once no edit is left.
        // The restored time stays while unplaced rows remain, since those still come from the
        // restored draft.
        m_restoredBaselines.clear();
        if (m_unplacedRows.isEmpty()) {
            setRestoredAt(std::nullopt);
        }
    }
    saveDraft(true, false);
}

void TableBrowserModel::setShowsConflict(bool shown) {
    store(m_showsConflict, shown, &TableBrowserModel::showsConflictChanged);
}

void TableBrowserModel::setEditRefusal(std::optional<QString> refusal) {
    store(m_editRefusal, std::move(refusal), &TableBrowserModel::editRefusalChanged);
}

// The request is a counter and not a flag, so two requests in a row are two changes and nobody has
// to reset it.
void TableBrowserModel::requestCommit() {
    ++m_commitRequest;
    emit commitRequestChanged();
}

void TableBrowserModel::setShowReview(bool shown) {
    // Worked out before the field is overwritten. reviewOpened is meant for the step from hidden
    // to shown; asking again while the review is showing doesn't emit it.
    const bool opens = shown && !m_showReview;
    store(m_showReview, shown, &TableBrowserModel::showReviewChanged);
    if (opens) {
        emit reviewOpened();
    }
}

void TableBrowserModel::setUndoManager(UndoManager* manager) {
    if (m_undoManager.data() == manager) {
        return;
    }
    // The structure side of the tab, if it exists, gets the same manager, so both sides put their
    // steps on one undo stack.
    m_undoManager = manager;
    if (m_structure) {
        m_structure->setUndoManager(manager);
    }
    emit undoManagerChanged();
}

void TableBrowserModel::setGridSelection(GridSelection selection) {
    store(m_gridSelection, std::move(selection), &TableBrowserModel::gridSelectionChanged);
}

void TableBrowserModel::setCommitting(bool on) {
    store(m_isCommitting, on, &TableBrowserModel::isCommittingChanged);
}

// Emits on every call, even when nothing was set before and nothing is set now. performChange
// therefore checks m_commitFailure first, so that ordinary edits don't send a signal each time.
// setRowConflict works the same way.
void TableBrowserModel::setCommitFailure(std::optional<CommitFailure> failure) {
    m_commitFailure = std::move(failure);
    emit commitFailureChanged();
}

void TableBrowserModel::setFailedRow(std::optional<int64_t> row) {
    store(m_failedRow, row, &TableBrowserModel::failedRowChanged);
}

void TableBrowserModel::setRowConflict(std::optional<RowConflict> conflict) {
    m_rowConflict = std::move(conflict);
    emit rowConflictChanged();
}

void TableBrowserModel::setRejectedValues(QHash<CellRef, RejectedValue> values) {
    store(m_rejectedValues, std::move(values), &TableBrowserModel::rejectedValuesChanged);
}

void TableBrowserModel::setRunningChecks(int count) {
    store(m_runningChecks, count, &TableBrowserModel::runningChecksChanged);
}

// The token changes with each call, so a view that compares it knows the cells have to be read
// again. Edits, undo steps and a draft restore that changed something end with it.
void TableBrowserModel::bumpContent() {
    ++m_contentToken;
    emit contentTokenChanged();
}

// Made on first use and kept, so every caller shares one adapter for this model.
std::shared_ptr<TableEditingAdapter> TableBrowserModel::pendingEdits() {
    if (!m_pendingEdits) {
        m_pendingEdits = std::make_shared<TableEditingAdapter>(*this);
    }
    return m_pendingEdits;
}

// ---- The page's side ----

int64_t TableBrowserModel::changedRowCount() const {
    return m_changes.changedRowCount();
}

// Goes through setChanges, so the signal is sent and the draft is saved or removed as well. Unlike
// discardChanges it registers no undo step.
void TableBrowserModel::clearChanges() {
    ChangeSet cleared = m_changes;
    cleared.removeAll();
    setChanges(std::move(cleared));
}

void TableBrowserModel::startFreshEdits() {
    // The edits belonged to the rows that were on the page; their indexes mean other
    // rows now.
    clearChanges();
    // Cleared here too, because setChanges returns early when there were no edits and
    // changesDidChange, which normally clears them, then doesn't run.
    m_restoredBaselines.clear();
    setRejectedValues({});
    // Undo steps hold whole change sets keyed by row index. Restored on another page, they would
    // put the edits on different rows.
    dropUndoActions();
    setFailedRow(std::nullopt);
    m_readBackDue.reset();
    setUnsettled(std::nullopt);
}

void TableBrowserModel::dropUndoActions() {
    if (m_undoManager) {
        m_undoManager->removeAllActions(this);
    }
}

// ---- Refusals ----

std::optional<QString> TableBrowserModel::pageBlockReason() const {
    // The first reason that applies wins: committing, then loading, then failed. This tells
    // whether the page can take edits right now; editBlockReason tells whether the table can be
    // edited at all. performChange checks only this one, so commands have to check the other
    // themselves.
    if (m_isCommitting) {
        return EditSupport::savingText();
    }
    if (m_status.kind == Status::Kind::loading) {
        return QStringLiteral("Rows are still loading.");
    }
    if (m_status.kind == Status::Kind::failed) {
        return QString::fromUtf8("This page didn’t load. Try again (Ctrl+R) before editing.");
    }
    return std::nullopt;
}

// The checks run from the most basic reason to the least: another Redis database, not a table,
// structure not loaded, no key, a key lost since the page loaded, and last a read-only session. A
// view on a read-only connection is thus refused for being a view.
std::optional<QString> TableBrowserModel::editBlockReason() const {
    const DatabaseEngine engine = m_session->profile().engine();
    if (engine == DatabaseEngine::redis) {
        // Keys of another logical database than the connection's own are browsed, not
        // edited (the commit itself runs on the database its rows came from).
        const int64_t database =
            RedisCatalogLoader::databaseNumber(m_relation.schemaName).value_or(0);
        // A schema name without a readable number counts as database 0. For a connection on
        // database 0, keys of database 3 are refused, and the message names both databases.
        if (const auto& settings = m_session->redisSettings();
            settings && settings->database != database) {
            return QStringLiteral("Only keys of ") +
                   RedisCatalogLoader::schemaName(settings->database) +
                   QString::fromUtf8(
                       ", the connection’s database, can be edited here. To edit keys of ") +
                   m_relation.schemaName + QStringLiteral(", connect with database ") +
                   QString::number(database) + QLatin1Char('.');
        }
    }
    if (!RelationKinds::isTable(m_relation.kind)) {
        return RelationKinds::label(m_relation.kind) +
               QString::fromUtf8("s can’t be edited directly.");
    }
    const auto& catalog = m_session->catalog();
    // Has to come before the identity check: with the structure still loading, a missing identity
    // would be reported as a table without a key.
    if (!catalog || !catalog->detailsLoaded) {
        return QString::fromUtf8("Still loading the table’s structure…");
    }
    const std::optional<RowIdentity> identity = catalog->rowIdentity(m_relation.oid);
    if (!identity) {
        return quoted(m_relation.name) +
               QString::fromUtf8(" has no primary key or NOT NULL unique key, so rows can’t be "
                                 "identified safely.");
    }
    // A MySQL or SQL Server table without a key has an address identity with no columns:
    // its pages never carry address columns, and its statements match the whole row.
    if (identity->kind == RowIdentity::Kind::address && !identity->columns.isEmpty() &&
        !m_addressIndex && m_status.kind == Status::Kind::loaded) {
        return quoted(m_relation.name) +
               QString::fromUtf8(" lost its key since this page loaded. Reload it (Ctrl+R) to "
                                 "edit.");
    }
    if (m_session->isReadOnly()) {
        return EditSupport::readOnlyText();
    }
    return std::nullopt;
}

// ---- Cells ----

bool TableBrowserModel::containsCell(int row, int column) const {
    return row >= 0 && row < loadedRows() + m_changes.insertions.size() && column >= 0 &&
           column < m_result.columns.size();
}

// For a loaded row the pending edit wins over the loaded text, and a loaded cell without text is
// NULL. For an inserted row, a column nobody filled in is DEFAULT, not NULL, so the server picks
// the value. A cell outside the grid reads as NULL.
EditValue TableBrowserModel::currentValue(int row, int column) const {
    if (!containsCell(row, column)) {
        return EditValue::null();
    }
    const QString& name = m_result.columns[column].name;
    if (row < loadedRows()) {
        if (std::optional<EditValue> pending = m_changes.value(row, name)) {
            return *pending;
        }
        const std::optional<QString> loaded = loadedCellText(row, column);
        return loaded ? EditValue::fromText(*loaded) : EditValue::null();
    }
    const ChangeSet::InsertedRow& inserted = m_changes.insertions[row - loadedRows()];
    const auto found = inserted.values.constFind(name);
    return found == inserted.values.constEnd() ? EditValue::defaultValue() : *found;
}

// Loaded cells are named by row index, inserted ones by the insertion's id, because an insertion's
// index moves when an earlier one is removed. With 100 loaded rows, deleting the insertion at row
// 100 turns row 101 into row 100, while its id and the check results filed under it still fit.
std::optional<CellRef> TableBrowserModel::cellRef(int row, int column) const {
    if (!containsCell(row, column)) {
        return std::nullopt;
    }
    const QString& name = m_result.columns[column].name;
    if (row < loadedRows()) {
        return CellRef::loaded(row, name);
    }
    return CellRef::inserted(m_changes.insertions[row - loadedRows()].id, name);
}

// Gives nothing for a column the catalog doesn't know, as well as for one that can't be written,
// so the edit commands treat both alike.
std::optional<CatalogColumn> TableBrowserModel::writableColumn(int column) const {
    if (column < 0 || column >= m_result.columns.size()) {
        return std::nullopt;
    }
    std::optional<CatalogColumn> found = catalogColumn(m_result.columns[column].name);
    if (!found || !found->isWritable()) {
        return std::nullopt;
    }
    return found;
}

// Applies only to loaded rows of a Redis connection. A reason that locks the whole row is given
// before one that concerns just this column.
std::optional<QString> TableBrowserModel::lockedCellReason(int row, int column) const {
    if (m_session->profile().engine() != DatabaseEngine::redis || !containsCell(row, column) ||
        row >= loadedRows()) {
        return std::nullopt;
    }
    if (std::optional<QString> locked = lockedRowReason(row)) {
        return locked;
    }
    const QString& name = m_result.columns[column].name;
    const std::optional<QString> reason = RedisCellRules::refusal(
        RedisCellRules::isKeyList(columnNames()), name, loadedRowValues(row));
    return reason ? std::optional(RedisCellRules::sentence(name, *reason)) : std::nullopt;
}

std::optional<QString> TableBrowserModel::lockedRowReason(int64_t row) const {
    if (m_session->profile().engine() != DatabaseEngine::redis || row < 0 || row >= loadedRows()) {
        return std::nullopt;
    }
    const std::optional<QString> reason = RedisCellRules::keyRefusal(loadedRowValues(row));
    return reason ? std::optional(RedisCellRules::sentence(QStringLiteral("key"), *reason))
                  : std::nullopt;
}

std::optional<QString> TableBrowserModel::cellProblem(int row, int column) const {
    if (!containsCell(row, column)) {
        return std::nullopt;
    }
    const QString& name = m_result.columns[column].name;
    const bool loaded = row < loadedRows();
    // From here on the cell is either an edited cell of a loaded row or any cell of an inserted
    // row. Untouched cells of inserted rows are checked too, as they may be missing a required
    // value.
    if (loaded && !m_changes.value(row, name)) {
        return std::nullopt; // values the user did not touch are never problems
    }
    // A change that got past the read-only cell (an undo, a paste before this rule) is named
    // with its cell, so the commit says which one holds the others back.
    if (const std::optional<QString> locked = lockedCellReason(row, column)) {
        return locked;
    }
    const EditValue current = currentValue(row, column);
    if (current.isText() && m_session->profile().engine() == DatabaseEngine::redis) {
        if (const std::optional<QString> problem = RedisCellRules::editProblem(
                RedisCellRules::isKeyList(columnNames()), name,
                loaded ? loadedRowValues(row) : LoadedValues(), current.text)) {
            return RedisCellRules::sentence(name, *problem);
        }
    }
    const std::optional<CatalogColumn> catalogCol = catalogColumn(name);
    if (!catalogCol) {
        return std::nullopt;
    }
    // NULL is settled here: it is a problem only in a NOT NULL column, and it has no text the
    // server could have rejected.
    if (current.isNull()) {
        if (catalogCol->isNotNull) {
            return EditSupport::notNullText(name);
        }
        return std::nullopt;
    }
    // DEFAULT fails only on an inserted row whose NOT NULL column has no default, since the server
    // then has nothing to fill in.
    if (current.isDefault()) {
        // A new document left without an _id gets a new ObjectId when it is inserted.
        const bool newObjectID = m_query.dialect == SQLDialect::mongodb && name == u"_id";
        if (!loaded && catalogCol->isNotNull && !catalogCol->hasDefault() && !newObjectID) {
            return EditSupport::needsValueText(name, m_query.dialect);
        }
        return std::nullopt;
    }
    const std::optional<CellRef> ref = cellRef(row, column);
    const auto rejected = m_rejectedValues.constFind(*ref);
    // A rejection counts only while the cell still holds the rejected text. If "abc" was refused
    // and the cell now holds "12", the old entry doesn't mark it; typing "abc" again shows the
    // message at once.
    if (rejected != m_rejectedValues.constEnd() && rejected->value == current.text) {
        return rejected->message;
    }
    return std::nullopt;
}

std::optional<QList<GridChoice>> TableBrowserModel::valueChoices(int row, int column) const {
    if (!containsCell(row, column)) {
        return std::nullopt;
    }
    const std::optional<CatalogColumn> found = catalogColumn(m_result.columns[column].name);
    if (!found) {
        return std::nullopt;
    }
    std::optional<QList<GridChoice>> choices =
        EditSupport::valueChoices(*found, m_session->catalog().get());
    if (!choices) {
        return std::nullopt;
    }
    const EditValue current = currentValue(row, column);
    const bool boolean = found->typeCategory == u'B';
    for (GridChoice& choice : *choices) {
        // A choice without a value stands for NULL. While the cell is DEFAULT, no choice with a
        // value gets selected here.
        if (!choice.value) {
            choice.isSelected = current.isNull();
        } else if (current.isText()) {
            // Booleans also match by title, ignoring the case of the cell's text: "TRUE" selects a
            // choice titled "true" even when that choice's value is spelled differently. Other
            // types need the exact value.
            choice.isSelected = current.text == *choice.value ||
                                (boolean && current.text.toLower() == choice.title);
        }
    }
    return choices;
}

QStringList TableBrowserModel::addressColumnNames() const {
    return pageAddressColumns();
}

// Address columns are searched first and are counted from m_addressIndex: with the index at 5, the
// second address name is at 6. Such an index can lie past m_result.columns, so it is meant for
// reading chunks, after a check against the chunk's column count. Of result columns sharing a
// name, the first is found.
std::optional<int> TableBrowserModel::resultColumnIndex(const QString& name) const {
    if (m_addressIndex) {
        const QStringList address = addressColumnNames();
        for (qsizetype i = 0; i < address.size(); ++i) {
            if (address[i] == name) {
                return int(*m_addressIndex + i);
            }
        }
    }
    for (qsizetype i = 0; i < m_result.columns.size(); ++i) {
        if (m_result.columns[i].name == name) {
            return int(i);
        }
    }
    return std::nullopt;
}

// The row as it was when the edits were made: the loaded values, overlaid with the baseline a
// restored draft brought along. If a restored row was loaded with 7 and its baseline says 5, the
// result has 5, so a change made since the draft can be noticed.
LoadedValues TableBrowserModel::originalRow(int64_t row) const {
    LoadedValues values = loadedRowValues(row);
    const auto baseline = m_restoredBaselines.constFind(row);
    if (baseline != m_restoredBaselines.constEnd()) {
        for (auto it = baseline->constBegin(); it != baseline->constEnd(); ++it) {
            values.insert(it.key(), it.value());
        }
    }
    return values;
}

LoadedValues TableBrowserModel::loadedRowValues(int64_t row) const {
    return pageRowValues(m_result, m_addressIndex,
                         m_addressIndex ? addressColumnNames() : QStringList(), row);
}

// Works only on its arguments, so it can read a page other than the current one. A row outside the
// page gives an empty map, while a NULL cell is present as a key without a value. Address values
// are inserted last and replace a result column of the same name; one the chunk doesn't carry is
// entered as NULL.
LoadedValues TableBrowserModel::pageRowValues(const PGStatementResult& page,
                                              const std::optional<int64_t>& addressIndex,
                                              const QStringList& addressNames, int64_t row) {
    LoadedValues values;
    if (row < 0 || row >= page.rowCount) {
        return values;
    }
    const auto [chunk, index] = page.row(row);
    for (qsizetype i = 0; i < page.columns.size(); ++i) {
        values.insert(page.columns[i].name, chunk->value(index, int(i)));
    }
    if (addressIndex) {
        for (qsizetype i = 0; i < addressNames.size(); ++i) {
            const int at = int(*addressIndex + i);
            values.insert(addressNames[i], at < chunk->columnCount() ? chunk->value(index, at)
                                                                     : std::optional<QString>());
        }
    }
    return values;
}

// ---- Grid source: pending edits ----

std::optional<GridCell> TableBrowserModel::editedCell(int row, int column) const {
    if (!containsCell(row, column)) {
        return std::nullopt;
    }
    const PGColumn& resultColumn = m_result.columns[column];
    const bool loaded = row < loadedRows();
    std::optional<EditValue> value;
    GridCellState state = GridCellState::inserted;
    if (loaded) {
        // No pending value means the cell is drawn from the loaded page, so nothing is returned.
        // Cells of inserted rows always get a result, as they have no loaded page behind them.
        value = m_changes.value(row, resultColumn.name);
        if (!value) {
            return std::nullopt;
        }
        state = m_failedRow == row || isUnsettledRow(row) ? GridCellState::conflict
                                                          : GridCellState::modified;
    } else {
        value = currentValue(row, column);
        if (isUnsettledRow(row)) {
            state = GridCellState::conflict;
        }
    }
    // Conflict wins over invalid, and invalid over modified or inserted. The problem is not even
    // looked up for a conflict cell.
    if (state != GridCellState::conflict && cellProblem(row, column)) {
        state = GridCellState::invalid;
    }
    if (value->isNull()) {
        return GridCell{QStringLiteral("NULL"), true, false, state};
    }
    if (value->isDefault()) {
        return GridCell{QStringLiteral("DEFAULT"), false, true, state};
    }
    // This text is shortened or formatted for display. Code that copies or edits a cell has to use
    // currentValue instead.
    return GridCell{DisplaySettings::shared().cellText(value->text, resultColumn.typeOID), false,
                    false, state};
}

// The state for cells without a pending edit: the whole row is marked when its commit failed or
// its outcome is unsettled, not just the edited cells.
GridCellState TableBrowserModel::loadedCellState(int row) const {
    return m_failedRow == row || isUnsettledRow(row) ? GridCellState::conflict
                                                     : GridCellState::normal;
}

// ---- Edits ----

bool TableBrowserModel::refuseIfBlocked() {
    // The table's reason goes before the page's, so a table that can't be edited at all isn't
    // reported as merely still loading.
    std::optional<QString> reason = editBlockReason();
    if (!reason) {
        reason = pageBlockReason();
    }
    if (reason) {
        refuse(*reason);
    }
    return reason.has_value();
}

// The result is the text to open the editor with, not a reason: no value means the cell must not
// be opened. Reasons go out through refuse. A NULL or DEFAULT cell opens with an empty string,
// which is why setCellText ignores an empty text for such cells.
std::optional<QString> TableBrowserModel::cellEditBlockReason(int row, int column) {
    if (refuseIfBlocked()) {
        return std::nullopt;
    }
    if (!containsCell(row, column)) {
        return std::nullopt;
    }
    const std::optional<CatalogColumn> found = catalogColumn(m_result.columns[column].name);
    if (!found) {
        return std::nullopt;
    }
    if (found->generated) {
        refuse(EditSupport::generatedColumnText(found->name));
        return std::nullopt;
    }
    if (found->identity == ColumnIdentity::always) {
        refuse(EditSupport::identityAlwaysText(found->name));
        return std::nullopt;
    }
    // A row marked for deletion takes no new edits; the mark has to be taken off first.
    if (row < loadedRows() && m_changes.isDeleted(row)) {
        refuse(EditSupport::markedForDeletionText());
        return std::nullopt;
    }
    if (const std::optional<QString> locked = lockedCellReason(row, column)) {
        refuse(*locked);
        return std::nullopt;
    }
    // The cell can be edited, so a refusal still showing from an earlier try is cleared.
    setEditRefusal(std::nullopt);
    if (m_onInteraction) {
        m_onInteraction();
    }
    return textOf(currentValue(row, column)).value_or(QString());
}

void TableBrowserModel::setCellText(int row, int column, const QString& text) {
    if (!containsCell(row, column) || pageBlockReason()) {
        return;
    }
    const EditValue current = currentValue(row, column);
    // An editor opened on NULL or DEFAULT starts empty. Closing it without typing must not turn
    // the cell into an empty string, so this counts as no edit.
    if (text.isEmpty() && (current.isNull() || current.isDefault())) {
        return;
    }
    if (current.isText() && current.text == text) {
        return;
    }
    // The grid only opens editors on writable cells, but the inspector and the value
    // menu call here too.
    const std::optional<CatalogColumn> target = writableColumn(column);
    if (editBlockReason() || !target) {
        return;
    }
    if (const std::optional<QString> locked = lockedCellReason(row, column)) {
        refuse(*locked);
        return;
    }
    const QString name = target->name;
    // Read before the change, so that the change set gets the loaded text as the original value
    // and not the text being typed.
    const std::optional<QString> loaded = loadedCellText(row, column);
    const bool isLoaded = row < loadedRows();
    const int64_t id = isLoaded ? 0 : m_changes.insertions[row - loadedRows()].id;
    // Inserted rows are addressed by id, which was looked up above. The id 0 used for loaded rows
    // is just a filler and isn't read on that path.
    performChange(QStringLiteral("Edit Cell"), [&](ChangeSet& changes) {
        if (isLoaded) {
            changes.setValue(row, name, EditValue::fromText(text), loaded);
        } else {
            changes.setInsertedValue(id, name, EditValue::fromText(text));
        }
    });
    // Has to follow the change, since the check reads the cell's current value and sends that to
    // the server.
    checkValue(row, column);
}

void TableBrowserModel::setCellsToNull(const QList<GridPosition>& cells) {
    if (editBlockReason()) {
        return;
    }
    struct Target {
        bool loaded;
        int64_t key; ///< the loaded row, or the insertion id
        QString column;
        std::optional<QString> original;
    };
    // Targets are gathered before the change, with loaded originals and insertion ids resolved, so
    // the mutation needs no grid index. Cells outside the grid, locked or not writable are skipped
    // without a message; setSelectionToNull gives the reason beforehand.
    QList<Target> targets;
    for (const GridPosition& cell : cells) {
        if (!containsCell(cell.row, cell.column)) {
            continue;
        }
        const std::optional<CatalogColumn> target = writableColumn(cell.column);
        if (!target) {
            continue;
        }
        // A Redis cell that can't be written (a key list's type, a value cut short) would
        // only fail the whole commit later.
        if (lockedCellReason(cell.row, cell.column)) {
            continue;
        }
        if (cell.row < loadedRows()) {
            targets.append({true, cell.row, target->name, loadedCellText(cell.row, cell.column)});
        } else {
            targets.append(
                {false, m_changes.insertions[cell.row - loadedRows()].id, target->name, {}});
        }
    }
    // With no targets the singular name is chosen, but performChange then sees no difference and
    // registers no undo step.
    const QString name =
        targets.size() < 2 ? QStringLiteral("Set Cell to NULL") : QStringLiteral("Set NULL");
    performChange(name, [&](ChangeSet& changes) {
        for (const Target& target : targets) {
            if (target.loaded) {
                changes.setValue(target.key, target.column, EditValue::null(), target.original);
            } else {
                changes.setInsertedValue(target.key, target.column, EditValue::null());
            }
        }
    });
}

void TableBrowserModel::setSelectionToNull() {
    const std::optional<int> column =
        m_focused ? std::optional<int>(m_focused->column) : std::nullopt;
    // The selection comes first, and the focused cell stands in when the selection yields no
    // cells.
    QList<GridPosition> cells = m_gridSelection.positions(column);
    if (cells.isEmpty() && m_focused) {
        cells.append(*m_focused);
    }
    // The key and the menu item say why nothing changed; the other callers stay silent.
    if (const std::optional<QString> reason = nullRefusal(cells)) {
        refuse(*reason);
        return;
    }
    setCellsToNull(cells);
}

// One cell that can change is enough to allow the command. With a locked cell first and a writable
// cell holding "5" second, nothing is refused, and setCellsToNull then skips the locked one. If no
// cell can change, the first reason found is given; there may be none, for example when every cell
// is already NULL.
std::optional<QString> TableBrowserModel::nullRefusal(const QList<GridPosition>& cells) const {
    if (const std::optional<QString> blocked = editBlockReason()) {
        return blocked;
    }
    std::optional<QString> first;
    for (const GridPosition& cell : cells) {
        if (!containsCell(cell.row, cell.column)) {
            continue;
        }
        const QString& name = m_result.columns[cell.column].name;
        std::optional<QString> reason = lockedCellReason(cell.row, cell.column);
        if (!reason && writableColumn(cell.column) &&
            !currentValue(cell.row, cell.column).isNull()) {
            return std::nullopt; // at least one cell changes
        }
        if (!reason && m_session->profile().engine() == DatabaseEngine::redis && name == u"ttl" &&
            currentValue(cell.row, cell.column).isNull()) {
            reason = QStringLiteral("“ttl” is already empty: the key never expires.");
        }
        if (!first) {
            first = reason;
        }
    }
    return first;
}

void TableBrowserModel::insertRow(ChangeSet::RowEdits values) {
    if (refuseIfBlocked()) {
        return;
    }
    if (m_onInteraction) {
        m_onInteraction();
    }
    performChange(QStringLiteral("Insert Row"),
                  [&values](ChangeSet& changes) { changes.insertRow(values); });
    // The focus goes to the first writable column, so typing can begin at once. Column 0 is used
    // when none is writable.
    int focusColumn = 0;
    for (int c = 0; c < m_result.columns.size(); ++c) {
        if (writableColumn(c)) {
            focusColumn = c;
            break;
        }
    }
    // The last grid row, which is where the new row appears: with 100 loaded rows and one
    // insertion, that is row 100.
    const int64_t last = loadedRows() + m_changes.insertions.size() - 1;
    if (last >= 0) {
        setRequestedFocus(GridFocusRequest::make(GridPosition{int(last), focusColumn}));
    }
}

void TableBrowserModel::duplicateRows(const GridIndexSet& rows) {
    if (editBlockReason()) {
        return;
    }
    // Needed to tell key columns whose value the server generates from those the user has to fill.
    // For the latter the old value is copied, so the user has to change it before the copy can be
    // committed.
    QSet<QString> keyNames;
    if (const auto& catalog = m_session->catalog()) {
        if (const auto identity = catalog->rowIdentity(m_relation.oid)) {
            for (const CatalogColumn& column : identity->columns) {
                keyNames.insert(column.name);
            }
        }
    }
    // The rows are gathered before the first insertion, as each insertion changes the grid, and
    // sorted so the copies are added in grid order.
    QList<int> ordered;
    rows.forEach([&ordered](int row) { ordered.append(row); });
    std::sort(ordered.begin(), ordered.end());
    for (int row : ordered) {
        ChangeSet::RowEdits values;
        for (int c = 0; c < m_result.columns.size(); ++c) {
            const std::optional<CatalogColumn> column = writableColumn(c);
            if (!column) {
                continue;
            }
            // The server makes a fresh key for these.
            if (keyNames.contains(column->name) &&
                (column->identity || column->defaultExpression)) {
                continue;
            }
            if (containsCell(row, c)) {
                // Takes the value the user sees, with pending edits. Columns skipped above are
                // missing from the new row and so read as DEFAULT.
                values.insert(column->name, currentValue(row, c));
            }
        }
        // Each copy is an insertion of its own with its own undo registration, and the focus
        // request moves on to the last one.
        insertRow(values);
    }
}

void TableBrowserModel::deleteRows(const GridIndexSet& rows) {
    const int64_t total = loadedRows() + m_changes.insertions.size();
    QSet<int64_t> loaded;
    QSet<int64_t> inserted;
    int kept = 0;
    // Sorts the rows by kind: loaded ones by index, inserted ones by id. With 100 loaded rows, 99
    // is marked for deletion, while 100 is an insertion that is simply taken out again, as the
    // server never had it.
    rows.forEach([&](int row) {
        if (row < 0 || row >= total) {
            return;
        }
        ++kept;
        if (row < loadedRows()) {
            loaded.insert(row);
        } else {
            inserted.insert(m_changes.insertions[row - loadedRows()].id);
        }
    });
    if (editBlockReason() || kept == 0) {
        return;
    }
    // One locked row refuses the whole command before anything is changed, so a selection isn't
    // half deleted.
    for (const int64_t row : loaded) {
        if (const std::optional<QString> locked = lockedRowReason(row)) {
            refuse(*locked);
            return;
        }
    }
    performChange(kept == 1 ? QStringLiteral("Delete Row") : QStringLiteral("Delete Rows"),
                  [&](ChangeSet& changes) {
                      if (!loaded.isEmpty()) {
                          changes.toggleDeletion(loaded);
                      }
                      if (!inserted.isEmpty()) {
                          changes.removeInsertions(inserted);
                      }
                  });
}

// Registers an undo step through performChange, so discarded edits can be brought back, unlike
// with clearChanges. The editor is closed first, so it can't write into a row that is about to go.
void TableBrowserModel::discardChanges() {
    endEditing(false);
    performChange(QStringLiteral("Discard Changes"),
                  [](ChangeSet& changes) { changes.removeAll(); });
    setCommitFailure(std::nullopt);
    setFailedRow(std::nullopt);
}

void TableBrowserModel::setCellValue(const QString& actionName, int row, int column,
                                     const QString& columnName, EditValue value) {
    if (!containsCell(row, column) || editBlockReason()) {
        return;
    }
    const std::optional<CatalogColumn> target = writableColumn(column);
    // The caller names the column as well as its position. If the result's columns have changed
    // since and another column is now there, nothing is written.
    if (!target || target->name != columnName) {
        return;
    }
    const std::optional<QString> loaded = loadedCellText(row, column);
    const bool isLoaded = row < loadedRows();
    const int64_t id = isLoaded ? 0 : m_changes.insertions[row - loadedRows()].id;
    performChange(actionName, [&](ChangeSet& changes) {
        if (isLoaded) {
            changes.setValue(row, columnName, value, loaded);
        } else {
            changes.setInsertedValue(id, columnName, value);
        }
    });
    // NULL and DEFAULT have no text for the server to check.
    if (value.isText()) {
        checkValue(row, column);
    }
}

// For a loaded row the pending value is removed, so the loaded text shows again. An inserted row
// has no loaded value to return to, so its cell goes back to DEFAULT.
void TableBrowserModel::revertCell(const QString& actionName, int row, const QString& columnName) {
    if (row < 0 || row >= loadedRows() + m_changes.insertions.size()) {
        return;
    }
    const bool isLoaded = row < loadedRows();
    const int64_t id = isLoaded ? 0 : m_changes.insertions[row - loadedRows()].id;
    performChange(actionName, [&](ChangeSet& changes) {
        if (isLoaded) {
            changes.removeValue(row, columnName);
        } else {
            changes.setInsertedValue(id, columnName, EditValue::defaultValue());
        }
    });
}

// ---- The change step and undo ----

void TableBrowserModel::performChange(const QString& actionName,
                                      const std::function<void(ChangeSet&)>& mutation) {
    // The common gate for edit commands: while the page is loading, failed or being committed, the
    // mutation isn't run at all. Nothing is reported here, so a command that should explain itself
    // has to call refuseIfBlocked first.
    if (pageBlockReason()) {
        return;
    }
    const ChangeSet before = m_changes;
    // The mutation works on a copy, and setChanges then compares it with the current set. A
    // mutation that ends up changing nothing sends no signal, saves no draft and leaves no empty
    // undo step.
    ChangeSet after = m_changes;
    mutation(after);
    setChanges(std::move(after));
    if (m_changes == before) {
        return;
    }
    if (m_onInteraction) {
        m_onInteraction();
    }
    if (m_commitFailure) {
        // A failure, a failed row or a row conflict describes the last commit try. After a new
        // edit it no longer fits the changes, so all three are cleared.
        setCommitFailure(std::nullopt);
    }
    setFailedRow(std::nullopt);
    if (m_rowConflict) {
        setRowConflict(std::nullopt);
    }
    // The step keeps the change set from before the edit, not the edit itself, so undo puts the
    // whole set back.
    registerUndoStep(before, actionName);
    bumpContent();
}

void TableBrowserModel::registerUndoStep(ChangeSet snapshot, const QString& actionName) {
    EditSupport::registerRestore(m_undoManager.data(), this, std::move(snapshot), actionName,
                                 &TableBrowserModel::restoreChanges);
}

// Serves undo and redo alike by registering the set it replaces. After an edit from A to B the
// step holds A; undo restores A and registers B, and redo restores B and registers A. The current
// set has to be taken before setChanges overwrites it.
void TableBrowserModel::restoreChanges(ChangeSet snapshot, const QString& actionName) {
    endEditing(false);
    ChangeSet taken = m_changes;
    setChanges(std::move(snapshot));
    bumpContent();
    registerUndoStep(std::move(taken), actionName);
}

// ---- Value checks ----

void TableBrowserModel::checkValue(int row, int column) {
    const std::optional<CellRef> ref = cellRef(row, column);
    if (!ref) {
        return;
    }
    const EditValue current = currentValue(row, column);
    const std::optional<CatalogColumn> found = catalogColumn(ref->column);
    // NULL, DEFAULT and columns the catalog doesn't know have nothing to check, and they leave the
    // running count alone.
    if (!current.isText() || !found) {
        return;
    }
    // Counted up before the check is sent, so the count can't drop below its start even if the
    // answer comes at once. Each started check has to be matched by one step down in the callback.
    setRunningChecks(m_runningChecks + 1);
    QPointer<TableBrowserModel> self(this);
    // The callback keeps the cell's reference and the checked text, not the row index. By the time
    // the answer arrives, insertions may have moved and the cell may hold another text.
    const CellRef checked = *ref;
    const QString text = current.text;
    EditSupport::checkValue(this, m_session, text, found->typeName,
                            [self, checked, text](std::optional<QString> message) {
                                if (self) {
                                    // Answered only once applied: a commit waiting for the
                                    // checks reads the answer.
                                    self->applyCheck(checked, text, message);
                                    self->setRunningChecks(self->m_runningChecks - 1);
                                }
                            });
}

void TableBrowserModel::applyCheck(CellRef ref, const QString& text,
                                   const std::optional<QString>& message) {
    QHash<CellRef, RejectedValue> values = m_rejectedValues;
    if (message) {
        values.insert(ref, RejectedValue{text, *message});
    } else if (values.contains(ref) && values.value(ref).value == text) {
        // An accepted text clears only a rejection of that same text. If "abc" was rejected and
        // "12" is accepted, the entry for "abc" stays, but cellProblem ignores it because the
        // texts differ.
        values.remove(ref);
    }
    setRejectedValues(std::move(values));
    // The edits themselves haven't changed, so the grid has to be told to draw its cells again
    // with the new problem state.
    GridEditing::postGridRefreshCells(this);
}

} // namespace velto
