// How the result grid shows a run's pending edits, against the local PostgreSQL server: an
// edited cell, a refused value, a row marked for deletion and the row of a failed commit.
// Writes bin/snapshots/result-editor-grid.png for people to look at; the same for a MongoDB
// find over the scripted OP_MSG peer (result-editor-mongo-grid.png) and its review sheet
// (result-editor-mongo-review.png).

#include "Velto/query/ResultEditor.h"
#include "Velto/query/tests/QueryTestSupport.h"
#include "Velto/query/tests/QueryViewTestSupport.h"
#include "testsupport/ViewCheck.h"

#include "MongoClient/tests/MongoPeer.h"
#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/pending/ReviewChangesView.h"

#include <QImage>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

// Brings the grid into a state where modified, failed and deleted rows show at once. The order of
// steps matters: an edit clears the last failure, so the failing commit has to come after the last
// edit.
TEST(ResultEditorGrid, PendingEditsShowInTheGrid) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString table = uniqueName("velto_re_grid");
    // The CHECK on note is what makes a commit fail on the server: 'bad' is valid text, so the
    // value check lets it through and the UPDATE is what gets refused.
    runTask(session->queryOnPrimary(
        "CREATE TABLE " + table +
            " (id int PRIMARY KEY, name text NOT NULL, qty int, note text CHECK (note <> 'bad'));"
            " INSERT INTO " +
            table + " VALUES (1, 'ann', 10, 'a'), (2, 'bob', 20, 'b'), (3, 'cid', 30, 'c')," +
            " (4, 'dee', 40, 'd')",
        std::nullopt));
    // The table was created a moment ago, and the editor needs its key and columns from the
    // catalog.
    runTask(session->reloadCatalog());
    Tab tab = makeTab(session, "SELECT id, name, qty, note, qty * 2 AS twice FROM " + table +
                                   " ORDER BY id");
    tab->run(true);
    awaitRun(*tab.model);
    const StatementRunRef run = tab->selectedRun();
    ASSERT_TRUE(run && run->editor());
    ResultEditor& editor = *run->editor();

    // Row 3's note fails the commit on the server: its row is the failed one.
    editor.setCellText(2, 3, "bad");
    ASSERT_TRUE(waitUntil([&] { return editor.runningChecks() == 0; }));
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(editor.commit()));
    // Display row 2 holds id 3, the row whose note breaks the constraint.
    ASSERT_EQ(editor.failedRow(), 2);
    // Edits made after a failure clear it; so set the failure's row up last.
    editor.setCellText(0, 1, "anna");
    editor.setCellsToNull({{1, 1}});
    editor.deleteRows(GridIndexSet::of({3}));
    // This commit is stopped before anything is sent, because name is NOT NULL and row 1 now holds
    // NULL. It leaves a refusal, not a failed row.
    runTask(wait(editor.commit()));
    EXPECT_EQ(editor.refusal(),
              QString::fromUtf8("Fix this value before committing: “name” can’t be NULL."));
    // Typing a name replaces the NULL and lifts the block, so the next commit reaches the server.
    editor.setCellText(1, 1, "bobby");
    editor.setCellText(1, 2, "21");
    ASSERT_TRUE(waitUntil([&] { return editor.runningChecks() == 0; }));
    // Row 2's note is still 'bad', so the server refuses again. The commit is all or nothing, so
    // the edits of the other rows stay pending and can be shown beside the failed one.
    runTask(wait(editor.commit()));
    ASSERT_EQ(editor.failedRow(), 2);

    EXPECT_EQ(run->cell(0, 1).state, GridCellState::modified);
    EXPECT_EQ(run->cell(0, 1).text, "anna");
    EXPECT_EQ(run->cell(2, 3).state, GridCellState::conflict);
    EXPECT_EQ(run->cell(2, 0).state, GridCellState::conflict) << "the whole failed row";
    EXPECT_EQ(run->rowState(3), GridCellState::deleted);
    EXPECT_EQ(run->cell(0, 4).state, GridCellState::normal) << "an expression column";

    DataGridView value;
    // The grid gets a plain pointer to the run. `run` is declared earlier and so outlives the
    // grid.
    value.source = run.get();
    value.contentToken = run->contentToken();
    value.columnsToken = run->columnsToken();
    DataGridHost grid(value);
    grid.resize(560, 170);
    grid.show();
    grid.updateView(value);
    // Lets the pending layout and paint events run before the picture is taken.
    QCoreApplication::processEvents();
    const QImage picture = grid.grab().toImage();
    expectReadableEverywhere(grid, QStringLiteral("ResultEditorGridTests.cpp:77"));
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(picture.save(snapshotPath("result-editor-grid")));

    runTask(session->queryOnPrimary("DROP TABLE " + table, std::nullopt));
    session->disconnect();
}

// The same grid states for document writes, plus the sheet that lists them. Nothing is committed
// here: the edits stay pending until the session closes.
TEST(ResultEditorGrid, AMongoFindShowsItsEditsAndReviewsThemAsDocumentWrites) {
    QJsonArray docs;
    docs.append(QJsonObject{
        {"_id", QJsonObject{{"$oid", "65a1b2c3d4e5f60718293a4b"}}}, {"name", "Lamp"}, {"qty", 2}});
    docs.append(QJsonObject{
        {"_id", QJsonObject{{"$oid", "65a1b2c3d4e5f60718293a4c"}}}, {"name", "Desk"}, {"qty", 1}});
    docs.append(QJsonObject{
        {"_id", QJsonObject{{"$oid", "65a1b2c3d4e5f60718293a4d"}}}, {"name", "Chair"}, {"qty", 4}});
    // The peer accepts the user listed here, so the name and password must agree with the profile
    // and the pgConfig() call below.
    MongoPeer peer(QJsonObject{{"users", QJsonObject{{"alice", "secret"}}},
                               {"collections", QJsonObject{{"shop.items", docs}}}});
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Shop documents");
    profile.setEngine(DatabaseEngine::mongodb);
    profile.host = QStringLiteral("127.0.0.1");
    profile.port = peer.port();
    profile.user = QStringLiteral("alice");
    profile.database = QStringLiteral("shop");
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    profile.extraParameters = {{QStringLiteral("authSource"), QStringLiteral("admin")}};
    auto session =
        DatabaseSession::create(profile, profile.pgConfig(QStringLiteral("secret"), std::nullopt));
    runTask(session->connect(), std::chrono::seconds(60), "connect");
    Tab tab = makeTab(session, "db.items.find()");
    tab->run(true);
    awaitRun(*tab.model);
    const StatementRunRef run = tab->selectedRun();
    ASSERT_TRUE(run && run->editor());
    std::shared_ptr<ResultEditor> editor = run->editor();
    // The find decides the column order, so the name column is searched for. The -1 start value
    // makes the check below fail if it isn't there.
    int name = -1;
    for (int c = 0; c < run->result().columns.size(); ++c) {
        if (run->result().columns[c].name == "name") {
            name = c;
        }
    }
    ASSERT_GE(name, 0);
    editor->setCellText(0, name, "Lamp “LED”");
    // Row 0 is edited and row 2 deleted, so the untouched row 1 stands between them in the picture
    // for comparison.
    editor->deleteRows(GridIndexSet::of({2}));
    ASSERT_TRUE(waitUntil([&] { return editor->runningChecks() == 0; }));
    EXPECT_EQ(run->cell(0, name).state, GridCellState::modified);
    EXPECT_EQ(run->rowState(2), GridCellState::deleted);

    DataGridView value;
    value.source = run.get();
    value.contentToken = run->contentToken();
    value.columnsToken = run->columnsToken();
    DataGridHost grid(value);
    grid.resize(560, 140);
    grid.show();
    grid.updateView(value);
    QCoreApplication::processEvents();
    EXPECT_TRUE(grid.grab().toImage().save(snapshotPath("result-editor-mongo-grid")));
    expectReadableEverywhere(grid, QStringLiteral("ResultEditorGridTests.cpp:136"));

    QWidget window;
    window.resize(900, 640);
    window.show();
    editor->setShowReview(true);
    // The sheet is a child of `window` and may be destroyed on closing, so it is held by a
    // QPointer, which turns null instead of dangling.
    QPointer<ReviewChangesView> review = ReviewChangesView::present(
        editor, [] {}, &window);
    ASSERT_TRUE(review);
    QCoreApplication::processEvents();
    // With no transaction around the writes, the sheet has to say that each change is saved as it
    // runs. For the same reason its text must not contain BEGIN.
    EXPECT_TRUE(review->subtitle().startsWith("MongoDB saves each change as it runs"))
        << review->subtitle().toStdString();
    EXPECT_FALSE(review->reviewText().contains("BEGIN")) << "nothing frames document writes";
    // Checks the start of the call alone; the deletion of row 2 is shown as a deleteOne that finds
    // its document by _id.
    EXPECT_TRUE(review->reviewText().contains(".deleteOne({ _id: ObjectId("));
    EXPECT_TRUE(review->grab().toImage().save(snapshotPath("result-editor-mongo-review")));
    expectReadableEverywhere(*review, QStringLiteral("ResultEditorGridTests.cpp:150"));
    review->close();
    session->disconnect();
}
