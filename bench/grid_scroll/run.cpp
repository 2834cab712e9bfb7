// One measured run: a synthetic source of ROWS × 20 columns whose cells are computed from
// their place (the source stores nothing), shown in a grid of 1200 × 800 offscreen. The
// run pages down 200 times from the top and then jumps to the last row, rendering the
// grid after each step, and prints each step's wall time and main-thread CPU time. With
// `result`, the source is a query tab's statement run holding ROWS real rows (up to its row
// cap) of the same 20 columns, typed and kept in batches of 500 as a stream delivers them.
//
// Usage: bench_grid_scroll_run ROWS [result]

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include "ClientCore/PGResult.h"
#include "ClientCore/TypeOID.h"
#include "Velto/query/StatementRun.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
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

// A finished statement run over ROWS rows of the synthetic source's cells, in batches of 500.
std::shared_ptr<StatementRun> resultRun(int rows) {
    const QString sql = QStringLiteral("SELECT * FROM wide");
    auto run =
        std::make_shared<StatementRun>(1, sql, TextRange{0, sql.size()}, SQLDialect::postgres);
    QList<PGColumn> columns;
    const uint32_t types[] = {TypeOID::int8, TypeOID::text, TypeOID::timestamptz, TypeOID::text};
    for (int c = 0; c < 20; ++c) {
        columns.append(PGColumn(QStringLiteral("column_%1").arg(c), types[c % 4]));
    }
    run->setColumns(columns);
    run->setStatus(StatementRun::Status::running());
    SyntheticSource cells(rows);
    for (int first = 0; first < rows; first += 500) {
        PGResultBuilder batch(columns);
        for (int r = first; r < std::min(rows, first + 500); ++r) {
            for (int c = 0; c < 20; ++c) {
                const GridCell cell = cells.cell(r, c);
                const QByteArray text = cell.text.toUtf8();
                batch.setCell(r - first, c, cell.isNull ? nullptr : text.constData(),
                              cell.isNull ? -1 : int(text.size()));
            }
        }
        run->appendRows(batch.finish());
    }
    run->complete(QStringLiteral("SELECT %1").arg(rows), rows);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const int wanted = argc > 1 ? std::atoi(argv[1]) : 1000;
    const bool result = argc > 2 && std::string(argv[2]) == "result";
    QApplication app(argc, argv);
    SyntheticSource synthetic(wanted);
    const std::shared_ptr<StatementRun> run = result ? resultRun(wanted) : nullptr;
    GridDataSource& source = run ? static_cast<GridDataSource&>(*run) : synthetic;
    const int rows = source.rowCount();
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
