// Unsaved table edits that outlive the tab and the process: one model and store write the
// draft, the process "dies" (nothing is flushed), and a fresh store and model on the same
// folder reopen the table and get the edits back on their rows.

#include "Velto/table/tests/TableTestSupport.h"

#include "Velto/editing/UndoManager.h"
#include "Velto/table/EditDrafts.h"
#include "Velto/table/TableEditingAdapter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

constexpr int kID = 0, kName = 1, kQty = 2;

void awaitChecks(const TableBrowserModel& model) {
    ASSERT_TRUE(waitUntil([&] { return model.runningChecks() == 0; })) << "value checks";
}

void awaitFuture(QFuture<void> future) {
    auto wait = [](QFuture<void> f) -> QCoro::Task<void> { co_await f; };
    runTask(wait(std::move(future)), std::chrono::seconds(30), "commit");
}

QString one(DatabaseSession& session, const QString& sql) {
    return scalar(session, sql).value_or("NULL");
}

/// Five rows (id 1…5, name a…e, qty 1…5) in a table made for the test.
struct Rows {
    std::shared_ptr<DatabaseSession> session;
    QString schema;
    QString table;
    CatalogRelation relation;
    QTemporaryDir dir;
    UndoManager undo;

    Rows(std::shared_ptr<DatabaseSession> s, QString inSchema, QString name)
        : session(std::move(s)), schema(std::move(inSchema)), table(std::move(name)) {
        execute(*session, "CREATE TABLE " + table +
                              " (id int PRIMARY KEY, name text, qty int);"
                              "INSERT INTO " +
                              table +
                              " VALUES (1, 'a', 1), (2, 'b', 2), (3, 'c', 3), (4, 'd', 4),"
                              " (5, 'e', 5)");
        relation = reloadAndFind(*session, schema, table);
    }
    ~Rows() {
        try {
            execute(*session, "DROP TABLE IF EXISTS " + table);
        } catch (...) {
        }
    }
    QString edits() const { return dir.filePath("edits"); }
    std::unique_ptr<TableBrowserModel> open(EditDrafts& store, int64_t pageSize = 100) {
        auto model =
            std::make_unique<TableBrowserModel>(session, relation, QList<ColumnFilter>{}, pageSize);
        model->setDraftStore(store);
        model->setUndoManager(&undo);
        model->reload();
        EXPECT_TRUE(awaitLoad(*model));
        return model;
    }
    QString count(const QString& where) {
        return one(*session, "SELECT count(*) FROM " + table + " WHERE " + where);
    }
};

// Edits three cells, inserts a row and deletes one, edits a row the server then deletes,
// "crashes" after the delayed write, and reopens the table in a fresh store and model.
void recoverAfterACrash(Rows& rows) {
    const QUuid key = rows.session->profile().id;
    {
        EditDrafts store(rows.edits());
        auto model = rows.open(store);
        model->setCellText(0, kName, "A");
        model->setCellText(1, kQty, "99");
        model->setCellsToNull({{2, kName}});
        model->setCellText(4, kName, "E");
        model->insertRow({{"id", EditValue::fromText("10")}, {"name", EditValue::fromText("new")}});
        GridIndexSet fourth;
        fourth.insert(3);
        model->deleteRows(fourth);
        awaitChecks(*model);
        ASSERT_EQ(model->changes().changedRowCount(), 6);
        // Only the delayed write reaches the disk: the store dies with nothing flushed.
        ASSERT_TRUE(waitUntil(
            [&] {
                const auto entries = EditDrafts(rows.edits()).entries(key);
                return entries.size() == 1 && entries.begin()->draft.changeCount() == 6;
            },
            std::chrono::seconds(10)));
    }
    execute(*rows.session, "DELETE FROM " + rows.table + " WHERE id = 5");

    EditDrafts store(rows.edits());
    auto model = rows.open(store);
    ASSERT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded);
    const ChangeSet& changes = model->changes();
    EXPECT_EQ(changes.updates.value(0), (ChangeSet::RowEdits{{"name", EditValue::fromText("A")}}));
    EXPECT_EQ(changes.updates.value(1), (ChangeSet::RowEdits{{"qty", EditValue::fromText("99")}}));
    EXPECT_EQ(changes.updates.value(2), (ChangeSet::RowEdits{{"name", EditValue::null()}}));
    EXPECT_EQ(changes.updates.size(), 3);
    EXPECT_EQ(changes.deletions, QSet<ChangeSet::RowKey>{3});
    ASSERT_EQ(changes.insertions.size(), 1);
    EXPECT_EQ(changes.insertions[0].values.value("name"), EditValue::fromText("new"));
    EXPECT_TRUE(model->restoredAt());
    EXPECT_TRUE(
        model->editNote().value_or("").startsWith("Restored 5 unsaved changes from today at "))
        << model->editNote().value_or("(none)").toStdString();
    EXPECT_TRUE(
        model->pendingEdits()->restoredNotice().value_or("").startsWith("Restored from today at "));
    ASSERT_EQ(model->unplacedRows().size(), 1);
    EXPECT_EQ(model->unplacedRows()[0].key.value("id"), "5");
    EXPECT_TRUE(model->hasRowEdits());

    // The row that is gone is discarded on request.
    model->discardUnplacedRows();
    EXPECT_EQ(model->discardingCount(), 1);
    EXPECT_EQ(model->discardMessage(),
              QString::fromUtf8("They’re edits to rows that aren’t on this page."));
    model->confirmPendingDiscard();
    EXPECT_TRUE(model->unplacedRows().isEmpty());

    // Commit writes exactly the five changes, and the draft is gone at once.
    awaitChecks(*model);
    awaitFuture(model->commit());
    ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
    EXPECT_EQ(one(*rows.session, "SELECT count(*) FROM " + rows.table), "4");
    EXPECT_EQ(rows.count("id = 1 AND name = 'A' AND qty = 1"), "1");
    EXPECT_EQ(rows.count("id = 2 AND name = 'b' AND qty = 99"), "1");
    EXPECT_EQ(rows.count("id = 3 AND name IS NULL AND qty = 3"), "1");
    EXPECT_EQ(rows.count("id = 4"), "0");
    EXPECT_EQ(rows.count("id = 10 AND name = 'new' AND qty IS NULL"), "1");
    EXPECT_TRUE(store.entries(key).isEmpty());
    EXPECT_FALSE(QFile::exists(store.fileURL(key)));
}

// A draft whose raw WHERE carries a second statement: reopening runs the page as one
// statement, which the engine refuses, and the table is left as it was.
void aDraftsRawWhereCannotRunASecondStatement(Rows& rows) {
    const QUuid key = rows.session->profile().id;
    {
        EditDrafts store(rows.edits());
        EditDrafts::Entry entry;
        entry.id = QUuid::createUuid();
        entry.schema = rows.relation.schemaName;
        entry.table = rows.relation.name;
        entry.savedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
        entry.rawWhere = "id > 0; DELETE FROM " + rows.table;
        ChangeDraft::Row row;
        row.key = {{"id", "1"}};
        row.original = {{"name", "a"}};
        row.updates = {{"name", EditValue::fromText("x")}};
        entry.draft.rows = {row};
        store.save(entry, key);
        store.flush();
    }
    EditDrafts store(rows.edits());
    auto model = rows.open(store);
    EXPECT_EQ(model->query().rawWhere, "id > 0; DELETE FROM " + rows.table);
    EXPECT_EQ(model->status().kind, TableBrowserModel::Status::Kind::failed);
    EXPECT_EQ(one(*rows.session, "SELECT count(*) FROM " + rows.table), "5");
    // The edits wait for a page that loads; they are not lost.
    EXPECT_TRUE(model->pendingDraft());
    EXPECT_TRUE(model->hasRowEdits());
}

} // namespace

TEST(TableDraftsPostgres, EditsComeBackAfterACrashAndCommitExactlyThem) {
    VELTO_REQUIRE_PG_SESSION(session);
    Rows rows(session, "public", uniqueName("velto_td_rows"));
    recoverAfterACrash(rows);
}

TEST(TableDraftsSQLite, EditsComeBackAfterACrashAndCommitExactlyThem) {
    QTemporaryDir dir;
    Rows rows(sqliteSession(dir.filePath("d.sqlite")), "main", "rows");
    recoverAfterACrash(rows);
}

TEST(TableDraftsPostgres, ADraftsRawWhereCannotRunASecondStatement) {
    VELTO_REQUIRE_PG_SESSION(session);
    Rows rows(session, "public", uniqueName("velto_td_where"));
    aDraftsRawWhereCannotRunASecondStatement(rows);
}

TEST(TableDraftsSQLite, ADraftsRawWhereCannotRunASecondStatement) {
    QTemporaryDir dir;
    Rows rows(sqliteSession(dir.filePath("w.sqlite")), "main", "rows");
    aDraftsRawWhereCannotRunASecondStatement(rows);
}
