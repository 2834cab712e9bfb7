#pragma once

// The pending row edits of one table (or of one table-backed query result): cell edits of
// loaded rows, loaded rows marked for deletion and new rows. It knows no SQL, engine or
// catalog. A plain value, replaced as a whole by its owner on the main thread; owners
// compare old and new values to decide whether follow-up work is due.
//
// A row key is the owner's index of a loaded row; the change set never interprets it.
// Operations on absent rows, columns or ids do nothing.

#include "VeltoCore/changes/ChangeStatement.h"
#include "VeltoCore/changes/EditValue.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct CommitFailure;

/// A row's values by column name as the owner loaded them; no text is NULL, and a column
/// missing from the map was not loaded.
using LoadedValues = QMap<QString, std::optional<QString>>;

struct ChangeSet {
    using RowKey = int64_t;
    /// Column name to the value the user gave it.
    using RowEdits = QMap<QString, EditValue>;

    /// One new row.
    struct InsertedRow {
        int64_t id = 0;  ///< given by insertRow, never reused within one change set
        RowEdits values; ///< a column absent from the map takes its default

        bool operator==(const InsertedRow&) const = default;
    };

    /// Cell edits of loaded rows; never holds an empty inner map. Ascending by row key.
    QMap<RowKey, RowEdits> updates;
    /// Loaded rows marked for deletion; their edits in `updates` stay (and are not written).
    QSet<RowKey> deletions;
    /// New rows in the order they were added.
    QList<InsertedRow> insertions;
    /// The id the next inserted row gets.
    int64_t nextInsertID = 1;

    /// No updates, deletions or insertions (nextInsertID is not looked at).
    bool isEmpty() const;
    /// Distinct row keys of updates and deletions together, plus the insertions.
    int64_t changedRowCount() const;
    /// The edit of that cell, or none.
    std::optional<EditValue> value(RowKey row, const QString& column) const;
    /// Records the edit, or removes the cell's edit when `value` equals the loaded value
    /// (null for a NULL cell, the same text for a non-NULL one; defaultValue never equals).
    void setValue(RowKey row, const QString& column, EditValue value,
                  const std::optional<QString>& loaded);
    /// Removes that cell's edit, and the row's entry when it was its last.
    void removeValue(RowKey row, const QString& column);
    /// Removes the row's edits and its deletion mark; whether it had been marked.
    bool revertRow(RowKey row);
    bool isDeleted(RowKey row) const { return deletions.contains(row); }
    /// Adds them all to deletions.
    void markDeleted(const QSet<RowKey>& rows);
    /// Unmarks them all when every one is marked (an empty set counts as marked), else
    /// marks them all. Their cell edits are never touched.
    void toggleDeletion(const QSet<RowKey>& rows);
    /// Appends a row with the id nextInsertID, raises nextInsertID and returns the id.
    int64_t insertRow(RowEdits values);
    /// On the first insertion with `id`: defaultValue removes the column, any other value
    /// sets it. No effect when no insertion has the id.
    void setInsertedValue(int64_t id, const QString& column, EditValue value);
    /// Removes the insertions whose ids are in the set; the others keep their order.
    void removeInsertions(const QSet<int64_t>& ids);
    /// Empties updates, deletions and insertions; keeps nextInsertID.
    void removeAll();

    /// After a failed commit on an engine that saves each statement as it runs (MongoDB,
    /// Redis): takes out the changes of the statements before the failing one (and a
    /// MongoDB insert that failed on a duplicate key of a server-made _id) and returns the
    /// notice saying so; none for a transaction failure, an empty list, a failing
    /// statement not in the list, or nothing saved.
    std::optional<QString> removeSavedChanges(const CommitFailure& failure,
                                              const QList<ChangeStatement>& statements);

    /// After a commit whose outcome was unknown: takes out the changes of `saved` (found on
    /// the server) that still stand as `committed` held them; one edited since stays.
    /// Returns how many were taken out.
    qsizetype removeChanges(const QList<ChangeStatement::Origin>& saved,
                            const ChangeSet& committed);

    bool operator==(const ChangeSet&) const = default;
};

size_t qHash(const ChangeSet::InsertedRow& row, size_t seed = 0);
/// Feeds updates, deletions, the number of insertions, each insertion, and nextInsertID.
size_t qHash(const ChangeSet& changes, size_t seed = 0);

} // namespace velto
