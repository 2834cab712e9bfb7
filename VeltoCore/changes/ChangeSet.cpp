/*
 * Gathers cell edits, deletion marks and new rows until a commit, then takes them out again
 * according to what the commit saved. The three collections are separate: a row can have edits and
 * a deletion mark at once, and the mark takes precedence in changedRowCount and removeChanges.
 * setValue and removeValue keep a row from staying in `updates` without edits, which counting,
 * comparing and hashing rely on. After a commit that failed part way, removeSavedChanges works
 * from the list of statements; after one with an unknown outcome, removeChanges compares edits
 * with a snapshot of what was committed.
 */
#include "VeltoCore/changes/ChangeSet.h"

#include "VeltoCore/changes/ChangeStatement.h"
#include "VeltoCore/changes/CommitFailure.h"

#include <QHashFunctions>
#include <QRegularExpression>

#include <algorithm>

namespace velto {

bool ChangeSet::isEmpty() const {
    return updates.isEmpty() && deletions.isEmpty() && insertions.isEmpty();
}

int64_t ChangeSet::changedRowCount() const {
    // Starts from the deletions and adds only the edited rows that aren't among them, so a row
    // with both counts once. With updates on rows 3 and 5, a deletion of 5 and one insertion the
    // result is 1 + 1 + 1 = 3.
    int64_t rows = deletions.size();
    for (auto it = updates.keyBegin(); it != updates.keyEnd(); ++it) {
        if (!deletions.contains(*it)) {
            ++rows;
        }
    }
    return rows + insertions.size();
}

std::optional<EditValue> ChangeSet::value(RowKey row, const QString& column) const {
    const auto edits = updates.constFind(row);
    if (edits == updates.cend()) {
        return std::nullopt;
    }
    const auto cell = edits->constFind(column);
    if (cell == edits->cend()) {
        return std::nullopt;
    }
    return *cell;
}

void ChangeSet::setValue(RowKey row, const QString& column, EditValue value,
                         const std::optional<QString>& loaded) {
    // NULL and the empty text stay distinct: typing an empty text into a NULL cell is an edit, and
    // so is setting NULL on a cell that was loaded as an empty text.
    const bool equalsLoaded =
        (value.isNull() && !loaded) || (value.isText() && loaded && value.text == *loaded);
    if (equalsLoaded) {
        // Going back to the loaded value must also drop an earlier edit of the cell, so a value
        // typed and then undone leaves no trace in the set.
        removeValue(row, column);
        return;
    }
    // operator[] creates the row's map when it's missing; the insert right after it means the map
    // is never left empty.
    updates[row].insert(column, std::move(value));
}

void ChangeSet::removeValue(RowKey row, const QString& column) {
    const auto edits = updates.find(row);
    if (edits == updates.end()) {
        return;
    }
    edits->remove(column);
    // Without this, a row whose last edit was taken back would still make isEmpty false and count
    // as changed.
    if (edits->isEmpty()) {
        updates.erase(edits);
    }
}

bool ChangeSet::revertRow(RowKey row) {
    updates.remove(row);
    // The result comes from the deletion mark alone: a row that only had edits is reverted too,
    // but gives false.
    return deletions.remove(row);
}

void ChangeSet::markDeleted(const QSet<RowKey>& rows) {
    deletions.unite(rows);
}

void ChangeSet::toggleDeletion(const QSet<RowKey>& rows) {
    // A partly marked selection becomes fully marked first. With 1 and 2 marked, toggling {2, 3}
    // gives {1, 2, 3}; toggling {2, 3} again leaves {1}.
    if (deletions.contains(rows)) {
        deletions.subtract(rows);
    } else {
        deletions.unite(rows);
    }
}

int64_t ChangeSet::insertRow(RowEdits values) {
    const int64_t id = nextInsertID;
    nextInsertID = id + 1;
    insertions.append(InsertedRow{id, std::move(values)});
    return id;
}

void ChangeSet::setInsertedValue(int64_t id, const QString& column, EditValue value) {
    // Found by id and not by position, since removeInsertions shifts the rows that follow a
    // removed one.
    const auto row = std::find_if(insertions.begin(), insertions.end(),
                                  [id](const InsertedRow& inserted) { return inserted.id == id; });
    if (row == insertions.end()) {
        return;
    }
    if (value.isDefault()) {
        row->values.remove(column);
    } else {
        row->values.insert(column, std::move(value));
    }
}

void ChangeSet::removeInsertions(const QSet<int64_t>& ids) {
    insertions.removeIf([&ids](const InsertedRow& row) { return ids.contains(row.id); });
}

void ChangeSet::removeAll() {
    // The id counter isn't reset, so an origin kept from an earlier commit can't match a row
    // inserted later.
    updates.clear();
    deletions.clear();
    insertions.clear();
}

namespace {

// The server names the index in its message ("… index: _id_ dup key: { _id: … }"); the
// index on _id is always called "_id_".
bool isDuplicateOnID(const QString& message) {
    // The blank or end of text after "_id_" keeps out indexes whose names merely begin that way:
    // "index: _id_ dup key" matches, "index: _id_name_1 dup key" doesn't.
    static const QRegularExpression onID(QStringLiteral("\\bindex: _id_(\\s|$)"));
    return onID.match(message).hasMatch();
}

} // namespace

std::optional<QString> ChangeSet::removeSavedChanges(const CommitFailure& failure,
                                                     const QList<ChangeStatement>& statements) {
    if (failure.kind == CommitFailure::Kind::transaction || !failure.statement ||
        statements.isEmpty()) {
        return std::nullopt;
    }
    const ChangeStatement::Origin failed = failure.statement->origin;
    const auto at = std::find_if(statements.begin(), statements.end(),
                                 [&](const ChangeStatement& s) { return s.origin == failed; });
    if (at == statements.end()) {
        return std::nullopt;
    }
    // The statements run in list order, so the failing one's position is the number saved before
    // it: a failure at position 2 means statements 0 and 1 went through.
    qsizetype saved = at - statements.begin();
    // A MongoDB duplicate key (11000) on the _id of an insert that left its _id to be made
    // counts as saved too: that _id is ours, so the document is the one we sent. A
    // duplicate on any other unique index means the document was refused; an _id the
    // user gave (a text, or null) proves nothing either.
    if (failure.kind == CommitFailure::Kind::server &&
        failed.kind == ChangeStatement::Origin::Kind::insert &&
        failure.error.sqlState == QStringLiteral("11000") &&
        isDuplicateOnID(failure.error.message)) {
        const auto row = std::find_if(insertions.cbegin(), insertions.cend(),
                                      [&](const InsertedRow& r) { return r.id == failed.value; });
        if (row != insertions.cend()) {
            const auto id = row->values.constFind(QStringLiteral("_id"));
            if (id == row->values.cend() || id->isDefault()) {
                // Counting the failing insert as well makes the loop below reach it, since it
                // stands right after the saved ones.
                ++saved;
            }
        }
    }
    if (saved == 0) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < saved; ++i) {
        const ChangeStatement::Origin origin = statements.at(i).origin;
        switch (origin.kind) {
        case ChangeStatement::Origin::Kind::update:
        case ChangeStatement::Origin::Kind::remove:
            // Both collections are cleared for either kind. A deleted row may still have unwritten
            // edits, and these would otherwise turn into an update of a row that's gone.
            updates.remove(origin.value);
            deletions.remove(origin.value);
            break;
        case ChangeStatement::Origin::Kind::insert:
            removeInsertions({origin.value});
            break;
        case ChangeStatement::Origin::Kind::structure:
            break;
        }
    }
    if (saved == 1) {
        return QStringLiteral("The change before this one was saved, so it’s no longer among the "
                              "unsaved changes. Until the page reloads, its row shows the values "
                              "that were loaded.");
    }
    return QStringLiteral("The ") + QString::number(saved) +
           QStringLiteral(" changes before this one were saved, so they’re no longer among the "
                          "unsaved changes. Until the page reloads, their rows show the values "
                          "that were loaded.");
}

qsizetype ChangeSet::removeChanges(const QList<ChangeStatement::Origin>& saved,
                                   const ChangeSet& committed) {
    qsizetype removed = 0;
    for (const ChangeStatement::Origin& origin : saved) {
        const int64_t key = origin.value;
        switch (origin.kind) {
        case ChangeStatement::Origin::Kind::update:
            // The row's whole edit map is compared, so a single cell changed since keeps all its
            // edits. If "a" was committed and the cell now reads "b", the row stays and isn't
            // counted. A row marked for deletion since is left alone as well.
            if (!deletions.contains(key) && updates.contains(key) &&
                updates.value(key) == committed.updates.value(key)) {
                updates.remove(key);
                ++removed;
            }
            break;
        case ChangeStatement::Origin::Kind::remove:
            // The row is gone: its edits, which a deletion keeps unwritten, go with it.
            if (deletions.contains(key)) {
                deletions.remove(key);
                updates.remove(key);
                ++removed;
            }
            break;
        case ChangeStatement::Origin::Kind::insert: {
            const auto same = [&](const InsertedRow& row) { return row.id == key; };
            const auto now = std::find_if(insertions.cbegin(), insertions.cend(), same);
            const auto then =
                std::find_if(committed.insertions.cbegin(), committed.insertions.cend(), same);
            // Equality covers the id and every value, so a new row that was edited after the
            // commit stays among the insertions.
            if (now != insertions.cend() && then != committed.insertions.cend() && *now == *then) {
                removeInsertions({key});
                ++removed;
            }
            break;
        }
        case ChangeStatement::Origin::Kind::structure:
            break;
        }
    }
    return removed;
}

size_t qHash(const ChangeSet::InsertedRow& row, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, row.id);
    // The size goes in before the cells, which marks where one row's values end when several are
    // hashed in sequence. QMap iterates in key order, so equal maps feed equal sequences.
    seed = combine(seed, row.values.size());
    for (auto it = row.values.cbegin(); it != row.values.cend(); ++it) {
        seed = combine(seed, it.key());
        seed = combine(seed, it.value());
    }
    return seed;
}

size_t qHash(const ChangeSet& changes, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, changes.updates.size());
    for (auto row = changes.updates.cbegin(); row != changes.updates.cend(); ++row) {
        seed = combine(seed, row.key());
        seed = combine(seed, row->size());
        for (auto cell = row->cbegin(); cell != row->cend(); ++cell) {
            seed = combine(seed, cell.key());
            seed = combine(seed, cell.value());
        }
    }
    // Set order depends on its history, so its members are hashed order-free.
    seed =
        combine(seed, qHashRangeCommutative(changes.deletions.cbegin(), changes.deletions.cend()));
    seed = combine(seed, changes.insertions.size());
    for (const ChangeSet::InsertedRow& row : changes.insertions) {
        seed = combine(seed, row);
    }
    // Equality compares the counter as well, so a set emptied by removeAll after an insertion
    // differs from a new one.
    seed = combine(seed, changes.nextInsertID);
    return seed;
}

} // namespace velto
