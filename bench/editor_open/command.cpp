// The app's side of opening a file: the bundled sample database open in a workspace window
// (on the test display, VELTO_TEST_DISPLAY, or else offscreen) and its file dialog built
// ahead as the app builds it (its main-thread CPU printed), then a click on the menu's Open…
// item, the app's real file dialog, the file's path typed into it and Open pressed, so the file
// goes the way the user's does (the command, its dialog, the window's model, its query tab, the
// tab's editor, shown and painted). A main-thread timer ticks every millisecond from the click on;
// each gap between its ticks is a time the window did not answer, and the main thread's CPU time
// inside it says how much of that was ours (on a loaded machine the scheduler makes gaps of its
// own). Prints the time from the click to the first paint of the editor's text and to the moment
// the whole text is in the editable document, the longest gap from the click until the text is
// split and painted and from the first paint on, each with its CPU time, and the most CPU time
// inside any one gap.
//
// With a SCENARIO the file is opened so first (untimed), the window settles, and then one more
// action is timed from the user's key through 2 s after it (the tab list's and draft saves
// that follow it included), its gaps printed as through_SCENARIO: "type" a key into the file's
// tab, "switch" Ctrl+T, Ctrl+Page Up and Ctrl+Page Down beside it, "save" Ctrl+S of the file's
// tab after a key, "folder" every file of the dialog's last folder touched from another
// thread while the window is idle; beside the assistant panel, "assistant" its opening with
// Ctrl+L, "pause" (the panel open) a key and the pause after it, "saveas" (the panel open)
// Save As… with its real dialog answered, "close" (the panel open) Ctrl+W; "quote" a quote
// typed into the first statement, five letters inside the string it opens and its closing
// quote; "resize" the window's first resize since the open, a quarter narrower; "keytop" a
// space typed into the first line.
//
// bench_editor_open_command FILE
//     [type|switch|save|folder|assistant|pause|saveas|close|quote|resize|keytop]

#include "BenchSupport.h"
#include "FileDialogs.h"
#include "Stalls.h"
#include "Velto/app/AppModel.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/query/QuerySheets.h"
#include "Velto/shell/AppStyle.h"
#include "Velto/shell/DesktopPresenter.h"
#include "Velto/shell/Scenes.h"
#include "Velto/workspace/WorkspaceWindow.h"
#include "VeltoCore/assistant/AssistantSettings.h"
#include "VeltoCore/assistant/InMemoryAPIKeyStore.h"
#include "VeltoCore/connections/InMemorySecretStore.h"
#include "VeltoUI/controls/FilePanels.h"
#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "platform/LargeAllocations.h"
#include "platform/UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include <utime.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace velto;

namespace {

// Notes the first paint of an SQL text view's viewport with text in it.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The paint runs inside the event loop's turn that delivers it: the turn's end is
        // the paint's end.
        if (!painted && event->type() == QEvent::Paint) {
            if (auto* view = qobject_cast<SQLTextView*>(watched->parent())) {
                painted = watched == view->viewport() && view->textLength() > 0;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The gaps between the ticks of a 1 ms timer, each with the main thread's CPU time in it.
class StallMeter : public QObject {
public:
    struct Gap {
        double ms = 0;
        double cpuMs = 0;
    };
    explicit StallMeter(const QElapsedTimer& clock) : m_clock(clock) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }
    void start() {
        m_lastTick = m_clock.nsecsElapsed();
        m_lastCpu = bench::threadCpuNanos();
        m_meter.start();
        m_timer.start();
    }
    /// The gaps with the main thread's CPU and its waits for a core inside them.
    const bench::Stalls& stalls() const { return m_meter.stalls(); }
    void stop() {
        tick();
        m_timer.stop();
    }
    /// The longest gap that ended at or after `fromMs` on the clock.
    Gap longest(double fromMs = 0) const {
        Gap found;
        for (size_t i = 0; i < m_gaps.size(); ++i) {
            if (m_ends[i] >= fromMs && m_gaps[i].ms > found.ms) {
                found = m_gaps[i];
            }
        }
        return found;
    }
    double mostCpu() const {
        double most = 0;
        for (const Gap& g : m_gaps) {
            most = std::max(most, g.cpuMs);
        }
        return most;
    }

private:
    void tick() {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 cpu = bench::threadCpuNanos();
        m_gaps.push_back({bench::millis(now - m_lastTick), bench::millis(cpu - m_lastCpu)});
        m_ends.push_back(bench::millis(now));
        m_lastTick = now;
        m_lastCpu = cpu;
        m_meter.tick();
    }

    const QElapsedTimer& m_clock;
    QTimer m_timer;
    qint64 m_lastTick = 0;
    qint64 m_lastCpu = 0;
    std::vector<Gap> m_gaps;
    std::vector<double> m_ends;
    bench::GapMeter m_meter;
};

bool turnUntil(const QElapsedTimer& clock, const std::function<bool()>& done) {
    while (!done()) {
        if (clock.elapsed() > 60'000) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

WorkspaceWindow* workspaceWindow(const Scenes& scenes) {
    for (QWidget* window : scenes.windows()) {
        if (auto* workspace = qobject_cast<WorkspaceWindow*>(window)) {
            return workspace;
        }
    }
    return nullptr;
}

// Every file of `folder`, its times set to now, from a thread of its own (a build or a sync
// touches files so, outside the app).
void touchAll(const QString& folder) {
    const QStringList names = QDir(folder).entryList(QDir::Files);
    const std::string base = QDir(folder).absolutePath().toStdString() + "/";
    std::thread toucher([names, base] {
        for (const QString& name : names) {
            utime((base + name.toStdString()).c_str(), nullptr);
        }
    });
    // Joined from a turning loop: the meter keeps ticking meanwhile.
    std::atomic_bool done{false};
    std::thread waiter([&] {
        toucher.join();
        done = true;
    });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    waiter.join();
}

// One action after the open, timed from the user's key through 2 s after it.
int runScenario(const QString& scenario, WorkspaceWindow* window, SQLTextView* view) {
    WorkspaceModel* workspace = window->workspace();
    auto fileTab = workspace->selectedTab();
    // The window has the keys, as after the dialog closes on a desktop; the open's own saves
    // and paints are over before the clock starts.
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window)) {
        std::fprintf(stderr, "bench_editor_open: the window never became active\n");
        return 1;
    }
    view->setFocus(Qt::OtherFocusReason);
    settle(2500);
    if (scenario == u"save") {
        // A file saved is one the user changed; the change's draft save is over before.
        QTest::keyClick(view, Qt::Key_X);
        settle(2000);
    }
    AssistantModel& assistant = fileTab->query()->assistant();
    if (scenario == u"pause" || scenario == u"saveas" || scenario == u"close") {
        // The panel open beside the text, its opening's work over, the keys back in the text.
        QTest::keyClick(view, Qt::Key_L, Qt::ControlModifier);
        settle(2500);
        if (!assistant.isPresented()) {
            std::fprintf(stderr, "Ctrl+L opened no assistant\n");
            return 1;
        }
        view->setFocus(Qt::OtherFocusReason);
        settle(500);
    }
    if (scenario == u"keytop") {
        // In the statement's first line, its widest near the top, after its table's name.
        const QTextBlock first = view->document()->firstBlock();
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(std::min(17, first.length() - 1));
        view->setTextCursor(cursor);
        settle(2000);
    }
    const QSize sizeBefore = window->size();
    if (scenario == u"quote") {
        // Inside the first statement, before its semicolon.
        const qsizetype at = view->textBetween(0, 200).indexOf(u';');
        QTextCursor cursor = view->textCursor();
        cursor.setPosition(int(std::max<qsizetype>(0, at)));
        view->setTextCursor(cursor);
        settle(2000);
    }
    QTemporaryDir savedAs;
    const QString savedPath = savedAs.filePath(QStringLiteral("saved-as.sql"));
    QElapsedTimer clock;
    StallMeter meter(clock);
    clock.start();
    meter.start();
    if (scenario == u"type") {
        QTest::keyClick(view, Qt::Key_X);
    } else if (scenario == u"switch") {
        QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
        settle(300);
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(focus, Qt::Key_PageUp, Qt::ControlModifier);
        settle(300);
        focus = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(focus, Qt::Key_PageDown, Qt::ControlModifier);
    } else if (scenario == u"save") {
        QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    } else if (scenario == u"folder") {
        touchAll(QFileInfo(fileTab->query()->source()->url().toLocalFile()).absolutePath());
    } else if (scenario == u"assistant") {
        QTest::keyClick(view, Qt::Key_L, Qt::ControlModifier);
    } else if (scenario == u"pause") {
        QTest::keyClick(view, Qt::Key_X);
    } else if (scenario == u"saveas") {
        QAction* saveAs = nullptr;
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->text().remove(u'&').section(u'\t', 0, 0) == QStringLiteral("Save As…") &&
                action->isEnabled()) {
                saveAs = action;
            }
        }
        if (!saveAs) {
            std::fprintf(stderr, "the window has no Save As… item\n");
            return 1;
        }
        saveAs->trigger();
        // The sheet's "Save as File…", then the file dialog it opens.
        SaveQuerySheet* sheet = nullptr;
        if (!turnUntil(clock, [&] {
                sheet = window->findChild<SaveQuerySheet*>();
                return sheet && sheet->isVisible();
            })) {
            std::fprintf(stderr, "Save As… showed no sheet\n");
            return 1;
        }
        settle(300);
        sheet->fileButton()->click();
        if (!bench::answerFileDialog(
                savedPath, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); })) {
            std::fprintf(stderr, "the Save As dialog never showed or took the path\n");
            return 1;
        }
    } else if (scenario == u"close") {
        QTest::keyClick(view, Qt::Key_W, Qt::ControlModifier);
    } else if (scenario == u"resize") {
        // The window's first resize since the open, as the end of a drag of its edge.
        window->resize(sizeBefore.width() * 3 / 4, sizeBefore.height());
    } else if (scenario == u"keytop") {
        // A space, and a moment later taken back: the line back as narrow as it was.
        QTest::keyClick(view, Qt::Key_Space);
        settle(150);
        QTest::keyClick(view, Qt::Key_Backspace);
    } else if (scenario == u"quote") {
        // As a person types them: a quote, five letters inside the string, the closing quote.
        const Qt::Key keys[] = {Qt::Key_Apostrophe, Qt::Key_A, Qt::Key_B,         Qt::Key_C,
                                Qt::Key_D,          Qt::Key_E, Qt::Key_Apostrophe};
        for (const Qt::Key key : keys) {
            QTest::keyClick(view, key);
            settle(150);
        }
    } else {
        std::fprintf(stderr, "no such scenario\n");
        return 2;
    }
    settle(2000);
    meter.stop();
    if (scenario == u"type" && !fileTab->query()->hasUnsavedChanges()) {
        std::fprintf(stderr, "the key changed nothing\n");
        return 1;
    }
    if (scenario == u"switch" && workspace->tabs().size() < 2) {
        std::fprintf(stderr, "Ctrl+T opened no tab\n");
        return 1;
    }
    if (scenario == u"save" && fileTab->query()->hasUnsavedChanges()) {
        std::fprintf(stderr, "Ctrl+S saved nothing\n");
        return 1;
    }
    if (scenario == u"assistant" && !assistant.isPresented()) {
        std::fprintf(stderr, "Ctrl+L opened no assistant\n");
        return 1;
    }
    if (scenario == u"pause" && !fileTab->query()->hasUnsavedChanges()) {
        std::fprintf(stderr, "the key changed nothing\n");
        return 1;
    }
    if (scenario == u"saveas" && (!QFileInfo::exists(savedPath) ||
                                  fileTab->query()->source()->url().toLocalFile() != savedPath)) {
        std::fprintf(stderr, "Save As saved nothing there\n");
        return 1;
    }
    if (scenario == u"close" && workspace->tabs().contains(fileTab)) {
        std::fprintf(stderr, "Ctrl+W closed no tab\n");
        return 1;
    }
    if (scenario == u"resize" && window->width() == sizeBefore.width()) {
        std::fprintf(stderr, "the window kept its width\n");
        return 1;
    }
    if (scenario == u"keytop" &&
        (view->document()->availableUndoSteps() == 0 ||
         !view->textBetween(0, 40).startsWith(QStringLiteral("INSERT INTO items (id")))) {
        std::fprintf(stderr, "the keys went elsewhere\n");
        return 1;
    }
    if (scenario == u"quote" && !view->textBetween(0, 200).contains(QStringLiteral("'abcde'"))) {
        std::fprintf(stderr, "the quote and letters went elsewhere\n");
        return 1;
    }
    bench::printStallResults("through_" + scenario.toStdString(), meter.stalls());
    std::fflush(stdout);
    return 0;
}

int run(const QString& file, const QString& scenario) {
    QTemporaryDir folder;
    UserDefaults defaults(folder.filePath(QStringLiteral("config/defaults.json")));
    // The app's own panels: the real file dialog, in the active window.
    Scenes* shownScenes = nullptr;
    DesktopPresenter presenter(
        [&shownScenes] { return shownScenes ? shownScenes->activeWindow() : nullptr; });
    AppModel::Environment environment;
    environment.defaults = &defaults;
    environment.supportDirectory = folder.filePath(QStringLiteral("data/Velto"));
    environment.secrets = std::make_shared<InMemorySecretStore>();
    environment.presenter = &presenter;
    environment.exportTrustRootsAtStart = false;
    // A stored key, so the panel shows what it does for a user who has one; nothing is sent.
    AssistantSettings assistantSettings(
        std::make_shared<InMemoryAPIKeyStore>(QStringLiteral("sk-ant-api03-benchbenchbench")),
        QUrl(QStringLiteral("https://127.0.0.1:9/")), defaults);
    AssistantModel::useSharedSettings(&assistantSettings);
    AppModel app(std::move(environment));
    Scenes scenes(app);
    shownScenes = &scenes;

    // The window, its tab pages and its fonts are there before the clock starts, as in a
    // running app.
    QElapsedTimer setup;
    setup.start();
    app.openSampleDatabase();
    WorkspaceWindow* window = nullptr;
    if (!turnUntil(setup, [&] {
            window = workspaceWindow(scenes);
            return window && window->shown() == WorkspaceWindow::Shown::workspace &&
                   window->workspace();
        })) {
        std::fprintf(stderr, "the sample database's window did not open\n");
        return 1;
    }
    settle(300);
    // The file dialog the app builds on a turn of its own once its start has settled, timed.
    const qint64 prebuildFrom = bench::threadCpuNanos();
    FilePanels::prepare();
    const double prebuildCpuMs = bench::millis(bench::threadCpuNanos() - prebuildFrom);
    settle(300);
    const qsizetype tabsBefore = window->workspace()->tabs().size();

    PaintWatch watch;
    qApp->installEventFilter(&watch);
    QElapsedTimer clock;
    StallMeter meter(clock);
    clock.start();
    meter.start();
    // The click on File ▸ Open…, then the dialog answered as a person does.
    QAction* open = nullptr;
    for (QAction* action : window->findChildren<QAction*>()) {
        if (action->text().remove(u'&').section(u'\t', 0, 0) == QStringLiteral("Open…") &&
            action->isEnabled()) {
            open = action;
        }
    }
    if (!open) {
        std::fprintf(stderr, "the window has no Open… item\n");
        return 1;
    }
    open->trigger();
    if (!bench::answerFileDialog(
            file, [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); })) {
        std::fprintf(stderr, "the file dialog never showed or took the file\n");
        return 1;
    }
    const qint64 returned = clock.nsecsElapsed();
    SQLTextView* view = nullptr;
    const bool opened = turnUntil(clock, [&] {
        if (window->workspace()->tabs().size() > tabsBefore) {
            view = window->findChild<SQLTextView*>();
            for (SQLTextView* v : window->findChildren<SQLTextView*>()) {
                if (v->isVisible()) {
                    view = v;
                }
            }
        }
        return watch.painted && view;
    });
    const double openMs = bench::millis(clock.nsecsElapsed());
    if (!opened) {
        std::fprintf(stderr, "the editor never painted the file's text\n");
        return 1;
    }
    // The whole text in the editable document (it may show its first lines before), then its
    // statements split: the first keys need nothing left over from the open.
    if (!turnUntil(clock, [&] { return !view->isLoading(); })) {
        std::fprintf(stderr, "the editor never took the whole text\n");
        return 1;
    }
    const double editableMs = bench::millis(clock.nsecsElapsed());
    if (!turnUntil(clock, [&] { return !view->highlighter().hasPendingSplit(); })) {
        std::fprintf(stderr, "the statements were never split\n");
        return 1;
    }
    // The paints and saves the end of the load asked for, through 2 s after Return.
    settle(std::max(200, 2000 - int(bench::millis(clock.nsecsElapsed() - returned))));
    meter.stop();
    qApp->removeEventFilter(&watch);
    if (!scenario.isEmpty()) {
        return runScenario(scenario, window, view);
    }
    if (view->textLength() != view->surfaceText().size() || view->textLength() < 1000) {
        std::fprintf(stderr, "the editor never took the whole text\n");
        return 1;
    }
    const StallMeter::Gap fromCommand = meter.longest();
    const StallMeter::Gap afterPaint = meter.longest(openMs);
    std::printf("result: open_ms %.3f\n", openMs);
    std::printf("result: editable_ms %.3f\n", editableMs);
    std::printf("result: longest_stall_from_command_ms %.3f\n", fromCommand.ms);
    std::printf("result: longest_stall_cpu_from_command_ms %.3f\n", fromCommand.cpuMs);
    std::printf("result: longest_stall_after_paint_ms %.3f\n", afterPaint.ms);
    std::printf("result: longest_stall_cpu_after_paint_ms %.3f\n", afterPaint.cpuMs);
    std::printf("result: most_cpu_in_one_stall_ms %.3f\n", meter.mostCpu());
    std::printf("result: lines %d\n", view->document()->blockCount());
    std::printf("result: dialog_prebuild_cpu_ms %.3f\n", prebuildCpuMs);
    bench::printStallResults("through_dialog", meter.stalls());
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(
            stderr, "usage: bench_editor_open_command FILE "
                    "[type|switch|save|folder|assistant|pause|saveas|close|quote|resize|keytop]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        // On the test servers' display where there is one: offscreen, a width change of the
        // editor cost what it does on a desktop only in part (the assistant's opening beside
        // 310,000 short lines 7 ms offscreen, 103 ms on the display).
        const QByteArray display = qgetenv("VELTO_TEST_DISPLAY");
        if (display.isEmpty()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        } else {
            qputenv("DISPLAY", display);
            qputenv("QT_QPA_PLATFORM", "xcb");
        }
    }
    // The process's own settings, drafts and saved tabs stay out of the user's folders.
    QTemporaryDir home;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    }
    LargeAllocations::mapSeparately(); // as velto's main
    QApplication application(argc, argv);
    QApplication::setStyle(new AppStyle);
    return run(QString::fromLocal8Bit(argv[1]),
               argc == 3 ? QString::fromLocal8Bit(argv[2]) : QString());
}
