/*
 * Keeps the user's choices (level, database, table, chosen privileges, Everything, grant option)
 * in members and derives the rest from them. A control's signal stores its value, directly or
 * through a setter, and update() then redraws the boxes, the preview and the footer from that
 * state. statement() builds both the previewed text and the text grant() sends, so the two can't
 * drift apart. Where the code refreshes a control from the state, it blocks signals or raises
 * m_filling, since the control would otherwise report the refresh as a new choice. A change of
 * level needs rebuildPrivileges() before update(), which only ticks boxes that exist.
 */
#include "Velto/roles/AccountGrantSheet.h"

#include "Velto/roles/FormSheet.h"
#include "Velto/roles/RoleSQLPreview.h"
#include "VeltoCore/accounts/MySQLAccountSQL.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"
#include "sql/SQLQuote.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

// Stands in for a name not chosen yet, so the preview still reads as a whole statement; canGrant()
// keeps such a statement from running.
const QString kPlaceholder = QString::fromUtf8("…");

} // namespace

const QList<AccountGrantSheet::Level>& AccountGrantSheet::levels() {
    static const QList<Level> all{Level::server, Level::database, Level::table};
    return all;
}

// The text is both the button's label and the key levelNamed() looks for, so changing one changes
// the other. A level added to the enum needs a case here, or its button gets an empty label.
QString AccountGrantSheet::rawValue(Level level) {
    switch (level) {
    case Level::server:
        return QStringLiteral("All Databases");
    case Level::database:
        return QStringLiteral("One Database");
    case Level::table:
        return QStringLiteral("One Table");
    }
    return QString();
}

std::optional<AccountGrantSheet::Level> AccountGrantSheet::levelNamed(const QString& text) {
    for (Level level : levels()) {
        if (rawValue(level) == text) {
            return level;
        }
    }
    return std::nullopt;
}

// The order matters twice: rebuildPrivileges() lays the boxes out in it and grantedPrivileges()
// lists the names in it. On the server level the database privileges come first, so those boxes
// keep their places when the level changes between the two.
QStringList AccountGrantSheet::privilegesOf(Level level) {
    switch (level) {
    case Level::server:
        return MySQLGrant::databasePrivileges() + MySQLGrant::serverOnlyPrivileges();
    case Level::database:
        return MySQLGrant::databasePrivileges();
    case Level::table:
        return MySQLGrant::tablePrivileges();
    }
    return {};
}

const QList<std::pair<QString, QStringList>>& AccountGrantSheet::presets() {
    static const QList<std::pair<QString, QStringList>> all{
        {QStringLiteral("Read Only"), {"SELECT", "SHOW VIEW"}},
        {QStringLiteral("Read and Write"), {"SELECT", "SHOW VIEW", "INSERT", "UPDATE", "DELETE"}},
        {QStringLiteral("Change Structure"),
         {"SELECT", "SHOW VIEW", "INSERT", "UPDATE", "DELETE", "CREATE", "ALTER", "INDEX", "DROP",
          "REFERENCES"}}};
    return all;
}

AccountGrantSheet::AccountGrantSheet(MySQLAccountsModel& model, MySQLAccount account,
                                     std::shared_ptr<const Catalog> catalog, QWidget* parent)
    : QDialog(parent), m_model(model), m_account(std::move(account)),
      m_catalog(std::move(catalog)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(640, 640);
    // The session's own database is preselected, else the catalog's first. With neither, the name
    // stays empty, the picker shows Choose and canGrant() is false at least until a database is
    // chosen or the level is server. This has to come before build(), which fills the table list
    // from m_database.
    if (const auto& info = m_model.session()->info()) {
        m_database = info->database;
    } else {
        const QStringList names = databases();
        m_database = names.isEmpty() ? QString() : names.first();
    }
    build();
    update();
}

QStringList AccountGrantSheet::databases() const {
    QStringList names;
    if (m_catalog) {
        for (const CatalogSchema& schema : m_catalog->schemas) {
            names << schema.name;
        }
    }
    return names;
}

// Takes each relation of the chosen database, whatever its kind. The sort compares character
// codes, so "Zoo" comes before "apple"; databases() keeps the catalog's order instead.
QStringList AccountGrantSheet::tables() const {
    QStringList names;
    if (m_catalog) {
        for (const CatalogRelation& relation : m_catalog->relations) {
            if (relation.schemaName == m_database) {
                names << relation.name;
            }
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Walks the offered names rather than m_chosen, because a QSet has no fixed order and may hold
// choices from another level. Such a choice is left out of the statement but stays in the set, and
// counts again once a level that offers it is back.
QStringList AccountGrantSheet::grantedPrivileges() const {
    if (m_all) {
        return {QStringLiteral("ALL PRIVILEGES")};
    }
    QStringList names;
    for (const QString& name : offeredPrivileges()) {
        if (m_chosen.contains(name)) {
            names << name;
        }
    }
    return names;
}

// For database shop and table orders the result is *.* on the server level, the quoted shop
// followed by .* on the database level, and both quoted names joined by a dot on the table level.
// With no table chosen, the placeholder takes its place.
QString AccountGrantSheet::target() const {
    auto quoted = [](const QString& name) {
        return SQLQuote::identifier(name.isEmpty() ? kPlaceholder : name, SQLDialect::mysql);
    };
    switch (m_level) {
    case Level::server:
        return QStringLiteral("*.*");
    case Level::database:
        return quoted(m_database) + QStringLiteral(".*");
    case Level::table:
        return quoted(m_database) + u'.' + quoted(m_table);
    }
    return QString();
}

// At least one privilege that this level offers, or Everything, has to be chosen, plus the names
// the level needs. A run in progress isn't looked at here; grant() checks that itself.
bool AccountGrantSheet::canGrant() const {
    return !grantedPrivileges().isEmpty() && (m_level == Level::server || !m_database.isEmpty()) &&
           (m_level != Level::table || !m_table.isEmpty());
}

QString AccountGrantSheet::statement() const {
    return MySQLAccountSQL::grant(grantedPrivileges(), target(), m_account, m_grantOption,
                                  m_model.noBackslashEscapes());
}

QCheckBox* AccountGrantSheet::privilegeBox(const QString& name) const {
    for (QCheckBox* box : m_boxes) {
        if (box->text() == name) {
            return box;
        }
    }
    return nullptr;
}

void AccountGrantSheet::setLevel(Level level) {
    if (m_level == level) {
        return;
    }
    m_level = level;
    if (QAbstractButton* button = m_levelButtons->button(int(level))) {
        // When the call comes from code the button still has to follow; blocking the group stops
        // idToggled from calling setLevel() again.
        const QSignalBlocker quiet(m_levelButtons);
        button->setChecked(true);
    }
    rebuildPrivileges();
    update();
}

void AccountGrantSheet::setDatabase(const QString& database) {
    if (m_database == database) {
        return;
    }
    m_database = database;
    // A table belongs to one database, so the old choice can't carry over; it goes before
    // fillPickers() looks it up in the new list.
    m_table.clear();
    fillPickers();
    update();
}

void AccountGrantSheet::setTable(const QString& table) {
    m_table = table;
    fillPickers();
    update();
}

void AccountGrantSheet::setChecked(const QString& privilege, bool on) {
    if (on) {
        m_chosen.insert(privilege);
    } else {
        m_chosen.remove(privilege);
    }
    update();
}

void AccountGrantSheet::setAll(bool on) {
    m_everything->setChecked(on);
}

void AccountGrantSheet::setGrantOption(bool on) {
    m_grantOptionToggle->setChecked(on);
}

void AccountGrantSheet::applyPreset(const QStringList& names) {
    const QStringList offered = offeredPrivileges();
    m_chosen.clear();
    for (const QString& name : names) {
        if (offered.contains(name)) {
            m_chosen.insert(name);
        }
    }
    {
        // Blocked because the handler would call update() in between; m_all is cleared by hand
        // below, and update() then runs once for the whole change.
        const QSignalBlocker quiet(m_everything);
        m_everything->setChecked(false);
    }
    m_all = false;
    update();
}

QPushButton* AccountGrantSheet::grantButton() const {
    return m_footer->actionButton();
}

QLabel* AccountGrantSheet::errorLabel() const {
    return m_footer->errorLabel();
}

void AccountGrantSheet::build() {
    const QString heading =
        QString::fromUtf8("Grant to “") + m_account.id() + QString::fromUtf8("”");
    setWindowTitle(heading);
    const FormSheet frame = FormSheet::begin(*this, heading);
    QWidget* form = frame.form;
    QVBoxLayout* sections = frame.sections;

    auto* whereBox = new QGroupBox(form);
    auto* whereForm = new QFormLayout(whereBox);
    auto* segments = new QWidget(whereBox);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    m_levelButtons = new QButtonGroup(this);
    m_levelButtons->setExclusive(true);
    for (Level level : levels()) {
        // One level of a few: read as radio buttons, chosen by the arrow keys too.
        auto* button = new SegmentButton(rawValue(level), segments);
        // Checked before idToggled is connected, so building the buttons doesn't call setLevel()
        // while the pickers and the grid are still null.
        button->setChecked(level == m_level);
        m_levelButtons->addButton(button, int(level));
        segmentRow->addWidget(button);
    }
    segmentRow->addStretch();
    whereForm->addRow(QStringLiteral("On"), segments);
    // Toggled, not clicked: a reader's toggle action checks a choice without a click.
    connect(m_levelButtons, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        if (checked) {
            setLevel(Level(id));
        }
    });
    m_databasePicker = new QComboBox(whereBox);
    whereForm->addRow(QStringLiteral("Database"), m_databasePicker);
    m_tablePicker = new QComboBox(whereBox);
    whereForm->addRow(QStringLiteral("Table"), m_tablePicker);
    sections->addWidget(whereBox);
    connect(m_databasePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Clearing and refilling the picker also emits this signal, with index -1 and then 0;
        // m_filling keeps that from replacing the stored choice. The Choose entry carries an empty
        // name, so picking it clears the database.
        if (!m_filling && index >= 0) {
            setDatabase(m_databasePicker->itemData(index).toString());
        }
    });
    connect(m_tablePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!m_filling && index >= 0) {
            setTable(m_tablePicker->itemData(index).toString());
        }
    });

    auto* privilegesBox = new QGroupBox(QStringLiteral("Privileges"), form);
    auto* privilegeColumn = new QVBoxLayout(privilegesBox);
    auto* presetRow = new QHBoxLayout;
    for (const auto& [title, names] : presets()) {
        auto* button = new QPushButton(title, privilegesBox);
        button->setFont(Typography::caption(*this));
        const QStringList set = names;
        connect(button, &QPushButton::clicked, this, [this, set] { applyPreset(set); });
        presetRow->addWidget(button);
    }
    presetRow->addStretch();
    m_everything = new QCheckBox(QStringLiteral("Everything"), privilegesBox);
    m_everything->setFont(Typography::caption(*this));
    connect(m_everything, &QCheckBox::toggled, this, [this](bool on) {
        m_all = on;
        update();
    });
    presetRow->addWidget(m_everything);
    privilegeColumn->addLayout(presetRow);
    m_grid = new QGridLayout;
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(4);
    for (int c = 0; c < 3; ++c) {
        m_grid->setColumnStretch(c, 1);
    }
    privilegeColumn->addLayout(m_grid);
    m_grantOptionToggle = new QCheckBox(
        QStringLiteral("Can grant them to others (WITH GRANT OPTION)"), privilegesBox);
    connect(m_grantOptionToggle, &QCheckBox::toggled, this, [this](bool on) {
        m_grantOption = on;
        update();
    });
    privilegeColumn->addWidget(m_grantOptionToggle);
    sections->addWidget(privilegesBox);

    auto* sql = new QGroupBox(QStringLiteral("SQL"), form);
    auto* sqlColumn = new QVBoxLayout(sql);
    m_preview = new RoleSQLPreview(sql, SQLDialect::mysql);
    sqlColumn->addWidget(m_preview);
    sections->addWidget(sql);
    m_footer = frame.finish(*this, QStringLiteral("Grant"));
    connect(m_footer, &SheetFooter::actionTriggered, this, [this] { grant(); });

    fillPickers();
    rebuildPrivileges();
}

void AccountGrantSheet::fillPickers() {
    m_filling = true;
    m_databasePicker->clear();
    m_databasePicker->addItem(QStringLiteral("Choose"), QString());
    for (const QString& name : databases()) {
        m_databasePicker->addItem(name, name);
    }
    // A database the catalog leaves out stays chosen, with no entry of its own.
    m_databasePicker->setCurrentIndex(m_databasePicker->findData(m_database));
    m_tablePicker->clear();
    m_tablePicker->addItem(QStringLiteral("Choose"), QString());
    for (const QString& name : tables()) {
        m_tablePicker->addItem(name, name);
    }
    m_tablePicker->setCurrentIndex(std::max(0, m_tablePicker->findData(m_table)));
    m_filling = false;
}

void AccountGrantSheet::rebuildPrivileges() {
    for (QCheckBox* box : m_boxes) {
        // deleteLater() waits for the event loop, so the old boxes are hidden at once to keep them
        // from showing among the new ones. Clearing m_boxes keeps update() and privilegeBox() off
        // them.
        box->hide();
        box->deleteLater();
    }
    m_boxes.clear();
    const QStringList offered = offeredPrivileges();
    QWidget* owner = m_everything->parentWidget();
    const QFont font = Typography::monospaced(Typography::callout(*this));
    for (qsizetype i = 0; i < offered.size(); ++i) {
        const QString name = offered.at(i);
        auto* box = new QCheckBox(name, owner);
        box->setFont(font);
        // Toggled, not clicked: a reader's toggle action changes a box without a click.
        connect(box, &QCheckBox::toggled, this, [this, name](bool on) { setChecked(name, on); });
        m_boxes.append(box);
        // Three to a row: the fifth name, i = 4, lands in row 1, column 1. The boxes start
        // unticked, and the update() that follows sets them from m_chosen.
        m_grid->addWidget(box, int(i / 3), int(i % 3));
    }
}

// Hides QWidget::update() within this class: it brings the controls in line with the state rather
// than asking for a repaint.
void AccountGrantSheet::update() {
    if (!m_footer) {
        return;
    }
    auto* form = qobject_cast<QFormLayout*>(m_databasePicker->parentWidget()->layout());
    form->setRowVisible(m_databasePicker, m_level != Level::server);
    form->setRowVisible(m_tablePicker, m_level == Level::table);
    m_tablePicker->setEnabled(!m_database.isEmpty());
    for (QCheckBox* box : m_boxes) {
        // With Everything on, each box shows ticked. Unblocked, those ticks would reach
        // setChecked() and fill m_chosen; blocked, a lone SELECT is the only box ticked again
        // after Everything goes on and off.
        const QSignalBlocker quiet(box);
        box->setChecked(m_all || m_chosen.contains(box->text()));
        box->setEnabled(!m_all);
    }
    m_preview->setSQL(statement() + u';');
    m_footer->setError(m_error ? m_error->message : QString());
    m_footer->setBusy(m_isRunning);
    m_footer->setActionEnabled(canGrant());
}

QCoro::Task<void> AccountGrantSheet::grant() {
    if (!canGrant() || m_isRunning) {
        co_return;
    }
    // The sheet can be destroyed while apply() is awaited, so members are touched afterwards only
    // if self is still set. The statement is taken before the wait.
    QPointer<AccountGrantSheet> self(this);
    const QString sql = statement();
    const QStringList list(1, sql);
    m_isRunning = true;
    update();
    const std::optional<PGError> result =
        co_await m_model.apply(list, QStringLiteral("Granted to ") + m_account.user + u'.');
    if (!self) {
        co_return;
    }
    m_error = result;
    m_isRunning = false;
    if (!result) {
        accept();
        co_return;
    }
    update();
}

} // namespace velto
