/*
 * Checks how StatementClassifier sorts Redis command lines and MongoDB shell calls, which follow
 * no SQL grammar, into a kind, a verb and an optional warning. Every table goes through expectRows
 * to the shared row runner, one dialect per test. Kind, verb and warning are separate results: a
 * read may carry a warning, and a write may carry none. The reasons are compared word for word, so
 * changing a message in the classifier means changing its row here too.
 */
#include "sql/analysis/StatementClassifier.h"
#include "sql/analysis/tests/ClassificationRows.h"

#include <gtest/gtest.h>

using namespace velto;
using Kind = StatementClassification::Kind;

namespace {

using Row = velto::test::ClassificationRow;

// Passes no modes, so the rows run with the default SQLModes.
void expectRows(const std::vector<Row>& rows, SQLDialect dialect) {
    velto::test::expectClassifications(rows, dialect);
}

} // namespace

TEST(RedisClassifier, CommandTable) {
    // The verb is the first word in upper case, whatever the case or blanks in the input: "  get
    // key " gives GET, and a dotted command such as JSON.GET stays whole. SELECT is a session
    // command here, as it switches the database and reads nothing. KEYS is a query that still
    // carries a warning, so isDestructive also covers commands that lose no data. An unknown
    // command falls to other without a warning, and an empty line also has an empty verb.
    expectRows(
        {
            {"flushall", "flushall", Kind::dataModification, "FLUSHALL",
             "FLUSHALL deletes every key in every database."},
            {"flushdb", "FLUSHDB ASYNC", Kind::dataModification, "FLUSHDB",
             "FLUSHDB deletes every key in this database."},
            {"swapdb", "SWAPDB 0 1", Kind::dataModification, "SWAPDB",
             "SWAPDB swaps every key of two databases."},
            {"spaced get", "  get   key ", Kind::query, "GET", nullptr},
            {"empty line", "", Kind::other, "", nullptr},
            {"keys warns", "KEYS *", Kind::query, "KEYS",
             "KEYS blocks the server while it reads every key; SCAN doesn’t."},
            {"scan", "SCAN 0", Kind::query, "SCAN", nullptr},
            {"select db", "SELECT 2", Kind::session, "SELECT", nullptr},
            {"shutdown", "SHUTDOWN NOSAVE", Kind::other, "SHUTDOWN", "SHUTDOWN stops the server."},
            {"unknown", "FOO bar", Kind::other, "FOO", nullptr},
            {"multi", "multi", Kind::transactionControl, "MULTI", nullptr},
            {"config", "CONFIG GET maxmemory", Kind::other, "CONFIG", nullptr},
            {"set", "SET a 1", Kind::dataModification, "SET", nullptr},
            {"json read", "JSON.GET doc $", Kind::query, "JSON.GET", nullptr},
            {"eval writes", "EVAL \"return 1\" 0", Kind::dataModification, "EVAL", nullptr},
        },
        SQLDialect::redis);
}

TEST(MongoClassifier, MethodTable) {
    // The warning hangs on the filter: deleteMany with "{}", "( )" or "{ }" inside warns, while
    // "{a: 1}" doesn't. updateOne with an empty filter stays quiet, since it changes one document
    // at most. The verb names a group rather than the method, so remove gives DELETE and aggregate
    // gives FIND. An $out stage makes the aggregate a write but leaves its verb FIND. Methods the
    // classifier doesn't know are passed over, so the chained find stays FIND, while insertOne
    // inside forEach comes last and makes the statement an INSERT.
    expectRows(
        {
            {"chained find", "db.users.find({a: 1}).sort({b: -1}).limit(5)", Kind::query, "FIND",
             nullptr},
            {"deleteMany empty object", "db.users.deleteMany({})", Kind::dataModification, "DELETE",
             "deleteMany with an empty filter deletes every document."},
            {"deleteMany no argument", "db.users.deleteMany( )", Kind::dataModification, "DELETE",
             "deleteMany with an empty filter deletes every document."},
            {"deleteMany with filter", "db.users.deleteMany({a: 1})", Kind::dataModification,
             "DELETE", nullptr},
            {"remove spaced empty", "db.users.remove( { } )", Kind::dataModification, "DELETE",
             "remove with an empty filter deletes every document."},
            {"updateMany empty", "db.users.updateMany({}, {$set: {a: 1}})", Kind::dataModification,
             "UPDATE", "updateMany with an empty filter changes every document."},
            {"updateOne empty", "db.users.updateOne({}, {$set: {a: 1}})", Kind::dataModification,
             "UPDATE", nullptr},
            {"drop", "db.users.drop()", Kind::schemaChange, "DROP",
             "drop() removes the collection."},
            {"dropDatabase", "db.dropDatabase()", Kind::schemaChange, "DROP",
             "dropDatabase() removes the database."},
            {"dropIndexes", "db.users.dropIndexes()", Kind::schemaChange, "DROP",
             "dropIndexes() removes its indexes."},
            {"createIndex", "db.users.createIndex({a: 1})", Kind::schemaChange, "CREATEINDEX",
             nullptr},
            {"aggregate out", "db.orders.aggregate([{$match: {}}, {$out: 'copy'}])",
             Kind::dataModification, "FIND", nullptr},
            {"aggregate read", "db.orders.aggregate([{$match: {}}])", Kind::query, "FIND", nullptr},
            {"last known method decides", "db.users.find().forEach(d => db.log.insertOne(d))",
             Kind::dataModification, "INSERT", nullptr},
            {"show", "show collections", Kind::session, "SHOW", nullptr},
            {"use", "use shop", Kind::session, "USE", nullptr},
            {"unknown method", "db.getName()", Kind::other, "COMMAND", nullptr},
        },
        SQLDialect::mongodb);
}

// bulkWrite, findOneAndDelete and findAndModify delete or overwrite documents but were not
// known, so they ran without the confirmation that deleteMany gets.
TEST(MongoClassifier, BulkAndFindAndModifyWritesAreConfirmed) {
    // findOneAndDelete warns even with the filter "{a: 1}", where deleteMany with that filter does
    // not. findAndModify keeps the verb UPDATE although this call removes the document, and its
    // message names both outcomes. findOneAndUpdate is a write as well but asks for no
    // confirmation.
    expectRows(
        {
            {"bulkWrite", "db.users.bulkWrite([{deleteMany: {filter: {}}}])",
             Kind::dataModification, "BULKWRITE",
             "bulkWrite() runs many writes at once and may change or delete many documents."},
            {"findOneAndDelete", "db.users.findOneAndDelete({a: 1})", Kind::dataModification,
             "DELETE", "findOneAndDelete() deletes the document it finds."},
            {"findAndModify", "db.users.findAndModify({query: {}, remove: true})",
             Kind::dataModification, "UPDATE",
             "findAndModify() changes or deletes the document it finds."},
            {"findOneAndUpdate writes", "db.users.findOneAndUpdate({a: 1}, {$set: {b: 2}})",
             Kind::dataModification, "UPDATE", nullptr},
        },
        SQLDialect::mongodb);
}
