#pragma once

// What a workspace window needs of the model of a table tab: the table browser's side of
// opening, selecting, saving, closing, moving and following catalog reloads. The table
// browser model implements it; a window made without a factory for it keeps its table
// tabs in their stored form (TabTransfer) until one is given.

#include "Velto/app/TabTransfer.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/tablequery/ColumnFilter.h"

#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace velto {

class AssistantModel;
class DatabaseSession;

class TableTabModel {
public:
    enum class Mode { data, structure };
    /// The table's total row count as far as it is known.
    struct RowCount {
        qint64 count = 0;
        bool exact = false; ///< false: the relation's estimate
    };

    virtual ~TableTabModel() = default;

    virtual const CatalogRelation& relation() const = 0;
    /// The relation's database where it isn't the window's own (engines whose schemas are
    /// databases: MariaDB and MySQL, MongoDB); none otherwise. The tab names it.
    virtual std::optional<QString> otherDatabase() const { return std::nullopt; }
    /// The newly published catalog's version of the relation (same oid): the tab follows
    /// it, and may reload.
    virtual void updateRelation(const CatalogRelation& relation) = 0;
    /// True while nothing was ever loaded.
    virtual bool isIdle() const = 0;
    /// Cancels a running load and loads the current page.
    virtual void reload() = 0;
    /// Cancels the running page load and row count.
    virtual void cancelTasks() = 0;
    virtual Mode mode() const = 0;
    virtual void setMode(Mode mode) = 0;
    /// Shows or hides the filter bar; showing it with no conditions adds one.
    virtual void toggleFilters() = 0;
    /// The applied query's active filters: 1 for a raw WHERE text, else its active
    /// conditions.
    virtual int activeFilterCount() const = 0;
    /// Calls `changed` after each change of what the window's chrome shows of the tab (its
    /// mode, the applied query, the filter bar), until `receiver` goes or the links are cut.
    virtual QList<QMetaObject::Connection> followChrome(QObject* receiver,
                                                        std::function<void()> changed) = 0;

    /// Pending changes, rows of a restored edit draft not yet placed, an edit draft not yet
    /// applied, or structure edits.
    virtual bool hasUnsavedWork() const = 0;
    /// Pending changes, unplaced restored rows or an edit draft not yet applied.
    virtual bool hasRowEdits() const = 0;
    /// A structure design that differs from the one loaded.
    virtual bool hasStructureEdits() const = 0;
    /// Ends grid editing; with unsaved work raises the discard question, whose
    /// confirmation discards the edits and then runs `action`. True when nothing was
    /// unsaved (the action is not run then).
    virtual bool closeWarning(std::function<void()> action) = 0;

    /// Applies a snapshot's filters, match mode, raw WHERE, sort and structure flag.
    virtual void applyTransfer(const TabTransfer& transfer) = 0;
    /// Writes the applied query's filters, match mode, raw WHERE and sort and the
    /// structure flag into a snapshot.
    virtual void fillTransfer(TabTransfer& transfer) const = 0;

    /// Ends a cell editor open in the table's grid, keeping its text when asked.
    virtual void endEditing(bool keep) = 0;
    /// Removes the undo actions that target this model.
    virtual void dropUndoActions() = 0;

    virtual std::optional<RowCount> knownRowCount() const = 0;
    /// Focuses row n (from 1), loading its page first when needed.
    virtual void goToRow(qint64 n) = 0;

    /// Forgets the tab's edit draft (pending draft, unplaced rows, its entry in the store).
    virtual void discardEditDraft() = 0;
    /// At quit: the tab no longer owns its edit draft, which stays stored.
    virtual void releaseEditDraft() {}

    /// Called at the user's first interaction with the table.
    virtual void setOnInteraction(std::function<void()> hook) = 0;
    /// The tab's assistant opens SQL in a new query tab through it (text, run asked).
    virtual void setOpenQuery(std::function<void(const QString&, bool)> hook) = 0;
    /// The tab's assistant; none for tabs without one.
    virtual AssistantModel* assistant() const { return nullptr; }

    // The launch automation's edits and focus, by grid position from 0. Each follows the
    // table's own rules: a cell or row that does not exist or may not be edited is left
    // alone, and what is recorded is undoable like a user's edit.
    virtual void setCellText(int row, int column, const QString& text) = 0;
    virtual void deleteRow(int row) = 0;
    /// A new row with text values by column name; names the page lacks are left out.
    virtual void insertRowOfTexts(const QMap<QString, QString>& values) = 0;
    virtual void requestFocus(int row, int column) = 0;
};

/// Makes the model of a table tab for a session, a relation and initial filters; it loads
/// nothing yet.
using TableTabModelFactory = std::function<std::shared_ptr<TableTabModel>(
    const std::shared_ptr<DatabaseSession>&, const CatalogRelation&, const QList<ColumnFilter>&)>;

} // namespace velto
