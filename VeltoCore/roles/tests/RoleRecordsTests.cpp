// The role records read from rows of the two fixed queries, with exact cell texts.

#include "VeltoCore/roles/DatabaseRole.h"
#include "VeltoCore/roles/RolePrivilege.h"

#include "ClientCore/PGResult.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

using Cell = PGCellText;

// Builds a result as a query would return it, with placeholder column names c0, c1 and so on. The
// cells therefore have to stand in the order of the query's select list.
PGStatementResult rows(int columnCount, const QList<QList<Cell>>& cells) {
    QList<PGColumn> columns;
    for (int i = 0; i < columnCount; ++i) {
        columns.append(PGColumn(QString("c%1").arg(i)));
    }
    QList<PGResultRef> chunks;
    // No rows means no chunk at all, while the columns are still reported.
    if (!cells.isEmpty()) {
        chunks.append(PGResult::fromRows(columns, cells));
    }
    return PGStatementResult(columns, chunks, std::nullopt);
}

// A plain role row in which only the cells under test vary. The fourteen cells follow the role
// query: oid, name, login, superuser, create database, create role, inherit, replication, bypass
// row security, connection limit, expiry, memberships, comment and current user.
QList<Cell> roleRow(const char* name, Cell validUntil, Cell memberOf, Cell login = "t") {
    return {"16384", name, login, "f",        "f",      "f",          "t",
            "f",     "f",  "5",   validUntil, memberOf, std::nullopt, "f"};
}

} // namespace

// The first row fills every column, the next two vary the expiry, membership and login cells, and
// the last is null or malformed almost throughout. Reading must give a usable record for each of
// them.
TEST(RoleRecords, RoleRowsReadEveryColumnAndForgiveOddCells) {
    const PGStatementResult result =
        rows(14, {{"16384", "alice", "t", "t", "t", "t", "f", "t", "t", "5", "1767225600.25",
                   "[\"readers\",null,\"writers\"]", "Reports", "t"},
                  roleRow("never", std::nullopt, std::nullopt),
                  roleRow("spaced", " 1767225600", "[]", "true"),
                  {"x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt, "many", "soon", "{", std::nullopt,
                   std::nullopt}});
    const DatabaseRole alice = DatabaseRole::fromRow(result, 0);
    EXPECT_EQ(alice.oid, 16384u);
    EXPECT_EQ(alice.name(), "alice");
    EXPECT_TRUE(alice.attributes.canLogin && alice.attributes.isSuperuser &&
                alice.attributes.canCreateDatabase && alice.attributes.canCreateRole);
    // The one "f" among the first row's flags, so a reader that mixed up neighbouring columns
    // would fail here.
    EXPECT_FALSE(alice.attributes.inherits);
    EXPECT_TRUE(alice.attributes.isReplication && alice.attributes.bypassesRowSecurity);
    EXPECT_EQ(alice.attributes.connectionLimit, 5);
    ASSERT_TRUE(alice.attributes.validUntil);
    // The cell holds seconds since the epoch with a fraction: 1767225600.25 s is 1767225600250 ms,
    // so the quarter second must survive.
    EXPECT_EQ(alice.attributes.validUntil->toMSecsSinceEpoch(), 1767225600250);
    // The null inside the JSON array is skipped and does not become an empty group name.
    EXPECT_EQ(alice.memberOf, QStringList({"readers", "writers"}));
    EXPECT_EQ(alice.comment, QString("Reports"));
    EXPECT_TRUE(alice.isCurrentUser);

    const DatabaseRole never = DatabaseRole::fromRow(result, 1);
    // A null expiry cell means the role never expires, and a null membership cell reads as an
    // empty list.
    EXPECT_FALSE(never.attributes.validUntil);
    EXPECT_TRUE(never.memberOf.isEmpty());
    EXPECT_FALSE(never.comment);

    // A number with a leading blank is not a number here; only "t" is true.
    const DatabaseRole spaced = DatabaseRole::fromRow(result, 2);
    EXPECT_FALSE(spaced.attributes.validUntil);
    EXPECT_FALSE(spaced.attributes.canLogin);

    // Each unreadable cell falls back on its own: oid "x" to 0, limit "many" to -1 for unlimited,
    // expiry "soon" to none, and the broken JSON "{" to no groups.
    const DatabaseRole odd = DatabaseRole::fromRow(result, 3);
    EXPECT_EQ(odd.oid, 0u);
    EXPECT_EQ(odd.name(), "");
    // A null flag reads as false even for inherit, although a newly constructed RoleAttributes
    // starts with it on.
    EXPECT_FALSE(odd.attributes.inherits);
    EXPECT_EQ(odd.attributes.connectionLimit, -1);
    EXPECT_FALSE(odd.attributes.validUntil);
    EXPECT_TRUE(odd.memberOf.isEmpty());
}

TEST(RoleRecords, BuiltInIsThePrefixAloneAndDescriptionsAreFixed) {
    // The rows probe the edges of the prefix "pg_": the bare prefix counts, "pgadmin" lacks the
    // underscore, and "app_pg_x" has it in the wrong place.
    struct Row {
        const char* name;
        bool builtIn;
    } table[] = {{"pg_monitor", true}, {"pgadmin", false}, {"pg_", true}, {"app_pg_x", false}};
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        DatabaseRole role;
        role.attributes.name = row.name;
        EXPECT_EQ(role.isBuiltIn(), row.builtIn);
    }
    EXPECT_EQ(DatabaseRole::predefinedDescriptions().size(), 14);
    EXPECT_EQ(DatabaseRole::predefinedDescriptions().value("pg_monitor"),
              "Read monitoring views and functions");
    // A role can be built in by its name and still have no description, so callers cannot take an
    // entry for granted.
    EXPECT_FALSE(DatabaseRole::predefinedDescriptions().contains("pg_database_owner"));
    // RoleSQL::attributeClauses compares a new role with these defaults. If one changed here,
    // CREATE ROLE would silently gain or lose a clause.
    const RoleAttributes fresh("x");
    EXPECT_TRUE(fresh.inherits);
    EXPECT_FALSE(fresh.canLogin);
    EXPECT_EQ(fresh.connectionLimit, -1);
}

TEST(RoleRecords, QueriesAreTheFixedTexts) {
    const QString list = DatabaseRole::listQueryText();
    // Seven line breaks make eight lines; together with the checked start and end this catches an
    // added or lost line.
    EXPECT_EQ(list.count(u'\n'), 7);
    EXPECT_TRUE(list.startsWith("SELECT r.oid, r.rolname, r.rolcanlogin, r.rolsuper, "
                                "r.rolcreatedb, r.rolcreaterole, r.rolinherit,\n"));
    EXPECT_TRUE(list.endsWith("FROM pg_roles r\nORDER BY r.rolname"));
    const QString privileges = RolePrivilege::listQueryText();
    EXPECT_EQ(privileges.count(u'\n'), 31);
    // The C++ escape leaves pg\_% in the SQL. The backslash makes the underscore literal;
    // unescaped, LIKE would let it match any character and also hide a schema such as pgx1.
    EXPECT_TRUE(privileges.contains("WHERE n.nspname NOT LIKE 'pg\\_%' AND n.nspname <> "
                                    "'information_schema'\nUNION ALL"));
    // In double quotes "char" is PostgreSQL's one-byte type, which is not the same as char without
    // them.
    EXPECT_TRUE(privileges.contains("ELSE 'r' END::\"char\",\n"));
    EXPECT_TRUE(privileges.endsWith("  AND n.nspname NOT LIKE 'pg\\_%' AND n.nspname <> "
                                    "'information_schema'"));
}

TEST(RoleRecords, PrivilegeRowsAreFilteredAndSortedByKindSchemaName) {
    // The nine rows arrive out of order. Two must vanish: the view "nothing", which has neither
    // privileges nor ownership, and the row of an unknown kind. The table "owned" has no
    // privileges either but stays because the role owns it.
    const PGStatementResult result =
        rows(6, {{"sequence", "a", "ids", "[\"USAGE\"]", "f", "f"},
                 {"table", "zeta", "orders", "[\"SELECT\"]", "t", "f"},
                 {"foreign table", "a", "remote", "[\"SELECT\"]", std::nullopt, "f"},
                 {"table", "alpha", "orders", "[\"INSERT\",\"SELECT\"]", "f", "f"},
                 {"view", "a", "nothing", std::nullopt, std::nullopt, "f"},
                 {"table", "alpha", "owned", std::nullopt, std::nullopt, "t"},
                 {"partition of something", "a", "future", "[\"SELECT\"]", "f", "f"},
                 {"schema", std::nullopt, "public", "[\"CREATE\",\"USAGE\"]", "f", "t"},
                 {"database", std::nullopt, "shop", "[\"CONNECT\",\"TEMPORARY\"]", "f", "f"}});
    const QList<RolePrivilege> list = RolePrivilege::fromResult(result);
    QStringList ids;
    for (const RolePrivilege& p : list) {
        ids << p.id();
    }
    // Schema decides before name, so alpha.owned precedes zeta.orders. A row without a schema
    // leaves that part of the id empty, hence the double colon.
    EXPECT_EQ(ids, QStringList({"database::shop", "schema::public", "table:alpha:orders",
                                "table:alpha:owned", "table:zeta:orders", "foreign table:a:remote",
                                "sequence:a:ids"}));
    // The indexes below are positions after sorting, not input rows: list[4] is zeta.orders and
    // list[5] is the foreign table, whose null grantable cell reads as false.
    EXPECT_TRUE(list[2].privileges == QStringList({"INSERT", "SELECT"}));
    EXPECT_TRUE(list[3].isOwner && list[3].privileges.isEmpty());
    EXPECT_TRUE(list[4].isGrantable);
    EXPECT_FALSE(list[5].isGrantable);
    EXPECT_FALSE(list[0].schema);
}

// UTF-16 order puts a name past the basic plane (a surrogate pair) before one in
// U+E000..U+FFFF; code point order puts it after. Names without surrogates take a cheaper
// comparison, so both kinds of list are checked.
TEST(RoleRecords, PrivilegeNamesSortByCodePointsPastTheBasicPlaneToo) {
    // As UTF-16 the first name is the single unit FF21 and the second starts with the surrogate
    // D83D. D83D is less than FF21, but code point 1F600 is greater than FF21, so the two orders
    // disagree on exactly this pair.
    const QString fullwidth = QString::fromUtf8("\xEF\xBC\xA1"); // U+FF21
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600
    const PGStatementResult mixed = rows(6, {{"table", "s", emoji, "[\"SELECT\"]", "f", "f"},
                                             {"table", "s", fullwidth, "[\"SELECT\"]", "f", "f"},
                                             {"table", "s", "b", "[\"SELECT\"]", "f", "f"}});
    QStringList names;
    for (const RolePrivilege& p : RolePrivilege::fromResult(mixed)) {
        names << p.name;
    }
    // The exact reverse of the input, so a sort that did nothing would fail as well.
    EXPECT_EQ(names, QStringList({"b", fullwidth, emoji}));

    const PGStatementResult plain =
        rows(6, {{"table", "s", fullwidth, "[\"SELECT\"]", "f", "f"},
                 {"table", "s", "B", "[\"INSERT\",\"SELECT\"]", "f", "f"},
                 {"table", "s", "a", "[\"SELECT\"]", "f", "f"}});
    const QList<RolePrivilege> list = RolePrivilege::fromResult(plain);
    names.clear();
    for (const RolePrivilege& p : list) {
        names << p.name;
    }
    // "B" (0x42) comes before "a" (0x61): the order ignores locale and does not fold case.
    EXPECT_EQ(names, QStringList({"B", "a", fullwidth}));
    // The privileges must travel with their names. Only "B" has two of them, so sorting names
    // apart from their records would show up here.
    EXPECT_EQ(list[0].privileges, QStringList({"INSERT", "SELECT"}));
    EXPECT_EQ(list[1].privileges, QStringList{"SELECT"});
    EXPECT_EQ(list[2].privileges, QStringList{"SELECT"});
}

TEST(RoleRecords, KindsNamesAndKeywords) {
    struct Row {
        RolePrivilege::Kind kind;
        const char* raw;
        const char* keyword;
        int position;
    } table[] = {{RolePrivilege::Kind::database, "database", "DATABASE", 0},
                 {RolePrivilege::Kind::schema, "schema", "SCHEMA", 1},
                 {RolePrivilege::Kind::table, "table", "TABLE", 2},
                 {RolePrivilege::Kind::view, "view", "TABLE", 3},
                 {RolePrivilege::Kind::materializedView, "materialized view", "TABLE", 4},
                 {RolePrivilege::Kind::foreignTable, "foreign table", "TABLE", 5},
                 {RolePrivilege::Kind::sequence, "sequence", "SEQUENCE", 6}};
    // Each kind is converted to its raw text and back, so a new kind has to be added to both
    // directions. The positions also show that the order is not that of the enum, which declares
    // sequence before foreignTable.
    for (const Row& row : table) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(RolePrivilege::rawValue(row.kind), row.raw);
        EXPECT_EQ(RolePrivilege::kindFromRaw(row.raw), row.kind);
        EXPECT_EQ(RolePrivilege::sqlKeyword(row.kind), row.keyword);
        EXPECT_EQ(RolePrivilege::sortPosition(row.kind), row.position);
    }
    // Matching is case-sensitive.
    EXPECT_FALSE(RolePrivilege::kindFromRaw("Table"));
    RolePrivilege p;
    p.kind = RolePrivilege::Kind::table;
    p.schema = "Sales";
    p.name = "order items";
    // Schema and name are quoted separately, "Sales" for its capital and "order items" for its
    // blank, while the id below keeps the raw text.
    EXPECT_EQ(p.qualifiedName(), "\"Sales\".\"order items\"");
    EXPECT_EQ(p.id(), "table:Sales:order items");
    p.schema.reset();
    p.name = "public";
    // Without a schema there is no leading dot, and a plain lower-case name stays unquoted.
    EXPECT_EQ(p.qualifiedName(), "public");
}
