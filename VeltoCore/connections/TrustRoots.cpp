#include "VeltoCore/connections/TrustRoots.h"

#include "platform/AppPaths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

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
    const QByteArray native = QFile::encodeName(m_path);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(native.constData(), "r"), &BIO_free);
    if (!bio) {
        ERR_clear_error();
        return result; // an unreadable list counts as empty
    }
    // Text between blocks (comments in distribution bundles) is skipped by the reader.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        unsigned char* der = nullptr;
        const int length = i2d_X509(cert, &der);
        if (length > 0) {
            result.append(QByteArray(reinterpret_cast<const char*>(der), length));
        }
        OPENSSL_free(der);
        X509_free(cert);
    }
    ERR_clear_error(); // the end of the file reads as an error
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
