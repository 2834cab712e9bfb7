#pragma once

// The sign-in messages of the MySQL protocol, without I/O: the protocol-10 greeting,
// the TLS request and the handshake response, the password scrambles of
// mysql_native_password and caching_sha2_password, and the RSA encryption of a
// password with the server's public key.

#include "ClientCore/PGError.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace velto::MySQLHandshake {

namespace Capability {
inline constexpr uint32_t longPassword = 0x1;
inline constexpr uint32_t foundRows = 0x2;
inline constexpr uint32_t longFlag = 0x4;
inline constexpr uint32_t connectWithDB = 0x8;
inline constexpr uint32_t localFiles = 0x80;
inline constexpr uint32_t protocol41 = 0x200;
inline constexpr uint32_t ssl = 0x800;
inline constexpr uint32_t transactions = 0x2000;
inline constexpr uint32_t secureConnection = 0x8000;
inline constexpr uint32_t multiStatements = 0x10000;
inline constexpr uint32_t multiResults = 0x20000;
inline constexpr uint32_t psMultiResults = 0x40000;
inline constexpr uint32_t pluginAuth = 0x80000;
inline constexpr uint32_t connectAttrs = 0x100000;
inline constexpr uint32_t pluginAuthLenencData = 0x200000;
inline constexpr uint32_t sessionTrack = 0x800000;
inline constexpr uint32_t deprecateEOF = 0x1000000;
} // namespace Capability

/// What the client offers: 0x1BEA28F with a database, 0x1BEA287 without. Local files are
/// offered only so that an import can feed a LOAD DATA LOCAL INFILE the data it sends
/// itself (MySQLConnection::offerLocalData); the connection never opens a file a server
/// names. Compression is never offered, nor multi-statements: a session sends several statements
/// in one text only where the client turned them on for that text
/// (MySQLSession::setMultiStatements). Session tracking is, so that each OK packet says what
/// a statement changed of the session (its database, its read-only mode).
uint32_t clientCapabilities(bool withDatabase);

struct Greeting {
    QString serverVersion;
    uint32_t threadID = 0;
    QByteArray scramble; ///< Usually 20 bytes (one trailing NUL removed).
    uint32_t capabilities = 0;
    uint16_t status = 0;
    QString authMethod; ///< "mysql_native_password" when the server names none.
    bool operator==(const Greeting&) const = default;
};

/// Reads a protocol-10 greeting from offset 0; never fails (cut fields are empty or 0).
Greeting parseGreeting(const QByteArray& payload);

/// The 32-byte TLS request: capabilities, 16 MiB packets, utf8mb4, 23 zero bytes.
QByteArray tlsRequest(uint32_t capabilities);

/// The handshake response (user, response, database when CLIENT_CONNECT_WITH_DB, the
/// method, and the attributes _client_name and program_name = "Velto").
QByteArray handshakeResponse(uint32_t capabilities, const QString& user,
                             const QByteArray& authResponse, const QString& database,
                             const QString& method);

/// SHA1(p) XOR SHA1(scramble + SHA1(SHA1(p))); empty for an empty password.
QByteArray nativePasswordScramble(const QByteArray& password, const QByteArray& scramble);
/// SHA256(p) XOR SHA256(SHA256(SHA256(p)) + scramble); empty for an empty password.
QByteArray sha2PasswordScramble(const QByteArray& password, const QByteArray& scramble);
/// RSA-OAEP (SHA-1) of `bytes` with a PEM SubjectPublicKeyInfo key. Throws
/// connectionFailed "Couldn’t encrypt the password with the server’s public key".
QByteArray encryptPassword(const QByteArray& bytes, const QByteArray& pemKey);
/// (p + NUL) XOR the scramble repeated, the block RSA encrypts. Empty scramble: throws.
QByteArray xorWithScramble(const QByteArray& password, const QByteArray& scramble);

} // namespace velto::MySQLHandshake
