// The table tab view's words and choices as tables: the placeholder over the grid, the
// error view's buttons and the questions' titles.

#include "Velto/table/TableBrowserViewTexts.h"

#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::TableBrowserViewTexts;

namespace {

using Status = PlaceholderInputs::Status;
using Kind = Placeholder::Kind;

// Baseline for the cases: a loaded page with no rows. What isn't set here keeps its default, and
// the expectations lean on those defaults: the unchanged baseline offers the import alone, while
// setting readOnly, or clearing takesImports, takes that offer away. A changed default therefore
// shifts many cases at once.
PlaceholderInputs loadedEmpty() {
    PlaceholderInputs in;
    in.status = Status::loaded;
    in.name = QStringLiteral("orders");
    return in;
}

} // namespace

TEST(TableBrowserViewTexts, PlaceholderFollowsThePageAndTheTable) {
    // Title, message and actions left as {} expect empty values. A null QString equals an empty
    // one in Qt, so these cases don't tell the two apart.
    struct Row {
        const char* name;
        PlaceholderInputs in;
        Kind kind;
        QString title;
        QString message;
        QList<EmptyAction> actions;
    };
    // Each call starts from a fresh baseline, so a case lists just its differences and can't leak
    // into the next one. The parameter is auto because every lambda passed in has its own type.
    auto with = [](auto change) {
        PlaceholderInputs in = loadedEmpty();
        change(in);
        return in;
    };
    const Row rows[] = {
        {"rows loaded", with([](auto& in) { in.loadedRows = 3; }), Kind::none, {}, {}, {}},
        {"an inserted row pending on an empty page",
         with([](auto& in) { in.hasChanges = true; }),
         Kind::none,
         {},
         {},
         {}},
        {"empty, editing allowed",
         with([](auto& in) { in.editingAllowed = true; }),
         Kind::empty,
         "No rows yet",
         "orders is empty. Add a row with Ctrl+I, or import a CSV file.",
         {EmptyAction::addRow, EmptyAction::importCSV}},
        // Redis keys offered an import that refused only after the mapping step.
        {"empty, editing allowed, an engine that takes no import",
         with([](auto& in) {
             // Two fields change together: editing keeps the Add Row button and its sentence, and
             // the missing import support drops both the button and the second half of the
             // message.
             in.editingAllowed = true;
             in.takesImports = false;
         }),
         Kind::empty,
         "No rows yet",
         "orders is empty. Add a row with Ctrl+I.",
         {EmptyAction::addRow}},
        {"empty, editing blocked, an engine that takes no import",
         with([](auto& in) { in.takesImports = false; }),
         Kind::empty,
         "No rows yet",
         "This table has no rows.",
         {}},
        {"empty table without a key on a writable session",
         loadedEmpty(),
         Kind::empty,
         "No rows yet",
         "orders is empty. Import a CSV file to fill it.",
         {EmptyAction::importCSV}},
        {"empty partitioned table, editing blocked",
         with([](auto& in) { in.kind = RelationKind::partitionedTable; }),
         Kind::empty,
         "No rows yet",
         "orders is empty. Import a CSV file to fill it.",
         {EmptyAction::importCSV}},
        {"empty table on a read-only session",
         with([](auto& in) { in.readOnly = true; }),
         Kind::empty,
         "No rows yet",
         "This table has no rows.",
         {}},
        {"empty view",
         with([](auto& in) { in.kind = RelationKind::view; }),
         Kind::empty,
         "No rows yet",
         "This view has no rows.",
         {}},
        {"empty materialized view",
         with([](auto& in) { in.kind = RelationKind::materializedView; }),
         Kind::empty,
         "No rows yet",
         "This materialized view has no rows.",
         {}},
        {"a filter matching nothing on the first page",
         with([](auto& in) {
             // Editing is allowed here to show that the filter takes precedence: an empty result
             // under a filter offers to clear it, not to add a row or import.
             in.hasActiveFilter = true;
             in.editingAllowed = true;
         }),
         Kind::empty,
         "No matching rows",
         "No rows in orders match the filter.",
         {EmptyAction::clearFilters}},
        {"the same on a later page: the offset wins",
         with([](auto& in) {
             // Both reasons for an empty page hold at once. With offset 100 the answer is the way
             // back to the previous page, and clearing the filter isn't offered.
             in.hasActiveFilter = true;
             in.offset = 100;
         }),
         Kind::empty,
         "No more rows",
         "That’s the end of orders.",
         {EmptyAction::previousPage}},
        {"loading an empty grid",
         with([](auto& in) { in.status = Status::loading; }),
         Kind::progress,
         {},
         {},
         {}},
        {"reloading a page with rows",
         with([](auto& in) {
             // Rows still on the page suppress the progress placeholder, so a reload doesn't cover
             // them. The case above, with no rows, gets it.
             in.status = Status::loading;
             in.loadedRows = 10;
         }),
         Kind::none,
         {},
         {},
         {}},
        {"idle", with([](auto& in) { in.status = Status::idle; }), Kind::none, {}, {}, {}},
        {"failed, rows kept",
         with([](auto& in) {
             // Unlike loading, a failure shows its placeholder even though 10 rows are still held.
             in.status = Status::failed;
             in.loadedRows = 10;
         }),
         Kind::error,
         {},
         {},
         {}},
    };
    for (const Row& row : rows) {
        // Adds the case's name to a failure message, since the expectations below share their
        // lines between all cases. They don't abort, so one run reports every case that differs.
        SCOPED_TRACE(row.name);
        const Placeholder p = placeholder(row.in);
        EXPECT_EQ(p.kind, row.kind);
        EXPECT_EQ(p.title, row.title);
        EXPECT_EQ(p.message, row.message);
        // List equality includes the order, so this also fixes the order of the actions: adding a
        // row comes before importing.
        EXPECT_EQ(p.actions, row.actions);
    }
}

TEST(TableBrowserViewTexts, SymbolsAndButtonTitles) {
    // One input is changed step by step and the changes add up, so the order of the steps matters.
    PlaceholderInputs in = loadedEmpty();
    EXPECT_EQ(placeholder(in).symbol, "tablecells");
    in.hasActiveFilter = true;
    EXPECT_EQ(placeholder(in).symbol, "line.3.horizontal.decrease");
    // The filter is still active here, so the third symbol also depends on the offset winning over
    // it. An offset of 1 is already enough.
    in.offset = 1;
    EXPECT_EQ(placeholder(in).symbol, "text.append");
    EXPECT_EQ(actionTitle(EmptyAction::previousPage), "Previous Page");
    EXPECT_EQ(actionTitle(EmptyAction::clearFilters), "Clear Filters");
    EXPECT_EQ(actionTitle(EmptyAction::addRow), "Add Row");
    // The title ends in the single ellipsis character; three full stops would not match.
    EXPECT_EQ(actionTitle(EmptyAction::importCSV), "Import CSV…");
}

TEST(TableBrowserViewTexts, ErrorViewButtons) {
    PGError aborted(PGError::Kind::server, "current transaction is aborted");
    // Only this error carries the state. The plain one below has none, so whatever a case with it
    // expects must come from the flags.
    aborted.sqlState = QStringLiteral("25P02");
    const PGError plain(PGError::Kind::server, "relation does not exist");
    struct Row {
        const char* name;
        PGError error;
        // These are in the argument order of errorActions and are filled by position in the rows;
        // swapping two of them would still compile.
        bool transactionFailed, inTransaction, refusal, hasSort, hasFilter;
        // Also by position. The first value is true for state 25P02 or a failed transaction. The
        // second needs an open transaction and no refusal as well: 25P02 with inTransaction gives
        // true, true, and adding refusal gives true, false. The last two are true in the case that
        // is both sorted and filtered.
        ErrorActions expected;
    };
    const Row rows[] = {
        {"25P02 inside the transaction",
         aborted,
         false,
         true,
         false,
         false,
         false,
         {true, true, false, false}},
        {"25P02 while a query runs in the window",
         aborted,
         false,
         true,
         true,
         false,
         false,
         {true, false, false, false}},
        {"25P02 with no transaction left",
         aborted,
         false,
         false,
         false,
         false,
         false,
         {true, false, false, false}},
        {"the session's transaction failed",
         plain,
         true,
         true,
         false,
         false,
         false,
         {true, true, false, false}},
        {"a plain failure", plain, false, false, false, false, false, {}},
        {"sorted and filtered", plain, false, false, false, true, true, {false, false, true, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorActions(row.error, row.transactionFailed, row.inTransaction, row.refusal,
                               row.hasSort, row.hasFilter),
                  row.expected);
    }
}

TEST(TableBrowserViewTexts, QuestionTitles) {
    // Only a count of 1 takes the singular; 0 is worded like 2.
    EXPECT_EQ(discardTitle(1), "Discard 1 unsaved change?");
    EXPECT_EQ(discardTitle(2), "Discard 2 unsaved changes?");
    EXPECT_EQ(discardTitle(0), "Discard 0 unsaved changes?");
    // Without a text of the caller's own, the message speaks of reloading; a given text, as in the
    // next check, comes back unchanged.
    EXPECT_EQ(discardMessage(std::nullopt),
              "This reloads the rows, so edits you haven’t committed would be lost.");
    EXPECT_EQ(discardMessage(QStringLiteral("Closing the tab would lose edits you haven’t "
                                            "committed.")),
              "Closing the tab would lose edits you haven’t committed.");
    EXPECT_EQ(productionCommitMessage("Shop", ConnectionEnvironment::production),
              "Shop is a production database.");
}
