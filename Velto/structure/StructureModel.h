#pragma once

// The model of one table's structure tab (or of the table a new-table sheet is about to
// create): the design as loaded and the draft the user edits, the columns grid it serves,
// the problems that stand in the way of a commit, the edits with their undo steps, and the
// commit itself. A QObject on the main thread; changed() follows every change of what it
// shows (equal writes are stored silently), pendingEditsChanged() every change the
// pending-changes bar reads.
//
// Undo: every applied edit registers one step with the window's undo manager (tagged with
// this model). A step holds the previous draft; an edit of a few columns keeps only those
// columns and the draft's other parts. A reset (reload, commit) removes them all.
//
// Hazards: the type check and the commit are coroutines that hold the model through a
// QPointer; an answer for a model, column or type text that is gone is dropped.

#include "Velto/editing/EditSupport.h"
#include "Velto/editing/UndoManager.h"

#include "VeltoUI/grid/GridCell.h"
#include "VeltoUI/grid/GridChangedRows.h"
#include "VeltoUI/grid/GridChoice.h"
#include "VeltoUI/grid/GridColumn.h"
#include "VeltoUI/grid/GridDataSource.h"
#include "VeltoUI/grid/GridFocusRequest.h"
#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"

#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/catalog/CatalogSchema.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/changes/PendingEditsModel.h"
#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoCore/structure/TableDesign.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace QCoro {
template <typename T>
class Task;
}

namespace velto {

class DatabaseSession;

class StructureModel : public PendingEditsModel, public GridDataSource {
    Q_OBJECT
public:
    /// The sections of the structure tab, in this order.
    enum class Section { columns, indexes, constraints, triggers, details, definition };
    /// The cells of a columns-grid row.
    enum class Field { name = 0, type = 1, notNull = 2, defaultValue = 3, key = 4, comment = 5 };

    /// The model of an existing table: the design is read from the session's catalog (a
    /// bare one, name and schema only, without a catalog).
    StructureModel(std::shared_ptr<DatabaseSession> session, CatalogRelation relation);
    /// The model of a new table in `schema`: one "id" key column, except on MongoDB.
    StructureModel(std::shared_ptr<DatabaseSession> session, CatalogSchema schema);
    ~StructureModel() override;

    // ---- State and loading ----
    std::shared_ptr<DatabaseSession> session() const { return m_session; }
    const CatalogRelation& relation() const { return m_relation; }
    const TableDesign& original() const { return m_original; }
    const TableDesign& draft() const { return m_draft; }
    bool isCreating() const { return m_isCreating; }
    /// Whether the draft differs from the design as loaded. Cached by content token: a wide
    /// table's refreshes compare the two designs once per change, not once per reader.
    bool hasChanges() const;

    Section section() const { return m_section; }
    void setSection(Section section);
    const std::optional<StructureSQL::Statement::Target>& failedTarget() const {
        return m_failedTarget;
    }
    const std::optional<QString>& refusal() const { return m_refusal; }
    void setRefusal(std::optional<QString> text);
    const std::optional<QString>& notice() const { return m_notice; }
    void setNotice(std::optional<QString> text);
    const QHash<QUuid, RejectedValue>& rejectedTypes() const { return m_rejectedTypes; }
    const std::optional<QUuid>& conversionColumn() const { return m_conversionColumn; }
    void setConversionColumn(std::optional<QUuid> id);
    int commitRequest() const { return m_commitRequest; }
    /// The window's Commit command: raises the counter when the draft differs.
    void requestCommit();
    bool isAddingIndex() const { return m_isAddingIndex; }
    void setAddingIndex(bool shown);
    bool isAddingConstraint() const { return m_isAddingConstraint; }
    void setAddingConstraint(bool shown);
    const std::optional<GridPosition>& focused() const { return m_focused; }
    void setFocused(std::optional<GridPosition> position);
    const GridIndexSet& selectedRows() const { return m_selectedRows; }
    void setSelectedRows(GridIndexSet rows);
    const std::optional<GridFocusRequest>& requestedFocus() const { return m_requestedFocus; }
    void setRequestedFocus(std::optional<GridFocusRequest> request);
    /// Rises whenever the draft or what the grid shows changes; keys the problems cache.
    int64_t contentToken() const { return m_contentToken; }
    /// The rows whose cell texts the last rise of contentToken touched, when the change
    /// named them (an edit of a few columns); absent when any row may have changed.
    const std::optional<GridChangedRows>& changedRows() const { return m_changedRows; }
    UndoManager* undoManager() const { return m_undoManager.data(); }
    void setUndoManager(UndoManager* manager);

    /// Called after a commit of an existing table succeeded and the model was reloaded.
    std::function<void()> onCommitted;
    /// Whether the table's data side holds unsaved row edits; a commit is refused then.
    std::function<bool()> hasDataChanges = [] { return false; };
    /// Called after every applied edit (not after undo or redo).
    std::function<void()> onEdit;
    /// Called with the new table's relation once it was created.
    std::function<void(const CatalogRelation&)> onCreated;

    /// The new-table sheet's fields; nothing unless isCreating. A given schema replaces
    /// the placeholder relation and the schema of both designs.
    void updateNewTable(std::optional<QString> name, std::optional<QString> comment,
                        std::optional<CatalogSchema> schema);
    /// After a catalog load: takes the relation, and rebuilds the design when the draft
    /// has no pending change. Nothing without a catalog whose details are loaded.
    void reload(const CatalogRelation& relation);
    /// Makes `design` both baseline and draft; clears rejected types, the failure fields
    /// and the model's undo steps.
    void reset(const TableDesign& design);

    QList<Section> sections() const;
    QString sectionTitle(Section section) const;
    std::optional<int> sectionCount(Section section) const;
    /// The change statements of the draft, built afresh.
    QList<StructureSQL::Statement> statements() const;
    /// What must be fixed before a commit (cached by content token and transaction state).
    QList<StructureSQL::Problem> problems() const;
    /// The problem shown on a Name (isAboutType off) or Type (on) cell.
    std::optional<QString> problemMessage(const QUuid& columnID, Field field) const;
    bool keepsComments() const;
    bool isVirtualTable() const;
    bool canGenerateValues(const ColumnDesign& column) const;
    /// The key text of a column ("PK", "FK", "UNIQUE", joined with ", ").
    QString keyText(const ColumnDesign& column) const;

    /// "structure." + the field's name.
    static QString columnID(Field field);
    static QString fieldTitle(Field field);

    // ---- GridDataSource (the columns grid) ----
    int rowCount() const override;
    QList<GridColumn> columns() const override;
    GridCell cell(int row, int column) const override;
    GridCellState rowState(int row) const override;
    std::optional<QString> editText(int row, int column) const override;

    // ---- Edits and undo (StructureEdits.cpp) ----
    std::optional<QString> editBlockReason() const;
    std::optional<QString> cellBlockReason(int row, Field field) const;
    /// A cell editor opens: nothing (refusal set) when blocked, else the cell's text.
    std::optional<QString> editableText(int row, Field field);
    void setCellText(int row, Field field, const QString& text);
    std::optional<QList<GridChoice>> notNullChoices(int row, Field field) const;
    void chooseNotNull(int row, const std::optional<QString>& value);
    void setNotNull(const QUuid& id, const QString& actionName, bool on);
    void changeType(const QUuid& id, const QString& type);
    /// Starts the background type check of the column's new type.
    void checkType(const QUuid& id, const QString& type);
    enum class ValueField { defaultExpression, comment, conversion };
    void setColumnValue(const QUuid& id, const QString& actionName, const QString& text,
                        ValueField which);
    void setConversion(const QUuid& id, const QString& actionName, const QString& expression);
    void setIdentity(const QUuid& id, bool on);
    void addColumn();
    void dropColumns(const QSet<int>& rows);
    void revertColumn(const QUuid& id);
    void renameTable(const QString& text);
    void setTableComment(const QString& text);
    void dropIndex(const QUuid& id);
    void dropConstraint(const QUuid& id);
    /// The one edit transaction: applies `change` to the draft and registers its undo.
    void edit(const QString& actionName, const std::function<void(TableDesign&)>& change);
    /// The same for a change that alters only the columns with `ids` (neither adds, removes
    /// nor moves any) and the draft's other parts: its undo step keeps just those columns.
    void editColumns(const QString& actionName, const QList<QUuid>& ids,
                     const std::function<void(TableDesign&)>& change);
    void replaceDraft(const QString& actionName, const TableDesign& design);
    /// Undo and redo: puts `previous` back and registers the opposite step.
    void restoreDraft(const TableDesign& previous, const QString& actionName);
    static bool isFieldEdited(Field field, const ColumnDesign& draft, const ColumnDesign& loaded);
    void discardChanges() override;
    /// Whether a type text has the shape of a type name: words, quoted names, dots,
    /// array brackets and one parenthesised list of numbers or words after a word (MySQL
    /// also takes string literals there, for ENUM and SET). No ";", comment, stray
    /// parenthesis, top-level comma or query clause: such a text is never sent to a probe.
    static bool isTypeShaped(const QString& type, SQLDialect dialect);

    // ---- PendingEditsModel and commit (StructureCommit.cpp) ----
    DatabaseEngine engine() const override;
    CommitFraming transactionIndicator() const override;
    bool isInTransaction() const override;
    int64_t changeCount() const override;
    std::optional<QString> blockingMessage() const override;
    std::optional<CommitFailure> commitFailure() const override { return m_commitFailure; }
    bool isCommitting() const override { return m_isCommitting; }
    bool showReview() const override { return m_showReview; }
    void setShowReview(bool shown) override;
    Review reviewStatements() const override;
    QStringList preTransactionStatements() const override;
    QStringList postCommitStatements() const override;
    QStringList finalStatements() const override;
    bool isAtomic() const override;
    QString commitNote() const override;
    /// Reviews, refuses or runs the change; suspends while the session works.
    QCoro::Task<void> commit();

signals:
    /// Anything the model shows changed.
    void changed();

private:
    /// What one undo step puts back: the whole previous draft, or (allColumns off) the
    /// draft's other parts and the previous versions of the columns an edit changed.
    /// Whole copies made every edit of a wide table copy all its columns.
    struct DraftStep {
        TableDesign design; ///< without columns unless allColumns
        bool allColumns = true;
        QList<ColumnDesign> columns; ///< found by id
    };
    void applyEdit(const QString& actionName, DraftStep step,
                   const std::function<void(TableDesign&)>& change);
    void restoreStep(const DraftStep& step, const QString& actionName);
    void registerStep(DraftStep step, const QString& actionName);

    template <typename T>
    void store(T& field, T value);
    /// Raises the content token; `rows` names the rows whose texts changed, when known.
    void bump(std::optional<QList<int>> rows = std::nullopt);
    void watchSession();
    void setCommitFailure(std::optional<CommitFailure> failure);
    void setCommitting(bool on);
    void removeUndoSteps();
    int rowOf(const QUuid& id) const;
    /// The loaded column with `id`, found through m_originalRows; null for a new column.
    const ColumnDesign* loadedColumn(const QUuid& id) const;
    void setOriginal(const TableDesign& design);
    void applyTypeAnswer(const QUuid& id, const QString& type, std::optional<QString> name,
                         std::optional<PGError> error);
    std::optional<QString> uncarriedReason() const;
    QCoro::Task<void> reloadAfterCommit();

    std::shared_ptr<DatabaseSession> m_session;
    CatalogRelation m_relation;
    TableDesign m_original;
    /// Row of each loaded column by id: a wide table's cells find their loaded column
    /// without a scan.
    QHash<QUuid, qsizetype> m_originalRows;
    TableDesign m_draft;
    Section m_section = Section::columns;
    bool m_isCommitting = false;
    std::optional<CommitFailure> m_commitFailure;
    std::optional<StructureSQL::Statement::Target> m_failedTarget;
    bool m_showReview = false;
    std::optional<QString> m_refusal;
    std::optional<QString> m_notice;
    QHash<QUuid, RejectedValue> m_rejectedTypes;
    std::optional<QUuid> m_conversionColumn;
    int m_commitRequest = 0;
    bool m_isAddingIndex = false;
    bool m_isAddingConstraint = false;
    std::optional<GridPosition> m_focused;
    GridIndexSet m_selectedRows;
    std::optional<GridFocusRequest> m_requestedFocus;
    int64_t m_contentToken = 0;
    std::optional<GridChangedRows> m_changedRows;
    QPointer<UndoManager> m_undoManager;
    bool m_isCreating = false;

    struct ProblemCache {
        int64_t token = 0;
        CommitFraming indicator{};
        QList<StructureSQL::Problem> problems;
        /// Each column's first Name and Type problem: every painted cell asks.
        QHash<QUuid, std::pair<std::optional<QString>, std::optional<QString>>> byColumn;
    };
    const ProblemCache& problemCache() const;
    mutable std::optional<ProblemCache> m_cachedProblems;
    /// The catalog's key labels of the table's columns by number, for one catalog and
    /// relation: measuring the grid's widths reads every key cell of its first rows.
    struct KeyTextCache {
        std::weak_ptr<const Catalog> catalog;
        OID relation{};
        bool listed = false; ///< the catalog has a constraint list for the relation
        QHash<qint16, QString> texts;
    };
    mutable std::optional<KeyTextCache> m_cachedKeyTexts;
    /// Token and value of hasChanges() and changeCount().
    mutable std::optional<std::pair<int64_t, bool>> m_cachedHasChanges;
    mutable std::optional<std::pair<int64_t, int64_t>> m_cachedChangeCount;
};

} // namespace velto
