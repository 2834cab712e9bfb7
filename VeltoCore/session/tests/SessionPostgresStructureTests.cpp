// Table design changes on the local PostgreSQL server: the statements a draft gives, run
// through the session's structure commit, and the catalog read back afterwards. Each test
// works in a scratch database of its own, so public.t is free.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/structure/StructureSQL.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

using Phase = StructureSQL::Statement::Phase;

// queryAll takes several statements in one text, so a test can set up its tables with a single
// semicolon-separated script.
void exec(const std::shared_ptr<DatabaseConnection>& connection, const QString& sql) {
    await(connection->queryAll(sql), "exec");
}

// A design as the server would give it back: ids, oids and what only a draft holds
// (conversions, key texts, CONCURRENTLY) left out, dropped elements gone.
TableDesign comparable(TableDesign design) {
    QList<ColumnDesign> columns;
    for (ColumnDesign c : design.columns) {
        if (!c.isDropped) {
            c.id = QUuid();
            c.number.reset();
            // A conversion tells the ALTER how to turn old values into new ones. It is used up
            // when the statement runs and the server does not store it, so it cannot be read back.
            c.conversion.reset();
            columns.append(c);
        }
    }
    design.columns = columns;
    QList<IndexDesign> indexes;
    for (IndexDesign i : design.indexes) {
        if (!i.isDropped) {
            i.id = QUuid();
            i.oid.reset();
            // The server gives an index back as a definition text and not as the key texts a draft
            // was written with. Neither is compared here; the tests check the server's text
            // separately, through indexDefinitions or the definition itself.
            i.keys.clear();
            i.definition.reset();
            i.columnNumbers.clear();
            i.concurrently = false;
            indexes.append(i);
        }
    }
    design.indexes = indexes;
    QList<ConstraintDesign> constraints;
    for (ConstraintDesign c : design.constraints) {
        if (!c.isDropped) {
            c.id = QUuid();
            c.oid.reset();
            c.columnNumbers.clear();
            constraints.append(c);
        }
    }
    design.constraints = constraints;
    // The catalog keeps its own order of indexes and constraints.
    std::sort(design.indexes.begin(), design.indexes.end(),
              [](const IndexDesign& a, const IndexDesign& b) { return a.name < b.name; });
    std::sort(design.constraints.begin(), design.constraints.end(),
              [](const ConstraintDesign& a, const ConstraintDesign& b) { return a.name < b.name; });
    return design;
}

QString optionalText(const std::optional<QString>& text) {
    return text ? "'" + *text + "'" : QStringLiteral("none");
}

// One line per element, so a failed comparison says what differs.
std::string describe(const TableDesign& d) {
    // The tests compare this text first for a readable difference, and most then compare the
    // designs themselves, which also covers fields that have no place in these lines.
    QStringList lines{"table " + d.schema + "." + d.name + " comment " + optionalText(d.comment)};
    for (const ColumnDesign& c : d.columns) {
        lines << "column " + c.name + " " + c.type + (c.isNotNull ? " not null" : "") +
                     " default " + optionalText(c.defaultExpression) + " comment " +
                     optionalText(c.comment) +
                     (c.identity ? " identity " + QString::number(int(*c.identity)) : "") +
                     (c.generated ? " generated " + QString::number(int(*c.generated)) : "") +
                     " collation " + optionalText(c.collation);
    }
    for (const IndexDesign& i : d.indexes) {
        lines << "index " + i.name + (i.isUnique ? " unique" : "") + " " + i.method + " where " +
                     optionalText(i.predicate) + (i.isPrimary ? " primary" : "") +
                     (i.backsConstraint ? " backs" : "") + (i.isValid ? "" : " invalid");
    }
    for (const ConstraintDesign& c : d.constraints) {
        lines << "constraint " + c.name + " " + QString::number(int(c.kind)) + " " + c.definition;
    }
    return lines.join("\n").toStdString();
}

// The server's own text of every index, sorted.
std::string indexDefinitions(const TableDesign& d) {
    // Needs the design as it was loaded: comparable() clears the definitions, and each index would
    // then give an empty line. Sorting makes the result independent of the catalog's order.
    QStringList definitions;
    for (const IndexDesign& i : d.indexes) {
        definitions << i.definition.value_or(QString());
    }
    definitions.sort();
    return definitions.join("\n").toStdString();
}

// The prefix "after: " marks statements that run once the transaction is committed, so one list
// comparison checks the SQL, its order and its phase together.
QStringList texts(const QList<StructureSQL::Statement>& list) {
    QStringList out;
    for (const StructureSQL::Statement& s : list) {
        out << (s.phase == Phase::afterCommit ? QStringLiteral("after: ") : QString()) + s.sql;
    }
    return out;
}

// Three connections share the work. `admin` stays on the server's original database, because a
// database cannot be dropped by a connection that is inside it; `scratch` sets up tables in the
// new one; `session` is the one under test. A test runs its scratch SQL first and connectSession()
// after it, so that the first catalog already holds the tables.
class PostgresStructureSession : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = postgresServer();
        if (!found) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
        }
        server = *found;
        // Connected before the config is pointed at the new database below, so this connection
        // stays outside it and can drop it at the end.
        admin = await(PGConnection::connect(server.config, 10s, "structure-admin"), "admin");
        // Twelve hex digits of a UUID keep tests that run at the same time apart. The name is
        // lower case and 28 characters long, so it needs no quoting and is not cut at PostgreSQL's
        // limit of 63.
        database = "velto_structure_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
        exec(admin, "CREATE DATABASE " + database);
        // Set only after the CREATE went through, so TearDown does not try to drop a database that
        // was not made.
        created = true;
        server.profile.database = database;
        server.config.database = database;
        scratch = await(PGConnection::connect(server.config, 10s, "structure-scratch"), "scratch");
    }
    // gtest calls this even when SetUp failed or skipped, so each step checks that its object
    // exists. The order matters: the users of the scratch database go first, then the database,
    // and last the admin connection that drops it.
    void TearDown() override {
        if (session) {
            session->disconnect();
        }
        if (scratch) {
            await(scratch->close(), "close scratch");
        }
        if (created) {
            // The session's disconnect is not awaited, so its connections may still be open on the
            // server. FORCE ends them; without it the DROP would be refused while one remains.
            exec(admin, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
        }
        if (admin) {
            await(admin->close(), "close admin");
        }
    }

    void connectSession() {
        session = DatabaseSession::create(server.profile, server.config);
        runTask(session->connect(), 60s, "connect");
        ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    }

    // The loaded design of schema.name in the session's catalog; an empty design when absent.
    TableDesign design(const QString& schema, const QString& name) {
        // Holding the shared pointer keeps this snapshot alive during the search, even if the
        // session publishes a newer catalog.
        const std::shared_ptr<const Catalog> catalog = session->catalog();
        if (!catalog) {
            // An ASSERT cannot be used in a function that returns a value. The failure is recorded
            // instead and an empty design returned, so a caller that indexes into its columns
            // should check their number first.
            ADD_FAILURE() << "no catalog";
            return {};
        }
        for (const CatalogRelation& relation : catalog->relations) {
            if (relation.schemaName == schema && relation.name == name) {
                return TableDesign::from(relation, *catalog);
            }
        }
        ADD_FAILURE() << "no relation " << schema.toStdString() << "." << name.toStdString();
        return {};
    }

    // Turns a commit failure into a value, so a test can look at its kind, statement and message.
    // Another exception, such as a time-out from runTask, passes through and fails the test.
    std::optional<CommitFailure> apply(QList<StructureSQL::Statement> statements) {
        try {
            runTask(session->applyStructureChanges(std::move(statements),
                                                   session->transactionIndicator()),
                    60s, "apply");
        } catch (const CommitFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }

    // Applies the draft's change, reloads the catalog and reads schema.name back.
    TableDesign applyAndReload(QList<StructureSQL::Statement> statements, const QString& schema,
                               const QString& name) {
        // The reload runs even after a failed change, so the caller's comparison then shows the
        // state the failure left behind. `name` is the name after the change: a renamed table is
        // looked up by its new one.
        const std::optional<CommitFailure> failure = apply(std::move(statements));
        EXPECT_FALSE(failure) << failure->error.message.toStdString();
        runTask(session->reloadCatalog(), 60s, "reload");
        return design(schema, name);
    }

    // Reads through the session's primary connection, the one the user's statements run on. A NULL
    // comes back as the text NULL, so the result can be compared with a plain string.
    QString cell(const QString& sql) {
        return firstCell(runTask(session->queryOnPrimary(sql, std::nullopt), 30s, "query"))
            .value_or("NULL");
    }

    PostgresServer server;
    QString database;
    // False until the scratch database exists; TearDown reads it to decide on the DROP.
    bool created = false;
    std::shared_ptr<DatabaseConnection> admin;
    std::shared_ptr<DatabaseConnection> scratch;
    std::shared_ptr<DatabaseSession> session;
};

} // namespace

// The renames run first, so a conversion names the column by its new name: the same
// change with "a::bigint" is refused as a whole (see the next test).
TEST_F(PostgresStructureSession, RenameAndRetypeKeepTheDefaultAndBuildTheIndexAfterTheCommit) {
    // The row with 7 is there so the retyping has a value to convert; on an empty table a wrong
    // USING expression could go unnoticed.
    exec(scratch, "CREATE TABLE public.t (a integer DEFAULT 0); CREATE INDEX idx_x ON public.t (a);"
                  "INSERT INTO public.t VALUES (7)");
    connectSession();
    const TableDesign original = design("public", "t");
    TableDesign draft = original;
    ASSERT_EQ(draft.indexes.size(), 1);
    ASSERT_EQ(draft.columns.size(), 1);
    draft.indexes[0].isDropped = true;
    draft.columns[0].name = "b";
    draft.columns[0].type = "bigint";
    draft.columns[0].conversion = "b::bigint";
    draft.indexes.append(
        IndexDesign::make(QUuid::createUuid(), "idx_b", {"b"}, false, "btree", std::nullopt, true));

    const QList<StructureSQL::Statement> statements = StructureSQL::statements(original, draft);
    // The default is taken off before the retyping and put back after it, because USING converts
    // the rows and not the default. The new index comes last and outside the transaction:
    // PostgreSQL refuses CREATE INDEX CONCURRENTLY inside one.
    EXPECT_EQ(texts(statements),
              QStringList({"DROP INDEX public.idx_x", "ALTER TABLE public.t RENAME COLUMN a TO b",
                           "ALTER TABLE public.t ALTER COLUMN b DROP DEFAULT",
                           "ALTER TABLE public.t ALTER COLUMN b TYPE bigint USING b::bigint",
                           "ALTER TABLE public.t ALTER COLUMN b SET DEFAULT 0",
                           "after: CREATE INDEX CONCURRENTLY idx_b ON public.t (b)"}));

    const TableDesign reloaded = applyAndReload(statements, "public", "t");
    EXPECT_EQ(describe(comparable(reloaded)), describe(comparable(draft)));
    EXPECT_EQ(comparable(reloaded), comparable(draft));
    ASSERT_EQ(reloaded.indexes.size(), 1);
    // The server's text names the method and leaves out CONCURRENTLY, which says how an index was
    // built and not what it is.
    EXPECT_EQ(reloaded.indexes[0].definition,
              QString("CREATE INDEX idx_b ON public.t USING btree (b)"));
    EXPECT_TRUE(reloaded.indexes[0].isValid) << "CONCURRENTLY ran outside the transaction";
    EXPECT_EQ(cell("SELECT b FROM public.t"), "7");
    EXPECT_EQ(cell("SELECT pg_typeof(b)::text FROM public.t"), "bigint");
    EXPECT_EQ(cell("SELECT count(*) FROM pg_indexes WHERE indexname = 'idx_x'"), "0");
}

// The conversion is passed on as written and not adapted to the rename, so "a::bigint" names a
// column that is gone by the time it runs. The steps before it have succeeded by then, and they
// have to be undone with it.
TEST_F(PostgresStructureSession, AConversionNamingTheOldNameIsRefusedAndNothingChanges) {
    exec(scratch,
         "CREATE TABLE public.t (a integer DEFAULT 0); CREATE INDEX idx_x ON public.t (a)");
    connectSession();
    const TableDesign original = design("public", "t");
    TableDesign draft = original;
    ASSERT_EQ(draft.columns.size(), 1);
    draft.indexes[0].isDropped = true;
    draft.columns[0].name = "b";
    draft.columns[0].type = "bigint";
    draft.columns[0].conversion = "a::bigint";
    draft.indexes.append(
        IndexDesign::make(QUuid::createUuid(), "idx_b", {"b"}, false, "btree", std::nullopt, true));
    const QList<StructureSQL::Statement> statements = StructureSQL::statements(original, draft);
    EXPECT_EQ(texts(statements),
              QStringList({"DROP INDEX public.idx_x", "ALTER TABLE public.t RENAME COLUMN a TO b",
                           "ALTER TABLE public.t ALTER COLUMN b DROP DEFAULT",
                           "ALTER TABLE public.t ALTER COLUMN b TYPE bigint USING a::bigint",
                           "ALTER TABLE public.t ALTER COLUMN b SET DEFAULT 0",
                           "after: CREATE INDEX CONCURRENTLY idx_b ON public.t (b)"}));

    const std::optional<CommitFailure> failure = apply(statements);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, CommitFailure::Kind::server);
    ASSERT_TRUE(failure->statement);
    // The failing statement is counted from 0: DROP INDEX is 0, the rename 1, DROP DEFAULT 2 and
    // the TYPE change 3.
    EXPECT_EQ(failure->statement->origin, ChangeStatement::Origin::structure(3));
    EXPECT_EQ(failure->error.message, QString("column \"a\" does not exist"));
    runTask(session->reloadCatalog(), 60s, "reload");
    // Compared with the original and not the draft: PostgreSQL rolls back table changes too, so
    // idx_x and the name `a` have to be back.
    EXPECT_EQ(describe(comparable(design("public", "t"))), describe(comparable(original)))
        << "rolled back, and the index after the commit never built";
}

TEST_F(PostgresStructureSession, SwappedColumnsGoThroughTemporaryNames) {
    exec(scratch,
         "CREATE TABLE public.s (x integer, y text); INSERT INTO public.s VALUES (1, 'one')");
    connectSession();
    const TableDesign original = design("public", "s");
    TableDesign draft = original;
    ASSERT_EQ(draft.columns.size(), 2);
    draft.columns[0].name = "y";
    draft.columns[1].name = "x";
    const QList<StructureSQL::Statement> statements = StructureSQL::statements(original, draft);
    // Renaming x to y at once would fail, since y still exists. Both columns first move to
    // temporary names, which frees x and y for the second pair of renames.
    EXPECT_EQ(texts(statements),
              QStringList({"ALTER TABLE public.s RENAME COLUMN x TO velto_rename_1",
                           "ALTER TABLE public.s RENAME COLUMN y TO velto_rename_2",
                           "ALTER TABLE public.s RENAME COLUMN velto_rename_1 TO y",
                           "ALTER TABLE public.s RENAME COLUMN velto_rename_2 TO x"}));
    const TableDesign reloaded = applyAndReload(statements, "public", "s");
    EXPECT_EQ(describe(comparable(reloaded)), describe(comparable(draft)));
    EXPECT_EQ(comparable(reloaded), comparable(draft));
    // The data moves with its column: the integer 1 is now under y and the text 'one' under x, so
    // x/y reads one/1. Two columns dropped and made again would have lost both values.
    EXPECT_EQ(cell("SELECT x || '/' || y FROM public.s"), "one/1");
}

TEST_F(PostgresStructureSession, EveryKindOfChangeReadsBackAsTheDraft) {
    exec(scratch, "CREATE SCHEMA \"Shop\";"
                  "CREATE TABLE \"Shop\".items (id integer NOT NULL, qty integer, old text,"
                  "  note text, CONSTRAINT items_pkey PRIMARY KEY (id),"
                  "  CONSTRAINT qty_check CHECK ((qty > 0)));"
                  "COMMENT ON TABLE \"Shop\".items IS 'Stock';"
                  "COMMENT ON COLUMN \"Shop\".items.note IS 'was';"
                  "CREATE INDEX items_qty ON \"Shop\".items (qty)");
    connectSession();
    const TableDesign original = design("Shop", "items");
    TableDesign draft = original;
    ASSERT_EQ(draft.columns.size(), 4);
    // The capital letter makes quoting necessary from here on. The indexes are made on "Goods" and
    // the reload looks for it, so the rename has to fit in with all the other changes of the
    // draft.
    draft.name = "Goods";
    draft.comment.reset();
    // The table has no rows, so NOT NULL can be set without filling the column first; the new
    // default applies to later rows.
    draft.columns[1].isNotNull = true;
    draft.columns[1].defaultExpression = "1";
    draft.columns[2].isDropped = true;
    draft.columns[3].comment = "it's new";
    // Types and expressions as the server prints them, so the read-back can be compared.
    draft.columns[3].type = "character varying(20)";
    ColumnDesign added = ColumnDesign::make(QUuid::createUuid(), std::nullopt, "Made",
                                            "timestamp without time zone", false, "now()", "when");
    draft.columns.append(added);
    draft.columns.append(ColumnDesign::make(QUuid::createUuid(), std::nullopt, "serial_no",
                                            "bigint", true, std::nullopt, std::nullopt,
                                            ColumnIdentity::byDefault));
    for (ConstraintDesign& c : draft.constraints) {
        c.isDropped = c.name == "qty_check";
    }
    draft.constraints.append(ConstraintDesign::make(QUuid::createUuid(), "qty_small",
                                                    ConstraintKind::check, "CHECK (qty < 100)"));
    for (IndexDesign& i : draft.indexes) {
        i.isDropped = i.name == "items_qty";
    }
    // Keys are SQL text and not bare names, so the caller quotes "Made" itself, and an expression
    // such as lower(note) can stand in the same place.
    IndexDesign made =
        IndexDesign::make(QUuid::createUuid(), "items_made", {"\"Made\""}, false, "btree");
    // The predicate has its parentheses because the server prints it so, and comparable() keeps
    // it. This index is also built concurrently, after the commit, when the table already has its
    // new name.
    IndexDesign lower = IndexDesign::make(QUuid::createUuid(), "items_note", {"lower(note)"}, true,
                                          "btree", "(note IS NOT NULL)", true);
    draft.indexes.append({made, lower});

    const QList<StructureSQL::Statement> statements = StructureSQL::statements(original, draft);
    const TableDesign reloaded = applyAndReload(statements, "Shop", "Goods");
    EXPECT_EQ(describe(comparable(reloaded)), describe(comparable(draft)))
        << texts(statements).join("\n").toStdString();
    EXPECT_EQ(comparable(reloaded), comparable(draft));
    // The key given as lower(note) comes back as lower((note)::text): note is now a varchar, and
    // the server writes out the cast to text. This is why the index keys are checked against the
    // server's text and not against the draft's.
    EXPECT_EQ(
        indexDefinitions(reloaded),
        "CREATE INDEX items_made ON \"Shop\".\"Goods\" USING btree (\"Made\")\n"
        "CREATE UNIQUE INDEX items_note ON \"Shop\".\"Goods\" USING btree (lower((note)::text)) "
        "WHERE (note IS NOT NULL)\n"
        "CREATE UNIQUE INDEX items_pkey ON \"Shop\".\"Goods\" USING btree (id)");
}

TEST_F(PostgresStructureSession, CreationStatementsRunAndReadBack) {
    connectSession();
    TableDesign design;
    design.schema = "public";
    design.name = "New Items";
    design.comment = "Made here";
    // Defaults and expressions are written as the server prints them, such as 'none'::text and
    // (qty * 2), because they are compared as text after the reload.
    design.columns = {
        ColumnDesign::make(QUuid::createUuid(), std::nullopt, "id", "bigint", true, std::nullopt,
                           std::nullopt, ColumnIdentity::always),
        ColumnDesign::make(QUuid::createUuid(), std::nullopt, "name", "text", true, "'none'::text",
                           "The name’s text"),
        ColumnDesign::make(QUuid::createUuid(), std::nullopt, "qty", "integer"),
        ColumnDesign::make(QUuid::createUuid(), std::nullopt, "twice", "integer", false,
                           "(qty * 2)", std::nullopt, std::nullopt, ColumnGeneration::stored),
    };
    design.constraints = {
        ConstraintDesign::make(QUuid::createUuid(), "items_pkey", ConstraintKind::primaryKey,
                               "PRIMARY KEY (id)"),
        ConstraintDesign::make(QUuid::createUuid(), "qty_positive", ConstraintKind::check,
                               "CHECK (qty > 0)"),
    };
    IndexDesign byName =
        IndexDesign::make(QUuid::createUuid(), "items_name", {"name"}, false, "btree");
    IndexDesign byQty = IndexDesign::make(QUuid::createUuid(), "items_qty", {"qty"}, false, "hash",
                                          std::nullopt, true);
    design.indexes = {byQty, byName};
    const QList<StructureSQL::Statement> statements = StructureSQL::createStatements(design);
    // Five statements: the table with its constraints, one comment for the table, one for the
    // column "name", and the two indexes. PostgreSQL takes neither comments nor plain indexes
    // inside CREATE TABLE.
    ASSERT_EQ(statements.size(), 5);
    // items_qty is listed first in the design but is built concurrently, so it has to move behind
    // items_name and run after the commit.
    EXPECT_EQ(statements.last().phase, Phase::afterCommit);

    const TableDesign reloaded = applyAndReload(statements, "public", "New Items");
    TableDesign found = comparable(reloaded);
    TableDesign expected = comparable(design);
    found.indexes.clear(); // the key's own index is the server's
    // The reloaded design also has the index behind the primary key, which the design did not
    // list, so indexes are left out on both sides here. The server's definitions below check all
    // three.
    expected.indexes.clear();
    EXPECT_EQ(describe(found), describe(expected));
    EXPECT_EQ(found.columns, expected.columns);
    EXPECT_EQ(found.constraints, expected.constraints);
    EXPECT_EQ(found.comment, expected.comment);
    EXPECT_EQ(indexDefinitions(reloaded),
              "CREATE INDEX items_name ON public.\"New Items\" USING btree (name)\n"
              "CREATE INDEX items_qty ON public.\"New Items\" USING hash (qty)\n"
              "CREATE UNIQUE INDEX items_pkey ON public.\"New Items\" USING btree (id)");
}
