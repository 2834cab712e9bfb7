/*
 * Checks, character by character, the EXPLAIN-style text that PlanText writes for a plan.
 * Hand-built nodes start from leaf(), get the fields a case needs and go through costText(),
 * nodeTitle(), rowsText() or the full render(). One test instead takes its plans from a PostgreSQL
 * server: it asks for the same statement as JSON and as text, sends the JSON through ExplainParser
 * and render(), and compares the result with the server's text. Figures that change between runs
 * are masked on both sides first.
 */
#include "VeltoCore/plans/ExplainParser.h"
#include "VeltoCore/plans/PlanText.h"

#include "testsupport/DecimalCommaLocale.h"
#include "testsupport/TestEnv.h"

#include <QRegularExpression>

#include "sql/tests/Printers.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cmath>
#include <cstdio>
#include <memory>

using namespace velto;

namespace {

// Supplies just what the cost part needs. With the startup cost left alone, a bare leaf prints as
// "(cost=0.00..1.00 rows=1 width=4)", which the expected strings below rely on.
PlanNode leaf(const QString& type) {
    PlanNode n;
    n.nodeType = type;
    n.totalCost = 1;
    n.planRows = 1;
    n.planWidth = 4;
    return n;
}

// The first item is the root's node line. Rendered text has no newline at its end, so the list has
// no empty last item.
QStringList lines(const ExplainResult& result) {
    return PlanText::render(result).split('\n');
}

} // namespace

// The actual part depends on which optionals are set. Loops of 0 print "(never executed)" even
// though times and rows are present; missing times leave out "time="; missing loops print as 1.
// Whole row counts have no decimals, 3, and others have two, 0.5 as 0.50. The text begins with two
// spaces because it follows the title directly.
TEST(PlanText, CostAndActualParts) {
    struct Case {
        const char* name;
        std::optional<double> startup, total, rows, loops;
        const char* expected;
    };
    const Case cases[] = {
        {"estimate only", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         "  (cost=0.00..1.00 rows=1 width=4)"},
        {"never executed", 0.1, 0.2, 3.0, 0.0,
         "  (cost=0.00..1.00 rows=1 width=4) (never executed)"},
        {"fractional rows", 0.1, 0.25, 0.5, 4.0,
         "  (cost=0.00..1.00 rows=1 width=4) (actual time=0.100..0.250 rows=0.50 loops=4)"},
        {"rows without times", std::nullopt, std::nullopt, 3.0, std::nullopt,
         "  (cost=0.00..1.00 rows=1 width=4) (actual rows=3 loops=1)"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PlanNode n = leaf("Seq Scan");
        n.actualStartupTime = row.startup;
        n.actualTotalTime = row.total;
        n.actualRows = row.rows;
        n.loops = row.loops;
        EXPECT_EQ(PlanText::costText(n), row.expected);
    }
}

// Qt sets the user's locale for the C library, so a printf-based formatter would write
// "cost=0,00..1,00" for a German user; the plan text must read as EXPLAIN's.
TEST(PlanText, NumbersIgnoreTheUsersDecimalComma) {
    // Has to be in place before rendering and stay in scope until the comparison is done. If the
    // locale could not be set up, the test stops, since a comparison under a decimal point would
    // prove nothing.
    test::DecimalCommaLocale comma;
    ASSERT_TRUE(comma.active()) << comma.failure();
    ExplainResult result;
    result.root = leaf("Seq Scan");
    result.root.actualStartupTime = 0.5;
    result.root.actualTotalTime = 1.25;
    result.root.actualRows = 0.5;
    result.executionTime = 1.5;
    EXPECT_EQ(PlanText::render(result),
              "Seq Scan  (cost=0.00..1.00 rows=1 width=4) (actual time=0.500..1.250 rows=0.50 "
              "loops=1)\nExecution Time: 1.500 ms");
}

// For aggregates the strategy changes the name: Hashed gives HashAggregate, Sorted gives
// GroupAggregate and Plain leaves it alone. Partial and Finalize go in front, Simple does not
// show. A join type goes before the word Join, so "Hash Join" becomes "Hash Anti Join", while
// "Nested Loop" gains the word: "Nested Loop Left Join". Inner changes nothing.
TEST(PlanText, Titles) {
    // The rows below are filled by position, so the order of these members matters. An empty pair
    // of braces in an optional column means the plan did not report that field.
    struct Case {
        const char* name;
        QString nodeType;
        std::optional<QString> strategy, joinType, index, relation, alias;
        QList<PlanDetail> details;
        const char* expected;
    };
    // An alias is printed only when it differs from the relation, as in "orders o". Without a
    // relation, the name after "on" comes from the index for a bitmap index scan, from the "CTE
    // Name" detail for a CTE scan and from the alias for a subquery scan. Names with capitals or
    // spaces get double quotes.
    const Case cases[] = {
        {"parallel seq scan",
         "Seq Scan",
         {},
         {},
         {},
         "orders",
         "o",
         {{"Parallel Aware", "yes"}},
         "Parallel Seq Scan on orders o"},
        {"backward index scan",
         "Index Scan",
         {},
         {},
         "orders_pkey",
         "orders",
         "orders",
         {{"Scan Direction", "Backward"}},
         "Index Scan Backward using orders_pkey on orders"},
        {"bitmap index scan",
         "Bitmap Index Scan",
         {},
         {},
         "orders_created_idx",
         {},
         {},
         {},
         "Bitmap Index Scan on orders_created_idx"},
        {"cte scan",
         "CTE Scan",
         {},
         {},
         {},
         {},
         "r",
         {{"CTE Name", "recent"}},
         "CTE Scan on recent r"},
        {"subquery alias needing quotes",
         "Subquery Scan",
         {},
         {},
         {},
         {},
         "Sub Q",
         {},
         "Subquery Scan on \"Sub Q\""},
        {"quoted relation",
         "Seq Scan",
         {},
         {},
         {},
         "Order Items",
         {},
         {},
         "Seq Scan on \"Order Items\""},
        {"partial hash aggregate",
         "Aggregate",
         "Hashed",
         {},
         {},
         {},
         {},
         {{"Partial Mode", "Partial"}},
         "Partial HashAggregate"},
        {"finalize group aggregate",
         "Aggregate",
         "Sorted",
         {},
         {},
         {},
         {},
         {{"Partial Mode", "Finalize"}},
         "Finalize GroupAggregate"},
        {"simple aggregate",
         "Aggregate",
         "Plain",
         {},
         {},
         {},
         {},
         {{"Partial Mode", "Simple"}},
         "Aggregate"},
        {"hashed setop", "SetOp", "Hashed", {}, {}, {}, {}, {}, "HashSetOp"},
        {"nested loop left", "Nested Loop", {}, "Left", {}, {}, {}, {}, "Nested Loop Left Join"},
        {"hash anti join", "Hash Join", {}, "Anti", {}, {}, {}, {}, "Hash Anti Join"},
        {"inner join unchanged", "Hash Join", {}, "Inner", {}, {}, {}, {}, "Hash Join"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PlanNode n = leaf(row.nodeType);
        n.strategy = row.strategy;
        n.joinType = row.joinType;
        n.index = row.index;
        n.relation = row.relation;
        n.alias = row.alias;
        n.details = row.details;
        EXPECT_EQ(PlanText::nodeTitle(n), row.expected);
    }
}

TEST(PlanText, DetailLines) {
    struct Case {
        const char* name;
        QList<PlanDetail> details;
        // These two counts are typed fields of the node, while the other buffer counts arrive as
        // text among the details. The Buffers line has to merge both sources.
        std::optional<int64_t> sharedHit, tempWritten;
        QStringList expected; // the lines after the node line
    };
    // Several details can share one line, such as sort method and space. "originally" appears only
    // when the bucket counts differ, 1024 against 512. Zero values for disk usage, removed
    // subplans and buffers are left out, and with all buffer counts at zero the whole line goes.
    // In the buffers case "x" is no number and counts as nothing, while "+2" reads as 2.
    const Case cases[] = {
        {"sort space without type",
         {{"Sort Method", "quicksort"}, {"Sort Space Used", "25"}},
         {},
         {},
         {"  Sort Method: quicksort  Memory: 25kB"}},
        {"hash buckets unchanged",
         {{"Hash Buckets", "1024"},
          {"Original Hash Buckets", "1024"},
          {"Hash Batches", "1"},
          {"Peak Memory Usage", "9"}},
         {},
         {},
         {"  Buckets: 1024  Batches: 1  Memory Usage: 9kB"}},
        {"hash buckets grown",
         {{"Hash Buckets", "1024"},
          {"Original Hash Buckets", "512"},
          {"Hash Batches", "1"},
          {"Peak Memory Usage", "9"}},
         {},
         {},
         {"  Buckets: 1024 (originally 512)  Batches: 1  Memory Usage: 9kB"}},
        {"hashagg without disk",
         {{"HashAgg Batches", "1"}, {"Disk Usage", "0"}, {"Peak Memory Usage", "24"}},
         {},
         {},
         {"  Batches: 1  Memory Usage: 24kB"}},
        {"subplans removed 0 and 2",
         {{"Subplans Removed", "0"}, {"Planned Partitions", "2"}},
         {},
         {},
         {"  Planned Partitions: 2"}},
        {"all buffer counts zero",
         {{"Shared Dirtied Blocks", "0"}, {"Local Hit Blocks", "0"}},
         int64_t(0),
         int64_t(0),
         {}},
        {"buffers groups",
         {{"Shared Dirtied Blocks", "x"}, {"Local Read Blocks", "+2"}},
         int64_t(12),
         int64_t(8),
         {"  Buffers: shared hit=12, local read=2, temp written=8"}},
        {"generic order then sorted rest",
         {{"Filter", "(a > 1)"},
          {"Zed", "1"},
          {"Output", "a"},
          {"Alpha", "2"},
          {"Parent Relationship", "Outer"},
          {"Workers Planned", "2"}},
         {},
         {},
         {"  Workers Planned: 2", "  Output: a", "  Filter: (a > 1)", "  Alpha: 2", "  Zed: 1"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ExplainResult result;
        result.root = leaf("Seq Scan");
        // The order in which details are stored is not the order of printing. In the last case
        // Workers Planned, Output and Filter take fixed places, the unknown keys follow
        // alphabetically, Alpha before Zed, and Parent Relationship is not printed at all.
        result.root.details = row.details;
        result.root.sharedHitBlocks = row.sharedHit;
        result.root.tempWrittenBlocks = row.tempWritten;
        QStringList got = lines(result);
        // Drops the node line, which the cost and title tests cover, so that only the detail lines
        // are compared.
        got.removeFirst();
        EXPECT_EQ(got, row.expected);
    }
}

// Pins the indentation. An ordinary child has its arrow at column 2. A named subplan puts its name
// there and moves the arrow to 4, and its own details and children then start at 10. The subplan
// name must not appear again as a detail line.
TEST(PlanText, ChildrenSubplansAndTimeLines) {
    ExplainResult result;
    result.root = leaf("Result");
    PlanNode sub = leaf("Seq Scan");
    sub.relation = "t";
    sub.details = {{"Filter", "(a = 1)"}, {"Subplan Name", "SubPlan 1"}};
    PlanNode grandchild = leaf("Index Scan");
    sub.children.push_back(grandchild);
    result.root.children.push_back(sub);
    result.root.children.push_back(leaf("Hash"));
    // Triggers come after the whole tree and before the two time lines. All three figures have
    // three decimals, so 0.1234 prints as 0.123 and 2 as 2.000, but the trigger time carries no
    // unit.
    result.triggers = {{"audit", 1.25}};
    result.planningTime = 0.1234;
    result.executionTime = 2;
    EXPECT_EQ(lines(result), (QStringList{
                                 "Result  (cost=0.00..1.00 rows=1 width=4)",
                                 "  SubPlan 1",
                                 "    ->  Seq Scan on t  (cost=0.00..1.00 rows=1 width=4)",
                                 "          Filter: (a = 1)",
                                 "          ->  Index Scan  (cost=0.00..1.00 rows=1 width=4)",
                                 "  ->  Hash  (cost=0.00..1.00 rows=1 width=4)",
                                 "Trigger audit: time=1.250",
                                 "Planning Time: 0.123 ms",
                                 "Execution Time: 2.000 ms",
                             }));

    // Without triggers and times the output is the node line alone, with no trailing newline.
    ExplainResult single;
    single.root = leaf("Result");
    EXPECT_EQ(PlanText::render(single), "Result  (cost=0.00..1.00 rows=1 width=4)");
}

// Against the local PostgreSQL 15: the JSON plan rendered by us must read exactly as the
// server's own text plan of the same statement.
namespace {

// Owns the connection and closes it when the test ends, also when a fatal assertion returns early.
// libpq hands back an object even for a failed connection, and that one needs PQfinish as well.
struct PGHandle {
    PGconn* conn = nullptr;
    ~PGHandle() {
        if (conn) {
            PQfinish(conn);
        }
    }
};

// Runs one statement and returns the first column of its rows, joined with newlines. A text plan
// comes as one row per line, so this rebuilds the full text. Statements without rows give an empty
// string.
QString single(PGconn* conn, const QString& sql) {
    // The deleter frees the result on both ways out, including the error return.
    std::unique_ptr<PGresult, decltype(&PQclear)> res(PQexec(conn, sql.toUtf8().constData()),
                                                      &PQclear);
    const auto status = PQresultStatus(res.get());
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        // A non-fatal failure, because googletest's fatal assertions need a function returning
        // void. The caller carries on with an empty string.
        ADD_FAILURE() << sql.toStdString() << ": " << PQresultErrorMessage(res.get());
        return {};
    }
    QStringList rows;
    for (int r = 0; r < PQntuples(res.get()); ++r) {
        rows << QString::fromUtf8(PQgetvalue(res.get(), r, 0));
    }
    return rows.join('\n');
}

// Timing figures differ from one run to the next; costs are masked too so that the
// comparison is about the shape of the text.
QString masked(QString text) {
    static const QRegularExpression times(R"(actual time=[0-9.]+\.\.[0-9.]+)");
    static const QRegularExpression costs(R"(cost=[0-9.]+\.\.[0-9.]+)");
    static const QRegularExpression totals(R"((Planning|Execution) Time: [0-9.]+ ms)");
    // Turns "actual time=0.012..0.034" into "actual time=T..T". Row counts, widths and loops are
    // left as they are, so they still have to match the server's.
    text.replace(times, "actual time=T..T");
    text.replace(costs, "cost=C..C");
    text.replace(totals, "\\1 Time: T ms");
    return text;
}

} // namespace

TEST(PlanText, MatchesPostgresTextFormat) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_PG_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
    VELTO_REQUIRE_ENV(user, "VELTO_TEST_PG_USER");
    VELTO_REQUIRE_ENV(database, "VELTO_TEST_PG_DATABASE");
    // The password is the only setting that may be missing; it then becomes an empty string.
    const QString password = test::env("VELTO_TEST_PG_PASSWORD").value_or(QString());
    const char* keys[] = {"host", "port", "user", "dbname", "password", nullptr};
    // These arrays own the encoded bytes that the raw pointers below refer to. Taking constData()
    // from a temporary toUtf8() would leave dangling pointers by the time of the connect call.
    const QByteArray values[] = {host.toUtf8(), port.toUtf8(), user.toUtf8(), database.toUtf8(),
                                 password.toUtf8()};
    // Runs parallel to the keys: the same order, and a null at the end of both, which is how libpq
    // finds the end of the list.
    const char* raw[] = {values[0].constData(), values[1].constData(), values[2].constData(),
                         values[3].constData(), values[4].constData(), nullptr};
    PGHandle pg;
    pg.conn = PQconnectdbParams(keys, raw, 0);
    // Nothing below can work without a connection, so this check is fatal.
    ASSERT_EQ(PQstatus(pg.conn), CONNECTION_OK) << PQerrorMessage(pg.conn);

    // The tables are temporary and exist only for this connection, so every statement must go
    // through it, and closing it removes them.
    const QString a = test::uniqueName("plan_a");
    const QString b = test::uniqueName("plan_b");
    single(pg.conn, QStringLiteral("CREATE TEMP TABLE %1 (id int PRIMARY KEY, v text)").arg(a));
    single(pg.conn, QStringLiteral("CREATE TEMP TABLE %1 (id int, a_id int, n int)").arg(b));
    single(pg.conn, QStringLiteral("INSERT INTO %1 SELECT g, 'x' || g FROM "
                                   "generate_series(1, 500) g")
                        .arg(a));
    // arg() leaves a doubled percent sign as it is, so replace() reduces it to SQL's modulo
    // operator afterwards. The column a_id runs from 1 to 500, for example 500 % 500 + 1 = 1, so
    // each row finds a partner in the first table. The column n takes the values 0 to 6.
    single(pg.conn, QStringLiteral("INSERT INTO %1 SELECT g, g %% 500 + 1, g %% 7 FROM "
                                   "generate_series(1, 3000) g")
                        .arg(b)
                        .replace("%%", "%"));
    // Gathers statistics before any plan is made. Autovacuum does not process temporary tables, so
    // the figures stay put and both formats of a statement are planned from the same ones.
    single(pg.conn, QStringLiteral("ANALYZE %1, %2").arg(a, b));

    const QString statements[] = {
        QStringLiteral("SELECT * FROM %1 WHERE v LIKE 'x1%'").arg(a),
        QStringLiteral("SELECT x.v, y.n FROM %1 x JOIN %2 y ON y.a_id = x.id WHERE y.n > 2")
            .arg(a, b),
    };
    // Without the option the plan holds estimates only. With ANALYZE the statement is executed,
    // which adds the actual part and the execution time.
    const QString options[] = {QString(), QStringLiteral("ANALYZE")};
    for (const QString& statement : statements) {
        for (const QString& option : options) {
            SCOPED_TRACE((option + " " + statement).toStdString());
            // Ends right where the FORMAT option follows, giving "EXPLAIN (FORMAT JSON) ..." or
            // "EXPLAIN (ANALYZE, FORMAT JSON) ...".
            const QString prefix = option.isEmpty() ? QStringLiteral("EXPLAIN (")
                                                    : QStringLiteral("EXPLAIN (") + option + ", ";
            // The two formats are separate runs of the statement, so measured times differ between
            // them even on the same plan.
            const QString json = single(pg.conn, prefix + "FORMAT JSON) " + statement);
            const QString expected = single(pg.conn, prefix + "FORMAT TEXT) " + statement);
            const auto plan = ExplainParser::parse(json);
            // Split into lines so that a mismatch is reported by line and not as two long strings.
            EXPECT_EQ(masked(PlanText::render(plan)).split('\n'), masked(expected).split('\n'));
        }
    }
}

// Figures are written by a short path when they are whole hundredths or thousandths; every
// figure must still read exactly as printf writes it, ties and signs included.
TEST(PlanText, FiguresReadAsPrintfWritesThem) {
    // Mixes values a shortcut could get wrong. 0.125 is an exact tie at two decimals, whereas
    // 1.005 is stored slightly below its decimal form and prints as 1.00. Negative zero keeps its
    // sign, -0.001 rounds to -0.00, 1e20 does not fit a 64-bit integer, and 5e-324 is the smallest
    // positive double.
    const double values[] = {0,           -0.0,   0.005,      0.015, 1.005,  2.675,
                             1234.56,     99.995, 0.0004999,  -3.5,  -0.001, 123456789.125,
                             1e11 + 0.25, 1e15,   1e20,       0.1,   0.7,    12.345,
                             1.0 / 3,     5e-324, -1234.5678, 42,    4.35,   0.125};
    for (const double v : values) {
        SCOPED_TRACE(v);
        PlanNode node = leaf("Result");
        node.startupCost = v;
        node.totalCost = v * 3;
        node.planRows = v;
        node.actualStartupTime = v;
        node.actualTotalTime = v / 7;
        node.actualRows = v;
        // Must not be 0, or the actual part would be replaced by "(never executed)".
        node.loops = 1;
        char expected[1024];
        // The row figure is taken from rowsText() because its format depends on the value; that
        // function is checked against printf separately below. The temporary Latin-1 buffer lives
        // until the call has finished, so its pointer stays valid.
        std::snprintf(expected, sizeof expected,
                      "  (cost=%.2f..%.2f rows=%.0f width=4) (actual time=%.3f..%.3f rows=%s "
                      "loops=1)",
                      v, v * 3, v, v, v / 7, PlanText::rowsText(v).toLatin1().constData());
        EXPECT_EQ(PlanText::costText(node), QString::fromLatin1(expected));
        char rows[512];
        // Whole numbers print without decimals, others with two: 42 as "42", 4.35 as "4.35". The
        // tiny 5e-324 is not whole and becomes "0.00".
        std::snprintf(rows, sizeof rows, std::round(v) == v ? "%.0f" : "%.2f", v);
        EXPECT_EQ(PlanText::rowsText(v), QString::fromLatin1(rows));
    }
}

// Names and keys are remembered within one render by their string's buffer: many distinct
// ones, equal texts in separate buffers and a subplan named twice must all print as alone.
TEST(PlanText, ManyNamesAndKeysEachPrintAsTheirOwn) {
    ExplainResult result;
    result.root = leaf("Append");
    QStringList expected = {"Append  (cost=0.00..1.00 rows=1 width=4)"};
    for (int i = 0; i < 700; ++i) {
        PlanNode child = leaf("Seq Scan");
        // Every third relation starts with a capital and so needs quotes. For i = 3 the title
        // reads "T3" in quotes followed by the alias t3, as the two differ. For i = 4 both are t4,
        // and the alias must be dropped although it sits in another buffer.
        const bool quoted = i % 3 == 0;
        child.relation = (quoted ? QStringLiteral("T") : QStringLiteral("t")) + QString::number(i);
        child.alias = QStringLiteral("t") + QString::number(i); // equal text, its own buffer
        // Two keys alternate over all children while each value is unique, so a value remembered
        // along with its key would show up under the wrong node.
        const QString key = i % 2 ? QStringLiteral("Filter") : QStringLiteral("Sort Method");
        child.details = {{key, QString::number(i)}};
        const QString name = quoted ? "\"T" + QString::number(i) + "\" t" + QString::number(i)
                                    : "t" + QString::number(i);
        expected << "  ->  Seq Scan on " + name + "  (cost=0.00..1.00 rows=1 width=4)";
        expected << (i % 2 ? "        Filter: " : "        Sort Method: ") + QString::number(i);
        result.root.children.push_back(child);
    }
    EXPECT_EQ(lines(result), expected);

    ExplainResult twice;
    twice.root = leaf("Result");
    PlanNode sub = leaf("Result");
    // With the same key given twice the first entry counts: "SubPlan 1" is printed once, and the
    // second name appears neither as a heading nor as a detail line.
    sub.details = {{"Subplan Name", "SubPlan 1"}, {"Subplan Name", "SubPlan 2"}};
    twice.root.children.push_back(sub);
    EXPECT_EQ(lines(twice), (QStringList{"Result  (cost=0.00..1.00 rows=1 width=4)", "  SubPlan 1",
                                         "    ->  Result  (cost=0.00..1.00 rows=1 width=4)"}));
}
