/*
 * Compares small hand-built snapshots and pins the SQL that would turn the target into the source.
 * Most tests build both sides from the same base snapshot, add objects to one or both, and read
 * the statements either from a single difference or from migrationStatements, which puts those of
 * all differences into running order. That order is the main subject: PostgreSQL refuses to drop
 * an object that others still depend on, so users must go first. Smaller tests call the helpers
 * for enum labels, relation keys and view order directly.
 */
#include "VeltoCore/schemadiff/SchemaDiffBuilder.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Snapshot = SchemaSnapshot;
using Table = SchemaSnapshot::Table;
using Phase = MigrationStatement::Phase;
using Risk = SchemaDifference::Risk;

// Two calls give equal values, including the fixed time, so a test sees only the differences it
// adds itself. Both sides hold the public schema, which keeps schema statements out of the
// expected SQL.
Snapshot snapshot() {
    return Snapshot(150000, QStringLiteral("shop"), QDateTime::fromSecsSinceEpoch(0, Qt::UTC),
                    {{QStringLiteral("public"), std::nullopt}});
}

// The name is always public.mood, so two calls with different labels stand for the same type on
// the two sides.
SchemaSnapshot::UserType enumeration(QStringList labels) {
    SchemaSnapshot::UserType type;
    type.schema = "public";
    type.name = "mood";
    type.labels = std::move(labels);
    return type;
}

SchemaSnapshot::Column column(QString name, QString type) {
    SchemaSnapshot::Column c;
    c.name = std::move(name);
    c.type = std::move(type);
    return c;
}

Table table(QString name, QList<SchemaSnapshot::Column> columns = {}) {
    Table t;
    t.schema = "public";
    t.name = std::move(name);
    t.columns = std::move(columns);
    return t;
}

// A view is a Table with another kind, a query and the names of the relations it uses. `dependsOn`
// takes those names as the server writes them, quotes included.
Table view(QString name, QString query, QList<SchemaSnapshot::Column> columns,
           QStringList dependsOn) {
    Table t = table(std::move(name), std::move(columns));
    t.kind = Table::Kind::view;
    t.viewDefinition = std::move(query);
    t.dependsOn = std::move(dependsOn);
    return t;
}

QStringList sqlOf(const QList<MigrationStatement>& statements) {
    QStringList list;
    for (const auto& s : statements) {
        list.append(s.sql);
    }
    return list;
}

// The pointer refers to an element of `list`, so the list must outlive it and stay unmodified. An
// id that isn't there gives nullptr, which callers check before use.
const SchemaDifference* find(const QList<SchemaDifference>& list, const QString& id) {
    for (const auto& d : list) {
        if (d.id == id) {
            return &d;
        }
    }
    return nullptr;
}

TEST(CompareEnumLabelsTest, EachNewLabelGoesNextToOneThatExistsWhenItRuns) {
    // Target (c) with source (a, b, c) placed a BEFORE b, which didn't exist yet:
    // "b" is not an existing enum label.
    struct Row {
        const char* name;
        QStringList target;
        QStringList source;
        QStringList statements;
    };
    const QString head = "ALTER TYPE public.mood ADD VALUE IF NOT EXISTS ";
    // A label with a predecessor in the source goes AFTER it, as that one exists by then. A first
    // label has none and goes BEFORE the next label the target already has. For target (c) and
    // source (a, b, c), "a" skips "b" and is placed before "c", then "b" goes after "a". With no
    // labels in the target, the first is added without a position.
    const Row rows[] = {
        {"one in the middle", {"a", "c"}, {"a", "b", "c"}, {head + "'b' AFTER 'a'"}},
        {"one in front", {"b", "c"}, {"a", "b", "c"}, {head + "'a' BEFORE 'b'"}},
        {"two in front", {"c"}, {"a", "b", "c"}, {head + "'a' BEFORE 'c'", head + "'b' AFTER 'a'"}},
        {"target without labels", {}, {"a", "b"}, {head + "'a'", head + "'b' AFTER 'a'"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SchemaDifference d;
        SchemaDiff::compareEnumLabels(enumeration(row.source), enumeration(row.target), d);
        EXPECT_EQ(sqlOf(d.statements), row.statements);
        for (const auto& s : d.statements) {
            // PostgreSQL doesn't let a new enum label be used in the transaction that added it, so
            // these statements are marked to run ahead of the migration's transaction.
            EXPECT_TRUE(s.beforeTransaction);
            EXPECT_EQ(s.phase, Phase::types);
        }
        EXPECT_EQ(d.risk, Risk::none);
        // A reason is expected even though the risk is none.
        EXPECT_TRUE(d.riskReason);
    }
}

// PostgreSQL has no statement that removes or reorders enum labels. The difference therefore
// carries a note and no SQL, and its detail shows the target's order first, then the source's.
TEST(CompareEnumLabelsTest, RemovedOrReorderedLabelsAreLeftToTheUser) {
    SchemaDifference d;
    SchemaDiff::compareEnumLabels(enumeration({"b", "a"}), enumeration({"a", "b"}), d);
    EXPECT_EQ(d.details, QStringList{"Labels a, b → b, a"});
    EXPECT_EQ(d.notes.size(), 1);
    EXPECT_TRUE(d.statements.isEmpty());
    EXPECT_EQ(d.risk, Risk::mayFail);
}

TEST(CompareTest, RemovedObjectsAreDroppedUsersFirstAndWithoutCascade) {
    // A removed serial table with the enum it uses: the sequence and the type were dropped
    // before the table ("cannot drop sequence t_id_seq because other objects depend on it").
    Snapshot target = snapshot();
    target.types.append(enumeration({"a"}));
    SchemaSnapshot::Sequence sequence;
    sequence.schema = "public";
    sequence.name = "t_id_seq";
    sequence.type = "integer";
    sequence.ownedBy = "public.t.id";
    target.sequences.append(sequence);
    auto t = table("t", {column("id", "integer"), column("m", "mood")});
    // The table and sequence depend on each other: this default uses the sequence, and the
    // sequence is owned by the column. Dropping the table also drops the owned sequence, which is
    // why the statement after it needs IF EXISTS.
    t.columns[0].defaultExpression = "nextval('t_id_seq'::regclass)";
    target.tables.append(t);
    SchemaSnapshot::Extension extension{"hstore", "1.8", "public"};
    target.extensions.append(extension);

    // The source is the bare base snapshot, so everything added to the target counts as removed.
    const auto differences = SchemaDiff::compare(snapshot(), target);
    const auto statements = SchemaDiff::migrationStatements(differences);
    EXPECT_EQ(sqlOf(statements),
              (QStringList{"DROP TABLE public.t", "DROP SEQUENCE IF EXISTS public.t_id_seq",
                           "DROP TYPE public.mood", "DROP EXTENSION hstore"}));
}

// Two removed functions land on opposite sides of the DROP TYPE: rank takes a mood argument and
// must go before it, while moody doesn't use the type and goes after it.
TEST(CompareTest, AFunctionUsingARemovedTypeIsDroppedBeforeItAndOtherFunctionsAfterTypes) {
    // "cannot drop type mood because other objects depend on it" when the function came last.
    Snapshot target = snapshot();
    target.types.append(enumeration({"a"}));
    SchemaSnapshot::Function uses{
        "public",
        "rank",
        "m mood",
        false,
        "integer",
        "CREATE OR REPLACE FUNCTION public.rank(m mood)\n RETURNS integer\n"
        " LANGUAGE sql\nAS $function$SELECT 1$function$\n",
        std::nullopt};
    // The name moody begins with the type's name, so a plain text search for "mood" would wrongly
    // take this function for a user of the type.
    SchemaSnapshot::Function other{"public",
                                   "moody",
                                   "",
                                   false,
                                   "integer",
                                   "CREATE OR REPLACE FUNCTION public.moody()\n RETURNS integer\n"
                                   " LANGUAGE sql\nAS $function$SELECT 2$function$\n",
                                   std::nullopt};
    // The unrelated function is listed first, so the expected order can't come from the list order
    // alone.
    target.functions = {other, uses};

    const auto statements =
        SchemaDiff::migrationStatements(SchemaDiff::compare(snapshot(), target));
    EXPECT_EQ(sqlOf(statements),
              (QStringList{"DROP FUNCTION public.rank(m mood)", "DROP TYPE public.mood",
                           "DROP FUNCTION public.moody()"}));
}

// Tables and views share one set of names within a schema, so CREATE VIEW would fail while a table
// called archive still exists.
TEST(CompareTest, ATableThatBecomesAViewIsDroppedBeforeTheViewIsCreated) {
    Snapshot target = snapshot();
    target.tables.append(table("archive", {column("id", "integer")}));
    Snapshot source = snapshot();
    auto view = table("archive", {column("id", "integer")});
    view.kind = SchemaSnapshot::Table::Kind::view;
    view.viewDefinition = " SELECT 1 AS id;";
    source.tables.append(view);

    const auto statements = SchemaDiff::migrationStatements(SchemaDiff::compare(source, target));
    const QStringList sql = sqlOf(statements);
    const auto drop = sql.indexOf("DROP TABLE public.archive");
    // Only the start of the statement is matched, so the test doesn't depend on how the view's
    // query is written out.
    const auto create = std::find_if(sql.begin(), sql.end(), [](const QString& s) {
        return s.startsWith("CREATE VIEW public.archive");
    });
    // indexOf gives -1 when the drop is missing, which would pass the "less than" check below.
    // Both positions are therefore asserted first, with the whole script printed on failure.
    ASSERT_GE(drop, 0) << sql.join('\n').toStdString();
    ASSERT_NE(create, sql.end()) << sql.join('\n').toStdString();
    EXPECT_LT(drop, create - sql.begin());
}

// With a referring to b and b to a, neither table can be dropped first without CASCADE. Removing
// both foreign keys beforehand breaks the cycle.
TEST(CompareTest, RemovedTablesThatReferenceEachOtherDropTheirForeignKeysFirst) {
    Snapshot target = snapshot();
    auto a = table("a", {column("id", "integer"), column("b_id", "integer")});
    a.constraints.append(
        {"a_b_fk", ConstraintKind::foreignKey, "FOREIGN KEY (b_id) REFERENCES b(id)"});
    auto b = table("b", {column("id", "integer"), column("a_id", "integer")});
    b.constraints.append(
        {"b_a_fk", ConstraintKind::foreignKey, "FOREIGN KEY (a_id) REFERENCES a(id)"});
    // The primary key gets no statement of its own, as it disappears with its table. That leaves
    // four statements: two constraint drops and two table drops.
    b.constraints.append({"b_pkey", ConstraintKind::primaryKey, "PRIMARY KEY (id)"});
    target.tables = {a, b};

    const auto statements =
        SchemaDiff::migrationStatements(SchemaDiff::compare(snapshot(), target));
    ASSERT_EQ(statements.size(), 4);
    EXPECT_EQ(statements[0].sql, "ALTER TABLE public.a DROP CONSTRAINT a_b_fk");
    EXPECT_EQ(statements[0].phase, Phase::dropForeignKeys);
    EXPECT_EQ(statements[1].sql, "ALTER TABLE public.b DROP CONSTRAINT b_a_fk");
    EXPECT_EQ(statements[2].sql, "DROP TABLE public.a");
    EXPECT_EQ(statements[3].sql, "DROP TABLE public.b");
}

TEST(CompareTest, ServerQuotedDependenciesFindViewsNamedLikeKeywords) {
    // The server's quote_ident writes public."values" where our quoting writes public.values,
    // so a view that used "values" was never dropped before it and the drop failed.
    struct Row {
        const char* name;
        QString viewName;
        QString serverText;
    };
    const Row rows[] = {
        {"values", "values", "public.\"values\""},
        {"time", "time", "public.\"time\""},
        {"char", "char", "public.\"char\""},
        {"mixed case", "Totals", "public.\"Totals\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Snapshot source = snapshot();
        Snapshot target = snapshot();
        const auto v1Target = view(row.viewName, "SELECT 1 AS n", {column("n", "integer")}, {});
        const auto v1Source =
            view(row.viewName, "SELECT 1::bigint AS n", {column("n", "bigint")}, {});
        // v2 is the same on both sides and is recreated only because it uses the changed view. Its
        // `dependsOn` holds the server's text, which has to be matched with the view's own
        // qualified name.
        const auto v2 = view("v2", "SELECT n FROM v1", {column("n", "integer")}, {row.serverText});
        target.tables = {v1Target, v2};
        source.tables = {v1Source, v2};

        const auto differences = SchemaDiff::compare(source, target);
        const QString name = v1Source.qualifiedName();
        const auto* d = find(differences, "view:" + name);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->details, (QStringList{"Query", "Recreates public.v2, which uses it"}));
        // The column goes from integer to bigint, which CREATE OR REPLACE VIEW can't do, so the
        // view is dropped and created. Its user is dropped before it and created after it, all
        // within the one difference.
        EXPECT_EQ(sqlOf(d->statements),
                  (QStringList{"DROP VIEW public.v2", "DROP VIEW " + name,
                               "CREATE VIEW " + name + " AS\nSELECT 1::bigint AS n",
                               "CREATE VIEW public.v2 AS\nSELECT n FROM v1"}));
        EXPECT_EQ(d->risk, Risk::mayFail);
    }
}

TEST(CompareTest, RelationKeysParseTheServersQuoting) {
    struct Row {
        QString text;
        QString key;
    };
    // Quotes are removed where our quoting doesn't need them and kept where it does, with a
    // doubled quote inside a name surviving. Text that isn't two well-formed parts, such as
    // "public.", an unclosed quote or three parts, comes back unchanged.
    const Row rows[] = {
        {"public.\"values\"", "public.values"},
        {"public.orders", "public.orders"},
        {"\"My Schema\".\"a\"\"b\"", "\"My Schema\".\"a\"\"b\""},
        {"public.", "public."},
        {"\"open", "\"open"},
        {"a.b.c", "a.b.c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(SchemaDiff::relationKey(row.text), row.key);
    }
}

// Going from a to b to c, the way leads back to a, which is already being placed. Cutting it there
// puts c first, then b, then a. The name public.t isn't one of the views given and has no effect
// on the order.
TEST(CompareTest, ViewsComeAfterTheViewsTheyUse) {
    const auto a = view("a", "SELECT 1", {}, {"public.b"});
    const auto b = view("b", "SELECT 1", {}, {"public.c", "public.t"});
    const auto c = view("c", "SELECT 1", {}, {"public.a"}); // a cycle, cut at c
    QStringList order;
    for (const auto& v : SchemaDiff::orderedViews({a, b, c})) {
        order.append(v.name);
    }
    EXPECT_EQ(order, (QStringList{"c", "b", "a"}));
}

// The default is dropped before the type changes and set again afterwards, since PostgreSQL can
// refuse a type change when it can't cast the existing default. Both sides have default 0, so the
// details name only the type.
TEST(CompareTest, ColumnTypeChangeKeepsItsDefault) {
    Snapshot source = snapshot();
    Snapshot target = snapshot();
    auto old = column("n", "integer");
    old.defaultExpression = "0";
    auto now = column("n", "bigint");
    now.defaultExpression = "0";
    target.tables = {table("t", {old})};
    source.tables = {table("t", {now})};
    const auto differences = SchemaDiff::compare(source, target);
    ASSERT_EQ(differences.size(), 1);
    EXPECT_EQ(differences[0].details, QStringList{"Type integer → bigint"});
    EXPECT_EQ(sqlOf(differences[0].statements),
              (QStringList{"ALTER TABLE public.t ALTER COLUMN n DROP DEFAULT",
                           "ALTER TABLE public.t ALTER COLUMN n TYPE bigint USING n::bigint",
                           "ALTER TABLE public.t ALTER COLUMN n SET DEFAULT 0"}));
}

TEST(CompareTest, LockedTablesAndViewsAreReportedNotCompared) {
    // A locked view has no definition; it was taken as changed and dropped and created again.
    auto lockedTable = table("t", {column("n", "integer")});
    lockedTable.locked = true;
    auto lockedView = view("v", "SELECT n FROM t", {column("n", "integer")}, {"public.t"});
    lockedView.locked = true;
    lockedView.viewDefinition.reset();
    const struct {
        SchemaSnapshot::Table source, target;
    } cases[] = {
        {table("t", {column("n", "bigint"), column("m", "text")}), lockedTable},
        {view("v", "SELECT n FROM t", {column("n", "integer")}, {"public.t"}), lockedView},
    };
    for (const auto& c : cases) {
        Snapshot source = snapshot();
        Snapshot target = snapshot();
        source.tables = {c.source};
        target.tables = {c.target};
        const auto differences = SchemaDiff::compare(source, target);
        ASSERT_EQ(differences.size(), 1) << c.target.name.toStdString();
        EXPECT_EQ(
            differences[0].details,
            QStringList{"Locked by another session while compared: its details weren’t read"});
        EXPECT_EQ(differences[0].notes, QStringList{"Compare again once the lock is released."});
        EXPECT_TRUE(differences[0].statements.isEmpty());
    }
}

// The view's dependency and the enum labels are included so that comparing something with itself
// is checked for types, tables and views alike.
TEST(CompareTest, IdenticalSnapshotsGiveNoDifference) {
    Snapshot s = snapshot();
    s.types = {enumeration({"a", "b"})};
    s.tables = {table("t", {column("n", "integer")}),
                view("v", "SELECT n FROM t", {column("n", "integer")}, {"public.t"})};
    EXPECT_TRUE(SchemaDiff::compare(s, s).isEmpty());
}

} // namespace
} // namespace velto
