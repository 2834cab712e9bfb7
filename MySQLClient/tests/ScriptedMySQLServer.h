/*
 * Plays a MySQL server over an accepted socket, one message at a time. A script sends greeting
 * through ServerIO::writePacket, reads the answer with readPacket and parseResponse, and can end
 * the sign-in with okPacket; startTLS may come in between, after which the same calls run over
 * TLS. readPacket and writePacket share sequence, so a reply carries on the client's numbering.
 * RSAKey serves the exchanges where the client encrypts its password with the server's public key.
 */
#pragma once

// The server side of the MySQL protocol, scripted per test (written from the public
// protocol description: HandshakeV10, AuthSwitchRequest, AuthMoreData, the caching_sha2
// and sha256 exchanges, LOCAL INFILE). It covers what MariaDB won't do here.

#include "MySQLClient/MySQLPacket.h"
#include "transport/NoSignalBIO.h"
#include "transport/tests/TLSPeers.h"

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include <sys/socket.h>

namespace velto::test {

/// One accepted client, plain or (after startTLS) TLS.
class ServerIO {
public:
    explicit ServerIO(int fd) : m_fd(fd) {}
    // Frees the TLS objects and makes no close call on m_fd itself. SSL_free also releases the BIO
    // handed over in startTLS.
    ~ServerIO() {
        if (m_ssl) {
            SSL_free(m_ssl);
        }
        if (m_context) {
            SSL_CTX_free(m_context);
        }
    }

    // Loops because a stream may deliver fewer bytes than asked for. It never reads past n, so no
    // byte of a following TLS handshake is swallowed before startTLS. A close, an error or a
    // timeout throws; n = 0 returns an empty array, as an empty payload needs.
    QByteArray read(qsizetype n) {
        QByteArray out;
        while (out.size() < n) {
            char chunk[65536];
            const int want = int(std::min<qsizetype>(n - out.size(), sizeof chunk));
            const int got =
                m_ssl ? SSL_read(m_ssl, chunk, want) : int(::recv(m_fd, chunk, want, 0));
            if (got <= 0) {
                throw std::runtime_error("client went away");
            }
            out.append(chunk, got);
        }
        return out;
    }
    void send(const QByteArray& bytes) {
        qsizetype at = 0;
        while (at < bytes.size()) {
            // MSG_NOSIGNAL turns a vanished peer into an error return; SIGPIPE would otherwise end
            // the test process by default.
            const int n =
                m_ssl ? SSL_write(m_ssl, bytes.constData() + at, int(bytes.size() - at))
                      : int(::send(m_fd, bytes.constData() + at, bytes.size() - at, MSG_NOSIGNAL));
            if (n <= 0) {
                throw std::runtime_error("client went away");
            }
            at += n;
        }
    }
    /// One message; records the first packet's sequence id.
    QByteArray readPacket() {
        QByteArray message;
        bool first = true;
        for (;;) {
            const QByteArray h = read(4);
            // The header is a 3-byte little-endian length and a sequence id: 05 01 00 03 means 261
            // bytes with id 3.
            const qsizetype length =
                uint8_t(h[0]) | (uint8_t(h[1]) << 8) | (qsizetype(uint8_t(h[2])) << 16);
            if (first) {
                ids.push_back(uint8_t(h[3]));
                first = false;
            }
            // The reply takes the next id; the cast wraps 255 to 0.
            sequence = uint8_t(uint8_t(h[3]) + 1);
            message += read(length);
            // A payload of exactly the maximum length means another packet follows, so a message
            // that fills its last packet ends with an empty one.
            if (length != MySQLWire::maxPacketLength) {
                return message;
            }
        }
    }
    void writePacket(const QByteArray& payload) { send(MySQLWire::frame(payload, sequence)); }
    void startTLS(const QString& cert, const QString& key) {
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(m_context, cert.toLocal8Bit().constData());
        SSL_CTX_use_PrivateKey_file(m_context, key.toLocal8Bit().constData(), SSL_FILETYPE_PEM);
        m_ssl = SSL_new(m_context);
        // One BIO serves both directions; SSL_set_bio then takes over a single reference, so it
        // must not be freed here.
        BIO* bio = newNoSignalSocketBIO(m_fd);
        SSL_set_bio(m_ssl, bio, bio);
        if (SSL_accept(m_ssl) != 1) {
            throw std::runtime_error("TLS accept failed");
        }
    }
    /// True when the client sends nothing more (closes or stays silent for `ms`).
    bool quiet(int ms = 300) {
        // The wait goes wholly into the microseconds field, so ms has to stay below 1000: 300
        // becomes 300000. The timeout remains set on the socket, so a later read that waits longer
        // throws.
        timeval tv{0, ms * 1000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char c;
        // A byte that does arrive is consumed, so readPacket can't pick up the stream after a
        // false result.
        const int n = m_ssl ? SSL_read(m_ssl, &c, 1) : int(::recv(m_fd, &c, 1, 0));
        return n <= 0;
    }

    // Id for the next writePacket. It starts at 0, as the greeting needs, and readPacket moves it
    // on.
    uint8_t sequence = 0;
    QList<uint8_t> ids;

private:
    int m_fd;
    SSL_CTX* m_context = nullptr;
    SSL* m_ssl = nullptr;
};

inline constexpr uint32_t serverCapabilities = 0x81FFFFFF; // everything, CLIENT_SSL included

// Fixed, so a test can compute the expected password proof itself. The 20 bytes are what greeting
// splits into 8 and 12.
inline QByteArray scramble20() {
    return QByteArray("abcdefghij0123456789");
}

/// A protocol-10 greeting naming `method`.
inline QByteArray greeting(const QByteArray& method, uint32_t caps = serverCapabilities,
                           const QByteArray& version = "8.0.36") {
    QByteArray g(1, char(10));
    g.append(version).append('\0');
    MySQLWire::appendInt(g, 42, 4);
    g.append(scramble20().left(8)).append('\0');
    // The capability flags travel in two halves: 0x81FFFFFF goes out as 0xFFFF here and 0x81FF
    // further down.
    MySQLWire::appendInt(g, caps & 0xFFFF, 2);
    g.append(char(45));
    MySQLWire::appendInt(g, 2, 2);
    MySQLWire::appendInt(g, caps >> 16, 2);
    // 21 counts the 20 scramble bytes plus the closing NUL; ten reserved zero bytes follow.
    g.append(char(21)).append(QByteArray(10, '\0'));
    g.append(scramble20().mid(8)).append('\0');
    g.append(method).append('\0');
    return g;
}

// Builds the zero header, affected rows, a last insert id of 0, the status flags and a warning
// count of 0. The defaults give seven bytes: 00 00 00 02 00 00 00.
inline QByteArray okPacket(uint16_t status = 2, uint64_t affected = 0) {
    QByteArray ok(1, '\0');
    MySQLWire::appendLenencInt(ok, affected);
    MySQLWire::appendLenencInt(ok, 0);
    MySQLWire::appendInt(ok, status, 2);
    MySQLWire::appendInt(ok, 0, 2);
    return ok;
}

/// What the client's handshake response holds.
struct HandshakeResponse {
    uint32_t capabilities = 0;
    QByteArray user;
    QByteArray auth;
    QByteArray method;
};

// Expects the full handshake response. The short TLS request stops after the 32 fixed bytes and
// holds none of the names read here.
inline HandshakeResponse parseResponse(const QByteArray& p) {
    MySQLPacketReader r(p);
    HandshakeResponse out;
    out.capabilities = uint32_t(r.readInt(4));
    // Skips the maximum packet size (4), the character set (1) and the filler (23).
    r.readBytes(28);
    out.user = r.readNullTerminated();
    out.auth = r.readLenencBytes();
    // 0x8 is the connect-with-database flag. The name has to be read past, or it would be taken
    // for the method.
    if (out.capabilities & 0x8) {
        r.readNullTerminated();
    }
    out.method = r.readNullTerminated();
    return out;
}

/// A 2048-bit RSA key pair: the PEM public key and the decrypting side.
class RSAKey {
public:
    RSAKey() : m_key(EVP_RSA_gen(2048)) {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_PUBKEY(bio, m_key);
        char* data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        // The memory belongs to the BIO, so it is copied before BIO_free.
        pem = QByteArray(data, size);
        BIO_free(bio);
    }
    ~RSAKey() { EVP_PKEY_free(m_key); }
    // Undoes OAEP padding. A 2048-bit key works on 256-byte blocks, so the 512-byte buffer is
    // large enough. Failure gives an empty array, which looks the same as an empty plaintext.
    QByteArray decrypt(const QByteArray& block) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key, nullptr);
        EVP_PKEY_decrypt_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
        unsigned char out[512];
        size_t size = sizeof out;
        const int ok = EVP_PKEY_decrypt(ctx, out, &size,
                                        reinterpret_cast<const unsigned char*>(block.constData()),
                                        size_t(block.size()));
        EVP_PKEY_CTX_free(ctx);
        return ok == 1 ? QByteArray(reinterpret_cast<char*>(out), qsizetype(size)) : QByteArray();
    }
    QByteArray pem;

private:
    EVP_PKEY* m_key;
};

} // namespace velto::test
