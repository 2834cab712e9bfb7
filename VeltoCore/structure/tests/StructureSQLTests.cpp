/*
 * Checks the path from an edited design to SQL: validation lists what still blocks it, then the
 * clause and statement writers turn its parts into text for one dialect. Designs are built in
 * memory and no database is needed. Problems are compared as whole ordered lists, so both their
 * wording and their sequence are part of what the tests pin down. Unsaved items have no oid, and
 * several rules are relaxed for items that have one. The last test covers the choice between a
 * bare and a parenthesized default.
 */
#include "VeltoCore/structure/StructureSQL.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::StructureSQL;

namespace {

// Draws a fresh UUID on each call, so two columns with the same name can still be told apart as
// targets of a problem.
ColumnDesign column(QString name, QString type) {
    return ColumnDesign::make(QUuid::createUuid(), std::nullopt, std::move(name), std::move(type));
}

// Keeps the order of the problems, so a comparison also fails when they merely change places.
QStringList messages(const QList<Problem>& problems) {
    QStringList list;
    for (const Problem& p : problems) {
        list << p.message;
    }
    return list;
}

} // namespace

// Names are compared trimmed but with their case: " id " and "id" clash, "Id" does not. A table
// name of three spaces counts as missing. The empty column gives two problems, and the one about
// its type calls it “The new column” for want of a name.
TEST(StructureSQL, ValidationNamesWhatADesignLacks) {
    TableDesign design;
    design.name = "   ";
    design.columns = {column(" id ", "integer"), column("id", "integer"), column("", ""),
                      column("Id", "text")};
    ColumnDesign dropped = column("gone", "text");
    dropped.isDropped = true;
    // Moves the others up by one, so " id " is now at index 1 and "id" at 2, the index the target
    // check below uses.
    design.columns.insert(0, dropped);
    design.columns.append(column("gone", "text")); // a dropped column's name is free at once
    const QList<Problem> found = validationProblems(design);
    EXPECT_EQ(messages(found), QStringList({QString::fromUtf8("The table needs a name."),
                                            QString::fromUtf8("Two columns are named “id”."),
                                            QString::fromUtf8("A column needs a name."),
                                            QString::fromUtf8("“The new column” needs a type.")}));
    // Stops here on a wrong count, as the lines below index into the list and would run past its
    // end.
    ASSERT_EQ(found.size(), 4);
    EXPECT_EQ(found[0].target, Statement::Target::table());
    EXPECT_EQ(found[1].target, Statement::Target::column(design.columns[2].id))
        << "the second of the two";
    EXPECT_FALSE(found[2].isAboutType);
    EXPECT_TRUE(found[3].isAboutType);
}

// Blank keys count as no keys, so { " ", "" } is reported. The index and the constraint that have
// an oid are let off although their keys and definition are empty.
TEST(StructureSQL, ValidationOfIndexesAndConstraints) {
    TableDesign design;
    design.name = "t";
    IndexDesign blankKeys = IndexDesign::make(QUuid::createUuid(), "i1", {" ", ""});
    IndexDesign loaded = IndexDesign::make(QUuid::createUuid(), "loaded", {});
    loaded.oid = 5;
    IndexDesign twice = IndexDesign::make(QUuid::createUuid(), "i1", {"a"});
    design.indexes = {blankKeys, loaded, twice};
    ConstraintDesign unique =
        ConstraintDesign::make(QUuid::createUuid(), "loaded", ConstraintKind::unique, "UNIQUE (a)");
    // A check writes no index, so sharing the name of one is allowed: the single clash message
    // belongs to the unique constraint, whose index would need that name.
    ConstraintDesign check = ConstraintDesign::make(QUuid::createUuid(), "loaded",
                                                    ConstraintKind::check, "CHECK (a > 0)");
    ConstraintDesign empty =
        ConstraintDesign::make(QUuid::createUuid(), "", ConstraintKind::check, " \n");
    ConstraintDesign old =
        ConstraintDesign::make(QUuid::createUuid(), "loaded", ConstraintKind::unique, "");
    old.oid = 9;
    design.constraints = {unique, check, empty, old};
    EXPECT_EQ(messages(validationProblems(design)),
              QStringList({QString::fromUtf8("An index needs at least one column."),
                           QString::fromUtf8("Two indexes are named “i1”."),
                           QString::fromUtf8("An index or constraint is already named “loaded”."),
                           QString::fromUtf8("A constraint needs a definition.")}));
}

TEST(StructureSQL, ConstraintTexts) {
    // Without a name the clause is the trimmed definition alone. Once there is a name it is quoted
    // with its outer spaces kept, unlike the definition.
    ConstraintDesign c =
        ConstraintDesign::make(QUuid::createUuid(), "", ConstraintKind::unique, "  UNIQUE (a)\n");
    EXPECT_EQ(constraintClause(c, SQLDialect::postgres), "UNIQUE (a)");
    c.name = " my key ";
    EXPECT_EQ(constraintClause(c, SQLDialect::postgres), "CONSTRAINT \" my key \" UNIQUE (a)");

    TableDesign design;
    design.schema = "main";
    design.name = "t";
    design.dialect = SQLDialect::sqlite;
    EXPECT_EQ(addConstraintSQL(c, design),
              QString::fromUtf8("-- SQLite can’t add a constraint to a table: it’s rebuilt "
                                "with this one.\nCONSTRAINT \" my key \" UNIQUE (a)"));
    design.schema = "public";
    design.dialect = SQLDialect::postgres;
    EXPECT_EQ(addConstraintSQL(c, design),
              "ALTER TABLE public.t ADD CONSTRAINT \" my key \" UNIQUE (a)");

    QList<Statement> list;
    // The defaults matter to callers that pass nothing more: the statement joins the transaction
    // and carries no failure check.
    appendStatement("SELECT 1", Statement::Target::table(), list);
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].phase, Statement::Phase::transaction);
    EXPECT_FALSE(list[0].checkFailure);

    // Redis has no SQL tables, so the writers return empty results instead of failing.
    design.dialect = SQLDialect::redis;
    EXPECT_TRUE(statements(design, design).isEmpty());
    EXPECT_TRUE(createStatements(design).isEmpty());
    EXPECT_TRUE(
        createIndexSQL(IndexDesign::make(QUuid::createUuid(), "i", {"a"}), design).isEmpty());
}

// SQLite and MySQL take a literal or a few keywords bare after DEFAULT and want other expressions
// in parentheses. PostgreSQL takes an expression as it is, so now() + 1 is left alone.
TEST(StructureSQL, DefaultTextsStandBareOnlyWhenPlain) {
    // The dialect changes what is plain. A backslash escapes a quote in MySQL, so 'it\'s' is one
    // literal; in SQLite the string ends after the backslash and the rest forces parentheses.
    // Parentheses count as present only if the first closes at the very end: (a) + (b) is wrapped
    // again, while a bracket inside quotes, as in ( ')' ), isn't counted.
    struct Row {
        const char* text;
        SQLDialect dialect;
        const char* written;
    } rows[] = {
        {"'it''s'", SQLDialect::sqlite, "'it''s'"},
        {"'it''s'", SQLDialect::mysql, "'it''s'"},
        {"'it\\'s'", SQLDialect::mysql, "'it\\'s'"},
        {"'it\\'s'", SQLDialect::sqlite, "('it\\'s')"},
        {"-1.5e3", SQLDialect::sqlite, "-1.5e3"},
        {"+7", SQLDialect::sqlite, "+7"},
        {"5.", SQLDialect::sqlite, "5."},
        {".5", SQLDialect::sqlite, ".5"},
        {"0xFF", SQLDialect::mysql, "0xFF"},
        {"X'0a'", SQLDialect::sqlite, "X'0a'"},
        {"b'0101'", SQLDialect::mysql, "b'0101'"},
        {"1e5x", SQLDialect::sqlite, "(1e5x)"},
        {"1 + 2", SQLDialect::mysql, "(1 + 2)"},
        {"NULL", SQLDialect::sqlite, "NULL"},
        {"True", SQLDialect::mysql, "True"},
        {"current_TIMESTAMP", SQLDialect::sqlite, "current_TIMESTAMP"},
        {"CURRENT_TIMESTAMP(6)", SQLDialect::mysql, "CURRENT_TIMESTAMP(6)"},
        {"now()", SQLDialect::mysql, "now()"},
        {"current_timestamp ( 3 )", SQLDialect::mysql, "current_timestamp ( 3 )"},
        {"now()", SQLDialect::sqlite, "(now())"},
        {"(uuid())", SQLDialect::mysql, "(uuid())"},
        {"uuid()", SQLDialect::mysql, "(uuid())"},
        {"(a) + (b)", SQLDialect::sqlite, "((a) + (b))"},
        {"((a) + (b))", SQLDialect::sqlite, "((a) + (b))"},
        {"(a", SQLDialect::sqlite, "((a)"},
        {"( ')' )", SQLDialect::sqlite, "( ')' )"},
        {"('(' )", SQLDialect::sqlite, "('(' )"},
        {"()", SQLDialect::sqlite, "()"},
        {" 7\n", SQLDialect::sqlite, "7"},
        {"now() + 1", SQLDialect::postgres, "now() + 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(defaultValueText(QString::fromUtf8(row.text), row.dialect),
                  QString::fromUtf8(row.written));
    }
    EXPECT_FALSE(isParenthesized(""));
    EXPECT_FALSE(isParenthesized("(a"));
    // Blank text and no text both end as nullopt, so callers have one case to test.
    EXPECT_EQ(trimmedText(QString("  \n ")), std::nullopt);
    EXPECT_EQ(trimmedText(std::nullopt), std::nullopt);
    EXPECT_EQ(trimmedText(QString(" a ")), "a");
}
