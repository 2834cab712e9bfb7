#pragma once

// The indexes, constraints and triggers sections of the structure tab. The index and
// constraint rows show the draft, so pending changes show in place (new, will be dropped,
// dropped with a column, failed in the last commit), each with one drop, restore or remove
// action; the trigger rows come from the loaded catalog and open editable scripts in query
// tabs. Each section follows the model's changed signal. Main thread only.

#include "Velto/structure/StructureBlocks.h"

#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/catalog/CatalogTrigger.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

namespace velto {

class StructureModel;
class WorkspaceModel;

class StructureList : public QWidget {
    Q_OBJECT
public:
    enum class Kind { indexes, constraints, triggers };

    StructureList(Kind kind, StructureModel& model, WorkspaceModel& workspace,
                  QWidget* parent = nullptr);

    void refresh();
    ItemList* list() const { return m_list; }
    /// The "No indexes." line while it shows.
    QLabel* emptyNote() const { return m_empty; }
    /// The rows as they are now.
    QList<ItemList::Entry> entries() const;

    /// The script that replaces a trigger, for the relation's dialect: PostgreSQL 14 and
    /// later (`serverVersion`) CREATE OR REPLACE, except for a constraint trigger, which
    /// has no such form; otherwise DROP TRIGGER (qualified with the relation's schema on
    /// MySQL and SQL Server, whose CREATE TRIGGER starts a batch after "GO") then the
    /// definition.
    static QString triggerScript(const CatalogRelation& relation, const CatalogTrigger& trigger,
                                 std::optional<qint64> serverVersion);
    /// The catalog's triggers of the relation; none without a catalog.
    static QList<CatalogTrigger> triggersOf(const StructureModel& model);

private:
    QList<ItemList::Entry> indexEntries() const;
    QList<ItemList::Entry> constraintEntries() const;
    QList<ItemList::Entry> triggerEntries() const;
    void add();

    Kind m_kind;
    QPointer<StructureModel> m_model;
    QPointer<WorkspaceModel> m_workspace;
    ItemList* m_list;
    QLabel* m_empty;
};

} // namespace velto
