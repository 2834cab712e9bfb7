#pragma once

// The sidebar of a workspace window: the loaded catalog's schemas with their tables,
// views and other relations, filtered by a search field, then the connection's saved
// queries. Activating a relation opens it (a table tab, or a query on it where table tabs
// have no view); activating a saved query opens it in a query tab. A relation's menu shows
// or copies its definition and asks for a drop, truncate, rename or refresh; a schema's
// menu starts new objects in it.

#include "VeltoCore/catalog/CatalogListing.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/structure/SchemaAction.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace velto {

class WorkspaceModel;

class CatalogSidebar : public QWidget {
    Q_OBJECT
public:
    using OpenRelation = std::function<void(const CatalogRelation&)>;
    CatalogSidebar(WorkspaceModel& model, OpenRelation open, QWidget* parent = nullptr);

    QLineEdit* filterField() const { return m_filter; }
    QTreeWidget* tree() const { return m_tree; }
    /// Fills the tree anew from the session's catalog listing: a small catalog at once, a big
    /// one a frame's worth at a time, schema by schema, so the first schema shows while the
    /// rest is added. A newer rebuild drops what an older one had left to do.
    void rebuild();
    /// True while a rebuild has relations left to add (tests).
    bool isFilling() const { return bool(m_listing); }
    /// The relations shown, "schema.name" in order (tests).
    QStringList relationNames() const;
    /// Opens the item as a double click does.
    void activate(QTreeWidgetItem* item);
    /// The context menu of a row, filled for it (empty for rows without one); the caller
    /// owns it.
    QMenu* menuFor(QTreeWidgetItem* item);

private:
    /// Adds relations (and frees the items of the last fill) until the step's budget is
    /// spent; then asks for another step, or adds the saved queries when done.
    void fillStep(bool whole);
    /// fillStep(false) on a later turn, unless a newer rebuild came first.
    void scheduleStep();
    void addSavedQueries();
    void addObjectItems(QMenu& menu, const SchemaObject& object);
    void addNewItems(QMenu& menu, const QString& schema);

    WorkspaceModel& m_model;
    OpenRelation m_open;
    QLineEdit* m_filter;
    QTreeWidget* m_tree;
    // The fill under way: its listing (null when none), filter and place.
    std::shared_ptr<const CatalogListing> m_listing;
    QString m_foldedFilter;
    qsizetype m_schema = 0;
    qsizetype m_relation = 0;
    QTreeWidgetItem* m_schemaItem = nullptr;
    bool m_expandSchema = false; ///< whether m_schemaItem opens once it is whole
    quint64 m_fill = 0;          ///< raised by every rebuild; a step of an older one does nothing
    QList<QTreeWidgetItem*> m_retired;            ///< the last fill's items, freed a step at a time
    std::weak_ptr<const CatalogListing> m_filled; ///< what the tree shows, once it is whole
};

} // namespace velto
