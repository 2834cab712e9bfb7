/*
 * Edits a new or existing role in a modal sheet and turns the form into SQL. stored() is the state
 * the sheet opened with and edited() is what the widgets say now; statements() builds the SQL from
 * them for the preview, the Save button's state and save() itself. build() makes and connects the
 * widgets, prepare() fills them, and from then on changes to the form run update(), which derives
 * visibility, preview, warnings and button state afresh. save() hashes a password first if one is
 * to be set, then applies the statements through the model and closes on success.
 */
#include "Velto/roles/RoleEditorSheet.h"

#include "Velto/roles/FormSheet.h"
#include "Velto/roles/RoleSQLPreview.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/SegmentButton.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/SheetFooter.h"
#include "VeltoUI/style/Typography.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace velto {

namespace {

// Order matters: entry i names the field that attributeField(a, i) returns, and prepare() relies
// on index 3 being the inherit box. A new attribute goes into both lists at the same place.
const char* const kAttributeLabels[] = {"Superuser: bypasses every permission check",
                                        "Can create databases",
                                        "Can create and manage roles",
                                        "Inherits the privileges of its groups",
                                        "Replication",
                                        "Bypasses row-level security"};

// One mapping serves reading and writing, hence a pointer into `a`, valid as long as `a` is.
// `index` must be 0 to 5; 4, for example, gives isReplication.
bool* attributeField(RoleAttributes& a, int index) {
    bool* fields[] = {&a.isSuperuser, &a.canCreateDatabase, &a.canCreateRole,
                      &a.inherits,    &a.isReplication,     &a.bypassesRowSecurity};
    return fields[index];
}

// Spaces, tabs and the other space separators; line breaks stay.
QString trimmedName(const QString& text) {
    // Tab is a control character in Unicode, not a space separator, so it needs its own test. For
    // "  ab " start stops at 2 and end at 4, leaving "ab"; a text of blanks only gives an empty
    // name, which validationMessage() rejects.
    auto blank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text[start])) {
        ++start;
    }
    while (end > start && blank(text[end - 1])) {
        --end;
    }
    return text.mid(start, end - start);
}

QLabel* noteLabel(const QString& symbol, const QString& text, const QColor& color,
                  QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    label->setFont(Typography::callout(*parent));
    label->setText(text);
    label->setToolTip(symbol);
    Palette::tint(*label, color);
    return label;
}

/// A toggle's second line: a click on it flips the toggle, as one on the toggle's text does.
class ToggleLabel : public QLabel {
public:
    ToggleLabel(const QString& text, QCheckBox* toggle, QWidget* parent)
        : QLabel(text, parent), m_toggle(toggle) {
        setWordWrap(true);
    }

protected:
    // Flips only on a release inside the label, so dragging off it before letting go cancels. A
    // disabled box stays as it is, and the QPointer turns null if the box is destroyed first.
    void mouseReleaseEvent(QMouseEvent* event) override {
        QLabel::mouseReleaseEvent(event);
        if (m_toggle && m_toggle->isEnabled() && rect().contains(event->position().toPoint())) {
            m_toggle->toggle();
        }
    }

private:
    QPointer<QCheckBox> m_toggle;
};

} // namespace

RoleEditorSheet::RoleEditorSheet(RolesModel& model, RoleEditorRequest request, QWidget* parent)
    : QDialog(parent), m_model(model), m_request(std::move(request)) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, 700);
    // This order is needed: prepare() writes into widgets that build() makes, and the last
    // update() derives the sheet's state even where prepare() changed no value.
    build();
    prepare();
    update();
}

QString RoleEditorSheet::title() const {
    if (isNew()) {
        return m_request.canLogin ? QStringLiteral("New User") : QStringLiteral("New Group");
    }
    return QString::fromUtf8("Edit “") + stored().name + QString::fromUtf8("”");
}

// For a new role this is an empty name with the type's default values, which gives edited() a base
// to start from.
RoleAttributes RoleEditorSheet::stored() const {
    if (m_request.role) {
        return m_request.role->attributes;
    }
    return RoleAttributes{QString()};
}

RoleAttributes RoleEditorSheet::edited() const {
    RoleAttributes a = stored();
    a.name = trimmedName(m_name->text());
    a.canLogin = m_canLogin->isChecked();
    for (int i = 0; i < m_attributeToggles.size(); ++i) {
        *attributeField(a, i) = m_attributeToggles[i]->isChecked();
    }
    // -1 means no limit, in line with prepare(), which ticks the box only for values from 0 up.
    a.connectionLimit = m_hasLimit->isChecked() ? m_limit->value() : -1;
    if (m_expires->isChecked()) {
        QDateTime expiry = m_expiry->dateTime().toUTC();
        // The field shows whole minutes, so seconds are dropped: 14:30:45 UTC becomes 14:30:00.
        expiry.setTime(QTime(expiry.time().hour(), expiry.time().minute()));
        a.validUntil = expiry;
    } else {
        a.validUntil.reset();
    }
    return a;
}

// For a new role, typed text is enough to mean a password; for an existing one only the chosen
// action counts, so text left in the hidden fields sets nothing.
bool RoleEditorSheet::setsPassword() const {
    return isNew() ? !m_password->text().isEmpty() : m_passwordAction == PasswordAction::set;
}

// Takes the password as an argument so that callers choose what stands in its place: update()
// passes preview text, canSave() a dummy and save() the hash. With Keep or Remove chosen, an
// existing role ignores the argument.
QStringList RoleEditorSheet::statements(const std::optional<QString>& password) const {
    if (isNew()) {
        QStringList groups(m_groups.begin(), m_groups.end());
        // Sorted so that the same set of groups gives the same SQL whatever order the boxes were
        // ticked in.
        std::sort(groups.begin(), groups.end());
        return RoleSQL::create(edited(), password, groups, m_comment->text());
    }
    RoleSQL::PasswordChange change = RoleSQL::PasswordChange::keep();
    if (m_passwordAction == PasswordAction::set) {
        change = RoleSQL::PasswordChange::set(password.value_or(QString()));
    } else if (m_passwordAction == PasswordAction::remove) {
        change = RoleSQL::PasswordChange::remove();
    }
    return RoleSQL::alter(stored(), edited(), change, m_request.role->comment, m_comment->text());
}

std::optional<QString> RoleEditorSheet::validationMessage() const {
    const QString name = edited().name;
    if (name.isEmpty()) {
        return QStringLiteral("A role needs a name.");
    }
    if (isNew()) {
        for (const DatabaseRole& role : m_model.principals()) {
            if (role.name() == name) {
                return QString::fromUtf8("“") + name + QString::fromUtf8("” already exists.");
            }
        }
    }
    if (setsPassword() && m_password->text() != m_confirmation->text()) {
        return QString::fromUtf8("The passwords don’t match.");
    }
    // Reached only for an existing role, since setsPassword() already requires text for a new one.
    // Two empty fields match each other, so the test above lets them through.
    if (setsPassword() && m_password->text().isEmpty()) {
        return QStringLiteral("Type the new password.");
    }
    return std::nullopt;
}

// Warns only when the role is the one connected as. The first three tests look for a right that is
// held now and would be gone: unticking "Can sign in" on a role that had it adds a loss, while
// leaving it off adds none. A past expiry counts even if it was already stored. The result is
// advice; canSave() does not consult it.
std::optional<QString> RoleEditorSheet::lockoutWarning() const {
    if (!m_request.role || !m_request.role->isCurrentUser) {
        return std::nullopt;
    }
    const RoleAttributes before = stored(), after = edited();
    QStringList losses;
    if (before.canLogin && !after.canLogin) {
        losses << QStringLiteral("the ability to sign in");
    }
    if (before.isSuperuser && !after.isSuperuser) {
        losses << QStringLiteral("superuser rights");
    }
    if (before.canCreateRole && !after.canCreateRole) {
        losses << QStringLiteral("the right to manage roles");
    }
    if (after.validUntil && *after.validUntil < QDateTime::currentDateTimeUtc()) {
        losses << QStringLiteral("a working password (the expiry date is in the past)");
    }
    if (m_passwordAction == PasswordAction::remove) {
        losses << QStringLiteral("password sign-in");
    }
    if (losses.isEmpty()) {
        return std::nullopt;
    }
    return QString::fromUtf8("This is the role you’re connected as: you’d lose ") +
           losses.join(QStringLiteral(", ")) + QStringLiteral(". You may not be able to undo it.");
}

// build() uses this only for a new role, so there is no test for the role itself or for groups it
// is already in. Predefined roles count only if they have a description.
QList<DatabaseRole> RoleEditorSheet::candidateGroups() const {
    QList<DatabaseRole> list;
    for (const DatabaseRole& role : m_model.principals()) {
        const bool group = !role.attributes.canLogin && !role.isBuiltIn();
        const bool described =
            role.isBuiltIn() && DatabaseRole::predefinedDescriptions().contains(role.name());
        if (group || described) {
            list.append(role);
        }
    }
    return list;
}

// A new role needs no comparison, while an existing one can be saved only if the edits produce at
// least one statement.
bool RoleEditorSheet::canSave() const {
    if (validationMessage() || m_isRunning) {
        return false;
    }
    // A pending password change counts: any text stands in for the hash.
    return isNew() || !statements(QStringLiteral("x")).isEmpty();
}

// Finds a box by its visible label, so the text must match exactly; the limit box is kept outside
// the list and tried last. Null if none matches.
QCheckBox* RoleEditorSheet::attributeToggle(const QString& label) const {
    for (QCheckBox* box : m_attributeToggles) {
        if (box->text() == label) {
            return box;
        }
    }
    return label == m_hasLimit->text() ? m_hasLimit : nullptr;
}

QCheckBox* RoleEditorSheet::groupToggle(const QString& name) const {
    for (QCheckBox* box : m_groupToggles) {
        if (box->property("group").toString() == name) {
            return box;
        }
    }
    return nullptr;
}

void RoleEditorSheet::setPasswordAction(PasswordAction action) {
    // A new role has no action buttons, so only the member changes. Otherwise checking a different
    // button already runs the idToggled handler; the assignment below covers both cases.
    if (m_actions) {
        m_actions->button(int(action))->setChecked(true);
    }
    m_passwordAction = action;
    update();
}

QPushButton* RoleEditorSheet::saveButton() const {
    return m_sheetFooter->actionButton();
}

QLabel* RoleEditorSheet::errorLabel() const {
    return m_sheetFooter->errorLabel();
}

void RoleEditorSheet::build() {
    const FormSheet frame = FormSheet::begin(*this, title());
    QWidget* form = frame.form;
    QVBoxLayout* sections = frame.sections;

    auto* basics = new QGroupBox(form);
    auto* basicsForm = new QFormLayout(basics);
    m_name = new QLineEdit(basics);
    m_name->setFont(Typography::monospaced(font()));
    m_name->setPlaceholderText(m_request.canLogin ? QStringLiteral("report_reader")
                                                  : QStringLiteral("analysts"));
    basicsForm->addRow(QStringLiteral("Name"), m_name);
    m_comment = new QLineEdit(basics);
    m_comment->setPlaceholderText(QString::fromUtf8("What it’s for (optional)"));
    basicsForm->addRow(QStringLiteral("Comment"), m_comment);
    m_canLogin = new QCheckBox(QStringLiteral("Can sign in"), basics);
    basicsForm->addRow(m_canLogin);
    sections->addWidget(basics);

    m_passwordSection = new QGroupBox(QStringLiteral("Password"), form);
    auto* passwordForm = new QFormLayout(m_passwordSection);
    if (!isNew()) {
        m_actionRow = new QWidget(m_passwordSection);
        auto* segments = new QHBoxLayout(m_actionRow);
        segments->setContentsMargins(0, 0, 0, 0);
        segments->setSpacing(0);
        m_actions = new QButtonGroup(this);
        // The ids 0, 1 and 2 are cast to PasswordAction, so these names must stay in the order of
        // that enum.
        const char* names[] = {"Keep", "Change", "Remove"};
        for (int i = 0; i < 3; ++i) {
            // One action of three: read as radio buttons, chosen by the arrow keys too.
            auto* button = new SegmentButton(QString::fromLatin1(names[i]), m_actionRow);
            m_actions->addButton(button, i);
            segments->addWidget(button);
        }
        m_actions->setExclusive(true);
        m_actions->button(0)->setChecked(true);
        // Toggled, not clicked: a reader's toggle action checks a choice without a click.
        connect(m_actions, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
            // An exclusive group reports both the button going off and the one coming on; only the
            // latter counts.
            if (checked && m_passwordAction != PasswordAction(id)) {
                m_passwordAction = PasswordAction(id);
                update();
            }
        });
        passwordForm->addRow(QStringLiteral("Password"), m_actionRow);
    }
    m_passwordFields = new QWidget(m_passwordSection);
    auto* fields = new QFormLayout(m_passwordFields);
    fields->setContentsMargins(0, 0, 0, 0);
    m_password = new QLineEdit(m_passwordFields);
    m_password->setEchoMode(QLineEdit::Password);
    m_confirmation = new QLineEdit(m_passwordFields);
    m_confirmation->setEchoMode(QLineEdit::Password);
    fields->addRow(QStringLiteral("Password"), m_password);
    fields->addRow(QStringLiteral("Confirm"), m_confirmation);
    passwordForm->addRow(m_passwordFields);
    m_expires = new QCheckBox(QStringLiteral("Expires"), m_passwordSection);
    passwordForm->addRow(m_expires);
    m_expiry = new QDateTimeEdit(m_passwordSection);
    m_expiry->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    m_expiry->setCalendarPopup(true);
    // 7776000 seconds are 90 days of 86400 each, counted from m_opened. The date takes effect only
    // if Expires is ticked.
    m_expiry->setDateTime(m_opened.addSecs(7776000).toLocalTime());
    passwordForm->addRow(QStringLiteral("Expires on"), m_expiry);
    sections->addWidget(m_passwordSection);

    auto* attributes = new QGroupBox(QStringLiteral("Attributes"), form);
    auto* attributeColumn = new QVBoxLayout(attributes);
    for (const char* text : kAttributeLabels) {
        auto* box = new QCheckBox(QString::fromUtf8(text), attributes);
        m_attributeToggles.append(box);
        attributeColumn->addWidget(box);
        connect(box, &QCheckBox::toggled, this, [this] { update(); });
    }
    m_hasLimit = new QCheckBox(QStringLiteral("Limit connections"), attributes);
    attributeColumn->addWidget(m_hasLimit);
    m_limit = new QSpinBox(attributes);
    m_limit->setRange(0, 10000);
    m_limit->setSuffix(QStringLiteral(" at a time"));
    m_limit->setAccessibleName(QStringLiteral("Connections at a time"));
    m_limit->setValue(10);
    attributeColumn->addWidget(m_limit);
    sections->addWidget(attributes);

    if (isNew()) {
        auto* member = new QGroupBox(QStringLiteral("Member of"), form);
        auto* memberColumn = new QVBoxLayout(member);
        for (const DatabaseRole& group : candidateGroups()) {
            const auto& descriptions = DatabaseRole::predefinedDescriptions();
            // The name beside the box, its description below it in a label of its own: a
            // two-line box text is cut at the box's one-line height.
            auto* item = new QWidget(member);
            auto* itemColumn = new QVBoxLayout(item);
            itemColumn->setContentsMargins(0, 0, 0, 0);
            itemColumn->setSpacing(1);
            auto* box = new QCheckBox(group.name(), item);
            box->setFont(Typography::monospaced(box->font()));
            box->setProperty("group", group.name());
            m_groupToggles.append(box);
            itemColumn->addWidget(box);
            if (descriptions.contains(group.name())) {
                auto* description = new ToggleLabel(descriptions.value(group.name()), box, item);
                description->setFont(Typography::caption(*this));
                Palette::tint(*description, Palette::secondary(*this));
                // Indents the description by the indicator's width plus the gap after it, so it
                // lines up under the name whatever the style's measures.
                description->setContentsMargins(
                    style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                        style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box),
                    0, 0, 0);
                itemColumn->addWidget(description);
            }
            memberColumn->addWidget(item);
            const QString name = group.name();
            connect(box, &QCheckBox::toggled, this, [this, name](bool on) {
                if (on) {
                    m_groups.insert(name);
                } else {
                    m_groups.remove(name);
                }
                update();
            });
        }
        if (m_groupToggles.isEmpty()) {
            member->hide();
        }
        sections->addWidget(member);
    }

    auto* sql = new QGroupBox(QStringLiteral("SQL"), form);
    auto* sqlColumn = new QVBoxLayout(sql);
    m_preview = new RoleSQLPreview(sql);
    sqlColumn->addWidget(m_preview);
    m_footer = new QLabel(QStringLiteral("The password is hashed (SCRAM-SHA-256) on this computer: "
                                         "only the hash reaches the server and its logs."),
                          sql);
    m_footer->setWordWrap(true);
    m_footer->setFont(Typography::caption(*this));
    Palette::tint(*m_footer, Palette::secondary(*this));
    sqlColumn->addWidget(m_footer);
    sections->addWidget(sql);

    auto* notes = new QVBoxLayout;
    notes->setContentsMargins(20, 6, 20, 0);
    m_lockout = noteLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(),
                          Palette::orange(), this);
    notes->addWidget(m_lockout);
    m_transaction = noteLabel(QStringLiteral("arrow.triangle.branch"),
                              QStringLiteral("Goes into the open transaction: it takes effect when "
                                             "you commit it."),
                              Palette::secondary(*this), this);
    notes->addWidget(m_transaction);
    m_sheetFooter =
        frame.finish(*this, isNew() ? QStringLiteral("Create") : QStringLiteral("Save"), notes);
    // The task is dropped: a QCoro coroutine starts at once and runs on without being awaited, so
    // save() reports through m_error and accept() instead.
    connect(m_sheetFooter, &SheetFooter::actionTriggered, this, [this] { save(); });
    m_validation = new QLabel(m_sheetFooter);
    m_validation->setFont(Typography::callout(*this));
    Palette::tint(*m_validation, Palette::secondary(*this));
    m_sheetFooter->leading()->addWidget(m_validation, 1);

    for (QLineEdit* field : {m_name, m_comment, m_password, m_confirmation}) {
        connect(field, &QLineEdit::textChanged, this, [this] { update(); });
    }
    connect(m_canLogin, &QCheckBox::toggled, this, [this] { update(); });
    connect(m_expires, &QCheckBox::toggled, this, [this] { update(); });
    connect(m_expiry, &QDateTimeEdit::dateTimeChanged, this, [this] { update(); });
    connect(m_limit, &QSpinBox::valueChanged, this, [this] { update(); });
    // The "unset" property marks a limit not chosen yet. The first tick sets 10 and clears the
    // mark, so a user who then enters 25, unticks and ticks again finds 25 still there.
    connect(m_hasLimit, &QCheckBox::toggled, this, [this](bool on) {
        if (on && m_limit->property("unset").toBool()) {
            m_limit->setValue(10); // a role without a limit starts at 10
        }
        m_limit->setProperty("unset", false);
        update();
    });
    connect(m_model.session().get(), &DatabaseSession::transactionStatusChanged, this,
            [this] { update(); });
    connect(m_model.session().get(), &DatabaseSession::manualCommitChanged, this,
            [this] { update(); });
}

// Setters here fire the handlers connected in build(), so update() can run several times on a
// half-filled form; the constructor's final call settles it.
void RoleEditorSheet::prepare() {
    setWindowTitle(title());
    if (isNew()) {
        m_canLogin->setChecked(m_request.canLogin);
        m_attributeToggles[3]->setChecked(true); // inherits, PostgreSQL's default
        m_limit->setProperty("unset", true);
        return;
    }
    const DatabaseRole& role = *m_request.role;
    const RoleAttributes& a = role.attributes;
    m_name->setText(a.name);
    m_comment->setText(role.comment.value_or(QString()));
    m_canLogin->setChecked(a.canLogin);
    for (int i = 0; i < m_attributeToggles.size(); ++i) {
        // attributeField() needs a writable object and the role's attributes are const here, hence
        // the copy.
        RoleAttributes copy = a;
        m_attributeToggles[i]->setChecked(*attributeField(copy, i));
    }
    if (a.connectionLimit >= 0) {
        // "unset" is not set on this path, so ticking the box below keeps the stored limit instead
        // of putting 10 in its place.
        m_limit->setValue(int(std::min<int64_t>(a.connectionLimit, 10000)));
        m_hasLimit->setChecked(true);
    } else {
        m_limit->setProperty("unset", true);
    }
    if (a.validUntil) {
        m_expiry->setDateTime(a.validUntil->toLocalTime());
        m_expires->setChecked(true);
    }
}

// Hides QWidget::update() in this class: a plain call recomputes the sheet and is not a repaint
// request. It works from the current widgets, members and session rather than from what changed,
// so handlers can call it without saying why.
void RoleEditorSheet::update() {
    if (!m_sheetFooter) {
        return;
    }
    m_passwordSection->setVisible(!isNew() || m_canLogin->isChecked());
    m_passwordFields->setVisible(isNew() || m_passwordAction == PasswordAction::set);
    m_expiry->setVisible(m_expires->isChecked());
    if (auto* form = qobject_cast<QFormLayout*>(m_passwordSection->layout())) {
        // Hiding the field alone would leave its "Expires on" label in the form; hiding the row
        // takes both.
        form->setRowVisible(m_expiry, m_expires->isChecked());
    }
    m_limit->setVisible(m_hasLimit->isChecked());
    const bool password = setsPassword();
    // The typed password stays out of the preview: text from RoleSQL takes the place of the hash,
    // which is made only in save().
    m_preview->setStatements(
        statements(password ? std::optional<QString>(RoleSQL::passwordPreview()) : std::nullopt));
    m_footer->setVisible(password);
    const std::optional<QString> warning = lockoutWarning();
    m_lockout->setText(warning ? QString::fromUtf8("⚠ ") + *warning : QString());
    m_lockout->setVisible(warning.has_value());
    m_transaction->setVisible(m_model.session()->transactionIndicator() !=
                              CommitFraming::transaction);
    m_sheetFooter->setError(m_error ? m_error->message : QString());
    const std::optional<QString> message = validationMessage();
    // A freshly opened sheet for a new role shows no complaint, though its button stays disabled.
    // Three spaces count as typed text, so they do bring up the message.
    const bool hideMessage = isNew() && m_name->text().isEmpty();
    m_validation->setText(message && !hideMessage ? *message : QString());
    m_sheetFooter->setBusy(m_isRunning);
    m_sheetFooter->setActionEnabled(canSave());
}

// The sheet may be closed and deleted during a co_await, so `self` is checked before members are
// used again, and what is needed later is copied to locals first. m_isRunning blocks a second run,
// both through canSave() and in the test below.
QCoro::Task<void> RoleEditorSheet::save() {
    if (validationMessage() || m_isRunning) {
        co_return;
    }
    QPointer<RoleEditorSheet> self(this);
    // What the run needs outlives a sheet closed meanwhile.
    QPointer<RolesModel> model(&m_model);
    const RoleRunner runner = m_model.runner();
    const bool isNewRole = isNew();
    const QString name = edited().name;
    m_isRunning = true;
    update();
    std::optional<QString> hash;
    if (setsPassword()) {
        try {
            hash = co_await runner.encryptPassword(m_password->text(), name);
        } catch (...) {
            if (self) {
                m_error = PGError::from(std::current_exception());
                m_isRunning = false;
                update();
            }
            co_return;
        }
        if (!self) {
            co_return;
        }
    }
    const QStringList list = statements(hash);
    if (list.isEmpty()) {
        m_isRunning = false;
        accept();
        co_return;
    }
    if (!model) {
        co_return;
    }
    const QString notice =
        (isNewRole ? QStringLiteral("Created ") : QStringLiteral("Saved ")) + name + u'.';
    const std::optional<PGError> result = co_await model->apply(list, notice);
    // Placed before the `self` test, so the new role is selected even if the sheet was closed
    // meanwhile. It is found by name, since the sheet has no oid for a role it has just created.
    if (!result && isNewRole && model) {
        for (const DatabaseRole& role : model->principals()) {
            if (role.name() == name) {
                model->setSelectedID(role.oid);
                break;
            }
        }
    }
    if (!self) {
        co_return;
    }
    // An empty result means success: it clears an earlier error and the sheet closes. Otherwise
    // the form stays as typed for another try.
    m_error = result;
    m_isRunning = false;
    if (!result) {
        accept();
        co_return;
    }
    update();
}

} // namespace velto
