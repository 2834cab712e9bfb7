// Seed lists from a real DNS server: dnsmasq on loopback (scripts/servers/dnsmasq.sh)
// answers SRV and TXT records for the zone velto.test. The connection through an SRV
// name reaches the scripted OP_MSG peer through a tunnel address, since the SRV targets
// are names that resolve nowhere.

#include "MongoClient/connection/MongoConnection.h"
#include "MongoClient/dns/CAresResolver.h"

#include "MongoPeer.h"
#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Turns the expected exception into a value, so that a row can compare both kind and message. If
// the lookup succeeds, the failure is recorded without stopping the test, and the caller goes on
// with a default PGError.
PGError seedsError(MongoDNS::Resolver& resolver, const QString& name) {
    try {
        MongoDNS::seeds(resolver, name, 3s);
    } catch (const PGError& error) {
        return error;
    }
    ADD_FAILURE() << "no error for " << name.toStdString();
    return PGError();
}

} // namespace

TEST(MongoSeedListLive, SeedsComeFromSRVRecordsInsideTheParentDomain) {
    VELTO_REQUIRE_ENV(server, "VELTO_TEST_DNS_SERVER");
    CAresResolver resolver(server);
    std::vector<MongoDNS::Seed> seeds = MongoDNS::seeds(resolver, "cluster0.velto.test", 3s);
    // DNS gives no fixed order for SRV answers, so the seeds are sorted before the vectors are
    // compared. The two ports differ, which makes the sorted order unique.
    std::sort(seeds.begin(), seeds.end(),
              [](const MongoDNS::Seed& a, const MongoDNS::Seed& b) { return a.port < b.port; });
    EXPECT_EQ(seeds, (std::vector<MongoDNS::Seed>{{"shard-00.cluster0.velto.test", 27017},
                                                  {"shard-01.cluster0.velto.test", 27018}}));
    // The domain check ignores case (dnsmasq answers targets in lower case, so the
    // capitals are on the name asked for).
    EXPECT_EQ(MongoDNS::seeds(resolver, "CAPS.Velto.Test", 3s),
              (std::vector<MongoDNS::Seed>{{"shard-00.caps.velto.test", 27019}}));
}

TEST(MongoSeedListLive, FailuresNameTheRecord) {
    VELTO_REQUIRE_ENV(server, "VELTO_TEST_DNS_SERVER");
    CAresResolver resolver(server);
    struct Row {
        const char* name;
        const char* srvName;
        const char* message;
    } rows[] = {
        {"a target outside the domain", "outside.velto.test",
         "The SRV record for outside.velto.test points outside its domain (db.example.org)"},
        {"no record", "missing.velto.test",
         "Couldn’t find _mongodb._tcp.missing.velto.test in DNS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both failures surface from the seed lookup itself, before any connection is tried. The
        // missing record is reported under the full name that was queried, with its _mongodb._tcp
        // prefix, while the stray target is reported with the name asked for and the target.
        const PGError error = seedsError(resolver, row.srvName);
        EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(error.message, row.message);
    }
}

TEST(MongoSeedListLive, TXTOptionsArePercentDecoded) {
    VELTO_REQUIRE_ENV(server, "VELTO_TEST_DNS_SERVER");
    CAresResolver resolver(server);
    const QMap<QString, QString> options =
        MongoDNS::txtOptions(resolver, "cluster0.velto.test", 3s);
    EXPECT_EQ(options, (QMap<QString, QString>{{"authSource", "admin"}, {"replicaSet", "a b"}}));
    // TXT options are optional: a name without the record yields an empty map, whereas the same
    // name makes the SRV lookup throw.
    EXPECT_TRUE(MongoDNS::txtOptions(resolver, "missing.velto.test", 3s).isEmpty());
}

TEST(MongoSeedListLive, ConnectionTakesItsSeedsAndOptionsFromDNS) {
    VELTO_REQUIRE_ENV(server, "VELTO_TEST_DNS_SERVER");
    MongoPeer peer({{"users", QJsonObject{{"alice", "secret"}}}});
    // The host list holds a placeholder that must not be used. With an SRV name set, the seeds
    // come from DNS, and the check on reached() below would fail if ignored.example had been kept.
    MongoConfig config = MongoConfig::make(
        {MongoHost{"ignored.example", 1}}, QString("cluster0.velto.test"), QString("alice"),
        QString("secret"), std::nullopt, "app", WireTLSMode::disabled);
    config.tunnelAddress = peer.host();
    config.connectTimeout = 3s;
    auto c = wait(MongoConnection::connect(config, "test", std::make_shared<CAresResolver>(server)),
                  30s, "connect");
    // reached() gives the seed's own name and port, not the tunnel address that carried the
    // traffic. Either seed will do, as their order isn't fixed.
    const MongoHost reached = c->reached();
    EXPECT_TRUE(reached == (MongoHost{"shard-00.cluster0.velto.test", 27017}) ||
                reached == (MongoHost{"shard-01.cluster0.velto.test", 27018}))
        << reached.description().toStdString();
    EXPECT_EQ(c->config().authSource, "admin");
    EXPECT_EQ(c->config().replicaSet, "a b");
    // Looks at what the peer received, so it shows that the TXT record's authSource was applied
    // before sign-in began, and not merely stored in the config afterwards.
    EXPECT_EQ(peer.commands("saslStart").value(0)["db"].toString(), "admin");
    waitVoid(c->close());

    // A user's own settings win over the TXT record's.
    config.authSource = "app";
    config.replicaSet = "mine";
    auto own =
        wait(MongoConnection::connect(config, "test", std::make_shared<CAresResolver>(server)), 30s,
             "connect");
    EXPECT_EQ(own->config().authSource, "app");
    EXPECT_EQ(own->config().replicaSet, "mine");
    waitVoid(own->close());

    // The domain check also holds when the lookup runs inside connect, and its message arrives
    // unchanged.
    config.srvName = "outside.velto.test";
    try {
        wait(MongoConnection::connect(config, "test", std::make_shared<CAresResolver>(server)), 30s,
             "connect");
        ADD_FAILURE() << "connected through a record outside its domain";
    } catch (const PGError& error) {
        EXPECT_EQ(error.message, "The SRV record for outside.velto.test points outside its "
                                 "domain (db.example.org)");
    }
}
