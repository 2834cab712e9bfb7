#pragma once

// Runs the running test again in a child process of the same program, with one environment
// variable set, for tests of what a process does as it ends.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace velto::test {

struct ChildRun {
    bool finished = false;
    int exitCode = -1;
    QString output; ///< standard output and error together
};

/// Starts the running test again in a child process with `variable` set, and hands it
/// over running (standard output and error together). The child leaves what it holds to
/// the process's end on purpose, so the address sanitizer's leak check is off in it.
inline std::unique_ptr<QProcess> startThisTestInAChild(const char* variable, const QString& value) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromUtf8(variable), value);
    const QString sanitizer = environment.value(QStringLiteral("ASAN_OPTIONS"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       sanitizer + (sanitizer.isEmpty() ? "" : ":") + "detect_leaks=0");
    auto child = std::make_unique<QProcess>();
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::MergedChannels);
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=") + QString::fromUtf8(info->test_suite_name()) +
                  QLatin1Char('.') + QString::fromUtf8(info->name())});
    return child;
}

/// Runs the running test again in a child process with `variable` set, to its end.
inline ChildRun runThisTestInAChild(const char* variable, const QString& value) {
    std::unique_ptr<QProcess> child = startThisTestInAChild(variable, value);
    ChildRun run;
    run.finished = child->waitForFinished(60000);
    run.exitCode = child->exitCode();
    run.output = QString::fromUtf8(child->readAll());
    return run;
}

} // namespace velto::test
