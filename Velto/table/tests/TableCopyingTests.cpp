// The table tab's copy commands over a loaded page, through the real session (an SQLite
// file and the local PostgreSQL server) and the real clipboard (offscreen).

#include "Velto/table/tests/TableTestSupport.h"

#include "VeltoUI/grid/GridClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>

using namespace velto;
using namespace velto::test;

namespace {

// Compares the clipboard after a copy command with the exact text, and in places with the block of
// cells stored beside it. Most tests build a fresh album table in a temporary SQLite file, load it
// into a model and run a table of cases; the last does the same on PostgreSQL, where the column
// types matter more. The clipboard is shared by the whole process, so a check reads it right after
// its own copy. Where nothing should be copied, the text "kept" is put there first and must
// survive.
QString clipboardText() {
    return QGuiApplication::clipboard()->text();
}

// The directory is declared first and so destroyed last: this struct lets go of its session before
// the folder with the database file is removed.
struct SQLiteFile {
    QTemporaryDir dir;
    std::shared_ptr<DatabaseSession> session;
    CatalogRelation relation;
};

/// `album` (id key, title, price, notes): 100 rows; notes NULL on even ids, the title of
/// id 3 is 5000 bytes, id 2's title holds a tab and a quote.
std::unique_ptr<SQLiteFile> makeAlbums() {
    auto file = std::make_unique<SQLiteFile>();
    file->session = sqliteSession(file->dir.filePath("c.sqlite"));
    // The ids run from 1 to 100, so grid row i holds id i + 1 and price i + 1.5. The long title
    // comes from 2500 zero bytes, which hex() writes as 5000 zeros and replace() turns into 5000
    // x.
    execute(*file->session,
            "CREATE TABLE album (id INTEGER PRIMARY KEY, title TEXT, price REAL, notes TEXT);"
            "WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 100)"
            " INSERT INTO album SELECT n, CASE n WHEN 2 THEN 'tab' || char(9) || 'and \"q\"'"
            " WHEN 3 THEN replace(hex(zeroblob(2500)), '0', 'x') ELSE 'title ' || n END,"
            " n + 0.5, CASE WHEN n % 2 = 0 THEN NULL ELSE 'note ' || n END FROM g");
    // The relation is looked up after the table exists, because the model needs the catalog's
    // entry for it.
    file->relation = reloadAndFind(*file->session, "main", "album");
    return file;
}

// Loads the whole table as one page: the limit of 100 equals the number of rows, so row counts and
// clamping in the tests can rely on a grid of exactly 100 rows.
std::unique_ptr<TableBrowserModel> loadedAlbums(const SQLiteFile& file) {
    auto model = std::make_unique<TableBrowserModel>(file.session, file.relation,
                                                     QList<ColumnFilter>{}, 100);
    model->reload();
    // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void and this
    // one returns the model.
    EXPECT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->status().kind, TableBrowserModel::Status::Kind::loaded)
        << model->status().error.value_or(PGError()).message.toStdString();
    return model;
}

} // namespace

TEST(TableCopying, RowsInEveryFormat) {
    auto file = makeAlbums();
    auto model = loadedAlbums(*file);
    struct Row {
        const char* name;
        GridIndexSet rows;
        CopyFormat format;
        QString text;
    };
    // Row sets hold zero-based grid rows, so {3} is id 4. In tsv a value with a tab or quotes is
    // wrapped in quotes and its quotes are doubled, and the tab that ends id 2's line is its empty
    // notes field. In the last case three rows are asked for and only row 4 exists; the header
    // still appears because the set has more than one row.
    const Row rows[] = {
        {"one row as tsv: no header", GridIndexSet::of({0}), CopyFormat::tsv,
         "1\ttitle 1\t1.5\tnote 1"},
        {"two rows as tsv: a header; quoting of a tab and quotes; NULL empty",
         GridIndexSet::of({0, 1}), CopyFormat::tsv,
         "id\ttitle\tprice\tnotes\n1\ttitle 1\t1.5\tnote 1\n2\t\"tab\tand \"\"q\"\"\"\t2.5\t"},
        {"one row as csv: the header anyway", GridIndexSet::of({3}), CopyFormat::csv,
         "id,title,price,notes\n4,title 4,4.5,"},
        {"json: numbers bare, NULL null", GridIndexSet::of({3}), CopyFormat::json,
         "[\n  {\"id\": 4, \"title\": \"title 4\", \"price\": 4.5, \"notes\": null}\n]"},
        {"markdown", GridIndexSet::of({0}), CopyFormat::markdown,
         "| id | title | price | notes |\n| ---: | --- | ---: | --- |\n| 1 | title 1 | 1.5 | note "
         "1 |"},
        {"insert names the relation's schema and table", GridIndexSet::of({1, 3}),
         CopyFormat::insert,
         "INSERT INTO main.album (id, title, price, notes) VALUES (2, 'tab\tand \"q\"', 2.5, "
         "NULL);\nINSERT INTO main.album (id, title, price, notes) VALUES (4, 'title 4', 4.5, "
         "NULL);"},
        {"rows past the grid are left out, yet counted for the header",
         GridIndexSet::of({4, 100, 250}), CopyFormat::tsv,
         "id\ttitle\tprice\tnotes\n5\ttitle 5\t5.5\tnote 5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->copyRows(row.rows, row.format);
        EXPECT_EQ(clipboardText(), row.text);
    }
    // The exact cells go along: NULL stays apart from the text "NULL".
    model->copyRows(GridIndexSet::of({1}), CopyFormat::csv);
    // The block for id 2 has no header row, although the csv text has one, and its title is the
    // raw value without csv quoting.
    const auto block = GridClipboard::read();
    ASSERT_TRUE(block);
    EXPECT_EQ(*block, (GridClipboard::Block{{QString("2"), QString("tab\tand \"q\""),
                                             QString("2.5"), std::nullopt}}));
}

TEST(TableCopying, ALongCellIsCopiedWhole) {
    auto file = makeAlbums();
    auto model = loadedAlbums(*file);
    // The grid shows it cut; the copy carries all 5000 bytes.
    EXPECT_TRUE(model->cell(2, 1).text.endsWith(QString::fromUtf8("\u2026")));
    // One selected row with the focus inside it copies just that cell, so the clipboard holds the
    // title with no other fields.
    model->copy(GridIndexSet::of({2}), GridPosition{2, 1});
    EXPECT_EQ(clipboardText(), QString(5000, u'x'));
    model->copyColumn(1);
    EXPECT_EQ(clipboardText().split('\n').at(2), QString(5000, u'x'));
}

TEST(TableCopying, TheGridsCopyTakesTheFocusedCellOrTheRows) {
    auto file = makeAlbums();
    auto model = loadedAlbums(*file);
    struct Row {
        const char* name;
        GridIndexSet rows;
        std::optional<GridPosition> focus;
        bool rowsOnly;
        QString text;
        GridClipboard::Block block;
    };
    // A single cell is copied only when one row is selected, the focus lies in that row and
    // rowsOnly is false; otherwise the rows go out as tsv. A NULL cell reads "NULL" as text while
    // its block entry is nullopt, which keeps it apart from a cell that really holds that word.
    const Row rows[] = {
        {"the focused cell in the one selected row",
         GridIndexSet::of({0}),
         GridPosition{0, 1},
         false,
         "title 1",
         {{QString("title 1")}}},
        {"a NULL cell: the text NULL, the cell none",
         GridIndexSet::of({1}),
         GridPosition{1, 3},
         false,
         "NULL",
         {{std::nullopt}}},
        {"focus in another row: the row as tsv",
         GridIndexSet::of({0}),
         GridPosition{5, 1},
         false,
         "1\ttitle 1\t1.5\tnote 1",
         {{QString("1"), QString("title 1"), QString("1.5"), QString("note 1")}}},
        {"rows only: the row",
         GridIndexSet::of({0}),
         GridPosition{0, 1},
         true,
         "1\ttitle 1\t1.5\tnote 1",
         {{QString("1"), QString("title 1"), QString("1.5"), QString("note 1")}}},
        {"two rows with focus: both rows with a header",
         GridIndexSet::of({0, 1}),
         GridPosition{0, 0},
         false,
         "id\ttitle\tprice\tnotes\n1\ttitle 1\t1.5\tnote 1\n2\t\"tab\tand \"\"q\"\"\"\t2.5\t",
         {{QString("1"), QString("title 1"), QString("1.5"), QString("note 1")},
          {QString("2"), QString("tab\tand \"q\""), QString("2.5"), std::nullopt}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // selectionCopy returns the text and block without a clipboard check, then copy is run
        // with the same arguments and must put the same text on the clipboard.
        const auto copied = model->selectionCopy(row.rows, row.focus, row.rowsOnly);
        ASSERT_TRUE(copied);
        EXPECT_EQ(copied->text, row.text);
        EXPECT_EQ(copied->block, row.block);
        model->copy(row.rows, row.focus, row.rowsOnly);
        EXPECT_EQ(clipboardText(), row.text);
    }
    // No rows and no focus in them: nothing is copied.
    QGuiApplication::clipboard()->setText("kept");
    EXPECT_FALSE(model->selectionCopy({}, std::nullopt));
    model->copy({}, std::nullopt);
    EXPECT_EQ(clipboardText(), "kept");
}

TEST(TableCopying, BlocksOfCellsAreClampedToTheGrid) {
    auto file = makeAlbums();
    auto model = loadedAlbums(*file);
    struct Row {
        const char* name;
        int first;
        int end;
        QList<int> columns;
        bool header;
        QString text;
    };
    // The range is half-open: 98 to 400 is cut to rows 98 and 99, which are ids 99 and 100, and -5
    // to 1 leaves row 0. With columns {3, 0} the second line starts with a tab because the notes
    // of id 2 are NULL. Column 9 is dropped without leaving an empty field.
    const Row rows[] = {
        {"columns in the order given", 0, 2, {3, 0}, false, "note 1\t1\n\t2"},
        {"with column names", 0, 1, {1, 2}, true, "title\tprice\ntitle 1\t1.5"},
        {"the end clamped to the grid", 98, 400, {0}, false, "99\n100"},
        {"a negative first row clamped to 0", -5, 1, {0}, false, "1"},
        {"rows that meet: only the header", 7, 7, {0}, true, "id"},
        {"a column outside the result is left out", 0, 1, {0, 9}, false, "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->copyCells(row.first, row.end, row.columns, row.header);
        EXPECT_EQ(clipboardText(), row.text);
    }
}

TEST(TableCopying, PendingValuesAndInsertedRowsAreCopied) {
    auto file = makeAlbums();
    auto model = loadedAlbums(*file);
    ChangeSet pending;
    // The last argument is the value the page loaded for that cell, here the title and notes of id
    // 1.
    pending.setValue(0, "title", EditValue::fromText("edited"), QString("title 1"));
    pending.setValue(0, "notes", EditValue::defaultValue(), QString("note 1"));
    pending.insertRow({{"id", EditValue::fromText("101")}, {"title", EditValue::fromText("new")}});
    // This row gets no id and only a DEFAULT title, so it has no concrete value in any column.
    pending.insertRow({{"title", EditValue::defaultValue()}});
    model->setChanges(pending);
    // 100 loaded rows plus 2 inserted ones; the row numbers used below depend on it.
    ASSERT_EQ(model->rowCount(), 102);

    // An edited cell copies its edit; DEFAULT copies as NULL (an empty tsv field).
    model->copyRows(GridIndexSet::of({0}), CopyFormat::tsv);
    EXPECT_EQ(clipboardText(), "1\tedited\t1.5\t");
    // The same DEFAULT cell copied alone gives the word NULL, where the tsv row above left an
    // empty field.
    model->copy(GridIndexSet::of({0}), GridPosition{0, 3});
    EXPECT_EQ(clipboardText(), "NULL");
    EXPECT_EQ(GridClipboard::read(), (GridClipboard::Block{{std::nullopt}}));

    // Inserted rows follow the loaded ones; a cell without a value is NULL.
    model->copyRows(GridIndexSet::of({100, 101, 102}), CopyFormat::json);
    EXPECT_EQ(clipboardText(),
              "[\n  {\"id\": 101, \"title\": \"new\", \"price\": null, \"notes\": null},\n"
              "  {\"id\": null, \"title\": null, \"price\": null, \"notes\": null}\n]");

    // A column of 100 loaded and 2 inserted rows: 102 values, no header.
    model->copyColumn(0);
    // split keeps empty parts, so the last inserted row, which has no id, still counts as an empty
    // line at index 101.
    const QStringList lines = clipboardText().split('\n');
    ASSERT_EQ(lines.size(), 102);
    EXPECT_EQ(lines.first(), "1");
    EXPECT_EQ(lines[99], "100");
    EXPECT_EQ(lines[100], "101");
    EXPECT_EQ(lines[101], "");
    // A column past the result copies nothing.
    QGuiApplication::clipboard()->setText("kept");
    // The four columns are 0 to 3, which makes 4 the first index past them.
    model->copyColumn(4);
    EXPECT_EQ(clipboardText(), "kept");
}

TEST(TableCopying, PostgresKindsFollowTheCatalogColumns) {
    VELTO_REQUIRE_PG_SESSION(session);
    // A unique name keeps this table apart from others in the shared public schema.
    const QString name = uniqueName("cp");
    execute(*session, QString("CREATE TABLE public.%1 (id integer PRIMARY KEY, ok boolean,"
                              " doc jsonb, amount numeric(8,2), label text);"
                              "INSERT INTO public.%1 VALUES (1, true, '{\"a\": [1, 2]}', 12.50,"
                              " 'it''s'), (2, false, NULL, NULL, '42')")
                          .arg(name));
    const CatalogRelation relation = reloadAndFind(*session, "public", name);
    {
        // The model lives in an inner scope, so it is destroyed before the table is dropped.
        TableBrowserModel model(session, relation, {}, 100);
        model.reload();
        ASSERT_TRUE(awaitLoad(model));
        ASSERT_EQ(model.status().kind, TableBrowserModel::Status::Kind::loaded);
        struct Row {
            const char* name;
            CopyFormat format;
            QString text;
        };
        // The same boolean is written as true in json, TRUE in an insert and t in csv. The amount
        // keeps its scale as 12.50, and the label 42 is quoted in json and in the insert because
        // its column is text, whatever the value looks like.
        const Row rows[] = {
            {"json: booleans, json and numbers typed; a numeric-looking text stays a string",
             CopyFormat::json,
             "[\n  {\"id\": 1, \"ok\": true, \"doc\": {\"a\": [1, 2]}, \"amount\": 12.50, "
             "\"label\": "
             "\"it's\"},\n  {\"id\": 2, \"ok\": false, \"doc\": null, \"amount\": null, \"label\": "
             "\"42\"}\n]"},
            {"insert into the schema-qualified table", CopyFormat::insert,
             "INSERT INTO public." + name +
                 " (id, ok, doc, amount, label) VALUES (1, TRUE, '{\"a\": [1, 2]}', 12.50, "
                 "'it''s');\nINSERT INTO public." +
                 name + " (id, ok, doc, amount, label) VALUES (2, FALSE, NULL, NULL, '42');"},
            {"csv", CopyFormat::csv,
             "id,ok,doc,amount,label\n1,t,\"{\"\"a\"\": [1, 2]}\",12.50,it's\n2,f,,,42"},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            model.copyRows(GridIndexSet::of({0, 1}), row.format);
            EXPECT_EQ(clipboardText(), row.text);
        }
    }
    execute(*session, "DROP TABLE public." + name);
}
