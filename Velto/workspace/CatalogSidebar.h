#pragma once

// The sidebar of a workspace window: the loaded catalog's schemas with their tables,
// views and other relations, filtered by a search field, then the connection's saved
// queries. Activating a relation opens it (a table tab, or a query on it where table tabs
// have no view); activating a saved query opens it in a query tab.

#include "VeltoCore/catalog/CatalogRelation.h"

#include <QWidget>

#include <functional>

class QLineEdit;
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
    void rebuild();
    /// The relations shown, "schema.name" in order (tests).
    QStringList relationNames() const;
    /// Opens the item as a double click does.
    void activate(QTreeWidgetItem* item);

private:
    WorkspaceModel& m_model;
    OpenRelation m_open;
    QLineEdit* m_filter;
    QTreeWidget* m_tree;
};

} // namespace velto
