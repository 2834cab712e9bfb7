// The query tab's widgets on SQLite sessions and scripted inputs: the remembered split,
// questions that no keystroke answers by accident, the history sheet, the parameters
// sheet, the keyboard hint, and a query typed and run against the Music Store sample.

#include "Velto/app/DisplaySettings.h"
#include "Velto/app/tests/AppModelTestSupport.h"
#include "Velto/query/HistoryView.h"
#include "Velto/query/QueryDialogs.h"
#include "Velto/query/QueryEditorView.h"
#include "Velto/query/QueryResultsView.h"
#include "Velto/query/QuerySheets.h"
#include "Velto/query/ResizableSplit.h"
#include "Velto/query/ResultCards.h"
#include "Velto/query/ResultEditor.h"
#include "Velto/query/RunOutputView.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"

#include "VeltoCore/connections/SQLiteFile.h"
#include "VeltoCore/history/QueryHistory.h"
#include "VeltoUI/editor/SQLEditor.h"
#include "VeltoUI/editor/SQLTextView.h"
#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCellEditor.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "platform/UserDefaults.h"
#include "testsupport/Streams.h"
#include "testsupport/ViewCheck.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Makes a model that isn't connected to a history store. Tests in this file that need history
// entries record them directly.
std::unique_ptr<QueryEditorModel> makeModel(std::shared_ptr<DatabaseSession> session,
                                            const QString& text,
                                            const QString& title = QStringLiteral("Query 1")) {
    return std::make_unique<QueryEditorModel>(QUuid::createUuid(), std::move(session), title, text);
}

/// A query tab's model and view on a fresh SQLite file, in a shown window.
struct SQLiteTab {
    // Declared first and so destroyed last: the folder with the database file is removed after the
    // session and the model that use it are gone.
    QTemporaryDir dir;
    ViewStores stores;
    std::shared_ptr<DatabaseSession> session;
    std::unique_ptr<QueryEditorModel> model;
    QWidget window; // destroyed first: the view goes before its model
    QueryEditorView* view = nullptr;

    // The initializers depend on the order of the members: the session needs the folder, and the
    // model needs the session. The view is a plain child of the window without a layout, so
    // resizing the window doesn't resize it; tests that depend on its size resize the view
    // themselves.
    explicit SQLiteTab(const QString& text, const QString& title = QStringLiteral("Query 1"),
                       QSize size = {800, 600})
        : session(sqliteSession(dir.filePath("a.sqlite"))), model(makeModel(session, text, title)) {
        view = new QueryEditorView(*model, stores.environment(), &window);
        window.resize(size);
        window.show();
    }
    // The body runs before any member is destroyed, so the session is disconnected while the model
    // and the view still exist.
    ~SQLiteTab() { session->disconnect(); }
};

// Finds a button by its exact visible text, so a changed label makes the tests fail as well.
// Returns null when no button matches or when the match isn't a push button.
QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

struct EnglishLocale {
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
} englishLocale;

} // namespace

// Follows one height through its life: default, dragged, stored, and read by a second view. The
// height changes with each move but reaches the store only when the drag ends, which keeps a drag
// from writing the settings file many times.
TEST(QueryViews, SplitHeightIsStoredWhenADragEndsAndASecondViewReadsIt) {
    ViewStores stores;
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("a.sqlite"));
    auto model = makeModel(session, "SELECT 1");
    {
        QueryEditorView view(*model, stores.environment());
        view.resize(900, 800);
        view.show();
        ResizableSplit* split = view.split();
        EXPECT_DOUBLE_EQ(split->shownTopHeight(), 260) << "nothing stored yet";
        EXPECT_FALSE(stores.defaults.value("queryEditorHeight"));

        // Through the mouse on the handle band: press, move 60 points down, release.
        QWidget* handle = split->handle();
        EXPECT_EQ(handle->height(), 7);
        EXPECT_EQ(handle->cursor().shape(), Qt::SplitVCursor) << "the whole band, not the line";
        const QPoint start(50, 3);
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        // Built by hand so that it says what a real drag says: no button caused the move, while
        // the left one is held. From y 3 to y 63 is 60 pixels, which takes the height from 260 to
        // 320.
        QMouseEvent move(QEvent::MouseMove, QPointF(50, 63), handle->mapTo(&view, QPointF(50, 63)),
                         handle->mapToGlobal(QPointF(50, 63)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        EXPECT_DOUBLE_EQ(split->shownTopHeight(), 320);
        EXPECT_FALSE(stores.defaults.value("queryEditorHeight"))
            << "nothing written while dragging";
        // The release stores the height reached by the last move and doesn't count its own
        // position as a further one, so the value is 320 again.
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(50, 63));
        EXPECT_EQ(stores.defaults.doubleValue("queryEditorHeight"), 320.0);
        EXPECT_EQ(view.editor()->height(), 320);
    }
    // A restart reads the file again: a new store and a new view of the same tab.
    UserDefaults reread(stores.defaults.filePath());
    EXPECT_EQ(reread.doubleValue("queryEditorHeight"), 320.0);
    DisplaySettings display(reread);
    QueryEditorView second(*model, {reread, display, stores.history});
    second.resize(900, 800);
    second.show();
    EXPECT_DOUBLE_EQ(second.split()->shownTopHeight(), 320);

    // Dragging far up stops at 100, far down where the results keep 140.
    second.split()->dragTo(-500);
    EXPECT_DOUBLE_EQ(second.split()->shownTopHeight(), 100);
    second.split()->dragTo(5000);
    EXPECT_DOUBLE_EQ(second.split()->shownTopHeight(), 800 - 140 - 7);
    second.split()->endDrag();
    EXPECT_EQ(reread.doubleValue("queryEditorHeight"), 653.0);
    session->disconnect();
}

// A stored height is limited when it is shown, not when it is read into the store. A height saved
// in a tall window therefore survives a visit to a small one: 5000 is shown as 653 here and stays
// 5000.
TEST(QueryViews, AStoredHeightOutOfRangeIsShownClampedAndKept) {
    ViewStores stores;
    stores.defaults.set("queryEditorHeight", 5000.0);
    auto* top = new QWidget;
    auto* bottom = new QWidget;
    ResizableSplit split(stores.defaults, "queryEditorHeight", {}, top, bottom);
    split.resize(400, 800);
    split.show();
    EXPECT_DOUBLE_EQ(split.shownTopHeight(), 653);
    EXPECT_EQ(stores.defaults.doubleValue("queryEditorHeight"), 5000.0) << "kept until a drag";
    // The split is not built again for this change, so it has to follow the store while it is
    // open. Text in place of a number counts as nothing stored and gives 260.
    stores.defaults.set("queryEditorHeight", std::string("tall"));
    EXPECT_DOUBLE_EQ(split.shownTopHeight(), 260) << "not a number: the default";
}

TEST(QueryViews, DestructiveQuestionIsNeverAnsweredByAKeystroke) {
    // Return used to confirm destructive questions, so a statement meant for review ran on
    // production at one keystroke. Return and Escape now both leave it unrun.
    struct Row {
        const char* name;
        int key;
    } rows[] = {{"Return", Qt::Key_Return}, {"Enter", Qt::Key_Enter}, {"Escape", Qt::Key_Escape}};
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("a.sqlite"));
    // Each key gets its own stores, model and window, so an answer given in one round can't affect
    // the next. The session is shared, since nothing is run on it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ViewStores stores;
        auto model = makeModel(session, "DELETE FROM t");
        QWidget window;
        auto* view = new QueryEditorView(*model, stores.environment(), &window);
        window.resize(800, 600);
        window.show();
        int ran = 0;
        // A confirmation is a list of reasons and the action to run on approval. The action here
        // only counts, so table t doesn't have to exist. The reasons appear in the box one to a
        // line.
        model->setPendingConfirmation(QueryEditorModel::PendingConfirmation{
            {"DELETE without WHERE removes every row", "DROP removes a table"}, [&] { ++ran; }});
        QMessageBox* box = view->destructiveDialog();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Run destructive SQL on " + session->profile().displayName() + "?");
        EXPECT_EQ(box->informativeText(),
                  "DELETE without WHERE removes every row\nDROP removes a table");
        EXPECT_EQ(box->defaultButton()->text(), "Cancel");
        // The box looks the same for all three keys, so its readability is checked in the first
        // round only. Events are processed before that, so that the box has been laid out.
        if (row.key == Qt::Key_Return) {
            QApplication::processEvents();
            expectReadableEverywhere(*box, "destructive question");
        }
        // The key may close and delete the box. The guarded pointer becomes null in that case, and
        // the second key press is then left out instead of reaching a deleted widget.
        QPointer<QMessageBox> alive(box);
        QTest::keyClick(box, Qt::Key(row.key));
        // Return on the destructive button itself goes to the safe default as well.
        if (alive) {
            QPushButton* runButton = buttonTitled(box, "Run");
            runButton->setFocus();
            QTest::keyClick(runButton, Qt::Key_Return);
        }
        // Lets the box finish closing before the counter is read, so an action that runs a moment
        // late would still be caught.
        QTest::qWait(10);
        EXPECT_EQ(ran, 0);
        EXPECT_FALSE(model->pendingConfirmation()) << "dismissing clears the question";
    }
    session->disconnect();
}

TEST(QueryViews, DestructiveQuestionRunsOnceWhenRunIsClicked) {
    SQLiteTab tab("DELETE FROM t");
    auto& model = tab.model;
    QueryEditorView* view = tab.view;
    int ran = 0;
    // Starts as true, so the check below also fails if the action was never called. The action
    // notes whether the question was still pending, since an action that asks a new question would
    // otherwise have it cleared from under it.
    bool pendingWhenRun = true;
    model->setPendingConfirmation(QueryEditorModel::PendingConfirmation{
        {}, [&] {
            ++ran;
            pendingWhenRun = model->pendingConfirmation().has_value();
        }});
    ASSERT_TRUE(view->destructiveDialog());
    // With no reasons the box shows its question alone, without an empty line or a leftover
    // bullet.
    EXPECT_EQ(view->destructiveDialog()->informativeText(), "");
    buttonTitled(view->destructiveDialog(), "Run")->click();
    QTest::qWait(10);
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(pendingWhenRun) << "the question is cleared before the run starts";
    EXPECT_FALSE(model->pendingConfirmation());
}

// Asks through the dialog function directly, without a tab. Return and Escape both end in Cancel,
// and the closing callback is called exactly once for either, so a caller can tidy up after a
// refusal.
TEST(QueryViews, ProductionCommitIsNeverConfirmedByAKeystroke) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Escape)}) {
        int commits = 0;
        int closed = 0;
        QMessageBox* box = QueryDialogs::askProductionCommit(
            &window, 1, ConnectionEnvironment::production, "Shop", [&] { ++commits; },
            [&] { ++closed; });
        EXPECT_EQ(box->text(), "Commit 1 change to PRODUCTION?");
        EXPECT_EQ(box->informativeText(), "These changes will be written to Shop.");
        EXPECT_TRUE(buttonTitled(box, "Commit to Production"));
        EXPECT_EQ(box->defaultButton()->text(), "Cancel");
        QTest::keyClick(box, Qt::Key(key));
        QTest::qWait(10);
        EXPECT_EQ(commits, 0);
        EXPECT_EQ(closed, 1);
    }
    // Asks again with three changes, for the plural, and this time clicks the commit button. The
    // counter is read straight after the click, so the callback has to run during it.
    int commits = 0;
    QMessageBox* box = QueryDialogs::askProductionCommit(
        &window, 3, ConnectionEnvironment::production, "Shop", [&] { ++commits; }, {});
    EXPECT_EQ(box->text(), "Commit 3 changes to PRODUCTION?");
    QApplication::processEvents();
    expectReadableEverywhere(*box, "production commit question");
    buttonTitled(box, "Commit to Production")->click();
    EXPECT_EQ(commits, 1);
}

// The pending action is the closing of the tab. Escape drops it and the tab stays; Don’t Save
// carries it out. In both cases the model's question is cleared, or the box would be asked for
// again.
TEST(QueryViews, CloseQuestionWordsAndDontSave) {
    SQLiteTab tab("SELECT 1", "Orders");
    auto& model = tab.model;
    QueryEditorView* view = tab.view;
    int closes = 0;
    model->setPendingCloseSave([&] { ++closes; });
    QMessageBox* box = view->closeSaveDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "Save changes to “Orders”?");
    EXPECT_EQ(box->informativeText(),
              "Your changes are kept as a draft either way, but the query won’t have them.");
    EXPECT_EQ(box->defaultButton()->text(), "Save") << "never the destructive Don’t Save";
    QApplication::processEvents();
    expectReadableEverywhere(*box, "close question");
    QTest::keyClick(box, Qt::Key_Escape);
    QTest::qWait(10);
    EXPECT_EQ(closes, 0);
    EXPECT_FALSE(model->pendingCloseSave());

    // The first answer removed the question, so it is set again to get a second box.
    model->setPendingCloseSave([&] { ++closes; });
    buttonTitled(view->closeSaveDialog(), "Don’t Save")->click();
    QTest::qWait(10);
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(model->pendingCloseSave());
}

TEST(QueryViews, HistorySheetListsSearchesAndInserts) {
    QTemporaryDir dir;
    ViewStores stores;
    auto session = sqliteSession(dir.filePath("a.sqlite"));
    const QUuid profile = session->profile().id;
    const QUuid other = QUuid::createUuid();
    // Two entries for this connection and one for another. The sheet starts with the two, and the
    // third appears only when all connections are asked for.
    stores.history.record(profile, "SELECT name FROM artists", true, 1, SQLDialect::sqlite);
    stores.history.record(profile, "SELECT title FROM albums;", true, 0, SQLDialect::sqlite);
    stores.history.record(other, "SELECT 42", false, std::nullopt, SQLDialect::sqlite);

    auto model = makeModel(session, "");
    QWidget window;
    auto* view = new QueryEditorView(*model, stores.environment(), &window);
    window.resize(900, 700);
    window.show();
    model->setShowHistory(true);
    HistoryView* sheet = view->historySheet();
    ASSERT_TRUE(sheet);
    // The list is empty for two different reasons and says which: nothing loaded or recorded yet
    // here, and a search without results further down.
    EXPECT_EQ(sheet->emptyTitle(), "No history yet") << "before the first load";
    ASSERT_TRUE(waitUntil([&] { return sheet->entries().size() == 2; }));
    EXPECT_EQ(sheet->entries()[0].sql, "SELECT title FROM albums;") << "newest first";
    EXPECT_EQ(sheet->list()->count(), 2);
    QApplication::processEvents();
    expectReadableEverywhere(*sheet, "history sheet");

    sheet->allConnectionsBox()->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return sheet->entries().size() == 3; }));

    QTest::keyClicks(sheet->searchField(), "nothing");
    ASSERT_TRUE(waitUntil([&] { return sheet->entries().isEmpty(); }));
    EXPECT_EQ(sheet->emptyTitle(), "No matches");
    // The words are matched one by one and in any order: "artists name" finds "SELECT name FROM
    // artists", where they stand the other way round. The box for all connections is still
    // checked, yet just this one entry has both words.
    sheet->searchField()->setText("artists name");
    ASSERT_TRUE(waitUntil([&] { return sheet->entries().size() == 1; }));

    // The statement gets its ";" and goes into the empty editor; the sheet closes.
    sheet->activate(0);
    QTest::qWait(10);
    EXPECT_EQ(model->editor().text(), "SELECT name FROM artists;");
    EXPECT_FALSE(model->showHistory());

    // A statement that already ends with ";" keeps one, after an empty line.
    model->setShowHistory(true);
    sheet = view->historySheet();
    ASSERT_TRUE(sheet);
    // The new sheet is back to two entries, so neither the search nor the choice of all
    // connections is carried over. Index 0 is now the newest statement, the one about albums.
    ASSERT_TRUE(waitUntil([&] { return sheet->entries().size() == 2; }));
    sheet->activate(0);
    QTest::qWait(10);
    EXPECT_EQ(model->editor().text(), "SELECT name FROM artists;\n\nSELECT title FROM albums;");
    // One undoable edit: undo brings the previous text back.
    view->editor()->textView()->undo();
    EXPECT_EQ(model->editor().text(), "SELECT name FROM artists;");

    // Return closes the sheet through Done.
    model->setShowHistory(true);
    sheet = view->historySheet();
    ASSERT_TRUE(sheet);
    QTest::keyClick(sheet, Qt::Key_Return);
    QTest::qWait(10);
    EXPECT_FALSE(model->showHistory());
    session->disconnect();
}

// The dialect given to the sheet decides whether a semicolon is added, not the one stored with the
// entry. The same recorded text is therefore shown under three dialects, and only the SQL one ends
// it with ";".
TEST(QueryViews, HistoryLeavesRedisAndMongoTextAsItWas) {
    ViewStores stores;
    const QUuid profile = QUuid::createUuid();
    stores.history.record(profile, "GET user:1", true, 1, SQLDialect::redis);
    struct Row {
        const char* name;
        SQLDialect dialect;
        const char* inserted;
    } rows[] = {{"redis", SQLDialect::redis, "GET user:1"},
                {"mongodb", SQLDialect::mongodb, "GET user:1"},
                {"postgres", SQLDialect::postgres, "GET user:1;"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QString inserted;
        HistoryView sheet(stores.history, profile, row.dialect,
                          [&](const QString& text) { inserted = text; });
        // Each sheet loads its entries on its own after it is built, so each round waits before it
        // uses index 0.
        ASSERT_TRUE(waitUntil([&] { return sheet.entries().size() == 1; }));
        sheet.activate(0);
        EXPECT_EQ(inserted, row.inserted);
    }
}

// Opens the sheet twice with the same request and the same earlier values: once to leave it with
// Escape, which must send nothing, and once to fill it in and send it with Return.
TEST(QueryViews, ParametersSheetRunsOnReturnAndNotOnEscape) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    ParameterRequest request;
    request.id = QUuid::createUuid();
    // Two kinds of placeholder: one stands for a value and may be NULL, the other, marked by the
    // last flag, stands for an identifier and must have text. That is why the second has no NULL
    // box.
    request.placeholders = {{":name", "name", false}, {":\"col\"", "col", true}};
    std::optional<QueryParameters::Values> sent;
    request.proceed = [&](const QueryParameters::Values& values) { sent = values; };
    QueryParameters::Values previous;
    previous.insert("name", std::nullopt);
    previous.insert("col", std::nullopt); // ignored: a name is never NULL

    // The sheet is a child of the window, which owns it.
    auto* sheet = new ParametersSheet(request, previous, &window);
    sheet->open();
    EXPECT_EQ(sheet->windowTitle(), "Values for this query");
    EXPECT_TRUE(sheet->nullBox("name")->isChecked());
    EXPECT_FALSE(sheet->field("name")->isEnabled());
    EXPECT_EQ(sheet->field("name")->placeholderText(), "NULL");
    EXPECT_FALSE(sheet->nullBox("col")) << "a name placeholder has no NULL box";
    EXPECT_EQ(sheet->field("col")->placeholderText(), "Name");
    // The value field is disabled because its earlier value was NULL, so the focus goes on to the
    // next field that can be typed in.
    EXPECT_EQ(sheet->focusWidget(), sheet->field("col")) << "the first that is not NULL";
    QApplication::processEvents();
    expectReadableEverywhere(*sheet, "parameters sheet");
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTest::qWait(10);
    EXPECT_FALSE(sent);

    sheet = new ParametersSheet(request, previous, &window);
    sheet->open();
    // Unchecking NULL leaves the field enabled and empty. It is sent as an empty text, which is a
    // different value from NULL for the database, and the check further down tells the two apart.
    sheet->nullBox("name")->setChecked(false);
    EXPECT_TRUE(sheet->field("name")->isEnabled());
    QTest::keyClicks(sheet->field("col"), "title");
    QTest::keyClick(sheet->field("col"), Qt::Key_Return);
    QTest::qWait(10);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->value("name"), std::optional<QString>(QString())) << "empty is not NULL";
    EXPECT_EQ(sent->value("col"), std::optional<QString>("title"));
}

// A default title such as "Query 4" says nothing about the query, so the field stays empty and
// saving is disabled. A name made of spaces and tabs counts as empty too.
TEST(QueryViews, SaveSheetNameAndBlankNames) {
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("a.sqlite"));
    auto model = makeModel(session, "SELECT 1", "Query 4");
    SaveQuerySheet sheet(*model);
    EXPECT_EQ(sheet.nameField()->text(), "") << "default titles give no name";
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    sheet.nameField()->setText("  \t ");
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    model->setTitle("Monthly revenue");
    // A second sheet is built because the name is taken from the model's title when the sheet is
    // created.
    SaveQuerySheet named(*model);
    EXPECT_EQ(named.nameField()->text(), "Monthly revenue");
    EXPECT_TRUE(named.saveButton()->isEnabled());
    session->disconnect();
}

TEST(QueryViews, SaveAsFileWritesTheTextToTheChosenFile) {
    // "Save as File…" closed the sheet and then did nothing: no panel, no file.
    QTemporaryDir dir;
    ViewStores stores;
    // Takes the place of the file panel: it answers with the path set here and remembers the name
    // that was proposed. No real panel opens, so the test doesn't block.
    ScriptedPresenter presenter;
    presenter.newFileToChoose = dir.filePath("revenue.sql");
    auto session = sqliteSession(dir.filePath("a.sqlite"));
    auto model = makeModel(session, "SELECT 1;\n", "Monthly revenue");
    QueryViewEnvironment environment = stores.environment();
    // The environment is a copy with just the presenter changed, made before the view is created
    // from it.
    environment.presenter = &presenter;
    QWidget window;
    auto* view = new QueryEditorView(*model, environment, &window);
    window.resize(800, 600);
    window.show();
    model->setShowSaveAs(true);
    ASSERT_TRUE(view->saveSheet());
    QApplication::processEvents();
    expectReadableEverywhere(*view->saveSheet(), "save sheet");
    view->saveSheet()->fileButton()->click();
    QCoreApplication::processEvents();
    // The proposed name is the tab's title with ".sql" added. The chosen name differs on purpose,
    // so the checks below show that the tab takes the name of the file and not the proposal.
    EXPECT_EQ(presenter.lastProposed, "Monthly revenue.sql");
    // Written on the writer thread; the tab takes the outcome a turn or so later.
    ASSERT_TRUE(waitUntil([&] { return model->title() == "revenue.sql"; }));
    QFile file(dir.filePath("revenue.sql"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the chosen file is written";
    EXPECT_EQ(file.readAll(), "SELECT 1;\n");
    ASSERT_TRUE(model->source());
    EXPECT_TRUE(model->source()->isFile());
    EXPECT_EQ(model->title(), "revenue.sql");
    EXPECT_FALSE(model->showSaveAs());
    EXPECT_FALSE(model->hasUnsavedChanges());

    // A cancelled panel writes nothing.
    presenter.newFileToChoose.reset();
    model->setShowSaveAs(true);
    ASSERT_TRUE(view->saveSheet());
    view->saveSheet()->fileButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(QDir(dir.path()).entryList({"*.sql"}), QStringList{"revenue.sql"});
    session->disconnect();
}

TEST(QueryViews, KeyboardHintUntilTheFirstRunAndNoResultsYet) {
    QTemporaryDir dir;
    ViewStores stores;
    auto session = sqliteSession(dir.filePath("a.sqlite"));
    // The first statement is misspelled, so the run gives one failure and one skipped statement.
    // The hint must disappear even though nothing succeeded.
    auto model = makeModel(session, "SELEC 1; SELECT 2");
    QueryEditorView view(*model, stores.environment());
    view.setMinimumWidth(narrowestTabWidth());
    view.resize(900, 700);
    view.show();
    EXPECT_TRUE(view.hint()->isVisible());
    EXPECT_EQ(view.hint()->text(), "Ctrl+Return runs the statement under the cursor · "
                                   "Ctrl+Shift+Return runs everything · Ctrl+L asks Claude");
    ASSERT_TRUE(view.results()->emptyState());
    EXPECT_EQ(view.results()->emptyState()->title(), "No results yet");
    EXPECT_EQ(view.results()->emptyState()->message(),
              "Write SQL above, then Ctrl+Return runs the statement under the cursor and "
              "Ctrl+Shift+Return runs them all.");
    expectReadableEverywhere(view, "query tab before its first run");
    // At the narrowest a tab gets the one-line hint was wider than the editor and cut at
    // both ends; it wraps inside the editor's corner instead.
    view.resize(narrowestTabWidth(), 700);
    QApplication::processEvents();
    QLabel* hint = view.hint();
    // The hint's geometry is in its parent's coordinates, so it is compared with the parent's own
    // rectangle. The next check makes sure that the wrapped text isn't cut at the bottom.
    EXPECT_TRUE(hint->parentWidget()->rect().contains(hint->geometry()))
        << hint->geometry().width() << " px in " << hint->parentWidget()->width();
    EXPECT_GE(hint->height(), hint->heightForWidth(hint->width()));
    // Half a line past one line's height: two lines or more.
    const int lines = hint->fontMetrics().height() * 3 / 2 + hint->contentsMargins().top() +
                      hint->contentsMargins().bottom();
    // The limit lies halfway between one line and two, margins included. With a line height of 16
    // it is 24 plus margins: one line needs 16 and stays below, two need 32 and go above.
    EXPECT_GT(hint->height(), lines) << "two lines or more";
    view.resize(900, 700);
    QApplication::processEvents();
    EXPECT_LT(hint->height(), lines) << "one line where it fits";
    model->run(true);
    awaitRun(*model);
    EXPECT_FALSE(view.hint()->isVisible()) << "gone while any run, failed or skipped, exists";
    ASSERT_TRUE(view.results()->output());
    EXPECT_EQ(view.results()->output()->content(), RunOutputView::Content::error);
    EXPECT_TRUE(view.results()->strip()->isVisible());
    ASSERT_EQ(view.results()->chips().size(), 2);
    // The second chip is the statement that was never sent. It has its own output that says so,
    // instead of an empty grid.
    view.results()->chips()[1]->click();
    EXPECT_EQ(view.results()->output()->content(), RunOutputView::Content::skipped);
    QApplication::processEvents();
    expectReadableEverywhere(view, "query tab, skipped run");
    session->disconnect();
}

// The hint was painted over the SQL once the text reached the editor's bottom (a migration
// script opened from compare lost its last lines under it); it now gives way to the text.
TEST(QueryViews, TheKeyboardHintNeverCoversText) {
    SQLiteTab tab("SELECT 1", QStringLiteral("Query 1"), {900, 700});
    QueryEditorView* view = tab.view;
    view->resize(900, 700);
    QApplication::processEvents();
    QLabel* hint = view->hint();
    QWidget* pane = hint->parentWidget();
    // Converts the bottom of the text from the editor's coordinates to the pane's, the ones the
    // hint's geometry uses. Without this the two heights couldn't be compared.
    const auto textBottom = [&] {
        return view->editor()->mapTo(pane, QPoint(0, view->editor()->shownTextBottom())).y();
    };
    QString script;
    for (int i = 1; i <= 80; ++i) {
        script += QStringLiteral("ALTER TABLE orders ADD COLUMN c%1 integer;\n").arg(i);
    }
    struct Row {
        const char* name;
        QString text;
        bool shown;
    };
    // The third case is a single line of over 4,000 characters, which fills the pane by wrapping
    // alone, so counting lines would not be enough. The last case goes back to a short text to
    // show that a hidden hint returns.
    const Row rows[] = {
        {"a short statement leaves the corner free", "SELECT 1", true},
        {"a script that fills the editor", script, false},
        {"a wrapped line that runs into the corner",
         QStringLiteral("SELECT ") + QStringLiteral("a_rather_long_column_name, ").repeated(160),
         false},
        {"short again", "SELECT 2", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tab.model->editor().replaceText(row.text);
        QApplication::processEvents();
        EXPECT_EQ(hint->isVisible(), row.shown);
        if (hint->isVisible()) {
            EXPECT_LE(textBottom(), hint->geometry().top());
        }
    }
    // Scrolled to the top of a long script the text still fills the editor.
    tab.model->editor().replaceText(script);
    tab.model->editor().select({0, 0});
    QApplication::processEvents();
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(tab.window.grab().save(snapshotPath("query-hint-long-script")));
    tab.model->editor().replaceText(QStringLiteral("SELECT 1"));
    QApplication::processEvents();
    EXPECT_TRUE(hint->isVisible());
    EXPECT_TRUE(tab.window.grab().save(snapshotPath("query-hint-short-statement")));

    // A big file's text comes in slices from a worker: its first lines already reach the hint.
    SQLiteTab big(script.repeated(int(SQLTextView::backgroundLoadLimit / script.size()) + 1),
                  QStringLiteral("big.sql"), {900, 700});
    big.view->resize(900, 700);
    QApplication::processEvents();
    // The hint is checked while the text is still loading and again when it is complete. A check
    // at the end alone would miss a hint drawn over the first lines in the meantime.
    EXPECT_TRUE(big.view->editor()->textView()->isLoading());
    EXPECT_FALSE(big.view->hint()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !big.view->editor()->textView()->isLoading(); }));
    EXPECT_FALSE(big.view->hint()->isVisible());
    EXPECT_TRUE(big.window.grab().save(snapshotPath("query-hint-big-file")));
}

// Settings reached only tabs opened after them: the editor font size was read once, and a
// result on screen kept "NULL" after "NULL shows as" changed. Each applies at once now.
TEST(QueryViews, DisplaySettingsApplyAtOnceToAnOpenTab) {
    SQLiteTab tab("SELECT NULL AS missing, 1 AS one", QStringLiteral("Query 1"), {900, 700});
    tab.view->resize(900, 700);
    tab.model->run(true);
    awaitRun(*tab.model);
    QApplication::processEvents();
    ASSERT_EQ(statusNames(tab.model->runs()), QStringList{"done"});
    RunOutputView* output = tab.view->results()->output();
    ASSERT_TRUE(output && output->grid());
    SQLTextView* editor = tab.view->editor()->textView();
    DisplaySettings& display = tab.stores.display;
    // Reads the style from the grid on each call, so the conditions below see what the open grid
    // uses now and not a copy taken before the change.
    const auto style = [&] { return output->grid()->coordinator().style(); };
    struct Row {
        const char* name;
        std::function<void()> change;
        std::function<bool()> applied;
    };
    // The rows build on one another and must stay in this order. The row height, for example, is
    // compared with a style of font size 15 in the monospaced design, which the rows before it
    // have set.
    const Row rows[] = {
        {"NULL shows as", [&] { display.setNullText(QStringLiteral("(null)")); },
         [&] { return style().nullText == u"(null)"; }},
        {"grid font size", [&] { display.setGridFontSize(15); },
         [&] { return style().fontSize == 15; }},
        {"grid font design", [&] { display.setGridFontDesign(GridStyle::FontDesign::monospaced); },
         [&] { return style().fontDesign == GridStyle::FontDesign::monospaced; }},
        {"row density", [&] { display.setGridDensity(GridStyle::Density::comfortable); },
         [&] {
             return style().rowHeight == GridStyle::make(15, GridStyle::FontDesign::monospaced,
                                                         GridStyle::Density::comfortable)
                                             .rowHeight;
         }},
        {"date format", [&] { display.setDateDisplay(DateDisplay::localized); },
         [&] { return style().formatRevision == 1; }},
        {"editor font size", [&] { display.setEditorFontSize(18); },
         [&] { return editor->font().pointSizeF() == 18 && tab.view->fontSize() == 18; }},
        {"line wrapping", [&] { display.setWrapsLines(false); },
         [&] { return editor->lineWrapMode() == QPlainTextEdit::NoWrap; }},
        {"suggestions while typing", [&] { display.setSuggestsCompletions(false); },
         [&] { return !editor->suggestsWhileTyping; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Checked before the change as well: if the wanted value were already the default, the
        // second check would pass without the setting doing anything.
        EXPECT_FALSE(row.applied());
        row.change();
        QApplication::processEvents();
        EXPECT_TRUE(row.applied());
    }
    // The change also has to reach the store, or it would be lost with the tab.
    EXPECT_EQ(tab.stores.defaults.doubleValue("editorFontSize"), 18.0);
    DisplaySettings::clearCellTextCache();
    EXPECT_TRUE(tab.window.grab().save(snapshotPath("query-settings-applied")));
}

TEST(QueryViews, TypedQueryRunsOnTheMusicStoreAndTheGridShowsItsRows) {
    QTemporaryDir dir;
    const QString path = dir.filePath("music-store.sqlite");
    QFile script(QStringLiteral(VELTO_SOURCE_DIR "/resources/music-store.sql"));
    ASSERT_TRUE(script.open(QIODevice::ReadOnly));
    runTask(SQLiteFile::create(path, QString::fromUtf8(script.readAll())), std::chrono::seconds(30),
            "create the Music Store");
    auto session = sqliteSession(path);
    // The expected count comes from the database itself, so the test doesn't depend on how many
    // artists the sample script contains.
    const auto artists = scalar(*session, "SELECT count(*) FROM artists");
    ASSERT_TRUE(artists);

    ViewStores stores;
    auto model = makeModel(session, "");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new QueryEditorView(*model, stores.environment());
    layout->addWidget(view);
    // The menu bar's Run Statement (Ctrl+Return), which the workspace window installs.
    QShortcut run(QKeySequence(Qt::CTRL | Qt::Key_Return), &window);
    QObject::connect(&run, &QShortcut::activated, model.get(), [&] { model->run(false); });
    window.setMinimumWidth(narrowestTabWidth());
    window.resize(1000, 760);
    window.show();
    // Keyboard focus is given to a window that is on screen, so the test waits for that before it
    // checks where the focus went.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    SQLTextView* editor = view->editor()->textView();
    ASSERT_TRUE(waitUntil([&] { return editor->hasFocus(); })) << "the editor takes the focus";
    EXPECT_EQ(QueryEditorView::focusedModel(&window), model.get());
    QTest::keyClicks(editor, "SELECT name, country FROM artists ORDER BY name");
    EXPECT_EQ(model->editor().text(), "SELECT name, country FROM artists ORDER BY name");
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return !model->runs().isEmpty(); })) << "the shortcut ran it";
    awaitRun(*model);
    ASSERT_EQ(statusNames(model->runs()), QStringList{"done"});
    RunOutputView* output = view->results()->output();
    ASSERT_TRUE(output);
    EXPECT_EQ(output->content(), RunOutputView::Content::grid);
    ASSERT_TRUE(output->grid());
    EXPECT_EQ(output->grid()->table().rowCount(), artists->toInt());
    // Compared with a query that sorts in the same way and returns one row, so both the order and
    // the first cell are confirmed against the database.
    EXPECT_EQ(model->runs()[0]->valueText(0, 0), scalar(*session, "SELECT name FROM artists "
                                                                  "ORDER BY name LIMIT 1"));
    // The number is built without a group separator, so this comparison needs a sample of fewer
    // than 1,000 artists and more than one.
    EXPECT_EQ(output->capsule()->rowText(), QString::number(artists->toInt()) + " rows");
    EXPECT_FALSE(view->hint()->isVisible());
    expectReadableEverywhere(window, "query tab with the artists");
    session->disconnect();
}

TEST(QueryViews, DiscardQuestionAndSaveFailureAlert) {
    SQLiteTab tab("SELECT 1");
    auto& model = tab.model;
    QueryEditorView* view = tab.view;

    int repeats = 0;
    // The action that would discard the edits is parked in the model until the question is
    // answered. Return chooses Keep Editing and drops the action; Discard Changes lets it run
    // once. The question is cleared either way.
    model->setPendingResultDiscard([&] { ++repeats; });
    QMessageBox* box = view->discardDialog();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->informativeText(), "Commit them first (Ctrl+S) to keep them.");
    EXPECT_EQ(box->defaultButton()->text(), "Keep Editing");
    QApplication::processEvents();
    expectReadableEverywhere(*box, "discard question");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::qWait(10);
    EXPECT_EQ(repeats, 0) << "Return keeps the edits";
    EXPECT_FALSE(model->pendingResultDiscard());

    model->setPendingResultDiscard([&] { ++repeats; });
    buttonTitled(view->discardDialog(), "Discard Changes")->click();
    QTest::qWait(10);
    EXPECT_EQ(repeats, 1) << "the parked action goes on";
    EXPECT_FALSE(model->pendingResultDiscard());

    // The alert is opened by setting the error on the model, and closing it clears the error
    // again. The model therefore holds the state, and the same message can be shown a second time
    // after another failure.
    model->setSaveError(QStringLiteral("The disk is full."));
    QMessageBox* alert = view->saveErrorAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Couldn’t save");
    EXPECT_EQ(alert->informativeText(), "The disk is full.");
    QApplication::processEvents();
    expectReadableEverywhere(*alert, "save failure alert");
    buttonTitled(alert, "OK")->click();
    QTest::qWait(10);
    EXPECT_FALSE(model->saveError());
    // With no window there is no focused tab, and the lookup answers null for it.
    EXPECT_EQ(QueryEditorView::focusedModel(nullptr), nullptr);
}

// Checks the choice of content as a plain function of a run, without a widget. A failure wins over
// columns. A cancelled or finished run shows the grid once its columns are known, even if no row
// came, and otherwise a card: for cancelled its own, for done the command's.
TEST(QueryViews, RunOutputContentFollowsTheRunsStatusAndColumns) {
    using Status = StatementRun::Status;
    using Content = RunOutputView::Content;
    struct Row {
        const char* name;
        Status status;
        bool columns;
        Content content;
    } rows[] = {
        {"failed", Status::failed(PGError(PGError::Kind::internal, "x")), false, Content::error},
        {"failed with columns", Status::failed(PGError(PGError::Kind::internal, "x")), true,
         Content::error},
        {"queued", Status::queued(), false, Content::waiting},
        {"skipped", Status::skipped(), false, Content::skipped},
        {"cancelled before columns", Status::cancelled(), false, Content::cancelled},
        {"cancelled after columns shows the rows", Status::cancelled(), true, Content::grid},
        {"running with columns", Status::running(), true, Content::grid},
        {"running without", Status::running(), false, Content::running},
        {"done without columns", Status::done(std::chrono::milliseconds(3)), false,
         Content::command},
        {"done with columns", Status::done(std::chrono::milliseconds(3)), true, Content::grid},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StatementRun run(1, "SELECT 1", TextRange{0, 8}, SQLDialect::postgres);
        if (row.columns) {
            run.setColumns({PGColumn("a")});
        }
        run.setStatus(row.status);
        EXPECT_EQ(RunOutputView::contentFor(run), row.content);
    }
}

// No command tag was set on this run, so the card falls back to "Done" and leaves the line for
// affected rows empty instead of claiming zero rows.
TEST(QueryViews, CommandCardOfADoneRunWithoutCommand) {
    StatementRun run(1, "UPDATE t SET a = 1", TextRange{0, 18}, SQLDialect::postgres);
    run.setStatus(StatementRun::Status::done(std::chrono::milliseconds(1500)));
    CommandResultCard card(run);
    EXPECT_EQ(card.title(), "Done");
    EXPECT_EQ(card.affected(), "");
}

TEST(QueryViews, TypedAndPastedCharactersReachTheDatabaseAsTheyStand) {
    // The editor's text was its document's: a pasted "\r\n" ran as "\n", a carriage return
    // as a line feed, a typed no-break space as a space. A tab and a result cell send what was
    // typed and pasted, character for character.
    SQLiteTab tab("create table t (id integer primary key, v text);");
    tab.model->run(true);
    awaitRun(*tab.model);
    auto* editor = tab.view->findChild<SQLTextView*>();
    ASSERT_TRUE(editor);
    // The text is cleared because run(true) runs all of it; the CREATE TABLE would otherwise run a
    // second time and fail. The text is replaced again before the select further down.
    tab.model->editor().setText(QString());
    editor->setFocus();
    // Holds the line ends and separators that a text widget tends to change: CR LF, a lone CR, LF
    // CR, the Unicode line and paragraph separators, and a zero-width no-break space at the end.
    const QString pasted = QStringLiteral("a\r\nb\rc\n\rd\u2028e\u2029f\uFEFF");
    QTest::keyClicks(editor, "insert into t values (1, '");
    QApplication::clipboard()->setText(pasted);
    editor->paste();
    // Sent as an event with its own text so that exactly U+00A0 arrives. The same event is used
    // again for the cell editor below.
    QKeyEvent nbsp(QEvent::KeyPress, Qt::Key_nobreakspace, Qt::NoModifier,
                   QStringLiteral("\u00a0"));
    QApplication::sendEvent(editor, &nbsp);
    QTest::keyClicks(editor, "g');");
    const QString value = pasted + QStringLiteral("\u00a0g");
    EXPECT_EQ(tab.model->editor().text(), "insert into t values (1, '" + value + "');");
    tab.model->run(true);
    awaitRun(*tab.model);
    // Compared as UTF-8 bytes in hex, so a difference can't hide behind conversion or display. "a"
    // with CR LF has to be 610D0A, for example, and the no-break space C2A0.
    EXPECT_EQ(scalar(*tab.session, "SELECT hex(v) FROM t WHERE id = 1"),
              QString::fromLatin1(value.toUtf8().toHex().toUpper()));

    // The same typed and pasted into a result cell's editor, then committed.
    tab.model->editor().setText(QStringLiteral("select id, v from t"));
    tab.model->run(true);
    awaitRun(*tab.model);
    const ResultEditorRef result = tab.model->runs()[0]->editor();
    ASSERT_TRUE(result);
    QWidget parent;
    auto* cell = new GridCellEditor(QRect(0, 0, 200, 22), GridStyle{},
                                    GridColumn::Alignment::leading, &parent);
    // Stands in for the grid, which isn't part of this step: it writes the finished text to row 0,
    // column 1, the v column. An editor that finishes without a text leaves the cell as it was.
    cell->onFinish = [&](std::optional<QString> text, GridCellEditor::Movement) {
        if (text) {
            result->setCellText(0, 1, *text);
        }
    };
    parent.show();
    cell->setFocus();
    cell->paste();
    QApplication::sendEvent(cell, &nbsp);
    QKeyEvent returnKey(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(cell, &returnKey);
    // Commits only after the checks started by the edit have finished.
    ASSERT_TRUE(waitUntil([&] { return result->runningChecks() == 0; }));
    runTask(awaitVoid(result->commit()), std::chrono::seconds(30), "commit");
    EXPECT_FALSE(result->commitFailure());
    // The cell got no "g" at the end, so this value differs from the one inserted before. The
    // comparison would fail if the commit had changed nothing.
    EXPECT_EQ(scalar(*tab.session, "SELECT hex(v) FROM t WHERE id = 1"),
              QString::fromLatin1((pasted + QChar(0x00A0)).toUtf8().toHex().toUpper()));
}

// Run All of 10,000 statements took 132 s before the first statement was sent: the strip
// made one chip per statement in one row, and laid the row out again for each. The strip
// holds a bounded stretch of chips now, after a summary of all of them and their failures.
TEST(QueryViews, AScriptOfThousandsShowsABoundedStripOverAllItsStatements) {
    QString script = "BEGIN;\nCREATE TABLE t (n, s);\nINSERT INTO t VALUES (0, '" +
                     QString(1'000'000, u'x') + "');\n";
    for (int i = 1; i < 19996; ++i) {
        script += QStringLiteral("INSERT INTO t (n) VALUES (%1);\n").arg(i);
    }
    script += "COMMIT;\nSELECT n FROM nowhere;\n";
    SQLiteTab tab(script);
    QueryResultsView* results = tab.view->results();
    tab.model->run(true);
    // The runs don't have to be there when run() returns, as the long script is split first.
    // Without this wait the next one could find nothing running and return at once.
    ASSERT_TRUE(waitUntil([&] { return !tab.model->runs().isEmpty(); }));
    awaitRun(*tab.model, std::chrono::seconds(120));
    QApplication::processEvents();
    ASSERT_EQ(tab.model->runs().size(), 20000);
    EXPECT_EQ(statusNames(tab.model->runs()).count("done"), 19999);
    EXPECT_LE(results->chips().size(), QueryResultsView::kMaxChips);
    ASSERT_TRUE(results->summary()->isVisible());
    // The strip shows the stretch of 100 that holds the selected run. The failed statement 20,000
    // is selected, so that is 19,901 to 20,000, while the count of failures covers the whole
    // script.
    EXPECT_EQ(results->summary()->text(), "Statements 19,901–20,000 of 20,000 · 1 failed");
    ASSERT_FALSE(results->chips().isEmpty());
    EXPECT_TRUE(results->chips().last()->isSelected()) << "the failure is shown";
    EXPECT_EQ(results->chips().last()->numberText(), "20000");
    ASSERT_TRUE(results->failures()->isVisible());
    tab.view->resize(tab.window.size());
    QApplication::processEvents();
    EXPECT_TRUE(tab.view->grab().save(snapshotPath("query-results-long-script")));

    // The failures by line, each one selecting its statement.
    QMenu* menu = results->failures()->menu();
    // Emitted by hand because the entries are read from the menu without opening it, and this is
    // the signal that comes before a menu is shown.
    emit menu->aboutToShow();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Line 20,000: SELECT failed");

    // Another statement shown brings its stretch; a long statement's tip is its head.
    tab.model->setSelectedRunID(tab.model->runs()[2]->id());
    EXPECT_EQ(results->summary()->text(), "Statements 1–100 of 20,000 · 1 failed");
    ASSERT_GE(results->chips().size(), 3);
    EXPECT_TRUE(results->chips()[2]->isSelected());
    EXPECT_LE(results->chips()[2]->toolTip().size(), 2001);
    EXPECT_TRUE(results->chips()[2]->toolTip().startsWith("INSERT INTO t VALUES (0, 'xxx"));
    // An entry in the menu selects its run even when that run is far outside the stretch on
    // screen, and the strip moves back to the end for it.
    menu->actions()[0]->trigger();
    EXPECT_EQ(tab.model->selectedRun(), tab.model->runs().last());
    EXPECT_TRUE(results->chips().last()->isSelected());
}
