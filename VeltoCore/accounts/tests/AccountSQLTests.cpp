// The account statements as tables of cases: each row names the builder call and the
// exact statements, for both flavours and both literal modes.

#include "VeltoCore/accounts/MySQLAccountSQL.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
namespace S = velto::MySQLAccountSQL;

namespace {

// Each row holds a callable rather than a ready list, so the builder runs inside check, under that
// row's trace name. The rows that capture by reference read locals of the test, which still exist
// because check calls them before the test returns.
struct Case {
    const char* name;
    std::function<QStringList()> build;
    // Compared as a whole list, so order and number count too: a statement too many fails the row,
    // and an empty list demands that nothing would be run.
    QStringList expected;
};

// Runs the rows in order and goes on after a mismatch, since EXPECT_EQ records the failure without
// leaving the loop; the trace name tells which row it was.
void check(const std::vector<Case>& cases) {
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.build(), row.expected);
    }
}

// Gives a fresh account per call, so a test can change one field of its copy to stand for the
// stored state. The other fields keep their defaults, which have to agree with default Options:
// the "nothing changed" row of the alter test rests on that.
MySQLAccount bob() {
    return MySQLAccount("bob", "%", "mysql_native_password");
}

// Sets the password alone. It is optional in Options, and leaving it unset is what keeps
// IDENTIFIED BY out of a statement, as the "defaults" row shows.
S::Options withPassword(QString password) {
    S::Options options;
    options.password = std::move(password);
    return options;
}

} // namespace

// After the options and roles, create takes four flags: role instead of user, MariaDB, masked
// password, and NO_BACKSLASH_ESCAPES. The clauses come in a fixed order: password, connection
// limit, expiry, lock. A role takes none of them: the "MySQL role" row passes limits and a role to
// grant, yet expects a lone CREATE ROLE. A MariaDB role is written without a host, in backticks
// only when the name needs them, as web-team does for its hyphen.
TEST(MySQLAccountSQL, CreateStatements) {
    S::Options limits;
    limits.maxUserConnections = 5;
    limits.lifetime = MySQLPasswordLifetime::ofDays(90);
    limits.locked = true;
    // Copied from limits, as serverDefault is below, so these rows differ from "limit, days,
    // locked" in the expiry clause alone.
    S::Options never = limits;
    never.lifetime = MySQLPasswordLifetime::never();
    S::Options serverDefault = limits;
    serverDefault.lifetime = MySQLPasswordLifetime::serverDefault();
    S::Options expire;
    // Separate from the lifetime: it adds an ALTER USER of its own after CREATE USER and ahead of
    // the role grants, instead of a clause inside CREATE USER.
    expire.expireNow = true;
    // In C++ source this is five characters: p, a quote, w, one backslash, x. Together they cover
    // both characters that need care inside a SQL literal.
    S::Options editor = withPassword("p'w\\x");
    editor.maxUserConnections = 5;
    editor.lifetime = MySQLPasswordLifetime::ofDays(90);
    editor.locked = true;
    // The mask carries its own quotes, so it replaces a whole literal. Its length is fixed: the
    // one-character password x and the five-character one in editor both show eight dots, so a
    // preview does not reveal the length.
    const QString mask = QString::fromUtf8("'••••••••'");
    check({
        {"defaults",
         [] { return S::create("bob", "%", {}, {}, false, false, false, false); },
         {"CREATE USER 'bob'@'%'"}},
        {"password masked",
         [] { return S::create("bob", "%", withPassword("x"), {}, false, true, true, false); },
         {"CREATE USER 'bob'@'%' IDENTIFIED BY " + mask}},
        {"password as a literal",
         [] {
             // With backslash escapes on, both the quote and the backslash are doubled, giving
             // 'p''w\\x' on the wire, which is four backslashes in the C++ literal. The
             // NO_BACKSLASH_ESCAPES row doubles the quote only, because there a backslash is an
             // ordinary character.
             return S::create("bob", "%", withPassword("p'w\\x"), {}, false, true, false, false);
         },
         {"CREATE USER 'bob'@'%' IDENTIFIED BY 'p''w\\\\x'"}},
        {"password under NO_BACKSLASH_ESCAPES",
         [] { return S::create("bob", "%", withPassword("p'w\\x"), {}, false, true, false, true); },
         {"CREATE USER 'bob'@'%' IDENTIFIED BY 'p''w\\x'"}},
        {"limit, days, locked",
         [&] { return S::create("bob", "%", limits, {}, false, true, false, false); },
         {"CREATE USER 'bob'@'%' WITH MAX_USER_CONNECTIONS 5 PASSWORD EXPIRE INTERVAL 90 DAY "
          "ACCOUNT LOCK"}},
        {"the editor's preview",
         [&] { return S::create("bob", "%", editor, {}, false, true, true, false); },
         {"CREATE USER 'bob'@'%' IDENTIFIED BY " + mask +
          " WITH MAX_USER_CONNECTIONS 5 PASSWORD EXPIRE INTERVAL 90 DAY ACCOUNT LOCK"}},
        {"never",
         [&] { return S::create("bob", "%", never, {}, false, false, false, false); },
         {"CREATE USER 'bob'@'%' WITH MAX_USER_CONNECTIONS 5 PASSWORD EXPIRE NEVER ACCOUNT LOCK"}},
        {"server default writes no expiry",
         [&] { return S::create("bob", "%", serverDefault, {}, false, false, false, false); },
         {"CREATE USER 'bob'@'%' WITH MAX_USER_CONNECTIONS 5 ACCOUNT LOCK"}},
        {"MySQL roles",
         [] {
             // Role ids have the form name@host here. Each is split, quoted and granted by its own
             // statement, and one SET DEFAULT ROLE then names them all; it comes last because a
             // role must be granted before it can be a default.
             return S::create("bob", "%", {}, {"dev@%", "ro@%"}, false, false, false, false);
         },
         {"CREATE USER 'bob'@'%'", "GRANT 'dev'@'%' TO 'bob'@'%'", "GRANT 'ro'@'%' TO 'bob'@'%'",
          "SET DEFAULT ROLE 'dev'@'%', 'ro'@'%' TO 'bob'@'%'"}},
        {"MariaDB roles",
         [] {
             // MariaDB keeps one default role per account, so both roles are granted but only the
             // first, dev, becomes the default. The syntax differs as well: bare role names, and
             // FOR in place of TO.
             return S::create("bob", "%", {}, {"dev", "ro"}, false, true, false, false);
         },
         {"CREATE USER 'bob'@'%'", "GRANT dev TO 'bob'@'%'", "GRANT ro TO 'bob'@'%'",
          "SET DEFAULT ROLE dev FOR 'bob'@'%'"}},
        {"expire now before the grants",
         [&] { return S::create("bob", "%", expire, {"dev"}, false, true, false, false); },
         {"CREATE USER 'bob'@'%'", "ALTER USER 'bob'@'%' PASSWORD EXPIRE", "GRANT dev TO 'bob'@'%'",
          "SET DEFAULT ROLE dev FOR 'bob'@'%'"}},
        {"MySQL role",
         [&] { return S::create("developer", "%", limits, {"x"}, true, false, false, false); },
         {"CREATE ROLE 'developer'@'%'"}},
        {"MariaDB role",
         [] { return S::create("developer", "", {}, {}, true, true, false, false); },
         {"CREATE ROLE developer"}},
        {"MariaDB role needing backticks",
         [] { return S::create("web-team", "", {}, {}, true, true, false, false); },
         {"CREATE ROLE `web-team`"}},
        {"quote and backslash in names",
         [] { return S::create("O'Brien", "a\\b", {}, {}, false, false, false, false); },
         {"CREATE USER 'O''Brien'@'a\\\\b'"}},
    });
}

// alter compares the stored account with the wanted user, host and options and writes the
// differences only. The options are the full wanted state, not a patch, so a default value can
// itself be a change.
TEST(MySQLAccountSQL, AlterStatements) {
    MySQLAccount locked = bob();
    locked.isLocked = true;
    // Default options mean not locked, which against a locked account gives ACCOUNT UNLOCK.
    S::Options unlocked;
    MySQLAccount limited = bob();
    // Stored 5 against the default 0: the 0 has to be written out, since leaving the clause away
    // would keep the limit of 5.
    limited.maxUserConnections = 5;
    MySQLAccount neverExpires = bob();
    // A stored 0 stands for a password that does not expire, so wanting the server default is a
    // change and needs PASSWORD EXPIRE DEFAULT.
    neverExpires.passwordLifetime = 0;
    MySQLAccount defaultLifetime = bob();
    // A stored -1 stands for the server default, which default options also ask for, so no
    // statement results.
    defaultLifetime.passwordLifetime = -1;
    MySQLAccount expired = bob();
    // Expiring a password that is already expired changes nothing, so expireNow gives no statement
    // for this account.
    expired.passwordExpired = true;
    S::Options expireNow;
    expireNow.expireNow = true;
    S::Options ten;
    // Joined with a new host in the "rename last" row: ALTER USER names 'bob'@'%', which exists
    // only until RENAME USER has run, so the rename has to follow it.
    ten.maxUserConnections = 10;
    check({
        {"nothing changed", [] { return S::alter(bob(), "bob", "%", {}, false, false); }, {}},
        {"unlock",
         [&] { return S::alter(locked, "bob", "%", unlocked, false, false); },
         {"ALTER USER 'bob'@'%' ACCOUNT UNLOCK"}},
        {"limit to 0",
         [&] { return S::alter(limited, "bob", "%", {}, false, false); },
         {"ALTER USER 'bob'@'%' WITH MAX_USER_CONNECTIONS 0"}},
        {"stored -1 and default",
         [&] { return S::alter(defaultLifetime, "bob", "%", {}, false, false); },
         {}},
        {"stored 0 and default",
         [&] { return S::alter(neverExpires, "bob", "%", {}, false, false); },
         {"ALTER USER 'bob'@'%' PASSWORD EXPIRE DEFAULT"}},
        {"expire an expired password",
         [&] { return S::alter(expired, "bob", "%", expireNow, false, false); },
         {}},
        {"expire now",
         [&] { return S::alter(bob(), "bob", "%", expireNow, false, false); },
         {"ALTER USER 'bob'@'%' PASSWORD EXPIRE"}},
        {"password masked",
         [] { return S::alter(bob(), "bob", "%", withPassword("s"), true, false); },
         {QString::fromUtf8("ALTER USER 'bob'@'%' IDENTIFIED BY '••••••••'")}},
        {"rename last",
         [&] { return S::alter(bob(), "bob", "localhost", ten, false, false); },
         {"ALTER USER 'bob'@'%' WITH MAX_USER_CONNECTIONS 10",
          "RENAME USER 'bob'@'%' TO 'bob'@'localhost'"}},
    });
}

// These builders work from a stored account or grant instead of options. Those that return one
// string are wrapped in a QStringList to fit the table.
TEST(MySQLAccountSQL, DropGrantRevokeAndRoles) {
    MySQLAccount developer("developer", "", "");
    // drop picks DROP ROLE or DROP USER from this flag, and the empty host leaves the role's bare
    // name.
    developer.isRole = true;
    MySQLAccount withDefault = bob();
    // SET DEFAULT ROLE replaces the whole list in MySQL, so granting dev must repeat ro in front
    // of it, or ro would stop being a default.
    withDefault.defaultRoles = {"ro@%"};
    MySQLAccount mariaWithDefault = bob();
    // With its single default already taken by ro, the MariaDB account gets the GRANT alone; a SET
    // DEFAULT ROLE would push ro out.
    mariaWithDefault.defaultRoles = {"ro"};
    // The columns go in parentheses after the privilege, SELECT (a, b). The grant option is
    // revoked by a second statement that names the table without columns.
    const MySQLGrant columns(MySQLGrant::Level::columns("shop", "orders", {"a", "b"}), {"SELECT"},
                             true);
    const MySQLGrant shop(MySQLGrant::Level::database("shop"), {"SELECT", "INSERT"}, true);
    check({
        {"drop a MariaDB role",
         [&] { return QStringList{S::drop(developer, false)}; },
         {"DROP ROLE developer"}},
        {"drop a user", [] { return QStringList{S::drop(bob(), false)}; }, {"DROP USER 'bob'@'%'"}},
        {"grant with option",
         [] {
             // The flag after the account adds WITH GRANT OPTION. An empty privilege list still
             // yields text for the preview, whereas revoke with an empty list and no grant option
             // yields no statement.
             return QStringList{S::grant({"SELECT", "INSERT"}, "shop.*", bob(), true, false)};
         },
         {"GRANT SELECT, INSERT ON shop.* TO 'bob'@'%' WITH GRANT OPTION"}},
        {"grant preview without privileges",
         [] { return QStringList{S::grant({}, "*.*", bob(), false, false)}; },
         {"GRANT  ON *.* TO 'bob'@'%'"}},
        {"revoke columns",
         [&] { return S::revoke(columns, bob(), false); },
         {"REVOKE SELECT (a, b) ON shop.orders FROM 'bob'@'%'",
          "REVOKE GRANT OPTION ON shop.orders FROM 'bob'@'%'"}},
        {"revoke a database grant",
         [&] { return S::revoke(shop, bob(), false); },
         {"REVOKE SELECT, INSERT ON shop.* FROM 'bob'@'%'",
          "REVOKE GRANT OPTION ON shop.* FROM 'bob'@'%'"}},
        {"revoke nothing",
         [] { return S::revoke(MySQLGrant(MySQLGrant::Level::server(), {}, false), bob(), false); },
         {}},
        {"grant a MySQL role",
         [&] { return S::grantRole("dev@%", withDefault, false, false); },
         {"GRANT 'dev'@'%' TO 'bob'@'%'", "SET DEFAULT ROLE 'ro'@'%', 'dev'@'%' TO 'bob'@'%'"}},
        {"grant a MariaDB role",
         [] { return S::grantRole("developer", bob(), true, false); },
         {"GRANT developer TO 'bob'@'%'", "SET DEFAULT ROLE developer FOR 'bob'@'%'"}},
        {"MariaDB keeps its default role",
         [&] { return S::grantRole("developer", mariaWithDefault, true, false); },
         {"GRANT developer TO 'bob'@'%'"}},
        {"revoke a role",
         [] { return QStringList{S::revokeRole("dev@%", bob(), false)}; },
         {"REVOKE 'dev'@'%' FROM 'bob'@'%'"}},
        {"all roles at sign-in",
         [] { return QStringList{S::setDefaultRoleAll(bob(), false)}; },
         {"SET DEFAULT ROLE ALL TO 'bob'@'%'"}},
        {"role name split at the last @",
         [] {
             // Splitting at the first @ would give user a and host b@%; the last one gives a@b and
             // %. accountName keeps an empty host as @'' where a MariaDB role would be written
             // bare.
             return QStringList{S::roleName("a@b@%", false), S::accountName("r", "", false)};
         },
         {"'a@b'@'%'", "'r'@''"}},
    });
}

// A failing statement's server message quotes the statement; the password in it must read
// as the mask, also where the server cut the excerpt inside the literal.
TEST(MySQLAccountSQL, MaskingPasswordsInServerTexts) {
    const QString mask = QString::fromUtf8("'••••••••'");
    // maskingPasswords is handed the statements and not the password, so it has to find the
    // literals in them; a real builder result keeps the test tied to the way they are written.
    const QStringList statements =
        S::create("bob", "%", withPassword("p'w\\x-secret"), {}, false, true, false, false);
    const QString literal = "'p''w\\\\x-secret'";
    // Stops here if the builder writes the literal differently, as the rows below would then look
    // for text that no statement holds.
    ASSERT_TRUE(statements.first().contains(literal));
    struct Row {
        const char* name;
        QString text;
        QString expected;
    };
    // In the cut rows the excerpt ends before the literal's closing quote. The quote that follows
    // belongs to the server's near '...' and has to stay, which is why a lone quote comes after
    // the mask. The last row has quoted names but no password, and must come back unchanged.
    const Row rows[] = {
        {"whole literal", "near 'IDENTIFIED BY " + literal + " ACCOUNT' at line 1",
         "near 'IDENTIFIED BY " + mask + " ACCOUNT' at line 1"},
        {"excerpt starting at the literal", "near " + literal + " WITH' at line 1",
         "near " + mask + " WITH' at line 1"},
        {"cut inside the literal", "near 'bob'@'%' IDENTIFIED BY 'p''w\\\\x-se' at line 1",
         "near 'bob'@'%' IDENTIFIED BY " + mask + "' at line 1"},
        {"excerpt cut inside the literal", "near ''p''w\\\\x-s' at line 1",
         "near '" + mask + "' at line 1"},
        {"nothing to mask", "Operation CREATE USER failed for 'bob'@'%'",
         "Operation CREATE USER failed for 'bob'@'%'"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(S::maskingPasswords(row.text, statements, false), row.expected);
    }
    // Without backslash escapes the literal ends at the first lone quote.
    const QStringList plain =
        S::create("bob", "%", withPassword("a\\'b"), {}, false, true, false, true);
    // The password is a, backslash, quote, b, written as 'a\''b'. Read with backslash escapes, the
    // literal would end before b and leave b' in the text; read in its own mode, the whole of it
    // is masked.
    EXPECT_EQ(S::maskingPasswords(plain.first(), plain, true),
              "CREATE USER 'bob'@'%' IDENTIFIED BY " + mask);
    // A server that read the literal in the other mode cut it short and quoted the rest of
    // the password back in its syntax error.
    const QStringList stale =
        S::create("bob", "%", withPassword("pw\\' garbage"), {}, false, true, false, true);
    // The statement holds 'pw\'' garbage'. With escapes on, the server takes \' as a quote and the
    // next quote as the end, so its excerpt starts at garbage. That is only the tail of the
    // literal, and it must be masked as well.
    EXPECT_EQ(S::maskingPasswords("You have an error in your SQL syntax; check the manual "
                                  "near 'garbage'' at line 1",
                                  stale, true),
              "You have an error in your SQL syntax; check the manual near '" + mask +
                  "' at line 1");
    // The literal as the other mode writes it is masked as well.
    EXPECT_EQ(S::maskingPasswords("near 'IDENTIFIED BY 'pw\\\\'' garbage''", stale, true),
              "near 'IDENTIFIED BY " + mask + "'");
}

// rewrittenFor takes the mode a statement was written in, then the mode it is wanted in; true
// means NO_BACKSLASH_ESCAPES.
TEST(MySQLAccountSQL, StatementsRewrittenForTheOtherMode) {
    // Written as 'a\\b''c' with escapes and 'a\b''c' without. Quotes are doubled in both modes, so
    // only the backslash differs, and o'k reads the same in both.
    const QString password = "a\\b'c";
    const QStringList escaped =
        S::create("o'k", "%", withPassword(password), {}, false, true, false, false);
    const QStringList doubled =
        S::create("o'k", "%", withPassword(password), {}, false, true, false, true);
    // If the two were equal, a function that returned its input untouched would pass the checks
    // below.
    ASSERT_NE(escaped, doubled);
    EXPECT_EQ(S::rewrittenFor(escaped.first(), false, true), doubled.first());
    EXPECT_EQ(S::rewrittenFor(doubled.first(), true, false), escaped.first());
    EXPECT_EQ(S::rewrittenFor(escaped.first(), false, false), escaped.first());
    // Identifiers keep their text, quotes and backslashes included.
    const QString grant = "GRANT `ro``le\\x` TO 'b\\\\c'@'%'";
    // Inside backticks a backslash is plain text in either mode, so only the quoted user name
    // changes, from two backslashes to one.
    EXPECT_EQ(S::rewrittenFor(grant, false, true), "GRANT `ro``le\\x` TO 'b\\c'@'%'");
}
