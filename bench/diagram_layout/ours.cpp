// Ours. First the diagram tab opened as a user opens it, after a tab of an empty schema was
// shown and closed as in a running app: the clock starts at the command that makes the tab's
// model and view, and a main-thread timer ticking every millisecond records
// each gap between its ticks, and the main thread's CPU inside it, up to the end of the first
// paint of the whole canvas with its cards. Then the same build (graph, card measurement,
// layout and the painter's geometry) alone on this thread, wall and CPU; then, offscreen,
// the paints a user sees first: zoom to fit, a page scrolled there, a card selected there,
// the overview; then pans zoomed in, at 100 % and 250 %; and a drag step. Before those, on
// the tab opened again, the Export menu's Copy as Mermaid, Copy Image and Save as PNG…, each
// timed like the opening up to its result on the clipboard or on disk, the save from the
// save panel's Save.
//
// Usage: bench_diagram_layout_ours TABLES KEYS [FOLDER]. Writes "result: …" lines; with a
// folder, also pictures of the opened tab, of the fitted view and of zooms 0.45 and 0.55.

#include "Stalls.h"
#include "SyntheticCatalog.h"

#include "Velto/diagram/DiagramBuild.h"
#include "Velto/diagram/DiagramCanvas.h"
#include "Velto/diagram/DiagramModel.h"
#include "Velto/diagram/DiagramView.h"
#include "VeltoCore/diagram/DiagramLayout.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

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

// The gaps between the ticks of a 1 ms main-thread timer, each with the main thread's CPU
// inside it: on a loaded machine a gap may be the scheduler's, and the CPU tells the two
// apart.
class StallMeter {
public:
    struct Gap {
        double wall = 0;
        double cpu = 0;
    };

    StallMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_last = 0;
        m_lastCPU = bench::millis(bench::threadCpuNanos());
        m_timer.start();
    }
    /// Counts from the last tick on, so that the gap under way when it is called counts.
    void restart() {
        m_gaps.clear();
        m_counting = true;
    }
    void stop() { m_counting = false; }
    const std::vector<Gap>& gaps() const { return m_gaps; }
    std::function<void()> onTick;

private:
    void tick() {
        const double now = elapsedMs(m_clock);
        const double cpu = bench::millis(bench::threadCpuNanos());
        if (m_counting) {
            m_gaps.push_back({now - m_last, cpu - m_lastCPU});
        }
        m_last = now;
        m_lastCPU = cpu;
        if (onTick) {
            onTick();
        }
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    double m_last = 0;
    double m_lastCPU = 0;
    bool m_counting = false;
    std::vector<Gap> m_gaps;
};

// Sees the first paint of a whole canvas viewport once its model has cards.
class PaintWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted) {
            if (auto* canvas = qobject_cast<DiagramCanvas*>(watched->parent());
                canvas && watched == canvas->viewport() && !canvas->model().cards().isEmpty() &&
                static_cast<QPaintEvent*>(event)->rect().contains(canvas->viewport()->rect())) {
                painted = true;
            }
        }
        return false;
    }
    bool painted = false;
};

struct Opened {
    double firstPaint = 0; ///< from the command to the tick after the first whole paint
    double built = 0;      ///< from the command to the model's whole build
    StallMeter::Gap longest;
    double busiest = 0; ///< the most main-thread CPU inside one gap
    int over = 0;       ///< gaps over 16 ms

    void takeGaps(const StallMeter& meter) {
        for (const auto& gap : meter.gaps()) {
            if (gap.wall > longest.wall) {
                longest = gap;
            }
            busiest = std::max(busiest, gap.cpu);
            over += gap.wall > 16 ? 1 : 0;
        }
    }
};

// Opens the tab with the meter running and returns once its first whole paint is done.
std::optional<Opened> openTab(std::shared_ptr<DiagramModel>& model,
                              std::unique_ptr<DiagramView>& view, const ConnectionProfile& profile,
                              const std::shared_ptr<const Catalog>& catalog,
                              UserDefaults& defaults) {
    StallMeter meter;
    PaintWatch watch;
    qApp->installEventFilter(&watch);
    QElapsedTimer clock;
    Opened out;
    bool commanded = false;
    bool done = false;
    QTimer::singleShot(30, [&] {
        // The command: the tab's model and view, as the workspace makes them.
        meter.restart();
        clock.start();
        model =
            std::make_shared<DiagramModel>(profile, catalog, QStringLiteral("public"), &defaults);
        view = std::make_unique<DiagramView>(model);
        view->resize(1400, 960);
        view->show();
        commanded = true;
    });
    meter.onTick = [&] {
        if (!commanded || done) {
            return;
        }
        if (out.built == 0 && !model->isBuilding()) {
            out.built = elapsedMs(clock);
        }
        if (watch.painted) {
            out.firstPaint = elapsedMs(clock);
            meter.stop();
            done = true;
        }
    };
    QElapsedTimer limit;
    limit.start();
    while (!done && limit.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    qApp->removeEventFilter(&watch);
    if (!done) {
        return std::nullopt;
    }
    out.takeGaps(meter);
    return out;
}

// One command of the Export menu, triggered as a click on its item triggers it, with the
// meter running from the click until `done` holds and the model's export is over. `after`
// runs once the item is triggered (the save panel's answer), and its own stall counts.
std::optional<Opened> exportCommand(DiagramView& view, const QString& item,
                                    const std::function<bool()>& answer,
                                    const std::function<bool()>& done) {
    auto* button = view.findChild<QToolButton*>(QStringLiteral("exportButton"));
    QAction* action = nullptr;
    for (QAction* a : button && button->menu() ? button->menu()->actions() : QList<QAction*>()) {
        if (a->text() == item) {
            action = a;
        }
    }
    if (!action) {
        return std::nullopt;
    }
    StallMeter meter;
    QElapsedTimer clock;
    Opened out;
    bool triggered = false;
    bool answered = !answer;
    bool finished = false;
    bool completed = false;
    QTimer::singleShot(30, [&] {
        if (answered) {
            meter.restart();
            clock.start();
        }
        action->trigger();
        triggered = true;
    });
    meter.onTick = [&] {
        if (!triggered || finished) {
            return;
        }
        if (!answered) {
            // The panel is up: the user's Save starts the clock.
            if (answer()) {
                answered = true;
                meter.restart();
                clock.start();
            }
            return;
        }
        if (!view.model().isExporting() && (done() || elapsedMs(clock) > 100)) {
            out.firstPaint = elapsedMs(clock);
            meter.stop();
            finished = true;
            completed = done();
        }
    };
    QElapsedTimer limit;
    limit.start();
    while (!finished && limit.elapsed() < 300000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    if (!finished || !completed) {
        std::fprintf(stderr, "%s gave no result\n", qPrintable(item));
        return std::nullopt;
    }
    out.takeGaps(meter);
    return out;
}

// A viewport point over no card, for a press that pans.
std::optional<QPoint> emptySpot(const DiagramCanvas& canvas) {
    const QSize size = canvas.viewport()->size();
    for (int y = size.height() / 2; y < size.height() - 10; y += 7) {
        for (int x = size.width() / 2; x < size.width() - 10; x += 7) {
            if (!canvas.table(canvas.visibleRect().topLeft() + QPointF(x, y) / canvas.zoom())) {
                return QPoint(x, y);
            }
        }
    }
    return std::nullopt;
}

struct Pan {
    double worst = 0;
    double worstCPU = 0; ///< the main thread's CPU in the worst step
    double median = 0;
};

// A pan by the mouse from the top left of the diagram at `zoom`: 24 steps of 16 by 12 pixels
// towards the bottom right, each the move and the paint it asks for, run as the event loop
// runs it.
std::optional<Pan> pan(DiagramCanvas& canvas, double zoom) {
    const QRectF b =
        canvas.model().bounds().translated(DiagramCanvas::margin, DiagramCanvas::margin);
    canvas.setZoom(zoom, canvas.visibleRect().center());
    canvas.scrollToPoint(b.topLeft());
    canvas.viewport()->repaint();
    const auto spot = emptySpot(canvas);
    if (!spot) {
        return std::nullopt;
    }
    auto* viewport = canvas.viewport();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(*spot),
                      viewport->mapToGlobal(QPointF(*spot)), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QCoreApplication::processEvents();
    std::vector<double> steps;
    Pan out;
    QPoint at = *spot;
    for (int i = 0; i < 24; ++i) {
        at -= QPoint(16, 12);
        QMouseEvent move(QEvent::MouseMove, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QElapsedTimer timer;
        const double cpuBefore = bench::millis(bench::threadCpuNanos());
        timer.start();
        QApplication::sendEvent(viewport, &move);
        // The paint the step asked for, as the next frame draws it.
        QCoreApplication::processEvents();
        const double ms = elapsedMs(timer);
        const double cpu = bench::millis(bench::threadCpuNanos()) - cpuBefore;
        steps.push_back(ms);
        if (ms > out.worst) {
            out.worst = ms;
            out.worstCPU = cpu;
        }
    }
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), viewport->mapToGlobal(QPointF(at)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
    std::sort(steps.begin(), steps.end());
    out.median = steps[steps.size() / 2];
    return out;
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

    {
        // A running app has shown windows and their widgets before: one diagram tab of an
        // empty schema first, so that the figures are not the first window's of a process.
        auto empty = std::make_shared<Catalog>();
        empty->detailsLoaded = true;
        auto warm =
            std::make_shared<DiagramModel>(profile, empty, QStringLiteral("public"), &defaults);
        DiagramView shown(warm);
        shown.resize(1400, 960);
        shown.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 200) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
    }
    std::shared_ptr<DiagramModel> opened;
    std::unique_ptr<DiagramView> view;
    const auto open = openTab(opened, view, profile, catalog, defaults);
    if (!open) {
        std::fprintf(stderr, "the diagram tab did not paint its cards\n");
        return 1;
    }
    if (argc > 3) {
        view->grab().save(QString::fromLocal8Bit(argv[3]) + QStringLiteral("/diagram_open.png"));
    }
    // Opened again once its places are stored, as after a drag: the stored entry of every
    // table is read before the cards can stand where they were.
    opened->savePositions();
    view.reset();
    opened.reset();
    const auto reopen = openTab(opened, view, profile, catalog, defaults);
    if (!reopen || opened->storedPositions() != opened->positions()) {
        std::fprintf(stderr, "the diagram tab did not open again where it was stored\n");
        return 1;
    }
    std::printf("result: bounds_width %.0f\n", opened->bounds().width());
    std::printf("result: bounds_height %.0f\n", opened->bounds().height());
    std::fflush(stdout);
    // The Export menu's commands on the opened tab: the Mermaid text and the image copied,
    // and the image saved through the real save panel, timed from its Save.
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));
    const auto copyMermaid = exportCommand(*view, QStringLiteral("Copy as Mermaid"), nullptr, [&] {
        return clipboard->text().startsWith(QStringLiteral("erDiagram"));
    });
    clipboard->setText(QStringLiteral("before"));
    qsizetype imageBytes = 0;
    const auto copyImage = exportCommand(*view, QStringLiteral("Copy Image"), nullptr, [&] {
        const QMimeData* mime = clipboard->mimeData();
        imageBytes = mime ? mime->data(QStringLiteral("image/png")).size() : 0;
        return imageBytes > 0;
    });
    const QString saved = dir.filePath(QStringLiteral("saved diagram.png"));
    const auto savePNG = exportCommand(
        *view, QStringLiteral("Save as PNG…"),
        [&] {
            auto* panel = view->window()->findChild<QFileDialog*>();
            if (!panel || !panel->isVisible()) {
                return false;
            }
            // As the user does: the name typed, then the panel's Save button.
            panel->selectFile(saved);
            auto* buttons = panel->findChild<QDialogButtonBox*>();
            for (QAbstractButton* b : buttons ? buttons->buttons() : QList<QAbstractButton*>()) {
                if (buttons->buttonRole(b) == QDialogButtonBox::AcceptRole) {
                    b->click();
                    return true;
                }
            }
            return false;
        },
        [&] { return QFileInfo(saved).size() > 0; });
    if (!copyMermaid || !copyImage || !savePNG) {
        std::fprintf(stderr, "an export command did not finish\n");
        return 1;
    }
    if (opened->error()) {
        std::fprintf(stderr, "the save failed: %s\n", qPrintable(*opened->error()));
        return 1;
    }
    view.reset();
    opened.reset();

    // The card fonts are made and their ASCII advances measured before the clock starts, as
    // the floor's are.
    DiagramCard::prepareMeasuring();
    QElapsedTimer timer;
    const long faultsBefore = pageFaults();
    const double cpuBefore = cpuMs();
    timer.start();
    const DiagramBuild built =
        DiagramBuild::make({catalog, QStringLiteral("public"), false, {}, {}, false, {}});
    const double build = elapsedMs(timer);
    const double buildCPU = cpuMs() - cpuBefore;
    const long buildFaults = pageFaults() - faultsBefore;

    DiagramModel model(profile, catalog, QStringLiteral("public"), &defaults);
    while (model.isBuilding()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    // The model's own places and sizes, summed, so that two builds can be compared.
    double checksum = 0;
    for (const auto& t : model.graph().tables()) {
        const auto f = model.frame(t.oid);
        checksum += f ? f->x() * 3 + f->y() * 5 + f->width() * 7 + f->height() * 11 : 0;
    }
    if (model.positions() != built.positions) {
        std::fprintf(stderr, "the model's places are not the build's\n");
        return 1;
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
    // Where the painter finds cards and edges, made in the build since the first paint no
    // longer makes it.
    timer.restart();
    const auto geometry = DiagramGeometry::make(model.graph(), model.cards(), model.positions());
    const double geometryOnly = elapsedMs(timer);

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

    const auto panAt100 = pan(canvas, 1.0);
    const auto panAt250 = pan(canvas, DiagramCanvas::maximumZoom);
    if (!panAt100 || !panAt250) {
        std::fprintf(stderr, "no empty place to start a pan\n");
        return 1;
    }
    canvas.showOverview();
    canvas.viewport()->repaint();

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
    std::printf("result: open_first_paint_ms %.3f\n", open->firstPaint);
    std::printf("result: open_built_ms %.3f\n", open->built);
    std::printf("result: open_stall_ms %.3f\n", open->longest.wall);
    std::printf("result: open_stall_cpu_ms %.3f\n", open->longest.cpu);
    std::printf("result: open_busiest_cpu_ms %.3f\n", open->busiest);
    std::printf("result: open_stalls_over_16ms %d\n", open->over);
    std::printf("result: reopen_first_paint_ms %.3f\n", reopen->firstPaint);
    std::printf("result: reopen_stall_ms %.3f\n", reopen->longest.wall);
    std::printf("result: reopen_stall_cpu_ms %.3f\n", reopen->longest.cpu);
    std::printf("result: reopen_busiest_cpu_ms %.3f\n", reopen->busiest);
    const std::pair<const char*, const Opened*> exports[] = {
        {"copy_mermaid", &*copyMermaid}, {"copy_image", &*copyImage}, {"save_png", &*savePNG}};
    for (const auto& [name, e] : exports) {
        std::printf("result: %s_done_ms %.3f\n", name, e->firstPaint);
        std::printf("result: %s_stall_ms %.3f\n", name, e->longest.wall);
        std::printf("result: %s_stall_cpu_ms %.3f\n", name, e->longest.cpu);
        std::printf("result: %s_busiest_cpu_ms %.3f\n", name, e->busiest);
    }
    std::printf("result: copy_image_bytes %lld\n", static_cast<long long>(imageBytes));
    std::printf("result: build_ms %.3f\n", build);
    std::printf("result: build_cpu_ms %.3f\n", buildCPU);
    std::printf("result: build_page_faults %ld\n", buildFaults);
    std::printf("result: graph_ms %.3f\n", graphOnly);
    std::printf("result: layout_ms %.3f\n", layoutOnly);
    std::printf("result: cards_ms %.3f\n", cardsOnly);
    std::printf("result: geometry_ms %.3f\n", geometryOnly);
    std::printf("result: geometry_frames %zu\n", geometry.frames.size());
    std::printf("result: paint_fit_ms %.3f\n", paintFit);
    std::printf("result: paint_fit_scrolled_ms %.3f\n", paintFitScrolled);
    std::printf("result: paint_fit_selected_ms %.3f\n", paintFitSelected);
    std::printf("result: fit_zoom %.4f\n", fitZoom);
    std::printf("result: picked %d\n", picked ? 1 : 0);
    std::printf("result: paint_overview_ms %.3f\n", paintOverview);
    std::printf("result: pan_100_worst_ms %.3f\n", panAt100->worst);
    std::printf("result: pan_100_worst_cpu_ms %.3f\n", panAt100->worstCPU);
    std::printf("result: pan_100_median_ms %.3f\n", panAt100->median);
    std::printf("result: pan_250_worst_ms %.3f\n", panAt250->worst);
    std::printf("result: pan_250_worst_cpu_ms %.3f\n", panAt250->worstCPU);
    std::printf("result: pan_250_median_ms %.3f\n", panAt250->median);
    std::printf("result: drag_step_ms %.3f\n", drag);
    bench::printStallResults("paints", paints);
    bench::printStallResults("stall", stalls);
    std::printf("result: dragged %d\n", hit ? 1 : 0);
    std::printf("result: placed %lld\n", static_cast<long long>(placed.size()));
    std::printf("result: checksum %.0f\n", checksum);
    return 0;
}
