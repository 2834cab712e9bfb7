/*
 * Lets the user create or edit a MySQL account or role in a modal sheet and shows the SQL for it
 * as the fields change. The constructor builds the widgets, fills them from the requested account
 * if there is one, then calls update(), which later field signals call again. The widgets hold the
 * form's state: options() and statements() read them afresh for the preview, for canSave() and for
 * save(). The preview takes the masked statements, while save() hands the unmasked ones to the
 * model's apply() and waits for the result.
 */
#include "Velto/roles/AccountEditorSheet.h"

#include "Velto/roles/FormSheet.h"
#include "Velto/roles/RoleSQLPreview.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace S = MySQLAccountSQL;

namespace {

bool isBlank(QChar c) {
    // Spaces of every kind and tabs, but no line breaks.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The parent must not be null: it owns the label, and the font and the secondary colour are both
// derived from it.
QLabel* footnote(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setWordWrap(true);
    l->setFont(Typography::caption(*parent));
    Palette::tint(*l, Palette::secondary(*parent));
    return l;
}

} // namespace

// Moves two indexes inward past blanks and keeps what lies between, so blanks inside a name
// survive. For "  app db " the size is 9, start stops at 2 and end at 8, and mid(2, 6) gives "app
// db". A text of blanks alone ends with start equal to end and gives an empty name, which
// canSave() refuses.
QString AccountEditorSheet::trimmedName(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start))) {
        ++start;
    }
    while (end > start && isBlank(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

AccountEditorSheet::AccountEditorSheet(MySQLAccountsModel& model, AccountEditorRequest request,
                                       QWidget* parent)
    : QDialog(parent), m_model(model), m_request(std::move(request)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, isRole() ? 420 : 720);
    // The order matters: fill() writes into widgets that build() creates. The last update() is
    // needed for a new account too, because fill() returns early there and changes no field that
    // would trigger one.
    build();
    fill();
    update();
}

QString AccountEditorSheet::title() const {
    if (m_request.account) {
        return QString::fromUtf8("Edit “") + m_request.account->id() + QString::fromUtf8("”");
    }
    return isRole() ? QStringLiteral("New Role") : QStringLiteral("New User");
}

// False only for a role on MariaDB. The host row is then hidden, and save() selects the new role
// by its bare name instead of name@host.
bool AccountEditorSheet::hasHost() const {
    return !(isRole() && m_model.session()->isMariaDB());
}

S::Options AccountEditorSheet::options() const {
    S::Options o;
    const QString typed = m_password ? m_password->text() : QString();
    // A new account takes whatever password was typed, an existing one only while the change box
    // is ticked. Unticking the box hides the field but keeps its text, so this test is what leaves
    // that text out of the statements.
    const bool asks = isNew() || (m_changesPassword && m_changesPassword->isChecked());
    if (asks && !typed.isEmpty()) {
        o.password = typed;
    }
    // The combo index is cast straight to Lifetime, so the items added in build() must stay in the
    // order of the enum's values.
    switch (Lifetime(m_lifetime->currentIndex())) {
    case Lifetime::serverDefault:
        o.lifetime = MySQLPasswordLifetime::serverDefault();
        break;
    case Lifetime::never:
        o.lifetime = MySQLPasswordLifetime::never();
        break;
    case Lifetime::days:
        o.lifetime = MySQLPasswordLifetime::ofDays(std::max(1, m_days->value()));
        break;
    }
    o.expireNow = m_expireNow->isChecked();
    o.locked = m_locked->isChecked();
    o.maxUserConnections = std::max(0, m_connections->value());
    return o;
}

// Builds the list for both uses: the preview asks for it masked, save() for the form that is run.
// When editing, the stored account goes along with the new values, and an empty list counts as
// nothing to change in previewText() and canSave().
QStringList AccountEditorSheet::statements(bool masked) const {
    const QString name = trimmedName(m_name->text());
    const QString host = m_host->text();
    const bool escapes = m_model.noBackslashEscapes();
    if (isNew()) {
        QStringList roles(m_roles.begin(), m_roles.end());
        // The order in which a hash set is walked isn't fixed, so sorting makes the same choice of
        // roles give the same SQL in the preview and in the run.
        roles.sort();
        return S::create(name, host, options(), roles, isRole(), m_model.session()->isMariaDB(),
                         masked, escapes);
    }
    return S::alter(*m_request.account, name, host, options(), masked, escapes);
}

QString AccountEditorSheet::previewText() const {
    const QStringList list = statements(true);
    return list.isEmpty() ? QStringLiteral("-- Nothing to change") : RoleSQLPreview::text(list);
}

bool AccountEditorSheet::touchesOwnAccount() const {
    if (!m_request.account || !m_request.account->isCurrentUser) {
        return false;
    }
    return m_locked->isChecked() || m_name->text() != m_request.account->user ||
           m_host->text() != m_request.account->host;
}

// Being false while a run is in progress stops a second one, since save() checks this again
// itself. A ticked change box with an empty password is refused because options() drops empty
// passwords, and the account would be saved with its password unchanged. A new user may have an
// empty one.
bool AccountEditorSheet::canSave() const {
    if (m_isRunning || trimmedName(m_name->text()).isEmpty() || statements(true).isEmpty()) {
        return false;
    }
    return !(m_changesPassword && m_changesPassword->isChecked() && m_password->text().isEmpty());
}

// Finds the box by its text, which build() sets to the role's id; a different label there would
// break the lookup. Gives null when no box matches, as when editing, where no boxes are made.
QCheckBox* AccountEditorSheet::roleToggle(const QString& id) const {
    for (QCheckBox* box : m_roleToggles) {
        if (box->text() == id) {
            return box;
        }
    }
    return nullptr;
}

QLabel* AccountEditorSheet::errorLabel() const {
    return m_footer->errorLabel();
}

QPushButton* AccountEditorSheet::saveButton() const {
    return m_footer->actionButton();
}

void AccountEditorSheet::build() {
    setWindowTitle(title());
    const FormSheet frame = FormSheet::begin(*this, title());
    QWidget* form = frame.form;
    QVBoxLayout* sections = frame.sections;
    const QFont mono = Typography::monospaced(font());

    auto* nameBox = new QGroupBox(form);
    auto* nameColumn = new QVBoxLayout(nameBox);
    auto* nameForm = new QFormLayout;
    m_name = new QLineEdit(nameBox);
    m_name->setPlaceholderText(isRole() ? QStringLiteral("reader") : QStringLiteral("app"));
    m_name->setFont(mono);
    nameForm->addRow(QStringLiteral("Name"), m_name);
    m_hostRow = new QWidget(nameBox);
    auto* hostLine = new QHBoxLayout(m_hostRow);
    hostLine->setContentsMargins(0, 0, 0, 0);
    m_host = new QLineEdit(QStringLiteral("%"), m_hostRow);
    m_host->setPlaceholderText(QStringLiteral("%"));
    m_host->setAccessibleName(QStringLiteral("Signs in from"));
    m_host->setFont(mono);
    hostLine->addWidget(m_host, 1);
    m_common = new QToolButton(m_hostRow);
    m_common->setText(QStringLiteral("Common"));
    m_common->setPopupMode(QToolButton::InstantPopup);
    auto* common = new QMenu(m_common);
    const std::pair<const char*, const char*> hosts[] = {
        {"Anywhere (%)", "%"},
        {"This server only (localhost)", "localhost"},
        {"A network (10.0.%)", "10.0.%"}};
    for (const auto& [text, value] : hosts) {
        const QString host = QString::fromUtf8(value);
        common->addAction(QString::fromUtf8(text), this, [this, host] { m_host->setText(host); });
    }
    m_common->setMenu(common);
    hostLine->addWidget(m_common);
    nameForm->addRow(QStringLiteral("Signs in from"), m_hostRow);
    // Hiding the row leaves m_host in place with its "%", so code that reads the field needs no
    // null check.
    nameForm->setRowVisible(m_hostRow, hasHost());
    nameColumn->addLayout(nameForm);
    if (!isRole()) {
        nameColumn->addWidget(footnote(QStringLiteral("An account is a name and where it signs in "
                                                      "from: app@% and app@localhost are two "
                                                      "accounts."),
                                       nameBox));
    }
    sections->addWidget(nameBox);

    auto* passwordBox = new QGroupBox(QStringLiteral("Password"), form);
    m_passwordSection = passwordBox;
    auto* passwordForm = new QFormLayout(passwordBox);
    m_changesPassword = new QCheckBox(QStringLiteral("Change the password"), passwordBox);
    passwordForm->addRow(m_changesPassword);
    // For a new account the box is hidden and stays unticked; isNew() makes the password field
    // show and count without it.
    passwordForm->setRowVisible(m_changesPassword, !isNew());
    m_password = new QLineEdit(passwordBox);
    m_password->setEchoMode(QLineEdit::Password);
    passwordForm->addRow(QStringLiteral("Password"), m_password);
    m_expireNow =
        new QCheckBox(QStringLiteral("Must choose a new one at the next sign-in"), passwordBox);
    // An account whose password has already expired can't be asked to expire it again. The box
    // then stays unticked, as fill() doesn't set it.
    m_expireNow->setEnabled(!(m_request.account && m_request.account->passwordExpired));
    passwordForm->addRow(m_expireNow);
    m_lifetime = new QComboBox(passwordBox);
    m_lifetime->addItems({QString::fromUtf8("The server’s default"), QStringLiteral("Forever"),
                          QStringLiteral("A number of days")});
    passwordForm->addRow(QStringLiteral("Lasts"), m_lifetime);
    m_days = new QSpinBox(passwordBox);
    m_days->setRange(1, 3650);
    m_days->setSingleStep(30);
    m_days->setValue(90);
    m_days->setSuffix(QStringLiteral(" days"));
    m_days->setAccessibleName(QStringLiteral("Days the password lasts"));
    passwordForm->addRow(QString(), m_days);
    sections->addWidget(passwordBox);
    // A role hides this section and the access one but still has their widgets, because options()
    // and update() read them for every kind of account.
    passwordBox->setVisible(!isRole());

    auto* accessBox = new QGroupBox(QStringLiteral("Access"), form);
    m_accessSection = accessBox;
    auto* accessForm = new QFormLayout(accessBox);
    m_locked = new QCheckBox(QString::fromUtf8("Locked: can’t sign in"), accessBox);
    accessForm->addRow(m_locked);
    m_connections = new QSpinBox(accessBox);
    m_connections->setRange(0, 10000);
    m_connectionsLabel = new QLabel(accessBox);
    m_connections->setAccessibleName(QStringLiteral("Connections at once"));
    accessForm->addRow(m_connectionsLabel, m_connections);
    sections->addWidget(accessBox);
    accessBox->setVisible(!isRole());

    auto* rolesBox = new QGroupBox(QStringLiteral("Roles"), form);
    m_rolesSection = rolesBox;
    auto* rolesColumn = new QVBoxLayout(rolesBox);
    // Roles are offered only while creating a user. Otherwise m_roleToggles stays empty, and so
    // the whole section is hidden below, as it is when the server has no roles.
    if (isNew() && !isRole()) {
        for (const MySQLAccount& role : m_model.roles()) {
            const QString id = role.id();
            auto* box = new QCheckBox(id, rolesBox);
            // The id is captured by value since the loop's variable is gone by the time the box is
            // toggled.
            connect(box, &QCheckBox::toggled, this, [this, id](bool on) {
                if (on) {
                    m_roles.insert(id);
                } else {
                    m_roles.remove(id);
                }
                update();
            });
            m_roleToggles.append(box);
            rolesColumn->addWidget(box);
        }
    }
    sections->addWidget(rolesBox);
    rolesBox->setVisible(!m_roleToggles.isEmpty());

    auto* sql = new QGroupBox(QStringLiteral("SQL"), form);
    auto* sqlColumn = new QVBoxLayout(sql);
    m_preview = new RoleSQLPreview(sql, SQLDialect::mysql);
    m_preview->setFloorHeight(120); // room for a new user's grants and default role
    sqlColumn->addWidget(m_preview);
    sections->addWidget(sql);

    m_warning = new QLabel(form);
    m_warning->setWordWrap(true);
    m_warning->setFont(Typography::callout(*this));
    m_warning->setText(QString::fromUtf8("⚠ This is the account you’re connected as. This window "
                                         "stays connected, but reconnecting, or connecting again "
                                         "later, may fail after this change."));
    Palette::tint(*m_warning, Palette::orange());
    sections->addWidget(m_warning);
    // update() does nothing until this is set, so the footer has to exist before a field's signal
    // can refresh the form.
    m_footer = frame.finish(*this, isNew() ? QStringLiteral("Create") : QStringLiteral("Save"));
    // The returned task can be dropped: a QCoro coroutine starts at once and runs on without its
    // task object.
    connect(m_footer, &SheetFooter::actionTriggered, this, [this] { save(); });

    for (QLineEdit* field : {m_name, m_host, m_password}) {
        connect(field, &QLineEdit::textChanged, this, [this] { update(); });
    }
    for (QCheckBox* box : {m_changesPassword, m_expireNow, m_locked}) {
        connect(box, &QCheckBox::toggled, this, [this] { update(); });
    }
    connect(m_lifetime, &QComboBox::currentIndexChanged, this, [this] { update(); });
    connect(m_days, &QSpinBox::valueChanged, this, [this] { update(); });
    connect(m_connections, &QSpinBox::valueChanged, this, [this] { update(); });
}

// Leaves the defaults from build() alone for a new account. Setting a field to a different value
// fires its signal, so update() may run here on a half-filled form; that is harmless, as it only
// redraws what depends on the fields and the constructor calls it once more at the end.
void AccountEditorSheet::fill() {
    if (!m_request.account) {
        return;
    }
    const MySQLAccount& a = *m_request.account;
    m_name->setText(a.user);
    m_host->setText(a.host);
    m_locked->setChecked(a.isLocked);
    m_connections->setValue(int(std::clamp<int64_t>(a.maxUserConnections, 0, 10000)));
    // No value or a negative one means the server's default, 0 means the password never expires,
    // and a positive number is a count of days: 90 selects the days entry and puts 90 in the spin
    // box.
    if (!a.passwordLifetime || *a.passwordLifetime < 0) {
        m_lifetime->setCurrentIndex(int(Lifetime::serverDefault));
    } else if (*a.passwordLifetime == 0) {
        m_lifetime->setCurrentIndex(int(Lifetime::never));
    } else {
        m_lifetime->setCurrentIndex(int(Lifetime::days));
        m_days->setValue(int(std::min<int64_t>(*a.passwordLifetime, 3650)));
    }
}

// Brings everything derived from the fields up to date: row visibility, labels, preview, warning
// and footer. It changes no input field, so it can't set off itself through their signals. It
// hides QWidget::update(), so a plain call in this class lands here and not on a repaint request.
void AccountEditorSheet::update() {
    if (!m_footer) {
        return;
    }
    auto* passwordForm = qobject_cast<QFormLayout*>(m_passwordSection->layout());
    passwordForm->setRowVisible(m_password, isNew() || m_changesPassword->isChecked());
    passwordForm->setRowVisible(m_days, m_lifetime->currentIndex() == int(Lifetime::days));
    m_connectionsLabel->setText(m_connections->value() == 0
                                    ? QStringLiteral("Connections at once: no limit")
                                    : QStringLiteral("Connections at once: ") +
                                          QString::number(m_connections->value()));
    m_preview->setSQL(previewText());
    m_warning->setVisible(touchesOwnAccount());
    m_footer->setError(m_error ? m_error->message : QString());
    m_footer->setBusy(m_isRunning);
    m_footer->setActionEnabled(canSave());
}

// The sheet or the model may be destroyed while apply() is awaited. Everything needed afterwards
// is therefore copied into locals first, and both objects are watched through QPointer; members
// may be touched again only after the check on self.
QCoro::Task<void> AccountEditorSheet::save() {
    if (!canSave()) {
        co_return;
    }
    QPointer<AccountEditorSheet> self(this);
    QPointer<MySQLAccountsModel> model(&m_model);
    const QString name = trimmedName(m_name->text());
    // Must match the id the model gives the account: name "app" with host "%" selects "app@%",
    // while a MariaDB role "reader" selects "reader".
    const QString selection = hasHost() ? name + u'@' + m_host->text() : name;
    const QStringList list = statements(false);
    m_isRunning = true;
    update();
    const std::optional<PGError> result = co_await m_model.apply(
        list, (isNew() ? QStringLiteral("Created ") : QStringLiteral("Saved ")) + name + u'.');
    // Comes before the check on self so that the saved account is selected even if the sheet has
    // gone in the meantime.
    if (!result && model) {
        model->setSelectedID(selection);
    }
    if (!self) {
        co_return;
    }
    // Success clears an earlier error and closes the sheet. On failure the sheet stays open with
    // its fields intact, and m_isRunning must be false before update() runs, or the footer would
    // stay busy and the button disabled, leaving no way to try again.
    m_error = result;
    m_isRunning = false;
    if (!result) {
        accept();
        co_return;
    }
    update();
}

} // namespace velto
