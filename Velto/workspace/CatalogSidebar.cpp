#include "Velto/workspace/CatalogSidebar.h"
#include "VeltoUI/style/StyleWidgets.h"

#include "Velto/workspace/PaletteEntries.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {
constexpr int relationRole = Qt::UserRole + 1;
constexpr int savedRole = Qt::UserRole + 2;
constexpr int nameRole = Qt::UserRole + 3;
constexpr int schemaRole = Qt::UserRole + 4;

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
    m_filter = searchField(QStringLiteral("Filter"), this);
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    // Every row is one line: the view lays out tens of thousands without measuring each.
    m_tree->setUniformRowHeights(true);
    column->addWidget(m_filter);
    column->addWidget(m_tree);
    connect(m_filter, &QLineEdit::textChanged, this, &CatalogSidebar::rebuild);
    connect(m_tree, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) { activate(item); });
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = menuFor(m_tree->itemAt(at));
        if (!menu->isEmpty()) {
            menu->popup(m_tree->viewport()->mapToGlobal(at));
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        if (menu->isEmpty()) {
            delete menu;
        }
    });
    connect(m_model.session().get(), &DatabaseSession::catalogChanged, this, [this] {
        // A PostgreSQL load publishes its details with the overview's listing: the
        // relations shown stay as they are.
        const auto listing = m_model.session()->catalogListing();
        if (!listing || listing != m_filled.lock()) {
            rebuild();
        }
    });
    // The selected schema opens when the model settles on one after connecting.
    connect(&m_model, &WorkspaceModel::selectedSchemaChanged, this, &CatalogSidebar::rebuild);
    connect(&m_model, &WorkspaceModel::tabsChanged, this, [this] {
        // A saved query may have been added or renamed.
        rebuild();
    });
    rebuild();
}

namespace {
/// A catalog this small fills in one go: tests and small databases see it at once.
constexpr qsizetype wholeFillLimit = 2000;
/// A step's share of a 16 ms frame.
constexpr qint64 stepBudgetNanoseconds = 6'000'000;
} // namespace

void CatalogSidebar::rebuild() {
    ++m_fill;
    // Deleting tens of thousands of items takes longer than a frame: detach them now, free
    // them over the next steps.
    for (QTreeWidgetItem* top : m_tree->invisibleRootItem()->takeChildren()) {
        m_retired.append(top->takeChildren());
        m_retired.append(top);
    }
    releaseOffMainThread(std::move(m_listing));
    m_filled.reset();
    m_listing = m_model.session()->catalogListing();
    m_foldedFilter = m_filter->text().trimmed().toCaseFolded();
    m_schema = 0;
    m_relation = 0;
    m_schemaItem = nullptr;
    if (!m_listing) {
        qDeleteAll(m_retired);
        m_retired.clear();
        addSavedQueries();
        return;
    }
    if (m_listing->relationCount <= wholeFillLimit) {
        fillStep(true);
        return;
    }
    // A catalog's arrival rebuilds more than once in one turn (the catalog, then the schema
    // it selects): the first step waits for the turn's end, so they make one fill, not one
    // frame's worth each.
    scheduleStep();
}

void CatalogSidebar::scheduleStep() {
    // Queued at normal priority, so it runs before the low-priority repaint of the emptied tree.
    QMetaObject::invokeMethod(
        this,
        [this, fill = m_fill] {
            if (fill == m_fill) {
                fillStep(false);
            }
        },
        Qt::QueuedConnection);
}

void CatalogSidebar::fillStep(bool whole) {
    QElapsedTimer clock;
    clock.start();
    const auto spent = [&] { return !whole && clock.nsecsElapsed() > stepBudgetNanoseconds; };
    for (int n = 0; !m_retired.isEmpty(); ++n) {
        if (n % 256 == 0 && spent()) {
            break;
        }
        delete m_retired.takeLast();
    }
    QHash<int, QIcon> icons;
    const auto iconFor = [&icons](RelationKind kind) {
        auto it = icons.find(int(kind));
        if (it == icons.end()) {
            it = icons.insert(int(kind), SymbolIcon::icon(kindSymbol(kind)));
        }
        return *it;
    };
    const bool filtering = !m_foldedFilter.isEmpty();
    while (m_listing && m_schema < m_listing->schemas.size() && !spent()) {
        const CatalogListing::Schema& schema = m_listing->schemas[m_schema];
        QList<QTreeWidgetItem*> children;
        const qsizetype end = std::min(schema.relations.size(), m_relation + 512);
        for (; m_relation < end; ++m_relation) {
            const CatalogRelation& r = schema.relations[m_relation];
            if (filtering &&
                !PaletteEntries::scoreFolded(m_foldedFilter, schema.foldedNames[m_relation])) {
                continue;
            }
            auto* item = new QTreeWidgetItem({r.name});
            item->setIcon(0, iconFor(r.kind));
            item->setData(0, relationRole, QVariant::fromValue(qulonglong(r.oid)));
            item->setData(0, nameRole, r.schemaName + '.' + r.name);
            children.append(item);
        }
        const bool schemaDone = m_relation >= schema.relations.size();
        if (!m_schemaItem && (!children.isEmpty() || (schemaDone && !filtering))) {
            m_schemaItem = new QTreeWidgetItem(m_tree, {schema.schema.name});
            m_schemaItem->setData(0, schemaRole, schema.schema.name);
            m_expandSchema = schema.schema.name == m_model.selectedSchema() || filtering;
            // Rows added below an open item lay out every open row again, a frame's worth
            // at 20,000: a schema filled over several steps opens once it is whole.
            if (whole) {
                m_schemaItem->setExpanded(m_expandSchema);
            }
        }
        if (m_schemaItem) {
            m_schemaItem->addChildren(children);
        }
        if (schemaDone && m_schemaItem && !whole) {
            m_schemaItem->setExpanded(m_expandSchema);
        }
        if (schemaDone) {
            ++m_schema;
            m_relation = 0;
            m_schemaItem = nullptr;
        }
    }
    if (m_listing && m_schema >= m_listing->schemas.size()) {
        m_filled = m_listing;
        releaseOffMainThread(std::move(m_listing));
        addSavedQueries();
    }
    if (m_listing || !m_retired.isEmpty()) {
        scheduleStep();
    }
}

void CatalogSidebar::addSavedQueries() {
    const QString filter = m_filter->text().trimmed();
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

QMenu* CatalogSidebar::menuFor(QTreeWidgetItem* item) {
    auto* menu = new QMenu(this);
    if (!item || m_model.session()->profile().engine() == DatabaseEngine::redis) {
        if (item && item->data(0, schemaRole).isValid()) {
            addNewItems(*menu, item->data(0, schemaRole).toString());
        }
        return menu;
    }
    if (const QVariant oid = item->data(0, relationRole); oid.isValid()) {
        if (auto object = m_model.schemaObject({SidebarTarget::Relation{OID(oid.toULongLong())}})) {
            addObjectItems(*menu, *object);
        }
    } else if (const QVariant schema = item->data(0, schemaRole); schema.isValid()) {
        addNewItems(*menu, schema.toString());
    }
    return menu;
}

void CatalogSidebar::addObjectItems(QMenu& menu, const SchemaObject& object) {
    WorkspaceModel* model = &m_model;
    const CatalogRelation* relation = object.asRelation();
    const CatalogFunction* function = object.asFunction();
    const bool isView = relation && relation->kind == RelationKind::view;
    const bool isAggregate = function && function->kind == FunctionKind::aggregate;
    // Views and routines are changed by editing their text; the rest is shown.
    const bool edits = isView || (function && !isAggregate);
    menu.addAction(edits ? QStringLiteral("Edit Definition") : QStringLiteral("Show Definition"),
                   model, [model, object] { model->showDefinition(object); });
    menu.addAction(QStringLiteral("Copy CREATE Statement"), model,
                   [model, object] { model->copyDefinition(object); });
    menu.addSeparator();

    const DatabaseEngine engine = model->session()->profile().engine();
    const bool connected = model->session()->state() == DatabaseSession::State::connected();
    const auto request = [&menu, model, object, connected](const QString& title,
                                                           SchemaAction::Kind kind) {
        QAction* action = menu.addAction(title, model, [model, object, kind] {
            model->setPendingSchemaAction(SchemaAction::make(kind, object));
        });
        action->setEnabled(connected);
    };
    const bool renames =
        !relation ? !(function && engine == DatabaseEngine::mysql)
                  : engine == DatabaseEngine::postgres || relation->kind == RelationKind::table;
    if (renames) {
        request(QStringLiteral("Rename…"), SchemaAction::Kind::rename);
    }
    if (relation && RelationKinds::isTable(relation->kind)) {
        request(QStringLiteral("Truncate…"), SchemaAction::Kind::truncate);
    }
    if (relation && relation->kind == RelationKind::materializedView) {
        request(QStringLiteral("Refresh…"), SchemaAction::Kind::refresh);
    }
    request(QStringLiteral("Drop…"), SchemaAction::Kind::drop);
    if (relation && engine == DatabaseEngine::postgres && RelationKinds::isTable(relation->kind)) {
        menu.addSeparator();
        QAction* backUp = menu.addAction(
            QStringLiteral("Back Up Table…"), model,
            [model, schema = relation->schemaName, name = relation->name] {
                model->setBackupRequest(BackupRequest{QUuid::createUuid(), {{schema, name}}});
            });
        backUp->setEnabled(connected);
    }
}

void CatalogSidebar::addNewItems(QMenu& menu, const QString& schema) {
    WorkspaceModel* model = &m_model;
    const DatabaseEngine engine = model->session()->profile().engine();
    QList<std::pair<QString, SidebarSection>> items;
    switch (engine) {
    case DatabaseEngine::postgres:
        items = {{QStringLiteral("New Table…"), SidebarSection::tables},
                 {QStringLiteral("New View"), SidebarSection::views},
                 {QStringLiteral("New Materialized View"), SidebarSection::materializedViews},
                 {QStringLiteral("New Sequence"), SidebarSection::sequences},
                 {QStringLiteral("New Function"), SidebarSection::functions},
                 {QStringLiteral("New Type"), SidebarSection::types},
                 {QStringLiteral("New Extension"), SidebarSection::extensions}};
        break;
    case DatabaseEngine::redis:
        items = {{QStringLiteral("New Keys"), SidebarSection::tables}};
        break;
    case DatabaseEngine::mongodb:
        items = {{QStringLiteral("New Collection…"), SidebarSection::tables},
                 {QStringLiteral("New View"), SidebarSection::views}};
        break;
    case DatabaseEngine::mssql:
        items = {{QStringLiteral("New Table…"), SidebarSection::tables},
                 {QStringLiteral("New View"), SidebarSection::views},
                 {QStringLiteral("New Procedure"), SidebarSection::functions}};
        break;
    default:
        items = {{QStringLiteral("New Table…"), SidebarSection::tables},
                 {QStringLiteral("New View"), SidebarSection::views}};
    }
    items.append({QStringLiteral("New Query"), SidebarSection::queries});
    for (const auto& [title, section] : items) {
        menu.addAction(title, model, [model, schema, section = section] {
            model->setSelectedSchema(schema);
            model->newObject(section);
        });
    }
}

} // namespace velto
