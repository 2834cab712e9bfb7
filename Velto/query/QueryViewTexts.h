#pragma once

// The words, numbers and measures the query tab's views show, worked out apart from the
// widgets so they can be tested as tables: run chips, the results' empty state, the status
// capsule, the find bar, the split height, history insertion and the dialogs' titles.
// Pure functions; counts use the given locale's digit grouping.

#include "Velto/query/QuerySource.h"
#include "Velto/query/StatementRun.h"

#include "VeltoCore/changes/CommitFraming.h"
#include "VeltoCore/connections/ConnectionEnvironment.h"
#include "VeltoCore/connections/DatabaseEngine.h"
#include "VeltoCore/valuetext/ValueFormatting.h"
#include "sql/SQLDialect.h"
#include "sql/analysis/StatementClassification.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

namespace velto::QueryViewTexts {

/// "<1 ms", whole milliseconds + " ms" under a second, else "%.2f s"; the assistant below
/// this area shows durations the same way, so the rule lives with the value texts.
using ValueFormatting::formatElapsed;
/// A count with the locale's grouping.
QString count(int64_t n, const QLocale& locale = QLocale());
/// The running view's line: "Running… 1.20 s", or, while another tab's statement holds the
/// connection, which tab it waits for (until it is stopped, when that one listens).
QString runningText(const std::optional<StatementRun::Waiting>& waiting,
                    std::chrono::nanoseconds elapsed);

// ---- Run chips ----
/// "3" for the first result of statement 3, "3.2" for its second.
QString chipNumber(int64_t index, int64_t part);
/// How a chip marks a status; running is a spinner, so it has no symbol.
enum class MarkColour { green, red, tertiary, system, orange };
struct StatusMark {
    QString symbol; ///< empty for running (a spinner)
    MarkColour colour = MarkColour::system;
    bool operator==(const StatusMark&) const = default;
};
StatusMark statusMark(StatementRun::Status::Kind kind);
/// The runs that get a chip: not hidden, in list order.
QList<StatementRunRef> visibleRuns(const QList<StatementRunRef>& runs);
/// The strip shows from two visible runs on.
bool showsRunStrip(const QList<StatementRunRef>& runs);
/// The message of "No results yet" for a connection's engine.
QString emptyResultsMessage(DatabaseEngine engine);

// ---- Status capsule ----
struct RowText {
    QString text;
    bool warning = false; ///< the orange form: rows left out, or a run that was stopped
    bool operator==(const RowText&) const = default;
};
/// `stopped`: the run was stopped before it ended, so the rows it holds are only those
/// received by then, and the text says so.
RowText capsuleRowText(int64_t rowCount, int64_t droppedRows, bool stopped = false,
                       const QLocale& locale = QLocale());
/// "Export All Rows…" only for reading queries: kind query and verb SELECT, WITH, TABLE,
/// VALUES or FIND.
bool offersExportAll(const StatementClassification& classification);
/// "Rows shown here" under the export-all block, else "Save the rows shown".
QString saveSectionTitle(bool offersExportAll);
/// The five copy formats' titles, in their fixed order.
QStringList copyFormatTitles();
/// "Copy Row" for fewer than two rows, else "Copy " + count + " Rows".
QString copyRowsTitle(int64_t rows, const QLocale& locale = QLocale());
/// "Copy " + count + " Cells".
QString copyCellsTitle(int64_t cells, const QLocale& locale = QLocale());
/// "Set to NULL" for fewer than two cells, else "Set Cells to NULL".
QString setNullTitle(int64_t cells);
/// "Delete Row" for fewer than two rows, else "Delete " + count + " Rows".
QString deleteRowsTitle(int64_t rows, const QLocale& locale = QLocale());
/// "Copy Column “name”".
QString copyColumnTitle(const QString& name);
/// "Cells from " + quoted name + " can be edited here; Ctrl+S commits them".
QString editableNoteTooltip(const QString& quotedName);

// ---- Find bar ----
/// "", "No matches", "12 matches", "1 of 12"; 50,000 and more read "50,000+".
QString findSummary(const QString& findText, int64_t matchCount, std::optional<int> findIndex,
                    const QLocale& locale = QLocale());

// ---- Split ----
/// The handle band between editor and results.
constexpr double kHandleBand = 7;
struct SplitLimits {
    double defaultTop = 260;
    double minTop = 100;
    double minBottom = 140;
};
/// H − minBottom − band, never below minTop.
double largestTop(double height, const SplitLimits& limits);
/// The top height shown: the dragged height, else the stored one, else the default,
/// clamped between minTop and largestTop.
double shownTop(double height, std::optional<double> dragged, std::optional<double> stored,
                const SplitLimits& limits);
/// The top height during a drag: start + distance (down positive), clamped the same way.
double draggedTop(double height, double dragStart, double distance, const SplitLimits& limits);

// ---- History ----
/// The text a history entry brings back: ";" added for SQL dialects when the text does not
/// already end with one (after trailing white space); Redis and MongoDB text unchanged.
QString historyInsertText(const QString& sql, SQLDialect dialect);
/// The editor text after inserting: `insert` alone into an empty editor, else the text, one
/// empty line, and `insert`.
QString editorTextAfterInsert(const QString& current, const QString& insert);
/// "· 1 row", "· 0 rows", "· 1,234 rows"; empty without a count.
QString historyRowsText(std::optional<int64_t> rows, const QLocale& locale = QLocale());
struct EmptyState {
    QString title;
    QString symbol;
    QString message;
    bool operator==(const EmptyState&) const = default;
};
/// "No history yet" for an empty search, else "No matches" (spaces count as a search).
EmptyState historyEmptyState(const QString& search);
/// A stopped run that received no columns: a query says what a stopped grid's capsule says
/// ("Stopped before any row arrived"), on every engine; any other statement "Cancelled".
EmptyState cancelledState(const StatementClassification& classification);

// ---- Dialogs ----
/// "Discard 1 unsaved change to the results?", "Discard 3 unsaved changes …".
QString discardTitle(int64_t changes);
/// "Save changes to “title”?"
QString closeSaveTitle(const QString& title);
/// "… the file/saved query/query won’t have them."
QString closeSaveMessage(const std::optional<QuerySource>& source);
/// "Run destructive SQL on " + name + "?", whatever the engine.
QString destructiveTitle(const QString& displayName);
/// "Commit 1 change to PRODUCTION?"; the count in plain digits.
QString productionCommitTitle(int64_t changes, ConnectionEnvironment environment);
/// "These changes will be written to " + name + "."
QString productionCommitMessage(const QString& displayName);
/// "Commit to Production".
QString productionCommitButton(ConnectionEnvironment environment);
/// A commit of result edits asks first on a production connection when it would run in a
/// transaction of its own (no open transaction, manual commit off); never elsewhere.
bool asksBeforeCommitting(ConnectionEnvironment environment, CommitFraming indicator);

// ---- Result cards ----
/// The command tag, or "Done" without a command or with an empty tag.
QString commandTitle(const std::optional<PGCommandResult>& command);
/// "1 row affected", "1,234 rows affected" for data modifications with a count; else none.
std::optional<QString> affectedText(const std::optional<PGCommandResult>& command,
                                    const StatementClassification& classification,
                                    const QLocale& locale = QLocale());
/// "Line 2, column 1", plain digits.
QString errorLocationTitle(int64_t line, int64_t column);
/// Only the exact severity "WARNING" is drawn orange.
bool isWarningSeverity(const QString& severity);

// ---- Save sheet ----
/// Empty for the default titles ("Query …"), else the title.
QString initialSaveName(const QString& title);
/// A name of only spaces and tabs (line breaks do count) cannot be saved.
bool canSaveName(const QString& name);

} // namespace velto::QueryViewTexts
