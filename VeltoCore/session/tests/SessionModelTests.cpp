// The session model without a server: initial state, notification rules, transaction
// bookkeeping, framing, error explanations and the small helpers.

#include "VeltoCore/session/ColumnNumbers.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/SessionSetup.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// The config is built in a statement of its own, before the profile is moved. Inside one call the
// order of the arguments is unspecified, and the config could be made from an emptied profile.
std::shared_ptr<DatabaseSession> sessionFor(ConnectionProfile profile) {
    PGConnectionConfig config = profile.pgConfig(std::nullopt, std::nullopt);
    return DatabaseSession::create(std::move(profile), std::move(config));
}

// Writes the stored engine value directly, so that a profile without any engine can be built as
// well.
ConnectionProfile profileOf(std::optional<DatabaseEngine> engine, std::optional<bool> manual) {
    ConnectionProfile profile;
    profile.engineValue = engine;
    profile.manualCommit = manual;
    profile.host = QStringLiteral("db.example");
    return profile;
}

// 57014 is PostgreSQL's code for a cancelled query, and it is the same for a statement time-out
// and for a cancel request. Only the message tells them apart, so the tests vary the message and
// keep the code.
PGError cancellation(const QString& message, std::optional<QString> hint = std::nullopt) {
    PGError error(PGError::Kind::cancelled, message);
    error.sqlState = QStringLiteral("57014");
    error.hint = std::move(hint);
    return error;
}

} // namespace

// Creating a session opens nothing. The later tests count from these values, for example
// generation 0 and an idle transaction status.
TEST(SessionModel, NewSessionIsIdleWithNothingLoaded) {
    auto session = sessionFor(profileOf(std::nullopt, std::nullopt));
    EXPECT_EQ(session->state(), DatabaseSession::State::idle());
    EXPECT_FALSE(session->info());
    EXPECT_FALSE(session->catalog());
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::idle);
    EXPECT_EQ(session->catalogGeneration(), 0);
    EXPECT_FALSE(session->isReadOnly());
    EXPECT_FALSE(session->primary());
    EXPECT_FALSE(session->meta());
}

// The profile's choice counts only where the engine takes part in manual commit: MongoDB and Redis
// start with it off even when it was chosen, while a profile without an engine keeps the choice.
// No choice means off.
TEST(SessionModel, ManualCommitStartsOnlyForTransactionalEngines) {
    struct Row {
        const char* name;
        std::optional<DatabaseEngine> engine;
        std::optional<bool> choice;
        bool expected;
    };
    const Row rows[] = {
        {"no engine, chosen", std::nullopt, true, true},
        {"postgres, no choice", DatabaseEngine::postgres, std::nullopt, false},
        {"sqlite, chosen", DatabaseEngine::sqlite, true, true},
        {"mysql, chosen", DatabaseEngine::mysql, true, true},
        {"mssql, chosen", DatabaseEngine::mssql, true, true},
        {"mongodb, chosen", DatabaseEngine::mongodb, true, false},
        {"redis, chosen", DatabaseEngine::redis, true, false},
        {"postgres, declined", DatabaseEngine::postgres, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a new session, because the value under test is the one a session starts
        // with.
        EXPECT_EQ(sessionFor(profileOf(row.engine, row.choice))->manualCommit(), row.expected);
    }
}

TEST(SessionModel, EqualWritesAreSilentAndInPlaceChangesAlwaysNotify) {
    auto session = sessionFor(profileOf(std::nullopt, std::nullopt));
    // The counters hold a raw pointer to the session. They are declared after it and so are
    // destroyed before it.
    SignalCount manual(session.get(), &DatabaseSession::manualCommitChanged);
    SignalCount notice(session.get(), &DatabaseSession::reconnectNoticeChanged);
    // Manual commit starts off, so writing false changes nothing and the count stays 0. Writing
    // true makes it 1, and the toggle makes it 2 and turns the mode off again.
    session->setManualCommit(false);
    EXPECT_EQ(manual.count, 0);
    session->setManualCommit(true);
    EXPECT_EQ(manual.count, 1);
    session->toggleManualCommit();
    EXPECT_EQ(manual.count, 2);
    EXPECT_FALSE(session->manualCommit());

    session->setReconnectNotice(std::nullopt);
    EXPECT_EQ(notice.count, 0);
    // The first write replaces an empty notice and is counted; the second brings the same text and
    // is silent, so the count is 1.
    session->setReconnectNotice(QStringLiteral("The open transaction was rolled back."));
    session->setReconnectNotice(QStringLiteral("The open transaction was rolled back."));
    EXPECT_EQ(notice.count, 1);
}

TEST(SessionModel, TransactionReportsApplyOnlyWhenNewer) {
    auto session = sessionFor(profileOf(std::nullopt, std::nullopt));
    SignalCount ends(session.get(), &DatabaseSession::transactionEndsChanged);
    using S = PGTransactionStatus;

    // The three values are the status, the running total of ended transactions and the sequence
    // number of the report.
    session->applyTransactionState({S::inTransaction, 0, 5});
    EXPECT_EQ(session->transactionStatus(), S::inTransaction);
    // An assertion that stops the test, because the next line dereferences the value.
    ASSERT_TRUE(session->transactionStartedAt());
    const QDateTime started = *session->transactionStartedAt();

    // The last applied sequence is 5, and a report needs a higher one. Both 4 and an equal 5 are
    // ignored, whatever status they carry.
    session->applyTransactionState({S::idle, 1, 4});   // older: dropped
    session->applyTransactionState({S::failed, 0, 5}); // same sequence: dropped
    EXPECT_EQ(session->transactionStatus(), S::inTransaction);

    // A failed block is still open until it is rolled back, so the session stays in a transaction
    // and keeps the first start time.
    session->applyTransactionState({S::failed, 0, 6}); // same transaction goes on
    EXPECT_TRUE(session->isInTransaction());
    EXPECT_EQ(session->transactionStartedAt(), started);

    // The total rose from 0 to 1 while the status stayed the same; the total alone shows that one
    // block ended and another began. Only the presence of a start time is checked, as both blocks
    // could start within the same millisecond.
    session->applyTransactionState({S::inTransaction, 1, 7}); // one ended, the next is open
    EXPECT_EQ(session->transactionEnds(), 1);
    EXPECT_TRUE(session->transactionStartedAt());

    // The second value is a total and not an increase: going from 1 to 4 means three ends since
    // the last report.
    session->applyTransactionState({S::idle, 4, 8}); // three at once
    EXPECT_EQ(session->transactionEnds(), 4);
    EXPECT_FALSE(session->transactionStartedAt());
    // One signal for each report that raised the total, here the ones with sequence 7 and 8, not
    // one for each of the four ends.
    EXPECT_EQ(ends.count, 2);
}

TEST(SessionModel, ResetCountsAnOpenBlockAsEnded) {
    auto session = sessionFor(profileOf(std::nullopt, std::nullopt));
    SignalCount status(session.get(), &DatabaseSession::transactionStatusChanged);
    // With nothing open, a reset is silent and doesn't raise the total.
    session->resetTransactionState();
    EXPECT_EQ(status.count, 0);
    EXPECT_EQ(session->transactionEnds(), 0);

    session->applyTransactionState({PGTransactionStatus::failed, 0, 1});
    session->resetTransactionState();
    // The failed block was still open, so the reset raises the session's total from 0 to 1. That
    // total is kept although the applied report goes back to its default value, so the two must
    // not be treated as one counter.
    EXPECT_EQ(session->transactionEnds(), 1);
    EXPECT_EQ(session->transactionStatus(), PGTransactionStatus::idle);
    EXPECT_EQ(session->appliedTransaction(), TransactionState{});
}

// The order of the steps matters, as each check builds on the state left by the one before it.
TEST(SessionModel, TransactionIndicatorFollowsStatusThenManualCommit) {
    auto session = sessionFor(profileOf(std::nullopt, std::nullopt));
    EXPECT_EQ(session->transactionIndicator(), CommitFraming::transaction);
    session->setManualCommit(true);
    EXPECT_EQ(session->transactionIndicator(), CommitFraming::openTransaction);
    session->applyTransactionState({PGTransactionStatus::failed, 0, 1});
    // A failed block doesn't lead to a savepoint; it follows the manual commit flag just as an
    // idle session does. PostgreSQL refuses SAVEPOINT in a failed block.
    EXPECT_EQ(session->transactionIndicator(), CommitFraming::openTransaction);
    session->setManualCommit(false);
    EXPECT_EQ(session->transactionIndicator(), CommitFraming::transaction);
    session->applyTransactionState({PGTransactionStatus::inTransaction, 0, 2});
    // With manual commit off, an open and healthy block is what turns the answer into a savepoint.
    EXPECT_EQ(session->transactionIndicator(), CommitFraming::savepoint);
}

TEST(SessionModel, IsolationRawValues) {
    EXPECT_EQ(DatabaseSession::rawValue(DatabaseSession::Isolation::repeatableRead),
              "REPEATABLE READ");
    EXPECT_EQ(DatabaseSession::isolationFromRaw("SERIALIZABLE"),
              DatabaseSession::Isolation::serializable);
    // The match is exact: the lower-case spelling gives no value instead of being converted.
    EXPECT_FALSE(DatabaseSession::isolationFromRaw("serializable"));
    EXPECT_EQ(DatabaseSession::allIsolations().size(), 3);
}

// Mended: a profile with a statement time-out used to blame every server-side cancel on
// it, also one that another session sent with pg_cancel_backend.
TEST(SessionModel, ExplainErrorNamesTheCauseFirst) {
    struct Row {
        const char* name;
        std::optional<int64_t> timeout;
        PGError error;
        PGError::Kind kind;
        std::optional<QString> hint;
    };
    // The two texts PostgreSQL sends with the same code. explainError has to read them to find the
    // cause.
    const QString timeoutMessage = "canceling statement due to statement timeout";
    const QString userMessage = "canceling statement due to user request";
    // No row calls cancel(), so none of these cancellations was asked for by the session, and they
    // come out as server errors. The limits 30 and 1 cover the plural and the singular. A hint
    // that is already there wins over the session's own. The last row has the time-out text but
    // neither the cancelled kind nor the code, so it gets no hint.
    const Row rows[] = {
        {"server time-out, no profile limit", std::nullopt, cancellation(timeoutMessage),
         PGError::Kind::server, "The server’s statement_timeout stopped it."},
        {"profile limit of 30", 30, cancellation(timeoutMessage), PGError::Kind::server,
         "This connection stops queries after 30 seconds. To allow longer, change “Statement "
         "timeout” in the connection’s settings."},
        {"profile limit of 1", 1, cancellation(timeoutMessage), PGError::Kind::server,
         "This connection stops queries after 1 second. To allow longer, change “Statement "
         "timeout” in the connection’s settings."},
        {"another session, profile limit set", 30, cancellation(userMessage), PGError::Kind::server,
         "Another session or an administrator cancelled it."},
        {"another session, no limit", std::nullopt, cancellation(userMessage),
         PGError::Kind::server, "Another session or an administrator cancelled it."},
        {"hint kept", 30, cancellation(timeoutMessage, QString("Its own hint")),
         PGError::Kind::server, "Its own hint"},
        {"not a cancellation", 30, PGError(PGError::Kind::server, timeoutMessage),
         PGError::Kind::server, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionProfile profile = profileOf(std::nullopt, std::nullopt);
        profile.statementTimeout = row.timeout;
        const PGError explained = sessionFor(profile)->explainError(row.error);
        EXPECT_EQ(explained.kind, row.kind);
        EXPECT_EQ(explained.hint, row.hint);
        // Only the kind and the hint may change; the server's message is passed on as it came.
        EXPECT_EQ(explained.message, row.error.message);
    }
}

// Mended: a statement that met a dropped PostgreSQL connection showed libpq's raw FATAL text
// instead of the session's wording.
TEST(SessionModel, ExplainErrorWordsALostConnectionAsTheSession) {
    const auto withState = [](PGError::Kind kind, const char* message, const char* state) {
        PGError error(kind, QString::fromUtf8(message));
        error.sqlState = QString::fromUtf8(state);
        return error;
    };
    // A connection that never came up is a different kind from one that was lost. Its text says
    // what went wrong with the sign-in, so the session's general wording must not replace it.
    const PGError failedSignIn(PGError::Kind::connectionFailed,
                               "connection to server at \"127.0.0.1\", port 1 failed");
    // 08P01 belongs to the SQLSTATE class for connection exceptions but reports a protocol
    // violation. Treating the whole class 08 as a lost connection would hide this text.
    const PGError protocol = withState(PGError::Kind::server, "invalid frontend message", "08P01");
    struct Row {
        const char* name;
        PGError error;
        PGError expected;
    };
    // A loss arrives in two ways: as a server error with the code 57P01, or as the kind
    // connectionLost with no code. Both must end in the same error.
    const Row rows[] = {
        {"backend terminated",
         withState(PGError::Kind::server, "terminating connection due to administrator command",
                   "57P01"),
         DatabaseSession::notConnected()},
        {"socket closed",
         PGError(PGError::Kind::connectionLost,
                 "server closed the connection unexpectedly\n\tThis probably means the server "
                 "terminated abnormally"),
         DatabaseSession::notConnected()},
        {"a failed sign-in keeps its text", failedSignIn, failedSignIn},
        {"a protocol violation keeps its text", protocol, protocol},
    };
    // One session serves all rows. It was never connected, so the wording follows from the error
    // alone.
    auto session = sessionFor(profileOf(std::nullopt, std::nullopt));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(session->explainError(row.error), row.expected);
    }
}

TEST(SessionModel, ExplainErrorUsesLocaleGroupingForLongLimits) {
    // This sets the default locale, which QLocale::system() doesn't follow. A limit formatted with
    // the default would read "1800", so wherever the system locale groups digits the test notices
    // if the wrong locale is used.
    QLocale::setDefault(QLocale::c());
    ConnectionProfile profile = profileOf(std::nullopt, std::nullopt);
    profile.statementTimeout = 1800;
    const PGError explained = sessionFor(profile)->explainError(
        cancellation("canceling statement due to statement timeout"));
    ASSERT_TRUE(explained.hint);
    // The expected number is formatted by the same system locale, so it fits the machine: 1800
    // becomes "1,800" under US English settings. The rest of the hint is left unchecked here.
    EXPECT_TRUE(explained.hint->startsWith("This connection stops queries after " +
                                           QLocale::system().toString(qlonglong(1800)) +
                                           " seconds."));
}

TEST(SessionModel, OperationsWithoutConnectionsSayNotConnected) {
    auto session = sessionFor(profileOf(std::nullopt, std::nullopt));
    try {
        // queryStream throws from the call itself, before there is a stream to read. The try block
        // is there to compare the whole error, which EXPECT_THROW can't do.
        session->queryStream("SELECT 1", std::nullopt, 500);
        FAIL() << "no primary";
    } catch (const PGError& error) {
        EXPECT_EQ(error, DatabaseSession::notConnected());
    }
    EXPECT_THROW(runTask(session->runRead("SELECT 1", std::nullopt)), PGError);
    EXPECT_THROW(runTask(session->setReadOnly(true, std::chrono::seconds(600))), PGError);
    // From here on, nothing throws without a connection: the status is empty, and refreshing or
    // ensuring a transaction simply finishes. An exception from one of these calls would fail the
    // test.
    EXPECT_FALSE(runTask(session->primaryTransactionStatus()));
    runTask(session->refreshTransactionState());
    runTask(session->ensureTransaction("SELECT 1"));
    session->cancel();
    // A cancel with no connection to act on must not leave the request flag set.
    EXPECT_FALSE(session->cancelRequested());
}

TEST(SessionModel, EngineWithoutARowFailsTheConnectInItsOwnWords) {
    // MongoDB has its row in the built-in table; the test takes it out for its run.
    struct RowRemoved {
        // The row is taken out when the object is created and kept here, so that it can be put
        // back.
        std::optional<SessionEngineRow> row = SessionEngines::remove(DatabaseEngine::mongodb);
        // Runs on every way out, also when an ASSERT returns early. Without it, later tests in the
        // same process would find no MongoDB row. The object is declared before the session, so
        // the row comes back only after the session is gone.
        ~RowRemoved() {
            if (row) {
                SessionEngines::install(*row);
            }
        }
    } removed;
    auto session = sessionFor(profileOf(DatabaseEngine::mongodb, std::nullopt));
    runTask(session->connect());
    ASSERT_EQ(session->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_EQ(session->state().error->message,
              "This copy of Velto has no MongoDB client, so it can’t open this connection.");
}

TEST(SessionModel, DisconnectingANeverConnectedSession) {
    auto session = sessionFor(profileOf(std::nullopt, std::nullopt));
    SignalCount state(session.get(), &DatabaseSession::stateChanged);
    SignalCount primary(session.get(), &DatabaseSession::primaryChanged);
    session->disconnect();
    // A disconnect raises the generation from 0 to 1 even if connect() was never called.
    EXPECT_EQ(session->connectGeneration(), 1);
    // The state was idle and stays idle, so no signal is sent. The primary is announced once all
    // the same, although it was null before and after, so its listeners must expect a signal
    // without a change.
    EXPECT_EQ(state.count, 0);
    EXPECT_EQ(primary.count, 1);
}

TEST(ColumnNumbering, LowerCasedFirstWinsFieldNamesLaterWins) {
    Catalog catalog;
    CatalogColumn a;
    a.relationOID = 7;
    a.number = 1;
    a.name = "Name";
    CatalogColumn b = a;
    b.number = 2;
    b.name = "name";
    catalog.columns.insert(7, {a, b});
    // A relation with no columns. It must still get an entry in the result, so that it can be told
    // from an unknown relation.
    catalog.columns.insert(8, {});
    const ColumnNumberMap lowered = ColumnNumbers::byLowerCasedName(catalog);
    // "Name" (1) and "name" (2) both become "name". The first one is kept, so the value is 1 and
    // the map has a single entry.
    EXPECT_EQ(lowered.value(7).value("name"), 1);
    EXPECT_EQ(lowered.value(7).size(), 1);
    ASSERT_TRUE(lowered.contains(8));
    EXPECT_TRUE(lowered.value(8).isEmpty());

    CatalogColumn c = a;
    c.number = 3; // same name as written: the later one wins
    // insert() replaces the list stored under 7. Field names keep their case: "Name" is first 1
    // and then 3, while "name" stays a separate entry with 2.
    catalog.columns.insert(7, {a, b, c});
    const ColumnNumberMap fields = ColumnNumbers::byFieldName(catalog);
    EXPECT_EQ(fields.value(7).value("Name"), 3);
    EXPECT_EQ(fields.value(7).value("name"), 2);
}

// A length is read only from the lower-case character and bit types, and only if the closing
// bracket ends the text and digits stand inside. Array types, a precision with scale, empty
// brackets and other letters give none. The last row has its brackets in the wrong order, which
// must not lead to a bad range.
TEST(ColumnNumbering, DeclaredLengths) {
    struct Row {
        const char* name;
        std::optional<int64_t> expected;
    };
    const Row rows[] = {
        {"character varying(255)", 255},
        {"character(1)", 1},
        {"bit(8)", 8},
        {"bit varying(64)", 64},
        {"character varying", {}},
        {"character(10)[]", {}},
        {"text", {}},
        {"numeric(10,2)", {}},
        {"character varying()", {}},
        {"Character(3)", {}},
        {"bit(x)", {}},
        {"character)(", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(declaredLength(row.name), row.expected);
    }
}

TEST(SessionSetupText, TrimmedSettingsCountOnlyWhenSomethingIsLeft) {
    // Text made only of spaces, tabs and line breaks counts as no setting. Otherwise just the ends
    // are trimmed and the semicolon stays.
    EXPECT_FALSE(SessionSetup::setText(QString(" \n\t ")));
    EXPECT_EQ(SessionSetup::setText(QString("\n  SET x = 1;\n\n")), "SET x = 1;");
    ConnectionProfile profile;
    // Unset, zero and negative values all mean that there is no limit; a positive one such as 30
    // is passed on unchanged.
    for (std::optional<int64_t> none :
         {std::optional<int64_t>(), std::optional<int64_t>(0), std::optional<int64_t>(-5)}) {
        profile.statementTimeout = none;
        EXPECT_FALSE(SessionSetup::statementTimeoutSeconds(profile));
    }
    profile.statementTimeout = 30;
    EXPECT_EQ(SessionSetup::statementTimeoutSeconds(profile), 30);
}
