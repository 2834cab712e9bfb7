// Ours: the synthetic catalog through the diagram model (graph, card measurement, layout),
// wall and CPU time, then, offscreen, the paints a user sees first: zoom to fit, a page
// scrolled and a card selected there, the overview, and one drag step.
//
// Usage: bench_diagram_layout_ours TABLES KEYS [FOLDER]. Writes "result: …" lines; with a
// folder, also pictures of the fitted view and of zooms 0.45 and 0.55 there.

#include "Stalls.h"
#include "SyntheticCatalog.h"

#include "Velto/diagram/DiagramCanvas.h"
#include "Velto/diagram/DiagramModel.h"
#include "VeltoCore/diagram/DiagramLayout.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <sys/resource.h>

using namespace velto;

namespace {

double elapsedMs(const QElapsedTimer& t) {
    return double(t.nsecsElapsed()) / 1e6;
}

// The process's CPU, every thread's.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Pages touched for the first time: each costs the kernel a few microseconds, so the memory a
// build writes is part of its time.
long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int keyCount = argc > 2 ? std::atoi(argv[2]) : 30000;
    const auto catalog = synthetic::makeCatalog(n, synthetic::keys(n, keyCount));
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.json")));
    ConnectionProfile profile;
    profile.host = QStringLiteral("bench");

    // The card fonts are made and their ASCII advances measured before the clock starts, as
    // the floor's are.
    DiagramCard::prepareMeasuring();

    QElapsedTimer timer;
    const long faultsBefore = pageFaults();
    const double cpuBefore = cpuMs();
    timer.start();
    DiagramModel model(profile, catalog, QStringLiteral("public"), &defaults);
    const double build = elapsedMs(timer);
    const double buildCPU = cpuMs() - cpuBefore;
    const long buildFaults = pageFaults() - faultsBefore;
    // The model's own places and sizes, summed, so that two builds can be compared.
    double checksum = 0;
    for (const auto& t : model.graph().tables()) {
        const auto f = model.frame(t.oid);
        checksum += f ? f->x() * 3 + f->y() * 5 + f->width() * 7 + f->height() * 11 : 0;
    }

    timer.restart();
    for (const auto& t : model.graph().tables()) {
        (void)DiagramCard(t, false, {});
    }
    const double cardsOnly = elapsedMs(timer);
    timer.restart();
    const DiagramGraph graph(*catalog, QStringLiteral("public"));
    const double graphOnly = elapsedMs(timer);
    // The layout as the model runs it: the order, then the places from the cards' sizes.
    QList<QSizeF> sizes;
    for (const auto& t : graph.tables()) {
        sizes.append(model.card(t.oid)->size);
    }
    timer.restart();
    const auto placed = DiagramLayout::place(DiagramLayout::plan(graph), sizes);
    const double layoutOnly = elapsedMs(timer);

    DiagramCanvas canvas(model);
    canvas.resize(1400, 900);
    canvas.show();
    QCoreApplication::processEvents();
    // Each paint (and the drag step) holds the main thread: kept with the main thread's own
    // CPU inside it, as every stall is (Stalls.h).
    bench::Stalls paints, stalls;
    bench::ThreadTimes before;
    auto startGap = [&] {
        before = bench::ownThreadTimes();
        timer.restart();
    };
    auto endGap = [&](bool stall) {
        const double ms = elapsedMs(timer);
        const bench::Gap gap = bench::gapBetween(ms, before, bench::ownThreadTimes());
        paints.add(gap);
        if (stall) {
            stalls.add(gap);
        }
        return ms;
    };
    auto timedPaint = [&] {
        startGap();
        canvas.viewport()->repaint();
        return endGap(false);
    };
    canvas.zoomToFit(DiagramCanvas::minimumZoom);
    const double fitZoom = canvas.zoom();
    const double paintFit = timedPaint();
    if (argc > 3) {
        // A picture of the fitted view, to look at; not timed.
        canvas.viewport()->grab().save(QString::fromLocal8Bit(argv[3]) +
                                       QStringLiteral("/diagram_fit.png"));
        canvas.setZoom(0.45, canvas.visibleRect().center());
        canvas.viewport()->grab().save(QString::fromLocal8Bit(argv[3]) +
                                       QStringLiteral("/diagram_045.png"));
        canvas.setZoom(0.55, canvas.visibleRect().center());
        canvas.viewport()->grab().save(QString::fromLocal8Bit(argv[3]) +
                                       QStringLiteral("/diagram_055.png"));
        canvas.zoomToFit(DiagramCanvas::minimumZoom);
    }
    // A page down at the same zoom, then a click on a card there, which dims the others.
    canvas.scrollToPoint(canvas.visibleRect().topLeft() +
                         QPointF(0, canvas.visibleRect().height()));
    const double paintFitScrolled = timedPaint();
    const QRectF seen = canvas.visibleRect();
    std::optional<OID> picked;
    for (const auto& t : model.graph().tables()) {
        const auto f = model.frame(t.oid);
        if (f && seen.contains(f->translated(DiagramCanvas::margin, DiagramCanvas::margin))) {
            picked = t.oid;
            break;
        }
    }
    model.setSelection(picked);
    const double paintFitSelected = timedPaint();
    model.setSelection(std::nullopt);
    canvas.showOverview();
    startGap();
    canvas.viewport()->repaint();
    const double paintOverview = endGap(true);

    // One drag step on a card in view: the move, the model's redraw and the paint.
    const OID grabbed = model.graph().tables().front().oid;
    canvas.reveal(grabbed);
    canvas.viewport()->repaint();
    const QRectF card =
        model.frame(grabbed)->translated(DiagramCanvas::margin, DiagramCanvas::margin);
    const QPoint at = ((card.center() - canvas.visibleRect().topLeft()) * canvas.zoom()).toPoint();
    const bool hit =
        canvas.table(canvas.visibleRect().topLeft() + QPointF(at) / canvas.zoom()) == grabbed;
    double drag = 0;
    if (hit) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(at),
                          canvas.viewport()->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas.viewport(), &press);
        QCoreApplication::processEvents();
        const QPoint to = at + QPoint(40, 24);
        QMouseEvent move(QEvent::MouseMove, QPointF(to),
                         canvas.viewport()->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        startGap();
        QApplication::sendEvent(canvas.viewport(), &move);
        canvas.viewport()->repaint();
        drag = endGap(true);
    }
    std::printf("result: build_ms %.3f\n", build);
    std::printf("result: build_cpu_ms %.3f\n", buildCPU);
    std::printf("result: build_page_faults %ld\n", buildFaults);
    std::printf("result: graph_ms %.3f\n", graphOnly);
    std::printf("result: layout_ms %.3f\n", layoutOnly);
    std::printf("result: cards_ms %.3f\n", cardsOnly);
    std::printf("result: paint_fit_ms %.3f\n", paintFit);
    std::printf("result: paint_fit_scrolled_ms %.3f\n", paintFitScrolled);
    std::printf("result: paint_fit_selected_ms %.3f\n", paintFitSelected);
    std::printf("result: fit_zoom %.4f\n", fitZoom);
    std::printf("result: picked %d\n", picked ? 1 : 0);
    std::printf("result: paint_overview_ms %.3f\n", paintOverview);
    std::printf("result: drag_step_ms %.3f\n", drag);
    bench::printStallResults("paints", paints);
    bench::printStallResults("stall", stalls);
    std::printf("result: dragged %d\n", hit ? 1 : 0);
    std::printf("result: placed %lld\n", static_cast<long long>(placed.size()));
    std::printf("result: checksum %.0f\n", checksum);
    return 0;
}
