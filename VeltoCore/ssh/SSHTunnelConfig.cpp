/*
 * Carries SSH settings to and from JSON and hashes them for Qt containers. to_json() and
 * from_json() are the hooks nlohmann::json finds by itself, and they pass straight to toJSON() and
 * fromJSON(). The key names stand separately in the writer, the reader and jsonKeys(), so a new
 * field has to be added to each, and to the hash if it counts in equality.
 */
#include "VeltoCore/ssh/SSHTunnelConfig.h"

#include "VeltoCore/jsonfields/JSONFields.h"

#include <nlohmann/json.hpp>

namespace velto {

using json = nlohmann::json;

namespace {

constexpr detail::JSONSubject kWhat{"SSH settings", true};

} // namespace

json SSHTunnelConfig::toJSON() const {
    json object = json::object();
    object["host"] = host.toStdString();
    object["port"] = port;
    object["user"] = user.toStdString();
    // No identity file means no key at all rather than a null; an empty path is still written, so
    // the two stay distinct.
    if (identityFile) {
        object["identityFile"] = identityFile->toStdString();
    }
    object["acceptNewHostKeys"] = acceptNewHostKeys;
    return object;
}

const std::vector<std::string>& SSHTunnelConfig::jsonKeys() {
    static const std::vector<std::string> keys{"host", "port", "user", "identityFile",
                                               "acceptNewHostKeys"};
    return keys;
}

SSHTunnelConfig SSHTunnelConfig::fromJSON(const json& object) {
    using namespace detail;
    requireObject(object, kWhat);
    SSHTunnelConfig config;
    config.host = readText(requiredMember(object, kWhat, "host"), kWhat, "host");
    config.port = readInt64(requiredMember(object, kWhat, "port"), kWhat, "port");
    config.user = readText(requiredMember(object, kWhat, "user"), kWhat, "user");
    // The one optional key: when member() finds nothing, the field stays unset.
    if (const json* identity = member(object, "identityFile")) {
        config.identityFile = readText(*identity, kWhat, "identityFile");
    }
    config.acceptNewHostKeys =
        readBool(requiredMember(object, kWhat, "acceptNewHostKeys"), kWhat, "acceptNewHostKeys");
    return config;
}

size_t qHash(const SSHTunnelConfig& config, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, config.host);
    seed = combine(seed, config.port);
    seed = combine(seed, config.user);
    // The 1 or 0 mixed in first marks whether a path is present, so an unset path and an empty one
    // feed different values into the hash.
    if (config.identityFile) {
        seed = combine(seed, 1);
        seed = combine(seed, *config.identityFile);
    } else {
        seed = combine(seed, 0);
    }
    seed = combine(seed, config.acceptNewHostKeys);
    return seed;
}

void to_json(json& object, const SSHTunnelConfig& config) {
    object = config.toJSON();
}

void from_json(const json& object, SSHTunnelConfig& config) {
    // fromJSON() builds a separate object first, so if it throws, config keeps its former values.
    config = SSHTunnelConfig::fromJSON(object);
}

} // namespace velto
