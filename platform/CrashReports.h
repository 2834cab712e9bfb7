#pragma once

// Crash reports on Linux: while subscribed, a handler of the fatal signals (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) writes a small JSON report into a private folder
// and lets the signal take the process down as before. The next launch hands those reports
// to the store as past payloads, once.
//
// Hazards:
// - The handler runs in a broken process: it only calls async-signal-safe functions on
//   buffers prepared when it was installed, on a stack of its own for the main thread (so
//   a stack overflow there still reports; other threads use their own stacks).
// - One handler per process: the latest subscribe() wins, unsubscribe() puts the earlier
//   dispositions back.

#include "platform/DiagnosticSource.h"

namespace velto {

class CrashReports final : public DiagnosticSource {
public:
    /// Reports go to `folder` (made 0700 at subscribe); `version` goes into each report.
    CrashReports(QString folder, QString version);
    ~CrashReports() override;

    /// "CrashReports" in the application folder.
    static QString defaultFolder();
    /// The largest report read back; longer files are dropped, not read.
    static constexpr qint64 kMaxReportSize = 64 * 1024;

    void subscribe(Deliver deliver) override;
    void unsubscribe() override;
    /// The reports' files in name order, each removed once read.
    std::vector<QByteArray> pastDiagnosticPayloads() override;

private:
    QString m_folder;
    QString m_version;
    bool m_installed = false;
};

} // namespace velto
