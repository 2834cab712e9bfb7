// The run over recorded replies: statistics age, skipped checks, cancellation, the
// duplicate-covers-unused rule, ordering, and the shared texts.

#include "VeltoCore/health/HealthCheck.h"
#include "VeltoCore/health/HealthCheckBodies.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "testsupport/RunTask.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

using namespace velto;
using namespace velto::test;
using Check = HealthFinding::Check;
using Severity = HealthFinding::Severity;

namespace {

// A default-constructed QLocale is the current default, and members are initialised before the
// constructor body runs, so saved holds the locale from before the change. It has to be a named
// local: a temporary would put the old locale back at once.
struct EnglishLocale {
    QLocale saved;
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(saved); }
};

// Every statement is answered by the first reply whose key it contains; anything else
// gets an empty result, so checks without a recorded reply pass.
struct Replies {
    // Either result or error is set, as answer and fail see to. reply() relies on this when it
    // reads result without a test.
    struct Reply {
        QString key;
        std::optional<PGStatementResult> result;
        std::optional<PGError> error;
    };
    // Held by pointer, so the reader that read() returns and the test share the same lists, and
    // the test can look at ran after the run.
    std::shared_ptr<QList<Reply>> replies = std::make_shared<QList<Reply>>();
    std::shared_ptr<QStringList> ran = std::make_shared<QStringList>();
    // read() copies this, so it has to be set before runWith is called.
    std::function<void(const QString&)> onRead;

    // Order matters when two keys fit the same statement, because the reply added first wins.
    void answer(QString key, PGStatementResult r) { replies->append({key, r, std::nullopt}); }
    void fail(QString key, PGError e) { replies->append({key, std::nullopt, e}); }

    // The lambda only passes its captures on to a static coroutine. Captures live in the lambda
    // object, while parameters taken by value are copied into the coroutine's frame and last as
    // long as the task does.
    HealthCheck::Read read() const {
        return [replies = replies, ran = ran, onRead = onRead](QString sql) {
            return reply(replies, ran, onRead, sql);
        };
    }

    static QCoro::Task<PGStatementResult> reply(std::shared_ptr<QList<Reply>> replies,
                                                std::shared_ptr<QStringList> ran,
                                                std::function<void(const QString&)> onRead,
                                                QString sql) {
        // Noted before an answer is looked up, so statements that fail are in the list too.
        ran->append(sql);
        if (onRead) {
            onRead(sql);
        }
        for (const Reply& r : *replies) {
            if (sql.contains(r.key)) {
                if (r.error) {
                    // Thrown inside a coroutine, the error is kept in the task and reaches the
                    // code that awaits it, as a real query's failure would. It is thrown as a
                    // copy, so the recorded one can serve again.
                    throw *r.error;
                }
                co_return *r.result;
            }
        }
        // No rows, in ten columns, the widest reply these tests record.
        co_return result(10, {});
    }
};

// Keys are fragments of the SQL text. If a query is reworded so that its key no longer fits, no
// error is raised: the statement just gets the empty result, so key and query have to change
// together.
const QString kStatisticsAge = QStringLiteral("extract(epoch FROM stats_reset)");
const QString kExtension = QStringLiteral("pg_available_extensions");

// 150000 is PostgreSQL 15.0 in the server's numeric form. Without a second argument the cancel
// function is empty and the run goes to its end.
HealthCheck::Report runWith(const Replies& replies, HealthCheck::IsCancelled cancelled = {}) {
    return runTask(HealthCheck::run(150000, HealthCheck::Limits{}, replies.read(), cancelled));
}

// The extension is there but lists nothing, so slow queries pass too.
void installStatements(Replies& replies) {
    // The first column is the schema that holds the extension; a null there means it is offered
    // but not created, as in the test of skipped checks.
    replies.answer(kExtension, result(2, {{QStringLiteral("public"), QStringLiteral("t")}}));
}

} // namespace

TEST(HealthCheckRun, NothingFoundPassesEveryCheck) {
    Replies replies;
    installStatements(replies);
    replies.answer(kStatisticsAge, cell(null));
    const HealthCheck::Report report = runWith(replies);
    EXPECT_TRUE(report.findings.isEmpty());
    EXPECT_TRUE(report.skipped.isEmpty());
    EXPECT_EQ(report.statisticsSince, std::nullopt);
    // The lists are compared in order, so passed() has to follow the order of allChecks().
    EXPECT_EQ(report.passed(), HealthFinding::allChecks());
    EXPECT_TRUE(report.checkedAt.isValid());
    // The statistics age first, then each check's queries in order, one at a time.
    ASSERT_FALSE(replies.ran->isEmpty());
    // These two reads belong to no check and come before them all. The second tells whether the
    // role sees all activity, which decides on the partial entries.
    EXPECT_EQ(replies.ran->first(), HealthCheck::SQL::statisticsAge);
    EXPECT_EQ(replies.ran->at(1), HealthCheck::SQL::seesAllActivity);
    EXPECT_EQ(replies.ran->at(2), HealthCheck::SQL::sequences);
    EXPECT_EQ(replies.ran->last(), HealthCheck::SQL::missingPrimaryKeys);
}

// A missing or unreadable statistics age is not a failed check: the report just has no date and
// nothing is listed as skipped.
TEST(HealthCheckRun, StatisticsAgeIsReadOrSilentlyLeftOut) {
    struct Row {
        const char* name;
        std::optional<PGStatementResult> reply; // none: the query fails
        std::optional<qint64> msecs;
    };
    // The reply is in seconds and the report in milliseconds, so 1700000000.25 becomes
    // 1700000000250. The text has to be a finite number as a whole: "17 " is refused for its
    // trailing blank, and "inf" although it can be parsed as a number.
    const Row rows[] = {
        {"a reset", cell(QStringLiteral("1700000000.25")), 1700000000250},
        {"exponent form", cell(QStringLiteral("1.7e9")), 1700000000000},
        {"never reset", cell(null), std::nullopt},
        {"no row", result(1, {}), std::nullopt},
        {"not a number", cell(QStringLiteral("soon")), std::nullopt},
        {"blank after", cell(QStringLiteral("17 ")), std::nullopt},
        {"not finite", cell(QStringLiteral("inf")), std::nullopt},
        {"permission error", std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Replies replies;
        installStatements(replies);
        if (row.reply) {
            replies.answer(kStatisticsAge, *row.reply);
        } else {
            replies.fail(kStatisticsAge, PGError(PGError::Kind::server, QStringLiteral("denied")));
        }
        const HealthCheck::Report report = runWith(replies);
        EXPECT_TRUE(report.skipped.isEmpty());
        // Asserted, because the next step reads the date whenever the row expects one.
        ASSERT_EQ(report.statisticsSince.has_value(), row.msecs.has_value());
        if (row.msecs) {
            EXPECT_EQ(report.statisticsSince->toMSecsSinceEpoch(), *row.msecs);
        }
    }
    // A context without a date is the never-reset case, which has a wording of its own.
    HealthCheck::Context context;
    EXPECT_EQ(HealthCheck::sinceText(context), QStringLiteral("since statistics began"));
    context.statisticsSince = QDateTime::currentDateTimeUtc().addDays(-3);
    EXPECT_TRUE(
        HealthCheck::sinceText(context).startsWith(QStringLiteral("since statistics were reset ")));
}

TEST(HealthCheckRun, FailingChecksAreSkippedWithTheirReason) {
    Replies replies;
    // The extension is offered by the server but not created here.
    replies.answer(kExtension, result(2, {{null, QStringLiteral("t")}}));
    PGError error(PGError::Kind::server, QStringLiteral("permission denied for view pg_locks"));
    // The state and the hint are set to show that they stay out of the reason, which has to equal
    // the message alone.
    error.sqlState = QStringLiteral("42501");
    error.hint = QStringLiteral("ask the owner");
    // Only the sequence query fails. The checks after it still run, which is why slow queries can
    // appear as the second entry.
    replies.fail(QStringLiteral("FROM pg_sequence s"), error);
    const HealthCheck::Report report = runWith(replies);
    ASSERT_EQ(report.skipped.size(), 2);
    EXPECT_EQ(report.skipped[0],
              (HealthCheck::Skipped{Check::sequenceExhaustion,
                                    QStringLiteral("permission denied for view pg_locks")}));
    EXPECT_EQ(report.skipped[1].check, Check::slowQueries);
    EXPECT_TRUE(report.skipped[1].reason.startsWith(
        QStringLiteral("pg_stat_statements isn’t installed in this database. ")));
    const QList<Check> passed = report.passed();
    // Seventeen checks less the two skipped.
    EXPECT_EQ(passed.size(), 15);
    EXPECT_FALSE(passed.contains(Check::sequenceExhaustion));
    EXPECT_FALSE(passed.contains(Check::slowQueries));
}

TEST(HealthCheckRun, CancellationStopsBetweenChecks) {
    {
        Replies replies;
        // Cancelled from the start, yet the two opening reads still happen, since the question is
        // first asked when the checks begin.
        const HealthCheck::Report report = runWith(replies, [] { return true; });
        EXPECT_TRUE(report.findings.isEmpty());
        EXPECT_TRUE(report.skipped.isEmpty());
        // passed() leaves out skipped and partial checks but doesn't record which ones ran, so a
        // run cancelled at once still lists all 17.
        EXPECT_EQ(report.passed().size(), 17);
        EXPECT_EQ(replies.ran->size(), 2) << "only the statistics age and the visibility";
    }
    {
        // Cancelled while the fifth check (connections) runs: it finishes, nothing after runs.
        Replies replies;
        // Shared by the two lambdas: the reader's hook sets it and the run's cancel function reads
        // it.
        auto cancelled = std::make_shared<bool>(false);
        replies.onRead = [cancelled](const QString& sql) {
            if (sql == HealthCheck::SQL::connections) {
                *cancelled = true;
            }
        };
        // A reply that gives a finding, to show that the check under way still delivers its result
        // after the cancel. The extension needs no reply, as the run never gets to slow queries.
        replies.answer(QStringLiteral("max_connections"),
                       result(4, {{QStringLiteral("190"), QStringLiteral("3"),
                                   QStringLiteral("200"), QStringLiteral("3")}}));
        const HealthCheck::Report report = runWith(replies, [cancelled] { return *cancelled; });
        ASSERT_EQ(report.findings.size(), 1);
        EXPECT_EQ(report.findings[0].check, Check::connections);
        EXPECT_TRUE(report.skipped.isEmpty());
        EXPECT_EQ(replies.ran->last(), HealthCheck::SQL::connections);
        EXPECT_TRUE(report.checkedAt.isValid());
    }
}

TEST(HealthCheckRun, AnUnusedIndexThatADuplicateDropsIsReportedOnce) {
    struct Row {
        const char* name;
        bool duplicate;
        QString unusedIndex;
        int unusedFindings;
    };
    // The duplicate's fix keeps orders_a and drops orders_b, so an unused orders_b is already
    // dealt with. orders_c isn't touched by that fix, and without a duplicate finding nothing
    // drops orders_b, so both of those stay.
    const Row rows[] = {
        {"covered by the duplicate's fix", true, QStringLiteral("orders_b"), 0},
        {"another index", true, QStringLiteral("orders_c"), 1},
        {"no duplicate finding", false, QStringLiteral("orders_b"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Replies replies;
        installStatements(replies);
        if (row.duplicate) {
            // The last three columns are JSON arrays that run in parallel, with one element per
            // index.
            replies.answer(
                QStringLiteral("HAVING count(*) > 1"),
                result(5, {{QStringLiteral("public"), QStringLiteral("orders"),
                            QStringLiteral("[\"orders_a\",\"orders_b\"]"),
                            QStringLiteral("[null,null]"), QStringLiteral("[false,false]")}}));
        }
        replies.answer(QStringLiteral("FROM pg_stat_user_indexes s"),
                       result(4, {{QStringLiteral("public"), row.unusedIndex,
                                   QStringLiteral("orders"), QStringLiteral("8192")}}));
        const HealthCheck::Report report = runWith(replies);
        int unused = 0;
        for (const HealthFinding& f : report.findings) {
            // The duplicate is in the same list, so only findings of the unused-index check are
            // counted.
            unused += f.check == Check::unusedIndex ? 1 : 0;
        }
        EXPECT_EQ(unused, row.unusedFindings);
    }
}

TEST(HealthCheckRun, FindingsSortBySeverityCheckAndTitle) {
    EnglishLocale english;
    Replies replies;
    installStatements(replies);
    // Sequences: two warnings (t10 and t2) over a maximum of 1000; wraparound: one critical.
    replies.answer(
        QStringLiteral("FROM pg_sequence s"),
        result(10, {{QStringLiteral("public"), QStringLiteral("t10_seq"), QStringLiteral("800"),
                     QStringLiteral("1000"), null, null, null, null, null, null},
                    {QStringLiteral("public"), QStringLiteral("t2_seq"), QStringLiteral("800"),
                     QStringLiteral("1000"), null, null, null, null, null, null}}));
    // Two tables from one check, far enough apart in age to land on either side of the sequence
    // warnings.
    replies.answer(
        QStringLiteral("age(c.relfrozenxid)"),
        result(3,
               {{QStringLiteral("public"), QStringLiteral("old"), QStringLiteral("1073741824")},
                {QStringLiteral("public"), QStringLiteral("older"), QStringLiteral("600000000")}}));
    const HealthCheck::Report report = runWith(replies);
    QStringList ids;
    for (const HealthFinding& f : report.findings) {
        ids.append(f.id);
    }
    // Severity comes first, so the critical table leads although its check comes after sequences.
    // Then the check decides, which puts both sequences before public.older. Titles compare
    // numbers by value: t2 stands before t10, though plain text order and the order of the reply
    // would both put t10 first.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("wraparound:public.old"),
                                QStringLiteral("sequence:public.t2_seq"),
                                QStringLiteral("sequence:public.t10_seq"),
                                QStringLiteral("wraparound:public.older")}));
}

TEST(HealthCheckText, PercentDurationMillisecondsAndMemory) {
    EnglishLocale english;
    struct Percent {
        double fraction;
        const char* text;
    };
    // Small shares keep one decimal unless it is zero, so 0.075 gives "7.5%" but 0.05 gives "5%";
    // 0.123 is rounded to a whole "12%". Nothing is capped at 100%.
    for (const Percent& p : {Percent{0.075, "7.5%"}, Percent{0.05, "5%"}, Percent{0.5, "50%"},
                             Percent{0.123, "12%"}, Percent{1.3, "130%"}, Percent{0.25, "25%"}}) {
        SCOPED_TRACE(p.text);
        EXPECT_EQ(HealthCheck::percentText(p.fraction), QString::fromUtf8(p.text));
    }
    struct Duration {
        double seconds;
        const char* text;
    };
    // Time is cut, not rounded, so 59.9 stays "59s". At most the largest unit and the one below it
    // are shown, and a zero in the second is dropped: 3605 is 1h 0m 5s and gives "1h", while 90061
    // is 1d 1h 1m 1s and gives "1d 1h".
    for (const Duration& d :
         {Duration{0, "0s"}, Duration{59.9, "59s"}, Duration{125, "2m 5s"}, Duration{3605, "1h"},
          Duration{3725, "1h 2m"}, Duration{90061, "1d 1h"}, Duration{21600, "6h"}}) {
        SCOPED_TRACE(d.text);
        EXPECT_EQ(HealthCheck::durationText(d.seconds), QString::fromUtf8(d.text));
    }
    // A no-break space joins number and unit, so a line can't wrap between them. From the values
    // here, 12.4 stays in whole milliseconds, while 1234567 becomes 1234.567 seconds and is shown
    // with one decimal and a group separator.
    const QString nbsp(QChar(0x00A0));
    EXPECT_EQ(HealthCheck::millisecondsText(1500), QStringLiteral("1.5") + nbsp + u's');
    EXPECT_EQ(HealthCheck::millisecondsText(2000), QStringLiteral("2") + nbsp + u's');
    EXPECT_EQ(HealthCheck::millisecondsText(12.4),
              QStringLiteral("12") + nbsp + QStringLiteral("ms"));
    EXPECT_EQ(HealthCheck::millisecondsText(1234567), QStringLiteral("1,234.6") + nbsp + u's');
    struct Memory {
        int64_t kB;
        const char* text;
    };
    // The largest unit that divides the value exactly is used, so nothing is lost: 1024 is "1MB",
    // but 1025 and 1536 stay in kB. Zero divides by every unit and so ends up as "0GB", and a
    // negative value keeps its sign.
    for (const Memory& m : {Memory{1048576, "1GB"}, Memory{3145728, "3GB"}, Memory{1024, "1MB"},
                            Memory{1025, "1025kB"}, Memory{0, "0GB"}, Memory{4096, "4MB"},
                            Memory{1536, "1536kB"}, Memory{-2048, "-2MB"}}) {
        SCOPED_TRACE(m.text);
        EXPECT_EQ(HealthCheck::memoryText(m.kB), QString::fromUtf8(m.text));
    }
}

TEST(HealthCheckText, StatementsOnOneLine) {
    EXPECT_EQ(HealthCheck::statementText(std::nullopt), QStringLiteral("unknown."));
    // The Unicode line separator counts as white space too, so nothing is left of this text and it
    // reads like a missing one.
    EXPECT_EQ(HealthCheck::statementText(QStringLiteral("  \n\t\r\n \u2028")),
              QStringLiteral("unknown."));
    EXPECT_EQ(HealthCheck::statementText(QStringLiteral("SELECT *\n    FROM orders")),
              QStringLiteral("SELECT * FROM orders"));
    // One over the limit of 160: the first 160 stay and an ellipsis is added to them. A text of
    // exactly 160 is left whole.
    const QString long161(161, u'x');
    EXPECT_EQ(HealthCheck::statementText(long161), QString(160, u'x') + QChar(0x2026));
    EXPECT_EQ(HealthCheck::statementText(QString(160, u'x')), QString(160, u'x'));
    // Characters as the user sees them: an accent stays with its letter.
    const QString accented = QString(159, u'x') + QStringLiteral("e\u0301yz");
    EXPECT_EQ(HealthCheck::statementText(accented),
              QString(159, u'x') + QStringLiteral("e\u0301") + QChar(0x2026));
}

// Limits are written into SQL as decimal text: nothing but a finite number may get there.
TEST(HealthCheckText, LimitsReachSQLOnlyAsFiniteDecimals) {
    // The second argument stands in only for NaN. Infinities are clamped instead, to 1000000000
    // above and 0 below, and a whole number still gets its ".0".
    EXPECT_EQ(HealthCheck::limitText(300, 300), QStringLiteral("300.0"));
    EXPECT_EQ(HealthCheck::limitText(0.5, 300), QStringLiteral("0.5"));
    EXPECT_EQ(HealthCheck::limitText(std::nan(""), 300), QStringLiteral("300.0"));
    EXPECT_EQ(HealthCheck::limitText(std::numeric_limits<double>::infinity(), 300),
              QStringLiteral("1000000000.0"));
    EXPECT_EQ(HealthCheck::limitText(-std::numeric_limits<double>::infinity(), 300),
              QStringLiteral("0.0"));
    const QString sessions = HealthCheck::SQL::sessions(HealthCheck::Limits{});
    EXPECT_TRUE(sessions.contains(QStringLiteral("make_interval(secs => 300.0))")));
    EXPECT_TRUE(sessions.contains(QStringLiteral("make_interval(secs => 3600.0))")));
    HealthCheck::Limits odd;
    odd.idleInTransaction = std::nan("");
    odd.openTransaction = std::numeric_limits<double>::infinity();
    odd.preparedTransaction = -std::numeric_limits<double>::infinity();
    // Joined so that one search covers the three odd limits, which are spread over two statements.
    const QString both =
        HealthCheck::SQL::sessions(odd) + HealthCheck::SQL::preparedTransactions(odd);
    // The search covers the whole SQL text, so these statements can't contain the letters "nan" or
    // "inf" for any other reason either, as a use of information_schema would.
    EXPECT_FALSE(both.contains(QStringLiteral("nan"), Qt::CaseInsensitive));
    EXPECT_FALSE(both.contains(QStringLiteral("inf"), Qt::CaseInsensitive));
    EXPECT_TRUE(HealthCheck::SQL::preparedTransactions(odd).contains(
        QStringLiteral("make_interval(secs => 0.0)")));
}

// Mended: a role that sees only its own sessions and statements passed the transaction and
// slow-query checks on what it could not see.
TEST(HealthCheckRun, ARoleThatSeesOnlyItsOwnActivityGetsPartialEntries) {
    Replies replies;
    installStatements(replies);
    // The whole statement serves as its key, and "f" is PostgreSQL's text for false. An empty
    // result, as the other tests give here, brings no partial entries.
    replies.answer(HealthCheck::SQL::seesAllActivity, cell(QStringLiteral("f")));
    const HealthCheck::Report report = runWith(replies);
    EXPECT_TRUE(report.skipped.isEmpty());
    ASSERT_EQ(report.partial.size(), 2);
    EXPECT_EQ(report.partial[0].check, Check::longTransaction);
    EXPECT_EQ(report.partial[1].check, Check::slowQueries);
    EXPECT_TRUE(report.partial[0].reason.contains(QStringLiteral("pg_read_all_stats")));
    const QList<Check> passed = report.passed();
    // Seventeen less the two partial ones. Those checks did run, so they aren't skipped, but
    // finding nothing among a role's own sessions doesn't count as a pass.
    EXPECT_EQ(passed.size(), 15);
    EXPECT_FALSE(passed.contains(Check::longTransaction));
}
