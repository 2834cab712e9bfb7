// The Redis change builder: which script lines each edit gives, the order of its
// arguments, the plain DELs, and the refusals, all without a server.

#include "VeltoCore/changes/ChangeSetSQL.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// As in the live tests, number is the column's place counted from 1; the type name is set as well.
CatalogColumn col(const char* name, qint16 number) {
    CatalogColumn c;
    c.name = QString::fromUtf8(name);
    c.number = number;
    c.typeName = QStringLiteral("text");
    return c;
}

// The columns of the key browser, one row per key of whatever type. Conflict detection isn't set,
// so the scripts expected below show what its default gives.
ChangeSetSQL keyList() {
    ChangeSetSQL sql;
    sql.dialect = SQLDialect::redis;
    sql.columns = {col("key", 1), col("type", 2), col("ttl", 3), col("size", 4), col("value", 5)};
    return sql;
}

// A browser of hashes with the fields a and b as columns. Only key and ttl have a meaning of their
// own here; any other column name is taken as a field's name.
ChangeSetSQL hashTable() {
    ChangeSetSQL sql;
    sql.dialect = SQLDialect::redis;
    sql.columns = {col("key", 1), col("a", 2), col("b", 3), col("ttl", 4)};
    return sql;
}

EditValue text(const char* t) {
    return EditValue::fromText(QString::fromUtf8(t));
}

// A row as the browser loads it: the key user:1, without expiry. Tests change single cells of it
// to get other types, cut-short values or a missing key.
LoadedValues stringKey(const char* value = "v1") {
    return {{"key", QStringLiteral("user:1")},
            {"type", QStringLiteral("string")},
            {"ttl", std::nullopt},
            {"size", QStringLiteral("2")},
            {"value", QString::fromUtf8(value)}};
}

// Builds the statements for one change and hands back the single one expected. EXPECT doesn't stop
// the test, and value(0) on an empty list gives a default statement, so a wrong count is reported
// without reading past the end.
ChangeStatement only(const ChangeSetSQL& sql, const ChangeSet& changes,
                     const LoadedValues& loaded = stringKey()) {
    const QList<ChangeStatement> list =
        sql.redisStatements(changes, [&](ChangeSet::RowKey) { return loaded; });
    EXPECT_EQ(list.size(), 1);
    return list.value(0);
}

// The row key is fixed at 3, which is why the origin is expected to be update(3). The loaded
// values don't depend on it, as the callbacks ignore the row they are asked for.
ChangeSet edit(ChangeSet::RowEdits edits) {
    ChangeSet changes;
    changes.updates.insert(3, std::move(edits));
    return changes;
}

// The script (parameter 1) of a bound EVAL.
QString script(const ChangeStatement& s) {
    // Index 0 is $1 of the EVAL line. In a plain DEL that place holds the key, so this is only
    // meaningful for a script, and rest gives an empty list for a DEL.
    return s.statement.parameters.value(0).value_or(QString());
}

// The keys and arguments after the script.
QStringList rest(const ChangeStatement& s) {
    QStringList out;
    for (qsizetype i = 1; i < s.statement.parameters.size(); ++i) {
        out.append(s.statement.parameters[i].value_or(QStringLiteral("<null>")));
    }
    return out;
}

// Catches the refusal so that a test can compare it whole, column and reason together. When
// nothing is thrown the failure is recorded here, and the error returned after it is only there
// because the function has to return one.
ChangeSetError refusal(const ChangeSetSQL& sql, const ChangeSet& changes,
                       const LoadedValues& loaded) {
    try {
        (void)sql.redisStatements(changes, [&](ChangeSet::RowKey) { return loaded; });
    } catch (const ChangeSetError& e) {
        return e;
    }
    ADD_FAILURE() << "no refusal";
    return ChangeSetError::noRowIdentity();
}

} // namespace

TEST(RedisChangeStatements, EveryTextIsABoundArgumentNeverCommandLineText) {
    // A key or value with spaces, quotes or a newline must reach the server as one
    // argument; re-splitting a quoted command line could turn it into several.
    const LoadedValues loaded = stringKey("old \"x\"\nline $2");
    const ChangeStatement s = only(keyList(), edit({{"value", text("new 'y' \\ $1")}}), loaded);
    // The literal 1 is EVAL's count of keys. So $2 becomes KEYS[1], $3 the loaded value in ARGV[1]
    // and $4 the new value in ARGV[2]; the $2 and $1 inside the texts stay plain characters.
    EXPECT_EQ(s.statement.sql, "EVAL $1 1 $2 $3 $4");
    EXPECT_EQ(rest(s), (QStringList{"user:1", "old \"x\"\nline $2", "new 'y' \\ $1"}));
    // The script returns 0 for a missing key and for a changed value, both before its one write.
    // KEEPTTL is needed because a plain SET drops the expiry of the key.
    EXPECT_EQ(script(s), "local k = KEYS[1]\n"
                         "if redis.call('EXISTS', k) == 0 then return 0 end\n"
                         "if redis.call('GET', k) ~= ARGV[1] then return 0 end\n"
                         "redis.call('SET', k, ARGV[2], 'KEEPTTL')\n"
                         "return 1");
    EXPECT_EQ(s.origin, ChangeStatement::Origin::update(3));
    // Matches the script's return 1: a script that returns 0 falls short of this count, which is
    // how the committer recognises a conflict.
    EXPECT_EQ(s.expectedRows, 1);
    // The display form has to read as a command line again, so the newline shows as \n and quotes
    // and backslashes are escaped. A word without such characters, like user:1, stays bare.
    const QString shown = s.statement.inlinedSQL(SQLDialect::redis);
    EXPECT_TRUE(shown.startsWith("EVAL \"local k = KEYS[1]\\nif redis.call('EXISTS', k)"))
        << shown.toStdString();
    EXPECT_TRUE(
        shown.endsWith("return 1\" 1 user:1 \"old \\\"x\\\"\\nline $2\" \"new 'y' \\\\ $1\""))
        << shown.toStdString();
    EXPECT_EQ((BoundStatement{"DEL $1", {"user 1"}}.inlinedSQL(SQLDialect::redis)),
              "DEL \"user 1\"");
}

TEST(RedisChangeStatements, TTLEdits) {
    struct Row {
        const char* name;
        EditValue ttl;
        const char* line; ///< the last script line before "return 1"; null: refused
    };
    // The accepted texts are trimmed and written as plain numbers, so " 60 " gives 60 and "+5"
    // gives 5. Blank, NULL and DEFAULT all mean no expiry. The last row is 2^63, one more than a
    // signed 64-bit number holds.
    const Row rows[] = {
        {"a number", text("3600"), "redis.call('EXPIRE', k, 3600)"},
        {"between spaces", text(" 60 "), "redis.call('EXPIRE', k, 60)"},
        {"a plus sign", text("+5"), "redis.call('EXPIRE', k, 5)"},
        {"empty", text("  "), "redis.call('PERSIST', k)"},
        {"NULL", EditValue::null(), "redis.call('PERSIST', k)"},
        {"DEFAULT", EditValue::defaultValue(), "redis.call('PERSIST', k)"},
        {"zero", text("0"), nullptr},
        {"negative", text("-5"), nullptr},
        {"a fraction", text("1.5"), nullptr},
        {"a word", text("abc"), nullptr},
        {"past 64 bits", text("9223372036854775808"), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChangeSet changes = edit({{"ttl", row.ttl}});
        if (!row.line) {
            // One message serves every refused row, the number past 64 bits included: a text that
            // can't be read as a number is treated like a word.
            EXPECT_EQ(refusal(keyList(), changes, stringKey()),
                      ChangeSetError::invalidValue(
                          "ttl", "is in whole seconds, more than 0 (empty: never expires)"));
            continue;
        }
        const ChangeStatement s = only(keyList(), changes);
        // The number stands in the script itself and not among the arguments. The loaded value
        // isn't compared either, so a TTL edit goes through even when someone has changed the
        // value in the meantime.
        EXPECT_EQ(script(s), QStringLiteral("local k = KEYS[1]\n"
                                            "if redis.call('EXISTS', k) == 0 then return 0 end\n") +
                                 QString::fromUtf8(row.line) + QStringLiteral("\nreturn 1"));
        EXPECT_EQ(rest(s), QStringList{"user:1"}) << "no value check";
    }
    // The server refused a larger EXPIRE inside the script, after the writes before it.
    EXPECT_TRUE(script(only(keyList(), edit({{"ttl", text("1000000000000")}})))
                    .contains("redis.call('EXPIRE', k, 1000000000000)"));
    // The limit itself is accepted and one second more is refused. At about 31.56 million seconds
    // a year, 1,000,000,000,000 seconds are roughly 31,700 years.
    const ChangeSetError tooLong = ChangeSetError::invalidValue(
        "ttl", "is at most 1,000,000,000,000 seconds (about 31,700 years)");
    EXPECT_EQ(refusal(keyList(), edit({{"ttl", text("1000000000001")}}), stringKey()), tooLong);
    // A new key is held to the same limit, though a TTL that is no positive number is merely
    // ignored there, as the NewKeys cases show.
    ChangeSet inserted;
    inserted.insertRow({{"key", text("n")}, {"value", text("v")}, {"ttl", text("1000000000001")}});
    EXPECT_EQ(refusal(keyList(), inserted, {}), tooLong);
}

TEST(RedisChangeStatements, HashFieldsCheckEveryLoadedValueInNameOrderBeforeWritingAny) {
    // Each field was written right after its check: a later field's conflict left the
    // earlier ones written under "weren't saved".
    const LoadedValues loaded = {
        {"key", QStringLiteral("h:1")}, {"a", QStringLiteral("1")}, {"b", std::nullopt}};
    // The edits are given as b, then a, but come out in name order. Field b was loaded as null, so
    // it didn't exist, and its check asks that it still doesn't.
    const ChangeStatement s = only(hashTable(), edit({{"b", text("x")}, {"a", text("2")}}), loaded);
    // The arguments are numbered field by field: 1 and 2 check a, 3 and 4 write it, 5 checks b, 6
    // and 7 write it. The script's lines are grouped differently, all checks first, which is why
    // its indexes jump from 2 to 5 and back to 3.
    EXPECT_EQ(rest(s), (QStringList{"h:1", "a", "1", "a", "2", "b", "b", "x"}));
    EXPECT_EQ(script(s), "local k = KEYS[1]\n"
                         "if redis.call('EXISTS', k) == 0 then return 0 end\n"
                         "if redis.call('HGET', k, ARGV[1]) ~= ARGV[2] then return 0 end\n"
                         "if redis.call('HEXISTS', k, ARGV[5]) == 1 then return 0 end\n"
                         "redis.call('HSET', k, ARGV[3], ARGV[4])\n"
                         "redis.call('HSET', k, ARGV[6], ARGV[7])\n"
                         "return 1");

    // A null edit removes the field. The check took ARGV[1] and ARGV[2], so the name to delete is
    // the third argument.
    const ChangeStatement removed = only(hashTable(), edit({{"a", EditValue::null()}}), loaded);
    EXPECT_TRUE(script(removed).contains("redis.call('HDEL', k, ARGV[3])"));
}

TEST(RedisChangeStatements, RenameChecksTheNewNameAndRenamesLast) {
    const ChangeStatement s = only(keyList(), edit({{"key", text("user:2")}, {"ttl", text("10")}}));
    // Both names are counted as keys, since a cluster needs to know each key a script touches.
    EXPECT_EQ(s.statement.sql, "EVAL $1 2 $2 $3");
    EXPECT_EQ(rest(s), (QStringList{"user:1", "user:2"}));
    // A name that is taken gives an error reply with its reason instead of the 0 that would read
    // as a conflict, and does so before any write. RENAME has to come last: the EXPIRE before it
    // still addresses the key by its old name.
    EXPECT_EQ(script(s), "local k = KEYS[1]\n"
                         "if redis.call('EXISTS', k) == 0 then return 0 end\n"
                         "if redis.call('EXISTS', KEYS[2]) == 1 then return "
                         "redis.error_reply('ERR A key named “' .. KEYS[2] .. "
                         "'” already exists.') end\n"
                         "redis.call('EXPIRE', k, 10)\n"
                         "redis.call('RENAME', k, KEYS[2])\n"
                         "return 1");
    // Were the name kept as a second key, the check for a taken name would find the key itself and
    // refuse the edit.
    EXPECT_EQ(rest(only(keyList(), edit({{"key", text("user:1")}}))), QStringList{"user:1"})
        << "renaming to itself writes no rename";
}

TEST(RedisChangeStatements, DeletionsCompareWhatTheyCanAndElseArePlainDELs) {
    struct Row {
        const char* name;
        ChangeSetSQL sql;
        LoadedValues loaded;
        bool plain;
    };
    LoadedValues cut = stringKey();
    cut["type"] = QStringLiteral("list");
    // The cell ends in the browser's mark for left-out members, so it isn't the whole list and
    // comparing it would never match.
    cut["value"] = QStringLiteral("[\"a\", … (3 more)");
    LoadedValues stream = stringKey();
    stream["type"] = QStringLiteral("stream");
    LoadedValues noValue = stringKey();
    noValue["value"] = std::nullopt;
    const Row rows[] = {
        {"a string", keyList(), stringKey(), false},
        {"a hash table's key", hashTable(), {{"key", QStringLiteral("user:1")}}, true},
        {"cut short", keyList(), cut, true},
        {"a stream", keyList(), stream, true},
        {"no value", keyList(), noValue, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChangeSet changes;
        changes.deletions.insert(4);
        // The same row is both edited and deleted. The deletion wins and the edit gives no
        // statement, or only would count two.
        changes.updates.insert(4, {{"value", text("ignored")}});
        const ChangeStatement s = only(row.sql, changes, row.loaded);
        EXPECT_EQ(s.origin, ChangeStatement::Origin::remove(4)) << "the edit is not written";
        if (row.plain) {
            EXPECT_EQ(s.statement.sql, "DEL $1");
            EXPECT_EQ(rest(s), QStringList{});
            EXPECT_EQ(s.statement.parameters, (QList<std::optional<QString>>{"user:1"}));
        } else {
            // A string can be compared, so its deletion is a script that runs the same two checks
            // as an edit before the DEL.
            EXPECT_EQ(script(s), "local k = KEYS[1]\n"
                                 "if redis.call('EXISTS', k) == 0 then return 0 end\n"
                                 "if redis.call('GET', k) ~= ARGV[1] then return 0 end\n"
                                 "redis.call('DEL', k)\n"
                                 "return 1");
        }
    }
}

TEST(RedisChangeStatements, CollectionNumbersTravelAsTheTextTheyAreWrittenAs) {
    // cjson reads numbers as doubles and tostring wrote 1e14 back as "1e+14", so a
    // rewrite changed members nobody edited.
    LoadedValues loaded = stringKey();
    loaded["type"] = QStringLiteral("list");
    loaded["value"] = QStringLiteral("[\"a\", 12345678901234567]");
    // The numbers cover an exponent, one beyond what a double holds exactly, and a trailing zero.
    // The literal true isn't a number and stays unquoted.
    const ChangeStatement s =
        only(keyList(),
             edit({{"value", text("[1e14, \"b\\\"1\", 12345678901234567, -0.50, true]")}}), loaded);
    // For a collection the new value comes first, then the type, then the loaded value, unlike a
    // string, where the loaded value leads. The loaded list has its numbers quoted as well, so
    // both sides of the comparison are texts.
    EXPECT_EQ(
        rest(s),
        (QStringList{"user:1", "[\"1e14\", \"b\\\"1\", \"12345678901234567\", \"-0.50\", true]",
                     "list", "[\"a\", \"12345678901234567\"]"}));
    // Index 1 is the new value, after the key. The texts look like numbers but break JSON's rules:
    // 01 has a leading zero, and 1. has no digit after the point.
    EXPECT_EQ(rest(only(keyList(), edit({{"value", text("[1-2, 01, 1.]")}}), loaded)).value(1),
              "[1-2, 01, 1.]")
        << "what is no JSON number stays as written, and the script refuses it";
    // In a script TYPE answers with a status table, whose text is in its ok field. The type is
    // checked because the key may have been replaced by one of another type since it was loaded.
    EXPECT_TRUE(script(s).contains("if redis.call('TYPE', k).ok ~= ARGV[2] then return 0 end"));
    // Decoding runs under pcall, so a text that is no JSON gives the script a false to act on and
    // doesn't abort it with a raw error.
    EXPECT_TRUE(script(s).contains("local lok, old = pcall(cjson.decode, ARGV[3])"));
    EXPECT_TRUE(script(s).contains("local ok, v = pcall(cjson.decode, ARGV[1])"));
}

TEST(RedisChangeStatements, NewKeys) {
    struct Row {
        const char* name;
        ChangeSetSQL sql;
        ChangeSet::RowEdits values;
        const char* write; ///< a line the script holds
        QStringList arguments;
    };
    // A missing type means a string, and a given one is trimmed and read in any case. A sorted set
    // may be written as an object of member to score, whose score travels as text too. The TTLs -5
    // and x are dropped without a refusal, and the hash fields are sent in name order.
    const Row rows[] = {
        {"a string without a type",
         keyList(),
         {{"key", text("n")}, {"value", text("v")}},
         "redis.call('SET', k, ARGV[1])",
         {"n", "v"}},
        {"JSON in any case",
         keyList(),
         {{"key", text("n")}, {"type", text(" JSON ")}, {"value", text("{}")}},
         "redis.call('JSON.SET', k, '$', ARGV[1])",
         {"n", "{}"}},
        {"a sorted set",
         keyList(),
         {{"key", text("n")}, {"type", text("zset")}, {"value", text("{\"m\": 1}")}},
         "redis.call('ZADD', k, tonumber(x), m)",
         {"n", "{\"m\": \"1\"}"}},
        {"a bad TTL is ignored",
         keyList(),
         {{"key", text("n")}, {"value", text("v")}, {"ttl", text("-5")}},
         "redis.call('SET', k, ARGV[1])\nreturn 1",
         {"n", "v"}},
        {"a TTL",
         keyList(),
         {{"key", text("n")}, {"value", text("v")}, {"ttl", text("9")}},
         "redis.call('EXPIRE', k, 9)",
         {"n", "v"}},
        {"hash fields",
         hashTable(),
         {{"key", text("h")}, {"b", text("2")}, {"a", text("1")}, {"ttl", text("x")}},
         "redis.call('HSET', k, ARGV[1], ARGV[2], ARGV[3], ARGV[4])",
         {"h", "a", "1", "b", "2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChangeSet changes;
        // The id that insertRow hands out is what ties the statement back to the new row through
        // its origin.
        const int64_t id = changes.insertRow(row.values);
        const ChangeStatement s = only(row.sql, changes);
        EXPECT_EQ(s.origin, ChangeStatement::Origin::insert(id));
        // The first check is the reverse of an edit's: a key that already exists returns 0, so an
        // insert can't overwrite it.
        EXPECT_TRUE(script(s).startsWith(
            "local k = KEYS[1]\nif redis.call('EXISTS', k) == 1 then return 0 end\n"));
        EXPECT_TRUE(script(s).contains(QString::fromUtf8(row.write))) << script(s).toStdString();
        EXPECT_EQ(rest(s), row.arguments);
    }
}

TEST(RedisChangeStatements, Refusals) {
    // Both cut-short cells end in the mark for what was left out, counted in bytes for a string
    // and in fields for a hash. The size cell is left as it is, so the mark in the text is what
    // gives them away.
    LoadedValues cutString = stringKey("abc … (10 more bytes)");
    LoadedValues cutHash = stringKey("{\"a\": \"1\" … (2 more)");
    cutHash["type"] = QStringLiteral("hash");
    LoadedValues stream = stringKey();
    stream["type"] = QStringLiteral("stream");
    LoadedValues noKey = stringKey();
    noKey["key"] = std::nullopt;
    auto inserted = [](ChangeSet::RowEdits values) {
        ChangeSet changes;
        changes.insertRow(std::move(values));
        return changes;
    };
    struct Row {
        const char* name;
        ChangeSetSQL sql;
        ChangeSet changes;
        LoadedValues loaded;
        ChangeSetError error;
    };
    // The first seven rows change a loaded key, the last three add one. The added rows pass no
    // loaded values, as a new key has none. A cell that can't be changed is refused by name, so
    // the message can point at the column.
    const Row rows[] = {
        {"no key", keyList(), edit({{"value", text("x")}}), noKey,
         ChangeSetError::missingKey("key")},
        {"the type", keyList(), edit({{"type", text("list")}}), stringKey(),
         ChangeSetError::invalidValue(
             "type", "follows the value: write one of another type in a query tab")},
        {"the size", keyList(), edit({{"size", text("3")}}), stringKey(),
         ChangeSetError::notWritable("size")},
        {"an empty value", keyList(), edit({{"value", EditValue::null()}}), stringKey(),
         ChangeSetError::invalidValue("value", "can’t be empty: delete the key instead")},
        // A string shown cut short was compared against its cut text: a sure conflict at
        // best, so it is refused like a cut-short collection.
        {"a cut-short string", keyList(), edit({{"value", text("x")}}), cutString,
         ChangeSetError::invalidValue(
             "value", "was cut short when it was loaded: change it in a query tab")},
        {"a cut-short hash", keyList(), edit({{"value", text("{}")}}), cutHash,
         ChangeSetError::invalidValue(
             "value", "was cut short when it was loaded: change it in a query tab")},
        {"a stream", keyList(), edit({{"value", text("x")}}), stream,
         ChangeSetError::invalidValue(
             "value", "of a stream can’t be edited here: change it in a query tab")},
        {"a new key without a name",
         keyList(),
         inserted({{"value", text("x")}}),
         {},
         ChangeSetError::invalidValue("key", "is needed for a new key")},
        {"a new key of a bad type",
         keyList(),
         inserted({{"key", text("n")}, {"type", text("stream")}}),
         {},
         ChangeSetError::invalidValue("type", "is string, hash, list, set, zset or json")},
        {"a new hash without fields",
         hashTable(),
         inserted({{"key", text("n")}, {"a", EditValue::null()}}),
         {},
         ChangeSetError::invalidValue("key", "needs at least one field set")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusal(row.sql, row.changes, row.loaded), row.error);
    }
}

TEST(RedisChangeStatements, OrderIsDeletionsThenEditsThenNewKeys) {
    ChangeSet changes;
    // The row keys are added out of order so that the result shows sorting within deletions and
    // within edits. Deleting first frees a name that a later rename or new key may take.
    changes.updates.insert(9, {{"ttl", text("5")}});
    changes.updates.insert(2, {{"ttl", text("5")}});
    changes.deletions.insert(7);
    changes.deletions.insert(1);
    // A name alone is enough for a new key here: the row still gives one statement.
    const int64_t id = changes.insertRow({{"key", text("n")}});
    const ChangeSetSQL sql = keyList();
    // Goes through statements, which picks the Redis builder by the dialect, where most tests here
    // call redisStatements directly.
    const QList<ChangeStatement> list =
        sql.statements(changes, [](ChangeSet::RowKey) { return stringKey(); });
    QList<ChangeStatement::Origin> origins;
    for (const ChangeStatement& s : list) {
        origins.append(s.origin);
    }
    EXPECT_EQ(origins, (QList<ChangeStatement::Origin>{
                           ChangeStatement::Origin::remove(1), ChangeStatement::Origin::remove(7),
                           ChangeStatement::Origin::update(2), ChangeStatement::Origin::update(9),
                           ChangeStatement::Origin::insert(id)}));
}

TEST(RedisChangeStatements, KeysWhoseNamesAreShownEscapedAreNeitherEditedNorDeleted) {
    // The key k\xff\xfe is shown "k\xff\xfe"; its edits and its DEL named the key by that
    // text, so they wrote and deleted a key literally named so and never the shown one.
    const QString escaped = QStringLiteral("\"k\\xff\\xfe\"");
    LoadedValues binary = stringKey();
    binary["key"] = escaped;
    LoadedValues hashRow = {{"key", escaped}, {"a", QStringLiteral("1")}};
    ChangeSet gone;
    gone.deletions.insert(3);
    const ChangeSetError refused = ChangeSetError::invalidValue(
        "key", "is shown escaped, as a name that isn’t UTF-8 text is, and such keys are browsed "
               "but not edited: change it in a query tab");
    struct Row {
        const char* name;
        ChangeSetSQL sql;
        ChangeSet changes;
        LoadedValues loaded;
    };
    // The refusal rests on the key's name alone, so it covers edits that never look at the value,
    // such as a TTL, and the plain DEL of a hash row. A rename is refused for its old name, though
    // the new one is ordinary text.
    const Row rows[] = {
        {"a value edit", keyList(), edit({{"value", text("v2")}}), binary},
        {"a TTL", keyList(), edit({{"ttl", text("10")}}), binary},
        {"a rename", keyList(), edit({{"key", text("k2")}}), binary},
        {"a deletion", keyList(), gone, binary},
        {"a hash field", hashTable(), edit({{"a", text("2")}}), hashRow},
        {"a hash key's plain DEL", hashTable(), gone, hashRow},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(refusal(row.sql, row.changes, row.loaded), refused);
        // The description puts the column in quotes in front of the reason and a full stop after
        // it, so a reason has to read on from the name and end without one.
        EXPECT_EQ(refused.description(),
                  "“key” is shown escaped, as a name that isn’t UTF-8 text is, and such keys are "
                  "browsed but not edited: change it in a query tab.");
    }
    // A name with quotes that reads as no escape is its own text, and is written as it is.
    LoadedValues quoted = stringKey();
    // The quotes are there but no escape between them, so this is taken as a name of three
    // characters, quotes included.
    quoted["key"] = QStringLiteral("\"k\"");
    EXPECT_EQ(rest(only(keyList(), edit({{"value", text("v2")}}), quoted)).value(0), "\"k\"");
}

TEST(RedisChangeStatements, AnEditThatLeavesAnEscapedValuesFormIsRefused) {
    // A 6-byte value shown "a\x01\x02\xffV\x00" with its closing quote deleted was stored
    // as those 19 characters: the edit's text stood in when it didn't read as an escape.
    const QString shown = QStringLiteral("\"a\\x01\\x02\\xffV\\x00\"");
    // Only the closing quote goes, which is enough for the text to no longer read as an escaped
    // form.
    const QString broken = shown.chopped(1);
    const ChangeSetError refused = ChangeSetError::invalidValue(
        "value", "isn’t in the escaped form it was shown in: keep it in double quotes, with \\x "
                 "escapes for the bytes that aren’t text");
    LoadedValues binary = stringKey();
    binary["value"] = shown;
    EXPECT_EQ(refusal(keyList(), edit({{"value", EditValue::fromText(broken)}}), binary), refused);
    const LoadedValues hashRow = {{"key", QStringLiteral("h:1")}, {"a", shown}};
    // Hash fields follow the same rule and give the same reason, with the field's own name as the
    // column.
    EXPECT_EQ(refusal(hashTable(), edit({{"a", EditValue::fromText(broken)}}), hashRow),
              ChangeSetError::invalidValue("a", refused.reason));

    // In its form the edit is written as the bytes it stands for, hex on the way.
    const ChangeStatement s =
        only(keyList(), edit({{"value", EditValue::fromText(shown.chopped(6) + "W\"")}}), binary);
    // Cutting 6 characters removes V, \x00 and the quote; adding W and a quote leaves the bytes 61
    // 01 02 ff 57. They travel as hex because the parameters are text and can't carry a raw ff.
    // Index 2 is the new value, after the key and the loaded one.
    EXPECT_EQ(rest(s).value(2), "610102ff57");
    // A value shown as its own text takes any text.
    EXPECT_EQ(rest(only(keyList(), edit({{"value", EditValue::fromText(broken)}}))).value(2),
              broken);
}

TEST(RedisChangeStatements, CollectionsWithMembersShownEscapedAreNotCompared) {
    // Adding "y" to the set {\xfe, x} was a conflict every time: the check looked for the
    // member "\xfe" by its shown text, which no member of the set is.
    struct Row {
        const char* name;
        const char* type;
        const char* value;
    };
    // Two layers of escaping meet here. Once the JSON is decoded, the member is the text "\xfe"
    // with its double quotes, which is the form a member that isn't UTF-8 is shown in. The rows
    // place it as a member, a field's name and a field's value.
    const Row rows[] = {
        {"a set member", "set", R"(["\"\\xfe\"","x"])"},
        {"a list member", "list", R"(["x","\"\\x00\\xff\""])"},
        {"a hash field's name", "hash", R"({"\"f\\xff\"":"1","ok":"2"})"},
        {"a hash field's value", "hash", R"({"bv":"\"\\xff\"","ok":"2"})"},
        {"a sorted set member", "zset", R"([["\"\\xfe\"",1]])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoadedValues loaded = stringKey();
        loaded["type"] = QString::fromUtf8(row.type);
        loaded["value"] = QString::fromUtf8(row.value);
        // The new value would be fine by itself; what is refused is the loaded one, since the
        // rewrite couldn't be checked against it.
        EXPECT_EQ(refusal(keyList(), edit({{"value", text("[\"y\"]")}}), loaded),
                  ChangeSetError::invalidValue(
                      "value", "holds bytes that aren’t UTF-8 text (shown escaped), which can’t "
                               "be written back from here: change it in a query tab"));
        // A deletion needs nothing written back, so it isn't refused like the edit and only goes
        // without its check.
        ChangeSet gone;
        gone.deletions.insert(3);
        EXPECT_EQ(only(keyList(), gone, loaded).statement.sql, "DEL $1")
            << "a deletion that can't be compared is a plain DEL";
    }
    // Escapes of JSON itself are text.
    LoadedValues plain = stringKey();
    plain["type"] = QStringLiteral("set");
    // Decoded, the members are a"b and \x41. Neither stands between double quotes, so both are
    // ordinary text, and the SISMEMBER in the script shows that the comparison still takes place.
    plain["value"] = QStringLiteral(R"(["a\"b","\\x41"])");
    EXPECT_TRUE(
        script(only(keyList(), edit({{"value", text("[\"y\"]")}}), plain)).contains("SISMEMBER"));
}

TEST(RedisChangeStatements, AHashFieldWhoseNameIsShownEscapedIsNamedByItsBytes) {
    // A hash field f\xff has the column "f\xff": named by that text, its check and its
    // write went to a field of those characters.
    ChangeSetSQL sql = hashTable();
    // The column's name is the shown form, quotes included, and both the edit and the loaded
    // values have to use it as their key.
    sql.columns.append(col("\"f\\xff\"", 5));
    const LoadedValues loaded = {{"key", QStringLiteral("h:1")},
                                 {"\"f\\xff\"", QStringLiteral("1")}};
    const ChangeStatement s = only(sql, edit({{"\"f\\xff\"", text("2")}}), loaded);
    // The name becomes the hex 66ff, once for the check and once for the write, while the values 1
    // and 2 stay as they are.
    EXPECT_EQ(rest(s), (QStringList{"h:1", "66ff", "1", "66ff", "2"}));
    // Only the argument that holds hex is wrapped in unhex. Wrapping the value as well would try
    // to decode an ordinary 2.
    EXPECT_TRUE(script(s).contains("redis.call('HSET', k, unhex(ARGV[3]), ARGV[4])"));
}

TEST(RedisChangeStatements, StatementsCarryTheDatabaseTheirRowsWereReadFrom) {
    // The commit ran wherever a query tab had last SELECTed: nothing said where the rows
    // came from.
    ChangeSet changes = edit({{"value", text("v2")}});
    // Together with the edit this gives a deletion and a new key, so the three kinds of statement
    // are each tested for their database.
    changes.deletions.insert(1);
    changes.insertRow({{"key", text("n")}});
    // Database 0 is a real target and has to stay distinct from no database at all, which is what
    // an empty schema gives.
    for (const auto& [schema, database] :
         {std::pair<QString, std::optional<int64_t>>{"db3", 3}, {"db0", 0}, {"", std::nullopt}}) {
        SCOPED_TRACE(schema.toStdString());
        ChangeSetSQL sql = keyList();
        sql.schema = schema;
        const QList<ChangeStatement> list =
            sql.redisStatements(changes, [](ChangeSet::RowKey) { return stringKey(); });
        ASSERT_EQ(list.size(), 3);
        for (const ChangeStatement& s : list) {
            EXPECT_EQ(s.database, database);
        }
    }
}

TEST(RedisChangeStatements, NewNamesInTheEscapedFormAreRefusedAndNewValuesInItAreItsBytes) {
    // A duplicated row of a key k = "a\xff" made a new key whose value was those 7
    // characters, and a new name "k\xff" made a key literally named so, which then showed
    // as a key that isn't UTF-8 and took no edit.
    const ChangeSetError refused = ChangeSetError::invalidValue(
        "key", "is in the escaped form of a name that isn’t UTF-8 text, and such keys are "
               "browsed but not edited: name it in a query tab");
    const EditValue escapedName = EditValue::fromText(QStringLiteral("\"k\\xff\""));
    ChangeSet inserted;
    inserted.insertRow({{"key", escapedName}});
    // A new key and a rename meet the same refusal, as either would create the name. The reason
    // differs from the one for a loaded key shown escaped, since here the user can still choose
    // another name.
    EXPECT_EQ(refusal(keyList(), inserted, {}), refused);
    EXPECT_EQ(refusal(keyList(), edit({{"key", escapedName}}), stringKey()), refused);

    const EditValue escapedValue = EditValue::fromText(QStringLiteral("\"a\\xff\""));
    ChangeSet copy;
    copy.insertRow({{"key", text("k2")}, {"value", escapedValue}});
    // There is no loaded value to tell how the text was shown, so for a new key the escaped form
    // alone decides: "a\xff" becomes the bytes 61 ff, sent as hex.
    EXPECT_EQ(rest(only(keyList(), copy)), (QStringList{"k2", "61ff"}));
    ChangeSet hashCopy;
    hashCopy.insertRow({{"key", text("h2")}, {"a", escapedValue}});
    // Each argument is judged by itself: the field's name a stays text, and only its value turns
    // into hex.
    EXPECT_EQ(rest(only(hashTable(), hashCopy)), (QStringList{"h2", "a", "61ff"}));
}
