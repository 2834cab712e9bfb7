// The pure pieces of the Redis catalog loader: schema names and numbers, the keyspace
// reader, comments, prefixes and groups, estimates, the column builder and the hash
// field sampler's reading of replies.

#include "VeltoCore/catalog/RedisCatalogLoader.h"
#include "VeltoCore/catalog/RedisFixedColumns.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::RedisCatalogLoader;

namespace {

// The text ends at its first NUL byte, so this can't build values that contain one.
RedisValue bulk(const char* text) {
    return RedisValue::bulk(QByteArray(text));
}

// One HSCAN step's reply: cursor "0" and field, value pairs.
RedisValue hscan(const QStringList& fields) {
    // Redis returns a hash scan as one flat list, field and value in turn. The values are all "v",
    // as only the names matter here.
    QList<RedisValue> flat;
    for (const QString& f : fields) {
        flat.append(RedisValue::bulk(f.toUtf8()));
        flat.append(bulk("v"));
    }
    QList<RedisValue> parts;
    parts.append(bulk("0"));
    parts.append(RedisValue::array(flat));
    return RedisValue::array(parts);
}

// Sets the default locale for a scope. The saved copy is a member with an initialiser, so it is
// taken before the constructor's body changes the default, and it is restored also when a failed
// ASSERT leaves the test early.
struct LocaleScope {
    QLocale saved;
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    ~LocaleScope() { QLocale::setDefault(saved); }
};

} // namespace

// The number is whatever follows the first two characters, read as a whole: "ab7" gives 7 and
// "db-1" gives -1, while an empty rest or an inner blank gives nothing. Callers can't take a
// result as proof of a "db" prefix or of a valid database.
TEST(RedisCatalogNames, DatabaseNumbersAndSchemaNames) {
    struct Row {
        const char* name;
        QString schema;
        std::optional<int64_t> number;
    } rows[] = {
        {"two digits", "db12", 12},
        {"first two characters unchecked", "ab7", 7},
        {"nothing after db", "db", std::nullopt},
        {"not a number", "dbx", std::nullopt},
        {"negative", "db-1", -1},
        {"blank inside", "db 1", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(databaseNumber(row.schema), row.number);
    }
    EXPECT_EQ(schemaName(0), QStringLiteral("db0"));
    EXPECT_EQ(schemaName(15), QStringLiteral("db15"));
}

// Valkey is shown under its own name, and a product the loader doesn't know appears as Redis with
// the version it reports.
TEST(RedisCatalogNames, ServerNamesByProduct) {
    struct Row {
        const char* name;
        const char* serverName;
        const char* version;
        QString expected;
    } rows[] = {
        {"Valkey", "valkey", "8.0.1", "Valkey 8.0.1"},
        {"Redis", "redis", "7.0.15", "Redis 7.0.15"},
        {"another product", "dragonfly", "1.2", "Redis 1.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RedisServerInfo info;
        info.setProduct(QString::fromUtf8(row.serverName));
        info.version = QString::fromUtf8(row.version);
        EXPECT_EQ(serverName(info), row.expected);
    }
}

// A line that doesn't fit is skipped without spoiling the others, but a bad later line for the
// same database also removes the count already read: keys=4 and then keys=x leaves nothing. A
// schema's id is the database number plus one (database 3 has id 4), so 4294967294 is the highest
// that fits in 32 bits, and 4294967295 would wrap to 0.
TEST(RedisCatalogKeyspace, LinesOfTheRightShapeGiveCounts) {
    struct Row {
        const char* name;
        QString info;
        QMap<int64_t, int64_t> counts;
    } rows[] = {
        {"two databases, CR LF",
         "# Keyspace\r\ndb0:keys=1,expires=0,avg_ttl=0\r\n"
         "db3:keys=12345,expires=2,avg_ttl=9\r\n",
         {{0, 1}, {3, 12345}}},
        {"singular line", "db2:keys=1,expires=0,avg_ttl=0", {{2, 1}}},
        {"other breaks: NEL and U+2028",
         QStringLiteral("db1:keys=4\u0085db5:keys=6\u2028db6:keys=7"),
         {{1, 4}, {5, 6}, {6, 7}}},
        {"the first keys wins", "db1:keys=4,keys=9", {{1, 4}}},
        {"keys not an integer", "db1:keys=many", {}},
        {"a later bad line removes the database", "db1:keys=4\ndb1:keys=x", {}},
        {"no colon", "db1keys=4", {}},
        {"number not an integer", "dbX:keys=4", {}},
        {"upper case DB", "DB1:keys=4", {}},
        {"empty value part", "db1:", {}},
        {"piece without =", "db1:keys,expires=0", {}},
        {"too large for a schema id",
         "db4294967295:keys=1\ndb4294967294:keys=2",
         {{4294967294LL, 2}}},
        {"negative number", "db-1:keys=1", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(keyspaceCounts(row.info), row.counts);
    }
}

// Only a count of exactly 1 takes the singular, so 0 gives "0 keys". The English locale is set
// first because the comma in "12,345" comes from it.
TEST(RedisCatalogComments, CountsInTheLocalesGroupingWithTheClusterMark) {
    LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Row {
        const char* name;
        int64_t keys;
        bool cluster;
        QString text;
    } rows[] = {
        {"one key", 1, false, "1 key"},
        {"no keys", 0, false, "0 keys"},
        {"grouped", 12345, false, "12,345 keys"},
        {"cluster", 12345, true, QStringLiteral("12,345 keys · cluster")},
        {"one key on a cluster", 1, true, QStringLiteral("1 key · cluster")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(schemaComment(row.keys, row.cluster), row.text);
    }
}

TEST(RedisCatalogGroups, PrefixesAndEscapes) {
    EXPECT_EQ(keyPrefix("user:1"), QStringLiteral("user"));
    // A colon in first place would leave an empty prefix, so such a key belongs to no group, just
    // like one without a colon.
    EXPECT_EQ(keyPrefix(":x"), std::nullopt);
    EXPECT_EQ(keyPrefix("plain"), std::nullopt);
    EXPECT_EQ(keyPrefix("a:b:c"), QStringLiteral("a"));
    // Each byte that isn't valid UTF-8 becomes one U+FFFD, so different raw prefixes can end up as
    // the same text.
    EXPECT_EQ(keyPrefix(QByteArray("\xff\xfe:1")), QString(QChar(0xFFFD)) + QChar(0xFFFD));
    // Every character with a meaning in a Redis pattern gets a backslash, the backslash included,
    // so that a prefix with a star matches only itself.
    EXPECT_EQ(escapeGlob(QStringLiteral("a*b?[c]\\")), QStringLiteral("a\\*b\\?\\[c\\]\\\\"));

    const QList<QByteArray> keys{"user:1", "user:2", ":x", "plain", "a*b:1"};
    const auto groups = prefixGroups(keys);
    ASSERT_EQ(groups.size(), 2);
    // The result is ordered by prefix, not by count: a*b with one key stands before user with two.
    EXPECT_EQ(groups[0], std::make_pair(QStringLiteral("a*b"), int64_t(1)));
    EXPECT_EQ(groups[1], std::make_pair(QStringLiteral("user"), int64_t(2)));
}

TEST(RedisCatalogGroups, TwoHundredOfTwoHundredAndFiftyByCountThenPrefix) {
    // p000..p249; p200..p249 have two keys each, the rest one: those 50 are kept, and
    // of the one-key prefixes the 150 lowest.
    QList<QByteArray> keys;
    for (int i = 0; i < 250; ++i) {
        // Padding to three digits makes the text order equal the number order, which the expected
        // positions rely on.
        const QByteArray prefix = "p" + QByteArray::number(i).rightJustified(3, '0');
        keys.append(prefix + ":a");
        if (i >= 200) {
            keys.append(prefix + ":b");
        }
    }
    const auto groups = prefixGroups(keys);
    // Counts decide which groups stay, and the kept ones are then sorted by prefix. So p150 to
    // p199 are missing, and p200 follows p149 at index 150.
    ASSERT_EQ(groups.size(), 200);
    EXPECT_EQ(groups.first().first, QStringLiteral("p000"));
    EXPECT_EQ(groups[149].first, QStringLiteral("p149"));
    EXPECT_EQ(groups[150].first, QStringLiteral("p200"));
    EXPECT_EQ(groups[150].second, 2);
    EXPECT_EQ(groups.last().first, QStringLiteral("p249"));
}

TEST(RedisCatalogGroups, TextsCompareByCodePointsNotUTF16Units) {
    // U+FF5E sorts before U+1F600 by code point; by UTF-16 units it would come after.
    const QString wide = QString::fromUcs4(U"\U0001F600");
    const QString fullwidth = QString(QChar(0xFF5E));
    const auto groups = prefixGroups({(wide + ":1").toUtf8(), (fullwidth + ":1").toUtf8()});
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].first, fullwidth);
    EXPECT_EQ(groups[1].first, wide);
}

TEST(RedisCatalogEstimates, ScaledAndRoundedHalvesAwayFromZero) {
    // Halves go up, so 1 * 2.5 gives 3 and 1 * 2.4 gives 2. A product beyond the range of int64_t
    // must be held at INT64_MAX, because converting such a double to an integer is undefined in
    // C++.
    struct Row {
        const char* name;
        int64_t count;
        double scale;
        int64_t estimate;
    } rows[] = {
        {"20,000 of 100,000", 5000, 5.0, 25000},
        {"unscaled", 7, 1.0, 7},
        {"half up", 1, 2.5, 3},
        {"below half", 1, 2.4, 2},
        {"huge", 1, 1e300, INT64_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scaledEstimate(row.count, row.scale), row.estimate);
    }
}

TEST(RedisCatalogColumns, GenericAndHashColumns) {
    // No field list means the five generic columns; a list, even an empty one, means a hash group
    // with key first and ttl last.
    const QList<CatalogColumn> generic = keyColumns(7, std::nullopt);
    ASSERT_EQ(generic.size(), 5);
    struct Expect {
        const char* name;
        OID type;
        const char* typeName;
        QChar category;
        bool notNull;
        bool generated;
    } expected[] = {
        {"key", 25, "key", u'S', true, false},      {"type", 25, "type", u'S', true, false},
        {"ttl", 20, "seconds", u'N', false, false}, {"size", 20, "bytes", u'N', false, true},
        {"value", 25, "value", u'S', false, false},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].name);
        const CatalogColumn& c = generic[i];
        EXPECT_EQ(c.relationOID, 7u);
        // Column numbers start at 1, one above the list index.
        EXPECT_EQ(c.number, i + 1);
        EXPECT_EQ(c.name, QString::fromUtf8(expected[i].name));
        EXPECT_EQ(c.typeOID, expected[i].type);
        EXPECT_EQ(c.typeName, QString::fromUtf8(expected[i].typeName));
        EXPECT_EQ(c.typeCategory, expected[i].category);
        EXPECT_EQ(c.isNotNull, expected[i].notNull);
        EXPECT_EQ(c.generated.has_value(), expected[i].generated);
        EXPECT_EQ(c.typeModifier, -1);
        // Each generic name has to be in the fixed set, since commonFields uses those names to
        // turn away hashes whose fields would clash with them.
        EXPECT_TRUE(redisFixedColumns().contains(c.name));
    }

    const QList<CatalogColumn> hash = keyColumns(7, QStringList{"name", "email"});
    ASSERT_EQ(hash.size(), 4);
    EXPECT_EQ(hash[1].name, QStringLiteral("name"));
    EXPECT_EQ(hash[1].typeName, QStringLiteral("hash field"));
    EXPECT_EQ(hash[2].number, 3);
    EXPECT_EQ(hash[3].name, QStringLiteral("ttl"));
    EXPECT_EQ(hash[3].number, 4);

    // An empty list isn't the same as none: it gives key and ttl without the generic type, size
    // and value.
    const QList<CatalogColumn> bare = keyColumns(7, QStringList{});
    ASSERT_EQ(bare.size(), 2);
    EXPECT_EQ(bare[1].name, QStringLiteral("ttl"));
    EXPECT_EQ(bare[1].number, 2);
}

// The two prefixes alternate in the input, so the sampler must pick out its own keys. It takes the
// first 50 of the 80 matches in their order, user:0 to user:49.
TEST(RedisCatalogSampler, SampledKeysAndTheirCommands) {
    QList<QByteArray> keys;
    for (int i = 0; i < 80; ++i) {
        keys.append("user:" + QByteArray::number(i));
        keys.append("other:" + QByteArray::number(i));
    }
    const QList<QByteArray> sampled = sampleKeys(keys, QStringLiteral("user:"));
    ASSERT_EQ(sampled.size(), 50);
    EXPECT_EQ(sampled.first(), QByteArray("user:0"));
    EXPECT_EQ(sampled.last(), QByteArray("user:49"));
    // U+FFFD in a prefix stands for bytes that couldn't be decoded, so the text can't be matched
    // back to the keys' bytes.
    EXPECT_TRUE(sampleKeys(keys, QString(QChar(0xFFFD)) + u':').isEmpty());

    // Hash fields come from one bounded HSCAN step per key, never from HKEYS.
    const auto fields = fieldCommands({"user:0"});
    ASSERT_EQ(fields.size(), 1);
    QList<QByteArray> words;
    for (const RedisArgument& a : fields[0]) {
        words.append(a.bytes);
    }
    // The scan starts at cursor 0 and asks for about 100 entries, so a huge hash costs one short
    // step where HKEYS would return every field.
    EXPECT_EQ(words, (QList<QByteArray>{"HSCAN", "user:0", "0", "COUNT", "100"}));
    EXPECT_EQ(typeCommands({"k"})[0][0].bytes, QByteArray("TYPE"));
}

// The names completion may offer: what a command line takes as one plain word.
TEST(RedisCatalogSampler, TypableKeyNamesAreOneWordEach) {
    // Blanks, tabs, both kinds of quotes, backslashes, the DEL character and invalid UTF-8 rule a
    // key out; accented letters and emoji are fine.
    const QList<QByteArray> keys{
        "user:1",    "user:caf\xc3\xa9", "user:a b", "user:\"q\"", "user:it's",
        "user:a\\b", "user:\xff",        "user:\t1", "user:\x7f",  "user:\xf0\x9f\x98\x80"};
    EXPECT_EQ(typableKeyNames(keys), (QStringList{"user:1", QString::fromUtf8("user:caf\xc3\xa9"),
                                                  QString::fromUtf8("user:\xf0\x9f\x98\x80")}));
}

// One reply that is an error, another type or no text at all makes the whole group count as not
// hashes. A mixed group therefore can't get columns that some of its keys lack the type for.
TEST(RedisCatalogSampler, TypeRepliesMustAllSayHash) {
    struct Row {
        const char* name;
        QList<RedisValue> replies;
        bool hashes;
    } rows[] = {
        {"all hashes", {RedisValue::simple("hash"), RedisValue::simple("hash")}, true},
        {"one string", {RedisValue::simple("hash"), RedisValue::simple("string")}, false},
        {"an error reply",
         {RedisValue::simple("hash"), RedisValue::error("MOVED 12 127.0.0.1:7001")},
         false},
        {"no text", {RedisValue::integer(1)}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(allHashes(row.replies), row.hashes);
    }
}

// Fields are ranked by how many replies hold them. In the first row name has 3, email 2 and age 1,
// so name leads although email was seen first; equal counts keep the order of first sight. A fixed
// column name, or no field at all, gives no list, while an error reply is passed over and the rest
// still count.
TEST(RedisCatalogSampler, FieldsByCountThenFirstAppearance) {
    struct Row {
        const char* name;
        QList<RedisValue> replies;
        std::optional<QStringList> fields;
    } rows[] = {
        {"name everywhere, email in some",
         {hscan({"email", "name"}), hscan({"name"}), hscan({"name", "email", "age"})},
         QStringList{"name", "email", "age"}},
        {"ties keep first appearance",
         {hscan({"b", "a"}), hscan({"a", "b"})},
         QStringList{"b", "a"}},
        {"a fixed column name among them", {hscan({"name", "value"})}, std::nullopt},
        {"ttl as a field", {hscan({"ttl"})}, std::nullopt},
        {"all empty", {hscan({}), hscan({})}, std::nullopt},
        {"error replies give nothing",
         {RedisValue::error("WRONGTYPE"), hscan({"x"})},
         QStringList{"x"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(commonFields(row.replies), row.fields);
    }

    // At most 100 names; a fixed name past the hundredth does not count.
    QStringList many;
    // All names occur once, so their order stays and the cut keeps f0 to f99. The clash with
    // "value", at index 120, must be looked for after the cut, or the whole group would lose its
    // field columns.
    for (int i = 0; i < 120; ++i) {
        many.append(QStringLiteral("f%1").arg(i));
    }
    many.append(QStringLiteral("value"));
    const auto kept = commonFields({hscan(many)});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 100);
    EXPECT_EQ(kept->last(), QStringLiteral("f99"));
}
