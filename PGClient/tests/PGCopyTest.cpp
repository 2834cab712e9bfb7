// COPY in both directions against the PostgreSQL test server.

#include "PGTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace velto;
using namespace velto::test;

namespace {

// Runs COPY FROM STDIN and COPY TO STDOUT through a live PGConnection and checks the row counts,
// the bytes, the errors and the state of the connection afterwards. The fixture opens a connection
// for each test and creates a temporary table on it, which the tests fill from scripted producers
// and read back through consumer callbacks. Failures are caught as PGError values, so that a test
// can compare their fields and then go on using the same connection. That follow-up statement
// matters as much as the error, since a COPY that was not fully ended would block it.
class PGCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
        conn = connectTo(*testServerConfig(), "copy");
        table = uniqueName("velto_copy");
        // A temporary table belongs to the session that created it, so only statements sent
        // through `conn` can see it. A test that opens a second connection has to copy from a
        // query instead.
        await(conn->query("CREATE TEMP TABLE " + table + " (n int, t text)"));
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped early, and `conn` is still null if that happened
        // before connectTo returned.
        if (conn) {
            awaitDone(conn->close());
        }
    }
    // Returns the count as text, hence the comparisons with "0" or "400000". It runs on the
    // connection that did the COPY, so after a failure it also shows that the connection still
    // works.
    QString count() {
        return *await(conn->query("SELECT count(*) FROM " + table)).row(0).first->value(0, 0);
    }
    std::shared_ptr<PGConnection> conn;
    QString table;
};

// A producer that gives the blocks in turn, then nothing; or fails at `failAt`.
PGConnection::CopyProducer blocks(QList<QByteArray> list, int failAt = -1) {
    // The list and the position are shared, so copies of the returned lambda continue one sequence
    // instead of each starting again at the first block.
    auto state = std::make_shared<std::pair<QList<QByteArray>, int>>(std::move(list), 0);
    return [state, failAt]() -> QFuture<std::optional<QByteArray>> {
        QPromise<std::optional<QByteArray>> p;
        auto f = p.future();
        p.start();
        const int i = state->second++;
        // Tested before the list size, so `failAt` may equal the number of blocks and replace the
        // end of the data with an error. The default of -1 never matches, as the position starts
        // at 0.
        if (i == failAt) {
            p.setException(std::make_exception_ptr(
                PGError(PGError::Kind::internal, QStringLiteral("the file went away"))));
        } else if (i < state->first.size()) {
            p.addResult(std::optional<QByteArray>(state->first[i]));
        } else {
            // An empty optional marks the end of the data. An empty QByteArray is different: it is
            // a block without bytes, and more may follow.
            p.addResult(std::optional<QByteArray>());
        }
        // The promise is local and must be finished before it goes away, because destroying an
        // unfinished QPromise cancels its future.
        p.finish();
        return f;
    };
}

// Only PGError is caught; other exceptions reach the test framework. If nothing is thrown, the
// failure is recorded without ending the test, and a default PGError goes back to the caller.
PGError errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const PGError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a PGError";
    return {};
}

} // namespace

TEST_F(PGCopyTest, InAndOut) {
    // The empty middle block must not end the copy. The third block holds two rows, so the result
    // of 3 counts rows, not blocks; \N is the text format's null.
    EXPECT_EQ(await(conn->copyIn("COPY " + table + " FROM STDIN",
                                 blocks({"1\tone\n", "", "2\ttwo\n3\t\\N\n"}))),
              3);
    QByteArray out;
    EXPECT_EQ(await(conn->copyOut("COPY " + table + " TO STDOUT",
                                  [&out](const char* d, int n) { out.append(d, n); })),
              3);
    EXPECT_EQ(out, QByteArray("1\tone\n2\ttwo\n3\t\\N\n"));
}

TEST_F(PGCopyTest, EmptyProducerSendsAnEmptyCopy) {
    EXPECT_EQ(await(conn->copyIn("COPY " + table + " FROM STDIN", blocks({}))), 0);
}

TEST_F(PGCopyTest, FailingProducerAbortsTheCopy) {
    PGError e = errorOf([&] {
        // Calls 0 and 1 deliver both rows and call 2 fails, so the error comes after data has
        // already been handed over.
        await(conn->copyIn("COPY " + table + " FROM STDIN", blocks({"1\ta\n", "2\tb\n"}, 2)));
    });
    EXPECT_EQ(e.message, QStringLiteral("the file went away")) << "the producer's own error";
    EXPECT_EQ(count(), QStringLiteral("0")) << "no row of the aborted COPY is stored";
}

TEST_F(PGCopyTest, BadDataFailsWithTheServerError) {
    // "x" cannot be read as the int column `n`, which PostgreSQL reports as SQLSTATE 22P02.
    PGError e =
        errorOf([&] { await(conn->copyIn("COPY " + table + " FROM STDIN", blocks({"x\ty\n"}))); });
    EXPECT_EQ(e.kind, PGError::Kind::server);
    EXPECT_EQ(e.sqlState, QStringLiteral("22P02"));
    EXPECT_EQ(count(), QStringLiteral("0"));
}

TEST_F(PGCopyTest, FailingConsumerCancelsAndThrowsItsOwnError) {
    PGError e = errorOf([&] {
        // The consumer throws on its first call, with nearly all of the two million rows still to
        // come.
        await(conn->copyOut("COPY (SELECT generate_series(1, 2000000)) TO STDOUT",
                            [](const char*, int) {
                                throw PGError(PGError::Kind::internal, QStringLiteral("disk full"));
                            }));
    });
    EXPECT_EQ(e.message, QStringLiteral("disk full"));
    EXPECT_EQ(count(), QStringLiteral("0")) << "the connection runs the next statement";
}

// Rows that trickle in and rows that pour in both arrive whole, and the connection then
// answers short statements as promptly as before: the reads of a COPY gather what has
// arrived, and leave the socket as they found it. Over TLS as well, where decrypted bytes
// may wait in the library rather than in the socket.
TEST_F(PGCopyTest, TrickledAndPouredRowsArriveWholeAndTheNextStatementAnswers) {
    VELTO_REQUIRE_ENV(ca, "VELTO_TEST_PG_CA");
    PGConnectionConfig tls = *testServerConfig();
    // verifyFull compares the host name with the server's certificate, so the name used here has
    // to be one the certificate carries.
    tls.host = QStringLiteral("localhost");
    tls.sslMode = PGConnectionConfig::SSLMode::verifyFull;
    tls.sslRootCert = ca;
    const std::shared_ptr<PGConnection> secured = connectTo(tls, "copy-tls");
    for (const auto& c : {conn, secured}) {
        SCOPED_TRACE(c == conn ? "plain" : "TLS");
        QByteArray trickled;
        // pg_sleep returns void, which is written as an empty field, so row 7 arrives as "7\t\n".
        // Forty sleeps of 2 ms spread the rows over at least 80 ms.
        EXPECT_EQ(await(c->copyOut("COPY (SELECT g, pg_sleep(0.002) FROM generate_series(1, 40) "
                                   "g) TO STDOUT",
                                   [&trickled](const char* d, int n) { trickled.append(d, n); })),
                  40);
        QByteArray expected;
        for (int g = 1; g <= 40; ++g) {
            expected += QByteArray::number(g) + "\t\n";
        }
        EXPECT_EQ(trickled, expected);
        EXPECT_EQ(*await(c->query("SELECT 1")).row(0).first->value(0, 0), u"1");

        int64_t bytes = 0;
        QByteArray last;
        EXPECT_EQ(await(c->copyOut("COPY (SELECT g FROM generate_series(1, 300000) g) TO STDOUT",
                                   [&](const char* d, int n) {
                                       bytes += n;
                                       // Overwritten on each call, so the check below holds only
                                       // if the final call delivers exactly one whole row.
                                       last = QByteArray(d, n);
                                   })),
                  300000);
        EXPECT_EQ(last, QByteArray("300000\n"));
        EXPECT_EQ(bytes, 1988895) << "the digits of 1 to 300,000 and a newline each";
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(*await(c->query("SELECT 1")).row(0).first->value(0, 0), u"1");
        }
    }
    // TearDown closes only `conn`, so this connection has to be closed here.
    awaitDone(secured->close());
}

TEST_F(PGCopyTest, WrongStatementsAreRefused) {
    struct Row {
        const char* name;
        bool out;
        QString sql;
        PGError::Kind kind;
        QString message;
    };
    const Row rows[] = {
        {"a select for copyOut", true, "SELECT 1", PGError::Kind::unsupported,
         "Not a COPY … TO STDOUT statement"},
        {"an insert for copyIn", false, "INSERT INTO " + table + " VALUES (1, 'x')",
         PGError::Kind::unsupported, "Not a COPY … FROM STDIN statement"},
        {"a syntax error", true, "COPY (SELEC 1) TO STDOUT", PGError::Kind::server,
         "syntax error at or near \"SELEC\""},
        // What went wrong: a COPY of the other direction left libpq in a COPY state that
        // reading away results never ended, and the operation spun for ever.
        {"copyOut of a COPY FROM STDIN", true, "COPY " + table + " FROM STDIN",
         PGError::Kind::unsupported, "Not a COPY … TO STDOUT statement"},
        {"copyIn of a COPY TO STDOUT", false, "COPY " + table + " TO STDOUT",
         PGError::Kind::unsupported, "Not a COPY … FROM STDIN statement"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PGError e = errorOf([&] {
            if (row.out) {
                // The time limit keeps an operation that never ends from hanging the whole test
                // run.
                await(conn->copyOut(row.sql, [](const char*, int) {}), std::chrono::seconds(10));
            } else {
                await(conn->copyIn(row.sql, blocks({"5\tx\n"})), std::chrono::seconds(10));
            }
        });
        EXPECT_EQ(e.kind, row.kind);
        EXPECT_EQ(e.message, row.message);
        EXPECT_EQ(await(conn->query("SELECT 'usable'")).rowCount, 1) << "usable afterwards";
    }
}

TEST_F(PGCopyTest, ASecondCopyInTheTextEndsWithAClearError) {
    // What went wrong: a further COPY after the first left libpq in a COPY state, and
    // collecting the remaining results looped for ever.
    PGError out = errorOf([&] {
        await(conn->copyOut("COPY " + table + " TO STDOUT; COPY " + table + " TO STDOUT",
                            [](const char*, int) {}),
              std::chrono::seconds(10));
    });
    EXPECT_EQ(out.kind, PGError::Kind::unsupported);
    EXPECT_EQ(out.message, QStringLiteral("Only one COPY statement can run at a time"));
    // The single row goes to the first COPY. The count of 0 below shows that it was rolled back
    // when the second COPY was refused.
    PGError in = errorOf([&] {
        await(conn->copyIn("COPY " + table + " FROM STDIN; COPY " + table + " FROM STDIN",
                           blocks({"1\ta\n"})),
              std::chrono::seconds(10));
    });
    EXPECT_EQ(in.kind, PGError::Kind::unsupported);
    EXPECT_EQ(count(), QStringLiteral("0")) << "the text ran as one implicit transaction";
}

TEST_F(PGCopyTest, LargeImportWaitsForTheSocket) {
    // More than libpq's output buffer in one block: PQputCopyData has to wait for the
    // socket, and nothing may be dropped.
    QByteArray big;
    // Each row has 35 bytes besides its number, which makes a block of about 8 MB.
    for (int i = 0; i < 200000; ++i) {
        big += QByteArray::number(i) + "\tsome text to make the rows longer\n";
    }
    // The same block is sent twice. The table has no unique constraint, so the repeated numbers
    // are stored and 2 × 200,000 rows are counted.
    EXPECT_EQ(await(conn->copyIn("COPY " + table + " FROM STDIN", blocks({big, big}))), 400000);
    EXPECT_EQ(count(), QStringLiteral("400000"));
}

TEST_F(PGCopyTest, CopyInsideAnExclusiveSection) {
    // The coroutine reaches `this` through the lambda object, so that object must outlive every
    // suspension; keeping it in a named local does so until the await below returns.
    auto body = [this](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<int64_t> {
        co_await held->query("BEGIN");
        // Bound to names first: GCC 12 mishandles such temporaries inside co_await.
        QList<QByteArray> rows{"1\ta\n"};
        PGConnection::CopyProducer producer = blocks(rows);
        // The copy is started on `conn` but is given `held`, which ties it to the section this
        // coroutine is already in, between its BEGIN and COMMIT.
        QFuture<int64_t> copied = conn->copyIn("COPY " + table + " FROM STDIN", producer, held);
        const int64_t n = co_await copied;
        co_await held->query("COMMIT");
        co_return n;
    };
    EXPECT_EQ(await(conn->withExclusiveSection(body)), 1);
    EXPECT_EQ(count(), QStringLiteral("1"));
}
