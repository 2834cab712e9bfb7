// The editor's side of opening a file: the file read and decoded as a query tab reads it
// (bounded read, UTF-8 or else Latin-1), the tab's SQL editor made for its text, shown, and
// painted once with text. Prints the time from before the read to the end of the first paint
// of the editor's text, and to the moment the whole text is in the editable document. With "type"
// it then types into the opened text (a key and a backspace in turn, each followed by a repaint, as
// bench/editor_typing times them).
//
// bench_editor_open_app FILE [type KEYS]

#include "BenchSupport.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SQLSyntaxHighlighter.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "platform/LargeAllocations.h"
#include "platform/LocalFile.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QStringDecoder>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

using namespace velto;

namespace {

constexpr qint64 maxSQLFileBytes = 64 * 1024 * 1024; // a query tab's limit

// Notes that a widget was painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The paint runs inside the event loop's turn that delivers it: the turn's end is
        // the paint's end.
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

void press(QWidget* view, int key, const QString& text) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(view, &event);
}

void typeAt(SQLTextView* view, qsizetype caret, int keys, const char* name) {
    QTextCursor cursor(view->document());
    cursor.setPosition(static_cast<int>(caret));
    view->setTextCursor(cursor);
    view->ensureCursorVisible();
    QCoreApplication::processEvents();
    std::vector<double> samples;
    std::vector<double> painted;
    for (int i = 0; i < keys + 10; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (i % 2 == 0) {
            press(view, Qt::Key_X, QStringLiteral("x"));
        } else {
            press(view, Qt::Key_Backspace, QString());
        }
        const double ms = bench::millis(timer.nsecsElapsed());
        view->viewport()->repaint();
        const double withPaint = bench::millis(timer.nsecsElapsed());
        if (i >= 10) { // the first keys pay for fonts and the first layout
            samples.push_back(ms);
            painted.push_back(withPaint);
        }
    }
    // The pause after typing: the statements are split again and nothing else is owed.
    QElapsedTimer pause;
    pause.start();
    double longestStall = 0;
    qint64 lastTick = pause.nsecsElapsed();
    while (pause.elapsed() < 500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        const qint64 now = pause.nsecsElapsed();
        longestStall = std::max(longestStall, bench::millis(now - lastTick));
        lastTick = now;
    }
    std::printf("result: stall_after_typing_%s %.3f\n", name, longestStall);
    std::printf("result: keystroke_%s_median %.3f\n", name, bench::median(samples));
    std::printf("result: keystroke_%s_worst %.3f\n", name, bench::maximum(samples));
    std::printf("result: keystroke_painted_%s_median %.3f\n", name, bench::median(painted));
    std::printf("result: keystroke_painted_%s_worst %.3f\n", name, bench::maximum(painted));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_editor_open_app FILE [type KEYS]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    LargeAllocations::mapSeparately(); // as velto's main
    QApplication app(argc, argv);
    const bool typing = argc > 2 && std::strcmp(argv[2], "type") == 0;
    const int keys = static_cast<int>(bench::countArgument(argc, argv, 3, 200));
    {
        // Fonts and the style are loaded before the clock starts, as in a running app.
        QWidget warm;
        warm.resize(100, 100);
        warm.show();
        QCoreApplication::processEvents();
    }

    QElapsedTimer clock;
    clock.start();
    QString text;
    {
        // The bytes go once decoded, as the tab keeps only the text.
        const LocalFile::Read read =
            LocalFile::read(QString::fromLocal8Bit(argv[1]), maxSQLFileBytes);
        if (read.outcome != LocalFile::Outcome::ok) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8.decode(read.bytes);
        if (utf8.hasError()) {
            text = QString::fromLatin1(read.bytes);
        }
    }
    const double readMs = bench::millis(clock.nsecsElapsed());
    auto controller = std::make_unique<SQLEditorController>(std::move(text));
    auto editor = std::make_unique<SQLEditor>(controller.get(), 12, true, true);
    SQLTextView* view = editor->textView();
    if (!view) {
        std::fprintf(stderr, "the text opened read-only\n");
        return 1;
    }
    PaintWatch watch;
    view->viewport()->installEventFilter(&watch);
    editor->resize(900, 700);
    editor->show();
    const double madeMs = bench::millis(clock.nsecsElapsed());
    // From the first paint on, the longest time the main thread did not come round.
    // Beside it, the main thread's CPU time in that gap: a gap with little CPU in it was the
    // machine's load, not ours.
    double longestStall = 0;
    double longestStallCpu = 0;
    qint64 lastTick = 0;
    qint64 lastTickCpu = 0;
    QTimer ticks;
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        const qint64 cpu = bench::threadCpuNanos();
        if (lastTick > 0 && bench::millis(now - lastTick) > longestStall) {
            longestStall = bench::millis(now - lastTick);
            longestStallCpu = bench::millis(cpu - lastTickCpu);
        }
        lastTick = now;
        lastTickCpu = cpu;
    });
    while (!watch.painted && clock.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double openMs = bench::millis(clock.nsecsElapsed());
    if (!watch.painted) {
        std::fprintf(stderr, "the editor never painted\n");
        return 1;
    }
    // The whole text in the editable document (it may show its first lines before).
    ticks.start();
    while (view->isLoading() && clock.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double editableMs = bench::millis(clock.nsecsElapsed());
    // The statements are split too: the first keys need nothing left over from the open.
    while (view->highlighter().hasPendingSplit() && clock.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    QCoreApplication::processEvents();
    ticks.stop();
    if (view->isLoading() || view->textLength() != view->surfaceText().size()) {
        std::fprintf(stderr, "the editor never took the whole text\n");
        return 1;
    }
    std::printf("result: read_ms %.3f\n", readMs);
    std::printf("result: editable_ms %.3f\n", editableMs);
    std::printf("result: longest_stall_after_paint_ms %.3f\n", longestStall);
    std::printf("result: longest_stall_cpu_after_paint_ms %.3f\n", longestStallCpu);
    std::printf("result: made_ms %.3f\n", madeMs);
    std::printf("result: open_ms %.3f\n", openMs);
    std::printf("result: lines %d\n", view->document()->blockCount());
    std::fflush(stdout);
    if (typing) {
        const qsizetype length = view->textLength();
        typeAt(view, length / 2 - 3, keys, "10mb_middle");
        typeAt(view, length, keys, "10mb_end");
    }
    return 0;
}
