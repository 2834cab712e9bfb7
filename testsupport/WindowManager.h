#pragma once

// Runs the running test again in a child process on an X server of its own (Xvfb) whose one
// screen has a given size, under a real window manager (openbox), which frames the windows
// with a title bar and edges as a desktop's does: for the tests that fit windows and dialogs
// to small screens (1024 x 600, 800 x 700) by their frames, where offscreen draws none worth
// the name.

#include "testsupport/TestEnv.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSize>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace velto::test {

/// Set in the child run, to the size of its screen ("1024x600").
inline constexpr char kWindowManagerChild[] = "VELTO_TEST_WINDOW_MANAGER";

/// Whether this process is such a child run.
inline bool underWindowManager() {
    return qEnvironmentVariableIsSet(kWindowManagerChild);
}

namespace detail {

// Ends a process the run started: asked first, then made to.
inline void endProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning) {
        return;
    }
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace detail

/// Runs `test` ("Suite.Name") of this program in a child on its own Xvfb of one `size`
/// screen managed by openbox, and expects it to pass there. Without Xvfb or openbox it fails
/// under CI and skips elsewhere (scripts/bootstrap installs both).
inline void runUnderWindowManager(const char* test, QSize size) {
    const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    SCOPED_TRACE(name.toStdString());
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty() || openbox.isEmpty()) {
        if (inCI()) {
            FAIL() << "Xvfb or openbox is not installed (scripts/bootstrap)";
        }
        GTEST_SKIP() << "Xvfb or openbox is not installed; run scripts/bootstrap";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // The server picks a free display and writes its number on the descriptor named.
    QProcess server;
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.start(xvfb,
                 {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                  QStringLiteral("0"), name + QStringLiteral("x24"), QStringLiteral("-nolisten"),
                  QStringLiteral("tcp"), QStringLiteral("-noreset")});
    ASSERT_TRUE(server.waitForStarted(5000)) << "Xvfb did not start";
    QByteArray number;
    const QDeadlineTimer serverUp(10000);
    while (!number.endsWith('\n') && !serverUp.hasExpired() &&
           server.state() == QProcess::Running) {
        server.waitForReadyRead(100);
        number += server.readAllStandardOutput();
    }
    if (!number.endsWith('\n')) {
        detail::endProcess(server);
        FAIL() << "Xvfb named no display: " << server.readAllStandardError().toStdString();
    }
    const QString display = QStringLiteral(":") + QString::fromLatin1(number.trimmed());

    // Its own configuration folder, so that no user's openbox set-up applies; the marker file
    // tells when it manages the screen.
    QProcessEnvironment managed = QProcessEnvironment::systemEnvironment();
    managed.insert(QStringLiteral("DISPLAY"), display);
    managed.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    const QString ready = dir.filePath(QStringLiteral("managing"));
    QProcess manager;
    manager.setProcessEnvironment(managed);
    manager.setProcessChannelMode(QProcess::MergedChannels);
    manager.start(openbox, {QStringLiteral("--sm-disable"), QStringLiteral("--startup"),
                            QStringLiteral("touch ") + ready});
    const QDeadlineTimer managerUp(10000);
    while (!QFile::exists(ready) && !managerUp.hasExpired() &&
           manager.state() != QProcess::NotRunning) {
        QThread::msleep(20);
    }
    if (!QFile::exists(ready)) {
        const QString said = QString::fromUtf8(manager.readAll());
        detail::endProcess(manager);
        detail::endProcess(server);
        FAIL() << "openbox did not take the screen: " << said.toStdString();
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QString::fromUtf8(kWindowManagerChild), name);
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QString::fromUtf8(test)});
    const bool ended = child.waitForFinished(150000);
    const QString output = QString::fromUtf8(child.readAll());
    detail::endProcess(child);
    detail::endProcess(manager);
    detail::endProcess(server);
    ASSERT_TRUE(ended) << "the child run did not end: " << output.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

} // namespace velto::test
