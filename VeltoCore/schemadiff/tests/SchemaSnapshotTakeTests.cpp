// Taking a snapshot from scripted replies: the batch text, how each reply is read, and the
// failures. The live server's side is in SchemaSnapshotLiveTests.cpp.

#include "VeltoCore/schemadiff/SchemaSnapshot.h"

#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "VeltoCore/catalog/tests/ScriptedConnection.h"
#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using Snap = SchemaSnapshot;

namespace {

// Gives one reply for each statement of the batch, every one with a single column and no rows. The
// default of 12 is the count the reader accepts; other counts serve the tests of the count check.
QList<PGStatementResult> emptyReplies(int count = 12) {
    QList<PGStatementResult> replies;
    for (int i = 0; i < count; ++i) {
        replies.append(result(1, {}));
    }
    return replies;
}

// Version, database and time are fixed here, so what a test sees depends on its replies alone. A
// PGError from the reader passes straight through to the caller.
Snap fromReplies(const QList<PGStatementResult>& replies) {
    return Snap::fromReplies(replies, 150004, u"shop"_qs,
                             QDateTime::fromSecsSinceEpoch(1772355900, Qt::UTC));
}

} // namespace

TEST(SchemaSnapshotTake, BatchHoldsTwelveStatementsAndEscapesSchemaNames) {
    // The second name is a"b\c, which goes through two layers of escaping. The array literal makes
    // it "a\"b\\c", then the E'' string doubles every backslash, giving "a\\"b\\\\c". Dropping
    // either layer would change the name the server compares with.
    const QString sql = Snap::takeSQL({u"public"_qs, u"a\"b\\c"_qs}, 150004);
    // Eleven separators stand between twelve statements; the last statement ends in a bare
    // semicolon and so isn't counted here.
    EXPECT_EQ(sql.count(u";\n\n"_qs), 11);
    EXPECT_TRUE(sql.endsWith(u';'));
    // One array literal, in the E'' form because a name holds a backslash.
    EXPECT_TRUE(sql.contains(u"n.nspname = ANY (E'{\"public\",\"a\\\\\"b\\\\\\\\c\"}'::text[])"_qs))
        << sql.toStdString();
    EXPECT_TRUE(sql.contains(u"WHERE e.extname <> 'plpgsql' ORDER BY 1;"_qs));
    // A range type's constructor functions are left to the type.
    EXPECT_TRUE(sql.contains(u"i.objid = p.oid AND i.deptype = 'i')\nORDER BY 1, 2, 3;"_qs));
    EXPECT_TRUE(sql.contains(u"NOT t.tgisinternal AND t.tgparentid = 0\n"_qs));
    // array_agg over no rows yields null, and a comparison with ALL of null is null, which CASE
    // doesn't take as true. The coalesce keeps the case without any such relations from falling
    // into the other branch.
    EXPECT_TRUE(sql.contains(u"CASE WHEN c.oid <> ALL (coalesce((SELECT array_agg(l.relation)"_qs));

    // No schemas still gives valid SQL: ANY over an empty array is false for each row. Without a
    // backslash in any name the plain quoted form is used, not E''.
    const QString empty = Snap::takeSQL({}, 150004);
    EXPECT_TRUE(empty.contains(u"n.nspname = ANY ('{}'::text[])"_qs));
    // Before version 13 (or with no session facts) partitions' trigger clones are unmarked.
    for (const std::optional<int64_t> version :
         {std::optional<int64_t>(120000), std::optional<int64_t>()}) {
        // pg_trigger has no tgparentid column before version 13, so naming it there would make the
        // statement fail. An unknown version is treated like an old one, which leaves out the
        // condition but keeps the SQL valid everywhere.
        const QString old = Snap::takeSQL({u"public"_qs}, version);
        EXPECT_TRUE(old.contains(u"NOT t.tgisinternal \nORDER BY t.tgrelid"_qs));
        EXPECT_FALSE(old.contains(u"tgparentid"_qs));
    }
}

TEST(SchemaSnapshotTake, SchemaNamesStatement) {
    // The backslash in the LIKE pattern makes the underscore literal. Unescaped it would match any
    // character, and a user's schema such as "pgboss" would be dropped along with the pg_ ones.
    // The pg_depend condition leaves out schemas that belong to an extension.
    EXPECT_EQ(Snap::schemaNamesSQL(),
              u"SELECT n.nspname FROM pg_namespace n\n"
              "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') AND "
              "n.nspname NOT LIKE 'pg\\_%'\n"
              "  AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = "
              "'pg_namespace'::regclass AND d.objid = n.oid\n"
              "                  AND d.deptype = 'e')\n"
              "ORDER BY 1"_qs);
    auto connection = std::make_shared<ScriptedConnection>();
    // The row with a null name must be skipped, not turned into an empty schema name.
    connection->replies.push_back(QList{result(1, {{u"public"_qs}, {null}, {u"shop"_qs}})});
    EXPECT_EQ(runTask(Snap::schemaNames(connection)), (QStringList{u"public"_qs, u"shop"_qs}));
}

TEST(SchemaSnapshotTake, RepliesOfTheWrongCountFail) {
    // Replies are matched to statements by position, so one too many is refused just like one too
    // few. 11 and 13 sit on either side of the accepted count, and 0 is the case of no replies at
    // all.
    for (const int count : {0, 11, 13}) {
        SCOPED_TRACE(count);
        try {
            fromReplies(emptyReplies(count));
            ADD_FAILURE() << "read";
        } catch (const PGError& error) {
            EXPECT_EQ(error.kind, PGError::Kind::internal);
            EXPECT_EQ(error.message, u"Unexpected response reading the schema"_qs);
        }
    }
}

// Each reply mixes ordinary rows with odd ones, in the order of the batch: schemas, extensions,
// types, sequences, tables, columns, constraints, indexes, triggers, policies, functions and
// dependencies. Rows that belong to a table carry its id in the first cell, matching the ids 10,
// 11 and 12 of the table reply.
TEST(SchemaSnapshotTake, RepliesBecomeTheSnapshot) {
    QList<PGStatementResult> r = emptyReplies();
    // A schema without a name is dropped, while one without a comment stays in the map with an
    // absent comment.
    r[0] = result(2, {{u"shop"_qs, u"The shop"_qs}, {null, u"x"_qs}, {u"app"_qs, null}});
    r[1] = result(3, {{u"citext"_qs, u"1.6"_qs, u"ext"_qs}, {null, null, null}});
    // Labels arrive as a JSON array in one cell, and a domain's checks as a JSON array of name and
    // definition pairs.
    r[2] = result(10, {{u"shop"_qs, u"mood"_qs, u"e"_qs, u"[\"sad\",\"ok\"]"_qs, null, u"f"_qs,
                        null, null, null, null},
                       {u"shop"_qs, u"base"_qs, u"b"_qs, null, null, null, null, null, null, null},
                       {u"shop"_qs, u"posint"_qs, u"d"_qs, null, u"integer"_qs, u"t"_qs, u"1"_qs,
                        u"[[\"posint_check\",\"CHECK (VALUE > 0)\"]]"_qs, null, u"positive"_qs}});
    r[3] = result(11, {{u"shop"_qs, u"s"_qs, null, null, null, null, null, null, null, null, null},
                       {u"shop"_qs, u"t_id_seq"_qs, u"integer"_qs, u"1"_qs, u"2"_qs, u"1"_qs,
                        u"2147483647"_qs, u"5"_qs, u"t"_qs, u"shop.t.id"_qs, null}});
    // The view's row leaves several flags null, which must read as false; its last cell "t" is
    // what marks it as locked.
    r[4] = result(14, {{u"10"_qs, u"shop"_qs, u"orders"_qs, u"p"_qs, u"f"_qs, u"t"_qs, u"f"_qs,
                        u"RANGE (placed)"_qs, null, null, null, null, null, u"f"_qs},
                       {u"11"_qs, u"shop"_qs, u"orders_2025"_qs, u"r"_qs, u"f"_qs, u"f"_qs, u"f"_qs,
                        null, u"shop.orders"_qs, u"FOR VALUES FROM (1) TO (2)"_qs, null,
                        u"[\"fillfactor=70\"]"_qs, null, u"f"_qs},
                       {u"12"_qs, u"shop"_qs, u"v"_qs, u"v"_qs, null, null, null, null, null, null,
                        u" SELECT 1;"_qs, null, u"a view"_qs, u"t"_qs}});
    // The last cell says whether the table declares the column itself. It matters for partitions
    // only: "total" has "f" but stays in orders, while "id" with "f" and "unsure" with null are
    // dropped from orders_2025. Table id 99 matches no table, so its column is ignored.
    r[5] = result(
        10,
        {{u"10"_qs, u"id"_qs, u"bigint"_qs, u"t"_qs, u"nextval('x')"_qs, u"d"_qs, u""_qs, null,
          null, u"t"_qs},
         {u"10"_qs, u"total"_qs, u"numeric"_qs, u"f"_qs, u"(id * 2)"_qs, u""_qs, u"s"_qs,
          u"\"C\""_qs, u"doubled"_qs, u"f"_qs},
         {u"11"_qs, u"id"_qs, u"bigint"_qs, u"t"_qs, null, u"d"_qs, u""_qs, null, null, u"f"_qs},
         {u"11"_qs, u"own"_qs, u"text"_qs, u"f"_qs, null, u""_qs, u""_qs, null, null, u"t"_qs},
         {u"11"_qs, u"unsure"_qs, u"text"_qs, u"f"_qs, null, u""_qs, u""_qs, null, null, null},
         {u"99"_qs, u"lost"_qs, u"text"_qs, u"f"_qs, null, null, null, null, null, u"t"_qs}});
    // Constraint type "t" has no matching kind, so "odd" is left out. A null definition doesn't
    // drop the constraint; it is kept with an empty text.
    r[6] = result(4, {{u"10"_qs, u"orders_pkey"_qs, u"p"_qs, u"PRIMARY KEY (id)"_qs},
                      {u"10"_qs, u"odd"_qs, u"t"_qs, u"TRIGGER"_qs},
                      {u"11"_qs, u"locked_check"_qs, u"c"_qs, null}});
    // Ids are read as numbers, not compared as text, so "+10" still finds table 10.
    r[7] = result(3, {{u"12"_qs, u"v_idx"_qs, null}, {u"+10"_qs, u"o_idx"_qs, u"CREATE ..."_qs}});
    r[8] = result(4, {{u"10"_qs, u"touch"_qs, u"CREATE TRIGGER touch ..."_qs, u"f"_qs},
                      {u"10"_qs, u"audit"_qs, u"CREATE TRIGGER audit ..."_qs, u"t"_qs}});
    // The command letter "*" and a null both read as ALL, and "r" as SELECT. A null among the
    // roles is skipped, leaving only alice.
    r[9] = result(7, {{u"10"_qs, u"all"_qs, u"*"_qs, u"t"_qs, u"[\"PUBLIC\"]"_qs, u"true"_qs, null},
                      {u"10"_qs, u"reads"_qs, u"r"_qs, u"f"_qs, u"[\"alice\",null]"_qs, null, null},
                      {u"10"_qs, u"nulls"_qs, null, null, null, null, u"(x > 0)"_qs}});
    r[10] = result(7, {{u"shop"_qs, u"reset"_qs, u""_qs, u"t"_qs, null, u"CREATE ..."_qs, null},
                       {u"shop"_qs, u"add"_qs, u"a integer, b integer"_qs, u"f"_qs, u"integer"_qs,
                        null, u"adds"_qs}});
    // Two of these rows add nothing: one has no name to depend on, and the other belongs to table
    // id 77, which isn't in the table reply.
    r[11] = result(2, {{u"12"_qs, u"shop.orders"_qs}, {u"12"_qs, null}, {u"77"_qs, u"x.y"_qs}});

    const Snap s = fromReplies(r);
    EXPECT_EQ(s.serverVersion, 150004);
    EXPECT_EQ(s.database, u"shop"_qs);
    QMap<QString, std::optional<QString>> schemas;
    schemas.insert(u"shop"_qs, u"The shop"_qs);
    schemas.insert(u"app"_qs, std::nullopt);
    EXPECT_EQ(s.schemas, schemas);
    // Unlike a schema without a name, an extension row of nulls is kept, with empty texts in its
    // fields.
    EXPECT_EQ(s.extensions, (QList<Snap::Extension>{{u"citext"_qs, u"1.6"_qs, u"ext"_qs},
                                                    {QString(), QString(), QString()}}));

    ASSERT_EQ(s.types.size(), 2); // the kind "b" names no case
    EXPECT_EQ(s.types[0].labels, (QStringList{u"sad"_qs, u"ok"_qs}));
    EXPECT_EQ(s.types[1].kind, Snap::UserType::Kind::domain);
    EXPECT_EQ(s.types[1].checks,
              (QList<QStringList>{{u"posint_check"_qs, u"CHECK (VALUE > 0)"_qs}}));
    EXPECT_TRUE(s.types[1].notNull);
    EXPECT_EQ(s.types[1].comment, u"positive"_qs);

    ASSERT_EQ(s.sequences.size(), 2);
    // This row has nothing but a schema and a name. The type falls back to bigint and the start,
    // increment, minimum and cache to 1, while the maximum stays empty.
    const Snap::Sequence& defaults = s.sequences[0];
    EXPECT_EQ(defaults.type, u"bigint"_qs);
    EXPECT_EQ(defaults.start, u"1"_qs);
    EXPECT_EQ(defaults.increment, u"1"_qs);
    EXPECT_EQ(defaults.minimum, u"1"_qs);
    EXPECT_EQ(defaults.cache, u"1"_qs);
    EXPECT_EQ(defaults.maximum, QString()); // not "1"
    EXPECT_FALSE(defaults.ownedBy);
    EXPECT_EQ(s.sequences[1].ownedBy, u"shop.t.id"_qs);
    EXPECT_TRUE(s.sequences[1].cycles);

    ASSERT_EQ(s.tables.size(), 3);
    const Snap::Table& orders = s.tables[0];
    EXPECT_EQ(orders.kind, Snap::Table::Kind::partitioned);
    EXPECT_TRUE(orders.rowSecurity);
    EXPECT_EQ(orders.partitionKey, u"RANGE (placed)"_qs);
    ASSERT_EQ(orders.columns.size(), 2);
    EXPECT_EQ(orders.columns[0].identity, ColumnIdentity::byDefault);
    // The reply did hold nextval('x') for this column; the reader discards it because the identity
    // cell is "d".
    EXPECT_FALSE(orders.columns[0].defaultExpression); // an identity column has none
    EXPECT_EQ(orders.columns[1].generated, ColumnGeneration::stored);
    EXPECT_EQ(orders.columns[1].defaultExpression, u"(id * 2)"_qs);
    EXPECT_EQ(orders.columns[1].collation, u"\"C\""_qs);
    EXPECT_EQ(orders.constraints,
              (QList<Snap::Constraint>{
                  {u"orders_pkey"_qs, ConstraintKind::primaryKey, u"PRIMARY KEY (id)"_qs}}));
    EXPECT_EQ(orders.indexes, (QList<Snap::Index>{{u"o_idx"_qs, u"CREATE ..."_qs}}));
    ASSERT_EQ(orders.triggers.size(), 2);
    EXPECT_FALSE(orders.triggers[0].enabled);
    EXPECT_TRUE(orders.triggers[1].enabled);
    ASSERT_EQ(orders.policies.size(), 3);
    EXPECT_EQ(orders.policies[0].command, u"ALL"_qs);
    EXPECT_EQ(orders.policies[0].roles, QStringList{u"PUBLIC"_qs});
    EXPECT_EQ(orders.policies[1].command, u"SELECT"_qs);
    EXPECT_FALSE(orders.policies[1].permissive);
    EXPECT_EQ(orders.policies[1].roles, QStringList{u"alice"_qs});
    EXPECT_EQ(orders.policies[2].command, u"ALL"_qs);
    EXPECT_EQ(orders.policies[2].withCheck, u"(x > 0)"_qs);

    // A partition keeps only the columns it declares itself ("t" exactly).
    const Snap::Table& partition = s.tables[1];
    ASSERT_EQ(partition.columns.size(), 1);
    EXPECT_EQ(partition.columns[0].name, u"own"_qs);
    EXPECT_EQ(partition.options, QStringList{u"fillfactor=70"_qs});
    EXPECT_EQ(partition.constraints[0].definition, QString());

    const Snap::Table& view = s.tables[2];
    EXPECT_EQ(view.kind, Snap::Table::Kind::view);
    EXPECT_TRUE(view.locked);
    EXPECT_EQ(view.indexes[0].definition, QString());
    EXPECT_EQ(view.dependsOn, QStringList{u"shop.orders"_qs});
    EXPECT_FALSE(view.unlogged);

    ASSERT_EQ(s.functions.size(), 2);
    EXPECT_TRUE(s.functions[0].isProcedure);
    EXPECT_FALSE(s.functions[0].result);
    EXPECT_EQ(s.functions[1].definition, QString());
    EXPECT_EQ(s.functions[1].signature(), u"shop.add(a integer, b integer)"_qs);
}

// The scripted replies are used up in order, so the first attempt meets the error and the second
// gets the twelve empty replies. This connection has no session facts, which is why the batch is
// the one for an unknown version.
TEST(SchemaSnapshotTake, OverAConnectionWithoutFactsAndWithATransientFailure) {
    auto connection = std::make_shared<ScriptedConnection>();
    PGError timeout(PGError::Kind::server, u"canceling statement due to lock timeout"_qs);
    // 55P03 is PostgreSQL's lock_not_available state. It sets this error apart from the permission
    // error below, which has the same kind but no state set and isn't retried.
    timeout.sqlState = u"55P03"_qs;
    connection->replies.push_back(std::make_exception_ptr(timeout));
    connection->replies.push_back(emptyReplies());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Snap s = runTask(Snap::take(connection, {}));
    EXPECT_EQ(connection->sent.size(), 2); // retried once, the whole batch each time
    EXPECT_EQ(connection->sent[0], Snap::takeSQL({}, std::nullopt));
    // Missing facts don't make the snapshot fail: the version becomes 0 and the database name is
    // empty.
    EXPECT_EQ(s.serverVersion, 0);
    EXPECT_EQ(s.database, QString());
    // The second of slack lets the test pass even if takenAt is cut to whole seconds and so falls
    // just before the time noted above.
    EXPECT_GE(s.takenAt, before.addSecs(-1));
    EXPECT_TRUE(s.schemas.isEmpty() && s.tables.isEmpty());

    auto failing = std::make_shared<ScriptedConnection>();
    failing->replies.push_back(std::make_exception_ptr(
        PGError(PGError::Kind::server, u"permission denied for table pg_class"_qs)));
    EXPECT_THROW(runTask(Snap::take(failing, {u"shop"_qs})), PGError);
    // A single send shows that the error went to the caller without a second attempt.
    EXPECT_EQ(failing->sent.size(), 1);

    auto short_ = std::make_shared<ScriptedConnection>();
    // The count check also holds on the way through take, not just when the replies are read
    // directly.
    short_->replies.push_back(emptyReplies(11));
    EXPECT_THROW(runTask(Snap::take(short_, {u"shop"_qs})), PGError);
}
