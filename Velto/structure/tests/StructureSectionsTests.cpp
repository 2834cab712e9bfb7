// The structure tab's lists, details and definition: the trigger scripts per engine, and a
// PostgreSQL table with keys, a referencing table, a policy and a trigger, looked at in
// every section. Snapshots land under snapshots/structure.

#include "Velto/structure/DefinitionView.h"
#include "Velto/structure/DetailsSection.h"
#include "Velto/structure/StructureLists.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/structure/StructureView.h"
#include "Velto/table/TableBrowserView.h"
#include "Velto/table/TableTab.h"
#include "Velto/table/tests/TableTestSupport.h"
#include "Velto/workspace/WorkspaceTab.h"
#include "Velto/workspace/tests/WorkspaceTestSupport.h"
#include "testsupport/ViewCheck.h"

#include "VeltoUI/pending/PendingChangesBar.h"
#include "VeltoUI/tags/Tag.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

// Handling one event can post others, such as a layout followed by a repaint, hence several
// rounds. The number is fixed, so this does not wait for answers from the server; waitFor does.
void settle(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
    }
}

// The condition is tested before any event is handled, so one that already holds returns at once.
// It is tested again after the time is up, so a result that arrives in the last pass still counts.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// An ASSERT here leaves this helper, not the calling test: the failure is recorded and the test
// goes on to its next section.
void snapshot(QWidget& widget, const QString& name) {
    settle();
    const QString dir =
        QCoreApplication::applicationDirPath() + QStringLiteral("/snapshots/structure");
    QDir().mkpath(dir);
    // Grabbed before the readability check, so the picture shows the widget as the section left
    // it.
    const QImage image = widget.grab().toImage();
    expectReadableEverywhere(widget, QStringLiteral("StructureSectionsTests.cpp:52"));
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
}

// Keeps the order of the tags, so the comparisons in the tests also fix which tag comes first, for
// example PRIMARY before BTREE.
QStringList tagsOf(const ItemList::Entry& entry) {
    QStringList out;
    for (const ItemRow::TagSpec& tag : entry.data.tags) {
        out.append(tag.text);
    }
    return out;
}

// Walks back from the end and skips tabs that hold no query, such as table tabs. The result is the
// newest query as long as new tabs go to the end, and null if there is none.
std::shared_ptr<QueryEditorModel> lastQueryTab(const WorkspaceModel& workspace) {
    for (qsizetype i = workspace.tabs().size() - 1; i >= 0; --i) {
        if (auto query = workspace.tabs()[i]->query()) {
            return query;
        }
    }
    return nullptr;
}

} // namespace

TEST(StructureLists, TriggerScriptsReplaceTheTriggerTheWayEachEngineCan) {
    CatalogRelation relation;
    relation.schemaName = QStringLiteral("shop");
    relation.name = QStringLiteral("orders");
    CatalogTrigger trigger;
    trigger.name = QStringLiteral("orders_touch");
    struct Row {
        const char* name;
        SQLDialect dialect;
        QString definition;
        // PostgreSQL's numeric form, where 140000 is version 14. Without a value the script takes
        // the drop-first form, which does not depend on the version.
        std::optional<qint64> version;
        QString expected;
    };
    const QString pgCreate = QStringLiteral(
        "CREATE TRIGGER orders_touch BEFORE UPDATE ON shop.orders FOR EACH ROW EXECUTE "
        "FUNCTION shop.touch()");
    const QString pgConstraint = QStringLiteral(
        "CREATE CONSTRAINT TRIGGER orders_touch AFTER UPDATE ON shop.orders FOR EACH ROW "
        "EXECUTE FUNCTION shop.touch()");
    // Besides the choice of form, the rows fix the details. PostgreSQL names the table in DROP
    // TRIGGER because trigger names are unique per table there. SQL Server needs GO since CREATE
    // TRIGGER must be the first statement of its batch. The PostgreSQL scripts end with a
    // semicolon after the definition, the others with a line break alone.
    const QList<Row> rows = {
        {"PostgreSQL 14 replaces", SQLDialect::postgres, pgCreate, 140000,
         QString(pgCreate).replace("CREATE TRIGGER", "CREATE OR REPLACE TRIGGER") + ";\n"},
        {"PostgreSQL 13 drops first", SQLDialect::postgres, pgCreate, 130000,
         "DROP TRIGGER orders_touch ON shop.orders;\n" + pgCreate + ";\n"},
        {"no catalog drops first", SQLDialect::postgres, pgCreate, std::nullopt,
         "DROP TRIGGER orders_touch ON shop.orders;\n" + pgCreate + ";\n"},
        // A constraint trigger has no OR REPLACE form: CREATE OR REPLACE would fail.
        {"PostgreSQL 15 constraint trigger drops first", SQLDialect::postgres, pgConstraint, 150000,
         "DROP TRIGGER orders_touch ON shop.orders;\n" + pgConstraint + ";\n"},
        // Unqualified, MySQL and SQL Server look for the trigger in the current schema.
        {"MySQL qualifies with the schema", SQLDialect::mysql, "CREATE TRIGGER t", 80000,
         "DROP TRIGGER shop.orders_touch;\nCREATE TRIGGER t\n"},
        {"SQL Server qualifies and starts a batch", SQLDialect::mssql, "CREATE TRIGGER t",
         std::nullopt, "DROP TRIGGER shop.orders_touch;\nGO\nCREATE TRIGGER t\n"},
        // SQLite looks a bare name up in TEMP first.
        {"SQLite qualifies with the schema", SQLDialect::sqlite, "CREATE TRIGGER t", std::nullopt,
         "DROP TRIGGER shop.orders_touch;\nCREATE TRIGGER t\n"},
    };
    // One relation and one trigger serve all rows; the dialect, the definition and the version are
    // what changes between them.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        relation.dialect = row.dialect;
        trigger.definition = row.definition;
        EXPECT_EQ(StructureList::triggerScript(relation, trigger, row.version), row.expected);
    }
}

TEST(StructureSections, SQLiteShowsTheNoteAndHidesNothingButTriggersItHasNot) {
    // Declared before the session, so the directory is removed after the test's own session
    // pointer is gone.
    QTemporaryDir dir;
    auto session = sqliteSession(dir.filePath("shop.sqlite"));
    execute(*session, "CREATE TABLE product (id INTEGER PRIMARY KEY, name TEXT)");
    const CatalogRelation product = reloadAndFind(*session, "main", "product");
    WorkspaceFixture fixture;
    WorkspaceModel workspace(session, QUuid::createUuid(), fixture.environment());
    StructureModel model(session, product);
    DetailsSection details(model, workspace);
    // The note speaks of referencing tables alone. The PostgreSQL counterpart further down also
    // mentions row-level security policies, which SQLite does not have.
    EXPECT_EQ(details.partTitles(), QStringList{"No other tables reference this one."});
    StructureList triggers(StructureList::Kind::triggers, model, workspace);
    // The list is not shown on screen in this test, so isVisible() would be false regardless;
    // isVisibleTo asks whether the note would appear if the list were.
    EXPECT_TRUE(triggers.emptyNote()->isVisibleTo(&triggers));
    EXPECT_EQ(triggers.emptyNote()->text(), QStringLiteral("No triggers."));
    ASSERT_NE(triggers.list()->addButton(), nullptr);
    triggers.list()->addButton()->click();
    const auto query = lastQueryTab(workspace);
    ASSERT_NE(query, nullptr);
    EXPECT_TRUE(query->editor().text().contains(QStringLiteral("CREATE TRIGGER")));
}

// One view over one table is taken through the sections in turn, so each part starts from the
// state left by the one before. A second block then looks at a table with none of these objects.
TEST(StructureSections, PostgresTableInEverySection) {
    VELTO_REQUIRE_PG_SESSION(session);
    const QString orders = uniqueName("orders");
    const QString items = uniqueName("items");
    const QString lonely = uniqueName("lonely");
    // The order matters: items refers to orders, and the trigger needs its function to exist. NOT
    // VALID on the check is what leads to the NOT VALIDATED tag later.
    execute(*session,
            QString("CREATE TABLE public.%1 (id bigint PRIMARY KEY, status text, total numeric,"
                    " updated_at timestamptz);"
                    "ALTER TABLE public.%1 ADD CONSTRAINT %1_total CHECK (total >= 0) NOT VALID;"
                    "CREATE UNIQUE INDEX %1_status ON public.%1 (status);"
                    "CREATE INDEX %1_total_brin ON public.%1 USING brin (total);"
                    "CREATE TABLE public.%2 (id int PRIMARY KEY, order_id bigint REFERENCES "
                    "public.%1 (id));"
                    "ALTER TABLE public.%1 ENABLE ROW LEVEL SECURITY;"
                    "CREATE POLICY %1_mine ON public.%1 FOR SELECT USING (status <> 'hidden');"
                    "CREATE FUNCTION public.%1_fn() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "RETURN NEW; END $$;"
                    "CREATE TRIGGER %1_tr BEFORE UPDATE ON public.%1 FOR EACH ROW EXECUTE "
                    "FUNCTION public.%1_fn();"
                    "CREATE TABLE public.%3 (id int)")
                .arg(orders, items, lonely));
    const CatalogRelation relation = reloadAndFind(*session, "public", orders);
    {
        WorkspaceFixture fixture;
        auto table = TableTab::make(session, relation, QList<ColumnFilter>{}, 100);
        WorkspaceModel workspace(session, QUuid::createUuid(), fixture.environment());
        // Declared last of the four, so it is destroyed first, before the workspace and the table
        // tab it was given.
        TableBrowserView view(table, workspace);
        table->setMode(TableTabModel::Mode::structure);
        view.resize(980, 560);
        view.show();
        settle();
        // This is the tab's own model, so setting its section switches what the view shows. The
        // content widget is therefore fetched again after each switch.
        StructureModel& model = *table->structure();

        // Indexes: the key's index backs its constraint and has no action.
        model.setSection(StructureModel::Section::indexes);
        settle();
        auto* indexes = qobject_cast<StructureList*>(view.structureView()->content());
        ASSERT_NE(indexes, nullptr);
        const QList<ItemList::Entry> indexRows = indexes->entries();
        // The primary key's own index, the unique one on status and the BRIN one on total.
        ASSERT_EQ(indexRows.size(), 3);
        QHash<QString, ItemList::Entry> byTitle;
        for (const ItemList::Entry& entry : indexRows) {
            byTitle.insert(entry.data.title, entry);
        }
        // value() gives a default entry for an unknown title, so a missing index shows up as a
        // failed tag comparison and not as a crash.
        const ItemList::Entry pkey = byTitle.value(orders + "_pkey");
        EXPECT_EQ(tagsOf(pkey), (QStringList{"PRIMARY", "BTREE"}));
        EXPECT_FALSE(pkey.data.action.has_value());
        EXPECT_EQ(tagsOf(byTitle.value(orders + "_status")), (QStringList{"UNIQUE", "BTREE"}));
        ASSERT_TRUE(byTitle.value(orders + "_status").data.action.has_value());
        EXPECT_EQ(byTitle.value(orders + "_status").data.action->title, "Drop Index");
        EXPECT_EQ(tagsOf(byTitle.value(orders + "_total_brin")), QStringList{"BRIN"});
        snapshot(view, "postgres-indexes");

        // Constraints: the kind, NOT VALIDATED; dropping one marks it.
        model.setSection(StructureModel::Section::constraints);
        settle();
        auto* constraints = qobject_cast<StructureList*>(view.structureView()->content());
        ASSERT_NE(constraints, nullptr);
        // Without this flag, a list that lacks the constraint would skip the loop body and pass.
        bool sawCheck = false;
        for (const ItemList::Entry& entry : constraints->entries()) {
            if (entry.data.title == orders + "_total") {
                sawCheck = true;
                EXPECT_EQ(tagsOf(entry), (QStringList{"CHECK", "NOT VALIDATED"}));
                entry.data.action->perform();
            }
        }
        EXPECT_TRUE(sawCheck);
        settle();
        // The entries are read again because those of the first loop describe the list before the
        // drop. The dropped constraint stays listed, with Restore as its action.
        for (const ItemList::Entry& entry : constraints->entries()) {
            if (entry.data.title == orders + "_total") {
                EXPECT_TRUE(entry.data.isDropped);
                EXPECT_EQ(entry.data.action->title, "Restore");
            }
        }
        snapshot(view, "postgres-constraints");
        model.discardChanges();
        // The bar slides out over the content for a moment; the sections after are looked at
        // once it has gone.
        ASSERT_TRUE(waitFor([&] { return !view.findChild<PendingChangesBar*>(); }));

        // Triggers: the edit script and the function's definition open in query tabs.
        model.setSection(StructureModel::Section::triggers);
        settle();
        auto* triggers = qobject_cast<StructureList*>(view.structureView()->content());
        ASSERT_NE(triggers, nullptr);
        const QList<ItemList::Entry> triggerRows = triggers->entries();
        // The foreign key from items makes PostgreSQL keep internal triggers on orders as well;
        // those must not be listed.
        ASSERT_EQ(triggerRows.size(), 1);
        ASSERT_TRUE(triggerRows[0].data.link.has_value());
        triggerRows[0].data.action->perform();
        auto script = lastQueryTab(workspace);
        ASSERT_NE(script, nullptr);
        EXPECT_TRUE(script->editor().text().startsWith("CREATE OR REPLACE TRIGGER"))
            << script->editor().text().toStdString();
        // Counted after the script's tab has opened, so the wait below ends when the function's
        // tab is added and not on the earlier one.
        const qsizetype before = workspace.tabs().size();
        triggerRows[0].data.link->open();
        ASSERT_TRUE(waitFor([&] { return workspace.tabs().size() > before; }));
        EXPECT_TRUE(lastQueryTab(workspace)->editor().text().contains("RETURN NEW"));
        snapshot(view, "postgres-triggers");

        // Details: the referencing table and the policy.
        model.setSection(StructureModel::Section::details);
        settle();
        // Searched for among the children, because here the section sits inside the content widget
        // and is not that widget itself, unlike the lists.
        auto* details = view.structureView()->content()->findChild<DetailsSection*>();
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->partTitles(),
                  (QStringList{"Referenced by", "Row-level security policies"}));
        ASSERT_FALSE(details->lineTexts().isEmpty());
        // The constraint was created without a name, so PostgreSQL made one from table and column:
        // for items_1 the line reads public.items_1 (order_id)  →  items_1_order_id_fkey.
        EXPECT_EQ(details->lineTexts()[0],
                  QString::fromUtf8("public.%1 (order_id)  →  %1_order_id_fkey").arg(items));
        snapshot(view, "postgres-details");

        // Definition: read from the server, copied and opened.
        model.setSection(StructureModel::Section::definition);
        settle();
        auto* definition = qobject_cast<DefinitionView*>(view.structureView()->content());
        ASSERT_NE(definition, nullptr);
        // The wait ends on text or on an error, whichever replaces the progress display; the next
        // assertion tells them apart and prints the error if there is one.
        ASSERT_TRUE(
            waitFor([&] { return definition->shows() != DefinitionView::Shows::progress; }));
        ASSERT_EQ(definition->shows(), DefinitionView::Shows::text)
            << definition->error()->toStdString();
        EXPECT_TRUE(definition->sql()->contains("CREATE TABLE"));
        definition->copyButton()->click();
        EXPECT_EQ(QApplication::clipboard()->text(), *definition->sql());
        snapshot(view, "postgres-definition");
    }
    {
        // An unreferenced table without policies says so.
        const CatalogRelation plain = reloadAndFind(*session, "public", lonely);
        WorkspaceFixture fixture;
        WorkspaceModel workspace(session, QUuid::createUuid(), fixture.environment());
        StructureModel model(session, plain);
        DetailsSection details(model, workspace);
        EXPECT_EQ(details.partTitles(),
                  QStringList{"No other tables reference this one, and it has no row-level "
                              "security policies."});

        // New Trigger… opens the touch-trigger script, and it runs.
        StructureList triggers(StructureList::Kind::triggers, model, workspace);
        triggers.list()->addButton()->click();
        const auto query = lastQueryTab(workspace);
        ASSERT_NE(query, nullptr);
        EXPECT_TRUE(query->editor().text().contains(lonely + "_touch"));
        // The table was created with id alone. The script's text already exists at this point, so
        // the new column changes the server and not the script.
        execute(*session, "ALTER TABLE public." + lonely + " ADD COLUMN updated_at timestamptz");
        // Runs the text exactly as the tab offers it, which shows that the template works without
        // being filled in by hand.
        execute(*session, query->editor().text());
        EXPECT_EQ(scalar(*session,
                         "SELECT count(*) FROM pg_trigger WHERE tgname = '" + lonely + "_touch'"),
                  QStringLiteral("1"));
    }
    // The arguments are in another order than in the CREATE text: %1 is items and %2 is orders.
    // Dropping the tables in one statement settles the foreign key between them, and their
    // triggers go with them, so the functions can be dropped afterwards. The touch function comes
    // from the opened script, hence IF EXISTS.
    execute(*session, QString("DROP TABLE public.%1, public.%2, public.%3; DROP FUNCTION "
                              "public.%2_fn(); DROP FUNCTION IF EXISTS public.%3_touch()")
                          .arg(items, orders, lonely));
}
