/*
 * Turns the choices made in the pickers, checkboxes and preset buttons into GRANT statements and
 * runs them through the model. A control stores its choice in a member, through a setter or a
 * lambda, and ends in update(), which asks statements() for the list again, shows it and enables
 * Grant only when it isn't empty. grant() builds its list the same way at the moment it starts.
 * m_filling is set while code fills the pickers, so that their handlers don't take this for a
 * choice by the user.
 */
#include "Velto/roles/GrantSheet.h"

#include "Velto/roles/FormSheet.h"
#include "Velto/roles/RoleSQLPreview.h"
#include "VeltoCore/roles/RoleSQL.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"
#include "sql/SQLQuote.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {

// The order must match the enum: setTarget() uses int(target) as the picker's index, and the
// picker's handler reads this table at that index. Target::schema is 2, and so is its place here.
constexpr GrantSheet::Target kTargets[] = {
    GrantSheet::Target::allTables, GrantSheet::Target::table, GrantSheet::Target::schema,
    GrantSheet::Target::allSequences, GrantSheet::Target::database};

bool schemaWide(GrantSheet::Target target) {
    return target == GrantSheet::Target::allTables || target == GrantSheet::Target::allSequences;
}

bool tableTarget(GrantSheet::Target target) {
    return target == GrantSheet::Target::allTables || target == GrantSheet::Target::table;
}

} // namespace

QString GrantSheet::label(Target target) {
    switch (target) {
    case Target::allTables:
        return QStringLiteral("All tables in a schema");
    case Target::table:
        return QStringLiteral("One table or view");
    case Target::schema:
        return QStringLiteral("A schema");
    case Target::allSequences:
        return QStringLiteral("All sequences in a schema");
    case Target::database:
        return QStringLiteral("This database");
    }
    return QString();
}

// The order counts twice: setTarget() ticks the first keyword for a new target, and statements()
// names the chosen ones in this order. A sheet switched to a schema thus starts with USAGE.
QStringList GrantSheet::privilegesOf(Target target) {
    switch (target) {
    case Target::allTables:
    case Target::table:
        return RoleSQL::tablePrivileges();
    case Target::schema:
        return {"USAGE", "CREATE"};
    case Target::allSequences:
        return {"USAGE", "SELECT", "UPDATE"};
    case Target::database:
        return {"CONNECT", "CREATE", "TEMPORARY"};
    }
    return {};
}

GrantSheet::GrantSheet(RolesModel& model, DatabaseRole role, std::shared_ptr<const Catalog> catalog,
                       QWidget* parent)
    : QDialog(parent), m_model(model), m_role(std::move(role)), m_catalog(std::move(catalog)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(540, 640);
    // The schema must be settled before build(), whose fillPickers() selects it. With only "app"
    // and "sales" in the catalog, "public" gives way to "app"; with no schema at all, "public"
    // stays as the name to grant on.
    const QStringList offered = schemas();
    if (!offered.contains(m_schema)) {
        m_schema = offered.isEmpty() ? QStringLiteral("public") : offered.first();
    }
    build();
    update();
}

QStringList GrantSheet::schemas() const {
    QStringList names;
    if (!m_catalog) {
        return names;
    }
    for (const CatalogSchema& schema : m_catalog->schemas) {
        if (schema.name != QStringLiteral("pg_catalog") &&
            schema.name != QStringLiteral("information_schema")) {
            names << schema.name;
        }
    }
    return names;
}

// Lists what a table grant can name, so views and other relations stay in and only sequences drop
// out. The result is empty without a catalog or when the catalog doesn't know the chosen schema.
QList<CatalogRelation> GrantSheet::tables() const {
    QList<CatalogRelation> list;
    if (!m_catalog) {
        return list;
    }
    const std::optional<CatalogSchema> schema = m_catalog->schemaNamed(m_schema);
    if (!schema) {
        return list;
    }
    for (const CatalogRelation& relation : m_catalog->relationsInSchema(schema->oid, false)) {
        if (relation.kind != RelationKind::sequence) {
            list.append(relation);
        }
    }
    return list;
}

// An empty result means there is nothing to run yet, and both update() and grant() rely on that.
// Walking the target's own keywords rather than the set gives a stable order and drops any the
// target doesn't have: SELECT, INSERT and UPDATE chosen on all sequences leave SELECT, UPDATE.
QStringList GrantSheet::statements() const {
    QStringList privileges;
    for (const QString& keyword : privilegesOf(m_target)) {
        if (m_chosen.contains(keyword)) {
            privileges << keyword;
        }
    }
    if (privileges.isEmpty()) {
        return {};
    }
    using T = RoleSQL::GrantTarget;
    // This only gives the variable a first value; each case below sets its own target or returns.
    // The schema-wide targets take the plain schema name, while an Object takes a name that is
    // already quoted.
    T grantTarget{T::AllTables{m_schema}};
    switch (m_target) {
    case Target::table: {
        // The oid must still lead to a relation in the catalog, because the statement needs its
        // name. Until a table is picked this keeps Grant disabled.
        if (!m_table || !m_catalog || !m_catalog->relations.contains(*m_table)) {
            return {};
        }
        grantTarget = T{T::Object{RolePrivilege::Kind::table,
                                  quotedName(m_catalog->relations.value(*m_table))}};
        break;
    }
    case Target::schema:
        grantTarget =
            T{T::Object{RolePrivilege::Kind::schema, SQLQuote::postgresIdentifier(m_schema)}};
        break;
    case Target::database: {
        // Without the session's database name there is nothing sound to name: a GRANT on
        // a database called "this database" would fail or, worse, find one.
        const auto& info = m_model.session()->info();
        if (!info || info->database.isEmpty()) {
            return {};
        }
        grantTarget = T{
            T::Object{RolePrivilege::Kind::database, SQLQuote::postgresIdentifier(info->database)}};
        break;
    }
    case Target::allTables:
        grantTarget = T{T::AllTables{m_schema}};
        break;
    case Target::allSequences:
        grantTarget = T{T::AllSequences{m_schema}};
        break;
    }
    // The box for later objects is hidden but keeps its tick when the target changes, so m_future
    // counts only together with a schema-wide target.
    return RoleSQL::grant(privileges, grantTarget, m_role.name(), m_grantOption,
                          schemaWide(m_target) && m_future);
}

// Callers may use this directly, so it moves the picker as well; m_filling keeps the picker's
// handler from calling back in.
void GrantSheet::setTarget(Target target) {
    if (m_target == target) {
        return;
    }
    m_target = target;
    // The old choice can't carry over, as the targets have different keywords: SELECT and INSERT
    // on tables become just USAGE on a schema. This has to precede rebuildPrivileges(), which
    // ticks the new boxes from m_chosen.
    m_chosen = {privilegesOf(target).first()};
    m_filling = true;
    m_targetPicker->setCurrentIndex(int(target));
    m_filling = false;
    rebuildPrivileges();
    update();
}

void GrantSheet::setSchema(const QString& schema) {
    if (m_schema == schema) {
        return;
    }
    m_schema = schema;
    // The picked table belongs to the schema being left, so the choice is cleared before the table
    // picker is filled for the new one.
    m_table.reset();
    fillPickers();
    update();
}

// No oid means that no table is chosen, which the picker shows as "Choose".
void GrantSheet::setTable(std::optional<quint32> oid) {
    m_table = oid;
    fillPickers();
    update();
}

void GrantSheet::setChosen(QSet<QString> chosen) {
    m_chosen = std::move(chosen);
    for (QCheckBox* box : m_privilegeToggles) {
        // Blocking the signals spares a refresh for each box that changes; the single update()
        // below shows the whole new set.
        const QSignalBlocker quiet(box);
        box->setChecked(m_chosen.contains(box->text()));
    }
    update();
}

void GrantSheet::setGrantOption(bool on) {
    // The toggle's handler stores the value and refreshes. Setting the state it already has emits
    // nothing and so does nothing.
    m_grantOptionToggle->setChecked(on);
}

void GrantSheet::setFuture(bool on) {
    m_futureToggle->setChecked(on);
}

QPushButton* GrantSheet::grantButton() const {
    return m_footer->actionButton();
}

QLabel* GrantSheet::errorLabel() const {
    return m_footer->errorLabel();
}

void GrantSheet::build() {
    const QString heading =
        QString::fromUtf8("Grant to “") + m_role.name() + QString::fromUtf8("”");
    setWindowTitle(heading);
    const FormSheet frame = FormSheet::begin(*this, heading);
    QWidget* form = frame.form;
    QVBoxLayout* sections = frame.sections;

    auto* targetBox = new QGroupBox(form);
    auto* targetForm = new QFormLayout(targetBox);
    m_targetPicker = new QComboBox(targetBox);
    // The items go in before the handler is connected, because adding the first one already
    // changes the current index.
    for (Target target : kTargets) {
        m_targetPicker->addItem(label(target));
    }
    targetForm->addRow(QStringLiteral("On"), m_targetPicker);
    m_schemaPicker = new QComboBox(targetBox);
    targetForm->addRow(QStringLiteral("Schema"), m_schemaPicker);
    m_tablePicker = new QComboBox(targetBox);
    targetForm->addRow(QStringLiteral("Table"), m_tablePicker);
    sections->addWidget(targetBox);
    connect(m_targetPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling && index >= 0) {
            setTarget(kTargets[index]);
        }
    });
    connect(m_schemaPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling && index >= 0) {
            setSchema(m_schemaPicker->itemText(index));
        }
    });
    connect(m_tablePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling || index < 0) {
            return;
        }
        // The "Choose" entry carries no data, so its invalid variant becomes an empty choice; the
        // others carry their oid.
        const QVariant oid = m_tablePicker->itemData(index);
        setTable(oid.isValid() ? std::optional<quint32>(oid.toUInt()) : std::nullopt);
    });

    auto* privilegesBox = new QGroupBox(QStringLiteral("Privileges"), form);
    m_privilegeColumn = new QVBoxLayout(privilegesBox);
    m_presets = new QWidget(privilegesBox);
    auto* presets = new QHBoxLayout(m_presets);
    presets->setContentsMargins(0, 0, 0, 0);
    const std::pair<const char*, QStringList> rows[] = {
        {"Read Only", {"SELECT"}},
        {"Read and Write", {"SELECT", "INSERT", "UPDATE", "DELETE"}},
        {"All", RoleSQL::tablePrivileges()}};
    for (const auto& [text, keywords] : rows) {
        auto* button = new QPushButton(QString::fromUtf8(text), m_presets);
        // The handler needs a list of its own, since `rows` is gone by the time a button is
        // clicked.
        const QStringList set = keywords;
        connect(button, &QPushButton::clicked, this,
                [this, set] { setChosen(QSet<QString>(set.begin(), set.end())); });
        presets->addWidget(button);
    }
    presets->addStretch();
    m_privilegeColumn->addWidget(m_presets);
    sections->addWidget(privilegesBox);

    auto* options = new QGroupBox(form);
    auto* optionColumn = new QVBoxLayout(options);
    m_grantOptionToggle =
        new QCheckBox(QStringLiteral("Can grant them to others (WITH GRANT OPTION)"), options);
    m_futureToggle = new QCheckBox(QStringLiteral("Also for ones created later"), options);
    m_note = new QLabel(options);
    m_note->setWordWrap(true);
    m_note->setFont(Typography::caption(*this));
    Palette::tint(*m_note, Palette::secondary(*this));
    optionColumn->addWidget(m_grantOptionToggle);
    optionColumn->addWidget(m_futureToggle);
    optionColumn->addWidget(m_note);
    connect(m_grantOptionToggle, &QCheckBox::toggled, this, [this](bool on) {
        m_grantOption = on;
        update();
    });
    connect(m_futureToggle, &QCheckBox::toggled, this, [this](bool on) {
        m_future = on;
        update();
    });
    sections->addWidget(options);

    auto* sql = new QGroupBox(QStringLiteral("SQL"), form);
    auto* sqlColumn = new QVBoxLayout(sql);
    m_preview = new RoleSQLPreview(sql);
    sqlColumn->addWidget(m_preview);
    sections->addWidget(sql);
    m_footer = frame.finish(*this, QStringLiteral("Grant"));
    connect(m_footer, &SheetFooter::actionTriggered, this, [this] { grant(); });

    m_schemaRow = m_schemaPicker;
    m_tableRow = m_tablePicker;
    fillPickers();
    rebuildPrivileges();
}

// Refills both pickers from the catalog and selects what the members hold. Clearing and adding
// items change the current index, and without m_filling those changes would overwrite the very
// choice being restored.
void GrantSheet::fillPickers() {
    m_filling = true;
    m_schemaPicker->clear();
    for (const QString& name : schemas()) {
        m_schemaPicker->addItem(name);
    }
    m_schemaPicker->setCurrentIndex(m_schemaPicker->findText(m_schema));
    m_tablePicker->clear();
    m_tablePicker->addItem(QStringLiteral("Choose"));
    for (const CatalogRelation& relation : tables()) {
        m_tablePicker->addItem(relation.name, QVariant::fromValue(quint32(relation.oid)));
    }
    // findData() gives -1 for an oid that isn't listed, and max() turns that into 0, the "Choose"
    // entry.
    m_tablePicker->setCurrentIndex(m_table ? std::max(0, m_tablePicker->findData(*m_table)) : 0);
    m_filling = false;
}

void GrantSheet::rebuildPrivileges() {
    for (QCheckBox* box : m_privilegeToggles) {
        // deleteLater() waits for the event loop, so the old boxes are hidden now or they would
        // show beside the new ones until then.
        box->hide();
        box->deleteLater();
    }
    m_privilegeToggles.clear();
    for (const QString& keyword : privilegesOf(m_target)) {
        auto* box = new QCheckBox(keyword, m_presets->parentWidget());
        // Ticked before the handler is connected, so restoring the state triggers no refresh.
        box->setChecked(m_chosen.contains(keyword));
        connect(box, &QCheckBox::toggled, this, [this, keyword](bool on) {
            if (on) {
                m_chosen.insert(keyword);
            } else {
                m_chosen.remove(keyword);
            }
            update();
        });
        m_privilegeToggles.append(box);
        m_privilegeColumn->addWidget(box);
    }
}

// Brings every control in line with the members. It hides QWidget::update(), so a plain update()
// in this class refreshes the sheet's contents instead of asking for a repaint.
void GrantSheet::update() {
    if (!m_footer) {
        return;
    }
    // The form layout hides a row's label along with its field, which hiding the picker alone
    // would not ensure.
    auto* form = qobject_cast<QFormLayout*>(m_schemaPicker->parentWidget()->layout());
    form->setRowVisible(m_schemaPicker, m_target != Target::database);
    form->setRowVisible(m_tablePicker, m_target == Target::table);
    m_presets->setVisible(tableTarget(m_target));
    m_futureToggle->setVisible(schemaWide(m_target));
    m_note->setVisible(schemaWide(m_target));
    m_note->setText(QString::fromUtf8("“Created later” covers objects you create in ") + m_schema +
                    QStringLiteral("; objects other roles create follow their own default "
                                   "privileges. The role also needs USAGE on the schema to reach "
                                   "any of them."));
    const QStringList list = statements();
    m_preview->setStatements(list);
    // Only grant() sets m_error, so a failure stays visible while the choices are edited, until
    // the next attempt ends.
    m_footer->setError(m_error ? m_error->message : QString());
    m_footer->setBusy(m_isRunning);
    m_footer->setActionEnabled(!list.isEmpty());
}

QCoro::Task<void> GrantSheet::grant() {
    const QStringList list = statements();
    // The running check keeps a second call from sending the same grant again while the first is
    // waiting.
    if (m_isRunning || list.isEmpty()) {
        co_return;
    }
    // The sheet may be destroyed while the statements run, so no member may be touched after the
    // await until `self` has been checked.
    QPointer<GrantSheet> self(this);
    QPointer<RolesModel> model(&m_model);
    m_isRunning = true;
    update();
    const std::optional<PGError> result =
        co_await m_model.apply(list, QStringLiteral("Granted to ") + m_role.name() + u'.');
    if (!self) {
        co_return;
    }
    m_error = result;
    m_isRunning = false;
    // Success closes the sheet; a failure leaves it open with the choices intact, so the user can
    // change them and try again.
    if (!result) {
        accept();
        co_return;
    }
    update();
}

} // namespace velto
