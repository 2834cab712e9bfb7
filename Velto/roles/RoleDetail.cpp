/*
 * Shows one role as a page of sections and brings it up to date when the model or the session's
 * read-only state changes. refresh() takes a snapshot, compares it with the last one and then does
 * nothing, swaps the privileges block or rebuilds the page. The section builders are given the
 * role from role(), which prefers the model's copy to the one passed at construction. User actions
 * go back to the model: adding to a group applies at once, while removing and revoking first set a
 * pending change to confirm. PrivilegeRow, also here, is the widget for one privilege.
 */
#include "Velto/roles/RoleDetail.h"

#include "Velto/roles/PrivilegeList.h"
#include "Velto/roles/RoleSection.h"
#include "VeltoCore/roles/RoleSQL.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/Chip.h"
#include "VeltoUI/controls/FlowLayout.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace {

// Built-in is tested first, so a predefined role gets the gear whatever its sign-in flag says.
QString roleSymbol(const DatabaseRole& role) {
    if (role.isBuiltIn()) {
        return QStringLiteral("gearshape");
    }
    return role.attributes.canLogin ? QStringLiteral("person.fill")
                                    : QStringLiteral("person.2.fill");
}

} // namespace

// ---- PrivilegeRow ----

QString PrivilegeRow::symbolOf(RolePrivilege::Kind kind) {
    // There is no default label, so a compiler can warn when a new Kind lacks a case; the return
    // after the switch covers a value outside the enum.
    switch (kind) {
    case RolePrivilege::Kind::database:
        return QStringLiteral("cylinder");
    case RolePrivilege::Kind::schema:
        return QStringLiteral("square.stack.3d.up");
    case RolePrivilege::Kind::table:
        return QStringLiteral("tablecells");
    case RolePrivilege::Kind::view:
        return QStringLiteral("eye");
    case RolePrivilege::Kind::materializedView:
        return QStringLiteral("square.stack.3d.up.fill");
    case RolePrivilege::Kind::sequence:
        return QStringLiteral("number");
    case RolePrivilege::Kind::foreignTable:
        return QStringLiteral("globe");
    }
    return QStringLiteral("tablecells");
}

// The base class is initialised before m_privilege, so symbol and name are read from the parameter
// before it is moved from; the body must use m_privilege. A table `orders` in schema `public` is
// titled `public.orders`, and a privilege without a schema shows its name alone.
PrivilegeRow::PrivilegeRow(RolePrivilege privilege, bool canRevoke, std::function<void()> revoke,
                           QWidget* parent)
    : RevokableRow(symbolOf(privilege.kind),
                   privilege.schema ? *privilege.schema + u'.' + privilege.name : privilege.name,
                   parent),
      m_privilege(std::move(privilege)) {
    if (m_privilege.isOwner) {
        addTag(QStringLiteral("OWNER"), Palette::accent(*this));
    }
    if (m_privilege.isGrantable) {
        addTag(QStringLiteral("CAN GRANT"), Palette::purple());
    }
    // Only an empty keyword list gives the owner text, so an owner with keywords listed shows
    // those beside the OWNER tag.
    setCaption(m_privilege.privileges.isEmpty()
                   ? QStringLiteral("Everything (as owner)")
                   : m_privilege.privileges.join(QString::fromUtf8(" · ")),
               false);
    if (canRevoke) {
        setRevoke(QStringLiteral("REVOKE ") + m_privilege.privileges.join(QStringLiteral(", ")) +
                      QStringLiteral(" ON ") + m_privilege.qualifiedName(),
                  std::move(revoke));
    }
}

// ---- RoleDetail ----

RoleDetail::RoleDetail(RolesModel& model, DatabaseRole role, QWidget* parent)
    : PrincipalDetail(parent), m_model(model), m_role(std::move(role)) {
    connect(&m_model, &RolesModel::changed, this, &RoleDetail::refresh);
    connect(m_model.session().get(), &DatabaseSession::isReadOnlyChanged, this,
            &RoleDetail::refresh);
    refresh();
}

// Looks up by oid, so a renamed role is still found. Once the model no longer has it, the copy
// from construction is returned, which may be older than what was last displayed.
DatabaseRole RoleDetail::role() const {
    return m_model.find(m_role.oid).value_or(m_role);
}

bool RoleDetail::isLocked() const {
    return role().isBuiltIn() || m_model.session()->isReadOnly();
}

QString RoleDetail::subtitle() const {
    const DatabaseRole r = role();
    if (r.isBuiltIn()) {
        return DatabaseRole::predefinedDescriptions().value(
            r.name(), QStringLiteral("Predefined by PostgreSQL"));
    }
    return r.attributes.canLogin
               ? QStringLiteral("User: can sign in")
               : QString::fromUtf8("Group: can’t sign in; members get its privileges");
}

// Membership is compared by name because memberOf holds names, while the role itself is excluded
// by oid. If the role is in `readers`, that group is left out and `writers` stays.
QList<DatabaseRole> RoleDetail::groupCandidates() const {
    const DatabaseRole r = role();
    QList<DatabaseRole> list;
    for (const DatabaseRole& g : m_model.principals()) {
        if (!g.attributes.canLogin && g.oid != r.oid && !r.memberOf.contains(g.name())) {
            list.append(g);
        }
    }
    return list;
}

// Whatever the page draws from must be in this snapshot: a value left out could change without
// refresh() noticing.
RoleDetail::Shown RoleDetail::shown() const {
    Shown s;
    s.role = role();
    s.roles = m_model.principals();
    s.privileges = m_model.privileges();
    s.loading = m_model.privilegesLoading();
    s.error = m_model.privilegesError();
    s.readOnly = m_model.session()->isReadOnly();
    if (const auto& info = m_model.session()->info()) {
        s.database = info->database;
    }
    return s;
}

void RoleDetail::refresh() {
    Shown now = shown();
    if (m_shown == now) {
        return;
    }
    // Privileges arriving (or failing, or loading again) change only their own section:
    // the rest of the page stays, so twenty thousand of them cost no page rebuild.
    const bool onlyPrivileges = m_shown && m_privilegesSection && m_shown->role == now.role &&
                                m_shown->roles == now.roles && m_shown->readOnly == now.readOnly &&
                                m_shown->database == now.database;
    // Stored before building, because rebuild() reads the database name from m_shown; `now` is
    // moved from and not used again.
    m_shown = std::move(now);
    if (onlyPrivileges) {
        forgetGrantButton();
        m_privilegesSection->setContent(privilegesBlock(role()));
    } else {
        rebuild();
    }
}

void RoleDetail::rebuild() {
    // The menu is a child of the button on the old page. A locked role gets no new menu, so
    // without this reset addToGroupMenu() would still return the old pointer.
    m_addMenu = nullptr;
    PrincipalDetail::rebuild([this](QVBoxLayout* column, QWidget* page) {
        const DatabaseRole r = role();
        column->addWidget(header(r));
        column->addWidget(new RoleSection(QStringLiteral("Attributes"), attributes(r), page));
        column->addWidget(new RoleSection(QStringLiteral("Member of"), memberships(r), page));
        const std::optional<QString>& database = m_shown->database;
        m_privilegesSection = new RoleSection(
            QStringLiteral("Privileges in ") + database.value_or(QStringLiteral("this database")),
            privilegesBlock(r), page);
        column->addWidget(m_privilegesSection);
    });
}

// Fills in the description from which the base class builds the header. The edit and drop
// callbacks ask for role() when they run, so they act on the model's copy at that time rather than
// on `r`.
QWidget* RoleDetail::header(const DatabaseRole& r) {
    Header h;
    h.symbol = roleSymbol(r);
    h.tint = r.attributes.isSuperuser ? Palette::orange() : Palette::accent(*this);
    h.name = r.name();
    if (r.attributes.isSuperuser) {
        h.tags.append({QStringLiteral("SUPERUSER"), Palette::orange()});
    }
    if (r.isCurrentUser) {
        h.tags.append({QStringLiteral("YOU"), Palette::accent(*this)});
    }
    h.summary = subtitle();
    h.comment = r.comment;
    h.hasButtons = !r.isBuiltIn();
    const bool readOnly = m_model.session()->isReadOnly();
    h.editEnabled = !readOnly;
    h.dropEnabled = !readOnly && !r.isCurrentUser;
    h.dropToolTip = r.isCurrentUser
                        ? QString::fromUtf8("You can’t drop the role you’re connected as")
                        : QStringLiteral("Drop this role");
    h.edit = [this] {
        RoleEditorRequest request;
        request.role = role();
        // With a role in the request, the editor takes the sign-in box from that role; this flag
        // then only picks the name field's placeholder.
        request.canLogin = true;
        m_model.setEditing(request);
    };
    h.drop = [this] { m_model.setDropping(role()); };
    return PrincipalDetail::header(h);
}

QWidget* RoleDetail::attributes(const DatabaseRole& r) {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    const RoleAttributes& a = r.attributes;
    const std::pair<const char*, bool> flags[] = {
        {"Can sign in", a.canLogin},
        {"Superuser: bypasses every permission check", a.isSuperuser},
        {"Can create databases", a.canCreateDatabase},
        {"Can create and manage roles", a.canCreateRole},
        {"Inherits the privileges of its groups", a.inherits},
        {"Replication", a.isReplication},
        {"Bypasses row-level security", a.bypassesRowSecurity},
    };
    // The next free grid row: a label and its value share it, and the value's line++ moves on. The
    // seven flags fill rows 0 to 6, the connection limit row 7 and the expiry row 8.
    int line = 0;
    auto addLabel = [&](const QString& text) {
        grid->addWidget(secondaryLabel(text, box), line, 0);
    };
    for (const auto& [text, on] : flags) {
        addLabel(QString::fromUtf8(text));
        auto* value = symbolLabel(
            on ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("minus"),
            // The thin minus in the text colour: fainter, its smoothed stroke
            // read at less than 3:1.
            on ? readableTint(Palette::green())
               : SymbolIcon::PaletteColour([](const QPalette& p) { return Palette::label(p); }),
            14, box);
        value->setAccessibleName(on ? QStringLiteral("Yes") : QStringLiteral("No"));
        grid->addWidget(value, line++, 1, Qt::AlignLeft);
    }
    addLabel(QStringLiteral("Connection limit"));
    // A negative number means unlimited; 0 is a real limit and is shown as 0.
    grid->addWidget(label(a.connectionLimit < 0 ? QStringLiteral("No limit")
                                                : QString::number(a.connectionLimit),
                          Typography::callout(*this), box),
                    line++, 1);
    addLabel(QStringLiteral("Password expires"));
    grid->addWidget(
        label(a.validUntil ? QLocale().toString(a.validUntil->toLocalTime(), QLocale::ShortFormat)
                           : QStringLiteral("Never"),
              Typography::callout(*this), box),
        line++, 1);
    grid->setColumnStretch(2, 1);
    return box;
}

// Lists the groups the role is in, then, unless locked, the menu for joining one, then the role's
// own members. The lists are taken at this moment; refresh() rebuilds the page when the model's
// principals change.
QWidget* RoleDetail::memberships(const DatabaseRole& r) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const bool locked = isLocked();
    if (r.memberOf.isEmpty()) {
        column->addWidget(secondaryLabel(QStringLiteral("Not a member of any group."), box));
    }
    auto* chips = new QWidget(box);
    auto* flow = new FlowLayout(6, chips);
    for (const QString& group : r.memberOf) {
        const QHash<QString, QString>& descriptions = DatabaseRole::predefinedDescriptions();
        const std::optional<QString> help = descriptions.contains(group)
                                                ? std::optional<QString>(descriptions.value(group))
                                                : std::nullopt;
        // Copying `group` into the callback matters: the list it refers to belongs to a role
        // object that is gone by the time the chip is used.
        flow->addWidget(new Chip(
            group, help, !locked, [this, group] { confirmRemoval(group); }, chips));
    }
    column->addWidget(chips);
    if (!locked) {
        auto* add = new QPushButton(QStringLiteral("Add to Group"), box);
        m_addMenu = new QMenu(add);
        // Two passes over the candidates put ordinary groups first and predefined ones below the
        // separator. A predefined role without a known description is left out of both.
        for (const DatabaseRole& g : groupCandidates()) {
            if (!g.isBuiltIn()) {
                m_addMenu->addAction(g.name(), this, [this, g] { addToGroup(g); });
            }
        }
        m_addMenu->addSeparator();
        m_addMenu->addSection(QStringLiteral("Built-in"));
        for (const DatabaseRole& g : groupCandidates()) {
            const auto& descriptions = DatabaseRole::predefinedDescriptions();
            if (g.isBuiltIn() && descriptions.contains(g.name())) {
                m_addMenu->addAction(g.name() + QString::fromUtf8(" — ") +
                                         descriptions.value(g.name()),
                                     this, [this, g] { addToGroup(g); });
            }
        }
        add->setMenu(m_addMenu);
        add->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        column->addWidget(add, 0, Qt::AlignLeft);
    }
    const QList<DatabaseRole> members = m_model.members(r);
    if (!members.isEmpty()) {
        column->addSpacing(8);
        column->addWidget(label(QStringLiteral("Members"), Typography::headline(*this), box));
        auto* buttons = new QWidget(box);
        auto* memberFlow = new FlowLayout(6, buttons);
        for (const DatabaseRole& member : members) {
            auto* button = new QPushButton(member.name(), buttons);
            const quint32 oid = member.oid;
            connect(button, &QPushButton::clicked, this,
                    [this, oid] { m_model.setSelectedID(oid); });
            memberFlow->addWidget(button);
        }
        column->addWidget(buttons);
    }
    return box;
}

// Used for the full page and also on its own by refresh(), so it must not depend on widgets
// elsewhere on the page. A superuser gets the note and still gets the list of privileges below it.
QWidget* RoleDetail::privilegesBlock(const DatabaseRole& r) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const bool locked = isLocked();
    if (r.attributes.isSuperuser) {
        auto* line = new QHBoxLayout;
        line->addWidget(
            symbolLabel(QStringLiteral("bolt.fill"), readableTint(Palette::orange()), 14, box));
        auto* note =
            label(QStringLiteral("Superusers pass every permission check, granted or not."),
                  Typography::callout(*this), box);
        Palette::tint(*note, Palette::orange());
        line->addWidget(note, 1);
        column->addLayout(line);
    }
    addPrivilegesState(column, box, m_model.privilegesError(), m_model.privileges().isEmpty(),
                       m_model.privilegesLoading(),
                       QStringLiteral("Nothing granted directly, and it owns nothing here."));
    if (!m_model.privileges().isEmpty()) {
        column->addWidget(new PrivilegeList(
            m_model.privileges(),
            [locked](const RolePrivilege& p) {
                // `locked` is captured by value; a change of lock state alters the snapshot and
                // rebuilds the page, so new rows get the new value. Owner rows and rows without
                // keywords get no button.
                return !locked && !p.isOwner && !p.privileges.isEmpty();
            },
            [this](const RolePrivilege& p) { confirmRevoke(p); }, box));
    }
    addPrivilegesFooter(column, box, !locked,
                        QStringLiteral("Plus what PUBLIC and its groups have."),
                        [this] { m_model.setGranting(true); });
    return box;
}

// Applies without a confirmation step, unlike the removal below. The role's own name is read now,
// so a rename since the menu was built is taken into account.
void RoleDetail::addToGroup(const DatabaseRole& group) {
    const QStringList statements{RoleSQL::grantMembership(group.name(), role().name())};
    m_model.apply(statements, QStringLiteral("Added to ") + group.name() + u'.');
}

// `perform` holds what runs on confirmation. It captures copies of the group and role and a
// QPointer to the model, so it does nothing if the model is gone by then and does not need this
// page to exist.
void RoleDetail::confirmRemoval(const QString& group) {
    const DatabaseRole r = role();
    PendingRoleChange change;
    change.title = QStringLiteral("Remove ") + r.name() + QStringLiteral(" from ") + group + u'?';
    change.message =
        r.name() + QStringLiteral(" loses the privileges it has through ") + group + u'.';
    change.button = QStringLiteral("Remove");
    QPointer<RolesModel> model(&m_model);
    change.perform = [model, group, r] {
        if (model) {
            model->revokeMembership(group, r);
        }
    };
    m_model.setPendingConfirmation(std::move(change));
}

// The title uses the short object name, while the message spells out the statement from
// RoleSQL::revoke. `perform` follows the same capture rule as in confirmRemoval: nothing in it
// refers to this page, which may be rebuilt or closed first.
void RoleDetail::confirmRevoke(const RolePrivilege& privilege) {
    const DatabaseRole r = role();
    PendingRoleChange change;
    change.title = QStringLiteral("Revoke ") + privilege.privileges.join(QStringLiteral(", ")) +
                   QStringLiteral(" on ") + privilege.name + u'?';
    change.message = RoleSQL::revoke(privilege, r.name()) + QStringLiteral(". Anything using ") +
                     r.name() + QStringLiteral(" loses this access now.");
    change.button = QStringLiteral("Revoke");
    QPointer<RolesModel> model(&m_model);
    change.perform = [model, privilege, r] {
        if (model) {
            model->revokePrivilege(privilege, r);
        }
    };
    m_model.setPendingConfirmation(std::move(change));
}

} // namespace velto
