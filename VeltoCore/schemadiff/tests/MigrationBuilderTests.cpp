/*
 * Checks the SQL text and the dependency order that SchemaDiff produces from hand-made snapshot
 * objects, without a server. Small helpers fill a user type or a policy with fixed names, so a
 * case sets just the fields it is about. The first two tests compare whole statements, spaces and
 * line breaks included. The last test hands the result of dependentViews to recreateDependants, so
 * the order of that list carries through to the order of the statements it adds.
 */
#include "VeltoCore/schemadiff/SchemaDiffBuilder.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Table = SchemaSnapshot::Table;
using Phase = MigrationStatement::Phase;

// The capital T makes the expected SQL show quoting: the schema stays bare and the name becomes
// "T" in double quotes. Fields not set here keep their defaults, which the first test relies on.
SchemaSnapshot::UserType type(SchemaSnapshot::UserType::Kind kind) {
    SchemaSnapshot::UserType t;
    t.schema = "public";
    t.name = "T";
    t.kind = kind;
    return t;
}

// The USING and WITH CHECK expressions stay unset, so the expected statements end after the roles
// or earlier.
SchemaSnapshot::Policy policy(QString command, QStringList roles) {
    SchemaSnapshot::Policy p;
    p.name = "p";
    p.command = std::move(command);
    p.roles = std::move(roles);
    return p;
}

TEST(MigrationBuilderTest, WritersTakeTheirDefaults) {
    using Kind = SchemaSnapshot::UserType::Kind;
    auto domain = type(Kind::domain);
    // A check is a list of name and definition. The lists of one and three texts have the wrong
    // length and are left out without an error, so c1 alone reaches the statement.
    domain.checks = {{"one"}, {"c1", "CHECK (VALUE > 0)"}, {"a", "b", "c"}};
    auto emptyEnum = type(Kind::enumeration);
    auto range = type(Kind::range);
    auto commented = type(Kind::composite);
    // The lower-case x is written bare while Y is quoted, because PostgreSQL folds unquoted names
    // to lower case.
    commented.attributes = {{"x", "integer"}, {"Y", "text"}};
    commented.comment = "it's";

    struct Row {
        const char* name;
        QStringList actual;
        QStringList expected;
    };
    // The statements are built while this array is initialised; the loop below merely compares
    // them. A row may expect several statements, as the composite does: its comment is a statement
    // of its own after the CREATE, with the quote in it's doubled.
    const Row rows[] = {
        {"domain without base type, odd checks skipped",
         SchemaDiff::createTypeStatements(domain),
         {"CREATE DOMAIN public.\"T\" AS text CONSTRAINT c1 CHECK (VALUE > 0)"}},
        {"enum without labels",
         SchemaDiff::createTypeStatements(emptyEnum),
         {"CREATE TYPE public.\"T\" AS ENUM ()"}},
        {"range without subtype",
         SchemaDiff::createTypeStatements(range),
         {"CREATE TYPE public.\"T\" AS RANGE (subtype = integer)"}},
        {"composite with a comment",
         SchemaDiff::createTypeStatements(commented),
         {"CREATE TYPE public.\"T\" AS (x integer, \"Y\" text)",
          "COMMENT ON TYPE public.\"T\" IS 'it''s'"}},
        {"comment without text",
         {SchemaDiff::commentStatement("TABLE t", std::nullopt)},
         {"COMMENT ON TABLE t IS NULL"}},
        {"trimmed definition",
         {SchemaDiff::trimmedDefinition(" SELECT 1;; \n"), SchemaDiff::trimmedDefinition(";")},
         {"SELECT 1", ""}},
        {"policy for all and PUBLIC",
         {SchemaDiff::createPolicyStatement(policy("ALL", {"PUBLIC"}), "t")},
         {"CREATE POLICY p ON t"}},
        {"policy for PUBLIC and a role",
         {SchemaDiff::createPolicyStatement(policy("SELECT", {"PUBLIC", "Staff"}), "t")},
         {"CREATE POLICY p ON t FOR SELECT TO PUBLIC, \"Staff\""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.actual, row.expected);
    }

    SchemaSnapshot::Sequence sequence;
    sequence.schema = "public";
    sequence.name = "s";
    sequence.type = "bigint";
    // The numbers are kept as text. No maximum is set, so the expected statement has no MAXVALUE.
    sequence.start = sequence.increment = sequence.minimum = sequence.cache = "1";
    EXPECT_EQ(SchemaDiff::createSequenceStatement(sequence),
              "CREATE SEQUENCE public.s AS bigint INCREMENT BY 1 MINVALUE 1 START WITH 1 CACHE 1");
}

TEST(MigrationBuilderTest, TablesKeepForeignKeysOutOfCreateTable) {
    Table partition;
    partition.schema = "public";
    partition.name = "orders_1";
    // No bound is given, and the statement then falls back to DEFAULT. The partition has no column
    // list of its own in the expected text.
    partition.partitionOf = "public.orders";
    partition.options = {"fillfactor=70"};
    EXPECT_EQ(SchemaDiff::createTableStatement(partition),
              "CREATE TABLE public.orders_1 PARTITION OF public.orders DEFAULT");

    Table table;
    table.schema = "public";
    table.name = "t";
    // With neither columns nor constraints, the list between the parentheses is empty and just its
    // two line breaks remain.
    EXPECT_EQ(SchemaDiff::createTableStatement(table), "CREATE TABLE public.t (\n\n)");

    SchemaSnapshot::Column id;
    id.name = "id";
    id.type = "integer";
    id.notNull = true;
    id.identity = ColumnIdentity::always;
    SchemaSnapshot::Column name;
    name.name = "name";
    name.type = "text";
    name.collation = "pg_catalog.\"C\"";
    name.defaultExpression = "''::text";
    table.columns = {id, name};
    // The foreign key is listed first on purpose: it still has to leave CREATE TABLE and follow as
    // ALTER TABLE, while the primary key stays inside. A foreign key may name a table that is
    // created later.
    table.constraints = {{"t_fk", ConstraintKind::foreignKey, "FOREIGN KEY (id) REFERENCES u(id)"},
                         {"t_pkey", ConstraintKind::primaryKey, "PRIMARY KEY (id)"}};
    table.indexes = {{"t_name", "CREATE INDEX t_name ON public.t USING btree (name)"}};
    table.unlogged = true;
    // Unlike createTableStatement, which returns one statement without a semicolon,
    // tableDefinition ends its statements with semicolons and puts a blank line between them.
    EXPECT_EQ(SchemaDiff::tableDefinition(table),
              "CREATE UNLOGGED TABLE public.t (\n"
              "  id integer GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
              "  name text COLLATE pg_catalog.\"C\" DEFAULT ''::text,\n"
              "  CONSTRAINT t_pkey PRIMARY KEY (id)\n"
              ");\n\n"
              "ALTER TABLE public.t ADD CONSTRAINT t_fk FOREIGN KEY (id) REFERENCES u(id);\n\n"
              "CREATE INDEX t_name ON public.t USING btree (name);");
}

TEST(MigrationBuilderTest, DependantsAreDroppedFirstAndRecreatedInOrder) {
    SchemaDiff::Builder builder;
    const auto view = [](QString name, QStringList dependsOn) {
        Table t;
        t.schema = "public";
        t.name = std::move(name);
        t.kind = Table::Kind::view;
        t.viewDefinition = "SELECT 1";
        t.dependsOn = std::move(dependsOn);
        return t;
    };
    // v3 uses v2, which uses v1; gone uses v1 and the source doesn't have it any more.
    builder.target.tables = {view("v3", {"public.v2"}), view("v2", {"public.v1"}),
                             view("gone", {"public.v1"}), view("v1", {})};
    // The direct users of v1 come first, in the order of the target's tables (v2, gone), and then
    // v3, which is reached through v2. That v3 stands first in the table list makes no difference.
    const auto dependants = builder.dependentViews("public.v1");
    QStringList names;
    for (const auto& v : dependants) {
        names.append(v.name);
    }
    EXPECT_EQ(names, (QStringList{"v2", "gone", "v3"}));

    QHash<QString, Table> sourceViews;
    // Takes v3 and v2 and leaves out gone. A dependant without an entry here is dropped but not
    // created again, and gets no line in the details.
    for (const auto& v : {builder.target.tables[0], builder.target.tables[1]}) {
        sourceViews.insert(v.qualifiedName(), v);
    }
    SchemaDifference d;
    d.statements = {MigrationStatement{"DROP VIEW public.v1", Phase::dropViews, false}};
    SchemaDiff::recreateDependants(dependants, d, sourceViews);
    EXPECT_EQ(d.details, (QStringList{"Recreates public.v2, which uses it",
                                      "Recreates public.v3, which uses it"}));
    QStringList sql;
    for (const auto& s : d.statements) {
        sql.append(s.sql);
    }
    // The dependants' drops go ahead of the existing DROP VIEW public.v1, since PostgreSQL refuses
    // to drop a view that others still use. The creates come after it, v2 before v3, because v3
    // reads from v2.
    EXPECT_EQ(sql,
              (QStringList{"DROP VIEW public.v2", "DROP VIEW public.gone", "DROP VIEW public.v3",
                           "DROP VIEW public.v1", "CREATE VIEW public.v2 AS\nSELECT 1",
                           "CREATE VIEW public.v3 AS\nSELECT 1"}));
}

} // namespace
} // namespace velto
