// The MySQL accounts pane, detail and sheets: on recorded accounts for their texts, rules
// and snapshots (snapshots/accounts), then end to end against the local MariaDB server.

#include "Velto/roles/AccountDetail.h"
#include "Velto/roles/AccountEditorSheet.h"
#include "Velto/roles/AccountGrantSheet.h"
#include "Velto/roles/DropAccountSheet.h"
#include "Velto/roles/MySQLAccountsView.h"
#include "Velto/roles/RoleSQLPreview.h"
#include "Velto/roles/RolesTab.h"
#include "testsupport/ReaderAction.h"
#include "testsupport/ViewCheck.h"

#include "VeltoCore/accounts/MySQLAccountSQL.h"
#include "VeltoCore/accounts/tests/AccountsTestServer.h"
#include "VeltoUI/controls/Chip.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/tags/Tag.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Several rounds, because handling one event can post others. Each round ends early when nothing
// is pending, so this covers layout and queued signals only; a wait for the server needs
// spinUntil.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Saves a picture of the widget beside the test program and runs the readability check on it. The
// picture is not compared with an earlier one: it is there to be looked at.
void snapshot(QWidget& widget, const QString& name) {
    // The readers' check reads a view as laid out on screen; a hidden one keeps stale layouts.
    widget.show();
    settle();
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/accounts");
    QDir().mkpath(dir);
    // Grabbed before the check runs, so the picture shows the widget at the size the test gave it,
    // whatever widths the check goes on to try.
    const QImage image = widget.grab().toImage();
    // The panes are read as a tab's page too, as narrow as a window of 800 px with the sidebar
    // and the inspector leaves it; sheets and detail parts as they open.
    ViewCheckOptions options;
    if (name.startsWith(u"pane") || name.startsWith(u"notice")) {
        options.pageWidths = {narrowPageWidth};
    }
    expectReadableEverywhere(widget, QStringLiteral("accounts ") + name, options);
    // A failed ASSERT leaves only this helper; the calling test goes on after it.
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// A MySQL session that is never connected, so that models and sheets can be tested without a
// server. The environment is the one thing callers vary: the drop sheet asks for a typed name on
// production.
std::shared_ptr<DatabaseSession> unconnected(ConnectionEnvironment environment = {}) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::mysql);
    profile.environment = environment;
    return DatabaseSession::create(profile, PGConnectionConfig{});
}

// A role gets no authentication plugin, since nobody signs in as one. The host is taken as given:
// "%" for any host, or empty for a role without a host part.
MySQLAccount account(const char* user, const char* host, bool role = false) {
    MySQLAccount a(user, host, role ? "" : "mysql_native_password");
    a.isRole = role;
    return a;
}

// Flattens the two-level tree into one string a section, such as "Roles: dev@%, ro@%", so that a
// single comparison covers the sections, their order and their rows.
QStringList listed(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* header = list->topLevelItem(i);
        QStringList rows;
        for (int r = 0; r < header->childCount(); ++r) {
            // The account's id is read from the item's data, not its text, as the visible row is a
            // widget laid over the item.
            rows << header->child(r)->data(0, Qt::UserRole + 1).toString();
        }
        out << header->text(0) + ": " + rows.join(", ");
    }
    return out;
}

// Tests pick accounts by position: 0 bob, 1 carol, 2 dev, 3 mariadb.sys, 4 mysql.sys, 5 ro, 6
// root. Adding or moving one shifts those indexes and changes the expected lists.
QList<MySQLAccount> recorded() {
    MySQLAccount root = account("root", "localhost");
    root.isCurrentUser = true;
    MySQLAccount bob = account("bob", "%");
    bob.roles = {"dev@%", "ro@%"};
    // Two roles held but one default: dev is on at sign-in and ro is not, which is what brings out
    // the "off at sign-in" chip and its button.
    bob.defaultRoles = {"dev@%"};
    bob.passwordLifetime = 90;
    // Only the updates limit counts by the hour; this one caps connections at once, so the
    // per-hour text must leave it out.
    bob.maxUserConnections = 5;
    bob.maxUpdatesPerHour = 5;
    MySQLAccount carol = account("carol", "10.0.%");
    carol.isLocked = true;
    carol.passwordExpired = true;
    MySQLAccount dev = account("dev", "%", true);
    MySQLAccount ro = account("ro", "%", true);
    return {bob, carol, dev, account("mariadb.sys", "localhost"), account("mysql.sys", "localhost"),
            ro,  root};
}

// The search takes in chips at any depth, so the titles cover the whole detail and not just one of
// its sections.
QStringList chipTitles(QWidget& widget) {
    QStringList out;
    for (Chip* chip : widget.findChildren<Chip*>()) {
        out << chip->title();
    }
    return out;
}

} // namespace

// Follows one pane through its states in turn: default list, built-in shown, an account selected,
// then filters. Each step builds on the one before, so the order matters.
TEST(AccountViews, PaneListsUsersRolesAndBuiltIn) {
    auto model = std::make_shared<MySQLAccountsModel>(unconnected());
    model->setPrincipals(recorded());
    MySQLAccountsView view(model);
    view.resize(1000, 640);
    view.show();
    settle(); // the load on coming on screen fails (not connected): the list stays
    // The built-in accounts are left out entirely at first, header included.
    EXPECT_EQ(listed(view.list()),
              QStringList({"Users: bob@%, carol@10.0.%, root@localhost", "Roles: dev@%, ro@%"}));
    EXPECT_FALSE(view.permissionsNote()->isVisible());
    EXPECT_TRUE(view.newButton()->isEnabled());
    EXPECT_EQ(view.newButton()->toolTip(), "Create a user or role");
    EXPECT_EQ(view.reloadButton()->accessibleName(), "Reload Accounts");
    ASSERT_TRUE(qobject_cast<EmptyStateView*>(view.detailArea()));

    // The toggle writes through to the model, and the list is rebuilt from there at once, with no
    // settle needed.
    view.builtInToggle()->setChecked(true);
    EXPECT_TRUE(model->showsBuiltIn());
    EXPECT_EQ(listed(view.list()).last(), "Built-in: mariadb.sys@localhost, mysql.sys@localhost");
    model->setSelectedID("root@localhost");
    settle();
    ASSERT_TRUE(qobject_cast<AccountDetail*>(view.detailArea()));
    snapshot(view, "pane");

    // "mysql." with its dot matches mysql.sys@localhost alone; mariadb.sys does not contain it.
    // Setting the filter first shows that it still finds a built-in account once the toggle is
    // off.
    view.filterField()->setText("mysql.");
    view.builtInToggle()->setChecked(false);
    EXPECT_EQ(listed(view.list()), QStringList({"Built-in: mysql.sys@localhost"}))
        << "a filter alone forms the built-in section";
    // root@localhost is selected but filtered out of the list. Filtering must not clear the
    // selection, or typing would close the detail being read.
    EXPECT_TRUE(qobject_cast<AccountDetail*>(view.detailArea())) << "the detail stays";
    // With no match there is no header either: a section without rows is not added.
    view.filterField()->setText("zzz");
    EXPECT_EQ(view.list()->topLevelItemCount(), 0);
}

// Mended: every row of the list read "[table cell] ''": the row is a widget drawn over a
// cell that had no text.
TEST(AccountViews, EachRowIsNamedForReaders) {
    auto model = std::make_shared<MySQLAccountsModel>(unconnected());
    model->setPrincipals(recorded());
    MySQLAccountsView view(model);
    view.resize(1000, 640);
    view.show();
    settle();
    // The first section is Users, which holds bob, carol and root in this data.
    QTreeWidgetItem* users = view.list()->topLevelItem(0);
    ASSERT_TRUE(users && users->childCount() > 0);
    QStringList names;
    for (int r = 0; r < users->childCount(); ++r) {
        // A row's index needs its section's index as parent; the inner call gives the Users
        // header, the outer one the account under it.
        const QModelIndex index =
            view.list()->model()->index(r, 0, view.list()->model()->index(0, 0));
        names << index.data(Qt::AccessibleTextRole).toString();
    }
    // The count is asserted before names[0] is used, here and in the walk below.
    ASSERT_EQ(names.size(), 3);
    for (const QString& name : names) {
        EXPECT_FALSE(name.trimmed().isEmpty());
    }
    EXPECT_TRUE(names[0].startsWith("bob")) << names[0].toStdString();
    // As a reader walks the tree: the list, its section, the row's cell.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view.list());
    ASSERT_TRUE(list);
    bool found = false;
    // A std::function, because a lambda held in auto could not call itself by name. It visits the
    // accessible tree depth first and notes whether a node carries the first row's name.
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node,
                                                               int depth) {
        // The depth limit keeps the walk short: the row's cell must be found within four levels
        // below the list. A null child is skipped.
        if (!node || depth > 4) {
            return;
        }
        if (node->text(QAccessible::Name) == names[0]) {
            found = true;
        }
        for (int i = 0; i < node->childCount(); ++i) {
            walk(node->child(i), depth + 1);
        }
    };
    walk(list, 0);
    EXPECT_TRUE(found) << "the row's cell reads its account";
}

TEST(AccountViews, TheFiltersGlassIsNamed) {
    // The glass the field draws is a button of its own, and a reader found it nameless.
    auto model = std::make_shared<MySQLAccountsModel>(unconnected());
    model->setPrincipals(recorded());
    MySQLAccountsView view(model);
    view.resize(1000, 640);
    view.show();
    settle();
    const QList<QAbstractButton*> glasses = view.filterField()->findChildren<QAbstractButton*>();
    // Exactly one button is expected, which makes front() the glass. Another button in the field
    // would fail here instead of being mistaken for it.
    ASSERT_EQ(glasses.size(), 1);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(glasses.front());
    ASSERT_TRUE(reader);
    // The glass takes the field's own name. The next check is needed as well, since two empty
    // names would be equal.
    EXPECT_EQ(reader->text(QAccessible::Name), view.filterField()->accessibleName());
    EXPECT_FALSE(reader->text(QAccessible::Name).isEmpty());
}

// Details are built straight from a model, without the pane, so each account's wording and buttons
// can be checked on their own.
TEST(AccountViews, RowsAndDetailTexts) {
    const QList<MySQLAccount> all = recorded();
    // A host of "%" is left out of the spoken text, as it says nothing in particular; carol's
    // 10.0.% is spoken as "at 10.0.%".
    EXPECT_EQ(AccountRow::accessibleText(all[0]), "bob, user");
    EXPECT_EQ(AccountRow::accessibleText(all[1]), "carol at 10.0.%, user, locked");
    EXPECT_EQ(AccountRow::accessibleText(all[3]), "mariadb.sys at localhost, built-in account");
    EXPECT_EQ(AccountRow::accessibleText(all[6]), "root at localhost, user, you");
    // The lock is reported for users only: a role with the flag set is neither spoken nor shown as
    // locked.
    MySQLAccount lockedRole = account("r", "", true);
    lockedRole.isLocked = true;
    EXPECT_EQ(AccountRow::accessibleText(lockedRole), "r, role");
    EXPECT_FALSE(AccountRow::showsLocked(lockedRole));

    MySQLAccountsModel model(unconnected());
    model.setPrincipals(all);
    AccountDetail bob(model, all[0]);
    bob.resize(820, 900);
    EXPECT_EQ(bob.summary(), "User: signs in from anywhere");
    EXPECT_EQ(bob.passwordText(), "Expires every 90 days");
    // Comes from maxUpdatesPerHour alone; bob's limit of five connections at once does not appear.
    EXPECT_EQ(bob.perHourText(), "5 updates");
    // Each held role missing from defaultRoles gets the suffix, here ro@% and not dev@%.
    EXPECT_EQ(chipTitles(bob), QStringList({"dev@%", "ro@% (off at sign-in)"}));
    ASSERT_TRUE(bob.turnOnButton());
    EXPECT_EQ(bob.turnOnButton()->text(), "Turn It On at Sign-In");
    ASSERT_TRUE(bob.editButton() && bob.dropButton() && bob.grantButton());
    EXPECT_TRUE(bob.editButton()->isEnabled());
    // The menu offers roles still to be granted. bob holds both dev and ro, so there is no menu at
    // all instead of an empty one.
    EXPECT_TRUE(bob.roleMenu() == nullptr) << "every role is held already";
    snapshot(bob, "detail-off-at-sign-in");

    AccountDetail carol(model, all[1]);
    EXPECT_EQ(carol.summary(), "User: signs in from 10.0.%");
    // carol has no lifetime set; the expired flag alone decides this text.
    EXPECT_EQ(carol.passwordText(), "Expired: must choose a new one at the next sign-in");
    EXPECT_EQ(carol.perHourText(), "");
    ASSERT_TRUE(carol.roleMenu());
    QStringList offered;
    for (QAction* action : carol.roleMenu()->actions()) {
        offered << action->text();
    }
    // carol holds no role, so both are offered; users and built-in accounts never belong in this
    // menu.
    EXPECT_EQ(offered, QStringList({"dev@%", "ro@%"}));

    AccountDetail root(model, all[6]);
    EXPECT_EQ(root.summary(), "User: signs in on the server itself");
    // The button is there but off, with the reason in its tooltip, because root is the account
    // signed in.
    EXPECT_FALSE(root.dropButton()->isEnabled());
    EXPECT_EQ(root.dropButton()->toolTip(),
              QString::fromUtf8("You can’t drop the account you’re connected as"));

    // MariaDB's PUBLIC pseudo-role was offered for GRANT and DROP, both refused (1959).
    QList<MySQLAccount> withPublic = all;
    // The empty host makes the id plain "PUBLIC", the text the menu entry would carry.
    withPublic.append(account("PUBLIC", "", true));
    model.setPrincipals(withPublic);
    // A new detail is built because the role menu should reflect the list with PUBLIC in it; the
    // account shown is the same carol.
    AccountDetail carolAgain(model, all[1]);
    ASSERT_TRUE(carolAgain.roleMenu());
    for (QAction* action : carolAgain.roleMenu()->actions()) {
        EXPECT_NE(action->text(), "PUBLIC");
    }
    AccountDetail publicRole(model, withPublic.last());
    ASSERT_TRUE(publicRole.dropButton());
    EXPECT_FALSE(publicRole.dropButton()->isEnabled());
    EXPECT_EQ(publicRole.dropButton()->toolTip(),
              QString::fromUtf8("PUBLIC belongs to every account: it can’t be dropped"));
    publicRole.resize(820, 600);
    snapshot(publicRole, "detail-public-role");
    // Puts the recorded list back, so that the checks below run without PUBLIC.
    model.setPrincipals(all);

    AccountDetail builtIn(model, all[4]);
    EXPECT_EQ(builtIn.summary(), QString::fromUtf8("The server’s own account"));
    // The server's own accounts get no controls at all, not disabled ones, so the accessors all
    // return null.
    EXPECT_FALSE(builtIn.editButton() || builtIn.dropButton() || builtIn.grantButton() ||
                 builtIn.roleMenu() || builtIn.turnOnButton());

    // A revoke of a grant with its option asks with both statements.
    MySQLGrant grant(MySQLGrant::Level::database("shop"), {"SELECT", "INSERT"}, true);
    // Only asks: the question is stored in the model, and nothing runs until it is performed. That
    // is why it works without a connection.
    bob.confirmRevoke(grant);
    ASSERT_TRUE(model.pendingConfirmation());
    EXPECT_EQ(model.pendingConfirmation()->title, "Revoke SELECT, INSERT on shop?");
    // Two statements are needed because revoking SELECT and INSERT leaves GRANT OPTION in place,
    // which MySQL keeps as a privilege of its own.
    EXPECT_TRUE(model.pendingConfirmation()->message.startsWith(
        "REVOKE SELECT, INSERT ON shop.* FROM 'bob'@'%'; REVOKE GRANT OPTION ON shop.* FROM "
        "'bob'@'%'. bob@% loses table and column privileges"));
    // A second question takes the place of the first, so title and message must now both be about
    // the role.
    bob.confirmRoleRevoke("ro@%");
    EXPECT_EQ(model.pendingConfirmation()->title, "Revoke ro@% from bob@%?");
    EXPECT_EQ(model.pendingConfirmation()->message,
              "bob@% loses the privileges it has through ro@%.");

    // A role shows who holds it.
    AccountDetail dev(model, all[2]);
    EXPECT_EQ(dev.summary(), "Role: accounts granted it get its privileges");
    QStringList holders;
    // bob is the one account holding dev, so one button should carry his id. Clicking it selects
    // him in the model, which the last check reads.
    for (QPushButton* button : dev.findChildren<QPushButton*>()) {
        if (button->text() == "bob@%") {
            holders << button->text();
            button->click();
        }
    }
    EXPECT_EQ(holders, QStringList({"bob@%"}));
    EXPECT_EQ(model.selectedID(), "bob@%");
}

// Covers the new-account sheet from empty to filled in. The preview is rebuilt after each change,
// and it must show the statement without giving away the password.
TEST(AccountViews, EditorPreviewsWithTheMaskedPassword) {
    MySQLAccountsModel model(unconnected());
    model.setPrincipals(recorded());
    AccountEditorSheet sheet(model, AccountEditorRequest{});
    EXPECT_EQ(sheet.title(), "New User");
    EXPECT_FALSE(sheet.saveButton()->isEnabled()) << "no name yet";
    // The preview is already there with an empty name and the default host "%"; the disabled save
    // button is what keeps it from being run.
    EXPECT_EQ(sheet.previewText(), "CREATE USER ''@'%';");
    // A new account's name loses the spaces around it, in the statement as well as in the check
    // for an empty name.
    sheet.nameField()->setText("  bob  ");
    EXPECT_EQ(sheet.previewText(), "CREATE USER 'bob'@'%';");
    // The quote and the backslash are there on purpose: both need escaping in a MySQL string
    // literal.
    sheet.passwordField()->setText("p'w\\x");
    sheet.lifetimePicker()->setCurrentIndex(int(AccountEditorSheet::Lifetime::days));
    sheet.lockedToggle()->setChecked(true);
    sheet.connectionsStepper()->setValue(5);
    EXPECT_EQ(sheet.connectionsLabel()->text(), "Connections at once: 5");
    // 90 days is the stepper's starting value, as the test has only chosen the kind of lifetime.
    // The mask has a fixed eight bullets, while the password has five characters.
    EXPECT_EQ(sheet.previewText(),
              QString::fromUtf8("CREATE USER 'bob'@'%' IDENTIFIED BY '••••••••' WITH "
                                "MAX_USER_CONNECTIONS 5 PASSWORD EXPIRE INTERVAL 90 DAY "
                                "ACCOUNT LOCK;"));
    EXPECT_EQ(sheet.preview()->toPlainText(), sheet.previewText());
    // Passing false gives the statements to run, with the real password: p'w\x becomes p''w\\x,
    // quote and backslash each doubled.
    EXPECT_TRUE(sheet.statements(false).first().contains("IDENTIFIED BY 'p''w\\\\x'"));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    ASSERT_TRUE(sheet.roleToggle("dev@%") && sheet.roleToggle("ro@%"));
    // Ticked in the opposite order to the list, to show that the GRANT statements follow the list
    // and not the clicks: dev comes before ro below.
    sheet.roleToggle("ro@%")->setChecked(true);
    sheet.roleToggle("dev@%")->setChecked(true);
    const QStringList statements = sheet.statements(true);
    // One CREATE USER, one GRANT for each of the two roles, and a last statement that is only
    // counted here.
    ASSERT_EQ(statements.size(), 4);
    EXPECT_EQ(statements[1], "GRANT 'dev'@'%' TO 'bob'@'%'");
    EXPECT_EQ(statements[2], "GRANT 'ro'@'%' TO 'bob'@'%'");
    sheet.resize(560, 720);
    sheet.show();
    snapshot(sheet, "editor-new-user");
    // One step down goes from 90 to 60, so the stepper moves by 30 days.
    sheet.daysStepper()->stepDown();
    EXPECT_TRUE(sheet.previewText().contains("INTERVAL 60 DAY"));
    // Tabs, spaces and no-break spaces are trimmed, but a line feed is kept and stays part of the
    // name.
    EXPECT_EQ(AccountEditorSheet::trimmedName(QString::fromUtf8("\t bob\u00a0 ")), "bob");
    EXPECT_EQ(AccountEditorSheet::trimmedName("bob\n"), "bob\n");

    AccountEditorRequest role;
    role.isRole = true;
    AccountEditorSheet roleSheet(model, role);
    EXPECT_EQ(roleSheet.height(), 420);
    // isHidden is used because the sheet is never shown: isVisible would be false for each part of
    // it, hidden on purpose or not.
    EXPECT_TRUE(roleSheet.passwordSection()->isHidden());
    EXPECT_TRUE(roleSheet.rolesSection()->isHidden());
}

// Editing compares the fields with the account as it was. With no difference there is nothing to
// run, and a change to the signed-in account brings up a warning.
TEST(AccountViews, EditorEditsAndWarnsAboutTheOwnAccount) {
    MySQLAccountsModel model(unconnected());
    model.setPrincipals(recorded());
    AccountEditorRequest request;
    request.account = recorded()[6]; // root@localhost, the signed-in account
    AccountEditorSheet sheet(model, request);
    EXPECT_EQ(sheet.title(), QString::fromUtf8("Edit “root@localhost”"));
    EXPECT_EQ(sheet.previewText(), "-- Nothing to change");
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    EXPECT_TRUE(sheet.warningLabel()->isHidden());
    EXPECT_TRUE(sheet.rolesSection()->isHidden());
    // Unlike in a new account, the name is not trimmed here: MySQL would take "root " as another
    // account, so the edit is a rename.
    sheet.nameField()->setText("root ");
    EXPECT_FALSE(sheet.warningLabel()->isHidden()) << "a trailing space counts as a change";
    // The name goes back first, so that the warning checked next can only come from the lock.
    sheet.nameField()->setText("root");
    sheet.lockedToggle()->setChecked(true);
    EXPECT_FALSE(sheet.warningLabel()->isHidden());
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    // Saving was possible through the lock alone. Asking for a new password without typing one
    // turns it off again, so no empty password is set by accident.
    sheet.changesPasswordToggle()->setChecked(true);
    EXPECT_FALSE(sheet.saveButton()->isEnabled()) << "a new password must be typed";
    sheet.passwordField()->setText("secret");
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    EXPECT_TRUE(sheet.previewText().contains(QString::fromUtf8("IDENTIFIED BY '••••••••'")));
    // The mask is checked from both sides: the bullets are there, and the typed text is nowhere in
    // the preview.
    EXPECT_FALSE(sheet.previewText().contains("secret"));
    sheet.resize(560, 720);
    sheet.show();
    snapshot(sheet, "editor-own-account");

    AccountEditorRequest carol;
    carol.account = recorded()[1];
    AccountEditorSheet expired(model, carol);
    // carol's password has expired already, so there is nothing left to expire.
    EXPECT_FALSE(expired.expireNowToggle()->isEnabled());
    expired.hostField()->setText("localhost");
    // Changing only the host is a rename too, since user and host together identify an account.
    EXPECT_TRUE(
        expired.previewText().endsWith("RENAME USER 'carol'@'10.0.%' TO 'carol'@'localhost';"));
    AccountEditorRequest bob;
    bob.account = recorded()[0];
    AccountEditorSheet days(model, bob);
    // The lifetime of 90 recorded for bob must come back as the "days" choice with its number, or
    // saving another change would alter it unnoticed.
    EXPECT_EQ(days.lifetimePicker()->currentIndex(), int(AccountEditorSheet::Lifetime::days));
    EXPECT_EQ(days.daysStepper()->value(), 90);
}

// Walks one sheet through databases, levels, presets and the grant option in turn. Choices carry
// over from step to step, so moving a line can change what later checks expect.
TEST(AccountViews, GrantSheetLevelsPresetsAndPlaceholder) {
    MySQLAccountsModel model(unconnected());
    const MySQLAccount bob = recorded()[0];
    auto catalog = std::make_shared<Catalog>();
    catalog->schemas = {CatalogSchema{}, CatalogSchema{}};
    // A name with a hyphen needs backquotes and "shop" does not. The table called "order" further
    // down needs them for another reason: it is a reserved word.
    catalog->schemas[0].name = "my-shop";
    catalog->schemas[1].name = "shop";
    CatalogRelation orders;
    orders.oid = 1;
    orders.schemaName = "shop";
    orders.name = "order";
    // Copied from orders to share its schema; oid and name must then differ, as the relations are
    // keyed by oid.
    CatalogRelation items = orders;
    items.oid = 2;
    items.name = "items";
    catalog->relations.insert(1, orders);
    catalog->relations.insert(2, items);
    AccountGrantSheet sheet(model, bob, catalog);
    EXPECT_EQ(sheet.level(), AccountGrantSheet::Level::database);
    EXPECT_EQ(sheet.database(), "my-shop") << "no session information: the first database";
    // Without a database the preview shows a quoted ellipsis in its place, and the grant stays
    // off.
    sheet.setDatabase("");
    EXPECT_EQ(sheet.preview()->toPlainText(),
              QString::fromUtf8("GRANT SELECT ON `…`.* TO 'bob'@'%';"));
    EXPECT_FALSE(sheet.grantButton()->isEnabled());
    sheet.resize(640, 640);
    sheet.show();
    snapshot(sheet, "grant-placeholder");

    sheet.setDatabase("shop");
    // SELECT is ticked from the start, so choosing a database is enough to allow a grant.
    EXPECT_EQ(sheet.statement(), "GRANT SELECT ON shop.* TO 'bob'@'%'");
    EXPECT_TRUE(sheet.grantButton()->isEnabled());
    // EVENT exists for a database but not for a single table. It is ticked now so that the effect
    // of the preset can be seen on coming back to this level.
    sheet.setChecked("EVENT", true);
    sheet.setLevel(AccountGrantSheet::Level::table);
    EXPECT_FALSE(sheet.privilegeBox("EVENT"));
    // Sorted by name: items comes before order although its oid is higher.
    EXPECT_EQ(sheet.tables(), QStringList({"items", "order"}));
    // Moving to the table level takes the grant away until a table is chosen; the target shows the
    // ellipsis for the missing part.
    EXPECT_FALSE(sheet.grantButton()->isEnabled());
    EXPECT_EQ(sheet.target(), QString::fromUtf8("shop.`…`"));
    sheet.setTable("order");
    EXPECT_EQ(sheet.target(), "shop.`order`");
    sheet.applyPreset(AccountGrantSheet::presets()[2].second);
    EXPECT_EQ(sheet.grantedPrivileges(),
              QStringList({"SELECT", "INSERT", "UPDATE", "DELETE", "CREATE", "DROP", "ALTER",
                           "INDEX", "REFERENCES", "SHOW VIEW"}));
    sheet.setLevel(AccountGrantSheet::Level::database);
    // EVENT had no box while the preset was applied, yet it is gone after the return to the
    // database level: the preset replaces the whole choice, not just the boxes in view.
    EXPECT_FALSE(sheet.chosen().contains("EVENT")) << "a preset replaces the choice";
    sheet.setAll(true);
    EXPECT_EQ(sheet.statement(), "GRANT ALL PRIVILEGES ON shop.* TO 'bob'@'%'");
    // With everything granted the single boxes show as ticked but cannot be changed, as the
    // statement no longer lists them.
    for (QCheckBox* box : sheet.privilegeBoxes()) {
        EXPECT_TRUE(box->isChecked() && !box->isEnabled());
    }
    sheet.setAll(false);
    sheet.setGrantOption(true);
    EXPECT_TRUE(sheet.statement().endsWith(" WITH GRANT OPTION"));
    sheet.setLevel(AccountGrantSheet::Level::server);
    EXPECT_EQ(sheet.offeredPrivileges().size(), 24);
    EXPECT_EQ(sheet.target(), "*.*");
    EXPECT_TRUE(sheet.databasePicker()->isHidden());
    // Set while the server level hides the picker. The value is kept and takes effect on returning
    // to the database level.
    sheet.setDatabase("my-shop");
    sheet.setLevel(AccountGrantSheet::Level::database);
    EXPECT_EQ(sheet.target(), "`my-shop`.*");
    // Unticks each offered privilege, leaving the grant option as the only thing chosen. That
    // alone is not enough to enable the button.
    for (const QString& privilege : sheet.offeredPrivileges()) {
        sheet.setChecked(privilege, false);
    }
    EXPECT_FALSE(sheet.grantButton()->isEnabled());
    // With no privilege ticked the list between GRANT and ON is empty, hence the two spaces; the
    // grant option set earlier is still in force.
    EXPECT_EQ(sheet.statement(), "GRANT  ON `my-shop`.* TO 'bob'@'%' WITH GRANT OPTION");
}

// Mended: a privilege box or the "One Table" choice toggled by a reader showed as chosen
// while the preview and the grant stayed the old ones (ticked INSERT, granted SELECT only).
TEST(AccountViews, AReadersToggleChangesTheGrantAsAClickDoes) {
    MySQLAccountsModel model(unconnected());
    const MySQLAccount bob = recorded()[0];
    auto catalog = std::make_shared<Catalog>();
    catalog->schemas = {CatalogSchema{}};
    catalog->schemas[0].name = "shop";
    CatalogRelation orders;
    orders.oid = 1;
    orders.schemaName = "shop";
    orders.name = "order";
    catalog->relations.insert(1, orders);
    AccountGrantSheet sheet(model, bob, catalog);
    sheet.resize(640, 640);
    sheet.show();
    settle();
    sheet.setDatabase("shop");
    // Fixes the starting point: only SELECT is granted, so the INSERT seen later can come only
    // from the toggle.
    ASSERT_EQ(sheet.statement(), "GRANT SELECT ON shop.* TO 'bob'@'%'");
    QCheckBox* insert = sheet.privilegeBox("INSERT");
    ASSERT_TRUE(insert);
    ASSERT_TRUE(readerToggles(*insert));
    // The box's own state is not enough, so the statement and the preview are checked after it:
    // all three have to agree.
    EXPECT_TRUE(insert->isChecked());
    EXPECT_EQ(sheet.statement(), "GRANT SELECT, INSERT ON shop.* TO 'bob'@'%'");
    EXPECT_TRUE(sheet.preview()->toPlainText().contains("INSERT"));

    QAbstractButton* oneTable = nullptr;
    for (auto* b : sheet.findChildren<QAbstractButton*>()) {
        // The level choices are found by their visible text, which is taken from the same function
        // that names the level, so a change of wording does not break the search.
        if (b->text() == AccountGrantSheet::rawValue(AccountGrantSheet::Level::table)) {
            oneTable = b;
        }
    }
    ASSERT_TRUE(oneTable);
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(oneTable);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->role(), QAccessible::RadioButton) << "one level of three, not a check box";
    ASSERT_TRUE(readerToggles(*oneTable));
    EXPECT_EQ(sheet.level(), AccountGrantSheet::Level::table);
    // The level change leaves the table open, so one is picked before the target and preview are
    // compared.
    sheet.setTable("order");
    EXPECT_EQ(sheet.target(), "shop.`order`");
    EXPECT_TRUE(sheet.preview()->toPlainText().contains("shop.`order`"));
    snapshot(sheet, "grant-by-reader");
}

// Compares the sheet on an ordinary connection, where it asks for nothing, with the one on
// production, where the name has to be typed.
TEST(AccountViews, DropSheetOnAProductionConnection) {
    MySQLAccountsModel plain(unconnected());
    DropAccountSheet user(plain, recorded()[0]);
    // No question means no field at all, and the drop button is on from the start.
    EXPECT_FALSE(user.asksForName());
    EXPECT_FALSE(user.nameField());
    EXPECT_TRUE(user.dropButton()->isEnabled());
    EXPECT_EQ(user.windowTitle(), QString::fromUtf8("Drop “bob@%”?"));
    EXPECT_EQ(user.preview()->toPlainText(), "DROP USER 'bob'@'%';");

    MySQLAccountsModel model(unconnected(ConnectionEnvironment::production));
    DropAccountSheet sheet(model, recorded()[0]);
    ASSERT_TRUE(sheet.askLabel() && sheet.nameField());
    EXPECT_EQ(sheet.askLabel()->text(),
              QString::fromUtf8("This is a production server. Type “bob” to confirm."));
    EXPECT_FALSE(sheet.dropButton()->isEnabled());
    // Near misses that must not unlock the drop: the full id, another case and a trailing space.
    // The comparison is exact and against the user part, "bob", alone.
    for (const char* typed : {"bob@%", "Bob", "bob "}) {
        sheet.setTypedName(typed);
        EXPECT_FALSE(sheet.dropButton()->isEnabled()) << typed;
    }
    sheet.setTypedName("bob");
    EXPECT_TRUE(sheet.dropButton()->isEnabled());
    sheet.show();
    snapshot(sheet, "drop-production");

    // A role without a host part is dropped by its bare name, with no '@' and no quotes.
    MySQLAccount role = account("developer", "", true);
    DropAccountSheet roleSheet(plain, role);
    EXPECT_EQ(roleSheet.preview()->toPlainText(), "DROP ROLE developer;");
    EXPECT_EQ(roleSheet.explanation()->text(),
              "Accounts that have it lose the privileges it gives them.");
}

// For a MySQL session the roles tab shows the accounts pane and runs no role query.
TEST(AccountViews, TheRolesTabShowsTheAccountsPane) {
    // Goes through the same two functions the tab uses, so it checks the choice of model and of
    // pane together.
    const std::shared_ptr<PrincipalListModel> model = RolesTab::makeModel(unconnected());
    // Without a parent no other widget deletes the view, so the unique_ptr owns it. It is declared
    // after the model and therefore destroyed first.
    std::unique_ptr<QWidget> view(RolesTab::makeView(model, nullptr));
    view->resize(900, 600);
    view->show();
    settle();
    auto* accounts = qobject_cast<MySQLAccountsView*>(view.get());
    ASSERT_TRUE(accounts);
    EXPECT_EQ(accounts->filterField()->placeholderText(), "Filter accounts");
    EXPECT_FALSE(model->isLoading());
}

namespace {

// Opens a pane on a live session and waits until its first load is over, so that each test starts
// from a filled list.
class AccountViewsLive : public AccountsServer {
protected:
    std::unique_ptr<MySQLAccountsView> pane(std::shared_ptr<DatabaseSession> on) {
        // The fixture keeps a reference to each model, so it lasts until the test body is done and
        // its local pane is gone.
        models.push_back(std::make_shared<MySQLAccountsModel>(on));
        auto view = std::make_unique<MySQLAccountsView>(models.back());
        view->resize(1000, 700);
        view->show();
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning a pointer does not allow.
        EXPECT_TRUE(spinUntil([&] { return !models.back()->isLoading(); }, 30s));
        settle();
        return view;
    }
    std::vector<std::shared_ptr<MySQLAccountsModel>> models;
};

} // namespace

// One account's whole life through the pane: create, grant, a refused revoke, the revoke, and the
// drop. Each part relies on the state the last one left.
TEST_F(AccountViewsLive, CreateGrantRevokeAndRefuseInATransaction) {
    auto view = pane(session);
    MySQLAccountsModel& model = view->model();
    // The prefix goes into each name the test creates, which keeps them apart from other accounts
    // on the server.
    const QString bob = prefix + "bob";
    model.setEditing(AccountEditorRequest{});
    settle();
    AccountEditorSheet* editor = view->editorSheet();
    ASSERT_TRUE(editor);
    editor->nameField()->setText("  " + bob + "  ");
    editor->passwordField()->setText("p'w\\x");
    editor->lifetimePicker()->setCurrentIndex(int(AccountEditorSheet::Lifetime::days));
    editor->lockedToggle()->setChecked(true);
    editor->connectionsStepper()->setValue(5);
    EXPECT_EQ(editor->previewText(),
              "CREATE USER '" + bob +
                  QString::fromUtf8("'@'%' IDENTIFIED BY '••••••••' WITH MAX_USER_CONNECTIONS 5 "
                                    "PASSWORD EXPIRE INTERVAL 90 DAY ACCOUNT LOCK;"));
    editor->saveButton()->click();
    // The sheet closes only once the server has accepted the statements, so its absence marks the
    // end of the save.
    ASSERT_TRUE(spinUntil([&] { return !view->editorSheet(); }, 30s));
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, "Created " + bob + ".");
    // The new account is selected by its id, the trimmed name with the default host, so its detail
    // opens by itself.
    EXPECT_EQ(model.selectedID(), bob + "@%");
    ASSERT_TRUE(spinUntil([&] { return !model.privilegesLoading(); }, 30s));
    settle();
    auto* detail = qobject_cast<AccountDetail*>(view->detailArea());
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->accountID(), bob + "@%");
    EXPECT_TRUE(model.selected()->isLocked);
    // The account was created locked, so it has to be unlocked before a sign-in can prove the
    // password.
    runTask(accountStatements(
                session, {"ALTER USER '" + bob + "'@'%' ACCOUNT UNLOCK PASSWORD EXPIRE NEVER"}),
            30s, "unlock");
    // No failure means that the quote and the backslash got through the escaping and reached the
    // server unchanged.
    EXPECT_FALSE(signInFailure(bob, "p'w\\x")) << "the password arrives as typed";

    // SELECT, INSERT on shop with the grant option: one row that can grant.
    ASSERT_TRUE(detail->grantButton());
    detail->grantButton()->click();
    settle();
    AccountGrantSheet* grant = view->grantSheet();
    ASSERT_TRUE(grant);
    grant->setDatabase(prefix + "shop");
    // SELECT is ticked already, so this makes the pair that the revoke question names later.
    grant->setChecked("INSERT", true);
    grant->setGrantOption(true);
    grant->grantButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !view->grantSheet(); }, 30s));
    EXPECT_EQ(model.notice()->message, "Granted to " + bob + ".");
    // Waits for the row as well as for the flag: right after the sheet closes, the flag alone
    // could still be false from before the reload.
    ASSERT_TRUE(spinUntil(
        [&] { return !model.privilegesLoading() && model.privileges().size() == 1; }, 30s));
    settle();
    // Fetched again, since the reload can have put a new detail in place of the one held so far.
    detail = qobject_cast<AccountDetail*>(view->detailArea());
    ASSERT_EQ(detail->grantRows().size(), 1);
    ASSERT_TRUE(detail->grantRows().first()->findChild<Tag*>());
    EXPECT_EQ(detail->grantRows().first()->findChild<Tag*>()->text(), "CAN GRANT");
    snapshot(*view, "pane-live-grant");

    // With a transaction open nothing runs, and the refusal is the notice.
    runTask(session->beginTransaction(std::nullopt, false), 30s, "begin");
    detail->confirmRevoke(model.privileges().first());
    ASSERT_TRUE(model.pendingConfirmation());
    EXPECT_TRUE(model.pendingConfirmation()->message.startsWith(
        "REVOKE SELECT, INSERT ON " + prefix + "shop.* FROM '" + bob + "'@'%'; REVOKE GRANT " +
        "OPTION ON " + prefix + "shop.* FROM '" + bob + "'@'%'. "));
    settle();
    ASSERT_TRUE(view->confirmation());
    // Copied, because answering the question clears the model's pending change; the copy is
    // performed twice further down.
    const PendingRoleChange change = *model.pendingConfirmation();
    // Mended: Return answered Revoke. The safe answer is the default, as in every other
    // destructive question, and Return closes the question with nothing run.
    ASSERT_TRUE(view->confirmation()->defaultButton());
    EXPECT_EQ(view->confirmation()->defaultButton()->text(), "Cancel");
    EXPECT_EQ(view->confirmation()->windowTitle(), QString()) << "the question is its text";
    QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(view->confirmation(), &ret);
    settle();
    EXPECT_FALSE(model.pendingConfirmation());
    // The condition is never true, so this simply runs the event loop for 300 ms and gives a
    // wrongly started revoke time to report itself.
    spinUntil([] { return false; }, 300ms);
    // With the transaction open a revoke would have ended in an error notice, so the absence of
    // one shows that none was started.
    EXPECT_FALSE(model.notice() && model.notice()->isError) << "nothing ran";
    // Runs the change directly, as a confirmed question would, to reach the refusal.
    change.perform();
    ASSERT_TRUE(spinUntil([&] { return model.notice() && model.notice()->isError; }, 30s));
    EXPECT_EQ(model.notice()->message,
              QString::fromUtf8("A transaction is open, and MySQL commits it before changing an "
                                "account. Commit or roll it back first."));
    ASSERT_TRUE(spinUntil([&] { return !model.isLoading() && !model.privilegesLoading(); }, 30s));
    // The reload after the refusal still finds the grant, so the refusal came before any statement
    // took effect.
    EXPECT_EQ(model.privileges().size(), 1) << "nothing ran";
    runTask(session->endTransaction(false), 30s, "roll back");

    // The same change as before; only the transaction is gone, and now it goes through.
    change.perform();
    // The earlier error notice is still up at this point, so the wait is for it to be replaced.
    ASSERT_TRUE(spinUntil([&] { return !model.notice()->isError; }, 30s));
    EXPECT_EQ(model.notice()->message, "Revoked from " + bob + ".");
    ASSERT_TRUE(
        spinUntil([&] { return !model.privilegesLoading() && model.privileges().isEmpty(); }, 30s));

    // The drop on this (not production) connection runs at once and clears the selection.
    model.setDropping(model.selected());
    settle();
    ASSERT_TRUE(view->dropSheet());
    EXPECT_TRUE(view->dropSheet()->dropButton()->isEnabled());
    view->dropSheet()->dropButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !view->dropSheet(); }, 30s));
    EXPECT_EQ(model.notice()->message, "Dropped " + bob + "@%.");
}

// Signs in as a fresh account with no privileges at all, which can see itself but not the mysql
// tables the others are read from.
TEST_F(AccountViewsLive, WithoutRightsOnMysqlEveryChangeIsOff) {
    MySQLAccountSQL::Options options;
    options.password = "pw-" + prefix;
    runTask(accountStatements(session, MySQLAccountSQL::create(prefix + "app", "%", options, {},
                                                               false, true, false, false)),
            30s, "create");
    auto view = pane(signIn(prefix + "app", *options.password));
    ASSERT_TRUE(spinUntil([&] { return !view->model().privilegesLoading(); }, 30s));
    settle();
    EXPECT_TRUE(view->permissionsNote()->isVisible());
    EXPECT_EQ(view->permissionsNote()->text(),
              "Seeing other accounts needs SELECT on the mysql database.");
    // The list falls back to the signed-in account alone, and the note above explains why the
    // others are missing.
    EXPECT_EQ(listed(view->list()), QStringList({"Users: " + prefix + "app@%"}));
    auto* detail = qobject_cast<AccountDetail*>(view->detailArea());
    ASSERT_TRUE(detail);
    // Edit and drop are shown but disabled, while grant and revoke are not built at all, hence the
    // null checks on those.
    EXPECT_FALSE(detail->editButton()->isEnabled());
    EXPECT_FALSE(detail->dropButton()->isEnabled());
    EXPECT_FALSE(detail->grantButton());
    for (GrantRow* row : detail->grantRows()) {
        EXPECT_FALSE(row->revokeButton());
    }
    snapshot(*view, "pane-own-account-only");
}

// Read-only is the application's own setting on the session. The rights on the server are the same
// as in the first live test, so what is off here is off because of the setting.
TEST_F(AccountViewsLive, AReadOnlySessionTurnsEveryControlOff) {
    const QString bob = prefix + "bob";
    // The accounts have to exist before the session is made read-only; afterwards it would not be
    // allowed to create them.
    runTask(accountStatements(
                session, {"CREATE ROLE " + prefix + "developer", "CREATE USER '" + bob + "'@'%'",
                          "GRANT SELECT ON " + prefix + "shop.* TO '" + bob + "'@'%'"}),
            30s, "made");
    runTask(session->setReadOnly(true, 0s), 30s, "read-only");
    auto view = pane(session);
    MySQLAccountsModel& model = view->model();
    EXPECT_FALSE(view->newButton()->isEnabled());
    EXPECT_EQ(view->newButton()->toolTip(), "This connection is read-only");
    // Controls that only read or narrow the list stay on: reload, the built-in toggle and the
    // filter.
    EXPECT_TRUE(view->reloadButton()->isEnabled() && view->builtInToggle()->isEnabled() &&
                view->filterField()->isEnabled());
    model.setSelectedID(bob + "@%");
    // Both conditions, as in the first live test: an idle flag with an empty list could mean that
    // bob's privileges have not been asked for yet.
    ASSERT_TRUE(spinUntil(
        [&] { return !model.privilegesLoading() && !model.privileges().isEmpty(); }, 30s));
    settle();
    auto* detail = qobject_cast<AccountDetail*>(view->detailArea());
    ASSERT_TRUE(detail);
    EXPECT_FALSE(detail->editButton()->isEnabled());
    EXPECT_FALSE(detail->dropButton()->isEnabled());
    // A developer role exists and bob does not hold it, so the role menu would have something to
    // offer; it is missing because of read-only.
    EXPECT_FALSE(detail->grantButton() || detail->roleMenu() || detail->turnOnButton());
    // The one grant made above is still shown, only without its revoke button.
    ASSERT_EQ(detail->grantRows().size(), 1);
    EXPECT_FALSE(detail->grantRows().first()->revokeButton());
    for (Chip* chip : detail->findChildren<Chip*>()) {
        EXPECT_FALSE(chip->removeButton());
    }
    // The session belongs to the fixture, so it is handed back writable.
    runTask(session->setReadOnly(false, 0s), 30s, "writable");
}
