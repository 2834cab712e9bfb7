// The MongoDB page, count and re-read texts of a table query, and its filter documents.

#include "VeltoCore/tablequery/TableQuery.h"

#include "ClientCore/PGError.h"
#include "MongoClient/bson/BSONValue.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// The common start of the expected shell texts. getSiblingDB and getCollection take the names as
// strings, so names that are not valid identifiers work as well.
const QString kC = QStringLiteral("db.getSiblingDB('shop').getCollection('orders')");

// The constructor takes no dialect and defaults to PostgreSQL, so it is set afterwards. An empty
// column list means that the query knows no fields, which matters for filters on any column.
TableQuery collection(QStringList columns = {}, QStringList defaultOrder = {}) {
    TableQuery q("shop", "orders", std::move(columns), {}, std::move(defaultOrder), 1000);
    q.dialect = SQLDialect::mongodb;
    return q;
}

BSONValue regex(const char* pattern, const char* options) {
    return BSONValue::regex(QString::fromUtf8(pattern), QString::fromUtf8(options));
}

// Builds a document with one field. Together with the next helper it nests as in the shell:
// field("qty", op("$gt", 5)) stands for { qty: { $gt: 5 } }.
BSONDocument field(const char* name, BSONValue value) {
    return BSONDocument{{QString::fromUtf8(name), std::move(value)}};
}

// Has the same shape as the helper above but returns a value, so that the result can be placed
// inside another document.
BSONValue op(const char* name, BSONValue value) {
    return BSONDocument{{QString::fromUtf8(name), std::move(value)}};
}

} // namespace

TEST(TableQueryMongo, PageTexts) {
    struct Row {
        const char* name;
        TableQuery query;
        QStringList extra;
        QString text;
    };
    TableQuery plain = collection();
    TableQuery sorted = collection({}, {"_id"});
    sorted.sort = {{"age", false}};
    TableQuery idSorted = collection({}, {"_id"});
    // The default order is appended to the explicit sort as a tie-break, but _id is already there,
    // so the descending direction chosen by the user is kept and no second entry follows.
    idSorted.sort = {{"_id", false}};
    TableQuery paged = sorted;
    // With a limit of 1000 this is the start of the third page.
    paged.offset = 2000;
    TableQuery quoted = collection();
    quoted.schema = "it's";
    // The C++ literal holds a, one backslash, b, a tab and c. In the shell text the backslash is
    // doubled and the tab is written as \t.
    quoted.table = "a\\b\tc";
    // Asking for __velto_id_type switches the text from find to aggregate, where the type of _id
    // can be computed as a field. Aggregation stages run in the order written, so the skip has to
    // stand before the limit: limiting to 1000 first and then skipping 2000 would leave nothing.
    // Sorting comes before both, since otherwise the page would be cut from unsorted documents.
    const Row rows[] = {
        {"nothing to filter or sort", plain, {}, kC + ".find({}).limit(1000)"},
        {"explicit sort before the default order",
         sorted,
         {},
         kC + ".find({}).sort({ age: -1, _id: 1 }).limit(1000)"},
        {"a sorted default column is not repeated",
         idSorted,
         {},
         kC + ".find({}).sort({ _id: -1 }).limit(1000)"},
        {"skip before limit",
         paged,
         {},
         kC + ".find({}).sort({ age: -1, _id: 1 }).skip(2000).limit(1000)"},
        {"other extra names change nothing", plain, {"rowid"}, kC + ".find({}).limit(1000)"},
        {"aggregate: match always, id type last",
         plain,
         {"__velto_id_type"},
         kC + ".aggregate([{ $match: {} }, { $limit: Long('1000') }, "
              "{ $addFields: { __velto_id_type: { $type: '$_id' } } }])"},
        {"aggregate with sort and skip",
         paged,
         {"__velto_id_type"},
         kC + ".aggregate([{ $match: {} }, { $sort: { age: -1, _id: 1 } }, "
              "{ $skip: Long('2000') }, { $limit: Long('1000') }, "
              "{ $addFields: { __velto_id_type: { $type: '$_id' } } }])"},
        {"names are quoted literals",
         quoted,
         {},
         "db.getSiblingDB('it\\'s').getCollection('a\\\\b\\tc').find({}).limit(1000)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.query.mongoPageText(row.extra), row.text);
        // The statement carries the same text and an empty parameter list, because filter values
        // are written into the shell text as literals and not bound.
        const BoundStatement statement = row.query.pageStatement(row.extra);
        EXPECT_EQ(statement.sql, row.text);
        EXPECT_TRUE(statement.parameters.isEmpty());
    }
}

TEST(TableQueryMongo, CountIgnoresSortPagingAndTheIDType) {
    TableQuery q = collection({}, {"_id"});
    q.sort = {{"age", true}};
    q.offset = 3000;
    q.filters = {ColumnFilter::make("qty", FilterOperator::isNull, "")};
    // The page limit of 1000 is missing from the text as well; with it the count would stop at one
    // page.
    EXPECT_EQ(q.mongoCountText(), kC + ".countDocuments({ qty: null })");
    EXPECT_EQ(q.countStatement().sql, kC + ".countDocuments({ qty: null })");
}

TEST(TableQueryMongo, RawFilters) {
    TableQuery q = collection();
    q.filters = {ColumnFilter::make("qty", FilterOperator::isNotNull, "")};
    q.rawWhere = QString("   ");
    // Blank raw text counts as none, so the condition on qty applies.
    EXPECT_EQ(q.mongoFilterDocument(), field("qty", op("$ne", BSONValue::null())));
    q.rawWhere = QString(" { qty: { $gt: 5 } } ");
    // Real raw text replaces the conditions and is not combined with them; the IS NOT NULL
    // condition has vanished.
    EXPECT_EQ(q.mongoFilterDocument(), field("qty", op("$gt", 5)));
    // The outer blanks of the raw text are gone in the page text.
    EXPECT_EQ(q.mongoPageText({}), kC + ".find({ qty: { $gt: 5 } }).limit(1000)");
}

TEST(TableQueryMongo, ARawFilterThatIsNoDocumentFailsAndIsNeverSentAsWhere) {
    // A text that did not parse used to go to the server as a $where, where it ran as
    // JavaScript; its parse error was never shown.
    struct Row {
        const char* name;
        QString raw;
        // For the first two rows this is just the start of the message; the reason from the parser
        // follows it.
        QString message;
        // Counted from 1. The word this already fails at its first character, while the unclosed
        // document has seven characters, so the error lies at 8, just behind its end. The quoted
        // text parses well and is refused for its type, so there is no position to report.
        std::optional<int64_t> position;
    };
    const Row rows[] = {
        {"JavaScript", "this.qty > 5", QString::fromUtf8("The raw filter couldn\u2019t be read: "),
         1},
        {"an unclosed document",
         "{ qty: ", QString::fromUtf8("The raw filter couldn\u2019t be read: "), 8},
        {"a value that is no document", "'abc'",
         QString::fromUtf8("The raw filter isn\u2019t a document."), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TableQuery q = collection();
        q.rawWhere = row.raw;
        // Runs the find text, the count text and the aggregate statement, as each of them has to
        // refuse the filter by itself.
        for (int which = 0; which < 3; ++which) {
            try {
                const QString text = which == 0   ? q.mongoPageText({})
                                     : which == 1 ? q.mongoCountText()
                                                  : q.pageStatement({"__velto_id_type"}).sql;
                // Reached when no error was thrown, and shows the text that was built instead.
                ADD_FAILURE() << "built " << text.toStdString();
            } catch (const PGError& error) {
                EXPECT_TRUE(error.message.startsWith(row.message)) << error.message.toStdString();
                EXPECT_FALSE(error.message.contains("$where"));
                // The raw text is reported as typed, including the trailing blank of the second
                // row, so that the position can be applied to it directly.
                EXPECT_EQ(error.internalQuery, row.raw);
                EXPECT_EQ(error.internalPosition, row.position);
                EXPECT_EQ(error.hint, QString("Write the filter as a document, such as "
                                              "{ qty: { $gt: 5 } }."));
            }
        }
    }
}

TEST(TableQueryMongo, ConditionsCombine) {
    TableQuery q = collection();
    const ColumnFilter a = ColumnFilter::make("a", FilterOperator::isNull, "");
    const ColumnFilter b = ColumnFilter::make("b", FilterOperator::isNotNull, "");
    const BSONDocument ca = field("a", BSONValue::null());
    const BSONDocument cb = field("b", op("$ne", BSONValue::null()));
    // Without conditions the filter is the empty document, which matches everything.
    EXPECT_EQ(q.mongoFilterDocument(), BSONDocument());
    q.filters = {a, b};
    EXPECT_EQ(q.mongoFilterDocument(), field("$and", BSONArray{ca, cb}));
    q.filters = {a};
    // A single condition stands without a wrapper when all conditions must match.
    EXPECT_EQ(q.mongoFilterDocument(), ca);
    q.matchAll = false;
    // In the other mode the $or stays even around one condition; both forms select the same
    // documents.
    EXPECT_EQ(q.mongoFilterDocument(), field("$or", BSONArray{ca}));
    // Disabled and incomplete filters take no part.
    ColumnFilter off = b;
    off.isEnabled = false;
    // One of the three filters remains: the second is disabled and the third has an equals
    // operator without a value.
    q.filters = {a, off, ColumnFilter::make("c", FilterOperator::equals, "")};
    EXPECT_EQ(q.mongoFilterDocument(), field("$or", BSONArray{ca}));
}

TEST(TableQueryMongo, AnyColumnFilters) {
    TableQuery q = collection({"a", "b"});
    q.filters = {ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::notContains, "x")};
    // A negated operator means that no column may match. It is therefore built from the positive
    // pattern inside $nor; an $or of negations would accept a document as soon as one column
    // lacked the text.
    EXPECT_EQ(q.mongoFilterDocument(),
              field("$nor", BSONArray{field("a", regex("x", "i")), field("b", regex("x", "i"))}));
    q.filters = {ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::startsWith, "x")};
    EXPECT_EQ(q.mongoFilterDocument(),
              field("$or", BSONArray{field("a", regex("^x", "i")), field("b", regex("^x", "i"))}));
    // Column a is known to hold integers, so the typed text 4 becomes the number alone. Column b
    // has no known type and is compared with both the number and the string.
    q.fieldTypes = {{"a", "int"}};
    q.filters = {ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::notEquals, "4")};
    EXPECT_EQ(
        q.mongoFilterDocument(),
        field("$nor", BSONArray{field("a", 4),
                                field("b", op("$in", BSONArray{BSONValue(4), BSONValue("4")}))}));
    TableQuery none = collection();
    none.filters = {ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::equals, "x")};
    // Without known columns the operator keeps an empty array. Falling back to an empty document
    // would select the whole collection instead of applying the filter.
    EXPECT_EQ(none.mongoFilterDocument(), field("$or", BSONArray{}));
    none.filters = {ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::notLike, "x")};
    EXPECT_EQ(none.mongoFilterDocument(), field("$nor", BSONArray{}));
}

TEST(TableQueryMongo, OneCondition) {
    TableQuery q = collection();
    q.fieldTypes = {{"n", "int"}, {"m", "mixed"}, {"when", "date"}};
    // What the text 42 turns into when the field type is unknown or mixed: the number as well as
    // the string, since the document may hold either.
    const BSONValue in42 = op("$in", BSONArray{BSONValue(42), BSONValue("42")});
    struct Row {
        const char* name;
        FilterOperator op;
        const char* field;
        QString value;
        BSONDocument expected;
    };
    // Equality can try several candidates through $in, but an ordering needs one value, so an
    // untyped less compares with the string unless the text names its type, as NumberLong(5) does.
    // A date is read as midnight UTC: 2024-01-31 is 1706659200000 milliseconds. Contains and its
    // relatives ignore case through the option i, LIKE does not. In the list 1, "x,y" the quotes
    // protect the comma, and just the bare 1 expands into number and string, giving three entries.
    const Row rows[] = {
        {"equals, typed", FilterOperator::equals, "n", "42", field("n", 42)},
        {"equals, untyped", FilterOperator::equals, "f", "42", field("f", in42)},
        {"equals, mixed", FilterOperator::equals, "m", "42", field("m", in42)},
        {"equals, one candidate", FilterOperator::equals, "f", "bob", field("f", "bob")},
        {"not equals, untyped", FilterOperator::notEquals, "f", "42",
         field("f", op("$nin", BSONArray{BSONValue(42), BSONValue("42")}))},
        {"not equals, one value", FilterOperator::notEquals, "f", "bob",
         field("f", op("$ne", "bob"))},
        {"not equals, typed", FilterOperator::notEquals, "n", "42", field("n", op("$ne", 42))},
        {"less, untyped compares text", FilterOperator::less, "f", "5", field("f", op("$lt", "5"))},
        {"less, constructor form", FilterOperator::lessOrEqual, "f", "NumberLong(5)",
         field("f", op("$lte", BSONValue::int64(5)))},
        {"greater, typed", FilterOperator::greater, "n", "5", field("n", op("$gt", 5))},
        {"greater or equal, date", FilterOperator::greaterOrEqual, "when", "2024-01-31",
         field("when", op("$gte", BSONValue::date(1706659200000)))},
        {"contains escapes", FilterOperator::contains, "f", "a.b", field("f", regex("a\\.b", "i"))},
        {"not contains", FilterOperator::notContains, "f", "(x)",
         field("f", op("$not", regex("\\(x\\)", "i")))},
        {"starts with", FilterOperator::startsWith, "f", "x", field("f", regex("^x", "i"))},
        {"ends with", FilterOperator::endsWith, "f", "x", field("f", regex("x$", "i"))},
        {"like is case-sensitive", FilterOperator::like, "f", "J_n%",
         field("f", regex("^J.n.*$", ""))},
        {"not like", FilterOperator::notLike, "f", "J%",
         field("f", op("$not", regex("^J.*$", "")))},
        {"in list, untyped", FilterOperator::inList, "f", "1, \"x,y\"",
         field("f", op("$in", BSONArray{BSONValue(1), BSONValue("1"), BSONValue("x,y")}))},
        {"not in list, typed", FilterOperator::notInList, "n", "1,2",
         field("n", op("$nin", BSONArray{BSONValue(1), BSONValue(2)}))},
        {"is null ignores the value", FilterOperator::isNull, "f", "x", field("f", BSONValue())},
        {"is not null", FilterOperator::isNotNull, "f", "x", field("f", op("$ne", BSONValue()))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Calls the translation directly, without the check for active filters, which lets the
        // null operators be tested with a value they have to ignore.
        EXPECT_EQ(q.mongoCondition(row.op, QString::fromUtf8(row.field), row.value), row.expected);
    }
}

TEST(TableQueryMongo, LikePatterns) {
    // An underscore becomes a dot and a percent sign becomes .*, anchored at both ends because
    // LIKE compares the whole text. A backslash makes the next character literal, so 50\% ends in
    // a plain percent sign. A lone backslash at the end is dropped, and a literal dot is escaped
    // for the regular expression.
    const std::pair<QString, QString> rows[] = {
        {"J_n%", "^J.n.*$"}, {"50\\%", "^50%$"}, {"a\\", "^a$"},
        {"a.b", "^a\\.b$"},  {"\\_", "^_$"},     {"x\\.", "^x\\.$"},
    };
    for (const auto& [pattern, regexText] : rows) {
        SCOPED_TRACE(pattern.toStdString());
        EXPECT_EQ(TableQuery::likeRegexPattern(pattern), regexText);
    }
}

TEST(TableQueryMongo, RowLookups) {
    TableQuery q = collection();
    // Filters and paging play no part in the re-read of one document.
    q.filters = {ColumnFilter::make("qty", FilterOperator::isNull, "")};
    q.offset = 5000;
    // Twenty-four hexadecimal digits can be the text of an ObjectId or an ordinary string.
    const QString hex = "65f1c0ffee0000000000abcd";
    // The type of _id is unknown here, so both readings are tried. The limit of 1 replaces the
    // page limit of the query.
    EXPECT_EQ(q.mongoRowLookupText({{"_id", hex}}, {}),
              kC + ".find({ _id: { $in: [ObjectId('65f1c0ffee0000000000abcd'), "
                   "'65f1c0ffee0000000000abcd'] } }).limit(1)");
    // The text bob is no ObjectId, which leaves the string as the one candidate and needs no $in.
    EXPECT_EQ(q.rowLookupStatement({{"_id", QString("bob")}}, {}).sql,
              kC + ".find({ _id: 'bob' }).limit(1)");
    // The known type settles the reading of _id as an ObjectId, while the mixed field n is still
    // compared as 7 and as '7'.
    q.fieldTypes = {{"_id", "objectId"}, {"n", "mixed"}};
    // Two key fields go into one document, where MongoDB requires both to match. The extra name
    // leads to the aggregate form here too, with its limit written as a stage.
    EXPECT_EQ(q.mongoRowLookupText({{"_id", hex}, {"n", QString("7")}}, {"__velto_id_type"}),
              kC + ".aggregate([{ $match: { _id: ObjectId('65f1c0ffee0000000000abcd'), "
                   "n: { $in: [7, '7'] } } }, { $limit: Long('1') }, "
                   "{ $addFields: { __velto_id_type: { $type: '$_id' } } }])");
}

TEST(TableQueryMongo, TheIDTypeStageIsBuiltOnce) {
    // Compares addresses, so the function has to return a reference to one lasting object and not
    // a fresh copy per call.
    EXPECT_EQ(&TableQuery::mongoIDTypeStage(), &TableQuery::mongoIDTypeStage());
    EXPECT_EQ(TableQuery::mongoIDTypeStage().shellText(),
              "{ $addFields: { __velto_id_type: { $type: '$_id' } } }");
    // This is the name callers pass among the extra names to get the stage, so it must agree with
    // the field the stage adds.
    EXPECT_EQ(TableQuery::mongoIDTypeField(), "__velto_id_type");
}
