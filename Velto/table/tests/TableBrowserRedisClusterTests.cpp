// The table tab's model on a key group of the local six-node Redis Cluster through the
// real session: keys on every primary page, count, filter by TYPE and sort by key, and a
// string edit, a TTL and a rename are committed on the key's own node.

#include "Velto/table/tests/RedisTableSupport.h"

#include "RedisClient/cluster/RedisHashSlot.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

QString keyName(const QString& prefix, int i) {
    // A tag per key spreads the group over every primary's keySlots.
    return prefix + QStringLiteral(":k%1{%2}").arg(i, 2, 10, QLatin1Char('0')).arg(i);
}

} // namespace

TEST(TableBrowserRedisCluster, AKeyGroupOverEveryPrimary) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Redis Cluster table test");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = host;
    profile.port = port.toInt();
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    runTask(session->connect(), 60s, "connect");
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    ASSERT_TRUE(session->redisCluster());

    RedisConfig config;
    config.host = host;
    config.port = port.toInt();
    config.password = password;
    config.connectTimeout = 10000ms;
    auto other = std::make_shared<RedisSessionConnection>(
        wait(RedisConnection::open(config, QStringLiteral("table-test")), 60s, "open"));
    const QString prefix = uniqueName(QStringLiteral("rtabcluster"));
    QSet<int> keySlots;
    for (int i = 0; i < 30; ++i) {
        const QString key = keyName(prefix, i);
        keySlots.insert(RedisHashSlot::slot(key));
        if (i % 3 == 0) {
            run(other, "HSET $1 f $2", {key, QString::number(i)});
        } else {
            run(other, "SET $1 $2", {key, QStringLiteral("text-%1").arg(i)});
        }
    }
    EXPECT_GT(keySlots.size(), 20);

    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db0"), prefix + QStringLiteral(":*"));
    UndoManager undo;
    auto model = openTab(session, relation, 10, &undo);
    EXPECT_EQ(columnNames(*model), (QStringList{"key", "type", "ttl", "size", "value"}));
    EXPECT_EQ(model->result().rowCount, 10);
    model->setSort({GridSort{"key", true}});
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(loadedValue(*model, 0, 0), keyName(prefix, 0));
    EXPECT_EQ(loadedValue(*model, 1, 4), QStringLiteral("text-1"));
    model->nextPage();
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(loadedValue(*model, 0, 0), keyName(prefix, 10));
    EXPECT_EQ(counted(*model), 30);

    apply(*model, {ColumnFilter::make("type", FilterOperator::equals, "hash")});
    EXPECT_EQ(column(*model, 1), QStringList(10, QStringLiteral("hash")));
    EXPECT_EQ(counted(*model), 10);
    apply(*model, {});
    model->firstPage();
    ASSERT_TRUE(awaitLoad(*model));
    ASSERT_EQ(loadedValue(*model, 1, 0), keyName(prefix, 1));
    ASSERT_EQ(loadedValue(*model, 2, 0), keyName(prefix, 2));

    EXPECT_EQ(model->editBlockReason(), std::nullopt);
    const QString renamed = prefix + QStringLiteral(":renamed{2}"); // the slot of k02{2}
    model->setCellText(1, 4, QStringLiteral("edited"));
    model->setCellText(1, 2, QStringLiteral("600"));
    model->setCellText(2, 0, renamed);
    awaitChecks(*model);
    awaitCommit(model->commit());
    ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
    EXPECT_EQ(run(other, "GET $1", {keyName(prefix, 1)}), QStringList{"edited"});
    EXPECT_GT(run(other, "TTL $1", {keyName(prefix, 1)}).value(0).toInt(), 500);
    EXPECT_EQ(run(other, "GET $1", {renamed}), QStringList{"text-2"});
    ASSERT_TRUE(awaitLoad(*model));

    model.reset();
    for (int i = 0; i < 30; ++i) {
        run(other, "DEL $1", {keyName(prefix, i)});
    }
    run(other, "DEL $1", {renamed});
    session->disconnect();
}

TEST(TableBrowserRedisCluster, WhatIsShownEscapedIsRefusedBeforeAnythingIsQueued) {
    // k\xff\xfe took an edit that Commit wrote into a key literally named "k\xff\xfe",
    // whose Delete deleted that other key; a set {\xfe, x} took an edit that was a conflict
    // no one made, again and again.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Redis Cluster table test");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = host;
    profile.port = port.toInt();
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    runTask(session->connect(), 60s, "connect");
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    RedisConfig config;
    config.host = host;
    config.port = port.toInt();
    config.password = password;
    config.connectTimeout = 10000ms;
    auto other = std::make_shared<RedisSessionConnection>(
        wait(RedisConnection::open(config, QStringLiteral("table-test")), 60s, "open"));
    const QString prefix = uniqueName(QStringLiteral("rtabclusterescaped"));
    // Without a hash tag the four keys lie on the nodes of their own slots.
    refusesWhatIsShownEscaped(session, other, QStringLiteral("db0"), prefix);
    session->disconnect();
}

TEST(TableBrowserRedisCluster, ATableTabWaitsForTheQueryTabsClientSideTransaction) {
    // A cluster's MULTI is held on the client, and the table tab's commit went into it: its
    // EVAL was queued on the transaction's node and ran at the user's EXEC, while the tab
    // said the row was gone; its browse then read the pinned node inside that MULTI.
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("Redis Cluster table test");
    profile.setEngine(DatabaseEngine::redis);
    profile.host = host;
    profile.port = port.toInt();
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    auto session = DatabaseSession::create(profile, profile.pgConfig(password, std::nullopt));
    runTask(session->connect(), 60s, "connect");
    ASSERT_EQ(session->state(), DatabaseSession::State::connected());
    RedisConfig config;
    config.host = host;
    config.port = port.toInt();
    config.password = password;
    config.connectTimeout = 10000ms;
    auto other = std::make_shared<RedisSessionConnection>(
        wait(RedisConnection::open(config, QStringLiteral("table-test")), 60s, "open"));
    const QString prefix = uniqueName(QStringLiteral("rtabclustermulti"));
    // One slot for all of them: the transaction's node holds the tab's keys too.
    const QString tag = u'{' + prefix + u'}';
    for (int i = 0; i < 3; ++i) {
        run(other, "HSET $1 f $2",
            {tag + QStringLiteral(":%1").arg(i), QStringLiteral("v%1").arg(i)});
    }
    const CatalogRelation relation =
        reloadAndFind(*session, QStringLiteral("db0"), tag + QStringLiteral(":*"));
    UndoManager undo;
    auto model = openTab(session, relation, 100, &undo);
    ASSERT_EQ(columnNames(*model), (QStringList{"key", "f", "ttl"}));
    model->setSort({GridSort{"key", true}});
    ASSERT_TRUE(awaitLoad(*model));

    Tab query = makeTab(session, QString(), QStringLiteral("Query 2"));
    const auto runQuery = [&](const QString& text) {
        query.type(text);
        query->run(true);
        awaitRun(*query.model);
        return query->selectedRun();
    };
    ASSERT_EQ(runQuery(QStringLiteral("MULTI"))->status().kind, StatementRun::Status::Kind::done);
    // Pins the transaction to the slot's node, and sends it MULTI and the SET.
    const QString mine = tag + QStringLiteral(":mine");
    ASSERT_EQ(runQuery(QStringLiteral("SET ") + mine + QStringLiteral(" queued"))->status().kind,
              StatementRun::Status::Kind::done);
    runTask(session->refreshTransactionState(), 20s, "refresh");
    ASSERT_TRUE(session->isInTransaction());

    const QString waiting = QString::fromUtf8(
        "Waiting until the transaction in “Query 2” ends: run EXEC or DISCARD there");
    model->setCellText(0, 1, QStringLiteral("committed"));
    awaitChecks(*model);
    QFuture<void> committing = model->commit();
    ASSERT_TRUE(waitUntil([&] { return model->waitingFor() == waiting; }, 10s))
        << model->waitingFor().value_or(QStringLiteral("<not waiting>")).toStdString();
    EXPECT_TRUE(model->isCommitting());
    EXPECT_EQ(run(other, "HGET $1 f", {tag + QStringLiteral(":0")}), QStringList{"v0"});

    const StatementRunRef exec = runQuery(QStringLiteral("EXEC"));
    ASSERT_EQ(exec->status().kind, StatementRun::Status::Kind::done);
    ASSERT_EQ(exec->result().rowCount, 1) << "only the user's SET ran in the transaction";
    const auto [chunk, at] = exec->result().row(0);
    EXPECT_EQ(chunk->value(at, 0),
              std::optional<QString>(QStringLiteral("SET ") + mine + QStringLiteral(" queued")));
    awaitCommit(committing);
    ASSERT_FALSE(model->commitFailure()) << model->commitFailure()->message().toStdString();
    EXPECT_EQ(model->waitingFor(), std::nullopt);
    EXPECT_EQ(run(other, "HGET $1 f", {tag + QStringLiteral(":0")}), QStringList{"committed"});
    ASSERT_TRUE(awaitLoad(*model));

    // A browse waits too, and Stop ends the wait with nothing sent.
    runQuery(QStringLiteral("MULTI"));
    runQuery(QStringLiteral("SET ") + mine + QStringLiteral(" again"));
    model->reload();
    ASSERT_TRUE(waitUntil([&] { return model->waitingFor() == waiting; }, 10s));
    model->stopWaiting();
    EXPECT_EQ(model->waitingFor(), std::nullopt);
    ASSERT_TRUE(awaitLoad(*model));
    EXPECT_EQ(model->status().kind, TableBrowserModel::Status::Kind::failed);
    const StatementRunRef second = runQuery(QStringLiteral("EXEC"));
    EXPECT_EQ(second->result().rowCount, 1);

    model.reset();
    for (int i = 0; i < 3; ++i) {
        run(other, "DEL $1", {tag + QStringLiteral(":%1").arg(i)});
    }
    run(other, "DEL $1", {mine});
    session->disconnect();
}
