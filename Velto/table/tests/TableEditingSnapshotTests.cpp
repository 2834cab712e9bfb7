// A table page with pending edits in the data grid (an edited cell, a NULL, a row marked
// for deletion, a refused value, inserted rows with DEFAULTs), with a snapshot to look at.

#include "Velto/table/tests/TableTestSupport.h"
#include "testsupport/ViewCheck.h"

#include "VeltoUI/grid/DataGridView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

// Builds a four-row SQLite table, leaves each kind of pending edit in a browser model, checks
// three resulting cell or row states and then renders the grid to a PNG. The edits go through the
// model alone, and the view reads them back through its source pointer, so the model must outlive
// both view and host. The checks started by the edits have to finish before the states are
// compared or the picture is taken.
TEST(TableEditingSnapshot, PendingEditsShowInTheGrid) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("shop.sqlite"));
    execute(*session,
            "CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price NUMERIC,"
            " note TEXT DEFAULT 'new');"
            "INSERT INTO product VALUES (1, 'Espresso cup', 4.50, NULL), (2, 'Milk jug', 12.00,"
            " 'steel'), (3, 'Grinder', 89.90, 'burr, 40 steps'), (4, 'Tamper', 24.00, NULL)");
    const CatalogRelation relation = reloadAndFind(*session, "main", "product");
    TableBrowserModel model(session, relation, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));

    model.setCellText(0, 1, "Espresso cup, white");
    model.setCellsToNull({{1, 3}});
    GridIndexSet deleted;
    deleted.insert(2);
    model.deleteRows(deleted);
    model.insertRow({{"name", EditValue::fromText("Knock box")}});
    // Inserted rows come after the four loaded ones: "Knock box" is row 4 and this one row 5,
    // which is why the invalid cell is looked up at (5, 1).
    model.insertRow(); // name left DEFAULT: NOT NULL without a default, so invalid
    ASSERT_TRUE(waitUntil([&] { return model.runningChecks() == 0; }));
    EXPECT_EQ(model.cell(0, 1).state, GridCellState::modified);
    EXPECT_EQ(model.rowState(2), GridCellState::deleted);
    EXPECT_EQ(model.cell(5, 1).state, GridCellState::invalid);

    DataGridView view;
    view.source = &model;
    // The tokens are read after the edits, so the view describes the model as it stands now.
    view.contentToken = model.contentToken();
    view.columnsToken = model.columnsToken();
    DataGridHost host(view);
    host.resize(620, 240);
    host.show();
    QApplication::processEvents();
    host.updateView(view);
    QApplication::processEvents();

    const QImage image = host.grab().toImage();
    expectReadableEverywhere(host, QStringLiteral("TableEditingSnapshotTests.cpp:54"));
    ASSERT_FALSE(image.isNull());
    // Saved beside the test program, since the temporary directory is deleted when the test ends.
    const QString folder =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/table-browser");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/pending-edits.png");
    ASSERT_TRUE(image.save(file)) << file.toStdString();
}
