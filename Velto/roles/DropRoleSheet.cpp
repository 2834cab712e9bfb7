/*
 * Adds the hand-over choice to DropSheet: whether to reassign what the role owns, and to which
 * heir. m_reassign and m_heir hold the choice, statements() turns them into SQL, and
 * optionsReady() tells the base class whether the sheet may run it. The controls write these two
 * members and call refresh(), which shows or hides the heir row and lets update() redraw the rest.
 * The heir list is rebuilt whenever the model reports a change.
 */
#include "Velto/roles/DropRoleSheet.h"

#include "VeltoCore/roles/RoleSQL.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/Typography.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace velto {

namespace {

QString explanationOf(const DatabaseRole& role) {
    return (role.attributes.canLogin ? QString::fromUtf8("It won’t be able to sign in. ")
                                     : QString()) +
           QString::fromUtf8("A role that still owns objects or holds privileges can’t be "
                             "dropped.");
}

} // namespace

DropRoleSheet::DropRoleSheet(RolesModel& model, DatabaseRole role, QWidget* parent)
    : DropSheet(model, {role.name(), role.name(), explanationOf(role), 540, SQLDialect::postgres},
                parent),
      m_model(model), m_role(std::move(role)) {
    // The current user is the default heir. It has to be set before build(), which selects it in
    // the picker; if no principal is the current user, the heir stays empty and the hand-over
    // waits for a choice.
    for (const DatabaseRole& r : m_model.principals()) {
        if (r.isCurrentUser) {
            m_heir = r.name(); // the role the session is connected as
            break;
        }
    }
    build();
    refresh();
    connect(&m_model, &RolesModel::changed, this, [this] {
        // Clearing and refilling moves the current index, and the picker's handler would then
        // store the first candidate as the heir. Blocked, m_heir keeps the user's choice and is
        // looked up again in the new list.
        const QSignalBlocker quiet(m_heirPicker);
        m_heirPicker->clear();
        for (const DatabaseRole& r : heirCandidates()) {
            m_heirPicker->addItem(r.name());
        }
        m_heirPicker->setCurrentIndex(m_heirPicker->findText(m_heir));
        refresh();
    });
}

QString DropRoleSheet::databaseName() const {
    const auto& info = m_model.session()->info();
    return info ? info->database : QStringLiteral("this database");
}

QList<DatabaseRole> DropRoleSheet::heirCandidates() const {
    QList<DatabaseRole> list;
    for (const DatabaseRole& r : m_model.principals()) {
        // Compared by oid, so the role being dropped is left out even if it was renamed meanwhile.
        // Built-in roles are left out as well.
        if (r.oid != m_role.oid && !r.isBuiltIn()) {
            list.append(r);
        }
    }
    return list;
}

QStringList DropRoleSheet::statements() const {
    // With the switch on and no heir yet, the statements are built without a hand-over;
    // optionsReady() is false in that state, so they are shown but can't run.
    const bool handsOver = m_reassign && !m_heir.isEmpty();
    return RoleSQL::drop(m_role.name(), handsOver ? std::optional<QString>(m_heir) : std::nullopt);
}

bool DropRoleSheet::optionsReady() const {
    return !(m_reassign && m_heir.isEmpty());
}

void DropRoleSheet::setReassign(bool on) {
    m_reassignToggle->setChecked(on);
}

void DropRoleSheet::setHeir(const QString& heir) {
    m_heir = heir;
    const QSignalBlocker quiet(m_heirPicker);
    m_heirPicker->setCurrentIndex(m_heirPicker->findText(heir));
    refresh();
}

void DropRoleSheet::build() {
    auto* reassign = new QVBoxLayout;
    reassign->setSpacing(2);
    // The label is long: it wraps beside the switch, which a check box's own text cannot.
    const QString text = QStringLiteral("First give what it owns in ") + databaseName() +
                         QStringLiteral(" to another role, and remove its privileges here");
    auto* line = new QHBoxLayout;
    m_reassignToggle = new QCheckBox(this);
    m_reassignToggle->setAccessibleName(text);
    // Set before toggled is connected, because refresh() needs m_heirRow, which doesn't exist yet.
    // It matches m_reassign's initial value.
    m_reassignToggle->setChecked(true);
    line->addWidget(m_reassignToggle, 0, Qt::AlignTop);
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    label->setBuddy(m_reassignToggle);
    line->addWidget(label, 1);
    reassign->addLayout(line);
    auto* note =
        new QLabel(QString::fromUtf8("REASSIGN OWNED and DROP OWNED only reach this database. "
                                     "If the role owns objects or holds privileges in the "
                                     "server’s other databases, do the same there first."),
                   this);
    note->setWordWrap(true);
    note->setFont(Typography::caption(*this));
    note->setContentsMargins(24, 0, 0, 0);
    Palette::tint(*note, Palette::secondary(*this));
    reassign->addWidget(note);
    options()->addLayout(reassign);
    connect(m_reassignToggle, &QCheckBox::toggled, this, [this](bool on) {
        m_reassign = on;
        refresh();
    });

    m_heirRow = new QWidget(this);
    auto* heirLine = new QHBoxLayout(m_heirRow);
    heirLine->setContentsMargins(0, 0, 0, 0);
    auto* heirLabel = new QLabel(QStringLiteral("New owner"), m_heirRow);
    heirLine->addWidget(heirLabel);
    m_heirPicker = new QComboBox(m_heirRow);
    heirLabel->setBuddy(m_heirPicker);
    for (const DatabaseRole& r : heirCandidates()) {
        m_heirPicker->addItem(r.name());
    }
    m_heirPicker->setCurrentIndex(m_heirPicker->findText(m_heir));
    heirLine->addWidget(m_heirPicker, 1);
    options()->addWidget(m_heirRow);
    connect(m_heirPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 means no entry is selected, so it names no heir.
        if (index >= 0) {
            m_heir = m_heirPicker->itemText(index);
            refresh();
        }
    });
}

void DropRoleSheet::refresh() {
    m_heirRow->setVisible(m_reassign);
    update();
}

} // namespace velto
