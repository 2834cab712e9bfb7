#pragma once

// Seed lists from DNS: the SRV records of "_mongodb._tcp." + name give the hosts, the
// TXT record of the name gives options. The lookups go through a Resolver so that tests
// hand in fixture answers; CAresResolver asks a real DNS server (any address and port).
// Every call blocks the calling thread for at most its time limit.

#include "ClientCore/PGError.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace velto::MongoDNS {

constexpr uint16_t typeSRV = 33;
constexpr uint16_t typeTXT = 16;

struct Seed {
    QString host; ///< As in the SRV target, without the trailing dot.
    int port = 0;
    bool operator==(const Seed&) const = default;
};

/// What one DNS query gave: the record data of each answer (names inside it written
/// out uncompressed), or why there is none.
struct Answer {
    enum class Status { answered, noAnswer, timedOut, failed, startFailed };
    Status status = Status::noAnswer;
    std::vector<QByteArray> records;
    int code = 0; ///< The resolver's error code for failed and startFailed.
};

class Resolver {
public:
    virtual ~Resolver() = default;
    /// One query of class IN; blocks for at most `timeout`.
    virtual Answer query(const QString& name, uint16_t type, std::chrono::milliseconds timeout) = 0;
};

/// The record data of all answers. Throws connectionFailed "Couldn’t look up <name> (DNS
/// error <code>)" when the query could not start or the resolver failed, and for SRV
/// "Couldn’t find <name> in DNS" when nothing came; other types give an empty list.
std::vector<QByteArray> query(Resolver& resolver, const QString& name, uint16_t type,
                              std::chrono::milliseconds timeout);

/// One SRV record's port and target; nothing for a record under 7 bytes, a compressed or
/// extended label, or a name that runs past the record.
std::optional<Seed> parseSRV(const QByteArray& record);
/// The seeds of srvName in answer order. Every target must lie inside srvName's parent
/// domain ("The SRV record for <srvName> points outside its domain (<host>)"); when no
/// record is usable: "No MongoDB hosts are listed for <srvName>".
std::vector<Seed> seeds(Resolver& resolver, const QString& srvName,
                        std::chrono::milliseconds timeout);

/// The concatenated character strings of one TXT record (a string cut off by the
/// record's end stops the text there).
QString txtText(const QByteArray& record);
/// Adds the "name=value&…" options of one TXT text to `options` (values percent-decoded).
void addTXTOptions(const QString& text, QMap<QString, QString>& options);
/// The TXT options of srvName; never fails (a failed lookup gives no options).
QMap<QString, QString> txtOptions(Resolver& resolver, const QString& srvName,
                                  std::chrono::milliseconds timeout);

} // namespace velto::MongoDNS
