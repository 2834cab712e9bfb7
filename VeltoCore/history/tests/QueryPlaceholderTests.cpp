/*
 * Checks the text QueryPlaceholder::starterText offers for an engine, a catalog and a schema: a
 * first look at one relation, or a harmless server query when there is nothing to pick. Both tests
 * are tables of cases over catalogs built by catalogOf. StarterTextPerEngine keeps the catalog
 * fixed and varies engine and schema, while Candidates varies the relations to pin down which one
 * is chosen and how its name is written.
 */
#include "VeltoCore/history/QueryPlaceholder.h"

#include "sql/tests/Printers.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Only the fields that the choice depends on. The cases fill it by position, and the defaults make
// {"public", "orders"} an ordinary table.
struct Rel {
    QString schema;
    QString name;
    RelationKind kind = RelationKind::table;
    bool isPartition = false;
};

// Numbers the relations from 100 in the order given, so ids follow the list while the expected
// choice follows the name; a case can list the winner last.
Catalog catalogOf(const QList<Rel>& relations) {
    Catalog catalog;
    OID oid = 100;
    for (const Rel& r : relations) {
        CatalogRelation relation;
        relation.oid = oid++;
        relation.schemaName = r.schema;
        relation.name = r.name;
        relation.kind = r.kind;
        relation.isPartition = r.isPartition;
        catalog.relations.insert(relation.oid, relation);
    }
    return catalog;
}

} // namespace

TEST(QueryPlaceholder, StarterTextPerEngine) {
    // Accounts wins over orders because capital A (65) sorts before small o (111), although orders
    // is listed first. The view is passed over while the schema has a table, and the Accounts in
    // sales checks that the schema is respected.
    const Catalog accounts = catalogOf({{"public", "orders"},
                                        {"public", "Accounts"},
                                        {"public", "active", RelationKind::view},
                                        {"sales", "Accounts"}});
    struct Case {
        const char* name;
        DatabaseEngine engine;
        std::optional<QString> schema;
        QString expected;
    };
    // The same table is written by each engine's rules: PostgreSQL folds unquoted names to lower
    // case, so the capital needs quotes, and a schema other than public is put in front. "Public"
    // matches no relation because the comparison is exact, so it falls back like a missing schema.
    const Case cases[] = {
        {"postgres public table", DatabaseEngine::postgres, "public",
         "SELECT * FROM \"Accounts\" LIMIT 100;"},
        {"postgres other schema is qualified", DatabaseEngine::postgres, "sales",
         "SELECT * FROM sales.\"Accounts\" LIMIT 100;"},
        {"mysql", DatabaseEngine::mysql, "public", "SELECT * FROM Accounts LIMIT 100;"},
        {"sqlite", DatabaseEngine::sqlite, "public", "SELECT * FROM \"Accounts\" LIMIT 100;"},
        {"sql server", DatabaseEngine::mssql, "public",
         "SELECT TOP (100) * FROM [public].Accounts;"},
        {"mongodb", DatabaseEngine::mongodb, "public", "db.Accounts.find({}).limit(100)"},
        {"redis", DatabaseEngine::redis, "public", "SCAN 0 MATCH Accounts COUNT 100"},
        {"schema names are case-sensitive", DatabaseEngine::postgres, "Public",
         "SELECT version();"},
        {"no schema", DatabaseEngine::postgres, std::nullopt, "SELECT version();"},
        {"sql server without a table", DatabaseEngine::mssql, "nothing", "SELECT @@VERSION;"},
        {"mysql without a table", DatabaseEngine::mysql, "nothing", "SELECT VERSION();"},
        {"sqlite without a table", DatabaseEngine::sqlite, "nothing", "SELECT sqlite_version();"},
        {"mongodb without a collection", DatabaseEngine::mongodb, "nothing", "db.stats()"},
        {"redis without keys", DatabaseEngine::redis, "nothing", "PING"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QueryPlaceholder::starterText(row.engine, &accounts, row.schema), row.expected);
    }
    // A null catalog, as before anything is loaded, gives the fallback even when a schema is
    // named.
    EXPECT_EQ(QueryPlaceholder::starterText(DatabaseEngine::postgres, nullptr, QString("public")),
              "SELECT version();");
}

TEST(QueryPlaceholder, Candidates) {
    struct Case {
        const char* name;
        DatabaseEngine engine;
        QList<Rel> relations;
        QString expected;
    };
    // Without tables, the view that sorts first is taken: beta, though zeta is listed before it.
    // In the Unicode case U+FF21 must come before U+1F600; comparing UTF-16 units would reverse
    // them, since the second starts with the surrogate D83D. For MongoDB, a name that is also a db
    // method, has a dot, starts with a digit or holds a quote needs getCollection. For Redis, a
    // bare * is skipped and the next name is used.
    const Case cases[] = {
        {"only views: the first view",
         DatabaseEngine::postgres,
         {{"public", "zeta", RelationKind::view}, {"public", "beta", RelationKind::view}},
         "SELECT * FROM beta LIMIT 100;"},
        {"partitions and other kinds are never candidates",
         DatabaseEngine::postgres,
         {{"public", "events", RelationKind::partitionedTable},
          {"public", "events_2024", RelationKind::table, true},
          {"public", "mv", RelationKind::materializedView},
          {"public", "ft", RelationKind::foreignTable},
          {"public", "seq", RelationKind::sequence}},
         "SELECT version();"},
        {"code-point order beyond the BMP",
         DatabaseEngine::postgres,
         {{"public", QString::fromUtf8("\xef\xbc\xa1")},
          {"public", QString::fromUtf8("\xf0\x9f\x98\x80")}},
         QString::fromUtf8("SELECT * FROM \"\xef\xbc\xa1\" LIMIT 100;")},
        {"mongodb method name",
         DatabaseEngine::mongodb,
         {{"public", "stats"}},
         "db.getCollection('stats').find({}).limit(100)"},
        {"mongodb dotted name",
         DatabaseEngine::mongodb,
         {{"public", "a.b"}},
         "db.getCollection('a.b').find({}).limit(100)"},
        {"mongodb leading digit",
         DatabaseEngine::mongodb,
         {{"public", "1x"}},
         "db.getCollection('1x').find({}).limit(100)"},
        {"mongodb quote is escaped",
         DatabaseEngine::mongodb,
         {{"public", "o'x"}},
         "db.getCollection('o\\'x').find({}).limit(100)"},
        {"redis skips the star",
         DatabaseEngine::redis,
         {{"public", "*"}, {"public", "user:*"}},
         "SCAN 0 MATCH user:* COUNT 100"},
        {"redis star alone", DatabaseEngine::redis, {{"public", "*"}}, "PING"},
        {"redis name with a space is quoted",
         DatabaseEngine::redis,
         {{"public", "a b"}},
         "SCAN 0 MATCH \"a b\" COUNT 100"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Kept in a variable because starterText takes the catalog by address.
        const Catalog catalog = catalogOf(row.relations);
        EXPECT_EQ(QueryPlaceholder::starterText(row.engine, &catalog, QString("public")),
                  row.expected);
    }
}
