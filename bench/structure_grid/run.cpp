// One measured run: the structure tab's columns grid over public.TABLE (COLUMNS columns) through
// a real session, 1200 × 480 offscreen, redrawn from the model on every change as the tab does.
// It takes 240 steps: three page-downs (back to the top from the last row), then one edit of
// the focused row's name, every third edit to the name of its neighbour, so that the problems hold
// a duplicate name; each step renders the grid, whose every cell reads the model's cached
// problems. Prints each step’s wall time and main-thread CPU time. Server settings come from the
// PG* variables the driver sets.
//
// Usage: bench_structure_grid_run TABLE COLUMNS

#include "Velto/structure/ColumnsSection.h"
#include "Velto/structure/StructureModel.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include "SessionBench.h"

#include <QApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace velto;

namespace {

std::shared_ptr<DatabaseSession> makeSession() {
    ConnectionProfile profile = bench::postgresProfile();
    profile.readOnlyOverride = false;
    return bench::makeSession(profile, bench::variable("PGPASSWORD"));
}

void fail(const char* what) {
    std::fprintf(stderr, "structure_grid: %s\n", what);
    QCoreApplication::exit(1);
}

QCoro::Task<void> run(QString table, int expected) {
    auto session = makeSession();
    co_await session->connect();
    if (session->state().kind != DatabaseSession::State::Kind::connected) {
        co_return fail("not connected");
    }
    co_await bench::waitFor([&] { return session->catalog() && !session->isLoadingCatalog(); });
    std::optional<CatalogRelation> relation;
    if (session->catalog()) {
        relation = session->catalog()->relationNamed(QStringLiteral("public"), table);
    }
    if (!relation) {
        co_return fail("the benchmark table is not in the catalog");
    }
    StructureModel model(session, *relation);
    if (model.rowCount() != expected) {
        co_return fail("the design does not hold every column");
    }
    ColumnsSection section(model);
    QObject::connect(&model, &StructureModel::changed, &section, &ColumnsSection::refresh);
    // As tall as the narrow table's rows fill: both runs paint the same rows, and the ratio
    // shows what the width of the table costs.
    section.resize(1200, 480);
    section.show();
    QApplication::processEvents();
    QImage frame(section.size(), QImage::Format_ARGB32_Premultiplied);
    DataGridHost& host = *section.grid();
    GridCoordinator& coordinator = host.coordinator();
    coordinator.selectCell(0, 0, false);
    section.render(&frame); // warm the font caches once, outside the measured steps

    std::vector<double> steps;
    std::vector<double> cpu;
    auto threadCpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    };
    int edits = 0;
    qsizetype mostProblems = 0;
    auto measure = [&](const std::function<void()>& act) {
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        act();
        QApplication::processEvents();
        section.render(&frame);
        const auto end = std::chrono::steady_clock::now();
        steps.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        cpu.push_back(threadCpuMs() - cpuStart);
    };
    auto press = [&](int key, Qt::KeyboardModifiers mods) {
        QKeyEvent event(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(&host.table(), &event);
    };
    for (int i = 0; i < 240; ++i) {
        const int row = coordinator.anchor() ? coordinator.anchor()->row : 0;
        if (i % 4 == 3) {
            ++edits;
            const QString name = edits % 3 == 0 ? model.draft().columns[row == 0 ? 1 : row - 1].name
                                                : QStringLiteral("renamed_%1").arg(edits);
            measure([&] { model.setCellText(row, StructureModel::Field::name, name); });
            mostProblems = std::max(mostProblems, qsizetype(model.problems().size()));
        } else if (row == model.rowCount() - 1) {
            measure([&] { press(Qt::Key_Up, Qt::ControlModifier); });
        } else {
            measure([&] { press(Qt::Key_PageDown, Qt::NoModifier); });
        }
    }
    const bool edited = model.changeCount() > 0 && mostProblems > 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        std::printf("step: %.4f %.4f\n", steps[i], cpu[i]);
    }
    std::printf("result: most_problems %lld\n", qlonglong(mostProblems));
    const auto shown = host.table().visibleRows();
    std::printf("result: visible_rows %d\n", shown ? shown->second - shown->first + 1 : 0);
    session->disconnect();
    if (!edited) {
        co_return fail("the edits were not taken");
    }
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_structure_grid_run TABLE COLUMNS\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString table = QString::fromLocal8Bit(argv[1]);
    const int expected = std::atoi(argv[2]);
    QTimer::singleShot(0, [table, expected] { run(table, expected); });
    return app.exec();
}
