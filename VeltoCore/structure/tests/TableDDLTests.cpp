// Table definition texts as exact text: PostgreSQL tables, partitions, foreign tables,
// views and sequences, SQL Server tables and sequences, and the serial-column rule.

#include "VeltoCore/structure/TableDDL.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::TableDDL;

namespace {

// The catalog's lists are keyed by relation oid. The helpers below share this one, so whatever a
// test adds is found for the relation it passes in.
constexpr OID kTable = 10;

// A row that needs SQL Server must pass the kind as well, because the dialect comes last.
CatalogRelation relation(QString schema, QString name, RelationKind kind = RelationKind::table,
                         SQLDialect dialect = SQLDialect::postgres) {
    CatalogRelation r;
    r.oid = kTable;
    r.schemaName = std::move(schema);
    r.name = std::move(name);
    r.kind = kind;
    r.dialect = dialect;
    return r;
}

// The default expression also carries the formula of a generated column; the test then sets
// generated, which decides how the text is written.
CatalogColumn column(qint16 number, QString name, QString type, bool isNotNull = false,
                     std::optional<QString> defaultExpression = std::nullopt) {
    CatalogColumn c;
    c.relationOID = kTable;
    c.number = number;
    c.name = std::move(name);
    c.typeName = std::move(type);
    c.isNotNull = isNotNull;
    c.defaultExpression = std::move(defaultExpression);
    return c;
}

// The definition is the full clause with its keywords, such as PRIMARY KEY (id); the writers put
// just CONSTRAINT and the name before it.
CatalogConstraint constraint(QString name, ConstraintKind kind, QString definition) {
    CatalogConstraint c;
    c.relationOID = kTable;
    c.name = std::move(name);
    c.kind = kind;
    c.definition = std::move(definition);
    return c;
}

// The definition is a whole CREATE INDEX statement without its semicolon, which the writer adds.
CatalogIndex index(QString name, QString definition, bool isPrimary = false) {
    CatalogIndex i;
    i.relationOID = kTable;
    i.name = std::move(name);
    i.isPrimary = isPrimary;
    i.definition = std::move(definition);
    return i;
}

// The enabled state isn't part of the definition text, so a disabled trigger takes a second
// statement after its CREATE.
CatalogTrigger trigger(QString name, QString definition, bool isEnabled = true) {
    CatalogTrigger t;
    t.relationOID = kTable;
    t.name = std::move(name);
    t.definition = std::move(definition);
    t.isEnabled = isEnabled;
    return t;
}

// The command ALL and the untouched permissive flag are PostgreSQL's own defaults, and the
// expected text leaves both unsaid.
CatalogPolicy policy(QString name, QStringList roles) {
    CatalogPolicy p;
    p.relationOID = kTable;
    p.name = std::move(name);
    p.command = "ALL";
    p.roles = std::move(roles);
    return p;
}

// public.t (a integer): the smallest table most rows start from.
Catalog oneColumn() {
    Catalog catalog;
    catalog.columns[kTable] = {column(1, "a", "integer")};
    return catalog;
}

} // namespace

// The parts come out in a fixed order with a blank line between them: table, indexes, comment. The
// text ends with a single line break.
TEST(TableDDL, UsersTableShowsItsSerialKeyAndNotTheKeysIndex) {
    CatalogRelation users = relation("public", "users");
    users.comment = "People";
    Catalog catalog;
    catalog.columns[kTable] = {
        column(1, "id", "integer", true, "nextval('users_id_seq'::regclass)"),
        column(2, "email", "text", true)};
    catalog.constraints[kTable] = {
        constraint("users_pkey", ConstraintKind::primaryKey, "PRIMARY KEY (id)")};
    // The primary key constraint creates users_pkey by itself. Writing the index too would make
    // the script fail on a name that already exists, so only users_email_idx remains.
    catalog.indexes[kTable] = {
        index("users_pkey", "CREATE UNIQUE INDEX users_pkey ON public.users USING btree (id)",
              true),
        index("users_email_idx",
              "CREATE INDEX users_email_idx ON public.users USING btree (email)")};
    EXPECT_EQ(postgresTable(users, catalog, TableExtras()),
              "CREATE TABLE public.users (\n"
              "  id serial NOT NULL,\n"
              "  email text NOT NULL,\n"
              "  CONSTRAINT users_pkey PRIMARY KEY (id)\n"
              ");\n"
              "\n"
              "CREATE INDEX users_email_idx ON public.users USING btree (email);\n"
              "\n"
              "COMMENT ON TABLE public.users IS 'People';\n");
}

// Each row starts from public.t with one integer column and changes just what its name says, so a
// difference in the text can be traced to that change.
TEST(TableDDL, PostgresTableCases) {
    struct Row {
        const char* name;
        // Gets all three inputs by reference, since a case may need the relation, the catalog and
        // the extras together, as the row security one does.
        std::function<void(CatalogRelation&, Catalog&, TableExtras&)> setUp;
        QString expected;
    };
    // The parent decides whether a table is a partition. A parent without a bound gives DEFAULT,
    // while a bound without a parent is ignored and the table is written with its columns.
    const Row rows[] = {
        {"unlogged", [](CatalogRelation&, Catalog&, TableExtras& e) { e.unlogged = true; },
         "CREATE UNLOGGED TABLE public.t (\n  a integer\n);\n"},
        {"foreign even when unlogged, options without = left out",
         [](CatalogRelation&, Catalog&, TableExtras& e) {
             // The foreign server wins over this flag: PostgreSQL has no unlogged foreign table,
             // so UNLOGGED must not appear.
             e.unlogged = true;
             // The capital makes the server name need quotes; the next row's files goes bare.
             e.foreignServer = "Files";
             // An option is split into key and value at the equals sign, and the value becomes a
             // quoted string: filename=/tmp/it's.csv turns into filename '/tmp/it''s.csv'. The
             // entry header has no equals sign and is skipped.
             e.foreignOptions = {"filename=/tmp/it's.csv", "header", "format=csv"};
         },
         "CREATE FOREIGN TABLE public.t (\n  a integer\n)\nSERVER \"Files\"\n"
         "OPTIONS (filename '/tmp/it''s.csv', format 'csv');\n"},
        {"foreign without a key=value option has no OPTIONS line",
         [](CatalogRelation&, Catalog&, TableExtras& e) {
             e.foreignServer = "files";
             // With its one entry skipped nothing is left, and the whole OPTIONS line goes, as
             // PostgreSQL rejects an empty list.
             e.foreignOptions = {"header"};
         },
         "CREATE FOREIGN TABLE public.t (\n  a integer\n)\nSERVER files;\n"},
        {"partitioned with storage options",
         [](CatalogRelation&, Catalog&, TableExtras& e) {
             // PARTITION BY has to come before WITH in PostgreSQL's grammar.
             e.partitionKey = "RANGE (a)";
             // Storage options are already in key=value form, so they are joined with commas
             // unchanged, unlike the foreign ones above.
             e.options = {"fillfactor=70", "autovacuum_enabled=false"};
         },
         "CREATE TABLE public.t (\n  a integer\n)\nPARTITION BY RANGE (a)\n"
         "WITH (fillfactor=70, autovacuum_enabled=false);\n"},
        {"partition shows its head and bound, no columns or indexes",
         [](CatalogRelation&, Catalog& c, TableExtras& e) {
             // Given so that the test can show it is dropped: a partition takes its columns from
             // its parent, and its text stops after the bound.
             c.indexes[kTable] = {index("t_a", "CREATE INDEX t_a ON public.t USING btree (a)")};
             c.constraints[kTable] = {
                 constraint("t_a_check", ConstraintKind::check, "CHECK ((a > 0))")};
             // The parent's name is inserted as it stands, so it must already be qualified and
             // quoted.
             e.partitionParent = "public.p";
             e.partitionBound = "FOR VALUES FROM (1) TO (10)";
         },
         "CREATE TABLE public.t PARTITION OF public.p\nFOR VALUES FROM (1) TO (10);\n"},
        {"partition without a bound is the default one",
         [](CatalogRelation&, Catalog&, TableExtras& e) { e.partitionParent = "public.p"; },
         "CREATE TABLE public.t PARTITION OF public.p\nDEFAULT;\n"},
        {"partition that is partitioned itself",
         [](CatalogRelation&, Catalog&, TableExtras& e) {
             e.partitionParent = "public.p";
             e.partitionBound = "FOR VALUES IN (1)";
             // A partition can be split further. Its own key then follows the bound on a line of
             // its own.
             e.partitionKey = "LIST (a)";
         },
         "CREATE TABLE public.t PARTITION OF public.p\nFOR VALUES IN (1)\nPARTITION BY LIST "
         "(a);\n"},
        {"partition whose parent isn't loaded is an ordinary table",
         [](CatalogRelation&, Catalog&, TableExtras& e) { e.partitionBound = "FOR VALUES IN (1)"; },
         "CREATE TABLE public.t (\n  a integer\n);\n"},
        {"numeric column with a serial-like default keeps type and default",
         [](CatalogRelation& r, Catalog& c, TableExtras&) {
             r.name = "users";
             // There is no serial form for numeric, so the default must be written out or the
             // column would lose its numbering. The table is renamed to users to make the sequence
             // name fit, which leaves the type as the sole reason.
             c.columns[kTable] = {
                 column(1, "id", "numeric", true, "nextval('users_id_seq'::regclass)")};
         },
         "CREATE TABLE public.users (\n"
         "  id numeric DEFAULT nextval('users_id_seq'::regclass) NOT NULL\n);\n"},
        {"identity, generated and every constraint kind",
         [](CatalogRelation&, Catalog& c, TableExtras&) {
             // The third column's expression is (a * 2). The writer adds the parentheses that the
             // grammar demands without looking for existing ones, hence ((a * 2)).
             c.columns[kTable] = {column(1, "id", "bigint", true), column(2, "a", "integer"),
                                  column(3, "g", "integer", false, "(a * 2)")};
             // An identity column needs no default, as its numbering comes from the GENERATED
             // clause.
             c.columns[kTable][0].identity = ColumnIdentity::always;
             c.columns[kTable][2].generated = ColumnGeneration::stored;
             // Primary key, unique and exclusion constraints each bring an index of the same name,
             // which is why three of the four indexes below are left out.
             c.constraints[kTable] = {
                 constraint("t_pkey", ConstraintKind::primaryKey, "PRIMARY KEY (id)"),
                 constraint("t_a_key", ConstraintKind::unique, "UNIQUE (a)"),
                 constraint("t_a_check", ConstraintKind::check, "CHECK ((a > 0))"),
                 constraint("t_excl", ConstraintKind::exclusion, "EXCLUDE USING gist (a WITH =)")};
             c.indexes[kTable] = {
                 index("t_pkey", "CREATE UNIQUE INDEX t_pkey ON public.t USING btree (id)", true),
                 index("t_a_key", "CREATE UNIQUE INDEX t_a_key ON public.t USING btree (a)"),
                 index("t_excl", "CREATE INDEX t_excl ON public.t USING gist (a)"),
                 // Named like a check, which writes no index: the index stays.
                 index("t_a_check", "CREATE INDEX t_a_check ON public.t USING btree (a)")};
         },
         "CREATE TABLE public.t (\n"
         "  id bigint GENERATED ALWAYS AS IDENTITY NOT NULL,\n"
         "  a integer,\n"
         "  g integer GENERATED ALWAYS AS ((a * 2)) STORED,\n"
         "  CONSTRAINT t_pkey PRIMARY KEY (id),\n"
         "  CONSTRAINT t_a_key UNIQUE (a),\n"
         "  CONSTRAINT t_a_check CHECK ((a > 0)),\n"
         "  CONSTRAINT t_excl EXCLUDE USING gist (a WITH =)\n"
         ");\n\n"
         "CREATE INDEX t_a_check ON public.t USING btree (a);\n"},
        {"row security, policies, a disabled trigger and comments in order",
         [](CatalogRelation& r, Catalog& c, TableExtras& e) {
             // Enabling and forcing are separate statements, because forcing extends row security
             // to the table's owner, who is otherwise exempt.
             r.rowLevelSecurity = true;
             r.comment = "It's mine";
             e.forcesRowSecurity = true;
             // Column comments follow the table's own comment at the very end, after the triggers.
             c.columns[kTable][0].comment = "Count";
             // PUBLIC alone is what a policy applies to by default, so no TO clause is written; an
             // empty role list gives the same result for writers.
             CatalogPolicy everyone = policy("everyone", {"PUBLIC"});
             everyone.using_ = "true";
             // With a second role the TO clause appears. PUBLIC is a keyword here and stays bare,
             // while Reader is quoted for its capital.
             CatalogPolicy two = policy("Two", {"PUBLIC", "Reader"});
             two.command = "SELECT";
             // Restrictive isn't the default, so it's spelled out. AS, FOR and TO must follow each
             // other in this order.
             two.permissive = false;
             // The writer adds its own parentheses, so a text that already has some ends up with
             // two pairs; the bare true of everyone shows that the outer pair is needed.
             two.using_ = "(a > 0)";
             CatalogPolicy writers = policy("writers", {});
             writers.command = "INSERT";
             // An INSERT policy can only have a WITH CHECK part, since there is no existing row
             // for USING to test.
             writers.withCheck = "(a < 10)";
             c.policies[kTable] = {everyone, two, writers};
             // CREATE TRIGGER makes an enabled trigger, so t_audit is switched off right after
             // it's created and before t_on follows.
             c.triggers[kTable] = {
                 trigger("t_audit",
                         "CREATE TRIGGER t_audit AFTER INSERT ON public.t FOR EACH ROW EXECUTE "
                         "FUNCTION public.audit()",
                         false),
                 trigger("t_on", "CREATE TRIGGER t_on BEFORE UPDATE ON public.t FOR EACH ROW "
                                 "EXECUTE FUNCTION public.touch()")};
         },
         "CREATE TABLE public.t (\n  a integer\n);\n\n"
         "ALTER TABLE public.t ENABLE ROW LEVEL SECURITY;\n\n"
         "ALTER TABLE public.t FORCE ROW LEVEL SECURITY;\n\n"
         "CREATE POLICY everyone ON public.t\n  USING (true);\n\n"
         "CREATE POLICY \"Two\" ON public.t AS RESTRICTIVE FOR SELECT TO PUBLIC, \"Reader\"\n"
         "  USING ((a > 0));\n\n"
         "CREATE POLICY writers ON public.t FOR INSERT\n  WITH CHECK ((a < 10));\n\n"
         "CREATE TRIGGER t_audit AFTER INSERT ON public.t FOR EACH ROW EXECUTE FUNCTION "
         "public.audit();\n\n"
         "ALTER TABLE public.t DISABLE TRIGGER t_audit;\n\n"
         "CREATE TRIGGER t_on BEFORE UPDATE ON public.t FOR EACH ROW EXECUTE FUNCTION "
         "public.touch();\n\n"
         "COMMENT ON TABLE public.t IS 'It''s mine';\n\n"
         "COMMENT ON COLUMN public.t.a IS 'Count';\n"},
        {"a table without columns",
         [](CatalogRelation&, Catalog& c, TableExtras&) { c.columns.clear(); },
         "CREATE TABLE public.t (\n\n);\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CatalogRelation r = relation("public", "t");
        // Everything is built anew for each row, so changes made by one setUp don't reach the
        // next.
        Catalog catalog = oneColumn();
        TableExtras extras;
        row.setUp(r, catalog, extras);
        EXPECT_EQ(postgresTable(r, catalog, extras), row.expected);
    }
}

// The serial types are shorthand for an integer column, its sequence and a nextval default. Using
// one is right only if the default calls the sequence PostgreSQL would name itself,
// table_column_seq in the table's schema; anything else would create a different sequence.
TEST(TableDDL, SerialTypeOnlyForThePostgresMadeSequence) {
    struct Row {
        const char* name;
        QString schema, table, type, defaultText;
        bool identity = false;
        std::optional<QString> expected;
    };
    // For users and id the name must be users_id_seq: ids fails, and so does app.users_id_seq for
    // a table in public. Names are quoted first and then put into a string, so it's gives
    // "it''s_id_seq" inside the nextval call. The type is matched exactly, which is why integer
    // with a trailing space yields nothing.
    const Row rows[] = {
        {"integer", "public", "users", "integer", "nextval('users_id_seq'::regclass)", false,
         "serial"},
        {"bigint, qualified", "app", "users", "bigint", "nextval('app.users_id_seq'::regclass)",
         false, "bigserial"},
        {"smallint", "public", "users", "smallint", "nextval('users_id_seq'::regclass)", false,
         "smallserial"},
        {"quoted names with a quote doubled", "My App", "it's", "integer",
         "nextval('\"My App\".\"it''s_id_seq\"'::regclass)", false, "serial"},
        {"another sequence", "public", "users", "integer", "nextval('ids'::regclass)", false,
         std::nullopt},
        {"wrong schema", "public", "users", "integer", "nextval('app.users_id_seq'::regclass)",
         false, std::nullopt},
        {"numeric", "public", "users", "numeric", "nextval('users_id_seq'::regclass)", false,
         std::nullopt},
        {"type not exactly integer", "public", "users", "integer ",
         "nextval('users_id_seq'::regclass)", false, std::nullopt},
        {"identity", "public", "users", "integer", "nextval('users_id_seq'::regclass)", true,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CatalogColumn c = column(1, "id", row.type, true, row.defaultText);
        // The default would fit serial here, but an identity column already has its numbering and
        // must not be written as both.
        if (row.identity) {
            c.identity = ColumnIdentity::byDefault;
        }
        EXPECT_EQ(serialType(c, relation(row.schema, row.table)), row.expected);
    }
    // Without a default there is no sequence to recognize, whatever the type.
    EXPECT_EQ(serialType(column(1, "id", "integer"), relation("public", "users")), std::nullopt);
}

// A stored query may or may not end in a semicolon. The text is trimmed, one semicolon is taken
// off and the statement's own is added at the end.
TEST(TableDDL, ViewCases) {
    struct Row {
        const char* name;
        RelationKind kind;
        std::optional<QString> query;
        QString expected;
    };
    // SELECT 1;; loses one semicolon and gains one, so two remain. For a materialized view the
    // removal matters more, because WITH DATA has to follow the query inside the same statement.
    const Row rows[] = {
        {"view with its semicolon", RelationKind::view, "  SELECT 1;\n",
         "CREATE OR REPLACE VIEW public.v AS\nSELECT 1;\n\n"
         "CREATE TRIGGER v_ins INSTEAD OF INSERT ON public.v FOR EACH ROW EXECUTE FUNCTION f();\n\n"
         "COMMENT ON VIEW public.v IS 'Ones';\n\nCOMMENT ON COLUMN public.v.a IS 'One';\n"},
        {"two semicolons keep one", RelationKind::view, " SELECT 1;;",
         "CREATE OR REPLACE VIEW public.v AS\nSELECT 1;;\n\n"
         "CREATE TRIGGER v_ins INSTEAD OF INSERT ON public.v FOR EACH ROW EXECUTE FUNCTION f();\n\n"
         "COMMENT ON VIEW public.v IS 'Ones';\n\nCOMMENT ON COLUMN public.v.a IS 'One';\n"},
        {"materialized view with its index", RelationKind::materializedView, " SELECT 1",
         "CREATE MATERIALIZED VIEW public.v AS\nSELECT 1\nWITH DATA;\n\n"
         "CREATE INDEX v_a ON public.v USING btree (a);\n\n"
         "CREATE TRIGGER v_ins INSTEAD OF INSERT ON public.v FOR EACH ROW EXECUTE FUNCTION f();\n\n"
         "COMMENT ON MATERIALIZED VIEW public.v IS 'Ones';\n\n"
         "COMMENT ON COLUMN public.v.a IS 'One';\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CatalogRelation v = relation("public", "v", row.kind);
        v.comment = "Ones";
        Catalog catalog = oneColumn();
        catalog.columns[kTable][0].comment = "One";
        // Set for all rows, but the expected text has it only for the materialized view; a plain
        // view stores no rows and can't be indexed.
        catalog.indexes[kTable] = {index("v_a", "CREATE INDEX v_a ON public.v USING btree (a)")};
        catalog.triggers[kTable] = {trigger("v_ins", "CREATE TRIGGER v_ins INSTEAD OF INSERT ON "
                                                     "public.v FOR EACH ROW EXECUTE FUNCTION f()")};
        EXPECT_EQ(view(v, catalog, row.query), row.expected);
    }
    // A missing query leaves its place empty and doesn't stop the writer; with an empty catalog no
    // index, trigger or comment follows.
    EXPECT_EQ(view(relation("public", "v", RelationKind::view), Catalog(), std::nullopt),
              "CREATE OR REPLACE VIEW public.v AS\n;\n");
}

// Options with no value are left out and not written as NO MAXVALUE or NO CYCLE.
TEST(TableDDL, SequenceCases) {
    struct Row {
        const char* name;
        std::function<void(CatalogRelation&, Sequence&)> setUp;
        QString expected;
    };
    const Row rows[] = {
        {"the defaults", [](CatalogRelation&, Sequence&) {},
         "CREATE SEQUENCE public.s AS bigint\n  INCREMENT BY 1\n  MINVALUE 1\n  START WITH 1\n"
         "  CACHE 1;\n"},
        {"every fact, used, owned and commented",
         [](CatalogRelation& r, Sequence& s) {
             r.comment = "Ids";
             // The values go by position: type, start, minimum, maximum, increment, cache, cycle,
             // last value, owner, identity. START WITH 5 thus comes from the second one although
             // it's written after the limits. The setval call passes true because 42 has been
             // handed out, so the next value is 42 + 2 = 44.
             s = Sequence{"integer", "5",  "-10", "1000",        "2",
                          "20",      true, "42",  "public.t.id", false};
         },
         "CREATE SEQUENCE public.s AS integer\n  INCREMENT BY 2\n  MINVALUE -10\n"
         "  MAXVALUE 1000\n  START WITH 5\n  CACHE 20\n  CYCLE;\n\n"
         "ALTER SEQUENCE public.s OWNED BY public.t.id;\n\n"
         "SELECT setval('public.s', 42, true);\n\n"
         "COMMENT ON SEQUENCE public.s IS 'Ids';\n"},
        {"an identity column's sequence",
         [](CatalogRelation&, Sequence& s) {
             s.ownedBy = "t.id";
             // The table's identity clause already makes this sequence, so a note comes first and
             // no OWNED BY statement is written, even though the owner is known.
             s.isIdentity = true;
         },
         "-- Made by the identity column t.id; recreating the table recreates it.\n\n"
         "CREATE SEQUENCE public.s AS bigint\n  INCREMENT BY 1\n  MINVALUE 1\n  START WITH 1\n"
         "  CACHE 1;\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CatalogRelation r = relation("public", "s", RelationKind::sequence);
        Sequence facts;
        row.setUp(r, facts);
        EXPECT_EQ(sequence(r, facts), row.expected);
    }
}

// The constraints are given as check, foreign key, unique, primary key and come out in the reverse
// order, so the writer sorts them by kind and doesn't rely on the catalog. Identifiers get
// brackets only when needed in the writer's own text, while stored definitions keep theirs.
TEST(TableDDL, SQLServerTable) {
    CatalogRelation orders = relation("dbo", "order lines", RelationKind::table, SQLDialect::mssql);
    orders.comment = "Lines";
    Catalog catalog;
    catalog.columns[kTable] = {column(1, "id", "int", true), column(2, "note", "nvarchar(50)"),
                               column(3, "qty", "int", true, "((1))"),
                               column(4, "total", "money", false, "([qty]*(2))"),
                               column(5, "price", "money", true, "((0))")};
    auto& columns = catalog.columns[kTable];
    // IDENTITY(1, 1) has a fixed seed and step here, as the column passed in holds neither.
    columns[0].identity = ColumnIdentity::always;
    // A nullable column says NULL outright, because SQL Server's default for a column that says
    // nothing depends on settings.
    columns[1].collation = "Latin1_General_CI_AS";
    columns[1].comment = "What it's for";
    // A named default is written with its CONSTRAINT so that it keeps the name; price has none and
    // gets a plain DEFAULT. The stored text ((1)) already has its parentheses and gains no more.
    columns[2].defaultConstraint = "DF_lines_qty";
    // A computed column has its type left out, since SQL Server derives it from the formula.
    // Stored becomes PERSISTED.
    columns[3].generated = ColumnGeneration::stored;
    columns[3].isNotNull = true; // a computed column says neither NULL nor NOT NULL
    catalog.constraints[kTable] = {
        constraint("CK_qty", ConstraintKind::check, "CHECK ([qty]>(0))"),
        constraint("FK_order", ConstraintKind::foreignKey,
                   "FOREIGN KEY ([id]) REFERENCES [dbo].[orders] ([id])"),
        constraint("UQ_note", ConstraintKind::unique, "UNIQUE ([note])"),
        constraint("PK_lines", ConstraintKind::primaryKey, "PRIMARY KEY CLUSTERED ([id])")};
    // An index that shares its name with one of the constraints is left out, CK_qty included, so
    // IX_qty alone is written.
    catalog.indexes[kTable] = {
        index("PK_lines", "CREATE UNIQUE CLUSTERED INDEX [PK_lines] ON [dbo].[order lines] ([id])",
              true),
        index("UQ_note", "CREATE UNIQUE INDEX [UQ_note] ON [dbo].[order lines] ([note])"),
        index("CK_qty", "CREATE INDEX [CK_qty] ON [dbo].[order lines] ([qty])"),
        index("IX_qty", "CREATE INDEX [IX_qty] ON [dbo].[order lines] ([qty])")};
    // CREATE TRIGGER must be the first statement of its batch, so GO comes before it, after the
    // indexes and comments. The body is copied without an added semicolon.
    catalog.triggers[kTable] = {
        trigger("TR_lines", "CREATE TRIGGER [dbo].[TR_lines] ON [dbo].[order lines] AFTER INSERT "
                            "AS\nBEGIN\n  SET NOCOUNT ON;\nEND")};
    EXPECT_EQ(sqlServerTable(orders, catalog),
              "CREATE TABLE dbo.[order lines] (\n"
              "  id int IDENTITY(1, 1) NOT NULL,\n"
              "  note nvarchar(50) COLLATE Latin1_General_CI_AS NULL,\n"
              "  qty int CONSTRAINT DF_lines_qty DEFAULT ((1)) NOT NULL,\n"
              "  total AS (([qty]*(2))) PERSISTED,\n"
              "  price money DEFAULT ((0)) NOT NULL,\n"
              "  CONSTRAINT PK_lines PRIMARY KEY CLUSTERED ([id]),\n"
              "  CONSTRAINT UQ_note UNIQUE ([note]),\n"
              "  CONSTRAINT FK_order FOREIGN KEY ([id]) REFERENCES [dbo].[orders] ([id]),\n"
              "  CONSTRAINT CK_qty CHECK ([qty]>(0))\n"
              ");\n"
              "\n"
              "CREATE INDEX [IX_qty] ON [dbo].[order lines] ([qty]);\n"
              "\n"
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Lines', "
              "@level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', "
              "@level1name = N'order lines';\n"
              "\n"
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'What it''s "
              "for', @level0type = N'SCHEMA', @level0name = N'dbo', @level1type = N'TABLE', "
              "@level1name = N'order lines', @level2type = N'COLUMN', @level2name = N'note';\n"
              "GO\n"
              "\n"
              "CREATE TRIGGER [dbo].[TR_lines] ON [dbo].[order lines] AFTER INSERT AS\n"
              "BEGIN\n"
              "  SET NOCOUNT ON;\n"
              "END\n");
    // Virtual computed columns are not persisted.
    Catalog virtualOne;
    virtualOne.columns[kTable] = {column(1, "v", "int", false, "([a]+(1))")};
    virtualOne.columns[kTable][0].generated = ColumnGeneration::virtual_;
    EXPECT_EQ(
        sqlServerTable(relation("dbo", "t", RelationKind::table, SQLDialect::mssql), virtualOne),
        "CREATE TABLE dbo.t (\n  v AS (([a]+(1)))\n);\n");
}

// The clauses stand in another order than in the PostgreSQL text, and NO CYCLE is said outright
// when the sequence doesn't cycle.
TEST(TableDDL, SQLServerSequence) {
    const CatalogRelation r = relation("sales", "ids", RelationKind::sequence, SQLDialect::mssql);
    EXPECT_EQ(sqlServerSequence(r, Sequence()),
              "CREATE SEQUENCE sales.ids AS bigint\n  START WITH 1\n  INCREMENT BY 1\n"
              "  MINVALUE 1\n  NO CYCLE;\n");
    // The positions are those of the PostgreSQL case: start 10, minimum 0, maximum 99, increment
    // 5. The cache of 50 doesn't show up in the text, and the last value, 15, is given as a
    // comment and not as a statement.
    Sequence used{"int", "10", "0", "99", "5", "50", true, "15", std::nullopt, false};
    EXPECT_EQ(sqlServerSequence(r, used),
              "CREATE SEQUENCE sales.ids AS int\n  START WITH 10\n  INCREMENT BY 5\n"
              "  MINVALUE 0\n  MAXVALUE 99\n  CYCLE;\n\n-- Current value: 15\n");
}

// Without a column the levels end at the table. The N prefix keeps the non-ASCII letters, and only
// the plain quote is doubled, since the curly ones don't end a string. The semicolon is left to
// the caller.
TEST(TableDDL, SQLServerComment) {
    const CatalogRelation r = relation("dbo", "t", RelationKind::table, SQLDialect::mssql);
    EXPECT_EQ(sqlServerComment(r, std::nullopt, "Ünïcode ‘quotes’ and 'plain'"),
              "EXEC sys.sp_addextendedproperty @name = N'MS_Description', @value = N'Ünïcode "
              "‘quotes’ and ''plain''', @level0type = N'SCHEMA', @level0name = N'dbo', "
              "@level1type = N'TABLE', @level1name = N't'");
}

// Equal values must have equal hashes. The reverse isn't a rule of hashing, but unequal hashes
// here show that the changed field takes part; a field left out of either function could let a
// changed value pass as the old one.
TEST(TableDDL, ValuesCompareAndHashByEveryField) {
    TableExtras a;
    TableExtras b;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.foreignOptions = {"x=1"};
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
    Sequence s;
    Sequence t;
    EXPECT_EQ(qHash(s), qHash(t));
    // An absent last value and "1" must differ, as the first means a sequence without a known
    // current value.
    t.lastValue = "1";
    EXPECT_NE(s, t);
    EXPECT_NE(qHash(s), qHash(t));
}
