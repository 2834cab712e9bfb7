// The role statements, text for text.

#include "VeltoCore/roles/RoleSQL.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Login is off by default, so a role made here yields exactly one clause, LOGIN, until a test
// changes more.
RoleAttributes user(const char* name) {
    RoleAttributes a{QString::fromUtf8(name)};
    a.canLogin = true;
    return a;
}

// Parses fractions of a second too, which the expiry tests need to show that the SQL drops them.
QDateTime at(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
}

} // namespace

TEST(RoleSQL, Create) {
    // Three roles cover the clause logic: some differences from the defaults, the single attribute
    // that is on by default switched off, and every flag changed at once.
    RoleAttributes alice = user("alice");
    alice.connectionLimit = 5;
    RoleAttributes noInherit{QStringLiteral("analysts")};
    noInherit.inherits = false;
    RoleAttributes everything{QStringLiteral("Admin Team")};
    everything.isSuperuser = everything.canCreateDatabase = everything.canCreateRole = true;
    everything.canLogin = everything.isReplication = everything.bypassesRowSecurity = true;
    // The .600 must be gone from the expected text, because the literal is written in whole
    // seconds.
    everything.validUntil = at("2027-03-01T12:30:45.600Z");
    // In the rows {} is a missing value and QString() a present but empty one, and the two fields
    // treat the latter differently. An empty password still writes PASSWORD '', while an empty
    // comment adds no statement. The comment with a quote and a backslash expects both doubled
    // inside an E'' literal.
    struct Row {
        const char* name;
        RoleAttributes attributes;
        std::optional<QString> password;
        QStringList groups;
        std::optional<QString> comment;
        QStringList expected;
    } table[] = {
        {"default group",
         RoleAttributes{QStringLiteral("readers")},
         {},
         {},
         {},
         {"CREATE ROLE readers"}},
        {"user with limit, group and password",
         alice,
         QStringLiteral("SCRAM-SHA-256$4096:x"),
         {"readers", "pg_monitor"},
         QString(),
         {"CREATE ROLE alice WITH LOGIN CONNECTION LIMIT 5 PASSWORD 'SCRAM-SHA-256$4096:x'",
          "GRANT readers TO alice", "GRANT pg_monitor TO alice"}},
        {"noinherit with comment",
         noInherit,
         {},
         {},
         QStringLiteral("It's \\ here"),
         {"CREATE ROLE analysts WITH NOINHERIT", "COMMENT ON ROLE analysts IS E'It''s \\\\ here'"}},
        {"every clause, quoted name",
         everything,
         QString(),
         {},
         {},
         {"CREATE ROLE \"Admin Team\" WITH SUPERUSER CREATEDB CREATEROLE LOGIN REPLICATION "
          "BYPASSRLS VALID UNTIL '2027-03-01T12:30:45Z' PASSWORD ''"}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RoleSQL::create(row.attributes, row.password, row.groups, row.comment),
                  row.expected);
    }
}

TEST(RoleSQL, Alter) {
    // The shared starting point has a limit and an expiry, so that taking them away is a visible
    // change.
    RoleAttributes old = user("old");
    old.connectionLimit = 3;
    old.validUntil = at("2026-01-01T00:00:00Z");
    RoleAttributes renamed = old;
    renamed.name = "new";
    renamed.canCreateDatabase = true;
    // Both values return to their defaults, yet must be written out: the comparison is with the
    // old role, where they were 3 and a date. That gives CONNECTION LIMIT -1 and VALID UNTIL
    // 'infinity'.
    RoleAttributes unlimited = old;
    unlimited.connectionLimit = -1;
    unlimited.validUntil.reset();
    // "user" is a reserved word in PostgreSQL, so it needs quotes even though it is plain lower
    // case.
    RoleAttributes quoted = old;
    quoted.name = "user";
    using P = RoleSQL::PasswordChange;
    // Rows without a change expect an empty list, so the caller has nothing to run. In the rename
    // row the attribute and comment statements still say "old", because the new name does not
    // exist until the last statement has run.
    struct Row {
        const char* name;
        RoleAttributes next;
        P password;
        std::optional<QString> oldComment, newComment;
        QStringList expected;
    } table[] = {
        {"nothing changes", old, P::keep(), QString("a"), QString("a"), {}},
        {"missing and empty comments are the same", old, P::keep(), {}, QString(), {}},
        {"comment only",
         old,
         P::keep(),
         {},
         QString("Reports"),
         {"COMMENT ON ROLE old IS 'Reports'"}},
        {"comment emptied",
         old,
         P::keep(),
         QString("x"),
         QString(),
         {"COMMENT ON ROLE old IS NULL"}},
        {"remove password", old, P::remove(), {}, {}, {"ALTER ROLE old WITH PASSWORD NULL"}},
        {"set password",
         old,
         P::set("SCRAM-SHA-256$v"),
         {},
         {},
         {"ALTER ROLE old WITH PASSWORD 'SCRAM-SHA-256$v'"}},
        {"limit and expiry taken away",
         unlimited,
         P::keep(),
         {},
         {},
         {"ALTER ROLE old WITH CONNECTION LIMIT -1 VALID UNTIL 'infinity'"}},
        {"rename last, after the attributes and the comment",
         renamed,
         P::keep(),
         {},
         QString("c"),
         {"ALTER ROLE old WITH CREATEDB", "COMMENT ON ROLE old IS 'c'",
          "ALTER ROLE old RENAME TO new"}},
        {"a keyword name is quoted",
         quoted,
         P::keep(),
         {},
         {},
         {"ALTER ROLE old RENAME TO \"user\""}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RoleSQL::alter(old, row.next, row.password, row.oldComment, row.newComment),
                  row.expected);
    }
    // The fraction is cut, not rounded: 23:59:59.900 stays on 30 June, where rounding up would
    // move the expiry to the next day.
    RoleAttributes expiring = old;
    expiring.validUntil = at("2027-06-30T23:59:59.900Z");
    EXPECT_EQ(RoleSQL::attributeClauses(expiring, old),
              QStringList({"VALID UNTIL '2027-06-30T23:59:59Z'"}));
}

TEST(RoleSQL, MembershipsGrantsRevokesAndDrops) {
    // PostgreSQL folds unquoted names to lower case, so "Bob" without its quotes would mean the
    // role bob.
    EXPECT_EQ(RoleSQL::grantMembership("readers", "Bob"), "GRANT readers TO \"Bob\"");
    // A quote inside a name is doubled, which keeps it from ending the identifier early.
    EXPECT_EQ(RoleSQL::revokeMembership("a\"b", "bob"), "REVOKE \"a\"\"b\" FROM bob");
    using T = RoleSQL::GrantTarget;
    // Deliberately not alphabetical: the statement must keep the caller's order.
    const QStringList selectInsert{"SELECT", "INSERT"};
    // The object row sets `future` and still expects one statement, with the view written as TABLE
    // and its name untouched. The schema of a bulk target is raw, so "Sales" must come out quoted
    // in both statements, and the grant option must follow both too.
    struct Row {
        const char* name;
        QStringList privileges;
        T target;
        bool grantOption, future;
        QStringList expected;
    } table[] = {
        {"object ignores future",
         selectInsert,
         T{T::Object{RolePrivilege::Kind::view, "public.orders"}},
         false,
         true,
         {"GRANT SELECT, INSERT ON TABLE public.orders TO bob"}},
        {"all tables",
         {"SELECT"},
         T{T::AllTables{"public"}},
         false,
         false,
         {"GRANT SELECT ON ALL TABLES IN SCHEMA public TO bob"}},
        {"all tables later too",
         {"SELECT"},
         T{T::AllTables{"public"}},
         false,
         true,
         {"GRANT SELECT ON ALL TABLES IN SCHEMA public TO bob",
          "ALTER DEFAULT PRIVILEGES IN SCHEMA public GRANT SELECT ON TABLES TO bob"}},
        {"all sequences later too with grant option",
         {"USAGE"},
         T{T::AllSequences{"Sales"}},
         true,
         true,
         {"GRANT USAGE ON ALL SEQUENCES IN SCHEMA \"Sales\" TO bob WITH GRANT OPTION",
          "ALTER DEFAULT PRIVILEGES IN SCHEMA \"Sales\" GRANT USAGE ON SEQUENCES TO bob WITH "
          "GRANT OPTION"}},
        {"database",
         {"CONNECT"},
         T{T::Object{RolePrivilege::Kind::database, "shop"}},
         false,
         false,
         {"GRANT CONNECT ON DATABASE shop TO bob"}},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RoleSQL::grant(row.privileges, row.target, "bob", row.grantOption, row.future),
                  row.expected);
    }
    // Here schema and name are separate raw parts, and revoke joins them into public.orders.
    RolePrivilege orders;
    orders.kind = RolePrivilege::Kind::table;
    orders.schema = "public";
    orders.name = "orders";
    orders.privileges = {"SELECT", "UPDATE"};
    EXPECT_EQ(RoleSQL::revoke(orders, "alice"),
              "REVOKE SELECT, UPDATE ON TABLE public.orders FROM alice");
    EXPECT_EQ(RoleSQL::drop("bob", std::nullopt), QStringList({"DROP ROLE bob"}));
    // The heir adds two statements before the drop, and the name with a blank has to be quoted in
    // all three.
    EXPECT_EQ(RoleSQL::drop("Bob Smith", QString("postgres")),
              QStringList({"REASSIGN OWNED BY \"Bob Smith\" TO postgres",
                           "DROP OWNED BY \"Bob Smith\"", "DROP ROLE \"Bob Smith\""}));
    EXPECT_EQ(RoleSQL::tablePrivileges().size(), 7);
}
