/*
 * Shows one MySQL or MariaDB account, as a list row and as a detail page with its sign-in rules,
 * roles and grants, and turns clicks on that page into SQL. Data flows one way: a change in the
 * model or in the session's read-only state leads to refresh, which compares a snapshot with the
 * last one and rebuilds the whole page if they differ. Clicks don't touch the widgets; they hand
 * statements or requests to the model, whose change signal then redraws the page. Grants of roles
 * run at once, while revokes first wait as a pending confirmation.
 */
#include "Velto/roles/AccountDetail.h"

#include "Velto/roles/RoleSection.h"
#include "VeltoCore/accounts/MySQLAccountSQL.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/controls/Chip.h"
#include "VeltoUI/controls/FlowLayout.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"
#include "VeltoUI/symbols/SymbolIcon.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

namespace S = MySQLAccountSQL;

namespace {

// A fixed colour for the header; list rows use kindSymbolColour instead, which works the colour
// out from the palette it is given.
QColor kindTint(const MySQLAccount& account, const QWidget& widget) {
    return AccountRow::showsLocked(account) ? Palette::secondary(widget) : Palette::accent(widget);
}

// The kind's tint as the palette of the moment has it, readable as a symbol.
SymbolIcon::PaletteColour kindSymbolColour(const MySQLAccount& account) {
    // Taken out as a bool because the returned function outlives this call, and the account is
    // just a reference.
    const bool locked = AccountRow::showsLocked(account);
    return [locked](const QPalette& p) {
        return readableTint(locked ? Palette::secondary(p) : Palette::accent(p))(p);
    };
}

// An empty host and % name no particular host, so the row leaves them out. The detail header does
// show @%.
bool showsHost(const MySQLAccount& account) {
    return !account.host.isEmpty() && account.host != u'%';
}

} // namespace

// ---- AccountRow ----

bool AccountRow::showsLocked(const MySQLAccount& account) {
    // MySQL creates roles as locked accounts, so on a role the lock is normal and says nothing
    // worth marking.
    return account.isLocked && !account.isRole;
}

QString AccountRow::symbolOf(const MySQLAccount& account) {
    // Checked before the role flag, so a built-in role gets the gear too.
    if (account.isBuiltIn()) {
        return QStringLiteral("gearshape");
    }
    return account.isRole ? QStringLiteral("person.2.fill") : QStringLiteral("person.fill");
}

// Puts into words what the row shows by symbols and marks, for screen readers: a locked user app
// on host db1 reads "app at db1, user, locked". The lock is left out for built-in accounts, as it
// is in the row.
QString AccountRow::accessibleText(const MySQLAccount& account) {
    QStringList parts{account.user +
                      (showsHost(account) ? QStringLiteral(" at ") + account.host : QString())};
    parts << (account.isBuiltIn() ? QStringLiteral("built-in account")
              : account.isRole    ? QStringLiteral("role")
                                  : QStringLiteral("user"));
    if (account.isCurrentUser) {
        parts << QStringLiteral("you");
    }
    if (showsLocked(account) && !account.isBuiltIn()) {
        parts << QStringLiteral("locked");
    }
    return parts.join(QStringLiteral(", "));
}

AccountRow::AccountRow(const MySQLAccount& account, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 6, 2);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    showSymbol(*symbol, symbolOf(account), kindSymbolColour(account), 14);
    symbol->setFixedWidth(18);
    row->addWidget(symbol);
    // Long names lose their end and long hosts their middle, as the list column is narrow.
    row->addWidget(new ElidedLabel(account.user, Qt::ElideRight, this));
    if (showsHost(account)) {
        auto* host = new ElidedLabel(u'@' + account.host, Qt::ElideMiddle, this);
        Palette::tint(*host, Palette::secondary(*this));
        row->addWidget(host);
    }
    // The stretch pushes the You and lock marks to the right edge; the spacing keeps a gap when
    // long names leave the stretch nothing.
    row->addStretch();
    row->addSpacing(4);
    if (account.isCurrentUser) {
        auto* you = new QLabel(QStringLiteral("You"), this);
        you->setFont(Typography::caption2(*this, QFont::DemiBold));
        Palette::tint(*you, Palette::secondary(*this));
        row->addWidget(you);
    }
    if (showsLocked(account) && !account.isBuiltIn()) {
        auto* lock = new QLabel(this);
        showSymbol(*lock, QStringLiteral("lock.fill"), readableTint(Palette::secondary(*this)), 11);
        lock->setToolTip(QString::fromUtf8("Locked: can’t sign in"));
        row->addWidget(lock);
    }
    setAccessibleName(accessibleText(account));
    // Lets clicks pass through to the widget beneath, so pressing on the name or symbol acts on
    // the list and not on this row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// ---- GrantRow ----

QString GrantRow::symbolOf(const MySQLGrant::Level& level) {
    using L = MySQLGrant::Level;
    // The level is a variant with a type for each scope. What is none of the three tested here
    // counts as server-wide, and title falls through in the same way.
    if (std::holds_alternative<L::Database>(level.value)) {
        return QStringLiteral("cylinder");
    }
    if (std::holds_alternative<L::Table>(level.value)) {
        return QStringLiteral("tablecells");
    }
    if (std::holds_alternative<L::Columns>(level.value)) {
        return QStringLiteral("tablecells.badge.ellipsis");
    }
    return QStringLiteral("server.rack");
}

// Names the scope of the grant, which the revoke question also uses: a grant on two columns reads
// "shop.orders (id, total)".
QString GrantRow::title(const MySQLGrant& grant) {
    using L = MySQLGrant::Level;
    if (const auto* d = std::get_if<L::Database>(&grant.level.value)) {
        return d->schema;
    }
    if (const auto* t = std::get_if<L::Table>(&grant.level.value)) {
        return t->schema + u'.' + t->table;
    }
    if (const auto* c = std::get_if<L::Columns>(&grant.level.value)) {
        return c->schema + u'.' + c->table + QStringLiteral(" (") +
               c->columns.join(QStringLiteral(", ")) + u')';
    }
    return QStringLiteral("All databases");
}

GrantRow::GrantRow(MySQLGrant grant, bool canRevoke, std::function<void()> revoke, QWidget* parent)
    : RevokableRow(symbolOf(grant.level), title(grant), parent), m_grant(std::move(grant)) {
    // The base class is built before m_grant, so symbolOf and title read grant before it is moved
    // from. From here on grant is empty or unspecified, and the body must use m_grant.
    if (m_grant.isGrantable) {
        addTag(QStringLiteral("CAN GRANT"), Palette::purple());
    }
    // A grant can carry the grant option without a single privilege; the caption then names that
    // right instead of staying blank.
    setCaption(m_grant.privileges.isEmpty() ? QStringLiteral("The right to grant")
                                            : m_grant.privileges.join(QString::fromUtf8(" · ")),
               true);
    // Without the right to change, the callback is dropped and the row offers no revoke.
    if (canRevoke) {
        setRevoke(QString::fromUtf8("REVOKE … ON ") + m_grant.level.target(), std::move(revoke));
    }
}

// ---- AccountDetail ----

AccountDetail::AccountDetail(MySQLAccountsModel& model, MySQLAccount account, QWidget* parent)
    : PrincipalDetail(parent), m_model(model), m_account(std::move(account)), m_id(m_account.id()) {
    // Both signals may fire without touching this account; refresh sorts that out by comparing
    // snapshots. The read-only state needs its own connection, as it belongs to the session and
    // not to the model.
    connect(&m_model, &MySQLAccountsModel::changed, this, &AccountDetail::refresh);
    connect(m_model.session().get(), &DatabaseSession::isReadOnlyChanged, this,
            &AccountDetail::refresh);
    // The signals tell of later changes, so the page has to be filled once here.
    refresh();
}

// Looks the account up by id each time, so callers get the model's present copy. If the model
// doesn't find it, the copy given to the constructor stands in and the page still has something to
// show.
MySQLAccount AccountDetail::account() const {
    return m_model.find(m_id).value_or(m_account);
}

bool AccountDetail::isMariaDB() const {
    return m_model.session()->isMariaDB();
}

// Gates the controls that change roles and grants. An account that sees just itself counts as
// unable to change, even on a writable session.
bool AccountDetail::isChangeable() const {
    return !account().isBuiltIn() && !m_model.session()->isReadOnly() &&
           !m_model.seesOnlyOwnAccount();
}

// The order matters: built-in and role are tested before the host, because the host texts speak of
// signing in, which is wrong for a role.
QString AccountDetail::summary() const {
    const MySQLAccount a = account();
    if (a.isBuiltIn()) {
        return QString::fromUtf8("The server’s own account");
    }
    if (a.isRole) {
        return QStringLiteral("Role: accounts granted it get its privileges");
    }
    if (a.host == u'%') {
        return QStringLiteral("User: signs in from anywhere");
    }
    if (a.host == QStringLiteral("localhost")) {
        return QStringLiteral("User: signs in on the server itself");
    }
    return QStringLiteral("User: signs in from ") + a.host;
}

// An expired password comes first, whatever lifetime is set. After that, no lifetime means the
// server's default, 0 means no expiry, and 90 reads "Expires every 90 days".
QString AccountDetail::passwordText() const {
    const MySQLAccount a = account();
    if (a.passwordExpired) {
        return QStringLiteral("Expired: must choose a new one at the next sign-in");
    }
    if (!a.passwordLifetime) {
        return QString::fromUtf8("Follows the server’s default");
    }
    if (*a.passwordLifetime == 0) {
        return QStringLiteral("Never expires");
    }
    if (*a.passwordLifetime > 0) {
        return QStringLiteral("Expires every ") + QString::number(*a.passwordLifetime) +
               QStringLiteral(" days");
    }
    // Reached with a negative lifetime, which is read like a missing one.
    return QString::fromUtf8("Follows the server’s default");
}

// A limit of 0 means none and is skipped: 100 queries, 0 updates and 5 connections give "100
// queries · 5 connections". With no limits the text is empty, and signIn takes that as the sign to
// leave out the row.
QString AccountDetail::perHourText() const {
    const MySQLAccount a = account();
    QStringList parts;
    if (a.maxQueriesPerHour >= 1) {
        parts << QString::number(a.maxQueriesPerHour) + QStringLiteral(" queries");
    }
    if (a.maxUpdatesPerHour >= 1) {
        parts << QString::number(a.maxUpdatesPerHour) + QStringLiteral(" updates");
    }
    if (a.maxConnectionsPerHour >= 1) {
        parts << QString::number(a.maxConnectionsPerHour) + QStringLiteral(" connections");
    }
    return parts.join(QString::fromUtf8(" · "));
}

// Roles that can still be granted: those the account doesn't hold already, and not the account
// itself, as a role can't include itself. Both tests go by id, the form in which the roles list
// holds its entries.
QList<MySQLAccount> AccountDetail::roleCandidates() const {
    const MySQLAccount a = account();
    QList<MySQLAccount> list;
    for (const MySQLAccount& role : m_model.roles()) {
        if (role.id() != a.id() && !a.roles.contains(role.id())) {
            list.append(role);
        }
    }
    return list;
}

QList<GrantRow*> AccountDetail::grantRows() const {
    // Searches the whole page, as the rows sit inside a section; before there is a page the list
    // is empty.
    return widget() ? widget()->findChildren<GrantRow*>() : QList<GrantRow*>{};
}

// The state that refresh compares. A value the page draws but this snapshot lacks won't cause a
// redraw when it changes alone, so a new input to the blocks belongs here too.
AccountDetail::Shown AccountDetail::shown() const {
    Shown s;
    s.account = account();
    // The other accounts count as well: the role menu and the "Granted to" buttons are made from
    // them.
    s.accounts = m_model.principals();
    s.grants = m_model.privileges();
    s.loading = m_model.privilegesLoading();
    s.error = m_model.privilegesError();
    s.readOnly = m_model.session()->isReadOnly();
    return s;
}

void AccountDetail::refresh() {
    Shown now = shown();
    // Leaving the page alone when nothing changed keeps its widgets, and with them an open role
    // menu.
    if (m_shown == now) {
        return;
    }
    // Stored before rebuilding, so a refresh set off by the rebuild would find no difference and
    // stop.
    m_shown = std::move(now);
    rebuild();
}

void AccountDetail::rebuild() {
    // These point into the page about to be replaced. rolesBlock sets them again just when their
    // conditions hold, so null means the button isn't on the page.
    m_turnOn = m_roleMenuButton = nullptr;
    m_roleMenu = nullptr;
    PrincipalDetail::rebuild([this](QVBoxLayout* column, QWidget* page) {
        const MySQLAccount a = account();
        column->addWidget(header(a));
        if (!a.isRole) {
            column->addWidget(new RoleSection(QStringLiteral("Sign-in"), signIn(a), page));
        }
        column->addWidget(new RoleSection(a.isRole ? QStringLiteral("Roles it includes")
                                                   : QStringLiteral("Roles"),
                                          rolesBlock(a), page));
        column->addWidget(new RoleSection(QStringLiteral("Privileges"), privilegesBlock(a), page));
    });
}

QWidget* AccountDetail::header(const MySQLAccount& a) {
    Header h;
    h.symbol = AccountRow::symbolOf(a);
    h.tint = kindTint(a, *this);
    h.name = a.user;
    if (!a.host.isEmpty()) {
        h.suffix = u'@' + a.host;
    }
    // A role shows neither the lock nor the expiry, as both concern signing in.
    if (a.isRole) {
        h.tags.append({QStringLiteral("ROLE"), Palette::purple()});
    } else {
        if (a.isLocked) {
            h.tags.append({QStringLiteral("LOCKED"), Palette::orange()});
        }
        if (a.passwordExpired) {
            h.tags.append({QStringLiteral("PASSWORD EXPIRED"), Palette::orange()});
        }
    }
    if (a.isCurrentUser) {
        h.tags.append({QStringLiteral("YOU"), Palette::accent(*this)});
    }
    h.summary = summary();
    // Built-in accounts get no buttons, so the enabled flags below matter for the others.
    h.hasButtons = !a.isBuiltIn();
    const bool off = m_model.session()->isReadOnly() || m_model.seesOnlyOwnAccount();
    const bool mariaRole = a.isRole && isMariaDB();
    h.editEnabled = !off && !mariaRole;
    h.editToolTip = mariaRole
                        ? QStringLiteral("A MariaDB role has nothing to change but its grants")
                        : QString();
    // Dropping has two bars that editing lacks: the account in use and PUBLIC. Read-only or
    // limited sight disables both buttons, but doesn't change their tooltips.
    h.dropEnabled = !off && !a.isCurrentUser && !a.isPublicRole();
    h.dropToolTip = a.isCurrentUser
                        ? QString::fromUtf8("You can’t drop the account you’re connected as")
                    : a.isPublicRole()
                        ? QString::fromUtf8("PUBLIC belongs to every account: it can’t be dropped")
                        : QStringLiteral("Drop this account");
    // Looks the account up at the click instead of capturing a, a reference that ends with the
    // rebuild.
    h.edit = [this] {
        AccountEditorRequest request;
        request.account = account();
        request.isRole = request.account->isRole;
        m_model.setEditing(request);
    };
    h.drop = [this] { m_model.setDropping(account()); };
    h.buttonsAlignment = Qt::AlignVCenter;
    return PrincipalDetail::header(h);
}

QWidget* AccountDetail::signIn(const MySQLAccount& a) {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    int line = 0;
    auto add = [&](const QString& name, const QString& value) {
        auto* l = secondaryLabel(name, box);
        l->setWordWrap(false);
        grid->addWidget(l, line, 0, Qt::AlignLeft | Qt::AlignTop);
        // One line, cut with "…" where the pane is narrow (a plugin's name has no space to
        // wrap at).
        auto* v = new ElidedLabel(value, Qt::ElideRight, box);
        v->setFont(Typography::callout(*this));
        // line moves on after the value is placed, so name and value share a grid row and skipped
        // entries leave no gap.
        grid->addWidget(v, line++, 1, Qt::AlignTop);
    };
    add(QStringLiteral("Account"),
        a.isLocked ? QString::fromUtf8("Locked: can’t sign in") : QStringLiteral("Open"));
    if (!a.plugin.isEmpty()) {
        add(QStringLiteral("Authentication"), a.plugin);
    }
    add(QStringLiteral("Password"), passwordText());
    add(QStringLiteral("Connections"), a.maxUserConnections != 0
                                           ? QStringLiteral("At most ") +
                                                 QString::number(a.maxUserConnections) +
                                                 QStringLiteral(" at once")
                                           : QStringLiteral("No limit"));
    const QString perHour = perHourText();
    if (!perHour.isEmpty()) {
        add(QStringLiteral("Per hour"), perHour);
    }
    // The value column takes the spare width, which keeps the names tight on the left.
    grid->setColumnStretch(1, 1);
    return box;
}

// Lays out the roles held as chips, then the buttons that change them, and for a role also the
// accounts that hold it. Changing controls appear only if isChangeable agrees.
QWidget* AccountDetail::rolesBlock(const MySQLAccount& a) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const bool changeable = isChangeable();
    if (a.roles.isEmpty()) {
        column->addWidget(secondaryLabel(a.isRole ? QStringLiteral("Includes no other roles.")
                                                  : QStringLiteral("Has no roles."),
                                         box));
    }
    auto* chips = new QWidget(box);
    auto* flow = new FlowLayout(6, chips);
    int missingDefaults = 0;
    for (const QString& entry : a.roles) {
        const bool isDefault = a.defaultRoles.contains(entry);
        // In MySQL a granted role does nothing at sign-in unless it is a default role. With roles
        // r1 and r2 and r1 as default, r2 is marked "off at sign-in" and the count is 1, which
        // gives the button its singular wording.
        if (!isDefault) {
            ++missingDefaults;
        }
        const QString title =
            isDefault || a.isRole ? entry : entry + QStringLiteral(" (off at sign-in)");
        const QString help =
            isDefault ? QStringLiteral("Active as soon as ") + a.user + QStringLiteral(" signs in")
                      : QStringLiteral("Granted, but not active at sign-in: SET ROLE turns it on");
        // entry is captured by value, since the click comes long after the loop has ended.
        flow->addWidget(new Chip(
            title, help, changeable, [this, entry] { confirmRoleRevoke(entry); }, chips));
    }
    column->addWidget(chips);
    // Left out for roles, which don't sign in, and for MariaDB, which has one default role per
    // account and no SET DEFAULT ROLE ALL.
    if (changeable && !a.isRole && !isMariaDB() && missingDefaults > 0) {
        m_turnOn = new QPushButton(missingDefaults == 1 ? QStringLiteral("Turn It On at Sign-In")
                                                        : QStringLiteral("Turn Them On at Sign-In"),
                                   box);
        m_turnOn->setToolTip(QString::fromUtf8("SET DEFAULT ROLE ALL: MySQL leaves a granted role "
                                               "off until it’s a default role (or SET ROLE)"));
        m_turnOn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        connect(m_turnOn, &QPushButton::clicked, this, &AccountDetail::turnRolesOn);
        column->addWidget(m_turnOn, 0, Qt::AlignLeft);
    }
    const QList<MySQLAccount> candidates = roleCandidates();
    if (changeable && !candidates.isEmpty()) {
        m_roleMenuButton = new QPushButton(
            a.isRole ? QStringLiteral("Include Role") : QStringLiteral("Grant Role"), box);
        // The button owns the menu, so both go when the page is rebuilt.
        m_roleMenu = new QMenu(m_roleMenuButton);
        for (const MySQLAccount& role : candidates) {
            const QString id = role.id();
            m_roleMenu->addAction(id, this, [this, id] { grantRole(id); });
        }
        m_roleMenuButton->setMenu(m_roleMenu);
        m_roleMenuButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        column->addWidget(m_roleMenuButton, 0, Qt::AlignLeft);
    }
    if (a.isRole) {
        column->addSpacing(8);
        column->addWidget(label(QStringLiteral("Granted to"), Typography::headline(*this), box));
        const QList<MySQLAccount> holders = m_model.holders(a);
        if (holders.isEmpty()) {
            column->addWidget(secondaryLabel(QStringLiteral("No account has it yet."), box));
        }
        auto* buttons = new QWidget(box);
        auto* holderFlow = new FlowLayout(6, buttons);
        // A click on a holder selects it in the model by id.
        for (const MySQLAccount& holder : holders) {
            const QString id = holder.id();
            auto* button = new QPushButton(id, buttons);
            button->setFont(Typography::callout(*this));
            connect(button, &QPushButton::clicked, this, [this, id] { m_model.setSelectedID(id); });
            holderFlow->addWidget(button);
        }
        column->addWidget(buttons);
    }
    return box;
}

QWidget* AccountDetail::privilegesBlock(const MySQLAccount& a) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const bool changeable = isChangeable();
    addPrivilegesState(column, box, m_model.privilegesError(), m_model.privileges().isEmpty(),
                       m_model.privilegesLoading(),
                       QStringLiteral("Nothing granted to it directly."));
    for (const MySQLGrant& grant : m_model.privileges()) {
        // Each row's callback keeps its own copy of the grant, because the model may have loaded a
        // new list by the time it is clicked.
        column->addWidget(new GrantRow(
            grant, changeable, [this, grant] { confirmRevoke(grant); }, box));
    }
    // The list holds direct grants alone, so the footer adds a note about the roles when there are
    // some.
    addPrivilegesFooter(column, box, changeable,
                        a.roles.isEmpty()
                            ? QString()
                            : QString::fromUtf8("Plus what its roles grant, while they’re active."),
                        [this] { m_model.setGranting(true); });
    return box;
}

// Runs without asking, as a grant can be taken back with the chip. The server kind matters for the
// statements, and so does NO_BACKSLASH_ESCAPES: under that mode a backslash in a quoted string is
// an ordinary character.
void AccountDetail::grantRole(const QString& roleID) {
    const MySQLAccount a = account();
    m_model.apply(S::grantRole(roleID, a, isMariaDB(), noBackslashEscapes()),
                  roleID + QStringLiteral(" granted to ") + a.user + u'.');
}

void AccountDetail::turnRolesOn() {
    const MySQLAccount a = account();
    m_model.apply({S::setDefaultRoleAll(a, noBackslashEscapes())},
                  a.user + QString::fromUtf8("’s roles are now on at sign-in."));
}

// Runs nothing itself. It leaves the question and the work with the model, and the statements go
// out when perform is called.
void AccountDetail::confirm(QString title, QString message, QStringList statements,
                            QString notice) {
    PendingRoleChange change;
    change.title = std::move(title);
    change.message = std::move(message);
    change.button = QStringLiteral("Revoke");
    // perform may be called after this page, or even the model, is gone. It therefore holds copies
    // and a guarded pointer, not this, and does nothing once the model has been deleted.
    QPointer<MySQLAccountsModel> model(&m_model);
    change.perform = [model, statements, notice] {
        if (model) {
            model->apply(statements, notice);
        }
    };
    m_model.setPendingConfirmation(std::move(change));
}

// The statement is made now, while the question is put, so a later change to the account doesn't
// alter what was agreed to.
void AccountDetail::confirmRoleRevoke(const QString& roleID) {
    const MySQLAccount a = account();
    confirm(QStringLiteral("Revoke ") + roleID + QStringLiteral(" from ") + a.id() + u'?',
            a.id() + QStringLiteral(" loses the privileges it has through ") + roleID + u'.',
            {S::revokeRole(roleID, a, noBackslashEscapes())},
            QStringLiteral("Revoked ") + roleID + QStringLiteral(" from ") + a.user + u'.');
}

void AccountDetail::confirmRevoke(const MySQLGrant& grant) {
    const MySQLAccount a = account();
    // Built once and used twice: the message shows the same statements that perform later runs.
    const QStringList statements = S::revoke(grant, a, noBackslashEscapes());
    confirm(QStringLiteral("Revoke ") + grant.privileges.join(QStringLiteral(", ")) +
                QStringLiteral(" on ") + GrantRow::title(grant) + u'?',
            statements.join(QStringLiteral("; ")) + QStringLiteral(". ") + a.id() +
                QStringLiteral(" loses table and column privileges from its next statement. "
                               "Sessions already open keep database and server-wide "
                               "privileges until they switch database or reconnect."),
            statements, QStringLiteral("Revoked from ") + a.user + u'.');
}

} // namespace velto
