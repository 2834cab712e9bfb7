// SQLite's structure statements as exact text: column definitions, made index names, CREATE
// INDEX and CREATE TABLE, which changes are made in place, and the table rebuild written
// from the stored CREATE TABLE text.

#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::StructureSQL;

namespace {

using Phase = Statement::Phase;
using Target = Statement::Target;

// The message of the Problem expected when a change needs a rebuild but the stored text can't be
// used for it. It holds curly quotes as UTF-8, so comparisons go through QString::fromUtf8.
const char* kP0 = "SQLite can’t make these changes in place, and Velto can’t read this table’s "
                  "CREATE statement to rebuild it. Make them with SQL instead.";

// The number marks a column the table already has. Tests that drop a column rely on it, since
// indexes and constraints refer to their columns by number.
ColumnDesign loadedColumn(qint16 number, QString name, QString type, bool isNotNull = false,
                          std::optional<QString> defaultExpression = std::nullopt) {
    return ColumnDesign::make(QUuid::createUuid(), number, std::move(name), std::move(type),
                              isNotNull, std::move(defaultExpression));
}

// Without a number the column counts as not yet in the table, so a draft that appends it asks for
// an ADD COLUMN or a rebuild.
ColumnDesign newColumn(QString name, QString type, bool isNotNull = false,
                       std::optional<QString> defaultExpression = std::nullopt) {
    return ColumnDesign::make(QUuid::createUuid(), std::nullopt, std::move(name), std::move(type),
                              isNotNull, std::move(defaultExpression));
}

// The key list stays empty, as for an index read from the catalog: its columns are given by number
// and its text by the definition, which a rebuild runs again.
IndexDesign loadedIndex(OID oid, QString name, QList<qint16> columns, QString definition) {
    IndexDesign index = IndexDesign::make(QUuid::createUuid(), std::move(name), {});
    index.oid = oid;
    index.columnNumbers = std::move(columns);
    index.definition = std::move(definition);
    return index;
}

// The column numbers tell which columns the constraint covers. They decide whether a column can be
// dropped in place and help to find the constraint in the stored text.
ConstraintDesign loadedConstraint(OID oid, QString name, ConstraintKind kind, QString definition,
                                  QList<qint16> columns) {
    ConstraintDesign constraint =
        ConstraintDesign::make(QUuid::createUuid(), std::move(name), kind, std::move(definition));
    constraint.oid = oid;
    constraint.columnNumbers = std::move(columns);
    return constraint;
}

// The SQLite context is set when a CREATE text is given and stays empty otherwise, so a test that
// writes through t.sqlite-> must pass some text. The rowid name starts as "rowid"; tests of tables
// without a usable one reset it.
TableDesign sqliteTable(QString name, QList<ColumnDesign> columns, QString create = QString()) {
    TableDesign t;
    t.schema = "main";
    t.name = std::move(name);
    t.dialect = SQLDialect::sqlite;
    t.columns = std::move(columns);
    if (!create.isEmpty()) {
        TableDesign::SQLiteContext context;
        context.createStatement = std::move(create);
        context.rowIDName = "rowid";
        t.sqlite = context;
    }
    return t;
}

// main.t: id INTEGER PRIMARY KEY (an identity, as the catalog gives it), a, b, the index
// t_b on b and a CHECK on a.
TableDesign plainTable() {
    // Column c is in no index and no constraint, which makes it the one to drop in place. Column a
    // is held by the CHECK (number 2) and b by the index t_b (number 3), so dropping either needs
    // a rebuild.
    TableDesign t = sqliteTable(
        "t",
        {loadedColumn(1, "id", "INTEGER"), loadedColumn(2, "a", "integer", true, "0"),
         loadedColumn(3, "b", "text"), loadedColumn(4, "c", "text")},
        "CREATE TABLE t (id INTEGER PRIMARY KEY, a integer NOT NULL DEFAULT 0 CHECK (a >= 0), "
        "b text, c text)");
    t.columns[0].identity = ColumnIdentity::byDefault;
    t.indexes = {loadedIndex(10, "t_b", {3}, "CREATE INDEX t_b ON t (b)")};
    t.constraints = {
        loadedConstraint(20, "t_a_check", ConstraintKind::check, "CHECK (a >= 0)", {2})};
    return t;
}

// Looks a column up by its present name, with exact case, and finds dropped columns too. After a
// rename in the same edit the new name has to be used. The reference points into t.columns, so it
// must not be kept across an append. A missing name records a failure and falls back to the first
// column, which requires a table with at least one.
ColumnDesign& col(TableDesign& t, const QString& name) {
    for (ColumnDesign& c : t.columns) {
        if (c.name == name) {
            return c;
        }
    }
    ADD_FAILURE() << "no column " << name.toStdString();
    return t.columns[0];
}

// Unwraps the list, or records the Problem's message as a failure and returns an empty list. The
// std::get in the message is safe from throwing for a list, because a streamed message is
// evaluated just when the expectation fails.
QList<Statement> listOf(const SQLiteChange& change) {
    const auto* list = std::get_if<QList<Statement>>(&change);
    EXPECT_TRUE(list) << std::get<Problem>(change).message.toStdString();
    return list ? *list : QList<Statement>();
}

// The text of every statement, with its phase in front unless it runs in the transaction
// and its check text behind.
QStringList texts(const QList<Statement>& list) {
    QStringList out;
    for (const Statement& s : list) {
        QString line = s.sql;
        if (s.phase == Phase::beforeTransaction) {
            line = "before: " + line;
        } else if (s.phase == Phase::cleanup) {
            line = "cleanup: " + line;
        } else if (s.phase == Phase::afterCommit) {
            line = "after: " + line;
        }
        if (s.checkFailure) {
            line += " | " + *s.checkFailure;
        }
        out << line;
    }
    return out;
}

// A rebuild is recognised by its first statement, as in-place changes never start by turning
// foreign keys off. A Problem and an empty list both give false.
bool isRebuild(const SQLiteChange& change) {
    const auto* list = std::get_if<QList<Statement>>(&change);
    return list && !list->isEmpty() && list->first().sql == "PRAGMA foreign_keys = OFF";
}

// The statements of a rebuild between the rename back and the checks at the end.
QStringList statementsOf(const SQLiteChange& change) {
    return texts(listOf(change));
}

} // namespace

// SQLite takes a literal default bare but needs parentheses around an expression, so 0 stays as it
// is and 1 + 1 becomes (1 + 1). The type and the expressions are trimmed before they are written.
TEST(SQLiteColumnDefinition, ClausesInTheirOrder) {
    struct Row {
        const char* name;
        std::function<void(ColumnDesign&)> edit;
        const char* expected;
    };
    const Row rows[] = {
        {"type, literal default, not null", [](ColumnDesign&) {},
         "price numeric(10, 2) DEFAULT 0 NOT NULL"},
        {"expression default in parentheses",
         [](ColumnDesign& c) { c.defaultExpression = " 1 + 1 "; },
         "price numeric(10, 2) DEFAULT (1 + 1) NOT NULL"},
        {"no type, no default",
         [](ColumnDesign& c) {
             // Blank text counts as absent for both type and default. SQLite allows a column
             // without a type, so the name alone is a full definition.
             c.type = "  ";
             c.defaultExpression = " ";
             c.isNotNull = false;
         },
         "price"},
        {"stored generated",
         [](ColumnDesign& c) {
             // A generated column keeps its formula in defaultExpression, so the same field is
             // written as GENERATED ALWAYS AS and not as DEFAULT.
             c.generated = ColumnGeneration::stored;
             c.defaultExpression = " qty * 2 ";
         },
         "price numeric(10, 2) GENERATED ALWAYS AS (qty * 2) STORED NOT NULL"},
        {"virtual generated",
         [](ColumnDesign& c) {
             c.generated = ColumnGeneration::virtual_;
             c.defaultExpression = "qty";
             c.isNotNull = false;
         },
         "price numeric(10, 2) GENERATED ALWAYS AS (qty) VIRTUAL"},
        {"identity writes no default",
         [](ColumnDesign& c) {
             // The column still has its default "0" from the base row, and identity suppresses it.
             // Comment and collation are set to show that neither reaches the definition.
             c.identity = ColumnIdentity::always;
             c.comment = "never written";
             c.collation = "NOCASE";
         },
         "price numeric(10, 2) NOT NULL"},
        {"quoted name",
         [](ColumnDesign& c) {
             c.name = "unit price";
             c.isNotNull = false;
         },
         "\"unit price\" numeric(10, 2) DEFAULT 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ColumnDesign column = newColumn("price", " numeric(10, 2) ", true, "0");
        row.edit(column);
        EXPECT_EQ(sqliteColumnDefinition(column), QString::fromUtf8(row.expected));
        EXPECT_EQ(columnDefinition(column, SQLDialect::sqlite), sqliteColumnDefinition(column));
    }
}

// The name is the table, one word for each key and idx, with a number added while the name is
// taken. Two unnamed indexes on a therefore become t_a_idx and t_a_idx1. SQLite compares names
// without regard to ASCII case, so a typed T_A_IDX blocks t_a_idx, and a typed name counts
// wherever it stands in the list.
TEST(SQLiteIndexName, MadeFromTheTableAndKeysAndNeverTaken) {
    struct Row {
        const char* name;
        QList<std::pair<QString, QStringList>> indexes; // name, keys
        int asked;                                      // position; -1: an id not in the table
        const char* expected;
    };
    const Row rows[] = {
        {"first unnamed", {{"", {"a"}}, {"", {"a"}}}, 0, "t_a_idx"},
        {"second takes the next number", {{"", {"a"}}, {"", {"a"}}}, 1, "t_a_idx1"},
        {"a typed name in any case is taken", {{"T_A_IDX", {}}, {"", {"a"}}}, 1, "t_a_idx1"},
        {"typed later still counts", {{"", {"a"}}, {" t_a_idx ", {}}}, 0, "t_a_idx1"},
        {"function and column",
         {{"", {"lower(email)", "created_at"}}},
         0,
         "t_lower_created_at_idx"},
        {"descending key", {{"", {"Full_Name DESC"}}}, 0, "t_Full_Name_idx"},
        {"expression", {{"", {"(price * 2)"}}}, 0, "t_price_idx"},
        {"key without a word", {{"", {"(1 + 2)", "+-"}}}, 0, "t_1_idx"},
        {"no word at all", {{"", {"+-", "''"}}}, 0, "t_idx"},
        {"unicode letters", {{"", {"naïve"}}}, 0, "t_naïve_idx"},
        {"unknown id", {{"", {"a"}}}, -1, "t_idx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The table has no columns, so the words can come from nothing but the key texts: (price *
        // 2) gives price, (1 + 2) gives 1, and +- gives none.
        TableDesign t = sqliteTable("t", {});
        for (const auto& [name, keys] : row.indexes) {
            t.indexes.append(IndexDesign::make(QUuid::createUuid(), name, keys));
        }
        // A position of -1 asks for a fresh id that the table doesn't hold. No keys are found for
        // it, which leaves the bare t_idx.
        const QUuid id = row.asked < 0 ? QUuid::createUuid() : t.indexes[row.asked].id;
        EXPECT_EQ(sqliteIndexName(id, t), QString::fromUtf8(row.expected));
    }
}

TEST(SQLiteCreateIndex, NameKeysAndPredicate) {
    TableDesign users = sqliteTable("users", {});
    // The blank key and the spaces around email and the predicate are expected to vanish, and the
    // method "btree" isn't written, as SQLite's CREATE INDEX has no clause for it.
    IndexDesign index = IndexDesign::make(QUuid::createUuid(), "", {" email ", " "}, true, "btree",
                                          " deleted_at IS NULL ", true);
    // The index is placed in the table because a made name is looked up by id among the table's
    // indexes.
    users.indexes = {index};
    // In SQLite's syntax the schema goes in front of the index name and the table after ON stays
    // unqualified, since an index lives in the same schema as its table.
    EXPECT_EQ(sqliteCreateIndex(index, users),
              "CREATE UNIQUE INDEX main.users_email_idx ON users (email) WHERE deleted_at IS NULL");
    EXPECT_EQ(createIndexSQL(index, users), sqliteCreateIndex(index, users));
    // The optional last argument replaces the table name after ON. It is needed when an index is
    // created while the table still has its old name, as in the in-place changes below.
    IndexDesign named = IndexDesign::make(QUuid::createUuid(), "by name", {"name COLLATE NOCASE"});
    EXPECT_EQ(sqliteCreateIndex(named, users, QString("old users")),
              "CREATE INDEX main.\"by name\" ON \"old users\" (name COLLATE NOCASE)");
}

TEST(SQLiteCreateTable, ColumnsConstraintsThenIndexes) {
    TableDesign t = sqliteTable("t", {newColumn("id", "INTEGER", true), newColumn("name", "text"),
                                      newColumn("gone", "text")});
    // A dropped column is left out of a new table altogether, so "gone" must not appear in the
    // text.
    t.columns[2].isDropped = true;
    // The unnamed constraint is written without CONSTRAINT and its definition is trimmed; the
    // named one gets CONSTRAINT named in front. Both follow the columns.
    t.constraints = {ConstraintDesign::make(QUuid::createUuid(), "", ConstraintKind::primaryKey,
                                            " PRIMARY KEY (id) "),
                     ConstraintDesign::make(QUuid::createUuid(), "named", ConstraintKind::check,
                                            "CHECK (name <> '')")};
    t.indexes = {IndexDesign::make(QUuid::createUuid(), "", {"name"})};
    const QList<Statement> list = createSQLite(t);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].sql, "CREATE TABLE t (\n  id INTEGER NOT NULL,\n  name text,\n"
                           "  PRIMARY KEY (id),\n  CONSTRAINT named CHECK (name <> '')\n)");
    EXPECT_EQ(list[0].target, Target::table());
    EXPECT_EQ(list[1].sql, "CREATE INDEX main.t_name_idx ON t (name)");
    EXPECT_EQ(list[1].target, Target::index(t.indexes[0].id));
    // createStatements() picks the SQLite writer from the design's dialect. Comparing the
    // statements themselves covers target and phase as well as text.
    EXPECT_EQ(createStatements(t), list);

    TableDesign bare = sqliteTable("t", {newColumn("a", "int"), newColumn("b", "text")});
    EXPECT_EQ(texts(createSQLite(bare)), QStringList{"CREATE TABLE t (\n  a int,\n  b text\n)"});

    // The table was written main.t, so the new-table preview of a blank name read
    // main.new_table; only main goes bare, an attached schema stays in front.
    bare.schema = "aux";
    EXPECT_EQ(texts(createSQLite(bare)),
              QStringList{"CREATE TABLE aux.t (\n  a int,\n  b text\n)"});
}

// The expected lists fix the order of in-place work: index drops, column drops, column renames,
// added columns, new indexes and the table rename at the end. Changes that SQLite has no statement
// for, such as comments, give an empty list and not a rebuild.
TEST(SQLiteAlter, ChangesMadeInPlace) {
    struct Row {
        const char* name;
        std::function<void(TableDesign&)> edit;
        QStringList expected;
    };
    const Row rows[] = {
        {"nothing", [](TableDesign&) {}, {}},
        {"comments, collations, table comment",
         [](TableDesign& t) {
             col(t, "b").comment = "said";
             col(t, "b").collation = "NOCASE";
             t.comment = "about";
         },
         {}},
        {"table rename",
         [](TableDesign& t) { t.name = "t 2"; },
         {"ALTER TABLE main.t RENAME TO \"t 2\""}},
        {"column rename",
         [](TableDesign& t) { col(t, "b").name = "bee"; },
         {"ALTER TABLE main.t RENAME COLUMN b TO bee"}},
        {"column swap through temporary names",
         [](TableDesign& t) {
             // A swap can't be done with two direct renames, because b can't become c while c
             // exists. Both columns first move to velto_rename_1 and velto_rename_2, and then each
             // takes its final name. The edit goes through x because col() finds columns by their
             // present name.
             col(t, "b").name = "x";
             col(t, "c").name = "b";
             col(t, "x").name = "c";
         },
         {"ALTER TABLE main.t RENAME COLUMN b TO velto_rename_1",
          "ALTER TABLE main.t RENAME COLUMN c TO velto_rename_2",
          "ALTER TABLE main.t RENAME COLUMN velto_rename_1 TO c",
          "ALTER TABLE main.t RENAME COLUMN velto_rename_2 TO b"}},
        {"nullable column",
         [](TableDesign& t) { t.columns.append(newColumn("n", "text")); },
         {"ALTER TABLE main.t ADD COLUMN n text"}},
        {"literal defaults",
         [](TableDesign& t) {
             // SQLite accepts NOT NULL in ADD COLUMN when the default isn't NULL, since existing
             // rows need a value. A literal 0 meets that, so no rebuild is needed.
             t.columns.append(newColumn("n", "int", true, "0"));
             t.columns.append(newColumn("s", "text", false, "'x'"));
         },
         {"ALTER TABLE main.t ADD COLUMN n int DEFAULT 0 NOT NULL",
          "ALTER TABLE main.t ADD COLUMN s text DEFAULT 'x'"}},
        {"added and dropped again",
         [](TableDesign& t) {
             // A column that was added and dropped in the same draft never reached the database,
             // so there is nothing to undo.
             t.columns.append(newColumn("n", "int", true));
             t.columns.last().isDropped = true;
         },
         {}},
        {"unused column dropped under its loaded name",
         [](TableDesign& t) {
             // The drop has to use the name the database knows, which is c, and the pending rename
             // is skipped as pointless for a column about to go.
             col(t, "c").name = "renamed first";
             col(t, "renamed first").isDropped = true;
         },
         {"ALTER TABLE main.t DROP COLUMN c"}},
        {"index dropped",
         [](TableDesign& t) { t.indexes[0].isDropped = true; },
         {"DROP INDEX main.t_b"}},
        {"index backing a constraint dropped",
         [](TableDesign& t) {
             // SQLite refuses DROP INDEX for an index that belongs to a UNIQUE or PRIMARY KEY
             // constraint, so none is written for it.
             t.indexes[0].backsConstraint = true;
             t.indexes[0].isDropped = true;
         },
         {}},
        {"constraint added and removed again",
         [](TableDesign& t) {
             t.constraints.append(ConstraintDesign::make(QUuid::createUuid(), "",
                                                         ConstraintKind::check, "CHECK (b > 0)"));
             t.constraints.last().isDropped = true;
         },
         {}},
        {"everything in its order",
         [](TableDesign& t) {
             // Index t_b goes before the column changes, and the new index comes after the rename
             // of b because its key says bee. Its made name already uses the table's new name,
             // u_bee_idx, while ON still says t, as the table is renamed last.
             t.name = "u";
             t.indexes[0].isDropped = true;
             col(t, "c").isDropped = true;
             col(t, "b").name = "bee";
             t.columns.append(newColumn("n", "text"));
             t.indexes.append(IndexDesign::make(QUuid::createUuid(), "", {"bee"}));
         },
         {"DROP INDEX main.t_b", "ALTER TABLE main.t DROP COLUMN c",
          "ALTER TABLE main.t RENAME COLUMN b TO bee", "ALTER TABLE main.t ADD COLUMN n text",
          "CREATE INDEX main.u_bee_idx ON t (bee)", "ALTER TABLE main.t RENAME TO u"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TableDesign original = plainTable();
        TableDesign draft = original;
        row.edit(draft);
        const SQLiteChange change = alterSQLite(original, draft);
        const QList<Statement> list = listOf(change);
        EXPECT_EQ(texts(list), row.expected);
        for (const Statement& s : list) {
            EXPECT_EQ(s.phase, Phase::transaction);
            EXPECT_FALSE(s.checkFailure);
        }
        // The general entry points must agree with alterSQLite(): the same statements, and no
        // problems when the change can be made.
        EXPECT_EQ(statements(original, draft), list);
        EXPECT_TRUE(problems(original, draft).isEmpty());
    }
}

TEST(SQLiteAlter, TargetsOfInPlaceStatements) {
    const TableDesign original = plainTable();
    TableDesign draft = original;
    draft.indexes[0].isDropped = true;
    // The column stays in the draft with a mark, so its id can still be looked up below for the
    // target of the drop.
    col(draft, "c").isDropped = true;
    draft.columns.append(newColumn("n", "text"));
    draft.indexes.append(IndexDesign::make(QUuid::createUuid(), "", {"n"}));
    draft.name = "u";
    const QList<Statement> list = listOf(alterSQLite(original, draft));
    ASSERT_EQ(list.size(), 5);
    // A target names the part of the draft that a statement serves, by id for an index or a
    // column. The rename at the end belongs to the table as a whole.
    EXPECT_EQ(list[0].target, Target::index(draft.indexes[0].id));
    EXPECT_EQ(list[1].target, Target::column(col(draft, "c").id));
    EXPECT_EQ(list[2].target, Target::column(draft.columns.last().id));
    EXPECT_EQ(list[3].target, Target::index(draft.indexes[1].id));
    EXPECT_EQ(list[4].target, Target::table());
}

// SQLite's ALTER TABLE can't change a column's type, default or nullability, so such edits go
// through a new table. The rows here check just the choice of path; the texts are covered by the
// rebuild tests further down.
TEST(SQLiteAlter, ChangesThatRebuildTheTable) {
    struct Row {
        const char* name;
        std::function<void(TableDesign&)> edit;
    };
    const Row rows[] = {
        {"type", [](TableDesign& t) { col(t, "b").type = "blob"; }},
        {"rename and type at once",
         [](TableDesign& t) {
             col(t, "b").name = "bee";
             col(t, "bee").type = "blob";
         }},
        {"not null", [](TableDesign& t) { col(t, "b").isNotNull = true; }},
        {"default", [](TableDesign& t) { col(t, "b").defaultExpression = "'x'"; }},
        {"conversion", [](TableDesign& t) { col(t, "b").conversion = "upper(b)"; }},
        {"not null without a default",
         [](TableDesign& t) { t.columns.append(newColumn("n", "int", true)); }},
        {"not null with default NULL",
         [](TableDesign& t) { t.columns.append(newColumn("n", "int", true, "null")); }},
        {"current timestamp",
         [](TableDesign& t) {
             // ADD COLUMN refuses CURRENT_TIMESTAMP and defaults in parentheses once the table has
             // rows, so both go to the rebuild, even for a nullable column.
             t.columns.append(newColumn("n", "text", false, "current_timestamp"));
         }},
        {"expression default",
         [](TableDesign& t) { t.columns.append(newColumn("n", "int", false, "(1 + 1)")); }},
        {"generated",
         [](TableDesign& t) {
             t.columns.append(newColumn("n", "int", false, "a * 2"));
             t.columns.last().generated = ColumnGeneration::virtual_;
         }},
        {"identity",
         [](TableDesign& t) {
             t.columns.append(newColumn("n", "int"));
             t.columns.last().identity = ColumnIdentity::always;
         }},
        {"dropped column an index uses", [](TableDesign& t) { col(t, "b").isDropped = true; }},
        {"dropped column the index uses, index dropped too",
         [](TableDesign& t) {
             // Dropping the index in the same draft doesn't bring the column back to the in-place
             // path: an index that uses it in the original is enough for a rebuild.
             col(t, "b").isDropped = true;
             t.indexes[0].isDropped = true;
         }},
        {"dropped column a constraint uses", [](TableDesign& t) { col(t, "a").isDropped = true; }},
        {"constraint added",
         [](TableDesign& t) {
             t.constraints.append(ConstraintDesign::make(QUuid::createUuid(), "",
                                                         ConstraintKind::check, "CHECK (c > 0)"));
         }},
        {"constraint dropped", [](TableDesign& t) { t.constraints[0].isDropped = true; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const TableDesign original = plainTable();
        TableDesign draft = original;
        row.edit(draft);
        EXPECT_TRUE(isRebuild(alterSQLite(original, draft)));
    }

    // A generated column's expression keeps the column it names.
    TableDesign original = sqliteTable(
        "g",
        {loadedColumn(1, "a", "int"), loadedColumn(2, "b", "int"), loadedColumn(3, "d", "int")},
        "CREATE TABLE g (a int, b int, d int AS (\"B\" + 1))");
    original.columns[2].generated = ColumnGeneration::virtual_;
    // The expression names b quoted and in another case, so finding it takes SQLite's way of
    // matching names and not a plain text search.
    original.columns[2].defaultExpression = "\"B\" + 1";
    TableDesign draft = original;
    col(draft, "b").isDropped = true;
    EXPECT_TRUE(isRebuild(alterSQLite(original, draft)));
    draft = original;
    // The formula of d doesn't mention a, so this column can go in place although the table has a
    // generated column.
    col(draft, "a").isDropped = true;
    EXPECT_EQ(texts(listOf(alterSQLite(original, draft))),
              QStringList{"ALTER TABLE main.g DROP COLUMN a"});
    // A changed generation expression alone changes nothing.
    draft = original;
    col(draft, "d").defaultExpression = "b + 2";
    EXPECT_EQ(texts(listOf(alterSQLite(original, draft))), QStringList());
}

TEST(SQLiteRebuild, TypeChangeKeepsTheCommentAndEndsWithChecksAndCleanup) {
    TableDesign original = sqliteTable(
        "t", {loadedColumn(1, "id", "INTEGER"), loadedColumn(2, "price", "integer", true)},
        "CREATE TABLE t (id INTEGER PRIMARY KEY, price integer NOT NULL -- cost\n)");
    // An INTEGER PRIMARY KEY is another name for the rowid. Copying id therefore keeps the rowids,
    // and the INSERT lists no separate rowid although the context offers one.
    original.columns[0].identity = ColumnIdentity::byDefault;
    TableDesign draft = original;
    // The new table's text is the stored one with the type exchanged, so the remark after price
    // survives. The line break behind it has to survive too, or the closing parenthesis would
    // become part of the remark.
    col(draft, "price").type = "real";
    const QList<Statement> list = listOf(alterSQLite(original, draft));
    EXPECT_EQ(
        texts(list),
        (QStringList{
            "before: PRAGMA foreign_keys = OFF",
            "CREATE TABLE main.velto_new_t (\n  id INTEGER PRIMARY KEY,\n"
            "  price real NOT NULL -- cost\n)",
            "INSERT INTO main.velto_new_t (id, price)\nSELECT id, price FROM main.t",
            "DROP TABLE main.t",
            "PRAGMA legacy_alter_table = ON",
            "ALTER TABLE main.velto_new_t RENAME TO t",
            "PRAGMA legacy_alter_table = OFF",
            QString::fromUtf8("PRAGMA main.foreign_key_check(t) | Rows of “t” would break its "
                              "foreign keys: they refer to rows that aren’t there."),
            "cleanup: PRAGMA legacy_alter_table = OFF",
            "cleanup: PRAGMA foreign_keys = ON",
        }));
    // The steps serve the rebuild as a whole and not a single column, even though one column
    // caused it.
    for (const Statement& s : list) {
        EXPECT_EQ(s.target, Target::table());
    }
    EXPECT_EQ(statements(original, draft), list);
    EXPECT_TRUE(problems(original, draft).isEmpty());
}

// A rebuild copies clauses from the stored text, so it must parse as an ordinary CREATE TABLE and
// list as many columns as the design. If not, alterSQLite() returns a Problem for the table and
// statements() stays empty, so no part of the change is run.
TEST(SQLiteRebuild, TheStoredTextMustBeReadable) {
    struct Row {
        const char* name;
        std::optional<QString> create; // none: no SQLite context
    };
    const Row rows[] = {
        {"virtual table", QString("CREATE VIRTUAL TABLE t USING fts5(a, b)")},
        {"unreadable text", QString("CREATE TABLE t (a int, b")},
        {"column count differs", QString("CREATE TABLE t (a int)")},
        {"no context", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The text "x" just makes sqliteTable() create the context, which the lines below then
        // overwrite or remove.
        TableDesign original =
            sqliteTable("t", {loadedColumn(1, "a", "int"), loadedColumn(2, "b", "int")}, "x");
        if (row.create) {
            original.sqlite->createStatement = *row.create;
        } else {
            original.sqlite.reset();
        }
        TableDesign draft = original;
        // A changed type is what forces the rebuild, and with it the need for the stored text.
        col(draft, "b").type = "text";
        const SQLiteChange change = alterSQLite(original, draft);
        ASSERT_TRUE(std::holds_alternative<Problem>(change));
        EXPECT_EQ(std::get<Problem>(change),
                  (Problem{Target::table(), QString::fromUtf8(kP0), false}));
        EXPECT_TRUE(statements(original, draft).isEmpty());
        EXPECT_EQ(problems(original, draft), QList<Problem>{std::get<Problem>(change)});
        // What can be done in place needs no readable text.
        draft = original;
        col(draft, "b").name = "c";
        EXPECT_EQ(texts(listOf(alterSQLite(original, draft))),
                  QStringList{"ALTER TABLE main.t RENAME COLUMN b TO c"});
    }
}

// Without an explicit copy the rows of the new table could get new rowids. SQLite offers rowid,
// _rowid_ and oid for it, and a column of the same name hides that one, in any case of letters.
// The copy uses the name given by the context and leaves the rowid out when there is none.
TEST(SQLiteRebuild, RowIDIsCopiedUnderAFreeName) {
    struct Row {
        const char* name;
        QStringList columns;
        std::optional<QString> rowIDName;
        const char* expected;
    };
    const Row rows[] = {
        {"rowid",
         {"a", "b"},
         QString("rowid"),
         "INSERT INTO main.velto_new_t (rowid, a, b)\nSELECT rowid, a, b FROM main.t"},
        {"_rowid_ when rowid is a column",
         {"ROWID", "b"},
         QString("_rowid_"),
         "INSERT INTO main.velto_new_t (_rowid_, \"ROWID\", b)\nSELECT _rowid_, \"ROWID\", b FROM "
         "main.t"},
        {"oid when both are",
         {"rowid", "_rowid_"},
         QString("oid"),
         "INSERT INTO main.velto_new_t (oid, rowid, _rowid_)\nSELECT oid, rowid, _rowid_ FROM "
         "main.t"},
        {"none when all three are",
         {"rowid", "_rowid_", "oid"},
         std::nullopt,
         "INSERT INTO main.velto_new_t (rowid, _rowid_, oid)\nSELECT rowid, _rowid_, oid FROM "
         "main.t"},
        {"without rowid",
         {"a", "b"},
         std::nullopt,
         "INSERT INTO main.velto_new_t (a, b)\nSELECT a, b FROM main.t"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<ColumnDesign> columns;
        for (const QString& name : row.columns) {
            // Numbers start at 1, and the size is read before the append, so the first column gets
            // 0 + 1.
            columns.append(loadedColumn(qint16(columns.size() + 1), name, "int"));
        }
        // For a and b the join gives "a int, b int", so the text matches the design in count and
        // order, as the rebuild requires.
        TableDesign original =
            sqliteTable("t", columns, "CREATE TABLE t (" + row.columns.join(" int, ") + " int)");
        original.sqlite->rowIDName = row.rowIDName;
        TableDesign draft = original;
        // The column is picked by position because its name differs from row to row.
        draft.columns[1].type = "text";
        const QStringList list = statementsOf(alterSQLite(original, draft));
        ASSERT_GE(list.size(), 3);
        EXPECT_EQ(list[2].toStdString(), row.expected);
    }
}

// A WITHOUT ROWID table has no rowid to select, so the copy must list just its columns. The
// options behind the closing parenthesis have to be carried over, as losing WITHOUT ROWID or
// STRICT would change the kind of table; the final semicolon is cut.
TEST(SQLiteRebuild, WithoutRowIDKeepsItsOptions) {
    TableDesign original =
        sqliteTable("kv", {loadedColumn(1, "k", "text", true), loadedColumn(2, "v", "int")},
                    "CREATE TABLE kv (k text NOT NULL PRIMARY KEY, v int) WITHOUT ROWID, STRICT;");
    original.sqlite->rowIDName.reset();
    original.constraints = {
        loadedConstraint(5, "kv_pkey", ConstraintKind::primaryKey, "PRIMARY KEY (k)", {1})};
    TableDesign draft = original;
    col(draft, "v").type = "text";
    const QStringList list = statementsOf(alterSQLite(original, draft));
    ASSERT_GE(list.size(), 3);
    EXPECT_EQ(list[1], "CREATE TABLE main.velto_new_kv (\n  k text NOT NULL PRIMARY KEY,\n"
                       "  v text\n) WITHOUT ROWID, STRICT");
    EXPECT_EQ(list[2], "INSERT INTO main.velto_new_kv (k, v)\nSELECT k, v FROM main.kv");
}

// A conversion is written in the draft's names, but the rows are read while the old table still
// says b. An inner SELECT offers b AS bee, so CAST(bee AS int) can be used as typed. The rowid
// needs its own alias, velto_rowid, because a subquery doesn't pass on a rowid by itself.
TEST(SQLiteRebuild, ConversionsReadTheDraftNames) {
    TableDesign original =
        sqliteTable("t", {loadedColumn(1, "a", "int"), loadedColumn(2, "b", "text")},
                    "CREATE TABLE t (a int, b text)");
    TableDesign draft = original;
    col(draft, "b").name = "bee";
    col(draft, "bee").type = "int";
    col(draft, "bee").conversion = " CAST(bee AS int) ";
    const QStringList list = statementsOf(alterSQLite(original, draft));
    EXPECT_EQ(list[1], "CREATE TABLE main.velto_new_t (\n  a int,\n  b int\n)");
    EXPECT_EQ(list[2], "INSERT INTO main.velto_new_t (rowid, a, b)\nSELECT velto_rowid, a, "
                       "CAST(bee AS int) FROM (SELECT rowid AS velto_rowid, a AS a, b AS bee "
                       "FROM main.t)");
    // The new table is created with the old name b and renamed at the end by the same statement as
    // an in-place rename.
    EXPECT_TRUE(list.contains("ALTER TABLE main.t RENAME COLUMN b TO bee"));
}

// SQLite rejects an INSERT into a generated column and works the value out itself. So g keeps its
// full clause in the new table but is missing from both column lists of the copy.
TEST(SQLiteRebuild, GeneratedColumnsAreLeftOutOfTheCopy) {
    TableDesign original = sqliteTable(
        "t",
        {loadedColumn(1, "a", "int"), loadedColumn(2, "g", "int"), loadedColumn(3, "b", "int")},
        "CREATE TABLE t (a int, g int GENERATED ALWAYS AS (a * 2) STORED, b int)");
    original.columns[1].generated = ColumnGeneration::stored;
    original.columns[1].defaultExpression = "a * 2";
    TableDesign draft = original;
    col(draft, "b").type = "text";
    const QStringList list = statementsOf(alterSQLite(original, draft));
    EXPECT_EQ(list[1], "CREATE TABLE main.velto_new_t (\n  a int,\n"
                       "  g int GENERATED ALWAYS AS (a * 2) STORED,\n  b text\n)");
    EXPECT_EQ(list[2],
              "INSERT INTO main.velto_new_t (rowid, a, b)\nSELECT rowid, a, b FROM main.t");
}

// The AUTOINCREMENT counter lives in sqlite_sequence under the table's name. It is copied to the
// temporary name before DROP TABLE removes the old row; otherwise the ids of deleted rows at the
// top could be given out again. DROP TABLE also takes indexes and triggers along, so they are made
// again after the rename back, from their own texts with main. put in front of the name.
TEST(SQLiteRebuild, AutoincrementCarriesTheCounterAndEverythingIsRemade) {
    TableDesign original = sqliteTable(
        "Orders",
        {loadedColumn(1, "id", "INTEGER", true), loadedColumn(2, "qty", "int"),
         loadedColumn(3, "note", "text")},
        "CREATE TABLE \"Orders\" (id INTEGER PRIMARY KEY AUTOINCREMENT, qty int, note text)");
    original.columns[0].identity = ColumnIdentity::byDefault;
    // The definition of orders_qty has spaces around it and a semicolon, which are expected to be
    // trimmed. orders_note isn't made again, because its column is dropped below.
    original.indexes = {
        loadedIndex(7, "orders_qty", {2}, " CREATE INDEX orders_qty ON \"Orders\" (qty); "),
        loadedIndex(8, "orders_note", {3}, "CREATE INDEX orders_note ON \"Orders\" (note)"),
        loadedIndex(9, "sqlite_autoindex_x", {1}, QString())};
    // An index without a definition has no text to run again, so nothing is written for it.
    original.indexes[2].definition.reset();
    original.sqlite->triggers = {
        "CREATE TRIGGER touch AFTER UPDATE ON \"Orders\" BEGIN SELECT 1; END"};
    // Each table that refers to this one gets its own foreign key check after the rebuild. The
    // table is in its own list, yet it is checked once, under its new name orders.
    original.sqlite->referencedBy = {"Orders", "items", "lines"};
    TableDesign draft = original;
    col(draft, "qty").type = "real";
    col(draft, "note").isDropped = true;
    // The old index and the trigger are made again while the column is still qty, and then the
    // rename to amount runs. The new index on amount must wait until after that rename.
    col(draft, "qty").name = "amount";
    draft.indexes.append(IndexDesign::make(QUuid::createUuid(), "", {"amount"}));
    // Just the case differs, and this still counts as a rename. It comes after all changes that
    // address "Orders" and before the checks, which use the new name.
    draft.name = "orders";
    const QList<Statement> list = listOf(alterSQLite(original, draft));
    EXPECT_EQ(
        texts(list),
        (QStringList{
            "before: PRAGMA foreign_keys = OFF",
            "CREATE TABLE main.\"velto_new_Orders\" (\n  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "  qty real\n)",
            "INSERT INTO main.\"velto_new_Orders\" (id, qty)\nSELECT id, qty FROM main.\"Orders\"",
            "DELETE FROM main.sqlite_sequence WHERE name = 'velto_new_Orders'",
            "INSERT INTO main.sqlite_sequence (name, seq) SELECT 'velto_new_Orders', seq FROM "
            "main.sqlite_sequence WHERE name = 'Orders'",
            "DROP TABLE main.\"Orders\"",
            "PRAGMA legacy_alter_table = ON",
            "ALTER TABLE main.\"velto_new_Orders\" RENAME TO \"Orders\"",
            "PRAGMA legacy_alter_table = OFF",
            "CREATE INDEX main.orders_qty ON \"Orders\" (qty)",
            "CREATE TRIGGER main.touch AFTER UPDATE ON \"Orders\" BEGIN SELECT 1; END",
            "ALTER TABLE main.\"Orders\" RENAME COLUMN qty TO amount",
            "CREATE INDEX main.orders_amount_idx ON \"Orders\" (amount)",
            "ALTER TABLE main.\"Orders\" RENAME TO orders",
            QString::fromUtf8("PRAGMA main.foreign_key_check(orders) | Rows of “orders” would "
                              "break its foreign keys: they refer to rows that aren’t there."),
            QString::fromUtf8("PRAGMA main.foreign_key_check(items) | Rows of “items” would no "
                              "longer match the “orders” rows their foreign keys refer to."),
            QString::fromUtf8("PRAGMA main.foreign_key_check(lines) | Rows of “lines” would no "
                              "longer match the “orders” rows their foreign keys refer to."),
            "cleanup: PRAGMA legacy_alter_table = OFF",
            "cleanup: PRAGMA foreign_keys = ON",
        }));
    // Positions 9 to 12 are the index made again, the trigger, the column rename and the new
    // index. These have parts of the draft as targets, unlike the steps that swap the tables.
    EXPECT_EQ(list[9].target, Target::index(draft.indexes[0].id));
    EXPECT_EQ(list[11].target, Target::column(col(draft, "amount").id));
    EXPECT_EQ(list[12].target, Target::index(draft.indexes[3].id));
}

// The user writes a new constraint with the draft's names, but the new table is created with the
// old ones and renamed later. Column a is called b in the draft, so b in the definition must be
// written as a. That holds for quoted names in any case and for t.b, but not for the call b(1),
// the columns of another table, strings or comments.
TEST(SQLiteRebuild, NewConstraintsUseTheNamesTheNewTableStillHas) {
    struct Row {
        const char* name;
        const char* definition;
        const char* written;
    };
    const Row rows[] = {
        {"check", "CHECK (b > 0 AND \"B\" < 10)", "CHECK (a > 0 AND a < 10)"},
        {"function calls and qualified names stay", "CHECK (b(1) > t.b)", "CHECK (b(1) > t.a)"},
        {"another table's columns stay", "FOREIGN KEY (b) REFERENCES other (b)",
         "FOREIGN KEY (a) REFERENCES other (b)"},
        {"the table's own columns change", "FOREIGN KEY (c) REFERENCES T (b)",
         "FOREIGN KEY (c) REFERENCES T (a)"},
        {"strings and comments stay", "CHECK (b <> 'b' /* b */)", "CHECK (a <> 'b' /* b */)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TableDesign original =
            sqliteTable("t", {loadedColumn(1, "a", "int"), loadedColumn(2, "c", "int")},
                        "CREATE TABLE t (a int, c int)");
        TableDesign draft = original;
        col(draft, "a").name = "b";
        // The kind is check in each row, even where the text is a foreign key; what is tested is
        // how the definition's text is rewritten.
        draft.constraints = {ConstraintDesign::make(QUuid::createUuid(), "k", ConstraintKind::check,
                                                    QString::fromUtf8(row.definition))};
        const QStringList list = statementsOf(alterSQLite(original, draft));
        EXPECT_EQ(list[1], "CREATE TABLE main.velto_new_t (\n  a int,\n  c int,\n  CONSTRAINT k " +
                               QString::fromUtf8(row.written) + "\n)");
        EXPECT_TRUE(list.contains("ALTER TABLE main.t RENAME COLUMN a TO b"));
    }
}

// SQLite treats a and A as the same column name. In place this is no trouble, as a has become z
// before A is added.
TEST(SQLiteRebuild, AddedColumnCantTakeANameARenameGivesUp) {
    TableDesign original =
        sqliteTable("t", {loadedColumn(1, "a", "int"), loadedColumn(2, "b", "int")},
                    "CREATE TABLE t (a int, b int)");
    TableDesign draft = original;
    col(draft, "a").name = "z";
    draft.columns.append(newColumn("A", "int"));
    // In place the rename runs before the add; only the rebuild creates both at once.
    EXPECT_EQ(texts(listOf(alterSQLite(original, draft))),
              (QStringList{"ALTER TABLE main.t RENAME COLUMN a TO z",
                           "ALTER TABLE main.t ADD COLUMN \"A\" int"}));
    // The type change forces a rebuild, whose CREATE TABLE would hold both the old a and the new
    // A. The Problem points at the added column, and its message offers a way round in two
    // commits.
    col(draft, "b").type = "text";
    const SQLiteChange change = alterSQLite(original, draft);
    ASSERT_TRUE(std::holds_alternative<Problem>(change));
    EXPECT_EQ(std::get<Problem>(change),
              (Problem{Target::column(draft.columns.last().id),
                       QString::fromUtf8("“A” is the name a renamed column is giving up. Commit "
                                         "the rename first, then add the new column."),
                       false}));
}

// Clauses that name the dropped column a must go from the stored text, or the new table would
// refer to a column it lacks. CHECK (b <> a), UNIQUE (a, c) and CHECK (a > c) disappear, while
// CHECK (b > 0) and CHECK (b < 5) stay. The design lists no constraints here, so they are found in
// the text alone.
TEST(SQLiteRebuild, DroppedColumnTakesItsConstraintsAndIndexes) {
    TableDesign original =
        sqliteTable("t",
                    {loadedColumn(1, "a", "int"), loadedColumn(2, "b", "int CHECK (b <> a)"),
                     loadedColumn(3, "c", "int")},
                    "CREATE TABLE t (\n  a int,\n  b int CHECK (b <> a) CHECK (b > 0),\n  c int,\n"
                    "  UNIQUE (a, c),\n  CHECK (a > c),\n  CHECK (b < 5)\n)");
    original.columns[1].type = "int";
    original.indexes = {loadedIndex(1, "t_a", {1}, "CREATE INDEX t_a ON t (a)"),
                        loadedIndex(2, "t_b", {2}, "CREATE INDEX t_b ON t (b)")};
    TableDesign draft = original;
    col(draft, "a").isDropped = true;
    const QStringList list = statementsOf(alterSQLite(original, draft));
    EXPECT_EQ(list[1], "CREATE TABLE main.velto_new_t (\n  b int CHECK (b > 0),\n  c int,\n"
                       "  CHECK (b < 5)\n)");
    EXPECT_EQ(list[2],
              "INSERT INTO main.velto_new_t (rowid, b, c)\nSELECT rowid, b, c FROM main.t");
    // The index on b is made again and the one on a isn't, since its only column is gone.
    EXPECT_TRUE(list.contains("CREATE INDEX main.t_b ON t (b)"));
    EXPECT_FALSE(list.contains("CREATE INDEX main.t_a ON t (a)"));
}

// A dropped constraint is cut from the stored text by its kind, columns and name. Unique on column
// 2 removes the UNIQUE behind price and keeps UNIQUE (price, qty); columns 2 and 3 do the reverse.
// An unnamed CHECK is found through the made name t_price_check. Where nothing matches, the result
// is a Problem, as a rebuild would otherwise keep a constraint the user dropped.
TEST(SQLiteRebuild, DroppedConstraintsAreFoundInTheStoredText) {
    struct Row {
        const char* name;
        ConstraintKind kind;
        const char* constraintName;
        // Numbers of the design's columns: 1 is id, 2 is price and 3 is qty.
        QList<qint16> columns;
        const char* expected; // the new table's text, or nothing for P0
    };
    const char* create = "CREATE TABLE t (\n  id int PRIMARY KEY,\n  price int UNIQUE CHECK "
                         "(price > 0),\n  qty int REFERENCES q (id),\n  UNIQUE (price, qty),\n"
                         "  CONSTRAINT pos CHECK (qty > 0)\n)";
    const Row rows[] = {
        {"column unique",
         ConstraintKind::unique,
         "x",
         {2},
         "CREATE TABLE main.velto_new_t (\n  id int PRIMARY KEY,\n  price int CHECK (price > "
         "0),\n  qty int REFERENCES q (id),\n  UNIQUE (price, qty),\n"
         "  CONSTRAINT pos CHECK (qty > 0)\n)"},
        {"table unique",
         ConstraintKind::unique,
         "x",
         {2, 3},
         "CREATE TABLE main.velto_new_t (\n  id int PRIMARY KEY,\n  price int UNIQUE CHECK "
         "(price > 0),\n  qty int REFERENCES q (id),\n  CONSTRAINT pos CHECK (qty > 0)\n)"},
        {"unnamed column check",
         ConstraintKind::check,
         "t_price_check",
         {2},
         "CREATE TABLE main.velto_new_t (\n  id int PRIMARY KEY,\n  price int UNIQUE,\n"
         "  qty int REFERENCES q (id),\n  UNIQUE (price, qty),\n  CONSTRAINT pos CHECK (qty > "
         "0)\n)"},
        {"named table check",
         ConstraintKind::check,
         "pos",
         {3},
         "CREATE TABLE main.velto_new_t (\n  id int PRIMARY KEY,\n  price int UNIQUE CHECK "
         "(price > 0),\n  qty int REFERENCES q (id),\n  UNIQUE (price, qty)\n)"},
        {"column foreign key",
         ConstraintKind::foreignKey,
         "fk",
         {3},
         "CREATE TABLE main.velto_new_t (\n  id int PRIMARY KEY,\n  price int UNIQUE CHECK "
         "(price > 0),\n  qty int,\n  UNIQUE (price, qty),\n  CONSTRAINT pos CHECK (qty > 0)\n)"},
        {"column primary key",
         ConstraintKind::primaryKey,
         "pk",
         {1},
         "CREATE TABLE main.velto_new_t (\n  id int,\n  price int UNIQUE CHECK (price > 0),\n"
         "  qty int REFERENCES q (id),\n  UNIQUE (price, qty),\n  CONSTRAINT pos CHECK (qty > "
         "0)\n)"},
        {"unknown check", ConstraintKind::check, "nowhere", {2}, nullptr},
        {"two columns not listed together", ConstraintKind::unique, "x", {1, 2}, nullptr},
        {"exclusion", ConstraintKind::exclusion, "x", {1}, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TableDesign original =
            sqliteTable("t",
                        {loadedColumn(1, "id", "int"), loadedColumn(2, "price", "int"),
                         loadedColumn(3, "qty", "int")},
                        create);
        // The definition "whatever" matches nothing in the text, which shows that the search
        // doesn't depend on it.
        original.constraints = {
            loadedConstraint(1, row.constraintName, row.kind, "whatever", row.columns)};
        TableDesign draft = original;
        draft.constraints[0].isDropped = true;
        const SQLiteChange change = alterSQLite(original, draft);
        // A row without expected text stands for a constraint that can't be found. It ends here,
        // because there is no statement list to look into.
        if (!row.expected) {
            ASSERT_TRUE(std::holds_alternative<Problem>(change));
            EXPECT_EQ(std::get<Problem>(change).message, QString::fromUtf8(kP0));
            continue;
        }
        const QStringList list = statementsOf(change);
        ASSERT_GE(list.size(), 2);
        EXPECT_EQ(list[1], QString::fromUtf8(row.expected));
    }
}
