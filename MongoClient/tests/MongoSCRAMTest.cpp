// SCRAM client computations against the published example exchanges: RFC 7677 section 3
// (SCRAM-SHA-256) and RFC 5802 section 5 (SCRAM-SHA-1 over the plain password). The
// MongoDB SCRAM-SHA-1 row (MD5 digest as the password) was computed independently with
// Python's hashlib and hmac.

#include "MongoClient/auth/MongoSCRAM.h"

#include <gtest/gtest.h>

using namespace velto;

namespace {

// The client nonce is passed in instead of being drawn at random, so the proofs can be compared
// with fixed text. Each server message belongs to its nonce: the r value begins with it, and
// clientFinal refuses a reply where it doesn't.
const QString rfc7677Nonce = "rOprNGfwEbeRWgbNEkqO";
const QString rfc7677ServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
const QString rfc5802Nonce = "fyko+d2lbbFgONRv9qkxdawL";
const QString rfc5802ServerFirst =
    "r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,s=QSXCR+Q6sek8bf92,i=4096";

MongoSCRAM scram(MongoSCRAM::Mechanism mechanism, QString nonce, QString user = "user",
                 QString password = "pencil") {
    return MongoSCRAM{mechanism, std::move(user), std::move(password), std::move(nonce)};
}

// Gives back the text of the PGError that body throws, or an empty string when body returns
// normally. A PGError of another kind is recorded as a test failure but its message is still
// returned, and an exception of another type passes through to GoogleTest.
QString failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const PGError& error) {
        EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
        return error.message;
    }
    return {};
}

} // namespace

TEST(MongoSCRAM, PublishedExchanges) {
    struct Row {
        const char* name;
        MongoSCRAM value;
        QString serverFirst;
        // Set for the RFC 5802 row only: with sha1, clientFinal feeds in the MongoDB digest, while
        // the RFC's proof is over "pencil" itself. The last two rows share user, nonce and server
        // message, so their proofs differ through this input alone.
        std::optional<QString> passwordText; // absent: the mechanism's own input
        QString clientFinal;
        QString serverFinal;
    };
    const Row rows[] = {
        {"RFC 7677 SCRAM-SHA-256",
         scram(MongoSCRAM::Mechanism::sha256, rfc7677Nonce),
         rfc7677ServerFirst,
         {},
         "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
         "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=",
         "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="},
        {"RFC 5802 SCRAM-SHA-1", scram(MongoSCRAM::Mechanism::sha1, rfc5802Nonce),
         rfc5802ServerFirst, QString("pencil"),
         "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=v0X8v3Bz2T0CJGbJQyF0X+HI4Ts=",
         "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
        {"MongoDB SCRAM-SHA-1 signs with the digest",
         scram(MongoSCRAM::Mechanism::sha1, rfc5802Nonce),
         rfc5802ServerFirst,
         {},
         "c=biws,r=fyko+d2lbbFgONRv9qkxdawL3rfcNHYJY1ZVvWVs7j,p=JDntyRhQfJWIGDV27H0LEifJQLE=",
         "v=kDkyBj41ObwwX3x4AfqHbtVnO/4="},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const MongoSCRAM::Final result =
            row.passwordText ? row.value.clientFinalWith(row.serverFirst, *row.passwordText)
                             : row.value.clientFinal(row.serverFirst);
        EXPECT_EQ(QString::fromUtf8(result.message), row.clientFinal);
        // Success is silent, so the check is that nothing is thrown. It needs the signature
        // computed together with the client's final message, which is why that step comes first.
        EXPECT_NO_THROW(
            MongoSCRAM::verifyServerFinal(row.serverFinal.toUtf8(), result.serverSignature));
    }
}

TEST(MongoSCRAM, ServerSignatureCheck) {
    const MongoSCRAM value = scram(MongoSCRAM::Mechanism::sha256, rfc7677Nonce);
    const QByteArray signature = value.clientFinal(rfc7677ServerFirst).serverSignature;
    // This is the matching reply for the signature above, so the row that appends ",x=1" to it can
    // fail only because of the extra attribute.
    const QByteArray good = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";
    struct Row {
        const char* name;
        QByteArray payload;
    };
    const Row rows[] = {
        {"another signature", "v=rmF9pqV8S7suAoZWja4dJRkFsKQ="},
        {"extra attribute after the signature", good + ",x=1"},
        {"server error attribute", "e=invalid-proof"},
        {"empty", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(failure([&] { MongoSCRAM::verifyServerFinal(row.payload, signature); }),
                  "The server didn’t prove it knows the password");
    }
}

TEST(MongoSCRAM, UnusableServerFirstMessages) {
    const MongoSCRAM value = scram(MongoSCRAM::Mechanism::sha256, "abc");
    struct Row {
        const char* name;
        QString serverFirst;
        bool accepted;
    };
    // The client nonce is "abc": "abcdef" extends it, "abc" alone is still accepted, and "xyzdef"
    // is refused. With r given twice, "zzz" alone would fail, so the row passes only if the later
    // "abcd" replaces it. 4096 is the lowest count accepted here. 4294967296 is 2^32, one more
    // than an unsigned 32-bit number holds, while 4000000000 would still fit and is refused for
    // its size.
    const Row rows[] = {
        {"4096 iterations", "r=abcdef,s=QSXCR+Q6sek8bf92,i=4096", true},
        {"nonce not extended", "r=abc,s=QSXCR+Q6sek8bf92,i=4096", true},
        {"other order and extra attributes", "i=4096,x=y,s=QSXCR+Q6sek8bf92,r=abcd", true},
        {"repeated r takes the last", "r=zzz,s=QSXCR+Q6sek8bf92,i=4096,r=abcd", true},
        {"4095 iterations", "r=abcdef,s=QSXCR+Q6sek8bf92,i=4095", false},
        {"negative count", "r=abcdef,s=QSXCR+Q6sek8bf92,i=-4096", false},
        {"count past 32 bits", "r=abcdef,s=QSXCR+Q6sek8bf92,i=4294967296", false},
        {"count past the work limit", "r=abcdef,s=QSXCR+Q6sek8bf92,i=4000000000", false},
        {"foreign nonce", "r=xyzdef,s=QSXCR+Q6sek8bf92,i=4096", false},
        {"salt not Base64", "r=abcdef,s=QSX*R+Q6sek8bf92,i=4096", false},
        {"salt without padding", "r=abcdef,s=W22ZaJ0SNY7soEsUEjb6gQ,i=4096", false},
        {"no salt", "r=abcdef,i=4096", false},
        {"no nonce", "s=QSXCR+Q6sek8bf92,i=4096", false},
        {"no count", "r=abcdef,s=QSXCR+Q6sek8bf92", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The computed proof is dropped, since these rows only ask whether the message was usable.
        // An empty string from failure means it was.
        const QString message = failure([&] { value.clientFinal(row.serverFirst); });
        if (row.accepted)
            EXPECT_TRUE(message.isEmpty()) << qPrintable(message);
        else
            EXPECT_EQ(message, "The server’s sign-in reply couldn’t be read");
    }
}

TEST(MongoSCRAM, UserEscapingAndPasswordInputs) {
    // Commas separate SCRAM attributes and "=" starts an escape, so both are rewritten in the user
    // name: "a=b,c" becomes "a=3Db=2Cc". An unescaped comma would end the n attribute after "b".
    MongoSCRAM value = scram(MongoSCRAM::Mechanism::sha256, "n0nce", "a=b,c");
    EXPECT_EQ(value.clientFirstMessage(), "n,,n=a=3Db=2Cc,r=n0nce");
    EXPECT_EQ(MongoSCRAM::mongoPasswordDigest("user", "pencil"),
              "1c33006ec1ffd90f9cadcbcc0e118200");

    // A full-width letter and its ASCII form are one password after NFKC.
    const MongoSCRAM ascii = scram(MongoSCRAM::Mechanism::sha256, rfc7677Nonce, "user", "pencil");
    // The three bytes are the UTF-8 form of the full-width p. The literal is split after them
    // because "e" is a hex digit and would otherwise be read as part of the last escape.
    const MongoSCRAM wide = scram(MongoSCRAM::Mechanism::sha256, rfc7677Nonce, "user",
                                  QString::fromUtf8("\xEF\xBD\x90"
                                                    "encil"));
    EXPECT_EQ(ascii.clientFinal(rfc7677ServerFirst), wide.clientFinal(rfc7677ServerFirst));
    EXPECT_EQ(scram(MongoSCRAM::Mechanism::sha1, "x").passwordInput(),
              "1c33006ec1ffd90f9cadcbcc0e118200");
}

TEST(MongoSCRAM, MechanismChoice) {
    using M = MongoSCRAM::Mechanism;
    struct Row {
        const char* name;
        std::optional<QString> configured;
        QStringList supported;
        M chosen;
    };
    // A recognised configured name wins even if the server lists only the other mechanism. An
    // unrecognised one, including a name in the wrong case, falls through to the server's list,
    // where SHA-256 is preferred and SHA-1 is taken when it stands alone. An empty list gives
    // SHA-256.
    const Row rows[] = {
        {"nothing known", {}, {}, M::sha256},
        {"server lists both", {}, {"SCRAM-SHA-1", "SCRAM-SHA-256"}, M::sha256},
        {"server lists SHA-1 only", {}, {"SCRAM-SHA-1"}, M::sha1},
        {"configured SHA-1", QString("SCRAM-SHA-1"), {"SCRAM-SHA-256"}, M::sha1},
        {"misspelt name behaves like none", QString("scram-sha-1"), {}, M::sha256},
        {"misspelt name with SHA-1 server", QString("SCRAM-SHA1"), {"SCRAM-SHA-1"}, M::sha1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MongoSCRAM::choose(row.configured, row.supported), row.chosen);
    }
}
