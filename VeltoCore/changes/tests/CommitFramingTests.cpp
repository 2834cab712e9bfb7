// The framing choice, the framing statements by dialect and the failure texts.

#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/changes/CommitFraming.h"

#include <gtest/gtest.h>

using namespace velto;

// Checks the rules of a commit that need no connection: which framing a transaction status and the
// manual flag lead to, which begin, end and rollback statement a framing has in a dialect, and
// what a failed commit says. The first three tests are tables, and each row runs under a trace
// with its name, so a failing row names itself and the rows after it still run. The last test pins
// equality and hash of the statement type that failures carry, one field at a time.
TEST(CommitFraming, ChoiceFollowsTheStatusThenManualCommit) {
    struct Row {
        const char* name;
        PGTransactionStatus status;
        bool manual;
        CommitFraming framing;
    };
    // The status is looked at first: inside a transaction the answer is a savepoint whatever the
    // flag says. The flag decides only for the other statuses, so idle gives transaction with
    // false and openTransaction with true; active and unknown follow the same path as idle.
    const Row rows[] = {
        {"idle", PGTransactionStatus::idle, false, CommitFraming::transaction},
        {"idle manual", PGTransactionStatus::idle, true, CommitFraming::openTransaction},
        {"active", PGTransactionStatus::active, false, CommitFraming::transaction},
        {"unknown manual", PGTransactionStatus::unknown, true, CommitFraming::openTransaction},
        {"in transaction", PGTransactionStatus::inTransaction, false, CommitFraming::savepoint},
        {"in transaction manual", PGTransactionStatus::inTransaction, true,
         CommitFraming::savepoint},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(chooseCommitFraming(row.status, row.manual), row.framing);
    }
    // A savepoint lies inside a transaction that was already there, and openTransaction begins one
    // that it doesn't end. After either, the work still waits for a COMMIT or ROLLBACK.
    EXPECT_FALSE(leavesTransactionOpen(CommitFraming::transaction));
    EXPECT_TRUE(leavesTransactionOpen(CommitFraming::savepoint));
    EXPECT_TRUE(leavesTransactionOpen(CommitFraming::openTransaction));
    // The numeric values are pinned too, so reordering the enumerators fails here even where
    // everything still compiles.
    EXPECT_EQ(static_cast<int>(CommitFraming::savepoint), 1);
    EXPECT_EQ(static_cast<int>(CommitFraming::openTransaction), 2);
}

TEST(CommitFraming, TextsByDialect) {
    struct Row {
        const char* name;
        CommitFraming framing;
        SQLDialect dialect;
        QString begin;
        // nullopt means that there is no statement to send at the end, which is not the same as an
        // empty text.
        std::optional<QString> end;
        QString rollback;
    };
    // In the plain dialects ROLLBACK TO undoes the work but leaves the savepoint defined, so a
    // RELEASE has to follow it. SQL Server has no statement that releases a savepoint, hence no
    // end and a single rollback there; that rollback must carry the savepoint's name, because
    // without it the whole transaction would go.
    const Row rows[] = {
        {"transaction", CommitFraming::transaction, SQLDialect::postgres, "BEGIN", "COMMIT",
         "ROLLBACK"},
        {"transaction mssql", CommitFraming::transaction, SQLDialect::mssql, "BEGIN TRANSACTION",
         "COMMIT TRANSACTION", "ROLLBACK TRANSACTION"},
        {"savepoint", CommitFraming::savepoint, SQLDialect::sqlite, "SAVEPOINT velto_commit",
         "RELEASE SAVEPOINT velto_commit",
         "ROLLBACK TO SAVEPOINT velto_commit; RELEASE SAVEPOINT velto_commit"},
        {"savepoint mssql", CommitFraming::savepoint, SQLDialect::mssql,
         "SAVE TRANSACTION velto_commit", std::nullopt, "ROLLBACK TRANSACTION velto_commit"},
        {"open", CommitFraming::openTransaction, SQLDialect::mysql, "BEGIN", std::nullopt,
         "ROLLBACK"},
        {"open mssql", CommitFraming::openTransaction, SQLDialect::mssql, "BEGIN TRANSACTION",
         std::nullopt, "ROLLBACK TRANSACTION"},
        {"mongodb answers the plain forms", CommitFraming::transaction, SQLDialect::mongodb,
         "BEGIN", "COMMIT", "ROLLBACK"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(commitBeginText(row.framing, row.dialect), row.begin);
        EXPECT_EQ(commitEndText(row.framing, row.dialect), row.end);
        EXPECT_EQ(commitRollbackText(row.framing, row.dialect), row.rollback);
    }
}

TEST(CommitFailure, DetailAndMessage) {
    ChangeStatement statement;
    statement.origin = ChangeStatement::Origin::update(4);
    statement.statement.sql = "UPDATE t SET v = $1";
    PGError error(PGError::Kind::server, "boom");
    error.sqlState = "23505";

    struct Row {
        const char* name;
        CommitFailure failure;
        QString detail;
        QString message;
        bool hasStatement;
    };
    // A conflict is worded by the number of rows matched: 0 and 2 give different details, and
    // message() adds that nothing was saved. Server and transaction failures show the error's own
    // description in both texts. endingTransaction() lengthens message() only; the detail stays as
    // it was.
    const Row rows[] = {
        {"no row", CommitFailure::conflict(statement, 0),
         "The row was changed or deleted by someone else since it was loaded.",
         "The row was changed or deleted by someone else since it was loaded. Nothing was saved.",
         true},
        {"two rows", CommitFailure::conflict(statement, 2),
         "The change matched 2 rows instead of 1.",
         "The change matched 2 rows instead of 1. Nothing was saved.", true},
        {"server", CommitFailure::server(statement, error), error.description(),
         error.description(), true},
        {"transaction", CommitFailure::transaction(error), error.description(), error.description(),
         false},
        {"server, the open transaction gone with it",
         CommitFailure::server(statement, error).endingTransaction(), error.description(),
         error.description() +
             QString::fromUtf8(
                 " The open transaction was rolled back too, so its earlier work is undone."),
         true},
        {"conflict, the open transaction gone with it",
         CommitFailure::conflict(statement, 0).endingTransaction(),
         "The row was changed or deleted by someone else since it was loaded.",
         "The row was changed or deleted by someone else since it was loaded. Nothing was saved. "
         "The open transaction was rolled back too, so its earlier work is undone.",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.failure.conflictDetail(), row.detail);
        EXPECT_EQ(row.failure.message(), row.message);
        EXPECT_EQ(QString::fromUtf8(row.failure.what()), row.message);
        // transaction() is given no statement, so its failure can't be tied to a single change.
        EXPECT_EQ(row.failure.statement.has_value(), row.hasStatement);
    }
}

TEST(ChangeStatement, EqualityCoversEveryField) {
    ChangeStatement a;
    a.origin = ChangeStatement::Origin::insert(1);
    a.statement = BoundStatement{"INSERT INTO t VALUES ($1)", {QString("x")}};
    a.expectedRows = 1;
    ChangeStatement b = a;
    EXPECT_EQ(a, b);
    // Equal values must have equal hashes, or a lookup in a QHash or QSet would miss them. Nothing
    // is asked of the hashes of unequal values, since collisions are allowed.
    EXPECT_EQ(qHash(a), qHash(b));
    // From here each step starts from a fresh copy of a and alters one field, so the inequality
    // can come from that field alone.
    b.statement.parameters = {std::nullopt};
    EXPECT_NE(a, b);
    b = a;
    // The row number stays 1; the kind of change is enough to make two origins differ.
    b.origin = ChangeStatement::Origin::remove(1);
    EXPECT_NE(a, b);
    b = a;
    b.checkFailure = QString("exists");
    EXPECT_NE(a, b);
    b = a;
    b.expectedRows.reset();
    EXPECT_NE(a, b);
    b = a;
    b.insertIDColumn = QString("id");
    EXPECT_NE(a, b);
}
