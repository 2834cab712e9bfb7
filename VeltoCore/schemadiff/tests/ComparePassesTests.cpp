/*
 * Runs single passes of the schema comparison on a builder and pins the differences they append,
 * in order. The source is the wanted state and the target is what the SQL would alter, so an
 * object only in the source is added and one only in the target is removed. Results are flattened
 * to plain items whose SQL strings begin with the phase number. Nothing here sorts statements by
 * phase, so the expected lists show the order in which the passes emit them.
 */
#include "VeltoCore/schemadiff/SchemaDiffBuilder.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using Table = SchemaSnapshot::Table;
using Phase = MigrationStatement::Phase;
using Change = SchemaDifference::Change;
using Risk = SchemaDifference::Risk;

// The part of a difference that these tests compare. Notes and the risk reason are left out, so a
// change to those doesn't fail here.
struct Item {
    QString id;
    Change change;
    QStringList details;
    QStringList sql;
    Risk risk;
};

QList<Item> items(const QList<SchemaDifference>& differences) {
    QList<Item> list;
    for (const auto& d : differences) {
        QStringList sql;
        for (const auto& s : d.statements) {
            // Putting the phase in front of the SQL lets one string check both: "16 DROP SCHEMA
            // old CASCADE" fails if either the statement or its phase changes. Renumbering the
            // phases therefore means updating the expected strings.
            sql.append(QString::number(rawValue(s.phase)) + u' ' + s.sql);
        }
        list.append({d.id, d.change, d.details, sql, d.risk});
    }
    return list;
}

void expectItems(const QList<SchemaDifference>& differences, const QList<Item>& expected) {
    const auto actual = items(differences);
    // A size mismatch returns from this helper before the loop, which would otherwise index past
    // the end of the shorter list. It ends only the helper, not the test that called it.
    ASSERT_EQ(actual.size(), expected.size());
    for (qsizetype i = 0; i < actual.size(); ++i) {
        // Adds the expected id to a failure message, since the checks below would otherwise not
        // tell which item differs.
        SCOPED_TRACE(expected[i].id.toStdString());
        EXPECT_EQ(actual[i].id, expected[i].id);
        EXPECT_EQ(actual[i].change, expected[i].change);
        EXPECT_EQ(actual[i].details, expected[i].details);
        EXPECT_EQ(actual[i].sql, expected[i].sql);
        EXPECT_EQ(actual[i].risk, expected[i].risk);
    }
}

SchemaSnapshot::Column column(QString name, QString type) {
    SchemaSnapshot::Column c;
    c.name = std::move(name);
    c.type = std::move(type);
    return c;
}

// The fixed name public.t is what the expected ids and ALTER TABLE statements in this file are
// built on.
Table table(QList<SchemaSnapshot::Column> columns) {
    Table t;
    t.schema = "public";
    t.name = "t";
    t.columns = std::move(columns);
    return t;
}

// Schemas come out as added, removed, then changed, so "kept" follows "old" even though the source
// lists it before the end. The extension "same" is equal on both sides and must give no item.
TEST(ComparePassesTest, SchemasAndExtensions) {
    SchemaSnapshot source;
    SchemaSnapshot target;
    // "New" needs quoted identifiers because of its capital letter, and the apostrophe in its
    // comment must be doubled in the SQL literal. "kept" has no comment in the source but has one
    // in the target, so the comment is cleared with IS NULL.
    source.schemas = {{"New", "it's new"}, {"kept", std::nullopt}};
    target.schemas = {{"kept", "old comment"}, {"old", std::nullopt}};
    // hstore differs in both version and schema, which takes two ALTER EXTENSION statements within
    // one difference, the update first.
    source.extensions = {{"hstore", "1.8", "ext"}, {"same", "1", "public"}};
    target.extensions = {
        {"hstore", "1.7", "public"}, {"same", "1", "public"}, {"gone", "2", "public"}};
    SchemaDiff::Builder builder{source, target, {}};
    builder.compareSchemas();
    builder.compareExtensions();
    expectItems(
        builder.differences,
        {{"schema:New",
          Change::added,
          {},
          {"4 CREATE SCHEMA \"New\"", "14 COMMENT ON SCHEMA \"New\" IS 'it''s new'"},
          Risk::none},
         {"schema:old",
          Change::removed,
          {"Drops the schema and everything in it"},
          {"16 DROP SCHEMA old CASCADE"},
          Risk::dataLoss},
         {"schema:kept",
          Change::changed,
          {"Comment"},
          {"14 COMMENT ON SCHEMA kept IS NULL"},
          Risk::none},
         {"extension:hstore",
          Change::changed,
          {"Version 1.7 → 1.8", "Schema public → ext"},
          {"5 ALTER EXTENSION hstore UPDATE TO '1.8'", "5 ALTER EXTENSION hstore SET SCHEMA ext"},
          Risk::mayFail},
         {"extension:gone", Change::removed, {}, {"15 DROP EXTENSION gone"}, Risk::dataLoss}});
}

// Options that differ are gathered into one ALTER SEQUENCE, while ownership gets its own statement
// in a later phase, 10 instead of 7. That puts it after the column statements, which carry 9.
TEST(ComparePassesTest, Sequences) {
    SchemaSnapshot::Sequence s;
    s.schema = "public";
    s.name = "s";
    s.type = "bigint";
    s.start = s.increment = s.minimum = s.cache = "1";
    s.maximum = "100";
    s.ownedBy = "public.t.id";
    auto changed = s;
    changed.increment = "2";
    changed.cache = "10";
    // An empty maximum in the source is neither reported nor altered, although the target has 100:
    // the expected SQL has no MAXVALUE clause.
    changed.maximum = "";
    // No owner in the source, against public.t.id in the target, has to become OWNED BY NONE.
    changed.ownedBy.reset();
    SchemaSnapshot source;
    SchemaSnapshot target;
    source.sequences = {changed};
    target.sequences = {s};
    SchemaDiff::Builder builder{source, target, {}};
    builder.compareSequences();
    expectItems(builder.differences, {{"sequence:public.s",
                                       Change::changed,
                                       {"INCREMENT BY 2, CACHE 10", "Owned by nothing"},
                                       {"7 ALTER SEQUENCE public.s INCREMENT BY 2 CACHE 10",
                                        "10 ALTER SEQUENCE public.s OWNED BY NONE"},
                                       Risk::none}});
}

// The source lists id, needed, g, k and the target lists old, id, g, k. The removal of "old" comes
// first, then the rest follow the source, with the added column between the changed ones.
TEST(ComparePassesTest, ColumnsRemovedFirstThenAddedAndChangedInSourceOrder) {
    auto identity = column("id", "integer");
    identity.identity = ColumnIdentity::always;
    auto plainId = column("id", "integer");
    auto required = column("needed", "text");
    // Without a default, existing rows would have no value for the new NOT NULL column, so adding
    // it is rated mayFail and the detail says why.
    required.notNull = true;
    auto generated = column("g", "text");
    // A stored generated column that becomes a plain one is dropped and added again, which loses
    // its values and so is rated dataLoss. Both statements share phase 9, so their order within
    // the difference matters.
    generated.generated = ColumnGeneration::stored;
    generated.defaultExpression = "upper(x)";
    auto plain = column("g", "text");
    // The two "k" columns differ only in the kind of identity, which is changed with SET
    // GENERATED. The "id" column has no identity in the target and needs ADD GENERATED instead.
    auto byDefault = column("k", "integer");
    byDefault.identity = ColumnIdentity::byDefault;
    auto always = column("k", "integer");
    always.identity = ColumnIdentity::always;

    SchemaDiff::Builder builder;
    builder.compareColumns(table({identity, required, plain, byDefault}),
                           table({column("old", "text"), plainId, generated, always}));
    const QString p = "ALTER TABLE public.t ";
    expectItems(builder.differences,
                {{"column:public.t.old",
                  Change::removed,
                  {},
                  {"9 " + p + "DROP COLUMN old"},
                  Risk::dataLoss},
                 {"column:public.t.id",
                  Change::changed,
                  {"Identity"},
                  {"9 " + p + "ALTER COLUMN id ADD GENERATED ALWAYS AS IDENTITY"},
                  Risk::none},
                 {"column:public.t.needed",
                  Change::added,
                  {"NOT NULL without a default: fails if the table has rows"},
                  {"9 " + p + "ADD COLUMN needed text NOT NULL"},
                  Risk::mayFail},
                 {"column:public.t.g",
                  Change::changed,
                  {"Generated expression"},
                  {"9 " + p + "DROP COLUMN g", "9 " + p + "ADD COLUMN g text"},
                  Risk::dataLoss},
                 {"column:public.t.k",
                  Change::changed,
                  {"Identity"},
                  {"9 " + p + "ALTER COLUMN k SET GENERATED BY DEFAULT"},
                  Risk::none}});
}

// Covers definitions that changed, objects that were only renamed, and text that differs only in
// spacing. Foreign keys are dropped in phase 2 and other constraints in phase 3. A foreign key is
// added in phase 11, after the phase 10 that adds the check constraint, so a key it refers to can
// be in place by then.
TEST(ComparePassesTest, ConstraintsIndexesAndTriggers) {
    auto source = table({});
    auto target = table({});
    // The two spaces in "UNIQUE  (a)" must not count as a difference. With spacing evened out it
    // equals the target's old_name, so the pair becomes one rename, and old_name isn't also
    // reported as removed.
    source.constraints = {{"c_check", ConstraintKind::check, "CHECK (a > 1)"},
                          {"fk", ConstraintKind::foreignKey, "FOREIGN KEY (a) REFERENCES u(id)"},
                          {"new_name", ConstraintKind::unique, "UNIQUE  (a)"}};
    // z_gone stands before a_gone here, but the expected list has a_gone first, so removals don't
    // simply follow the target's order.
    target.constraints = {
        {"z_gone", ConstraintKind::check, "CHECK (b)"},
        {"c_check", ConstraintKind::check, "CHECK (a > 0)"},
        {"fk", ConstraintKind::foreignKey, "FOREIGN KEY (a) REFERENCES v(id)"},
        {"old_name", ConstraintKind::unique, "UNIQUE (a)"},
        {"a_gone", ConstraintKind::foreignKey, "FOREIGN KEY (b) REFERENCES w(id)"}};
    // The index name is part of its definition, so the two texts differ even though the indexes
    // are alike. The match has to disregard the name to give a rename instead of a drop and a
    // rebuild.
    source.indexes = {{"Named", "CREATE UNIQUE INDEX \"Named\" ON public.t USING btree (a)"}};
    target.indexes = {{"old", "CREATE UNIQUE INDEX old ON public.t USING btree (a)"}};
    // The definitions differ only by a space, which is ignored. What remains is the last field,
    // false in the source and true in the target, and it gives DISABLE TRIGGER without recreating
    // the trigger.
    source.triggers = {{"tr", "CREATE TRIGGER tr BEFORE UPDATE ON t", false}};
    target.triggers = {{"tr", "CREATE TRIGGER tr  BEFORE UPDATE ON t", true}};
    SchemaDiff::Builder builder;
    builder.compareConstraints(source, target);
    builder.compareIndexes(source, target);
    builder.compareTriggers(source, target);
    const QString p = "ALTER TABLE public.t ";
    expectItems(builder.differences,
                {{"constraint:public.t.c_check",
                  Change::changed,
                  {"Definition"},
                  {"3 " + p + "DROP CONSTRAINT c_check",
                   "10 " + p + "ADD CONSTRAINT c_check CHECK (a > 1)"},
                  Risk::mayFail},
                 {"constraint:public.t.fk",
                  Change::changed,
                  {"Definition"},
                  {"2 " + p + "DROP CONSTRAINT fk",
                   "11 " + p + "ADD CONSTRAINT fk FOREIGN KEY (a) REFERENCES u(id)"},
                  Risk::mayFail},
                 {"constraint:public.t.new_name",
                  Change::changed,
                  {"Renamed from old_name"},
                  {"10 " + p + "RENAME CONSTRAINT old_name TO new_name"},
                  Risk::none},
                 {"constraint:public.t.a_gone",
                  Change::removed,
                  {},
                  {"2 " + p + "DROP CONSTRAINT a_gone"},
                  Risk::none},
                 {"constraint:public.t.z_gone",
                  Change::removed,
                  {},
                  {"3 " + p + "DROP CONSTRAINT z_gone"},
                  Risk::none},
                 {"index:public.t.Named",
                  Change::changed,
                  {"Renamed from old"},
                  {"10 ALTER INDEX public.old RENAME TO \"Named\""},
                  Risk::none},
                 {"trigger:public.t.tr",
                  Change::changed,
                  {"Disabled"},
                  {"13 " + p + "DISABLE TRIGGER tr"},
                  Risk::none}});
}

} // namespace
} // namespace velto
