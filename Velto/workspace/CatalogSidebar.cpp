#include "Velto/workspace/CatalogSidebar.h"

#include "Velto/workspace/PaletteEntries.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace velto {

namespace {
constexpr int relationRole = Qt::UserRole + 1;
constexpr int savedRole = Qt::UserRole + 2;
constexpr int nameRole = Qt::UserRole + 3;

QString kindSymbol(RelationKind kind) {
    switch (kind) {
    case RelationKind::partitionedTable:
        return QStringLiteral("square.split.2x2");
    case RelationKind::view:
        return QStringLiteral("eye");
    case RelationKind::materializedView:
        return QStringLiteral("square.stack.3d.up");
    case RelationKind::foreignTable:
        return QStringLiteral("globe");
    case RelationKind::sequence:
        return QStringLiteral("number");
    default:
        return QStringLiteral("tablecells");
    }
}
} // namespace

CatalogSidebar::CatalogSidebar(WorkspaceModel& model, OpenRelation open, QWidget* parent)
    : QWidget(parent), m_model(model), m_open(std::move(open)) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(220);
    setMaximumWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setClearButtonEnabled(true);
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    column->addWidget(m_filter);
    column->addWidget(m_tree);
    connect(m_filter, &QLineEdit::textChanged, this, &CatalogSidebar::rebuild);
    connect(m_tree, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) { activate(item); });
    connect(m_model.session().get(), &DatabaseSession::catalogChanged, this,
            &CatalogSidebar::rebuild);
    // The selected schema opens when the model settles on one after connecting.
    connect(&m_model, &WorkspaceModel::selectedSchemaChanged, this, &CatalogSidebar::rebuild);
    connect(&m_model, &WorkspaceModel::tabsChanged, this, [this] {
        // A saved query may have been added or renamed.
        rebuild();
    });
    rebuild();
}

void CatalogSidebar::rebuild() {
    m_tree->clear();
    const QString filter = m_filter->text().trimmed();
    if (const auto& catalog = m_model.session()->catalog()) {
        for (const CatalogSchema& schema : catalog->schemas) {
            QList<QTreeWidgetItem*> children;
            for (const CatalogRelation& r : catalog->relationsInSchema(schema.oid, false)) {
                if (!filter.isEmpty() && !PaletteEntries::score(filter, r.name)) {
                    continue;
                }
                auto* item = new QTreeWidgetItem({r.name});
                item->setIcon(0, SymbolIcon::icon(kindSymbol(r.kind)));
                item->setData(0, relationRole, QVariant::fromValue(qulonglong(r.oid)));
                item->setData(0, nameRole, r.schemaName + '.' + r.name);
                children.append(item);
            }
            if (children.isEmpty() && !filter.isEmpty()) {
                continue;
            }
            auto* top = new QTreeWidgetItem(m_tree, {schema.name});
            top->addChildren(children);
            top->setExpanded(schema.name == m_model.selectedSchema() || !filter.isEmpty());
        }
    }
    QList<QTreeWidgetItem*> saved;
    for (const auto& q : SavedQueries::queries(m_model.profileID())) {
        if (!filter.isEmpty() && !PaletteEntries::score(filter, q.name)) {
            continue;
        }
        auto* item = new QTreeWidgetItem({q.name});
        item->setIcon(0,
                      SymbolIcon::icon(QStringLiteral("chevron.left.forwardslash.chevron.right")));
        item->setData(0, savedRole, q.id);
        saved.append(item);
    }
    if (!saved.isEmpty()) {
        auto* top = new QTreeWidgetItem(m_tree, {QStringLiteral("Saved Queries")});
        top->addChildren(saved);
        top->setExpanded(true);
    }
}

QStringList CatalogSidebar::relationNames() const {
    QStringList out;
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = m_tree->topLevelItem(i);
        for (int j = 0; j < top->childCount(); ++j) {
            const QString name = top->child(j)->data(0, nameRole).toString();
            if (!name.isEmpty()) {
                out.append(name);
            }
        }
    }
    return out;
}

void CatalogSidebar::activate(QTreeWidgetItem* item) {
    if (!item) {
        return;
    }
    if (const QVariant saved = item->data(0, savedRole); saved.isValid()) {
        m_model.openSavedQuery(saved.toUuid());
        return;
    }
    const QVariant oid = item->data(0, relationRole);
    const auto& catalog = m_model.session()->catalog();
    if (!oid.isValid() || !catalog) {
        return;
    }
    auto it = catalog->relations.constFind(OID(oid.toULongLong()));
    if (it != catalog->relations.constEnd() && m_open) {
        m_open(*it);
    }
}

} // namespace velto
