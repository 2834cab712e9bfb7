/*
 * Checks the path of a CSV file into a database table: mapping its columns in a plan, filtering
 * its fields, sending the rows as COPY, LOAD DATA or batched INSERTs, and reporting how the import
 * ended. Some tests call the row importer directly, against a scripted connection, a scripted peer
 * or a real database; others start a transfer job on a session and turn the event loop with
 * spinUntil until the job has stopped running. The stored rows are then mostly read back over
 * another connection, so that the result is checked apart from the job's own report. The fixtures
 * skip their tests without a server, but fail in CI.
 */
#include "ClientCore/PGError.h"
#include "MSSQLClient/MSSQLConnection.h"
#include "MSSQLClient/tests/TDSPeer.h"
#include "MongoClient/connection/MongoConnection.h"
#include "MongoClient/tests/MongoPeer.h"
#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/SessionEngines.h"
#include "VeltoCore/transfer/CSVFieldFilter.h"
#include "VeltoCore/transfer/CSVImportPlan.h"
#include "VeltoCore/transfer/CSVPreview.h"
#include "VeltoCore/transfer/ImportTarget.h"
#include "VeltoCore/transfer/RowImporter.h"
#include "VeltoCore/transfer/TransferJob.h"

#include "FakeConnection.h"
#include "TransferTestSupport.h"
#include "testsupport/CuttingProxy.h"
#include "testsupport/PrivateServer.h"
#include "testsupport/RunTask.h"
#include "testsupport/StoppedProcess.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"
#include "testsupport/TrapFiles.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <stdexcept>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

using Targets = QList<std::optional<QString>>;

// A source over fixed bytes, in chunks of `size`.
RowImporter::Source bytesSource(QByteArray bytes, qsizetype size = 7) {
    // The position sits behind a shared pointer, so copies of the returned function read on from
    // one common place instead of each starting again at byte 0. The small default chunk of 7
    // bytes cuts rows and quoted fields in the middle, which makes the callers' tests cover the
    // joining of chunks too.
    auto at = std::make_shared<qsizetype>(0);
    return [bytes, size, at]() -> std::optional<QByteArray> {
        if (*at >= bytes.size()) {
            return std::nullopt;
        }
        // The last chunk may be shorter, and the position may then pass the end: 10 bytes at 7
        // give chunks of 7 and 3 and leave the position at 14. The check above therefore compares
        // with >= and not with equality.
        QByteArray chunk = bytes.mid(*at, size);
        *at += size;
        return chunk;
    };
}

// Runs one import of comma-separated bytes to its end and returns the count of rows it reports. A
// failure comes out of here as the importer's exception, which the callers below catch or expect.
// The table name goes into the statements as given, so a caller may pass one that is already
// qualified or quoted.
int64_t insert(const std::shared_ptr<DatabaseConnection>& c, const QByteArray& csv,
               const QStringList& columns, SQLDialect dialect, bool header = false,
               const QString& table = QStringLiteral("t")) {
    return runTask(
        RowImporter::insertRows(table, columns, u',', header, c, dialect, bytesSource(csv)), 120s,
        "insert");
}

CatalogColumn column(const char* name, bool notNull = false) {
    CatalogColumn c;
    c.name = QString::fromLatin1(name);
    c.isNotNull = notNull;
    return c;
}

// Keeps this thread's event loop turning while it waits, which a plain sleep would not: state
// changes that arrive as events would stay in the queue. Tests also call it with a condition that
// stays false, as a pause of the given length during which events are still handled.
bool spinUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 60s) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeout.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more after the loop, so that a condition which came true in the last round of
    // events counts even when the time is up.
    return done();
}

} // namespace

TEST(CSVImportPlan, SuggestedTargets) {
    const QStringList table = {u"id"_qs, u"name"_qs, u"email"_qs};
    // Names match without regard to case or punctuation: "Name" finds name and "e-mail" finds
    // email. The target keeps the table's own spelling, since that is what goes into the
    // statement.
    EXPECT_EQ(
        CSVImportPlan::suggestedTargets(QStringList{u"id"_qs, u"Name"_qs, u"e-mail"_qs}, 3, table),
        (Targets{u"id"_qs, u"name"_qs, u"email"_qs}));
    // Each table column is handed out once. "NAME" would match as well, but "name" took the column
    // before it, so the second field stays without a target instead of making a duplicate.
    EXPECT_EQ(CSVImportPlan::suggestedTargets(QStringList{u"name"_qs, u"NAME"_qs}, 2, {u"name"_qs}),
              (Targets{u"name"_qs, std::nullopt}));
    // Without a header the fields take the table's columns by position. The file has four fields
    // and the table three columns, so the fourth gets no target.
    EXPECT_EQ(CSVImportPlan::suggestedTargets(std::nullopt, 4, table),
              (Targets{u"id"_qs, u"name"_qs, u"email"_qs, std::nullopt}));
    EXPECT_TRUE(CSVImportPlan::suggestedTargets(std::nullopt, 0, table).isEmpty());
    EXPECT_EQ(CSVImportPlan::suggestedTargets(QStringList{u"First Name"_qs}, 1, {u"FIRSTNAME"_qs}),
              (Targets{u"FIRSTNAME"_qs}));
}

TEST(CSVImportPlan, KeptPositionsDuplicatesMissingAndCopy) {
    // Field 1 has no target and drops out of the imported positions. The duplicates are listed
    // once each, though "a" stands there three times, in the order of their first use.
    CSVImportPlan plan{{u"a"_qs, std::nullopt, u"b"_qs, u"a"_qs, u"b"_qs, u"a"_qs}, u',', true};
    EXPECT_EQ(plan.importedColumnIndices(), (QList<int>{0, 2, 3, 4, 5}));
    EXPECT_EQ(plan.duplicateTargets(), (QStringList{u"a"_qs, u"b"_qs}));

    CatalogColumn withDefault = column("d", true);
    withDefault.defaultExpression = u"0"_qs;
    CatalogColumn identity = column("i", true);
    identity.identity = ColumnIdentity::always;
    CatalogColumn generated = column("g", true);
    generated.generated = ColumnGeneration::stored;
    const CSVImportPlan some{{u"id"_qs}, u',', true};
    // A column counts as missing when it is NOT NULL, isn't mapped and gets no value by itself. So
    // "id" is out because the plan maps it, "d" has a default, "i" is an identity, "g" is
    // computed, and "free" may be NULL. That leaves "req".
    EXPECT_EQ(some.missingRequiredColumns({column("id", true), column("req", true), withDefault,
                                           identity, generated, column("free")}),
              QStringList{u"req"_qs});

    CSVImportPlan copy{{u"id"_qs, std::nullopt, u"Order"_qs}, u';', true};
    // The column list names the kept fields in file order, which has to agree with the fields the
    // filter lets through. "Order" is quoted because it is a keyword and has a capital, and "id"
    // stays bare.
    EXPECT_EQ(copy.copyStatement(u"public.t"_qs),
              u"COPY public.t (id, \"Order\") FROM STDIN WITH (FORMAT csv, HEADER, DELIMITER ';')");
    // A tab is written as an escape string, E'\t', and HEADER disappears when the first record is
    // data.
    copy.delimiter = u'\t';
    copy.hasHeader = false;
    EXPECT_EQ(copy.copyStatement(u"t"_qs),
              u"COPY t (id, \"Order\") FROM STDIN WITH (FORMAT csv, DELIMITER E'\\t')");
}

TEST(RowImporter, RowsPerStatement) {
    // The rows are capped at 500 a statement, or 1000 on SQL Server, and by the number of
    // parameters, one per value. For MySQL 32,000 / 65 gives 492 and 32,000 / 100 gives 320,
    // rounded down, while 64 columns still reach 500. On SQL Server 699 rows of 3 columns are
    // 2,097 parameters, and one row more would make 2,100. A table too wide for the limit still
    // gets one row per statement, since zero would make no progress.
    const std::tuple<int, SQLDialect, int> rows[] = {
        {3, SQLDialect::mysql, 500},   {64, SQLDialect::sqlite, 500}, {65, SQLDialect::mysql, 492},
        {100, SQLDialect::mysql, 320}, {40000, SQLDialect::mysql, 1}, {1, SQLDialect::mssql, 1000},
        {3, SQLDialect::mssql, 699},   {3000, SQLDialect::mssql, 1},
    };
    for (const auto& [columns, dialect, expected] : rows) {
        SCOPED_TRACE(columns);
        EXPECT_EQ(RowImporter::rowsPerStatement(columns, dialect), expected);
    }
}

TEST(RowImporter, BatchesParametersAndOwnTransaction) {
    auto fake = std::make_shared<FakeConnection>();
    QByteArray csv = "h1,h2,h3\n";
    // Each line ends in a comma, so it has three fields: the number, a quoted empty text and an
    // unquoted empty field. The two kinds of empty are told apart below.
    for (int i = 0; i < 1234; ++i) {
        csv += QByteArray::number(i) + ",\"\",\n";
    }
    csv += "short\nx,y,z,extra";
    // 1,234 numbered rows, the short one and the one with an extra field make 1,236; the header
    // line is not counted. The last row has no line feed and must arrive all the same.
    EXPECT_EQ(insert(fake, csv, {u"a"_qs, u"b"_qs, u"Order"_qs}, SQLDialect::mysql, true), 1236);
    EXPECT_EQ(fake->sent.first().sql, u"BEGIN");
    EXPECT_EQ(fake->sent.last().sql, u"COMMIT");
    const auto inserts = fake->inserts();
    // Three columns leave the batch at its cap of 500 rows, so the 1,236 rows go as 500, 500 and
    // 236.
    ASSERT_EQ(inserts.size(), 3);
    EXPECT_TRUE(
        inserts[0].sql.startsWith(u"INSERT INTO t (a, b, `Order`) VALUES ($1, $2, $3), ($4"));
    // 500 rows of 3 values use the parameters $1 to $1500. The numbering starts again in each
    // statement.
    EXPECT_TRUE(inserts[0].sql.endsWith(u"($1498, $1499, $1500)"));
    EXPECT_EQ(inserts[0].parameters->size(), 1500);
    EXPECT_EQ(inserts[0].parameters->at(1), u""_qs);       // "" is an empty text
    EXPECT_EQ(inserts[0].parameters->at(2), std::nullopt); // an empty field is NULL
    const auto& last = *inserts[2].parameters;
    EXPECT_EQ(last.size(), 236 * 3);
    // The short row is filled up with NULL to the three columns. The longer one loses "extra",
    // because a fourth value would shift every parameter after it.
    EXPECT_EQ(last.mid(last.size() - 6),
              (QList<std::optional<QString>>{u"short"_qs, std::nullopt, std::nullopt, u"x"_qs,
                                             u"y"_qs, u"z"_qs}));

    auto empty = std::make_shared<FakeConnection>();
    EXPECT_EQ(insert(empty, "", {u"a"_qs}, SQLDialect::mssql), 0);
    // An empty file still opens and commits a transaction, in SQL Server's wording for the begin,
    // and sends nothing between the two.
    EXPECT_EQ(empty->texts(), (QStringList{u"BEGIN TRANSACTION"_qs, u"COMMIT"_qs}));
    auto headerOnly = std::make_shared<FakeConnection>();
    EXPECT_EQ(insert(headerOnly, "a,b", {u"a"_qs, u"b"_qs}, SQLDialect::sqlite, true), 0);
    EXPECT_TRUE(headerOnly->inserts().isEmpty());
}

TEST(RowImporter, AFailureRollsBackOnlyItsOwnTransaction) {
    QByteArray csv;
    // 700 rows of one column make two INSERTs, of 500 and 200 rows, so that the second can fail
    // after the first has already gone in.
    for (int i = 0; i < 700; ++i) {
        csv += "1\n";
    }
    auto fake = std::make_shared<FakeConnection>();
    int inserts = 0;
    fake->failWhen = [&inserts](const QString& sql) {
        return sql.startsWith(u"INSERT") && ++inserts == 2;
    };
    EXPECT_THROW(insert(fake, csv, {u"a"_qs}, SQLDialect::mysql), PGError);
    // The rows of the first INSERT are undone with the failed second one: an import is kept whole
    // or not at all.
    EXPECT_EQ(fake->sent.last().sql, u"ROLLBACK");

    auto open = std::make_shared<FakeConnection>();
    // With a transaction already open the importer must not send BEGIN, COMMIT or ROLLBACK, since
    // each of them would end or disturb work that isn't its own. The loop below checks that
    // nothing but INSERTs went out.
    open->status = PGTransactionStatus::inTransaction;
    // The copied function still refers to this same counter. It stands at 2 after the first
    // import, so without the reset its test for the second INSERT would not come true again.
    inserts = 0;
    open->failWhen = fake->failWhen;
    EXPECT_THROW(insert(open, csv, {u"a"_qs}, SQLDialect::mysql), PGError);
    for (const QString& text : open->texts()) {
        EXPECT_TRUE(text.startsWith(u"INSERT")) << text.toStdString();
    }
}

TEST(RowImporter, DocumentsAndTheirValues) {
    auto fake = std::make_shared<FakeConnection>();
    QByteArray csv = "n,s\n";
    for (int i = 0; i < 1234; ++i) {
        csv += QByteArray::number(i) + ",x\n";
    }
    // The empty hint table leaves each value to be typed by its own text. The collection name
    // holds a quote, which must come out escaped in the shell text, or it would end the string
    // early.
    const int64_t n = runTask(RowImporter::insertDocuments(u"db"_qs, u"it's"_qs, {u"n"_qs, u"s"_qs},
                                                           {}, u',', true, fake, bytesSource(csv)));
    EXPECT_EQ(n, 1234);
    ASSERT_EQ(fake->inserts().size(), 3);
    EXPECT_TRUE(fake->sent[0].sql.startsWith(
        u"db.getSiblingDB('db').getCollection('it\\'s').insertMany([{"));

    // A hint gives the kind of value a field already holds. "mixed" decides nothing, so the text
    // is looked at as it is without a hint, whereas "string" keeps 42 as text. Field "x" has no
    // hint.
    const QHash<QString, QString> hints = {{u"m"_qs, u"mixed"_qs}, {u"h"_qs, u"string"_qs}};
    // 3,000,000,000 is beyond the 32-bit limit of 2,147,483,647 and so becomes a 64-bit integer.
    // "NaN" and "inf" stay text, although many number parsers would take them, and "TRUE" shows
    // that case doesn't matter for booleans.
    const std::tuple<const char*, const char*, BSONValue::Kind> rows[] = {
        {"42", "x", BSONValue::Kind::int32},
        {"3000000000", "x", BSONValue::Kind::int64},
        {"1.5", "x", BSONValue::Kind::double_},
        {"1e3", "x", BSONValue::Kind::double_},
        {"NaN", "x", BSONValue::Kind::string},
        {"inf", "x", BSONValue::Kind::string},
        {"TRUE", "x", BSONValue::Kind::bool_},
        {"42", "m", BSONValue::Kind::int32},
        {"42", "h", BSONValue::Kind::string},
        {"2024-01-02T03:04:05Z", "x", BSONValue::Kind::date},
    };
    for (const auto& [text, field, kind] : rows) {
        SCOPED_TRACE(text);
        EXPECT_EQ(
            RowImporter::documentValue(QString::fromLatin1(text), QString::fromLatin1(field), hints)
                .kind(),
            kind);
    }
}

TEST(RowImporter, MariaDBAndSQLiteTakeTheFilteredFile) {
    // BOM, CRLF, semicolons and a quoted line break, through the filter as the job sends it.
    const QByteArray file =
        "\xEF\xBB\xBFid;skip;name\r\n1;x;\"two\r\nlines\"\r\n\r\n2;y;\"O'B \"\"q\"\"\"\r\n";
    // Keeps fields 0 and 2 of 3. The filter is fed in one piece, and finish hands out whatever it
    // still holds back.
    CSVFieldFilter filter(u';', {0, 2}, 3);
    QByteArray filtered = filter.feed(file);
    filtered += filter.finish();
    // The mark at the start, the blank line and the middle field are gone, and the line ends
    // outside quotes became plain line feeds. The CR LF inside the quoted field stays, since it is
    // part of the value.
    EXPECT_EQ(filtered, "id;name\n1;\"two\r\nlines\"\n2;\"O'B \"\"q\"\"\"\n");

    QTemporaryDir dir;
    auto db = openSQLite(dir.filePath(u"i.sqlite"_qs));
    exec(db, u"CREATE TABLE t (id integer NOT NULL, name text)"_qs);
    auto sqliteSource = bytesSource(filtered);
    EXPECT_EQ(runTask(RowImporter::insertRows(u"t"_qs, {u"id"_qs, u"name"_qs}, u';', true, db,
                                              SQLDialect::sqlite, sqliteSource)),
              2);
    EXPECT_EQ(scalar(db, u"SELECT group_concat(name, '|') FROM t"_qs),
              u"two\r\nlines|O'B \"q\""_qs);
    // A bad row leaves the table as it was.
    EXPECT_THROW(insert(db, "3,a\n,b\n", {u"id"_qs, u"name"_qs}, SQLDialect::sqlite), PGError);
    // The row "3,a" was good and isn't there either, because the empty id after it was a NULL in a
    // NOT NULL column and the whole import was undone.
    EXPECT_EQ(scalar(db, u"SELECT count(*) FROM t"_qs), u"2"_qs);
    closeConnection(db);

    VELTO_REQUIRE_CONNECTION(my, connectMariaDB(), "VELTO_TEST_MARIADB_*");
    const QString table = uniqueName(u"velto_import"_qs).toLower();
    exec(my, QStringLiteral("CREATE TABLE %1 (id int NOT NULL, name text)").arg(table));
    auto mySource = bytesSource(filtered);
    EXPECT_EQ(runTask(RowImporter::insertRows(table, {u"id"_qs, u"name"_qs}, u';', true, my,
                                              SQLDialect::mysql, mySource)),
              2);
    EXPECT_EQ(
        scalar(my, QStringLiteral("SELECT group_concat(name SEPARATOR '|') FROM %1").arg(table)),
        u"two\r\nlines|O'B \"q\""_qs);
    // A try block instead of EXPECT_THROW, because the message matters here: it has to name the
    // column that refused the NULL.
    try {
        insert(my, "3,a\n,b\n", {u"id"_qs, u"name"_qs}, SQLDialect::mysql, false, table);
        FAIL() << "the NULL id went in";
    } catch (const PGError& e) {
        EXPECT_TRUE(e.message.contains(u"id")) << e.message.toStdString();
    }
    EXPECT_EQ(scalar(my, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"2"_qs);
    exec(my, QStringLiteral("DROP TABLE %1").arg(table));
    closeConnection(my);
}

TEST(TransferProgress, StateForErrorAndStops) {
    PGError e(PGError::Kind::server, u"bad"_qs);
    e.context = u"COPY t, line 2"_qs;
    // The message and the context are joined by a line feed. The detail was not set, so it adds
    // nothing.
    EXPECT_EQ(TransferJob::stateForError(std::make_exception_ptr(e)),
              TransferJob::State::failed(u"bad\nCOPY t, line 2"_qs));
    // The detail is present now but empty, and it takes a line of its own between the two. An
    // absent detail and an empty one therefore give different texts.
    e.detail = QString();
    EXPECT_EQ(TransferJob::stateForError(std::make_exception_ptr(e)),
              TransferJob::State::failed(u"bad\n\nCOPY t, line 2"_qs));
    // Both an error of the cancelled kind and the stop exception of the transfer itself end as
    // cancelled, so a user's stop doesn't show as a failure whichever way it surfaces.
    EXPECT_EQ(TransferJob::stateForError(
                  std::make_exception_ptr(PGError(PGError::Kind::cancelled, u"x"_qs)))
                  .kind,
              TransferJob::State::Kind::cancelled);
    EXPECT_EQ(TransferJob::stateForError(std::make_exception_ptr(TransferCancelled())).kind,
              TransferJob::State::Kind::cancelled);

    TransferProgress p;
    p.add(5);
    EXPECT_EQ(p.count(), 5);
    // A stop is a flag that the working side meets at its next add, which throws. Code that counts
    // its progress regularly therefore needs no check of its own.
    p.requestStop();
    EXPECT_THROW(p.add(1), TransferCancelled);
    // Clears the stop as well as the count; otherwise the next transfer with this object would end
    // at its first add.
    p.reset();
    EXPECT_EQ(p.count(), 0);
    EXPECT_NO_THROW(p.add(1));
}

TEST(TransferJob, ReadChunkCountsEveryByteOfTheFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"a.csv"_qs);
    writeFile(path, QByteArray(600000, 'a'));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TransferProgress progress;
    TransferJob::Reader reader;
    QList<qsizetype> sizes;
    while (auto chunk = TransferJob::readChunk(progress, f, reader)) {
        sizes << chunk->size();
    }
    // The file is read in blocks of 262,144 bytes: two full ones and the remaining 600,000 -
    // 524,288 = 75,712. Then comes an empty result, which ends the loop.
    EXPECT_EQ(sizes, (QList<qsizetype>{262144, 262144, 75712}));
    EXPECT_EQ(progress.count(), 600000);
}

// Gives each test a connected session, which the transfer job works on, and a separate admin
// connection that makes the table and looks at what was stored. The id column is NOT NULL int, so
// that a file can bring a row the server refuses.
class PostgresTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        const auto host = env("VELTO_TEST_PG_HOST");
        if (!host) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
        }
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.name = u"Transfer test"_qs;
        profile.host = *host;
        profile.port = env("VELTO_TEST_PG_PORT")->toInt();
        profile.user = *env("VELTO_TEST_PG_USER");
        profile.database = *env("VELTO_TEST_PG_DATABASE");
        profile.sslMode = PGConnectionConfig::SSLMode::disable;
        this->profile = profile;
        session = DatabaseSession::create(
            profile, profile.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
        runTask(session->connect(), 60s, "connect");
        admin = connectPostgres();
        // Lower case, because PostgreSQL folds a bare name in the statements below, while the
        // relation carries the name as data. Both must come out the same.
        table = uniqueName(u"velto_import"_qs).toLower();
        exec(admin, QStringLiteral("CREATE TABLE %1 (id int NOT NULL, name text)").arg(table));
        relation.schemaName = u"public"_qs;
        relation.name = table;
    }
    // GoogleTest calls this after a skipped or failed SetUp too, so either pointer may be empty.
    // IF EXISTS allows for a test that has already dropped the table itself.
    void TearDown() override {
        if (admin) {
            exec(admin, QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
            closeConnection(admin);
        }
        if (session) {
            session->disconnect();
        }
    }

    // Writes the bytes to a file, imports them through the job with the middle of three fields
    // left out, and returns the state the job ended in. It also checks that the callback given to
    // the job comes after a finished import and not after a failed one.
    TransferJob::State importFile(TransferJob& job, const QByteArray& bytes) {
        const QString path = dir.filePath(u"in.csv"_qs);
        writeFile(path, bytes);
        const CSVImportPlan plan{{u"id"_qs, std::nullopt, u"name"_qs}, u';', true};
        bool after = false;
        job.startImport(path, plan, relation, CSVFieldFilter(u';', {0, 2}, 3), session,
                        [&after] { after = true; });
        // The after-import call comes once the transaction state is read again.
        EXPECT_TRUE(spinUntil([&] {
            return !job.isRunning() &&
                   (after || job.state().kind != TransferJob::State::Kind::finished);
        }));
        // A pause, not a wait for something: a callback that wrongly came after a failure would
        // arrive in this time and be caught by the next check.
        spinUntil([] { return false; }, 100ms);
        EXPECT_EQ(after, job.state().kind == TransferJob::State::Kind::finished);
        return job.state();
    }

    // big.csv: 50 MB of rows for the plan (id, none, name), ';' between fields.
    QString writeBigFile() {
        QByteArray big = "id;skip;name\n";
        const QByteArray line = "1;skip;" + QByteArray(90, 'x') + "\n";
        // About 535,000 rows of 98 bytes. The size matters to the tests that stop an import after
        // its first megabyte, since most of the file must still be ahead at that moment.
        while (big.size() < 50 * 1024 * 1024) {
            big += line;
        }
        const QString path = dir.filePath(u"big.csv"_qs);
        writeFile(path, big);
        return path;
    }

    ConnectionProfile profile;
    std::shared_ptr<DatabaseSession> session;
    std::shared_ptr<DatabaseConnection> admin;
    QString table;
    CatalogRelation relation;
    QTemporaryDir dir;
};

namespace {

// The catalog is absent until a first load has published one, so the pointer is tested before its
// flag.
bool hasCatalogDetails(const DatabaseSession& s) {
    return s.catalog() && s.catalog()->detailsLoaded;
}

} // namespace

// A first import right after connecting waited for the whole catalog (a good part of a
// second with thousands of tables) only to learn its table's columns. Here the catalog's
// details are held back behind a lock the test holds: the columns come from a read of
// their own, and the rows land with their types.
TEST_F(PostgresTransfer, AnImportBeforeTheCatalogHasLoadedReadsItsTableItself) {
    // The table mixes ordinary columns with two the server fills itself: the identity "serial" and
    // the computed "doubled". Neither may turn up among the columns an import can write to.
    const QString typed = table + u"_typed"_qs;
    exec(admin, QStringLiteral("CREATE TABLE %1 (serial int GENERATED ALWAYS AS IDENTITY, n int "
                               "NOT NULL, label varchar(20) DEFAULT 'none', amount numeric(8,2), "
                               "at timestamptz, flag bool, doubled int GENERATED ALWAYS AS (n * "
                               "2) STORED)")
                    .arg(typed));
    // A random key keeps test runs that share a server from waiting for each other's lock. The
    // range starts at 1 and ends below 2 to the 30th, so it fits the function's argument.
    const qint64 key = QRandomGenerator::global()->bounded(1, 1 << 30);
    exec(admin, QStringLiteral("SELECT pg_advisory_lock(%1)").arg(key));

    auto fresh =
        DatabaseSession::create(profile, profile.pgConfig(env("VELTO_TEST_PG_PASSWORD"), {}));
    // Queued on the meta connection the moment it is published, ahead of the catalog's
    // details: they wait until the lock goes.
    std::optional<QFuture<PGStatementResult>> blocker;
    // Connected before connect() is called, so that the state change can't be missed. The signal
    // may come again, and the test on blocker makes sure that the query is queued once. The shared
    // lock it asks for can't be granted while admin holds the exclusive one, and being bound to
    // its transaction it needs no unlock of its own.
    QObject::connect(fresh.get(), &DatabaseSession::stateChanged, fresh.get(), [&] {
        if (fresh->state().kind == DatabaseSession::State::Kind::connected && !blocker) {
            blocker = fresh->meta()->query(
                QStringLiteral("SELECT pg_advisory_xact_lock_shared(%1)").arg(key));
        }
    });
    fresh->connect();
    ASSERT_TRUE(
        spinUntil([&] { return fresh->state().kind != DatabaseSession::State::Kind::connecting; }));
    ASSERT_EQ(fresh->state(), DatabaseSession::State::connected());
    ASSERT_TRUE(blocker);

    CatalogRelation target;
    target.schemaName = u"public"_qs;
    target.name = typed;
    // Must come back while the meta connection is still stuck behind the lock; a read that waited
    // for the catalog would run into the 30 seconds.
    const QList<CatalogColumn> columns =
        runTask(ImportTarget::columns(fresh, target), 30s, "columns");
    QStringList writable;
    for (const CatalogColumn& c : columns) {
        if (c.isWritable()) {
            writable << c.name + u' ' + c.typeName;
        }
    }
    // The types are spelt as the server formats them, with length and precision, not as CREATE
    // TABLE had them: "int" reads "integer" and "varchar(20)" reads "character varying(20)".
    EXPECT_EQ(writable, (QStringList{u"n integer"_qs, u"label character varying(20)"_qs,
                                     u"amount numeric(8,2)"_qs, u"at timestamp with time zone"_qs,
                                     u"flag boolean"_qs}));

    // The file's header maps onto them as the sheet maps it; "serial" is no target.
    const QString path = dir.filePath(u"typed.csv"_qs);
    // The header differs from the table in case and order, and it names the identity column too.
    // Its values 99 and 98 must not reach the table, where the server numbers the rows 1 and 2.
    writeFile(path, "Flag,N,amount,AT,serial,label\n"
                    "true,1,12.5,2024-01-02 03:04:05+00,99,\"a, b\"\n"
                    "f,2,-0.01,2024-06-30 23:59:59+00,98,\n");
    const QStringList header = {u"Flag"_qs, u"N"_qs,      u"amount"_qs,
                                u"AT"_qs,   u"serial"_qs, u"label"_qs};
    QStringList names;
    for (const CatalogColumn& c : columns) {
        if (c.isWritable()) {
            names << c.name;
        }
    }
    const CSVImportPlan plan{CSVImportPlan::suggestedTargets(header, 6, names), u',', true};
    EXPECT_EQ(plan.targets,
              (Targets{u"flag"_qs, u"n"_qs, u"amount"_qs, u"at"_qs, std::nullopt, u"label"_qs}));
    // The filter's kept fields come from the plan itself, so the data and the column list of the
    // COPY statement agree in number and order. Here that leaves out field 4, "serial".
    QSet<int> keep;
    for (int i : plan.importedColumnIndices()) {
        keep.insert(i);
    }
    TransferJob job;
    job.startImport(path, plan, target, CSVFieldFilter(u',', keep, 6), fresh, {});
    ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }));
    EXPECT_EQ(job.state(), TransferJob::State::finished(2)) << job.state().message.toStdString();
    // Shows that the import didn't simply wait: the details are still held back when the rows are
    // already in.
    EXPECT_FALSE(hasCatalogDetails(*fresh)) << "the catalog was meant to be still loading";
    // Reads the rows back as typed values: 12.5 comes as 12.50 from numeric(8,2), the empty label
    // is NULL and not the column's default, and "doubled" was computed from n. The time is
    // formatted in UTC, so the server's time zone setting doesn't matter.
    EXPECT_EQ(
        scalar(admin, QStringLiteral("SELECT string_agg(concat_ws('|', serial, n, "
                                     "coalesce(label, 'NULL'), amount, "
                                     "to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS'), "
                                     "flag, doubled, pg_typeof(amount)), ';' ORDER BY n) FROM %1")
                          .arg(typed)),
        u"1|1|a, b|12.50|2024-01-02 03:04:05|t|2|numeric;"
        "2|2|NULL|-0.01|2024-06-30 23:59:59|f|4|numeric"_qs);

    // Once the lock goes the catalog loads, and its columns are the ones read before.
    exec(admin, QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(key));
    // Waits for the details and for the end of the load, since the comparison below needs the
    // complete catalog.
    ASSERT_TRUE(spinUntil([&] { return hasCatalogDetails(*fresh) && !fresh->isLoadingCatalog(); }));
    const std::optional<CatalogRelation> loaded =
        fresh->catalog()->relationNamed(u"public"_qs, typed);
    ASSERT_TRUE(loaded);
    // The separate read and the catalog must describe the columns alike, or the same import would
    // behave differently depending on how soon after connecting it starts.
    EXPECT_EQ(fresh->catalog()->columns.value(loaded->oid), columns);
    EXPECT_EQ(ImportTarget::catalogColumns(*fresh, *loaded), columns);
    fresh->disconnect();
    exec(admin, QStringLiteral("DROP TABLE %1").arg(typed));
}

// A read of the table's columns that fails says which table and why, in our words.
TEST_F(PostgresTransfer, AFailedReadOfTheTablesColumnsSaysWhy) {
    CatalogRelation gone;
    gone.schemaName = u"public"_qs;
    gone.name = table + u"_never"_qs;
    auto idle =
        DatabaseSession::create(profile, profile.pgConfig(env("VELTO_TEST_PG_PASSWORD"), {}));
    // The two rows fail at different points: one asks a live session for a table that doesn't
    // exist, the other a session that was never connected.
    const struct {
        const char* name;
        std::shared_ptr<DatabaseSession> session;
        QString message;
    } rows[] = {
        {"no such table", session,
         u"Couldn’t read the columns of public."_qs + gone.name +
             u": there is no table or view of that name."_qs},
        {"not connected", idle,
         u"Couldn’t read the columns of public."_qs + gone.name + u": Not connected"_qs},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            runTask(ImportTarget::columns(row.session, gone), 30s, "columns");
            // Doesn't leave the test, so the second row is still checked when the first
            // unexpectedly succeeds.
            ADD_FAILURE() << "the read succeeded";
        } catch (const PGError& e) {
            EXPECT_EQ(e.message, row.message);
        }
    }
}

TEST_F(PostgresTransfer, ImportsThroughOneCopyAndABadRowChangesNothing) {
    TransferJob job;
    const QByteArray good = "\xEF\xBB\xBFid;skip;name\r\n1;x;\"two\r\nlines\"\r\n\r\n2;y;b\r\n";
    EXPECT_EQ(importFile(job, good), TransferJob::State::finished(2));
    // Both figures are bytes of the file as it lies on disk. The mark, the blank line and the
    // left-out field count as well, so the progress reaches its total although less was sent to
    // the server.
    EXPECT_EQ(job.totalBytes(), good.size());
    EXPECT_EQ(job.progress()->count(), good.size());
    EXPECT_EQ(scalar(admin,
                     QStringLiteral("SELECT string_agg(name, '|' ORDER BY id) FROM %1").arg(table)),
              u"two\r\nlines|b"_qs);

    // The row with id 3 is good, but the one after it has an empty id, which arrives as NULL. A
    // COPY is a single statement, so id 3 isn't kept either, and the table still holds the two
    // rows of the first import.
    const TransferJob::State bad = importFile(job, "id;skip;name\n3;x;c\n;y;d\n");
    EXPECT_EQ(bad.kind, TransferJob::State::Kind::failed);
    EXPECT_TRUE(bad.message.contains(u"null value in column \"id\"")) << bad.message.toStdString();
    EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"2"_qs);
}

// COPY takes only the kept fields: a record with more fields than the file's columns
// loses the rest, and the finished state counts it by its line; the header's extra
// field counts for nothing.
TEST_F(PostgresTransfer, TheCopyCountsRecordsWithExtraFieldsButNotTheHeader) {
    const QString path = dir.filePath(u"extra.csv"_qs);
    struct Row {
        const char* name;
        QByteArray file;
        Targets targets;
        QSet<int> keep;
    };
    // One case for each way through the filter: with all columns kept the records can pass as they
    // are, and with one left out they have to be rebuilt. In both the header ends in a separator,
    // which makes an extra field that must not be counted.
    const Row rows[] = {
        {"copied through", "id;name;\n1;a;extra\n2;b\n", {u"id"_qs, u"name"_qs}, {0, 1}},
        {"rewritten",
         "id;skip;name;\n1;x;a;extra\n2;y;b\n",
         {u"id"_qs, std::nullopt, u"name"_qs},
         {0, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both cases use the fixture's table, so each starts from an empty one.
        exec(admin, QStringLiteral("TRUNCATE %1").arg(table));
        writeFile(path, row.file);
        const CSVImportPlan plan{row.targets, u';', true};
        TransferJob job;
        job.startImport(path, plan, relation,
                        CSVFieldFilter(u';', row.keep, int(row.targets.size())), session, {});
        ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }));
        ImportChanges wanted;
        wanted.extraFields.add(2);
        EXPECT_EQ(job.state(), TransferJob::State::finished(2, wanted))
            << job.state().message.toStdString() << job.state().changes.summary().toStdString();
        EXPECT_EQ(scalar(admin, QStringLiteral("SELECT string_agg(id || name, ',' ORDER BY id) "
                                               "FROM %1")
                                    .arg(table)),
                  u"1a,2b"_qs);
    }
}

namespace {

// A file whose records "\\." (followed by `tail`, the fields the import leaves out) begin
// at the byte offsets `starts`, ascending, among filler records; every record one row.
QByteArray fileWithBackslashDots(const QByteArray& header, const QByteArray& tail,
                                 const QList<qsizetype>& starts, int64_t& rows) {
    QByteArray file = header;
    rows = 0;
    // Adds one record of exactly length bytes, line feed included: an "f", enough "x" and the
    // tail. The length has to leave room for the "f" and the tail. Exact lengths are what lets the
    // next record begin at a chosen offset.
    const auto filler = [&](qsizetype length) {
        const QByteArray end = tail + '\n';
        file += 'f' + QByteArray(length - 1 - end.size(), 'x') + end;
        ++rows;
    };
    for (const qsizetype start : starts) {
        // Fills in steps of 200 bytes while more than 400 are left, so the one filler after the
        // loop has between 201 and 400 bytes to cover on a long stretch and can't come out too
        // short. With the header "v\n" and a start of 40 there is no step at all, just one filler
        // of 38 bytes.
        while (start - file.size() > 400) {
            filler(200);
        }
        filler(start - file.size());
        file += "\\." + tail + '\n';
        ++rows;
    }
    // Data must follow the last "\." record, or an import that stopped there would go unnoticed.
    filler(50);
    return file;
}

} // namespace

TEST_F(PostgresTransfer, ALineOfBackslashDotIsImportedAsData) {
    // PostgreSQL took the line \. for the end of the COPY data: the import "finished" with the
    // rows before it. Both filter paths, with the line across the job's 262144-byte reads.
    const QString dots = table + u"_dots"_qs;
    exec(admin, QStringLiteral("CREATE TABLE %1 (v text)").arg(dots));
    CatalogRelation target;
    target.schemaName = u"public"_qs;
    target.name = dots;
    constexpr qsizetype chunk = 262144;
    // Places the record around the borders of the reads. At chunk - 1 the backslash ends one read
    // and the dot begins the next; at 2 * chunk - 2 both end a read and what follows comes with
    // the next; at 3 * chunk the record opens a read. The first and last offsets lie inside one.
    const QList<qsizetype> starts = {40, chunk - 1, 2 * chunk - 2, 3 * chunk, 3 * chunk + 300};
    struct Row {
        const char* name;
        QByteArray header;
        QByteArray tail;
        Targets targets;
    };
    const Row rows[] = {
        {"copied through", "v\n", "", {u"v"_qs}},
        {"rewritten", "v,skip\n", ",x", {u"v"_qs, std::nullopt}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        exec(admin, QStringLiteral("TRUNCATE %1").arg(dots));
        int64_t records = 0;
        const QString path = dir.filePath(u"dots.csv"_qs);
        writeFile(path, fileWithBackslashDots(row.header, row.tail, starts, records));
        TransferJob job;
        job.startImport(path, CSVImportPlan{row.targets, u',', true}, target,
                        CSVFieldFilter(u',', {0}, int(row.targets.size())), session, {});
        ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }));
        EXPECT_EQ(job.state(), TransferJob::State::finished(records))
            << job.state().message.toStdString();
        // Compares two counts in one text: all records, fillers included, and the five whose value
        // is exactly the two characters. A server that stopped early would be short in both.
        EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) || ' ' || count(*) FILTER (WHERE "
                                               "v = '\\.') FROM %1")
                                    .arg(dots)),
                  QStringLiteral("%1 5").arg(records));
    }
    exec(admin, QStringLiteral("DROP TABLE %1").arg(dots));
}

TEST_F(PostgresTransfer, AServerThatTakesFewerRowsThanItWasSentFailsTheImport) {
    // The COPY's own count was the finished count, whatever the server had been sent.
    const QString skipper = table + u"_skip"_qs;
    // A BEFORE trigger that returns NULL makes PostgreSQL leave the row out without an error, so
    // the COPY succeeds with a smaller count than was sent.
    exec(admin, QStringLiteral("CREATE FUNCTION %1() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                               "IF NEW.name = 'skip' THEN RETURN NULL; END IF; RETURN NEW; END $$")
                    .arg(skipper));
    exec(admin, QStringLiteral("CREATE TRIGGER skipper BEFORE INSERT ON %1 FOR EACH ROW EXECUTE "
                               "FUNCTION %2()")
                    .arg(table, skipper));
    TransferJob job;
    EXPECT_EQ(importFile(job, "id;skip;name\n1;x;a\n2;x;skip\n3;x;c\n"),
              TransferJob::State::failed(
                  u"PostgreSQL took 2 of the 3 rows sent from the file, so the import was undone.\n"
                  "A trigger that skips rows, or a line the server reads as the end of the data, "
                  "makes the counts differ."_qs));
    // The two rows that the server did take are gone as well.
    EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"0"_qs);
    // The table goes first, since its trigger depends on the function and PostgreSQL would refuse
    // to drop that before. The fixture's own drop then finds no table.
    exec(admin, QStringLiteral("DROP TABLE %1").arg(table));
    exec(admin, QStringLiteral("DROP FUNCTION %1()").arg(skipper));
}

TEST_F(PostgresTransfer, AFailedCopyNamesTheFilesLine) {
    // The error named COPY's line, which the dropped blank lines and left-out line breaks
    // moved away from the file's.
    struct Row {
        const char* name;
        QByteArray file;
        bool allKept;
        int line;
        const char* value;
    };
    const Row rows[] = {
        {"blank lines before it", "id;skip;name\n\n1;x;a\n\n\nbad;x;b\n", false, 6, "bad"},
        {"CR LF and a blank line", "id;skip;name\r\n\r\nbad;x;a\r\n", false, 3, "bad"},
        {"a line break in a kept field", "id;skip;name\n1;x;\"a\nb\nc\"\nbad;x;d\n", false, 5,
         "bad"},
        {"a line break in a left-out field", "id;skip;name\n1;\"x\ny\";a\n\nbad;x;b\n", false, 5,
         "bad"},
        {"a header over two lines", "id;\"skip\nskip\";name\n1;x;a\nbad;x;b\n", false, 4, "bad"},
        {"the row itself over two lines", "id;skip;name\n\n\"1\n2\";x;a\n", false, 3, "1\n2"},
        {"copied through", "id;name\n\n1;a\nbad;b\n", true, 4, "bad"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(u"lines.csv"_qs);
        writeFile(path, row.file);
        // The last case keeps all fields and the others leave one out, so that the line is also
        // right when the records pass without being rebuilt.
        const CSVImportPlan plan =
            row.allKept ? CSVImportPlan{{u"id"_qs, u"name"_qs}, u';', true}
                        : CSVImportPlan{{u"id"_qs, std::nullopt, u"name"_qs}, u';', true};
        TransferJob job;
        job.startImport(path, plan, relation,
                        row.allKept ? CSVFieldFilter(u';', {0, 1}, 2)
                                    : CSVFieldFilter(u';', {0, 2}, 3),
                        session, {});
        ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }));
        const QString value = QString::fromLatin1(row.value);
        // The server's message and context remain as they are except for the line. The value goes
        // in twice, through a single call of arg, and in one case holds a line break itself.
        EXPECT_EQ(job.state(),
                  TransferJob::State::failed(
                      QStringLiteral("invalid input syntax for type integer: \"%1\"\nCOPY %2, "
                                     "line %3, column id: \"%1\"")
                          .arg(value, table, QString::number(row.line))));
    }
}

TEST_F(PostgresTransfer, InsideAnOpenTransactionOnlyTheImportRollsBack) {
    // Opens a transaction as a user would, with a row of its own that the import has to leave
    // alone.
    runTask(session->beginTransaction(std::nullopt, false), 30s, "begin");
    runTask(session->queryOnPrimary(QStringLiteral("INSERT INTO %1 VALUES (9, 'mine')").arg(table),
                                    std::nullopt),
            30s, "insert");
    TransferJob job;
    EXPECT_EQ(importFile(job, "id;skip;name\n3;x;c\n;y;d\n").kind,
              TransferJob::State::Kind::failed);
    EXPECT_TRUE(session->isInTransaction());
    // This read works just because the failed import left the transaction usable; in an aborted
    // one PostgreSQL refuses further statements. The result is "mine" alone, so the import's good
    // row with id 3 was undone too.
    const PGStatementResult r = runTask(
        session->queryOnPrimary(QStringLiteral("SELECT string_agg(name, ',') FROM %1").arg(table),
                                std::nullopt),
        30s, "read");
    EXPECT_EQ(r.chunks.front()->value(0, 0), u"mine"_qs);
    // Ends the transaction before the fixture drops the table over another connection, which would
    // otherwise wait for the locks held here.
    runTask(session->endTransaction(false), 30s, "rollback");
}

TEST_F(PostgresTransfer, StopDuringABigImportEndsCancelled) {
    const QString path = writeBigFile();
    TransferJob job;
    const CSVImportPlan plan{{u"id"_qs, std::nullopt, u"name"_qs}, u';', true};
    job.startImport(path, plan, relation, CSVFieldFilter(u';', {0, 2}, 3), session, {});
    // Waits until more than a megabyte has been read, so the stop lands while rows are on their
    // way. The second condition ends the wait early when the job has failed instead.
    ASSERT_TRUE(
        spinUntil([&job] { return job.progress()->count() > 1024 * 1024 || !job.isRunning(); }));
    job.cancel();
    ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }));
    EXPECT_EQ(job.state().kind, TransferJob::State::Kind::cancelled)
        << job.state().message.toStdString();
    EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"0"_qs);
}

// A FIFO chosen as the file held the import's reading thread in open() until some writer
// came. It is refused at once, before anything reaches the server.
TEST_F(PostgresTransfer, AFileThatIsNoRegularFileIsRefusedAtOnce) {
    test::UnwrittenFifo fifo(dir.filePath(u"in.csv"_qs));
    TransferJob job;
    const CSVImportPlan plan{{u"id"_qs, std::nullopt, u"name"_qs}, u';', true};
    // The start and the wait both run inside the timed call, because an open() that blocks could
    // hold up either of them.
    EXPECT_TRUE(fifo.returnsAtOnce([&] {
        job.startImport(fifo.path(), plan, relation, CSVFieldFilter(u';', {0, 2}, 3), session, {});
        spinUntil([&job] { return !job.isRunning(); });
    }));
    EXPECT_EQ(job.state(),
              TransferJob::State::failed(
                  u"Couldn’t read “in.csv”: it’s a named pipe, not a regular file."_qs));
}

TEST_F(PostgresTransfer, StopEndsATransferTheServerStalledOnWithinFiveSeconds) {
    // Stop only sent the cancel: with the backend stopped, or a proxy on the way that had
    // stopped forwarding, the transfer ran on until the server moved again, if ever.
    const QString bigPath = writeBigFile();
    const CSVImportPlan plan{{u"id"_qs, std::nullopt, u"name"_qs}, u';', true};
    struct Row {
        const char* name;
        bool exporting;
        bool throughProxy;
    };
    // Each direction is tried with two kinds of silence: a server process that stands still, and a
    // connection that is open but carries nothing more.
    const Row rows[] = {
        {"export, its backend stopped", true, false},
        {"import, its backend stopped", false, false},
        {"export, the proxy stalled", true, true},
        {"import, the proxy stalled", false, true},
    };
    // A row that fails returns early; the next still runs.
    const auto run = [&](const Row& row) {
        std::optional<CuttingProxy> proxy;
        ConnectionProfile through = profile;
        if (row.throughProxy) {
            // The text given to the proxy is the part of the COPY statement that marks its
            // direction. The proxy stalls once it has passed that on, so the server has begun the
            // transfer while nothing comes back.
            proxy.emplace(profile.host, profile.port,
                          row.exporting ? QByteArray("TO STDOUT") : QByteArray("FROM STDIN"),
                          CuttingProxy::Cut::stallAfterForwarding);
            through.port = proxy->port();
        }
        // A session of its own, because its background connection is lost in the test and, with
        // the proxy, leads through another port.
        auto stalling = DatabaseSession::create(
            through, through.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
        runTask(stalling->connect(), 60s, "connect");
        ASSERT_EQ(stalling->state(), DatabaseSession::State::connected());
        // Opened ahead of the transfer to learn the process id of its backend, which is the one to
        // be stopped below.
        const auto background = runTask(stalling->backgroundConnection(), 30s, "background");
        const std::optional<PGSessionInfo> info =
            runTask(background->sessionInfo(), 10s, "session info");
        ASSERT_TRUE(info);

        const QString destination = dir.filePath(u"kept.csv"_qs);
        // The destination exists beforehand, which shows that a stopped export leaves the old file
        // in place.
        writeFile(destination, "old\n");
        TransferJob job;
        if (row.exporting) {
            // A hundred million rows, so that the export can't finish by itself before the stop.
            job.startExport(u"SELECT g, repeat('x', 200) FROM generate_series(1, 100000000) g"_qs,
                            std::nullopt, ExportOptions(ExportFormat::csv), destination, stalling);
        } else {
            job.startImport(bigPath, plan, relation, CSVFieldFilter(u';', {0, 2}, 3), stalling, {});
        }
        // Without the proxy the transfer has to be past its first megabyte; with it, the cut
        // itself is the sign. A job that ended early also ends the wait, and the check after the
        // pause then reports it.
        ASSERT_TRUE(spinUntil([&] {
            return !job.isRunning() ||
                   (proxy ? proxy->hasCut() : job.progress()->count() > 1024 * 1024);
        }));
        // An optional, so that the backend can be let go in the middle of the function, and so
        // that an early return lets it go too.
        std::optional<StoppedProcess> backend;
        if (!proxy) {
            backend.emplace(pid_t(info->backendPID));
            ASSERT_TRUE(backend->stopped()) << "the backend could not be signalled";
        }
        spinUntil([] { return false; }, 500ms); // what was on its way has come: the job waits
        ASSERT_TRUE(job.isRunning()) << job.state().message.toStdString();
        QElapsedTimer timer;
        timer.start();
        job.cancel();
        ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }, 20s));
        // Allows two seconds above the five in the test's name, for a slow machine.
        EXPECT_LT(timer.elapsed(), 7000);
        // The import's COPY runs in a transaction of its own, which the close rolled back.
        EXPECT_EQ(job.state(),
                  TransferJob::State::failed(
                      QString::fromUtf8("The server didn’t answer the stop request, so the "
                                        "connection was closed; what the statement did is "
                                        "unknown.") +
                      (row.exporting ? QString()
                                     : QStringLiteral(" The open transaction was rolled back."))))
            << job.state().message.toStdString();
        EXPECT_EQ(fileBytes(destination), "old\n");
        // Lists the whole directory to show that the stopped export left no partial file beside
        // the old one.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files),
                  (QStringList{u"big.csv"_qs, u"kept.csv"_qs}));
        backend.reset();
        EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"0"_qs);

        // The session carries on: the next transfer opens a new background connection.
        TransferJob again;
        if (row.exporting) {
            again.startExport(u"SELECT 1 AS n"_qs, std::nullopt, ExportOptions(ExportFormat::csv),
                              destination, stalling);
            ASSERT_TRUE(spinUntil([&again] { return !again.isRunning(); }));
            EXPECT_EQ(again.state(), TransferJob::State::finished(1))
                << again.state().message.toStdString();
            // The second export does replace the destination, so the file wasn't left blocked by
            // the stopped one.
            EXPECT_EQ(fileBytes(destination), "n\n1\n");
        } else {
            const QString small = dir.filePath(u"small.csv"_qs);
            writeFile(small, "id;skip;name\n7;x;a\n");
            again.startImport(small, plan, relation, CSVFieldFilter(u';', {0, 2}, 3), stalling, {});
            ASSERT_TRUE(spinUntil([&again] { return !again.isRunning(); }));
            EXPECT_EQ(again.state(), TransferJob::State::finished(1))
                << again.state().message.toStdString();
            // Not TRUNCATE: behind a stalled proxy the server still holds the stopped COPY.
            exec(admin, QStringLiteral("DELETE FROM %1").arg(table));
            // The directory listing above is exact, so a leftover small.csv would fail the next
            // row.
            QFile::remove(small);
        }
        stalling->disconnect();
    };
    for (const Row& row : rows) {
        // Goes through a lambda because a failed ASSERT returns from the function it stands in;
        // written straight into the loop it would end the remaining rows as well.
        SCOPED_TRACE(row.name);
        run(row);
    }
}

TEST_F(PostgresTransfer, AStopTheServerNeverAnsweredDuringTheImportsBeginSaysItsTransactionEnded) {
    // The import's own transaction begins with a BEGIN run of its own, which starts outside
    // any transaction: a backend that stalled on that BEGIN made the stop say only "what the
    // statement did is unknown", without the rollback of the import's transaction. The
    // backend is stopped before the import starts, so the stop always lands on the BEGIN.
    auto stalling = DatabaseSession::create(
        profile, profile.pgConfig(env("VELTO_TEST_PG_PASSWORD"), std::nullopt));
    runTask(stalling->connect(), 60s, "connect");
    ASSERT_EQ(stalling->state(), DatabaseSession::State::connected());
    const auto background = runTask(stalling->backgroundConnection(), 30s, "background");
    const std::optional<PGSessionInfo> info =
        runTask(background->sessionInfo(), 10s, "session info");
    ASSERT_TRUE(info);
    const QString path = dir.filePath(u"few.csv"_qs);
    writeFile(path, "id;skip;name\n7;x;a\n");
    // Stopped before the job starts, while the connection is already open, so the first statement
    // the import sends gets no answer.
    std::optional<StoppedProcess> backend(std::in_place, pid_t(info->backendPID));
    ASSERT_TRUE(backend->stopped()) << "the backend could not be signalled";

    TransferJob job;
    const CSVImportPlan plan{{u"id"_qs, std::nullopt, u"name"_qs}, u';', true};
    job.startImport(path, plan, relation, CSVFieldFilter(u';', {0, 2}, 3), stalling, {});
    spinUntil([] { return false; }, 500ms); // the BEGIN is on its way and never answered
    // Confirms that the job is waiting for the server and hasn't failed on its own, which would
    // make the stop meaningless.
    ASSERT_TRUE(job.isRunning()) << job.state().message.toStdString();
    job.cancel();
    ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }, 20s));
    EXPECT_EQ(job.state(), TransferJob::State::failed(QString::fromUtf8(
                               "The server didn’t answer the stop request, so the connection was "
                               "closed; what the statement did is unknown. The open transaction "
                               "was rolled back.")))
        << job.state().message.toStdString();
    backend.reset();
    EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"0"_qs);
    stalling->disconnect();
}

namespace {

// A port that takes connections into its backlog and never answers them.
class SilentListener {
public:
    // The address is zeroed, so the port is 0 and the system picks a free one, which getsockname
    // then reads back. Nothing ever calls accept: the kernel completes the connection for the
    // backlog, so a client sees it succeed and then waits for an answer that doesn't come.
    SilentListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The calls run in this order because || stops at the first failure: bind fixes the port,
        // listen opens it, and getsockname overwrites the address with the real one.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("the silent listener could not listen");
        }
        // The port arrives in network byte order and is turned into the host's.
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The real client, sent to `port`, with a short limit so that a test sees its late failure land.
QCoro::Task<std::shared_ptr<DatabaseConnection>>
openSilently(BackgroundOpenRequest request, int port, std::shared_ptr<std::atomic<int>> opened,
             std::shared_ptr<std::atomic<int>> ended) {
    // The parameters are taken by value since the coroutine goes on after the caller has moved on.
    // The counters are shared for the same reason: the attempt may end when the job that asked for
    // it has long stopped.
    PGConnectionConfig config = *request.effectiveConfig;
    config.port = port;
    ++*opened;
    // The exception is kept and thrown again further down, so that the count of ended attempts
    // goes up on success and on failure alike before the caller learns the outcome.
    std::exception_ptr failure;
    std::shared_ptr<DatabaseConnection> connection;
    try {
        connection = co_await PGConnection::connect(config, std::chrono::seconds(4), request.label);
    } catch (...) {
        failure = std::current_exception();
    }
    ++*ended;
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return connection;
}

} // namespace

TEST_F(PostgresTransfer, StopEndsATransferWhoseConnectionIsStillOpening) {
    // The job awaited its side connection with no stop in reach: behind a server that accepts
    // and never answers, it ended 18 s after Stop with "Timed out connecting to the server".
    const QString bigPath = writeBigFile();
    const CSVImportPlan plan{{u"id"_qs, std::nullopt, u"name"_qs}, u';', true};
    SilentListener silent;
    auto opened = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<int>>(0);
    // Keeps the opener in use so that it can be put back at the end. The replacement is installed
    // for the engine, not for one session, and later tests need the real one.
    const std::optional<BackgroundOpener> real =
        SessionEngines::backgroundOpener(DatabaseEngine::postgres);
    ASSERT_TRUE(real);
    SessionEngines::installBackgroundOpener(
        DatabaseEngine::postgres, [port = silent.port(), opened, ended](BackgroundOpenRequest r) {
            return openSilently(std::move(r), port, opened, ended);
        });
    struct Row {
        const char* name;
        bool exporting;
    };
    const Row rows[] = {{"export", true}, {"import", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row waits for its attempt to end, so both counters are equal when the next begins.
        // That is why "opened" passing this number means that the attempt of this row has started.
        const int before = *ended;
        const QString destination = dir.filePath(u"kept.csv"_qs);
        writeFile(destination, "old\n");
        TransferJob job;
        if (row.exporting) {
            job.startExport(u"SELECT 1 AS n"_qs, std::nullopt, ExportOptions(ExportFormat::csv),
                            destination, session);
        } else {
            job.startImport(bigPath, plan, relation, CSVFieldFilter(u';', {0, 2}, 3), session, {});
        }
        ASSERT_TRUE(spinUntil([&] { return *opened > before || !job.isRunning(); }));
        // Leaves the job waiting for a moment in the state under test: its connection accepted but
        // still opening.
        spinUntil([] { return false; }, 300ms);
        ASSERT_TRUE(job.isRunning()) << job.state().message.toStdString();
        QElapsedTimer timer;
        timer.start();
        job.cancel();
        ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }, 20s));
        EXPECT_LT(timer.elapsed(), 5000);
        // The kind separates a real stop from the attempt's own timeout of 4 seconds, which would
        // end the job as failed.
        EXPECT_EQ(job.state().kind, TransferJob::State::Kind::cancelled)
            << job.state().message.toStdString();

        // The open fails later; the job stays stopped and nothing was written or imported.
        ASSERT_TRUE(spinUntil([&] { return *ended > before; }, 20s));
        spinUntil([] { return false; }, 200ms);
        EXPECT_EQ(job.state().kind, TransferJob::State::Kind::cancelled)
            << job.state().message.toStdString();
        EXPECT_EQ(fileBytes(destination), "old\n");
        EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"0"_qs);
    }
    SessionEngines::installBackgroundOpener(DatabaseEngine::postgres, *real);
}

TEST_F(PostgresTransfer, ExportJobFinishesAndAStoppedOneLeavesNoFile) {
    exec(admin, QStringLiteral("INSERT INTO %1 SELECT g, 'n' FROM generate_series(1, 200000) g")
                    .arg(table));
    TransferJob job;
    const QString path = dir.filePath(u"out.csv"_qs);
    job.startExport(QStringLiteral("SELECT * FROM %1").arg(table), std::nullopt,
                    ExportOptions(ExportFormat::csv), path, session);
    ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }));
    EXPECT_EQ(job.state(), TransferJob::State::finished(200000));
    // An export counts the bytes it writes, so the count ends at the size of the file, while the
    // finished state carries the rows.
    EXPECT_EQ(job.progress()->count(), QFileInfo(path).size());

    const QString stopped = dir.filePath(u"stopped.csv"_qs);
    // The short sleep per row makes ten million rows take far longer than the test, so the stop
    // comes in the middle of the stream.
    job.startExport(u"SELECT g, pg_sleep(0.0001) FROM generate_series(1, 10000000) g"_qs,
                    std::nullopt, ExportOptions(ExportFormat::csv), stopped, session);
    ASSERT_TRUE(spinUntil([&job] { return job.progress()->count() > 0 || !job.isRunning(); }));
    job.cancel();
    ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }));
    EXPECT_EQ(job.state().kind, TransferJob::State::Kind::cancelled)
        << job.state().message.toStdString();
    EXPECT_FALSE(QFile::exists(stopped));
    // The same job object was used twice, and its first file is untouched. The listing also shows
    // that no temporary file stayed behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), (QStringList{u"out.csv"_qs}));
}

namespace {

// A session on the PostgreSQL or MariaDB test server or an SQLite file; none when the server
// is not there.
std::shared_ptr<DatabaseSession> importSession(DatabaseEngine engine, const QString& file = {}) {
    // An empty pointer means that the server isn't configured; a connection that failed still
    // returns a session. Callers therefore check the pointer for a server engine, and the state in
    // any case. Engines other than SQLite and PostgreSQL take the MariaDB settings.
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = u"Import test"_qs;
    profile.setEngine(engine);
    std::optional<QString> password;
    if (engine == DatabaseEngine::sqlite) {
        profile.filePath = file;
    } else if (engine == DatabaseEngine::postgres) {
        const auto host = env("VELTO_TEST_PG_HOST");
        if (!host) {
            return nullptr;
        }
        profile.host = *host;
        profile.port = env("VELTO_TEST_PG_PORT")->toInt();
        profile.user = *env("VELTO_TEST_PG_USER");
        profile.database = *env("VELTO_TEST_PG_DATABASE");
        profile.sslMode = PGConnectionConfig::SSLMode::disable;
        password = env("VELTO_TEST_PG_PASSWORD");
    } else {
        const auto host = env("VELTO_TEST_MARIADB_HOST");
        if (!host) {
            return nullptr;
        }
        profile.host = *host;
        profile.port = env("VELTO_TEST_MARIADB_PORT")->toInt();
        profile.user = *env("VELTO_TEST_MARIADB_USER");
        profile.database = *env("VELTO_TEST_MARIADB_DATABASE");
        profile.sslMode = PGConnectionConfig::SSLMode::disable;
        password = env("VELTO_TEST_MARIADB_PASSWORD");
    }
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    runTask(session->connect(), 60s, "connect");
    return session;
}

// Imports `csv` into `table` through a transfer job, as the import sheet starts it.
TransferJob::State importThroughJob(const std::shared_ptr<DatabaseSession>& session,
                                    const QString& schema, const QString& table,
                                    const QByteArray& csv, const Targets& targets) {
    // The table was usually made over another connection after this session had connected, so the
    // catalog must be read again before the name can be found.
    runTask(session->reloadCatalog(), 60s, "reload");
    const std::optional<CatalogRelation> relation =
        session->catalog()->relationNamed(schema, table);
    if (!relation) {
        // Records the failure without leaving: the ASSERT macros return nothing and can't be used
        // in a function with a result.
        ADD_FAILURE() << "no relation " << table.toStdString();
        return {};
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(u"in.csv"_qs);
    writeFile(path, csv);
    const CSVImportPlan plan{targets, u',', true};
    // Built from the plan, so that the filter passes exactly the fields named in the statement,
    // also when some targets are empty.
    QSet<int> keep;
    for (int i : plan.importedColumnIndices()) {
        keep.insert(i);
    }
    TransferJob job;
    job.startImport(path, plan, *relation, CSVFieldFilter(u',', keep, int(targets.size())), session,
                    {});
    EXPECT_TRUE(spinUntil([&job] { return !job.isRunning(); }));
    return job.state();
}

} // namespace

TEST(RowImporter, AFailureOnMariaDBNamesTheFilesLineOfTheRow) {
    // MariaDB's "at row 3" counts the rows of one INSERT, not the file's lines.
    VELTO_REQUIRE_CONNECTION(session, importSession(DatabaseEngine::mysql), "VELTO_TEST_MARIADB_*");
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    VELTO_REQUIRE_CONNECTION(admin, connectMariaDB(), "VELTO_TEST_MARIADB_*");
    const QString schema = *env("VELTO_TEST_MARIADB_DATABASE");
    const QString table = uniqueName(u"velto_lines"_qs).toLower();
    exec(admin, QStringLiteral("CREATE TABLE %1 (id int NOT NULL, name text)").arg(table));
    const TransferJob::State end =
        importThroughJob(session, schema, table, "id,name\n\n1,a\n2,\"x\ny\"\nbad,c\n",
                         Targets{u"id"_qs, u"name"_qs});
    // The server's "at row" becomes "at line" with the file's number. The two good rows before it
    // are undone, as the count below shows.
    EXPECT_EQ(end, TransferJob::State::failed(
                       QStringLiteral("Incorrect integer value: 'bad' for column `%1`.`%2`.`id` at "
                                      "line 6\nMariaDB error 1366")
                           .arg(schema, table)))
        << end.message.toStdString();
    EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"0"_qs);
    exec(admin, QStringLiteral("DROP TABLE %1").arg(table));
    closeConnection(admin);
    session->disconnect();
}

// The row importer counted the statements it sent: a SQLite table whose trigger skipped a
// row, or whose column ignored a conflict, kept 2 of the 3 rows while the import said
// "finished", 3 rows. Each INSERT's own count (sqlite3_changes) decides now, and a table
// that kept fewer undoes the import and says why the counts can differ.
// A MariaDB session for the imports and a connection of the test's own beside it, and the
// table a test makes, dropped after it.
class MariaDBImport : public ::testing::Test {
protected:
    // An unreachable server fails the test in CI and skips it elsewhere, so a CI run can't pass by
    // leaving these tests out.
    void SetUp() override {
        session = importSession(DatabaseEngine::mysql);
        admin = session ? connectMariaDB() : nullptr;
        if (!session || !admin) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_MARIADB_* is not configured: the test server did not start";
            }
            GTEST_SKIP()
                << "VELTO_TEST_MARIADB_* is not configured; run scripts/test-servers start";
        }
        ASSERT_EQ(session->state(), DatabaseSession::State::connected());
        schema = *env("VELTO_TEST_MARIADB_DATABASE");
    }
    void TearDown() override {
        // The name is empty until makeTable has run, and a test that was skipped or failed before
        // that has nothing to drop.
        if (admin && !table.isEmpty()) {
            exec(admin, QStringLiteral("DROP TABLE %1").arg(table));
        }
        if (admin) {
            closeConnection(admin);
        }
        if (session) {
            session->disconnect();
        }
    }
    // Sets the member before the table is created, since the drop in TearDown goes by that name.
    // The columns are inserted as plain SQL text.
    void makeTable(const QString& prefix, const QString& columns) {
        table = uniqueName(prefix).toLower();
        exec(admin, QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns));
    }

    std::shared_ptr<DatabaseSession> session;
    std::shared_ptr<DatabaseConnection> admin;
    QString schema, table;
};

TEST_F(MariaDBImport, AnImportIsOneLoadDataLocalThatStoresWhatTheFileSaid) {
    // A MariaDB import put every value into INSERT text that the server lexed again, at 3.7
    // times the time of LOAD DATA LOCAL INFILE: it goes as one LOAD DATA now, fed by the app,
    // and the mariadb client reads back the very values the CSV reader read.
    makeTable(u"velto_load"_qs, u"id int, name text"_qs);
    struct Row {
        const char* name;
        QByteArray field;                 ///< as the file writes it
        std::optional<QByteArray> stored; ///< the value's bytes; NULL when absent
    };
    // The values that a LOAD DATA could misread: its own escape character, its sign for NULL, and
    // the characters that separate fields and lines. \N and NULL must be stored as text; just the
    // unquoted empty field becomes NULL, while a quoted empty one stays an empty text.
    const Row rows[] = {
        {"plain", "a", "a"},
        {"backslashes", "C:\\path\\to\\", "C:\\path\\to\\"},
        {"a tab", "\"a\tb\"", "a\tb"},
        {"line breaks", "\"x\ny\r\nz\"", "x\ny\r\nz"},
        {"the escape of NULL", "\\N", "\\N"},
        {"the word NULL", "NULL", "NULL"},
        {"a quoted empty text", "\"\"", ""},
        {"an unquoted empty field", "", std::nullopt},
        {"quotes and commas", "\"O'B \"\"q\"\", r\"", "O'B \"q\", r"},
        {"beyond ASCII", "\"é “q” \xF0\x9F\x98\x80\"", "é “q” \xF0\x9F\x98\x80"},
    };
    QByteArray file = "id,name\n";
    // The id is the index in the table above, so the rows read back in the order of id line up
    // with it.
    for (qsizetype i = 0; i < qsizetype(std::size(rows)); ++i) {
        file += QByteArray::number(i) + ',' + rows[i].field + '\n';
    }
    // Reads the server's global counter of LOAD statements. Other clients of the same server raise
    // it too, so the test asks for at least one more and not for exactly one.
    const auto loads = [this] {
        return scalar(admin, u"SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
                             "WHERE VARIABLE_NAME = 'COM_LOAD'"_qs)
            .value_or(QString())
            .toLongLong();
    };
    const qlonglong loadsBefore = loads();
    const TransferJob::State end =
        importThroughJob(session, schema, table, file, Targets{u"id"_qs, u"name"_qs});
    EXPECT_EQ(end, TransferJob::State::finished(int64_t(std::size(rows))))
        << end.message.toStdString();
    EXPECT_GE(loads() - loadsBefore, 1);

    // Reads the values with a separate program, so that a mistake made alike in the app's writing
    // and reading can't hide.
    QProcess client;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"MYSQL_PWD"_qs, *env("VELTO_TEST_MARIADB_PASSWORD"));
    client.setProcessEnvironment(environment);
    // HEX keeps tabs and line breaks in a value from being taken for the separators of the output.
    // The extra IS NULL column tells NULL from an empty text. -N leaves out the column names and
    // -B separates the fields with tabs.
    client.start(u"mariadb"_qs,
                 {u"--no-defaults"_qs, u"--skip-ssl"_qs, u"-h"_qs, *env("VELTO_TEST_MARIADB_HOST"),
                  u"-P"_qs, *env("VELTO_TEST_MARIADB_PORT"), u"-u"_qs,
                  *env("VELTO_TEST_MARIADB_USER"), u"-N"_qs, u"-B"_qs, u"-e"_qs,
                  QStringLiteral("SELECT id, name IS NULL, HEX(name) FROM %1.%2 ORDER BY id")
                      .arg(schema, table)});
    ASSERT_TRUE(client.waitForFinished(30000));
    const QList<QByteArray> lines = client.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(lines.size(), qsizetype(std::size(rows))) << client.readAllStandardError().data();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        const QList<QByteArray> got = lines[i].split('\t');
        ASSERT_EQ(got.size(), 3);
        EXPECT_EQ(got[0], QByteArray::number(i));
        EXPECT_EQ(got[1], rows[i].stored ? "0" : "1");
        // A NULL has no bytes to compare; its 1 in the second column was the whole check.
        if (rows[i].stored) {
            EXPECT_EQ(QByteArray::fromHex(got[2]), *rows[i].stored);
        }
    }
}

TEST_F(MariaDBImport, ADuplicateKeyFailsTheLoadAsItFailedTheInserts) {
    // LOAD DATA LOCAL skips a duplicate key with a warning where an INSERT fails: the import
    // fails in the INSERT's words and keeps nothing, as it did.
    makeTable(u"velto_dup"_qs, u"id int PRIMARY KEY, name text"_qs);
    const TransferJob::State end = importThroughJob(
        session, schema, table, "id,name\n1,a\n2,b\n1,c\n", Targets{u"id"_qs, u"name"_qs});
    // The third row repeats id 1. The first two rows had no conflict, but they are undone with it.
    EXPECT_EQ(end, TransferJob::State::failed(
                       u"Duplicate entry '1' for key 'PRIMARY'\nMariaDB error 1062"_qs))
        << end.message.toStdString();
    EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"0"_qs);
}

TEST_F(MariaDBImport, AStopDuringTheLoadEndsItCancelledAndKeepsNothing) {
    // The stop reaches the data the import feeds: the data ends there, the server finishes
    // the statement, and the import's transaction is undone.
    makeTable(u"velto_stop"_qs, u"id int, name text"_qs);
    runTask(session->reloadCatalog(), 60s, "reload");
    const std::optional<CatalogRelation> relation =
        session->catalog()->relationNamed(schema, table);
    ASSERT_TRUE(relation);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"in.csv"_qs);
    QByteArray file = "id,name\n";
    // About 19 MB, so that after the first megabyte most of the load is still to come when the
    // stop arrives.
    for (int i = 0; i < 1000000; ++i) {
        file += QByteArray::number(i) + ",name " + QByteArray::number(i) + '\n';
    }
    writeFile(path, file);
    TransferJob job;
    const CSVImportPlan plan{{u"id"_qs, u"name"_qs}, u',', true};
    job.startImport(path, plan, *relation, CSVFieldFilter(u',', {0, 1}, 2), session, {});
    ASSERT_TRUE(
        spinUntil([&job] { return job.progress()->count() > 1024 * 1024 || !job.isRunning(); }));
    job.cancel();
    ASSERT_TRUE(spinUntil([&job] { return !job.isRunning(); }, 10s));
    EXPECT_EQ(job.state().kind, TransferJob::State::Kind::cancelled)
        << job.state().message.toStdString();
    EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"0"_qs);
}

namespace {

// Turns the concrete connection into a pointer to the common interface, which is the type runTask
// has to return here.
QCoro::Task<std::shared_ptr<DatabaseConnection>> openMariaDB(MySQLConfig config) {
    std::shared_ptr<MySQLConnection> c = co_await MySQLConnection::open(config, u"transfer"_qs);
    co_return c;
}

} // namespace

TEST(RowImporter, AServerThatRefusesLocalInfileGetsTheInsertsAndTheImportSaysSo) {
    // A server with local_infile off refuses LOAD DATA LOCAL before it asks for data: the
    // import goes as INSERTs then, and says so. A server of its own, to turn the setting off.
    PrivateServer server(u"mariadb"_qs, 2);
    ASSERT_TRUE(server.started()) << server.output().toStdString();
    MySQLConfig config;
    config.host = server.value(u"VELTO_TEST_MARIADB_HOST"_qs);
    config.port = server.value(u"VELTO_TEST_MARIADB_PORT"_qs).toInt();
    config.user = server.value(u"VELTO_TEST_MARIADB_USER"_qs);
    config.password = server.value(u"VELTO_TEST_MARIADB_PASSWORD"_qs);
    config.database = server.value(u"VELTO_TEST_MARIADB_DATABASE"_qs);
    std::shared_ptr<DatabaseConnection> my = runTask(openMariaDB(config), 15s, "connect");
    exec(my, u"SET GLOBAL local_infile = 0"_qs);
    exec(my, u"CREATE TABLE t (id int, name text)"_qs);
    // Counts the calls of the source. It is shared because the function object may be copied, and
    // a copy must not hand out the records a second time.
    auto pulls = std::make_shared<int>(0);
    RowImporter::RecordSource source = [pulls]() {
        RowImporter::Records records;
        if ((*pulls)++ == 0) {
            // The header is part of the records, and the lines run beside the rows one for one.
            // The backslash in "a\b" shows whether the INSERT path keeps it, and the last row
            // brings a NULL.
            records.rows = {{u"id"_qs, u"name"_qs}, {u"1"_qs, u"a\\b"_qs}, {u"2"_qs, std::nullopt}};
            records.lines = {1, 2, 3};
            return QtFuture::makeReadyFuture(std::optional<RowImporter::Records>(records));
        }
        // An empty optional says that the data has ended; the source can be asked again without
        // harm and gives the same answer.
        return QtFuture::makeReadyFuture(std::optional<RowImporter::Records>());
    };
    auto changes = std::make_shared<ImportChanges>();
    EXPECT_EQ(runTask(RowImporter::insertRows(u"t"_qs, {u"id"_qs, u"name"_qs}, true, my,
                                              SQLDialect::mysql, source, changes, u"MariaDB"_qs)),
              2);
    EXPECT_TRUE(changes->loadDataRefused);
    EXPECT_TRUE(changes->summary().contains(u"refused LOAD DATA LOCAL INFILE"_qs))
        << changes->summary().toStdString();
    // GROUP_CONCAT skips the NULL, so the text shows one name, and the last figure counts the NULL
    // by itself.
    EXPECT_EQ(scalar(my, u"SELECT CONCAT_WS('|', COUNT(*), GROUP_CONCAT(name), "
                         "SUM(name IS NULL)) FROM t"_qs),
              u"2|a\\b|1"_qs);
    closeConnection(my);
}

TEST(RowImporter, ASQLiteTableThatKeepsFewerRowsThanSentUndoesTheImport) {
    const QString why = u"A trigger that skips rows (RAISE(IGNORE)), or a column or key that "
                        "ignores conflicts (ON CONFLICT IGNORE), makes the counts differ."_qs;
    struct Row {
        const char* name;
        const char* table;
        QByteArray file;
    };
    // Both tables accept the INSERT without an error and keep 2 of 3 rows: the trigger ignores
    // "drop", and the unique column ignores the second "a".
    const Row rows[] = {
        {"a trigger that skips a row",
         "CREATE TABLE t (c0 text, c1 text); CREATE TRIGGER skipper BEFORE INSERT ON t WHEN "
         "new.c0 = 'drop' BEGIN SELECT raise(ignore); END",
         "c0,c1\nkeep,1\ndrop,2\nkeep,3\n"},
        {"a column that ignores conflicts",
         "CREATE TABLE t (c0 text UNIQUE ON CONFLICT IGNORE, c1 text)", "c0,c1\na,1\na,2\nb,3\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"kept.sqlite"_qs);
        auto db = openSQLite(path);
        exec(db, QString::fromLatin1(row.table));
        // Closed before the session opens the same file, so that the import is the one user of the
        // database.
        closeConnection(db);
        auto session = importSession(DatabaseEngine::sqlite, path);
        ASSERT_EQ(session->state(), DatabaseSession::State::connected());
        const TransferJob::State end =
            importThroughJob(session, u"main"_qs, u"t"_qs, row.file, Targets{u"c0"_qs, u"c1"_qs});
        // The numbers are what the server kept and what was sent. The second part, on a line of
        // its own, gives the reasons that SQLite in particular can have.
        EXPECT_EQ(end, TransferJob::State::failed(u"SQLite took 2 of the 3 rows sent from the "
                                                  "file, so the import was undone.\n"_qs +
                                                  why))
            << end.message.toStdString();
        session->disconnect();
        // Opens the file anew, so the count shows what was really kept after the session is gone.
        db = openSQLite(path);
        EXPECT_EQ(scalar(db, u"SELECT count(*) FROM t"_qs), u"0"_qs);
        closeConnection(db);
    }
}

// The import named a table of SQLite's "main" bare, and inside the open transaction it runs
// in (on the connection whose TEMP tables the user made) a bare name finds the TEMP table of
// the same name first: the rows went there.
TEST(RowImporter, ASQLiteImportGoesIntoTheChosenTableNotItsTempTwin) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"twin.sqlite"_qs);
    auto db = openSQLite(path);
    exec(db, u"CREATE TABLE t (c0 text, c1 text)"_qs);
    closeConnection(db);
    auto session = importSession(DatabaseEngine::sqlite, path);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    runTask(session->beginTransaction(std::nullopt, false), 30s, "begin");
    // A TEMP table exists just on the connection that made it, so it is created on the primary
    // one, inside the transaction that the import will join.
    runTask(session->queryOnPrimary(u"CREATE TEMP TABLE t (c0 text, c1 text)"_qs, std::nullopt),
            30s, "twin");
    const TransferJob::State end = importThroughJob(
        session, u"main"_qs, u"t"_qs, "c0,c1\na,1\nb,2\n", Targets{u"c0"_qs, u"c1"_qs});
    EXPECT_EQ(end, TransferJob::State::finished(2)) << end.message.toStdString();
    // Both tables are named with their schema here, since a bare "t" would find the temporary one.
    // All rows are in main, none in its twin.
    EXPECT_EQ(runTask(session->queryOnPrimary(u"SELECT (SELECT count(*) FROM main.t) || ' ' || "
                                              "(SELECT count(*) FROM temp.t)"_qs,
                                              std::nullopt),
                      30s, "counts")
                  .chunks.front()
                  ->value(0, 0),
              u"2 0"_qs);
    runTask(session->endTransaction(true), 30s, "commit");
    session->disconnect();
}

// What a server answers for each INSERT decides the count, not the rows sent: a MariaDB
// table whose trigger writes rows elsewhere still counts its own (affected rows of the
// INSERT's OK packet, over three statements), and a server that answers fewer than it was
// sent (scripted: no plain INSERT on MariaDB skips a row) fails the import and rolls it back.
TEST(RowImporter, TheMySQLCountIsTheServersAffectedRows) {
    VELTO_REQUIRE_CONNECTION(session, importSession(DatabaseEngine::mysql), "VELTO_TEST_MARIADB_*");
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    VELTO_REQUIRE_CONNECTION(admin, connectMariaDB(), "VELTO_TEST_MARIADB_*");
    const QString schema = *env("VELTO_TEST_MARIADB_DATABASE");
    const QString table = uniqueName(u"velto_kept"_qs).toLower();
    exec(admin, QStringLiteral("CREATE TABLE %1 (c0 text, c1 int)").arg(table));
    exec(admin, QStringLiteral("CREATE TABLE %1_log (c0 text)").arg(table));
    // The trigger writes two log rows for each imported one. A count that included them would be
    // 3,702 instead of 1,234.
    exec(admin, QStringLiteral("CREATE TRIGGER %1_twice AFTER INSERT ON %1 FOR EACH ROW INSERT "
                               "INTO %1_log VALUES (NEW.c0), (NEW.c0)")
                    .arg(table));
    QByteArray file = "c0,c1\n";
    for (int i = 0; i < 1234; ++i) {
        file += "r," + QByteArray::number(i) + '\n';
    }
    const TransferJob::State end =
        importThroughJob(session, schema, table, file, Targets{u"c0"_qs, u"c1"_qs});
    EXPECT_EQ(end, TransferJob::State::finished(1234)) << end.message.toStdString();
    EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1").arg(table)), u"1234"_qs);
    EXPECT_EQ(scalar(admin, QStringLiteral("SELECT count(*) FROM %1_log").arg(table)), u"2468"_qs);
    exec(admin, QStringLiteral("DROP TABLE %1, %1_log").arg(table));
    closeConnection(admin);
    session->disconnect();

    auto fake = std::make_shared<FakeConnection>();
    int inserts = 0;
    fake->affected = [&inserts](const QString& sql) -> std::optional<int64_t> {
        if (!sql.startsWith(u"INSERT")) {
            return std::nullopt;
        }
        // The second INSERT of 500 rows reports 499, which makes 999 of 1,000.
        return ++inserts == 2 ? 499 : 500;
    };
    QByteArray many;
    for (int i = 0; i < 1500; ++i) {
        many += "1\n";
    }
    try {
        insert(fake, many, {u"a"_qs}, SQLDialect::mysql);
        FAIL() << "the shortfall went unseen";
    } catch (const PGError& e) {
        EXPECT_EQ(e.message, u"MySQL took 999 of the 1,000 rows sent from the file, so the "
                             "import was undone."_qs);
        EXPECT_EQ(e.detail, u"A trigger, a rule or a storage engine that skips rows makes the "
                            "counts differ."_qs);
    }
    // 1,500 rows would need three INSERTs. The shortfall is found right after the second, so the
    // third isn't sent and the message speaks of 1,000 rows, not of the whole file.
    EXPECT_EQ(fake->inserts().size(), 2) << "the import goes on after a shortfall";
    EXPECT_EQ(fake->sent.last().sql, u"ROLLBACK");
}

// SQL Server's DONE count and MongoDB's inserted count `n` were never read: the importer
// counted what it sent. Against the scripted peers (tds_peer.py counts an INSERT's VALUES
// rows, less those an INSTEAD OF trigger or an IGNORE_DUP_KEY index would leave out, as
// [MS-TDS] DONE tokens; mongo_peer.py answers the insert command as the public OP_MSG
// documents describe), a shortfall fails the import: rolled back on SQL Server, stopped on
// MongoDB with what stays said.
TEST(RowImporter, SQLServerAndMongoDBCountWhatTheServerTook) {
    const QByteArray file = "c0,c1\nkeep,1\ndrop,2\nkeep,3\n";
    // A row without an expected count is one that must fail. If it succeeds, the count is compared
    // with the empty value and the check fails; if a row that should succeed throws, the check in
    // the handler does.
    struct SQLServerRow {
        const char* name;
        QJsonObject scenario;
        std::optional<int64_t> rows;
        QString ends;
    };
    const SQLServerRow servers[] = {
        {"every row kept", QJsonObject{}, 3, u"COMMIT"_qs},
        {"no count (SET NOCOUNT ON): the rows sent", QJsonObject{{"nocount", true}}, 3,
         u"COMMIT"_qs},
        {"a row skipped", QJsonObject{{"insert_skips", "drop"}}, std::nullopt, u"ROLLBACK"_qs},
    };
    for (const SQLServerRow& row : servers) {
        SCOPED_TRACE(row.name);
        TDSPeer peer(row.scenario);
        std::shared_ptr<DatabaseConnection> mssql =
            wait(MSSQLConnection::connect(peer.config(), u"import"_qs), 30s, "connect");
        try {
            EXPECT_EQ(
                insert(mssql, file, {u"c0"_qs, u"c1"_qs}, SQLDialect::mssql, true, u"[dbo].[t]"_qs),
                row.rows);
        } catch (const PGError& e) {
            EXPECT_FALSE(row.rows) << e.message.toStdString();
            EXPECT_EQ(e.message, u"SQL Server took 2 of the 3 rows sent from the file, so the "
                                 "import was undone."_qs);
            EXPECT_EQ(e.detail, u"An INSTEAD OF trigger that skips rows, or a unique index with "
                                "IGNORE_DUP_KEY, makes the counts differ."_qs);
        }
        QStringList batches;
        for (const QJsonObject& batch : peer.events(u"batch"_qs)) {
            batches << batch.value(u"text"_qs).toString();
        }
        // An ASSERT, because last() on an empty list is undefined.
        ASSERT_FALSE(batches.isEmpty());
        // The last batch tells how the transaction ended, and the check after it that the three
        // rows went in a single INSERT.
        EXPECT_EQ(batches.last(), row.ends);
        EXPECT_EQ(batches.filter(u"INSERT INTO [dbo].[t]"_qs).size(), 1);
        waitVoid(mssql->close());
    }

    struct MongoRow {
        const char* name;
        QJsonObject scenario;
        std::optional<int64_t> documents;
    };
    // The second case scripts a reply that reports 2 inserted documents for the 3 sent.
    const MongoRow mongos[] = {
        {"every document kept", QJsonObject{}, 3},
        {"a document left out",
         QJsonObject{{"replies", QJsonObject{{"insert",
                                              QJsonObject{
                                                  {"n", 2},
                                                  {"ok", 1.0},
                                              }}}}},
         std::nullopt},
    };
    for (const MongoRow& row : mongos) {
        SCOPED_TRACE(row.name);
        MongoPeer peer(row.scenario);
        std::shared_ptr<DatabaseConnection> mongo =
            wait(MongoConnection::connect(peer.config(), u"import"_qs), 30s, "connect");
        try {
            EXPECT_EQ(
                runTask(RowImporter::insertDocuments(u"app"_qs, u"things"_qs, {u"c0"_qs, u"c1"_qs},
                                                     {}, u',', true, mongo, bytesSource(file)),
                        30s, "insert"),
                row.documents);
        } catch (const PGError& e) {
            EXPECT_FALSE(row.documents) << e.message.toStdString();
            EXPECT_EQ(e.message, u"MongoDB took 2 of the 3 documents sent from the file, so the "
                                 "import stopped there."_qs);
            // The detail tells the user that part of the data stays, which is the difference from
            // the engines that roll back.
            EXPECT_EQ(e.detail,
                      u"MongoDB has no transaction here, so the 2 documents it took stay."_qs);
        }
        EXPECT_EQ(peer.commands(u"insert"_qs).size(), 1);
        waitVoid(mongo->close());
    }
}

// A first value that began with U+FEFF was written bare at the file's start, by PostgreSQL's
// COPY and by the field rule the other engines' exports use: psql's \copy stored efbbbf616263
// while our own import dropped the bytes as a byte-order mark and stored 616263, saying
// nothing. Export All Rows (CSV, no header line) of the statement, then the file read
// back into PostgreSQL through our import and through psql's \copy.
TEST_F(PostgresTransfer, AFirstValueThatBeginsWithUFEFFComesBackWithIt) {
    const QString back = table + u"_bom"_qs;
    exec(admin, QStringLiteral("CREATE TABLE %1 (v text, n int)").arg(back));
    CatalogRelation target;
    target.schemaName = u"public"_qs;
    target.name = back;
    QTemporaryDir sqliteDir;
    // Opening and closing the file creates the database, so that the session has something to
    // connect to. It lies in a directory of its own, apart from the exported file.
    closeConnection(openSQLite(sqliteDir.filePath(u"bom.sqlite"_qs)));
    auto sqlite = importSession(DatabaseEngine::sqlite, sqliteDir.filePath(u"bom.sqlite"_qs));
    struct Row {
        const char* name;
        std::shared_ptr<DatabaseSession> session;
        QString statement;
        SQLDialect dialect;
    };
    const Row rows[] = {
        {"PostgreSQL's COPY", session,
         u"select U&'\\FEFFabc' as v, 1 as n union all select "
         "'def', 2;"_qs,
         SQLDialect::postgres},
        {"the field rule (SQLite)", sqlite,
         u"select char(65279) || 'abc' as v, 1 as n union all select 'def', 2;"_qs,
         SQLDialect::sqlite},
    };
    const QString psql = env("VELTO_TEST_PG_BIN").value_or(u"/usr/bin"_qs) + u"/psql"_qs;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(u"bom.csv"_qs);
        ExportOptions csv(ExportFormat::csv);
        csv.dialect = row.dialect;
        // Without a header the value itself stands at the very start of the file, where its three
        // bytes would look like a byte-order mark.
        csv.header = false;
        TransferJob out;
        out.startExport(row.statement, std::nullopt, csv, path, row.session);
        ASSERT_TRUE(spinUntil([&out] { return !out.isRunning(); }));
        ASSERT_EQ(out.state().kind, TransferJob::State::Kind::finished)
            << out.state().message.toStdString();
        // The quote comes before the three bytes, so the file doesn't begin with them and a reader
        // takes them as part of the value. The literal is split after \xBF because "abc" are hex
        // digits and would be read into the escape.
        EXPECT_EQ(fileBytes(path), "\"\xEF\xBB\xBF"
                                   "abc\",1\ndef,2\n");

        exec(admin, QStringLiteral("TRUNCATE %1").arg(back));
        TransferJob in;
        in.startImport(path, CSVImportPlan{{u"v"_qs, u"n"_qs}, u',', false}, target,
                       CSVFieldFilter(u',', {0, 1}, 2), session, {});
        ASSERT_TRUE(spinUntil([&in] { return !in.isRunning(); }));
        EXPECT_EQ(in.state(), TransferJob::State::finished(2)) << in.state().message.toStdString();
        // Compares the stored bytes as hex, since U+FEFF is invisible and may be dropped on the
        // way to the screen: efbbbf and then 616263 for "abc".
        const QString stored =
            QStringLiteral("SELECT string_agg(encode(convert_to(v, 'UTF8'), 'hex'), ',' "
                           "ORDER BY n) FROM %1")
                .arg(back);
        EXPECT_EQ(scalar(admin, stored), u"efbbbf616263,646566"_qs);

        // A developer's machine may have no psql, and then this half is left out; in CI its
        // absence is a failure.
        if (!QFile::exists(psql)) {
            ASSERT_FALSE(inCI()) << "no psql at " << psql.toStdString();
            continue;
        }
        exec(admin, QStringLiteral("TRUNCATE %1").arg(back));
        QProcess copy;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"PGPASSWORD"_qs, env("VELTO_TEST_PG_PASSWORD").value_or(QString()));
        copy.setProcessEnvironment(environment);
        // -X skips the user's psqlrc, and ON_ERROR_STOP makes a failed copy show in the exit code.
        // The password travels in the environment, not in the arguments.
        copy.start(psql, {u"-X"_qs, u"-v"_qs, u"ON_ERROR_STOP=1"_qs, u"-h"_qs, profile.host,
                          u"-p"_qs, QString::number(profile.port), u"-U"_qs, profile.user, u"-d"_qs,
                          profile.database, u"-c"_qs,
                          QStringLiteral("\\copy %1 (v, n) from '%2' csv").arg(back, path)});
        ASSERT_TRUE(copy.waitForFinished(60000));
        EXPECT_EQ(copy.exitCode(), 0) << copy.readAllStandardError().toStdString();
        EXPECT_EQ(scalar(admin, stored), u"efbbbf616263,646566"_qs);
    }
    sqlite->disconnect();
    exec(admin, QStringLiteral("DROP TABLE %1").arg(back));
}

// Mended: the row importer said only "finished" while it replaced invalid UTF-8, dropped
// extra fields and filled short rows with NULL. It still does (PostgreSQL's COPY refuses
// such files instead), but the finished state counts each kind, with its first lines.
TEST(ImportChanges, TheFinishedStateCountsWhatChangedOnTheWayIn) {
    const QByteArray file = "id,name,n\n"
                            "1,ok,1\n"
                            "2,bad \xff utf,2\n"
                            "3,extra,3,surplus\n"
                            "4,short\n"
                            "5,\"two\nlines\",5\n"
                            "6,more,6,x\n";
    ImportChanges wanted;
    wanted.replaced.add(3);
    wanted.extraFields.add(4);
    wanted.extraFields.add(8);
    wanted.missingFields.add(5);
    EXPECT_EQ(wanted.summary(),
              u"1 value replaced (invalid UTF-8, line 3), 2 rows had extra fields, dropped (lines "
              "4, 8), 1 row had too few fields, filled with NULL (line 5)"_qs);
    const Targets targets{u"id"_qs, u"name"_qs, u"n"_qs};

    QTemporaryDir dir;
    {
        SCOPED_TRACE("SQLite");
        const QString path = dir.filePath(u"changes.sqlite"_qs);
        auto db = openSQLite(path);
        exec(db, u"CREATE TABLE t (id integer, name text, n integer)"_qs);
        closeConnection(db);
        auto session = importSession(DatabaseEngine::sqlite, path);
        ASSERT_EQ(session->state(), DatabaseSession::State::connected());
        const TransferJob::State end =
            importThroughJob(session, u"main"_qs, u"t"_qs, file, targets);
        // All six rows are stored; the changes ride along in the finished state and don't turn it
        // into a failure.
        EXPECT_EQ(end, TransferJob::State::finished(6, wanted)) << end.message.toStdString();
        EXPECT_EQ(end.changes.summary(), wanted.summary());
        session->disconnect();
    }

    VELTO_REQUIRE_CONNECTION(session, importSession(DatabaseEngine::mysql), "VELTO_TEST_MARIADB_*");
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    VELTO_REQUIRE_CONNECTION(admin, connectMariaDB(), "VELTO_TEST_MARIADB_*");
    const QString schema = *env("VELTO_TEST_MARIADB_DATABASE");
    const QString table = uniqueName(u"velto_changes"_qs).toLower();
    exec(admin, QStringLiteral("CREATE TABLE %1 (id int, name text, n int)").arg(table));
    {
        SCOPED_TRACE("MariaDB");
        const TransferJob::State end = importThroughJob(session, schema, table, file, targets);
        EXPECT_EQ(end, TransferJob::State::finished(6, wanted)) << end.message.toStdString();
        // The field missing from the short row arrived as NULL, not as 0 or an empty text.
        EXPECT_EQ(scalar(admin, QStringLiteral("SELECT n FROM %1 WHERE id = 4").arg(table)),
                  std::nullopt);
    }

    // MyISAM outside strict mode keeps a bad value as 0 (or cut) and only warns: the
    // warnings are read and counted with the lines of their rows.
    const QString myisam = table + u"_m"_qs;
    exec(admin, QStringLiteral("CREATE TABLE %1 (id int, n int) ENGINE=MyISAM").arg(myisam));
    // The setting below lasts for one connection, so it has to be made on the session's background
    // connection, which the import then uses.
    auto background = runTask(session->backgroundConnection(), 30s, "background");
    exec(background, u"SET SESSION sql_mode = ''"_qs);
    {
        SCOPED_TRACE("MyISAM, not strict");
        const TransferJob::State end = importThroughJob(
            session, schema, myisam, "id,n\n1,abc\n2,5\n3,7x\n", Targets{u"id"_qs, u"n"_qs});
        ASSERT_EQ(end.kind, TransferJob::State::Kind::finished) << end.message.toStdString();
        EXPECT_EQ(end.rows, 3);
        EXPECT_EQ(end.changes.warnings.count, 2);
        EXPECT_EQ(end.changes.warnings.lines, (QList<int64_t>{2, 4}));
        EXPECT_TRUE(end.changes.firstWarning.startsWith(u"Incorrect integer value: 'abc'"_qs))
            << end.changes.firstWarning.toStdString();
        EXPECT_TRUE(end.changes.summary().startsWith(
            u"2 server warnings (lines 2, 4: Incorrect integer value: 'abc'"_qs))
            << end.changes.summary().toStdString();
        EXPECT_EQ(scalar(admin, QStringLiteral("SELECT n FROM %1 WHERE id = 1").arg(myisam)),
                  u"0"_qs);
    }
    exec(admin, QStringLiteral("DROP TABLE %1, %2").arg(table, myisam));
    closeConnection(admin);
    session->disconnect();
}

namespace {

// One table on each engine that imports run into: n orders the rows, c0 to c3 take the
// file's first four columns.
class EveryEngine : public ::testing::Test {
protected:
    static constexpr int kColumns = 4;
    struct Engine {
        const char* name;
        std::shared_ptr<DatabaseSession> session;
        std::shared_ptr<DatabaseConnection> admin;
        CatalogRelation relation;
        QString bom; ///< the engine's expression for U+FEFF
    };

    // Goes through the engines one by one: makes the table with the engine's own numbering column,
    // connects a session, reloads its catalog and looks the table up. The engine is added to the
    // list last, so if a later one isn't configured, the cleanup still drops the tables of those
    // before it.
    void SetUp() override {
        table = uniqueName(u"velto_preview"_qs).toLower();
        const QString sqlitePath = dir.filePath(u"preview.sqlite"_qs);
        struct Setup {
            const char* name;
            DatabaseEngine engine;
            std::function<std::shared_ptr<DatabaseConnection>()> admin;
            QString serial;
            QString bom;
        };
        const Setup setups[] = {
            {"PostgreSQL", DatabaseEngine::postgres, [] { return connectPostgres(); },
             u"bigserial"_qs, u"U&'\\FEFF'"_qs},
            {"MariaDB", DatabaseEngine::mysql, [] { return connectMariaDB(); },
             u"bigint AUTO_INCREMENT PRIMARY KEY"_qs, u"_utf8mb4 0xEFBBBF"_qs},
            {"SQLite", DatabaseEngine::sqlite, [sqlitePath] { return openSQLite(sqlitePath); },
             u"integer PRIMARY KEY"_qs, u"char(65279)"_qs},
        };
        for (const Setup& setup : setups) {
            auto admin = setup.admin();
            if (!admin) {
                if (inCI()) {
                    FAIL() << setup.name << " is not configured: the test server did not start";
                }
                GTEST_SKIP() << setup.name << " is not configured; run scripts/test-servers start";
            }
            QString columns;
            for (int k = 0; k < kColumns; ++k) {
                columns += QStringLiteral(", c%1 text").arg(k);
            }
            exec(admin,
                 QStringLiteral("CREATE TABLE %1 (n %2%3)").arg(table, setup.serial, columns));
            auto session = importSession(setup.engine, sqlitePath);
            EXPECT_TRUE(session && session->state() == DatabaseSession::State::connected());
            runTask(session->reloadCatalog(), 60s, "reload");
            const QString schema = setup.engine == DatabaseEngine::postgres ? u"public"_qs
                                   : setup.engine == DatabaseEngine::sqlite
                                       ? u"main"_qs
                                       : *env("VELTO_TEST_MARIADB_DATABASE");
            const std::optional<CatalogRelation> relation =
                session->catalog()->relationNamed(schema, table);
            ASSERT_TRUE(relation) << setup.name;
            engines.push_back({setup.name, session, admin, *relation, setup.bom});
        }
    }
    void TearDown() override {
        for (Engine& e : engines) {
            exec(e.admin, QStringLiteral("DROP TABLE %1").arg(table));
            closeConnection(e.admin);
            e.session->disconnect();
        }
    }

    // Imports `file` as the import sheet does: the plan from the preview's columns (the
    // first four go into c0 to c3), the filter made for them.
    TransferJob::State importAsTheSheetDoes(Engine& e, const QByteArray& file, QChar delimiter,
                                            bool header, const CSVPreview& preview) {
        // DELETE leaves no rows from the file before. Gaps in the numbering do no harm, since n is
        // used just to order the rows.
        exec(e.admin, QStringLiteral("DELETE FROM %1").arg(table));
        const QString path = dir.filePath(u"in.csv"_qs);
        writeFile(path, file);
        const qsizetype columns = columnsOf(preview);
        CSVImportPlan plan{{}, delimiter, header};
        QSet<int> keep;
        // The plan needs an entry for each column of the file, also for those beyond the table's
        // four. These get no target and aren't in the kept set, so the filter drops them.
        for (int k = 0; k < columns; ++k) {
            plan.targets << (k < kColumns ? std::optional<QString>(QStringLiteral("c%1").arg(k))
                                          : std::nullopt);
            if (k < kColumns) {
                keep.insert(k);
            }
        }
        TransferJob job;
        job.startImport(path, plan, e.relation, CSVFieldFilter(delimiter, keep, int(columns)),
                        e.session, {});
        EXPECT_TRUE(spinUntil([&job] { return !job.isRunning(); }));
        return job.state();
    }

    // The rows stored, NULL as an empty text, U+FEFF spelt <bom> (readers drop it at a
    // value's start).
    QList<QStringList> stored(const Engine& e) {
        QStringList cells;
        for (int k = 0; k < kColumns; ++k) {
            // U+FEFF is spelt out by the server before the value is read, with the expression that
            // the engine's own SQL needs for that character.
            cells << QStringLiteral("replace(c%1, %2, '<bom>')").arg(k).arg(e.bom);
        }
        // Wraps the future in a coroutine task, which is what runTask takes. The future is passed
        // as a parameter, not captured, so it lives in the coroutine's frame after the lambda
        // object is gone.
        const PGStatementResult r = runTask(
            [](QFuture<PGStatementResult> f) -> QCoro::Task<PGStatementResult> {
                co_return co_await f;
            }(e.admin->query(QStringLiteral("SELECT %1 FROM %2 ORDER BY n")
                                                 .arg(cells.join(u", "_qs), table))),
            60s, "rows");
        QList<QStringList> rows;
        for (const PGResultRef& chunk : r.chunks) {
            for (int64_t i = 0; i < chunk->rowCount(); ++i) {
                QStringList row;
                for (int k = 0; k < kColumns; ++k) {
                    row << chunk->value(i, k).value_or(QString());
                }
                rows << row;
            }
        }
        return rows;
    }

    // The file's columns as the sheet counts them: the widest record of the preview.
    static qsizetype columnsOf(const CSVPreview& preview) {
        // A record may be wider than the first one, and its extra fields then count as columns of
        // the file.
        qsizetype columns = preview.header.size();
        for (const QStringList& row : preview.rows) {
            columns = std::max(columns, row.size());
        }
        return columns;
    }

    // The records of `preview` the import stores, as stored() spells them, for a plan of
    // `columns` columns.
    static QList<QStringList> shown(const CSVPreview& preview, bool header, qsizetype columns) {
        QList<QStringList> records = preview.rows;
        // Without a header line the first record is data and the import stores it too, so it goes
        // in front of the others.
        if (!header) {
            records.prepend(preview.first);
        }
        for (QStringList& record : records) {
            // The first resize cuts fields that the import would drop, the second fills short
            // records up to four. With three columns, "a,b" becomes a, b and two empty texts,
            // which is how stored() shows NULL.
            record.resize(
                std::min<qsizetype>(record.size(), std::min<qsizetype>(columns, kColumns)));
            record.resize(kColumns);
            record.replaceInStrings(QString(QChar(0xFEFF)), u"<bom>"_qs);
        }
        return records;
    }

    QString table;
    QTemporaryDir dir;
    std::vector<Engine> engines;
};

// The file spelt out, for a failure message.
std::string spelt(const QByteArray& bytes) {
    QByteArray out = bytes;
    // The backslash is replaced first; done later, it would double those that the other
    // replacements put in.
    out.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t");
    return out.toStdString();
}

// Rows as one text: fields between [ ], rows apart by spaces.
QString flat(const QList<QStringList>& rows) {
    QString out;
    for (const QStringList& row : rows) {
        out += u'(';
        for (const QString& field : row) {
            // The brackets make empty fields and blanks at the edges visible in a failure message.
            out += u'[' + QString::fromStdString(spelt(field.toUtf8())) + u']';
        }
        out += u')';
    }
    return out;
}

} // namespace

// The preview and the import read a file two ways: in 227 of 300 random files the rows the
// sheet showed were not the rows stored, on every engine. Random files of every delimiter,
// line end and troublesome character, header on and off, through the preview and then the
// import as the sheet starts it: wherever the import finishes, it stores the preview's
// records.
TEST_F(EveryEngine, TheImportStoresTheRecordsThePreviewShows) {
    // Pieces that readers tend to treat differently in an unquoted field: blanks, quotes in the
    // middle, PostgreSQL's "\." and "\N", and characters that some text functions take for white
    // space or a line end.
    const QByteArray inField[] = {
        "a",   "b c", " ",        "\"",           "\\.",          "\\N",
        "\v",  "\f",  "\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF", "x\"y\"",
        "\t ", "\\"};
    const QByteArray inQuotes[] = {"\"\"", "\n", "\r", "\r\n", "q", "\\.", " ", "\xC2\x85"};
    const QByteArray lineEnds[] = {"\n", "\r\n", "\r"};
    const char delimiters[] = {',', ';', '\t', '|'};
    // The issue's own files first: 12" x 4" board showed "12 x 4 board"; a U+0085 in the
    // first record gave two columns for three fields; a CR-only file was one header line.
    const struct {
        QByteArray file;
        bool header;
    } known[] = {
        {"id,v\n2,12\" x 4\" board\n", true},
        {"a\xC2\x85"
         "b,c,d\n1,2,3\n",
         false},
        {"c0,c1\r1,x\r2,y\r", true},
    };
    // A fixed seed, so each run makes the same files and a reported difference can be reproduced.
    QRandomGenerator random(110);
    constexpr int kFiles = 100;
    int finished = 0;
    QStringList differences;
    for (int round = 0; round < kFiles; ++round) {
        char d = delimiters[random.bounded(4)];
        bool header = random.bounded(2) == 1;
        // The known files take the place of the first random ones. The draws are made all the same
        // and their results replaced, further down for the content and the header.
        if (round < int(std::size(known))) {
            d = ',';
        }
        // About a third of the files mix their line ends, and the others use one kind throughout.
        const bool mixed = random.bounded(3) == 0;
        const QByteArray fileEnd = lineEnds[random.bounded(3)];
        QByteArray file = random.bounded(4) == 0 ? "\xEF\xBB\xBF" : "";
        const int records = random.bounded(1, 7);
        for (int r = 0; r < records; ++r) {
            const int fields = random.bounded(1, kColumns + 1);
            for (int f = 0; f < fields; ++f) {
                if (f > 0) {
                    file += d;
                }
                if (random.bounded(3) == 0) {
                    file += '"';
                    for (int k = random.bounded(4); k > 0; --k) {
                        // A delimiter inside quotes must not split the field, so one comes up in
                        // about a quarter of the draws. The bound of 8 is the length of inQuotes
                        // and has to follow it.
                        file +=
                            random.bounded(4) == 0 ? QByteArray(1, d) : inQuotes[random.bounded(8)];
                    }
                    // Now and then unclosed, or with text after the closing quote.
                    if (random.bounded(12) != 0) {
                        file += '"';
                    }
                    if (random.bounded(8) == 0) {
                        file += 'z';
                    }
                } else {
                    for (int k = random.bounded(3); k > 0; --k) {
                        file += inField[random.bounded(int(std::size(inField)))];
                    }
                }
            }
            // The last record goes without a line end in about a third of the files, since a
            // reader must not depend on one.
            if (r + 1 < records || random.bounded(3) != 0) {
                file += mixed ? lineEnds[random.bounded(3)] : fileEnd;
            }
            if (random.bounded(10) == 0) {
                file += mixed ? lineEnds[random.bounded(3)] : fileEnd; // a blank line
            }
        }
        if (round < int(std::size(known))) {
            file = known[round].file;
            header = known[round].header;
        }
        writeFile(dir.filePath(u"in.csv"_qs), file);
        // What the sheet shows, and the file read to its end the same way: where both have
        // one column or both more, blank lines go the same way in both, and every record
        // stored is the whole file's; else the stored rows begin with those shown.
        const CSVPreview preview = CSVPreview::read(dir.filePath(u"in.csv"_qs), QChar(d), 5);
        // The limit of 1,000 is far above the at most 7 records or so that a random file is built
        // from, so this is the file to its end.
        const CSVPreview whole = CSVPreview::parse(file, QChar(d), 1000);
        const qsizetype columns = columnsOf(preview);
        const bool everyRecord = (columns <= 1) == (columnsOf(whole) <= 1);
        // The number of columns comes from the short preview in both cases, because the plan of
        // the import is made from that. A wider record further down is cut to it.
        const QList<QStringList> wanted = shown(everyRecord ? whole : preview, header, columns);
        for (Engine& e : engines) {
            const TransferJob::State end = importAsTheSheetDoes(e, file, QChar(d), header, preview);
            // An engine may refuse a file, for instance for a quote that isn't closed. There is
            // then nothing stored to compare, and the check at the end makes sure that this isn't
            // the usual outcome.
            if (end.kind != TransferJob::State::Kind::finished) {
                continue;
            }
            ++finished;
            const QList<QStringList> rows = stored(e);
            // With every record known, the reported count has to agree as well as the rows.
            // Otherwise the stored rows have to begin with those shown, and what follows isn't
            // compared.
            if ((everyRecord ? rows != wanted || end.rows != wanted.size()
                             : rows.mid(0, wanted.size()) != wanted)) {
                differences << QStringLiteral("%1 %2 (header %3): stored %4, shown %5")
                                   .arg(QString::fromUtf8(e.name),
                                        QString::fromStdString(spelt(file)),
                                        header ? u"on"_qs : u"off"_qs, flat(rows))
                                   .arg(flat(wanted));
            }
        }
    }
    // 100 files on three engines give up to 300 imports. Without a lower bound the test would pass
    // even if each of them failed and nothing was compared.
    EXPECT_GT(finished, kFiles) << "most imports finish";
    std::cout << finished << " finished imports compared\n";
    EXPECT_TRUE(differences.isEmpty())
        << differences.size() << " of " << finished << " finished imports differ, first:\n"
        << differences.mid(0, 5).join(u'\n').toStdString();
}

// Two files that finished under a green tick with something else stored than the file
// holds: a CR-only file with a header ("CSV (Macintosh)") was read as one header line and
// imported 0 rows; a file that ends inside a quoted field stored the rest of the file as one
// value and said nothing of it.
TEST_F(EveryEngine, CROnlyLinesAndAnUnclosedQuoteAtTheEnd) {
    ImportChanges unclosed;
    unclosed.unclosedQuoteLine = 1;
    struct Row {
        const char* name;
        QByteArray file;
        bool header;
        int64_t rows;
        ImportChanges changes;
        QList<QStringList> stored;
    };
    // In the second file the quote before "b" isn't closed, so the line feeds and the comma after
    // it belong to the value. The result is one row of two fields, the second being everything up
    // to the end.
    const Row rows[] = {
        {"CR-only lines with a header",
         "c0,c1\r1,x\r2,y\r",
         true,
         2,
         {},
         {{u"1"_qs, u"x"_qs, {}, {}}, {u"2"_qs, u"y"_qs, {}, {}}}},
        {"an unclosed quote at the end",
         "a,\"b\nc,d\n",
         false,
         1,
         unclosed,
         {{u"a"_qs, u"b\nc,d\n"_qs, {}, {}}}},
    };
    EXPECT_EQ(unclosed.summary(), u"the file ended inside the quoted field that begins on line "
                                  "1: its value runs to the end of the file"_qs);
    for (Engine& e : engines) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(e.name) + ", " + row.name);
            // No delimiter is given, so the preview has to find it from the file, and the import
            // then uses the one it found.
            const CSVPreview preview = CSVPreview::parse(row.file, std::nullopt, 5);
            EXPECT_EQ(preview.header.size(), 2);
            const TransferJob::State end =
                importAsTheSheetDoes(e, row.file, preview.delimiter, row.header, preview);
            // The unclosed quote doesn't fail the import; it is noted in the changes of the
            // finished state.
            EXPECT_EQ(end, TransferJob::State::finished(row.rows, row.changes))
                << end.message.toStdString() << end.changes.summary().toStdString();
            EXPECT_EQ(stored(e), row.stored);
        }
    }
}

// The preview read one 64 KiB block: a first record longer than that came out cut at the
// block's end, the sheet showed 2 columns, the third couldn't be mapped and the import
// dropped it ("2 rows had extra fields, dropped (lines 1, 2)"). The preview reads on to the
// end of the records it shows, and the import stores all three columns.
TEST_F(EveryEngine, AFirstRecordLongerThanABlockShowsEveryColumn) {
    // 65,530 bytes: the record passes the block's end, and MariaDB's text still holds it.
    const QString longField(65530, u'x');
    // Three bytes stand before the long text, so its closing quote is at offset 65,533, the comma
    // at 65,534, the "c" at 65,535 and the line feed at 65,536, the first byte after a 64 KiB
    // block. The record therefore can't be complete within one block.
    const QByteArray file = "a,\"" + longField.toLatin1() + "\",c\n1,2,3\n";
    const QString path = dir.filePath(u"long.csv"_qs);
    writeFile(path, file);
    const CSVPreview preview = CSVPreview::read(path, std::nullopt, 5);
    // The first field of this check is the short "a", and the last the "c" after the long one:
    // both ends of the record must be there and the middle uncut.
    EXPECT_EQ(preview.first, (QStringList{u"a"_qs, longField, u"c"_qs}));
    EXPECT_EQ(preview.rows, (QList<QStringList>{{u"1"_qs, u"2"_qs, u"3"_qs}}));
    for (Engine& e : engines) {
        SCOPED_TRACE(e.name);
        // The columns of the plan come from this preview, so a third field it didn't show would
        // have no target and be dropped.
        const TransferJob::State end = importAsTheSheetDoes(e, file, u',', false, preview);
        EXPECT_EQ(end, TransferJob::State::finished(2))
            << end.message.toStdString() << end.changes.summary().toStdString();
        // The file has three columns and the table four, so the last one stays NULL and reads as
        // an empty text.
        EXPECT_EQ(stored(e), (QList<QStringList>{{u"a"_qs, longField, u"c"_qs, {}},
                                                 {u"1"_qs, u"2"_qs, u"3"_qs, {}}}));
    }
}
