// Table design changes on real SQLite files, run through the session's structure commit:
// rebuilds that keep rows, rowids, the AUTOINCREMENT counter, comments, indexes and
// triggers; a rebuild that would break a foreign key, rolled back; the foreign-key setting
// the connection had; and a virtual table, which can't be rebuilt.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Runs table design changes against a real SQLite file and judges them by the schema text and rows
// read back with SQL. The fixture writes this script to a new file over its own connection, closes
// that and connects a session to the file. A rebuild test takes a design from the session's
// catalog, edits a copy and gives both to apply(), which commits the statements that lead from one
// to the other and reloads the catalog. The first design must match what the file holds at that
// moment, so a second change to a table needs a design taken after the reload.
const char* kFixture = R"sql(
CREATE TABLE parent (
  -- the key
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name text NOT NULL, /* shown */
  qty integer DEFAULT 1, -- how many
  legacy text,
  note text
);
CREATE INDEX parent_name ON parent (name);
CREATE TABLE log (parent_id integer);
CREATE TRIGGER parent_log AFTER INSERT ON parent BEGIN INSERT INTO log VALUES (new.id); END;
CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id integer REFERENCES parent (id));
CREATE TABLE kv (k text PRIMARY KEY, v integer) WITHOUT ROWID;
CREATE TABLE tags (label text, weight integer);
CREATE TABLE t (id INTEGER PRIMARY KEY, price integer NOT NULL -- cost
);
CREATE VIRTUAL TABLE docs USING fts5(body);
INSERT INTO parent (name, qty, legacy) VALUES ('a', 1, 'x'), ('b', 2, 'y'), ('c', 3, 'z'),
  ('d', 4, 'w');
DELETE FROM parent WHERE id = 4;
INSERT INTO child (parent_id) VALUES (1), (2);
INSERT INTO kv VALUES ('one', 1), ('two', 2);
INSERT INTO tags (rowid, label, weight) VALUES (10, 'red', 1), (20, 'blue', 2);
INSERT INTO t VALUES (7, 70);
DELETE FROM log;
)sql";

// GoogleTest makes a new fixture object for each test, so each one has its own directory and file
// and no schema change carries over.
class SQLiteStructureSession : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here ends SetUp and keeps the test body from running, but TearDown
        // still runs.
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("shop.sqlite");
        auto made = await(SQLiteConnection::open(path, false, true, "fixture"), "create");
        await(made->queryAll(QString::fromUtf8(kFixture)), "fixture");
        // Closed before the session connects, so no second connection holds the file while a
        // rebuild wants to write to it.
        await(made->close(), "close fixture");

        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.setEngine(DatabaseEngine::sqlite);
        profile.filePath = path;
        // The file path travels in the profile; the PostgreSQL config stays at its defaults.
        session = DatabaseSession::create(profile, PGConnectionConfig());
        runTask(session->connect());
        ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    }

    void TearDown() override {
        // Still null when SetUp stopped before it made the session.
        if (session) {
            session->disconnect();
        }
    }

    // Reads the catalog the session loaded last, so a schema change made through cell() is not
    // seen here before a reload. A missing table is recorded as a failure and gives an empty
    // design, since ASSERT can't be used in a function that returns a value.
    TableDesign design(const QString& name) {
        // The shared pointer keeps this catalog alive through the loop, whatever the session
        // publishes meanwhile.
        const std::shared_ptr<const Catalog> catalog = session->catalog();
        if (!catalog) {
            ADD_FAILURE() << "no catalog";
            return {};
        }
        for (const CatalogRelation& relation : catalog->relations) {
            if (relation.schemaName == u"main" && relation.name == name) {
                return TableDesign::from(relation, *catalog);
            }
        }
        ADD_FAILURE() << "no relation " << name.toStdString();
        return {};
    }

    // Gives the CommitFailure, or nothing when the commit went through. Other exceptions pass on
    // and fail the test, so an unexpected error is not mistaken for the rollback a test waits for.
    std::optional<CommitFailure> apply(const TableDesign& original, const TableDesign& draft) {
        EXPECT_TRUE(StructureSQL::problems(original, draft).isEmpty());
        const QList<StructureSQL::Statement> list = StructureSQL::statements(original, draft);
        EXPECT_FALSE(list.isEmpty());
        std::optional<CommitFailure> failure;
        try {
            runTask(session->applyStructureChanges(list, session->transactionIndicator()), 60s,
                    "apply");
        } catch (const CommitFailure& caught) {
            failure = caught;
        }
        // Reloads after a failure too, so that the next design() shows what the file really holds,
        // changed or rolled back.
        runTask(session->reloadCatalog(), 60s, "reload");
        return failure;
    }

    QString cell(const QString& sql) {
        return firstCell(runTask(session->queryOnPrimary(sql, std::nullopt), 30s, "query"))
            .value_or("NULL");
    }

    // The name goes between the quotes as it is, so it must not hold a quote itself.
    QString schemaText(const QString& name) {
        return cell("SELECT sql FROM sqlite_schema WHERE name = '" + name + "'");
    }

    QTemporaryDir dir;
    QString path;
    std::shared_ptr<DatabaseSession> session;
};

// Returns a reference into the design's list, so assigning through it edits the draft. It searches
// by the current name: after a rename the column is found under its new name only.
ColumnDesign& col(TableDesign& t, const QString& name) {
    for (ColumnDesign& c : t.columns) {
        if (c.name == name) {
            return c;
        }
    }
    ADD_FAILURE() << "no column " << name.toStdString();
    // A reference has to refer to something, so a wrong name falls back to the first column once
    // the failure is recorded. The design needs at least one column for that.
    return t.columns[0];
}

} // namespace

TEST_F(SQLiteStructureSession, RebuildKeepsRowsCounterCommentsIndexesAndTriggers) {
    const TableDesign original = design("parent");
    // Checked first because the next line dereferences it.
    ASSERT_TRUE(original.sqlite);
    EXPECT_EQ(original.sqlite->referencedBy, QStringList{"child"});
    TableDesign draft = original;
    col(draft, "qty").type = "real";
    col(draft, "legacy").isDropped = true;
    col(draft, "name").name = "title";
    // The check names qty, whose type changes in the same draft, so the new table has to take both
    // at once.
    draft.constraints.append(ConstraintDesign::make(QUuid::createUuid(), "qty_positive",
                                                    ConstraintKind::check, "CHECK (qty >= 0)"));
    const std::optional<CommitFailure> failure = apply(original, draft);
    ASSERT_FALSE(failure) << failure->error.message.toStdString();

    // typeof shows that the stored values were converted and not just the declaration: the integer
    // 1 comes back as 1.0. The inner SELECT sorts the rows before group_concat joins them.
    EXPECT_EQ(cell("SELECT group_concat(id || ':' || title || ':' || typeof(qty) || ':' || qty, "
                   "',') FROM (SELECT * FROM parent ORDER BY id)"),
              "1:a:real:1.0,2:b:real:2.0,3:c:real:3.0");
    // The fixture inserted ids 1 to 4 and deleted 4, so the counter stands at 4 while the highest
    // id is 3. Copying the rows alone would leave it at 3, and id 4 would be given out again.
    EXPECT_EQ(cell("SELECT seq FROM sqlite_sequence WHERE name = 'parent'"), "4");
    // Of the fixture's tables only parent is AUTOINCREMENT, so a second row would be one left by
    // the rebuild's working table.
    EXPECT_EQ(cell("SELECT count(*) FROM sqlite_sequence"), "1");
    const QString text = schemaText("parent");
    EXPECT_TRUE(text.contains("-- the key")) << text.toStdString();
    EXPECT_TRUE(text.contains("/* shown */")) << text.toStdString();
    EXPECT_TRUE(text.contains("qty real DEFAULT 1, -- how many")) << text.toStdString();
    EXPECT_TRUE(text.contains("CONSTRAINT qty_positive CHECK (qty >= 0)")) << text.toStdString();
    EXPECT_FALSE(text.contains("legacy")) << text.toStdString();
    // The index was written on the old column name; the rename has to reach its text as well.
    EXPECT_EQ(schemaText("parent_name"), "CREATE INDEX parent_name ON parent (title)");
    // Renaming a table in SQLite can rewrite the references other tables hold to it, so the child
    // must still name parent afterwards.
    EXPECT_TRUE(schemaText("child").contains("REFERENCES parent (id)"))
        << schemaText("child").toStdString();
    EXPECT_TRUE(schemaText("parent_log").startsWith("CREATE TRIGGER parent_log AFTER INSERT"))
        << schemaText("parent_log").toStdString();
    EXPECT_EQ(cell("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'velto%'"), "0");

    // The trigger still fires, the counter goes on from 4, and the check holds.
    cell("INSERT INTO parent (title, qty) VALUES ('e', 5)");
    // The fixture emptied the log at its end. A lone 5 therefore shows both that the trigger fired
    // for this insert and that copying the old rows didn't fire it.
    EXPECT_EQ(cell("SELECT group_concat(parent_id) FROM log"), "5");
    EXPECT_THROW(cell("INSERT INTO parent (title, qty) VALUES ('f', -1)"), PGError);
    // The referencing table still refers to it, with the checks on.
    EXPECT_EQ(cell("PRAGMA foreign_keys"), "1");
    EXPECT_THROW(cell("INSERT INTO child (parent_id) VALUES (99)"), PGError);
    EXPECT_EQ(cell("SELECT count(*) FROM child"), "2");

    const TableDesign reloaded = design("parent");
    QStringList names;
    for (const ColumnDesign& c : reloaded.columns) {
        names << c.name + " " + c.type;
    }
    // The catalog gives the types in capitals, although the draft said real in small letters.
    EXPECT_EQ(names, (QStringList{"id INTEGER", "title TEXT", "qty REAL", "note TEXT"}));
}

TEST_F(SQLiteStructureSession, RowIDsAndWithoutRowIDTablesSurviveARebuild) {
    TableDesign original = design("tags");
    TableDesign draft = original;
    col(draft, "weight").type = "text";
    std::optional<CommitFailure> failure = apply(original, draft);
    ASSERT_FALSE(failure) << failure->error.message.toStdString();
    // The fixture chose rowids 10 and 20. A copy that left them out would number the rows 1 and 2.
    EXPECT_EQ(cell("SELECT group_concat(rowid || ':' || label || ':' || typeof(weight), ',') "
                   "FROM (SELECT rowid, * FROM tags ORDER BY rowid)"),
              "10:red:text,20:blue:text");

    original = design("kv");
    // A WITHOUT ROWID table has no rowid to copy, so the design must not name one.
    EXPECT_FALSE(original.sqlite->rowIDName);
    draft = original;
    col(draft, "v").type = "text";
    // The conversion is an SQL expression over the old column, used while the rows are copied: 1
    // becomes #1.
    col(draft, "v").conversion = "'#' || v";
    failure = apply(original, draft);
    ASSERT_FALSE(failure) << failure->error.message.toStdString();
    EXPECT_EQ(cell("SELECT group_concat(k || '=' || v, ',') FROM (SELECT * FROM kv ORDER BY k)"),
              "one=#1,two=#2");
    EXPECT_TRUE(schemaText("kv").endsWith(") WITHOUT ROWID")) << schemaText("kv").toStdString();
}

TEST_F(SQLiteStructureSession, TypeChangeLeavesTheRestOfTheColumnByteForByte) {
    const TableDesign original = design("t");
    TableDesign draft = original;
    col(draft, "price").type = "real";
    const std::optional<CommitFailure> failure = apply(original, draft);
    ASSERT_FALSE(failure) << failure->error.message.toStdString();
    const QString text = schemaText("t");
    // The price column comes last and its comment runs to the end of the line, so the closing
    // parenthesis has to stay on a line of its own or it would become part of the comment.
    EXPECT_TRUE(text.contains("\n  price real NOT NULL -- cost\n)")) << text.toStdString();
    EXPECT_TRUE(text.contains("\n  id INTEGER PRIMARY KEY,\n")) << text.toStdString();
    EXPECT_EQ(cell("SELECT id || ':' || typeof(price) FROM t"), "7:real");
}

TEST_F(SQLiteStructureSession, RebuildThatBreaksAForeignKeyIsRolledBack) {
    const QString before = schemaText("child");
    const TableDesign original = design("child");
    TableDesign draft = original;
    col(draft, "parent_id").type = "int";
    // Turns the references 1 and 2 into 101 and 102, while parent holds ids 1 to 3, so both rows
    // lose their target.
    col(draft, "parent_id").conversion = "parent_id + 100";
    const std::optional<CommitFailure> failure = apply(original, draft);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error.message,
              QString::fromUtf8("Rows of “child” would break its foreign keys: they refer to rows "
                                "that aren’t there."));
    EXPECT_EQ(schemaText("child"), before);
    EXPECT_EQ(cell("SELECT group_concat(parent_id) FROM (SELECT * FROM child ORDER BY id)"), "1,2");
    EXPECT_EQ(cell("SELECT count(*) FROM sqlite_schema WHERE name LIKE 'velto%'"), "0");
    // A rollback restores the file's contents but not a connection's settings, so these two are
    // checked apart from the schema and the rows.
    EXPECT_EQ(cell("PRAGMA foreign_keys"), "1");
    EXPECT_EQ(cell("PRAGMA legacy_alter_table"), "0");
}

// Mended: the rebuild's last statement turned the foreign-key checks on, also on a
// connection that ran with them off.
TEST_F(SQLiteStructureSession, ConnectionWithForeignKeysOffKeepsThemOff) {
    cell("PRAGMA foreign_keys = OFF");
    ASSERT_EQ(cell("PRAGMA foreign_keys"), "0");
    const TableDesign original = design("t");
    TableDesign draft = original;
    col(draft, "price").type = "real";
    const std::optional<CommitFailure> failure = apply(original, draft);
    ASSERT_FALSE(failure) << failure->error.message.toStdString();
    EXPECT_EQ(cell("PRAGMA foreign_keys"), "0");
    // With the checks on, this insert would throw, as no parent has id 99. Here it goes through
    // and makes the third child row.
    cell("INSERT INTO child (parent_id) VALUES (99)");
    EXPECT_EQ(cell("SELECT count(*) FROM child"), "3");
}

TEST_F(SQLiteStructureSession, VirtualTableGetsTheProblemInsteadOfStatements) {
    const TableDesign original = design("docs");
    ASSERT_FALSE(original.columns.isEmpty());
    TableDesign draft = original;
    draft.columns[0].type = "text";
    draft.columns[0].isNotNull = true;
    // Called directly and not through apply(), which expects a draft without problems and at least
    // one statement.
    EXPECT_TRUE(StructureSQL::statements(original, draft).isEmpty());
    const QList<StructureSQL::Problem> problems = StructureSQL::problems(original, draft);
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_EQ(problems.last(),
              (StructureSQL::Problem{
                  StructureSQL::Statement::Target::table(),
                  QString::fromUtf8("SQLite can’t make these changes in place, and Velto can’t "
                                    "read this table’s CREATE statement to rebuild it. Make them "
                                    "with SQL instead."),
                  false}));
}
