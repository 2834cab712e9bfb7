// The query tab model against the local PostgreSQL server, through the real session:
// runs, failures and skips, the row cap, parameters, confirmations, Stop (on MariaDB
// too), plans, find, and a run that waits for another tab (on Redis too).

#include "ClientCore/ConnectionActor.h"
#include "Velto/query/PlanReaders.h"
#include "Velto/query/QueryViewTexts.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "testsupport/StoppedProcess.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Joins the status names of the model's runs in order, hidden ones included, so that one
// comparison checks both how many runs there are and how each ended. An Explain Analyze therefore
// reads "done done done" here, while visibleRuns gives 1 for it.
QString kinds(const QueryEditorModel& model) {
    return statusNames(model.runs()).join(' ');
}

// Counts the runs that aren't hidden. The framing statements around an Explain Analyze are hidden,
// so this is the number to check when a test is about what the user sees.
int visibleRuns(const QueryEditorModel& model) {
    int count = 0;
    for (const StatementRunRef& run : model.runs()) {
        count += run->isHidden() ? 0 : 1;
    }
    return count;
}

} // namespace

TEST(QueryRunPostgres, FailureSkipsTheRestAndIsMarkedInTheEditor) {
    VELTO_REQUIRE_PG_SESSION(session);
    // The middle statement has a syntax error. "SELECT 1; " takes offsets 0 to 9, so SELEC begins
    // at offset 10, and the checks below all follow from that number.
    Tab tab = makeTab(session, "SELECT 1; SELEC 2; SELECT 3");
    QList<QueryEditorModel::HistoryEntry> history;
    // The hook has to be set before run(), because the entries are made while the statements
    // complete.
    tab->recordHistory = [&](const QueryEditorModel::HistoryEntry& entry) {
        history.append(entry);
    };
    tab->run(true);
    awaitRun(*tab.model);
    EXPECT_FALSE(tab->isRunning());
    EXPECT_EQ(kinds(*tab.model), "done failed skipped");
    const StatementRunRef failed = tab->runs()[1];
    EXPECT_EQ(tab->selectedRun(), failed);
    const auto location = tab->errorLocation(*failed);
    ASSERT_TRUE(location);
    // Line and column count from 1 and the text range from 0: offset 10 on the first line is
    // column 11. The range ends behind its last character, so the five letters of SELEC are 10 to
    // 15.
    EXPECT_EQ(location->line, 1);
    EXPECT_EQ(location->column, 11);
    ASSERT_TRUE(tab.surface->errorMark);
    EXPECT_EQ(*tab.surface->errorMark, (TextRange{10, 15})) << "the token SELEC is marked";
    // Two entries for three statements: a failure is recorded with succeeded false, and a skipped
    // statement leaves no entry.
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].sql, "SELECT 1");
    EXPECT_TRUE(history[0].succeeded);
    EXPECT_EQ(history[0].rows, 1);
    EXPECT_EQ(history[1].sql, "SELEC 2");
    EXPECT_FALSE(history[1].succeeded);
    EXPECT_EQ(history[0].profileID, session->profile().id);

    // After one typed character the error no longer points into the text that ran.
    tab.type("SELECT 1; SELEC 2; SELECT 3 ");
    // The location was worked out against the text that ran. Even a blank added at the very end,
    // which moves nothing in front of it, makes the model give no location at all.
    EXPECT_FALSE(tab->errorLocation(*failed));
    session->disconnect();
}

TEST(QueryRunPostgres, SelectionFollowsTheLastResultWithColumns) {
    VELTO_REQUIRE_PG_SESSION(session);
    // SET and RESET return no columns, so the selection has to land on the middle run, neither the
    // first nor the last of the script.
    Tab tab = makeTab(session, "SET search_path = public; SELECT 2 AS two; RESET search_path");
    tab->run(true);
    awaitRun(*tab.model);
    EXPECT_EQ(kinds(*tab.model), "done done done");
    EXPECT_EQ(tab->selectedRun(), tab->runs()[1]);
    EXPECT_EQ(tab->runs()[1]->valueText(0, 0), "2");
    session->disconnect();
}

TEST(QueryRunPostgres, RowCapKeepsOneHundredThousand) {
    VELTO_REQUIRE_PG_SESSION(session);
    // The server sends 250000 rows and the run keeps the first 100000, so 150000 are counted as
    // dropped. Row index 99999 holding "100000" shows that the kept rows are the leading ones,
    // without a gap.
    Tab tab = makeTab(session, "SELECT * FROM generate_series(1,250000)");
    tab->run(true);
    awaitRun(*tab.model);
    ASSERT_EQ(tab->runs().size(), 1);
    const StatementRunRef run = tab->runs()[0];
    EXPECT_EQ(kinds(*tab.model), "done");
    EXPECT_EQ(run->result().rowCount, 100000);
    EXPECT_EQ(run->droppedRows(), 150000);
    EXPECT_EQ(run->valueText(99999, 0), "100000");
    // The chip shows the server's own count from its command tag, not the number of rows that were
    // kept.
    EXPECT_EQ(run->chipTitle(), "SELECT 250000");
    session->disconnect();
}

TEST(QueryRunPostgres, ParametersAreAskedInOrderAndSentApart) {
    VELTO_REQUIRE_PG_SESSION(session);
    // The request covers both statements at once. $2 stands in each of them but is asked for once,
    // and the numbers are sorted as numbers: as text, $10 would come before $2. Named placeholders
    // follow the numbered ones.
    Tab asked = makeTab(session, "SELECT $2, $10, $1; SELECT :name, $2");
    asked->run(true);
    EXPECT_FALSE(asked->isRunning()) << "nothing runs before the values are given";
    ASSERT_TRUE(asked->parameterRequest());
    QStringList labels;
    for (const auto& placeholder : asked->parameterRequest()->placeholders) {
        labels << placeholder.label;
    }
    EXPECT_EQ(labels, (QStringList{"$1", "$2", "$10", ":name"}));
    // Clearing the request without calling its proceed is how the question is dismissed, and it
    // must leave no run behind.
    asked->setParameterRequest(std::nullopt);
    EXPECT_TRUE(asked->runs().isEmpty());

    // The casts give the server a type for parameters that would otherwise have none to go by.
    // They also put a double colon right behind :name, which must not be read as the start of
    // another placeholder.
    Tab tab = makeTab(session, "SELECT $2::text, $3::text, $1::text; SELECT :name::text, 1");
    tab->run(true);
    ASSERT_TRUE(tab->parameterRequest());
    // The request is copied because the next line empties the optional it lives in, and proceed is
    // called after that. In the values, a numbered key keeps its dollar sign, while a named one
    // drops the colon its label shows: the label is ":name", the key "name".
    const auto request = *tab->parameterRequest();
    tab->setParameterRequest(std::nullopt);
    // A value that would be SQL if it were pasted into the text stays a value.
    request.proceed({{"$1", QString("one")},
                     {"$2", QString("'); DROP TABLE x; --")},
                     {"$3", std::nullopt},
                     {"name", QString("n")}});
    awaitRun(*tab.model);
    EXPECT_EQ(kinds(*tab.model), "done done");
    // The first statement selects $2, $3, $1 in that order, so column 0 holds the second value,
    // column 1 the null given for $3, and column 2 the first value.
    EXPECT_EQ(tab->runs()[0]->valueText(0, 0), "'); DROP TABLE x; --");
    EXPECT_EQ(tab->runs()[0]->valueText(0, 1), std::nullopt);
    EXPECT_EQ(tab->runs()[0]->valueText(0, 2), "one");
    EXPECT_EQ(tab->runs()[1]->valueText(0, 0), "n");
    // Each statement is numbered for itself: :name is the only parameter of the second one and
    // goes out as $1, although the first statement has a $1 of its own.
    EXPECT_EQ(tab->runs()[1]->executedSQL(), "SELECT $1::text, 1");
    EXPECT_EQ(tab->parameterValues().value("$1"), QString("one"));

    // The values are offered again next time; a new value replaces the old one.
    tab->run(true);
    // Values remembered from the last run don't answer the question by themselves: the request is
    // raised again, and nothing runs until proceed is called.
    ASSERT_TRUE(tab->parameterRequest());
    tab->parameterRequest()->proceed({{"$1", QString("uno")},
                                      {"$2", QString("dos")},
                                      {"$3", QString("tres")},
                                      {"name", QString("n")}});
    awaitRun(*tab.model);
    EXPECT_EQ(tab->parameterValues().value("$1"), QString("uno"));
    // Column 2 of the first statement is $1, so this shows that the new value reached the server
    // and not just the remembered list.
    EXPECT_EQ(tab->runs()[0]->valueText(0, 2), "uno");
    session->disconnect();
}

TEST(QueryRunPostgres, DestructiveStatementsWaitForConfirmationOnProduction) {
    struct Row {
        const char* name;
        ConnectionEnvironment environment;
        bool asks;
    };
    const Row rows[] = {
        {"production", ConnectionEnvironment::production, true},
        {"staging", ConnectionEnvironment::staging, true},
        {"development", ConnectionEnvironment::development, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The environment belongs to the session, so each row opens one of its own and closes it
        // at the end of the loop body.
        VELTO_REQUIRE_PG_SESSION(session, row.environment);
        const QString table = uniqueName("velto_q_del");
        runTask(session->queryOnPrimary("CREATE TABLE " + table + " (n int); INSERT INTO " + table +
                                            " VALUES (1), (2)",
                                        std::nullopt));
        Tab tab = makeTab(session, "DELETE FROM " + table);
        tab->run(true);
        if (row.asks) {
            EXPECT_FALSE(tab->isRunning());
            ASSERT_TRUE(tab->pendingConfirmation());
            EXPECT_EQ(tab->pendingConfirmation()->reasons,
                      QStringList{"DELETE without WHERE removes every row."});
            // Asked of the server itself: both rows are still there while the question is open, so
            // the DELETE was held back and not merely reported late.
            EXPECT_EQ(scalar(*session, "SELECT count(*) FROM " + table), "2");
            // proceed is copied out before the confirmation is cleared, since clearing it destroys
            // the object that holds the function. The same order is kept for parameter requests
            // above.
            const auto proceed = tab->pendingConfirmation()->proceed;
            tab->setPendingConfirmation(std::nullopt);
            proceed();
        } else {
            EXPECT_FALSE(tab->pendingConfirmation());
        }
        // Both branches meet here. In development the run has already been started by run(true);
        // elsewhere it was started by proceed().
        awaitRun(*tab.model);
        EXPECT_EQ(kinds(*tab.model), "done");
        EXPECT_EQ(scalar(*session, "SELECT count(*) FROM " + table), "0");
        runTask(session->queryOnPrimary("DROP TABLE " + table, std::nullopt));
        session->disconnect();
    }
}

TEST(QueryRunPostgres, StopCancelsTheStatementAndSkipsTheRest) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, "SELECT pg_sleep(30); SELECT 2; SELECT 3");
    QList<QueryEditorModel::HistoryEntry> history;
    tab->recordHistory = [&](const QueryEditorModel::HistoryEntry& entry) {
        history.append(entry);
    };
    tab->run(true);
    ASSERT_TRUE(waitUntil(
        [&] { return tab->runs()[0]->status().kind == StatementRun::Status::Kind::running; }));
    // The predicate never holds, so this is a plain pause of 300 ms. It gives the server time to
    // be well inside pg_sleep, so that Stop meets a statement under way and not one that was only
    // just marked as running. Its result is ignored on purpose.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    tab->stop();
    // The limit of 10 s is well under the 30 s of the sleep, so a Stop that did nothing fails here
    // and can't pass by the statement ending on its own.
    awaitRun(*tab.model, std::chrono::seconds(10));
    EXPECT_EQ(kinds(*tab.model), "cancelled skipped skipped");
    // Neither a cancelled statement nor a skipped one goes into the history, unlike a failed one.
    EXPECT_TRUE(history.isEmpty());
    session->disconnect();
}

TEST(QueryRunPostgres, ARunBehindAnotherTabSaysWhichAndCountsFromWhenItRan) {
    // With one tab's statement holding the connection, another tab's run said only
    // "Running… 20.50 s" and, once it could run, reported the wait as its own time. On
    // Redis too, behind a subscription that lasts until it is stopped.
    struct Row {
        const char* name;
        bool redis;
        const char* holder;
        const char* waiter;
    };
    const Row rows[] = {
        {"postgres", false, "SELECT pg_sleep(3)", "SELECT 1"},
        {"redis", true, "SUBSCRIBE velto_news velto_alerts", "PING"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::shared_ptr<DatabaseSession> session =
            row.redis ? redisSession() : postgresSession();
        if (!session) {
            if (inCI()) {
                FAIL() << "the test servers did not start";
            }
            GTEST_SKIP() << "no test servers here; run scripts/test-servers start";
        }
        // Both tabs share one session and with it one connection, which is what makes the second
        // tab wait. The title given to the holder is the name the waiter has to show.
        Tab holder = makeTab(session, row.holder, QStringLiteral("News feed"));
        Tab waiter = makeTab(session, row.waiter, QStringLiteral("Query 2"));
        holder->run(true);
        ASSERT_TRUE(waitUntil([&] {
            return !holder->runs().isEmpty() &&
                   holder->runs()[0]->status().kind == StatementRun::Status::Kind::running;
        }));
        // The holder must have the connection before the other tab asks for it, otherwise the
        // roles could be swapped and the waiter would have nobody to name.
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        waiter->run(true);
        // The second member is true for Redis, where the holder is a subscription that doesn't end
        // by itself. It selects the other wording checked below.
        const StatementRun::Waiting expected{QStringLiteral("News feed"), row.redis};
        ASSERT_TRUE(waitUntil([&] {
            return !waiter->runs().isEmpty() && waiter->runs()[0]->waitingFor() == expected;
        }));
        // Kept as a reference to the run itself, because the same run is looked at again after the
        // wait to see that its waiting state is gone.
        const StatementRunRef waiting = waiter->runs()[0];
        EXPECT_EQ(QueryViewTexts::runningText(waiting->waitingFor(), std::chrono::seconds(1)),
                  row.redis ? QString::fromUtf8("Waiting until “News feed” is stopped: it "
                                                "listens on this connection until then")
                            : QString::fromUtf8("Waiting for “News feed” to finish on this "
                                                "connection"));
        // The pause is longer than the 1000 ms allowed for the waiter's duration below. Were the
        // wait counted as the run's own time, it would come to at least 1200 ms and the check
        // would fail. The PostgreSQL holder sleeps 3 s, so it still holds the connection after
        // this.
        waitUntil([] { return false; }, std::chrono::milliseconds(1200));
        // Only the subscription needs a Stop; pg_sleep(3) ends by itself, so that row also covers
        // a holder that finishes normally.
        if (row.redis) {
            holder->stop();
        }
        awaitRun(*holder.model, std::chrono::seconds(10));
        awaitRun(*waiter.model, std::chrono::seconds(10));
        EXPECT_EQ(kinds(*waiter.model), "done");
        // The run no longer names a holder once it is over, so a finished result can't go on
        // showing a waiting text.
        EXPECT_EQ(waiting->waitingFor(), std::nullopt);
        EXPECT_LT(waiting->status().duration, std::chrono::milliseconds(1000))
            << "the wait is not the run's own time";
        session->disconnect();
    }
}

TEST(QueryRunPostgres, StopShowsCancelledOnEveryServer) {
    // MariaDB lets an interrupted DO SLEEP answer OK: the run showed "0 rows", not "Cancelled".
    struct Row {
        const char* name;
        // A function and not a session, so that a server is connected to only when its row is
        // reached.
        std::function<std::shared_ptr<DatabaseSession>()> session;
        const char* sql;
    };
    const Row rows[] = {
        {"PostgreSQL", [] { return postgresSession(); }, "SELECT pg_sleep(30); SELECT 2"},
        {"MariaDB", [] { return mariadbSession(); }, "DO SLEEP(30); SELECT 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<DatabaseSession> session = row.session();
        if (!session) {
            if (inCI()) {
                FAIL() << "the test server did not start";
            }
            GTEST_SKIP() << "the test servers are not set; run scripts/test-servers start";
        }
        Tab tab = makeTab(session, row.sql);
        tab->run(true);
        ASSERT_TRUE(waitUntil(
            [&] { return tab->runs()[0]->status().kind == StatementRun::Status::Kind::running; }));
        waitUntil([] { return false; }, std::chrono::milliseconds(300));
        tab->stop();
        awaitRun(*tab.model, std::chrono::seconds(10));
        // Both servers must end in the same words, although PostgreSQL answers an interrupted
        // sleep with an error and MariaDB's DO SLEEP answers OK. The reply alone therefore can't
        // decide the status: that a Stop was asked for has to count too.
        EXPECT_EQ(kinds(*tab.model), "cancelled skipped");
        session->disconnect();
    }
}

// A Stop that had to close the connection of a stalled statement inside the user's
// transaction ended the run with only "Not connected": nothing said that the statement's
// outcome is unknown and the transaction was rolled back, as the import says.
TEST(QueryRunPostgres, AStopThatClosesTheConnectionSaysWhatBecameOfTheTransaction) {
    VELTO_REQUIRE_PG_SESSION(session);
    // The transaction is left open on purpose, and the process id is read over the same
    // connection, so it names the very backend that will run the sleep below.
    Tab tab = makeTab(session, "BEGIN; SELECT pg_backend_pid()");
    tab->run(true);
    awaitRun(*tab.model);
    ASSERT_EQ(kinds(*tab.model), "done done");
    const std::optional<QString> pid = tab->runs()[1]->valueText(0, 0);
    ASSERT_TRUE(pid);
    tab.type("SELECT pg_sleep(60)");
    tab->run(true);
    // value(0) gives a null reference for an empty list, where indexing would be out of range, so
    // a run that never appeared is reported by the next assertion.
    const StatementRunRef run = tab->runs().value(0);
    ASSERT_TRUE(run);
    ASSERT_TRUE(
        waitUntil([&] { return run->status().kind == StatementRun::Status::Kind::running; }));
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    // A halted backend can't act on a cancel request, so Stop has no way to end the statement but
    // to close the connection. The process id must belong to this machine, which is why the test
    // needs a local server.
    StoppedProcess backend(pid_t(pid->toInt()));
    ASSERT_TRUE(backend.stopped()) << "the backend could not be signalled";
    tab->stop();
    awaitRun(*tab.model, std::chrono::seconds(15));
    // The backend is let go on only after the run has ended; resumed earlier, it could still
    // answer the cancel and the run would end as an ordinary Stop.
    backend.resume();
    // Failed and not cancelled: without an answer from the server, nobody can say whether the
    // statement took effect.
    ASSERT_EQ(run->status().kind, StatementRun::Status::Kind::failed);
    ASSERT_TRUE(run->status().error);
    // The first check ties the run to the actor's own message, the second pins the sentence about
    // the transaction, so a change of that wording in the actor is noticed here too.
    EXPECT_EQ(run->status().error->message, ConnectionActor::undeliveredStopError(true).message);
    EXPECT_TRUE(run->status().error->message.contains("The open transaction was rolled back."));
    session->disconnect();
}

TEST(QueryRunPostgres, StopBetweenStatementsStartsNoLaterOne) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString table = uniqueName("velto_q_stop");
    Tab tab = makeTab(session, "SELECT 1; CREATE TABLE " + table + " (n int)");
    // Stop lands the moment the first statement completes, before the second is sent. The
    // watch is set as the runs appear: on a busy machine the first statement can complete
    // before run() returns, when its reply is already there at the first wait.
    QObject::connect(tab.model.get(), &QueryEditorModel::runsChanged, tab.model.get(), [&] {
        // The signal can arrive while the list is empty, and value(0) then gives a null reference,
        // which is passed over.
        const StatementRunRef first = tab->runs().value(0);
        if (!first) {
            return;
        }
        // The inner handler takes a copy of the reference because the outer one's local is gone by
        // the time the status changes. The model is the context object of both connections, so
        // they end with it.
        QObject::connect(first.get(), &StatementRun::statusChanged, tab.model.get(), [&, first] {
            if (first->status().kind == StatementRun::Status::Kind::done) {
                tab->stop();
            }
        });
    });
    tab->run(true);
    awaitRun(*tab.model);
    EXPECT_EQ(kinds(*tab.model), "done skipped");
    // to_regclass gives NULL for a table that doesn't exist where a plain lookup would raise an
    // error, so "t" means that the CREATE TABLE was never carried out.
    EXPECT_EQ(scalar(*session, "SELECT to_regclass('" + table + "') IS NULL"), "t");
    session->disconnect();
}

TEST(QueryRunPostgres, RefusedCopyFromStdinIsAFailureNotAStop) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString table = uniqueName("velto_q_copy");
    // A temporary table goes away with the session, so nothing has to be dropped at the end, even
    // if an assertion leaves early.
    Tab tab = makeTab(session, "CREATE TEMP TABLE " + table + " (n int); COPY " + table +
                                   " FROM STDIN; SELECT 3");
    tab->run(true);
    awaitRun(*tab.model);
    EXPECT_EQ(kinds(*tab.model), "done failed skipped");
    const auto& error = tab->runs()[1]->status().error;
    ASSERT_TRUE(error);
    // The client has to end the copy it can't feed, and the server then reports an error that
    // could be taken for a user's Stop. The kind, the text and the absent hint together show that
    // it is told as a failure.
    EXPECT_EQ(error->kind, PGError::Kind::server);
    EXPECT_TRUE(error->message.contains("use Import")) << error->message.toStdString();
    EXPECT_FALSE(error->hint) << "no cancellation story is told";
    session->disconnect();
}

// psql lines were left out by the splitter and the SQL around them ran: a \connect before a
// DROP dropped the table in the tab's own database, and a lone \d did nothing at all. Every
// way of running refuses the text, names the line and sends nothing.
TEST(QueryRunPostgres, APsqlLineStopsTheRunBeforeAnythingIsSent) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString table = uniqueName("velto_q_dup");
    // Runs a text in a tab of its own and gives back its statuses. It makes and drops the table
    // through the same path the rows below use, so a plain CREATE or DROP is shown to work when no
    // psql line is about.
    const auto runAll = [&session](const QString& text) {
        Tab tab = makeTab(session, text);
        tab->run(true);
        awaitRun(*tab.model);
        return kinds(*tab.model);
    };
    ASSERT_EQ(runAll("CREATE TABLE " + table + " (n int)"), "done");
    const QString drop = "drop table " + table + ";";
    enum class Way { runAll, runStatement, explain, explainAnalyze };
    struct Row {
        const char* name;
        QString text;
        Way way;
        qsizetype from, to; // selection, or the caret when equal
        int line;           // 0: no psql line, the run goes ahead
        const char* command;
    };
    // The offsets are taken from the lengths of the leading lines: "\connect shop_staging" and its
    // line break are 22 characters, so the DROP begins at 22, and adding 3 puts the caret inside
    // the word. With "select 1;" and its line break between them, it begins at 32.
    const qsizetype second = QString("\\connect shop_staging\n").size();
    // The \connect two lines up: only the gap after `select 1;` was looked at, and the DROP
    // ran in the tab's own database.
    const QString twoUp = "\\connect shop_staging\nselect 1;\n" + drop;
    const qsizetype third = QString("\\connect shop_staging\nselect 1;\n").size();
    const qsizetype echoDrop = QString("\\echo starting \\c staging\nselect 1;\n").size() + 3;
    const qsizetype setDrop = QString("\\set x 1 \\c staging\nselect 1;\n").size() + 3;
    const qsizetype afterDrop = QString("select 1; \\c staging\nselect 2;\n").size() + 3;
    // Two rules show side by side. A \connect or \c stops a statement from anywhere above it,
    // since it changes which database the statement is meant for, and the nearest one is named.
    // Another command, such as \x, counts only when it stands in the selection or directly before
    // the statement: "\x on" right above `select 2;` refuses it, but \x with `select 1;` in
    // between doesn't. What follows the statement is ignored.
    const Row rows[] = {
        {"Run All over \\connect and a DROP", "\\connect shop_staging\n" + drop, Way::runAll, 0, 0,
         1, "\\connect shop_staging"},
        {"Run Statement on the DROP a \\connect leads into", "\\connect shop_staging\n" + drop,
         Way::runStatement, second + 3, second + 3, 1, "\\connect shop_staging"},
        {"a lone \\d on Run Statement", "\\d users", Way::runStatement, 3, 3, 1, "\\d users"},
        {"a selection over the line", "select 1;\n\\x\nselect 2;", Way::runStatement, 0, 22, 2,
         "\\x"},
        {"Explain after a psql line", "select 1;\n\\x on\nselect 2;", Way::explain, 18, 18, 2,
         "\\x on"},
        {"Run All in a later line", "select 1;\nselect 2;\n\n  \\gexec", Way::runAll, 0, 0, 4,
         "\\gexec"},
        {"a backslash line inside a string runs", "select 'a\n\\d b' as v", Way::runAll, 0, 0, 0,
         ""},
        {"Run Statement before a psql line runs", "select 1;\n\\x\nselect 2;", Way::runStatement, 4,
         4, 0, ""},
        {"Run Statement on a DROP two lines under a \\connect", twoUp, Way::runStatement, third + 3,
         third + 3, 1, "\\connect shop_staging"},
        {"a selection of that DROP", twoUp, Way::runStatement, third, twoUp.size(), 1,
         "\\connect shop_staging"},
        {"Explain of that DROP", twoUp, Way::explain, third + 3, third + 3, 1,
         "\\connect shop_staging"},
        {"Explain Analyze of that DROP", twoUp, Way::explainAnalyze, third + 3, third + 3, 1,
         "\\connect shop_staging"},
        {"Explain on a selection of that DROP", twoUp, Way::explain, third, twoUp.size(), 1,
         "\\connect shop_staging"},
        {"\\c far up, the nearest of two named",
         "\\c shop_a\nselect 1;\n\\c shop_staging\n\nselect 2;\n\nselect 3;", Way::runStatement, 50,
         50, 3, "\\c shop_staging"},
        {"a \\x further up leaves the statement where it is", "\\x\nselect 1;\nselect 2;",
         Way::runStatement, 15, 15, 0, ""},
        {"a \\connect below the statement leaves it", "select 1;\n\\connect shop_staging\n",
         Way::runStatement, 4, 4, 0, ""},
        {"\\copyx isn't \\connect", "\\copyx\nselect 1;\nselect 2;", Way::runStatement, 20, 20, 0,
         ""},
        // psql reads a backslash as a command wherever it stands outside quotes: a \c after
        // another command or after a statement on its line was missed, and the DROP below ran
        // in the tab's own database.
        {"a \\c after \\echo on its line", "\\echo starting \\c staging\nselect 1;\n" + drop,
         Way::runStatement, echoDrop, echoDrop, 1, "\\c staging"},
        {"a \\c after \\set, on Explain", "\\set x 1 \\c staging\nselect 1;\n" + drop, Way::explain,
         setDrop, setDrop, 1, "\\c staging"},
        {"a \\c after a statement on its line", "select 1; \\c staging\nselect 2;\n" + drop,
         Way::runStatement, afterDrop, afterDrop, 1, "\\c staging"},
        {"Run All over a \\c after a statement", "select 1; \\c staging\nselect 2;\n" + drop,
         Way::runAll, 0, 0, 1, "\\c staging"},
        {"pg_dump's \\restrict and \\unrestrict are passed over",
         "\\restrict Km0gvKK\nselect 1;\n\\unrestrict Km0gvKK\n", Way::runAll, 0, 0, 0, ""},
        {"a \\c quoted in an argument is no command", "\\echo '\\c staging'\nselect 1;\nselect 2;",
         Way::runStatement, 32, 32, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = makeTab(session, row.text);
        // Equal ends place a caret, and Run Statement and Explain then work on the statement
        // around it. Run All ignores the position, so its rows leave it at 0.
        tab.select(row.from, row.to);
        switch (row.way) {
        case Way::runAll:
            tab->run(true);
            break;
        case Way::runStatement:
            tab->run(false);
            break;
        case Way::explain:
            tab->explain(false);
            break;
        case Way::explainAnalyze:
            tab->explain(true);
            break;
        }
        // A refusal sends nothing and may already be over when the call returns, so there is a run
        // to wait for only if one is still going.
        if (tab->isRunning()) {
            awaitRun(*tab.model);
        }
        // In each row without a refusal just one statement runs, so a single "done" also shows
        // that no neighbouring statement was taken along.
        if (row.line == 0) {
            EXPECT_EQ(kinds(*tab.model), "done");
            continue;
        }
        // However many statements the text holds, a refusal is one failed run and not one for each
        // of them.
        ASSERT_EQ(tab->runs().size(), 1);
        EXPECT_EQ(kinds(*tab.model), "failed");
        const auto& error = tab->runs()[0]->status().error;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message,
                  QString::fromUtf8("Line %1 holds the psql command “%2”. psql commands aren’t "
                                    "run here, so nothing was run.")
                      .arg(row.line)
                      .arg(row.command));
        EXPECT_EQ(tab->runs()[0]->sql(), "") << "nothing was sent";
    }
    // The table made at the start still stands after all those attempts, which is the server's own
    // word that none of the DROP statements got through.
    EXPECT_EQ(scalar(*session, "SELECT to_regclass('" + table + "') IS NOT NULL"), "t");
    EXPECT_EQ(runAll("DROP TABLE " + table), "done");
    session->disconnect();
}

TEST(QueryRunPostgres, TwoResultsOfOneTextBecomeTwoParts) {
    VELTO_REQUIRE_PG_SESSION(session);
    // One statement of the splitter's, two commands for the server: a DO block is one
    // statement, so use the simple protocol's multi-statement text through a run's own SQL.
    Tab tab = makeTab(session, "SELECT 1");
    // The run is built by hand and handed to startRuns, which goes round the splitter. The range 0
    // to 8 covers "SELECT 1" in the editor, not the longer text that is sent.
    auto run = std::make_shared<StatementRun>(1, "SELECT 1 AS a; SELECT 2 AS b", TextRange{0, 8},
                                              SQLDialect::postgres);
    tab->startRuns({run}, false);
    awaitRun(*tab.model);
    ASSERT_EQ(tab->runs().size(), 2);
    // The run that was started keeps the first result and stays the same object; the second result
    // is put behind it as a new run with part number 2.
    EXPECT_EQ(tab->runs()[0], run);
    EXPECT_EQ(tab->runs()[1]->part(), 2);
    EXPECT_EQ(tab->runs()[0]->valueText(0, 0), "1");
    EXPECT_EQ(tab->runs()[1]->valueText(0, 0), "2");
    EXPECT_EQ(kinds(*tab.model), "done done");
    EXPECT_TRUE(tab->latestPart().isEmpty());
    session->disconnect();
}

TEST(QueryRunPostgres, ExplainSendsTheJSONPrefix) {
    VELTO_REQUIRE_PG_SESSION(session);
    QString planText;
    // The readers are shared by the whole process. This one keeps the text it is given and returns
    // no plan. It refers to a local variable, so it has to be taken out again before the test
    // returns.
    StatementRun::planReaders().postgresJSON = [&](const QString& text) {
        planText = text;
        return std::shared_ptr<const ExplainResult>();
    };
    Tab tab = makeTab(session, "SELECT 1; SELECT 2");
    // "SELECT 1; " is 10 characters and "SELECT 2" another 8, so 10 to 18 selects exactly the
    // second statement.
    tab.select(10, 18);
    tab->explain(false);
    awaitRun(*tab.model);
    ASSERT_EQ(tab->runs().size(), 1);
    const StatementRunRef plan = tab->runs()[0];
    EXPECT_EQ(plan->sql(), "EXPLAIN (FORMAT JSON) SELECT 2");
    // "EXPLAIN (FORMAT JSON) " is 22 characters with its blank. An offset in the sent text less 22
    // is the offset in the selected statement, while the editor range below stays that of the
    // statement without the prefix.
    EXPECT_EQ(plan->sqlPrefix(), 22);
    EXPECT_EQ(plan->editorRange(), (TextRange{10, 18}));
    EXPECT_EQ(kinds(*tab.model), "done");
    EXPECT_TRUE(planText.contains("\"Plan\"")) << planText.toStdString();
    StatementRun::planReaders() = {};
    session->disconnect();
}

TEST(QueryRunPostgres, TheInstalledReadersTurnTheServersPlanIntoATree) {
    VELTO_REQUIRE_PG_SESSION(session);
    installPlanReaders();
    Tab tab = makeTab(session, "SELECT * FROM generate_series(1, 3) WHERE generate_series > 1");
    tab->explain(false);
    awaitRun(*tab.model);
    ASSERT_EQ(tab->runs().size(), 1);
    ASSERT_TRUE(tab->runs()[0]->plan());
    EXPECT_EQ(kinds(*tab.model), "done");
    // The shared readers are emptied again, so that a later test doesn't depend on this one having
    // run first.
    StatementRun::planReaders() = {};
    session->disconnect();
}

TEST(QueryRunPostgres, ExplainAnalyzeLeavesTheDataAsItWas) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString table = uniqueName("velto_q_plan");
    runTask(session->queryOnPrimary(
        "CREATE TABLE " + table + " (n int); INSERT INTO " + table + " VALUES (1)", std::nullopt));
    // ANALYZE really carries out the statement, so without a rollback each Explain would leave n
    // one higher. That makes n the proof in both halves of the test.
    const QString update = "UPDATE " + table + " SET n = n + 1";

    // Outside a transaction: BEGIN, the plan, ROLLBACK.
    Tab tab = makeTab(session, update);
    tab->explain(true);
    awaitRun(*tab.model);
    EXPECT_EQ(kinds(*tab.model), "done done done");
    EXPECT_EQ(tab->runs()[0]->executedSQL(), "BEGIN");
    EXPECT_EQ(tab->runs()[2]->executedSQL(), "ROLLBACK");
    // Three runs were made, but only the plan has a chip and is selected; BEGIN and ROLLBACK are
    // framing the user didn't ask for.
    EXPECT_EQ(visibleRuns(*tab.model), 1);
    EXPECT_EQ(tab->selectedRun(), tab->runs()[1]);
    EXPECT_EQ(scalar(*session, "SELECT n FROM " + table), "1");
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::idle);

    // Inside the user's transaction: a savepoint, and the transaction stays open.
    runTask(session->beginTransaction(std::nullopt, false));
    // An uncommitted change of the user's own: the Explain must undo its step from 5 to 6 and
    // leave the 5 alone. A full ROLLBACK would take the 5 away as well.
    runTask(session->queryOnPrimary("UPDATE " + table + " SET n = 5", std::nullopt));
    tab->explain(true);
    awaitRun(*tab.model);
    EXPECT_EQ(tab->runs()[0]->executedSQL(), "SAVEPOINT velto_explain");
    EXPECT_EQ(tab->runs()[2]->executedSQL(),
              "ROLLBACK TO SAVEPOINT velto_explain; RELEASE SAVEPOINT velto_explain");
    EXPECT_EQ(tab->runs().size(), 4) << "the closing text's second command is a part of its own";
    EXPECT_EQ(visibleRuns(*tab.model), 1) << "and shows no chip";
    EXPECT_EQ(statusNames(tab->runs()).join(' '), "done done done done");
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::inTransaction);
    // Read over the same session, which sees its own uncommitted row: 5 and not 6, so only the
    // work after the savepoint was undone.
    EXPECT_EQ(scalar(*session, "SELECT n FROM " + table), "5");
    // Passing false rolls the transaction back, as the 1 on the next line shows; the user's 5 was
    // never committed.
    runTask(session->endTransaction(false));
    EXPECT_EQ(scalar(*session, "SELECT n FROM " + table), "1");
    runTask(session->queryOnPrimary("DROP TABLE " + table, std::nullopt));
    session->disconnect();
}

TEST(QueryRunPostgres, ExplainAnalyzeIsRefusedInAFailedTransaction) {
    VELTO_REQUIRE_PG_SESSION(session);
    runTask(session->beginTransaction(std::nullopt, false));
    // The division by zero puts the open transaction into the failed state, in which PostgreSQL
    // refuses everything but its end or a return to a savepoint.
    EXPECT_THROW(runTask(session->queryOnPrimary("SELECT 1/0", std::nullopt)), PGError);
    Tab tab = makeTab(session, "SELECT 1");
    tab->explain(true);
    awaitRun(*tab.model);
    // Nothing was sent: the closing ROLLBACK would have ended the user's transaction.
    // The refusal shows on the plan's own run, since its framing run has no chip.
    EXPECT_EQ(kinds(*tab.model), "failed failed skipped");
    EXPECT_EQ(tab->selectedRun(), tab->runs()[1]);
    ASSERT_TRUE(tab->runs()[1]->status().error);
    EXPECT_TRUE(tab->runs()[1]->status().error->message.contains("Roll it back"));
    // Still failed and not idle: the transaction is left for the user to roll back, which the next
    // line does.
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::failed);
    runTask(session->endTransaction(false));
    session->disconnect();
}

TEST(QueryRunPostgres, ExplainAnalyzeOfAChangeAsksFirstOnProduction) {
    VELTO_REQUIRE_PG_SESSION(session, ConnectionEnvironment::production);
    // The table doesn't exist, and needn't: the question is raised from the text of the statement
    // before anything is sent.
    Tab tab = makeTab(session, "DELETE FROM pg_temp.nothing_here");
    tab->explain(true);
    EXPECT_FALSE(tab->isRunning());
    ASSERT_TRUE(tab->pendingConfirmation());
    EXPECT_TRUE(
        tab->pendingConfirmation()->reasons.contains("DELETE without WHERE removes every row."));
    // A plain Explain changes nothing and asks nothing.
    tab->setPendingConfirmation(std::nullopt);
    // The request was dropped without calling proceed, so the analyzing run never starts. How the
    // plain Explain ends doesn't matter here, since the server can't find the table; only the
    // absence of a question is checked.
    tab->explain(false);
    EXPECT_FALSE(tab->pendingConfirmation());
    awaitRun(*tab.model);
    session->disconnect();
}

TEST(QueryRunPostgres, FindStopsAtFiftyThousandMatches) {
    VELTO_REQUIRE_PG_SESSION(session);
    // All 80000 rows fit under the row cap, and each matches once, in column a, since the digits
    // in n can't match. Match k is therefore in row k, and the last one kept is in row
    // kFindMatchLimit - 1. Searching "cafe" for "Café" also needs case and accents to be ignored.
    Tab tab = makeTab(session, "SELECT 'Café ' || n AS a, n FROM generate_series(1, 80000) n");
    tab->run(true);
    awaitRun(*tab.model);
    tab->showFind();
    tab->setFindText("cafe");
    awaitFind(*tab.model);
    ASSERT_EQ(tab->findMatches().size(), QueryEditorModel::kFindMatchLimit);
    EXPECT_EQ(tab->findMatches().last().row, QueryEditorModel::kFindMatchLimit - 1);
    EXPECT_EQ(tab->findIndex(), 0) << "the first match is stepped to";
    ASSERT_TRUE(tab->requestedFocus());
    EXPECT_EQ(tab->requestedFocus()->position, (GridPosition{0, 0}));
    EXPECT_EQ(tab->runs()[0]->cell(0, 0).state, GridCellState::found);
    // The argument asks for the step backwards. From index 0 it wraps round to the last match that
    // was kept, not to the last one in the data.
    tab->findNext(true);
    EXPECT_EQ(tab->findIndex(), QueryEditorModel::kFindMatchLimit - 1);
    // Closing the find has to clear both the list and the marks on the run's cells, or the grid
    // would go on showing found cells with no search open.
    tab->hideFind();
    EXPECT_TRUE(tab->findMatches().isEmpty());
    EXPECT_TRUE(tab->runs()[0]->foundCells().isEmpty());
    session->disconnect();
}

TEST(QueryRunPostgres, ClosingTheTabMidQueryEndsQuietly) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, "SELECT pg_sleep(0.3); SELECT 2");
    tab->run(true);
    EXPECT_FALSE(tab->resultsSnapshot()) << "no snapshot while running";
    EXPECT_EQ(tab->runs().size(), 2);
    // The future is taken before the model goes, as it can't be asked for afterwards. It is the
    // only way left to see the task end.
    const QFuture<void> task = tab->runTask();
    // The model is let go while the first statement still sleeps, so the rest of the task has to
    // get by without it.
    tab.model.reset();
    // The future is passed by value so that the coroutine keeps its own copy across the wait.
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(task), std::chrono::seconds(10), "closed tab's task");
    // The connection has to be usable after the tab is gone: a reply left unread or a lock still
    // held would show in this query.
    EXPECT_EQ(scalar(*session, "SELECT 7"), "7");
    session->disconnect();
}

TEST(QueryRunPostgres, HistoryMasksPasswordsAndSkipsHiddenRuns) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, "CREATE ROLE velto_nobody WITH PASSWORD 'hunter2'; SELECT 1");
    QList<QueryEditorModel::HistoryEntry> history;
    tab->recordHistory = [&](const QueryEditorModel::HistoryEntry& entry) {
        history.append(entry);
    };
    tab->run(true);
    awaitRun(*tab.model);
    ASSERT_FALSE(history.isEmpty());
    // The password must be masked whether or not the role could be made, so this holds for a
    // failed statement as well.
    EXPECT_FALSE(history[0].sql.contains("hunter2")) << history[0].sql.toStdString();
    // Whether the role exists now depends on the rights of the test user, so it is dropped only if
    // the statement succeeded.
    if (tab->runs()[0]->status().kind == StatementRun::Status::Kind::done) {
        runTask(session->queryOnPrimary("DROP ROLE velto_nobody", std::nullopt));
    }

    history.clear();
    tab.type("UPDATE pg_temp.nothing SET a = 1");
    tab->explain(true);
    awaitRun(*tab.model);
    // The table doesn't exist, so the plan fails and is the one entry; BEGIN and the closing
    // ROLLBACK aren't recorded. The entry holds the text with its EXPLAIN prefix, as it was sent.
    ASSERT_EQ(history.size(), 1) << "framing runs are never recorded";
    EXPECT_TRUE(history[0].sql.startsWith("EXPLAIN (ANALYZE, BUFFERS, FORMAT JSON) UPDATE"));
    EXPECT_FALSE(history[0].succeeded);
    session->disconnect();
}

TEST(QueryRunPostgres, ASchemaChangeReloadsTheCatalogOnce) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString table = uniqueName("velto_q_ddl");
    // One reload publishes the overview and then the details: measure what one reload adds.
    const int64_t start = session->catalogGeneration();
    runTask(session->reloadCatalog());
    const int64_t perReload = session->catalogGeneration() - start;
    ASSERT_GT(perReload, 0);
    const int64_t before = session->catalogGeneration();
    Tab tab = makeTab(session, "CREATE TABLE " + table + " (n int)");
    tab->run(true);
    awaitRun(*tab.model);
    // Exactly one reload's worth was added: a second reload would show as twice perReload. The
    // equality also needs the reload to be over by the time awaitRun returns.
    EXPECT_EQ(session->catalogGeneration(), before + perReload);
    tab->run(true); // exists now: fails, no reload
    awaitRun(*tab.model);
    EXPECT_EQ(statusNames(tab->runs()), QStringList{"failed"});
    EXPECT_EQ(session->catalogGeneration(), before + perReload);
    runTask(session->queryOnPrimary("DROP TABLE " + table, std::nullopt));
    session->disconnect();
}

// Each of a dump's INSERTs waited for the window's thread before the next one left (2.6×
// the engine's own client). Row changes go as batches now, which keep what one statement at
// a time did: a failure stops the script there and is marked, each statement keeps its own
// count, time and notices, and Stop ends the script at the statement it reached.
TEST(QueryRunPostgres, AScriptOfRowChangesGoesAsBatchesWithEachStatementsOwnOutcome) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString table = uniqueName("velto_q_batch");
    const auto setUp = [&](const QString& sql) {
        runTask(session->queryOnPrimary(sql, std::nullopt));
    };
    // The primary key makes a row sent twice fail, so a batch that was repeated couldn't go
    // unnoticed.
    setUp("CREATE TABLE " + table + " (n int PRIMARY KEY)");
    setUp("CREATE FUNCTION " + table +
          "_said() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.n % 1000 = 0 THEN RAISE "
          "NOTICE 'row %', NEW.n; END IF; RETURN NEW; END $$");
    setUp("CREATE TRIGGER said BEFORE INSERT ON " + table + " FOR EACH ROW EXECUTE FUNCTION " +
          table + "_said()");
    QString script;
    for (int i = 1; i <= 3000; ++i) {
        script += QStringLiteral("INSERT INTO %1 VALUES (%2);\n").arg(table).arg(i);
    }
    script += QStringLiteral("INSERT INTO %1 VALUES (1500,);\n").arg(table);
    for (int i = 3001; i <= 3100; ++i) {
        script += QStringLiteral("INSERT INTO %1 VALUES (%2);\n").arg(table).arg(i);
    }
    Tab tab = makeTab(session, script);
    tab->run(true);
    awaitRun(*tab.model, std::chrono::seconds(120));
    const QList<StatementRunRef> runs = tab->runs();
    ASSERT_EQ(runs.size(), 3101);
    const QStringList names = statusNames(runs);
    EXPECT_EQ(names.mid(0, 3000).count("done"), 3000);
    EXPECT_EQ(names[3000], "failed");
    EXPECT_EQ(names.mid(3001).count("skipped"), 100);
    ASSERT_TRUE(runs[3000]->status().error);
    EXPECT_TRUE(runs[3000]->status().error->message.contains("syntax error"))
        << runs[3000]->status().error->message.toStdString();
    EXPECT_EQ(tab->selectedRun(), runs[3000]);
    const auto location = tab->errorLocation(*runs[3000]);
    ASSERT_TRUE(location);
    EXPECT_EQ(location->line, 3001);
    // The rows ahead of the failure stay. PostgreSQL undoes a whole implicit transaction on an
    // error, so a batch that put them all in one would lose rows already shown as done.
    EXPECT_EQ(scalar(*session, "SELECT count(*) FROM " + table), "3000");
    // The first, the thousandth and the last good statement: the outcome has to be each one's own
    // at the ends of the script as well as in its middle.
    for (const qsizetype i : {qsizetype(0), qsizetype(999), qsizetype(2999)}) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(runs[i]->command());
        EXPECT_EQ(runs[i]->command()->tag, "INSERT 0 1");
        EXPECT_EQ(runs[i]->command()->rows, 1);
        EXPECT_GT(runs[i]->status().duration.count(), 0);
    }
    // The trigger speaks only for multiples of 1000. Run 999 inserted 1000 and holds that one
    // notice; its neighbour, run 998, inserted 999 and must have none.
    ASSERT_EQ(runs[999]->notices().size(), 1) << "the statement's own notice";
    EXPECT_EQ(runs[999]->notices()[0].message, "row 1000");
    EXPECT_TRUE(runs[998]->notices().isEmpty());

    // Stop reaches the statement that runs; what follows it is skipped.
    setUp("TRUNCATE " + table);
    // Each insert now takes at least 2 ms, so 20000 of them need 40 s or more. The script can't
    // finish by itself within the 10 s allowed after the Stop.
    setUp("CREATE OR REPLACE FUNCTION " + table +
          "_said() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN PERFORM pg_sleep(0.002); RETURN "
          "NEW; END $$");
    QString slow;
    for (int i = 1; i <= 20000; ++i) {
        slow += QStringLiteral("INSERT INTO %1 VALUES (%2);\n").arg(table).arg(i);
    }
    Tab stopped = makeTab(session, slow);
    stopped->run(true);
    ASSERT_TRUE(waitUntil([&] {
        // Run 200 being done means that 201 statements have completed, which is why more than 200
        // are expected below.
        return stopped->runs().size() == 20000 &&
               stopped->runs()[200]->status().kind == StatementRun::Status::Kind::done;
    }));
    stopped->stop();
    awaitRun(*stopped.model, std::chrono::seconds(10));
    const QStringList after = statusNames(stopped->runs());
    const qsizetype done = after.count("done");
    EXPECT_GT(done, 200);
    EXPECT_LT(done, 20000);
    // The three counts must add up to the whole script, so no statement is left pending and none
    // is shown as failed because of the Stop.
    EXPECT_EQ(after.count("cancelled") + after.count("skipped") + done, 20000);
    EXPECT_EQ(after.lastIndexOf("done"), done - 1) << "done up to the stop, none after it";
    // The rows in the table match the statements shown as done, so nothing marked cancelled or
    // skipped was written after all.
    EXPECT_EQ(scalar(*session, "SELECT count(*) FROM " + table), QString::number(done));
    // The table goes first, because its trigger uses the function and PostgreSQL refuses to drop a
    // function that a trigger still depends on.
    setUp("DROP TABLE " + table);
    setUp("DROP FUNCTION " + table + "_said()");
    session->disconnect();
}
