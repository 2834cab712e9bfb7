// The table tab's model on Redis key groups through the real session on the local Redis
// 7 server: pages of keys, the exact count, glob, TYPE and value filters, the sort on the
// key, a group in another logical database (switched to and back), and edits of keys
// committed through the committer, with a second client's change shown as a row conflict.

#include "Velto/table/tests/RedisTableSupport.h"

#include <map>
#include <random>
#include <vector>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

constexpr int64_t kSessionDatabase = 5;
constexpr int64_t kOtherDatabase = 9;

struct Server {
    QString host;
    int port = 0;
    QString password;
};

std::optional<Server> redisServer() {
    const auto host = env("VELTO_TEST_REDIS_HOST");
    const auto port = env("VELTO_TEST_REDIS_PORT");
    const auto password = env("VELTO_TEST_REDIS_PASSWORD");
    if (!host || !port || !password) {
        return std::nullopt;
    }
    return Server{*host, port->toInt(), *password};
}

#define VELTO_REQUIRE_REDIS(var)                                                                   \
    auto var##_maybe = redisServer();                                                              \
    if (!var##_maybe) {                                                                            \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_REDIS_* is not set: the test server did not start";              \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_REDIS_* is not set; run scripts/test-servers start";           \
    }                                                                                              \
    Server var = *var##_maybe;

std::shared_ptr<DatabaseSession> sessionOn(const Server& server) {
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Redis table test");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = server.host;
    profile.port = server.port;
    profile.database = QString::number(kSessionDatabase);
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session =
        DatabaseSession::create(profile, profile.pgConfig(server.password, std::nullopt));
    runTask(session->connect(), 60s, "connect");
    return session;
}

/// A client of its own (the "second client"), on one logical database.
std::shared_ptr<DatabaseConnection> client(const Server& server, int64_t database) {
    RedisConfig config;
    config.host = server.host;
    config.port = server.port;
    config.password = server.password;
    config.database = database;
    config.connectTimeout = 10000ms;
    auto redis = wait(RedisConnection::open(config, QStringLiteral("table-test")), 60s, "open");
    return std::make_shared<RedisSessionConnection>(std::move(redis));
}

int64_t primaryDatabase(const DatabaseSession& session) {
    auto wrapped = std::dynamic_pointer_cast<RedisSessionConnection>(session.primary());
    return wrapped ? wait(wrapped->redis()->currentDatabase(), 20s, "database") : -1;
}

QString keyName(const QString& prefix, int i) {
    return prefix + QStringLiteral(":k%1").arg(i, 2, 10, QLatin1Char('0'));
}

QString typeOf(int i) {
    static const char* types[] = {"string", "hash", "list", "set", "zset"};
    return QString::fromLatin1(types[i % 5]);
}

/// 25 keys of the five types in turn: k00 a string "text-0", k01 a hash, k02 a list, …
void seedMixed(const std::shared_ptr<DatabaseConnection>& on, const QString& prefix) {
    for (int i = 0; i < 25; ++i) {
        const QString key = keyName(prefix, i);
        const QString type = typeOf(i);
        if (type == u"string") {
            run(on, "SET $1 $2", {key, QStringLiteral("text-%1").arg(i)});
        } else if (type == u"hash") {
            run(on, "HSET $1 f $2", {key, QString::number(i)});
        } else if (type == u"list") {
            run(on, "RPUSH $1 a b", {key});
        } else if (type == u"set") {
            run(on, "SADD $1 m", {key});
        } else {
            run(on, "ZADD $1 1 m", {key});
        }
    }
}

void dropKeys(const std::shared_ptr<DatabaseConnection>& on, const QString& prefix) {
    for (const QString& key : run(on, "KEYS $1", {prefix + QStringLiteral(":*")})) {
        run(on, "DEL $1", {key});
    }
}

} // namespace

TEST(TableBrowserRedis, KeysOfAnotherDatabasePageCountFilterAndSort) {
    VELTO_REQUIRE_REDIS(server);
    auto session = sessionOn(server);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    auto seeder = client(server, kOtherDatabase);
    const QString prefix = uniqueName(QStringLiteral("rtabbrowse"));
    seedMixed(seeder, prefix);

    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db9"), prefix + QStringLiteral(":*"));
    auto model = openTab(session, relation, 10);
    EXPECT_EQ(columnNames(*model), (QStringList{"key", "type", "ttl", "size", "value"}));
    EXPECT_EQ(model->result().rowCount, 10);
    EXPECT_EQ(primaryDatabase(*session), kSessionDatabase) << "switched back after the page";

    model->setSort({GridSort{"key", true}});
    ASSERT_TRUE(awaitLoad(*model));
    QStringList first;
    for (int i = 0; i < 10; ++i) {
        first << keyName(prefix, i);
    }
    EXPECT_EQ(column(*model, 0), first);
    EXPECT_EQ(loadedValue(*model, 0, 4), QStringLiteral("text-0"));
    EXPECT_EQ(column(*model, 1).mid(0, 5), (QStringList{"string", "hash", "list", "set", "zset"}));
    model->nextPage();
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(loadedValue(*model, 0, 0), keyName(prefix, 10));
    EXPECT_EQ(model->query().offset, 10);
    model->setSort({GridSort{"key", false}});
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(loadedValue(*model, 0, 0), keyName(prefix, 24));
    EXPECT_EQ(counted(*model), 25);

    {
        SCOPED_TRACE("TYPE filter");
        apply(*model, {ColumnFilter::make("type", FilterOperator::equals, "hash")});
        EXPECT_EQ(column(*model, 1), QStringList(5, QStringLiteral("hash")));
        EXPECT_EQ(counted(*model), 5);
    }
    {
        SCOPED_TRACE("value filter");
        apply(*model, {ColumnFilter::make("value", FilterOperator::contains, "text-1")});
        EXPECT_EQ(column(*model, 0), (QStringList{keyName(prefix, 15), keyName(prefix, 10)}));
        EXPECT_EQ(counted(*model), 2);
    }
    {
        SCOPED_TRACE("glob");
        apply(*model, {}, prefix + QStringLiteral(":k1*"));
        EXPECT_EQ(model->result().rowCount, 10);
        EXPECT_EQ(loadedValue(*model, 0, 0), keyName(prefix, 19));
        EXPECT_EQ(counted(*model), 10);
    }
    EXPECT_EQ(primaryDatabase(*session), kSessionDatabase);
    // Edits would run on the session's database, so keys of another one aren't editable.
    EXPECT_EQ(model->editBlockReason(),
              QString::fromUtf8("Only keys of db5, the connection’s database, can be edited "
                                "here. To edit keys of db9, connect with database 9."));

    model.reset();
    dropKeys(seeder, prefix);
    session->disconnect();
}

TEST(TableBrowserRedis, EditsOfKeysAreCommittedAndAnotherClientsChangeIsAConflict) {
    VELTO_REQUIRE_REDIS(server);
    auto session = sessionOn(server);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    auto other = client(server, kSessionDatabase);
    const QString hashes = uniqueName(QStringLiteral("rtabhash"));
    const QString mixed = uniqueName(QStringLiteral("rtabmixed"));
    for (int i = 0; i < 3; ++i) {
        run(other, "HSET $1 a $2 b $3",
            {hashes + QStringLiteral(":%1").arg(i), QStringLiteral("a%1").arg(i),
             QStringLiteral("b%1").arg(i)});
    }
    seedMixed(other, mixed);
    run(other, "SET $1 $2", {mixed + QStringLiteral(":long"), QString(1100000, u'x')});
    run(other, "XADD $1 * f v", {mixed + QStringLiteral(":stream")});
    UndoManager undo;

    {
        SCOPED_TRACE("a hash table: a field and the TTL");
        const CatalogRelation relation =
            reloadAndFind(*session, QStringLiteral("db5"), hashes + QStringLiteral(":*"));
        auto model = openTab(session, relation, 100, &undo);
        ASSERT_EQ(columnNames(*model), (QStringList{"key", "a", "b", "ttl"}));
        EXPECT_EQ(model->editBlockReason(), std::nullopt);
        model->setSort({GridSort{"key", true}});
        ASSERT_TRUE(awaitLoad(*model));
        const QString key0 = hashes + QStringLiteral(":0");
        model->setCellText(0, 1, QStringLiteral("edited \"a\" 1e14"));
        model->setCellText(0, 3, QStringLiteral("3600"));
        awaitChecks(*model);
        awaitCommit(model->commit());
        ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
        EXPECT_EQ(run(other, "HGET $1 a", {key0}), QStringList{"edited \"a\" 1e14"});
        EXPECT_GT(run(other, "TTL $1", {key0}).value(0).toInt(), 3500);
        ASSERT_TRUE(awaitLoad(*model));
        EXPECT_EQ(loadedValue(*model, 0, 1), QStringLiteral("edited \"a\" 1e14"));

        model->setCellsToNull({{0, 3}});
        awaitCommit(model->commit());
        ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
        EXPECT_EQ(run(other, "TTL $1", {key0}), QStringList{"-1"});
        ASSERT_TRUE(awaitLoad(*model));

        // A second client changes key 1 after the page loaded.
        const QString key1 = hashes + QStringLiteral(":1");
        run(other, "HSET $1 a theirs", {key1});
        model->setCellText(1, 1, QStringLiteral("mine"));
        awaitChecks(*model);
        awaitCommit(model->commit());
        ASSERT_TRUE(model->commitFailure());
        EXPECT_EQ(model->commitFailure()->kind, CommitFailure::Kind::conflict);
        ASSERT_TRUE(waitUntil([&] { return model->rowConflict().has_value(); }));
        EXPECT_TRUE(model->showsConflict());
        const RowConflict conflict = *model->rowConflict();
        EXPECT_EQ(conflict.row, 1);
        EXPECT_EQ(conflict.loaded.value("a"), std::optional<QString>("a1"));
        ASSERT_TRUE(conflict.current);
        EXPECT_EQ(conflict.current->value("a"), std::optional<QString>("theirs"));
        EXPECT_EQ(conflict.columnsBothChanged(), QStringList{"a"});
        EXPECT_EQ(run(other, "HGET $1 a", {key1}), QStringList{"theirs"});
    }
    {
        SCOPED_TRACE("a key list: a rename, a deletion, and a value cut short");
        const CatalogRelation relation =
            reloadAndFind(*session, QStringLiteral("db5"), mixed + QStringLiteral(":*"));
        auto model = openTab(session, relation, 100, &undo);
        model->setSort({GridSort{"key", true}});
        ASSERT_TRUE(awaitLoad(*model));
        ASSERT_EQ(loadedValue(*model, 0, 0), keyName(mixed, 0));
        ASSERT_EQ(loadedValue(*model, 5, 0), keyName(mixed, 5));
        const QString renamed = mixed + QStringLiteral(":renamed");
        model->setCellText(0, 0, renamed);
        model->deleteRows([] {
            GridIndexSet rows;
            rows.insert(5);
            return rows;
        }());
        awaitChecks(*model);
        awaitCommit(model->commit());
        ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
        EXPECT_EQ(run(other, "EXISTS $1", {keyName(mixed, 0)}), QStringList{"0"});
        EXPECT_EQ(run(other, "GET $1", {renamed}), QStringList{"text-0"});
        EXPECT_EQ(run(other, "EXISTS $1", {keyName(mixed, 5)}), QStringList{"0"});
        ASSERT_TRUE(awaitLoad(*model));

        // A rename onto a name that exists is refused; it read "key named that already exists
        // (SQLSTATE A) DETAIL: Redis error A" when the reply's first word was taken for a code.
        ASSERT_EQ(loadedValue(*model, 0, 0), keyName(mixed, 1)); // k00 is renamed: k01 is first
        model->setCellText(0, 0, keyName(mixed, 2));
        awaitChecks(*model);
        awaitCommit(model->commit());
        ASSERT_TRUE(model->commitFailure());
        EXPECT_EQ(model->commitFailure()->message(), QString::fromUtf8("A key named “") +
                                                         keyName(mixed, 2) +
                                                         QString::fromUtf8("” already exists."));
        EXPECT_EQ(run(other, "EXISTS $1", {keyName(mixed, 1)}), QStringList{"1"});
        model->discardChanges();
        ASSERT_TRUE(awaitLoad(*model));

        // A value shown cut short and a stream entry can't be saved: they could be edited and
        // were refused only at commit, holding back every other change without saying which.
        auto rowOf = [&](const QString& key) {
            for (int r = 0; r < int(model->result().rowCount); ++r) {
                if (loadedValue(*model, r, 0) == key) {
                    return r;
                }
            }
            return -1;
        };
        const int longRow = rowOf(mixed + QStringLiteral(":long"));
        const int streamRow = rowOf(mixed + QStringLiteral(":stream"));
        ASSERT_GE(longRow, 0);
        ASSERT_GE(streamRow, 0);
        ASSERT_TRUE(loadedValue(*model, longRow, 4)->contains(QString::fromUtf8(" … (")));
        const struct {
            const char* name;
            int row;
            const char* reason;
        } locked[] = {
            {"cut short", longRow,
             "“value” was cut short when it was loaded: change it in a query tab."},
            {"a stream", streamRow,
             "“value” of a stream can’t be edited here: change it in a query tab."},
        };
        for (const auto& cell : locked) {
            SCOPED_TRACE(cell.name);
            EXPECT_EQ(model->beginCellEdit(GridPosition{cell.row, 4}), std::nullopt)
                << "the grid opens no editor";
            EXPECT_EQ(model->editRefusal(), QString::fromUtf8(cell.reason));
            model->setCellText(cell.row, 4, QStringLiteral("short"));
            EXPECT_FALSE(model->changes().value(cell.row, QStringLiteral("value")))
                << "the inspector's way in is refused too";
        }
        // The other change commits.
        const QString other1 = mixed + QStringLiteral(":renamed-again");
        model->setCellText(rowOf(mixed + QStringLiteral(":renamed")), 0, other1);
        awaitChecks(*model);
        awaitCommit(model->commit());
        ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
        EXPECT_EQ(run(other, "GET $1", {other1}), QStringList{"text-0"});
        EXPECT_EQ(run(other, "STRLEN $1", {mixed + QStringLiteral(":long")}),
                  QStringList{"1100000"});

        // A new key left without a name was told "it’s NOT NULL and has no default": SQL
        // words for a Redis key.
        ASSERT_TRUE(awaitLoad(*model));
        model->insertRow();
        ASSERT_EQ(model->changes().insertions.size(), 1);
        EXPECT_EQ(model->cellProblem(int(model->result().rowCount), 0),
                  std::optional<QString>(
                      QString::fromUtf8("“key” needs a value: every Redis key has one.")));
        model->discardChanges();
    }
    dropKeys(other, hashes);
    dropKeys(other, mixed);
    session->disconnect();
}

TEST(TableBrowserRedis, WhatIsShownEscapedIsRefusedBeforeAnythingIsQueued) {
    // k\xff\xfe took an edit that Commit wrote into a key literally named "k\xff\xfe",
    // whose Delete deleted that other key; a set {\xfe, x} took an edit that was a conflict
    // no one made, again and again.
    VELTO_REQUIRE_REDIS(server);
    auto session = sessionOn(server);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    auto other = client(server, kSessionDatabase);
    const QString prefix = uniqueName(QStringLiteral("rtabescaped"));
    refusesWhatIsShownEscaped(session, other, QStringLiteral("db5"), prefix);
    dropKeys(other, prefix);
    session->disconnect();
}

TEST(TableBrowserRedis, AnEditOutOfAnEscapedValuesFormIsTheCellsProblem) {
    // A 6-byte value shown "a\x01\x02\xffV\x00", its closing quote deleted, was committed
    // without a word as those 19 characters.
    VELTO_REQUIRE_REDIS(server);
    auto session = sessionOn(server);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    auto other = client(server, kSessionDatabase);
    const QString prefix = uniqueName(QStringLiteral("rtabform"));
    const QString key = prefix + QStringLiteral(":bin");
    run(other, QStringLiteral("SET ") + key + QStringLiteral(" \"a\\x01\\x02\\xffV\\x00\""));
    run(other, "SET $1 plain", {prefix + QStringLiteral(":text")});
    ASSERT_EQ(run(other, "STRLEN $1", {key}), QStringList{"6"});

    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db5"), prefix + QStringLiteral(":*"));
    UndoManager undo;
    auto model = openTab(session, relation, 100, &undo);
    const int row = rowWith(*model, key);
    ASSERT_GE(row, 0);
    const QString shown = QStringLiteral("\"a\\x01\\x02\\xffV\\x00\"");
    ASSERT_EQ(loadedValue(*model, row, 4), shown);
    model->setCellText(row, 4, shown.chopped(1));
    const QString problem = QString::fromUtf8(
        "“value” isn’t in the escaped form it was shown in: keep it in double quotes, with \\x "
        "escapes for the bytes that aren’t text.");
    EXPECT_EQ(model->cellProblem(row, 4), problem);
    awaitChecks(*model);
    awaitCommit(model->commit());
    EXPECT_EQ(model->editRefusal(), QStringLiteral("Fix this value before committing: ") + problem);
    EXPECT_EQ(run(other, "STRLEN $1", {key}), QStringList{"6"}) << "nothing was written";

    // Back in its form the edit is written as the bytes it stands for.
    model->setCellText(row, 4, QStringLiteral("\"a\\x01\\x02\\xffW\\x00\""));
    EXPECT_EQ(model->cellProblem(row, 4), std::nullopt);
    awaitChecks(*model);
    awaitCommit(model->commit());
    ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
    EXPECT_EQ(run(other, "STRLEN $1", {key}), QStringList{"6"});
    EXPECT_EQ(run(other, "GETRANGE $1 4 4", {key}), QStringList{"W"});
    model.reset();
    dropKeys(other, prefix);
    session->disconnect();
}

TEST(TableBrowserRedis, AHashFieldWhoseNameIsntUTF8IsAColumnReadAndWrittenByItsBytes) {
    // h:* showed the columns bv, ok and ttl for hashes with the fields bv, ok and f\xff.
    VELTO_REQUIRE_REDIS(server);
    auto session = sessionOn(server);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    auto other = client(server, kSessionDatabase);
    const QString prefix = uniqueName(QStringLiteral("rtabfields"));
    const QString key = prefix + QStringLiteral(":1");
    run(other, QStringLiteral("HSET ") + key + QStringLiteral(" bv \"\\xff\" ok 1 \"f\\xff\" 2"));
    // A field literally named as f\xff is shown would be the same column: there is none.

    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db5"), prefix + QStringLiteral(":*"));
    UndoManager undo;
    auto model = openTab(session, relation, 100, &undo);
    const QString field = QStringLiteral("\"f\\xff\"");
    ASSERT_EQ(columnNames(*model), (QStringList{"key", "bv", "ok", field, "ttl"}));
    ASSERT_EQ(model->result().rowCount, 1);
    EXPECT_EQ(loadedValue(*model, 0, 1), QStringLiteral("\"\\xff\""));
    EXPECT_EQ(loadedValue(*model, 0, 3), QStringLiteral("2"));

    model->setCellText(0, 2, QStringLiteral("one"));
    model->setCellText(0, 3, QStringLiteral("three"));
    awaitChecks(*model);
    awaitCommit(model->commit());
    ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
    EXPECT_EQ(run(other, "HGET $1 ok", {key}), QStringList{"one"});
    EXPECT_EQ(run(other, QStringLiteral("HGET ") + key + QStringLiteral(" \"f\\xff\"")),
              QStringList{"three"});
    EXPECT_EQ(run(other, "HLEN $1", {key}), QStringList{"3"}) << "no field of the shown text";
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(loadedValue(*model, 0, 3), QStringLiteral("three"));
    model.reset();
    dropKeys(other, prefix);
    session->disconnect();
}

TEST(TableBrowserRedis, ACommitWritesInTheDatabaseItsRowsWereReadFrom) {
    // A query tab's SELECT 3 sent the db5 tab's guarded EVAL to db 3: it wrote the key of
    // that name there and reported success, and the tab reloaded db 5's unchanged value.
    VELTO_REQUIRE_REDIS(server);
    auto session = sessionOn(server);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    auto mine = client(server, kSessionDatabase);
    auto elsewhere = client(server, 3);
    const QString prefix = uniqueName(QStringLiteral("rtabdb"));
    const QString key = prefix + QStringLiteral(":2");
    for (const auto& on : {mine, elsewhere}) {
        run(on, "HSET $1 name n2", {key});
    }
    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db5"), prefix + QStringLiteral(":*"));
    UndoManager undo;
    auto model = openTab(session, relation, 100, &undo);
    ASSERT_EQ(columnNames(*model), (QStringList{"key", "name", "ttl"}));

    // A query tab on the same session connection.
    run(session->primary(), "SELECT 3");
    ASSERT_EQ(primaryDatabase(*session), 3);
    EXPECT_EQ(model->editBlockReason(), std::nullopt);
    model->setCellText(0, 1, QStringLiteral("zz"));
    awaitChecks(*model);
    awaitCommit(model->commit());
    ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
    EXPECT_EQ(run(mine, "HGET $1 name", {key}), QStringList{"zz"});
    EXPECT_EQ(run(elsewhere, "HGET $1 name", {key}), QStringList{"n2"}) << "untouched";
    // After the reload, which switches to db 5 and back as well.
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(primaryDatabase(*session), 3) << "the query tab's database stays its own";
    EXPECT_EQ(loadedValue(*model, 0, 1), QStringLiteral("zz"));
    model->deleteRows(GridIndexSet::of({0}));
    awaitCommit(model->commit());
    ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
    EXPECT_EQ(run(mine, "EXISTS $1", {key}), QStringList{"0"});
    EXPECT_EQ(run(elsewhere, "EXISTS $1", {key}), QStringList{"1"}) << "untouched";
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(primaryDatabase(*session), 3);

    model.reset();
    dropKeys(elsewhere, prefix);
    session->disconnect();
}

TEST(TableBrowserRedis, AConflictOnAnyFieldOfAHashRowSavesNoneAndBlamesOnlyTheirs) {
    // Each field was written right after its check: another client's change to the last
    // field left the first ones written under "weren't saved", and the conflict said
    // "Someone" had changed the values the commit itself wrote.
    VELTO_REQUIRE_REDIS(server);
    auto session = sessionOn(server);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    auto other = client(server, kSessionDatabase);
    const QString prefix = uniqueName(QStringLiteral("rtabhalf"));
    const QString key = prefix + QStringLiteral(":42");
    run(other, "HSET $1 logins 17 plan free seats 3", {key});
    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db5"), prefix + QStringLiteral(":*"));
    UndoManager undo;
    for (const char* field : {"logins", "plan", "seats"}) {
        SCOPED_TRACE(field);
        run(other, "HSET $1 logins 17 plan free seats 3", {key});
        auto model = openTab(session, relation, 100, &undo);
        const QStringList columns = columnNames(*model);
        ASSERT_EQ(columns, (QStringList{"key", "logins", "plan", "seats", "ttl"}));
        model->setCellText(0, 1, QStringLiteral("18"));
        model->setCellText(0, 2, QStringLiteral("team"));
        model->setCellText(0, 3, QStringLiteral("4"));
        model->setCellText(0, 4, QStringLiteral("3600"));
        awaitChecks(*model);
        run(other, "HSET $1 $2 theirs", {key, QString::fromUtf8(field)});
        awaitCommit(model->commit());
        ASSERT_TRUE(model->commitFailure());
        EXPECT_EQ(model->commitFailure()->kind, CommitFailure::Kind::conflict);
        ASSERT_TRUE(waitUntil([&] { return model->rowConflict().has_value(); }));
        EXPECT_EQ(model->rowConflict()->columnsTheyChanged(), QStringList{field});
        QStringList expected{"17", "free", "3"};
        expected[columns.indexOf(QString::fromUtf8(field)) - 1] = QStringLiteral("theirs");
        EXPECT_EQ(run(other, "HMGET $1 logins plan seats", {key}), expected);
        EXPECT_EQ(run(other, "TTL $1", {key}), QStringList{"-1"});
    }
    run(other, "DEL $1", {key});
    session->disconnect();
}

namespace {

// What the server says of one client: its database, and whether a MULTI is open there.
struct ServerSide {
    int64_t database = -1;
    bool inMulti = false;
};

std::shared_ptr<RedisConnection> redisOf(const std::shared_ptr<DatabaseConnection>& connection) {
    return std::dynamic_pointer_cast<RedisSessionConnection>(connection)->redis();
}

ServerSide serverSide(const std::shared_ptr<DatabaseConnection>& other, int64_t id) {
    const RedisValue reply = wait(
        redisOf(other)->command({RedisArgument::fromText("CLIENT"), RedisArgument::fromText("LIST"),
                                 RedisArgument::fromText("ID"), RedisArgument::fromInteger(id)}),
        20s, "CLIENT LIST");
    ServerSide out;
    for (const QString& field : reply.text().value_or(QString()).trimmed().split(u' ')) {
        if (field.startsWith(u"db=")) {
            out.database = field.mid(3).toLongLong();
        } else if (field.startsWith(u"multi=")) {
            out.inMulti = field.mid(6).toLongLong() >= 0;
        }
    }
    return out;
}

/// A table tab on one database's group, and the values its keys hold there.
struct KeyTab {
    int64_t database = 0;
    std::unique_ptr<TableBrowserModel> model;
    std::shared_ptr<DatabaseConnection> reader; ///< a client of its own on the database
    QMap<QString, QString> values;              ///< key → field f, as it must be on the server
    std::optional<QFuture<void>> commit;
    std::optional<std::pair<QString, QString>> committing; ///< key and value being committed
    bool loading = false;
};

} // namespace

TEST(TableBrowserRedis, TheSharedConnectionsStateIsTheServersWhateverTheQueryTabRuns) {
    // The state of the shared connection was guessed from the command text: after a query
    // tab's MULTI / SELECT 0 / DISCARD a table tab's commit wrote db 5's key while it meant
    // db 0's, and a browse or commit during the user's MULTI was queued into it and ran at
    // the user's EXEC. Seeded runs of query-tab commands between table-tab browses and
    // commits; after every step the connection's database and transaction are the server's
    // (CLIENT LIST of its id), each commit changed its own key in its own database only,
    // and the user's EXEC ran only the user's commands.
    VELTO_REQUIRE_REDIS(server);
    auto session = sessionOn(server);
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    const std::shared_ptr<RedisConnection> primary = redisOf(session->primary());
    auto outside = client(server, kSessionDatabase);
    const QString prefix = uniqueName(QStringLiteral("rtabmodel"));
    const QString channel = prefix + QStringLiteral(":news");
    // The same key names in both databases, as db 0's and db 5's plain:b were.
    std::map<int64_t, KeyTab> tabs;
    UndoManager undo;
    for (const int64_t database : {kSessionDatabase, kOtherDatabase}) {
        KeyTab& tab = tabs[database];
        tab.database = database;
        tab.reader = client(server, database);
        const std::shared_ptr<DatabaseConnection>& seeding = tab.reader;
        for (int i = 0; i < 3; ++i) {
            const QString key = prefix + QStringLiteral(":%1").arg(i);
            tab.values.insert(key, QStringLiteral("db%1-%2").arg(database).arg(i));
            run(seeding, "HSET $1 f $2", {key, tab.values.value(key)});
        }
    }
    for (auto& [database, tab] : tabs) {
        const CatalogRelation relation = reloadAndFind(
            *session, QStringLiteral("db%1").arg(database), prefix + QStringLiteral(":*"));
        tab.model = openTab(session, relation, 100, &undo);
        ASSERT_EQ(columnNames(*tab.model), (QStringList{"key", "f", "ttl"}));
    }
    Tab query = makeTab(session, QString(), QStringLiteral("Query 2"));
    const QString inTransaction = QString::fromUtf8(
        "Waiting until the transaction in “Query 2” ends: run EXEC or DISCARD there");
    const QString inSubscription = QString::fromUtf8(
        "Waiting until “Query 2” is stopped: it listens on this connection until then");

    // What the connection's state must be: the server's, and the session's shown state too.
    const auto checkState = [&](const std::string& step) {
        SCOPED_TRACE(step);
        const ServerSide truth = serverSide(outside, primary->clientID());
        EXPECT_EQ(wait(primary->currentDatabase(), 20s, "database"), truth.database);
        EXPECT_EQ(wait(primary->transactionStatus(), 20s, "status") != PGTransactionStatus::idle,
                  truth.inMulti);
        runTask(session->refreshTransactionState(), 20s, "refresh");
        EXPECT_EQ(session->isInTransaction(), truth.inMulti);
        return truth;
    };
    // A table tab's work that waits says what for, and nothing of it is sent.
    const auto expectWaiting = [&](KeyTab& tab, const QString& text) {
        ASSERT_TRUE(waitUntil([&] { return tab.model->waitingFor() == text; }, 10s))
            << tab.model->waitingFor().value_or(QStringLiteral("<not waiting>")).toStdString();
    };
    // Whatever a table tab waited for runs once the hold is gone; a commit wrote its own key.
    const auto settle = [&] {
        for (auto& [database, tab] : tabs) {
            SCOPED_TRACE(database);
            if (tab.commit) {
                awaitCommit(*tab.commit);
                tab.commit.reset();
                ASSERT_FALSE(tab.model->commitFailure())
                    << tab.model->commitFailure()->message().toStdString();
                tab.values[tab.committing->first] = tab.committing->second;
                tab.committing.reset();
            }
            ASSERT_TRUE(awaitLoad(*tab.model, 30s));
            EXPECT_EQ(tab.model->status().kind, TableBrowserModel::Status::Kind::loaded);
            EXPECT_EQ(tab.model->waitingFor(), std::nullopt);
            tab.loading = false;
            // Its page holds its own database's keys and values, and so does the server.
            QMap<QString, QString> shown;
            for (int r = 0; r < int(tab.model->result().rowCount); ++r) {
                shown.insert(loadedValue(*tab.model, r, 0).value_or(QString()),
                             loadedValue(*tab.model, r, 1).value_or(QString()));
            }
            EXPECT_EQ(shown, tab.values);
            for (auto it = tab.values.cbegin(); it != tab.values.cend(); ++it) {
                EXPECT_EQ(run(tab.reader, "HGET $1 f", {it.key()}), QStringList{it.value()});
            }
        }
    };

    // What the runs went through, so that a change of seeds can't leave a case untried.
    std::map<std::string, int> seen;
    for (const unsigned seed : {7u, 42u, 1234u, 99991u, 20260101u}) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const auto pick = [&](int n) { return int(random() % unsigned(n)); };
        bool inMulti = false;
        bool watching = false; ///< a WATCH whose key was changed from outside
        QStringList queued;    ///< what the user's MULTI queued, as EXEC's reply names it
        int64_t database = kSessionDatabase;
        run(session->primary(), QStringLiteral("SELECT %1").arg(kSessionDatabase));
        for (int step = 0; step < 60; ++step) {
            // What comes next, by weight: the query tab's commands (those that need a MULTI
            // open, or none, only then), or a table tab's browse or commit.
            enum class Kind {
                select,
                multi,
                exec,
                discard,
                watch,
                swapdb,
                reset,
                error,
                subscribe,
                unsubscribe,
                browse,
                commit
            };
            using Weights = std::vector<std::pair<Kind, int>>;
            static const Weights outside = {
                {Kind::select, 3},    {Kind::multi, 5},       {Kind::watch, 3},  {Kind::reset, 1},
                {Kind::subscribe, 1}, {Kind::unsubscribe, 1}, {Kind::browse, 4}, {Kind::commit, 4}};
            static const Weights inside = {
                {Kind::select, 4},      {Kind::exec, 5},   {Kind::discard, 1},
                {Kind::swapdb, 1},      {Kind::reset, 1},  {Kind::error, 1},
                {Kind::unsubscribe, 1}, {Kind::browse, 3}, {Kind::commit, 3}};
            const Weights& weights = inMulti ? inside : outside;
            int total = 0;
            for (const auto& [k, weight] : weights) {
                total += weight;
            }
            int roll = pick(total);
            Kind kind = Kind::browse;
            for (const auto& [k, weight] : weights) {
                if (roll < weight) {
                    kind = k;
                    break;
                }
                roll -= weight;
            }
            QString text;
            if (kind == Kind::select) {
                static const int64_t databases[] = {0, kSessionDatabase, kOtherDatabase, 13};
                text = QStringLiteral("SELECT %1").arg(databases[pick(4)]);
            } else if (kind == Kind::multi) {
                text = QStringLiteral("MULTI");
            } else if (kind == Kind::exec && inMulti) {
                text = QStringLiteral("EXEC");
            } else if (kind == Kind::discard && inMulti) {
                text = QStringLiteral("DISCARD");
            } else if (kind == Kind::watch && !inMulti && tabs.count(database)) {
                text = QStringLiteral("WATCH ") + prefix + QStringLiteral(":0");
            } else if (kind == Kind::swapdb && inMulti) {
                // Swapped there and back inside one EXEC: nobody else sees databases 13 and 14
                // change.
                text = QStringLiteral("SWAPDB 13 14");
            } else if (kind == Kind::reset) {
                text = QStringLiteral("RESET");
            } else if (kind == Kind::error && inMulti) {
                text = pick(2) == 0 ? QStringLiteral("GET") : QStringLiteral("NOSUCHCOMMAND x");
            } else if (kind == Kind::subscribe && !inMulti) {
                text = QStringLiteral("SUBSCRIBE ") + channel;
            } else if (kind == Kind::unsubscribe) {
                text = QStringLiteral("UNSUBSCRIBE ") + channel;
            }
            if (text.isEmpty() && kind != Kind::browse && kind != Kind::commit) {
                continue;
            }
            if (!text.isEmpty()) {
                const std::string name = "step " + std::to_string(step) + ": " + text.toStdString();
                SCOPED_TRACE(name);
                query.type(text);
                query->run(true);
                if (text.startsWith(u"SUBSCRIBE")) {
                    ASSERT_TRUE(waitUntil([&] { return primary->isListening(); }, 10s));
                    // Table tabs wait for the subscription, and say so.
                    KeyTab& tab = tabs[pick(2) == 0 ? kSessionDatabase : kOtherDatabase];
                    tab.model->reload();
                    expectWaiting(tab, inSubscription);
                    ++seen["a browse waited for a subscription"];
                    query->stop();
                    awaitRun(*query.model);
                    watching = false; // left with RESET, which unwatches too
                    settle();
                } else {
                    awaitRun(*query.model);
                    const StatementRunRef ran = query->selectedRun();
                    ASSERT_TRUE(ran);
                    const bool failed = ran->status().kind == StatementRun::Status::Kind::failed;
                    if (text == u"MULTI" && !inMulti) {
                        inMulti = true;
                        queued.clear();
                    } else if (text.startsWith(u"SWAPDB") && inMulti) {
                        // Twice, so that EXEC swaps them back.
                        queued << text << text;
                        query->run(true);
                        awaitRun(*query.model);
                    } else if (text == u"EXEC") {
                        if (!failed) {
                            QStringList commands;
                            for (int64_t r = 0; r < ran->result().rowCount; ++r) {
                                const auto [chunk, at] = ran->result().row(r);
                                commands.append(chunk->value(at, 0).value_or(QString()));
                            }
                            // Nothing when a watched key changed, else what the user queued:
                            // never a table tab's command.
                            if (watching) {
                                EXPECT_EQ(commands, QStringList());
                                ++seen["EXEC aborted by a watched key"];
                            } else {
                                EXPECT_EQ(commands, queued);
                                ++seen[queued.filter(QStringLiteral("SELECT")).isEmpty()
                                           ? "EXEC ran"
                                           : "EXEC ran a SELECT"];
                            }
                        } else {
                            ++seen["EXEC refused"];
                        }
                        inMulti = false;
                        watching = false;
                    } else if (text == u"DISCARD" || text == u"RESET") {
                        inMulti = false;
                        watching = false;
                    } else if (text.startsWith(u"WATCH") && !failed) {
                        // A change from outside to the watched key makes the next EXEC abort.
                        const std::shared_ptr<DatabaseConnection>& there = tabs[database].reader;
                        const QString key = prefix + QStringLiteral(":0");
                        const QString theirs = QStringLiteral("outside-%1").arg(step);
                        run(there, "HSET $1 f $2", {key, theirs});
                        watching = true;
                        tabs[database].values[key] = theirs;
                        tabs[database].model->reload();
                        ASSERT_TRUE(awaitLoad(*tabs[database].model));
                    } else if (inMulti && !failed) {
                        queued << text;
                    }
                }
                // A table tab's work that waited runs now, switching databases for a while:
                // the state is read once it is done.
                if (!inMulti) {
                    settle();
                }
                const ServerSide truth = checkState(name);
                database = truth.database;
                EXPECT_EQ(truth.inMulti, inMulti);
                continue;
            }
            // A table tab's browse or commit; only the connection's own database takes edits.
            const bool browse = kind == Kind::browse;
            KeyTab& tab = tabs[browse && pick(2) == 0 ? kOtherDatabase : kSessionDatabase];
            const std::string name = "step " + std::to_string(step) + ": " +
                                     (browse ? "browse" : "commit") + " of db" +
                                     std::to_string(tab.database);
            SCOPED_TRACE(name);
            if (tab.commit || tab.loading) {
                continue;
            }
            if (browse) {
                tab.model->reload();
                tab.loading = true;
            } else {
                const int row = pick(int(tab.model->result().rowCount));
                const QString key = loadedValue(*tab.model, row, 0).value_or(QString());
                const QString value = QStringLiteral("s%1-%2").arg(seed).arg(step);
                tab.model->setCellText(row, 1, value);
                ASSERT_FALSE(tab.model->changes().isEmpty())
                    << tab.model->editBlockReason().value_or(QString()).toStdString();
                awaitChecks(*tab.model);
                tab.commit = tab.model->commit();
                tab.committing = std::pair<QString, QString>(key, value);
            }
            if (inMulti) {
                expectWaiting(tab, inTransaction);
                ++seen[tab.commit ? "a commit waited for a MULTI" : "a browse waited for a MULTI"];
                EXPECT_TRUE(tab.commit ||
                            tab.model->status().kind == TableBrowserModel::Status::Kind::loading);
            } else {
                settle();
            }
            checkState(name);
        }
        if (inMulti) {
            query.type(QStringLiteral("DISCARD"));
            query->run(true);
            awaitRun(*query.model);
        }
        settle();
        checkState("the end of the run");
    }
    for (const char* kind : {"a browse waited for a subscription", "EXEC ran", "EXEC ran a SELECT",
                             "EXEC aborted by a watched key", "EXEC refused",
                             "a commit waited for a MULTI", "a browse waited for a MULTI"}) {
        EXPECT_GT(seen[kind], 0) << kind;
    }
    for (auto& [database, tab] : tabs) {
        tab.model.reset();
        dropKeys(tab.reader, prefix);
    }
    session->disconnect();
}
