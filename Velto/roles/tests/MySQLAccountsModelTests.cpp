// The MySQL accounts model: sections, filter and holders on recorded accounts, then loads,
// changes, notices and refusals against the local MariaDB server.

#include "Velto/roles/MySQLAccountsModel.h"
#include "Velto/roles/RolesModel.h"
#include "Velto/roles/RolesTab.h"

#include "VeltoCore/accounts/MySQLAccountSQL.h"
#include "VeltoCore/accounts/tests/AccountsTestServer.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
namespace S = velto::MySQLAccountSQL;

namespace {

// The roles list holds ids of other accounts, so membership is set up here by name. An account
// with an empty host gets an id without "@": account("developer", "", true) shows as "developer",
// account("bob", "%") as "bob@%".
MySQLAccount account(const char* user, const char* host, bool role = false,
                     QStringList roles = {}) {
    MySQLAccount a(user, host, "mysql_native_password");
    a.isRole = role;
    a.roles = std::move(roles);
    return a;
}

// Flattens each section to one line such as "Users: bob@%, root@localhost", so a single comparison
// checks the titles, which accounts fall under each, and the order of both. No sections gives an
// empty list.
QStringList shape(const QList<MySQLAccountsModel::Section>& sections) {
    QStringList out;
    for (const auto& section : sections) {
        QStringList ids;
        for (const MySQLAccount& a : section.principals) {
            ids << a.id();
        }
        out << section.title + ": " + ids.join(", ");
    }
    return out;
}

// MariaDB lists one grant's privileges in no fixed order.
MySQLGrant sorted(MySQLGrant grant) {
    // Sorts a by-value copy, so the model's own grant keeps its order. An expected grant has to
    // list its privileges alphabetically, INSERT before SELECT, to compare equal.
    grant.privileges.sort();
    return grant;
}

// Gives a session that differs from call to call only in its engine and a fresh profile id. The
// tests using it feed accounts in by hand or look at types, so they need no server.
std::shared_ptr<DatabaseSession> unconnected(DatabaseEngine engine) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(engine);
    return DatabaseSession::create(profile, PGConnectionConfig{});
}

} // namespace

TEST(MySQLAccountsModel, SectionsFilterAndHolders) {
    MySQLAccountsModel model(unconnected(DatabaseEngine::mysql));
    // Two details here matter later: root holds "Developer" with a capital, unlike bob, and
    // mysql.session is flagged as a role yet is expected under Built-in, so being built-in
    // outweighs the role flag.
    model.setPrincipals({account("bob", "%", false, {"developer"}), account("developer", "", true),
                         account("mariadb.sys", "localhost"), account("mysql.sys", "localhost"),
                         account("mysql.session", "localhost", true),
                         account("root", "localhost", false, {"Developer"})});
    struct Row {
        const char* name;
        const char* filter;
        bool builtIn;
        QStringList expected;
    } table[] = {
        {"hidden built-in", "", false, {"Users: bob@%, root@localhost", "Roles: developer"}},
        {"shown built-in",
         "",
         true,
         {"Users: bob@%, root@localhost", "Roles: developer",
          "Built-in: mariadb.sys@localhost, mysql.sys@localhost, mysql.session@localhost"}},
        {"case is ignored", "ROOT", false, {"Users: root@localhost"}},
        {"the host is part of the id", "@%", false, {"Users: bob@%"}},
        {"a role without host matches on its name", "velop", false, {"Roles: developer"}},
        {"a search finds hidden built-in accounts",
         "sys",
         false,
         {"Built-in: mariadb.sys@localhost, mysql.sys@localhost"}},
        {"no match", "zzz", true, {}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        // The rows share one model, so both the filter and the switch are set each time; otherwise
        // a row would inherit the setting of the row before it.
        model.setFilter(row.filter);
        model.setShowsBuiltIn(row.builtIn);
        EXPECT_EQ(shape(model.sections()), row.expected);
    }
    // The two are developer and mysql.session. The last row left the filter at "zzz", which
    // matches no section, so this also shows that roles() doesn't follow the filter.
    EXPECT_EQ(model.roles().size(), 2);
    // MariaDB's PUBLIC was offered for GRANT, which the server always refuses (1959).
    QList<MySQLAccount> withPublic = model.principals();
    // PUBLIC is added to the full list, so the count would rise to 3 if it were let through;
    // staying at 2 proves it is left out while the other roles remain.
    withPublic.append(account("PUBLIC", "", true));
    model.setPrincipals(withPublic);
    EXPECT_EQ(model.roles().size(), 2) << "PUBLIC is never offered";
    // bob lists "developer" and root lists "Developer", so only bob counts as a holder. The filter
    // is still "zzz" and doesn't narrow this answer either.
    const QList<MySQLAccount> holders = model.holders(account("developer", "", true));
    ASSERT_EQ(holders.size(), 1) << "ids compare with case";
    EXPECT_EQ(holders.first().user, "bob");
    EXPECT_FALSE(model.seesOnlyOwnAccount());

    // The current user alone in the list isn't enough: the answer is true while its plugin is
    // empty and turns false once the plugin is known, although the list still has one account.
    MySQLAccount own("app", "%", "");
    own.isCurrentUser = true;
    model.setPrincipals({own});
    EXPECT_TRUE(model.seesOnlyOwnAccount());
    own.plugin = "mysql_native_password";
    model.setPrincipals({own});
    EXPECT_FALSE(model.seesOnlyOwnAccount());
}

// makeModel returns the common base type, so the casts are what tell the two models apart. The
// last one makes sure a PostgreSQL session's model isn't an accounts model as well.
TEST(MySQLAccountsModel, TheRolesTabHoldsTheAccountsModelForMySQLSessionsOnly) {
    const auto mysql = unconnected(DatabaseEngine::mysql);
    const std::shared_ptr<PrincipalListModel> accounts = RolesTab::makeModel(mysql);
    ASSERT_TRUE(std::dynamic_pointer_cast<MySQLAccountsModel>(accounts));
    EXPECT_EQ(accounts->session(), mysql);
    const std::shared_ptr<PrincipalListModel> roles =
        RolesTab::makeModel(unconnected(DatabaseEngine::postgres));
    EXPECT_TRUE(std::dynamic_pointer_cast<RolesModel>(roles));
    EXPECT_FALSE(std::dynamic_pointer_cast<MySQLAccountsModel>(roles));
}

namespace {

class AccountsModelLive : public AccountsServer {
protected:
    // Runs the change to its end, reload included, before returning. No value means success, which
    // is why the tests write EXPECT_FALSE(apply(...)) for a change that should work.
    std::optional<PGError> apply(MySQLAccountsModel& model, const QStringList& statements,
                                 const QString& notice) {
        return runTask(model.apply(statements, notice), 30s, "apply");
    }
    // Returns a copy, so an account found once can still be used after a later reload has replaced
    // the model's list, as the grant and the drop of the new account do.
    std::optional<MySQLAccount> find(const MySQLAccountsModel& model, const QString& id) {
        for (const MySQLAccount& a : model.principals()) {
            if (a.id() == id) {
                return a;
            }
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(AccountsModelLive, LoadSelectsTheSignedInAccountAndChangesReload) {
    MySQLAccountsModel model(session);
    runTask(model.reload(), 30s, "load");
    EXPECT_FALSE(model.error());
    // Nothing was selected before this load, so the selection comes from the load itself: the
    // account the session signed in with.
    EXPECT_EQ(model.selectedID(), prefix + "admin@%");
    ASSERT_TRUE(spinUntil([&] { return !model.privilegesLoading(); }));
    ASSERT_FALSE(model.privileges().isEmpty());
    EXPECT_EQ(model.privileges().first().level, MySQLGrant::Level::server());
    EXPECT_TRUE(model.privileges().first().isGrantable);

    S::Options options;
    // The password is p'w\x: a quote and a backslash, the two characters whose escaping can go
    // wrong. Whether a backslash needs escaping depends on the server's SQL mode, so the model's
    // noBackslashEscapes() is passed on to the statement builder.
    options.password = "p'w\\x";
    options.lifetime = MySQLPasswordLifetime::ofDays(90);
    options.locked = true;
    options.maxUserConnections = 5;
    const QString bob = prefix + "bob";
    EXPECT_FALSE(apply(
        model, S::create(bob, "%", options, {}, false, true, false, model.noBackslashEscapes()),
        "Created " + bob + "."));
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, "Created " + bob + ".");
    EXPECT_FALSE(model.notice()->isError);
    const std::optional<MySQLAccount> made = find(model, bob + "@%");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isLocked);

    // Read before the event loop runs again, the list must already be empty; otherwise the admin's
    // grants would stand under the new account until its own arrive.
    model.setSelectedID(made->id());
    EXPECT_TRUE(model.privileges().isEmpty()) << "the last account's grants are gone at once";
    ASSERT_TRUE(spinUntil([&] { return !model.privilegesLoading(); }));
    const QString shop = prefix + "shop";
    EXPECT_FALSE(apply(model, {S::grant({"SELECT", "INSERT"}, shop + ".*", *made, true, false)},
                       "Granted."));
    EXPECT_EQ(model.selectedID(), made->id()) << "a reload keeps the selection";
    // One entry means the database grant alone: the bare USAGE line that the server reports for an
    // account without global privileges isn't listed.
    ASSERT_EQ(model.privileges().size(), 1) << "and reads its grants again before it ends";
    EXPECT_EQ(sorted(model.privileges().first()),
              MySQLGrant(MySQLGrant::Level::database(shop), {"INSERT", "SELECT"}, true));

    // A drop elsewhere: the next load selects again as the first one did.
    runTask(accountStatements(session, {S::drop(*made, false)}), 30s, "drop");
    // The drop went past the model, which still has the dropped account selected. This load no
    // longer finds that id and falls back to the signed-in account instead of keeping a dead
    // selection.
    runTask(model.reload(), 30s, "reload");
    EXPECT_EQ(model.selectedID(), prefix + "admin@%");
}

// An empty list ran nothing, so it has nothing to report.
TEST_F(AccountsModelLive, AnEmptyApplyPostsNoNotice) {
    MySQLAccountsModel model(session);
    EXPECT_FALSE(apply(model, {}, "Saved."));
    EXPECT_FALSE(model.notice());
    // The model was never loaded before the apply, so any account in it can only come from the
    // reload that apply does itself.
    EXPECT_FALSE(model.principals().isEmpty()) << "it still reloads";
}

TEST_F(AccountsModelLive, AnOpenTransactionRefusesEveryChange) {
    MySQLAccountsModel model(session);
    runTask(model.reload(), 30s, "load");
    // The transaction is opened on the very session the model uses; MySQL's account statements
    // commit implicitly, so running one here would end the user's transaction.
    runTask(session->beginTransaction(std::nullopt, false), 30s, "begin");
    const std::optional<PGError> error =
        apply(model, S::create(prefix + "bob", "%", {}, {}, false, true, false, false), "Created.");
    ASSERT_TRUE(error);
    const QString refusal = QString::fromUtf8("A transaction is open, and MySQL commits it before "
                                              "changing an account. Commit or roll it back first.");
    EXPECT_EQ(error->message, refusal);
    EXPECT_EQ(error->kind, PGError::Kind::unsupported);
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->message, refusal);
    EXPECT_TRUE(model.notice()->isError);
    // The refusal comes before the first statement is sent, so the account must be absent, not
    // created and then reported as an error.
    EXPECT_FALSE(find(model, prefix + "bob@%")) << "nothing ran";
    runTask(session->endTransaction(false), 30s, "roll back");
}

TEST_F(AccountsModelLive, AFailureAfterTwoStatementsSaysTheyRan) {
    MySQLAccountsModel model(session);
    runTask(model.reload(), 30s, "load");
    // The first two statements succeed and the third names a user that doesn't exist, so the
    // message has to count 2. The server's own text stays in front and the note about what already
    // ran is appended.
    const std::optional<PGError> error =
        apply(model,
              {"CREATE ROLE " + prefix + "developer", "CREATE USER '" + prefix + "bob'@'%'",
               "DROP USER '" + prefix + "nobody'@'%'"},
              "Done.");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PGError::Kind::server);
    EXPECT_TRUE(error->message.startsWith("Operation DROP USER failed"))
        << error->message.toStdString();
    EXPECT_TRUE(error->message.endsWith(QString::fromUtf8(
        " (The 2 statements before it already ran: the server can’t take them back.)")));
    EXPECT_EQ(model.notice()->message, error->message);
    // A failed apply reloads too: the role and the user made before the failure are already in the
    // model's list.
    EXPECT_TRUE(find(model, prefix + "developer") && find(model, prefix + "bob@%"));

    // One statement succeeds before the failure, so the note switches to the singular wording.
    const std::optional<PGError> second =
        apply(model, {"CREATE USER '" + prefix + "carol'@'%'", "DROP USER '" + prefix + "x'@'%'"},
              "Done.");
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->message.endsWith(QString::fromUtf8(
        " (The statement before it already ran: the server can’t take it back.)")));
    const std::optional<PGError> first = apply(model, {"DROP USER '" + prefix + "x'@'%'"}, "Done.");
    ASSERT_TRUE(first);
    // With the failure on the first statement nothing ran before it, so no note follows; "(The" is
    // how both forms of it begin.
    EXPECT_FALSE(first->message.contains("(The"));
}

// The server quotes the statement from the point of its error; the password must read as
// the mask there, in the notice and in the returned error.
TEST_F(AccountsModelLive, APasswordNeverShowsInAFailure) {
    // Starts capturing before the model exists, so the log check at the end covers its whole life.
    SessionLogCapture log;
    MySQLAccountsModel model(session);
    const QString secret = "s3cret-" + prefix;
    // BOGUS is the syntax error and stands before the password clause on purpose: the server's
    // quote then runs on through the password. Placed after the clause, it would leave no password
    // in the message to mask.
    const QString statement = "CREATE USER '" + prefix + "bob'@'%' BOGUS " +
                              S::passwordClause(secret, false, false) + " ACCOUNT LOCK";
    const std::optional<PGError> error = apply(model, {statement}, "Created.");
    ASSERT_TRUE(error);
    // Finding the mask proves the clause really was quoted; without this check, the searches for
    // the secret below would also pass on a message that quotes nothing.
    EXPECT_TRUE(error->message.contains(QString::fromUtf8("IDENTIFIED BY '••••••••'")))
        << error->message.toStdString();
    for (const QString& text : {error->message, QString::fromUtf8(error->what()),
                                error->description(), model.notice()->message}) {
        EXPECT_FALSE(text.contains("s3cret")) << text.toStdString();
    }
    EXPECT_FALSE(log.lines().join(u'\n').contains("s3cret"));
}

TEST_F(AccountsModelLive, AGrantWithoutGrantOptionSaysWhatIsMissing) {
    // The server's bare "Access denied for user … to database …" was all the notice said.
    S::Options options;
    options.password = "pw-" + prefix;
    runTask(accountStatements(
                session, S::create(prefix + "app", "%", options, {}, false, true, false, false)),
            30s, "create");
    // The other account exists and app holds SELECT on the shop database, but without the grant
    // option, so that option is the one thing its grant lacks. SELECT on mysql lets app read the
    // account tables.
    runTask(accountStatements(session,
                              {"CREATE USER '" + prefix + "other'@'%'",
                               "GRANT SELECT ON " + prefix + "shop.* TO '" + prefix + "app'@'%'",
                               "GRANT SELECT ON mysql.* TO '" + prefix + "app'@'%'"}),
            30s, "grant");
    auto app = signIn(prefix + "app", *options.password);
    MySQLAccountsModel model(app);
    runTask(model.reload(), 30s, "load");
    const std::optional<PGError> error = apply(
        model, {"GRANT SELECT ON " + prefix + "shop.* TO '" + prefix + "other'@'%'"}, "Granted.");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.startsWith("Access denied for user"))
        << error->message.toStdString();
    EXPECT_TRUE(error->message.endsWith(QString::fromUtf8(
        " Your account can grant only privileges it holds WITH GRANT OPTION: ask an "
        "administrator to grant it that option, or to make this grant.")))
        << error->message.toStdString();
    EXPECT_EQ(model.notice()->message, error->message);
}

// The account gets no grants at all. Its load must still succeed in showing and selecting the
// account itself, rather than end with an empty list.
TEST_F(AccountsModelLive, WithoutRightsOnMysqlOnlyTheOwnAccountShows) {
    S::Options options;
    options.password = "pw-" + prefix;
    runTask(accountStatements(
                session, S::create(prefix + "app", "%", options, {}, false, true, false, false)),
            30s, "create");
    auto app = signIn(prefix + "app", *options.password);
    MySQLAccountsModel model(app);
    runTask(model.reload(), 30s, "load");
    EXPECT_TRUE(model.seesOnlyOwnAccount());
    EXPECT_EQ(model.selectedID(), prefix + "app@%");
}

// A grants result that arrives after the selection moved on is dropped; only the selected
// account's own, latest load publishes.
TEST_F(AccountsModelLive, AStaleGrantsResultIsDropped) {
    const QString bob = prefix + "bob";
    runTask(
        accountStatements(session, {"CREATE USER '" + bob + "'@'%'",
                                    "GRANT SELECT ON " + prefix + "shop.* TO '" + bob + "'@'%'"}),
        30s, "bob");
    auto log = std::make_shared<ConnectionLog>();
    // Set up before the sign-in so that the connection opened by it is a recorded one, which the
    // test can then hold and release through row.opened.
    WrappedRow row(DatabaseEngine::mysql, log);
    auto wrapped = signIn(prefix + "admin", adminPassword);
    ASSERT_EQ(row.opened->size(), 1);
    RecordingConnection& meta = *row.opened->at(0).meta;
    MySQLAccountsModel model(wrapped);
    runTask(model.reload(), 30s, "load");
    ASSERT_TRUE(spinUntil([&] { return !model.privilegesLoading(); }));
    ASSERT_EQ(model.selectedID(), prefix + "admin@%");

    // The admin is already selected after the load; clearing the selection first makes choosing it
    // again a real change that starts a new grants load.
    model.setSelectedID(std::nullopt);
    meta.holdQueries = true;
    model.setSelectedID(prefix + "admin@%"); // its grants wait at the gate
    // Lifting the hold lets later queries through, while the admin's load stays waiting until
    // release(). bob's load can therefore start second and finish first.
    meta.holdQueries = false;
    model.setSelectedID(bob + "@%");
    ASSERT_TRUE(spinUntil([&] { return !model.privilegesLoading(); }));
    const QList<MySQLGrant> bobs{
        MySQLGrant(MySQLGrant::Level::database(prefix + "shop"), {"SELECT"}, false)};
    EXPECT_EQ(model.privileges(), bobs);
    // Only now does the admin's older result come in, with bob selected and his grants already
    // published: the order in which a late result could overwrite the right one.
    meta.release();
    // The last grant statement of the first load, of bob's and of the held one.
    ASSERT_TRUE(spinUntil([&] { return log->events.filter("COLUMN_PRIVILEGES").size() >= 3; }));
    // The condition is never true, so this simply runs the event loop for 300 ms, giving a wrong
    // publish time to show before the checks below.
    spinUntil([] { return false; }, 300ms); // the held load's last statements
    EXPECT_EQ(model.privileges(), bobs);
    EXPECT_FALSE(model.privilegesError());
    EXPECT_FALSE(model.privilegesLoading());
}
