#pragma once

// One test of this program run again in a fresh child process: for checks of what a process
// has loaded, or of a process started with another library search path.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace velto::test {

/// The environment variable that marks the child run.
inline constexpr const char* childTestMark = "VELTO_TEST_IN_CHILD";

/// True inside the child that runChildTest started.
inline bool inChildTest() {
    return qEnvironmentVariableIsSet(childTestMark);
}

/// Runs the test `name` ("Suite.Test") of this program in a child with `environment` laid
/// over this one's, and expects it to pass.
inline void runChildTest(const char* name, const QProcessEnvironment& environment = {}) {
    QProcess child;
    QProcessEnvironment all = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) {
        all.insert(key, environment.value(key));
    }
    all.insert(QString::fromUtf8(childTestMark), QStringLiteral("1"));
    child.setProcessEnvironment(all);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=") + QString::fromUtf8(name)});
    ASSERT_TRUE(child.waitForFinished(60000)) << name << " did not end";
    const std::string output = QString::fromUtf8(child.readAll()).toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(child.exitCode(), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

} // namespace velto::test
