// MongoDB exports over a real client connection to the scripted OP_MSG peer
// (MongoClient/tests/mongo_peer.py, written from the public wire protocol documents;
// pymongo accepts it), read back with Debian's python3 json and bson.json_util. MongoDB
// itself cannot run here. The peer's documents come from its scenario through json_util,
// which has no undefined, symbol or DBPointer values: MongoRowsTest and BSONTextTest cover
// those three.

#include "MongoClient/connection/MongoConnection.h"
#include "MongoClient/tests/MongoPeer.h"
#include "VeltoCore/transfer/Exporter.h"

#include "TransferTestSupport.h"
#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"

#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QJsonObject wrapped(const char* key, QJsonValue value) {
    return QJsonObject{{QString::fromLatin1(key), value}};
}

// One document with each BSON type json_util can send, and one whose fields are of other
// kinds than the first's, so that those columns are of mixed kinds.
QJsonObject scenario() {
    const QJsonObject everyType{
        {"_id", wrapped("$oid", "65a1b2c3d4e5f60718293a4b")},
        {"array", QJsonArray{1, "two", true, QJsonValue::Null,
                             QJsonObject{{"x", wrapped("$numberLong", "5")}}}},
        {"binary", wrapped("$binary", QJsonObject{{"base64", "AAEC/w=="}, {"subType", "00"}})},
        {"bool", true},
        {"code", wrapped("$code", "function () { return 1; }")},
        {"codeWithScope", QJsonObject{{"$code", "f(x)"}, {"$scope", QJsonObject{{"x", 1}}}}},
        {"date", wrapped("$date", wrapped("$numberLong", "1706691900250"))},
        {"decimal", wrapped("$numberDecimal", "1.10")},
        {"doc", QJsonObject{{"a", 1}, {"nested", QJsonObject{{"b", QJsonArray{false}}}}}},
        {"double", wrapped("$numberDouble", "3.0")},
        {"fraction", -2.5},
        {"int32", 7},
        {"int64", wrapped("$numberLong", "9007199254740993")},
        {"maxKey", wrapped("$maxKey", 1)},
        {"minKey", wrapped("$minKey", 1)},
        {"nan", wrapped("$numberDouble", "NaN")},
        {"null", QJsonValue::Null},
        {"oldDate", wrapped("$date", wrapped("$numberLong", "-1000"))},
        {"regex",
         wrapped("$regularExpression", QJsonObject{{"pattern", "^a/b"}, {"options", "i"}})},
        {"string", QString::fromUtf8("h\u00e9llo \"q\"\n\t")},
        {"timestamp", wrapped("$timestamp", QJsonObject{{"t", 1700000000}, {"i", 7}})},
        {"uuid", wrapped("$binary",
                         QJsonObject{{"base64", "ABEiM0RVZneImaq7zN3u/w=="}, {"subType", "04"}})},
    };
    const QJsonObject otherKinds{
        {"_id", wrapped("$oid", "65a1b2c3d4e5f60718293a4c")},
        {"bool", "true"},
        {"doc", QJsonArray{1}},
        {"int32", 8.5},
    };
    return {{"collections", QJsonObject{{"app.things", QJsonArray{everyType, otherKinds}}}}};
}

// What Debian's python prints for `script` over the file at `path`, read as JSON Lines or as
// one array.
std::string runPython(const QString& script, const QString& path, bool lines) {
    QProcess python;
    python.start(QString::fromLatin1(debianPython),
                 {QStringLiteral("-c"), script, path,
                  lines ? QStringLiteral("lines") : QStringLiteral("array")});
    EXPECT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return python.readAllStandardOutput().toStdString();
}

// What python reads back: per document, each key with the type and value json_util gives,
// after plain json has read the file too.
std::string readBack(const QString& path, bool lines) {
    const QString script = QStringLiteral(R"(
import datetime, json, sys
from bson import json_util
def describe(v):
    if isinstance(v, dict):
        return '{' + ', '.join(k + ': ' + describe(x) for k, x in v.items()) + '}'
    if isinstance(v, list):
        return '[' + ', '.join(describe(x) for x in v) + ']'
    if isinstance(v, datetime.datetime):
        return 'datetime ' + v.isoformat()
    return type(v).__name__ + ' ' + repr(v)
text = open(sys.argv[1], encoding='utf-8').read()
if sys.argv[2] == 'lines':
    rows = text.splitlines()
    plain = [json.loads(r) for r in rows]
    typed = [json_util.loads(r) for r in rows]
else:
    plain = json.loads(text)
    typed = json_util.loads(text)
assert [list(p) for p in plain] == [list(t) for t in typed]
for document in typed:
    print('--')
    for key, value in document.items():
        print(key + ': ' + describe(value))
)");
    return runPython(script, path, lines);
}

// The documents as the collection holds them: numbers stay numbers (an int64 too, as
// Relaxed Extended JSON writes it), a double stays a float, booleans, arrays and documents
// are JSON, the other types come back as themselves, and a field a document lacks stays
// absent.
const char* const kReadBack = R"(--
_id: ObjectId ObjectId('65a1b2c3d4e5f60718293a4b')
array: [int 1, str 'two', bool True, NoneType None, {x: int 5}]
binary: bytes b'\x00\x01\x02\xff'
bool: bool True
code: Code Code('function () { return 1; }', None)
codeWithScope: Code Code('f(x)', {'x': 1})
date: datetime 2024-01-31T09:05:00.250000+00:00
decimal: Decimal128 Decimal128('1.10')
doc: {a: int 1, nested: {b: [bool False]}}
double: float 3.0
fraction: float -2.5
int32: int 7
int64: int 9007199254740993
maxKey: MaxKey MaxKey()
minKey: MinKey MinKey()
nan: float nan
null: NoneType None
oldDate: datetime 1969-12-31T23:59:59+00:00
regex: Regex Regex('^a/b', re.IGNORECASE)
string: str 'héllo "q"\n\t'
timestamp: Timestamp Timestamp(1700000000, 7)
uuid: UUID UUID('00112233-4455-6677-8899-aabbccddeeff')
--
_id: ObjectId ObjectId('65a1b2c3d4e5f60718293a4c')
bool: str 'true'
doc: [int 1]
int32: float 8.5
)";

class MongoExport : public ::testing::Test {
protected:
    MongoPeer peer{scenario()};
    std::shared_ptr<MongoConnection> connection;
    QTemporaryDir dir;

    void SetUp() override {
        connection =
            wait(MongoConnection::connect(peer.config(), QStringLiteral("export")), 30s, "connect");
    }
    void TearDown() override { waitVoid(connection->close()); }

    QString exportAs(ExportFormat format, const QString& name,
                     std::optional<QList<int>> columns = std::nullopt) {
        ExportOptions options(format);
        options.dialect = SQLDialect::mongodb;
        const QString path = dir.filePath(name);
        const int64_t rows =
            runTask(Exporter::exportRows(QStringLiteral("db.things.find()"), columns, options, path,
                                         connection, [](int64_t) {}),
                    60s, "export")
                .rows;
        EXPECT_EQ(rows, 2);
        return path;
    }
};

} // namespace

// JSON and JSON Lines held every value as the grid's text: arrays and documents as
// strings, true as "t", numbers of a mixed column and ObjectIds as strings.
TEST_F(MongoExport, JsonAndJsonLinesReadBackAsTheCollectionsValues) {
    EXPECT_EQ(readBack(exportAs(ExportFormat::json, "things.json"), false), kReadBack);
    EXPECT_EQ(readBack(exportAs(ExportFormat::jsonLines, "things.jsonl"), true), kReadBack);
}

// CSV wrote true as "t" and documents in the grid's Extended JSON ({"$numberLong": …}).
TEST_F(MongoExport, CsvCellsOfDocumentsAreJsonAndBooleansTrueOrFalse) {
    const QString path = exportAs(ExportFormat::csv, "things.csv", QList<int>{0, 3, 8, 1, 12, 6});
    EXPECT_EQ(fileBytes(path).toStdString(),
              "_id,bool,doc,array,int64,date\n"
              "65a1b2c3d4e5f60718293a4b,true,\"{\"\"a\"\":1,\"\"nested\"\":{\"\"b\"\":[false]}}\","
              "\"[1,\"\"two\"\",true,null,{\"\"x\"\":5}]\",9007199254740993,"
              "2024-01-31T09:05:00.250Z\n"
              "65a1b2c3d4e5f60718293a4c,true,[1],,,\n");
}

// The columns came from the first 1000 documents of the find, so a field that only later
// documents held was missing from every export, JSON included, and nothing said so.
TEST(MongoExportLateFields, JsonKeepsThemAndTheOtherFormatsCountWhatTheyLeftOut) {
    // Documents 1101 to 1200 of 1200 carry a field "late" the others lack.
    MongoPeer peer(
        QJsonObject{{"collections", QJsonObject{{"app.items", 1200}}}, {"extraFieldAfter", 1100}});
    const auto connection =
        wait(MongoConnection::connect(peer.config(), QStringLiteral("export")), 30s, "connect");
    QTemporaryDir dir;
    // Per document, its keys in its own order, as json_util reads them back.
    const auto keysRead = [](const QString& path, bool lines) {
        const QString script = QStringLiteral(R"(
import collections, sys
from bson import json_util
text = open(sys.argv[1], encoding='utf-8').read()
docs = [json_util.loads(r) for r in text.splitlines()] if sys.argv[2] == 'lines' else json_util.loads(text)
print(len(docs))
print(collections.Counter(','.join(d) for d in docs).most_common())
print(repr(docs[-1]['late']))
)");
        return runPython(script, path, lines);
    };
    struct Case {
        const char* name;
        ExportFormat format;
        int64_t leftOut;
    };
    const Case cases[] = {
        {"JSON", ExportFormat::json, 0},    {"JSON Lines", ExportFormat::jsonLines, 0},
        {"CSV", ExportFormat::csv, 100},    {"TSV", ExportFormat::tsv, 100},
        {"Excel", ExportFormat::xlsx, 100},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ExportOptions options(row.format);
        options.dialect = SQLDialect::mongodb;
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        const RowExporter::Written written =
            runTask(Exporter::exportRows(QStringLiteral("db.items.find()"), std::nullopt, options,
                                         path, connection, [](int64_t) {}),
                    60s, "export");
        EXPECT_EQ(written.rows, 1200);
        EXPECT_EQ(written.fieldsLeftOut, row.leftOut);
        if (row.format == ExportFormat::json || row.format == ExportFormat::jsonLines) {
            EXPECT_EQ(keysRead(path, row.format == ExportFormat::jsonLines),
                      "1200\n[('_id,n,name', 1100), ('_id,n,name,late', 100)]\nTrue\n");
        } else if (row.format == ExportFormat::csv) {
            const QByteArray bytes = fileBytes(path);
            EXPECT_TRUE(bytes.startsWith("_id,n,name\n1,0,app.items 1\n")) << bytes.left(40).data();
            EXPECT_TRUE(bytes.endsWith("\n1200,1199,app.items 1200\n"));
        }
    }
    // Chosen columns are what the user asked for: the fields outside them are no loss.
    ExportOptions options(ExportFormat::jsonLines);
    options.dialect = SQLDialect::mongodb;
    const QString chosen = dir.filePath(QStringLiteral("chosen.jsonl"));
    const RowExporter::Written written =
        runTask(Exporter::exportRows(QStringLiteral("db.items.find()"), QList<int>{0, 2}, options,
                                     chosen, connection, [](int64_t) {}),
                60s, "export");
    EXPECT_EQ(written.rows, 1200);
    EXPECT_TRUE(fileBytes(chosen).startsWith("{\"_id\":1,\"name\":\"app.items 1\"}\n"))
        << fileBytes(chosen).left(60).data();
    waitVoid(connection->close());
}
