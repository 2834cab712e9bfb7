/*
 * Fills the shared principal pane with what is particular to PostgreSQL roles: texts, row widgets,
 * detail and sheets. rolesParts gathers them as strings and callbacks, and the RolesView
 * constructor hands them to the base class together with the model. The callbacks capture a plain
 * pointer to that model, so they see its state at the time of the call and must not outlive the
 * pane. RoleRow draws one role and builds the matching text for screen readers.
 */
#include "Velto/roles/RolesView.h"

#include "Velto/roles/RoleDetail.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/style/ElidedLabel.h"
#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"
#include "VeltoUI/style/Typography.h"

#include <QHBoxLayout>
#include <QLabel>

namespace velto {

namespace {

RoleEditorRequest newRole(bool canLogin) {
    RoleEditorRequest request;
    request.canLogin = canLogin;
    return request;
}

PrincipalListView<DatabaseRole>::Parts rolesParts(const std::shared_ptr<RolesModel>& shared) {
    RolesModel* model = shared.get(); // the pane holds the model for as long as its parts
    PrincipalListView<DatabaseRole>::Parts parts;
    parts.filterPlaceholder = QStringLiteral("Filter roles");
    // Both items open the same editor; only the login flag preset in the request tells a user from
    // a group.
    parts.newItems = {{QString::fromUtf8("New User…"), newRole(true)},
                      {QString::fromUtf8("New Group…"), newRole(false)}};
    parts.newToolTip = QStringLiteral("Create a user or group");
    // The server would refuse CREATE ROLE: CREATEROLE is the signed-in role's own attribute,
    // not one it inherits.
    parts.newRefusal = [model]() -> std::optional<QString> {
        // Refuses only when the signed-in role is in the list and has neither attribute. A
        // superuser without CREATEROLE passes, and so does an empty list, as before the roles have
        // loaded. The list is read on each call, so the answer follows a reload.
        for (const DatabaseRole& role : model->principals()) {
            if (role.isCurrentUser && !role.attributes.isSuperuser &&
                !role.attributes.canCreateRole) {
                return QString::fromUtf8("Your role can’t create users or groups: that takes "
                                         "the CREATEROLE attribute or a superuser");
            }
        }
        return std::nullopt;
    };
    parts.builtInToolTip =
        QString::fromUtf8("Show PostgreSQL’s predefined roles (pg_read_all_data, pg_monitor…)");
    parts.listName = QStringLiteral("Roles");
    parts.reloadName = QStringLiteral("Reload Roles");
    parts.reloadToolTip = QStringLiteral("Reload roles");
    parts.emptyTitle = QStringLiteral("No role selected");
    parts.emptyMessage =
        QStringLiteral("Pick a user or group to see its attributes, memberships and privileges.");
    parts.row = [](const DatabaseRole& role, QWidget* parent) { return new RoleRow(role, parent); };
    parts.detail = [model](const DatabaseRole& role, QWidget* parent) {
        return new RoleDetail(*model, role, parent);
    };
    parts.editor = [model](const RoleEditorRequest& request, QWidget* parent) {
        return new RoleEditorSheet(*model, request, parent);
    };
    parts.grantSheet = [model](const DatabaseRole& role, QWidget* parent) {
        return new GrantSheet(*model, role, model->session()->catalog(), parent);
    };
    parts.dropSheet = [model](const DatabaseRole& role, QWidget* parent) {
        return new DropRoleSheet(*model, role, parent);
    };
    return parts;
}

} // namespace

// ---- RoleRow ----

QString RoleRow::symbolOf(const DatabaseRole& role) {
    // Built-in is tested before login, so a predefined role gets the gear whatever its login
    // attribute says; accessibleText keeps the same order.
    if (role.isBuiltIn()) {
        return QStringLiteral("gearshape");
    }
    return role.attributes.canLogin ? QStringLiteral("person.fill")
                                    : QStringLiteral("person.2.fill");
}

QString RoleRow::accessibleText(const DatabaseRole& role) {
    QStringList parts{role.name(), role.isBuiltIn()           ? QStringLiteral("built-in role")
                                   : role.attributes.canLogin ? QStringLiteral("user")
                                                              : QStringLiteral("group")};
    if (role.isCurrentUser) {
        parts << QStringLiteral("you");
    }
    if (role.attributes.isSuperuser) {
        parts << QStringLiteral("superuser");
    }
    return parts.join(QStringLiteral(", "));
}

RoleRow::RoleRow(const DatabaseRole& role, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 6, 2);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setFixedWidth(18);
    // The accent is looked up in the palette handed over at the time of the call, while the orange
    // takes none.
    showSymbol(
        *symbol, symbolOf(role),
        role.attributes.isSuperuser
            ? readableTint(Palette::orange())
            : [](const QPalette& p) { return readableTint(Palette::accent(p))(p); },
        14);
    row->addWidget(symbol);
    // The name alone has a stretch factor, so it takes the spare width and is the part that gets
    // elided in a narrow row.
    row->addWidget(new ElidedLabel(role.name(), Qt::ElideRight, this), 1);
    row->addSpacing(4);
    if (role.isCurrentUser) {
        auto* you = new QLabel(QStringLiteral("you"), this);
        you->setFont(Typography::caption2(*this, QFont::DemiBold));
        Palette::tint(*you, Palette::secondary(*this));
        row->addWidget(you);
    }
    if (role.attributes.isSuperuser) {
        auto* bolt = new QLabel(this);
        // The bolt's strokes are thin at 11 px: its strongest pixel falls well short of its
        // colour, and at the usual margin it read below 3:1 on the row.
        showSymbol(*bolt, QStringLiteral("bolt.fill"), readableTint(Palette::orange(), 4.5), 11);
        bolt->setToolTip(QStringLiteral("Superuser"));
        row->addWidget(bolt);
    }
    setAccessibleName(accessibleText(role));
    // Mouse events go to the list under the row instead of to this widget and its children, so a
    // press lands on the list's own item.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// ---- RolesView ----

RolesView::RolesView(std::shared_ptr<RolesModel> model, QWidget* parent)
    : PrincipalListView(model, rolesParts(model), parent) {}

} // namespace velto
