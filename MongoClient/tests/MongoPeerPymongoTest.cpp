// The scripted MongoDB peer speaks real OP_MSG and SCRAM: Debian's python3-pymongo, an
// independent driver, connects to it, signs in with SCRAM-SHA-256 and SCRAM-SHA-1 and
// reads a find across several batches. The connection tests rely on this peer.

#include "MongoPeer.h"

#include "testsupport/TestEnv.h"

#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace velto::test;

namespace {

// The import runs in the interpreter the tests use. A failed start, 20 s without an end, a crash
// or a failed import give false; the exit code means something only after a normal exit.
bool havePymongo() {
    QProcess probe;
    probe.start(QString::fromLatin1(debianPython), {"-c", "import pymongo, bson"});
    return probe.waitForFinished(20000) && probe.exitStatus() == QProcess::NormalExit &&
           probe.exitCode() == 0;
}

// list() drains the cursor, so a result in several batches makes the driver send getMore. An error
// other than a refused operation goes to standard error, and the comparison of the output then
// fails.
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
        // A missing driver is a skip on a developer's machine but a failure in CI, so the test
        // can't drop out there unnoticed.
        if (inCI()) {
            FAIL() << "python3-pymongo is not installed";
        }
        GTEST_SKIP() << "python3-pymongo is not installed; run scripts/bootstrap";
    }
    // The good line reads: 250 documents, first name "app.items 1", last _id 250. 18 is MongoDB's
    // code for failed authentication.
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
        // A new peer for each row keeps the log to that row's commands.
        MongoPeer peer({{"users", QJsonObject{{"alice", "secret"}}},
                        {"collections", QJsonObject{{"app.items", 250}}}});
        QProcess process;
        process.start(QString::fromLatin1(debianPython),
                      {"-c", readFind, QString::number(peer.port()), row.mechanism, row.password});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.readAllStandardOutput(), QByteArray(row.output))
            << process.readAllStandardError().toStdString();
        // A refused sign-in gets as far as no find, so the log is checked just for the right
        // password. The logged mechanism shows that the driver used the one asked for.
        if (QByteArray(row.password) == "secret") {
            EXPECT_FALSE(peer.commands("getMore").isEmpty()) << "the find spans several batches";
            EXPECT_EQ(peer.commands("saslStart").last()["body"].toObject()["mechanism"].toString(),
                      row.mechanism);
        }
    }
}

namespace {

// The peer's generated documents: _id i + 1, n i, name "app.items " + (i + 1).
const char* readPages = R"(
import re, sys, pymongo, bson
from bson.son import SON
client = pymongo.MongoClient("127.0.0.1", int(sys.argv[1]), serverSelectionTimeoutMS=5000,
                             directConnection=True)
items = client.app.items
query = {"$or": [{"n": {"$lt": 10}}, {"name": re.compile("5$")}], "_id": {"$nin": [3]}}
found = list(items.find(query).sort([("n", -1)]).skip(2).limit(4))
print([d["_id"] for d in found])
print(items.count_documents(query), items.count_documents({"name": {"$regex": "ITEMS 1$",
                                                                     "$options": "i"}}))
stages = [{"$match": {"n": {"$gte": 245}}}, {"$sort": SON([("_id", -1)])}, {"$skip": 1},
          {"$limit": 2}, {"$addFields": {"t": {"$type": "$_id"}}}]
print([(d["_id"], d["t"]) for d in items.aggregate(stages)])
)";

} // namespace

// With _id = n + 1, n < 10 gives _id 1 to 10 and names ending in 5 give 25, with 5 in both;
// without 3 that leaves 33. The sort begins 245, 235, and skip(2) drops these. In the aggregate, n
// >= 245 leaves 246 to 250; skipping 250 brings out 249 and 248.
TEST(MongoPeer, PymongoReadsFilteredSortedAndPagedResults) {
    if (!havePymongo()) {
        if (inCI()) {
            FAIL() << "python3-pymongo is not installed";
        }
        GTEST_SKIP() << "python3-pymongo is not installed; run scripts/bootstrap";
    }
    MongoPeer peer({{"collections", QJsonObject{{"app.items", 250}}}});
    QProcess process;
    process.start(QString::fromLatin1(debianPython),
                  {"-c", readPages, QString::number(peer.port())});
    ASSERT_TRUE(process.waitForFinished(60000));
    // n < 10 or a name ending in 5, without _id 3 (33 documents), by n descending from
    // the third: 225, 215, …
    EXPECT_EQ(process.readAllStandardOutput(),
              QByteArray("[225, 215, 205, 195]\n33 1\n[(249, 'int'), (248, 'int')]\n"))
        << process.readAllStandardError().toStdString();
    const QList<QJsonObject> finds = peer.commands("find");
    // pymongo sends count_documents as an aggregate, so the log holds a single find.
    ASSERT_EQ(finds.size(), 1);
    // The logged bytes are the body section as sent: it starts with its own length.
    const QByteArray bytes = QByteArray::fromHex(finds[0]["bytes"].toString().toLatin1());
    // Five bytes is the smallest BSON document, and the four-byte read below needs its bytes to be
    // there.
    ASSERT_GE(bytes.size(), 5);
    EXPECT_EQ(qFromLittleEndian<qint32>(bytes.constData()), bytes.size());
    // A string element (type 2) whose key is find. The length 6 takes in the key's closing zero,
    // and the literal is split because f is a hex digit.
    EXPECT_TRUE(bytes.contains(QByteArray("\x02"
                                          "find\0",
                                          6)));
}
