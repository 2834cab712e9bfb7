// A MongoDB collection's table tab, shown offscreen over the scripted OP_MSG peer
// (MongoClient/tests/mongo_peer.py): a filtered page of documents, the error a raw filter
// that isn't a document leaves, and pending document edits with their review sheet.
// Snapshots land under snapshots/table-browser.

#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "testsupport/ViewCheck.h"

#include "Velto/table/PerTableStore.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/table/TableTab.h"
#include "VeltoUI/pending/ReviewChangesView.h"

#include "MongoClient/tests/MongoPeer.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// mkpath creates missing parent directories and accepts ones already there, so whichever test runs
// first can call this. Its result goes unchecked; a directory that couldn't be made shows up as
// the failed save in snapshot().
QString snapshotFile(const QString& name) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/table-browser");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

// Handling one event can post another, as a layout request leads to a repaint, so the queue is run
// several times before the grab. The ASSERTs end this helper only: a test goes on after a failed
// snapshot, though it is marked as failed.
void snapshot(QWidget& widget, const QString& name) {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
    const QImage image = widget.grab().toImage();
    expectReadableEverywhere(widget, QStringLiteral("TableBrowserMongoViewTests.cpp:39"));
    ASSERT_FALSE(image.isNull());
    const QString file = snapshotFile(name);
    ASSERT_TRUE(image.save(file)) << file.toStdString();
}

// Forty documents whose city follows i % 3: Oslo gets i = 0, 3, …, 39, which is 14 documents, and
// the other two cities 13 each. The tests count on these numbers.
QJsonObject deployment() {
    const char* cities[] = {"Oslo", "Bergen", "Tromsø"};
    QJsonArray documents;
    for (int i = 0; i < 40; ++i) {
        // The prefix and the padded i make the 24 hex digits of an object id. i is written in
        // decimal, whose digits are hex digits too, so ids sort in the order of i and row 36 of an
        // unfiltered page is customer 36.
        documents.append(QJsonObject{
            {"_id",
             QJsonObject{{"$oid", QStringLiteral("65f1c0ff%1").arg(i, 16, 10, QChar(u'0'))}}},
            {"name", QStringLiteral("customer %1").arg(i)},
            {"address", QJsonObject{{"city", cities[i % 3]}, {"zip", 1000 + i}}},
            {"visits", i * 7}});
    }
    return QJsonObject{{"collections", QJsonObject{{"shop.customers", documents}}}};
}

// Owns what a tab needs to run. Members are destroyed in reverse order after the destructor's
// body, so the peer, declared first, still answers when the session disconnects. Tests declare
// their model and view after the tab, so those go before the workspace does.
struct CollectionTab {
    CollectionTab() : peer(deployment()) {
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.name = QStringLiteral("MongoDB view test");
        profile.setEngine(DatabaseEngine::mongodb);
        profile.host = QStringLiteral("127.0.0.1");
        profile.port = peer.port();
        profile.database = QStringLiteral("shop");
        profile.sslMode = PGConnectionConfig::SSLMode::disable;
        session = DatabaseSession::create(profile, profile.pgConfig(QString(), std::nullopt));
        // ASSERT macros can't be used in a constructor, so each test checks the connected state
        // itself before it reads the catalog.
        runTask(session->connect(), 60s, "connect");
    }
    ~CollectionTab() { session->disconnect(); }

    // The view is built on a reference to the workspace, which therefore stays in the tab and
    // outlives the returned view. Call this once per tab: a second call would destroy the
    // workspace under the first view.
    std::unique_ptr<TableBrowserView> show(const std::shared_ptr<TableBrowserModel>& model) {
        workspace =
            std::make_unique<WorkspaceModel>(session, QUuid::createUuid(), fixture.environment());
        auto view = std::make_unique<TableBrowserView>(model, *workspace);
        view->resize(760, 360);
        view->show();
        return view;
    }

    MongoPeer peer;
    std::shared_ptr<DatabaseSession> session;
    WorkspaceFixture fixture;
    std::unique_ptr<WorkspaceModel> workspace;
};

} // namespace

TEST(TableBrowserMongoView, AFilteredCollectionPageShowsItsDocuments) {
    CollectionTab tab;
    ASSERT_EQ(tab.session->state(), DatabaseSession::State::connected());
    const auto relation = tab.session->catalog()->relationNamed("shop", "customers");
    ASSERT_TRUE(relation);
    auto model = TableTab::make(
        tab.session, *relation,
        QList<ColumnFilter>{ColumnFilter::make("address.city", FilterOperator::equals, "Oslo")},
        100);
    auto view = tab.show(model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded)
        << model->status().error.value_or(PGError()).message.toStdString();
    // i = 0, 3, …, 39 live in Oslo; 14 is well under the page size of 100, so one page has them
    // all.
    EXPECT_EQ(model->result().rowCount, 14);
    snapshot(*view, "mongo-page");
}

TEST(TableBrowserMongoView, ARawFilterThatIsNoDocumentShowsItsError) {
    CollectionTab tab;
    ASSERT_EQ(tab.session->state(), DatabaseSession::State::connected());
    const auto relation = tab.session->catalog()->relationNamed("shop", "customers");
    ASSERT_TRUE(relation);
    QTemporaryDir dir;
    // The recent filters go to a temporary directory, so the test neither reads nor leaves any
    // elsewhere.
    PerTableStore recent(dir.filePath("filters"));
    auto model = TableTab::make(tab.session, *relation, QList<ColumnFilter>{}, 100);
    model->setFilterStore(recent);
    auto view = tab.show(model);
    model->setShowFilters(true);
    model->setUseRawWhere(true);
    // Two braces open and one closes, so the text ends in the middle of the document.
    model->setDraftRawWhere("{ visits: { $gt: 5 }");
    model->applyFilters();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::failed);
    snapshot(*view, "mongo-raw-filter-error");
}

TEST(TableBrowserMongoView, PendingDocumentEditsAndTheirReviewSayTheWritesAreNotAtomic) {
    CollectionTab tab;
    ASSERT_EQ(tab.session->state(), DatabaseSession::State::connected());
    const auto relation = tab.session->catalog()->relationNamed("shop", "customers");
    ASSERT_TRUE(relation);
    auto model = TableTab::make(tab.session, *relation, QList<ColumnFilter>{}, 100);
    auto view = tab.show(model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded);
    // The columns are looked up by name because the documents pass through QJsonObject, which
    // sorts keys: their order isn't the one written in deployment().
    const int name = int(columnNames(*model).indexOf("name"));
    const int visits = int(columnNames(*model).indexOf("visits"));
    ASSERT_GE(name, 0);
    ASSERT_GE(visits, 0);
    // Near the end of the page, where the inserted row, which takes the focus, shows too.
    view->resize(960, 360);
    // One change of each kind follows: two updates, a delete and an insert, on neighbouring rows
    // so that one snapshot shows them together. Row 37 goes from 37 * 7 = 259 visits to 8.
    model->setCellText(36, name, "customer “36”");
    model->setCellText(37, visits, "8");
    model->deleteRows(GridIndexSet::of({38}));
    // Only a name is given, yet the review must show an insertOne with an ObjectId as its _id.
    model->insertRow({{"name", EditValue::fromText("customer new")}});
    // The edits start checks that end later; the states and the snapshot are read once none is
    // running.
    ASSERT_TRUE(waitUntil([&] { return model->runningChecks() == 0; }));
    EXPECT_EQ(model->cell(36, name).state, GridCellState::modified);
    EXPECT_EQ(model->rowState(38), GridCellState::deleted);
    EXPECT_EQ(model->editRefusal(), std::nullopt);
    snapshot(*view, "mongo-pending-edits");

    model->setShowReview(true);
    // The sheet appears some time after setShowReview, so it is polled for. The QPointer turns
    // null if the sheet is destroyed, rather than dangling.
    QPointer<ReviewChangesView> review;
    ASSERT_TRUE(waitUntil([&] {
        review = view->findChild<ReviewChangesView*>();
        return review && review->isVisible();
    }));
    EXPECT_EQ(review->subtitle(),
              "MongoDB saves each change as it runs: if a row changed since it was loaded, that "
              "change and the ones after it aren’t made, but the ones before it are.");
    EXPECT_FALSE(review->reviewText().contains("BEGIN")) << "nothing frames document writes";
    EXPECT_TRUE(review->reviewText().contains(".deleteOne({ _id: ObjectId('"));
    EXPECT_TRUE(review->reviewText().contains(".insertOne({ _id: ObjectId('"));
    snapshot(*review, "mongo-review");
    review->close();
}
