// Statement runs without a server: grid columns, the row cap, completion, parts, binding,
// error positions and chip titles.

#include "Velto/query/StatementRun.h"

#include "VeltoCore/tablequery/ResultSorter.h"
#include "VeltoCore/tablequery/tests/MixedNumericColumn.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"
#include "testsupport/RunTask.h"

#include <QCoroFuture>

#include <gtest/gtest.h>

#include <random>

using namespace velto;

namespace {

// Cells are the numbers from first upwards as text: rows(3, 500) gives 500, 501, 502. When first
// is the number of rows sent so far, a row's value equals its index in the whole result.
PGResultRef rows(int64_t count, int64_t first = 0) {
    QList<QList<PGCellText>> cells;
    for (int64_t i = 0; i < count; ++i) {
        cells.append({QString::number(first + i)});
    }
    return PGResult::fromRows({PGColumn("n", 23)}, cells);
}

// prefix counts the characters at the front of sql that stand before the user's statement; the
// editor range still spans the whole of sql.
StatementRunRef makeRun(const QString& sql, int64_t prefix = 0) {
    return std::make_shared<StatementRun>(1, sql, TextRange{0, sql.size()}, SQLDialect::postgres,
                                          prefix);
}

} // namespace

TEST(StatementRunColumns, GeneratedIdsMissEveryNameAndEveryIdUsed) {
    // The first column of a name keeps it bare, and later ones get a # number that may not match a
    // real name: with a, a, a#1 the second a skips a#1 and becomes a#2.
    struct Row {
        const char* name;
        QStringList names;
        QStringList ids;
    };
    const Row rows[] = {
        {"two named id", {"id", "id"}, {"id", "id#1"}},
        {"a generated id that is another column's name", {"a", "a", "a#1"}, {"a", "a#2", "a#1"}},
        // Before the mend the fourth column got a#1 twice (once generated, once its own).
        {"a later column named like a generated id",
         {"a", "a", "a", "a#1"},
         {"a", "a#2", "a#3", "a#1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = makeRun("SELECT 1");
        QList<PGColumn> columns;
        for (const QString& name : row.names) {
            columns.append(PGColumn(name, 23));
        }
        run->setColumns(columns);
        QStringList ids;
        QSet<QString> unique;
        for (const GridColumn& column : run->gridColumnCache()) {
            ids << column.id;
            unique.insert(column.id);
        }
        EXPECT_EQ(ids, row.ids);
        EXPECT_EQ(unique.size(), row.ids.size());
    }
}

TEST(StatementRunColumns, TitleDetailAlignmentAndTokens) {
    auto run = makeRun("SELECT 1");
    // The third type has no name to show, so its detail falls back to the bare oid; that must not
    // cost the column its sorting.
    run->setColumns({PGColumn("n", 20), PGColumn("t", 1184), PGColumn("x", 1009)});
    const auto columns = run->gridColumnCache();
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[0].detail, "bigint");
    EXPECT_EQ(columns[0].alignment, GridColumn::Alignment::trailing);
    EXPECT_EQ(columns[1].detail, "timestamp with time zone");
    EXPECT_EQ(columns[1].alignment, GridColumn::Alignment::leading);
    EXPECT_EQ(columns[2].detail, "oid 1009");
    EXPECT_TRUE(columns[2].isSortable);
    EXPECT_EQ(run->columnsToken(), 1);
    // The token moves although the columns are the same: it counts rebuilds, not differences.
    run->rebuildGridColumns();
    EXPECT_EQ(run->columnsToken(), 2);
}

TEST(StatementRunRowCap, HoldsForAnyBatchSize) {
    struct Row {
        const char* name;
        int64_t batch;
        int64_t total;
    };
    const Row table[] = {
        {"batches of 500", 500, 250000},
        // A batch that crosses the cap is cut; before the mend 100,699 rows were kept.
        {"batches of 700", 700, 101500},
        {"one huge batch", 150000, 150000},
        {"exactly the cap", 1000, 100000},
    };
    for (const Row& row : table) {
        SCOPED_TRACE(row.name);
        auto run = makeRun("SELECT n FROM t");
        run->setColumns({PGColumn("n", 23)});
        for (int64_t sent = 0; sent < row.total; sent += row.batch) {
            // With batches of 700, 142 of them store 99,400 rows, the next is cut to its first
            // 600, and the two after it are dropped whole: 100 + 1,400 = 1,500 dropped.
            run->appendRows(rows(std::min(row.batch, row.total - sent), sent));
        }
        EXPECT_EQ(run->result().rowCount, std::min<int64_t>(row.total, StatementRun::kRowCap));
        EXPECT_EQ(run->droppedRows(), std::max<int64_t>(0, row.total - StatementRun::kRowCap));
        EXPECT_EQ(run->contentToken(), 1) << "only the first stored batch reloads the grid";
        // Values equal row indexes here, so the last kept row must read 99999; cutting a batch at
        // its front instead of its end would fail.
        EXPECT_EQ(run->valueText(run->result().rowCount - 1, 0),
                  QString::number(run->result().rowCount - 1));
        run->complete("SELECT " + QString::number(row.total), row.total);
        // The command's count includes the dropped rows, so completion must not add it to the
        // running tally.
        EXPECT_EQ(run->droppedRows(), std::max<int64_t>(0, row.total - StatementRun::kRowCap));
        EXPECT_EQ(run->status().kind, StatementRun::Status::Kind::done);
        EXPECT_EQ(run->contentToken(), 2);
    }
}

TEST(StatementRunRowCap, DroppedRowsTakeTheCommandCountWhenThereIsOne) {
    auto run = makeRun("SELECT n FROM t");
    // 201 batches of 500 make 100,500 rows, 500 past the cap.
    for (int i = 0; i < 201; ++i) {
        run->appendRows(rows(500));
    }
    EXPECT_EQ(run->droppedRows(), 500);
    auto counted = makeRun("SELECT n FROM t");
    for (int i = 0; i < 201; ++i) {
        counted->appendRows(rows(500));
    }
    // The count wins over the tally: 250,000 less the 100,000 kept is 150,000, though just 100,500
    // rows arrived.
    counted->complete("SELECT 250000", 250000);
    EXPECT_EQ(counted->droppedRows(), 150000);
    run->complete("", std::nullopt);
    EXPECT_EQ(run->droppedRows(), 500);
}

TEST(StatementRunParts, NextPartKeepsStatementAndInheritsVisibility) {
    auto run = makeRun("ROLLBACK TO SAVEPOINT velto_explain; RELEASE SAVEPOINT velto_explain");
    run->setHidden(true);
    run->setRunsAfterFailure(true);
    run->setFraming(StatementRun::Framing::close);
    // The next part is another result of the same statement. It takes over the statement and how
    // it is run and shown, but gets its own id, a running status and no framing mark, although
    // this part has one.
    const auto next = run->makeNextPart();
    EXPECT_NE(next->id(), run->id());
    EXPECT_EQ(next->index(), run->index());
    EXPECT_EQ(next->sql(), run->sql());
    EXPECT_EQ(next->editorRange(), run->editorRange());
    EXPECT_EQ(next->part(), 2);
    EXPECT_EQ(next->status().kind, StatementRun::Status::Kind::running);
    // A framing statement's second result must not appear as a chip of its own.
    EXPECT_TRUE(next->isHidden());
    EXPECT_TRUE(next->runsAfterFailure());
    EXPECT_FALSE(next->framing());
}

TEST(StatementRunBinding, BindsTheBodyAfterThePrefixAndMapsPositionsBack) {
    const QString prefix = "EXPLAIN (FORMAT JSON) ";
    // The prefix must pass through binding untouched, and both uses of :name share the one
    // parameter $1.
    auto run = makeRun(prefix + "SELECT :name, 'é' || :name", prefix.size());
    EXPECT_EQ(run->statementBody(), "SELECT :name, 'é' || :name");
    run->bind({{"name", QString("x")}});
    ASSERT_TRUE(run->bound());
    EXPECT_EQ(run->executedSQL(), prefix + "SELECT $1, 'é' || $1");
    ASSERT_TRUE(run->boundParameters());
    EXPECT_EQ(*run->boundParameters(), (QList<std::optional<QString>>{QString("x")}));
    // Position 23 is the first character after the prefix; inside the prefix is none.
    EXPECT_EQ(run->errorPositionOffset(23), 0);
    // Positions count from 1 over the executed text, offsets from 0 over the body as written. An
    // offset after the first :name grows by 3, as the name is three characters longer than its $1:
    // 18 becomes 21.
    EXPECT_EQ(run->errorPositionOffset(10), std::nullopt);
    // The second "$1" starts at 18 of the bound text; its ":name" at 21 as written.
    EXPECT_EQ(run->errorPositionOffset(22 + 1 + 18), 21);
    // The export leaves out the prefix and writes the values in place of the placeholders.
    EXPECT_EQ(run->exportSQL(SQLDialect::postgres), "SELECT 'x', 'é' || 'x'");

    // Values with no placeholder to take them leave the run unbound.
    auto plain = makeRun("SELECT 1");
    plain->bind({{"name", QString("x")}});
    EXPECT_FALSE(plain->bound());
    EXPECT_FALSE(plain->executedSQL());
    EXPECT_FALSE(plain->boundParameters());
}

TEST(StatementRunBinding, ExportWritesNullAndQuotesForTheDialect) {
    auto run = makeRun("SELECT $1, $2");
    // Positional parameters are keyed with their dollar sign, and a null value must come out as
    // the bare word NULL, not as a quoted string.
    run->bind({{"$1", std::nullopt}, {"$2", QString("it's")}});
    EXPECT_EQ(run->exportSQL(SQLDialect::postgres), "SELECT NULL, 'it''s'");
    EXPECT_EQ(run->exportSQL(SQLDialect::mssql), "SELECT NULL, N'it''s'");
}

TEST(StatementRunTitles, ChipTitleByStatus) {
    struct Row {
        const char* name;
        QString sql;
        StatementRun::Status status;
        // nullopt means complete isn't called; QString() means a completion with an empty tag,
        // whose title falls back to the verb.
        std::optional<QString> tag;
        QString title;
    };
    const Row rows[] = {
        {"done with a tag", "SELECT 1", StatementRun::Status::done({}), QString("SELECT 1"),
         "SELECT 1"},
        {"done with an empty tag", "SELECT 1", StatementRun::Status::done({}), QString(), "SELECT"},
        {"failed", "SELECT 1", StatementRun::Status::failed(PGError()), std::nullopt,
         "SELECT failed"},
        {"skipped without a verb", "(1)", StatementRun::Status::skipped(), std::nullopt,
         "Statement skipped"},
        {"cancelled", "UPDATE t SET a = 1", StatementRun::Status::cancelled(), std::nullopt,
         "UPDATE cancelled"},
        {"queued", "DELETE FROM t", StatementRun::Status::queued(), std::nullopt, "DELETE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto run = makeRun(row.sql);
        if (row.tag) {
            run->complete(*row.tag, std::nullopt);
        }
        // Set after complete, which changes the status itself, so that the title is made from the
        // row's status.
        run->setStatus(row.status);
        EXPECT_EQ(run->chipTitle(), row.title);
    }
}

TEST(StatementRunSort, OrdersNumbersAsNumbersInTheBackground) {
    auto run = makeRun("SELECT n");
    run->setColumns({PGColumn("n", 23)});
    run->appendRows(
        PGResult::fromRows({PGColumn("n", 23)}, {{QString("10")}, {std::nullopt}, {QString("9")}}));
    run->complete("SELECT 3", 3);
    run->applySort({GridSort{"n", false}});
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    // The sort runs in the background, so the order may be read only after this wait.
    test::runTask(wait(run->sortFinished()));
    ASSERT_TRUE(run->order());
    // Descending puts NULLs first, as table pages do.
    EXPECT_EQ(*run->order(), (QList<int64_t>{1, 0, 2}));
    // The order NULL, 10, 9 just swaps rows 0 and 1, so it is its own inverse. Sorted as text, 9
    // would come before 10 and give 1, 2, 0.
    EXPECT_EQ(*run->inverseOrder(), (QList<int64_t>{1, 0, 2}));
    EXPECT_TRUE(run->cell(0, 0).isNull);
    EXPECT_EQ(run->cell(1, 0).text, "10");
    run->applySort({GridSort{"missing", true}});
    EXPECT_FALSE(run->order());
}

TEST(StatementRunSort, AShuffledMixedColumnOrdersAsTablePagesDo) {
    // The run once sorted with a comparator of its own that looped on mixed cells (9 < 10 by
    // value, 10 < 1x < 9 by text) and put NULLs first ascending; now it uses the sorter
    // table pages use, and both give one order for the same cells.
    std::mt19937 random(7);
    QList<PGCellText> cells = test::mixedNumericCells();
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Each round shuffles the last round's order further; the fixed seed lets a failing round
        // be repeated.
        std::shuffle(cells.begin(), cells.end(), random);
        QList<QList<PGCellText>> rows;
        for (const PGCellText& cell : cells) {
            rows.append({cell});
        }
        auto run = makeRun("SELECT n");
        run->setColumns({PGColumn("n", 23)});
        run->appendRows(PGResult::fromRows({PGColumn("n", 23)}, rows));
        run->complete("SELECT", cells.size());
        for (const bool ascending : {true, false}) {
            run->applySort({GridSort{"n", ascending}});
            test::runTask(wait(run->sortFinished()));
            ASSERT_TRUE(run->order());
            QList<PGCellText> shown;
            // rows was filled from cells in the same order, so a row number also indexes cells.
            for (const int64_t r : *run->order()) {
                shown.append(cells[r]);
            }
            EXPECT_EQ(shown, ascending ? test::mixedNumericCellsAscending()
                                       : test::mixedNumericCellsDescending());
            const PGStatementResult page(
                {PGColumn("n", 23)}, {PGResult::fromRows({PGColumn("n", 23)}, rows)}, std::nullopt);
            // Comparing row numbers, not just cells, also holds equal cells to the same order.
            EXPECT_EQ(*run->order(), ResultSorter::rowOrder(page, {{0, ascending}}));
        }
    }
}

TEST(StatementRunSort, ARunClosedWhileItsSortRunsEndsTheSortQuietly) {
    // Before the mend the sort's continuation was tied to the run itself, and a run gone
    // before its sort finished stopped the program on an assertion.
    auto run = makeRun("SELECT n");
    run->setColumns({PGColumn("n", 23)});
    // Enough rows that the sort is likely still running when the run goes, yet not over the cap.
    run->appendRows(rows(100000));
    run->complete("SELECT 100000", 100000);
    run->applySort({GridSort{"n", false}});
    // Taken before the reset, as the run can't be asked afterwards; the future must finish without
    // it.
    QFuture<void> done = run->sortFinished();
    run.reset();
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    test::runTask(wait(done));
    EXPECT_TRUE(done.isFinished());
}
