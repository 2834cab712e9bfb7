// The key browse requests of a Redis table query: page, count and row re-read.

#include "VeltoCore/tablequery/TableQuery.h"

#include "RedisClient/RedisBrowse.h"
#include "VeltoCore/catalog/StableOID.h"
#include "VeltoCore/tablequery/tests/QStringPrinting.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Every query built here has an empty default order and a limit of 100; a test sets sort, filters
// or paging on the returned copy.
TableQuery keys(QString schema = "db0", QString table = "user:*", QStringList columns = {}) {
    TableQuery q(std::move(schema), std::move(table), std::move(columns), {}, {}, 100);
    q.dialect = SQLDialect::redis;
    return q;
}

// Checks that the text needs no parameters and starts with the marker, then parses what follows
// it. The checks are EXPECT because ASSERT can't be used in a function that returns a value. A
// body that isn't a JSON object comes back as an empty object, so its members all read as missing.
QJsonObject json(const BoundStatement& statement) {
    EXPECT_TRUE(statement.parameters.isEmpty());
    EXPECT_TRUE(statement.sql.startsWith(RedisBrowse::marker()));
    return QJsonDocument::fromJson(statement.sql.mid(RedisBrowse::marker().size()).toUtf8())
        .object();
}

} // namespace

TEST(TableQueryRedis, DatabaseFromTheSchema) {
    struct Row {
        const char* name;
        QString schema;
        int64_t database;
    };
    // The number after "db" is the database, so "db15" gives 15; a schema without a readable
    // number falls back to 0.
    const Row rows[] = {
        {"db0", "db0", 0}, {"db15", "db15", 15}, {"db alone", "db", 0}, {"dbx", "dbx", 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(keys(row.schema).redisBrowse().database, row.database);
    }
}

TEST(TableQueryRedis, RequestOfAPage) {
    TableQuery q = keys("db3", "user:*");
    q.offset = 200;
    q.limit = 50;
    q.matchAll = false;
    // In a Redis query the raw filter text travels as matchPattern, beside the pattern that comes
    // from the table name.
    q.rawWhere = QString("  session:* ");
    const RedisBrowse r = q.redisBrowse();
    EXPECT_EQ(r.database, 3);
    EXPECT_EQ(r.pattern, "user:*");
    EXPECT_EQ(r.matchPattern, QString("  session:* ")); // trimmed only when used
    // The id is derived from the database number and the table pattern alone: the match pattern,
    // offset and limit set above don't enter it.
    EXPECT_EQ(r.relation, stableOID("redis:3:user:*"));
    EXPECT_GE(r.relation, 2147483648u);
    // A query that names no columns asks for these five; named ones replace them, as the last
    // check shows with "name".
    EXPECT_EQ(r.columns, (QStringList{"key", "type", "ttl", "size", "value"}));
    EXPECT_FALSE(r.matchAll);
    EXPECT_EQ(r.offset, 200);
    EXPECT_EQ(r.limit, 50);
    EXPECT_FALSE(r.keys);
    EXPECT_FALSE(r.countOnly);
    // Tests that no direction is set at all: an optional that held false would fail here.
    EXPECT_FALSE(r.descending);

    EXPECT_EQ(keys("db0", "*", {"key", "ttl", "name"}).redisBrowse().columns,
              (QStringList{"key", "ttl", "name"}));
}

// Sort entries on other columns are skipped, so "ttl, then key descending" still gives a
// descending request although the key comes second. The flag in a SortKey means ascending, hence
// the inversion: {"key", true} gives descending = false.
TEST(TableQueryRedis, SortOnTheKeyAlone) {
    struct Row {
        const char* name;
        QList<SortKey> sort;
        std::optional<bool> descending;
        bool inJSON;
    };
    const Row rows[] = {
        {"key ascending", {{"key", true}}, false, true},
        {"only ttl", {{"ttl", false}}, std::nullopt, false},
        {"ttl, then key descending", {{"ttl", true}, {"key", false}}, true, true},
        {"unsorted", {}, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TableQuery q = keys();
        q.sort = row.sort;
        EXPECT_EQ(q.redisBrowse().descending, row.descending);
        const QJsonObject o = json(q.pageStatement());
        // An unset direction is left out of the JSON instead of being written as false, which
        // keeps "unsorted" apart from "ascending".
        EXPECT_EQ(o.contains("descending"), row.inJSON);
        if (row.inJSON) {
            EXPECT_EQ(o.value("descending").toBool(), *row.descending);
        }
    }
}

// The disabled filter is dropped, and so is equals with an empty value; isNull stays because it
// needs no value. The survivors keep their order.
TEST(TableQueryRedis, OnlyActiveFiltersReachTheRequest) {
    TableQuery q = keys();
    ColumnFilter disabled = ColumnFilter::make("type", FilterOperator::equals, "hash");
    disabled.isEnabled = false;
    q.filters = {disabled, ColumnFilter::make("value", FilterOperator::equals, ""),
                 ColumnFilter::make("ttl", FilterOperator::isNull, ""),
                 ColumnFilter::make(ColumnFilter::anyColumn(), FilterOperator::contains, "x")};
    EXPECT_EQ(
        q.redisBrowse().filters,
        (QList<RedisBrowse::Filter>{{"ttl", FilterOperator::isNull, ""},
                                    {ColumnFilter::anyColumn(), FilterOperator::contains, "x"}}));
}

TEST(TableQueryRedis, CountDiffersFromThePageOnlyInCountOnly) {
    TableQuery q = keys("db2", "order:*");
    q.sort = {{"key", false}};
    q.offset = 100;
    q.filters = {ColumnFilter::make("type", FilterOperator::equals, "zset")};
    QJsonObject page = json(q.pageStatement());
    QJsonObject count = json(q.countStatement());
    EXPECT_FALSE(page.value("countOnly").toBool());
    EXPECT_TRUE(count.value("countOnly").toBool());
    // With this one member set back, comparing whole objects catches any other difference, sort,
    // offset and filters included. It also requires the page to write countOnly out, as a missing
    // member wouldn't equal false.
    count.insert("countOnly", false);
    EXPECT_EQ(page, count);
}

// Only the values under "key" are collected, in order, so the "name" entry is skipped. Filters and
// the raw pattern are left out and can't hide a row being re-read, while the table pattern stays.
TEST(TableQueryRedis, RowReReadCarriesTheKeysAlone) {
    TableQuery q = keys();
    q.rawWhere = QString("user:1*");
    q.filters = {ColumnFilter::make("type", FilterOperator::equals, "hash")};
    const BoundStatement s = q.rowLookupStatement(
        {{"key", QString("a")}, {"name", QString("x")}, {"key", QString("b")}});
    const std::optional<RedisBrowse> r = RedisBrowse::fromCommand(s.sql);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->keys, (QStringList{"a", "b"}));
    EXPECT_TRUE(r->filters.isEmpty());
    EXPECT_FALSE(r->matchPattern);
    EXPECT_FALSE(json(s).contains("matchPattern"));
    EXPECT_EQ(r->pattern, "user:*");
}

// The quote, backslash and non-ASCII characters sit in the pattern, a column name and the filter
// value, so each must survive JSON escaping and UTF-8 both ways.
TEST(TableQueryRedis, TextsReadBackAsTheSameRequest) {
    TableQuery q = keys("db7", "we\"ird\\:*", {"key", "ttl", "f\u00e9ld"});
    q.rawWhere = QString("\u2603*");
    q.sort = {{"key", true}};
    q.filters = {ColumnFilter::make("f\u00e9ld", FilterOperator::startsWith, "a\"b")};
    for (const BoundStatement& s :
         {q.pageStatement(), q.countStatement(), q.rowLookupStatement({{"key", QString("k")}})}) {
        const std::optional<RedisBrowse> back = RedisBrowse::fromCommand(s.sql);
        ASSERT_TRUE(back) << s.sql.toStdString();
        EXPECT_EQ(back->commandText(), s.sql);
        EXPECT_GE(back->relation, 2147483648u); // above the signed 32-bit range, unchanged
        EXPECT_EQ(back->relation, q.redisBrowse().relation);
    }
    const std::optional<RedisBrowse> page = RedisBrowse::fromCommand(q.pageStatement().sql);
    // Only the page can be compared whole, since the count and the re-read differ from
    // redisBrowse() in countOnly and keys.
    EXPECT_EQ(*page, q.redisBrowse());
}

TEST(TableQueryRedis, TextsThatAreNotRequests) {
    const QString text = keys().pageStatement().sql;
    const QString body = text.mid(RedisBrowse::marker().size());
    QJsonObject noLimit = QJsonDocument::fromJson(body.toUtf8()).object();
    noLimit.remove("limit");
    struct Row {
        const char* name;
        QString text;
    };
    // The blank belongs to the marker, the marker must be the very first text, and a body without
    // "limit" is refused, not given a default.
    const Row rows[] = {
        {"no blank after the marker", "#velto-browse" + body},
        {"something before the marker", " " + text},
        {"no limit", RedisBrowse::marker() +
                         QString::fromUtf8(QJsonDocument(noLimit).toJson(QJsonDocument::Compact))},
    };
    // The unaltered text is accepted, so each row below fails through its one change.
    EXPECT_TRUE(RedisBrowse::fromCommand(text));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(RedisBrowse::fromCommand(row.text));
    }
}
