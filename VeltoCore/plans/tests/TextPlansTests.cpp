/*
 * Checks two parsers that turn EXPLAIN results into a single "QUERY PLAN" column with one row per
 * line, or give nullopt for a result they don't recognize. Inputs come from table() and outputs
 * are flattened by planLines(), so each case compares plain string lists. Both parsers run over
 * hand-written cases; the SQLite one also reads a plan produced by an in-memory database, where
 * the checks look at shape and one phrase instead of whole lines.
 */
#include "VeltoCore/plans/TextPlans.h"

#include "sql/tests/Printers.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace velto;

namespace {

// Puts all rows into one chunk under columns that have only a name set, with EXPLAIN as the
// command, so a parser can recognize the input only by names, shape and cell text.
PGStatementResult table(const QStringList& names, const QList<QList<PGCellText>>& rows) {
    QList<PGColumn> columns;
    for (const QString& name : names) {
        columns.append(PGColumn(name));
    }
    return PGStatementResult(columns, {PGResult::fromRows(columns, rows)},
                             PGCommandResult{QStringLiteral("EXPLAIN"), std::nullopt});
}

QStringList planLines(const PGStatementResult& result) {
    EXPECT_EQ(result.columns.size(), 1);
    // value(0) gives a default column when the list is empty, so a wrong column count is reported
    // as a mismatch and doesn't stop the run. EXPECT is needed here because ASSERT can't be used
    // in a function that returns a value.
    EXPECT_EQ(result.columns.value(0), PGColumn(QStringLiteral("QUERY PLAN"), 25, -1, 0));
    QStringList lines;
    for (int64_t r = 0; r < result.rowCount; ++r) {
        const auto [chunk, index] = result.row(r);
        // A NULL cell gets a visible marker, so it can't pass for an empty line.
        lines << chunk->value(index, 0).value_or(QStringLiteral("<null>"));
    }
    return lines;
}

} // namespace

TEST(MySQLPlan, ReshapesTreeTextOnly) {
    const QString tree = QStringLiteral(
        "-> Nested loop inner join  (cost=4.5 rows=3)\n"
        "    -> Table scan on o  (cost=1.25 rows=3)\n"
        "    -> Single-row index lookup on c using PRIMARY (id=o.c_id)  (cost=0.75 rows=1)\n");
    struct Case {
        const char* name;
        PGStatementResult input;
        // nullopt means that parse must refuse the input.
        std::optional<QStringList> expected;
    };
    // Either a line feed or a leading arrow is enough: "a\n\n b\n" has no arrow and gives "a" and
    // " b", with the indent kept, while a lone "-> ..." line has no line feed. Column name, row
    // count and a non-NULL cell must fit as well.
    const Case cases[] = {
        {"tree text with a trailing line feed", table({"EXPLAIN"}, {{tree}}),
         QStringList{"-> Nested loop inner join  (cost=4.5 rows=3)",
                     "    -> Table scan on o  (cost=1.25 rows=3)",
                     "    -> Single-row index lookup on c using PRIMARY (id=o.c_id)  (cost=0.75 "
                     "rows=1)"}},
        {"one operator", table({"EXPLAIN"}, {{QStringLiteral("-> Rows fetched before execution")}}),
         QStringList{"-> Rows fetched before execution"}},
        {"blank lines are dropped", table({"EXPLAIN"}, {{QStringLiteral("a\n\n b\n")}}),
         QStringList{"a", " b"}},
        {"lower-case column", table({"explain"}, {{tree}}), std::nullopt},
        {"two rows", table({"EXPLAIN"}, {{tree}, {tree}}), std::nullopt},
        {"NULL cell", table({"EXPLAIN"}, {{std::nullopt}}), std::nullopt},
        {"no line feed and no arrow", table({"EXPLAIN"}, {{QStringLiteral("plan")}}), std::nullopt},
        {"classic tabular EXPLAIN", table({"id", "select_type"}, {{"1", "SIMPLE"}}), std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = MySQLPlan::parse(row.input);
        ASSERT_EQ(result.has_value(), row.expected.has_value());
        if (result) {
            EXPECT_EQ(planLines(*result), *row.expected);
            EXPECT_EQ(result->command, row.input.command);
        }
    }
}

// Rows link to each other through id and parent, with parent 0 as the top. A row with a later
// sibling gets "|--" and the last one "`--"; below them, children are indented by "|  " or three
// blanks. In the first case 7 hangs under 4, the last top row, hence the three blanks.
TEST(SQLitePlan, DrawsRowsAsATree) {
    const QStringList columns = {"id", "parent", "notused", "detail"};
    struct Case {
        const char* name;
        QList<QList<PGCellText>> rows;
        QStringList expected;
    };
    // In the bad id case "+2" counts as a number while "3x" and NULL drop their rows, so "ok" is
    // left as the last sibling. In the cycle case the path is 1, 3, 2, 3, and it ends there
    // because "two" has already been drawn.
    const Case cases[] = {
        {"the documented example",
         {{"2", "0", "0", "SCAN t1"},
          {"4", "0", "0", "SEARCH t2 USING INDEX i2 (a=?)"},
          {"7", "4", "0", "USE TEMP B-TREE FOR ORDER BY"}},
         {"|--SCAN t1", "`--SEARCH t2 USING INDEX i2 (a=?)", "   `--USE TEMP B-TREE FOR ORDER BY"}},
        {"nested under a middle row",
         {{"1", "0", "0", "A"}, {"2", "1", "0", "B"}, {"3", "0", "0", "C"}},
         {"|--A", "|  `--B", "`--C"}},
        {"plus sign and bad ids",
         {{"+2", "0", "0", "ok"}, {"3x", "0", "0", "dropped"}, {std::nullopt, "0", "0", "null id"}},
         {"`--ok"}},
        {"a cycle reachable from 0 is drawn once",
         {{"1", "0", "0", "root"},
          {"2", "3", "0", "two"},
          {"3", "2", "0", "three"},
          {"3", "1", "0", "three again"}},
         {"`--root", "   `--three again", "      `--two", "         `--three"}},
        {"orphans are left out", {{"5", "9", "0", "orphan"}}, {}},
        {"NULL detail", {{"1", "0", "0", std::nullopt}}, {"`--"}},
        {"no rows", {}, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = SQLitePlan::parse(table(columns, row.rows));
        // Orphans and an empty input still give a result, just one with no lines.
        ASSERT_TRUE(result);
        EXPECT_EQ(planLines(*result), row.expected);
    }
    // The header alone decides: these inputs have no rows either, yet they are refused because
    // their columns differ from the four expected.
    EXPECT_FALSE(SQLitePlan::parse(table({"id", "parent", "detail"}, {})));
    EXPECT_FALSE(SQLitePlan::parse(table({"addr", "opcode", "p1", "p2"}, {})));
}

TEST(SQLitePlan, RealLibraryQueryPlan) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    // The index covers a but not c, so ORDER BY t2.c needs the sorting step looked for at the end.
    const char* setup = "CREATE TABLE t1(a, b); CREATE TABLE t2(a, c); CREATE INDEX i2 ON t2(a);";
    ASSERT_EQ(sqlite3_exec(db, setup, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "EXPLAIN QUERY PLAN SELECT * FROM t1, t2 WHERE t1.a = t2.a "
                                 "ORDER BY t2.c",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    QStringList names;
    for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        names << QString::fromUtf8(sqlite3_column_name(stmt, c));
    }
    QList<QList<PGCellText>> rows;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        QList<PGCellText> row;
        for (int c = 0; c < names.size(); ++c) {
            const auto* text = sqlite3_column_text(stmt, c);
            // SQLite may free or reuse the text at the next step, so it is copied into a QString
            // here; a null pointer stands for SQL NULL.
            row.append(text ? PGCellText(QString::fromUtf8(reinterpret_cast<const char*>(text)))
                            : PGCellText());
        }
        rows.append(row);
    }
    // The statement goes first, as sqlite3_close refuses to close a connection that still has one.
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    const auto result = SQLitePlan::parse(table(names, rows));
    ASSERT_TRUE(result) << names.join(',').toStdString();
    const QStringList lines = planLines(*result);
    ASSERT_GE(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().startsWith("|--")) << lines.join('\n').toStdString();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const QString& l) { return l.contains("`--"); }));
    EXPECT_TRUE(lines.join('\n').contains("USE TEMP B-TREE FOR ORDER BY"));
}
