// The account loader and statements against the local MariaDB 10.11 server, through the
// session's account server.

#include "VeltoCore/accounts/MySQLAccountSQL.h"
#include "VeltoCore/accounts/tests/AccountsTestServer.h"
#include "VeltoCore/changes/CommitFailure.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
namespace S = velto::MySQLAccountSQL;

namespace {

// Turns the account server's tasks into blocking calls with a time limit, so a test reads as a
// list of steps. The helpers work through the fixture's own session, signed in as its
// administrator; a test that needs another user's view or another SQL mode calls signIn and passes
// that session itself.
class AccountsLive : public AccountsServer {
protected:
    // Leaves the mode flag at its default, so the statements must have been built with
    // noBackslashEscapes false. A refused statement arrives as an exception, which ends the test
    // unless it is caught.
    void apply(const QStringList& statements) {
        runTask(accountStatements(session, statements), 30s, "apply");
    }
    QList<MySQLAccount> accounts() {
        return runTask(MySQLAccountServer::of(session).accounts(), 30s, "accounts");
    }
    // The id is user@host, or the bare name for a MariaDB role, whose host is empty. No match
    // gives nullopt, which tests also use to show that an account is gone. The result is a copy:
    // after a change, ask again.
    std::optional<MySQLAccount> account(const QString& id) {
        for (const MySQLAccount& a : accounts()) {
            if (a.id() == id) {
                return a;
            }
        }
        return std::nullopt;
    }
    // MariaDB lists one grant's privileges in no fixed order: sorted here to compare.
    QList<MySQLGrant> grants(const MySQLAccount& a) {
        QList<MySQLGrant> list = runTask(MySQLAccountServer::of(session).grants(a), 30s, "grants");
        for (MySQLGrant& grant : list) {
            // Only the privileges within a grant are sorted. The order of the grants themselves is
            // left as loaded, because a test below checks it by index.
            grant.privileges.sort();
        }
        return list;
    }
};

} // namespace

TEST_F(AccountsLive, ListsRootAUserARoleAndTheBuiltInAccount) {
    // The statements below are built with the MariaDB flag set, so on another server the checks
    // would mean nothing.
    ASSERT_TRUE(session->isMariaDB());
    apply(S::create(prefix + "bob", "%", {}, {}, false, true, false, false));
    apply(S::create(prefix + "developer", "", {}, {}, true, true, false, false));
    const QList<MySQLAccount> all = accounts();
    QStringList ids;
    for (const MySQLAccount& a : all) {
        ids << a.id();
    }
    // Looks for single ids instead of comparing the full list, since the server may hold other
    // accounts.
    EXPECT_TRUE(ids.contains("root@localhost"));
    EXPECT_TRUE(ids.contains("mariadb.sys@localhost"));
    const std::optional<MySQLAccount> bob = account(prefix + "bob@%");
    const std::optional<MySQLAccount> role = account(prefix + "developer");
    const std::optional<MySQLAccount> admin = account(prefix + "admin@%");
    // An assertion, because the lines below dereference all three and an empty optional must not
    // be dereferenced.
    ASSERT_TRUE(bob && role && admin);
    EXPECT_FALSE(bob->isRole || bob->isLocked || bob->isCurrentUser);
    EXPECT_TRUE(role->isRole);
    EXPECT_TRUE(role->host.isEmpty());
    EXPECT_TRUE(admin->isCurrentUser);
    EXPECT_FALSE(admin->plugin.isEmpty());
    // MariaDB grants a new role to its creator.
    EXPECT_TRUE(admin->roles.contains(prefix + "developer"));
    std::optional<MySQLAccount> sys;
    for (const MySQLAccount& a : all) {
        if (a.user == "mariadb.sys") {
            sys = a;
        }
    }
    ASSERT_TRUE(sys);
    EXPECT_TRUE(sys->isBuiltIn());
}

// MariaDB documents ACCOUNT LOCK before PASSWORD EXPIRE; 10.11 takes the order the
// statements are written in as well, and the password goes through as typed.
TEST_F(AccountsLive, CreatedWithEveryOptionAndSignsInAsTyped) {
    // Holds both a quote and a backslash, so signing in with it shows that the server decoded the
    // literal back to what was typed.
    const QString password = "p'w\\x";
    S::Options options;
    options.password = password;
    options.lifetime = MySQLPasswordLifetime::ofDays(90);
    options.locked = true;
    options.maxUserConnections = 5;
    const QStringList statements =
        S::create(prefix + "bob", "%", options, {}, false, true, false, false);
    // Checked before running, so that the server's acceptance below is proof for exactly this
    // order of clauses.
    ASSERT_TRUE(statements.first().endsWith(
        "WITH MAX_USER_CONNECTIONS 5 PASSWORD EXPIRE INTERVAL 90 DAY ACCOUNT LOCK"));
    apply(statements);
    std::optional<MySQLAccount> bob = account(prefix + "bob@%");
    ASSERT_TRUE(bob);
    EXPECT_TRUE(bob->isLocked);
    EXPECT_EQ(bob->passwordLifetime, 90);
    EXPECT_EQ(bob->maxUserConnections, 5);
    // A returned error means the sign-in was refused. The password is the right one, so the
    // refusal shows the lock at work.
    EXPECT_TRUE(signInFailure(prefix + "bob", password)) << "locked";

    S::Options unlocked = options;
    // alter writes IDENTIFIED BY for a password that is set, so it has to be cleared for the lock
    // to be the only difference. The lifetime and limit stay, equal to the stored 90 and 5.
    unlocked.password.reset();
    unlocked.locked = false;
    const QStringList alter = S::alter(*bob, bob->user, bob->host, unlocked, false, false);
    EXPECT_EQ(alter, QStringList{"ALTER USER '" + prefix + "bob'@'%' ACCOUNT UNLOCK"});
    apply(alter);
    EXPECT_FALSE(signInFailure(prefix + "bob", password));
    // The same password with its backslash doubled has to fail; otherwise the escape would have
    // been stored as part of the password.
    EXPECT_TRUE(signInFailure(prefix + "bob", "p'w\\\\x"));
    bob = account(prefix + "bob@%");
    EXPECT_FALSE(bob->isLocked);
    // Closes the circle: the account as reloaded, compared with the options just applied, leaves
    // nothing to change.
    EXPECT_TRUE(S::alter(*bob, bob->user, bob->host, unlocked, false, false).isEmpty());
}

// With NO_BACKSLASH_ESCAPES a doubled backslash would reach the server as two.
TEST_F(AccountsLive, NoBackslashEscapesIsReadAndPasswordsStillSignIn) {
    EXPECT_FALSE(runTask(MySQLAccountServer::of(session).noBackslashEscapes(), 30s, "mode"));
    // The mode belongs to a session, so this needs one of its own. CONCAT adds to the modes
    // already set, where a plain assignment would drop them.
    auto strict = signIn(prefix + "admin", adminPassword, [](ConnectionProfile& p) {
        p.startupSQL = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";
    });
    // An assertion, as everything below is written for this mode.
    ASSERT_TRUE(runTask(MySQLAccountServer::of(strict).noBackslashEscapes(), 30s, "mode"));
    const QString password = "a\\b'c";
    S::Options options;
    options.password = password;
    // The mode is given twice, to create and to accountStatements, and the two must agree: the
    // first decides how the literal is written, the second tells the account server how to read
    // it. Here a\b'c goes out as 'a\b''c'.
    runTask(
        accountStatements(
            strict, S::create(prefix + "carol", "%", options, {}, false, true, false, true), true),
        30s, "create");
    EXPECT_FALSE(signInFailure(prefix + "carol", password));
}

// The pane read the mode once: after a query tab changed it, a password with a backslash was
// stored as something else than typed and reported applied, and "pw\' ACCOUNT LOCK -- "
// made a locked account with another password. Each statement is now written for the mode
// read in the section that runs it.
TEST_F(AccountsLive, AModeChangedInAQueryTabAfterTheLoadIsFollowed) {
    struct Row {
        const char* name;
        // The mode during the load, true for NO_BACKSLASH_ESCAPES. Each row then switches to the
        // opposite.
        bool loadedWith;
        QString password;
    };
    // The first password is written 'pw\'' ACCOUNT LOCK -- ' for the mode of its load. With
    // escapes on, that literal would end after pw' and ACCOUNT LOCK would run as a clause. The
    // second is written 'a\\b', which without escapes would store two backslashes.
    const Row rows[] = {
        {"turned off after the load", true, "pw\\' ACCOUNT LOCK -- "},
        {"turned on after the load", false, "a\\b"},
        {"turned off, a quote and backslashes", true, "x\\\\'y\\"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new name for each row, as the accounts stay until TearDown; the shared prefix is what
        // lets it find them.
        const QString user = prefix + "tab" + QString::number(n++);
        // One session per row, because the mode change stays with the session and would carry over
        // into the next row.
        auto tab = signIn(prefix + "admin", adminPassword, [&row](ConnectionProfile& p) {
            if (row.loadedWith) {
                p.startupSQL = "SET SESSION sql_mode = CONCAT(@@sql_mode, ',NO_BACKSLASH_ESCAPES')";
            }
        });
        MySQLAccountServer& server = MySQLAccountServer::of(tab);
        // Read before the mode is changed, so that the row really begins with the mode of the
        // load.
        ASSERT_EQ(runTask(server.noBackslashEscapes(), 30s, "mode"), row.loadedWith);
        // What a query tab runs on the same primary.
        runTask(tab->queryOnPrimary(row.loadedWith ? "SET SESSION sql_mode = REPLACE("
                                                     "@@sql_mode, 'NO_BACKSLASH_ESCAPES', '')"
                                                   : "SET SESSION sql_mode = CONCAT(@@sql_mode, "
                                                     "',NO_BACKSLASH_ESCAPES')",
                                    std::nullopt),
                30s, "mode change");
        S::Options options;
        options.password = row.password;
        // Written for the mode of the load, as the pane writes them.
        runTask(accountStatements(
                    tab, S::create(user, "%", options, {}, false, true, false, row.loadedWith),
                    row.loadedWith),
                30s, "create");
        // Looked up through the fixture's session, whose mode this test leaves alone.
        const std::optional<MySQLAccount> made = account(user + "@%");
        ASSERT_TRUE(made);
        // Catches the case where the text behind a cut literal ran as ACCOUNT LOCK.
        EXPECT_FALSE(made->isLocked);
        const auto failure = signInFailure(user, row.password);
        // The message is streamed only when the check fails, and then failure holds an error to
        // dereference.
        EXPECT_FALSE(failure) << failure->message.toStdString();
        // The change read the mode: the next statements are written for it.
        EXPECT_EQ(runTask(server.noBackslashEscapes(), 30s, "mode"), !row.loadedWith);
    }
}

TEST_F(AccountsLive, GrantsAtEveryLevelAndTheirRevokes) {
    apply(S::create(prefix + "bob", "%", {}, {}, false, true, false, false));
    const MySQLAccount bob = *account(prefix + "bob@%");
    const QString shop = prefix + "shop";
    // Four statements give five grants: the column statement covers (a, b) for SELECT and (a) for
    // UPDATE, and each column set is listed separately. The table and its columns come from the
    // fixture's SetUp.
    apply({S::grant({"SELECT", "INSERT"}, shop + ".*", bob, true, false),
           S::grant({"UPDATE"}, shop + ".orders", bob, false, false),
           "GRANT SELECT (a, b), UPDATE (a) ON " + shop + ".orders TO '" + prefix + "bob'@'%'",
           S::grant({"PROCESS"}, "*.*", bob, false, false)});
    using Level = MySQLGrant::Level;
    const QList<MySQLGrant> held = grants(bob);
    // An assertion, so that the indexes below stay within the list.
    ASSERT_EQ(held.size(), 5);
    // The loader lists from the widest level to the narrowest, server, database, table, columns,
    // although the server grant was made last.
    EXPECT_EQ(held[0], MySQLGrant(Level::server(), {"PROCESS"}, false));
    // Granted as SELECT, INSERT; the helper sorted it, and the REVOKE text below follows the
    // sorted order.
    EXPECT_EQ(held[1], MySQLGrant(Level::database(shop), {"INSERT", "SELECT"}, true));
    EXPECT_EQ(held[2], MySQLGrant(Level::table(shop, "orders"), {"UPDATE"}, false));
    EXPECT_EQ(held[3], MySQLGrant(Level::columns(shop, "orders", {"a", "b"}), {"SELECT"}, false));
    EXPECT_EQ(held[4], MySQLGrant(Level::columns(shop, "orders", {"a"}), {"UPDATE"}, false));
    EXPECT_EQ(S::revoke(held[1], bob, false),
              QStringList({"REVOKE INSERT, SELECT ON " + shop + ".* FROM '" + prefix + "bob'@'%'",
                           "REVOKE GRANT OPTION ON " + shop + ".* FROM '" + prefix + "bob'@'%'"}));
    // One at a time with a reload between, as the pane does: a table revoke may take the
    // table's column grants along.
    QList<MySQLGrant> left = held;
    // Takes the last grant first, so columns go before their table. The limit of six rounds for
    // five grants ends the loop even if a revoke removes nothing, and the check after it then
    // fails.
    for (int round = 0; round < 6 && !left.isEmpty(); ++round) {
        apply(S::revoke(left.last(), bob, false));
        left = grants(bob);
    }
    EXPECT_TRUE(left.isEmpty());
}

// information_schema names a MariaDB role as 'name'@'', the form the loader asks for.
TEST_F(AccountsLive, RolesAreGrantedByNameAndTheirGrantsFound) {
    apply(S::create(prefix + "bob", "%", {}, {}, false, true, false, false));
    apply(S::create(prefix + "developer", "", {}, {}, true, true, false, false));
    const MySQLAccount role = *account(prefix + "developer");
    apply({S::grant({"SELECT"}, prefix + "shop.*", role, false, false)});
    // Asks the server directly for its spelling of the grantee. With no row the value is an empty
    // string, so the comparison below fails instead of dereferencing nothing.
    const QString grantee =
        firstCell(runTask(session->metaQuery("SELECT GRANTEE FROM information_schema."
                                             "SCHEMA_PRIVILEGES WHERE TABLE_SCHEMA = '" +
                                                 prefix + "shop'",
                                             std::nullopt),
                          30s, "grantee"))
            .value_or(QString());
    EXPECT_EQ(grantee, "'" + prefix + "developer'@''");
    EXPECT_EQ(grants(role), (QList<MySQLGrant>{MySQLGrant(
                                MySQLGrant::Level::database(prefix + "shop"), {"SELECT"}, false)}));

    const MySQLAccount bob = *account(prefix + "bob@%");
    // Bob has no default role yet, so the grant also makes this role his default.
    const QStringList granting = S::grantRole(role.id(), bob, true, false);
    EXPECT_EQ(granting, QStringList({"GRANT " + prefix + "developer TO '" + prefix + "bob'@'%'",
                                     "SET DEFAULT ROLE " + prefix + "developer FOR '" + prefix +
                                         "bob'@'%'"}));
    apply(granting);
    // Loaded again, since bob is a copy from before the grant.
    MySQLAccount now = *account(prefix + "bob@%");
    EXPECT_EQ(now.roles, QStringList{role.id()});
    EXPECT_EQ(now.defaultRoles, QStringList{role.id()});
    apply({S::revokeRole(role.id(), now, false)});
    EXPECT_TRUE(account(prefix + "bob@%")->roles.isEmpty());

    // Only the host differs: the default options match an account created with default options, so
    // this comes down to a RENAME USER. The role revoked just before does not matter here, as
    // alter is given no roles.
    apply(S::alter(now, now.user, "localhost", {}, false, false));
    EXPECT_FALSE(account(prefix + "bob@%"));
    const std::optional<MySQLAccount> renamed = account(prefix + "bob@localhost");
    ASSERT_TRUE(renamed);
    // Uses the account as reloaded after the rename, because the old copy still names host % and
    // would address an account that no longer exists.
    apply({S::drop(*renamed, false), S::drop(role, false)});
    EXPECT_FALSE(account(prefix + "bob@localhost") || account(prefix + "developer"));
}

TEST_F(AccountsLive, WithoutRightsOnMysqlOnlyTheOwnAccountIsSeen) {
    S::Options options;
    options.password = "pw-" + prefix;
    apply(S::create(prefix + "app", "%", options, {}, false, true, false, false));
    auto app = signIn(prefix + "app", *options.password);
    // Asks through the app session directly; the accounts() helper would answer with the
    // administrator's view.
    const QList<MySQLAccount> seen =
        runTask(MySQLAccountServer::of(app).accounts(), 30s, "accounts");
    // The plugin is left empty because this account cannot read mysql.user. Comparing the whole
    // list also shows that no other account is visible.
    MySQLAccount own(prefix + "app", "%", "");
    own.isCurrentUser = true;
    EXPECT_EQ(seen, QList<MySQLAccount>{own});
}

TEST_F(AccountsLive, AccountStatementsAreRefusedInsideATransaction) {
    apply({}); // nothing runs; the state is still read
    runTask(session->beginTransaction(std::nullopt, false), 30s, "begin");
    runTask(session->refreshTransactionState(), 30s, "state");
    try {
        // A plain SELECT, so the refusal can only come from the open transaction and not from what
        // the statement does.
        runTask(accountStatements(session, {"SELECT 1"}), 30s, "refused");
        // Reached only if nothing was thrown; without it, a statement that ran would pass the
        // test.
        ADD_FAILURE() << "ran";
    } catch (const CommitFailure& failure) {
        EXPECT_EQ(failure.error.kind, PGError::Kind::unsupported);
        EXPECT_EQ(failure.error.message,
                  "A transaction is open, and MySQL commits it before changing an account. "
                  "Commit or roll it back first.");
        ASSERT_TRUE(failure.statement);
        // Index 0 is the first statement of the list, so the failure points at the one that would
        // have run.
        EXPECT_EQ(failure.statement->origin, ChangeStatement::Origin::structure(0));
    }
    // Still open, so the refusal came before anything that would have committed it.
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::inTransaction);
    // Has to end before TearDown, whose clean-up goes through the same account server and would be
    // refused in an open transaction.
    runTask(session->endTransaction(false), 30s, "roll back");
}
