// The Redis monitor from recorded replies: client lines, states and order, unanswered
// nodes, the kill and unblock statements, and the cluster node table.

#include "VeltoCore/monitor/RedisMonitor.h"
#include "VeltoCore/monitor/tests/RecordedRunner.h"

#include "RedisClient/RedisSessionConnection.h"
#include "VeltoCore/catalog/tests/ResultBuilder.h"
#include "testsupport/RunTask.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Feeds recorded Redis replies to RedisMonitor and checks the rows, texts and errors it makes of
// them. Some tests call its static parsers directly with literal text. Others run sessions() or
// clusterNodes() to completion with runTask over a RecordedRunner, whose recorded answers stand in
// for a server and whose list of statements shows what was sent. Each test builds its own runner
// and replies, so no state passes between tests.
QString s(const char* text) {
    return QString::fromUtf8(text);
}

// Builds a reply with named columns, for the statements whose rows are read by column name. Each
// row must give its cells in the order of the names.
PGStatementResult named(const QStringList& names, const QList<QList<Cell>>& rows) {
    QList<PGColumn> columns;
    for (const QString& name : names) {
        columns.append(PGColumn{name, 25, -1, 0, std::nullopt});
    }
    QList<PGResultRef> chunks;
    // With no rows the result keeps its columns but has no chunk, which is how a reply of zero
    // rows is made below.
    if (!rows.isEmpty()) {
        chunks.append(PGResult::fromRows(columns, rows));
    }
    return PGStatementResult(columns, chunks, std::nullopt);
}

} // namespace

TEST(RedisMonitor, RawClientLines) {
    // The text mixes a CRLF ending, a LF ending, a blank line and a last line without a line
    // break. The blank line is dropped, while "nothing" still counts as a client although it holds
    // no key=value pair, hence three lines.
    const QList<RedisMonitor::ClientLine> lines = RedisMonitor::clientFields(
        cell(s("id=7 addr=127.0.0.1:5000 name= flags=N db=2 cmd=get user=app x\r\n"
               "id=99999999999 flags=b cmd=blpop idle=12 addr=a=b\n\nnothing")));
    ASSERT_EQ(lines.size(), 3);
    const BackendActivity first = RedisMonitor::backendActivity(lines[0]);
    EXPECT_EQ(first.pid, 7);
    EXPECT_EQ(first.client, s("127.0.0.1:5000"));
    EXPECT_EQ(first.application, s(""));
    EXPECT_EQ(first.database, s("db2"));
    EXPECT_EQ(first.user, s("app"));
    EXPECT_EQ(first.state, s("idle"));
    EXPECT_EQ(first.query, s("get"));
    EXPECT_TRUE(first.node.isEmpty());
    EXPECT_EQ(first.backendType, s("client backend"));
    const BackendActivity blocked = RedisMonitor::backendActivity(lines[1]);
    // The id 99999999999 does not fit 32 bits and is clamped to the largest int instead of
    // wrapping to some other client's number.
    EXPECT_EQ(blocked.pid, 2147483647);
    EXPECT_EQ(blocked.state, s("active"));
    EXPECT_EQ(blocked.waitEvent, s("blocked in blpop"));
    // For a blocked client the idle seconds are how long the blocking command has been waiting, so
    // they become the query's duration.
    EXPECT_EQ(blocked.queryDuration, 12);
    // Only the first equals sign splits a field, so the value of addr=a=b keeps the second one.
    EXPECT_EQ(blocked.client, s("a=b"));
    // A line without user or db falls back to the default user and database 0.
    EXPECT_EQ(blocked.user, s("default"));
    EXPECT_EQ(blocked.database, s("db0"));
    const BackendActivity empty = RedisMonitor::backendActivity(lines[2]);
    EXPECT_EQ(empty.pid, 0);
    EXPECT_TRUE(empty.query.isEmpty());
}

TEST(RedisMonitor, StatesAndKinds) {
    // No row has a usable id or command: they are absent, or "x7" and "NULL" in the last row. That
    // lets the loop check pid 0 and an empty query for all of them.
    const struct {
        const char* name;
        RedisMonitor::ClientLine line;
        const char* state;
        const char* type;
        // An empty optional means that the duration must be absent, which is not the same as zero.
        // In "blocked in multi" idle=3 gives the query's duration and age=90 the transaction's,
        // and being blocked wins over the open transaction for the state.
        std::optional<double> query, transaction;
    } rows[] = {
        {"multi",
         {{s("flags"), s("x")}, {s("age"), s("90")}},
         "idle in transaction",
         "client backend",
         std::nullopt,
         90},
        {"blocked in multi",
         {{s("flags"), s("bx")}, {s("age"), s("90")}, {s("idle"), s("3")}},
         "active",
         "client backend",
         3,
         90},
        {"replica link", {{s("flags"), s("S")}}, "idle", "replica", std::nullopt, std::nullopt},
        {"primary link", {{s("flags"), s("M")}}, "idle", "replica", std::nullopt, std::nullopt},
        {"not a number",
         {{s("id"), s("x7")}, {s("cmd"), s("NULL")}},
         "idle",
         "client backend",
         std::nullopt,
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const BackendActivity b = RedisMonitor::backendActivity(row.line);
        EXPECT_EQ(b.state, s(row.state));
        EXPECT_EQ(b.backendType, s(row.type));
        EXPECT_EQ(b.queryDuration, row.query);
        EXPECT_EQ(b.transactionDuration, row.transaction);
        EXPECT_EQ(b.pid, 0);
        EXPECT_TRUE(b.query.isEmpty());
    }
}

TEST(RedisMonitor, ClusterRowsUnansweredAndOrder) {
    RecordedRunner run;
    // The rows arrive out of order on purpose, and the last one carries only a node and its error.
    run.answer(s("#velto-nodes"),
               named({s("node"), s("id"), s("flags"), s("cmd"), s("error")},
                     {{s("10.0.0.6:7002"), s("5"), s("N"), s("get"), null},
                      {s("10.0.0.5:7001"), s("9"), s("N"), s("get"), null},
                      {s("10.0.0.6:7002"), s("3"), s("b"), s("blpop"), null},
                      {s("10.0.0.5:7001"), s("4"), s("N"), s("get"), null},
                      {s("10.0.0.7:7003"), null, null, null, s("LOADING Redis is loading")}}));
    ServerMonitor::Access access;
    const ServerMonitor::Sessions read =
        runTask(RedisMonitor(true, true).sessions(access, run.runner()));
    const QList<BackendActivity>& rows = read.rows;
    // Five rows came in: the one with an error becomes an entry of unanswered, not a session.
    ASSERT_EQ(rows.size(), 4);
    // Blocked clients come before everything else, then rows go by node address and then by client
    // id. So #3 leads although its node sorts last, and #4 precedes #9 on 10.0.0.5.
    EXPECT_EQ(rows[0].id(), s("10.0.0.6:7002#3")) << "the blocked client first";
    EXPECT_EQ(rows[1].id(), s("10.0.0.5:7001#4"));
    EXPECT_EQ(rows[2].id(), s("10.0.0.5:7001#9"));
    EXPECT_EQ(rows[3].id(), s("10.0.0.6:7002#5"));
    EXPECT_EQ(read.unanswered,
              (QMap<QString, QString>{{s("10.0.0.7:7003"), s("LOADING Redis is loading")}}));
    // The statement for all nodes travels as text, so it is parsed back to check its parts.
    // Listing clients is not marked as ending anything, unlike the unblock statement further down.
    const std::optional<RedisNodeStatement> sent = RedisNodeStatement::fromText(run.ran->at(0));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->command, s("CLIENT LIST"));
    EXPECT_TRUE(sent->replicas);
    EXPECT_FALSE(sent->ending);
}

TEST(RedisMonitor, EveryNodeFailing) {
    RecordedRunner run;
    // No row is a client, so the call throws instead of returning an empty list. The node named is
    // the first by address, not the first to arrive.
    run.answer(s("#velto-nodes"), named({s("node"), s("error")},
                                        {{s("10.0.0.9:7000"), s("NOAUTH Authentication required.")},
                                         {s("10.0.0.5:7001"), s("  LOADING Redis is loading")}}));
    const RedisMonitor cluster(true, true);
    ServerMonitor::Access access;
    try {
        runTask(cluster.sessions(access, run.runner()));
        ADD_FAILURE() << "no error";
    } catch (const PGError& error) {
        // The error's leading word moves to sqlState and the message keeps the rest. The spaces
        // before LOADING do not hinder this.
        EXPECT_EQ(
            error.message,
            s("No node of the cluster answered CLIENT LIST (10.0.0.5:7001: Redis is loading)."));
        EXPECT_EQ(error.sqlState, s("LOADING"));
        EXPECT_EQ(error.kind, PGError::Kind::server);
    }
    // This text starts with no Redis error code, so it stays whole in the message and sqlState is
    // empty.
    const PGError plain =
        RedisMonitor::noAnswerError({{s("a:1"), s("connection refused")}}, s("INFO"));
    EXPECT_EQ(plain.message, s("No node of the cluster answered INFO (a:1: connection refused)."));
    EXPECT_EQ(plain.sqlState, s(""));

    RecordedRunner none;
    // No rows and no errors is a valid empty answer and must not throw.
    none.answer(s("#velto-nodes"), named({s("node"), s("id")}, {}));
    EXPECT_TRUE(runTask(cluster.sessions(access, none.runner())).rows.isEmpty());
    RecordedRunner standalone;
    standalone.answer(s("CLIENT LIST"), cell(s("")));
    EXPECT_TRUE(
        runTask(RedisMonitor(false, true).sessions(access, standalone.runner())).rows.isEmpty());
    // Outside a cluster the plain command is sent, without the wrapping for nodes.
    EXPECT_EQ(standalone.ran->at(0), s("CLIENT LIST"));
}

TEST(RedisMonitor, KillAndUnblockStatements) {
    // The second argument chooses between UNBLOCK, which ends only the blocking call, and KILL,
    // which closes the connection.
    const auto unblock =
        RedisNodeStatement::fromText(RedisMonitor::killStatement(42, true, s("10.0.0.5:7001")));
    ASSERT_TRUE(unblock);
    EXPECT_EQ(unblock->node, s("10.0.0.5:7001"));
    EXPECT_EQ(unblock->command, s("CLIENT UNBLOCK 42 ERROR"));
    EXPECT_TRUE(unblock->ending);
    EXPECT_TRUE(unblock->replicas);
    const auto kill = RedisNodeStatement::fromText(RedisMonitor::killStatement(42, false, s("")));
    ASSERT_TRUE(kill);
    // An empty node name must come back as no node, not as a node with an empty address.
    EXPECT_EQ(kill->node, std::nullopt);
    EXPECT_EQ(kill->command, s("CLIENT KILL ID 42"));
}

TEST(RedisNodes, ListedNodeLines) {
    // Seven fields are one too few: a line needs everything up to the link state, while slots
    // after it are optional.
    EXPECT_FALSE(RedisMonitor::ListedNode::fromLine(s("a b c d e f g")));
    const auto bare = RedisMonitor::ListedNode::fromLine(
        s("id1 127.0.0.1:7001@17001,host myself,master - 0 0 1 connected"));
    ASSERT_TRUE(bare);
    // The address ends at the @, so the bus port and the host name after it are cut off.
    EXPECT_EQ(bare->address, s("127.0.0.1:7001"));
    EXPECT_EQ(bare->primaryID, std::nullopt);
    EXPECT_TRUE(bare->slotRanges.isEmpty());
    EXPECT_EQ(bare->linkText(), s("connected"));
    const auto slotted = RedisMonitor::ListedNode::fromLine(
        s("id2 h:1@2 master,fail? - 0 0 1 disconnected 0-5460 5461 [5462->-id3] 10-5"));
    ASSERT_TRUE(slotted);
    EXPECT_EQ(slotted->linkText(), s("failing"));
    RedisNodeActivity row(s("h:1"));
    row.slotRanges = slotted->slotRanges;
    // 0-5460 holds 5461 slots and 5461 adds one, making 5462. The bracketed slot in migration and
    // the reversed range 10-5 count for nothing.
    EXPECT_EQ(row.slotCount(), 5462);
    EXPECT_EQ(row.slotsText(), s("0-5460, 5461"));
    // The fail flag outranks the link state, so a node listed as connected still reads as failed.
    EXPECT_EQ(
        RedisMonitor::ListedNode::fromLine(s("id h:1 master,fail - 0 0 1 connected"))->linkText(),
        s("failed"));
    EXPECT_EQ(RedisMonitor::keyCount(s("keys=12,expires=0,avg_ttl=0")), 12);
    EXPECT_EQ(RedisMonitor::keyCount(s("expires=0")), std::nullopt);
    // A key count without digits is unknown, not zero.
    EXPECT_EQ(RedisMonitor::keyCount(s("keys=")), std::nullopt);
}

TEST(RedisNodes, BuildOrdersPrimariesWithTheirReplicas) {
    // h:5 and h:7 are left out here, so the node table lists nodes that were not known when INFO
    // was asked.
    const QMap<QString, QString> known{{s("h:1"), s("A")},
                                       {s("h:2"), s("B")},
                                       {s("h:3"), s("C")},
                                       {s("h:4"), s("D")},
                                       {s("h:6"), s("F")}};
    const PGStatementResult nodes = cell(s("A h:1@1 master - 0 0 1 connected 10923-16383\n"
                                           "B h:2@1 myself,master - 0 0 1 connected 0-5460\n"
                                           "C h:3@1 master - 0 0 1 connected 5461-10922\n"
                                           "D h:4@1 slave B 0 0 1 connected\n"
                                           "E h:5@1 slave A 0 0 1 connected\n"
                                           "F h:6@1 slave Z 0 0 1 connected\n"
                                           "G h:7@1 noaddr,master - 0 0 1 disconnected"));
    const PGStatementResult info = named({s("node"), s("field"), s("value"), s("error")},
                                         {{s("h:1"), s("used_memory"), s("1024"), null},
                                          {s("h:1"), s("db0"), s("keys=5,expires=0"), null},
                                          {s("h:2"), s("used_memory"), s(""), null},
                                          {s("h:3"), null, null, s("ERR no")},
                                          {s("h:4"), s("connected_clients"), s("+3"), null},
                                          {s("h:6"), s("role"), s("slave"), null}});
    const QList<RedisNodeActivity> rows = RedisMonitor::buildNodeActivity(known, info, nodes);
    QStringList order;
    for (const RedisNodeActivity& r : rows) {
        order << r.address;
    }
    // Primaries go by their first slot: h:2 at 0, h:3 at 5461, h:1 at 10923. Each is followed by
    // its replicas, h:6 comes last because its primary Z is not listed, and h:7 is dropped for its
    // noaddr flag.
    EXPECT_EQ(order, (QStringList{s("h:2"), s("h:4"), s("h:3"), s("h:1"), s("h:5"), s("h:6")}));
    EXPECT_TRUE(rows[0].isReached);
    EXPECT_EQ(rows[0].memory, std::nullopt) << "an empty used_memory";
    // A node that answered without db0 has zero keys, whereas h:3, which did not answer, has an
    // unknown count.
    EXPECT_EQ(rows[0].keys, 0) << "INFO without db0";
    EXPECT_EQ(rows[1].primary, s("h:2"));
    EXPECT_EQ(rows[1].clients, 3);
    // The failed INFO overrides the "connected" of the node table, but the slots still come from
    // that table.
    EXPECT_EQ(rows[2].link, s("no answer"));
    EXPECT_EQ(rows[2].problem, s("ERR no"));
    EXPECT_EQ(rows[2].keys, std::nullopt);
    EXPECT_EQ(rows[2].slotsText(), s("5461-10922"));
    EXPECT_EQ(rows[3].keys, 5);
    EXPECT_EQ(rows[4].problem, s("Not asked: Velto didn’t know of this node yet, or the cluster "
                                 "says it has failed."));
    EXPECT_EQ(rows[4].primary, s("h:1"));
    EXPECT_EQ(rows[5].primary, std::nullopt) << "its primary is not listed";
}

TEST(RedisNodes, WithoutTheNodeTable) {
    // With no node table, role and primary must come from INFO itself: "slave" is shown as
    // replica, and master_host and master_port join to h:1.
    const PGStatementResult info =
        named({s("node"), s("field"), s("value")}, {{s("h:2"), s("role"), s("slave")},
                                                    {s("h:2"), s("master_host"), s("h")},
                                                    {s("h:2"), s("master_port"), s("1")}});
    const QList<RedisNodeActivity> rows =
        RedisMonitor::buildNodeActivity({{s("h:2"), s("B")}}, info, std::nullopt);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].role, s("replica"));
    EXPECT_EQ(rows[0].primary, s("h:1"));
    // Tells unknown slots apart from a node that holds none.
    EXPECT_FALSE(rows[0].slotsKnown);
    EXPECT_EQ(rows[0].nodeID, s("B"));
    try {
        // Both nodes fail, so this throws too, naming a:1 although b:2 was recorded first.
        RedisMonitor::buildNodeActivity(
            {}, named({s("node"), s("error")}, {{s("b:2"), s("ERR x")}, {s("a:1"), s("ERR y")}}),
            std::nullopt);
        ADD_FAILURE() << "no error";
    } catch (const PGError& error) {
        EXPECT_EQ(error.message, s("No node of the cluster answered INFO (a:1: y)."));
    }
    RecordedRunner run;
    run.answer(s("CLUSTER NODES"), cell(s("B h:2@1 myself,master - 0 0 1 connected 0-16383")));
    run.answer(s("#velto-nodes"),
               named({s("node"), s("field"), s("value")}, {{s("h:2"), s("used_memory"), s("7")}}));
    const QList<RedisNodeActivity> live =
        runTask(RedisMonitor(true, false).clusterNodes({{s("h:2"), s("B")}}, run.runner()));
    ASSERT_EQ(live.size(), 1);
    EXPECT_EQ(live[0].memory, 7);
    // All sent statements are joined before the search, so the check does not depend on which was
    // sent first.
    EXPECT_TRUE(run.ran->join(s("|")).contains(s("\"INFO\"")));
}
