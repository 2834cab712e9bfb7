#include "VeltoCore/ssh/SSHTunnelConfig.h"

#include <nlohmann/json.hpp>

namespace velto {

namespace {

using json = nlohmann::json;

const json& requiredMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw SSHTunnelConfig::ReadError(std::string("The SSH settings have no “") + key +
                                         "” value.");
    }
    return *it;
}

[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw SSHTunnelConfig::ReadError(std::string("The SSH settings’ “") + key + "” value isn’t " +
                                     expected + ".");
}

QString readText(const json& object, const char* key) {
    const json& value = requiredMember(object, key);
    if (!value.is_string()) {
        wrongType(key, "a string");
    }
    return QString::fromStdString(value.get_ref<const std::string&>());
}

} // namespace

json SSHTunnelConfig::toJSON() const {
    json object = json::object();
    object["host"] = host.toStdString();
    object["port"] = port;
    object["user"] = user.toStdString();
    if (identityFile) {
        object["identityFile"] = identityFile->toStdString();
    }
    object["acceptNewHostKeys"] = acceptNewHostKeys;
    return object;
}

SSHTunnelConfig SSHTunnelConfig::fromJSON(const json& object) {
    if (!object.is_object()) {
        throw ReadError("The SSH settings aren’t a JSON object.");
    }
    SSHTunnelConfig config;
    config.host = readText(object, "host");

    const json& port = requiredMember(object, "port");
    // An unsigned value above the signed 64-bit range is not a port we can hold.
    if (port.is_number_unsigned()) {
        if (port.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            wrongType("port", "a signed 64-bit integer");
        }
        config.port = static_cast<std::int64_t>(port.get<std::uint64_t>());
    } else if (port.is_number_integer()) {
        config.port = port.get<std::int64_t>();
    } else {
        wrongType("port", "an integer");
    }

    config.user = readText(object, "user");

    if (auto it = object.find("identityFile"); it != object.end() && !it->is_null()) {
        if (!it->is_string()) {
            wrongType("identityFile", "a string");
        }
        config.identityFile = QString::fromStdString(it->get_ref<const std::string&>());
    }

    const json& accept = requiredMember(object, "acceptNewHostKeys");
    if (!accept.is_boolean()) {
        wrongType("acceptNewHostKeys", "a Boolean");
    }
    config.acceptNewHostKeys = accept.get<bool>();
    return config;
}

size_t qHash(const SSHTunnelConfig& config, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, config.host);
    seed = combine(seed, config.port);
    seed = combine(seed, config.user);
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
    config = SSHTunnelConfig::fromJSON(object);
}

} // namespace velto
