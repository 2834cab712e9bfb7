// The snapshot connection over a scripted opener: what it sends, what it hands over, and
// that a connection whose settings fail is closed. The live server's side is in
// SchemaSnapshotLiveTests.cpp.

#include "VeltoCore/schemadiff/SnapshotConnection.h"

#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/catalog/tests/ScriptedConnection.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Counts the calls to close and still passes each one on, so the scripted connection behaves as it
// would without the counter.
class CountedConnection : public ScriptedConnection {
public:
    QFuture<void> close() override {
        ++closes;
        return ScriptedConnection::close();
    }
    int closes = 0;
};

// Wraps a ready connection in the task an opener has to return. The pointer is taken by value so
// that the coroutine holds its own share of the connection; a reference could outlive what it
// refers to.
QCoro::Task<std::shared_ptr<DatabaseConnection>>
handOver(std::shared_ptr<DatabaseConnection> connection) {
    co_return connection;
}

} // namespace

TEST(SnapshotConnection, AppliesItsSettingsAndClosesWhatTheyFailOn) {
    struct Row {
        const char* name;
        ScriptedConnection::Reply reply;
        bool opens;
    };
    const Row rows[] = {
        {"settings applied", QList<PGStatementResult>{result(3, {})}, true},
        {"settings refused", serverError("25006", "cannot set parameter"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto scripted = std::make_shared<CountedConnection>();
        scripted->replies.push_back(row.reply);
        QStringList suffixes;
        // The list is captured by reference so the test can read it after the call; it is declared
        // before the opener and lives as long within each pass.
        auto opener = [scripted, &suffixes](QString suffix) {
            suffixes << suffix;
            return handOver(scripted);
        };
        std::shared_ptr<DatabaseConnection> opened;
        std::optional<PGError> failure;
        try {
            opened = runTask(SnapshotConnection::open(opener));
        } catch (const PGError& error) {
            failure = error;
        }
        EXPECT_EQ(suffixes, QStringList{u".snapshot"_qs});
        // Comparing the whole list shows that the settings go out once and that nothing else is
        // sent.
        EXPECT_EQ(scripted->sent, QStringList{SnapshotConnection::settingsSQL()});
        EXPECT_EQ(bool(opened), row.opens);
        // On success the caller receives the connection and has to close it, so none may be closed
        // here. On failure the caller gets no pointer, which leaves open itself to close it,
        // exactly once.
        EXPECT_EQ(scripted->closes, row.opens ? 0 : 1);
        if (!row.opens) {
            ASSERT_TRUE(failure);
            // The server's own message must reach the caller, not one about the closing that
            // follows.
            EXPECT_EQ(failure->message, u"cannot set parameter"_qs);
        }
    }
}

TEST(SnapshotConnection, OtherEnginesAreRefusedBeforeAnythingOpens) {
    ConnectionProfile mssql;
    mssql.setEngine(DatabaseEngine::mssql);
    auto session = DatabaseSession::create(mssql, PGConnectionConfig());
    try {
        runTask(SnapshotConnection::open(session));
        ADD_FAILURE() << "opened";
    } catch (const PGError& error) {
        // The kind tells the engine check apart from a failed connection attempt, which the empty
        // configuration could otherwise cause.
        EXPECT_EQ(error.kind, PGError::Kind::unsupported);
        EXPECT_EQ(error.message, u"Comparing schemas needs PostgreSQL."_qs);
    }
}
