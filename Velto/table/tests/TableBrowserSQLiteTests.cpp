// The table tab's model on SQLite files through the real session: pages with rowid
// addresses, filters bound as parameters, paging past the end, counts and failures.

#include "Velto/table/tests/TableTestSupport.h"

#include "Velto/app/DisplaySettings.h"
#include "Velto/table/TableTab.h"
#include "platform/UserDefaults.h"

#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

struct SQLiteTable {
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation relation;
};

/// `artist` (a key) and `note` (no key: addressed by rowid), 30 rows each.
std::unique_ptr<SQLiteTable> makeFile(const QString& table = "artist") {
    auto file = std::make_unique<SQLiteTable>();
    file->session = sqliteSession(file->dir.filePath("t.sqlite"));
    execute(*file->session,
            "CREATE TABLE artist (id INTEGER PRIMARY KEY, name TEXT, born INTEGER);"
            "CREATE TABLE note (body TEXT, score REAL);"
            "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 30)"
            " INSERT INTO artist SELECT n, 'artist_' || n || CASE n WHEN 7 THEN '%' ELSE '' END,"
            " CASE WHEN n % 5 = 0 THEN NULL ELSE 1900 + n END FROM g;"
            "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 30)"
            " INSERT INTO note SELECT 'note ' || n, n / 2.0 FROM g");
    file->relation = reloadAndFind(*file->session, "main", table);
    return file;
}

} // namespace

TEST(TableBrowserSQLite, FirstPageOfAKeyedTable) {
    auto file = makeFile();
    TableBrowserModel model(file->session, file->relation, {}, 20);
    EXPECT_EQ(model.query().dialect, SQLDialect::sqlite);
    EXPECT_TRUE(model.pageAddressColumns().isEmpty());
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded)
        << model.status().error.value_or(PGError()).message.toStdString();
    EXPECT_EQ(model.lastStatement()->sql,
              "SELECT id, name, born FROM main.artist ORDER BY id LIMIT 20");
    EXPECT_EQ(model.result().rowCount, 20);
    EXPECT_EQ(columnNames(model), QStringList({"id", "name", "born"}));
    EXPECT_EQ(model.cell(4, 2), (GridCell{"NULL", true, false, GridCellState::normal}));
    EXPECT_EQ(model.cell(0, 1).text, "artist_1");
    EXPECT_FALSE(model.editText(4, 2));
    EXPECT_EQ(model.rowLabel(0), "1");
    EXPECT_TRUE(model.gridColumnCache()[0].isKey);
    // Outside the page: an empty cell, never a failure.
    EXPECT_EQ(model.cell(20, 0), GridCell{});
    EXPECT_EQ(model.cell(0, 3), GridCell{});
    EXPECT_FALSE(model.editText(-1, 0));
    // A full first page of an unfiltered table: only the catalog's estimate, if it has one.
    EXPECT_EQ(model.knownRowCount().has_value(), file->relation.estimatedRows.has_value());
    if (model.knownRowCount()) {
        EXPECT_FALSE(model.knownRowCount()->exact);
    }
}

TEST(TableBrowserSQLite, ATableWithoutKeyHidesItsRowidColumn) {
    auto file = makeFile("note");
    TableBrowserModel model(file->session, file->relation, {}, 100);
    ASSERT_EQ(model.pageAddressColumns(), QStringList({"rowid"}));
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded)
        << model.status().error.value_or(PGError()).message.toStdString();
    EXPECT_EQ(model.lastStatement()->sql, "SELECT body, score, rowid FROM main.note LIMIT 100");
    EXPECT_EQ(columnNames(model), QStringList({"body", "score"}));
    EXPECT_EQ(model.addressIndex(), 2);
    EXPECT_EQ(model.result().rowCount, 30);
    // The page is short, so the total is known.
    ASSERT_TRUE(model.knownRowCount());
    EXPECT_EQ(model.knownRowCount()->count, 30);
    EXPECT_TRUE(model.knownRowCount()->exact);
}

TEST(TableBrowserSQLite, FiltersAreBoundAndLikePatternsEscaped) {
    auto file = makeFile();
    struct Row {
        const char* name;
        QList<ColumnFilter> filters;
        bool matchAll;
        int rows;
    };
    const Row rows[] = {
        {"a literal percent sign",
         {ColumnFilter::make("name", FilterOperator::contains, "%")},
         true,
         1},
        {"starts with",
         {ColumnFilter::make("name", FilterOperator::startsWith, "artist_2")},
         true,
         11},
        {"IS NULL", {ColumnFilter::make("born", FilterOperator::isNull, "")}, true, 6},
        {"IN list", {ColumnFilter::make("id", FilterOperator::inList, "1, 2, 99")}, true, 2},
        {"empty IN list", {ColumnFilter::make("id", FilterOperator::inList, " ")}, true, 0},
        {"any column",
         {ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::equals, "1903")},
         true,
         1},
        {"any column negated",
         {ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::notContains, "_1")},
         true,
         19},
        {"either of two",
         {ColumnFilter::make("id", FilterOperator::equals, "1"),
          ColumnFilter::make("id", FilterOperator::equals, "2")},
         false,
         2},
        {"a value that would break the statement",
         {ColumnFilter::make("name", FilterOperator::equals, "x'); DROP TABLE artist; --")},
         true,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TableBrowserModel model(file->session, file->relation, row.filters, 100);
        TabTransfer match;
        match.matchAll = row.matchAll;
        model.applyTransfer(match);
        model.reload();
        ASSERT_TRUE(awaitLoad(model));
        ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded)
            << model.status().error.value_or(PGError()).message.toStdString() << "\n"
            << model.lastStatement()->sql.toStdString();
        EXPECT_EQ(model.result().rowCount, row.rows) << model.lastStatement()->sql.toStdString();
        model.countRows();
        ASSERT_TRUE(awaitCount(model));
        EXPECT_EQ(model.exactCount(), row.rows);
    }
    EXPECT_EQ(scalar(*file->session, "SELECT count(*) FROM artist"), "30");
}

TEST(TableBrowserSQLite, AFailedLoadSaysWhatTheEngineSaid) {
    auto file = makeFile();
    TableBrowserModel model(file->session, file->relation, {}, 100);
    TabTransfer broken;
    broken.rawWhere = QString("nope > 1");
    model.applyTransfer(broken);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::failed);
    EXPECT_TRUE(model.status().error->message.contains("no such column: nope"))
        << model.status().error->message.toStdString();
    EXPECT_EQ(model.contentToken(), 0);
    EXPECT_EQ(model.firstRowsCPU(), "-");
    // A failed load says nothing of where the table ends: no exact 0.
    EXPECT_FALSE(model.knownRowCount());
}

TEST(TableBrowserSQLite, AClosedTabsLoadDoesNothingWhenItEnds) {
    auto file = makeFile();
    auto model = std::make_unique<TableBrowserModel>(file->session, file->relation,
                                                     QList<ColumnFilter>{}, 100);
    model->reload();
    model->countRows();
    model.reset();
    // The tasks end against a model that is gone; the session stays usable.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(scalar(*file->session, "SELECT count(*) FROM note"), "30");
}

TEST(TableBrowserSQLite, ANotConnectedSessionFailsTheLoad) {
    auto file = makeFile();
    file->session->disconnect();
    TableBrowserModel model(file->session, file->relation, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::failed);
    EXPECT_EQ(model.status().error->kind, PGError::Kind::connectionLost);
    EXPECT_EQ(model.status().error->message, "Not connected");
}

TEST(TableBrowserSQLite, PagingMovesByThePageSizeAndStopsAtTheEnds) {
    auto file = makeFile();
    QTemporaryDir home;
    UserDefaults defaults(home.filePath("defaults.json"));
    EditedTable model(file->session, file->relation, {}, 10, &defaults);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));

    model.previousPage(); // at the start: nothing
    model.firstPage();
    EXPECT_FALSE(model.hasLoadTask());
    model.nextPage();
    EXPECT_EQ(model.query().offset, 10);
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(loadedValue(model, 0, 0), "11");
    model.nextPage();
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(model.query().offset, 20);
    EXPECT_EQ(model.result().rowCount, 10);
    // A full last page still moves on: the next one turns out empty.
    const int64_t tokens = model.contentToken();
    const QString cpu = model.firstRowsCPU();
    model.nextPage();
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(model.query().offset, 30);
    EXPECT_EQ(model.result().rowCount, 0);
    // An empty page is still a new page; the timing stays that of the last rows.
    EXPECT_EQ(model.contentToken(), tokens + 1);
    EXPECT_EQ(model.firstRowsCPU(), cpu);
    EXPECT_TRUE(model.firstRowsLatency());
    model.nextPage(); // a short page is the last
    EXPECT_FALSE(model.hasLoadTask());
    EXPECT_EQ(model.query().offset, 30);

    // With pending changes nothing moves until the user agrees.
    model.setPendingRows(2);
    model.previousPage();
    EXPECT_EQ(model.query().offset, 30);
    EXPECT_EQ(model.discardingCount(), 2);
    model.confirmPendingDiscard();
    EXPECT_EQ(model.query().offset, 20);
    ASSERT_TRUE(awaitLoad(model));
    model.firstPage();
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(model.query().offset, 0);

    // The last page needs the count first, then moves once it arrives.
    ASSERT_FALSE(model.exactCount());
    model.lastPage();
    ASSERT_TRUE(awaitCount(model));
    EXPECT_EQ(model.exactCount(), 30);
    EXPECT_EQ(model.query().offset, 20);
    ASSERT_TRUE(awaitLoad(model));
    model.lastPage(); // already there
    EXPECT_FALSE(model.hasLoadTask());

    model.setPageSize(7);
    EXPECT_EQ(model.query().limit, 7);
    EXPECT_EQ(model.query().offset, 0);
    EXPECT_EQ(defaults.integerValue("pageSize"), 7);
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(model.result().rowCount, 7);
}

TEST(TableBrowserSQLite, LastPageOffsetsFollowTheExactCount) {
    struct Row {
        const char* name;
        int rows;
        int64_t limit;
        int64_t offset;
    };
    const Row rows[] = {
        {"no rows", 0, 10, 0},
        {"one row", 1, 10, 0},
        {"25 rows", 25, 10, 20},
        {"20 rows", 20, 10, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto file = makeFile();
        execute(*file->session, QString("DELETE FROM artist WHERE id > %1").arg(row.rows));
        TableBrowserModel model(file->session, file->relation, {}, row.limit);
        model.lastPage();
        ASSERT_TRUE(awaitCount(model));
        EXPECT_EQ(model.exactCount(), row.rows);
        EXPECT_TRUE(awaitLoad(model));
        EXPECT_EQ(model.query().offset, row.offset);
    }
}

TEST(TableBrowserSQLite, LongCellsAreCutForDisplayAtACharacterBoundary) {
    auto file = makeFile();
    // One ASCII byte, then two-byte characters: a cut at 1200 bytes falls inside one.
    const QString text = QStringLiteral("a") + QString(2500, QChar(0xE9));
    execute(*file->session, QString("UPDATE artist SET name = '%1' WHERE id = 1").arg(text));
    TableBrowserModel model(file->session, file->relation, {}, 5);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    const GridCell shown = model.cell(0, 1);
    // The cut text, with its ellipsis, then shown as one line of the display settings.
    const QString cut = QStringLiteral("a") + QString(599, QChar(0xE9)) + QChar(0x2026);
    EXPECT_EQ(shown.text,
              DisplaySettings::shared().cellText(cut, model.result().columns[1].typeOID));
    EXPECT_FALSE(shown.isNull);
    EXPECT_EQ(model.editText(0, 1), text);
}

TEST(TableBrowserSQLite, ANulShowsAsItsMarkWhileEditingKeepsIt) {
    // Fault: a loaded text ended at its U+0000, so the cell looked cut and an edit started
    // from a different value than the stored one.
    auto file = makeFile();
    execute(*file->session, "UPDATE artist SET name = 'a' || char(0) || 'b' WHERE id = 1");
    TableBrowserModel model(file->session, file->relation, {}, 5);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(model.cell(0, 1).text, u"a␀b"_qs);
    EXPECT_EQ(model.editText(0, 1), QString::fromUtf8("a\0b", 3));
}

// Review Changes… did nothing in structure mode: each mode opens its own review.
TEST(TableBrowserSQLite, ReviewChangesOpensTheReviewOfTheModeShown) {
    auto file = makeFile();
    // The tab's own model: the one that makes a structure model for structure mode.
    const auto tab = TableTab::make(file->session, file->relation, {}, 20);
    TableBrowserModel& model = *tab;
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    model.reviewChanges();
    EXPECT_TRUE(model.showReview()) << "data mode: the rows' review";
    model.setShowReview(false);

    model.setMode(TableBrowserModel::Mode::structure);
    ASSERT_TRUE(model.structure());
    model.structure()->addColumn();
    ASSERT_TRUE(model.hasUnsavedChanges());
    model.reviewChanges();
    EXPECT_TRUE(model.structure()->showReview()) << "structure mode: the design's review";
    EXPECT_FALSE(model.showReview());
}
