// The tables pane: sorting, filtering and insights from set rows, overlapping reads (only
// the newest writes), the lock-conflict retry, cells, menus and maintenance text per
// engine, recorded SQL Server results, and the local PostgreSQL and MariaDB servers.

#include "Velto/monitor/MonitorWidgets.h"
#include "Velto/monitor/SessionRows.h"
#include "Velto/monitor/TableStatsView.h"
#include "Velto/monitor/tests/FakePollClock.h"
#include "Velto/monitor/tests/PaneTestSupport.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/monitor/MSSQLMonitor.h"
#include "VeltoCore/monitor/tests/RecordedRunner.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/Palette.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QTableView>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Checks the tables pane from the model's sorting and filtering up to the cells, colours and menus
// the user sees. Rows enter either directly through setTables or through refresh, whose query the
// tests replace with a coroutine by setRunner, so most tests need no server. The view shows the
// model's visible rows through a table model, and the tests compare that table model's cells with
// the rows they put in. The live tests run the same path against real servers, on tables they
// create first and drop once the pane is gone.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Live rows come before dead rows in the arguments. A size of nullopt stands for one that couldn't
// be read, which is different from 0 bytes, and the fields not named here keep their defaults.
TableStats table(quint32 oid, const char* schema, const char* name,
                 std::optional<int64_t> bytes = 8192, int64_t live = 10, int64_t dead = 0) {
    TableStats t;
    t.oid = oid;
    t.schema = s(schema);
    t.name = s(name);
    t.totalBytes = bytes;
    t.liveRows = live;
    t.deadRows = dead;
    return t;
}

// Uses the qualified name, which quotes a part that needs it: Orders in schema sales comes out as
// sales."Orders", while public.orders stays bare.
QStringList names(const QList<TableStats>& rows) {
    QStringList list;
    for (const TableStats& t : rows) {
        list << t.qualifiedName();
    }
    return list;
}

// Gives null when the overlay is some other widget, such as the progress one, so the tests assert
// the pointer before they read the title.
const EmptyStateView* emptyState(const TableStatsView& view) {
    return qobject_cast<const EmptyStateView*>(view.overlay());
}

// Finds the column by its meaning instead of its position. The value is read as text, so the
// colour checks go to the index themselves and ask for a QColor.
QString cell(const TableStatsView& view, int row, TableStatsTableModel::Column column,
             int role = Qt::DisplayRole) {
    return view.rows()->index(row, view.rows()->columnOf(column)).data(role).toString();
}

} // namespace

TEST(TableStatsModel, SortFilterAndInsights) {
    TableStatsModel model(offlinePaneSession());
    // The default order is by size, descending: 5000, 100, 0, then the table with no size. The
    // rows go in out of that order, so the sort has to do the work.
    model.setTables({table(1, "public", "orders", 100), table(2, "sales", "Orders", std::nullopt),
                     table(3, "public", "empty", 0), table(4, "public", "big", 5000)});
    EXPECT_EQ(names(model.visibleTables()), (QStringList{s("public.big"), s("public.orders"),
                                                         s("public.empty"), s("sales.\"Orders\"")}))
        << "largest first, an absent size after even the empty tables";

    // The filter is a case-insensitive substring search over the qualified name as shown.
    // "public." therefore matches across the dot, a quote finds the quoted name, and " ord" finds
    // nothing because the leading space isn't trimmed.
    const struct {
        const char* filter;
        QStringList expected;
    } filters[] = {
        {"ORD", {s("public.orders"), s("sales.\"Orders\"")}},
        {"public.", {s("public.big"), s("public.orders"), s("public.empty")}},
        {" ord", {}},
        {"\"", {s("sales.\"Orders\"")}},
    };
    for (const auto& row : filters) {
        SCOPED_TRACE(row.filter);
        model.setFilter(s(row.filter));
        EXPECT_EQ(names(model.visibleTables()), row.expected);
    }
    model.setFilter(QString());

    const struct {
        int64_t dead, live;
        // Both limits must be met: at least 1000 dead rows, and at least a fifth of all rows dead.
        // 1000 of 5000 is exactly 20% and counts, 1000 of 5001 falls just short, and 999 of 1000
        // fails on the number alone.
        bool needs;
    } vacuum[] = {{999, 1, false}, {1000, 4000, true}, {1000, 4001, false}};
    for (const auto& row : vacuum) {
        SCOPED_TRACE(row.dead);
        EXPECT_EQ(table(9, "public", "t", 1, row.live, row.dead).needsVacuum(), row.needs);
    }

    // The first three have 1000 dead of 4000 rows, or 25%, and so need a vacuum; the fourth has no
    // dead rows.
    model.setTables({table(1, "public", "orders", 100, 3000, 1000),
                     table(2, "public", "orders_archive", 90, 3000, 1000),
                     table(3, "public", "lines", 80, 3000, 1000), table(4, "public", "ok", 70)});
    // Insight and filter apply together: the insight leaves orders, orders_archive and lines, and
    // the filter then drops lines.
    model.setInsight(TableStatsModel::Insight::needsVacuum);
    model.setFilter(s("orders"));
    EXPECT_EQ(names(model.visibleTables()),
              (QStringList{s("public.orders"), s("public.orders_archive")}));
    EXPECT_EQ(model.vacuumCount(), 3) << "counts ignore the filter and the insight";

    // The flag true means ascending, so orders comes before orders_archive.
    model.setSortOrder({TableStatsSort{TableStatsSort::Key::name, true}});
    EXPECT_EQ(names(model.visibleTables()),
              (QStringList{s("public.orders"), s("public.orders_archive")}));
    model.setSortOrder({});
    EXPECT_EQ(names(model.visibleTables()),
              (QStringList{s("public.orders"), s("public.orders_archive")}))
        << "no comparator keeps the loader's order";
}

// The Refresh button and the poll can read at once; an older read that ends last used to
// put its stale rows back over the newer ones.
TEST(TableStatsModel, OnlyTheNewestReadWritesItsRows) {
    TableStatsModel model(offlinePaneSession());
    Gate slow;
    int calls = 0;
    model.setRunner([&](QString) -> QCoro::Task<PGStatementResult> {
        // The number is copied into the coroutine before it suspends. The shared counter has moved
        // on to 2 by the time the first call resumes.
        const int call = ++calls;
        if (call == 1) {
            co_await slow.wait();
            co_return result(16, {{s("1"), s("public"), s("stale"), s("1")}});
        }
        co_return result(16, {{s("2"), s("public"), s("fresh"), s("1")}});
    });
    // Calling refresh starts the read at once, so this one takes call 1 and stops at the gate, and
    // the next one takes call 2 and ends before its own line does. Swapping the two lines would
    // make the newer read the slow one.
    auto older = model.refresh();
    auto newer = model.refresh();
    ASSERT_EQ(model.tables().size(), 1);
    EXPECT_EQ(model.tables()[0].name, s("fresh"));
    // Lets the older read finish last, the order in which it could overwrite the fresh row. Both
    // tasks are then run to their end while the model and the runner's captured locals still
    // exist.
    slow.open();
    runTask(std::move(older));
    runTask(std::move(newer));
    EXPECT_EQ(model.tables()[0].name, s("fresh")) << "the older read's rows are dropped";
    // Being overtaken isn't reported as an error.
    EXPECT_EQ(model.lastError(), std::nullopt);
}

TEST(TableStatsModel, ALockConflictIsTriedOnceMore) {
    // 55P03 is PostgreSQL's lock_not_available state. The third part of this test throws an error
    // without it and gets no second try.
    const PGError conflict = [] {
        PGError e(PGError::Kind::server, s("could not obtain lock on relation"));
        e.sqlState = s("55P03");
        return e;
    }();
    TableStatsModel model(offlinePaneSession());
    int calls = 0;
    int failures = 1;
    model.setRunner([&](QString) -> QCoro::Task<PGStatementResult> {
        ++calls;
        // Counts down on each call: with 1 the first call throws and the second succeeds, and with
        // 2 both throw, which uses up the single retry.
        if (failures-- > 0) {
            throw conflict;
        }
        co_return result(16, {{s("7"), s("public"), s("orders"), s("1")}});
    });
    runTask(model.refresh());
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(model.tables().size(), 1);
    EXPECT_EQ(model.lastError(), std::nullopt);

    calls = 0;
    failures = 2;
    runTask(model.refresh());
    EXPECT_EQ(calls, 2) << "one retry only";
    EXPECT_EQ(model.tables().size(), 1) << "the last good rows stay";
    EXPECT_EQ(model.lastError(), s("could not obtain lock on relation"));

    calls = 0;
    model.setRunner([&](QString) -> QCoro::Task<PGStatementResult> {
        ++calls;
        throw PGError(PGError::Kind::server, s("permission denied"));
        // Can't be reached, but a co_return is what makes the lambda a coroutine. Without it the
        // throw would leave the runner call itself instead of being stored in the task and raised
        // at the await.
        co_return PGStatementResult();
    });
    runTask(model.refresh());
    EXPECT_EQ(calls, 1) << "other failures aren't retried";
}

TEST(TableStatsModel, AReadOfThousandsOfTablesFillsTheRows) {
    TableStatsModel model(offlinePaneSession());
    QList<QList<std::optional<QString>>> rows;
    for (int i = 1; i <= 2000; ++i) {
        rows.append({QString::number(i), s("public"), QStringLiteral("t_%1").arg(i), s("1")});
    }
    model.setRunner([&](QString) -> QCoro::Task<PGStatementResult> { co_return result(16, rows); });
    runTask(model.refresh());
    ASSERT_EQ(model.tables().size(), 2000);
    // tables() keeps the order of the read, so the last index holds the last row appended.
    EXPECT_EQ(model.tables()[1999].name, s("t_2000"));
    EXPECT_EQ(model.lastError(), std::nullopt);
}

TEST(TableStatsModel, AReadOfThousandsIsShownAsTheFilterAndOrderStandWhenItLands) {
    // A large read is filtered and sorted beside the main thread for the filter and order
    // in force when it began; one changed while it ran must still decide what is shown.
    struct Case {
        const char* name;
        bool changeDuringRead;
        qsizetype shown;
        const char* first;
    };
    const Case cases[] = {{"unchanged", false, 2000, "t_2000"},
                          {"changed during the read", true, 100, "t_0100"}};
    QList<QList<std::optional<QString>>> rows;
    for (int i = 1; i <= 2000; ++i) {
        // Names are padded to four digits so that text order equals number order. It also makes
        // the filter T_01 match exactly t_0100 to t_0199, the 100 rows the second case expects.
        rows.append({QString::number(i), s("public"),
                     QStringLiteral("t_%1").arg(i, 4, 10, QLatin1Char('0')), s("1")});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TableStatsModel model(offlinePaneSession());
        // Descending by name, which puts t_2000 first unless the order is changed during the read.
        model.setSortOrder({TableStatsSort{TableStatsSort::Key::name, false}});
        Gate gate;
        model.setRunner([&](QString) -> QCoro::Task<PGStatementResult> {
            co_await gate.wait();
            co_return result(16, rows);
        });
        // The read is now suspended at the gate, so the changes below fall between its start and
        // its landing.
        auto read = model.refresh();
        if (c.changeDuringRead) {
            model.setFilter(s("T_01"));
            model.setSortOrder({TableStatsSort{TableStatsSort::Key::name, true}});
        }
        gate.open();
        // Opening the gate may not be enough to finish a large read, since part of its work is
        // done beside the main thread; the task is waited for before the rows are looked at.
        runTask(std::move(read));
        const QList<TableStats> shown = model.visibleTables();
        ASSERT_EQ(shown.size(), c.shown);
        EXPECT_EQ(shown[0].name, s(c.first));
    }
}

TEST(TableStatsModel, PollsEveryFifteenSecondsOnlyWhileShown) {
    auto monitor = std::make_shared<ActivityMonitorModel>(offlinePaneSession());
    auto clock = std::make_shared<FakePollClock>();
    // The clock has to be in place before the view is shown, because showing the view starts the
    // poll loop.
    monitor->tables()->poller().setClock(clock);
    int reads = 0;
    monitor->tables()->setRunner([&](QString) -> QCoro::Task<PGStatementResult> {
        ++reads;
        co_return result(16, {});
    });
    TableStatsView view(monitor, nullptr);
    view.show();
    EXPECT_EQ(reads, 1) << "the first read comes at once";
    clock->advance(15s);
    EXPECT_EQ(reads, 2);
    view.hide();
    // Four more intervals would have passed by now if the loop were still reading.
    clock->advance(60s);
    EXPECT_EQ(reads, 2) << "a hidden pane reads nothing";
    ASSERT_TRUE(emptyState(view));
    EXPECT_EQ(emptyState(view)->title(), s("No tables"));
}

TEST(TableStatsView, PostgresCellsMenuAndMaintenance) {
    auto monitor = std::make_shared<ActivityMonitorModel>(offlinePaneSession());
    QStringList opened;
    TableStatsView view(monitor, [&](const QString& text) { opened << text; });
    // No rows have been set or read yet, so the overlay shows progress instead of an empty state.
    EXPECT_EQ(view.overlay()->objectName(), s("progress"));
    // This table has 1000 dead of 4000 rows, hence the 25% below, and the largest size, hence row
    // 0. The third one is at almost the same share but stops at 999 dead rows, so it gets neither
    // the orange nor the tooltip.
    TableStats bloated = table(1, "public", "Orders", 2'500'000, 3000, 1000);
    TableStats locked = table(2, "public", "migrating", std::nullopt);
    TableStats almost = table(3, "public", "lines", 100, 3000, 999);
    monitor->tables()->setTables({bloated, locked, almost});
    using C = TableStatsTableModel::Column;
    QStringList headers;
    for (int c = 0; c < view.rows()->columnCount(); ++c) {
        headers << view.rows()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    EXPECT_EQ(headers, (QStringList{s("Table"), s("Size"), s("Rows"), s("Dead"), s("Seq scans"),
                                    s("Index use"), s("Writes"), s("Vacuumed"), s("Analyzed")}));
    ASSERT_EQ(view.rows()->rowCount(), 3);
    EXPECT_EQ(cell(view, 0, C::table), s("public.\"Orders\""));
    EXPECT_EQ(cell(view, 0, C::dead), s("25%"));
    // Index 3 is the Dead column in the header list above.
    EXPECT_EQ(view.rows()->index(0, 3).data(Qt::ForegroundRole).value<QColor>(),
              cellColour(Palette::orange()));
    EXPECT_EQ(cell(view, 0, C::table, Qt::ToolTipRole), s("Many dead rows: vacuum is behind"));
    EXPECT_EQ(cell(view, 1, C::table), s("public.lines"));
    EXPECT_EQ(view.rows()->index(1, 3).data(Qt::ForegroundRole).value<QColor>(),
              cellColour(Palette::secondary(QApplication::palette())));
    EXPECT_TRUE(cell(view, 1, C::table, Qt::ToolTipRole).isEmpty());
    EXPECT_EQ(cell(view, 2, C::size), s("Locked")) << "a locked table sorts last";
    EXPECT_EQ(cell(view, 2, C::size, Qt::ToolTipRole),
              s("Another session holds an exclusive lock on this table (a migration?), so its "
                "size can’t be read now."));
    EXPECT_EQ(cell(view, 2, C::vacuumed), s("Never"));
    EXPECT_EQ(view.vacuumToggle()->count(), 1);
    EXPECT_TRUE(view.indexToggle()->isVisible() || !view.isVisible());

    // The caller owns the menu that contextMenu returns, so it is held in a unique_ptr here and
    // below.
    std::unique_ptr<QMenu> menu(view.contextMenu({1, 2}));
    EXPECT_EQ(paneMenuTexts(menu.get()).size(), 4) << "one table only";
    std::unique_ptr<QMenu> one(view.contextMenu({1}));
    EXPECT_EQ(paneMenuTexts(one.get()), (QStringList{s("Open Table"), s("Copy Name"), s("-"),
                                                     s("Vacuum and Analyze in a Query Tab…")}));
    // The separator is an action too and takes index 2, which puts the maintenance entry at 3.
    one->actions()[3]->trigger();
    EXPECT_EQ(opened, QStringList{s("VACUUM (ANALYZE, VERBOSE) public.\"Orders\";")})
        << "opened in a query tab, not run";
    // An id that isn't among the rows gives an empty menu, not a null one.
    std::unique_ptr<QMenu> unknown(view.contextMenu({99}));
    EXPECT_TRUE(unknown->actions().isEmpty());

    // Insights replace each other; the filter narrows to nothing.
    view.vacuumToggle()->click();
    EXPECT_EQ(monitor->tables()->insight(), TableStatsModel::Insight::needsVacuum);
    monitor->tables()->setInsight(TableStatsModel::Insight::mayNeedIndex);
    EXPECT_FALSE(view.vacuumToggle()->isOn());
    // Clears the insight first, so that the filter alone is what empties the pane at the end.
    monitor->tables()->setInsight(std::nullopt);
    monitor->tables()->setRunner([](QString) -> QCoro::Task<PGStatementResult> {
        co_return result(16, {{s("1"), s("public"), s("orders"), s("1")}});
    });
    // The read replaces the three rows with one named orders. A table therefore exists and is
    // merely hidden, which is why the title is No matches and not No tables.
    runTask(monitor->tables()->refresh());
    monitor->tables()->setFilter(s("nothing"));
    ASSERT_TRUE(emptyState(view));
    EXPECT_EQ(emptyState(view)->title(), s("No matches"));
}

TEST(TableStatsView, AReadAnnouncesItsChangedCellsAndMovesRowsInPlace) {
    auto monitor = std::make_shared<ActivityMonitorModel>(offlinePaneSession());
    TableStatsView view(monitor, {});
    TableStatsModel& model = *monitor->tables();
    TableStatsTableModel& rows = *view.rows();
    using C = TableStatsTableModel::Column;
    // Most live rows first, so the start is a with 30, b with 20, c with 10. Later steps move rows
    // by changing liveRows.
    model.setSortOrder({TableStatsSort{TableStatsSort::Key::rows, false}});
    QList<TableStats> tables = {table(1, "public", "a", 8192, 30),
                                table(2, "public", "b", 8192, 20),
                                table(3, "public", "c", 8192, 10)};
    model.setTables(tables);
    // The selection is kept by table id, here b, and not by row number; the checks below follow it
    // from row 1 to row 2 and then to row 0.
    model.setSelection({2});
    int resets = 0;
    int layouts = 0;
    QList<std::pair<QModelIndex, QModelIndex>> changes;
    // Connected after the first setTables, so the counts leave out the signals from filling the
    // pane.
    QObject::connect(&rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&rows, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
    QObject::connect(&rows, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         changes.append({from, to});
                     });

    // Inserts feed the Writes cell and have no part in the sort key, so no row moves.
    tables[0].inserts = 5;
    model.setTables(tables);
    EXPECT_EQ(resets + layouts, 0);
    ASSERT_EQ(changes.size(), 1) << "only the Writes cell of a";
    const QModelIndex writes = rows.index(0, rows.columnOf(C::writes));
    EXPECT_EQ(changes[0].first, writes);
    EXPECT_EQ(changes[0].second, writes);

    // c now has the most rows: the rows move, the selection stays on b.
    changes.clear();
    // The counts are now a 30, b 20, c 40, which gives the order c, a, b. The move is announced as
    // a layout change, which keeps selections, where a reset would drop them.
    tables[2].liveRows = 40;
    model.setTables(tables);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(names(rows.rows()), (QStringList{s("public.c"), s("public.a"), s("public.b")}));
    const QModelIndexList selected = view.table()->selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 2);
    ASSERT_EQ(changes.size(), 1) << "c's Rows cell, where c stands now";
    EXPECT_EQ(changes[0].first, rows.index(0, rows.columnOf(C::rows)));

    // Moved rows repaint whole, so their changed cells go out as one range around them all.
    changes.clear();
    // With b at 50 the order becomes b, c, a. The changed cells are b's Rows in row 0 and a's
    // Writes in row 2, and the single range runs from the one corner to the other, over c as well.
    tables[1].liveRows = 50;
    tables[0].inserts = 7;
    model.setTables(tables);
    EXPECT_EQ(layouts, 2);
    EXPECT_EQ(names(rows.rows()), (QStringList{s("public.b"), s("public.c"), s("public.a")}));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].first, rows.index(0, rows.columnOf(C::rows)));
    EXPECT_EQ(changes[0].second, rows.index(2, rows.columnOf(C::writes)));
    // value(0) gives an invalid index with row -1 if the selection was lost, so the check fails
    // cleanly instead of reading past the end.
    EXPECT_EQ(view.table()->selectionModel()->selectedRows().value(0).row(), 0)
        << "the selection is still on b";

    // A table more or less rebuilds the rows.
    tables.append(table(4, "public", "d"));
    model.setTables(tables);
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(rows.rowCount(), 4);
}

TEST(TableStatsView, TheSortArrowPointsTheWayTheRowsRun) {
    auto monitor = std::make_shared<ActivityMonitorModel>(offlinePaneSession());
    TableStatsView view(monitor, {});
    auto* header = dynamic_cast<TableStatsHeader*>(view.table()->horizontalHeader());
    ASSERT_TRUE(header);
    using C = TableStatsTableModel::Column;
    EXPECT_EQ(header->arrow(view.rows()->columnOf(C::size)), QStyleOptionHeader::SortDown)
        << "largest first";
    // Ascending order turns the arrow up, and the Size column loses its arrow because it is no
    // longer the sort column.
    monitor->tables()->setSortOrder({TableStatsSort{TableStatsSort::Key::name, true}});
    EXPECT_EQ(header->arrow(view.rows()->columnOf(C::table)), QStyleOptionHeader::SortUp);
    EXPECT_EQ(header->arrow(view.rows()->columnOf(C::size)), QStyleOptionHeader::None);
}

// The maintenance statements themselves are the monitors' (PGMonitorTests).
TEST(TableStatsView, MaintenanceAndCopyNamePerEngine) {
    // order is a reserved word, so it needs quoting even in lower case, and the dialect on the row
    // decides which quote character is used.
    TableStats reserved = table(2, "shop", "order");
    reserved.dialect = SQLDialect::mysql; // as the MySQL monitor reads it
    EXPECT_EQ(TableStatsView::byteText(0), s("Zero KB"));

    auto monitor =
        std::make_shared<ActivityMonitorModel>(offlinePaneSession(DatabaseEngine::mysql));
    TableStatsView view(monitor, nullptr);
    monitor->tables()->setTables({reserved});
    std::unique_ptr<QMenu> menu(view.contextMenu({2}));
    // value(3) gives an empty string when the menu is shorter, and the assertion then stops the
    // test before an action is taken by index.
    ASSERT_EQ(paneMenuTexts(menu.get()).value(3), s("Analyze and Optimize in a Query Tab…"));
    menu->actions()[1]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), s("shop.`order`"));
    // The toggle is null on this engine, so code that uses it has to check for that first.
    EXPECT_FALSE(view.vacuumToggle()) << "no vacuum on MySQL";
}

TEST(TableStatsView, SQLServerFromRecordedResults) {
    RecordedRunner run;
    // The answer is registered under the first 40 characters of the monitor's own query, so
    // rewording the SQL there doesn't need a second edit here.
    run.answer(MSSQLMonitor::tableStatsQuery().left(40),
               result(12, {{s("dbo"), s("Order Lines"), s("8192000"), s("1638400"), s("52000"),
                            s("819200"), s("3"), s("7"), s("100"), s("20"), s("3"), s("60")},
                           {s("dbo"), s("Customers"), s("81920"), s("16384"), s("100"), null,
                            s("0"), s("40"), s("1"), s("2"), s("3"), null}}));
    auto monitor =
        std::make_shared<ActivityMonitorModel>(offlinePaneSession(DatabaseEngine::mssql));
    // The runner must be set before the host is shown, since showing the pane starts the first
    // read and the session is offline.
    monitor->tables()->setRunner(run.runner());
    monitor->setSection(MonitorSection::tables);
    ActivityMonitorView host(monitor, nullptr);
    host.resize(1100, 360);
    host.show();
    // Waits for the read to land; until then the pane has no rows to check.
    ASSERT_TRUE(spinUntil([&] { return monitor->tables()->lastUpdated().has_value(); }, 5s));
    auto* view = dynamic_cast<TableStatsView*>(host.pane(MonitorSection::tables));
    ASSERT_TRUE(view);
    using C = TableStatsTableModel::Column;
    EXPECT_EQ(view->rows()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(), s("Unused"));
    ASSERT_EQ(view->rows()->rowCount(), 2);
    EXPECT_EQ(cell(*view, 0, C::table), s("dbo.\"Order Lines\""));
    // The recorded row ends in 60, read as seconds, which gives one minute; the second row ends in
    // null and shows a dash.
    EXPECT_EQ(cell(*view, 0, C::changed), s("1 minute ago"));
    EXPECT_EQ(cell(*view, 1, C::changed), s("–"));
    EXPECT_EQ(cell(*view, 0, C::indexUse, Qt::ToolTipRole), s("7 seeks and lookups, 3 scans"));
    QStringList opened;
    // The id is taken from the shown row, because the recorded columns start with the schema and
    // the name and give no id to write here.
    std::unique_ptr<QMenu> menu(view->contextMenu({view->rows()->rows()[0].oid}));
    EXPECT_EQ(paneMenuTexts(menu.get()).value(3),
              s("Update Statistics and Rebuild in a Query Tab…"));
    // The condition stays false on purpose: this turns the event loop for 200 ms so the pane is
    // painted before the snapshot.
    spinUntil([] { return false; }, 200ms);
    paneSnapshot(host, s("monitor-tables-mssql"));
}

TEST(TableStatsViewLive, PostgresDeadRowsAndALockedTable) {
    VELTO_REQUIRE_POSTGRES(server);
    auto session = DatabaseSession::create(server.profile, server.config);
    runTask(session->connect(), 60s, "connect");
    auto admin = await(PGConnection::connect(server.config, 10s, "tables-admin"), "admin");
    // PostgreSQL folds unquoted names to lower case. The CREATE TABLE below doesn't quote them, so
    // the names must already be lower case for the search in the rows to match.
    const QString dead = uniqueName("tables_dead").toLower();
    const QString locked = uniqueName("tables_locked").toLower();
    // Leaves 3000 live and 1000 dead rows, or 25%. Autovacuum is off for this table, as it could
    // otherwise clear the dead rows before the pane reads them.
    await(admin->queryAll(QString("CREATE TABLE %1 (id int) WITH (autovacuum_enabled = off); "
                                  "INSERT INTO %1 SELECT generate_series(1, 4000); "
                                  "DELETE FROM %1 WHERE id <= 1000; CREATE TABLE %2 (id int)")
                              .arg(dead, locked)),
          "fill");
    // The lock needs a connection of its own: it lasts as long as the open transaction, and the
    // pane has to meet it from another session.
    auto holder = await(PGConnection::connect(server.config, 10s, "tables-holder"), "holder");
    await(holder->queryAll(QString("BEGIN; LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(locked)),
          "lock");

    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    monitor->setSection(MonitorSection::tables);
    {
        ActivityMonitorView host(monitor, nullptr);
        host.resize(1100, 420);
        host.show();
        auto* view = dynamic_cast<TableStatsView*>(host.pane(MonitorSection::tables));
        ASSERT_TRUE(view);
        // Gives the row in the order now shown, or -1 if the table isn't listed. The number holds
        // until the next refresh, so it is looked up again after the wait.
        auto find = [&](const QString& name) {
            for (int r = 0; r < view->rows()->rowCount(); ++r) {
                if (view->rows()->rows()[r].name == name) {
                    return r;
                }
            }
            return -1;
        };
        // The statistics collector reports the counts a moment after the writes.
        ASSERT_TRUE(spinUntil(
            [&] {
                // Reads directly on every turn instead of leaving it to the 15 s poll, which would
                // allow barely one more try within the 20 s limit.
                runTask(monitor->tables()->refresh(), 20s, "refresh");
                const int r = find(dead);
                return r >= 0 && view->rows()->rows()[r].deadRows == 1000;
            },
            20s))
            << (monitor->tables()->lastError() ? monitor->tables()->lastError()->toStdString()
                                               : "");
        using C = TableStatsTableModel::Column;
        const int r = find(dead);
        EXPECT_EQ(cell(*view, r, C::dead), s("25%"));
        EXPECT_EQ(view->rows()->index(r, 3).data(Qt::ForegroundRole).value<QColor>(),
                  cellColour(Palette::orange()));
        const int l = find(locked);
        ASSERT_GE(l, 0) << "the locked table doesn't hang the pane";
        // Other tests' tables may be locked at the same moment: each sorts among the rows of
        // unknown size, after every row whose size is known.
        for (int after = l + 1; after < view->rows()->rowCount(); ++after) {
            EXPECT_FALSE(view->rows()->rows()[after].totalBytes.has_value())
                << "the locked table sorts after every table whose size is read";
        }
        EXPECT_EQ(cell(*view, l, C::size), s("Locked"));
        EXPECT_EQ(cell(*view, l, C::size, Qt::ToolTipRole),
                  s("Another session holds an exclusive lock on this table (a migration?), so "
                    "its size can’t be read now."));
        // Narrows the pane to the tables these tests create before the picture is taken.
        monitor->tables()->setFilter(s("tables_"));
        spinUntil([] { return false; }, 200ms);
        paneSnapshot(host, s("monitor-tables-postgres"));
    }
    // The rollback must come before the drop: DROP TABLE needs the same exclusive lock and would
    // wait for this transaction.
    await(holder->query("ROLLBACK"));
    await(admin->queryAll(QString("DROP TABLE %1; DROP TABLE %2").arg(dead, locked)));
    session->disconnect();
}

namespace {

// Takes the session and the SQL by value, so the coroutine frame owns both while the query is
// suspended. The query's result is dropped, which leaves a plain void task for runTask.
QCoro::Task<void> execute(std::shared_ptr<DatabaseSession> session, QString sql) {
    co_await session->queryOnPrimary(sql, std::nullopt);
}

} // namespace

// Also mended: a MariaDB table named order was listed and copied as shop."order", which
// MySQL reads as a string; its names are quoted with backticks.
TEST(TableStatsViewLive, MariaDBTables) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_MARIADB_HOST");
    auto session = *mariaDBPaneSession();
    runTask(session->connect(), 60s, "connect");
    const QString database = qEnvironmentVariable("VELTO_TEST_MARIADB_DATABASE");
    // IF NOT EXISTS lets the test run even if an earlier run stopped before its drop.
    runTask(execute(session, s("CREATE TABLE IF NOT EXISTS `order` (id INT)")), 30s, "create");
    auto monitor = std::make_shared<ActivityMonitorModel>(session);
    monitor->setSection(MonitorSection::tables);
    {
        ActivityMonitorView view(monitor, nullptr);
        view.resize(1100, 420);
        view.show();
        ASSERT_TRUE(spinUntil([&] { return monitor->tables()->lastUpdated().has_value(); }, 15s))
            << (monitor->tables()->lastError() ? monitor->tables()->lastError()->toStdString()
                                               : "");
        auto* pane = dynamic_cast<TableStatsView*>(view.pane(MonitorSection::tables));
        ASSERT_TRUE(pane);
        // The fourth column depends on the engine: Dead on PostgreSQL, Unused on SQL Server and
        // Free here.
        EXPECT_EQ(pane->rows()->headerData(3, Qt::Horizontal, Qt::DisplayRole).toString(),
                  s("Free"));
        EXPECT_EQ(monitor->tables()->lastError(), std::nullopt);
        // A local copy, so the iterator found below stays valid even if a later poll replaces the
        // pane's rows.
        const QList<TableStats> rows = pane->rows()->rows();
        // The schema is compared as well, since another database on the server may have a table of
        // the same name.
        const auto order = std::find_if(rows.begin(), rows.end(), [&](const TableStats& t) {
            return t.schema == database && t.name == u"order";
        });
        ASSERT_NE(order, rows.end());
        const QString shown = database + s(".`order`");
        // The offset from the start of the copied list is also the row number, because rows() runs
        // in the order shown.
        EXPECT_EQ(pane->rows()
                      ->index(int(order - rows.begin()),
                              pane->rows()->columnOf(TableStatsTableModel::Column::table))
                      .data(Qt::DisplayRole)
                      .toString(),
                  shown);
        std::unique_ptr<QMenu> menu(pane->contextMenu({order->oid}));
        menu->actions()[1]->trigger();
        EXPECT_EQ(QApplication::clipboard()->text(), shown);
        spinUntil([] { return false; }, 200ms);
        paneSnapshot(view, s("monitor-tables-mariadb"));
    }
    // Runs after the scope above has destroyed the view, so the pane is no longer there to poll
    // while the table goes away.
    runTask(execute(session, s("DROP TABLE `order`")), 30s, "drop");
    session->disconnect();
}
