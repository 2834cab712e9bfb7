/*
 * Checks the catalog's plain data types against literal inputs, with no server involved: starting
 * state, one-letter kind codes, column rules, equality and hashing, and ids made from names. The
 * tests share no state, so they can run in any order. A letter lookup answers an unknown letter
 * with an empty optional, whereas reading a kind from JSON throws. Loops over cases use
 * SCOPED_TRACE so that a failure names the case that broke.
 */
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/StableOID.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

using namespace velto;

TEST(CatalogModel, FreshCatalogIsEmptyPostgresWithoutDetails) {
    const Catalog catalog(150004, QStringLiteral("alice"), {QStringLiteral("public")});
    EXPECT_EQ(catalog.engine, DatabaseEngine::postgres);
    EXPECT_EQ(catalog.serverVersion, 150004);
    EXPECT_EQ(catalog.currentUser, u"alice");
    EXPECT_EQ(catalog.searchPath, QStringList{QStringLiteral("public")});
    EXPECT_TRUE(catalog.serverName.isEmpty());
    EXPECT_FALSE(catalog.detailsLoaded);
    EXPECT_TRUE(catalog.lockedRelations.isEmpty());
    EXPECT_TRUE(catalog.relations.isEmpty());
    EXPECT_TRUE(catalog.columns.isEmpty());
    EXPECT_TRUE(catalog.rowIDNames.isEmpty());
}

TEST(CatalogModel, RelationKindLetters) {
    EXPECT_EQ(RelationKinds::fromLetter(QStringLiteral("S")), RelationKind::sequence);
    // Lookup is case-sensitive and takes exactly one character: S is a sequence, while s, an empty
    // text and rr all give nullopt.
    EXPECT_EQ(RelationKinds::fromLetter(QStringLiteral("s")), std::nullopt);
    EXPECT_EQ(RelationKinds::fromLetter(QStringLiteral("")), std::nullopt);
    EXPECT_EQ(RelationKinds::fromLetter(QStringLiteral("rr")), std::nullopt);
    EXPECT_EQ(RelationKinds::sqlKeyword(RelationKind::partitionedTable), u"TABLE");
    EXPECT_EQ(RelationKinds::sqlKeyword(RelationKind::materializedView), u"MATERIALIZED VIEW");
    EXPECT_EQ(RelationKinds::label(RelationKind::foreignTable), u"Foreign table");
    // letter and fromLetter must be inverses over allCases. If two kinds shared a letter, at least
    // one of them would come back as the other and fail here.
    for (const auto kind : RelationKinds::allCases) {
        SCOPED_TRACE(RelationKinds::letter(kind).toStdString());
        EXPECT_EQ(RelationKinds::fromLetter(RelationKinds::letter(kind)), kind);
        EXPECT_EQ(RelationKinds::isTable(kind),
                  kind == RelationKind::table || kind == RelationKind::partitionedTable);
    }
}

TEST(CatalogModel, ConstraintKindsSortForDisplay) {
    QList<ConstraintKind> kinds{ConstraintKind::check, ConstraintKind::foreignKey,
                                ConstraintKind::exclusion, ConstraintKind::unique,
                                ConstraintKind::primaryKey};
    // std::sort does not keep the order of ties, so the result is dependable only while sortOrder
    // gives each kind a rank of its own.
    std::sort(kinds.begin(), kinds.end(), [](ConstraintKind a, ConstraintKind b) {
        return ConstraintKinds::sortOrder(a) < ConstraintKinds::sortOrder(b);
    });
    const QList<ConstraintKind> expected{ConstraintKind::primaryKey, ConstraintKind::unique,
                                         ConstraintKind::exclusion, ConstraintKind::foreignKey,
                                         ConstraintKind::check};
    EXPECT_EQ(kinds, expected);
    EXPECT_EQ(ConstraintKinds::label(ConstraintKind::primaryKey), u"Primary key");
}

TEST(CatalogModel, ColumnWritableAndDefault) {
    struct Row {
        const char* name;
        std::optional<ColumnIdentity> identity;
        std::optional<ColumnGeneration> generated;
        std::optional<QString> defaultExpression;
        bool writable;
        bool hasDefault;
    };
    // Being writable and having a default are separate answers. An always-identity or a generated
    // column accepts no written value yet counts as having a default, a by-default identity allows
    // both, and a plain column has a default only once an expression such as 0 is set.
    const Row rows[] = {
        {"plain", {}, {}, {}, true, false},
        {"with default", {}, {}, QStringLiteral("0"), true, true},
        {"identity by default", ColumnIdentity::byDefault, {}, {}, true, true},
        {"identity always", ColumnIdentity::always, {}, {}, false, true},
        {"stored generated", {}, ColumnGeneration::stored, {}, false, true},
        {"virtual generated", {}, ColumnGeneration::virtual_, {}, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new column for each row keeps an identity or expression of the previous case from
        // leaking into the next one.
        CatalogColumn column;
        column.identity = row.identity;
        column.generated = row.generated;
        column.defaultExpression = row.defaultExpression;
        EXPECT_EQ(column.isWritable(), row.writable);
        EXPECT_EQ(column.hasDefault(), row.hasDefault);
    }
}

TEST(CatalogModel, EqualityAndHashFollowEveryField) {
    CatalogColumn a;
    a.relationOID = 1;
    a.number = 2;
    a.name = QStringLiteral("id");
    CatalogColumn b = a;
    b.relationOID = 7; // same number in another relation: same list identity, not equal
    EXPECT_EQ(a.number, b.number);
    EXPECT_NE(a, b);
    b.relationOID = 1;
    EXPECT_EQ(a, b);
    // Equal values must hash alike or hashed containers would lose them. Unequal values are not
    // checked for different hashes, because collisions are legal.
    EXPECT_EQ(qHash(a), qHash(b));

    CatalogRelation r1;
    r1.oid = 5;
    CatalogRelation r2 = r1;
    r2.dialect = SQLDialect::sqlite;
    EXPECT_NE(r1, r2);
    // r1 was never given a dialect, so this brings r2 back to r1's value only while postgres is
    // the default.
    r2.dialect = SQLDialect::postgres;
    EXPECT_EQ(qHash(r1), qHash(r2));

    // An absent optional differs from a present empty text.
    CatalogRelation r3 = r1;
    // Assigning a null QString still engages the optional, so r3 holds a comment without text
    // while r1 holds no comment at all.
    r3.comment = QString();
    EXPECT_NE(r1, r3);

    // Both sides carry the same column list, so only the way of identifying a row, by key or by
    // address, can make them differ.
    EXPECT_NE(RowIdentity::key({a}), RowIdentity::address({a}));
    EXPECT_EQ(RowIdentity::address({}), RowIdentity::address({}));
}

TEST(CatalogModel, PlaceholderRelation) {
    const CatalogSchema schema{9, QStringLiteral("app"), std::nullopt, QStringLiteral("owner")};
    // Only the schema's id and name are taken over. The relation's own oid stays 0 and its name
    // empty, and the row estimate is absent rather than zero.
    const auto relation = CatalogRelation::placeholder(schema, SQLDialect::mysql);
    EXPECT_EQ(relation.oid, 0u);
    EXPECT_EQ(relation.schemaOID, 9u);
    EXPECT_EQ(relation.schemaName, u"app");
    EXPECT_TRUE(relation.name.isEmpty());
    EXPECT_EQ(relation.kind, RelationKind::table);
    EXPECT_FALSE(relation.estimatedRows);
    EXPECT_EQ(relation.dialect, SQLDialect::mysql);
}

TEST(CatalogModel, KindsCodeAsOneLetterJson) {
    EXPECT_EQ(nlohmann::json(ConstraintKind::exclusion), nlohmann::json("x"));
    EXPECT_EQ(nlohmann::json("x").get<ConstraintKind>(), ConstraintKind::exclusion);
    EXPECT_THROW(nlohmann::json("X").get<ConstraintKind>(), nlohmann::json::exception);
    // A value of the wrong JSON type fails under the same base exception as an unknown letter, so
    // one catch covers both.
    EXPECT_THROW(nlohmann::json(1).get<ConstraintKind>(), nlohmann::json::exception);
    EXPECT_EQ(nlohmann::json(ColumnIdentity::always), nlohmann::json("a"));
    EXPECT_EQ(nlohmann::json("d").get<ColumnIdentity>(), ColumnIdentity::byDefault);
    EXPECT_EQ(nlohmann::json(ColumnGeneration::virtual_), nlohmann::json("v"));
    EXPECT_EQ(nlohmann::json("s").get<ColumnGeneration>(), ColumnGeneration::stored);
    EXPECT_THROW(nlohmann::json("").get<ColumnGeneration>(), nlohmann::json::exception);
}

TEST(CatalogModel, OtherKindLetters) {
    EXPECT_EQ(CatalogTypeKinds::fromLetter(QStringLiteral("r")), CatalogTypeKind::range);
    EXPECT_EQ(CatalogTypeKinds::fromLetter(QStringLiteral("b")), std::nullopt);
    EXPECT_EQ(FunctionKinds::fromLetter(QStringLiteral("p")), FunctionKind::procedure);
    EXPECT_EQ(FunctionKinds::letter(FunctionKind::window), u"w");
    EXPECT_EQ(BuiltinFunction::kindFromLetter(QStringLiteral("a")),
              BuiltinFunction::Kind::aggregate);
    // The letter p means a procedure to FunctionKinds but nothing here, so letters cannot be
    // carried from one enum to another.
    EXPECT_EQ(BuiltinFunction::kindFromLetter(QStringLiteral("p")), std::nullopt);
}

TEST(CatalogModel, StableOID) {
    // FNV-1a reference values with the top bit set.
    EXPECT_EQ(stableOID(QString()), 2166136261u);
    // 0xe40c292c starts with hex digit e, binary 1110, so its top bit is already set and the OR
    // leaves it unchanged. The same goes for 0xbf9cf968, which starts with 1011.
    EXPECT_EQ(stableOID(QStringLiteral("a")), 0xe40c292cu | 0x80000000u);
    EXPECT_EQ(stableOID(QStringLiteral("foobar")), 0xbf9cf968u | 0x80000000u);
    // The bytes c3 a9 are the UTF-8 form of é, so both arguments are the same one-character string
    // as long as the compiler reads this source as UTF-8.
    EXPECT_EQ(stableOID(QStringLiteral("é")), stableOID(QString::fromUtf8("\xc3\xa9")));
    EXPECT_NE(stableOID(QStringLiteral("db.t")), stableOID(QStringLiteral("db.T")));
    EXPECT_TRUE(stableOID(QStringLiteral("x")) & 0x80000000u);
}
