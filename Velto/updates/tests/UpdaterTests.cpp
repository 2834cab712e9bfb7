// Update checks: which builds have a feed at all, and a check against a local HTTPS feed
// server whose feed is signed with a key made for the test.

#include "../../../VeltoCore/assistant/tests/ClaudeMock.h"

#include "Velto/updates/InfoDictionary.h"
#include "Velto/updates/Updater.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>

using namespace velto;
using json = nlohmann::json;

namespace {

// A fresh Ed25519 key pair: the raw public key and a signer.
struct TestKey {
    // Key generation allocates the key because `key` starts as null; the context is needed just
    // for that step and is freed at once.
    TestKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
        // Goes in as the room in the buffer and comes back as the bytes written. A raw Ed25519
        // public key has 32.
        size_t size = 32;
        publicKey.resize(32);
        EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(publicKey.data()), &size);
    }
    ~TestKey() { EVP_PKEY_free(key); }
    QByteArray sign(const QByteArray& data) const {
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        // The digest argument stays null: Ed25519 does its own hashing, and OpenSSL signs with it
        // in a single EVP_DigestSign call, not in a series of updates.
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key);
        // An Ed25519 signature is 64 bytes, so the buffer is made that long beforehand.
        size_t size = 64;
        QByteArray signature(64, '\0');
        EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       size_t(data.size()));
        EVP_MD_CTX_free(context);
        return signature;
    }
    // The form the information dictionary holds: the 32 raw bytes become 44 characters of base64.
    QString publicKeyText() const { return QString::fromLatin1(publicKey.toBase64()); }

    EVP_PKEY* key = nullptr;
    QByteArray publicKey;
};

// The feed travels as base64 inside the outer JSON, so the signature covers its exact bytes, and
// writing that JSON out can't alter spacing or key order in what was signed.
QByteArray envelope(const QByteArray& feed, const QByteArray& signature) {
    return QByteArray::fromStdString(json{{"feed", feed.toBase64().toStdString()},
                                          {"signature", signature.toBase64().toStdString()}}
                                         .dump());
}

// Both values are JSON and not strings, so that a row can also pass a number, a dictionary or
// null. The version 1.10 is what the feeds in these tests are measured against.
json info(const json& feed, const json& key) {
    return {{InfoDictionary::shortVersionKey, "1.10"},
            {InfoDictionary::feedURLKey, feed},
            {InfoDictionary::publicKeyKey, key}};
}

// Serves a folder's files over HTTPS with a certificate of a CA made for the run.
class FeedServer {
public:
    // Runs in a fixed order: certificate, then server, then the port it reports. `ok` is true only
    // when all three succeeded, and a test must check it before using url().
    FeedServer() {
        const QString d = certificates.dir.path();
        // The served files get a folder of their own, apart from the private key beside it.
        QDir().mkpath(d + QStringLiteral("/www"));
        ok = test::runOpenSSL(d, {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                                  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "key.pem",
                                  "-out", "cert.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                                  "-addext", "subjectAltName=IP:127.0.0.1"});
        if (!ok) {
            return;
        }
        QFile cert(d + QStringLiteral("/cert.pem"));
        cert.open(QIODevice::ReadOnly);
        certificatePEM = cert.readAll();
        process.start(QStringLiteral("python3"),
                      {QStringLiteral(VELTO_SOURCE_DIR "/Velto/updates/tests/feed_mock.py"),
                       d + QStringLiteral("/cert.pem"), d + QStringLiteral("/key.pem"),
                       d + QStringLiteral("/www")});
        // The server's first output line is its port. Waiting for it also waits for the start, and
        // canReadLine turns away a partial line, so half a number is never taken for the port.
        ok = process.waitForReadyRead(20000) && process.canReadLine();
        if (ok) {
            port = process.readLine().trimmed().toInt();
        }
    }
    ~FeedServer() {
        process.kill();
        // The process has to be gone before the members it depends on are destroyed, above all the
        // folder it reads from.
        process.waitForFinished(5000);
    }
    void put(const QString& name, const QByteArray& body) {
        QFile file(certificates.dir.path() + QStringLiteral("/www/") + name);
        // WriteOnly truncates, so putting the same name again replaces the old body.
        file.open(QIODevice::WriteOnly);
        file.write(body);
    }
    QString url(const QString& name) const {
        return QStringLiteral("https://127.0.0.1:%1/%2").arg(port).arg(name);
    }

    struct {
        // Declared before `process` and so destroyed after it: the folder is removed once the
        // server has ended.
        QTemporaryDir dir;
    } certificates;
    QProcess process;
    QByteArray certificatePEM;
    int port = 0;
    bool ok = false;
};

// GoogleTest makes a new fixture for each test, so the defaults start empty there, but the rows
// inside one test share them.
class UpdaterTest : public ::testing::Test {
protected:
    // Has to stay above `defaults`, whose initializer asks it for a path.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
};

// A check's result, waiting on the event loop.
std::optional<SoftwareUpdater::Result> check(Updater& updater) {
    // Stays unset when the time limit passes first, which callers must tell apart from a Failed
    // result. The updater must have a controller.
    std::optional<SoftwareUpdater::Result> result;
    QEventLoop loop;
    // Connected before the check starts, so a result delivered during the call isn't missed.
    // `loop` is the context object, which ends the connection when this function returns and its
    // captured locals go.
    QObject::connect(updater.controller(), &SoftwareUpdater::checkFinished, &loop,
                     [&](const SoftwareUpdater::Result& r, bool) {
                         result = r;
                         loop.quit();
                     });
    // Ends the wait after 20 seconds, so that a check which never finishes fails the test and
    // doesn't hang it.
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    updater.controller()->checkForUpdates();
    // A result may already be here. quit() has no effect on a loop that isn't running, so exec()
    // would then sit until the time limit.
    if (!result) {
        loop.exec();
    }
    return result;
}

} // namespace

// The feed address and the key are each judged alone: a good one beside a bad one makes no
// controller. The scheme matches in either case, white space around both values is dropped, and
// values that aren't strings count as unusable and don't throw.
TEST_F(UpdaterTest, OnlyAnHTTPSFeedWithAKeyMakesAController) {
    const TestKey key;
    const QString k = key.publicKeyText();
    struct Row {
        const char* name;
        json feed;
        json key;
        bool controller;
    };
    const Row rows[] = {
        {"https feed and key", "https://updates.example/feed.json", k.toStdString(), true},
        {"scheme in capitals", "HTTPS://updates.example/feed.json", k.toStdString(), true},
        {"spaces and tabs around both", " \thttps://updates.example/feed.json\t ",
         (QStringLiteral("  ") + k + QStringLiteral("\t")).toStdString(), true},
        {"plain http", "http://updates.example/feed.json", k.toStdString(), false},
        {"no scheme", "updates.example/feed.json", k.toStdString(), false},
        {"not a URL", "https://exa mple/", k.toStdString(), false},
        {"empty key", "https://updates.example/feed.json", "", false},
        {"key of spaces", "https://updates.example/feed.json", "   ", false},
        {"key that is not an Ed25519 key", "https://updates.example/feed.json", "c2hvcnQ=", false},
        {"feed as a number", 42, k.toStdString(), false},
        {"feed as a dictionary", json{{"url", "https://updates.example/"}}, k.toStdString(), false},
        {"nothing", nullptr, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        json dictionary = info(row.feed, row.key);
        // The fetch does nothing, so no row touches the network; what is tested is the decision
        // made in the constructor.
        Updater updater(dictionary, defaults, [](const QUrl&, auto) {});
        EXPECT_EQ(updater.controller() != nullptr, row.controller);
        EXPECT_EQ(updater.canCheck(), row.controller);
    }
}

// A plain http feed leaves the updater without a controller, and the setter must then change
// neither the flag nor the stored defaults.
TEST_F(UpdaterTest, WithoutAControllerNothingTurnsOn) {
    Updater updater(info("http://updates.example/feed.json", "key"), defaults);
    EXPECT_EQ(updater.controller(), nullptr);
    EXPECT_STREQ(Updater::noFeedText, "This build doesn’t check for updates");
    QSignalSpy changed(&updater, &Updater::automaticallyChecksChanged);
    updater.setAutomaticallyChecks(true);
    EXPECT_FALSE(updater.automaticallyChecks());
    EXPECT_FALSE(updater.canCheck());
    // The signal comes even though the value stayed false, so a control bound to it can fall back
    // to the real state.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_FALSE(
        defaults.storedValue(QString::fromLatin1(SoftwareUpdater::automaticKey)).has_value());
}

TEST_F(UpdaterTest, TheBuildsOwnDictionaryNamesItsVersion) {
    EXPECT_FALSE(
        InfoDictionary::text(InfoDictionary::main(), InfoDictionary::shortVersionKey).isEmpty());
}

// The six files differ in one respect each, so every refusal has a single cause. All go through
// the real network fetch, with the server's certificate trusted.
TEST_F(UpdaterTest, ASignedFeedIsReadATamperedOneIsRefused) {
    FeedServer server;
    ASSERT_TRUE(server.ok) << "the HTTPS feed server did not start (python3, openssl)";
    const TestKey key;
    const TestKey otherKey;
    const QByteArray newer = R"({"version": "1.11", "link": "https://velto.app/download",
                                 "notes": "Faster grids."})";
    const QByteArray same = R"({"version": "1.10"})";
    server.put(QStringLiteral("newer.json"), envelope(newer, key.sign(newer)));
    server.put(QStringLiteral("same.json"), envelope(same, key.sign(same)));
    // The version is changed from 1.11 to 9.99, but the envelope keeps the signature of the
    // unchanged text.
    QByteArray tampered = newer;
    tampered.replace("1.11", "9.99");
    server.put(QStringLiteral("tampered.json"), envelope(tampered, key.sign(newer)));
    // A valid signature, but by a key that isn't the one in the dictionary; it must read the same
    // as a changed feed.
    server.put(QStringLiteral("foreign.json"), envelope(newer, otherKey.sign(newer)));
    // The bare feed with no envelope, which has a message of its own.
    server.put(QStringLiteral("unsigned.json"), newer);
    // One byte over the limit, the smallest body that must be refused.
    server.put(QStringLiteral("large.json"), QByteArray(UpdateFeed::kMaxBodySize + 1, ' '));

    const QString refusedSignature =
        QStringLiteral("The update feed’s signature doesn’t match, so it wasn’t used.");
    struct Row {
        const char* name;
        QString file;
        SoftwareUpdater::Result expected;
    };
    const Row rows[] = {
        {"signed, newer", QStringLiteral("newer.json"),
         SoftwareUpdater::Available{{QStringLiteral("1.11"),
                                     QUrl(QStringLiteral("https://velto.app/download")),
                                     QStringLiteral("Faster grids.")}}},
        {"signed, same version", QStringLiteral("same.json"),
         SoftwareUpdater::UpToDate{QStringLiteral("1.10")}},
        {"changed after signing", QStringLiteral("tampered.json"),
         SoftwareUpdater::Failed{refusedSignature}},
        {"signed with another key", QStringLiteral("foreign.json"),
         SoftwareUpdater::Failed{refusedSignature}},
        {"not signed", QStringLiteral("unsigned.json"),
         SoftwareUpdater::Failed{
             QStringLiteral("The update feed isn’t signed, so it wasn’t used.")}},
        {"too large", QStringLiteral("large.json"),
         SoftwareUpdater::Failed{QStringLiteral("The update feed couldn’t be reached: the feed "
                                                "is larger than an update feed can be.")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Updater updater(info(server.url(row.file).toStdString(), key.publicKeyText().toStdString()),
                        defaults, Updater::networkFetch({server.certificatePEM}));
        ASSERT_NE(updater.controller(), nullptr);
        // Starts watching after construction, so the flag's first rise isn't counted; the two
        // changes expected below belong to the check.
        QSignalSpy canCheck(&updater, &Updater::canCheckChanged);
        const auto result = check(updater);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(*result, row.expected) << SoftwareUpdater::message(*result).toStdString();
        // The check held the flag down while it ran and let it up after.
        EXPECT_EQ(canCheck.count(), 2);
        EXPECT_TRUE(updater.canCheck());
        EXPECT_TRUE(updater.controller()->lastUpdateCheckDate().has_value());
    }
}

// The feed is correctly signed and the key matches, so the one obstacle is the certificate, which
// networkFetch isn't told about here. A good signature doesn't make up for a failed TLS
// connection.
TEST_F(UpdaterTest, AServerWithoutTheTrustedCertificateIsNotRead) {
    FeedServer server;
    ASSERT_TRUE(server.ok) << "the HTTPS feed server did not start (python3, openssl)";
    const TestKey key;
    const QByteArray feed = R"({"version": "1.11"})";
    server.put(QStringLiteral("feed.json"), envelope(feed, key.sign(feed)));
    Updater updater(info(server.url(QStringLiteral("feed.json")).toStdString(),
                         key.publicKeyText().toStdString()),
                    defaults, Updater::networkFetch());
    const auto result = check(updater);
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<SoftwareUpdater::Failed>(*result));
    // Just the opening is compared, since the rest is the reason given for the failed fetch.
    EXPECT_TRUE(std::get<SoftwareUpdater::Failed>(*result).message.startsWith(
        QStringLiteral("The update feed couldn’t be reached: ")));
}
