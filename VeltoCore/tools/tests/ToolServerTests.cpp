// pg_dump, pg_restore and psql themselves against the PostgreSQL test server: the three
// formats, the archive summary, both restore roads, the header filter on a real server
// that knows no transaction_timeout, a truncated archive, and a dump through the tunnel.

#include "ClientCore/PGError.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "VeltoCore/tools/ArchiveSummary.h"
#include "VeltoCore/tools/PGTools.h"
#include "VeltoCore/tools/UnfinishedBackups.h"
#include "testsupport/ChildRun.h"
#include "testsupport/RunTask.h"
#include "testsupport/SSHTestHome.h"
#include "testsupport/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Runs the PostgreSQL client programs for real, so each test needs a reachable server and the
// three tools on PATH. SetUp settles both before a test body starts. A test builds its data with
// sql, which starts psql directly and so doesn't lean on the code under test, then calls PGTools
// through outcome, which turns a thrown PGError into a value to check. Files go into a temporary
// folder of the test's own.
class RealTools : public ::testing::Test {
protected:
    void SetUp() override {
        auto pg = postgresServer();
        if (!pg) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
        }
        server = *pg;
        // A missing server skips the test on a developer's machine, but missing tools fail it
        // everywhere. Either way GoogleTest doesn't run the body, so the tests can use `server`
        // without checking it.
        if (!PGTools::isAvailable()) {
            FAIL() << "pg_dump, pg_restore and psql are not on PATH (postgresql-client)";
        }
    }

    // Runs statements with psql as the test user, for fixtures and checks only.
    QString sql(const QString& database, const QString& statements) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // By the environment, psql gets the password without a prompt and without it showing in
        // the argument list.
        if (server.config.password) {
            env.insert("PGPASSWORD", *server.config.password);
        }
        p.setProcessEnvironment(env);
        // -X keeps a user's psqlrc out of it, and -At prints bare values, so a count comes back as
        // "500" with no header or frame.
        p.start("psql", {"-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", server.profile.host, "-p",
                         QString::number(server.profile.port), "-U", server.profile.user, "-d",
                         database, "-c", statements});
        // EXPECT and not ASSERT: GoogleTest's ASSERT macros return nothing, so they don't compile
        // in a function that returns a value.
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // Two calls, because psql sends one -c string as one implicit transaction, and neither DROP
    // DATABASE nor CREATE DATABASE may run inside one. Both go through the profile's database, as
    // a session can't drop the database it is connected to.
    void freshDatabase(const QString& name) {
        sql(server.profile.database, QString("DROP DATABASE IF EXISTS \"%1\"").arg(name));
        sql(server.profile.database, QString("CREATE DATABASE \"%1\"").arg(name));
    }
    // Changes a copy of the configuration, so `server` still points at the shared database for the
    // next call. The password travels beside the connection text as a field of its own.
    PGToolConnection connectionTo(const QString& database, const QString& word) {
        PGConnectionConfig config = server.config;
        config.database = database;
        return PGToolConnection{config.conninfoText("Velto " + word), config.password};
    }
    // Empty means the task finished, so ASSERT_FALSE(outcome(...)) reads as "it succeeded". Only
    // PGError is caught: another exception type escapes and fails the test.
    static std::optional<PGError> outcome(QCoro::Task<void> task) {
        try {
            runTask(std::move(task), 120s);
            return std::nullopt;
        } catch (const PGError& e) {
            return e;
        }
    }

    PostgresServer server;
    // GoogleTest builds a new fixture for each test, so the folder starts empty. The tests that
    // list its files to prove nothing was left behind rest on that.
    QTemporaryDir dir;
};

} // namespace

// Dumps one database in three formats and restores each dump twice, six restores in all. The
// version handed to restore only picks the road: both roads end at the same server, whatever
// number is passed.
TEST_F(RealTools, DumpsListsAndRestoresByBothRoads) {
    freshDatabase("shop");
    sql("shop", "CREATE TABLE orders (id int PRIMARY KEY, item text);"
                "INSERT INTO orders SELECT g, 'item ' || g FROM generate_series(1, 500) g;"
                "CREATE SCHEMA sales; CREATE TABLE sales.leads (name text);");
    const struct {
        BackupOptions::Format format;
        BackupFileKind kind;
    } formats[] = {{BackupOptions::Format::custom, BackupFileKind::custom},
                   {BackupOptions::Format::plain, BackupFileKind::plain},
                   {BackupOptions::Format::tar, BackupFileKind::tar}};
    for (const auto& f : formats) {
        SCOPED_TRACE(BackupOptions::rawValue(f.format).toStdString());
        BackupOptions options;
        options.format = f.format;
        const QString path = dir.filePath("shop." + BackupOptions::fileExtension(f.format));
        QStringList progress;
        ASSERT_FALSE(outcome(PGTools::dump(
            options, path, connectionTo("shop", "backup"), [&](const QString& l) { progress << l; },
            nullptr)));
        EXPECT_EQ(BackupFileKinds::detect(path), f.kind);
        // pg_dump's own messages must reach the progress callback line by line, while the dump's
        // content goes to the file.
        EXPECT_FALSE(progress
                         .filter(QRegularExpression("^pg_dump: dumping contents of table "
                                                    "\"public.orders\""))
                         .isEmpty());

        // Into a fresh database through psql, as for a server below 17 (the archive
        // converted by pg_restore --file=-), then by the road of 17 and later.
        const struct {
            int64_t version;
            const char* database;
        } roads[] = {{150004, "shop_restored"}, {170002, "shop_restored17"}};
        for (const auto& road : roads) {
            SCOPED_TRACE(road.version);
            // Made anew for each format, so the 500 rows counted below can only come from this
            // restore and not from the format before.
            freshDatabase(road.database);
            QStringList lines;
            ASSERT_FALSE(outcome(PGTools::restore(
                path, f.kind, RestoreOptions(), connectionTo(road.database, "restore"),
                road.version, [&](const QString& l) { lines << l; }, nullptr)));
            EXPECT_EQ(sql(road.database, "SELECT count(*) FROM orders"), "500");
            // Zero rows still proves something: without the schema or the table psql would exit
            // with an error, and sql checks the exit code.
            EXPECT_EQ(sql(road.database, "SELECT count(*) FROM sales.leads"), "0");
            // Lines from pg_restore are expected just where it talks to the database itself: a
            // custom or tar archive at 170002. The same archive at 150004 goes through psql, and a
            // plain script does so at both versions. The comparison works both ways, so pg_restore
            // lines on the wrong road fail too.
            const bool straight = road.version >= 170000 && f.kind != BackupFileKind::plain;
            EXPECT_EQ(!lines.filter(QRegularExpression("^pg_restore: ")).isEmpty(), straight);
        }
    }
    const auto summary = runTask(ArchiveSummary::archiveSummary(dir.filePath("shop.dump")), 60s);
    ASSERT_TRUE(summary);
    // The time, the minor version and the item count differ from run to run and are matched by
    // shape only. The major version is fixed, so this needs a test server of version 15.
    EXPECT_TRUE(QRegularExpression("^From shop · made \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "
                                   "UTC · PostgreSQL 15\\.\\d+ · \\d+ items$")
                    .match(*summary)
                    .hasMatch())
        << summary->toStdString();
}

TEST_F(RealTools, TheTimeoutSettingSplitAcrossTheReadBoundaryNeverReachesAnOlderServer) {
    // PostgreSQL 15 refuses "SET transaction_timeout = 0;", and psql stops at it.
    const QString database = uniqueName("header");
    freshDatabase(database);
    // Puts the setting across byte 65536. The comment line takes 3 + 65523 + 1 = 65527 bytes,
    // which leaves 9 before the boundary: a first read of 65536 bytes ends in "SET trans" and the
    // next begins with "action_timeout". A filter that looked at each read alone would miss it.
    QByteArray script = "-- " + QByteArray(65536 - 3 - 10, 'x') + "\n" +
                        "SET transaction_timeout = 0;\n" +
                        "\\restrict abc\nSET statement_timeout = 0;\n"
                        "CREATE TABLE fixture (id int);\nINSERT INTO fixture VALUES (1);\n";
    const QString path = dir.filePath("header.sql");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(script);
    f.close();
    EXPECT_FALSE(outcome(PGTools::restore(path, BackupFileKind::plain, RestoreOptions(),
                                          connectionTo(database, "restore"), 150004, {}, nullptr)));
    EXPECT_EQ(sql(database, "SELECT count(*) FROM fixture"), "1");
    // By the road of 17 the file goes to psql as it stands, and the old server refuses it.
    const auto error =
        outcome(PGTools::restore(path, BackupFileKind::plain, RestoreOptions(),
                                 connectionTo(database, "restore"), 170000, {}, nullptr));
    ASSERT_TRUE(error);
    // The setting stands before CREATE TABLE in the script, so the refusal is about the setting
    // and not about the fixture table that the first restore already made.
    EXPECT_TRUE(error->message.contains("transaction_timeout")) << error->message.toStdString();
    sql(server.profile.database, QString("DROP DATABASE \"%1\"").arg(database));
}

// A plain script with "\\! touch x" after a CREATE TABLE restored "OK", and the command ran
// as the user. psql now runs every script restricted, on both roads.
TEST_F(RealTools, APlainScriptsMetaCommandsAreRefusedAndRunNothing) {
    // Exists only if a command from a script really ran.
    const QString mark = dir.filePath("ran");
    const QString included = dir.filePath("included.sql");
    {
        QFile f(included);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(("CREATE TABLE included_t (id int);\n\\! touch " + mark + "\n").toUtf8());
    }
    struct Row {
        const char* name;
        QString line;
    };
    const Row rows[] = {
        {"shell escape", "\\! touch " + mark},
        {"output to a pipe", "\\o |touch " + mark},
        {"copy to a program", "\\copy (SELECT 1) TO PROGRAM 'touch " + mark + "'"},
        {"environment", "\\setenv PAGER 'touch " + mark + "'"},
        {"include", "\\i " + included},
        {"unrestrict with the script's own key", "\\unrestrict K1\n\\! touch " + mark},
        {"after SQL on the same line", "SELECT 1 \\! touch " + mark},
    };
    const QString database = uniqueName("meta");
    freshDatabase(database);
    for (const int64_t version : {int64_t(150004), int64_t(170000)}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + " at " + std::to_string(version));
            const QString path = dir.filePath("hostile.sql");
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            // The line under test stands between two tables: `victim` shows whether earlier work
            // was kept, `after_it` whether psql went on past the refusal.
            f.write(("--\n\\restrict K1\n\nCREATE TABLE victim (id int);\n" + row.line +
                     "\nCREATE TABLE after_it (id int);\n\\unrestrict K1\n")
                        .toUtf8());
            f.close();
            const auto error =
                outcome(PGTools::restore(path, BackupFileKind::plain, RestoreOptions(),
                                         connectionTo(database, "restore"), version, {}, nullptr));
            ASSERT_TRUE(error);
            EXPECT_EQ(error->kind, PGError::Kind::server);
            EXPECT_TRUE(error->message.contains("backslash commands are restricted"))
                << error->message.toStdString();
            EXPECT_FALSE(QFile::exists(mark));
            // All or nothing: the table before the refusal is gone with it.
            EXPECT_EQ(sql(database, "SELECT count(*) FROM pg_class WHERE relname IN "
                                    "('victim', 'after_it', 'included_t')"),
                      "0");
        }
    }
    sql(server.profile.database, QString("DROP DATABASE \"%1\"").arg(database));
}

// psql's error named line 3 for line 2 of a script without a "\\restrict" line: our own
// restriction took a line of its own. Every error names the file's own line now, with the
// script's restrict line, without it, and with the timeout setting taken out.
TEST_F(RealTools, RestoreErrorsNameTheScriptsOwnLines) {
    struct Row {
        const char* name;
        QByteArray script;
        int64_t version;
        const char* line;
    };
    const Row rows[] = {
        {"no restrict of its own", "CREATE TABLE fine (id int);\nSELEC 1;\n", 170000,
         "psql:<stdin>:2: ERROR:  syntax error at or near \"SELEC\""},
        {"on the first line", "SELEC 1;\n", 150004, "psql:<stdin>:1: ERROR:  syntax error"},
        {"its own restrict line, as pg_dump writes it",
         "--\n-- PostgreSQL database dump\n--\n\n\\restrict K1\n\nSET statement_timeout = "
         "0;\nSELEC 1;\n\n\\unrestrict K1\n",
         150004, "psql:<stdin>:8: ERROR:  syntax error"},
        {"the timeout setting taken out",
         "SET statement_timeout = 0;\nSET transaction_timeout = 0;\nSET lock_timeout = 0;\n"
         "CREATE TABLE fine (id int);\nSELEC 1;\n",
         150004, "psql:<stdin>:5: ERROR:  syntax error"},
    };
    const QString database = uniqueName("lines");
    freshDatabase(database);
    const QString path = dir.filePath("lines.sql");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(row.script);
        f.close();
        const auto error =
            outcome(PGTools::restore(path, BackupFileKind::plain, RestoreOptions(),
                                     connectionTo(database, "restore"), row.version, {}, nullptr));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind, PGError::Kind::server);
        // Only the start is compared, since psql may add the statement and a position marker after
        // it.
        EXPECT_TRUE(error->message.startsWith(row.line)) << error->message.toStdString();
    }
    sql(server.profile.database, QString("DROP DATABASE \"%1\"").arg(database));
}

// psql cut the line at a NUL byte and joined the next to it, so CREATE TABLE after_nul went
// missing unseen (behind the comment) and the restore finished. Not a statement runs now,
// outside one transaction too.
TEST_F(RealTools, AScriptWithANulByteRestoresNothing) {
    const QString database = uniqueName("nul");
    freshDatabase(database);
    const QString path = dir.filePath("nul.sql");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray("CREATE TABLE before_nul (id int);\n-- note\0\nCREATE TABLE after_nul (id "
                       "int);\n",
                       76));
    f.close();
    RestoreOptions apart;
    // In a single transaction a rollback would hide that before_nul had been created. Without one,
    // a count of 0 shows that no statement was run at all.
    apart.singleTransaction = false;
    for (const int64_t version : {int64_t(150004), int64_t(170000)}) {
        SCOPED_TRACE(version);
        const auto error =
            outcome(PGTools::restore(path, BackupFileKind::plain, apart,
                                     connectionTo(database, "restore"), version, {}, nullptr));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, "“nul.sql” has a NUL byte at line 2, column 8, where psql "
                                  "would cut the line short. Nothing was run.");
        EXPECT_EQ(sql(database, "SELECT count(*) FROM pg_class WHERE relname IN "
                                "('before_nul', 'after_nul')"),
                  "0");
    }
    sql(server.profile.database, QString("DROP DATABASE \"%1\"").arg(database));
}

TEST_F(RealTools, ATruncatedArchiveCannotBeReadOrRestored) {
    freshDatabase("shop_trunc");
    sql("shop_trunc", "CREATE TABLE t AS SELECT g FROM generate_series(1, 100) g");
    const QString whole = dir.filePath("whole.dump");
    ASSERT_FALSE(outcome(
        PGTools::dump(BackupOptions(), whole, connectionTo("shop_trunc", "backup"), {}, nullptr)));
    QFile in(whole);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QString cut = dir.filePath("cut.dump");
    QFile out(cut);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    // Forty bytes keep the mark at the start by which a custom archive is known, but not its list
    // of contents. So the file still passes for an archive and the failure comes only when it is
    // read.
    out.write(in.read(40));
    out.close();
    EXPECT_EQ(BackupFileKinds::detect(cut), BackupFileKind::custom);
    // The summary reports an unreadable archive as a sentence to show, where restore reports it as
    // an error.
    EXPECT_EQ(runTask(ArchiveSummary::archiveSummary(cut), 60s), "This archive couldn’t be read.");
    const auto error =
        outcome(PGTools::restore(cut, BackupFileKind::custom, RestoreOptions(),
                                 connectionTo("shop_trunc", "restore"), 150004, {}, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PGError::Kind::server);
    // The error must carry pg_restore's own reason without the program's name in front, and not
    // the bare fallback sentence, which would tell the user nothing.
    EXPECT_FALSE(error->message.startsWith("pg_restore: ")) << error->message.toStdString();
    EXPECT_NE(error->message, "pg_restore failed.");
}

TEST_F(RealTools, AStoppedDumpKeepsNothing) {
    freshDatabase("shop_stop");
    // Enough rows that pg_dump is still at work when its first progress line asks for the stop.
    sql("shop_stop",
        "CREATE TABLE big AS SELECT g, md5(g::text) m FROM generate_series(1, 300000) g");
    const QString path = dir.filePath("stopped.dump");
    auto stop = std::make_shared<ToolStop>();
    QObject::connect(stop.get(), &QObject::destroyed, [] {});
    bool stopped = false;
    const auto error = outcome(PGTools::dump(
        BackupOptions(), path, connectionTo("shop_stop", "backup"),
        [&](const QString&) {
            // The callback runs for each line of progress, and more lines may come before the tool
            // has ended, so the flag asks for the stop just once.
            if (!stopped) {
                stopped = true;
                stop->stop();
            }
        },
        stop));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Stopped");
    // Hidden files count as well, because an unfinished backup is written under a hidden name
    // beside the chosen one.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// One body plays two parts, in two processes. The parent starts this test again with
// VELTO_TEST_KILLED_BACKUP set, and that child acts as the app. It returns before freshDatabase,
// so it doesn't drop the database its parent prepared.
TEST_F(RealTools, ABackupKilledWhileItRanLeavesNothingAfterTheNextLaunch) {
    // A crash during a backup left a hidden 0-byte ".killed.dump.yomlMH" beside the chosen
    // name for good, and nothing ever said the backup didn't finish.
    if (!qEnvironmentVariableIsEmpty("VELTO_TEST_KILLED_BACKUP")) {
        // The app: its backup waits behind the parent's lock until it is killed.
        const QStringList places = qEnvironmentVariable("VELTO_TEST_KILLED_BACKUP").split('|');
        UnfinishedBackups::setFolder(places.value(1));
        try {
            runTask(PGTools::dump(BackupOptions(), places.value(0),
                                  connectionTo("shop_killed", "backup"), {}, nullptr),
                    300s);
        } catch (...) {
        }
        return;
    }
    freshDatabase("shop_killed");
    sql("shop_killed", "CREATE TABLE orders (id int PRIMARY KEY)");
    PGConnectionConfig config = server.config;
    config.database = "shop_killed";
    auto locker = await(PGConnection::connect(config, 10s, "backup-test-lock"), "lock");
    // pg_dump takes an ACCESS SHARE lock on the tables it reads, which ACCESS EXCLUSIVE holds off
    // until the transaction ends. The backup therefore can't finish before the kill, as long as
    // `locker` stays open.
    await(locker->queryAll("BEGIN; LOCK TABLE orders IN ACCESS EXCLUSIVE MODE"), "lock");

    const QString destination = dir.filePath("killed.dump");
    const QString records = dir.filePath("records");
    std::unique_ptr<QProcess> app =
        startThisTestInAChild("VELTO_TEST_KILLED_BACKUP", destination + "|" + records);
    ASSERT_TRUE(app->waitForStarted(10000));
    // Matches the finished name as well as the hidden one, so a count of 1 isn't enough by itself:
    // isPartialName tells below which of the two it is.
    const auto partials = [&] {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("killed.dump");
    };
    QElapsedTimer clock;
    clock.start();
    while (partials().isEmpty() && clock.elapsed() < 30000) {
        QThread::msleep(50);
    }
    ASSERT_EQ(partials().size(), 1) << app->readAll().toStdString();
    QThread::msleep(300); // pg_dump is on its way to the locked table
    ::kill(pid_t(app->processId()), SIGKILL);
    ASSERT_TRUE(app->waitForFinished(10000));
    // SIGKILL gives a process no chance to clean up. The leftover has to be there still, or the
    // sweep below would prove nothing.
    ASSERT_EQ(partials().size(), 1) << "what the killed backup left";
    EXPECT_TRUE(UnfinishedBackups::isPartialName(partials().first(), "killed.dump"))
        << partials().first().toStdString();

    // The next launch.
    UnfinishedBackups::setFolder(records);
    // The sweep names the file the user chose and not the hidden partial it removes. The record
    // goes too, so a second sweep has nothing to report.
    EXPECT_EQ(UnfinishedBackups::sweep(), QStringList{destination});
    EXPECT_TRUE(partials().isEmpty()) << partials().join(", ").toStdString();
    EXPECT_TRUE(QDir(records).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(UnfinishedBackups::sweep().isEmpty()) << "said once";
    // The folder outlives this test within the process, while the path in it goes away with `dir`,
    // so it is unset for the tests that follow.
    UnfinishedBackups::setFolder(std::nullopt);
    await(locker->close());
}

TEST_F(RealTools, ADumpGoesThroughTheSessionsTunnel) {
    const QString sshHost = qEnvironmentVariable("VELTO_TEST_SSH_HOST");
    const QString sshPort = qEnvironmentVariable("VELTO_TEST_SSH_PORT");
    const QString hostKey = qEnvironmentVariable("VELTO_TEST_SSH_HOST_KEY");
    const QString sshUser = qEnvironmentVariable("VELTO_TEST_SSH_PASSWORD_USER");
    const QString sshPassword = qEnvironmentVariable("VELTO_TEST_SSH_PASSWORD");
    if (sshHost.isEmpty() || sshPort.isEmpty() || hostKey.isEmpty() || sshUser.isEmpty()) {
        if (inCI()) {
            FAIL() << "the sshd test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_SSH_* is not set";
    }
    SSHTestHome home(sshHost, sshPort, hostKey);
    ASSERT_TRUE(home.isValid());
    AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));
    // A database of its own: other tests create and drop tables in the shared one while
    // pg_dump reads its catalog.
    freshDatabase("tunnel_shop");
    sql("tunnel_shop", "CREATE TABLE orders (id int PRIMARY KEY, item text)");
    ConnectionProfile profile = server.profile;
    // With a tunnel the database host is reached from the SSH server's end, so this address means
    // the machine sshd runs on.
    profile.host = "127.0.0.1";
    profile.database = "tunnel_shop";
    profile.ssh = SSHTunnelConfig{sshHost, sshPort.toInt(), sshUser, std::nullopt, false};
    auto s = DatabaseSession::create(profile, profile.pgConfig(server.config.password, {}));
    // The answer is queued, so answerPrompt runs after the signal has returned and not in the
    // middle of the session's own change. The signal tells of a change only, hence the check that
    // there is a question. A plain pointer is captured because the connection belongs to the
    // session and ends with it.
    QObject::connect(s.get(), &DatabaseSession::sshQuestionChanged, s.get(),
                     [raw = s.get(), sshPassword] {
                         if (raw->sshQuestion()) {
                             QMetaObject::invokeMethod(
                                 raw, [raw, sshPassword] { raw->answerPrompt(sshPassword, false); },
                                 Qt::QueuedConnection);
                         }
                     });
    runTask(s->connect(), 90s, "connect through sshd");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    const auto tool = s->toolConnection("backup");
    ASSERT_TRUE(tool);
    ASSERT_TRUE(s->tunnel());
    // The tool must be given the tunnel's local port. Without this check a dump that went straight
    // to the server would pass as well.
    EXPECT_TRUE(
        tool->connectionString.contains(QString("port='%1'").arg(s->tunnel()->localPort())));
    BackupOptions options;
    options.contents = BackupOptions::Contents::schemaOnly;
    const QString path = dir.filePath("tunnel.dump");
    const auto failed = outcome(PGTools::dump(options, path, *tool, {}, nullptr));
    // The message after << is evaluated only when the check fails, that is when `failed` holds an
    // error, so the empty optional isn't read on success.
    EXPECT_FALSE(failed) << failed->message.toStdString();
    EXPECT_EQ(BackupFileKinds::detect(path), BackupFileKind::custom);
    s->disconnect();
}

TEST_F(RealTools, AToolEndsWithTheProcessThatStartedItWhenThatIsKilled) {
    // A kill -9 of the app left its children running, re-parented to init.
    const QString mark = QStringLiteral("velto-tool-child-%1").arg(::getpid());
    if (!qEnvironmentVariableIsEmpty("VELTO_TEST_TOOL_CHILD")) {
        const QString name = qEnvironmentVariable("VELTO_TEST_TOOL_CHILD");
        try {
            // The SQL comment does nothing on the server: it carries the mark into psql's command
            // line, where /proc shows it. The sleep of 120 seconds outlasts the search and the
            // wait below, so psql can't be gone merely because it had finished.
            runTask(PGTools::run(
                        PGTool::psql,
                        {"-X", "-c", QStringLiteral("SELECT pg_sleep(120) /* %1 */").arg(name)},
                        connectionTo(server.profile.database, "psql"), std::nullopt, {}, nullptr),
                    300s);
        } catch (...) {
        }
        return;
    }
    std::unique_ptr<QProcess> child = startThisTestInAChild("VELTO_TEST_TOOL_CHILD", mark);
    ASSERT_TRUE(child->waitForStarted(10000));
    const pid_t childPID = pid_t(child->processId());
    // psql, started by the child, found by the mark in its command line.
    pid_t psql = -1;
    QElapsedTimer clock;
    clock.start();
    while (psql < 0 && clock.elapsed() < 30000) {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
            QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
            // /proc also lists folders that aren't processes, and a process can end between the
            // listing and the open. Both are passed over.
            if (!cmdline.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly)) {
                continue;
            }
            const QByteArray s = stat.readAll();
            // The program name in parentheses may itself hold spaces or a ")", so the fields are
            // counted from after the last one. "812 (psql) S 790 ..." gives "S" as field 0 and the
            // parent's id 790 as field 1.
            const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
            if (fields.value(1).toInt() == childPID && cmdline.readAll().contains(mark.toUtf8())) {
                psql = pid_t(entry.toInt());
            }
        }
        QThread::msleep(50);
    }
    ASSERT_GT(psql, 0) << "psql never started: " << child->readAll().toStdString();
    ::kill(childPID, SIGKILL);
    ASSERT_TRUE(child->waitForFinished(10000));
    // A process that has ended but hasn't been collected by its new parent keeps its /proc entry
    // in state Z, so a zombie counts as gone.
    const auto gone = [psql] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(psql));
        if (!stat.open(QIODevice::ReadOnly)) {
            return true;
        }
        const QByteArray s = stat.readAll();
        const qsizetype at = s.lastIndexOf(')') + 2;
        // If the process ends between open and read, the text can be empty: lastIndexOf gives -1,
        // `at` becomes 1, and the state falls back to 'X', which is gone.
        const char state = at > 1 && at < s.size() ? s[at] : 'X';
        return state == 'Z' || state == 'X';
    };
    clock.restart();
    // Two seconds leave the kernel time to end psql, yet stay far below the 120 it would sleep if
    // it lived on.
    while (!gone() && clock.elapsed() < 2000) {
        QThread::msleep(20);
    }
    EXPECT_TRUE(gone()) << "psql outlived the process that started it";
    // On failure psql would go on sleeping after the test, so it is ended here.
    if (!gone()) {
        ::kill(psql, SIGKILL);
    }
}
