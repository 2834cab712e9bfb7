// The roles pane, detail and sheets against the local PostgreSQL server, signed in as its
// superuser, end to end: a new user with a hashed password, an edit of one's own role, a
// grant with its defaults, a drop with hand-over; snapshots land in snapshots/roles.

#include "Velto/roles/DropRoleSheet.h"
#include "Velto/roles/GrantSheet.h"
#include "Velto/roles/RoleDetail.h"
#include "Velto/roles/RoleEditorSheet.h"
#include "Velto/roles/RoleSQLPreview.h"
#include "Velto/roles/RolesView.h"
#include "testsupport/ViewCheck.h"

#include "VeltoCore/roles/tests/RolesTestServer.h"
#include "VeltoUI/controls/TransientNotice.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/ClampedLabel.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Runs the event loop five times, for up to 20 ms each, so that queued signals, layouts and newly
// opened sheets take effect. It doesn't wait for the server; tests use spinUntil or runTask for
// that.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// Saves the widget as a PNG below the test program's folder and checks that its text can be read.
// A failed ASSERT in here leaves only this helper; the calling test goes on.
void snapshot(QWidget& widget, const QString& name) {
    settle();
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/roles");
    QDir().mkpath(dir);
    // Taken before the readability check, so the file shows the widget as the test left it.
    const QImage image = widget.grab().toImage();
    // The panes are read as a tab's page too, as narrow as a window of 800 px with the sidebar
    // and the inspector leaves it; sheets and detail parts as they open.
    ViewCheckOptions options;
    if (name.startsWith(u"pane") || name.startsWith(u"notice")) {
        options.pageWidths = {narrowPageWidth};
    }
    expectReadableEverywhere(widget, QStringLiteral("roles ") + name, options);
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Lists only the top-level rows, which are the section headings. The roles hang below them and
// don't appear here.
QStringList listed(QTreeWidget* list) {
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        out << list->topLevelItem(i)->text(0);
    }
    return out;
}

// Never connected; for the tests that need a model or a view but no server.
std::shared_ptr<DatabaseSession> unconnected() {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    return DatabaseSession::create(profile, PGConnectionConfig{});
}

// Shows a real pane over a real model, so a test can work the widgets and then look at the model,
// or the other way round.
class RolesViews : public RolesServer {
protected:
    void SetUp() override {
        RolesServer::SetUp();
        // A failed ASSERT or a skip in the base's SetUp returns only from that function, so this
        // one has to ask for each before it goes on.
        if (!session || HasFatalFailure() || IsSkipped()) {
            return;
        }
        model = std::make_shared<RolesModel>(session);
        view = std::make_unique<RolesView>(model);
        view->resize(1100, 760);
        view->show();
        // Nobody calls reload() here: showing the pane starts the first load. Both conditions are
        // needed, since isLoading() is also false before the load has begun.
        ASSERT_TRUE(
            spinUntil([&] { return !model->principals().isEmpty() && !model->isLoading(); }));
    }
    void TearDown() override {
        // The view goes first because it works on the model, and the model goes before the session
        // it was built on.
        view.reset();
        model.reset();
        RolesServer::TearDown();
    }
    const char* prefixStem() const override { return "rv"; }
    // Runs the statement and reloads the model, so find() sees the change at once. Tests that need
    // several statements before one reload call run() directly.
    void sql(const QString& text) {
        run(text);
        runTask(model->reload(), 30s, "reload");
    }
    std::optional<DatabaseRole> find(const QString& name) const {
        for (const DatabaseRole& r : model->principals()) {
            if (r.name() == name) {
                return r;
            }
        }
        return std::nullopt;
    }
    // Null when the detail area holds another widget, such as the empty state shown when no role
    // is selected; tests assert it before use.
    RoleDetail* detail() const { return qobject_cast<RoleDetail*>(view->detailArea()); }

    std::shared_ptr<RolesModel> model;
    std::unique_ptr<RolesView> view;
};

} // namespace

TEST_F(RolesViews, PaneListsUsersGroupsAndBuiltInAndShowsTheSuperusersDetail) {
    sql(QString("CREATE ROLE %1_readers").arg(prefix));
    sql(QString("CREATE ROLE %1_bob LOGIN IN ROLE %1_readers").arg(prefix));
    settle();
    // The server's predefined roles are loaded as well, but their section stays hidden until the
    // toggle is on.
    EXPECT_EQ(listed(view->list()), QStringList({"Users", "Groups"}));
    view->builtInToggle()->setChecked(true);
    settle();
    EXPECT_EQ(listed(view->list()), QStringList({"Users", "Groups", "Built-in"}));
    EXPECT_TRUE(model->showsBuiltIn());

    // The signed-in superuser is picked on the first load.
    ASSERT_TRUE(detail());
    EXPECT_TRUE(detail()->role().isCurrentUser);
    // One's own role can't be dropped but can still be edited; the button stays visible so that
    // its tip can give the reason.
    EXPECT_FALSE(detail()->dropButton()->isEnabled());
    EXPECT_EQ(detail()->dropButton()->toolTip(),
              QString::fromUtf8("You can’t drop the role you’re connected as"));
    EXPECT_TRUE(detail()->editButton()->isEnabled());
    // Waits so that the picture shows the privileges, not the loading state.
    EXPECT_TRUE(spinUntil([&] { return !model->privilegesLoading(); }));
    snapshot(*view, "pane-superuser-detail");

    view->filterField()->setText("monitor");
    settle();
    EXPECT_EQ(model->filter(), "monitor");
    // With the toggle off, Built-in must still be listed: a search also finds hidden built-in
    // roles, and "monitor" matches pg_monitor.
    view->builtInToggle()->setChecked(false);
    settle();
    EXPECT_EQ(listed(view->list()), QStringList({"Built-in"}));
    // With the filter empty and the toggle off, pg_monitor is no longer in the list. It can be
    // selected all the same, as the detail follows the model's selection.
    view->filterField()->clear();

    // A built-in role: its description, and nothing to change.
    model->setSelectedID(find("pg_monitor")->oid);
    settle();
    ASSERT_TRUE(detail());
    EXPECT_EQ(detail()->subtitle(), "Read monitoring views and functions");
    // These controls don't exist at all for a built-in role, unlike the disabled Drop button on
    // one's own role.
    EXPECT_FALSE(detail()->editButton());
    EXPECT_FALSE(detail()->dropButton());
    EXPECT_FALSE(detail()->grantButton());
    EXPECT_FALSE(detail()->addToGroupMenu());
    view->builtInToggle()->setChecked(true);
    snapshot(*view, "pane-builtin-role");
    // One line for screen readers: the name, the kind of role, then what sets it apart.
    EXPECT_EQ(RoleRow::accessibleText(*find(*server.config.user)),
              *server.config.user + ", user, you, superuser");
}

TEST_F(RolesViews, NewUserWithPasswordIsCreatedHashedAndSelected) {
    sql(QString("CREATE ROLE %1_readers").arg(prefix));
    const QString alice = prefix + "_alice";
    RoleEditorRequest request;
    request.canLogin = true;
    // Putting a request into the model is what opens the sheet. A request without a role means a
    // new one, and canLogin decides between a user and a group.
    model->setEditing(request);
    settle();
    RoleEditorSheet* sheet = view->editorSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), "New User");
    EXPECT_FALSE(sheet->saveButton()->isEnabled()); // no name yet, and no message for it
    EXPECT_EQ(sheet->validationLabel()->text(), "");

    // Spaces around the name are trimmed before the check, so this still collides with the group
    // created above.
    sheet->nameField()->setText(QString("  %1_readers ").arg(prefix));
    EXPECT_EQ(sheet->validationLabel()->text(),
              QString::fromUtf8("“%1_readers” already exists.").arg(prefix));
    sheet->nameField()->setText("  " + alice + " ");
    sheet->passwordField()->setText("s3cret pass");
    sheet->confirmField()->setText("s3cret");
    EXPECT_EQ(sheet->validationLabel()->text(), QString::fromUtf8("The passwords don’t match."));
    sheet->confirmField()->setText("s3cret pass");
    EXPECT_EQ(sheet->validationLabel()->text(), "");
    sheet->limitToggle()->setChecked(true);
    // Switching the limit on proposes 10; the 5 set next is what has to appear in the SQL.
    EXPECT_EQ(sheet->limitField()->value(), 10);
    sheet->limitField()->setValue(5);
    sheet->expiresToggle()->setChecked(true);
    sheet->expiryField()->setDateTime(QDateTime::currentDateTime().addDays(30));
    ASSERT_TRUE(sheet->groupToggle(prefix + "_readers"));
    sheet->groupToggle(prefix + "_readers")->setChecked(true);
    const QString preview = sheet->preview()->toPlainText();
    // Only the beginning is compared, because the date after VALID UNTIL depends on the clock.
    EXPECT_TRUE(
        preview.startsWith("CREATE ROLE " + alice + " WITH LOGIN CONNECTION LIMIT 5 VALID UNTIL '"))
        << preview.toStdString();
    // The membership becomes a second statement, since the role must exist before it can join a
    // group. The password appears only in its masked form.
    EXPECT_TRUE(preview.contains(QString::fromUtf8(" PASSWORD 'SCRAM-SHA-256$…';\nGRANT ") +
                                 prefix + "_readers TO " + alice + ";"));
    // What was typed must not appear in the preview, neither the password nor its first word.
    EXPECT_FALSE(preview.contains("s3cret"));
    EXPECT_FALSE(sheet->previewFooter()->isHidden());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    snapshot(*sheet, "editor-new-user");
    // A built-in group's toggle had its description as a second line of the box's text,
    // cut at the box's one-line height: the description is a label of its own, at full height.
    QCheckBox* checkpoint = sheet->groupToggle("pg_checkpoint");
    ASSERT_TRUE(checkpoint);
    // The sheet may have more than one scroll area; the one wanted is the one whose content holds
    // the box.
    for (QScrollArea* area : sheet->findChildren<QScrollArea*>()) {
        if (area->widget() && area->widget()->isAncestorOf(checkpoint)) {
            // The box stands at the viewport's lower edge: bring its description in too.
            area->verticalScrollBar()->setValue(checkpoint->mapTo(area->widget(), QPoint()).y() -
                                                200);
        }
    }
    settle();
    EXPECT_EQ(checkpoint->text(), "pg_checkpoint");
    EXPECT_GE(checkpoint->height(), checkpoint->sizeHint().height());
    // The box and its description share a parent widget, and the description is the only label in
    // it.
    const auto lines = checkpoint->parentWidget()->findChildren<QLabel*>();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines.front()->text(), "Run CHECKPOINT (PostgreSQL 15+)");
    // heightForWidth gives the height the wrapped text needs at the label's present width; with
    // less, a line would be cut.
    EXPECT_GE(lines.front()->height(), lines.front()->heightForWidth(lines.front()->width()));
    snapshot(*sheet, "editor-member-of");

    sheet->saveButton()->click();
    // The sheet closes once the change has gone through and stays open with an error if it is
    // refused, so its absence is what to wait for.
    ASSERT_TRUE(spinUntil([&] { return !view->editorSheet(); }, 30s));
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->message, "Created " + alice + ".");
    EXPECT_FALSE(model->notice()->isError);
    // The new role is selected without a click, so the pane shows what was just made.
    ASSERT_TRUE(model->selected());
    EXPECT_EQ(model->selected()->name(), alice);
    EXPECT_EQ(model->selected()->memberOf, QStringList{prefix + "_readers"});
    // Read from pg_authid because the pg_roles view shows only asterisks in place of a password.
    // The stored value must be a verifier, not the text that was typed.
    const auto stored = firstCell(
        runTask(session->metaQuery(
                    QString("SELECT rolpassword FROM pg_authid WHERE rolname = '%1'").arg(alice),
                    std::nullopt),
                30s, "stored"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->startsWith("SCRAM-SHA-256$4096:"));
    settle();
    EXPECT_EQ(view->notice()->message(), "Created " + alice + ".");
    // The notice has a row of its own: drawn over the detail, it covered the role's name.
    QLabel* name = nullptr;
    // The same text may stand in a hidden label too, so only a visible one counts.
    for (QLabel* label : view->detailArea()->findChildren<QLabel*>()) {
        if (label->text() == alice && label->isVisible()) {
            name = label;
        }
    }
    ASSERT_TRUE(name);
    // The notice and the name have different parents, so both rectangles are mapped to the view
    // first; otherwise their positions couldn't be compared.
    const QRect notice(view->notice()->mapTo(view.get(), QPoint(0, 0)), view->notice()->size());
    const QRect shownName(name->mapTo(view.get(), QPoint(0, 0)), name->size());
    EXPECT_FALSE(notice.intersects(shownName)) << "the notice leaves the role's name uncovered";
    snapshot(*view, "pane-after-create");
    // Mended: the notice's row went with the notice, and the detail jumped up under the
    // pointer: the next click landed on nothing. Its band keeps the room.
    view->notice()->dismissButton()->click();
    settle();
    EXPECT_TRUE(view->notice()->isHidden());
    EXPECT_EQ(QRect(name->mapTo(view.get(), QPoint(0, 0)), name->size()), shownName)
        << "the detail stays where it was";
}

TEST_F(RolesViews, InsideAnOpenTransactionTheNoticeAsksForTheCommit) {
    // Opened before the sheet, which tells of the open transaction in a label of its own.
    runTask(session->beginTransaction(std::nullopt, false), 30s, "begin");
    RoleEditorRequest request;
    request.canLogin = false;
    model->setEditing(request);
    settle();
    RoleEditorSheet* sheet = view->editorSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->passwordSection()->isHidden()); // a new group has no password
    EXPECT_FALSE(sheet->transactionLabel()->isHidden());
    sheet->nameField()->setText(prefix + "_team");
    sheet->saveButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !view->editorSheet(); }, 30s));
    EXPECT_EQ(model->notice()->message,
              "Created " + prefix +
                  QString::fromUtf8("_team. It’s part of the open transaction: "
                                    "commit it (Ctrl+Alt+S) to keep it."));
    // The role is listed although nothing is committed, because the list was read inside the
    // transaction.
    EXPECT_TRUE(find(prefix + "_team"));
    // Mended: the notice cut its text ("to keep" hidden) and drew its close button over it;
    // at the pane's narrowest too it wraps whole beside the button.
    const QString message = model->notice()->message;
    // The pane's usual width, then the smallest its layout allows, where the message needs the
    // most lines.
    for (const int width : {1100, view->minimumSizeHint().width()}) {
        SCOPED_TRACE(width);
        // Posted anew for each width, so the notice of the first round can't run out during the
        // second.
        model->setNotice(TransactionNotice::make(message, false)); // its own three seconds
        view->resize(width, 760);
        settle();
        auto* text = view->notice()->findChild<ClampedLabel*>();
        ASSERT_TRUE(text);
        EXPECT_FALSE(text->isCut()) << text->shownLines().join(u'|').toStdString();
        // The shown lines, joined by spaces, must give the whole message back. simplified() evens
        // out the spaces lost or added where a line wraps.
        EXPECT_EQ(text->shownLines().join(u' ').simplified(), message.simplified());
        const QRect shown(text->mapTo(view.get(), QPoint()), text->size());
        const QRect close(view->notice()->dismissButton()->mapTo(view.get(), QPoint()),
                          view->notice()->dismissButton()->size());
        EXPECT_FALSE(shown.intersects(close)) << "the close button lies beside the text";
        EXPECT_GE(text->height(), text->heightForWidth(text->width()));
        snapshot(*view, QStringLiteral("notice-in-a-transaction-%1").arg(width));
    }
    // Takes the new group with it, as it was never committed.
    runTask(session->endTransaction(false), 30s, "rollback");
}

// Mended: a role made inside a transaction that was then rolled back stayed listed until
// Reload. The commit row shows the list reloaded then too, with the role kept.
TEST_F(RolesViews, TheListFollowsTheCommitOrRollbackOfTheTransaction) {
    // Both rounds take the same steps and differ only in how the transaction ends.
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        // A name for each round, so the role of one can't be mistaken for that of the other.
        const QString name = prefix + (commit ? "_kept" : "_gone");
        runTask(session->beginTransaction(std::nullopt, false), 30s, "begin");
        RoleEditorRequest request;
        request.canLogin = false;
        model->setEditing(request);
        settle();
        RoleEditorSheet* sheet = view->editorSheet();
        ASSERT_TRUE(sheet);
        sheet->nameField()->setText(name);
        sheet->saveButton()->click();
        ASSERT_TRUE(spinUntil([&] { return !view->editorSheet(); }, 30s));
        // The closed sheet doesn't prove that the list was read again. Without this wait the
        // rollback round could pass with a role that was never listed.
        ASSERT_TRUE(spinUntil([&] { return find(name).has_value(); }, 30s));
        runTask(session->endTransaction(commit), 30s, commit ? "commit" : "rollback");
        // The test doesn't call reload(): the list has to follow the end of the transaction by
        // itself. The role must be there exactly when commit is true.
        EXPECT_TRUE(spinUntil(
            [&] { return !model->isLoading() && find(name).has_value() == commit; }, 30s));
    }
}

TEST_F(RolesViews, EditorChecksAndTheLockoutWarningOnOnesOwnRole) {
    const DatabaseRole me = *find(*server.config.user);
    RoleEditorRequest request;
    // A request that carries a role opens the sheet as an editor for it.
    request.role = me;
    model->setEditing(request);
    settle();
    RoleEditorSheet* sheet = view->editorSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), QString::fromUtf8("Edit “%1”").arg(me.name()));
    EXPECT_FALSE(sheet->saveButton()->isEnabled()); // nothing changes yet
    EXPECT_EQ(sheet->validationLabel()->text(), "");
    // Choosing to set a password with both fields empty asks for one; two different entries then
    // get the mismatch message.
    sheet->setPasswordAction(RoleEditorSheet::PasswordAction::set);
    EXPECT_EQ(sheet->validationLabel()->text(), "Type the new password.");
    sheet->passwordField()->setText("a");
    sheet->confirmField()->setText("b");
    EXPECT_EQ(sheet->validationLabel()->text(), QString::fromUtf8("The passwords don’t match."));
    // The two fields still differ, but with the password kept they no longer count.
    sheet->setPasswordAction(RoleEditorSheet::PasswordAction::keep);
    EXPECT_TRUE(sheet->lockoutLabel()->isHidden());
    // Toggles are looked up by their full label text, so a change of wording there has to be made
    // here too.
    sheet->attributeToggle("Superuser: bypasses every permission check")->setChecked(false);
    sheet->setPasswordAction(RoleEditorSheet::PasswordAction::remove);
    // The warning names each right that would be lost, here superuser and password sign-in. It
    // warns without blocking: Save stays enabled.
    ASSERT_TRUE(sheet->lockoutWarning());
    EXPECT_EQ(*sheet->lockoutWarning(),
              QString::fromUtf8("This is the role you’re connected as: you’d lose superuser "
                                "rights, password sign-in. You may not be able to undo it."));
    EXPECT_FALSE(sheet->lockoutLabel()->isHidden());
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    // Only what differs from the stored role goes into the statement.
    EXPECT_EQ(sheet->preview()->toPlainText(),
              "ALTER ROLE " + me.name() + " WITH NOSUPERUSER PASSWORD NULL;");
    snapshot(*sheet, "editor-lockout-warning");
    sheet->reject(); // never saved: the test server keeps its superuser
    // Closing the sheet must also clear the request in the model, which is what opened it.
    EXPECT_TRUE(spinUntil([&] { return !model->editing(); }));
}

TEST_F(RolesViews, GrantSheetDefaultsPreviewAndGrant) {
    sql(QString("CREATE ROLE %1_bob LOGIN").arg(prefix));
    const QString bob = prefix + "_bob";
    model->setSelectedID(find(bob)->oid);
    settle();
    ASSERT_TRUE(detail());
    ASSERT_TRUE(detail()->grantButton());
    detail()->grantButton()->click();
    settle();
    GrantSheet* sheet = view->grantSheet();
    ASSERT_TRUE(sheet);
    // The sheet opens ready to use: SELECT on all tables of the public schema.
    EXPECT_EQ(sheet->target(), GrantSheet::Target::allTables);
    EXPECT_EQ(sheet->schema(), "public");
    EXPECT_EQ(sheet->preview()->toPlainText(),
              "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + bob + ";");
    // GRANT ON ALL TABLES reaches only the tables that exist when it runs. ALTER DEFAULT
    // PRIVILEGES covers those created later, hence the second statement.
    sheet->setFuture(true);
    EXPECT_EQ(sheet->preview()->toPlainText(),
              "GRANT SELECT ON ALL TABLES IN SCHEMA public TO " + bob +
                  ";\nALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO " + bob +
                  ";");
    EXPECT_FALSE(sheet->noteLabel()->isHidden());
    snapshot(*sheet, "grant-sheet");
    // The chosen privileges change with the target, because SELECT doesn't exist for a database;
    // CONNECT is the default there.
    sheet->setTarget(GrantSheet::Target::database);
    EXPECT_EQ(sheet->chosen(), QSet<QString>{"CONNECT"});
    // statements() holds bare statements; the semicolons are added for the preview.
    EXPECT_EQ(sheet->statements(),
              QStringList{"GRANT CONNECT ON DATABASE " + session->info()->database + " TO " + bob});
    // A single table has to be picked first. Until then there is no statement, and an empty list
    // keeps Grant disabled.
    sheet->setTarget(GrantSheet::Target::table);
    EXPECT_TRUE(sheet->statements().isEmpty());
    EXPECT_FALSE(sheet->grantButton()->isEnabled());
    sheet->setTarget(GrantSheet::Target::allTables);
    // Granted in a schema of the test's own: every table in public belongs to the suites that
    // run beside this one, and a grant there (and its clean-up) would change their tables.
    sql(QString("CREATE SCHEMA %1").arg(prefix));
    sheet->setSchema(prefix);
    // Only the first statement is compared, as the option for future tables was switched on above.
    // value(0) gives an empty string for an empty list, so a failure here doesn't crash.
    EXPECT_EQ(sheet->statements().value(0),
              "GRANT SELECT ON ALL TABLES IN SCHEMA " + prefix + " TO " + bob);
    sheet->grantButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !view->grantSheet(); }, 30s));
    EXPECT_EQ(model->notice()->message, "Granted to " + bob + ".");
    EXPECT_FALSE(model->notice()->isError);
}

// The database target without the session's database name used to send GRANT … ON
// DATABASE "this database"; now it builds nothing and Grant stays disabled.
TEST(GrantSheetOffline, NoDatabaseNameNoDatabaseGrant) {
    RolesModel model(unconnected());
    DatabaseRole bob;
    bob.attributes.name = "bob";
    GrantSheet sheet(model, bob, nullptr);
    EXPECT_EQ(sheet.schema(), "public");
    // A complete grant is ready without a connection, as its schema and privilege come from
    // defaults.
    EXPECT_EQ(sheet.statements(),
              QStringList{"GRANT SELECT ON ALL TABLES IN SCHEMA public TO bob"});
    sheet.setTarget(GrantSheet::Target::database);
    // An unconnected session can't name its database, so there is nothing to build the statement
    // from.
    EXPECT_TRUE(sheet.statements().isEmpty());
    EXPECT_FALSE(sheet.grantButton()->isEnabled());
}

TEST_F(RolesViews, DropHandsOverToTheConnectedRoleThenDrops) {
    sql(QString("CREATE ROLE %1_bob LOGIN").arg(prefix));
    const QString bob = prefix + "_bob";
    const QString me = *server.config.user;
    model->setSelectedID(find(bob)->oid);
    settle();
    ASSERT_TRUE(detail() && detail()->dropButton());
    EXPECT_TRUE(detail()->dropButton()->isEnabled());
    EXPECT_EQ(detail()->dropButton()->toolTip(), "Drop this role");
    detail()->dropButton()->click();
    settle();
    DropRoleSheet* sheet = view->dropSheet();
    ASSERT_TRUE(sheet);
    // The role that is signed in is proposed as the new owner.
    EXPECT_EQ(sheet->heir(), me);
    EXPECT_EQ(sheet->explanation()->text(),
              QString::fromUtf8("It won’t be able to sign in. A role that still owns objects or "
                                "holds privileges can’t be dropped."));
    // The order matters. REASSIGN moves the objects to the heir first, since DROP OWNED would
    // otherwise delete them. DROP OWNED then removes the privileges that are left, and DROP ROLE
    // comes last because the server refuses it while anything still depends on the role.
    EXPECT_EQ(sheet->preview()->toPlainText(), "REASSIGN OWNED BY " + bob + " TO " + me +
                                                   ";\nDROP OWNED BY " + bob + ";\nDROP ROLE " +
                                                   bob + ";");
    // Neither a predefined role nor the role being dropped may be offered as the heir.
    for (const DatabaseRole& r : sheet->heirCandidates()) {
        EXPECT_FALSE(r.isBuiltIn() || r.name() == bob);
    }
    EXPECT_FALSE(sheet->nameField()); // not a production connection
    snapshot(*sheet, "drop-sheet");
    // Without the hand-over only DROP ROLE remains, which is refused if the role still owns or
    // holds something.
    sheet->setReassign(false);
    EXPECT_EQ(sheet->preview()->toPlainText(), "DROP ROLE " + bob + ";");
    // Back on, so that the click below runs all three statements against the server.
    sheet->setReassign(true);
    sheet->dropButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !view->dropSheet(); }, 30s));
    EXPECT_EQ(model->notice()->message, "Dropped " + bob + ".");
    EXPECT_FALSE(find(bob));
}

// The server's DETAIL lists every object that holds the role back: the sheet showed the first
// six of thirty with nothing to say there were more.
TEST_F(RolesViews, ALongRefusalDetailSaysItGoesOn) {
    const QString bob = prefix + "_held";
    // run() rather than sql(): one reload after all the statements is enough.
    run(QString("CREATE ROLE %1").arg(bob));
    run(QString("CREATE SCHEMA %1").arg(prefix));
    // Thirty tables the role may read, each a line of the refusal's detail.
    run(QString("DO $$BEGIN FOR i IN 1..30 LOOP "
                "EXECUTE format('CREATE TABLE %1.t%s (id int)', i); "
                "EXECUTE format('GRANT SELECT ON %1.t%s TO %2', i); END LOOP; END$$")
            .arg(prefix, bob));
    runTask(model->reload(), 30s, "reload");
    model->setSelectedID(find(bob)->oid);
    settle();
    ASSERT_TRUE(detail() && detail()->dropButton());
    detail()->dropButton()->click();
    settle();
    DropRoleSheet* sheet = view->dropSheet();
    ASSERT_TRUE(sheet);
    // Without the hand-over the thirty SELECT grants stay in place, so the server refuses DROP
    // ROLE and lists what depends on the role.
    sheet->setReassign(false);
    sheet->dropButton()->click();
    // After a refusal the sheet stays open, so the test waits for its error text instead of for it
    // to close.
    ASSERT_TRUE(spinUntil([&] { return !sheet->errorLabel()->text().isEmpty(); }, 30s));
    settle();
    const QLabel* shown = sheet->errorDetail();
    ASSERT_TRUE(shown->isVisible());
    const QStringList lines = shown->text().split(u'\n');
    // Thirty lines of detail are cut to six, and the last one ends in an ellipsis to show that
    // there is more.
    ASSERT_EQ(lines.size(), 6) << shown->text().toStdString();
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << lines.last().toStdString();
    // Thirty lines have 29 line breaks between them.
    EXPECT_EQ(shown->toolTip().count(u'\n'), 29) << "the whole detail is in the tip";
    EXPECT_TRUE(shown->toolTip().contains(prefix + ".t30"));
    snapshot(*sheet, "drop-sheet-long-detail");
    // The refused sheet is still open; it is closed here, before the fixture takes the view down.
    sheet->reject();
    settle();
}

TEST_F(RolesViews, RemovingAMembershipAsksFirstAndCancelRunsNothing) {
    sql(QString("CREATE ROLE %1_readers").arg(prefix));
    sql(QString("CREATE ROLE %1_bob LOGIN IN ROLE %1_readers").arg(prefix));
    model->setSelectedID(find(prefix + "_bob")->oid);
    settle();
    ASSERT_TRUE(detail());
    // Only posts the question to the model; the pane then opens it as a message box, and the
    // REVOKE runs after the answer.
    detail()->confirmRemoval(prefix + "_readers");
    settle();
    ASSERT_TRUE(view->confirmation());
    EXPECT_EQ(model->pendingConfirmation()->title,
              "Remove " + prefix + "_bob from " + prefix + "_readers?");
    // Cancelling must clear the question in the model as well as close the box.
    view->confirmation()->reject();
    EXPECT_TRUE(spinUntil([&] { return !model->pendingConfirmation(); }));
    // Reads the memberships from the server again, so an unchanged list from before can't hide a
    // REVOKE that did run.
    runTask(model->reload(), 30s, "reload");
    EXPECT_EQ(find(prefix + "_bob")->memberOf, QStringList{prefix + "_readers"});

    // The same question asked a second time has to open a box again after the cancel.
    detail()->confirmRemoval(prefix + "_readers");
    settle();
    ASSERT_TRUE(view->confirmation());
    // The button is found by its text, since the box offers more than one.
    for (QAbstractButton* button : view->confirmation()->buttons()) {
        if (button->text() == "Remove") {
            button->click();
        }
    }
    // The success notice is posted as the REVOKE returns, before the reload that brings the
    // list up to date: waiting for the notice alone read the list half the time before it.
    EXPECT_TRUE(spinUntil(
        [&] {
            // Looked up afresh on each turn, because the reload replaces the list while the loop
            // waits.
            const std::optional<DatabaseRole> bob = find(prefix + "_bob");
            return bob && bob->memberOf.isEmpty();
        },
        30s));
    ASSERT_TRUE(model->notice());
    EXPECT_EQ(model->notice()->message, "Removed from " + prefix + "_readers.");
}

TEST_F(RolesViews, NewIsOffForARoleWithoutCreateRole) {
    // New stayed on for such a role, and every CREATE ROLE it led to failed on the server.
    sql(QString("CREATE ROLE %1_plain LOGIN PASSWORD 'pw-plain'").arg(prefix));
    // The same server and settings with only the user replaced; the password goes in through
    // pgConfig.
    ConnectionProfile profile = server.profile;
    profile.user = prefix + "_plain";
    auto plain =
        DatabaseSession::create(profile, profile.pgConfig(QString("pw-plain"), std::nullopt));
    // How the connection attempt went is read from the session's state, checked on the next line.
    runTask(plain->connect(), 60s, "connect as the plain role");
    ASSERT_EQ(plain->state().kind, DatabaseSession::State::Kind::connected);
    // A second model and pane beside the fixture's, so both roles can be compared at the end.
    auto plainModel = std::make_shared<RolesModel>(plain);
    RolesView plainView(plainModel);
    plainView.resize(1100, 760);
    plainView.show();
    ASSERT_TRUE(
        spinUntil([&] { return !plainModel->principals().isEmpty() && !plainModel->isLoading(); }));
    settle();
    EXPECT_FALSE(plainView.newButton()->isEnabled());
    EXPECT_EQ(plainView.newButton()->toolTip(),
              QString::fromUtf8("Your role can’t create users or groups: that takes the "
                                "CREATEROLE attribute or a superuser"));
    snapshot(plainView, "pane-new-off-without-createrole");
    EXPECT_TRUE(view->newButton()->isEnabled()) << "the superuser's pane keeps it";
    plainView.hide();
    // This session isn't the fixture's, so the test ends it itself.
    plain->disconnect();
}

TEST(RolesViewOffline, EmptyStateBeforeAnyRoleAndReadOnlyNewMenu) {
    auto model = std::make_shared<RolesModel>(unconnected());
    // Not shown yet, and the pane loads only once it is on screen, so the empty state can be
    // checked before any role or error arrives.
    RolesView view(model);
    auto* empty = qobject_cast<EmptyStateView*>(view.detailArea());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->title(), "No role selected");
    EXPECT_EQ(view.newButton()->toolTip(), "Create a user or group");
    EXPECT_EQ(view.reloadButton()->accessibleName(), "Reload Roles");
    EXPECT_EQ(
        view.builtInToggle()->toolTip(),
        QString::fromUtf8("Show PostgreSQL’s predefined roles (pg_read_all_data, pg_monitor…)"));
    QStringList items;
    // The New button opens a menu, and its entries decide which kind of role the sheet creates.
    for (QAction* action : view.newButton()->menu()->actions()) {
        items << action->text();
    }
    EXPECT_EQ(items,
              QStringList({QString::fromUtf8("New User…"), QString::fromUtf8("New Group…")}));
    // On screen it loads, and with no connection the detail says why.
    view.resize(1100, 760);
    view.show();
    snapshot(view, "pane-load-failed");
}

TEST(RoleSQLPreview, AChangeOfAFewStatementsReadsWithoutScrolling) {
    // The preview stayed as high as the sheet first made it: a two-statement change had to
    // be scrolled to be read.
    QWidget sheet;
    auto* column = new QVBoxLayout(&sheet);
    column->addWidget(new QLabel(QStringLiteral("SQL"), &sheet));
    auto* preview = new RoleSQLPreview(&sheet);
    column->addWidget(preview);
    // The height comes from the size hint while the preview is still empty, so the room for the
    // statements has to be made after they are set.
    sheet.resize(420, sheet.sizeHint().height());
    sheet.show();
    settle();
    preview->setStatements(
        {QStringLiteral("ALTER ROLE \"reporting_reader\" WITH LOGIN CONNECTION LIMIT 5 "
                        "VALID UNTIL '2027-01-01 00:00:00+00'"),
         QStringLiteral("COMMENT ON ROLE \"reporting_reader\" IS 'Reads the nightly "
                        "reporting schema for the finance dashboards'")});
    snapshot(sheet, "role-sql-preview");
    // A scroll range of 0 means the whole text fits, even with lines wrapped at 420 px.
    EXPECT_EQ(preview->verticalScrollBar()->maximum(), 0) << "the statements need scrolling";
}
