/*
 * Checks how the SSH settings go to JSON and back, through the named functions and through the
 * conversions nlohmann::json finds by itself, and how they compare and hash. The cases start from
 * one complete sample and change a field. An absent identity file and an empty one must stay
 * different everywhere.
 */
#include "VeltoCore/ssh/SSHTunnelConfig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velto;
using json = nlohmann::json;

namespace {

// The values follow the order in which the struct declares its fields, and each differs from that
// field's default, so a field lost on the way shows up as a difference.
SSHTunnelConfig sample() {
    return SSHTunnelConfig{"bastion.example.com", 2222, "deploy", QStringLiteral("~/.ssh/id"),
                           true};
}

} // namespace

TEST(SSHTunnelConfig, WritesEveryFieldAndLeavesAbsentKeyOut) {
    // Both sides are compared as JSON values, so spacing and key order don't matter.
    EXPECT_EQ(sample().toJSON(), json::parse(R"({"host":"bastion.example.com","port":2222,
        "user":"deploy","identityFile":"~/.ssh/id","acceptNewHostKeys":true})"));

    SSHTunnelConfig noKey = sample();
    noKey.identityFile.reset();
    const json written = noKey.toJSON();
    EXPECT_FALSE(written.contains("identityFile"));
    // Four keys are left of five: an absent key file is left out, not written as null.
    EXPECT_EQ(written.size(), 4u);
}

TEST(SSHTunnelConfig, RoundTripsThroughJSON) {
    SSHTunnelConfig emptyKey = sample();
    // Present but empty. Reading it back as absent would make the round trip unequal.
    emptyKey.identityFile = QString();
    SSHTunnelConfig noKey = sample();
    noKey.identityFile.reset();
    SSHTunnelConfig unicode{QStringLiteral("hôte"), 22, QStringLiteral("ünïcode"), std::nullopt,
                            false};
    for (const auto& config : {sample(), emptyKey, noKey, unicode}) {
        SCOPED_TRACE(config.host.toStdString());
        // Going through dumped text, not just the JSON value, also tests the encoding of the
        // non-ASCII names.
        EXPECT_EQ(SSHTunnelConfig::fromJSON(json::parse(config.toJSON().dump())), config);
        const json viaADL = config;
        EXPECT_EQ(viaADL.get<SSHTunnelConfig>(), config);
    }
}

TEST(SSHTunnelConfig, ReadsNullOrMissingIdentityFileAsAbsentAndIgnoresOtherKeys) {
    const auto config = SSHTunnelConfig::fromJSON(json::parse(
        R"({"host":"h","port":22,"user":"","identityFile":null,"acceptNewHostKeys":false,
            "extra":[1,2]})"));
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(config, (SSHTunnelConfig{"h", 22, "", std::nullopt, false}));
}

TEST(SSHTunnelConfig, RefusesMissingNullOrWronglyTypedRequiredKeys) {
    struct Row {
        const char* name;
        const char* text;
    };
    // Nothing is converted to fit: 22.5 is not cut to 22, "22" is not parsed and 1 is not taken as
    // true. 18446744073709551615 is 2^64 - 1, which a careless cast to a signed 64-bit number
    // would turn into -1. The identity file may be missing, but with a wrong type it fails like
    // the required keys.
    const Row rows[] = {
        {"not an object", R"([1])"},
        {"host missing", R"({"port":22,"user":"u","acceptNewHostKeys":true})"},
        {"host null", R"({"host":null,"port":22,"user":"u","acceptNewHostKeys":true})"},
        {"host a number", R"({"host":5,"port":22,"user":"u","acceptNewHostKeys":true})"},
        {"port missing", R"({"host":"h","user":"u","acceptNewHostKeys":true})"},
        {"port a string", R"({"host":"h","port":"22","user":"u","acceptNewHostKeys":true})"},
        {"port a fraction", R"({"host":"h","port":22.5,"user":"u","acceptNewHostKeys":true})"},
        {"port beyond 64 bits signed",
         R"({"host":"h","port":18446744073709551615,"user":"u","acceptNewHostKeys":true})"},
        {"user missing", R"({"host":"h","port":22,"acceptNewHostKeys":true})"},
        {"accept missing", R"({"host":"h","port":22,"user":"u"})"},
        {"accept a number", R"({"host":"h","port":22,"user":"u","acceptNewHostKeys":1})"},
        {"identity a number",
         R"({"host":"h","port":22,"user":"u","identityFile":7,"acceptNewHostKeys":true})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(SSHTunnelConfig::fromJSON(json::parse(row.text)), SSHTunnelConfig::ReadError);
    }
}

TEST(SSHTunnelConfig, ReadErrorsNameTheSettingsAndTheKey) {
    // The SSH reader kept its own copy of the profile's field readers; now they share one,
    // and the messages keep the plural "SSH settings".
    struct Row {
        const char* name;
        const char* text;
        const char* message;
    };
    // The port has two messages: one for a value that is no integer, and one for an integer that
    // does not fit the signed 64-bit field.
    const Row rows[] = {
        {"not an object", R"("h")", "The SSH settings aren’t a JSON object."},
        {"host missing", R"({"port":22,"user":"u","acceptNewHostKeys":true})",
         "The SSH settings have no “host” value."},
        {"port a string", R"({"host":"h","port":"22","user":"u","acceptNewHostKeys":true})",
         "The SSH settings’ “port” value isn’t an integer."},
        {"port beyond 64 bits signed",
         R"({"host":"h","port":18446744073709551615,"user":"u","acceptNewHostKeys":true})",
         "The SSH settings’ “port” value isn’t a signed 64-bit integer."},
        {"identity a number",
         R"({"host":"h","port":22,"user":"u","identityFile":7,"acceptNewHostKeys":true})",
         "The SSH settings’ “identityFile” value isn’t a string."},
        {"accept a number", R"({"host":"h","port":22,"user":"u","acceptNewHostKeys":1})",
         "The SSH settings’ “acceptNewHostKeys” value isn’t a Boolean."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            SSHTunnelConfig::fromJSON(json::parse(row.text));
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test as well.
            ADD_FAILURE() << "read without error";
        } catch (const SSHTunnelConfig::ReadError& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
}

TEST(SSHTunnelConfig, EqualityAndHashTellAbsentFromEmptyIdentityFile) {
    SSHTunnelConfig absent = sample();
    absent.identityFile.reset();
    SSHTunnelConfig empty = sample();
    // Assigning QString() makes the optional hold an empty text; only reset() makes it absent.
    empty.identityFile = QString();
    EXPECT_NE(absent, empty);
    EXPECT_NE(qHash(absent), qHash(empty));
    // Two separately built but equal values must hash alike, or a QHash would not find its keys
    // again.
    EXPECT_EQ(qHash(sample()), qHash(sample()));
    SSHTunnelConfig otherPort = sample();
    otherPort.port = 22;
    EXPECT_NE(otherPort, sample());
}
