// A table tab following catalog reloads on the local PostgreSQL server: a renamed table, a
// dropped column, a change that leaves the columns alone, pending edits and a tab that
// never loaded; and the two column classes the query is built with.

#include "Velto/table/tests/TableTestSupport.h"

#include "VeltoCore/tablequery/FilterPreset.h"

#include <QSignalSpy>

using namespace velto;
using namespace velto::test;

namespace {

/// id (key), name, score, doc json; 30 rows.
struct RefreshTable {
    std::shared_ptr<DatabaseSession> session;
    QString name;
    CatalogRelation relation;

    // Drops by the name held at that moment, so a test that renames the table has to store the new
    // name here. The guard covers a moved-out or null session and a name not yet set.
    ~RefreshTable() {
        if (session && !name.isEmpty()) {
            execute(*session, "DROP TABLE IF EXISTS public." + name);
        }
    }
};

std::unique_ptr<RefreshTable> makeTable(std::shared_ptr<DatabaseSession> session) {
    auto table = std::make_unique<RefreshTable>();
    table->session = std::move(session);
    // The name is set before the table is created, so the destructor can clean up even if the
    // statements below end early.
    table->name = uniqueName("rf");
    // Row g holds 'name g' and ten times g: row 9 is 'name 9' with score 90. Both %1 markers take
    // the same table name.
    execute(*table->session,
            QString("CREATE TABLE public.%1 (id integer PRIMARY KEY, name text, score integer,"
                    " doc json);"
                    "INSERT INTO public.%1 SELECT g, 'name ' || g, g * 10, '{}'"
                    " FROM generate_series(1, 30) AS g")
                .arg(table->name));
    // This stays the relation as it was before a test alters the table; later lookups use its oid.
    table->relation = reloadAndFind(*table->session, "public", table->name);
    return table;
}

/// The catalog's current version of the relation (by oid); fails the test when gone.
CatalogRelation reloaded(DatabaseSession& session, OID oid) {
    runTask(session.reloadCatalog(), std::chrono::seconds(60), "catalog");
    const auto& catalog = session.catalog();
    if (!catalog || !catalog->relations.contains(oid)) {
        ADD_FAILURE() << "relation gone";
        return {};
    }
    return catalog->relations.value(oid);
}

/// Sorts the tab as a moved tab would arrive sorted (the sort command is not the footer's).
void sortBy(TableBrowserModel& model, QList<SortKey> keys) {
    // The sort travels as JSON in a transfer and the reload is started here. Callers still have to
    // wait with awaitLoad before they read rows.
    TabTransfer transfer;
    transfer.sort = sortToJSON(keys);
    model.applyTransfer(transfer);
    model.reload();
}

CatalogColumn column(const QString& name, OID oid, const QString& type, QChar category) {
    CatalogColumn c;
    c.name = name;
    c.typeOID = oid;
    c.typeName = type;
    c.typeCategory = category;
    return c;
}

} // namespace

TEST(TableRefresh, ColumnClasses) {
    // The entries with oid 0 can be recognised only by type name or category. "NTEXT" and
    // "Geometry" also need the name match to ignore case, since both are expected in the mssql
    // sets.
    const QList<CatalogColumn> columns = {
        column("j", 114, "json", 'U'),       column("jb", 3802, "jsonb", 'U'),
        column("x", 142, "xml", 'X'),        column("nt", 0, "NTEXT", 'S'),
        column("t", 25, "text", 'S'),        column("geo", 0, "geography", 'U'),
        column("shape", 0, "Geometry", 'U'), column("pic", 0, "image", 'U'),
        column("n", 23, "integer", 'N'),
    };
    struct Row {
        const char* name;
        SQLDialect dialect;
        QSet<QString> textCompare;
        QSet<QString> unsearchable;
    };
    // The same columns give different sets per dialect: "t" (text) is compared as text for mssql
    // only, while "jb" (jsonb) is in no set at all. "n" is the plain column that must stay out
    // everywhere.
    const Row rows[] = {
        {"postgres: json and category X; nothing unsearchable",
         SQLDialect::postgres,
         {"j", "x"},
         {}},
        {"mssql: also text, ntext and xml by name; spatial and image unsearchable",
         SQLDialect::mssql,
         {"j", "x", "nt", "t"},
         {"geo", "shape", "pic"}},
        {"mysql: nothing unsearchable", SQLDialect::mysql, {"j", "x"}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TableBrowserModel::textCompareColumnNames(columns, row.dialect), row.textCompare);
        EXPECT_EQ(TableBrowserModel::unsearchableColumnNames(columns, row.dialect),
                  row.unsearchable);
    }
}

TEST(TableRefresh, ARenamedTableIsFollowedAndReloaded) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    TableBrowserModel model(session, table->relation, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    sortBy(model, {SortKey{"name", false}});
    ASSERT_TRUE(awaitLoad(model));

    const QString renamed = uniqueName("rn");
    execute(*session, QString("ALTER TABLE public.%1 RENAME TO %2").arg(table->name, renamed));
    // Stored right after the rename, so the destructor drops the table under its new name even
    // when a later assertion ends the test.
    table->name = renamed;
    QSignalSpy relations(&model, &TableBrowserModel::relationChanged);
    // No reload is called here: updateRelation starts the load itself, and the awaitLoad below
    // waits for that one.
    model.updateRelation(reloaded(*session, table->relation.oid));
    EXPECT_EQ(relations.count(), 1);
    EXPECT_EQ(model.query().table, renamed);
    EXPECT_EQ(model.query().schema, "public");
    // The sort survives: its column is still there.
    EXPECT_EQ(model.query().sort.size(), 1);
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded)
        << model.status().error.value_or(PGError()).message.toStdString();
    EXPECT_TRUE(model.lastStatement()->sql.contains("FROM public." + renamed));
    EXPECT_EQ(model.result().rowCount, 30);
    // Names sort as text, so '9' comes after '3' and 'name 9' precedes 'name 30' in descending
    // order. Row 0 would be another name if the sort had been lost.
    EXPECT_EQ(loadedValue(model, 0, 1), "name 9"); // still sorted by name, descending
}

TEST(TableRefresh, ADroppedColumnLeavesTheSortAndFilters) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    const ColumnFilter onName = ColumnFilter::make("name", FilterOperator::contains, "1");
    const ColumnFilter onScore = ColumnFilter::make("score", FilterOperator::greater, "50");
    // This filter names no particular column, so it must outlive the loss of "name", whereas
    // onName has to go with it.
    const ColumnFilter anywhere =
        ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::contains, "1");
    TableBrowserModel model(session, table->relation, {onName, onScore, anywhere}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    sortBy(model, {SortKey{"name", true}, SortKey{"score", false}});
    ASSERT_TRUE(awaitLoad(model));
    // An exact count must exist before the update, otherwise its absence afterwards would prove
    // nothing.
    model.countRows();
    ASSERT_TRUE(awaitCount(model));
    ASSERT_TRUE(model.exactCount());

    execute(*session, QString("ALTER TABLE public.%1 DROP COLUMN name").arg(table->name));
    // Attached after the sort and the loads, so the single expected signal can come only from
    // updateRelation.
    QSignalSpy drafts(&model, &TableBrowserModel::draftFiltersChanged);
    model.updateRelation(reloaded(*session, table->relation.oid));
    EXPECT_EQ(model.query().columns, QStringList({"id", "score", "doc"}));
    // An assertion, not an expectation, because the next line indexes the list. Of the two sort
    // keys only the one on score is left.
    ASSERT_EQ(model.query().sort.size(), 1);
    EXPECT_EQ(model.query().sort[0].column, "score");
    EXPECT_EQ(model.query().filters, QList<ColumnFilter>({onScore, anywhere}));
    EXPECT_EQ(model.draftFilters(), QList<ColumnFilter>({onScore, anywhere}));
    EXPECT_EQ(drafts.count(), 1);
    EXPECT_EQ(model.query().textCompareColumns, QSet<QString>({"doc"}));
    EXPECT_EQ(model.query().defaultOrder, QStringList({"id"}));
    EXPECT_FALSE(model.query().fieldTypes.contains("name"));
    // The count was of the conditions that included the dropped one.
    EXPECT_FALSE(model.exactCount());
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded)
        << model.status().error.value_or(PGError()).message.toStdString();
    EXPECT_EQ(columnNames(model), QStringList({"id", "score", "doc"}));
    // The whole SQL text is searched, so a leftover in the select list, the conditions or the
    // order would show.
    EXPECT_FALSE(model.lastStatement()->sql.contains("name"));
}

TEST(TableRefresh, UnchangedColumnsReplaceOnlyTheRelation) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    TableBrowserModel model(session, table->relation, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    const TableQuery before = model.query();
    const auto statement = model.lastStatement();

    // Neither statement touches a column, so the query must compare equal afterwards and no load
    // may start.
    execute(
        *session,
        QString("COMMENT ON TABLE public.%1 IS 'a comment'; ANALYZE public.%1").arg(table->name));
    const CatalogRelation again = reloaded(*session, table->relation.oid);
    QSignalSpy relations(&model, &TableBrowserModel::relationChanged);
    QSignalSpy statuses(&model, &TableBrowserModel::statusChanged);
    model.updateRelation(again);
    EXPECT_EQ(model.relation(), again);
    // Either outcome of the catalog read is accepted: an equal relation must give no signal, a
    // different one exactly one.
    EXPECT_EQ(relations.count(), again == table->relation ? 0 : 1);
    EXPECT_EQ(model.query(), before);
    EXPECT_FALSE(model.hasLoadTask());
    EXPECT_EQ(statuses.count(), 0);
    EXPECT_EQ(model.lastStatement(), statement);
}

TEST(TableRefresh, PendingEditsAndAnUnloadedTabAreNotReloaded) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    EditedTable edited(session, table->relation, {}, 100);
    edited.reload();
    ASSERT_TRUE(awaitLoad(edited));
    // This model never calls reload, so it stands for a tab that has not been shown any rows yet.
    TableBrowserModel idle(session, table->relation, {}, 100);

    execute(*session, QString("ALTER TABLE public.%1 DROP COLUMN score").arg(table->name));
    const CatalogRelation again = reloaded(*session, table->relation.oid);
    // The pending rows go in after the load, because the arrival of a page empties the change set
    // and would take them away.
    edited.setPendingRows(2);
    const int clears = edited.clears; // the first page's arrival cleared once
    const auto statement = edited.lastStatement();
    edited.updateRelation(again);
    idle.updateRelation(again);
    // The cast gives both pointers one type, which the braced list needs for its element type to
    // be deduced.
    for (const TableBrowserModel* model : {static_cast<TableBrowserModel*>(&edited), &idle}) {
        // The query follows the catalog, the rows on screen stay.
        EXPECT_EQ(model->query().columns, QStringList({"id", "name", "doc"}));
        EXPECT_FALSE(model->hasLoadTask());
    }
    EXPECT_EQ(edited.lastStatement(), statement);
    EXPECT_EQ(edited.status().kind, TableBrowserModel::Status::Kind::loaded);
    EXPECT_TRUE(idle.isIdle());
    // Compared with the earlier value and not with zero: what counts is that the update itself
    // emptied nothing.
    EXPECT_EQ(edited.clears, clears);
    EXPECT_EQ(edited.pendingRows(), 2);
}

TEST(TableRefresh, ATabOpenedWithoutColumnsTakesThemWithoutReloading) {
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    // A relation the catalog did not know when the tab opened: no columns in the query.
    CatalogRelation unknown = table->relation;
    // Only the oid is cleared; schema and name remain, and the load below still succeeds without a
    // column list.
    unknown.oid = 0;
    TableBrowserModel model(session, unknown, {}, 100);
    ASSERT_TRUE(model.query().columns.isEmpty());
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded);

    // The relation now arrives with its real oid, and the query gains four columns and their
    // types. The rows already loaded stay, so no load task may appear.
    model.updateRelation(table->relation);
    EXPECT_EQ(model.query().columns, QStringList({"id", "name", "score", "doc"}));
    EXPECT_EQ(model.query().fieldTypes.value("score"), "integer");
    EXPECT_FALSE(model.hasLoadTask());
}

TEST(TableRefresh, ATabOpenedBeforeTheDetailsTakesItsKeysWhenTheyArrive) {
    // The key marks, the numbers' alignment and the key order stayed as the overview left
    // them until the tab was reloaded.
    VELTO_REQUIRE_PG_SESSION(session);
    auto table = makeTable(session);
    CatalogRelation unknown = table->relation;
    unknown.oid = 0;
    TableBrowserModel model(session, unknown, {}, 100);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_FALSE(model.gridColumnCache().isEmpty());
    // Without a known relation the first column is not marked as a key. This is the state that the
    // update has to change.
    EXPECT_FALSE(model.gridColumnCache()[0].isKey);

    model.updateRelation(table->relation);
    EXPECT_EQ(model.query().defaultOrder, QStringList{"id"});
    // Taken after updateRelation, so the reference points into the cache as it is now. No load is
    // awaited in between: the key mark and the integer's trailing alignment must come from the
    // relation alone.
    const GridColumn& id = model.gridColumnCache()[0];
    EXPECT_EQ(id.id, "id");
    EXPECT_TRUE(id.isKey);
    EXPECT_EQ(id.alignment, GridColumn::Alignment::trailing);
}
