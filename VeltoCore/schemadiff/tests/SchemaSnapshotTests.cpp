/*
 * Checks the snapshot's value types without any connection: derived names, the raw texts of kinds,
 * the reader for nested JSON lists, and equality with hashing. Two small builders set only the
 * identifying fields and leave the rest at their defaults. The equality tests copy such a value
 * and change one thing, so each comparison turns on a single difference. Where two values must be
 * equal their hashes are compared too, since a QSet or QHash relies on both agreeing.
 */
#include "VeltoCore/schemadiff/SchemaSnapshot.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace velto;
using Snap = SchemaSnapshot;

namespace {

// The kind stays at its default, and the isView check on a plain table depends on that default not
// being a view.
Snap::Table table(const QString& schema, const QString& name) {
    Snap::Table t;
    t.schema = schema;
    t.name = name;
    return t;
}

Snap::Column column(const QString& name, const QString& type) {
    Snap::Column c;
    c.name = name;
    c.type = type;
    return c;
}

} // namespace

TEST(SchemaSnapshotModel, DerivedNames) {
    // Only the part that needs quotes gets them: the capital in Order would be folded to lower
    // case if written bare, while public stays as it is.
    EXPECT_EQ(table(u"public"_qs, u"Order"_qs).qualifiedName(), u"public.\"Order\""_qs);
    Snap::Function f;
    f.schema = u"public"_qs;
    f.name = u"touch"_qs;
    // The parentheses stay even without arguments. The arguments are part of the signature because
    // overloads share a schema and name and would otherwise collide.
    EXPECT_EQ(f.signature(), u"public.touch()"_qs);
    Snap::Function overload = f;
    overload.arguments = u"n integer"_qs;
    EXPECT_EQ(overload.signature(), u"public.touch(n integer)"_qs);
    EXPECT_NE(f.signature(), overload.signature());
    EXPECT_TRUE([] {
        Snap::Table v;
        v.kind = Snap::Table::Kind::materializedView;
        return v.isView();
    }());
    EXPECT_FALSE(table(u"a"_qs, u"b"_qs).isView());
}

// The name is removed only where the definition spells it the way the quoting rules would: t_a_idx
// bare, T_A in quotes. In the last row the quotes aren't needed, so the name isn't recognised and
// the definition comes back unchanged.
TEST(SchemaSnapshotModel, DefinitionWithoutName) {
    const struct {
        const char* name;
        QString index;
        QString definition;
        QString expected;
    } rows[] = {
        {"bare name", u"t_a_idx"_qs, u"CREATE INDEX t_a_idx ON public.t USING btree (a)"_qs,
         u"CREATE INDEX ON public.t USING btree (a)"_qs},
        {"quoted name", u"T_A"_qs, u"CREATE UNIQUE INDEX \"T_A\" ON public.t USING btree (a)"_qs,
         u"CREATE UNIQUE INDEX ON public.t USING btree (a)"_qs},
        {"quoted otherwise", u"t_a_idx"_qs,
         u"CREATE INDEX \"t_a_idx\" ON public.t USING btree (a)"_qs,
         u"CREATE INDEX \"t_a_idx\" ON public.t USING btree (a)"_qs},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Snap::Index index;
        index.name = row.index;
        index.definition = row.definition;
        EXPECT_EQ(index.definitionWithoutName(), row.expected);
    }
}

// A text that matches no case gives nullopt rather than some fallback kind, so callers must handle
// an absent result.
TEST(SchemaSnapshotModel, KindsRawTexts) {
    EXPECT_EQ(TableKinds::rawText(Snap::Table::Kind::materializedView), u"materializedView"_qs);
    EXPECT_EQ(TableKinds::fromRawText(u"partitioned"_qs), Snap::Table::Kind::partitioned);
    EXPECT_EQ(TableKinds::fromRawText(u"Table"_qs), std::nullopt);
    EXPECT_EQ(UserTypeKinds::rawText(Snap::UserType::Kind::range), u"range"_qs);
    EXPECT_EQ(UserTypeKinds::fromRawText(u"domain"_qs), Snap::UserType::Kind::domain);
    EXPECT_EQ(UserTypeKinds::fromRawText(u"enum"_qs), std::nullopt);
}

// Only an array of arrays of strings is accepted. Anything else gives an empty list without an
// error, so a caller can't tell absent text from malformed text. An inner list with a non-string
// is not cut down to its strings: [["a", 1]] yields nothing, not a list holding "a".
TEST(SchemaSnapshotModel, ParseStringLists) {
    const struct {
        const char* name;
        std::optional<QString> text;
        QList<QStringList> expected;
    } rows[] = {
        {"absent", std::nullopt, {}},
        {"empty array", u"[]"_qs, {}},
        {"not JSON", u"[[\"a\""_qs, {}},
        {"array of strings", u"[\"a\", \"b\"]"_qs, {}},
        {"inner non-string", u"[[\"a\", 1]]"_qs, {}},
        {"one pair",
         u"[[\"c_positive\", \"CHECK (VALUE > 0)\"]]"_qs,
         {QStringList{u"c_positive"_qs, u"CHECK (VALUE > 0)"_qs}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Snap::parseStringLists(row.text), row.expected);
    }
}

TEST(SchemaSnapshotModel, EqualityCoversOrderOptionalsAndCanonicalText) {
    Snap::Table a = table(u"public"_qs, u"t"_qs);
    a.columns = {column(u"a"_qs, u"integer"_qs), column(u"b"_qs, u"text"_qs)};
    // Columns are compared as a sequence, so the same two columns in another order make a
    // different table.
    Snap::Table reordered = a;
    std::swap(reordered.columns[0], reordered.columns[1]);
    EXPECT_NE(a, reordered);

    Snap::Table emptyComment = a;
    // This sets the optional to hold an empty text, which must not equal a comment that is absent.
    emptyComment.comment = QString();
    EXPECT_NE(a, emptyComment);

    Snap::Table locked = a;
    locked.locked = true;
    EXPECT_NE(a, locked);

    // "é" precomposed and as e + combining acute are the same text.
    Snap::Table composed = table(u"public"_qs, QString::fromUtf8("caf\u00e9"));
    // The two names differ in length, 4 and 5 UTF-16 units, and QString's own == would call them
    // different. Table equality therefore has to compare a normalised form.
    Snap::Table decomposed = table(u"public"_qs, QString::fromUtf8("cafe\u0301"));
    EXPECT_EQ(composed, decomposed);
    // The hash must use the same normalised form as equality; otherwise the set below could keep
    // both tables.
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    EXPECT_EQ(QSet<Snap::Table>({composed, decomposed}).size(), 1);
}

// The two maps are filled in opposite order. QMap keeps its entries sorted by key, so the order of
// insertion must not show in equality or in the hash.
TEST(SchemaSnapshotModel, SchemasCompareAsAMap) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(1772355900, Qt::UTC);
    QMap<QString, std::optional<QString>> one;
    one.insert(u"public"_qs, std::nullopt);
    one.insert(u"sales"_qs, u"Orders and invoices"_qs);
    QMap<QString, std::optional<QString>> other;
    other.insert(u"sales"_qs, u"Orders and invoices"_qs);
    other.insert(u"public"_qs, std::nullopt);
    const Snap a(150004, u"shop"_qs, at, one);
    const Snap b(150004, u"shop"_qs, at, other);
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_TRUE(a.tables.isEmpty() && a.functions.isEmpty() && a.extensions.isEmpty());

    Snap later = b;
    // The time is part of equality, so two snapshots of an unchanged schema taken a second apart
    // are not equal. To find changes, compare the contents rather than whole snapshots.
    later.takenAt = at.addSecs(1);
    EXPECT_NE(a, later);
    Snap commented = b;
    commented.schemas[u"public"_qs] = u"standard public schema"_qs;
    EXPECT_NE(a, commented);
}
