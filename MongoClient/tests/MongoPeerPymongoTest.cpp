// The scripted MongoDB peer speaks real OP_MSG and SCRAM: Debian's python3-pymongo, an
// independent driver, connects to it, signs in with SCRAM-SHA-256 and SCRAM-SHA-1 and
// reads a find across several batches. The connection tests rely on this peer.

#include "MongoPeer.h"

#include "testsupport/TestEnv.h"

#include <QProcess>

#include <gtest/gtest.h>

using namespace velto::test;

namespace {

bool havePymongo() {
    QProcess probe;
    probe.start(QString::fromLatin1(debianPython), {"-c", "import pymongo, bson"});
    return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

const char* readFind = R"(
import sys, pymongo
port, mechanism, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
client = pymongo.MongoClient("127.0.0.1", port, username="alice", password=password,
                             authSource="admin", authMechanism=mechanism,
                             serverSelectionTimeoutMS=5000, directConnection=True)
try:
    docs = list(client.app.items.find())
    print(len(docs), docs[0]["name"], docs[-1]["_id"])
except pymongo.errors.OperationFailure as error:
    print("refused", error.code)
)";

} // namespace

TEST(MongoPeer, PymongoSignsInAndReadsAFind) {
    if (!havePymongo()) {
        if (inCI()) {
            FAIL() << "python3-pymongo is not installed";
        }
        GTEST_SKIP() << "python3-pymongo is not installed; run scripts/bootstrap";
    }
    struct Row {
        const char* name;
        const char* mechanism;
        const char* password;
        const char* output;
    } rows[] = {
        {"SCRAM-SHA-256", "SCRAM-SHA-256", "secret", "250 app.items 1 250\n"},
        {"SCRAM-SHA-1", "SCRAM-SHA-1", "secret", "250 app.items 1 250\n"},
        {"a wrong password is refused", "SCRAM-SHA-256", "wrong", "refused 18\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MongoPeer peer({{"users", QJsonObject{{"alice", "secret"}}},
                        {"collections", QJsonObject{{"app.items", 250}}}});
        QProcess process;
        process.start(QString::fromLatin1(debianPython),
                      {"-c", readFind, QString::number(peer.port()), row.mechanism, row.password});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.readAllStandardOutput(), QByteArray(row.output))
            << process.readAllStandardError().toStdString();
        if (QByteArray(row.password) == "secret") {
            EXPECT_FALSE(peer.commands("getMore").isEmpty()) << "the find spans several batches";
            EXPECT_EQ(peer.commands("saslStart").last()["body"].toObject()["mechanism"].toString(),
                      row.mechanism);
        }
    }
}
