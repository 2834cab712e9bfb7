#include "Velto/roles/DropRoleSheet.h"

#include "Velto/roles/RoleSQLPreview.h"
#include "Velto/roles/RolesStyle.h"
#include "VeltoCore/roles/RoleSQL.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

DropRoleSheet::DropRoleSheet(RolesModel& model, DatabaseRole role, QWidget* parent)
    : QDialog(parent), m_model(model), m_role(std::move(role)) {
    setWindowModality(Qt::WindowModal);
    setFixedWidth(540);
    for (const DatabaseRole& r : m_model.roles()) {
        if (r.isCurrentUser) {
            m_heir = r.name(); // the role the session is connected as
            break;
        }
    }
    build();
    update();
    connect(&m_model, &RolesModel::changed, this, [this] {
        const QSignalBlocker quiet(m_heirPicker);
        m_heirPicker->clear();
        for (const DatabaseRole& r : heirCandidates()) {
            m_heirPicker->addItem(r.name());
        }
        m_heirPicker->setCurrentIndex(m_heirPicker->findText(m_heir));
        update();
    });
}

QString DropRoleSheet::databaseName() const {
    const auto& info = m_model.session()->info();
    return info ? info->database : QStringLiteral("this database");
}

bool DropRoleSheet::asksForName() const {
    return m_model.session()->profile().environment.isProduction();
}

QList<DatabaseRole> DropRoleSheet::heirCandidates() const {
    QList<DatabaseRole> list;
    for (const DatabaseRole& r : m_model.roles()) {
        if (r.oid != m_role.oid && !r.isBuiltIn()) {
            list.append(r);
        }
    }
    return list;
}

QStringList DropRoleSheet::statements() const {
    const bool handsOver = m_reassign && !m_heir.isEmpty();
    return RoleSQL::drop(m_role.name(), handsOver ? std::optional<QString>(m_heir) : std::nullopt);
}

bool DropRoleSheet::canDrop() const {
    if (m_isRunning) {
        return false;
    }
    if (asksForName() && m_typedName != m_role.name()) {
        return false;
    }
    return !(m_reassign && m_heir.isEmpty());
}

void DropRoleSheet::setReassign(bool on) {
    m_reassignToggle->setChecked(on);
}

void DropRoleSheet::setHeir(const QString& heir) {
    m_heir = heir;
    const QSignalBlocker quiet(m_heirPicker);
    m_heirPicker->setCurrentIndex(m_heirPicker->findText(heir));
    update();
}

void DropRoleSheet::setTypedName(const QString& text) {
    if (m_nameField) {
        m_nameField->setText(text);
    }
}

void DropRoleSheet::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    auto* title =
        new QLabel(QString::fromUtf8("Drop “") + m_role.name() + QString::fromUtf8("”?"), this);
    title->setFont(RolesStyle::title3(*this));
    setWindowTitle(title->text());
    column->addWidget(title);
    m_explanation =
        new QLabel((m_role.attributes.canLogin ? QString::fromUtf8("It won’t be able to sign in. ")
                                               : QString()) +
                       QString::fromUtf8(
                           "A role that still owns objects or holds privileges can’t be dropped."),
                   this);
    m_explanation->setWordWrap(true);
    RolesStyle::tint(*m_explanation, RolesStyle::secondary(*this));
    column->addWidget(m_explanation);

    auto* reassign = new QVBoxLayout;
    reassign->setSpacing(2);
    // The label is long: it wraps beside the switch, which a check box's own text cannot.
    const QString text = QStringLiteral("First give what it owns in ") + databaseName() +
                         QStringLiteral(" to another role, and remove its privileges here");
    auto* line = new QHBoxLayout;
    m_reassignToggle = new QCheckBox(this);
    m_reassignToggle->setAccessibleName(text);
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
    note->setFont(RolesStyle::caption(*this));
    note->setContentsMargins(24, 0, 0, 0);
    RolesStyle::tint(*note, RolesStyle::secondary(*this));
    reassign->addWidget(note);
    column->addLayout(reassign);
    connect(m_reassignToggle, &QCheckBox::toggled, this, [this](bool on) {
        m_reassign = on;
        update();
    });

    m_heirRow = new QWidget(this);
    auto* heirLine = new QHBoxLayout(m_heirRow);
    heirLine->setContentsMargins(0, 0, 0, 0);
    heirLine->addWidget(new QLabel(QStringLiteral("New owner"), m_heirRow));
    m_heirPicker = new QComboBox(m_heirRow);
    for (const DatabaseRole& r : heirCandidates()) {
        m_heirPicker->addItem(r.name());
    }
    m_heirPicker->setCurrentIndex(m_heirPicker->findText(m_heir));
    heirLine->addWidget(m_heirPicker, 1);
    column->addWidget(m_heirRow);
    connect(m_heirPicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) {
            m_heir = m_heirPicker->itemText(index);
            update();
        }
    });

    m_preview = new RoleSQLPreview(this);
    column->addWidget(m_preview);

    if (asksForName()) {
        const ConnectionEnvironment environment = m_model.session()->profile().environment;
        auto* ask = new QLabel(QStringLiteral("This is a ") + environment.title().toLower() +
                                   QString::fromUtf8(" server. Type “") + m_role.name() +
                                   QString::fromUtf8("” to confirm."),
                               this);
        ask->setWordWrap(true);
        ask->setFont(RolesStyle::callout(*this));
        column->addWidget(ask);
        m_nameField = new QLineEdit(this);
        m_nameField->setAccessibleName(QStringLiteral("Name"));
        m_nameField->setFont(RolesStyle::monospaced(font()));
        column->addWidget(m_nameField);
        connect(m_nameField, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_typedName = text;
            update();
        });
    }

    m_errorLabel = new QLabel(this);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    RolesStyle::tint(*m_errorLabel, RolesStyle::red());
    column->addWidget(m_errorLabel);
    m_errorDetail = new QLabel(this);
    m_errorDetail->setWordWrap(true);
    m_errorDetail->setFont(RolesStyle::caption(*this));
    m_errorDetail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    RolesStyle::tint(*m_errorDetail, RolesStyle::secondary(*this));
    column->addWidget(m_errorDetail);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 0);
    m_progress->setMaximumWidth(60);
    m_progress->setTextVisible(false);
    buttons->addWidget(m_progress);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_drop = new QPushButton(QStringLiteral("Drop"), this);
    m_drop->setDefault(true);
    RolesStyle::tint(*m_drop, RolesStyle::red());
    connect(m_drop, &QPushButton::clicked, this, [this] { drop(); });
    buttons->addWidget(m_drop);
    column->addLayout(buttons);
}

void DropRoleSheet::update() {
    m_heirRow->setVisible(m_reassign);
    m_preview->setStatements(statements());
    m_errorLabel->setText(m_error ? m_error->message : QString());
    m_errorLabel->setVisible(m_error.has_value());
    const bool detail = m_error && m_error->detail;
    // At most six lines of detail.
    m_errorDetail->setText(detail ? m_error->detail->split(u'\n').mid(0, 6).join(u'\n')
                                  : QString());
    m_errorDetail->setVisible(detail);
    m_progress->setVisible(m_isRunning);
    m_drop->setEnabled(canDrop());
    adjustSize();
}

QCoro::Task<void> DropRoleSheet::drop() {
    if (!canDrop()) {
        co_return;
    }
    QPointer<DropRoleSheet> self(this);
    QPointer<RolesModel> model(&m_model);
    const QStringList list = statements();
    m_isRunning = true;
    update();
    const std::optional<PGError> result =
        co_await m_model.apply(list, QStringLiteral("Dropped ") + m_role.name() + u'.');
    if (!result && model) {
        model->setSelectedRoleID(std::nullopt);
    }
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
