/*
 * Checks the error value used across the client: how it is built from libpq objects, how it
 * prints, how it is classified and how it compares. An error starts with a kind and a message, and
 * its optional fields are filled in afterwards, so most tests build one by hand and set just the
 * fields that matter. The null-handle cases need no server. Two text helpers are covered as well:
 * one strips trailing whitespace, the other folds repeated connection attempts into one message.
 */
#include "ClientCore/PGError.h"
#include "ClientCore/TextTrimming.h"
#include "PGClient/LibpqDiagnostics.h"

#include <gtest/gtest.h>

using namespace velto;

TEST(PGError, InitLeavesOptionalsAbsent) {
    PGError e(PGError::Kind::timeout, QStringLiteral("Timed out waiting for the server"));
    EXPECT_EQ(e.kind, PGError::Kind::timeout);
    // Presence is tested, not content: an optional holding an empty string would fail here.
    EXPECT_FALSE(e.sqlState || e.detail || e.hint || e.position || e.context);
    EXPECT_STREQ(e.what(), "Timed out waiting for the server");
}

TEST(PGError, FromResultWithoutFieldsIsServerError) {
    // Server-made errors and their fields are checked in the connection tests.
    PGresult* r = PQmakeEmptyPGresult(nullptr, PGRES_FATAL_ERROR);
    PGError e = libpq::errorFromResult(r);
    // The result is freed before the error is read, so the error must own its data and not point
    // into the result.
    PQclear(r);
    EXPECT_EQ(e.kind, PGError::Kind::server);
    EXPECT_EQ(e.sqlState, std::nullopt);
    EXPECT_EQ(e.position, std::nullopt);
}

TEST(PGError, DescriptionAppendsStateDetailHint) {
    PGError e(PGError::Kind::server, QStringLiteral("m"));
    EXPECT_EQ(e.description(), QStringLiteral("m"));
    e.sqlState = QStringLiteral("42P01");
    e.hint = QStringLiteral("h");
    EXPECT_EQ(e.description(), QStringLiteral("m (SQLSTATE 42P01)\nHINT: h"));
    // A null QString still engages the optional, so the DETAIL line appears with nothing after it.
    // Above, where detail is absent, the line is left out altogether.
    e.detail = QString();
    EXPECT_EQ(e.description(), QStringLiteral("m (SQLSTATE 42P01)\nDETAIL: \nHINT: h"))
        << "a present but empty field is still appended";
}

TEST(PGError, ConnectionErrorRules) {
    struct Row {
        const char* name;
        PGError::Kind kind;
        std::optional<QString> state;
        bool connection;
    };
    // Both the kind and the state can decide. 08P01 shares its first two characters with 08006 yet
    // must give false, so a check on the class prefix alone is not enough. The 57P rows have a
    // server kind, so only their state can make them true.
    const Row rows[] = {
        {"failed kind", PGError::Kind::connectionFailed, std::nullopt, true},
        {"lost kind", PGError::Kind::connectionLost, std::nullopt, true},
        {"timeout is not", PGError::Kind::timeout, std::nullopt, false},
        {"class 08", PGError::Kind::server, QStringLiteral("08006"), true},
        {"protocol violation is not", PGError::Kind::server, QStringLiteral("08P01"), false},
        {"admin shutdown", PGError::Kind::server, QStringLiteral("57P01"), true},
        {"crash shutdown", PGError::Kind::server, QStringLiteral("57P02"), true},
        {"cannot connect now", PGError::Kind::server, QStringLiteral("57P03"), true},
        {"syntax error is not", PGError::Kind::server, QStringLiteral("42601"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PGError e(row.kind, QStringLiteral("x"));
        e.sqlState = row.state;
        EXPECT_EQ(e.isConnectionError(), row.connection);
    }
}

TEST(PGError, AuthenticationFailureRules) {
    PGError a(PGError::Kind::server, QStringLiteral("x"));
    a.sqlState = QStringLiteral("28P01");
    EXPECT_TRUE(a.isAuthenticationFailure());
    // No state is set on b, c and d, so the decision rests on the message text. The odd capitals
    // in b require a match that ignores case.
    PGError b(PGError::Kind::connectionFailed,
              QStringLiteral("FATAL:  password AUTHENTICATION FAILED for user \"v\""));
    EXPECT_TRUE(b.isAuthenticationFailure());
    PGError c(PGError::Kind::connectionFailed, QStringLiteral("fe_sendauth: no password supplied"));
    EXPECT_TRUE(c.isAuthenticationFailure());
    PGError d(PGError::Kind::connectionFailed, QStringLiteral("Connection refused"));
    EXPECT_FALSE(d.isAuthenticationFailure());
}

TEST(PGError, EqualityCoversEveryField) {
    PGError a(PGError::Kind::server, QStringLiteral("m"));
    PGError b = a;
    EXPECT_EQ(a, b);
    b.context = QStringLiteral("PL/pgSQL function f() line 1");
    EXPECT_NE(a, b);
    PGError c = a;
    c.position = 3;
    EXPECT_NE(a, c);
    // a and c differ only in position, so the hash must include it. Unequal values may collide in
    // general; this holds for these two.
    EXPECT_NE(qHash(a), qHash(c));
}

TEST(PGError, TrimmingTrailingWhitespace) {
    // Leading and inner spaces stay. The run at the end mixes ASCII whitespace with U+00A0 and
    // U+2003, so trimming ASCII alone would stop too early.
    EXPECT_EQ(trimmingTrailingWhitespace(QStringLiteral("  a b \n\t\u00A0\u2003")),
              QStringLiteral("  a b"));
    EXPECT_EQ(trimmingTrailingWhitespace(QStringLiteral(" \n ")), QString());
}

TEST(PGError, FromConnectionWithoutMessage) {
    // With no connection to ask, a fixed text stands in for the message and the caller's kind is
    // kept.
    PGError e = libpq::errorFromConnection(PGError::Kind::connectionFailed, nullptr);
    EXPECT_EQ(e.message, QStringLiteral("The connection failed without saying why"));
    EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
}

TEST(PGError, MergeConnectionAttempts) {
    const QString refused = QStringLiteral(
        " failed: Connection refused\n\tIs the server running on that host and accepting TCP/IP "
        "connections?");
    const QString a =
        QStringLiteral("connection to server at \"localhost\" (::1), port 5432") + refused;
    const QString b =
        QStringLiteral("connection to server at \"localhost\" (127.0.0.1), port 5432") + refused;
    // The two attempts differ only in the address in brackets, so one block remains with both
    // addresses in their original order.
    EXPECT_EQ(libpq::mergeConnectionAttempts(a + "\n" + b),
              QStringLiteral("connection to server at \"localhost\" (::1, 127.0.0.1), port 5432") +
                  refused);

    struct Row {
        const char* name;
        QString message;
    };
    // Merging is all or nothing: if a block has another host, another reason or no address, the
    // whole text comes back unchanged, line breaks included.
    const Row unchanged[] = {
        {"one attempt", a},
        {"different hosts",
         a + "\n" + QStringLiteral("connection to server at \"other\" (127.0.0.1), port 5432") +
             refused},
        {"different reasons",
         a + "\n" +
             QStringLiteral("connection to server at \"localhost\" (127.0.0.1), port 5432 "
                            "failed: timeout expired")},
        {"block without address",
         a + "\n" + QStringLiteral("connection to server at \"localhost\", port 5432") + refused},
        {"not a connection message", QStringLiteral("FATAL: no such database")},
    };
    for (const Row& row : unchanged) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(libpq::mergeConnectionAttempts(row.message), row.message);
    }
}
