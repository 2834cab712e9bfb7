// The check bodies over recorded rows, chiefly the thresholds a test server cannot
// reach: wraparound ages, a gigabyte of temporary files, cache ratios over a million
// pages, big unused indexes, connection counts and slots.

#include "VeltoCore/health/HealthCheckBodies.h"

#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "testsupport/RunTask.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <memory>

using namespace velto;
using namespace velto::test;
using Check = HealthFinding::Check;
using Severity = HealthFinding::Severity;

namespace {

// Makes US English the default locale for one test, so expected texts such as "1,073,741,824" hold
// on a machine with other digit grouping. Declare it before the body runs, since it changes a
// process-wide setting.
struct EnglishLocale {
    // Initialised before the constructor body runs, so it captures the default that was in force
    // earlier. The destructor puts that back even when an ASSERT leaves the test early.
    QLocale saved;
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(saved); }
};

// Answers the n-th query with the n-th result; keeps the texts sent.
struct Script {
    // Matched to queries by position alone; the SQL text is never looked at. A body that sends its
    // queries in another order gets the wrong rows.
    QList<PGStatementResult> results;
    // Shared rather than copied, because the reader lambda keeps its own handle. The test can
    // therefore inspect the texts after the body has finished, and the list's size doubles as the
    // index of the next result.
    std::shared_ptr<QStringList> ran = std::make_shared<QStringList>();

    // The version has the form of PostgreSQL's server_version_num, so 150000 is server 15 and
    // 120000 is server 12. Tests pass the lower one to reach the SQL for older servers.
    HealthCheck::Context context(int64_t version = 150000) const {
        HealthCheck::Context c;
        c.serverVersion = version;
        // The captures live in the closure and not in the coroutine's frame, so the context that
        // holds this function must outlive the reads it starts. The SQL comes by value, which
        // moves it into the frame.
        c.read = [results = results, ran = ran](QString sql) -> QCoro::Task<PGStatementResult> {
            // Taken before the append, so the first query sees 0 and gets results[0]. Appending
            // first would shift the answers by one.
            const qsizetype n = ran->size();
            ran->append(sql);
            // A query past the end of the script gets a result without rows instead of an
            // out-of-range access, so a surplus query shows up in the recorded list and not as a
            // crash.
            co_return n < results.size() ? results[n] : result(10, {});
        };
        return c;
    }
};

// Takes a ready context, for tests that set the server version or the statistics age, or that read
// the recorded queries afterwards. An exception from the body reaches the caller, which the slow
// query test relies on.
QList<HealthFinding> runBody(HealthCheck::Body body, const HealthCheck::Context& context) {
    return runTask(body(context));
}

// Short form for checks that need nothing but rows: it uses the default version, leaves the
// statistics age unset and drops the recorded texts.
QList<HealthFinding> runBody(HealthCheck::Body body, QList<PGStatementResult> results) {
    Script script{std::move(results)};
    // The temporary context lives until the end of this full expression, so it is still there
    // while the body runs to completion.
    return runBody(body, script.context());
}

// Booleans as PostgreSQL writes them in text results, "t" and "f". A null cell is a different
// thing from both, and from the empty text s("").
const Cell t = QStringLiteral("t");
const Cell f = QStringLiteral("f");
// Cells hold text, so numbers go in as plain decimal digits without grouping, whatever the default
// locale is.
Cell n(int64_t v) {
    return QString::number(v);
}
Cell s(const char* text) {
    return QString::fromUtf8(text);
}

} // namespace

// Covers the share of numbers used, the ceiling it is measured against, and the statements
// offered. With a plain maximum of 1000, 499 gives nothing, 500 a suggestion, 750 a warning and
// 900 a critical finding.
TEST(HealthCheckSequences, ShareCeilingAndFix) {
    EnglishLocale english;
    struct Row {
        const char* name;
        QList<Cell> cells;
        std::optional<Severity> severity;
        QString title;
        QString detailEnd;
        std::optional<QString> fix;
        bool caution;
    };
    // Stands for a sequence that no column owns: table schema, table, column, type, identity flag
    // and referring columns are all null. The finding then names the sequence itself.
    const QList<Cell> none = {null, null, null, null, null, null};
    // Builds the ten cells in query order: schema, sequence, last value and maximum, then the six
    // of the tail. The tail must have exactly six entries to fill the row.
    const auto seq = [&](int64_t last, int64_t max, QList<Cell> tail) {
        QList<Cell> cells{s("public"), s("orders_id_seq"), n(last), n(max)};
        cells.append(tail);
        return cells;
    };
    // Has no NO MAXVALUE: when a sequence's maximum is that of its old type, PostgreSQL raises it
    // along with the type. A sequence without a narrow column and with a maximum of 1000 needs the
    // clause, or the limit would stay.
    const QString alterSeq = QStringLiteral("ALTER SEQUENCE public.orders_id_seq AS bigint;");
    // Stands alone for the identity row, because changing the type of an identity column changes
    // its sequence too. The smallint row also needs nothing more, as its sequence already runs to
    // the bigint maximum.
    const QString alterCol =
        QStringLiteral("ALTER TABLE public.orders ALTER COLUMN id TYPE bigint;");
    // The ceiling is the smaller of the column's and the sequence's limit. The smallint row has a
    // bigint sequence, yet 30000 is measured against 32,767, which gives 91.6% and the title's
    // 92%. Referring columns must be widened too: the JSON names refunds before lines, the fix
    // puts lines first, and malformed entries are left out without losing the rest. At
    // 5000000000000000000 of the bigint maximum, about 54%, the finding has no fix because no
    // wider type exists.
    const Row rows[] = {
        {"integer column just over half",
         seq(1073741824, 2147483647, {s("public"), s("orders"), s("id"), s("integer"), f, null}),
         Severity::suggestion, QStringLiteral("public.orders.id has used 50% of its numbers"),
         QStringLiteral(" is at 1,073,741,824 of 2,147,483,647 (the most an integer column holds). "
                        "Inserts fail once it reaches the end."),
         alterCol + u'\n' + alterSeq, true},
        {"smallint column",
         seq(30000, 9223372036854775807,
             {s("public"), s("orders"), s("id"), s("smallint"), f, null}),
         Severity::critical, QStringLiteral("public.orders.id has used 92% of its numbers"),
         QStringLiteral(" of 32,767 (the most a smallint column holds). Inserts fail once it "
                        "reaches the end."),
         alterCol, true},
        {"identity at 95%",
         seq(2040109466, 2147483647, {s("public"), s("orders"), s("id"), s("integer"), t, null}),
         Severity::critical, QStringLiteral("public.orders.id has used 95% of its numbers"),
         QString(), alterCol, true},
        {"referring columns sorted",
         seq(1500000000, 2147483647,
             {s("public"), s("orders"), s("id"), s("integer"), f,
              s("[[\"public\",\"refunds\",\"order_id\"],[\"public\",\"lines\",\"order_id\"],"
                "[\"public\",\"x\"]]")}),
         Severity::suggestion, QString(), QString(),
         alterCol +
             QStringLiteral("\nALTER TABLE public.lines ALTER COLUMN order_id TYPE bigint;"
                            "\nALTER TABLE public.refunds ALTER COLUMN order_id TYPE "
                            "bigint;\n") +
             alterSeq,
         true},
        {"broken referring JSON",
         seq(1500000000, 2147483647,
             {s("public"), s("orders"), s("id"), s("integer"), f, s("[[\"public\",1,\"c\"]]")}),
         Severity::suggestion, QString(), QString(), alterCol + u'\n' + alterSeq, true},
        {"no column, 499 of 1000", seq(499, 1000, none), std::nullopt, {}, {}, {}, false},
        {"no column, 500 of 1000", seq(500, 1000, none), Severity::suggestion,
         QStringLiteral("public.orders_id_seq has used 50% of its numbers"),
         QStringLiteral(" is at 500 of 1,000. Inserts fail once it reaches the end."),
         QStringLiteral("ALTER SEQUENCE public.orders_id_seq AS bigint NO MAXVALUE;"), false},
        {"no column, 750",
         seq(750, 1000, none),
         Severity::warning,
         {},
         {},
         QStringLiteral("ALTER SEQUENCE public.orders_id_seq AS bigint NO MAXVALUE;"),
         false},
        {"no column, 900",
         seq(900, 1000, none),
         Severity::critical,
         {},
         {},
         QStringLiteral("ALTER SEQUENCE public.orders_id_seq AS bigint NO MAXVALUE;"),
         false},
        {"bigint column", seq(600, 1000, {s("public"), s("orders"), s("id"), s("bigint"), f, null}),
         Severity::suggestion, QStringLiteral("public.orders.id has used 60% of its numbers"),
         QStringLiteral(" is at 600 of 1,000. Inserts fail once it reaches the end."),
         QStringLiteral("ALTER SEQUENCE public.orders_id_seq AS bigint NO MAXVALUE;"), false},
        {"largest bigint, no narrow column",
         seq(5000000000000000000, 9223372036854775807, none),
         Severity::suggestion,
         {},
         {},
         std::nullopt,
         false},
        {"integer with a maximum of 1000",
         seq(600, 1000, {s("public"), s("orders"), s("id"), s("integer"), f, null}),
         Severity::suggestion,
         {},
         QStringLiteral(" is at 600 of 1,000. Inserts fail once it reaches the end."),
         alterCol + u'\n' + alterSeq,
         true},
        {"never used",
         {s("public"), s("orders_id_seq"), null, n(1000), null, null, null, null, null, null},
         std::nullopt,
         {},
         {},
         {},
         false},
    };
    // An empty title or detail end in a row means that text isn't compared. The fix and the
    // presence of a caution are compared for every row that expects a finding.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QList<HealthFinding> found =
            runBody(&HealthCheck::Bodies::sequenceExhaustion, {result(10, {row.cells})});
        // Nothing may be reported here, so there is no element to look at. The never used sequence
        // belongs to this case: its null last value must not count as a share.
        if (!row.severity) {
            EXPECT_TRUE(found.isEmpty());
            continue;
        }
        // Has to be an ASSERT, since the next line indexes the list. A failure leaves the whole
        // test, so the rows after it don't run.
        ASSERT_EQ(found.size(), 1);
        const HealthFinding& x = found[0];
        // Built from the sequence even where the title names the column, so the id is the same for
        // all these rows.
        EXPECT_EQ(x.id, QStringLiteral("sequence:public.orders_id_seq"));
        EXPECT_EQ(x.check, Check::sequenceExhaustion);
        EXPECT_EQ(x.severity, *row.severity);
        if (!row.title.isEmpty()) {
            EXPECT_EQ(x.title, row.title);
        }
        if (!row.detailEnd.isEmpty()) {
            // Compares the end alone, because the words before it differ with the owner of the
            // sequence. The stream prints the whole text when the match fails.
            EXPECT_TRUE(x.detail.endsWith(row.detailEnd)) << x.detail.toStdString();
        }
        EXPECT_EQ(x.fix, row.fix);
        EXPECT_EQ(x.caution.has_value(), row.caution);
        EXPECT_EQ(x.query, std::nullopt);
    }
}

// Ages are measured against 2^31 transactions. 1073741824 is 2^30, exactly 50%, and critical;
// 536870912 is 2^29, 25%, and a warning; one transaction less gives no finding. The row without a
// table name is dropped although its age is the highest.
TEST(HealthCheckWraparound, AgesAndQuotedNames) {
    EnglishLocale english;
    const QList<HealthFinding> found = runBody(
        &HealthCheck::Bodies::wraparound, {result(3, {{s("app"), s("Orders"), n(1073741824)},
                                                      {s("public"), s("quarter"), n(536870912)},
                                                      {s("public"), s("under"), n(536870911)},
                                                      {s("public"), null, n(2000000000)}})});
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].id, QStringLiteral("wraparound:app.\"Orders\""));
    EXPECT_EQ(found[0].severity, Severity::critical);
    EXPECT_EQ(found[0].title, QStringLiteral("app.\"Orders\" is 50% of the way to wraparound"));
    // PostgreSQL folds unquoted names to lower case, so Orders must be quoted in the statement.
    // The plain lower-case schema app needs no quotes.
    EXPECT_EQ(found[0].fix, QStringLiteral("VACUUM (FREEZE, VERBOSE) app.\"Orders\";"));
    // The relation carries the raw catalog names without quotes, unlike the id, title and fix.
    EXPECT_EQ(found[0].relation,
              (HealthFinding::Relation{QStringLiteral("app"), QStringLiteral("Orders")}));
    EXPECT_TRUE(found[0].detail.startsWith(
        QStringLiteral("Its oldest unfrozen row is 1,073,741,824 transactions old.")));
    EXPECT_EQ(found[1].severity, Severity::warning);
}

// The body sends two queries, so two results are scripted: sessions first, then prepared
// transactions. Session cells are PID, user, application, idle flag, seconds idle, seconds the
// transaction has been open, and last statement. The findings keep that order, and the session
// without a PID is dropped.
TEST(HealthCheckSessions, IdleOpenAndPreparedTransactions) {
    EnglishLocale english;
    const QList<HealthFinding> found = runBody(
        &HealthCheck::Bodies::longTransaction,
        {result(7, {{n(11), s("alice"), s(""), t, s("3600"), s("4000"), s("UPDATE t\n  SET a = 1")},
                    {n(12), s("alice"), s("app"), t, s("3599.5"), null, s("")},
                    {n(13), s(""), s(""), f, s("1"), s("21600"), s("SELECT 1")},
                    {null, s("x"), s(""), t, s("9999"), s("9999"), s("")}}),
         result(3, {{s("it's"), s("86400"), null}, {s("g2"), s("400"), s("bob")}})});
    ASSERT_EQ(found.size(), 5);
    EXPECT_EQ(found[0].id, QStringLiteral("idle:11"));
    // 3600 seconds idle is the critical limit. PID 12 at 3599.5 stays a warning, so the fraction
    // must not be rounded up before the comparison.
    EXPECT_EQ(found[0].severity, Severity::critical);
    // The application name is empty here, so the user stands in for it. PID 12 has both and shows
    // the application; PID 13 has neither and gets no brackets.
    EXPECT_EQ(found[0].title,
              QStringLiteral("PID 11 (alice) has been idle in a transaction for 1h"));
    // The recorded statement has a line break and indentation, which are folded into single spaces
    // to keep the detail on one line.
    EXPECT_TRUE(found[0].detail.endsWith(QStringLiteral("Its last statement: UPDATE t SET a = 1")));
    // An idle session has no running statement to cancel, so its connection has to be ended. The
    // session that is still working gets pg_cancel_backend instead.
    EXPECT_EQ(found[0].fix, QStringLiteral("SELECT pg_terminate_backend(11);"));
    EXPECT_EQ(found[1].severity, Severity::warning);
    EXPECT_TRUE(found[1].title.startsWith(QStringLiteral("PID 12 (app) has been idle")));
    EXPECT_TRUE(found[1].detail.endsWith(QStringLiteral("Its last statement: unknown.")));
    EXPECT_EQ(found[2].id, QStringLiteral("open:13"));
    // Judged by how long the transaction has been open, 21600 seconds or 6h, and not by the 1
    // second in the cell before it. That cell counts for idle sessions.
    EXPECT_EQ(found[2].severity, Severity::critical);
    EXPECT_EQ(found[2].title, QStringLiteral("PID 13’s transaction has been open for 6h"));
    EXPECT_EQ(found[2].fix, QStringLiteral("SELECT pg_cancel_backend(13);"));
    EXPECT_EQ(found[3].id, QStringLiteral("prepared:it's"));
    EXPECT_EQ(found[3].check, Check::longTransaction);
    EXPECT_EQ(found[3].severity, Severity::critical);
    // The title shows the identifier as it is, while the statements below put it in a SQL literal
    // and must double the quote, or the literal would end after "it". 86400 seconds is one day and
    // critical; the 400 seconds of g2 give a warning.
    EXPECT_EQ(found[3].title, QStringLiteral("Prepared transaction “it's” has been waiting 1d"));
    EXPECT_TRUE(found[3].detail.contains(QStringLiteral("(as unknown)")));
    EXPECT_EQ(found[3].fix, QStringLiteral("ROLLBACK PREPARED 'it''s';"));
    EXPECT_TRUE(found[3].caution->contains(QStringLiteral("COMMIT PREPARED 'it''s' keeps")));
    EXPECT_EQ(found[4].severity, Severity::warning);
}

TEST(HealthCheckServer, SlotsConnectionsAndAutovacuum) {
    EnglishLocale english;
    {
        // Cells are slot name, kind, bytes of WAL held back and WAL status. The first two straddle
        // one GiB, the third has lost its WAL, and the fourth reports neither size nor status.
        Script script{{result(4, {{s("big"), s("physical"), s("1073741824"), s("reserved")},
                                  {s("small"), s("logical"), s("1073741823"), s("reserved")},
                                  {s("gone"), s("physical"), s("5000000000"), s("lost")},
                                  {s("standby"), s("physical"), null, null}})}};
        const HealthCheck::Context c = script.context(120000);
        const QList<HealthFinding> found = runBody(&HealthCheck::Bodies::replicationSlot, c);
        // Server 12 has no WAL status column in pg_replication_slots, so the query must select
        // NULL in its place to keep four columns. The scripted rows carry a status all the same,
        // because the script ignores the text sent.
        EXPECT_TRUE(script.ran->first().contains(QStringLiteral("       NULL\nFROM")));
        ASSERT_EQ(found.size(), 4);
        // 1073741824 bytes is exactly one GiB and critical; the logical slot, one byte smaller, is
        // a warning.
        EXPECT_EQ(found[0].severity, Severity::critical);
        EXPECT_EQ(found[0].title, QStringLiteral("Replication slot “big” isn’t being read"));
        // The vacuum remark belongs to the logical slot, so the physical one must not carry it.
        EXPECT_FALSE(found[0].detail.contains(QStringLiteral("vacuum")));
        EXPECT_EQ(found[0].fix, QStringLiteral("SELECT pg_drop_replication_slot('big');"));
        EXPECT_EQ(found[1].severity, Severity::warning);
        EXPECT_TRUE(found[1].detail.contains(QStringLiteral(", and vacuum can’t clear rows")));
        // The lost status outranks the size: 5000000000 bytes would be critical by size alone.
        EXPECT_EQ(found[2].severity, Severity::warning);
        EXPECT_TRUE(found[2].detail.startsWith(QStringLiteral("Its consumer fell so far behind")));
        // With no size to quote, the detail has to read as complete sentences without one, so the
        // whole text is compared.
        EXPECT_EQ(found[3].detail, QStringLiteral("Nothing is connected to it, so the server keeps "
                                                  "every WAL file since its consumer left. Left "
                                                  "alone it fills the disk."));
    }
    struct Connections {
        int64_t clients, max, reserved;
        std::optional<Severity> severity;
        QString title;
    };
    // The limit is the maximum less the reserved slots, 100 - 3 = 97. 78 of 97 is 80.4% and a
    // warning, 77 is 79.4% and nothing, 93 is 95.9% and critical. With 5 - 5 = 0 the limit is held
    // at 1, which avoids a division by zero and gives "1 of 1".
    for (const Connections& row : {Connections{78, 100, 3, Severity::warning,
                                               QStringLiteral("78 of 97 connections are in use")},
                                   Connections{93, 100, 3, Severity::critical, {}},
                                   Connections{77, 100, 3, std::nullopt, {}},
                                   Connections{1, 5, 5, Severity::critical,
                                               QStringLiteral("1 of 1 connections are in use")}}) {
        SCOPED_TRACE(row.clients);
        const QList<HealthFinding> found =
            runBody(&HealthCheck::Bodies::connections,
                    {result(4, {{n(row.clients), n(10), n(row.max), n(row.reserved)}})});
        ASSERT_EQ(found.size(), row.severity ? 1 : 0);
        if (row.severity) {
            EXPECT_EQ(found[0].severity, *row.severity);
            if (!row.title.isEmpty()) {
                EXPECT_EQ(found[0].title, row.title);
            }
        }
    }
    {
        // The first result holds the autovacuum and track_counts settings, the second the tables
        // with autovacuum turned off. Autovacuum depends on the counters, so it can't work with
        // track_counts off even though it is on itself. The table row without a schema is dropped.
        const QList<HealthFinding> found = runBody(
            &HealthCheck::Bodies::autovacuumDisabled,
            {result(2, {{s("on"), s("off")}}), result(2, {{s("app"), s("Logs")}, {null, s("x")}})});
        ASSERT_EQ(found.size(), 2);
        EXPECT_EQ(found[0].title, QStringLiteral("Autovacuum can’t run: track_counts is off"));
        EXPECT_EQ(found[0].fix,
                  QStringLiteral("ALTER SYSTEM SET track_counts = on;\nSELECT pg_reload_conf();"));
        EXPECT_EQ(found[1].id, QStringLiteral("autovacuum:app.\"Logs\""));
        EXPECT_EQ(found[1].fix,
                  QStringLiteral("ALTER TABLE app.\"Logs\" RESET (autovacuum_enabled);"));
        // With both settings off there is one finding for the server, and it names autovacuum
        // rather than track_counts.
        const QList<HealthFinding> both =
            runBody(&HealthCheck::Bodies::autovacuumDisabled,
                    {result(2, {{s("off"), s("off")}}), result(2, {})});
        ASSERT_EQ(both.size(), 1);
        EXPECT_EQ(both[0].title, QStringLiteral("Autovacuum is off for the whole server"));
    }
}

TEST(HealthCheckServer, TemporaryFilesAndCacheRatio) {
    EnglishLocale english;
    struct Temp {
        const char* name;
        int64_t bytes;
        Cell workMem;
        std::optional<int> daysAgo;
        std::optional<Severity> severity;
        QString memory, doubled;
    };
    // work_mem is in kB: 4096 reads as 4MB and doubles to 8MB, 100 stays 100kB and doubles to
    // 200kB, and a missing value is treated as 4MB. 107374182400 bytes is 100 GiB, which rises to
    // a warning when the statistics are 3 days old but not at 40 days or when their age is
    // unknown.
    const Temp temps[] = {
        {"under a gigabyte", 1073741823, n(4096), std::nullopt, std::nullopt, {}, {}},
        {"a gigabyte", 1073741824, n(4096), std::nullopt, Severity::suggestion,
         QStringLiteral("4MB"), QStringLiteral("8MB")},
        {"small work_mem", 1073741824, n(100), std::nullopt, Severity::suggestion,
         QStringLiteral("100kB"), QStringLiteral("200kB")},
        {"no work_mem", 1073741824, null, std::nullopt, Severity::suggestion, QStringLiteral("4MB"),
         QStringLiteral("8MB")},
        {"100 GiB since a recent reset", 107374182400, n(4096), 3, Severity::warning,
         QStringLiteral("4MB"), QStringLiteral("8MB")},
        {"100 GiB since long ago", 107374182400, n(4096), 40, Severity::suggestion,
         QStringLiteral("4MB"), QStringLiteral("8MB")},
        {"100 GiB, never reset", 107374182400, n(4096), std::nullopt, Severity::suggestion,
         QStringLiteral("4MB"), QStringLiteral("8MB")},
    };
    for (const Temp& row : temps) {
        SCOPED_TRACE(row.name);
        // Cells are file count, bytes, work_mem and database name. The name has a space and a
        // capital, so the fix must quote it.
        Script script{{result(4, {{n(12345), n(row.bytes), row.workMem, s("My Shop")}})}};
        HealthCheck::Context c = script.context();
        if (row.daysAgo) {
            // Counted back from now, because a fixed date would age and turn the recent row into
            // an old one.
            c.statisticsSince = QDateTime::currentDateTimeUtc().addDays(-*row.daysAgo);
        }
        const QList<HealthFinding> found = runBody(&HealthCheck::Bodies::tempFiles, c);
        ASSERT_EQ(found.size(), row.severity ? 1 : 0);
        if (!row.severity) {
            continue;
        }
        EXPECT_EQ(found[0].id, QStringLiteral("tempfiles"));
        EXPECT_EQ(found[0].severity, *row.severity);
        EXPECT_TRUE(found[0].title.startsWith(QStringLiteral("Queries wrote ")));
        EXPECT_TRUE(found[0].detail.startsWith(QStringLiteral("12,345 temporary files since ")));
        EXPECT_TRUE(found[0].detail.contains(QStringLiteral("work_mem (") + row.memory + u')'));
        EXPECT_EQ(found[0].fix, QStringLiteral("ALTER DATABASE \"My Shop\" SET work_mem = '") +
                                    row.doubled + QStringLiteral("';"));
    }
    struct Cache {
        int64_t hits, reads;
        std::optional<Severity> severity;
    };
    // Below 1,000,000 pages nothing is reported, even with no hits at all in the first row. The
    // others total exactly 1,000,000: 95% is fine, 90% is a suggestion, and 89.9999% is a warning.
    // One page moved from hits to reads changes the severity, so the ratio must not be rounded
    // first.
    for (const Cache& row :
         {Cache{0, 999999, std::nullopt}, Cache{950000, 50000, std::nullopt},
          Cache{900000, 100000, Severity::suggestion}, Cache{899999, 100001, Severity::warning}}) {
        SCOPED_TRACE(row.hits);
        const QList<HealthFinding> found = runBody(&HealthCheck::Bodies::cacheHitRatio,
                                                   {result(2, {{n(row.hits), n(row.reads)}})});
        ASSERT_EQ(found.size(), row.severity ? 1 : 0);
        if (row.severity) {
            EXPECT_EQ(found[0].severity, *row.severity);
            EXPECT_TRUE(found[0].detail.startsWith(QStringLiteral("Of 1,000,000 pages read since "
                                                                  "statistics began, ")));
        }
    }
}

// Cells are schema, index, table, unique flag and partitioned flag. The names decide between
// dropping and rebuilding: REINDEX CONCURRENTLY leaves names ending in _ccnew or _ccold behind,
// with digits added when the name is taken.
TEST(HealthCheckIndexes, InvalidIndexKinds) {
    const QList<HealthFinding> found =
        runBody(&HealthCheck::Bodies::invalidIndex,
                {result(5, {{s("public"), s("parts_idx"), s("parts"), f, t},
                            {s("public"), s("orders_ccnew12"), s("orders"), f, f},
                            {s("public"), s("orders_ccold"), s("orders"), f, f},
                            {s("public"), s("orders_ccnew_x"), s("orders"), t, f},
                            {s("public"), s("orders_plain"), s("orders"), f, f}})});
    ASSERT_EQ(found.size(), 5);
    // A partitioned table's index is invalid until its partitions have matching indexes attached,
    // so the finding offers neither a drop nor a rebuild.
    EXPECT_EQ(found[0].fix, std::nullopt);
    EXPECT_EQ(found[0].caution, std::nullopt);
    // The trailing 12 still counts as part of the leftover's suffix, so the copy is dropped
    // instead of rebuilt.
    EXPECT_EQ(found[1].fix, QStringLiteral("DROP INDEX CONCURRENTLY public.orders_ccnew12;"));
    EXPECT_EQ(found[2].fix, QStringLiteral("DROP INDEX CONCURRENTLY public.orders_ccold;"));
    // "_ccnew" in the middle of the name is no rebuild leftover.
    EXPECT_EQ(found[3].fix, QStringLiteral("REINDEX INDEX CONCURRENTLY public.orders_ccnew_x;\n"
                                           "-- Or, if it isn’t wanted:\n"
                                           "-- DROP INDEX CONCURRENTLY public.orders_ccnew_x;"));
    EXPECT_TRUE(found[3].detail.endsWith(
        QStringLiteral(" Being unique, it still rejects duplicates in new rows.")));
    // The unique index gets a caution and the plain one below gets none, although neither is a
    // leftover.
    EXPECT_TRUE(found[3].caution.has_value());
    EXPECT_EQ(found[4].caution, std::nullopt);
    EXPECT_EQ(found[4].title, QStringLiteral("public.orders_plain on public.orders is invalid"));
}

TEST(HealthCheckIndexes, ForeignKeysDuplicatesAndUnused) {
    EnglishLocale english;
    {
        // Cells are the referring schema, table, constraint and JSON list of columns, then the
        // referenced schema and table, the row estimate and the partitioned flag. The estimate
        // sets the severity: 10000 is a warning, 9999 a suggestion.
        const QList<HealthFinding> found = runBody(
            &HealthCheck::Bodies::foreignKeyWithoutIndex,
            {result(8, {{s("public"), s("lines"), s("lines_order_fk"), s("[\"order_id\",\"Kind\"]"),
                         s("public"), s("orders"), n(10000), f},
                        {s("public"), s("events"), s("events_fk"), s("[\"a\"]"), s("public"),
                         s("orders"), n(0), t},
                        {s("public"), s("few"), s("few_fk"), s("[\"a\"]"), s("public"), s("orders"),
                         n(9999), f}})});
        ASSERT_EQ(found.size(), 3);
        EXPECT_EQ(found[0].id, QStringLiteral("fk:public.lines.lines_order_fk"));
        EXPECT_EQ(found[0].severity, Severity::warning);
        // The columns keep the order of the JSON list, and Kind is quoted on its own because of
        // its capital.
        EXPECT_EQ(
            found[0].fix,
            QStringLiteral("CREATE INDEX CONCURRENTLY ON public.lines (order_id, \"Kind\");"));
        EXPECT_TRUE(
            found[0].detail.contains(QStringLiteral(" scans all ~10K rows of public.lines")));
        // PostgreSQL refuses CREATE INDEX CONCURRENTLY on a partitioned table, so the plain form
        // is offered along with a caution.
        EXPECT_EQ(found[1].fix, QStringLiteral("CREATE INDEX ON public.events (a);"));
        // An estimate of 0 is left out of the text rather than shown as "all ~0 rows".
        EXPECT_TRUE(found[1].detail.contains(QStringLiteral(" scans public.events for")));
        EXPECT_TRUE(found[1].caution->startsWith(QStringLiteral("A partitioned table’s index")));
        EXPECT_EQ(found[2].severity, Severity::suggestion);
    }
    {
        // Three JSON lists run in parallel: index names, the constraints they back (null for none)
        // and partitioned flags. The group named bad has two indexes but one constraint entry, so
        // the lists can't be paired and the group is dropped.
        const QList<HealthFinding> found =
            runBody(&HealthCheck::Bodies::duplicateIndex,
                    {result(5, {{s("public"), s("orders"), s("[\"orders_a\",\"orders_b\"]"),
                                 s("[\"orders_a_key\",null]"), s("[false,false]")},
                                {s("public"), s("parts"), s("[\"p_a\",\"p_b\",\"p_c\"]"),
                                 s("[null,\"p_b_key\",null]"), s("[true,true,true]")},
                                {s("public"), s("bad"), s("[\"x\",\"y\"]"), s("[null]"),
                                 s("[false,false]")}})});
        ASSERT_EQ(found.size(), 2);
        EXPECT_EQ(found[0].id, QStringLiteral("duplicate:public.orders:orders_a,orders_b"));
        EXPECT_EQ(found[0].title, QStringLiteral("orders_b duplicates orders_a on public.orders"));
        EXPECT_TRUE(
            found[0].detail.endsWith(QStringLiteral("keep orders_a, which backs a constraint.")));
        // The first index of the list is kept and the rest are dropped. Here orders_a backs a
        // constraint and orders_b doesn't, so one plain drop is enough and no caution is needed.
        EXPECT_EQ(found[0].fix, QStringLiteral("DROP INDEX CONCURRENTLY public.orders_b;"));
        EXPECT_EQ(found[0].caution, std::nullopt);
        // A partitioned table's index refuses DROP INDEX CONCURRENTLY.
        EXPECT_EQ(found[1].title, QStringLiteral("p_b and p_c duplicate p_a on public.parts"));
        // p_b backs a constraint, and PostgreSQL won't drop such an index directly, so its
        // constraint goes instead. p_c backs none and is dropped as an index.
        EXPECT_EQ(found[1].fix, QStringLiteral("ALTER TABLE public.parts DROP CONSTRAINT p_b_key;\n"
                                               "DROP INDEX public.p_c;"));
        EXPECT_TRUE(found[1].caution.has_value());
    }
    struct Unused {
        const char* name;
        Cell size;
        std::optional<int> daysAgo;
        Severity severity;
        bool young;
    };
    // 104857600 bytes is 100 MiB, the size from which an unused index is a warning. Statistics
    // only 2 days old bring that down to a suggestion, as too little time has passed to call it
    // unused. An unknown age does not, and a missing size counts as small.
    for (const Unused& row :
         {Unused{"100 MiB", n(104857600), 30, Severity::warning, false},
          Unused{"just under", n(104857599), 30, Severity::suggestion, false},
          Unused{"young statistics", n(104857600), 2, Severity::suggestion, true},
          Unused{"never reset", n(104857600), std::nullopt, Severity::warning, false},
          Unused{"locked, no size", null, 30, Severity::suggestion, false}}) {
        SCOPED_TRACE(row.name);
        Script script{{result(4, {{s("public"), s("orders_note"), s("orders"), row.size}})}};
        HealthCheck::Context c = script.context();
        if (row.daysAgo) {
            c.statisticsSince = QDateTime::currentDateTimeUtc().addDays(-*row.daysAgo);
        }
        const QList<HealthFinding> found = runBody(&HealthCheck::Bodies::unusedIndex, c);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].severity, row.severity);
        EXPECT_EQ(found[0].fix, QStringLiteral("DROP INDEX CONCURRENTLY public.orders_note;"));
        // The size clause must vanish altogether when the size is null, so its presence is
        // compared with the cell's.
        EXPECT_EQ(found[0].detail.contains(QStringLiteral(", and it takes ")),
                  row.size.has_value());
        EXPECT_EQ(found[0].detail.endsWith(QStringLiteral("give it longer before deciding.")),
                  row.young);
    }
    // The row count grows with the scans, so every scan reads 200,000 rows in both cases. That
    // ratio can't be what moves the severity between 999 and 1000 scans.
    for (const auto& [scans, severity] : {std::pair{int64_t(999), Severity::suggestion},
                                          std::pair{int64_t(1000), Severity::warning}}) {
        const QList<HealthFinding> found =
            runBody(&HealthCheck::Bodies::sequentialScans,
                    {result(5, {{s("public"), s("big"), n(scans), n(scans * 200000), n(3)}})});
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].severity, severity);
        EXPECT_EQ(found[0].fix, std::nullopt);
    }
}

TEST(HealthCheckTables, DeadRowsStatisticsAndKeys) {
    EnglishLocale english;
    // Cells are live rows, dead rows and last vacuum after the two names. The share is dead over
    // the total: 10000 of 20000 is 50% and a warning, 10000 of 50000 is 20% and a suggestion. A
    // null vacuum time reads as never.
    const QList<HealthFinding> dead =
        runBody(&HealthCheck::Bodies::deadRows,
                {result(5, {{s("public"), s("half"), n(10000), n(10000), null},
                            {s("public"), s("some"), n(40000), n(10000), s("1700000000")}})});
    ASSERT_EQ(dead.size(), 2);
    EXPECT_EQ(dead[0].severity, Severity::warning);
    EXPECT_EQ(dead[0].title, QStringLiteral("50% of public.half is dead rows"));
    EXPECT_TRUE(dead[0].detail.contains(QStringLiteral("last vacuumed never.")));
    EXPECT_EQ(dead[0].fix, QStringLiteral("VACUUM (ANALYZE, VERBOSE) public.half;"));
    EXPECT_EQ(dead[1].severity, Severity::suggestion);
    // The time is given as seconds since the epoch. The test rules out "never" without comparing
    // the date text.
    EXPECT_FALSE(dead[1].detail.contains(QStringLiteral("last vacuumed never.")));

    // The last cell marks a table that was never analyzed. It is reported with a single changed
    // row, while the other one is reported for 2000 changes among 5000 rows.
    const QList<HealthFinding> stats =
        runBody(&HealthCheck::Bodies::staleStatistics,
                {result(5, {{s("public"), s("fresh"), n(5000), n(1), t},
                            {s("public"), s("stale"), n(5000), n(2000), f}})});
    ASSERT_EQ(stats.size(), 2);
    EXPECT_EQ(stats[0].title, QStringLiteral("public.fresh has never been analyzed"));
    EXPECT_EQ(stats[1].title, QStringLiteral("public.stale’s statistics are out of date"));
    EXPECT_EQ(stats[1].fix, QStringLiteral("ANALYZE VERBOSE public.stale;"));

    // The row with a null schema can't be named and is dropped, which leaves one finding, without
    // a fix.
    const QList<HealthFinding> keys =
        runBody(&HealthCheck::Bodies::missingPrimaryKey,
                {result(2, {{s("public"), s("log")}, {null, s("x")}})});
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0].id, QStringLiteral("nokey:public.log"));
    EXPECT_EQ(keys[0].fix, std::nullopt);
}

TEST(HealthCheckStatements, SlowHeavyAndUnavailable) {
    EnglishLocale english;
    // A null schema in the first result means the extension isn't installed. The second cell says
    // whether the server offers it, and that picks between the two reasons.
    for (const auto& [offered, start] :
         {std::pair{t, "pg_stat_statements isn’t installed in this database. To see which"},
          std::pair{f, "pg_stat_statements isn’t available on this server."}}) {
        Script script{{result(2, {{null, offered}})}};
        try {
            runBody(&HealthCheck::Bodies::slowQueries, script.context());
            // Without this the test would pass silently if the body returned instead of throwing.
            ADD_FAILURE() << "expected Unavailable";
        } catch (const HealthCheck::Unavailable& unavailable) {
            EXPECT_TRUE(unavailable.reason.startsWith(QString::fromUtf8(start)));
        }
        // The body must stop after looking for the extension, since a query on the missing view
        // would fail.
        EXPECT_EQ(script.ran->size(), 1);
    }
    // id, query, calls, total, mean, rows, hit, read, user, share
    const auto statement = [](const char* id, const char* query, int64_t calls, double total,
                              double mean, double share) {
        // Times are in milliseconds. QString::number writes a double with six significant digits,
        // so 900000 stays plain but 1000000 would become "1e+06"; keep the totals below that. Row
        // count, page counts and user are the same for all statements.
        return QList<Cell>{
            s(id), s(query), n(calls), QString::number(total), QString::number(mean), n(10),
            n(0),  n(0),     s("app"), QString::number(share)};
    };
    // COPY is left out despite half the time. Statement 2 has 4 calls and falls short of the 5
    // that statement 3 has. Statements 3, 4 and 7 qualify by mean time, 5 and 6 by share.
    // Statement 9 has the same figures as 7 but comes after five findings, so the list ends there.
    Script script{
        {result(2, {{s("ext"), t}}),
         result(10, {statement("1", "COPY t TO STDOUT", 50, 900000, 18000, 0.5),
                     statement("2", "SELECT pg_sleep(1)", 4, 4000, 1000, 0.1),
                     statement("3", "SELECT pg_sleep(1.0)", 5, 5000, 1000, 0.1),
                     statement("4", "select big", 5, 25000, 5000, 0.1),
                     statement("5", "UPDATE t SET a = 1", 3000, 60000, 20, 0.15),
                     statement("6", "WITH x AS (SELECT 1) SELECT * FROM x", 100, 80000, 20, 0.3),
                     statement("7", "VALUES (1)", 5, 6000, 1200, 0),
                     statement("8", "TABLE t", 5, 6000, 1200, 0),
                     statement("9", "SELECT late", 5, 6000, 1200, 0)})}};
    // Server 12 calls the column total_time, which the text of the second query must reflect.
    const QList<HealthFinding> found =
        runBody(&HealthCheck::Bodies::slowQueries, script.context(120000));
    ASSERT_EQ(script.ran->size(), 2);
    EXPECT_TRUE(script.ran->at(1).contains(QStringLiteral("s.total_time")));
    // The view is qualified with the schema from the first result, so it is found even when that
    // schema isn't on the search path.
    EXPECT_TRUE(script.ran->at(1).contains(QStringLiteral("FROM ext.pg_stat_statements s")));
    QStringList ids;
    for (const HealthFinding& x : found) {
        ids.append(x.id);
    }
    // The findings keep the order of the rows; nothing sorts them again by time or severity.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("query:3"), QStringLiteral("query:4"),
                                QStringLiteral("query:5"), QStringLiteral("query:6"),
                                QStringLiteral("query:7")}));
    // A no-break space joins number and unit, so a plain space in the expected title would not
    // match.
    const QString nbsp(QChar(0x00A0));
    EXPECT_EQ(found[0].severity, Severity::suggestion);
    EXPECT_EQ(found[0].title,
              QStringLiteral("A query takes 1") + nbsp + QStringLiteral("s on average"));
    EXPECT_EQ(found[0].query, QStringLiteral("SELECT pg_sleep(1.0)"));
    // A mean of 5000 ms makes a warning where 1000 ms was a suggestion. By share, 0.15 is a
    // suggestion and 0.3 a warning.
    EXPECT_EQ(found[1].severity, Severity::warning);
    // The mean is just 20 ms, so the title gives the reason that applies, the share of 0.15.
    EXPECT_EQ(found[2].title, QStringLiteral("A query takes 15% of the database’s time"));
    EXPECT_EQ(found[2].severity, Severity::suggestion);
    EXPECT_EQ(found[3].severity, Severity::warning);
    EXPECT_TRUE(found[0].detail.startsWith(QStringLiteral("5 calls since statistics began, 1")));
}
