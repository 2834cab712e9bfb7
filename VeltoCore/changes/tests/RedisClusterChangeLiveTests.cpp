// Redis key edits on the local cluster.

#include "VeltoCore/changes/tests/RedisChangeLiveSupport.h"

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

TEST(RedisChangesLive, Cluster) {
    VELTO_REQUIRE_ENV(host, "VELTO_TEST_REDIS_CLUSTER_HOST");
    VELTO_REQUIRE_ENV(port, "VELTO_TEST_REDIS_CLUSTER_PORT");
    VELTO_REQUIRE_ENV(password, "VELTO_TEST_REDIS_CLUSTER_PASSWORD");
    RedisConfig config;
    config.host = host;
    config.port = port.toInt();
    config.password = password;
    config.connectTimeout = 10000ms;
    // Two connections are opened to the same cluster. The braces make the unique name a Redis hash
    // tag, so keys carrying it hash to one slot and a multi-key command on them is not refused.
    Server s{open(config), open(config), u'{' + uniqueName(QStringLiteral("edits")) + u'}'};
    exercise(s);
}
