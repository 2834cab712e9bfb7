#include "VeltoCore/connections/TrustRoots.h"

#include "platform/AppPaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace velto {

Q_LOGGING_CATEGORY(lcTrustRoots, "com.dunfeltix.Velto.TrustRoots")

namespace {

QString defaultBundlePath() {
    const QByteArray fromEnv = qgetenv(X509_get_default_cert_file_env());
    if (!fromEnv.isEmpty()) {
        return QFile::decodeName(fromEnv);
    }
    return QFile::decodeName(X509_get_default_cert_file());
}

constexpr qint64 kMaxBundleBytes = 64LL * 1024 * 1024;
constexpr int kMaxBundleBlocks = 100000;

// The names PEM_read_bio_X509 takes: "TRUSTED CERTIFICATE" blocks carry OpenSSL's own
// trust data after the certificate and are not plain certificates.
bool isCertificateBlock(const char* name) {
    return std::strcmp(name, PEM_STRING_X509) == 0 || std::strcmp(name, PEM_STRING_X509_OLD) == 0;
}

// The block holds one DER SEQUENCE and nothing after it: the outer shape of a certificate.
bool isDERSequence(const unsigned char* data, long length) {
    const unsigned char* p = data;
    long content = 0;
    int tag = 0, cls = 0;
    const int flags = ASN1_get_object(&p, &content, &tag, &cls, length);
    if (flags & 0x80) {
        ERR_clear_error();
        return false;
    }
    return (flags & V_ASN1_CONSTRUCTED) && tag == V_ASN1_SEQUENCE && cls == V_ASN1_UNIVERSAL &&
           (p - data) + content == length;
}

QByteArray pemBlock(const QByteArray& der) {
    const QByteArray base64 = der.toBase64();
    QByteArray block("-----BEGIN CERTIFICATE-----\n");
    for (qsizetype i = 0; i < base64.size(); i += 64) {
        if (i > 0) {
            block += '\n';
        }
        block += base64.mid(i, 64);
    }
    block += "\n-----END CERTIFICATE-----\n";
    return block;
}

} // namespace

BundleTrustSource::BundleTrustSource(std::optional<QString> bundlePath)
    : m_path(bundlePath ? *bundlePath : defaultBundlePath()) {}

QList<QByteArray> BundleTrustSource::anchorCertificates() {
    QList<QByteArray> result;
    const QFileInfo info(m_path);
    // A distribution bundle is a few hundred kilobytes; anything else is not one.
    if (!info.isFile() || info.size() > kMaxBundleBytes) {
        return result; // an unreadable list counts as empty
    }
    const QByteArray native = QFile::encodeName(m_path);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(native.constData(), "r"), &BIO_free);
    if (!bio) {
        ERR_clear_error();
        return result;
    }
    // The blocks' bytes are copied as they are. Decoding each certificate (PEM_read_bio_X509)
    // costs tens of milliseconds for a distribution bundle on OpenSSL 3, at every start with
    // a stale file, and the export needs only the bytes. Text between blocks (comments in
    // distribution bundles) is skipped by the reader; a damaged block is skipped too rather
    // than ending the list, so the roots after it are still written.
    for (int block = 0; block < kMaxBundleBlocks; ++block) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        if (!PEM_read_bio(bio.get(), &name, &header, &data, &length)) {
            const unsigned long error = ERR_peek_last_error();
            ERR_clear_error();
            if (ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE) {
                break; // no further block
            }
            continue;
        }
        if (isCertificateBlock(name) && isDERSequence(data, length)) {
            result.append(QByteArray(reinterpret_cast<const char*>(data), qsizetype(length)));
        }
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    ERR_clear_error();
    return result;
}

namespace TrustRoots {

QString defaultURL() {
    return AppPaths::supportDirectory() + QStringLiteral("/trust-roots.pem");
}

Verdict verdict(const QList<TrustSettingsEntry>& entries) {
    if (entries.isEmpty()) {
        return Verdict::trusted;
    }
    Verdict v = Verdict::undecided;
    for (const TrustSettingsEntry& e : entries) {
        if (e.hasPolicy && e.policyOID != QLatin1String(sslPolicyOID)) {
            continue;
        }
        if (!e.result || *e.result == resultTrustRoot || *e.result == resultTrustAsRoot) {
            v = Verdict::trusted;
        } else if (*e.result == resultDeny) {
            return Verdict::denied;
        }
    }
    return v;
}

bool isTrustedForSSL(TrustSource& source, const QByteArray& der, bool byDefault) {
    for (TrustSource::Domain domain : {TrustSource::Domain::user, TrustSource::Domain::admin}) {
        if (const auto entries = source.trustSettings(der, domain)) {
            switch (verdict(*entries)) {
            case Verdict::trusted:
                return true;
            case Verdict::denied:
                return false;
            case Verdict::undecided:
                break;
            }
        }
    }
    return byDefault;
}

QByteArray pemText(TrustSource& source, int* written, int* notTrusted) {
    const QList<QByteArray> anchors = source.anchorCertificates();
    QList<QByteArray> candidates = anchors;
    candidates += source.certificatesWithSettings(TrustSource::Domain::admin);
    candidates += source.certificatesWithSettings(TrustSource::Domain::user);
    const QSet<QByteArray> anchorSet(anchors.cbegin(), anchors.cend());

    QSet<QByteArray> seen;
    QByteArray text;
    int blocks = 0, refused = 0;
    for (const QByteArray& der : candidates) {
        if (seen.contains(der)) {
            continue;
        }
        seen.insert(der);
        if (isTrustedForSSL(source, der, anchorSet.contains(der))) {
            text += pemBlock(der);
            ++blocks;
        } else {
            ++refused;
        }
    }
    if (written) {
        *written = blocks;
    }
    if (notTrusted) {
        *notTrusted = refused;
    }
    return text;
}

void exportTo(const QString& file, TrustSource& source) {
    int written = 0, notTrusted = 0;
    const QByteArray text = pemText(source, &written, &notTrusted);
    AppPaths::writePrivateFile(file, text);
    qCInfo(lcTrustRoots, "Exported %d trust roots (%d not trusted for SSL)", written, notTrusted);
}

void exportTo(const QString& file) {
    BundleTrustSource source;
    exportTo(file, source);
}

std::optional<QString> exportPEM(const QString& file, std::int64_t ageLimitSeconds,
                                 TrustSource& source) {
    const QFileInfo info(file);
    if (info.exists()) {
        const QDateTime modified = info.lastModified();
        if (modified.isValid()) {
            const qint64 age = modified.secsTo(QDateTime::currentDateTimeUtc());
            // A date in the future (clock set back, copied file) says nothing about age.
            if (age >= 0 && age < ageLimitSeconds) {
                return file;
            }
        }
    }
    try {
        exportTo(file, source);
        return file;
    } catch (const std::exception& e) {
        qCCritical(lcTrustRoots, "Trust root export failed: %s", e.what());
    }
    if (QFileInfo::exists(file)) {
        return file;
    }
    return std::nullopt;
}

std::optional<QString> exportPEM(const QString& file, std::int64_t ageLimitSeconds) {
    BundleTrustSource source;
    return exportPEM(file, ageLimitSeconds, source);
}

} // namespace TrustRoots

} // namespace velto
