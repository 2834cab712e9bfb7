// The velto program as a person starts it: offscreen, in a temporary home.

#include "testsupport/PrivateHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString veltoProgram() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velto");
}

// A private home, config, data and runtime folder, offscreen, with the App log on.
QProcessEnvironment environmentIn(const QTemporaryDir& home) {
    return velto::test::privateHomeEnvironment(home, "com.dunfeltix.Velto.App.info=true");
}

// Reads the child's log until `line` shows or about `ms` pass.
bool waitForLog(QProcess& app, QByteArray& log, const char* line, int ms = 20000) {
    for (int waited = 0; waited < ms && !log.contains(line); waited += 100) {
        app.waitForReadyRead(100);
        log += app.readAll();
    }
    return log.contains(line);
}

// Everything the dynamic loader reported loading (LD_DEBUG=libs) into the files whose names
// start with `prefix` (one per process: the prefix, a dot and its id).
QString loaderReports(const QString& prefix) {
    const QFileInfo info(prefix);
    QString all;
    for (const QFileInfo& report :
         QDir(info.path()).entryInfoList({info.fileName() + ".*"}, QDir::Files)) {
        QFile file(report.filePath());
        if (file.open(QIODevice::ReadOnly)) {
            all += QString::fromUtf8(file.readAll());
        }
    }
    return all;
}

} // namespace

TEST(VeltoProgram, StartsAndWritesASnapshotOfTheWelcomeWindow) {
    QTemporaryDir home;
    const QString shots = home.filePath("shots");
    QProcess app;
    app.setProcessEnvironment(environmentIn(home));
    app.start(veltoProgram(), {"-VeltoSnapshotDir", shots, "-VeltoSnapshotDelay", "0.5",
                               "-VeltoSnapshotExit", "YES"});
    ASSERT_TRUE(app.waitForFinished(30000)) << "velto did not quit after its snapshot";
    EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
    const QString out = QString::fromUtf8(app.readAllStandardOutput());
    EXPECT_TRUE(out.contains("snapshot: " + shots + "/0-Welcome to Velto.png"))
        << out.toStdString();
    EXPECT_TRUE(QFile::exists(shots + "/0-Welcome to Velto.png"));
}

// A launch that was to snapshot a workspace that couldn't show (a refused autoconnect, a
// connection that fails) never quit: it writes what it can, says why, and exits non-zero.
TEST(VeltoProgram, ASnapshotExitWhoseWorkspaceCantShowSaysWhyAndFails) {
    // Nothing listens on port 1 here: the connection is refused.
    const int port = 1;
    const struct {
        const char* name;
        QString url;
        const char* reason;
    } rows[] = {
        {"refused autoconnect", "postgresql://alice:secret@127.0.0.1/shop", "contains a password"},
        {"connection refused", QString("postgresql://alice@127.0.0.1:%1/shop").arg(port), "couldn"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home;
        const QString shots = home.filePath("shots");
        QProcess app;
        app.setProcessEnvironment(environmentIn(home));
        app.start(veltoProgram(), {"-VeltoAutoconnect", row.url, "-VeltoSnapshotDir", shots,
                                   "-VeltoSnapshotDelay", "2", "-VeltoSnapshotExit", "YES"});
        const bool finished = app.waitForFinished(30000);
        if (!finished) {
            app.kill();
            app.waitForFinished();
        }
        ASSERT_TRUE(finished) << "velto did not quit after its snapshot";
        EXPECT_NE(app.exitCode(), 0);
        const QString err = QString::fromUtf8(app.readAllStandardError());
        EXPECT_TRUE(err.contains("no workspace to snapshot")) << err.toStdString();
        EXPECT_TRUE(err.contains(row.reason, Qt::CaseInsensitive)) << err.toStdString();
        EXPECT_FALSE(QDir(shots).entryList({"*.png"}).isEmpty()) << "it wrote what it could";
    }
}

TEST(VeltoProgram, ASecondLaunchHandsItsFileToTheFirstAndQuits) {
    QTemporaryDir home;
    const auto env = environmentIn(home);
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(veltoProgram(), {});
    ASSERT_TRUE(first.waitForStarted());
    // Wait until the first one has launched (its log line says so).
    QByteArray log;
    for (int i = 0; i < 200 && !log.contains("Launched;"); ++i) {
        first.waitForReadyRead(100);
        log += first.readAll();
    }
    ASSERT_TRUE(log.contains("Launched;")) << log.toStdString();

    const QString file = home.filePath("query.sql");
    QFile sql(file);
    ASSERT_TRUE(sql.open(QIODevice::WriteOnly));
    sql.write("SELECT 1;\n");
    sql.close();
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(veltoProgram(), {file});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);

    for (int i = 0; i < 100 && !log.contains("another launch"); ++i) {
        first.waitForReadyRead(100);
        log += first.readAll();
    }
    EXPECT_TRUE(log.contains("Took 1 files from another launch")) << log.toStdString();

    // SIGTERM takes the quit path: with nothing unsaved the app ends at once.
    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

// Files named relative to the second launch's folder were looked for in the running app's
// folder: "“notes.sql” doesn’t exist." for a file right there.
TEST(VeltoProgram, ASecondLaunchsRelativePathsAreItsOwnFoldersFiles) {
    QTemporaryDir home;
    const auto env = environmentIn(home);
    ASSERT_TRUE(QDir(home.path()).mkpath("a") && QDir(home.path()).mkpath("b"));
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.setWorkingDirectory(home.filePath("a"));
    first.start(veltoProgram(), {});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray log;
    ASSERT_TRUE(waitForLog(first, log, "Launched;")) << log.toStdString();

    QFile sql(home.filePath("b/notes.sql"));
    ASSERT_TRUE(sql.open(QIODevice::WriteOnly));
    sql.write("SELECT 1;\n");
    sql.close();
    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(home.filePath("b"));
    second.start(veltoProgram(), {"./notes.sql"});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitForLog(first, log, "files given", 10000)) << log.toStdString();
    EXPECT_TRUE(log.contains("Opening 1 of 1 files given")) << log.toStdString();

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000));
}

// The network stack and its Kerberos and proxy chain are for connections, not for the first
// window: neither the first launch (which listens for later ones) nor a second one (which
// hands its file over) loads them. The loader's own reports say what each process loaded.
TEST(VeltoProgram, StartingAndHandingOverLoadNoNetworkLibraries) {
    QTemporaryDir home;
    const QString reports = home.filePath("loader");
    ASSERT_TRUE(QDir().mkpath(reports));
    auto env = environmentIn(home);
    env.insert("LD_DEBUG", "libs");
    env.insert("LD_DEBUG_OUTPUT", reports + "/first");
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::MergedChannels);
    first.start(veltoProgram(), {});
    ASSERT_TRUE(first.waitForStarted());
    QByteArray log;
    ASSERT_TRUE(waitForLog(first, log, "Launched;")) << log.toStdString();

    const QString file = home.filePath("query.sql");
    QFile sql(file);
    ASSERT_TRUE(sql.open(QIODevice::WriteOnly));
    sql.write("SELECT 1;\n");
    sql.close();
    env.insert("LD_DEBUG_OUTPUT", reports + "/second");
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(veltoProgram(), {file});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(waitForLog(first, log, "Took 1 files from another launch")) << log.toStdString();

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(15000));

    struct Row {
        const char* name;
        QString report;
        std::vector<const char*> absent;
    } rows[] = {
        // The first one opens libpq (with its own Kerberos chain) after its first paint.
        {"the first launch", loaderReports(reports + "/first"), {"libQt6Network", "libproxy"}},
        {"the second launch",
         loaderReports(reports + "/second"),
         {"libQt6Network", "libproxy", "libgssapi_krb5", "libkrb5"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.report.contains("libQt6Core")) << "no loader report";
        for (const char* library : row.absent) {
            EXPECT_FALSE(row.report.contains(QString::fromUtf8(library))) << library;
        }
    }
}
