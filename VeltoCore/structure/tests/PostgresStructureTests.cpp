// PostgreSQL's structure statements as exact text: column definitions, index and table
// creation, the change statements in their fixed order, and the renames through
// temporary names.

#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::StructureSQL;

namespace {

using Phase = Statement::Phase;
using Target = Statement::Target;

// The number is required here, because it is what tells an existing column from one to be added.
// Columns built with std::nullopt in the cases below get ADD COLUMN instead.
ColumnDesign loadedColumn(qint16 number, QString name, QString type, bool isNotNull = false,
                          std::optional<QString> defaultExpression = std::nullopt) {
    return ColumnDesign::make(QUuid::createUuid(), number, std::move(name), std::move(type),
                              isNotNull, std::move(defaultExpression));
}

// The key list stays empty, as the cases only drop these indexes by name or leave them alone.
// isPrimary follows backsConstraint, which fits t_pkey but would be wrong for an index behind a
// unique constraint.
IndexDesign loadedIndex(OID oid, QString name, bool backsConstraint = false) {
    IndexDesign index = IndexDesign::make(QUuid::createUuid(), std::move(name), {});
    index.oid = oid;
    index.method = "btree";
    index.backsConstraint = backsConstraint;
    index.isPrimary = backsConstraint;
    return index;
}

// public.t as loaded: a integer DEFAULT 0, x, y (commented), an identity id, a stored
// generated g, the index idx_x and the primary key t_pkey with its index.
TableDesign loadedTable() {
    // The dialect is left at its default, for which statements() writes PostgreSQL text. Ids are
    // random per call, so a draft has to be a copy of the original and not a second call.
    TableDesign t;
    t.schema = "public";
    t.name = "t";
    t.comment = "Things";
    t.columns = {loadedColumn(1, "a", "integer", false, "0"), loadedColumn(2, "x", "text"),
                 loadedColumn(3, "y", "text"), loadedColumn(4, "id", "bigint", true),
                 loadedColumn(5, "g", "integer", false, "a * 2")};
    // Positions follow the list above: 2 is y, 3 is id and 4 is g. Reordering the columns would
    // silently move these attributes.
    t.columns[2].comment = "old";
    t.columns[3].identity = ColumnIdentity::byDefault;
    t.columns[4].generated = ColumnGeneration::stored;
    // Cases address these by position: 0 is the plain idx_x and 1 is the index behind the primary
    // key.
    t.indexes = {loadedIndex(100, "idx_x"), loadedIndex(101, "t_pkey", true)};
    ConstraintDesign key = ConstraintDesign::make(QUuid::createUuid(), "t_pkey",
                                                  ConstraintKind::primaryKey, "PRIMARY KEY (id)");
    key.oid = 200;
    t.constraints = {key};
    return t;
}

// Looks a column up by its current name in the draft, so after an edit renames a column, later
// calls must use the new name. With duplicate names the first in list order wins.
ColumnDesign& col(TableDesign& t, const QString& name) {
    for (ColumnDesign& c : t.columns) {
        if (c.name == name) {
            return c;
        }
    }
    // A fatal assertion needs a function returning void, so the failure is only recorded. The
    // first column is returned to let the test run on, and further mismatches after this message
    // may just follow from it.
    ADD_FAILURE() << "no column " << name.toStdString();
    return t.columns[0];
}

// Leaves oid unset, which makes the index a new one. The btree method is PostgreSQL's default and
// gives no USING clause.
IndexDesign newIndex(QString name, QStringList keys, bool concurrently = false) {
    IndexDesign index = IndexDesign::make(QUuid::createUuid(), std::move(name), std::move(keys),
                                          false, "btree", std::nullopt, concurrently);
    return index;
}

// Each statement's text, "after: " in front of an index build after the commit.
QStringList texts(const QList<Statement>& list) {
    QStringList out;
    for (const Statement& s : list) {
        // Neither check aborts, so the whole list is still returned and the caller can show the
        // full difference.
        EXPECT_FALSE(s.checkFailure) << s.sql.toStdString();
        EXPECT_TRUE(s.phase == Phase::transaction || s.phase == Phase::afterCommit);
        // The prefix makes the phase part of the compared text. PostgreSQL refuses CREATE INDEX
        // CONCURRENTLY inside a transaction block, so a build that slipped into the transaction
        // would fail here by its missing prefix.
        out << (s.phase == Phase::afterCommit ? QStringLiteral("after: ") : QString()) + s.sql;
    }
    return out;
}

// One edit to a copy of loadedTable() and the statements it must give, in exact order. An empty
// list means the edit must produce nothing.
struct ChangeCase {
    const char* name;
    std::function<void(TableDesign&)> edit;
    QStringList expected;
};

} // namespace

// Across the cases the order is drops, column renames, changes to existing columns, new columns,
// new constraints, then new indexes. Builds marked concurrent come last, after the commit. Later
// steps can therefore rely on names that earlier ones freed or introduced.
TEST(PostgresStructure, ChangeStatementsInTheirFixedOrder) {
    const ChangeCase cases[] = {
        {"a draft equal to its original", [](TableDesign&) {}, {}},
        {"the drop, rename, type change and concurrent index of the example",
         [](TableDesign& t) {
             // The drop comes out first, ahead of the column work, wherever the edit places it.
             t.indexes[0].isDropped = true;
             ColumnDesign& a = col(t, "a");
             a.name = "b";
             // Column a has the default 0, which PostgreSQL may be unable to cast to the new type
             // by itself. The default is dropped, the type changed and the same 0 set again,
             // although the draft never touched it.
             a.type = "bigint";
             a.conversion = "a::bigint";
             // The key names the column as b, its name in the draft, because the index is built
             // after the rename.
             t.indexes.append(newIndex("idx_b", {"b"}, true));
         },
         {"DROP INDEX public.idx_x", "ALTER TABLE public.t RENAME COLUMN a TO b",
          "ALTER TABLE public.t ALTER COLUMN b DROP DEFAULT",
          "ALTER TABLE public.t ALTER COLUMN b TYPE bigint USING a::bigint",
          "ALTER TABLE public.t ALTER COLUMN b SET DEFAULT 0",
          "after: CREATE INDEX CONCURRENTLY idx_b ON public.t (b)"}},
        {"a type change that also removes the default",
         [](TableDesign& t) {
             col(t, "a").type = "bigint";
             // A blank default counts as none, so DROP DEFAULT still precedes the type change but
             // no SET DEFAULT follows it.
             col(t, "a").defaultExpression = "  ";
         },
         {"ALTER TABLE public.t ALTER COLUMN a DROP DEFAULT",
          "ALTER TABLE public.t ALTER COLUMN a TYPE bigint"}},
        {"a type change with a blank conversion and a new default",
         [](TableDesign& t) {
             // Type and default are trimmed at the ends, while the text inside, such as (10,2), is
             // kept as written.
             col(t, "a").type = " numeric(10,2) ";
             // A conversion of nothing but white space is treated as missing, so no USING clause
             // is written.
             col(t, "a").conversion = " \n";
             col(t, "a").defaultExpression = " 1.5 ";
         },
         {"ALTER TABLE public.t ALTER COLUMN a DROP DEFAULT",
          "ALTER TABLE public.t ALTER COLUMN a TYPE numeric(10,2)",
          "ALTER TABLE public.t ALTER COLUMN a SET DEFAULT 1.5"}},
        {"a type change of a column that gains a default",
         [](TableDesign& t) {
             // Column x was loaded without a default, so there is nothing to drop before the type
             // change, and the new default is set after it.
             col(t, "x").type = "varchar(10)";
             col(t, "x").defaultExpression = "'q'";
         },
         {"ALTER TABLE public.t ALTER COLUMN x TYPE varchar(10)",
          "ALTER TABLE public.t ALTER COLUMN x SET DEFAULT 'q'"}},
        {"defaults changed and cleared without a type change",
         [](TableDesign& t) {
             col(t, "a").defaultExpression = "1";
             col(t, "x").defaultExpression = "now()::text";
             // Assigning the same name must not count as a rename, since the comparison is by
             // value.
             col(t, "a").name = "a"; // unchanged name
         },
         {"ALTER TABLE public.t ALTER COLUMN a SET DEFAULT 1",
          "ALTER TABLE public.t ALTER COLUMN x SET DEFAULT now()::text"}},
        {"a cleared default",
         [](TableDesign& t) { col(t, "a").defaultExpression.reset(); },
         {"ALTER TABLE public.t ALTER COLUMN a DROP DEFAULT"}},
        {"identity and generated columns change type without default statements",
         [](TableDesign& t) {
             col(t, "id").type = "integer";
             // PostgreSQL rejects SET DEFAULT and DROP DEFAULT on identity and generated columns,
             // so this value is ignored and only the type change is written.
             col(t, "id").defaultExpression = "5";
             col(t, "g").type = "bigint";
             // Here defaultExpression is the generation expression. Changing it from a * 2 to a *
             // 3 gives no statement either.
             col(t, "g").defaultExpression = "a * 3";
         },
         {"ALTER TABLE public.t ALTER COLUMN id TYPE integer",
          "ALTER TABLE public.t ALTER COLUMN g TYPE bigint"}},
        {"identity and generation changes give nothing",
         [](TableDesign& t) {
             // Identity and generation kind are not compared, neither for a column that already
             // had one nor for x, which gains an identity here.
             col(t, "id").identity = ColumnIdentity::always;
             col(t, "g").generated = ColumnGeneration::virtual_;
             col(t, "x").identity = ColumnIdentity::always;
         },
         {}},
        {"two columns that swap names",
         [](TableDesign& t) {
             // The name tmp is needed only by col(): without it two columns would be called x for
             // a moment and the lookup would be ambiguous. It never reaches the SQL, because only
             // loaded and final names are compared.
             col(t, "x").name = "tmp";
             col(t, "y").name = "x";
             // A direct rename of x to y would clash with the y that still exists. Both columns
             // first move to temporary names, and only then does each take its final one.
             col(t, "tmp").name = "y";
         },
         {"ALTER TABLE public.t RENAME COLUMN x TO velto_rename_1",
          "ALTER TABLE public.t RENAME COLUMN y TO velto_rename_2",
          "ALTER TABLE public.t RENAME COLUMN velto_rename_1 TO y",
          "ALTER TABLE public.t RENAME COLUMN velto_rename_2 TO x"}},
        {"a chain x to y, y to z, with an unrelated rename in it",
         [](TableDesign& t) {
             // This edit has to come before the next one. If x became y first, col(t, "y") would
             // find that column, as it stands earlier in the list.
             col(t, "y").name = "z";
             col(t, "x").name = "y";
             // Once one new name collides with a loaded one, every rename in the draft goes
             // through a temporary name, even this unrelated one. Numbers follow column order, so
             // a gets 1, x gets 2 and y gets 3.
             col(t, "a").name = "b";
         },
         {"ALTER TABLE public.t RENAME COLUMN a TO velto_rename_1",
          "ALTER TABLE public.t RENAME COLUMN x TO velto_rename_2",
          "ALTER TABLE public.t RENAME COLUMN y TO velto_rename_3",
          "ALTER TABLE public.t RENAME COLUMN velto_rename_1 TO b",
          "ALTER TABLE public.t RENAME COLUMN velto_rename_2 TO y",
          "ALTER TABLE public.t RENAME COLUMN velto_rename_3 TO z"}},
        {"a rename to the name of a dropped column",
         [](TableDesign& t) {
             // The drop runs before the renames and frees the name x, so y can be renamed directly
             // without a temporary name.
             col(t, "x").isDropped = true;
             col(t, "y").name = "x";
         },
         {"ALTER TABLE public.t DROP COLUMN x", "ALTER TABLE public.t RENAME COLUMN y TO x"}},
        {"a dropped column renamed in the draft is dropped by its loaded name",
         [](TableDesign& t) {
             // The database knows only the loaded name, so the rename is skipped and the drop
             // names x.
             col(t, "x").name = "gone";
             col(t, "gone").isDropped = true;
         },
         {"ALTER TABLE public.t DROP COLUMN x"}},
        {"a change of case is a rename, quoted",
         [](TableDesign& t) { col(t, "a").name = "A"; },
         {"ALTER TABLE public.t RENAME COLUMN a TO \"A\""}},
        {"not-null flags, then the comment, column by column",
         [](TableDesign& t) {
             // The order of the edits does not matter: type, NOT NULL and comment come out in that
             // order for x before id gets its turn.
             col(t, "x").isNotNull = true;
             col(t, "x").comment = "it's x";
             col(t, "x").type = "varchar";
             col(t, "id").isNotNull = false;
         },
         {"ALTER TABLE public.t ALTER COLUMN x TYPE varchar",
          "ALTER TABLE public.t ALTER COLUMN x SET NOT NULL",
          "COMMENT ON COLUMN public.t.x IS 'it''s x'",
          "ALTER TABLE public.t ALTER COLUMN id DROP NOT NULL"}},
        {"cleared table and column comments",
         [](TableDesign& t) {
             // A blank comment and a reset one mean the same, and both become IS NULL. The
             // column's comment is written before the table's.
             t.comment = " ";
             col(t, "y").comment.reset();
         },
         {"COMMENT ON COLUMN public.t.y IS NULL", "COMMENT ON TABLE public.t IS NULL"}},
        {"a comment that only gains white space is unchanged",
         [](TableDesign& t) {
             // Comments are compared after trimming, so the line break and the spaces give no
             // COMMENT statement.
             t.comment = " Things\n";
             col(t, "y").comment = "old ";
         },
         {}},
        {"new indexes: btree has no USING, gin has",
         [](TableDesign& t) {
             // Keys are trimmed and blank ones skipped, so this pair gives just (x).
             t.indexes.append(newIndex("i1", {" x ", " "}));
             IndexDesign gin = newIndex("i2", {"to_tsvector('simple', y)"});
             gin.method = "gin";
             t.indexes.append(gin);
             // A blank name is left out of the statement, and PostgreSQL then chooses one itself.
             IndexDesign partial = newIndex("  ", {"x", "lower(y)"});
             partial.isUnique = true;
             // The check for the default method is case-sensitive: btree is left out, whereas
             // BTREE is written as given.
             partial.method = "BTREE";
             partial.predicate = " x IS NOT NULL ";
             t.indexes.append(partial);
             IndexDesign dropped = newIndex("never", {"x"});
             // An index that is both new and dropped never existed in the database, so it needs
             // neither CREATE nor DROP.
             dropped.isDropped = true;
             t.indexes.append(dropped);
         },
         {"CREATE INDEX i1 ON public.t (x)",
          "CREATE INDEX i2 ON public.t USING gin (to_tsvector('simple', y))",
          "CREATE UNIQUE INDEX ON public.t USING BTREE (x, lower(y)) WHERE x IS NOT NULL"}},
        {"a concurrent index on a renamed table is built after the commit on the new name",
         [](TableDesign& t) {
             // The table rename closes the transaction. i2 is built before it and uses public.t,
             // while i1 is built after the commit and must use the new name, quoted because of its
             // capital letter.
             t.name = "T2";
             t.indexes.append(newIndex("i1", {"x"}, true));
             t.indexes.append(newIndex("i2", {"y"}));
         },
         {"CREATE INDEX i2 ON public.t (y)", "ALTER TABLE public.t RENAME TO \"T2\"",
          "after: CREATE INDEX CONCURRENTLY i1 ON public.\"T2\" (x)"}},
        {"an index that backs the primary key goes with the constraint",
         [](TableDesign& t) {
             // PostgreSQL removes the index along with its constraint, so a separate DROP INDEX
             // would fail on a missing index. The flag on the index gives no statement of its own.
             t.indexes[1].isDropped = true;
             t.constraints[0].isDropped = true;
         },
         {"ALTER TABLE public.t DROP CONSTRAINT t_pkey"}},
        {"a dropped backing index alone gives nothing",
         [](TableDesign& t) { t.indexes[1].isDropped = true; },
         {}},
        {"new columns with their comments, after the changes",
         [](TableDesign& t) {
             // Type, default and comment are trimmed, giving text, 'n' and 'A note'. The comment
             // needs its own statement, as a PostgreSQL column definition has no clause for it.
             ColumnDesign c = ColumnDesign::make(QUuid::createUuid(), std::nullopt, "Note",
                                                 " text ", true, " 'n' ", " A note ");
             // The identity wins over the default 7, which does not appear in the definition.
             ColumnDesign serial =
                 ColumnDesign::make(QUuid::createUuid(), std::nullopt, "n2", "bigint", true, "7",
                                    std::nullopt, ColumnIdentity::always);
             ColumnDesign droppedNew =
                 ColumnDesign::make(QUuid::createUuid(), std::nullopt, "never", "text");
             // Dropping a column that was never added cancels out, so no statement names it.
             droppedNew.isDropped = true;
             // Inserting at the front shifts the loaded columns by one. They must still be matched
             // to their originals, and the change to a still comes before this addition.
             t.columns.insert(0, c);
             t.columns.append({serial, droppedNew});
             col(t, "a").defaultExpression = "2";
         },
         {"ALTER TABLE public.t ALTER COLUMN a SET DEFAULT 2",
          "ALTER TABLE public.t ADD COLUMN \"Note\" text DEFAULT 'n' NOT NULL",
          "COMMENT ON COLUMN public.t.\"Note\" IS 'A note'",
          "ALTER TABLE public.t ADD COLUMN n2 bigint GENERATED ALWAYS AS IDENTITY NOT NULL"}},
        {"new constraints, named and not",
         [](TableDesign& t) {
             // Without a name the CONSTRAINT part is left out and the definition follows ADD
             // directly, trimmed.
             t.constraints.append(ConstraintDesign::make(QUuid::createUuid(), "",
                                                         ConstraintKind::check, " CHECK (a > 0) "));
             t.constraints.append(ConstraintDesign::make(QUuid::createUuid(), "x_unique",
                                                         ConstraintKind::unique, "UNIQUE (x)"));
         },
         {"ALTER TABLE public.t ADD CHECK (a > 0)",
          "ALTER TABLE public.t ADD CONSTRAINT x_unique UNIQUE (x)"}},
        {"a numbered column with no original gets nothing",
         [](TableDesign& t) {
             // Its number says it already exists, so it is not added, and its id is missing from
             // the original, so there is nothing to compare it with. Even its comment is not
             // written.
             ColumnDesign stray = loadedColumn(9, "stray", "text");
             stray.comment = "c";
             t.columns.append(stray);
         },
         {}},
    };
    const TableDesign original = loadedTable();
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Copying keeps the ids, which lets statements() pair draft elements with loaded ones, and
        // it leaves the original unchanged for the next case.
        TableDesign draft = original;
        c.edit(draft);
        EXPECT_EQ(texts(statements(original, draft)), c.expected);
    }
}

// Checks which element each statement is tied to, so that a result can be traced back to a row of
// the design. Targets hold ids and not names, so the renamed a is still found by the id it was
// loaded with.
TEST(PostgresStructure, ChangeStatementsTargetTheirElements) {
    const TableDesign original = loadedTable();
    TableDesign draft = original;
    draft.constraints[0].isDropped = true;
    draft.indexes[0].isDropped = true;
    col(draft, "x").isDropped = true;
    col(draft, "a").name = "b";
    draft.columns.append(ColumnDesign::make(QUuid::createUuid(), std::nullopt, "c", "text"));
    draft.constraints.append(
        ConstraintDesign::make(QUuid::createUuid(), "", ConstraintKind::check, "CHECK (true)"));
    // Last in the expected list, after the table's comment, because it is built after the commit.
    draft.indexes.append(newIndex("i", {"c"}, true));
    draft.comment = "Other";
    const QList<Statement> list = statements(original, draft);
    QList<Target> targets;
    for (const Statement& s : list) {
        targets << s.target;
    }
    // Drops come first, in the order constraint, index, column. Column 1 is the dropped x and
    // column 0 is the renamed a, so the drop precedes the rename although a stands first in the
    // table.
    EXPECT_EQ(
        targets,
        QList<Target>({Target::constraint(draft.constraints[0].id),
                       Target::index(draft.indexes[0].id), Target::column(draft.columns[1].id),
                       Target::column(draft.columns[0].id), Target::column(draft.columns.last().id),
                       Target::constraint(draft.constraints.last().id), Target::table(),
                       Target::index(draft.indexes.last().id)}));
}

TEST(PostgresStructure, ColumnDefinitions) {
    struct Row {
        const char* name;
        ColumnDesign column;
        QString expected;
    };
    // Passes no number and no comment. The parameter order follows ColumnDesign::make apart from
    // that skipped comment, so identity and generation must stay in the last two places.
    auto make = [](QString name, QString type, bool notNull = false,
                   std::optional<QString> defaultExpression = std::nullopt,
                   std::optional<ColumnIdentity> identity = std::nullopt,
                   std::optional<ColumnGeneration> generated = std::nullopt) {
        return ColumnDesign::make(QUuid::createUuid(), std::nullopt, std::move(name),
                                  std::move(type), notNull, std::move(defaultExpression),
                                  std::nullopt, identity, generated);
    };
    const Row rows[] = {
        {"the example identity",
         make("id", "bigint", true, std::nullopt, ColumnIdentity::byDefault),
         "id bigint GENERATED BY DEFAULT AS IDENTITY NOT NULL"},
        {"an identity ignores the design's default",
         make("id", "int", false, "42", ColumnIdentity::always),
         "id int GENERATED ALWAYS AS IDENTITY"},
        {"a stored generated column",
         make("g", "integer", false, " a * 2 ", std::nullopt, ColumnGeneration::stored),
         "g integer GENERATED ALWAYS AS (a * 2) STORED"},
        {"a virtual generated column ends with its parenthesis",
         make("g", "integer", true, "a + 1", std::nullopt, ColumnGeneration::virtual_),
         "g integer GENERATED ALWAYS AS (a + 1) NOT NULL"},
        {"a generated column without an expression",
         make("g", "integer", false, " ", std::nullopt, ColumnGeneration::stored), "g integer"},
        {"a trimmed default", make("d", " timestamptz\n", false, "\tnow() "),
         "d timestamptz DEFAULT now()"},
        {"a name that needs quotes, kept as stored", make(" Order Id", "text"),
         "\" Order Id\" text"},
        {"a reserved word", make("select", "text"), "\"select\" text"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(columnDefinition(row.column, SQLDialect::postgres), row.expected);
    }
    // For MySQL and SQL Server the result is compared with that dialect's own builder instead of a
    // fixed string. This checks the dispatch, while the exact MySQL text is checked in the MySQL
    // tests.
    const ColumnDesign plain = make("Total", "decimal(10,2)", true, "0");
    EXPECT_EQ(columnDefinition(plain, SQLDialect::mysql), mysqlColumnDefinition(plain));
    EXPECT_EQ(columnDefinition(plain, SQLDialect::mssql),
              sqlServerColumnDefinition(plain, std::nullopt))
        << "no table, so the default gets no constraint name";
    // For MongoDB the result is name, colon and trimmed type, not a SQL definition.
    EXPECT_EQ(columnDefinition(make("email", " string "), SQLDialect::mongodb), "email: string");
    // For Redis only the name is returned, and the space in it does not cause quoting.
    EXPECT_EQ(columnDefinition(make("user name", "string"), SQLDialect::redis), "user name");
}

// Calls createIndexSQL() without a diff and reuses one index, so each check builds on the fields
// set before it.
TEST(PostgresStructure, CreateIndexText) {
    TableDesign t;
    t.schema = "Sales";
    t.name = "orders";
    // The empty key is dropped from the list. Keys are SQL expressions and not plain names, so
    // created_at DESC is trimmed but not quoted, while the index name with its spaces is.
    IndexDesign index = newIndex("orders by date", {" created_at DESC", "", "id"});
    EXPECT_EQ(createIndexSQL(index, t),
              "CREATE INDEX \"orders by date\" ON \"Sales\".orders (created_at DESC, id)");
    index.isUnique = true;
    index.concurrently = true;
    index.method = "hash";
    // A predicate that is only a line break counts as none and must not leave a bare WHERE behind.
    index.predicate = "\n";
    EXPECT_EQ(createIndexSQL(index, t),
              "CREATE UNIQUE INDEX CONCURRENTLY \"orders by date\" ON \"Sales\".orders USING hash "
              "(created_at DESC, id)");
    index.method = QString();
    // A null name is handled like a blank one: ON follows directly after CONCURRENTLY.
    index.name = QString();
    index.predicate = "id > 0";
    EXPECT_EQ(createIndexSQL(index, t),
              "CREATE UNIQUE INDEX CONCURRENTLY ON \"Sales\".orders (created_at DESC, id) "
              "WHERE id > 0")
        << "a blank method is left out like btree, so the text stays valid";
}

// Builds a table from nothing, first with a bare design and then with comments, dropped elements
// and both kinds of index. In the bare case a single statement is enough, as the constraints sit
// inside the CREATE TABLE.
TEST(PostgresStructure, CreateTableStatements) {
    TableDesign t;
    t.schema = "public";
    t.name = "items";
    t.columns = {ColumnDesign::make(QUuid::createUuid(), std::nullopt, "id", "bigint", true,
                                    std::nullopt, std::nullopt, ColumnIdentity::always),
                 ColumnDesign::make(QUuid::createUuid(), std::nullopt, "name", "text")};
    t.constraints = {ConstraintDesign::make(QUuid::createUuid(), "items_pkey",
                                            ConstraintKind::primaryKey, "PRIMARY KEY (id)")};
    EXPECT_EQ(texts(createStatements(t)),
              QStringList({"CREATE TABLE public.items (\n"
                           "  id bigint GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
                           "  name text,\n"
                           "  CONSTRAINT items_pkey PRIMARY KEY (id)\n"
                           ")"}));

    t.comment = " Stock ";
    t.columns[1].comment = "The name's text";
    ColumnDesign gone = ColumnDesign::make(QUuid::createUuid(), std::nullopt, "gone", "text");
    // A dropped column leaves no trace: neither a line in the table body nor a statement for its
    // comment.
    gone.isDropped = true;
    gone.comment = "never";
    t.columns.append(gone);
    // The blank name gives a plain CHECK line with no CONSTRAINT in front.
    t.constraints.append(ConstraintDesign::make(QUuid::createUuid(), " ", ConstraintKind::check,
                                                " CHECK (name <> '') "));
    ConstraintDesign droppedConstraint =
        ConstraintDesign::make(QUuid::createUuid(), "c", ConstraintKind::check, "CHECK (false)");
    droppedConstraint.isDropped = true;
    t.constraints.append(droppedConstraint);
    // The concurrent index stands first in the design but comes out last, after the comments,
    // because it has to wait for the commit. The plain one follows the CREATE TABLE at once.
    t.indexes = {newIndex("items_name", {"name"}, true), newIndex("items_lower", {"lower(name)"})};
    const QList<Statement> list = createStatements(t);
    EXPECT_EQ(texts(list),
              QStringList({"CREATE TABLE public.items (\n"
                           "  id bigint GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
                           "  name text,\n"
                           "  CONSTRAINT items_pkey PRIMARY KEY (id),\n"
                           "  CHECK (name <> '')\n"
                           ")",
                           "CREATE INDEX items_lower ON public.items (lower(name))",
                           "COMMENT ON TABLE public.items IS 'Stock'",
                           "COMMENT ON COLUMN public.items.name IS 'The name''s text'",
                           "after: CREATE INDEX CONCURRENTLY items_name ON public.items (name)"}));
    // Must abort on a wrong count, as the checks below index into the list.
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0].target, Target::table());
    // Statement 1 belongs to design index 1, items_lower, and statement 4 to design index 0, since
    // the concurrent build moved to the end.
    EXPECT_EQ(list[1].target, Target::index(t.indexes[1].id));
    EXPECT_EQ(list[2].target, Target::table());
    EXPECT_EQ(list[3].target, Target::column(t.columns[1].id));
    EXPECT_EQ(list[4].target, Target::index(t.indexes[0].id));
}

// Calls renameStatements() directly, with the table already given as SQL text. That text goes in
// unchanged, so "t" keeps its quotes here, and the dialect only decides how column names are
// quoted.
TEST(PostgresStructure, RenamesQuoteByTheGivenDialect) {
    const ColumnDesign a = loadedColumn(1, "a", "integer");
    const ColumnDesign b = loadedColumn(2, "b", "integer");
    // Keyed by column id, which is how a renamed column finds its loaded name. The edited copies
    // below keep the ids of a and b for this reason.
    QHash<QUuid, ColumnDesign> originals{{a.id, a}, {b.id, b}};
    ColumnDesign renamed = a;
    renamed.name = "b";
    ColumnDesign other = b;
    // Nothing else is called My a, but the column gives up b, which renamed wants. That one
    // collision sends both columns through temporary names.
    other.name = "My a";
    const QList<Statement> swap =
        renameStatements({renamed, other}, originals, "\"t\"", SQLDialect::sqlite);
    QStringList sql;
    for (const Statement& s : swap) {
        sql << s.sql;
        EXPECT_EQ(s.phase, Phase::transaction);
        EXPECT_FALSE(s.checkFailure);
    }
    EXPECT_EQ(sql, QStringList({"ALTER TABLE \"t\" RENAME COLUMN a TO velto_rename_1",
                                "ALTER TABLE \"t\" RENAME COLUMN b TO velto_rename_2",
                                "ALTER TABLE \"t\" RENAME COLUMN velto_rename_1 TO b",
                                "ALTER TABLE \"t\" RENAME COLUMN velto_rename_2 TO \"My a\""}));
    ASSERT_EQ(swap.size(), 4);
    EXPECT_EQ(swap[0].target, Target::column(a.id));
    // Step 3 is the second half of b's rename. It still targets b's id, although the SQL names
    // only the temporary and the final name.
    EXPECT_EQ(swap[3].target, Target::column(b.id));

    // Unchanged names give no statements, even though both columns are passed in.
    EXPECT_TRUE(renameStatements({a, b}, originals, "t", SQLDialect::postgres).isEmpty());
    ColumnDesign direct = a;
    direct.name = "b";
    // The collision check looks at the columns passed in, not at originals, so b may be reused
    // here and one direct rename is enough. value(0) returns a default statement for an empty
    // list, so a missing rename shows up as a text mismatch instead of an invalid access.
    EXPECT_EQ(renameStatements({direct}, originals, "t", SQLDialect::postgres).value(0).sql,
              "ALTER TABLE t RENAME COLUMN a TO b")
        << "b's name is taken only when b is among the kept columns";
}
