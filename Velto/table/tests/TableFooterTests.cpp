// The table tab's footer over the states of a real page (an SQLite file): its texts, which
// controls it offers, its menus and statement panel, and offscreen snapshots to look at.

#include "Velto/table/PerTableStore.h"
#include "Velto/table/TableFooter.h"
#include "Velto/table/tests/TableTestSupport.h"
#include "testsupport/ViewCheck.h"

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QVBoxLayout>

using namespace velto;
using namespace velto::test;

namespace {

// Handed to the static text functions and also installed as the process default by the fixture, so
// expected texts such as "1,000" don't depend on the machine's own locale.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Gives the path for one PNG beside the test binary. The name is fixed per snapshot, so a later
// run overwrites the picture of the run before.
QString snapshotFile(const QString& name) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/table-footer");
    // QImage::save doesn't create missing directories, so the folder has to exist first. mkpath
    // also succeeds when it's already there; its result isn't checked here, and a failure surfaces
    // as a failed save in the calling test.
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

using RowCount = TableTabModel::RowCount;

/// `track` with 2345 rows and `empty` and `single` tables; numbers print the English way.
struct Footer {
    // Declared first so that it's destroyed last: members go in reverse order, and the session and
    // both stores use paths inside this directory.
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<PerTableStore> layouts;

    Footer() {
        // This sets the default for the whole process, and it comes before a test builds its
        // footer, whose numbers are expected with English grouping.
        QLocale::setDefault(kEnglish);
        session = sqliteSession(dir.filePath("f.sqlite"));
        // With pages of 1,000 the 2345 rows of `track` make three pages: offsets 0 and 1000 are
        // full, offset 2000 holds 345 rows. `empty` and `single` cover the texts for no rows and
        // for one row.
        execute(*session,
                "CREATE TABLE track (id INTEGER PRIMARY KEY, title TEXT, seconds INTEGER,"
                " genre TEXT);"
                "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 2345)"
                " INSERT INTO track SELECT n, 'track ' || n, 120 + n % 200, 'genre ' || (n % 7)"
                " FROM g;"
                "CREATE TABLE empty (id INTEGER PRIMARY KEY);"
                "CREATE TABLE single (id INTEGER PRIMARY KEY, label TEXT);"
                "INSERT INTO single VALUES (1, 'only')");
        // The catalog is read after the tables are created, because open() looks its table up
        // there.
        runTask(session->reloadCatalog(), std::chrono::seconds(60), "catalog");
        defaults = std::make_unique<UserDefaults>(dir.filePath("defaults.json"));
        layouts = std::make_unique<PerTableStore>(dir.filePath("layouts"));
    }

    // Returns a model that hasn't loaded anything yet, so a test can build its footer first and
    // watch the load. The model is given a raw pointer to the defaults and a reference to the
    // layouts, both owned by this fixture; declare the fixture before the model so that it
    // outlives it.
    std::unique_ptr<TableBrowserModel> open(const QString& table, QList<ColumnFilter> filters = {},
                                            int64_t pageSize = 1000) {
        const auto relation = session->catalog()->relationNamed("main", table);
        // ASSERT_ macros work only in functions returning void, so a missing table is recorded as
        // a failure here and an empty relation stands in to let the function return.
        EXPECT_TRUE(relation);
        auto model =
            std::make_unique<TableBrowserModel>(session, relation.value_or(CatalogRelation{}),
                                                std::move(filters), pageSize, defaults.get());
        model->setLayoutStore(*layouts);
        return model;
    }

    // Loads the page and waits for it. A failed ASSERT_ returns from this helper, not from the
    // test that called it, so the test's own expectations still run afterwards.
    static void load(TableBrowserModel& model) {
        model.reload();
        ASSERT_TRUE(awaitLoad(model));
        ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded)
            << model.status().error.value_or(PGError()).message.toStdString();
    }
};

/// The paging buttons' enabled states: First, Previous, Next, Last.
QList<bool> paging(const StatusCapsule& footer) {
    // The order is what the expected lists rely on: {true, true, false, false} means the last
    // page, where going back works and going on doesn't.
    return {footer.firstButton()->isEnabled(), footer.previousButton()->isEnabled(),
            footer.nextButton()->isEnabled(), footer.lastButton()->isEnabled()};
}

// A separator becomes "---", so comparing the whole list checks where the separators stand as well
// as the texts and their order.
QStringList menuTitles(const QToolButton& button) {
    QStringList titles;
    for (QAction* action : button.menu()->actions()) {
        titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    return titles;
}

// Matches the complete text, curly quotes included, and takes the first hit. ADD_FAILURE is used
// because it also works in a function that returns a value.
QAction* menuItem(const QToolButton& button, const QString& title) {
    for (QAction* action : button.menu()->actions()) {
        if (action->text() == title) {
            return action;
        }
    }
    ADD_FAILURE() << "no menu item " << title.toStdString();
    return nullptr;
}

} // namespace

TEST(TableFooterTexts, RangeAndCount) {
    struct Row {
        const char* name;
        int64_t rows;
        int64_t offset;
        bool loading;
        // No value means nothing is known about the total. The second member tells an exact count
        // (true) from an estimate (false), which the text marks with "~".
        std::optional<RowCount> known;
        QString range;
        std::optional<QString> count;
    };
    // The range runs from offset + 1 to offset + rows: offset 2000 with 345 rows gives
    // 2,001–2,345. The count is left out when the page is known to hold the whole table, as with
    // 30 of 30, but an empty page at offset 1000 still gets "of 1,000", since there are rows
    // before it.
    const Row rows[] = {
        {"loading the first page", 0, 0, true, std::nullopt, "Loading…", std::nullopt},
        {"an empty table", 0, 0, false, RowCount{0, true}, "No rows", std::nullopt},
        {"an empty page past the end", 0, 1000, false, RowCount{1000, true}, "No rows", "of 1,000"},
        {"one row", 1, 0, false, RowCount{1, true}, "1 row", std::nullopt},
        {"the whole table on the page", 30, 0, false, RowCount{30, true}, "30 rows", std::nullopt},
        {"a full filtered page, nothing counted", 1000, 0, false, std::nullopt, "1–1,000",
         std::nullopt},
        {"an estimate", 1000, 0, false, RowCount{52310, false}, "1–1,000", "of ~52,310"},
        {"the last page", 345, 2000, false, RowCount{2345, true}, "2,001–2,345", "of 2,345"},
        {"a counted first page", 1000, 0, false, RowCount{2345, true}, "1–1,000", "of 2,345"},
        {"an estimate equal to the rows still says so", 1000, 0, false, RowCount{1000, false},
         "1–1,000", "of ~1,000"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StatusCapsule::rangeText(row.rows, row.offset, row.loading, row.known, kEnglish),
                  row.range);
        // The function returns no value when there's nothing to say; the widget's shownCount()
        // gives an empty string for that case in the tests below.
        EXPECT_EQ(StatusCapsule::countText(row.rows, row.offset, row.known, kEnglish), row.count);
    }
    EXPECT_EQ(StatusCapsule::pageSizeLabel(1000, kEnglish), "1,000/page");
    EXPECT_EQ(StatusCapsule::hiddenTitle(2), "2 hidden");
}

TEST(TableFooterTexts, StatementPanel) {
    EXPECT_EQ(StatusCapsule::previewSQL(std::nullopt), "—");
    EXPECT_TRUE(StatusCapsule::previewParameters(std::nullopt).isEmpty());
    const BoundStatement plain{"SELECT * FROM t LIMIT 10", {}};
    EXPECT_EQ(StatusCapsule::previewSQL(plain), plain.sql);
    EXPECT_TRUE(StatusCapsule::previewParameters(plain).isEmpty());
    // Placeholders are numbered from 1 by position in the list. A missing value is SQL NULL and is
    // shown without quotes, which keeps it apart from the text 'NULL'.
    const BoundStatement bound{"SELECT * FROM t WHERE a = $1 AND b = $2",
                               {QString("x"), std::nullopt}};
    EXPECT_EQ(StatusCapsule::previewParameters(bound), QStringList({"$1 = 'x'", "$2 = NULL"}));
    // Shown as typed, no escaping: it is for reading.
    const BoundStatement quoted{"SELECT $1", {QString("it's")}};
    EXPECT_EQ(StatusCapsule::previewParameters(quoted), QStringList({"$1 = 'it's'"}));
}

TEST(TableFooter, WhileTheFirstPageLoads) {
    Footer f;
    auto model = f.open("track");
    StatusCapsule footer(*model);
    EXPECT_EQ(footer.shownRange(), "No rows"); // idle: nothing asked yet
    EXPECT_FALSE(footer.showsLoadSpinner());
    // What the footer shows the moment the status turns to loading (a quick page may be in
    // before reload returns).
    struct Seen {
        QString range;
        bool spinner = false;
        QString loadTime;
    };
    std::optional<Seen> seen;
    // Qt calls slots in the order they were connected, so anything the footer connected in its
    // constructor has run before this lambda reads it. With the footer as context object, the
    // connection ends when the footer is destroyed.
    QObject::connect(model.get(), &TableBrowserModel::statusChanged, &footer, [&] {
        if (model->status().kind == TableBrowserModel::Status::Kind::loading) {
            seen = Seen{footer.shownRange(), footer.showsLoadSpinner(), footer.shownLoadTime()};
        }
    });
    model->reload();
    // No event loop is run by the test between the call and this check, so the loading status has
    // to be announced before reload() returns.
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->range, "Loading…");
    EXPECT_TRUE(seen->spinner);
    EXPECT_TRUE(seen->loadTime.isEmpty());
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_FALSE(footer.showsLoadSpinner());
    EXPECT_FALSE(footer.shownLoadTime().isEmpty());
    // The duration depends on the machine, so the check covers just the unit.
    EXPECT_TRUE(footer.shownLoadTime().endsWith(" ms") || footer.shownLoadTime().endsWith(" s"))
        << footer.shownLoadTime().toStdString();
}

TEST(TableFooter, StatesOfThePage) {
    struct Row {
        const char* name;
        QString table;
        bool filtered;
        std::optional<int64_t> estimate;
        // How many times Next is clicked after the first load; the page reached starts at this
        // number times 1,000.
        int pagesForward;
        QString range;
        QString count;
        bool countButton;
        QList<bool> paging;
    };
    const Row rows[] = {
        {"an empty table",
         "empty",
         false,
         std::nullopt,
         0,
         "No rows",
         "",
         false,
         {false, false, false, false}},
        {"one row",
         "single",
         false,
         std::nullopt,
         0,
         "1 row",
         "",
         false,
         {false, false, false, false}},
        {"a full filtered first page",
         "track",
         true,
         std::nullopt,
         0,
         "1–1,000",
         "",
         true,
         {false, false, true, true}},
        {"a full unfiltered first page with an estimate",
         "track",
         false,
         52310,
         0,
         "1–1,000",
         "of ~52,310",
         true,
         {false, false, true, true}},
        {"a middle page",
         "track",
         true,
         std::nullopt,
         1,
         "1,001–2,000",
         "",
         true,
         {true, true, true, true}},
        {"the last page",
         "track",
         true,
         std::nullopt,
         2,
         "2,001–2,345",
         "of 2,345",
         false,
         {true, true, false, false}},
    };
    Footer f;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<ColumnFilter> filters;
        if (row.filtered) {
            // Every id is above 0, so the filter keeps all 2345 rows. It makes the query a
            // filtered one without changing the pages.
            filters.append(ColumnFilter::make("id", FilterOperator::greater, "0"));
        }
        auto model = f.open(row.table, filters);
        if (row.estimate) {
            // The estimate is put into a copy of the relation and set before the footer is built
            // and the page loaded, so the 52,310 is in place although the table really has 2345
            // rows.
            CatalogRelation estimated = model->relation();
            estimated.estimatedRows = *row.estimate;
            model->setRelation(estimated);
        }
        StatusCapsule footer(*model);
        Footer::load(*model);
        for (int i = 0; i < row.pagesForward; ++i) {
            footer.nextButton()->click();
            // Each click has to finish loading before the next one, so that Next works from the
            // page just reached.
            ASSERT_TRUE(awaitLoad(*model));
        }
        EXPECT_EQ(footer.shownRange(), row.range);
        EXPECT_EQ(footer.shownCount(), row.count);
        // On the last page the button is gone though nobody counted: 345 rows are fewer than the
        // 1,000 asked for, so the total must be 2000 + 345 = 2345. A full page proves no total,
        // and the button stays.
        EXPECT_EQ(footer.showsCountButton(), row.countButton);
        EXPECT_FALSE(footer.showsCounting());
        EXPECT_EQ(paging(footer), row.paging);
        EXPECT_EQ(footer.pageSizeButton()->text(), "1,000/page");
        // The footer is never shown in this test, so isVisible() would be false for any child.
        // isVisibleTo() tells whether the button would appear if the footer did.
        EXPECT_FALSE(footer.hiddenColumnsButton()->isVisibleTo(&footer));
    }
}

TEST(TableFooter, CountingStoppingAndTheLastPage) {
    Footer f;
    auto model = f.open("track", {ColumnFilter::make("id", FilterOperator::greater, "0")});
    StatusCapsule footer(*model);
    Footer::load(*model);

    // A count that finishes gives the total and takes the button away. (A quick count may
    // end within the click; the slow one below shows the running state.)
    EXPECT_TRUE(footer.showsCountButton());
    footer.countButton()->click();
    ASSERT_TRUE(awaitCount(*model));
    EXPECT_EQ(footer.shownCount(), "of 2,345");
    EXPECT_FALSE(footer.showsCountButton());

    // Last without a count counts first, then moves to the last page's start.
    auto other = f.open("track", {ColumnFilter::make("id", FilterOperator::greater, "0")});
    StatusCapsule second(*other);
    Footer::load(*other);
    second.lastButton()->click();
    // The click starts a count and the page load follows it, so waiting for a load alone could end
    // too early. Both conditions are needed: the offset has moved to 2000, the start of the last
    // page for 2345 rows, and its load is over.
    ASSERT_TRUE(waitUntil([&] { return other->query().offset == 2000 && !other->hasLoadTask(); }));
    EXPECT_EQ(second.shownRange(), "2,001–2,345");
    EXPECT_EQ(second.shownCount(), "of 2,345");
    second.firstButton()->click();
    ASSERT_TRUE(awaitLoad(*other));
    EXPECT_EQ(second.shownRange(), "1–1,000");
    EXPECT_EQ(second.shownCount(), "of 2,345"); // paging keeps the count
}

TEST(TableFooter, CountingNeverMovesThePagingButtons) {
    // The row of capsules was centred as a whole, so when a count changed the status
    // capsule's width the paging buttons moved from under the pointer.
    Footer f;
    auto model = f.open("track", {ColumnFilter::make("id", FilterOperator::greater, "0")});
    StatusCapsule footer(*model);
    // The width stays fixed for the whole test, so a change in position can come only from the
    // footer's contents.
    footer.resize(900, 40);
    footer.show();
    Footer::load(*model);
    // Lets pending layout work finish, so that the position read next is the settled one. The same
    // is done after the count.
    QApplication::processEvents();
    const int before = footer.pagingCapsule()->x();
    footer.countButton()->click();
    ASSERT_TRUE(awaitCount(*model));
    // Confirms that the status capsule's contents really changed; without that, an unmoved paging
    // capsule would prove little.
    EXPECT_FALSE(footer.showsCountButton());
    QApplication::processEvents();
    EXPECT_EQ(footer.pagingCapsule()->x(), before);
}

TEST(TableFooter, WhileCountingStopReplacesCount) {
    VELTO_REQUIRE_PG_SESSION(session);
    QLocale::setDefault(kEnglish);
    // Every row of the view takes 2 ms: the count runs for seconds.
    const QString name = uniqueName("slow");
    execute(*session, QString("CREATE VIEW public.%1 AS SELECT g AS id FROM"
                              " generate_series(1, 1500) AS g WHERE pg_sleep(0.002) IS NOT NULL")
                          .arg(name));
    const CatalogRelation relation = reloadAndFind(*session, "public", name);
    {
        // The inner scope destroys the footer and the model before the view they read from is
        // dropped.
        TableBrowserModel model(session, relation,
                                {ColumnFilter::make("id", FilterOperator::greater, "0")}, 1000);
        StatusCapsule footer(model);
        // The count is offered though no page has been loaded: this test never calls reload() on
        // the model.
        ASSERT_TRUE(footer.showsCountButton());
        EXPECT_FALSE(footer.showsCounting());
        footer.countButton()->click();
        ASSERT_TRUE(model.isCounting());
        EXPECT_TRUE(footer.showsCounting());
        EXPECT_FALSE(footer.showsCountButton());
        EXPECT_EQ(footer.stopButton()->text(), "Stop");
        QElapsedTimer stopped;
        stopped.start();
        footer.stopButton()->click();
        // Stopping takes effect in the model's state at once, while the count task may still be
        // winding down; the wait below is for the task itself.
        EXPECT_FALSE(model.isCounting());
        EXPECT_FALSE(footer.showsCounting());
        EXPECT_TRUE(footer.showsCountButton());
        EXPECT_EQ(footer.shownCount(), "");
        // The statement was cancelled on the server, and no count arrives later.
        ASSERT_TRUE(waitUntil([&] { return !model.hasCountTask(); }));
        // 1500 rows at 2 ms each take at least 3 seconds, so a task that ends in under 2.5 seconds
        // can't have run to completion.
        EXPECT_LT(stopped.elapsed(), 2500);
        EXPECT_FALSE(model.exactCount());
        EXPECT_TRUE(footer.showsCountButton());
    }
    execute(*session, "DROP VIEW public." + name);
}

TEST(TableFooter, ThePageSizeMenu) {
    Footer f;
    auto model = f.open("track");
    StatusCapsule footer(*model);
    Footer::load(*model);
    // Moves to offset 1000 first. From the first page, the later check that a new page size
    // returns to offset 0 would pass without any reset.
    footer.nextButton()->click();
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(menuTitles(*footer.pageSizeButton()),
              QStringList({"100 rows per page", "300 rows per page", "500 rows per page",
                           "1,000 rows per page", "5,000 rows per page", "10,000 rows per page"}));
    menuItem(*footer.pageSizeButton(), "300 rows per page")->trigger();
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->query().limit, 300);
    EXPECT_EQ(model->query().offset, 0);
    EXPECT_EQ(footer.pageSizeButton()->text(), "300/page");
    EXPECT_EQ(footer.shownRange(), "1–300");
    // The choice is also written to the user defaults the fixture handed to the model, not just
    // applied to this query.
    EXPECT_EQ(f.defaults->integerValue("pageSize"), 300);
}

TEST(TableFooter, TheHiddenColumnsMenu) {
    Footer f;
    auto model = f.open("track");
    StatusCapsule footer(*model);
    Footer::load(*model);
    EXPECT_FALSE(footer.hiddenColumnsButton()->isVisibleTo(&footer));

    GridColumnLayout layout;
    // Hidden in the order genre, title, while the menu is expected to list title first: its
    // entries follow the table's column order, not the order of this list.
    layout.hidden = {"genre", "title"};
    // No reload follows: the footer has to pick up the new layout from the model directly.
    model->storeColumnLayout(layout);
    ASSERT_TRUE(footer.hiddenColumnsButton()->isVisibleTo(&footer));
    EXPECT_EQ(footer.hiddenColumnsButton()->text(), "2 hidden");
    EXPECT_FALSE(footer.hiddenColumnsButton()->icon().isNull());
    EXPECT_EQ(footer.hiddenColumnsButton()->toolTip(),
              "Columns you hid (right-click a column header to hide more)");
    EXPECT_EQ(menuTitles(*footer.hiddenColumnsButton()),
              QStringList({"Show All Columns", "---", "Show “title”", "Show “genre”"}));

    menuItem(*footer.hiddenColumnsButton(), "Show “genre”")->trigger();
    EXPECT_EQ(model->hiddenColumns(), QStringList({"title"}));
    EXPECT_EQ(footer.hiddenColumnsButton()->text(), "1 hidden");
    menuItem(*footer.hiddenColumnsButton(), "Show All Columns")->trigger();
    EXPECT_TRUE(model->hiddenColumns().isEmpty());
    EXPECT_FALSE(footer.hiddenColumnsButton()->isVisibleTo(&footer));
}

TEST(TableFooter, TheStatementPanel) {
    Footer f;
    auto model = f.open("track", {ColumnFilter::make("genre", FilterOperator::equals, "genre 3")});
    StatusCapsule footer(*model);
    footer.resize(800, 40);
    footer.show();
    EXPECT_FALSE(footer.showSQL());

    // Before any load: a dash.
    footer.showQueryButton()->click();
    ASSERT_TRUE(footer.showSQL());
    ASSERT_TRUE(footer.sqlPanel());
    EXPECT_EQ(footer.sqlPanel()->findChild<QLabel*>("sql")->text(), "—");
    // Without parameters the label isn't created at all, so the lookup by object name returns
    // null.
    EXPECT_FALSE(footer.sqlPanel()->findChild<QLabel*>("parameters"));
    // Closing the panel itself, not through the button, must also reset the footer's showSQL
    // state.
    footer.sqlPanel()->close();
    EXPECT_FALSE(footer.showSQL());

    Footer::load(*model);
    footer.showQueryButton()->click();
    ASSERT_TRUE(footer.sqlPanel());
    EXPECT_EQ(footer.sqlPanel()->findChild<QLabel*>("sql")->text(), model->lastStatement()->sql);
    ASSERT_TRUE(footer.sqlPanel()->findChild<QLabel*>("parameters"));
    // The filter's value is bound as $1 and isn't part of the SQL text, so the panel has to list
    // it separately for the statement to be understood.
    EXPECT_EQ(footer.sqlPanel()->findChild<QLabel*>("parameters")->text(), "$1 = 'genre 3'");
    EXPECT_GE(footer.sqlPanel()->width(), 360);
    EXPECT_LE(footer.sqlPanel()->width(), 640);
    const QImage panel = footer.sqlPanel()->grab().toImage();
    ASSERT_TRUE(panel.save(snapshotFile("statement-panel")));
    // The button again closes it.
    footer.setShowSQL(false);
    QApplication::processEvents();
    EXPECT_FALSE(footer.showSQL());
}

TEST(TableFooter, SnapshotsAndTheNarrowStack) {
    Footer f;
    auto model = f.open("track");
    // The first page with a known count and two hidden columns.
    GridColumnLayout layout;
    layout.hidden = {"genre", "seconds"};
    model->storeColumnLayout(layout);
    QWidget host;
    auto* column = new QVBoxLayout(&host);
    column->setContentsMargins(0, 8, 0, 8);
    // The host owns the footer. It's declared after the model and so destroyed before it, which
    // keeps the model alive for as long as the footer refers to it.
    auto* footer = new StatusCapsule(*model, &host);
    column->addWidget(footer);
    Footer::load(*model);
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));

    // The height depends on the width, because the capsules stand side by side or stacked; it's
    // asked for anew whenever the width changes.
    host.resize(820, host.heightForWidth(820));
    host.show();
    QApplication::processEvents();
    EXPECT_EQ(footer->shownRange(), "1–1,000");
    EXPECT_EQ(footer->shownCount(), "of 2,345");
    // Side by side: the capsules share a row.
    EXPECT_EQ(footer->statusCapsule()->geometry().center().y(),
              footer->pagingCapsule()->geometry().center().y());
    ASSERT_TRUE(host.grab().toImage().save(snapshotFile("first-page")));
    expectReadableEverywhere(host, QStringLiteral("TableFooterTests.cpp:467"));

    footer->nextButton()->click();
    ASSERT_TRUE(awaitLoad(*model));
    QApplication::processEvents();
    EXPECT_EQ(footer->shownRange(), "1,001–2,000");
    ASSERT_TRUE(host.grab().toImage().save(snapshotFile("middle-page")));
    expectReadableEverywhere(host, QStringLiteral("TableFooterTests.cpp:473"));

    // Narrower than both capsules: stacked, each centred.
    const int narrow = footer->statusCapsule()->sizeHint().width() + 20;
    host.resize(narrow, host.heightForWidth(narrow));
    QApplication::processEvents();
    const QRect top = footer->statusCapsule()->geometry();
    const QRect bottom = footer->pagingCapsule()->geometry();
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get past it, then the
    // gap of 10. A capsule at y 0 with height 30 has bottom 29, and the next one starts at 40.
    EXPECT_EQ(bottom.top(), top.bottom() + 1 + 10);
    // Centres are whole pixels, so an odd and an even width can differ by one though both are
    // centred.
    EXPECT_LE(std::abs(top.center().x() - bottom.center().x()), 1);
    // The host must have grown to hold both capsules and the gap, or the stacked row would be cut
    // off.
    EXPECT_GE(host.height(), top.height() + bottom.height() + 10);
    ASSERT_TRUE(host.grab().toImage().save(snapshotFile("narrow-stacked")));
    expectReadableEverywhere(host, QStringLiteral("TableFooterTests.cpp:484"));
}
