/*
 * Shows a session's schemas, their objects, the extensions and the saved queries as one filterable
 * tree, and turns clicks, keys and menu choices into calls on the workspace model. A new catalog,
 * filter text or selected schema leads to rebuild, which empties the tree and restarts the fill.
 * fillStep then makes rows in time-limited batches and queues itself again until the listing is
 * used up and the old rows are freed. Rows carry their identity as item data, which target turns
 * back into a SidebarTarget. Saved queries go in last and can be refreshed alone once a fill has
 * ended.
 */
#include "Velto/workspace/CatalogSidebar.h"
#include "VeltoUI/style/StyleWidgets.h"

#include "Velto/workspace/PaletteEntries.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/catalog/OffMainThread.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "VeltoCore/savedqueries/SavedQueryChanges.h"
#include "VeltoUI/states/ErrorStateView.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

/// What a row is; its data under the roles below says which one.
enum class Row { schema, section, relation, function, type, extension, savedQuery };

// A role that a row does not set reads back as an invalid QVariant, so its string is empty and its
// number 0. relationNames relies on this to pass over rows without a name.
constexpr int rowRole = Qt::UserRole + 1;     ///< Row
constexpr int keyRole = Qt::UserRole + 2;     ///< oid, extension name or saved query id
constexpr int nameRole = Qt::UserRole + 3;    ///< "schema.name" of a relation row
constexpr int schemaRole = Qt::UserRole + 4;  ///< the schema of schema and section rows
constexpr int sectionRole = Qt::UserRole + 5; ///< the SidebarSection of section rows

// An item without rowRole would read as 0, which is Row::schema, so code that makes a row must set
// the role.
Row rowOf(const QTreeWidgetItem* item) {
    return Row(item->data(0, rowRole).toInt());
}

/// A schema's sections in the order they show; SidebarSection's first six cases.
int sectionIndex(RelationKind kind) {
    // Partitioned and foreign tables take the default and share a section with plain tables;
    // kindSymbol still gives them icons of their own.
    switch (kind) {
    case RelationKind::view:
        return int(SidebarSection::views);
    case RelationKind::materializedView:
        return int(SidebarSection::materializedViews);
    case RelationKind::sequence:
        return int(SidebarSection::sequences);
    default:
        return int(SidebarSection::tables);
    }
}

QString sectionTitle(SidebarSection section, DatabaseEngine engine) {
    switch (section) {
    case SidebarSection::tables:
        return engine == DatabaseEngine::mongodb ? QStringLiteral("Collections")
               : engine == DatabaseEngine::redis ? QStringLiteral("Keys")
                                                 : QStringLiteral("Tables");
    case SidebarSection::views:
        return QStringLiteral("Views");
    case SidebarSection::materializedViews:
        return QStringLiteral("Materialized Views");
    case SidebarSection::sequences:
        return QStringLiteral("Sequences");
    case SidebarSection::functions:
        return QStringLiteral("Functions");
    case SidebarSection::types:
        return QStringLiteral("Types");
    case SidebarSection::extensions:
        return QStringLiteral("Extensions");
    case SidebarSection::queries:
        return QStringLiteral("Saved Queries");
    }
    // Reached only by a value that matches no case above. Without a default label, a compiler can
    // warn when the enum gains a case.
    return QString();
}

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

// Extensions and saved queries pass an empty schema, which tells addNewItems to leave the selected
// schema alone. The item comes back without a parent, so the caller has to put it into the tree.
QTreeWidgetItem* sectionRow(SidebarSection section, DatabaseEngine engine, const QString& schema) {
    auto* item = new QTreeWidgetItem({sectionTitle(section, engine)});
    item->setData(0, rowRole, int(Row::section));
    item->setData(0, sectionRole, int(section));
    item->setData(0, schemaRole, schema);
    QFont font = item->font(0);
    font.setBold(true);
    item->setFont(0, font);
    return item;
}

/// A routine's row names its arguments: overloads share a name.
QString functionTitle(const CatalogFunction& f) {
    return f.name + u'(' + f.arguments + u')';
}

// Lets a plain slot start a coroutine it cannot await; the result is dropped. The continuation
// hangs on qApp, not on the sidebar, so closing the sidebar does not matter to it.
template <typename Task>
void detach(Task task) {
    QCoro::connect(std::move(task), qApp, [] {});
}

} // namespace

// The model must outlive the sidebar and must already have a session, because the session's
// signals are connected here and the closing rebuild reads it.
CatalogSidebar::CatalogSidebar(WorkspaceModel& model, OpenRelation open, QWidget* parent)
    : QWidget(parent), m_model(model), m_open(std::move(open)) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(220);
    setMaximumWidth(420);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(6, 6, 6, 6);
    m_filter = searchField(QStringLiteral("Filter"), this);
    m_tree = new QTreeWidget(this);
    m_tree->setAccessibleName(QStringLiteral("Database objects"));
    m_tree->setHeaderHidden(true);
    m_tree->setFrameShape(QFrame::NoFrame);
    // Every row is one line: the view lays out tens of thousands without measuring each.
    m_tree->setUniformRowHeights(true);
    m_tree->setTextElideMode(Qt::ElideMiddle);
    m_tree->installEventFilter(this);
    m_column->addWidget(m_filter);
    m_column->addWidget(m_tree, 1);
    connect(m_filter, &QLineEdit::textChanged, this, &CatalogSidebar::rebuild);
    // Clicks and double clicks, not "activation": a style that activates on a single click
    // would open every clicked table as a lasting tab. Return is handled in eventFilter.
    connect(m_tree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item, int) { preview(item); });
    // The first click of a double click has already run preview by the time this runs, so a
    // relation is previewed before it is opened to stay.
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { activate(item); });
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        // menuFor hands over a new menu each time. An empty one is deleted at once; for the other,
        // popup returns before the user has chosen, so it is left to free itself on closing.
        QMenu* menu = menuFor(m_tree->itemAt(at));
        if (menu->isEmpty()) {
            delete menu;
            return;
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(m_tree->viewport()->mapToGlobal(at));
    });
    DatabaseSession* session = m_model.session().get();
    connect(session, &DatabaseSession::catalogChanged, this, [this] {
        // A PostgreSQL load publishes its details with the overview's listing: the
        // relations shown stay as they are.
        const auto listing = m_model.session()->catalogListing();
        // m_filled names the listing whose fill has ended and is empty during a fill, so a change
        // that arrives midway starts over. Without a listing the rebuild clears the tree.
        if (!listing || listing != m_filled.lock()) {
            rebuild();
        }
    });
    // These signals touch the error view alone. followLoadState reads the whole state afresh, so
    // it does not matter which of them fired or in what order.
    for (auto signal :
         {&DatabaseSession::catalogErrorChanged, &DatabaseSession::isLoadingCatalogChanged,
          &DatabaseSession::stateChanged, &DatabaseSession::isReconnectingChanged}) {
        connect(session, signal, this, &CatalogSidebar::followLoadState);
    }
    // The selected schema opens when the model settles on one after connecting.
    connect(&m_model, &WorkspaceModel::selectedSchemaChanged, this, &CatalogSidebar::rebuild);
    // A query saved, renamed or deleted in any window of the connection. Queued: the store
    // may be written from a handler of this tree's own rows.
    connect(
        &SavedQueryChanges::shared(), &SavedQueryChanges::changed, this,
        [this](const QUuid& profileID) {
            // The notifier is shared by all profiles, so changes to another connection's queries
            // are dropped here.
            if (profileID == m_model.profileID()) {
                refreshSavedQueries();
            }
        },
        Qt::QueuedConnection);
    // The session may already hold a catalog or an error, for which no further signal need come,
    // so both are read once now.
    rebuild();
    followLoadState();
}

namespace {
/// A catalog this small fills in one go: tests and small databases see it at once.
constexpr qsizetype wholeFillLimit = 2000;
/// A step's share of a 16 ms frame.
constexpr qint64 stepBudgetNanoseconds = 6'000'000;
/// Rows made between two looks at the clock.
constexpr qsizetype rowsPerBatch = 512;
} // namespace

// Empties the tree and sets the fill back to the first schema. Raising m_fill turns steps that are
// already queued into no-ops, so two fills never add rows to the same tree.
void CatalogSidebar::rebuild() {
    ++m_fill;
    // Deleting tens of thousands of items takes longer than a frame: detach them now, free
    // them over the next steps, leaves first so that no deletion frees a whole branch.
    for (QTreeWidgetItem* top : m_tree->invisibleRootItem()->takeChildren()) {
        // Rows are at most three deep: schema, section, object. Once its children are taken, an
        // item stands alone, so deleting it later costs one row's work whatever the order.
        for (QTreeWidgetItem* child : top->takeChildren()) {
            m_retired.append(child->takeChildren());
            m_retired.append(child);
        }
        m_retired.append(top);
    }
    // The saved queries heading has just gone to m_retired with the other top rows. Were the
    // pointer kept, refreshSavedQueries would delete the item a second time.
    m_savedItem = nullptr;
    releaseOffMainThread(std::move(m_listing));
    releaseOffMainThread(std::move(m_catalog));
    m_filled.reset();
    m_functionsBySchema.clear();
    m_typesBySchema.clear();
    m_listing = m_model.session()->catalogListing();
    // Listing and catalog are taken together and held until the fill ends. The indexes gathered
    // below and the position between steps refer to this pair, even if the session publishes a
    // newer one meanwhile.
    m_catalog = m_listing ? m_model.session()->catalog() : nullptr;
    // Folded once here, to be compared with names that are folded too. A filter of spaces alone
    // trims to nothing and counts as no filter.
    m_foldedFilter = m_filter->text().trimmed().toCaseFolded();
    // These three are the fill's position, kept between steps: the schema, the phase within it (0
    // relations, 1 functions, 2 types) and the next entry of that phase.
    m_schema = 0;
    m_phase = 0;
    m_index = 0;
    m_schemaItem = nullptr;
    m_sectionItems.fill(nullptr);
    // No step will follow without a listing, so the old rows are freed here, and the saved queries
    // are all the tree shows.
    if (!m_listing) {
        qDeleteAll(m_retired);
        m_retired.clear();
        addSavedQueries();
        return;
    }
    // Grouping by schema takes one pass. Searching the full list for each schema would, with 50
    // schemas and 10,000 functions, look at 500,000 entries instead of 10,000.
    for (qsizetype i = 0; i < m_catalog->functions.size(); ++i) {
        m_functionsBySchema[m_catalog->functions[i].schemaName].append(i);
    }
    for (qsizetype i = 0; i < m_catalog->types.size(); ++i) {
        m_typesBySchema[m_catalog->types[i].schemaName].append(i);
    }
    // The sum counts entries before filtering and leaves out extensions: 1,500 relations, 400
    // functions and 100 types make 2,000 and still fill at once, while one more type means steps.
    // A whole fill also frees all the retired rows without looking at the clock.
    if (m_listing->relationCount + m_catalog->functions.size() + m_catalog->types.size() <=
        wholeFillLimit) {
        fillStep(true);
        return;
    }
    // A catalog's arrival rebuilds more than once in one turn (the catalog, then the schema
    // it selects): the first step waits for the turn's end, so they make one fill, not one
    // frame's worth each.
    scheduleStep();
}

// Queues one time-limited step and goes back to the event loop, so that input is handled between
// steps. With the sidebar as the context object, the call is dropped if the sidebar is destroyed
// first.
void CatalogSidebar::scheduleStep() {
    // Queued at normal priority, so it runs before the low-priority repaint of the emptied tree.
    QMetaObject::invokeMethod(
        this,
        [this, fill = m_fill] {
            // If this step was queued by fill 7 and a rebuild has since made it 8, the numbers
            // differ and the step does nothing; the new fill has its own.
            if (fill == m_fill) {
                fillStep(false);
            }
        },
        Qt::QueuedConnection);
}

// Makes the current schema's row on first need, so a schema in which nothing matches the filter
// leaves no row. fillStep clears m_schemaItem between schemas, which makes the next call start a
// new one.
QTreeWidgetItem* CatalogSidebar::schemaItem() {
    if (!m_schemaItem) {
        const CatalogSchema& schema = m_listing->schemas[m_schema].schema;
        m_schemaItem = new QTreeWidgetItem(m_tree, {schema.name});
        m_schemaItem->setData(0, rowRole, int(Row::schema));
        m_schemaItem->setData(0, schemaRole, schema.name);
        // Only decided here; fillStep applies it once the schema is whole. A filter opens each
        // schema that has a match, otherwise just the selected one opens.
        m_expandSchema = schema.name == m_model.selectedSchema() || !m_foldedFilter.isEmpty();
    }
    return m_schemaItem;
}

// Makes a section on its first row and puts it in its fixed place, though sections can turn up out
// of order across batches. With slots 0 and 3 filled, slot 1 finds one section before it, gets
// position 1 and pushes slot 3 down.
QTreeWidgetItem* CatalogSidebar::sectionItem(int index) {
    if (!m_sectionItems[size_t(index)]) {
        QTreeWidgetItem* schema = schemaItem();
        int position = 0;
        for (int i = 0; i < index; ++i) {
            position += m_sectionItems[size_t(i)] ? 1 : 0;
        }
        QTreeWidgetItem* section =
            sectionRow(SidebarSection(index), m_model.session()->profile().engine(),
                       schema->data(0, schemaRole).toString());
        schema->insertChild(position, section);
        m_sectionItems[size_t(index)] = section;
    }
    return m_sectionItems[size_t(index)];
}

// Frees retired rows first, then makes new ones from the stored position. With whole set it
// ignores the clock and finishes in one call; otherwise it stops soon after the budget is spent
// and queues the next step.
void CatalogSidebar::fillStep(bool whole) {
    QElapsedTimer clock;
    clock.start();
    const auto spent = [&] { return !whole && clock.nsecsElapsed() > stepBudgetNanoseconds; };
    for (int n = 0; !m_retired.isEmpty(); ++n) {
        // The clock is read on rows 0, 256, 512 and so on, since reading it for each deletion
        // would add to the cost being limited.
        if (n % 256 == 0 && spent()) {
            break;
        }
        delete m_retired.takeLast();
    }
    // Kept for this step only: a symbol is looked up once per step, not once per row.
    QHash<QString, QIcon> icons;
    const auto icon = [&icons](const QString& symbol) {
        auto it = icons.find(symbol);
        if (it == icons.end()) {
            it = icons.insert(symbol, SymbolIcon::icon(symbol));
        }
        return *it;
    };
    const bool filtering = !m_foldedFilter.isEmpty();
    // The text passed in must already be case-folded, like the filter it is scored against.
    const auto matches = [&](const QString& folded) {
        return !filtering || PaletteEntries::scoreFolded(m_foldedFilter, folded);
    };
    // One pass handles one batch of one phase. The clock is checked between passes, so a step may
    // overrun by a batch. If freeing old rows used up the budget, this step makes no rows and the
    // next one carries on.
    while (m_listing && m_schema < m_listing->schemas.size() && !spent()) {
        const CatalogListing::Schema& schema = m_listing->schemas[m_schema];
        std::array<QList<QTreeWidgetItem*>, schemaSectionCount> rows;
        qsizetype count = 0;
        if (m_phase == 0) {
            count = schema.relations.size();
            // With 1,300 relations the batches end at 512, 1,024 and 1,300. Filtered rows count
            // towards a batch too, so a filter that matches little cannot make one pass run long.
            const qsizetype end = std::min(count, m_index + rowsPerBatch);
            for (; m_index < end; ++m_index) {
                const CatalogRelation& r = schema.relations[m_index];
                // foldedNames runs parallel to relations, so one index serves both.
                if (!matches(schema.foldedNames[m_index])) {
                    continue;
                }
                auto* item = new QTreeWidgetItem({r.name});
                item->setIcon(0, icon(kindSymbol(r.kind)));
                item->setData(0, rowRole, int(Row::relation));
                item->setData(0, keyRole, QVariant::fromValue(qulonglong(r.oid)));
                // Set on relation rows alone, which is how relationNames picks them out of the
                // tree.
                item->setData(0, nameRole, r.schemaName + '.' + r.name);
                rows[size_t(sectionIndex(r.kind))].append(item);
            }
        } else {
            const bool functions = m_phase == 1;
            const auto& bySchema = functions ? m_functionsBySchema : m_typesBySchema;
            const auto found = bySchema.constFind(schema.schema.name);
            // Gives the reference below something to bind to when the schema has no functions or
            // types, and must live as long as that reference does.
            const QList<qsizetype> none;
            const QList<qsizetype>& members = found == bySchema.cend() ? none : *found;
            count = members.size();
            const qsizetype end = std::min(count, m_index + rowsPerBatch);
            for (; m_index < end; ++m_index) {
                QTreeWidgetItem* item = nullptr;
                if (functions) {
                    const CatalogFunction& f = m_catalog->functions[members[m_index]];
                    // Testing filtering first spares the folding of each name when there is no
                    // filter. The name alone is matched, not the arguments shown in the row.
                    if (filtering && !matches(f.name.toCaseFolded())) {
                        continue;
                    }
                    item = new QTreeWidgetItem({functionTitle(f)});
                    item->setToolTip(
                        0, functionTitle(f) +
                               (f.result.isEmpty() ? QString() : QStringLiteral(" → ") + f.result));
                    item->setIcon(0, icon(QStringLiteral("function")));
                    item->setData(0, rowRole, int(Row::function));
                    item->setData(0, keyRole, QVariant::fromValue(qulonglong(f.oid)));
                } else {
                    const CatalogType& t = m_catalog->types[members[m_index]];
                    if (filtering && !matches(t.name.toCaseFolded())) {
                        continue;
                    }
                    item = new QTreeWidgetItem({t.name});
                    item->setIcon(0, icon(QStringLiteral("textformat")));
                    item->setData(0, rowRole, int(Row::type));
                    item->setData(0, keyRole, QVariant::fromValue(qulonglong(t.oid)));
                }
                rows[size_t(functions ? SidebarSection::functions : SidebarSection::types)].append(
                    item);
            }
        }
        // A batch's rows go in with one insertion per section, so the view is not told about each
        // row. A section without rows is not created.
        for (int i = 0; i < schemaSectionCount; ++i) {
            if (!rows[size_t(i)].isEmpty()) {
                sectionItem(i)->addChildren(rows[size_t(i)]);
            }
        }
        // An empty list has count 0, so its phase ends on the first pass. A longer one stays in
        // its phase until the last batch brings m_index up to count.
        if (m_index >= count) {
            ++m_phase;
            m_index = 0;
        }
        if (m_phase > 2) {
            if (!m_schemaItem && !filtering) {
                schemaItem(); // an empty schema still shows, for its "New" menu
            }
            // Rows added below an open item lay out every open row again, a frame's worth
            // at 20,000: a schema opens once it is whole, its sections first while hidden.
            if (m_schemaItem) {
                for (QTreeWidgetItem* section : m_sectionItems) {
                    if (section) {
                        section->setExpanded(true);
                    }
                }
                m_schemaItem->setExpanded(m_expandSchema);
            }
            ++m_schema;
            m_phase = 0;
            // The finished items belong to the tree; only the pointers are cleared, or the next
            // schema's rows would land under this one.
            m_schemaItem = nullptr;
            m_sectionItems.fill(nullptr);
        }
    }
    // The order matters: addExtensions still reads m_catalog, and m_filled must copy the listing
    // before it is moved away. The move leaves m_listing null, which the check below and
    // refreshSavedQueries take to mean that the fill has ended. A listing without schemas comes
    // straight here.
    if (m_listing && m_schema >= m_listing->schemas.size()) {
        addExtensions();
        m_filled = m_listing;
        releaseOffMainThread(std::move(m_listing));
        releaseOffMainThread(std::move(m_catalog));
        addSavedQueries();
    }
    // Old rows can outlast the listing. Steps then go on just to free them, and the two blocks
    // above are skipped.
    if (m_listing || !m_retired.isEmpty()) {
        scheduleStep();
    }
}

// Extensions sit at the top level after the schemas, since the catalog keeps them in one list.
// They are added in one go, without looking at the clock, and need m_catalog to be still held.
void CatalogSidebar::addExtensions() {
    QList<QTreeWidgetItem*> rows;
    const QIcon icon = SymbolIcon::icon(QStringLiteral("puzzlepiece.extension"));
    for (const CatalogExtension& e : m_catalog->extensions) {
        // The version is shown in the row but not searched.
        if (!m_foldedFilter.isEmpty() &&
            !PaletteEntries::scoreFolded(m_foldedFilter, e.name.toCaseFolded())) {
            continue;
        }
        auto* item = new QTreeWidgetItem({e.name + QStringLiteral(" ") + e.version});
        item->setToolTip(0, e.name + QStringLiteral(" ") + e.version + QStringLiteral(" in ") +
                                e.schemaName);
        item->setIcon(0, icon);
        item->setData(0, rowRole, int(Row::extension));
        // Extensions are identified by name rather than by oid, and target reads this key back as
        // a string.
        item->setData(0, keyRole, e.name);
        rows.append(item);
    }
    if (!rows.isEmpty()) {
        QTreeWidgetItem* top =
            sectionRow(SidebarSection::extensions, m_model.session()->profile().engine(), {});
        m_tree->addTopLevelItem(top);
        top->addChildren(rows);
        // setExpanded has no effect on an item outside a tree, so this has to follow
        // addTopLevelItem.
        top->setExpanded(true);
    }
}

void CatalogSidebar::addSavedQueries() {
    // Read from the field again, unfolded, because score is given the query names as they are,
    // whereas scoreFolded gets both sides folded.
    const QString filter = m_filter->text().trimmed();
    QList<QTreeWidgetItem*> saved;
    const QIcon icon = SymbolIcon::icon(QStringLiteral("chevron.left.forwardslash.chevron.right"));
    // Never the file on the main thread: the list kept in memory, else a read on the pool
    // that refreshes the rows (SavedQueryChanges) once it lands.
    const std::optional<QList<SavedQueries::Query>> kept = SavedQueries::kept(m_model.profileID());
    // No value means that no list is in memory yet; an empty list means there are no queries, in
    // which case the heading is simply left out.
    if (!kept) {
        SavedQueries::loadLater(m_model.profileID());
        return;
    }
    for (const auto& q : *kept) {
        if (!filter.isEmpty() && !PaletteEntries::score(filter, q.name)) {
            continue;
        }
        auto* item = new QTreeWidgetItem({q.name});
        item->setIcon(0, icon);
        item->setData(0, rowRole, int(Row::savedQuery));
        item->setData(0, keyRole, q.id);
        saved.append(item);
    }
    if (!saved.isEmpty()) {
        // Remembered so that refreshSavedQueries can replace this branch alone. It stays null when
        // no query passes the filter.
        m_savedItem =
            sectionRow(SidebarSection::queries, m_model.session()->profile().engine(), {});
        m_tree->addTopLevelItem(m_savedItem);
        m_savedItem->addChildren(saved);
        m_savedItem->setExpanded(true);
    }
}

// Swaps the saved queries branch and leaves the catalog rows, with their open and closed state,
// untouched. During a fill it must not add anything, or the queries would stand above schemas
// still to come.
void CatalogSidebar::refreshSavedQueries() {
    if (m_listing) {
        return; // the fill adds them when it ends
    }
    // Deleting the item takes it and its children out of the tree; a null pointer is fine here.
    delete m_savedItem;
    m_savedItem = nullptr;
    addSavedQueries();
}

// Works out from the session whether an error should show and brings m_error in line, so it can be
// called any number of times. An error shows only while connected and with no load running.
void CatalogSidebar::followLoadState() {
    const DatabaseSession& session = *m_model.session();
    const bool usable = session.state() == DatabaseSession::State::connected();
    const std::optional<QString>& failure = session.catalogError();
    const bool show = failure && !session.isLoadingCatalog() && usable;
    const bool reconnecting = session.isReconnecting();
    // A view that already says the right thing is kept, so an unrelated signal does not replace
    // it. Testing !show first also guards *failure, which holds a value whenever show is true.
    if (m_error && (!show || m_error->error().message != *failure ||
                    m_error->isReconnecting() != reconnecting)) {
        // Its own Try Again may be what started the load that hides it.
        m_error->hide();
        m_error->deleteLater();
        m_error = nullptr;
    }
    // A view that is still set at this point already matches the session.
    if (!show || m_error) {
        return;
    }
    const auto engine = session.profile().engine();
    // The button holds the session weakly, so an error left on screen does not keep it alive; if
    // it is gone, Try Again does nothing.
    std::weak_ptr<DatabaseSession> weak = m_model.session();
    m_error = new ErrorStateView(
        PGError(PGError::Kind::internal, *failure), reconnecting, QStringLiteral("Try Again"),
        [weak] {
            if (auto s = weak.lock()) {
                detach(s->reloadCatalog());
            }
        },
        engine, nullptr, this);
    m_error->setObjectName(QStringLiteral("sidebarLoadError"));
    // Position 1 lies between the filter field at 0 and the tree, which moves down.
    m_column->insertWidget(1, m_error);
    m_error->show();
}

// Walks the tree as it stands, collapsed rows included. Relations hidden by the filter, or not yet
// reached by a stepped fill, are not in the result.
QStringList CatalogSidebar::relationNames() const {
    QStringList out;
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        const QString name = (*it)->data(0, nameRole).toString();
        if (!name.isEmpty()) {
            out.append(name);
        }
    }
    return out;
}

// Turns a row's data back into what it stands for. Schema rows have no target, so callers must
// allow for an empty result even when the item is not null.
std::optional<SidebarTarget> CatalogSidebar::target(const QTreeWidgetItem* item) const {
    if (!item) {
        return std::nullopt;
    }
    const QVariant key = item->data(0, keyRole);
    // Used for relations, functions and types only. For the other kinds the converted number means
    // nothing and is not read.
    const OID oid = OID(key.toULongLong());
    switch (rowOf(item)) {
    case Row::schema:
        return std::nullopt;
    case Row::section:
        return SidebarTarget{
            SidebarTarget::Section{SidebarSection(item->data(0, sectionRole).toInt())}};
    case Row::relation:
        return SidebarTarget{SidebarTarget::Relation{oid}};
    case Row::function:
        return SidebarTarget{SidebarTarget::Function{oid}};
    case Row::type:
        return SidebarTarget{SidebarTarget::Type{oid}};
    case Row::extension:
        return SidebarTarget{SidebarTarget::ExtensionNamed{key.toString()}};
    case Row::savedQuery:
        return SidebarTarget{SidebarTarget::SavedQuery{key.toUuid()}};
    }
    return std::nullopt;
}

// Returns null for a row that is filtered out or not filled in yet. A section target carries no
// schema, so it finds the first such section in the tree.
QTreeWidgetItem* CatalogSidebar::rowFor(const SidebarTarget& wanted) const {
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
        if (target(*it) == wanted) {
            return *it;
        }
    }
    return nullptr;
}

// Serves double clicks and the Return key. Relations go to the opener with true, to stay open,
// where preview passes false; other schema objects show their definition.
void CatalogSidebar::activate(QTreeWidgetItem* item) {
    const std::optional<SidebarTarget> row = target(item);
    if (!row) {
        return;
    }
    if (const auto* saved = std::get_if<SidebarTarget::SavedQuery>(&row->value)) {
        m_model.openSavedQuery(saved->id);
        return;
    }
    // The row holds an identifier, not the object, so the object is looked up now, and a lookup
    // that finds nothing ends the call.
    const std::optional<SchemaObject> object = m_model.schemaObject(*row);
    if (!object) {
        return;
    }
    if (const CatalogRelation* relation = object->asRelation()) {
        if (m_open) {
            m_open(*relation, true);
        }
        return;
    }
    detach(m_model.showDefinition(*object));
}

// A single click acts on relation rows alone. The asRelation result is used unchecked, so the
// model must answer a Relation target with a relation.
void CatalogSidebar::preview(QTreeWidgetItem* item) {
    const std::optional<SidebarTarget> row = target(item);
    if (!row || !std::holds_alternative<SidebarTarget::Relation>(row->value)) {
        return;
    }
    if (const auto object = m_model.schemaObject(*row); object && m_open) {
        m_open(*object->asRelation(), false);
    }
}

bool CatalogSidebar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_tree && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Enter is the one on the keypad. Returning true keeps the key from the tree as well;
        // without a current item it passes on as usual.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_tree->currentItem()) {
            activate(m_tree->currentItem());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Always returns a new menu that the caller must dispose of. It stays empty for a click below the
// rows and for object rows on Redis.
QMenu* CatalogSidebar::menuFor(QTreeWidgetItem* item) {
    auto* menu = new QMenu(this);
    if (!item) {
        return menu;
    }
    const DatabaseEngine engine = m_model.session()->profile().engine();
    switch (rowOf(item)) {
    case Row::schema:
        addNewItems(*menu, item->data(0, schemaRole).toString());
        break;
    case Row::section:
        addNewItems(*menu, item->data(0, schemaRole).toString(),
                    SidebarSection(item->data(0, sectionRole).toInt()));
        break;
    case Row::savedQuery:
        addSavedQueryItems(*menu, item->data(0, keyRole).toUuid());
        break;
    default:
        // No object action is offered on Redis.
        if (engine != DatabaseEngine::redis) {
            // Schema rows, the one kind without a target, were handled above, so the result can be
            // dereferenced.
            if (auto object = m_model.schemaObject(*target(item))) {
                addObjectItems(*menu, *object);
            }
        }
    }
    return menu;
}

// The actions run after this function and the caller's object are gone, so they capture copies of
// the object, never the pointers taken from it below.
void CatalogSidebar::addObjectItems(QMenu& menu, const SchemaObject& object) {
    WorkspaceModel* model = &m_model;
    const CatalogRelation* relation = object.asRelation();
    const CatalogFunction* function = object.asFunction();
    const bool isView = relation && relation->kind == RelationKind::view;
    const bool isAggregate = function && function->kind == FunctionKind::aggregate;
    // Views and routines are changed by editing their text; other relations, types and
    // aggregates are shown. An extension's text is only copied (a double click shows it).
    if (isView || (function && !isAggregate)) {
        menu.addAction(QStringLiteral("Edit Definition"), model,
                       [model, object] { detach(model->showDefinition(object)); });
    } else if (!object.asExtension()) {
        menu.addAction(QStringLiteral("Show Definition"), model,
                       [model, object] { detach(model->showDefinition(object)); });
    }
    menu.addAction(QStringLiteral("Copy CREATE Statement"), model,
                   [model, object] { detach(model->copyDefinition(object)); });
    menu.addSeparator();

    const DatabaseEngine engine = model->session()->profile().engine();
    const bool connected = model->session()->state() == DatabaseSession::State::connected();
    // Choosing such an action only records a pending request on the model; nothing is run from the
    // menu. The connected flag is the one read when the menu was built.
    const auto request = [&menu, model, object, connected](const QString& title,
                                                           SchemaAction::Kind kind) {
        QAction* action = menu.addAction(title, model, [model, object, kind] {
            model->setPendingSchemaAction(SchemaAction::make(kind, object));
        });
        action->setEnabled(connected);
    };
    // MySQL has no statement that renames a routine.
    const bool renames =
        relation ? engine == DatabaseEngine::postgres || relation->kind == RelationKind::table
                 : object.asType() || (function && engine != DatabaseEngine::mysql);
    // PostgreSQL renames relations of any kind, the other engines plain tables only. An extension
    // is no relation, type or function, so it gets no Rename.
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
        // Schema and name are copied out because relation points into the caller's object. The
        // fresh id keeps two requests for the same table distinct.
        QAction* backUp = menu.addAction(
            QStringLiteral("Back Up Table…"), model,
            [model, schema = relation->schemaName, name = relation->name] {
                model->setBackupRequest(BackupRequest{QUuid::createUuid(), {{schema, name}}});
            });
        backUp->setEnabled(connected);
    }
}

// A schema row passes no section and gets the engine's full list; a section row gets just its own
// entries. Under SQL Server the Functions section offers only New Procedure. A section the engine
// has no entry for leaves the menu empty, and it is then not shown.
void CatalogSidebar::addNewItems(QMenu& menu, const QString& schema,
                                 std::optional<SidebarSection> only) {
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
    // Added for all engines, so the saved queries heading has an entry whichever one is connected.
    items.append({QStringLiteral("New Query"), SidebarSection::queries});
    for (const auto& [title, section] : items) {
        if (only && section != *only) {
            continue;
        }
        // The init capture is needed because a structured binding cannot be captured by name
        // before C++20. The schema is captured by value, since selecting it can rebuild the tree
        // and retire the row it came from.
        menu.addAction(title, model, [model, schema, section = section] {
            // newObject is told only the section, so the schema has to be selected before it is
            // called.
            if (!schema.isEmpty()) {
                model->setSelectedSchema(schema);
            }
            model->newObject(section);
        });
    }
}

// Both actions just pass the query's id to the model. The row itself changes later, when
// SavedQueryChanges reports the edit and the branch is rebuilt.
void CatalogSidebar::addSavedQueryItems(QMenu& menu, const QUuid& id) {
    WorkspaceModel* model = &m_model;
    menu.addAction(QStringLiteral("Rename…"), model, [model, id] { model->setRenamingQuery(id); });
    menu.addAction(QStringLiteral("Delete…"), model, [model, id] { model->setDeletingQuery(id); });
}

} // namespace velto
