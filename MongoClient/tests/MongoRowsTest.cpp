// Columns, cells, tags, write errors and the other pure readings of replies.

#include "MongoClient/connection/MongoRows.h"
#include "ClientCore/PGError.h"
#include "MongoClient/connection/MongoReplies.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Flattens the rows to strings for comparison. NULL is written as <null>, which keeps it apart
// from an empty string and from the JSON text null.
QList<QStringList> cells(const std::vector<BSONDocument>& documents,
                         const MongoRows::Columns& columns,
                         MongoRows::CellForm form = MongoRows::CellForm::display) {
    QList<QStringList> out;
    for (const QList<PGCellText>& row : MongoRows::rows(documents, columns, form)) {
        QStringList texts;
        for (const PGCellText& cell : row) {
            texts.append(cell.value_or(QStringLiteral("<null>")));
        }
        out.append(texts);
    }
    return out;
}

QList<uint32_t> types(const MongoRows::Columns& columns) {
    QList<uint32_t> out;
    for (const PGColumn& column : columns.described) {
        out.append(column.typeOID);
    }
    return out;
}

} // namespace

// The types are PostgreSQL's numbers: 16 bool, 20 int8, 23 int4, 25 text, 701 float8, 1184
// timestamptz, 1700 numeric, 3802 jsonb. In the first row b stands before _id in the document, yet
// _id leads; b holds 1 and 2.5, so int and double widen to numeric.
TEST(MongoRows, ColumnsFollowFirstAppearanceAndMixTypes) {
    struct Row {
        const char* name;
        std::vector<BSONDocument> documents;
        QStringList keys;
        QList<uint32_t> types;
        // Left empty when a row checks keys and types but not the cells.
        QList<QStringList> cells;
    } rows[] = {
        {"_id first, numbers mixed to numeric, missing cells NULL",
         {BSONDocument{{"b", 1}, {"_id", 1}}, BSONDocument{{"_id", 2}, {"a", "x"}, {"b", 2.5}}},
         {"_id", "b", "a"},
         {23, 1700, 25},
         {{"1", "1", "<null>"}, {"2", "2.5", "x"}}},
        {"bool and int mixed is text, so true keeps its display text",
         {BSONDocument{{"v", true}}, BSONDocument{{"v", 1}}},
         {"v"},
         {25},
         {{"true"}, {"1"}}},
        {"bools alone are t and f",
         {BSONDocument{{"v", true}}, BSONDocument{{"v", false}}},
         {"v"},
         {16},
         {{"t"}, {"f"}}},
        {"only nulls is text; null cells are NULL",
         {BSONDocument{{"v", BSONValue::null()}}, BSONDocument{{"v", BSONValue::undefined()}}},
         {"v"},
         {25},
         {{"<null>"}, {"<null>"}}},
        {"browser keys last, _id first",
         {BSONDocument{{"__velto_id_type", "int"}, {"x", BSONValue::int64(5)}, {"_id", 3}}},
         {"_id", "x", "__velto_id_type"},
         {23, 20, 25},
         {{"3", "5", "int"}}},
        {"kinds to types",
         {BSONDocument{{"d", BSONValue::date(0)},
                       {"o", BSONDocument{{"a", 1}}},
                       {"l", BSONArray{BSONValue(1)}},
                       {"f", 1.5},
                       {"m", Decimal128::fromText("1.5").value()},
                       {"s", BSONValue::symbol("x")}}},
         {"d", "o", "l", "f", "m", "s"},
         {1184, 3802, 3802, 701, 1700, 25},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // No namespace is given, so the loop below expects no table, no column number and -1,
        // PostgreSQL's mark for no type modifier.
        const MongoRows::Columns columns = MongoRows::columns(row.documents, std::nullopt, {});
        EXPECT_EQ(columns.keys, row.keys);
        EXPECT_EQ(types(columns), row.types);
        if (!row.cells.isEmpty()) {
            EXPECT_EQ(cells(row.documents, columns), row.cells);
        }
        for (const PGColumn& column : columns.described) {
            EXPECT_EQ(column.tableOID, 0u);
            EXPECT_EQ(column.typeModifier, -1);
            EXPECT_FALSE(column.tableColumn);
        }
    }
}

// An export wrote the grid's cells: true as "t", a document as a string, and a number in a
// column of mixed kinds as text.
TEST(MongoRows, FilesTakeTheirOwnFormOfEachCell) {
    // m holds a number and a string; z is null in one document and absent in the other; u is
    // absent in one and undefined in the other. The forms below differ in how they tell these
    // apart.
    const std::vector<BSONDocument> documents = {
        BSONDocument{{"b", true},
                     {"m", BSONValue::int64(5)},
                     {"o", BSONDocument{{"n", BSONValue::int64(2)}}},
                     {"z", BSONValue::null()}},
        BSONDocument{{"b", false}, {"m", "true"}, {"u", BSONValue::undefined()}},
    };
    const MongoRows::Columns columns = MongoRows::columns(documents, std::nullopt, {});
    // The expected cells below are listed in this order, so a wrong order ends the test here.
    ASSERT_EQ(columns.keys, (QStringList{"b", "m", "o", "z", "u"}));
    // In JSON the string "true" in m keeps its quotes, while the boolean in b has none. Undefined
    // is NULL in the grid and in text but has its own object in JSON. The 64-bit number inside o
    // has its $numberLong wrapper in the grid's form alone.
    struct Row {
        const char* name;
        MongoRows::CellForm form;
        QList<QStringList> cells;
    } rows[] = {
        {"the grid's",
         MongoRows::CellForm::display,
         {{"t", "5", "{\"n\":{\"$numberLong\":\"2\"}}", "<null>", "<null>"},
          {"f", "true", "<null>", "<null>", "<null>"}}},
        {"a text file's",
         MongoRows::CellForm::text,
         {{"true", "5", "{\"n\":2}", "<null>", "<null>"},
          {"false", "true", "<null>", "<null>", "<null>"}}},
        {"a JSON file's: only absent fields are NULL",
         MongoRows::CellForm::json,
         {{"true", "5", "{\"n\":2}", "null", "<null>"},
          {"false", "\"true\"", "<null>", "<null>", "{\"$undefined\":true}"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cells(documents, columns, row.form), row.cells);
    }
}

TEST(MongoRows, NamespaceGivesTableAndFieldNumbers) {
    const uint32_t table = MongoRows::collectionOID("app", "items");
    MongoFieldNumbers numbers;
    // Just name gets a field number, so _id is expected to have the table's number but no column
    // number.
    numbers[table]["name"] = 3;
    const MongoRows::Columns columns = MongoRows::columns({BSONDocument{{"_id", 1}, {"name", "x"}}},
                                                          QString("app.items"), numbers);
    ASSERT_EQ(columns.described.size(), 2);
    EXPECT_EQ(columns.described[0].tableOID, table);
    EXPECT_FALSE(columns.described[0].tableColumn);
    EXPECT_EQ(columns.described[1].tableColumn, int16_t(3));
}

TEST(MongoRows, ChunksHoldAtMostTheBatchSize) {
    std::vector<BSONDocument> documents;
    // 1201 documents make two full chunks of 500 and a rest of 201.
    for (int i = 0; i < 1201; ++i) {
        documents.push_back(BSONDocument{{"_id", i}});
    }
    const MongoRows::Columns columns = MongoRows::columns(documents, std::nullopt, {});
    struct Row {
        const char* name;
        int size;
        QList<int64_t> counts;
    } rows[] = {{"500", 500, {500, 500, 201}},
                {"zero: one chunk", 0, {1201}},
                {"negative: one chunk", -3, {1201}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QList<int64_t> counts;
        for (const PGResultRef& chunk : MongoRows::chunks(documents, row.size, columns)) {
            counts.append(chunk->rowCount());
        }
        EXPECT_EQ(counts, row.counts);
    }
    // No documents give no chunk at all, not one empty chunk.
    EXPECT_TRUE(MongoRows::chunks({}, 10, columns).empty());
}

// The two known hashes already have the top bit, so they check the hash itself and the loop checks
// the bit. A collection is hashed as "database.collection", which is why ("a", "b") gives the same
// number as a database named "a.b".
TEST(MongoRows, IdentifiersAreFNV1aWithTheTopBit) {
    // FNV-1a of "" is the offset basis itself.
    EXPECT_EQ(MongoRows::hashedOID(""), 0x811c9dc5u | 0x80000000u);
    // FNV-1a("a") = 0xe40c292c, published with the algorithm.
    EXPECT_EQ(MongoRows::hashedOID("a"), 0xe40c292cu);
    EXPECT_EQ(MongoRows::collectionOID("a", "b"), MongoRows::databaseOID("a.b"));
    for (const char* name : {"x", "admin", "reports", "\u00e9t\u00e9"}) {
        EXPECT_TRUE(MongoRows::databaseOID(name) & 0x80000000u) << name;
    }
}

// The tag depends on the command's name and on the shape: the same aggregate is COUNT when a
// single value is asked for and AGGREGATE when a cursor is. dbStats just goes to upper case, and
// an empty command gives RESULT.
TEST(MongoReplies, CommandTags) {
    using Shape = MongoRequest::Shape;
    struct Row {
        BSONDocument command;
        Shape shape;
        const char* tag;
    } rows[] = {
        {BSONDocument{{"find", "c"}}, Shape::cursor(), "FIND"},
        {BSONDocument{{"aggregate", "c"}}, Shape::value("n", "count"), "COUNT"},
        {BSONDocument{{"aggregate", "c"}}, Shape::cursor(), "AGGREGATE"},
        {BSONDocument{{"distinct", "c"}}, Shape::values("values", "a"), "DISTINCT"},
        {BSONDocument{{"listCollections", 1}}, Shape::cursor(), "COLLECTIONS"},
        {BSONDocument{{"listIndexes", "c"}}, Shape::cursor(), "INDEXES"},
        {BSONDocument{{"listDatabases", 1}}, Shape::databases(), "DATABASES"},
        {BSONDocument{{"explain", BSONDocument{}}}, Shape::reply(), "EXPLAIN"},
        {BSONDocument{{"dbStats", 1}}, Shape::reply(), "DBSTATS"},
        {BSONDocument{}, Shape::reply(), "RESULT"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        EXPECT_EQ(MongoReplies::commandTag(row.command, row.shape), row.tag);
    }
}

TEST(MongoReplies, ReplyDocumentDropsBookkeeping) {
    // Bookkeeping fields stand before and between the ones kept, so cutting off one end would not
    // be enough.
    const BSONDocument reply{{"ok", 1.0},          {"a", 1},          {"$clusterTime", 2},
                             {"operationTime", 3}, {"electionId", 4}, {"b", 2}};
    EXPECT_EQ(MongoReplies::replyDocument(reply), (BSONDocument{{"a", 1}, {"b", 2}}));
}

TEST(MongoReplies, WriteErrors) {
    struct Row {
        const char* name;
        BSONDocument reply;
        // Unset when the reply must pass without an exception.
        std::optional<QString> message;
        std::optional<QString> sqlState;
        std::optional<QString> detail;
    } rows[] = {
        {"accepted", BSONDocument{{"n", 1}, {"writeErrors", BSONArray{}}}, {}, {}, {}},
        {"duplicate key",
         BSONDocument{
             {"writeErrors", BSONArray{BSONDocument{{"code", 11000}, {"errmsg", "E11000 dup"}},
                                       BSONDocument{{"code", 2}, {"errmsg", "second"}}}}},
         "E11000 dup", "11000", "MongoDB error 11000"},
        {"no message or code", BSONDocument{{"writeErrors", BSONArray{BSONDocument{}}}},
         "The write failed", std::nullopt, "MongoDB error "},
        {"write concern", BSONDocument{{"writeConcernError", BSONDocument{{"code", 64}}}},
         "The write concern wasn’t met", std::nullopt, std::nullopt},
    };
    // An empty writeErrors list is success, and of two errors the first is reported. Without a
    // code the detail ends after "MongoDB error " and sqlState is unset. A write concern error
    // leaves both unset, even with code 64 in the reply.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            MongoReplies::checkWriteErrors(row.reply);
            // Reached only when nothing was thrown, so a row that expects an error fails here.
            EXPECT_FALSE(row.message);
        } catch (const PGError& error) {
            // Leaves the test before an unset message would be dereferenced below.
            ASSERT_TRUE(row.message);
            EXPECT_EQ(error.kind, PGError::Kind::server);
            EXPECT_EQ(error.message, *row.message);
            EXPECT_EQ(error.sqlState, row.sqlState);
            EXPECT_EQ(error.detail, row.detail);
        }
    }
}

TEST(MongoReplies, CursorReading) {
    // The 3 in the batch is no document and is dropped, so one entry remains. The namespace is cut
    // at its first dot: app.c.d gives the collection c.d.
    const BSONDocument reply{
        {"cursor", BSONDocument{{"firstBatch", BSONArray{BSONDocument{{"a", 1}}, BSONValue(3)}},
                                {"id", BSONValue::int64(77)},
                                {"ns", "app.c.d"}}}};
    const std::optional<MongoReplies::Cursor> cursor =
        MongoReplies::cursor(reply, QStringLiteral("firstBatch"));
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->id, 77);
    EXPECT_EQ(cursor->collection, "c.d");
    EXPECT_EQ(cursor->batch.size(), 1u);
    // A cursor that isn't a document gives nothing, while an empty one reads as id 0, MongoDB's
    // sign that no batches are left.
    EXPECT_FALSE(MongoReplies::cursor(BSONDocument{{"cursor", 1}}, "firstBatch"));
    const auto bare = MongoReplies::cursor(BSONDocument{{"cursor", BSONDocument{}}}, "nextBatch");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->id, 0);
    EXPECT_EQ(bare->collection, "");
}

TEST(MongoReplies, TransactionWords) {
    struct Row {
        const char* text;
        std::optional<QString> word;
    } rows[] = {{"begin;", "BEGIN"},
                {" commit ", "COMMIT"},
                {"set foo = 1", "SET"},
                {";;ROLLBACK;;", "ROLLBACK"},
                {"release savepoint a", "RELEASE"},
                {"end", "END"},
                {"start transaction", "START"},
                {"db.c.find()", std::nullopt},
                {"beginning", std::nullopt},
                {"", std::nullopt}};
    // Leading blanks and semicolons are skipped, and the first word is compared whole and without
    // case, so "beginning" is not BEGIN.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MongoReplies::transactionWord(row.text), row.word);
    }
}

TEST(MongoReplies, PositionsAndVersions) {
    // The offset counts UTF-16 units from 0, the result whole characters from 1. In the second
    // case the emoji takes units 1 and 2, so unit 3 is the b, the third character. An offset past
    // the end stops one behind the last character: 99 in "abc" gives 4.
    EXPECT_EQ(MongoReplies::scalarPosition("abc", 0), 1);
    EXPECT_EQ(MongoReplies::scalarPosition(QStringLiteral("a\U0001F600b"), 3), 3);
    EXPECT_EQ(MongoReplies::scalarPosition("abc", 99), 4);
    // The number is major * 10000 + minor * 100 + patch: 7.0.12 gives 70000 + 0 + 12. A part that
    // is no number counts as 0 and empty parts are skipped, so "..5..1" reads as 5.1 and gives
    // 50100.
    struct Row {
        const char* text;
        int number;
    } rows[] = {{"7.0.12", 70012}, {"8.0.0-rc1", 80000}, {"", 0},
                {"6", 60000},      {"4.4.x", 40400},     {"..5..1", 50100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(MongoReplies::serverVersionNumber(row.text), row.number);
    }
}

TEST(MongoReplies, PrimaryHopsStayInsideTheSeedsDomain) {
    const QList<MongoHost> seeds{{"db0.prod.example.net", 27017}, {"10.0.0.5", 27017}};
    // The domain of the first seed is what follows its first label, prod.example.net, and a match
    // must begin at a dot, so xprod fails. A host is also allowed when it equals the seed's own
    // host, whatever the port, or when it is in the list of seeds.
    struct Row {
        const char* name;
        MongoHost named;
        MongoHost seed;
        bool allowed;
    } rows[] = {
        {"a sibling in the domain", {"db1.prod.example.net", 27017}, seeds[0], true},
        {"the domain compared without case", {"DB2.Prod.Example.NET", 27018}, seeds[0], true},
        {"another domain", {"db1.attacker.example", 27017}, seeds[0], false},
        {"a parent of the domain", {"evil.example.net", 27017}, seeds[0], false},
        {"a suffix that is no label boundary", {"db1.xprod.example.net", 27017}, seeds[0], false},
        {"the same host on another port", {"10.0.0.5", 27018}, seeds[1], true},
        {"another address", {"10.0.0.6", 27017}, seeds[1], false},
        {"a configured seed", {"10.0.0.5", 27017}, seeds[0], true},
        {"a single-label domain is no domain", {"b.local", 27017}, {"a.local", 27017}, false},
        {"a socket path", {"/tmp/other.sock", 0}, {"/tmp/mongo.sock", 0}, false},
    };
    // The configured-seed row starts from db0, so the address passes through the list and not by
    // its host. "local" has a single label, so sharing it isn't enough.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MongoReplies::primaryWithinDomain(row.named, row.seed, seeds), row.allowed);
    }
}
