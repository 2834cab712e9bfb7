// The account loader against recorded results: the statements it sends, in order, and
// what it makes of the rows. The MySQL rows are shaped as MySQL 8.0 returns them (no MySQL
// server runs here); the MariaDB server itself is in the live tests.

#include "VeltoCore/accounts/MySQLAccountLoader.h"

#include "ClientCore/PGError.h"
#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

#include <memory>
#include <variant>

using namespace velto;
using velto::test::runTask;

namespace {

using Rows = QList<QList<PGCellText>>;

// Answers each statement by the first entry whose key it contains; records what it got.
struct Script {
    // A scripted reply: the key is a case-sensitive piece of the SQL, and the answer is either
    // rows to return or an error to throw.
    struct Entry {
        QString key;
        std::variant<Rows, PGError> answer;
    };
    // Searched from the front, so when one statement contains two keys the earlier entry wins.
    QList<Entry> entries;
    QStringList sent;
};

// Both parameters are taken by value: a coroutine keeps its own copies in its frame, so the script
// and the SQL last as long as the task does.
QCoro::Task<PGStatementResult> answer(std::shared_ptr<Script> script, QString sql) {
    // Recorded before any entry is matched, so statements that fail count in sent as well; the
    // tests on failing loads rely on that.
    script->sent << sql;
    for (const Script::Entry& entry : script->entries) {
        if (!sql.contains(entry.key)) {
            continue;
        }
        if (const auto* error = std::get_if<PGError>(&entry.answer)) {
            throw *error;
        }
        const Rows& rows = std::get<Rows>(entry.answer);
        QList<PGColumn> columns;
        // Rows carry no column names, so the width comes from the first row and the columns are
        // named "0", "1" and so on. An empty result still gets one column.
        const qsizetype width = rows.isEmpty() ? 1 : rows.first().size();
        for (qsizetype i = 0; i < width; ++i) {
            columns << PGColumn(QString::number(i));
        }
        co_return PGStatementResult(columns, {PGResult::fromRows(columns, rows)}, std::nullopt);
    }
    // A statement without an entry fails with the internal kind, which keeps it apart from the
    // server errors a test scripts on purpose.
    throw PGError(PGError::Kind::internal, "unscripted: " + sql);
}

// Every copy of the returned function shares one script, so the test can read what was sent after
// the load has ended.
MySQLAccountLoader::Query queries(std::shared_ptr<Script> script) {
    return [script](QString sql) { return answer(script, std::move(sql)); };
}

// The server kind matters: the loader carries on after some errors of this kind, while a lost
// connection is passed on to the caller.
PGError serverError(const QString& message) {
    return PGError(PGError::Kind::server, message);
}

// MySQL 8.0's answers for root, bob, a role dev (locked, no password) and mysql.sys.
Rows mysqlUsers() {
    // Cells follow the SELECT list: user, host, plugin, locked, expired, lifetime, the four limits
    // (connections at once, then questions, updates and connections per hour), role flag, default
    // role. A nullopt is SQL NULL. Rows are sorted by user, so the tests find bob at 0, dev at 1,
    // mysql.sys at 2, ops at 3 and root at 4.
    return {
        {"bob", "%", "caching_sha2_password", "0", "0", "90", "5", "0", "0", "0", "0",
         std::nullopt},
        {"dev", "%", "caching_sha2_password", "1", "1", std::nullopt, "0", "0", "0", "0", "1",
         std::nullopt},
        {"mysql.sys", "localhost", "caching_sha2_password", "1", "0", std::nullopt, "0", "0", "0",
         "0", "0", std::nullopt},
        {"ops", "%", "caching_sha2_password", "0", "0", "0", "0", "10", "20", "30", "0",
         std::nullopt},
        {"root", "localhost", "caching_sha2_password", "0", "0", std::nullopt, "0", "0", "0", "0",
         "0", std::nullopt},
    };
}

} // namespace

// Four statements make one list: the signed-in account, the users, who was granted which role, and
// the default roles. The edge from dev to ghost names an account that is not among the users, and
// it must neither add an account nor fail the load.
TEST(MySQLAccountLoader, MySQLReadsUsersRoleEdgesAndDefaultRoles) {
    auto script = std::make_shared<Script>();
    script->entries = {
        {"CURRENT_USER()", Rows{{"root@localhost"}}},
        {"FROM mysql.user", mysqlUsers()},
        // ops has a password but was granted to bob, so it is a role too.
        {"mysql.role_edges",
         Rows{{"dev", "%", "bob", "%"}, {"ops", "%", "bob", "%"}, {"dev", "%", "ghost", "%"}}},
        {"mysql.default_roles", Rows{{"bob", "%", "dev", "%"}}},
    };
    const QList<MySQLAccount> accounts =
        runTask(MySQLAccountLoader::accounts(false, queries(script)));
    // ASSERT rather than EXPECT, because the lines below index into the list and must not run when
    // it is shorter.
    ASSERT_EQ(script->sent.size(), 4);
    EXPECT_EQ(script->sent[0], "SELECT CURRENT_USER()");
    // MySQL's user table has no role flag in this query, so a locked account with an empty
    // authentication string is taken for a role. The closing NULL fills the twelfth column, where
    // the MariaDB rows carry the default role.
    EXPECT_EQ(script->sent[1],
              "SELECT User, Host, plugin, account_locked = 'Y', password_expired = 'Y', "
              "password_lifetime,\n       max_user_connections, max_questions, max_updates, "
              "max_connections,\n       account_locked = 'Y' AND authentication_string = '', "
              "NULL\nFROM mysql.user\nORDER BY User, Host");
    EXPECT_EQ(script->sent[2], "SELECT FROM_USER, FROM_HOST, TO_USER, TO_HOST FROM "
                               "mysql.role_edges ORDER BY FROM_USER, FROM_HOST");
    EXPECT_EQ(script->sent[3], "SELECT USER, HOST, DEFAULT_ROLE_USER, DEFAULT_ROLE_HOST FROM "
                               "mysql.default_roles");
    ASSERT_EQ(accounts.size(), 5);
    // Compared as a whole value, so a field set by mistake fails too. The roles are written as
    // ids, user@host, and come in the order of the edges.
    MySQLAccount bob("bob", "%", "caching_sha2_password");
    bob.passwordLifetime = 90;
    bob.maxUserConnections = 5;
    bob.roles = {"dev@%", "ops@%"};
    bob.defaultRoles = {"dev@%"};
    EXPECT_EQ(accounts[0], bob);
    EXPECT_TRUE(accounts[1].isRole && accounts[1].isLocked && accounts[1].passwordExpired);
    // NULL stays an absent lifetime, while the "0" of ops below stays 0: the first means the
    // server's default, the second never expires.
    EXPECT_FALSE(accounts[1].passwordLifetime);
    EXPECT_TRUE(accounts[2].isBuiltIn());
    // The role flag in the row of ops is "0"; the edge from ops to bob is what makes it a role.
    EXPECT_TRUE(accounts[3].isRole);
    EXPECT_EQ(accounts[3].passwordLifetime, 0);
    EXPECT_EQ(accounts[3].maxQueriesPerHour, 10);
    EXPECT_EQ(accounts[3].maxUpdatesPerHour, 20);
    EXPECT_EQ(accounts[3].maxConnectionsPerHour, 30);
    // CURRENT_USER() gave root@localhost, which matches root by user and host.
    EXPECT_TRUE(accounts[4].isCurrentUser);
    EXPECT_FALSE(accounts[0].isCurrentUser);
}

// Server errors on the two role tables cost the role details, not the list. The first failure must
// not skip the second query either, hence four statements sent.
TEST(MySQLAccountLoader, MySQLWithoutRoleTablesStillListsEveryAccount) {
    auto script = std::make_shared<Script>();
    script->entries = {
        {"CURRENT_USER()", Rows{{"root@localhost"}}},
        {"FROM mysql.user", mysqlUsers()},
        {"mysql.role_edges", serverError("Table 'mysql.role_edges' doesn't exist")},
        {"mysql.default_roles", serverError("Table 'mysql.default_roles' doesn't exist")},
    };
    const QList<MySQLAccount> accounts =
        runTask(MySQLAccountLoader::accounts(false, queries(script)));
    EXPECT_EQ(script->sent.size(), 4) << "the default roles are still asked for";
    ASSERT_EQ(accounts.size(), 5);
    for (const MySQLAccount& account : accounts) {
        EXPECT_TRUE(account.roles.isEmpty() && account.defaultRoles.isEmpty());
        // dev is still a role through its own row, but ops is not, since the edge that would show
        // it cannot be read.
        EXPECT_EQ(account.isRole, account.user == "dev") << account.id().toStdString();
    }
}

// Three statements are enough here, because the default role arrives with the user row instead of
// from a table of its own.
TEST(MySQLAccountLoader, MariaDBReadsRolesMappingAndTheDefaultRoleColumn) {
    auto script = std::make_shared<Script>();
    // The mapping rows cover an account holding a role, a role holding another role (its host is
    // empty), a member that is not among the users, and a NULL role. The last two must leave no
    // trace in the result.
    script->entries = {
        {"CURRENT_USER()", Rows{{"bob@%"}}},
        {"FROM mysql.user u",
         Rows{{"bob", "%", "mysql_native_password", "1", "0", "90", "5", "0", "0", "0", "0",
               "developer"},
              {"developer", "", "", "0", "0", std::nullopt, "0", "0", "0", "0", "1", ""},
              {"root", "localhost", "mysql_native_password", "0", "0", std::nullopt, "0", "0", "0",
               "0", "0", std::nullopt}}},
        {"mysql.roles_mapping", Rows{{"bob", "%", "developer"},
                                     {"developer", "", "other"},
                                     {"nobody", "%", "developer"},
                                     {"root", "localhost", std::nullopt}}},
    };
    const QList<MySQLAccount> accounts =
        runTask(MySQLAccountLoader::accounts(true, queries(script)));
    ASSERT_EQ(script->sent.size(), 3);
    // The prefix is checked rather than the whole text: the lock state is read from the JSON in
    // Priv, where both 1 and true count as locked and a missing value counts as '0'.
    EXPECT_TRUE(script->sent[1].startsWith(
        "SELECT u.User, u.Host, u.plugin, coalesce(JSON_VALUE(g.Priv, '$.account_locked'), '0') "
        "IN ('1', 'true'),\n"));
    EXPECT_EQ(script->sent[2], "SELECT User, Host, Role FROM mysql.roles_mapping ORDER BY Role");
    ASSERT_EQ(accounts.size(), 3);
    EXPECT_TRUE(accounts[0].isCurrentUser && accounts[0].isLocked);
    EXPECT_EQ(accounts[0].roles, QStringList{"developer"});
    EXPECT_EQ(accounts[0].defaultRoles, QStringList{"developer"});
    // A role has an empty host, so its id is the bare name, without "@".
    EXPECT_EQ(accounts[1].id(), "developer");
    EXPECT_TRUE(accounts[1].isRole);
    EXPECT_TRUE(accounts[1].defaultRoles.isEmpty()) << "empty text is no default role";
    EXPECT_EQ(accounts[1].roles, QStringList{"other"});
    EXPECT_TRUE(accounts[2].roles.isEmpty());
}

TEST(MySQLAccountLoader, WithoutRightsTheSignedInAccountIsAllThereIs) {
    auto script = std::make_shared<Script>();
    script->entries = {
        {"CURRENT_USER()", Rows{{"app@10.0.%"}}},
        {"FROM mysql.user", serverError("SELECT command denied to user 'app'@'10.0.0.1'")},
    };
    const QList<MySQLAccount> accounts =
        runTask(MySQLAccountLoader::accounts(true, queries(script)));
    EXPECT_EQ(script->sent.size(), 2) << "no role statement runs";
    // The plugin stays empty, since CURRENT_USER() does not tell it.
    MySQLAccount own("app", "10.0.%", "");
    own.isCurrentUser = true;
    EXPECT_EQ(accounts, QList<MySQLAccount>{own});

    // A failure that is not the server's, or a current user without "@", is thrown.
    for (const auto& [current, error] :
         {std::pair{QString("app@%"), PGError(PGError::Kind::connectionLost, "Not connected")},
          std::pair{QString("app"), serverError("denied")}}) {
        // In the second case the denial alone would lead to the fallback, but "app" has no "@" to
        // split user from host at, so there is no account to build.
        auto failing = std::make_shared<Script>();
        failing->entries = {{"CURRENT_USER()", Rows{{current}}}, {"FROM mysql.user", error}};
        EXPECT_THROW(runTask(MySQLAccountLoader::accounts(false, queries(failing))), PGError);
    }
}

// Rows that share a level become one grant: SELECT and INSERT on shop merge, and one YES makes the
// whole grant grantable. USAGE and the NULL privilege of zoo yield no grant. Column rows merge by
// their column list, so (a,b) and (a) on the same table stay two grants.
TEST(MySQLAccountLoader, GrantsFoldRowsByLevel) {
    auto script = std::make_shared<Script>();
    script->entries = {
        {"USER_PRIVILEGES", Rows{{"USAGE", "NO"}}},
        {"SCHEMA_PRIVILEGES",
         Rows{{"shop", "SELECT", "NO"}, {"shop", "INSERT", "YES"}, {"zoo", std::nullopt, "NO"}}},
        {"TABLE_PRIVILEGES", Rows{{"shop", "orders", "UPDATE", "NO"}}},
        {"COLUMN_PRIVILEGES",
         Rows{{"shop", "orders", "SELECT", "NO", "a,b"}, {"shop", "orders", "UPDATE", "NO", "a"}}},
    };
    const MySQLAccount bob("bob", "%", "");
    const QList<MySQLGrant> grants =
        runTask(MySQLAccountLoader::grants(bob, queries(script), false));
    ASSERT_EQ(script->sent.size(), 4);
    // GRANTEE stores the quotes as part of its text, 'bob'@'%', so inside an SQL literal each of
    // them is doubled.
    EXPECT_EQ(script->sent[0],
              "SELECT PRIVILEGE_TYPE, IS_GRANTABLE FROM "
              "information_schema.USER_PRIVILEGES WHERE GRANTEE = '''bob''@''%'''");
    EXPECT_EQ(script->sent[1], "SELECT TABLE_SCHEMA, PRIVILEGE_TYPE, IS_GRANTABLE FROM "
                               "information_schema.SCHEMA_PRIVILEGES\nWHERE GRANTEE = "
                               "'''bob''@''%''' ORDER BY TABLE_SCHEMA");
    // The grouping gives one row per privilege, with its columns in one cell such as "a,b", which
    // the loader splits.
    EXPECT_TRUE(script->sent[3].endsWith(
        "'''bob''@''%'''\nGROUP BY TABLE_SCHEMA, TABLE_NAME, PRIVILEGE_TYPE, IS_GRANTABLE\n"
        "ORDER BY TABLE_SCHEMA, TABLE_NAME"));
    using Level = MySQLGrant::Level;
    EXPECT_EQ(grants,
              (QList<MySQLGrant>{
                  MySQLGrant(Level::database("shop"), {"SELECT", "INSERT"}, true),
                  MySQLGrant(Level::table("shop", "orders"), {"UPDATE"}, false),
                  MySQLGrant(Level::columns("shop", "orders", {"a", "b"}), {"SELECT"}, false),
                  MySQLGrant(Level::columns("shop", "orders", {"a"}), {"UPDATE"}, false),
              }));
}

// The server sorts by schema only, so one schema's privileges can come in any order: a
// grant lists them in the servers' own order every time, unknown ones after as they came.
TEST(MySQLAccountLoader, AGrantListsItsPrivilegesInTheServersOrderWhateverOrderTheyCameIn) {
    auto script = std::make_shared<Script>();
    script->entries = {
        {"USER_PRIVILEGES", Rows{{"SUPER", "NO"},
                                 {"XA_RECOVER_ADMIN", "NO"},
                                 {"RELOAD", "NO"},
                                 {"APPLICATION_PASSWORD_ADMIN", "NO"}}},
        {"SCHEMA_PRIVILEGES", Rows{{"shop", "INSERT", "YES"}, {"shop", "SELECT", "NO"}}},
        {"TABLE_PRIVILEGES", Rows{}},
        {"COLUMN_PRIVILEGES", Rows{}},
    };
    const QList<MySQLGrant> grants =
        runTask(MySQLAccountLoader::grants(MySQLAccount("bob", "%", ""), queries(script), false));
    using Level = MySQLGrant::Level;
    // RELOAD moves ahead of SUPER, while XA_RECOVER_ADMIN and APPLICATION_PASSWORD_ADMIN keep the
    // order they arrived in. For shop the YES comes first and the later NO must not undo it.
    EXPECT_EQ(grants,
              (QList<MySQLGrant>{
                  MySQLGrant(Level::server(),
                             {"RELOAD", "SUPER", "XA_RECOVER_ADMIN", "APPLICATION_PASSWORD_ADMIN"},
                             false),
                  MySQLGrant(Level::database("shop"), {"SELECT", "INSERT"}, true),
              }));
}

// The literal depends on two things: an empty host still gets its pair of quotes, and a backslash
// is written according to the sql_mode.
TEST(MySQLAccountLoader, GranteeLiteralsForRolesAndBackslashModes) {
    const MySQLAccount role("developer", "", "");
    EXPECT_TRUE(MySQLAccountLoader::grantStatements(role, false)
                    .first()
                    .endsWith("GRANTEE = '''developer''@'''''"));
    // The user is a\b, with one backslash. It is doubled when the server treats backslashes as
    // escapes, and kept single under NO_BACKSLASH_ESCAPES, where a doubled one would name another
    // user.
    const MySQLAccount odd("a\\b", "%", "");
    EXPECT_TRUE(
        MySQLAccountLoader::grantStatements(odd, false).first().endsWith("'''a\\\\b''@''%'''"));
    EXPECT_TRUE(
        MySQLAccountLoader::grantStatements(odd, true).first().endsWith("'''a\\b''@''%'''"));

    // Unlike the account list, a denied statement here fails the load, so a partial list of grants
    // is never returned as if it were whole. The third and fourth statements are not sent.
    auto script = std::make_shared<Script>();
    script->entries = {{"USER_PRIVILEGES", Rows{}}, {"SCHEMA_PRIVILEGES", serverError("denied")}};
    EXPECT_THROW(runTask(MySQLAccountLoader::grants(role, queries(script), false)), PGError);
    EXPECT_EQ(script->sent.size(), 2) << "a failing statement stops the load";
}
