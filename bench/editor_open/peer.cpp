// The peer of opening a file: a plain QPlainTextEdit given the same text, decoded the same way
// (UTF-8, else Latin-1), in the same monospaced font, wrapping at the widget's width, shown and
// painted once. It keeps the main thread until the text is set, so the time to its first
// paint is all of its work; after that it has nothing left to do. Prints the time from
// before the read to the end of the first paint, and the longest time the main thread did
// not come round after it, ticking as the editor's side does, for as long as the editor's
// side took to settle in its last run (or 300 ms).
//
// bench_editor_open_peer FILE [SETTLE_MS]

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QStringDecoder>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Notes that a widget was painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

double millis(qint64 nanos) {
    return static_cast<double>(nanos) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_editor_open_peer FILE [SETTLE_MS]\n");
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // The allocator as velto's main sets it (platform/LargeAllocations.h).
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    QApplication app(argc, argv);
    const int settleMs = argc > 2 ? std::max(0, std::atoi(argv[2])) : 300;
    {
        QWidget warm;
        warm.resize(100, 100);
        warm.show();
        QCoreApplication::processEvents();
    }

    QElapsedTimer clock;
    clock.start();
    QString text;
    {
        QFile file(QString::fromLocal8Bit(argv[1]));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        const QByteArray bytes = file.readAll();
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8.decode(bytes);
        if (utf8.hasError()) {
            text = QString::fromLatin1(bytes);
        }
    }
    const double readMs = millis(clock.nsecsElapsed());
    QPlainTextEdit edit;
    QFont font = QApplication::font();
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setFamilies(fixed.families().isEmpty() ? QStringList{fixed.family()} : fixed.families());
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(12);
    edit.setFont(font);
    edit.setFrameShape(QFrame::NoFrame);
    edit.document()->setDocumentMargin(6);
    edit.setPlainText(text);
    text = QString(); // the document holds it now
    PaintWatch watch;
    edit.viewport()->installEventFilter(&watch);
    edit.resize(900, 700);
    edit.show();
    while (!watch.painted && clock.elapsed() < 60'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const double openMs = millis(clock.nsecsElapsed());
    if (!watch.painted) {
        std::fprintf(stderr, "the peer never painted\n");
        return 1;
    }
    double longestStall = 0;
    qint64 lastTick = 0;
    QTimer ticks;
    ticks.setInterval(1);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (lastTick > 0) {
            longestStall = std::max(longestStall, millis(now - lastTick));
        }
        lastTick = now;
    });
    ticks.start();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < settleMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ticks.stop();
    std::printf("result: read_ms %.3f\n", readMs);
    std::printf("result: open_ms %.3f\n", openMs);
    std::printf("result: longest_stall_after_paint_ms %.3f\n", longestStall);
    std::printf("result: lines %d\n", edit.document()->blockCount());
    std::fflush(stdout);
    return 0;
}
