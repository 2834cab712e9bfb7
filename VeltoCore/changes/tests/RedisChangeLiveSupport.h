/*
 * Runs one long scenario of key edits against a live server, for tests that supply the
 * connections. A typical section of exercise describes an edit as a ChangeSet plus the cells its
 * row is taken to have been loaded with, lets ChangeSetSQL turn the two into statements, commits
 * them through Server::commit and reads the key back with raw commands through Server::run. The
 * sections share keys and run in a fixed order, so a later one may start from what an earlier one
 * left. A second connection plays the client that changes a key between load and commit.
 */
#pragma once

// Redis key edits committed through the committer on the local standalone server and on
// the local cluster: a hash field, a rename, a TTL set and removed, a deletion, a list
// rewrite that keeps its number texts, and a key changed by a second client between load
// and commit, which is a row conflict. Keys share one hash tag, so a rename stays within
// one slot of the cluster.

#include "VeltoCore/changes/ChangeCommitter.h"
#include "VeltoCore/changes/ChangeSetSQL.h"

#include "RedisClient/RedisBrowse.h"
#include "RedisClient/RedisConnection.h"
#include "RedisClient/RedisSessionConnection.h"
#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>

#include <gtest/gtest.h>

namespace velto::test {

using namespace std::chrono_literals;

// The number is the column's place in the row, counted from 1; the other fields of the column keep
// their defaults.
inline CatalogColumn col(const char* name, qint16 number) {
    CatalogColumn c;
    c.name = QString::fromUtf8(name);
    c.number = number;
    return c;
}

// With keyList the rows are keys of mixed types, one value cell each. Without it each row is one
// hash whose fields a and b are columns of their own, between the key and its TTL. No schema is
// set, so the statements name no database to switch to.
inline ChangeSetSQL layout(bool keyList) {
    ChangeSetSQL sql;
    sql.dialect = SQLDialect::redis;
    sql.detectConflicts = true;
    if (keyList) {
        sql.columns = {col("key", 1), col("type", 2), col("ttl", 3), col("size", 4),
                       col("value", 5)};
    } else {
        sql.columns = {col("key", 1), col("a", 2), col("b", 3), col("ttl", 4)};
    }
    return sql;
}

// Spares the edits below the conversion; the text goes in as typed, so quotes and escapes in it
// are part of the edit.
inline EditValue text(const QString& t) {
    return EditValue::fromText(t);
}

// The two connections have to be separate sessions: commits run on the first, and writes sent
// through the second reach the server as another client's. The braces in the tag make a cluster
// hash only the part between them, so a script or a RENAME that names two of these keys finds both
// in one slot.
struct Server {
    std::shared_ptr<DatabaseConnection> connection;
    std::shared_ptr<DatabaseConnection> other; ///< the second client
    QString tag;                               ///< {…} shared by this test's keys

    // With the tag {edits1}, key("h") gives {edits1}:h.
    QString key(const char* name) const { return tag + u':' + QString::fromUtf8(name); }

    // Column 0 of every row of one command, its arguments bound one each.
    QStringList run(const std::shared_ptr<DatabaseConnection>& on, const QString& sql,
                    QList<std::optional<QString>> arguments) const {
        // A server that doesn't answer within 20 seconds fails the wait instead of hanging the
        // test. A null cell becomes the text <null>, which keeps it apart from an empty string
        // when the lists are compared.
        const PGStatementResult result = wait(on->query(sql, arguments), 20s);
        QStringList out;
        for (int64_t r = 0; r < result.rowCount; ++r) {
            const auto [chunk, at] = result.row(r);
            out.append(chunk->value(at, 0).value_or(QStringLiteral("<null>")));
        }
        return out;
    }
    QStringList run(const QString& sql, QList<std::optional<QString>> arguments) const {
        return run(connection, sql, std::move(arguments));
    }

    // Gives nullopt when everything was saved and the failure when the committer throws one, so a
    // section can compare the outcome as a value. An exception of another type isn't caught here
    // and ends the test.
    std::optional<CommitFailure> commit(const QList<ChangeStatement>& statements) const {
        try {
            runTask(ChangeCommitter::commit(statements, connection, false, std::nullopt,
                                            SQLDialect::redis),
                    30s, "commit");
        } catch (const CommitFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }
};

// Wraps the Redis connection in the general DatabaseConnection that the committer takes. Each call
// opens a new session, which is what lets two calls with one config stand for two clients.
inline std::shared_ptr<DatabaseConnection> open(const RedisConfig& config) {
    auto redis = wait(RedisConnection::open(config, QStringLiteral("changes")), 60s);
    return std::make_shared<RedisSessionConnection>(std::move(redis));
}

// Keys pass from section to section: s is renamed to s2, which is then deleted; h takes a field
// edit and two TTL edits and is deleted last; c goes from v1 to v2 and is used again with that
// value. Moving a section changes what the next ones find. An ASSERT that fails returns from here
// at once, so the sections after it don't run.
inline void exercise(const Server& s) {
    const QString hash = s.key("h");
    const QString plain = s.key("s");
    const QString renamed = s.key("s2");
    const QString list = s.key("l");
    const QString contested = s.key("c");
    s.run("HSET $1 a 1 b 2", {hash});
    // The space in the value shows that a bound argument arrives as one argument: split at the
    // space, the later GET couldn't give "v 1".
    s.run("SET $1 $2", {plain, "v 1"});
    s.run("RPUSH $1 x y", {list});
    s.run("SET $1 v1", {contested});

    {
        SCOPED_TRACE("a hash field and a TTL");
        ChangeSet changes;
        changes.updates.insert(0, {{"a", text("one \"1\"")}, {"ttl", text("3600")}});
        // These cells stand for what the page showed before the edit, and the guard compares the
        // edited ones with the server. The TTL is null because the key has no expiry yet.
        const LoadedValues loaded = {{"key", hash}, {"a", "1"}, {"b", "2"}, {"ttl", std::nullopt}};
        const auto statements =
            layout(false).statements(changes, [&](ChangeSet::RowKey) { return loaded; });
        EXPECT_EQ(s.commit(statements), std::nullopt);
        EXPECT_EQ(s.run("HGET $1 a", {hash}), QStringList{"one \"1\""});
        // The server counts the TTL down from the moment it is set, so an exact 3600 could fail on
        // a slow run. The lower bound also rejects -1, a key without expiry, and -2, a missing
        // key.
        const int ttl = s.run("TTL $1", {hash}).value(0).toInt();
        EXPECT_GT(ttl, 3500);
        EXPECT_LE(ttl, 3600);
    }
    {
        SCOPED_TRACE("the TTL removed");
        ChangeSet changes;
        // A null TTL stands for no expiry and is written as PERSIST. TTL then answers -1; a key
        // lost on the way would answer -2, so the check tells the two apart.
        changes.updates.insert(0, {{"ttl", EditValue::null()}});
        const LoadedValues loaded = {{"key", hash}, {"a", "one \"1\""}, {"ttl", "3600"}};
        EXPECT_EQ(
            s.commit(layout(false).statements(changes, [&](ChangeSet::RowKey) { return loaded; })),
            std::nullopt);
        EXPECT_EQ(s.run("TTL $1", {hash}), QStringList{"-1"});
    }
    // A loaded row of the key list for a string key. The value passed in is what the guard
    // compares with GET, so a stale one is how the sections below provoke a conflict.
    const auto stringRow = [&](const QString& key, const QString& value) {
        return LoadedValues{{"key", key}, {"type", "string"}, {"value", value}};
    };
    {
        SCOPED_TRACE("a rename");
        ChangeSet changes;
        // The script refuses a new name that is already taken, so s2 must not exist yet. Both
        // names are then checked, since a copy that left the old key behind would pass the GET
        // alone.
        changes.updates.insert(0, {{"key", text(renamed)}});
        EXPECT_EQ(s.commit(layout(true).statements(
                      changes, [&](ChangeSet::RowKey) { return stringRow(plain, "v 1"); })),
                  std::nullopt);
        EXPECT_EQ(s.run("EXISTS $1", {plain}), QStringList{"0"});
        EXPECT_EQ(s.run("GET $1", {renamed}), QStringList{"v 1"});
    }
    {
        SCOPED_TRACE("a list rewrite keeps number texts");
        ChangeSet changes;
        // The second number is above 2^53, so a trip through a double would turn it into
        // 12345678901234568, and 1e14 could come back in another notation. LRANGE has to give both
        // as they were typed, in the order of the edit.
        changes.updates.insert(0, {{"value", text("[1e14, 12345678901234567, \"z\"]")}});
        const LoadedValues loaded = {{"key", list}, {"type", "list"}, {"value", "[\"x\",\"y\"]"}};
        EXPECT_EQ(
            s.commit(layout(true).statements(changes, [&](ChangeSet::RowKey) { return loaded; })),
            std::nullopt);
        EXPECT_EQ(s.run("LRANGE $1 0 -1", {list}), (QStringList{"1e14", "12345678901234567", "z"}));
    }
    {
        SCOPED_TRACE("a deletion");
        ChangeSet changes;
        // The deletion is guarded too: the loaded value "v 1" has to equal what GET returns, which
        // holds because the rename moved the value unchanged.
        changes.deletions.insert(0);
        EXPECT_EQ(s.commit(layout(true).statements(
                      changes, [&](ChangeSet::RowKey) { return stringRow(renamed, "v 1"); })),
                  std::nullopt);
        EXPECT_EQ(s.run("EXISTS $1", {renamed}), QStringList{"0"});
    }
    {
        SCOPED_TRACE("a value that isn't UTF-8 is guarded and written as its bytes");
        // 61 01 02 FF 62 shows as "a\x01\x02\xffb": the guard compared GET with that text,
        // quotes and all, so every edit was a conflict, and the edit wrote the text.
        const QString blob = s.key("bin");
        // Here the escapes are part of the command text and are decoded on the way to the server.
        // The STRLEN of 5 confirms it before anything else rests on it: a, 01, 02, ff and b are
        // one byte each.
        s.run("SET $1 \"a\\x01\\x02\\xffb\"", {blob});
        ASSERT_EQ(s.run("STRLEN $1", {blob}), QStringList{"5"});
        // The last byte is spelled \x62 because a C++ hex escape takes in all hex digits that
        // follow, so "\xffb" would be read as one escape and not as ff and the letter b.
        const QString shown = RedisBrowse::keyText(QByteArray("a\x01\x02\xff\x62"));
        ASSERT_EQ(shown, "\"a\\x01\\x02\\xffb\"");
        ChangeSet changes;
        changes.updates.insert(0, {{"value", text("\"a\\x01\\x02\\xffc\"")}});
        EXPECT_EQ(s.commit(layout(true).statements(
                      changes, [&](ChangeSet::RowKey) { return stringRow(blob, shown); })),
                  std::nullopt);
        // A result cell shows the bytes escaped but without the double quotes that keyText adds.
        // The STRLEN settles what was stored: 5 for the bytes, where the 16 characters of the
        // edit's text would give 16.
        EXPECT_EQ(s.run("GET $1", {blob}), QStringList{"a\\x01\\x02\\xffc"});
        EXPECT_EQ(s.run("STRLEN $1", {blob}), QStringList{"5"});

        // An escaped edit whose bytes are UTF-8 is still read as escaped.
        ChangeSet readable;
        // Whether the edit is decoded depends on how the loaded value was shown and not on the
        // bytes the edit gives: \x41 is A, so GET answers the two letters aA.
        readable.updates.insert(0, {{"value", text("\"a\\x41\"")}});
        // The loaded value has to follow the edit before it, which turned the last byte from 62 to
        // 63; with the old text the guard would report a conflict.
        const QString now = RedisBrowse::keyText(QByteArray("a\x01\x02\xff\x63"));
        EXPECT_EQ(s.commit(layout(true).statements(
                      readable, [&](ChangeSet::RowKey) { return stringRow(blob, now); })),
                  std::nullopt);
        EXPECT_EQ(s.run("GET $1", {blob}), QStringList{"aA"});

        s.run("SET $1 \"\\xfe\\xff\"", {blob});
        ChangeSet gone;
        gone.deletions.insert(0);
        // The guard of a deletion decodes the shown text in the same way: it compares the two
        // bytes fe ff, so the key matches and goes.
        EXPECT_EQ(s.commit(layout(true).statements(
                      gone, [&](ChangeSet::RowKey) { return stringRow(blob, "\"\\xfe\\xff\""); })),
                  std::nullopt);
        EXPECT_EQ(s.run("EXISTS $1", {blob}), QStringList{"0"});
    }
    {
        SCOPED_TRACE("a change by someone else is a conflict");
        // From here the server holds v2 while the rows below still claim v1. The script's
        // comparison fails, it returns 0 where one row was expected, and the committer reports
        // that as a conflict.
        s.run(s.other, "SET $1 v2", {contested});
        ChangeSet changes;
        changes.updates.insert(0, {{"value", text("mine")}});
        const auto statements = layout(true).statements(
            changes, [&](ChangeSet::RowKey) { return stringRow(contested, "v1"); });
        const std::optional<CommitFailure> failure = s.commit(statements);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::conflict);
        EXPECT_EQ(failure->affectedRows, 0);
        EXPECT_EQ(s.run("GET $1", {contested}), QStringList{"v2"});

        // A deletion built from the same stale value must leave the key alone, so EXISTS still
        // answers 1.
        ChangeSet gone;
        gone.deletions.insert(0);
        const std::optional<CommitFailure> deleted = s.commit(layout(true).statements(
            gone, [&](ChangeSet::RowKey) { return stringRow(contested, "v1"); }));
        ASSERT_TRUE(deleted);
        EXPECT_EQ(deleted->kind, CommitFailure::Kind::conflict);
        EXPECT_EQ(s.run("EXISTS $1", {contested}), QStringList{"1"});
    }
    {
        SCOPED_TRACE("a change from outside to any edited field writes none of them");
        // Each field was written right after its check: another client's HSET of the last
        // field left the first two written and the TTL not, under "weren't saved".
        ChangeSetSQL sql = layout(false);
        sql.columns = {col("key", 1), col("a", 2), col("b", 3), col("c", 4), col("ttl", 5)};
        const QString row = s.key("row");
        // The outside change moves through the first, the middle and the last field. The last one
        // matters most: a and b pass their checks, so they stay unwritten only if the script
        // finishes all the checks before its first write.
        for (const char* field : {"a", "b", "c"}) {
            SCOPED_TRACE(field);
            // Each round starts from a fresh key, so neither another client's value nor an expiry
            // of the round before can hide a write.
            s.run("DEL $1", {row});
            s.run("HSET $1 a 1 b 2 c 3", {row});
            const LoadedValues loaded = {
                {"key", row}, {"a", "1"}, {"b", "2"}, {"c", "3"}, {"ttl", std::nullopt}};
            ChangeSet changes;
            changes.updates.insert(
                0, {{"a", text("10")}, {"b", text("20")}, {"c", text("30")}, {"ttl", text("600")}});
            const auto statements =
                sql.statements(changes, [&](ChangeSet::RowKey) { return loaded; });
            // The statements are already built at this point, so the change falls between load and
            // commit, which is the gap the guard has to cover.
            s.run(s.other, "HSET $1 $2 theirs", {row, QString::fromUtf8(field)});
            const std::optional<CommitFailure> failure = s.commit(statements);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, CommitFailure::Kind::conflict);
            QStringList expected{"1", "2", "3"};
            // The field's letter gives its place in the reply: for "c", 'c' - 'a' is 2, and the
            // expected list is 1, 2, theirs.
            expected[field[0] - 'a'] = QStringLiteral("theirs");
            EXPECT_EQ(s.run("HMGET $1 a b c", {row}), expected) << "nothing of ours written";
            EXPECT_EQ(s.run("TTL $1", {row}), QStringList{"-1"});
        }
        s.run("DEL $1", {row});
    }
    {
        SCOPED_TRACE("the other types write nothing when their key changed, TTL included");
        struct Case {
            const char* name;
            const char* seed; ///< makes the key ($1) holding v1
            const char* type;
            const char* loaded;  ///< the value cell as loaded
            const char* edited;  ///< the value cell as edited
            const char* outside; ///< another client's change
            const char* read;    ///< reads it back
            QStringList kept;    ///< what it reads afterwards, sorted
        };
        // Each outside change leaves v1 in place and adds to it. A guard that only asked whether
        // the loaded members are still there would miss that, so the comparison has to cover the
        // whole value.
        const Case cases[] = {
            {"a string", "SET $1 v1", "string", "v1", "v2", "APPEND $1 x", "GET $1", {"v1x"}},
            {"a list",
             "RPUSH $1 v1",
             "list",
             R"(["v1"])",
             R"(["v2"])",
             "RPUSH $1 x",
             "LRANGE $1 0 -1",
             {"v1", "x"}},
            {"a set",
             "SADD $1 v1",
             "set",
             R"(["v1"])",
             R"(["v2"])",
             "SADD $1 x",
             "SMEMBERS $1",
             {"v1", "x"}},
            {"a sorted set",
             "ZADD $1 1 v1",
             "zset",
             R"([["v1", 1]])",
             R"([["v2", 2]])",
             "ZADD $1 5 x",
             "ZRANGE $1 0 -1",
             {"v1", "x"}},
        };
        const QString k = s.key("other");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            s.run("DEL $1", {k});
            s.run(QString::fromUtf8(c.seed), {k});
            const LoadedValues loaded = {{"key", k},
                                         {"type", QString::fromUtf8(c.type)},
                                         {"value", QString::fromUtf8(c.loaded)}};
            ChangeSet changes;
            // The TTL is edited along with the value, so that the -1 at the end shows the EXPIRE
            // was held back together with the rewrite.
            changes.updates.insert(
                0, {{"value", text(QString::fromUtf8(c.edited))}, {"ttl", text("600")}});
            const auto statements =
                layout(true).statements(changes, [&](ChangeSet::RowKey) { return loaded; });
            s.run(s.other, QString::fromUtf8(c.outside), {k});
            const std::optional<CommitFailure> failure = s.commit(statements);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->kind, CommitFailure::Kind::conflict);
            QStringList now = s.run(QString::fromUtf8(c.read), {k});
            // SMEMBERS promises no order, so each reply is sorted before it is compared; the kept
            // lists are written sorted for the same reason.
            now.sort();
            EXPECT_EQ(now, c.kept);
            EXPECT_EQ(s.run("TTL $1", {k}), QStringList{"-1"});
        }
        s.run("DEL $1", {k});
    }
    {
        SCOPED_TRACE("what the server would refuse after a write is refused before it");
        // An EXPIRE past the server's range failed after the SET it followed, and a score of
        // nan failed after the DEL of the sorted set it rewrote.
        const QString k = s.key("limits");
        s.run("SET $1 v1", {k});
        ChangeSet longTTL;
        longTTL.updates.insert(0, {{"value", text("v2")}, {"ttl", text("9223372036854775")}});
        // The throw comes from building the statements, since the TTL is above the builder's
        // limit. Nothing is sent, and the value edit beside it is dropped as well: GET still gives
        // v1.
        EXPECT_THROW((void)layout(true).statements(
                         longTTL, [&](ChangeSet::RowKey) { return stringRow(k, "v1"); }),
                     ChangeSetError);
        EXPECT_EQ(s.run("GET $1", {k}), QStringList{"v1"});
        s.run("DEL $1", {k});
        s.run("ZADD $1 1 a", {k});
        ChangeSet nan;
        // The score is the JSON string "nan", which the builder lets through, so the refusal comes
        // from the server. The loaded value matches the key, which rules out a conflict and makes
        // the kind server; member a must keep its score of 1.
        nan.updates.insert(0, {{"value", text("[[\"b\", \"nan\"]]")}});
        const LoadedValues zset = {{"key", k}, {"type", "zset"}, {"value", "[[\"a\", 1]]"}};
        const std::optional<CommitFailure> failure =
            s.commit(layout(true).statements(nan, [&](ChangeSet::RowKey) { return zset; }));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::server);
        EXPECT_EQ(s.run("ZRANGE $1 0 -1", {k}), QStringList{"a"});
        EXPECT_EQ(s.run("ZSCORE $1 a", {k}), QStringList{"1"});
        s.run("DEL $1", {k});
    }
    {
        SCOPED_TRACE("a failure after saved changes names them");
        ChangeSet changes;
        // Both rows point at the same key. Edits run in the order of their row keys, so row 0 sets
        // its TTL, which involves no value check, before row 1 fails on the stale v1.
        changes.updates.insert(0, {{"ttl", text("100")}});
        changes.updates.insert(1, {{"value", text("mine")}});
        const auto statements = layout(true).statements(changes, [&](ChangeSet::RowKey row) {
            return row == 0 ? stringRow(contested, "v2") : stringRow(contested, "v1");
        });
        const std::optional<CommitFailure> failure = s.commit(statements);
        ASSERT_TRUE(failure);
        EXPECT_EQ(s.run("TTL $1", {contested}).value(0).toInt() > 0, true) << "the first ran";
        // The same statements that were committed have to be passed in, as the failure is matched
        // against them. Row 0 is taken out of the unsaved changes, and row 1 stays for another
        // try.
        EXPECT_EQ(changes.removeSavedChanges(*failure, statements),
                  "The change before this one was saved, so it’s no longer among the unsaved "
                  "changes. Until the page reloads, its row shows the values that were loaded.");
        EXPECT_EQ(changes.updates.keys(), QList<ChangeSet::RowKey>{1});
    }
    {
        SCOPED_TRACE("a plain DEL, and one that finds the key gone");
        ChangeSet changes;
        changes.deletions.insert(0);
        // A hash row has no cell for the key's whole value, so there is nothing to compare and the
        // deletion is a bare DEL. Its reply is the number of keys removed: 1 the first time, and 0
        // the second time, which counts as a conflict.
        const LoadedValues loaded = {{"key", hash}, {"a", "one \"1\""}};
        const auto statements =
            layout(false).statements(changes, [&](ChangeSet::RowKey) { return loaded; });
        ASSERT_EQ(statements.value(0).statement.sql, "DEL $1");
        EXPECT_EQ(s.commit(statements), std::nullopt);
        EXPECT_EQ(s.run("EXISTS $1", {hash}), QStringList{"0"});
        const std::optional<CommitFailure> again = s.commit(statements);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->kind, CommitFailure::Kind::conflict);
    }
    // Only these two keys are left: the sections above delete or rename away the others they use.
    s.run("DEL $1", {contested});
    s.run("DEL $1", {list});
}

} // namespace velto::test
