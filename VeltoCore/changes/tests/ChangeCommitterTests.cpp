// The committer against the local PostgreSQL server and a temporary SQLite file: the
// framing taken from the live status, the refusals that send nothing, row-count
// conflicts and server failures that roll the frame back, check queries, and a COMMIT
// that the server answers with ROLLBACK.

#include "VeltoCore/changes/ChangeCommitter.h"

#include "ClientCore/ForwardingConnection.h"
#include "PGClient/PGConnection.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Forwards to a real connection and records every text that reaches it, including those
// sent through the held connection of an exclusive section. `rewrite` replaces a text
// before it is sent.
class LoggedConnection : public ForwardingConnection {
public:
    // The log and the rewrite map are shared pointers because one target can have several wrappers
    // at once, and all of them must append to the same list.
    LoggedConnection(std::shared_ptr<DatabaseConnection> inner, std::shared_ptr<QStringList> sent,
                     std::shared_ptr<QMap<QString, QString>> rewrite)
        : ForwardingConnection(std::move(inner)), m_sent(std::move(sent)),
          m_rewrite(std::move(rewrite)) {}

    QueryStream queryStream(const QString& sql, const StatementParameters& parameters,
                            int batchSize) override {
        return ForwardingConnection::queryStream(sent(sql), parameters, batchSize);
    }
    QueryStream queryStreamIgnoringCancel(const QString& sql, const StatementParameters& parameters,
                                          int batchSize) override {
        return ForwardingConnection::queryStreamIgnoringCancel(sent(sql), parameters, batchSize);
    }
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                               const StatementParameters& parameters) override {
        return ForwardingConnection::queryAll(sent(sql), parameters);
    }
    QFuture<PGStatementResult> query(const QString& sql,
                                     const StatementParameters& parameters) override {
        return ForwardingConnection::query(sent(sql), parameters);
    }
    using DatabaseConnection::query;
    using DatabaseConnection::queryAll;
    // The body receives the held connection inside a fresh wrapper. Handing over `held` directly
    // would let the texts sent within the section reach the server without being logged or
    // rewritten.
    QFuture<void> runExclusive(SectionBody body, bool guarded) override {
        // Local copies let the lambda own both pointers, so it does not depend on this wrapper
        // staying alive.
        auto sentTexts = m_sent;
        auto rewrite = m_rewrite;
        return ForwardingConnection::runExclusive(
            [body = std::move(body), sentTexts, rewrite](std::shared_ptr<DatabaseConnection> held) {
                return body(
                    std::make_shared<LoggedConnection>(std::move(held), sentTexts, rewrite));
            },
            guarded);
    }

private:
    // Logs the text as the caller gave it and returns what is really sent. With COMMIT mapped to
    // ROLLBACK, the log shows COMMIT while the server receives ROLLBACK. The map is looked up by
    // the whole text, so a key that is merely part of a longer text has no effect.
    QString sent(const QString& sql) {
        m_sent->append(sql);
        return m_rewrite->value(sql, sql);
    }

    std::shared_ptr<QStringList> m_sent;
    std::shared_ptr<QMap<QString, QString>> m_rewrite;
};

// The future is handed to the coroutine as a parameter, not a capture, so it lives in the
// coroutine's own frame. An exception from the future comes out of this call, which the tests rely
// on when they expect a `PGError`.
template <typename T>
T await(QFuture<T> future) {
    return runTask([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(future), 30s);
}
// Being no template, this overload is preferred for futures without a result, such as the one from
// `close()`.
void await(QFuture<void> future) {
    runTask([](QFuture<void> f) -> QCoro::Task<void> { co_await f; }(future), 30s);
}

// One engine under test: a connection wrapped for logging and a table t (id, v) holding
// the rows (1, 'a'), (2, 'b'), (3, 'b').
struct Target {
    const char* name = "";
    SQLDialect dialect = SQLDialect::postgres;
    // Used for preparing and inspecting. It bypasses the wrapper, so these texts never show up in
    // `sent`.
    std::shared_ptr<DatabaseConnection> real;
    std::shared_ptr<LoggedConnection> logged;
    // Copies of a Target share this list and the map below. They are emptied in place, never
    // replaced, because the wrapper holds the same pointers.
    std::shared_ptr<QStringList> sent = std::make_shared<QStringList>();
    std::shared_ptr<QMap<QString, QString>> rewrite = std::make_shared<QMap<QString, QString>>();
    QString table;

    // Needs `real` to be set, as the wrapper takes its own copy of that pointer.
    void wrap() { logged = std::make_shared<LoggedConnection>(real, sent, rewrite); }
    // Reads through the same session that ran the commit, so it also sees changes that are not
    // committed yet. A missing row gives "(none)" and a NULL gives "NULL", which keeps the two
    // apart in a failed expectation.
    QString value(int id) {
        const PGStatementResult result =
            await(real->query(QString("SELECT v FROM %1 WHERE id = %2").arg(table).arg(id)));
        if (result.rowCount == 0) {
            return "(none)";
        }
        const auto [chunk, row] = result.row(0);
        return chunk->value(row, 0).value_or("NULL");
    }
    PGTransactionStatus status() { return await(real->transactionStatus()); }
    // Brings the target back to its starting state between cases, since one connection and one
    // table serve the whole test. Restoring row 1 is enough: the other changes the tests make are
    // rolled back.
    void reset() {
        // The rollback has to come first. A case may leave a transaction open, which would swallow
        // the update below, and PostgreSQL refuses other statements in a failed block.
        if (status() != PGTransactionStatus::idle) {
            await(real->queryAll("ROLLBACK"));
        }
        await(real->queryAll(QString("UPDATE %1 SET v = 'a' WHERE id = 1").arg(table)));
        sent->clear();
        rewrite->clear();
    }
};

// Gives each test a list of targets to loop over: SQLite in any case, PostgreSQL when its settings
// are present. Tables are created anew for each test, and cases within a test are separated by
// `reset()`.
class Committer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        Target sqlite;
        sqlite.name = "sqlite";
        sqlite.dialect = SQLDialect::sqlite;
        sqlite.real = await(
            SQLiteConnection::open(m_dir.filePath("commit.sqlite"), false, true, "commit-test"));
        sqlite.table = "t";
        targets.append(sqlite);

        const auto host = env("VELTO_TEST_PG_HOST");
        const auto port = env("VELTO_TEST_PG_PORT");
        const auto user = env("VELTO_TEST_PG_USER");
        const auto database = env("VELTO_TEST_PG_DATABASE");
        // The password is not required here; it is passed on as it was read, set or not.
        if (host && port && user && database) {
            PGConnectionConfig config;
            config.host = *host;
            config.port = port->toInt();
            config.user = *user;
            config.password = env("VELTO_TEST_PG_PASSWORD");
            config.database = *database;
            config.sslMode = PGConnectionConfig::SSLMode::disable;
            Target postgres;
            postgres.name = "postgres";
            postgres.dialect = SQLDialect::postgres;
            postgres.real = await(PGConnection::connect(config, 10s, "commit-test"));
            // The database outlives the test, so the table needs a name of its own. Lower case
            // matches what PostgreSQL stores, because the name goes into the SQL without quotes.
            postgres.table = uniqueName("commit_rows").toLower();
            targets.append(postgres);
        } else {
            // Outside CI the tests run on SQLite alone. In CI missing settings are an error, so
            // that PostgreSQL coverage can't vanish unnoticed.
            ASSERT_FALSE(inCI()) << "VELTO_TEST_PG_* is not set: the test server did not start";
        }
        // Iterates by reference so that the wrapper is stored in the list's own element, which the
        // tests use.
        for (Target& target : targets) {
            target.wrap();
            // Rows 2 and 3 share the value 'b' so that one condition can match two rows, and the
            // primary key lets a test provoke a duplicate.
            await(
                target.real->queryAll(QString("CREATE TABLE %1 (id integer PRIMARY KEY, v text);"
                                              "INSERT INTO %1 VALUES (1, 'a'), (2, 'b'), (3, 'b')")
                                          .arg(target.table)));
        }
    }
    void TearDown() override {
        for (Target& target : targets) {
            // Several tests end inside a transaction. Dropping the table there would be undone
            // when the connection closes, and a failed block would refuse the DROP.
            if (target.status() != PGTransactionStatus::idle) {
                await(target.real->queryAll("ROLLBACK"));
            }
            await(target.real->queryAll(QString("DROP TABLE %1").arg(target.table)));
            await(target.real->close());
        }
    }

    // Builds an update that expects to hit exactly one row. The new value is put in front of the
    // parameters and is therefore $1, so placeholders in `where` start at $2: value "z", condition
    // "id = $2" and parameter "1" give "SET v = $1 WHERE id = $2" with ("z", "1").
    static ChangeStatement update(const Target& target, QString value, QString where,
                                  QList<std::optional<QString>> parameters = {}) {
        ChangeStatement statement;
        statement.origin = ChangeStatement::Origin::update(1);
        parameters.prepend(value);
        statement.statement = BoundStatement{
            QString("UPDATE %1 SET v = $1 WHERE %2").arg(target.table, where), parameters};
        statement.expectedRows = 1;
        return statement;
    }

    // The failure of a commit, or none when it succeeded.
    static std::optional<CommitFailure> commit(Target& target, QList<ChangeStatement> statements,
                                               bool manual, std::optional<CommitFraming> expected) {
        // Just `CommitFailure` is turned into a return value; another exception type leaves this
        // function and fails the test.
        try {
            runTask(ChangeCommitter::commit(std::move(statements), target.logged, manual, expected,
                                            target.dialect),
                    30s, "commit");
        } catch (const CommitFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }

    QList<Target> targets;

private:
    // Removes the folder when the fixture is destroyed, which is after `TearDown` has closed the
    // SQLite file in it.
    QTemporaryDir m_dir;
};

} // namespace

// The session's real status picks the frame, not the caller's expectation. With a transaction
// open, an expected `transaction` still becomes a savepoint. When idle with manual commit, an
// expected `savepoint` still becomes a BEGIN that is left open.
TEST_F(Committer, FramingFollowsTheLiveStatus) {
    struct Row {
        const char* name;
        // Whether a BEGIN is sent on the real connection before the commit, standing for a
        // transaction the user opened.
        bool userTransaction;
        bool manual;
        // The framing the caller believes will be used; none means there is no belief to compare
        // with the live status.
        std::optional<CommitFraming> expected;
        QStringList frame; // the texts around the update ("*" stands for it)
        PGTransactionStatus after;
    };
    const Row rows[] = {
        {"own transaction",
         false,
         false,
         CommitFraming::transaction,
         {"BEGIN", "*", "COMMIT"},
         PGTransactionStatus::idle},
        {"no expectation",
         false,
         false,
         std::nullopt,
         {"BEGIN", "*", "COMMIT"},
         PGTransactionStatus::idle},
        {"inside the user's transaction",
         true,
         false,
         CommitFraming::savepoint,
         {"SAVEPOINT velto_commit", "*", "RELEASE SAVEPOINT velto_commit"},
         PGTransactionStatus::inTransaction},
        {"a transaction the session did not show",
         true,
         false,
         CommitFraming::transaction,
         {"SAVEPOINT velto_commit", "*", "RELEASE SAVEPOINT velto_commit"},
         PGTransactionStatus::inTransaction},
        {"manual commit leaves it open",
         false,
         true,
         CommitFraming::openTransaction,
         {"BEGIN", "*"},
         PGTransactionStatus::inTransaction},
        {"shown open, now idle, manual commit",
         false,
         true,
         CommitFraming::savepoint,
         {"BEGIN", "*"},
         PGTransactionStatus::inTransaction},
    };
    for (Target& target : targets) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(target.name) + ": " + row.name);
            target.reset();
            if (row.userTransaction) {
                await(target.real->queryAll("BEGIN"));
            }
            const ChangeStatement statement = update(target, "z", "id = $2", {QString("1")});
            const auto failure = commit(target, {statement}, row.manual, row.expected);
            ASSERT_FALSE(failure) << failure->message().toStdString();
            QStringList frame = *target.sent;
            // Table names differ between the engines, so the update is replaced by "*" and one
            // expected frame fits both.
            frame.replaceInStrings(statement.statement.sql, "*");
            EXPECT_EQ(frame, row.frame);
            EXPECT_EQ(target.status(), row.after);
            // This holds for the open transactions too, because the read happens in the same
            // session; whether the change was committed is shown by the status above.
            EXPECT_EQ(target.value(1), "z");
        }
    }
}

// Without statements the commit still opens and closes its transaction and counts as a success.
TEST_F(Committer, EmptyListRunsTheFrameAlone) {
    for (Target& target : targets) {
        SCOPED_TRACE(target.name);
        target.reset();
        EXPECT_FALSE(commit(target, {}, false, std::nullopt));
        EXPECT_EQ(*target.sent, QStringList({"BEGIN", "COMMIT"}));
    }
}

// A count of zero is reported as someone else's change, another wrong count with its number. Both
// are conflicts and undo the whole frame.
TEST_F(Committer, RowCountOtherThanExpectedIsAConflictAndRollsBack) {
    struct Row {
        const char* name;
        QString where;
        int64_t affected;
        QString message;
    };
    const Row rows[] = {
        {"no row", "id = 99", 0,
         "The row was changed or deleted by someone else since it was loaded. Nothing was "
         "saved."},
        {"two rows", "v = 'b'", 2, "The change matched 2 rows instead of 1. Nothing was saved."},
    };
    for (Target& target : targets) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(target.name) + ": " + row.name);
            target.reset();
            // Succeeds on its own with one row. Finding 'a' in row 1 afterwards proves that the
            // rollback also took back statements before the failing one.
            const ChangeStatement first = update(target, "first", "id = 1");
            const ChangeStatement second = update(target, "x", row.where);
            const auto failure = commit(target, {first, second}, false, std::nullopt);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, CommitFailure::Kind::conflict);
            EXPECT_EQ(failure->affectedRows, row.affected);
            // The failure carries the statement that missed its count, not the first one of the
            // list.
            EXPECT_EQ(failure->statement, second);
            EXPECT_EQ(failure->message(), row.message);
            EXPECT_EQ(target.sent->last(), "ROLLBACK");
            EXPECT_EQ(target.status(), PGTransactionStatus::idle);
            EXPECT_EQ(target.value(1), "a");
        }
    }
}

// The savepoint limits the damage: the commit's own update of row 1 is undone, while row 10,
// inserted earlier in the user's transaction, survives and the transaction stays open.
TEST_F(Committer, FailureInsideTheUserTransactionKeepsItsEarlierWork) {
    for (Target& target : targets) {
        SCOPED_TRACE(target.name);
        target.reset();
        await(target.real->queryAll(
            QString("BEGIN; INSERT INTO %1 VALUES (10, 'mine')").arg(target.table)));
        target.sent->clear();
        const ChangeStatement first = update(target, "first", "id = 1");
        ChangeStatement broken;
        broken.origin = ChangeStatement::Origin::insert(1);
        // Id 2 already exists, so the primary key rejects this insert on both engines.
        broken.statement = BoundStatement{
            QString("INSERT INTO %1 VALUES ($1, 'dup')").arg(target.table), {QString("2")}};
        broken.expectedRows = 1;
        const auto failure = commit(target, {first, broken}, false, CommitFraming::savepoint);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::server);
        EXPECT_EQ(failure->statement, broken);
        EXPECT_EQ(failure->error.kind, PGError::Kind::server);
        EXPECT_EQ(failure->message(), failure->error.description());
        // Rolling back to a savepoint keeps the savepoint itself, so it is released as well;
        // otherwise it would remain in the user's transaction. On PostgreSQL the rollback also
        // makes the block usable again after the error.
        EXPECT_EQ(target.sent->last(),
                  "ROLLBACK TO SAVEPOINT velto_commit; RELEASE SAVEPOINT velto_commit");
        EXPECT_EQ(target.status(), PGTransactionStatus::inTransaction);
        EXPECT_EQ(target.value(10), "mine");
        EXPECT_EQ(target.value(1), "a");
    }
}

// A statement with a `checkFailure` text is a query that must find nothing. It runs inside the
// frame, so it sees the effect of the statements before it.
TEST_F(Committer, CheckQueryThatFindsRowsFailsWithItsText) {
    for (Target& target : targets) {
        SCOPED_TRACE(target.name);
        target.reset();
        ChangeStatement check;
        check.origin = ChangeStatement::Origin::structure(0);
        check.statement = BoundStatement{QString("SELECT 1 FROM %1 WHERE v = $1").arg(target.table),
                                         {QString("first")}};
        check.checkFailure = QString("Some rows still hold the old value.");
        // The update sets row 1 to "first", the very value the check looks for. The check thus
        // finds one row and fails the commit, although the server reported no error.
        const auto failure =
            commit(target, {update(target, "first", "id = 1"), check}, false, std::nullopt);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::server);
        EXPECT_EQ(failure->error.message, "Some rows still hold the old value.");
        EXPECT_EQ(failure->statement, check);
        EXPECT_EQ(target.sent->last(), "ROLLBACK");
        EXPECT_EQ(target.value(1), "a");

        // No row found: the check passes; no expected count means any count is accepted.
        target.reset();
        check.statement.parameters = {QString("nothing like this")};
        EXPECT_FALSE(commit(target, {check}, false, std::nullopt));
    }
}

// The caller believed a transaction was open, but the session is idle. Starting a new one would
// commit at once what the user expected to stay pending, so the commit is refused. With manual
// commit the same belief is accepted, since the new transaction stays open.
TEST_F(Committer, TransactionEndedSinceShownIsRefusedBeforeSending) {
    for (Target& target : targets) {
        for (const CommitFraming shown :
             {CommitFraming::savepoint, CommitFraming::openTransaction}) {
            SCOPED_TRACE(std::string(target.name) + ": " + std::to_string(static_cast<int>(shown)));
            target.reset();
            const auto failure = commit(target, {update(target, "z", "id = 1")}, false, shown);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, CommitFailure::Kind::transaction);
            EXPECT_EQ(failure->error.kind, PGError::Kind::unsupported);
            EXPECT_EQ(failure->message(),
                      "The transaction ended before these changes ran, so nothing was saved. "
                      "Review them and commit again.");
            // No statement is to blame, as the refusal comes before the first one is sent.
            EXPECT_FALSE(failure->statement);
            EXPECT_TRUE(target.sent->isEmpty()) << target.sent->join(" | ").toStdString();
            EXPECT_EQ(target.value(1), "a");
        }
    }
}

// The refusal leaves the failed block as it is: nothing is sent, not even a ROLLBACK, and the
// status is still `failed` afterwards. Ending the block is left to the user.
TEST_F(Committer, FailedTransactionIsRefusedBeforeSending) {
    for (Target& target : targets) {
        if (target.dialect != SQLDialect::postgres) {
            continue; // only PostgreSQL keeps a failed block
        }
        target.reset();
        await(target.real->queryAll("BEGIN"));
        // The division by zero is there to make PostgreSQL mark the open block as failed; the
        // assertion below makes sure it did before the commit is tried.
        EXPECT_THROW(await(target.real->queryAll("SELECT 1/0")), PGError);
        ASSERT_EQ(target.status(), PGTransactionStatus::failed);
        const auto failure =
            commit(target, {update(target, "z", "id = 1")}, false, CommitFraming::savepoint);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::transaction);
        EXPECT_EQ(failure->error.kind, PGError::Kind::server);
        EXPECT_EQ(failure->error.message,
                  QString::fromUtf8("This connection’s open transaction has failed, so nothing "
                                    "more can run in it. Roll it back, then commit again."));
        EXPECT_TRUE(target.sent->isEmpty());
        EXPECT_EQ(target.status(), PGTransactionStatus::failed);
    }
}

// When BEGIN itself fails there is no transaction to undo, so the update, COMMIT and ROLLBACK are
// all left out.
TEST_F(Committer, BeginFailureSendsNoRollback) {
    for (Target& target : targets) {
        SCOPED_TRACE(target.name);
        target.reset();
        // The replacement is a syntax error on both engines. The log still shows plain "BEGIN",
        // which is why the expected list below holds that text.
        target.rewrite->insert("BEGIN", "BEGIN NOT A STATEMENT");
        const auto failure = commit(target, {update(target, "z", "id = 1")}, false, std::nullopt);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::transaction);
        EXPECT_EQ(*target.sent, QStringList({"BEGIN"}));
    }
}

// A ROLLBACK in place of the COMMIT runs without an error, so success can't be concluded from the
// lack of one. The commit must be reported as failed all the same.
TEST_F(Committer, CommitAnsweredWithRollbackSavedNothing) {
    for (Target& target : targets) {
        SCOPED_TRACE(target.name);
        target.reset();
        // The server ends the block with a rollback where the commit was asked for, as
        // PostgreSQL does for a block that failed.
        target.rewrite->insert("COMMIT", "ROLLBACK");
        const auto failure = commit(target, {update(target, "z", "id = 1")}, false, std::nullopt);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::transaction);
        EXPECT_EQ(failure->message(), "The server rolled the transaction back. Nothing was saved.");
        // The log keeps the text that was asked for. COMMIT being the last entry also shows that
        // no further ROLLBACK follows, as the transaction is already over.
        EXPECT_EQ(target.sent->last(), "COMMIT");
        EXPECT_EQ(target.status(), PGTransactionStatus::idle);
        EXPECT_EQ(target.value(1), "a");
    }
}
