// The velto program as a person starts it: offscreen, in a temporary home.

#include "testsupport/PrivateHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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
    EXPECT_TRUE(out.contains("snapshot: " + shots + "/1-welcome.png")) << out.toStdString();
    EXPECT_TRUE(QFile::exists(shots + "/1-welcome.png"));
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
