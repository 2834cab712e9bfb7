#pragma once

// The test cluster after a test stopped and started nodes again.

namespace velto::test {

/// Waits (up to 60 s) until the test cluster's seed sees every node connected and online and
/// the cluster serving, and each replica says it has caught up with its primary, twice a
/// second apart; warns when it gives up. A node started again takes a while to be met and
/// synced; a test reading the shards before then sees one short. Does nothing without the
/// VELTO_TEST_REDIS_CLUSTER_* variables.
void waitForSettledRedisCluster();

} // namespace velto::test
