#pragma once

// The client side of a SCRAM conversation (RFC 5802; SHA-256 per RFC 7677) as MongoDB
// runs it: SCRAM-SHA-1 signs with MongoDB's MD5 password digest instead of the
// password. Pure computation; the connection sends the messages.

#include "ClientCore/PGError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velto {

struct MongoSCRAM {
    enum class Mechanism { sha256, sha1 };

    /// Iteration counts past this are refused: a hostile server could otherwise make the
    /// key derivation run for hours.
    static constexpr uint32_t kMaxIterations = 10'000'000;

    Mechanism mechanism = Mechanism::sha256;
    QString user;     ///< As configured, not escaped.
    QString password; ///< Empty when none.
    QString nonce;    ///< The client nonce sent after "r=".

    struct Final {
        QByteArray message;         ///< client-final, UTF-8
        QByteArray serverSignature; ///< raw bytes the server must prove (20 or 32)
        bool operator==(const Final&) const = default;
    };

    /// "SCRAM-SHA-256" / "SCRAM-SHA-1"; any other text gives nothing.
    static std::optional<Mechanism> mechanismNamed(const QString& name);
    static QString name(Mechanism mechanism);
    /// The mechanism for a configured name and the hello reply's saslSupportedMechs: an
    /// exact name wins; otherwise SHA-256 unless the server lists mechanisms without it.
    static Mechanism choose(const std::optional<QString>& configured, const QStringList& supported);

    /// "=" becomes "=3D", then "," becomes "=2C".
    static QString escapeUser(const QString& user);
    /// "n=" + escaped user + ",r=" + nonce.
    QString clientFirstBare() const;
    /// "n,," + clientFirstBare().
    QString clientFirstMessage() const;

    /// The text PBKDF2 is run over: MongoDB's digest for SHA-1, the password for SHA-256.
    QString passwordInput() const;
    /// The client-final message and the server signature for this server-first message.
    /// Throws connectionFailed "The server’s sign-in reply couldn’t be read" when the
    /// message lacks r, s or i, its nonce does not extend ours, the salt is not Base64 or
    /// the count is not a number from 4096 to kMaxIterations.
    Final clientFinal(const QString& serverFirst) const;
    /// clientFinal over a given password text (NFKC-normalised here), as RFC 5802 states it.
    Final clientFinalWith(const QString& serverFirst, const QString& passwordText) const;

    /// Throws connectionFailed "The server didn’t prove it knows the password" unless the
    /// server-final payload is exactly "v=" + Base64 of the expected signature.
    static void verifyServerFinal(const QByteArray& payload, const QByteArray& expectedSignature);

    /// HMAC with the mechanism's hash.
    QByteArray hmac(const QByteArray& key, const QByteArray& data) const;
    /// Lower-case hex MD5 of user + ":mongo:" + password.
    static QString mongoPasswordDigest(const QString& user, const QString& password);
};

} // namespace velto
