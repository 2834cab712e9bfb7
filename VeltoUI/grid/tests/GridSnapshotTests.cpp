#include "GridTestSource.h"
#include "testsupport/ViewCheck.h"

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCellView.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace velto;
using velto::test::expectReadableEverywhere;
using velto::testing::GridTestSource;

namespace {

QString snapshotDir() {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../snapshots");
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

} // namespace

// A harness of every look at once: state tints, NULL and default cells, a selected block
// with its outline, the focus ring, key marks and a two-key sort in the header.
TEST(GridSnapshot, StatesBlockFocusNullAndTwoKeySort) {
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    GridCellView::clearAttributeCache();
    QList<GridColumn> cols{
        GridColumn{"id", "id", "int4", GridColumn::Alignment::trailing, true, false, true},
        GridColumn{"name", "name", "text", GridColumn::Alignment::leading, false, false, true},
        GridColumn{"artist", "artist_id", "int4", GridColumn::Alignment::trailing, false, true,
                   true},
        GridColumn{"note", "note", "text", GridColumn::Alignment::leading, false, false, true}};
    GridTestSource source(14, cols);
    const char* names[] = {
        "Blue Train",         "Kind of Blue",       "A Love Supreme", "Mingus Ah Um",
        "Time Out",           "Head Hunters",       "Moanin’",        "Giant Steps",
        "Bitches Brew",       "Saxophone Colossus", "Speak No Evil",  "Maiden Voyage",
        "Song for My Father", "Out to Lunch"};
    for (int r = 0; r < 14; ++r) {
        source.setCell(r, 0, GridCell{QString::number(r + 1)});
        source.setCell(r, 1, GridCell{names[r]});
        source.setCell(r, 2, GridCell{QString::number(100 + r * 7)});
        source.setCell(r, 3, GridCell{QStringLiteral("pressing %1").arg(r + 1)});
    }
    source.setCell(1, 3, GridCell{"NULL", true});
    source.setCell(4, 3, GridCell{"NULL", true});
    source.setCell(6, 3, GridCell{"now()", true, true}); // default: own text, dim italic
    source.setCell(2, 1,
                   GridCell{"A Love Supreme (edited)", false, false, GridCellState::modified});
    source.setRowState(3, GridCellState::inserted);
    source.setRowState(5, GridCellState::deleted);
    source.setCell(5, 2, GridCell{"999", false, false, GridCellState::conflict});
    source.setCell(7, 1, GridCell{"Giant Stepz", false, false, GridCellState::invalid});
    source.setCell(8, 1, GridCell{"Bitches Brew", false, false, GridCellState::found});

    DataGridView v;
    v.source = &source;
    v.sort = {{"name", true}, {"id", false}};
    v.actions.sort = [](const QList<GridSort>&) {};
    DataGridHost host(v);
    host.resize(640, 360);
    host.show();
    QApplication::processEvents();
    GridCoordinator& c = host.coordinator();
    c.selectCell(9, 1, false); // anchor and focus: (9, id)
    c.selectCell(11, 3, true); // block to (11, artist_id)
    QApplication::processEvents();

    const QPixmap shot = host.grab();
    expectReadableEverywhere(host, QStringLiteral("GridSnapshotTests.cpp:77"));
    const QString path = snapshotDir() + QStringLiteral("/grid-states.png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    std::cout << "snapshot: " << path.toStdString() << std::endl;
    // The header three times larger, to read the sort numbers and chevrons.
    const int headerBottom = host.table().viewport()->mapTo(&host, QPoint(0, 0)).y();
    ASSERT_TRUE(
        shot.copy(0, 0, 420, headerBottom + 24)
            .scaled(1260, (headerBottom + 24) * 3, Qt::KeepAspectRatio, Qt::FastTransformation)
            .save(snapshotDir() + QStringLiteral("/grid-header-zoom.png")));

    // What the picture must hold, checked on its pixels as well as by eye.
    const QImage img = shot.toImage();
    GridTableView& t = host.table();
    const QPoint viewport = t.viewport()->mapTo(&host, QPoint(0, 0));
    auto at = [&](int row, int column, int dx, int dy) {
        const QRect r = t.cellRect(row, column);
        return img.pixelColor(viewport + r.topLeft() + QPoint(dx, dy));
    };
    const QColor accent = t.palette().color(QPalette::Highlight);
    // The block's top-left outline runs along the top edge of (9, 1)... but (9, 1) is the
    // anchor, whose focus ring is inset one point; the outline's left edge is on row 10.
    EXPECT_EQ(at(10, 1, 0, t.rowHeight() / 2).rgb(), accent.rgb()) << "leading outline";
    EXPECT_EQ(at(11, 2, t.cellRect(11, 2).width() / 2, t.rowHeight() - 1).rgb(), accent.rgb())
        << "bottom outline";
    const QColor inserted = at(3, 2, 3, 3);
    EXPECT_GT(inserted.green(), inserted.red()) << "inserted rows are tinted green";
    const QColor deleted = at(5, 1, 3, 3);
    EXPECT_GT(deleted.red(), deleted.blue()) << "deleted rows are tinted red";
}

// The grid's own flat scroll bars: groove, handle where the rows are, and the arrows.
TEST(GridSnapshot, ScrollBars) {
    GridTestSource source(1000, GridTestSource::columnsNamed({"a", "b", "c", "d", "e", "f", "g"}));
    DataGridView v;
    v.source = &source;
    v.contentToken = 1;
    v.columnsToken = 1;
    DataGridHost host(v);
    host.resize(420, 240);
    host.show();
    QApplication::processEvents();
    host.table().scrollRowToVisible(600);
    QApplication::processEvents();
    const QScrollBar* bar = host.table().verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    ASSERT_TRUE(host.table().horizontalScrollBar()->isVisible());
    const QPixmap shot = host.grab();
    expectReadableEverywhere(host, QStringLiteral("GridSnapshotTests.cpp:124"));
    const QString path = snapshotDir() + QStringLiteral("/grid-scrollbars.png");
    ASSERT_TRUE(shot.save(path)) << path.toStdString();
    std::cout << "snapshot: " << path.toStdString() << std::endl;

    // The handle sits about 60% of the way down its groove.
    const QImage img = shot.toImage();
    const QPoint origin = bar->mapTo(&host, QPoint(0, 0));
    const QColor handle = bar->palette().color(QPalette::Mid);
    int first = -1;
    for (int y = 0; y < bar->height(); ++y) {
        if (img.pixelColor(origin + QPoint(bar->width() / 2, y)).rgb() == handle.rgb()) {
            first = y;
            break;
        }
    }
    ASSERT_GE(first, 0);
    EXPECT_NEAR(double(first) / bar->height(), 0.6, 0.1);
}
