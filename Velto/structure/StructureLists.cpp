/*
 * Builds the rows of one structure section and keeps them in step with the model. The constructor
 * sets up the empty note and the list, then ties `refresh()` to the model's and the session's
 * signals; `refresh()` rebuilds the rows through `entries()`, which picks the builder for the
 * section's kind. Index and constraint rows are read from the model's draft, and their buttons
 * send the row's id back to the model, whose signal leads to the next rebuild. Trigger rows are
 * read from the session's catalog and lead to query tabs, without touching the draft. Model and
 * workspace are held weakly, so the callbacks test them before use.
 */
#include "Velto/structure/StructureLists.h"

#include "Velto/structure/StructureModel.h"
#include "Velto/workspace/WorkspaceModel.h"

#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoCore/structure/TouchTriggers.h"
#include "VeltoUI/style/Palette.h"
#include "sql/SQLQuote.h"

#include <QApplication>
#include <QCoroTask>
#include <QLabel>
#include <QVBoxLayout>

namespace velto {

namespace {

using Target = StructureSQL::Statement::Target;

// The primary key's tag: the yellow darkened to read on a light background.
QColor keyYellow() {
    // `darker(115)` divides the HSV value by 1.15, which makes the yellow about 13% darker and
    // leaves its hue alone.
    return Palette::yellow().darker(115);
}

// Gates the row actions as well as the add button for indexes and constraints. The kind must count
// as a table, and a SQLite virtual table is ruled out although it may be listed as one.
bool offersRowActions(const StructureModel& model) {
    return RelationKinds::isTable(model.relation().kind) && !model.isVirtualTable();
}

// Picks the wording and icon for a row's single action. `isNew` is tested first, so a row that is
// both new and dropped reads "Remove". `perform` is passed on unchanged in the three cases: the
// callers hand in the same model call for drop, restore and remove, and the model has to tell them
// apart by the item's state.
ItemRow::Action stateAction(bool isNew, bool isDropped, const QString& dropTitle, bool enabled,
                            std::function<void()> perform) {
    if (isNew) {
        return {QStringLiteral("Remove"), QStringLiteral("xmark.circle"), enabled,
                std::move(perform)};
    }
    if (isDropped) {
        return {QStringLiteral("Restore"), QStringLiteral("arrow.uturn.backward.circle"), enabled,
                std::move(perform)};
    }
    return {dropTitle, QStringLiteral("trash"), enabled, std::move(perform)};
}

// A new index or constraint can have an empty name, such as the primary key that a new table
// starts with; this gives its row a readable title.
QString orAutomatic(const QString& name) {
    return name.isEmpty() ? QStringLiteral("Automatic name") : name;
}

QColor constraintColor(ConstraintKind kind) {
    switch (kind) {
    case ConstraintKind::primaryKey:
        return keyYellow();
    case ConstraintKind::foreignKey:
        return Palette::blue();
    case ConstraintKind::unique:
    case ConstraintKind::check:
    case ConstraintKind::exclusion:
        return Palette::gray();
    }
    // Reached only by a value outside the enumerators; the switch has no default so that the
    // compiler can warn when a kind is added.
    return Palette::gray();
}

// The parameters are taken by value because they must live in the coroutine's frame across the
// `co_await`; references could dangle by the time it resumes. The session is held strongly for the
// length of the read, while model and workspace are weak and are tested afterwards, since their
// tab may have closed meanwhile.
QCoro::Task<void> openFunction(QPointer<StructureModel> model, QPointer<WorkspaceModel> workspace,
                               std::shared_ptr<DatabaseSession> session, quint32 oid) {
    try {
        const QString definition = co_await session->functionDefinition(oid);
        if (workspace) {
            workspace->newQueryTab(definition);
        }
    } catch (...) {
        // A failed read ends here as a notice on the model, or without one if the model is gone.
        // The caller attaches an empty continuation, so nothing further out would show the error.
        const PGError error = PGError::from(std::current_exception());
        if (model) {
            model->setNotice(QString::fromUtf8("Couldn’t read the function: ") + error.message);
        }
    }
}

} // namespace

StructureList::StructureList(Kind kind, StructureModel& model, WorkspaceModel& workspace,
                             QWidget* parent)
    : QWidget(parent), m_kind(kind), m_model(&model), m_workspace(&workspace) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_empty = new QLabel(this);
    m_empty->setContentsMargins(16, 12, 16, 0);
    Palette::tint(*m_empty, Palette::secondary(palette()));
    layout->addWidget(m_empty);

    const SQLDialect dialect = model.relation().dialect;
    // Left empty, this makes a list without an add button title. It is settled once, here, whereas
    // the row actions are worked out again at each rebuild.
    std::optional<QString> addTitle;
    switch (kind) {
    case Kind::indexes:
        m_empty->setText(QStringLiteral("No indexes."));
        if (offersRowActions(model)) {
            addTitle = QString::fromUtf8("Add Index…");
        }
        break;
    case Kind::constraints:
        m_empty->setText(QStringLiteral("No constraints."));
        if (offersRowActions(model) && dialect != SQLDialect::mongodb &&
            dialect != SQLDialect::redis) {
            addTitle = QString::fromUtf8("Add Constraint…");
        }
        break;
    case Kind::triggers:
        m_empty->setText(QStringLiteral("No triggers."));
        // The touch-trigger script is plpgsql, which SQL Server cannot run.
        if (dialect != SQLDialect::mssql) {
            addTitle = QString::fromUtf8("New Trigger…");
        }
        break;
    }
    // The callback is stored in another object, so it holds a guarded pointer and does nothing
    // once this widget has been destroyed.
    QPointer<StructureList> self(this);
    m_list = new ItemList(addTitle, [self] {
        if (self) {
            self->add();
        }
    });
    m_list->setParent(this);
    layout->addWidget(m_list, 1);
    connect(&model, &StructureModel::changed, this, &StructureList::refresh);
    connect(model.session().get(), &DatabaseSession::catalogChanged, this, &StructureList::refresh);
    // Has to come last: it writes to both `m_empty` and `m_list`.
    refresh();
}

// For indexes and constraints this just raises a flag on the model, and the draft stays as it is.
// A trigger has no draft form, so its script goes straight to a query tab.
void StructureList::add() {
    if (!m_model) {
        return;
    }
    switch (m_kind) {
    case Kind::indexes:
        m_model->setAddingIndex(true);
        break;
    case Kind::constraints:
        m_model->setAddingConstraint(true);
        break;
    case Kind::triggers:
        if (m_workspace) {
            m_workspace->newQueryTab(touchTrigger(m_model->relation()));
        }
        break;
    }
}

QList<ItemList::Entry> StructureList::entries() const {
    if (!m_model) {
        return {};
    }
    switch (m_kind) {
    case Kind::indexes:
        return indexEntries();
    case Kind::constraints:
        return constraintEntries();
    case Kind::triggers:
        return triggerEntries();
    }
    return {};
}

// Replaces the rows as a whole instead of patching them. With the model gone it leaves the last
// rows standing.
void StructureList::refresh() {
    if (!m_model) {
        return;
    }
    const QList<ItemList::Entry> rows = entries();
    m_empty->setVisible(rows.isEmpty());
    m_list->setEntries(rows);
    // The trigger button opens a query tab and changes nothing by itself, so a reason that blocks
    // draft edits does not block it.
    if (m_kind != Kind::triggers) {
        m_list->setAddBlocker(m_model->editBlockReason());
    }
}

// Lists the draft's indexes in draft order, those marked as dropped included, so that they can be
// restored from their row.
QList<ItemList::Entry> StructureList::indexEntries() const {
    const StructureModel& model = *m_model;
    const TableDesign& draft = model.draft();
    const bool actions = offersRowActions(model);
    // A block reason greys the action out but keeps it on the row; `actions` is what decides
    // whether it is there at all.
    const bool enabled = !model.editBlockReason().has_value();
    const std::optional<Target>& failed = model.failedTarget();
    QPointer<StructureModel> weak = m_model;
    QList<ItemList::Entry> rows;
    for (const IndexDesign& index : draft.indexes) {
        ItemRow::Data row;
        row.title = orAutomatic(index.name);
        // A new index has no definition from the server yet, so its row shows the CREATE INDEX
        // statement generated from the draft.
        row.detail = index.isNew() ? StructureSQL::createIndexSQL(index, draft)
                                   : index.definition.value_or(QString());
        row.isNew = index.isNew();
        row.isDropped = index.isDropped;
        row.failed = failed && *failed == Target::index(index.id);
        // A primary key's index is unique by nature, so it gets PRIMARY alone, and the UNIQUE tag
        // is left to the others. A unique constraint's index shows UNIQUE and then CONSTRAINT.
        if (index.isPrimary) {
            row.tags.append({QStringLiteral("PRIMARY"), keyYellow()});
        } else if (index.isUnique) {
            row.tags.append({QStringLiteral("UNIQUE"), Palette::purple()});
        }
        if (!index.isPrimary && index.backsConstraint) {
            row.tags.append({QStringLiteral("CONSTRAINT"), Palette::gray()});
        }
        if (!index.isValid) {
            row.tags.append({QStringLiteral("INVALID"), Palette::red()});
        }
        if (draft.indexGoesWithDroppedColumn(index)) {
            row.tags.append({QStringLiteral("DROPPED WITH ITS COLUMN"), Palette::orange()});
        }
        row.tags.append({index.method.toUpper(), Palette::gray()});
        if (index.concurrently) {
            row.tags.append({QStringLiteral("CONCURRENTLY"), Palette::blue()});
        }
        // A key's index changes through its constraint.
        if (actions && !index.backsConstraint) {
            // The id is copied because `index` refers into the draft, which may have changed or
            // been replaced by the time the button is pressed.
            const QUuid id = index.id;
            row.action = stateAction(index.isNew(), index.isDropped, QStringLiteral("Drop Index"),
                                     enabled, [weak, id] {
                                         if (weak) {
                                             weak->dropIndex(id);
                                         }
                                     });
        }
        // The key is the design's id, not its position or name, so it stays the same for an index
        // that is renamed or moves up the list.
        rows.append({index.id.toString(), row});
    }
    return rows;
}

// Works like `indexEntries()`, except that the primary key and unique constraints do get an action
// here. Their index rows have none, so this is the place to drop them.
QList<ItemList::Entry> StructureList::constraintEntries() const {
    const StructureModel& model = *m_model;
    const TableDesign& draft = model.draft();
    const bool actions = offersRowActions(model);
    const bool enabled = !model.editBlockReason().has_value();
    const std::optional<Target>& failed = model.failedTarget();
    QPointer<StructureModel> weak = m_model;
    QList<ItemList::Entry> rows;
    for (const ConstraintDesign& constraint : draft.constraints) {
        ItemRow::Data row;
        row.title = orAutomatic(constraint.name);
        row.detail = constraint.definition;
        row.isNew = constraint.isNew();
        row.isDropped = constraint.isDropped;
        row.failed = failed && *failed == Target::constraint(constraint.id);
        row.tags.append(
            {ConstraintKinds::label(constraint.kind).toUpper(), constraintColor(constraint.kind)});
        // PostgreSQL ends the definition of a constraint not yet checked against existing rows
        // with these words, as in `CHECK (a > 0) NOT VALID`.
        if (constraint.definition.endsWith(QStringLiteral("NOT VALID"))) {
            row.tags.append({QStringLiteral("NOT VALIDATED"), Palette::orange()});
        }
        if (draft.constraintGoesWithDroppedColumn(constraint)) {
            row.tags.append({QStringLiteral("DROPPED WITH ITS COLUMN"), Palette::orange()});
        }
        if (actions) {
            const QUuid id = constraint.id;
            row.action = stateAction(constraint.isNew(), constraint.isDropped,
                                     QStringLiteral("Drop Constraint"), enabled, [weak, id] {
                                         if (weak) {
                                             weak->dropConstraint(id);
                                         }
                                     });
        }
        rows.append({constraint.id.toString(), row});
    }
    return rows;
}

// A relation without triggers gives an empty list as well, because `value()` returns a default for
// a missing key.
QList<CatalogTrigger> StructureList::triggersOf(const StructureModel& model) {
    const std::shared_ptr<const Catalog> catalog = model.session()->catalog();
    if (!catalog) {
        return {};
    }
    return catalog->triggers.value(model.relation().oid);
}

// These rows describe what the server has, so they carry no new, dropped or failed marks, and
// their action is enabled even while edits to the draft are blocked.
QList<ItemList::Entry> StructureList::triggerEntries() const {
    const StructureModel& model = *m_model;
    const std::shared_ptr<const Catalog> catalog = model.session()->catalog();
    const std::optional<qint64> version =
        catalog ? std::optional<qint64>(catalog->serverVersion) : std::nullopt;
    const CatalogRelation relation = model.relation();
    QPointer<StructureModel> weak = m_model;
    QPointer<WorkspaceModel> workspace = m_workspace;
    const std::shared_ptr<DatabaseSession> session = model.session();
    QList<ItemList::Entry> rows;
    for (const CatalogTrigger& trigger : triggersOf(model)) {
        ItemRow::Data row;
        row.title = trigger.name;
        row.detail = trigger.definition;
        // Built now and captured by value, so a click opens the script of the trigger as listed,
        // without looking it up in a catalog that may have been replaced since.
        const QString script = triggerScript(relation, trigger, version);
        row.action =
            ItemRow::Action{QStringLiteral("Edit in a Query Tab"),
                            QStringLiteral("square.and.pencil"), true, [workspace, script] {
                                if (workspace) {
                                    workspace->newQueryTab(script);
                                }
                            }};
        if (!trigger.isEnabled) {
            row.tags.append({QStringLiteral("DISABLED"), Palette::orange()});
        }
        if (!trigger.function.isEmpty()) {
            // Copied out of the loop variable, which is gone when the link is clicked. The closure
            // also shares ownership of the session, so the session lives at least as long as the
            // row's link.
            const quint32 oid = trigger.functionOID;
            row.link = ItemRow::Link{
                trigger.function,
                QString::fromUtf8("Open the function’s definition in a query tab"),
                [weak, workspace, session, oid] {
                    // The context is the application and not this list, because a refresh or a
                    // closed tab may remove the row while the read is under way. `openFunction()`
                    // does its own checks for what is still there.
                    QCoro::connect(openFunction(weak, workspace, session, oid), qApp, [] {});
                }};
        }
        rows.append({QString::number(trigger.oid), row});
    }
    return rows;
}

// Chooses between replacing in one statement and dropping first. An unknown server version takes
// the second way, which does not rely on a newer syntax.
QString StructureList::triggerScript(const CatalogRelation& relation, const CatalogTrigger& trigger,
                                     std::optional<qint64> serverVersion) {
    const SQLDialect dialect = relation.dialect;
    const QString definition = trigger.definition;
    if (dialect != SQLDialect::postgres) {
        QString name = SQLQuote::identifier(trigger.name, dialect);
        // The trigger lives in the table's schema; unqualified it is looked up in the
        // connection's current one (SQLite: in TEMP first).
        if (dialect == SQLDialect::mysql || dialect == SQLDialect::mssql ||
            dialect == SQLDialect::sqlite) {
            name = SQLQuote::identifier(relation.schemaName, dialect) + QLatin1Char('.') + name;
        }
        // For a MySQL trigger `t` in schema `s` this gives a DROP TRIGGER of the qualified name
        // and, on the next line, the catalog's definition. No semicolon is added after the
        // definition, unlike in the PostgreSQL scripts below.
        QString script = QStringLiteral("DROP TRIGGER ") + name + QStringLiteral(";\n");
        // CREATE TRIGGER must start its batch.
        if (dialect == SQLDialect::mssql) {
            script += QStringLiteral("GO\n");
        }
        return script + definition + QLatin1Char('\n');
    }
    // A constraint trigger has no OR REPLACE form.
    const bool constraintTrigger =
        definition.startsWith(QStringLiteral("CREATE CONSTRAINT TRIGGER"), Qt::CaseInsensitive);
    // The version is the server's numeric form, major times 10000 plus minor from PostgreSQL 10
    // on: 130012 takes the DROP path below, 140000 and 160002 take this one.
    if (serverVersion && *serverVersion >= 140000 && !constraintTrigger) {
        QString replaced = definition;
        replaced.replace(QStringLiteral("CREATE TRIGGER"),
                         QStringLiteral("CREATE OR REPLACE TRIGGER"));
        return replaced + QStringLiteral(";\n");
    }
    // PostgreSQL trigger names are unique just within their table, so DROP TRIGGER needs the ON
    // clause. The drop must come first, as the definition creates a trigger of the same name.
    return QStringLiteral("DROP TRIGGER ") + SQLQuote::postgresIdentifier(trigger.name) +
           QStringLiteral(" ON ") + quotedName(relation) + QStringLiteral(";\n") + definition +
           QStringLiteral(";\n");
}

} // namespace velto
