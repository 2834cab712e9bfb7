// The touch-trigger scripts as exact text per engine, and which script a dialect gets.

#include "VeltoCore/structure/TouchTriggers.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Takes the schema before the name, and leaves the OID unset, since the expected scripts are made
// up of names only.
CatalogRelation relation(QString schema, QString name, SQLDialect dialect) {
    CatalogRelation r;
    r.schemaName = std::move(schema);
    r.name = std::move(name);
    r.dialect = dialect;
    return r;
}

TEST(TouchTriggers, PostgresWritesAFunctionInTheTableSchemaAndItsTrigger) {
    // The function comes first because the trigger refers to it. The trigger must run BEFORE the
    // update: only then does the row the function returns, with updated_at changed, become the one
    // stored.
    EXPECT_EQ(postgresTouchTrigger(relation("public", "orders", SQLDialect::postgres)),
              "CREATE OR REPLACE FUNCTION public.orders_touch() RETURNS trigger\n"
              "LANGUAGE plpgsql AS $$\n"
              "BEGIN\n"
              "  NEW.updated_at := now();\n"
              "  RETURN NEW;\n"
              "END\n"
              "$$;\n"
              "\n"
              "CREATE TRIGGER orders_touch\n"
              "  BEFORE UPDATE ON public.orders\n"
              "  FOR EACH ROW\n"
              "  EXECUTE FUNCTION public.orders_touch();\n");
}

TEST(TouchTriggers, PostgresQuotesTheSuffixedNameAsOneIdentifier) {
    const QString text =
        postgresTouchTrigger(relation("Sales", "Big Orders", SQLDialect::postgres));
    // The suffix is joined to the raw name before quoting. Quoting first would give "Big
    // Orders"_touch, which is not one identifier.
    EXPECT_TRUE(text.startsWith(
        "CREATE OR REPLACE FUNCTION \"Sales\".\"Big Orders_touch\"() RETURNS trigger\n"));
    EXPECT_TRUE(text.contains("\nCREATE TRIGGER \"Big Orders_touch\"\n"
                              "  BEFORE UPDATE ON \"Sales\".\"Big Orders\"\n"));
    EXPECT_TRUE(text.endsWith("  EXECUTE FUNCTION \"Sales\".\"Big Orders_touch\"();\n"));
}

// The trigger's name was bare, so it went on a TEMP table of the same name; an attached
// database's table was named qualified in the trigger's body, which SQLite refuses.
TEST(TouchTriggers, SQLiteFiresAfterTheUpdateAndPutsTheSchemaOnTheTrigger) {
    // SQLite can't assign to NEW, so the script runs a second UPDATE after the first and finds the
    // same row by its rowid.
    EXPECT_EQ(sqliteTouchTrigger(relation("aux", "orders", SQLDialect::sqlite)),
              "CREATE TRIGGER aux.orders_touch\n"
              "  AFTER UPDATE ON orders\n"
              "  FOR EACH ROW\n"
              "BEGIN\n"
              "  UPDATE orders SET updated_at = CURRENT_TIMESTAMP WHERE rowid = NEW.rowid;\n"
              "END;\n");
    // Here "main" is written out too, unlike in a design's qualified name, which omits it.
    EXPECT_EQ(sqliteTouchTrigger(relation("main", "orders", SQLDialect::sqlite)),
              "CREATE TRIGGER main.orders_touch\n"
              "  AFTER UPDATE ON orders\n"
              "  FOR EACH ROW\n"
              "BEGIN\n"
              "  UPDATE orders SET updated_at = CURRENT_TIMESTAMP WHERE rowid = NEW.rowid;\n"
              "END;\n");
}

TEST(TouchTriggers, MySQLSetsTheNewRowBeforeTheUpdateOnTheQualifiedTable) {
    // Only the name with a space gets backticks; shop stays bare. The body is a single SET
    // statement, so it needs no BEGIN and END block.
    EXPECT_EQ(mysqlTouchTrigger(relation("shop", "order items", SQLDialect::mysql)),
              "CREATE TRIGGER `order items_touch`\n"
              "  BEFORE UPDATE ON shop.`order items`\n"
              "  FOR EACH ROW\n"
              "  SET NEW.updated_at = CURRENT_TIMESTAMP;\n");
}

TEST(TouchTriggers, TheDialectPicksTheScriptAndEveryOtherGetsPostgres) {
    const struct {
        SQLDialect dialect;
        QString expected;
    } cases[] = {
        {SQLDialect::sqlite, sqliteTouchTrigger(relation("main", "t", SQLDialect::sqlite))},
        {SQLDialect::mysql, mysqlTouchTrigger(relation("main", "t", SQLDialect::mysql))},
        {SQLDialect::postgres, postgresTouchTrigger(relation("main", "t", SQLDialect::postgres))},
        {SQLDialect::mssql, postgresTouchTrigger(relation("main", "t", SQLDialect::mssql))},
    };
    for (const auto& c : cases) {
        const QString text = touchTrigger(relation("main", "t", c.dialect));
        // Prints the dialect's number on failure, since the loop would otherwise not show which
        // case broke.
        EXPECT_EQ(text, c.expected) << int(c.dialect);
        EXPECT_TRUE(text.endsWith('\n'));
    }
}

} // namespace
