/*
 * Checks how trusted root certificates are chosen and written to a PEM file. A TrustSource
 * supplies anchors and per-domain settings, a verdict is formed from the settings, and the
 * accepted certificates are encoded once each. The tests use a source held in memory for the
 * choice and bundle files on disk for reading and exporting. The last part covers the age limit:
 * exportPEM reuses a recent file, rewrites a stale one, and returns the older path if rewriting
 * fails.
 */
#include "VeltoCore/connections/TrustRoots.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <utime.h>

using namespace velto;
using Domain = TrustSource::Domain;

namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the file does
// not open, the result is empty and the comparison in the test fails as well.
QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(VELTO_CONNECTIONS_FIXTURES "/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// An exported file may rightly be empty, so a missing one needs a result of its own.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Trust settings as a platform with domains would report them.
struct FixtureSource : TrustSource {
    QList<QByteArray> anchors;
    // A domain without an entry gives an empty list through value().
    QMap<Domain, QList<QByteArray>> withSettings;
    QMap<std::pair<Domain, QByteArray>, QList<TrustSettingsEntry>> settings;
    QList<QByteArray> anchorCertificates() override { return anchors; }
    QList<QByteArray> certificatesWithSettings(Domain d) override { return withSettings.value(d); }
    // Returns nullopt when the domain has no settings for the certificate. That must not become an
    // empty list, which the verdict reads as trusted.
    std::optional<QList<TrustSettingsEntry>> trustSettings(const QByteArray& der,
                                                           Domain d) override {
        auto it = settings.find({d, der});
        if (it == settings.end()) {
            return std::nullopt;
        }
        return *it;
    }
};

// The three fields are whether a policy key is present, the policy if it could be read, and the
// result if there is one.
TrustSettingsEntry ssl(std::optional<std::int64_t> result) {
    return {true, QString(TrustRoots::sslPolicyOID), result};
}
// An entry for a policy other than SSL, which must not influence the verdict whatever its result
// says.
TrustSettingsEntry emailPolicy(std::int64_t result) {
    return {true, QString("1.2.840.113635.100.1.8"), result};
}
// Without a policy key the entry applies to every policy, SSL included.
TrustSettingsEntry anyPolicy(std::optional<std::int64_t> result) {
    return {false, std::nullopt, result};
}

} // namespace

TEST(TrustRoots, VerdictOfEntries) {
    using V = TrustRoots::Verdict;
    // Results 1 and 2 trust, 3 denies, 4 decides nothing, and a missing result counts as trust. A
    // denial wins wherever it stands: {1, 3} is denied although the first entry trusts, while {1,
    // 4} stays trusted. An entry whose policy cannot be read is passed over, even with result 3.
    struct Row {
        const char* name;
        QList<TrustSettingsEntry> entries;
        V expected;
    } rows[] = {
        {"empty list", {}, V::trusted},
        {"ssl trust root", {ssl(1)}, V::trusted},
        {"ssl trust as root", {ssl(2)}, V::trusted},
        {"ssl deny", {ssl(3)}, V::denied},
        {"ssl unspecified", {ssl(4)}, V::undecided},
        {"no result", {ssl(std::nullopt)}, V::trusted},
        {"other policy only", {emailPolicy(3)}, V::undecided},
        {"unreadable policy", {{true, std::nullopt, 3}}, V::undecided},
        {"no policy key applies", {anyPolicy(3)}, V::denied},
        {"deny ends the scan", {ssl(3), ssl(1)}, V::denied},
        {"trusted then unspecified", {ssl(1), ssl(4)}, V::trusted},
        {"trusted then deny", {ssl(1), anyPolicy(3)}, V::denied},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(TrustRoots::verdict(row.entries), row.expected);
    }
}

TEST(TrustRoots, ChoosesCertificatesByDomainsAndAnchors) {
    const QByteArray a = fixture("alpha.der"), b = fixture("beta.der");
    // Neither c nor d is a real certificate. As c is expected in the output, the text is made by
    // encoding the bytes, without parsing them.
    const QByteArray c = "not-a-real-certificate-but-distinct-bytes";
    const QByteArray d = "another-distinct-der";
    FixtureSource source;
    source.anchors = {a, b};
    // The user denies b for SSL; the administrator's trust does not matter then.
    source.settings[{Domain::user, b}] = {ssl(3)};
    source.settings[{Domain::admin, b}] = {ssl(1)};
    // c: trusted as root by an administrator, no policy key, not an anchor: written.
    source.withSettings[Domain::admin] = {c, a};
    source.settings[{Domain::admin, c}] = {anyPolicy(2)};
    // d: settings only for e-mail; not an anchor, so left out.
    source.withSettings[Domain::user] = {d};
    source.settings[{Domain::user, d}] = {emailPolicy(1)};

    // Start at -1 so that a counter which is never set does not pass for a count.
    int written = -1, refused = -1;
    const QByteArray text = TrustRoots::pemText(source, &written, &refused);
    // There are four distinct candidates: a and b from the anchors, c and d from the domain lists.
    // An undecided verdict falls back on whether the certificate is an anchor, which is why d is
    // refused.
    EXPECT_EQ(written, 2) << "a once (it is also in the admin list), c";
    EXPECT_EQ(refused, 2) << "b and d";
    // Anchors are written ahead of the certificates from the domain lists, so a comes first.
    EXPECT_TRUE(text.startsWith(fixture("alpha.pem")));
    EXPECT_EQ(text.count("BEGIN CERTIFICATE"), 2);

    // An e-mail-only setting on an anchor falls through to the default: written.
    source.settings[{Domain::user, a}] = {emailPolicy(3)};
    EXPECT_TRUE(TrustRoots::pemText(source).startsWith(fixture("alpha.pem")));
}

TEST(TrustRoots, FileFromABundle) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    BundleTrustSource source(QString(VELTO_CONNECTIONS_FIXTURES "/bundle.pem"));
    // The source hands out the repeated block as it stands; dropping duplicates is left to the
    // export.
    ASSERT_EQ(source.anchorCertificates().size(), 3) << "alpha, beta, alpha again";
    // The subfolder does not exist yet, so the export has to create it.
    const QString file = dir.path() + "/Velto/trust-roots.pem";
    TrustRoots::exportTo(file, source);
    // One block per distinct certificate, 64-character lines, as openssl writes them.
    EXPECT_EQ(readFile(file), fixture("alpha.pem") + fixture("beta.pem"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask removes the file type bits. What remains must be read and write for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const QByteArray& line : readFile(file).split('\n')) {
        if (!line.startsWith("-----")) {
            EXPECT_LE(line.size(), 64);
        }
    }
}

TEST(TrustRoots, EmptyOrMissingBundleGivesAnEmptyFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A path that does not exist and one that opens but holds nothing must end the same way: a
    // file is written, with no content. The second pass writes over the output of the first.
    for (const QString& bundle : {dir.path() + "/none.pem", QString("/dev/null")}) {
        SCOPED_TRACE(bundle.toStdString());
        BundleTrustSource source(bundle);
        const QString file = dir.path() + "/out.pem";
        TrustRoots::exportTo(file, source);
        EXPECT_TRUE(QFile::exists(file));
        EXPECT_EQ(readFile(file), QByteArray());
    }
}

TEST(TrustRoots, DamagedAndOtherBlocksAreSkipped) {
    const QByteArray alpha = fixture("alpha.pem"), beta = fixture("beta.pem");
    const QByteArray alphaDER = fixture("alpha.der");
    // Breaks base64 into PEM lines of 64 characters: 100 characters become a line of 64 and one of
    // 36. Empty input gives no lines at all.
    auto lines = [](const QByteArray& bytes) {
        const QByteArray base64 = bytes.toBase64();
        QByteArray out;
        for (qsizetype i = 0; i < base64.size(); i += 64) {
            out += base64.mid(i, 64) + '\n';
        }
        return out;
    };
    // Wraps any bytes under any block name, so a row can combine a valid frame with wrong content,
    // or valid content with another name.
    auto block = [&](const char* name, const QByteArray& bytes) {
        return QByteArray("-----BEGIN ") + name + "-----\n" + lines(bytes) + "-----END " + name +
               "-----\n";
    };
    // Truncating by one byte leaves the DER's outer length pointing past the end, and the added
    // "x" leaves a byte behind it; neither may be accepted.
    struct Row {
        const char* name;
        QByteArray between; ///< written between alpha and beta
        QByteArray after;   ///< written after beta
    } rows[] = {
        {"bad base64",
         "-----BEGIN CERTIFICATE-----\n@@@@not base64@@@@\n"
         "-----END CERTIFICATE-----\n",
         {}},
        {"not DER", block("CERTIFICATE", "hello, not a certificate"), {}},
        {"truncated DER", block("CERTIFICATE", alphaDER.chopped(1)), {}},
        {"bytes after the DER", block("CERTIFICATE", alphaDER + "x"), {}},
        {"empty block", block("CERTIFICATE", {}), {}},
        {"a trusted-certificate block", block("TRUSTED CERTIFICATE", alphaDER), {}},
        {"a key block", block("PRIVATE KEY", alphaDER), {}},
        {"comments", "# a comment line\n\nsome words\n", "trailing words\n"},
        {"no end line at the end", {}, "-----BEGIN CERTIFICATE-----\n" + lines(alphaDER)},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.path() + "/bundle.pem";
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(alpha + row.between + beta + row.after);
        // Closing flushes the written bytes, which the source then reads through the path.
        f.close();
        BundleTrustSource source(path);
        // Reading has to go on after a bad block: beta comes after it in most rows and must still
        // be found. In the last row the unfinished block must not add a second alpha.
        EXPECT_EQ(source.anchorCertificates(), (QList<QByteArray>{alphaDER, fixture("beta.der")}));
        // The queue belongs to the thread, so a leftover entry could be taken for the failure of a
        // later, unrelated OpenSSL call.
        EXPECT_EQ(ERR_peek_error(), 0ul) << "no error left on the thread's queue";
    }
    // The older spelling of the block name is a certificate too.
    QFile f(dir.path() + "/old.pem");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(block("X509 CERTIFICATE", alphaDER));
    f.close();
    EXPECT_EQ(BundleTrustSource(f.fileName()).anchorCertificates(), QList<QByteArray>{alphaDER});
}

TEST(TrustRoots, SystemBundleHasRoots) {
    BundleTrustSource source;
    // Whether a bundle is installed depends on the machine, so its absence skips the test instead
    // of failing it.
    if (!QFile::exists(source.bundlePath())) {
        GTEST_SKIP() << "no system CA bundle at " << source.bundlePath().toStdString();
    }
    const QList<QByteArray> anchors = source.anchorCertificates();
    EXPECT_GT(anchors.size(), 10);
    // The bytes as OpenSSL's certificate reader sees them, one for one.
    QList<QByteArray> decoded;
    const QByteArray native = QFile::encodeName(source.bundlePath());
    BIO* bio = BIO_new_file(native.constData(), "r");
    ASSERT_NE(bio, nullptr);
    // Returns null at the end of the file and also at a block it cannot read.
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        // A null pointer makes i2d_X509 allocate the buffer itself. QByteArray copies the bytes,
        // so both the buffer and the certificate can be freed in each round.
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert, &der);
        decoded.append(QByteArray(reinterpret_cast<const char*>(der), length));
        OPENSSL_free(der);
        X509_free(cert);
    }
    BIO_free(bio);
    // Reaching the end of the file leaves a "no start line" error on the queue; it is removed so
    // that later tests start with an empty one.
    ERR_clear_error();
    EXPECT_EQ(anchors, decoded);
}

TEST(TrustRoots, ExportPEMReusesAFreshFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/trust-roots.pem";
    BundleTrustSource source(QString(VELTO_CONNECTIONS_FIXTURES "/bundle.pem"));
    // There is no file yet, so this call writes it. The limit is in seconds: 86400 is one day.
    EXPECT_EQ(TrustRoots::exportPEM(file, 86400, source), file);
    EXPECT_EQ(readFile(file).count("BEGIN CERTIFICATE"), 2);

    // Younger than the limit: not rewritten, even though the source changed.
    BundleTrustSource empty(QString("/dev/null"));
    // The empty source would give no blocks at all, so finding two afterwards shows that the file
    // was left alone.
    EXPECT_EQ(TrustRoots::exportPEM(file, 86400, empty), file);
    EXPECT_EQ(readFile(file).count("BEGIN CERTIFICATE"), 2);

    // Older than the limit: rewritten.
    const QByteArray native = QFile::encodeName(file);
    // Two days old against a limit of one day.
    const time_t old = time(nullptr) - 2 * 86400;
    utimbuf times{old, old};
    ASSERT_EQ(::utime(native.constData(), &times), 0);
    EXPECT_EQ(TrustRoots::exportPEM(file, 86400, empty), file);
    EXPECT_EQ(readFile(file), QByteArray());
}

TEST(TrustRoots, FutureModificationDateCountsAsStale) {
    // A file dated in the future (clock set back, restored backup) used to count as fresh
    // for as long as that date lay ahead, so its roots were never refreshed.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/trust-roots.pem";
    BundleTrustSource source(QString(VELTO_CONNECTIONS_FIXTURES "/bundle.pem"));
    TrustRoots::exportTo(file, source);
    // Thirty days ahead makes the age negative, which a bare "age below the limit" test would
    // accept as fresh.
    const time_t future = time(nullptr) + 30 * 86400;
    utimbuf times{future, future};
    ASSERT_EQ(::utime(QFile::encodeName(file).constData(), &times), 0);
    BundleTrustSource empty(QString("/dev/null"));
    EXPECT_EQ(TrustRoots::exportPEM(file, 86400, empty), file);
    EXPECT_EQ(readFile(file), QByteArray()) << "rewritten";
}

TEST(TrustRoots, FailedExportFallsBackToAnOlderFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    BundleTrustSource source(QString(VELTO_CONNECTIONS_FIXTURES "/bundle.pem"));
    // The folder cannot be made: a file stands where it should be.
    QFile blocker(dir.path() + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Nothing can be written and no earlier file exists, so there is no path to return.
    EXPECT_EQ(TrustRoots::exportPEM(dir.path() + "/blocker/trust-roots.pem", 86400, source),
              std::nullopt);

    // An older file stays in use when the rewrite fails: make its replacement impossible by
    // putting a folder in the way of the file itself.
    const QString file = dir.path() + "/stale.pem";
    // The folder stands in for the older file: it exists at that path and, once its date is set
    // back, is past the limit. The export must attempt a rewrite, fail, and still return the path.
    QDir().mkpath(file);
    const time_t old = time(nullptr) - 2 * 86400;
    utimbuf times{old, old};
    ASSERT_EQ(::utime(QFile::encodeName(file).constData(), &times), 0);
    EXPECT_EQ(TrustRoots::exportPEM(file, 86400, source), file);
}

TEST(TrustRoots, DefaultURL) {
    // Only the end is compared, because the folder before it depends on the user and the system.
    EXPECT_TRUE(TrustRoots::defaultURL().endsWith("/Velto/trust-roots.pem"));
}
