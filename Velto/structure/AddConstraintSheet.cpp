/*
 * Turns a few form fields into the text of one table constraint and appends it to the structure
 * model's draft. Control runs in a circle: a widget's signal calls readFields, which copies the
 * widgets into m_fields and calls refresh, which derives row visibility, the table picker, the
 * preview and the button from m_fields. Changes of the model or the catalog enter at refresh
 * directly. Because refresh itself alters widgets that send signals, m_refreshing cuts the circle
 * there. The static functions hold the rules without touching a widget, so preview and final edit
 * use the same ones.
 */
#include "Velto/structure/AddConstraintSheet.h"

#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructurePreview.h"

#include "ClientCore/TextTrimming.h"
#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoCore/tablequery/RelationNames.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "sql/SQLQuote.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

/// A row of the form that can be hidden as a whole: its label beside the field.
QWidget* formRow(const QString& label, QWidget* field, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(label, row);
    title->setBuddy(field);
    title->setMinimumWidth(130);
    layout->addWidget(title);
    // Callers create the field under another widget. Moving it into the row lets it be hidden and
    // destroyed together with its label.
    field->setParent(row);
    layout->addWidget(field, 1);
    return row;
}

// The order matters: the first entry is the row the picker starts on, and it must match the
// default kind in Fields, since the first refresh works from m_fields without reading the picker.
const QList<std::pair<ConstraintKind, QString>>& kinds() {
    static const QList<std::pair<ConstraintKind, QString>> list = {
        {ConstraintKind::check, QStringLiteral("Check")},
        {ConstraintKind::unique, QStringLiteral("Unique")},
        {ConstraintKind::primaryKey, QStringLiteral("Primary key")},
        {ConstraintKind::foreignKey, QStringLiteral("Foreign key")},
    };
    return list;
}

// Shared by the visibility of the option and by the definition text, so a tick that is out of
// sight cannot reach the SQL.
bool notValidApplies(ConstraintKind kind, SQLDialect dialect) {
    return dialect == SQLDialect::postgres &&
           (kind == ConstraintKind::check || kind == ConstraintKind::foreignKey);
}

} // namespace

// NO ACTION comes first so that the two pickers start on the same value as the defaults in Fields.
const QStringList& AddConstraintSheet::referentialActions() {
    static const QStringList list = {"NO ACTION", "RESTRICT", "CASCADE", "SET NULL", "SET DEFAULT"};
    return list;
}

// Dropped constraints remain in the draft with a mark. Ignoring them lets a draft that drops its
// key define a new one in the same set of changes.
bool AddConstraintSheet::hasPrimaryKey(const TableDesign& draft) {
    return std::any_of(draft.constraints.cbegin(), draft.constraints.cend(),
                       [](const ConstraintDesign& c) {
                           return c.kind == ConstraintKind::primaryKey && !c.isDropped;
                       });
}

// Without a catalog the list is empty, and the picker then offers only its "Choose a table" row.
QList<CatalogRelation> AddConstraintSheet::referenceableTables(const Catalog* catalog,
                                                               const TableDesign& draft) {
    QList<CatalogRelation> tables;
    if (!catalog) {
        return tables;
    }
    for (const CatalogRelation& relation : catalog->relations) {
        if (!RelationKinds::isTable(relation.kind) || relation.isPartition) {
            continue;
        }
        // A SQLite foreign key cannot reach into another attached database, so a table of a
        // different schema would be of no use here.
        if (draft.dialect == SQLDialect::sqlite && relation.schemaName != draft.schema) {
            continue;
        }
        // PostgreSQL refuses a key that references a system catalog, and the hundreds of
        // them sorted first buried the user's own tables.
        if (draft.dialect == SQLDialect::postgres && isSystemSchema(relation.schemaName)) {
            continue;
        }
        tables.append(relation);
    }
    // Compares the schema first and the name only on a tie: a.zebra sorts before b.apple.
    std::sort(tables.begin(), tables.end(), [](const CatalogRelation& a, const CatalogRelation& b) {
        return std::pair(a.schemaName, a.name) < std::pair(b.schemaName, b.name);
    });
    return tables;
}

// Column lists are inserted as typed, so their quoting is up to whoever fills the field. With
// columns customer_id, referenced columns id, CASCADE on delete and no table chosen yet, the
// result is FOREIGN KEY (customer_id) REFERENCES … (id) ON DELETE CASCADE.
QString AddConstraintSheet::definition(const Fields& f, const Catalog* catalog,
                                       SQLDialect dialect) {
    QString text;
    switch (f.kind) {
    case ConstraintKind::primaryKey:
        text = QStringLiteral("PRIMARY KEY (") + f.columns + QLatin1Char(')');
        break;
    case ConstraintKind::unique:
        text = QStringLiteral("UNIQUE (") + f.columns + QLatin1Char(')');
        break;
    case ConstraintKind::check:
    case ConstraintKind::exclusion:
        text = QStringLiteral("CHECK (") + trimmingBlanks(f.expression) + QLatin1Char(')');
        break;
    case ConstraintKind::foreignKey: {
        // The ellipsis stands in the preview until a table is chosen and found in the catalog.
        // isComplete requires a chosen table before the constraint can be added.
        QString table = QString::fromUtf8("…");
        if (f.referenced && catalog) {
            const auto found = catalog->relations.constFind(*f.referenced);
            if (found != catalog->relations.constEnd()) {
                // SQLite's REFERENCES clause takes a bare table name and no schema, so only the
                // name is quoted there.
                table = dialect == SQLDialect::sqlite
                            ? SQLQuote::identifier(found->name, SQLDialect::sqlite)
                            : quotedName(*found);
            }
        }
        text = QStringLiteral("FOREIGN KEY (") + f.columns + QStringLiteral(") REFERENCES ") +
               table + QStringLiteral(" (") + f.referencedColumns + QLatin1Char(')');
        // NO ACTION is what SQL assumes when the clause is absent, so leaving it out keeps the
        // definition short without changing its meaning.
        if (f.onDelete != u"NO ACTION") {
            text += QStringLiteral(" ON DELETE ") + f.onDelete;
        }
        if (f.onUpdate != u"NO ACTION") {
            text += QStringLiteral(" ON UPDATE ") + f.onUpdate;
        }
        break;
    }
    }
    // The flag outlives a change of kind: ticked for a check and then switched to unique, it is
    // still true in the fields, and this test keeps it out of the text.
    if (f.notValid && notValidApplies(f.kind, dialect)) {
        text += QStringLiteral(" NOT VALID");
    }
    return text;
}

// Asks only whether the fields that the kind needs are filled in, not whether the SQL is valid.
// The name is not among them, because it is optional.
bool AddConstraintSheet::isComplete(const Fields& f) {
    switch (f.kind) {
    case ConstraintKind::primaryKey:
    case ConstraintKind::unique:
        return !trimmingBlanks(f.columns).isEmpty();
    case ConstraintKind::check:
    case ConstraintKind::exclusion:
        return !trimmingBlanks(f.expression).isEmpty();
    case ConstraintKind::foreignKey:
        return !trimmingBlanks(f.columns).isEmpty() && f.referenced.has_value() &&
               !trimmingBlanks(f.referencedColumns).isEmpty();
    }
    return false;
}

// Fills the pickers before connecting their signals, so no handler runs while later widgets are
// still unset. The refresh at the end needs all of them. The dialect is read once here and stays
// fixed for the life of the sheet.
AddConstraintSheet::AddConstraintSheet(StructureModel& model, QWidget* parent)
    : QDialog(parent), m_model(&model), m_dialect(model.relation().dialect) {
    setWindowTitle(QStringLiteral("Add Constraint"));
    setWindowModality(Qt::WindowModal);
    resize(580, 640);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Add Constraint"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* section = new QGroupBox(this);
    auto* rows = new QVBoxLayout(section);
    m_kind = new QComboBox(section);
    for (const auto& [kind, label] : kinds()) {
        m_kind->addItem(label, int(kind));
    }
    rows->addWidget(formRow(QStringLiteral("Kind"), m_kind, section));

    m_columnsRow = new QWidget(section);
    auto* columnsBox = new QVBoxLayout(m_columnsRow);
    columnsBox->setContentsMargins(0, 0, 0, 0);
    m_columns = monospacedField(QStringLiteral("email"), m_columnsRow);
    columnsBox->addWidget(formRow(QStringLiteral("Columns"), m_columns, m_columnsRow));
    // The picker keeps no text of its own: it reads and writes the columns field. A pick therefore
    // arrives as an ordinary text change and goes through readFields like typing does.
    m_picker =
        new ColumnPicker([this] { return m_columns->text(); },
                         [this](const QString& text) { m_columns->setText(text); }, m_columnsRow);
    columnsBox->addWidget(m_picker);
    rows->addWidget(m_columnsRow);

    m_foreignRows = new QWidget(section);
    auto* foreign = new QVBoxLayout(m_foreignRows);
    foreign->setContentsMargins(0, 0, 0, 0);
    m_references = new QComboBox(m_foreignRows);
    foreign->addWidget(formRow(QStringLiteral("References"), m_references, m_foreignRows));
    m_referencedColumns = monospacedField(QStringLiteral("id"), m_foreignRows);
    foreign->addWidget(
        formRow(QStringLiteral("Referenced columns"), m_referencedColumns, m_foreignRows));
    m_onDelete = new QComboBox(m_foreignRows);
    m_onUpdate = new QComboBox(m_foreignRows);
    m_onDelete->addItems(referentialActions());
    m_onUpdate->addItems(referentialActions());
    foreign->addWidget(formRow(QStringLiteral("On delete"), m_onDelete, m_foreignRows));
    foreign->addWidget(formRow(QStringLiteral("On update"), m_onUpdate, m_foreignRows));
    rows->addWidget(m_foreignRows);

    m_checkRow = new QWidget(section);
    auto* check = new QVBoxLayout(m_checkRow);
    check->setContentsMargins(0, 0, 0, 0);
    m_expression = monospacedField(QStringLiteral("qty >= 0"), m_checkRow);
    check->addWidget(formRow(QStringLiteral("Condition"), m_expression, m_checkRow));
    rows->addWidget(m_checkRow);

    m_name = monospacedField(QStringLiteral("Automatic"), section);
    rows->addWidget(formRow(QStringLiteral("Name"), m_name, section));
    m_note = caption(QStringLiteral("The table already has a primary key. Drop it first to "
                                    "define another."),
                     section);
    rows->addWidget(m_note);
    column->addWidget(section);

    // For the other dialects both the box and its toggle stay null, which is why every later use
    // tests the pointer first.
    if (m_dialect == SQLDialect::postgres) {
        m_notValidBox = new QGroupBox(this);
        auto* box = new QVBoxLayout(m_notValidBox);
        m_notValid = new QCheckBox(QString::fromUtf8("Don’t check existing rows (NOT VALID)"),
                                   m_notValidBox);
        box->addWidget(m_notValid);
        box->addWidget(caption(
            QString::fromUtf8("New and changed rows are checked; existing ones aren’t, so a big "
                              "table isn’t locked while they’re scanned. Validate later with "
                              "ALTER TABLE … VALIDATE CONSTRAINT."),
            m_notValidBox));
        column->addWidget(m_notValidBox);
        connect(m_notValid, &QCheckBox::toggled, this, &AddConstraintSheet::readFields);
    }

    auto* sql = new QGroupBox(QStringLiteral("SQL"), this);
    auto* sqlBox = new QVBoxLayout(sql);
    m_preview = new SQLPreview(sql);
    sqlBox->addWidget(m_preview);
    column->addWidget(sql, 1);

    m_footer = new SheetFooter(QStringLiteral("Add Constraint"), SheetFooter::Kind::normal, this);
    m_add = m_footer->actionButton();
    column->addWidget(m_footer);
    connect(m_footer, &SheetFooter::cancelled, this, &QDialog::reject);
    connect(m_footer, &SheetFooter::actionTriggered, this, &AddConstraintSheet::add);

    for (QLineEdit* field : {m_columns, m_referencedColumns, m_expression, m_name}) {
        connect(field, &QLineEdit::textChanged, this, &AddConstraintSheet::readFields);
    }
    for (QComboBox* picker : {m_kind, m_onDelete, m_onUpdate}) {
        connect(picker, &QComboBox::currentIndexChanged, this, &AddConstraintSheet::readFields);
    }
    // Connected apart from the other pickers because only a choice made here should fill in the
    // referenced columns. Doing that in refresh would overwrite what the user typed each time
    // anything changed.
    connect(m_references, &QComboBox::currentIndexChanged, this, [this] {
        if (m_refreshing) {
            return;
        }
        // Must come first: fillReferencedColumns looks the table up through m_fields.referenced,
        // which readFields has just updated.
        readFields();
        fillReferencedColumns();
    });
    connect(&model, &StructureModel::changed, this, &AddConstraintSheet::refresh);
    connect(model.session().get(), &DatabaseSession::catalogChanged, this,
            &AddConstraintSheet::refresh);
    QPointer<StructureModel> weak(&model);
    // finished follows both accept and reject, so one handler covers each way of closing. The weak
    // pointer covers a model that is destroyed before the sheet.
    connect(this, &QDialog::finished, this, [weak] {
        if (weak) {
            weak->setAddingConstraint(false);
        }
    });
    refresh();
}

// The one place where widget values enter m_fields. All of them are copied each time, whichever
// widget sent the signal.
void AddConstraintSheet::readFields() {
    // Signals sent during a refresh are dropped. Clearing the table picker, for example, would
    // otherwise be read as the user giving up the chosen table.
    if (m_refreshing) {
        return;
    }
    m_fields.kind = ConstraintKind(m_kind->currentData().toInt());
    m_fields.columns = m_columns->text();
    m_fields.expression = m_expression->text();
    m_fields.name = m_name->text();
    m_fields.referencedColumns = m_referencedColumns->text();
    m_fields.onDelete = m_onDelete->currentText();
    m_fields.onUpdate = m_onUpdate->currentText();
    m_fields.notValid = m_notValid && m_notValid->isChecked();
    const QVariant oid = m_references->currentData();
    // The "Choose a table" row carries no data, so its invalid variant becomes "no table"; the
    // other rows carry the table's OID.
    m_fields.referenced = oid.isValid() ? std::optional<OID>(OID(oid.toUInt())) : std::nullopt;
    refresh();
}

// Offers the chosen table's key as the referenced columns. When the table, the catalog or a key is
// missing, the field keeps its present text.
void AddConstraintSheet::fillReferencedColumns() {
    if (!m_model || !m_fields.referenced) {
        return;
    }
    const std::shared_ptr<const Catalog> catalog = m_model->session()->catalog();
    if (!catalog) {
        return;
    }
    const std::optional<QList<CatalogColumn>> key = catalog->keyColumns(*m_fields.referenced);
    if (!key || key->isEmpty()) {
        return;
    }
    QStringList names;
    for (const CatalogColumn& column : *key) {
        // Each name is quoted for the dialect, because definition inserts this field unquoted. A
        // key of two columns becomes one list separated by a comma and a space.
        names.append(SQLQuote::identifier(column.name, m_dialect));
    }
    // The text change calls readFields, which brings the new columns into m_fields and the
    // preview. This works because m_refreshing is false again by now.
    m_referencedColumns->setText(names.join(QStringLiteral(", ")));
}

// Brings every dependent widget in line with m_fields and the current draft and catalog. It is
// safe to repeat, and a call made from inside itself returns at once.
void AddConstraintSheet::refresh() {
    if (!m_model || m_refreshing) {
        return;
    }
    // Nothing may return between here and the reset at the end: with the flag left set, the form
    // would ignore all further input.
    m_refreshing = true;
    const TableDesign& draft = m_model->draft();
    const std::shared_ptr<const Catalog> catalog = m_model->session()->catalog();
    const bool hasKey = hasPrimaryKey(draft);
    // The Primary key choice is disabled while the draft keeps one.
    if (auto* items = qobject_cast<QStandardItemModel*>(m_kind->model())) {
        // The rows hold the kind as an int, so the search has to use the same cast.
        const int keyRow = m_kind->findData(int(ConstraintKind::primaryKey));
        if (QStandardItem* item = items->item(keyRow)) {
            item->setEnabled(!hasKey);
            item->setToolTip(hasKey ? m_note->text() : QString());
        }
    }
    // A check or a foreign key has nothing to do with the table's primary key.
    m_note->setVisible(hasKey && m_fields.kind != ConstraintKind::check &&
                       m_fields.kind != ConstraintKind::foreignKey);

    // The tables, with "Choose a table" first; the choice stays by OID.
    const QList<CatalogRelation> tables = referenceableTables(catalog.get(), draft);
    // Rebuilt each time because the catalog may have gained or lost tables. This resets the
    // selection, which is restored below from m_fields.
    m_references->clear();
    m_references->addItem(QStringLiteral("Choose a table"));
    for (const CatalogRelation& table : tables) {
        m_references->addItem(quotedName(table), uint(table.oid));
    }
    // An OID that is no longer in the list gives -1, which max turns into row 0. With tables 10,
    // 20 and 30 listed, a choice of 20 is found at row 2, since row 0 is the prompt.
    const int chosen = m_fields.referenced ? m_references->findData(uint(*m_fields.referenced)) : 0;
    m_references->setCurrentIndex(std::max(chosen, 0));

    const ConstraintKind kind = m_fields.kind;
    // Rows are hidden, not cleared, so text typed for one kind is still there when the user comes
    // back to it.
    m_columnsRow->setVisible(kind != ConstraintKind::check);
    m_columns->setPlaceholderText(kind == ConstraintKind::foreignKey ? QStringLiteral("customer_id")
                                                                     : QStringLiteral("email"));
    m_foreignRows->setVisible(kind == ConstraintKind::foreignKey);
    m_checkRow->setVisible(kind == ConstraintKind::check);
    if (m_notValidBox) {
        m_notValidBox->setVisible(notValidApplies(kind, m_dialect));
    }
    m_picker->setColumns(ColumnPicker::offered(draft), m_dialect);

    // This design serves the preview only. Its fresh id is thrown away with it, and add makes
    // another.
    const ConstraintDesign design =
        ConstraintDesign::make(QUuid::createUuid(), trimmingBlanks(m_fields.name), kind,
                               definition(m_fields, catalog.get(), m_dialect));
    m_preview->setStatement(StructureSQL::addConstraintSQL(design, draft), m_dialect);
    m_footer->setActionEnabled(isComplete(m_fields));
    m_refreshing = false;
}

// Repeats the checks behind the button, since this is public and can be called without it. The
// definition is built again from m_fields, against the catalog as it is now.
void AddConstraintSheet::add() {
    if (!m_model || !isComplete(m_fields)) {
        return;
    }
    const std::shared_ptr<const Catalog> catalog = m_model->session()->catalog();
    const ConstraintDesign design =
        ConstraintDesign::make(QUuid::createUuid(), trimmingBlanks(m_fields.name), m_fields.kind,
                               definition(m_fields, catalog.get(), m_dialect));
    // The lambda holds its own copy of the design, so it does not depend on this function's locals
    // or on the sheet.
    m_model->edit(QStringLiteral("Add Constraint"),
                  [design](TableDesign& draft) { draft.constraints.append(design); });
    // Shows the list that now contains the new entry, and leaves the section alone if it is
    // already open.
    if (m_model->section() != StructureModel::Section::constraints) {
        m_model->setSection(StructureModel::Section::constraints);
    }
    // Ends in finished, whose handler clears the model's flag.
    accept();
}

} // namespace velto
