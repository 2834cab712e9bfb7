/*
 * Checks the helpers that read catalog entries: how a relation's name is quoted, which relations
 * are partitions of a given parent, and how schemas and columns are classified. The catalog values
 * are built in memory, so no database is needed. The partition test fills a catalog keyed by OID
 * and links children to their parent through parentOID.
 */
#include "VeltoCore/tablequery/RelationNames.h"

#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Sets just the fields these tests depend on; the rest of the relation keeps its defaults. Without
// a parent the relation counts as no partition.
CatalogRelation relation(OID oid, QString schema, QString name, SQLDialect dialect,
                         std::optional<OID> parent = std::nullopt) {
    CatalogRelation r;
    r.oid = oid;
    r.schemaName = std::move(schema);
    r.name = std::move(name);
    r.dialect = dialect;
    r.parentOID = parent;
    return r;
}

} // namespace

TEST(RelationNames, QuotedNameInTheRelationsOwnDialect) {
    struct Row {
        const char* name;
        CatalogRelation relation;
        QString quoted;
    };
    // The schema main is left out for SQLite but kept for PostgreSQL, so the rule hangs on the
    // dialect and not on the name alone. In SQL Server a closing bracket inside a name is doubled:
    // a]b becomes [a]]b].
    const Row rows[] = {
        {"SQLite main", relation(1, "main", "artist", SQLDialect::sqlite), "artist"},
        {"SQLite main keyword", relation(1, "main", "order", SQLDialect::sqlite), "\"order\""},
        {"SQLite attached", relation(1, "aux", "artist", SQLDialect::sqlite), "aux.artist"},
        {"PostgreSQL schema main", relation(1, "main", "t", SQLDialect::postgres), "main.t"},
        {"PostgreSQL mixed case and keyword", relation(1, "Sales", "user", SQLDialect::postgres),
         "\"Sales\".\"user\""},
        {"MySQL", relation(1, "shop", "my table", SQLDialect::mysql), "shop.`my table`"},
        {"SQL Server", relation(1, "dbo", "a]b", SQLDialect::mssql), "dbo.[a]]b]"},
        {"MongoDB unquoted", relation(1, "db", "my coll", SQLDialect::mongodb), "db.my coll"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(quotedName(row.relation), row.quoted);
    }
}

TEST(RelationNames, PartitionsOfOneParentSortedByName) {
    Catalog catalog;
    // Relation 1 is the parent and must not list itself, and relation 5 has parent 9, so it stays
    // out too.
    catalog.relations.insert(1, relation(1, "public", "events", SQLDialect::postgres));
    catalog.relations.insert(2, relation(2, "public", "events_b", SQLDialect::postgres, 1));
    catalog.relations.insert(3, relation(3, "public", "Events_z", SQLDialect::postgres, 1));
    catalog.relations.insert(4, relation(4, "public", "events_a", SQLDialect::postgres, 1));
    catalog.relations.insert(5, relation(5, "public", "other_a", SQLDialect::postgres, 9));
    // An e with a combining acute sorts as its decomposed form, after a plain "e…".
    catalog.relations.insert(
        6, relation(6, "public", QString::fromUtf8("\u00e9vents"), SQLDialect::postgres, 1));
    QStringList names;
    for (const CatalogRelation& r : partitions(catalog, 1)) {
        names << r.name;
    }
    // The order goes by character value, not by alphabet: the capital E of Events_z (U+0045) comes
    // before the small e (U+0065).
    EXPECT_EQ(names,
              QStringList({"Events_z", "events_a", "events_b", QString::fromUtf8("\u00e9vents")}));
    // Relation 2 is itself a partition but has no children, which gives an empty list and no
    // error.
    EXPECT_TRUE(partitions(catalog, 2).isEmpty());
}

TEST(RelationNames, SystemSchemasAndColumnKinds) {
    EXPECT_TRUE(isSystemSchema("pg_catalog"));
    EXPECT_TRUE(isSystemSchema("information_schema"));
    // The comparison is case-sensitive, so an upper-case spelling is an ordinary schema.
    EXPECT_FALSE(isSystemSchema("PG_CATALOG"));
    EXPECT_FALSE(isSystemSchema("public"));
    CatalogColumn c;
    c.typeOID = 114;
    EXPECT_TRUE(isJSON(c));
    c.typeOID = 3802;
    EXPECT_TRUE(isJSON(c));
    c.typeOID = 25;
    EXPECT_FALSE(isJSON(c));
    // The type OID stays 25 from here on, so the category alone decides between boolean and
    // numeric.
    c.typeCategory = u'B';
    EXPECT_TRUE(isBoolean(c));
    EXPECT_FALSE(isNumeric(c));
    c.typeCategory = u'N';
    EXPECT_TRUE(isNumeric(c));
    EXPECT_FALSE(isBoolean(c));
}
