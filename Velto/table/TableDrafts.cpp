// A table tab's edit drafts: saving the tab's edits after every change, claiming a draft
// when the table opens, placing the drafted rows against each page that loads, and the
// rows that were not found.

#include "Velto/table/TableBrowserModel.h"

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <tuple>

namespace velto {

namespace {

// Adds an "s" for every count but 1: 1 gives "1 unsaved change", 0 gives "0 unsaved changes". It
// only fits words with a regular plural, and the result is not localized.
QString plural(int64_t n, const QString& word) {
    return QString::number(n) + u' ' + word + (n == 1 ? QString() : QStringLiteral("s"));
}

// The time is kept in UTC with the milliseconds cut, so 12:00:00.750 becomes 12:00:00.
// savedTimeLabel turns it into local time for display.
QDateTime nowInSeconds() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    return QDateTime::fromSecsSinceEpoch(now.toSecsSinceEpoch(), Qt::UTC);
}

// Gives an empty list both when no catalog is loaded and when the catalog has no columns for the
// relation. Callers can't tell these apart, so lookForDraft reads an empty list as "columns not
// known" and then keeps every filter and sort key.
QStringList catalogColumnNames(const DatabaseSession& session, OID relation) {
    QStringList names;
    if (const auto& catalog = session.catalog()) {
        for (const CatalogColumn& column : catalog->columns.value(relation)) {
            names.append(column.name);
        }
    }
    return names;
}

} // namespace

// Looked up again on each call, so a store set with setDraftStore takes over from the shared one
// at once.
EditDrafts& TableBrowserModel::draftStore() const {
    return m_drafts ? *m_drafts : EditDrafts::shared();
}

// The store is not owned here and has to stay alive while the model uses it. Set it before
// lookForDraft: a draft taken from one store would otherwise be saved, removed and released in
// another.
void TableBrowserModel::setDraftStore(EditDrafts& store) {
    m_drafts = &store;
}

void TableBrowserModel::setUnplacedRows(QList<ChangeDraft::Row> rows) {
    store(m_unplacedRows, std::move(rows), &TableBrowserModel::unplacedRowsChanged);
}

void TableBrowserModel::setRestoredAt(std::optional<QDateTime> date) {
    store(m_restoredAt, std::move(date), &TableBrowserModel::restoredAtChanged);
}

void TableBrowserModel::setPendingDraft(std::optional<EditDrafts::Entry> entry) {
    store(m_pendingDraft, std::move(entry), &TableBrowserModel::pendingDraftChanged);
}

// Compares calendar days in local time, not elapsed hours. With now at 00:10 on March 5, a draft
// saved at 23:50 on March 4 reads "yesterday at …" though only 20 minutes have passed. Older dates
// show month and day without a year. The caller passes now, so the result does not depend on a
// hidden clock.
QString TableBrowserModel::savedTimeLabel(const QDateTime& date, const QDateTime& now) {
    const QLocale locale;
    const QDateTime local = date.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString time = locale.toString(local.time(), QLocale::ShortFormat);
    if (local.date() == today) {
        return QStringLiteral("today at ") + time;
    }
    if (local.date() == today.addDays(-1)) {
        return QStringLiteral("yesterday at ") + time;
    }
    return locale.toString(local.date(), QStringLiteral("MMM d")) + QStringLiteral(" at ") + time;
}

// The first part holds the key column names, the second is true when rows are identified by
// address instead of a key. The order of the names matters: restoreDraft builds the key texts of
// the page rows and of the drafted rows in this order and compares them as lists. Without a
// catalog or a row identity there is no result, and no draft can be written or placed.
std::optional<std::pair<QStringList, bool>> TableBrowserModel::draftIdentity() const {
    const auto& catalog = m_session->catalog();
    if (!catalog) {
        return std::nullopt;
    }
    const std::optional<RowIdentity> identity = catalog->rowIdentity(m_relation.oid);
    if (!identity) {
        return std::nullopt;
    }
    QStringList names;
    for (const CatalogColumn& column : identity->columns) {
        names.append(column.name);
    }
    return std::make_pair(names, identity->kind == RowIdentity::Kind::address);
}

// ---- Saving ----

void TableBrowserModel::saveDraft(bool includeChanges, bool flush) {
    // A claimed draft that is not placed yet is never overwritten.
    if (m_pendingDraft) {
        return;
    }
    // Drafts are filed under the connection profile's id, so the same table name in another
    // profile does not share a draft.
    const QUuid key = m_session->profile().id;
    // With includeChanges false, the pending edits are left out and just the unplaced rows are
    // drafted; with none of those either, the stored draft is removed below.
    const ChangeSet changes = includeChanges ? m_changes : ChangeSet();
    // Nothing left to keep means the stored draft has to go, or edits the user has undone or
    // committed would come back the next time the table opens. This runs before the identity
    // check, so a draft can be removed even when the table has no usable key.
    if (changes.isEmpty() && m_unplacedRows.isEmpty()) {
        draftStore().remove(m_draftID, key);
        if (flush) {
            draftStore().flush();
        }
        return;
    }
    const auto identity = draftIdentity();
    if (!identity) {
        return;
    }
    // Saved after every edit: only the rows whose edits changed are drafted again.
    const auto sourceOf = [this](int64_t row) {
        // Hands the row's place in the page and its restored baseline to the draft cache. A row
        // outside the loaded page gets neither chunk nor index, as m_result.row is only asked for
        // rows from 0 to rowCount - 1.
        DraftRows::Source source;
        if (row >= 0 && row < m_result.rowCount) {
            std::tie(source.chunk, source.index) = m_result.row(row);
        }
        if (const auto baseline = m_restoredBaselines.constFind(row);
            baseline != m_restoredBaselines.constEnd()) {
            source.baseline = *baseline;
        }
        return source;
    };
    // Just the values of inserted rows are drafted. Their ids are left behind, so code that
    // restores them can't rely on the old ids.
    QList<ChangeSet::RowEdits> insertions;
    insertions.reserve(changes.insertions.size());
    for (const ChangeSet::InsertedRow& inserted : changes.insertions) {
        insertions.append(inserted.values);
    }
    ChangeDraft draft(m_draftRows.rows(changes, identity->first, identity->second, sourceOf,
                                       [this](int64_t row) { return originalRow(row); }),
                      std::move(insertions));
    // Rows that found no place on this page are written back with the current edits. Without this,
    // the first edit after a partial restore would overwrite the draft and lose them.
    draft.rows.append(m_unplacedRows);
    EditDrafts::Entry entry;
    // Every save of this tab uses the same id, which is also the id of a claimed draft, so saving
    // continues that entry and doesn't start a second one.
    entry.id = m_draftID;
    entry.schema = m_relation.schemaName;
    entry.table = m_relation.name;
    entry.savedAt = nowInSeconds();
    entry.filters = m_query.filters;
    entry.matchAll = m_query.matchAll;
    entry.rawWhere = m_query.rawWhere;
    entry.sort = m_query.sort;
    entry.offset = m_query.offset;
    entry.draft = std::move(draft);
    draftStore().save(entry, key);
    if (flush) {
        draftStore().flush();
    }
}

// Forgets the draft in the model and in the store, but leaves m_changes alone. If edits are still
// pending, the next change writes a new draft under the same id.
void TableBrowserModel::dropDraft() {
    setPendingDraft(std::nullopt);
    setUnplacedRows({});
    setRestoredAt(std::nullopt);
    draftStore().remove(m_draftID, m_session->profile().id);
}

void TableBrowserModel::releaseEditDraft() {
    draftStore().release(m_draftID);
}

// ---- Claiming ----

void TableBrowserModel::lookForDraft() {
    // The lookup runs once for each model. The flag is set before the store is asked, so a table
    // without a draft is not looked up again on later loads.
    if (m_lookedForDraft) {
        return;
    }
    m_lookedForDraft = true;
    std::optional<EditDrafts::Entry> entry =
        draftStore().take(m_session->profile().id, m_relation.schemaName, m_relation.name);
    if (!entry) {
        return;
    }
    // The tab takes over the draft's id, so later saves and removals act on the claimed entry.
    // Setting the pending draft then keeps saveDraft from writing until restoreDraft has placed
    // the rows; otherwise an early save with no edits would remove the entry.
    m_draftID = entry->id;
    setPendingDraft(entry);

    const std::optional<FilterPreset> current = m_query.filterPreset();
    // A copy of the tab's query carrying the drafted filters, made just to get a preset that can
    // be compared with the current one. m_query itself is not touched here.
    TableQuery drafted = m_query;
    drafted.filters = entry->filters;
    drafted.matchAll = entry->matchAll;
    drafted.rawWhere = entry->rawWhere;
    const std::optional<FilterPreset> draftedPreset = drafted.filterPreset();
    if (current) {
        // A tab opened with filters keeps them; an equivalent draft only moves the offset.
        if (draftedPreset && current->isEquivalent(*draftedPreset)) {
            restoreFilters(m_query.filters, m_query.matchAll, m_query.rawWhere, std::nullopt,
                           entry->offset);
        }
        // The draft stays pending although the tab keeps its own filters. restoreDraft still tries
        // its rows against whatever page loads, and those not found become unplaced rows.
        return;
    }
    // Filters and sort keys on columns that no longer exist are left out, since they would make
    // the page query fail. With drafted filters on a and b and b since dropped, only the one on a
    // is restored. Filters over any column name no single column and are kept.
    const QStringList names = catalogColumnNames(*m_session, m_relation.oid);
    const QSet<QString> nameSet(names.cbegin(), names.cend());
    QList<ColumnFilter> filters;
    for (const ColumnFilter& filter : entry->filters) {
        if (filter.isAnyColumn() || names.isEmpty() || nameSet.contains(filter.column)) {
            filters.append(filter);
        }
    }
    QList<SortKey> sort;
    for (const SortKey& sortKey : entry->sort) {
        if (names.isEmpty() || nameSet.contains(sortKey.column)) {
            sort.append(sortKey);
        }
    }
    // The raw WHERE goes into the page statement like one the user typed: one statement,
    // run with a parameter list, so it can't carry a second statement.
    restoreFilters(filters, entry->matchAll, entry->rawWhere, sort, entry->offset);
}

// ---- Placing ----

void TableBrowserModel::restoreDraft() {
    // Serves two cases. With a claimed draft it places that draft; without one it tries the
    // unplaced rows of an earlier restore against the page now loaded. Only the first case sets
    // the restored time and writes a note.
    const std::optional<EditDrafts::Entry> entry = m_pendingDraft;
    const ChangeDraft draft =
        entry ? entry->draft : ChangeDraft(m_unplacedRows, QList<ChangeSet::RowEdits>());
    if (draft.isEmpty()) {
        return;
    }
    // While the page is loading, has failed or is being committed, there are no settled row
    // indexes to place edits on. The draft stays pending, so a later call can still place it.
    if (pageBlockReason()) {
        return;
    }
    const auto& catalog = m_session->catalog();
    const auto identity = draftIdentity();
    if (!identity) {
        // The refusal is only told once the catalog details are loaded. Before that, a missing
        // identity may just mean the key is not known yet, and the draft simply waits.
        if (catalog && catalog->detailsLoaded && entry) {
            const int64_t m = draft.changeCount();
            setEditNote(plural(m, QStringLiteral("unsaved change")) + QStringLiteral(" from ") +
                        savedTimeLabel(entry->savedAt, QDateTime::currentDateTimeUtc()) +
                        QString::fromUtf8(" can’t be restored: ") +
                        editBlockReason().value_or(QStringLiteral("the table has no key.")));
        }
        return;
    }

    // The page's rows by their key texts; a later row with the same key wins.
    const QStringList& keyColumns = identity->first;
    QList<int> positions;
    for (const QString& column : keyColumns) {
        if (const std::optional<int> at = resultColumnIndex(column)) {
            positions.append(*at);
        }
    }
    QHash<QStringList, int64_t> rowsByKey;
    // If the page lacks one of the key columns, no row is indexed and the drafted updates count as
    // missing, rather than being matched on part of a key.
    if (positions.size() == keyColumns.size()) {
        for (int64_t row = 0; row < m_result.rowCount; ++row) {
            const auto [chunk, index] = m_result.row(row);
            QStringList texts;
            for (int at : positions) {
                if (at < chunk->columnCount()) {
                    if (const std::optional<QString> text = chunk->value(index, at)) {
                        texts.append(*text);
                    }
                }
            }
            // A NULL key part, or a key column the chunk doesn't carry, leaves the list short, and
            // the row is not indexed. Matching a shortened list could put an edit on the wrong
            // row.
            if (texts.size() == keyColumns.size()) {
                rowsByKey.insert(texts, row);
            }
        }
    }
    // Turns a drafted key into a list in key column order and looks it up. For key columns a and
    // b, the draft's a = 1, b = 2 becomes ["1", "2"], whatever order the map holds them in. A
    // draft that lacks one of the key columns finds no row.
    const auto findRow = [&](const QMap<QString, QString>& key) -> std::optional<int64_t> {
        QStringList texts;
        for (const QString& column : keyColumns) {
            const auto found = key.constFind(column);
            if (found == key.constEnd()) {
                return std::nullopt;
            }
            texts.append(*found);
        }
        const auto found = rowsByKey.constFind(texts);
        return found == rowsByKey.constEnd() ? std::nullopt : std::optional<int64_t>(*found);
    };
    const QStringList names = catalogColumnNames(*m_session, m_relation.oid);
    // The draft is placed into a copy, on top of edits already made on this page. The copy is then
    // compared with m_changes and set in one step, so observers don't see a half-placed draft.
    ChangeSet placed = m_changes;
    const ChangeDraft::Placement placement =
        draft.place(placed, QSet<QString>(names.cbegin(), names.cend()), findRow,
                    [this](int64_t row) { return loadedRowValues(row); });

    // These steps come before the changes are set, because setting them saves the draft: saveDraft
    // does nothing while a draft is pending, and it reads the unplaced rows and the baselines.
    setPendingDraft(std::nullopt);
    setUnplacedRows(placement.missing);
    for (auto it = placement.baselines.cbegin(); it != placement.baselines.cend(); ++it) {
        m_restoredBaselines.insert(it.key(), it.value());
    }
    if (entry) {
        setRestoredAt(entry->savedAt);
    }
    // setChanges returns early on equal changes and would save nothing, so this case saves by
    // itself. It matters when no row was found: the unplaced rows still have to reach the store.
    if (placed == m_changes) {
        saveDraft(true, false);
    } else {
        setChanges(std::move(placed));
        if (m_onInteraction) {
            m_onInteraction();
        }
        bumpContent();
    }

    // The restored texts get the server's check, as typed ones do.
    for (auto row = m_changes.updates.cbegin(); row != m_changes.updates.cend(); ++row) {
        for (auto cell = row->cbegin(); cell != row->cend(); ++cell) {
            if (cell->isText()) {
                for (qsizetype c = 0; c < m_result.columns.size(); ++c) {
                    if (m_result.columns[c].name == cell.key()) {
                        checkValue(int(row.key()), int(c));
                    }
                }
            }
        }
    }
    // Inserted rows follow the loaded ones in grid numbering. With 100 loaded rows, the first
    // insertion is checked as row 100 and the second as row 101.
    for (qsizetype k = 0; k < m_changes.insertions.size(); ++k) {
        const ChangeSet::RowEdits values = m_changes.insertions[k].values;
        for (auto cell = values.cbegin(); cell != values.cend(); ++cell) {
            if (cell->isText()) {
                for (qsizetype c = 0; c < m_result.columns.size(); ++c) {
                    if (m_result.columns[c].name == cell.key()) {
                        checkValue(int(m_result.rowCount + k), int(c));
                    }
                }
            }
        }
    }

    if (!entry) {
        return;
    }
    QStringList lines;
    // Rows that weren't found are taken off the count: a draft of 5 changes with 2 missing rows
    // reads "Restored 3 unsaved changes". At 0 the sentence is left out.
    const int64_t n = draft.changeCount() - placement.missing.size();
    if (n >= 1) {
        lines.append(QStringLiteral("Restored ") + plural(n, QStringLiteral("unsaved change")) +
                     QStringLiteral(" from ") +
                     savedTimeLabel(entry->savedAt, QDateTime::currentDateTimeUtc()) + u'.');
    }
    const int64_t c = placement.changedSince.size();
    if (c >= 1) {
        lines.append(QString::number(c) +
                     (c == 1 ? QStringLiteral(" row was") : QStringLiteral(" rows were")) +
                     QStringLiteral(" changed by someone else since then: committing shows what "
                                    "changed."));
    }
    if (!placement.droppedColumns.isEmpty()) {
        // Copied to a list and sorted so the note names the columns in a fixed order.
        QStringList dropped(placement.droppedColumns.cbegin(), placement.droppedColumns.cend());
        std::sort(dropped.begin(), dropped.end());
        for (QString& name : dropped) {
            name = QString::fromUtf8("“") + name + QString::fromUtf8("”");
        }
        lines.append(QStringLiteral("Edits to columns the table no longer has were left out: ") +
                     dropped.join(QStringLiteral(", ")) + u'.');
    }
    if (!lines.isEmpty()) {
        setEditNote(lines.join(u' '));
    }
}

// ---- Unplaced rows ----

void TableBrowserModel::showUnplacedRows() {
    const auto identity = draftIdentity();
    if (m_unplacedRows.isEmpty() || !identity) {
        return;
    }
    // The open editor is closed before the edits are read into the draft below.
    endEditing(true);
    // The edits on the current page go into the draft with the unplaced rows, because the reload
    // moves to a page made by the lookup filter. Both kinds are then placed again by key on that
    // page.
    ChangeDraft draft(m_changes, identity->first, identity->second,
                      [this](int64_t row) { return originalRow(row); });
    draft.rows.append(m_unplacedRows);
    const QString lookup = ChangeDraft::lookupFilter(draft.rows, identity->first, m_query.dialect);
    EditDrafts::Entry entry;
    entry.id = m_draftID;
    entry.schema = m_relation.schemaName;
    entry.table = m_relation.name;
    // Keeps the time of the original restore, so the note after the reload still tells when the
    // edits were saved and not when they were looked up.
    entry.savedAt = m_restoredAt.value_or(nowInSeconds());
    entry.matchAll = true;
    entry.rawWhere = lookup;
    entry.sort = m_query.sort;
    entry.offset = 0;
    entry.draft = std::move(draft);
    // The draft is pending before the query changes and the page reloads, which keeps saveDraft
    // from replacing the stored entry in between. The unplaced list is emptied because the pending
    // draft now carries those rows.
    setPendingDraft(std::move(entry));
    setUnplacedRows({});
    restoreFilters({}, true, lookup, std::nullopt, 0);
    reload();
}

void TableBrowserModel::discardUnplacedRows() {
    if (m_unplacedRows.isEmpty()) {
        return;
    }
    // Count and message describe what is about to be discarded. The rows themselves stay until the
    // pending discard below is run.
    store(m_discardingCount, std::optional<int64_t>(m_unplacedRows.size()),
          &TableBrowserModel::discardingCountChanged);
    store(m_discardMessage,
          std::optional<QString>(
              QString::fromUtf8("They’re edits to rows that aren’t on this page.")),
          &TableBrowserModel::discardMessageChanged);
    // The discard may run after the tab is gone, so the callback holds a guarded pointer and does
    // nothing once the model is destroyed.
    QPointer<TableBrowserModel> self(this);
    setPendingDiscard([self] {
        if (!self) {
            return;
        }
        self->setUnplacedRows({});
        if (self->m_changes.isEmpty()) {
            // Nothing restored is left, so the bar has no restore to tell of.
            self->setRestoredAt(std::nullopt);
        }
        // Writes the remaining edits without the discarded rows, or removes the stored draft when
        // no edits are left.
        self->saveDraft(true, false);
    });
}

} // namespace velto
