// A loaded table page in the data grid, with a snapshot to look at.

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

namespace {

// The directory sits beside the test executable, so the working directory has no influence on it.
// mkpath also succeeds when the path exists, and a later run under the same name overwrites the
// image.
QString snapshotFile(const QString& name) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/table-browser");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

} // namespace

TEST(TableGridSnapshot, ALoadedPageShowsInTheGrid) {
    // Declared first and so destroyed last: the model and this session pointer are released before
    // the directory and its database file are removed.
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("shop.sqlite"));
    execute(*session,
            "CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price NUMERIC,"
            " note TEXT);"
            "INSERT INTO product VALUES (1, 'Espresso cup', 4.50, NULL), (2, 'Milk jug', 12.00,"
            " 'steel'), (3, 'Grinder', 89.90, 'burr, 40 steps'), (4, 'Tamper', 24.00, NULL),"
            " (5, 'Scale', 31.25, 'to 0.1 g')");
    const CatalogRelation relation = reloadAndFind(*session, "main", "product");
    TableBrowserModel model(session, relation, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.result().rowCount, 5);

    DataGridView view;
    // The view keeps a plain pointer to the model, which is declared earlier and so outlives both
    // view and host.
    view.source = &model;
    // Both tokens are read after the load has ended, so they belong to the five rows.
    view.contentToken = model.contentToken();
    view.columnsToken = model.columnsToken();
    DataGridHost host(view);
    host.resize(560, 220);
    host.show();
    QApplication::processEvents();
    host.updateView(view);
    QApplication::processEvents();

    const QImage image = host.grab().toImage();
    expectReadableEverywhere(host, QStringLiteral("TableGridSnapshotTests.cpp:54"));
    ASSERT_FALSE(image.isNull());
    const QString file = snapshotFile("sqlite-page");
    ASSERT_TRUE(image.save(file)) << file.toStdString();
    EXPECT_EQ(model.rowCount(), 5);
    // Row 0 is the espresso cup, inserted without a note; column 3 is note, column 2 the numeric
    // price.
    EXPECT_EQ(model.cell(0, 3).isNull, true);
    EXPECT_EQ(model.gridColumnCache()[2].alignment, GridColumn::Alignment::trailing);
}
