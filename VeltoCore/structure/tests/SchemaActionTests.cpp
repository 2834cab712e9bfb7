// Schema objects' names and words, and the statement of every action per engine.

#include "VeltoCore/structure/SchemaAction.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

using Kind = SchemaAction::Kind;

// Each relation gets oid 7, so when two of them are compared, only the schema, name, dialect and
// kind that the caller passes can make a difference. The kind comes after the dialect, so a row
// for a materialized view must spell out its dialect too.
SchemaObject table(QString schema, QString name, SQLDialect dialect = SQLDialect::postgres,
                   RelationKind kind = RelationKind::table) {
    CatalogRelation r;
    r.oid = 7;
    r.schemaName = std::move(schema);
    r.name = std::move(name);
    r.kind = kind;
    r.dialect = dialect;
    return SchemaObject::relation(r);
}

// Sets no dialect, so the MySQL rows are told from the PostgreSQL ones by the engine given to
// statement(). A PostgreSQL drop needs the arguments to pick an overload, as in public.f(integer,
// text); MySQL has no overloads, and shop.total is dropped without its int.
SchemaObject routine(QString schema, QString name, QString arguments,
                     FunctionKind kind = FunctionKind::function) {
    CatalogFunction f;
    f.oid = 8;
    f.schemaName = std::move(schema);
    f.name = std::move(name);
    f.arguments = std::move(arguments);
    f.kind = kind;
    return SchemaObject::function(f);
}

// The kind picks the keyword: in PostgreSQL an enumeration is a TYPE and a domain a DOMAIN, while
// the SQL Server rows drop the same domain kind with DROP TYPE.
SchemaObject type(QString schema, QString name, CatalogTypeKind kind) {
    CatalogType t;
    t.oid = 9;
    t.schemaName = std::move(schema);
    t.name = std::move(name);
    t.kind = kind;
    return SchemaObject::type(t);
}

// Wraps the object in a new action and keeps just the text. The object comes by value, so one
// const object can serve many rows: each call copies it and moves the copy into the action.
// Without options a drop is plain, with no CASCADE.
QString statement(Kind kind, SchemaObject object, DatabaseEngine engine,
                  SchemaActionOptions options = {}) {
    return schemaActionStatement(SchemaAction::make(kind, std::move(object)), engine, options);
}

// Each part of a name is quoted by itself and only where it must be: Sales has a capital that
// PostgreSQL would fold to lower case, which gives "Sales".mood, while public.orders stays bare.
TEST(SchemaObjects, NamesKindsAndKeywords) {
    // The keyword is coarser than the kind name: a partitioned table is still a TABLE and a window
    // function still a FUNCTION. Empty arguments give w() for a function but mysum(*) for an
    // aggregate, as PostgreSQL's grammar asks. An extension is named without the schema it
    // carries, since extensions aren't schema-qualified.
    const struct {
        SchemaObject object;
        QString kindName, keyword, quotedName;
    } cases[] = {
        {table("public", "orders"), "table", "TABLE", "public.orders"},
        {table("public", "ev", SQLDialect::postgres, RelationKind::partitionedTable),
         "partitioned table", "TABLE", "public.ev"},
        {table("public", "daily", SQLDialect::postgres, RelationKind::materializedView),
         "materialized view", "MATERIALIZED VIEW", "public.daily"},
        {table("main", "orders", SQLDialect::sqlite), "table", "TABLE", "main.orders"},
        {routine("public", "f", "integer, text"), "function", "FUNCTION",
         "public.f(integer, text)"},
        {routine("public", "w", "", FunctionKind::window), "function", "FUNCTION", "public.w()"},
        {routine("public", "p", "", FunctionKind::procedure), "procedure", "PROCEDURE",
         "public.p()"},
        {routine("public", "mysum", "", FunctionKind::aggregate), "aggregate", "AGGREGATE",
         "public.mysum(*)"},
        {type("Sales", "mood", CatalogTypeKind::enumeration), "type", "TYPE", "\"Sales\".mood"},
        {type("public", "positive", CatalogTypeKind::domain), "domain", "DOMAIN",
         "public.positive"},
        {SchemaObject::extensionItem({"pg_trgm", "1.6", "public"}), "extension", "EXTENSION",
         "pg_trgm"},
    };
    for (const auto& c : cases) {
        // All rows fail on the same source line, so the quoted name is added to the message to
        // tell which row it was. The third check prints that name anyway.
        EXPECT_EQ(c.object.kindName(), c.kindName) << c.quotedName.toStdString();
        EXPECT_EQ(c.object.keyword(), c.keyword) << c.quotedName.toStdString();
        EXPECT_EQ(c.object.quotedName(), c.quotedName);
    }
    EXPECT_EQ(table("public", "orders").name(), "orders");
    EXPECT_EQ(table("public", "orders"), table("public", "orders"));
    // The oid, schema and name are the same here; the dialect alone keeps the two apart.
    EXPECT_NE(table("public", "orders"), table("public", "orders", SQLDialect::mysql));
    // Equal objects must hash alike, or a QHash or QSet couldn't find one by an equal copy.
    EXPECT_EQ(qHash(table("public", "orders")), qHash(table("public", "orders")));
}

// PostgreSQL's grammar fixes the order of the clauses: RESTART IDENTITY stands before CASCADE, and
// CONCURRENTLY before the view's name.
TEST(SchemaActionStatements, PostgreSQL) {
    const DatabaseEngine pg = DatabaseEngine::postgres;
    const SchemaObject orders = table("public", "orders");
    // A new name is trimmed first and quoted after that, so the tabs and spaces around orders_old
    // leave no trace. When nothing remains, an ellipsis stands in and is quoted like other unusual
    // names. Positive keeps its quotes, because bare it would become positive.
    const struct {
        QString got, expected;
    } cases[] = {
        {statement(Kind::drop, orders, pg, {.cascade = true}), "DROP TABLE public.orders CASCADE"},
        {statement(Kind::drop, orders, pg), "DROP TABLE public.orders"},
        {statement(Kind::truncate, orders, pg, {.cascade = true, .restartIdentity = true}),
         "TRUNCATE public.orders RESTART IDENTITY CASCADE"},
        {statement(Kind::truncate, orders, pg, {.cascade = true}),
         "TRUNCATE public.orders CASCADE"},
        {statement(Kind::rename, orders, pg, {.newName = " \torders_old\t "}),
         "ALTER TABLE public.orders RENAME TO orders_old"},
        {statement(Kind::rename, orders, pg, {.newName = " \t "}),
         "ALTER TABLE public.orders RENAME TO \"…\""},
        {statement(Kind::refresh,
                   table("public", "daily", SQLDialect::postgres, RelationKind::materializedView),
                   pg, {.concurrently = true}),
         "REFRESH MATERIALIZED VIEW CONCURRENTLY public.daily"},
        {statement(Kind::drop,
                   table("public", "ev", SQLDialect::postgres, RelationKind::partitionedTable), pg),
         "DROP TABLE public.ev"},
        {statement(Kind::drop, routine("public", "f", "integer, text"), pg),
         "DROP FUNCTION public.f(integer, text)"},
        {statement(Kind::drop, routine("public", "mysum", "", FunctionKind::aggregate), pg),
         "DROP AGGREGATE public.mysum(*)"},
        {statement(Kind::drop, type("public", "positive", CatalogTypeKind::domain), pg),
         "DROP DOMAIN public.positive"},
        {statement(Kind::rename, type("public", "positive", CatalogTypeKind::domain), pg,
                   {.newName = "Positive"}),
         "ALTER DOMAIN public.positive RENAME TO \"Positive\""},
        {statement(Kind::drop, SchemaObject::extensionItem({"pg_trgm", "1.6", "public"}), pg,
                   {.cascade = true}),
         "DROP EXTENSION pg_trgm CASCADE"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
}

TEST(SchemaActionStatements, OtherEngines) {
    const SchemaObject mongo = table("shop", "orders", SQLDialect::mongodb);
    // sp_rename takes the old name as a string holding a bracketed identifier, so two escapes
    // apply: a.b] becomes [a.b]]] by doubling its bracket, and quotes are doubled for the string.
    // The new name is taken literally, so it gets no brackets, only the doubled quote. A type also
    // needs the 'USERDATATYPE' argument.
    const SchemaObject mssql = table("dbo", "orders", SQLDialect::mssql);
    // RENAME TABLE repeats the schema before the new name, since a bare one would mean the current
    // database. MySQL has no statement that renames a routine, so that row expects empty text.
    const SchemaObject mysql = table("shop", "orders", SQLDialect::mysql);
    // SQLite has no TRUNCATE, so the rows are removed with DELETE FROM.
    const SchemaObject sqlite = table("main", "orders", SQLDialect::sqlite);
    // Sets each option that PostgreSQL would write, to show that these engines leave them out: the
    // drops and the SQL Server truncate below come out without CASCADE or RESTART IDENTITY.
    const SchemaActionOptions all{.cascade = true, .restartIdentity = true, .concurrently = true};
    // Empty text means the engine has no such statement, as with a refresh on MongoDB, SQL Server
    // and SQLite; callers must expect it.
    const struct {
        QString got, expected;
    } cases[] = {
        {statement(Kind::drop, mongo, DatabaseEngine::mongodb),
         "db.getSiblingDB('shop').getCollection('orders').drop()"},
        {statement(Kind::truncate, mongo, DatabaseEngine::mongodb),
         "db.getSiblingDB('shop').getCollection('orders').deleteMany({})"},
        {statement(Kind::rename, mongo, DatabaseEngine::mongodb, {.newName = "it's\\"}),
         "db.getSiblingDB('shop').getCollection('orders').renameCollection('it\\'s\\\\')"},
        {statement(Kind::refresh, mongo, DatabaseEngine::mongodb), ""},
        {statement(Kind::drop, mssql, DatabaseEngine::mssql, all), "DROP TABLE dbo.orders"},
        {statement(Kind::truncate, mssql, DatabaseEngine::mssql, all), "TRUNCATE TABLE dbo.orders"},
        {statement(Kind::rename, mssql, DatabaseEngine::mssql, {.newName = "orders_old"}),
         "EXEC sp_rename N'[dbo].[orders]', N'orders_old'"},
        {statement(Kind::rename, table("dbo", "a.b]", SQLDialect::mssql), DatabaseEngine::mssql,
                   {.newName = "it's"}),
         "EXEC sp_rename N'[dbo].[a.b]]]', N'it''s'"},
        {statement(Kind::rename, type("dbo", "zip", CatalogTypeKind::domain), DatabaseEngine::mssql,
                   {.newName = "postcode"}),
         "EXEC sp_rename N'[dbo].[zip]', N'postcode', 'USERDATATYPE'"},
        {statement(Kind::drop, type("dbo", "zip", CatalogTypeKind::domain), DatabaseEngine::mssql),
         "DROP TYPE dbo.zip"},
        {statement(Kind::refresh, mssql, DatabaseEngine::mssql), ""},
        {statement(Kind::drop, mysql, DatabaseEngine::mysql, all), "DROP TABLE shop.orders"},
        {statement(Kind::truncate, mysql, DatabaseEngine::mysql), "TRUNCATE TABLE shop.orders"},
        {statement(Kind::rename, mysql, DatabaseEngine::mysql, {.newName = "old orders"}),
         "RENAME TABLE shop.orders TO shop.`old orders`"},
        {statement(Kind::drop, routine("shop", "total", "int"), DatabaseEngine::mysql),
         "DROP FUNCTION shop.total"},
        {statement(Kind::drop, routine("my shop", "p", "", FunctionKind::procedure),
                   DatabaseEngine::mysql),
         "DROP PROCEDURE `my shop`.p"},
        {statement(Kind::rename, routine("shop", "total", "int"), DatabaseEngine::mysql,
                   {.newName = "sum"}),
         ""},
        {statement(Kind::drop, sqlite, DatabaseEngine::sqlite, all), "DROP TABLE main.orders"},
        {statement(Kind::truncate, sqlite, DatabaseEngine::sqlite), "DELETE FROM main.orders"},
        {statement(Kind::rename, sqlite, DatabaseEngine::sqlite, {.newName = "old"}),
         "ALTER TABLE main.orders RENAME TO old"},
        {statement(Kind::refresh, sqlite, DatabaseEngine::sqlite), ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.expected);
    }
}

// A line break is kept, because it can be part of a quoted identifier; spaces inside the name stay
// as well.
TEST(SchemaActionStatements, OnlySpacesAndTabsAreTrimmedFromTheNewName) {
    EXPECT_EQ(schemaRenameTarget("  a b\t"), "a b");
    EXPECT_EQ(schemaRenameTarget("\na\n"), "\na\n");
    EXPECT_EQ(schemaRenameTarget(""), "…");
}

// The two actions hold equal objects and the same kind, so the id alone makes them unequal. Asking
// for the same drop twice thus gives two distinct requests.
TEST(SchemaActions, EveryRequestHasItsOwnID) {
    const SchemaAction a = SchemaAction::make(Kind::drop, table("public", "orders"));
    const SchemaAction b = SchemaAction::make(Kind::drop, table("public", "orders"));
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a, b);
}

} // namespace
