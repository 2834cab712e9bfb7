/*
 * Feeds hand-written result sets to CatalogLoader and checks the catalog, the SQL text or the
 * error that comes out. A ScriptedConnection plays back queued replies and keeps what was sent, so
 * a test can also count the runs. The overview tests go through load(), while the detail tests
 * hand six results straight to applyDetails, which fills a catalog made beforehand. The retry
 * tests at the end queue or throw server errors and count how often the work was started. Replies
 * are read by position, so the order of results in a reply and of cells in a row matters in every
 * test here.
 */
#include "VeltoCore/catalog/CatalogLoader.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/catalog/tests/ScriptedConnection.h"

#include "testsupport/RunTask.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Holds the place of a kind of detail the test has no rows for: applyDetails wants all six
// results, in order, even when five of them have nothing to say.
PGStatementResult empty(int columns) {
    return result(columns, {});
}

// An overview reply: facts, schemas, relations (12 cells), types, routines, extensions.
QList<PGStatementResult> overview(const QList<QList<Cell>>& relations) {
    // Types and routines hold two rows each, of which the second is there to be left out: 901 with
    // the letter b and 951 with the letter ?. The tests therefore expect one type and one
    // function. The relations are the part that varies from test to test.
    return {result(3, {{QStringLiteral("150004"), QStringLiteral("alice"),
                        QStringLiteral("[\"public\"]")}}),
            result(4, {{QStringLiteral("2200"), QStringLiteral("public"), null,
                        QStringLiteral("pg_database_owner")}}),
            result(12, relations),
            result(6, {{QStringLiteral("900"), QStringLiteral("public"), QStringLiteral("mood"),
                        QStringLiteral("e"), QStringLiteral("[\"sad\",\"ok\"]"), null},
                       {QStringLiteral("901"), QStringLiteral("public"), QStringLiteral("odd"),
                        QStringLiteral("b"), null, null}}),
            result(7, {{QStringLiteral("950"), QStringLiteral("public"), QStringLiteral("f"),
                        QStringLiteral("a integer"), QStringLiteral("integer"), QStringLiteral("f"),
                        QStringLiteral("sql")},
                       {QStringLiteral("951"), QStringLiteral("public"), QStringLiteral("g"),
                        QString(), QString(), QStringLiteral("?"), QStringLiteral("sql")}}),
            result(3, {{QStringLiteral("plpgsql"), QStringLiteral("1.0"),
                        QStringLiteral("pg_catalog")}})};
}

// Fills in the cells that the estimate tests don't care about. The arguments are not in cell
// order: pages is given right after tuples but goes into the last cell, behind the parent. A null
// parent means the relation hangs under no other.
QList<Cell> relationRow(const char* oid, const char* name, const char* kind, Cell tuples,
                        Cell pages, Cell parent = null, const char* partition = "f") {
    // Schema 2200, public, is the one schema row of overview(), so each relation built here
    // belongs to a schema the reply also lists.
    return {QString::fromLatin1(oid),
            QStringLiteral("2200"),
            QStringLiteral("public"),
            QString::fromLatin1(name),
            QString::fromLatin1(kind),
            tuples,
            null,
            QStringLiteral("alice"),
            QString::fromLatin1(partition),
            parent,
            QStringLiteral("f"),
            pages};
}

// Runs one overview against a fresh connection with a single queued reply. The reply is either a
// list of results or an error from serverError; an error leaves through runTask as an exception,
// which the callers catch.
Catalog load(ScriptedConnection::Reply reply) {
    auto connection = std::make_shared<ScriptedConnection>();
    connection->replies.push_back(std::move(reply));
    return runTask(CatalogLoader::load(connection), std::chrono::seconds(5), "load");
}

} // namespace

// The batch is read back as six results by position, so its shape is pinned down: a blank line
// stands between statements and none after the last. Six statements thus give five separators.
TEST(CatalogLoader, OverviewBatchShape) {
    const QString sql = CatalogLoader::overviewSQL();
    EXPECT_TRUE(sql.startsWith(QStringLiteral(
        "SELECT current_setting('server_version_num')::int, current_user, "
        "array_to_json(current_schemas(false))::text;\n\nSELECT n.oid, n.nspname,")));
    EXPECT_TRUE(sql.endsWith(QStringLiteral("ORDER BY e.extname;")));
    EXPECT_EQ(sql.count(QStringLiteral(";\n\n")), 5);
    // The backslashes matter: a bare underscore in LIKE matches any one character, so without them
    // the pattern would also drop schemas that merely resemble the temporary ones.
    EXPECT_TRUE(sql.contains(QStringLiteral("n.nspname NOT LIKE 'pg\\_temp\\_%'")));
    // The details end in one newline instead of a blank line, so the last statement adds no
    // separator and the count is again five for six statements.
    const QString details = CatalogLoader::detailsSQL(150000);
    EXPECT_TRUE(details.endsWith(QStringLiteral("'{}'));\n")));
    EXPECT_EQ(details.count(QStringLiteral(";\n\n")), 5);
}

// The column pg_trigger.tgparentid exists from PostgreSQL 13 on. A statement that named it on
// version 12 would fail, so the condition depends on the version number passed in; on 12 the two
// blanks in the expected text mark the place where it is left out.
TEST(CatalogLoader, TriggerStatementByServerVersion) {
    EXPECT_TRUE(CatalogLoader::detailsSQL(120000).contains(
        QStringLiteral("WHERE NOT t.tgisinternal  AND n.nspname <> 'pg_toast'")));
    EXPECT_TRUE(CatalogLoader::detailsSQL(130000).contains(QStringLiteral(
        "WHERE NOT t.tgisinternal AND t.tgparentid = 0 AND n.nspname <> 'pg_toast'")));
}

// The CASE has no ELSE, so a locked relation gives NULL instead of a size. This matters because
// pg_relation_size takes a lock on the relation itself and would wait behind an exclusive one.
TEST(CatalogLoader, UnlessLocked) {
    const QString sql = CatalogLoader::unlessLockedSQL(
        QStringLiteral("s.relid"), QStringLiteral("pg_relation_size(s.indexrelid)"));
    // The coalesce is needed because array_agg over no rows gives NULL, and a comparison with ALL
    // of NULL is NULL too: with no locks at all, each size would come back empty.
    EXPECT_TRUE(sql.startsWith(QStringLiteral(
        "CASE WHEN s.relid <> ALL (coalesce((SELECT array_agg(l.relation) FROM pg_locks l")));
    EXPECT_TRUE(sql.endsWith(QStringLiteral(") THEN pg_relation_size(s.indexrelid) END")));
}

// A row count is an estimate that may be unknown, and unknown must stay apart from zero. The
// relations cover plain tables, kinds without an estimate, partitioned tables that add up their
// partitions, and a kind letter the loader doesn't know.
TEST(CatalogLoader, EstimatesAndSkippedRows) {
    const Catalog catalog = load(overview({
        relationRow("10", "never_analysed", "r", QStringLiteral("-1"), QStringLiteral("0")),
        relationRow("11", "zero_no_pages", "r", QStringLiteral("0"), QStringLiteral("0")),
        relationRow("12", "analysed_empty", "r", QStringLiteral("0"), QStringLiteral("3")),
        relationRow("13", "big", "r", QStringLiteral("1234"), QStringLiteral("9")),
        relationRow("14", "v", "v", QStringLiteral("100"), QStringLiteral("1")),
        relationRow("15", "seq", "S", QStringLiteral("1"), QStringLiteral("1")),
        relationRow("16", "odd", "x", QStringLiteral("1"), QStringLiteral("1")),
        relationRow("20", "measure", "p", QStringLiteral("-1"), QStringLiteral("0")),
        relationRow("21", "m1", "r", QStringLiteral("10"), QStringLiteral("1"),
                    QStringLiteral("20"), "t"),
        relationRow("22", "m2", "r", QStringLiteral("5"), QStringLiteral("1"), QStringLiteral("20"),
                    "t"),
        relationRow("23", "m3", "r", QStringLiteral("-1"), QStringLiteral("0"),
                    QStringLiteral("20"), "t"),
        relationRow("30", "lonely", "p", QStringLiteral("-1"), QStringLiteral("0")),
        relationRow("31", "no_pages_cell", "r", QStringLiteral("0"), null),
        // A partition that is itself partitioned: its own sum reaches the top.
        relationRow("40", "top", "p", QStringLiteral("-1"), QStringLiteral("0")),
        relationRow("41", "middle", "p", QStringLiteral("0"), QStringLiteral("0"),
                    QStringLiteral("40"), "t"),
        relationRow("42", "leaf_a", "r", QStringLiteral("7"), QStringLiteral("1"),
                    QStringLiteral("41"), "t"),
        relationRow("43", "leaf_b", "r", QStringLiteral("8"), QStringLiteral("1"),
                    QStringLiteral("41"), "t"),
        relationRow("44", "leaf_c", "r", QStringLiteral("100"), QStringLiteral("1"),
                    QStringLiteral("40"), "t"),
    }));
    // These facts come from the single row of the first result; the search path arrives there as a
    // JSON array in text form.
    EXPECT_EQ(catalog.serverVersion, 150004);
    EXPECT_EQ(catalog.currentUser, u"alice");
    EXPECT_EQ(catalog.searchPath, QStringList{QStringLiteral("public")});
    EXPECT_EQ(catalog.engine, DatabaseEngine::postgres);
    // An overview alone leaves this flag false; applyDetails is what sets it.
    EXPECT_FALSE(catalog.detailsLoaded);
    EXPECT_FALSE(catalog.relations.contains(16)) << "an unknown kind letter skips the row";
    // Zero tuples count as a known zero when there are pages (12) and as unknown when there are
    // none (11) or the pages cell is NULL (31). Views and sequences get no estimate whatever their
    // cells say. Relation 20 sums 10 + 5 = 15, and its unanalysed partition 23 adds nothing.
    // Relation 30 has no partitions and gives 0. Relation 41 sums 7 + 8 = 15, which with the 100
    // of 44 makes 115 for relation 40.
    const struct {
        OID oid;
        std::optional<qint64> estimate;
    } expected[] = {{10, {}}, {11, {}}, {12, 0},  {13, 1234}, {14, {}}, {15, {}},  {20, 15},
                    {21, 10}, {22, 5},  {23, {}}, {30, 0},    {31, {}}, {40, 115}, {41, 15}};
    for (const auto& row : expected) {
        SCOPED_TRACE(row.oid);
        // The check must come before the lookup: reading a missing key of a const catalog gives a
        // default relation, whose lack of an estimate would pass for the expected answer in rows
        // such as 10 or 14.
        ASSERT_TRUE(catalog.relations.contains(row.oid));
        EXPECT_EQ(catalog.relations[row.oid].estimatedRows, row.estimate);
    }
    EXPECT_TRUE(catalog.relations[21].isPartition);
    EXPECT_EQ(catalog.relations[21].parentOID, 20u);
    EXPECT_EQ(catalog.relations[21].dialect, SQLDialect::postgres);
    // Two type rows went in. The one with the letter b is left out, and the same holds below for
    // the routine with the letter ?.
    ASSERT_EQ(catalog.types.size(), 1);
    EXPECT_EQ(catalog.types[0].enumLabels, (QStringList{"sad", "ok"}));
    ASSERT_EQ(catalog.functions.size(), 1);
    EXPECT_EQ(catalog.functions[0].arguments, u"a integer");
    ASSERT_EQ(catalog.extensions.size(), 1);
    ASSERT_EQ(catalog.schemas.size(), 1);
    // The comment cell was NULL, which has to stay no comment and not become an empty one.
    EXPECT_FALSE(catalog.schemas[0].comment);
}

// Results are told apart by their place alone, so a reply of the wrong length can't be read in
// part. It ends in an error of kind internal with a text meant for the user.
TEST(CatalogLoader, ReplyWithoutSixResultsIsInternal) {
    auto reply = overview({});
    // Drops the extensions, which leaves five well-formed results: the count is the sole thing
    // wrong with this reply.
    reply.removeLast();
    try {
        load(reply);
        FAIL() << "expected an error";
    } catch (const PGError& error) {
        EXPECT_EQ(error.kind, PGError::Kind::internal);
        EXPECT_EQ(error.message, QStringLiteral("Couldn’t read the database’s structure: the "
                                                "server’s reply wasn’t what Velto expected."));
    }
}

// When the server itself refuses, its SQLSTATE and message reach the caller as they are and are
// not replaced by the general text of the test above.
TEST(CatalogLoader, ServerErrorsOfTheOverviewPassUnchanged) {
    try {
        load(serverError("42501", "permission denied for table pg_class"));
        FAIL() << "expected an error";
    } catch (const PGError& error) {
        EXPECT_EQ(error.sqlState, QStringLiteral("42501"));
        EXPECT_EQ(error.message, QStringLiteral("permission denied for table pg_class"));
    }
}

// One reply with a row for nearly each letter and odd cell a kind of detail can have. The six
// results are, in order, columns, constraints, indexes, policies, triggers and the OIDs of locked
// relations. The rows pack several cases together and need not be something a server would really
// send, such as column 3, which is both an identity and a generated column.
TEST(CatalogLoader, ApplyDetailsReadsEveryKind) {
    // The catalog holds no relation 10. Details are filed under the OID in their own rows, so they
    // don't need the relation to be there.
    Catalog catalog(150000, {}, {});
    const QList<PGStatementResult> details{
        result(12,
               {{"10", "1", "id", "23", "-1", "integer", "N", "t", null, "d", QString(), null},
                {"10", "2", "x", "999", "-1", "odd", QString(), "f", "0", QString(), "s", "note"},
                {"10", "3", "y", "25", null, "text", null, "f", null, "a", "v", null}}),
        result(9, {{"100", "10", "t_pkey", "p", "[1]", null, null, "PRIMARY KEY (id)", null},
                   {"101", "10", "t_fk", "f", "[2]", "11", "[1]", "FOREIGN KEY …", "77"},
                   {"102", "10", "t_odd", "z", "[1]", null, null, "", null},
                   {"103", "10", "t_bad", "c", "[1, \"x\"]", null, "[70000]", null, null}}),
        result(10, {{"200", "10", "t_pkey", "t", "t", "t", "btree", "CREATE UNIQUE INDEX …", "[1]",
                     null},
                    {"201", "10", "t_expr", "f", "f", "f", "gin", null, "[0, 2]", "x > 0"}}),
        result(8, {{"300", "10", "p_r", "r", "t", "[\"PUBLIC\",\"bob\"]", "true", null},
                   {"301", "10", "p_null", null, "f", null, null, "x"},
                   {"302", "10", "p_odd", "q", "t", "[]", null, null},
                   {"303", "10", "p_all", "*", "t", "[]", null, null},
                   {"304", "10", "p_w", "w", "t", "[]", null, null},
                   {"305", "10", "p_d", "d", "t", "[]", null, null},
                   {"306", "10", "p_a", "a", "t", "[]", null, null}}),
        result(7, {{"400", "10", "t_d", "D", "CREATE TRIGGER …", "public.f", "950"},
                   {"401", "10", "t_r", "R", "", "public.f", "950"},
                   {"402", "10", "t_a", "A", "", "public.f", "950"},
                   {"403", "10", "t_o", "O", "", "public.f", "950"},
                   {"404", "10", "t_n", null, "", "public.f", "950"}}),
        result(1, {{"10"}, {"12"}}),
    };
    CatalogLoader::applyDetails(details, catalog);
    EXPECT_TRUE(catalog.detailsLoaded);
    EXPECT_EQ(catalog.lockedRelations, (QSet<OID>{10, 12}));

    const auto& columns = catalog.columns[10];
    // On a catalog that is not const, looking up a missing relation gives an empty list, so the
    // size has to be asserted before the elements are read. The same goes for the constraints and
    // indexes below.
    ASSERT_EQ(columns.size(), 3);
    EXPECT_EQ(columns[0].identity, ColumnIdentity::byDefault);
    EXPECT_FALSE(columns[0].generated);
    EXPECT_TRUE(columns[0].isNotNull);
    EXPECT_EQ(columns[1].typeCategory, u'X') << "an empty category cell reads as X";
    EXPECT_FALSE(columns[1].identity) << "an empty identity letter means no identity";
    EXPECT_EQ(columns[1].generated, ColumnGeneration::stored);
    EXPECT_EQ(columns[1].defaultExpression, QStringLiteral("0"));
    EXPECT_EQ(columns[1].comment, QStringLiteral("note"));
    // A NULL modifier cell reads as -1, PostgreSQL's own value for a type without a modifier, so
    // it can't be mistaken for a length or precision.
    EXPECT_EQ(columns[2].typeModifier, -1);
    EXPECT_EQ(columns[2].typeCategory, u'X');
    // The identity letters are a for ALWAYS and d for BY DEFAULT; the generation letters are s for
    // stored and v for virtual.
    EXPECT_EQ(columns[2].identity, ColumnIdentity::always);
    EXPECT_EQ(columns[2].generated, ColumnGeneration::virtual_);
    EXPECT_FALSE(columns[2].collation);

    const auto& constraints = catalog.constraints[10];
    ASSERT_EQ(constraints.size(), 3) << "an unknown kind letter skips the row";
    // Row 102 with the letter z is gone, so position 2 here is t_bad, row 103, and not t_odd.
    EXPECT_EQ(constraints[0].columns, QList<qint16>{1});
    EXPECT_FALSE(constraints[0].referencedRelationOID);
    EXPECT_EQ(constraints[1].referencedRelationOID, 11u);
    EXPECT_EQ(constraints[1].referencedColumns, QList<qint16>{1});
    EXPECT_EQ(constraints[1].parentOID, 77u);
    EXPECT_TRUE(constraints[2].columns.isEmpty()) << "a non-integer element empties the list";
    // 70000 doesn't fit a qint16, whose largest value is 32767. The list is emptied instead of
    // holding a wrapped number that might name another column.
    EXPECT_TRUE(constraints[2].referencedColumns.isEmpty()) << "out of the 16-bit range";
    EXPECT_TRUE(constraints[2].definition.isEmpty());

    const auto& indexes = catalog.indexes[10];
    ASSERT_EQ(indexes.size(), 2);
    EXPECT_TRUE(indexes[0].isUnique && indexes[0].isPrimary && indexes[0].isValid);
    // The 0 marks an expression in place of a column. It keeps its position, because the key
    // lookup relies on seeing it to rule such an index out.
    EXPECT_EQ(indexes[1].columns, (QList<qint16>{0, 2}));
    EXPECT_EQ(indexes[1].predicate, QStringLiteral("x > 0"));
    EXPECT_TRUE(indexes[1].definition.isEmpty());

    QStringList commands;
    for (const auto& policy : catalog.policies[10]) {
        commands.append(policy.command);
    }
    // Policies treat odd letters differently from constraints: a NULL letter and the unknown q
    // both read as ALL, and the row stays. The order is that of the rows, from 300 to 306.
    EXPECT_EQ(commands, (QStringList{"SELECT", "ALL", "ALL", "ALL", "UPDATE", "DELETE", "INSERT"}));
    EXPECT_EQ(catalog.policies[10][0].roles, (QStringList{"PUBLIC", "bob"}));
    EXPECT_FALSE(catalog.policies[10][1].permissive);
    EXPECT_EQ(catalog.policies[10][1].withCheck, QStringLiteral("x"));

    QList<bool> enabled;
    for (const auto& trigger : catalog.triggers[10]) {
        enabled.append(trigger.isEnabled);
    }
    // The letter D alone turns a trigger off. R and A are further states in which it can fire, and
    // a NULL cell counts as enabled.
    EXPECT_EQ(enabled, (QList<bool>{false, true, true, true, true}));
}

// Column lists arrive as JSON text. Anything that is not a JSON array of 16-bit integers empties
// the whole list, not just the bad element, so that a key never appears to have fewer columns than
// it does.
TEST(CatalogLoader, ColumnNumberCells) {
    const struct {
        const char* name;
        Cell cell;
        // An empty list stands for three things alike: no columns, a NULL cell and a cell that
        // can't be read. The result doesn't tell them apart.
        QList<qint16> expected;
    } rows[] = {
        {"one", QStringLiteral("[1]"), {1}},
        {"as array_to_json prints them", QStringLiteral("[1,2,3]"), {1, 2, 3}},
        {"blanks between", QStringLiteral("[ 1 , 2 ]"), {1, 2}},
        {"other JSON blanks", QStringLiteral("[\t1,\n2]"), {1, 2}},
        {"empty", QStringLiteral("[]"), {}},
        {"the 16-bit ends", QStringLiteral("[-32768,32767]"), {-32768, 32767}},
        {"minus zero", QStringLiteral("[-0]"), {0}},
        {"one past the end", QStringLiteral("[32768]"), {}},
        {"six digits", QStringLiteral("[123456]"), {}},
        {"a leading zero is no JSON", QStringLiteral("[01]"), {}},
        {"a trailing comma", QStringLiteral("[1,]"), {}},
        {"a fraction", QStringLiteral("[1.0]"), {}},
        {"an exponent", QStringLiteral("[1e2]"), {}},
        {"a string", QStringLiteral("[\"1\"]"), {}},
        {"no array", QStringLiteral("1"), {}},
        {"unclosed", QStringLiteral("[1,2"), {}},
        {"NULL", null, {}},
    };
    QList<QList<Cell>> indexRows;
    for (const auto& row : rows) {
        // Each case becomes an index of relation 10, with OIDs from 200 to 216 for the 17 cases,
        // so one call reads them all and position i in the result answers to rows[i].
        indexRows.append({QString::number(200 + indexRows.size()), QStringLiteral("10"),
                          QString::fromLatin1(row.name), QStringLiteral("f"), QStringLiteral("f"),
                          QStringLiteral("t"), QStringLiteral("btree"), QString(), row.cell, null});
    }
    Catalog catalog(150000, {}, {});
    CatalogLoader::applyDetails(
        {empty(12), empty(9), result(10, indexRows), empty(8), empty(7), empty(1)}, catalog);
    const auto& indexes = catalog.indexes[10];
    // Equal sizes show that an unreadable cell costs an index its columns but not its place in the
    // list. The loop below relies on that when it pairs the two by position.
    ASSERT_EQ(indexes.size(), qsizetype(std::size(rows)));
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(indexes[i].columns, rows[i].expected);
    }
}

TEST(CatalogLoader, BigDetailsKeepEachRelationsRowsInOrder) {
    // Far more rows than one thread reads at a time: relation 2's rows run on over the reads'
    // seams, relation 1 comes back after all the others, relation 3 has only rows left out.
    QList<QList<Cell>> columnRows, constraintRows;
    // Rows go in exactly in the order of the calls, and that order is what the loops below arrange
    // on purpose.
    auto column = [&columnRows](int relation, int number) {
        columnRows.append({QString::number(relation), QString::number(number),
                           QStringLiteral("c%1").arg(number), QStringLiteral("23"),
                           QStringLiteral("-1"), QStringLiteral("integer"), QStringLiteral("N"),
                           QStringLiteral("f"), null, QString(), QString(), null});
    };
    // Relation 1 is split in two: columns 1 to 100 come before the 30000 rows of relation 2, and
    // 101 to 150 after them. Its list of 150 comes out right if the later rows are appended to the
    // earlier ones and neither replace nor precede them.
    for (int number = 1; number <= 100; ++number) {
        column(1, number);
    }
    for (int number = 1; number <= 30000; ++number) {
        column(2, number);
    }
    for (int number = 101; number <= 150; ++number) {
        column(1, number);
    }
    for (int i = 0; i < 20000; ++i) {
        // Even rows are good checks on relation 4, odd rows have the unknown letter z and belong
        // to relation 3. Of the 20000 rows 10000 stay, from k0 to k19998, with a row left out
        // after each one.
        const bool known = i % 2 == 0;
        constraintRows.append(
            {QString::number(1000 + i), QString::number(known ? 4 : 3),
             QStringLiteral("k%1").arg(i), known ? QStringLiteral("c") : QStringLiteral("z"),
             QStringLiteral("[1]"), null, null, QStringLiteral("CHECK (true)"), null});
    }
    Catalog catalog(150000, {}, {});
    CatalogLoader::applyDetails({result(12, columnRows), result(9, constraintRows), empty(10),
                                 empty(8), empty(7), empty(1)},
                                catalog);
    ASSERT_EQ(catalog.columns.size(), 2);
    for (const auto& [relation, count] : {std::pair{1u, 150}, std::pair{2u, 30000}}) {
        SCOPED_TRACE(relation);
        const auto& list = catalog.columns[relation];
        ASSERT_EQ(list.size(), count);
        for (qsizetype i = 0; i < list.size(); ++i) {
            // One test with a single FAIL, which also leaves the function, keeps a misplaced block
            // from printing thousands of failures. Column numbers start at 1 and positions at 0,
            // hence the i + 1.
            if (list[i].number != i + 1 || list[i].relationOID != relation ||
                list[i].name != QStringLiteral("c%1").arg(i + 1)) {
                FAIL() << "column " << i << " of relation " << relation << " is out of place";
            }
        }
    }
    // A relation gets an entry once a row of it is kept. Making the list before looking at the
    // letter would leave an empty entry here.
    EXPECT_FALSE(catalog.constraints.contains(3)) << "a relation whose rows all were left out";
    ASSERT_EQ(catalog.constraints[4].size(), 10000);
    EXPECT_EQ(catalog.constraints[4].front().name, QStringLiteral("k0"));
    EXPECT_EQ(catalog.constraints[4].back().name, QStringLiteral("k19998"));
}

// A reply one result short throws instead of being read as far as it goes, and the flag stays
// false, so the catalog doesn't pass for one with its details loaded.
TEST(CatalogLoader, DetailsWithFiveResultsLeaveTheCatalogAlone) {
    Catalog catalog(150000, {}, {});
    const QList<PGStatementResult> five{empty(12), empty(9), empty(10), empty(8), empty(7)};
    EXPECT_THROW(CatalogLoader::applyDetails(five, catalog), PGError);
    EXPECT_FALSE(catalog.detailsLoaded);
    EXPECT_TRUE(catalog.columns.isEmpty());
}

// SQLSTATE 55P03 is enough by itself, while XX000 covers internal errors of many sorts and counts
// just with one of two known texts. Those texts typically come up when an object is dropped while
// a query is still looking at it, so a new run can succeed. The match respects case, and the right
// text under another state, or under none, doesn't count.
TEST(CatalogLoader, TransientErrors) {
    const struct {
        const char* name;
        // An exception_ptr can hold an exception of any type. The last row uses this: a
        // runtime_error isn't transient even though its text is a transient SQLSTATE.
        std::exception_ptr error;
        bool transient;
    } rows[] = {
        {"lock not available", serverError("55P03", "could not obtain lock"), true},
        {"cache lookup", serverError("XX000", "cache lookup failed for relation 123"), true},
        {"open relation", serverError("XX000", "could not open relation with OID 5"), true},
        {"other internal", serverError("XX000", "something else"), false},
        {"case differs", serverError("XX000", "Cache lookup failed"), false},
        {"syntax", serverError("42601", "cache lookup failed"), false},
        {"no sqlstate",
         std::make_exception_ptr(PGError(PGError::Kind::server, "cache lookup failed")), false},
        {"not a PGError", std::make_exception_ptr(std::runtime_error("55P03")), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CatalogLoader::isTransientError(row.error), row.transient);
    }
}

// Two connections: one that never recovers, to count the runs and the waits, and one that recovers
// on the second run, to see that its good reply is returned.
TEST(CatalogLoader, DetailsRetryTransientErrorsThreeTimes) {
    auto connection = std::make_shared<ScriptedConnection>();
    for (int i = 0; i < 4; ++i) {
        connection->replies.push_back(serverError("XX000", "cache lookup failed for type 1"));
    }
    // The elapsed time is checked from below alone, at 50 + 100 + 150 = 300 ms. An upper bound
    // would depend on how busy the machine is.
    QElapsedTimer clock;
    clock.start();
    EXPECT_THROW(runTask(CatalogLoader::fetchDetails(connection, 150000), std::chrono::seconds(5),
                         "details"),
                 PGError);
    EXPECT_EQ(connection->sent.size(), 4) << "one run and three retries";
    EXPECT_GE(clock.elapsed(), 300) << "waits of 50, 100 and 150 ms";

    auto recovering = std::make_shared<ScriptedConnection>();
    recovering->replies.push_back(serverError("55P03", "lock not available"));
    recovering->replies.push_back(
        QList<PGStatementResult>{empty(12), empty(9), empty(10), empty(8), empty(7), empty(1)});
    const auto results = runTask(CatalogLoader::fetchDetails(recovering, 150000),
                                 std::chrono::seconds(5), "details");
    EXPECT_EQ(results.size(), 6);
    // Sending stops with the first good reply: one failed run and one that worked.
    EXPECT_EQ(recovering->sent.size(), 2);
}

TEST(CatalogLoader, OtherDetailErrorsFailAtOnce) {
    auto connection = std::make_shared<ScriptedConnection>();
    connection->replies.push_back(serverError("XX000", "unexpected"));
    // This second reply should stay unused. It is queued so that a mistaken retry would have
    // something to take and would show as a second send.
    connection->replies.push_back(QList<PGStatementResult>{});
    EXPECT_THROW(runTask(CatalogLoader::fetchDetails(connection, 150000), std::chrono::seconds(5),
                         "details"),
                 PGError);
    EXPECT_EQ(connection->sent.size(), 1);
}

// The cells are name, arguments, result, kind letter and number of overloads. Odd values fall back
// to a default and the row stays: a NULL or unknown letter gives a plain function, and a count
// that is NULL or no number gives 1. A sign is accepted, so +3 reads as 3.
TEST(CatalogLoader, BuiltinRows) {
    auto connection = std::make_shared<ScriptedConnection>();
    connection->replies.push_back(
        QList<PGStatementResult>{result(5, {{"abs", "integer", "integer", "f", "6"},
                                            {"count", "", "bigint", "a", "2"},
                                            {"rank", "", "bigint", "w", null},
                                            {"odd", "", "", null, "x"},
                                            {"weird", "", "", "p", "+3"}})});
    const auto functions =
        runTask(CatalogLoader::builtins(connection), std::chrono::seconds(5), "builtins");
    ASSERT_EQ(functions.size(), 5);
    EXPECT_EQ(functions[0].overloads, 6);
    EXPECT_EQ(functions[1].kind, BuiltinFunction::Kind::aggregate);
    EXPECT_EQ(functions[2].kind, BuiltinFunction::Kind::window);
    EXPECT_EQ(functions[2].overloads, 1);
    EXPECT_EQ(functions[3].kind, BuiltinFunction::Kind::function);
    EXPECT_EQ(functions[3].overloads, 1);
    EXPECT_EQ(functions[4].kind, BuiltinFunction::Kind::function);
    EXPECT_EQ(functions[4].overloads, 3);
    // This query goes out as a single statement without a closing semicolon, unlike the two
    // batches.
    EXPECT_FALSE(connection->sent[0].endsWith(u';'));
}

namespace {

// Fails on its first runs and then returns the number of the run that worked. The counter is
// shared because each retry starts a new coroutine, and it is passed by value so that the
// coroutine's frame keeps it alive.
QCoro::Task<int> flaky(std::shared_ptr<int> runs, int failures) {
    // Counts before it may throw, so failed runs are included in the number.
    ++*runs;
    if (*runs <= failures) {
        std::rethrow_exception(serverError("55P03", "lock not available"));
    }
    co_return *runs;
}

} // namespace

// The retry takes a function that makes a task, not a task, since a coroutine can't be run a
// second time. With 3 failures, runs 1 to 3 throw and run 4 returns 4. With 4 failures the fourth
// run uses up the last try, its error goes to the caller, and the counter at 4 shows that no fifth
// run began.
TEST(CatalogLoader, WithTransientRetryGivesTheFirstSuccess) {
    auto runs = std::make_shared<int>(0);
    EXPECT_EQ(runTask(CatalogLoader::withTransientRetry([runs] { return flaky(runs, 3); }),
                      std::chrono::seconds(5), "retry"),
              4);
    auto more = std::make_shared<int>(0);
    EXPECT_THROW(runTask(CatalogLoader::withTransientRetry([more] { return flaky(more, 4); }),
                         std::chrono::seconds(5), "retry"),
                 PGError);
    EXPECT_EQ(*more, 4);
}
