// The runner against fake programs: shell scripts that record their arguments and
// environment, write chosen standard-error lines and end with a chosen status or signal.

#include "ClientCore/PGError.h"
#include "VeltoCore/tools/PGTools.h"
#include "testsupport/RunTask.h"
#include "testsupport/TrapFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace velto;
using namespace std::chrono_literals;
using velto::test::runTask;

namespace {

// Stands in for each tool: the name it was started under picks its record file, so pg_dump writes
// record.pg_dump. The record comes first, before output, sleep or signal, so it survives however
// the run ends. An interrupted wait is taken up again, so a signal ends the script only through
// its trap or default action. FAKE_KILL first restores the default action, which makes the script
// die by the signal instead of exiting.
const char* const kFake = R"SH(#!/bin/bash
out="$FAKE_OUT.$(basename "$0")"
if [ "$(basename "$0")" = psql ] && [ -n "$FAKE_PSQL_SLEEP" ]; then
  FAKE_SLEEP=$FAKE_PSQL_SLEEP FAKE_EXIT=0 FAKE_STDERR=
fi
{ printf 'ARG:%s\n' "$@"; env | sed 's/^/ENV:/'; } > "$out"
if [ -n "$FAKE_STDERR" ]; then printf '%b' "$FAKE_STDERR" >&2; fi
if [ -n "$FAKE_STDOUT" ]; then printf '%b' "$FAKE_STDOUT"; fi
# Only psql reads a script: a converter writing its empty stdin there too would race it.
if [ -n "$FAKE_STDIN" ] && [ "$(basename "$0")" = psql ]; then cat > "$FAKE_STDIN"; fi
case "$FAKE_ON_INT" in
  exit0) trap 'exit 0' INT ;;
  exit1) trap 'exit 1' INT ;;
  ignore) trap '' INT ;;
esac
if [ "$FAKE_ON_TERM" = ignore ]; then trap '' TERM; fi
if [ -n "$FAKE_SLEEP" ]; then
  sleep "$FAKE_SLEEP" &
  if [ -n "$FAKE_PIDS" ]; then echo $! > "$FAKE_PIDS"; fi
  while ! wait $!; do :; done
fi
if [ -n "$FAKE_KILL" ]; then trap - "$FAKE_KILL"; kill -"$FAKE_KILL" $$; fi
exit "${FAKE_EXIT:-0}"
)SH";

// Tests steer the fakes through FAKE_ variables in this process's environment, which the started
// tools inherit, and read back what they recorded. GoogleTest builds a new fixture for each test,
// so both temporary directories start empty and no record comes from an earlier test.
class FakeTools : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tools.isValid());
        // The same script goes under each tool's file name; it tells them apart by its own
        // basename.
        for (PGTool tool : PGTools::allTools) {
            QFile f(tools.filePath(PGTools::rawValue(tool)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(kFake);
            // Closing flushes the script and must come before any run: Linux refuses to execute a
            // file that is still open for writing.
            f.close();
            // A newly created file has no execute permission, so without this the fakes could not
            // be started.
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        PGTools::setToolsDirectory(tools.path());
        // With the search left on, a PostgreSQL tool installed on the machine could stand in for a
        // fake that a test removed.
        PGTools::setSearchesPath(false);
        set("FAKE_OUT", work.filePath("record"));
        // Values inherited from the shell that started the tests would change how the fakes
        // behave.
        for (const char* name :
             {"FAKE_STDERR", "FAKE_STDOUT", "FAKE_STDIN", "FAKE_ON_INT", "FAKE_ON_TERM",
              "FAKE_PIDS", "FAKE_SLEEP", "FAKE_KILL", "FAKE_EXIT", "FAKE_PSQL_SLEEP"}) {
            qunsetenv(name);
        }
    }
    // The tool directory, the search setting and the environment belong to the whole process, so
    // they would otherwise reach the next test. Variables are unset, not put back to an earlier
    // value.
    void TearDown() override {
        PGTools::setToolsDirectory(std::nullopt);
        PGTools::setSearchesPath(true);
        for (const QByteArray& name : touched) {
            qunsetenv(name.constData());
        }
    }
    // Remembers the name for TearDown; setting one twice just unsets it twice. An empty value
    // switches a FAKE_ option off, because the script tests with -n and takes an empty FAKE_EXIT
    // as 0.
    void set(const char* name, const QString& value) {
        qputenv(name, value.toUtf8());
        touched << name;
    }
    // Returns the recorded lines that start with the prefix, with the prefix cut off. An empty
    // list for "ARG:" means the tool never started, since printf writes one "ARG:" line even when
    // there are no arguments.
    QStringList record(const QString& tool, const char* prefix) const {
        QFile f(work.filePath("record." + tool));
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList lines;
        for (const QByteArray& line : f.readAll().split('\n')) {
            if (line.startsWith(prefix)) {
                lines << QString::fromUtf8(line.mid(qsizetype(strlen(prefix))));
            }
        }
        return lines;
    }
    // A fake pg_restore that writes `script` (printf %b escapes) for psql, whose fake keeps
    // what it reads in fedPath().
    PGTools::ScriptSource conversion(const QString& script) {
        set("FAKE_STDIN", fedPath());
        set("FAKE_STDOUT", script);
        // The fake reads its output from the environment when it starts, so a later set() changes
        // what this same source produces.
        return PGTools::ConvertedScript{tools.filePath("pg_restore"), {"--file=-", "A"}};
    }
    QString fedPath() const { return work.filePath("fed.sql"); }
    // std::nullopt means no password at all, while an empty string is a password that happens to
    // be empty; the two lead to different environments.
    static PGToolConnection connection(std::optional<QString> password = QString("s3cret")) {
        return PGToolConnection{"host='db' port='5432' dbname='shop'", std::move(password)};
    }
    // The run's error, or none when it succeeded.
    static std::optional<PGError> outcome(QCoro::Task<void> task) {
        // Only PGError becomes a result; any other exception goes on to GoogleTest and fails the
        // test. The 20 s given here is shorter than the 30 s and 60 s sleeps of the stop tests, so
        // a fake sleeping to its natural end cannot pass for a prompt stop.
        try {
            runTask(std::move(task), 20s);
            return std::nullopt;
        } catch (const PGError& e) {
            return e;
        }
    }

    QTemporaryDir tools;
    QTemporaryDir work;
    QList<QByteArray> touched;
};

} // namespace

TEST_F(FakeTools, EnvironmentCarriesOnlyThePasswordAndTheTimeout) {
    set("PGHOST", "elsewhere");
    set("PGPASSFILE", "/tmp/pgpass");
    set("PGCLUSTER", "15/main");
    set("PGPASSWORD", "leaked");
    // The four variables above are what a user's shell might hold. The first three must not reach
    // the tool, and the inherited PGPASSWORD must give way to the connection's own.
    const QString p = work.filePath("shop.dump");
    EXPECT_FALSE(outcome(PGTools::dump(BackupOptions(), p, connection(), {}, nullptr)));
    const QStringList env = record("pg_dump", "ENV:");
    EXPECT_TRUE(env.contains("PGPASSWORD=s3cret"));
    EXPECT_TRUE(env.contains("PGCONNECT_TIMEOUT=15"));
    for (const QString& line : env) {
        EXPECT_FALSE(line.startsWith("PGHOST=") || line.startsWith("PGPASSFILE=") ||
                     line.startsWith("PGCLUSTER="))
            << line.toStdString();
    }
    const QStringList args = record("pg_dump", "ARG:");
    ASSERT_EQ(args.size(), 6);
    EXPECT_EQ(args[0], "--format=c");
    ASSERT_TRUE(args[1].startsWith("--file="));
    // "--file=" is 7 characters long, so mid(7) leaves the path.
    const QFileInfo temporary(args[1].mid(7));
    // The temporary file has to be in the destination's directory because a plain rename cannot
    // cross file systems.
    EXPECT_EQ(temporary.absolutePath(), QFileInfo(p).absolutePath());
    EXPECT_NE(temporary.fileName(), "shop.dump");
    EXPECT_EQ(args.mid(2, 3), QStringList({"--verbose", "--no-password", "--compress=6"}));
    EXPECT_EQ(args[5], "--dbname=host='db' port='5432' dbname='shop'");
    // Other processes can read a command line, so the password may travel only in the environment.
    EXPECT_FALSE(args.join(' ').contains("s3cret"));
    // The fake never writes to its --file path, so the file found here was created by dump()
    // itself.
    EXPECT_TRUE(QFile::exists(p));    // renamed over the destination
    EXPECT_FALSE(temporary.exists()); // and gone under its temporary name
}

TEST_F(FakeTools, NoPasswordMeansNoPGPASSWORDAndAnEmptyOneIsSet) {
    EXPECT_FALSE(outcome(
        PGTools::run(PGTool::psql, {}, connection(std::nullopt), std::nullopt, {}, nullptr)));
    // The prefix has no "=", so a PGPASSWORD line with any value, even an empty one, would be
    // caught.
    EXPECT_TRUE(record("psql", "ENV:PGPASSWORD").isEmpty());
    EXPECT_FALSE(
        outcome(PGTools::run(PGTool::psql, {}, connection(QString()), std::nullopt, {}, nullptr)));
    // The line "PGPASSWORD=" leaves one empty string after the prefix is cut; an unset variable
    // would give an empty list instead.
    EXPECT_EQ(record("psql", "ENV:PGPASSWORD="), QStringList({""}));
}

TEST_F(FakeTools, OutcomesByEndingAndStop) {
    // An empty kind means the run must succeed, and the message is then not compared.
    struct Row {
        const char* name;
        const char* exit;
        const char* kill;
        const char* onInt;
        bool stop;
        std::optional<PGError::Kind> kind;
        QString message;
    };
    // A stop does not decide the outcome alone: a tool that still exits 0 has succeeded, while
    // exit 1 after a stop is a cancellation, not a server error. Death by a signal counts as
    // cancelled even when nobody asked for a stop. Exit 1 with nothing on standard error gets the
    // general message.
    const Row rows[] = {
        {"exit 0", "0", "", "", false, std::nullopt, {}},
        {"exit 1", "1", "", "", false, PGError::Kind::server, "pg_dump failed."},
        {"signal", "0", "TERM", "", false, PGError::Kind::cancelled, "Stopped"},
        {"stopped, exits 0", "0", "", "exit0", true, std::nullopt, {}},
        {"stopped, exits 1", "0", "", "exit1", true, PGError::Kind::cancelled, "Stopped"},
        {"stopped by the signal", "0", "", "", true, PGError::Kind::cancelled, "Stopped"},
    };
    // Each row sets all four variables, empty ones included, because values from the row before
    // are still in the environment.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set("FAKE_EXIT", row.exit);
        set("FAKE_KILL", row.kill);
        set("FAKE_ON_INT", row.onInt);
        set("FAKE_SLEEP", row.stop ? "30" : "");
        // A new object for each row, since a ToolStop remembers that it was stopped.
        auto stop = std::make_shared<ToolStop>();
        if (row.stop) {
            // The delay gives the script time to install its trap and begin sleeping. With the
            // ToolStop as the timer's context, the callback is dropped if the object is destroyed
            // first, so the raw pointer cannot dangle.
            QTimer::singleShot(300ms, stop.get(), [s = stop.get()] { s->stop(); });
        }
        const auto error =
            outcome(PGTools::run(PGTool::dump, {}, connection(), std::nullopt, {}, stop));
        // Also guards the dereference below: once both sides agree, an error implies that the row
        // has a kind.
        ASSERT_EQ(error.has_value(), row.kind.has_value());
        if (error) {
            EXPECT_EQ(error->kind, *row.kind);
            EXPECT_EQ(error->message, row.message);
        }
    }
}

TEST_F(FakeTools, EightErrorLinesReportTheLastSixWithoutThePrefix) {
    // The doubled backslash passes a literal \n through the environment; the script's printf %b
    // turns it into a newline.
    QString lines = "pg_dump: dumping contents of table public.a\\n";
    for (int i = 1; i <= 8; ++i) {
        lines += QString("pg_dump: error: problem %1\\n").arg(i);
    }
    set("FAKE_STDERR", lines + "pg_dump: last words");
    set("FAKE_EXIT", "1");
    QStringList progress;
    const auto error = outcome(PGTools::run(
        PGTool::dump, {}, connection(), std::nullopt, [&](const QString& l) { progress << l; },
        nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PGError::Kind::server);
    // Of problems 1 to 8 the last six are 3 to 8. The closing "last words" line is not marked as
    // an error, so it takes no place among them.
    EXPECT_EQ(error->message, "problem 3\nproblem 4\nproblem 5\nproblem 6\nproblem 7\nproblem 8");
    // One table line, eight errors and the unfinished last line make ten: progress gets the lines
    // that the message leaves out, with their prefixes intact.
    ASSERT_EQ(progress.size(), 10);
    EXPECT_EQ(progress.first(), "pg_dump: dumping contents of table public.a");
    EXPECT_EQ(progress.last(), "pg_dump: last words"); // no newline at the end
}

TEST_F(FakeTools, AMissingToolStartsNothing) {
    // The other fakes stay in place, so one missing tool is enough to make isAvailable() false.
    QFile::remove(tools.filePath("pg_dump"));
    EXPECT_FALSE(PGTools::isAvailable());
    const auto error =
        outcome(PGTools::run(PGTool::dump, {}, connection(), std::nullopt, {}, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PGError::Kind::unsupported);
    EXPECT_EQ(error->message, "pg_dump isn’t available in this copy of Velto.");
    // With no directory set and the path search off there is nowhere to look, so even psql, whose
    // fake still exists, is not found.
    PGTools::setToolsDirectory(std::nullopt);
    EXPECT_FALSE(PGTools::toolURL(PGTool::psql));
}

TEST_F(FakeTools, AStopBeforeTheStartIsNotLost) {
    // The stop used to be lost when it came before the program ran: the dump went on.
    set("FAKE_SLEEP", "30");
    auto stop = std::make_shared<ToolStop>();
    // No process exists yet to receive a signal, so the object has to hold the request until the
    // run looks at it.
    stop->stop();
    const auto error =
        outcome(PGTools::run(PGTool::dump, {}, connection(), std::nullopt, {}, stop));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Stopped");
}

TEST_F(FakeTools, AStopThatIsIgnoredEscalatesToSIGTERM) {
    set("FAKE_SLEEP", "30");
    set("FAKE_ON_INT", "ignore");
    auto stop = std::make_shared<ToolStop>();
    // How long a stop waits before moving to a stronger signal. Here the interrupt goes out at
    // about 300 ms and SIGTERM at about 600 ms, far below the 10 s limit checked at the end.
    stop->escalation = 300ms;
    QTimer::singleShot(300ms, stop.get(), [s = stop.get()] { s->stop(); });
    const auto started = std::chrono::steady_clock::now();
    const auto error =
        outcome(PGTools::run(PGTool::dump, {}, connection(), std::nullopt, {}, stop));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PGError::Kind::cancelled);
    EXPECT_EQ(error->message, "Stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

namespace {
// Gone, or a zombie nobody reaped yet: either way no longer running.
bool isRunning(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray text = stat.readAll();
    // The process name stands in parentheses and may itself contain spaces or ")", so the search
    // is for the last one. In "4242 (sleep) S 1" it is at index 11, and the state letter is two
    // further on, at 13.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) != "Z";
}
} // namespace

// A tool that ignored SIGTERM made Stop never end, and it outlived the run.
TEST_F(FakeTools, AToolIgnoringSIGTERMIsKilledWithWhatItStarted) {
    set("FAKE_SLEEP", "60");
    set("FAKE_ON_INT", "ignore");
    set("FAKE_ON_TERM", "ignore");
    set("FAKE_PIDS", work.filePath("pids"));
    // Ignored signals are inherited, so the sleep started by the script ignores SIGINT and SIGTERM
    // too. Only SIGKILL can end it, and killing the script alone would leave it running.
    auto stop = std::make_shared<ToolStop>();
    stop->escalation = 200ms;
    QTimer::singleShot(500ms, stop.get(), [s = stop.get()] { s->stop(); });
    const auto started = std::chrono::steady_clock::now();
    const auto error =
        outcome(PGTools::run(PGTool::dump, {}, connection(), std::nullopt, {}, stop));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PGError::Kind::cancelled);
    EXPECT_EQ(error->message, "Stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    QFile pids(work.filePath("pids"));
    ASSERT_TRUE(pids.open(QIODevice::ReadOnly));
    // The script wrote the process id of its background sleep here, not its own.
    const pid_t child = pid_t(pids.readAll().trimmed().toInt());
    // toInt() gives 0 for text that is no number, and a process 0 would look finished below and
    // let the test pass without checking anything.
    ASSERT_GT(child, 0);
    // The child may take a moment to disappear after the run returns, so this polls for up to 100
    // × 20 ms, about 2 s.
    for (int i = 0; i < 100 && isRunning(child); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(isRunning(child)) << "the tool's own child outlived the run";
}

TEST_F(FakeTools, AFailedOrStoppedDumpLeavesTheUsersFileAndNoOther) {
    const QString p = work.filePath("kept.dump");
    {
        // The inner scope closes the file, so its content is on disk before the first dump looks
        // at it.
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    set("FAKE_EXIT", "1");
    EXPECT_TRUE(outcome(PGTools::dump(BackupOptions(), p, connection(), {}, nullptr)));
    set("FAKE_EXIT", "0");
    set("FAKE_SLEEP", "30");
    auto stop = std::make_shared<ToolStop>();
    // Stopped in advance, so this second dump ends by cancellation, where the first ended by a
    // failing exit status.
    stop->stop();
    EXPECT_TRUE(outcome(PGTools::dump(BackupOptions(), p, connection(), {}, stop)));
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "precious");
    // Hidden files are listed as well, so a temporary file with a leading dot would not be missed.
    const QStringList left = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left.filter("kept.dump"), QStringList({"kept.dump"}));
}

TEST_F(FakeTools, AConvertedScriptReachesPsqlFilteredAndAFailedConversionEndsPsql) {
    const PGTools::ScriptSource source =
        conversion("SET a = 1;\\nSET transaction_timeout = 0;\\nCREATE TABLE t();\\n");
    EXPECT_FALSE(
        outcome(PGTools::run(PGTool::psql, {"--quiet"}, connection(), source, {}, nullptr)));
    QFile f(fedPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray script = f.readAll();
    EXPECT_TRUE(script.startsWith("\\restrict ")) << script.toStdString();
    // "\restrict " is 10 characters and its key 32, so the rest starts at 42. The double backslash
    // is psql's separator, which lets SQL follow a backslash command on the same line. The
    // transaction_timeout statement leaves an empty line behind, so later lines keep their
    // numbers.
    EXPECT_EQ(script.mid(10 + 32), " \\\\ SET a = 1;\n\nCREATE TABLE t();\n");
    EXPECT_EQ(record("pg_restore", "ARG:"), QStringList({"--file=-", "A"})); // no connection
    // The converter only turns an archive into text and connects to nothing, so it is not given
    // the password.
    EXPECT_TRUE(record("pg_restore", "ENV:PGPASSWORD").isEmpty());
    EXPECT_EQ(record("pg_restore", "ENV:PGCONNECT_TIMEOUT="), QStringList({"15"}));
    EXPECT_EQ(record("psql", "ARG:").last(), "--dbname=host='db' port='5432' dbname='shop'");

    // Both fakes read the same variables: pg_restore fails, psql would exit 0 at the end of
    // its input, and must be ended instead so that half a script is never committed.
    set("FAKE_STDERR", "pg_restore: error: could not read input file\\n");
    set("FAKE_EXIT", "1");
    set("FAKE_STDIN", "");
    set("FAKE_PSQL_SLEEP", "30");
    // psql now leaves its input unread and sleeps for 30 s, its own error text and exit status
    // cleared by FAKE_PSQL_SLEEP. The error must therefore come from pg_restore.
    const auto error =
        outcome(PGTools::run(PGTool::psql, {"--quiet"}, connection(), source, {}, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PGError::Kind::server);
    EXPECT_EQ(error->message, "could not read input file");
}

// A NUL byte in a plain script made psql drop the rest of its line and join the next line to
// it, so the statement there went missing and the restore said it finished. The whole file is
// read before psql starts; one with a NUL byte starts nothing.
TEST_F(FakeTools, AScriptWithANulByteStartsNothingAndSaysWhere) {
    const QString path = work.filePath("nul.sql");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length is explicit because a plain C string would end at the NUL. The lines take 18
        // + 7 + 18 = 43 bytes, with é counting as two. The reported column counts characters: "--
        // é" is four, so the NUL is at column 5, though it is the sixth byte.
        f.write(QByteArray("CREATE TABLE a();\n-- é\0\nCREATE TABLE b();\n", 43));
    }
    const PGTools::ScriptSource source = PGTools::ScriptFile{path};
    const auto error =
        outcome(PGTools::run(PGTool::psql, {"--quiet"}, connection(), source, {}, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PGError::Kind::unsupported);
    EXPECT_EQ(error->message, "“nul.sql” has a NUL byte at line 2, column 5, where psql would "
                              "cut the line short. Nothing was run.");
    EXPECT_TRUE(record("psql", "ARG:").isEmpty()) << "psql started";
}

// No file to check first: a NUL byte in what pg_restore writes ends psql before its input
// closes (at its end psql would commit what it had), and nothing of that chunk reaches it.
TEST_F(FakeTools, ANulByteInAConversionEndsPsql) {
    // An environment variable cannot hold a NUL, so the escape \0 travels as text and printf %b
    // makes the byte. It follows the four characters "-- x" on the second line, hence column 5.
    const PGTools::ScriptSource source = conversion("SELECT 1;\\n-- x\\0y\\nSELECT 2;\\n");
    const auto error =
        outcome(PGTools::run(PGTool::psql, {"--quiet"}, connection(), source, {}, nullptr));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, PGError::Kind::unsupported);
    EXPECT_EQ(error->message, "The script made from the archive has a NUL byte at line 2, "
                              "column 5, where psql would cut the line short. The restore "
                              "stopped there.");
    // psql may be ended before its fake even made the file.
    QFile f(fedPath());
    // A missing file counts as empty input, which is an accepted result here.
    const QByteArray got = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    // "SELECT 1;" stands before the NUL and is harmless by itself, yet it must be held back too.
    EXPECT_FALSE(got.contains("SELECT")) << got.toStdString();
}

// Choosing a FIFO froze the window: the runner opened the script in a blocking open() on the
// main thread. What is no regular file is refused at once, on every road.
TEST_F(FakeTools, WhatIsNoRegularFileIsRefusedAtOnce) {
    test::UnwrittenFifo fifo(work.filePath("backup.sql"));
    const QString refused = "Couldn’t read “backup.sql”: it’s a named pipe, not a regular file.";
    const PGTools::ScriptSource source = PGTools::ScriptFile{fifo.path()};
    std::optional<PGError> error;
    // The run happens inside the callback so that a blocking open would show up as a failed
    // expectation; the error is carried out by reference.
    EXPECT_TRUE(fifo.returnsAtOnce([&] {
        error = outcome(PGTools::run(PGTool::psql, {"--quiet"}, connection(), source, {}, nullptr));
    }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, refused);
    // The refusal must be the same for both versions, and the same as when psql is given the
    // script directly.
    for (const int64_t version : {int64_t(150004), int64_t(170000)}) {
        SCOPED_TRACE(version);
        EXPECT_TRUE(fifo.returnsAtOnce([&] {
            error = outcome(PGTools::restore(fifo.path(), BackupFileKind::custom, RestoreOptions(),
                                             connection(), version, {}, nullptr));
        }));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, refused);
    }
    // Records stay on disk between runs, so one look at the end covers all three attempts.
    EXPECT_TRUE(record("psql", "ARG:").isEmpty());
    EXPECT_TRUE(record("pg_restore", "ARG:").isEmpty());
}
