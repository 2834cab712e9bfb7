/*
 * Checks the MySQL text that StructureSQL produces against exact strings, in two ways. For
 * changes, items() plays the table as loaded, a case edits a copy of it, and alterText() passes
 * both to statements() and returns the single ALTER TABLE. The copy keeps the ids of its columns,
 * keys and indexes, so an edit counts as a change to the same element and not as a drop plus an
 * addition. For definitions, the column, index and CREATE TABLE builders are called directly, with
 * no original to compare against.
 */
#include "VeltoCore/structure/StructureSQL.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::StructureSQL;

namespace {

// A number marks the column as loaded from the database, while std::nullopt makes it a new one
// that leads to ADD COLUMN. Nullability is fixed to nullable here, so a case that needs NOT NULL
// sets isNotNull afterwards.
ColumnDesign column(std::optional<qint16> number, QString name, QString type,
                    std::optional<QString> defaultExpression = std::nullopt) {
    return ColumnDesign::make(QUuid::createUuid(), number, std::move(name), std::move(type), false,
                              std::move(defaultExpression));
}

// The ids are random, so two calls give unrelated tables. Original and draft must therefore come
// from one call, by copying.
TableDesign items() {
    TableDesign design;
    design.schema = "shop";
    design.name = "items";
    design.dialect = SQLDialect::mysql;
    design.comment = "stock";
    design.columns = {column(1, "id", "int"), column(2, "title", "varchar(20)", "'none'"),
                      column(3, "seen", "timestamp")};
    design.columns[0].identity = ColumnIdentity::byDefault;
    design.columns[0].isNotNull = true;
    ConstraintDesign pk = ConstraintDesign::make(QUuid::createUuid(), "PRIMARY",
                                                 ConstraintKind::primaryKey, "PRIMARY KEY (id)");
    pk.oid = 1;
    ConstraintDesign unique = ConstraintDesign::make(QUuid::createUuid(), "title_key",
                                                     ConstraintKind::unique, "UNIQUE (title)");
    unique.oid = 2;
    design.constraints = {pk, unique};
    IndexDesign backing = IndexDesign::make(QUuid::createUuid(), "PRIMARY", {});
    backing.oid = 3;
    // Lets the primary key be dropped once: with both the key and this index marked dropped, DROP
    // PRIMARY KEY is written and no DROP INDEX follows for the index.
    backing.backsConstraint = true;
    design.indexes = {backing};
    return design;
}

QString alterText(const TableDesign& original, const TableDesign& draft) {
    const QList<Statement> list = statements(original, draft);
    // MySQL changes are joined into one statement, so a second entry is a failure. The check does
    // not abort, and the first statement's text is still compared.
    EXPECT_LE(list.size(), 1);
    return list.isEmpty() ? QString() : list[0].sql;
}

} // namespace

TEST(MySQLStructure, EachChangeIsOneAlterTable) {
    const TableDesign original = items();
    struct Row {
        const char* name;
        std::function<void(TableDesign&)> change;
        // Empty when the edit must produce no statement, because alterText() turns an empty list
        // into an empty string.
        const char* text;
    } rows[] = {
        {"nothing", [](TableDesign&) {}, ""},
        {"a rename alone", [](TableDesign& d) { d.columns[1].name = "name"; },
         "ALTER TABLE shop.items\n  RENAME COLUMN title TO name"},
        {"renamed and retyped",
         [](TableDesign& d) {
             // CHANGE COLUMN restates the whole definition, and MySQL drops attributes left out of
             // it. That is why the untouched DEFAULT 'none' appears in the expected text.
             d.columns[1].name = "name";
             d.columns[1].type = "varchar(40)";
         },
         "ALTER TABLE shop.items\n  CHANGE COLUMN title name varchar(40) DEFAULT 'none'"},
        {"renamed with a new default",
         [](TableDesign& d) {
             d.columns[1].name = "name";
             // A function call as a default needs parentheses in MySQL, so uuid() becomes
             // (uuid()), while the literal 'none' stays bare.
             d.columns[1].defaultExpression = "uuid()";
         },
         "ALTER TABLE shop.items\n  CHANGE COLUMN title name varchar(20) DEFAULT (uuid())"},
        {"only the default", [](TableDesign& d) { d.columns[1].defaultExpression = "uuid()"; },
         "ALTER TABLE shop.items\n  ALTER COLUMN title SET DEFAULT (uuid())"},
        {"a removed default", [](TableDesign& d) { d.columns[1].defaultExpression = " "; },
         "ALTER TABLE shop.items\n  ALTER COLUMN title DROP DEFAULT"},
        {"an auto-increment column's default is not compared",
         [](TableDesign& d) { d.columns[0].defaultExpression = "7"; }, ""},
        {"a retype writes the whole definition; a nullable timestamp says NULL",
         [](TableDesign& d) { d.columns[2].type = "timestamp(3)"; },
         "ALTER TABLE shop.items\n  MODIFY COLUMN seen timestamp(3) NULL"},
        {"drops of keys, and a column dropped under its loaded name",
         [](TableDesign& d) {
             d.constraints[0].isDropped = true;
             d.constraints[1].isDropped = true;
             d.indexes[0].isDropped = true;
             // The server still knows this column as seen, so the drop has to use the original's
             // name and ignore the draft's.
             d.columns[2].name = "renamed first";
             d.columns[2].isDropped = true;
         },
         "ALTER TABLE shop.items\n  DROP PRIMARY KEY,\n  DROP INDEX title_key,\n  DROP COLUMN "
         "seen"},
        {"a removed table comment is written empty", [](TableDesign& d) { d.comment.reset(); },
         "ALTER TABLE shop.items\n  COMMENT = ''"},
        {"a comment differing only in spaces", [](TableDesign& d) { d.comment = " stock "; }, ""},
        {"additions, then the rename last, in the loaded database",
         [](TableDesign& d) {
             // The statement still opens with shop.items. The new name appears in the closing
             // RENAME TO, qualified with the schema the table was loaded from.
             d.name = "goods";
             d.columns.append(column(std::nullopt, "added", "datetime"));
             d.columns.last().onUpdate = "CURRENT_TIMESTAMP";
             d.constraints.append(ConstraintDesign::make(QUuid::createUuid(), "positive",
                                                         ConstraintKind::check, "CHECK (id > 0)"));
             // The blank second key is skipped, which leaves (title) and no stray comma.
             d.indexes.append(
                 IndexDesign::make(QUuid::createUuid(), "by_title", {"title", " "}, true, "HASH"));
         },
         "ALTER TABLE shop.items\n  ADD COLUMN added datetime ON UPDATE CURRENT_TIMESTAMP,\n  ADD "
         "CONSTRAINT positive CHECK (id > 0),\n  ADD UNIQUE INDEX by_title (title) USING HASH,\n  "
         "RENAME TO shop.goods"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row keeps one row's edits out of the next.
        TableDesign draft = original;
        row.change(draft);
        EXPECT_EQ(alterText(original, draft), QString::fromUtf8(row.text));
    }
}

TEST(MySQLStructure, ColumnAndIndexDefinitions) {
    ColumnDesign id = column(std::nullopt, "id", "bigint", "5");
    // Both identity kinds come out as AUTO_INCREMENT, since items() uses byDefault with the same
    // result. The default 5 is left out, as MySQL does not accept a default on such a column.
    id.identity = ColumnIdentity::always;
    id.isNotNull = true;
    id.comment = "it's the key";
    EXPECT_EQ(mysqlColumnDefinition(id),
              "id bigint NOT NULL AUTO_INCREMENT COMMENT 'it''s the key'");

    // The type text already carries a COLLATE clause, so the collation field must not add a second
    // one. Once the type is bare, the clause comes from the field.
    ColumnDesign title = column(std::nullopt, "title", "varchar(20) COLLATE utf8mb4_bin");
    title.collation = "utf8mb4_bin";
    EXPECT_EQ(mysqlColumnDefinition(title), "title varchar(20) COLLATE utf8mb4_bin");
    title.type = "varchar(20)";
    title.isInvisible = true;
    EXPECT_EQ(mysqlColumnDefinition(title), "title varchar(20) COLLATE utf8mb4_bin INVISIBLE");
    ColumnDesign number = column(std::nullopt, "n", "int", "1");
    number.collation = "utf8mb4_bin";
    number.onUpdate = "CURRENT_TIMESTAMP";
    EXPECT_EQ(mysqlColumnDefinition(number), "n int DEFAULT 1") << "no collation, no ON UPDATE";
    // A nullable datetime gets no NULL, unlike the nullable timestamp above, which some MySQL
    // settings would otherwise make NOT NULL.
    EXPECT_EQ(mysqlColumnDefinition(column(std::nullopt, "d", "datetime")), "d datetime");

    // For a generated column, defaultExpression holds the generation expression. It is trimmed
    // before it goes between the parentheses.
    ColumnDesign total = column(std::nullopt, "total", "int", " price * 2 ");
    total.generated = ColumnGeneration::stored;
    total.isNotNull = true;
    EXPECT_EQ(mysqlColumnDefinition(total),
              "total int GENERATED ALWAYS AS (price * 2) STORED NOT NULL");
    EXPECT_EQ(mysqlColumnDefinition(total, true),
              "total int GENERATED ALWAYS AS (price * 2) STORED")
        << "MariaDB's grammar has no NOT NULL there";
    total.defaultExpression = " ";
    EXPECT_EQ(mysqlColumnDefinition(total), "total int NOT NULL")
        << "no expression: an ordinary column";

    // FULLTEXT takes the place of UNIQUE, although the unique flag is true here.
    EXPECT_EQ(mysqlIndexDefinition(IndexDesign::make(QUuid(), " ft ", {"body"}, true, "FULLTEXT")),
              "FULLTEXT INDEX ft (body)");
    // The method is matched without regard to case, and an empty name is simply left out.
    EXPECT_EQ(mysqlIndexDefinition(IndexDesign::make(QUuid(), "", {"g"}, false, "Spatial")),
              "SPATIAL INDEX (g)");

    TableDesign design = items();
    design.columns[2].isDropped = true;
    design.constraints[1].isDropped = true;
    design.indexes = {IndexDesign::make(QUuid(), "by_title", {"title"})};
    const QList<Statement> created = createStatements(design);
    // Stops the test here on a wrong count, since the next line indexes the list.
    ASSERT_EQ(created.size(), 1);
    EXPECT_EQ(created[0].sql, "CREATE TABLE shop.items (\n"
                              "  id int NOT NULL AUTO_INCREMENT,\n"
                              "  title varchar(20) DEFAULT 'none',\n"
                              "  CONSTRAINT `PRIMARY` PRIMARY KEY (id),\n"
                              "  INDEX by_title (title)\n"
                              ") COMMENT = 'stock'");
    // A single index is added through ALTER TABLE, with the same clause that CREATE TABLE holds
    // inline.
    EXPECT_EQ(createIndexSQL(design.indexes[0], design),
              "ALTER TABLE shop.items ADD INDEX by_title (title)");
}
