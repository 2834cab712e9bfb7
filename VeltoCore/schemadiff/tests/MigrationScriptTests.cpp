/*
 * Pins down the value types of a migration and the script text made from them. Statements carry a
 * phase and a flag for running before the transaction; differences group them by object. The tests
 * follow that data through migrationStatements, which orders and removes repeats,
 * phasedStatements, which splits by the flag, and migrationScript, which writes the sections.
 * Expected scripts are compared as whole strings, so a changed blank line fails a test.
 */
#include "VeltoCore/schemadiff/SchemaDiff.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Phase = MigrationStatement::Phase;
using Kind = SchemaDifference::ObjectKind;
using Risk = SchemaDifference::Risk;

// The flag before marks a statement that has to run outside the transaction; without it the
// statement goes between BEGIN and COMMIT.
MigrationStatement statement(QString sql, Phase phase, bool before = false) {
    return MigrationStatement{std::move(sql), phase, before};
}

SchemaDifference difference(QString name, Kind kind, QList<MigrationStatement> statements,
                            QStringList notes = {}) {
    SchemaDifference d;
    // The id is the kind's raw value, a colon and the name, for example index:public.i. It has to
    // be built before name is moved from below.
    d.id = rawValue(kind) + u':' + name;
    d.kind = kind;
    d.name = std::move(name);
    d.statements = std::move(statements);
    d.notes = std::move(notes);
    return d;
}

TEST(MigrationStatementTest, EqualityAndHashTakeEveryField) {
    // The two values differ in the flag alone, so equality has to look at more than the SQL and
    // the phase.
    const auto a = statement("ALTER TYPE t ADD VALUE 'x'", Phase::types, true);
    const auto b = statement("ALTER TYPE t ADD VALUE 'x'", Phase::types, false);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, statement("ALTER TYPE t ADD VALUE 'x'", Phase::types, true));
    // Equal values must hash alike for use in a QHash or QSet. Nothing is asserted about the
    // hashes of unequal values, which may collide.
    EXPECT_EQ(qHash(a), qHash(statement("ALTER TYPE t ADD VALUE 'x'", Phase::types, true)));
}

TEST(MigrationStatementTest, PhasesRunInRawOrderAndUnknownRawValuesNameNone) {
    // The order of the enumerators is the order in which a script runs them, so moving one changes
    // scripts. Views go first, ahead of changes to what they read, and schemas are dropped last,
    // once their contents have been dealt with.
    EXPECT_LT(Phase::dropViews, Phase::schemas);
    EXPECT_LT(Phase::schemas, Phase::comments);
    EXPECT_LT(Phase::comments, Phase::drops);
    EXPECT_LT(Phase::drops, Phase::dropSchemas);
    EXPECT_EQ(MigrationStatement::allPhases().front(), Phase::dropViews);
    EXPECT_EQ(MigrationStatement::allPhases().back(), Phase::dropSchemas);
    EXPECT_EQ(phaseFromRaw(10), Phase::constraintsAndIndexes);
    // A number that names no phase gives nullopt instead of being cast to an enumerator that
    // doesn't exist.
    EXPECT_EQ(phaseFromRaw(17), std::nullopt);
    EXPECT_EQ(phaseFromRaw(-1), std::nullopt);
}

TEST(SchemaDifferenceTest, KindsChangesAndRisksHaveTheirRawValues) {
    EXPECT_EQ(title(Kind::index), "Index");
    EXPECT_EQ(rawValue(Kind::index), "index");
    EXPECT_EQ(objectKind("policy"), Kind::policy);
    // Parsing is case-sensitive: Policy is close to a title, not the raw value policy.
    EXPECT_EQ(objectKind("Policy"), std::nullopt);
    EXPECT_EQ(change("removed"), SchemaDifference::Change::removed);
    EXPECT_EQ(change("dropped"), std::nullopt);
    // Risks compare by severity, so the larger of two is the graver one.
    EXPECT_LT(Risk::none, Risk::mayFail);
    EXPECT_LT(Risk::mayFail, Risk::dataLoss);
    EXPECT_EQ(risk(2), Risk::dataLoss);
    EXPECT_EQ(risk(3), std::nullopt);
}

TEST(SchemaDifferenceTest, NotesTakePartInEquality) {
    auto a = difference("public.t", Kind::table, {});
    auto b = a;
    b.notes = {"Do it by hand."};
    EXPECT_NE(a, b);
    b.notes.clear();
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
}

TEST(MigrationScriptTest, EmptyInputsGiveOneLineFeed) {
    EXPECT_EQ(SchemaDiff::migrationScript({}, {}), "\n");
}

TEST(MigrationScriptTest, HeaderOnlyGivesNoTransaction) {
    EXPECT_EQ(SchemaDiff::migrationScript({}, {"one", "two"}), "-- one\n-- two\n");
}

TEST(MigrationScriptTest, NotesWithoutStatementsGiveNoTransaction) {
    // There is a note but no statement, so the script consists of comments and must not open an
    // empty transaction.
    const auto d = difference("public.r", Kind::type, {}, {"Recreate the range type by hand."});
    EXPECT_EQ(SchemaDiff::migrationScript({d}, {"h"}),
              "-- h\n\n-- Not done by this script:\n"
              "-- public.r: Recreate the range type by hand.\n");
}

TEST(MigrationScriptTest, EnumLabelsAloneGiveOnlyTheBeforeTransactionSection) {
    // PostgreSQL doesn't let a transaction use an enum value that the same transaction added,
    // hence the separate section. As nothing is left for the transaction, BEGIN and COMMIT are
    // left out too.
    const auto d =
        difference("public.mood", Kind::type,
                   {statement("ALTER TYPE public.mood ADD VALUE IF NOT EXISTS 'b' AFTER 'a'",
                              Phase::types, true)});
    EXPECT_EQ(SchemaDiff::migrationScript({d}, {}),
              "-- First, each on its own (new enum values can’t be used in the transaction that "
              "adds them):\n"
              "ALTER TYPE public.mood ADD VALUE IF NOT EXISTS 'b' AFTER 'a';\n");
}

TEST(MigrationScriptTest, AllSectionsInTheirLayout) {
    const auto notes = difference("public.r", Kind::type, {}, {"Recreate the range type by hand."});
    const auto labels = difference(
        "public.mood", Kind::type,
        {statement("ALTER TYPE public.mood ADD VALUE IF NOT EXISTS 'b'", Phase::types, true)});
    // The comment is listed before the function but has the later phase, so the script turns them
    // round. The function's own line break is kept and the semicolon goes after its last line.
    const auto table =
        difference("public.t", Kind::table,
                   {statement("COMMENT ON TABLE public.t IS 'x'", Phase::comments),
                    statement("CREATE FUNCTION f() RETURNS int\nLANGUAGE sql AS $$ SELECT 1 $$",
                              Phase::functions)});
    // The differences are passed in the reverse of the order in which their sections appear:
    // notes, statements before the transaction, then the transaction. The layout therefore can't
    // come from the input order.
    EXPECT_EQ(SchemaDiff::migrationScript({table, labels, notes}, {"From a", "To b"}),
              "-- From a\n-- To b\n\n"
              "-- Not done by this script:\n"
              "-- public.r: Recreate the range type by hand.\n\n"
              "-- First, each on its own (new enum values can’t be used in the transaction that "
              "adds them):\n"
              "ALTER TYPE public.mood ADD VALUE IF NOT EXISTS 'b';\n\n"
              "BEGIN;\nSET LOCAL check_function_bodies = false;\n\n"
              "CREATE FUNCTION f() RETURNS int\nLANGUAGE sql AS $$ SELECT 1 $$;\n"
              "COMMENT ON TABLE public.t IS 'x';\n\n"
              "COMMIT;\n");
}

TEST(MigrationScriptTest, WithoutHeaderTheTransactionOpensTheScript) {
    // With no header the script starts at BEGIN, without a blank line. SET LOCAL lasts until the
    // transaction ends; with check_function_bodies off, PostgreSQL accepts a function whose body
    // names something not created yet.
    const auto d = difference("s", Kind::schema, {statement("CREATE SCHEMA s", Phase::schemas)});
    EXPECT_EQ(SchemaDiff::migrationScript({d}, {}),
              "BEGIN;\nSET LOCAL check_function_bodies = false;\n\nCREATE SCHEMA s;\n\nCOMMIT;\n");
}

TEST(MigrationStatementsTest, RepeatsInOnePhaseAreWrittenOnceAndOtherPhasesKeepTheirs) {
    const auto a = difference("a", Kind::table,
                              {statement("X", Phase::tables), statement("X", Phase::comments)});
    // This X repeats the one of a in the same phase and is dropped although its flag differs: the
    // first one stays, with before false. The X in the comments phase is kept, and Y moves to the
    // front because schemas come before tables.
    const auto b = difference(
        "b", Kind::table, {statement("X", Phase::tables, true), statement("Y", Phase::schemas)});
    const QList<MigrationStatement> expected{statement("Y", Phase::schemas),
                                             statement("X", Phase::tables),
                                             statement("X", Phase::comments)};
    EXPECT_EQ(SchemaDiff::migrationStatements({a, b}), expected);
}

TEST(MigrationStatementsTest, WholeObjectsAreDroppedUsersFirst) {
    // A removed serial table's sequence, and an enum it used, were dropped before the table:
    // "cannot drop sequence t_id_seq because other objects depend on it".
    const auto extension =
        difference("hstore", Kind::extension, {statement("DROP EXTENSION hstore", Phase::drops)});
    const auto type =
        difference("public.mood", Kind::type, {statement("DROP TYPE public.mood", Phase::drops)});
    const auto sequence =
        difference("public.t_id_seq", Kind::sequence,
                   {statement("DROP SEQUENCE IF EXISTS public.t_id_seq", Phase::drops)});
    const auto function = difference("public.f()", Kind::function,
                                     {statement("DROP FUNCTION public.f()", Phase::drops)});
    const auto table =
        difference("public.t", Kind::table, {statement("DROP TABLE public.t", Phase::drops)});
    const auto schema =
        difference("old", Kind::schema, {statement("DROP SCHEMA old CASCADE", Phase::dropSchemas)});
    // Five of the six share Phase::drops, so the phase can't order them; the kind of object does.
    // The input is shuffled: the table has to go before the sequence and the type it may use, and
    // the extension after the function.
    QStringList order;
    for (const auto& s :
         SchemaDiff::migrationStatements({schema, extension, type, sequence, function, table})) {
        order.append(s.sql);
    }
    EXPECT_EQ(order, (QStringList{"DROP TABLE public.t", "DROP SEQUENCE IF EXISTS public.t_id_seq",
                                  "DROP TYPE public.mood", "DROP FUNCTION public.f()",
                                  "DROP EXTENSION hstore", "DROP SCHEMA old CASCADE"}));
}

TEST(MigrationStatementsTest, SplitKeepsListOrderInEachPart) {
    // B stands between A and C in the list. Taking it out must leave A ahead of C, since enum
    // labels may be placed relative to ones added earlier.
    const auto d = difference("t", Kind::type,
                              {statement("A", Phase::types, true), statement("B", Phase::tables),
                               statement("C", Phase::types, true)});
    const auto split = SchemaDiff::phasedStatements({d});
    EXPECT_EQ(split.beforeTransaction,
              (QList<MigrationStatement>{statement("A", Phase::types, true),
                                         statement("C", Phase::types, true)}));
    EXPECT_EQ(split.inTransaction, QList<MigrationStatement>{statement("B", Phase::tables)});
}

} // namespace
} // namespace velto
