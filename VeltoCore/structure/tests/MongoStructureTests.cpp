/*
 * Checks the MongoDB shell commands that StructureSQL makes from table designs: single createIndex
 * calls, the changes between an original and a draft, and the script of a new collection. The
 * designs are built by hand through the helpers below, so no catalog or server is involved.
 */
#include "VeltoCore/structure/StructureSQL.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::StructureSQL;

namespace {

TableDesign collection(QString database = "shop", QString name = "users") {
    TableDesign design;
    design.schema = std::move(database);
    design.name = std::move(name);
    design.dialect = SQLDialect::mongodb;
    return design;
}

IndexDesign index(QString name, QStringList keys, bool unique = false, QString method = "btree") {
    return IndexDesign::make(QUuid::createUuid(), std::move(name), std::move(keys), unique,
                             std::move(method));
}

// Mimics an index read from the catalog: the oid makes isNew() false, and the keys are empty as
// TableDesign::from leaves them.
IndexDesign loaded(QString name, OID oid) {
    IndexDesign i = index(std::move(name), {});
    i.oid = oid;
    return i;
}

} // namespace

TEST(MongoStructure, CreateIndexCommands) {
    const TableDesign users = collection();
    struct Row {
        const char* name;
        IndexDesign index;
        const char* command;
    } rows[] = {
        {"the example", index("users_email", {"email", "createdAt desc"}, true),
         "db.getSiblingDB('shop').getCollection('users').createIndex({ email: 1, createdAt: -1 "
         "}, { name: 'users_email', unique: true })"},
        {"one key text, two fields", index("", {"a, b Desc"}),
         "db.getSiblingDB('shop').getCollection('users').createIndex({ a: 1, b: -1 })"},
        {"only DESC descends", index(" ", {"b descending", " , ,c"}),
         "db.getSiblingDB('shop').getCollection('users').createIndex({ b: 1, c: 1 })"},
        {"paths that need quotes", index("", {"address.city", "2nd"}),
         "db.getSiblingDB('shop').getCollection('users').createIndex({ 'address.city': 1, "
         "'2nd': 1 })"},
        {"other methods name the kind", index("", {"body desc"}, false, "text"),
         "db.getSiblingDB('shop').getCollection('users').createIndex({ body: 'text' })"},
    };
    // The general createIndexSQL must give the same text as the MongoDB builder, which shows that
    // it goes by the design's dialect.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(mongoCreateIndex(row.index, users), QString::fromUtf8(row.command));
        EXPECT_EQ(createIndexSQL(row.index, users), QString::fromUtf8(row.command));
    }
    // Quotes and backslashes are escaped in all three places a name can appear: database,
    // collection and index name.
    EXPECT_EQ(mongoCreateIndex(index("it's", {"a"}), collection("o'k", "back\\slash")),
              "db.getSiblingDB('o\\'k').getCollection('back\\\\slash').createIndex({ a: 1 }, { "
              "name: 'it\\'s' })");
}

TEST(MongoStructure, IndexChangesDropFirstAndCreationsFollow) {
    TableDesign original = collection();
    original.indexes = {loaded("_id_", 1), loaded("old", 2)};
    original.indexes[0].isPrimary = true;
    TableDesign draft = original;
    draft.name = "renamed"; // a rename is no command
    // Prepending shifts the loaded indexes, so in the draft _id_ is at 1 and old at 2. The
    // creation still has to come after the drop, though fresh now stands first.
    draft.indexes.prepend(index("fresh", {"a"}));
    // The primary index is marked dropped as well, yet no dropIndex('_id_') may appear: the size
    // check below allows for two statements only.
    draft.indexes[1].isDropped = true;
    draft.indexes[2].isDropped = true;
    // An index both new and dropped never reached the server, so it must give neither a creation
    // nor a drop.
    IndexDesign droppedNew = index("never", {"b"});
    droppedNew.isDropped = true;
    draft.indexes.append(droppedNew);

    const QList<Statement> list = statements(original, draft);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].sql, "db.getSiblingDB('shop').getCollection('users').dropIndex('old')");
    EXPECT_EQ(list[0].target, Statement::Target::index(draft.indexes[2].id));
    EXPECT_EQ(list[1].sql, "db.getSiblingDB('shop').getCollection('users').createIndex({ a: 1 "
                           "}, { name: 'fresh' })");
    EXPECT_EQ(list[1].phase, Statement::Phase::transaction);

    // Indexes that are merely missing from the draft are not dropped; only the isDropped mark asks
    // for that.
    draft.indexes.clear();
    EXPECT_TRUE(statements(original, draft).isEmpty());
}

TEST(MongoStructure, ANewCollectionThenItsIndexes) {
    TableDesign design = collection();
    design.indexes = {index("by_a", {"a"}), index("gone", {"b"})};
    // The dropped new index is left out, so two statements remain: the collection first, then
    // by_a, each with the target it belongs to.
    design.indexes[1].isDropped = true;
    const QList<Statement> list = createStatements(design);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].sql, "db.getSiblingDB('shop').createCollection('users')");
    EXPECT_EQ(list[0].target, Statement::Target::table());
    EXPECT_EQ(list[1].target, Statement::Target::index(design.indexes[0].id));
}
