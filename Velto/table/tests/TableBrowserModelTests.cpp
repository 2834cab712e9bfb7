// The table tab's rules that need no server rows: the discard guard, the close warning,
// moved tabs, the parts the table tab gives and the relation setter. The session is an
// SQLite file's.

#include "Velto/table/tests/TableTestSupport.h"

#include "Velto/table/TableTab.h"
#include "VeltoUI/grid/GridEditing.h"

#include <QSignalSpy>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

struct Fixture {
    // Declared first and so destroyed last: the fixture gives up its session before the folder
    // with the database file is removed.
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation relation;

    Fixture() {
        session = sqliteSession(dir.filePath("m.sqlite"));
        // Three rows with ids 1 to 3. The paging and raw filter tests below count on exactly
        // these.
        execute(*session, "CREATE TABLE item (id INTEGER PRIMARY KEY, label TEXT);"
                          "INSERT INTO item VALUES (1, 'one'), (2, 'two'), (3, 'three')");
        // The table was created after the session was opened, so the catalog has to be reloaded
        // before the relation can be found.
        relation = reloadAndFind(*session, "main", "item");
    }
};

/// Records the grid's end-editing requests for one source.
struct EndEditingSpy {
    QList<bool> keeps;
    QMetaObject::Connection connection;
    explicit EndEditingSpy(const GridDataSource* source) {
        // The notification center is shared, so requests for other sources are filtered out. The
        // lambda holds this object's address: a copied or moved spy would not receive the records.
        connection = QObject::connect(&GridNotifications::center(), &GridNotifications::endEditing,
                                      [this, source](const GridDataSource* s, bool keep) {
                                          if (s == source) {
                                              keeps.append(keep);
                                          }
                                      });
    }
    // Connected without a receiver object, so nothing ends the connection by itself. A later
    // notification would otherwise write into a destroyed list.
    ~EndEditingSpy() { QObject::disconnect(connection); }
};

} // namespace

TEST(TableBrowserModel, TheGuardLetsCommandsThroughWithoutPendingChanges) {
    Fixture f;
    EditedTable model(f.session, f.relation, {}, 100);
    EndEditingSpy editing(&model);
    int retries = 0;
    // True tells the caller to go ahead itself. The callback is for the delayed case and must not
    // run as well, or the command would happen twice.
    EXPECT_TRUE(model.confirmDiscard([&retries] { ++retries; }));
    EXPECT_EQ(editing.keeps, QList<bool>({true})); // the cell editor keeps its text first
    EXPECT_FALSE(model.pendingDiscard());
    EXPECT_FALSE(model.discardingCount());
    EXPECT_EQ(retries, 0);
}

TEST(TableBrowserModel, WithPendingChangesTheGuardAsksAndTheLatestCommandWins) {
    Fixture f;
    EditedTable model(f.session, f.relation, {}, 100);
    model.setPendingRows(3);
    QSignalSpy counts(&model, &TableBrowserModel::discardingCountChanged);
    QStringList ran;
    EXPECT_FALSE(model.confirmDiscard([&ran] { ran << "first"; }));
    // Replaces the command that was waiting. There is one place and no queue, so "first" never
    // runs.
    EXPECT_FALSE(model.confirmDiscard([&ran] { ran << "second"; }));
    EXPECT_EQ(model.discardingCount(), 3);
    // The count goes from none to 3 with the first question; the second question leaves it at 3
    // and sends no signal.
    EXPECT_EQ(counts.count(), 1); // told only when the value changed
    ASSERT_TRUE(model.pendingDiscard());
    model.confirmPendingDiscard();
    EXPECT_EQ(ran, QStringList({"second"}));
    EXPECT_EQ(model.clears, 1);
    EXPECT_FALSE(model.pendingDiscard());
    EXPECT_FALSE(model.discardingCount());

    model.setPendingRows(1);
    EXPECT_FALSE(model.confirmDiscard([&ran] { ran << "third"; }));
    // Drops the waiting command for good: "third" is not run, then or later.
    model.cancelPendingDiscard();
    EXPECT_EQ(ran, QStringList({"second"}));
    EXPECT_EQ(model.pendingRows(), 1); // "Keep Editing" keeps the edits
    EXPECT_FALSE(model.pendingDiscard());
}

TEST(TableBrowserModel, GuardedCommandsWaitForTheDiscardAndThenRun) {
    Fixture f;
    // A page of 2 over three rows puts row 3 on the second page, so going there needs a load.
    EditedTable model(f.session, f.relation, {}, 2);
    model.reload();
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.result().rowCount, 2);

    model.setPendingRows(1);
    // Rows are counted from 1 here, across the whole table and not within the page.
    model.goToRow(3); // not on the page: it needs the next one
    EXPECT_EQ(model.query().offset, 0);
    EXPECT_FALSE(model.hasLoadTask());
    model.confirmPendingDiscard();
    // Row 3 is index 2, and the page that holds it starts at offset 2. The jump ran as part of
    // confirming, with no second call.
    EXPECT_EQ(model.query().offset, 2);
    ASSERT_TRUE(awaitLoad(model));
    // The position is relative to the page: index 2 less offset 2 is row 0.
    EXPECT_EQ(model.requestedFocus()->position, (GridPosition{0, 0}));

    // Confirming cleared the earlier edits, so this part has to set its own to make the guard ask
    // again.
    model.setPendingRows(2);
    const int64_t tokens = model.contentToken();
    model.confirmAndReload();
    EXPECT_FALSE(model.hasLoadTask());
    model.confirmPendingDiscard();
    ASSERT_TRUE(awaitLoad(model));
    // Exactly one higher, so the confirmed reload brought in new content once and not twice.
    EXPECT_EQ(model.contentToken(), tokens + 1);

    // No reload after a transaction while edits wait.
    model.setPendingRows(1);
    model.reloadAfterTransactionEnd();
    EXPECT_FALSE(model.hasLoadTask());
}

TEST(TableBrowserModel, TheCloseWarningClosesAtOnceOrAsksFirst) {
    Fixture f;
    EditedTable model(f.session, f.relation, {}, 100);
    EndEditingSpy editing(&model);
    int closes = 0;
    // As with confirmDiscard(), true leaves the closing to the caller, which is why the callback
    // count stays at 0.
    EXPECT_TRUE(model.closeWarning([&closes] { ++closes; }));
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(editing.keeps, QList<bool>({true}));
    EXPECT_FALSE(model.hasUnsavedWork());
    EXPECT_FALSE(model.hasRowEdits());

    model.setPendingRows(2);
    EXPECT_TRUE(model.hasUnsavedWork());
    EXPECT_EQ(model.unsavedWorkCount(), 2);
    // Now the closing waits in the callback, and the caller must not close the tab itself.
    EXPECT_FALSE(model.closeWarning([&closes] { ++closes; }));
    EXPECT_EQ(model.discardMessage(),
              QString::fromUtf8("Closing the tab would lose edits you haven\u2019t committed."));
    // The close question is put as a message. The count stays unset even though two rows are
    // pending, so the two kinds of question can be told apart.
    EXPECT_FALSE(model.discardingCount());
    // The same confirmation serves both questions: the edits go, the close callback runs once and
    // the message is cleared.
    model.confirmPendingDiscard();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(model.pendingRows(), 0);
    EXPECT_FALSE(model.discardMessage());
}

TEST(TableBrowserModel, AReloadDropsAnOpenCellEditorsText) {
    Fixture f;
    TableBrowserModel model(f.session, f.relation, {}, 100);
    EndEditingSpy editing(&model);
    model.reload();
    // Checked before the load is awaited: the request to drop the text goes out within reload()
    // itself.
    EXPECT_EQ(editing.keeps, QList<bool>({false}));
    // Lets the load end before the model and its session are destroyed.
    ASSERT_TRUE(awaitLoad(model));
}

TEST(TableBrowserModel, AMovedTabBringsItsFiltersSortAndMode) {
    Fixture f;
    TableBrowserModel source(f.session, f.relation, {}, 100);
    TabTransfer record;
    // The second filter has an empty value, so the round trip also shows that an unfinished filter
    // is not dropped.
    const QList<ColumnFilter> filters{ColumnFilter::make("label", FilterOperator::contains, "t"),
                                      ColumnFilter::make("id", FilterOperator::equals, "")};
    record.filters = filtersToJSON(filters);
    record.matchAll = false;
    record.sort = sortToJSON({{"label", false}});
    record.showStructure = true;
    TableBrowserModel moved(f.session, f.relation, {}, 100);
    moved.applyTransfer(record);
    // The filters must arrive both in the query and in the draft; otherwise the editor would show
    // something other than what the query uses.
    EXPECT_EQ(moved.query().filters, filters);
    EXPECT_EQ(moved.draftFilters(), filters);
    EXPECT_FALSE(moved.query().matchAll);
    EXPECT_FALSE(moved.draftMatchAll());
    EXPECT_EQ(moved.query().sort, QList<SortKey>({{"label", false}}));
    // The record says nothing about the filter bar: it is shown because filters came along.
    EXPECT_TRUE(moved.showFilters());
    EXPECT_EQ(moved.mode(), TableTabModel::Mode::structure);
    EXPECT_FALSE(moved.useRawWhere());

    TabTransfer back;
    moved.fillTransfer(back);
    EXPECT_EQ(back.schema, "main");
    EXPECT_EQ(back.table, "item");
    // Decoded before comparing, so the check is on the filters and not on how their JSON is laid
    // out.
    EXPECT_EQ(filtersFromJSON(*back.filters), filters);
    EXPECT_EQ(back.matchAll, false);
    EXPECT_EQ(sortFromJSON(*back.sort), QList<SortKey>({{"label", false}}));
    EXPECT_EQ(back.showStructure, true);

    // A raw text turns the raw editor on; a record whose filters don't decode keeps the tab's.
    TabTransfer raw;
    raw.rawWhere = QString("id > 1");
    raw.filters = nlohmann::json::parse(R"([{"id":1,"column":"a","op":"between"}])");
    moved.applyTransfer(raw);
    EXPECT_TRUE(moved.useRawWhere());
    EXPECT_EQ(moved.draftRawWhere(), "id > 1");
    EXPECT_EQ(moved.query().filters, filters);
    // Applying the record loads nothing that is awaited here, so the reload is explicit. "id > 1"
    // leaves ids 2 and 3, two rows.
    moved.reload();
    ASSERT_TRUE(awaitLoad(moved));
    EXPECT_EQ(moved.result().rowCount, 2);
}

TEST(TableBrowserModel, TheTableTabGivesTheAssistantAndOnTheFirstSwitchTheStructureModel) {
    Fixture f;
    TableBrowserModel alone(f.session, f.relation, {}, 100);
    // A model made directly, without TableTab::make(), gets neither part, even when it is switched
    // to structure mode.
    alone.setMode(TableTabModel::Mode::structure);
    EXPECT_FALSE(alone.assistant());
    EXPECT_FALSE(alone.structure());

    auto tab = TableTab::make(f.session, f.relation, {}, 100);
    ASSERT_TRUE(tab->assistant());
    std::optional<QString> opened;
    tab->setOpenQuery([&opened](const QString& text, bool) { opened = text; });
    // The assistant must reach the handler that was set on the tab.
    tab->assistant()->openQuery(QStringLiteral("SELECT 1"), false);
    EXPECT_EQ(opened, QStringLiteral("SELECT 1"));
    // Still none after the tab is made: the structure model comes with the first switch to that
    // mode.
    EXPECT_FALSE(tab->structure());
    tab->setMode(TableTabModel::Mode::structure);
    StructureModel* made = tab->structure();
    ASSERT_TRUE(made);
    tab->setMode(TableTabModel::Mode::data);
    tab->setMode(TableTabModel::Mode::structure);
    // The same address after switching away and back, so whatever the structure model holds is not
    // lost by looking at the data.
    EXPECT_EQ(tab->structure(), made); // kept as long as the tab
}

TEST(TableBrowserModel, AnEqualRelationChangesNothing) {
    Fixture f;
    TableBrowserModel model(f.session, f.relation, {}, 100);
    QSignalSpy relations(&model, &TableBrowserModel::relationChanged);
    model.setRelation(f.relation);
    EXPECT_EQ(relations.count(), 0);
    CatalogRelation renamed = f.relation;
    // The name stays the same despite the variable's name. A changed row estimate is enough for
    // the relations to count as different.
    renamed.estimatedRows = 99;
    model.setRelation(renamed);
    EXPECT_EQ(relations.count(), 1);
    EXPECT_EQ(model.relation().estimatedRows, 99);
}

TEST(TableBrowserModel, RowLabelsCountFromTheOffset) {
    Fixture f;
    TableBrowserModel model(f.session, f.relation, {}, 2000);
    EXPECT_EQ(model.widestRowLabel(), "1");
    // With 2000 rows a page, row 2500 lies on the page from offset 2000. The table has three rows,
    // so that page loads empty.
    model.goToRow(2500); // offset 2000, an empty page
    ASSERT_TRUE(awaitLoad(model));
    EXPECT_EQ(model.query().offset, 2000);
    // The expected text goes through QLocale as well, because the grouping of digits depends on
    // the machine's locale.
    EXPECT_EQ(model.widestRowLabel(), QLocale().toString(2001));
    // Past the loaded rows the grid shows inserted rows, labelled "+".
    EXPECT_EQ(model.rowLabel(0), "+");
}

TEST(TableBrowserModel, ARedisTabSendsAKeyBrowseRequest) {
    // Redis pages were refused as "isn’t available yet"; they are key browse requests
    // now, which the Redis session answers itself (TableBrowserRedisTests.cpp).
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::redis);
    // The session is created but never connected, so no Redis server is needed; the request text
    // is what counts here.
    auto session = DatabaseSession::create(profile, PGConnectionConfig());
    CatalogRelation relation;
    // The database number comes from the schema name, "db3" giving 3 in the request, and the
    // relation's name becomes the key pattern.
    relation.schemaName = "db3";
    relation.name = "user:*";
    relation.dialect = SQLDialect::redis;
    TableBrowserModel model(session, relation, {}, 100);
    model.reload();
    ASSERT_TRUE(model.lastStatement());
    // Pattern and database travel inside the request text itself, so there is nothing to bind.
    EXPECT_TRUE(model.lastStatement()->parameters.isEmpty());
    EXPECT_TRUE(model.lastStatement()->sql.startsWith("#velto-browse {"))
        << model.lastStatement()->sql.toStdString();
    EXPECT_TRUE(model.lastStatement()->sql.contains("\"pattern\":\"user:*\""));
    EXPECT_TRUE(model.lastStatement()->sql.contains("\"database\":3"));
    // True means that the load ended, not that it succeeded; the failed status is checked next.
    ASSERT_TRUE(awaitLoad(model));
    ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::failed);
    EXPECT_NE(model.status().error->kind, PGError::Kind::unsupported) << "not connected";
    model.countRows();
    // The count must come to an end as well, rather than stay running without a connection.
    EXPECT_TRUE(awaitCount(model));
}
