#pragma once

// A loaded row that someone else changed or deleted after it was loaded, as recorded by
// the model whose commit found it (the table browser, an editable query result), and
// the interface through which the row-conflict sheet resolves it. Main thread only.

#include "ClientCore/PGResult.h"
#include "VeltoCore/changes/ChangeSet.h"
#include "VeltoCore/changes/EditValue.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>

namespace velto {

/// A plain value, identified for presentation by `id`. A column missing from `loaded` or
/// `current` reads as NULL, exactly like one present with NULL.
struct RowConflict {
    QUuid id = QUuid::createUuid();
    /// The row's index among the model's loaded rows: the change set's row key.
    int64_t row = 0;
    /// The user's pending change to the row is its deletion.
    bool isDeletion = false;
    /// The row's column names in display order; nothing else is considered.
    QStringList columns;
    /// As the user loaded the row (display text; no text is NULL).
    LoadedValues loaded;
    /// As the row is now on the server; none when it was not found again.
    std::optional<LoadedValues> current;
    /// The raw re-read whose first row is the current version; null when `current` is none.
    PGResultRef currentRow;
    /// The user's pending edits of the row; empty for a plain deletion.
    ChangeSet::RowEdits edits;
    /// Rows are addressed by a row address, not a key, so the new version can't be found.
    bool withoutKey = false;

    /// The columns whose loaded and current values differ, in `columns` order; none
    /// without `current`. Two NULLs are equal, NULL differs from every text.
    QStringList columnsTheyChanged() const;
    /// The columns they changed that also have an edit.
    QStringList columnsBothChanged() const;
    /// "", "x", "x and y", "x, y and z": names without quotes.
    static QString nameList(const QStringList& names);

    bool operator==(const RowConflict&) const = default;
};

/// How the row-conflict sheet resolves a conflict. Not a QObject: conformers are the
/// observable models themselves. Both keep the conflict in `rowConflict` and whether its
/// sheet shows in `showsConflict`.
class RowConflictResolver {
public:
    virtual ~RowConflictResolver() = default;

    /// 1. The engine of the session the changes go to; PostgreSQL without a session.
    virtual DatabaseEngine engine() const = 0;
    /// 2. Keeps the user's changes and commits again: clears the conflict and hides the
    /// sheet; with a current row, re-bases the row's edits on it, clears the commit
    /// failure and failed row, raises the content token and the commit request.
    virtual void keepMine(const RowConflict& conflict) = 0;
    /// 3. Drops the user's changes to the row ("Keep Row" for a deletion, else "Use Their
    /// Version", undoable), clears the conflict, failure and failed row, raises the
    /// content token, and refreshes the rows when nothing is pending any more.
    virtual void useTheirs(const RowConflict& conflict) = 0;
};

} // namespace velto
