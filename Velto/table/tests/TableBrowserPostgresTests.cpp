// The table tab's model against the local PostgreSQL server, through the real session:
// pages, cancelled and failed loads, exact counts on the meta connection, go to row and
// the known row count.

#include "Velto/table/tests/TableTestSupport.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QLocale>
#include <QPromise>
#include <QSignalSpy>

using namespace velto;
using namespace velto::test;

namespace {

/// A table of 1200 rows (id 1…1200, name "name n", doc and docb JSON) and its relation.
struct PostgresTable {
    std::shared_ptr<DatabaseSession> session;
    QString name;
    CatalogRelation relation;

    // The name is set before the table is created, so IF EXISTS covers a CREATE that failed. The
    // shared session stays alive until the drop has run; models declared after the table are
    // destroyed before it.
    ~PostgresTable() {
        if (session && !name.isEmpty()) {
            execute(*session, "DROP TABLE IF EXISTS public." + name);
        }
    }
};

// Without a key, %2 becomes empty and the table has no primary key. ANALYZE gives the server a row
// estimate of 1200, which the known row count test reads from the catalog; a table just filled has
// none of its own yet.
std::unique_ptr<PostgresTable> makeTable(std::shared_ptr<DatabaseSession> session,
                                         bool withKey = true) {
    auto table = std::make_unique<PostgresTable>();
    table->session = std::move(session);
    table->name = uniqueName("tb");
    execute(*table->session,
            QString("CREATE TABLE public.%1 (id integer %2, name text, doc json, docb jsonb);"
                    "INSERT INTO public.%1 SELECT g, 'name ' || g, json_build_object('n', g),"
                    " jsonb_build_object('n', g) FROM generate_series(1, 1200) AS g;"
                    "ANALYZE public.%1")
                .arg(table->name, withKey ? "PRIMARY KEY" : ""));
    // The catalog is reloaded because the session may have read it before this table existed.
    table->relation = reloadAndFind(*table->session, "public", table->name);
    return table;
}

// Only builds the model: no page is read until the test calls reload(), which leaves room to
// attach spies or change the query first.
std::unique_ptr<TableBrowserModel>
openTable(const PostgresTable& table, QList<ColumnFilter> filters = {}, int64_t pageSize = 1000) {
    return std::make_unique<TableBrowserModel>(table.session, table.relation, std::move(filters),
                                               pageSize);
}

} // namespace

TEST(TableBrowserPostgres, CreationReadsColumnsKeysAndTextComparedTypes) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    const auto filter = ColumnFilter::make("name", FilterOperator::contains, "7");
    auto model = openTable(*table, {filter});
    const TableQuery& q = model->query();
    EXPECT_EQ(q.columns, QStringList({"id", "name", "doc", "docb"}));
    EXPECT_EQ(q.defaultOrder, QStringList({"id"}));
    EXPECT_EQ(q.limit, 1000);
    EXPECT_EQ(q.dialect, SQLDialect::postgres);
    // json (114) compares as text; jsonb does not.
    EXPECT_EQ(q.textCompareColumns, QSet<QString>({"doc"}));
    EXPECT_TRUE(q.unsearchableColumns.isEmpty());
    EXPECT_EQ(q.fieldTypes.value("id"), "integer");
    EXPECT_EQ(q.filters, QList<ColumnFilter>({filter}));
    EXPECT_EQ(model->draftFilters(), QList<ColumnFilter>({filter}));
    // A model opened with filters shows its filter bar at once; the plain one below starts with it
    // closed.
    EXPECT_TRUE(model->showFilters());
    EXPECT_TRUE(q.matchAll);
    // Creating the model sends no load, so there is no timing to show yet either.
    EXPECT_TRUE(model->isIdle());
    EXPECT_FALSE(model->hasLoadTask());
    EXPECT_EQ(model->firstRowsCPU(), "-");

    auto plain = openTable(*table);
    EXPECT_FALSE(plain->showFilters());
    EXPECT_TRUE(plain->draftRawWhere().isEmpty());
    EXPECT_TRUE(plain->draftMatchAll());
}

TEST(TableBrowserPostgres, FirstPageLoadsWithColumnsTimingAndStatement) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    auto model = openTable(*table);
    // Attached before reload(), or the change from idle to loading would be missed.
    QSignalSpy statuses(model.get(), &TableBrowserModel::statusChanged);
    QSignalSpy contents(model.get(), &TableBrowserModel::contentTokenChanged);
    QList<int64_t> handedOver;
    // The slot reads the result's row count at each hand-over, so the list holds running totals,
    // ending at 1000, and not the sizes of the batches.
    QObject::connect(model.get(), &TableBrowserModel::resultChanged, model.get(),
                     [&] { handedOver << model->result().rowCount; });
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded)
        << model->status().error.value_or(PGError()).message.toStdString();
    // Idle to loading, then loading to loaded; the batches in between change no status.
    EXPECT_EQ(statuses.count(), 2);
    // The first batch of 250 at once, the rest no more than every 60 ms and at the end;
    // only the first hand-over is a new page.
    ASSERT_GE(handedOver.size(), 2);
    EXPECT_EQ(handedOver.first(), 250);
    EXPECT_EQ(handedOver.last(), 1000);
    EXPECT_LE(handedOver.size(), 5);
    EXPECT_EQ(contents.count(), 1);
    EXPECT_EQ(model->result().rowCount, 1000);
    EXPECT_EQ(columnNames(*model), QStringList({"id", "name", "doc", "docb"}));
    // The primary key already tells the rows apart, so no address columns are read beside the
    // page.
    EXPECT_FALSE(model->addressIndex());
    EXPECT_EQ(loadedValue(*model, 0, 0), "1");
    // Rows count from 0 and the page is ordered by id, so row 999 is id 1000.
    EXPECT_EQ(loadedValue(*model, 999, 1), "name 1000");
    EXPECT_EQ(model->contentToken(), 1);
    EXPECT_EQ(model->columnsToken(), 1);
    ASSERT_TRUE(model->lastStatement());
    EXPECT_EQ(model->lastStatement()->sql,
              QString("SELECT id, name, doc, docb FROM public.%1 ORDER BY id LIMIT 1000")
                  .arg(table->name));
    EXPECT_TRUE(model->firstRowsLatency());
    EXPECT_TRUE(model->firstRowsCPU().endsWith(" ms")) << model->firstRowsCPU().toStdString();
    EXPECT_GT(model->status().duration.count(), 0);
    EXPECT_FALSE(model->loadedInTransaction());

    const QList<GridColumn> columns = model->gridColumnCache();
    ASSERT_EQ(columns.size(), 4);
    EXPECT_TRUE(columns[0].isKey);
    EXPECT_EQ(columns[0].alignment, GridColumn::Alignment::trailing);
    EXPECT_EQ(columns[0].detail, "integer");
    EXPECT_FALSE(columns[1].isKey);
    EXPECT_EQ(columns[1].alignment, GridColumn::Alignment::leading);
    EXPECT_TRUE(columns[1].isSortable);

    // The same columns again: the grid keeps its columns.
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->columnsToken(), 1);
    EXPECT_EQ(model->contentToken(), 2);
}

TEST(TableBrowserPostgres, FiltersTravelAsParametersAndMatchTheServersCount) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    // A value that would end the statement if it were spliced in.
    auto model = openTable(*table, {ColumnFilter::make("name", FilterOperator::contains, "7"),
                                    ColumnFilter::make("doc", FilterOperator::contains, "'; --")});
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded)
        << model->status().error.value_or(PGError()).message.toStdString();
    // No row holds that text, so the page is empty. What counts is that it loaded: spliced in, the
    // quote would have broken the statement.
    EXPECT_EQ(model->result().rowCount, 0);

    // Both JSON columns start with {"n" in every row, so the any-column filter lets all rows
    // through and only the name filter narrows the page. 309 names hold a 7, fewer than the page
    // size, so the page can be compared with a full count.
    auto sevens = openTable(*table, {ColumnFilter::make("name", FilterOperator::contains, "7"),
                                     ColumnFilter::make(ColumnFilter::anyColumn(),
                                                        FilterOperator::startsWith, "{\"n\"")});
    sevens->reload();
    ASSERT_TRUE(awaitLoad(*sevens));
    ASSERT_EQ(sevens->status().kind, TableBrowserModel::Status::Kind::loaded)
        << sevens->status().error.value_or(PGError()).message.toStdString();
    // QString::arg doesn't treat %% as an escape, so the server gets both signs; in LIKE, two in a
    // row match the same as one.
    const auto expected =
        scalar(*session,
               QString("SELECT count(*) FROM public.%1 WHERE name LIKE '%%7%%'").arg(table->name));
    EXPECT_EQ(QString::number(sevens->result().rowCount), expected.value_or("?"));
    ASSERT_TRUE(sevens->lastStatement());
    // One parameter per filter: the any-column filter looks in several columns but sends its text
    // once.
    EXPECT_EQ(sevens->lastStatement()->parameters.size(), 2);
}

TEST(TableBrowserPostgres, AReloadCancelsTheRunningLoad) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    auto model = openTable(*table);
    // The first page waits six seconds on the server.
    TabTransfer slow;
    // The subquery doesn't depend on the row, so the server runs it once: the statement waits six
    // seconds in all, not six for each of the 1200 rows.
    slow.rawWhere = QString("(SELECT true FROM pg_sleep(6))");
    model->applyTransfer(slow);
    QSignalSpy statuses(model.get(), &TableBrowserModel::statusChanged);
    QSignalSpy contents(model.get(), &TableBrowserModel::contentTokenChanged);
    model->reload();
    // The condition is never true, so this waits the full 300 ms. Without the pause the second
    // reload could come before the first statement runs, and there would be nothing to cancel on
    // the server.
    waitUntil([] { return false; }, std::chrono::milliseconds(300)); // reaches the server

    TabTransfer fast;
    fast.rawWhere = QString("id <= 10");
    model->applyTransfer(fast);
    QElapsedTimer clock;
    clock.start();
    model->reload();
    EXPECT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loading);
    EXPECT_EQ(statuses.count(), 1); // idle → loading once; the second reload stays loading
    EXPECT_TRUE(model->hasLoadTask());
    ASSERT_TRUE(awaitLoad(*model));
    // The first statement was cancelled on the server, not waited out.
    EXPECT_LT(clock.elapsed(), 4500);
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded)
        << model->status().error.value_or(PGError()).message.toStdString();
    EXPECT_EQ(model->result().rowCount, 10);
    EXPECT_EQ(contents.count(), 1); // only the newer load handed rows over
    // Nothing of the cancelled load arrives later.
    waitUntil([] { return false; }, std::chrono::milliseconds(500));
    EXPECT_EQ(model->result().rowCount, 10);
    // Loading and loaded, nothing more: the cancelled load reports no failure of its own.
    EXPECT_EQ(statuses.count(), 2);
}

TEST(TableBrowserPostgres, AFailedLoadShowsTheServersMessageAndKeepsThePage) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    auto model = openTable(*table);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->result().rowCount, 1000);

    TabTransfer broken;
    // The text is valid SQL but names a column the table lacks, so the error comes from the server
    // and carries its wording.
    broken.rawWhere = QString("no_such_column = 1");
    model->applyTransfer(broken);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::failed);
    ASSERT_TRUE(model->status().error);
    EXPECT_EQ(model->status().error->kind, PGError::Kind::server);
    EXPECT_EQ(model->status().error->message, "column \"no_such_column\" does not exist");
    // The rows of the first load stay on show under the error, and the content token doesn't move,
    // since no new page was handed over.
    EXPECT_EQ(model->result().rowCount, 1000);
    EXPECT_EQ(model->contentToken(), 1);
}

TEST(TableBrowserPostgres, TheExactCountRunsOnTheMetaConnection) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    auto model = openTable(*table);

    // The primary is held by another section for the whole count: a count that needed it
    // would wait for the release.
    QPromise<void> release;
    release.start();
    // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame, so
    // the object that is called has to outlive the wait on f. The section ends only when the
    // promise is finished.
    auto body = [f = release.future()](std::shared_ptr<DatabaseConnection>) -> QCoro::Task<int> {
        co_await f;
        co_return 0;
    };
    auto holding = session->withExclusivePrimary(body);

    bool completed = false;
    // No check that it is still counting here: a quick meta reply can end the count
    // inside countRows.
    model->countRows([&completed] { completed = true; });
    // The primary is released only after this line, so a count that queued behind it would run
    // into the timeout here.
    ASSERT_TRUE(awaitCount(*model));
    EXPECT_EQ(model->exactCount(), 1200);
    EXPECT_TRUE(completed);
    EXPECT_FALSE(model->hasCountTask());
    // Finish first, then run the task: the other way round, the section would wait for a release
    // that comes after it. Running it to its end also keeps it from outliving the locals it uses.
    release.finish();
    runTask(std::move(holding), std::chrono::seconds(10), "the held primary");

    // A filter counts under the same WHERE clause, with its parameters.
    TabTransfer filtered;
    // The ids run from 1 without gaps, so exactly 25 rows match.
    filtered.filters = filtersToJSON({ColumnFilter::make("id", FilterOperator::lessOrEqual, "25")});
    model->applyTransfer(filtered);
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    EXPECT_EQ(model->exactCount(), 25);
}

TEST(TableBrowserPostgres, AFailedOrStoppedCountKeepsTheLastCount) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    auto model = openTable(*table);
    model->countRows();
    ASSERT_TRUE(awaitCount(*model));
    ASSERT_EQ(model->exactCount(), 1200);

    TabTransfer broken;
    broken.rawWhere = QString("no_such_column = 1");
    model->applyTransfer(broken);
    bool completed = false;
    model->countRows([&completed] { completed = true; });
    // True means the count has ended, not that it succeeded; the unchanged number and the callback
    // that didn't run tell the failure.
    ASSERT_TRUE(awaitCount(*model));
    EXPECT_EQ(model->exactCount(), 1200);
    EXPECT_FALSE(completed);

    TabTransfer slow;
    slow.rawWhere = QString("(SELECT true FROM pg_sleep(5))");
    model->applyTransfer(slow);
    model->countRows([&completed] { completed = true; });
    // Gives the count time to start sleeping on the server, so that stopCounting() has a running
    // statement to cancel.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    model->stopCounting();
    // Stopping takes effect in the model at once, before the server has answered. The wait that
    // follows gives a late reply the chance to do harm: it must neither run the callback nor
    // change the count.
    EXPECT_FALSE(model->isCounting());
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(completed);
    EXPECT_EQ(model->exactCount(), 1200);
    // The meta connection was cancelled, not left sleeping: it answers at once.
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(scalar(*session, "SELECT 1"), "1");
    // Half a second of the five has passed by now, so behind an uncancelled sleep this query would
    // take about 4.5 seconds.
    EXPECT_LT(clock.elapsed(), 3000);
}

TEST(TableBrowserPostgres, GoToRowFocusesOnThePageOrLoadsTheRightPage) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    auto model = openTable(*table);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    const QLocale locale;

    // Row numbers count from 1, as a user types them, so 0 asks for nothing.
    model->goToRow(0);
    EXPECT_FALSE(model->requestedFocus());

    // Positions count from 0 and goToRow keeps the focused column: row 10 with column 1 focused
    // becomes {9, 1}. The row is on the loaded page, so no load starts.
    model->setFocused(GridPosition{3, 1});
    model->goToRow(10);
    ASSERT_TRUE(model->requestedFocus());
    EXPECT_EQ(model->requestedFocus()->position, (GridPosition{9, 1}));
    EXPECT_FALSE(model->hasLoadTask());
    const QUuid first = model->requestedFocus()->id;
    model->goToRow(10);
    EXPECT_NE(model->requestedFocus()->id, first); // a new request each time

    model->setFocused(GridPosition{0, 2});
    // Row 1100 has index 1099, on the page at offset 1000, where it is index 99. The offset
    // changes at once, but the focus has to wait until the page's 200 rows are there.
    model->goToRow(1100);
    EXPECT_EQ(model->query().offset, 1000);
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->result().rowCount, 200);
    EXPECT_EQ(loadedValue(*model, 0, 0), "1001");
    EXPECT_EQ(model->requestedFocus()->position, (GridPosition{99, 2}));
    // The row kept for after the load is cleared once it has been used; left in place, it would
    // move the focus again on a later reload.
    EXPECT_FALSE(model->focusAfterLoad());
    EXPECT_FALSE(model->editNote());

    // Past the end of a 1200-row table: the last row of the page, and a note.
    model->goToRow(1500);
    ASSERT_TRUE(awaitLoad(*model));
    // Row 1500 would be index 499 of the page at offset 1000, which has just 200 rows, so the
    // focus falls back to index 199, row 1200.
    EXPECT_EQ(model->query().offset, 1000);
    ASSERT_TRUE(model->editNote());
    // The note writes numbers the way the locale groups digits, so the expected text is built with
    // the same locale and not with fixed strings.
    EXPECT_EQ(*model->editNote(), QString::fromUtf8("There\u2019s no row ") +
                                      locale.toString(1500) + ": showing the last one, row " +
                                      locale.toString(1200) + ".");
    EXPECT_EQ(model->requestedFocus()->position, (GridPosition{199, 0}));

    // A page beyond the table: no focus, and the note says so.
    const QUuid before = model->requestedFocus()->id;
    model->goToRow(5000);
    ASSERT_TRUE(awaitLoad(*model));
    // Index 4999 falls on the page that starts at 4000. Unlike row 1500, it has no row on its page
    // to fall back to.
    EXPECT_EQ(model->query().offset, 4000);
    EXPECT_EQ(model->result().rowCount, 0);
    EXPECT_EQ(*model->editNote(), QString::fromUtf8("There\u2019s no row ") +
                                      locale.toString(5000) +
                                      QString::fromUtf8(": there aren\u2019t that many rows."));
    // The same id means that no new focus request was made.
    EXPECT_EQ(model->requestedFocus()->id, before);
}

TEST(TableBrowserPostgres, KnownRowCountPrefersTheExactCountThenTheLastPageThenTheEstimate) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    // The estimate comes from the ANALYZE in makeTable; the check is here so that a wrong estimate
    // fails before the model is involved.
    ASSERT_EQ(table->relation.estimatedRows, 1200);
    auto model = openTable(*table);
    // Unfiltered, full first page: the catalog's estimate.
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_TRUE(model->knownRowCount());
    // A full page can't tell whether more rows follow, so the estimate is used and marked as not
    // exact.
    EXPECT_EQ(model->knownRowCount()->count, 1200);
    EXPECT_FALSE(model->knownRowCount()->exact);

    // Filtered, full first page: nothing is known.
    TabTransfer filtered;
    // 1100 rows match, which fills the first page. The catalog's estimate is for the whole table,
    // so it can't stand in for a filtered count.
    filtered.rawWhere = QString("id > 100");
    model->applyTransfer(filtered);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->result().rowCount, 1000);
    EXPECT_FALSE(model->knownRowCount());

    // The last page is short: offset plus its rows, exact.
    model->goToRow(1150);
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->result().rowCount, 100);
    ASSERT_TRUE(model->knownRowCount());
    EXPECT_EQ(model->knownRowCount()->count, 1100);
    EXPECT_TRUE(model->knownRowCount()->exact);

    // An exact count wins over everything.
    auto counted = openTable(*table, {}, 10);
    counted->countRows();
    ASSERT_TRUE(awaitCount(*counted));
    ASSERT_TRUE(counted->knownRowCount());
    EXPECT_EQ(counted->knownRowCount()->count, 1200);
    EXPECT_TRUE(counted->knownRowCount()->exact);
}

TEST(TableBrowserPostgres, ATableWithoutKeyReadsItsRowAddressesApart) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session, false);
    auto model = openTable(*table, {}, 5);
    const QStringList address = model->pageAddressColumns();
    ASSERT_FALSE(address.isEmpty());
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded)
        << model->status().error.value_or(PGError()).message.toStdString();
    EXPECT_EQ(columnNames(*model), QStringList({"id", "name", "doc", "docb"}));
    // The address values follow the four visible columns, at index 4 of each row. The result's
    // names and the grid's columns leave them out, so code that walks the columns doesn't meet
    // them.
    EXPECT_EQ(model->addressIndex(), 4);
    EXPECT_EQ(model->gridColumnCache().size(), 4);
    EXPECT_TRUE(model->lastStatement()->sql.contains(", " + address.join(", ") + " FROM"))
        << model->lastStatement()->sql.toStdString();
}

TEST(TableBrowserPostgres, APageReadInATransactionReloadsOnceItEnds) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    auto model = openTable(*table, {}, 10);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_FALSE(model->loadedInTransaction());
    // The page was read outside a transaction, so the end of one can't make it stale and nothing
    // is loaded.
    model->reloadAfterTransactionEnd();
    EXPECT_FALSE(model->hasLoadTask());

    runTask(session->beginTransaction(std::nullopt, false));
    ASSERT_TRUE(session->isInTransaction());
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    // The page keeps the session's transactionEnds() value from the time of its load. While the
    // two are equal, that transaction is still open and the page stands; once the transaction
    // ends, the page is due for a reload.
    ASSERT_EQ(model->loadedInTransaction(), session->transactionEnds());
    model->reloadAfterTransactionEnd(); // the transaction is still open
    EXPECT_FALSE(model->hasLoadTask());

    runTask(session->endTransaction(false));
    const int64_t tokens = model->contentToken();
    model->reloadAfterTransactionEnd();
    ASSERT_TRUE(awaitLoad(*model));
    // Exactly one new page, and since it was read outside a transaction, its mark is gone.
    EXPECT_EQ(model->contentToken(), tokens + 1);
    EXPECT_FALSE(model->loadedInTransaction());
}

TEST(TableBrowserPostgres, RowsLeadToTheirForeignKeyLinksBothWays) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString parent = uniqueName("tp");
    const QString child = uniqueName("tc");
    // The child has a key of two columns, to show that both are marked as key, and a reference
    // that names no column, which PostgreSQL takes as the parent's primary key. Its second row
    // leaves the reference NULL.
    execute(*session, QString("CREATE TABLE public.%1 (id integer PRIMARY KEY, label text);"
                              "CREATE TABLE public.%2 (id integer, part integer, parent_id integer"
                              " REFERENCES public.%1, PRIMARY KEY (id, part));"
                              "INSERT INTO public.%1 VALUES (1, 'one'), (2, 'two');"
                              "INSERT INTO public.%2 VALUES (10, 1, 2), (11, 1, NULL)")
                          .arg(parent, child));
    const CatalogRelation parentRelation = reloadAndFind(*session, "public", parent);
    const CatalogRelation childRelation = reloadAndFind(*session, "public", child);
    TableBrowserModel children(session, childRelation, {}, 100);
    children.reload();
    ASSERT_TRUE(awaitLoad(children));
    ASSERT_EQ(children.result().rowCount, 2);
    const QList<GridColumn> columns = children.gridColumnCache();
    ASSERT_EQ(columns.size(), 3);
    EXPECT_TRUE(columns[0].isKey); // both columns of the two-column key
    EXPECT_TRUE(columns[1].isKey);
    EXPECT_FALSE(columns[2].isKey);
    EXPECT_TRUE(columns[2].isForeignKey);
    EXPECT_FALSE(columns[0].isForeignKey);

    // Row 0 is (10, 1, 2): its parent_id of 2 becomes the filter id = 2 on the parent table.
    const QList<RowLink> out = children.references(0, 2);
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out[0].relation.name, parent);
    ASSERT_EQ(out[0].filters.size(), 1);
    EXPECT_EQ(out[0].filters[0].column, "id");
    EXPECT_EQ(out[0].filters[0].value, "2");
    EXPECT_TRUE(children.references(1, 2).isEmpty()); // NULL references nothing
    // Row 2 and column 3 lie just past the two rows and three columns; both give an empty list.
    EXPECT_TRUE(children.references(2, 2).isEmpty());
    EXPECT_TRUE(children.references(0, 3).isEmpty());

    TableBrowserModel parents(session, parentRelation, {}, 100);
    parents.reload();
    ASSERT_TRUE(awaitLoad(parents));
    // The other direction: the key of the parent's row is looked for in the child's referencing
    // column, so id 2 gives parent_id = 2.
    const QList<RowLink> in = parents.referencedBy(1); // id 2
    ASSERT_EQ(in.size(), 1);
    EXPECT_EQ(in[0].relation.name, child);
    EXPECT_EQ(in[0].filters[0].column, "parent_id");
    EXPECT_EQ(in[0].filters[0].value, "2");
    EXPECT_TRUE(parents.referencedBy(2).isEmpty());

    // A row as it now stands on the server stands in for the loaded one.
    const PGResultRef fresh = PGResult::fromRows(parents.result().columns, {{"2", "deux"}});
    parents.replaceLoadedRow(2, fresh); // past the page: nothing
    parents.replaceLoadedRow(1, fresh);
    // Both the loaded value and the cell as the grid shows it must change, or an edit would start
    // from the old text.
    EXPECT_EQ(loadedValue(parents, 1, 1), "deux");
    EXPECT_EQ(parents.cell(1, 1).text, "deux");
    // The child goes first: its foreign key depends on the parent, which PostgreSQL refuses to
    // drop before it.
    execute(*session, QString("DROP TABLE public.%1; DROP TABLE public.%2").arg(child, parent));
}
