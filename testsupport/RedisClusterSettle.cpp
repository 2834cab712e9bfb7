#include "testsupport/RedisClusterSettle.h"

#include "testsupport/TestEnv.h"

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

} // namespace

void waitForSettledRedisCluster() {
    const auto host = env("VELTO_TEST_REDIS_CLUSTER_HOST");
    const auto port = env("VELTO_TEST_REDIS_CLUSTER_PORT");
    const auto password = env("VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    const auto ports = env("VELTO_TEST_REDIS_CLUSTER_NODE_PORTS");
    if (!host || !port || !password || !ports) {
        return;
    }
    const qsizetype count = ports->split(u',', Qt::SkipEmptyParts).size();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
        const QStringList nodes = cli(*host, *port, *password, {"CLUSTER", "NODES"});
        const bool connected =
            nodes.size() == count && std::all_of(nodes.begin(), nodes.end(), [](const QString& l) {
                return l.contains(QStringLiteral(" connected")) && !l.contains(u"fail") &&
                       !l.contains(u"handshake");
            });
        // CLUSTER SHARDS prints each node's health on the line after "health".
        const QStringList shards = cli(*host, *port, *password, {"CLUSTER", "SHARDS"});
        qsizetype online = 0;
        for (qsizetype i = 0; i + 1 < shards.size(); ++i) {
            online += shards[i] == u"health" && shards[i + 1] == u"online" ? 1 : 0;
        }
        if (connected && online == count &&
            cli(*host, *port, *password, {"CLUSTER", "INFO"}).value(0).trimmed() ==
                QStringLiteral("cluster_state:ok")) {
            return;
        }
        QThread::msleep(100);
    }
}

} // namespace velto::test
