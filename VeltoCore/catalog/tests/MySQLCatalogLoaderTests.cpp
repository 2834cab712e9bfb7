// The MySQL/MariaDB catalog loader against scripted replies (what a MySQL 8 server, which
// doesn't run here, answers), and its pure helpers.

#include "MySQLClient/MySQLNames.h"
#include "VeltoCore/catalog/MySQLCatalogLoader.h"
#include "VeltoCore/catalog/StableOID.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/catalog/tests/ScriptedConnection.h"
#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
namespace L = velto::MySQLCatalogLoader;

namespace {

// Builds a new connection whose responder answers by searching the SQL for a table name, so the
// tests don't depend on the order in which the loader sends its queries. The branches are tried
// from the top and the first match wins.
std::shared_ptr<ScriptedConnection> mysql8() {
    auto c = std::make_shared<ScriptedConnection>();
    c->responder = [](const QString& sql) -> ScriptedConnection::Reply {
        auto one = [](PGStatementResult r) { return QList<PGStatementResult>{r}; };
        if (sql.startsWith("SELECT VERSION()")) {
            // The packaging suffix after the patch number must not reach the catalog: this string
            // is expected to give the name "MySQL 8.0.36" and the number 80036.
            return one(result(3, {{"8.0.36-0ubuntu0.22.04.1", null, "ann@%"}}));
        }
        if (sql.contains("information_schema.SCHEMATA")) {
            return one(result(1, {{"shop"}, {"other"}}));
        }
        if (sql.contains("information_schema.TABLES")) {
            // The view's row carries a row count of 99 and the comment "VIEW", and the test
            // expects both to be dropped. The row with a null schema must be skipped, which leaves
            // three relations.
            return one(
                result(6, {{"shop", "orders", "BASE TABLE", "12", "Orders", "utf8mb4_0900_ai_ci"},
                           {"shop", "v", "VIEW", "99", "VIEW", null},
                           {"other", "people", "BASE TABLE", "3", "", null},
                           {null, "skipped", "BASE TABLE", "1", "", null}}));
        }
        if (sql.contains("information_schema.COLUMNS")) {
            // Each orders row takes another path through the default and EXTRA handling:
            // auto_increment, a plain text default, an expression with an update clause, a stored
            // generated column, a number, and an invisible column with an expression. The last
            // row's position "x" can't be parsed, so that column must vanish without failing the
            // load.
            return one(result(
                13,
                {{"shop", "orders", "id", "1", null, "NO", "int", "int", "auto_increment", "", null,
                  "", null},
                 {"shop", "orders", "note", "2", "it's", "YES", "varchar", "varchar(20)", "",
                  "A note", "utf8mb4", "", "utf8mb4_bin"},
                 {"shop", "orders", "made", "3", "CURRENT_TIMESTAMP", "NO", "datetime", "datetime",
                  "DEFAULT_GENERATED on update CURRENT_TIMESTAMP(3)", "", null, "", null},
                 {"shop", "orders", "total", "4", "(1 + 1)", "YES", "int", "int",
                  "STORED GENERATED", "", null, "qty * 2", null},
                 {"shop", "orders", "qty", "5", "5", "YES", "int", "int", "", "", null, "", null},
                 {"shop", "orders", "expr", "6", "rand()", "YES", "double", "double",
                  "DEFAULT_GENERATED INVISIBLE", "", null, "", null},
                 {"other", "people", "id", "1", null, "NO", "bigint", "bigint unsigned", "", "",
                  null, "", null},
                 {"other", "people", "name", "x", null, "YES", "text", "text", "", "", null, "",
                  null}}));
        }
        if (sql.contains("REFERENTIAL_CONSTRAINTS")) {
            // The update rule comes before the delete rule. Swapping them would still load, but
            // would turn the expected ON UPDATE CASCADE ON DELETE SET NULL around.
            return one(result(5, {{"shop", "orders", "fk_people", "CASCADE", "SET NULL"}}));
        }
        if (sql.contains("KEY_COLUMN_USAGE")) {
            // The foreign key row meets its rules from the reply above through the shared name
            // fk_people; the primary key has nulls where a referenced table would be.
            return one(result(
                8,
                {{"shop", "orders", "PRIMARY", "PRIMARY KEY", "id", null, null, null},
                 {"shop", "orders", "fk_people", "FOREIGN KEY", "qty", "other", "people", "id"}}));
        }
        if (sql.contains("CHECK_CONSTRAINTS")) {
            EXPECT_FALSE(sql.contains("c.TABLE_NAME = t.TABLE_NAME")) << "MariaDB only";
            // The load has to survive this error and go on without check constraints, unlike an
            // error from STATISTICS, which ends it.
            return serverError("42S02", "Unknown table 'CHECK_CONSTRAINTS'");
        }
        if (sql.contains("information_schema.STATISTICS")) {
            // The two "mixed" rows are the parts of one index: note with a prefix length of 10,
            // then a null column, which means an expression. The ft row is marked unique by its
            // "0", yet its definition must say only FULLTEXT.
            return one(result(7, {{"shop", "orders", "PRIMARY", "0", "id", "BTREE", null},
                                  {"shop", "orders", "ft", "0", "note", "FULLTEXT", null},
                                  {"shop", "orders", "mixed", "1", "note", null, "10"},
                                  {"shop", "orders", "mixed", "1", null, null, null}}));
        }
        if (sql.contains("information_schema.TRIGGERS")) {
            return one(
                result(6, {{"shop", "stamp", "INSERT", "orders", "BEFORE", "SET NEW.qty = 1"}}));
        }
        // A query that matches no branch gets an error with its text instead of an empty result,
        // which could pass for an empty catalog.
        return std::make_exception_ptr(PGError(PGError::Kind::internal, "unexpected " + sql));
    };
    return c;
}

} // namespace

TEST(MySQLCatalogLoader, MySQLServerFromScriptedReplies) {
    auto connection = mysql8();
    const Catalog catalog = runTask(L::load(connection));
    // Nine is one query for each branch of the responder, the failing one for checks included.
    EXPECT_EQ(connection->sent.size(), 9);
    EXPECT_EQ(catalog.engine, DatabaseEngine::mysql);
    EXPECT_EQ(catalog.serverName, "MySQL 8.0.36");
    // Major, minor and patch take two decimal digits each from the right: 8 * 10000 + 0 * 100 +
    // 36.
    EXPECT_EQ(catalog.serverVersion, 80036);
    EXPECT_EQ(catalog.currentUser, "ann@%");
    EXPECT_TRUE(catalog.searchPath.isEmpty());
    EXPECT_TRUE(catalog.detailsLoaded);
    ASSERT_EQ(catalog.schemas.size(), 2);
    EXPECT_EQ(catalog.schemas[0].oid, MySQLNames::tableOID("shop", ""));

    const OID orders = MySQLNames::tableOID("shop", "orders");
    const OID view = MySQLNames::tableOID("shop", "v");
    ASSERT_TRUE(catalog.relations.contains(orders));
    EXPECT_EQ(catalog.relations[orders].estimatedRows, 12);
    EXPECT_EQ(catalog.relations[orders].comment, "Orders");
    EXPECT_EQ(catalog.relations[view].kind, RelationKind::view);
    EXPECT_FALSE(catalog.relations[view].estimatedRows);
    EXPECT_FALSE(catalog.relations[view].comment);
    EXPECT_EQ(catalog.relations.size(), 3);

    const QList<CatalogColumn> cols = catalog.columns.value(orders);
    ASSERT_EQ(cols.size(), 6);
    EXPECT_EQ(cols[0].identity, ColumnIdentity::byDefault);
    // The server reports a text default without quotes, so the loader must add them and double the
    // inner one: it's becomes 'it''s'.
    EXPECT_EQ(cols[1].defaultExpression, "'it''s'");
    EXPECT_EQ(cols[1].collation, "utf8mb4_bin");
    EXPECT_EQ(cols[1].comment, "A note");
    EXPECT_EQ(cols[2].defaultExpression, "CURRENT_TIMESTAMP");
    EXPECT_EQ(cols[2].onUpdate, "CURRENT_TIMESTAMP(3)");
    // EXTRA here holds DEFAULT_GENERATED, which contains the word GENERATED but only marks the
    // default as an expression. A loose text match would make this a generated column.
    EXPECT_FALSE(cols[2].generated);
    EXPECT_EQ(cols[3].generated, ColumnGeneration::stored);
    // For a generated column the generation expression takes the place of the reported default "(1
    // + 1)".
    EXPECT_EQ(cols[3].defaultExpression, "qty * 2");
    EXPECT_EQ(cols[4].defaultExpression, "5");
    EXPECT_EQ(cols[5].defaultExpression, "rand()");
    EXPECT_TRUE(cols[5].isInvisible);
    const QList<CatalogColumn> people =
        catalog.columns.value(MySQLNames::tableOID("other", "people"));
    ASSERT_EQ(people.size(), 1) << "a row whose position isn't a number is skipped";
    EXPECT_EQ(people[0].typeOID, 1700u);
    EXPECT_EQ(people[0].typeCategory, u'N');

    const QList<CatalogConstraint> keys = catalog.constraints.value(orders);
    ASSERT_EQ(keys.size(), 2) << "no checks: the query failed and was dropped";
    EXPECT_EQ(keys[0].definition, "PRIMARY KEY (id)");
    EXPECT_EQ(keys[0].oid, stableOID("constraint:shop.orders.PRIMARY"));
    EXPECT_EQ(keys[1].kind, ConstraintKind::foreignKey);
    EXPECT_EQ(keys[1].definition, "FOREIGN KEY (qty) REFERENCES other.people (id) ON "
                                  "UPDATE CASCADE ON DELETE SET NULL");
    // Key columns are held as column positions: qty is the fifth column of orders, and id the
    // first of people.
    EXPECT_EQ(keys[1].columns, QList<qint16>{5});
    EXPECT_EQ(keys[1].referencedColumns, QList<qint16>{1});
    EXPECT_EQ(keys[1].referencedRelationOID, MySQLNames::tableOID("other", "people"));

    const QList<CatalogIndex> indexes = catalog.indexes.value(orders);
    ASSERT_EQ(indexes.size(), 3);
    EXPECT_EQ(indexes[0].definition, "PRIMARY KEY (id)");
    EXPECT_EQ(indexes[1].definition, "CREATE FULLTEXT INDEX ft ON orders (note)");
    EXPECT_EQ(indexes[2].definition, "CREATE INDEX mixed ON orders (note(10), (expression))");
    // note is column 2; an expression has no column, so its place is held by 0 to keep the parts
    // in order.
    EXPECT_EQ(indexes[2].columns, (QList<qint16>{2, 0}));
    EXPECT_EQ(indexes[2].method, "btree");

    const QList<CatalogTrigger> triggers = catalog.triggers.value(orders);
    ASSERT_EQ(triggers.size(), 1);
    // The id leaves out the table, since MySQL trigger names are unique within a schema.
    EXPECT_EQ(triggers[0].oid, stableOID("trigger:shop.stamp"));
    EXPECT_EQ(triggers[0].definition,
              "CREATE TRIGGER stamp BEFORE INSERT ON orders FOR EACH ROW SET NEW.qty = 1;");
}

TEST(MySQLCatalogLoader, AFailingQueryEndsTheLoad) {
    auto connection = mysql8();
    // The old responder is copied out first, because the new one replaces it in the same field and
    // would otherwise end up calling itself.
    auto inner = connection->responder;
    connection->responder = [inner](const QString& sql) -> ScriptedConnection::Reply {
        if (sql.contains("information_schema.STATISTICS")) {
            return serverError("42000", "denied");
        }
        return inner(sql);
    };
    EXPECT_THROW(runTask(L::load(connection)), PGError);
}

TEST(MySQLCatalogLoader, Helpers) {
    // 10 * 10000 + 11 * 100 + 6, with the suffix ignored; in the next case the missing patch
    // counts as 0.
    EXPECT_EQ(L::serverVersionNumber("10.11.6-MariaDB-log"), 101106);
    EXPECT_EQ(L::serverVersionNumber("8.4"), 80400);
    EXPECT_EQ(L::serverVersionNumber(""), 0);
    EXPECT_EQ(L::defaultExpression(std::nullopt, "int", false, false), std::nullopt);
    // With the last flag set the text is already SQL: the word NULL means no default, and a quoted
    // literal passes through unchanged. Without it, abc must be quoted.
    EXPECT_EQ(L::defaultExpression("NULL", "varchar", false, true), std::nullopt);
    EXPECT_EQ(L::defaultExpression("'abc'", "varchar", false, true), "'abc'");
    EXPECT_EQ(L::defaultExpression("abc", "varchar", false, false), "'abc'");
    // In plain characters, a\b becomes 'a\\b': MySQL reads a backslash in a string literal as an
    // escape, so it has to be doubled.
    EXPECT_EQ(L::defaultExpression("a\\b", "text", false, false), "'a\\\\b'");
    EXPECT_EQ(L::defaultExpression("current_timestamp()", "datetime", false, false),
              "current_timestamp()");
    EXPECT_EQ(L::onUpdateExpression("on update current_timestamp()"), "current_timestamp()");
    EXPECT_EQ(L::onUpdateExpression("auto_increment"), std::nullopt);
    // Fixed numbers pin the hash itself. The load test computes its expected ids with stableOID
    // too, so it wouldn't notice a changed algorithm.
    EXPECT_EQ(stableOID("abc"), 0x9a47e90bu);
    EXPECT_EQ(stableOID(""), 0x811c9dc5u);
}
