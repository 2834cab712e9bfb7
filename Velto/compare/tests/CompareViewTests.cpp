// The compare tab's views offscreen: the header and target menu, the grouped list with its
// include commands and footnote, the detail with its tinted side-by-side, the action bar and
// the script sheet. Snapshots land in the build folder's bin/snapshots/compare.

#include "CompareTestSupport.h"
#include "testsupport/ViewCheck.h"

#include "Velto/compare/DifferenceDetail.h"
#include "Velto/compare/DifferenceList.h"
#include "Velto/compare/DifferenceRow.h"
#include "Velto/compare/MigrationScriptSheet.h"
#include "Velto/compare/SchemaCompareView.h"
#include "VeltoUI/editor/ReadOnlyTextView.h"
#include "VeltoUI/states/EmptyStateView.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "VeltoUI/style/ElidedLabel.h"

using namespace velto;
using namespace velto::test;

namespace {

using Phase = SchemaCompareModel::Phase;
using Target = SchemaCompareModel::Target;

// The compare tab's own view is read as a tab's page too, as narrow as a window of 800 px with
// the sidebar and the inspector leaves it; its menu and sheet are read as they open.
void snapshot(QWidget& widget, const QString& name, bool page = true) {
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/compare");
    QDir().mkpath(dir);
    // Widgets added to a shown layout appear on the next turn of the loop.
    spinFor(std::chrono::milliseconds(50));
    const QString path = dir + u'/' + name + QStringLiteral(".png");
    EXPECT_TRUE(widget.grab().save(path)) << path.toStdString();
    ViewCheckOptions options;
    if (page) {
        options.pageWidths = {narrowPageWidth};
    }
    expectReadableEverywhere(widget, name, options);
}

QStringList menuTexts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) {
        out.append(a->isSeparator()
                       ? (a->text().isEmpty() ? QStringLiteral("--") : "[" + a->text() + "]")
                       : a->text());
    }
    return out;
}

class CompareViews : public PostgresCompare {};

TEST_F(CompareViews, IdleHeaderOffersWhatToCompareWith) {
    SchemaCompareView view(model, nullptr);
    view.resize(1100, 700);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !model->serverDatabases().isEmpty(); }));
    EXPECT_EQ(view.targetTitle(), "Choose What to Compare With");
    EXPECT_FALSE(view.compareButton()->isEnabled());
    EXPECT_EQ(view.compareButton()->text(), "Compare");
    auto* idle = qobject_cast<EmptyStateView*>(view.body());
    ASSERT_TRUE(idle);
    EXPECT_EQ(idle->title(), "Compare schemas");
    emit view.targetMenu()->menu()->aboutToShow();
    const QStringList items = menuTexts(view.targetMenu()->menu());
    EXPECT_TRUE(items.contains("[On this server]"));
    EXPECT_TRUE(items.contains(stagingDB));
    EXPECT_FALSE(items.contains(shopDB));
    EXPECT_TRUE(items.contains("[Saved connections]"));
    EXPECT_TRUE(items.contains("staging admin"));
    // This window's own connection is not offered; a server database of that name may be.
    EXPECT_FALSE(items.mid(items.indexOf("[Saved connections]")).contains("shop"));
    EXPECT_EQ(items.last(), QString::fromUtf8("Snapshot File…"));
    snapshot(view, "idle");

    // The direction flips only the arrow's help while idle.
    view.directionButton()->click();
    EXPECT_TRUE(model->reversed());
    EXPECT_EQ(model->phase(), Phase::idle());
    EXPECT_TRUE(view.directionButton()->toolTip().startsWith("The migration makes this database"));
}

// Mended: the list of this server's databases was read once, when the tab appeared; a
// failed read (a restored tab before its session connected) was dropped without a word,
// and a database made later never showed up.
TEST_F(CompareViews, TheTargetMenuReadsTheDatabasesAgainAndShowsAFailure) {
    SchemaCompareView view(model, nullptr);
    view.resize(1100, 700);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return !model->serverDatabases().isEmpty(); }));
    const QString late = shopDB + "_late";
    execPG(admin, QStringLiteral("CREATE DATABASE %1").arg(late));
    QMenu* menu = view.targetMenu()->menu();
    emit menu->aboutToShow();
    EXPECT_TRUE(waitUntil([&] { return model->serverDatabases().contains(late); }));
    emit menu->aboutToShow();
    EXPECT_TRUE(menuTexts(menu).contains(late));
    execPG(admin, QStringLiteral("DROP DATABASE %1").arg(late));

    // The session gone: the menu says so and offers to read again, and keeps what it had.
    session->disconnect();
    menu->popup(view.targetMenu()->mapToGlobal(QPoint(0, view.targetMenu()->height())));
    ASSERT_TRUE(waitUntil([&] { return model->serverDatabasesError().has_value(); }));
    spinFor(std::chrono::milliseconds(50));
    const QStringList items = menuTexts(menu);
    EXPECT_EQ(items.mid(0, 3),
              (QStringList{"[On this server]",
                           QString::fromUtf8("Couldn’t list this server’s databases: ") +
                               *model->serverDatabasesError(),
                           "Try Again"}))
        << items.join(" | ").toStdString();
    EXPECT_TRUE(items.contains(stagingDB));
    EXPECT_FALSE(menu->actions().at(1)->isEnabled());
    snapshot(*menu, "target-menu-failure", false);
    menu->hide();
}

TEST_F(CompareViews, TheResultListDetailAndActionBar) {
    runOn(stagingDB, "CREATE TABLE public.extra (id integer)");
    runOn(shopDB, "CREATE FUNCTION public.total(a integer) RETURNS integer LANGUAGE sql AS $$\n"
                  "SELECT a\n  + 1\n$$");
    runOn(stagingDB, "CREATE FUNCTION public.total(a integer) RETURNS integer LANGUAGE sql AS $$\n"
                     "SELECT a\n  + 2\n$$");
    SchemaCompareView view(model, nullptr);
    view.resize(1200, 760);
    view.show();
    model->setTarget(Target::ofDatabase(stagingDB));
    model->compare();
    EXPECT_EQ(view.compareButton()->text(), "Stop");
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    ASSERT_EQ(model->phase(), Phase::compared()) << model->phase().text.toStdString();
    EXPECT_EQ(view.compareButton()->text(), "Compare Again");

    auto* list = view.body()->findChild<DifferenceList*>();
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->footnote());
    EXPECT_EQ(list->footnote()->text(),
              QString::fromUtf8("1 change would lose data and is left out unless you include it."));
    ASSERT_TRUE(view.actionBar());
    auto* summary = view.actionBar()->findChild<QLabel*>("summary");
    auto* direction = view.actionBar()->findChild<QLabel*>("direction");
    ASSERT_TRUE(summary && direction);
    EXPECT_EQ(summary->text(), QString::fromUtf8("2 of 3 changes · 2 statements"));
    EXPECT_EQ(direction->text(), "Makes " + stagingDB + " match shop");
    auto* open = view.actionBar()->findChild<QPushButton*>("openOrCopy");
    ASSERT_TRUE(open);
    EXPECT_EQ(open->text(), "Open in " + stagingDB);

    // The column sits under its table; its detail names both sides.
    const SchemaDifference* column = find("column:public.orders.note");
    ASSERT_TRUE(column) << model->differences().first().id.toStdString();
    model->setSelection(column->id);
    auto* detail = view.body()->findChild<DifferenceDetail*>();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->findChild<QLabel*>("sentence")->text(),
              "Only in shop: created in " + stagingDB + ".");
    EXPECT_EQ(detail->findChild<QLabel*>("qualifiedName")->text(),
              QString::fromUtf8("public.orders · note"));
    ASSERT_TRUE(list->tableChecked("table:public.orders"));
    EXPECT_TRUE(*list->tableChecked("table:public.orders"));
    snapshot(view, "result-column");

    // The function's bodies differ in one line each side.
    const SchemaDifference* function = nullptr;
    for (const auto& d : model->differences()) {
        if (d.kind == SchemaDifference::ObjectKind::function) {
            function = &d;
        }
    }
    ASSERT_TRUE(function);
    model->setSelection(function->id);
    detail = view.body()->findChild<DifferenceDetail*>();
    ASSERT_TRUE(detail);
    auto* sides = detail->findChild<SideBySide*>();
    ASSERT_TRUE(sides);
    EXPECT_EQ(std::count(sides->leftMarks().begin(), sides->leftMarks().end(), true), 1);
    EXPECT_EQ(std::count(sides->rightMarks().begin(), sides->rightMarks().end(), true), 1);
    snapshot(view, "result-function");

    // Include All brings the data loss in; the footnote stays.
    QMenu* include = list->includeMenu()->menu();
    include->actions().at(0)->trigger();
    EXPECT_EQ(model->included().size(), 3);
    summary = view.actionBar()->findChild<QLabel*>("summary");
    EXPECT_EQ(summary->text(), QString::fromUtf8("3 of 3 changes · 3 statements"));
    ASSERT_TRUE(list->footnote());
    include->actions().at(2)->trigger();
    EXPECT_TRUE(model->included().isEmpty());
    EXPECT_FALSE(view.actionBar()->findChild<QPushButton*>("reviewSQL")->isEnabled());
    EXPECT_FALSE(*list->tableChecked("table:public.orders"));
    include->actions().at(1)->trigger();
    EXPECT_EQ(model->included().size(), 2);

    // A filter that matches nothing empties the list; the bar and footnote stay.
    QTest::keyClicks(list->filterField(), "zzz");
    EXPECT_EQ(model->filter(), "zzz");
    list = view.body()->findChild<DifferenceList*>();
    EXPECT_EQ(list->list()->model()->rowCount(), 0);
    EXPECT_TRUE(list->footnote());
    model->setFilter(QString());

    // Reversing while compared runs the comparison again.
    view.directionButton()->click();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    ASSERT_EQ(model->phase(), Phase::compared());
    direction = view.actionBar()->findChild<QLabel*>("direction");
    EXPECT_EQ(direction->text(), "Makes shop match " + stagingDB);
    EXPECT_EQ(view.actionBar()->findChild<QPushButton*>("openOrCopy")->text(), "Open in shop");
}

TEST_F(CompareViews, ASavedSnapshotOrMigrationSaysWhereItWent) {
    // Save a Snapshot… wrote its file and said nothing, nor where it went.
    SchemaCompareView view(model, nullptr);
    view.resize(1200, 760);
    view.show();
    ASSERT_TRUE(view.savedNote());
    EXPECT_FALSE(view.savedNote()->isVisible());
    f.presenter.savePath = f.dir.filePath("shop-snapshot.json");
    runTask(model->saveSnapshot());
    ASSERT_TRUE(waitUntil([&] { return view.savedNote()->isVisible() || model->error(); }));
    auto* text = view.savedNote()->findChild<ElidedLabel*>("savedText");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "Snapshot saved as “shop-snapshot.json” in " +
                                QDir::toNativeSeparators(f.dir.path()));
    EXPECT_TRUE(view.savedNote()->findChild<QPushButton*>("showSaved"));
    EXPECT_TRUE(QFile::exists(*f.presenter.savePath));
    snapshot(view, "saved-snapshot");

    // A migration saved from the result says so the same way; a compare clears the line.
    model->setTarget(Target::ofDatabase(stagingDB));
    model->compare();
    EXPECT_FALSE(view.savedNote()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    ASSERT_EQ(model->phase(), Phase::compared()) << model->phase().text.toStdString();
    f.presenter.savePath = f.dir.filePath("migrate.sql");
    model->saveMigration();
    ASSERT_TRUE(waitUntil([&] { return view.savedNote()->isVisible() || model->error(); }));
    EXPECT_EQ(text->text(),
              "Migration saved as “migrate.sql” in " + QDir::toNativeSeparators(f.dir.path()));
    EXPECT_TRUE(QFile::exists(*f.presenter.savePath));
    snapshot(view, "saved-migration");
    EXPECT_EQ(SchemaCompareModel::savedText("Snapshot", QDir::homePath() + "/Documents/a.json"),
              "Snapshot saved as “a.json” in ~/Documents");
}

TEST_F(CompareViews, TheScriptSheet) {
    SchemaCompareView view(model, nullptr);
    view.resize(1100, 700);
    view.show();
    model->setTarget(Target::ofDatabase(stagingDB));
    model->compare();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    ASSERT_EQ(model->phase(), Phase::compared());
    view.actionBar()->findChild<QPushButton*>("reviewSQL")->click();
    ASSERT_TRUE(view.sheet());
    MigrationScriptSheet* sheet = view.sheet();
    EXPECT_EQ(sheet->summaryLabel()->text(),
              "Makes " + stagingDB + " match shop: 1 statement, the main part in one transaction.");
    EXPECT_TRUE(
        sheet->scriptView()->text().contains("ALTER TABLE public.orders ADD COLUMN note text;"));
    ASSERT_TRUE(sheet->openButton());
    EXPECT_EQ(sheet->openButton()->text(), "Open in " + stagingDB);
    snapshot(*sheet, "script-sheet", false);
    sheet->openButton()->click();
    EXPECT_FALSE(model->showScript());
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].title, "Migration to " + stagingDB);
}

TEST_F(CompareViews, AFailureShowsCouldntCompareAndTheyMatchNamesTheSchema) {
    SchemaCompareView view(model, nullptr);
    view.resize(900, 600);
    view.show();
    QFile notes(f.dir.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("x");
    notes.close();
    model->setTarget(Target::ofSnapshot(notes.fileName()));
    model->compare();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    auto* failed = qobject_cast<EmptyStateView*>(view.body());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->title(), QString::fromUtf8("Couldn’t compare"));
    EXPECT_EQ(view.targetTitle(), "notes");

    runOn(stagingDB, "ALTER TABLE public.orders ADD COLUMN note text");
    model->setSchema(QString("public"));
    model->setTarget(Target::ofDatabase(stagingDB));
    model->compare();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    auto* match = qobject_cast<EmptyStateView*>(view.body());
    ASSERT_TRUE(match);
    EXPECT_EQ(match->title(), "They match");
    EXPECT_EQ(match->message(), QString::fromUtf8("shop and ") + stagingDB +
                                    QString::fromUtf8(" have the same “public” schema."));
    EXPECT_FALSE(view.actionBar());
    snapshot(view, "they-match");
}

SchemaDifference differenceOf(SchemaDifference::ObjectKind kind, const QString& name,
                              std::optional<QString> parent) {
    SchemaDifference d;
    d.kind = kind;
    d.name = name;
    d.parent = std::move(parent);
    d.id = (d.parent ? *d.parent + u'.' : QString()) + name;
    return d;
}

TEST(DifferenceListRows, CheckboxClicksChangeTheirOwnIdsAndAClickSelects) {
    CompareFixture f;
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("shop");
    auto model = SchemaCompareModel::create(DatabaseSession::create(profile, PGConnectionConfig{}),
                                            std::nullopt, f.app.get());
    using Kind = SchemaDifference::ObjectKind;
    model->setDifferences({differenceOf(Kind::table, "public.a", std::nullopt),
                           differenceOf(Kind::column, "x", QString("public.a")),
                           differenceOf(Kind::column, "y", QString("public.a"))});
    model->setIncludedSet({"public.a", "public.a.x", "public.a.y"});
    DifferenceList list(model);
    list.resize(360, 400);
    list.show();
    QListView* view = list.list();
    auto* rows = list.rows();
    ASSERT_EQ(rows->rowCount(), 4); // the header, "Table", x, y
    EXPECT_EQ(rows->index(1).data().toString(), "Table");
    const auto checkboxOf = [&](int row) {
        const QRect rect = view->visualRect(rows->index(row));
        return rows->kind(row) == DifferenceListModel::EntryKind::row
                   ? DifferenceRow::geometry(*view, rect, *rows->difference(row)).checkbox.center()
                   : QPoint(rect.left() + 6 + DifferenceRow::checkboxSize(*view).width() / 2,
                            rect.center().y() + 3);
    };

    // One row's checkbox leaves out that difference only; the table shows partly checked (it
    // showed unchecked while some of its changes were checked), on screen and to a reader.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, checkboxOf(2));
    EXPECT_EQ(model->included(), (QSet<QString>{"public.a", "public.a.y"}));
    EXPECT_FALSE(*list.tableChecked("table:public.a"));
    EXPECT_EQ(rows->index(0).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    QAccessibleInterface* header = QAccessible::queryAccessibleInterface(view)->child(0);
    ASSERT_TRUE(header);
    EXPECT_TRUE(header->state().checkStateMixed);
    EXPECT_FALSE(header->state().checked);
    EXPECT_TRUE(view->grab().save(QCoreApplication::applicationDirPath() +
                                  "/snapshots/compare-partly-included.png"));
    // Every change out: unchecked.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, checkboxOf(3));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, checkboxOf(1));
    EXPECT_TRUE(model->included().isEmpty());
    EXPECT_EQ(rows->index(0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, checkboxOf(3));
    EXPECT_EQ(rows->index(0).data(Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    // The table's checkbox includes all of it again.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, checkboxOf(0));
    EXPECT_EQ(model->included().size(), 3);
    EXPECT_TRUE(*list.tableChecked("table:public.a"));

    // A click on a row's name selects it; headers take no selection.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(rows->index(3)).center());
    EXPECT_EQ(model->selection(), QString("public.a.y"));
    EXPECT_EQ(model->included().size(), 3);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      view->visualRect(rows->index(0)).center() + QPoint(60, 0));
    EXPECT_EQ(model->selection(), QString("public.a.y"));
    QCoreApplication::processEvents();
    // The arrow keys go from row to row and stop before the header.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(model->selection(), QString("public.a"));
    QTest::keyClick(view, Qt::Key_Up);
    EXPECT_EQ(model->selection(), QString("public.a"));
    EXPECT_EQ(view->currentIndex().row(), 1);
}

TEST(CompareTexts, FootnoteAndSummaryPlurals) {
    EXPECT_EQ(
        DifferenceList::footnoteText(3),
        QString::fromUtf8("3 changes would lose data and are left out unless you include them."));
    EXPECT_EQ(SchemaCompareView::summaryLine(1, 2, 1),
              QString::fromUtf8("1 of 2 changes · 1 statement"));
    EXPECT_EQ(SchemaCompareView::summaryLine(0, 1, 0),
              QString::fromUtf8("0 of 1 change · 0 statements"));
    EXPECT_EQ(MigrationScriptSheet::summary("a", "b", 0),
              "Makes a match b: 0 statements, the main part in one transaction.");
    EXPECT_EQ(DifferenceDetail::sentence(SchemaDifference::Change::removed, "m", "c"),
              "Only in c: dropped from it.");
}

TEST(ReadOnlyTextView, AnEqualTextKeepsTheSelection) {
    ReadOnlyTextView view("one\ntwo");
    view.selectAll();
    view.setText("one\ntwo");
    EXPECT_TRUE(view.textCursor().hasSelection());
    view.setText("three");
    EXPECT_FALSE(view.textCursor().hasSelection());
    EXPECT_EQ(view.toPlainText(), "three");
    EXPECT_TRUE(view.isReadOnly());
}

} // namespace

// Mended: each opening of the menu starts a read of the list, and the reads overlap. A read
// started before the session went away and answered after the next one had failed put its
// own outcome over the newer one, so the menu showed a failure other than the one it had.
TEST_F(CompareViews, AnOlderReadOfTheDatabasesNeverOverwritesANewerOne) {
    QCoro::Task<void> older = model->loadServerDatabases();
    session->disconnect();
    QCoro::Task<void> newer = model->loadServerDatabases();
    runTask(std::move(newer));
    ASSERT_TRUE(model->serverDatabasesError().has_value());
    const QString newest = *model->serverDatabasesError();
    const QStringList listed = model->serverDatabases();
    runTask(std::move(older));
    ASSERT_TRUE(model->serverDatabasesError().has_value()) << "the older read was applied";
    EXPECT_EQ(*model->serverDatabasesError(), newest);
    EXPECT_EQ(model->serverDatabases(), listed);
}

// Mended: in a narrow window with the sidebar and the inspector open the tab is narrower than
// its header row, and the row cut the target menu's title ("Choose What to Co…") first, the
// widest control in it. The row now keeps every control whole and scrolls sideways.
TEST_F(CompareViews, TheHeaderKeepsTheTargetMenuWholeInANarrowTab) {
    QWidget page;
    page.setMinimumSize(360, 400); // as a window's content that is narrower than the tab needs
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    auto* view = new SchemaCompareView(model, nullptr);
    column->addWidget(view);
    page.resize(420, 700);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return !model->serverDatabases().isEmpty(); }));
    spinFor(std::chrono::milliseconds(50));
    QToolButton* target = view->targetMenu();
    EXPECT_EQ(target->text(), "Choose What to Compare With");
    EXPECT_GE(target->width(), target->sizeHint().width()) << "cut to " << target->width();
    EXPECT_GE(view->compareButton()->width(), view->compareButton()->sizeHint().width());
    // The target menu and Compare went to a second row, each whole and inside the tab.
    EXPECT_GT(target->mapTo(view, QPoint()).y(),
              view->findChild<QComboBox*>()->mapTo(view, QPoint()).y());
    for (QWidget* w :
         {static_cast<QWidget*>(target), static_cast<QWidget*>(view->compareButton())}) {
        EXPECT_LE(w->mapTo(view, QPoint(w->width(), 0)).x(), view->width())
            << "past the tab's side";
    }
    snapshot(page, "header-narrow");

    // Wide enough again: the header is one row.
    page.resize(1100, 700);
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(target->mapTo(view, QPoint()).y(),
              view->findChild<QComboBox*>()->mapTo(view, QPoint()).y());
    EXPECT_GE(target->width(), target->sizeHint().width());
}

// A statement longer than the detail pane was cut at its edge, without "…": its end could
// not be read anywhere in the pane. It wraps inside the pane now.
TEST_F(CompareViews, ALongStatementWrapsInsideTheDetail) {
    // Only in shop: the script creates it, in one long line.
    runOn(shopDB, "CREATE TABLE public.wide_statement (id integer, "
                  "a_rather_long_column_name_for_a_note text DEFAULT 'a default value that "
                  "makes the statement longer than the pane', "
                  "another_long_column_name_for_totals numeric(12,2) DEFAULT 0)");
    SchemaCompareView view(model, nullptr);
    view.resize(900, 700);
    view.show();
    model->setTarget(Target::ofDatabase(stagingDB));
    model->compare();
    ASSERT_TRUE(waitUntil([&] { return !model->isRunning(); }));
    ASSERT_EQ(model->phase(), Phase::compared()) << model->phase().text.toStdString();
    const SchemaDifference* table = find("table:public.wide_statement");
    ASSERT_TRUE(table);
    model->setSelection(table->id);
    spinFor(std::chrono::milliseconds(50));
    auto* detail = view.body()->findChild<DifferenceDetail*>();
    ASSERT_TRUE(detail);
    auto* statements = detail->findChild<QTextEdit*>("statements");
    ASSERT_TRUE(statements);
    EXPECT_EQ(statements->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    const int right = statements->mapTo(detail->viewport(), QPoint(statements->width(), 0)).x();
    EXPECT_LE(right, detail->viewport()->width()) << "the statement stands past the pane's edge";
    EXPECT_GT(statements->height(), 2 * statements->fontMetrics().lineSpacing())
        << "the long line wraps";
    snapshot(view, "result-long-statement");
}
