#pragma once

// The sidebar of a workspace window: the loaded catalog's schemas, each with its sections
// (tables, views, materialized views, sequences, functions, types) of the objects the
// catalog holds, then the installed extensions and the connection's saved queries, all
// filtered by a search field. A click on a relation opens it as the window's preview tab,
// a double click (or Return) as a lasting one; a double click on a routine, type or
// extension shows its definition, on a saved query opens it. An object's menu shows or
// copies its definition and asks for a drop, truncate, rename or refresh; a saved query's
// asks for a rename or deletion; schema and section menus start new objects. While the
// last catalog load failed, its error shows above the tree with Try Again.

#include "Velto/workspace/SidebarTarget.h"
#include "VeltoCore/catalog/CatalogListing.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/structure/SchemaAction.h"

#include <QHash>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace velto {

class ErrorStateView;
class WorkspaceModel;

class CatalogSidebar : public QWidget {
    Q_OBJECT
public:
    /// Opens a relation as a table tab: a lasting one when `permanent`, else the preview.
    using OpenRelation = std::function<void(const CatalogRelation&, bool permanent)>;
    CatalogSidebar(WorkspaceModel& model, OpenRelation open, QWidget* parent = nullptr);

    QLineEdit* filterField() const { return m_filter; }
    QTreeWidget* tree() const { return m_tree; }
    /// The failed load's error with its Try Again; null while the last load did not fail.
    ErrorStateView* loadError() const { return m_error; }
    /// Fills the tree anew from the session's catalog listing: a small catalog at once, a big
    /// one a frame's worth at a time, schema by schema, so the first schema shows while the
    /// rest is added. A newer rebuild drops what an older one had left to do.
    void rebuild();
    /// True while a rebuild has rows left to add (tests).
    bool isFilling() const { return bool(m_listing); }
    /// The relations shown, "schema.name" in order (tests).
    QStringList relationNames() const;
    /// What the row stands for; none for schema rows and for null.
    std::optional<SidebarTarget> target(const QTreeWidgetItem* item) const;
    /// The first row that stands for the target, in tree order; null when none does.
    QTreeWidgetItem* rowFor(const SidebarTarget& target) const;
    /// Opens the item as a double click does.
    void activate(QTreeWidgetItem* item);
    /// Opens the item as a single click does: a relation becomes the preview tab.
    void preview(QTreeWidgetItem* item);
    /// The context menu of a row, filled for it (empty for rows without one); the caller
    /// owns it.
    QMenu* menuFor(QTreeWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int schemaSectionCount = 6;

    /// Adds rows (and frees the items of the last fill) until the step's budget is spent;
    /// then asks for another step, or adds the extensions and saved queries when done.
    void fillStep(bool whole);
    /// fillStep(false) on a later turn, unless a newer rebuild came first.
    void scheduleStep();
    /// The current schema's row, made when first needed.
    QTreeWidgetItem* schemaItem();
    /// The current schema's row of a section, made in section order when first needed.
    QTreeWidgetItem* sectionItem(int index);
    void addExtensions();
    void addSavedQueries();
    /// Puts the saved queries in again after the store changed, unless a fill will.
    void refreshSavedQueries();
    /// Shows or hides the load error as the session's catalog state says.
    void followLoadState();
    void addObjectItems(QMenu& menu, const SchemaObject& object);
    void addNewItems(QMenu& menu, const QString& schema,
                     std::optional<SidebarSection> only = std::nullopt);
    void addSavedQueryItems(QMenu& menu, const QUuid& id);

    WorkspaceModel& m_model;
    OpenRelation m_open;
    QVBoxLayout* m_column;
    QLineEdit* m_filter;
    QTreeWidget* m_tree;
    ErrorStateView* m_error = nullptr;
    QTreeWidgetItem* m_savedItem = nullptr; ///< the "Saved Queries" row, when shown
    // The fill under way: its listing (null when none), the catalog its routines and types
    // come from, the filter and the place.
    std::shared_ptr<const CatalogListing> m_listing;
    std::shared_ptr<const Catalog> m_catalog;
    QHash<QString, QList<qsizetype>> m_functionsBySchema; ///< indexes into functions
    QHash<QString, QList<qsizetype>> m_typesBySchema;     ///< indexes into types
    QString m_foldedFilter;
    qsizetype m_schema = 0;
    int m_phase = 0; ///< of the current schema: 0 relations, 1 functions, 2 types
    qsizetype m_index = 0;
    QTreeWidgetItem* m_schemaItem = nullptr;
    std::array<QTreeWidgetItem*, schemaSectionCount> m_sectionItems{};
    bool m_expandSchema = false; ///< whether m_schemaItem opens once it is whole
    quint64 m_fill = 0;          ///< raised by every rebuild; a step of an older one does nothing
    QList<QTreeWidgetItem*> m_retired;            ///< the last fill's items, freed a step at a time
    std::weak_ptr<const CatalogListing> m_filled; ///< what the tree shows, once it is whole
};

} // namespace velto
