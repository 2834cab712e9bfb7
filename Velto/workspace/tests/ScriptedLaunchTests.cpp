// The velto program started as a script would start it: offscreen, in a temporary home,
// with launch options against a seeded database of the local PostgreSQL test server. The
// password comes from a libpq password file, never from the command line.

#include "VeltoCore/session/DatabaseSession.h"

#include "testsupport/PrivateHome.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// The pointer is taken by value so that the coroutine's frame owns a share of the session while it
// is suspended; a reference could outlive what it refers to.
QCoro::Task<void> connectSession(std::shared_ptr<DatabaseSession> s) {
    co_await s->connect();
}

// Both arguments are copies for the same reason: callers pass temporary strings. The query's
// result is dropped.
QCoro::Task<void> execute(std::shared_ptr<DatabaseSession> s, QString sql) {
    co_await s->queryOnPrimary(sql, std::nullopt);
}

// The port stays text because the password file needs it as text; the profile and the URL convert
// it with toInt().
struct Server {
    QString host, port, user, password, database;
};

// The database is a separate argument because the same server is reached twice: on its configured
// database for creating and dropping, and on the new one for seeding.
std::shared_ptr<DatabaseSession> sessionOn(const Server& server, const QString& database) {
    ConnectionProfile p;
    p.id = QUuid::createUuid();
    p.host = server.host;
    p.port = server.port.toInt();
    p.user = server.user;
    p.database = database;
    p.sslMode = PGConnectionConfig::SSLMode::disable;
    p.readOnlyOverride = false;
    auto s = DatabaseSession::create(p, p.pgConfig(server.password, std::nullopt));
    runTask(connectSession(s), 60s, "connect");
    // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns a
    // value. The session is returned even when the check fails.
    EXPECT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : "");
    return s;
}

// A libpq password file field: ":" and "\" escaped.
QString passField(QString v) {
    // The backslash must go first. With a:b\c that gives a:b\\c and then a\:b\\c; the other way
    // round, the backslash put before the colon would itself be doubled.
    return v.replace("\\", "\\\\").replace(":", "\\:");
}

// One finished run. The two streams are kept apart because the tests look for log messages in err
// and for the "snapshot:" line in out.
struct Launch {
    int exitCode = -1;
    QString out, err;
};

// Runs the program to its end and collects what it left. The pictures, the password file and the
// history all lie under home, so the caller must keep that folder until it has read them.
Launch runVelto(const QTemporaryDir& home, const Server& server, const QString& database,
                bool automation, const QStringList& extra) {
    QProcessEnvironment env = test::privateHomeEnvironment(home, "com.dunfeltix.Velto.*.info=true");
    // The variable may be set in the shell that runs the tests. Without this removal a run meant
    // to be without the switch would inherit it.
    env.remove("VELTO_AUTOMATION");
    if (automation) {
        env.insert("VELTO_AUTOMATION", "1");
    }
    const QString passFile = home.filePath("pgpass");
    {
        // The inner block closes the file, and so writes it out, before the program is started and
        // reads it.
        QFile file(passFile);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The fields are host, port, database, user and password. The star matches any database,
        // so the entry also serves the one made for this test.
        file.write(QString("%1:%2:*:%3:%4\n")
                       .arg(passField(server.host), server.port, passField(server.user),
                            passField(server.password))
                       .toUtf8());
        // On Unix libpq ignores a password file that the group or others can read, so only the
        // owner keeps access.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    env.insert("PGPASSFILE", passFile);

    // The URL names the user but no password, which leaves libpq to look it up in the file.
    QUrl url;
    url.setScheme("postgresql");
    url.setUserName(server.user);
    url.setHost(server.host);
    url.setPort(server.port.toInt());
    url.setPath("/" + database);
    url.setQuery("sslmode=disable");
    QStringList args = {"-VeltoAutoconnect",   url.toString(),
                        "-VeltoSnapshotDir",   home.filePath("shots"),
                        "-VeltoSnapshotDelay", "8",
                        "-VeltoSnapshotExit",  "yes"};
    args += extra;
    QProcess app;
    app.setProcessEnvironment(env);
    app.start(QCoreApplication::applicationDirPath() + "/velto", args);
    Launch result;
    // The program is expected to quit by itself. One that hasn't after 60 seconds is killed, and
    // the second wait lets it end before its output is read.
    if (!app.waitForFinished(60000)) {
        app.kill();
        app.waitForFinished();
    }
    result.exitCode = app.exitCode();
    result.out = QString::fromUtf8(app.readAllStandardOutput());
    result.err = QString::fromUtf8(app.readAllStandardError());
    return result;
}

// The statements the query history recorded, oldest first.
QStringList history(const QString& file) {
    QStringList out;
    sqlite3* db = nullptr;
    // Opened read-only so that a missing history file isn't created. It then gives an empty list,
    // the same as a history without rows.
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed too.
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT sql FROM history ORDER BY id", -1, &st, nullptr) ==
        SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            // The text belongs to SQLite and lasts only until the next step; fromUtf8 makes the
            // copy that is kept.
            out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
    }
    // Must come before the close, which refuses while a statement is open. After a failed prepare
    // the pointer is null and this does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The picture of the one window, the workspace (named by its title); empty when there is
// none or more than one.
QString workspaceShot(const QTemporaryDir& home) {
    const QStringList shots = QDir(home.filePath("shots")).entryList({"*.png"});
    return shots.size() == 1 ? home.filePath("shots/" + shots.first()) : QString();
}

// Owns a database on the server from construction to destruction. The admin session stays open
// throughout because PostgreSQL can't drop the database a session is connected to.
struct SeededDatabase {
    explicit SeededDatabase(Server s) : server(std::move(s)) {
        // PostgreSQL folds unquoted names to lower case in CREATE DATABASE but takes the name in a
        // connection as it is written, so both must be lower case already.
        name = uniqueName("velto_launch").toLower();
        admin = sessionOn(server, server.database);
        runTask(execute(admin, "CREATE DATABASE " + name), 60s, "create");
        auto seed = sessionOn(server, name);
        // One row in users and none in orders, so the log's "Loaded 1 rows of" and "Loaded 0 rows
        // of" tell the two tables apart.
        runTask(execute(seed, "CREATE TABLE users (id int PRIMARY KEY, name text, email text);"
                              "CREATE TABLE orders (id int PRIMARY KEY, user_id int);"
                              "INSERT INTO users VALUES (1, 'Ada', 'ada@example.com');"),
                60s, "seed");
        seed->disconnect();
    }
    ~SeededDatabase() {
        // An exception that left a destructor would end the test program, so a failed drop is
        // swallowed.
        try {
            // FORCE ends connections still open on the database, such as those of a program that
            // had to be killed; a plain drop would be refused.
            runTask(execute(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)"), 60s,
                    "drop");
        } catch (const std::exception&) {
        }
        admin->disconnect();
    }
    Server server;
    QString name;
    std::shared_ptr<DatabaseSession> admin;
};

// Both tests pass exactly these options, so the automation switch alone accounts for the
// difference in what they expect.
const QStringList kOptions = {"-VeltoOpen",      "public.users,orders",
                              "-VeltoSelectTab", "0",
                              "-VeltoQuery",     "SELECT 1",
                              "-VeltoRunQuery",  "yes"};

/// A seeded database for each test and one run of velto against it.
class ScriptedLaunch : public ::testing::Test {
protected:
    void SetUp() override {
        VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
        VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
        VELTO_REQUIRE_ENV(user, "VELTO_TEST_PG_USER");
        VELTO_REQUIRE_ENV(password, "VELTO_TEST_PG_PASSWORD");
        VELTO_REQUIRE_ENV(database, "VELTO_TEST_PG_DATABASE");
        db = std::make_unique<SeededDatabase>(Server{host, port, user, password, database});
    }

    // The ASSERT here returns from this method only, not from the test that called it. Callers
    // therefore check HasFatalFailure() before they look at the run.
    void launch(bool automation) {
        run = runVelto(home, db->server, db->name, automation, kOptions);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        ASSERT_TRUE(run.err.contains("Welcome appeared"))
            << "the welcome window runs its launch handling: " << run.err.toStdString();
    }

    // GoogleTest builds a new fixture for each test, so no database or home folder is shared. The
    // members go in reverse order: the folder first, then the database.
    std::unique_ptr<SeededDatabase> db;
    QTemporaryDir home;
    Launch run;
};

} // namespace

TEST_F(ScriptedLaunch, UnderTheSwitchTheFirstWindowRunsTheQuery) {
    launch(true);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    // A count and not just contains(), so that a workspace started twice fails as well.
    EXPECT_EQ(run.err.count("Workspace start (session: none)"), 1) << run.err.toStdString();
    EXPECT_FALSE(run.err.contains("Ignoring the launch option"));
    // Both tables opened as table tabs, and each page was read once: users holds one row,
    // orders none; selecting tab 0 again reads nothing.
    EXPECT_EQ(run.err.count("Loaded 1 rows of"), 1) << run.err.toStdString();
    EXPECT_EQ(run.err.count("Loaded 0 rows of"), 1) << run.err.toStdString();
    const QString shot = workspaceShot(home);
    ASSERT_FALSE(shot.isEmpty()) << run.out.toStdString();
    // The path the program printed must be that of the picture found in the folder.
    EXPECT_TRUE(run.out.contains("snapshot: " + shot)) << run.out.toStdString();
    // Kept beside the test program for people to look at.
    const QString kept = QCoreApplication::applicationDirPath() + "/snapshots/workspace-window";
    QDir().mkpath(kept);
    // QFile::copy doesn't overwrite, so without this the picture of an earlier run would stay.
    QFile::remove(kept + "/scripted-launch.png");
    QFile::copy(shot, kept + "/scripted-launch.png");
    // Compares the whole list: the statement ran once, and reading the two tables' pages left no
    // entry of its own.
    EXPECT_EQ(history(home.filePath("data/Velto/history.sqlite")), QStringList{"SELECT 1"});
}

TEST_F(ScriptedLaunch, WithoutTheSwitchTheQueryTabOpensButNothingRuns) {
    launch(false);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    EXPECT_TRUE(run.err.contains("Ignoring the launch option VeltoRunQuery"))
        << run.err.toStdString();
    // Opening tables runs no SQL of the command line's: they open either way.
    EXPECT_EQ(run.err.count("Loaded 1 rows of"), 1) << run.err.toStdString();
    EXPECT_EQ(run.err.count("Loaded 0 rows of"), 1) << run.err.toStdString();
    EXPECT_FALSE(workspaceShot(home).isEmpty()) << run.out.toStdString();
    // Holds both for a history without rows and for no history file, since the helper returns an
    // empty list for either.
    EXPECT_TRUE(history(home.filePath("data/Velto/history.sqlite")).isEmpty());
    // Nothing of the options reached the stored defaults.
    QFile defaults(home.filePath("config/Velto/defaults.json"));
    // The file may not exist, in which case nothing was stored and there is nothing to check.
    if (defaults.open(QIODevice::ReadOnly)) {
        const QByteArray text = defaults.readAll();
        EXPECT_FALSE(text.contains("VeltoRunQuery"));
        EXPECT_FALSE(text.contains("SELECT 1"));
    }
}

TEST(ScriptedLaunchHelp, PrintsTheLaunchOptionsAndStartsNothing) {
    // `velto --help` started the app (a window, or a hand-off to the running one) instead of
    // saying what it takes. A platform that doesn't exist would end a start at once.
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = test::privateHomeEnvironment(home, QString());
    env.insert("QT_QPA_PLATFORM", "no-such-platform");
    for (const char* asked : {"--help", "-h"}) {
        SCOPED_TRACE(asked);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(QCoreApplication::applicationDirPath() + "/velto", {QString::fromLatin1(asked)});
        // Fatal because the output and the exit code mean nothing while the program runs. Leaving
        // the test destroys the QProcess, which kills it.
        ASSERT_TRUE(app.waitForFinished(20000)) << "it went on running";
        const QString out = QString::fromUtf8(app.readAllStandardOutput());
        // Checked beside the exit code, which is only meaningful after a normal exit and not after
        // a crash.
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
        EXPECT_TRUE(out.startsWith("Usage: velto")) << out.toStdString();
        for (const char* key : {"-VeltoAutoconnect", "-VeltoConnectionsFile", "-VeltoSnapshotDir",
                                "-VeltoShortcuts", "--sample"}) {
            EXPECT_TRUE(out.contains(QString::fromLatin1(key))) << key;
        }
    }
}
