#include "testsupport/RedisClusterSettle.h"

#include "testsupport/TestEnv.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QThread>

#include <algorithm>

namespace velto::test {

namespace {

QStringList cli(const QString& host, const QString& port, const QString& password,
                const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral("redis-cli"),
            QStringList{QStringLiteral("-h"), host, QStringLiteral("-p"), port,
                        QStringLiteral("--no-auth-warning"), QStringLiteral("-a"), password} +
                arguments);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

// Everything the seed and the nodes themselves say about the cluster is as it should be.
bool settled(const QString& host, const QString& seed, const QString& password,
             const QStringList& ports) {
    const QStringList nodes = cli(host, seed, password, {"CLUSTER", "NODES"});
    const bool connected = nodes.size() == ports.size() &&
                           std::all_of(nodes.begin(), nodes.end(), [](const QString& l) {
                               return l.contains(QStringLiteral(" connected")) &&
                                      !l.contains(u"fail") && !l.contains(u"handshake");
                           });
    if (!connected) {
        return false;
    }
    // CLUSTER SHARDS prints each node's health on the line after "health".
    const QStringList shards = cli(host, seed, password, {"CLUSTER", "SHARDS"});
    qsizetype online = 0;
    for (qsizetype i = 0; i + 1 < shards.size(); ++i) {
        online += shards[i] == u"health" && shards[i + 1] == u"online" ? 1 : 0;
    }
    if (online != ports.size() ||
        cli(host, seed, password, {"CLUSTER", "INFO"}).value(0).trimmed() !=
            QStringLiteral("cluster_state:ok")) {
        return false;
    }
    // The seed learns of a replica's full resync by gossip, a moment late: each replica is
    // asked itself whether its link is up and no sync is running.
    for (const QString& port : ports) {
        const QString replication = cli(host, port, password, {"INFO", "replication"}).join(u'\n');
        if (replication.contains(u"role:slave") &&
            (!replication.contains(u"master_link_status:up") ||
             !replication.contains(u"master_sync_in_progress:0"))) {
            return false;
        }
    }
    return true;
}

} // namespace

void waitForSettledRedisCluster() {
    const auto host = env("VELTO_TEST_REDIS_CLUSTER_HOST");
    const auto port = env("VELTO_TEST_REDIS_CLUSTER_PORT");
    const auto password = env("VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    const auto ports = env("VELTO_TEST_REDIS_CLUSTER_NODE_PORTS");
    if (!host || !port || !password || !ports) {
        return;
    }
    const QStringList nodePorts = ports->split(u',', Qt::SkipEmptyParts);
    QElapsedTimer clock;
    clock.start();
    // Settled twice, a gossip round apart: a state seen once may be the seed's stale view.
    int settledChecks = 0;
    while (clock.elapsed() < 60000) {
        settledChecks = settled(*host, *port, *password, nodePorts) ? settledChecks + 1 : 0;
        if (settledChecks == 2) {
            return;
        }
        QThread::msleep(settledChecks == 1 ? 1000 : 100);
    }
    qWarning("The test cluster did not settle within 60 s: %s",
             qPrintable(cli(*host, *port, *password, {"CLUSTER", "NODES"}).join(u'\n')));
}

} // namespace velto::test
