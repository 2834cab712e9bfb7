// Sign-in messages with exact bytes (layouts from the MySQL protocol documentation's
// Protocol::HandshakeV10 and HandshakeResponse41; scramble vectors computed with
// Python's hashlib).

#include "MySQLClient/MySQLHandshake.h"
#include "MySQLClient/MySQLPacket.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

using namespace velto;
namespace H = velto::MySQLHandshake;

namespace {

// Checks MySQL sign-in against fixed bytes. A hand-built greeting goes through the parser, the TLS
// request and handshake response are compared byte by byte, two password scrambles are compared
// with known digests, and an RSA-encrypted password is decrypted again with a key made for the
// test. The greeting helper lays the scramble out as the wire does, the first 8 bytes early and
// the rest after the ten filler bytes, so the parser has to join the two halves.
QByteArray mariaDBGreeting(const QByteArray& version, uint32_t caps, const QByteArray& scramble,
                           const QByteArray& method) {
    QByteArray g;
    g.append(char(10));
    g.append(version).append('\0');
    MySQLWire::appendInt(g, 0x80000001u, 4); // thread id with the top bit set
    g.append(scramble.left(8));
    g.append('\0');
    // The capability mask travels as two 16-bit halves with the charset and status between them:
    // 0x81BFF7FE is sent as 0xF7FE here and 0x81BF after the status.
    MySQLWire::appendInt(g, caps & 0xFFFF, 2);
    g.append(char(45));
    MySQLWire::appendInt(g, 0x0002, 2);
    MySQLWire::appendInt(g, caps >> 16, 2);
    // The declared scramble length counts the closing NUL, so 21 fits a scramble of exactly 20
    // bytes.
    g.append(char(21));
    g.append(QByteArray(10, '\0'));
    g.append(scramble.mid(8)).append('\0');
    g.append(method).append('\0');
    return g;
}

} // namespace

TEST(MySQLHandshake, GreetingFields) {
    const QByteArray scramble = "abcdefghijklmnopqrst";
    const uint32_t caps = 0xF7FE | (0x81BF << 16);
    const H::Greeting g = H::parseGreeting(
        mariaDBGreeting("5.5.5-10.11.6-MariaDB", caps, scramble, "mysql_native_password"));
    EXPECT_EQ(g.serverVersion, "5.5.5-10.11.6-MariaDB");
    EXPECT_EQ(g.threadID, 0x80000001u);
    EXPECT_EQ(g.scramble, scramble);
    EXPECT_EQ(g.capabilities, caps);
    EXPECT_EQ(g.status, 2);
    EXPECT_EQ(g.authMethod, "mysql_native_password");

    // An old greeting that ends after the low capability half.
    QByteArray old;
    old.append(char(10)).append("4.1.0").append('\0');
    MySQLWire::appendInt(old, 7, 4);
    old.append("12345678").append('\0');
    MySQLWire::appendInt(old, 0x0200, 2);
    const H::Greeting o = H::parseGreeting(old);
    // What the short greeting leaves out takes a default: status 0, a scramble of just the first 8
    // bytes, and the native password method, since no method is named.
    EXPECT_EQ(o.capabilities, 0x0200u);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.scramble, "12345678");
    EXPECT_EQ(o.authMethod, "mysql_native_password");
}

TEST(MySQLHandshake, ResponseBytes) {
    // Without multi-statements: a text the server could split otherwise than the app read it
    // ran statements nobody was asked about.
    EXPECT_EQ(H::clientCapabilities(true), 0x1BEA28Fu);
    // The two masks differ only in bit 0x8, the protocol's flag for a database name in the
    // response.
    EXPECT_EQ(H::clientCapabilities(false), 0x1BEA287u);
    const QByteArray tls = H::tlsRequest(0x13FAA07);
    EXPECT_EQ(tls.size(), 32);
    // Little-endian capabilities, then the largest packet size 0x01000000, then charset 45 (0x2d).
    // With the 23 filler bytes that makes 4 + 4 + 1 + 23 = 32.
    EXPECT_EQ(tls.left(9), QByteArray::fromHex("07aa3f01000000012d"));
    EXPECT_EQ(tls.mid(9), QByteArray(23, '\0'));

    // The full response opens with the same 32 bytes as the TLS request for the same mask, so the
    // request serves as its expected start.
    QByteArray expected = H::tlsRequest(0x13FA20F);
    expected += QByteArray("bob\0", 4);
    expected += QByteArray::fromHex("02abcd");
    expected += QByteArray("shop\0", 5);
    expected += QByteArray("mysql_native_password\0", 22);
    // 0x26 is the byte length of all the attributes together: each pair takes 1 + 12 + 1 + 5 = 19
    // bytes, and two pairs make 38.
    expected += QByteArray::fromHex("26") + "\x0c_client_name\x05Velto\x0cprogram_name\x05Velto";
    EXPECT_EQ(H::handshakeResponse(0x13FA20F, "bob", QByteArray::fromHex("abcd"), "shop",
                                   "mysql_native_password"),
              expected);
    // No database: no field; an empty response is one 0x00 length byte.
    const QByteArray bare =
        H::handshakeResponse(0x3FA207 & ~H::Capability::connectAttrs, "bob", {}, "shop", "x");
    // "shop" was passed in, but bit 0x8 is clear in this mask, so the name is left out. The 7
    // bytes are "bob" with its NUL, the zero length, and "x" with its NUL.
    EXPECT_EQ(bare.mid(32), QByteArray("bob\0\0x\0", 7));
}

TEST(MySQLHandshake, Scrambles) {
    QByteArray scramble;
    for (int i = 1; i <= 20; ++i) {
        scramble.append(char(i));
    }
    EXPECT_EQ(H::nativePasswordScramble("secret", scramble).toHex(),
              "b32bb3a583e1340c0a1108d58b1be49781ad8c2f");
    EXPECT_EQ(H::sha2PasswordScramble("secret", scramble).toHex(),
              "746ebe205d56a0707acb3e796e834e0dd7b1d61743b26bd5202c7a623230c7c9");
    // An empty password gives no bytes at all instead of a digest of nothing, which the response
    // then sends as a zero length.
    EXPECT_EQ(H::nativePasswordScramble("", scramble), QByteArray());
    EXPECT_EQ(H::sha2PasswordScramble("", scramble), QByteArray());
    // The password's closing NUL is included and the scramble repeats: 0x61^0x01, 0x62^0x02, then
    // 0x00^0x01.
    EXPECT_EQ(H::xorWithScramble("ab", "\x01\x02"), QByteArray("\x60\x60\x01", 3));
    EXPECT_THROW(H::xorWithScramble("ab", {}), PGError);
}

TEST(MySQLHandshake, PasswordEncryptedForTheServersKey) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    ASSERT_TRUE(key);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The copy has to be made before BIO_free, because data points into memory the BIO owns.
    const QByteArray pem(data, size);
    BIO_free(bio);

    const QByteArray block = H::encryptPassword("pass\0x", pem);
    // An RSA block is as long as the key: 2048 bits are 256 bytes, which is also why the output
    // buffer below is large enough.
    EXPECT_EQ(block.size(), 256);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // OpenSSL accepts the padding only after decrypt_init. Decryption succeeds only if
    // encryptPassword used OAEP as well.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING);
    unsigned char out[256];
    // Goes in as the room in the buffer and comes back as the length of the plaintext.
    size_t outSize = sizeof out;
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, out, &outSize,
                               reinterpret_cast<const unsigned char*>(block.constData()),
                               size_t(block.size())),
              1);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(out), qsizetype(outSize)), "pass\0x");
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    try {
        H::encryptPassword("p", "-----BEGIN PUBLIC KEY-----\nnot a key\n");
        FAIL() << "a broken key was used";
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(e.message, "Couldn’t encrypt the password with the server’s public key");
    }
}
