// The inspector panel in a workspace window against the local PostgreSQL server: jsonb,
// bytea and timestamptz cells, an edit in the inspector that commits like a grid edit, a
// commit that waits for the value check, and the row part's "Referenced By" links. Each
// view looked at is written as a snapshot under the build folder.

#include "Velto/inspector/CellInspector.h"
#include "Velto/inspector/InspectorView.h"
#include "Velto/inspector/RowInspector.h"
#include "Velto/table/TableTab.h"
#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "testsupport/TestEnv.h"
#include "testsupport/ViewCheck.h"

#include "Velto/shell/Scenes.h"
#include "Velto/workspace/TabChip.h"
#include "Velto/workspace/TabStrip.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/WorkspaceView.h"
#include "VeltoUI/states/EmptyStateView.h"
#include "VeltoUI/style/ElidedLabel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextCursor>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

QString snapshotFile(const QString& name) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/inspector");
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
    EXPECT_TRUE(widget.grab().toImage().save(snapshotFile(name)));
    expectReadableEverywhere(widget, QStringLiteral("InspectorPostgresTests.cpp:53"));
}

void awaitFuture(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(std::move(future)), std::chrono::seconds(30), "commit");
}

/// Authors, their books, and documents with a jsonb, a bytea and a timestamptz column; a
/// workspace window with the real tab pages and the inspector. Dropped at the end.
struct Library {
    std::shared_ptr<DatabaseSession> session;
    QString author = uniqueName("velto_in_author");
    QString book = uniqueName("velto_in_book");
    QString doc = uniqueName("velto_in_doc");
    WorkspaceFixture fixture;
    std::unique_ptr<WorkspaceModel> workspace;
    std::unique_ptr<WorkspaceView> view;
    InspectorView* panel = nullptr;

    explicit Library(std::shared_ptr<DatabaseSession> s) : session(std::move(s)) {
        execute(*session, "CREATE TABLE " + author +
                              " (id int PRIMARY KEY, name text NOT NULL);"
                              "CREATE TABLE " +
                              book + " (id int PRIMARY KEY, author_id int REFERENCES " + author +
                              ", title text);"
                              "CREATE TABLE " +
                              doc +
                              " (id int PRIMARY KEY, body jsonb, blob bytea,"
                              " at timestamptz, qty int, note text);"
                              "INSERT INTO " +
                              author +
                              " VALUES (1, 'Ursula'), (2, 'Iain');"
                              "INSERT INTO " +
                              book +
                              " VALUES (10, 1, 'The Dispossessed'),"
                              " (11, 1, 'The Lathe of Heaven'), (12, 2, 'Excession');"
                              "INSERT INTO " +
                              doc +
                              " VALUES (1, '{\"tags\": [\"a\", \"b\"], \"n\": 1}',"
                              " '\\x00ff414243'::bytea, '2024-03-01 10:00:00+00', 5, 'plain')");
        reloadAndFind(*session, "public", doc);
        auto env = fixture.environment();
        env.makeTableModel = TableTab::factory();
        workspace = std::make_unique<WorkspaceModel>(session, QUuid::createUuid(), env);
        workspace->setSelectedSchema("public");
        view = std::make_unique<WorkspaceView>(*workspace);
        view->setTabContentFactory(Scenes::tabPages());
        panel = new InspectorView(*workspace, &fixture.defaults);
        view->setInspector(panel);
        view->resize(1320, 820);
        view->show();
        QApplication::setActiveWindow(view.get());
        settle();
    }
    ~Library() {
        view.reset();
        workspace.reset();
        try {
            execute(*session, "DROP TABLE IF EXISTS " + book + "; DROP TABLE IF EXISTS " + author +
                                  "; DROP TABLE IF EXISTS " + doc);
        } catch (...) {
        }
        session->disconnect();
    }
    /// Opens the table in a tab and waits for its first page.
    std::shared_ptr<TableBrowserModel> open(const QString& name) {
        const CatalogRelation relation = reloadAndFind(*session, "public", name);
        view->openRelation(relation);
        settle();
        return shownTable();
    }
    std::shared_ptr<TableBrowserModel> shownTable() {
        auto table =
            std::dynamic_pointer_cast<TableBrowserModel>(workspace->selectedTab()->table());
        EXPECT_TRUE(table);
        EXPECT_TRUE(awaitLoad(*table));
        settle();
        return table;
    }
    int column(const TableBrowserModel& model, const QString& name) {
        return int(model.columnNames().indexOf(name));
    }
    CellInspector* focus(TableBrowserModel& model, int row, const QString& name) {
        model.setFocused(GridPosition{row, column(model, name)});
        settle();
        return panel->cellInspector();
    }
};

} // namespace

TEST(InspectorPostgres, JSONBByteaAndTimestamptzCells) {
    VELTO_REQUIRE_PG_SESSION(session);
    Library library(session);
    auto doc = library.open(library.doc);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(library.panel->emptyState()->isVisible()) << "no focused cell yet";
    EXPECT_EQ(library.panel->emptyState()->title(), "Nothing selected");
    snapshot(*library.panel, "nothing-selected");

    CellInspector* cell = library.focus(*doc, 0, "body");
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->editor()->isVisible());
    EXPECT_EQ(cell->editor()->toPlainText(),
              "{\n  \"n\": 1,\n  \"tags\": [\n    \"a\",\n    \"b\"\n  ]\n}");
    EXPECT_EQ(cell->findChild<QLabel*>("typeName")->text(), "jsonb");
    snapshot(*library.view, "jsonb-cell");

    cell = library.focus(*doc, 0, "blob");
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->findChild<QLabel*>("size")->text(), "· 5 bytes");
    cell->setFormat(CellInspector::ValueFormat::hex);
    settle();
    ASSERT_TRUE(cell->readOnlyText()->isVisible()) << "hex is read-only";
    EXPECT_TRUE(cell->readOnlyText()->text().startsWith("00000000  00 ff 41 42 43"))
        << cell->readOnlyText()->text().toStdString();
    EXPECT_TRUE(cell->readOnlyText()->text().endsWith("..ABC"));
    snapshot(*library.panel, "bytea-cell-hex");
    cell->setFormat(CellInspector::ValueFormat::automatic);

    cell = library.focus(*doc, 0, "at");
    ASSERT_TRUE(cell);
    ASSERT_TRUE(cell->datePicker()->isVisible());
    const QDateTime wall = cell->datePicker()->dateTime();
    const auto parsed = DateTimeText::parse(cell->draft(), DateTimeText::Kind::timestampWithZone);
    ASSERT_TRUE(parsed) << cell->draft().toStdString();
    EXPECT_EQ(parsed->date.toUTC(), QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc()));
    EXPECT_EQ(wall.time(), parsed->date.toTimeZone(parsed->zone).time())
        << "the picker shows the value's own zone";
    EXPECT_TRUE(cell->findChild<QLabel*>("zone")->isVisible());
    snapshot(*library.panel, "timestamptz-cell");

    // Nothing of this was written: every cell above was only looked at.
    EXPECT_TRUE(doc->changes().isEmpty());
}

TEST(InspectorPostgres, AnEditInTheInspectorCommitsLikeAGridEdit) {
    VELTO_REQUIRE_PG_SESSION(session);
    Library library(session);
    auto doc = library.open(library.doc);
    ASSERT_TRUE(doc);
    CellInspector* cell = library.focus(*doc, 0, "note");
    ASSERT_TRUE(cell);
    cell->editor()->setFocus();
    settle();
    cell->editor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(cell->editor(), " and simple");
    EXPECT_TRUE(doc->changes().isEmpty()) << "typing never reaches the model";
    library.focus(*doc, 0, "qty");
    EXPECT_EQ(doc->currentValue(0, library.column(*doc, "note")),
              EditValue::fromText("plain and simple"));
    EXPECT_TRUE(doc->isEdited(0, library.column(*doc, "note")));
    ASSERT_TRUE(doc->undoManager() == nullptr || doc->undoManager()->canUndo());
    snapshot(*library.panel, "edited-cell");
    awaitFuture(doc->commit());
    ASSERT_FALSE(doc->commitFailure()) << doc->commitFailure()->message().toStdString();
    EXPECT_EQ(scalar(*session, "SELECT note FROM " + library.doc + " WHERE id = 1"),
              "plain and simple");
}

// A quick Ctrl+S used to commit before the server's check of the value just typed had
// answered: the bad value went to the server instead of being held back with its reason.
TEST(InspectorPostgres, ACommitWaitsForTheValueCheckOfTheDraft) {
    VELTO_REQUIRE_PG_SESSION(session);
    Library library(session);
    auto doc = library.open(library.doc);
    ASSERT_TRUE(doc);
    CellInspector* cell = library.focus(*doc, 0, "qty");
    ASSERT_TRUE(cell);
    cell->editor()->setFocus();
    settle();
    cell->editor()->selectAll();
    QTest::keyClicks(cell->editor(), "ture");
    // The check waits its turn behind this on the metadata connection, so it can't answer
    // before the commit below has had to wait for it: on a loaded machine the server's answer
    // could otherwise be in before the main thread awaits it.
    QCoro::Task<PGStatementResult> busy = session->metaQuery("SELECT pg_sleep(1)", std::nullopt);
    // The commit ends editing, which hands the draft over and starts its check.
    QFuture<void> committed = doc->commit();
    EXPECT_EQ(doc->runningChecks(), 1);
    runTask(std::move(busy), std::chrono::seconds(30), "the metadata connection's sleep");
    EXPECT_EQ(doc->currentValue(0, library.column(*doc, "qty")), EditValue::fromText("ture"));
    awaitFuture(std::move(committed));
    EXPECT_FALSE(doc->commitFailure()) << "nothing went to the server";
    ASSERT_TRUE(doc->editRefusal());
    EXPECT_TRUE(doc->editRefusal()->startsWith("Fix this value before committing: "))
        << doc->editRefusal()->toStdString();
    EXPECT_EQ(scalar(*session, "SELECT qty::text FROM " + library.doc + " WHERE id = 1"), "5");

    // Straight on the model as well: the check of a typed value decides before the commit.
    doc->setCellText(0, library.column(*doc, "note"), "fine");
    doc->setCellText(0, library.column(*doc, "qty"), "7");
    awaitFuture(doc->commit());
    ASSERT_FALSE(doc->commitFailure()) << doc->commitFailure()->message().toStdString();
    EXPECT_EQ(scalar(*session, "SELECT qty || ':' || note FROM " + library.doc + " WHERE id = 1"),
              "7:fine");
}

TEST(InspectorPostgres, TheRowPartListsTheRowAndOpensTheRowsThatReferToIt) {
    VELTO_REQUIRE_PG_SESSION(session);
    Library library(session);
    auto authors = library.open(library.author);
    ASSERT_TRUE(authors);
    CellInspector* cell = library.focus(*authors, 0, "name");
    ASSERT_TRUE(cell);
    RowInspector* row = cell->rowPart();
    EXPECT_EQ(row->heading()->text(), "Row 1");
    ASSERT_EQ(row->lines()->topLevelItemCount(), 2);
    EXPECT_EQ(row->lines()->topLevelItem(0)->text(0), "id");
    EXPECT_EQ(row->lines()->topLevelItem(1)->text(1), "Ursula");
    const QList<QWidget*> links = row->referenceLinks();
    ASSERT_EQ(links.size(), 1);
    auto* link = qobject_cast<QAbstractButton*>(links[0]);
    EXPECT_EQ(link->accessibleName(), library.book + " (author_id)");
    ASSERT_TRUE(link->findChild<ElidedLabel*>("linkText"));
    EXPECT_EQ(link->findChild<ElidedLabel*>("linkText")->text(), link->accessibleName());
    EXPECT_EQ(link->toolTip(), "Open the rows of " + library.book + " that refer to this row");
    snapshot(*library.view, "row-referenced-by");

    // A click on a line focuses that cell of the grid, and the inspector follows.
    QTest::mouseClick(row->lines()->viewport(), Qt::LeftButton, {},
                      row->lines()->visualItemRect(row->lines()->topLevelItem(0)).center());
    settle();
    ASSERT_TRUE(authors->requestedFocus());
    EXPECT_EQ(authors->requestedFocus()->position, (GridPosition{0, 0}));

    // The focus change rebuilt the part: its links are new buttons.
    cell = library.panel->cellInspector();
    ASSERT_TRUE(cell);
    ASSERT_EQ(cell->rowPart()->referenceLinks().size(), 1);
    qobject_cast<QAbstractButton*>(cell->rowPart()->referenceLinks()[0])->click();
    settle();
    auto books = library.shownTable();
    ASSERT_TRUE(books);
    EXPECT_EQ(books->relation().name, library.book);
    EXPECT_FALSE(library.workspace->selectedTab()->isPreview());
    ASSERT_EQ(books->result().rowCount, 2) << "Ursula's two books";
    EXPECT_EQ(loadedValue(*books, 0, 2), "The Dispossessed");
    EXPECT_EQ(loadedValue(*books, 1, 2), "The Lathe of Heaven");

    // From the book, its author is a reference of the cell.
    cell = library.focus(*books, 0, "author_id");
    ASSERT_TRUE(cell);
    const QList<QAbstractButton*> refs = [&] {
        QList<QAbstractButton*> out;
        for (auto* b : cell->findChildren<QAbstractButton*>("referenceLink")) {
            out.append(b);
        }
        return out;
    }();
    ASSERT_EQ(refs.size(), 1);
    // Cut in the middle to the panel's width, and read out whole.
    EXPECT_EQ(refs[0]->accessibleName(), "Open " + library.author + " row");
    auto* linkText = refs[0]->findChild<ElidedLabel*>("linkText");
    ASSERT_TRUE(linkText);
    EXPECT_EQ(linkText->text(), refs[0]->accessibleName());
    EXPECT_TRUE(linkText->shownText() == linkText->text() ||
                linkText->shownText().contains(QChar(0x2026)))
        << linkText->shownText().toStdString();
    EXPECT_EQ(refs[0]->toolTip(), "Open the row this value refers to");
    snapshot(*library.panel, "book-references");
}

// Mended: with the inspector open at the window's narrowest, the tab strip is narrower than a
// chip whose title reaches its longest, and such a chip ran past the strip's end; which tables
// did depended on their random names, so the row part's snapshot failed now and then.
TEST(InspectorPostgres, ALongTableNameKeepsItsTabInsideTheStrip) {
    VELTO_REQUIRE_PG_SESSION(session);
    Library library(session);
    const QString longName = uniqueName("velto_in_a_table_with_a_rather_long_name");
    execute(*session, "CREATE TABLE " + longName + " (id int PRIMARY KEY); INSERT INTO " +
                          longName + " VALUES (1)");
    auto table = library.open(longName);
    ASSERT_TRUE(table);
    QWidget* window = library.view.get();
    window->resize(std::max(window->minimumWidth(), window->minimumSizeHint().width()), 820);
    settle();
    TabStrip* strip = library.view->tabStrip();
    TabChip* chip = strip->chip(library.workspace->selectedTab()->id());
    ASSERT_TRUE(chip);
    EXPECT_LE(chip->geometry().right(), strip->width() - 12) << "strip " << strip->width();
    EXPECT_TRUE(chip->closeButton()->isVisible());
    EXPECT_EQ(chip->accessibleName(), longName);
    snapshot(*library.view, "long-tab-name");
    execute(*session, "DROP TABLE IF EXISTS " + longName);
}
