// Find in results, stepping through matches and error locations, over runs made here and
// handed to a tab with adoptResults (no server needed).

#include "Velto/query/tests/QueryTestSupport.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Checks find in results and error locations on a tab whose session is never connected. runOf()
// builds a finished run in memory and tabWith() hands it over through adoptResults(). A search
// finishes later than the call that starts it, so the tests wait with awaitFind() before they read
// matches. Matches are positions in display order, while the found cells marked on the run are
// codes of result rows, and the two differ once a run is sorted.
std::shared_ptr<DatabaseSession> offline() {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    return DatabaseSession::create(profile, PGConnectionConfig());
}

// A done run over the given cells (text columns a, b, …).
StatementRunRef runOf(const QList<QList<PGCellText>>& cells) {
    auto run = std::make_shared<StatementRun>(1, "SELECT", TextRange{0, 6}, SQLDialect::postgres);
    QList<PGColumn> columns;
    // The first row sets the number of columns. Without rows there is one column, and the check
    // keeps cells[0] from being read on an empty list.
    for (qsizetype c = 0; c < (cells.isEmpty() ? 1 : cells[0].size()); ++c) {
        columns.append(PGColumn(QString(QChar(char16_t(u'a' + c))), 25));
    }
    // Columns go in before the rows that are laid out by them, and complete() comes last with the
    // final row count.
    run->setColumns(columns);
    run->appendRows(PGResult::fromRows(columns, cells));
    run->complete("SELECT", cells.size());
    return run;
}

Tab tabWith(QList<StatementRunRef> runs, const QString& text = "SELECT") {
    Tab tab = makeTab(offline(), text);
    tab->adoptResults({runs, std::nullopt, text});
    return tab;
}

} // namespace

TEST(QueryFind, MatchesIgnoreCaseAndDiacriticsAndSkipNull) {
    // Column 1 holds a real NULL in row 0 and the word "NULL" in row 1, so the second search can
    // tell them apart. "Cafeteria" shows that a part of a cell is enough to match.
    const StatementRunRef run = runOf({{QString("Café"), std::nullopt},
                                       {QString("CAFE"), QString("NULL")},
                                       {QString("Cafeteria"), QString("tea")}});
    Tab tab = tabWith({run});
    tab->showFind();
    tab->setFindText("cafe");
    awaitFind(*tab.model);
    EXPECT_EQ(tab->findMatches(), (QList<GridPosition>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(run->foundCells(),
              (QSet<int64_t>{StatementRun::foundCellCode(0, 0), StatementRun::foundCellCode(1, 0),
                             StatementRun::foundCellCode(2, 0)}));
    tab->setFindText("null");
    awaitFind(*tab.model);
    EXPECT_EQ(tab->findMatches(), (QList<GridPosition>{{1, 1}})) << "a NULL cell never matches";
    tab->setFindText("");
    EXPECT_TRUE(tab->findMatches().isEmpty()) << "an empty text clears at once";
    EXPECT_TRUE(run->foundCells().isEmpty());
}

TEST(QueryFind, QuickTypingSearchesOnlyTheLastText) {
    const StatementRunRef run = runOf({{QString("abc")}, {QString("abd")}});
    Tab tab = tabWith({run});
    tab->showFind();
    int applied = 0;
    // Connected before the first text is set, so a result applied for an earlier text would be
    // counted too.
    QObject::connect(tab.model.get(), &QueryEditorModel::findMatchesChanged, [&] { ++applied; });
    tab->setFindText("a");
    tab->setFindText("ab");
    tab->setFindText("abd");
    awaitFind(*tab.model);
    EXPECT_EQ(applied, 1);
    // "a" and "ab" would match both rows. Only "abd" leaves row 1 alone.
    EXPECT_EQ(tab->findMatches(), (QList<GridPosition>{{1, 0}}));
}

TEST(QueryFind, StepsFromTheFocusedCellAndWraps) {
    struct Row {
        const char* name;
        std::optional<GridPosition> focused;
        // Index into findMatches(), not a row of the grid.
        int first;
    };
    // Matches at (0,1), (1,0) and (2,1); a finished search steps to the first match at or
    // after the focused cell.
    const Row rows[] = {
        {"no focus", std::nullopt, 0},
        {"focus on a match counts", GridPosition{1, 0}, 1},
        {"focus between matches", GridPosition{1, 1}, 2},
        {"focus after every match", GridPosition{5, 0}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const StatementRunRef run = runOf({{QString("-"), QString("x")},
                                           {QString("x"), QString("-")},
                                           {QString("-"), QString("x")}});
        Tab tab = tabWith({run});
        // Set before the search, because the finished search picks its match from the focus. Cells
        // are compared row by row: with the focus on (1,1), the matches (0,1) and (1,0) lie before
        // it, so (2,1) at index 2 is chosen. Nothing lies after (5,0), so the choice wraps to
        // index 0.
        tab->setFocused(row.focused);
        tab->showFind();
        tab->setFindText("x");
        awaitFind(*tab.model);
        ASSERT_EQ(tab->findMatches().size(), 3);
        EXPECT_EQ(tab->findIndex(), row.first);
        EXPECT_EQ(tab->requestedFocus()->position, tab->findMatches()[row.first]);
    }
    // The stepping itself, from a known index.
    const StatementRunRef run = runOf({{QString("x")}, {QString("x")}, {QString("x")}});
    Tab tab = tabWith({run});
    tab->showFind();
    tab->setFindText("x");
    awaitFind(*tab.model);
    EXPECT_EQ(tab->findIndex(), 0);
    // The argument is true for backwards.
    tab->findNext(true);
    EXPECT_EQ(tab->findIndex(), 2) << "backwards from the first wraps to the last";
    tab->findNext(false);
    EXPECT_EQ(tab->findIndex(), 0) << "forwards from the last wraps to the first";
    // The id tells one focus request from the next. The step below goes from index 0 to 1 and must
    // bring a new id along with the new position.
    const QUuid request = tab->requestedFocus()->id;
    tab->findNext(false);
    EXPECT_EQ(tab->requestedFocus()->position, (GridPosition{1, 0}));
    EXPECT_NE(tab->requestedFocus()->id, request);
}

TEST(QueryFind, SelectingAnotherRunMovesTheMarks) {
    const StatementRunRef first = runOf({{QString("x")}});
    const StatementRunRef second = runOf({{QString("-")}, {QString("x")}});
    Tab tab = tabWith({first, second});
    tab->setSelectedRunID(first->id());
    tab->showFind();
    tab->setFindText("x");
    awaitFind(*tab.model);
    EXPECT_FALSE(first->foundCells().isEmpty());
    tab->setSelectedRunID(second->id());
    // The old run loses its marks at once, before the search of the newly selected run is awaited.
    // That search starts from the selection alone, with no new setFindText().
    EXPECT_TRUE(first->foundCells().isEmpty());
    awaitFind(*tab.model);
    EXPECT_EQ(tab->findMatches(), (QList<GridPosition>{{1, 0}}));
    EXPECT_EQ(second->foundCells(), QSet<int64_t>{StatementRun::foundCellCode(1, 0)});
    tab->hideFind();
    EXPECT_FALSE(tab->showsFind());
    EXPECT_TRUE(second->foundCells().isEmpty());
}

TEST(QueryFind, SortedResultsGiveMatchesInDisplayOrder) {
    const StatementRunRef run = runOf({{QString("b x")}, {QString("c")}, {QString("a x")}});
    run->applySort({GridSort{"a", true}});
    // Wraps the future in a task that runTask() can wait for. The sort has to finish before the
    // search, or the positions would follow the unsorted rows.
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(run->sortFinished()));
    Tab tab = tabWith({run});
    tab->showFind();
    tab->setFindText("x");
    awaitFind(*tab.model);
    // Displayed: a x, b x, c.
    EXPECT_EQ(tab->findMatches(), (QList<GridPosition>{{0, 0}, {1, 0}}));
    // "a x" is result row 2 but is displayed at row 0. Display row 2 holds "c", which does not
    // match, so code (2, 0) can only stem from the result row.
    EXPECT_TRUE(run->foundCells().contains(StatementRun::foundCellCode(2, 0)))
        << "found cells keep result rows";
}

TEST(QueryErrorLocation, LineAndColumnOfTheErrorInTheEditor) {
    // The failing statement starts at offset 11, after nine characters and two line breaks, and
    // its 20 characters end at 31. That is the TextRange given to the run below.
    const QString text = "SELECT 1;\n\nSELECT nope\n  FROM t";
    struct Row {
        const char* name;
        // Counts from 1 in the SQL as sent, with the prefix included.
        int64_t position;
        // Number of characters put before the statement that are not in the editor's text.
        int64_t sqlPrefix;
        std::optional<QueryEditorModel::ErrorLocation> location;
    };
    const Row rows[] = {
        {"first character", 1, 0, QueryEditorModel::ErrorLocation{3, 1, {11, 11}}},
        {"third line, two characters in", 3, 0, QueryEditorModel::ErrorLocation{3, 3, {13, 13}}},
        {"next line of the statement", 15, 0, QueryEditorModel::ErrorLocation{4, 3, {25, 25}}},
        {"inside the prefix", 5, 8, std::nullopt},
        {"past the text", 400, 0, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString statement = "SELECT nope\n  FROM t";
        // The sent SQL is the prefix of P characters plus the statement, while the range covers
        // only the statement in the editor.
        auto run =
            std::make_shared<StatementRun>(2, QString(row.sqlPrefix, QLatin1Char('P')) + statement,
                                           TextRange{11, 31}, SQLDialect::postgres, row.sqlPrefix);
        PGError error(PGError::Kind::server, "column \"nope\" does not exist");
        error.position = row.position;
        run->setStatus(StatementRun::Status::failed(error));
        Tab tab = tabWith({run}, text);
        EXPECT_EQ(tab->errorLocation(*run), row.location);
    }
}
