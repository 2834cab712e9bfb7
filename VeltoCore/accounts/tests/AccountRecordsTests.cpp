// The account, grant and lifetime values: ids, built-in names, grant targets and the
// stored-lifetime reading.

#include "VeltoCore/accounts/MySQLAccount.h"
#include "VeltoCore/accounts/MySQLAccountSQL.h"
#include "VeltoCore/accounts/MySQLGrant.h"
#include "VeltoCore/accounts/MySQLPasswordLifetime.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velto;

// The id joins user and host with "@", or is the bare user when the host is empty, as it is for a
// MariaDB role.
TEST(MySQLAccountRecord, IdAndBuiltInNames) {
    EXPECT_EQ(MySQLAccount("bob", "%", "").id(), "bob@%");
    EXPECT_EQ(MySQLAccount("developer", "", "").id(), "developer");
    for (const char* name : {"mysql.sys", "mysql.session", "mariadb.sys"}) {
        EXPECT_TRUE(MySQLAccount(name, "localhost", "").isBuiltIn()) << name;
    }
    // Near misses: no dot after mysql, another letter case, and a longer name than mariadb.sys.
    // Built-in names match case and all.
    for (const char* name : {"mysqlx", "MySQL.sys", "mariadb.sys2", "root"}) {
        EXPECT_FALSE(MySQLAccount(name, "localhost", "").isBuiltIn()) << name;
    }
    const MySQLAccount plain("bob", "%", "mysql_native_password");
    EXPECT_FALSE(plain.isLocked || plain.passwordExpired || plain.isRole || plain.isCurrentUser);
    EXPECT_FALSE(plain.passwordLifetime);
    EXPECT_EQ(plain.maxUserConnections + plain.maxQueriesPerHour + plain.maxUpdatesPerHour +
                  plain.maxConnectionsPerHour,
              0);
    MySQLAccount changed = plain;
    changed.defaultRoles << "dev";
    EXPECT_NE(changed, plain);
    // The set needs hash and equality to agree: the two equal copies collapse into one, and the
    // copy with a default role stays apart.
    EXPECT_EQ(QSet<MySQLAccount>({plain, plain, changed}).size(), 2);
}

// Plain names stay bare, while a hyphen or a reserved word such as order brings backticks.
TEST(MySQLGrantRecord, TargetsQuoteNamesForMySQL) {
    using Level = MySQLGrant::Level;
    EXPECT_EQ(Level::server().target(), "*.*");
    EXPECT_EQ(Level::database("shop").target(), "shop.*");
    EXPECT_EQ(Level::database("my-db").target(), "`my-db`.*");
    EXPECT_EQ(Level::table("shop", "order").target(), "shop.`order`");
    // Same target as the table level, because the columns are no part of the object a GRANT names.
    EXPECT_EQ(Level::columns("shop", "order", {"a"}).target(), "shop.`order`");
    // Column order is part of a level's identity, and a column level with no columns is still not
    // a table level.
    EXPECT_NE(Level::columns("shop", "t", {"a", "b"}), Level::columns("shop", "t", {"b", "a"}));
    EXPECT_NE(Level::table("shop", "t"), Level::columns("shop", "t", {}));

    const MySQLGrant grantable(Level::database("shop"), {"SELECT"}, true);
    MySQLGrant plain = grantable;
    plain.isGrantable = false;
    EXPECT_NE(grantable.id(), plain.id());
    // SELECT and INSERT give the same id here, so an id cannot stand in for comparing two grants.
    EXPECT_EQ(grantable.id(), MySQLGrant(Level::database("shop"), {"INSERT"}, true).id());
    // Joined without quotes, both would read a.b.c; quoting the name that holds the dot gives
    // a.`b.c` and `a.b`.c.
    EXPECT_NE(MySQLGrant(Level::table("a", "b.c"), {}, false).id(),
              MySQLGrant(Level::table("a.b", "c"), {}, false).id());
}

// Sizes and a few neighbours pin the order. TRIGGER comes after SHOW VIEW in the database list but
// before CREATE VIEW in the table list, so neither list can be derived by filtering the other.
TEST(MySQLGrantRecord, OfferedPrivilegeLists) {
    EXPECT_EQ(MySQLGrant::databasePrivileges().size(), 18);
    EXPECT_EQ(MySQLGrant::serverOnlyPrivileges().size(), 6);
    EXPECT_EQ(MySQLGrant::tablePrivileges().size(), 12);
    EXPECT_EQ(MySQLGrant::databasePrivileges().indexOf("TRIGGER"),
              MySQLGrant::databasePrivileges().indexOf("SHOW VIEW") + 1);
    EXPECT_EQ(MySQLGrant::tablePrivileges().indexOf("TRIGGER") + 1,
              MySQLGrant::tablePrivileges().indexOf("CREATE VIEW"));
    EXPECT_EQ(MySQLGrant::databasePrivileges().last(), "EVENT");
    EXPECT_EQ(MySQLGrant::serverOnlyPrivileges().last(), "REPLICATION SLAVE");
}

// Covers each side of zero: absent and -1 are the default, 0 is never, and 90 is a count of days.
TEST(MySQLPasswordLifetimeRecord, StoredLifetimesAndClauses) {
    EXPECT_EQ(MySQLPasswordLifetime::fromStored(std::nullopt),
              MySQLPasswordLifetime::serverDefault());
    EXPECT_EQ(MySQLPasswordLifetime::fromStored(-1), MySQLPasswordLifetime::serverDefault());
    EXPECT_EQ(MySQLPasswordLifetime::fromStored(0), MySQLPasswordLifetime::never());
    EXPECT_EQ(MySQLPasswordLifetime::fromStored(90), MySQLPasswordLifetime::ofDays(90));
    EXPECT_EQ(MySQLPasswordLifetime::serverDefault().clause(), "PASSWORD EXPIRE DEFAULT");
    EXPECT_EQ(MySQLPasswordLifetime::never().clause(), "PASSWORD EXPIRE NEVER");
    EXPECT_EQ(MySQLPasswordLifetime::ofDays(90).clause(), "PASSWORD EXPIRE INTERVAL 90 DAY");
    // Untouched options ask for nothing special: no password, no forced expiry, no lock, the
    // default lifetime and a connection limit of 0.
    const MySQLAccountSQL::Options defaults;
    EXPECT_FALSE(defaults.password || defaults.expireNow || defaults.locked);
    EXPECT_EQ(defaults.lifetime, MySQLPasswordLifetime::serverDefault());
    EXPECT_EQ(defaults.maxUserConnections, 0);
}
