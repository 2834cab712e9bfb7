#pragma once

// The model of one query tab: its SQL editor controller, the statement runs of the last
// execution, the pending questions (discard edited results, parameter values, destructive
// statements), find in results, the grid's focus and selection, and the tab's source and
// saved text. A QObject on the main thread; every observable field has a getter and a
// change signal named after it, and a write of an equal value is stored silently (actions
// and questions notify on every write).
//
// Hazards: every task and stored action holds the model through a QPointer and ends
// quietly once the tab is gone. One run task at a time: the commands that start runs do
// nothing while isRunning is true. A list started exclusively runs every statement on
// the primary's held connection, so nothing else of the window interleaves; a statement
// of that list must never go through the session's own primary (it would wait for the
// turn the list holds).

#include "Velto/assistant/AssistantModel.h"
#include "Velto/query/InspectorSource.h"
#include "Velto/query/QuerySource.h"
#include "Velto/query/StatementRun.h"

#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SnapshotWork.h"
#include "VeltoUI/grid/GridFocusRequest.h"
#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"
#include "VeltoUI/grid/GridSelection.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tablequery/RowLink.h"
#include "sql/analysis/QueryParameters.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

class QThread;

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velto {

class TransferJob;

/// A pending request for the values of a query's placeholders.
struct ParameterRequest {
    QUuid id;
    QList<QueryParameters::Placeholder> placeholders; ///< in the order to ask
    /// Binds the values (key → text, none for NULL) and goes on; held weakly.
    std::function<void(const QueryParameters::Values&)> proceed;
};

class QueryEditorModel : public QObject, public InspectorSource, public AssistantQueryTab {
    Q_OBJECT
public:
    /// The results that move from one tab model to another: shared runs, not copies.
    struct Results {
        QList<StatementRunRef> runs;
        std::optional<QUuid> selectedRunID;
        std::optional<QString> executedText;
    };
    /// Destructive statements waiting for the user's confirmation.
    struct PendingConfirmation {
        QStringList reasons;
        std::function<void()> proceed;
    };
    /// One statement to record in the query history.
    struct HistoryEntry {
        QUuid profileID;
        QString sql; ///< redacted and trimmed; never empty
        bool succeeded = false;
        std::optional<int64_t> rows;
        SQLDialect dialect = SQLDialect::postgres; ///< the run's own
        bool operator==(const HistoryEntry&) const = default;
    };
    /// Rows of a run waiting to be saved: the view asks for the file, then calls
    /// writeResults, and clears the field on every answer.
    struct PendingResultsSave {
        StatementRunRef run;
        CopyFormat format;
        QString fileName; ///< proposed in the save panel
    };
    /// Where a failed run's error stands in the editor text.
    struct ErrorLocation {
        int64_t line = 1;   ///< from 1
        int64_t column = 1; ///< from 1, in characters
        TextRange range;    ///< empty, at the error's UTF-16 offset
        bool operator==(const ErrorLocation&) const = default;
    };

    /// Find stops collecting at this many matches.
    static constexpr int kFindMatchLimit = 50000;
    /// SQL Server batches repeat at most this often.
    static constexpr int kMaxBatchRepeats = 1000;

    QueryEditorModel(QUuid id, std::shared_ptr<DatabaseSession> session, QString title,
                     QString text, QObject* parent = nullptr);
    ~QueryEditorModel() override;

    // ---- Fixed ----
    const QUuid& id() const { return m_id; }
    std::shared_ptr<DatabaseSession> session() const override { return m_session; }
    SQLEditorController& editor() override { return *m_editor; }
    const SQLEditorController& editor() const { return *m_editor; }
    /// The dialect of the session profile's engine (postgres without one).
    SQLDialect dialect() const;

    // ---- Observable ----
    const QString& title() const { return m_title; }
    void setTitle(QString title);
    const QList<StatementRunRef>& runs() const { return m_runs; }
    const std::optional<QUuid>& selectedRunID() const { return m_selectedRunID; }
    /// Notifies on change; while the find bar is shown the marks move to the new run.
    void setSelectedRunID(std::optional<QUuid> id);
    /// The run with selectedRunID, else the last run; none without runs.
    StatementRunRef selectedRun() const;
    bool isRunning() const { return m_isRunning; }
    bool showHistory() const { return m_showHistory; }
    void setShowHistory(bool shown);
    const std::optional<PendingConfirmation>& pendingConfirmation() const {
        return m_pendingConfirmation;
    }
    /// Always notifies; none once answered.
    void setPendingConfirmation(std::optional<PendingConfirmation> confirmation);
    /// The grid's focused cell, stored as the grid reports it; focused() gives it only
    /// while it lies inside the shown run's result (and the run shows no plan).
    void setFocused(std::optional<GridPosition> position);
    const GridIndexSet& selectedRows() const { return m_selectedRows; }
    void setSelectedRows(GridIndexSet rows);
    const GridSelection& gridSelection() const { return m_gridSelection; }
    void setGridSelection(GridSelection selection);
    const std::optional<GridFocusRequest>& requestedFocus() const { return m_requestedFocus; }
    void setRequestedFocus(std::optional<GridFocusRequest> request);
    const QueryParameters::Values& parameterValues() const { return m_parameterValues; }
    const std::optional<ParameterRequest>& parameterRequest() const { return m_parameterRequest; }
    /// Always notifies; the sheet sets none when it closes.
    void setParameterRequest(std::optional<ParameterRequest> request);
    const std::optional<QuerySource>& source() const { return m_source; }
    void setSource(std::optional<QuerySource> source);
    const std::optional<QString>& savedText() const { return m_savedText; }
    void setSavedText(std::optional<QString> text);
    int64_t textRevision() const { return m_textRevision; }
    bool showSaveAs() const { return m_showSaveAs; }
    void setShowSaveAs(bool shown);
    const std::function<void()>& pendingCloseSave() const { return m_pendingCloseSave; }
    void setPendingCloseSave(std::function<void()> action);
    const std::optional<QString>& saveError() const { return m_saveError; }
    void setSaveError(std::optional<QString> message);
    const std::optional<QString>& executedText() const { return m_executedText; }
    const std::function<void()>& pendingResultDiscard() const { return m_pendingResultDiscard; }
    void setPendingResultDiscard(std::function<void()> action);
    const std::optional<PendingResultsSave>& pendingResultsSave() const {
        return m_pendingResultsSave;
    }
    /// Always notifies; none once the panel closed.
    void setPendingResultsSave(std::optional<PendingResultsSave> save);
    /// The run whose rows the export sheet writes again from the server.
    const StatementRunRef& exportingRun() const { return m_exportingRun; }
    void setExportingRun(StatementRunRef run);
    /// For a statement with several results: its newest part, by the id of its first run.
    const QHash<QUuid, StatementRunRef>& latestPart() const { return m_latestPart; }
    /// Finishes when the last run task started has ended (ready when none ever ran).
    QFuture<void> runTask() const { return m_runTask; }

    // Find.
    bool showsFind() const { return m_showsFind; }
    void setShowsFind(bool shown);
    const QString& findText() const { return m_findText; }
    /// A different text searches again after a short pause.
    void setFindText(QString text);
    const QList<GridPosition>& findMatches() const { return m_findMatches; }
    const std::optional<int>& findIndex() const { return m_findIndex; }
    int64_t findFocusRequest() const { return m_findFocusRequest; }
    /// Finishes when the latest search has been applied or dropped.
    QFuture<void> findTask() const { return m_findTask; }

    /// The tab's assistant, made with the tab.
    AssistantModel& assistant() const { return *m_assistant; }
    /// Opens the assistant on a failed run: its statement, its redacted error, where it
    /// stands in the editor and the editor's text there now.
    void askAssistantAboutError(const StatementRun& run);
    /// Opens the assistant on a plan run: its statement and the plan's JSON.
    void askAssistantAboutPlan(const StatementRun& run);

    // ---- Hooks the workspace installs; each holds the workspace weakly ----
    std::function<void()> onDraftChange;
    std::function<void()> showInspector;
    /// Opens a table tab on the link's relation, filtered to the linked rows.
    std::function<void(const RowLink&)> openRows;
    std::function<std::optional<QString>()> currentSchema;
    /// The database the window names where a run moved the session from the profile's
    /// (MongoDB's `use`); none while it is the profile's.
    std::function<std::optional<QString>()> sessionDatabase;
    /// Where unqualified names go in the window's session where that differs from the
    /// catalog's path (a session search path, a `USE`); none where the catalog's holds.
    std::function<std::optional<QStringList>()> sessionNamePath;
    std::function<void(int32_t)> showSession;
    /// Records a finished visible statement in the query history, without waiting.
    std::function<void(const HistoryEntry&)> recordHistory;
    /// The user used a feature a tip teaches ("ExplainTip", "HistoryTip", "ReviewTip").
    std::function<void(const char*)> tipActedOn;

    // ---- Commands ----
    /// Run All (true) or Run Statement (false): the statements at the caret or in the
    /// selection. Nothing while running or when no statement is found. A text too long to
    /// split (the lexer's limit) runs nothing and shows the refusal as one failed run.
    void run(bool all) override;
    /// Explain (false) or Explain Analyze (true) of the statement at the caret or the
    /// first of the selection, in the way of the session's engine.
    void explain(bool analyse);
    /// Cancels the running statement on the server and stops the run task: no later
    /// statement of the list starts (clean-up runs still do).
    void stop();
    /// Ends cell editing in the result grids and answers whether no edited result stands
    /// in the way; otherwise parks `repeat` in pendingResultDiscard.
    bool confirmDiscardingEditedResults(std::function<void()> repeat);
    /// The Discard answer: drops the edits and carries out the parked action.
    void discardResultEditsAndContinue();
    /// Starts the task that executes `runs` in order; `exclusive` holds the primary's
    /// section for the whole list. Callers make sure nothing runs.
    void startRuns(QList<StatementRunRef> runs, bool exclusive);
    /// Runs one statement of the list again in place (after its result's edits were
    /// committed).
    void rerun(const StatementRunRef& run);

    /// Reformats the whole editor text for the dialect (SQL engines only), as one
    /// undoable edit. A text too long to lex is left alone and the refusal shown as run().
    void formatSQL();
    /// Moves the result grid's focus to row `n` (from 1) of the shown result.
    void goToRow(int64_t n);

    // Find.
    void showFind();
    void hideFind();
    /// Steps to the next (or previous) match and asks the grid to focus it.
    void findNext(bool backwards);
    /// Searches the shown run again; without `immediately` after a 150 ms pause.
    void refreshFind(bool immediately);

    // Saving.
    /// Writes the text back to the source; without one, or when its saved query was
    /// deleted meanwhile, sets showSaveAs instead. The future holds whether the text was
    /// saved; a file's write finishes later (see writeToFile), and so does a saved query's,
    /// although the text counts as saved at once.
    QFuture<bool> save();
    /// Saves the text as a new saved query (the name trimmed, the title when blank, made
    /// unique) and makes it the source at once; its file is written on a pool thread. A
    /// failed write sets saveError and leaves the text unsaved (the query stays listed).
    void saveAsSavedQuery(const QString& name);
    /// The name a save panel proposes: the title (through FileNames::safeFileName), with
    /// ".sql" unless it already ends so.
    QString proposedFileName() const;
    /// Writes the text to the file atomically on a writer thread, one file save after
    /// another (the main thread never creates, renames or syncs the file, nor makes the whole
    /// text: the writer joins the editor's snapshot and encodes it). Once written, the
    /// file becomes the source, the title the file name and the text written the saved text;
    /// a failure sets saveError and changes nothing else. The future finishes after that, on
    /// the main thread, with whether it was written; it is cancelled when the model goes
    /// first (the file is still written).
    QFuture<bool> writeToFile(const QString& path);
    /// Whether the text differs from what the source holds; false without a source. Asked on
    /// every key and tab switch: it compares the editor's pieces with the saved text and costs
    /// what the edits since touched, never a copy of the text.
    bool hasUnsavedChanges() const;

    /// The extension of a saved results file: tsv, csv, json, md, sql.
    static QString resultsFileExtension(CopyFormat format);
    /// The title (through FileNames::safeFileName), " results." and the format's extension.
    QString resultsFileName(CopyFormat format) const;
    /// Asks where to save the rows the run holds (pendingResultsSave); nothing is written
    /// until the view answers with writeResults.
    void saveResults(StatementRunRef run, CopyFormat format);
    /// Writes every row the run holds now, in the grid's order, as formattedRows in UTF-8 to a
    /// temporary file beside `path` renamed over it (formatted on the writer thread from a
    /// snapshot of the rows), so a failed save leaves no partial file
    /// and any earlier file as it was. The file is written on writeToFile's writer thread,
    /// after the saves asked before; a failure sets saveError and changes nothing else. The
    /// future finishes after that, on the main thread, with whether it was written.
    /// MongoDB's JSON of a query is the exception: its rows hold the grid's text only, so the
    /// statement runs again through the export (each document whole and typed, in the
    /// server's order, every document of the result) and the future holds true at once;
    /// savingResults holds that run, and its failure sets saveError.
    QFuture<bool> writeResults(const StatementRun& run, CopyFormat format, const QString& path);
    /// The export run of a MongoDB JSON save, while it runs and after; none before one.
    const TransferJob* savingResults() const { return m_savingResults; }

    // Results.
    /// Takes the results out of the tab; none while running or without runs.
    std::optional<Results> resultsSnapshot();
    /// Puts results moved from another tab into this one; they become editable against
    /// this tab's session.
    void adoptResults(Results results);
    /// Gives every finished, visible run without an editor a result editor when its result
    /// maps to one table (the workspace calls it whenever the catalog loads). Each editor's
    /// onCommitted re-runs its statement in place.
    void attachResultEditors();
    /// The rows changed in the result editors of all runs.
    int64_t editedResultRows() const;

    // Error location.
    /// The editor offset of a server error's position, while the editor still holds the
    /// text that ran.
    std::optional<qsizetype> errorOffset(const PGError& error, const StatementRun& run) const;
    /// Line, column and range of a failed run's error.
    std::optional<ErrorLocation> errorLocation(const StatementRun& run) const;

    /// Lower-cased identifiers of the editor text (none past 100,000 UTF-16 units), made once
    /// per text: a text past SnapshotWork::atOnceLimit is lexed on a worker from the editor's
    /// pieces, and until its words are in this gives the last ones made (they only rank the
    /// completion list: the next completing key ranks with the new ones).
    QSet<QString> documentWords();
    /// The database whose catalog entries MongoDB and Redis completion offer. MongoDB: the
    /// connected session's database, else the profile's. Redis: the catalog's first search
    /// path entry (the current keyspace), else "db0". Empty for the SQL engines.
    QString completionDatabase() const;
    /// Redis: key names the server gave for the word being typed, when the catalog's few
    /// keys of its group may miss some (RedisCompletion::keysToAsk). Asks the meta
    /// connection once per word and offers the answer when it arrives; a shorter word's
    /// whole answer serves a longer word. Empty until then, and for every other engine.
    QStringList askedRedisKeys(const QString& text, const CompletionRequest& request,
                               const QString& database);

    // ---- The inspector's source (QueryEditorModelInspector.cpp) ----
    // Reads the shown run (selectedRun); edits go to its result editor, and without one
    // every writer does nothing.
    std::optional<GridPosition> focused() const override;
    QStringList columnNames() const override;
    /// The editor's mapping; without an editor the result column's source in the catalog.
    std::optional<CatalogColumn> catalogColumn(int column) const override;
    EditValue cellText(int row, int column) const override;
    bool isEdited(int row, int column) const override;
    /// An editor, a writable session, no commit running, a writable mapped column and a
    /// row not marked for deletion.
    bool canEdit(int row, int column) const override;
    void setText(int row, int column, const QString& text) override;
    void setNull(const QList<GridPosition>& positions) override;
    std::optional<QList<GridChoice>> valueChoices(int row, int column) const override;
    void setValue(int row, int column, const std::optional<QString>& value) override;
    std::optional<QString> problem(int row, int column) const override;
    QList<RowLink> references(int row, int column) const override;
    QList<RowLink> referencedBy(int row, int column) const override;
    /// "Row " and row + 1 in the locale's integer format.
    QString rowTitle(int row) const override;
    /// A new focus request for the cell (a fresh id every time).
    void focusCell(int row, int column) override;

signals:
    void titleChanged();
    void runsChanged();
    void selectedRunIDChanged();
    void isRunningChanged();
    void showHistoryChanged();
    void pendingConfirmationChanged();
    void focusedChanged();
    void selectedRowsChanged();
    void gridSelectionChanged();
    void requestedFocusChanged();
    void parameterValuesChanged();
    void parameterRequestChanged();
    void sourceChanged();
    void savedTextChanged();
    void textRevisionChanged();
    void showSaveAsChanged();
    void pendingCloseSaveChanged();
    void saveErrorChanged();
    void executedTextChanged();
    void pendingResultDiscardChanged();
    void latestPartChanged();
    void exportingRunChanged();
    void pendingResultsSaveChanged();
    void showsFindChanged();
    void findTextChanged();
    void findMatchesChanged();
    void findIndexChanged();
    void findFocusRequestChanged();

private:
    struct RunControl;
    friend struct RunTaskAccess;

    // Preparation.
    /// A Run's statements as read from one snapshot of the editor: split, refused or not,
    /// classified and scanned for parameters. Made on a pool thread for a long text.
    struct PreparedRun;
    /// `whole`: the snapshot's text when the caller has it, else null (made here).
    static PreparedRun prepareRun(const PieceText& snapshot, const QString& whole,
                                  TextRange selection, bool all, SQLDialect dialect, SQLModes modes,
                                  bool scansParameters, QThread* home,
                                  const std::atomic_bool& stopped);
    void applyPreparedRun(PreparedRun prepared);
    /// `found`: the runs' placeholders when they were already scanned (off this thread).
    void requestParametersThenRun(
        QList<StatementRunRef> runs, std::function<void(QList<StatementRunRef>)> lastStep,
        std::optional<QList<QueryParameters::Placeholder>> found = std::nullopt);
    void applyParameterValues(const QList<StatementRunRef>& runs,
                              const QueryParameters::Values& values);
    void confirmDestructiveThenStart(QList<StatementRunRef> runs);
    /// Shows why the editor text could not be split (as one failed run).
    void showRefusal(const PGError& error);
    void runFramedPlan(StatementRunRef plan, bool analyse);
    void runSQLServerPlan(const QString& statement, TextRange range, bool analyse);
    StatementRunRef makeSQLServerSettingRun(const QString& sql, TextRange range,
                                            bool runsAfterFailure) const;
    /// Asks first when an analysed plan would change data on a staging or production
    /// connection.
    void confirmAnalyseThenStart(const StatementRun& statement, QList<StatementRunRef> runs);

    // Run task (QueryEditorModelRuns.cpp).
    void setRuns(QList<StatementRunRef> runs);
    void setRunning(bool running);
    /// Adds the session's stop refusal to the run still running.
    void showStopRefusal();
    void setExecutedText(std::optional<QString> text);
    void startNextPart(StatementRunRef& current, const QUuid& streamedID);
    void finishList();
    void markErrorInEditor(const PGError& error, const StatementRun& run);
    void attachResultEditor(const StatementRunRef& run);
    void record(const StatementRun& run);

    // Find (QueryEditorModelFind.cpp).
    void applyFound(const StatementRunRef& run, const QList<std::pair<int64_t, int64_t>>& cells);
    void setFindMatches(QList<GridPosition> matches);
    void setFindIndex(std::optional<int> index);

    // Saving.
    /// The saved text is `text` (the current text when none).
    void markSaved(std::optional<QString> text = std::nullopt);
    /// Waits for a saved query's write on the main thread: whether it was written; a failure
    /// sets saveError and, while the source is still that query, unmarks the saved text.
    QFuture<bool> followSavedQueryWrite(QFuture<void> written, const QString& name);

    QUuid m_id;
    std::shared_ptr<DatabaseSession> m_session;
    QString m_title;
    std::unique_ptr<SQLEditorController> m_editor;
    QList<StatementRunRef> m_runs;
    std::optional<QUuid> m_selectedRunID;
    mutable qsizetype m_selectedAt = 0; ///< where selectedRun last found it
    bool m_isRunning = false;
    /// The MySQL session modes the running text was read by, and that text: the editor's, or
    /// its selection, which begins at the offset.
    SQLModes m_splitModes;
    QString m_splitScanned;
    qsizetype m_splitOffset = 0;
    bool m_showHistory = false;
    std::optional<PendingConfirmation> m_pendingConfirmation;
    std::optional<GridPosition> m_focused;
    bool m_showsFind = false;
    QString m_findText;
    QList<GridPosition> m_findMatches;
    std::optional<int> m_findIndex;
    int64_t m_findFocusRequest = 0;
    GridIndexSet m_selectedRows;
    GridSelection m_gridSelection;
    std::optional<GridFocusRequest> m_requestedFocus;
    QueryParameters::Values m_parameterValues;
    std::optional<ParameterRequest> m_parameterRequest;
    std::optional<QuerySource> m_source;
    std::optional<QString> m_savedText;
    int64_t m_textRevision = 0;
    bool m_showSaveAs = false;
    std::function<void()> m_pendingCloseSave;
    std::optional<QString> m_saveError;
    QFuture<void> m_runTask;
    std::shared_ptr<RunControl> m_control;
    /// A long text's statements being read on a pool thread (the model counts as running),
    /// and what Stop sets to end that reading.
    QObject* m_preparing = nullptr; ///< its QFutureWatcher
    std::shared_ptr<std::atomic_bool> m_preparingStopped;
    /// The text the prepared runs were read from, for executedText when the list starts.
    std::optional<std::pair<PieceText, QString>> m_preparedText;
    /// The newest history entry being made off this thread (record), and the entries made,
    /// waiting for this thread.
    QFuture<void> m_historyDone = QtFuture::makeReadyFuture();
    struct HistoryOutbox {
        std::mutex mutex;
        std::deque<HistoryEntry> entries;
        bool posted = false; ///< a delivery is on its way
    };
    std::shared_ptr<HistoryOutbox> m_historyOutbox = std::make_shared<HistoryOutbox>();
    /// Hands the waiting entries to recordHistory, a few milliseconds at a time.
    void deliverHistory();
    /// Whether entries wait for deliverHistory.
    bool deliversHistory() const;
    std::optional<QString> m_executedText;
    // Redis completion's second look, by database and word ("db0\nuser:1").
    struct AskedKeys {
        QStringList names;
        bool more = false; ///< the answer was cut, so it doesn't serve a longer word
    };
    QHash<QString, AskedKeys> m_askedKeys;
    QString m_askingKeys;             ///< the question on the wire, empty when none
    std::optional<QString> m_nextAsk; ///< the newest question asked meanwhile
    friend struct RedisKeysAccess;
    std::function<void()> m_pendingResultDiscard;
    QHash<QUuid, StatementRunRef> m_latestPart;
    StatementRunRef m_exportingRun;
    std::optional<PendingResultsSave> m_pendingResultsSave;
    TransferJob* m_savingResults = nullptr;
    QFuture<void> m_findTask;
    uint64_t m_findTicket = 0; ///< raised by every search; only the latest applies
    std::shared_ptr<std::atomic<uint64_t>> m_findLatest =
        std::make_shared<std::atomic<uint64_t>>(0);
    SnapshotWork<QSet<QString>> m_documentWords;
    std::unique_ptr<AssistantModel> m_assistant;
};

} // namespace velto
