// The SQL Server catalog loader over scripted replies to its ten queries (cells as the
// SQL Server client renders them: bits "t"/"f", numbers in decimal), and its type-name
// and edition helpers.

#include "VeltoCore/catalog/MSSQLCatalogLoader.h"

#include "CatalogDump.h"
#include "ResultBuilder.h"
#include "SQLiteClient/SQLiteNames.h"
#include "ScriptedConnection.h"
#include "testsupport/RunTask.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
namespace Loader = velto::MSSQLCatalogLoader;

namespace {

// Makes a cell that holds text. NULL is written as null instead, since t("") would be a present
// but empty value.
Cell t(const char* text) {
    return QString::fromUtf8(text);
}

// The fixture database: a dbo and a sales schema with keys, indexes, a filtered index,
// foreign keys (one to a table the catalog does not hold), checks, a trigger, types
// and routines.
std::deque<ScriptedConnection::Reply> fixtureReplies() {
    // The replies are matched to the loader's queries by position, so they must stay in the order
    // in which it sends them: server facts, schemas, relations, columns, indexes, foreign keys,
    // checks, triggers, types, routines. Adding or moving a query in the loader means changing
    // this list and the indexes used in the tests below.
    std::deque<ScriptedConnection::Reply> replies;
    // The fifth cell is the database collation. Columns with the same collation are expected to
    // report none of their own, so changing it here alters which columns show one.
    replies.push_back(QList<PGStatementResult>{
        result(6, {{t("16.0.4135.4"), t("3"), t("app"), null, t("SQL_Latin1_General_CP1_CI_AS"),
                    t("Developer Edition (64-bit)")}})});
    // The last row has NULL where the others carry their id, which puts an incomplete row in front
    // of the loader.
    replies.push_back(
        QList<PGStatementResult>{result(4, {{t("1"), t("dbo"), t("dbo"), null},
                                            {t("5"), t("sales"), t("app"), t("Sales data")},
                                            {null, t("nameless id"), t("app"), null}})});
    // The hidden table belongs to db_owner, a schema that the reply above does not list, and the
    // last row has no name. The NULL in the fourth cell of orders stands against the real counts
    // in other rows, so an unknown estimate is covered as well.
    replies.push_back(QList<PGStatementResult>{
        result(5, {{t("dbo"), t("customers"), t("U"), t("42"), t("People who buy")},
                   {t("sales"), t("orders"), t("U"), null, null},
                   {t("sales"), t("v_orders"), t("V"), t("10"), null},
                   {t("sales"), t("order_seq"), t("SO"), t("3"), null},
                   {t("db_owner"), t("hidden"), t("U"), t("1"), null},
                   {t("sales"), null, t("U"), null, null}})});
    // schema, table, id, name, base, declared, user-defined, type schema, max_length,
    // precision, scale, nullable, identity, computed, persisted, computed definition,
    // default name, default definition, collation, generated_always_type, comment
    replies.push_back(QList<PGStatementResult>{result(
        21,
        {{t("dbo"), t("customers"), t("1"),  t("id"), t("int"), t("int"), t("f"),
          t("sys"), t("4"),         t("10"), t("0"),  t("f"),   t("t"),   t("f"),
          null,     null,           null,    null,    null,     t("0"),   null},
         {t("dbo"),
          t("customers"),
          t("2"),
          t("email"),
          t("nvarchar"),
          t("nvarchar"),
          t("f"),
          t("sys"),
          t("400"),
          t("0"),
          t("0"),
          t("f"),
          t("f"),
          t("f"),
          null,
          null,
          null,
          null,
          t("Latin1_General_BIN"),
          t("0"),
          t("Sign-in name")},
         {t("dbo"), t("customers"), t("3"), t("ver"), t("timestamp"), t("timestamp"), t("f"),
          t("sys"), t("8"),         t("0"), t("0"),   t("f"),         t("f"),         t("f"),
          null,     null,           null,   null,     null,           t("0"),         null},
         {t("dbo"),     t("customers"), t("4"), t("total_x2"),
          t("decimal"), t("decimal"),   t("f"), t("sys"),
          t("9"),       t("19"),        t("2"), t("t"),
          t("f"),       t("t"),         t("t"), t("([total]*(2))"),
          null,         null,           null,   t("0"),
          null},
         {t("dbo"),
          t("customers"),
          t("5"),
          t("phone"),
          t("nvarchar"),
          t("Phone"),
          t("t"),
          t("dbo"),
          t("40"),
          t("0"),
          t("0"),
          t("t"),
          t("f"),
          t("f"),
          null,
          null,
          t("DF_phone"),
          t("(N'none')"),
          t("SQL_Latin1_General_CP1_CI_AS"),
          t("0"),
          null},
         {t("dbo"), t("customers"), t("6"),  t("total"), t("money"), t("money"), t("f"),
          t("sys"), t("8"),         t("19"), t("4"),     t("t"),     t("f"),     t("f"),
          null,     null,           null,    null,       null,       t("0"),     null},
         {t("sales"), t("orders"), t("1"),  t("id"), t("bigint"), t("bigint"), t("f"),
          t("sys"),   t("8"),      t("19"), t("0"),  t("f"),      t("t"),      t("f"),
          null,       null,        null,    null,    null,        t("0"),      null},
         {t("sales"), t("orders"), t("2"), t("customer_id"), t("int"), t("int"), t("f"), t("sys"),
          t("4"),     t("10"),     t("0"), t("f"),           t("f"),   t("f"),   null,   null,
          null,       null,        null,   t("0"),           null},
         {t("sales"),
          t("orders"),
          t("3"),
          t("code"),
          t("varchar"),
          t("varchar"),
          t("f"),
          t("sys"),
          t("20"),
          t("0"),
          t("0"),
          t("t"),
          t("f"),
          t("f"),
          null,
          null,
          null,
          null,
          t("SQL_Latin1_General_CP1_CI_AS"),
          t("0"),
          null},
         {t("sales"), t("orders"), t("4"), t("created"), t("datetime2"),  t("datetime2"),
          t("f"),     t("sys"),    t("8"), t("27"),      t("7"),          t("f"),
          t("f"),     t("f"),      null,   null,         t("DF_created"), t("(sysutcdatetime())"),
          null,       t("0"),      null},
         {t("sales"), t("orders"), t("5"),        t("total"), t("decimal"), t("decimal"), t("f"),
          t("sys"),   t("9"),      t("18"),       t("2"),     t("f"),       t("f"),       t("f"),
          null,       null,        t("DF_total"), t("((0))"), null,         t("0"),       null},
         {t("sales"), t("orders"), t("6"),  t("order"), t("int"), t("int"), t("f"),
          t("sys"),   t("4"),      t("10"), t("0"),     t("t"),   t("f"),   t("f"),
          null,       null,        null,    null,       null,     t("0"),   null},
         {t("sales"),
          t("orders"),
          t("7"),
          t("valid_from"),
          t("datetime2"),
          t("datetime2"),
          t("f"),
          t("sys"),
          t("8"),
          t("27"),
          t("0"),
          t("f"),
          t("f"),
          t("f"),
          null,
          null,
          null,
          null,
          null,
          t("1"),
          null},
         {t("sales"), t("orders"), null,    t("no number"), t("int"), t("int"), t("f"),
          t("sys"),   t("4"),      t("10"), t("0"),         t("t"),   t("f"),   t("f"),
          null,       null,        null,    null,           null,     t("0"),   null}})});
    // The last cell packs the index columns as entries that each start with a comma and a column
    // number, followed by two flags. In IX_orders_code the entry 9:9 has one flag too few and
    // orders has no column 9; IX_orders_ghost names column 42, which orders does not have either;
    // and IX_orders_empty has NULL for the whole list.
    replies.push_back(QList<PGStatementResult>{result(
        10, {{t("dbo"), t("customers"), t("PK_customers"), t("CLUSTERED"), t("t"), t("t"), t("f"),
              t("f"), null, t(",1:0:0")},
             {t("sales"), t("orders"), t("IX_orders_code"), t("NONCLUSTERED"), t("t"), t("f"),
              t("f"), t("f"), t("([code] IS NOT NULL)"), t(",3:0:0,4:1:0,5:0:1,9:9")},
             {t("sales"), t("orders"), t("UQ_orders_order"), t("NONCLUSTERED"), t("t"), t("f"),
              t("t"), t("f"), null, t(",6:0:0")},
             {t("sales"), t("orders"), t("IX_orders_ghost"), null, t("f"), t("f"), t("f"), t("t"),
              null, t(",42:0:0")},
             {t("sales"), t("orders"), t("IX_orders_empty"), t("clustered columnstore"), t("f"),
              t("f"), t("f"), t("f"), null, null}})});
    // Column pairs are written as local:referenced, so ",2:1" ties customer_id, column 2 of
    // orders, to id, column 1 of customers. The second key points to sales.ghost, which no
    // relation row provides, and its pair x:3 has no number on the local side.
    replies.push_back(QList<PGStatementResult>{
        result(8, {{t("sales"), t("orders"), t("FK_orders_customers"), t("dbo"), t("customers"),
                    t("CASCADE"), t("NO_ACTION"), t(",2:1")},
                   {t("sales"), t("orders"), t("FK_orders_ghost"), t("sales"), t("ghost"),
                    t("SET_DEFAULT"), t("SET_NULL"), t(",2:1,x:3")}})});
    // The fourth cell is the number of the column the check belongs to: 5 is total in orders. It
    // is 0 for CK_orders, whose expression uses two columns and so belongs to the table as a
    // whole.
    replies.push_back(QList<PGStatementResult>{result(
        5,
        {{t("sales"), t("orders"), t("CK_total"), t("5"), t("([total]>=(0))")},
         {t("sales"), t("orders"), t("CK_orders"), t("0"), t("([id]>(0) AND [order]<>(13))")}})});
    // The first definition starts with a line break and blanks and ends with a newline, so
    // surrounding white space reaches the loader. The second trigger has NULL for its definition.
    replies.push_back(QList<PGStatementResult>{
        result(5, {{t("sales"), t("orders"), t("trg_touch"), t("f"),
                    t("\r\n  CREATE TRIGGER sales.trg_touch ON sales.orders AFTER UPDATE AS SET "
                      "NOCOUNT ON\n")},
                   {t("sales"), t("orders"), t("trg_off"), t("t"), null}})});
    // The length 40 is in bytes, and nvarchar takes two per character, so by the rule in TypeTexts
    // it reads as nvarchar(20).
    replies.push_back(QList<PGStatementResult>{result(
        8,
        {{t("257"), t("dbo"), t("Phone"), t("f"), t("nvarchar"), t("40"), t("0"), t("0")},
         {t("258"), t("sales"), t("OrderList"), t("t"), t("sysname"), t("-1"), t("0"), t("0")}})});
    // Each parameter list starts with its separator, a comma and a blank, before the first
    // parameter. It is NULL for a routine without parameters, and the last cell is NULL for the
    // two routines that return no scalar type.
    replies.push_back(QList<PGStatementResult>{
        result(7, {{t("1001"), t("dbo"), t("get_total"), t("FN"), t("SQL_SCALAR_FUNCTION"),
                    t(", @id int"), t("decimal")},
                   {t("1002"), t("sales"), t("list_orders"), t("IF"),
                    t("SQL_INLINE_TABLE_VALUED_FUNCTION"), null, null},
                   {t("1003"), t("sales"), t("add_order"), t("P"), t("SQL_STORED_PROCEDURE"),
                    t(", @code varchar(20), @id int OUTPUT"), null},
                   {t("1004"), t("dbo"), t("median"), t("AF"), t("AGGREGATE_FUNCTION"),
                    t(", @v float"), t("float")}})});
    return replies;
}

// The pointer is taken by value so that the coroutine frame owns a share of the connection for as
// long as the load is suspended. A reference parameter could dangle across co_await.
QCoro::Task<Catalog> loadWith(std::shared_ptr<ScriptedConnection> connection) {
    co_return co_await Loader::load(connection);
}

} // namespace

// Runs the whole load against the fixture, then compares it in two ways: most of the result as one
// text dump against a stored file, and a few fields the dump leaves out one by one.
TEST(MSSQLCatalogLoader, BuildsTheFixtureCatalog) {
    auto connection = std::make_shared<ScriptedConnection>();
    connection->replies = fixtureReplies();
    const Catalog catalog = runTask(loadWith(connection), std::chrono::seconds(10), "load");
    // This has to be an assertion that stops the test, because sent[0] and sent[9] are read next
    // and would be out of range after a shorter load.
    ASSERT_EQ(connection->sent.size(), 10);
    // The beginning of the query is checked because it fixes the order of the first cells, on
    // which the scripted reply depends: version, edition, user name.
    EXPECT_TRUE(connection->sent[0].startsWith(
        QStringLiteral("SELECT CAST(SERVERPROPERTY('ProductVersion') AS nvarchar(128)), "
                       "CAST(SERVERPROPERTY('EngineEdition') AS int),\n       USER_NAME()")));
    // Positions 2 and 3 of the routines query are the schema and the name, as in the scripted
    // rows, so routines arrive sorted by both.
    EXPECT_TRUE(connection->sent[9].endsWith(QStringLiteral("ORDER BY 2, 3")));

    EXPECT_EQ(catalog.engine, DatabaseEngine::mssql);
    EXPECT_EQ(catalog.serverName, QStringLiteral("SQL Server 2022 16.0.4135"));
    // The number is major times 10000 plus minor times 100, so 16.0 gives 160000. The build parts
    // 4135 and 4 do not enter into it.
    EXPECT_EQ(catalog.serverVersion, 160000);
    EXPECT_EQ(catalog.searchPath, QStringList{QStringLiteral("dbo")});
    EXPECT_TRUE(catalog.detailsLoaded);

    // The relation rows carry no object id, so a table's key is computed from its schema and name.
    // Tests have to use the same function to find it.
    const OID orders = SQLiteNames::tableOID(QStringLiteral("sales"), QStringLiteral("orders"));
    ASSERT_TRUE(catalog.relations.contains(orders));
    EXPECT_EQ(catalog.relations[orders].dialect, SQLDialect::mssql);
    // The hidden table is expected to be dropped, since its schema is not among the schema rows.
    EXPECT_FALSE(catalog.relations.contains(
        SQLiteNames::tableOID(QStringLiteral("db_owner"), QStringLiteral("hidden"))));

    const QString actual = dumpCatalog(catalog, {QStringLiteral("dbo"), QStringLiteral("sales")});
    // The macro has to expand to a string literal, because the file name is joined to it by
    // literal concatenation at compile time.
    QFile expectedFile(QStringLiteral(VELTO_CATALOG_TEST_DATA "/mssql_fixture_catalog.txt"));
    // Stopping here gives a clear message with the path; going on would compare the dump with an
    // empty text and report a misleading difference.
    ASSERT_TRUE(expectedFile.open(QIODevice::ReadOnly)) << expectedFile.fileName().toStdString();
    const QString expected = QString::fromUtf8(expectedFile.readAll());
    // The dump is too long for a readable EXPECT_EQ message, so on a mismatch the actual text goes
    // to the temp directory, where it can be compared with the stored file. After an intended
    // change the stored file has to be updated to match.
    if (actual != expected) {
        QFile out(QDir::temp().filePath(QStringLiteral("mssql_fixture_catalog.actual.txt")));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(actual.toUtf8());
        }
        // Stands outside the check on opening the file, so the test fails even when the actual
        // text could not be written.
        ADD_FAILURE() << "the catalog differs from its expectation; the actual text is in "
                      << out.fileName().toStdString();
    }

    // What the dump does not show.
    const QList<CatalogColumn>& customerColumns =
        catalog.columns[SQLiteNames::tableOID(QStringLiteral("dbo"), QStringLiteral("customers"))];
    // Guards the subscripts below, which count from zero: 1 is email and 4 is phone, although the
    // fixture numbers those columns 2 and 5.
    ASSERT_EQ(customerColumns.size(), 6);
    // This collation differs from the database's, so it is worth reporting and must be kept.
    EXPECT_EQ(customerColumns[1].collation, QStringLiteral("Latin1_General_BIN"));
    EXPECT_FALSE(customerColumns[4].collation); // same as the database's
    EXPECT_EQ(customerColumns[4].defaultConstraint, QStringLiteral("DF_phone"));
}

TEST(MSSQLCatalogLoader, AFailingQueryFailsTheLoad) {
    auto connection = std::make_shared<ScriptedConnection>();
    connection->replies = fixtureReplies();
    // Index 3 is the fourth query, the one for columns, so three queries have succeeded before the
    // load fails.
    connection->replies[3] = serverError("42501", "The SELECT permission was denied");
    try {
        runTask(loadWith(connection), std::chrono::seconds(10), "load");
        // Reached only if runTask returns normally; without this line a load that swallowed the
        // error would skip the catch block and its checks.
        ADD_FAILURE() << "the load succeeded";
    } catch (const PGError& error) {
        // The server's message and SQLSTATE must arrive unchanged, not wrapped in a text of the
        // loader's own.
        EXPECT_EQ(error.message, QStringLiteral("The SELECT permission was denied"));
        EXPECT_EQ(error.sqlState, QStringLiteral("42501"));
    }
    // Four queries sent means the load stopped at the failing one and did not go on to the other
    // six.
    EXPECT_EQ(connection->sent.size(), 4);
}

TEST(MSSQLCatalogLoader, NullServerFacts) {
    auto connection = std::make_shared<ScriptedConnection>();
    connection->replies = fixtureReplies();
    // Only the server facts are replaced. The other nine replies stay as they were, so the load
    // still runs to its end.
    connection->replies[0] =
        QList<PGStatementResult>{result(6, {{null, null, null, null, null, null}})};
    const Catalog catalog = runTask(loadWith(connection), std::chrono::seconds(10), "load");
    EXPECT_EQ(catalog.serverVersion, 0);
    // The trailing blank is expected: the name is the product followed by the version text, and
    // that text is empty here.
    EXPECT_EQ(catalog.serverName, QStringLiteral("SQL Server "));
    EXPECT_EQ(catalog.searchPath, QStringList{QStringLiteral("dbo")});
    // With no database collation every column collation is kept.
    const QList<CatalogColumn>& customerColumns =
        catalog.columns[SQLiteNames::tableOID(QStringLiteral("dbo"), QStringLiteral("customers"))];
    // This is the same phone column that reports no collation in the full fixture test; with a
    // NULL database collation there is nothing for it to match.
    EXPECT_EQ(customerColumns[4].collation, QStringLiteral("SQL_Latin1_General_CP1_CI_AS"));
}

// The number and the name treat a version differently. 10.50.6000.34 gives 10 * 10000 + 50 * 100 =
// 105000, and text that is no number, such as abc, gives 0. The name keeps at most three parts of
// the text as they stand, even abc, and adds a year for majors 15 and 16 but none for 10. Editions
// 5, 8 and 9 change the product name and show no year.
TEST(MSSQLCatalogLoader, VersionsAndDisplayNames) {
    struct Row {
        const char* version;
        int edition;
        qint64 number;
        const char* name;
    } rows[] = {
        {"16.0.4135.4", 3, 160000, "SQL Server 2022 16.0.4135"},
        {"15.0.2000.5", 2, 150000, "SQL Server 2019 15.0.2000"},
        {"", 3, 0, "SQL Server "},
        {"16", 3, 160000, "SQL Server 2022 16"},
        {"abc", 3, 0, "SQL Server abc"},
        {"10.50.6000.34", 3, 105000, "SQL Server 10.50.6000"},
        {"12.0.2000.8", 5, 120000, "Azure SQL Database 12.0.2000"},
        {"16.0.1", 8, 160000, "Azure SQL Managed Instance 16.0.1"},
        {"", 9, 0, "Azure SQL Edge "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.version);
        EXPECT_EQ(Loader::serverVersionNumber(QString::fromUtf8(row.version)), row.number);
        EXPECT_EQ(Loader::serverDisplayName(QString::fromUtf8(row.version), row.edition),
                  QString::fromUtf8(row.name));
    }
}

// Lengths are in bytes, so nvarchar of 100 reads as 50, nchar of 1 rounds down to 0, and -1
// becomes max. Default sizes are left out: scale 7 for datetime2 and time, precision 53 for float.
// Names are matched by exact case, so VARCHAR passes through without its length, and timestamp is
// shown as rowversion.
TEST(MSSQLCatalogLoader, TypeTexts) {
    struct Row {
        const char* name;
        int length, precision, scale;
        const char* text;
    } rows[] = {
        {"nvarchar", 100, 0, 0, "nvarchar(50)"},
        {"varbinary", -1, 0, 0, "varbinary(max)"},
        {"decimal", 9, 18, 2, "decimal(18, 2)"},
        {"datetime2", 8, 27, 7, "datetime2"},
        {"datetime2", 6, 19, 0, "datetime2(0)"},
        {"float", 4, 24, 0, "float(24)"},
        {"float", 8, 53, 0, "float"},
        {"int", 4, 10, 0, "int"},
        {"nchar", 1, 0, 0, "nchar(0)"},
        {"char", 0, 0, 0, "char(0)"},
        {"VARCHAR", 10, 0, 0, "VARCHAR"},
        {"timestamp", 8, 0, 0, "rowversion"},
        {"nvarchar", -1, 0, 0, "nvarchar(max)"},
        {"time", 5, 16, 7, "time"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(
            Loader::typeText(QString::fromUtf8(row.name), row.length, row.precision, row.scale),
            QString::fromUtf8(row.text));
    }
}

// Several names can share one id. Names that are not recognised fall to 17 with category U, and
// that includes Int, since the match is case-sensitive.
TEST(MSSQLCatalogLoader, TypeIDsAndCategories) {
    struct Row {
        const char* name;
        OID oid;
        char category;
    } rows[] = {
        {"bit", 16, 'B'},       {"tinyint", 21, 'N'},
        {"bigint", 20, 'N'},    {"money", 1700, 'N'},
        {"real", 700, 'N'},     {"datetimeoffset", 1184, 'D'},
        {"nchar", 1043, 'S'},   {"sql_variant", 25, 'S'},
        {"json", 114, 'S'},     {"uniqueidentifier", 2950, 'U'},
        {"xml", 142, 'U'},      {"sysname", 17, 'U'},
        {"geography", 17, 'U'}, {"Int", 17, 'U'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Loader::typeOID(QString::fromUtf8(row.name)), row.oid);
        // The category is taken from the id in the table, not from the call above, so a wrong id
        // does not also fail this check.
        EXPECT_EQ(Loader::typeCategory(row.oid), QChar::fromLatin1(row.category));
    }
}

// An outer pair is removed only if its first parenthesis is not closed before the end, and this
// repeats while it holds. So ((0)) loses two pairs, ((1)+(2)) loses one, and (x) AND (y) loses
// none because x closes early. Parentheses inside quotes do not count, as 'a)b' shows. Outer
// blanks are trimmed at the start but not between rounds, so ( (a) ) stops at a text that begins
// with a blank. Unbalanced input still loses its outermost characters: ((a) becomes (a.
TEST(MSSQLCatalogLoader, UnwrappingParentheses) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"((0))", "0"},
        {"(getdate())", "getdate()"},
        {" ((N'a')) ", "N'a'"},
        {"([qty]>(0))", "[qty]>(0)"},
        {"((1)+(2))", "(1)+(2)"},
        {"(x) AND (y)", "(x) AND (y)"},
        {"('a)b')", "'a)b'"},
        {"( (a) )", " (a) "},
        {"", ""},
        {"(", "("},
        {")", ")"},
        {"()", ""},
        {"((a)", "(a"},
        {"('unterminated)", "'unterminated"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(Loader::unwrapParentheses(QString::fromUtf8(row.in)), QString::fromUtf8(row.out));
    }
    // The dbo schema is left out of a type's name, but only when spelled in lower case; DBO counts
    // as another schema and stays as a prefix.
    EXPECT_EQ(Loader::userTypeName(QStringLiteral("dbo"), QStringLiteral("Phone")),
              QStringLiteral("Phone"));
    EXPECT_EQ(Loader::userTypeName(QStringLiteral("DBO"), QStringLiteral("Phone")),
              QStringLiteral("DBO.Phone"));
}
