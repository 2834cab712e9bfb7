// One measured run: a synthetic source of ROWS × 20 columns whose cells are computed from
// their place (the source stores nothing), shown in a grid of 1200 × 800 offscreen. The
// run pages down 200 times from the top and then jumps to the last row, rendering the
// grid after each step, and prints each step's wall time and main-thread CPU time.
//
// Usage: bench_grid_scroll_run ROWS

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

using namespace velto;

namespace {

class SyntheticSource : public GridDataSource {
public:
    explicit SyntheticSource(int rows) : m_rows(rows) {
        for (int c = 0; c < 20; ++c) {
            GridColumn col;
            col.id = QStringLiteral("c%1").arg(c);
            col.title = QStringLiteral("column_%1").arg(c);
            col.alignment =
                c % 3 == 0 ? GridColumn::Alignment::trailing : GridColumn::Alignment::leading;
            col.isSortable = true;
            m_columns.push_back(col);
        }
    }
    int rowCount() const override { return m_rows; }
    QList<GridColumn> columns() const override { return m_columns; }
    GridCell cell(int row, int column) const override {
        GridCell c;
        switch (column % 4) {
        case 0:
            c.text = QString::number(qint64(row) * 20 + column);
            break;
        case 1:
            c.text = QStringLiteral("name %1").arg(row);
            break;
        case 2:
            c.isNull = row % 7 == 0;
            c.text = c.isNull ? QStringLiteral("NULL") : QStringLiteral("2024-01-31 10:00:00");
            break;
        default:
            c.text =
                QStringLiteral("a longer text value for row %1 in column %2").arg(row).arg(column);
            break;
        }
        return c;
    }
    GridCellState rowState(int row) const override {
        return row % 50 == 3 ? GridCellState::modified : GridCellState::normal;
    }

private:
    int m_rows;
    QList<GridColumn> m_columns;
};

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    QApplication app(argc, argv);
    SyntheticSource source(rows);
    DataGridView v;
    v.source = &source;
    v.actions.sort = [](const QList<GridSort>&) {};
    DataGridHost host(v);
    host.resize(1200, 800);
    host.show();
    app.processEvents();
    QImage frame(host.size(), QImage::Format_ARGB32_Premultiplied);
    GridCoordinator& c = host.coordinator();
    c.selectCell(0, 1, false);
    host.render(&frame); // warm the font caches once, outside the measured steps

    std::vector<double> steps;
    std::vector<double> cpu;
    auto threadCpuMs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    };
    auto step = [&](int key, Qt::KeyboardModifiers mods) {
        const double cpuStart = threadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(&host.table(), &press);
        host.render(&frame);
        const auto end = std::chrono::steady_clock::now();
        steps.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        cpu.push_back(threadCpuMs() - cpuStart);
    };
    for (int i = 0; i < 200; ++i) {
        step(Qt::Key_PageDown, Qt::NoModifier);
    }
    step(Qt::Key_Down, Qt::ControlModifier); // to the last row
    const bool atEnd = c.anchor() && c.anchor()->row == rows - 1;
    for (size_t i = 0; i < steps.size(); ++i) {
        std::printf("step: %.4f %.4f\n", steps[i], cpu[i]);
    }
    std::printf("result: at_end %d\n", atEnd ? 1 : 0);
    return atEnd ? 0 : 1;
}
