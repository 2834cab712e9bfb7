#pragma once

// OP_MSG framing without I/O: the request bytes of one command, the checks on a reply
// header, the body of a reply, and the error of a reply whose ok is not true. The
// connection does the two reads (header, then rest) and hands the bytes here.
//
// Hazard: the reply length is the peer's. replyRestLength refuses anything past
// kMaxMessageBytes before the caller allocates for it.

#include "ClientCore/PGError.h"
#include "MongoClient/bson/BSONValue.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace velto::MongoWire {

constexpr int32_t opMsg = 2013;
constexpr int headerBytes = 16;
/// The server's largest message (maxMessageSizeBytes); a longer reply is a broken peer.
constexpr int32_t kMaxMessageBytes = 48'000'000;

/// The command with "$db" set to `database` (an existing "$db" keeps its place).
BSONDocument withDatabase(BSONDocument command, const QString& database);

/// The request id after `counter`, wrapping from the largest 32-bit value to the smallest.
int32_t nextRequestID(int32_t counter);

/// One OP_MSG message: header, flagBits 0, one kind-0 section holding `body`, built in
/// one array of its exact size. Throws BSONError when the body cannot be encoded.
QByteArray encodeRequest(const BSONDocument& body, int32_t requestID);

/// The number of bytes that follow a 16-byte reply header. Throws connectionLost
/// "The server sent something unexpected" for a length below 21 or another opCode, and
/// "The server’s reply is larger than 48 MB" past kMaxMessageBytes.
int32_t replyRestLength(const QByteArray& header);

/// The body document of the bytes after the header (flagBits, then sections; the last
/// kind-0 section wins, others are skipped by their size). Throws connectionLost: "The
/// server’s reply was empty", "The server’s reply couldn’t be read: " + the BSON
/// decoder's description, or "The server sent something unexpected" for a section size
/// that cannot be right.
BSONDocument decodeReplyRest(const QByteArray& rest);

/// Whether the reply's ok counts as true.
bool succeeded(const BSONDocument& reply);

/// The error of a reply whose ok is not true: server kind with errmsg, code as sqlState
/// and "MongoDB error <code> (<codeName>)" as detail; codes 11601 and 50 (interrupted,
/// time limit) give cancelled "Cancelled".
PGError commandError(const BSONDocument& reply);

} // namespace velto::MongoWire
