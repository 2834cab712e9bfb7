/*
 * Builds and reads the byte strings of a sign-in and keeps no state between calls, so the order of
 * the exchange is up to the code that sends them. The scramble that parseGreeting assembles is the
 * input the password functions need, and the capability flags decide which fields
 * handshakeResponse writes. For RSA, xorWithScramble prepares the block that encryptPassword then
 * encrypts. Failures are thrown as connectionFailed errors, while a short greeting yields empty or
 * zero fields instead.
 */
#include "MySQLClient/MySQLHandshake.h"

#include "MySQLClient/MySQLPacket.h"

#include <QCryptographicHash>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>

namespace velto::MySQLHandshake {

namespace {

QByteArray digest(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm) {
    return QCryptographicHash::hash(bytes, algorithm);
}

// The result has the shorter input's length. Both scrambles pass two digests of one algorithm, so
// nothing is cut there.
QByteArray xorBytes(const QByteArray& a, const QByteArray& b) {
    const qsizetype n = std::min(a.size(), b.size());
    QByteArray out(n, '\0');
    for (qsizetype i = 0; i < n; ++i) {
        out[i] = char(a[i] ^ b[i]);
    }
    return out;
}

PGError unexpectedStep() {
    return PGError(PGError::Kind::connectionFailed,
                   QStringLiteral("The server sent an unexpected sign-in step."));
}

} // namespace

uint32_t clientCapabilities(bool withDatabase) {
    using namespace Capability;
    uint32_t flags = longPassword | foundRows | longFlag | localFiles | protocol41 | transactions |
                     secureConnection | multiResults | psMultiResults | pluginAuth | connectAttrs |
                     pluginAuthLenencData | sessionTrack | deprecateEOF;
    // handshakeResponse writes the database name by this same bit, so the flag and the field stay
    // together.
    if (withDatabase) {
        flags |= connectWithDB;
    }
    return flags;
}

Greeting parseGreeting(const QByteArray& payload) {
    MySQLPacketReader reader(payload);
    Greeting greeting;
    (void)reader.readInt(1); // protocol version, checked by the caller
    greeting.serverVersion = QString::fromUtf8(reader.readNullTerminated());
    greeting.threadID = uint32_t(reader.readInt(4));
    greeting.scramble = reader.readBytes(8);
    (void)reader.readInt(1);
    const uint32_t low = uint32_t(reader.readInt(2));
    greeting.authMethod = QStringLiteral("mysql_native_password");
    // An old, short greeting ends after the low capability half. It keeps the default method and
    // the 8-byte scramble read so far.
    if (reader.atEnd()) {
        greeting.capabilities = low;
        return greeting;
    }
    (void)reader.readInt(1); // character set
    greeting.status = uint16_t(reader.readInt(2));
    const uint32_t high = uint32_t(reader.readInt(2));
    greeting.capabilities = low | (high << 16);
    const int authLength = int(reader.readInt(1));
    reader.readBytes(10);
    if (low & Capability::secureConnection) {
        // The scramble comes in two parts, and the second takes at least 13 bytes whatever length
        // the server states. With a length of 21, max(13, 21 - 8) reads 13, giving 8 + 13 = 21
        // bytes including the closing NUL.
        greeting.scramble += reader.readBytes(std::max(13, authLength - 8));
    }
    if (greeting.capabilities & Capability::pluginAuth) {
        const QByteArray method = reader.readNullTerminated();
        if (!method.isEmpty()) {
            greeting.authMethod = QString::fromUtf8(method);
        }
    }
    // The NUL only ends the field. Left in, it would enter the digests and the server would refuse
    // the password.
    if (greeting.scramble.endsWith('\0')) {
        greeting.scramble.chop(1);
    }
    return greeting;
}

// The fields add up to 4 + 4 + 1 + 23 = 32 bytes. handshakeResponse starts with the same block, so
// a change here alters both messages.
QByteArray tlsRequest(uint32_t capabilities) {
    QByteArray out;
    MySQLWire::appendInt(out, capabilities, 4);
    MySQLWire::appendInt(out, 0x1000000, 4);
    out.append(char(45));
    out.append(QByteArray(23, '\0'));
    return out;
}

QByteArray handshakeResponse(uint32_t capabilities, const QString& user,
                             const QByteArray& authResponse, const QString& database,
                             const QString& method) {
    QByteArray out = tlsRequest(capabilities);
    out.append(user.toUtf8());
    out.append('\0');
    // The length-encoded form is the one announced by pluginAuthLenencData, so `capabilities` must
    // carry that flag. An empty response is still written, as a zero length.
    MySQLWire::appendLenencBytes(out, authResponse);
    // Without the flag the server expects the method next and would take a database name for it.
    if (capabilities & Capability::connectWithDB) {
        out.append(database.toUtf8());
        out.append('\0');
    }
    out.append(method.toUtf8());
    out.append('\0');
    if (capabilities & Capability::connectAttrs) {
        QByteArray attributes;
        for (const char* key : {"_client_name", "program_name"}) {
            MySQLWire::appendLenencString(attributes, QString::fromLatin1(key));
            MySQLWire::appendLenencString(attributes, QStringLiteral("Velto"));
        }
        // The pairs are collected first because the block is preceded by its total length. Each
        // pair takes 1 + 12 + 1 + 5 = 19 bytes, so the prefix here is 38.
        MySQLWire::appendLenencBytes(out, attributes);
    }
    return out;
}

QByteArray nativePasswordScramble(const QByteArray& password, const QByteArray& scramble) {
    if (password.isEmpty()) {
        return {};
    }
    const QByteArray stage1 = digest(password, QCryptographicHash::Sha1);
    const QByteArray stage2 = digest(stage1, QCryptographicHash::Sha1);
    // The server keeps only the double hash. It recomputes the right-hand digest, XORs it away to
    // get stage1, and hashes that once more to compare, so the password itself is never sent.
    return xorBytes(stage1, digest(scramble + stage2, QCryptographicHash::Sha1));
}

QByteArray sha2PasswordScramble(const QByteArray& password, const QByteArray& scramble) {
    if (password.isEmpty()) {
        return {};
    }
    const QByteArray stage1 = digest(password, QCryptographicHash::Sha256);
    const QByteArray stage2 = digest(stage1, QCryptographicHash::Sha256);
    // The scramble comes after stage2 here, the reverse of nativePasswordScramble. Swapping the
    // order gives a response the server rejects.
    return xorBytes(stage1, digest(stage2 + scramble, QCryptographicHash::Sha256));
}

QByteArray xorWithScramble(const QByteArray& password, const QByteArray& scramble) {
    // The modulo below would divide by zero on an empty scramble.
    if (scramble.isEmpty()) {
        throw unexpectedStep();
    }
    // The terminating NUL is masked along with the password. With a 20-byte scramble, byte 20 of
    // the block is XORed with scramble[0] again.
    QByteArray x = password + '\0';
    for (qsizetype j = 0; j < x.size(); ++j) {
        x[j] = char(x[j] ^ scramble[j % scramble.size()]);
    }
    return x;
}

QByteArray encryptPassword(const QByteArray& bytes, const QByteArray& pemKey) {
    const auto failure = [] {
        // OpenSSL's queue is per thread: leave nothing for the transport's next message.
        ERR_clear_error();
        return PGError(
            PGError::Kind::connectionFailed,
            QStringLiteral("Couldn’t encrypt the password with the server’s public key"));
    };
    // The BIO reads pemKey's own memory without copying it, so the key bytes must stay unchanged
    // until the PEM is parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pemKey.constData(), int(pemKey.size())), BIO_free);
    if (!bio) {
        throw failure();
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) {
        throw failure();
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.constData());
    // The padding can be set only after the init call. The encrypt call with a null output just
    // reports the largest size the result can take, which sizes the buffer below.
    if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_encrypt(context.get(), nullptr, &size, in, size_t(bytes.size())) != 1 ||
        size > 65536) {
        throw failure();
    }
    QByteArray out(qsizetype(size), '\0');
    // OAEP limits the input: a 2048-bit key takes at most 256 - 42 = 214 bytes, and a longer block
    // ends in the failure below. `size` comes back as the length really written.
    if (EVP_PKEY_encrypt(context.get(), reinterpret_cast<unsigned char*>(out.data()), &size, in,
                         size_t(bytes.size())) != 1) {
        throw failure();
    }
    out.resize(qsizetype(size));
    return out;
}

} // namespace velto::MySQLHandshake
