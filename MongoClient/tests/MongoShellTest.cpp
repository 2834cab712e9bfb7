/*
 * Feeds shell text to MongoShell::parse and compares the requests or errors that come back; no
 * server takes part. parseScript folds both results into one Outcome, and single takes the lone
 * request out of a one-statement script. The tables then set a script beside the request it must
 * become, built with the request helper. A request's database stays absent when neither the script
 * nor the command settles one. Generated ids can't be written into a table, so they have a test of
 * their own.
 */
#include "ShellTestSupport.h"

#include "MongoClient/shell/MongoShell.h"

using namespace velto;
using Shape = MongoRequest::Shape;

namespace {

// Holds either the parsed statements, with an empty message and position -1, or an error's message
// and position with no statements. An empty script also gives no statements, so the message is
// what tells success from failure.
struct Outcome {
    std::vector<MongoShell::Statement> statements;
    QString message;
    qsizetype position = -1;
};

// Only ParseError is turned into an Outcome; another exception would leave the helper and fail the
// test. One bad statement fails the whole script, so no statements are returned for the part
// before it.
Outcome parseScript(const QString& text) {
    try {
        return {MongoShell::parse(text), {}, -1};
    } catch (const MongoShell::ParseError& error) {
        return {{}, error.message, error.position};
    }
}

// The defaults describe the common case, a read that leaves the current database alone. A row
// therefore spells out true for a write, and only the use statement passes switchTo.
MongoRequest request(std::optional<QString> database, BSONDocument command, Shape shape,
                     bool isWrite = false, std::optional<QString> switchTo = std::nullopt) {
    return MongoRequest{std::move(database), std::move(command), std::move(shape), isWrite,
                        std::move(switchTo)};
}

// One request from a one-statement script.
MongoRequest single(const QString& text) {
    const Outcome outcome = parseScript(text);
    // EXPECT is used because GoogleTest's ASSERT macros can't be used in a function that returns a
    // value. The test therefore runs on after a failed parse, and the last line has to cope with
    // an empty list: it returns a default request instead of calling front() on nothing.
    EXPECT_TRUE(outcome.message.isEmpty())
        << outcome.message.toStdString() << " at " << outcome.position;
    EXPECT_EQ(outcome.statements.size(), 1u);
    return outcome.statements.empty() ? MongoRequest{} : outcome.statements.front().request;
}

} // namespace

namespace velto {
// GoogleTest finds this printer by argument-dependent lookup, so it has to stand in the namespace
// of MongoRequest and not in the unnamed one above. An absent limit prints as -1, and the shape's
// kind prints as its number.
void PrintTo(const MongoRequest& r, std::ostream* out) {
    *out << "{db: " << r.database.value_or("(none)").toStdString()
         << ", command: " << r.command.shellText().toStdString() << ", shape: " << int(r.shape.kind)
         << " " << r.shape.path.toStdString() << " " << r.shape.name.toStdString() << " "
         << r.shape.tag.toStdString() << " limit " << r.shape.limit.value_or(-1)
         << ", write: " << r.isWrite << "}";
}
} // namespace velto

TEST(MongoShell, ScriptsSplitIntoStatementsWithRanges) {
    EXPECT_TRUE(parseScript("").statements.empty());
    // Separators and both kinds of comment produce nothing by themselves, so repeated semicolons
    // don't create empty statements.
    EXPECT_TRUE(parseScript(" ;; // c\n /* d */ ;").statements.empty());

    // Ranges are zero-based and the end is exclusive. "use  sales" covers 0 to 10, with its inner
    // double space but without the space before the semicolon. The find starts at 13, after the
    // semicolon at 11 and a space, and its 16 characters end at 29.
    const Outcome two = parseScript("use  sales ; db.orders.find()\nshow dbs");
    ASSERT_TRUE(two.message.isEmpty()) << two.message.toStdString();
    ASSERT_EQ(two.statements.size(), 3u);
    // A use statement still becomes a request of its own: a ping on the new database, with
    // switchTo carrying the name.
    EXPECT_EQ(two.statements[0].request,
              request("sales", BSONDocument{{"ping", 1}}, Shape::reply(), false, "sales"));
    EXPECT_EQ(two.statements[0].start, 0);
    EXPECT_EQ(two.statements[0].end, 10);
    // The parser applies use to the statements that follow it in the same script, so this find is
    // already bound to sales. Without the use, its database would be absent.
    EXPECT_EQ(two.statements[1].request.database, QStringLiteral("sales"));
    EXPECT_EQ(two.statements[1].start, 13);
    EXPECT_EQ(two.statements[1].end, 29);
    // Listing databases goes to admin whatever use chose earlier.
    EXPECT_EQ(two.statements[2].request.database, QStringLiteral("admin"));

    // A line break ends a statement without a semicolon. The first find takes 16 characters, then
    // come the break and two spaces, so the second starts at 19. It ends at 34, before the space
    // and the trailing comment.
    const Outcome lines = parseScript("db.orders.find()\n  db.items.find() // last");
    ASSERT_EQ(lines.statements.size(), 2u);
    EXPECT_EQ(lines.statements[1].start, 19);
    EXPECT_EQ(lines.statements[1].end, 34);
    // A line comment before the line break still separates statements.
    EXPECT_EQ(parseScript("db.a.find() // first\ndb.b.find()").statements.size(), 2u);
}

TEST(MongoShell, StatementErrorsCarryTheirPositions) {
    // The first two rows show that statements on one line need a semicolon: neither a space nor a
    // block comment separates them. The first word is case-sensitive, so "Show dbs" is refused. An
    // update document that mixes operators with plain fields is refused, and so is a replacement
    // that contains operators. One value that isn't a document makes the whole insertMany fail.
    struct Row {
        const char* script;
        const char* message;
        // Zero-based offset into the script. A wrong argument is reported at the method's name: 5
        // after "db.c.", 12 after "db.c.find().". A malformed value inside a document is reported
        // at the value, so ObjectId('xyz') gives 14. Where the text stops too early, the position
        // is its end, as with 10 for "db.c.find(".
        qsizetype position;
    } rows[] = {
        {"db.orders.find() db.items.find()", "Expected the end of the statement", 17},
        {"db.a.find() /* x */ db.b.find()", "Expected the end of the statement", 20},
        {"Show dbs", "Statements start with db., show or use", 0},
        {"42", "Expected db.…, show or use", 0},
        {"use", "Which database? (use <name>)", 0},
        {"show ;", "Show what? (dbs, collections)", 0},
        {"show stuff", "show stuff isn’t supported here: try show dbs or show collections", 0},
        {"db", "Expected “.” after db", 2},
        {"db[5]", "Expected a collection name", 3},
        {"db.'x'", "Expected a collection or method", 3},
        {"db.foo()", "db.foo(…) isn’t supported here", 3},
        {"db.foo", "Expected “.”", 6},
        {"db.getSisterDB(5)", "db.getSisterDB(…) needs a name", 3},
        {"db.getCollection()", "db.getCollection(…) needs a name", 3},
        {"db.runCommand()", "db.runCommand(…) needs a command document", 3},
        {"db.adminCommand(5)", "db.adminCommand(…) needs a command document", 3},
        {"db.createView('v')", "db.createView(…) needs a name", 3},
        {"db.createCollection()", "db.createCollection(…) needs a name", 3},
        {"db.runCommand({ping: 1}).toArray()", "Expected the end of the statement", 24},
        {"db.c.'x'", "Expected a method of c", 5},
        {"db.c.frob()", "c.frob(…) isn’t supported here", 5},
        {"db.c.find(1)", "find(…) expects a filter as a document", 5},
        {"db.c.find({}, 1)", "find(…) expects a projection as a document", 5},
        {"db.c.distinct()", "distinct(…) needs a field name", 5},
        {"db.c.distinct('a', 1)", "distinct(…) expects a filter as a document", 5},
        {"db.c.insertOne()", "insertOne(…) needs a document to insert", 5},
        {"db.c.insertMany([{a: 1}, 2])", "Only documents can be inserted", 5},
        {"db.c.updateOne({})", "updateOne(…) needs a filter and an update", 5},
        {"db.c.updateOne({}, {a: 1})",
         "An update needs $ operators ($set, $unset, …); replaceOne replaces a whole document", 5},
        {"db.c.updateMany({}, {$set: {a: 1}, b: 2})",
         "An update needs $ operators ($set, $unset, …); replaceOne replaces a whole document", 5},
        {"db.c.replaceOne({}, {$set: {a: 1}})",
         "replaceOne(…) takes a whole document, not $ operators", 5},
        {"db.c.updateOne({}, {$set: {}}, 1)", "updateOne(…) expects options as a document", 5},
        {"db.c.createIndex()", "createIndex(…) needs keys", 5},
        {"db.c.ensureIndex(1)", "ensureIndex(…) expects keys as a document", 5},
        {"db.c.createIndex({a: 1}, 1)", "createIndex(…) expects options as a document", 5},
        {"db.c.renameCollection(1)", "renameCollection(…) needs a name", 5},
        {"db.c.find().'x'", "Expected a cursor method", 12},
        {"db.c.find().sort()", "sort(…) needs an argument", 12},
        {"db.c.find().limit('x')", "limit(…) needs a number", 12},
        {"db.c.aggregate([]).limit()", "limit(…) needs a number", 19},
        {"db.c.aggregate([]).sort({a: 1})", "sort(…) isn’t supported after aggregate(…)", 19},
        {"db.c.aggregate([]).count()", "count() works on find(…)", 19},
        {"db.c.find().count().sort({})", "sort(…) isn’t supported after find(…)", 20},
        {"db.c.find().frob()", "frob(…) isn’t supported after find(…)", 12},
        {"db.c.find({a: ObjectId('xyz')})", "An ObjectId is 24 hex digits", 14},
        {"db.c.find({at: ISODate('yesterday')})", "“yesterday” isn’t a date", 15},
        {"db.c.find(", "A value is missing here", 10},
    };
    for (const Row& row : rows) {
        // The script doubles as the row's name in failure output, so rows need no separate label.
        SCOPED_TRACE(row.script);
        const Outcome outcome = parseScript(row.script);
        EXPECT_EQ(outcome.message, QString::fromUtf8(row.message));
        EXPECT_EQ(outcome.position, row.position);
        EXPECT_TRUE(outcome.statements.empty());
    }
}

TEST(MongoShell, UseShowAndDatabaseMethods) {
    // Unlike the first word, the topic after show ignores case, as "show Collections"
    // demonstrates. A bare string given to runCommand is shorthand: 'ping' becomes {ping: 1}.
    // Options of createCollection are added after the create field, and createView fills in an
    // empty pipeline when none is given. getSiblingDB sets the database for its own request only
    // and doesn't set switchTo.
    struct Row {
        const char* script;
        // For raw commands the write flag follows from the content. An insert is a write, and so
        // is an aggregate whose pipeline has $merge. profile with 1 changes the profiling level
        // and counts as a write, while -1 only reads it. An empty command is passed on as a read.
        // getName and version have no command of their own: they pick one field out of the dbStats
        // and buildInfo replies.
        MongoRequest expected;
    } rows[] = {
        {"show dbs", request("admin", BSONDocument{{"listDatabases", 1}}, Shape::databases())},
        {"show Collections",
         request(std::nullopt,
                 BSONDocument{
                     {"listCollections", 1}, {"nameOnly", true}, {"authorizedCollections", true}},
                 Shape::cursor())},
        {"show users",
         request(std::nullopt, BSONDocument{{"usersInfo", 1}}, Shape::values("users", "user"))},
        {"show roles",
         request(std::nullopt, BSONDocument{{"rolesInfo", 1}}, Shape::values("roles", "role"))},
        {"db.runCommand('ping')", request(std::nullopt, BSONDocument{{"ping", 1}}, Shape::reply())},
        {"db.runCommand({insert: 'c', documents: []})",
         request(std::nullopt, BSONDocument{{"insert", "c"}, {"documents", BSONArray{}}},
                 Shape::reply(), true)},
        {"db.adminCommand({profile: -1})",
         request("admin", BSONDocument{{"profile", -1}}, Shape::reply(), false)},
        {"db.adminCommand({profile: 1})",
         request("admin", BSONDocument{{"profile", 1}}, Shape::reply(), true)},
        {"db.runCommand({})", request(std::nullopt, BSONDocument{}, Shape::reply(), false)},
        {"db.runCommand({aggregate: 'c', pipeline: [{$merge: 'x'}]})",
         request(std::nullopt,
                 BSONDocument{{"aggregate", "c"},
                              {"pipeline", BSONArray{BSONDocument{{"$merge", "x"}}}}},
                 Shape::reply(), true)},
        {"db.stats()", request(std::nullopt, BSONDocument{{"dbStats", 1}}, Shape::reply())},
        {"db.getName()",
         request(std::nullopt, BSONDocument{{"dbStats", 1}}, Shape::value("db", "name"))},
        {"db.version()",
         request("admin", BSONDocument{{"buildInfo", 1}}, Shape::value("version", "version"))},
        {"db.serverStatus()", request("admin", BSONDocument{{"serverStatus", 1}}, Shape::reply())},
        {"db.getCollectionNames()",
         request(std::nullopt, BSONDocument{{"listCollections", 1}, {"nameOnly", true}},
                 Shape::cursor())},
        {"db.getCollectionInfos({name: 'a'})",
         request(std::nullopt,
                 BSONDocument{{"listCollections", 1}, {"filter", BSONDocument{{"name", "a"}}}},
                 Shape::cursor())},
        {"db.createView(\"v\", \"src\")",
         request(std::nullopt,
                 BSONDocument{{"create", "v"}, {"viewOn", "src"}, {"pipeline", BSONArray{}}},
                 Shape::reply(), true)},
        {"db.createCollection(\"c\", {capped: true, size: 1024})",
         request(std::nullopt, BSONDocument{{"create", "c"}, {"capped", true}, {"size", 1024}},
                 Shape::reply(), true)},
        {"db.dropDatabase()",
         request(std::nullopt, BSONDocument{{"dropDatabase", 1}}, Shape::reply(), true)},
        {"db.getSiblingDB('x').getCollection('y').findOne()",
         request(
             "x",
             BSONDocument{
                 {"find", "y"}, {"filter", BSONDocument{}}, {"limit", 1}, {"singleBatch", true}},
             Shape::first())},
        {"db.getSiblingDB('x').stats()",
         request("x", BSONDocument{{"dbStats", 1}}, Shape::reply())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        // The database is part of the comparison, so a command that must run on admin fails here
        // if it is left without one.
        EXPECT_EQ(single(row.script), row.expected);
    }
}

TEST(MongoShell, CollectionMethodsBuildTheirCommands) {
    // Stands for an omitted filter. The parser writes the empty document into the command instead
    // of leaving the field out, so "db.c.find()" and "db.c.find({})" mean the same request.
    const BSONDocument empty;
    // count with {limit: 3, skip: 1} places $skip before $limit, whatever order the options were
    // written in. With 10 matches, skipping 1 leaves 9 and the limit gives 3; the other order
    // would cut to 3 first and then count 2. After aggregate, limit(5) leaves the pipeline alone
    // and travels in the shape. A cursor option from the script is replaced by an empty document,
    // while allowDiskUse is kept.
    struct Row {
        // The method name decides how many documents are touched: updateOne sends multi false and
        // updateMany true, deleteOne sends limit 1, and remove sends 0, which means no limit. The
        // older update method takes multi from its options, with 1 read as true, and accepts a
        // plain document as well as operators. updateOne accepts an empty update, and updateMany
        // also takes an array of stages.
        const char* script;
        // An index without a name gets one made from its keys, each field followed by its value:
        // {a: 1, b: -1} gives "a_1_b_-1". Numbers are written without a fraction and true as 1, so
        // {loc: '2dsphere', n: 1.0, t: true} gives "loc_2dsphere_n_1_t_1". A name in the options
        // replaces the derived one, so the field appears once. dropIndexes without an argument
        // sends "*".
        MongoRequest expected;
    } rows[] = {
        {"db['my coll'].find({a: 1}, {b: 1})",
         request(std::nullopt,
                 BSONDocument{{"find", "my coll"},
                              {"filter", BSONDocument{{"a", 1}}},
                              {"projection", BSONDocument{{"b", 1}}}},
                 Shape::cursor())},
        {"db.c.find().sort({a: -1}).limit(5).skip(2)",
         request(std::nullopt,
                 BSONDocument{{"find", "c"},
                              {"filter", empty},
                              {"sort", BSONDocument{{"a", -1}}},
                              {"limit", BSONValue::int64(5)},
                              {"skip", BSONValue::int64(2)}},
                 Shape::cursor())},
        {"db.c.aggregate([]).limit(5)",
         request(std::nullopt,
                 BSONDocument{{"aggregate", "c"}, {"pipeline", BSONArray{}}, {"cursor", empty}},
                 Shape::cursor(5))},
        {"db.c.aggregate({$match: {}}, {$limit: 2})",
         request(std::nullopt,
                 BSONDocument{{"aggregate", "c"},
                              {"pipeline", BSONArray{BSONDocument{{"$match", empty}},
                                                     BSONDocument{{"$limit", 2}}}},
                              {"cursor", empty}},
                 Shape::cursor())},
        {"db.c.aggregate([], {allowDiskUse: true, cursor: {batchSize: 1}})",
         request(std::nullopt,
                 BSONDocument{{"aggregate", "c"},
                              {"pipeline", BSONArray{}},
                              {"cursor", empty},
                              {"allowDiskUse", true}},
                 Shape::cursor())},
        {"db.c.aggregate([{$out: 't'}])",
         request(std::nullopt,
                 BSONDocument{{"aggregate", "c"},
                              {"pipeline", BSONArray{BSONDocument{{"$out", "t"}}}},
                              {"cursor", empty}},
                 Shape::cursor(), true)},
        {"db.c.countDocuments()",
         request(std::nullopt,
                 BSONDocument{
                     {"aggregate", "c"},
                     {"pipeline",
                      BSONArray{BSONDocument{{"$match", empty}},
                                BSONDocument{
                                    {"$group",
                                     BSONDocument{{"_id", 1}, {"n", BSONDocument{{"$sum", 1}}}}}}}},
                     {"cursor", empty}},
                 Shape::value("n", "count"))},
        {"db.c.count({a: 1}, {limit: 3, skip: 1})",
         request(std::nullopt,
                 BSONDocument{
                     {"aggregate", "c"},
                     {"pipeline",
                      BSONArray{BSONDocument{{"$match", BSONDocument{{"a", 1}}}},
                                BSONDocument{{"$skip", 1}}, BSONDocument{{"$limit", 3}},
                                BSONDocument{
                                    {"$group",
                                     BSONDocument{{"_id", 1}, {"n", BSONDocument{{"$sum", 1}}}}}}}},
                     {"cursor", empty}},
                 Shape::value("n", "count"))},
        {"db.c.estimatedDocumentCount()",
         request(std::nullopt, BSONDocument{{"count", "c"}}, Shape::value("n", "count"))},
        {"db.c.distinct('tag', {a: 1})",
         request(std::nullopt,
                 BSONDocument{{"distinct", "c"}, {"key", "tag"}, {"query", BSONDocument{{"a", 1}}}},
                 Shape::values("values", "tag"))},
        {"db.c.insertOne({_id: 5})",
         request(std::nullopt,
                 BSONDocument{{"insert", "c"}, {"documents", BSONArray{BSONDocument{{"_id", 5}}}}},
                 Shape::write("INSERT"), true)},
        {"db.c.insertMany([])",
         request(std::nullopt, BSONDocument{{"insert", "c"}, {"documents", BSONArray{}}},
                 Shape::write("INSERT"), true)},
        {"db.c.updateOne({}, {$set: {a: 1}}, {upsert: true})",
         request(std::nullopt,
                 BSONDocument{{"update", "c"},
                              {"updates", BSONArray{BSONDocument{
                                              {"q", empty},
                                              {"u", BSONDocument{{"$set", BSONDocument{{"a", 1}}}}},
                                              {"multi", false},
                                              {"upsert", true}}}}},
                 Shape::write("UPDATE"), true)},
        {"db.c.updateOne({}, {})",
         request(std::nullopt,
                 BSONDocument{{"update", "c"},
                              {"updates", BSONArray{BSONDocument{
                                              {"q", empty}, {"u", empty}, {"multi", false}}}}},
                 Shape::write("UPDATE"), true)},
        {"db.c.update({}, {a: 1}, {multi: 1, arrayFilters: []})",
         request(std::nullopt,
                 BSONDocument{{"update", "c"},
                              {"updates", BSONArray{BSONDocument{{"q", empty},
                                                                 {"u", BSONDocument{{"a", 1}}},
                                                                 {"multi", true},
                                                                 {"arrayFilters", BSONArray{}}}}}},
                 Shape::write("UPDATE"), true)},
        {"db.c.updateMany({x: 1}, [{$set: {a: 1}}])",
         request(std::nullopt,
                 BSONDocument{{"update", "c"},
                              {"updates",
                               BSONArray{BSONDocument{
                                   {"q", BSONDocument{{"x", 1}}},
                                   {"u", BSONArray{BSONDocument{{"$set", BSONDocument{{"a", 1}}}}}},
                                   {"multi", true}}}}},
                 Shape::write("UPDATE"), true)},
        {"db.c.replaceOne({_id: 1}, {a: 2})",
         request(std::nullopt,
                 BSONDocument{{"update", "c"},
                              {"updates", BSONArray{BSONDocument{{"q", BSONDocument{{"_id", 1}}},
                                                                 {"u", BSONDocument{{"a", 2}}},
                                                                 {"multi", false}}}}},
                 Shape::write("UPDATE"), true)},
        {"db.c.deleteOne({x: 1})",
         request(std::nullopt,
                 BSONDocument{{"delete", "c"},
                              {"deletes", BSONArray{BSONDocument{{"q", BSONDocument{{"x", 1}}},
                                                                 {"limit", 1}}}}},
                 Shape::write("DELETE"), true)},
        {"db.c.remove({})",
         request(std::nullopt,
                 BSONDocument{{"delete", "c"},
                              {"deletes", BSONArray{BSONDocument{{"q", empty}, {"limit", 0}}}}},
                 Shape::write("DELETE"), true)},
        {"db.c.createIndex({a: 1, b: -1}, {unique: true})",
         request(std::nullopt,
                 BSONDocument{
                     {"createIndexes", "c"},
                     {"indexes", BSONArray{BSONDocument{{"key", BSONDocument{{"a", 1}, {"b", -1}}},
                                                        {"name", "a_1_b_-1"},
                                                        {"unique", true}}}}},
                 Shape::reply(), true)},
        {"db.c.createIndex({loc: '2dsphere', n: 1.0, t: true})",
         request(
             std::nullopt,
             BSONDocument{{"createIndexes", "c"},
                          {"indexes",
                           BSONArray{BSONDocument{
                               {"key", BSONDocument{{"loc", "2dsphere"}, {"n", 1.0}, {"t", true}}},
                               {"name", "loc_2dsphere_n_1_t_1"}}}}},
             Shape::reply(), true)},
        {"db.c.createIndex({a: 1}, {name: 'mine', sparse: true})",
         request(std::nullopt,
                 BSONDocument{{"createIndexes", "c"},
                              {"indexes", BSONArray{BSONDocument{{"key", BSONDocument{{"a", 1}}},
                                                                 {"name", "mine"},
                                                                 {"sparse", true}}}}},
                 Shape::reply(), true)},
        {"db.c.dropIndexes()",
         request(std::nullopt, BSONDocument{{"dropIndexes", "c"}, {"index", "*"}}, Shape::reply(),
                 true)},
        {"db.c.dropIndex('a_1')",
         request(std::nullopt, BSONDocument{{"dropIndexes", "c"}, {"index", "a_1"}}, Shape::reply(),
                 true)},
        {"db.c.getIndexes()",
         request(std::nullopt, BSONDocument{{"listIndexes", "c"}}, Shape::cursor())},
        {"db.c.drop()", request(std::nullopt, BSONDocument{{"drop", "c"}}, Shape::reply(), true)},
        {"db.c.stats()",
         request(
             std::nullopt,
             BSONDocument{{"aggregate", "c"},
                          {"pipeline", BSONArray{BSONDocument{
                                           {"$collStats", BSONDocument{{"storageStats", empty}}}}}},
                          {"cursor", empty}},
             Shape::first())},
        {"db.c.renameCollection('d')",
         request(std::nullopt, BSONDocument{{"renameCollection", "c"}, {"to", "d"}}, Shape::reply(),
                 true)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        // An aggregate with $out is expected to have the write flag although its shape is still a
        // cursor, so the flag can't be worked out from the shape.
        EXPECT_EQ(single(row.script), row.expected);
    }
}

// Methods chained after a call edit the request already built instead of making a second one.
// sort, limit and hint become fields of the find command, a repeated method overwrites its earlier
// value, and toArray and pretty change nothing.
TEST(MongoShell, CursorChainsReshapeTheRequest) {
    const BSONDocument empty;
    // count() turns the find into an aggregate, because the filter, skip and limit must all apply
    // before counting. For skip(5).limit(10) on 12 matches, 7 remain after the skip, the limit
    // doesn't cut further, and n is 7.
    struct Row {
        const char* script;
        // explain moves the finished command inside an explain document and uses queryPlanner when
        // no verbosity is given. For findOne the limit stays but singleBatch is dropped. An
        // explained deleteMany is not a write, since the server only describes the delete.
        // limit(2.0) shows that a whole double is accepted, and limit values are stored as 64-bit
        // integers.
        MongoRequest expected;
    } rows[] = {
        {"db.c.find({a: 1}).skip(5).limit(10).count()",
         request(
             std::nullopt,
             BSONDocument{{"aggregate", "c"},
                          {"pipeline", BSONArray{BSONDocument{{"$match", BSONDocument{{"a", 1}}}},
                                                 BSONDocument{{"$skip", BSONValue::int64(5)}},
                                                 BSONDocument{{"$limit", BSONValue::int64(10)}},
                                                 BSONDocument{{"$count", "n"}}}},
                          {"cursor", empty}},
             Shape::value("n", "count"))},
        {"db.c.find().explain(\"executionStats\")",
         request(std::nullopt,
                 BSONDocument{{"explain", BSONDocument{{"find", "c"}, {"filter", empty}}},
                              {"verbosity", "executionStats"}},
                 Shape::reply())},
        {"db.c.findOne().explain()",
         request(
             std::nullopt,
             BSONDocument{{"explain", BSONDocument{{"find", "c"}, {"filter", empty}, {"limit", 1}}},
                          {"verbosity", "queryPlanner"}},
             Shape::reply())},
        {"db.c.deleteMany({}).explain()",
         request(std::nullopt,
                 BSONDocument{{"explain",
                               BSONDocument{{"delete", "c"},
                                            {"deletes",
                                             BSONArray{BSONDocument{{"q", empty}, {"limit", 0}}}}}},
                              {"verbosity", "queryPlanner"}},
                 Shape::reply(), false)},
        {"db.c.find().hint({a: 1}).maxTimeMS(50).comment('x').toArray().pretty()",
         request(std::nullopt,
                 BSONDocument{{"find", "c"},
                              {"filter", empty},
                              {"hint", BSONDocument{{"a", 1}}},
                              {"maxTimeMS", 50},
                              {"comment", "x"}},
                 Shape::cursor())},
        {"db.c.find().limit(2.0).limit(3)",
         request(std::nullopt,
                 BSONDocument{{"find", "c"}, {"filter", empty}, {"limit", BSONValue::int64(3)}},
                 Shape::cursor())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        EXPECT_EQ(single(row.script), row.expected);
    }
}

TEST(MongoShell, InsertedDocumentsWithoutAnIdGetOneFirst) {
    // The first document lacks an _id and the second has one, so a single call covers both cases.
    const MongoRequest insert = single("db.c.insertMany([{a: 1}, {_id: 2, b: 1}])");
    const BSONArray& documents = insert.command.value("documents")->asArray();
    // This has to be an ASSERT, since the lines below index both elements.
    ASSERT_EQ(documents.size(), 2u);
    // The new _id goes in front of the script's own fields. Its value changes from run to run, so
    // only its place and its kind are checked.
    EXPECT_EQ(documents[0].asDocument().keys(), (QStringList{"_id", "a"}));
    EXPECT_TRUE(documents[0].asDocument().value("_id")->is(BSONValue::Kind::objectID));
    // A document that brings its own _id keeps it, and no field is added or moved.
    EXPECT_EQ(documents[1], BSONValue(BSONDocument{{"_id", 2}, {"b", 1}}));
}

TEST(MongoShell, LargeIntegersInScriptsBecomeDoubles) {
    // 3000000000 is above 2147483647, the largest signed 32-bit integer, so the number can't be
    // stored as one. It becomes a double, which holds whole numbers exactly up to 2^53, so nothing
    // is lost here.
    const MongoRequest find = single("db.c.find({n: 3000000000})");
    // The .0 makes the expected value a double as well; without it the literal would be an
    // integer.
    EXPECT_EQ(*find.command.valueAtPath("filter.n"), BSONValue(3000000000.0));
}
