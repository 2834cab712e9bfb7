// The health check against the local PostgreSQL 15 server: a database of its own, first
// fresh (pg_stat_statements on the server but not in it), then seeded with one problem
// per check that a small server can show, read through a session's meta connection.

#include "VeltoCore/health/HealthCheck.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "testsupport/TestEnv.h"

#include <QLocale>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;
using Check = HealthFinding::Check;

namespace {

// Opens a server session of its own, so that one can sit in an open transaction while others work.
// The ten-second limit applies to connecting, and the name also labels the wait in await.
std::shared_ptr<DatabaseConnection> login(PGConnectionConfig config, const char* name) {
    return await(PGConnection::connect(config, 10s, name), name);
}

// Several statements may be given in one string, and a server error comes out as a PGError, which
// the EXPECT_THROW lines rely on. PostgreSQL runs such a string as one implicit transaction, so a
// statement that refuses a transaction block, such as CREATE DATABASE or CREATE INDEX
// CONCURRENTLY, has to be sent alone.
void run(const std::shared_ptr<DatabaseConnection>& c, const QString& sql) {
    await(c->queryAll(sql), "seed statement");
}

// The pointer leads into the report's own list, so it is good only while that report lives
// unchanged. With no match it is null, which is why callers assert on it before reading a field,
// and why EXPECT_FALSE on it means the finding is absent.
const HealthFinding* findingWithId(const HealthCheck::Report& report, const QString& id) {
    for (const HealthFinding& f : report.findings) {
        if (f.id == id) {
            return &f;
        }
    }
    return nullptr;
}

// The server is taken by value, so pointing it at another database leaves the caller's copy alone.
// A new session is connected for the run and disconnected after it, and the report stays usable
// without it.
HealthCheck::Report check(PostgresServer server, const QString& database,
                          HealthCheck::Limits limits) {
    // The profile and the config both name a database, and the two have to agree.
    server.profile.database = database;
    server.config.database = database;
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    // A session without server info hands over version 0.
    const int64_t version = session->info() ? session->info()->serverVersion : 0;
    // The session is captured by copy, so it stays alive for as long as the run holds this reader.
    HealthCheck::Read read = [session](QString sql) {
        return session->metaQuery(sql, std::nullopt);
    };
    HealthCheck::Report report = runTask(HealthCheck::run(version, limits, read), 120s, "run");
    session->disconnect();
    return report;
}

} // namespace

// Two runs over one database: an empty one must give no findings, then the seeded one must give a
// finding for each planted problem. The planted sessions stay open until the second report is
// read, and the clean-up at the end depends on its order.
TEST(HealthCheckLive, FreshThenSeededDatabase) {
    VELTO_REQUIRE_POSTGRES(server);
    VELTO_REQUIRE_POSTGRES_SUPERUSER(superuser);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The name goes unquoted into CREATE DATABASE, where PostgreSQL folds it to lower case, while
    // the connection uses it literally, so it has to be lower case from the start. Replication
    // slot names allow no capitals at all. Slots and prepared transactions are named across the
    // whole server, so those names have to be unique too.
    const QString database = uniqueName(QStringLiteral("health")).toLower();
    const QString slot = database + QStringLiteral("_slot");
    const QString gid = database + QStringLiteral("_gid");

    PGConnectionConfig super = superuser.config;
    // Stays connected to the superuser's own database, because a session can't drop the database
    // it is in.
    auto root = login(super, "health-root");
    // The ordinary role has to own the database: since PostgreSQL 15 other roles can't create
    // tables in the public schema by default.
    run(root, QStringLiteral("CREATE DATABASE %1 OWNER %2").arg(database, *server.config.user));

    // Fresh: nothing to find, and slow queries can't be checked here.
    {
        const HealthCheck::Report report = check(server, database, HealthCheck::Limits{});
        ASSERT_EQ(report.skipped.size(), 1);
        EXPECT_EQ(report.skipped[0].check, Check::slowQueries);
        EXPECT_TRUE(report.skipped[0].reason.startsWith(
            QStringLiteral("pg_stat_statements isn’t installed in this database. ")));
        // Seventeen checks less the skipped one. A check with a partial entry doesn't count as
        // passed either, so 16 also shows that this role sees every session.
        EXPECT_EQ(report.passed().size(), 16);
        // The message is evaluated only if the expectation fails, so findings[0] isn't read on an
        // empty list.
        EXPECT_TRUE(report.findings.isEmpty()) << report.findings[0].id.toStdString();
    }

    PGConnectionConfig owner = server.config;
    owner.database = database;
    PGConnectionConfig superHere = super;
    superHere.database = database;
    auto seed = login(owner, "health-seed");
    // The serial column's sequence ends at 2147483647, and 1288490189 is just over 60% of that.
    // order_lines.order_id gets no index, since PostgreSQL creates none for a foreign key. The two
    // equal rows in dupes are what make the unique build below fail; that build is sent separately
    // because CONCURRENTLY can't run inside a transaction.
    run(seed,
        QStringLiteral("CREATE TABLE orders (id serial PRIMARY KEY, customer int, note text);"
                       "SELECT setval('orders_id_seq', 1288490189);"
                       "CREATE TABLE order_lines (id bigserial PRIMARY KEY, order_id int "
                       "REFERENCES orders (id));"
                       "CREATE INDEX orders_customer_a ON orders (customer);"
                       "CREATE INDEX orders_customer_b ON orders (customer);"
                       "CREATE TABLE events (id int, at date) PARTITION BY RANGE (at);"
                       "CREATE TABLE events_2024 PARTITION OF events FOR VALUES FROM "
                       "('2024-01-01') TO ('2025-01-01');"
                       "CREATE INDEX events_at_a ON events (at);"
                       "CREATE INDEX events_at_b ON events (at);"
                       "CREATE TABLE audit_log (message text);"
                       "CREATE TABLE quiet (id int PRIMARY KEY) WITH (autovacuum_enabled = off);"
                       "CREATE TABLE dupes (a int NOT NULL);"
                       "INSERT INTO dupes VALUES (1), (1);"));
    // A failed concurrent build leaves its index behind, invalid.
    EXPECT_THROW(
        run(seed, QStringLiteral("CREATE UNIQUE INDEX CONCURRENTLY dupes_a_key ON dupes (a)")),
        PGError);

    auto rootHere = login(superHere, "health-root-here");
    // An extension belongs to one database, so it is created from a session in this one. The
    // second argument makes the slot reserve WAL at once, although nothing ever reads from it.
    run(rootHere, QStringLiteral("CREATE EXTENSION pg_stat_statements;"
                                 "SELECT pg_create_physical_replication_slot('%1', true)")
                      .arg(slot));
    auto idle = login(owner, "health-idle");
    // No COMMIT follows, so the session stays idle in transaction until it is closed at the end.
    run(idle, QStringLiteral("BEGIN; SELECT count(*) FROM orders"));
    auto prepared = login(owner, "health-prepared");
    // PREPARE TRANSACTION detaches the transaction from its session, so it would outlive the
    // connection. The server needs max_prepared_transactions above its default of 0.
    run(prepared,
        QStringLiteral("BEGIN; INSERT INTO audit_log VALUES ('x'); PREPARE TRANSACTION '%1'")
            .arg(gid));
    // Five one-second sleeps side by side: a statement slow on average over five calls.
    QList<std::shared_ptr<DatabaseConnection>> sleepers;
    QList<QFuture<PGStatementResult>> sleeps;
    for (int i = 0; i < 5; ++i) {
        sleepers.append(login(owner, "health-sleeper"));
    }
    // All five are started before the first is awaited, so they take about one second together
    // instead of five. The text, role and database are the same, so pg_stat_statements counts them
    // as one statement.
    for (const auto& sleeper : sleepers) {
        sleeps.append(sleeper->query(QStringLiteral("SELECT pg_sleep(1.05)")));
    }
    for (auto& sleep : sleeps) {
        await(sleep, "sleep");
    }
    // By the time of the check both open transactions are more than two seconds old, well past the
    // 0.5 second limits below.
    QThread::msleep(1200);

    HealthCheck::Limits limits;
    limits.idleInTransaction = 0.5;
    // No transaction here gets near an hour, so the seeded one can be reported only for idling.
    limits.openTransaction = 3600;
    limits.preparedTransaction = 0.5;
    const HealthCheck::Report report = check(server, database, limits);
    // The extension now exists in this database, so slow queries are no longer skipped. Reading
    // value(0) of an empty list gives a default entry.
    EXPECT_TRUE(report.skipped.isEmpty()) << report.skipped.value(0).reason.toStdString();

    const HealthFinding* sequence =
        findingWithId(report, QStringLiteral("sequence:public.orders_id_seq"));
    ASSERT_TRUE(sequence);
    EXPECT_EQ(sequence->title, QStringLiteral("public.orders.id has used 60% of its numbers"));
    // The referencing column is widened along with the key, since an int order_id couldn't hold
    // the larger ids. The sequence has a type of its own and needs its own statement.
    EXPECT_EQ(sequence->fix,
              QStringLiteral("ALTER TABLE public.orders ALTER COLUMN id TYPE bigint;\n"
                             "ALTER TABLE public.order_lines ALTER COLUMN order_id TYPE bigint;\n"
                             "ALTER SEQUENCE public.orders_id_seq AS bigint;"));

    const HealthFinding* invalid =
        findingWithId(report, QStringLiteral("invalid:public.dupes_a_key"));
    ASSERT_TRUE(invalid);
    EXPECT_TRUE(
        invalid->fix->startsWith(QStringLiteral("REINDEX INDEX CONCURRENTLY public.dupes_a_key;")));
    EXPECT_TRUE(invalid->caution.has_value());

    const HealthFinding* fk =
        findingWithId(report, QStringLiteral("fk:public.order_lines.order_lines_order_id_fkey"));
    ASSERT_TRUE(fk);
    EXPECT_EQ(fk->fix,
              QStringLiteral("CREATE INDEX CONCURRENTLY ON public.order_lines (order_id);"));

    const HealthFinding* duplicate = findingWithId(
        report, QStringLiteral("duplicate:public.orders:orders_customer_a,orders_customer_b"));
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->fix, QStringLiteral("DROP INDEX CONCURRENTLY public.orders_customer_b;"));
    // The duplicate's fix already drops orders_customer_b, so it isn't reported again as unused.
    // orders_customer_a stays and has never been scanned, so it is.
    EXPECT_FALSE(findingWithId(report, QStringLiteral("unused:public.orders_customer_b")));
    EXPECT_TRUE(findingWithId(report, QStringLiteral("unused:public.orders_customer_a")));

    // PostgreSQL refuses DROP INDEX CONCURRENTLY on a partitioned table's index.
    const HealthFinding* partitioned =
        findingWithId(report, QStringLiteral("duplicate:public.events:events_at_a,events_at_b"));
    ASSERT_TRUE(partitioned);
    EXPECT_EQ(partitioned->fix, QStringLiteral("DROP INDEX public.events_at_b;"));

    EXPECT_TRUE(findingWithId(report, QStringLiteral("nokey:public.audit_log")));
    EXPECT_TRUE(findingWithId(report, QStringLiteral("nokey:public.events")));
    // A partition is left to its parent's finding, so one missing key isn't reported twice.
    EXPECT_FALSE(findingWithId(report, QStringLiteral("nokey:public.events_2024")));
    EXPECT_TRUE(findingWithId(report, QStringLiteral("autovacuum:public.quiet")));

    bool idleFound = false;
    for (const HealthFinding& f : report.findings) {
        idleFound = idleFound || f.id.startsWith(QStringLiteral("idle:"));
    }
    EXPECT_TRUE(idleFound);
    const HealthFinding* preparedFinding = findingWithId(report, QStringLiteral("prepared:") + gid);
    ASSERT_TRUE(preparedFinding);
    EXPECT_EQ(preparedFinding->fix, QStringLiteral("ROLLBACK PREPARED '%1';").arg(gid));
    const HealthFinding* slotFinding = findingWithId(report, QStringLiteral("slot:") + slot);
    ASSERT_TRUE(slotFinding);
    // A physical slot that no standby has used holds back WAL but has no xmin, so it doesn't hold
    // back vacuum and the text mustn't say that it does.
    EXPECT_FALSE(slotFinding->detail.contains(QStringLiteral("vacuum")));

    bool slowFound = false;
    for (const HealthFinding& f : report.findings) {
        // The function name is searched for, not the whole statement, because pg_stat_statements
        // replaces the constant 1.05 with a parameter.
        if (f.check == Check::slowQueries && f.query &&
            f.query->contains(QStringLiteral("pg_sleep"))) {
            slowFound = true;
        }
    }
    EXPECT_TRUE(slowFound);

    // In severity, check and title order.
    for (qsizetype i = 1; i < report.findings.size(); ++i) {
        const HealthFinding& a = report.findings[i - 1];
        const HealthFinding& b = report.findings[i];
        // The check may be equal because one check can give several findings, as the two
        // duplicates do. Title order isn't compared here.
        EXPECT_TRUE(a.severity > b.severity || (a.severity == b.severity && a.check <= b.check))
            << a.id.toStdString() << " before " << b.id.toStdString();
    }

    // Every check only read: the seed is as it was.
    EXPECT_EQ(firstCell(await(
                  seed->query(QStringLiteral("SELECT count(*) FROM pg_index WHERE indexrelid = "
                                             "'dupes_a_key'::regclass AND NOT indisvalid")))),
              QStringLiteral("1"));

    // The partitioned duplicate's fix is one PostgreSQL runs; with CONCURRENTLY it refuses.
    EXPECT_THROW(run(seed, QStringLiteral("DROP INDEX CONCURRENTLY public.events_at_a")), PGError);
    run(seed, *partitioned->fix);

    // Has to come before DROP DATABASE, which refuses while the database holds a prepared
    // transaction, even with FORCE. It also has to run in the same database, hence rootHere and
    // not root.
    run(rootHere, QStringLiteral("ROLLBACK PREPARED '%1'").arg(gid));
    // A physical slot belongs to the server, not to a database, so dropping the database would
    // leave it behind, still holding WAL.
    run(rootHere, QStringLiteral("SELECT pg_drop_replication_slot('%1')").arg(slot));
    for (const auto& c : sleepers) {
        await(c->close());
    }
    await(idle->close());
    await(prepared->close());
    await(seed->close());
    await(rootHere->close());
    run(root, QStringLiteral("DROP DATABASE %1 WITH (FORCE)").arg(database));
    await(root->close());
    QLocale::setDefault(QLocale::c());
}

// Mended: a role without pg_read_all_stats sees other roles' sessions with no state and no
// times, so the transaction check found nothing and was listed as passed.
TEST(HealthCheckLive, ARoleThatSeesOnlyItsOwnSessionsIsToldSo) {
    VELTO_REQUIRE_POSTGRES(server);
    VELTO_REQUIRE_POSTGRES_SUPERUSER(superuser);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString role = uniqueName(QStringLiteral("health_peek")).toLower();
    const QString password = QStringLiteral("peek-") + role;
    auto root = login(superuser.config, "health-root");
    // The role gets LOGIN and nothing more, so it isn't a member of pg_read_all_stats.
    run(root, QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, password));

    // Another role's transaction, idle well past the limit below.
    auto other = login(server.config, "health-idle");
    run(other, QStringLiteral("BEGIN; SELECT 1"));
    // Half a second more than the one-second limit below.
    QThread::msleep(1500);
    HealthCheck::Limits limits;
    limits.idleInTransaction = 1;

    // A copy, so that server keeps its own role for the second report. As with the database, the
    // user is set in both profile and config.
    PostgresServer peek = server;
    peek.profile.user = role;
    peek.config.user = role;
    peek.config.password = password;
    const HealthCheck::Report limited = check(peek, *server.config.database, limits);
    // Both reports are taken while the other session still idles, so any difference comes from the
    // role. The rollback may only follow after this.
    const HealthCheck::Report seeing = check(server, *server.config.database, limits);
    run(other, QStringLiteral("ROLLBACK"));
    await(other->close(), "close");
    // The clean-up runs before the expectations, so a failed assertion can't leave the role on the
    // server.
    run(root, QStringLiteral("DROP ROLE %1").arg(role));
    await(root->close(), "close");

    EXPECT_FALSE(limited.passed().contains(Check::longTransaction));
    const auto entry =
        std::find_if(limited.partial.begin(), limited.partial.end(),
                     [](const auto& p) { return p.check == Check::longTransaction; });
    // Stops the test before an end iterator is read.
    ASSERT_NE(entry, limited.partial.end());
    EXPECT_EQ(entry->reason, QStringLiteral("Saw only this role’s sessions: seeing every session "
                                            "needs pg_read_all_stats or a superuser."));
    // The role that sees every session finds the idle one and has no such entry.
    EXPECT_TRUE(seeing.partial.isEmpty());
    EXPECT_TRUE(std::any_of(seeing.findings.begin(), seeing.findings.end(),
                            [](const HealthFinding& f) { return f.id.startsWith("idle:"); }));
}
