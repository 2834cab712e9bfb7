#pragma once

// The system's DNS through c-ares, optionally at one given server (a local test server on
// another port). Answers are cut out of the reply message with every name in the record
// data written out uncompressed, as the record data of DNS-SD arrives.

#include "MongoClient/dns/MongoDNS.h"

#include <optional>

namespace velto {

class CAresResolver : public MongoDNS::Resolver {
public:
    /// `server`: "address:port" of the one server to ask; absent: the system's resolvers.
    explicit CAresResolver(std::optional<QString> server = std::nullopt);
    MongoDNS::Answer query(const QString& name, uint16_t type,
                           std::chrono::milliseconds timeout) override;

    /// The answers of `type` in one reply message; nothing when it does not parse.
    static std::optional<std::vector<QByteArray>> answerRecords(const QByteArray& message,
                                                                uint16_t type);

private:
    std::optional<QString> m_server;
};

} // namespace velto
