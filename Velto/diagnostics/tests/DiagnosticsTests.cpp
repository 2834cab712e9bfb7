// Diagnostic reports: the store over a scripted source, and our crash handler in a child
// that crashes on purpose.

#include "Velto/diagnostics/Diagnostics.h"
#include "platform/CrashReports.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velto;

namespace {

// A source driven by the test: it counts the calls and keeps the callback, so nothing is delivered
// until the test calls deliver itself, on a thread of its choice.
class ScriptedSource final : public DiagnosticSource {
public:
    void subscribe(Deliver d) override {
        ++subscribes;
        deliver = std::move(d);
    }
    void unsubscribe() override {
        ++unsubscribes;
        deliver = nullptr;
    }
    std::vector<QByteArray> pastDiagnosticPayloads() override { return past; }

    int subscribes = 0;
    int unsubscribes = 0;
    Deliver deliver;
    std::vector<QByteArray> past;
};

// The permission bits alone, without the file type; 0 for a path that cannot be read, so a missing
// file fails a comparison with 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// A failed ASSERT_TRUE returns from this helper only; the calling test is marked as failed but
// runs on. The parent folder must exist, as opening a file does not create it.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The order of the members matters: diagnostics holds references to defaults and source, so it is
// declared last and destroyed first. The temporary folder comes first and goes last.
class DiagnosticsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
    QString folder = dir.filePath(QStringLiteral("Velto/Diagnostics"));
    ScriptedSource source;
    QDateTime moment = QDateTime(QDate(2026, 12, 15), QTime(5, 12, 33), Qt::UTC);
    // The clock reads moment at each call, which gives the stamp 2026-12-15T051233. The reveal
    // function is left unset, so a test that reveals the folder makes its own instance with one.
    std::unique_ptr<Diagnostics> diagnostics = std::make_unique<Diagnostics>(
        defaults, source, folder, Diagnostics::Environment{[this] { return moment; }, {}});

    // Hidden files are listed too, so that a stray dot file would show up in a comparison; sorting
    // by name makes the order fixed. A missing folder gives an empty list.
    QStringList files() const {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
};

} // namespace

TEST_F(DiagnosticsTest, OffAtLaunchRegistersNothingButCountsWhatIsThere) {
    diagnostics->apply();
    EXPECT_EQ(source.subscribes, 0);
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(diagnostics->reportCount(), 0);

    // apply() left no folder behind while reports are off, and put() cannot write without one.
    QDir().mkpath(folder);
    put(folder + QStringLiteral("/diagnostic-2026-01-01T000000-0.json"), "{}");
    put(folder + QStringLiteral("/.hidden.json"), "{}");
    put(folder + QStringLiteral("/capitals.JSON"), "{}");
    put(folder + QStringLiteral("/no-extension"), "{}");
    diagnostics->apply();
    // Counted are the dated report and .hidden.json; "JSON" in capitals and a name without an
    // extension are not.
    EXPECT_EQ(diagnostics->reportCount(), 2);
    EXPECT_FALSE(diagnostics->subscribed());
}

TEST_F(DiagnosticsTest, TurningOnSavesThePastPayloadsOnceAndOffKeepsThem) {
    source.past = {R"({"crash": 1})", R"({"crash": 2})", R"({"crash": 3})"};
    // Watching starts before the switch, so that the recount made while turning on is caught.
    QSignalSpy count(diagnostics.get(), &Diagnostics::reportCountChanged);
    diagnostics->setEnabled(true);
    EXPECT_EQ(defaults.boolValue(QStringLiteral("diagnosticsEnabled")), true);
    EXPECT_EQ(source.subscribes, 1);
    EXPECT_TRUE(diagnostics->subscribed());
    EXPECT_EQ(files(), QStringList({QStringLiteral("diagnostic-2026-12-15T051233-0.json"),
                                    QStringLiteral("diagnostic-2026-12-15T051233-1.json"),
                                    QStringLiteral("diagnostic-2026-12-15T051233-2.json")}));
    EXPECT_EQ(read(folder + QStringLiteral("/diagnostic-2026-12-15T051233-1.json")),
              R"({"crash": 2})");
    EXPECT_EQ(diagnostics->reportCount(), 3);
    // The count goes from 0 to 3 in one signal, because the recount comes after the whole batch
    // and not after each file.
    EXPECT_EQ(count.count(), 1);
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + QStringLiteral("/diagnostic-2026-12-15T051233-0.json")), 0600u);

    // On again while subscribed: the setting is written, nothing registers twice.
    source.past.clear();
    diagnostics->setEnabled(true);
    EXPECT_EQ(source.subscribes, 1);

    diagnostics->setEnabled(false);
    EXPECT_EQ(source.unsubscribes, 1);
    EXPECT_FALSE(diagnostics->subscribed());
    // Turning off ends the subscription only; the three saved files stay and still count.
    EXPECT_EQ(diagnostics->reportCount(), 3);
    EXPECT_EQ(files().size(), 3);
}

TEST_F(DiagnosticsTest, BatchesInOneSecondNeverReplaceEachOther) {
    // Both batches share the stamp 2026-12-15T051233; the second once wrote over the first.
    Diagnostics::saveBatch(folder, {{QStringLiteral("diagnostic"), "first"}}, moment);
    Diagnostics::saveBatch(
        folder, {{QStringLiteral("diagnostic"), "second"}, {QStringLiteral("metrics"), "third"}},
        moment);
    // The second batch's first report also wants "-0.json" and gets "-0-1.json". The metrics
    // report has index 1 because the index runs through the batch, not through each kind. "-"
    // sorts before ".", so the suffixed name is listed first.
    EXPECT_EQ(files(), QStringList({QStringLiteral("diagnostic-2026-12-15T051233-0-1.json"),
                                    QStringLiteral("diagnostic-2026-12-15T051233-0.json"),
                                    QStringLiteral("metrics-2026-12-15T051233-1.json")}));
    EXPECT_EQ(read(folder + QStringLiteral("/diagnostic-2026-12-15T051233-0.json")), "first");
    EXPECT_EQ(read(folder + QStringLiteral("/diagnostic-2026-12-15T051233-0-1.json")), "second");
    for (const QString& name : files()) {
        EXPECT_EQ(modeOf(folder + u'/' + name), 0600u) << name.toStdString();
    }
    // An empty batch makes nothing, not even the folder.
    const QString other = dir.filePath(QStringLiteral("other"));
    Diagnostics::saveBatch(other, {}, moment);
    EXPECT_FALSE(QDir(other).exists());
}

TEST_F(DiagnosticsTest, ADeliveryIsSavedAndCountedOnTheMainThread) {
    diagnostics->setEnabled(true);
    ASSERT_TRUE(source.deliver);
    // The batch is written on the delivering thread itself: after join() the three files are
    // there, though the main thread's event loop has not run yet.
    std::thread([this] {
        source.deliver({{QStringLiteral("diagnostic"), "a"},
                        {QStringLiteral("diagnostic"), "b"},
                        {QStringLiteral("metrics"), "c"}});
    }).join();
    EXPECT_EQ(files().size(), 3);
    // The spy can be made this late because the recount still waits for the main thread; wait()
    // runs the event loop that lets it happen, for at most five seconds.
    QSignalSpy count(diagnostics.get(), &Diagnostics::reportCountChanged);
    EXPECT_TRUE(count.wait(5000));
    EXPECT_EQ(diagnostics->reportCount(), 3);
}

TEST_F(DiagnosticsTest, DeleteAllAndReveal) {
    // Deleting when there is no folder yet is allowed and leaves the count at 0.
    diagnostics->deleteAll();
    EXPECT_EQ(diagnostics->reportCount(), 0);

    Diagnostics::saveBatch(folder, {{QStringLiteral("diagnostic"), "{}"}}, moment);
    // saveBatch() is static and knows of no instance, so the count stays old until it is
    // refreshed.
    diagnostics->refreshCount();
    EXPECT_EQ(diagnostics->reportCount(), 1);
    diagnostics->deleteAll();
    EXPECT_EQ(diagnostics->reportCount(), 0);
    EXPECT_FALSE(QDir(folder).exists());

    QString revealed;
    // A second instance over the same folder, whose reveal function records the path instead of
    // opening a window. The folder was just deleted, so revealing has to create it again.
    Diagnostics shown(defaults, source, folder,
                      {[this] { return moment; }, [&](const QString& f) { revealed = f; }});
    shown.revealInFinder();
    EXPECT_EQ(revealed, folder);
    EXPECT_TRUE(QDir(folder).exists());
}

TEST_F(DiagnosticsTest, AChildThatCrashesLeavesAReportTheNextStartCounts) {
    const QString pending = dir.filePath(QStringLiteral("Velto/CrashReports"));
    {
        CrashReports reports(pending, QStringLiteral("1.10"));
        reports.subscribe({});
        // A forked child inherits the signal handlers, so the parent's subscription is the one
        // that meets the child's crash.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only the crash: the handler was made ready before the fork.
            volatile int* nowhere = nullptr;
            *nowhere = 1;
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Done before the status is checked, since a failed ASSERT_TRUE leaves the test at once.
        reports.unsubscribe();
        // The handler let the signal end the child as it would have.
        ASSERT_TRUE(WIFSIGNALED(status));
        // The signal number means something only when WIFSIGNALED holds, hence the ASSERT before
        // it.
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    }
    const QStringList left = QDir(pending).entryList(QDir::Files);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(modeOf(pending + u'/' + left[0]), 0600u);

    // The next start, with reports kept: the crash is saved and counted, once.
    defaults.set(QStringLiteral("diagnosticsEnabled"), true);
    // A second CrashReports over the same folder plays the next start; what the child left is now
    // a past payload for apply() to save.
    CrashReports nextSource(pending, QStringLiteral("1.10"));
    Diagnostics next(defaults, nextSource, folder);
    next.apply();
    EXPECT_EQ(next.reportCount(), 1);
    const QStringList saved = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    // This instance has no scripted clock and stamps with the current time, so only the start of
    // the name can be compared.
    EXPECT_TRUE(saved[0].startsWith(QStringLiteral("diagnostic-")));
    const auto report = nlohmann::json::parse(read(folder + u'/' + saved[0]).toStdString());
    EXPECT_EQ(report["signal"], SIGSEGV);
    EXPECT_EQ(report["signalName"], "SIGSEGV");
    // The child wrote through a null pointer: no memory is mapped there, hence SEGV_MAPERR and the
    // address 0x0.
    EXPECT_EQ(report["code"], SEGV_MAPERR);
    EXPECT_EQ(report["address"], "0x0");
    EXPECT_EQ(report["version"], "1.10");
    // The pending report is gone once it is saved, so a further start would not count it again.
    EXPECT_TRUE(QDir(pending).entryList(QDir::Files).isEmpty());
    // Ends the subscription that apply() made while nextSource still exists.
    next.setEnabled(false);
}
