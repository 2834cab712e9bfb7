// The role queries and statements against the local PostgreSQL server through the session's
// role runner, signed in as its superuser: roles are the cluster's, so every name is fresh
// and dropped afterwards.

#include "VeltoCore/roles/RoleLoader.h"
#include "VeltoCore/roles/RoleRunner.h"
#include "VeltoCore/roles/RoleSQL.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/roles/tests/RolesTestServer.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Adds to the server fixture one helper that applies statements and one that finds a role by name.
// Tests build the names of the roles they create from `prefix`, because the fixture's TearDown
// finds what to drop by that beginning; a role named otherwise would stay in the cluster.
class RolesLive : public RolesServer {
protected:
    const char* prefixStem() const override { return "role"; }
    void apply(const QStringList& statements) {
        runTask(session->applyStatements(statements, std::nullopt), 30s, "apply");
    }
    // Reads the whole role list again on each call, so the answer reflects statements applied just
    // before. Gives a copy of the match, or none when no role has exactly this name, which is how
    // a test checks that a role is gone.
    std::optional<DatabaseRole> role(const QString& name) {
        for (const DatabaseRole& r :
             runTask(RoleLoader::roles(RoleRunner::of(session).read), 30s, "roles")) {
            if (r.name() == name) {
                return r;
            }
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(RolesLive, RolesReadAttributesMembershipsAndComments) {
    const QString group = prefix + "_readers", user = prefix + "_alice";
    // The expected value as well as the input: the attributes read back are compared with this
    // same object further down.
    RoleAttributes alice{user};
    alice.canLogin = true;
    alice.connectionLimit = 5;
    // The trailing Z fixes the expiry as a UTC instant, so the comparison does not depend on the
    // time zone of the machine.
    alice.validUntil = QDateTime::fromString("2031-02-03T04:05:06Z", Qt::ISODate);
    // The group comes first because the next statement makes alice a member of it, and PostgreSQL
    // refuses a membership in a role that does not exist.
    apply(RoleSQL::create(RoleAttributes{group}, std::nullopt, {}, QString("Read only")));
    apply(RoleSQL::create(alice, std::nullopt, {group}, std::nullopt));
    // Written as plain SQL to store the special timestamp 'infinity', which the loader is expected
    // to report as no expiry at all.
    apply({QString("CREATE ROLE %1_forever LOGIN VALID UNTIL 'infinity'").arg(prefix)});

    const QList<DatabaseRole> roles =
        runTask(RoleLoader::roles(RoleRunner::of(session).read), 30s, "roles");
    QStringList names;
    for (const DatabaseRole& r : roles) {
        names << r.name();
    }
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    const std::optional<DatabaseRole> a = role(user), g = role(group);
    // Stops the test here if either role is missing, since the lines below dereference both.
    ASSERT_TRUE(a && g);
    EXPECT_EQ(a->attributes, alice);
    EXPECT_EQ(a->memberOf, QStringList{group});
    // A role without a comment reads as none, not as an empty text.
    EXPECT_FALSE(a->comment);
    EXPECT_FALSE(a->isCurrentUser);
    EXPECT_EQ(g->comment, QString("Read only"));
    EXPECT_TRUE(g->memberOf.isEmpty());
    EXPECT_FALSE(role(prefix + "_forever")->attributes.validUntil);
    // The signed-in user is the one role that must be marked current, and the fixture requires it
    // to be a superuser.
    const std::optional<DatabaseRole> me = role(*server.config.user);
    ASSERT_TRUE(me);
    EXPECT_TRUE(me->isCurrentUser && me->attributes.isSuperuser);
    // pg_monitor is one of PostgreSQL's predefined roles, so it is there without any setup.
    EXPECT_TRUE(role("pg_monitor")->isBuiltIn());
}

TEST_F(RolesLive, PrivilegesShowGrantsOwnershipAndDefaults) {
    const QString bob = prefix + "_bob";
    // The superuser owns whatever it creates, so bob owns `mine` only through the ALTER TABLE. The
    // table `nothing` is neither granted nor handed over and must not show up in bob's list.
    apply({QString("CREATE ROLE %1").arg(bob), QString("CREATE SCHEMA %1").arg(prefix),
           QString("CREATE TABLE %1.orders (id int)").arg(prefix),
           QString("CREATE TABLE %1.mine (id int)").arg(prefix),
           QString("ALTER TABLE %1.mine OWNER TO %2").arg(prefix, bob),
           QString("CREATE SEQUENCE %1.ids").arg(prefix),
           QString("CREATE VIEW %1.v AS SELECT 1 AS x").arg(prefix),
           QString("CREATE TABLE %1.nothing (id int)").arg(prefix)});
    // The privileges are passed as UPDATE, SELECT and expected back as SELECT, UPDATE, so the
    // check below also covers the order the loader gives them.
    apply(RoleSQL::grant(
        {"UPDATE", "SELECT"},
        {RoleSQL::GrantTarget::Object{RolePrivilege::Kind::table, prefix + ".orders"}}, bob, true,
        false));
    // Granted for all sequences of the schema at once; `ids` is the only one there and must appear
    // as a row of its own.
    apply(
        RoleSQL::grant({"USAGE"}, {RoleSQL::GrantTarget::AllSequences{prefix}}, bob, false, false));
    apply(RoleSQL::grant({"SELECT"},
                         {RoleSQL::GrantTarget::Object{RolePrivilege::Kind::view, prefix + ".v"}},
                         bob, false, false));
    apply(RoleSQL::grant({"USAGE"},
                         {RoleSQL::GrantTarget::Object{RolePrivilege::Kind::schema, prefix}}, bob,
                         false, false));

    const QList<RolePrivilege> all = runTask(
        RoleLoader::privileges(role(bob)->oid, RoleRunner::of(session).read), 30s, "privileges");
    QStringList ids;
    for (const RolePrivilege& p : all) {
        // The schema's own row carries the prefix as its name, the objects inside carry it as
        // their schema. The filter drops what bob may hold elsewhere in the database.
        if (p.schema == prefix || p.name == prefix) {
            ids << p.id();
        }
    }
    // Compared as a list, so the order counts: the schema, the tables by name (mine before
    // orders), the view, then the sequence. A schema's id has an empty middle part.
    EXPECT_EQ(ids, QStringList({"schema::" + prefix, "table:" + prefix + ":mine",
                                "table:" + prefix + ":orders", "view:" + prefix + ":v",
                                "sequence:" + prefix + ":ids"}));
    for (const RolePrivilege& p : all) {
        if (p.id() == "table:" + prefix + ":orders") {
            EXPECT_EQ(p.privileges, QStringList({"SELECT", "UPDATE"}));
            EXPECT_TRUE(p.isGrantable);
            EXPECT_FALSE(p.isOwner);
        }
        if (p.id() == "table:" + prefix + ":mine") {
            // A NULL access list reads as the owner's defaults.
            EXPECT_TRUE(p.isOwner);
            EXPECT_EQ(p.privileges, QStringList({"DELETE", "INSERT", "REFERENCES", "SELECT",
                                                 "TRIGGER", "TRUNCATE", "UPDATE"}));
        }
    }
    // Every role holds CONNECT and TEMPORARY on a database through PUBLIC only, so the
    // database row is the owner's.
    EXPECT_TRUE(all.isEmpty() || all.first().kind != RolePrivilege::Kind::database);
}

// The SCRAM verifier is computed by libpq on the client and is all the server stores; the
// user then signs in with the password through psql.
TEST_F(RolesLive, ScramPasswordSignsInWithPsql) {
    const QString alice = prefix + "_alice";
    // The spaces and single quotes would show a password that was split or badly quoted on its way
    // to the hash or to psql.
    const QString password = "corr3ct horse 'battery'";
    const QString verifier =
        runTask(RoleRunner::of(session).encryptPassword(password, alice), 30s, "hash");
    // The beginning of a verifier names the method and its iteration count, here 4096.
    EXPECT_TRUE(verifier.startsWith("SCRAM-SHA-256$4096:"));
    EXPECT_FALSE(verifier.contains(password));
    RoleAttributes attributes{alice};
    attributes.canLogin = true;
    attributes.connectionLimit = 5;
    // Lies in the future because PostgreSQL refuses a password sign-in after VALID UNTIL, and this
    // role signs in below.
    attributes.validUntil = QDateTime::currentDateTimeUtc().addDays(30);
    const QStringList statements = RoleSQL::create(attributes, verifier, {}, std::nullopt);
    // The same attributes with a shortened verifier give a CREATE ROLE statement whose text can be
    // checked. Only its beginning and end are compared, as the expiry between them depends on the
    // current time.
    const QString preview =
        RoleSQL::create(attributes, QString::fromUtf8("SCRAM-SHA-256$…"), {}, std::nullopt).first();
    EXPECT_TRUE(preview.startsWith("CREATE ROLE " + alice +
                                   " WITH LOGIN CONNECTION LIMIT 5 VALID UNTIL '"));
    EXPECT_TRUE(preview.endsWith(QString::fromUtf8(" PASSWORD 'SCRAM-SHA-256$…'")));
    apply(statements);
    // pg_authid holds the stored verifier and is readable by superusers only; pg_roles would show
    // asterisks instead.
    const auto stored = firstCell(
        runTask(session->metaQuery(
                    QString("SELECT rolpassword FROM pg_authid WHERE rolname = '%1'").arg(alice),
                    std::nullopt),
                30s, "stored"));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->startsWith("SCRAM-SHA-256$4096:"));
    // PostgreSQL recognises a finished SCRAM verifier and stores it unchanged. Had it taken the
    // text for a password and hashed it again, the two would differ.
    EXPECT_EQ(*stored, verifier);

    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // psql takes the password from PGPASSWORD, so it neither prompts for it nor shows it among its
    // arguments.
    environment.insert("PGPASSWORD", password);
    psql.setProcessEnvironment(environment);
    const QString bin = env("VELTO_TEST_PG_BIN").value_or("/usr/lib/postgresql/15/bin");
    // With -X no psqlrc is read, and -At prints bare values without headers or alignment, so the
    // output is just the user name and a line end.
    psql.start(bin + "/psql",
               {"-X", "-At", "-h", server.config.host.value_or("127.0.0.1"), "-p",
                QString::number(server.config.port.value_or(5432)), "-U", alice, "-d",
                server.config.database.value_or(QString()), "-c", "SELECT current_user"});
    // Also false when psql could not be started, for example because the directory is wrong.
    ASSERT_TRUE(psql.waitForFinished(30000));
    EXPECT_EQ(psql.exitCode(), 0) << psql.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(psql.readAllStandardOutput()).trimmed(), alice);
}

TEST_F(RolesLive, RenameWithChangesRunsInOrder) {
    const QString old = prefix + "_old", renamed = prefix + "_new";
    apply(RoleSQL::create(RoleAttributes{old}, std::nullopt, {}, std::nullopt));
    RoleAttributes next{renamed};
    next.canLogin = true;
    next.canCreateDatabase = true;
    // Changes attributes, comment and name in one call while the password is kept.
    const QStringList statements =
        RoleSQL::alter(RoleAttributes{old}, next, RoleSQL::PasswordChange::keep(), std::nullopt,
                       QString("Renamed"));
    // Stops before the indexing below if the count is off. The rename has to be last: the two
    // statements before it still address the role by its old name.
    ASSERT_EQ(statements.size(), 3);
    EXPECT_TRUE(statements[0].startsWith("ALTER ROLE " + old + " WITH "));
    EXPECT_TRUE(statements[1].startsWith("COMMENT ON ROLE " + old + " IS "));
    EXPECT_EQ(statements[2], "ALTER ROLE " + old + " RENAME TO " + renamed);
    apply(statements);
    // Nothing may answer to the old name, and the new one must carry the attributes and the
    // comment set before the rename.
    EXPECT_FALSE(role(old));
    const std::optional<DatabaseRole> now = role(renamed);
    ASSERT_TRUE(now);
    EXPECT_TRUE(now->attributes.canLogin && now->attributes.canCreateDatabase);
    EXPECT_EQ(now->comment, QString("Renamed"));
}

// Without a primary there is no client library to hash with: the runner says so.
TEST(RoleRunner, HashingWithoutAConnectionFailsNotConnected) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    // The session is created but never connected, which leaves the runner without a primary
    // connection.
    auto idle = DatabaseSession::create(profile, PGConnectionConfig{});
    try {
        runTask(RoleRunner::of(idle).encryptPassword("secret", "someone"), 5s, "hash");
        // Reached only when no error was thrown, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "hashed";
    } catch (const PGError& error) {
        EXPECT_EQ(error.kind, PGError::Kind::connectionLost);
    }
}
