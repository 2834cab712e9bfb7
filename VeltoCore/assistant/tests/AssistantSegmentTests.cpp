#include "VeltoCore/assistant/AssistantExchange.h"
#include "VeltoCore/assistant/AssistantSegment.h"
#include "VeltoCore/assistant/AssistantTask.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Segment = AssistantSegment;

Segment prose(const char* text) {
    return Segment{Segment::Prose{QString::fromUtf8(text)}};
}
Segment code(const char* language, const char* text, bool complete) {
    return Segment{Segment::Code{QString::fromUtf8(language), QString::fromUtf8(text), complete}};
}

TEST(AssistantSegment, ParsesProseAndFences) {
    struct Row {
        const char* name;
        const char* text;
        QList<Segment> segments;
    };
    const Row rows[] = {
        {"empty", "", {}},
        {"blank lines", "\n  \n\n", {}},
        {"prose, sql, prose",
         "Try this:\n```sql\nSELECT 1;\n```\nDone.",
         {prose("Try this:"), code("sql", "SELECT 1;", true), prose("Done.")}},
        {"cut after the sql",
         "Try this:\n```sql\nSELECT 1;",
         {prose("Try this:"), code("sql", "SELECT 1;", false)}},
        {"ends after an opening fence", "```sql", {code("sql", "", false)}},
        {"open then close at once", "```\n```", {code("", "", true)}},
        {"indented fence keeps inner indentation",
         "   ```sql\n  SELECT 1\n   ```",
         {code("sql", "  SELECT 1", true)}},
        {"tab before backticks is no fence", "\t```sql\nx", {prose("```sql\nx")}},
        {"capital tag with spaces", "```  SQL  \nx\n```", {code("sql", "x", true)}},
        {"a second tagged fence closes",
         "```sql\na\n```js\nb",
         {code("sql", "a", true), prose("b")}},
        {"backticks mid-line", "use ```sql here", {prose("use ```sql here")}},
        {"blank lines stay inside prose", "\n\nOne.\n\nTwo.\n\n", {prose("One.\n\nTwo.")}},
        {"closing fence ignores the rest",
         "```redis\nGET k\n``` trailing",
         {code("redis", "GET k", true)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Segment::parse(QString::fromUtf8(row.text)), row.segments);
    }
}

TEST(AssistantSegmentParser, EveryPrefixGivesWhatParseGives) {
    const QString answer = QStringLiteral(
        "The cause:\n\n  the column is text.\n```SQL \nSELECT 1;\n  -- note\n```\nThen\n"
        "\t```js\n   ```redis\nGET k\n``` done\r\nlast ```x");
    for (qsizetype step : {1, 2, 3, 7, 64}) {
        SCOPED_TRACE(step);
        AssistantSegmentParser parser;
        for (qsizetype at = 0; at < answer.size(); at += step) {
            parser.append(QStringView(answer).sliced(at, std::min(step, answer.size() - at)));
            ASSERT_EQ(parser.segments(), Segment::parse(parser.text())) << parser.text().size();
            ASSERT_EQ(parser.finished() + parser.open(), parser.segments());
        }
        EXPECT_EQ(parser.text(), answer);
    }
    EXPECT_EQ(AssistantSegmentParser().segments(), QList<Segment>{});
}

TEST(AssistantSegmentParser, OpenSegmentsKeptByAReaderStayAsTheyWere) {
    // The open text grows in place; a list a view still holds must not grow with it.
    AssistantSegmentParser parser;
    parser.append(u"Hi there");
    const QList<Segment> keptProse = parser.open();
    parser.append(u" again\n```sql\nSELECT");
    const QList<Segment> keptCode = parser.open();
    parser.append(u" 1;");
    EXPECT_EQ(keptProse, QList<Segment>{prose("Hi there")});
    EXPECT_EQ(keptCode, QList<Segment>{code("sql", "SELECT", false)});
    EXPECT_EQ(parser.open(), QList<Segment>{code("sql", "SELECT 1;", false)});
}

TEST(AssistantSegment, RunnableTags) {
    struct Row {
        const char* language;
        bool runnable;
    };
    const Row rows[] = {{"sql", true}, {"postgresql", true}, {"psql", true},
                        {"js", true},  {"mongosh", true},    {"redis", true},
                        {"", true},    {"python", false},    {"SQL", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.language);
        EXPECT_EQ(code(row.language, "x", false).isRunnable(), row.runnable);
    }
    EXPECT_FALSE(prose("x").isRunnable());
}

TEST(AssistantTask, MentionText) {
    const ErrorReport report(QStringLiteral("relation \"users\" does not exist"), std::nullopt,
                             std::nullopt, std::nullopt, QStringLiteral("42P01"), 15);
    struct Row {
        const char* name;
        AssistantTask task;
        QString text;
    };
    const Row rows[] = {
        {"ask",
         {AssistantTask::Ask{QStringLiteral("Who?"), std::nullopt}},
         QStringLiteral("Who? ")},
        {"ask with editor",
         {AssistantTask::Ask{QStringLiteral("Who?"), QStringLiteral("SELECT")}},
         QStringLiteral("Who? SELECT")},
        {"table",
         {AssistantTask::AskAboutTable{QStringLiteral("Q"), QStringLiteral("public.users"),
                                       std::nullopt}},
         QStringLiteral("Q public.users ")},
        {"fix",
         {AssistantTask::FixError{QStringLiteral("SELECT * FROM users"), report,
                                  QStringLiteral("n")}},
         QStringLiteral("SELECT * FROM users relation \"users\" does not exist n")},
        {"plan without note",
         {AssistantTask::ExplainPlan{QStringLiteral("S"), QStringLiteral("[]"),
                                     QStringLiteral("n")}},
         QStringLiteral("S []")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.task.mentionText(), row.text);
    }
    const AssistantTask a{AssistantTask::Ask{QStringLiteral("x"), std::nullopt}};
    const AssistantTask b{AssistantTask::Ask{QStringLiteral("x"), QString()}};
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
}

} // namespace
} // namespace velto
