// The texts and measures of the query tab's views, as tables.

#include "Velto/query/QueryViewTexts.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::QueryViewTexts;
using namespace std::chrono_literals;

namespace {

// A fixed locale, so the expected "12,345" does not depend on the settings of the machine that
// runs the tests.
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

} // namespace

// Three ranges: a fixed text below 1 ms, whole milliseconds below 1 s, then seconds with two
// decimals. 999 us must not round up to "1 ms", 12.5 ms goes up to 13 where rounding to even would
// give 12, and 61,234 ms stays in seconds as 61.23 with no step to minutes.
TEST(QueryViewTexts, Elapsed) {
    struct Row {
        const char* name;
        std::chrono::nanoseconds duration;
        const char* text;
    } rows[] = {
        {"zero", 0ns, "<1 ms"},
        {"just under a millisecond", 999us, "<1 ms"},
        {"one millisecond", 1ms, "1 ms"},
        {"rounds half up", 12500us, "13 ms"},
        {"just under a second", 999ms, "999 ms"},
        {"one second", 1s, "1.00 s"},
        {"two decimals", 61234ms, "61.23 s"},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure message. EXPECT checks do not stop the loop, so one run
        // can report several bad rows, and the name tells them apart.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(formatElapsed(row.duration), QString::fromUtf8(row.text));
    }
}

// The second number shows only from 2 on: (3, 2) gives "3.2", while 0 and 1 both give a plain "3".
TEST(QueryViewTexts, ChipNumbersAndMarks) {
    EXPECT_EQ(chipNumber(3, 1), "3");
    EXPECT_EQ(chipNumber(3, 0), "3");
    EXPECT_EQ(chipNumber(3, 2), "3.2");
    EXPECT_EQ(chipNumber(12, 3), "12.3");
    using Kind = StatementRun::Status::Kind;
    // One row for each of the six statuses that statusNames also spells out. The running row
    // expects an empty symbol name, because no still picture stands for it; a new status needs a
    // row here as well.
    struct Row {
        const char* name;
        Kind kind;
        StatusMark mark;
    } rows[] = {
        {"done", Kind::done, {"checkmark.circle.fill", MarkColour::green}},
        {"failed", Kind::failed, {"xmark.octagon.fill", MarkColour::red}},
        {"queued", Kind::queued, {"circle.dotted", MarkColour::tertiary}},
        {"running is a spinner", Kind::running, {QString(), MarkColour::system}},
        {"cancelled", Kind::cancelled, {"stop.circle.fill", MarkColour::orange}},
        {"skipped", Kind::skipped, {"minus.circle", MarkColour::tertiary}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(statusMark(row.kind), row.mark);
    }
}

TEST(QueryViewTexts, StripNeedsTwoVisibleRuns) {
    // Builds a run that differs from the others only in its hidden flag. The range {0, 8} spans
    // the eight characters of "SELECT 1".
    auto make = [](bool hidden) {
        auto run =
            std::make_shared<StatementRun>(1, "SELECT 1", TextRange{0, 8}, SQLDialect::postgres);
        run->setHidden(hidden);
        return run;
    };
    EXPECT_FALSE(showsRunStrip({}));
    EXPECT_FALSE(showsRunStrip({make(false)}));
    EXPECT_FALSE(showsRunStrip({make(false), make(true)})) << "a hidden run gets no chip";
    // Three runs with one hidden leave two visible, the smallest number that shows the strip. The
    // line above has two runs but only one visible, which shows that the count is taken after
    // hidden ones are dropped.
    EXPECT_TRUE(showsRunStrip({make(false), make(true), make(false)}));
    EXPECT_EQ(visibleRuns({make(true), make(false)}).size(), 1);
}

TEST(QueryViewTexts, EmptyResultsMessageByEngine) {
    EXPECT_TRUE(emptyResultsMessage(DatabaseEngine::redis).startsWith("Write Redis commands"));
    EXPECT_TRUE(emptyResultsMessage(DatabaseEngine::mongodb).startsWith("Write a mongosh"));
    // The four SQL engines share one text, compared whole, while the Redis and MongoDB texts above
    // are checked only by how they begin.
    for (DatabaseEngine engine : {DatabaseEngine::postgres, DatabaseEngine::mysql,
                                  DatabaseEngine::sqlite, DatabaseEngine::mssql}) {
        EXPECT_EQ(emptyResultsMessage(engine),
                  "Write SQL above, then Ctrl+Return runs the statement under the cursor and "
                  "Ctrl+Shift+Return runs "
                  "them all.");
    }
}

// The total is the kept rows plus the dropped ones: 100,000 + 150,000 gives "of 250,000". The flag
// in the expected text is true whenever the rows are not the whole answer, either because some
// were dropped or because the run was stopped. With both, the wording says "received", since
// 100,000 + 5 counts only what had arrived before the stop.
TEST(QueryViewTexts, CapsuleRowText) {
    struct Row {
        const char* name;
        int64_t rows, dropped;
        bool stopped;
        RowText text;
    } rows[] = {
        {"none", 0, 0, false, {"0 rows", false}},
        {"one", 1, 0, false, {"1 row", false}},
        {"grouped", 12345, 0, false, {"12,345 rows", false}},
        {"row cap", 100000, 150000, false, {"Showing first 100,000 of 250,000 rows", true}},
        {"one dropped", 1, 1, false, {"Showing first 1 of 2 rows", true}},
        // A stopped run's rows looked like the whole answer ("2,000 rows").
        {"stopped", 2000, 0, true, {"Stopped after 2,000 rows", true}},
        {"stopped after one", 1, 0, true, {"Stopped after 1 row", true}},
        {"stopped before rows", 0, 0, true, {"Stopped before any row arrived", true}},
        {"stopped past the cap",
         100000,
         5,
         true,
         {"Stopped: showing first 100,000 of 100,005 rows received", true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(capsuleRowText(row.rows, row.dropped, row.stopped, kEnglish), row.text);
    }
}

TEST(QueryViewTexts, ExportAllOnlyForReadingQueries) {
    using Kind = StatementClassification::Kind;
    struct Row {
        const char* name;
        Kind kind;
        const char* verb;
        bool offered;
    } rows[] = {
        {"select", Kind::query, "SELECT", true},
        {"with", Kind::query, "WITH", true},
        {"table", Kind::query, "TABLE", true},
        {"values", Kind::query, "VALUES", true},
        {"find", Kind::query, "FIND", true},
        {"show", Kind::query, "SHOW", false},
        {"pragma", Kind::query, "PRAGMA", false},
        {"explain", Kind::query, "EXPLAIN", false},
        {"insert returning", Kind::dataModification, "INSERT", false},
        {"lower case verb", Kind::query, "select", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bool offered = offersExportAll(StatementClassification::make(row.kind, row.verb));
        EXPECT_EQ(offered, row.offered);
        // The section title follows from the offer: with an export of all rows beside it, the
        // title has to say that this section covers just the rows on screen.
        EXPECT_EQ(saveSectionTitle(offered),
                  row.offered ? "Rows shown here" : "Save the rows shown");
    }
    // Compares the list as a whole, so a change in the order of the formats fails as well as a
    // change in their wording.
    EXPECT_EQ(copyFormatTitles(),
              (QStringList{"Tab-separated", "CSV", "JSON", "Markdown table", "INSERT statements"}));
}

// The index counts from 0 and the text from 1, so 1233 reads "1,234". Empty search text gives an
// empty summary whatever the other arguments hold, as the first row shows with 12 matches and an
// index. At 50,000 matches the count gets a "+", because the search stops counting there and the
// real number may be higher.
TEST(QueryViewTexts, FindSummary) {
    struct Row {
        const char* name;
        const char* text;
        int64_t matches;
        std::optional<int> index;
        const char* summary;
    } rows[] = {
        {"empty text", "", 12, 0, ""},
        {"no match", "zz", 0, std::nullopt, "No matches"},
        {"twelve, none current", "a", 12, std::nullopt, "12 matches"},
        {"one, none current", "a", 1, std::nullopt, "1 matches"},
        {"first of twelve", "a", 12, 0, "1 of 12"},
        {"grouped position", "a", 20000, 1233, "1,234 of 20,000"},
        {"at the limit", "a", 50000, std::nullopt, "50,000+ matches"},
        {"at the limit, positional", "a", 50000, 4, "5 of 50,000+"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(findSummary(row.text, row.matches, row.index, kEnglish), row.summary);
    }
}

// A dragged height wins over a stored one, and a stored one over the default of 260; the result is
// then held between the limits. At a height of 800 the largest top is 653, which leaves the
// results their 140 and 7 more. At 200 the two minimums do not fit together, and the top keeps its
// 100. Fractions such as 321.5 are not rounded.
TEST(QueryViewTexts, SplitHeights) {
    const SplitLimits limits; // 260, 100, 140
    struct Row {
        const char* name;
        double height;
        std::optional<double> dragged, stored;
        double shown;
    } rows[] = {
        {"nothing stored", 800, std::nullopt, std::nullopt, 260},
        {"stored too high", 800, std::nullopt, 1000, 653},
        {"stored too low", 800, std::nullopt, 50, 100},
        {"stored within", 800, std::nullopt, 321.5, 321.5},
        {"dragged wins over stored", 800, 400, 200, 400},
        {"not a number is ignored", 800, std::nullopt, std::numeric_limits<double>::quiet_NaN(),
         260},
        {"too low for both minimums", 200, std::nullopt, 150, 100},
    };
    // The not-a-number row needs a check of its own in the code under test: comparisons with NaN
    // are false, so limiting the value to a range would not reliably catch it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(shownTop(row.height, row.dragged, row.stored, limits), row.shown);
    }
    // The arguments are the full height, the top at the start of the drag and the distance moved.
    // 300 - 500 falls below the minimum and gives 100, 300 + 900 is cut to 653, and 300 + 12 stays
    // inside as 312.
    EXPECT_DOUBLE_EQ(draggedTop(800, 300, -500, limits), 100) << "stops at the smallest top";
    EXPECT_DOUBLE_EQ(draggedTop(800, 300, 900, limits), 653) << "results keep 140";
    EXPECT_DOUBLE_EQ(draggedTop(800, 300, 12, limits), 312);
}

// The dialect decides first: Redis and MongoDB text passes through unchanged. For SQL, a semicolon
// followed by a space still counts as an ending, and that space is kept. Empty text stays empty
// and does not become a lone ";".
TEST(QueryViewTexts, HistoryInsertAddsSemicolonOnlyForSQLThatLacksOne) {
    // It used to add ";" to every entry: Redis keys and MongoDB text broke, and a statement
    // that already ended with one came back with two.
    struct Row {
        const char* name;
        const char* sql;
        SQLDialect dialect;
        const char* inserted;
    } rows[] = {
        {"postgres without", "SELECT 1", SQLDialect::postgres, "SELECT 1;"},
        {"postgres with", "SELECT 1;", SQLDialect::postgres, "SELECT 1;"},
        {"with trailing space", "SELECT 1; ", SQLDialect::postgres, "SELECT 1; "},
        {"sqlite", "PRAGMA user_version", SQLDialect::sqlite, "PRAGMA user_version;"},
        {"mysql", "SHOW TABLES", SQLDialect::mysql, "SHOW TABLES;"},
        {"mssql", "SELECT 1", SQLDialect::mssql, "SELECT 1;"},
        {"redis", "GET user:1", SQLDialect::redis, "GET user:1"},
        {"mongodb", "db.users.find({})", SQLDialect::mongodb, "db.users.find({})"},
        {"empty", "", SQLDialect::postgres, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(historyInsertText(row.sql, row.dialect), row.inserted);
    }
    // An empty editor takes the entry as it is; otherwise a blank line parts it from the text
    // already there.
    EXPECT_EQ(editorTextAfterInsert("", "SELECT 1;"), "SELECT 1;");
    EXPECT_EQ(editorTextAfterInsert("SELECT 0;", "SELECT 1;"), "SELECT 0;\n\nSELECT 1;");
}

TEST(QueryViewTexts, HistoryRowsAndEmptyState) {
    // No count and a count of zero are different: the first shows nothing, the second says "0
    // rows".
    EXPECT_EQ(historyRowsText(std::nullopt, kEnglish), "");
    EXPECT_EQ(historyRowsText(0, kEnglish), "· 0 rows");
    EXPECT_EQ(historyRowsText(1, kEnglish), "· 1 row");
    EXPECT_EQ(historyRowsText(1234, kEnglish), "· 1,234 rows");
    EXPECT_EQ(historyEmptyState("").title, "No history yet");
    EXPECT_EQ(historyEmptyState("").symbol, "clock");
    // The search text is not trimmed before the test for emptiness, so two spaces lead to the "No
    // matches" state and not to "No history yet".
    const EmptyState spaces = historyEmptyState("  ");
    EXPECT_EQ(spaces.title, "No matches") << "spaces count as a search";
    EXPECT_EQ(historyEmptyState("orders").message, "Nothing you’ve run matches “orders”.");
}

TEST(QueryViewTexts, DialogTitles) {
    EXPECT_EQ(discardTitle(1), "Discard 1 unsaved change to the results?");
    EXPECT_EQ(discardTitle(3), "Discard 3 unsaved changes to the results?");
    EXPECT_EQ(closeSaveTitle("Orders"), "Save changes to “Orders”?");
    // The message depends on where the query came from: nowhere yet, a file or a saved query. Only
    // the ending differs in what is checked here, so a new kind of source needs a wording of its
    // own.
    EXPECT_EQ(closeSaveMessage(std::nullopt),
              "Your changes are kept as a draft either way, but the query won’t have them.");
    EXPECT_TRUE(
        closeSaveMessage(QuerySource::file(QUrl("file:///tmp/a.sql"))).contains("the file won’t"));
    EXPECT_TRUE(closeSaveMessage(QuerySource::saved(QUuid::createUuid()))
                    .contains("the saved query won’t"));
    // Redis and MongoDB had titles of their own in place of the question's one title.
    EXPECT_EQ(destructiveTitle("Shop"), "Run destructive SQL on Shop?");
    EXPECT_EQ(destructiveTitle("Cache"), "Run destructive SQL on Cache?");
    EXPECT_EQ(productionCommitTitle(1, ConnectionEnvironment::production),
              "Commit 1 change to PRODUCTION?");
    EXPECT_EQ(productionCommitTitle(3, ConnectionEnvironment::production),
              "Commit 3 changes to PRODUCTION?");
    // This title takes no locale, so 12345 has no grouping comma, unlike the row counts in the
    // results.
    EXPECT_EQ(productionCommitTitle(12345, ConnectionEnvironment::production),
              "Commit 12345 changes to PRODUCTION?")
        << "plain digits";
    EXPECT_EQ(productionCommitButton(ConnectionEnvironment::production), "Commit to Production");
    EXPECT_EQ(productionCommitMessage("Shop"), "These changes will be written to Shop.");
}

// Asking needs both a production connection and a commit framed as its own transaction. The
// production rows vary only the framing and the last two vary only the environment, so each
// condition is seen to fail alone.
TEST(QueryViewTexts, OnlyAProductionCommitInATransactionOfItsOwnAsksFirst) {
    struct Row {
        const char* name;
        ConnectionEnvironment environment;
        CommitFraming indicator;
        bool asks;
    } rows[] = {
        {"production, nothing open", ConnectionEnvironment::production, CommitFraming::transaction,
         true},
        {"production, open transaction", ConnectionEnvironment::production,
         CommitFraming::savepoint, false},
        {"production, manual commit", ConnectionEnvironment::production,
         CommitFraming::openTransaction, false},
        {"staging", ConnectionEnvironment::staging, CommitFraming::transaction, false},
        {"no tag", ConnectionEnvironment::none, CommitFraming::transaction, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(asksBeforeCommitting(row.environment, row.indicator), row.asks);
    }
}

// The title is the server's command tag, or "Done" when the tag is empty or there is no command.
// The affected text needs a count and a statement that is not a query: "SELECT 3" carries the
// count 3 and still gets none. An empty tag does not hide the count, as the second row shows.
TEST(QueryViewTexts, ResultCards) {
    using Kind = StatementClassification::Kind;
    const auto update = StatementClassification::make(Kind::dataModification, "UPDATE");
    const auto select = StatementClassification::make(Kind::query, "SELECT");
    // The affected text is built from the count and not from the verb, so the DELETE row can reuse
    // the UPDATE classification.
    struct Row {
        const char* name;
        std::optional<PGCommandResult> command;
        StatementClassification classification;
        const char* title;
        std::optional<QString> affected;
    } rows[] = {
        {"no command", std::nullopt, update, "Done", std::nullopt},
        {"empty tag", PGCommandResult{"", 2}, update, "Done", QString("2 rows affected")},
        {"one row", PGCommandResult{"UPDATE 1", 1}, update, "UPDATE 1", QString("1 row affected")},
        {"grouped", PGCommandResult{"DELETE 1234", 1234}, update, "DELETE 1234",
         QString("1,234 rows affected")},
        {"no count", PGCommandResult{"UPDATE", std::nullopt}, update, "UPDATE", std::nullopt},
        {"a query never", PGCommandResult{"SELECT 3", 3}, select, "SELECT 3", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(commandTitle(row.command), row.title);
        EXPECT_EQ(affectedText(row.command, row.classification, kEnglish), row.affected);
    }
    EXPECT_EQ(errorLocationTitle(2, 1), "Line 2, column 1");
    // Line numbers are written without grouping: 12000 and not 12,000.
    EXPECT_EQ(errorLocationTitle(12000, 3), "Line 12000, column 3");
    // The match is exact, in case and in language, so a translated severity such as "WARNUNG" is
    // not taken for a warning.
    EXPECT_TRUE(isWarningSeverity("WARNING"));
    EXPECT_FALSE(isWarningSeverity("warning"));
    EXPECT_FALSE(isWarningSeverity("WARNUNG"));
    EXPECT_FALSE(isWarningSeverity("NOTICE"));
}

// A title of the form "Query 3", like the default one that makeTab gives, is treated as no name,
// and the field starts empty. "Query" without a number counts as a name and is kept.
TEST(QueryViewTexts, SaveSheetName) {
    EXPECT_EQ(initialSaveName("Query 3"), "");
    EXPECT_EQ(initialSaveName("Monthly revenue"), "Monthly revenue");
    EXPECT_EQ(initialSaveName("Query"), "Query");
    EXPECT_FALSE(canSaveName(""));
    EXPECT_FALSE(canSaveName(" \t "));
    EXPECT_TRUE(canSaveName(" a "));
    EXPECT_TRUE(canSaveName("\n")) << "only spaces and tabs are trimmed here";
}

// Zero rows share the title for one row, and zero cells the title for one cell, so a count appears
// only from two on. Setting several cells to NULL uses the plural without a number.
TEST(QueryViewTexts, CopyItemTitles) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    struct Row {
        const char* name;
        QString text;
        QString expected;
    };
    // The rows call different functions, so each title is computed while the table is built and
    // the loop below only compares two strings.
    const Row rows[] = {
        {"no rows", copyRowsTitle(0, english), "Copy Row"},
        {"one row", copyRowsTitle(1, english), "Copy Row"},
        {"two rows", copyRowsTitle(2, english), "Copy 2 Rows"},
        {"grouped rows", copyRowsTitle(12345, english), "Copy 12,345 Rows"},
        {"cells", copyCellsTitle(6, english), "Copy 6 Cells"},
        {"grouped cells", copyCellsTitle(100000, english), "Copy 100,000 Cells"},
        {"column", copyColumnTitle("name"), QString::fromUtf8("Copy Column “name”")},
        {"one NULL", setNullTitle(1), "Set to NULL"},
        {"no cells listed: the clicked one", setNullTitle(0), "Set to NULL"},
        {"several NULLs", setNullTitle(2), "Set Cells to NULL"},
        {"delete one row", deleteRowsTitle(1, english), "Delete Row"},
        {"delete grouped rows", deleteRowsTitle(1234, english), "Delete 1,234 Rows"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
    }
}

// A stopped query without columns said "Cancelled" while a stopped query with them says
// "Stopped before any row arrived"; other statements keep "Cancelled".
TEST(QueryViewTexts, AStoppedRunWithoutColumns) {
    // The fields are set directly, so the test rests on kind and verb alone and parses no
    // statement.
    StatementClassification query;
    query.kind = StatementClassification::Kind::query;
    query.verb = QStringLiteral("FIND");
    // Title, symbol and message are compared together. Both states share the "stop" symbol, so the
    // wording is what tells a stopped query from another stopped statement.
    EXPECT_EQ(cancelledState(query),
              (EmptyState{QStringLiteral("Stopped before any row arrived"), QStringLiteral("stop"),
                          QStringLiteral("The query stopped before the server sent a row.")}));
    StatementClassification update;
    update.kind = StatementClassification::Kind::dataModification;
    update.verb = QStringLiteral("UPDATE");
    EXPECT_EQ(cancelledState(update),
              (EmptyState{QStringLiteral("Cancelled"), QStringLiteral("stop"),
                          QStringLiteral("The server stopped the query.")}));
}
