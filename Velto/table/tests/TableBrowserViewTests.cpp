// The table tab's view over the real session on an SQLite file and the local PostgreSQL
// server: the placeholder over the grid, the error view's buttons, the discard question,
// and the window's wiring of table tabs. Snapshots land under snapshots/table-browser.

#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"

#include "Velto/shell/Scenes.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/workspace/WorkspaceView.h"

#include "VeltoUI/pending/EditRefusalBanner.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/states/ErrorStateView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>

using namespace velto;
using namespace velto::test;

namespace {

QString snapshotFile(const QString& name) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/table-browser");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
    }
}

void snapshot(QWidget& widget, const QString& name) {
    settle();
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QString file = snapshotFile(name);
    ASSERT_TRUE(image.save(file)) << file.toStdString();
}

QStringList buttonTitles(const QWidget* widget) {
    QStringList out;
    if (!widget) {
        return out;
    }
    for (const QPushButton* b : widget->findChildren<QPushButton*>()) {
        if (b->isVisibleTo(widget)) {
            out.append(b->text());
        }
    }
    return out;
}

QPushButton* button(const QWidget* widget, const QString& title) {
    for (QPushButton* b : widget->findChildren<QPushButton*>()) {
        if (b->text() == title) {
            return b;
        }
    }
    return nullptr;
}

QAbstractButton* boxButton(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == title) {
            return b;
        }
    }
    return nullptr;
}

/// An SQLite file with a keyed table `product` of `rows` rows and a view over it.
struct SQLiteShop {
    explicit SQLiteShop(int rows) {
        session = sqliteSession(dir.filePath("shop.sqlite"));
        QString sql = "CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT NOT NULL, price "
                      "NUMERIC, note TEXT);"
                      "CREATE VIEW cheap AS SELECT * FROM product WHERE price < 10;";
        for (int i = 1; i <= rows; ++i) {
            sql += QString("INSERT INTO product VALUES (%1, 'item %1', %2, %3);")
                       .arg(i)
                       .arg(i * 12.5)
                       .arg(i % 2 ? "NULL" : "'boxed'");
        }
        execute(*session, sql);
        product = reloadAndFind(*session, "main", "product");
        cheap = reloadAndFind(*session, "main", "cheap");
    }
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation product;
    CatalogRelation cheap;
};

/// A view of a model with its own workspace model, shown offscreen.
struct Shown {
    Shown(std::shared_ptr<DatabaseSession> session, std::shared_ptr<TableBrowserModel> m)
        : model(std::move(m)), workspace(std::make_unique<WorkspaceModel>(
                                   std::move(session), QUuid::createUuid(), fixture.environment())),
          view(std::make_unique<TableBrowserView>(model, *workspace)) {
        view->resize(640, 300);
        view->show();
    }
    WorkspaceFixture fixture;
    std::shared_ptr<TableBrowserModel> model;
    std::unique_ptr<WorkspaceModel> workspace;
    std::unique_ptr<TableBrowserView> view;
};

using PKind = TableBrowserViewTexts::Placeholder::Kind;

} // namespace

TEST(TableBrowserView, ALoadedPageShowsTheGridAlone) {
    SQLiteShop shop(5);
    auto model =
        std::make_shared<TableBrowserModel>(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    settle();
    EXPECT_EQ(shown.view->placeholder().kind, PKind::none);
    EXPECT_EQ(shown.view->placeholderWidget(), nullptr);
    EXPECT_EQ(shown.view->banner(), nullptr);
    snapshot(*shown.view, "view-loaded");

    // Reloading a page that shows rows puts no indicator over them.
    model->reload();
    EXPECT_EQ(shown.view->placeholder().kind, PKind::none);
    ASSERT_TRUE(awaitLoad(*model));

    // No structure editor exists: structure mode shows an empty page, data mode the grid.
    EXPECT_TRUE(shown.view->showsData());
    model->setMode(TableTabModel::Mode::structure);
    EXPECT_FALSE(shown.view->showsData());
    model->setMode(TableTabModel::Mode::data);
    EXPECT_TRUE(shown.view->showsData());
}

TEST(TableBrowserView, LoadingAnEmptyGridShowsTheSmallIndicator) {
    SQLiteShop shop(3);
    auto model =
        std::make_shared<TableBrowserModel>(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    EXPECT_EQ(shown.view->placeholder().kind, PKind::none) << "idle: nothing";
    model->reload();
    EXPECT_EQ(shown.view->placeholder().kind, PKind::progress);
    EXPECT_NE(shown.view->placeholderWidget(), nullptr);
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(shown.view->placeholder().kind, PKind::none);
}

TEST(TableBrowserView, EmptyRelationsSayWhatTheyAre) {
    struct Row {
        const char* name;
        bool view;
        QString title;
        QString message;
    };
    const Row rows[] = {
        {"a table without rows on a writable session", false, "No rows yet",
         "product is empty. Import a CSV file to fill it."},
        {"a view without rows", true, "No rows yet", "This view has no rows."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SQLiteShop shop(0);
        auto model = std::make_shared<TableBrowserModel>(
            shop.session, row.view ? shop.cheap : shop.product, QList<ColumnFilter>{}, 100);
        Shown shown(shop.session, model);
        model->reload();
        ASSERT_TRUE(awaitLoad(*model));
        settle();
        EXPECT_EQ(shown.view->placeholder().kind, PKind::empty);
        auto* empty = qobject_cast<EmptyStateView*>(shown.view->placeholderWidget());
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->title(), row.title);
        EXPECT_EQ(empty->message(), row.message);
        // No import sheet exists here, so its button is left out.
        EXPECT_EQ(buttonTitles(empty), QStringList());
        if (!row.view) {
            snapshot(*shown.view, "view-empty");
        }
    }
}

TEST(TableBrowserView, AFilterMatchingNothingAndTheEndOfTheRows) {
    SQLiteShop shop(4);
    // Matches nothing: the first page says so.
    {
        auto model = std::make_shared<TableBrowserModel>(
            shop.session, shop.product,
            QList<ColumnFilter>{ColumnFilter::make("name", FilterOperator::equals, "none such")},
            100);
        Shown shown(shop.session, model);
        model->reload();
        ASSERT_TRUE(awaitLoad(*model));
        settle();
        auto* empty = qobject_cast<EmptyStateView*>(shown.view->placeholderWidget());
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->title(), "No matching rows");
        EXPECT_EQ(empty->message(), "No rows in product match the filter.");
    }
    // Two matching rows on pages of two: the second page is past the end, and the offset
    // test comes before the filter's.
    auto model = std::make_shared<TableBrowserModel>(
        shop.session, shop.product,
        QList<ColumnFilter>{ColumnFilter::make("note", FilterOperator::equals, "boxed")}, 2);
    Shown shown(shop.session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->result().rowCount, 2);
    model->nextPage();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->query().offset, 2);
    settle();
    auto* empty = qobject_cast<EmptyStateView*>(shown.view->placeholderWidget());
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->title(), "No more rows");
    EXPECT_EQ(empty->message(), "That’s the end of product.");
    QPushButton* previous = button(empty, "Previous Page");
    ASSERT_NE(previous, nullptr);
    previous->click();
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->query().offset, 0);
    EXPECT_EQ(model->result().rowCount, 2);
    settle();
    EXPECT_EQ(shown.view->placeholderWidget(), nullptr);
}

TEST(TableBrowserView, AFailedLoadInAnAbortedTransactionOffersTheRollBack) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString name = uniqueName("tv");
    execute(*session, QString("CREATE TABLE public.%1 (id int PRIMARY KEY, name text);"
                              "INSERT INTO public.%1 VALUES (1, 'one')")
                          .arg(name));
    const CatalogRelation relation = reloadAndFind(*session, "public", name);
    auto model = std::make_shared<TableBrowserModel>(session, relation, QList<ColumnFilter>{}, 100);
    Shown shown(session, model);
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));

    // A failed statement inside a transaction leaves it aborted: the next page read fails
    // with 25P02.
    shown.workspace->beginTransaction(std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return session->isInTransaction(); }));
    try {
        execute(*session, "SELECT 1/0");
    } catch (const std::exception&) {
    }
    model->reload();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::failed);
    ASSERT_TRUE(model->status().error);
    EXPECT_EQ(model->status().error->sqlState.value_or(""), "25P02");
    settle();
    EXPECT_EQ(shown.view->placeholder().kind, PKind::error);
    auto* error = shown.view->placeholderWidget()
                      ? shown.view->placeholderWidget()->findChild<ErrorStateView*>()
                      : nullptr;
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->isReconnecting());
    ASSERT_NE(error->retryButton(), nullptr);
    EXPECT_EQ(error->retryButton()->text(), "Try Again");
    QPushButton* rollBack = button(error, "Roll Back Transaction");
    ASSERT_NE(rollBack, nullptr);
    EXPECT_TRUE(rollBack->isEnabled());
    EXPECT_EQ(button(error, "Reset Sort"), nullptr);
    EXPECT_EQ(button(error, "Clear Filters"), nullptr);
    snapshot(*shown.view, "view-failed");

    rollBack->click();
    ASSERT_TRUE(waitUntil([&] { return !session->isInTransaction(); }));
    // The transaction's end reloads the page that was read inside it.
    ASSERT_TRUE(
        waitUntil([&] { return model->status().kind == TableBrowserModel::Status::Kind::loaded; }));
    settle();
    EXPECT_EQ(model->result().rowCount, 1);
    EXPECT_EQ(shown.view->placeholderWidget(), nullptr);
    execute(*session, "DROP TABLE public." + name);
}

TEST(TableBrowserView, TheDiscardQuestionCountsAndAnswers) {
    SQLiteShop shop(3);
    struct Row {
        const char* name;
        int64_t pending;
        QString title;
        QString button;
        int clears;
        int retries;
    };
    const Row rows[] = {
        {"one change, kept", 1, "Discard 1 unsaved change?", "Keep Editing", 0, 0},
        {"two changes, discarded", 2, "Discard 2 unsaved changes?", "Discard Changes", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto model =
            std::make_shared<EditedTable>(shop.session, shop.product, QList<ColumnFilter>{}, 100);
        Shown shown(shop.session, model);
        model->pendingRows = row.pending;
        int retries = 0;
        EXPECT_FALSE(model->confirmDiscard([&retries] { ++retries; }));
        settle();
        QMessageBox* box = shown.view->discardDialog();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), row.title);
        EXPECT_EQ(box->informativeText(),
                  "This reloads the rows, so edits you haven’t committed would be lost.");
        QAbstractButton* answer = boxButton(box, row.button);
        ASSERT_NE(answer, nullptr);
        answer->click();
        settle();
        EXPECT_FALSE(model->pendingDiscard());
        EXPECT_EQ(model->clears, row.clears);
        EXPECT_EQ(retries, row.retries);
        EXPECT_EQ(shown.view->discardDialog(), nullptr);
    }
}

TEST(TableBrowserView, ClosingATabWithEditsAsksWithItsOwnMessage) {
    SQLiteShop shop(3);
    auto model =
        std::make_shared<EditedTable>(shop.session, shop.product, QList<ColumnFilter>{}, 100);
    Shown shown(shop.session, model);
    model->pendingRows = 3;
    int closes = 0;
    EXPECT_FALSE(model->closeWarning([&closes] { ++closes; }));
    settle();
    QMessageBox* box = shown.view->discardDialog();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Discard 3 unsaved changes?");
    EXPECT_EQ(box->informativeText(), "Closing the tab would lose edits you haven’t committed.");
    // Escape answers as Keep Editing.
    box->reject();
    settle();
    EXPECT_FALSE(model->pendingDiscard());
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(model->clears, 0);
}

TEST(TableBrowserView, TheWindowOpensRealTableTabsAndLoadsEachOnce) {
    SQLiteShop shop(2);
    WorkspaceFixture fixture;
    WorkspaceModel::Environment env = fixture.environment();
    Scenes::configureModel(env);
    QList<std::shared_ptr<TableTabModel>> made;
    QHash<const void*, int> loads;
    TableTabModelFactory real = env.makeTableModel;
    env.makeTableModel = [&](const std::shared_ptr<DatabaseSession>& s, const CatalogRelation& r,
                             const QList<ColumnFilter>& f) {
        auto table = real(s, r, f);
        auto* browser = dynamic_cast<TableBrowserModel*>(table.get());
        if (browser) {
            QObject::connect(
                browser, &TableBrowserModel::statusChanged, browser, [&loads, browser] {
                    if (browser->status().kind == TableBrowserModel::Status::Kind::loading) {
                        ++loads[browser];
                    }
                });
        }
        made.append(table);
        return table;
    };
    WorkspaceModel workspace(shop.session, QUuid::createUuid(), std::move(env));
    WorkspaceView view(workspace);
    view.setTabContentFactory(Scenes::tabPages());
    view.resize(900, 500);
    view.show();

    view.openRelation(shop.product);
    settle();
    ASSERT_EQ(made.size(), 1);
    auto* browser = dynamic_cast<TableBrowserModel*>(made[0].get());
    ASSERT_NE(browser, nullptr);
    ASSERT_TRUE(awaitLoad(*browser));
    EXPECT_EQ(loads.value(browser), 1);
    EXPECT_EQ(workspace.tabs().size(), 1);
    EXPECT_TRUE(workspace.tabs()[0]->isPreview());
    EXPECT_FALSE(view.findChildren<TableBrowserView*>().isEmpty());

    // A query tab and back: the table is selected again without a second load.
    workspace.newQueryTab("SELECT 1");
    settle();
    workspace.selectTab(workspace.tabs()[0]);
    view.openRelation(shop.product);
    settle();
    EXPECT_EQ(made.size(), 1);
    EXPECT_EQ(loads.value(browser), 1);
    EXPECT_EQ(browser->result().rowCount, 2);
}
