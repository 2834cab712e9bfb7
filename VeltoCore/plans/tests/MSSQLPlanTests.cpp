// Showplan fixtures below are written from Microsoft's public ShowPlanXML schema
// (showplanxml.xsd, namespace http://schemas.microsoft.com/sqlserver/2004/07/showplan):
// element and attribute names as the schema declares them. No SQL Server runs here.

#include "VeltoCore/plans/MSSQLPlan.h"

#include "sql/tests/Printers.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Wraps ready-made statement elements in the document envelope. The text is concatenated as it is,
// so callers must pass markup that is already escaped, such as &gt; inside an attribute. The
// result begins directly with the root tag, without an XML declaration.
QString showplan(const QString& statements) {
    return QStringLiteral(
               "<ShowPlanXML xmlns=\"http://schemas.microsoft.com/sqlserver/2004/07/showplan\" "
               "Version=\"1.564\" Build=\"16.0.1000.6\"><BatchSequence><Batch><Statements>") +
           statements + QStringLiteral("</Statements></Batch></BatchSequence></ShowPlanXML>");
}

// Builds one statement: the attributes land inside the QueryPlan start tag, the body between its
// tags. The two-string arg() fills both places in one pass, so a percent sign followed by a digit
// in the body would not be taken for a placeholder.
QString statement(const QString& queryPlanBody, const QString& queryPlanAttributes = {}) {
    return QStringLiteral("<StmtSimple StatementText=\"SELECT 1\" StatementId=\"1\" "
                          "StatementType=\"SELECT\"><QueryPlan CachedPlanSize=\"16\" %1>%2"
                          "</QueryPlan></StmtSimple>")
        .arg(queryPlanAttributes, queryPlanBody);
}

QString threads(const QString& perThread) {
    return QStringLiteral("<RunTimeInformation>") + perThread +
           QStringLiteral("</RunTimeInformation>");
}

// The id has to be filled in first: the second arg() call then replaces the lowest place marker
// left, which is %2. Each call adds one counter element for threads() to wrap.
QString thread(int id, const QString& attributes) {
    return QStringLiteral("<RunTimeCountersPerThread Thread=\"%1\" %2/>").arg(id).arg(attributes);
}

// The sort test puts this in its RelOp and expects neither an output entry among the details nor
// this column in "Order by".
const QString kOutputList = QStringLiteral(
    "<OutputList><ColumnReference Database=\"[db]\" Schema=\"[dbo]\" Table=\"[Orders]\" "
    "Column=\"Id\"/></OutputList>");

} // namespace

// Covers how per-thread counters become one node's figures. Executions add up, 1 + 1 = 2 loops,
// and rows are an average per loop, (10 + 30) / 2 = 20. Threads run side by side, so elapsed time
// takes the slowest one, 7 ms, not the sum of 11, and divides it by the loops: 7 / 2 = 3.5.
TEST(MSSQLPlan, ActualTopNSortOverTwoThreads) {
    const QString relOp =
        QStringLiteral(
            "<RelOp NodeId=\"0\" PhysicalOp=\"Sort\" LogicalOp=\"TopN Sort\" EstimateRows=\"20\" "
            "EstimateIO=\"0.0112613\" EstimateCPU=\"0.00010\" AvgRowSize=\"15.5\" "
            "EstimatedTotalSubtreeCost=\"0.0146\" Parallel=\"0\" EstimatedExecutionMode=\"Row\">") +
        kOutputList +
        threads(thread(0, "ActualRows=\"10\" ActualExecutions=\"1\" "
                          "ActualElapsedms=\"4\" ActualLogicalReads=\"3\" "
                          "ActualPhysicalReads=\"0\"") +
                thread(1, "ActualRows=\"30\" ActualExecutions=\"1\" "
                          "ActualElapsedms=\"7\" ActualLogicalReads=\"2\" "
                          "ActualPhysicalReads=\"0\"")) +
        QStringLiteral("<TopSort Distinct=\"0\" Rows=\"20\"><OrderBy>"
                       "<OrderByColumn Ascending=\"true\"><ColumnReference Column=\"[a]\"/>"
                       "</OrderByColumn><OrderByColumn Ascending=\"false\">"
                       "<ColumnReference Column=\"b\"/></OrderByColumn></OrderBy>"
                       "</TopSort></RelOp>");
    const auto result = MSSQLPlan::parse(showplan(
        statement(QStringLiteral("<QueryTimeStats CpuTime=\"3\" ElapsedTime=\"14\"/>") + relOp,
                  QStringLiteral("CompileTime=\"2\" CompileCPU=\"2\""))));
    const PlanNode& root = result.root;
    EXPECT_EQ(root.nodeType, "Sort (TopN Sort)");
    EXPECT_EQ(root.loops, 2.0);
    EXPECT_EQ(root.actualRows, 20.0);
    EXPECT_EQ(root.actualTotalTime, 3.5);
    EXPECT_DOUBLE_EQ(root.totalCost, 0.0146);
    EXPECT_DOUBLE_EQ(root.planRows, 20);
    // The width is cut to a whole number, 15.5 to 15, while the detail entry below keeps the
    // fraction.
    EXPECT_EQ(root.planWidth, 15);
    // Comes from ElapsedTime, 14, and not from the CpuTime of 3 beside it.
    EXPECT_EQ(result.executionTime, 14.0);
    EXPECT_EQ(result.planningTime, 2.0);
    // Per-loop time times loops, 3.5 * 2 = 7, with no children to subtract. The share on the next
    // line is that figure over the statement's execution time, 7 / 14.
    EXPECT_EQ(root.exclusiveTime, 7.0);
    EXPECT_EQ(root.exclusiveShare, 0.5);
    // The comparison covers the order of the entries too. Logical reads are summed over the
    // threads, 3 + 2 = 5, and physical reads that total 0 beside nonzero logical reads add no
    // entry. Estimated costs keep the attribute's own text, so "0.00010" does not lose its last
    // zero. Row mode is not mentioned, whereas Batch is in the next test.
    EXPECT_EQ(root.details, (QList<PlanDetail>{{"Order by", "a, b DESC"},
                                               {"Executions", "2"},
                                               {"Logical reads", "5"},
                                               {"Estimated CPU cost", "0.00010"},
                                               {"Estimated I/O cost", "0.0112613"},
                                               {"Average row size", "15.5 bytes"}}));
}

TEST(MSSQLPlan, EstimatedNestedLoopsWithNamesWarningsAndPredicates) {
    const QString seek = QStringLiteral(
        "<RelOp NodeId=\"2\" PhysicalOp=\"Clustered Index Seek\" LogicalOp=\"Clustered Index "
        "Seek\" EstimateRows=\"1\" EstimatedTotalSubtreeCost=\"0.003\">"
        "<IndexScan Ordered=\"1\"><Object Database=\"[db]\" Schema=\"[dbo]\" Table=\"[Lines]\" "
        "Index=\"[PK_Lines]\" Alias=\"[l]\"/><SeekPredicates><SeekPredicateNew><SeekKeys>"
        "<Prefix ScanType=\"EQ\"><RangeColumns><ColumnReference Column=\"OrderId\"/>"
        "</RangeColumns></Prefix></SeekKeys></SeekPredicateNew></SeekPredicates>"
        "</IndexScan></RelOp>");
    // The alias repeats the table name, and the predicate holds one ScalarString inside another.
    // Both are deliberate inputs for the checks on the first child.
    const QString scan = QStringLiteral(
        "<RelOp NodeId=\"1\" PhysicalOp=\"Clustered Index Scan\" LogicalOp=\"Clustered Index "
        "Scan\" EstimateRows=\"100\" EstimatedTotalSubtreeCost=\"0.01\">"
        "<IndexScan><Object Database=\"[db]\" Schema=\"[dbo]\" Table=\"[Orders]\" "
        "Index=\"[PK_Orders]\" Alias=\"[Orders]\"/><Predicate><ScalarOperator "
        "ScalarString=\"[db].[dbo].[Orders].[Total]&gt;(5)\"><Compare CompareOp=\"GT\">"
        "<ScalarOperator ScalarString=\"[db].[dbo].[Orders].[Total]\"/></Compare>"
        "</ScalarOperator></Predicate></IndexScan></RelOp>");
    // Both child operators sit inside the NestedLoops element, next to OuterReferences, and not
    // directly under the RelOp. The scan is placed before the seek, and the children are expected
    // in that order.
    const QString loops =
        QStringLiteral(
            "<RelOp NodeId=\"0\" PhysicalOp=\"Nested Loops\" LogicalOp=\"Left Outer Join\" "
            "EstimateRows=\"100\" EstimatedTotalSubtreeCost=\"0.5\" "
            "EstimatedExecutionMode=\"Batch\">"
            "<OutputList/><Warnings><NoJoinPredicate/><SpillToTempDb SpillLevel=\"1\"/></Warnings>"
            "<NestedLoops Optimized=\"0\"><OuterReferences><ColumnReference Column=\"[Id]\"/>"
            "</OuterReferences>") +
        scan + seek + QStringLiteral("</NestedLoops></RelOp>");
    // The first statement is a SET without a plan; the second one's plan is read.
    const auto result = MSSQLPlan::parse(showplan(
        QStringLiteral("<StmtSimple StatementText=\"SET NOCOUNT ON\" StatementType=\"SET\"/>") +
        statement(loops)));
    const PlanNode& root = result.root;
    // The logical operation is added in parentheses because it differs from the physical one.
    // Where the two are equal, as in the scan below, the name appears once.
    EXPECT_EQ(root.nodeType, "Nested Loops (Left Outer Join)");
    // The only Object elements here belong to the two child operators, so the join itself must
    // name no table.
    EXPECT_FALSE(root.relation);
    // Warnings are listed by element name, without attributes such as SpillLevel, and the empty
    // OutputList adds nothing. The brackets around [Id] are removed.
    EXPECT_EQ(root.details, (QList<PlanDetail>{{"Warnings", "NoJoinPredicate, SpillToTempDb"},
                                               {"Outer references", "Id"},
                                               {"Execution mode", "Batch"}}));
    // Fatal on purpose: the lines below index into the children and would read past the end if one
    // were missing.
    ASSERT_EQ(root.children.size(), 2u);
    const PlanNode& first = root.children[0];
    EXPECT_EQ(first.id, 1);
    EXPECT_EQ(first.nodeType, "Clustered Index Scan");
    EXPECT_EQ(first.relation, QString("Orders"));
    EXPECT_EQ(first.schema, QString("dbo"));
    EXPECT_EQ(first.index, QString("PK_Orders"));
    // An alias equal to the table name is dropped. The second child's alias differs from its
    // table, so it is kept.
    EXPECT_FALSE(first.alias);
    // Every ScalarString under the predicate is collected, outer before inner, and joined with ";
    // ". The escaped &gt; comes back as a plain sign, and brackets stay because this is expression
    // text, not a single name.
    EXPECT_EQ(first.detail("Predicate"),
              QString("[db].[dbo].[Orders].[Total]>(5); [db].[dbo].[Orders].[Total]"));
    const PlanNode& second = root.children[1];
    EXPECT_EQ(second.id, 2);
    EXPECT_EQ(second.alias, QString("l"));
    EXPECT_EQ(second.detail("Seek"), QString("OrderId"));
    // Estimated: no counters, no times.
    for (const PlanNode* n : root.allNodes()) {
        // These are optionals, so the check is that no value exists at all. A counter set to 0
        // would fail here.
        EXPECT_FALSE(n->loops);
        EXPECT_FALSE(n->actualRows);
        EXPECT_FALSE(n->exclusiveTime);
        EXPECT_FALSE(n->detail("Executions"));
    }
    EXPECT_FALSE(result.executionTime);
    EXPECT_FALSE(result.isAnalyzed());
}

// Three operators are nested, each wrapped in its own operator element. A parser must look through
// those wrappers to find children, yet stop at the next RelOp, or the scan would also turn up as a
// direct child of the aggregate.
TEST(MSSQLPlan, NestedRelOpsBelongToTheirNearestParent) {
    const QString inner =
        QStringLiteral("<RelOp NodeId=\"2\" PhysicalOp=\"Table Scan\" LogicalOp=\"Table Scan\">"
                       "<TableScan><Object Table=\"[t]\"/></TableScan></RelOp>");
    const QString middle =
        QStringLiteral(
            "<RelOp NodeId=\"1\" PhysicalOp=\"Compute Scalar\" LogicalOp=\"Compute Scalar\">"
            "<ComputeScalar>") +
        inner + QStringLiteral("</ComputeScalar></RelOp>");
    const QString top =
        QStringLiteral(
            "<RelOp NodeId=\"0\" PhysicalOp=\"Stream Aggregate\" LogicalOp=\"Aggregate\">"
            "<StreamAggregate>") +
        middle + QStringLiteral("</StreamAggregate></RelOp>");
    const auto result = MSSQLPlan::parse(showplan(statement(top)));
    EXPECT_EQ(result.root.nodeType, "Stream Aggregate");
    // The Object inside the nested RelOp is not the aggregate's.
    EXPECT_FALSE(result.root.relation);
    ASSERT_EQ(result.root.children.size(), 1u);
    ASSERT_EQ(result.root.children[0].children.size(), 1u);
    EXPECT_EQ(result.root.children[0].children[0].relation, QString("t"));
}

// A single thread reports zero executions but five rows. The loop count is expected to be 1, which
// keeps the per-loop division defined: 5 / 1 = 5 rows.
TEST(MSSQLPlan, CountersEdgeCases) {
    const QString relOp =
        QStringLiteral("<RelOp NodeId=\"0\" PhysicalOp=\"Index Seek\" LogicalOp=\"Index Seek\" "
                       "EstimateRows=\" 3\">") +
        threads(thread(0, "ActualRows=\"5\" ActualExecutions=\"0\" "
                          "ActualLogicalReads=\"0\" ActualPhysicalReads=\"4\"")) +
        QStringLiteral("<IndexScan/></RelOp>");
    const auto result = MSSQLPlan::parse(showplan(statement(relOp)));
    const PlanNode& root = result.root;
    EXPECT_EQ(root.nodeType, "Index Seek");
    EXPECT_EQ(root.loops, 1.0);
    EXPECT_EQ(root.actualRows, 5.0);
    EXPECT_FALSE(root.actualTotalTime); // no thread reported elapsed time
    EXPECT_DOUBLE_EQ(root.planRows, 0); // a leading space makes the attribute no number
    // Logical reads of 0 are listed here, beside physical reads of 4, and the execution count
    // shown is the adjusted 1, not the reported 0.
    EXPECT_EQ(
        root.details,
        (QList<PlanDetail>{{"Executions", "1"}, {"Logical reads", "0"}, {"Physical reads", "4"}}));
}

TEST(MSSQLPlan, RefusesWhatIsNoShowplan) {
    struct Case {
        const char* name;
        QString text;
    };
    // The second text is broken twice, by an unclosed RelOp and by losing its last five
    // characters. The last one is well-formed but 5000 levels deep, so it must end in the same
    // ParseError and not exhaust the stack.
    const Case cases[] = {
        {"not XML", "Seq Scan on t"},
        {"not well-formed", showplan(statement("<RelOp>")).chopped(5)},
        {"no statement with a plan", showplan("<StmtSimple StatementType=\"SET\"/>")},
        {"a plan without RelOp", showplan(statement(""))},
        {"nesting deeper than any plan",
         QString("<a>").repeated(5000) + QString("</a>").repeated(5000)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        try {
            MSSQLPlan::parse(row.text);
            // Reached only when parse() returns normally. The handler takes ParseError alone, so
            // an exception of another type leaves the loop and fails the test.
            ADD_FAILURE() << "parsed";
        } catch (const MSSQLPlan::ParseError& error) {
            // The message contains a typographic apostrophe outside ASCII, so both sides are
            // decoded as UTF-8 before they are compared.
            EXPECT_EQ(QString::fromUtf8(error.what()),
                      QString::fromUtf8("This isn’t a SQL Server showplan."));
        }
    }
    // The check looks at how the text begins: a leading space or an XML declaration is enough for
    // a no. The namespace value does not matter, as "x" passes.
    EXPECT_TRUE(MSSQLPlan::isShowplan("<ShowPlanXML xmlns=\"x\"/>"));
    EXPECT_FALSE(MSSQLPlan::isShowplan(" <ShowPlanXML/>"));
    EXPECT_FALSE(MSSQLPlan::isShowplan("<?xml version=\"1.0\"?><ShowPlanXML/>"));
}
