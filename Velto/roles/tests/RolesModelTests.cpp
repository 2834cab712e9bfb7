// The roles model: sections and filter on recorded roles, then loads, changes, notices
// and the revoke checks against the local PostgreSQL server, signed in as its superuser.

#include "Velto/roles/RolesModel.h"

#include "VeltoCore/roles/RoleSQL.h"
#include "VeltoCore/roles/tests/RolesTestServer.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Builds a role by hand so that a test needs no server. What isn't passed keeps its default, so
// each role states only what the model sorts by: number, name, login right and memberships.
DatabaseRole role(quint32 oid, const char* name, bool login, QStringList memberOf = {}) {
    DatabaseRole r;
    r.oid = oid;
    r.attributes = RoleAttributes{QString::fromUtf8(name)};
    r.attributes.canLogin = login;
    r.memberOf = std::move(memberOf);
    return r;
}

// Flattens each section to one string such as "Users: admin, my role". One list comparison then
// checks the order of sections, the order of roles inside them, and that an empty section is left
// out: it would show up as "Groups: ".
QStringList shape(const QList<RolesModel::Section>& sections) {
    QStringList out;
    for (const auto& section : sections) {
        QStringList names;
        for (const DatabaseRole& r : section.principals) {
            names << r.name();
        }
        out << section.title + ": " + names.join(", ");
    }
    return out;
}

// A session that is created but never connected, enough for a model that is handed recorded roles.
std::shared_ptr<DatabaseSession> unconnected() {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    return DatabaseSession::create(profile, PGConnectionConfig{});
}

} // namespace

TEST(RolesModel, SectionsSplitUsersGroupsAndBuiltInByFilter) {
    RolesModel model(unconnected());
    // pg_signal_backend may log in and is still expected under Built-in, so being built in counts
    // before the login right that splits Users from Groups.
    model.setPrincipals({role(1, "admin", true), role(2, "analysts", false, {"pg_monitor"}),
                         role(3, "pg_monitor", false), role(4, "pg_signal_backend", true),
                         role(5, "my role", true)});
    // In the "monitor" row analysts is not expected although it is a member of pg_monitor: the
    // filter looks at a role's name, not at its memberships.
    struct Row {
        const char* name;
        const char* filter;
        bool builtIn;
        QStringList expected;
    } table[] = {
        {"hidden built-in", "", false, {"Users: admin, my role", "Groups: analysts"}},
        {"shown built-in",
         "",
         true,
         {"Users: admin, my role", "Groups: analysts", "Built-in: pg_monitor, pg_signal_backend"}},
        {"a search finds hidden built-in roles", "monitor", false, {"Built-in: pg_monitor"}},
        {"case is ignored", "ADM", false, {"Users: admin"}},
        {"no trimming", " role", false, {"Users: my role"}},
        {"no match", "zzz", true, {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // One model serves the whole table, so each row sets both inputs; a value left from the
        // row before would change the sections.
        model.setFilter(row.filter);
        model.setShowsBuiltIn(row.builtIn);
        EXPECT_EQ(shape(model.sections()), row.expected);
    }
    // The last row left the filter at "zzz", which matches nothing, yet analysts is still counted:
    // members() works on the full list, not on what the filter leaves visible.
    EXPECT_EQ(model.members(role(3, "pg_monitor", false)).size(), 1);
    // A hidden selected role stays selected.
    model.setSelectedID(3u);
    model.setFilter("admin");
    // ASSERT, because the next line dereferences the result.
    ASSERT_TRUE(model.selected());
    EXPECT_EQ(model.selected()->name(), "pg_monitor");
}

TEST(RolesModel, PublishesOnlyChangesButEveryRequest) {
    RolesModel model(unconnected());
    int changes = 0;
    QObject::connect(&model, &RolesModel::changed, [&] { ++changes; });
    model.setFilter("a");
    model.setFilter("a");
    model.setShowsBuiltIn(false);
    // Three calls, one signal: the second setFilter repeats "a", and false is already the toggle's
    // value in a new model.
    EXPECT_EQ(changes, 1);
    model.setEditing(std::nullopt);
    model.setEditing(std::nullopt);
    model.setPendingConfirmation(std::nullopt);
    // The three request setters signal even though nullopt replaces nullopt, which takes the count
    // from 1 to 4. Unlike the filter, a request isn't compared with the one before it.
    EXPECT_EQ(changes, 4);
}

TEST(RolesModel, VerifiersNeverReachAnError) {
    // Made-up text in the shape of a SCRAM verifier: the mechanism, then iterations and salt, then
    // the two keys, parted by dollar signs and colons.
    const QString verifier =
        "SCRAM-SHA-256$4096:c2FsdHNhbHQ=$c3RvcmVka2V5c3RvcmVka2V5:c2VydmVya2V5c2VydmVya2V5";
    // Everything after the mechanism's dollar sign up to the closing quote shrinks to one
    // ellipsis. The text around it stays, so the message still tells which statement failed.
    EXPECT_EQ(RoleSQL::maskingVerifiers("ALTER ROLE a WITH PASSWORD '" + verifier + "' failed"),
              QString::fromUtf8("ALTER ROLE a WITH PASSWORD 'SCRAM-SHA-256$…' failed"));
    // The preview's placeholder must come through unchanged: masking text that is already masked
    // does nothing.
    EXPECT_EQ(RoleSQL::maskingVerifiers(RoleSQL::passwordPreview()), RoleSQL::passwordPreview());
}

namespace {

// Puts a model on top of the server fixture's session, with lookups that read the model's lists
// rather than the server.
class RolesModelLive : public RolesServer {
protected:
    void SetUp() override {
        RolesServer::SetUp();
        // The base may return without a session; the model then stays null.
        if (session) {
            model = std::make_unique<RolesModel>(session);
        }
    }
    void TearDown() override {
        // The model goes before the base tears down the session it was built on.
        model.reset();
        RolesServer::TearDown();
    }
    const char* prefixStem() const override { return "rm"; }
    // Doesn't reload: a test that changes roles this way calls reload() itself before it looks for
    // them in the model.
    void sql(const QString& text) { run(text); }
    // Searches the list of the last load and returns a copy, so the result outlives later reloads.
    // A role that was just created is missing here until the model has loaded again.
    std::optional<DatabaseRole> find(const QString& name) const {
        for (const DatabaseRole& r : model->principals()) {
            if (r.name() == name) {
                return r;
            }
        }
        return std::nullopt;
    }
    // Turns each row into "id=privileges", for example "schema::" plus the schema's name plus
    // "=USAGE", so a test can compare the whole list and print it on failure.
    QStringList privilegeIDs() const {
        QStringList ids;
        for (const RolePrivilege& p : model->privileges()) {
            ids << p.id() + "=" + p.privileges.join(",");
        }
        return ids;
    }

    std::unique_ptr<RolesModel> model;
};

} // namespace

TEST_F(RolesModelLive, ReloadPicksTheSignedInRoleAndKeepsOrReplacesTheSelection) {
    sql(QString("CREATE ROLE %1_bob LOGIN").arg(prefix));
    runTask(model->reload(), 30s, "reload");
    EXPECT_FALSE(model->isLoading());
    ASSERT_TRUE(model->selected());
    // Nothing was selected before the first load, so the reload picks the role the session is
    // signed in as.
    EXPECT_TRUE(model->selected()->isCurrentUser);
    // The reload's task can end before the privileges of the role it picked have arrived; they are
    // awaited on their own.
    EXPECT_TRUE(spinUntil([&] { return !model->privilegesLoading(); }));
    EXPECT_FALSE(model->privileges().isEmpty()); // the superuser owns the database's schemas

    const quint32 bob = find(prefix + "_bob")->oid;
    model->setSelectedID(bob);
    runTask(model->reload(), 30s, "reload kept");
    // The selection is an oid. The new list still has it, so the reload leaves it alone.
    EXPECT_EQ(model->selectedID(), bob);

    sql(QString("DROP ROLE %1_bob").arg(prefix));
    runTask(model->reload(), 30s, "reload after drop");
    ASSERT_TRUE(model->selected());
    // The kept oid no longer matches a role, so the reload falls back to the signed-in role, as on
    // the first load.
    EXPECT_TRUE(model->selected()->isCurrentUser);
}

TEST_F(RolesModelLive, APrivilegesResultForAnotherSelectionIsDropped) {
    sql(QString("CREATE SCHEMA %1").arg(prefix));
    sql(QString("CREATE ROLE %1_a").arg(prefix));
    sql(QString("CREATE ROLE %1_b").arg(prefix));
    // arg() fills in every %1, so the schema is named by the bare prefix and the role by the
    // prefix plus "_b". Only b gets a privilege, which makes a's and b's results easy to tell
    // apart.
    sql(QString("GRANT USAGE ON SCHEMA %1 TO %1_b").arg(prefix));
    runTask(model->reload(), 30s, "reload");
    // Lets the load for the role picked by the reload finish first, so that only the loads for a
    // and b are in play below.
    EXPECT_TRUE(spinUntil([&] { return !model->privilegesLoading(); }));
    model->setSelectedID(find(prefix + "_a")->oid);
    // Follows with no turn of the event loop in between, so the load for a is still out when b is
    // selected. Its late result belongs to a role that is no longer selected.
    model->setSelectedID(find(prefix + "_b")->oid);
    EXPECT_TRUE(spinUntil([&] { return !model->privilegesLoading(); }));
    EXPECT_EQ(privilegeIDs(), QStringList{"schema::" + prefix + "=USAGE"});

    // Moving on clears b's rows at once: shown under a, their Revoke would aim at a.
    int published = 0;
    QObject::connect(model.get(), &RolesModel::changed, [&] { ++published; });
    model->setSelectedID(find(prefix + "_a")->oid);
    EXPECT_TRUE(model->privileges().isEmpty());
    EXPECT_TRUE(model->privilegesLoading());
    // Exactly one signal: the new selection, the emptied rows and the loading flag go out
    // together, so no listener sees a halfway state.
    EXPECT_EQ(published, 1);
    EXPECT_TRUE(spinUntil([&] { return !model->privilegesLoading(); }));
    EXPECT_TRUE(model->privileges().isEmpty());
}

// Two loads for one role overlapped and the older answered last: its stale rows (read
// inside a transaction since rolled back) used to replace the newer ones.
TEST_F(RolesModelLive, AnOlderLoadForTheSameRoleNeverOverwritesANewerOne) {
    sql(QString("CREATE SCHEMA %1").arg(prefix));
    sql(QString("CREATE ROLE %1_a").arg(prefix));
    runTask(model->reload(), 30s, "reload");
    model->setSelectedID(find(prefix + "_a")->oid);
    EXPECT_TRUE(spinUntil([&] { return !model->privilegesLoading(); }));
    // The starting point: without the grant below, the role has no rows at all.
    EXPECT_TRUE(model->privileges().isEmpty());

    // While the transaction is open, privileges are read on the primary connection, the one that
    // can see its uncommitted changes.
    runTask(session->beginTransaction(std::nullopt, false), 30s, "begin");
    // Visible only inside this transaction, so a USAGE row in the model shows that the primary's
    // answer got in.
    runTask(session->queryOnPrimary(QString("GRANT USAGE ON SCHEMA %1 TO %1_a").arg(prefix),
                                    std::nullopt),
            30s, "uncommitted grant");
    // The primary is busy for a second; the first load queues behind it there.
    auto busy = session->queryOnPrimary("SELECT pg_sleep(1)", std::nullopt);
    // Kept but not awaited. It has to choose its connection while the session still counts as
    // being in a transaction, so it must start before the reset below.
    auto older = model->loadPrivileges();
    // The second load goes to the metadata connection, which cannot see the grant.
    session->resetTransactionState();
    // Runs to its end while pg_sleep still holds up the primary. That is what makes the newer load
    // answer first.
    runTask(model->loadPrivileges(), 30s, "newer load");
    EXPECT_TRUE(model->privileges().isEmpty());
    // Now the older answer arrives, with the USAGE row. Both loads are for the same role, so
    // comparing the selection can't tell them apart; the model has to know that a newer load was
    // started.
    runTask(std::move(older), 30s, "older load");
    runTask(std::move(busy), 30s, "busy");
    EXPECT_TRUE(model->privileges().isEmpty()) << privilegeIDs().join(" ").toStdString();
    // The reset changed only the session's own record: the server's transaction is still open.
    // Sending ROLLBACK as plain text ends it and discards the grant.
    runTask(session->queryOnPrimary("ROLLBACK", std::nullopt), 30s, "rollback");
}

TEST_F(RolesModelLive, AChangeInsideAnOpenTransactionSaysSoAndShowsUncommitted) {
    runTask(model->reload(), 30s, "reload");
    runTask(session->beginTransaction(std::nullopt, false), 30s, "begin");
    // The notice below gets its second sentence because of this state, so the test stops here if
    // the transaction didn't open.
    ASSERT_EQ(session->transactionIndicator(), CommitFraming::savepoint);
    const std::optional<PGError> error =
        runTask(model->apply(RoleSQL::create(RoleAttributes{prefix + "_alice"}, std::nullopt, {},
                                             std::nullopt),
                             "Created " + prefix + "_alice."),
                30s, "apply");
    EXPECT_FALSE(error);
    ASSERT_TRUE(model->notice());
    EXPECT_FALSE(model->notice()->isError);
    EXPECT_EQ(model->notice()->message,
              "Created " + prefix +
                  QString::fromUtf8("_alice. It’s part of the open transaction: "
                                    "commit it (Ctrl+Alt+S) to keep it."));
    EXPECT_TRUE(find(prefix + "_alice")); // read on the primary, inside the transaction
    runTask(session->endTransaction(false), 30s, "rollback");
    // The list has to be read again after the rollback; outside the transaction the CREATE ROLE
    // never took effect.
    runTask(model->reload(), 30s, "reload after rollback");
    EXPECT_FALSE(find(prefix + "_alice"));
}

TEST_F(RolesModelLive, AFailedChangeKeepsTheListsAndReturnsTheNoticeError) {
    sql(QString("CREATE ROLE %1_bob").arg(prefix));
    runTask(model->reload(), 30s, "reload");
    // A copy to compare with afterwards: a refused change must leave the lists as they were.
    const QList<DatabaseRole> before = model->principals();
    // The role exists already, so the server refuses the statement. apply() hands that error back
    // as its result and also posts it as the notice, with the same text.
    const std::optional<PGError> error = runTask(
        model->apply({QString("CREATE ROLE %1_bob").arg(prefix)}, "Created."), 30s, "apply");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, QString("role \"%1_bob\" already exists").arg(prefix));
    ASSERT_TRUE(model->notice());
    EXPECT_TRUE(model->notice()->isError);
    EXPECT_EQ(model->notice()->message, error->message);
    EXPECT_EQ(model->principals(), before);
}

TEST_F(RolesModelLive, RevokesThatDidNotTakeAreReported) {
    const QString t = prefix + ".orders";
    sql(QString("CREATE SCHEMA %1").arg(prefix));
    sql(QString("CREATE TABLE %1 (id int)").arg(t));
    sql(QString("CREATE ROLE %1_readers").arg(prefix));
    sql(QString("CREATE ROLE %1_bob").arg(prefix));
    sql(QString("CREATE ROLE %1_carol").arg(prefix));
    sql(QString("GRANT %1_readers TO %1_bob, %1_carol").arg(prefix));
    // To pass SELECT on, carol needs the grant option, and she also needs USAGE on the schema to
    // reach the table at all.
    sql(QString("GRANT SELECT ON %1 TO %2_carol WITH GRANT OPTION").arg(t, prefix));
    sql(QString("GRANT USAGE ON SCHEMA %1 TO %1_carol").arg(prefix));
    // carol's own grant survives a REVOKE that the owner issues.
    runTask(session->applyStatements({QString("SET ROLE %1_carol").arg(prefix),
                                      QString("GRANT SELECT ON %1 TO %2_bob").arg(t, prefix),
                                      "RESET ROLE"},
                                     std::nullopt),
            30s, "grant as carol");
    // bob now holds SELECT twice, from carol and from the owner, and UPDATE once. Revoking as the
    // owner takes back the owner's two grants and leaves carol's SELECT.
    sql(QString("GRANT SELECT, UPDATE ON %1 TO %2_bob").arg(t, prefix));
    runTask(model->reload(), 30s, "reload");
    const DatabaseRole bob = *find(prefix + "_bob");
    model->setSelectedID(bob.oid);
    EXPECT_TRUE(spinUntil([&] { return !model->privilegesLoading(); }));
    std::optional<RolePrivilege> orders;
    for (const RolePrivilege& p : model->privileges()) {
        if (p.name == "orders") {
            orders = p;
        }
    }
    ASSERT_TRUE(orders);
    // PostgreSQL reports success for a REVOKE even when another role's grant stays behind, so the
    // model can learn of the remainder only by looking again.
    runTask(model->revokePrivilege(*orders, bob), 30s, "revoke privilege");
    ASSERT_TRUE(model->notice());
    EXPECT_TRUE(model->notice()->isError);
    EXPECT_EQ(model->notice()->message,
              "Some of " + bob.name() +
                  QString::fromUtf8("’s privileges on orders remain: another role granted them. "
                                    "Revoke as that role."));

    // PostgreSQL 15 drops a membership whoever granted it, so the surviving one is played
    // by carol: the REVOKE takes bob out, and the check finds carol, by oid, still in.
    DatabaseRole carolAsBob = *find(prefix + "_carol");
    carolAsBob.attributes.name = bob.name();
    runTask(model->revokeMembership(prefix + "_readers", carolAsBob), 30s, "revoke membership");
    ASSERT_TRUE(model->notice());
    EXPECT_TRUE(model->notice()->isError);
    EXPECT_EQ(model->notice()->message,
              bob.name() + " is still in " + prefix +
                  QString::fromUtf8("_readers: that membership was granted by another role. Revoke "
                                    "it as that role, or with REVOKE … GRANTED BY."));
    // The list was read again although the notice is an error: bob's own membership did go.
    EXPECT_TRUE(find(prefix + "_bob")->memberOf.isEmpty());

    // A revoke that takes leaves the success notice.
    runTask(model->revokeMembership(prefix + "_readers", *find(prefix + "_carol")), 30s,
            "revoke carol");
    EXPECT_FALSE(model->notice()->isError);
    EXPECT_EQ(model->notice()->message, "Removed from " + prefix + "_readers.");
}
