/*
 * Feeds JSON plans to ExplainParser::parse and checks the tree, figures and errors that come back.
 * Small helpers paste JSON together as text, so a test can write escapes, repeated keys and syntax
 * errors exactly as the parser will meet them. Later tests run the same text through both
 * overloads, QString and UTF-8 bytes, and compare the outcomes, partly through a helper that
 * flattens a result into lines. The tests share no state and can run in any order; most are tables
 * of named cases, with SCOPED_TRACE putting the case into a failure message.
 */
#include "VeltoCore/plans/ExplainParser.h"

#include "sql/tests/Printers.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

using namespace velto;

namespace {

// A node object with the given extra members.
QString node(const QString& type, const QString& extra = {}, const QString& plans = {}) {
    // The arguments are pasted in unescaped: a quote or backslash inside them becomes part of the
    // JSON. "Plans" is written last, so an extra that brings its own "Plans" produces a repeated
    // key, which one test below relies on.
    QString text = QStringLiteral("{\"Node Type\": \"%1\"").arg(type);
    if (!extra.isEmpty()) {
        text += QLatin1String(", ") + extra;
    }
    if (!plans.isEmpty()) {
        text += QLatin1String(", \"Plans\": [") + plans + QLatin1Char(']');
    }
    return text + QLatin1Char('}');
}

QString document(const QString& plan, const QString& extra = {}) {
    // The extra members land beside "Plan" in the first array element, where the parser looks for
    // "Execution Time", "Planning Time" and "Triggers", not inside the node.
    QString text = QStringLiteral("[{\"Plan\": ") + plan;
    if (!extra.isEmpty()) {
        text += QLatin1String(", ") + extra;
    }
    return text + QLatin1String("}]");
}

QString timed(double total, double loops = 1) {
    // The total is the time of one loop, as PostgreSQL reports it, so timed(2, 2) describes a node
    // that took 4 ms altogether.
    return QStringLiteral("\"Actual Startup Time\": 0.1, \"Actual Total Time\": %1, "
                          "\"Actual Rows\": 1, \"Actual Loops\": %2")
        .arg(total)
        .arg(loops);
}

} // namespace

// Without ANALYZE the measured values must stay absent instead of turning into 0, because 0 is
// also a legitimate measurement.
TEST(ExplainParser, PlainExplainHasNoActualFigures) {
    const auto result = ExplainParser::parse(document(
        node("Seq Scan",
             "\"Relation Name\": \"t\", \"Alias\": \"t\", \"Startup Cost\": 0.00, \"Total Cost\": "
             "35.5, \"Plan Rows\": 2550, \"Plan Width\": 4.9")));
    const PlanNode& root = result.root;
    EXPECT_EQ(root.nodeType, "Seq Scan");
    EXPECT_EQ(root.relation, QString("t"));
    EXPECT_DOUBLE_EQ(root.totalCost, 35.5);
    EXPECT_DOUBLE_EQ(root.planRows, 2550);
    // The input says 4.9: a fractional width is cut down to the whole number, not rounded up to 5.
    EXPECT_EQ(root.planWidth, 4);
    EXPECT_FALSE(root.actualTotalTime);
    EXPECT_FALSE(root.loops);
    EXPECT_FALSE(root.sharedHitBlocks);
    EXPECT_FALSE(root.exclusiveTime);
    EXPECT_FALSE(result.executionTime);
    EXPECT_FALSE(result.isAnalyzed());
    EXPECT_TRUE(result.slowestNodes().empty());
    // The alias equals the relation name here, so the title doesn't repeat it. A differing alias
    // is shown, as DerivedValues checks.
    EXPECT_EQ(root.title(), "Seq Scan on t");
}

// B is a child of A and gets its id before A's sibling C, so ids count parents first and finish a
// whole subtree before moving on. The root has id 0.
TEST(ExplainParser, IdsFollowPreOrder) {
    const auto result = ExplainParser::parse(document(
        node("root", {}, node("A", {}, node("B")) + QLatin1Char(',') + node("C", {}, node("D")))));
    QStringList order;
    for (const PlanNode* n : result.root.allNodes()) {
        order << QStringLiteral("%1%2").arg(n->nodeType).arg(n->id);
    }
    EXPECT_EQ(order.join(' '), "root0 A1 B2 C3 D4");
}

// A node's exclusive time is its total times its loops, less the same product for its children,
// and never below 0. The share divides that by the execution time. In the first case the join
// keeps 10 - 2 * 2 = 6 ms, and 6 / 20 = 0.3. In the second no execution time is given, so the
// root's own 10 ms is the divisor and the share becomes 0.6.
TEST(ExplainParser, ExclusiveTimesAndShares) {
    struct Case {
        const char* name;
        QString text;
        std::optional<double> rootExclusive;
        std::optional<double> rootShare;
        std::optional<double> childExclusive;
        std::optional<double> executionTime;
    };
    const Case cases[] = {
        {"shares against execution time",
         document(node("Hash Join", timed(10), node("Seq Scan", timed(2, 2))),
                  "\"Execution Time\": 20"),
         6.0, 0.3, 4.0, 20.0},
        {"without execution time the root's time times loops is the total",
         document(node("Hash Join", timed(10), node("Seq Scan", timed(2, 2)))), 6.0, 0.6, 4.0,
         std::nullopt},
        {"children longer than the parent give exactly 0",
         document(node("Hash Join", timed(3), node("Seq Scan", timed(4))), "\"Execution Time\": 5"),
         0.0, 0.0, 4.0, 5.0},
        {"an exclusive time beyond the total caps the share at 1",
         document(node("Sort", timed(50)), "\"Execution Time\": 10"), 50.0, 1.0, std::nullopt,
         10.0},
        {"a total of 0 leaves shares absent",
         document(node("Sort", timed(5)), "\"Execution Time\": 0"), 5.0, std::nullopt, std::nullopt,
         0.0},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto result = ExplainParser::parse(row.text);
        EXPECT_EQ(result.root.exclusiveTime, row.rootExclusive);
        if (row.rootShare) {
            ASSERT_TRUE(result.root.exclusiveShare);
            // Times are whole numbers here and can be compared exactly; a share comes from a
            // division, hence the tolerance.
            EXPECT_NEAR(*result.root.exclusiveShare, *row.rootShare, 1e-12);
        } else {
            EXPECT_FALSE(result.root.exclusiveShare);
        }
        // The Sort cases have no child, so their childExclusive is just a placeholder and is not
        // compared.
        if (!result.root.children.empty()) {
            EXPECT_EQ(result.root.children[0].exclusiveTime, row.childExclusive);
        }
        EXPECT_EQ(result.executionTime, row.executionTime);
    }
}

// The members are deliberately out of display order. Two of them, "Total Cost" and "Actual Rows",
// belong to fields of the node and carry values of the wrong kind.
TEST(ExplainParser, DetailsOrderAndDisplayText) {
    const auto result = ExplainParser::parse(document(node(
        "Sort",
        "\"Parent Relationship\": \"Outer\", \"Filter\": \"(a > 1)\", \"Async Capable\": false, "
        "\"Disabled\": false, \"Sort Key\": [\"a\", \"b DESC\"], \"Parallel Aware\": false, "
        "\"Heap Fetches\": 0, \"Zeta\": 2.5, \"Nothing\": null, \"Whole\": 25.0, "
        "\"Total Cost\": \"wrong kind\", \"Actual Rows\": true")));
    QStringList keys;
    for (const PlanDetail& d : result.root.details) {
        keys << d.key;
    }
    // Neither input order nor plain alphabetical order: "Filter" to "Parallel Aware" follow a
    // fixed ranking, in which "Parent Relationship" comes before "Parallel Aware". The remaining
    // keys, from "Async Capable" on, come after them sorted by name.
    EXPECT_EQ(keys.join('|'), "Filter|Sort Key|Heap Fetches|Parent Relationship|Parallel "
                              "Aware|Async Capable|Disabled|Nothing|Whole|Zeta");
    // Arrays are joined with a comma and a space, booleans read as yes or no, and a whole number
    // loses its decimals, so 25.0 shows as 25. Zero, false and null still produce a detail.
    EXPECT_EQ(result.root.detail("Sort Key"), QString("a, b DESC"));
    EXPECT_EQ(result.root.detail("Parallel Aware"), QString("no"));
    EXPECT_EQ(result.root.detail("Heap Fetches"), QString("0"));
    EXPECT_EQ(result.root.detail("Whole"), QString("25"));
    EXPECT_EQ(result.root.detail("Zeta"), QString("2.5"));
    EXPECT_EQ(result.root.detail("Nothing"), QString("null"));
    // Field keys with a wrong kind take their missing value and never become details.
    EXPECT_DOUBLE_EQ(result.root.totalCost, 0);
    EXPECT_FALSE(result.root.actualRows);
}

// Gaps inside an otherwise valid document are tolerated. A missing node type becomes "?", a
// "Plans" array of numbers yields no children, and whatever follows the first array element is
// ignored as long as it is an object.
TEST(ExplainParser, MissingNodeTypeAndOddPlansAndTriggers) {
    const auto result = ExplainParser::parse(
        QStringLiteral("[{\"Plan\": {\"Plans\": [1, 2]}, \"Planning Time\": 0.5, \"Triggers\": "
                       "[{\"Trigger Name\": \"t1\", \"Time\": 1.5}, {\"Trigger Name\": \"t2\"}, "
                       "{\"Trigger Name\": \"t3\", \"Time\": 2}]}, {\"ignored\": 1}]"));
    EXPECT_EQ(result.root.nodeType, "?");
    EXPECT_TRUE(result.root.children.empty());
    // Trigger t2 has no "Time" and is left out, so t3 moves up to index 1. The size is asserted
    // first because the next lines index into the list.
    ASSERT_EQ(result.triggers.size(), 2);
    EXPECT_EQ(result.triggers[0], (PlanTrigger{"t1", 1.5}));
    EXPECT_EQ(result.triggers[1], (PlanTrigger{"t3", 2}));
    EXPECT_EQ(result.planningTime, 0.5);
}

// Two kinds of refusal are told apart. ReadError means the text could not be read as a JSON
// document, which here includes a bare number or string at the top and nesting that is too deep.
// ParseError means the JSON was read but does not have the shape of a plan.
TEST(ExplainParser, RefusesWhatIsNoPlan) {
    struct Case {
        const char* name;
        QString text;
        bool readError;
    };
    const Case cases[] = {
        {"text-format plan", "Seq Scan on t  (cost=0.00..1.00 rows=1 width=4)", true},
        {"truncated JSON", "[{\"Plan\": {\"Node Type\": ", true},
        {"a number at the top", "42", true},
        {"a string at the top", "\"plan\"", true},
        {"an object at the top", "{\"Plan\": {}}", false},
        {"an array with a non-object", "[{\"Plan\": {}}, 3]", false},
        {"an empty array", "[]", false},
        {"an empty first object", "[{}]", false},
        {"no Plan key", "[{\"Execution Time\": 1}]", false},
        {"Plan not an object", "[{\"Plan\": []}]", false},
        {"nesting deeper than any plan", QString(5000, '[') + QString(5000, ']'), true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.readError) {
            EXPECT_THROW(ExplainParser::parse(row.text), ExplainParser::ReadError);
        } else {
            // Written out instead of using EXPECT_THROW because the message is checked too.
            // Without the ADD_FAILURE, a parse that returned normally would pass unnoticed.
            try {
                ExplainParser::parse(row.text);
                ADD_FAILURE() << "parsed";
            } catch (const ExplainParser::ParseError& error) {
                EXPECT_EQ(QString::fromUtf8(error.what()),
                          QString::fromUtf8("This isn’t EXPLAIN (FORMAT JSON) output."));
            }
        }
    }
}

// The estimate factor is the larger row count over the smaller, whichever side it is on: 1000 / 10
// = 100 and 45 / 5 = 9. Zero against zero counts as a perfect estimate, 1, and no division by zero
// takes place. A factor of 9 is still accepted as an estimate, 100 is not.
TEST(ExplainParser, DerivedValues) {
    struct Case {
        const char* name;
        double planRows;
        std::optional<double> actualRows;
        std::optional<double> factor;
        bool misestimated;
    };
    const Case cases[] = {
        {"0 planned, 0 returned", 0, 0.0, 1.0, false},
        {"1000 planned, 10 returned", 1000, 10.0, 100.0, true},
        {"5 planned, 45 returned", 5, 45.0, 9.0, false},
        {"no actual rows", 5, std::nullopt, std::nullopt, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        PlanNode n;
        n.planRows = row.planRows;
        n.actualRows = row.actualRows;
        EXPECT_EQ(n.estimateFactor(), row.factor);
        EXPECT_EQ(n.isMisestimated(), row.misestimated);
    }

    PlanNode a;
    a.id = 7;
    a.nodeType = "x";
    PlanNode b;
    b.id = 7;
    b.nodeType = "y";
    // Nodes compare by id alone, so these two are equal despite their different types. Comparing
    // two parses with == on nodes would therefore miss changed fields; described(), further down,
    // spells the fields out instead.
    EXPECT_EQ(a, b);

    PlanNode join;
    join.nodeType = "Nested Loop";
    join.joinType = "Left";
    EXPECT_EQ(join.title(), "Nested Loop (Left)");
    PlanNode scan;
    scan.nodeType = "Index Scan";
    scan.index = "users_pkey";
    scan.relation = "users";
    scan.alias = "u";
    scan.joinType = "Inner"; // ignored: not a join node
    // The index comes before the relation, and the alias follows because it differs from the
    // relation name.
    EXPECT_EQ(scan.title(), "Index Scan using users_pkey on users u");
}

// Ten nodes tie at exactly 1 ms, and the result stops at three. The tie must be resolved by
// position in the tree, so an unstable sort in slowestNodes() could break this test.
TEST(ExplainParser, SlowestNodesKeepPreOrderAmongEquals) {
    QStringList children;
    for (int i = 0; i < 9; ++i) {
        children << node(QStringLiteral("N%1").arg(i), timed(1));
    }
    // The root keeps 10 - 9 = 1 ms of its own, as much as each child.
    const auto result =
        ExplainParser::parse(document(node("Append", timed(10), children.join(','))));
    const auto slowest = result.slowestNodes();
    ASSERT_EQ(slowest.size(), 3u);
    EXPECT_EQ(slowest[0]->nodeType, "Append");
    EXPECT_EQ(slowest[1]->nodeType, "N0");
    EXPECT_EQ(slowest[2]->nodeType, "N1");
}

// One document with the less usual parts of JSON: space around the value, escapes, a surrogate
// pair, an exponent, nested and empty containers, and repeated keys.
TEST(ExplainParser, ReadsAllOfJSON) {
    const auto result = ExplainParser::parse(QString::fromUtf8(
        " [ {\"Plan\": {\"Node Type\": \"Seq Scan\", \"Relation Name\": \"caf\\u00e9 "
        "\\ud83d\\ude00\\n\\\"x\\\"\", "
        "\"Big\": 18446744073709551615, \"Exp\": 1.5e3, \"Neg\": -0.25, \"Empty\": [], "
        "\"Obj\": {\"a\": [1, true]}, \"Zeta\": 1, \"Zeta\": 2, "
        "\"Plans\": [{\"Node Type\": \"A\"}, 7, {\"Node Type\": \"B\"}]}, \"Execution Time\": 0}, "
        "{\"x\": [1]} ]\n"));
    EXPECT_EQ(result.root.relation, QString::fromUtf8("café 😀\n\"x\""));
    // The input ends in 615, one less than 2^64. It doesn't fit a signed 64-bit integer and is
    // read as a double, whose nearest value is 2^64 itself, ending in 616.
    EXPECT_EQ(result.root.detail("Big"), QString("18446744073709551616"));
    EXPECT_EQ(result.root.detail("Exp"), QString("1500"));
    EXPECT_EQ(result.root.detail("Neg"), QString("-0.25"));
    // An empty array leaves a detail with empty text, which is different from having no detail.
    EXPECT_EQ(result.root.detail("Empty"), QString(""));
    // Objects keep their braces and keys, but an array inside one is flattened without brackets,
    // and true shows as yes.
    EXPECT_EQ(result.root.detail("Obj"), QString("{a: 1, yes}"));
    EXPECT_EQ(result.root.detail("Zeta"), QString("2")); // a repeated key keeps its last value
    EXPECT_TRUE(result.root.children.empty()); // "Plans" with a non-object gives no children
    // An execution time of 0 is present, not missing.
    EXPECT_EQ(result.executionTime, 0.0);
}

// Syntax is judged over the whole text before the shape is. The second text shows it: without its
// trailing comma it would be the "array with a non-object" case above and give a ParseError, but
// with the comma it must give a ReadError.
TEST(ExplainParser, BrokenJSONIsAReadErrorEvenWhereTheShapeIsWrong) {
    const char* texts[] = {
        "{\"Plan\": {}",                              // an object at the top, unterminated
        "[{\"Plan\": {}}, 3,]",                       // trailing comma after a non-object
        "[{\"Plan\": {\"Node Type\": \"a\"}}] x",     // text after the value
        "[{\"Plan\": {\"Node Type\": \"\\ud800\"}}]", // unpaired surrogate
        "[{\"Plan\": {\"Node Type\": \"\\q\"}}]",     // unknown escape
        "[{\"Plan\": {\"Plan Rows\": 01}}]",          // leading zero
        "[{\"Plan\": {\"Plan Rows\": 1.}}]",
        "[{\"Plan\": {\"Node Type\": \"tab\tinside\"}}]", // raw control character
        "[tru]",
        "",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ExplainParser::parse(QString::fromUtf8(text)), ExplainParser::ReadError);
    }
}

// Keys are matched on the source bytes when they repeat in the order seen before; a key
// written another way, or in another order, must read exactly as if it were decoded.
TEST(ExplainParser, RepeatedKeysReadAlikeHoweverTheyAreWritten) {
    // This node is read first and sets the key order that the second node in each row then follows
    // or departs from.
    const QString first = node("Seq Scan", "\"Relation Name\": \"a\", \"Filter\": \"x\"");
    struct Row {
        const char* name;
        QString second;
        const char* relation;
        const char* filter;
    };
    // In the last row "Relation Names" begins with the known key "Relation Name". Matching a mere
    // prefix would fill the relation with "b"; a null in the table says it must stay absent.
    const Row rows[] = {
        {"same order", node("Seq Scan", "\"Relation Name\": \"b\", \"Filter\": \"y\""), "b", "y"},
        {"escaped key", node("Seq Scan", "\"Relation\\u0020Name\": \"b\", \"Filt\\u0065r\": \"y\""),
         "b", "y"},
        {"other order", node("Seq Scan", "\"Filter\": \"y\", \"Relation Name\": \"b\""), "b", "y"},
        {"a longer key", node("Seq Scan", "\"Relation Names\": \"b\", \"Filter\": \"y\""), nullptr,
         "y"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ExplainResult r =
            ExplainParser::parse(document(node("Append", {}, first + ", " + row.second)));
        ASSERT_EQ(r.root.children.size(), 2u);
        const PlanNode& second = r.root.children[1];
        EXPECT_EQ(second.nodeType, "Seq Scan");
        EXPECT_EQ(second.relation,
                  row.relation ? std::optional<QString>(row.relation) : std::nullopt);
        EXPECT_EQ(second.detail("Filter"), std::optional<QString>(row.filter));
        // The first node must keep its own value, whatever the second one brought.
        EXPECT_EQ(r.root.children[0].relation, std::optional<QString>("a"));
    }
    // A raw control character is no JSON, even inside a key seen before.
    const QString broken =
        document(node("Append", {}, first + ", " + node("Seq Scan", "\"Relation\tName\": \"b\"")));
    EXPECT_THROW(ExplainParser::parse(broken), ExplainParser::ReadError);
}

namespace {

// Every field and detail of every node, one line each, for comparing two parses.
QStringList described(const ExplainResult& r) {
    // Nodes come in pre-order and each line holds the number of children, so two trees of
    // different shape can't give the same list.
    QStringList out;
    auto opt = [](const std::optional<QString>& s) { return s ? *s : QStringLiteral("<none>"); };
    auto num = [](const auto& v) { return v ? QString::number(double(*v), 'g', 17) : "<none>"; };
    for (const PlanNode* n : r.root.allNodes()) {
        QStringList parts = {QString::number(n->id),
                             n->nodeType,
                             opt(n->relation),
                             opt(n->schema),
                             opt(n->alias),
                             opt(n->index),
                             opt(n->joinType),
                             opt(n->strategy),
                             QString::number(n->startupCost, 'g', 17),
                             QString::number(n->totalCost, 'g', 17),
                             QString::number(n->planRows, 'g', 17),
                             QString::number(n->planWidth),
                             num(n->actualTotalTime),
                             num(n->actualRows),
                             num(n->loops),
                             num(n->sharedHitBlocks),
                             num(n->exclusiveTime),
                             QString::number(n->children.size())};
        for (const PlanDetail& d : n->details) {
            parts << d.key + "=" + d.value;
        }
        out << parts.join(" | ");
    }
    for (const PlanTrigger& t : r.triggers) {
        out << t.name + " " + QString::number(t.time);
    }
    // -1 stands for a missing time here, which keeps it apart from a time of 0.
    out << QString::number(r.planningTime.value_or(-1)) + " " +
               QString::number(r.executionTime.value_or(-1));
    return out;
}

} // namespace

// A QString is read in place, a cell's bytes as UTF-8: both must give the same plan, and a
// broken text the same fault at the same byte.
TEST(ExplainParser, TextAndBytesReadAlike) {
    // Eighty digits and a fraction, far longer than the short figures that have a reading path of
    // their own.
    const QString longNumber = QString(80, '1') + ".5";
    // The three nodes hold many of the same values in different spellings. The alias is an escaped
    // ü here and a plain ü in the next two, and the filter's emoji is an escaped surrogate pair,
    // so a match on the source and a decoded text have to agree. The non-ASCII keys recur with a
    // value of another kind.
    const QString seq = node("Seq Scan", "\"Relation Name\": \"Zürich 東京 😀\", \"Alias\": "
                                         "\"z\\u00fc\", \"Filter\": \"(a = '\\ud83d\\ude00')\", "
                                         "\"\\uffff\": 1, \"😀\": 2, \"Plan Rows\": " +
                                             longNumber + ", \"Output\": [\"a\", [\"b\", 2.5]]");
    const QString same = node("Seq Scan", "\"Relation Name\": \"Zürich 東京 😀\", \"Alias\": "
                                          "\"zü\", \"Filter\": \"other\", \"\\uffff\": 1, \"😀\": "
                                          "true, \"Output\": {\"k\": null}");
    const QString changed =
        node("Seq Scan", "\"Relation Name\": \"t\\\"q\", \"Alias\": \"zü\", \"Filter\": \"(a = "
                         "'\\ud83d\\ude00')\"");
    struct Row {
        const char* name;
        QString text;
    };
    const Row rows[] = {
        {"non-ASCII names, keys and escapes",
         document(node("Append", timed(3), seq + ", " + same + ", " + changed),
                  "\"Triggers\": [{\"Trigger Name\": \"tr\\u00e9\", \"Time\": 1}], "
                  "\"Planning Time\": 0.25, \"Execution Time\": 4")},
        {"values repeated, then changed, then back",
         document(node("Append", {}, changed + ", " + seq + ", " + changed + ", " + changed))},
        {
            "a key's value of the wrong kind after a text",
            document(node("Append", {},
                          node("A", "\"Alias\": \"x\"") + ", " + node("B", "\"Alias\": [\"x\"]") +
                              ", " + node("C", "\"Alias\": \"x\""))),
        },
        {"broken: unterminated after non-ASCII", "[{\"Plan\": {\"Node Type\": \"東京"},
        {"broken: bad escape after non-ASCII", "[{\"Plan\": {\"Alias\": \"ü\\x\"}}]"},
        {"broken: bad number in an array", "[{\"Plan\": {\"Output\": [\"😀\", 1e]}}]"},
        {"broken: bad literal in an object", "[{\"Plan\": {\"Output\": {\"k\": nul}}}]"},
        {"broken: unpaired escaped surrogate", "[{\"Plan\": {\"Alias\": \"\\udc00\"}}]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The outcome of both calls is kept, success or error text, and compared afterwards. Just
        // ReadError is caught; any other exception fails the test.
        std::optional<ExplainResult> fromText;
        std::optional<ExplainResult> fromBytes;
        std::string textError;
        std::string bytesError;
        try {
            fromText = ExplainParser::parse(row.text);
        } catch (const ExplainParser::ReadError& e) {
            textError = e.what();
        }
        try {
            fromBytes = ExplainParser::parse(row.text.toUtf8());
        } catch (const ExplainParser::ReadError& e) {
            bytesError = e.what();
        }
        // When both calls succeed, both texts are empty and this holds trivially.
        EXPECT_EQ(textError, bytesError);
        // Must be an assertion, since the branch below dereferences both results after testing
        // one.
        ASSERT_EQ(fromText.has_value(), fromBytes.has_value());
        if (fromText) {
            EXPECT_EQ(described(*fromText), described(*fromBytes));
        } else {
            // The position counts UTF-8 bytes for either overload. "東京" takes two units in a
            // QString but six bytes in UTF-8, so an offset counted in QString units would make the
            // two messages differ.
            EXPECT_NE(textError.find("at byte"), std::string::npos) << textError;
        }
    }

    // Agreement alone would also hold if both overloads were wrong in the same way, so the values
    // themselves are checked too. The indexes used from here on depend on the order of the table
    // above.
    const ExplainResult r = ExplainParser::parse(rows[0].text);
    const PlanNode& first = r.root.children.at(0);
    EXPECT_EQ(first.relation, QString::fromUtf8("Zürich 東京 😀"));
    EXPECT_EQ(first.alias, QString::fromUtf8("zü"));
    EXPECT_EQ(first.detail("Filter"), QString::fromUtf8("(a = '😀')"));
    // The inner array ["b", 2.5] is flattened into the outer one.
    EXPECT_EQ(first.detail("Output"), QString("a, b, 2.5"));
    EXPECT_DOUBLE_EQ(first.planRows, longNumber.toDouble());
    // Keys sort in code-point order: U+FFFF before U+1F600 (its UTF-16 units sort lower).
    QStringList keys;
    for (const PlanDetail& d : first.details) {
        keys << d.key;
    }
    EXPECT_EQ(keys,
              (QStringList{"Filter", "Output", QString(QChar(0xFFFF)), QString::fromUtf8("😀")}));
    EXPECT_EQ(r.root.children.at(1).detail("Filter"), QString("other"));
    EXPECT_EQ(r.root.children.at(1).detail("Output"), QString("{k: null}"));
    EXPECT_EQ(r.root.children.at(2).relation, QString("t\"q"));
    // value(0) gives an empty trigger when the list is empty, so a lost trigger shows up as a
    // failed comparison and not as an access out of range.
    EXPECT_EQ(r.triggers.value(0).name, QString::fromUtf8("tré"));
    // The middle node has an array as its alias. It must not inherit the "x" of the node before
    // it, and the node after it must read "x" again.
    const ExplainResult kinds = ExplainParser::parse(rows[2].text);
    EXPECT_EQ(kinds.root.children.at(1).alias, std::nullopt);
    EXPECT_EQ(kinds.root.children.at(2).alias, QString("x"));
}

// A QString may hold a lone surrogate; it reads as its UTF-8 encoding does ('?'), in values
// and keys alike, while a pair stays one character.
TEST(ExplainParser, LoneSurrogatesInTextReadAsTheirEncoding) {
    const QChar high(char16_t(0xD83D));
    const QChar low(char16_t(0xDE00));
    struct Row {
        const char* name;
        QString alias;
        QString expected;
    };
    // In the last row the first high has no partner and becomes "?", while the second one pairs
    // with the low that follows.
    const Row rows[] = {
        {"a pair", QString("a") + high + low, QString::fromUtf8("a😀")},
        {"a lone high", QString("a") + high + "b", "a?b"},
        {"a lone low", QString("a") + low, "a?"},
        {"a high at the end", QString("a") + high, "a?"},
        {"two highs then a low", QString() + high + high + low, QString::fromUtf8("?😀")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same characters go into a value and, after a "K", into a key, so both reading paths
        // are covered by one document.
        const QString text = document(
            node("Seq Scan", "\"Alias\": \"" + row.alias + "\", \"K" + row.alias + "\": 1"));
        const ExplainResult fromText = ExplainParser::parse(text);
        EXPECT_EQ(fromText.root.alias, row.expected);
        EXPECT_EQ(fromText.root.detail("K" + row.expected), QString("1"));
        // toUtf8() has already replaced the lone halves when the byte overload sees the text,
        // which makes it the reference for the QString overload.
        EXPECT_EQ(described(fromText), described(ExplainParser::parse(text.toUtf8())));
    }
}

// Short figures are read by a path of their own; each must be the double the general
// conversion gives, bit for bit.
TEST(ExplainParser, FiguresReadAsTheGeneralConversionReadsThem) {
    // The list crosses several limits: 15 and 16 digits, 2^53 + 1, which no double can hold, the
    // largest signed 64-bit integer and the number after it, and a value close to the largest
    // double.
    const char* figures[] = {"0",
                             "-0",
                             "0.0",
                             "-0.0",
                             "0.1",
                             "0.3",
                             "1234.56",
                             "-1234.56",
                             "99.995",
                             "0.000000000000001",
                             "123456789012345",
                             "12345678901234.5",
                             "1234567890123456",
                             "9007199254740993",
                             "9223372036854775807",
                             "9223372036854775808",
                             "1.7976931348623157e308",
                             "2.5e-3",
                             "0.12345678901234567890"};
    for (const char* figure : figures) {
        SCOPED_TRACE(figure);
        const QString text = document(node(
            "Result",
            QStringLiteral("\"Startup Cost\": %1, \"Plan Width\": %1").arg(QLatin1String(figure))));
        double expected = 0;
        const char* end = figure + std::strlen(figure);
        // Checks the table itself: the reference conversion must have used up the whole figure.
        ASSERT_EQ(std::from_chars(figure, end, expected).ptr, end);
        int64_t whole = 0;
        const bool integral = !std::strpbrk(figure, ".e");
        // So "-0" is expected as plain 0, while "-0.0" is not integral and keeps its sign.
        // 9223372036854775808 overflows the integer conversion, and the double from above stands.
        if (integral && std::from_chars(figure, end, whole).ec == std::errc()) {
            expected = double(whole); // an integer first, as JSON readers keep one ("-0" is 0)
        }
        for (const ExplainResult& r :
             {ExplainParser::parse(text), ExplainParser::parse(text.toUtf8())}) {
            // The sign is compared separately because 0.0 == -0.0 is true.
            EXPECT_EQ(std::signbit(r.root.startupCost), std::signbit(expected));
            EXPECT_EQ(r.root.startupCost, expected);
            // Figures of 19 characters or more are left out here, which excludes the two at the
            // edge of the 64-bit range.
            if (integral && std::strlen(figure) < 19) {
                EXPECT_EQ(r.root.planWidth, whole);
            }
        }
    }
}

// Ids are given as nodes are read; children dropped on the way must leave no gap.
TEST(ExplainParser, DroppedChildrenLeaveNoGapInIds) {
    struct Row {
        const char* name;
        QString text;
        const char* order;
    };
    // In the first row, the 3 among A's children discards B and C, although B was already read by
    // then; D must still get id 2, not a number after theirs. In the third row the whole first
    // plan is replaced, so numbering starts again at 0 with C.
    const Row rows[] = {
        {"a non-object among children drops them all",
         document(
             node("root", {}, node("A", {}, node("B") + ", 3, " + node("C")) + ", " + node("D"))),
         "root0 A1 D2"},
        {"a repeated Plans keeps the last",
         document(node("root", "\"Plans\": [" + node("A", {}, node("B")) + "]", node("C"))),
         "root0 C1"},
        {"a repeated Plan keeps the last",
         "[{\"Plan\": " + node("A", {}, node("B")) + ", \"Plan\": " + node("C", {}, node("D")) +
             "}]",
         "C0 D1"},
        {"nothing dropped", document(node("root", {}, node("A") + ", " + node("B"))),
         "root0 A1 B2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ExplainResult result = ExplainParser::parse(row.text);
        QStringList order;
        for (const PlanNode* n : result.root.allNodes()) {
            order << QStringLiteral("%1%2").arg(n->nodeType).arg(n->id);
        }
        EXPECT_EQ(order.join(' '), row.order);
    }
}

// Text values are matched on the source against the few a key had last; values taking
// turns, more of them than are remembered, or one a prefix of another, must each read as
// written.
TEST(ExplainParser, TextsTakingTurnsReadAsWritten) {
    // "Sort" returns after five other values, and later twice in a row. "Sort Key" and "Hash Join"
    // extend a value seen earlier, and "S" is a prefix of one, so comparing without regard to
    // length would give the wrong text.
    const QStringList types = {"Sort", "Sort Key", "Hash", "Hash Join",        "Seq Scan", "Limit",
                               "Sort", "S",        "Hash", "Seq Scan\\u0020x", "Sort",     "Sort"};
    // Differs from the list above in one entry, where the escaped space is decoded.
    const QStringList expected = {"Sort", "Sort Key", "Hash", "Hash Join",  "Seq Scan", "Limit",
                                  "Sort", "S",        "Hash", "Seq Scan x", "Sort",     "Sort"};
    QStringList children;
    for (const QString& type : types) {
        // Each text is used under two keys, so a mix-up between the values remembered for "Node
        // Type" and "Alias" can show as well.
        children << node(type, "\"Alias\": \"" + type + "\"");
    }
    const QString text = document(node("Append", {}, children.join(", ")));
    for (const ExplainResult& r :
         {ExplainParser::parse(text), ExplainParser::parse(text.toUtf8())}) {
        // Asserted before the loop, which indexes the children by the expected count.
        ASSERT_EQ(r.root.children.size(), size_t(expected.size()));
        for (qsizetype i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.root.children[size_t(i)].nodeType, expected[i]);
            EXPECT_EQ(r.root.children[size_t(i)].alias, expected[i]);
        }
    }
}
