/*
 * Computes the client's side of a SCRAM sign-in without doing any I/O. The caller picks a
 * mechanism, sends clientFirstMessage(), passes the server's answer to clientFinal(), sends the
 * resulting message and hands the server's last payload to verifyServerFinal() with the signature
 * kept from clientFinal(). The mechanism, user and nonce must stay the same throughout, because
 * the first message is built again for signing and has to match what was sent. Malformed server
 * data ends in a PGError before any key is derived.
 */
#include "MongoClient/auth/MongoSCRAM.h"

#include <QCryptographicHash>
#include <QHash>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace velto {

namespace {

// Returned and not thrown, so that the throw stays visible at the place of use. One text serves
// for every malformed reply.
PGError unreadable() {
    return PGError(PGError::Kind::connectionFailed,
                   QStringLiteral("The server’s sign-in reply couldn’t be read"));
}

const EVP_MD* digestOf(MongoSCRAM::Mechanism mechanism) {
    return mechanism == MongoSCRAM::Mechanism::sha1 ? EVP_sha1() : EVP_sha256();
}

// Standard alphabet with padding and nothing else: Qt's decoder alone accepts a
// missing pad.
std::optional<QByteArray> strictBase64(const QString& text) {
    // Padded Base64 comes in groups of four characters, so another length means that a pad is
    // missing.
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Characters outside Latin-1 are altered here, which does no harm: the loop checks the
    // original text and refuses them.
    const QByteArray bytes = text.toLatin1();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const bool alphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                              (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        // A pad may stand only in the last two places, and in the last but one only if the last is
        // a pad too: "QUI=" and "QQ==" pass, "QU=I" doesn't.
        const bool pad = c == u'=' && i >= text.size() - 2 &&
                         (i == text.size() - 1 || text.at(text.size() - 1) == u'=');
        if (!alphabet && !pad)
            return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(bytes, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<uint32_t> iterationCount(const QString& text) {
    // UINT32_MAX, 4294967295, has ten digits. With at most ten, the sum below stays under 10^10
    // and can't overflow 64 bits, so the range check after the loop is enough.
    if (text.isEmpty() || text.size() > 10)
        return std::nullopt;
    uint64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + uint64_t(c.unicode() - u'0');
    }
    if (value > UINT32_MAX)
        return std::nullopt;
    return uint32_t(value);
}

} // namespace

std::optional<MongoSCRAM::Mechanism> MongoSCRAM::mechanismNamed(const QString& name) {
    if (name == QLatin1String("SCRAM-SHA-256"))
        return Mechanism::sha256;
    if (name == QLatin1String("SCRAM-SHA-1"))
        return Mechanism::sha1;
    return std::nullopt;
}

QString MongoSCRAM::name(Mechanism mechanism) {
    return mechanism == Mechanism::sha1 ? QStringLiteral("SCRAM-SHA-1")
                                        : QStringLiteral("SCRAM-SHA-256");
}

MongoSCRAM::Mechanism MongoSCRAM::choose(const std::optional<QString>& configured,
                                         const QStringList& supported) {
    // A configured name that isn't known falls through to the choice by the server's list; it is
    // not an error.
    if (configured)
        if (auto named = mechanismNamed(*configured))
            return *named;
    if (supported.isEmpty() || supported.contains(QStringLiteral("SCRAM-SHA-256")))
        return Mechanism::sha256;
    return Mechanism::sha1;
}

QString MongoSCRAM::escapeUser(const QString& user) {
    QString escaped = user;
    // The equals sign must go first. The other way round, the "=" of a fresh "=2C" would be
    // escaped again, to "=3D2C". In the right order "a=b,c" becomes "a=3Db=2Cc".
    escaped.replace(QLatin1Char('='), QStringLiteral("=3D"));
    escaped.replace(QLatin1Char(','), QStringLiteral("=2C"));
    return escaped;
}

QString MongoSCRAM::clientFirstBare() const {
    return QStringLiteral("n=") + escapeUser(user) + QStringLiteral(",r=") + nonce;
}

QString MongoSCRAM::clientFirstMessage() const {
    return QStringLiteral("n,,") + clientFirstBare();
}

QString MongoSCRAM::passwordInput() const {
    return mechanism == Mechanism::sha1 ? mongoPasswordDigest(user, password) : password;
}

MongoSCRAM::Final MongoSCRAM::clientFinal(const QString& serverFirst) const {
    return clientFinalWith(serverFirst, passwordInput());
}

MongoSCRAM::Final MongoSCRAM::clientFinalWith(const QString& serverFirst,
                                              const QString& passwordText) const {
    QHash<QChar, QString> attributes;
    for (const QString& piece : serverFirst.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (piece.size() >= 2)
            attributes.insert(piece.at(0), piece.mid(2));

    const auto r = attributes.constFind(u'r');
    const auto s = attributes.constFind(u's');
    const auto i = attributes.constFind(u'i');
    if (r == attributes.cend() || s == attributes.cend() || i == attributes.cend())
        throw unreadable();
    const QString combinedNonce = *r;
    // The server must append to our nonce. A reply that doesn't start with it belongs to another
    // exchange.
    if (!combinedNonce.startsWith(nonce))
        throw unreadable();
    const auto salt = strictBase64(*s);
    const auto iterations = iterationCount(*i);
    // Both limits are checked before the derivation, whose running time grows with the count. The
    // upper one also keeps the cast to int below in range.
    if (!salt || !iterations || *iterations < 4096 || *iterations > kMaxIterations)
        throw unreadable();

    const EVP_MD* md = digestOf(mechanism);
    const int keyLength = EVP_MD_get_size(md);
    const QByteArray input = passwordText.normalized(QString::NormalizationForm_KC).toUtf8();
    QByteArray saltedPassword(keyLength, Qt::Uninitialized);
    PKCS5_PBKDF2_HMAC(input.constData(), int(input.size()),
                      reinterpret_cast<const unsigned char*>(salt->constData()), int(salt->size()),
                      int(*iterations), md, keyLength,
                      reinterpret_cast<unsigned char*>(saltedPassword.data()));

    // The salted password yields two keys, told apart by these fixed labels: one to prove
    // ourselves, one to check the server.
    const QByteArray clientKey = hmac(saltedPassword, QByteArrayLiteral("Client Key"));
    QByteArray storedKey(keyLength, Qt::Uninitialized);
    EVP_Digest(clientKey.constData(), size_t(clientKey.size()),
               reinterpret_cast<unsigned char*>(storedKey.data()), nullptr, md, nullptr);

    // "biws" is the Base64 form of "n,,", the header of the first message. If one changes, the
    // other must too.
    const QString withoutProof = QStringLiteral("c=biws,r=") + combinedNonce;
    // Both sides sign this text, so serverFirst goes in exactly as received and is not rebuilt
    // from the parsed attributes. The proof can't be part of it, as it is computed from it.
    const QByteArray authMessage =
        (clientFirstBare() + QLatin1Char(',') + serverFirst + QLatin1Char(',') + withoutProof)
            .toUtf8();
    const QByteArray clientSignature = hmac(storedKey, authMessage);
    QByteArray proof = clientKey;
    // Both arrays have the digest's length, 20 or 32 bytes, so the index fits both. A server that
    // holds the stored key can compute the signature, undo the XOR and hash the result to compare.
    for (qsizetype k = 0; k < proof.size(); ++k)
        proof[k] = char(proof.at(k) ^ clientSignature.at(k));
    const QByteArray serverKey = hmac(saltedPassword, QByteArrayLiteral("Server Key"));

    Final result;
    result.message = (withoutProof + QStringLiteral(",p=")).toUtf8() + proof.toBase64();
    result.serverSignature = hmac(serverKey, authMessage);
    return result;
}

// Call this before treating the sign-in as complete: a wrong password is for the server to notice,
// but only this step shows that the server knows the credentials. The comparison is exact, so
// extra attributes after the signature are refused.
void MongoSCRAM::verifyServerFinal(const QByteArray& payload, const QByteArray& expectedSignature) {
    if (payload != QByteArrayLiteral("v=") + expectedSignature.toBase64())
        throw PGError(PGError::Kind::connectionFailed,
                      QStringLiteral("The server didn’t prove it knows the password"));
}

QByteArray MongoSCRAM::hmac(const QByteArray& key, const QByteArray& data) const {
    // Room for the largest digest OpenSSL has; length then says how many bytes were written.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(digestOf(mechanism), key.constData(), int(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), out,
         &length);
    return QByteArray(reinterpret_cast<const char*>(out), qsizetype(length));
}

QString MongoSCRAM::mongoPasswordDigest(const QString& user, const QString& password) {
    const QByteArray text = (user + QStringLiteral(":mongo:") + password).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

} // namespace velto
