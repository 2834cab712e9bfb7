/*
 * Runs the CREATE TABLE reader and its text helpers on literal SQL and compares what comes back,
 * character for character where text is kept. Much of the work is done by row tables fed through
 * one loop, with a trace that tells which row failed. For columns, clauses and constraints a row
 * holds just the fragment under test, and the loop splices it into a fixed CREATE TABLE frame.
 * Column and check counts are asserted before indexing, so a bad parse stops the test instead of
 * reading past a list. The tests share no state and can run in any order.
 */
#include "VeltoCore/sqlite/SQLiteCreateTable.h"

#include <gtest/gtest.h>

using namespace velto;
using Clause = SQLiteCreateTable::Clause;
using Constraint = SQLiteCreateTable::Constraint;
using Check = SQLiteCreateTable::Check;

namespace {

// Turns a QString into UTF-8 text, so that expectations compare by content with the plain literals
// of the rows and a failure prints readable text.
std::string s(const QString& text) {
    return text.toStdString();
}

// Unwraps a parse result inside an expression. ASSERT_TRUE can't be used here because it returns
// without a value, so a failed parse is recorded and an empty table is handed back. Callers that
// index into the lists must therefore check the size first.
SQLiteCreateTable parsed(const std::optional<SQLiteCreateTable>& table) {
    EXPECT_TRUE(table.has_value());
    return table.value_or(SQLiteCreateTable{});
}

} // namespace

// Covers what makes a statement readable at all. The definition list must be present and closed,
// hold at least one column, and have its columns before its constraints: "t(a, PRIMARY KEY (a),
// b)" gives nothing at all, not a table with two columns. A comment or blanks before CREATE and a
// semicolon after the list do no harm.
TEST(SQLiteCreateTableParse, StatementHeads) {
    const struct {
        const char* name;
        const char* sql;
        bool parses;
    } rows[] = {
        {"plain", "CREATE TABLE t (a)", true},
        {"lower case", "create table t(a)", true},
        {"temp", "CREATE TEMP TABLE t(a)", true},
        {"temporary", "CREATE TEMPORARY TABLE t(a)", true},
        {"if not exists, qualified and quoted", "CREATE TABLE IF NOT EXISTS main.\"my t\" (a)",
         true},
        {"leading comment and blanks", "  -- made by hand\nCREATE TABLE t(a);", true},
        {"virtual table", "CREATE VIRTUAL TABLE t USING fts5(a)", false},
        {"view", "CREATE VIEW v AS SELECT 1", false},
        {"index", "CREATE INDEX i ON t(a)", false},
        {"temp without table", "CREATE TEMP t(a)", false},
        {"no list", "CREATE TABLE t AS SELECT 1", false},
        {"unclosed list", "CREATE TABLE t(a, b", false},
        {"empty list", "CREATE TABLE t()", false},
        {"trailing comma", "CREATE TABLE t(a, b,)", false},
        {"constraints only", "CREATE TABLE t(PRIMARY KEY (a))", false},
        {"column after constraint", "CREATE TABLE t(a, PRIMARY KEY (a), b)", false},
        {"empty text", "", false},
        {"create only", "CREATE", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SQLiteCreateTable::parse(QString::fromUtf8(row.sql)).has_value(), row.parses);
    }
}

// Shows where the name ends, where the type ends and where clauses begin. Words after the name are
// gathered into the type until one starts a clause, so "UNSIGNED  BIG INT" is one type with its
// double space kept, while in "id PRIMARY KEY" the type is empty.
TEST(SQLiteCreateTableParse, ColumnNamesAndTypes) {
    const struct {
        const char* name;
        const char* element;
        // The name with its quotes removed and doubled quotes made single: "it's" for a source
        // text of 'it''s', which nameText keeps as written.
        const char* columnName;
        const char* nameText;
        const char* type;
        // How many constraint clauses must follow the type; 0 proves that the type took in all the
        // remaining words.
        int clauses;
    } rows[] = {
        {"name only", "a", "a", "a", "", 0},
        {"no type before a clause", "id PRIMARY KEY", "id", "id", "", 1},
        {"double quotes doubled inside", "\"say \"\"hi\"\"\" TEXT", "say \"hi\"",
         "\"say \"\"hi\"\"\"", "TEXT", 0},
        {"backticks", "`my col` INT", "my col", "`my col`", "INT", 0},
        {"single quotes", "'it''s' INT", "it's", "'it''s'", "INT", 0},
        {"bracketed two words keep their spacing", "[first  name] TEXT", "first  name",
         "[first  name]", "TEXT", 0},
        {"type with comma inside parentheses", "price DECIMAL(10, 2) NOT NULL", "price", "price",
         "DECIMAL(10, 2)", 1},
        {"several type words with own spacing", "n UNSIGNED  BIG INT", "n", "n",
         "UNSIGNED  BIG INT", 0},
        {"unknown word after the type is part of it", "v VARYING CHARACTER(20)", "v", "v",
         "VARYING CHARACTER(20)", 0},
        {"keyword-like name", "key TEXT", "key", "key", "TEXT", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The element is the whole list, so exactly one column must result. For "price DECIMAL(10,
        // 2) NOT NULL" this also proves that a comma inside parentheses doesn't split the list.
        const auto table = SQLiteCreateTable::parse(
            QStringLiteral("CREATE TABLE t (%1)").arg(QString::fromUtf8(row.element)));
        ASSERT_TRUE(table);
        ASSERT_EQ(table->columns.size(), 1);
        const auto& column = table->columns[0];
        EXPECT_EQ(s(column.name), row.columnName);
        EXPECT_EQ(s(column.nameText), row.nameText);
        EXPECT_EQ(s(column.type), row.type);
        EXPECT_EQ(column.clauses.size(), row.clauses);
        // The body must equal the element put in, because a rebuild writes the body back
        // unchanged.
        EXPECT_EQ(s(column.item.body), row.element);
    }
}

// Each row is one clause, however many words its tail has. Several tails hold words that could
// start a clause themselves: SET NULL and NOT DEFERRABLE after REFERENCES must stay in that clause
// and not become a null or not-null clause of their own.
TEST(SQLiteCreateTableParse, ColumnClauses) {
    const struct {
        const char* name;
        const char* clauses; // after "c INTEGER "
        Clause::Kind kind;
        const char* text;
        // Empty when the clause must carry no expression. DEFAULT (1 + 2) is such a case: its
        // parentheses stay in the text alone, since an expression is kept just for check and
        // generated clauses.
        std::optional<const char*> expression;
        std::optional<const char*> constraintName;
    } rows[] = {
        {"named not null with conflict clause",
         "CONSTRAINT nn NOT NULL ON CONFLICT ABORT",
         Clause::Kind::notNull,
         "CONSTRAINT nn NOT NULL ON CONFLICT ABORT",
         {},
         "nn"},
        {"primary key with everything",
         "PRIMARY KEY DESC ON CONFLICT REPLACE AUTOINCREMENT",
         Clause::Kind::primaryKey,
         "PRIMARY KEY DESC ON CONFLICT REPLACE AUTOINCREMENT",
         {},
         {}},
        {"null", "NULL", Clause::Kind::null, "NULL", {}, {}},
        {"unique with conflict",
         "UNIQUE ON CONFLICT IGNORE",
         Clause::Kind::unique,
         "UNIQUE ON CONFLICT IGNORE",
         {},
         {}},
        {"check", "CHECK ( c > 0 )", Clause::Kind::check, "CHECK ( c > 0 )", "c > 0", {}},
        {"default signed number", "DEFAULT -1", Clause::Kind::defaultValue, "DEFAULT -1", {}, {}},
        {"default string", "DEFAULT 'x'", Clause::Kind::defaultValue, "DEFAULT 'x'", {}, {}},
        {"default keyword",
         "DEFAULT CURRENT_TIMESTAMP",
         Clause::Kind::defaultValue,
         "DEFAULT CURRENT_TIMESTAMP",
         {},
         {}},
        {"default expression",
         "DEFAULT (1 + 2)",
         Clause::Kind::defaultValue,
         "DEFAULT (1 + 2)",
         {},
         {}},
        {"collate", "COLLATE NOCASE", Clause::Kind::collate, "COLLATE NOCASE", {}, {}},
        {"references with the whole tail",
         "REFERENCES p(id) ON DELETE SET NULL ON UPDATE CASCADE MATCH SIMPLE NOT DEFERRABLE "
         "INITIALLY DEFERRED",
         Clause::Kind::references,
         "REFERENCES p(id) ON DELETE SET NULL ON UPDATE CASCADE MATCH SIMPLE NOT DEFERRABLE "
         "INITIALLY DEFERRED",
         {},
         {}},
        {"references no action",
         "REFERENCES \"P\" ON DELETE NO ACTION DEFERRABLE",
         Clause::Kind::references,
         "REFERENCES \"P\" ON DELETE NO ACTION DEFERRABLE",
         {},
         {}},
        {"short generated",
         "AS (a * 2) STORED",
         Clause::Kind::generated,
         "AS (a * 2) STORED",
         "a * 2",
         {}},
        {"long generated trimmed",
         "GENERATED ALWAYS AS ( a * 2 ) VIRTUAL",
         Clause::Kind::generated,
         "GENERATED ALWAYS AS ( a * 2 ) VIRTUAL",
         "a * 2",
         {}},
        {"named check with quoted name", "CONSTRAINT \"pos\"\"x\" CHECK (c>0)", Clause::Kind::check,
         "CONSTRAINT \"pos\"\"x\" CHECK (c>0)", "c>0", "pos\"x"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto table = SQLiteCreateTable::parse(
            QStringLiteral("CREATE TABLE t (c INTEGER %1)").arg(QString::fromUtf8(row.clauses)));
        ASSERT_TRUE(table);
        ASSERT_EQ(table->columns.size(), 1);
        const auto& column = table->columns[0];
        EXPECT_EQ(s(column.type), "INTEGER");
        // Exactly one clause proves that the tail was consumed whole. If ON CONFLICT ABORT were
        // left over after NOT NULL, the parse would fail or the text below would be too short.
        ASSERT_EQ(column.clauses.size(), 1);
        const auto& clause = column.clauses[0];
        EXPECT_EQ(clause.kind, row.kind);
        EXPECT_EQ(s(clause.text), row.text);
        // Presence is compared on its own first. The guard after it keeps a mismatch from
        // dereferencing an empty optional, as EXPECT doesn't stop the test.
        EXPECT_EQ(clause.expression.has_value(), row.expression.has_value());
        if (row.expression && clause.expression) {
            EXPECT_EQ(s(*clause.expression), *row.expression);
        }
        EXPECT_EQ(clause.name.has_value(), row.constraintName.has_value());
        if (row.constraintName && clause.name) {
            EXPECT_EQ(s(*clause.name), *row.constraintName);
        }
    }
}

// One malformed element makes the whole parse return nothing, so a caller can't get a table with a
// clause missing. An unknown word is accepted as part of a type but not after a clause: "a VARYING
// CHARACTER" would parse, "a INT NOT NULL FOO" does not. In the "unclosed check" row the frame's
// own parenthesis closes the CHECK, which leaves the definition list open.
TEST(SQLiteCreateTableParse, ClauseFailuresFailTheParse) {
    const struct {
        const char* name;
        const char* element;
    } rows[] = {
        {"word after a clause that starts none", "a INT NOT NULL FOO"},
        {"NOT without NULL", "a INT NOT 1"},
        {"GENERATED without ALWAYS AS", "a INT GENERATED (1)"},
        {"CHECK without parentheses", "a INT CHECK a > 0"},
        {"AS without expression", "a INT AS STORED"},
        {"DEFAULT with nothing after it", "a INT DEFAULT"},
        {"DEFAULT sign cut short", "a INT DEFAULT -"},
        {"COLLATE without name", "a INT COLLATE"},
        {"REFERENCES without name", "a INT REFERENCES"},
        {"conflict clause cut short", "a INT NOT NULL ON CONFLICT"},
        {"action cut short", "a INT REFERENCES p ON DELETE SET"},
        {"unclosed check", "a INT CHECK (a > 0"},
        {"no name", "(a) INT"},
        {"primary without key", "a INT PRIMARY"},
        {"constraint name then nothing", "a INT CONSTRAINT x"},
        {"bad table constraint", "a, CONSTRAINT x DEFAULT 1"},
        {"foreign without key", "a, FOREIGN (a) REFERENCES p"},
        {"constraint without list", "a, UNIQUE a"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(SQLiteCreateTable::parse(
            QStringLiteral("CREATE TABLE t (%1)").arg(QString::fromUtf8(row.element))));
    }
}

// Covers the four kinds of table constraint. Only the constraint's own column list is collected:
// for the foreign key that is a and b, while x and y of the referenced table stay in the body
// text.
TEST(SQLiteCreateTableParse, TableConstraints) {
    const struct {
        const char* name;
        const char* element;
        Constraint::Kind kind;
        // Expected names, unquoted and in source order. Collation and sort order are dropped, and
        // an expression gives its first token, so "lower(a)" is listed as "lower". Code that looks
        // up columns by these names must allow for one that matches no column.
        QStringList columns;
        std::optional<const char*> expression;
        std::optional<const char*> constraintName;
    } rows[] = {
        {"foreign key",
         "FOREIGN KEY (a, b) REFERENCES p (x, y) ON DELETE CASCADE",
         Constraint::Kind::foreignKey,
         {"a", "b"},
         {},
         {}},
        {"primary key with collation and order",
         "PRIMARY KEY (a COLLATE NOCASE DESC, b)",
         Constraint::Kind::primaryKey,
         {"a", "b"},
         {},
         {}},
        {"bracketed column",
         "UNIQUE ([first name], \"B\") ON CONFLICT REPLACE",
         Constraint::Kind::unique,
         {"first name", "B"},
         {},
         {}},
        {"check",
         "CHECK (x > 0 AND y IN (1, 2))",
         Constraint::Kind::check,
         {},
         "x > 0 AND y IN (1, 2)",
         {}},
        {"named check",
         "CONSTRAINT positive CHECK (x > 0)",
         Constraint::Kind::check,
         {},
         "x > 0",
         "positive"},
        {"only an element's first token counts",
         "UNIQUE (lower(a), b)",
         Constraint::Kind::unique,
         {"lower", "b"},
         {},
         {}},
        {"empty list", "UNIQUE ()", Constraint::Kind::unique, {}, {}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Four plain columns come first because a list made of constraints alone is refused. The
        // constraint is then the last element and the sole entry in constraints.
        const auto table = SQLiteCreateTable::parse(
            QStringLiteral("CREATE TABLE t (a, b, x, y, %1)").arg(QString::fromUtf8(row.element)));
        ASSERT_TRUE(table);
        ASSERT_EQ(table->constraints.size(), 1);
        const auto& constraint = table->constraints[0];
        EXPECT_EQ(constraint.kind, row.kind);
        EXPECT_EQ(constraint.columns, row.columns);
        EXPECT_EQ(constraint.expression.has_value(), row.expression.has_value());
        if (row.expression && constraint.expression) {
            EXPECT_EQ(s(*constraint.expression), *row.expression);
        }
        EXPECT_EQ(constraint.name.has_value(), row.constraintName.has_value());
        EXPECT_EQ(s(constraint.item.body), row.element);
    }
}

// Options are the text after the closing parenthesis, with blanks and semicolons cut from its end
// even when mixed: " ;\n" after WITHOUT ROWID goes entirely. Inner text, comments included, is
// kept as written.
TEST(SQLiteCreateTableParse, Options) {
    const struct {
        const char* name;
        const char* sql;
        const char* options;
    } rows[] = {
        {"without rowid and semicolon", "CREATE TABLE t(a PRIMARY KEY) WITHOUT ROWID;",
         "WITHOUT ROWID"},
        {"nothing after", "CREATE TABLE t(a)", ""},
        {"strict and without rowid", "CREATE TABLE t(a)\n  STRICT, WITHOUT ROWID ;\n",
         "STRICT, WITHOUT ROWID"},
        {"comment kept", "CREATE TABLE t(a) /* note */ STRICT", "/* note */ STRICT"},
        {"only semicolons", "CREATE TABLE t(a);;", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A failed parse would also give empty options and so match the rows that expect "", but
        // the check inside parsed() still fails the test.
        EXPECT_EQ(s(parsed(SQLiteCreateTable::parse(QString::fromUtf8(row.sql))).options),
                  row.options);
    }
}

// Follows each comment to the element that owns it. A comment on the same line after an element's
// comma belongs to that element; one on a later line belongs to the next. A comment between two
// tokens of an element is part of its body.
TEST(SQLiteCreateTableParse, CommentsStayWithTheirElements) {
    const QString sql =
        QStringLiteral("CREATE TABLE t ( -- first\n"
                       "  id INTEGER PRIMARY KEY, -- the key\n"
                       "  /* about name */\n"
                       "  -- more about name\n"
                       "  name TEXT /* inline */ NOT NULL /* after */ , /* same line */\n"
                       "  qty INT -- last\n"
                       ")");
    const auto table = parsed(SQLiteCreateTable::parse(sql));
    ASSERT_EQ(table.columns.size(), 3);
    const auto& id = table.columns[0].item;
    // A comment right after the opening parenthesis has no element before it, so it leads the
    // first column.
    EXPECT_EQ(s(id.leading), "-- first");
    EXPECT_EQ(s(id.body), "id INTEGER PRIMARY KEY");
    EXPECT_EQ(s(id.trailing), "-- the key");
    const auto& name = table.columns[1].item;
    // The line break and indentation between the two comments are kept, since leading text is
    // stored verbatim.
    EXPECT_EQ(s(name.leading), "/* about name */\n  -- more about name");
    EXPECT_EQ(s(name.body), "name TEXT /* inline */ NOT NULL");
    // The comments before and after the comma are joined by one space; the comma itself is in
    // neither body nor trailing.
    EXPECT_EQ(s(name.trailing), "/* after */ /* same line */");
    EXPECT_EQ(s(table.columns[1].type), "TEXT");
    const auto& qty = table.columns[2].item;
    EXPECT_TRUE(qty.leading.isEmpty());
    EXPECT_EQ(s(qty.trailing), "-- last");

    // Written back: one element a line, the comma before any trailing comment.
    QList<SQLiteCreateTable::Item> items;
    for (const auto& column : table.columns) {
        items.append(column.item);
    }
    // The comma has to precede "-- the key", because a line comment runs to the end of its line
    // and would swallow it. For the same reason the closing parenthesis gets a line of its own
    // after "-- last". With empty options nothing follows it.
    EXPECT_EQ(s(SQLiteCreateTable::createTableSQL(QStringLiteral("\"t\""), items, {})),
              "CREATE TABLE \"t\" (\n"
              "  -- first\n"
              "  id INTEGER PRIMARY KEY, -- the key\n"
              "  /* about name */\n"
              "  -- more about name\n"
              "  name TEXT /* inline */ NOT NULL, /* after */ /* same line */\n"
              "  qty INT -- last\n"
              ")");
    // A lone item is also the last one, so it gets no comma even though one trailing comment
    // follows. Options are added after the parenthesis with one space between.
    EXPECT_EQ(s(SQLiteCreateTable::createTableSQL(QStringLiteral("t"), {items[2]},
                                                  QStringLiteral("STRICT"))),
              "CREATE TABLE t (\n  qty INT -- last\n) STRICT");
}

// Mixes tabs, double spaces, accented letters and a comma inside a string, which must neither be
// normalised nor split an element. Columns sharing a line are still separate elements.
TEST(SQLiteCreateTableParse, BodiesAreByteExact) {
    const QString sql =
        QStringLiteral("CREATE TABLE \"Ünïcode\" (\n\t\"naïve\"  VARCHAR( 20 )\tDEFAULT 'a,b' ,\n"
                       "  total AS (price*qty)   STORED,\n  price REAL, qty INT CHECK(qty>=0)\n)");
    const auto table = parsed(SQLiteCreateTable::parse(sql));
    ASSERT_EQ(table.columns.size(), 4);
    EXPECT_EQ(s(table.columns[0].item.body), "\"naïve\"  VARCHAR( 20 )\tDEFAULT 'a,b'");
    EXPECT_EQ(s(table.columns[0].type), "VARCHAR( 20 )");
    EXPECT_EQ(s(table.columns[0].name), "naïve");
    // AS straight after the name starts a generated clause, so the three spaces before STORED lie
    // within that clause and survive.
    EXPECT_EQ(s(table.columns[1].item.body), "total AS (price*qty)   STORED");
    // An optional equals a plain value only when it holds one, so this checks presence and text
    // together.
    EXPECT_EQ(table.columns[1].generatedExpression(), QStringLiteral("price*qty"));
    EXPECT_FALSE(table.columns[2].generatedExpression());
    EXPECT_EQ(s(table.columns[3].clauses[0].text), "CHECK(qty>=0)");
}

// A made name is table, column and "_check" for a column check, table and "_check" for a table
// check. When that is taken, a number from 1 is added: the second check on a finds t_a_check in
// use and becomes t_a_check1. Column checks and table checks are listed in that order, not mixed.
TEST(SQLiteCreateTableChecks, NamesAndPlaces) {
    const auto table = parsed(SQLiteCreateTable::parse(QStringLiteral(
        "CREATE TABLE t (a INT CHECK (a > 0) CHECK (a < 9), b INT CONSTRAINT b_ok CHECK (b), "
        "c INT, CHECK (a < b), CONSTRAINT named CHECK (c), CHECK (1))")));
    const QList<Check> checks = table.checks(QStringLiteral("t"));
    ASSERT_EQ(checks.size(), 6);
    const struct {
        const char* name;
        const char* expression;
        // Indexes count all columns, clauses or constraints, not just those with checks. A caller
        // can use them directly to find the source of a check in the parsed table.
        Check::Place place;
    } expected[] = {
        {"t_a_check", "a > 0", Check::Place::column(0, 0)},
        {"t_a_check1", "a < 9", Check::Place::column(0, 1)},
        {"b_ok", "b", Check::Place::column(1, 0)},
        {"t_check", "a < b", Check::Place::table(0)},
        {"named", "c", Check::Place::table(1)},
        {"t_check1", "1", Check::Place::table(2)},
    };
    // The bound equals the size asserted above, so both arrays can be indexed. Comparing places
    // looks just at the indexes that apply to the kind.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(s(checks[i].name), expected[i].name);
        EXPECT_EQ(s(checks[i].expression), expected[i].expression);
        EXPECT_EQ(checks[i].place, expected[i].place);
    }
}

// Made names are kept apart without regard to case, but a name given in the SQL is neither changed
// nor reserved. Made names can thus differ from a given one by case alone, as T_check and t_check
// do here.
TEST(SQLiteCreateTableChecks, MadeNamesNeverRepeatInAnyCase) {
    // Column "A" and column "a" would both make T_a_check; the second gets a digit.
    const auto table = parsed(SQLiteCreateTable::parse(
        QStringLiteral("CREATE TABLE T (A INT CHECK (A), \"a \" INT, x CHECK (x), "
                       "CONSTRAINT t_check CHECK (1), CHECK (2))")));
    const auto checks = table.checks(QStringLiteral("T"));
    ASSERT_EQ(checks.size(), 4);
    EXPECT_EQ(s(checks[0].name), "T_A_check");
    EXPECT_EQ(s(checks[1].name), "T_x_check");
    EXPECT_EQ(s(checks[2].name), "t_check") << "a given name is used unchanged";
    EXPECT_EQ(s(checks[3].name), "T_check") << "given names are not compared";

    // The numbering shares one set of made names across columns. For column A, t_A_check clashes
    // with t_a_check, then t_A_check1 with t_a_check1, so 2 is the first free number.
    const auto twice = parsed(SQLiteCreateTable::parse(
        QStringLiteral("CREATE TABLE t (a INT CHECK (a) CHECK (a), \"A\" INT CHECK (1))")));
    const auto names = twice.checks(QStringLiteral("t"));
    ASSERT_EQ(names.size(), 3);
    EXPECT_EQ(s(names[0].name), "t_a_check");
    EXPECT_EQ(s(names[1].name), "t_a_check1");
    EXPECT_EQ(s(names[2].name), "t_A_check2");
}

// The schema is inserted before the object's name and the rest is left as it was, double spaces
// and comments included. The table after ON stays unqualified, as SQLite's grammar allows no
// schema there. A TEMP trigger is left alone because it belongs to the temp schema.
TEST(SQLiteCreateTableText, QualifyObjectName) {
    const struct {
        const char* name;
        const char* sql;
        const char* expected;
    } rows[] = {
        {"index", "CREATE INDEX i ON t(a)", "CREATE INDEX \"aux db\".i ON t(a)"},
        {"unique index if not exists", "CREATE UNIQUE INDEX IF NOT EXISTS \"I\" ON t (a)",
         "CREATE UNIQUE INDEX IF NOT EXISTS \"aux db\".\"I\" ON t (a)"},
        {"trigger keeps comments and spacing",
         "create  trigger /* c */ trg AFTER INSERT ON t BEGIN SELECT 1; END",
         "create  trigger /* c */ \"aux db\".trg AFTER INSERT ON t BEGIN SELECT 1; END"},
        {"temp trigger", "CREATE TEMP TRIGGER trg AFTER INSERT ON t BEGIN SELECT 1; END",
         "CREATE TEMP TRIGGER trg AFTER INSERT ON t BEGIN SELECT 1; END"},
        {"already qualified", "CREATE INDEX main.i ON t(a)", "CREATE INDEX main.i ON t(a)"},
        {"ends at the name", "CREATE INDEX i", "CREATE INDEX i"},
        {"not an index", "CREATE VIEW v AS SELECT 1", "CREATE VIEW v AS SELECT 1"},
        {"unique alone", "CREATE UNIQUE", "CREATE UNIQUE"},
        {"empty", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The schema name contains a space, which shows that the function adds the quotes itself;
        // callers pass the bare name.
        EXPECT_EQ(s(SQLiteCreateTable::qualifyObjectName(QString::fromUtf8(row.sql),
                                                         QStringLiteral("aux db"))),
                  row.expected);
    }
}

// Matching is by whole token, so "prices" doesn't count as "price". Single-quoted text is taken as
// a string here, although the parser accepts it as a column name in a definition.
TEST(SQLiteCreateTableText, MentionsAnyName) {
    // The set must already be lower-case: tokens are folded before the lookup, the set's entries
    // are not.
    const QSet<QString> price{QStringLiteral("price")};
    const struct {
        const char* name;
        const char* sql;
        bool mentions;
    } rows[] = {
        {"bare", "price > 0", true},
        {"other case", "PRICE > 0", true},
        {"double quotes", "\"Price\" > 0", true},
        {"backticks", "`price` > 0", true},
        {"inside a string", "'price' = x", false},
        {"inside a comment", "x > 0 -- price", false},
        {"longer name", "prices > 0", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(SQLiteCreateTable::mentionsAnyName(QString::fromUtf8(row.sql), price),
                  row.mentions);
    }
    // With no names to look for the answer is false, whatever the text holds.
    EXPECT_FALSE(SQLiteCreateTable::mentionsAnyName(QStringLiteral("price"), {}));
}

// Doubled quotes inside a quoted name become one, but brackets have no such escape, so "[a]]b]"
// loses just its outer pair. A single quote character has no closing partner and is returned
// unchanged, while an empty pair gives an empty name.
TEST(SQLiteCreateTableText, UnquotedName) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"\"a\"\"b\"", "a\"b"}, {"`a``b`", "a`b"}, {"'a''b'", "a'b"}, {"[a]]b]", "a]]b"},
        {"plain", "plain"},     {"\"", "\""},      {"", ""},          {"\"\"", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(s(SQLiteCreateTable::unquotedName(QString::fromUtf8(row.in))), row.out);
    }
}

// Parsing twice gives separate objects, so equality and hash must come from the content. This is
// what QHash and QSet need: equal keys with different hashes would not be found. The unequal table
// is compared with != alone, as different values may share a hash.
TEST(SQLiteCreateTableParse, EqualValuesHashAlike) {
    const QString sql = QStringLiteral("CREATE TABLE t (a INT CHECK (a > 0), UNIQUE (a))");
    const auto one = SQLiteCreateTable::parse(sql);
    const auto two = SQLiteCreateTable::parse(sql);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(*one, *two);
    EXPECT_EQ(qHash(*one), qHash(*two));
    EXPECT_NE(*one, *SQLiteCreateTable::parse(QStringLiteral("CREATE TABLE t (a INT)")));
}
