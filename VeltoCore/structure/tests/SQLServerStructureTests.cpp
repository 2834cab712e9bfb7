/*
 * Checks the SQL Server statements for changing and creating a table as exact text. A test builds
 * a loaded design, mostly from orders(), copies it into a draft, edits the copy and passes both to
 * statements(), which returns an ordered list. The copy keeps each column's id and number, so a
 * new name in the draft comes out as sp_rename and not as a drop and an add. sqlOf() reduces the
 * list to its texts, and comparing whole lists pins the order as well as the wording.
 */
#include "VeltoCore/structure/StructureSQL.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::StructureSQL;

namespace {

// Builds a nullable column with a number, as one read from the database has. The name of the
// default's constraint isn't an argument of this make call, so it is set afterwards.
ColumnDesign column(qint16 number, QString name, QString type,
                    std::optional<QString> defaultExpression = std::nullopt,
                    std::optional<QString> defaultConstraint = std::nullopt) {
    ColumnDesign c = ColumnDesign::make(QUuid::createUuid(), number, std::move(name),
                                        std::move(type), false, std::move(defaultExpression));
    c.defaultConstraint = std::move(defaultConstraint);
    return c;
}

// The default of status is stored under DF_orders_status_old, which differs from the made-up
// DF_orders_status. That lets the expected texts show that a drop uses the loaded name and an add
// the made-up one.
TableDesign orders() {
    TableDesign design;
    design.schema = "dbo";
    design.name = "orders";
    design.dialect = SQLDialect::mssql;
    design.columns = {column(1, "id", "int"),
                      column(2, "status", "int", "0", "DF_orders_status_old"),
                      column(3, "note", "nvarchar(100)")};
    return design;
}

// Besides collecting the texts, this expects each statement to run in the transaction and to carry
// no check text. EXPECT doesn't return early, so the full list still reaches the caller's
// comparison.
QStringList sqlOf(const QList<Statement>& list) {
    QStringList texts;
    for (const Statement& s : list) {
        EXPECT_EQ(s.phase, Statement::Phase::transaction);
        EXPECT_FALSE(s.checkFailure);
        texts << s.sql;
    }
    return texts;
}

} // namespace

// In SQL Server a default is a constraint object that depends on its column, and it blocks both a
// retype and DROP COLUMN. So the expected lists drop it first and, after a retype, add it again. A
// change of nullability alone leaves it in place.
TEST(SQLServerStructure, ColumnChanges) {
    const TableDesign original = orders();
    struct Row {
        const char* name;
        std::function<void(TableDesign&)> change;
        QStringList statements;
    } rows[] = {
        {"nothing", [](TableDesign&) {}, {}},
        {"a retype keeps the default under the made-up name",
         [](TableDesign& d) { d.columns[1].type = "bigint"; },
         {"ALTER TABLE dbo.orders DROP CONSTRAINT DF_orders_status_old",
          "ALTER TABLE dbo.orders ALTER COLUMN status bigint NULL",
          "ALTER TABLE dbo.orders ADD CONSTRAINT DF_orders_status DEFAULT 0 FOR status"}},
        {"only nullability",
         [](TableDesign& d) { d.columns[1].isNotNull = true; },
         {"ALTER TABLE dbo.orders ALTER COLUMN status int NOT NULL"}},
        {"only the default",
         [](TableDesign& d) { d.columns[1].defaultExpression = "1"; },
         {"ALTER TABLE dbo.orders DROP CONSTRAINT DF_orders_status_old",
          "ALTER TABLE dbo.orders ADD CONSTRAINT DF_orders_status DEFAULT 1 FOR status"}},
        {"a default added",
         [](TableDesign& d) { d.columns[2].defaultExpression = "N'x'"; },
         {"ALTER TABLE dbo.orders ADD CONSTRAINT DF_orders_note DEFAULT N'x' FOR note"}},
        {"a default removed",
         [](TableDesign& d) { d.columns[1].defaultExpression = " "; },
         {"ALTER TABLE dbo.orders DROP CONSTRAINT DF_orders_status_old"}},
        {"renamed and retyped: the rename first, then the new name",
         [](TableDesign& d) {
             // After sp_rename the column answers to memo, so the ALTER COLUMN that follows must
             // use the new name. One ALTER COLUMN carries type, collation and nullability
             // together, with COLLATE before NULL.
             d.columns[2].name = "memo";
             d.columns[2].type = "nvarchar(200)";
             d.columns[2].collation = "Latin1_General_CI_AS";
         },
         {"EXEC sp_rename N'[dbo].[orders].[note]', N'memo', 'COLUMN'",
          "ALTER TABLE dbo.orders ALTER COLUMN memo nvarchar(200) COLLATE Latin1_General_CI_AS "
          "NULL"}},
        {"a dropped column loses its default first",
         [](TableDesign& d) { d.columns[1].isDropped = true; },
         {"ALTER TABLE dbo.orders DROP CONSTRAINT DF_orders_status_old",
          "ALTER TABLE dbo.orders DROP COLUMN status"}},
        {"comments: set, changed, cleared",
         [](TableDesign& d) { d.columns[0].comment = "the key"; },
         {"EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'the key', "
          "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', @level1name = "
          "N'orders', @level2type = N'COLUMN', @level2name = N'id'"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row edits a fresh copy, so no change leaks into the next row.
        TableDesign draft = original;
        row.change(draft);
        EXPECT_EQ(sqlOf(statements(original, draft)), row.statements);
    }

    // The procedure depends on both sides: no comment before gives sp_addextendedproperty, "old"
    // to "new" gives sp_updateextendedproperty, and a comment taken away gives
    // sp_dropextendedproperty. value(0) returns an empty string for an empty list, so a missing
    // statement fails the comparison instead of reading out of range.
    TableDesign commented = original;
    commented.columns[0].comment = "old";
    TableDesign changed = commented;
    changed.columns[0].comment = "new";
    EXPECT_EQ(sqlOf(statements(commented, changed)).value(0),
              "EXEC sys.sp_updateextendedproperty @name = N'MS_Description', @value = N'new', "
              "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', "
              "@level1name = N'orders', @level2type = N'COLUMN', @level2name = N'id'");
    changed.columns[0].comment.reset();
    EXPECT_EQ(sqlOf(statements(commented, changed)).value(0),
              "EXEC sys.sp_dropextendedproperty @name = N'MS_Description', @level0type = "
              "N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', @level1name = N'orders', "
              "@level2type = N'COLUMN', @level2name = N'id'");
}

// A dot or a closing bracket inside a name must not be read as a separator, so a.b] is written
// [a.b]]] with its bracket doubled. The second argument of sp_rename is taken literally, so
// new.name goes in without brackets. The table rename comes last, which is why the statements
// before it address the old table.
TEST(SQLServerStructure, RenamesBracketEveryPartOfTheOldName) {
    TableDesign original = orders();
    original.schema = "sales.eu";
    original.name = "a.b]";
    TableDesign draft = original;
    draft.columns[0].name = "new.name";
    draft.name = "c.d";
    draft.comment = "renamed";
    ColumnDesign added =
        ColumnDesign::make(QUuid::createUuid(), std::nullopt, "flag", "bit", true, "0");
    draft.columns.append(added);
    // A blank name is made from the table and the first word of each key: lower(email) gives lower
    // and created_at DESC gives created_at.
    IndexDesign index =
        IndexDesign::make(QUuid::createUuid(), "", {"lower(email)", "created_at DESC"});
    draft.indexes.append(index);
    EXPECT_EQ(sqlOf(statements(original, draft)),
              QStringList({"EXEC sp_rename N'[sales.eu].[a.b]]].[id]', N'new.name', 'COLUMN'",
                           "ALTER TABLE [sales.eu].[a.b]]] ADD flag bit CONSTRAINT [DF_c.d_flag] "
                           "DEFAULT 0 NOT NULL",
                           "CREATE INDEX [IX_a.b]]_lower_created_at] ON [sales.eu].[a.b]]] "
                           "(lower(email), created_at DESC)",
                           "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = "
                           "N'renamed', @level0type = N'SCHEMA', @level0name = N'sales.eu', "
                           "@level1type = N'TABLE', @level1name = N'a.b]'",
                           "EXEC sp_rename N'[sales.eu].[a.b]]]', N'c.d'"}))
        << "the new-index name and the property use the old table name, the default the new";
}

TEST(SQLServerStructure, DropsOfConstraintsAndIndexes) {
    TableDesign original = orders();
    ConstraintDesign pk = ConstraintDesign::make(QUuid::createUuid(), "PK_orders",
                                                 ConstraintKind::primaryKey, "PRIMARY KEY (id)");
    pk.oid = 1;
    original.constraints = {pk};
    IndexDesign backing = IndexDesign::make(QUuid::createUuid(), "PK_orders", {});
    backing.oid = 2;
    // Dropping PK_orders also removes the index behind it, so this index gets no DROP INDEX of its
    // own although the draft marks it dropped.
    backing.backsConstraint = true;
    IndexDesign plain = IndexDesign::make(QUuid::createUuid(), "IX_status", {});
    plain.oid = 3;
    original.indexes = {backing, plain};
    TableDesign draft = original;
    draft.constraints[0].isDropped = true;
    draft.indexes[0].isDropped = true;
    draft.indexes[1].isDropped = true;
    // With a blank name the CONSTRAINT clause is left out and the server picks a name. Additions
    // follow the drops.
    draft.constraints.append(ConstraintDesign::make(QUuid::createUuid(), "", ConstraintKind::check,
                                                    "CHECK (status >= 0)"));
    EXPECT_EQ(sqlOf(statements(original, draft)),
              QStringList({"ALTER TABLE dbo.orders DROP CONSTRAINT PK_orders",
                           "DROP INDEX IX_status ON dbo.orders",
                           "ALTER TABLE dbo.orders ADD CHECK (status >= 0)"}));
}

TEST(SQLServerStructure, ColumnDefinitionsIndexesAndCreation) {
    // The default "5" is passed on purpose: an identity column writes IDENTITY(1, 1) and leaves
    // the default out.
    ColumnDesign identity = ColumnDesign::make(QUuid::createUuid(), std::nullopt, "id", "int", true,
                                               "5", std::nullopt, ColumnIdentity::byDefault);
    EXPECT_EQ(sqlServerColumnDefinition(identity), "id int IDENTITY(1, 1) NOT NULL");
    // For a computed column the default expression holds the formula. It is trimmed and put in
    // parentheses, and neither the type nor NOT NULL is written.
    ColumnDesign computed =
        ColumnDesign::make(QUuid::createUuid(), std::nullopt, "total", "int", true, " price * 2 ",
                           std::nullopt, std::nullopt, ColumnGeneration::stored);
    EXPECT_EQ(sqlServerColumnDefinition(computed), "total AS (price * 2) PERSISTED");
    computed.generated = ColumnGeneration::virtual_;
    EXPECT_EQ(sqlServerColumnDefinition(computed), "total AS (price * 2)");
    ColumnDesign text =
        ColumnDesign::make(QUuid::createUuid(), std::nullopt, "name", "varchar(20)", false, "'x'");
    text.collation = "Latin1_General_BIN";
    EXPECT_EQ(sqlServerColumnDefinition(text),
              "name varchar(20) COLLATE Latin1_General_BIN DEFAULT 'x' NULL")
        << "without a table the default has no constraint name";
    // The collation is still set here, but the clause stays empty when the type text already has a
    // collate, in any case, and when the type isn't a character type, as with int below.
    text.type = "varchar(20) collate X";
    EXPECT_EQ(sqlServerCollateClause(text), "");
    text.type = "int";
    EXPECT_EQ(sqlServerCollateClause(text), "");

    TableDesign design = orders();
    // The blank key is left out of the key list, and (1) adds nothing to the made name, which
    // therefore ends at UX_orders_. The prefix is UX because the index is unique.
    IndexDesign unique =
        IndexDesign::make(QUuid::createUuid(), " ", {"(1)", " "}, true, "CLUSTERED", "status > 0");
    EXPECT_EQ(sqlServerCreateIndex(unique, design),
              "CREATE UNIQUE CLUSTERED INDEX UX_orders_ ON dbo.orders ((1)) WHERE status > 0");
    EXPECT_EQ(createIndexSQL(unique, design), sqlServerCreateIndex(unique, design));

    design.comment = "all orders";
    design.columns[2].comment = "free text";
    design.columns[0].isNotNull = true;
    design.constraints = {ConstraintDesign::make(QUuid::createUuid(), "PK_orders",
                                                 ConstraintKind::primaryKey, "PRIMARY KEY (id)")};
    // Creation gives the table first and then one statement for each comment, as a property can't
    // be attached to a table that doesn't exist yet. The default is written under the made-up
    // name, not the stored one.
    const QStringList created = sqlOf(createStatements(design));
    ASSERT_EQ(created.size(), 3);
    EXPECT_EQ(created[0], "CREATE TABLE dbo.orders (\n"
                          "  id int NOT NULL,\n"
                          "  status int CONSTRAINT DF_orders_status DEFAULT 0 NULL,\n"
                          "  note nvarchar(100) NULL,\n"
                          "  CONSTRAINT PK_orders PRIMARY KEY (id)\n"
                          ")");
    EXPECT_TRUE(created[1].contains("@value = N'all orders'"));
    EXPECT_TRUE(created[2].endsWith("@level2name = N'note'"));
}
