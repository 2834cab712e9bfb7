// Rows leaving a query tab as text: the kinds a result's types give, formatted rows and cell
// blocks of a real PostgreSQL result (through the sort order, limited to the result), and
// saving a run's rows to a file (a MongoDB find's JSON through the export's own run).

#include "Velto/query/tests/QueryTestSupport.h"

#include "MongoClient/tests/MongoPeer.h"
#include "Velto/query/RunExport.h"
#include "VeltoCore/rowformats/RowFormatter.h"
#include "VeltoCore/transfer/CSVRecordReader.h"
#include "VeltoCore/transfer/TransferJob.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

StatementRunRef runSevenRows(Tab& tab) {
    tab->run(true);
    awaitRun(*tab.model);
    EXPECT_EQ(statusNames(tab->runs()), QStringList{"done"});
    if (tab->runs().size() != 1) {
        return nullptr;
    }
    StatementRunRef run = tab->runs()[0];
    EXPECT_EQ(run->result().rowCount, 7);
    return run;
}

QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringLiteral("<unreadable>");
    }
    return QString::fromUtf8(file.readAll());
}

// Whether a save's future finished, and with success.
bool written(QFuture<bool> future) {
    return waitUntil([&] { return future.isFinished(); }) && future.resultCount() == 1 &&
           future.result();
}

} // namespace

TEST(StatementRunCopy, ValueKindsByTypeOID) {
    struct Row {
        uint32_t oid;
        ValueKind kind;
    };
    const Row rows[] = {
        {16, ValueKind::boolean},  {114, ValueKind::json},   {3802, ValueKind::json},
        {20, ValueKind::number},   {21, ValueKind::number},  {23, ValueKind::number},
        {26, ValueKind::number},   {700, ValueKind::number}, {701, ValueKind::number},
        {1700, ValueKind::number}, {25, ValueKind::text},    {790, ValueKind::text},
        {1043, ValueKind::text},   {17, ValueKind::text},    {0, ValueKind::text},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.oid);
        EXPECT_EQ(StatementRun::valueKind(row.oid), row.kind);
    }
    EXPECT_EQ(StatementRun::typeName(1009), "oid 1009");
    EXPECT_EQ(StatementRun::typeName(1184), "timestamp with time zone");
}

TEST(StatementRunCopyPostgres, KindsFollowTheResultColumnsInOrder) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, kSevenMixedRows);
    const StatementRunRef run = runSevenRows(tab);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exportColumns(), (QList<ExportColumn>{{"id", ValueKind::number},
                                                         {"even", ValueKind::boolean},
                                                         {"tags", ValueKind::json},
                                                         {"name", ValueKind::text}}));
    session->disconnect();
}

TEST(StatementRunCopyPostgres, FormattedRowsInEveryFormat) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, kSevenMixedRows);
    const StatementRunRef run = runSevenRows(tab);
    ASSERT_TRUE(run);
    const GridIndexSet firstThree = GridIndexSet::of({2, 0, 1});
    struct Row {
        CopyFormat format;
        QString expected;
    };
    const Row rows[] = {
        {CopyFormat::tsv,
         "id\teven\ttags\tname\n1\tf\t\"{\"\"n\"\": 1}\"\tO'Brien\n2\tt\t\"{\"\"n\"\": "
         "2}\"\ta,b\n3\tf\t\tname 3"},
        {CopyFormat::csv, "id,even,tags,name\n1,f,\"{\"\"n\"\": 1}\",O'Brien\n2,t,\"{\"\"n\"\": "
                          "2}\",\"a,b\"\n3,f,,name 3"},
        {CopyFormat::json,
         "[\n  {\"id\": 1, \"even\": false, \"tags\": {\"n\": 1}, \"name\": \"O'Brien\"},\n"
         "  {\"id\": 2, \"even\": true, \"tags\": {\"n\": 2}, \"name\": \"a,b\"},\n"
         "  {\"id\": 3, \"even\": false, \"tags\": null, \"name\": \"name 3\"}\n]"},
        {CopyFormat::markdown, "| id | even | tags | name |\n| ---: | --- | --- | --- |\n"
                               "| 1 | f | {\"n\": 1} | O'Brien |\n| 2 | t | {\"n\": 2} | a,b |\n"
                               "| 3 | f | NULL | name 3 |"},
        // Whatever table the query read, the statements name the placeholder table_name.
        {CopyFormat::insert,
         "INSERT INTO table_name (id, even, tags, name) VALUES (1, FALSE, '{\"n\": 1}', "
         "'O''Brien');\n"
         "INSERT INTO table_name (id, even, tags, name) VALUES (2, TRUE, '{\"n\": 2}', 'a,b');\n"
         "INSERT INTO table_name (id, even, tags, name) VALUES (3, FALSE, NULL, 'name 3');"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format.rawValue().toStdString());
        EXPECT_EQ(run->formattedRows(firstThree, row.format), row.expected);
    }
    EXPECT_EQ(run->formattedRows(GridIndexSet::of({3}), CopyFormat::insert),
              "INSERT INTO table_name (id, even, tags, name) VALUES (4, TRUE, '{\"n\": 4}', "
              "E'C:\\\\tmp');");
    session->disconnect();
}

TEST(StatementRunCopyPostgres, RowsPastTheResultAreLeftOut) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, kSevenMixedRows);
    const StatementRunRef run = runSevenRows(tab);
    ASSERT_TRUE(run);

    GridIndexSet asked = GridIndexSet::range(5, 10);
    asked.insert(400);
    const StatementRun::Copy rows = run->rowsCopy(asked, CopyFormat::csv);
    EXPECT_EQ(rows.text,
              "id,even,tags,name\n6,t,\"{\"\"n\"\": 6}\",\n7,f,\"{\"\"n\"\": 7}\",name 7");
    EXPECT_EQ(rows.block, (GridClipboard::Block{{"6", "t", "{\"n\": 6}", std::nullopt},
                                                {"7", "f", "{\"n\": 7}", "name 7"}}));

    // A cell selection of rows 5 to 9 of the seven copies rows 5 and 6, in the column order
    // asked, as text of kind text (the jsonb is quoted only where tab-separated needs it).
    const StatementRun::Copy cells = run->selectionCopy({5, 9}, {3, 0, 2}, true);
    EXPECT_EQ(cells.text, "name\tid\ttags\n\t6\t\"{\"\"n\"\": 6}\"\nname 7\t7\t\"{\"\"n\"\": 7}\"");
    EXPECT_EQ(cells.block, (GridClipboard::Block{{std::nullopt, "6", "{\"n\": 6}"},
                                                 {"name 7", "7", "{\"n\": 7}"}}));
    EXPECT_EQ(run->selectionCopy({5, 9}, {1}, false).text, "t\nf");

    struct Empty {
        const char* name;
        GridIndexSet::Range range;
    };
    const Empty empties[] = {
        {"past the end", {7, 12}}, {"negative", {-5, 0}}, {"reversed", {4, 2}}};
    for (const Empty& empty : empties) {
        SCOPED_TRACE(empty.name);
        const StatementRun::Copy none = run->selectionCopy(empty.range, {0}, true);
        EXPECT_EQ(none.text, "id");
        EXPECT_TRUE(none.block.isEmpty());
    }
    EXPECT_EQ(run->selectionCopy({-3, 2}, {0}, false).text, "1\n2") << "clamped at 0";
    EXPECT_EQ(run->rowsCopy({}, CopyFormat::tsv).text, "id\teven\ttags\tname");
    session->disconnect();
}

TEST(StatementRunCopyPostgres, RowsAreTakenInTheOrderTheGridShows) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, kSevenMixedRows);
    const StatementRunRef run = runSevenRows(tab);
    ASSERT_TRUE(run);
    const QString idColumn = run->gridColumnCache()[0].id;
    run->applySort({GridSort{idColumn, false}});
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(run->sortFinished()));
    ASSERT_TRUE(run->order());

    // Displayed rows 0 and 1 are ids 7 and 6 now; the set's own order does not matter.
    EXPECT_EQ(run->formattedRows(GridIndexSet::of({1, 0}), CopyFormat::tsv),
              "id\teven\ttags\tname\n7\tf\t\"{\"\"n\"\": 7}\"\tname 7\n6\tt\t\"{\"\"n\"\": 6}\"\t");
    EXPECT_EQ(run->selectionCopy({0, 7}, {0}, false).text, "7\n6\n5\n4\n3\n2\n1");
    EXPECT_EQ(run->rowsCopy(GridIndexSet::of({0}), CopyFormat::json).block,
              (GridClipboard::Block{{"7", "f", "{\"n\": 7}", "name 7"}}));
    session->disconnect();
}

TEST(QueryEditorModelSaveResultsPostgres, FileNamesByFormat) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, "SELECT 1", QStringLiteral("Query 2"));
    const QStringList expected = {"Query 2 results.tsv", "Query 2 results.csv",
                                  "Query 2 results.json", "Query 2 results.md",
                                  "Query 2 results.sql"};
    QStringList names;
    for (CopyFormat format : CopyFormat::allCases()) {
        names.append(tab->resultsFileName(format));
    }
    EXPECT_EQ(names, expected);
    session->disconnect();
}

TEST(QueryEditorModelSaveResultsPostgres, SavingAsksForTheFileThenWritesEveryRow) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, kSevenMixedRows, QStringLiteral("Query 2"));
    const StatementRunRef run = runSevenRows(tab);
    ASSERT_TRUE(run);

    int asked = 0;
    QObject::connect(tab.model.get(), &QueryEditorModel::pendingResultsSaveChanged,
                     [&] { ++asked; });
    tab->saveResults(run, CopyFormat::csv);
    ASSERT_TRUE(tab->pendingResultsSave());
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(tab->pendingResultsSave()->fileName, "Query 2 results.csv");
    EXPECT_EQ(tab->pendingResultsSave()->run, run);
    EXPECT_EQ(tab->pendingResultsSave()->format, CopyFormat::csv);

    QTemporaryDir dir;
    const QString path = dir.filePath("Query 2 results.csv");
    ASSERT_TRUE(written(tab->writeResults(*run, CopyFormat::csv, path)));
    EXPECT_EQ(readAll(path), run->formattedRows(GridIndexSet::range(0, 7), CopyFormat::csv));
    EXPECT_TRUE(readAll(path).startsWith("id,even,tags,name\n1,f,"));
    EXPECT_FALSE(tab->saveError());

    // Saving again replaces the file whole and leaves nothing else in the folder.
    ASSERT_TRUE(written(tab->writeResults(*run, CopyFormat::markdown, path)));
    EXPECT_TRUE(readAll(path).startsWith("| id | even | tags | name |"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"Query 2 results.csv"});
    session->disconnect();
}

TEST(QueryEditorModelSaveResultsPostgres, AFailedWriteSetsTheErrorAndWritesNothing) {
    VELTO_REQUIRE_PG_SESSION(session);
    Tab tab = makeTab(session, kSevenMixedRows);
    const StatementRunRef run = runSevenRows(tab);
    ASSERT_TRUE(run);
    QTemporaryDir dir;
    struct Row {
        const char* name;
        QString path;
    };
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    const Row rows[] = {
        {"a folder that does not exist", dir.filePath("missing/out.json")},
        {"a folder in the file's place", dir.filePath("folder")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tab->setSaveError(std::nullopt);
        EXPECT_FALSE(written(tab->writeResults(*run, CopyFormat::json, row.path)));
        ASSERT_TRUE(tab->saveError());
        const QString name = QFileInfo(row.path).fileName();
        EXPECT_TRUE(tab->saveError()->startsWith(QString::fromUtf8("Couldn’t save “") + name +
                                                 QString::fromUtf8("”: ")))
            << tab->saveError()->toStdString();
        EXPECT_GT(tab->saveError()->size(), name.size() + 18) << "the reason follows";
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"folder"});
    EXPECT_TRUE(QDir(dir.filePath("folder")).isEmpty());
    EXPECT_EQ(run->status().kind, StatementRun::Status::Kind::done) << "the run is untouched";
    session->disconnect();
}

// The quick CSV of the rows shown wrote an empty text and NULL alike (,,), so psql's \copy
// … csv and our own import read the empty text back as NULL, while Export All Rows of the
// same result wrote "". Both files now read back the same, value for value.
TEST(QueryEditorModelSaveResultsPostgres, TheQuickCSVKeepsAnEmptyTextApartFromNULLAsExportDoes) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString sql = QStringLiteral("SELECT '' AS e, NULL::text AS n, 'a\"b' AS q, 'x' AS p");
    Tab tab = makeTab(session, sql);
    tab->run(true);
    awaitRun(*tab.model);
    ASSERT_EQ(statusNames(tab->runs()), QStringList{"done"});
    QTemporaryDir dir;
    const QString quick = dir.filePath("quick.csv");
    ASSERT_TRUE(written(tab->writeResults(*tab->runs()[0], CopyFormat::csv, quick)));
    const QString exported = dir.filePath("exported.csv");
    TransferJob job;
    job.startExport(sql, std::nullopt, ExportOptions(ExportFormat::csv), exported, session);
    ASSERT_TRUE(waitUntil([&] { return !job.isRunning(); }));
    ASSERT_EQ(job.state().kind, TransferJob::State::Kind::finished)
        << job.state().message.toStdString();
    const QList<CSVRecordReader::Record> expected = {
        {QString("e"), QString("n"), QString("q"), QString("p")},
        {QString(""), std::nullopt, QString("a\"b"), QString("x")}};
    for (const QString& path : {quick, exported}) {
        SCOPED_TRACE(path.toStdString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        CSVRecordReader reader;
        QList<CSVRecordReader::Record> records = reader.feed(file.readAll());
        records += reader.finish();
        EXPECT_EQ(records, expected);
    }
    EXPECT_EQ(readAll(quick), QStringLiteral("e,n,q,p\n\"\",,\"a\"\"b\",x"));
    session->disconnect();
}

namespace {

// The values every CSV writer must get back through psql's \copy … csv: NULL, the empty
// text, \. (alone on a line psql took it for the end of the data), quotes, CR, LF, CR LF,
// the delimiter, and spaces at both ends.
const QList<std::optional<QString>> kAwkwardValues = {std::nullopt,
                                                      QString(),
                                                      QStringLiteral("\\."),
                                                      QStringLiteral("a\"b"),
                                                      QStringLiteral("\"q\""),
                                                      QStringLiteral("x\ry"),
                                                      QStringLiteral("x\ny"),
                                                      QStringLiteral("x\r\ny"),
                                                      QStringLiteral("a,b"),
                                                      QStringLiteral("  sp  "),
                                                      QStringLiteral("\\.x"),
                                                      QStringLiteral("a")};

// One column v of the awkward values in order, in the engine's SQL.
QString awkwardValuesQuery(bool postgres) {
    QStringList rows;
    for (qsizetype i = 0; i < kAwkwardValues.size(); ++i) {
        QString literal = QStringLiteral("NULL");
        if (const std::optional<QString>& v = kAwkwardValues[i]) {
            QString inner = *v;
            inner.replace(u'\'', QStringLiteral("''"));
            if (postgres) {
                inner.replace(u'\\', QStringLiteral("\\\\"))
                    .replace(u'\r', QStringLiteral("\\r"))
                    .replace(u'\n', QStringLiteral("\\n"));
                literal = QStringLiteral("E'") + inner + u'\'';
            } else {
                inner.replace(u'\r', QStringLiteral("' || char(13) || '"))
                    .replace(u'\n', QStringLiteral("' || char(10) || '"));
                literal = u'\'' + inner + u'\'';
            }
        }
        rows << QStringLiteral("(%1, %2)").arg(i).arg(literal);
    }
    return postgres ? QStringLiteral("SELECT v FROM (VALUES %1) t(n, v) ORDER BY n")
                          .arg(rows.join(QStringLiteral(", ")))
                    : QStringLiteral("SELECT column2 AS v FROM (VALUES %1) ORDER BY column1")
                          .arg(rows.join(QStringLiteral(", ")));
}

// The file loaded by the real psql's \copy … csv header into a new table, and read back in
// order as JSON; the error text when psql fails.
QString readBackWithPsql(const QString& path) {
    QProcess psql;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PGPASSWORD", env("VELTO_TEST_PG_PASSWORD").value_or(QString()));
    psql.setProcessEnvironment(environment);
    const QString bin = env("VELTO_TEST_PG_BIN").value_or("/usr/lib/postgresql/15/bin");
    const QString program = QFile::exists(bin + "/psql") ? bin + "/psql" : QStringLiteral("psql");
    psql.start(program,
               {"-X", "-q", "-At", "-v", "ON_ERROR_STOP=1", "-h", *env("VELTO_TEST_PG_HOST"), "-p",
                *env("VELTO_TEST_PG_PORT"), "-U", *env("VELTO_TEST_PG_USER"), "-d",
                *env("VELTO_TEST_PG_DATABASE"), "-c", "CREATE TEMP TABLE back (n serial, v text)",
                "-c", "\\copy back (v) from '" + path + "' csv header", "-c",
                "SELECT json_agg(v ORDER BY n) FROM back"});
    if (!psql.waitForFinished(30000) || psql.exitCode() != 0) {
        return "psql failed: " + QString::fromUtf8(psql.readAllStandardError());
    }
    return QString::fromUtf8(psql.readAllStandardOutput()).trimmed();
}

} // namespace

// The quick CSV of the rows shown wrote a value \. unquoted, alone on its line: psql's \copy
// … csv took it for the end of the data and loaded 1 row of 5 without an error, while Export
// All Rows (PostgreSQL's own COPY) wrote "\.". Every CSV the app writes, on PostgreSQL and
// on SQLite (whose export the app writes itself), reads back through psql to its values.
TEST(QueryEditorModelSaveResultsPostgres, EveryCSVTheAppWritesReadsBackThroughPsql) {
    VELTO_REQUIRE_PG_SESSION(postgres);
    QTemporaryDir dir;
    auto sqlite = sqliteSession(dir.filePath("values.sqlite"));
    QJsonArray expected;
    for (const std::optional<QString>& v : kAwkwardValues) {
        expected.append(v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null));
    }
    const QString wanted =
        QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact));
    for (const auto& session : {postgres, sqlite}) {
        const bool isPostgres = session == postgres;
        SCOPED_TRACE(isPostgres ? "PostgreSQL" : "SQLite");
        const QString sql = awkwardValuesQuery(isPostgres);
        Tab tab = makeTab(session, sql);
        tab->run(true);
        awaitRun(*tab.model);
        ASSERT_EQ(statusNames(tab->runs()), QStringList{"done"});
        const StatementRunRef run = tab->runs()[0];
        const GridIndexSet all = GridIndexSet::range(0, int(run->result().rowCount));

        const QString quick = dir.filePath("quick.csv");
        ASSERT_TRUE(written(tab->writeResults(*run, CopyFormat::csv, quick)));
        const QString copied = dir.filePath("copied.csv");
        {
            QFile file(copied);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(run->rowsCopy(all, CopyFormat::csv).text.toUtf8());
        }
        const QString exported = dir.filePath("exported.csv");
        TransferJob job;
        job.startExport(sql, std::nullopt, ExportOptions(ExportFormat::csv), exported, session);
        ASSERT_TRUE(waitUntil([&] { return !job.isRunning(); }));
        ASSERT_EQ(job.state().kind, TransferJob::State::Kind::finished)
            << job.state().message.toStdString();
        for (const QString& path : {quick, copied, exported}) {
            SCOPED_TRACE(QFileInfo(path).fileName().toStdString());
            // Reading the JSON back spells the values the same way on both sides.
            const QString read = readBackWithPsql(path);
            const QJsonArray back = QJsonDocument::fromJson(read.toUtf8()).array();
            EXPECT_EQ(back, expected) << read.toStdString() << "\nwanted " << wanted.toStdString()
                                      << "\nfile: " << readAll(path).toStdString();
        }
    }
    postgres->disconnect();
    sqlite->disconnect();
}

// Save Results (and Export All Rows) of a MongoDB aggregation ran it again when its $merge or
// $out stage was spelt with an escape: the classifier read the text, where "\u0024merge" is
// no stage name, while the shell's parser decodes it into the request the server runs.
TEST(RunExport, OnlyAReadRunsAgainAsTheShellParsesIt) {
    struct Row {
        const char* name;
        QString text;
        bool reads;
    };
    const Row rows[] = {
        {"$merge as \\u0024", R"(db.things.aggregate([{"\u0024merge": {into: "copy"}}]))", false},
        // The shell reads \x as x: this stage is x24out, which the server refuses, and
        // nothing is written.
        {"x24out, not $out", R"(db.things.aggregate([{'\x24out': 'copy'}]))", true},
        {"through getCollection", R"(db.getCollection('things').aggregate([{"\u0024out": "c"}]))",
         false},
        {"a runCommand aggregate",
         R"(db.runCommand({aggregate: "things", pipeline: [{"\u0024out": "c"}], cursor: {}}))",
         false},
        {"$out as written", R"(db.things.aggregate([{$match: {}}, {$out: "copy"}]))", false},
        {"an aggregation that reads",
         R"(db.getCollection('things').aggregate([{$match: {a: "\u0024out"}}]))", true},
        {"a find", R"(db.things.find({name: "$merge"}))", true},
        {"text that doesn't parse", R"(db.things.aggregate([{$match: )", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RunExport::onlyReads(row.text, SQLDialect::mongodb), row.reads);
    }
}

// Save Results of a MongoDB find wrote the grid's text as JSON: the ObjectId, the date, the
// long number and the fields of mixed kinds came back as strings. Against the scripted OP_MSG
// peer (MongoClient/tests/mongo_peer.py; MongoDB can't run here), read back with Debian's
// python3 bson.json_util.
TEST(QueryEditorModelSaveResultsMongo, JsonHoldsEachDocumentWithItsTypes) {
    const QJsonObject first{
        {"_id", QJsonObject{{"$oid", "65a1b2c3d4e5f60718293a4b"}}},
        {"at", QJsonObject{{"$date", QJsonObject{{"$numberLong", "1706691900250"}}}}},
        {"big", QJsonObject{{"$numberLong", "9007199254740993"}}},
        {"mixed", 7},
        {"tags", QJsonArray{"a", true}}};
    const QJsonObject second{{"_id", QJsonObject{{"$oid", "65a1b2c3d4e5f60718293a4c"}}},
                             {"mixed", "seven"},
                             {"only", false}};
    MongoPeer peer(
        QJsonObject{{"collections", QJsonObject{{"app.things", QJsonArray{first, second}}}}});
    auto session = mongoPeerSession(peer.port(), QStringLiteral("app"));
    Tab tab = makeTab(session, "db.things.find()");
    tab->run(true);
    awaitRun(*tab.model);
    ASSERT_EQ(statusNames(tab->runs()), QStringList{"done"});
    const StatementRunRef run = tab->runs()[0];

    QTemporaryDir dir;
    const QString path = dir.filePath("things.json");
    ASSERT_TRUE(written(tab->writeResults(*run, CopyFormat::json, path)));
    ASSERT_TRUE(tab->savingResults());
    ASSERT_TRUE(waitUntil([&] { return !tab->savingResults()->isRunning(); }));
    ASSERT_EQ(tab->savingResults()->state().kind, TransferJob::State::Kind::finished)
        << tab->savingResults()->state().message.toStdString();
    EXPECT_FALSE(tab->saveError());
    QProcess python;
    python.start(QString::fromLatin1(debianPython), {QStringLiteral("-c"), QStringLiteral(R"(
import datetime, sys
from bson import json_util
def describe(v):
    return v.isoformat() if isinstance(v, datetime.datetime) else repr(v)
for document in json_util.loads(open(sys.argv[1], encoding='utf-8').read()):
    print(', '.join(k + '=' + type(v).__name__ + ' ' + describe(v) for k, v in document.items()))
)"),
                                                     path});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().toStdString(),
              "_id=ObjectId ObjectId('65a1b2c3d4e5f60718293a4b'), at=datetime "
              "2024-01-31T09:05:00.250000+00:00, big=int 9007199254740993, mixed=int 7, "
              "tags=list ['a', True]\n"
              "_id=ObjectId ObjectId('65a1b2c3d4e5f60718293a4c'), mixed=str 'seven', only=bool "
              "False\n");

    // The other formats keep the grid's text, as every other engine's saves do.
    const QString csv = dir.filePath("things.csv");
    ASSERT_TRUE(written(tab->writeResults(*run, CopyFormat::csv, csv)));
    EXPECT_EQ(readAll(csv), run->formattedRows(GridIndexSet::range(0, 2), CopyFormat::csv));
    session->disconnect();
}
