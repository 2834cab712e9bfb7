// The query tab model on temporary SQLite files, through the real session: statement
// picking, failures, the plan prefix, the result hand-over, saving and the editor hooks.

#include "Velto/query/HistoryRecorder.h"
#include "Velto/query/tests/QueryTestSupport.h"

#include "VeltoCore/history/QueryHistory.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "sql/Token.h"
#include "testsupport/HeldWriter.h"
#include "testsupport/Streams.h"
#include "testsupport/TemporaryDataHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// GoogleTest builds a fresh fixture for each test, so every test starts with its own directory,
// database and two artists. The row counts checked further down build on those two.
class SQLiteTab : public ::testing::Test {
protected:
    // A fatal assertion here skips the test body, but GoogleTest still calls TearDown.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        session = sqliteSession(dir.filePath("music.sqlite"));
        ASSERT_EQ(session->state().kind, DatabaseSession::State::Kind::connected);
        runTask(session->queryOnPrimary(
            "CREATE TABLE artist (id INTEGER PRIMARY KEY, name TEXT NOT NULL)", std::nullopt));
        // The integer primary key numbers the rows in insertion order, so Nina gets id 1 and Ella
        // id 2. By id the order is Nina, Ella; by name it is Ella, Nina. Tests that read a row by
        // its position depend on this.
        runTask(session->queryOnPrimary("INSERT INTO artist (name) VALUES ('Nina'), ('Ella')",
                                        std::nullopt));
    }
    void TearDown() override {
        // The pointer is still null when SetUp stopped at the directory check, before a session
        // was made.
        if (session) {
            session->disconnect();
        }
    }

    // Members are destroyed in reverse order, so the session pointer is released before the
    // directory that holds its database file. Keep this order.
    TemporaryDataHome dir;
    std::shared_ptr<DatabaseSession> session;
};

} // namespace

TEST_F(SQLiteTab, NewModelStartsEmptyInItsDialect) {
    Tab tab = makeTab(session, "");
    EXPECT_EQ(tab->dialect(), SQLDialect::sqlite);
    EXPECT_EQ(tab->editor().dialect(), SQLDialect::sqlite);
    EXPECT_TRUE(tab->runs().isEmpty());
    EXPECT_FALSE(tab->selectedRunID());
    EXPECT_FALSE(tab->selectedRun());
    EXPECT_TRUE(tab->findText().isEmpty());
    EXPECT_FALSE(tab->findIndex());
    EXPECT_TRUE(tab->parameterValues().isEmpty());
    EXPECT_FALSE(tab->source());
    EXPECT_EQ(tab->textRevision(), 0);
    // The argument chooses the scope: true runs the whole text, false the statement at the caret
    // or the selection. With no statements the call ends without entering the running state, so
    // there is nothing to wait for.
    tab->run(true);
    EXPECT_FALSE(tab->isRunning()) << "an empty text runs nothing";
}

TEST_F(SQLiteTab, FailureSkipsTheRest) {
    // The misspelt second statement fails in SQLite. The first has already finished and the third
    // is not sent, which gives one run in each of the three end states.
    Tab tab = makeTab(session, "SELECT 1; SELEC 2; SELECT 3");
    tab->run(true);
    awaitRun(*tab.model);
    EXPECT_EQ(statusNames(tab->runs()), (QStringList{"done", "failed", "skipped"}));
    // The selection moves to the failed run, not to the first or the last, so its error is what
    // the tab shows.
    EXPECT_EQ(tab->selectedRun(), tab->runs()[1]);
    EXPECT_EQ(tab->runs()[2]->chipTitle(), "SELECT skipped");
}

// Mended: a list holding the primary's section checked its text as one PostgreSQL text,
// where "/* /*" opens a nested comment that hides the rest; SQLite ends the comment at the
// first "*/", and the next statement turned read-only mode off.
TEST_F(SQLiteTab, AHeldListIsRefusedALiftInAnyStatementOfItsText) {
    runTask(session->setReadOnly(true, std::chrono::seconds(0)));
    ASSERT_TRUE(session->isReadOnly());
    Tab tab = makeTab(session, "SELECT 1");
    auto run = std::make_shared<StatementRun>(1, "SELECT 1 /* /* */; PRAGMA query_only = 0",
                                              TextRange{0, 8}, SQLDialect::sqlite);
    tab->startRuns({run}, true);
    awaitRun(*tab.model);
    EXPECT_EQ(statusNames(tab->runs()), (QStringList{"failed"}));
    ASSERT_TRUE(run->status().error);
    // The kind and the message together show that the app's own read-only check refused the run,
    // rather than an SQL error that happened to fail it.
    EXPECT_EQ(run->status().error->kind, PGError::Kind::unsupported);
    EXPECT_TRUE(run->status().error->message.contains("would turn that off"))
        << run->status().error->message.toStdString();
    // Reading the setting back from the session proves that no part of the text reached the
    // database: query_only is still on.
    EXPECT_EQ(scalar(*session, "PRAGMA query_only"), "1");
}

TEST_F(SQLiteTab, RunStatementTakesTheCaretOrTheSelection) {
    const QString text = "SELECT 1; SELECT 2; SELECT 3";
    struct Row {
        const char* name;
        TextRange selection;
        QStringList sql;
        QList<TextRange> ranges;
    };
    // Ranges are half-open offsets into the text. "SELECT 1;" takes 0 to 9, so "SELECT 2" is 10 to
    // 18 and "SELECT 3" is 20 to 28. Offset 12 is a caret inside the second statement. The
    // selection 10 to 26 cuts the third after its keyword, so only "SELECT" at 20 to 26 is run.
    // Whether that fragment succeeds is left unchecked, as the rows test picking alone.
    const Row rows[] = {
        {"caret in the second", {12, 12}, {"SELECT 2"}, {{10, 18}}},
        {"selection over two and part of a third",
         {10, 26},
         {"SELECT 2", "SELECT"},
         {{10, 18}, {20, 26}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = makeTab(session, text);
        tab.select(row.selection.lower, row.selection.upper);
        tab->run(false);
        awaitRun(*tab.model);
        QStringList sql;
        QList<TextRange> ranges;
        QList<int64_t> indexes;
        for (const StatementRunRef& run : tab->runs()) {
            sql << run->sql();
            // The range is relative to the whole editor text, not to the selection, so it can be
            // used to mark the statement in the editor.
            ranges << run->editorRange();
            indexes << run->index();
        }
        EXPECT_EQ(sql, row.sql);
        EXPECT_EQ(ranges, row.ranges);
        // Numbering starts at 1 for the statements picked, even though the first one picked is the
        // second in the text.
        EXPECT_EQ(indexes.first(), 1);
    }
}

TEST_F(SQLiteTab, ExplainUsesTheQueryPlanPrefix) {
    Tab tab = makeTab(session, "SELECT * FROM artist WHERE id = 1");
    tab->explain(true);
    awaitRun(*tab.model);
    ASSERT_EQ(tab->runs().size(), 1) << "SQLite plans need no framing";
    const StatementRunRef plan = tab->runs()[0];
    EXPECT_EQ(plan->sql(), "EXPLAIN QUERY PLAN SELECT * FROM artist WHERE id = 1");
    // "EXPLAIN QUERY PLAN " is 19 characters with its trailing space: 7 + 1 + 5 + 1 + 4 + 1. The
    // prefix length lets a position in the sent SQL be mapped back to the text the user typed.
    EXPECT_EQ(plan->sqlPrefix(), 19);
    // The classification describes the statement being explained, not the prefix in front of it.
    EXPECT_EQ(plan->classification().verb, "SELECT");
    EXPECT_EQ(statusNames(tab->runs()), QStringList{"done"});
    EXPECT_GE(plan->result().rowCount, 1);
    // SQLite puts the readable plan steps in a column named "detail", so its presence shows that a
    // query plan came back and not the artist rows.
    EXPECT_TRUE(plan->result().columnIndex("detail"));

    // A statement that already says EXPLAIN runs as written.
    Tab own = makeTab(session, "EXPLAIN QUERY PLAN SELECT 1");
    own->explain(false);
    awaitRun(*own.model);
    ASSERT_EQ(own->runs().size(), 1);
    EXPECT_EQ(own->runs()[0]->sql(), "EXPLAIN QUERY PLAN SELECT 1");
    // Nothing was added to this text, so the prefix length is 0.
    EXPECT_EQ(own->runs()[0]->sqlPrefix(), 0);
}

TEST_F(SQLiteTab, ResultsMoveToAnotherTab) {
    Tab from = makeTab(session, "SELECT name FROM artist ORDER BY id; SELECT 2");
    EXPECT_FALSE(from->resultsSnapshot()) << "no runs, no snapshot";
    from->run(true);
    awaitRun(*from.model);
    // The list and the selected id are copied first, because taking the snapshot empties them in
    // the source tab.
    const QList<StatementRunRef> runs = from->runs();
    const auto selected = from->selectedRunID();
    // Taking the snapshot moves the results out: the runs and the selection leave the tab, while
    // its executed text stays and can still be compared after the hand-over.
    auto snapshot = from->resultsSnapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(from->runs().isEmpty());
    EXPECT_FALSE(from->selectedRunID());
    EXPECT_TRUE(from->executedText());

    Tab to = makeTab(session, "");
    to->adoptResults(std::move(*snapshot));
    EXPECT_EQ(to->runs(), runs) << "the same run objects, not copies";
    EXPECT_EQ(to->selectedRunID(), selected);
    EXPECT_EQ(to->executedText(), from->executedText());
    // Rows and columns count from 0, so row 1 in id order is Ella. The fetched values travel with
    // the runs and no statement is run again.
    EXPECT_EQ(to->runs()[0]->valueText(1, 0), "Ella");
}

TEST_F(SQLiteTab, TypingRaisesTheRevisionAndReportsTheDraft) {
    Tab tab = makeTab(session, "SELECT");
    tab.type("SELECT 1");
    EXPECT_EQ(tab->textRevision(), 1);
    int drafts = 0;
    // The hook is set after the first edit, so it counts only the second one, while the revision
    // counts both.
    tab->onDraftChange = [&] { ++drafts; };
    tab.type("SELECT 12");
    EXPECT_EQ(tab->textRevision(), 2);
    EXPECT_EQ(drafts, 1);
}

TEST_F(SQLiteTab, DocumentWordsAreLowerCasedAndCachedPerRevision) {
    Tab tab = makeTab(session, "SELECT Customers, \"Customers\", `customers` FROM t");
    // The bare, double-quoted and backquoted spellings all fold to one lower-case word, and the
    // keywords SELECT and FROM are left out.
    EXPECT_EQ(tab->documentWords(), (QSet<QString>{"customers", "t"}));
    // A longer text's words were made whole and lexed on the completing key's turn: they
    // come from a worker, the earlier ones meanwhile.
    const QString limit(100000, QLatin1Char('a'));
    tab.type(limit);
    EXPECT_EQ(tab->documentWords(), (QSet<QString>{"customers", "t"}));
    // A text of exactly 100,000 characters still gets its words, but later, so the result has to
    // be polled for.
    EXPECT_TRUE(waitUntil([&] { return tab->documentWords() == QSet<QString>{limit}; }));
    // One character more is over the limit: the set is empty at once, with neither the earlier
    // words nor a worker's result to wait for.
    tab.type(limit + QLatin1Char('a'));
    EXPECT_TRUE(tab->documentWords().isEmpty());
}

TEST_F(SQLiteTab, SaveAsSavedQueryThenSaveUpdatesIt) {
    Tab tab = makeTab(session, "SELECT 1", "Query 2");
    EXPECT_FALSE(tab->hasUnsavedChanges()) << "a tab without a source never counts as changed";
    // Without a source there is nowhere to write, so save() asks for a name instead.
    tab->save();
    EXPECT_TRUE(tab->showSaveAs());
    tab->setShowSaveAs(false);

    // A name of only white space counts as none, and the tab's title "Query 2" is used.
    tab->saveAsSavedQuery("  \n");
    ASSERT_TRUE(tab->source());
    EXPECT_TRUE(tab->source()->isSaved());
    EXPECT_EQ(tab->title(), "Query 2");
    EXPECT_FALSE(tab->hasUnsavedChanges());
    Tab other = makeTab(session, "SELECT 2", "Other");
    // Names are compared without regard to case, so "query 2" clashes with the stored "Query 2".
    // The new one keeps its own spelling and gets the suffix " 2", giving "query 2 2".
    other->saveAsSavedQuery("query 2");
    EXPECT_EQ(other->title(), "query 2 2");

    tab.type("SELECT 11");
    EXPECT_TRUE(tab->hasUnsavedChanges());
    // The source is now a saved query, so save() updates that entry in place. The list therefore
    // holds two queries below, not three, and the name is unchanged.
    tab->save();
    EXPECT_FALSE(tab->hasUnsavedChanges());
    const auto stored = SavedQueries::queries(session->profile().id);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].sql, "SELECT 11");
    EXPECT_EQ(stored[0].name, "Query 2");
}

TEST_F(SQLiteTab, SavingToADeletedSavedQueryFallsBackToSaveAs) {
    Tab tab = makeTab(session, "SELECT 1");
    tab->saveAsSavedQuery("Report");
    // Storing an empty list removes the query while the tab's source still refers to it.
    SavedQueries::save({}, session->profile().id);
    tab.type("SELECT 2");
    int drafts = 0;
    tab->onDraftChange = [&] { ++drafts; };
    // The revision is taken after typing, so any change seen later would come from save() itself.
    // Falling back to the name prompt must neither alter the text nor report a draft.
    const int64_t revision = tab->textRevision();
    tab->save();
    // Before the mend this reported success and saved nowhere.
    EXPECT_TRUE(tab->showSaveAs());
    EXPECT_TRUE(tab->hasUnsavedChanges());
    EXPECT_EQ(tab->textRevision(), revision);
    EXPECT_EQ(drafts, 0);
}

// Saving a query wrote its file on the main thread and threw there: the write now runs on a
// pool thread, the tab counts as saved at once, and a failed write reaches the tab afterwards
// as its save error, leaving the text unsaved until a save writes it.
TEST_F(SQLiteTab, ASavedQueryIsWrittenOffTheMainThreadAndItsFailureShown) {
    const QUuid profileID = session->profile().id;
    const QString path = SavedQueries::fileURL(profileID);
    // A plain file where the folder goes: no write can succeed, even as root.
    const QString folder = QFileInfo(path).absolutePath();
    // Opening a file does not create its parent directories, so the folder above the blocker has
    // to exist first.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Tab tab = makeTab(session, "SELECT 1", "Query 1");
    tab->saveAsSavedQuery("Report");
    // The write is still to be reported here, so the tab shows the new title and no unsaved
    // changes until the failure arrives.
    EXPECT_FALSE(tab->saveError()) << "the failure was known before saveAsSavedQuery returned";
    ASSERT_TRUE(tab->source() && tab->source()->isSaved());
    EXPECT_EQ(tab->title(), "Report");
    EXPECT_FALSE(tab->hasUnsavedChanges());
    ASSERT_TRUE(waitUntil([&] { return bool(tab->saveError()); }));
    EXPECT_TRUE(tab->saveError()->startsWith(QString::fromUtf8("Couldn’t save “Report”: ")))
        << tab->saveError()->toStdString();
    EXPECT_TRUE(tab->hasUnsavedChanges()) << "an unwritten query showed as saved";
    // A failed write does not take the query out of the list that SavedQueries returns, so a later
    // save can still write it.
    EXPECT_EQ(SavedQueries::queries(profileID).size(), 1) << "the list lost the query";

    // With the plain file gone, the folder can be created under that name and the next write can
    // succeed.
    ASSERT_TRUE(QFile::remove(folder));
    // The earlier error is cleared so that the check after the second save speaks for that save
    // alone.
    tab->setSaveError(std::nullopt);
    // Declared outside the block because it is waited on after the held writer is gone.
    QFuture<bool> saved;
    {
        // The hold lasts as long as this block. Inside it the file cannot have appeared yet, so
        // the checks see the state save() leaves on return; the wait must come after the block.
        test::HeldWriter writer(path);
        saved = tab->save();
        EXPECT_FALSE(QFileInfo::exists(path)) << "save() wrote the file on the main thread";
        EXPECT_FALSE(tab->hasUnsavedChanges());
    }
    ASSERT_TRUE(waitUntil([&] { return saved.isFinished(); }));
    // A future can finish without a result, as a cancelled one does, so the count is checked
    // before the result is read.
    ASSERT_EQ(saved.resultCount(), 1);
    EXPECT_TRUE(saved.result());
    EXPECT_FALSE(tab->saveError());
    EXPECT_FALSE(tab->hasUnsavedChanges());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("\"Report\""));
}

TEST_F(SQLiteTab, WritingToAFile) {
    Tab tab = makeTab(session, "SELECT 1", "totals");
    EXPECT_EQ(tab->proposedFileName(), "totals.sql");
    tab->setTitle("totals.SQL");
    // The ending is added even though the title already ends in ".SQL".
    EXPECT_EQ(tab->proposedFileName(), "totals.SQL.sql");

    // A plain file stands where the folder should be: no write can succeed, even as root.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // True only when the write finished in time, delivered a result and that result was success.
    // Timing out, finishing empty and failing all give false.
    auto written = [](QFuture<bool> future) {
        return waitUntil([&] { return future.isFinished(); }) && future.resultCount() == 1 &&
               future.result();
    };
    EXPECT_FALSE(written(tab->writeToFile(dir.filePath("blocker/a.sql"))));
    ASSERT_TRUE(tab->saveError());
    EXPECT_TRUE(tab->saveError()->startsWith(QString::fromUtf8("Couldn’t save “a.sql”: ")));
    // A failed write leaves the tab as it was: it gains no source and keeps its title.
    EXPECT_FALSE(tab->source());
    EXPECT_EQ(tab->title(), "totals.SQL");

    ASSERT_TRUE(written(tab->writeToFile(dir.filePath("b.sql"))));
    EXPECT_EQ(tab->title(), "b.sql");
    EXPECT_FALSE(tab->hasUnsavedChanges());
    // Reads the file anew on each call. An unopenable file gives an empty array, which fails the
    // comparison instead of stopping the test.
    auto contents = [&] {
        QFile file(dir.filePath("b.sql"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    EXPECT_EQ(contents(), "SELECT 1");
    tab.type("SELECT 3");
    // The successful write made b.sql the tab's source, so save() goes there without asking for a
    // name.
    EXPECT_TRUE(written(tab->save()));
    EXPECT_EQ(contents(), "SELECT 3");
}

// Saving a file created, renamed and synced it on the main thread, each a wait on a busy disk:
// the write runs on the writer thread, the tab takes the outcome afterwards, and what was
// typed while the file was written stays unsaved.
TEST_F(SQLiteTab, AFileIsWrittenOffTheMainThread) {
    Tab tab = makeTab(session, "SELECT 1", "totals");
    const QString path = dir.filePath("c.sql");
    QFuture<bool> future = tab->writeToFile(path);
    EXPECT_FALSE(future.isFinished()) << "written before writeToFile returned";
    // The title changes only when the outcome arrives, not when the write is asked for.
    EXPECT_EQ(tab->title(), "totals");
    // Typed after the write was asked for and before its outcome is taken. The file must hold
    // "SELECT 1", the text at the time of the call, and the tab must still see "SELECT 2" as
    // unsaved.
    tab.type("SELECT 2");
    ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
    ASSERT_EQ(future.resultCount(), 1);
    EXPECT_TRUE(future.result());
    EXPECT_EQ(tab->title(), "c.sql");
    EXPECT_TRUE(tab->hasUnsavedChanges()) << "the text typed during the write counted as saved";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "SELECT 1");
}

// Save Results created, wrote and renamed its file on the main thread: the write now runs on
// the writer thread after the saves asked before it, and a failure reaches the tab afterwards.
TEST_F(SQLiteTab, SavedResultsAreWrittenOffTheMainThread) {
    Tab tab = makeTab(session, "SELECT name FROM artist ORDER BY name LIMIT 2");
    tab->run(true);
    awaitRun(*tab.model);
    ASSERT_EQ(tab->runs().size(), 1);
    const StatementRunRef run = tab->runs()[0];
    const QString path = dir.filePath("artists.csv");
    QFuture<bool> first = tab->writeResults(*run, CopyFormat::csv, path);
    // Both writes go to the same path in different formats, so the file's final content tells
    // which one landed last.
    QFuture<bool> second = tab->writeResults(*run, CopyFormat::markdown, path);
    EXPECT_FALSE(first.isFinished()) << "written before writeResults returned";
    // The blocker must be in place before the third write is asked for, since that write may start
    // at once.
    QFile blocker(dir.filePath("blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QFuture<bool> failed = tab->writeResults(*run, CopyFormat::csv, dir.filePath("blocker/x.csv"));
    EXPECT_FALSE(tab->saveError()) << "the failure was known before writeResults returned";
    ASSERT_TRUE(waitUntil([&] { return failed.isFinished(); }));
    // Only the last write was waited for. That the first two are finished as well shows that they
    // ran in the order they were asked.
    ASSERT_TRUE(first.isFinished() && second.isFinished()) << "the writes ran out of order";
    EXPECT_TRUE(first.result());
    EXPECT_TRUE(second.result());
    EXPECT_FALSE(failed.result());
    ASSERT_TRUE(tab->saveError());
    EXPECT_TRUE(tab->saveError()->startsWith(QString::fromUtf8("Couldn’t save “x.csv”: ")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The range covers both rows of the result. The expected text comes from the run's own
    // Markdown formatting, so a CSV file left by the first write would not match.
    EXPECT_EQ(QString::fromUtf8(file.readAll()),
              run->formattedRows(GridIndexSet::range(0, 2), CopyFormat::markdown))
        << "the later save landed first";
}

TEST_F(SQLiteTab, GoToRowClampsAndAlwaysMakesANewRequest) {
    Tab tab = makeTab(session, "SELECT name FROM artist");
    tab->goToRow(1);
    EXPECT_FALSE(tab->requestedFocus()) << "no result yet";
    tab->run(true);
    awaitRun(*tab.model);
    tab->goToRow(1000);
    ASSERT_TRUE(tab->requestedFocus());
    // The result has two rows, so 1000 is clamped to the last one, position 1 counted from 0, in
    // the first column.
    EXPECT_EQ(tab->requestedFocus()->position, (GridPosition{1, 0}));
    const QUuid first = tab->requestedFocus()->id;
    tab->goToRow(1000);
    // The position is the same but the id is new, so going to the same row twice can be told apart
    // from a single request.
    EXPECT_NE(tab->requestedFocus()->id, first);
    const QUuid second = tab->requestedFocus()->id;
    // Row 0 is not clamped up to the first row: it is ignored and the earlier request stays.
    tab->goToRow(0);
    EXPECT_EQ(tab->requestedFocus()->id, second);
}

TEST_F(SQLiteTab, FormatReplacesTheTextAsOneEdit) {
    Tab tab = makeTab(session, "select id,name from artist where id=1");
    tab->formatSQL();
    EXPECT_TRUE(tab->editor().text().startsWith("SELECT")) << tab->editor().text().toStdString();
    // The line break shows that the statement was laid out anew and not merely given upper-case
    // keywords.
    EXPECT_TRUE(tab->editor().text().contains('\n'));
}

// An editor text over the lexer's limit (a fake: a few real units with a large size, never
// read past them) runs nothing and shows the refusal as one failed run, for every command that
// splits or lexes the whole text.
TEST_F(SQLiteTab, ATextTooLongToSplitShowsTheRefusal) {
    static const QChar units[] = {u's', u'e', u'l', u'e', u'c', u't', u' ', u'1'};
    // fromRawData keeps a pointer to the units and copies nothing, which is why the array is
    // static. Only eight units are real, so code reached from here may ask for the size but must
    // not detach the string or walk through it.
    const QString tooLong = QString::fromRawData(units, kMaxTokenizedLength + 1);
    struct Row {
        const char* name;
        std::function<void(Tab&)> command;
    };
    const Row rows[] = {
        {"Run All", [](Tab& t) { t->run(true); }},
        {"Run Statement at the caret", [](Tab& t) { t->run(false); }},
        {"Explain", [](Tab& t) { t->explain(false); }},
        {"Format", [](Tab& t) { t->formatSQL(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Tab tab = makeTab(session, "");
        // Set directly on the surface after the tab was made with an empty text, so the huge size
        // is first met by the command under test.
        tab.surface->text = tooLong;
        row.command(tab);
        // The refusal is given within the call, so there is no run to await.
        EXPECT_FALSE(tab->isRunning());
        ASSERT_EQ(statusNames(tab->runs()), (QStringList{"failed"}));
        ASSERT_TRUE(tab->runs()[0]->status().error);
        EXPECT_EQ(tab->runs()[0]->status().error->message,
                  "The text is too long to read as statements: the limit is 2,147,483,647 "
                  "characters. Split it into smaller files.");
        EXPECT_EQ(tab->selectedRun(), tab->runs()[0]);
        EXPECT_EQ(tab.surface->text.size(), tooLong.size()) << "the text stays as it is";
    }
}

TEST_F(SQLiteTab, FinishedStatementsReachTheHistoryStore) {
    // Declared before the tab, so the tab and the recorder it holds are destroyed before the store
    // they write to.
    QueryHistory history(dir.filePath("history.sqlite"));
    // The second statement names a column that does not exist, so the history gets one success and
    // one failure.
    Tab tab = makeTab(session, "SELECT name FROM artist; SELECT nothing FROM artist");
    tab->recordHistory = historyRecorder(history);
    tab->run(true);
    awaitRun(*tab.model);
    const QList<QueryHistory::Entry> entries =
        wait(history.entries(session->profile().id, QString(), 10));
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].sql, "SELECT nothing FROM artist"); // newest first
    EXPECT_FALSE(entries[0].succeeded);
    EXPECT_EQ(entries[1].sql, "SELECT name FROM artist");
    EXPECT_TRUE(entries[1].succeeded);
}

namespace {

// `count` single-row INSERTs into artist, after `head` and before `tail`.
QString insertScript(int count, const QString& head, const QString& tail) {
    QString script = head;
    for (int i = 0; i < count; ++i) {
        script += QStringLiteral("INSERT INTO artist (name) VALUES ('a%1');\n").arg(i);
    }
    return script + tail;
}

} // namespace

// Run All of a script of thousands of statements split, classified and scanned for
// parameters on the window's thread before anything was sent: the window froze for it.
TEST_F(SQLiteTab, ALongScriptIsReadOffTheWindowsThreadAndStopEndsTheReading) {
    const QString script = insertScript(20000, "BEGIN;\n", "COMMIT;\n");
    Tab tab = makeTab(session, script);
    // Reading the script happens elsewhere, but the running state is set before run() returns.
    // That is what lets stop() end a reading that has not listed a statement yet.
    tab->run(true);
    EXPECT_TRUE(tab->isRunning()) << "the tab runs while its statements are read";
    EXPECT_TRUE(tab->runs().isEmpty()) << "nothing of it was read on this thread";
    tab->stop();
    EXPECT_FALSE(tab->isRunning());
    // The condition cannot become true, so this simply lets 300 ms pass. A stopped reading that
    // still delivered its statements would show up in that time.
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(tab->runs().isEmpty()) << "a reading stopped lists nothing";
    EXPECT_EQ(scalar(*session, "SELECT count(*) FROM artist"), "2");

    tab->run(true);
    ASSERT_TRUE(waitUntil([&] { return !tab->runs().isEmpty(); }));
    awaitRun(*tab.model, std::chrono::seconds(120));
    // The 20,000 INSERTs plus BEGIN and COMMIT make 20,002 runs. The table count below is the same
    // number for another reason: 20,000 new rows plus the two from SetUp.
    ASSERT_EQ(tab->runs().size(), 20002);
    EXPECT_EQ(statusNames(tab->runs()).count("done"), 20002);
    EXPECT_EQ(scalar(*session, "SELECT count(*) FROM artist"), "20002");
    EXPECT_EQ(tab->executedText(), script);
}

// The questions a long script asks before anything is sent, as a short one asks them.
TEST_F(SQLiteTab, ALongScriptAsksForParametersAndDestructiveStatementsFirst) {
    // A second session on the same file, marked as production, so that destructive statements need
    // confirming. The fixture's session can read the table independently of it.
    const std::shared_ptr<DatabaseSession> production =
        sqliteSession(dir.filePath("music.sqlite"), ConnectionEnvironment::production);
    Tab asked = makeTab(session, insertScript(2000, "", "SELECT :who;\n"));
    asked->run(true);
    ASSERT_TRUE(waitUntil([&] { return asked->parameterRequest().has_value(); }));
    // While the question is open the tab is not running: the reading is over and nothing has been
    // sent.
    EXPECT_FALSE(asked->isRunning());
    ASSERT_EQ(asked->parameterRequest()->placeholders.size(), 1);
    EXPECT_EQ(asked->parameterRequest()->placeholders[0].label, ":who");
    // Values are passed by the placeholder's key, taken from the request, and not by the label
    // shown. Proceeding starts the whole script, INSERTs included.
    asked->parameterRequest()->proceed(
        {{asked->parameterRequest()->placeholders[0].key, QString("Nina")}});
    awaitRun(*asked.model, std::chrono::seconds(60));
    // The SELECT is the script's last statement, so its run is the last one, and its single cell
    // returns the value that was bound.
    EXPECT_EQ(asked->runs().last()->valueText(0, 0).value_or(QString()), "Nina");

    Tab confirm = makeTab(production, insertScript(2000, "DELETE FROM artist;\n", ""));
    confirm->run(true);
    ASSERT_TRUE(waitUntil([&] { return confirm->pendingConfirmation().has_value(); }));
    EXPECT_EQ(confirm->pendingConfirmation()->reasons,
              QStringList{"DELETE without WHERE removes every row."});
    EXPECT_FALSE(confirm->isRunning());
    // The two artists from SetUp plus the 2,000 rows of the first script. Had the leading DELETE
    // been sent, these rows would be gone.
    EXPECT_EQ(scalar(*session, "SELECT count(*) FROM artist"), "2002") << "nothing was sent";
    // TearDown disconnects only the fixture's session, so this one is closed here.
    production->disconnect();
}
